// test_dml_wire.cpp: the answers of DML statements over the wire, through the client
// library against one real server: 'I' per stored row, 'U' and 'D' counts (none for a
// client of version 199), the rows of LIMIT, OFFSET and SELECT without FROM, the '.'
// cancel of a streaming result, the NUMERIC description, bulk parameter rows, spatial
// parameters, and a LOCK TABLE wait running out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "harness/wire_bytes.h"
#include "server_session.h"

namespace {

constexpr int CODE_OF_12 = 13001;    // unique key violated
constexpr int CODE_OF_900 = 14012;   // lock not granted in time
constexpr int CODE_OF_1276 = 5266;   // no bulk parameters for the statement
constexpr int CODE_OF_71 = 17003;    // wrong data format

struct DmlWire : ::testing::Test {
    static TestInstance* inst;
    static std::unique_ptr<ServerProc> proc;
    // Why the suite's server did not come up: every test fails with it (a failure recorded
    // in SetUpTestSuite itself would only mark the tests skipped).
    static std::string start_failure;
    static void SetUpTestSuite() {
        inst = new TestInstance(InstanceSetup::Made);
        ::testing::AssertionResult up = start_server(*inst, &proc);
        if (!up) start_failure = up.message();
    }
    static void TearDownTestSuite() {
        proc.reset();
        delete inst;
    }
    static ClientLogin how(int version = 301) {
        ClientLogin h = login_of(*inst);
        h.version = version;
        return h;
    }
    SvClient c;
    ClientAnswer a;
    void SetUp() override {
        ASSERT_EQ(start_failure, "");
        ASSERT_TRUE(c.login(how(), &a)) << proc->output();
    }
    // Runs sql and expects no error.
    void ok(SvClient& cl, const std::string& sql) {
        ClientAnswer r;
        ASSERT_TRUE(cl.request(sql, &r)) << sql;
        ASSERT_EQ(r.error(), nullptr) << sql << ": " << r.error()->text;
    }
    // The codes of the messages before 'K', e.g. "AR" or "II".
    static std::string codes(const ClientAnswer& r) {
        std::string s;
        for (const WireMsg& m : r.msgs)
            if (m.code != 'K') s += m.code;
        return s;
    }
    static const WireMsg* first(const ClientAnswer& r, char code) {
        for (const WireMsg& m : r.msgs)
            if (m.code == code) return &m;
        return nullptr;
    }
    static int count_of_code(const ClientAnswer& r, char code) {
        int n = 0;
        for (const WireMsg& m : r.msgs) n += m.code == code;
        return n;
    }
    static std::string be32(uint32_t v) {
        char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return std::string(b, 4);
    }
    static WireParam int_param(int32_t v) { return {"", 1, 5, {false, be32(uint32_t(v))}}; }
    static WireParam text_param(const std::string& s) { return {"", 1, 30, {false, s}}; }
    static WireParam spatial_param(uint16_t type, const std::string& bytes) { return {"", 1, type, {false, bytes}}; }
};
TestInstance* DmlWire::inst = nullptr;
std::unique_ptr<ServerProc> DmlWire::proc;
std::string DmlWire::start_failure;

TEST_F(DmlWire, InsertAnswersOneRowidPerRowAndCountsForTheOtherForms) {
    ok(c, "create table w_ins (id integer primary key, name varchar(10))");
    ASSERT_TRUE(c.request("insert into w_ins values (1, 'a'), (2, 'b')", &a));
    EXPECT_EQ(codes(a), "II") << "one 'I' per stored row and no count";
    for (const WireMsg& m : a.msgs)
        if (m.code == 'I') {
            EXPECT_EQ(m.text.size(), 24u) << "the base64 of the 16-byte ROWID";
        }
    EXPECT_NE(a.msgs[0].text, a.msgs[1].text);

    ASSERT_TRUE(c.request("insert into w_ins select id + 10, name from w_ins where id < 0", &a));
    ASSERT_EQ(codes(a), "U");
    EXPECT_EQ(first(a, 'U')->count, 0u) << "INSERT ... SELECT of nothing answers 'U' 0";

    ASSERT_TRUE(c.request("update w_ins set name = 'x'", &a));
    ASSERT_EQ(codes(a), "U");
    EXPECT_EQ(first(a, 'U')->count, 2u);
    ASSERT_TRUE(c.request("delete from w_ins where id = 2", &a));
    ASSERT_EQ(codes(a), "D");
    EXPECT_EQ(first(a, 'D')->count, 1u);

    // a client of protocol version 199 gets no UPDATE or DELETE count
    SvClient old;
    ASSERT_TRUE(old.login(how(199), &a)) << proc->output();
    ASSERT_TRUE(old.request("update w_ins set name = 'y'", &a));
    EXPECT_EQ(a.error(), nullptr);
    EXPECT_EQ(codes(a), "");
    ASSERT_TRUE(old.request("delete from w_ins where id = 1", &a));
    EXPECT_EQ(codes(a), "");
}

// An INSERT through a view whose INSTEAD OF trigger takes each row answers as a table's
// VALUES insert does, one 'I' per row (no row id exists: the bytes are zero); the SELECT
// form answers no count.
TEST_F(DmlWire, InsertThroughAViewsTriggerAnswersOneRowidPerValuesRow) {
    ok(c, "create table w_vb (id integer, v integer)");
    ok(c, "create view w_vv as select id, v from w_vb");
    ok(c, "CREATE TRIGGER w_vv_i INSTEAD OF INSERT ON w_vv FOR EACH ROW\n"
          "BEGIN\n"
          "  INSERT INTO w_vb VALUES (:new.id, :new.v);\n"
          "END");
    ASSERT_TRUE(c.request("insert into w_vv values (1, 1), (2, 2), (3, 3)", &a));
    EXPECT_EQ(a.error(), nullptr);
    EXPECT_EQ(codes(a), "III");
    EXPECT_EQ(first(a, 'I')->text, "AAAAAAAAAAAAAAAAAAAAAA==");
    ASSERT_TRUE(c.request("insert into w_vv select id + 10, v from w_vb", &a));
    EXPECT_EQ(a.error(), nullptr);
    EXPECT_EQ(codes(a), "");
}

// Only a statement the client sent answers with 'I', 'U' or 'D': the changes of a function
// that a SELECT calls, of a block, of a procedure and of a trigger send nothing, so a
// SELECT's answer is its columns and rows alone, and a client never reads another
// statement's count as its own.
TEST_F(DmlWire, ChangesMadeByProceduralCodeSendNoCounts) {
    ok(c, "create table w_pl (id integer, v integer)");
    ok(c, "insert into w_pl values (1, 1), (2, 2), (3, 3)");
    ok(c, "create table w_pl_log (id integer)");
    ok(c, "CREATE OR REPLACE FUNCTION w_pl_touch(i INT) RETURN INT AS\n"
          "BEGIN\n"
          "  INSERT INTO w_pl_log VALUES (i);\n"
          "  UPDATE w_pl_log SET id = id;\n"
          "  DELETE FROM w_pl_log WHERE id < 0;\n"
          "  RETURN i;\n"
          "END");
    ok(c, "CREATE OR REPLACE PROCEDURE w_pl_proc AS\n"
          "BEGIN\n"
          "  UPDATE w_pl_log SET id = id;\n"
          "END");
    ok(c, "CREATE OR REPLACE TRIGGER w_pl_trg AFTER INSERT ON w_pl FOR EACH ROW\n"
          "BEGIN\n"
          "  INSERT INTO w_pl_log VALUES (0);\n"
          "END");
    struct Case {
        const char* sql;
        const char* codes;
    };
    const Case cases[] = {
        {"select w_pl_touch(id) from w_pl order by id", "ARRR"},
        {"select count(*) from w_pl where w_pl_touch(id) > 1", "AR"},
        {"BEGIN UPDATE w_pl_log SET id = id; END", ""},
        {"DECLARE n INT; BEGIN n := w_pl_touch(5); END", ""},
        {"call w_pl_proc()", ""},
        {"insert into w_pl values (4, 4)", "I"},
        {"select id from w_pl where id = 4", "AR"},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(c.request(k.sql, &a)) << k.sql;
        EXPECT_EQ(a.error(), nullptr) << k.sql << ": " << a.error()->text;
        EXPECT_EQ(codes(a), k.codes) << k.sql;
    }
    // the statement's own count is still the client's
    ASSERT_TRUE(c.request("update w_pl set v = v + 1", &a));
    ASSERT_EQ(codes(a), "U");
    EXPECT_EQ(first(a, 'U')->count, 4u);
    // and procedural code still reads the count of its own statements
    ASSERT_TRUE(c.request("DECLARE n INT; BEGIN UPDATE w_pl SET v = v WHERE id < 3; n := SQL%ROWCOUNT; "
                          "INSERT INTO w_pl_log VALUES (100 + n); END",
                          &a));
    EXPECT_EQ(a.error(), nullptr);
    ASSERT_TRUE(c.request("select count(*) from w_pl_log where id = 102", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
}

// A statement whose function changes the table the statement scans answers, and soon:
// the scan holds no page latch while the function runs (it waited for itself for good).
TEST_F(DmlWire, AFunctionChangingTheScannedTableDoesNotHangItsStatement) {
    ok(c, "create table w_self (a integer, b integer)");
    ok(c, "insert into w_self values (1, 1), (2, 2), (3, 3)");
    ok(c, "create table w_self_i (a integer primary key, b integer) organization index");
    ok(c, "insert into w_self_i values (1, 1), (2, 2), (3, 3)");
    ok(c, "CREATE OR REPLACE FUNCTION w_self_f(i INT) RETURN INT AS\n"
          "BEGIN\n"
          "  INSERT INTO w_self VALUES (i + 100, 0);\n"
          "  UPDATE w_self SET b = b + 1 WHERE a = i;\n"
          "  INSERT INTO w_self_i VALUES (i + 100, 0);\n"
          "  UPDATE w_self_i SET b = b + 1 WHERE a = i;\n"
          "  RETURN i;\n"
          "END");
    ClientLogin quick = how();
    quick.timeout_ms = 20000;  // a hang shows as a closed answer, not a stuck suite
    SvClient q;
    ASSERT_TRUE(q.login(quick, &a)) << proc->output();
    struct Case {
        const char* sql;
        const char* codes;
    };
    const Case cases[] = {
        {"select w_self_f(a) from w_self where a < 10", "ARRR"},
        {"select a from w_self where a < 10 and w_self_f(a + 10) > 0", "ARRR"},
        {"select w_self_f(a + 1000) from w_self_i where a < 10", "ARRR"},
        {"update w_self set b = 0 where a < 10 and w_self_f(a + 2000) > 0", "U"},
        {"update w_self_i set b = 0 where a < 10 and w_self_f(a + 3000) > 0", "U"},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(q.request(k.sql, &a)) << k.sql << (a.closed ? ": no answer in time" : "");
        EXPECT_EQ(a.error(), nullptr) << k.sql << ": " << a.error()->text;
        EXPECT_EQ(codes(a), k.codes) << k.sql;
    }
}

TEST_F(DmlWire, SelectRowsUnderLimitOffsetAndWithoutFrom) {
    ok(c, "create table w_sel (id integer primary key, n numeric(10,2))");
    ok(c, "insert into w_sel values (1, 1.5), (2, 2.5), (3, NULL)");
    struct Case {
        const char* sql;
        const char* codes;
    };
    const Case cases[] = {
        {"select id from w_sel limit 0", "A"},
        {"select id from w_sel order by id limit 10 offset 3", "A"},
        {"select id from w_sel order by id limit 10 offset 10", "A"},
        {"select id from w_sel order by id limit 2 offset 1", "ARR"},
        {"select 1", "AR"},
        {"select 1 limit 0", "A"},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(c.request(k.sql, &a)) << k.sql;
        EXPECT_EQ(codes(a), k.codes) << k.sql;
    }
    ASSERT_TRUE(c.request("select id, n, n * 2 from w_sel order by id limit 1", &a));
    const WireMsg* head = first(a, 'A');
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(head->columns.size(), 3u);
    EXPECT_EQ(head->columns[1].prec, (10u << 16) | 2u) << "a declared precision goes as it is";
    EXPECT_EQ(head->columns[2].type_id, uint32_t(WIRE_TYPE_NUMERIC));
    EXPECT_EQ(head->columns[2].prec, WIRE_NUMERIC_DEFAULT_PREC) << "NUMERIC without precision is described as 38,6";
}

TEST_F(DmlWire, DotStopsAStreamingResultAtAMultipleOf200) {
    ok(c, "create table w_many (id integer primary key)");
    // 1,000 rows in ten statements of 100
    for (int k = 0; k < 10; k++) {
        std::string sql = "insert into w_many values ";
        for (int i = 0; i < 100; i++) sql += (i ? ", (" : "(") + std::to_string(k * 100 + i) + ")";
        ok(c, sql);
    }
    // a million rows fill the socket long before the client reads; the '.' is waiting
    // when the server next looks after a 200th row
    std::string req;
    wire_put_request(req, "select a.id from w_many a, w_many b", {}, 301);
    ASSERT_TRUE(c.send_raw(req));
    usleep(300 * 1000);
    ASSERT_TRUE(c.cancel());
    ASSERT_TRUE(c.read_answer(&a));
    EXPECT_EQ(a.error(), nullptr) << (a.error() ? a.error()->text : "");
    int rows = count_of_code(a, 'R');
    EXPECT_GT(rows, 0);
    EXPECT_EQ(rows % 200, 0) << rows;
    EXPECT_LT(rows, 1000000) << "the result ended early";
    // the session goes on
    ASSERT_TRUE(c.request("select count(*) from w_many", &a));
    EXPECT_EQ(codes(a), "AR");
}

// A '.' written together with its request arrives in the request's own chunk: the
// server must still see it at its first look, after the 200th row.
TEST_F(DmlWire, DotInTheRequestsOwnWriteStopsAtTheFirstLook) {
    ok(c, "create table w_dot (id integer primary key)");
    for (int k = 0; k < 5; k++) {
        std::string sql = "insert into w_dot values ";
        for (int i = 0; i < 200; i++) sql += (i ? ", (" : "(") + std::to_string(k * 200 + i) + ")";
        ok(c, sql);
    }
    std::string req;
    wire_put_request(req, "select id from w_dot", {}, 301);
    ASSERT_TRUE(c.send_raw(req + "."));
    ASSERT_TRUE(c.read_answer(&a));
    EXPECT_EQ(a.error(), nullptr) << (a.error() ? a.error()->text : "");
    EXPECT_EQ(count_of_code(a, 'R'), 200);
    // the stop belonged to that request: the next one gets every row
    ASSERT_TRUE(c.request("select id from w_dot", &a));
    EXPECT_EQ(count_of_code(a, 'R'), 1000);
}

TEST_F(DmlWire, BulkParameterRows) {
    ok(c, "create table w_bulk (id integer primary key, name varchar(10))");
    ok(c, "insert into w_bulk values (3, 'taken')");
    std::vector<std::vector<WireParam>> rows;
    for (int id : {1, 2, 3, 4, 5}) rows.push_back({int_param(id), text_param("r")});
    ASSERT_TRUE(c.request("insert into w_bulk values (?, ?)", &a, rows));
    ASSERT_GE(codes(a).size(), 2u) << codes(a);
    EXPECT_EQ(codes(a).substr(0, 2), "UE") << "the rows done, then the error of the third";
    EXPECT_EQ(first(a, 'U')->count, 2u);
    EXPECT_EQ(answer_code(a), CODE_OF_12);

    ok(c, "insert into w_bulk values (10, 'a'), (11, 'b'), (12, 'c'), (13, 'd')");
    std::vector<std::vector<WireParam>> del;
    for (int id : {10, 11, 12, 13}) del.push_back({int_param(id)});
    ASSERT_TRUE(c.request("delete from w_bulk where id = ?", &a, del));
    ASSERT_EQ(codes(a), "D");
    EXPECT_EQ(first(a, 'D')->count, 4u);

    // the second parameter row divides by zero: the first row's delete is counted
    ok(c, "insert into w_bulk values (20, 'a'), (21, 'b')");
    std::vector<std::vector<WireParam>> bad = {{int_param(1)}, {int_param(0)}};
    ASSERT_TRUE(c.request("delete from w_bulk where id = 20 / ?", &a, bad));
    ASSERT_GE(codes(a).size(), 2u) << codes(a);
    EXPECT_EQ(codes(a).substr(0, 2), "DE");
    EXPECT_EQ(first(a, 'D')->count, 1u);

    ok(c, "create table w_bsrc (id integer, name varchar(10))");
    std::vector<std::vector<WireParam>> two = {{int_param(1)}, {int_param(2)}};
    const char* refused[] = {
        "merge into w_bulk t using w_bsrc s on (t.id = s.id + ?) when matched then update set t.name = s.name",
        "insert all into w_bulk values (id, name) into w_bsrc values (id, name) select ? id, 'm' name from dual",
    };
    for (const char* sql : refused) {
        ASSERT_TRUE(c.request(sql, &a, two)) << sql;
        EXPECT_EQ(answer_code(a), CODE_OF_1276) << sql << ": " << (a.error() ? a.error()->text : "no error");
    }
}

// A bound POINT, BOX or GEOMETRY is the value its text would be: stored, read back,
// compared and searched through an R-tree alike. A polygon whose parts do not fit its
// bytes fails its request alone; the connection goes on.
TEST_F(DmlWire, SpatialParametersAreTheValuesTheirTextsWouldBe) {
    constexpr uint16_t GEOMETRY = 35, POINT = 36, BOX = 37, POLYGON = 39;
    ok(c, "create table w_sp (id integer, p point, b box)");
    ASSERT_TRUE(c.request("insert into w_sp values (?, ?, ?)", &a,
                          {{int_param(1), spatial_param(POINT, wire_doubles({1.5, -2})),
                            spatial_param(BOX, wire_doubles({0, 0, 10, 5.25}))}}));
    ASSERT_EQ(a.error(), nullptr) << a.error()->text;
    ok(c, "insert into w_sp values (2, point(20, 20), box(20, 20, 30, 30))");
    ASSERT_TRUE(c.request("select id, getx(p), gety(p), to_char(b) from w_sp order by id", &a));
    EXPECT_EQ(answer_rows(a), (std::vector<std::string>{"1|1.5|-2|0,0,10,5.25", "2|20|20|20,20,30,30"}));
    ok(c, "create index w_spi on w_sp(b) indextype is rtree");
    struct Case {
        std::initializer_list<double> box;
        std::vector<std::string> ids;
    } cases[] = {{{9, 5, 11, 6}, {"1"}}, {{25, 25, 40, 40}, {"2"}}, {{9, 5, 21, 21}, {"1", "2"}}, {{11, 6, 19, 19}, {}}};
    for (const char* sql : {"select id from w_sp where b bintersects ? order by id",
                            "select /*+ index(w_sp w_spi) */ id from w_sp where b bintersects ? order by id"})
        for (const Case& k : cases) {
            ASSERT_TRUE(c.request(sql, &a, {{spatial_param(BOX, wire_doubles(k.box))}})) << sql;
            EXPECT_EQ(answer_rows(a), k.ids) << sql << " " << *k.box.begin();
        }
    // a shape whose box is (1, 1, 2, 2), its 10 header bytes after it
    ok(c, "create table w_sg (id integer, g geometry)");
    ASSERT_TRUE(c.request("insert into w_sg values (1, ?)", &a,
                          {{spatial_param(GEOMETRY, wire_doubles({1, 1, 2, 2}) + std::string(10, '\0'))}}));
    ASSERT_EQ(a.error(), nullptr) << a.error()->text;
    ASSERT_TRUE(c.request("select id from w_sg where g bintersects box(0, 0, 3, 3)", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
    ASSERT_TRUE(c.request("select id from w_sg where g bintersects box(5, 5, 6, 6)", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{});
    // five parts announced and none sent, then a parameter after it
    std::string five(8, '\0');
    five[0] = 5;
    ASSERT_TRUE(c.request("select id from w_sg where g bintersects ?", &a,
                          {{spatial_param(POLYGON, wire_doubles({0, 0, 1, 1}) + five), int_param(7)}}));
    EXPECT_EQ(answer_code(a), CODE_OF_71);
    ASSERT_TRUE(c.request("select count(*) from w_sg", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
}

TEST_F(DmlWire, EmptyTextsStayEmptyThroughInsertSelectAndMerge) {
    ok(c, "create table w_e (id integer primary key, s varchar(10))");
    ok(c, "create table w_esrc (id integer, s varchar(10))");
    ok(c, "insert into w_esrc values (1, ''), (2, '')");
    ok(c, "insert into w_e select id, s from w_esrc where id = 1");
    ok(c, "merge into w_e t using w_esrc s on (t.id = s.id) when not matched then insert values (s.id, s.s)");
    ASSERT_TRUE(c.request("select id, s from w_e order by id", &a));
    ASSERT_EQ(codes(a), "ARR");
    for (const WireMsg& m : a.msgs) {
        if (m.code != 'R') continue;
        ASSERT_EQ(m.values.size(), 2u);
        EXPECT_FALSE(m.values[1].is_null) << "'' is not NULL";
        EXPECT_EQ(wire_value_text(WIRE_TYPE_CHAR, m.values[1]), "");
    }
}

TEST_F(DmlWire, LockTableFailsWith900WhenItsWaitRunsOut) {
    ok(c, "create table w_lock (id integer)");
    ok(c, "begin");
    ok(c, "lock table w_lock in exclusive mode");
    SvClient other;
    ASSERT_TRUE(other.login(how(), &a));
    ASSERT_TRUE(other.request("lock table w_lock in exclusive mode wait 300", &a));
    EXPECT_EQ(answer_code(a), CODE_OF_900) << (a.error() ? a.error()->text : "no error");
    ok(c, "commit");
    ok(other, "lock table w_lock in exclusive mode wait 300");
}

// A lone client's next request comes while its receiver sleeps in poll: it must wake the
// receiver then, not when the poll's 5 ms run out (every statement of a lone client
// waited that long). 100 statements in a row take well under 100 x 5 ms.
TEST_F(DmlWire, ALoneClientsRequestsDoNotWaitOutTheReceiversPoll) {
    ok(c, "create table w_lone (id integer primary key, n integer)");
    ok(c, "insert into w_lone values (1, 10)");
    ClientAnswer r;
    ASSERT_TRUE(c.request("select n from w_lone where id = 1", &r));  // planned once before the clock
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; i++) {
        ASSERT_TRUE(c.request("select n from w_lone where id = 1", &r));
        ASSERT_EQ(count_of_code(r, 'R'), 1);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 250.0) << "100 point selects one after the other";
}

}  // namespace
