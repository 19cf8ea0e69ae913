// nest_join.h: NestJoin, the nested-loop join: the inner rows are read once at begin and
// held (the first 1,000 as packed rows in memory, the rest in a spill file), then walked
// for every outer row. Inner, left and full joins; a right join is kept as a left join
// with the inputs exchanged. Design: exec/DESIGN-operators.md "Operators".
#pragma once
#include "exec/op_util.h"

struct NestJoin : Scan {
    NestJoin(int col_num, Eval** outputs, Scan* outer, Scan* inner, Eval* join_filter, Eval* post_filter, JType type,
             bool hold, uint16_t step = 0, uint8_t consumer_input = 1);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    // filter1: the join filter.
    Eval* post_filter;  // on joined and null-extended rows (outer joins)
    JType jtype;        // never JOIN_RIGHT
    bool hold;          // the inner rows are read once at begin and held
    Scan* outer;
    Scan* inner;

private:
    struct State;
    State* st(char* ws) const;
    int read_inner(char* ws);
    void restart_inner(char* ws);
    int next_inner_join(char* ws);
    int next_left_join(char* ws);
    int next_full_join(char* ws);
    void hold_inner(char* ws);
    void count_match(char* ws);
};
