// sort_group.h: SortGroup, GROUP BY through the external sort: every input row packed and
// sorted by the group keys (spilling as the sort does), then read once, a group closing when
// the keys change by their comparators. Each group's aggregates keep their own sorts
// (DISTINCT, MEDIAN, ordered aggregates), emptied between groups. Design: exec/DESIGN-operators.md
// "Aggregation and grouping".
#pragma once
#include "exec/op_util.h"
#include "nodes/nodes.h"

struct Aggre;
struct CmpItem;
struct List;
struct MemCtx;
struct SRow;

constexpr int TAG_SORT_GROUP = T_SortGroup;

struct SortGroup : Scan {
    // exprs: the k keys, the e carried expressions, the a aggregate arguments, then the m
    // ORDER BY expressions of the ordered aggregates; key_items: k items over columns 0..k-1.
    SortGroup(MemCtx* ctx, Scan* child, int k, int e, int a, Eval** exprs, CmpItem* key_items, Aggre** descs,
              bool* distinct, double est_groups, uint16_t step, uint8_t input, CmpItem** orders, List** extra, int m);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    Scan* child;
    int32_t n_keys;   // k
    int32_t n_carry;  // e
    int32_t n_aggrs;  // a
    int32_t n_order;  // m
    Eval** exprs;     // k + e + a + m
    CmpItem* key_items;
    Aggre** descs;
    bool* distinct;          // a, or null
    CmpItem** orders;        // a, or null
    List** extra;            // a, or null
    Eval* having = nullptr;  // the group filter (set by the planner after construction), or null

private:
    struct State;
    State* st(char* ws) const;
    int64_t prepare(char* ws);
    void do_aggrs(char* ws, const SRow* row);
    bool same_keys(const SRow* a, const SRow* b) const;
    void release(char* ws);
};
