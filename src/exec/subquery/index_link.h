// index_link.h: IndexLink (832), a sub-query predicate correlated by equalities that a
// B-tree index serves, run as a semi-join or anti-join: the outer rows for which the
// predicate is TRUE are the output. With dir 1 the outer rows are read in batches of up to
// 10,000, hashed on their correlation keys, the index scan under the sub-query is
// positioned once per batch on all their keys, and each sub-query row marks the batched
// rows it matches. With dir 0 the outer input is itself the index scan: the sub-query's
// rows are hashed, the scan positioned on their keys, and each outer row it yields is
// decided against them. Design: exec/DESIGN-operators.md "Sub-query predicates".
#pragma once
#include "exec/op_util.h"
#include "storage/sort/sort.h"  // SortCmpFn

constexpr int IDXLINK_BATCH = 10000;

// The B-tree index scan a sub-query's plan reads: the plan's single input when that is one,
// else that input's own input (under a DISTINCT, a grouping, a sort); null for any other
// shape.
Scan* index_scan_under(Scan* plan);

struct IndexLink : Scan {
    // `dir` 0: `outer` must be a B-tree index scan (tag 813); `dir` 1: `inner` (the
    // sub-query's plan) must have one under it, as its child, under a DISTINCT child, or
    // as its child's input.
    IndexLink(int sublk_type, int rop, Scan* outer, Scan* inner, int cmp_num, Eval** cmp_exprs, int* cmp_cols,
              SortCmpFn* cmp_funcs, int key_num, Eval** key_exprs, int dir, int idx_key_num, Eval** idx_key_exprs,
              Eval* match_filter, uint16_t step = 0, uint8_t consumer_input = 1);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    Eval* match_filter;  // over the outer and inner rows: a candidate must make it TRUE
    uint8_t match_unique = 0;
    uint8_t match_type = 0;  // handed to the ejectors only
    int32_t sublk_type;
    int32_t rop;
    Scan* outer;
    Scan* inner;
    int32_t cmp_num;
    Eval** cmp_exprs;   // over the outer row: the left values
    int32_t* cmp_cols;  // columns of the inner row: the right values
    SortCmpFn* cmp_funcs;
    int32_t key_num;
    Eval** key_exprs;  // over the outer row; equal to the inner row's first key_num columns
    int32_t dir;       // 1: batch the outer rows; 0: batch the inner rows
    int32_t idx_key_num;
    Eval** idx_key_exprs;  // over a batched row: the values that position the index scan

    // The B-tree index scan that the sub-query's plan reads with dir 1; an internal error
    // when the plan has none where it is looked for.
    Scan* index_under_inner() const;

private:
    struct State;
    State* st(char* ws) const;
    bool prepare_batch(char* ws);
    void mark_batch(char* ws);
    int next_marked(char* ws);
    bool prepare_probe(char* ws, bool keyed);
    bool qualifies(char* ws);
    int link_test(char* ws) const;
    bool keys_are_compared() const { return key_exprs == cmp_exprs; }
};
