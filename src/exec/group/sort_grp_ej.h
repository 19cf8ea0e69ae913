// sort_grp_ej.h: SortGrpEj, the ejector of GROUP BY by sorting: the rows of its one in-pipe
// (every row of a group reaches one ejector) evaluated over the targets (the g group keys,
// the c carried columns, the a aggregate arguments), sorted by the group keys in the
// external sort (spilling as it does) and walked once: each run of rows equal on the keys
// feeds the aggregates, and each finished group becomes one row (keys, carried columns of
// the group's first sorted row, aggregate results) sent when the filter (HAVING) is TRUE.
// Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"

struct Aggre;
struct AggrVar;
struct CmpItem;
struct Sort;

constexpr int EJ_TAG_SORT_GRP = 867;

struct SortGrpEj : DataEj {
    // The common head (targets: g + c + a expressions; filter: the group filter), then g,
    // the g sort items of the group columns (kept by pointer), c, a, the a 1-based ids of
    // built-in aggregates and their DISTINCT flags (both kept by pointer; null flags: none
    // DISTINCT), and the producer count of in-pipe 1.
    SortGrpEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
              int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
              Eval** targets, Eval* filter, int group_num, CmpItem* items, int carried_num, int aggr_num,
              const int32_t* aggr_ids, const bool* distinct, int senders);
    // Sorts the whole input, then sends one row per group that passes the filter and ends
    // the output. Counts that do not add up to the targets raise ERR_RPC_PARAM_BAD; an aggregate id
    // outside the table raises ERR_BAD_PARAMETER.
    void execute(char* ws) override;
    // The base clear, then the aggregate states with their collections, the group row and
    // the group sort.
    void clear(char* ws) override;

    void init_aggrs(char* ws);       // starts a new group in every aggregate
    void do_aggrs(const SRow* row);  // feeds one sorted row to every aggregate
    void final_aggrs();              // feeds the collected DISTINCT values, finishes each
    void eval_targets(OMVar* out);   // the n output cells of the finished group

    int32_t group_num;    // g
    int32_t carried_num;  // c
    int32_t aggr_num;     // a
    CmpItem* items;
    const int32_t* aggr_ids;
    const bool* distinct;
    Aggre** descs = nullptr;
    AggrVar* aggrs = nullptr;
    Sort* sort = nullptr;
    SRow* group_row = nullptr;  // copy of the first sorted row of the group being built
    int64_t sent = 0;

private:
    void emit(char* ws, OMVar* out);
};
