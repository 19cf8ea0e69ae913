// table_temp.cpp: finding a session-local temporary table in an analysed query, so that
// stored objects (views, named routines) can refuse one. The walk reads the Query and
// relation records only; it opens nothing and takes no lock.
#include "catalog/tables/table_open.h"

#include <vector>

#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/arith_chain.h"
#include "nodes/nodes.h"
#include "nodes/query.h"
#include "storage/table/table.h"

char* check_relation_temp_table(Relation* rel, int temp_kind) {
    if (rel == nullptr) return nullptr;
    switch (rel->tag) {
    case T_RTable: {
        Table* t = static_cast<RTable*>(rel)->table;
        if (t != nullptr && t->temp_type == temp_kind) return mc_strdup(curr_mem(), t->hdr.name);
        return nullptr;
    }
    case T_RSubJoin: {
        auto* j = static_cast<RSubJoin*>(rel);
        if (char* n = check_relation_temp_table(j->left, temp_kind)) return n;
        return check_relation_temp_table(j->right, temp_kind);
    }
    case T_RSetOp: {
        // a chain of set operations is as long as it has branches: its left spine in a loop
        std::vector<RSetOp*> spine;
        setop_rel_spine(rel, spine);
        if (char* n = check_relation_temp_table(spine.back()->left_input, temp_kind)) return n;
        for (size_t i = spine.size(); i-- > 0;)
            if (char* n = check_relation_temp_table(spine[i]->right_input, temp_kind)) return n;
        return nullptr;
    }
    case T_RSubQry: return check_local_temp_table(static_cast<RSubQry*>(rel)->query);
    default: return nullptr;
    }
}

static char* check_relation_list(List* rels) {
    foreach (cell, rels)
        if (char* n = check_relation_temp_table(static_cast<Relation*>(lfirst(cell)), 1)) return n;
    return nullptr;
}

char* check_local_temp_table(Query* query) {
    if (query == nullptr) return nullptr;
    if (char* n = check_relation_list(query->from_list)) return n;
    foreach (cell, query->sublinks) {
        auto* link = static_cast<Expr*>(lfirst(cell));
        if (link == nullptr || link->tag != T_ExprSubLink) continue;
        if (char* n = check_local_temp_table(static_cast<ExprSubLink*>(link)->subquery)) return n;
    }
    if (char* n = check_local_temp_table(query->subquery)) return n;
    switch (query->kind) {
    case 1:  // SELECT: its WITH entries
        return check_relation_list(query->with_list);
    case 2:  // UPDATE: the relations it changes, then the target
        if (char* n = check_relation_list(query->dml_rels)) return n;
        return check_relation_temp_table(query->target_rel, 1);
    case 3:  // INSERT and MERGE: the target
    case 7: return check_relation_temp_table(query->target_rel, 1);
    default: return nullptr;
    }
}
