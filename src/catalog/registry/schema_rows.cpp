// schema_rows.cpp: SYS_SCHEMAS rows and their cached records (create, load, lookups by
// id, rename and owner change). SYS_SCHEMAS has no index: rows are found by a catalog
// scan on DB_ID with SCHEMA_ID or SCHEMA_NAME, names compared without regard to ASCII case.
#include "catalog/registry/schema_rows.h"

#include <stdint.h>
#include <string.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/load_lock.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/ids.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

// The cluster-wide lock that orders schema creations of one database; the same number
// as the node-local loading lock, which the global bit keeps apart.
uint64_t schema_create_lock(int db) { return db_load_lock(db); }

Schema* new_cached_schema(int db, int owner, int schema_id, const char* name, bool reg_modify) {
    auto* s = static_cast<Schema*>(mc_alloc0(cata_mem, sizeof(Schema)));
    s->db_id = db;
    s->owner_id = owner;
    s->schema_id = schema_id;
    // the SQL layer limits names; a longer one is cut, never overflows the record
    strncpy(s->name, name, sizeof s->name - 1);
    s->reg_modify = reg_modify;
    return s;
}

// A rolled-back creation leaves no cache entry: (db, schema id) travel in the pointer.
void undo_cache_add_sche(void* data, bool) {
    const uint64_t v = uint64_t(uintptr_t(data));
    const int db = int(uint32_t(v >> 32)), id = int(uint32_t(v));
    if (char* name = cache_get_schema_name(db, id)) {
        cache_del_schema(db, name);
        mc_free(name);
    }
}

}  // namespace

int create_schema(int db, const char* name, int owner, bool own_schema, bool is_sys, const char* comments) {
    if (!name) om_raise2(ERR_LVL_ERROR, ERR_CURRENT_SCHEMA_INVALID);
    if (glock(schema_create_lock(db), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
    const int id = own_schema ? owner : alloc_uid(db);
    Table* t = sys_tables[SYSTAB_SCHEMAS];
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SCHEMA_ID", id);
    set_field_str(r, t, "SCHEMA_NAME", name);
    set_field_i4(r, t, "USER_ID", owner);
    if (comments && *comments) set_field_str(r, t, "COMMENTS", comments);
    set_field_bool(r, t, "IS_SYS", is_sys);
    insert_table_row(t, r, 0);

    on_trans_abort(undo_cache_add_sche,
                   reinterpret_cast<void*>(uintptr_t(uint64_t(uint32_t(db)) << 32 | uint32_t(id))));
    Schema* s = new_cached_schema(db, owner, id, name, false);
    if (!cache_add_schema(db, s->name, s)) mc_free(s);
    return id;
}

bool load_schema(int db, const char* name, int schema_id) {
    OMVar k{};
    const char* col = "SCHEMA_ID";
    if (name) {
        var_set_bytes(&k, name, uint32_t(strlen(name)));
        col = "SCHEMA_NAME";
    } else {
        k = cata_i4_key(schema_id);
    }
    CScan sc(db, sys_tables[SYSTAB_SCHEMAS], col, &k, false);
    var_clear(&k);
    if (!sc.begin() || !sc.next()) return false;
    char* sname = get_field_str(&sc, "SCHEMA_NAME");
    Schema* s = new_cached_schema(db, get_field_i4(&sc, "USER_ID"), get_field_i4(&sc, "SCHEMA_ID"), sname ? sname : "",
                                  get_field_bool(&sc, "REG_MODIFY"));
    if (sname) mc_free(sname);
    if (!cache_add_schema(db, s->name, s)) mc_free(s);
    return true;
}

bool schema_exists(int db, int schema_id) { return get_schema_owner(db, schema_id) != 0; }

int get_schema_owner(int db, int schema_id) {
    if (int owner = cache_get_schema_owner(db, schema_id)) return owner;
    if (!load_schema(db, nullptr, schema_id)) return 0;
    return cache_get_schema_owner(db, schema_id);
}

namespace {
// Rewrites the schema's row with the cells set fills in; an unknown id changes nothing.
template <typename F>
void update_schema_row(int db, int schema_id, F set) {
    OMVar k = cata_i4_key(schema_id);
    Table* t = sys_tables[SYSTAB_SCHEMAS];
    CScan sc(db, t, "SCHEMA_ID", &k, true);
    if (!sc.begin() || !sc.next()) return;
    Record* r = new_sys_record(t);
    set(r, t);
    sc.update(r);
}
}  // namespace

void alter_schema_name(int db, int schema_id, const char* new_name) {
    update_schema_row(db, schema_id, [&](Record* r, Table* t) { set_field_str(r, t, "SCHEMA_NAME", new_name); });
}

void set_schema_owner(int db, int schema_id, int owner) {
    update_schema_row(db, schema_id, [&](Record* r, Table* t) { set_field_i4(r, t, "USER_ID", owner); });
}

void undo_alt_cache_sche_name(void* data, bool) {
    const uint64_t v = uint64_t(uintptr_t(data));
    const int db = int(uint32_t(v >> 32)), id = int(uint32_t(v));
    // Abort work runs before the undo restores the row: a read now would cache the
    // changed row again. The next use reads the restored one.
    cache_del_schema(db, id);
}
