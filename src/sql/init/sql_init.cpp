// sql_init.cpp: the SQL layer's side of the executor's seams.
#include "sql/init/sql_init.h"

#include "exec/scan/text_pattern.h"
#include "sql/parser/keywords.h"
#include "sql/analyze/text_pattern.h"
#include "storage/table/vtab_rows.h"

namespace {
// The keyword view's virtual-table id.
constexpr int SYS_KEYWORDS_ID = 141;
}  // namespace

void init_sql_seams() {
    parse_pattern = sql_parse_pattern;
    reg_vtab_rows_maker(SYS_KEYWORDS_ID, sys_keywords_rows_maker);
}
