// analyze_sublink.cpp: sub-queries inside expressions (EXISTS, IN, ANY / SOME / ALL, row
// comparisons, scalar sub-queries, UNIQUE, MATCH) as ExprSubLink, and the columns of a
// multi-column sub-link's row. A correlated IN becomes EXISTS only where that keeps its
// three-valued answer (see turns_into_exists).
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/analyze_oper.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/value.h"

namespace {
TypeID id_of(const Expr* e) { return e && e->type ? e->type->type_id : TYPE_NULL; }

int op_code_of(const char* op) {
    if (!op) return 6;
    if (strcmp(op, "=") == 0) return 1;
    if (strcmp(op, ">") == 0) return 2;
    if (strcmp(op, "<") == 0) return 3;
    if (strcmp(op, ">=") == 0) return 4;
    if (strcmp(op, "<=") == 0) return 5;
    return 6;
}

List* analyse_all(Query* q, List* nodes) {
    List* out = nullptr;
    foreach (cell, nodes) out = lappend(out, parse_expr(q, static_cast<Node*>(lfirst(cell))));
    return out;
}

bool has_compare(TType* t) { return t && (t->cmp || t->type_id == TYPE_NULL); }

// A value that can never be NULL: a non-NULL constant, or a NOT NULL column (or the ROWID)
// of a table read directly in its query's FROM list, so no outer join can null it.
bool never_null(Expr* e) {
    if (!e) return false;
    if (e->tag == T_ExprConst) return !var_is_null(&static_cast<ExprConst*>(e)->value);
    if (e->tag != T_ExprColumn) return false;
    auto* a = static_cast<ExprAttr*>(e);
    Relation* rel = a->rel;
    if (!rel || rel->tag != T_RTable || !a->home || !member(rel, a->home->from_list)) return false;
    if (a->field_no == -1) return true;
    return a->field_no >= 0 && a->field_no < rel->col_count && (rel->columns[a->field_no]->col_flags & 4);
}

// A correlated x op ANY (sub-query) may be answered as EXISTS (sub-query AND x op y) only
// where both give the same answer in three-valued logic: the two differ when no row
// matches and x or a compared y is NULL (UNKNOWN against FALSE, which NOT, a select list
// or CASE would tell apart). So every compared value must be one that is never NULL. A
// sub-query whose rows a limit, ROWNUM or a set operation decide keeps its own form,
// since a condition added to it would change which rows it gives.
bool turns_into_exists(Query* q, Query* sub, List* left) {
    if (!member(q, sub->outer_qrys) || sub->aggrs || !sub->from_list || sub->setop) return false;
    if (sub->limit >= 0 || sub->offset > 0 || sub->uses_rownum) return false;
    if (length(left) != length(sub->targets)) return false;
    List* t = sub->targets;
    foreach (cell, left) {
        if (!never_null(static_cast<Expr*>(lfirst(cell))) || !never_null(static_cast<Expr*>(lfirst(t)))) return false;
        t = lnext(t);
    }
    return true;
}

void make_exists(Query* q, Query* sub, ExprSubLink* s, const char* op, List* left) {
    List* t = sub->targets;
    foreach (cell, left) {
        auto* l = static_cast<Expr*>(lfirst(cell));
        auto* r = static_cast<Expr*>(lfirst(t));
        if (!get_operator(op, l->type, r->type)) om_raise2(ERR_LVL_ERROR, ERR_SUB_MISMATCH);
        Expr* cond = find_make_expr_op(sub, op, l, r, nullptr);
        traver_expr_pick(cond, sub);
        sub->where = sub->where ? and_exprs(sub, sub->where, cond) : cond;
        t = lnext(t);
    }
    if (!member(q, sub->outer_qrys)) sub->outer_qrys = lappend(sub->outer_qrys, q);
    s->kind = 0;
    s->left_exprs = nullptr;
}

// The NUMERIC form both sides of a comparison take: precision 38, the largest scale of
// the NUMERIC sides (6 for one without a precision word, 6 when neither is NUMERIC).
int32_t numeric_word(Expr* l, Expr* r) {
    int scale = -1;
    for (Expr* e : {l, r}) {
        if (id_of(e) != TYPE_NUM) continue;
        int s = e->precision > 0 ? prec_scale(e->precision) : 6;
        if (s > scale) scale = s;
    }
    return prec_word(NUM_MAX_PREC, scale < 0 ? 6 : scale);
}

Expr* cast_side(Query* q, Expr* e, TType* c, int32_t word) {
    if (e->type == c && e->precision == word) return e;
    if (e->type && e->type->type_id == c->type_id && e->precision == word) return e;
    return cast_expr(q, e, c, word);
}

// Left expressions against the sub-query's targets: each pair cast to its common type;
// the sub-query's target is replaced by its cast.
void unify_pairs(Query* q, Query* sub, ExprSubLink* s, bool numeric_rule, bool cmp_error_292) {
    List* t = sub->targets;
    List* out = nullptr;
    foreach (cell, s->left_exprs) {
        auto* l = static_cast<Expr*>(lfirst(cell));
        auto* r = static_cast<Expr*>(lfirst(t));
        TType* c = get_common_type(l->type, r->type);
        if (!c) om_raise2(ERR_LVL_ERROR, ERR_SUB_MISMATCH);
        if (!has_compare(c)) {
            if (cmp_error_292) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, type_name_of(c));
            om_raise2(ERR_LVL_ERROR, ERR_SUB_MISMATCH);
        }
        if (can_convert(l->type, c) && can_convert(r->type, c)) {
            int32_t word = numeric_rule && c->type_id == TYPE_NUM ? numeric_word(l, r) : -1;
            l = cast_side(q, l, c, word);
            t->data.ptr_value = cast_side(sub, r, c, word);
        }
        out = lappend(out, l);
        t = lnext(t);
    }
    s->left_exprs = out;
}
}  // namespace

Expr* parse_sublink(Query* q, Node* node) {
    auto* n = reinterpret_cast<SubLinkExpr*>(node);
    SelectStmt* sel = n->select;
    Query* sub = nullptr;
    if (sel) {
        Node* sn = reinterpret_cast<Node*>(sel);
        sub = sel->setop ? parse_setop(q, sn, q->mode, nullptr) : parse_select(q, sn, q->mode, nullptr);
    }
    if (!sub) om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_ANALYSE);
    if (!sub->from_list) om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_NO_FROM);
    auto* s = reinterpret_cast<ExprSubLink*>(new_expr(T_ExprSubLink, SysTypeBool, -1));
    s->subquery = sub;
    s->kind = n->link_kind;
    int targets = length(sub->targets);
    switch (s->kind) {
    case 0:
    case 8: break;
    case 7: {
        if (targets != 1) om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_ONE_VALUE);
        auto* t = static_cast<Expr*>(lfirst(sub->targets));
        s->type = t->type;
        s->precision = t->precision;
        break;
    }
    case 9:
        s->left_exprs = analyse_all(q, n->operands);
        if (length(s->left_exprs) != targets) om_raise2(ERR_LVL_ERROR, ERR_SUB_MORE_FIELD);
        unify_pairs(q, sub, s, false, false);
        s->row_opt = n->match;
        break;
    default: {
        List* left = analyse_all(q, n->operands);
        // the row form of UPDATE's SET (...) = (sub-select) compares no written values
        bool single_row = s->kind == 6 && !n->operands;
        if (!single_row && length(left) != targets) om_raise2(ERR_LVL_ERROR, ERR_SUB_MORE_FIELD);
        if (s->kind == 4 && turns_into_exists(q, sub, left)) {
            make_exists(q, sub, s, n->op ? n->op : "=", left);
            break;
        }
        s->op_code = op_code_of(n->op);
        s->left_exprs = left;
        unify_pairs(q, sub, s, true, true);
        break;
    }
    }
    q->sublinks = lappend(q->sublinks, s);
    return s;
}

Expr* make_expr_attr_msublk(Query* q, Expr* sublink, int n) {
    auto* s = static_cast<ExprSubLink*>(sublink);
    auto* t = static_cast<Expr*>(nth(n, s->subquery->targets));
    auto* c = reinterpret_cast<ExprSubLinkCol*>(new_expr(T_ExprSubLinkCol, t->type, t->precision, t->name));
    c->home = q->scope;
    c->sublink = s;
    c->position = n;
    return c;
}
