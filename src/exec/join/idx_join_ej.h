// idx_join_ej.h: IdxJoinEj, the node-local half of a distributed index join: the outer
// rows arrive on in-pipe 2 dealt out by the hash of their key expressions; each batch of
// up to 10,000 probes this node's B-tree index scan once with all its keys, and the index
// rows are matched against the batch through a hash table. Inner and right joins (the
// arriving row preserved; any type other than 0, 1 and 2 is right). Join types 1 and 2
// preserve the index side, which a probe by the arriving keys cannot give whole (an index
// row whose key arrives nowhere would be lost, one found by several batches repeated):
// they are refused. Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"
#include "exec/join/idx_ej.h"

struct Scan;

struct IdxJoinEj : DataEj {
    // The common head, then the index scan (a B-tree index scan), the probe key
    // expressions (over the arriving row in slot 2: the index's key columns), the hash
    // key expressions of the index side (over the index row in slot 1) and of the arriving
    // side (the producers', kept as received), the join condition, the join type and the
    // producers of in-pipe 2 (two in-pipes when there are any, else one).
    IdxJoinEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
              int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
              Eval** targets, Eval* filter, Scan* index, int probe_num, Eval** probe_keys, int hash_num,
              Eval** index_hash_keys, Eval** outer_hash_keys, Eval* join_cond, int jtype, int senders);
    void execute(char* ws) override;
    void clear(char* ws) override;

    int32_t jtype;
    int32_t probe_num;
    int32_t hash_num;
    Eval** probe_keys;
    Scan* index;
    Eval** index_hash_keys;
    Eval** outer_hash_keys;
    EjBatch batch{};
    OMVar index_row{};        // the index scan's current row, packed (row slot 1)
    bool index_ready = false;  // the index scan's init ran
    int64_t sent = 0;

private:
    bool prepare(char* ws);
    void do_inner_join(char* ws);
    void do_right_join(char* ws);
    bool next_index_row(char* ws, uint32_t& h);
    bool matches(HashRow* cand, uint32_t h, char* ws);
    void send(char* ws);
};
