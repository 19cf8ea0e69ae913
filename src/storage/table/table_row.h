// table_row.h: the table-level roads of a row: insert, update and delete with their
// triggers, constraint checks, column checks, foreign-key actions, change capture and
// index entries; the heap part (partition routing, hot-spot rotation, chain growth), the
// bulk import, file tables, the stream-sync task, and rows read back by address.
// Design: storage/table/DESIGN-tables.md ("Table rows").
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "storage/block/row.h"

struct MemCtx;
struct MStore;
struct OMVar;
struct Record;
struct Row;
struct Store;
struct Table;

// --- results of insert_table_row that name no stored row
constexpr uint64_t ROWID_NONE = ~0ull;                    // first word of a marker
constexpr uint64_t ROWID_NOT_STORED = 0xFFFFFFFFFFFFull;  // second word: nothing to store (INSTEAD OF, no store)
constexpr uint64_t ROWID_SKIPPED = 0;                     // second word: skipped on a failed check (0x200)
inline bool rowid_is_marker(ROWID r) { return r.addr == ROWID_NONE; }

// --- insert flags read by the roads; every other bit goes down to the stores unchanged
constexpr int INS_REPLACE = 0x100;    // rows clashing on a unique constraint are deleted first
constexpr int INS_SKIP = 0x200;       // a failed immediate check skips the row (ROWID (-1, 0))
constexpr int INS_NO_UCHECK = 0x400;  // B-tree inserts of a heap row make no uniqueness check

// Tries against a copy that is not (or no longer) the major one: 10 ms apart, the global
// store read again from its master each time, then ERR_NOT_MAJOR_COPY.
constexpr int ROW_MAJOR_RETRIES = 100;
constexpr int ROW_MAJOR_WAIT_MS = 10;

// A new heap row in ctx (make_heap_row) with room reserved per column from the table's
// field descriptors: a NULL or a short fixed-width CHAR takes the column's reserved length,
// a NUMERIC at least it (a longer value is never cut), a deleted column nothing. A NULL in
// a NOT NULL or serial column raises ERR_NULL_VAL with the column's name, except while the
// table's rows are being copied into a rebuilt image (table_row_pack.cpp).
Row* make_heap_row(MemCtx* ctx, Table* table, Record* rec, bool compress);

// ---------------------------------------------------------------- the roads (table_row_road.cpp)
// Carries a new row through protection, BEFORE/INSTEAD OF triggers, immediate constraints
// (with the replace and skip flags), the column checks, large objects, the table's store
// and indexes, change capture, deferred checks and AFTER triggers. Answers the row's
// address or a marker (ROWID_NOT_STORED, ROWID_SKIPPED).
ROWID insert_table_row(Table* table, Record* record, int flags);
// insert_table_row for the rows recs[0..n) of one statement, in order and with the same
// outcome: out[i] each row's answer, done the rows through (also when raising: those
// before the row whose error it is). Where table_rows_batched holds, the rows are checked
// one by one in their turn and then written together: the heap rows at the chain's tail
// under one take of the store's locks, the entries of each index in key order. A row that
// fails its checks, or repeats a unique key of a row before it in the batch, takes
// insert_table_row after the rows before it are written, so that it raises what it would
// raise one row at a time.
void insert_table_rows(Table* table, Record** records, int n, int flags, ROWID* out, int& done);
// Whether a table's rows may take the batch road: a heap table without row triggers,
// large objects, partitions, hot-spot rotation, foreign keys or indexes other than
// B-trees, whose unique indexes are checked before a row is written, and a statement that
// runs no routines.
bool table_rows_batched(Table* table, int flags);
// old: the row's values before the change; new_rec: the assigned cells (VAR_COL_CHANGED).
// checks: run the BEFORE/INSTEAD OF triggers and the immediate constraint checks.
void update_table_row(Table* table, ROWID rowid, Record* old_rec, Record* new_rec, bool checks, int flags);
// The heap part of an update: in place on the row's major copy, or moved (partition
// change, or no room where it is) with its old index entries queued for deletion like a
// delete's. The row's address afterwards.
ROWID update_heap_table_row(Table* table, ROWID rowid, Record* old_rec, Record* new_rec, int flags);
// old_rec holds the row's values (index entries, label check, foreign-key actions,
// triggers, change capture, large objects released at commit).
void delete_table_row(Table* table, ROWID rowid, Record* old_rec, int flags);

// ---------------------------------------------------------------- heap tables (table_row_heap.cpp)
// The row as an update leaves it: the assigned cells of new_rec, the others of old_rec,
// as views of their cells in a record of curr_mem() (the record alone is freed).
Record* merged_record(Record* old_rec, Record* new_rec);
// Routes the record to its partition, stores it on the chosen global store's major copy
// (the chain grows by one global store when it is full) and enters it in every valid
// index. Raises ERR_ROW_NO_PARTITION, ERR_SUBPART_NOT_LOCATED, ERR_PART_NOT_ONLINE,
// ERR_DISK_SPACE, ERR_NOT_MAJOR_COPY, ERR_STORE_SWITCHING at level 7.
ROWID insert_heap_table(Table* table, Record* record, int flags);
// A built heap row of a bulk load: no triggers, checks or capture; indexes unchecked.
ROWID import_heap_table(Table* table, Row* row, int flags);
// The image of the row at rowid into out: its current version (whoever wrote it) or the
// one the current transaction sees; out stays NULL when there is none. ERR_BAD_BOOKMARK for a marker
// address, ERR_BASE_ROW_NOT_LOCATED for a table kind without rows by address.
void load_table_ai_row(Table* table, ROWID rowid, OMVar* out);
void load_table_vi_row_store(Table* table, ROWID rowid, OMVar* out);

// Reached through table_row_ops so that tests can stand in rows for a table.
struct TableRowOps {
    void (*load_table_vi_row)(Table* table, ROWID rowid, OMVar* out);
};
extern const TableRowOps* table_row_ops;
extern const TableRowOps table_row_ops_default;  // load_table_vi_row_store
inline void load_table_vi_row(Table* table, ROWID rowid, OMVar* out) {
    table_row_ops->load_table_vi_row(table, rowid, out);
}

// The local store of the major copy of global store gsto (ERR_STORE_SWITCHING at level 7 when its store is not
// open, ERR_NO_SUPPORT when it is another node's).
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

// ---------------------------------------------------------------- file tables (table_row_file.cpp)
struct FileTable;
// Appends the record's packed row to a heap-format file table as {u16 N, N bytes, u16 N}
// (little-endian); (file offset, 0). The file is made with mode 0660 when missing.
// Appends to one file are serialised; a failed or short write raises ERR_DISK_SPACE with the file
// cut back to its old length; a path from SQL outside the mount folders raises ERR_PATH, a
// file that cannot be opened or made ERR_CRE_FILE.
ROWID insert_file_table(FileTable* file, Record* record);

// ---------------------------------------------------------------- stream sync (table_row_heap.cpp)
// One copy of a bulk-loaded memory store to make (task kind 13).
struct StreamSync {
    MStore* mstore;
    uint32_t gsto_no;
    uint16_t node;
    uint32_t sto_no;
};
// Makes the copy under the group and global-store locks and counts it finished (and
// failed when refused or raising); never raises.
void do_stream_sync(StreamSync* sync);
