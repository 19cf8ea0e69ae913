// test_cursor_process.cpp: server cursors over the wire against one real server: what
// DECLARE, OPEN, FETCH and CLOSE answer message by message, the limits and name rules,
// OPEN arguments, EXECUTE IMMEDIATE in the caller's transaction, and a disconnect or a
// database switch letting go of the cursors' table locks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int CODE_CURSOR_EXIST = 19066;     // 209
constexpr int CODE_CURSOR_NO_EXIST = 19065;  // 208
constexpr int CODE_TOO_MANY = 19243;         // 1272
constexpr int CODE_ARG_COUNT = 19256;        // 537
constexpr int CODE_ARG_TYPES = 19257;        // 538
constexpr int CODE_NOT_OPEN = 19258;         // 542

struct CursorServer : ::testing::Test {
    static TestInstance* inst;
    static std::unique_ptr<ServerProc> proc;
    // What the suite's set-up could not do: every test fails with it (a failure recorded
    // in SetUpTestSuite itself would only mark the tests skipped).
    static std::string set_up_failure;

    static void SetUpTestSuite() {
        inst = new TestInstance(InstanceSetup::Made);
        ::testing::AssertionResult up = start_server(*inst, &proc);
        if (!up) {
            set_up_failure = up.message();
            return;
        }
        SvClient c;
        ClientAnswer a;
        if (!c.login(how(), &a)) {
            set_up_failure = "the set-up login failed:\n" + proc->output();
            return;
        }
        for (const char* sql : {"create table cur_t(id int primary key, v varchar(10))",
                                "insert into cur_t values (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e')"})
            if (!c.request(sql, &a) || a.error()) {
                set_up_failure = std::string(sql) + ": " + error_text(a);
                return;
            }
    }
    static void TearDownTestSuite() {
        proc.reset();
        delete inst;
        inst = nullptr;
    }
    static ClientLogin how() { return login_of(*inst); }
    static void run_ok(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_EQ(answer_code(a), 0) << sql << ": " << (a.error() ? a.error()->text : "");
    }
    // The message codes of an answer ("ARRK").
    static std::string codes(const ClientAnswer& a) {
        std::string s;
        for (const WireMsg& m : a.msgs) s += m.code;
        return s;
    }
    // The id column of every 'R' of an answer.
    static std::vector<std::string> ids(const ClientAnswer& a) {
        std::vector<std::string> out;
        uint32_t type = 0;
        for (const WireMsg& m : a.msgs) {
            if (m.code == 'A' && !m.columns.empty()) type = m.columns[0].type_id;
            if (m.code == 'R') out.push_back(wire_value_text(type, m.values[0]));
        }
        return out;
    }
    static std::vector<std::string> v(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

    SvClient c;
    void SetUp() override {
        ASSERT_EQ(set_up_failure, "");
        ClientAnswer a;
        ASSERT_TRUE(c.login(how(), &a)) << proc->output();
    }
    ClientAnswer ask(const std::string& sql) {
        ClientAnswer a;
        EXPECT_TRUE(c.request(sql, &a)) << sql;
        return a;
    }
};
TestInstance* CursorServer::inst = nullptr;
std::unique_ptr<ServerProc> CursorServer::proc;
std::string CursorServer::set_up_failure;

TEST_F(CursorServer, DeclareOpenFetchAndExhaustion) {
    ClientAnswer a = ask("declare c1 cursor for select id from cur_t order by id");
    EXPECT_EQ(codes(a), "AK");
    a = ask("open c1");
    EXPECT_EQ(codes(a), "K");
    a = ask("fetch 2 from c1");
    EXPECT_EQ(codes(a), "ARRK");
    EXPECT_EQ(ids(a), v({"1", "2"}));
    a = ask("open c1");  // already open: nothing changes
    EXPECT_EQ(codes(a), "K");
    a = ask("fetch 2 from c1");
    EXPECT_EQ(ids(a), v({"3", "4"}));
    a = ask("fetch 2 from c1");
    EXPECT_EQ(codes(a), "ARK");
    EXPECT_EQ(ids(a), v({"5"}));
    a = ask("fetch 2 from c1");  // the exhausted cursor was closed
    EXPECT_EQ(answer_code(a), CODE_CURSOR_NO_EXIST);
}

TEST_F(CursorServer, FetchAllNegativeAndClose) {
    ask("declare c2 cursor for select id from cur_t order by id");
    ask("open c2");
    ClientAnswer a = ask("fetch -1 from c2");
    EXPECT_EQ(codes(a), "AK");
    a = ask("fetch 1 from c2");
    EXPECT_EQ(ids(a), v({"1"}));
    a = ask("fetch 0 from c2");
    EXPECT_EQ(ids(a), v({"2", "3", "4", "5"}));
    EXPECT_EQ(answer_code(ask("fetch 1 from c2")), CODE_CURSOR_NO_EXIST);

    ask("declare c3 cursor for select id from cur_t");
    EXPECT_EQ(answer_code(ask("fetch 1 from c3")), CODE_NOT_OPEN);
    EXPECT_EQ(codes(ask("close c3")), "K");
    EXPECT_EQ(answer_code(ask("fetch 1 from c3")), CODE_CURSOR_NO_EXIST);
    EXPECT_EQ(codes(ask("close no_such_cursor")), "K");
}

TEST_F(CursorServer, LimitOffsetAndNoFrom) {
    ask("declare c4 cursor for select id from cur_t order by id limit 3 offset 2");
    ask("open c4");
    ClientAnswer a = ask("fetch 0 from c4");
    EXPECT_EQ(ids(a), v({"3", "4", "5"}));

    ask("declare cw cursor for with w as (select id from cur_t where id > 3) select id from w order by id");
    ask("open cw");
    EXPECT_EQ(ids(ask("fetch 0 from cw")), v({"4", "5"}));

    ask("declare c5 cursor for select 42");
    ask("open c5");
    a = ask("fetch 5 from c5");
    EXPECT_EQ(ids(a), v({"42"}));
    EXPECT_EQ(answer_code(ask("fetch 1 from c5")), CODE_CURSOR_NO_EXIST);
}

TEST_F(CursorServer, NamesCompareAsCatalogNames) {
    ask("declare Cx cursor for select id from cur_t");
    EXPECT_EQ(answer_code(ask("declare CX cursor for select id from cur_t")), CODE_CURSOR_EXIST);
    EXPECT_EQ(answer_code(ask("declare cx cursor for select id from cur_t")), CODE_CURSOR_EXIST);
}

TEST_F(CursorServer, OpenArgumentsAreCountedAndTyped) {
    ClientAnswer a = ask("declare c6(lo int) cursor for select id from cur_t where id > lo order by id");
    ASSERT_EQ(answer_code(a), 0) << (a.error() ? a.error()->text : "");
    EXPECT_EQ(answer_code(ask("open c6(1, 2)")), CODE_ARG_COUNT);
    EXPECT_EQ(answer_code(ask("open c6(cast('2020-01-01' as date))")), CODE_ARG_TYPES);
    a = ask("open c6(3)");
    ASSERT_EQ(answer_code(a), 0) << (a.error() ? a.error()->text : "");
    EXPECT_EQ(ids(ask("fetch 0 from c6")), v({"4", "5"}));
}

TEST_F(CursorServer, MaxCursorNumRefusesAboveTheSetting) {
    // the default "max_cursor_num" is 100: a session holding 100 may declare one more
    for (int i = 0; i < 101; i++) {
        ClientAnswer a = ask("declare m" + std::to_string(i) + " cursor for select 1");
        ASSERT_EQ(answer_code(a), 0) << i << ": " << (a.error() ? a.error()->text : "");
    }
    EXPECT_EQ(answer_code(ask("declare m101 cursor for select 1")), CODE_TOO_MANY);
    ask("close m0");
    EXPECT_EQ(answer_code(ask("declare m101 cursor for select 1")), 0);
}

TEST_F(CursorServer, ImmediateRunsInTheCallersTransaction) {
    EXPECT_EQ(codes(ask("execute immediate null")), "K");
    run_ok(c, "set auto_commit off");
    ClientAnswer a = ask("execute immediate 'insert into cur_t values (77, ''x'')'");
    ASSERT_EQ(answer_code(a), 0) << (a.error() ? a.error()->text : "");
    EXPECT_EQ(ids(ask("select id from cur_t where id = 77")), v({"77"}));
    run_ok(c, "rollback");
    EXPECT_TRUE(ids(ask("select id from cur_t where id = 77")).empty());
    a = ask("execute immediate 'insert into cur_t values (1, ''dup'')'");
    EXPECT_NE(answer_code(a), 0);  // the inner statement's own error
    run_ok(c, "rollback");
    // a text of two statements is refused whole: neither runs
    a = ask("execute immediate 'insert into cur_t values (78, ''y''); insert into cur_t values (79, ''z'')'");
    EXPECT_NE(answer_code(a), 0);
    EXPECT_TRUE(ids(ask("select id from cur_t where id in (78, 79)")).empty());
    run_ok(c, "rollback");
}

TEST_F(CursorServer, DisconnectAndSwitchLetGoOfTheTables) {
    {
        SvClient holder;
        ClientAnswer a;
        ASSERT_TRUE(holder.login(how(), &a));
        ASSERT_TRUE(holder.request("declare h1 cursor for select id from cur_t", &a));
        ASSERT_EQ(answer_code(a), 0);
        ASSERT_TRUE(holder.request("open h1", &a));
        ASSERT_TRUE(holder.request("fetch 1 from h1", &a));
        // while the cursor is open its plan holds the table: the index build times out
        a = ask("create index cur_t_v on cur_t(v)");
        EXPECT_NE(answer_code(a), 0);
        holder.close();
    }
    // the closed connection's cursor no longer holds the table: the index build proceeds
    // (the server ends the connection on its own thread, so allow it a moment)
    ClientAnswer a;
    for (int i = 0; i < 5; i++) {
        a = ask("create index cur_t_v on cur_t(v)");
        if (answer_code(a) == 0) break;
    }
    EXPECT_EQ(answer_code(a), 0) << (a.error() ? a.error()->text : "");

    ask("declare s1 cursor for select id from cur_t");
    ask("open s1");
    a = ask("use SYSTEM user = SYSDBA password = 'KOLMEN'");
    ASSERT_EQ(answer_code(a), 0) << (a.error() ? a.error()->text : "");
    EXPECT_EQ(answer_code(ask("fetch 1 from s1")), CODE_CURSOR_NO_EXIST);
    a = ask("drop index cur_t_v");
    EXPECT_EQ(answer_code(a), 0) << (a.error() ? a.error()->text : "");
}

}  // namespace
