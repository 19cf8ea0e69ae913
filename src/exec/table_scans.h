// table_scans.h: the readers of tables: the table-scan state and its partition walk, the
// sequential scan (SeqScan), the stored-row scan (SRowScan), the row-id scan (TidScan),
// the hash-key scan (HashScan), the index-build source and synchronisation scans
// (ISrcScan, SyncScan, ISyncScan) and the B-tree index scan (BtIdxScan). Each is a plan
// object shared by every execution; all that changes lives in the execution's workspace.
// Design: exec/README.md ("Table scans").
#pragma once
#include <stdint.h>

#include "core/xvector.h"
#include "storage/row.h"
#include "storage/scan/scan.h"
#include "storage/scan/uscan.h"
#include "types/value.h"

struct Eval;
struct IKey;
struct Index;
struct Key;
struct List;
struct MemCtx;
struct PartitionClip;
struct Table;

constexpr int TAG_SROW_SCAN = 804;
constexpr int TAG_HASH_SCAN = 810;
constexpr int TAG_SEQ_SCAN = 811;
constexpr int TAG_ISRC_SCAN = 812;
constexpr int TAG_BTIDX_SCAN = 813;
constexpr int TAG_TID_SCAN = 816;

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
};

// Evaluates the scan's partition and sub-partition bound pairs in this execution and merges
// each level into sorted ranges that neither overlap nor touch (a NULL bound below every
// value, an open end beyond every value), into the state's range fields. The arrays of an
// earlier evaluation in the same state are released first; the new ones come from the
// current memory context and go at clean (tab_release_state).
void init_parti_keys(TabScan* scan, TabState* s, char* ws);
// Comparison of two evaluated keys of n parts: a bound code decides, then NULL below every
// value, then the type's raw comparator; -1, 0 or 1.
int tab_key_cmp(const Key* a, const Key* b, int n);
// Releases the range arrays and the execution's own table (opened by id, or a private
// copy); tab becomes null. release_table releases only the table.
void tab_release_state(TabScan* scan, TabState* s);
void release_table(TabState* s);
// The execution's table: the plan's table, else the one opened by (db_id, tab_id) (3/1126
// when it cannot be opened).
Table* tab_open_for(TabScan* scan, TabState* s);

// How an execution opens a table the plan does not hold. The default opens the shared
// descriptor (catalog/table_open.h) in IS and gives nothing back at clean (it stays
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

    // ANDs column = value into the filter (the storage scan's too); 3/564 when the column's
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

    // The row just produced: its stored image (heap header first, uncompressed) and address.
    const uint8_t* row_image(char* ws, int* len) const;
    ROWID row_id(char* ws) const;
    WalkState* st(char* ws) const { return reinterpret_cast<WalkState*>(ws + state_off); }

    PartitionClip* parti_clip;
    uint8_t for_update;
    uint8_t read_current;
    uint8_t in_place;
    USeqScan useq;  // reads one store of one node

private:
    void set_flags(bool upd, bool current);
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
// columns, with each row's writer and delete mark.
class ISrcScan : public TabScan {
public:
    ISrcScan(Table* table, Index* index, int first_parti);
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

// The same for an index-organised table (its primary index's btlets); its storage scan
// comes with the index-organised tables, so begin refuses (3/245) until then.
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

    SyncCtl ctl;
};

// ---------------------------------------------------------------- BtIdxScan
// What the index scan keeps per execution after the header: the current row's image
// (18-byte heap header first, uncompressed) and address.
struct TabRowState {
    ScanState h;
    uint8_t ended;
    OMVar image;
    ROWID rowid;
};

class BtIdxScan : public TabScan {
public:
    // Internal form: rows whose entries lie in one of the key ranges [lows[i], highs[i]]
    // (keys of evaluated values, as the storage reads them; no character-set
    // conversion); no partition ranges, step 0, internal_keys 1. Output expressions read
    // the row's columns (the thread's current packed row while they are evaluated);
    // filters are not read by this form yet (3/245 when given).
    BtIdxScan(MemCtx* mem, Index* index, Eval** outputs, int output_count, Key** lows, Key** highs, int ranges,
              Eval* idx_filter, Eval* filter, Eval* post_filter, bool for_update, bool read_current);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    const OMVar* row_image(char* ws) const;
    ROWID row_id(char* ws) const;
    // The keyed start (exec/idx_scan_keys.h): every entry equal to one of the keys.
    int begin_keys(char* ws, XVector<Key*>& keys);

    Key** low_keys;
    Key** high_keys;
    int32_t key_range_num;
    uint8_t internal_keys;
    uint8_t for_update;
    uint8_t read_current;
    uint8_t in_place;

private:
    struct State;
    State* st(char* ws) const;
    void eval_row_targets(char* ws);
};

// The catalog's readers over these scans (catalog/cata_read.h); init_exec_seams installs
// them.
void install_cata_readers();
