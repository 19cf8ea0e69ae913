// text_pattern.h: the reading of a full-text search pattern (the text of a CONTAINS
// search) into its tree of TextPattern nodes (nodes/parse_nodes.h). The full-text scans
// read patterns at run time, since a pattern is a value, but the reader is the SQL
// grammar's: the SQL layer points parse_pattern at it at start (init_sql_seams); until
// then every pattern is refused with ERR_NO_SUPPORT.
#pragma once

struct TextPattern;

// The pattern tree of the text, a value in the current database's character set (words
// come out in it; curr_mem()). A text the grammar rejects raises ERR_PARSE.
extern TextPattern* (*parse_pattern)(const char* text, int length);
// Refuses every pattern with ERR_NO_SUPPORT.
TextPattern* parse_pattern_default(const char* text, int length);
