// aggr_ej.h: AggrEj, the ejector of aggregation without GROUP BY: it feeds the rows of its
// in-pipe 1 to a fixed list of built-in aggregates and sends exactly one row per execution,
// the finished values (complete and merge modes) or the states (partial mode) that a merging
// AggrEj takes. Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"

struct Aggre;
struct AggrVar;

constexpr int AGGR_EJ_COMPLETE = 1;  // raw rows in, finished values out (DISTINCT allowed)
constexpr int AGGR_EJ_PARTIAL = 2;   // raw rows in, partial states out
constexpr int AGGR_EJ_MERGE = 3;     // partial rows in, finished values out

struct AggrEj : DataEj {
    // The common head (target i is the argument of aggregate i; the output row has the
    // target count of columns), then the 1-based built-in aggregate numbers (execute raises
    // ERR_BAD_PARAMETER for one outside the table), the DISTINCT flags (kept by pointer; null: none), the number of
    // producers of in-pipe 1 and the mode; any mode but 1 and 3 is partial.
    AggrEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t eje_mode,
           int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
           Eval** targets, Eval* filter, const int32_t* aggr_ids, const bool* distinct, int senders, int mode);
    ~AggrEj() override;
    // The whole aggregation: every row read, one row sent (unless the filter drops it), the
    // output ended. Partial and merge modes refuse (ERR_NO_SUPPORT) an aggregate whose values must all
    // meet in one place (DISTINCT, MEDIAN), since its partial state would be wrong.
    void execute(char* ws) override;
    // The base clear, then whatever the states still hold (a DISTINCT sort after a failure).
    void clear(char* ws) override;

    int32_t mode;
    int32_t n_aggrs;       // the target count
    Aggre** descs;         // n_aggrs
    const bool* distinct;  // n_aggrs, or null
    AggrVar* slots;        // n_aggrs, zeroed until the first execution

private:
    void read_raw(char* ws);
    void read_partial();
};
