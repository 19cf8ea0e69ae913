// stmt_fixture.cpp: the recording fakes of StmtFixture.
#include "stmt_fixture.h"
#include "harness/builtin_auths.h"

#include "core/base/memctx.h"
#include "types/value.h"

// Replaces the operation tables a statement is dispatched through with fakes that append a text
// line to the current fixture's call list, so a test can compare order and arguments. SetUp
// publishes the fixture through a static pointer, saves the thread's state and the real tables,
// then installs the fakes; TearDown puts them back. In between, parse turns text into a node and
// run executes it, turning a raised error into its number. A few fakes also answer from fixture
// fields, which a test sets before running.
StmtFixture* StmtFixture::cur = nullptr;

namespace {
// The tables hold plain function pointers with no room for a fixture argument, so the fakes reach
// it here. It is null outside SetUp and TearDown, and a fake that records would then dereference
// null.
StmtFixture* F() { return StmtFixture::cur; }

// Transaction operations: the bracket calls are what the tests read; a writing command
// in a read-only transaction is refused as the transaction manager refuses it.
void f_begin_trans(bool a, bool) { F()->rec(std::string("begin_trans(") + (a ? "1" : "0") + ")"); }
void f_commit(TransCtl*) { F()->rec("commit"); }
void f_abort(TransCtl*) { F()->rec("abort"); }
void f_rollback_to(const char*) {}
void f_savepoint(const char*) {}
void f_rollback_cmd(int) {}
void f_free_locks(TransCtl*) {}
void f_cmd_err() { F()->rec("cmd_err"); }
void f_inactive(TransCtl*) {}
void f_reset(TransCtl*) {}
// The refusal is raised before recording, so a refused command leaves no begin_command entry.
// SetUp sets iso_level to 1; a test sets it to 0 to get the refusal.
void f_begin_command(bool ro) {
    if (!ro && F()->trans->iso_level == 0) om_raise2(ERR_LVL_ERROR, ERR_WRITE_IN_READ_ONLY_TRAN);
    F()->rec(std::string("begin_command(") + (ro ? "1" : "0") + ")");
}
void f_end_command() { F()->rec("end_command"); }
const TransOps fake_trans_ops = {f_begin_trans, f_commit,  f_abort,    f_rollback_to, f_savepoint,     f_rollback_cmd,
                                 f_free_locks,  f_cmd_err, f_inactive, f_reset,       f_begin_command, f_end_command};

// A non-null marker, not a real object: the fakes only pass it along, and it must not be
// dereferenced.
Query* const FAKE_QUERY = reinterpret_cast<Query*>(0x100);
Query* f_analyse(Node* n, int mode) {
    F()->rec("analyse(" + std::to_string(n->tag) + "," + std::to_string(mode) + ")");
    return FAKE_QUERY;
}
Query* f_analyse_select(Query*, Node* n, int mode, void*) { return f_analyse(n, mode); }
// Leaves two entries, "setop" and then the analyse line with the node's tag and mode.
Query* f_analyse_setop(Query*, Node* n, int mode, void*) {
    F()->rec("setop");
    return f_analyse(n, mode);
}
// Ignores the query and returns the test's plan, which is null unless the test sets next_plan.
DMLNode* f_plan(MemCtx*, Query*) {
    F()->rec("plan");
    return F()->next_plan;
}
const DmlRoadOps fake_road = {f_analyse, f_analyse,        f_analyse,       f_analyse,
                              f_analyse, f_analyse_select, f_analyse_setop, f_plan};

void x_insert_table(DMLNode*) { F()->rec("do_insert_table"); }
void x_insert_view(DMLNode*) { F()->rec("do_insert_view"); }
void x_multi(DMLNode*) { F()->rec("do_insert_multi_tab"); }
void x_snapshot(DMLNode*) { F()->rec("do_snapshot_scan"); }
void x_select(DMLNode*, bool send) { F()->rec(std::string("do_select(") + (send ? "1" : "0") + ")"); }
void x_update(DMLNode*) { F()->rec("do_update"); }
void x_table_delete(DMLNode*) { F()->rec("do_table_delete"); }
void x_view_delete(DMLNode*) { F()->rec("do_view_delete"); }
void x_merge(DMLNode*) { F()->rec("do_merge_into"); }
const DmlExecOps fake_exec = {x_insert_table, x_insert_view,  x_multi,       x_snapshot, x_select,
                              x_update,       x_table_delete, x_view_delete, x_merge};

// The attempt is recorded before the password is checked, so a failed login shows in the calls
// too. A null password fails like a wrong one.
void s_login(const char* db, const char*, const char* password) {
    F()->rec(std::string("login_database(") + (db ? db : "") + ")");
    if (!password || strcmp(password, F()->good_password) != 0) om_raise2(ERR_LVL_ERROR, ERR_LOGIN_CHK_ERR);
}
int s_count() { return F()->sessions; }
void s_halt(bool, bool) { F()->rec("halt_cluster"); }
bool s_has_temps(DBC*) { return F()->temp_tables; }
// Clearing the flag makes a later s_has_temps answer false, as after a real drop.
void s_drop_temps(DBC*) {
    F()->rec("drop_temp_tables");
    F()->temp_tables = false;
}
bool s_has_prepares(DBC*) { return F()->prepares; }
void s_close_prepares(DBC*) { F()->rec("close_all_prepares"); }
void s_anon(ProcDef*) { F()->rec("anonymous_proc"); }
// Records the two lengths only; the name and key texts are ignored.
void s_encryptor(const char*, int name_len, const char*, int key_len) {
    F()->rec("create_encryptor(" + std::to_string(name_len) + "," + std::to_string(key_len) + ")");
}
void s_nodes_load() { F()->rec("get_nodes_load"); }
int s_session_db(uint32_t) { return -1; }
void s_close_session(uint32_t id) { F()->rec("close_session(" + std::to_string(id) + ")"); }
const StmtServiceOps fake_services = {s_login,        s_count,          s_halt, s_has_temps, s_drop_temps,
                                      s_has_prepares, s_close_prepares, s_anon, s_encryptor,
                                      s_nodes_load,   s_session_db,     s_close_session};

void c_close_all(DBC*) { F()->rec("close_all_cursor"); }
void c_close_proc(DBC*) {}
// Not const, unlike the other tables, because SetUp fills it with the real run_command beside the
// faked cursor closers.
StmtOps fake_stmt_ops;

// Knows one name, in any letter case, and does not apply the value. For another name, fallback
// true returns 0 quietly, while false raises ERR_SESSION_VAR.
int p_set(DBC*, const char* name, char*, bool fallback) {
    if (strcasecmp(name, "AUTO_COMMIT") == 0) {
        F()->rec("set_session_param");
        return 1;
    }
    if (!fallback) om_raise(ERR_LVL_ERROR, ERR_SESSION_VAR, name);
    return 0;
}
int p_show(DBC* dbc, const char* name) {
    if (strcasecmp(name, "AUTO_COMMIT") != 0) return 0;
    F()->rec("show_session_param");
    (void)dbc;
    return 1;
}
void p_rows(MemCtx*, List**) {}
const SessParamOps fake_params = {p_set, p_show, p_rows};
}  // namespace

void StmtFixture::SetUp() {
    static bool types_made = false;
    if (!types_made) init_dtype_tab();  // the numeric answers go through the types' writers
    types_made = true;
    cur = this;
    // The buffer is raw storage and no TransCtl constructor runs, so it is zeroed first; iso_level
    // must be set after this.
    memset(trans_buf, 0, sizeof trans_buf);
    trans->iso_level = 1;
    thd = _curr_thd;
    saved_session = thd->session;
    saved_trans = thd->trans;
    saved_db = thd->db_id;
    saved_user = thd->user_id;
    thd->session = &s.dbc;
    thd->trans = trans;
    thd->db_id = thd->user_id = 1;
    s.dbc.db_id = 1;
    s.dbc.curr_user_id = s.dbc.login_user_id = 1;
    s.dbc.auto_commit = 1;
    saved_trans_ops = trans_ops;
    saved_road = dml_road_ops;
    saved_exec = dml_exec_ops;
    saved_services = stmt_service_ops;
    saved_stmt_ops = stmt_ops;
    saved_params = sess_param_ops;
    trans_ops = &fake_trans_ops;
    dml_road_ops = &fake_road;
    dml_exec_ops = &fake_exec;
    stmt_service_ops = &fake_services;
    // Keeping the default run_command means the dispatcher itself runs for real while its
    // neighbours are faked.
    fake_stmt_ops = {stmt_ops_default.run_command, c_close_all, c_close_proc};
    stmt_ops = &fake_stmt_ops;
    sess_param_ops = &fake_params;
    cluster_fault_level = 0;
    // SYSDBA administers SYSTEM and SYSSSO holds its security rights, as a new database
    // grants them; nothing else is granted
    init_auth_mgr(64, 64, 64, 4);
    cache_builtin_admin(1);
    cache_builtin_sso(1);
    clear_error_slot();
}

void StmtFixture::TearDown() {
    trans_ops = saved_trans_ops;
    dml_road_ops = saved_road;
    dml_exec_ops = saved_exec;
    stmt_service_ops = saved_services;
    stmt_ops = saved_stmt_ops;
    sess_param_ops = saved_params;
    thd->session = saved_session;
    thd->trans = saved_trans;
    thd->db_id = saved_db;
    thd->user_id = saved_user;
    // SetUp does not save the trigger fields, so they go back to zero rather than to an earlier
    // value.
    thd->in_trigger = 0;
    thd->trig_depth = 0;
    cluster_fault_level = 0;
    clear_error_slot();
    cur = nullptr;
}

// Returns the first statement only: for a text holding two, the second is dropped.
Node* StmtFixture::parse(const char* sql) {
    List* l = parse_request(&s.dbc, sql);
    return static_cast<Node*>(lfirst(l));
}

// Only OMEx becomes a return value; other exceptions reach the test. The call list is not cleared,
// so entries of successive runs in one test add up.
int StmtFixture::run(Node* n) {
    try {
        run_command(n);
    } catch (OMEx& e) {
        return e.number;
    }
    return 0;
}
