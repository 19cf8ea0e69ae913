// sql_init.h: what the boot calls of the SQL layer besides the keyword table's start
// (keywords.h): the installation of its side of the seams the executor declares and of
// its virtual table's row maker.
#pragma once

// Points the executor's parse_pattern (exec/scan/text_pattern.h) at the grammar's pattern
// reader and registers the row maker of the keyword view SYS_KEYWORDS
// (storage/table/vtab_rows.h). Called once by the boot, before any request is served.
void init_sql_seams();
