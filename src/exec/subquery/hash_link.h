// hash_link.h: HashLink (831), a sub-query predicate pulled up into its query and run as
// a hash semi-join or anti-join: the outer rows for which the predicate is TRUE are the
// output. With dir 0 the inner rows are hashed on their first key_num columns and the
// outer rows probe them, spilling to partition pairs when work memory runs out; with
// dir 1 (the inner input estimated much larger) the outer rows are hashed and marked by
// the inner rows, and a refusal of work memory falls back to dir 0 for the execution.
// Design: exec/DESIGN-operators.md "Sub-query predicates".
#pragma once
#include "exec/op_util.h"
#include "storage/sort/sort.h"  // SortCmpFn

struct HashLink : Scan {
    HashLink(int sublk_type, int rop, Scan* outer, Scan* inner, int cmp_num, Eval** cmp_exprs, int* cmp_cols,
             SortCmpFn* cmp_funcs, int key_num, Eval** key_exprs, Eval* filter, Eval* match_filter, uint16_t step = 0,
             uint8_t consumer_input = 1);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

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
    // filter2: the output filter.
    Eval* match_filter;  // over the outer and inner rows: a candidate must satisfy it
    int32_t dir;         // 1: the outer rows are hashed (inner estimate above 1.5 x the outer)

private:
    struct State;
    State* st(char* ws) const;
    void prepare(char* ws);
    bool prepare_outer_table(char* ws);
    void mark_outer_rows(char* ws);
    int next_marked(char* ws);
    bool keys_equal(char* ws, OMVar* inner_cells);
    bool fetch_outer(char* ws);
    int link_test(char* ws) const;
    bool qualifies(char* ws);
    bool keys_are_compared() const { return key_exprs == cmp_exprs; }
};
