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

// --- heap tables (table_row_heap.cpp). The least form the catalog's own tables need: a
// heap table of one unpartitioned store chain (Table::gsto_no) whose major copies are on
// this node, with its B-tree indexes in Table::indexes (every index of one slot). Rows of
// another node's copy are refused with 3/245 until the cluster transport exists.
struct Store;
struct Record;

// Appends the record's row at the tail of the chain (a new global store is appended when
// the tail is full) and enters it into every index; the row's address.
ROWID insert_table_row(Table* table, Record* rec, int flags);
// Writes a new version of the row at rowid: every cell of new_rec is written as it stands
// (the caller completes unassigned cells); index entries move when their keys change.
// old_rec holds the row's values before the change.
void update_table_row(Table* table, ROWID rowid, Record* old_rec, Record* new_rec, bool unused, int flags);
// Deletes the row at rowid and its index entries (old_rec: its values).
void delete_table_row(Table* table, ROWID rowid, Record* old_rec, int flags);
// The local store of the major copy of global store gsto (3/245 when it is another
// node's).
Store* heap_major_store(uint32_t gsto);
// The next row of a local heap store after position (blk, slot) (start with blk 0, slot
// -1): true with out holding its image (18-byte header, uncompressed) and blk and slot
// moved to it; false at the end of the store. current: the row as last written, by any
// transaction, unless deleted (catalog reads); else the version the current transaction
// sees.
bool next_visible_heap_row(Store* store, int& blk, int& slot, OMVar* out, bool current = false);
// The image of the row at rowid (uncompressed), as next_visible_heap_row reads it; false
// when there is none.
bool read_visible_heap_row(ROWID rowid, OMVar* out, bool current = false);
