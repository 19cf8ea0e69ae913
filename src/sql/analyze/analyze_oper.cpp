// analyze_oper.cpp: operator expressions: the analysis of an operator node (parameter
// typing, the casts of comparisons, "||", LIKE and "+", folding, the plan-reuse mark),
// binding with the swapped retry of "+" and "*", sharing within a query, and the "(+)"
// comparisons that replace two FROM relations by an outer join.
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "nodes/analyze_names.h"
#include "nodes/arith_chain.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/tree_depth.h"
#include "nodes/walkers.h"
#include "sql/analyze/anal_names.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/analyze_oper.h"
#include "sql/analyze/analyze_param.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/scalar/decimal.h"
#include "types/value.h"

static Expr* compute_const_op3(const char* name, Expr* left, Expr* right, Expr* escape);
static Expr* redir_ora_join_expr(Expr* expr, void* query, void* join);
static Expr* redir_ora_join_base_expr(Expr* expr, void* from, void* to);

namespace {
bool is_compare(const char* n) {
    static const char* const names[] = {"=", ">", "<", ">=", "<=", "<>"};
    if (!n) return false;
    for (const char* c : names)
        if (strcmp(n, c) == 0) return true;
    return false;
}

bool is_udt(const TType* t) {
    return t && (t->tag == TTYPE_TAG_OBJECT || t->tag == TTYPE_TAG_VARRAY || (t->tag == TTYPE_TAG_TABLE && !t->key_type));
}

TypeID id_of(const Expr* e) { return e && e->type ? e->type->type_id : TYPE_NULL; }
bool is_const(const Expr* e) { return e && e->tag == T_ExprConst; }
bool is_param(const Expr* e) { return e && e->tag == T_ExprParam; }
bool is_column(const Expr* e) { return e && e->tag == T_ExprColumn; }
bool is_int_id(TypeID t) { return t == TYPE_I1 || t == TYPE_I2 || t == TYPE_I4 || t == TYPE_I8; }
bool is_null_type(const TType* t) { return !t || t->type_id == TYPE_NULL; }

[[noreturn]] void no_operator(const char* name, const Expr* left, const Expr* right) {
    om_raise(ERR_LVL_ERROR, ERR_OP_NO_EXIST, left ? type_name_of(left->type) : "", name ? name : "",
             right ? type_name_of(right->type) : "");
    throw_ex(ERR_LVL_ERROR, ERR_OP_NO_EXIST);  // level 3 never returns
}

[[noreturn]] void join_error() {
    om_raise2(ERR_LVL_ERROR, ERR_BAD_JOIN_EXPR);
    throw_ex(ERR_LVL_ERROR, ERR_BAD_JOIN_EXPR);
}

// The operator of the name for the operands; "+" and "*" are tried with the operands
// swapped, which then change places. 79 when nothing fits.
Operator* bind_operator(const char* name, Expr*& left, Expr*& right) {
    Operator* o = get_operator(name, left ? left->type : nullptr, right ? right->type : nullptr);
    if (!o && left && right && (strcmp(name, "+") == 0 || strcmp(name, "*") == 0)) {
        o = get_operator(name, right->type, left->type);
        if (o) std::swap(left, right);
    }
    if (!o) no_operator(name, left, right);
    return o;
}

// The operands cast to the operator's declared types, unless a user-defined operand
// keeps every operand's own type.
void cast_operands(Query* q, Operator* o, Expr*& left, Expr*& right) {
    if ((left && is_udt(left->type)) || (right && is_udt(right->type))) return;
    if (left && o->left) left = q ? cast_expr(q, left, o->left, -1) : cast_expr(left, o->left, -1);
    if (right && o->right) right = q ? cast_expr(q, right, o->right, -1) : cast_expr(right, o->right, -1);
}

Expr* new_op(const char* name, Operator* o, Expr* left, Expr* right, Expr* escape) {
    TType* result = o->result ? o->result : get_type(o->result_name);
    auto* e = static_cast<ExprOp*>(new_expr(T_ExprOp, result, 0));
    e->op = const_cast<char*>(name);
    e->left = left;
    e->right = right;
    e->third = escape;
    e->oper = o;
    // a CHAR result of two operands is as long as both together
    if (left && right && result && result->type_id == TYPE_CHAR && left->precision > 0 && right->precision > 0)
        e->precision = left->precision + right->precision;
    return e;
}

bool same_bytes(const ExprConst* a, const ExprConst* b) {
    if (var_is_null(&a->value) || var_is_null(&b->value)) return var_is_null(&a->value) && var_is_null(&b->value);
    uint32_t n = var_len(&a->value);
    return n == var_len(&b->value) && memcmp(var_data(&a->value), var_data(&b->value), n) == 0;
}

bool same_param(const ExprParam* a, const ExprParam* b) {
    if (a->var && b->var) return a->var == b->var || name_eq(a->var->name, b->var->name);
    if (a->param_name && b->param_name) return name_eq(a->param_name, b->param_name);
    return a->number == b->number && !a->var && !b->var && !a->param_name && !b->param_name;
}

bool operand_match(Expr* a, Expr* b) {
    if (a == b) return true;
    if (!a || !b || a->tag != b->tag) return false;
    if (a->tag == T_ExprConst) return same_bytes(static_cast<ExprConst*>(a), static_cast<ExprConst*>(b));
    if (a->tag == T_ExprParam) return same_param(static_cast<ExprParam*>(a), static_cast<ExprParam*>(b));
    return false;
}

bool op_equal(Expr* e, const char* name, Expr* left, Expr* right, Expr* escape) {
    if (!e || e->tag != T_ExprOp) return false;
    auto* op = static_cast<ExprOp*>(e);
    return op->op && name_eq(op->op, name) && operand_match(op->left, left) && operand_match(op->right, right) &&
           operand_match(op->third, escape);
}

// The oldest equal ExprOp of the query's derived expressions, found through their index.
Expr* find_query_op(Query* q, const char* name, Expr* left, Expr* right, Expr* escape) {
    if (!name) return nullptr;
    for (DerivedEntry* d = derived_first(q, derived_op_key(name, left, right, escape)); d; d = derived_next(d))
        if (op_equal(d->expr, name, left, right, escape)) return d->expr;
    return nullptr;
}

// The operand cells of a fold: views of the constants' values (routines never change
// their argument cells, and a view never frees what it points at).
OMVar view_of(Expr* e) {
    OMVar v = static_cast<ExprConst*>(e)->value;
    v.own_buf = nullptr;
    v.buf_word = 0;
    return v;
}

// Unary minus of a numeric constant in place; false for the other types.
bool negate_in_place(ExprConst* c) {
    OMVar* v = &c->value;
    TypeID t = id_of(c);
    if (!is_int_id(t) && t != TYPE_R4 && t != TYPE_R8 && t != TYPE_NUM) return false;
    if (var_is_null(v)) return true;  // -NULL is NULL
    switch (t) {
    case TYPE_I1:
        if (v->val.i1 == INT8_MIN) om_raise2(ERR_LVL_ERROR, ERR_DATA_LEN);
        v->val.i1 = int8_t(-v->val.i1);
        break;
    case TYPE_I2:
        if (v->val.i2 == INT16_MIN) om_raise2(ERR_LVL_ERROR, ERR_DATA_LEN);
        v->val.i2 = int16_t(-v->val.i2);
        break;
    case TYPE_I4:
        if (v->val.i4 == INT32_MIN) om_raise2(ERR_LVL_ERROR, ERR_DATA_LEN);
        v->val.i4 = -v->val.i4;
        break;
    case TYPE_I8:
        if (v->val.i8 == INT64_MIN) om_raise2(ERR_LVL_ERROR, ERR_DATA_LEN);
        v->val.i8 = -v->val.i8;
        break;
    case TYPE_R4: v->val.r4 = 0 - v->val.r4; break;
    case TYPE_R8: v->val.r8 = 0 - v->val.r8; break;
    default: {
        auto* d = static_cast<Decimal*>(var_data_w(v));
        // zero stays positive: -0 and 0 are one value
        if (!numeric_is_zero(d, int(var_len(v)))) d->flags ^= DEC_NEG;
        break;
    }
    }
    return true;
}
// BIGINT has no prefix operators of its own, so -b and +b would bind through NUMERIC:
// the result would leave BIGINT and -b - 2 would never overflow where b + 1 does. 0 - b
// and 0 + b are the same values under BIGINT's own operators and its overflow rule
// (-(-9223372036854775808) raises 73 as the smallest INTEGER's negation does). The zero
// operand for that, or null.
Expr* bigint_prefix_zero(const char* name, Expr* operand) {
    if (!operand->type || operand->type->type_id != TYPE_I8) return nullptr;
    if (strcmp(name, "-") != 0 && strcmp(name, "+") != 0) return nullptr;
    OMVar zero{};
    var_set_fixed(&zero, 8);
    zero.val.i8 = 0;
    return new_const(SysTypeI8, -1, &zero);
}
}  // namespace

// ---------------------------------------------------------------- building and sharing
Expr* make_expr_op(const char* name, Expr* left, Expr* right, Expr* escape) {
    Operator* o = bind_operator(name, left, right);
    cast_operands(nullptr, o, left, right);
    return new_op(name, o, left, right, escape);
}

Expr* find_make_expr_op(Query* query, const char* name, Expr* left, Expr* right, Expr* escape) {
    Operator* o = bind_operator(name, left, right);
    cast_operands(query, o, left, right);
    if (Expr* e = find_query_op(query, name, left, right, escape)) return e;
    Expr* e = new_op(name, o, left, right, escape);
    query->derived_exprs = lappend(query->derived_exprs, e);
    return e;
}

// The first ExprOp of exprs with the name (catalog-case rule) and operands that match
// pairwise (both absent, the same node, constants of identical bytes, the same
// parameter); null when none.
static Expr* find_parsed_op(List* exprs, const char* name, Expr* left, Expr* right, Expr* escape) {
    if (!name) return nullptr;
    foreach (cell, exprs) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        if (op_equal(e, name, left, right, escape)) return e;
    }
    return nullptr;
}

void unify_operand_dtype(Query* query, Expr*& left, Expr*& right) {
    TType* c = get_common_type(left->type, right->type);
    if (!c || !can_convert(left->type, c) || !can_convert(right->type, c)) return;
    if (c->type_id != TYPE_NUM) {
        left = cast_expr(query, left, c, -1);
        right = cast_expr(query, right, c, -1);
        return;
    }
    bool ln = id_of(left) == TYPE_NUM, rn = id_of(right) == TYPE_NUM;
    int rs = rn && right->precision > 0 ? prec_scale(right->precision) : 6;
    int s = ln ? (left->precision > 0 ? prec_scale(left->precision) : 6) : rs;
    if (ln && rn && rs > s) s = rs;
    int32_t w = prec_word(NUM_MAX_PREC, s);
    if (!ln || prec_scale(left->precision) != s) left = cast_expr(query, left, c, w);
    if (!rn || prec_scale(right->precision) != s) right = cast_expr(query, right, c, w);
}

Expr* const_as_type(Query* q, Expr* c, TType* t, int32_t prec) {
    auto numeric = [](TypeID id) { return is_int_id(id) || id == TYPE_NUM || id == TYPE_R4 || id == TYPE_R8; };
    auto* k = static_cast<ExprConst*>(c);
    if (!t || var_is_null(&k->value) || !numeric(id_of(c)) || !numeric(t->type_id)) return cast_expr(q, c, t, prec);
    try {
        Expr* as = cast_expr(q, c, t, prec);
        if (!is_const(as)) return nullptr;
        Expr* back = cast_expr(q, as, c->type, c->precision);
        if (!is_const(back)) return nullptr;
        Expr* eq = compute_const_op3("=", back, c, nullptr);
        if (!is_const(eq) || var_truth(&static_cast<ExprConst*>(eq)->value) != 1) return nullptr;
        return as;
    } catch (const OMEx1&) {
        clear_pending_error();
        return nullptr;
    }
}

// ---------------------------------------------------------------- folding
Expr* compute_const_op(const char* name, Expr* left, Expr* right) {
    if (!left && right && is_const(right) && strcmp(name, "-") == 0 &&
        negate_in_place(static_cast<ExprConst*>(right)))
        return right;
    return compute_const_op3(name, left, right, nullptr);
}

// As compute_const_op for a LIKE form with a constant ESCAPE operand, which the match
// honours (escape may be null).
static Expr* compute_const_op3(const char* name, Expr* left, Expr* right, Expr* escape) {
    Operator* o = get_operator(name, left ? left->type : nullptr, right ? right->type : nullptr);
    if (!o) no_operator(name, left, right);
    if (left && o->left) left = cast_expr(left, o->left, -1);
    if (right && o->right) right = cast_expr(right, o->right, -1);
    // three cells whatever the operand count: an absent escape reads as NULL
    OMVar args[3] = {};
    int n = 0;
    if (left) args[n++] = view_of(left);
    if (right) args[n++] = view_of(right);
    if (escape) args[n++] = view_of(cast_expr(escape, SysTypeChar, -1));
    OMVar result{};
    o->function(args, &result);
    TType* type = o->result ? o->result : get_type(o->result_name);
    return new_const(type, -1, &result);
}

// ---------------------------------------------------------------- the "(+)" conversion
namespace {
bool in_from(Query* q, Relation* r) { return r && member(r, q->from_list); }

Relation* rel_of(Expr* e) { return is_column(e) ? static_cast<ExprAttr*>(e)->rel : nullptr; }

// The column a join member stands for, or null when the member is no column.
Expr* member_expr(RSubJoin* j, int field) {
    if (field < 0 || field >= j->col_count || !j->columns[field]) return nullptr;
    Expr* e = j->columns[field]->expr;
    return is_column(e) ? e : nullptr;
}

// The member columns of a join that two of its columns stand for, when they lie on its
// two sides (one each); 619 otherwise.
void join_sides(RSubJoin* j, Expr* lcol, Expr* rcol, Expr** ul, Expr** ur) {
    *ul = member_expr(j, static_cast<ExprAttr*>(lcol)->field_no);
    *ur = member_expr(j, static_cast<ExprAttr*>(rcol)->field_no);
    Relation* rl = rel_of(*ul);
    Relation* rr = rel_of(*ur);
    if (!rl || !rr || rl == rr) join_error();
    if ((rl != j->left && rl != j->right) || (rr != j->left && rr != j->right)) join_error();
}

// Whether an equal comparison is already a member of the AND chain of cond: the same
// marked comparison written twice is refused rather than joined on twice.
bool in_and_chain(Expr* cond, Expr* op) {
    while (cond) {
        if (cond == op) return true;
        if (cond->tag != T_ExprAnd) break;
        auto* b = static_cast<ExprBool*>(cond);
        if (in_and_chain(b->right, op)) return true;
        cond = b->left;  // ANDs made here grow to the left
    }
    if (!cond || op->tag != T_ExprOp) return false;
    auto* o = static_cast<ExprOp*>(op);
    return op_equal(cond, o->op, o->left, o->right, o->third);
}

// The equal operator expression of the query, or a new one (not registered).
Expr* take_or_make(Query* q, const char* name, Expr* left, Expr* right) {
    if (Expr* e = find_query_op(q, name, left, right, nullptr)) return e;
    return make_expr_op(name, left, right, nullptr);
}

void and_into_on(RSubJoin* j, Expr* cond) {
    if (in_and_chain(j->join_cond, cond)) join_error();
    j->join_cond = make_and_expr(j->join_cond, cond);
}

// Cases 1 and 4 with relations in the FROM list: the two relations become one outer
// join of the marker's type whose ON condition is on.
void make_ora_join(Query* q, int marker, Relation* lr, Relation* rr, Expr* on, int n_derived) {
    RSubJoin* j = makeNode(RSubJoin, T_RSubJoin);
    j->join_type = marker;
    j->name = static_cast<char*>(mc_alloc0(curr_mem(), 1));
    j->left = lr;
    j->right = rr;
    j->join_cond = on;
    int total = lr->col_count + rr->col_count;
    j->col_count = total;
    j->columns = static_cast<RelColumn**>(mc_alloc0(curr_mem(), sizeof(RelColumn*) * size_t(total + 1)));
    int k = 0;
    for (Relation* side : {lr, rr}) {
        for (int f = 0; f < side->col_count; f++) {
            Expr* col = side_expr(q, side, f);
            RelColumn* c = makeNode(RelColumn, T_RelColumn);
            c->type = col->type;
            c->precision = col->precision;
            c->name = mc_strdup(curr_mem(), get_expr_name(col));
            c->alias = side->columns[f]->alias;
            c->expr = col;
            c->orig_expr = get_orig_expr(col);
            c->col_flags = side->columns[f]->col_flags;
            c->hidden = side->columns[f]->hidden;
            j->columns[k++] = c;
        }
    }
    q->from_list = lappend(q->from_list, j);
    // what the query holds already over the two relations now reads the join's columns
    foreach (cell, q->targets) cell->data.ptr_value =
        traver_modify_expr(static_cast<Expr*>(lfirst(cell)), redir_ora_join_expr, q, j);
    int i = 0;
    for (List* cell = q->derived_exprs; cell && i < n_derived; cell = cell->next, i++)
        cell->data.ptr_value = traver_modify_expr(static_cast<Expr*>(lfirst(cell)), redir_ora_join_expr, q, j);
    q->derived_index = nullptr;  // entries rewritten in place: their lookup keys changed
}

// The comparison of two relations both in the FROM list (cases 1 and 4).
void join_two(Query* q, OperExpr* o, Relation* lr, Relation* rr, Expr* left, Expr* right, int n_derived) {
    if (!in_from(q, lr) || !in_from(q, rr)) join_error();
    q->from_list = lremove(lr, q->from_list);
    q->from_list = lremove(rr, q->from_list);
    unify_operand_dtype(q, left, right);
    if (find_parsed_op(q->derived_exprs, o->op, left, right, nullptr)) join_error();
    make_ora_join(q, o->outer_join, lr, rr, make_expr_op(o->op, left, right, nullptr), n_derived);
}

// The relation a column's member expression depends on, following joins made earlier.
struct Under {
    RSubJoin* join = nullptr;  // the last join reached
    Relation* base = nullptr;  // the relation of the last column reached
    Expr* expr = nullptr;      // that column
};
Under follow_member(Expr* column) {
    Under u;
    Relation* r = rel_of(column);
    Expr* e = column;
    // joins nest no deeper than the FROM list they were made of; the bound keeps a
    // damaged tree from looping
    for (int guard = 0; r && r->tag == T_RSubJoin; guard++) {
        if (guard >= MAX_TREE_DEPTH) tree_depth_exceeded("outer join");
        Expr* m = member_expr(static_cast<RSubJoin*>(r), static_cast<ExprAttr*>(e)->field_no);
        if (!m) break;
        u.join = static_cast<RSubJoin*>(r);
        e = m;
        r = rel_of(m);
    }
    u.base = r;
    u.expr = e;
    return u;
}

// A parameter operand of a marked comparison typed from the other side and, when the
// request allows, replaced by its bound value.
void type_param(Query* q, Expr*& param, Expr* other) {
    if (!is_param(param)) return;
    if ((!param->type || param->type->type_id == TYPE_NULL) && other) {
        param->type = other->type;
        param->precision = -1;
    }
    if (param->type && param->type->type_id != TYPE_NULL && can_bind_params(q))
        param = param2const(static_cast<ExprParam*>(param));
}

Expr* ora_join(Query* q, OperExpr* o) {
    // The marker joins relations of a WHERE's FROM list; anywhere else (select list,
    // HAVING, CONNECT BY) it would make a join nobody asked for and lose the condition.
    if (q->clause != 3) join_error();
    int n_derived = length(q->derived_exprs);
    Expr* left = parse_expr(q, o->left);
    Expr* right = parse_expr(q, o->right);
    if (!left || !right) join_error();
    const char* name = o->op;
    Relation* lr = rel_of(left);
    Relation* rr = rel_of(right);
    // case 1: columns of two relations
    if (lr && rr && lr != rr) {
        join_two(q, o, lr, rr, left, right, n_derived);
        return nullptr;
    }
    // case 2: two columns of one earlier outer join
    if (lr && rr) {
        if (lr->tag != T_RSubJoin) join_error();
        auto* j = static_cast<RSubJoin*>(lr);
        Expr *ul, *ur;
        join_sides(j, left, right, &ul, &ur);
        // the optional side of every further comparison of the two is the join's own
        if (o->outer_join != j->join_type && rel_of(ul) == j->left) join_error();
        unify_operand_dtype(q, ul, ur);
        and_into_on(j, take_or_make(q, name, ul, ur));
        return nullptr;
    }
    // case 3: a column of an outer join against a constant or a parameter
    bool lval = is_const(left) || is_param(left), rval = is_const(right) || is_param(right);
    if ((lr && rval) || (rr && lval)) {
        Expr* column = lr ? left : right;
        Relation* r = lr ? lr : rr;
        if (r->tag != T_RSubJoin) join_error();
        Under u = follow_member(column);
        if (!u.join || !u.base) join_error();
        Expr* col = u.expr;
        if (lr) {
            type_param(q, right, col);
            unify_operand_dtype(q, col, right);
            left = col;
        } else {
            type_param(q, left, col);
            unify_operand_dtype(q, left, col);
            right = col;
        }
        Expr* cond = take_or_make(q, name, left, right);
        RSubJoin* j = u.join;
        Relation* optional = j->join_type == 3 ? j->left : j->right;
        if (u.base == optional) and_into_on(j, cond);
        else j->restriction = make_and_expr(j->restriction, cond);
        return nullptr;
    }
    // case 4: expressions over one column each
    List* lcols = nullptr;
    List* rcols = nullptr;
    traver_expr(left, pick_expr_fields, q, &lcols);
    traver_expr(right, pick_expr_fields, q, &rcols);
    if (length(lcols) != 1 || length(rcols) != 1) join_error();
    Expr* lc = static_cast<Expr*>(lfirst(lcols));
    Expr* rc = static_cast<Expr*>(lfirst(rcols));
    lr = rel_of(lc);
    rr = rel_of(rc);
    if (lr != rr) {
        join_two(q, o, lr, rr, left, right, n_derived);
        return nullptr;
    }
    if (!lr || lr->tag != T_RSubJoin) join_error();
    auto* j = static_cast<RSubJoin*>(lr);
    if (j->join_type != o->outer_join) join_error();
    Expr *ul, *ur;
    join_sides(j, lc, rc, &ul, &ur);
    left = traver_modify_expr(left, redir_ora_join_base_expr, lc, ul);
    right = traver_modify_expr(right, redir_ora_join_base_expr, rc, ur);
    q->derived_index = nullptr;  // shared nodes may have been rewritten in place
    unify_operand_dtype(q, left, right);
    and_into_on(j, take_or_make(q, name, left, right));
    return nullptr;
}
}  // namespace

// Rewriters for traver_modify_expr once a "(+)" comparison has made a join relation:
// a column of the join's left or right relation that a member of the join stands for
// becomes the query's column of the join (query: Query*, join: RSubJoin*); and the
// node from becomes to.
static Expr* redir_ora_join_expr(Expr* expr, void* query, void* join) {
    if (!is_column(expr)) return expr;
    auto* j = static_cast<RSubJoin*>(join);
    auto* a = static_cast<ExprAttr*>(expr);
    if (a->rel != j->left && a->rel != j->right) return expr;
    for (int i = 0; i < j->col_count; i++)
        if (j->columns[i] && j->columns[i]->expr == expr) return side_expr(static_cast<Query*>(query), j, i);
    return expr;
}

static Expr* redir_ora_join_base_expr(Expr* expr, void* from, void* to) {
    return expr == from ? static_cast<Expr*>(to) : expr;
}

// ---------------------------------------------------------------- parse_oper
namespace {
// Step 4: a parameter compared with an operand takes its type and, when the request
// allows, its bound value.
void type_compared_param(Query* q, Expr*& left, Expr*& right) {
    if (is_param(right)) type_param(q, right, left);
    else if (is_param(left)) type_param(q, left, right);
}

// Step 6: the casts of a comparison; 79 when the operands keep different types.
void cast_comparison(Query* q, const char* name, Expr*& left, Expr*& right) {
    if (id_of(left) != id_of(right)) {
        bool pair = false;
        // a constant takes the column's type when that keeps its value
        if (is_column(left) && is_const(right)) {
            if (Expr* as = const_as_type(q, right, left->type, -1)) right = as, pair = true;
        } else if (is_const(left) && is_column(right)) {
            if (Expr* as = const_as_type(q, left, right->type, -1)) left = as, pair = true;
        }
        if (!pair || id_of(left) != id_of(right)) unify_operand_dtype(q, left, right);
    } else if (id_of(left) == TYPE_NUM && left->precision != right->precision && !is_const(left) &&
               !is_const(right) && !is_param(left) && !is_param(right)) {
        unify_operand_dtype(q, left, right);
    }
    if (id_of(left) != id_of(right)) no_operator(name, left, right);
}

// Step 7: the casts of "||", LIKE and "+".
void cast_other(Query* q, const char* name, Expr*& left, Expr*& right) {
    TypeID l = id_of(left), r = id_of(right);
    if (strcmp(name, "||") == 0 || strcasecmp(name, "LIKE") == 0 || strcasecmp(name, "ILIKE") == 0) {
        if (l == TYPE_CHAR || r == TYPE_CHAR) {
            left = cast_expr(q, left, SysTypeChar, -1);
            right = cast_expr(q, right, SysTypeChar, -1);
        }
        return;
    }
    if (strcmp(name, "+") != 0 || (l == TYPE_CHAR) == (r == TYPE_CHAR)) return;
    Expr*& text = l == TYPE_CHAR ? left : right;
    TypeID other = l == TYPE_CHAR ? r : l;
    TType* to = is_int_id(other)                           ? SysTypeI8
                : (other == TYPE_R4 || other == TYPE_R8) ? SysTypeR8
                : other == TYPE_NUM                        ? SysTypeNum
                                                           : nullptr;
    if (to) text = cast_expr(q, text, to, -1);
}
}  // namespace

namespace {
// The operator o over its left operand: analysed already when left_done (a link of a
// chain), else analysed here.
Expr* parse_oper_over(Query* query, OperExpr* o, bool left_done, Expr* left) {
    const char* name = o->op;
    if (!name) om_raise2(ERR_LVL_ERROR, ERR_BAD_SQL_EXPR);
    bool cmp = is_compare(name);
    if (o->outer_join) return ora_join(query, o);
    if (left_done) {
    } else if (o->left) {
        left = parse_expr(query, o->left);
    } else if (strcmp(name, "-") == 0 && o->right && o->right->tag == T_ConstExpr) {
        // a negative number is read as one literal; other literals are negated below
        auto* k = reinterpret_cast<ConstExpr*>(o->right);
        if (!k->type_name && (k->value_kind == T_Integer || k->value_kind == T_Numeric))
            return parse_neg_const(query, o->right);
    }
    Expr* right = parse_expr(query, o->right);
    if (!right) om_raise2(ERR_LVL_ERROR, ERR_BAD_SQL_EXPR);
    if (!left) left = bigint_prefix_zero(name, right);
    if (cmp && left) type_compared_param(query, left, right);
    Expr* escape = o->third ? parse_expr(query, o->third) : nullptr;
    if (cmp && left) cast_comparison(query, name, left, right);
    else if (left) cast_other(query, name, left, right);

    // folding: a LIKE with an ESCAPE folds only with a constant escape, which it honours
    if (!cmp && left && can_bind_params(query)) {
        if (is_const(left) && is_param(right) && !is_null_type(right->type))
            right = param2const(static_cast<ExprParam*>(right));
        else if (is_param(left) && is_const(right) && !is_null_type(left->type))
            left = param2const(static_cast<ExprParam*>(left));
    }
    if ((!left || is_const(left)) && is_const(right) && (!escape || is_const(escape))) {
        if (!in_lazy_branch(query))
            return escape ? compute_const_op3(name, left, right, escape) : compute_const_op(name, left, right);
        // an operand that may never run: a fold that fails is left to run time
        try {
            return escape ? compute_const_op3(name, left, right, escape) : compute_const_op(name, left, right);
        } catch (const OMEx1&) {
            clear_pending_error();
        }
    }

    if (name[0] == '<' || name[0] == '>')
        for (Query* q = query; q; q = q->parent) q->no_plan_reuse = 1;
    return find_make_expr_op(query, name, left, right, escape);
}
}  // namespace

Expr* parse_oper(Query* query, Node* node) {
    auto* o = reinterpret_cast<OperExpr*>(node);
    if (!is_arith_link(node) || !is_arith_link(o->left)) return parse_oper_over(query, o, false, nullptr);
    // A chain of arithmetic: its links from the bottom up in a loop, each as its own
    // level would analyse it (with its position for errors), so the chain's length costs
    // no stack (nodes/arith_chain.h).
    std::vector<OperExpr*> spine;
    chain_spine(o, spine, [](OperExpr* n) { return is_arith_link(reinterpret_cast<Node*>(n)); },
                [](OperExpr* n) { return reinterpret_cast<OperExpr*>(n->left); });
    Expr* acc = parse_expr(query, spine.back()->left);
    Thd* thd = _curr_thd;
    int pos = thd ? thd->parse_pos : 0;
    for (size_t i = spine.size() - 1; i > 0; i--) {
        int start = spine[i]->span.start_pos;
        if (thd && start) thd->parse_pos = start;
        acc = parse_oper_over(query, spine[i], true, acc);
        if (thd) thd->parse_pos = pos;
    }
    return parse_oper_over(query, o, true, acc);
}
