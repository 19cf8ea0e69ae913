// table_drop.cpp: DROP TABLE by name, the recycle bin and the final drop of a catalog
// table. Nothing is freed before commit: rows change in the caller's transaction and
// store chains are queued on the thread, taken off again when the transaction or the
// command fails (DESIGN-drops.md "Dropping tables").
#include "catalog/drops/table_drop.h"

#include <string.h>

#include "catalog/drops/drop_int.h"

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/audit/audit.h"
#include "catalog/policies/vpd_policy.h"
#include "catalog/registry/depends.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/security/security.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/tables/table_open.h"
#include "core/threads/analyze_registry.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/base/redact.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table_row.h"
#include "txn/trans.h"
#include "types/seams/catalog_lookups.h"

namespace {

constexpr uint64_t GTEMP_LOCK = 0xD0ull << 56;
constexpr uint64_t AUTO_PARTI_LOCK = 0xC0ull << 56;
constexpr int MODI_DDL_DROP = 10;  // the modify log's kind of a drop

inline uint64_t obj_key(int db, int id) { return uint64_t(uint32_t(db)) << 32 | uint32_t(id); }

int curr_user() { return _curr_thd ? _curr_thd->user_id : 0; }

// Whether any row of system table pos matches the keys (integer keys; an optional text).
bool rows_exist(int db, int pos, const char* col, int v, const char* col2 = nullptr, int v2 = 0,
                const char* tcol = nullptr, const char* text = nullptr) {
    OMVar k = cata_i4_key(v), k2 = cata_i4_key(v2), kt{};
    CScan s(db, sys_tables[pos], col, &k, false);
    if (col2) s.add_key(col2, &k2);
    if (tcol) {
        var_set_bytes(&kt, text, uint32_t(strlen(text)));
        s.add_key(tcol, &kt);
    }
    return s.begin();
}

// The defaults: nothing when the rows show nothing to do, else refused whole.
void drop_synonym_of_default(int db, int schema, const char* name) {
    if (rows_exist(db, SYSTAB_SYNONYMS, "TARG_SCHE_ID", schema, nullptr, 0, "TARG_NAME", name))
        om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // until the boot installs install_synonym_ops
}
void delete_trig_defines_default(int db, int table_id) {
    if (rows_exist(db, SYSTAB_TRIGGERS, "OBJ_ID", table_id))
        om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // without the trigger catalog (unit tests)
}
void remove_acls_default(int db, int id, int type) {
    if (rows_exist(db, SYSTAB_ACLS, "OBJECT_ID", id, "OBJECT_TYPE", type))
        om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // without the privilege catalog (unit tests)
}

// A failed command or transaction takes the chains a drop queued off the thread's list:
// they belong to a table that still exists (the statement drops the list after a
// rollback too). The chain number travels in the pointer.
// The modify-log registrations of the table (its own, its schema's, its database's):
// the cached descriptor's, else the rows'.
uint8_t logged_flags(int db, const ObjInfo& info, Table* cached) {
    if (cached) return cached->reg_modify;
    uint8_t f = 0;
    OMVar k = cata_i4_key(info.obj_id);
    CScan t(db, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
    if (t.begin() && t.next() && get_field_bool(&t, "REG_MODIFY")) f |= REG_MODIFY_TAB;
    OMVar ks = cata_i4_key(info.schema_id);
    CScan s(db, sys_tables[SYSTAB_SCHEMAS], "SCHEMA_ID", &ks, false);
    if (s.begin() && s.next() && get_field_bool(&s, "REG_MODIFY")) f |= REG_MODIFY_SCHEMA;
    DBInfo d{};
    if (get_db_info(db, d) && d.reg_modify) f |= REG_MODIFY_DB;
    return f;
}

// Steps shared by both drops: the dependants invalidated (the table's X object lock and
// theirs taken within "ddl_timeout"), the other nodes told, the cached descriptor
// closed. Answers the modify-log registrations.
uint8_t close_everywhere(int db, const ObjInfo& info, uint8_t flags) {
    invalidate_depend_objs(db, OBJ_TYPE_TABLE, info.obj_id, g_ddl_timeout, true, true, true);
    ddl_notify(db, info.obj_id, DDL_DROP_OBJ, 0, nullptr);
    OMDBObj* o = cache_get_obj(db, info.obj_id);
    Table* cached = o && o->obj_type == OBJ_TYPE_TABLE && o->db_id == db && o->obj_id == info.obj_id
                        ? reinterpret_cast<Table*>(o)
                        : nullptr;
    if (cached && cached->temp_type) cached = nullptr;  // the session's instance: not the shared one
    flags |= logged_flags(db, info, cached);
    if (cached) close_table(cached, 0);
    return flags;
}

// Waits for an automatic partition addition that is running.
void wait_auto_parti(int db, int id) {
    uint64_t lk = AUTO_PARTI_LOCK | obj_key(db, id);
    glock(lk, LOCK_X, -1);
    gunlock(lk, LOCK_X);
}

void send_modify_log(int db, const ObjInfo& info, uint8_t flags) {
    if (!flags) return;
    const char* sql = stmt_capture_text(curr_mem());
    table_chg_ops->modi_send_ddl(MODI_DDL_DROP, db, info.schema_id, OBJ_TYPE_TABLE, info.obj_id, sql);
}

void refuse_if_used(int db, const ObjInfo& info) {
    if (using_table(db, info.obj_id)) om_raise(ERR_LVL_ERROR, ERR_DROP_TABLE_IN_USE, info.name);
}

// The database's load lock: the cluster-wide form, and this node's form, which the
// loaders take, so that no load of the table runs while it is being dropped. Both are
// kept until the transaction ends.
void take_load_locks(int db) {
    glock(db_load_lock(db), LOCK_X, -1);
    lock(db_load_lock(db), LOCK_X, -1);
}

}  // namespace

namespace {
void cancel_queued(void* data, bool) { cancel_delay_gstores(uint32_t(uintptr_t(data))); }
}  // namespace

void StoreQueue::add(uint32_t head) {
    if (head == 0) return;
    if (_curr_thd && _curr_thd->trans) {
        void* n = reinterpret_cast<void*>(uintptr_t(head));
        on_trans_abort(cancel_queued, n);
        on_cmd_err(cancel_queued, n);
    }
    delay_drop_gstores(head, key);
}

void StoreQueue::add_all(CScan& s, const char* col) {
    const uint8_t* b = get_field_bin(&s, col);
    int n = b ? get_field_len(&s, col) / 4 : 0;
    for (int i = 0; i < n; i++) {
        uint32_t h;
        memcpy(&h, b + 4 * i, 4);
        add(h);
    }
}

void delete_rows(int db, int pos, const char* col, int v, StoreQueue* q, const char* stores) {
    OMVar k = cata_i4_key(v);
    CScan s(db, sys_tables[pos], col, &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        if (q) q->add_all(s, stores);
        s.remove();
    }
}

const TableDropOps table_drop_ops_default = {drop_synonym_of_default, del_obj_audits,
                                             delete_trig_defines_default, remove_acls_default};
const TableDropOps* table_drop_ops = &table_drop_ops_default;

void recycle_name(const uint8_t rowid[16], char out[25]) { base64_encode(rowid, 16, out); }

// ---------------------------------------------------------------- constraint rows
// The other tables a table's foreign keys tie it to: with children set, the tables whose
// foreign keys reference it; without, the tables its own foreign keys reference. A table
// referencing itself is left out. Ids in curr_mem(), n set to their count.
static int* fk_related_tables(int db, int table_id, bool children, int* n) {
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], children ? "REF_TABLE_ID" : "TABLE_ID", &k, false);
    int* ids = nullptr;
    int count = 0, cap = 0;
    if (s.begin())
        while (s.next()) {
            if (get_field_char(&s, "CONS_TYPE") != 'F') continue;
            int other = get_field_i4(&s, children ? "TABLE_ID" : "REF_TABLE_ID");
            if (other == table_id) continue;
            bool seen = false;
            for (int i = 0; i < count && !seen; i++) seen = ids[i] == other;
            if (seen) continue;
            if (count == cap) {
                cap = cap ? 2 * cap : 8;
                int* grown = static_cast<int*>(mc_alloc(curr_mem(), sizeof(int) * size_t(cap)));
                if (count) memcpy(grown, ids, sizeof(int) * size_t(count));
                ids = grown;
            }
            ids[count++] = other;
        }
    *n = count;
    return ids;
}

// The tables tied to table_id by a foreign key, before its constraint rows go. Their
// cached descriptors hold the other end of each key (a child's key, a parent's
// reference); after the rows are gone they are closed here and on every node, so that
// the next use loads them without the dropped keys.
struct FkNeighbours {
    int db;
    int* ids = nullptr;
    int n = 0;
    FkNeighbours(int db_, int table_id) : db(db_) {
        int nc = 0, np = 0;
        int* c = fk_related_tables(db, table_id, true, &nc);
        int* p = fk_related_tables(db, table_id, false, &np);
        if (nc + np == 0) return;
        ids = static_cast<int*>(mc_alloc(curr_mem(), sizeof(int) * size_t(nc + np)));
        for (int i = 0; i < nc; i++) ids[n++] = c[i];
        for (int i = 0; i < np; i++) {
            bool seen = false;
            for (int j = 0; j < nc && !seen; j++) seen = c[j] == p[i];
            if (!seen) ids[n++] = p[i];
        }
    }
    void close_all() const {
        for (int i = 0; i < n; i++) invalidate_obj(db, OBJ_TYPE_TABLE, ids[i], false, true);
    }
};

// Deletes the table's SYS_CONSTRAINTS rows and every row of another table that
// references it.
static void remove_constraints(int db, int table_id) {
    delete_rows(db, SYSTAB_CONSTRAINTS, "TABLE_ID", table_id);
    delete_rows(db, SYSTAB_CONSTRAINTS, "REF_TABLE_ID", table_id);
}

// Deletes the foreign-key rows of the table and those of other tables referencing it.
static void remove_fk_constraints(int db, int table_id) {
    for (const char* col : {"TABLE_ID", "REF_TABLE_ID"}) {
        OMVar k = cata_i4_key(table_id);
        CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], col, &k, true);
        if (!s.begin()) continue;
        while (s.next())
            if (get_field_char(&s, "CONS_TYPE") == 'F') s.remove();
    }
}

// ---------------------------------------------------------------- by name
void drop_table(int db, const char* name, int mode, bool if_exists) {
    if (!name) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "");
    int user = curr_user();
    if (Table* t = get_temp_table(name)) {
        if (t->hdr.use_cnt > 0) om_raise(ERR_LVL_ERROR, ERR_DROP_TABLE_IN_USE, name);
        bool global = t->temp_type == 2;
        if (global) {
            take_load_locks(db);
            if (mode < DROP_INTERNAL &&
                !sys_check_auth(db, user, t->hdr.obj_id, t->hdr.schema_id, t->hdr.owner_id, OBJ_TYPE_TABLE, OP_DROP))
                om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        }
        close_table(t, 0);
        if (!global) return;
    } else {
        take_load_locks(db);
    }
    ObjInfo info = get_obj_info(db, 0, name);
    if (info.type != OBJ_TYPE_TABLE) {
        if (if_exists) return;
        om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    }
    if (info.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_TABLE), info.name);
    if (mode < DROP_INTERNAL) {
        if (!sys_check_auth(db, user, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_TABLE, OP_DROP))
            om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        if (mode == DROP_PLAIN && check_depend(db, info.obj_id)) om_raise(ERR_LVL_ERROR, ERR_TAB_DEPEND, info.name);
        // another table's foreign key referencing this one is a dependant too: only
        // CASCADE drops such keys with the table
        int n_children = 0;
        if (mode == DROP_PLAIN && (fk_related_tables(db, info.obj_id, true, &n_children), n_children > 0))
            om_raise(ERR_LVL_ERROR, ERR_TAB_DEPEND, info.name);
    }
    if (g_enable_recycle) recycle_table(db, info);
    else drop_table(db, info);
}

// ---------------------------------------------------------------- the recycle bin
void recycle_table(int db, ObjInfo& info) {
    refuse_if_used(db, info);
    int id = info.obj_id;
    uint8_t flags = close_everywhere(db, info, 0);
    FkNeighbours tied(db, id);
    remove_fk_constraints(db, id);
    tied.close_all();
    table_drop_ops->drop_synonym_of(db, info.schema_id, info.name);
    table_drop_ops->del_obj_audits(db, id);
    remove_depend(db, id);
    remove_depended(db, id, true);
    delete_obj_info(db, id);

    Table* tabs = sys_tables[SYSTAB_TABLES];
    OMVar k = cata_i4_key(id), ks = cata_i4_key(info.schema_id);
    CScan s(db, tabs, "TABLE_ID", &k, true);
    s.add_key("SCHEMA_ID", &ks);
    if (!s.begin() || !s.next()) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, info.name);
    // The scan's ROWID cell is the row's 16-byte address itself.
    const uint8_t* rid = get_field_bin(&s, "ROWID");
    char rname[25];
    recycle_name(rid, rname);
    bool auto_parti = get_field_i4(&s, "AUTO_PARTI_TYPE") != 0;
    Record* r = new_sys_record(tabs);
    set_field_str(r, tabs, "TABLE_NAME", rname);
    set_field_bool(r, tabs, "VALID", false);
    s.update(r);
    if (auto_parti) wait_auto_parti(db, id);

    Table* rec = sys_tables[SYSTAB_RECYCLER];
    Record* row = new_sys_record(rec);
    set_field_i4(row, rec, "DB_ID", db);
    set_field_i4(row, rec, "OBJECT_ID", id);
    set_field_i4(row, rec, "OBJECT_TYPE", OBJ_TYPE_TABLE);
    set_field_i4(row, rec, "SCHEMA_ID", info.schema_id);
    set_field_str(row, rec, "OBJECT_NAME", info.name);
    set_field_str(row, rec, "RECYCLE_NAME", rname);
    set_field_i8(row, rec, "DROPED_TIME", sys_time_us ? sys_time_us : get_sys_time());
    insert_table_row(rec, row, 0);
    table_drop_ops->delete_trig_defines(db, id);
    unreg_statis(db, id);
    send_modify_log(db, info, flags);
}

// ---------------------------------------------------------------- the final drop
void drop_table(int db, ObjInfo& info) {
    refuse_if_used(db, info);
    int id = info.obj_id;
    uint64_t key = obj_key(db, id);
    uint8_t flags = 0;
    // The session's instance of a global temporary table whose rows survive commit.
    if (Table* inst = cata_session_temp_ops->by_id(db, id); inst && inst->temp_type == 2 && !inst->on_commit_del) {
        flags |= inst->reg_modify;
        if (inst->hdr.use_cnt > 0) om_raise(ERR_LVL_ERROR, ERR_TAB_TEMP_TAB_IN_USE, info.name);
        close_table(inst, 0);
    }
    if (glock(GTEMP_LOCK | key, LOCK_X, g_ddl_timeout) == LOCK_NOT_GRANTED)
        om_raise(ERR_LVL_ERROR, ERR_TAB_TEMP_TAB_IN_USE, info.name);
    flags = close_everywhere(db, info, flags);
    FkNeighbours tied(db, id);
    remove_constraints(db, id);
    tied.close_all();
    table_drop_ops->drop_synonym_of(db, info.schema_id, info.name);
    table_drop_ops->del_obj_audits(db, id);
    remove_depend(db, id);
    remove_depended(db, id, true);

    StoreQueue q{key};
    {
        OMVar k = cata_i4_key(id), ks = cata_i4_key(info.schema_id);
        CScan s(db, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, true);
        s.add_key("SCHEMA_ID", &ks);
        if (!s.begin() || !s.next()) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, info.name);
        if (get_field_i4(&s, "AUTO_PARTI_TYPE") != 0) wait_auto_parti(db, id);
        // Index-organised rows live in the organising index (its SYS_INDEXES row below);
        // partitions keep their stores in SYS_PARTIS.
        if (get_field_i4(&s, "TABLE_TYPE") == TAB_HEAP && get_field_i4(&s, "PARTI_TYPE") == 0)
            q.add(uint32_t(get_field_i4(&s, "GSTO_NO")));
        if (get_field_i4(&s, "TEMP_TYPE") == 2)
            if (TempTabRec* r = cache_remove_temp_tab(db, id)) free_temp_tab_rec(r);
        s.remove();
    }
    // Every partition, sub-partition and large-object row of the table goes, whatever the
    // table's row says, so that no row outlives it.
    delete_rows(db, SYSTAB_PARTIS, "TABLE_ID", id, &q, "GSTO_NOS");
    delete_rows(db, SYSTAB_SUBPARTIS, "TABLE_ID", id);
    delete_rows(db, SYSTAB_LOBS, "TABLE_ID", id, &q, "LOB_GSTOS");
    {
        OMVar k = cata_i4_key(id);
        CScan s(db, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &k, true);
        if (s.begin())
            while (s.next()) drop_index_rows(db, s, q);
    }
    {
        OMVar k = cata_i4_key(id);
        CScan s(db, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &k, true);
        if (s.begin())
            while (s.next()) {
                int seq = get_field_i4(&s, "SERIAL_ID");
                if (get_field_bool(&s, "IS_SERIAL") || seq != 0) table_chg_ops->drop_serial(db, seq);
                if (get_field_i4(&s, "DOMAIN_ID") != 0)
                    remove_depend(db, int(uint32_t(id) << 10 | uint32_t(get_field_i4(&s, "COL_NO"))));
                s.remove();
            }
    }
    table_drop_ops->delete_trig_defines(db, id);
    // the policies go with the table: left behind, their names would stay taken and
    // no object would be left to drop them by
    delete_vpd_policies(db, id);
    table_drop_ops->remove_acls(db, id, OBJ_TYPE_TABLE);
    delete_obj_info(db, id);
    unreg_statis(db, id);
    send_modify_log(db, info, flags);
}
