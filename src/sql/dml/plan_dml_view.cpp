// plan_dml_view.cpp: what the DML planners ask of a view they write through: whether it
// may be changed at all, which base table of a join view a DELETE reaches (the one table
// whose rows the join cannot repeat), and whether the table a view led to reached the
// statement's own FROM list once the view's query was merged into it.
#include <vector>

#include "catalog/stored_code/view.h"
#include "core/base/error.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/dml/plan_dml_int.h"
#include "sql/rewrite/plan_helpers.h"
#include "storage/table/table.h"

View* rel_view(Relation* r) {
    if (!r) return nullptr;
    if (r->tag == T_RSubQry) return reinterpret_cast<RSubQry*>(r)->view;
    if (r->tag == T_RTable) return reinterpret_cast<RTable*>(r)->view;
    return nullptr;
}

void check_view_changeable(View* v, bool insert) {
    const char* name = v->name ? v->name : "";
    // a READ ONLY view refuses every change, DELETE included
    if (!v->updatable || v->check_option == 1) om_raise(ERR_LVL_ERROR, ERR_NO_MODI_VIEW, name);
    if (insert && v->join_view && v->check_option == 2) om_raise(ERR_LVL_ERROR, ERR_JOIN_VIEW_CHECK_INSERT, name);
    if (v->has_temp_table) om_raise(ERR_LVL_ERROR, ERR_NO_MODI_VIEW_6026, name);
}

void lock_instead_tables(Query* q) {
    foreach (c, q->from_list) {
        auto* r = static_cast<Relation*>(lfirst(c));
        if (r->tag == T_RTable) r->lock_for_change = 1;
    }
}

void select_instead_columns(Query* q, Relation* rel, int n, Expr** out, int32_t* pos) {
    for (int i = 0; i < n; i++) {
        out[i] = find_rel_column(q, rel, i);
        add_select_item(q, out[i]);
        int k = 0;
        foreach (c, q->targets) {
            if (lfirst(c) == out[i]) break;
            k++;
        }
        pos[i] = k;
    }
}

void take_instead_columns(Query* q, int n, Expr** out, const int32_t* pos) {
    for (int i = 0; i < n; i++) out[i] = static_cast<Expr*>(nth(pos[i], q->targets));
}

namespace {

// The column a side of an equality stands for, through casts; null for anything else.
ExprAttr* plain_column(Expr* e) {
    while (e && e->tag == T_ExprCast) e = static_cast<ExprCast*>(e)->operand;
    return e && e->tag == T_ExprColumn ? static_cast<ExprAttr*>(e) : nullptr;
}

bool is_const(Expr* e) {
    while (e && e->tag == T_ExprCast) e = static_cast<ExprCast*>(e)->operand;
    return e && e->tag == T_ExprConst;
}

// The equalities among the view query's conditions (WHERE and join conditions).
List* equalities(Query* vq) {
    List* conds = expand_and_expr(vq->where);
    foreach (c, vq->join_conds)
        foreach (e, expand_and_expr(static_cast<JoinCond*>(lfirst(c))->cond)) conds = lappend(conds, lfirst(e));
    List* out = nullptr;
    foreach (c, conds) {
        auto* e = static_cast<Expr*>(lfirst(c));
        if (e && e->tag == T_ExprOp) {
            auto* op = static_cast<ExprOp*>(e);
            if (op->op && op->op[0] == '=' && op->op[1] == 0 && op->left && op->right) out = lappend(out, op);
        }
    }
    return out;
}

int rel_pos(List* rels, Relation* r) {
    int i = 0;
    foreach (c, rels) {
        if (lfirst(c) == r) return i;
        i++;
    }
    return -1;
}

// Whether the rows of member `start` appear at most once in the join: every other member
// must be reached, a member being reached when some unique key of its table has each
// column equal to a constant or to a column of a member already reached. A member that
// is no table (a sub-query, a nested view) has no key and is never reached.
bool key_preserved(List* members, List* eqs, int start) {
    int n = length(members);
    std::vector<bool> reached(size_t(n), false);
    reached[size_t(start)] = true;
    for (bool grew = true; grew;) {
        grew = false;
        int i = 0;
        foreach (c, members) {
            auto* r = static_cast<Relation*>(lfirst(c));
            if (!reached[size_t(i)] && r->tag == T_RTable && reinterpret_cast<RTable*>(r)->table) {
                List* fixed = nullptr;  // columns of r fixed by what is reached
                foreach (e, eqs) {
                    auto* op = static_cast<ExprOp*>(lfirst(e));
                    Expr* sides[2] = {op->left, op->right};
                    for (int s = 0; s < 2; s++) {
                        // r's own side may not be cast: a conversion can make two of its
                        // distinct keys equal one value
                        Expr* own = sides[s];
                        auto* mine = own && own->tag == T_ExprColumn ? static_cast<ExprAttr*>(own) : nullptr;
                        if (!mine || mine->rel != r || mine->field_no < 0) continue;
                        Expr* other = sides[1 - s];
                        ExprAttr* oc = plain_column(other);
                        int at = oc ? rel_pos(members, oc->rel) : -1;
                        if (is_const(other) || (at >= 0 && reached[size_t(at)]))
                            fixed = lappendi(fixed, mine->field_no);
                    }
                }
                if (keys_unique(reinterpret_cast<RTable*>(r)->table, fixed)) {
                    reached[size_t(i)] = true;
                    grew = true;
                }
            }
            i++;
        }
    }
    for (bool b : reached)
        if (!b) return false;
    return true;
}

}  // namespace

Relation* join_view_delete_target(View* v, Query* vq) {
    List* members = vq ? vq->from_list : nullptr;
    List* eqs = equalities(vq);
    Relation* found = nullptr;
    int count = 0, i = 0;
    foreach (c, members) {
        auto* r = static_cast<Relation*>(lfirst(c));
        if (r->tag == T_RTable && key_preserved(members, eqs, i)) {
            if (!found) found = r;
            count++;
        }
        i++;
    }
    const char* name = v->name ? v->name : "";
    if (count > 1) om_raise(ERR_LVL_ERROR, ERR_JOIN_VIEW_MANY_KEY_TABLES, name);
    if (!count) om_raise(ERR_LVL_ERROR, ERR_JOIN_VIEW_NO_KEY_TABLE, name);
    return found;
}

bool rel_in_from(Query* q, Relation* target) {
    std::vector<Relation*> todo;
    foreach (c, q->from_list) todo.push_back(static_cast<Relation*>(lfirst(c)));
    while (!todo.empty()) {
        Relation* r = todo.back();
        todo.pop_back();
        if (r == target) return true;
        if (r && r->tag == T_RSubJoin) {
            todo.push_back(reinterpret_cast<RSubJoin*>(r)->left);
            todo.push_back(reinterpret_cast<RSubJoin*>(r)->right);
        }
    }
    return false;
}

void select_returning_columns(Query* q, Relation* rel) {
    List* cols = nullptr;
    foreach (c, q->returning) traver_expr(static_cast<Expr*>(lfirst(c)), pick_expr_fields, q, &cols);
    foreach (c, cols)
        if (static_cast<ExprAttr*>(lfirst(c))->rel == rel) add_select_item(q, static_cast<Expr*>(lfirst(c)));
}
