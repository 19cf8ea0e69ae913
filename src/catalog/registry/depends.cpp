// depends.cpp: SYS_DEPENDS rows and the transitive list of dependants.
#include "catalog/registry/depends.h"

#include <deque>
#include <set>
#include <vector>

#include "catalog/registry/auth_chk.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/ids.h"
#include "catalog/registry/registry.h"
#include "catalog/systables/sys_tables.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"

namespace {

// Keeps the dependency rows between catalog objects, where object 1 is depended on and object 2 is
// the dependant, and answers questions about them. Rows enter through reg_depend, either directly
// or from the leaves of a privilege tree. Removals and checks are keyed scans on one side of the
// pair, so choosing between OBJ_ID1 and OBJ_ID2 sets the direction. The only state is the table
// itself, read afresh by each call.
constexpr int OBJ_TYPE_INDEX = 10;
// Ids below this are the system objects of the privilege check: system tables and views,
// built in everywhere, so nothing records a dependency on them.
constexpr int FIRST_NON_SYSTEM_ID = 8192;

Table* deps() { return sys_tables[SYSTAB_DEPENDS]; }

// Deletes every row of db whose column col holds id.
void remove_rows(int db, const char* col, int id) {
    OMVar k = cata_i4_key(id);
    CScan s(db, deps(), col, &k, true);
    if (s.begin())
        while (s.next()) s.remove();
}

}  // namespace

void reg_depend(int db, int type1, int owner1, int id1, int type2, int owner2, int id2) {
    // A self-dependency, such as that of a recursive routine, would make check_depend report the
    // object as used by itself.
    if (id1 == id2) return;
    OMVar a = cata_i4_key(id1), b = cata_i4_key(id2);
    CScan s(db, deps(), "OBJ_ID1", &a, false);
    s.add_key("OBJ_ID2", &b);
    // Only the two ids are compared, so an existing row keeps its types and owners even when this
    // call brings others.
    if (s.begin()) return;
    Record* r = new_sys_record(deps());
    set_field_i4(r, deps(), "DB_ID", db);
    set_field_i4(r, deps(), "OBJ_TYPE1", type1);
    set_field_i4(r, deps(), "OWNER_ID1", owner1);
    set_field_i4(r, deps(), "OBJ_ID1", id1);
    set_field_i4(r, deps(), "OBJ_TYPE2", type2);
    set_field_i4(r, deps(), "OWNER_ID2", owner2);
    set_field_i4(r, deps(), "OBJ_ID2", id2);
    insert_table_row(deps(), r, 0);
}

void reg_proc_depend_items(int db, const AuthChk* tree, int type, int owner, int id) {
    // An explicit stack: collected trees are AND-chains as long as the object's list of
    // needs, too deep to walk by recursion.
    std::vector<const AuthChk*> todo;
    // Saves a registry lookup and a scan when the tree names an object again; reg_depend would
    // skip the duplicate row anyway.
    std::set<int> seen;
    if (tree) todo.push_back(tree);
    while (!todo.empty()) {
        const AuthChk* n = todo.back();
        todo.pop_back();
        if (n->op == AUTH_CHK_AND || n->op == AUTH_CHK_OR) {
            // Right is pushed first so that left is popped first, and leaves are handled in
            // left-to-right order.
            if (n->node.right) todo.push_back(n->node.right);
            if (n->node.left) todo.push_back(n->node.left);
            continue;
        }
        const int8_t kind = int8_t(n->leaf.kind);
        const int obj = n->leaf.object_id;
        // Column leaves carry a combined id, e.g. column 3 of table 9000 is 9000 * 1024 + 3 =
        // 9216003, which must not be looked up as an object id.
        if (kind == AUTH_KIND_COLUMN || kind == AUTH_KIND_VIEW_COLUMN) continue;
        // 0 is every object of a kind; a session's temporary objects have no catalog rows
        if (obj < FIRST_NON_SYSTEM_ID || obj >= FIRST_TEMP_OBJ_ID || !seen.insert(obj).second) continue;
        ObjInfo o = get_obj_info(db, obj);
        if (o.type == 0 || o.is_sys) continue;
        reg_depend(db, o.type, o.owner_id, obj, type, owner, id);
    }
}

void remove_depend(int db, int id) { remove_rows(db, "OBJ_ID2", id); }
void remove_depended(int db, int id, bool) { remove_rows(db, "OBJ_ID1", id); }

bool check_depend(int db, int id) {
    OMVar k = cata_i4_key(id);
    CScan s(db, deps(), "OBJ_ID1", &k, false);
    return s.begin();
}

bool check_tab_depend(int db, int id) {
    OMVar k = cata_i4_key(id);
    CScan s(db, deps(), "OBJ_ID1", &k, false);
    if (s.begin())
        while (s.next()) {
            int t = get_field_i4(&s, "OBJ_TYPE2");
            if (t == OBJ_TYPE_TABLE || t == OBJ_TYPE_INDEX) return true;
        }
    return false;
}

bool check_user_depend(int db, int user) {
    OMVar k = cata_i4_key(user);
    CScan s(db, deps(), "OWNER_ID1", &k, false);
    if (s.begin())
        while (s.next())
            if (get_field_i4(&s, "OWNER_ID2") != user) return true;
    return false;
}

List* get_depend_list(int db, int id) {
    List* out = nullptr;
    // Starting with the object itself keeps it out of the result and, with the ids added later,
    // ends the walk on cyclic dependencies.
    std::set<int> seen{id};
    std::deque<int> todo{id};
    while (!todo.empty()) {
        OMVar k = cata_i4_key(todo.front());
        todo.pop_front();
        CScan s(db, deps(), "OBJ_ID1", &k, false);
        if (!s.begin()) continue;
        while (s.next()) {
            int id2 = get_field_i4(&s, "OBJ_ID2");
            if (!seen.insert(id2).second) continue;
            auto* d = static_cast<DependItem*>(mc_alloc0(curr_mem(), sizeof(DependItem)));
            *d = DependItem{get_field_i4(&s, "OBJ_TYPE1"), get_field_i4(&s, "OBJ_ID1"), get_field_i4(&s, "OBJ_TYPE2"),
                            id2};
            // Each item is the row that first reached the dependant, so id1 may be an intermediate
            // object. If 2 and 3 depend on 1, and 4 on both, 4 is listed once, under whichever of
            // 2 and 3 was scanned first.
            out = lappend(out, d);
            // Tables and indexes are still listed; only their own dependants are left out, unless
            // reached another way.
            if (d->type2 != OBJ_TYPE_TABLE && d->type2 != OBJ_TYPE_INDEX) todo.push_back(id2);
        }
    }
    return out;
}
