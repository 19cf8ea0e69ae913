// database_drop.cpp: taking a database offline and dropping it whole. A database's
// catalog is every row whose DB_ID is its id, in every stored system table (one instance
// of each serves all databases); the drop removes exactly those rows, in the caller's
// transaction, so a failure anywhere leaves the database as it was. Objects go through
// their kinds' own drops first, so that their stores are queued for removal after the
// commit and their cached copies are closed; what no drop reaches is swept by DB_ID.
// Design: catalog/DESIGN-drops.md ("Dropping a database").
#include <stdint.h>
#include <string.h>

#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/drops/database_drop.h"
#include "catalog/drops/drop_int.h"
#include "catalog/drops/obj_drop.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/drops/table_drop.h"
#include "catalog/audit/audit.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/schema_objects/domain.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/security.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/table/table.h"
#include "txn/trans.h"

namespace {

constexpr int SYSTEM_DB_ID = 1;
constexpr int OBJ_TYPE_TABLE = 5;
constexpr int OBJ_TYPE_VIEW = 9;
constexpr int OBJ_TYPE_DOMAIN = 29;

inline uint64_t obj_key(int db, int id) { return uint64_t(uint32_t(db)) << 32 | uint32_t(id); }

// Every row of system table pos that belongs to database db.
void delete_db_rows(int db, int pos) {
    Table* t = sys_tables[pos];
    if (!t) return;
    CScan s(db, t, nullptr, nullptr, true);
    if (!s.begin()) return;
    while (s.next()) s.remove();
}

// Closes this node's cached copies of the database's objects.
void close_cached_objs(int db) {
    OMDBObj** objs = nullptr;
    const int n = cache_list_objs(db, 0, &objs);
    for (int i = 0; i < n; i++)
        if (OMDBObj* o = cache_remove_obj(db, objs[i]->obj_id)) close_obj(o, 0);
    mc_free(objs);
}

// Everything this node caches of the database: objects, descriptor, users, roles,
// rights, schemas and audit rules.
void forget_everything(int db) {
    close_cached_objs(db);
    cache_forget_db(db);
}

// When the transaction ends the cache is cleared once more: a lookup made while the
// change ran (the object drops look the database up) read rows that the commit removes
// or the rollback restores, and may have cached the database from them; an offline flag
// kept after a rollback would refuse every login. (The id travels in the pointer.)
void forget_at_end(void* data, bool) { forget_everything(int(uintptr_t(data))); }
void forget_when_done(int db) {
    if (!_curr_thd || !_curr_thd->trans) return;
    void* id = reinterpret_cast<void*>(uintptr_t(db));
    on_trans_commit(forget_at_end, id);
    on_trans_abort(forget_at_end, id);
}

struct RegRow {
    int id;
    int type;
};

// The registry rows of the database, all read before anything is dropped, so that a
// table this transaction uses stops the drop before anything changed (ERR_DROP_TABLE_IN_USE).
std::vector<RegRow> registry_rows(int db) {
    std::vector<RegRow> rows;
    CScan s(db, sys_tables[SYSTAB_OBJECTS], nullptr, nullptr, false);
    if (s.begin())
        while (s.next()) {
            const int id = get_field_i4(&s, "OBJ_ID");
            if (using_table(db, id)) om_raise(ERR_LVL_ERROR, ERR_DROP_TABLE_IN_USE, get_field_str(&s, "OBJ_NAME"));
            rows.push_back({id, get_field_i4(&s, "OBJ_TYPE")});
        }
    return rows;
}

// The objects of the registry through their kinds' drops: views first, so that the
// tables under them need not invalidate them; then tables, which take their indexes,
// triggers and serial sequences with them; then the other kinds; domains last, once no
// column uses them. drop_obj reads each row again, so what an earlier drop took along is
// skipped; a kind whose drop is not available refuses, and the whole drop with it.
void drop_registry_objs(int db) {
    const std::vector<RegRow> rows = registry_rows(db);
    auto pass = [&](auto want) {
        for (const RegRow& r : rows)
            if (want(r.type)) drop_obj(db, r.id);
    };
    pass([](int type) { return type == OBJ_TYPE_VIEW; });
    pass([](int type) { return type == OBJ_TYPE_TABLE; });
    pass([](int type) { return type != OBJ_TYPE_VIEW && type != OBJ_TYPE_TABLE && type != OBJ_TYPE_DOMAIN; });
    for (const RegRow& r : rows)
        if (r.type == OBJ_TYPE_DOMAIN) delete_domain(db, r.id);
}

// Tables with no registry row (those in the recycle bin) still hold stores: each goes
// through the final table drop.
void drop_unregistered_tables(int db) {
    std::vector<ObjInfo> left;
    {
        CScan s(db, sys_tables[SYSTAB_TABLES], nullptr, nullptr, false);
        if (s.begin())
            while (s.next()) {
                ObjInfo o{};
                o.obj_id = get_field_i4(&s, "TABLE_ID");
                o.schema_id = get_field_i4(&s, "SCHEMA_ID");
                o.owner_id = get_field_i4(&s, "USER_ID");
                o.name = get_field_str(&s, "TABLE_NAME");
                o.type = OBJ_TYPE_TABLE;
                left.push_back(o);
            }
    }
    for (ObjInfo& o : left) drop_table(db, o);
}

// Index, partition and large-object rows that outlived their table name stores too:
// those are queued like a table's before the rows go.
void drop_orphan_store_rows(int db) {
    {
        CScan s(db, sys_tables[SYSTAB_INDEXES], nullptr, nullptr, true);
        if (s.begin())
            while (s.next()) {
                StoreQueue q{obj_key(db, get_field_i4(&s, "TABLE_ID"))};
                drop_index_rows(db, s, q);
            }
    }
    const struct {
        int pos;
        const char* stores;
    } with_stores[] = {{SYSTAB_PARTIS, "GSTO_NOS"}, {SYSTAB_LOBS, "LOB_GSTOS"}};
    for (const auto& w : with_stores) {
        CScan s(db, sys_tables[w.pos], nullptr, nullptr, true);
        if (!s.begin()) continue;
        while (s.next()) {
            StoreQueue q{obj_key(db, get_field_i4(&s, "TABLE_ID"))};
            q.add_all(s, w.stores);
            s.remove();
        }
    }
}

// Synonyms have no registry row: their rows go, and this node's cached entries.
void drop_all_synonyms(int db) {
    CScan s(db, sys_tables[SYSTAB_SYNONYMS], nullptr, nullptr, true);
    if (!s.begin()) return;
    while (s.next()) {
        const int id = get_field_i4(&s, "SYNO_ID");
        s.remove();
        if (SynonymEntry* e = cache_remove_synonym(db, id)) free_synonym_entry(e);
    }
}

// Tables the sweep leaves to others: the database's own row goes last, the change-capture
// rows are removed by drop_all_modify_info after the drop, and SYS_SNAPSRCS has no
// DB_ID.
bool swept(int pos) {
    switch (pos) {
    case SYSTAB_DATABASES:
    case SYSTAB_SNAPSRCS:
    case SYSTAB_MODIFY_LOGS:
    case SYSTAB_SUBSCRIBERS:
    case SYSTAB_STREAMS: return false;
    default: return true;
    }
}

bool has_db_column(int pos) {
    const SysTabDef& d = sys_tables_defs[pos];
    return d.name && d.col_num > 0 && strcmp(d.cols[0].name, "DB_ID") == 0;
}

// Stand-in until the job catalog installs its own (it does at boot): without it no job is
// queued, so there is none to stop; the drop still deletes any job rows with the rest.
void no_jobs_to_disable(int) {}

void close_sessions(int db) { db_session_ops->close_db_sessions(db); }

// A login that read the database's row before the drop committed may have opened a
// session since the sessions were closed: once the drop is committed they are closed
// again. The drop stands whatever happens here, so a failure is only traced.
void close_at_commit(void* data, bool) {
    const int db = int(uintptr_t(data));
    try {
        close_sessions(db);
    } catch (const OMEx1&) {
        clear_error_slot();
        reg_sys_trace("DROP_DB", "sessions of dropped database %d not closed", db);
    }
}

}  // namespace

void set_database_online(const char* name, bool online) {
    DBInfo info{};
    if (!name || !get_db_info(name, info)) om_raise(ERR_LVL_ERROR, ERR_DB_NO_EXIST, name ? name : "");
    Table* t = sys_tables[SYSTAB_DATABASES];
    OMVar k = cata_i4_key(info.db_id);
    CScan s(0, t, "DB_ID", &k, true);
    if (s.begin())
        while (s.next()) {
            if (get_field_bool(&s, "DROPED")) continue;
            Record* r = new_sys_record(t);
            set_field_bool(r, t, "ONLINE", online);
            s.update(r);
        }
    // Offline, nothing of the database stays open on this node; either way the next
    // lookup reads the flag from the row.
    if (!online) forget_everything(info.db_id);
    else cache_drop_dbinfo(info.db_id);
    forget_when_done(info.db_id);
}

bool drop_database(int db) {
    if (db <= SYSTEM_DB_ID || !database_exists(db)) return false;
    ddl_notify(db, 0, DDL_DROP_DB, 0, nullptr);
    drop_registry_objs(db);
    drop_unregistered_tables(db);
    drop_orphan_store_rows(db);
    drop_all_synonyms(db);
    drop_all_auths(db);
    drop_all_audits(db);
    cache_rmv_db_schemas(db);
    drop_all_schemas(db);
    // What remains of the database in the shared tables (jobs, dependencies, links,
    // label and row policies, the recycle bin's list, backup plans, import positions...)
    for (int pos = 0; pos < SYS_STORED_NUM; pos++)
        if (swept(pos) && has_db_column(pos)) delete_db_rows(db, pos);
    {
        OMVar k = cata_i4_key(db);
        CScan s(0, sys_tables[SYSTAB_DATABASES], "DB_ID", &k, true);
        if (s.begin())
            while (s.next()) s.remove();
    }
    forget_everything(db);
    forget_when_done(db);
    if (_curr_thd && _curr_thd->trans) on_trans_commit(close_at_commit, reinterpret_cast<void*>(uintptr_t(db)));
    return true;
}

void drop_all_modify_info(int db) {
    for (int pos : {SYSTAB_MODIFY_LOGS, SYSTAB_SUBSCRIBERS, SYSTAB_STREAMS}) delete_db_rows(db, pos);
}

void install_database_drop_ops() {
    static NamedDropOps drops;
    drops = *named_drop_ops;
    drops.set_all_job_disable = no_jobs_to_disable;
    drops.set_database_online = set_database_online;
    drops.close_all_dbcs = close_sessions;
    drops.drop_database = drop_database;
    drops.drop_all_modify_info = drop_all_modify_info;
    named_drop_ops = &drops;
    // a node told of a drop closes its own sessions of the database too
    static DdlNotifyOps notices;
    notices = *ddl_notify_ops;
    notices.close_all_dbcs = close_sessions;
    ddl_notify_ops = &notices;
}
