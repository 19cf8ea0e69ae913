// test_prepare_process.cpp: prepared statements against a real server over the wire: the
// PREPARE answers byte for byte ('A', '$', 'K'), executions with new bound values, the
// tree form of a definition statement, the errors by name and count, the settings, the
// cursor form of EXECUTE, the lock references a prepared plan holds until its session
// ends or switches database (or the last cursor over it closes), and the values that "?"
// and ":n" markers mixed in one statement read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int CODE_544 = 19259;   // a prepared statement of that name exists
constexpr int CODE_546 = 19260;   // DEALLOCATE of an unknown name
constexpr int CODE_547 = 19261;   // EXECUTE of an unknown name
constexpr int CODE_1118 = 19218;  // too many prepared statements
constexpr int CODE_1218 = 19297;  // a definition statement with parameters
constexpr int CODE_523 = 19251;   // the prepared name gives no SELECT
constexpr int CODE_208 = 19065;   // no cursor of that name
constexpr uint32_t TYPE_NULL_ID = 1, TYPE_INT_ID = 5, TYPE_CHAR_ID = 30;

std::string be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[size_t(i)] = char(v >> (24 - 8 * i));
    return s;
}
WireParam wire_int(int32_t v) { return {"", 1, uint16_t(TYPE_INT_ID), {false, be32(uint32_t(v))}}; }
WireParam wire_char(const std::string& t) { return {"", 1, uint16_t(TYPE_CHAR_ID), {false, t}}; }

// The rows of an answer as "v1,v2" lines, in order.
std::vector<std::string> rows(const ClientAnswer& a) { return answer_rows(a, ","); }

struct PrepareServer : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> proc;
    SvClient admin;
    void SetUp() override {
        ASSERT_TRUE(start_server(inst, &proc));
        login(admin);
        ok("create table t(id integer primary key, name varchar(20))");
        ok("insert into t values (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
    }
    void login(SvClient& c) { ASSERT_TRUE(log_in(c, login_of(inst), *proc)); }
    ClientAnswer ask(SvClient& c, const std::string& sql, const std::vector<std::vector<WireParam>>& params = {}) {
        ClientAnswer a;
        EXPECT_TRUE(c.request(sql, &a, params)) << sql;
        return a;
    }
    ClientAnswer ok(const std::string& sql, const std::vector<std::vector<WireParam>>& params = {}) {
        ClientAnswer a = ask(admin, sql, params);
        EXPECT_EQ(answer_code(a), 0) << sql << ": " << error_text(a);
        return a;
    }
    int code(const std::string& sql, const std::vector<std::vector<WireParam>>& params = {}) {
        return answer_code(ask(admin, sql, params));
    }
};

TEST_F(PrepareServer, PrepareDescribesAndExecuteRunsWithNewValues) {
    // a SELECT with two typed parameters: its columns, then both parameters, then 'K'
    ClientAnswer a = ok("prepare s as select id, name from t where id = ? or name = ?");
    ASSERT_EQ(answer_codes(a), "A$K");
    EXPECT_EQ(a.msgs[0].columns.size(), 2u);
    ASSERT_EQ(a.msgs[1].columns.size(), 2u);
    for (uint32_t i = 0; i < 2; i++) {
        const WireColumn& p = a.msgs[1].columns[i];
        EXPECT_EQ(p.name, std::string(1, '\0'));  // unnamed: one 0 byte
        EXPECT_EQ(p.flags, i);                    // the number
    }
    EXPECT_EQ(a.msgs[1].columns[0].type_id, TYPE_INT_ID);
    EXPECT_EQ(a.msgs[1].columns[1].type_id, TYPE_CHAR_ID);

    // two executions with other values answer their own rows
    a = ok("? s", {{wire_int(2), wire_char("zz")}});
    EXPECT_EQ(rows(a), (std::vector<std::string>{"2,b"}));
    a = ok("? s", {{wire_int(9), wire_char("d")}});
    EXPECT_EQ(answer_codes(a), "ARK");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"4,d"}));

    // a parameter of no inferable type: no columns, its type 1, and the text form runs
    a = ok("prepare u as select ? from t where id = 1");
    ASSERT_EQ(answer_codes(a), "A$K");
    EXPECT_EQ(a.msgs[0].columns.size(), 0u);
    ASSERT_EQ(a.msgs[1].columns.size(), 1u);
    EXPECT_EQ(a.msgs[1].columns[0].type_id, TYPE_NULL_ID);
    a = ok("? u", {{wire_int(77)}});
    EXPECT_EQ(rows(a), (std::vector<std::string>{"77"}));

    // a prepared UPDATE answers its count; the change is there
    a = ok("prepare up as update t set name = ? where id = ?");
    EXPECT_EQ(answer_codes(a), "$K");
    a = ok("? up", {{wire_char("bb"), wire_int(2)}});
    ASSERT_EQ(answer_codes(a), "UK");
    EXPECT_EQ(a.msgs[0].count, 1u);
    EXPECT_EQ(rows(ok("select name from t where id = 2")), (std::vector<std::string>{"bb"}));
}

TEST_F(PrepareServer, DefinitionStatementsAreKeptAsTreesAndRunAgain) {
    ClientAnswer a = ok("prepare c as create table t2(a integer)");
    EXPECT_EQ(answer_codes(a), "K");
    EXPECT_EQ(code("? c", {{wire_int(1)}}), CODE_1218);
    EXPECT_NE(code("select count(*) from t2"), 0);  // refused before anything ran
    ok("? c");
    EXPECT_EQ(rows(ok("select count(*) from t2")), (std::vector<std::string>{"0"}));
    EXPECT_NE(code("? c"), 0);  // the table exists now: the same statement fails again
}

TEST_F(PrepareServer, NamesCountsAndDeallocate) {
    ok("prepare \"ab\" as select id from t");
    EXPECT_EQ(code("prepare \"AB\" as select id from t"), CODE_544);  // catalog names ignore case
    EXPECT_EQ(code("deallocate nothing_here"), CODE_546);
    EXPECT_EQ(code("? nothing_here"), CODE_547);
    ok("deallocate \"Ab\"");
    EXPECT_EQ(code("? \"ab\""), CODE_547);

    // "max_prepare_num" 100 (the default): the 101st is refused naming the limit
    for (int i = 0; i < 100; i++) ok("prepare p" + std::to_string(i) + " as select id from t where id = ?");
    ClientAnswer a = ask(admin, "prepare p100 as select id from t");
    EXPECT_EQ(answer_code(a), CODE_1118);
    ASSERT_NE(a.error(), nullptr);
    EXPECT_NE(a.error()->text.find("100"), std::string::npos) << a.error()->text;
    ok("deallocate p7");
    ok("prepare p100 as select id from t");
}

TEST_F(PrepareServer, SettingsReuseOffAndSupplementedText) {
    // planned at each execution: the answers stay right
    ok("set prepare_reuse to false");
    ok("prepare up as update t set name = ? where id = ?");
    for (int i = 1; i <= 3; i++) {
        ClientAnswer a = ok("? up", {{wire_char("n" + std::to_string(i)), wire_int(i)}});
        ASSERT_EQ(answer_codes(a), "UK");
        EXPECT_EQ(a.msgs[0].count, 1u);
    }
    EXPECT_EQ(rows(ok("select name from t where id <= 3 order by id")),
              (std::vector<std::string>{"n1", "n2", "n3"}));

    // an error of the executed statement is logged with the EXECUTE text, ':' and the
    // prepared text: the statement as kept (planned at each execution), or the request
    // that prepared it
    ok("set supple_prepare_sql to true");
    ok("prepare ins as insert into t values (?, 'dup')");
    EXPECT_NE(code("? ins", {{wire_int(1)}}), 0);  // a duplicate key
    ok("set prepare_reuse to true");
    ok("prepare ins2 as insert into t values (?, 'dup2')");
    EXPECT_NE(code("? ins2", {{wire_int(2)}}), 0);
    std::string log = inst.read_file("OMLOG/ERROR.LOG");
    EXPECT_NE(log.find("? ins: INSERT INTO \"T\" VALUES (:1,'dup')"), std::string::npos) << log;
    EXPECT_NE(log.find("? ins2:prepare ins2 as insert into t values (?, 'dup2')"), std::string::npos) << log;
}

// A prepared plan holds a lock reference on its table, so CREATE INDEX there waits; the
// reference goes when the session ends or switches database.
TEST_F(PrepareServer, ExecuteAsCursorSendsTheAskedRowsAndLeavesTheCursorOpen) {
    ok("prepare s as select id from t where id > ? order by id");
    // 2 of the 4 rows above 1: 'A', two rows, the cursor left open at the third
    ClientAnswer a = ok("? s as cursor c return 2", {{wire_int(1)}});
    EXPECT_EQ(answer_codes(a), "ARRK");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"2", "3"}));
    // the cursor reads its own copy of the values bound when it opened
    a = ok("fetch 1 from c", {{wire_int(4)}});
    EXPECT_EQ(rows(a), (std::vector<std::string>{"4"}));

    // asking 0 sends 'A' alone; FETCH then starts at the first row
    a = ok("? s as cursor z return 0", {{wire_int(3)}});
    EXPECT_EQ(answer_codes(a), "AK");
    EXPECT_EQ(rows(ok("fetch 0 from z")), (std::vector<std::string>{"4", "5"}));
    EXPECT_EQ(code("fetch 1 from z"), CODE_208);  // exhausted, so closed

    // without RETURN every row goes and the exhausted cursor is closed at once; its name
    // is free again and the session goes on
    a = ok("? s as cursor e", {{wire_int(0)}});
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(code("fetch 1 from e"), CODE_208);
    EXPECT_EQ(rows(ok("? s as cursor e return 1", {{wire_int(4)}})), (std::vector<std::string>{"5"}));
    ok("close e");

    // a prepared statement that is not a SELECT, or no prepared statement, opens nothing
    ok("prepare up as update t set name = ? where id = ?");
    EXPECT_EQ(code("? up as cursor u return 1", {{wire_char("x"), wire_int(1)}}), CODE_523);
    EXPECT_EQ(code("? nothing as cursor u return 1"), CODE_523);
    EXPECT_EQ(code("fetch 1 from u"), CODE_208);
    EXPECT_EQ(rows(ok("select name from t where id = 1")), (std::vector<std::string>{"a"}));

    // a text entry (untyped parameter) is planned for the cursor alone
    ok("prepare tx as select ? from t where id < 3");
    a = ok("? tx as cursor tc return 1", {{wire_int(9)}});
    EXPECT_EQ(answer_codes(a), "ARK");
    EXPECT_EQ(rows(ok("fetch 5 from tc")), (std::vector<std::string>{"9"}));
}

TEST_F(PrepareServer, DeallocateLeavesACursorOverThePlanWorking) {
    ok("set ddl_timeout to 300");
    SvClient user;
    login(user);
    ClientAnswer a = ask(user, "prepare s as select id from t order by id");
    ASSERT_EQ(answer_code(a), 0) << error_text(a);
    a = ask(user, "? s as cursor c return 1");
    ASSERT_EQ(answer_codes(a), "ARK") << error_text(a);
    // DECLARE ... FOR the prepared statement shares the same plan
    a = ask(user, "declare d cursor for s");
    ASSERT_EQ(answer_codes(a), "AK") << error_text(a);
    a = ask(user, "open d");
    ASSERT_EQ(answer_code(a), 0) << error_text(a);
    a = ask(user, "deallocate s");
    ASSERT_EQ(answer_code(a), 0) << error_text(a);
    EXPECT_EQ(answer_code(ask(user, "? s")), CODE_547);
    // the cursor still holds the plan and its table
    a = ask(user, "fetch 2 from c");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(rows(ask(user, "fetch 1 from d")), (std::vector<std::string>{"1"}));
    EXPECT_NE(code("create index ic on t(name)"), 0);
    // closing the last cursor over it frees the plan, and the table with it
    a = ask(user, "close c");
    ASSERT_EQ(answer_code(a), 0) << error_text(a);
    EXPECT_EQ(rows(ask(user, "fetch 1 from d")), (std::vector<std::string>{"2"}));
    EXPECT_NE(code("create index ic on t(name)"), 0);
    a = ask(user, "close d");
    ASSERT_EQ(answer_code(a), 0) << error_text(a);
    EXPECT_EQ(code("create index ic on t(name)"), 0);
}

TEST_F(PrepareServer, LockReferencesGoWithTheSession) {
    ok("set ddl_timeout to 300");
    for (int round = 0; round < 2; round++) {
        SvClient user;
        login(user);
        ClientAnswer a = ask(user, "prepare s as select name from t where id = ?");
        ASSERT_EQ(answer_code(a), 0) << error_text(a);
        std::string idx = round == 0 ? "create index i0 on t(name)" : "create index i1 on t(name, id)";
        EXPECT_NE(code(idx), 0);  // held by the prepared plan
        if (round == 0) {
            user.close();
        } else {
            a = ask(user, "use SYSTEM user = SYSDBA password = 'KOLMEN'");
            ASSERT_EQ(answer_code(a), 0) << error_text(a);
            EXPECT_EQ(answer_code(ask(user, "? s", {{wire_int(1)}})), CODE_547);
        }
        // the connection's teardown runs on the server's own time
        int got = -1;
        for (int tries = 0; tries < 50 && got != 0; tries++) {
            got = code(idx);
            if (got != 0) usleep(100000);
        }
        EXPECT_EQ(got, 0) << "round " << round;
    }
}

// A client binds values by position: each marker reads the value of its own number, and
// "?" after a ":n" written ahead of it never takes the value that ":n" names.
TEST_F(PrepareServer, MixedMarkersReadTheValuesOfTheirOwnNumbers) {
    // the arguments of a stored function are analysed twice (first as a built-in's): the
    // markers the first analysis numbered are taken back
    ok("create or replace function plus1(i int) return int as begin return i + 1; end");
    struct Case {
        const char* select;  // the select list, over the row of id 1
        int n_values;        // bound: 10, 20, 30, ...
        const char* row;
    } cases[] = {
        {":2, ?", 2, "20,10"},        // the "?" takes the number :2 leaves free
        {":2, ?, ?", 3, "20,10,30"},
        {":3, ?", 3, "30,20"},        // a "?" counts the parameters before it
        {"?, :1, ?", 2, "10,10,20"},  // :1 names the first value again
        {":1, ?", 2, "10,20"},
        {":3, :2", 3, "30,20"},
        {"?, plus1(?)", 2, "10,21"},
        {":3, plus1(?)", 3, "30,21"},
    };
    for (const Case& c : cases) {
        std::vector<WireParam> values;
        for (int i = 1; i <= c.n_values; i++) values.push_back(wire_int(10 * i));
        std::string sql = std::string("select ") + c.select + " from t where id = 1";
        EXPECT_EQ(rows(ok(sql, {values})), (std::vector<std::string>{c.row})) << sql;
    }

    // prepared: the parameters are described in number order, and run as written
    ClientAnswer a = ok("prepare s as select :3, :2 from t where id = 1");
    ASSERT_EQ(answer_codes(a), "A$K");
    ASSERT_EQ(a.msgs[1].columns.size(), 2u);
    EXPECT_EQ(a.msgs[1].columns[0].flags, 1u);
    EXPECT_EQ(a.msgs[1].columns[1].flags, 2u);
    EXPECT_EQ(rows(ok("? s", {{wire_int(10), wire_int(20), wire_int(30)}})), (std::vector<std::string>{"30,20"}));

    // the "?" becomes :1 there; taken back from the first analysis, it leaves :3 in place
    a = ok("prepare f as select :3, plus1(?) from t where id = 1");
    ASSERT_EQ(answer_codes(a), "A$K");
    ASSERT_EQ(a.msgs[1].columns.size(), 2u);
    EXPECT_EQ(a.msgs[1].columns[0].flags, 0u);
    EXPECT_EQ(a.msgs[1].columns[1].flags, 2u);
    EXPECT_EQ(rows(ok("? f", {{wire_int(10), wire_int(20), wire_int(30)}})), (std::vector<std::string>{"30,11"}));
}

}  // namespace
