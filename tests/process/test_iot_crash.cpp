// test_iot_crash.cpp: an index-organised table under kill -9. Committed inserts (enough
// to split pages over several levels), updates of non-key and key columns and deletes are
// all there after the restart, rolled forward from the redo log; the changes of a
// transaction left open at the kill are rolled back, its inserted keys free again, also
// when its later statements split lets holding its earlier changes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int START_MS = 120000;

struct IotCrash : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    void SetUp() override { use_durable_settings(inst); }
    std::unique_ptr<ServerProc> start() {
        std::unique_ptr<ServerProc> p;
        EXPECT_TRUE(start_server(inst, &p, {}, START_MS));
        return p;
    }
    void ok(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_TRUE(!a.closed && !a.error()) << sql << ": " << error_text(a);
    }
    // id -> v of every row, read by a full scan.
    std::map<int64_t, int64_t> rows(SvClient& c, const std::string& where = "") {
        ClientAnswer a;
        std::map<int64_t, int64_t> out;
        EXPECT_TRUE(c.request("select id, v from ic" + where, &a));
        EXPECT_FALSE(a.error()) << error_text(a);
        uint32_t t0 = 0, t1 = 0;
        for (const WireMsg& m : a.msgs) {
            if (m.code == 'A' && m.columns.size() >= 2) {
                t0 = m.columns[0].type_id;
                t1 = m.columns[1].type_id;
            }
            if (m.code != 'R' || m.values.size() < 2) continue;
            out[std::stoll(wire_value_text(t0, m.values[0]))] = std::stoll(wire_value_text(t1, m.values[1]));
        }
        return out;
    }
};

TEST_F(IotCrash, CommittedChangesSurviveAndAnOpenTransactionIsRolledBack) {
    std::map<int64_t, int64_t> want;
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ok(c, "create table ic (id integer primary key, v integer, pad varchar(200)) organization index");
        // 1500 rows of about 230 bytes: many leaves and a non-leaf level above them
        for (int i = 0; i < 1500; i++) {
            int id = (i * 7919) % 1500;
            ok(c, "insert into ic values (" + std::to_string(id) + ", " + std::to_string(id) + ", '" +
                      std::string(200, char('a' + id % 26)) + "')");
            want[id] = id;
        }
        ok(c, "update ic set v = v + 1000 where id < 100");
        for (int id = 0; id < 100; id++) want[id] += 1000;
        ok(c, "update ic set id = id + 5000 where id >= 1400");
        for (int id = 1400; id < 1500; id++) {
            want[id + 5000] = want[id];
            want.erase(id);
        }
        ok(c, "delete from ic where id >= 200 and id < 300");
        for (int id = 200; id < 300; id++) want.erase(id);
        // a transaction left open: none of it may survive
        ok(c, "begin");
        ok(c, "insert into ic values (9000, 1, 'open')");
        ok(c, "update ic set v = -1 where id < 50");
        ok(c, "delete from ic where id >= 300 and id < 400");
        ok(c, "update ic set id = id + 20000 where id >= 1000 and id < 1010");
        // the server is killed when p goes out of scope, with the transaction open
    }
    auto p = start();
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    EXPECT_EQ(rows(c), want);
    // the keys of the rolled-back insert and moves are free, the moved-from keys taken
    ok(c, "insert into ic values (9000, 2, 'again')");
    ok(c, "insert into ic values (21000, 2, 'again')");
    ClientAnswer a;
    ASSERT_TRUE(c.request("insert into ic values (1000, 0, 'dup')", &a));
    EXPECT_TRUE(a.error());
    EXPECT_EQ(rows(c, " where id >= 300 and id < 400").size(), 100u);
}

// A transaction whose later statement splits lets holding the rows its earlier statements
// changed, killed before its commit: every committed row is there as committed, none of
// the open transaction's changes is, and the kept row count agrees.
TEST_F(IotCrash, AnOpenTransactionWhoseLetsSplitUnderItIsRolledBackWhole) {
    std::map<int64_t, int64_t> want;
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ok(c, "create table src (n integer)");
        ok(c, "insert into src values (1)");
        for (int step = 1; step < 8192; step *= 2)
            ok(c, "insert into src select n + " + std::to_string(step) + " from src");
        ok(c, "create table ic (id integer primary key, v integer, pad varchar(1000)) organization index");
        ok(c, "insert into ic select n, n, rpad('c', 900, 'c') from src where n <= 2000");
        for (int id = 1; id <= 2000; id++) want[id] = id;
        ok(c, "begin");
        ok(c, "update ic set v = -1 where id <= 1000");
        ok(c, "delete from ic where id > 1500 and id <= 1800");
        // the last let fills with this statement's rows, then splits under the next one
        ok(c, "insert into ic select n, 0, rpad('o', 900, 'o') from src where n > 2000 and n <= 6000");
        ok(c, "insert into ic select n, 0, rpad('p', 900, 'p') from src where n > 6000");
        // another session reads the committed rows only, from the lets as they are now
        SvClient r;
        ASSERT_TRUE(log_in(r, login_of(inst), *p));
        EXPECT_EQ(rows(r), want);
        // killed with the transaction open when p goes out of scope
    }
    auto p = start();
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    EXPECT_EQ(rows(c), want);
    ClientAnswer a;
    ASSERT_TRUE(c.request("select count(*) from ic", &a));
    ASSERT_FALSE(a.error()) << error_text(a);
    std::string count;
    uint32_t type = 0;
    for (const WireMsg& m : a.msgs) {
        if (m.code == 'A' && !m.columns.empty()) type = m.columns[0].type_id;
        if (m.code == 'R' && !m.values.empty()) count = wire_value_text(type, m.values[0]);
    }
    EXPECT_EQ(count, "2000");
    ok(c, "insert into ic values (8001, 1, 'free again')");
}

}  // namespace
