// snapshot.cpp: SYS_SNAPSHOTS and SYS_SNAPSRCS rows. SYS_SNAPSRCS has no DB_ID column, so
// its scans carry no database key: a source is found by its snapshot's id alone, which
// alloc_oid keeps apart from every other object id of the database.
#include "catalog/schema_objects/snapshot.h"

#include <string.h>

#include "catalog/systables/cscan.h"
#include "catalog/systables/ids.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/utils.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"

namespace {

// The message names SYS_SNAPSRCS by its long name, as clients have always seen it.
constexpr const char* SRCS_MSG_NAME = "SYS_SNAPSHOT_SOURCES";
constexpr size_t SNAP_NAME_MAX = 128;  // SNAPSHOT_NAME and DBLINK_NAME are VARCHAR(128)

Table* snapshots_table() {
    Table* t = sys_tables[SYSTAB_SNAPSHOTS];
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "SYS_SNAPSHOTS");
    return t;
}

Table* snapsrcs_table() {
    Table* t = sys_tables[SYSTAB_SNAPSRCS];
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, SRCS_MSG_NAME);
    return t;
}

OMVar text_key(const char* s) {
    OMVar k{};
    var_set_bytes(&k, s, uint32_t(strlen(s)));
    return k;
}

// Deletes the first snapshot row of the scan and all sources of its id.
void drop_found(CScan& s) {
    if (!s.begin() || !s.next()) return;
    const int32_t id = get_field_i4(&s, "SNAPSHOT_ID");
    s.remove();
    OMVar k = cata_i4_key(id);
    CScan src(0, snapsrcs_table(), "SNAPSHOT_ID", &k, true);
    if (!src.begin()) return;
    while (src.next()) src.remove();
}

}  // namespace

int reg_snapshot(int db, int schema, char* name, int table_id, long long start_time, int period, int refresh_mode) {
    const int64_t now = get_sys_time();
    Table* t = snapshots_table();
    if (!name || !*name) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, "");
    if (strlen(name) > SNAP_NAME_MAX) om_raise(ERR_LVL_ERROR, ERR_NAME_TOO_LONG, int(SNAP_NAME_MAX));
    {
        OMVar k = text_key(name);
        CScan s(db, t, "SNAPSHOT_NAME", &k, false);
        var_clear(&k);
        if (s.begin() && s.next()) om_raise(ERR_LVL_ERROR, ERR_SNAP_EXIST, name);
    }
    const int32_t id = alloc_oid(db);
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "SNAPSHOT_ID", id);
    set_field_str(r, t, "SNAPSHOT_NAME", name);
    set_field_i4(r, t, "TABLE_ID", table_id);
    set_field_i4(r, t, "PERIOD", period);
    set_field_i8(r, t, "START_T", int64_t(start_time));
    set_field_i4(r, t, "REFRESH_MODE", refresh_mode);
    set_field_i8(r, t, "CREATE_TIME", now);
    insert_table_row(t, r, 0);
    return id;
}

void reg_snap_source(int, int snapshot_id, char* dblink_name, char* query) {
    Table* t = snapsrcs_table();
    if (dblink_name && strlen(dblink_name) > SNAP_NAME_MAX) om_raise(ERR_LVL_ERROR, ERR_NAME_TOO_LONG, int(SNAP_NAME_MAX));
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "SNAPSHOT_ID", snapshot_id);
    set_field_str(r, t, "DBLINK_NAME", dblink_name);
    set_field_str(r, t, "QUERY_STR", query);
    set_field_i8(r, t, "LAST_TRANS_ID", 0);
    set_field_i8(r, t, "LAST_SYNC_POS", 0);
    insert_table_row(t, r, 0);
}

void drop_snapshot(int db, int table_id) {
    OMVar k = cata_i4_key(table_id);
    CScan s(db, snapshots_table(), "TABLE_ID", &k, true);
    drop_found(s);
}

void drop_snapshot(int db, const char* name) {
    if (!name) return;
    OMVar k = text_key(name);
    CScan s(db, snapshots_table(), "SNAPSHOT_NAME", &k, true);
    var_clear(&k);
    drop_found(s);
}
