// sublink_pullup.cpp: sub-links taken out of a query's WHERE and turned into probe form
// (semi-join, anti-join, hash probe), and the pretreatment of those that stay filters.
#include <string.h>

#include <vector>

#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/tree_depth.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_oper.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/query_rewrite.h"
#include "sql/rewrite/where_rewrite.h"
#include "types/registry.h"

static void pick_above_expr_list2(Query* s, Query* q, List** out);

namespace {

thread_local int t_sublink_depth = 0;

constexpr int SL_EXISTS = 0, SL_EXIST_TEST = 1, SL_NOT_EXISTS = 2, SL_ALL = 3, SL_ANY = 4, SL_COMPARE = 5,
              SL_SCALAR = 7;

int op_code_of(const char* name) {
    if (!strcmp(name, "=")) return 1;
    if (!strcmp(name, ">")) return 2;
    if (!strcmp(name, "<")) return 3;
    if (!strcmp(name, ">=")) return 4;
    if (!strcmp(name, "<=")) return 5;
    return 6;
}

// A sub-query that keeps its own rows: ROWNUM anywhere in its FROM tree, or a row limit.
bool keeps_rows(Query* s) { return check_use_rownum(s) || has_row_limit(s); }

// How many sub-link nodes of q's clauses stand for sub-query s: the node itself wherever
// it is read, and the renamed copies of an output (a FROM sub-query's select-list
// sub-query that the merge redirected under the outer query's alias, a view's column
// name), which share the node's sub-query.
int sublink_uses(Query* q, Query* s) {
    struct Ctx {
        Query* s;
        int n;
    } ctx{s, 0};
    auto walk = [&](Expr* e) {
        if (e)
            traver_expr(
                e,
                [](Expr* x, void* p, void*) -> int8_t {
                    auto* c = static_cast<Ctx*>(p);
                    if (x->tag == T_ExprSubLink && static_cast<ExprSubLink*>(x)->subquery == c->s) c->n++;
                    return 1;
                },
                &ctx, nullptr);
    };
    foreach (c, q->targets) walk(static_cast<Expr*>(lfirst(c)));
    walk(q->where);
    walk(q->having);
    foreach (c, q->group_keys) walk(static_cast<Expr*>(lfirst(c)));
    foreach (c, q->order_items) walk(static_cast<SortKey*>(lfirst(c))->expr);
    foreach (c, q->aggrs) walk(static_cast<AggrItem*>(lfirst(c))->arg);
    foreach (c, q->set_items) walk(static_cast<UpdSetItem*>(lfirst(c))->value);
    foreach (c, q->returning) walk(static_cast<Expr*>(lfirst(c)));
    walk(q->connect_by);
    walk(q->start_with);
    walk(q->keep_cond);
    return ctx.n;
}

// A sub-link of the WHERE that something else of q also reads (the select list reads
// the same sub-query after a FROM sub-query's merge): taken out, its sub-query would be
// rewritten for the predicate while the other reader computes it as a value, so it stays
// where it is, one node that the filter and the other readers share.
bool read_elsewhere(Query* q, ExprSubLink* l) { return l->subquery && sublink_uses(q, l->subquery) > 1; }

// l leaves the WHERE and q's list of sub-links, and so does every node of that list over
// l's sub-query (the node a renamed copy was made from: read nowhere else, it would be
// pretreated and rewrite the sub-query that l now owns).
void unlist(Query* q, ExprSubLink* l) {
    List* kept = nullptr;
    foreach (c, q->sublinks) {
        auto* x = static_cast<ExprSubLink*>(lfirst(c));
        if (x == l || (x && x->tag == T_ExprSubLink && x->subquery == l->subquery)) continue;
        kept = lappend(kept, x);
    }
    q->sublinks = kept;
}

// EXISTS needs no select list: without aggregates the targets and grouping go (HAVING
// keeps its grouping), and DISTINCT changes nothing.
void drop_exists_targets(Query* s) {
    if (s->aggrs || has_row_limit(s)) return;
    s->targets = nullptr;
    if (!s->having) s->group_keys = nullptr;
    s->distinct = 0;
}

bool target_reads(Query* s) {
    foreach (c, s->targets)
        if (qry_expr_relevancy(s, static_cast<Expr*>(lfirst(c))) & 2) return true;
    return false;
}

// The probe form of sub-query s: the inner keys first, then the columns the mixed
// conjuncts read, then every earlier target (the map records where each went).
void make_probe_targets(ExprSubLink* l, Query* s, List* inner_keys, List* mixed) {
    List* targets = nullptr;
    foreach (c, inner_keys) targets = lappend(targets, lfirst(c));
    List* cols = nullptr;
    foreach (c, mixed) traver_expr(static_cast<Expr*>(lfirst(c)), pick_expr_fields, s, &cols);
    foreach (c, cols)
        if (!member(lfirst(c), targets)) targets = lappend(targets, lfirst(c));
    int n = length(s->targets);
    l->target_map = n ? static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t) * size_t(n))) : nullptr;
    l->target_count = n;
    int i = 0;
    foreach (c, s->targets) {
        int at = member_no(lfirst(c), targets);
        if (at < 0) {
            targets = lappend(targets, lfirst(c));
            at = length(targets) - 1;
        }
        l->target_map[i++] = at;
    }
    s->targets = targets;
}

Expr* and_list(List* l) {
    Expr* r = nullptr;
    foreach (c, l) r = make_and_expr(r, static_cast<Expr*>(lfirst(c)));
    return r;
}

// Steps e and f of the pull-up (and 5, 6 of the pretreatment): true when l took probe
// form.
bool to_probe_form(ExprSubLink* l, Query* s, Expr* local, Expr* outer_only, List* inner_keys, List* outer_keys,
                   List* mixed) {
    if (!inner_keys) return false;
    if (!s->aggrs) {
        s->where = local;
        make_probe_targets(l, s, inner_keys, mixed);
        // the enclosing-only conditions are kept with the probe, never dropped
        l->extra_cond = make_and_expr(outer_only, and_list(mixed));
        l->outer_keys = outer_keys;
        return true;
    }
    // Grouped by the keys, an outer row without matching rows finds no group, where the
    // aggregate over no rows gave one row: only a single aggregate value compared or
    // returned (NULL for no group, COUNT 0 through count_agg) gives the same answer.
    // EXISTS, ANY and ALL over an aggregate, an expression over one, GROUP BY, HAVING and
    // mixed conjuncts stay as they are.
    if ((l->kind != SL_COMPARE && l->kind != SL_SCALAR) || s->group_keys || mixed || s->having) return false;
    if (length(s->targets) != 1 || static_cast<Expr*>(lfirst(s->targets))->tag != T_ExprAggr) return false;
    AggrItem* item = static_cast<ExprAggrRef*>(lfirst(s->targets))->aggr;
    const char* fname = !item ? nullptr : item->func_name ? item->func_name : (item->aggr ? item->aggr->name : nullptr);
    if (fname && !strcmp(fname, "COUNT")) {
        // a comparison with a COUNT over no rows compares with 0, which no group of the
        // probe holds: it stays a filter, run per outer row
        if (l->kind == SL_COMPARE) return false;
        l->count_agg = 1;
    }
    make_probe_targets(l, s, inner_keys, nullptr);
    foreach (c, inner_keys) s->group_keys = lappend(s->group_keys, lfirst(c));
    s->where = local;
    l->outer_keys = outer_keys;
    l->extra_cond = outer_only;
    return true;
}

bool left_reads_sublink(ExprSubLink* l) {
    foreach (c, l->left_exprs)
        if (expr_contain_sublink(static_cast<Expr*>(lfirst(c)))) return true;
    return false;
}

ExprSubLink* new_sublink(Query* s, int kind, int op_code, Expr* left) {
    auto* l = reinterpret_cast<ExprSubLink*>(new_expr(T_ExprSubLink, SysTypeBool, -1));
    l->kind = kind;
    l->op_code = op_code;
    l->subquery = s;
    if (left) l->left_exprs = lappend(nullptr, left);
    return l;
}

// A comparison "x op (single-row sub-query)" that can leave the condition, as a new
// sub-link; null when it cannot.
ExprSubLink* comparison_link(Query* q, ExprOp* o) {
    static const char* const ops[] = {"=", ">", "<", ">=", "<=", "<>"};
    if (!o->left || !o->right || o->right->tag != T_ExprSubLink || o->left->tag == T_ExprSubLink) return nullptr;
    const char* name = o->oper && o->oper->name ? o->oper->name : (o->op ? o->op : "");
    bool known = false;
    for (const char* k : ops) known = known || !strcmp(k, name);
    auto* old = static_cast<ExprSubLink*>(o->right);
    Query* s = old->subquery;
    if (!known || !s || !s->targets || check_above_depend(s, q) != 1 || keeps_rows(s) || read_elsewhere(q, old))
        return nullptr;
    unlist(q, old);
    if (!s->aggrs && s->from_list) {
        Expr* target = static_cast<Expr*>(lfirst(s->targets));
        Expr* left = o->oper && o->oper->left ? cast_expr(o->left, o->oper->left, -1) : o->left;
        Expr* right = o->oper && o->oper->right ? cast_expr(target, o->oper->right, -1) : target;
        s->where = make_and_expr(s->where, make_expr_op(name, left, right, nullptr));
        return new_sublink(s, SL_EXIST_TEST, 0, nullptr);
    }
    return new_sublink(s, SL_COMPARE, op_code_of(name), o->left);
}

}  // namespace

// The WHERE without its pullable conjuncts (sub-links, and comparisons with a
// single-row sub-query made into new sub-links), which go to *links.
static Expr* split_sublink_expr(Query* q, Expr* cond, List** links) {
    if (!cond) return nullptr;
    TreeDepthGuard level(t_sublink_depth, "split_sublink_expr");
    if (cond->tag == T_ExprAnd) {
        auto* b = static_cast<ExprBool*>(cond);
        Expr* l = split_sublink_expr(q, b->left, links);
        Expr* r = split_sublink_expr(q, b->right, links);
        return l == b->left && r == b->right ? cond : make_and_expr(l, r);
    }
    if (cond->tag == T_ExprSubLink) {
        if (read_elsewhere(q, static_cast<ExprSubLink*>(cond))) return cond;
        unlist(q, static_cast<ExprSubLink*>(cond));
        *links = lappend(*links, cond);
        return nullptr;
    }
    if (cond->tag == T_ExprOp)
        if (ExprSubLink* l = comparison_link(q, static_cast<ExprOp*>(cond))) {
            *links = lappend(*links, l);
            return nullptr;
        }
    return cond;
}

// The conjuncts of sub-query s's WHERE by what they read: s alone (local), enclosing
// queries alone (outer_only), an "=" between the two (inner and outer keys), the rest
// (mixed).
static void split_sublink_where(Query* s, Expr* where, Expr** local, Expr** outer_only, List** inner_keys,
                                List** outer_keys, List** mixed) {
    *local = *outer_only = nullptr;
    *inner_keys = *outer_keys = *mixed = nullptr;
    foreach (c, expand_and_expr(where)) {
        auto* e = static_cast<Expr*>(lfirst(c));
        int r = qry_expr_relevancy(s, e);
        if (r == 2) {
            *outer_only = make_and_expr(*outer_only, e);
            continue;
        }
        if (r != 3) {
            *local = make_and_expr(*local, e);
            continue;
        }
        Expr* in = nullptr;
        Expr* out = nullptr;
        if (e->tag == T_ExprOp) {
            auto* o = static_cast<ExprOp*>(e);
            const char* name = o->oper && o->oper->name ? o->oper->name : (o->op ? o->op : "");
            if (!strcmp(name, "=") && o->left && o->right) {
                int lr = qry_expr_relevancy(s, o->left), rr = qry_expr_relevancy(s, o->right);
                if (lr == 1 && rr == 2) in = o->left, out = o->right;
                else if (lr == 2 && rr == 1) in = o->right, out = o->left;
            }
        }
        if (in && out && in->type && out->type) {
            bool num = out->type->type_id == TYPE_NUM;
            if (in->type != out->type || (num && in->precision != out->precision)) {
                try {
                    in = cast_expr(in, out->type, num ? out->precision : -1);
                } catch (const OMEx1&) {
                    clear_pending_error();
                    in = nullptr;
                }
            }
        } else {
            in = nullptr;
        }
        if (in) {
            *inner_keys = lappend(*inner_keys, in);
            *outer_keys = lappend(*outer_keys, out);
        } else {
            *mixed = lappend(*mixed, e);
        }
    }
}

// An uncorrelated IN: the simple constraints of the sub-query on its targets, written
// over the left expressions instead, are ANDed onto the query's WHERE.
static void transfer_constraint_parent(Query* q, ExprSubLink* l) {
    Query* s = l->subquery;
    List* constraints = nullptr;
    split_constraints(s->where, &constraints);
    foreach (c, constraints) {
        auto* e = static_cast<Expr*>(lfirst(c));
        Expr* col = nullptr;
        if (e->tag == T_ExprIn) col = static_cast<ExprIn*>(e)->tested;
        else if (e->tag == T_ExprBetween) col = static_cast<ExprBetween*>(e)->value;
        else if (e->tag == T_ExprOp) {
            auto* o = static_cast<ExprOp*>(e);
            col = o->left && o->left->tag == T_ExprColumn ? o->left : o->right;
        }
        if (!col || col->tag != T_ExprColumn) continue;
        int at = member_no(col, s->targets);
        auto* left = at < 0 ? nullptr : static_cast<Expr*>(nth(at, l->left_exprs));
        // the left value must compare as the column does
        if (!left || !left->type || left->type != col->type || left->precision != col->precision) continue;
        struct Swap {
            Expr* from;
            Expr* to;
        } sw{col, left};
        Expr* copy = traver_modify_expr(
            Copy_Expr(e),
            [](Expr* x, void* p, void*) -> Expr* {
                auto* w = static_cast<Swap*>(p);
                return x == w->from ? w->to : x;
            },
            &sw, nullptr);
        q->where = make_and_expr(q->where, copy);
    }
}

// ---------------------------------------------------------------- forcing for differential tests

int path_forced_join() {
    if (!sv_faults_armed.load(std::memory_order_relaxed)) return PATH_FORCE_NONE;
    if (SV_FAULT_POINT("sql.path.join_nestloop")) return PATH_FORCE_NESTLOOP;
    if (SV_FAULT_POINT("sql.path.join_hash")) return PATH_FORCE_HASH;
    if (SV_FAULT_POINT("sql.path.join_index")) return PATH_FORCE_INDEX;
    return PATH_FORCE_NONE;
}

int path_forced_sublink() {
    if (!sv_faults_armed.load(std::memory_order_relaxed)) return PATH_FORCE_NONE;
    if (SV_FAULT_POINT("sql.path.sublink_filter")) return PATH_FORCE_FILTER;
    if (SV_FAULT_POINT("sql.path.sublink_hash")) return PATH_FORCE_HASH;
    if (SV_FAULT_POINT("sql.path.sublink_index")) return PATH_FORCE_INDEX;
    return PATH_FORCE_NONE;
}

void pullup_sublinks(Query* q) {
    TreeDepthGuard level(t_sublink_depth, "pullup_sublinks");
    if (!q->where) return;
    if (q->where->tag == T_ExprOr) q->where = or_to_and(q->where);
    List* links = nullptr;
    q->where = split_sublink_expr(q, q->where, &links);
    List* pulled = nullptr;
    foreach (c, links) {
        check_stmt_cancel();
        auto* l = static_cast<ExprSubLink*>(lfirst(c));
        Query* s = l->subquery;
        if (l->kind <= SL_NOT_EXISTS) drop_exists_targets(s);
        pullup_subqry(s, 2);
        int d = check_above_depend(s, q);
        bool r = keeps_rows(s);
        bool take = false;
        // differential tests keep every sub-link in its filter form; decided before the
        // probe form is tried, since trying it rewrites the sub-query's conditions
        if (path_forced_sublink() == PATH_FORCE_FILTER || left_reads_sublink(l)) {
            // a sub-query among the left operands (x IN (...) with x itself a scalar
            // sub-query) is computed only by the filter: the probe form lost its NULL
            take = false;
        } else if (r || d != 1) {
            // uncorrelated NOT IN and IN: probed by value, NULLs seen by the probe. A NOT IN
            // of several columns stays a filter: a row with a NULL on either side is FALSE
            // against a row that differs in another column and UNKNOWN against one that
            // does not, so it must be tested against every row, which the filter's table
            // with its NULL-bearing rows beside it does and a probe by equal keys cannot.
            bool not_in = l->kind == SL_ALL && l->op_code == 6 && length(l->left_exprs) <= 1;
            bool in = l->kind == SL_ANY && l->op_code == 1;
            take = d == 0 && !r && (not_in || in);
            if (take && in) transfer_constraint_parent(q, l);
        } else if (!(l->kind > SL_NOT_EXISTS && target_reads(s))) {
            Expr *local, *outer_only;
            List *inner, *outer, *mixed;
            split_sublink_where(s, s->where, &local, &outer_only, &inner, &outer, &mixed);
            take = to_probe_form(l, s, local, outer_only, inner, outer, mixed);
        }
        if (take) {
            pulled = lappend(pulled, l);
        } else {
            q->where = make_and_expr(q->where, l);
            q->sublinks = lappend(q->sublinks, l);
        }
    }
    foreach (c, pulled) q->pulled_sublinks = lappend(q->pulled_sublinks, lfirst(c));
}

namespace {
void pretreat_one(Query* q, ExprSubLink* l, Path* path);

// The renamed copies of l among q's outputs, ordering, grouping and HAVING (shallow
// copies over the same sub-query with its kind, operator and left operands) take l's
// pretreatment now, before any operator asks what they read: an operator between the scan
// and the output (a window, a sort) carries the columns its outputs read, the probe's
// outer keys among them.
void share_pretreatment(Query* q, ExprSubLink* l) {
    auto walk = [&](Expr* e) {
        if (e)
            traver_expr(
                e,
                [](Expr* x, void* p, void*) -> int8_t {
                    auto* l2 = static_cast<ExprSubLink*>(p);
                    if (x != l2 && x->tag == T_ExprSubLink && sublink_copy_of(static_cast<ExprSubLink*>(x), l2))
                        adopt_pretreatment(static_cast<ExprSubLink*>(x), l2);
                    return 1;
                },
                l, nullptr);
    };
    foreach (c, q->targets) walk(static_cast<Expr*>(lfirst(c)));
    foreach (c, q->order_items) walk(static_cast<SortKey*>(lfirst(c))->expr);
    foreach (c, q->group_keys) walk(static_cast<Expr*>(lfirst(c)));
    foreach (c, q->aggrs) walk(static_cast<AggrItem*>(lfirst(c))->arg);
    walk(q->having);
    walk(q->where);
}
}  // namespace

bool sublink_copy_of(const ExprSubLink* c, const ExprSubLink* l) {
    if (c == l || c->subquery != l->subquery || c->kind != l->kind || c->op_code != l->op_code ||
        c->row_opt != l->row_opt || length(c->left_exprs) != length(l->left_exprs))
        return false;
    for (List *a = c->left_exprs, *b = l->left_exprs; a && b; a = lnext(a), b = lnext(b))
        if (lfirst(a) != lfirst(b)) return false;
    return true;
}

void adopt_pretreatment(ExprSubLink* c, const ExprSubLink* l) {
    c->outer_keys = l->outer_keys;
    c->outer_refs = l->outer_refs;
    c->extra_cond = l->extra_cond;
    c->target_map = l->target_map;
    c->target_count = l->target_count;
    c->count_agg = l->count_agg;
}

void pretreat_sublink(Query* q, ExprSubLink* l, Path* path) {
    pretreat_one(q, l, path);
    share_pretreatment(q, l);
}

namespace {
void pretreat_one(Query* q, ExprSubLink* l, Path* path) {
    Query* s = l->subquery;
    if (!s) return;
    if (l->kind == SL_EXISTS) drop_exists_targets(s);
    if (keeps_rows(s) || check_above_depend(s, q) != 1) {
        l->outer_refs = pick_above_expr_list(s, q);
        return;
    }
    if (l->kind > SL_NOT_EXISTS && target_reads(s)) return;
    Expr *local, *outer_only;
    List *inner, *outer, *mixed;
    split_sublink_where(s, s->where, &local, &outer_only, &inner, &outer, &mixed);
    if (!s->aggrs && inner && l->kind == SL_SCALAR && length(s->from_list) == 1 &&
        static_cast<Relation*>(lfirst(s->from_list))->tag == T_RTable && can_use_idx_path(s, local, path))
        return;
    to_probe_form(l, s, local, outer_only, inner, outer, mixed);
}
}  // namespace

// ---------------------------------------------------------------- outer references

namespace {
bool encloses(Query* owner, Query* q) {
    for (Query* p = q; p; p = p->parent)
        if (p == owner) return true;
    return false;
}
}  // namespace

// traver_expr callback (query: Query*, out: List**) of those lists.
static int8_t pick_above_expr(Expr* e, void* query, void* out) {
    auto* q = static_cast<Query*>(query);
    auto** list = static_cast<List**>(out);
    if (e->tag == T_ExprColumn) {
        Query* home = static_cast<ExprAttr*>(e)->home;
        if (home && encloses(home, q) && !member(e, *list)) *list = lappend(*list, e);
        return 1;
    }
    if (e->tag == T_ExprSubLink) {
        Query* s = static_cast<ExprSubLink*>(e)->subquery;
        if (s && member(q, s->outer_qrys)) pick_above_expr_list2(s, q, list);
    }
    return 1;
}

void pick_above_expr_list(Query* s, Query* q, List** out) {
    TreeDepthGuard level(t_sublink_depth, "pick_above_expr_list");
    auto walk = [&](Expr* e) {
        if (e) traver_expr(e, pick_above_expr, q, out);
    };
    foreach (c, s->targets) walk(static_cast<Expr*>(lfirst(c)));
    foreach (c, s->join_conds) walk(static_cast<JoinCond*>(lfirst(c))->cond);
    foreach (c, s->pulled_sublinks) walk(static_cast<Expr*>(lfirst(c)));
    walk(s->where);
    foreach (c, s->group_keys) walk(static_cast<Expr*>(lfirst(c)));
    foreach (c, s->order_items) walk(static_cast<SortKey*>(lfirst(c))->expr);
    foreach (c, s->aggrs) walk(static_cast<AggrItem*>(lfirst(c))->arg);
    foreach (c, s->returning) walk(static_cast<Expr*>(lfirst(c)));
    walk(s->connect_by);
    walk(s->start_with);
    walk(s->keep_cond);
    pick_above_expr_list2(s, q, out);
}

static void pick_above_expr_list2(Query* s, Query* q, List** out) {
    // FROM sub-queries (under joins and set operations too) and relation conditions
    std::vector<Relation*> todo;
    foreach (c, s->from_list) todo.push_back(static_cast<Relation*>(lfirst(c)));
    while (!todo.empty()) {
        Relation* r = todo.back();
        todo.pop_back();
        if (!r) continue;
        if (r->restriction) traver_expr(r->restriction, pick_above_expr, q, out);
        if (r->tag == T_RSubQry && reinterpret_cast<RSubQry*>(r)->query)
            pick_above_expr_list(reinterpret_cast<RSubQry*>(r)->query, q, out);
        else if (r->tag == T_RSubJoin) {
            auto* j = reinterpret_cast<RSubJoin*>(r);
            if (j->join_cond) traver_expr(j->join_cond, pick_above_expr, q, out);
            if (j->filter) traver_expr(j->filter, pick_above_expr, q, out);
            todo.push_back(j->left);
            todo.push_back(j->right);
        } else if (r->tag == T_RSetOp) {
            todo.push_back(reinterpret_cast<RSetOp*>(r)->left_input);
            todo.push_back(reinterpret_cast<RSetOp*>(r)->right_input);
        }
    }
}

List* pick_above_expr_list(Query* s, Query* q) {
    List* out = nullptr;
    pick_above_expr_list(s, q, &out);
    return out;
}

List* sublink_outer_refs(ExprSubLink* l) {
    Query* s = l->subquery;
    if (l->outer_refs || !s || !s->setop || !s->parent || !s->outer_qrys) return l->outer_refs;
    // not kept: a list gathered after some input's conditions went into its path may
    // miss columns, and a sub-link's own list keys its remembered answers
    return pick_above_expr_list(s, s->parent);
}
