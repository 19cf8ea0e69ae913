// test_ddl_writers_crash.cpp: acknowledged DDL on a table of 60,000 rows while two other
// sessions insert single rows into another table in auto-commit, each statement followed
// at once by kill -9 of the server: after every restart the table's kept row count, a
// full scan and each of its indexes find exactly the rows its acknowledged statements
// leave, and every acknowledged insert of the writers is there. The suite runs each
// statement kind once; SV_DDL_CRASH_CYCLES=N runs N cycles of statements picked at random
// (SV_DDL_CRASH_SEED gives the seed back) for the long run.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int FILL_ROWS = 60000;
constexpr int PIECE = 9000;  // rows of one INSERT ... SELECT
constexpr int WRITERS = 2;
constexpr int START_MS = 120000;

// What the acknowledged statements leave in the rebuilt table bigt: ids 1 .. rows, a =
// 2 * id, b = 'b' || id, each added column 7.
struct BigLedger {
    int rows = 0;
    std::vector<std::string> added;  // columns added and not dropped
    int next_col = 1;
    bool a_index = false;
    bool a_bigint = false;
    int b_len = 30;
    int tt_rows = 0;  // rows of the truncated table tt
};

// The inserts of the writers over every life.
struct WriterLedger {
    std::mutex m;
    std::set<int> sent, acknowledged;
};

// The rows k = 0 .. 9,999 of a cross join of the digits.
const char* const GEN = "(select a.x + 10 * b.x + 100 * c.x + 1000 * d.x as k from d10 a, d10 b, d10 c, d10 d) s";

std::string fill_piece(const char* table, int from, int n) {
    const std::string id = "(k + " + std::to_string(from + 1) + ")";
    return std::string("insert into ") + table + " (id, a, b) select " + id + ", 2 * " + id + ", 'b' || " + id +
           " from " + GEN + " where k < " + std::to_string(n);
}

struct DdlWritersCrash : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    ClientAnswer a;
    // Acknowledged statements must survive kill -9.
    void SetUp() override { use_durable_settings(inst); }
    std::unique_ptr<ServerProc> start() {
        std::unique_ptr<ServerProc> p;
        EXPECT_TRUE(start_server(inst, &p, {}, START_MS));
        return p;
    }
    ::testing::AssertionResult run(SvClient& c, const std::string& sql) {
        if (!c.request(sql, &a)) return ::testing::AssertionFailure() << sql << ": no answer";
        if (a.closed || a.error()) return ::testing::AssertionFailure() << sql.substr(0, 80) << ": " << error_text(a);
        return ::testing::AssertionSuccess();
    }
    std::vector<int64_t> query(SvClient& c, const std::string& sql, size_t col = 0) {
        EXPECT_TRUE(run(c, sql));
        return answer_ints(a, col);
    }
    int64_t one(SvClient& c, const std::string& sql) {
        auto v = query(c, sql);
        EXPECT_EQ(v.size(), 1u) << sql;
        return v.empty() ? -1 : v[0];
    }
    // The plan of a query, its lines joined.
    std::string plan(SvClient& c, const std::string& sql) {
        EXPECT_TRUE(run(c, "explain " + sql));
        std::string text;
        for (const std::string& l : answer_rows(a)) text += l + "\n";
        return text;
    }
    void check(SvClient& c, const BigLedger& big, WriterLedger& w, const std::string& what);
};

void DdlWritersCrash::check(SvClient& c, const BigLedger& big, WriterLedger& w, const std::string& what) {
    SCOPED_TRACE(what);
    // bigt: the kept count, a full scan (every id once, nothing else), the primary key,
    // the index on a and the added columns' values
    EXPECT_EQ(one(c, "select count(*) from bigt"), big.rows) << "the kept count";
    std::vector<int64_t> ids = query(c, "select id from bigt");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.size(), size_t(big.rows)) << "the full scan";
    // the first id the scan misses (or finds beyond the rows)
    int64_t first_wrong = 0;
    for (size_t i = 0; i < ids.size() && !first_wrong; i++)
        if (ids[i] != int64_t(i + 1)) first_wrong = int64_t(i + 1);
    EXPECT_EQ(first_wrong, 0) << "the scan does not find the ids 1 .. " << big.rows;
    EXPECT_EQ(one(c, "select count(*) from bigt where b like 'b%'"), big.rows) << "a scan with a condition";
    // every row through each index: the primary key (named by the plan of a lookup) and
    // the index on a, each forced by a hint
    const std::string lookup = plan(c, "select id from bigt where id = 5");
    const size_t at = lookup.find("(index=");
    ASSERT_NE(at, std::string::npos) << lookup;
    const std::string pk = lookup.substr(at + 7, lookup.find(')', at) - at - 7);
    std::vector<std::pair<std::string, std::string>> indexes = {{pk, "id >= 1"}};
    if (big.a_index) indexes.push_back({"BIGT_A", "a >= 2"});
    for (auto& [name, cond] : indexes) {
        const std::string q = "select /*+ index(bigt " + name + ") */ count(*) from bigt where " + cond;
        EXPECT_NE(plan(c, q).find("(index=" + name + ")"), std::string::npos) << plan(c, q);
        EXPECT_EQ(one(c, q), big.rows) << "through the index " << name;
    }
    std::vector<int> probes;
    for (int id = 1; id <= big.rows; id += 997) probes.push_back(id);
    for (int id = std::max(1, big.rows - 3); id <= big.rows; id++) probes.push_back(id);
    for (int id : probes) {
        EXPECT_EQ(query(c, "select id from bigt where id = " + std::to_string(id)), std::vector<int64_t>{id})
            << "by the primary key";
        if (big.a_index) {
            EXPECT_EQ(query(c, "select id from bigt where a = " + std::to_string(2 * id)), std::vector<int64_t>{id})
                << "by the index on a";
        }
    }
    for (const std::string& col : big.added)
        EXPECT_EQ(one(c, "select count(*) from bigt where " + col + " = 7"), big.rows) << "column " << col;
    // tt: emptied by its acknowledged TRUNCATE
    EXPECT_EQ(one(c, "select count(*) from tt"), big.tt_rows);
    EXPECT_EQ(query(c, "select id from tt").size(), size_t(big.tt_rows));
    EXPECT_EQ(query(c, "select id from tt where id = 5").size(), size_t(big.tt_rows >= 5)) << "tt by its key";

    // w: every acknowledged insert, nothing never sent, one row a key
    std::lock_guard<std::mutex> g(w.m);
    std::vector<int64_t> got = query(c, "select id from w");
    std::set<int64_t> seen(got.begin(), got.end());
    EXPECT_EQ(seen.size(), got.size()) << "an id of w twice";
    EXPECT_EQ(one(c, "select count(*) from w"), int64_t(got.size())) << "w's kept count and its scan";
    int lost = 0;
    for (int id : w.acknowledged) lost += !seen.count(id);
    EXPECT_EQ(lost, 0) << "acknowledged inserts of w lost";
    for (int64_t id : seen) EXPECT_TRUE(w.sent.count(int(id))) << "id " << id << " of w was never sent";
    int step = std::max<int>(1, int(w.acknowledged.size() / 40)), n = 0;
    for (int id : w.acknowledged)
        if (n++ % step == 0) {
            EXPECT_EQ(query(c, "select id from w where id = " + std::to_string(id)), std::vector<int64_t>{id})
                << "w by its key";
        }
}

enum Ddl { ADD_COLUMN, CREATE_INDEX, MODIFY_COLUMN, TRUNCATE, REBUILD_HEAP, INSERT_SELECT, DROP_COLUMN, DDL_KINDS };

// The statement of kind k against the ledger, and the ledger once it is acknowledged. The
// TRUNCATE fills tt first (acknowledged before the writers start).
std::string ddl_text(Ddl k, const BigLedger& big, BigLedger* after) {
    *after = big;
    switch (k) {
    case ADD_COLUMN: {
        std::string col = "c" + std::to_string(big.next_col);
        after->added.push_back(col);
        after->next_col++;
        return "alter table bigt add column " + col + " int default 7";
    }
    case CREATE_INDEX:
        after->a_index = !big.a_index;
        return big.a_index ? "drop index bigt.bigt_a" : "create index bigt_a on bigt(a)";
    case MODIFY_COLUMN:
        // a from INTEGER to BIGINT once (an index over a column whose type changes goes
        // with the change; a narrower type is refused for a column that holds values),
        // then b one character longer each time
        if (!big.a_bigint) {
            after->a_bigint = true;
            after->a_index = false;
            return "alter table bigt modify a bigint";
        }
        after->b_len++;
        return "alter table bigt modify b varchar(" + std::to_string(after->b_len) + ")";
    case TRUNCATE: after->tt_rows = 0; return "truncate table tt";
    case REBUILD_HEAP: return "alter table bigt rebuild heap";
    case INSERT_SELECT: after->rows += PIECE; return fill_piece("bigt", big.rows, PIECE);
    case DROP_COLUMN:
        if (big.added.empty()) return ddl_text(ADD_COLUMN, big, after);
        after->added.erase(after->added.begin());
        return "alter table bigt drop column " + big.added.front();
    default: return "";
    }
}

TEST_F(DdlWritersCrash, AcknowledgedDdlBesideWritersSurvivesKillNine) {
    const char* env_cycles = getenv("SV_DDL_CRASH_CYCLES");
    const int cycles = env_cycles && atoi(env_cycles) > 0 ? atoi(env_cycles) : int(DDL_KINDS);
    const char* env_seed = getenv("SV_DDL_CRASH_SEED");
    const unsigned seed = env_seed ? unsigned(strtoul(env_seed, nullptr, 10)) : unsigned(time(nullptr));
    if (env_cycles) printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    BigLedger big;
    WriterLedger w;
    int next_id[WRITERS];
    for (int k = 0; k < WRITERS; k++) next_id[k] = k + 1;
    int ddl_count[DDL_KINDS] = {};
    std::string history;  // every cycle's statement, for a failure's message
    auto p = start();
    {
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ASSERT_TRUE(run(c, "create table d10 (x int)"));
        ASSERT_TRUE(run(c, "insert into d10 values (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)"));
        ASSERT_TRUE(run(c, "create table bigt (id int primary key, a int, b varchar(30))"));
        for (int from = 0; from < FILL_ROWS; from += PIECE) {
            ASSERT_TRUE(run(c, fill_piece("bigt", from, std::min(PIECE, FILL_ROWS - from))));
            big.rows = std::min(from + PIECE, FILL_ROWS);
        }
        ASSERT_TRUE(run(c, "create table tt (id int primary key, a int, b varchar(30))"));
        ASSERT_TRUE(run(c, "create table w (id int primary key, k int)"));
    }
    for (int cycle = 0; cycle < cycles; cycle++) {
        Ddl kind = env_cycles ? Ddl(rng() % DDL_KINDS) : Ddl(cycle);
        if (kind == INSERT_SELECT && big.rows >= 3 * FILL_ROWS) kind = REBUILD_HEAP;
        BigLedger after;
        const std::string ddl = ddl_text(kind, big, &after);
        const std::string what = "cycle " + std::to_string(cycle) + " (seed " + std::to_string(seed) + "): " + ddl;
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p)) << what;
        if (kind == TRUNCATE) {
            ASSERT_TRUE(run(c, fill_piece("tt", 0, PIECE))) << what;
            big.tt_rows = PIECE;
        }
        std::atomic<bool> stop{false};
        std::atomic<int> acked{0};
        std::vector<std::thread> ts;
        for (int k = 0; k < WRITERS; k++)
            ts.emplace_back([&, k] {
                SvClient wc;
                ClientAnswer r;
                if (!wc.login(login_of(inst), &r)) return;
                while (!stop.load()) {
                    int id = next_id[k];
                    next_id[k] += WRITERS;
                    {
                        std::lock_guard<std::mutex> g(w.m);
                        w.sent.insert(id);
                    }
                    if (!wc.request("insert into w values (" + std::to_string(id) + ", " + std::to_string(k) + ")",
                                    &r) ||
                        r.closed)
                        break;
                    if (r.error()) continue;
                    std::lock_guard<std::mutex> g(w.m);
                    w.acknowledged.insert(id);
                    acked++;
                }
            });
        // the writers are under way before the statement starts
        for (int i = 0; i < 2000 && acked.load() < 20; i++) usleep(5000);
        ::testing::AssertionResult done = run(c, ddl);
        p->signal(SIGKILL, true);
        EXPECT_TRUE(done) << what << "\nafter:" << history;
        EXPECT_EQ(p->wait_exit(60000), 128 + SIGKILL) << what;
        stop = true;
        for (auto& t : ts) t.join();
        if (done) {
            big = after;
            ddl_count[kind]++;
        }
        p = start();
        SvClient v;
        ASSERT_TRUE(log_in(v, login_of(inst), *p)) << what;
        history += "\n  " + what;
        check(v, big, w, what);
        if (HasFailure()) {
            ADD_FAILURE() << "the cycles so far:" << history;
            break;
        }
    }
    std::lock_guard<std::mutex> g(w.m);
    EXPECT_GT(w.acknowledged.size(), 0u);
    // The long run's figures.
    printf("cycles %d, acknowledged inserts checked %zu, rows of bigt %d; statements:", cycles, w.acknowledged.size(),
           big.rows);
    for (int k = 0; k < DDL_KINDS; k++) printf(" %d", ddl_count[k]);
    printf("\n");
}

}  // namespace
