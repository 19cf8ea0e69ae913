// table_scans.h: the readers of tables: the table-scan state and its partition walk, the
// sequential scan (SeqScan), the stored-row scan (SRowScan), the row-id scan (TidScan),
// the hash-key scan (HashScan), the index-build source and synchronisation scans
// (ISrcScan, SyncScan, ISyncScan), the B-tree index scan (BtIdxScan) and the unique-key
// lookup scan (BtUniScan). Each is a plan
// object shared by every execution; all that changes lives in the execution's workspace.
// Design: exec/DESIGN-scans.md ("Table scans").
#pragma once
#include <stdint.h>

#include <vector>

#include "core/containers/xvector.h"
#include "nodes/nodes.h"
#include "storage/block/row.h"
#include "storage/scan/scan.h"
#include "storage/scan/uscan.h"
#include "types/value.h"

struct Eval;
struct IKey;
struct Index;
struct Key;
struct KeyEx;
struct List;
struct MemCtx;
struct PartitionClip;
struct RKey;
struct Rect;
struct Table;

constexpr int TAG_SROW_SCAN = T_SRowScan;
constexpr int TAG_HASH_SCAN = T_HashScan;
constexpr int TAG_SEQ_SCAN = T_SeqScan;
constexpr int TAG_ISRC_SCAN = T_ISrcScan;
constexpr int TAG_BTIDX_SCAN = T_BtIdxScan;
constexpr int TAG_TID_SCAN = T_TidScan;

// Waits between tries of a locking scan whose store has moved, and the tries before 1148.
constexpr int TAB_MOVED_WAIT_MS = 100;
constexpr int TAB_MOVED_TRIES = 1000;

// The front of the state of every table or index scan that has key ranges, in this order;
// init_parti_keys fills the range fields of any of them.
struct TabState {
    ScanState h;
    uint64_t fetch_count;  // next calls of this execution; reset by begin
    uint8_t ended;         // no (more) rows: next answers 0 at once
    void* cur_row;         // the current row (kind-defined)
    Table* tab;            // the table of this execution
    Index* index;          // the index-organised sync scan's index
    int32_t parti_range_num;
    int32_t subparti_range_num;
    Key* parti_lows;  // merged ranges, back to back (key_size), sorted by lower bound
    Key* parti_highs;
    Key* subparti_lows;
    Key* subparti_highs;
    uint8_t tab_owned;  // 1: tab opened by id for this execution; 2: a private partition copy
};
// The sequential and stored-row scans follow it with the walk position.
struct WalkState : TabState {
    int32_t parti_no;       // -1 before the first
    int32_t subparti_no;    // -1 before the first (0 without sub-partitions)
    uint32_t gsto_no;       // the global store being read
    uint32_t tail_gsto_no;  // the chain's last store when the walk entered the (sub-)partition
    uint32_t next_gsto_no;  // index-organised: the let after gsto_no when its copy was chosen
};

// Evaluates the scan's partition and sub-partition bound pairs in this execution and merges
// each level into sorted ranges that neither overlap nor touch (a NULL bound below every
// value, an open end beyond every value), into the state's range fields. The arrays of an
// earlier evaluation in the same state are released first; the new ones come from the
// current memory context and go at clean (tab_release_state).
void init_parti_keys(TabScan* scan, TabState* s, char* ws);
// Comparison of two evaluated keys of n parts: a bound code decides, then NULL below every
// value (two NULLs equal), then the type's raw comparator; -1, 0 or 1.
int tab_key_cmp(const Key* a, const Key* b, int n);
// Releases the range arrays and the execution's own table (opened by id, or a private
// copy); tab becomes null. release_table releases only the table.
void tab_release_state(TabScan* scan, TabState* s);
void release_table(TabState* s);
// The execution's table: the plan's table, else the one opened by (db_id, tab_id) (ERR_TABLE_DROPPED
// when it cannot be opened).
Table* tab_open_for(TabScan* scan, TabState* s);

// How an execution opens a table the plan does not hold. The default opens the shared
// descriptor (catalog/tables/table_open.h) in IS and gives nothing back at clean (it stays
// cached); tests point it at a fake.
struct TabOpenOps {
    Table* (*open)(int db_id, int tab_id);  // null when there is no such table
    void (*close)(Table* table);
};
extern const TabOpenOps* tab_open_ops;
extern const TabOpenOps tab_open_ops_default;

// ---------------------------------------------------------------- SeqScan
class SeqScan : public TabScan {
public:
    // Planner form: the key-range pairs of partitions and sub-partitions, a PARTITION(...)
    // clip. The planner sets post_filter after construction.
    SeqScan(MemCtx* mem, Table* table, Eval** outputs, int output_count, IKey* parti_lows, IKey* parti_highs,
            int parti_pairs, IKey* subparti_lows, IKey* subparti_highs, int subparti_pairs, PartitionClip* clip,
            Eval* filter, Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
    // Rebuild form: no descriptor and no clip; every execution opens the table by id.
    SeqScan(MemCtx* mem, int db_id, int table_id, Eval** outputs, int output_count, IKey* parti_lows, IKey* parti_highs,
            int parti_pairs, IKey* subparti_lows, IKey* subparti_highs, int subparti_pairs, Eval* filter,
            Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
    // Internal form: every row; the catalog scan passes read_current true.
    SeqScan(MemCtx* mem, Table* table, Eval** outputs, int output_count, Eval* filter, Eval* post_filter,
            bool for_update, bool read_current);
    // Export form: with a value, the filter is column = value (add_key).
    SeqScan(MemCtx* mem, Table* table, Eval** outputs, int output_count, OMVar* value, int column, bool for_update,
            bool read_current);

    // ANDs column = value into the filter (the storage scan's too); ERR_COL_NOT_INDEXABLE when the column's
    // type has no "=" operator. Nodes come from the current memory context.
    void add_key(int column, OMVar* value);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    // For a consumer that reads the stored columns of each row itself, right after next,
    // from the current-row context: while on, local heap rows come back bare (their
    // outputs not evaluated; row_bare tells). Refused (false, nothing changes) unless the
    // scan reads a heap table in place without a post filter.
    bool hand_bare_rows(char* ws, bool on);
    // Whether the row just produced is bare: its outputs hold nothing of it.
    bool row_bare(char* ws) const { return useq.us(ws)->bare != 0; }
    // The row just produced: its stored image (heap or index-organised header first,
    // uncompressed) and address.
    const uint8_t* row_image(char* ws, int* len) const;
    ROWID row_id(char* ws) const;
    WalkState* st(char* ws) const { return reinterpret_cast<WalkState*>(ws + state_off); }

    PartitionClip* parti_clip;
    uint8_t for_update;
    uint8_t read_current;
    uint8_t in_place;
    USeqScan useq;  // reads one store of one node
    UIotScan uiot;  // reads one let of an index-organised table

private:
    void set_flags(bool upd, bool current);
    // The storage scan of this execution's table.
    UScan* store_scan(char* ws) const;
};

// ---------------------------------------------------------------- IotSeqScan
// The whole-table read of an index-organised table: the sequential scan's walk over the
// lets of its organising index (the walk picks the let reader from the table's kind), as a
// node of its own kind so that plans and the wire tell the two apart.
constexpr int TAG_IOT_SEQ_SCAN = T_IotSeqScan;
class IotSeqScan : public SeqScan {
public:
    IotSeqScan(MemCtx* mem, Table* table, Eval** outputs, int output_count, IKey* parti_lows, IKey* parti_highs,
               int parti_pairs, IKey* subparti_lows, IKey* subparti_highs, int subparti_pairs, Eval* filter,
               Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
    // Rebuild form: ids only, the table opened at every execution.
    IotSeqScan(MemCtx* mem, int db_id, int table_id, Eval** outputs, int output_count, IKey* parti_lows,
               IKey* parti_highs, int parti_pairs, IKey* subparti_lows, IKey* subparti_highs, int subparti_pairs,
               Eval* filter, Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
};

// ---------------------------------------------------------------- IotIdxScan
// Rows of an index-organised table in key ranges of its primary key: for each range,
// each partition slot and each let the range touches, an embedded UIotIScan from the
// low key's place to the first row above the high key. The planner's full restriction is
// the filter, so a range only narrows what is read. The distributed form makes one
// let-reading ejector per node over the merged ranges.
constexpr int TAG_IOT_IDX_SCAN = T_IotIdxScan;
struct IotIdxState : TabState {
    Key* key_lows;  // evaluated ranges, key_size(key_parts) bytes apart
    Key* key_highs;
    int32_t key_parts;
    int32_t range;  // current range and slot; -1 before the first
    int32_t slot;
    uint32_t let_gsto;   // the let being read; 0 before the first of a range and slot
    uint32_t next_gsto;  // the let after it when its copy was chosen (tab_let_to_read)
};
class IotIdxScan : public TabScan {
public:
    IotIdxScan(MemCtx* mem, Index* index, Eval** outputs, int output_count, IKey* key_lows, IKey* key_highs,
               int key_ranges, Eval* filter, Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
    // Rebuild form (a plan received from another node): ids only; every execution opens the
    // table and reads its organising index. The bounds cover every key column, as the
    // planner makes them, so their part count is the key's.
    IotIdxScan(MemCtx* mem, int db_id, int table_id, Eval** outputs, int output_count, IKey* key_lows,
               IKey* key_highs, int key_ranges, Eval* filter, Eval* post_filter, bool for_update, uint16_t step,
               uint8_t in_slot);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;
    const uint8_t* row_image(char* ws, int* len) const;
    ROWID row_id(char* ws) const;
    IotIdxState* st(char* ws) const { return reinterpret_cast<IotIdxState*>(ws + state_off); }

    IKey* low_keys;
    IKey* high_keys;
    int32_t key_range_num;
    uint8_t for_update;
    UIotIScan uiti;

private:
    // Starts the storage scan on the next let of the walk; false at its end.
    bool open_next(char* ws);
    // Whether the current row belongs to another key range (an earlier one returns it).
    bool seen_before(char* ws) const;
    void free_state(char* ws);
};

// ---------------------------------------------------------------- SRowScan
// Every stored row of a table as a packed row (the thread's current packed row after each
// next), always from the major copy; no outputs, no filter, never distributed.
class SRowScan : public TabScan {
public:
    SRowScan(MemCtx* mem, Table* table);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    // The row just produced: its packed row and bytes.
    const uint8_t* row(char* ws, int* len) const;
    WalkState* st(char* ws) const { return reinterpret_cast<WalkState*>(ws + state_off); }

    USRowScan usrow;
};

// ---------------------------------------------------------------- TidScan
// Rows by their ROWIDs: the global positions, sorted and each once in the plan, turned
// into local positions per execution (those of other tables dropped) and fetched one
// node (and, for update, one local store) at a time. The local list lives in the storage
// scan's state (`positions`).
class TidScan : public TabScan {
public:
    // Planner form: each list element is an analysed constant holding a ROWID.
    TidScan(MemCtx* mem, Table* table, Eval** outputs, int output_count, List* rowids, Eval* filter, Eval* post_filter,
            bool for_update, uint16_t step, uint8_t in_slot);
    // Rebuild form: takes over the pages of `positions` (left empty).
    TidScan(MemCtx* mem, int db_id, int table_id, Eval** outputs, int output_count, XVector1K<long long>& positions,
            Eval* filter, Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;
    TabState* st(char* ws) const { return reinterpret_cast<TabState*>(ws + state_off); }

    XVector1K<long long> row_positions;  // global positions, ascending, each once
    uint8_t for_update;
    uint8_t in_place;
    UIdxScan uidx;

private:
    void finish_build(Eval* filter, Eval* post, bool upd, uint16_t step, uint8_t in_slot);
    // The local positions of this execution into the storage scan's list; their count.
    int build_local(char* ws);
    // Hands the group starting at `first` to the storage scan and starts it.
    int start_group(char* ws, int first);
};

// ---------------------------------------------------------------- HashScan
// An equality lookup on the hash-key columns of a table that keeps a row hash cache: the
// key hashed once per execution, one bucket chain walked, rows of the key's hash returned
// (hashes are compared, never the values). No store, lock or distributed form.
class HashScan : public TabScan {
public:
    HashScan(MemCtx* mem, Table* table, Eval** outputs, int output_count, IKey* hash_key, Eval* filter, uint16_t step,
             uint8_t in_slot);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;

    IKey* hash_key;  // one expression per hash-key column of the table, in the cache's order

private:
    struct State;
    State* st(char* ws) const;
};

// ---------------------------------------------------------------- index builds and sync
// The full walk of the index-build source and the sync scan: every store of every
// (partition, sub-partition), partition-major, from the major copy, without pruning.
struct FullWalkState : TabState {
    int32_t parti_no;
    int32_t subparti_no;
    uint32_t gsto_no;
};

// The rows an index build needs: ROWPOS, the index's partition, sub-partition and key
// columns, with each row's writer and delete mark. With all_cols every column not
// dropped follows, in column order: the row whose key expressions the build evaluates.
class ISrcScan : public TabScan {
public:
    ISrcScan(Table* table, Index* index, int first_parti, bool all_cols = false);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    struct State : FullWalkState {
        uint64_t txn_id;  // the current row's writer
        uint8_t deleted;  // its delete mark
    };
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

    int32_t first_parti;  // -1: the whole table
    UISrcScan usrc;
};

// The snapshot of the stamps a sync scan reads between: the lower and the upper change
// stamp (all ones: no upper limit).
struct SyncCtl {
    uint64_t low_stamp;
    uint64_t high_stamp;
};

// The rows of a heap table changed between two stamps: ROWPOS, then every column not
// dropped; isdel tells a deletion. A filter (the snapshot select's WHERE) leaves out the
// live rows it does not accept; deletions always pass, so a row that left the table
// leaves every snapshot.
class SyncScan : public TabScan {
public:
    SyncScan(MemCtx* mem, Table* table, SyncCtl& ctl, Eval* filter = nullptr);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int isdel(char* ws) override;
    FullWalkState* st(char* ws) const { return reinterpret_cast<FullWalkState*>(ws + state_off); }

    USyncScan usync;
};

// The same for an index-organised table: every let of every (sub-)partition of its
// organising index, from the major copy, through the let scan of the change window. The
// ROWPOS output is the row's record id.
class ISyncScan : public TabScan {
public:
    ISyncScan(MemCtx* mem, Table* table, SyncCtl& ctl);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int isdel(char* ws) override;
    struct State : TabState {
        int32_t parti_no;     // of the index
        int32_t subparti_no;
        Tablet* btlets;       // the lets of the current (sub-)partition (curr_mem())
        int32_t btlet_num;
        int32_t btlet_no;     // -1 before the first
    };
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

    SyncCtl ctl;
    UISyncScan uisync;

private:
    // Starts the storage scan on the next let that exists; false when none is left.
    bool switch_btlet(char* ws);
};

// ---------------------------------------------------------------- BtIdxScan
// What the index scans keep per execution after the table-scan state (tab and index are
// the execution's table and index; the positions are the storage scan's list).
struct BtIdxState : TabState {
    int32_t key_range_num;  // evaluated key ranges
    int32_t key_parts;      // parts of each evaluated key
    Key* key_lows;          // back to back, key_size(key_parts) apart; values owned
    Key* key_highs;
    int32_t wrap_start;   // the random start of this pass; -1 none
    uint8_t probe_begun;  // a probe-key begin positioned the scan: begin keeps it until stop
    uint8_t keys_borrowed;  // the keys are the internal form's own: stop frees no value
};

// Rows of a table through one of its B-tree indexes: the row positions of the entries in
// the key ranges (or equal to probe keys) are collected from every index part the ranges
// touch, turned into local positions (sorted by node, store, block and slot, each once,
// unless index_order), and fetched one run at a time (one node; one node and one local
// store when locking) through the embedded storage scan.
class BtIdxScan : public TabScan {
public:
    // Planner form.
    BtIdxScan(MemCtx* mem, Index* index, Eval** outputs, int output_count, IKey* parti_lows, IKey* parti_highs,
              int parti_ranges, IKey* subparti_lows, IKey* subparti_highs, int subparti_ranges, IKey* key_lows,
              IKey* key_highs, int key_ranges, Eval* idx_filter, Eval* filter, Eval* post_filter, bool for_update,
              bool read_current, uint16_t step, uint8_t in_slot);
    // Rebuild form: ids only; every execution opens the table and finds the index.
    BtIdxScan(MemCtx* mem, int db_id, int table_id, int index_id, Eval** outputs, int output_count,
              IKey* parti_lows, IKey* parti_highs, int parti_ranges, IKey* subparti_lows, IKey* subparti_highs,
              int subparti_ranges, IKey* key_lows, IKey* key_highs, int key_ranges, Eval* idx_filter, Eval* filter,
              Eval* post_filter, bool for_update, bool read_current, uint16_t step, uint8_t in_slot);
    // Internal form (the catalog's reader): the key ranges [lows[i], highs[i]] are keys of
    // values as the storage compares them, used as given (no character-set conversion);
    // no partition ranges, step 0, internal_keys 1.
    BtIdxScan(MemCtx* mem, Index* index, Eval** outputs, int output_count, Key** lows, Key** highs, int ranges,
              Eval* idx_filter, Eval* filter, Eval* post_filter, bool for_update, bool read_current);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;
    // Starts the scan on the entries equal to the probe keys (sorted in place with
    // key_cmp); ranges and partition ranges are not used. A key holding a NULL finds
    // nothing. Nonzero when rows may follow; a plain begin before the first next keeps
    // these positions (probe_begun, in the execution's state, cleared by stop).
    int begin(char* ws, XVector<Key*>& probe_keys);
    // The fetched rows include those the running statement stored itself (integrity work).
    void sees_own_rows() { uidx.sees_own_rows = 1; }

    // Evaluates the key ranges of this execution into the state.
    void init_scan_key(char* ws);
    // Fills the storage scan's position list from the key ranges / the probe keys.
    void collect_rowpos(char* ws);
    void collect_rowpos(char* ws, XVector<Key*>& probe_keys);

    // The current row: its stored image (heap header first, uncompressed) and address.
    const uint8_t* row_image(char* ws, int* len) const;
    ROWID row_id(char* ws) const;
    BtIdxState* st(char* ws) const { return reinterpret_cast<BtIdxState*>(ws + state_off); }

    int32_t full_range;     // the first range's first key column is open at both ends
    int32_t key_range_num;  // key ranges of the plan
    IKey* low_keys;         // planner and rebuild forms: lower bound i pairs with upper i
    IKey* high_keys;
    Eval* idx_filter;      // over index entries while positions are collected; null none
    uint8_t internal_keys;  // keys used as given (internal form)
    uint8_t for_update;
    uint8_t read_current;
    uint8_t in_place;
    UIdxScan uidx;           // fetches one run of positions
    uint8_t index_order;     // set by the planner: positions in collection order, no random start
    Key** int_lows;          // internal form: the evaluated ranges as given
    Key** int_highs;

private:
    void build(Index* index, Eval** outputs, IKey* plows, IKey* phighs, int pranges, IKey* slows, IKey* shighs,
               int sranges, Eval* filter, Eval* post, bool upd, bool current, uint16_t step);
    void open_for_exec(char* ws);
    int start_first_run(char* ws, bool random_ok);
    int start_run(char* ws, int first);

public:
    void free_keys(char* ws);  // the evaluated key ranges of this execution
};

// Serves, from this node's index parts, the run of probe entries that starts at
// `position` and belongs to its node: each run of one local store in one pass of that
// store; `position` moves past the run. Also the serving side of the remote probe form.
void collect_bt_rowposs(XVector<KeyEx*>& entries, int key_num, int& position, XVector1K<long long>& out);
// Probe-key order: tab_key_cmp over a's parts; a key without parts equals everything.
int key_cmp(Key* a, Key* b);
// Sorts elements first to last with cmp; the pivot at first + k × (last − first) / 4, k
// the pivot step, which moves on 1 → 2 → 3 → 1.
template <class V, class T>
void QuickSort(V& v, int first, int last, int& pivot_step, int (*cmp)(T, T));
// Appends a remote position answer (i32 count n, n u64 positions, little-endian) to out;
// an answer whose count does not fit its bytes raises ERR_ROW_LEN_MISMATCH and appends nothing.
void bt_append_pos_answer(const uint8_t* answer, int len, XVector1K<long long>& out);

// ---------------------------------------------------------------- BtUniScan
constexpr int TAG_BTUNI_SCAN = T_BtUniScan;
constexpr int TAG_IDX_KEY_SET = T_BmpScanLeaf;
// One key set of a unique-key lookup: one range on one index of the table.
struct IdxKeySet {
    int32_t tag;  // 821
    int32_t index_id;
    Index* index;  // null: found by id in each execution
    IKey* low;
    IKey* high;
};
// Rows matching any of a list of key sets, each one range on one B-tree index: every
// set's positions from every part of its index, gathered into one sorted list without
// duplicates (converted and merged in batches of 2,000) and fetched run by run.
class BtUniScan : public TabScan {
public:
    BtUniScan(MemCtx* mem, Table* table, Eval** outputs, int output_count, List* key_sets, Eval* filter,
              Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
    // By ids (the kinds' rebuild forms): every execution opens the table.
    BtUniScan(MemCtx* mem, int db_id, int table_id, Eval** outputs, int output_count, List* key_sets, Eval* filter,
              Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;
    // Fills the storage scan's position list from every key set; retest: a full-text
    // search gives candidates that next tests again row by row.
    void collect_rowpos(char* ws, bool retest);
    TabState* st(char* ws) const { return reinterpret_cast<TabState*>(ws + state_off); }

    uint8_t for_update;
    uint8_t in_place;
    UIdxScan uidx;
    List* key_sets;  // IdxKeySet of each set, in order
    // A bitmap search in place of key_sets: an IdxKeySet or a BmpScanSet (sql/scan_keys.h)
    // over bitmap indexes, whose positions are combined by its union, intersection and
    // difference; the filter tests every fetched row again. Null for a B-tree lookup.
    Node* bmp_keys = nullptr;
    // A full-text search in place of key_sets: the expression of the pattern text and the
    // full-text index it searches (by ft_index_id when the descriptor is not kept).
    Eval* ft_pattern = nullptr;
    Index* ft_index = nullptr;
    int32_t ft_index_id = 0;
    // The indexed column of the fetched row (one of the scan's outputs). Every fetched row
    // is tested again against the pattern with the words of this value: the index keeps
    // the words a change replaced until the change commits, and entries of changes other
    // transactions have not committed, so its positions are candidates only. Null: no test.
    Eval* ft_column = nullptr;
    // An R-tree search in place of key_sets: its search tree (operands compiled) and the
    // R-tree index (by rt_index_id when the descriptor is not kept); the filter tests
    // every fetched row with the whole condition.
    RKey* rt_keys = nullptr;
    Index* rt_index = nullptr;
    int32_t rt_index_id = 0;

protected:
    // The partition and sub-partition ranges the kinds carry.
    void set_parti_keys(IKey* plows, IKey* phighs, int ppairs, IKey* slows, IKey* shighs, int spairs);
    // The index a search reads: its id, and its descriptor when the plan keeps the table's.
    void keep_search_index(Index* idx, Index*& kept, int32_t& kept_id);

private:
    int start_run(char* ws, int first);
    bool ft_row_matches(char* ws);
    // The output of a rebuilt full-text scan that reads the indexed column (-1: none).
    int ft_output(char* ws);
};

// The scans over the other index kinds: the lookup scan's position gathering and run-by-run
// fetch with one search in place of key sets, each a node of its own kind. Their planner
// forms keep the descriptors of catalog tables; the rebuild forms (a plan received from
// another node) keep ids and open table and index at every execution.
constexpr int TAG_RTIDX_SCAN = T_RtIdxScan;
constexpr int TAG_FTIDX_SCAN = T_FtIdxScan;
constexpr int TAG_BMPIDX_SCAN = T_BmpIdxScan;

// A full-text search: the rows whose indexed column holds the pattern's words.
class FtIdxScan : public BtUniScan {
public:
    FtIdxScan(MemCtx* mem, Index* index, Eval** outputs, int output_count, IKey* parti_lows, IKey* parti_highs,
              int parti_pairs, IKey* subparti_lows, IKey* subparti_highs, int subparti_pairs, Eval* pattern,
              Eval* filter, Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
    // Rebuild form. The indexed column is not named on the wire: each execution finds the
    // output that reads it, so fetched rows are tested against the pattern again here too.
    FtIdxScan(MemCtx* mem, int db_id, int table_id, int index_id, Eval** outputs, int output_count, IKey* parti_lows,
              IKey* parti_highs, int parti_pairs, IKey* subparti_lows, IKey* subparti_highs, int subparti_pairs,
              Eval* pattern, Eval* filter, Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
};

// A search over bitmap indexes: the positions of its scan set (an IdxKeySet or a
// BmpScanSet tree) combined by union, intersection and difference; the filter holds the
// whole restriction and tests every fetched row.
class BmpIdxScan : public BtUniScan {
public:
    BmpIdxScan(MemCtx* mem, Table* table, Eval** outputs, int output_count, IKey* parti_lows, IKey* parti_highs,
               int parti_pairs, IKey* subparti_lows, IKey* subparti_highs, int subparti_pairs, Node* scan_set,
               Eval* filter, Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
    // Rebuild form: the scan set does not travel. Without it the rows are read whole, in a
    // sequential scan of the same outputs and filter, which holds the whole restriction:
    // slower than the index, never a different answer.
    BmpIdxScan(MemCtx* mem, int db_id, int table_id, Eval** outputs, int output_count, IKey* parti_lows,
               IKey* parti_highs, int parti_pairs, IKey* subparti_lows, IKey* subparti_highs, int subparti_pairs,
               Node* scan_set, Eval* filter, Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    SeqScan* whole = nullptr;  // rebuild form without a scan set: the read of every row
};

// An R-tree search: the entries meeting the search rectangles of its compiled tree; the
// filter tests every fetched row with the whole condition. No wire form: the search tree
// does not travel, so a plan holding one runs on the node that planned it.
class RtIdxScan : public BtUniScan {
public:
    RtIdxScan(MemCtx* mem, Index* index, Eval** outputs, int output_count, IKey* parti_lows, IKey* parti_highs,
              int parti_pairs, IKey* subparti_lows, IKey* subparti_highs, int subparti_pairs, RKey* search_key,
              Eval* filter, Eval* post_filter, bool for_update, uint16_t step, uint8_t in_slot);
};

// The search rectangles of an R-tree search tree (curr_mem()) and their count: leaves give
// the rectangle of their condition's class around their operand's extent (none for a
// NULL operand); AND intersects, OR joins the lists.
int compute_scan_key(RKey* key, Rect** result, char* ws);
// The sorted positions, without repeats, of the entries of every part of an R-tree index
// that meet the rectangles of the search tree.
std::vector<long long> rt_positions(Index* idx, RKey* key, char* ws);

// The catalog's readers over these scans (catalog/systables/cata_read.h); init_exec_seams installs
// them.
void install_cata_readers();
// The constraint code's scans and trigger runs (storage/table/table_cons.h), which
// init_exec_seams installs.
struct ConsExecOps;
extern const ConsExecOps cons_exec_ops_exec;
