// obj_depends.h: what the catalog does to an object's dependants when the object goes
// or changes (the locking walk, invalidation), the rebuild of a table's own dependency
// rows, and the table through which the drop of an object by id (catalog/drops/obj_drop.h)
// reaches the kinds it cannot call. Design: catalog/DESIGN-cache.md ("Dependencies"),
// catalog/DESIGN-drops.md ("Dropping objects").
#pragma once
#include <stdint.h>

struct List;

// Object type codes the dependency walk distinguishes.
constexpr int OBJ_TYPE_PROC = 7, OBJ_TYPE_SEQUENCE = 8, OBJ_TYPE_VIEW = 9, OBJ_TYPE_INDEX = 10,
              OBJ_TYPE_TRIGGER = 11, OBJ_TYPE_PACKAGE = 18, OBJ_TYPE_UDT = 19;

// get_depend_list, first taking the cluster-wide X object locks (0x20 << 56 | db << 32 |
// id) when take_locks is set: on the object, on the tables its foreign keys reference
// (a table), and on every dependant (an index's and a trigger's on their table), each
// waiting at most timeout_ms; one not granted: ERR_RESOURCE_BUSY. A List of DependItem* in
// curr_mem(), null when none.
List* get_depend_list(int db, int type, int id, int timeout_ms, bool take_locks, int unused);

// Invalidates one object on this node: its cached copy is closed (a trigger is closed
// and opened again on its table); with set_invalid its own row's VALID becomes false
// (never a table's); with notify the other nodes get notice 26 (24 for a trigger).
void invalidate_obj(int db, int type, int id, bool set_invalid, bool notify);
// invalidate_obj for every item of a list (get_depend_list) whose depended-on object is
// a table, routine, sequence, view, package or user-defined type.
void invalidate_depend_list(int db, List* list, bool set_invalid, bool notify);
// get_depend_list (with its locks), then invalidate_depend_list.
void invalidate_depend_objs(int db, int type, int id, int timeout_ms, bool take_locks, bool set_invalid, bool notify);

// get_depend_list (with its locks), then closes this node's cached copy of every
// dependant that is neither a table nor an index, and of any dependant whose listed
// dependency is a user-defined type; with notify the other nodes get notice 26 for each.
// Nothing is marked invalid: the object changed, it did not go.
void close_depend_objs(int db, int type, int id, int timeout_ms, bool take_locks, bool notify, int unused);

// Rebuilds the SYS_DEPENDS rows whose dependant is the table: one per table its foreign
// keys reference, and those of its column defaults and check constraints. The owner is
// read from the table's SYS_TABLES row (the second argument is accepted and ignored);
// nothing for a missing row. A default or check text other than a plain literal goes
// to tab_depend_ops.
void rebuild_tab_depends(int db, int unused, int table_id);

// Records the objects an expression text of a table names (a column default, or with
// is_check a check constraint's condition). Its owner is the analysis; until it installs
// its table the default refuses with ERR_NO_SUPPORT (never "no dependencies"). Tests install fakes.
struct TabDependOps {
    void (*reg_expr_depends)(int db, int owner, int table_id, const char* text, bool is_check);
};
extern const TabDependOps tab_depend_ops_default;
extern const TabDependOps* tab_depend_ops;

// The drops of object kinds whose catalogs sit beside this one (routines, packages, types,
// triggers). The defaults refuse with ERR_NO_SUPPORT: the object exists, so there is work that must
// not be skipped. Owners install their table at start; tests install fakes.
struct ObjDropOps {
    void (*drop_object)(int db, int type, int id);
};
extern const ObjDropOps obj_drop_ops_default;
extern const ObjDropOps* obj_drop_ops;
