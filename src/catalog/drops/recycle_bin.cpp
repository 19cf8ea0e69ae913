// recycle_bin.cpp: taking a table out of the recycle bin. A recycled table kept its
// SYS_TABLES row (under its recycle name, not valid), columns, indexes, partitions,
// constraints other than foreign keys, grants and stores, so bringing it back is three
// row changes: the bin row deleted, the table row renamed and valid, the registry row.
#include "catalog/drops/recycle_bin.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "catalog/drops/table_drop.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/table/table.h"
#include "types/value.h"

namespace {

constexpr int SYSTEM_DB = 1, SYSTEM_SCHEMA = 1;

OMVar text_key(const char* text) {
    OMVar k{};
    var_set_bytes(&k, text, uint32_t(strlen(text)));
    return k;
}

}  // namespace

RecycledTable take_recycled_table(int db, int schema, const char* obj_name, const char* recycle_name,
                                  const char* shown) {
    Table* bin = sys_tables[SYSTAB_RECYCLER];
    OMVar k{}, ks = cata_i4_key(schema);
    if (recycle_name) k = text_key(recycle_name);
    else k = text_key(obj_name);
    CScan s(db, bin, recycle_name ? "RECYCLE_NAME" : "OBJECT_NAME", &k, true);
    if (!recycle_name) s.add_key("SCHEMA_ID", &ks);
    RecycledTable t{0, 0, nullptr};
    bool found = false;
    if (s.begin())
        while (s.next()) {
            char* rname = get_field_str(&s, "RECYCLE_NAME");
            // A recycle name is base64 text, where case matters: the scan's key folds
            // case under the catalog-case rule, so two names may differ only in it.
            if (recycle_name && (!rname || strcmp(rname, recycle_name) != 0)) continue;
            if (found) om_raise(ERR_LVL_ERROR, ERR_SAME_NAME_TAB, obj_name ? obj_name : shown);
            found = true;
            t.schema_id = get_field_i4(&s, "SCHEMA_ID");
            t.table_id = get_field_i4(&s, "OBJECT_ID");
            t.name = get_field_str(&s, "OBJECT_NAME");
            s.remove();
        }
    if (!found) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, shown);
    if (!t.name) t.name = mc_strdup(curr_mem(), "");
    return t;
}

void restore_recycled_table(int db, const RecycledTable& t, const char* name) {
    // A schema's drop takes its recycled tables along; a table must still never come
    // back into a schema that is gone, whatever left its bin row behind.
    if (!schema_exists(db, t.schema_id)) {
        char id[16];
        snprintf(id, sizeof id, "%d", t.schema_id);
        om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, id);
    }
    Table* tabs = sys_tables[SYSTAB_TABLES];
    {
        OMVar kn = text_key(name), ks = cata_i4_key(t.schema_id);
        CScan s(db, tabs, "TABLE_NAME", &kn, false);
        s.add_key("SCHEMA_ID", &ks);
        if (s.begin()) om_raise(ERR_LVL_ERROR, ERR_TAB_EXIST, name);
    }
    // Another kind of object of the schema, or a system object, holds the name as well:
    // the restored table would hide it or be hidden behind it.
    ObjInfo o = get_schema_obj_info(db, t.schema_id, name);
    if (o.type != 0) om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(o.type), name);
    ObjInfo sys_o = get_obj_info(SYSTEM_DB, SYSTEM_SCHEMA, name);
    if (sys_o.type != 0 && sys_o.is_sys) om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(sys_o.type), name);

    OMVar k = cata_i4_key(t.table_id), ks = cata_i4_key(t.schema_id);
    CScan s(db, tabs, "TABLE_ID", &k, true);
    s.add_key("SCHEMA_ID", &ks);
    if (!s.begin() || !s.next()) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    int owner = get_field_i4(&s, "USER_ID");
    Record* r = new_sys_record(tabs);
    set_field_str(r, tabs, "TABLE_NAME", name);
    set_field_bool(r, tabs, "VALID", true);
    s.update(r);
    reg_obj_info(db, owner, t.schema_id, t.table_id, name, OBJ_TYPE_TABLE, false);
}

namespace {

// The recycled tables of a schema or of an owner, each with its SYS_TABLES row's name
// (the recycle name) and owner; every row read before anything changes.
std::vector<ObjInfo> recycled_tables(int db, int schema_id, int owner_id) {
    std::vector<ObjInfo> found;
    {
        OMVar ks = cata_i4_key(schema_id);
        CScan s(db, sys_tables[SYSTAB_RECYCLER], schema_id > 0 ? "SCHEMA_ID" : nullptr,
                schema_id > 0 ? &ks : nullptr, false);
        if (s.begin())
            while (s.next()) {
                ObjInfo o{};
                o.schema_id = get_field_i4(&s, "SCHEMA_ID");
                o.obj_id = get_field_i4(&s, "OBJECT_ID");
                o.type = OBJ_TYPE_TABLE;
                found.push_back(o);
            }
    }
    std::vector<ObjInfo> out;
    for (ObjInfo& o : found) {
        OMVar k = cata_i4_key(o.obj_id), ks = cata_i4_key(o.schema_id);
        CScan s(db, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
        s.add_key("SCHEMA_ID", &ks);
        if (!s.begin() || !s.next()) continue;  // a bin row without its table: only the row goes
        o.owner_id = get_field_i4(&s, "USER_ID");
        o.name = get_field_str(&s, "TABLE_NAME");
        if (owner_id > 0 && o.owner_id != owner_id) continue;
        out.push_back(o);
    }
    return out;
}

void delete_bin_row(int db, int table_id) {
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys_tables[SYSTAB_RECYCLER], "OBJECT_ID", &k, true);
    if (s.begin())
        while (s.next()) s.remove();
}

}  // namespace

void purge_recycled_tables(int db, int schema_id, int owner_id) {
    if (schema_id <= 0 && owner_id <= 0) return;
    std::vector<ObjInfo> tables = recycled_tables(db, schema_id, owner_id);
    for (ObjInfo& o : tables) {
        delete_bin_row(db, o.obj_id);
        if (!o.name) o.name = mc_strdup(curr_mem(), "");
        drop_table(db, o);
    }
    // bin rows of the schema whose table row is already gone
    if (schema_id > 0 && owner_id <= 0) {
        OMVar ks = cata_i4_key(schema_id);
        CScan s(db, sys_tables[SYSTAB_RECYCLER], "SCHEMA_ID", &ks, true);
        if (s.begin())
            while (s.next()) s.remove();
    }
}

void give_recycled_tables(int db, int old_owner, int new_owner) {
    Table* tabs = sys_tables[SYSTAB_TABLES];
    for (const ObjInfo& o : recycled_tables(db, 0, old_owner)) {
        OMVar k = cata_i4_key(o.obj_id), ks = cata_i4_key(o.schema_id);
        CScan s(db, tabs, "TABLE_ID", &k, true);
        s.add_key("SCHEMA_ID", &ks);
        if (!s.begin() || !s.next()) continue;
        Record* r = new_sys_record(tabs);
        set_field_i4(r, tabs, "USER_ID", new_owner);
        s.update(r);
    }
}
