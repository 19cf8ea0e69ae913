// grping_ej.h: GroupingEj, the second stage of GROUPING SETS, ROLLUP and CUBE: it merges
// the partial rows of the first-stage hash group ejectors into one group per combination of
// all keys, then rolls them up into every grouping set of its cores, as the grouping-sets
// operator does (exec/group/hash_group.h); each row ends with the GROUPING bitmask. No spill:
// refused work memory fails with ERR_SGA_ALLOC. Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"
#include "types/value.h"

struct Aggre;
struct GroupingCore;
struct HashGrouping;

constexpr int GROUPING_EJ_MAX_KEYS = 32;  // the bitmask is one 32-bit integer

struct GroupingEj : DataEj {
    // The common head (no targets), then k, c, a, the key type ids (k), the 1-based
    // aggregate numbers (a), the producers of in-pipe 1, the core count g, the cores (kept by
    // pointer) and the bucket count (taken as at least 100 and at most "max_hash_size"). The
    // rolling state is reserved in the workspace at the thread's counter (work_len covers it).
    GroupingEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t eje_mode,
               int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
               Eval** targets, Eval* filter, int k, int c, int a, const int32_t* key_type_ids, const int32_t* aggr_ids,
               int senders, int n_cores, GroupingCore* cores, uint32_t buckets);
    ~GroupingEj() override;
    // Merges the partial rows, sends the rows of every core's levels (k keys, c carried
    // values, a results, the bitmask) through the filter and ends the output. An empty input
    // sends nothing. A request that does not hold together raises before anything is read:
    // more than 32 keys ERR_GROUP_COLUMN_RANGE, an unknown aggregate ERR_BAD_PARAMETER,
    // anything else ERR_RPC_PARAM_BAD.
    void execute(char* ws) override;
    // The base clear, then the groups, the rolling state and the work memory.
    void clear(char* ws) override;

    int32_t n_keys, n_carry, n_aggrs;
    int32_t n_cores;
    GroupingCore* cores;
    Aggre** descs;         // n_aggrs
    TypeID* key_types;     // n_keys
    RawCmpFn* key_cmps;    // n_keys, by which the cores sort
    HashGrouping* groups;  // the groups and their roll-up; null for a bad request
    uint8_t opened = 0;    // the state is initialised in the workspace
    int32_t refuse_no;     // 0, or the error a bad request raises at execute
};
