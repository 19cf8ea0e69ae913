// ddl_db.cpp: CREATE and ALTER DATABASE, CREATE and ALTER TABLESPACE. A database is
// registered and given its built-in accounts in one transaction under the cluster-wide
// creation lock, which stays held until that transaction ends so that two creations can
// never register one name. Design: stmt/ddl/DESIGN-ddl.md ("Databases and tablespaces").
#include <string.h>
#include <strings.h>

#include "catalog/schema_objects/databases.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/systables/ids.h"
#include "catalog/cache/listeners.h"
#include "catalog/security/security.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "crypto/encryptor.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/heap/ov_store.h"
#include "storage/space/tablespace.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/datetime/date_types.h"

namespace {

constexpr int SYSTEM_DB = 1;
constexpr int OT_DATABASE = 1, OT_TABLESPACE = 2;
constexpr int AUDIT_CLS_TABLESPACE = 25;
// Makes the existence test, the id and the registration of a new database one step
// across the cluster.
constexpr uint64_t DB_CREATE_LOCK = 0x1100000000000001ull;

// ---------------------------------------------------------------- databases

void forget_new_db(void* data, bool) { cache_forget_db(int(reinterpret_cast<intptr_t>(data))); }

void cre_db_body(Node* n) {
    auto* s = stmt_cast<CreatedbStmt>(n);
    Thd* thd = _curr_thd;
    ddl_audit(AUDIT_CLS_DATABASE, 0, 0, s->name, OT_DATABASE, DDL_OP_CREATE);
    if (thd->db_id != SYSTEM_DB) om_raise2(ERR_LVL_ERROR, ERR_NEED_SYS_DB);
    ddl_check_auth(SYSTEM_DB, 0, 0, 0, OT_DATABASE, DDL_OP_CREATE);
    if (s->time_zone && !check_timez(s->time_zone)) om_raise(ERR_LVL_ERROR, ERR_TIME_ERR, s->time_zone);
    const char* charset = s->charset;
    if (!charset || ddl_name_eq(charset, "DEFAULT")) charset = g_client_encoding;
    else if (!check_charset(charset)) om_raise(ERR_LVL_ERROR, ERR_CHARSET_UNSUPPORTED, charset);
    int encryptor = 0;
    if (s->encrypt_by) {
        encryptor = get_encryptor_id(s->encrypt_by, int(strlen(s->encrypt_by)));
        if (encryptor == 0) om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_NOT_FOUND, s->encrypt_by);
    }
    if (glock(DB_CREATE_LOCK, LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
    DBInfo info{};
    if (get_db_info(s->name, info) && info.db_id > 0) {
        gunlock(DB_CREATE_LOCK, LOCK_X);
        om_raise2(ERR_LVL_ERROR, ERR_DB_EXIST);
    }
    const int id = alloc_db_id();
    // The accounts below load the new database into this node's caches; a rollback must
    // not leave them describing rows that are gone.
    on_trans_abort(forget_new_db, reinterpret_cast<void*>(intptr_t(id)));
    DBLimits limits{s->max_users,   s->max_connect,   s->max_size,    s->max_table,
                    s->max_view,    s->max_sequence,  s->max_trigger, s->max_procedure,
                    s->max_package, s->max_type,      s->max_job,     s->encrypt != 0,
                    s->policy != 0, s->audit != 0};
    reg_database(id, s->name, thd->user_id, charset, s->time_zone, s->comment, limits, encryptor);
    init_sys_auths(id, "SYSDBA");
    // The creation lock is left to the end of the transaction: released here, another
    // creation could find no row of this name before this one commits.
}

// A lock taken with the DDL time-out: not granted in time is 874, never ignored.
void lock_in_time(uint64_t res) {
    if (glock(res, LOCK_X, g_ddl_timeout) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
}

void alter_db_body(Node* n) {
    auto* s = stmt_cast<AlterdbStmt>(n);
    Thd* thd = _curr_thd;
    if (thd->db_id != SYSTEM_DB) om_raise2(ERR_LVL_ERROR, ERR_NEED_SYS_DB);
    ddl_check_auth(SYSTEM_DB, 0, 0, 0, OT_DATABASE, DDL_OP_ALTER);
    // the system database keeps its name whatever the catalog's case setting says
    if (strcasecmp(s->name, "SYSTEM") == 0) om_raise2(ERR_LVL_ERROR, ERR_DROP_SYS_DB);
    DBInfo info{};
    if (!get_db_info(s->name, info) || info.db_id < 1) om_raise(ERR_LVL_ERROR, ERR_DB_NO_EXIST, s->name);
    const int id = info.db_id;
    const bool rename = s->change == ALTER_DB_RENAME;
    if (rename) {
        DBInfo other{};
        if (get_db_info(s->new_name, other)) om_raise2(ERR_LVL_ERROR, ERR_DB_EXIST);
    }
    const uint64_t sec = DDL_LOCK_SEC | uint64_t(uint32_t(id)), ddl = DDL_LOCK_DB | uint64_t(uint32_t(id));
    lock_in_time(sec);
    lock_in_time(ddl);
    ddl_audit(AUDIT_CLS_DATABASE, 0, 0, s->name, OT_DATABASE, DDL_OP_ALTER);
    if (!set_db_online_alter(s->name, false)) om_raise(ERR_LVL_ERROR, ERR_DB_NO_EXIST, s->name);
    (void)ddl_notify(id, 0, DDL_ALTER_DB, 0, nullptr);
    do_alter_db(id, s->change, s);
    if (!set_db_online_alter(rename ? s->new_name : s->name, true))
        om_raise(ERR_LVL_ERROR, ERR_DB_NO_EXIST, rename ? s->new_name : s->name);
    gunlock(ddl, LOCK_X);
    gunlock(sec, LOCK_X);
}

// ---------------------------------------------------------------- tablespaces

// Every path of a data file is longer than four characters and ends with ".DBF".
void check_file_name(const char* path) {
    size_t n = path ? strlen(path) : 0;
    if (n <= 4 || strcasecmp(path + n - 4, ".DBF") != 0)
        om_raise(ERR_LVL_ERROR, ERR_BAD_FILE_EXTENSION, path ? path : "");
}

TFile* to_tfile(const DataFileSpec* f) {
    auto* t = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile)));
    t->path = f->path;
    t->max_size = f->max_size;
    t->size = f->init_size;
    t->step = f->next_size;
    return t;
}

// A statement's node: 0 this node, a positive node id, a negative value for every live
// node (0 in the call).
int call_node(int node) { return node > 0 ? node : 0; }

void cre_space_body(Node* n) {
    auto* s = stmt_cast<CreatespacStmt>(n);
    ddl_audit(AUDIT_CLS_TABLESPACE, 0, 0, s->name, OT_TABLESPACE, DDL_OP_CREATE);
    ddl_check_auth(_curr_thd->db_id, 0, 0, 0, OT_TABLESPACE, DDL_OP_CREATE);
    List* files = nullptr;
    foreach (cell, s->data_files) {
        auto* f = static_cast<DataFileSpec*>(lfirst(cell));
        check_file_name(f->path);
        files = lappend(files, to_tfile(f));
    }
    if (s->node != 0) space_call_ops->rmc_cre_space(call_node(s->node), s->name, files, s->space_kind);
    else cre_space_local(s->name, files, s->space_kind);
}

void alt_space_body(Node* n) {
    auto* s = stmt_cast<AlterspacStmt>(n);
    ddl_audit(AUDIT_CLS_TABLESPACE, 0, 0, s->name, OT_TABLESPACE, DDL_OP_ALTER);
    // changing a tablespace takes the right to create one
    ddl_check_auth(_curr_thd->db_id, 0, 0, 0, OT_TABLESPACE, DDL_OP_CREATE);
    const DataFileSpec* f = s->data_file;
    check_file_name(f ? f->path : nullptr);
    if (f->init_size > 0 && f->max_size > 0) {
        if (f->max_size < f->init_size) om_raise2(ERR_LVL_ERROR, ERR_FILE_INIT_ABOVE_MAX);
        if (f->next_size > 0 && f->max_size < f->init_size + f->next_size)
            om_raise2(ERR_LVL_ERROR, ERR_FILE_INIT_STEP_ABOVE_MAX);
    }
    TFile* file = to_tfile(f);
    if (s->op == '+') {
        if (s->node != 0) space_call_ops->rmc_add_space_file(call_node(s->node), s->name, file);
        else add_space_file_local(s->name, file);
    } else if (s->op == 'a') {
        if (s->node != 0) space_call_ops->rmc_chg_space_file(call_node(s->node), s->name, file);
        else chg_space_file_local(s->name, file);
    }
    save_ctl_all();
}

// ---------------------------------------------------------------- singleton senders
void local_cre_space(int node, const char* name, List* files, int kind) {
    ddl_refuse_other_nodes(node);
    cre_space_local(name, files, kind);
}
void local_add_space_file(int node, const char* name, TFile* file) {
    ddl_refuse_other_nodes(node);
    add_space_file_local(name, file);
}
void local_chg_space_file(int node, const char* name, TFile* file) {
    ddl_refuse_other_nodes(node);
    chg_space_file_local(name, file);
}

// A data-file change that failed: the storage layer's own error when it recorded one,
// else the statement's.
[[noreturn]] void raise_file_failure(int number) {
    if (_curr_thd->err_level >= ERR_LVL_USEREX) om_raise0();
    om_raise2(ERR_LVL_ERROR, number);
    __builtin_unreachable();
}

}  // namespace

const SpaceCallOps space_call_ops_default = {local_cre_space, local_add_space_file, local_chg_space_file};
const SpaceCallOps* space_call_ops = &space_call_ops_default;

void cre_space_local(const char* name, List* files, int kind) {
    Tablespace* ts = create_tablespace(name, files, kind);
    if (!ts) om_raise2(ERR_LVL_ERROR, ERR_CRE_SPACE);
    init_ov_mgr4new_space(ts);
}

void add_space_file_local(const char* name, TFile* file) {
    if (!add_space_file(name, file)) raise_file_failure(ERR_ADD_SPACE_FILE);
}

void chg_space_file_local(const char* name, TFile* file) {
    if (!chg_space_file_attr(name, file)) raise_file_failure(ERR_ALTER_SPACE_FILE);
}

void ddl_cre_db(Node* stmt) { ddl_run(cre_db_body, stmt); }
void ddl_alter_db(Node* stmt) { ddl_run(alter_db_body, stmt); }
void ddl_cre_space(Node* stmt) { ddl_run(cre_space_body, stmt); }
void ddl_alt_space(Node* stmt) { ddl_run(alt_space_body, stmt); }
