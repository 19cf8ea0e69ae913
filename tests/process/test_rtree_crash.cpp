// test_rtree_crash.cpp: an R-tree index under kill -9. Rows are inserted, some deleted
// and some moved one statement at a time (each acknowledged), the server is killed and
// started again: recovery rolls the index's lets forward, and every spatial search
// through the index gives exactly the rows the statements left.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int START_MS = 120000;

struct RtCrash : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    void SetUp() override { use_durable_settings(inst); }
    std::unique_ptr<ServerProc> start() {
        std::unique_ptr<ServerProc> p;
        EXPECT_TRUE(start_server(inst, &p, {}, START_MS));
        return p;
    }
    static std::vector<int64_t> ids(const ClientAnswer& a) {
        std::vector<int64_t> out;
        uint32_t type = 0;
        for (const WireMsg& m : a.msgs) {
            if (m.code == 'A' && !m.columns.empty()) type = m.columns[0].type_id;
            if (m.code != 'R' || m.values.empty()) continue;
            out.push_back(std::stoll(wire_value_text(type, m.values[0])));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The rows of a one-column text answer joined (an EXPLAIN's plan).
    static std::string text(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        EXPECT_TRUE(c.request(sql, &a)) << sql;
        std::string out;
        uint32_t type = 0;
        for (const WireMsg& m : a.msgs) {
            if (m.code == 'A' && !m.columns.empty()) type = m.columns[0].type_id;
            if (m.code == 'R' && !m.values.empty()) out += wire_value_text(type, m.values[0]) + "\n";
        }
        return out;
    }
    static void ok(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_TRUE(!a.closed && !a.error()) << sql << ": " << error_text(a);
    }
    static std::vector<int64_t> query(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        EXPECT_TRUE(c.request(sql, &a)) << sql;
        EXPECT_TRUE(!a.closed && !a.error()) << sql << ": " << error_text(a);
        return ids(a);
    }
};

TEST_F(RtCrash, TheIndexIsRolledForwardAfterKillNine) {
    std::vector<int64_t> want;
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ok(c, "create table rc (id integer, p point)");
        ok(c, "create index rc_i on rc(p) indextype is rtree");
        // enough rows for leaf and root splits, one acknowledged statement each
        for (int k = 1; k <= 600; k++)
            ok(c, "insert into rc values (" + std::to_string(k) + ", point(" + std::to_string(k % 97) + ", " +
                      std::to_string(k % 89) + "))");
        ok(c, "delete from rc where mod(id, 7) = 0");
        ok(c, "update rc set p = point(500, 500) where mod(id, 11) = 0");
        // killed by the destructor, nothing flushed on purpose
    }
    auto p = start();
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    // the searches below go through the index
    EXPECT_NE(text(c, "explain select id from rc where p bwithin box(0, 0, 20, 20)").find("RtdxScan"), std::string::npos);
    struct Box {
        const char* sql;
        double x1, y1, x2, y2;
    } boxes[] = {{"box(0, 0, 20, 20)", 0, 0, 20, 20},
                 {"box(40, 10, 60, 88)", 40, 10, 60, 88},
                 {"box(499, 499, 501, 501)", 499, 499, 501, 501},
                 {"box(0, 0, 1000, 1000)", 0, 0, 1000, 1000}};
    for (const Box& b : boxes) {
        // the rows the statements left, by hand
        std::vector<int64_t> expect;
        for (int k = 1; k <= 600; k++) {
            if (k % 7 == 0) continue;
            double x = k % 11 == 0 ? 500 : k % 97, y = k % 11 == 0 ? 500 : k % 89;
            if (x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2) expect.push_back(k);
        }
        EXPECT_EQ(query(c, std::string("select id from rc where p bwithin ") + b.sql), expect) << b.sql;
    }
    auto all = query(c, "select id from rc where p bwithin box(0, 0, 1000, 1000)");
    EXPECT_EQ(all.size(), size_t(600 - 600 / 7));
    auto moved = query(c, "select id from rc where p bwithin box(499, 499, 501, 501)");
    for (int64_t id : moved) EXPECT_EQ(id % 11, 0);
    EXPECT_EQ(moved.size(), size_t(54 - 7));
    // the index takes rows again after recovery
    ok(c, "insert into rc values (9999, point(-50, -50))");
    EXPECT_EQ(query(c, "select id from rc where p bwithin box(-51, -51, -49, -49)"), (std::vector<int64_t>{9999}));
}

}  // namespace
