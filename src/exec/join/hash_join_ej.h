// hash_join_ej.h: HashJoinEj, the ejector of a hash join: the inner rows (in-pipe 2) that
// hash to it go into a hash table, the outer rows (in-pipe 1) probe it. When work memory
// refuses, both inputs are spread over partition files and joined partition by
// partition. Inner, left, full and right joins. Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"
#include "exec/join/hash_table.h"
#include "exec/op_util.h"  // JType

struct HashJoinEj : DataEj {
    // The common head, then the hash keys (kept as received: the hashes arrive with the
    // rows), the join filter (with equal hashes, what decides a pair), the join type and
    // the producers of in-pipe 2 (inner) and of in-pipe 1 (outer); 2 in-pipes when
    // in-pipe 2 has producers, else 1.
    HashJoinEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
               int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
               Eval** targets, Eval* filter, int hash_key_num, Eval** outer_keys, Eval** inner_keys, Eval* join_filter,
               JType jtype, int inner_senders, int outer_senders);
    void execute(char* ws) override;
    // Releases the table, its work memory and the partition files.
    void clear(char* ws) override;

    JType jtype;
    int32_t hash_key_num;
    Eval** outer_keys;
    Eval** inner_keys;
    HashTab tab{};        // the inner rows; partitions after a spill
    int64_t inner_rows = 0;  // rows kept in memory (before the spill, when there was one)
    int64_t produced = 0;

private:
    void prepare();
    // Walks each outer row (in-pipe 1, or a partition's outer file) through the table.
    void join(char* ws, bool keep_outer, bool mark_inner);
    void probe(char* ws, SRow* outer, uint32_t h, bool keep_outer, bool mark_inner);
    void unmatched_inner(char* ws);
    void produce(char* ws);
};
