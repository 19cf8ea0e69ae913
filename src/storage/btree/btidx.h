// btidx.h: B-tree index partitions: the let directory of each partition slot of an open
// index (`Index`, storage/let/let_index.h) with its loading and searches, the B-tree's
// let splits and appends, index-row insert and delete, and the unique and foreign-key
// checks. Design: storage/btree/README.md "B-tree
// indexes"; the lets themselves: btree.h.
#pragma once
#include <stdint.h>

#include <functional>
#include <vector>

#include "core/containers/xvector.h"
#include "storage/btree/btree.h"
#include "storage/let/let_index.h"
#include "storage/let/let_split.h"
#include "storage/gstore/gstore.h"  // g_debug_print, which the traces of index users read
#include "storage/sort/rowpos.h"
#include "txn/redo_codes.h"

struct Table;
struct MemCtx;
struct Record;
struct Row;
struct BRow;
struct SRow;
struct GStore;
struct Node;

// The stripe (one of the 127 __op_rwlock1 locks) of a slot.
pthread_rwlock_t* idx_slot_lock(const IdxPartSlot* slot);
// Gstore number of a directory entry.
uint32_t btlet_gsto(const Btlet* b);

// ---------------------------------------------------------------- seams
// Partition routing belongs to the catalog of tables, which installs it at start; before that the default
// answers slot 0 for an unpartitioned index and refuses a partitioned one with ERR_NO_SUPPORT.
// Negative answers mean "no such partition".
struct IdxPartiOps {
    int (*parti_no)(Index* idx, Record* rec);
    int (*subparti_no)(Index* idx, Record* rec);
    int (*parti_no_key)(Index* idx, Key* key);     // partition of a key
    int (*subparti_no_key)(Index* idx, Key* key);  // from the values after the partition key
    // an index-organised row of len bytes, routed by its own columns
    int (*parti_no_brow)(Index* idx, BRow* row, int len);
    int (*subparti_no_brow)(Index* idx, BRow* row, int len);
};
extern const IdxPartiOps* idx_parti_ops;
extern const IdxPartiOps idx_parti_ops_default;

// The heap holder's key checks: live rows at positions [from, to) of the sorted list
// whose fields equal the key (unique), or 1 when there is one (foreign key).
struct IdxHeapOps {
    int (*check_ukey)(uint32_t sto, XVector1K<long long>& list, int from, int to, Key* key, int* fields);
    int (*check_fkey)(uint32_t sto, XVector1K<long long>& list, int from, int to, Key* key, int* fields);
};
extern const IdxHeapOps* idx_heap_ops;
extern const IdxHeapOps idx_heap_ops_default;

// The value of a key expression for the row into out. The default evaluates it with the
// thread's current row set to the record (through scan_compute_expr, the interpreter's);
// tests install fakes.
struct IdxExprOps {
    void (*eval)(Eval* expr, Record* rec, OMVar* out);
};
extern const IdxExprOps* idx_expr_ops;
extern const IdxExprOps idx_expr_ops_default;

// One batch of the header loads of a partition open: sends every node its items and calls
// back with each reply (the i32 position, then the header). Call 8 loads B-tree lets, 9
// bitmap and 10 full-text lets. The default serves this node's call-8 items here
// (singleton mode) and refuses another node's, or another call, with ERR_NO_SUPPORT; the cluster
// installs the batch of its transport. Tests replace it to inject failures.
constexpr int RBC_GET_BTLET = 8, RBC_GET_BMPLET = 9, RBC_GET_FTLET = 10;
struct BtletBatchItem {
    uint16_t node;
    uint8_t req[16];  // the request after the batch's item head
    uint8_t id = RBC_GET_BTLET;
    uint8_t len = 16;  // request bytes: 16 for calls 8 and 9, 8 for call 10
};
typedef void (*BtletReplyFn)(Index* idx, IdxPartSlot* slot, uint16_t node, const uint8_t* reply, int len);
extern void (*btidx_batch_call)(Index* idx, IdxPartSlot* slot, const std::vector<BtletBatchItem>& items,
                                BtletReplyFn done);
void btidx_batch_call_local(Index* idx, IdxPartSlot* slot, const std::vector<BtletBatchItem>& items, BtletReplyFn done);
// True while a node of the cluster is in the middle of dying (by default deading_num above
// 0); the loaders wait it out before they load again.
extern bool (*btidx_node_dying)();
// The 100 ms waits a directory load may spend on node deaths (1125 answers and the
// deaths' processing) before it fails: 600, a minute, as long as the catalog waits for a
// failover (20 x 3 s), which settles well within it. Tests lower it.
extern int btidx_open_waits;
// One wait before a load tries again after a node died: 100 ms, and on while a death is
// being processed, each 100 ms taken from budget. False when the budget ran out.
bool btidx_retry_wait(int& budget);

// ---------------------------------------------------------------- directory (btidx_dir.cpp)
// Loads slot `slot` from the chain at head: true when the directory is complete; false
// (count 0, no directory, an "OpenIdxErr" trace) when the load failed, also when nodes
// kept dying for btidx_open_waits.
bool open_btidx_parti(Index* idx, int slot, uint32_t head);
// Batch item handler: writes the reply (i32 position, the Btlet) into reply (capacity
// cap) and returns its length; a let that cannot be read gives the failure reply.
int on_rbc_get_btlet(uint16_t from, const uint8_t* req, uint8_t* reply, int cap);
// Stores one reply in the directory. A reply that does not fit (short, a position
// outside the directory, a Btlet whose length overruns the reply or is not a Btlet of
// the index's key columns) counts as a failure reply.
void on_rbc_ret_btlet(Index* idx, IdxPartSlot* slot, uint16_t node, const uint8_t* reply, int len);
// Frees a slot's directory (closing an index).
void close_btidx_parti(Index* idx, int slot);

// The let for the row's key: its major copy; gsto and split are set.
Tablet get_ins_btlet(Index* idx, int slot, Record* rec, uint32_t& gsto, uint32_t& split, bool reread);
Tablet get_ins_btlet(Index* idx, int slot, BtLRow* row, uint32_t& gsto, uint32_t& split, bool reread);
// The let for rows[0] and how many of rows[0..n) (in key order) it takes (run).
Tablet get_ins_btlet_run(Index* idx, int slot, BtLRow** rows, int n, int& run, uint32_t& gsto, uint32_t& split);
// The lets that may hold the row (major copies, curr_mem()); null when count is 0.
Tablet* get_del_btlets(Index* idx, int slot, BtLRow* row, int& count, bool reread);
// The global stores of the first max lets that may hold the row, in chain order (what a
// commit logs of a queued delete); their count.
int get_del_btlet_gstos(Index* idx, int slot, BtLRow* row, uint32_t* out, int max);
// Range [low, high]; single key (lock: take the slot's lock); every let.
Tablet* pick_btlets(Index* idx, int slot, Key* low, Key* high, int& count, int mode);
Tablet* pick_btlets(Index* idx, int slot, Key* key, int& count, int mode, bool lock);
Tablet* pick_btlets(Index* idx, int slot, int& count, int mode);
void pick_btlets(Index* idx, int slot, Key* low, Key* high, XVector<Tablet>& out, int mode);
void pick_btlets(Index* idx, int slot, XVector<Tablet>& out, int mode);
// For walks that follow the let chain (in key order) instead of a list taken once: the
// global store of the first let of the slot that range [low, high] touches (0 when
// none); and whether let gsto starts above high (true only when the directory holds it
// with a lowest key above high, so that no row of it or of a let after it is in range).
uint32_t first_btlet_gsto(Index* idx, int slot, Key* low, Key* high);
bool btlet_above_key(Index* idx, int slot, uint32_t gsto, Key* high);

// ---------------------------------------------------------------- splits (btidx_split.cpp; the driver: storage/let/let_split.h)
// LetSplitForm::unseal of every kind whose holder seals the moved let (btlet_seal_moved):
// here, or asked of node (the seal call), whose answer a dead holder or a lost call may
// never give: the seal then lapses with the copy's drop or this node's death.
void let_unseal_moved(int node, uint32_t sto, uint32_t gsto, int key_num);
// The B-tree's split (sys_split_let_with with split_btlet).
extern const LetSplitForm BTLET_SPLIT;
void sys_split_btlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                     int copy_num, int key_num, uint8_t* key_types);
// On the holder of a let's major copy: moves the lower half of store sto's rows into
// the lower part's copies and the upper half into the upper part's; the upper part's
// Btlet (curr_mem()).
Btlet* split_btlet(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int key_num, uint8_t* key_types,
                   int sealer = 0);
// Directory notices (every node that has the index open).
void add_new_split_btlet(Index* idx, int slot, uint32_t old_gsto, Btlet* let, GStore& lower, GStore& upper);
void append_new_btlet(Index* idx, int slot, Btlet* let);
// Takes the entry of gsto out of the slot's directory (never position 0, the head's):
// the let before it takes its range. under (when given) runs first under the same lock in
// X, whether or not the entry is there: a merge's notice renews the let before's record
// there, so that no search meets its new copies beside the let or its old ones without
// it. False when the directory holds no such entry.
bool remove_btlet(Index* idx, int slot, uint32_t gsto, const std::function<void()>& under = {});
// Takes the entry of gsto out of the directory of every slot whose chain starts at head
// (a let named by its chain only: a record the start freed). The global store of the
// entry that was before it (its record's next link has changed), 0 when no slot held it.
uint32_t forget_btlet(Index* idx, uint32_t head, uint32_t gsto);
void sys_append_btlet(int db_id, int table_id, int index_id, int slot, uint32_t unused, Btlet* let);
// How an insert has a full let split: by default its group master (this node in
// singleton mode); tests count the requests.
extern void (*btidx_split_let)(Index* idx, int slot, uint32_t gsto, uint32_t split);

// ---------------------------------------------------------------- index rows (btidx_row.cpp)
// The slot of a record's row in a partitioned index (0 when not partitioned): ERR_ROW_NO_PARTITION when
// no partition takes it, ERR_SUBPART_NOT_LOCATED when no sub-partition does.
int idx_rec_slot(Index* idx, Record* rec);
BtLRow* make_bt_irow(Index* idx, Record* rec, long long rowid, MemCtx* mem);
void insert_btidx(Index* idx, Record* rec, long long rowid, bool check);
// The entries of a batch of stored table rows: rows[i] (make_bt_irow's, its rowid word
// written here; null for no entry) of recs[i] at rowids[i] into slot slots[i], inserted in
// key order, a let's run under one take of its lock. With check a unique index checks
// each entry as insert_btidx does, except one whose let held only smaller keys before it.
// order, when given, is the key order btidx_first_batch_dup gave for these rows or for
// more rows after them (positions from n on are passed over); else it is found here.
void insert_btidx_rows(Index* idx, Record** recs, BtLRow** rows, const int* slots, const long long* rowids, int n,
                       bool check, const std::vector<int>* order = nullptr);
// The first of rows[0..n) (as above) whose key an earlier one of them has in the same
// slot; n when none. order, when given, receives the rows' positions in slot and key
// order (equal keys in the rows' order), for insert_btidx_rows to reuse.
int btidx_first_batch_dup(Index* idx, BtLRow** rows, const int* slots, int n, std::vector<int>* order = nullptr);
// The forms of a stored heap row of len bytes (the bulk import path; never checks).
BtLRow* make_bt_irow(Index* idx, Row* row, int len, long long rowid, MemCtx* mem);
void insert_btidx(Index* idx, Row* row, int len, long long rowid, bool check);
void delete_btidx(Index* idx, Record* rec, long long rowid);
void delete_btidx_immediate(Index* idx, Record* rec, long long rowid);
int btidx_del_irow(Index* idx, int slot, BtLRow* row);
// Emptied lets (btidx_free.cpp). A delete that left its leaf in local store sto empty
// calls this: a let of slot with no entry left, neither the chain's head nor its tail, is
// taken off the chain by the group master of its global store (this node or another), its
// copies dropped after the delay and its record freed; a let whose locks are busy is
// tried again by a later call.
void btidx_let_emptied(Index* idx, int slot, uint32_t sto);
// The same for a let of global store gsto held on another node, whose holder answered
// the delete what a look found (look: a LetLook of storage/let/idxlet_clu.h, no live entry left or
// live entries below the merge mark).
void btidx_remote_let_emptied(Index* idx, int slot, uint32_t gsto, int look);
// What the group master answers a give-back.
enum LetGiveBack : int { LET_GIVEN_BACK = 0, LET_KEPT = 1, LET_BUSY = 2 };
// On the acting master of gsto's group: takes the emptied let gsto of the chain from
// head (slot of the index, key_num key columns) off its chain when it holds no live
// entry and is neither the head nor the tail. Every lock is tried without a wait (the
// asking delete's transaction may hold what a split waits for): LET_BUSY when one is held.
// A let held on another node is sealed there first (idxlet_clu_ops->holder_seal).
// key_types (when known) go with the registration, for a backup that finishes it.
int sys_free_btlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, int key_num,
                   const uint8_t* key_types = nullptr);
// On the acting master of gsto's group: merges the let gsto of the chain from head (slot
// of the index, key_num key columns), left with live entries below the low mark
// (btidx_merge_low_mark), into the let before it on its chain when the two fit in half a
// let and both major copies are on one live node: the let before takes new copies
// (copy_num) holding both lets' entries, the let leaves the chain and its record is freed.
// Neither the head nor the tail is merged away. Locks as sys_free_btlet's, the let
// before's gstore lock too: LET_BUSY when one is held; LET_GIVEN_BACK when merged, else
// LET_KEPT. The entries move on the holder (btidx_holder_merge, another node's through
// idxlet_clu_ops->holder_merge); the merge is registered with the backup master, which
// finishes it should this node die (btidx_note_merge).
int sys_merge_btlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, int key_num,
                    int copy_num);
// The deleting node's form: the group master of gsto merges it (this node, or another
// asked through idxlet_clu_ops->sys_merge); never a let of an index-organised table's index.
int sys_merge_btlet(Index* idx, int slot, uint32_t gsto);
// On the holder of both lets' major copies (this node), asked by their group master
// sealer: the entries of the let before (prev) and of the let (rec) into fresh (the let
// before's record with its new copies), under both store locks in X; then both old copies
// are sealed as a split's moved let is (btlet_seal_moved). LET_GIVEN_BACK when moved,
// LET_KEPT when the copies are not both major here or the entries do not fit (nothing
// written).
int btidx_holder_merge(const GStore& prev, const GStore& rec, const GStore& fresh, int key_num, int sealer);
// On the holder of a given-back let's major copy s (global store gsto), asked by the
// backup that finishes the give-back of its dead partner (sealer): under the store lock in
// X, the let's live entries go into the major copy of the let before (prev, its record as
// saved, linking past the let) and the copy is sealed as a moved let (btlet_seal_moved, not
// a split's). LET_SEALED when every entry went in; LET_SEAL_LIVE when not (those that went
// in taken out again, nothing sealed); LET_SEAL_NO_MAJOR when s is not the let's major copy.
int btidx_holder_give_into(Store* s, uint32_t gsto, const GStore& prev, const uint8_t* key_types, int key_num,
                           int sealer);
// Has the moved seals of the old copies sto[0..2) (global stores gsto[0..2)) on node, their
// holder (this node or another), name keeper (btlet_keep_moved): true when both held.
bool btidx_keep_merge_seals(int node, const uint32_t* sto, const uint32_t* gsto, int key_num, int keeper);
// Tries again the lets whose locks were busy, and the merges not yet due (tests; a later
// look at a let does it for the ones due then).
void btidx_run_let_frees();
// On a backup master: a give-back its partner registered (prev: the let before, linking
// past the let; rec: the let's record, its link cleared), kept until the partner freed the
// record (key_types: the key_num type bytes, null when the master sent none). When the
// partner dies (gstore_on_node_dead), the ones it saved here and left unfinished are
// finished: the let checked empty again (entries it took since moved into the let before,
// else it is linked back where it was), its copies queued for the drop, the directories
// told, the record freed.
void btidx_note_give_back(int db_id, int table_id, int index_id, int slot, int key_num, const uint8_t* key_types,
                          const GStore& prev, const GStore& rec);
// The same for a merge (old_prev: the let before's record with its old copies; fresh: its
// record with the new ones, linking past the let; rec: the let's, its link cleared). At the
// partner's death a merge is finished whether the partner saved its records or not (its
// row move came before the registration, and its seals keep the old copies unchanged).
void btidx_note_merge(int db_id, int table_id, int index_id, int slot, int key_num, const GStore& old_prev,
                      const GStore& fresh, const GStore& rec);
void btidx_finish_partner_give_backs();
// On a backup master: a B-tree split its partner registered (header: the upper part's,
// header_len bytes; lower and upper as they are to be saved), kept past the partner's
// death. When the partner dies (gstore_on_node_dead, before the copies are settled), a
// split it left unsaved here is finished when the old let, held here, took nothing since
// its rows moved: both records saved, the notice sent again, the old copies queued for the
// drop; any other is left as it is (traced).
void let_note_split(int kind, int db_id, int table_id, int index_id, int slot, uint32_t gsto, const void* header,
                    int header_len, const GStore& lower, const GStore& upper);
// The split of let gsto was unregistered (both records saved here): nothing to finish.
void let_split_saved(uint32_t gsto);
void let_finish_partner_splits();
void delay_del_btidx(void* item, bool ok);
// The queued deletes in the redo log (btidx_delay.cpp; format_btree.md): a commit logs
// them before its record and their end after them; recovery finishes those of a
// replayed commit whose end it did not meet (README R3b).
// XC_IDX_DELAY (txn/redo_codes.h), XIdxDelay: a transaction's queued deletes;
// XC_IDX_DELAY_DONE, XIdxDelayDone: they ran.
constexpr int XIDX_DELAY_HEAD = 28;         // code, check word, trans id 16, count 24, length 26
constexpr uint8_t XIDX_DELAY_KEPT = 1;      // flag at byte 2: a prepared part's deletes, kept with its mark
constexpr int XIDX_DELAY_DONE_SIZE = 24;    // code, check word, trans id 16
constexpr int XIDX_DELAY_MAX = 32768;       // bytes of one XIdxDelay at most; more make more items
constexpr int XIDX_DELAY_LETS = 16;         // lets logged per delete at most
constexpr int XIDX_DELAY_CHAIN_STEPS = 2;   // lets after the last logged one tried at recovery
// Bytes of the entry at e (u8 key columns k, u8 lets m, u16 row length L, k type bytes,
// m u32 global stores, the L-byte index row).
int idx_delay_entry_len(const uint8_t* e);
// True when the count of entries of the XIdxDelay item at item fills exactly len bytes,
// each naming at least one let and carrying a row whose own length agrees.
bool idx_delay_entries_valid(const uint8_t* item, int len);
// Registers the appliers of 96 and 97 and installs the commit's logging
// (idx_delay_log_ops) and recovery's finishing (recovery_commit_work).
void reg_btidx_delay_appliers();
constexpr int BTIDX_MAX_SPLITS = 100;  // splits for one row, then ERR_DISK_SPACE
constexpr int BTIDX_RETRIES = 100;     // 1132 answers for one row, 10 ms apart, then ERR_NOT_MAJOR_COPY

// ---------------------------------------------------------------- checks (btidx_check.cpp)
int btidx_check_unique(Index* idx, Key* key, int* fields, long long own_rowid);
// True when the index certainly holds no live entry with the key of any of recs[0..n) whose
// key columns key_cols (in index order) hold no NULL: one local let holds the range from the
// least to the greatest of their keys (rows[i], make_bt_irow's entries of recs[i]; null for
// none) and a walk over that range finds no live entry. False says nothing: the rows are
// then checked one by one. A batch of new keys needs one walk instead of a descent a row.
bool btidx_batch_keys_absent(Index* idx, Record** recs, BtLRow** rows, int n, int* key_cols);
int btidx_check_unique(Index* idx, Record* rec, int* key_cols, int* fields, int count);
int btidx_check_fkey(Index* idx, Key* key, int* fields);
int btidx_check_fkey(Index* idx, Record* rec, int* key_cols, int* fields, int count);
// The forms of a packed row of len bytes (the deferred checks at the end of a command):
// the key is the row's values of key_cols, a NULL column a NULL value. A row that does not
// fit len raises the internal error.
int btidx_check_unique(Index* idx, SRow* row, int len, int* key_cols, int* fields, int count);
int btidx_check_fkey(Index* idx, SRow* row, int len, int* key_cols, int* fields, int count);
// The row positions of every entry equal to the record's key (appended to positions);
// the live rows among them.
int get_uk_conflict_rowid(Index* idx, int key_num, int* key_cols, Record* rec, XVector1K<long long>& positions);
