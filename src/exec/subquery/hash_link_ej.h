// hash_link_ej.h: HashLinkEj, the ejector of a hash sub-link: the outer rows (in-pipe 1)
// for which a sub-query predicate over the sub-query rows (in-pipe 2) with equal
// correlation keys holds leave unchanged. Normally the sub-query rows are hashed and the
// outer rows probe them; in reverse mode the outer rows are hashed, the sub-query rows
// mark them and a pass over the table sends the rows the marks select. Work memory and
// partition files as in the hash join ejector. NOT IN whose keys are the compared values
// runs on the whole set (`whole_set`): its answer turns on a NULL anywhere in the set and
// on whether the set is empty, which no share of it shows, so every ejector gets every
// sub-query row, the outer rows are dealt round robin, and both come without a hash (the
// ejector hashes them as the local link does). Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"
#include "exec/join/hash_table.h"
#include "storage/sort/sort.h"  // SortCmpFn

// The spare setting of the hash link's creation message: the whole-set form of NOT IN.
constexpr int HASH_LINK_WHOLE_SET = 1;

struct HashLinkEj : DataEj {
    // The common head (no targets: the outer rows are the output), then the predicate
    // kind (`SubLkT`) and comparison operator (`ROp`); the compared values (expressions
    // over the outer row), the columns of the sub-query row they are compared with and
    // the raw comparators; the correlation keys (expressions over the outer row, equal to
    // the sub-query row's leading columns); the link filter (over both rows); the
    // producers of in-pipe 1 (outer) and in-pipe 2 (sub-query), the reverse flag, and the
    // whole-set flag (HASH_LINK_WHOLE_SET; the hash keys are then the compared values, and
    // the sub-query rows are hashed: reverse is ignored).
    HashLinkEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
               int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, Eval* filter,
               int sublk_type, int rop, int cmp_num, Eval** cmp_exprs, int32_t* cmp_cols, SortCmpFn* cmp_funcs,
               int hash_key_num, Eval** hash_keys, Eval* link_filter, int outer_senders, int sub_senders, int reverse,
               int whole_set = 0);
    void execute(char* ws) override;
    // Releases the table, its work memory, the partition files and the cells.
    void clear(char* ws) override;

    int32_t sublk_type;
    int32_t rop;
    int32_t cmp_num;
    Eval** cmp_exprs;
    int32_t* cmp_cols;
    SortCmpFn* cmp_funcs;
    int32_t hash_key_num;
    Eval** hash_keys;
    Eval* link_filter;
    int32_t reverse;
    int32_t whole_set;
    HashTab tab{};  // the sub-query rows (normal) or the outer rows (reverse)
    int64_t produced = 0;

private:
    OMVar* key_vals = nullptr;   // the correlation keys of the outer row in slot 1
    OMVar* sub_cells = nullptr;  // the sub-query row in slot 2, decoded
    int32_t sub_cap = 0;
    int64_t n_inner = 0;  // whole set: the sub-query rows read
    bool none = false;    // whole set: a row of NULLs was read, no outer row passes

    void prepare(char* ws);
    bool outer_hash(char* ws, SRow* outer, uint32_t& h);
    void decode_sub(const SRow* row, int len);
    bool pair_matches(char* ws);
    bool passes(char* ws, SRow* outer, uint32_t h);
    void mark(char* ws, SRow* sub, int len, uint32_t h);
    void send_marked(char* ws);
    void produce(char* ws, SRow* row, int len);
};
