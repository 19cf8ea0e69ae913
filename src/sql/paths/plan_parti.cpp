// plan_parti.cpp: partition pruning at plan time: the ranges of partition-key values
// (restraints, BKeys over the partition-key columns) that a restriction allows, for the
// partitions and sub-partitions of tables and indexes. Only constants and parameters bound
// a restraint, so the scans can evaluate it before reading a row; a condition that does
// not restrain the leading key gives null (every partition is visited).
#include <string.h>
#include <strings.h>

#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/query.h"
#include "sql/paths/path_keys.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/registry.h"
#include "types/value.h"

namespace {

// The key columns one kind of partitioning follows, and how its columns are recognised.
struct PartiKeys {
    int32_t db_id;
    int32_t table_id;  // the partitioned table (an index's table)
    Table* table;      // for the character-set check of LIKE ranges; may be null
    int n;
    // Column numbers in key order; the position in this array is the bound pair's index in the
    // BKey. The array is borrowed from the table or index, so a PartiKeys must not outlive it.
    const int32_t* fields;
};

PartiKeys keys_of(Table* t, bool sub) {
    return {t->hdr.db_id, t->hdr.obj_id, t, sub ? t->subparti_key_num : t->parti_key_num,
            sub ? t->subparti_keys : t->parti_keys};
}
// An index may be partitioned on other columns than its table, but conditions name the table's
// columns, so the ids are the table's.
PartiKeys keys_of(Index* idx, bool sub) {
    return {idx->db_id, idx->table_id, idx->table, sub ? idx->subparti_key_num : idx->parti_key_num,
            sub ? idx->subparti_keys : idx->parti_keys};
}

// The partition-key position of a column of the partitioned table; -1 otherwise.
int parti_col(const PartiKeys& pk, const Expr* e) {
    // With null fields no column matches, so fold leaves its key untouched for an object without
    // partition keys.
    if (!e || e->tag != T_ExprColumn || !pk.fields) return -1;
    auto* a = static_cast<const ExprAttr*>(e);
    if (!a->rel || a->rel->tag != T_RTable) return -1;
    auto* rt = static_cast<const RTable*>(a->rel);
    // The ids come from the loaded table when there is one, otherwise from the relation entry.
    // Both table and database id must match.
    int tid = rt->table ? rt->table->hdr.obj_id : rt->table_id;
    int did = rt->table ? rt->table->hdr.db_id : a->rel->db_id;
    if (tid != pk.table_id || did != pk.db_id) return -1;
    // Key columns past RESTRAINT_PAIRS are ignored, because the keys made in collect have only
    // that many bound pairs.
    int n = pk.n < RESTRAINT_PAIRS ? pk.n : RESTRAINT_PAIRS;
    for (int i = 0; i < n; i++)
        if (pk.fields[i] == a->field_no) return i;
    return -1;
}

bool is_bound_value(const Expr* e) { return e && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

RawCmpFn cmp_of(const Expr* e) { return e && e->type ? e->type->cmp : nullptr; }

const char* op_name(const ExprOp* o) { return key_op_name(o); }

// Narrows one key by the conjuncts of cond. Conditions it cannot use, OR and IN among them, are
// passed over, which leaves the range too wide but never loses a row. key_count is not set here.
void fold(const PartiKeys& pk, Expr* cond, BKey* key) {
    while (cond) {
        switch (cond->tag) {
        case T_ExprAnd: {
            auto* b = static_cast<ExprBool*>(cond);
            // Recursion takes the left side and the loop the right, so a right-deep AND chain adds
            // no stack depth.
            fold(pk, b->left, key);
            cond = b->right;
            continue;
        }
        case T_ExprBetween: {
            auto* b = static_cast<ExprBetween*>(cond);
            int i = parti_col(pk, b->value);
            if (i < 0) return;
            RawCmpFn cmp = cmp_of(b->low);
            // Each side counts by itself: a bound that is not a constant leaves its side of the
            // range as it was.
            if (b->low && b->low->tag == T_ExprConst) combine_key_bound(bkey_lo(key, i), b->low, cmp, true);
            if (b->high && b->high->tag == T_ExprConst) combine_key_bound(bkey_hi(key, i), b->high, cmp, false);
            return;
        }
        case T_ExprOp: {
            auto* o = static_cast<ExprOp*>(cond);
            if (!o->left || !o->right) return;
            const char* name = op_name(o);
            int i = parti_col(pk, o->left);
            if (i >= 0 && is_bound_value(o->right)) {
                Expr* v = o->right;
                RawCmpFn cmp = cmp_of(o->left);
                if (strcasecmp(name, "LIKE") == 0) {
                    Expr *lo, *hi;
                    // A pattern that yields no range adds no bound.
                    if (like_key_range(pk.table, v, o->third, &lo, &hi)) {
                        combine_key_bound(bkey_lo(key, i), lo, cmp_of(lo), true);
                        combine_key_bound(bkey_hi(key, i), hi, cmp_of(hi), false);
                    }
                } else if (strcmp(name, "=") == 0) {
                    // Equality replaces both bounds instead of combining: k > 3 AND k = 5 ends as
                    // 5 to 5.
                    bkey_lo(key, i) = bkey_hi(key, i) = v;
                } else if (strcmp(name, ">") == 0 || strcmp(name, ">=") == 0) {
                    // Strict and inclusive comparisons give the same bound: k > 5 starts the range
                    // at 5, which may visit one partition too many but skips none that is needed.
                    combine_key_bound(bkey_lo(key, i), v, cmp, true);
                } else if (strcmp(name, "<") == 0 || strcmp(name, "<=") == 0) {
                    combine_key_bound(bkey_hi(key, i), v, cmp, false);
                }
                return;
            }
            // The value may stand on the left, and then the comparison turns round: 10 > k bounds
            // k from above, 10 < k from below.
            i = parti_col(pk, o->right);
            if (i < 0 || !is_bound_value(o->left)) return;
            Expr* v = o->left;
            RawCmpFn cmp = cmp_of(o->left);
            if (strcmp(name, "=") == 0) bkey_lo(key, i) = bkey_hi(key, i) = v;
            else if (strcmp(name, ">") == 0 || strcmp(name, ">=") == 0) combine_key_bound(bkey_hi(key, i), v, cmp, false);
            else if (strcmp(name, "<") == 0 || strcmp(name, "<=") == 0) combine_key_bound(bkey_lo(key, i), v, cmp, true);
            return;
        }
        default: return;
        }
    }
}

int leading_bounded(const BKey* k) { return bkey_count_leading(k); }

// Returns a list of alternative keys, a row having to fit at least one, or null when cond does not
// restrain the leading key column.
List* collect(const PartiKeys& pk, Expr* cond) {
    if (!cond || pk.n <= 0 || !pk.fields) return nullptr;
    switch (cond->tag) {
    case T_ExprOp:
    case T_ExprBetween:
    case T_ExprAnd: {
        BKey* k = make_bkey(nullptr, RESTRAINT_PAIRS);
        fold(pk, cond, k);
        // Counted only after the whole AND is folded, since its parts may bound different columns.
        // A bound on the second column alone counts 0.
        k->key_count = leading_bounded(k);
        if (k->key_count > 0) return lappend(nullptr, k);
        mc_free(k);
        if (cond->tag != T_ExprAnd) return nullptr;
        auto* b = static_cast<ExprBool*>(cond);
        // No plain conjunct bounded the leading key, but an OR or IN below may. In (k = 1 OR k =
        // 2) AND x = 3 the left side gives two keys. One side's list is enough, as rows must
        // satisfy both.
        if (List* l = collect(pk, b->left)) return l;
        return collect(pk, b->right);
    }
    case T_ExprOr: {
        auto* b = static_cast<ExprBool*>(cond);
        List* L = collect(pk, b->left);
        // Both branches must restrain the key: k = 1 OR x = 3 admits rows of any partition. Lists
        // are joined as they are, so equal or overlapping ranges stay separate entries.
        if (!L) return nullptr;
        List* R = collect(pk, b->right);
        if (!R) return nullptr;
        return lconc(L, R);
    }
    case T_ExprIn: {
        auto* in = static_cast<ExprIn*>(cond);
        // Only the leading column will do, because each value becomes a key with just its first
        // pair bound.
        if (in->negated || parti_col(pk, in->tested) != 0 || !in->values) return nullptr;
        // One value unknown at plan time spoils the whole list, so all are checked before a key is
        // made.
        foreach (c, in->values)
            if (!is_bound_value(static_cast<Expr*>(lfirst(c)))) return nullptr;
        List* out = nullptr;
        foreach (c, in->values) {
            BKey* k = make_bkey(nullptr, RESTRAINT_PAIRS);
            // One point range per value: k IN (1, 2, 2) gives three keys, the duplicate included.
            bkey_lo(k, 0) = bkey_hi(k, 0) = static_cast<Expr*>(lfirst(c));
            k->key_count = 1;
            out = lappend(out, k);
        }
        return out;
    }
    default: return nullptr;
    }
}

}  // namespace

List* pick_parti_restrains(Table* t, Expr* cond) { return collect(keys_of(t, false), cond); }
List* pick_subparti_restrains(Table* t, Expr* cond) { return collect(keys_of(t, true), cond); }
List* pick_parti_restrains(Index* idx, Expr* cond) { return collect(keys_of(idx, false), cond); }
List* pick_subparti_restrains(Index* idx, Expr* cond) { return collect(keys_of(idx, true), cond); }

// The singular forms narrow a key the caller owns, on top of bounds already in it, and leave
// key_count to the caller. The key needs a pair for each partition column, up to RESTRAINT_PAIRS.
void pick_parti_restrain(Table* t, Expr* cond, BKey* key) { fold(keys_of(t, false), cond, key); }
void pick_subparti_restrain(Table* t, Expr* cond, BKey* key) { fold(keys_of(t, true), cond, key); }
void pick_parti_restrain(Index* idx, Expr* cond, BKey* key) { fold(keys_of(idx, false), cond, key); }
void pick_subparti_restrain(Index* idx, Expr* cond, BKey* key) { fold(keys_of(idx, true), cond, key); }
