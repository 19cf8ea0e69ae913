// registry.cpp: SYS_OBJECTS rows, the lookups by name and id, type names and validity.
#include "catalog/registry/registry.h"

#include <string.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "core/fault.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/trans.h"

namespace {

const char* const type_names[] = {"Database",
                                  "Tablespace",
                                  "Undo segment",
                                  "Shcema",
                                  "Table",
                                  "Field",
                                  "Storaged procedure[Function]",
                                  "Sequence",
                                  "View",
                                  "Index",
                                  "Trigger",
                                  "DBInfo link",
                                  "Replication",
                                  "MView",
                                  "Synonym",
                                  "User",
                                  "Role",
                                  "Package",
                                  "UDT",
                                  "Directory",
                                  "Cluster",
                                  "Job",
                                  "Policy",
                                  "User policy",
                                  "Table policy",
                                  "Audit",
                                  "Session",
                                  "View field",
                                  "Domain",
                                  "VPD"};
constexpr int TYPE_NAME_NUM = int(sizeof(type_names) / sizeof(type_names[0]));
constexpr int OBJ_TYPE_TRIGGER = 11;

ObjInfo from_row(CScan& s) {
    ObjInfo o{};
    o.schema_id = get_field_i4(&s, "SCHEMA_ID");
    o.owner_id = get_field_i4(&s, "USER_ID");
    o.obj_id = get_field_i4(&s, "OBJ_ID");
    o.name = get_field_str(&s, "OBJ_NAME");
    o.type = get_field_i4(&s, "OBJ_TYPE");
    o.is_sys = get_field_bool(&s, "IS_SYS");
    return o;
}

// A cached object that answers for a registry row: not a trigger, and not one of the
// session's temporary tables (which the cache also answers, but which have no row).
bool is_registered(const OMDBObj* o) {
    if (!o || o->obj_type == OBJ_TYPE_TRIGGER) return false;
    return o->obj_type != OBJ_TYPE_TABLE || reinterpret_cast<const Table*>(o)->temp_type == 0;
}

// From a cached object (its name copied into curr_mem()).
ObjInfo from_obj(const OMDBObj* c) {
    ObjInfo o{};
    o.schema_id = c->schema_id;
    o.owner_id = c->owner_id;
    o.obj_id = c->obj_id;
    o.name = c->name ? mc_strdup(curr_mem(), c->name) : nullptr;
    o.type = c->obj_type;
    o.is_sys = c->is_sys;
    return o;
}

// Copies a cached object's registry answer while the cache keeps it (cache_read_obj):
// a name opener holds no lock on the object yet, and a drop notice may close it at once.
void copy_registered(const OMDBObj* c, void* arg) {
    (void)SV_FAULT_POINT("catalog.registry.cached_copy");
    if (is_registered(c)) *static_cast<ObjInfo*>(arg) = from_obj(c);
}
bool cached_info(int db, int schema, const char* name, ObjInfo& out) {
    out = ObjInfo{};
    return cache_read_obj(db, schema, name, copy_registered, &out) && out.type != 0;
}
bool cached_info(int db, int id, ObjInfo& out) {
    out = ObjInfo{};
    return cache_read_obj(db, id, copy_registered, &out) && out.type != 0;
}

// The own row of an object by type: its table and id column; null for other types.
const char* own_row(int type, int& pos) {
    switch (type) {
    case 5: pos = SYSTAB_TABLES; return "TABLE_ID";
    case 7: pos = SYSTAB_PROCEDURES; return "PROC_ID";
    case 8: pos = SYSTAB_SEQUENCES; return "SEQ_ID";
    case 9: pos = SYSTAB_VIEWS; return "VIEW_ID";
    case 11: pos = SYSTAB_TRIGGERS; return "TRIG_ID";
    case 18: pos = SYSTAB_PACKAGES; return "PACK_ID";
    case 19: pos = SYSTAB_TYPES; return "TYPE_ID";
    default: return nullptr;
    }
}

// The row that names an object's owner besides its registry row: its own row, or a
// domain's (SYS_DOMAINS) or a row policy's (SYS_VPD_POLICIES), which have no VALID
// column for own_row's other caller to set.
const char* owner_row(int type, int& pos) {
    switch (type) {
    case 29: pos = SYSTAB_DOMAINS; return "DOMAIN_ID";
    case 30: pos = SYSTAB_VPD_POLICIES; return "POLICY_ID";
    default: return own_row(type, pos);
    }
}

// An owner change of a cached object, put back when its command or transaction rolls
// back: the rows go back with the undo, and the cached copy answers privilege checks.
struct OwnerChange {
    int db, id, old_owner, new_owner;
};
void undo_owner_change(void* data, bool) {
    const auto* c = static_cast<const OwnerChange*>(data);
    // Only a copy still holding this change: a later load from the restored rows is right.
    OMDBObj* o = cache_get_obj(c->db, c->id);
    if (o && o->obj_id == c->id && o->db_id == c->db && o->owner_id == c->new_owner) o->owner_id = c->old_owner;
}

}  // namespace

const char* obj_type_name(int type) { return type >= 1 && type <= TYPE_NAME_NUM ? type_names[type - 1] : "Unknow"; }

void reg_obj_info(int db, int owner, int schema, int id, const char* name, int type, bool is_sys) {
    Table* t = sys_tables[SYSTAB_OBJECTS];
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "OBJ_ID", id);
    set_field_str(r, t, "OBJ_NAME", name);
    set_field_i4(r, t, "OBJ_TYPE", type);
    set_field_bool(r, t, "DROPED", false);
    set_field_bool(r, t, "IS_SYS", is_sys);
    insert_table_row(t, r, 0);
}

void delete_obj_info(int db, int id) {
    OMVar k = cata_i4_key(id);
    CScan s(db, sys_tables[SYSTAB_OBJECTS], "OBJ_ID", &k, true);
    if (s.begin())
        while (s.next()) s.remove();
}

int get_schema_id(int db, const char* name) {
    OMVar k{};
    var_set_bytes(&k, name, uint32_t(strlen(name)));
    CScan s(db, sys_tables[SYSTAB_SCHEMAS], "SCHEMA_NAME", &k, false);
    var_clear(&k);
    return s.begin() && s.next() ? get_field_i4(&s, "SCHEMA_ID") : 0;
}

namespace {

// Synonyms followed at most by one name resolution: a chain passes through at most 11.
constexpr int SYNONYM_CHAIN_MAX = 11;

// The object of (schema, name) itself: the cache, then the rows.
ObjInfo find_in_schema(int db, int schema, const char* name, bool triggers) {
    if (ObjInfo o; cached_info(db, schema, name, o)) return o;
    OMVar k{};
    var_set_bytes(&k, name, uint32_t(strlen(name)));
    OMVar sk = cata_i4_key(schema);
    CScan s(db, sys_tables[SYSTAB_OBJECTS], "OBJ_NAME", &k, false);
    s.add_key("SCHEMA_ID", &sk);
    var_clear(&k);
    ObjInfo trigger{};
    if (s.begin())
        while (s.next()) {
            if (get_field_bool(&s, "DROPED")) continue;
            if (get_field_i4(&s, "OBJ_TYPE") != OBJ_TYPE_TRIGGER) return from_row(s);
            if (triggers && trigger.type == 0) trigger = from_row(s);
        }
    return trigger;
}

ObjInfo resolve_name(int db, int schema, const char* name, bool triggers) {
    ObjInfo none{};
    if (!name) return none;
    const char* dot = strchr(name, '.');
    if (dot) {
        char* sname = static_cast<char*>(mc_alloc0(curr_mem(), size_t(dot - name) + 1));
        memcpy(sname, name, size_t(dot - name));
        schema = get_schema_id(db, sname);
        mc_free(sname);
        if (schema == 0) return none;
        name = dot + 1;
    } else if (schema <= 0) {
        schema = _curr_thd ? _curr_thd->schema_id : 0;
    }
    ObjInfo o = find_in_schema(db, schema, name, triggers);
    if (o.type != 0) return o;
    // The system tables have no registry rows but are objects all the same: their names
    // (and DUAL) never lead to a synonym, which also spares every statement that reads
    // one the synonym rows' reads.
    if (get_sys_table(schema, name)) return none;
    // An object of the name hides any synonym of it; each synonym's target is looked up
    // as an object first in its own schema.
    char* target = nullptr;
    for (int i = 0; i < SYNONYM_CHAIN_MAX; i++) {
        int target_schema = 0;
        char* next = get_synonym(db, schema, target ? target : name, target_schema);
        if (target) mc_free(target);
        target = next;
        if (!target) return none;
        schema = target_schema;
        o = find_in_schema(db, schema, target, triggers);
        if (o.type != 0) {
            mc_free(target);
            return o;
        }
    }
    mc_free(target);
    return none;
}

}  // namespace

ObjInfo get_obj_info(int db, int schema, const char* name) { return resolve_name(db, schema, name, false); }

ObjInfo get_all_obj_info(int db, int schema, const char* name) { return resolve_name(db, schema, name, true); }

ObjInfo get_schema_obj_info(int db, int schema, const char* name) {
    if (!name) return ObjInfo{};
    if (schema <= 0) schema = _curr_thd ? _curr_thd->schema_id : 0;
    return find_in_schema(db, schema, name, false);
}

ObjInfo get_obj_info(int db, int id) {
    if (ObjInfo o; cached_info(db, id, o)) return o;
    OMVar k = cata_i4_key(id);
    CScan s(db, sys_tables[SYSTAB_OBJECTS], "OBJ_ID", &k, false);
    if (s.begin())
        while (s.next())
            if (!get_field_bool(&s, "DROPED")) return from_row(s);
    return ObjInfo{};
}

void set_obj_valid(int db, int type, int id, bool valid) {
    int pos = 0;
    const char* col = own_row(type, pos);
    if (!col) return;
    Table* t = sys_tables[pos];
    OMVar k = cata_i4_key(id);
    CScan s(db, t, col, &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        Record* r = new_sys_record(t);
        set_field_bool(r, t, "VALID", valid);
        s.update(r);
    }
}

void chg_obj_owner(int db, int id, int new_owner) {
    Table* objs = sys_tables[SYSTAB_OBJECTS];
    OMVar k = cata_i4_key(id);
    int type = 0;
    CScan os(db, objs, "OBJ_ID", &k, true);
    if (os.begin())
        while (os.next()) {
            type = get_field_i4(&os, "OBJ_TYPE");
            Record* r = new_sys_record(objs);
            set_field_i4(r, objs, "USER_ID", new_owner);
            os.update(r);
        }
    int pos = 0;
    if (const char* col = owner_row(type, pos)) {
        Table* t = sys_tables[pos];
        CScan s(db, t, col, &k, true);
        if (s.begin())
            while (s.next()) {
                Record* r = new_sys_record(t);
                set_field_i4(r, t, "USER_ID", new_owner);
                s.update(r);
            }
    }
    // The cached copy answers privilege checks at once; other nodes reload theirs.
    OMDBObj* o = cache_get_obj(db, id);
    if (!o || o->obj_id != id || o->db_id != db || o->owner_id == new_owner) return;
    TransCtl* trans = _curr_thd ? _curr_thd->trans : nullptr;
    if (trans) {
        auto* c = static_cast<OwnerChange*>(mc_alloc(&trans->mem, sizeof(OwnerChange)));
        *c = OwnerChange{db, id, o->owner_id, new_owner};
        on_cmd_err(undo_owner_change, c);
        on_trans_abort(undo_owner_change, c);
    }
    o->owner_id = new_owner;
}
