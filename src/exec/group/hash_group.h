// hash_group.h: HashGroup, GROUP BY through a table of groups in work memory: each input row
// finds or makes the group of its keys and steps the group's aggregate states; one row per
// group, filtered by HAVING. No spill: work memory refused ends the statement with ERR_SGA_ALLOC.
// Keys match by their type's comparator equality and hash alike. Design: exec/DESIGN-operators.md
// "Aggregation and grouping".
#pragma once
#include "exec/op_util.h"
#include "nodes/nodes.h"
#include "types/value.h"

struct Aggre;
struct List;
struct MemCtx;

// CAUTION: HashGroup and HashGrouping (grouping sets) share this tag; code that must tell
// them apart asks the object (`is_grouping_sets`), never the tag.
constexpr int TAG_HASH_GROUP = T_HashGroup;
constexpr int HASH_GROUP_MIN_BUCKETS = 100;
constexpr int GROUP_ITEM_MAX = 32767;  // the item's offsets are 16-bit

struct HashGroup : Scan {
    // exprs: the k keys, the e carried expressions, the a aggregate arguments.
    HashGroup(MemCtx* ctx, Scan* child, int k, int e, int a, Eval** exprs, TypeID* key_types, RawCmpFn* key_cmps,
              Aggre** descs, double est_groups, uint16_t step, uint8_t input, List** extra);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;
    virtual bool is_grouping_sets() const { return false; }

    // ---- for the grouping ejectors, which enter the rows themselves (no child): init, then
    // open_groups, the rows, finish_groups when results are wanted, then begin and next.
    // Opens the empty table; the begin that follows delivers what was entered.
    void open_groups(char* ws);
    // The hash by which rows of these keys (cells 0 .. k - 1) are filed.
    uint32_t row_hash(const OMVar* cells) const { return key_hash(cells); }
    // A row of k + e + a cells: its group's states step the arguments.
    void enter_row(char* ws, OMVar* cells, uint32_t hash) { add_row(ws, cells, hash); }
    // A partial row: k + e values, then a partial states (aggr_partial_value) that its
    // group's states merge; a new group's states start initialised.
    void enter_partial(char* ws, OMVar* cells, uint32_t hash);
    // The final function of every group's states (begin runs none without a child).
    void finish_groups(char* ws);
    // Set: next delivers each group's partial states in place of its results (no final).
    bool partial_out = false;

    Scan* child;
    int32_t n_keys;   // k
    int32_t n_carry;  // e
    int32_t n_aggrs;  // a
    Eval** exprs;     // k + e + a
    TypeID* key_types;
    RawCmpFn* key_cmps;  // kept for the plan's readers; matching uses the types' equality
    Aggre** descs;
    List** extra;            // per aggregate null or its extra arguments (evaluated once per group)
    int64_t n_buckets;       // the estimate, at least 100, at most "max_hash_size" (the start: the table grows)
    int32_t states_len;      // bytes of one group's aggregate states (each 8-byte aligned)
    int32_t* aggr_off;       // per aggregate its state's offset within the states
    Eval* having = nullptr;  // the group filter (set by the planner after construction), or null

protected:
    uint8_t gsets = 0;  // is_grouping_sets(), read per row without the virtual call
    struct State;
    struct Item;
    State* st(char* ws) const;
    void prepare(char* ws);
    // the hash of the row's keys (cells 0 .. k - 1), by which add_row files it
    uint32_t key_hash(const OMVar* cells) const;
    bool key_gone(const OMVar* c, int i) const;
    // int_from: null, or per aggregate the integer type whose value its cell holds for a
    // NUMERIC SUM stepped without the conversion (0: the cell holds the argument)
    void add_row(char* ws, OMVar* cells, uint32_t hash, const TypeID* int_from = nullptr);
    // The group of the row's keys, or null; a new group (states initialised), pushed at
    // the head of its bucket's chain.
    Item* find_group(char* ws, const OMVar* cells, uint32_t hash);
    Item* make_group(char* ws, const OMVar* cells, uint32_t hash);
    // Doubles the buckets (at most "max_hash_size") once the groups outnumber them.
    void grow_buckets(char* ws);
    void release_groups(char* ws);
};

// One chain of grouping sets: set l groups by the first level_sizes[l] of the key columns.
struct GroupingCore {
    int32_t n_keys;        // key columns of the chain's largest set
    int32_t n_levels;      // sets of the chain
    int32_t* key_cols;     // n_keys key column numbers (0 .. k - 1), ascending
    int32_t* level_sizes;  // n_levels leading-key counts, largest set first (0: the empty set)
};

// HashGrouping: GROUPING SETS, ROLLUP and CUBE. The finest groups (by all k keys) are built
// as hash grouping builds its groups, except that a missing key (NULL or '') is kept as zero
// bytes, so NULL and '' share a group and read NULL; then for each core the finest groups are
// sorted by the core's keys once and rolled up into every set of the chain by merging their
// states. The last output column is the grouping id: the low k bits set, bit k - 1 - c
// cleared for each key column c the row's set groups by.
struct HashGrouping : HashGroup {
    HashGrouping(MemCtx* ctx, Scan* child, int k, int e, int a, Eval** exprs, TypeID* key_types, RawCmpFn* key_cmps,
                 Aggre** descs, int n_cores, GroupingCore* cores, double est_groups, uint16_t step, uint8_t input);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;
    bool is_grouping_sets() const override { return true; }

    int32_t n_cores;
    GroupingCore* cores;
    int32_t most_levels;  // the largest level count among the cores
    int32_t gs_off;       // workspace offset of the rolling state

private:
    struct Roll;
    Roll* roll(char* ws) const;
    bool next_core(char* ws);
    bool deliver_ended(char* ws);
    void release_levels(char* ws);
};

// Buckets for an estimate of groups: at least 100, at most "max_hash_size".
int64_t hash_group_buckets(double est_groups);
// The distributed levels: 2 (partial groupers, one final) when there are more processing
// elements than expected groups, else 1 (groupers fed by key hash).
inline int hash_group_dist_levels(int pe_num, double est_groups) { return pe_num > est_groups ? 2 : 1; }
