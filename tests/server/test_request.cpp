// test_request.cpp: the request handler against a fake session (bytes in, bytes out)
// with recording parser, dispatcher, transactions, parameters and procedural language:
// length limits, statement loop and blocks, repair by error level, warnings, the
// command log with parameter items and masked secrets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "server/request.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "net/params.h"
#include "core/session.h"
#include "core/containers/list.h"
#include "pl/proc_run.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parse_request.h"
#include "stmt/dispatch/dispatch.h"
#include "txn/trans.h"
#include "input_session.h"

namespace {

// Puts the most significant byte first, whatever the host's byte order, as the length word of a
// request needs. For example 2097153 is 0x00200001 and gives the bytes 00 20 00 01.
std::string be32(uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return std::string(b, 4);
}

// ---- recording neighbours
std::vector<std::string> calls;
std::vector<TransCtl*> stmt_trans;   // the thread's transaction per statement run
std::function<void(Node*)> on_stmt;  // what a statement does
// Stands in for the parser's result: a test returns here the statement list it wants, so the
// request text itself need not match the nodes that run.
std::function<List*(const char*)> on_parse;
int parses = 0;

// Counts the call before delegating, so a parse that throws is counted too. LengthLimits reads the
// count to see whether a refused request got as far as the parser.
List* fake_parse(DBC*, const char* text) {
    parses++;
    return on_parse(text);
}
// The tag and the bound transaction are recorded before on_stmt runs, because on_stmt may throw
// and the test still expects the "run" entry.
void fake_run(Node* n) {
    calls.push_back("run " + std::to_string(n->tag));
    stmt_trans.push_back(_curr_thd->trans);
    if (on_stmt) on_stmt(n);
}
void fake_close_all(DBC*) { calls.push_back("close_all_cursor"); }
// Entered in both fake_stmt and fake_proc_call, so a "close_proc_cursors" entry does not tell
// which of the two tables it was reached through.
void fake_close_proc(DBC*) { calls.push_back("close_proc_cursors"); }
const StmtOps fake_stmt = {fake_run, fake_close_all, fake_close_proc};

TransCtl* session_trans = nullptr;
// Marks the session's transaction implicit, so a test that finds the flag at 0 after a BEGIN knows
// it was cleared after this call and not merely left at its initial value.
void t_begin(bool, bool) {
    calls.push_back("begin_trans");
    if (session_trans) session_trans->implicit = 1;
}
void t_commit(TransCtl*) { calls.push_back("commit_trans"); }
bool abort_fails = false;
// Tells the session's transaction from any other by address. The call is recorded before the
// optional failure, so the log shows the attempt as well as what the handler does next.
void t_abort(TransCtl* t) {
    calls.push_back(t == session_trans ? "abort_trans session" : "abort_trans other");
    if (abort_fails) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
void t_rollback_to(const char* n) { calls.push_back(std::string("rollback_trans_to ") + n); }
void t_savepoint(const char* n) { calls.push_back(std::string("create_savepoint ") + n); }
// The argument goes into the entry, so a test can check which value the handler passed, as in
// "rollback_cmd 1".
void t_rollback_cmd(int c) { calls.push_back("rollback_cmd " + std::to_string(c)); }
void t_free_locks(TransCtl*) { calls.push_back("free_trans_locks"); }
void t_on_err() { calls.push_back("do_all_on_cmd_err"); }
void t_inactive(TransCtl*) { calls.push_back("inactive_trans"); }
void t_reset(TransCtl*) { calls.push_back("reset_trans_ctl"); }
void t_begin_cmd(bool) { calls.push_back("begin_command"); }
void t_end_cmd() { calls.push_back("end_command"); }
// The initialisers are positional: they must follow the member order of TransOps, or a test would
// record the wrong operation.
const TransOps fake_trans = {t_begin,      t_commit, t_abort,    t_rollback_to, t_savepoint, t_rollback_cmd,
                             t_free_locks, t_on_err, t_inactive, t_reset,       t_begin_cmd, t_end_cmd};

ProcDef* compiled_def = nullptr;
PlBlock fake_block{};
// Nothing is compiled. The definition is kept in compiled_def for the test to inspect, and the
// same static block is returned to every caller.
PlBlock* fake_compile(MemCtx*, ProcDef* def, const char*) {
    calls.push_back("compile");
    compiled_def = def;
    return &fake_block;
}
std::function<void()> on_call;  // what a called procedure does after recording
// Records the call first and then runs on_call, which lets a test raise an error from inside the
// procedure or leave thread state changed behind it.
void fake_call(Procedure* p, OMVar*, int) {
    calls.push_back(p->anonymous ? "call anonymous" : "call");
    if (on_call) on_call();
}
void fake_unbind(DBC*) {}
void fake_close_cursor(void*) {}
const PlOps fake_pl = {fake_compile, fake_unbind, fake_close_cursor};
const ProcCallOps fake_proc_call = {fake_call, fake_close_proc};

std::vector<OMParam> params;
// Consumes no bytes of the session's input, which is why send_request adds no parameter word. The
// pointer leads into the vector's own storage, so a test must finish filling params before it
// sends.
OMParam* fake_params(DBC*, int* count, int* rows) {
    *count = int(params.size());
    *rows = params.empty() ? 0 : 1;
    return params.empty() ? nullptr : params.data();
}

template <class T>
Node* node(NodeTag tag) {
    // The node is allocated at the full size of T although the caller gets it as a plain Node, so
    // code that casts it back by its tag stays within the allocation.
    return reinterpret_cast<Node*>(newNode(sizeof(T), tag));
}
// Starts from a null list and lets lappend create it at the first node; with no nodes the result
// is a null list.
List* list_of(std::initializer_list<Node*> nodes) {
    List* l = nullptr;
    for (Node* n : nodes) l = lappend(l, n);
    return l;
}
// The kinds the tests use are 6 for BEGIN, 7 for COMMIT, 8 for ROLLBACK, which goes to a savepoint
// when one is named, and 9 for SAVEPOINT.
TransactionStmt* trans_stmt(int kind) {
    auto* t = makeNode(TransactionStmt, T_TransactionStmt);
    t->kind = kind;
    return t;
}

// Swaps the process-wide hooks for the recording fakes before each test and puts them back
// afterwards. The session and its transaction are members, so each test starts with fresh ones,
// while the recorders are globals that SetUp must clear.
struct RequestTest : ::testing::Test {
    InSession s;
    TransCtl tc{};
    bool saved_warn = g_send_warning, saved_reg = g_reg_command;
    // Taken when the fixture is constructed, before SetUp installs the fake, so this holds the
    // reader that was in place. LengthLimits puts it back to have the parameter word really read.
    OMParam* (*saved_params)(DBC*, int*, int*) = net_read_params_fn;
    List* (*saved_parse)(DBC*, const char*) = parse_request_fn;
    void SetUp() override {
        s.dbc.session_id = 7;
        s.dbc.db_id = 3;
        s.dbc.auto_commit = 1;
        s.dbc.trans = &tc;
        session_trans = &tc;
        calls.clear();
        stmt_trans.clear();
        on_stmt = nullptr;
        on_call = nullptr;
        // The default request is a single SELECT node whatever the text says; tests that need
        // other statements replace this.
        on_parse = [](const char*) { return list_of({node<SelectStmt>(T_SelectStmt)}); };
        parses = 0;
        params.clear();
        parse_request_fn = fake_parse;
        stmt_ops = &fake_stmt;
        trans_ops = &fake_trans;
        pl_ops = &fake_pl;
        proc_call_ops = &fake_proc_call;
        net_read_params_fn = fake_params;
    }
    void TearDown() override {
        parse_request_fn = saved_parse;
        stmt_ops = &stmt_ops_default;
        trans_ops = &trans_ops_default;
        pl_ops = &pl_ops_default;
        proc_call_ops = &proc_call_ops_default;
        net_read_params_fn = saved_params;
        g_send_warning = saved_warn;
        g_reg_command = saved_reg;
        // Both pointers may lead to tc, which is destroyed with the fixture, so they are cleared
        // before the next test can follow them.
        _curr_thd->trans = nullptr;
        session_trans = nullptr;
    }
    // One request as the client sends it after '?': length, text, the terminating byte.
    void send_request(const std::string& text) {
        s.in = be32(uint32_t(text.size())) + text + std::string(1, '\0');
        s.pos = 0;
        request_handler(&s.dbc);
    }
    bool called(const std::string& c) const {
        for (auto& x : calls)
            if (x == c) return true;
        return false;
    }
};

TEST_F(RequestTest, LengthLimits) {
    net_read_params_fn = saved_params;  // the real reader: a zero word means no parameters
    struct Case {
        // The accepted maximum is 2097152, and one more is refused. 0x80000000 has the top bit
        // set: read as a signed 32-bit number it would be negative and slip under a plain
        // upper-limit check.
        uint32_t len;
        bool accepted;
    } cases[] = {{2097152, true}, {0, true}, {2097153, false}, {0x80000000u, false}};  // 0: an empty text
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        s.sent.clear();
        parses = 0;
        s.in = be32(c.len);
        // An accepted request carries its text, the terminating byte and a zero parameter word, so
        // length 0 makes 4 + 0 + 1 + 4 = 9 bytes. A refused one is given the length word alone.
        if (c.accepted) s.in += std::string(c.len, 'x') + std::string(1, '\0') + be32(0);
        s.pos = 0;
        request_handler(&s.dbc);
        if (c.accepted) {
            EXPECT_EQ(parses, 1);
            EXPECT_EQ(s.sent, "K");
            // Everything was consumed, the parameter word included, so the next request would
            // start at the right byte.
            EXPECT_EQ(s.pos, s.in.size());
        } else {
            EXPECT_EQ(parses, 0);
            ASSERT_GE(s.sent.size(), 2u);
            EXPECT_EQ(s.sent[0], 'E');
            EXPECT_NE(s.sent.find("2097152"), std::string::npos);  // the message names the maximum
            EXPECT_EQ(s.sent.back(), 'K');
            EXPECT_EQ(s.pos, 4u);  // the text is not read
        }
        EXPECT_EQ(s.dbc.state, DBC_IDLE);
        // The thread must be detached from the request and the session on both paths, since a
        // refused request ends through the handler as well.
        EXPECT_EQ(_curr_thd->cur_sql, nullptr);
        EXPECT_EQ(_curr_thd->session, nullptr);
    }
}

TEST_F(RequestTest, ProceduralStatementRunsTheWholeRequestAsOneBlock) {
    // One procedural node among the statements is enough to turn the request into a block. The
    // SELECT then belongs to the block's body, which is why no "run" entry is expected below.
    List* stmts = list_of({node<SelectStmt>(T_SelectStmt), node<LoopStmt>(T_LoopStmt)});
    on_parse = [&](const char*) { return stmts; };
    send_request("SELECT 1; LOOP NULL; END LOOP;");
    EXPECT_EQ(calls, (std::vector<std::string>{"begin_command", "compile", "call anonymous", "close_proc_cursors",
                                               "end_command"}));
    ASSERT_NE(compiled_def, nullptr);
    EXPECT_EQ(compiled_def->tag, T_ProcDef);
    EXPECT_EQ(compiled_def->name, nullptr);
    // The pointers are compared: the parsed list itself becomes the body of the definition built
    // around it.
    EXPECT_EQ(compiled_def->body, stmts);
    EXPECT_EQ(s.sent, "K");

    // A lone nameless procedure definition is an anonymous block too.
    calls.clear();
    ProcDef* def = makeNode(ProcDef, T_ProcDef);
    on_parse = [&](const char*) { return list_of({reinterpret_cast<Node*>(def)}); };
    send_request("BEGIN NULL; END;");
    EXPECT_TRUE(called("call anonymous"));
    // Here the parsed definition is compiled as it stands, without a second one wrapped around it.
    EXPECT_EQ(compiled_def, def);
}

// A request whose calls all returned has given every value-stack cell back; a call that
// left one behind ends the process instead of passing its cells to the next request.
TEST_F(RequestTest, CellsLeftOnTheValueStackEndTheProcess) {
    on_parse = [](const char*) { return list_of({reinterpret_cast<Node*>(makeNode(ProcDef, T_ProcDef))}); };
    send_request("BEGIN NULL; END;");
    EXPECT_TRUE(called("call anonymous"));
    EXPECT_EQ(s.sent, "K");
    on_call = [] { _curr_thd->value_top = 1; };
    // EXPECT_DEATH runs the request in a child process, so the cell left by on_call does not
    // remain on this process's thread. The second argument is matched against what the child
    // writes to its error output.
    EXPECT_DEATH(send_request("BEGIN NULL; END;"), "assertion failed: thd->value_top == 0 && thd->frame_idx == 0");
}

TEST_F(RequestTest, ErrorOfAnAnonymousBlockLeavesWithItsOwnClass) {
    // The block's cursors are freed on the way out, and the error goes on as the class
    // of its level: a handler of statement errors (OMEx1) must not miss a level-3 error
    // or catch an abort.
    struct Case {
        int level, number;
    } cases[] = {{ERR_LVL_ERROR, ERR_DIV_ZERO}, {ERR_LVL_ABORT, ERR_ABORT}};
    for (const Case& c : cases) {
        on_call = [c] { om_raise2(c.level, c.number); };
        ProcDef* def = makeNode(ProcDef, T_ProcDef);
        // Starting at -1 makes both comparisons below fail if the block returns without raising
        // anything.
        int level = -1, number = -1;
        bool statement_error = false;
        try {
            // Called directly rather than through request_handler, which would catch the error and
            // turn it into a reply before its class could be seen.
            run_anonymous_proc(nullptr, def);
        } catch (const OMEx1& e) {
            statement_error = true;
            level = e.level;
            number = e.number;
        } catch (const OMEx& e) {
            level = e.level;
            number = e.number;
        }
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(number, c.number);
        // The class is expected to follow the level: up to ERR_LVL_ERROR the error arrives as
        // OMEx1, and above it through the second handler.
        EXPECT_EQ(statement_error, c.level <= ERR_LVL_ERROR) << c.level;
        EXPECT_TRUE(called("call anonymous"));
    }
}

TEST_F(RequestTest, BeginAndTwoStatementsShareOneTransaction) {
    on_parse = [](const char*) {
        return list_of(
            {reinterpret_cast<Node*>(trans_stmt(6)), node<InsertStmt>(T_InsertStmt), node<UpdateStmt>(T_UpdateStmt)});
    };
    send_request("BEGIN; INSERT ...; UPDATE ...;");
    // The list is compared whole, so it also shows that no commit or abort follows the two
    // statements. 404 is the tag of the INSERT node and 408 that of the UPDATE node.
    EXPECT_EQ(calls, (std::vector<std::string>{"begin_trans", "run 404", "run 408"}));
    ASSERT_EQ(stmt_trans.size(), 2u);
    EXPECT_EQ(stmt_trans[0], &tc);
    EXPECT_EQ(stmt_trans[1], &tc);
    // t_begin set this to 1, so the 0 shows that the flag was cleared after the transaction began.
    EXPECT_EQ(tc.implicit, 0);             // begun by BEGIN: the command's end does not commit it
    EXPECT_EQ(tc.cmd_num, 3);              // one for the request, one before each later statement
    EXPECT_EQ(_curr_thd->trans, nullptr);  // bound back to its own afterwards
    EXPECT_EQ(s.sent, "K");
}

TEST_F(RequestTest, TransactionStatementsActByKind) {
    TransactionStmt* rb_sp = trans_stmt(8);
    rb_sp->savepoint = const_cast<char*>("a");
    TransactionStmt* sp = trans_stmt(9);
    sp->savepoint = const_cast<char*>("a");
    on_parse = [&](const char*) {
        // The two kind 8 nodes differ in their savepoint name: the one with a name gives
        // rollback_trans_to, the one without aborts the session's transaction.
        return list_of({reinterpret_cast<Node*>(sp), reinterpret_cast<Node*>(rb_sp),
                        reinterpret_cast<Node*>(trans_stmt(8)), reinterpret_cast<Node*>(trans_stmt(7))});
    };
    send_request("SAVEPOINT a; ROLLBACK TO a; ROLLBACK; COMMIT;");
    EXPECT_EQ(calls, (std::vector<std::string>{"create_savepoint a", "rollback_trans_to a", "abort_trans session",
                                               "commit_trans"}));
}

TEST_F(RequestTest, RepairByErrorLevel) {
    // Each case sets the transaction's state as the error finds it and lists the repair calls
    // expected from it. At level 3 that state decides: an implicit transaction is aborted, a
    // running command is rolled back alone, and a read-only command needs neither.
    struct Case {
        const char* name;
        int level;
        uint8_t implicit, in_cmd, read_only;
        std::vector<std::string> expect;  // transaction calls after do_all_on_cmd_err
        bool reply;
    } cases[] = {
        {"3 implicit auto-commit", 3, 1, 1, 0, {"abort_trans session"}, true},
        {"3 explicit, command running", 3, 0, 1, 0, {"rollback_cmd 1"}, true},
        {"3 explicit, read-only command", 3, 0, 1, 1, {}, true},
        {"4 killed", 4, 0, 0, 0, {"free_trans_locks"}, true},
        {"5 deadlock", 5, 0, 0, 0, {"abort_trans session"}, true},
        {"7 system", 7, 0, 0, 0, {"rollback_cmd 1"}, true},
        {"8 network", 8, 0, 0, 0, {"close_all_cursor", "abort_trans session"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reassigned in place, so the addresses held by the session and by session_trans stay
        // valid while the flags of the previous case are wiped.
        tc = TransCtl{};
        tc.implicit = c.implicit;
        tc.in_cmd = c.in_cmd;
        tc.read_only_cmd = c.read_only;
        s.sent.clear();
        s.closes = 0;
        s.dbc.alive = 1;
        calls.clear();
        int level = c.level;
        // The level is captured by value in a copy local to this turn of the loop. The thread
        // fields are dirtied before the raise, so the zeros checked below must come from the
        // handler's repair.
        on_stmt = [level](Node*) {
            // a failing procedural call may leave the value stack and nesting behind
            _curr_thd->value_top = 17;
            _curr_thd->nest_level = 3;
            _curr_thd->in_trigger = 1;
            om_raise2(level, level == 8 ? ERR_NET_RECV : ERR_NO_SUPPORT);
        };
        send_request("UPDATE t SET a = 1");
        EXPECT_EQ(_curr_thd->value_top, 0);
        EXPECT_EQ(_curr_thd->nest_level, 0);
        EXPECT_EQ(_curr_thd->in_trigger, 0);
        // 409 is the tag of the default SELECT node, since the fake parser ignores the UPDATE
        // text. These two entries are common to all cases, and the case's own list is added after
        // them.
        std::vector<std::string> expect = {"run 409", "do_all_on_cmd_err"};
        expect.insert(expect.end(), c.expect.begin(), c.expect.end());
        EXPECT_EQ(calls, expect);
        EXPECT_EQ(_curr_thd->trans, nullptr);
        if (c.reply) {
            ASSERT_FALSE(s.sent.empty());
            EXPECT_EQ(s.sent[0], 'E');
            EXPECT_EQ(s.sent.back(), 'K');
            EXPECT_EQ(s.closes, 0);
        } else {
            EXPECT_EQ(s.sent, "");  // no error and no 'K' on a connection being closed
            EXPECT_EQ(s.closes, 1);
        }
    }
}

TEST_F(RequestTest, FailedRepairDiscardsTheTransactionAndStillReplies) {
    // Makes the abort that repairs the deadlock fail in its turn. The transaction is then expected
    // to be discarded in three steps: made inactive, its locks freed, its control block reset.
    abort_fails = true;
    on_stmt = [](Node*) { om_raise2(ERR_LVL_DLOCK, ERR_NO_SUPPORT); };
    send_request("UPDATE t SET a = 1");
    // SetUp does not reset this global, so it is put back here before the next test.
    abort_fails = false;
    EXPECT_EQ(calls, (std::vector<std::string>{"run 409", "do_all_on_cmd_err", "abort_trans session", "inactive_trans",
                                               "free_trans_locks", "reset_trans_ctl"}));
    EXPECT_EQ(_curr_thd->trans, nullptr);
    ASSERT_FALSE(s.sent.empty());
    EXPECT_EQ(s.sent[0], 'E');
    EXPECT_EQ(s.sent.back(), 'K');
}

int fail_send(DBC*, const void*, int) { return -1; }

TEST_F(RequestTest, ReplyThatCannotBeSentClosesTheConnectionOnce) {
    // A local copy in which only send fails; closing still goes to in_close and is counted. The
    // session must be pointed back at the shared table before the copy goes out of scope.
    DBCOps ops = in_session_ops;
    ops.send = fail_send;
    s.dbc.ops = &ops;
    on_stmt = [](Node*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); };
    send_request("UPDATE t SET a = 1");
    s.dbc.ops = &in_session_ops;
    // in_close counts each call, so 1 shows that the end of the request does not close again what
    // the failed send already closed.
    EXPECT_EQ(s.closes, 1);
    EXPECT_EQ(s.dbc.alive, 0);
    // The transaction is repaired even though the client can no longer be told of the error.
    EXPECT_TRUE(called("do_all_on_cmd_err"));
    EXPECT_EQ(_curr_thd->cur_sql, nullptr);
    EXPECT_EQ(_curr_thd->session, nullptr);
}

// A session marked to close (a client gone, DROP SESSION) is closed by the handler at its
// request's end only while it is still that session, idle: once set idle it is its
// receiver's, which may have closed it, taken its next request for another worker, or
// given the record to another session. What the receiver did as the answer ended:
std::function<void(DBC*)> after_idle;
// Stores the state first and runs the hook second, so the hook can overwrite the state as a
// receiver would that acts the moment the session is released.
void idle_then(DBC* d, int st) {
    d->state = uint8_t(st);
    if (after_idle) after_idle(d);
}

TEST_F(RequestTest, AMarkedSessionIsClosedAtItsEndOnlyWhileItIsStillThatSessionIdle) {
    struct Case {
        const char* what;
        std::function<void(DBC*)> receiver;
        // Counts the handler's own closes. The receivers change the record's fields without
        // calling in_close, so the one that "closed it itself" still expects 0.
        int closes;
    } cases[] = {
        {"marked it, still idle",
         [](DBC* d) {
             d->net_fail = 10;
             d->alive = 0;
         },
         1},
        {"marked it and closed it itself",
         [](DBC* d) {
             d->net_fail = 10;
             d->alive = 0;
             d->state = 0;  // the record back in the pool
         },
         0},
        {"took its next request, whose client went",
         [](DBC* d) {
             d->state = DBC_RUNNING;
             d->net_fail = 10;
             d->alive = 0;
         },
         0},
        {"closed it and gave the record to another session, marked idle",
         [](DBC* d) {
             // The state is left as it was set, so the state alone would not tell this case from
             // the first; the changed session_id shows that the record now belongs to someone
             // else.
             d->session_id = 99;
             d->net_fail = 10;
         },
         0},
    };
    DBCOps ops = in_session_ops;
    ops.set_state = idle_then;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        s.dbc.ops = &ops;
        s.dbc.alive = 1;
        s.dbc.net_fail = 0;
        // The receivers overwrite the id, the state and the marks, so all of them are restored
        // before each case.
        s.dbc.session_id = 7;
        s.dbc.state = DBC_RUNNING;
        s.closes = 0;
        after_idle = k.receiver;
        send_request("SELECT 1");
        EXPECT_EQ(s.closes, k.closes);
    }
    after_idle = nullptr;
    s.dbc.ops = &in_session_ops;
}

TEST_F(RequestTest, WarningIsSentBeforeTheNextStatementRuns) {
    g_send_warning = true;
    on_parse = [](const char*) { return list_of({node<InsertStmt>(T_InsertStmt), node<UpdateStmt>(T_UpdateStmt)}); };
    on_stmt = [this](Node* n) {
        if (n->tag == T_InsertStmt) om_raise(ERR_LVL_NOTICE, ERR_AGG_NULLS_IGNORED);  // recorded, not thrown
        else dbc_send(&s.dbc, "X", 1);
    };
    send_request("INSERT ...; UPDATE ...;");
    ASSERT_FALSE(s.sent.empty());
    EXPECT_EQ(s.sent[0], 'W');
    size_t x = s.sent.find('X');
    ASSERT_NE(x, std::string::npos);
    // Nothing but the final K follows the X, so the warning was neither held back until the end
    // nor sent a second time.
    EXPECT_EQ(s.sent.substr(x), "XK");
    EXPECT_EQ(_curr_thd->err_level, 0);
}

// ---- command log

std::string read_file(const std::string& path) {
    // Binary mode keeps the leading bytes and the CR LF endings as written. A file that cannot be
    // opened reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Gives each test an empty directory of its own, because the log is reached by a path relative to
// the working directory.
struct CommandLogTest : RequestTest {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[64] = "/tmp/sv_cmdlog_XXXXXX";
    char old_cwd[4096];
    void SetUp() override {
        RequestTest::SetUp();
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(chdir(dir), 0);
        // The directory has to exist before open_command_log is called on the next line.
        mkdir("OMLOG", 0700);
        open_command_log();
        g_reg_command = true;
    }
    void TearDown() override {
        // The log is closed and the old working directory restored before the temporary one is
        // removed; dir is an absolute path, so the removal works from there.
        close_command_log();
        ASSERT_EQ(chdir(old_cwd), 0);
        std::string cmd = std::string("rm -rf ") + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
        RequestTest::TearDown();
    }
};

// The value stays zeroed, which the log shows as NULL until one of the var_set functions fills it.
OMParam param(TypeID t) {
    OMParam p{};
    p.type = t;
    return p;
}

TEST_F(CommandLogTest, LineWithParameterItemsAndMaskedPassword) {
    const std::string sql = "ALTER USER u IDENTIFIED BY 'tiger'";
    on_parse = [&](const char* text) {
        // The span is given as start and end offsets into the text, quotes included: here 27 to
        // 34, where 34 is also the length of the text. The fake has to report it because the real
        // parser is not running.
        SqlSpan span{int(sql.find("'tiger'")), int(sql.size())};
        set_sql_secrets(text, &span, 1);
        return list_of({node<SelectStmt>(T_SelectStmt)});
    };
    params.push_back(param(TYPE_BOOL));
    var_set_bool(&params.back().value, 1);
    params.push_back(param(TYPE_I4));
    // Gives the value its size, so that it no longer counts as NULL; the number itself is stored
    // by the next line.
    var_set_fixed(&params.back().value, 4);
    params.back().value.val.i4 = -42;
    params.push_back(param(TYPE_I8));  // NULL
    params.push_back(param(TYPE_R8));
    var_set_fixed(&params.back().value, 8);
    params.back().value.val.r8 = 2.5;
    params.push_back(param(TYPE_CHAR));
    var_set_bytes(&params.back().value, "abc", 3);
    params.push_back(param(TYPE_CHAR));  // NULL text
    params.push_back(param(TYPE_DT));
    var_set_fixed(&params.back().value, 8);
    strcpy(s.dbc.login_user_name, "SCOTT");
    s.dbc.sess_type = DBC_TCP;
    uint8_t ip[4] = {10, 1, 2, 3};
    memcpy(&s.dbc.client_ip, ip, 4);
    _curr_thd->db_id = 3;
    send_request(sql);
    EXPECT_EQ(s.sent, "K");

    std::string log = read_file("OMLOG/COMMAND.LOG");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(log.find("tiger"), std::string::npos);
    const std::string sep = "\x1F\t";
    // The fields are separated by 0x1F and a tab. The 7 is the session id from SetUp and the 3 is
    // the database id.
    std::string expect_head = "1" + sep + "3" + sep + "SCOTT" + sep + "7" + sep + "10.1.2.3" + sep;
    EXPECT_EQ(log.substr(3, expect_head.size()), expect_head);
    // PN=7 is the number of parameters and GN=1 the one row that fake_params reports. The last
    // item has a type that is logged by its number, without a value. Whatever stands between head
    // and tail is not checked.
    std::string expect_tail = sep + "ALTER USER u IDENTIFIED BY ***" +
                              " {PN=7,GN=1 <1,B,T><2,I4,-42><3,I8,NULL><4,R8,2.5><5,S,'abc'><6,S,NULL><7,TID:13>}" +
                              "\x1E\r\n";
    ASSERT_GE(log.size(), expect_tail.size());
    EXPECT_EQ(log.substr(log.size() - expect_tail.size()), expect_tail);
}

TEST_F(CommandLogTest, RequestThatFailsToParseIsLoggedWithItsTextHidden) {
    on_parse = [](const char*) -> List* {
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        return nullptr;
    };
    s.dbc.login_user_name[0] = 0;
    send_request("CREATE USER v IDENTIFIED BY 'scott' garbage");
    std::string log = read_file("OMLOG/COMMAND.LOG");
    // The parse failed before any secret could be marked in the text, so the whole text is
    // replaced by *** and not just the password.
    EXPECT_EQ(log.find("scott"), std::string::npos);
    EXPECT_NE(log.find("\x1F\tNULL\x1F\t"), std::string::npos);  // no user name
    EXPECT_NE(log.find("\x1F\t***\x1E\r\n"), std::string::npos);
    EXPECT_EQ(s.sent.back(), 'K');

    // Switching the setting off releases the file at the next request.
    g_reg_command = false;
    on_parse = [](const char*) { return list_of({node<SelectStmt>(T_SelectStmt)}); };
    send_request("SELECT 1");
    EXPECT_EQ(h_cmdlog, -1);
    // The request sent after the switch added nothing to the file.
    EXPECT_EQ(read_file("OMLOG/COMMAND.LOG"), log);
}

TEST_F(CommandLogTest, LineThatCannotBeMadeStillRepairsAndRepliesWithTheRequestError) {
    on_parse = [](const char*) -> List* {
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        return nullptr;
    };
    // The line buffer is a little larger than the text: with allocations capped near the
    // text's size, reading the request succeeds and making its log line fails.
    std::string sql = "SELECT '" + std::string((1 << 20) - 300, 'x') + "'";
    // A first run without the cap gives the reply to compare with and shows that this request does
    // normally get its line in the log.
    send_request(sql);
    std::string expect_reply = s.sent;
    std::string log = read_file("OMLOG/COMMAND.LOG");
    ASSERT_NE(log.find("\x1F\t***\x1E\r\n"), std::string::npos);

    int saved_once = g_max_malloc_once;
    g_max_malloc_once = 1;
    s.sent.clear();
    calls.clear();
    tc = TransCtl{};
    // With an implicit transaction the repair has a visible step, the abort, so the test can see
    // that it still ran after the log line failed.
    tc.implicit = 1;
    send_request(sql);
    g_max_malloc_once = saved_once;
    EXPECT_EQ(calls, (std::vector<std::string>{"do_all_on_cmd_err", "abort_trans session"}));
    EXPECT_EQ(s.sent, expect_reply);  // the parse error, not the failed allocation
    EXPECT_EQ(read_file("OMLOG/COMMAND.LOG"), log);
    EXPECT_EQ(_curr_thd->cur_sql, nullptr);
}

TEST_F(CommandLogTest, LongTextIsCutToItsFirstCharacters) {
    std::string sql = "SELECT '";
    while (sql.size() < 40000) sql += "\xC3\xA9";  // two-byte characters
    sql += "'";
    send_request(sql);
    std::string log = read_file("OMLOG/COMMAND.LOG");
    // The text is the last field, so the last separator precedes it; adding 2 steps over the
    // separator's two bytes.
    size_t start = log.rfind("\x1F\t") + 2;
    size_t end = log.find("\x1E\r\n", start);
    ASSERT_NE(end, std::string::npos);
    // The cut counts characters, not bytes: 16384 characters are 8 single bytes and 16376 pairs,
    // 32760 bytes in all, out of a text of 40001. No pair is split.
    EXPECT_EQ(end - start, 8u + 2u * (16384 - 8));  // 8 one-byte, then two-byte characters
}

}  // namespace
