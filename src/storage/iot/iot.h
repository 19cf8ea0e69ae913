// iot.h: index-organised tables. A let store keeps whole rows (BRow, row.h) in the leaves
// of a B+tree ordered by the primary key: page types 5 (leaf), 7 (non-leaf over leaves)
// and 6 (non-leaf over non-leaf pages), every level chained left to right, page 0 the
// leftmost leaf, the root moving to a new page at every root split. Here: the let
// operations (insert with splits, bulk import, delete mark, update, locks, counts), row
// images and key probes, the redo items 46-54 and undo items 110-112 with their
// appliers, and the table level (let choice through the primary index's directory, key
// checks, update by row address). Layouts: format_iot.md; design: README.md.
#pragma once
#include <stdint.h>

#include "storage/block/row.h"
#include "storage/btree/btree.h"
#include "txn/redo_codes.h"

struct Buffer;
struct GStore;
struct Index;
struct OMVar;
struct Record;
struct SRow;
struct Store;
struct Table;

// CAUTION: stored layout constants; format_iot.md changes with them.
constexpr int IOT_ROW_MAX = 1024;     // longest row of a let (ERR_CLU_REC_OVERSIZE above)
constexpr int IOT_MIN_ROW_LEN = 27;   // the minimum row in slot 0 of the leftmost leaf
constexpr int IOT_REPL_MIN = 42;      // room a replaced image takes at least
constexpr int IOT_NLROW_MAX = 1024;   // longest non-leaf row (ERR_IDX_DATA above)
constexpr int IOT_SPLIT_RESERVE = 10; // pages kept for one split
constexpr uint8_t IOT_MIN_MARK = 0x02;  // byte 24 bit 1: the minimum row
constexpr uint64_t IOT_NO_REC = 0xFFFFFFFFFFFFull;
constexpr int IOT_F_NO_UNDO = 2;  // caller flag: no undo item

// Redo item sizes (the codes, XC_IOT_INIT ... XC_IOT_UPDATE, are in txn/redo_codes.h).
constexpr int XIOT_INIT_SIZE = 55;
constexpr int XIOT_SPLIT1_SIZE = 36;
constexpr int XIOT_MKDEL_SIZE = 32;
constexpr int XIOT_DEL_SIZE = 24;
constexpr int UNDO_IOT_INSERT_SIZE = 52;
constexpr int UNDO_IOT_DEL_SIZE = 68;

// Length of the index-organised row at r within avail bytes (the minimum row: 27), or
// ROW_CORRUPT when its header does not fit.
int iot_row_len(const uint8_t* r, int avail);

// ---------------------------------------------------------------- let operations
// Results: 0 done; ERR_DISK_SPACE (47) the let is full (address {-1, IOT_NO_REC}) or an
// updated image does not fit its page; ERR_ROW_NOT_FOUND the row is gone; ERR_NOT_MAJOR_COPY not the major copy.
// Raised: ERR_CLU_REC_OVERSIZE a row over 1 KB, ERR_IDX_DATA a separator over 1 KB, ERR_BLK_ERROR at level 7 a
// page that cannot be latched or is damaged.
int insert_iot_row(Store* s, BRow* row, const uint8_t* types, int n, ROWID& rowid, int flags);
// The bulk form: the row keeps its header; no undo, no redo, no change numbers on pages;
// counted in the store's committed row count at once. A key present (live, or written by
// a transaction the current one does not see ended) is refused before anything is stored:
// ERR_DUP_VAL_ON_INDEX (12).
int import_iot_row(Store* s, BRow* row, const uint8_t* types, int n, ROWID& rowid);
// Makes the let's first page (a leaf holding the minimum row) and the root.
void iotlet_init_root_page(Store* s);
// The latched page that holds the row of record id rid (page and slot updated), starting
// at the latched buffer b; null (no latch held) when no page of the chain holds it.
Buffer* iot_repos(Store* s, Buffer* b, int& blk, int& slot, uint64_t rid);
int delete_iot_row(Store* s, int blk, int slot, uint64_t rid, int flags);
int update_iot_row(Store* s, int blk, int slot, uint64_t rid, Record* rec, int flags);
// Replaces slot's tuple by the row (at least IOT_REPL_MIN bytes of room); b latched or null.
int replace_iot_row(Store* s, int blk, Buffer* b, int slot, const uint8_t* row, int len);
void lock_iot_row(Store* s, int blk, int slot, uint64_t rid);
void unlock_iot_row(Store* s, int blk, int slot, uint64_t rid);
// Slots on the leaf chain from page 0 (minimum row and deleted rows included).
int64_t iotlet_get_irow_num(Store* s);
// The descriptor of the let (its first row's key, or {gsto, 8, 0}, also for a let without
// pages), in curr_mem(). Raises ERR_STORE_SWITCHING at level 7 for a missing store.
Btlet* get_iotlet_info(uint32_t sto_no, int n);

// ---------------------------------------------------------------- splits
// The descriptor of a let of global store gsto whose lowest row is row (len bytes): its
// key parts, or {gsto, 8, 0} for the minimum row (or no row), in curr_mem().
Btlet* make_iotlet(const uint8_t* row, int len, uint32_t gsto, int n);
// Builds the non-leaf levels over the leaf chain that starts at page 0 (pages handed out
// from HOT_BLK_NO + 1, each logged whole) and makes the top page the root.
void iotlet_rebuild_nlblks(Store* s, int n);
// On the holder of a full let's major copy sto: moves its rows, the lower half into the
// fresh copies of first (the let's own record), the upper half into second's copies,
// and leaves sto a copy (state 2) so that writers look their let up again; the upper
// let's descriptor (curr_mem()). Rows deleted by ended transactions that no running one
// can read are left behind. Every live copy is filled: through iot_split_ops' row stream
// when a copy is on another node or a row's writer still runs (the stream carries the
// writer's undo items to each copy), else here directly. Raised: ERR_DISK_SPACE fewer than two
// rows, a running writer's row with no stream to carry it, or one whose writer changed
// the let's rows in an earlier command than its current one; ERR_NOT_MAJOR_COPY sto is not the
// major copy; ERR_STORE_SWITCHING at level 7 a missing store; ERR_STORE_SWITCHING a
// record with no live copy; ERR_NO_SUPPORT a copy on another node with no stream.
Btlet* split_iotlet(uint16_t node, uint32_t sto, GStore& first, GStore& second, uint8_t n, uint8_t* types);
// On the group master of let gsto: the shared split driver (sys_split_let_with) with
// split_iotlet as the row move, the new global store in zone 0, the full let put back in
// use when the split is given up after the move.
void sys_split_iotlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                      int copy_num, int key_num, uint8_t* key_types);
// What the table level does with a full let: the split at the node let_split_master
// names (3/ERR_NODE_FAILED when none is alive), run here when this node is it, else asked
// of it (iot_split_ops). A temporary table's let
// splits here, into a new temporary store for its lower keys and a new temporary global
// store after it for the upper ones.
void iot_split_full_let(Index* idx, int slot, uint32_t gsto, uint32_t split);

// What the splits ask of the cluster (installed at start; the default refuses with
// ERR_NO_SUPPORT). The row stream fills a new let's copy, the empty local store sto of node (this
// node too), with rows of this node's let from in key order: a row whose writer still runs travels with the undo
// items that its rollback and older readers need, and the receiving node writes them for
// that transaction there. end waits until the copy's upper levels are built and frees the
// stream (on failure it aborts it first); abort gives a stream up, telling the other
// node, and never raises. sys_split asks master, the acting master of the full let's
// group on another node, to split it (vals: the database, table and index ids, the slot,
// the chain's head, the full let's global store, the split number seen, the copy count);
// holder_split asks node, the holder of the full let's major copy sto, to move its rows
// (the new let's descriptor, curr_mem()). Their errors are raised again here.
struct IotStream;
struct IotSplitOps {
    IotStream* (*open)(uint16_t node, uint32_t sto, uint32_t from, uint8_t n, const uint8_t* types);
    void (*put_row)(IotStream* st, const uint8_t* row, int len);
    void (*end)(IotStream* st);
    void (*abort)(IotStream* st);
    void (*sys_split)(int master, const int32_t* vals, int key_num, const uint8_t* key_types);
    Btlet* (*holder_split)(uint16_t node, uint32_t sto, GStore& first, GStore& second, uint8_t n, uint8_t* types);
};
extern const IotSplitOps* iot_split_ops;
extern const IotSplitOps iot_split_ops_default;

// Checker (never repairs): walks every level from the root; prints one line per fault
// ("IOT check: ...": a page of the wrong type or level, a row that does not fit its slot,
// keys out of order along a level, a level's chain and the children of its parent level
// naming different pages, the minimum rows out of place) and returns the number of
// faults; 0 for a sound let.
int iotlet_check(Store* s, const uint8_t* types, int n);

// ---------------------------------------------------------------- images and probes
// Store form: the current image, or the empty value when the row is gone.
void copy_ai_brow(Store* s, int blk, int slot, uint64_t rid, OMVar* out);
// Page form (b latched, stays latched): ERR_EMP_TUP for a slot without a row.
void copy_ai_brow(Store* s, Buffer* b, int blk, int slot, OMVar* out);
// 1 the version visible to the reader, 0 none, -1 the undo chain is gone.
int copy_bi_brow(Store* s, Buffer* b, int blk, int slot, OMVar* out);
int copy_bi_brow(Store* s, Buffer* b, int blk, int slot, OMVar* out, uint64_t low, uint64_t high);
// The version the current transaction sees, or the empty value. ERR_SNAPSHOT_OVERWRITTEN when the version
// it needs is no longer in the undo log.
void copy_vi_brow(Store* s, int blk, int slot, uint64_t rid, OMVar* out);
// Rows with the key that count as present: 0, 1 or 2.
int iot_check_ukey(Store* s, const Key* key, int n);
int iot_check_fkey(Store* s, const Key* key, int n);
// Takes a row the current transaction has just inserted out again (a key clash): the row
// is marked deleted and written by no one, as its rollback would leave it.
void take_back_iot_insert(Store* s, const ROWID& id);
// insert_iot_row for a let whose keys are unique: once the row is in, its key is counted
// again; another row with the key present (live, or written by a transaction still open)
// takes the new row back out and raises the unique-key error.
int insert_iot_row_unique(Store* s, BRow* row, const uint8_t* types, int n, ROWID& rowid, int flags);
// Compares a search key with a leaf row (< 0 the key sorts before it).
int key_cmp_brow(const Key* key, const uint8_t* row, int len);
// The high key's test of a row: false once the row sorts above the key (a null high
// key covers every row).
bool key_covers_brow(const Key* high, const uint8_t* row, int len);

// ---------------------------------------------------------------- item writers
uint64_t xlog_reg_iot_init(uint64_t cn, uint32_t sto, int page);
uint64_t xlog_reg_iot_insert(uint64_t cn, uint32_t sto, int page, int slot, const void* row, int len);
uint64_t xlog_reg_iot_update(uint64_t cn, uint32_t sto, int page, int slot, const void* row, int len);
// Undo item 111 with the old image; its position.
uint64_t undo_reg_iot_update(uint32_t sto, int page, int slot, uint64_t rid, const uint8_t* old, int len);

// ---------------------------------------------------------------- appliers
int redo_iot_init(const void* item);
int redo_iot_root(const void* item);
int redo_iot_insert(const void* item);
int redo_iot_split1(const void* item);
int redo_iot_split2(const void* item);
int redo_iot_mark_del(const void* item);
int redo_iot_del(const void* item);
int redo_iot_undel(const void* item);
int redo_iot_update(const void* item);
bool undo_iot_insert(const void* item, int len);
bool undo_iot_update(const void* item, int len);
bool undo_iot_mkdel(const void* item, int len);
// Registers the redo and undo appliers above.
void reg_iot_appliers();

// ---------------------------------------------------------------- table level
ROWID insert_iot_table(Table* t, Record* rec, int flags);
// The bulk form of the insert (a built row, no undo); a key present raises ERR_DUP_VAL_ON_INDEX.
void import_iot_table(Table* t, BRow* row, int flags);
ROWID update_iot_table_row(Table* t, ROWID rowid, Record* old_rec, Record* new_rec, int flags);
// Marks the row at the address deleted on its let's major copy: 0 or 802.
int delete_iot_table_row(Table* t, ROWID rowid, int flags);
// The current image (visible false) or the version the transaction sees into out.
void copy_iot_table_row(Table* t, ROWID rowid, OMVar* out, bool visible);
// Key checks over the lets of the primary index: non-zero when a row with the key of the
// given columns is present (unique: a clash; foreign key: the parent).
int iot_check_unique(Index* idx, Record* rec, const int* cols, int n);
int iot_check_unique(Index* idx, const SRow* row, int len, const int* cols, int n);
int iot_check_fkey(Index* idx, Record* rec, const int* cols, int n);
int iot_check_fkey(Index* idx, const SRow* row, int len, const int* cols, int n);
// Where a walk of a let's leaf chain stands: the last row it passed (visible or not).
struct IotRowWalk {
    int blk = -1;      // its page; -1 before the first call
    int slot = -1;     // its slot (the slot before the first one while has_row is false)
    uint64_t rid = 0;  // its record id, valid while has_row
    bool has_row = false;
};
// The next row of the let's leaf chain after the walk's last row, in the version the
// current transaction sees, into img; false at the chain's end. Between calls no latch
// is held: the walk finds its last row again by record id (rows only move right and keep
// their slots, README I2 and I4), so a row moved by a split or shifted by an insert is
// returned once. A walk whose last row has left the let (a let split) ends there.
bool next_visible_iot_row(Store* s, IotRowWalk& w, OMVar* img);
// Calls fn(image, len, ctx) with every row of the table in the version the current
// transaction sees, let by let: a let whose major copy is here is walked here, another
// node's let there, its rows streamed back by the let scan (ERR_NO_SUPPORT without the cluster's
// streams). image is valid during the call only.
void iot_each_row(Table* t, void (*fn)(const uint8_t* row, int len, void* ctx), void* ctx);
// Rows of the table: the committed row counts of its lets (plus the current
// transaction's own changes with own); the lets of other nodes are counted there through
// the row-count pipes (strict: a node that cannot answer raises ERR_NODE_FAILED rather than add
// nothing).
int64_t iot_table_row_num(Table* t, bool own, bool strict = false);
// The sum over the lets held here alone, asking no node; all_here: no let is elsewhere.
int64_t iot_table_row_num_here(Table* t, bool own, bool& all_here);
// Sums over the lets, here and on other nodes, of their change counters and committed
// row counts.
void iot_table_statis_info(Table* t, unsigned long long& changes, unsigned long long& rows);

// ---------------------------------------------------------------- replica sync
// Every change of a let's major copy is repeated on its other copies by one replica-sync
// message (storage/store/replica_sync.h delivers it); a split travels as its inputs, and the
// copy repeats it. Codes on the wire; 46 to 49 carry the writer's transaction (last in
// the payload) and are acknowledged.
constexpr int SYNC_IOT_INIT = 45;
constexpr int SYNC_IOT_INSERT = 46;
constexpr int SYNC_IOT_SPLIT_INSERT = 47;
constexpr int SYNC_IOT_UPDATE = 48;
constexpr int SYNC_IOT_DELETE = 49;
constexpr int SYNC_IOT_IMPORT = 50;
constexpr int SYNC_IOT_SPLIT_IMPORT = 51;
// Senders: called on the major copy under the let's locks with the block latched, before
// the block changes. flags: the writer's row-change flags (16 bits travel). A split's
// path runs from the pair (-1, -1) down to the leaf's parent (the leaf's own pair
// travels as block and slot); key_columns: the let's key parts.
void sync_iot_init(Store* s, short block);
void sync_iot_insert(Store* s, short block, short slot, void* row, int length, int flags);
void sync_iot_split_insert(Store* s, VStack* path, short block, short slot, void* row, int length, int key_columns,
                           int flags);
void sync_iot_update(Store* s, short block, short slot, void* row, int length, int flags);
void sync_iot_delete(Store* s, short block, short slot, int flags);
void sync_iot_import(Store* s, short block, short slot, void* row, int length);
void sync_iot_split_import(Store* s, VStack* path, short block, short slot, void* row, int length, int key_columns);
// Replays on this node's copy sto (the cluster's appliers call them): the same change at
// the same block and slot, with the copy's own change numbers, redo and (for 46 to 49, in
// the current transaction, which is the writer's joined one) undo items; a split is run
// again from its inputs. A store that is not a copy (state 2) is left as it is. Raised:
// ERR_STORE_SWITCHING at level 7 no store sto; ERR_BLK_ERROR at level 7 a block that
// cannot be latched or does not match the change (the store error reported first);
// ERR_COPY_IDX_REC_EMPTY at level 7 a row or path that does not hold together.
void on_sync_iot_init(uint32_t sto, uint64_t lsn, short block);
void on_sync_iot_insert(uint32_t sto, short block, short slot, void* row, int length, int flags);
void on_sync_iot_split_insert(uint32_t sto, VStack* path, short block, short slot, void* row, int length,
                              int key_columns, int flags);
void on_sync_iot_update(uint32_t sto, short block, short slot, void* row, int length, int flags);
void on_sync_iot_delete(uint32_t sto, short block, short slot, int flags);
void on_sync_iot_import(uint32_t sto, short block, short slot, void* row, int length);
void on_sync_iot_split_import(uint32_t sto, VStack* path, short block, short slot, void* row, int length,
                              int key_columns);

// ---------------------------------------------------------------- another node's let
// The let operations on a major copy held by another node (the cluster installs them at
// start): the same results as the local operations (0, 47, 1132, 802), errors raised
// again here. The default refuses with ERR_NO_SUPPORT.
struct IotRemoteOps {
    int (*import_row)(uint16_t node, uint32_t sto, BRow* row, const uint8_t* types, uint8_t n, ROWID& rowid);
    int (*insert_row)(uint16_t node, uint32_t sto, BRow* row, const uint8_t* types, uint8_t n, ROWID& rowid,
                      int flags);
    int (*update_row)(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, Record* rec, int flags);
    // The current image into image (not NULL, no bytes when the row is gone), then the
    // delete; the delete's result.
    int (*copy_delete_row)(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, OMVar* image, int flags);
    int (*delete_row)(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, int flags);
};
extern const IotRemoteOps* iot_remote_ops;
extern const IotRemoteOps iot_remote_ops_default;

// Record ids come from the control file, which the catalog keeps (catalog/systables/ids.h): it
// installs its allocator at start; the default refuses with ERR_NO_SUPPORT.
extern uint64_t (*iot_alloc_rec_id)();
// The id the allocator gives next, without taking it: a scan passes over the rows its
// own transaction stores after it began (an update that moves rows to keys ahead of the
// scan must not meet them again). The default: none is passed over.
extern uint64_t (*iot_peek_rec_id)();
