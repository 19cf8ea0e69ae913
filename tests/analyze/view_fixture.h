// view_fixture.h: stored views for analysis and planner tests: a View whose header is set
// as the view catalog sets it, compiled by the analysis, and a lookup by name that stands
// for the catalog's open_view (anal_objs_ops->open_view).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "catalog/stored_code/view.h"
#include "core/base/memctx.h"
#include "sql/stored/view_compile.h"

namespace {

// The views the stand-in catalog knows, by name, and the lock modes it was asked for.
std::map<std::string, View*> g_test_views;
std::vector<int> g_test_view_locks;

View* test_open_view(int, const char* name, int mode, int) {
    auto it = g_test_views.find(name);
    if (it == g_test_views.end()) return nullptr;
    g_test_view_locks.push_back(mode);
    return it->second;
}

// Compiles define into a new view of that id and name (in the current memory) and makes
// it known by name; raises what the compilation raises.
View* make_test_view(int db, int id, const char* name, const char* define, int option = 0, int schema = 1) {
    auto* v = static_cast<View*>(mc_alloc0(curr_mem(), sizeof(View)));
    v->obj_id = id;
    v->db_id = db;
    v->schema_id = schema;
    v->owner_id = 1;
    v->name = mc_strdup(curr_mem(), name);
    v->obj_type = OBJ_TYPE_VIEW;
    v->mem = create_bin_mem(curr_mem(), 1024, false);
    v->check_option = option;
    anal_compile_view(v, define);
    g_test_views[name] = v;
    return v;
}

}  // namespace
