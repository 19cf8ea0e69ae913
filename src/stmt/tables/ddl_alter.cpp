// ddl_alter.cpp: the ALTER TABLE dispatcher: checks, the switch to the table's owner and
// schema (undone on every way out), the locks in their order (DDL lock, object locks of
// the table and its neighbours, the temporary-table use lock), the sub-kind's work, and
// the reload of the cached table. A failing sub-kind leaves catalog, cache and session
// as they were (DESIGN-tables.md "ALTER TABLE").
#include "stmt/tables/ddl_alter.h"

#include <algorithm>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/ddl_receive.h"
#include "catalog/registry/depends.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/tables/partition.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rebuild.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/threads/analyze_registry.h"
#include "core/err_names.h"
#include "core/fault.h"
#include "core/base/error.h"
#include "core/base/redact.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_index.h"
#include "core/settings.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

constexpr int OT_TABLE = 5;
constexpr int MODI_DDL_ALTER = 9;  // the change-capture kind of ALTER
constexpr int ADMIN_USER = 1;
constexpr uint64_t GTEMP_USE_LOCK = uint64_t(0xd) << 60;  // | db << 32 | table id
constexpr int OP_SELECT = 1;

uint64_t obj_key(int db, int id) { return uint64_t(uint32_t(db)) << 32 | uint32_t(id); }

int refused(AlterTableStmt*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}

// The facts of one call that the sub-kinds read.
struct AlterCall {
    int db;
    ObjInfo info;
    int session_user;  // the user the statement was sent by, before the switch
};
thread_local AlterCall* g_call = nullptr;

int change_owner(AlterTableStmt* s) {
    AlterCall& c = *g_call;
    // Giving a table away is for its owner or the administrator, not for anyone with
    // ALTER on it.
    if (c.session_user != c.info.owner_id && c.session_user != ADMIN_USER) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    invalidate_depend_objs(c.db, OT_TABLE, c.info.obj_id, g_ddl_timeout, false, true, true);
    chg_table_owner(c.db, s->table, s->new_owner ? s->new_owner : "");
    return 0;
}

int set_operations(AlterTableStmt* s) {
    if (s->operations & OP_SELECT) om_raise2(ERR_LVL_ERROR, ERR_SELECT_PROTECT_UNSUPPORTED);
    set_table_acl(g_call->db, g_call->info.obj_id, s->sub_kind == 10, s->operations);
    return 0;
}

int set_online(AlterTableStmt* s) {
    set_table_online(g_call->db, s->table, true);
    return 0;
}

int set_offline(AlterTableStmt* s) {
    if (check_depend(g_call->db, g_call->info.obj_id)) om_raise(ERR_LVL_ERROR, ERR_TAB_DEPEND, s->table);
    set_table_online(g_call->db, s->table, false);
    return 0;
}

int set_parti_state(AlterTableStmt* s) {
    (void)set_parti_online(g_call->db, s->table, s->partition ? s->partition : "", s->sub_kind == 14);
    return 0;
}

int rebuild_heap(AlterTableStmt* s) {
    rebuild_table_store(s);
    return 0;
}

int slow_modify(AlterTableStmt* s) {
    set_slow_modify(g_call->db, s->table, s->sub_kind == 17);
    return 0;
}

int cache_key(AlterTableStmt* s) {
    set_cache_heap_data(s);
    return 0;
}

int reopen(AlterTableStmt*) { return 0; }

int column_changes(AlterTableStmt* s) {
    AlterCall& c = *g_call;
    // Adding columns alone leaves every dependant valid.
    if ((s->alter_columns || s->drop_columns) && !s->cascade && check_depend(c.db, c.info.obj_id))
        om_raise(ERR_LVL_ERROR, ERR_TAB_DEPEND, s->table);
    invalidate_depend_objs(c.db, OT_TABLE, c.info.obj_id, g_ddl_timeout, false, true, false);
    Thd* thd = _curr_thd;
    thd->alter_fields = 1;
    int moved = ddl_modify_fields(s);
    thd->alter_fields = 0;
    return moved;
}

// The thread's database, user and schema as the statement found them, put back on every
// way out.
struct SessionSwitch {
    Thd* thd;
    int db, user, schema;
    explicit SessionSwitch(Thd* t) : thd(t), db(t->db_id), user(t->user_id), schema(t->schema_id) {}
    ~SessionSwitch() {
        thd->db_id = db;
        thd->user_id = user;
        thd->schema_id = schema;
    }
    SessionSwitch(const SessionSwitch&) = delete;
    SessionSwitch& operator=(const SessionSwitch&) = delete;
};


// Errors raised before the sub-kind changed anything: the other nodes need no notice.
bool changed_nothing(int number) {
    return number == ERR_NO_AUTH || number == ERR_TAB_NO_EXIST || number == ERR_TAB_DEPEND ||
           number == ERR_NO_SUPPORT || number == ERR_SELECT_PROTECT_UNSUPPORTED;
}

Table* cached_table(int db, int id) {
    OMDBObj* o = cache_get_obj(db, id);
    if (!o || o->obj_type != OBJ_TYPE_TABLE) return nullptr;
    auto* t = reinterpret_cast<Table*>(o);
    return t->temp_type == 0 ? t : nullptr;
}

// The table out of the cache, and loaded again when it was cached before the statement.
void reload_table(int db, int id, bool was_cached) {
    if (Table* t = cached_table(db, id)) close_table(t, 0);
    if (was_cached) (void)open_table(db, id, LOCK_NONE);
}

// The tables a cached table's foreign keys tie it to, both ways. A column change edits
// their cached constraint lists too, so a failed statement must not leave them cached.
void note_fk_relatives(int db, int id, std::vector<int>& ids) {
    Table* t = cached_table(db, id);
    if (!t) return;
    for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
        auto* k = static_cast<Constraint*>(lfirst(c));
        int other = k->kind == CONS_FKEY    ? static_cast<CheckFKey*>(k)->parent_id
                    : k->kind == CONS_FKREF ? static_cast<FkeyCons*>(k)->child_id
                                            : id;
        if (other != id && std::find(ids.begin(), ids.end(), other) == ids.end()) ids.push_back(other);
    }
}

// What a statement that began to change the table needs once its transaction has been
// rolled back: no cached copy of the new definition here (the table, its session
// instances, its foreign-key relatives) and, unless it failed before changing anything,
// a notice so the other nodes drop theirs.
struct AlterUndo {
    int db = 0, id = 0, kind = 0;
    bool was_cached = false;
    bool changed = false;  // the sub-kind's work returned
    bool done = false;     // the handler returned; only the frame's commit remains
    std::vector<int> relatives;
};
thread_local AlterUndo* g_undo = nullptr;

void restore_cache(AlterUndo& u, int err_number) {
    note_fk_relatives(u.db, u.id, u.relatives);
    close_temp_table(u.db, u.id);
    for (int other : u.relatives)
        if (Table* t = cached_table(u.db, other)) close_table(t, 0);
    reload_table(u.db, u.id, u.was_cached);
    // a global index whose rebuild failed is reopened not ready, here and elsewhere
    if (u.kind == 8 || u.kind == 9) reindex_after_failure();
    if (u.changed || !changed_nothing(err_number)) (void)ddl_notify(u.db, u.id, DDL_ALTER_OBJ, 0, nullptr);
}

void alter_body(Node* n) {
    auto* s = stmt_cast<AlterTableStmt>(n);
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* name = s->table ? s->table : "";
    int timeout = ddl_wait_ms(s->wait);
    ddl_reg_command();
    ddl_lock_db(db);
    ObjInfo info = get_obj_info(db, -1, name);
    ddl_audit(AUDIT_CLS_TABLE, info.schema_id, info.obj_id, name, OT_TABLE, DDL_OP_ALTER);
    if (info.type != OBJ_TYPE_TABLE) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    if (info.is_sys) {
        // The audit trail's own schema user may drop or truncate its partitions, with the
        // AUDIT right.
        bool audit_trail = ddl_name_eq(info.name, "SYS_AUDIT_RESULTS") && info.schema_id == thd->user_id &&
                           (s->sub_kind == 8 || s->sub_kind == 9);
        if (!audit_trail) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_NO_ALTER, name);
        ddl_check_auth(db, 0, 0, 0, 0, DDL_OP_AUDIT);
    }
    int id = info.obj_id;
    if (using_table(db, id)) om_raise(ERR_LVL_ERROR, ERR_ALTER_TABLE_IN_USE, name);
    ddl_check_auth(db, id, info.schema_id, info.owner_id, OT_TABLE, DDL_OP_ALTER);
    AlterCall call{db, info, thd->user_id};
    SessionSwitch sw(thd);
    thd->schema_id = info.schema_id;
    thd->user_id = info.owner_id;
    AlterUndo& undo = *g_undo;
    undo.db = db;
    undo.id = id;
    undo.kind = s->sub_kind;
    undo.was_cached = cache_get_obj(db, id) != nullptr;
    note_fk_relatives(db, id, undo.relatives);
    // close_depend_objs: the X object locks of the table, the tables its foreign keys
    // reference and its dependants; cached dependants closed, the other nodes told
    invalidate_depend_objs(db, OT_TABLE, id, timeout, true, false, true);
    if (Table* tmp = get_temp_table(name); tmp && tmp->temp_type == 2 && !tmp->on_commit_del)
        om_raise(ERR_LVL_ERROR, ERR_TAB_TEMP_TAB_IN_USE, info.name);
    if (glock(GTEMP_USE_LOCK | obj_key(db, id), LOCK_X, timeout) == LOCK_NOT_GRANTED)
        om_raise(ERR_LVL_ERROR, ERR_TAB_TEMP_TAB_IN_USE, info.name);
    int kind = s->sub_kind;
    AlterSubKindFn fn = kind >= 0 && kind < ALTER_SUB_KINDS ? alter_sub_kinds[kind] : refused;
    AlterCall* outer = g_call;
    g_call = &call;
    try {
        int arg = fn(s);
        g_call = outer;
        undo.changed = true;
        if (kind != 0) {
            reload_table(db, id, undo.was_cached);
            close_temp_table(db, id);
        }
        (void)ddl_notify(db, id, DDL_ALTER_OBJ, arg, nullptr);
        ddl_notify_reopen_trig(db, id);
        if (kind == 8 || kind == 9 || kind == 13 || kind == 14 || kind == 15) unreg_statis(db, id);
        if (SV_FAULT_POINT("stmt.alter_table.done")) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    } catch (OMEx& e) {
        // Whether the sub-kind or anything after it failed, the rolled-back catalog is
        // what the cache must show: the sub-kinds reload the table as they go.
        g_call = outer;
        if (e.level > ERR_LVL_ERROR) throw;
        ErrSlot err;
        err.save(thd);
        thd->alter_fields = 0;
        // The rollback queues the stores the statement made; they go at once.
        forget_delay_gstores();
        rollback_trans(thd->trans);
        drop_delay_gstores();
        restore_cache(undo, err.number);
        err.restore(thd);
        throw_ex(err.level, err.number);
    }
    undo.done = true;
}

}  // namespace

AlterSubKindFn alter_sub_kinds[ALTER_SUB_KINDS] = {
    column_changes,   // 0 ADD / MODIFY / DROP COLUMN
    refused,          // 1 not produced by the grammar
    refused,          // 2 MODIFY CONSTRAINT
    ddl_drop_constraints,    // 3 DROP CONSTRAINT
    ddl_enable_constraints,  // 4 ENABLE CONSTRAINT
    ddl_enable_constraints,  // 5 DISABLE CONSTRAINT
    change_owner,     // 6 OWNER TO
    ddl_add_table_parti,    // 7 ADD PARTITION
    ddl_drop_table_parti,   // 8 DROP PARTITION
    ddl_trunc_table_parti,  // 9 TRUNCATE PARTITION
    set_operations,   // 10 ENABLE operations
    set_operations,   // 11 DISABLE operations
    set_online,       // 12 SET ONLINE
    set_offline,      // 13 SET OFFLINE
    set_parti_state,  // 14 SET PARTITION ... ONLINE
    set_parti_state,  // 15 SET PARTITION ... OFFLINE
    rebuild_heap,     // 16 REBUILD HEAP
    slow_modify,      // 17 SET SLOW MODIFY ON
    slow_modify,      // 18 SET SLOW MODIFY OFF
    cache_key,        // 19 SET CACHE BY
    cache_key,        // 20 SET CACHE OFF
    reopen,           // 21 REOPEN
};

void close_temp_table(int db, int table_id) {
    TempTabRec* rec = cache_remove_temp_tab(db, table_id);
    if (!rec) return;
    if (_curr_thd && _curr_thd->session)
        if (Table* inst = cata_session_temp_ops->by_id(db, table_id)) close_table(inst, 0);
    free_temp_tab_rec(rec);
}

void ddl_alter_table(Node* stmt) {
    AlterUndo undo;
    AlterUndo* outer = g_undo;
    g_undo = &undo;
    try {
        ddl_run(alter_body, stmt);
    } catch (OMEx& e) {
        g_undo = outer;
        // The statement's commit failed after the handler returned: the frame has rolled
        // the catalog back, so the cached definition the handler loaded goes too.
        if (!undo.done || e.level > ERR_LVL_ERROR) throw;
        ErrSlot err;
        err.save(_curr_thd);
        restore_cache(undo, err.number);
        err.restore(_curr_thd);
        throw_ex(err.level, err.number);
    }
    g_undo = outer;
}

void alter_send_to_modify_log(Table* t) {
    if (!t->reg_modify) return;
    Thd* thd = _curr_thd;
    table_chg_ops->modi_send_ddl(MODI_DDL_ALTER, thd->db_id, t->hdr.schema_id, OT_TABLE, t->hdr.obj_id,
                                 stmt_capture_text(curr_mem()));
}

int ddl_statement_user() { return g_call ? g_call->session_user : _curr_thd->user_id; }
