// path_driver.cpp: the path of a query: the COUNT(*) shortcut, the exhaustive bottom-up
// join-order search over the FROM relations and pulled sub-links (without cross products
// until a greedy completion), its first-rows form, set operations, and the paths of
// join and sub-query relations. Relations and sub-links are numbered into 128-bit masks;
// a query that would need more numbers is refused. Design: sql/paths/DESIGN-paths.md ("Access paths").
#include <strings.h>

#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze.h"
#include "sql/paths/path.h"
#include "sql/paths/path_int.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/query_rewrite.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/table/table.h"
#include "txn/trans.h"
#include "types/registry.h"

static void init_join_mask(RSubJoin* rel, int& next);
static void path_sublks_qry(MemCtx* ctx, Query* q);

namespace {

// A sub-query's own FROM sub-queries and sub-links pulled up before its path is made.
void pull_up(Query* s) {
    pullup_subqry(s, 1);
    pullup_sublinks(s);
}

constexpr int MAX_LEVELS = 64;
constexpr int MASK_BITS = 128;

Path* path_of_subquery(MemCtx* ctx, Query* s) {
    pull_up(s);
    return s->setop ? path_setop(ctx, s->setop) : path_one_qry(ctx, s);
}

double rows_of(const Path* p) { return p && p->rows >= 1.0 ? p->rows : 1.0; }

// A cancel request seen between two join attempts ends the statement.
void check_kill() { check_stmt_cancel(); }

// Adds J to a level: one path per relation set, the cheaper total staying (ties keep
// the path already there).
List* add_to_level(List* level, Path* J) {
    foreach (c, level) {
        auto* old = static_cast<Path*>(lfirst(c));
        if (!(old->rels == J->rels)) continue;
        if (path_total(old) > path_total(J)) {
            c->data.ptr_value = J;
            path_free(old);
        } else {
            path_free(J);
        }
        return level;
    }
    return lappend(level, J);
}

Path* cheapest(List* level) {
    Path* best = nullptr;
    foreach (c, level) {
        auto* p = static_cast<Path*>(lfirst(c));
        if (!best || path_total(best) > path_total(p)) best = p;
    }
    return best;
}

// Numbers the FROM relations and then the pulled sub-links; the count of numbers used.
int number_relations(Query* q) {
    int next = 0;
    foreach (c, q->from_list) {
        auto* r = static_cast<Relation*>(lfirst(c));
        r->rel_mask = BitMask{};
        if (r->tag == T_RSubJoin) {
            init_join_mask(static_cast<RSubJoin*>(r), next);
        } else {
            r->rel_mask.set_bit(next);
            next++;
        }
    }
    foreach (c, q->pulled_sublinks) {
        auto* k = static_cast<ExprSubLink*>(lfirst(c));
        k->rel_mask = BitMask{};
        k->rel_mask.set_bit(next);
        next++;
    }
    return next;
}

// Whether p covers every FROM relation and every pulled sub-link of q (P11); the numbers
// are those of number_relations.
bool covers_query(const Query* q, const Path* p) {
    BitMask all{};
    foreach (c, q->from_list) all = all | static_cast<Relation*>(lfirst(c))->rel_mask;
    foreach (c, q->pulled_sublinks) all = all | static_cast<ExprSubLink*>(lfirst(c))->rel_mask;
    return (p->rels | all) == p->rels;
}

// The end of both greedy completions: a pulled sub-link is a condition taken out of the
// WHERE clause, so one the completion left out would drop its rows' filter; each goes on
// top of the completed path.
Path* attach_left_sublinks(MemCtx* ctx, Query* q, Path* result) {
    foreach (kc, q->pulled_sublinks) {
        auto* k = static_cast<ExprSubLink*>(lfirst(kc));
        if (result->rels.overlaps(k->rel_mask)) continue;
        if (Path* P = path_sublk(ctx, q, result, k, q->export_cols)) result = P;
    }
    return result;
}

// The entry count check and the numbering shared by both searches; the total.
int prepare_search(MemCtx* ctx, Query* q) {
    q->export_cols = pick_qry_export_expr_list(q);
    path_sublks_qry(ctx, q);
    int total = length(q->from_list) + length(q->pulled_sublinks);
    int limit = g_select_table_num < MAX_LEVELS ? g_select_table_num : MAX_LEVELS;
    if (total > limit) om_raise(ERR_LVL_ERROR, ERR_JOINED_TABLE_TOO_MUCH, limit);
    // joins written with JOIN count as one entry but number every input: masks have
    // room for 128 numbers, and a plan built on incomplete masks would be wrong
    if (number_relations(q) > MASK_BITS) om_raise(ERR_LVL_ERROR, ERR_JOINED_TABLE_TOO_MUCH, MASK_BITS);
    return total;
}

}  // namespace

static void init_join_mask(RSubJoin* rel, int& next) {
    rel->rel_mask = BitMask{};
    for (Relation* in : {rel->left, rel->right}) {
        if (!in) continue;
        if (in->tag == T_RSubJoin) {
            init_join_mask(static_cast<RSubJoin*>(in), next);
        } else {
            in->rel_mask = BitMask{};
            in->rel_mask.set_bit(next);
            next++;
        }
        rel->rel_mask = rel->rel_mask | in->rel_mask;
    }
}

Path* path_scan(MemCtx* ctx, Query* q) {
    int total = prepare_search(ctx, q);
    List* levels[MAX_LEVELS + 1] = {};
    foreach (c, q->from_list)
        if (Path* p = path_one_rel(ctx, q, static_cast<Relation*>(lfirst(c)), q->export_cols))
            levels[1] = lappend(levels[1], p);
    for (int size = 2; size <= total; size++) {
        for (int lsize = (size + 1) / 2; lsize <= size - 1; lsize++) {
            int rsize = size - lsize;
            if (!levels[lsize] || !levels[rsize]) continue;
            foreach (lc, levels[lsize]) {
                auto* L = static_cast<Path*>(lfirst(lc));
                for (List* rc = lsize == rsize ? lc->next : levels[rsize]; rc; rc = rc->next) {
                    auto* R = static_cast<Path*>(lfirst(rc));
                    if (L->rels.overlaps(R->rels)) continue;
                    check_kill();
                    List* conds = pick_join_cond_exprs(q, L, R);
                    if (!conds) continue;
                    levels[size] = add_to_level(levels[size], path_join(ctx, q, L, R, conds, JT_INNER, q->export_cols, true));
                }
                if (rsize != 1) continue;
                foreach (kc, q->pulled_sublinks) {
                    auto* k = static_cast<ExprSubLink*>(lfirst(kc));
                    if (L->rels.overlaps(k->rel_mask)) continue;
                    check_kill();
                    if (Path* P = path_sublk(ctx, q, L, k, q->export_cols)) levels[size] = add_to_level(levels[size], P);
                }
            }
        }
    }
    if (total >= 1 && levels[total]) {
        Path* best = cheapest(levels[total]);
        foreach (c, levels[total])
            if (lfirst(c) != best) path_free(static_cast<Path*>(lfirst(c)));
        return best;
    }
    // not every member is connected by join conditions: complete greedily
    int top = total - 1;
    while (top >= 1 && !levels[top]) top--;
    if (top < 1) return nullptr;
    Path* result = cheapest(levels[top]);
    for (int lv = top; lv >= 1; lv--) {
        foreach (c, levels[lv]) {
            auto* P = static_cast<Path*>(lfirst(c));
            if (P == result || result->rels.overlaps(P->rels)) continue;
            check_kill();
            result = path_join(ctx, q, result, P, pick_join_cond_exprs(q, result, P), JT_INNER, q->export_cols, true);
        }
    }
    return attach_left_sublinks(ctx, q, result);
}

static List* append_path_pair(List* level, PathPair cand) {
    foreach (c, level) {
        auto* p = static_cast<PathPair*>(lfirst(c));
        if (!(p->first->rels == cand.first->rels)) continue;
        if (p->first->startup_cost > cand.first->startup_cost) p->first = cand.first;
        if (path_total(p->second) > path_total(cand.second)) p->second = cand.second;
        return level;
    }
    auto* np = static_cast<PathPair*>(mc_alloc(curr_mem(), sizeof(PathPair)));
    *np = cand;
    return lappend(level, np);
}

double path_first_rows_cost(const Path* p, int n) {
    if (double(n) > p->rows) return path_total(p);
    return p->startup_cost + p->run_cost * double(n) / p->rows;
}

static Path* path_scan2(MemCtx* ctx, Query* q) {
    int total = prepare_search(ctx, q);
    List* levels[MAX_LEVELS + 1] = {};
    foreach (c, q->from_list)
        if (Path* p = path_one_rel(ctx, q, static_cast<Relation*>(lfirst(c)), q->export_cols))
            levels[1] = append_path_pair(levels[1], PathPair{p, p});
    for (int size = 2; size <= total; size++) {
        for (int lsize = (size + 1) / 2; lsize <= size - 1; lsize++) {
            int rsize = size - lsize;
            if (!levels[lsize] || !levels[rsize]) continue;
            foreach (lc, levels[lsize]) {
                auto* Lp = static_cast<PathPair*>(lfirst(lc));
                for (List* rc = lsize == rsize ? lc->next : levels[rsize]; rc; rc = rc->next) {
                    auto* Rp = static_cast<PathPair*>(lfirst(rc));
                    if (Lp->first->rels.overlaps(Rp->first->rels)) continue;
                    check_kill();
                    List* conds = pick_join_cond_exprs(q, Lp->first, Rp->first);
                    if (!conds) continue;
                    levels[size] = append_path_pair(levels[size], path_join2(ctx, q, Lp, Rp, conds, JT_INNER, q->export_cols));
                }
                if (rsize != 1) continue;
                foreach (kc, q->pulled_sublinks) {
                    auto* k = static_cast<ExprSubLink*>(lfirst(kc));
                    if (Lp->first->rels.overlaps(k->rel_mask)) continue;
                    check_kill();
                    PathPair P = path_sublk2(ctx, q, Lp, k, q->export_cols);
                    if (P.first && P.second) levels[size] = append_path_pair(levels[size], P);
                }
            }
        }
    }
    if (total >= 1 && levels[total]) {
        int n = path_optimizer_mode();
        Path* best = nullptr;
        double best_cost = 0;
        foreach (c, levels[total]) {
            Path* p = static_cast<PathPair*>(lfirst(c))->first;
            double cost = path_first_rows_cost(p, n);
            if (!best || best_cost > cost) {
                best = p;
                best_cost = cost;
            }
        }
        foreach (c, levels[total]) {
            auto* pp = static_cast<PathPair*>(lfirst(c));
            if (pp->first != best && pp->first != pp->second) path_free(pp->first);
        }
        return best;
    }
    int top = total - 1;
    while (top >= 1 && !levels[top]) top--;
    if (top < 1) return nullptr;
    Path* result = nullptr;
    foreach (c, levels[top]) {
        Path* p = static_cast<PathPair*>(lfirst(c))->second;
        if (!result || path_total(result) > path_total(p)) result = p;
    }
    for (int lv = top; lv >= 1; lv--) {
        foreach (c, levels[lv]) {
            Path* P = static_cast<PathPair*>(lfirst(c))->second;
            if (P == result || result->rels.overlaps(P->rels)) continue;
            check_kill();
            result = path_join(ctx, q, result, P, pick_join_cond_exprs(q, result, P), JT_INNER, q->export_cols, true);
        }
    }
    return attach_left_sublinks(ctx, q, result);
}

static void path_sublks_qry(MemCtx* ctx, Query* q) {
    foreach (c, q->pulled_sublinks) {
        Query* s = static_cast<ExprSubLink*>(lfirst(c))->subquery;
        if (!s) continue;
        s->parallel = q->parallel;
        s->path = path_of_subquery(ctx, s);
    }
}

namespace {

// The path of one input of a set operation that is not itself a set operation.
Path* setop_input_path(MemCtx* ctx, Relation* r) {
    if (!r || r->tag != T_RSubQry) return r && r->tag == T_RSetOp ? path_setop(ctx, static_cast<RSetOp*>(r)) : nullptr;
    auto* sq = static_cast<RSubQry*>(r);
    auto* p = reinterpret_cast<PathSubQry*>(newNode(int(sizeof(PathSubQry)), T_PathSubQry));
    p->rel = sq;
    p->sub_path = sq->query ? path_of_subquery(ctx, sq->query) : nullptr;
    if (p->sub_path) {
        p->startup_cost = p->sub_path->startup_cost;
        p->run_cost = p->sub_path->run_cost;
    }
    p->rows = rows_of(p->sub_path);
    p->filter = r->restriction;
    return p;
}

}  // namespace

// A chain of set operations is as long as its branches: its left spine is walked in a
// loop and its paths are built bottom-up, so only right inputs recurse.
Path* path_setop(MemCtx* ctx, RSetOp* top) {
    std::vector<RSetOp*> spine{top};
    while (spine.back()->left_input && spine.back()->left_input->tag == T_RSetOp)
        spine.push_back(static_cast<RSetOp*>(spine.back()->left_input));
    Path* below = setop_input_path(ctx, spine.back()->left_input);
    for (size_t i = spine.size(); i-- > 0;) {
        RSetOp* op = spine[i];
        Path* in[2] = {below, setop_input_path(ctx, op->right_input)};
        auto* p = reinterpret_cast<PathSetOp*>(newNode(int(sizeof(PathSetOp)), T_PathSetOp));
        p->setop = op;
        p->left = in[0];
        p->right = in[1];
        p->rels = op->rel_mask;
        double lr = rows_of(in[0]), rr = rows_of(in[1]);
        p->startup_cost = (in[0] ? path_total(in[0]) : 0) + (in[1] ? path_total(in[1]) : 0) + (HASH_ONE_COST + 3) * lr;
        p->run_cost = 0;
        switch (op->setop_type) {
        case 1: p->rows = op->all ? lr + rr : 0.7 * (lr + rr); break;
        case 3: p->rows = 0.7 * lr; break;
        case 2: p->rows = 0.3 * (lr < rr ? lr : rr); break;
        default: p->rows = lr + rr; break;
        }
        if (p->rows < 1.0) p->rows = 1.0;
        below = p;
    }
    return below;
}

// ---------------------------------------------------------------- COUNT(*) shortcut

namespace {

// traver_check_expr callback: stops (0) at a ROWNUM of query q.
int8_t is_own_rownum(Expr* e, void* q, void*) {
    return e && e->tag == T_ExprRownum && static_cast<ExprRownum*>(e)->query == q ? 0 : -1;
}

int isolation_level() {
    Thd* thd = _curr_thd;
    if (thd->trans) return thd->trans->iso_level;
    return thd->session ? thd->session->iso_level : 1;
}

// Answers SELECT COUNT(*) FROM t from the table's row count. Never for a table whose
// rows are filtered by label security or row policies: the count would include rows
// the session may not see; nor beside a sub-link, whose own aggregates the replacement
// of the query's COUNT(*) would reach.
bool count_star_shortcut(Query* q) {
    // the kept row count is the committed one: right for READ COMMITTED only; a
    // repeatable-read or serializable snapshot counts the rows it sees
    if (isolation_level() != 1) return false;
    if (q->where || length(q->aggrs) != 1 || q->group_keys || q->parent || q->pulled_sublinks || q->sublinks)
        return false;
    auto* rel = static_cast<Relation*>(lfirst(q->from_list));
    if (rel->tag != T_RTable || rel->restriction || rel->vpd_filter) return false;
    auto* rt = static_cast<RTable*>(rel);
    Table* t = rt->table;
    if (!t || rt->partitions || rel->clip_names || rel->clip_count) return false;
    if (t->hdr.is_sys || (t->kind != TAB_HEAP && t->kind != TAB_IOT)) return false;
    if (t->ols_pid || t->vpd_policies) return false;
    auto* a = static_cast<AggrItem*>(lfirst(q->aggrs));
    if (!a->func_name || strcasecmp(a->func_name, "COUNT") != 0 || !a->star || a->distinct) return false;
    auto* rc = makeNode(ExprCountStar, T_ExprCountStar);
    rc->type = get_sys_type(TYPE_I8);
    rc->precision = -1;
    rc->db_id = t->hdr.db_id;
    rc->table_id = t->hdr.obj_id;
    Expr* target = a->ref;
    if (target && target->name) rc->name = mc_strdup(curr_mem(), target->name);
    foreach (c, q->targets)
        c->data.ptr_value = traver_modify_expr(static_cast<Expr*>(lfirst(c)), replace_expr, target, rc);
    q->from_list = nullptr;
    q->aggrs = nullptr;
    return true;
}

}  // namespace

Path* path_one_qry(MemCtx* ctx, Query* q) {
    check_kill();  // a client gone while a statement of many queries is planned
    if (!q->from_list) return nullptr;
    pretreat_where_clause(q);
    Path* path;
    if (length(q->from_list) >= 2) {
        if (path_optimizer_mode() >= 2 && !q->aggrs && !q->group_keys && q->parallel <= 1) path = path_scan2(ctx, q);
        else path = path_scan(ctx, q);
    } else {
        if (count_star_shortcut(q)) return nullptr;
        path = path_scan(ctx, q);
    }
    if (!path) return nullptr;
    SV_ASSERT(covers_query(q, path));  // P11
    if (q->where && q->remote_count == 0) {
        // conditions on the query's ROWNUM stay at query level: they count the rows the
        // FROM part delivers, which the ROWNUM source above it does
        Expr* keep = nullptr;
        Expr* move = nullptr;
        foreach (c, expand_and_expr(q->where)) {
            auto* e = static_cast<Expr*>(lfirst(c));
            if (traver_check_expr(e, is_own_rownum, q, nullptr) == 0) keep = make_and_expr(keep, e);
            else move = make_and_expr(move, e);
        }
        if (!keep) move = q->where;  // the condition as it was, when all of it moves
        path->filter = make_and_expr(path->filter, move);
        q->where = keep;
    }
    adjust_path_expr(path);
    foreach (c, q->sublinks) {
        auto* link = static_cast<ExprSubLink*>(lfirst(c));
        Query* s = link->subquery;
        if (!s) continue;
        pull_up(s);
        pretreat_sublink(q, link, path);
        s->path = s->setop ? path_setop(ctx, s->setop) : path_one_qry(ctx, s);
    }
    return path;
}

// ---------------------------------------------------------------- join and sub-query relations

namespace {

void member_subqueries(Relation* r, std::vector<RSubQry*>& out) {
    if (!r) return;
    if (r->tag == T_RSubQry) out.push_back(static_cast<RSubQry*>(r));
    if (r->tag != T_RSubJoin) return;
    member_subqueries(static_cast<RSubJoin*>(r)->left, out);
    member_subqueries(static_cast<RSubJoin*>(r)->right, out);
}

// A join slot over a member sub-query names the sub-query's own select-list expression,
// which stays valid when the sub-query gives way to its table. A member that stays a
// sub-query (grouped, distinct, limited) computes that expression inside its own operator
// only: once the join keeps the member's rows (a hash table, a sort), the expression would
// read whatever row the sub-query produced last. Such slots read the sub-query's output
// column instead, which its operator delivers with every row.
void bind_subquery_slots(Query* q, RSubJoin* j) {
    std::vector<RSubQry*> subs;
    member_subqueries(j->left, subs);
    member_subqueries(j->right, subs);
    if (subs.empty()) return;
    for (int i = 0; i < j->col_count; i++) {
        RelColumn* c = j->columns[i];
        if (!c || !c->expr) continue;
        for (RSubQry* sub : subs) {
            int k = sub->query ? member_no(c->expr, sub->query->targets) : -1;
            if (k < 0) continue;
            c->expr = subquery_output(q, sub, k);
            break;
        }
    }
}

}  // namespace

Path* path_join_rel(MemCtx* ctx, Query* q, RSubJoin* rel, List* exports) {
    pretreat_join(q, rel);
    bind_subquery_slots(q, rel);
    List *under = nullptr, *child_exports = nullptr, *rel_exports = nullptr;
    foreach (c, exports) {
        auto* e = static_cast<Expr*>(lfirst(c));
        if (!e || e->tag != T_ExprColumn) continue;
        auto* a = static_cast<ExprAttr*>(e);
        if (a->rel == rel) {
            if (a->field_no < 0 || a->field_no >= rel->col_count || !rel->columns[a->field_no]) continue;
            Expr* u = rel->columns[a->field_no]->expr;
            if (!u) continue;
            under = lappend(under, u);
            traver_expr(u, pick_expr_fields, q, &child_exports);
            rel_exports = lappend(rel_exports, a);
        } else if (e->type && e->type->type_id == TYPE_ROWID && !member(e, child_exports)) {
            child_exports = lappend(child_exports, e);
        } else if (a->rel && relation_within(a->rel, rel) && !member(e, under)) {
            // an enclosing join's slot names the member's column itself (slots of a nested
            // join are flattened), so this join outputs that column as it is
            under = lappend(under, e);
            traver_expr(e, pick_expr_fields, q, &child_exports);
            rel_exports = lappend(rel_exports, e);
        }
    }
    rel->export_list = under;
    List* conds = rel->join_cond ? expand_and_expr(rel->join_cond) : nullptr;
    foreach (c, conds) traver_expr(static_cast<Expr*>(lfirst(c)), pick_expr_fields, q, &child_exports);
    // the join's own filter: the WHERE conditions the push-down left above an outer join
    Expr* filter = make_and_expr(rel->filter, rel->restriction);
    if (filter) traver_expr(filter, pick_expr_fields, q, &child_exports);
    Path* L = path_one_rel(ctx, q, rel->left, child_exports);
    Path* R = path_one_rel(ctx, q, rel->right, child_exports);
    if (!L || !R) return nullptr;
    Path* J = rel->merge_join ? path_join4mergeinto(ctx, q, L, R, conds, JType(rel->join_type), under, false)
                              : path_join(ctx, q, L, R, conds, JType(rel->join_type), under, false);
    J->filter = filter;
    auto* p = reinterpret_cast<PathSubJoin*>(newNode(int(sizeof(PathSubJoin)), T_PathSubJoin));
    p->rels = J->rels;
    p->sel_cols = J->sel_cols;
    p->startup_cost = J->startup_cost;
    p->run_cost = J->run_cost;
    p->rows = J->rows;
    p->sub_path = J;
    p->rel = rel;
    p->out_exprs = rel_exports;
    return p;
}

Path* path_subqry_rel(MemCtx* ctx, Query* q, RSubQry* rel, List* exports) {
    push_down_export_exprs(rel, exports);
    if (rel->restriction) traver_expr(rel->restriction, pick_export_expr, q, &rel->export_list);
    Query* s = rel->query;
    Path* sp = nullptr;
    if (s) {
        pull_up(s);
        if (s->setop) {
            if (s->where) pretreat_where_clause(s);
            sp = path_setop(ctx, s->setop);
        } else {
            sp = path_one_qry(ctx, s);
        }
    }
    auto* p = reinterpret_cast<PathSubQry*>(newNode(int(sizeof(PathSubQry)), T_PathSubQry));
    p->rel = rel;
    p->sub_path = sp;
    if (sp) {
        p->startup_cost = sp->startup_cost;
        p->run_cost = sp->run_cost;
    }
    p->rows = rows_of(sp);
    p->rels = rel->rel_mask;
    p->filter = rel->restriction;
    p->out_exprs = rel->export_list;
    return p;
}
