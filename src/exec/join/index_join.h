// index_join.h: IndexJoin (827), a join of a row source with a B-tree index: the batched
// (second) input is read in batches of up to 10,000 rows into a hash table, the index scan
// is started once per batch on all the batch's search keys, and each index row is looked
// up in the batch. Inner and right joins. Design: exec/DESIGN-operators.md "Operators".
#pragma once
#include "exec/op_util.h"
#include "storage/scan/scan.h"

struct MemCtx;

constexpr int IDXJOIN_BATCH = 10000;

struct IndexJoin : Scan {
    // `index` must be a B-tree index scan (tag 813); the join types other than inner and
    // right produce no rows.
    IndexJoin(MemCtx* ctx, int col_num, Eval** outputs, Scan* index, Scan* batched, int idx_key_num, Eval** idx_keys,
              int hash_key_num, Eval** index_hash_keys, Eval** batched_hash_keys, Eval* join_cond, Eval* post_filter,
              JType type, uint16_t step, uint8_t consumer_input);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    Eval* post_filter;  // on every row of a right join
    JType jtype;
    Scan* index;
    Scan* batched;
    int32_t idx_key_num;
    int32_t hash_key_num;
    Eval** idx_keys;           // over a batched row: its search key
    Eval** index_hash_keys;    // over an index row
    Eval** batched_hash_keys;  // over a batched row, same count and order

private:
    struct State;
    State* st(char* ws) const;
    bool prepare(char* ws);
    int next_inner(char* ws);
    int next_right(char* ws);
    bool next_index_row(char* ws);
};
