// pushdown.cpp: conditions pushed down into joins, sub-queries and set operations, and
// the pretreatment of join relations (collapse of sub-query sides, outer-join rules).
#include <string.h>

#include <initializer_list>
#include <vector>

#include "core/base/memctx.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/tree_depth.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/query_rewrite.h"
#include "sql/rewrite/where_rewrite.h"

static void push_down_setop_cons(Query* query, RSetOp* rel, Expr* c);
static void push_down_subqry_cons(Query* query, RSubQry* rel, Expr* c);

bool relation_within(Relation* r, Relation* side) {
    for (int depth = 0; side; depth++) {
        if (depth >= MAX_TREE_DEPTH) tree_depth_exceeded("within");
        if (r == side) return true;
        if (side->tag != T_RSubJoin) return false;
        auto* j = reinterpret_cast<RSubJoin*>(side);
        if (relation_within(r, j->left)) return true;
        side = j->right;
    }
    return false;
}

Relation* join_side_of(RSubJoin* j, Relation* r) {
    if (!j || !r) return r;
    if (relation_within(r, j->left)) return j->left;
    if (relation_within(r, j->right)) return j->right;
    return r;
}

namespace {

// A column of q's own relations: owned by q (or its scope), or a join's output slot,
// which is made without an owner.
bool mine(const Query* q, const ExprAttr* a) { return !a->home || a->home == q || (q && a->home == q->scope); }

struct RelScan {
    Query* query;
    List* rels;
};
int8_t depended_step(Expr* e, void* p, void*) {
    if (e->tag != T_ExprColumn) return 1;
    auto* s = static_cast<RelScan*>(p);
    auto* a = static_cast<ExprAttr*>(e);
    if (mine(s->query, a) && a->rel && !member(a->rel, s->rels)) s->rels = lappend(s->rels, a->rel);
    return 1;
}

int8_t null_step(Expr* e, void*, void*) {
    return e->tag == T_ExprNvl || e->tag == T_ExprIsNull || e->tag == T_ExprIsNotNull ? 1 : -1;
}

// A copy of e (inner nodes new, leaves shared) rewritten by fn.
Expr* copy_modify(Expr* e, ExprModifyFn fn, void* p, void* q) { return traver_modify_expr(Copy_Expr(e), fn, p, q); }

// Columns of relation `from` read by a condition: every column it reads belongs to it.
struct OnlyRel {
    Relation* rel;
    bool other;
};
int8_t only_rel_step(Expr* e, void* p, void*) {
    if (e->tag != T_ExprColumn) return 1;
    auto* s = static_cast<OnlyRel*>(p);
    auto* a = static_cast<ExprAttr*>(e);
    if (a->rel != s->rel || a->field_no < 0) s->other = true;
    return 1;
}
bool reads_only(Expr* e, Relation* rel) {
    OnlyRel s{rel, false};
    traver_expr(e, only_rel_step, &s, nullptr);
    return !s.other;
}

// Column i of rel replaced by `to`'s i-th target (p: the relation, q: its query).
Expr* to_subquery_target(Expr* e, void* p, void* q) {
    if (e->tag != T_ExprColumn || static_cast<ExprAttr*>(e)->rel != p) return e;
    auto* t = static_cast<Expr*>(nth(static_cast<ExprAttr*>(e)->field_no, static_cast<Query*>(q)->targets));
    return t ? t : e;
}

}  // namespace

bool has_row_limit(const Query* q) { return q && (q->limit >= 0 || q->offset > 0); }

List* get_depended_relations(Query* query, Expr* e) {
    RelScan s{query, nullptr};
    traver_expr(e, depended_step, &s, nullptr);
    return s.rels;
}

// Whether e holds NVL, IS NULL or IS NOT NULL (a value that NULL input can make non-NULL).
static bool expr_contain_null(Expr* e) { return e && traver_check_expr(e, null_step, nullptr, nullptr) == 1; }

void push_down_relation_cons(Query* query, Relation* rel, Expr* c) {
    if (!rel || !c) return;
    switch (rel->tag) {
    case T_RSubJoin: push_down_join_expr(query, reinterpret_cast<RSubJoin*>(rel), c); break;
    case T_RSubQry: push_down_subqry_cons(query, reinterpret_cast<RSubQry*>(rel), c); break;
    case T_RSetOp: push_down_setop_cons(query, reinterpret_cast<RSetOp*>(rel), c); break;
    default: rel->restriction = make_and_expr(rel->restriction, c); break;
    }
}

namespace {

// A constant condition onto a join condition: FALSE replaces it, TRUE vanishes.
Expr* and_const(Expr* into, ExprConst* k) {
    const OMVar* v = &k->value;
    if (!var_is_null(v) && var_truth(v) == 1) return into;
    if (!var_is_null(v) && var_truth(v) == 0) return k;
    return make_and_expr(into, k);
}

// The one relation a constraint tests directly: a column against a constant or
// parameter, an IN list on a column, a BETWEEN on a column; null otherwise.
Expr* tested_column(Expr* c) {
    Expr* x = nullptr;
    if (c->tag == T_ExprIn) x = static_cast<ExprIn*>(c)->tested;
    else if (c->tag == T_ExprBetween) x = static_cast<ExprBetween*>(c)->value;
    else if (c->tag == T_ExprOp) {
        auto* o = static_cast<ExprOp*>(c);
        bool lk = o->left && (o->left->tag == T_ExprConst || o->left->tag == T_ExprParam);
        x = lk ? o->right : o->left;
    }
    return x && x->tag == T_ExprColumn ? x : nullptr;
}


// A column of join j as a condition reads it beneath the join: the member's column, or,
// for a slot over a member sub-query, that sub-query's output column. The slot's own
// expression is the sub-query's select-list entry, which only the sub-query's operator
// computes (a join reading its columns found nothing), and which, computed at the join,
// would give a null-extended row a value (a constant, COALESCE(w, 1)) where the output is
// NULL. A sub-query that gives way to its table later has such columns redirected there
Expr* redir_to_member(Expr* e, void* query, void* relation) {
    auto* j = static_cast<RSubJoin*>(relation);
    if (e && e->tag == T_ExprColumn && static_cast<ExprAttr*>(e)->rel == j) {
        int i = static_cast<ExprAttr*>(e)->field_no;
        RelColumn* slot = i >= 0 && i < j->col_count ? j->columns[i] : nullptr;
        Expr* m = slot ? slot->member_col : nullptr;
        if (m && m->tag == T_ExprColumn) {
            auto* a = static_cast<ExprAttr*>(m);
            // (not once it gave way to its table: the slot reads the table's column then)
            if (a->rel && a->rel->tag == T_RSubQry && a->field_no >= 0 && relation_within(a->rel, j))
                return subquery_output(static_cast<Query*>(query), reinterpret_cast<RSubQry*>(a->rel), a->field_no);
        }
    }
    return redir_expr_to_join_inner(e, query, relation);
}

}  // namespace

void push_down_join_expr(Query* query, RSubJoin* j, Expr* c) {
    if (c->tag == T_ExprConst) {
        if (j->join_type == 0) j->join_cond = and_const(j->join_cond, static_cast<ExprConst*>(c));
        else j->filter = and_const(j->filter, static_cast<ExprConst*>(c));
        return;
    }
    Expr* inner = copy_modify(c, redir_to_member, query, j);
    if (j->join_type == 0) {
        j->join_cond = make_and_expr(j->join_cond, inner);
        return;
    }
    Relation* rel = is_simple_constraint(inner) ? get_depended_relation(inner) : nullptr;
    if (!rel) {
        j->filter = make_and_expr(j->filter, inner);
        return;
    }
    Relation* nullable = j->join_type == 1 ? j->right : j->join_type == 3 ? j->left : nullptr;
    if (!nullable || !relation_within(rel, nullable)) {
        j->filter = make_and_expr(j->filter, inner);
        List* one = lappend(nullptr, inner);
        foreach (d, transfer_constraints(j->join_cond, one))
            j->join_cond = make_and_expr(j->join_cond, static_cast<Expr*>(lfirst(d)));
        return;
    }
    if (tested_column(inner)) {
        // a null-extended row fails the constraint: the outer join is an inner one
        j->join_cond = make_and_expr(j->join_cond, inner);
        j->join_type = 0;
        List* simple = nullptr;
        Expr* rest = split_constraints(j->filter, &simple);
        foreach (s, simple) j->join_cond = make_and_expr(j->join_cond, static_cast<Expr*>(lfirst(s)));
        j->filter = rest;
        return;
    }
    j->filter = make_and_expr(j->filter, inner);
}

namespace {
bool setop_takes(Query* query, RSetOp* op, Expr* c);
}

static void push_down_subqry_cons(Query* query, RSubQry* r, Expr* c) {
    (void)query;
    Query* s = r->query;
    // a set operation's query stands for its tree: the condition, written over the
    // tree's columns, goes on to the set operation when every level of the tree passes it
    // to its inputs. A set operation's own restriction is never tested on its rows, so a
    // condition the tree would keep stays here, on the sub-query's output rows.
    if (s && s->setop && !has_row_limit(s) && !s->order_items && !s->aggrs && !s->group_keys && !s->having &&
        reads_only(c, r)) {
        Expr* over_tree = copy_modify(c, to_subquery_target, r, s);
        if (setop_takes(s, s->setop, over_tree)) {
            push_down_relation_cons(s, s->setop, over_tree);
            return;
        }
        r->restriction = make_and_expr(r->restriction, c);
        return;
    }
    bool open = s && !s->setop && !s->aggrs && !s->group_keys && !s->having && !check_use_rownum(s) &&
                !s->uses_rownum && !s->connect_by && !s->window_funcs && !s->order_items && !has_row_limit(s) &&
                !s->seq_exprs;
    // every column the condition reads must be one of r's, and ordinary
    if (open) open = reads_only(c, r);
    if (open && (c->tag == T_ExprIn || c->tag == T_ExprBetween)) {
        Expr* x = c->tag == T_ExprIn ? static_cast<ExprIn*>(c)->tested : static_cast<ExprBetween*>(c)->value;
        open = x && x->tag == T_ExprColumn;
    }
    if (!open) {
        r->restriction = make_and_expr(r->restriction, c);
        return;
    }
    s->where = make_and_expr(s->where, copy_modify(c, to_subquery_target, r, s));
}

namespace {
struct SetopInput {
    RSetOp* op;
    Relation* input;
    Query* query;
};
// A column of the set operation becomes the same column of one input.
Expr* to_input_column(Expr* e, void* p, void*) {
    auto* s = static_cast<SetopInput*>(p);
    if (e->tag != T_ExprColumn || static_cast<ExprAttr*>(e)->rel != s->op) return e;
    auto* a = static_cast<ExprAttr*>(e);
    Expr* col = side_expr(s->query, s->input, a->field_no);
    return col;
}
// The inputs' columns must be of the set operation's types, or a copied condition would
// compare other values.
bool inputs_match(RSetOp* op, Expr* c) {
    struct Walk {
        RSetOp* op;
        bool ok;
    } w{op, true};
    traver_expr(
        c,
        [](Expr* e, void* p, void*) -> int8_t {
            auto* w = static_cast<Walk*>(p);
            if (e->tag != T_ExprColumn) return 1;
            auto* a = static_cast<ExprAttr*>(e);
            int i = a->field_no;
            Relation* sides[2] = {w->op->left_input, w->op->right_input};
            for (Relation* in : sides) {
                if (!in || i < 0 || i >= in->col_count || !in->columns[i] || !w->op->columns[i]) {
                    w->ok = false;
                    continue;
                }
                RelColumn* mine = w->op->columns[i];
                RelColumn* theirs = in->columns[i];
                if (!mine->type || !theirs->type || mine->type->type_id != theirs->type->type_id ||
                    mine->precision != theirs->precision)
                    w->ok = false;
            }
            return 1;
        },
        &w, nullptr);
    return w.ok;
}
}  // namespace

namespace {
// Whether push_down_setop_cons would hand c on to the inputs at every level of op's tree
// (only a UNION does, when the inputs' columns have its types). A chain of set operations
// is as long as its branches: its left spine is followed in a loop, right inputs recurse.
bool setop_takes(Query* query, RSetOp* op, Expr* c) {
    while (op) {
        if (op->setop_type != 1 || !reads_only(c, op) || !inputs_match(op, c)) return false;
        RSetOp* below = nullptr;
        Expr* below_c = nullptr;
        Relation* inputs[2] = {op->left_input, op->right_input};
        for (Relation* in : inputs) {
            if (!in || in->tag != T_RSetOp) continue;
            SetopInput s{op, in, query};
            Expr* on_in = copy_modify(c, to_input_column, &s, nullptr);
            if (in == op->left_input) {
                below = reinterpret_cast<RSetOp*>(in);
                below_c = on_in;
            } else if (!setop_takes(query, reinterpret_cast<RSetOp*>(in), on_in)) {
                return false;
            }
        }
        op = below;
        c = below_c;
    }
    return true;
}
}  // namespace

// The condition c over op's columns onto its inputs (a UNION whose inputs have its
// types), else onto op itself; down a chain's left spine in a loop.
static void push_down_setop_cons(Query* query, RSetOp* op, Expr* c) {
    while (op) {
        if (op->setop_type != 1 || !reads_only(c, op) || !inputs_match(op, c)) {
            op->restriction = make_and_expr(op->restriction, c);
            return;
        }
        SetopInput right{op, op->right_input, query};
        SetopInput left{op, op->left_input, query};
        Expr* on_left = copy_modify(c, to_input_column, &left, nullptr);
        Expr* on_right = copy_modify(c, to_input_column, &right, nullptr);
        // the left input first, as the recursion did: its copy is made before the right's
        if (op->left_input && op->left_input->tag == T_RSetOp) {
            push_down_relation_cons(query, op->right_input, on_right);
            op = reinterpret_cast<RSetOp*>(op->left_input);
            c = on_left;
            continue;
        }
        push_down_relation_cons(query, op->left_input, on_left);
        push_down_relation_cons(query, op->right_input, on_right);
        return;
    }
}

// ---------------------------------------------------------------- join pretreatment

namespace {

// Whether sub-query side r of a join can give way to its one base table.
RTable* collapsible(RSubQry* r, bool nullable) {
    Query* s = r->query;
    if (!s || s->setop || length(s->from_list) != 1) return nullptr;
    auto* t = static_cast<Relation*>(lfirst(s->from_list));
    if (t->tag != T_RTable) return nullptr;
    if (s->aggrs || s->group_keys || s->having || s->order_items || s->window_funcs || s->connect_by ||
        s->uses_rownum || s->distinct || s->sublinks || s->pulled_sublinks || has_row_limit(s) || s->seq_exprs)
        return nullptr;
    foreach (c, s->targets) {
        auto* e = static_cast<Expr*>(lfirst(c));
        if (expr_contain_null(e)) return nullptr;
        // on the nullable side a null-extended row must read NULL in every column, which
        // only a plain column gives (a constant or a computed value would not)
        if (nullable && e->tag != T_ExprColumn) return nullptr;
    }
    return reinterpret_cast<RTable*>(t);
}

// A column of collapsed sub-query rel becomes its target, now owned by the outer query.
struct Collapse {
    Relation* rel;
    Query* sub;
    Query* outer;
};
int8_t reown_step(Expr* e, void* p, void*) {
    auto* c = static_cast<Collapse*>(p);
    if (e->tag == T_ExprColumn) {
        auto* a = static_cast<ExprAttr*>(e);
        if (a->home == c->sub) a->home = c->outer->scope;
    }
    return 1;
}
Expr* redir_join_expr(Expr* e, void* p, void*) {
    auto* c = static_cast<Collapse*>(p);
    if (e->tag != T_ExprColumn || static_cast<ExprAttr*>(e)->rel != c->rel) return e;
    auto* t = static_cast<Expr*>(nth(static_cast<ExprAttr*>(e)->field_no, c->sub->targets));
    if (!t) return e;
    traver_expr(t, reown_step, c, nullptr);
    return t;
}

// The expressions of join j that may read a collapsed side's columns, redirected.
void redirect_join(RSubJoin* j, Collapse* c) {
    for (int i = 0; i < j->col_count; i++)
        if (j->columns[i] && j->columns[i]->expr) j->columns[i]->expr = traver_modify_expr(j->columns[i]->expr, redir_join_expr, c, nullptr);
    for (int i = 0; i < j->out_count; i++)
        if (j->out_exprs && j->out_exprs[i]) j->out_exprs[i] = traver_modify_expr(j->out_exprs[i], redir_join_expr, c, nullptr);
    if (j->join_cond) j->join_cond = copy_modify(j->join_cond, redir_join_expr, c, nullptr);
    if (j->filter) j->filter = copy_modify(j->filter, redir_join_expr, c, nullptr);
}

// Joins enclosing the one being collapsed, outermost first: their slots name the members'
// columns directly (a nested join's slots are flattened), so they are redirected too.
struct Enclosing {
    std::vector<RSubJoin*> joins;
};

void collapse_side(Query* q, RSubJoin* j, Relation*& side, bool nullable, const Enclosing& outer) {
    if (!side || side->tag != T_RSubQry) return;
    auto* r = reinterpret_cast<RSubQry*>(side);
    RTable* t = collapsible(r, nullable);
    if (!t) return;
    Query* s = r->query;
    pretreat_where_clause(s);
    t->restriction = make_and_expr(t->restriction, s->where);
    s->where = nullptr;
    Collapse c{side, s, q};
    foreach (col, s->columns) traver_expr(static_cast<Expr*>(lfirst(col)), reown_step, &c, nullptr);
    // a target may be a renamed copy of a column (SELECT w, w AS v), which the columns
    // list does not hold, and the join's slots read it as it is
    foreach (t, s->targets) traver_expr(static_cast<Expr*>(lfirst(t)), reown_step, &c, nullptr);
    redirect_join(j, &c);
    for (RSubJoin* e : outer.joins) redirect_join(e, &c);
    // conditions already pushed onto the sub-query relation now hold for the table
    if (side->restriction) t->restriction = make_and_expr(t->restriction, copy_modify(side->restriction, redir_join_expr, &c, nullptr));
    t->name = side->name;
    t->alias = side->alias;
    // the query numbered its relations before the collapse: the table takes the number of
    // the relation it replaces, or conditions filed against the join it belongs to would
    // match no path once every member has given way (and be dropped)
    t->rel_mask = side->rel_mask;
    side = t;
}

// The conjuncts of cond that read only relations within side go down into it; the rest
// is returned.
Expr* push_into_side(Query* q, Relation* side, Expr* cond) {
    Expr* rest = nullptr;
    foreach (c, expand_and_expr(cond)) {
        auto* e = static_cast<Expr*>(lfirst(c));
        List* rels = get_depended_relations(q, e);
        bool inside = rels != nullptr && !expr_contain_sublink(e);
        foreach (r, rels) inside = inside && relation_within(static_cast<Relation*>(lfirst(r)), side);
        if (inside) push_down_relation_cons(q, side, e);
        else rest = make_and_expr(rest, e);
    }
    return rest;
}

// Simple constraints of cond merged; those that read only side pushed into it. The rest
// of cond is returned (FALSE on a contradiction).
Expr* merge_and_push(Query* q, Relation* side, Expr* cond) {
    if (!cond) return nullptr;
    List* constraints = nullptr;
    bool contradiction = false;
    Expr* rest = split_and_merge(cond, &constraints, &contradiction);
    if (contradiction) return make_const_bool(false);
    foreach (c, constraints) {
        auto* e = static_cast<Expr*>(lfirst(c));
        Relation* r = get_depended_relation(e);
        if (side && r && relation_within(r, side)) push_down_relation_cons(q, side, e);
        else rest = make_and_expr(rest, e);
    }
    return rest;
}

}  // namespace

static void split_pushdown_jnode_scan_filter(Query* query, RSubJoin* j, Expr* filter) {
    Relation* preserved = j->join_type == 1 ? j->left : j->join_type == 3 ? j->right : nullptr;
    j->filter = preserved ? push_into_side(query, preserved, filter) : filter;
}

static void split_pushdown_jnode_join_cond(Query* query, RSubJoin* j, Expr* cond) {
    Relation* nullable = j->join_type == 1 ? j->right : j->join_type == 3 ? j->left : nullptr;
    j->join_cond = nullable ? push_into_side(query, nullable, cond) : cond;
}

namespace {
// The sub-query sides of j and of every join nested in it give way to their tables, the
// innermost first, before any join says what it exports: an enclosing join exports the
// columns its slots name, which must already be the tables' (and owned by this query).
// A nested join's sides are decided here once: its own pretreatment comes later, after
// the push-down may have made it inner, and a side collapsed then would leave the
// conditions and exports of the enclosing joins reading a sub-query that no longer runs.
// `nullable`: j is on the nullable side of an enclosing outer join, so every member of j
// may be null-extended there, whatever j's own type.
void collapse_joins(Query* q, RSubJoin* j, Enclosing& outer, bool nullable) {
    if (outer.joins.size() >= size_t(MAX_TREE_DEPTH)) tree_depth_exceeded("collapse_joins");
    bool left_nullable = nullable || j->join_type == 3 || j->join_type == 2;
    bool right_nullable = nullable || j->join_type == 1 || j->join_type == 2;
    outer.joins.push_back(j);
    if (j->left && j->left->tag == T_RSubJoin)
        collapse_joins(q, reinterpret_cast<RSubJoin*>(j->left), outer, left_nullable);
    if (j->right && j->right->tag == T_RSubJoin)
        collapse_joins(q, reinterpret_cast<RSubJoin*>(j->right), outer, right_nullable);
    outer.joins.pop_back();
    if (j->no_collapse) return;
    collapse_side(q, j, j->left, left_nullable, outer);
    collapse_side(q, j, j->right, right_nullable, outer);
    if (!outer.joins.empty()) j->no_collapse = 1;
}

}  // namespace

void pretreat_join(Query* query, RSubJoin* j) {
    // nested joins are collapsed here with the outermost; theirs find nothing left to do
    Enclosing outer;
    collapse_joins(query, j, outer, false);
    if (j->join_type == 0) {
        // a member's condition goes through the nested joins to it: straight into a member
        // on the nullable side of an outer join below would drop rows the join must keep
        if (j->join_cond) j->join_cond = split_where_clause(query, pretreat_cond_expr(query, j->join_cond, j), j);
        return;
    }
    Relation* preserved = j->join_type == 1 ? j->left : j->join_type == 3 ? j->right : nullptr;
    Relation* nullable = j->join_type == 1 ? j->right : j->join_type == 3 ? j->left : nullptr;
    split_pushdown_jnode_scan_filter(query, j, merge_and_push(query, preserved, j->filter));
    split_pushdown_jnode_join_cond(query, j, merge_and_push(query, nullable, j->join_cond));
}
