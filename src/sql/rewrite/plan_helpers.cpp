// plan_helpers.cpp: the planner's expression helpers: columns read, the relation an
// expression depends on, dependency classes of sub-queries, the redirection of merged
// columns, and the small walks of the operator builders.
#include "sql/rewrite/plan_helpers.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/tree_depth.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/seams/catalog_lookups.h"

// ---------------------------------------------------------------- dependencies

namespace {

// traver_check_expr step: the first column's relation is kept; a column of another one
// clears the answer and stops the walk (0 has no 0x80 bit).
int8_t ref_relation_step(Expr* e, void* found, void*) {
    if (e->tag != T_ExprColumn) return -1;
    auto** rel = static_cast<Relation**>(found);
    Relation* r = static_cast<ExprAttr*>(e)->rel;
    if (!*rel) {
        *rel = r;
        return -1;
    }
    if (*rel == r) return -1;
    *rel = nullptr;
    return 0;
}

thread_local int t_depend_depth = 0;

}  // namespace

Relation* get_depended_relation(Expr* e) {
    Relation* rel = nullptr;
    traver_check_expr(e, ref_relation_step, &rel, nullptr);
    return rel;
}

List* expand_and_expr(Expr* e) { return expand_bool_expr(e, T_ExprAnd); }

List* expand_bool_expr(Expr* e, int tag) {
    // an explicit stack keeps a long left-deep chain off the thread's stack
    List* out = nullptr;
    std::vector<Expr*> todo{e};
    while (!todo.empty()) {
        Expr* x = todo.back();
        todo.pop_back();
        if (x && x->tag == tag) {
            auto* b = static_cast<ExprBool*>(x);
            todo.push_back(b->right);
            todo.push_back(b->left);
        } else if (x) {
            out = lappend(out, x);
        }
    }
    return out;
}

namespace {

// Whether the relation (a FROM member or a set-operation input) depends on q or beyond.
bool rel_depends(Relation* r, Query* q) {
    if (!r) return false;
    if (r->tag == T_RSubQry) {
        Query* s = reinterpret_cast<RSubQry*>(r)->query;
        return s && check_above_depend(s, q) > 0;
    }
    if (r->tag == T_RSetOp) return check_above_depend_setop(reinterpret_cast<RSetOp*>(r), q) > 0;
    return false;
}

bool sublinks_depend(List* links, Query* q) {
    foreach (c, links) {
        auto* l = static_cast<ExprSubLink*>(lfirst(c));
        if (l && l->tag == T_ExprSubLink && l->subquery && check_above_depend(l->subquery, q) > 0) return true;
    }
    return false;
}

}  // namespace

int check_above_depend(Query* s, Query* q) {
    if (!s) return 0;
    TreeDepthGuard level(t_depend_depth, "check_above_depend");
    foreach (c, s->from_list)
        if (rel_depends(static_cast<Relation*>(lfirst(c)), q)) return 2;
    if (sublinks_depend(s->sublinks, q) || sublinks_depend(s->pulled_sublinks, q)) return 2;
    bool noted = false;
    foreach (c, s->outer_qrys) {
        auto* r = static_cast<Query*>(lfirst(c));
        if (r == q) {
            noted = true;
            continue;
        }
        for (Query* up = q ? q->parent : nullptr; up; up = up->parent)
            if (up == r) return 2;
    }
    return noted ? 1 : 0;
}

// A chain of set operations is as long as its branches: its left spine is followed in a
// loop under one level, right inputs recurse.
int check_above_depend_setop(RSetOp* op, Query* q) {
    if (!op) return 0;
    TreeDepthGuard level(t_depend_depth, "check_above_depend_setop");
    for (;;) {
        Relation* left = op->left_input;
        if (left && left->tag == T_RSetOp) {
            if (rel_depends(op->right_input, q)) return 2;
            op = reinterpret_cast<RSetOp*>(left);
            continue;
        }
        return rel_depends(left, q) || rel_depends(op->right_input, q) ? 2 : 0;
    }
}

// ---------------------------------------------------------------- redirection

namespace {

// The expression behind column i of a sub-query or join relation; null when none.
Expr* expr_behind(Relation* rel, int i) {
    if (rel->tag == T_RSubQry) {
        Query* s = reinterpret_cast<RSubQry*>(rel)->query;
        return s ? static_cast<Expr*>(nth(i, s->targets)) : nullptr;
    }
    if (i >= rel->col_count || !rel->columns[i]) return nullptr;
    return rel->columns[i]->expr;
}

// The column behind e, after the checks both redirections share; raises 220 for a
// pseudo column, which a sub-query or join does not have.
Expr* behind_column(ExprAttr* e, Relation* rel) {
    if (e->field_no < 0)
        om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, e->name ? e->name : (e->field_name ? e->field_name : ""));
    Expr* u = expr_behind(rel, e->field_no);
    if (!u) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, e->field_name ? e->field_name : "");
    if (u->tag == T_ExprColumn) {
        auto* a = static_cast<ExprAttr*>(u);
        a->for_update = e->for_update;
        if (a->for_update && a->rel) a->rel->lock_for_change = 1;
    }
    return u;
}

bool has_text(const char* s) { return s && *s; }

// The display name of a view column that stands for a computed expression: the column
// reference qualified as far as it is (schema, table), with the reference's alias after
// '%'; null when the reference has no column name.
char* view_column_name(ExprAttr* e) {
    if (!has_text(e->field_name)) return nullptr;
    const char* alias = has_text(e->name) ? e->name : nullptr;
    char buf[1024];
    Thd* thd = _curr_thd;
    bool with_schema = e->schema_id > 0 && thd && thd->session && thd->session->return_schema;
    char* schema = with_schema ? get_schema_name(thd->db_id, e->schema_id) : nullptr;
    if (schema && has_text(e->table_name)) {
        if (alias)
            snprintf(buf, sizeof buf, "%s.%s.%s%%%s", schema, e->table_name, e->field_name, alias);
        else
            snprintf(buf, sizeof buf, "%s.%s.%s", schema, e->table_name, e->field_name);
    } else if (has_text(e->table_name)) {
        if (alias)
            snprintf(buf, sizeof buf, "%s.%s%%%s", e->table_name, e->field_name, alias);
        else
            snprintf(buf, sizeof buf, "%s.%s", e->table_name, e->field_name);
    } else if (alias) {
        snprintf(buf, sizeof buf, "%s%%%s", e->field_name, alias);
    } else {
        snprintf(buf, sizeof buf, "%s", e->field_name);
    }
    return mc_strdup(curr_mem(), buf);
}

}  // namespace

Expr* redir_expr_to(Expr* e, void* query, void* relation) {
    auto* rel = static_cast<Relation*>(relation);
    if (!e || e->tag != T_ExprColumn || !rel || static_cast<ExprAttr*>(e)->rel != rel) return e;
    if (rel->tag != T_RSubQry && rel->tag != T_RSubJoin) return e;
    auto* a = static_cast<ExprAttr*>(e);
    auto* q = static_cast<Query*>(query);
    Expr* u = behind_column(a, rel);
    if (u->tag == T_ExprColumn && q && !member(u, q->columns)) q->columns = lcons(u, q->columns);
    if (rel->tag == T_RSubQry && rel->from_view) {
        if (u->tag == T_ExprColumn) {
            // the base column shows under the view's names from now on
            auto* c = static_cast<ExprAttr*>(u);
            c->schema_id = a->schema_id;
            c->table_name = a->table_name;
            c->field_name = a->field_name;
        } else if (char* name = view_column_name(a)) {
            // a shared node is never renamed in place
            u = dup_expr(curr_mem(), u);
            u->name = name;
            return u;
        }
    }
    if (!has_text(e->name)) return u;
    Expr* copy = dup_expr(curr_mem(), u);
    copy->name = mc_strdup(curr_mem(), e->name);
    return copy;
}

Expr* redir_expr_to_join_inner(Expr* e, void*, void* relation) {
    auto* rel = static_cast<Relation*>(relation);
    if (!e || e->tag != T_ExprColumn || !rel || rel->tag != T_RSubJoin || static_cast<ExprAttr*>(e)->rel != rel)
        return e;
    return behind_column(static_cast<ExprAttr*>(e), rel);
}

Expr* subquery_output(Query* q, RSubQry* sub, int k) {
    foreach (c, q->columns) {
        auto* a = static_cast<ExprAttr*>(lfirst(c));
        if (a->tag == T_ExprColumn && a->rel == sub && a->field_no == k) return a;
    }
    auto* a = static_cast<ExprAttr*>(make_expr_attr(nullptr, sub, k));
    a->home = q->scope ? q->scope : q;
    q->columns = lcons(a, q->columns);
    return a;
}

// ---------------------------------------------------------------- operator builders

int get_non_grp_knum(Query* q) {
    int n = 0;
    foreach (c, q->targets) {
        auto* e = static_cast<Expr*>(lfirst(c));
        if (e && (e->flags & 0x800)) n++;
    }
    return n;
}

int8_t pick_tag_expr(Expr* e, void* out, void* query) {
    auto** list = static_cast<List**>(out);
    if (e->tag == T_ExprWindow) return 0;
    if (e->tag == T_ExprAggr) {
        AggrItem* a = static_cast<ExprAggrRef*>(e)->aggr;
        if (a && a->home == static_cast<Query*>(query) && !member(e, *list)) *list = lappend(*list, e);
        return 0;
    }
    if (e->cached_eval) {
        if (!member(e, *list)) *list = lappend(*list, e);
        return 0;
    }
    return 1;
}

Expr* replace_expr(Expr* e, void* target, void* rowcount) {
    if (e == target) return static_cast<Expr*>(rowcount);
    if (e && e->tag == T_ExprAggr) {
        auto* rc = static_cast<ExprCountStar*>(rowcount);
        auto* n = static_cast<ExprCountStar*>(mc_alloc0(curr_mem(), sizeof(ExprCountStar)));
        n->tag = T_ExprCountStar;
        n->type = SysTypeI8;
        n->precision = -1;
        n->db_id = rc->db_id;
        n->table_id = rc->table_id;
        n->name = e->name ? mc_strdup(curr_mem(), e->name) : nullptr;
        return n;
    }
    return e;
}

bool check_use_rownum(Query* q) {
    // FROM sub-queries nest through the list; a worklist keeps deep nesting off the stack
    std::vector<Query*> todo{q};
    while (!todo.empty()) {
        Query* x = todo.back();
        todo.pop_back();
        if (!x) continue;
        if (x->uses_rownum) return true;
        foreach (c, x->from_list) {
            auto* r = static_cast<Relation*>(lfirst(c));
            if (r && r->tag == T_RSubQry) todo.push_back(reinterpret_cast<RSubQry*>(r)->query);
        }
    }
    return false;
}

bool keys_unique(Table* t, List* fields) {
    foreach (ic, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(ic));
        if (!idx->valid || !(idx->IS_UNIQUE || idx->IS_PRIMARY) || idx->key_num <= 0 || !idx->cols) continue;
        bool all = true;
        for (int k = 0; k < idx->key_num && all; k++)
            all = idx->cols[k].expr == nullptr && int_member(idx->cols[k].field_no, fields);
        if (all) return true;
    }
    return false;
}
