// dispatch.cpp: run_command's table (each statement kind with its checks in order and its
// command bracket), the statements the dispatcher runs itself (the DML road, SELECT,
// EXPLAIN, SET, SHOW, SHUTDOWN, CHECKPOINT, the database switch), exec_dml and exec_sql.
// Every check runs before anything changes (README I1); a command is ended only when its
// handler returned, so a raise leaves it to the request handler to roll back (I2).
#include "stmt/dispatch/dispatch.h"

#include <string.h>

#include "catalog/security/security.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/dml_plan.h"
#include "sql/dml_road.h"
#include "sql/parser/parse_request.h"
#include "storage/buffer/buffer.h"
#include "storage/scan/uscan.h"
#include "stmt/dispatch/dml_lockref.h"
#include "stmt/dispatch/explain.h"
#include "stmt/dispatch/set_show.h"
#include "stmt/dispatch/stmt_services.h"
#include "stmt/dispatch/sys_vars.h"
#include "txn/recovery/checkpoint.h"
#include "txn/trans.h"

namespace {

constexpr int SYSTEM_DB = 1;
constexpr int ENCRYPTOR_TEXT_MAX = 65535;  // name and key travel with 16-bit lengths

// The checks before a handler, applied in this order: G the cluster-fault guard, S the
// system database, P the system-operation privilege p_code.
enum Check : uint8_t { CK_G = 1, CK_S = 2, CK_P = 4 };
// The command bracket around the handler.
enum Bracket : uint8_t {
    BR_NONE,  // the handler manages its transaction itself
    BR_C0,    // a writing command
    BR_C1,    // a read-only command
    BR_E,     // end_command only, after the handler
};

struct DispatchRow {
    int16_t tag;
    uint8_t checks;  // Check bits
    uint8_t p_code;  // system-operation code of CK_P
    uint8_t bracket;
};

// Statement kinds whose handlers live elsewhere (set_stmt_handler). The kinds the
// dispatcher runs itself have their own case in run_command and no row here.
// Rows without G on purpose: COMMENT (runs while degraded, like SELECT), FLASHBACK,
// DOMAIN DDL, connect policy, kill session and ENCRYPT (README "Open questions").
const DispatchRow ROWS[] = {
    {400, CK_G | CK_S | CK_P, 26, BR_NONE},  // ALTER CLUSTER
    {402, 0, 0, BR_C1},                      // PREPARE
    {403, 0, 0, BR_NONE},                    // DEALLOCATE
    {411, CK_G, 0, BR_NONE},                 // ALTER TABLE
    {412, CK_G, 0, BR_NONE},                 // ALTER INDEX
    {414, CK_G, 0, BR_NONE},                 // GRANT/REVOKE
    {415, CK_G, 0, BR_NONE},                 // column GRANT/REVOKE
    {416, 0, 0, BR_NONE},                    // OPEN cursor
    {417, 0, 0, BR_E},                       // CLOSE cursor
    {420, CK_G, 0, BR_NONE},                 // CREATE TABLE
    {421, CK_G, 0, BR_NONE},                 // DROP
    {422, CK_G, 0, BR_NONE},                 // TRUNCATE
    {423, 0, 0, BR_NONE},                    // COMMENT ON
    {425, 0, 0, BR_NONE},                    // FETCH
    {426, CK_G, 0, BR_NONE},                 // CREATE INDEX
    {431, CK_G, 0, BR_NONE},                 // RECOMPILE
    {432, CK_G, 0, BR_NONE},                 // ENABLE/DISABLE
    {433, CK_G, 0, BR_NONE},                 // load a vocabulary (pending-error rule)
    {434, CK_G, 0, BR_NONE},                 // compile a vocabulary (pending-error rule)
    {435, 0, 0, BR_NONE},                    // read a large object
    {436, 0, 0, BR_NONE},                    // FLASHBACK TABLE
    {438, CK_G, 0, BR_NONE},                 // RENAME
    {443, CK_G, 0, BR_NONE},                 // CREATE VIEW
    {447, CK_G, 0, BR_NONE},                 // CREATE DATABASE
    {448, CK_G, 0, BR_NONE},                 // ALTER DATABASE
    {449, CK_G, 0, BR_NONE},                 // CREATE TABLESPACE
    {450, CK_G, 0, BR_NONE},                 // CREATE DIRECTORY
    {451, 0, 0, BR_NONE},                    // SHOW of a directory
    {452, CK_G, 0, BR_NONE},                 // DROP DIRECTORY
    {455, CK_G, 0, BR_NONE},                 // CREATE SEQUENCE
    {456, CK_G, 0, BR_NONE},                 // ALTER SEQUENCE
    {459, 0, 0, BR_NONE},                    // CREATE DOMAIN
    {460, 0, 0, BR_NONE},                    // ALTER DOMAIN
    {461, 0, 0, BR_NONE},                    // DROP DOMAIN
    {462, CK_G, 0, BR_NONE},                 // CREATE TRIGGER
    {466, CK_G, 0, BR_NONE},                 // CREATE USER
    {469, CK_G, 0, BR_NONE},                 // ALTER USER
    {471, 0, 0, BR_C0},                      // LOCK TABLE
    {473, CK_G, 0, BR_NONE},                 // CREATE ROLE
    {474, CK_G, 0, BR_NONE},                 // ALTER ROLE
    {475, CK_G, 0, BR_NONE},                 // REINDEX
    {478, CK_G, 0, BR_NONE},                 // CREATE POLICY
    {479, CK_G, 0, BR_NONE},                 // ALTER POLICY
    {481, CK_G, 0, BR_NONE},                 // a user's security policy
    {482, CK_G, 0, BR_NONE},                 // a table's security policy
    {483, CK_G, 0, BR_NONE},                 // AUDIT/NOAUDIT
    {484, 0, 0, BR_NONE},                    // kill a session
    {485, 0, 0, BR_NONE},                    // ABORT SESSION: refused, naming DROP SESSION
    {486, 0, 0, BR_NONE},                    // connect policy
    {604, 0, 0, BR_NONE},                    // ENCRYPT database, user or table
    {607, CK_G, 0, BR_NONE},                 // CREATE SCHEMA
    {608, CK_G, 0, BR_NONE},                 // ALTER SCHEMA
    {609, CK_G, 0, BR_NONE},                 // ALTER TABLESPACE
    {700, CK_G, 0, BR_NONE},                 // CREATE PACKAGE
    {701, CK_G, 0, BR_NONE},                 // CREATE PACKAGE BODY
    {702, CK_G, 0, BR_NONE},                 // CREATE TYPE
    {703, CK_G, 0, BR_NONE},                 // CREATE TYPE BODY
    {704, CK_G, 0, BR_NONE},                 // CREATE PROCEDURE/FUNCTION
    {718, 0, 0, BR_NONE},                    // cursor declaration
    {737, CK_G, 0, BR_C0},                   // EXECUTE, EXECUTE IMMEDIATE
    {738, 0, 0, BR_E},                       // call of a prepared statement
    {739, 0, 0, BR_NONE},                    // disassembly
    {740, 0, 0, BR_NONE},                    // TRACE
    {744, CK_G, 0, BR_NONE},                 // RESTORE, IMPORT
    {748, CK_G, 0, BR_NONE},                 // CREATE DATABASE LINK
    {749, CK_G, 0, BR_NONE},                 // CREATE SYNONYM
};

constexpr int HANDLER_TAGS = 1024;
StmtHandler handlers[HANDLER_TAGS];

const DispatchRow* find_row(int tag) {
    for (const DispatchRow& r : ROWS)
        if (r.tag == tag) return &r;
    return nullptr;
}

void guard_cluster_fault() {
    if (cluster_fault_level > 0) om_raise2(ERR_LVL_ERROR, ERR_CLU_READ_ONLY);
}
void need_sys_db() {
    if (_curr_thd->db_id != SYSTEM_DB) om_raise2(ERR_LVL_ERROR, ERR_NEED_SYS_DB);
}
void need_priv(int db_id, int code) {
    if (!sys_check_auth(db_id, _curr_thd->user_id, 0, 0, 0, 0, code)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}
void apply_checks(uint8_t checks, int p_code) {
    if (checks & CK_G) guard_cluster_fault();
    if (checks & CK_S) need_sys_db();
    if (checks & CK_P) need_priv(SYSTEM_DB, p_code);
}

void call_handler(Node* n) {
    StmtHandler h = n->tag >= 0 && n->tag < HANDLER_TAGS ? handlers[n->tag] : nullptr;
    // interim: a kind whose owner registered no handler is refused; LISTEN, NOTIFY,
    // UNLISTEN, VACUUM, CLUSTER, EXTEND, DECRYPT, START ENCRYPT DATABASE and SET
    // CONSTRAINTS have none yet
    if (!h) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    h(n);
}

void run_in_bracket(uint8_t bracket, Node* n) {
    if (bracket == BR_C0 || bracket == BR_C1) begin_command(bracket == BR_C1);
    call_handler(n);
    if (bracket != BR_NONE) end_command();
}

// The vocabulary routines record their errors instead of raising them.
void raise_pending_error() {
    Thd* thd = _curr_thd;
    if (thd->err_level > 0) om_raise0();
}

Query* analyse(Node* n, int select_mode) {
    switch (n->tag) {
    case T_InsertStmt: return dml_road_ops->parse_insert(n, 0);
    case T_InsertMultiTabStmt: return dml_road_ops->parse_insert_multi_tab(n, 0);
    case T_MergeIntoStmt: return dml_road_ops->parse_mergeinto(n, 0);
    case T_DeleteStmt: return dml_road_ops->parse_delete(n, 0);
    case T_UpdateStmt: return dml_road_ops->parse_update(n, 0);
    case T_SelectStmt:
        if (stmt_cast<SelectStmt>(n)->setop != 0) return dml_road_ops->parse_setop(nullptr, n, select_mode, nullptr);
        return dml_road_ops->parse_select(nullptr, n, select_mode, nullptr);
    default: return nullptr;
    }
}

bool is_dml_tag(int tag) { return tag >= T_InsertStmt && tag <= T_SelectStmt; }

// SELECT only reads when the isolation level lets each command see its own snapshot
// (READ ONLY or READ COMMITTED) and it neither locks rows, assigns variables nor fills a
// new table (whose rows a reading transaction would never commit).
bool select_reads_only(SelectStmt* s) {
    TransCtl* t = _curr_thd->trans;
    int iso = t ? t->iso_level : 1;
    return iso <= 1 && !s->for_update && !s->into && !s->create_table;
}

void run_dml(Node* n) {
    bool read_only = false;
    if (n->tag == T_SelectStmt) read_only = select_reads_only(stmt_cast<SelectStmt>(n));
    else guard_cluster_fault();
    begin_command(read_only);
    Query* q = analyse(n, 0);
    DMLNode* plan = dml_road_ops->plan(curr_mem(), q);
    exec_dml(plan, true);
    end_command();
}

void free_plan(DMLNode* plan) {
    if (plan->plan_mem) {
        destroy_mem_ctx(plan->plan_mem);
        plan->plan_mem = nullptr;
    }
    plan->tag = 0;
    mc_free(plan);
}

void run_explain(ExplainStmt* s) {
    begin_command(true);
    Node* target = s->stmt;
    if (!target || !is_dml_tag(target->tag)) {
        end_command();
        return;
    }
    Query* q = analyse(target, target->tag == T_SelectStmt ? 1 : 0);
    DMLNode* plan = dml_road_ops->plan(curr_mem(), q);
    if (!plan) {
        end_command();
        return;
    }
    if (s->verbose) dml_explain_verbose(plan);
    else dml_explain(plan);
    do_all_on_cmd_err();
    free_plan(plan);
    end_command();
}

void run_shutdown(ShutdownStmt* s) {
    need_sys_db();
    need_priv(SYSTEM_DB, 43);
    if (!s->immediate && stmt_service_ops->count_active_sessions() > 1) om_raise2(ERR_LVL_ERROR, ERR_SYSTEM_IN_USE);
    reg_sys_event("SYS_EXIT", "SYSTEM", "", "Recv SHUTDOWN %s", s->immediate ? "IMMEDIATE." : ".");
    if (max_node_num > 1) {
        stmt_service_ops->halt_cluster(s->restart != 0, s->immediate != 0);
        return;
    }
    signal_exit(s->restart ? EXIT_RESTART : EXIT_ORDERLY);
}

void run_checkpoint(CheckPointStmt* s) {
    if (s->node_no != 0 && s->node_no > max_node_num) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    need_priv(SYSTEM_DB, 43);
    sys_checkpoint(true);
}

// The switch is checked by login_database before anything of the session changes, so a
// refused switch (wrong password, unknown database) leaves cursors, temporary tables,
// prepared statements and the open transaction as they were.
void run_login(LoginStmt* s) {
    Thd* thd = _curr_thd;
    DBC* dbc = thd->session;
    // a trigger's body runs inside the statement that fired it
    if (thd->trig_depth > 0) om_raise2(ERR_LVL_ERROR, ERR_TRIG_NO_DDL);
    bool active = thd->trans && thd->trans->active;
    if (dbc && active && stmt_service_ops->has_temp_tables(dbc)) om_raise2(ERR_LVL_ERROR, ERR_SESS_1253);
    stmt_service_ops->login_database(s->database, s->user, s->password);
    if (dbc) {
        close_all_cursor(dbc);
        if (stmt_service_ops->has_temp_tables(dbc)) stmt_service_ops->drop_temp_tables(dbc);
        if (stmt_service_ops->has_prepares(dbc)) stmt_service_ops->close_all_prepares(dbc);
    }
    commit_trans(thd->trans);
    // the session goes on in a fresh transaction whose lock and begin record wait for its
    // first writing command
    begin_trans(true, false);
}

void run_create_encryptor(CreateEncryptStmt* s) {
    need_sys_db();
    need_priv(SYSTEM_DB, 47);
    size_t name_len = s->name ? strlen(s->name) : 0;
    size_t key_len = s->key ? strlen(s->key) : 0;
    // Both lengths travel as 16 bits: a longer name or key would be cut, and a cut key
    // silently weakens the encryptor.
    if (name_len > ENCRYPTOR_TEXT_MAX) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, "");
    if (key_len > ENCRYPTOR_TEXT_MAX) om_raise2(ERR_LVL_ERROR, ERR_VALUE_OUT_OF_RANGE);
    stmt_service_ops->create_encryptor(s->name ? s->name : "", int(name_len), s->key ? s->key : "", int(key_len));
}

void run_backup(BackupStmt* s) {
    need_priv(_curr_thd->db_id, 41);
    if (s->kind == 6 || s->kind == 7) {
        begin_command(false);
        call_handler(reinterpret_cast<Node*>(s));
        end_command();
    } else if (s->kind >= 0 && s->kind <= 4) {
        call_handler(reinterpret_cast<Node*>(s));
    }
}

// A materialised view is created as an ordinary view over the same query.
void run_create_mview(CreateMViewStmt* s) {
    guard_cluster_fault();
    ViewStmt* v = makeNode(ViewStmt, T_ViewStmt);
    v->name = s->name;
    v->columns = s->columns;
    v->query = s->query;
    v->comment = s->comment;
    call_handler(reinterpret_cast<Node*>(v));
}

void run_variable_set(VariableSetStmt* s) {
    DBC* dbc = _curr_thd->session;
    if (s->scope == 3) sess_param_ops->set_builtin(dbc, s->name, s->value, false);
    else set_variable(dbc, s->name, s->value);
}

void dispatch(Node* n) {
    switch (n->tag) {
    case T_InsertStmt:
    case T_InsertMultiTabStmt:
    case T_MergeIntoStmt:
    case T_DeleteStmt:
    case T_UpdateStmt:
    case T_SelectStmt: run_dml(n); return;
    case T_ShutdownStmt: run_shutdown(stmt_cast<ShutdownStmt>(n)); return;
    case T_ExplainStmt: run_explain(stmt_cast<ExplainStmt>(n)); return;
    case T_VariableSetStmt: run_variable_set(stmt_cast<VariableSetStmt>(n)); return;
    case T_VariableShowStmt: show_variable(_curr_thd->session, stmt_cast<VariableShowStmt>(n)->name); return;
    case T_CheckPointStmt: run_checkpoint(stmt_cast<CheckPointStmt>(n)); return;
    case T_LoginStmt: run_login(stmt_cast<LoginStmt>(n)); return;
    case T_CreateEncryptStmt: run_create_encryptor(stmt_cast<CreateEncryptStmt>(n)); return;
    case T_BackupStmt: run_backup(stmt_cast<BackupStmt>(n)); return;
    case T_MViewStmt: run_create_mview(stmt_cast<CreateMViewStmt>(n)); return;
    case T_CreateContextStmt:
    case T_CreateProfileStmt: return;  // accepted without effect
    case T_EncryptStmt: {
        // only a database, a user or a table can be encrypted; any other target is no work
        int kind = stmt_cast<EncryptStmt>(n)->target_kind;
        if (kind < 1 || kind > 3) return;
        break;
    }
    default: break;
    }
    const DispatchRow* row = find_row(n->tag);
    if (!row) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    apply_checks(row->checks, row->p_code);
    run_in_bracket(row->bracket, n);
    if (n->tag == T_LoadVocableStmt || n->tag == T_CompileVocableStmt) raise_pending_error();
}

}  // namespace

void dispatch_stmt(Node* stmt) { dispatch(stmt); }

void set_stmt_handler(int tag, StmtHandler handler) {
    if (tag >= 0 && tag < HANDLER_TAGS) handlers[tag] = handler;
}

namespace {
// The statement's executor by its plan's kind.
void run_dml_plan(DMLNode* plan, bool send) {
    switch (plan->tag) {
    case T_InsertNode: {
        InsertNode* p = static_cast<InsertNode*>(plan);
        if (p->table_id || p->table) dml_exec_ops->do_insert_table(plan);
        else dml_exec_ops->do_insert_view(plan);
        break;
    }
    case T_InsertMultiTabNode: dml_exec_ops->do_insert_multi_tab(plan); break;
    case T_SelectNode:
        if (static_cast<SelectNode*>(plan)->is_snapshot) dml_exec_ops->do_snapshot_scan(plan);
        else dml_exec_ops->do_select(plan, send);
        break;
    case T_UpdateNode: dml_exec_ops->do_update(plan); break;
    case T_DeleteNode: {
        DeleteNode* p = static_cast<DeleteNode*>(plan);
        if (p->table_id || p->table) dml_exec_ops->do_table_delete(plan);
        else dml_exec_ops->do_view_delete(plan);
        break;
    }
    case T_MergeIntoNode: dml_exec_ops->do_merge_into(plan); break;
    default: break;
    }
}
}  // namespace

void exec_dml(DMLNode* plan, bool send) {
    if (!plan) return;
    // At READ COMMITTED the statement reads one consistent state, taken now: every
    // statement that runs, from a client, a procedure or dynamic SQL, comes through here.
    StmtSnapshot snap;
    // A routine the statement calls may read or change the rows its scans are on: those
    // scans then hold no page latch while they evaluate (the thread would wait for itself).
    UsEvalUnlatchedScope unlatched(plan_runs_routines(plan));
    // A changing statement writes the store records it writes through (stores made by
    // index splits and heap growth, each change covered by its redo item) once per block
    // at its end, before any commit, instead of one synchronous write per change.
    const bool changes = plan->tag != T_SelectNode;
    if (changes) buff_wt_group_begin();
    try {
        run_dml_plan(plan, send);
    } catch (...) {
        if (changes) buff_wt_group_end();
        throw;
    }
    if (changes) buff_wt_group_end();
}

namespace {
// What exec_sql sets aside and puts back, also when an error escapes.
struct ExecSqlScope {
    Thd* thd;
    MemCtx* old_mem;
    const char* old_sql;
    DBC* dbc;
    uint8_t old_auto_commit;
    BinMem* mem;
    ExecSqlScope(char* text) : thd(_curr_thd), old_mem(thd->cur_mem), old_sql(thd->cur_sql), dbc(thd->session) {
        mem = create_bin_mem(old_mem, 8192, false);
        thd->cur_mem = mem;
        set_cur_sql(text);
        old_auto_commit = dbc ? dbc->auto_commit : 0;
        if (thd->trans) thd->trans->cmd_num++;
    }
    void set_cur_sql(const char* sql) {
        pthread_mutex_lock(&thd->mutex);
        thd->cur_sql = sql;
        pthread_mutex_unlock(&thd->mutex);
    }
    ~ExecSqlScope() {
        set_cur_sql(old_sql);
        if (dbc) dbc->auto_commit = old_auto_commit;
        thd->cur_mem = old_mem;
        destroy_mem_ctx(mem);
    }
};
}  // namespace

bool exec_sql(char* text, int text_len) {
    ExecSqlScope scope(text);
    try {
        List* stmts = parse_str(text, false, text_len);
        if (!stmts) return true;
        // A text that must hold one statement and holds more is refused whole.
        if (length(stmts) > 1) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        Node* n = static_cast<Node*>(lfirst(stmts));
        // A database switch commits the session's transaction: run here it would end the
        // caller's transaction, which internal SQL promises to leave open.
        if (n->tag == T_LoginStmt) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        // The statement's end_command must not commit the caller's transaction.
        if (scope.dbc) scope.dbc->auto_commit = 0;
        if (n->tag == T_ProcDef && !reinterpret_cast<ProcDef*>(n)->name)
            stmt_service_ops->run_anonymous_proc(reinterpret_cast<ProcDef*>(n));
        else run_command(n);
    } catch (OMEx&) {
        return false;
    }
    return true;
}
