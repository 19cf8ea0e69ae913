// test_dispatch.cpp: the statement dispatcher through a capturing session and recording
// fakes: SELECT's read-only rule, the cluster-fault guard per statement kind, EXPLAIN's
// steps (nothing executed, the plan freed), exec_sql, the refused kinds, CHECKPOINT,
// SHUTDOWN, CREATE ENCRYPTOR and the database switch (checked before anything changes).
#include <string.h>

#include "catalog/security/security.h"
#include "core/console/exit.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "nodes/parse_nodes.h"
#include "stmt_fixture.h"

namespace {

using Calls = std::vector<std::string>;

// Returns a zero-filled plan from the current memory context. Tags other than T_SelectNode get a
// block of InsertNode size, so the update and delete plans in these tests may only be used within
// that size.
DMLNode* new_plan(int tag) {
    size_t size = tag == T_SelectNode ? sizeof(SelectNode) : sizeof(InsertNode);
    DMLNode* p = static_cast<DMLNode*>(mc_alloc0(curr_mem(), size));
    p->tag = tag;
    return p;
}

using Dispatch = StmtFixture;

// The recorded begin_command argument is the read-only flag: level 1 without FOR UPDATE gives 1,
// while level 1 with FOR UPDATE, and levels 2 and 3, give 0. At level 0 a plain SELECT also gives
// 1, but FOR UPDATE is an error with no call recorded.
TEST_F(Dispatch, SelectReadsOnlyAtLowIsolationWithoutForUpdate) {
    struct Case {
        int iso;
        const char* sql;
        int error;
        Calls calls;
    } cases[] = {
        {1, "select a from t", 0, {"begin_command(1)", "analyse(409,0)", "plan", "do_select(1)", "end_command"}},
        {0, "select a from t", 0, {"begin_command(1)", "analyse(409,0)", "plan", "do_select(1)", "end_command"}},
        {1,
         "select a from t for update",
         0,
         {"begin_command(0)", "analyse(409,0)", "plan", "do_select(1)", "end_command"}},
        {2, "select a from t", 0, {"begin_command(0)", "analyse(409,0)", "plan", "do_select(1)", "end_command"}},
        {3,
         "select a from t union select b from u",
         0,
         {"begin_command(0)", "setop", "analyse(409,0)", "plan", "do_select(1)", "end_command"}},
        // a writing SELECT in a READ ONLY transaction is refused before analysis
        {0, "select a from t for update", ERR_WRITE_IN_READ_ONLY_TRAN, {}},
    };
    for (const Case& c : cases) {
        // Recorded calls pile up across runs, so each case starts from an empty list and compares
        // the whole sequence, order included.
        calls.clear();
        trans->iso_level = c.iso;
        next_plan = new_plan(T_SelectNode);
        EXPECT_EQ(run(c.sql), c.error) << c.sql;
        EXPECT_EQ(calls, c.calls) << c.sql << " at " << c.iso;
    }
}

TEST_F(Dispatch, DmlRoadChoosesTheTableOrViewForm) {
    next_plan = new_plan(T_InsertNode);
    // A nonzero table_id leads to do_insert_table. The delete plan below stays zero-filled and
    // ends in do_view_delete instead.
    static_cast<InsertNode*>(next_plan)->table_id = 7;
    EXPECT_EQ(run("insert into t values (1)"), 0);
    EXPECT_EQ(calls, (Calls{"begin_command(0)", "analyse(404,0)", "plan", "do_insert_table", "end_command"}));
    calls.clear();
    next_plan = new_plan(T_DeleteNode);
    EXPECT_EQ(run("delete from v"), 0);
    EXPECT_EQ(calls, (Calls{"begin_command(0)", "analyse(407,0)", "plan", "do_view_delete", "end_command"}));
    // An analyser that refuses leaves the command open for the request handler.
    calls.clear();
    // Static storage keeps the table valid for as long as dml_road_ops points to it. It starts as
    // a copy of the current table, so only parse_update behaves differently.
    static DmlRoadOps refusing;
    refusing = *dml_road_ops;
    refusing.parse_update = [](Node*, int) -> Query* {
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        return nullptr;
    };
    dml_road_ops = &refusing;
    EXPECT_EQ(run("update t set a = 1"), ERR_NO_SUPPORT);
    // The replacement parser records nothing, so begin_command stands alone; a trailing
    // end_command here would mean the dispatcher had closed the failed command itself.
    EXPECT_EQ(calls, (Calls{"begin_command(0)"}));
}

TEST_F(Dispatch, DegradedNodeRefusesChangesButReadsAndAnswers) {
    cluster_fault_level = 1;
    EXPECT_EQ(run("insert into t values (1)"), ERR_CLU_READ_ONLY);
    EXPECT_EQ(run("update t set a = 1"), ERR_CLU_READ_ONLY);
    EXPECT_EQ(run("create table t2 (a int)"), ERR_CLU_READ_ONLY);
    // The list is not cleared between the three runs above, so this one check covers all of them.
    EXPECT_TRUE(calls.empty()) << "a refused statement opened a command";

    next_plan = new_plan(T_SelectNode);
    EXPECT_EQ(run("select a from t"), 0);
    EXPECT_TRUE(called("do_select(1)"));
    // The lambda captures nothing and therefore reaches the running fixture through the static
    // StmtFixture::cur.
    set_stmt_handler(T_CommentStmt, [](Node*) { StmtFixture::cur->rec("ddl_comment"); });
    EXPECT_EQ(run("comment on table t is 'x'"), 0);
    // Unhooks the test's lambda so that later COMMENT statements do not reach it.
    set_stmt_handler(T_CommentStmt, nullptr);
    EXPECT_TRUE(called("ddl_comment"));
    EXPECT_EQ(run("set auto_commit off"), 0);
    EXPECT_TRUE(called("set_session_param"));
    s.sent.clear();
    EXPECT_EQ(run("show version"), 0);
    EXPECT_NE(s.sent.find("Sarvik SQL Server 1.0"), std::string::npos);
    // the guard comes before the system-database check
    thd->db_id = 5;
    // Database 5 would fail the system-database check as well, so getting ERR_CLU_READ_ONLY shows
    // which check answers first.
    EXPECT_EQ(run("alter cluster add node 2 describe 'n2'"), ERR_CLU_READ_ONLY);
}

TEST_F(Dispatch, ExplainPlansWithoutRunningAndFreesThePlan) {
    // a statement that is not DML: a read-only command opened and ended, nothing sent
    ExplainStmt* e = makeNode(ExplainStmt, T_ExplainStmt);
    e->stmt = parse("create table t2 (a int)");
    EXPECT_EQ(run(reinterpret_cast<Node*>(e)), 0);
    EXPECT_EQ(calls, (Calls{"begin_command(1)", "end_command"}));
    EXPECT_TRUE(s.sent.empty());

    // UPDATE: planned, explained, the command's failure work run, never executed
    calls.clear();
    next_plan = new_plan(T_UpdateNode);
    // Plans from new_plan have no memory context of their own; this one is given a context so that
    // EXPLAIN has one to release.
    next_plan->plan_mem = create_bin_mem(curr_mem(), 1024, false);
    EXPECT_EQ(run("explain update t set a = 1"), 0);
    // The same kind of change opens with begin_command(0) when it is really run. Under EXPLAIN the
    // flag is 1, and no do_ call follows the plan step.
    EXPECT_EQ(calls, (Calls{"begin_command(1)", "analyse(408,0)", "plan", "cmd_err", "end_command"}));
    EXPECT_NE(s.sent.find("plan_path"), std::string::npos);

    // INSERT in a READ ONLY transaction: EXPLAIN only reads
    calls.clear();
    // Level 0 refuses writing statements when they are run, so a result of 0 below shows that
    // EXPLAIN is not held to that rule. The level stays 0 for the rest of the test.
    trans->iso_level = 0;
    next_plan = new_plan(T_InsertNode);
    EXPECT_EQ(run("explain insert into t values (1)"), 0);
    // Both forms are checked because the zero table_id of this plan does not select
    // do_insert_table, so looking for that call alone would prove little.
    EXPECT_FALSE(called("do_insert_table") || called("do_insert_view"));
    // SELECT is analysed in mode 1
    calls.clear();
    next_plan = new_plan(T_SelectNode);
    EXPECT_EQ(run("explain verbose select a from t"), 0);
    // The second number is the analysis mode: a SELECT that is run records analyse(409,0), the
    // explained one records 1.
    EXPECT_TRUE(called("analyse(409,1)"));
    // no plan: the command ends and nothing is sent
    calls.clear();
    s.sent.clear();
    next_plan = nullptr;
    EXPECT_EQ(run("explain delete from t"), 0);
    EXPECT_EQ(calls, (Calls{"begin_command(1)", "analyse(407,0)", "plan", "end_command"}));
    EXPECT_TRUE(s.sent.empty());
}

TEST_F(Dispatch, RefusedKindsAnswer245AndOpenNothing) {
    const int refused[] = {418, 419, 424, 439, 440, 441, 442, 444, 446, 453, 472, 485, 603, 605, 606, 746, 999};
    for (int tag : refused) {
        // A plain 256-byte block takes the place of each kind's real node. A kind that later gains
        // a handler reading its fields must leave this list or be given a properly built node.
        Node* n = static_cast<Node*>(newNode(256, NodeTag(tag)));
        EXPECT_EQ(run(n), ERR_NO_SUPPORT) << tag;
    }
    // A procedure definition with a name is refused, whereas the anonymous block in the exec_sql
    // tests further down is run.
    ProcDef* named = makeNode(ProcDef, T_ProcDef);
    named->name = mc_strdup(curr_mem(), "p");
    EXPECT_EQ(run(reinterpret_cast<Node*>(named)), ERR_NO_SUPPORT);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Dispatch, ContextAndProfileAreAcceptedWithoutEffect) {
    EXPECT_EQ(run("create context c using p"), 0);
    EXPECT_EQ(run("create profile pr limit session_per_user 2"), 0);
    // an encryption of a target that is no database, user or table is no work either
    EncryptStmt* e = makeNode(EncryptStmt, T_EncryptStmt);
    e->target_kind = 4;
    EXPECT_EQ(run(reinterpret_cast<Node*>(e)), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(s.sent.empty());
}

TEST_F(Dispatch, MaterialisedViewBecomesAnOrdinaryView) {
    // A lambda without captures cannot reach a local variable, hence the static. It outlives a run
    // of the test, so it is reset before use.
    static ViewStmt* seen;
    seen = nullptr;
    set_stmt_handler(T_ViewStmt, [](Node* n) { seen = reinterpret_cast<ViewStmt*>(n); });
    CreateMViewStmt* m = makeNode(CreateMViewStmt, T_MViewStmt);
    m->name = mc_strdup(curr_mem(), "mv");
    m->refresh = 16;
    m->query = reinterpret_cast<SelectStmt*>(parse("select a from t"));
    EXPECT_EQ(run(reinterpret_cast<Node*>(m)), 0);
    set_stmt_handler(T_ViewStmt, nullptr);
    // ASSERT stops the test here, since the checks below would otherwise dereference a null
    // pointer if the handler was not reached.
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->tag, T_ViewStmt);
    EXPECT_STREQ(seen->name, "mv");
    // The pointers are compared, not the contents: the view takes over the same query tree, so
    // freeing or changing it through one node affects the other.
    EXPECT_EQ(seen->query, m->query);
    EXPECT_EQ(seen->create_mode, 0);
    EXPECT_EQ(seen->view_option, 0);
}

TEST_F(Dispatch, CheckpointChecksTheNodeNumberThenThePrivilege) {
    // node 0 passes the node check; the privilege check then refuses a plain user
    thd->user_id = 4;
    EXPECT_EQ(run("checkpoint"), ERR_NO_AUTH);
    EXPECT_EQ(run("checkpoint 0"), ERR_NO_AUTH);
    // a node beyond the cluster fails before the privilege
    EXPECT_EQ(run("checkpoint 5"), ERR_NODE_FAILED);
}

TEST_F(Dispatch, ShutdownNeedsTheSystemDatabaseAndNoOtherSession) {
    thd->db_id = 2;
    EXPECT_EQ(run("shutdown"), ERR_NEED_SYS_DB);
    thd->db_id = 1;
    thd->user_id = 4;
    EXPECT_EQ(run("shutdown"), ERR_NO_AUTH);
    thd->user_id = 1;
    sessions = 2;
    EXPECT_EQ(run("shutdown"), ERR_SYSTEM_IN_USE);
    EXPECT_EQ(exit_signal.load(), 0);
    // The session count is still 2 here: IMMEDIATE goes ahead where the plain form was refused.
    EXPECT_EQ(run("shutdown immediate"), 0);
    EXPECT_EQ(exit_state.load(), EXIT_ORDERLY);
    // The exit variables are global and outlive the test; left set, they would look like a
    // shutdown in progress to the tests that follow.
    exit_signal = 0;
    exit_state = 0;
}

TEST_F(Dispatch, EncryptorNameAndKeyAreNeverCut) {
    EXPECT_EQ(run("create encryptor 'e1' by 'k123'"), ERR_NO_AUTH) << "the security officer's, not the administrator's";
    thd->user_id = SYS_USER_SYSSSO;
    calls.clear();
    EXPECT_EQ(run("create encryptor 'e1' by 'k123'"), 0);
    // The recorded numbers are the lengths of name and key: "e1" is 2 and "k123" is 4.
    EXPECT_EQ(calls, (Calls{"create_encryptor(2,4)"}));
    calls.clear();
    CreateEncryptStmt* c = makeNode(CreateEncryptStmt, T_CreateEncryptStmt);
    c->name = mc_strdup(curr_mem(), "e2");
    // One byte over the limit: 65536 is refused and 65535 is accepted below. Kept in 16 bits, a
    // length of 65536 would wrap to 0, so it has to be rejected before any narrowing.
    std::string key(65536, 'k');
    c->key = mc_strdup(curr_mem(), key.c_str());
    EXPECT_EQ(run(reinterpret_cast<Node*>(c)), ERR_VALUE_OUT_OF_RANGE);
    key.resize(65535);
    c->key = mc_strdup(curr_mem(), key.c_str());
    EXPECT_EQ(run(reinterpret_cast<Node*>(c)), 0);
    // A single entry since the last clear shows that the oversized key never got as far as
    // create_encryptor.
    EXPECT_EQ(calls, (Calls{"create_encryptor(2,65535)"}));
    thd->db_id = 3;
    EXPECT_EQ(run(reinterpret_cast<Node*>(c)), ERR_NEED_SYS_DB);
}

TEST_F(Dispatch, SecretsOfSwitchAndEncryptorAreRedactedForTheLogs) {
    const char* texts[] = {"use db1 user = u1 password = 'TopSecret1'", "create encryptor 'e1' by 'TopSecret1'"};
    for (const char* sql : texts) {
        // The tree is not used. Parsing has to come first because it notes the secrets that
        // redact_cur_sql then masks.
        parse(sql);
        char out[256];
        int n = redact_cur_sql(sql, int(strlen(sql)), out, sizeof out);
        std::string shown(out, size_t(n));
        EXPECT_EQ(shown.find("TopSecret1"), std::string::npos) << shown;
        EXPECT_NE(shown.find("***"), std::string::npos) << shown;
        // Drops the noted secrets, so the second text is masked on the strength of its own parse.
        clear_sql_secrets();
    }
}

TEST_F(Dispatch, FailedSwitchLeavesTheSessionAsItWas) {
    temp_tables = true;
    prepares = true;
    EXPECT_EQ(run("use db1 user = u1 password = 'wrong'"), ERR_LOGIN_CHK_ERR);
    // The login comes first, and its failure ends the switch before cursors, temporary tables,
    // prepared statements or the transaction are touched.
    EXPECT_EQ(calls, (Calls{"login_database(DB1)"}));
    EXPECT_TRUE(temp_tables);

    calls.clear();
    EXPECT_EQ(run("use db1 user = u1 password = 'right'"), 0);
    // The order matters: cleanup starts only after a successful login, and the old transaction is
    // committed before a new one begins.
    EXPECT_EQ(calls, (Calls{"login_database(DB1)", "close_all_cursor", "drop_temp_tables", "close_all_prepares",
                            "commit", "begin_trans(1)"}));

    // temporary tables with an open transaction, and a switch inside a trigger, are
    // refused before the login is even tried
    calls.clear();
    temp_tables = true;
    trans->active = 1;
    EXPECT_EQ(run("use db1 user = u1 password = 'right'"), ERR_SESS_1253);
    trans->active = 0;
    // The transaction is no longer active at this point, so the trigger depth alone accounts for
    // the refusal, even though temp_tables is still set.
    thd->trig_depth = 1;
    EXPECT_EQ(run("use db1 user = u1 password = 'right'"), ERR_TRIG_NO_DDL);
    thd->trig_depth = 0;
    EXPECT_TRUE(calls.empty());
}

TEST_F(Dispatch, BackupNeedsThePrivilegeInTheCurrentDatabase) {
    thd->user_id = 4;
    BackupStmt* b = makeNode(BackupStmt, T_BackupStmt);
    b->kind = 6;
    EXPECT_EQ(run(reinterpret_cast<Node*>(b)), ERR_NO_AUTH);
    thd->user_id = 1;
    EXPECT_EQ(run(reinterpret_cast<Node*>(b)), ERR_NO_SUPPORT);  // the export is not built
    // Two runs but one entry: the privilege refusal opened no command, while the unsupported
    // backup failed after begin_command and left it without an end_command.
    EXPECT_EQ(calls, (Calls{"begin_command(0)"}));
}

// ---- exec_sql

using ExecSql = StmtFixture;

// Callers pass string literals, so the cast holds only while exec_sql does not write to its text.
// Failure shows as false, with the code in thd->err_no.
bool exec(const char* sql) { return exec_sql(const_cast<char*>(sql), int(strlen(sql))); }

TEST_F(ExecSql, RunsOneStatementAndKeepsTheCallersTransaction) {
    static uint8_t seen_auto_commit;
    // Samples the flag while the statement runs: it must read 0 inside and be back at 1 once
    // exec_sql returns.
    set_stmt_handler(T_CommentStmt, [](Node*) { seen_auto_commit = _curr_thd->session->auto_commit; });
    MemCtx* mem = thd->cur_mem;
    EXPECT_TRUE(exec("comment on table t is 'x'"));
    set_stmt_handler(T_CommentStmt, nullptr);
    EXPECT_EQ(seen_auto_commit, 0) << "the statement's end would commit the caller's work";
    EXPECT_EQ(s.dbc.auto_commit, 1);
    EXPECT_EQ(thd->cur_mem, mem);
    EXPECT_TRUE(exec("   "));
}

TEST_F(ExecSql, AnAnonymousBlockGoesToTheBlockRunner) {
    // The semicolons inside the block do not count as separators, unlike those in the
    // two-statement text refused in the next test.
    EXPECT_TRUE(exec("begin null; end;")) << thd->err_text;
    EXPECT_EQ(calls, (Calls{"anonymous_proc"}));
}

TEST_F(ExecSql, RefusesTwoStatementsAndTransactionControl) {
    // The first statement would be accepted alone, so the missing set_session_param call shows the
    // whole text is checked before any of it runs.
    EXPECT_FALSE(exec("set auto_commit off; set auto_commit on"));
    EXPECT_EQ(thd->err_no, ERR_NO_SUPPORT) << thd->err_text;
    EXPECT_FALSE(called("set_session_param")) << "nothing of a refused text runs";
    // Without this, the ERR_NO_SUPPORT checked next could be left over from the previous call.
    clear_error_slot();
    EXPECT_FALSE(exec("commit"));
    EXPECT_EQ(thd->err_no, ERR_NO_SUPPORT);
    // a database switch would commit the caller's transaction: refused before the login
    clear_error_slot();
    trans->active = 1;
    EXPECT_FALSE(exec("use db1 user = u1 password = 'right'"));
    EXPECT_EQ(thd->err_no, ERR_NO_SUPPORT);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(calls.empty()) << calls.front();
}

TEST_F(ExecSql, FailureLeavesTheErrorAndRestoresTheSession) {
    const char* sql_before = thd->cur_sql;
    MemCtx* mem = thd->cur_mem;
    next_plan = new_plan(T_UpdateNode);
    dml_exec_ops = &dml_exec_ops_default;  // the executor refuses
    EXPECT_FALSE(exec("update t set a = 1"));
    EXPECT_EQ(thd->err_no, ERR_NO_SUPPORT);
    EXPECT_EQ(s.dbc.auto_commit, 1);
    EXPECT_EQ(thd->cur_sql, sql_before);
    EXPECT_EQ(thd->cur_mem, mem);
    // the failed command stays open for the caller
    EXPECT_TRUE(called("begin_command(0)"));
    EXPECT_FALSE(called("end_command"));
    EXPECT_FALSE(exec("show no_such_name_at_all"));
    // The error slot still held ERR_NO_SUPPORT from the update, so this also shows that a newer
    // failure replaces the older code.
    EXPECT_EQ(thd->err_no, ERR_SESSION_VAR);
}

}  // namespace
