// distinct.h: Distinct, the distinct rows of its input (SELECT DISTINCT): the whole input
// read once into a row set keyed by every output column, the first of equal rows kept;
// partitions after a spill, each de-duplicated as it is loaded. Design: exec/DESIGN-operators.md
// "Row sets".
#pragma once
#include "exec/op_util.h"
#include "nodes/nodes.h"
#include "types/value.h"

struct MemCtx;

constexpr int TAG_DISTINCT = T_Distinct;

struct Distinct : Scan {
    Distinct(MemCtx* ctx, Scan* child, Eval** exprs, int n, uint32_t n_buckets, uint16_t step, uint8_t input);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    Scan* child;
    uint32_t n_buckets;  // the in-memory table's size, from the planner's estimate
    TypeID* types;       // per column its expression's type (equality and hash)

private:
    struct State;
    State* st(char* ws) const;
    int prepare(char* ws);
};

// Buckets of each of p DISTINCT ejectors: the plan's count shared out, at least 1.
uint32_t distinct_ej_buckets(uint32_t n_buckets, int p);
