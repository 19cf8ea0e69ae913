// pullup.cpp: FROM sub-queries and, inside sub-link sub-queries, inner joins merged into
// the query that contains them, with every reference redirected to what stands behind.
#include <string.h>

#include <vector>

#include "core/base/memctx.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/tree_depth.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/query_rewrite.h"
#include "sql/rewrite/where_rewrite.h"

static int8_t replace_belong_qry(Expr* e, void* from, void* to);

namespace {

thread_local int t_pullup_depth = 0;

// A sub-query whose rows stay the same when its clauses join the outer query's.
bool mergeable(Query* s, bool order_too) {
    if (!s || s->kind != 1 || s->setop || !s->from_list) return false;
    auto* first = static_cast<Relation*>(lfirst(s->from_list));
    if (first->tag == T_RSetOp) return false;
    if (s->aggrs || s->distinct || s->group_keys || s->having || s->uses_rownum || s->connect_by ||
        s->window_funcs || has_row_limit(s))
        return false;
    return !(order_too && s->order_items);
}

Expr* redir(Expr* e, Query* q, Relation* rel) { return e ? traver_modify_expr(e, redir_expr_to, q, rel) : e; }
void redir_list(List* l, Query* q, Relation* rel) {
    foreach (c, l) c->data.ptr_value = redir(static_cast<Expr*>(lfirst(c)), q, rel);
}
void reown(Expr* e, Query* from, Query* to) {
    if (e) traver_expr(e, replace_belong_qry, from, to);
}
void reown_list(List* l, Query* from, Query* to) {
    foreach (c, l) reown(static_cast<Expr*>(lfirst(c)), from, to);
}

// The conditions and slots of a FROM item's join tree: a join's ON condition reads its
// members' columns, which only the join reaches (a select list that reads no slot of the
// join, SELECT 5 FROM a JOIN b ON ..., leaves them unowned by the query they move to,
// and a column its query does not own is never asked of the scans beneath).
void reown_rel(Relation* r, Query* from, Query* to) {
    std::vector<Relation*> todo{r};
    while (!todo.empty()) {
        Relation* x = todo.back();
        todo.pop_back();
        if (!x || x->tag != T_RSubJoin) continue;
        auto* j = reinterpret_cast<RSubJoin*>(x);
        reown(j->join_cond, from, to);
        reown(j->filter, from, to);
        reown(j->restriction, from, to);
        for (int i = 0; i < j->col_count; i++)
            if (j->columns[i]) reown(j->columns[i]->expr, from, to);
        todo.push_back(j->left);
        todo.push_back(j->right);
    }
}

// The queries of a FROM relation: a sub-query's, or those under a join or set operation.
void rel_queries(Relation* r, std::vector<Query*>& out) {
    std::vector<Relation*> todo{r};
    while (!todo.empty()) {
        Relation* x = todo.back();
        todo.pop_back();
        if (!x) continue;
        if (x->tag == T_RSubQry) out.push_back(reinterpret_cast<RSubQry*>(x)->query);
        else if (x->tag == T_RSubJoin) {
            todo.push_back(reinterpret_cast<RSubJoin*>(x)->left);
            todo.push_back(reinterpret_cast<RSubJoin*>(x)->right);
        } else if (x->tag == T_RSetOp) {
            todo.push_back(reinterpret_cast<RSetOp*>(x)->left_input);
            todo.push_back(reinterpret_cast<RSetOp*>(x)->right_input);
        }
    }
}

// Every expression slot of query x and of the queries nested in it (sub-link and FROM
// sub-queries, joins, set-operation inputs), each query once. The expression walkers
// reach a sub-link's select list, WHERE and HAVING only; a sub-query's join conditions,
// grouping, ordering and nested FROM items are reached here.
using SlotFn = void (*)(Expr** slot, void* ctx);

void each_rel_slot(Relation* r, SlotFn fn, void* ctx, std::vector<Query*>& seen);

void each_query_slot(Query* x, SlotFn fn, void* ctx, std::vector<Query*>& seen) {
    if (!x) return;
    for (Query* s : seen)
        if (s == x) return;
    seen.push_back(x);
    TreeDepthGuard level(t_pullup_depth, "each_query_slot");
    auto list = [&](List* l) {
        for (List* c = l; c; c = lnext(c)) fn(reinterpret_cast<Expr**>(&c->data.ptr_value), ctx);
    };
    list(x->targets);
    fn(&x->where, ctx);
    fn(&x->having, ctx);
    foreach (c, x->join_conds) fn(&static_cast<JoinCond*>(lfirst(c))->cond, ctx);
    list(x->group_keys);
    foreach (c, x->order_items) fn(&static_cast<SortKey*>(lfirst(c))->expr, ctx);
    foreach (c, x->aggrs) fn(&static_cast<AggrItem*>(lfirst(c))->arg, ctx);
    fn(&x->connect_by, ctx);
    fn(&x->start_with, ctx);
    fn(&x->keep_cond, ctx);
    list(x->returning);
    list(x->pulled_sublinks);
    foreach (c, x->from_list) each_rel_slot(static_cast<Relation*>(lfirst(c)), fn, ctx, seen);
    List* links[2] = {x->sublinks, x->pulled_sublinks};
    for (List* l : links)
        foreach (c, l) {
            auto* s = static_cast<ExprSubLink*>(lfirst(c));
            if (s && s->tag == T_ExprSubLink) each_query_slot(s->subquery, fn, ctx, seen);
        }
}

void each_rel_slot(Relation* r, SlotFn fn, void* ctx, std::vector<Query*>& seen) {
    if (!r) return;
    fn(&r->restriction, ctx);
    fn(&r->join_cond, ctx);
    if (r->tag == T_RSubQry) {
        each_query_slot(reinterpret_cast<RSubQry*>(r)->query, fn, ctx, seen);
    } else if (r->tag == T_RSubJoin) {
        auto* j = reinterpret_cast<RSubJoin*>(r);
        fn(&j->filter, ctx);
        each_rel_slot(j->left, fn, ctx, seen);
        each_rel_slot(j->right, fn, ctx, seen);
    } else if (r->tag == T_RSetOp) {
        // a chain of set operations: its left spine in a loop, right inputs recurse
        std::vector<Relation*> rights;
        Relation* x = r;
        for (; x && x->tag == T_RSetOp; x = reinterpret_cast<RSetOp*>(x)->left_input) {
            if (x != r) {
                fn(&x->restriction, ctx);
                fn(&x->join_cond, ctx);
            }
            rights.push_back(reinterpret_cast<RSetOp*>(x)->right_input);
        }
        each_rel_slot(x, fn, ctx, seen);
        for (size_t i = rights.size(); i-- > 0;) each_rel_slot(rights[i], fn, ctx, seen);
    }
}

// Each query nested in q through its sub-links (q itself is not visited).
void each_sublink_query_slot(Query* q, SlotFn fn, void* ctx) {
    std::vector<Query*> seen{q};
    List* links[2] = {q->sublinks, q->pulled_sublinks};
    for (List* l : links)
        foreach (c, l) {
            auto* s = static_cast<ExprSubLink*>(lfirst(c));
            if (s && s->tag == T_ExprSubLink) each_query_slot(s->subquery, fn, ctx, seen);
        }
}

struct RedirCtx {
    Query* q;
    Relation* rel;
};

// A sub-query of q that reads a column of rel whose select-list entry holds a sub-query:
// merging rel would move that sub-query into the reading sub-query, where nothing plans
// it as that query's own (its dependency on q is not seen, so the reader took probe form
// with the sub-query as a key). Such a rel stays a relation.
bool nested_reads_sublink_target(Query* q, RSubQry* rel) {
    Query* s = rel->query;
    bool any = false;
    foreach (c, s->targets) any = any || expr_contain_sublink(static_cast<Expr*>(lfirst(c)));
    if (!any) return false;
    struct Ctx {
        RSubQry* rel;
        bool found;
    } ctx{rel, false};
    each_sublink_query_slot(
        q,
        [](Expr** slot, void* p) {
            auto* c = static_cast<Ctx*>(p);
            if (!*slot || c->found) return;
            traver_expr(
                *slot,
                [](Expr* e, void* p2, void*) -> int8_t {
                    auto* c2 = static_cast<Ctx*>(p2);
                    if (e->tag != T_ExprColumn || static_cast<ExprAttr*>(e)->rel != c2->rel) return 1;
                    int k = static_cast<ExprAttr*>(e)->field_no;
                    auto* t = k >= 0 ? static_cast<Expr*>(nth(k, c2->rel->query->targets)) : nullptr;
                    if (t && expr_contain_sublink(t)) c2->found = true;
                    return 1;
                },
                c, nullptr);
        },
        &ctx);
    return ctx.found;
}

// A select-list entry that reads column k of rel as it is, where the FROM item's column
// list renamed that column (SELECT * FROM (SELECT id FROM t) x(q)): what stands behind it
// shows under the list's name, as the sub-query's own output would.
Expr* under_listed_name(Expr* old, Expr* now, Relation* rel) {
    if (!old || now == old || old->tag != T_ExprColumn || (old->name && *old->name))
        return now;
    auto* a = static_cast<ExprAttr*>(old);
    if (a->rel != rel || rel->tag != T_RSubQry || rel->from_view || a->field_no < 0 || a->field_no >= rel->col_count)
        return now;
    RelColumn* c = rel->columns[a->field_no];
    // without a list a slot's alias is its name, which the target already shows
    if (!c || !c->alias || !*c->alias || (c->name && strcmp(c->alias, c->name) == 0)) return now;
    Expr* copy = dup_expr(curr_mem(), now);
    copy->name = mc_strdup(curr_mem(), c->alias);
    return copy;
}

}  // namespace

// traver_expr callback (from: Query*, to: Query*): columns owned by `from` move to `to`,
// also inside a join relation whose column it meets.
static int8_t replace_belong_qry(Expr* e, void* from, void* to) {
    if (e->tag != T_ExprColumn) return 1;
    auto* a = static_cast<ExprAttr*>(e);
    if (a->home != from) return 1;
    a->home = static_cast<Query*>(to);
    if (a->rel && a->rel->tag == T_RSubJoin) {
        auto* j = reinterpret_cast<RSubJoin*>(a->rel);
        reown(j->join_cond, static_cast<Query*>(from), static_cast<Query*>(to));
        for (int i = 0; i < j->col_count; i++)
            if (j->columns[i]) reown(j->columns[i]->expr, static_cast<Query*>(from), static_cast<Query*>(to));
    }
    return 1;
}

static void redir_pqry(Query* to, Query* from, Query* q) {
    std::vector<Query*> todo{q};
    std::vector<Query*> seen;
    while (!todo.empty()) {
        Query* x = todo.back();
        todo.pop_back();
        if (!x) continue;
        bool again = false;
        for (Query* s : seen) again = again || s == x;
        if (again) continue;
        seen.push_back(x);
        if (x->parent == from && x != from) x->parent = to;
        bool has_to = member(to, x->outer_qrys);
        for (List* c = x->outer_qrys; c; c = lnext(c))
            if (lfirst(c) == from && x != to) {
                if (has_to) {
                    x->outer_qrys = lremove(from, x->outer_qrys);
                    break;
                }
                c->data.ptr_value = to;
                has_to = true;
            }
        List* links[2] = {x->sublinks, x->pulled_sublinks};
        for (List* l : links)
            foreach (c, l) {
                auto* s = static_cast<ExprSubLink*>(lfirst(c));
                if (s && s->tag == T_ExprSubLink) todo.push_back(s->subquery);
            }
        foreach (c, x->from_list) rel_queries(static_cast<Relation*>(lfirst(c)), todo);
    }
}

// Merges sub, the query of FROM relation rel, into outer: relations, columns, conditions
// and sub-links move up, references to rel's columns become sub's targets.
static void merge_qry(Query* outer, Relation* rel, Query* sub) {
    TreeDepthGuard level(t_pullup_depth, "merge_qry");
    redir_pqry(outer, sub, sub);
    if (rel->restriction) outer->where = make_and_expr(outer->where, rel->restriction);
    // step 3: what sub owned, outer owns now
    reown_list(sub->columns, sub, outer->scope);
    reown_list(sub->targets, sub, outer->scope);
    reown_list(sub->pulled_sublinks, sub, outer->scope);
    reown(sub->where, sub, outer->scope);
    reown_list(sub->group_keys, sub, outer->scope);
    foreach (c, sub->order_items) reown(static_cast<SortKey*>(lfirst(c))->expr, sub, outer->scope);
    reown(sub->having, sub, outer->scope);
    foreach (c, sub->from_list) reown_rel(static_cast<Relation*>(lfirst(c)), sub, outer->scope);
    // step 4: relations, columns, shared expressions and sub-links move up
    foreach (c, sub->from_list) outer->from_list = lappend(outer->from_list, lfirst(c));
    foreach (c, sub->columns) outer->columns = lappend(outer->columns, lfirst(c));
    foreach (c, sub->derived_exprs) outer->derived_exprs = lappend(outer->derived_exprs, lfirst(c));
    outer->derived_index = nullptr;
    foreach (c, sub->sublinks) outer->sublinks = lappend(outer->sublinks, lfirst(c));
    List* pulled_from_sub = sub->pulled_sublinks;
    foreach (c, pulled_from_sub) outer->pulled_sublinks = lappend(outer->pulled_sublinks, lfirst(c));
    foreach (c, sub->seq_exprs) outer->seq_exprs = lappend(outer->seq_exprs, lfirst(c));
    foreach (c, sub->outer_qrys)
        if (lfirst(c) != outer && !member(lfirst(c), outer->outer_qrys)) outer->outer_qrys = lappend(outer->outer_qrys, lfirst(c));
    if (sub->local_only) outer->local_only = 1;
    if (sub->no_plan_reuse) outer->no_plan_reuse = 1;
    // step 5: references to rel's columns become what stands behind them
    for (List* c = outer->targets; c; c = lnext(c)) {
        auto* old = static_cast<Expr*>(lfirst(c));
        Expr* now = under_listed_name(old, redir(old, outer, rel), rel);
        c->data.ptr_value = now;
        for (List* g = outer->group_keys; g; g = lnext(g))
            if (lfirst(g) == old) g->data.ptr_value = now;
    }
    foreach (c, outer->set_items) {
        auto* item = static_cast<UpdSetItem*>(lfirst(c));
        if (!rel->from_view) item->target = redir(item->target, outer, rel);
        item->value = redir(item->value, outer, rel);
    }
    redir_list(outer->returning, outer, rel);
    foreach (c, outer->pulled_sublinks) redir(static_cast<Expr*>(lfirst(c)), outer, rel);
    outer->where = redir(outer->where, outer, rel);
    outer->where = make_and_expr(outer->where, sub->where);
    foreach (c, outer->aggrs) {
        auto* a = static_cast<AggrItem*>(lfirst(c));
        a->arg = redir(a->arg, outer, rel);
    }
    redir_list(outer->insert_cols, outer, rel);
    redir_list(outer->group_keys, outer, rel);
    foreach (c, outer->order_items) {
        auto* k = static_cast<SortKey*>(lfirst(c));
        k->expr = redir(k->expr, outer, rel);
    }
    outer->having = redir(outer->having, outer, rel);
    outer->connect_by = redir(outer->connect_by, outer, rel);
    outer->start_with = redir(outer->start_with, outer, rel);
    outer->keep_cond = redir(outer->keep_cond, outer, rel);
    // the sub-queries of outer read rel's columns anywhere in them: in their join
    // conditions, grouping and nested FROM items too
    RedirCtx rc{outer, rel};
    each_sublink_query_slot(
        outer,
        [](Expr** slot, void* p) {
            auto* c = static_cast<RedirCtx*>(p);
            *slot = redir(*slot, c->q, c->rel);
        },
        &rc);
    // rel is gone: its columns leave the list of the query's columns
    List* kept = nullptr;
    foreach (c, outer->columns) {
        auto* a = static_cast<ExprAttr*>(lfirst(c));
        if (a->tag != T_ExprColumn || a->rel != rel) kept = lappend(kept, a);
    }
    outer->columns = kept;
}

// A new query holding the flattened inner join, or null when the join is not inner.
static Query* pullup_join(RSubJoin* j, int level) {
    if (j->join_type != 0) return nullptr;
    TreeDepthGuard guard(t_pullup_depth, "pullup_join");
    Query* nq = make_query(1, nullptr);
    nq->where = j->join_cond;
    Relation* sides[2] = {j->left, j->right};
    for (Relation* side : sides) {
        Query* merged = nullptr;
        if (side->tag == T_RSubJoin && reinterpret_cast<RSubJoin*>(side)->join_type == 0 &&
            !reinterpret_cast<RSubJoin*>(side)->uses_rownum) {
            merged = pullup_join(reinterpret_cast<RSubJoin*>(side), level);
        } else if (side->tag == T_RSubQry && mergeable(reinterpret_cast<RSubQry*>(side)->query, false)) {
            merged = reinterpret_cast<RSubQry*>(side)->query;
            pullup_subqry(merged, level);
            pullup_sublinks(merged);
        }
        if (!merged) {
            nq->from_list = lappend(nq->from_list, side);
            continue;
        }
        nq->where = redir(nq->where, nq, side);
        for (int i = 0; i < j->col_count; i++)
            if (j->columns[i]) j->columns[i]->expr = redir(j->columns[i]->expr, nq, side);
        merge_qry(nq, side, merged);
    }
    for (int i = 0; i < j->col_count; i++) {
        Expr* e = j->columns[i] ? j->columns[i]->expr : nullptr;
        if (e && e->tag == T_ExprColumn && !member(e, nq->columns)) nq->columns = lappend(nq->columns, e);
    }
    return nq;
}

void pullup_subqry(Query* query, int level) {
    TreeDepthGuard guard(t_pullup_depth, "pullup_subqry");
    foreach (c, query->join_conds) query->where = make_and_expr(query->where, static_cast<JoinCond*>(lfirst(c))->cond);
    query->join_conds = nullptr;
    List* old = query->from_list;
    query->from_list = nullptr;
    foreach (c, old) {
        auto* r = static_cast<Relation*>(lfirst(c));
        if (r->tag == T_RSubJoin && level != 1) {
            auto* j = reinterpret_cast<RSubJoin*>(r);
            Query* flat = j->join_type == 0 && !j->uses_rownum ? pullup_join(j, level) : nullptr;
            if (flat) {
                merge_qry(query, r, flat);
                continue;
            }
        } else if (r->tag == T_RSubQry && mergeable(reinterpret_cast<RSubQry*>(r)->query, true) &&
                   !nested_reads_sublink_target(query, reinterpret_cast<RSubQry*>(r))) {
            Query* s = reinterpret_cast<RSubQry*>(r)->query;
            pullup_subqry(s, level);
            pullup_sublinks(s);
            merge_qry(query, r, s);
            continue;
        }
        query->from_list = lappend(query->from_list, r);
    }
}
