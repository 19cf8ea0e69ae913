// link_rules.cpp: the rules the hash link and the index link share.
#include "exec/subquery/link_rules.h"

#include "core/base/memctx.h"
#include "exec/expr/eval.h"
#include "nodes/eval_nodes.h"
#include "types/rows/value_hash_set.h"
#include "types/value.h"

// Holds the rules by which both links match, compare and judge rows, so that either direction
// gives the same answer. Key values are evaluated into reusable cells, checked against a sub-query
// row after a hash hit, and only then are the compared values tested. The outcome is kept as mark
// bits on a stored row, read back once all candidates have been seen. Cells must come zeroed from
// link_cells before their first evaluation, since each evaluation clears the old value.
bool link_eval_keys(Eval** keys, int n, OMVar* vals, char* ws) {
    bool null_key = false;
    for (int i = 0; i < n; i++) {
        var_clear(&vals[i]);
        compute_expr(keys[i], &vals[i], ws);
        null_key |= var_is_null(&vals[i]);
    }
    return null_key;
}

bool link_keys_equal(Eval** typed, int n, const OMVar* in, const OMVar* vals) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&in[i]) || var_is_null(&vals[i]) || !value_equal(typed[i]->type, &in[i], &vals[i]))
            return false;
    return true;
}

// For equality, (1, NULL) against (2, 5) is FALSE because the first pair differs, while against
// (1, 5) it is UNKNOWN. For ROP_LT, (1, 5) against (2, NULL) is TRUE at the first pair, so the
// NULL is never reached.
int link_compare(Eval** lefts, int n, const int32_t* cols, SortCmpFn* funcs, int rop, const OMVar* in, char* ws) {
    bool unknown = false;
    for (int i = 0; i < n; i++) {
        OMVar l{};
        compute_expr(lefts[i], &l, ws);
        const OMVar* r = &in[cols[i]];
        bool null = var_is_null(&l) || var_is_null(r);
        int c = null ? 0 : funcs[i](var_data(&l), int(var_len(&l)), var_data(r), int(var_len(r)));
        // Released before the returns below, so an early decision leaks nothing.
        var_clear(&l);
        if (rop == ROP_EQ || rop == ROP_NE) {
            // any pair that differs decides, whatever NULLs the others hold
            if (null) unknown = true;
            else if (c) return rop == ROP_NE ? 1 : 0;
            continue;
        }
        if (null) return -1;  // the first pair that is not equal decides the order
        if (c > 0) return (rop == ROP_GT || rop == ROP_GE) ? 1 : 0;
        if (c < 0) return (rop == ROP_LT || rop == ROP_LE) ? 1 : 0;
    }
    if (rop == ROP_EQ) return unknown ? -1 : 1;
    if (rop == ROP_NE) return unknown ? -1 : 0;
    return (rop == ROP_GE || rop == ROP_LE) ? 1 : 0;
}

bool link_empty_set_true(int kind) { return kind == SUBLK_NOT_EXISTS || kind == SUBLK_ALL || kind == SUBLK_UNIQUE; }

bool link_marks_qualify(int kind, uint8_t m) {
    switch (kind) {
    case SUBLK_EXISTS:
    case SUBLK_EXISTS_ONE:
    case SUBLK_ANY:
    case SUBLK_COMPARE:
    // HASH_MARK2 alone means a candidate was seen but its comparison was not TRUE, so the row
    // fails.
    case SUBLK_ROW: return m & HASH_MARK;
    case SUBLK_NOT_EXISTS:
    case SUBLK_ALL: return !(m & HASH_MARK);
    case SUBLK_UNIQUE: return !(m & HASH_MARK2);  // zero or one candidate
    default: return false;
    }
}

OMVar* link_cells(int n) { return static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(n > 0 ? n : 1))); }

void link_free_cells(OMVar*& cells, int n) {
    if (!cells) return;
    for (int i = 0; i < n; i++) var_clear(&cells[i]);
    mc_free(cells);
    cells = nullptr;
}

TypeID* link_cmp_types(Eval** cmp_exprs, int n) {
    auto* types = static_cast<TypeID*>(mc_alloc(curr_mem(), sizeof(TypeID) * size_t(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) types[i] = cmp_exprs[i]->type;
    return types;
}

// Rows are relinked, not copied, and hash lookups find nothing afterwards, so marking must be
// finished first.
HashRow* hash_chain_all(HashTab* t) {
    HashRow* head = nullptr;
    HashRow** tail = &head;
    for (int64_t b = 0; b < t->n_buckets; b++) {
        for (HashRow* r = t->buckets[b]; r;) {
            HashRow* nx = r->next;
            r->next = nullptr;
            *tail = r;
            tail = &r->next;
            r = nx;
        }
        t->buckets[b] = nullptr;
    }
    return head;
}
