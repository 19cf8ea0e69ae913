// btree.h: B-tree lets: one let is a local store of one chunk whose blocks form a small
// B+tree of index rows (root at block 0, leaves chained from block 1). Insert with page
// and root splits, delete, counts and checks, reads by range, equal key, key list and skip
// scan, the redo items 40-45 with their appliers and the copies' appliers. Layouts:
// format_btree.md; design: DESIGN-btlet.md "B-tree lets".
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/block/key.h"
#include "storage/let/let_row.h"
#include "types/value.h"

struct Store;
struct Buffer;
struct Block;
struct Eval;

// ---------------------------------------------------------------- rows (format_btree.md)
// Index rows are byte records read and written only through the accessors below.
struct BtLRow {
    uint8_t bytes[10];  // rowid, length, then the key offsets and the key data
};
struct BtNLRow {
    uint8_t bytes[4];  // child, length, then the key offsets and the key data
};
constexpr int BT_MIN_LROW = 12;  // {-1, 12, 0}: the first row of leaf block 1
constexpr int BT_MIN_NLROW = 6;  // {child, 6, 0}: the first row of every non-leaf level

// Builds a leaf row in curr_mem(): rowid and n key columns (cols[i] null with lens[i] 0
// for a NULL column).
BtLRow* make_btlrow(int64_t rowid, const void* const* cols, const int* lens, int n);

// A let's descriptor (the entry of a partition's let directory): u32 GSTO_NO, i16 length,
// the key offsets and the let's lowest key. Built in curr_mem().
struct Btlet {
    uint8_t bytes[8];
};
inline int btlet_len(const Btlet* b) { return int16_t(b->bytes[4] | (b->bytes[5] << 8)); }

// Counts the emptied leaves taken out of lets (and pages freed with them). A walk that
// follows a page's link or child with no store lock compares it from before it leaves the
// page to after it has latched the next: a move means the next may have been freed and
// taken again meanwhile (btlet_free.cpp).
uint64_t btlet_unlink_count();

// ---------------------------------------------------------------- codes
// Store-level results: 0 done, ERR_DISK_SPACE (47) the let is full, ERR_ROW_NOT_FOUND no such row,
// ERR_NOT_MAJOR_COPY this copy is not the major copy.

// ---------------------------------------------------------------- insert (btlet_insert.cpp)
// Formats an empty let: root block 0 (type 4, {1, 6, 0}) and leaf block 1 ({-1, 12, 0});
// with sync first tells the copies, with redo (and a store that is not temporary) logs
// item 40. ROOT_BLK_NO 0, HOT_BLK_NO 1.
void btlet_init_root_page(Store* s, bool redo, bool sync);
// The leaf that takes the row, latched exclusively; the path's top pair is (leaf, slot of
// the last row whose key is at most the row's). Raises ERR_BLK_ERROR at level 7.
Buffer* find_insert_page(Store* s, BtLRow* row, uint8_t* types, uint8_t n, VStack* path);
// Inserts an entry after every row of an equal key: 0, 47 full, 1132 not the major copy.
// A row longer than a quarter of a block's usable bytes raises ERR_IDX_DATA.
int btlet_insert(Store* s, BtLRow* row, uint8_t* types, uint8_t n);
// The longest entry a let takes (ERR_IDX_DATA above it).
int btlet_row_max();
// Inserts rows[0..n), in ascending key order, as btlet_insert would each, under one take
// of the store lock: successive rows go into the latched leaf while their keys stay below
// the separator that bounds it, so a sorted run descends once per leaf. Answers how many
// were placed; rc 0 when all were, else the answer for the next row (47: it needs a split
// or is too long, which btlet_insert handles; 1132 not the major copy). first_key (when
// given) is set for each placed row whose neighbour before it in the let has a smaller
// key: no earlier entry can have its key.
int btlet_insert_run(Store* s, BtLRow** rows, int n, uint8_t* types, uint8_t nk, uint8_t* first_key, int& rc);
// Places the row at pos of the latched leaf by splitting it and, as needed, its
// ancestors; the caller holds the store lock in X and hands over the leaf's latch (every
// latch is released at the end).
void btlet_split_insert(Store* s, VStack& path, int16_t block, int16_t pos, Buffer* leaf, BtLRow* row, int n);
// Logs item 42 and returns its redo position.
uint64_t xlog_reg_btlet_insert(uint64_t change_number, uint32_t sto_no, int16_t block, int16_t slot, const void* row,
                               int length);

// ---------------------------------------------------------------- delete, counts, checks (btlet_delete.cpp)
// Removes the entry with the row's key and rowid (slot 0 of a leaf only marked dead):
// 0, 802 no such entry, 1132 not the major copy.
int btlet_delete(Store* s, BtLRow* row, uint8_t* types, uint8_t n);
// The same, telling in emptied (when given) whether the let is worth a look: the delete
// left its leaf with no entry, or it was the let's 256th change since the last look.
int btlet_delete_noting(Store* s, BtLRow* row, uint8_t* types, uint8_t n, bool* emptied);
// Deletes the entries rows[0..n), in key order, under one store lock in IX: each leaf is
// reached by one descent and its entries removed under one latch of it, a descent made
// again only for a key past the leaf's upper bound. done[i] is set for each entry removed;
// one not found is left (another let may hold it). look (when given) as emptied above,
// for any of them. 0, or 1132 when this copy takes no delete (nothing done).
int btlet_delete_run(Store* s, BtLRow** rows, int n, uint8_t* types, uint8_t nk, uint8_t* done, bool* look);
// Whether the let holds a live entry (keyed and not dead); stops at the first one.
bool btlet_has_live_rows(Store* s, int n);
// Bytes of the let's live entries, 4 more each for its slot; the walk stops once past cap.
size_t btlet_live_bytes(Store* s, int n, size_t cap);
// What a look at a let finds (a LetLook of storage/let/idxlet_clu.h): no live entry, live entries
// below the merge mark (a tenth of a chunk's leaf room), or neither.
int btlet_look(Store* s, int n);
// A let given back by its group master on another node (sealer): under the store lock in X,
// when the store is the major copy of global store gsto and holds no live entry, it takes
// no insert from then on (1132, as a copy that is no longer the major one) until
// btlet_unseal, its delayed drop, or the sealer's death (a seal named as a split's, below).
// A LetSeal (storage/let/idxlet_clu.h): LET_SEALED when sealed, LET_SEAL_LIVE when it
// holds a live entry, LET_SEAL_NO_MAJOR when it is not the let's major copy (none takes an
// entry). Held in memory only: a start forgets it.
int btlet_seal_empty(Store* s, uint32_t gsto, int n, int sealer);
void btlet_unseal(uint32_t sto, uint32_t gsto);
// Ends every seal of store number sto: the number was taken for a new store.
void btlet_forget_seals(uint32_t sto);
// A let whose rows a split moved to its two parts, sealed on its holder (under the store
// lock in X) for the splitting node sealer: it takes no insert or delete from then on
// (1132), so that a node that routes a row to it before it hears of the split reads the
// records again instead of writing into a copy that is about to be dropped. The seal
// names the copy (number, global store, chunk) and ends with btlet_unseal, when the store
// stops being the major copy (its delayed drop), or at the sealer's death: a later store
// given the number never meets it. by_split: a split's move (a merge's passes false), whose
// sealer btlet_check_split_seals asks.
void btlet_seal_moved(Store* s, int sealer, bool by_split = true);
// A split's seal whose end was lost would refuse the old let's writes while its sealer
// lives: each split seal put at least min_age_ms ago is asked of its sealer
// (let_split_seal_stands here, idxlet_clu_ops->seal_stands for another node), and one no
// split stands by ends, unless the copy was sealed again meanwhile. No answer keeps it.
// Run by a system job (SPLIT_SEAL_CHECK_MS apart); no lock held.
constexpr int SPLIT_SEAL_CHECK_MS = 5000;
void btlet_check_split_seals(int min_age_ms = SPLIT_SEAL_CHECK_MS);
// Whether s is a copy whose rows a split moved (btlet_seal_moved) and which has not
// changed since (its change number is the one after the move), whoever sealed it.
bool btlet_unchanged_since_move(const Store* s);
// A merge's moved let, once its backup master holds the merge's registration: the seal of
// store sto (global store gsto) names that node too (keeper) and holds past the sealer's
// death while the keeper lives, since the keeper finishes the merge and no entry may go
// into a copy it is about to drop. False when no moved seal of the copy holds (the copy
// may have taken rows since its sealer died).
bool btlet_keep_moved(uint32_t sto, uint32_t gsto, int keeper);
// Whether inserts into s are refused by a seal (cheap while nothing is sealed).
bool btlet_sealed(const Store* s);
// Whether deletes from s are refused: a split's moved let (an emptied let's seal lets
// them through).
bool btlet_moved(const Store* s);
// 1 when an entry with the row's key and rowid exists, else 0.
int check_irow_exist(Store* s, BtLRow* row, uint8_t* types, uint8_t n);
// Slots of all leaves (minimum and dead rows included).
int btlet_get_irow_num(Store* s);
// Live rows (keyed and not dead).
int btlet_check_irows(Store* s);
// Live rows; order and length faults are printed on standard output.
int btlet_check_irows(Store* s, uint8_t* types, uint8_t n);
// The descriptor of a lowest-key row (curr_mem()).
Btlet* make_btlet(BtLRow* row, uint32_t gsto_no, int n);
// The descriptor of the local let store sto_no, formatting a let that has no pages yet
// (once, under the stripe mutex). Raises ERR_STORE_SWITCHING at level 7 (no such store), ERR_BLK_ERROR at level 7.
Btlet* get_btlet_info(uint16_t node, uint32_t sto_no, int n);
// Fill n cells with the let's largest / smallest key (NULL cells when none).
void btlet_get_max_val(uint32_t sto_no, OMVar* cells, int n);
void btlet_get_min_val(uint32_t sto_no, OMVar* cells, int n);
// Builds the non-leaf levels above the leaf chain from block 1 (level_bytes: the bytes
// the first level's separators need).
void btlet_rebuild_nlblks(Store* s, int n, int level_bytes, bool logged);
// Converts a let whose leaf chain begins at block 0.
void convert_btlet_format(Store* s, int n, bool send);

// ---------------------------------------------------------------- reads (btlet_read.cpp)
// Appends the rowids of the live rows between low and high (filter may be null).
void btlet_get_rowposs(Store* s, Key* low, Key* high, int n, Eval* filter, XVector1K<long long>& out);
// Appends the rowids of the live rows equal to the key; 1 as soon as the row with the
// given rowid is met (not appended), else 0. Raises ERR_STORE_SWITCHING at level 7 for a null store.
int btlet_get_rowposs(Store* s, Key* key, int n, int64_t rowid, XVector1K<long long>& out);
// True when a live entry's key lies between low and high (whole keys, compared column after
// column as the let orders them); stops at the first one.
bool btlet_has_live_between(Store* s, Key* low, Key* high, int n);
// The same without the rowid stop, keeping the latched path in six cache slots (one per
// level); a let deeper than six levels is read by the uncached form.
void btlet_get_rowposs(Store* s, Key* key, int n, Buffer** cache, XVector1K<long long>& out);
// Looks up keys first to first + count - 1 under the store lock in IS.
void btlet_get_rowposs(Store* s, XVector<KeyEx*>& keys, int n, int first, int count, XVector1K<long long>& out);
// The skip-scan step inside one leaf: true with pos at the first row of the next prefix.
bool fast_skip_scan_pos(Block* leaf, Key* working, int n, int prefix_width, int16_t& pos);
constexpr int BT_LATCH_CACHE = 6;
// Evaluates a range read's filter with the thread's current key row set (the executor
// installs it; the default refuses with ERR_NO_SUPPORT).
extern bool (*btlet_filter_true)(Eval* filter);

// ---------------------------------------------------------------- redo items 40-45 (btlet_redo.cpp)
constexpr int XBT_INIT_SIZE = 20;
constexpr int XBT_DEL_SIZE = 24;
// Appliers: 0 the store is missing, 1 otherwise (also when skipped).
int redo_btlet_init(const void* item);
int redo_btlet_root(const void* item);
int redo_btlet_insert(const void* item);
int redo_btlet_split1(const void* item);
int redo_btlet_split2(const void* item);
int redo_btlet_del(const void* item);
// (Registered with recovery by reg_storage_redo_appliers.)

// ---------------------------------------------------------------- copy-side appliers (btlet_sync.cpp)
// Only a store in copy state 2 is changed; a missing store raises ERR_STORE_SWITCHING at level 7.
void on_sync_btlet_init(uint32_t sto_no);
void on_sync_btlet_insert(uint32_t sto_no, int16_t block, int16_t slot, BtLRow* row, int length);
void on_sync_btlet_split_insert(uint32_t sto_no, VStack& path, int16_t block, int16_t pos, BtLRow* row, int n);
void on_sync_btlet_delete(uint32_t sto_no, int16_t block, int16_t slot);
void on_sync_btlet_split1(uint32_t sto_no, int16_t block, int16_t new_block, int16_t kept);
void on_sync_btlet_split2(uint32_t sto_no, int16_t block, void* data, int data_length, void* slots, int slots_length);
