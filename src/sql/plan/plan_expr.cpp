// plan_expr.cpp: compilation of analysed expressions (Expr) into executable trees (Eval),
// sub-links planned into their own operator trees, and the expression scores that order
// AND and OR operands. Only leaves that read rows (columns, ROWNUM, sub-links, GROUPING) are
// kept in cached_eval: an operator that outputs an expression replaces its cached tree, so
// whatever is compiled above it reads the operator's row. Design: sql/DESIGN-planning.md "Planning".
#include "sql/plan/plan_expr.h"

#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/subquery/sub_lk.h"
#include "core/containers/list.h"
#include "nodes/arith_chain.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze.h"
#include "exec/expr/make_eval.h"
#include "sql/plan/plan.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/plan/plan_int.h"
#include "sql/rewrite/query_rewrite.h"
#include "types/composite/composite.h"
#include "types/registry.h"

namespace {

// The node comes from zeroed memory and no constructor runs, so a caller sets only the fields that
// differ from zero and T must be usable as plain zeroed storage. A null ctx falls back to g_mem.
template <class T>
T* new_node(MemCtx* ctx, int tag) {
    T* n = static_cast<T*>(mc_alloc0(ctx ? ctx : g_mem, sizeof(T)));
    n->tag = tag;
    return n;
}

// A null expression and one without a type both read as TYPE_NULL, so callers can pass optional
// operands untested.
TypeID type_of(const Expr* e) { return e && e->type ? e->type->type_id : TYPE_NULL; }

// A composite type's own number (the object id of a user-defined type), under which packed
// values are unpacked.
int udt_number(const TType* t) { return t->obj_id ? int(t->obj_id) : t->type_id; }
bool is_udt(TypeID t) { return t == TYPE_OBJECT || t == TYPE_VARRAY || t == TYPE_NESTTAB; }

// Slot i holds the tree of the i-th list entry, and a null entry leaves a null slot because
// plan_expr answers null with null. At least one slot is requested, so an empty list asks for no
// zero-sized block. n may be null when the caller knows the count.
Eval** compile_list(MemCtx* ctx, List* exprs, int* n) {
    int count = length(exprs);
    Eval** out = static_cast<Eval**>(mc_alloc0(ctx ? ctx : g_mem, sizeof(Eval*) * size_t(count ? count : 1)));
    int i = 0;
    foreach (c, exprs) out[i++] = plan_expr(ctx, static_cast<Expr*>(lfirst(c)));
    if (n) *n = count;
    return out;
}

// Row kinds 2 and 3 are settled before rel is looked at, so such a column needs no relation.
// Otherwise the relation's kind decides where the value is read from: an expression of a join, an
// open cursor, the table itself, or the row of the relation's operator.
Eval* compile_column(MemCtx* ctx, ExprAttr* a) {
    TypeID t = type_of(a);
    if (a->row_kind == 2) return make_new_data(ctx, a->field_no, t, uint32_t(a->tab_charset), uint32_t(a->db_charset));
    if (a->row_kind == 3) return make_old_data(ctx, a->field_no, t, uint32_t(a->tab_charset), uint32_t(a->db_charset));
    Relation* rel = a->rel;
    if (!rel) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    switch (rel->tag) {
    case T_RSubJoin: {
        // the join's own output at that position: compiled there, or now
        RSubJoin* j = static_cast<RSubJoin*>(rel);
        // The join's out_exprs win over the column list when they cover field_no; the column's own
        // expression is the fallback. Both lookups are range-checked, and a position found in
        // neither leaves inner null, which raises below.
        Expr* inner = nullptr;
        if (j->out_exprs && a->field_no >= 0 && a->field_no < j->out_count) inner = j->out_exprs[a->field_no];
        else if (a->field_no >= 0 && a->field_no < rel->col_count && rel->columns[a->field_no])
            inner = rel->columns[a->field_no]->expr;
        // A column that maps to itself has to be refused: a's tree is cached only after this
        // function returns, so plan_expr would come back here without end.
        if (!inner || inner == a) om_raise(ERR_LVL_ERROR, ERR_EXPR);
        // Going through plan_expr means that a tree already cached on inner is used, so the column
        // follows whatever operator last replaced it.
        return plan_expr(ctx, inner);
    }
    case T_RTable: {
        // A cursor takes precedence over the table, and a relation read through one does not need
        // rel->table here.
        if (rel->cursor) return make_cursor_data(ctx, rel->cursor, rel->cursor_col_base, a->field_no, t);
        RTable* rt = static_cast<RTable*>(rel);
        if (!rt->table) om_raise(ERR_LVL_ERROR, ERR_EXPR);
        return make_field_val(ctx, rt->table, a->field_no, uint32_t(a->tab_charset), uint32_t(a->db_charset));
    }
    default:
        // sub-queries, set operations and WITH references: the row of their operator
        if (!rel->scan) om_raise(ERR_LVL_ERROR, ERR_EXPR);
        // The relation's operator must exist by now: rel->scan has to be set before an expression
        // over the relation is compiled for the first time, because the resulting tree is cached
        // on the column.
        return make_scan_data(ctx, rel->scan, a->field_no, t);
    }
}

// Plans the arguments in list order into one array, then builds the call on the routine the
// analyser chose.
Eval* compile_call(MemCtx* ctx, ExprFunc* f) {
    int n = length(f->args);
    Eval** args = static_cast<Eval**>(mc_alloc0(ctx ? ctx : g_mem, sizeof(Eval*) * size_t(n ? n : 1)));
    int i = 0;
    foreach (c, f->args) {
        Expr* a = static_cast<Expr*>(lfirst(c));
        Eval* v = plan_expr(ctx, a);
        // A composite argument is wrapped together with its type number, which is the type's
        // object id, or its type_id when the object id is 0.
        if (a && a->type && is_udt(a->type->type_id)) v = make_udt_val(ctx, v, udt_number(a->type));
        args[i++] = v;
    }
    return make_funcall_node(ctx, f->routine, args, n, f->is_user);
}

// With a constructor routine the arguments are passed on as analysed. Without one, each is first
// cast to the type of the member or element it fills, and only then planned.
Eval* compile_constructor(MemCtx* ctx, ExprConstructor* k) {
    List* args = nullptr;
    int i = 0;
    foreach (c, k->args) {
        Expr* a = static_cast<Expr*>(lfirst(c));
        // without a constructor routine each value is stored as the element it becomes
        if (!k->proc && k->type) {
            TType* want = nullptr;
            int32_t prec = PREC_NONE;
            // Object members are matched by position, so argument 0 is cast to members[0].type
            // with that member's precision. Collections use the one element type for every
            // argument.
            if (k->type->type_id == TYPE_OBJECT && i < k->type->n_members) {
                want = k->type->members[i].type;
                prec = k->type->members[i].prec;
            } else if (k->type->elem_type) {
                want = k->type->elem_type;
                prec = k->type->elem_prec;
            }
            // Types are compared by pointer, and a cast is added only when they differ. It goes
            // into the local a, so the list in the analysed constructor is left as it was.
            if (want && a && a->type != want) a = cast_expr(a, want, prec);
        }
        args = mc_lappend(ctx ? ctx : g_mem, args, plan_expr(ctx, a));
        i++;
    }
    return make_constructor(ctx, k->type, k->proc, length(args), args, 1);
}

// Builds the WHEN branches as a linked list in source order, which is the order that decides
// between several true conditions. A missing ELSE reaches make_case_node as a null tree.
Eval* compile_case(MemCtx* ctx, ExprCase* c) {
    WhenNode* head = nullptr;
    WhenNode** tail = &head;
    foreach (cell, c->whens) {
        ExprWhen* w = static_cast<ExprWhen*>(lfirst(cell));
        WhenNode* n = static_cast<WhenNode*>(mc_alloc0(ctx ? ctx : g_mem, sizeof(WhenNode)));
        n->cond = plan_expr(ctx, w->cond);
        n->result = plan_expr(ctx, w->result);
        *tail = n;
        // tail points at the link to fill next, first head and then the last node's next, so
        // appending needs no special case for the first branch. The zeroed node ends the list.
        tail = &n->next;
    }
    return make_case_node(ctx, head, plan_expr(ctx, c->else_expr));
}

// The node is unfinished here: operand stays null and mask is the analysed one. plan_hash_grping
// gets the same node back through cached_eval and sets both in place, so trees compiled earlier
// that point to it see the change.
Eval* compile_grouping(MemCtx* ctx, Expr* e) {
    // the grouping-state input is set when the grouping operator is planned
    EvalBitOp* b = new_node<EvalBitOp>(ctx, e->tag == T_ExprGrouping ? EVAL_BIT_TEST : EVAL_BIT_AND);
    b->mask = e->tag == T_ExprGrouping ? static_cast<ExprGrouping*>(e)->mask
                                       : static_cast<ExprGroupingId*>(e)->mask;
    b->type = TYPE_I4;
    return b;
}

// The node its query lists for the sub-query of s when s is a renamed copy of it (a
// merged FROM sub-query's column under the outer query's alias, a view's column name),
// else s. A copy whose left operands were redirected (a join condition's copy over a
// collapsed side) is a sub-link of its own.
ExprSubLink* listed_sublink(ExprSubLink* s) {
    // A sub-link without a parent query, or one its query already lists, stands for itself; only
    // the others are compared with the list.
    Query* home = s->subquery ? s->subquery->parent : nullptr;
    if (!home || member(s, home->sublinks)) return s;
    foreach (c, home->sublinks) {
        auto* l = static_cast<ExprSubLink*>(lfirst(c));
        if (l && l->tag == T_ExprSubLink && sublink_copy_of(s, l)) return l;
    }
    return s;
}

}  // namespace

// A chain of operators (nodes/arith_chain.h) from its top link: the links planned from
// the chain's foot up in a loop, each over the one below it, so the chain's length costs
// no stack. A link planned before (its cached form) is the foot.
static Eval* plan_op_chain(MemCtx* ctx, ExprOp* top) {
    // For a + b + c + d, if each plus is a link, spine becomes the links of d, c and b, and the
    // foot is a. The second loop then builds a + b, puts c over it, and d last.
    std::vector<ExprOp*> spine;
    Expr* n = top;
    for (; is_op_link(n) && !n->cached_eval; n = static_cast<ExprOp*>(n)->left) spine.push_back(static_cast<ExprOp*>(n));
    // Here n is no link or has a cached tree, so this call cannot walk the same chain again. If
    // top itself is cached, spine is empty and its cached tree is the result.
    Eval* foot = plan_expr(ctx, n);
    // The index is unsigned, so it is tested before it is decremented: three links give 2, 1, 0,
    // and an empty spine skips the loop.
    for (size_t i = spine.size(); i-- > 0;) {
        ExprOp* o = spine[i];
        Eval* r = make_oper_node(ctx, o->oper, foot, plan_expr(ctx, o->right), nullptr);
        // Links built here do not pass through the end of plan_expr, so its type rule is repeated
        // for each of them.
        if (r->type <= 1012) r->type = type_of(o);
        foot = r;
    }
    return foot;
}

// Operands are planned first, so each maker receives finished trees. Nodes other than the cached
// leaves are rebuilt on every call. That is what lets a second call pick up an operand whose
// cached_eval an operator has replaced since the first.
Eval* plan_expr(MemCtx* ctx, Expr* e) {
    // Optional operands, such as a missing ELSE or third operand, rely on this: they are passed in
    // untested and come back null.
    if (!e) return nullptr;
    // This test must precede the dispatch. An operator may have stored a reader of its row on an
    // expression of any kind, a grouping key such as a + b for example, and recompiling it would
    // read the input row instead.
    if (e->cached_eval) return e->cached_eval;
    Eval* r = nullptr;
    bool cache = false;
    switch (e->tag) {
    case T_ExprCast: {
        Expr* op = static_cast<ExprCast*>(e)->operand;
        r = make_cast_node(ctx, plan_expr(ctx, op), type_of(op), type_of(e), e->precision);
        break;
    }
    case T_ExprRownum: {
        Query* owner = static_cast<ExprRownum*>(e)->query;
        // The tree is cached with from_op as it stands at this moment, so a later change of the
        // query's from_op does not reach it.
        r = make_rownum_node(ctx, owner ? owner->from_op : nullptr);
        cache = true;
        break;
    }
    // Reached only when no tree was cached on the pseudo-column beforehand; then nothing can
    // supply its value and it is an error. PRIOR below follows the same rule.
    case T_ExprLtreeCol: om_raise(ERR_LVL_ERROR, ERR_BAD_HIER_PSEUDO_COLUMN); break;
    case T_ExprSubLinkCol: {
        EvalUpdCol* n = new_node<EvalUpdCol>(ctx, EVAL_UPD_COL);
        n->col_no = static_cast<ExprSubLinkCol*>(e)->position;
        n->precision = e->precision;
        r = n;
        break;
    }
    case T_ExprColumn:
        r = compile_column(ctx, static_cast<ExprAttr*>(e));
        cache = true;
        break;
    case T_ExprIdxFilter: {
        ExprRawCol* c = static_cast<ExprRawCol*>(e);
        EvalKeyCol* n = new_node<EvalKeyCol>(ctx, EVAL_KEY_COL);
        n->key_cols = c->field_no;
        n->col_no = c->slot;
        n->precision = e->precision;
        n->stored_charset = uint32_t(c->tab_charset);
        n->wanted_charset = uint32_t(c->db_charset);
        r = n;
        break;
    }
    case T_ExprConst:
        // an untyped NULL is the NULL constant
        r = e->type ? make_const_node(ctx, &static_cast<ExprConst*>(e)->value, e->type->type_id)
                    : make_const_node(ctx, nullptr, TYPE_NULL);
        break;
    case T_ExprCountStar:
        r = make_count_star(ctx, static_cast<ExprCountStar*>(e)->db_id, static_cast<ExprCountStar*>(e)->table_id);
        break;
    case T_ExprParam: {
        ExprParam* p = static_cast<ExprParam*>(e);
        TypeID t = type_of(e);
        // A composite parameter is made under its type's own number instead of the general type
        // id, the same numbering that call arguments get.
        if (e->type && is_udt(t)) t = udt_number(e->type);
        r = make_param_node(ctx, t, p->param_name, p->number);
        break;
    }
    case T_ExprConstructor: r = compile_constructor(ctx, static_cast<ExprConstructor*>(e)); break;
    case T_ExprFunc: r = compile_call(ctx, static_cast<ExprFunc*>(e)); break;
    case T_ExprOp: {
        ExprOp* o = static_cast<ExprOp*>(e);
        // Only the left side is walked in a loop, since that is where chains grow; the right and
        // third operands recurse. The top operator stays here because it alone may have a third
        // operand.
        Eval* left = is_op_link(o->left) ? plan_op_chain(ctx, static_cast<ExprOp*>(o->left)) : plan_expr(ctx, o->left);
        r = make_oper_node(ctx, o->oper, left, plan_expr(ctx, o->right), plan_expr(ctx, o->third));
        break;
    }
    // BETWEEN becomes one call of the chosen method with the value, low bound and high bound in
    // slots 0, 1 and 2, so the value is planned once and not once per bound.
    case T_ExprBetween: {
        ExprBetween* b = static_cast<ExprBetween*>(e);
        Eval** args = static_cast<Eval**>(mc_alloc0(ctx ? ctx : g_mem, 3 * sizeof(Eval*)));
        args[0] = plan_expr(ctx, b->value);
        args[1] = plan_expr(ctx, b->low);
        args[2] = plan_expr(ctx, b->high);
        r = make_funcall_node(ctx, b->method, args, 3, 0);
        break;
    }
    case T_ExprAnd:
    case T_ExprOr: {
        ExprBool* b = static_cast<ExprBool*>(e);
        Eval* l = plan_expr(ctx, b->left);
        Eval* rr = plan_expr(ctx, b->right);
        r = e->tag == T_ExprAnd ? make_bool_and(ctx, l, rr) : make_bool_or(ctx, l, rr);
        break;
    }
    case T_ExprNot: r = make_bool_not(ctx, plan_expr(ctx, static_cast<ExprNot*>(e)->operand)); break;
    case T_ExprMax:
    case T_ExprMin: {
        ExprMinMax* m = static_cast<ExprMinMax*>(e);
        // The result type's comparator is preferred; the node's own serves only when the
        // expression has no type.
        RawCmpFn cmp = e->type ? e->type->cmp : m->cmp;
        Eval* l = plan_expr(ctx, m->left);
        Eval* rr = plan_expr(ctx, m->right);
        r = e->tag == T_ExprMax ? make_max(ctx, cmp, l, rr) : make_min(ctx, cmp, l, rr);
        break;
    }
    case T_ExprLeast: r = make_least(ctx, static_cast<ExprLeast*>(e)); break;
    case T_ExprGreatest: r = make_greatest(ctx, static_cast<ExprGreatest*>(e)); break;
    case T_ExprAggr: {
        AggrItem* a = static_cast<ExprAggrRef*>(e)->aggr;
        // The grouping operator fills op and output_pos, so an expression over an aggregate can be
        // compiled only after that operator is planned. Further references to the same aggregate
        // then read the same output column.
        if (!a || !a->op) om_raise(ERR_LVL_ERROR, ERR_EXPR);
        r = make_scan_data(ctx, a->op, a->output_pos, type_of(e));
        break;
    }
    case T_ExprSubLink: {
        // a renamed copy of a listed sub-link takes that sub-link's pretreatment, which
        // rewrote their shared sub-query; it is compiled where it stands, reading the rows
        // of its own level
        auto* s = static_cast<ExprSubLink*>(e);
        ExprSubLink* l = listed_sublink(s);
        // The pretreatment has to be taken over before plan_sublink runs, because the shared
        // sub-query is already in its rewritten form.
        if (l != s) adopt_pretreatment(s, l);
        r = plan_sublink(ctx, s);
        // Caching keeps a second use of this sub-link from planning its sub-query into another
        // operator tree.
        cache = true;
        break;
    }
    case T_ExprCase: r = compile_case(ctx, static_cast<ExprCase*>(e)); break;
    case T_ExprNvl: {
        ExprNvl* n = static_cast<ExprNvl*>(e);
        // The operands are arguments of a single call, whose order of evaluation C++ leaves open,
        // so none may depend on another having been planned first.
        r = make_nvl_node(ctx, plan_expr(ctx, n->tested), plan_expr(ctx, n->if_null), plan_expr(ctx, n->if_not_null));
        break;
    }
    case T_ExprIf: {
        ExprIf* n = static_cast<ExprIf*>(e);
        r = make_if_node(ctx, plan_expr(ctx, n->cond), plan_expr(ctx, n->then_expr), plan_expr(ctx, n->else_expr));
        break;
    }
    case T_ExprIsNull: r = make_isnul(ctx, plan_expr(ctx, static_cast<ExprUnary*>(e)->operand)); break;
    case T_ExprIsNotNull: r = make_notnul(ctx, plan_expr(ctx, static_cast<ExprUnary*>(e)->operand)); break;
    case T_ExprPrior: om_raise(ERR_LVL_ERROR, ERR_BAD_PRIOR); break;
    case T_ExprRecMember:
    case T_ExprRowMember:
    case T_ExprCurMember: {
        ExprMember* m = static_cast<ExprMember*>(e);
        Eval* base = plan_expr(ctx, m->base);
        r = e->tag == T_ExprRecMember   ? make_rec_member(ctx, base, m->member_index)
            : e->tag == T_ExprRowMember ? make_row_member(ctx, base, m->member_index)
                                        : make_cur_member(ctx, base, m->member_index);
        break;
    }
    case T_ExprTabElem:
    case T_ExprITabElem:
    case T_ExprVarrayElem:
    case T_ExprCVarrayElem: {
        ExprElem* m = static_cast<ExprElem*>(e);
        Eval* coll = plan_expr(ctx, m->base);
        Eval* idx = plan_expr(ctx, m->index);
        r = e->tag == T_ExprTabElem      ? make_tab_member(ctx, coll, idx)
            : e->tag == T_ExprITabElem   ? make_itab_member(ctx, coll, idx)
            : e->tag == T_ExprVarrayElem ? make_varray_member(ctx, coll, idx)
                                         : make_cvarray_member(ctx, coll, idx);
        break;
    }
    case T_ExprIn: r = make_in(ctx, static_cast<ExprIn*>(e)); break;
    case T_ExprVIn: r = make_vin(ctx, static_cast<ExprVIn*>(e)); break;
    case T_ExprGrouping:
    case T_ExprGroupingId:
        r = compile_grouping(ctx, e);
        cache = true;
        break;
    default: om_raise(ERR_LVL_ERROR, ERR_EXPR); break;
    }
    // a maker's user-defined type number stays; anything else takes the expression's type
    if (r->type <= 1012) r->type = type_of(e);
    // Set last, so the cached tree already has its final type, and a raise on the way leaves
    // cached_eval untouched.
    if (cache) e->cached_eval = r;
    return r;
}

Eval** plan_expr_list(MemCtx* ctx, List* exprs, int* count) { return compile_list(ctx, exprs, count); }

// ---------------------------------------------------------------- makers over analysed operands

namespace {
// LEAST and GREATEST: the result type's comparator, the operands planned in list order.
EvalLeast* least_node(MemCtx* ctx, NodeTag tag, Expr* expr, List* args) {
    EvalLeast* n = mcMakeNode(ctx, EvalLeast, tag);
    n->cmp = expr->type ? expr->type->cmp : nullptr;
    int count = 0;
    n->args = compile_list(ctx, args, &count);
    n->arg_count = uint32_t(count);
    return n;
}
}  // namespace

EvalLeast* make_least(MemCtx* ctx, ExprLeast* expr) { return least_node(ctx, EVAL_LEAST, expr, expr->args); }
EvalLeast* make_greatest(MemCtx* ctx, ExprGreatest* expr) { return least_node(ctx, EVAL_GREATEST, expr, expr->args); }

// For (a, b) IN ((1, 2), (3, 4)) the node has two columns and two rows, and rows[1][0] is the tree
// of 3. Candidates remain expressions, unlike in make_in, which stores constant values in buckets.
VInNode* make_vin(MemCtx* ctx, ExprVIn* expr) {
    VInNode* n = mcMakeNode(ctx, VInNode, EVAL_VIN);
    n->type = TYPE_BOOL;
    n->negated = expr->negated;
    uint32_t cols = uint32_t(length(expr->row));
    uint32_t rows = uint32_t(length(expr->rows));
    n->n_cols = cols;
    n->n_rows = rows;
    n->tested = compile_list(ctx, expr->row, nullptr);
    n->cmps = static_cast<RawCmpFn*>(mc_alloc0(ctx ? ctx : g_mem, (cols ? cols : 1) * sizeof(RawCmpFn)));
    uint32_t j = 0;
    foreach (c, expr->row) {
        Expr* e = static_cast<Expr*>(lfirst(c));
        // The comparator of each column comes from the tested side, so candidates are expected in
        // that type already; an untyped column gets none.
        n->cmps[j++] = e->type ? e->type->cmp : nullptr;
    }
    n->rows = static_cast<Eval***>(mc_alloc0(ctx ? ctx : g_mem, (rows ? rows : 1) * sizeof(Eval**)));
    uint32_t r = 0;
    foreach (rc, expr->rows) {
        Eval** row = static_cast<Eval**>(mc_alloc0(ctx ? ctx : g_mem, (cols ? cols : 1) * sizeof(Eval*)));
        uint32_t k = 0;
        foreach (c, static_cast<List*>(lfirst(rc))) {
            // Each row array has cols slots. The test keeps a longer candidate from writing past
            // them, and a shorter one leaves null slots.
            if (k >= cols) break;
            row[k++] = plan_expr(ctx, static_cast<Expr*>(lfirst(c)));
        }
        n->rows[r++] = row;
    }
    return n;
}

// expr->tested must not be null, since its type is read directly. Every candidate must be an
// ExprConst: the list entries are cast without a look at their tag.
EvalIn* make_in(MemCtx* ctx, ExprIn* expr) {
    // Resolved at once because ctx is also handed to the cell copy and the list calls below.
    if (!ctx) ctx = g_mem;
    EvalIn* n = mcMakeNode(ctx, EvalIn, EVAL_IN);
    n->tested = plan_expr(ctx, expr->tested);
    TType* t = expr->tested->type;
    n->tested_type = t ? t->type_id : TYPE_NONE;
    n->cmp = t ? t->cmp : nullptr;
    n->negated = expr->negated;
    uint32_t count = uint32_t(length(expr->values));
    // There are as many buckets as candidates, duplicates included. A lookup must hash with this
    // same count, or it searches the wrong bucket.
    n->bucket_count = count;
    n->buckets = static_cast<List**>(mc_alloc0(ctx, (count ? count : 1) * sizeof(List*)));
    foreach (c, expr->values) {
        ExprConst* k = static_cast<ExprConst*>(lfirst(c));
        OMVar* cell = static_cast<OMVar*>(mc_alloc0(ctx, sizeof(OMVar)));
        pls_cell_copy(cell, &k->value, ctx, false);
        if (var_is_null(cell)) n->has_null = 1;
        // The loop body runs only with at least one candidate, so the bucket function is never
        // given a count of zero here. A NULL cell is put in a bucket too, besides setting
        // has_null.
        uint32_t b = eval_in_bucket(cell, count);
        n->buckets[b] = mc_lcons(ctx, cell, n->buckets[b]);
    }
    return n;
}

int8_t get_expr_ref_relation(Expr* e, void* found, void*) {
    constexpr int8_t GO_ON = int8_t(0x81);
    if (e->tag != T_ExprColumn) return GO_ON;
    Relation** f = static_cast<Relation**>(found);
    Relation* rel = static_cast<ExprAttr*>(e)->rel;
    if (!*f) {
        *f = rel;
        return GO_ON;
    }
    if (*f == rel) return GO_ON;
    *f = nullptr;
    return 0;
}
