// path_sublink.cpp: pulled sub-links attached to a path as a hash probe (the sub-query's
// rows hashed once) or an index probe (an index searched per row), and the rewrite's
// question whether an index probe beats hashing. Indexes that are not valid never serve
// a probe. Design: sql/paths/DESIGN-paths.md ("Access paths").
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/paths/path.h"
#include "sql/paths/path_int.h"
#include "sql/rewrite/plan_helpers.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"

// Wraps an outer path in a node that answers one sub-link, and prices the alternatives. path_sublk
// and path_sublk2 first check that the outer path can compute what the link needs, then build a
// hash candidate and index candidates in two directions: searching the outer table's index with
// sub-query values, or the sub-query table's index with outer values. path_sublk keeps one winner
// and frees the loser; path_sublk2 offers candidates for both members of a pair. can_use_idx_path
// stands apart and compares costs on throw-away paths, borrowing the relation's restriction
// meanwhile. The setting read by path_forced_sublink can override cost in all three.
static int8_t expr_belong(Expr* e, void* q, void* p);

namespace {

Path* sub_path_of(ExprSubLink* link) { return link->subquery ? link->subquery->path : nullptr; }

double total_or_zero(const Path* p) { return p ? path_total(p) : 0.0; }
// Floored at one row, so a probe cost multiplied by it never drops to zero when the sub-query has
// no path or a fractional estimate.
double rows_or_one(const Path* p) { return p && p->rows >= 1.0 ? p->rows : 1.0; }

// Order matters: the index builders pair the expression at position k with the sub-query target at
// position k.
List* probe_exprs(ExprSubLink* link) { return link->outer_keys ? link->outer_keys : link->left_exprs; }

// A link refused here gets no candidate from either index builder, which leaves it the hash probe.
bool no_index_probe(ExprSubLink* link) { return link->kind == 2 || (link->kind == 3 && link->op_code == 6); }

bool probe_key_expr(Expr* e) { return e && (e->tag == T_ExprColumn || e->tag == T_ExprFunc); }

// Fields shared by both probe forms; costs are left to the caller. The output list is the outer
// path's own, not a copy.
void link_common(PathHashLink* p, Path* outer, ExprSubLink* link) {
    p->outer = outer;
    p->link = link;
    p->rels = outer->rels | link->rel_mask;
    p->out_exprs = outer->out_exprs;
    p->sel_cols = outer->sel_cols;
    // A fixed guess that half the outer rows pass, whatever the link: 1000 rows give 500, and 1
    // row stays 1 because of the floor.
    p->rows = 0.5 * outer->rows;
    if (p->rows < 1.0) p->rows = 1.0;
}

// sel over the leading bound key columns, and their count.
double leading_sel(Table* t, Index* idx, BKey* key, int& taken) {
    double sel = 1.0;
    taken = 0;
    // Stops at the first unbound column, since later ones cannot narrow a search: with columns 1
    // and 3 of an index bound, taken is 1. Testing the low end is enough because the builders set
    // both ends together.
    while (taken < key->n_cols && bkey_lo(key, taken)) {
        sel *= get_field_select_rate(t, idx->cols[taken].field_no);
        taken++;
    }
    return sel;
}

// The index probe of one index once its key is filled: null (the key freed) when no
// leading key column is bound; m is the rows expected per probe.
PathIndexLink* idx_link(Path* outer, ExprSubLink* link, Table* t, Index* idx, BKey* key, int form, double& m) {
    int taken;
    double sel = leading_sel(t, idx, key, taken);
    if (taken == 0) {
        mc_free(key);
        return nullptr;
    }
    // n_cols keeps the allocated width while key_count tells how many leading columns are really
    // bound. From here the key belongs to the returned path.
    key->key_count = taken;
    path_refresh_rows(t);
    // For example 10000 rows with two bound columns at 0.01 and 0.02 give 2 rows per probe; a
    // unique-like key giving less than one is raised to 1.
    m = double(table_record_num(t)) * sel;
    if (m < 1.0) m = 1.0;
    auto* p = reinterpret_cast<PathIndexLink*>(newNode(int(sizeof(PathIndexLink)), T_PathIndexLink));
    link_common(p, outer, link);
    p->probe_form = form;
    p->index = idx;
    p->key = key;
    return p;
}

// traver_check_expr step: a column whose relation path p (in *s) does not produce
// clears the answer and stops the walk.
struct PathGives {
    Path* path;
    bool ok;
};
int8_t gives_step(Expr* e, void* s, void*) {
    if (e->tag != T_ExprColumn) return -1;
    auto* w = static_cast<PathGives*>(s);
    Relation* r = static_cast<ExprAttr*>(e)->rel;
    // A column without a relation counts as not produced, so it clears the answer too.
    if (r && path_has_relation(w->path, r, 0)) return -1;
    w->ok = false;
    return 0;
}
// Whether outer can compute e: an expression over one of its relations, or one over
// several (x1.id + x2.id IN (...)), which a join of them can.
bool path_gives(Path* outer, Expr* e) {
    if (is_path_expr(outer, e)) return true;
    if (!outer || !e) return false;
    PathGives w{outer, true};
    traver_check_expr(e, gives_step, &w, nullptr);
    return w.ok;
}

// Must hold before any candidate is built. The extra condition may also mention columns that are
// not of query q; expr_belong lets those pass and stops only at a column of q that outer does not
// output.
bool attachable(Query* q, Path* outer, ExprSubLink* link) {
    foreach (c, link->left_exprs)
        if (!path_gives(outer, static_cast<Expr*>(lfirst(c)))) return false;
    foreach (c, link->outer_keys)
        if (!path_gives(outer, static_cast<Expr*>(lfirst(c)))) return false;
    return !link->extra_cond || traver_check_expr(link->extra_cond, expr_belong, q, outer) == -1;
}

Path* keep_cheaper_link(Path* H, Path* I, bool force_index) {
    if (!I) return H;
    if (force_index || path_total(H) > path_total(I)) {
        path_free(H);
        return I;
    }
    path_free(I);
    return H;
}

}  // namespace

// Walk step: -1 continues and 0 stops, so a walk that ends with -1 found no offending column.
static int8_t expr_belong(Expr* e, void* q, void* p) {
    if (e && e->tag == T_ExprColumn && static_cast<ExprAttr*>(e)->home == q &&
        !is_path_expr(static_cast<Path*>(p), e))
        return 0;
    return -1;
}

static Path* make_hash_sublk(MemCtx*, Query*, Path* outer, ExprSubLink* link, List*) {
    Path* S = sub_path_of(link);
    auto* p = reinterpret_cast<PathHashLink*>(newNode(int(sizeof(PathHashLink)), T_PathHashLink));
    link_common(p, outer, link);
    // The outer path and the sub-query are both charged in full before the first row. With totals
    // 500 and 200 and 1000 outer rows, startup is 800 plus 1000 times HASH_ONE_COST; a sub-query
    // without a path adds nothing.
    p->startup_cost = path_total(outer) + total_or_zero(S) + 100 + HASH_ONE_COST * outer->rows;
    p->run_cost = HASH_ONE_COST * outer->rows;
    return p;
}

// Drives the probe from the sub-query: each of its rows searches an index of the outer table, so
// outer must be a plain table scan. Null means no index has its leading column bound.
Path* make_idx_sublk1(MemCtx*, Query*, Path* outer, ExprSubLink* link, List*) {
    if (no_index_probe(link) || outer->tag != T_PathTabScan || !link->subquery) return nullptr;
    auto* os = static_cast<PathTabScan*>(outer);
    Table* t = os->rel ? os->rel->table : nullptr;
    if (!t) return nullptr;
    Path* S = sub_path_of(link);
    List* exprs = probe_exprs(link);
    foreach (ic, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(ic));
        if (idx->kind != 0 || !idx->valid || idx->key_num <= 0) continue;
        BKey* key = make_bkey(idx, idx->key_num);
        int k = 0;
        foreach (c, exprs) {
            auto* e = static_cast<Expr*>(lfirst(c));
            Expr* target = static_cast<Expr*>(nth(k, link->subquery->targets));
            int d = probe_key_expr(e) ? get_index_fno(os->rel, idx, e) : -1;
            // The same expression at both ends makes the bound an equality; bkey_rate recognises
            // that by comparing the two pointers.
            if (d >= 0 && d < key->n_cols && target) bkey_lo(key, d) = bkey_hi(key, d) = target;
            // Advances even when the expression matched no key column, otherwise later expressions
            // would pair with the wrong target.
            k++;
        }
        double m;
        PathIndexLink* p = idx_link(outer, link, t, idx, key, 0, m);
        if (!p) continue;
        p->startup_cost = total_or_zero(S) + outer->startup_cost;
        // One index search per sub-query row, each fetching m rows.
        p->run_cost = (g_iscan_ini_cost + ISCAN_ONE_COST * m) * rows_or_one(S);
        return p;  // the first index that takes a column serves
    }
    return nullptr;
}

// The opposite direction of make_idx_sublk1: the sub-query's table is searched with values from
// outer, so the sub-query's path must be a table scan while outer may be any path.
Path* make_idx_sublk2(MemCtx*, Query*, Path* outer, ExprSubLink* link, List*) {
    if (no_index_probe(link) || !link->subquery || link->subquery->connect_by) return nullptr;
    Path* S = sub_path_of(link);
    if (!S || S->tag != T_PathTabScan) return nullptr;
    auto* ss = static_cast<PathTabScan*>(S);
    Table* t = ss->rel ? ss->rel->table : nullptr;
    if (!t || !t->indexes) return nullptr;
    List* exprs = probe_exprs(link);
    foreach (ic, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(ic));
        if (idx->kind != 0 || !idx->valid || idx->key_num <= 0) continue;
        BKey* key = make_bkey(idx, idx->key_num);
        List* tc = link->subquery->targets;
        List* ec = exprs;
        // Both lists advance in lockstep and the shorter one ends the pairing.
        for (; tc && ec; tc = tc->next, ec = ec->next) {
            auto* target = static_cast<Expr*>(lfirst(tc));
            int d = probe_key_expr(target) ? get_index_fno(ss->rel, idx, target) : -1;
            if (d >= 0 && d < key->n_cols) bkey_lo(key, d) = bkey_hi(key, d) = static_cast<Expr*>(lfirst(ec));
        }
        double m;
        PathIndexLink* p = idx_link(outer, link, t, idx, key, 1, m);
        if (!p) continue;
        p->startup_cost = path_total(outer) + S->startup_cost;
        // One search per outer row, so this form suits a small outer side: 10 outer rows cost 10
        // searches however large the sub-query's table is.
        p->run_cost = (g_iscan_ini_cost + ISCAN_ONE_COST * m) * outer->rows;
        return p;
    }
    return nullptr;
}

Path* path_sublk(MemCtx* ctx, Query* q, Path* outer, ExprSubLink* link, List* exports) {
    if (!attachable(q, outer, link)) return nullptr;
    int forced = path_forced_sublink();
    Path* H = make_hash_sublk(ctx, q, outer, link, exports);
    if (forced == PATH_FORCE_HASH) return H;
    bool force_index = forced == PATH_FORCE_INDEX;
    if (outer->tag == T_PathTabScan) H = keep_cheaper_link(H, make_idx_sublk1(ctx, q, outer, link, exports), force_index);
    Path* S = sub_path_of(link);
    // Under a forced index keep_cheaper_link takes its second argument regardless of cost, so a
    // second index probe would displace the first one even if dearer. Skipping it keeps the one
    // already found.
    if (S && S->tag == T_PathTabScan && !(force_index && H->tag == T_PathIndexLink))
        H = keep_cheaper_link(H, make_idx_sublk2(ctx, q, outer, link, exports), force_index);
    return H;
}

PathPair path_sublk2(MemCtx* ctx, Query* q, PathPair* pair, ExprSubLink* link, List* exports) {
    PathPair out{nullptr, nullptr};
    if (!attachable(q, pair->first, link)) return out;
    int forced = path_forced_sublink();
    // A pair may hold the same path twice; dropping the repeat avoids building identical
    // candidates.
    Path* second = pair->second != pair->first ? pair->second : nullptr;
    if (forced != PATH_FORCE_INDEX) {
        path_pair_offer(out, make_hash_sublk(ctx, q, pair->first, link, exports));
        if (second) path_pair_offer(out, make_hash_sublk(ctx, q, second, link, exports));
    }
    if (forced != PATH_FORCE_HASH) {
        if (pair->first->tag == T_PathTabScan) path_pair_offer(out, make_idx_sublk1(ctx, q, pair->first, link, exports));
        if (second && second->tag == T_PathTabScan) path_pair_offer(out, make_idx_sublk1(ctx, q, second, link, exports));
        Path* S = sub_path_of(link);
        if (S && S->tag == T_PathTabScan) {
            path_pair_offer(out, make_idx_sublk2(ctx, q, pair->first, link, exports));
            if (second) path_pair_offer(out, make_idx_sublk2(ctx, q, second, link, exports));
        }
    }
    // Hash candidates were left out above when an index is forced, so without this step the link
    // would get no path at all.
    if (!out.first && forced == PATH_FORCE_INDEX) {
        // no index serves: the hash probe stands
        path_pair_offer(out, make_hash_sublk(ctx, q, pair->first, link, exports));
        if (second) path_pair_offer(out, make_hash_sublk(ctx, q, second, link, exports));
    }
    return out;
}

namespace {

// Puts a borrowed restriction back when the question is answered or an error escapes.
struct RestrictionGuard {
    Relation* rel;
    // Captured at construction, so the guard must exist before the restriction is first
    // overwritten.
    Expr* saved;
    explicit RestrictionGuard(Relation* r) : rel(r), saved(r->restriction) {}
    ~RestrictionGuard() { rel->restriction = saved; }
    // A copy would write the saved restriction back a second time, whenever it happened to be
    // destroyed.
    RestrictionGuard(const RestrictionGuard&) = delete;
    RestrictionGuard& operator=(const RestrictionGuard&) = delete;
};

}  // namespace

// Only the first relation of the sub-query is considered, and it must be a table. A tie goes to
// hashing, and a missing outer path counts as one row.
bool can_use_idx_path(Query* sub, Expr* cond, Path* outer) {
    if (!sub || !sub->from_list) return false;
    auto* rel = static_cast<Relation*>(lfirst(sub->from_list));
    if (rel->tag != T_RTable) return false;
    auto* rt = static_cast<RTable*>(rel);
    RestrictionGuard guard(rel);
    int forced = path_forced_sublink();
    if (forced == PATH_FORCE_HASH || forced == PATH_FORCE_FILTER) return false;
    double outer_rows = outer ? outer->rows : 1.0;
    // The index side is planned under the sub-query's whole where clause, the hash side further
    // down under cond alone. Each path is freed once its figures are read.
    rel->restriction = sub->where;
    PathTabScan* I = path_idx_scan(sub, rt);
    if (!I) return false;
    double idx_cost = path_total(I) * outer_rows;
    path_free(I);
    if (forced == PATH_FORCE_INDEX) return true;
    rel->restriction = cond;
    Path* F = path_one_rel(curr_mem(), sub, rel, nullptr);
    if (!F) return false;
    // Hashing pays for one scan, for storing each scanned row and for one lookup per outer row,
    // while the index cost grows by a full search per outer row. An index path costing 5 with 1000
    // outer rows comes to 5000, and wins only if this sum is larger.
    double hash_cost = path_total(F) + double(HASH_ONE_COST + g_row_mem_cost) * F->rows + HASH_ONE_COST * outer_rows;
    path_free(F);
    return hash_cost > idx_cost;
}
