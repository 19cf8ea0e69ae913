// link_rules.h: what the hash link and the index link share: the correlation keys of an
// outer row and their match with a sub-query row, the three-valued comparison of the
// compared values, the rule by which each predicate kind marks a hashed outer row and
// reads its marks (dir 1), and the decision over an outer row's candidates (dir 0). Both
// links answer as the sub-query predicates do. Design: exec/DESIGN-operators.md "Sub-query
// predicates".
#pragma once
#include <stdint.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "exec/join/hash_table.h"
#include "exec/subquery/sub_lk.h"
#include "storage/sort/sort.h"  // SortCmpFn
#include "types/value.h"

struct Eval;
struct OMVar;

// The key values of the current outer row into vals; true when one is NULL.
bool link_eval_keys(Eval** keys, int n, OMVar* vals, char* ws);
// Whether a sub-query row's leading n cells equal the key values by the types of `typed`
// (the equality the key hash agrees with); a NULL equals nothing.
bool link_keys_equal(Eval** typed, int n, const OMVar* in, const OMVar* vals);
// The left values (over the current outer row) against columns `cols` of the sub-query
// row under `rop`, lexicographically: 1 TRUE, 0 FALSE, -1 UNKNOWN (a NULL decides).
int link_compare(Eval** lefts, int n, const int32_t* cols, SortCmpFn* funcs, int rop, const OMVar* in, char* ws);
// Whether the kind is TRUE over an empty set (NOT EXISTS, ALL, UNIQUE).
bool link_empty_set_true(int kind);
// Whether a hashed outer row's marks make the predicate TRUE: a mark for the kinds that
// need a candidate, none for NOT EXISTS and ALL, at most one candidate for UNIQUE.
bool link_marks_qualify(int kind, uint8_t m);
// n zeroed value cells from the current memory context (at least one).
OMVar* link_cells(int n);
// Releases what each of the n cells owns and frees them; the pointer is cleared, so a
// second call frees nothing.
void link_free_cells(OMVar*& cells, int n);
// The type of each compared value, for the ejectors, which derive the comparators from
// them (the comparators do not travel).
TypeID* link_cmp_types(Eval** cmp_exprs, int n);
// Chains every row of the buckets into one list, bucket 0 first and each bucket in order,
// leaving the buckets empty.
HashRow* hash_chain_all(HashTab* t);

// dir 1: one candidate of a hashed outer row sets its marks. `cmp` gives the comparison
// (link_compare) and is called only by the kinds that compare. ANY marks only on TRUE,
// ALL (exclusion) on FALSE or UNKNOWN; a second row of a single-row kind is ERR_SUBQUERY_MANY_VALUES.
template <class Cmp>
void link_mark(int kind, uint8_t& m, Cmp cmp) {
    switch (kind) {
    case SUBLK_EXISTS:
    case SUBLK_NOT_EXISTS: m |= HASH_MARK; break;
    case SUBLK_EXISTS_ONE:
        if (m & HASH_MARK) om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_MANY_VALUES);
        m |= HASH_MARK;
        break;
    case SUBLK_ALL:
        if (cmp() != 1) m |= HASH_MARK;
        break;
    case SUBLK_ANY:
        if (cmp() == 1) m |= HASH_MARK;
        break;
    case SUBLK_COMPARE:  // a single-row sub-query: bit 2 a candidate was seen, bit 0 TRUE
    case SUBLK_ROW:
        if (m & HASH_MARK2) om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_MANY_VALUES);
        m |= HASH_MARK2;
        if (cmp() == 1) m |= HASH_MARK;
        break;
    case SUBLK_UNIQUE: m |= (m & HASH_MARK) ? HASH_MARK2 : HASH_MARK; break;
    default: break;
    }
}

// dir 0: the decision for one outer row over its candidates, by three-valued logic;
// starts at the kind's empty-set answer.
struct LinkDecision {
    int kind;
    int found = 0;
    bool ok;
    bool unknown = false;
    explicit LinkDecision(int k) : kind(k), ok(link_empty_set_true(k)) {}
    // One candidate: 1 when it decides TRUE, 0 when it decides not TRUE, -1 to go on.
    template <class Cmp>
    int add(Cmp cmp) {
        switch (kind) {
        case SUBLK_EXISTS: return 1;
        case SUBLK_NOT_EXISTS: return 0;
        case SUBLK_EXISTS_ONE:
            if (++found == 2) om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_MANY_VALUES);
            ok = true;
            return -1;
        case SUBLK_ALL: {
            int c = cmp();
            if (c == 0) return 0;
            unknown |= c < 0;
            return -1;
        }
        case SUBLK_ANY: return cmp() == 1 ? 1 : -1;
        case SUBLK_COMPARE:  // a single-row sub-query: a second row is an error
        case SUBLK_ROW:
            if (++found == 2) om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_MANY_VALUES);
            ok = cmp() == 1;
            return -1;
        case SUBLK_UNIQUE: return ++found == 2 ? 0 : -1;
        default: return 0;
        }
    }
    // After the last candidate.
    bool result() const { return ok && !unknown; }
};
