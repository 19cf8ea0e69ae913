// idx_link_ej.h: IdxLinkEj, the node-local half of a distributed index sub-link: it sends
// on, unchanged, the main rows for which a sub-query predicate is TRUE, one side arriving
// on an in-pipe and the other read by probing a B-tree index scan with the arriving rows'
// keys. Main rows arriving (direction non-zero, in-pipe 1, dealt out by their hash keys):
// batches of up to 10,000 probe the index under the sub-query plan, each sub-query row
// marks the stored main rows it matches, and the rows whose marks make the predicate TRUE
// are sent after each batch. Sub-query rows arriving (direction 0, in-pipe 2, dealt out by
// their leading k columns): all of them are hashed first and probe the outer index scan
// once, and each main row found is decided over all its candidates. Both directions answer
// as the sub-query predicates do (three-valued logic, a second row of a single-row kind
// ERR_SUBQUERY_MANY_VALUES). Refused with ERR_NO_SUPPORT: with sub-query rows arriving, NOT EXISTS, ALL and UNIQUE
// (a main row without a candidate would never be looked at); in either direction, ALL
// whose hash keys are the compared values (NOT IN needs the whole sub-query: its NULLs,
// whether it is empty). Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"
#include "exec/join/idx_ej.h"
#include "storage/sort/sort.h"  // SortCmpFn

struct Scan;

struct IdxLinkEj : DataEj {
    // The common head (no output expressions; the filter is the link condition between a
    // main row in slot 1 and a sub-query row in slot 2), then the kind (`SubLkT`), the
    // operator (`ROp`), the comparison count, the compared expressions (over the main
    // row), their columns in the sub-query row and comparators, the hash-key count and
    // expressions (over the main row; key i equals column i of the sub-query row; null:
    // the compared expressions), an expression and a number it ignores, the producers of
    // the arriving rows, the direction, the scan (the sub-query's plan, or the outer
    // B-tree index scan with direction 0) and the probe key expressions (over the
    // arriving row).
    IdxLinkEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
              int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
              Eval** targets, Eval* filter, int kind, int rop, int cmp_num, Eval** cmp_exprs, int* cmp_cols,
              SortCmpFn* cmp_funcs, int hash_num, Eval** hash_exprs, Eval* unused_expr, int unused_num, int senders,
              int dir, Scan* scan, int probe_num, Eval** probe_exprs);
    void execute(char* ws) override;
    void clear(char* ws) override;

    int32_t kind;
    int32_t rop;
    int32_t dir;
    int32_t cmp_num;
    Eval** cmp_exprs;
    int32_t* cmp_cols;
    SortCmpFn* cmp_funcs;
    int32_t hash_num;
    Eval** hash_exprs;
    Scan* scan;
    int32_t probe_num;
    Eval** probe_exprs;
    EjBatch batch{};
    OMVar scan_row{};            // the scan's current row, packed
    OMVar* key_vals = nullptr;   // hash-key values of the current main row
    OMVar* sub_cells = nullptr;  // a stored sub-query row's columns
    int32_t sub_cap = 0;
    bool scan_ready = false;     // the scan's init ran
    int64_t sent = 0;

private:
    bool prepare(char* ws);
    Scan* probed_scan() const;
    bool next_main_row(char* ws, uint32_t& hash);
    bool next_sub_row(char* ws, uint32_t& hash);
    int link_test(const OMVar* sub, char* ws);
    bool candidate(HashRow* r, uint32_t h, const OMVar* sub, char* ws);
    void mark_batch(char* ws);
    void probe_main_rows(char* ws);
    void send(char* ws, SRow* row);
    const OMVar* sub_row_cells(HashRow* r);
};
