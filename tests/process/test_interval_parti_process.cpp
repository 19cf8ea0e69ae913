// test_interval_parti_process.cpp: sessions that insert past the last bound of a table
// with INTERVAL partitions at the same moment add each needed partition once: every row
// lands, the bounds stay strictly ascending and no interval is made twice.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server_session.h"

namespace {

constexpr int SESSIONS = 4;
constexpr int ROWS = 25;

bool fine(const ClientAnswer& a) { return !a.closed && !a.error(); }

// One multi-row INSERT of session s: ROWS rows of the day given for every row of it.
std::string insert_text(int s, const std::string& day) {
    std::string sql = "insert into ipc values ";
    for (int i = 0; i < ROWS; i++) {
        if (i) sql += ",";
        sql += "(" + std::to_string(s * ROWS + i) + ",'" + day + "')";
    }
    return sql;
}

std::vector<std::string> rows_of(SvClient& c, const std::string& sql) {
    ClientAnswer a;
    EXPECT_TRUE(c.request(sql, &a)) << sql;
    EXPECT_TRUE(fine(a)) << sql << ": " << error_text(a);
    return answer_rows(a);
}

// Sends every session's statement before reading any answer, so the server runs them
// together; each must succeed.
void run_together(std::vector<SvClient>& cs, const std::vector<std::string>& sqls) {
    for (size_t i = 0; i < cs.size(); i++) ASSERT_TRUE(cs[i].send_request(sqls[i])) << sqls[i];
    for (size_t i = 0; i < cs.size(); i++) {
        ClientAnswer a;
        ASSERT_TRUE(cs[i].read_answer(&a)) << sqls[i];
        EXPECT_TRUE(fine(a)) << sqls[i] << ": " << error_text(a);
    }
}

constexpr const char* BOUNDS = "select p.parti_val from sys_partis p, sys_tables t where p.table_id = t.table_id and "
                               "t.table_name = 'IPC' order by p.parti_no";

TEST(IntervalPartiProcess, SessionsPastTheBoundAtOnceAddEachPartitionOnce) {
    TestInstance inst;
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    std::vector<SvClient> cs(SESSIONS);
    for (SvClient& c : cs) ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ClientAnswer a;
    for (const char* sql : {"create table ipc (id integer, d date) partition by range(d) interval 1 month "
                            "partitions (p0 values less than ('2024-01-01'))",
                            "create unique index ipc_u on ipc(id)", "create index ipc_l on ipc(d) local"}) {
        ASSERT_TRUE(cs[0].request(sql, &a)) << sql;
        ASSERT_TRUE(fine(a)) << sql << ": " << error_text(a);
    }

    // The same new month from every session: one partition.
    std::vector<std::string> same;
    for (int s = 0; s < SESSIONS; s++) same.push_back(insert_text(s, "2024-03-1" + std::to_string(s)));
    run_together(cs, same);
    EXPECT_EQ(rows_of(cs[1], BOUNDS), (std::vector<std::string>{"'2024-01-01'", "'2024-04-01'"}));
    EXPECT_EQ(rows_of(cs[2], "select count(*) from ipc partition (sys_p1)"),
              (std::vector<std::string>{std::to_string(SESSIONS * ROWS)}));

    // A month of its own from every session: whatever the order, the bounds ascend, none
    // twice, the last one above every key, and each row is found by its index.
    std::vector<std::string> apart;
    for (int s = 0; s < SESSIONS; s++)
        apart.push_back(insert_text(SESSIONS + s, "2025-0" + std::to_string(2 * s + 1) + "-15"));
    run_together(cs, apart);
    std::vector<std::string> bounds = rows_of(cs[3], BOUNDS);
    ASSERT_GE(bounds.size(), 3u);
    EXPECT_EQ(std::set<std::string>(bounds.begin(), bounds.end()).size(), bounds.size());
    for (size_t i = 1; i < bounds.size(); i++) EXPECT_LT(bounds[i - 1], bounds[i]) << i;
    EXPECT_EQ(bounds.back(), "'2025-08-01'");
    EXPECT_EQ(rows_of(cs[0], "select count(*) from ipc"),
              (std::vector<std::string>{std::to_string(2 * SESSIONS * ROWS)}));
    EXPECT_EQ(rows_of(cs[0], "select count(*) from ipc where d >= '2025-01-01'"),
              (std::vector<std::string>{std::to_string(SESSIONS * ROWS)}));
    EXPECT_EQ(rows_of(cs[0], "select d from ipc where id = " + std::to_string(2 * SESSIONS * ROWS - 1)),
              (std::vector<std::string>{"2025-07-15"}));
}

}  // namespace
