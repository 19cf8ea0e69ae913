// obj_drop.cpp: the locking walk over an object's dependants, their invalidation, and
// the drop of an object by id. Locks are the objects' cluster-wide X object locks, kept
// until the transaction ends (DESIGN-cache.md "Dependencies", DESIGN-drops.md "Dropping objects").
#include <string.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/drops/obj_drop.h"
#include "catalog/drops/table_drop.h"
#include "catalog/registry/depends.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/stored_code/view.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/containers/list.h"
#include "txn/lock/lock.h"

namespace {

constexpr int OBJ_TYPE_COLUMN = 6;

void drop_object_default(int, int, int) {
    // Triggers, packages and types install their drops at start; without them (unit
    // tests of the catalog) the object exists, so its drop is refused rather than skipped
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

void reg_expr_depends_default(int, int, int, const char*, bool) {
    // Finding the objects an expression names needs the analysis, which the boot installs;
    // without it (unit tests of the catalog) recording is refused rather than skipped.
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

// An integer column of the first row of system table pos where col = v; 0 when none.
int first_i4(int db, int pos, const char* col, int v, const char* want) {
    OMVar k = cata_i4_key(v);
    CScan s(db, sys_tables[pos], col, &k, false);
    return s.begin() && s.next() ? get_field_i4(&s, want) : 0;
}

int index_table(int db, int index_id) { return first_i4(db, SYSTAB_INDEXES, "INDEX_ID", index_id, "TABLE_ID"); }
int trigger_table(int db, int trig_id) { return first_i4(db, SYSTAB_TRIGGERS, "TRIG_ID", trig_id, "OBJ_ID"); }
// A column dependant is keyed table id << 10 | column number.
int column_table(int key) { return int(uint32_t(key) >> 10); }

void lock_obj(int db, int id, int timeout_ms) {
    if (id == 0) return;
    if (glock(table_obj_lock(db, id), LOCK_X, timeout_ms) == LOCK_NOT_GRANTED)
        om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
}

// The object whose lock stands for a dependant: an index's, a trigger's and a column's
// table, else the dependant itself.
int lock_target(int db, int type, int id) {
    switch (type) {
    case OBJ_TYPE_INDEX: return index_table(db, id);
    case OBJ_TYPE_TRIGGER: return trigger_table(db, id);
    case OBJ_TYPE_COLUMN: return column_table(id);
    default: return id;
    }
}

// Closes this node's cached copy of an object (out of the cache first, then closed).
void close_cached(int db, int id) {
    OMDBObj* o = cache_get_obj(db, id);
    if (!o || o->obj_id != id || o->db_id != db) return;
    if (o->obj_type == OBJ_TYPE_TABLE && reinterpret_cast<Table*>(o)->temp_type) return;  // a session's own
    if (cache_remove_obj(db, id) == o) close_obj(o, 0);
}

}  // namespace

const TabDependOps tab_depend_ops_default = {reg_expr_depends_default};
const TabDependOps* tab_depend_ops = &tab_depend_ops_default;
const ObjDropOps obj_drop_ops_default = {drop_object_default};
const ObjDropOps* obj_drop_ops = &obj_drop_ops_default;

List* get_depend_list(int db, int type, int id, int timeout_ms, bool take_locks, int) {
    if (take_locks) {
        lock_obj(db, id, timeout_ms);
        if (type == OBJ_TYPE_TABLE) {
            OMVar k = cata_i4_key(id);
            CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], "TABLE_ID", &k, false);
            if (s.begin())
                while (s.next())
                    if (get_field_char(&s, "CONS_TYPE") == 'F')
                        lock_obj(db, get_field_i4(&s, "REF_TABLE_ID"), timeout_ms);
        }
    }
    List* list = get_depend_list(db, id);
    if (take_locks)
        foreach (c, list) {
            auto* d = static_cast<DependItem*>(lfirst(c));
            lock_obj(db, lock_target(db, d->type2, d->id2), timeout_ms);
        }
    return list;
}

void invalidate_obj(int db, int type, int id, bool set_invalid, bool notify) {
    switch (type) {
    case OBJ_TYPE_TRIGGER: {
        int on = ddl_notify_ops->reopen_trigger(db, id);
        if (!on) on = trigger_table(db, id);
        if (set_invalid) set_obj_valid(db, type, id, false);
        if (notify && on) ddl_notify(db, on, DDL_REOPEN_TRIGGER, id, nullptr);
        return;
    }
    case OBJ_TYPE_INDEX:
    case OBJ_TYPE_COLUMN: {
        // Parts of a table: the table's descriptor carries them.
        int table = lock_target(db, type, id);
        if (!table) return;
        close_cached(db, table);
        if (notify) ddl_notify(db, table, DDL_ALTER_OBJ, 0, nullptr);
        return;
    }
    default:
        close_cached(db, id);
        if (set_invalid && type != OBJ_TYPE_TABLE) set_obj_valid(db, type, id, false);
        if (notify) ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
        return;
    }
}

void invalidate_depend_list(int db, List* list, bool set_invalid, bool notify) {
    foreach (c, list) {
        auto* d = static_cast<DependItem*>(lfirst(c));
        switch (d->type1) {
        case OBJ_TYPE_TABLE:
        case OBJ_TYPE_PROC:
        case OBJ_TYPE_SEQUENCE:
        case OBJ_TYPE_VIEW:
        case OBJ_TYPE_PACKAGE:
        case OBJ_TYPE_UDT: invalidate_obj(db, d->type2, d->id2, set_invalid, notify); break;
        default: break;
        }
    }
}

void invalidate_depend_objs(int db, int type, int id, int timeout_ms, bool take_locks, bool set_invalid, bool notify) {
    invalidate_depend_list(db, get_depend_list(db, type, id, timeout_ms, take_locks, 0), set_invalid, notify);
}

void close_depend_objs(int db, int type, int id, int timeout_ms, bool take_locks, bool notify, int) {
    foreach (c, get_depend_list(db, type, id, timeout_ms, take_locks, 0)) {
        auto* d = static_cast<DependItem*>(lfirst(c));
        if (d->type2 == OBJ_TYPE_TABLE || d->type2 == OBJ_TYPE_INDEX) {
            if (d->type1 != OBJ_TYPE_UDT) continue;
        }
        invalidate_obj(db, d->type2, d->id2, false, notify);
    }
}

void drop_obj(int db, int id) {
    ObjInfo info = get_obj_info(db, id);
    switch (info.type) {
    case OBJ_TYPE_TABLE: drop_table(db, info); return;
    case OBJ_TYPE_VIEW: drop_view(db, info); return;
    case OBJ_TYPE_SEQUENCE: drop_sequence(db, info); return;
    case OBJ_TYPE_PROC: drop_procedure(db, info); return;
    case OBJ_TYPE_TRIGGER:
    case OBJ_TYPE_PACKAGE:
    case OBJ_TYPE_UDT: obj_drop_ops->drop_object(db, info.type, id); return;
    default: return;
    }
}
