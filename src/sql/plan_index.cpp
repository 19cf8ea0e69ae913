// plan_index.cpp: the key records of the access paths compiled into the scans' bound
// arrays: partition restraints and B-tree key ranges. Every array covers all the columns
// it is sized for and starts open (-1 below, 1 above); only bounds a key holds are
// compiled over it. Design: sql/README.md ("Index scans").
#include "sql/plan_index.h"

#include "nodes/list.h"
#include "nodes/nodes.h"
#include "sql/path_keys.h"
#include "sql/plan_expr.h"
#include "sql/scan_keys.h"
#include "storage/btree/btidx.h"

namespace {

// Every entry of n ranges of count columns open: -1 in the lower, 1 in the upper arrays.
void open_ranges(IKey* lows, IKey* highs, int n, int count) {
    for (int r = 0; r < n; r++) {
        IKey* lo = ikey_at(lows, r, count);
        IKey* hi = ikey_at(highs, r, count);
        for (int i = 0; i < count; i++) {
            lo->parts[i] = ikey_marker(IKEY_LOW_OPEN);
            hi->parts[i] = ikey_marker(IKEY_HIGH_OPEN);
        }
    }
}

// The bounds of the first `cols` columns of key into range r (columns past the key's own
// pairs stay open).
void fill_range(MemCtx* ctx, BKey* key, int cols, IKey* lows, IKey* highs, int r, int count) {
    IKey* lo = ikey_at(lows, r, count);
    IKey* hi = ikey_at(highs, r, count);
    if (cols > key->n_cols) cols = key->n_cols;
    if (cols > count) cols = count;
    for (int i = 0; i < cols; i++) {
        if (Expr* b = bkey_lo(key, i)) lo->parts[i] = plan_expr(ctx, b);
        if (Expr* b = bkey_hi(key, i)) hi->parts[i] = plan_expr(ctx, b);
    }
}

}  // namespace

int plan_parti_restrains(MemCtx* ctx, int count, List* rsts, IKey*& lows, IKey*& highs) {
    int n = length(rsts);
    if (n == 0 || count <= 0) {
        lows = highs = nullptr;
        return 0;
    }
    lows = make_ikeys(ctx, n, count);
    highs = make_ikeys(ctx, n, count);
    open_ranges(lows, highs, n, count);
    int r = 0;
    foreach (c, rsts) {
        // Every partition-key column is looked at: a restraint's key_count only counts the
        // leading bounded columns, and a later bound still narrows the range.
        fill_range(ctx, static_cast<BKey*>(lfirst(c)), count, lows, highs, r, count);
        r++;
    }
    return n;
}

int plan_btree_scan_keys(MemCtx* ctx, Index* idx, Node* keys, IKey** lows, IKey** highs) {
    int count = idx->key_num;
    List* list = nullptr;
    int n = 1;
    if (keys && keys->tag == T_BKey) {
        list = nullptr;
    } else if (keys) {
        list = reinterpret_cast<BKeySet*>(keys)->keys;
        n = length(list);
        if (n == 0) n = 1;
    }
    *lows = make_ikeys(ctx, n, count);
    *highs = make_ikeys(ctx, n, count);
    open_ranges(*lows, *highs, n, count);
    if (!keys) return 1;
    if (keys->tag == T_BKey) {
        auto* k = reinterpret_cast<BKey*>(keys);
        fill_range(ctx, k, k->key_count, *lows, *highs, 0, count);
        return 1;
    }
    int r = 0;
    foreach (c, list) {
        auto* k = static_cast<BKey*>(lfirst(c));
        fill_range(ctx, k, k->key_count, *lows, *highs, r, count);
        r++;
    }
    return n;
}
