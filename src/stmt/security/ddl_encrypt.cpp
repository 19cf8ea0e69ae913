// ddl_encrypt.cpp: ENCRYPT DATABASE, ENCRYPT USER and ENCRYPT TABLE: the encryptor of a
// table (every global store of it switched, its catalog row written), of a user or of a
// database (the catalog row, the cache and the sessions; with CASCADE every table of
// theirs too). Stores are not rewritten here: the store code gives their blocks the new
// encryptor id and the buffer pool enciphers each block at its next write. Design:
// stmt/security/DESIGN-security.md ("ENCRYPT").
#include <stdio.h>
#include <string.h>

#include <vector>

#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/security/auth_cache.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "crypto/encryptor.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/security/ddl_auth.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "txn/recovery/checkpoint.h"
#include "txn/lock/lock.h"

static int encry_table(Table* table, int encryptor);

namespace {

constexpr int OT_TABLE = 5, OT_USER = 16, OT_DATABASE = 1;
constexpr int DDL_OP_ENCRYPT = 33;
constexpr int CLOSE_DEPENDS_MS = 2000;  // dependants of a table closed within this time

// The encryptor the statement names, resolved into the node before the statement's
// frame begins: by name (1172 when unknown) or by number (1171 past the highest id).
void resolve_encryptor(EncryptStmt* s) {
    if (s->encryptor_name) {
        int id = get_encryptor_id(s->encryptor_name, int(strlen(s->encryptor_name)));
        if (id == 0) om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_NOT_FOUND, s->encryptor_name);
        s->encryptor_no = id;
        return;
    }
    exist_encryptor(s->encryptor_no);
}

int stores_per_table(int parts, int subs) { return (parts > 0 ? parts : 1) * (subs > 0 ? subs : 1); }

void encry_index(Index* idx, int encryptor) {
    const int n = stores_per_table(idx->PARTI_NUM, idx->SUBPARTI_NUM);
    for (int k = 0; k < n; k++)
        if (idx->slots && idx->slots[k].head) encry_gstores(idx->slots[k].head, encryptor);
}

// The thread's user and schema as the statement found them, put back on every way out.
struct ActAsOwner {
    Thd* thd;
    int user, schema;
    ActAsOwner(Thd* t, int owner, int schema_id) : thd(t), user(t->user_id), schema(t->schema_id) {
        t->user_id = owner;
        t->schema_id = schema_id;
    }
    ~ActAsOwner() {
        thd->user_id = user;
        thd->schema_id = schema;
    }
    ActAsOwner(const ActAsOwner&) = delete;
    ActAsOwner& operator=(const ActAsOwner&) = delete;
};

// ENCRY_ID of the rows of a system table whose key column holds key, passing over those
// whose flag column (when named) is true: roles among the users, dropped databases.
void set_rows_encry(int db, int systab, const char* key_col, int key, const char* skip_flag, int encryptor) {
    Table* sys = sys_tables[systab];
    OMVar k = cata_i4_key(key);
    CScan s(db, sys, key_col, &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        if (skip_flag && get_field_bool(&s, skip_flag)) continue;
        Record* r = new_sys_record(sys);
        set_field_i4(r, sys, "ENCRY_ID", encryptor);
        s.update(r);
    }
}

// One table to change, collected from the catalog.
struct EncTab {
    int owner, schema, id;
    char* name;
};

// The change of one table (the table form's change step): its dependants closed, the
// table opened anew, nothing done when it has this encryptor already or another one and
// no FORCE; otherwise its stores switched (not for temporary tables), its row written and
// the other nodes told to reload it. False when nothing changed.
bool change_table(int db, int id, const char* name, int encryptor, bool force) {
    close_depend_objs(db, OT_TABLE, id, CLOSE_DEPENDS_MS, true, true, 0);
    Table* t = open_table(db, id, LOCK_X);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    if (t->encry_id == encryptor || (t->encry_id > 0 && !force)) return false;
    if (t->temp_type == 0) {
        encry_table(t, encryptor);
        t->encry_id = encryptor;
    }
    set_rows_encry(db, SYSTAB_TABLES, "TABLE_ID", id, nullptr, encryptor);
    (void)ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
    return true;
}

// The per-table step of the user and database forms: checks, then the change as the
// table's owner; no commit here.
void encry_tab(int db, const EncTab& tab, int encryptor, bool force) {
    if (using_table(db, tab.id)) om_raise(ERR_LVL_ERROR, ERR_ALTER_TABLE_IN_USE, tab.name);
    ddl_check_auth(db, tab.id, tab.schema, tab.owner, OT_TABLE, DDL_OP_ALTER);
    ActAsOwner as(_curr_thd, tab.owner, tab.schema);
    change_table(db, tab.id, tab.name, encryptor, force);
}

// The non-system tables of the database (user 0) or of one user, in catalog order.
std::vector<EncTab> collect_tables(int db, int user) {
    std::vector<EncTab> tabs;
    Table* sys = sys_tables[SYSTAB_TABLES];
    OMVar k = cata_i4_key(user);
    CScan s(db, sys, user ? "USER_ID" : nullptr, user ? &k : nullptr, false);
    if (!s.begin()) return tabs;
    while (s.next()) {
        if (get_field_bool(&s, "IS_SYS")) continue;
        EncTab t{get_field_i4(&s, "USER_ID"), get_field_i4(&s, "SCHEMA_ID"), get_field_i4(&s, "TABLE_ID"),
                 mc_strdup(curr_mem(), get_field_str(&s, "TABLE_NAME"))};
        tabs.push_back(t);
    }
    return tabs;
}

EncryptStmt* as_encrypt(Node* n) { return stmt_cast<EncryptStmt>(n); }

void table_body(Node* n) {
    EncryptStmt* s = as_encrypt(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const char* name = s->name ? s->name : "";
    const int encryptor = s->encryptor_no;
    ObjInfo info = get_obj_info(db, 0, name);
    ddl_lock_db(db);
    ddl_audit(AUDIT_CLS_TABLE, info.schema_id, info.obj_id, name, OT_TABLE, DDL_OP_ENCRYPT);
    if (info.type != OBJ_TYPE_TABLE) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    if (info.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_NO_ALTER, name);
    if (using_table(db, info.obj_id)) om_raise(ERR_LVL_ERROR, ERR_ALTER_TABLE_IN_USE, name);
    ddl_check_auth(db, info.obj_id, info.schema_id, info.owner_id, OT_TABLE, DDL_OP_ALTER);
    {
        ActAsOwner as(thd, info.owner_id, info.schema_id);
        change_table(db, info.obj_id, name, encryptor, s->force);
    }
    ddl_reg_command();
}

void user_body(Node* n) {
    EncryptStmt* s = as_encrypt(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const char* name = s->name ? s->name : "";
    const int encryptor = s->encryptor_no;
    ddl_audit(AUDIT_CLS_USER, 0, 0, name, OT_USER, DDL_OP_ENCRYPT);
    const int user = get_user_id(db, name);
    if (user <= 0) om_raise(ERR_LVL_ERROR, ERR_USER_OR_ROLE_NOT_FOUND, name);
    // The built-in security and audit officers keep their own setting.
    if (user == 2 || user == 3) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    ddl_lock_db(db);
    if (s->cascade)
        for (const EncTab& t : collect_tables(db, user)) encry_tab(db, t, encryptor, s->force);
    set_rows_encry(db, SYSTAB_USERS, "USER_ID", user, "IS_ROLE", encryptor);
    // This node's cache and sessions; the other nodes through the notice.
    ddl_notify_ops->cache_set_user_encry(db, user, encryptor);
    (void)ddl_notify(db, user, DDL_SET_ENCRY, encryptor, nullptr);
    ddl_reg_command();
}

void database_body(Node* n) {
    EncryptStmt* s = as_encrypt(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const int encryptor = s->encryptor_no;
    DBInfo info{};
    const char* db_name = load_db_info(db, info) && info.name ? info.name : "";
    ddl_audit(AUDIT_CLS_DATABASE, 0, 0, db_name, OT_DATABASE, DDL_OP_ENCRYPT);
    ddl_lock_db(db);
    if (s->cascade)
        for (const EncTab& t : collect_tables(db, 0)) encry_tab(db, t, encryptor, s->force);
    set_rows_encry(0, SYSTAB_DATABASES, "DB_ID", db, "DROPED", encryptor);
    cache_set_db_encry(db, encryptor);
    (void)ddl_notify(db, 0, DDL_SET_ENCRY, encryptor, nullptr);
    ddl_reg_command();
}

}  // namespace

static int encry_table(Table* t, int encryptor) {
    if (t->kind != TAB_HEAP && t->kind != TAB_IOT) return 1;
    if (t->hdr.is_sys) return 1;
    const int parts = stores_per_table(t->parti_num, t->subparti_num);
    if (t->kind == TAB_HEAP && t->gsto_nos)
        for (int p = 0; p < parts; p++)
            if (t->gsto_nos[p]) encry_gstores(t->gsto_nos[p], encryptor);
    if (t->lob_cols)
        for (int c = 0; c < t->lob_field_num; c++) {
            LobCol& l = t->lob_cols[c];
            if (!l.present || !l.gsto_nos) continue;
            for (int p = 0; p < parts; p++)
                if (l.gsto_nos[p]) encry_gstores(l.gsto_nos[p], encryptor);
        }
    // An index-organised table's rows live in its index's stores.
    if (t->kind == TAB_IOT && t->iot_index) encry_index(t->iot_index, encryptor);
    foreach (c, t->indexes) encry_index(static_cast<Index*>(lfirst(c)), encryptor);
    return 1;
}

static void ddl_encry_table(Node* stmt) {
    resolve_encryptor(as_encrypt(stmt));
    ddl_run(table_body, stmt);
    sys_checkpoint();
}
static void ddl_encry_user(Node* stmt) {
    resolve_encryptor(as_encrypt(stmt));
    ddl_run(user_body, stmt);
}
static void ddl_encry_database(Node* stmt) {
    resolve_encryptor(as_encrypt(stmt));
    ddl_run(database_body, stmt);
}

void ddl_encrypt(Node* stmt) {
    switch (as_encrypt(stmt)->target_kind) {
    case 1: ddl_encry_database(stmt); return;
    case 2: ddl_encry_user(stmt); return;
    default: ddl_encry_table(stmt); return;
    }
}
