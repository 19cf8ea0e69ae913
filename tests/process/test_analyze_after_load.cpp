// test_analyze_after_load.cpp: a table filled by large INSERT ... SELECT statements gets its
// column statistics within seconds of the commit, without ANALYZE and without waiting for
// the daily run, and a narrow range on its indexed column is then searched through the
// index; a smaller load of a table never analysed is left to the daily run.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server_session.h"

namespace {

bool run(SvClient& c, const std::string& sql, ClientAnswer* a) { return c.request(sql, a) && error_text(*a).empty(); }

// MIN_VAL of a column of a table, "NULL" while the column holds no statistics.
std::string min_val(SvClient& c, const char* table, const char* col) {
    ClientAnswer a;
    std::string sql = std::string("select c.min_val from sys_columns c, sys_tables t where t.table_name = '") + table +
                      "' and c.table_id = t.table_id and c.db_id = t.db_id and c.col_name = '" + col + "'";
    if (!run(c, sql, &a)) return "error: " + error_text(a);
    std::vector<std::string> rows = answer_rows(a);
    return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
}

}  // namespace

TEST(AnalyzeAfterLoad, ALargeLoadIsAnalysedWithinSecondsAndItsRangeThenUsesTheIndex) {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ClientAnswer a;
    // The smaller table is loaded first: the analysis thread takes its work in order, so
    // once the larger one has statistics the smaller one would have had them too, had
    // its load been taken as large enough.
    for (const char* sql : {
             "create table al_d (d integer)",
             "insert into al_d values (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)",
             "create table al_small (id integer primary key, k integer not null)",
             "create index al_small_k on al_small (k)",
             "insert into al_small select n, n from (select a.d * 1000 + b.d * 100 + c.d * 10 + e.d + 1 n "
             "from al_d a, al_d b, al_d c, al_d e) x where n <= 5000",
             "create table al_big (id integer primary key, k integer not null, pad varchar(20))",
             "create index al_big_k on al_big (k)",
         })
        ASSERT_TRUE(run(c, sql, &a)) << sql << ": " << error_text(a);
    // 40,000 rows in commits of 8,000 (a transaction may change 10,000 rows by default)
    for (int from = 0; from < 40000; from += 8000) {
        std::string sql =
            "insert into al_big select n, n, 'row' from (select a.d * 1000 + b.d * 100 + c.d * 10 + e.d + " +
            std::to_string(from + 1) +
            " n from al_d a, al_d b, al_d c, al_d e) x where n <= " + std::to_string(from + 8000);
        ASSERT_TRUE(run(c, sql, &a)) << sql << ": " << error_text(a);
    }

    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((got = min_val(c, "AL_BIG", "K")) == "NULL" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(got, "1") << "the load's statistics did not appear";
    EXPECT_EQ(min_val(c, "AL_SMALL", "K"), "NULL") << "a table below the first-analysis size was analysed";

    // 1 % of the rows: the index, not the full scan
    const std::string range = "select count(*) from al_big where k between 1000 and 1399";
    ASSERT_TRUE(run(c, "explain " + range, &a)) << error_text(a);
    std::vector<std::string> plan = answer_rows(a);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_NE(plan[0].find("AL_BIG_K"), std::string::npos) << plan[0];
    ASSERT_TRUE(run(c, range, &a)) << error_text(a);
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"400"});
}
