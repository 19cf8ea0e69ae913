// hash_join.h: HashJoin, the join on equal keys: the build (second) input is read into a
// hash table, the probe (first) input looked up in it row by row; when work memory runs
// out both inputs are spread over partition files and joined partition by partition.
// Inner, left, full and right joins. Design: exec/DESIGN-operators.md "Operators".
#pragma once
#include "exec/op_util.h"

struct HashRow;

struct HashJoin : Scan {
    HashJoin(int col_num, Eval** outputs, Scan* probe, Scan* build, int key_num, Eval** probe_keys, Eval** build_keys,
             Eval* join_cond, Eval* post_filter, JType type, uint16_t step = 0, uint8_t consumer_input = 1);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    // filter1: the join condition, deciding whether a candidate of equal hash matches.
    Eval* post_filter;
    JType jtype;
    Scan* probe;
    Scan* build;
    Eval** probe_keys;
    Eval** build_keys;
    int32_t key_num;

private:
    struct State;
    State* st(char* ws) const;
    void prepare(char* ws);
    bool fetch_probe(char* ws);
    bool try_row(char* ws, HashRow* r);
    int byte_key_col() const;
    int produce(char* ws);
    int unmatched_build(char* ws);
    void next_partition(char* ws, int p);
};
