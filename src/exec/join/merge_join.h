// merge_join.h: MergeJoin, the join of two inputs sorted ascending on their keys, walked
// in step; a group of inner rows with equal keys is read again (label and rewind of the
// inner sort operator) for each outer row of the group. Inner, left and full joins. No
// plan builds it yet. Design: exec/DESIGN-operators.md "Operators".
#pragma once
#include "exec/op_util.h"
#include "storage/sort/sort.h"  // SortCmpFn

struct MergeJoin : Scan {
    // inner must be a sort operator (label, rewind; mark and marked for a full join).
    MergeJoin(int col_num, Eval** outputs, Scan* outer, Scan* inner, int key_num, Eval** outer_keys, Eval** inner_keys,
              SortCmpFn* cmps, Eval* join_filter, Eval* post_filter, JType type);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;

    // filter1: the join filter.
    Eval* post_filter;
    JType jtype;
    Scan* outer;
    Scan* inner;
    int32_t key_num;
    Eval** outer_keys;
    Eval** inner_keys;
    SortCmpFn* cmps;  // (inner value, length, outer value, length) per key

private:
    struct State;
    State* st(char* ws) const;
    int compare(char* ws) const;
    bool same_group(char* ws) const;
    bool fetch_outer(char* ws);
    bool fetch_inner(char* ws);
    void save_okeys(char* ws);
    int produce(char* ws);
};
