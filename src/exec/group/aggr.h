// aggr.h: Aggr, plain aggregation (aggregates without GROUP BY): the whole input consumed
// at begin, exactly one row delivered, also over an empty input or without any input.
// Design: exec/DESIGN-operators.md "Aggregation and grouping".
#pragma once
#include "exec/op_util.h"
#include "nodes/nodes.h"

struct Aggre;
struct AggrVar;
struct CmpItem;
struct List;
struct MemCtx;

constexpr int TAG_AGGR = T_Aggr;

struct Aggr : Scan {
    // args: n aggregate arguments (aggregate i's at i), then the m ORDER BY expressions of
    // the ordered aggregates; child null when the aggregates have no input.
    Aggr(MemCtx* ctx, Scan* child, Eval** args, int n, Aggre** descs, bool* distinct, uint16_t step, uint8_t input,
         CmpItem** orders, int m, List** extra);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    Scan* child;
    Eval** args;       // n + m
    Aggre** descs;     // n
    bool* distinct;    // n, or null
    CmpItem** orders;  // n, or null: per aggregate its ORDER BY chain over the argument columns
    int32_t n_order;   // m
    List** extra;      // n, or null: per aggregate its extra arguments (the LISTAGG separator)

private:
    struct State;
    State* st(char* ws) const;
    void prepare(char* ws);
    void release_states(char* ws);
};

// The distributed levels of an aggregation: 1 (one complete aggregator) when an aggregate is
// DISTINCT or needs all its values in one place (MEDIAN), else 2 (partial and final).
int aggr_dist_levels(Aggre** descs, const bool* distinct, int n);
// Raises (3, 245) when a plan holds what the ejector creation calls cannot carry (an
// aggregate's ORDER BY list or extra arguments), so a distributed form never drops them.
void aggr_refuse_untravelled(CmpItem** orders, List** extra, int n);
// The distributed forms send aggregates by their 1-based numbers in the built-in table
// (the receiving side rebuilds the descriptors); an array of n from the current context.
int* aggr_numbers(Aggre** descs, int n);
