// table_open.cpp: open_table and its forms, publication of a loaded table, closing, the
// node's list of opened tables and the session's temporary-table list. A table is loaded
// once per node: the load runs under the database's load lock and looks at the cache
// again under it (DESIGN-tables.md "Opening and closing tables").
#include "catalog/tables/table_open.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/systables/ids.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/tables/modify_key.h"
#include "catalog/tables/partition.h"
#include "catalog/registry/registry.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/iot/iot.h"
#include "storage/table/table_row_seam.h"
#include "storage/table/table_rownum.h"
#include "txn/trans.h"

static void add_opened_table(Table* table);

pthread_mutex_t tables_lock = PTHREAD_MUTEX_INITIALIZER;
Table opened_tables = [] {
    Table h{};
    h.next_opened = h.prev_opened = &opened_tables;
    return h;
}();

namespace {

constexpr uint64_t GTEMP_LOCK = 0xD0ull << 56;

inline uint64_t obj_key(int db, int id) { return uint64_t(uint32_t(db)) << 32 | uint32_t(id); }

DBC* session() { return _curr_thd ? _curr_thd->session : nullptr; }

// A text split into its optional schema part and its name, in the working copy.
struct NameParts {
    char copy[TABLE_TEXT_COPY];
    const char* schema = nullptr;  // null when the text names none
    const char* name = nullptr;
};

// Refuses a text the working copy cannot hold, whole: never cut.
void check_text_len(const char* text) {
    if (strnlen(text, TABLE_TEXT_COPY) >= size_t(TABLE_TEXT_COPY)) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, text);
}

// Splits at the dot: a second dot raises ERR_OBJ_NAME_ERR with the text up to the first dot.
void split_text(const char* text, NameParts& p) {
    check_text_len(text);
    strcpy(p.copy, text);
    char* dot = strchr(p.copy, '.');
    if (!dot) {
        p.name = p.copy;
        return;
    }
    *dot = 0;
    if (strchr(dot + 1, '.')) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, p.copy);
    p.schema = p.copy;
    p.name = dot + 1;
}

// The schema a split text names: its schema part (unknown: ERR_SCHEMA_NOT_EXIST), else the current
// schema (the thread's, which a request takes from its session, as the registry does).
int schema_of(int db, const NameParts& p) {
    if (!p.schema) return _curr_thd ? _curr_thd->schema_id : 0;
    int s = get_schema_id(db, p.schema);
    if (s < 1) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, p.schema);
    return s;
}

// The first of the session's temporary tables of that schema and name (and temporary
// kind, unless kind is 0).
Table* session_temp_by_name(DBC* dbc, int db, int schema, const char* name, int kind = 0) {
    if (!dbc || !name) return nullptr;
    foreach (c, dbc->temp_tables) {
        auto* t = static_cast<Table*>(lfirst(c));
        if (kind && t->temp_type != kind) continue;
        if (t->hdr.db_id == db && t->hdr.schema_id == schema && cata_name_cmp(t->hdr.name, name) == 0) return t;
    }
    return nullptr;
}

Table* session_temp_by_id(DBC* dbc, int db, int id) {
    if (!dbc) return nullptr;
    foreach (c, dbc->temp_tables) {
        auto* t = static_cast<Table*>(lfirst(c));
        if (t->hdr.db_id == db && t->hdr.obj_id == id) return t;
    }
    return nullptr;
}

Table* temp_by_name(int db, int schema, const char* name) { return session_temp_by_name(session(), db, schema, name); }
Table* temp_by_id(int db, int id) { return session_temp_by_id(session(), db, id); }
const CataSessionTempOps session_temp_ops = {temp_by_name, temp_by_id};

bool is_stored_sys_table(const Table* t) {
    for (Table* s : sys_tables)
        if (s == t) return true;
    return false;
}

// What a cached descriptor must pass before it is handed out: not stale, and a modify
// key when the table is logged.
Table* checked(Table* t) {
    if (t->stale) om_raise(ERR_LVL_ERROR, ERR_TAB_CACHE_ERROR);
    // Notices change the flags and a concurrent open may build the key meanwhile.
    if (__atomic_load_n(&t->reg_modify, __ATOMIC_RELAXED) && __atomic_load_n(&t->mkey_num, __ATOMIC_ACQUIRE) == 0)
        build_modify_key(t, false);
    return t;
}

// Object locks: mode 0 takes none. True when this call took it (not held before), so
// that giving up may release it without touching an earlier grant.
bool take_obj_lock(int db, int id, LockT mode, int timeout_ms, const char* text) {
    if (mode == LOCK_NONE) return false;
    int r = glock(table_obj_lock(db, id), mode, timeout_ms);
    if (r == LOCK_NOT_GRANTED) om_raise(ERR_LVL_ERROR, ERR_OBJECT_LOCK_TIMEOUT, text ? text : "");
    return r != LOCK_HELD;
}
void give_up_obj_lock(int db, int id, LockT mode, bool fresh) {
    if (fresh) gunlock(table_obj_lock(db, id), mode);
}

// A loaded catalog table goes on opened_tables, off the being-opened registration and
// the thread's loading list, into the cache; a temporary one into the session's list
// (and a global one's shared record into the cache). Answers the table to hand out.
Table* publish(Table* t) {
    int db = t->hdr.db_id, id = t->hdr.obj_id, schema = t->hdr.schema_id;
    cata_pop_loading(&t->hdr);
    if (t->temp_type) {
        {
            MutexGuard g(cata_op_mutex(id));
            if (cache_get_opening_tab(db, id) == t) cache_remove_opening_tab(db, id);
        }
        if (DBC* dbc = session()) add_session_temp_table(dbc, t);
        if (t->temp_type == 2 && !cache_get_temp_tab(db, id)) {
            auto* r = static_cast<TempTabRec*>(mc_alloc0(cata_mem, sizeof(TempTabRec)));
            r->mem = create_link_mem(cata_mem, true);
            *r = TempTabRec{OBJ_TYPE_TABLE, db,    schema, id, t->kind, mc_strdup(r->mem, t->hdr.name), 2,
                            sys_time_us,    r->mem};
            if (!cache_add_temp_tab(db, schema, t->hdr.name, r)) free_temp_tab_rec(r);
        }
        return t;
    }
    add_opened_table(t);
    // Splits that reached the table while it was being opened go into its directories
    // now; a notice another node sent meanwhile may still be on its way, so on a
    // cluster the list is looked at once more after a pause.
    {
        MutexGuard g(cata_op_mutex(id));
        merge_cached_idxlets(t);
    }
    if (max_node_num > 1) sleep_us(10000);
    {
        MutexGuard g(cata_op_mutex(id));
        if (t->cached_idxlet_num) {
            printf("do second merge idxlets\r");
            fflush(stdout);
            merge_cached_idxlets(t);
        }
        if (cache_get_opening_tab(db, id) == t) cache_remove_opening_tab(db, id);
    }
    if (cache_add_obj(db, schema, t->hdr.name, &t->hdr)) return t;
    // The id was taken meanwhile (cannot happen under the load lock, but never keep two
    // descriptors of one table): hand out the cached one.
    if (cache_get_obj(db, schema, t->hdr.name) == &t->hdr) cache_remove_obj(db, schema, t->hdr.name);
    close_table(t, 0);
    OMDBObj* o = cache_get_obj(db, id);
    return o && o->obj_type == OBJ_TYPE_TABLE ? reinterpret_cast<Table*>(o) : nullptr;
}

// Step "not cached": under the database's load lock, the cache again, else the load and
// its publication. The lock is released on every path unless this transaction held it
// before; the command-failure callback covers a command that fails later.
Table* load_locked(int db, int schema, int id, const char* name) {
    uint64_t ll = db_load_lock(db);
    bool fresh = lock(ll, LOCK_X, -1) != LOCK_HELD;
    if (fresh) {
        auto* p = static_cast<uint64_t*>(mc_alloc(&_curr_thd->trans->mem, sizeof(uint64_t)));
        *p = ll;
        on_cmd_err(delay_unlock, p);
    }
    Table* t = nullptr;
    try {
        if (OMDBObj* o = cache_get_obj(db, id)) {
            t = o->obj_type == OBJ_TYPE_TABLE ? checked(reinterpret_cast<Table*>(o)) : nullptr;
        } else if ((t = disk_open_table(db, schema, id, name))) {
            t = publish(t);
        }
    } catch (...) {
        if (fresh) unlock(ll, LOCK_X);
        throw;
    }
    if (fresh) unlock(ll, LOCK_X);
    return t;
}

// The close of a temporary table: its own stores go (node-local, dropped at once).
void close_temp_table(Table* t) {
    uint64_t key = obj_key(t->hdr.db_id, t->hdr.obj_id);
    if (t->lob_field_num && t->lob_cols) delay_drop_gstores(t->lob_cols[0].gsto_no, key);
    if (t->kind == TAB_HEAP) {
        delay_drop_gstores(t->gsto_no, key);
        t->gsto_no = 0;
        foreach (c, t->indexes) {
            auto* x = static_cast<Index*>(lfirst(c));
            int parts = (x->PARTI_NUM < 1 ? 1 : x->PARTI_NUM) * (x->SUBPARTI_NUM < 1 ? 1 : x->SUBPARTI_NUM);
            for (int i = 0; x->slots && i < parts; i++) {
                delay_drop_gstores(x->slots[i].head, key);
                x->slots[i].head = 0;
            }
        }
    } else if (t->iot_index && t->iot_index->slots) {
        delay_drop_gstores(t->iot_index->slots[0].head, key);
        t->iot_index->slots[0].head = 0;
    }
    if (DBC* dbc = session()) remove_session_temp_table(dbc, t);
    if (t->temp_type == 2 && !t->on_commit_del) dec_lock_ref(GTEMP_LOCK | key);
    free_table(t);
}

// Every store chain of a catalog table leaves this node's store cache. Reading
// duplicates of slow-modify stores exist only on nodes that read another node's copy:
// a single node has none to drop.
void clear_store_cache(Table* t) {
    int parts = t->parti_num * t->subparti_num;
    for (int i = 0; t->gsto_nos && i < parts; i++) cache_clear_gstores(t->gsto_nos[i]);
    for (int k = 0; t->lob_cols && k < t->lob_field_num; k++) {
        const LobCol& l = t->lob_cols[k];
        for (int i = 0; l.gsto_nos && i < (t->parti_type ? parts : 1); i++) cache_clear_gstores(l.gsto_nos[i]);
    }
    auto clear_index = [](Index* x) {
        int n = (x->PARTI_NUM < 1 ? 1 : x->PARTI_NUM) * (x->SUBPARTI_NUM < 1 ? 1 : x->SUBPARTI_NUM);
        for (int i = 0; x->slots && i < n; i++) cache_clear_gstores(x->slots[i].head);
    };
    if (t->iot_index) clear_index(t->iot_index);
    foreach (c, t->indexes) clear_index(static_cast<Index*>(lfirst(c)));
}

// The registry's copy of a name goes back when the open ends: opens run once per
// statement and table, and the thread's memory lives longer than a statement.
struct FreeName {
    char* p;
    ~FreeName() {
        if (p) mc_free(p);
    }
};

void unlink_opened(Table* t) {
    if (!t->next_opened) return;
    MutexGuard g(&tables_lock);
    if (!t->next_opened || !t->prev_opened) return;  // checked again under the lock
    t->prev_opened->next_opened = t->next_opened;
    t->next_opened->prev_opened = t->prev_opened;
    t->next_opened = t->prev_opened = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- the manager
namespace {
// A count by id opens the table as a reader; the cached descriptor it gets stays cached
// and its object lock stays with the transaction, so there is nothing to close.
Table* count_open_table(int db, int id) { return open_table(db, id, LOCK_IS); }
void count_close_table(Table*) {}
TableCountOps count_ops_catalog;
// The row roads route rows to partitions by the table's bounds.
int road_parti(Table* t, Record* r) { return get_parti_no(t, r); }
int road_subparti(Table* t, Record* r) { return get_subparti_no(t, r); }
int road_parti_row(Table* t, Row* r, int len) { return get_parti_no(t, r, len); }
int road_subparti_row(Table* t, Row* r, int len) { return get_subparti_no(t, r, len); }
RowRoadOps road_ops_catalog;
}  // namespace

void init_table_mgr() {
    idx_parti_ops = &idx_parti_ops_catalog;
    cata_session_temp_ops = &session_temp_ops;
    count_ops_catalog = *table_count_ops;
    count_ops_catalog.open_table = count_open_table;
    count_ops_catalog.close_table = count_close_table;
    table_count_ops = &count_ops_catalog;
    road_ops_catalog = *row_road_ops;
    road_ops_catalog.parti_no = road_parti;
    road_ops_catalog.subparti_no = road_subparti;
    road_ops_catalog.parti_no_row = road_parti_row;
    road_ops_catalog.subparti_no_row = road_subparti_row;
    row_road_ops = &road_ops_catalog;
    iot_alloc_rec_id = alloc_rec_id;
    iot_peek_rec_id = peek_rec_id;
    install_split_lookup();
}

// Links a published table at the head of opened_tables.
static void add_opened_table(Table* t) {
    MutexGuard g(&tables_lock);
    t->next_opened = opened_tables.next_opened;
    t->prev_opened = &opened_tables;
    opened_tables.next_opened->prev_opened = t;
    opened_tables.next_opened = t;
}

bool using_table(int db, int table_id) {
    if (!_curr_thd || !_curr_thd->trans) return false;
    uint64_t id = table_obj_lock(db, table_id);
    LockOwner* o = trans_get_owner(id | LOCK_GLOBAL_BIT);
    if (!o) o = trans_get_owner(id);
    return o && o->mode != LOCK_NONE;
}

void add_session_temp_table(DBC* dbc, Table* t) {
    foreach (c, dbc->temp_tables)
        if (lfirst(c) == t) return;
    dbc->temp_tables = mc_lappend(dbc->heap, dbc->temp_tables, t);
}
void remove_session_temp_table(DBC* dbc, Table* t) { dbc->temp_tables = lremove(t, dbc->temp_tables); }

bool add_provisional_table(MemCtx* ctx, Table* t, const char* text) {
    DBC* dbc = session();
    if (!dbc || !text) return false;
    NameParts p;
    split_text(text, p);
    int db = dbc->db_id;
    // below every catalog id and unique in the session: the lookups by id (a relation
    // opened again by its id) must not take one such table for another
    int lowest = 0;
    foreach (c, dbc->temp_tables) {
        auto* o = static_cast<Table*>(lfirst(c));
        if (o->hdr.obj_id < lowest) lowest = o->hdr.obj_id;
    }
    t->hdr.obj_id = lowest - 1;
    t->hdr.db_id = db;
    t->hdr.schema_id = schema_of(db, p);
    t->hdr.name = mc_strdup(ctx, p.name);
    t->hdr.obj_type = OBJ_TYPE_TABLE;
    add_session_temp_table(dbc, t);
    return true;
}

void close_session_temp_tables(DBC* dbc) {
    // Off the list first: the thread may serve another session (or none) while a
    // connection is torn down, and close_table leaves only the thread's own list.
    while (dbc->temp_tables) {
        auto* t = static_cast<Table*>(lfirst(dbc->temp_tables));
        remove_session_temp_table(dbc, t);
        close_table(t, 0);
    }
}

// ---------------------------------------------------------------- opening
Table* open_table(int db, const char* text, LockT mode, int timeout_ms) {
    if (!text) return nullptr;
    check_text_len(text);
    // Without a lock to take, a plain name whose table is cached needs nothing but the
    // cache: the registry would answer from the same entry.
    if (mode == LOCK_NONE && _curr_thd && !strchr(text, '.')) {
        OMDBObj* o = cache_get_obj(db, _curr_thd->schema_id, text);
        if (o && o->obj_type == OBJ_TYPE_TABLE && reinterpret_cast<Table*>(o)->temp_type == 0) {
            if (Table* gt = session_temp_by_name(session(), db, o->schema_id, o->name, 2)) return gt;
            return checked(reinterpret_cast<Table*>(o));
        }
    }
    ObjInfo info = get_obj_info(db, 0, text);
    FreeName free_name{info.name};
    if (info.type == OBJ_TYPE_TABLE) {
        int id = info.obj_id;
        bool fresh = take_obj_lock(db, id, mode, timeout_ms, text);
        // The session's instance of a global temporary table comes before the shared one.
        if (Table* gt = session_temp_by_name(session(), db, info.schema_id, info.name, 2)) return gt;
        if (OMDBObj* o = cache_get_obj(db, id)) {
            if (o->obj_type == OBJ_TYPE_TABLE) return checked(reinterpret_cast<Table*>(o));
            give_up_obj_lock(db, id, mode, fresh);
            return nullptr;
        }
        // A failure from here on keeps the object lock with the transaction, as any
        // granted lock is kept.
        return load_locked(db, info.schema_id, id, info.name);
    }
    NameParts p;
    split_text(text, p);
    int schema = schema_of(db, p);
    if (DBC* dbc = session()) {
        if (Table* t = session_temp_by_name(dbc, db, schema, p.name)) {
            // a local temporary table, or the descriptor of one a compiling routine creates
            if (t->temp_type == 1 || t->hdr.obj_id < 0) return t;
            // An instance of a global temporary table that no longer exists.
            if (t->temp_type == 2) close_table(t, 0);
        }
    }
    char prefix[5] = {};
    strncpy(prefix, p.name, 4);
    if (cata_name_cmp(prefix, "SYS_") == 0 || cata_name_cmp(p.name, "DUAL") == 0) return get_sys_table(schema, p.name);
    return nullptr;
}

Table* open_table(int db, int table_id, LockT mode) {
    if (Table* t = session_temp_by_id(session(), db, table_id)) return t;
    bool fresh = take_obj_lock(db, table_id, mode, -1, nullptr);
    if (OMDBObj* o = cache_get_obj(db, table_id)) {
        if (o->obj_type == OBJ_TYPE_TABLE) return checked(reinterpret_cast<Table*>(o));
        give_up_obj_lock(db, table_id, mode, fresh);
        return nullptr;
    }
    ObjInfo info = get_obj_info(db, table_id);
    FreeName free_name{info.name};
    if (info.type != OBJ_TYPE_TABLE) {
        give_up_obj_lock(db, table_id, mode, fresh);
        return nullptr;
    }
    return load_locked(db, info.schema_id, table_id, info.name);
}

Table* open_cached_table(int db, int table_id, LockT mode) {
    bool fresh = take_obj_lock(db, table_id, mode, -1, nullptr);
    OMDBObj* o = cache_get_obj(db, table_id);
    if (o && o->obj_type == OBJ_TYPE_TABLE) return reinterpret_cast<Table*>(o);
    give_up_obj_lock(db, table_id, mode, fresh);
    return nullptr;
}

Table* get_temp_table(const char* text) {
    if (!text) return nullptr;
    NameParts p;
    split_text(text, p);
    DBC* dbc = session();
    int db = dbc ? dbc->db_id : _curr_thd ? _curr_thd->db_id : 0;
    int schema = schema_of(db, p);
    return session_temp_by_name(dbc, db, schema, p.name);
}

// ---------------------------------------------------------------- closing
namespace {
// A closed catalog table's triggers are freed. A serial column's sequence stays cached
// with its reserved block, so that a table opened again (after a rebuild, an ALTER or any
// reload) goes on from the last value given instead of reserving a new block past the
// unused one; only a sequence whose serial column was dropped leaves the cache (closed
// when the cached object is that sequence).
void close_triggers_and_serials(Table* t) {
    ddl_notify_ops->close_table_triggers(t);
    for (int i = 0; i < t->field_num; i++) {
        TField& f = t->fields[i];
        if (!f.is_serial || !f.serial_seq) continue;
        Sequence* seq = f.serial_seq;
        f.serial_seq = nullptr;
        table_load_ops->release_serial_seq(seq);
    }
}
}  // namespace

void close_table(Table* t, int keep) {
    if (!t || is_stored_sys_table(t)) return;
    if (t->temp_type == 1 || t->temp_type == 2) {
        close_temp_table(t);
        return;
    }
    int db = t->hdr.db_id, id = t->hdr.obj_id;
    if (!keep) clear_store_cache(t);
    unlink_opened(t);
    if (cache_get_obj(db, id) == &t->hdr) cache_remove_obj(db, id);
    drop_fk_mirrors(t);
    close_triggers_and_serials(t);
    if (!keep) free_table(t);
}
