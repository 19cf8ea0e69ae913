// table_row.h: row loading of table storage that other folders call by name:
// load_table_vi_row, the version of a row visible to the current transaction. Reached
// through table_row_ops so tests can stand in a table until table storage exists.
// Design: storage/README.md.
#pragma once
#include "storage/row.h"

struct OMVar;
struct Table;

struct TableRowOps {
    void (*load_table_vi_row)(Table* table, ROWID rowid, OMVar* out);
};
extern const TableRowOps* table_row_ops;
extern const TableRowOps table_row_ops_default;

// Loads into out the version of the row at rowid visible to the current transaction: a
// heap row with its 18-byte header or an index-organised row with its 24-byte header (out
// owns or refers to the bytes). out stays NULL when there is no such row; raises 3/540 or
// 3/541 on the store's own failures.
inline void load_table_vi_row(Table* table, ROWID rowid, OMVar* out) {
    table_row_ops->load_table_vi_row(table, rowid, out);
}
