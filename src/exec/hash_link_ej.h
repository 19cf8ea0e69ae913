// hash_link_ej.h: HashLinkEj, the ejector of a hash sub-link: the outer rows (in-pipe 1)
// for which a sub-query predicate over the sub-query rows (in-pipe 2) with equal
// correlation keys holds leave unchanged. Normally the sub-query rows are hashed and the
// outer rows probe them; in reverse mode the outer rows are hashed, the sub-query rows
// mark them and a pass over the table sends the rows the marks select. Work memory and
// partition files as in the hash join ejector. Design: exec/README.md "Ejectors".
#pragma once
#include "exec/ejector.h"
#include "exec/hash_table.h"
#include "storage/sort/sort.h"  // SortCmpFn

struct HashLinkEj : DataEj {
    // The common head (no targets: the outer rows are the output), then the predicate
    // kind (`SubLkT`) and comparison operator (`ROp`); the compared values (expressions
    // over the outer row), the columns of the sub-query row they are compared with and
    // the raw comparators; the correlation keys (expressions over the outer row, equal to
    // the sub-query row's leading columns); the link filter (over both rows); the
    // producers of in-pipe 1 (outer) and in-pipe 2 (sub-query), and the reverse flag.
    HashLinkEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
               int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, Eval* filter,
               int sublk_type, int rop, int cmp_num, Eval** cmp_exprs, int32_t* cmp_cols, SortCmpFn* cmp_funcs,
               int hash_key_num, Eval** hash_keys, Eval* link_filter, int outer_senders, int sub_senders, int reverse);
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
    HashTab tab{};  // the sub-query rows (normal) or the outer rows (reverse)
    int64_t produced = 0;

private:
    OMVar* key_vals = nullptr;   // the correlation keys of the outer row in slot 1
    OMVar* sub_cells = nullptr;  // the sub-query row in slot 2, decoded
    int32_t sub_cap = 0;

    void prepare();
    void decode_sub(const SRow* row, int len);
    bool pair_matches(char* ws);
    bool passes(char* ws, SRow* outer, uint32_t h);
    void mark(char* ws, SRow* sub, int len, uint32_t h);
    void send_marked(char* ws);
    void produce(char* ws, SRow* row, int len);
};
