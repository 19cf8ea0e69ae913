// table_row_interim.cpp: row loading before table storage exists: refused with 3/245,
// never an empty answer that would read as "no visible row".
#include "storage/table_row.h"

#include "core/error.h"

namespace {
// interim: heap and index-organised table storage is not built
void no_table_rows(Table*, ROWID, OMVar*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

const TableRowOps table_row_ops_default = {no_table_rows};
const TableRowOps* table_row_ops = &table_row_ops_default;
