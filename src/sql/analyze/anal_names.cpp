// anal_names.cpp: relation names as written against FROM relations (cmp_rela_name) and
// the search of a join tree (get_join_member).
#include "sql/analyze/anal_names.h"

#include <string.h>

#include "catalog/schema_objects/databases.h"
#include "core/err_names.h"
#include "core/error.h"
#include "nodes/query.h"
#include "nodes/tree_depth.h"
#include "sql/analyze/analyze_int.h"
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
