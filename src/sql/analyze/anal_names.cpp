// anal_names.cpp: relation names as written against FROM relations (cmp_rela_name) and
// the search of a join tree (get_join_member).
#include "sql/analyze/anal_names.h"

#include <string.h>

#include "catalog/schema_objects/databases.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/tree_depth.h"
#include "sql/analyze/anal_util.h"
#include "types/seams/catalog_lookups.h"

namespace {
// A written qualified name is read in a working copy of this size; longer is refused.
constexpr size_t NAME_COPY = 400;

// A relation with an alias is known only by it; its own name then names none of it.
bool names_rel(const Relation* rel, const char* t) {
    if (rel->alias) return name_eq(t, rel->alias);
    return rel->name && name_eq(t, rel->name);
}
}  // namespace

bool cmp_rela_name(Relation* rel, const char* name) {
    if (!rel || !name) return false;
    if (strlen(name) >= NAME_COPY) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, name);
    char* parts[4] = {};
    int n = split_name(name, parts, 4);
    if (n > 3) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, parts[0]);
    if (n == 1) return names_rel(rel, parts[0]);
    int schema = resolve_schema(parts[n - 2]);
    if (n == 3) {
        DBInfo info{};
        int db = get_db_info(parts[0], info) ? info.db_id : 0;
        if (rel->db_id != db) return false;
    }
    return rel->schema_id == schema && names_rel(rel, parts[n - 1]);
}

Relation* get_join_member(Relation* left, Relation* right, const char* name) {
    // the right spine is walked in the loop; a left join is searched by recursion, whose
    // depth the FROM clause bounds
    static thread_local int depth = 0;
    TreeDepthGuard guard(depth, "get_join_member");
    while (left && right) {
        if (cmp_rela_name(left, name)) return left;
        if (cmp_rela_name(right, name)) return right;
        if (left->tag == T_RSubJoin) {
            auto* j = reinterpret_cast<RSubJoin*>(left);
            if (Relation* r = get_join_member(j->left, j->right, name)) return r;
        }
        if (right->tag != T_RSubJoin) return nullptr;
        auto* j = reinterpret_cast<RSubJoin*>(right);
        left = j->left;
        right = j->right;
    }
    return nullptr;
}

int8_t pick_expr_fields(Expr* e, void* query, void* out) {
    if (e && e->tag == T_ExprColumn) {
        auto* a = static_cast<ExprAttr*>(e);
        auto** list = static_cast<List**>(out);
        Query* q = static_cast<Query*>(query);
        bool mine = !a->home || a->home == q || (q && a->home == q->scope);
        if (mine && !member(a, *list)) *list = lappend(*list, a);
    }
    return 1;
}

Expr* get_under_attr(Relation* rel, int column) {
    // each step goes one relation down; the bound keeps a damaged tree from looping
    for (int depth = 0; rel; depth++) {
        if (depth >= MAX_TREE_DEPTH) tree_depth_exceeded("get_under_attr");
        Expr* u = nullptr;
        if (rel->tag == T_RSubJoin) {
            if (column < 0 || column >= rel->col_count || !rel->columns[column]) return nullptr;
            u = rel->columns[column]->expr;
        } else if (rel->tag == T_RSubQry) {
            Query* q = reinterpret_cast<RSubQry*>(rel)->query;
            u = q && column >= 0 ? static_cast<Expr*>(nth(column, q->targets)) : nullptr;
        } else {
            return nullptr;
        }
        if (!u || u->tag != T_ExprColumn) return nullptr;
        auto* a = static_cast<ExprAttr*>(u);
        if (a->rel && a->rel->tag == T_RTable) return u;
        rel = a->rel;
        column = a->field_no;
    }
    return nullptr;
}
