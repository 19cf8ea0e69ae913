// hash_grp_ej.h: HashGrpEj, the ejector of GROUP BY by hashing and the first stage of the
// grouping sets: the rows of its in-pipe 1 go into the hash grouping's table of groups
// (exec/group/hash_group.h) and, when the input ends, one row per group is sent: finished values
// or partial states, by its mode. No spill: refused work memory fails with ERR_SGA_ALLOC.
// Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"
#include "types/value.h"

struct Aggre;
struct HashGroup;

// Modes: what comes in and what goes out. Rows dealt by the senders' key hash carry it; the
// groups are filed by the keys' own hash in every mode, by the types' equality.
constexpr int HASH_GRP_EJ_HASHED = 0;       // raw rows with their senders' hash; results
constexpr int HASH_GRP_EJ_PARTIAL = 1;      // raw rows; partial states (hash GROUP BY, first of two)
constexpr int HASH_GRP_EJ_MERGE = 2;        // partial rows; results
constexpr int HASH_GRP_EJ_SETS_DEALT = 3;   // raw rows; partial states (grouping sets)
constexpr int HASH_GRP_EJ_SETS_HASHED = 4;  // raw rows with their senders' hash; partial states

struct HashGrpEj : DataEj {
    // The common head (targets: the k keys, the c carried values, the a aggregate arguments),
    // then k, c, a, the 1-based aggregate numbers (a), the producers of in-pipe 1, the bucket
    // count (taken as at least 100 and at most "max_hash_size") and the mode. The table's
    // state is reserved in the workspace at the thread's counter (work_len covers it).
    HashGrpEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t eje_mode,
              int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
              Eval** targets, Eval* filter, int k, int c, int a, const int32_t* aggr_ids, int senders, int buckets,
              int mode);
    ~HashGrpEj() override;
    // Builds the table from the input, sends one row per group through the filter (bucket
    // order, newest group first within a bucket) and ends the output. A request that does not
    // hold together (counts against the targets, an unknown mode or aggregate) raises ERR_RPC_PARAM_BAD
    // (ERR_BAD_PARAMETER for the aggregate) before anything is read.
    void execute(char* ws) override;
    // The base clear, then the table: states, items, buckets and work memory.
    void clear(char* ws) override;

    int32_t n_keys, n_carry, n_aggrs;
    int32_t mode;
    Aggre** descs;       // n_aggrs
    TypeID* key_types;   // n_keys, the key targets' types
    RawCmpFn* key_cmps;  // n_keys, their raw comparators
    HashGroup* groups;   // the table (no child: this ejector enters the rows); null for a bad request
    uint8_t opened = 0;  // the table's state is initialised in the workspace
    int32_t refuse_no;   // 0, or the error a bad request raises at execute
};
