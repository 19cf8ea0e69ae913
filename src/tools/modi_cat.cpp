// modi_cat.cpp: subscribers and their read positions, and the built-ins that register
// modify sources and create and drop subscribers. The registration marks are catalog
// rows of the caller's transaction; the cached flags follow them only when it commits
// (a rollback must not leave a table captured, or uncaptured, against its rows).
#include "tools/modi_cat.h"

#include <string.h>

#include "catalog/security/auth_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/ddl_receive.h"
#include "catalog/systables/ids.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "pl/bldin/bldin.h"
#include "stmt/ddl/ddl.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "tools/modi_poll.h"
#include "cluster/membership/gather_nodes.h"
#include "tools/tools_init.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/value.h"

// The change sender's DDL entry, installed by init_modi_sender; null until then, when
// nothing is captured on this node and no table description is sent.
ModiSendDdlFn modi_cat_send_ddl = nullptr;

namespace {

constexpr int OBJ_TYPE_REPLICATION = 13;
// Catalog names are at most 128 bytes; subscriber and user names at most 127.
constexpr int CATA_NAME_MAX = 128;
constexpr int SUBS_NAME_MAX = 127;

Table* systab(int pos) { return sys_tables[pos]; }

OMVar text_key(const char* s) {
    OMVar k{};
    var_set_bytes(&k, s, uint32_t(strlen(s)));
    return k;
}

// A text argument as a NUL-terminated copy (curr_mem()); null for NULL. A name longer
// than max bytes is refused, never cut.
char* arg_text(const OMVar* a, int max) {
    if (var_is_null(a)) return nullptr;
    uint32_t n = var_len(a);
    char* s = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    if (n) memcpy(s, var_data(a), n);
    s[n] = '\0';
    // a zero byte inside would make the name another name
    if (n > uint32_t(max) || strlen(s) != n) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, s);
    return s;
}


// ---- capture-flag notices, applied when the transaction commits

struct FlagNotice {
    int db;
    int obj;
    int action;      // the notice of the new state
    int old_action;  // the notice of the state before, 0 when unknown
    bool cancelled;
};

void notice_now(int db, int obj, int action) {
    on_ddl_notify(db, obj, action, 0, nullptr);
    (void)ddl_notify(db, obj, action, 0, nullptr);
}

void notice_commit(void* data, bool) {
    auto* n = static_cast<FlagNotice*>(data);
    if (!n->cancelled) notice_now(n->db, n->obj, n->action);
}

// The mark's change was undone (the command failed or the transaction rolled back). A
// table or schema loaded into this node's cache meanwhile read the uncommitted mark; the
// state before is put back here (other nodes never saw it).
void notice_abort(void* data, bool) {
    auto* n = static_cast<FlagNotice*>(data);
    if (n->cancelled) return;
    n->cancelled = true;
    if (n->old_action) on_ddl_notify(n->db, n->obj, n->old_action, 0, nullptr);
}

void notice_at_commit(int db, int obj, int action, int old_action) {
    TransCtl* c = _curr_thd->trans;
    if (!c || !c->active) {
        notice_now(db, obj, action);
        return;
    }
    auto* n = static_cast<FlagNotice*>(mc_alloc0(&c->mem, sizeof(FlagNotice)));
    *n = {db, obj, action, old_action, false};
    on_trans_commit(notice_commit, n);
    // taken back with the failed command, a rollback to a savepoint or the transaction's
    on_cmd_err(notice_abort, n);
    on_trans_abort_sp(notice_abort, n);
}

// ---- modify sources

enum class Scope { Database, Schema, Table };

struct Source {
    Scope scope;
    char* schema;  // null for the database
    char* table;   // null unless a table
};

bool names_all(const OMVar* a) {
    return var_is_null(a) || var_len(a) == 0 || static_cast<const char*>(var_data(a))[0] == '*';
}

Source source_of(OMVar* args) {
    if (names_all(&args[0])) return {Scope::Database, nullptr, nullptr};
    char* schema = arg_text(&args[0], CATA_NAME_MAX);
    if (names_all(&args[1])) return {Scope::Schema, schema, nullptr};
    return {Scope::Table, schema, arg_text(&args[1], CATA_NAME_MAX)};
}

// Sets REG_MODIFY of the scan's current row.
void set_mark(CScan* s, bool on) {
    Record* r = new_sys_record(s->table);
    set_field_bool(r, s->table, "REG_MODIFY", on);
    s->update(r);
}

// Finds the source's row (a missing schema ERR_SCHEMA_NOT_EXIST, a missing table ERR_TAB_NO_EXIST) and, unless its
// mark is already `on` and only_if_changed is set, writes the mark. Answers whether it
// was written, the mark before, and the object the notices name (0 for the database,
// the schema id, the table id).
struct MarkResult {
    bool written;
    bool old_on;
    int obj;
};

MarkResult write_mark(int db, const Source& src, bool on, bool only_if_changed) {
    MarkResult res{false, false, 0};
    switch (src.scope) {
    case Scope::Database: {
        OMVar k = cata_i4_key(db);
        CScan s(0, systab(SYSTAB_DATABASES), "DB_ID", &k, true);
        if (s.begin() && s.next()) {
            res.old_on = get_field_bool(&s, "REG_MODIFY");
            if (only_if_changed && res.old_on == on) return res;
            set_mark(&s, on);
        }
        res.written = true;
        return res;
    }
    case Scope::Schema: {
        OMVar k = text_key(src.schema);
        CScan s(db, systab(SYSTAB_SCHEMAS), "SCHEMA_NAME", &k, true);
        if (!s.begin() || !s.next()) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, src.schema);
        res.obj = get_field_i4(&s, "SCHEMA_ID");
        res.old_on = get_field_bool(&s, "REG_MODIFY");
        if (only_if_changed && res.old_on == on) return res;
        set_mark(&s, on);
        res.written = true;
        return res;
    }
    case Scope::Table: {
        int schema = get_schema_id(db, src.schema);
        if (schema <= 0) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, src.schema);
        CharSet* from = _curr_thd->client_charset;
        const char* name = src.table;
        if (from && !charset_same_ops(from, om_charset_utf8_general_ci)) {
            int n = 0;
            name = strconv(curr_mem(), from, om_charset_utf8_general_ci, src.table, int(strlen(src.table)), &n);
        }
        OMVar sk = cata_i4_key(schema);
        OMVar tk = text_key(name);
        CScan s(db, systab(SYSTAB_TABLES), "SCHEMA_ID", &sk, true);
        s.add_key("TABLE_NAME", &tk);
        if (!s.begin() || !s.next()) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, src.table);
        res.obj = get_field_i4(&s, "TABLE_ID");
        res.old_on = get_field_bool(&s, "REG_MODIFY");
        if (only_if_changed && res.old_on == on) return res;
        set_mark(&s, on);
        res.written = true;
        return res;
    }
    }
    return res;
}

int notice_action(Scope scope, bool on) {
    switch (scope) {
    case Scope::Database: return on ? DDL_REG_MODIFY_DB : DDL_UNREG_MODIFY_DB;
    case Scope::Schema: return on ? DDL_REG_MODIFY_SCHEMA : DDL_UNREG_MODIFY_SCHEMA;
    default: return on ? DDL_REG_MODIFY_TAB : DDL_UNREG_MODIFY_TAB;
    }
}

// Puts the description of every table the new source covers into the log, forced, so
// that a reader knows their columns from this position on.
void send_table_meta(int db, Scope scope, int schema, int table) {
    ModiSendDdlFn send = modi_cat_send_ddl;
    if (!send) return;
    CScan s(db, systab(SYSTAB_TABLES), nullptr, nullptr, false);
    OMVar sk = cata_i4_key(schema), tk = cata_i4_key(table);
    if (scope != Scope::Database) s.add_key("SCHEMA_ID", &sk);
    if (scope == Scope::Table) s.add_key("TABLE_ID", &tk);
    if (!s.begin()) return;
    while (s.next()) {
        int id = get_field_i4(&s, "TABLE_ID");
        int sid = get_field_i4(&s, "SCHEMA_ID");
        Table* t = open_table(db, id, LOCK_IS);
        if (t) send(8, db, sid, OBJ_TYPE_TABLE, id, "load meta", t, true);
    }
}

// ---- subscribers

struct SubsArgs {
    char* name;
    char* user;
    int user_id;
};

// Steps shared by create and drop: both names given, the user known, and the caller
// either that user or holding the replication right (a subscriber reads every captured
// change of the database).
SubsArgs subs_args(OMVar* args) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) om_raise(ERR_LVL_ERROR, ERR_PARAM_UNDEFINED, "subs//user");
    Thd* thd = _curr_thd;
    SubsArgs a{arg_text(&args[0], SUBS_NAME_MAX), arg_text(&args[1], SUBS_NAME_MAX), 0};
    a.user_id = get_user_id(thd->db_id, a.user);
    if (a.user_id <= 0) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, a.user);
    int self = thd->session ? thd->session->login_user_id : thd->user_id;
    if (a.user_id != self && a.user_id != thd->user_id) modi_check_replication_right(thd->db_id);
    return a;
}

// ---- the stream-position writer's body, run in a transaction of its own

struct PosArgs {
    int subs_id;
    int parti;
    int file_no;
    int64_t offset;
};

void store_pos(Node* stmt) {
    auto* a = reinterpret_cast<PosArgs*>(stmt);
    int db = _curr_thd->db_id;
    Table* sys = systab(SYSTAB_STREAMS);
    OMVar sk = cata_i4_key(a->subs_id), pk = cata_i4_key(a->parti);
    CScan s(db, sys, "SUBS_ID", &sk, true);
    s.add_key("PARTI_NO", &pk);
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "FILE_NO", a->file_no);
    set_field_i4(r, sys, "PARTI_NO", a->parti);
    set_field_i8(r, sys, "FILE_OFF", a->offset);
    if (s.begin() && s.next()) {
        s.update(r);
        return;
    }
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "SUBS_ID", a->subs_id);
    (void)insert_table_row(sys, r, 0);
}

}  // namespace

void modi_check_replication_right(int db) {
    if (!sys_check_auth(db, _curr_thd->user_id, 0, 0, 0, OBJ_TYPE_REPLICATION, AUTH_OP_CREATE))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

int get_subscriber_id(const char* name) {
    Thd* thd = _curr_thd;
    int user = thd->session ? thd->session->login_user_id : thd->user_id;
    OMVar uk = cata_i4_key(user), nk = text_key(name);
    CScan s(thd->db_id, systab(SYSTAB_SUBSCRIBERS), "USER_ID", &uk, false);
    s.add_key("SUBS_NAME", &nk);
    return s.begin() && s.next() ? get_field_i4(&s, "SUBS_ID") : 0;
}

int get_stream_pos(int subs_id, int parti, int64_t* offset) {
    OMVar sk = cata_i4_key(subs_id), pk = cata_i4_key(parti);
    CScan s(_curr_thd->db_id, systab(SYSTAB_STREAMS), "SUBS_ID", &sk, false);
    s.add_key("PARTI_NO", &pk);
    if (!s.begin() || !s.next()) {
        *offset = 0;
        return -1;
    }
    *offset = get_field_i8(&s, "FILE_OFF");
    return get_field_i4(&s, "FILE_NO");
}

void set_stream_pos(int subs_id, int parti, int file_no, int64_t offset) {
    PosArgs a{subs_id, parti, file_no, offset};
    // the DDL frame gives exactly the writer's transaction steps; its body's argument is
    // opaque to it, so it carries the position
    ddl_run(store_pos, reinterpret_cast<Node*>(&a));
}

void bldin_create_modify_source(OMVar* args, OMVar*) {
    int db = _curr_thd->db_id;
    modi_check_replication_right(db);
    if (modi_gather_num <= 0) om_raise2(ERR_LVL_ERROR, ERR_NO_GATHER_NODE);
    Source src = source_of(args);
    // serialises against every other registration and DROP DATABASE; held to the end
    // of the caller's transaction
    ddl_lock_db(db);
    MarkResult m = write_mark(db, src, true, true);
    if (!m.written) return;  // already registered: nothing is sent again
    notice_at_commit(db, m.obj, notice_action(src.scope, true), notice_action(src.scope, m.old_on));
    int schema = src.scope == Scope::Database ? 0 : src.scope == Scope::Schema ? m.obj : get_schema_id(db, src.schema);
    send_table_meta(db, src.scope, schema, src.scope == Scope::Table ? m.obj : 0);
}

void bldin_drop_modify_source(OMVar* args, OMVar*) {
    int db = _curr_thd->db_id;
    modi_check_replication_right(db);
    Source src = source_of(args);
    MarkResult m = write_mark(db, src, false, false);
    notice_at_commit(db, m.obj, notice_action(src.scope, false), notice_action(src.scope, m.old_on));
}

void bldin_create_subscriber(OMVar* args, OMVar*) {
    SubsArgs a = subs_args(args);
    int db = _curr_thd->db_id;
    Table* sys = systab(SYSTAB_SUBSCRIBERS);
    OMVar uk = cata_i4_key(a.user_id), nk = text_key(a.name);
    CScan s(db, sys, "USER_ID", &uk, false);
    s.add_key("SUBS_NAME", &nk);
    if (s.begin() && s.next()) om_raise(ERR_LVL_ERROR, ERR_SUBSCRIPTION_EXISTS, a.name);
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "USER_ID", a.user_id);
    set_field_i4(r, sys, "SUBS_ID", alloc_oid(db));
    set_field_str(r, sys, "SUBS_NAME", a.name);
    (void)insert_table_row(sys, r, 0);
}

void bldin_drop_subscriber(OMVar* args, OMVar*) {
    SubsArgs a = subs_args(args);
    int db = _curr_thd->db_id;
    OMVar uk = cata_i4_key(a.user_id), nk = text_key(a.name);
    CScan s(db, systab(SYSTAB_SUBSCRIBERS), "USER_ID", &uk, true);
    s.add_key("SUBS_NAME", &nk);
    if (!s.begin() || !s.next()) om_raise(ERR_LVL_ERROR, ERR_SUBSCRIPTION_NOT_FOUND, a.name);
    int subs_id = get_field_i4(&s, "SUBS_ID");
    s.remove();
    OMVar sk = cata_i4_key(subs_id);
    CScan st(db, systab(SYSTAB_STREAMS), "SUBS_ID", &sk, true);
    if (st.begin())
        while (st.next()) st.remove();
}

void init_modi_catalog() {
    static const BldinModiOps ops = {bldin_create_modify_source, bldin_drop_modify_source, bldin_create_subscriber,
                                     bldin_drop_subscriber, bldin_poll_modify_data};
    bldin_modi_ops = &ops;
}
