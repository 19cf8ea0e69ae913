// test_analyze_after_load.cpp: a table filled by large INSERT ... SELECT statements gets its
// column statistics within seconds of the commit, without ANALYZE and without waiting for
// the daily run, and a narrow range on its indexed column is then searched through the
// index; a smaller load of a table never analysed is left to the daily run; and such an
// analysis never holds up a table's writers behind a transaction that writes it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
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

// Polls cond every 100 ms until it holds or seconds pass.
template <class F>
bool eventually(F cond, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string file_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Rows n of the digits table al_d, from + 1 to from + count (count at most 10,000).
std::string rows_from(int from, int count, const char* table) {
    return std::string("insert into ") + table +
           " select n, n from (select a.d * 1000 + b.d * 100 + c.d * 10 + e.d + " + std::to_string(from + 1) +
           " n from al_d a, al_d b, al_d c, al_d e) x where n <= " + std::to_string(from + count);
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

    ASSERT_TRUE(eventually([&] { return min_val(c, "AL_BIG", "K") != "NULL"; }))
        << "the load's statistics did not appear";
    EXPECT_EQ(min_val(c, "AL_BIG", "K"), "1");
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

TEST(AnalyzeAfterLoad, AnAnalysisBeforeTheDailyRunGivesWayToTheTablesWriters) {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    ClientLogin how = login_of(inst);
    how.timeout_ms = 20000;  // a writer held up behind the analysis would wait for d's end
    SvClient c, d;
    ASSERT_TRUE(log_in(c, how, *p));
    ASSERT_TRUE(log_in(d, how, *p));
    ClientAnswer a;
    for (const char* sql : {
             "create table al_d (d integer)",
             "insert into al_d values (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)",
             "create table al_held (id integer primary key, k integer)",
         })
        ASSERT_TRUE(run(c, sql, &a)) << sql << ": " << error_text(a);
    // d writes the table and stays open; then a load makes the table due
    ASSERT_TRUE(run(d, "set auto_commit off", &a)) << error_text(a);
    ASSERT_TRUE(run(d, "insert into al_held values (0, 0)", &a)) << error_text(a);
    for (int from : {0, 6000}) ASSERT_TRUE(run(c, rows_from(from, 6000, "al_held"), &a)) << error_text(a);
    // the analysis found d's writes and gave up (traced), rather than wait
    const std::string trace = inst.path("OMLOG/TRACE.LOG");
    ASSERT_TRUE(eventually([&] { return file_text(trace).find("ANALYZE_ERR") != std::string::npos; }))
        << "the analysis did not give up";
    ASSERT_TRUE(run(c, rows_from(12000, 2000, "al_held"), &a)) << "a writer waited: " << error_text(a);
    EXPECT_EQ(min_val(c, "AL_HELD", "ID"), "NULL");
    // once d has ended, the table's next load has it analysed: an analysis that meets the
    // reporting commit itself still holding the table tries again a moment later
    ASSERT_TRUE(run(d, "rollback", &a)) << error_text(a);
    ASSERT_TRUE(run(c, rows_from(14000, 2000, "al_held"), &a)) << error_text(a);
    EXPECT_TRUE(eventually([&] { return min_val(c, "AL_HELD", "ID") != "NULL"; })) << "never analysed";
}
