// plan_grouping.cpp: GROUPING SETS, ROLLUP and CUBE: the grouping sets as 32-bit masks over
// the GROUP BY columns, arranged into chains in which each set is a leading part of the next
// larger one, for the HashGrouping operator. A grouping bit beyond 31 cannot be a mask bit,
// so such a grouping is refused before any mask is made. Design: sql/DESIGN-planning.md "Planning".
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/group/hash_group.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze_group.h"
#include "exec/expr/make_eval.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/plan/plan_int.h"
#include "types/registry.h"

namespace {

// Values of GroupingItem::kind; grouping2vector takes every other value as a parenthesised list.
constexpr int GROUP_KIND_ROLLUP = 1;
constexpr int GROUP_KIND_CUBE = 2;
constexpr int GROUP_KIND_SETS = 3;

// A mask vector keeps its count in v[0] and its masks from v[1] on, so {2, 5, 3} holds the masks 5
// and 3. The capacity is not stored: a caller must ask for the largest number it may append, as
// add_once does not check it.
uint32_t* new_vector(int n) {
    uint32_t* v = static_cast<uint32_t*>(mc_alloc0(curr_mem(), sizeof(uint32_t) * size_t(n + 1)));
    v[0] = 0;
    return v;
}
uint32_t* single(uint32_t mask) {
    uint32_t* v = new_vector(1);
    v[0] = 1;
    v[1] = mask;
    return v;
}
// Appends mask unless the vector holds it already (its first occurrence stays).
void add_once(uint32_t* v, uint32_t mask) {
    for (uint32_t i = 1; i <= v[0]; i++)
        if (v[i] == mask) return;
    v[++v[0]] = mask;
}
[[noreturn]] void too_many_columns() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    __builtin_unreachable();
}
// m must not be 0, for which __builtin_clz is undefined; callers handle the empty set first. For m
// = 6 the result is 2.
int high_bit(uint32_t m) { return 31 - __builtin_clz(m); }

int8_t pick_grouping_calls(Expr* e, void* list, void*) {
    List** out = static_cast<List**>(list);
    if ((e->tag == T_ExprGrouping || e->tag == T_ExprGroupingId) && !member(e, *out)) *out = lappend(*out, e);
    return 1;
}

// The mask of a GROUPING or GROUPING_ID call: bit k - 1 - p for each argument at key
// position p, as the grouping-id column clears it for a grouped key; the analysed mask
// when an argument is no key.
int32_t grouping_mask(Expr* e, List* keys, int32_t analysed) {
    // With keys a, b, c the call GROUPING_ID(a, c) gives 1 << 2 for a and 1 << 0 for c, so the
    // mask is 5. The first key has the highest bit, the reverse of the set masks, where key 0 is
    // bit 0.
    int k = length(keys);
    List* args = e->tag == T_ExprGrouping ? lappend(nullptr, static_cast<ExprGrouping*>(e)->arg)
                                          : static_cast<ExprGroupingId*>(e)->args;
    int32_t m = 0;
    foreach (c, args) {
        int p = group_key_no(keys, static_cast<Expr*>(lfirst(c)));
        if (p < 0) return analysed;
        m |= int32_t(1) << (k - 1 - p);
    }
    return m;
}

}  // namespace

// Union in order of first occurrence: {3, 1} and {1, 0} give {3, 1, 0}. A null vector is neutral
// and the other one is returned itself, not a copy, so a result may be shared with an input.
uint32_t* merge_grouping_vector(uint32_t* a, uint32_t* b) {
    if (!a) return b;
    if (!b) return a;
    uint32_t* v = new_vector(int(a[0] + b[0]));
    for (uint32_t i = 1; i <= a[0]; i++) add_once(v, a[i]);
    for (uint32_t i = 1; i <= b[0]; i++) add_once(v, b[i]);
    return v;
}

// Joins every set of a with every set of b, as GROUP BY does with its comma-separated items: {0,
// 1} and {2} give {2, 3}. Equal results collapse, so the product of the counts is an upper bound.
// Null is neutral, which lets callers start from nothing.
uint32_t* vector_cross_product(uint32_t* a, uint32_t* b) {
    if (!a) return b;
    if (!b) return a;
    uint32_t* v = new_vector(int(a[0] * b[0]));
    for (uint32_t i = 1; i <= a[0]; i++)
        for (uint32_t j = 1; j <= b[0]; j++) add_once(v, a[i] | b[j]);
    return v;
}

uint32_t* grouping2vector(Node* element) {
    if (element->tag == T_GroupingMark) {
        int bit = reinterpret_cast<GroupingMark*>(element)->index;
        // The range test must come before the shift, which is undefined for a bit position outside
        // the mask.
        if (bit < 0 || bit >= GROUPING_MAX_COLS) too_many_columns();
        return single(uint32_t(1) << bit);
    }
    GroupingItem* g = reinterpret_cast<GroupingItem*>(element);
    switch (g->kind) {
    // acc is the leading part reached so far, and each step adds it to the result. With a as bit 0
    // and b as bit 1, ROLLUP(a, b) takes acc through 0, 1 and 3 and yields {0, 1, 3}.
    case GROUP_KIND_ROLLUP: {
        uint32_t* r = single(0);
        uint32_t* acc = single(0);
        foreach (c, g->items) {
            acc = vector_cross_product(acc, grouping2vector(static_cast<Node*>(lfirst(c))));
            r = merge_grouping_vector(r, acc);
        }
        return r;
    }
    // Each i from 1 to 2^n - 1 picks a subset of the items, bit j standing for item j. CUBE(a, b)
    // on bits 0 and 1 yields {0, 1, 2, 3}, the grand total coming from the initial single(0).
    case GROUP_KIND_CUBE: {
        int n = length(g->items);
        // Checked before the shift by n and before the loop, whose length doubles with each item.
        if (n >= GROUPING_MAX_COLS) too_many_columns();
        uint32_t** vecs = static_cast<uint32_t**>(mc_alloc0(curr_mem(), sizeof(uint32_t*) * size_t(n ? n : 1)));
        int k = 0;
        foreach (c, g->items) vecs[k++] = grouping2vector(static_cast<Node*>(lfirst(c)));
        uint32_t* r = single(0);
        for (uint32_t i = 1; i < (uint32_t(1) << n); i++) {
            // Null rather than single(0) is enough here, since i has at least one bit set and the
            // first cross product returns that item's vector.
            uint32_t* x = nullptr;
            for (int j = 0; j < n; j++)
                if (i & (uint32_t(1) << j)) x = vector_cross_product(x, vecs[j]);
            r = merge_grouping_vector(r, x);
        }
        return r;
    }
    case GROUP_KIND_SETS: {
        uint32_t* r = nullptr;
        foreach (c, g->items) r = merge_grouping_vector(r, grouping2vector(static_cast<Node*>(lfirst(c))));
        return r ? r : single(0);
    }
    default: {
        // a parenthesised list: all of its columns together; "()" is the grand total
        uint32_t* r = nullptr;
        foreach (c, g->items) r = vector_cross_product(r, grouping2vector(static_cast<Node*>(lfirst(c))));
        return r ? r : single(0);
    }
    }
}

// Sorts in descending order. The pivot sits at a quarter, half or three quarters of the range, and
// pivot_state moves on through 1, 2, 3 with every partition, so it must start in that range.
template <>
void QuickSort<unsigned int>(unsigned int* values, int first, int last, int& pivot_state) {
    while (first < last) {
        // The product is taken in 64 bits so that a long range cannot overflow it.
        unsigned int p = values[first + int(int64_t(last - first) * pivot_state / 4)];
        pivot_state = pivot_state <= 2 ? pivot_state + 1 : 1;
        int i = first, j = last;
        while (i <= j) {
            while (values[i] > p) i++;
            while (values[j] < p) j--;
            if (i <= j) {
                unsigned int t = values[i];
                values[i] = values[j];
                values[j] = t;
                i++;
                j--;
            }
        }
        // The left part recurses and the right part continues in the loop, so only one side costs
        // stack.
        if (first < j) QuickSort<unsigned int>(values, first, j, pivot_state);
        first = i;
    }
}

// Crosses the GROUP BY items into one vector, then takes chains from it greedily. CUBE(a, b) gives
// 0, 1, 2, 3: the first pass collects 0, 1 and 3 and leaves 2, which becomes a second chain. An
// empty spec yields no chain.
GroupingCore* plan_grouping_sets(MemCtx* ctx, List* spec, int, int& chains) {
    uint32_t* v = nullptr;
    foreach (c, spec) v = vector_cross_product(v, grouping2vector(static_cast<Node*>(lfirst(c))));
    int n = v ? int(v[0]) : 0;
    uint32_t* rest = v ? v + 1 : nullptr;  // the masks not yet in a chain, in order
    uint32_t* chain = static_cast<uint32_t*>(mc_alloc0(curr_mem(), sizeof(uint32_t) * size_t(n ? n : 1)));
    GroupingCore* cores = static_cast<GroupingCore*>(plan_alloc(curr_mem(), sizeof(GroupingCore) * size_t(n ? n : 1)));
    int nc = 0;
    while (n > 0) {
        // d is the largest set of the chain so far. Comparing a candidate with d alone is enough,
        // because two leading parts of the same set always nest.
        uint32_t d = rest[0];
        int len = 0;
        chain[len++] = d;
        int kept = 0;
        for (int i = 1; i < n; i++) {
            uint32_t e = rest[i];
            bool take = false;
            if (d == 0) {
                take = true;
                d = e;
            } else if (e == 0) {
                take = true;
            } else if (e < d) {
                // e joins when it is d's columns up to e's highest one
                uint64_t low = (uint64_t(2) << high_bit(e)) - 1;
                // With d = 7, e = 3 has low = 3 and joins, since 7 & 3 is 3; e = 2 also has low =
                // 3 but does not equal 3, so it waits for another chain.
                take = (d & low) == e;
            } else {
                // Computed in 64 bits, because with bit 31 as the highest the shifted value no
                // longer fits in 32.
                uint64_t low = (uint64_t(2) << high_bit(d)) - 1;
                if ((e & low) == d) {
                    take = true;
                    d = e;
                }
            }
            // Refused masks are moved to the front of rest. kept never passes i, so no unread mask
            // is overwritten, and each pass removes at least rest[0], so the outer loop ends.
            if (take) chain[len++] = e;
            else rest[kept++] = e;
        }
        n = kept;
        int pivot = 2;
        // Within a chain a larger set is also the larger number, so descending order puts the full
        // set first: {0, 1, 3} becomes {3, 1, 0}, with level sizes 2, 1, 0.
        QuickSort<unsigned int>(chain, 0, len - 1, pivot);
        GroupingCore* g = &cores[nc++];
        g->n_keys = __builtin_popcount(d);
        g->n_levels = len;
        g->key_cols = static_cast<int32_t*>(plan_alloc(ctx, sizeof(int32_t) * size_t(g->n_keys ? g->n_keys : 1)));
        g->level_sizes = static_cast<int32_t*>(plan_alloc(ctx, sizeof(int32_t) * size_t(len)));
        int k = 0;
        // Keys are listed in ascending order, so the first level_sizes[i] entries of key_cols are
        // exactly the columns of level i.
        for (int b = 0; b < GROUPING_MAX_COLS; b++)
            if (d & (uint32_t(1) << b)) g->key_cols[k++] = b;
        for (int i = 0; i < len; i++) g->level_sizes[i] = __builtin_popcount(chain[i]);
    }
    // Only the result goes into ctx; the work arrays, sized for one chain per mask, come from the
    // current context.
    GroupingCore* out = static_cast<GroupingCore*>(plan_alloc(ctx, sizeof(GroupingCore) * size_t(nc ? nc : 1)));
    for (int i = 0; i < nc; i++) out[i] = cores[i];
    chains = nc;
    return out;
}

// Works in two phases. First every input tree is compiled against the child's row; then, with the
// operator built, the cached trees are replaced by readers of its output. Output columns are keys,
// carried targets, aggregates and the grouping id: 2 keys, 1 carried and 3 aggregates put the
// grouping id at 6.
HashGrouping* plan_hash_grping(MemCtx* ctx, Query* q, Scan* child, double groups, uint16_t& step, uint8_t in_slot) {
    int k = length(q->group_keys);
    if (k > GROUPING_MAX_COLS) too_many_columns();
    List* carried = nullptr;
    foreach (c, q->targets) {
        Expr* t = static_cast<Expr*>(lfirst(c));
        if (t->flags & 0x800) carried = lappend(carried, t);
    }
    int e = length(carried);
    int a = length(q->aggrs);
    Eval** ex = static_cast<Eval**>(plan_alloc(ctx, sizeof(Eval*) * size_t(k + e + a)));
    TypeID* kt = static_cast<TypeID*>(plan_alloc(ctx, sizeof(TypeID) * size_t(k)));
    RawCmpFn* kc = static_cast<RawCmpFn*>(plan_alloc(ctx, sizeof(RawCmpFn) * size_t(k)));
    Aggre** descs = static_cast<Aggre**>(plan_alloc(ctx, sizeof(Aggre*) * size_t(a)));
    int i = 0;
    foreach (c, q->group_keys) {
        Expr* g = static_cast<Expr*>(lfirst(c));
        // A key needs a comparator to be grouped; the test also guarantees the type that the lines
        // below read unchecked.
        if (!g->type || !g->type->cmp)
            om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, g->type && g->type->name ? g->type->name : "");
        ex[i] = plan_expr(ctx, g);
        kt[i] = g->type->type_id;
        kc[i] = g->type->cmp;
        i++;
    }
    foreach (c, carried) ex[i++] = plan_expr(ctx, static_cast<Expr*>(lfirst(c)));
    int j = 0;
    foreach (c, q->aggrs) {
        AggrItem* item = static_cast<AggrItem*>(lfirst(c));
        ex[i++] = plan_expr(ctx, item->arg);
        descs[j++] = item->aggr;
    }
    int n = 0;
    GroupingCore* cores = plan_grouping_sets(ctx, q->group_items, a, n);
    void* at = plan_alloc(ctx, sizeof(HashGrouping));
    HashGrouping* op = new (at) HashGrouping(ctx, child, k, e, a, ex, kt, kc, descs, n, cores, groups, ++step, in_slot);
    // The count restarts and the three loops repeat the order in which ex was filled, so each
    // reader gets the position of its own input tree.
    i = 0;
    foreach (c, q->group_keys) {
        Expr* g = static_cast<Expr*>(lfirst(c));
        g->cached_eval = make_scan_data(ctx, op, i++, g->type->type_id);
    }
    foreach (c, carried) {
        Expr* t = static_cast<Expr*>(lfirst(c));
        t->cached_eval = make_scan_data(ctx, op, i++, t->type ? t->type->type_id : TYPE_NULL);
    }
    foreach (c, q->aggrs) {
        AggrItem* item = static_cast<AggrItem*>(lfirst(c));
        // Besides the one reference updated below, op and output_pos serve any other reference to
        // this aggregate, which plan_expr compiles from them.
        item->op = op;
        item->output_pos = i;
        if (item->ref)
            item->ref->cached_eval = make_scan_data(ctx, op, i, item->ref->type ? item->ref->type->type_id : TYPE_NULL);
        i++;
    }
    // Every GROUPING and GROUPING_ID call reads the one grouping-id column after them:
    // those of the query's list and the copies its outputs, HAVING and ORDER BY hold.
    List* calls = nullptr;
    foreach (c, q->grouping_funcs) calls = lappend(calls, lfirst(c));
    foreach (c, q->targets) traver_expr(static_cast<Expr*>(lfirst(c)), pick_grouping_calls, &calls, nullptr);
    foreach (c, q->order_items) traver_expr(static_cast<SortKey*>(lfirst(c))->expr, pick_grouping_calls, &calls, nullptr);
    if (q->having) traver_expr(q->having, pick_grouping_calls, &calls, nullptr);
    foreach (c, calls) {
        Expr* call = static_cast<Expr*>(lfirst(c));
        Eval* b = plan_expr(ctx, call);
        // A call whose cached tree is of another kind does not take its value from a bit node, so
        // there is nothing to fill in.
        if (b->tag != EVAL_BIT_TEST && b->tag != EVAL_BIT_AND) continue;
        EvalBitOp* bit = static_cast<EvalBitOp*>(b);
        // The mask is rebuilt from key positions to match the grouping-id column; i has passed all
        // aggregates by now and is that column's position.
        bit->mask = grouping_mask(call, q->group_keys, bit->mask);
        bit->operand = make_scan_data(ctx, op, i, TYPE_I4);
    }
    read_equal_keys(q);
    // HAVING is compiled last, so its keys, aggregates and grouping calls already resolve to this
    // operator's row and not to the child's.
    op->having = plan_expr(ctx, q->having);
    return op;
}
