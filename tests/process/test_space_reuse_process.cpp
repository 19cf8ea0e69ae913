// test_space_reuse_process.cpp: a table under steady inserts and deletes against a real
// server keeps a bounded size: rounds of 5,000 rows inserted and deleted again take no
// more chunks of the data space after the first rounds, also across a restart; a kill
// during the churn loses no committed row and brings no deleted one back; a reader that
// began before rows were deleted still reads them while the churn goes on around it;
// sessions churning at the same time stay bounded too; rows longer than a block give back
// their continuation pieces' blocks, also across a kill and when their insert fails; an
// index on a rising key takes back the leaves the deletes emptied, also after a kill in
// the middle of that.
//
// The suite runs ROUNDS rounds (the long rows 12). For a long run by hand:
//   SV_CHURN_SECONDS=N  churn for N seconds instead (the README's long run: 3600), short
//                       rows and long rows alike, printing the chunks in use and the data
//                       files' size every minute
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server_session.h"

namespace {

constexpr int ROUNDS = 24;
constexpr int SOURCE_ROWS = 5000;

bool fine(const ClientAnswer& a) { return !a.closed && !a.error(); }

::testing::AssertionResult run(SvClient& c, const std::string& sql, ClientAnswer* out = nullptr) {
    ClientAnswer a;
    if (!c.request(sql, &a)) return ::testing::AssertionFailure() << sql << ": no answer";
    if (!fine(a)) return ::testing::AssertionFailure() << sql << ": " << error_text(a);
    if (out) *out = a;
    return ::testing::AssertionSuccess();
}

int64_t one_int(SvClient& c, const std::string& sql) {
    ClientAnswer a;
    EXPECT_TRUE(run(c, sql, &a));
    std::vector<int64_t> v = answer_ints(a);
    return v.empty() ? -1 : v[0];
}

// Chunks of the data space in use.
int64_t used_chunks(SvClient& c) {
    return one_int(c, "select total_chunk_num - free_chunk_num from sys_tablespaces where space_name = 'MAIN'");
}

// Chunks the catalog's column statistics hold (the stores of SYS_COLUMNS). A churning
// table of 10,000 rows or more is analysed by itself soon after its loads, and each
// analysis rewrites its columns' statistics rows in place of the ones before: their room
// may grow once, by a chunk, and never with the rounds. The bounds below that such a table
// can reach hold the table's own chunks to their figure and the statistics' growth apart,
// to that one chunk.
int64_t stats_chunks(SvClient& c) {
    // SYS_COLUMNS is system table 10 (SYS_TABLES lists user tables only)
    const int64_t n = one_int(c, "select count(*) from sys_stores s, sys_gstores g where s.gsto_no = g.gsto_no and "
                                 "g.obj_id = 10");
    EXPECT_GT(n, 0) << "no store of SYS_COLUMNS found";
    return n;
}
constexpr int64_t STATS_ROOM = 1;

// Who holds the data space's chunks: a line per object, store type and drop mark with
// the stores holding a chunk (the local stores apart), for a failed bound's message.
std::string chunk_owners(SvClient& c) {
    ClientAnswer a;
    const std::string main_space = "(select space_id from sys_tablespaces where space_name = 'MAIN')";
    std::string out;
    if (run(c, "select g.obj_id, s.store_type, s.delay_drop, count(*) from sys_stores s, sys_gstores g where "
               "s.gsto_no = g.gsto_no and s.chunk_no > 0 and s.space_id = " + main_space +
               " group by g.obj_id, s.store_type, s.delay_drop order by 1, 2, 3",
            &a))
        for (const std::string& r : answer_rows(a, " ")) out += "\n  object, type, dropped, stores: " + r;
    if (run(c, "select count(*) from sys_stores where gsto_no = 0 and chunk_no > 0 and space_id = " + main_space, &a))
        for (const std::string& r : answer_rows(a, " ")) out += "\n  local stores: " + r;
    return out;
}

uintmax_t data_bytes(const TestInstance& inst) {
    uintmax_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(inst.path("OHOME/DATA"), ec))
        if (e.path().filename().string().rfind("MAIN", 0) == 0) n += e.file_size(ec);
    return n;
}

// One round: 5,000 rows of key r in one statement, then all of them deleted.
::testing::AssertionResult churn_round(SvClient& c, int r) {
    std::string k = std::to_string(r);
    if (auto ok = run(c, "insert into churn select " + k + ", n, rpad('v', 150, 'w') from churn_src"); !ok) return ok;
    return run(c, "delete from churn where k = " + k);
}

struct Churn {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> p;
    std::unique_ptr<SvClient> cl;
    SvClient& c() { return *cl; }

    ::testing::AssertionResult start() {
        if (auto ok = start_server(inst, &p); !ok) return ok;
        cl = std::make_unique<SvClient>();
        return log_in(*cl, login_of(inst), *p);
    }
    ::testing::AssertionResult make() {
        if (auto ok = start(); !ok) return ok;
        if (auto ok = run(c(), "create table churn (k int, n int, v varchar(200))"); !ok) return ok;
        if (auto ok = run(c(), "create table churn_src (n int)"); !ok) return ok;
        for (int from = 0; from < SOURCE_ROWS; from += 500) {
            std::string sql = "insert into churn_src values ";
            for (int i = from; i < from + 500; i++) sql += (i > from ? ",(" : "(") + std::to_string(i) + ")";
            if (auto ok = run(c(), sql); !ok) return ok;
        }
        return ::testing::AssertionSuccess();
    }
};

// The long run's length (SV_CHURN_SECONDS); 0 for the suite's rounds.
int churn_seconds() {
    const char* secs_env = getenv("SV_CHURN_SECONDS");
    return secs_env ? atoi(secs_env) : 0;
}

// Runs round(r) for r from *r on until secs have passed, printing every minute (and at the
// end) the round, the chunks in use against base and the data files' size; *r is then the
// next round's number.
template <class Round>
::testing::AssertionResult churn_for(int secs, const char* what, int* r, SvClient& c, const TestInstance& inst,
                                     int64_t base, Round round) {
    auto t0 = std::chrono::steady_clock::now(), shown = t0;
    for (;; ++*r) {
        if (auto ok = round(*r); !ok) return ok;
        auto now = std::chrono::steady_clock::now();
        bool done = now - t0 >= std::chrono::seconds(secs);
        if (now - shown >= std::chrono::seconds(60) || done) {
            shown = now;
            printf("%s %lds: round %d, chunks in use %ld (at the start %ld), data files %ju bytes\n", what,
                   long(std::chrono::duration_cast<std::chrono::seconds>(now - t0).count()), *r, long(used_chunks(c)),
                   long(base), data_bytes(inst));
            fflush(stdout);
        }
        if (done) {
            ++*r;
            return ::testing::AssertionSuccess();
        }
    }
}

TEST(SpaceReuse, RoundsOfInsertsAndDeletesKeepTheChunksInUseBoundedAcrossARestart) {
    Churn w;
    ASSERT_TRUE(w.make());
    const int secs = churn_seconds();
    // The first rounds fill what the table keeps (its stores and the room of one round's
    // rows); every later round fits in it.
    for (int r = 1; r <= 4; r++) ASSERT_TRUE(churn_round(w.c(), r));
    const int64_t base = used_chunks(w.c());
    ASSERT_GT(base, 0);
    int r = 5;
    if (secs > 0) {
        ASSERT_TRUE(churn_for(secs, "churn", &r, w.c(), w.inst, base, [&](int k) { return churn_round(w.c(), k); }));
    } else {
        for (; r <= ROUNDS / 2; r++) ASSERT_TRUE(churn_round(w.c(), r));
    }
    const int64_t before = used_chunks(w.c());
    const std::string owners_before = chunk_owners(w.c());
    // A round's delete reports its table to the analysis registry once its commit has
    // ended: the report's short transaction then holds none of the round's rows from the
    // purge, and the next round takes their room (begun while the commit still counted as
    // running, it held a round back and the table took another store).
    EXPECT_LE(before, base) << "after " << r << " rounds" << owners_before;
    // After an orderly stop and a start the table goes on in the space it has: its full
    // stores wait for no transaction of the life before.
    w.p->signal(SIGTERM);
    ASSERT_GE(w.p->wait_exit(60000), 0);
    ASSERT_TRUE(w.start());
    for (int end = r + ROUNDS / 2; r < end; r++) ASSERT_TRUE(churn_round(w.c(), r));
    EXPECT_LE(used_chunks(w.c()), base)
        << "after " << r << " rounds and a restart; before it:" << owners_before << "\nafter it:" << chunk_owners(w.c());
    EXPECT_EQ(one_int(w.c(), "select count(*) from churn"), 0);
}

// The keepers: 100 rows of key -r for each of rounds 1 to n, spread over the stores the
// churn goes round.
::testing::AssertionResult churn_with_keepers(SvClient& c, int from, int to) {
    for (int r = from; r <= to; r++) {
        if (auto ok = churn_round(c, r); !ok) return ok;
        if (auto ok = run(c, "insert into churn select " + std::to_string(-r) +
                                 ", n, rpad('k', 150, 'w') from churn_src where mod(n, 50) = 0");
            !ok)
            return ok;
    }
    return ::testing::AssertionSuccess();
}

TEST(SpaceReuse, AKillDuringTheChurnKeepsEveryCommittedRowAndNoDeletedOne) {
    Churn w;
    use_durable_settings(w.inst);
    ASSERT_TRUE(w.make());
    ASSERT_TRUE(churn_with_keepers(w.c(), 1, 6));
    // Round 7's rows are committed; their delete is open at the kill, while other rounds
    // go round the space the earlier ones left.
    ASSERT_TRUE(run(w.c(), "insert into churn select 7, n, rpad('v', 150, 'w') from churn_src"));
    SvClient d;
    ASSERT_TRUE(log_in(d, login_of(w.inst), *w.p));
    ASSERT_TRUE(run(d, "set auto_commit off"));
    ASSERT_TRUE(run(d, "delete from churn where k = 7"));
    for (int r = 8; r <= 11; r++) ASSERT_TRUE(churn_round(w.c(), r));
    ASSERT_TRUE(run(w.c(), "insert into churn select 12, n, rpad('v', 150, 'w') from churn_src"));
    w.p->signal(SIGKILL, true);
    w.p->wait_exit(30000);
    ASSERT_TRUE(w.start());
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(one_int(w.c(), "select count(*) from churn where k < 0"), 600);
        EXPECT_EQ(one_int(w.c(), "select count(*) from churn where k = 7 and v = rpad('v', 150, 'w')"), SOURCE_ROWS);
        EXPECT_EQ(one_int(w.c(), "select sum(n) from churn where k = 7"), int64_t(SOURCE_ROWS) * (SOURCE_ROWS - 1) / 2);
        EXPECT_EQ(one_int(w.c(), "select count(*) from churn where k = 12"), SOURCE_ROWS);
        EXPECT_EQ(one_int(w.c(), "select count(*) from churn where k > 0 and k <> 7 and k <> 12"), 0);
        EXPECT_EQ(one_int(w.c(), "select count(*) from churn where k < 0 and v <> rpad('k', 150, 'w')"), 0);
    };
    check("after the kill");
    // The space the recovery left is taken again without touching the rows that stay.
    ASSERT_TRUE(run(w.c(), "delete from churn where k = 12"));
    for (int r = 13; r <= 16; r++) ASSERT_TRUE(churn_round(w.c(), r));
    ASSERT_TRUE(run(w.c(), "insert into churn select 12, n, rpad('v', 150, 'w') from churn_src"));
    check("after more rounds");
}

TEST(SpaceReuse, AReaderThatBeganBeforeADeleteReadsTheRowsWhileTheChurnGoesOn) {
    Churn w;
    ASSERT_TRUE(w.make());
    for (int r = 1; r <= 4; r++) ASSERT_TRUE(churn_round(w.c(), r));
    const int64_t base = used_chunks(w.c());
    ASSERT_TRUE(run(w.c(), "insert into churn select 5, n, rpad('v', 150, 'w') from churn_src"));
    SvClient rd;
    ASSERT_TRUE(log_in(rd, login_of(w.inst), *w.p));
    ASSERT_TRUE(run(rd, "set iso_level to 2"));
    ASSERT_TRUE(run(rd, "set auto_commit off"));
    EXPECT_EQ(one_int(rd, "select count(*) from churn where k = 5"), SOURCE_ROWS);
    ASSERT_TRUE(run(w.c(), "delete from churn where k = 5"));
    for (int r = 6; r <= 9; r++) ASSERT_TRUE(churn_round(w.c(), r));
    EXPECT_EQ(one_int(rd, "select count(*) from churn where k = 5 and v = rpad('v', 150, 'w')"), SOURCE_ROWS);
    EXPECT_EQ(one_int(rd, "select sum(n) from churn where k = 5"), int64_t(SOURCE_ROWS) * (SOURCE_ROWS - 1) / 2);
    EXPECT_EQ(one_int(rd, "select count(*) from churn where k > 5"), 0);
    ASSERT_TRUE(run(rd, "commit"));
    EXPECT_EQ(one_int(rd, "select count(*) from churn"), 0);
    ASSERT_TRUE(run(rd, "commit"));
    // While the reader ran the rounds took new room; once it is gone the room of its rows
    // and of those rounds is taken again.
    for (int r = 10; r <= 11; r++) ASSERT_TRUE(churn_round(w.c(), r));
    const int64_t after = used_chunks(w.c());
    EXPECT_GT(after, base);
    for (int r = 12; r <= 18; r++) ASSERT_TRUE(churn_round(w.c(), r));
    EXPECT_LE(used_chunks(w.c()), after + 1);
}

TEST(SpaceReuse, SessionsChurningTogetherKeepTheChunksInUseBounded) {
    Churn w;
    ASSERT_TRUE(w.make());
    constexpr int SESSIONS = 3, EACH = 6;
    std::vector<std::unique_ptr<SvClient>> cs;
    for (int i = 0; i < SESSIONS; i++) {
        cs.push_back(std::make_unique<SvClient>());
        ASSERT_TRUE(log_in(*cs.back(), login_of(w.inst), *w.p));
    }
    // Each session's rounds use keys of their own; the sessions' inserts and deletes
    // overlap, so some store always has a running writer.
    auto churn = [&](int first) {
        std::vector<std::thread> ts;
        std::vector<std::string> errs(SESSIONS);
        for (int i = 0; i < SESSIONS; i++)
            ts.emplace_back([&, i] {
                for (int r = 0; r < EACH && errs[size_t(i)].empty(); r++)
                    if (auto ok = churn_round(*cs[size_t(i)], first + i * 1000 + r); !ok) errs[size_t(i)] = ok.message();
            });
        for (auto& t : ts) t.join();
        for (const auto& e : errs) EXPECT_EQ(e, "");
    };
    // How far the sessions overlap decides how much room they hold at once (a round's
    // rows are about a chunk; a deleted round waits for the others' open statements), so
    // the bound is what three sessions' rounds in flight can hold, not the chunks after
    // the first rounds. Without reuse 18 rounds each would take some 45 chunks more.
    const int64_t start = used_chunks(w.c()), stats = stats_chunks(w.c());
    for (int k = 0; k <= 2; k++) {
        churn(1 + k * 100);
        const int64_t grown = stats_chunks(w.c()) - stats;
        EXPECT_LE(grown, STATS_ROOM) << "the statistics are replaced, not added";
        EXPECT_LE(used_chunks(w.c()) - grown, start + 4 * SESSIONS) << "after " << (k + 1) * EACH << " rounds each";
    }
    EXPECT_EQ(one_int(w.c(), "select count(*) from churn"), 0);
}

// Rows longer than a block: a head and continuation pieces in blocks of their own. A
// round of 20 rows of three 8,000-byte values fills some 60 blocks, about half a chunk of
// a test instance; before, every round took new chunks, since the pieces of deleted rows
// were never taken out.
struct WideChurn : Churn {
    ::testing::AssertionResult make_wide() {
        if (auto ok = make(); !ok) return ok;
        return run(c(), "create table wchurn (k int, a varchar(8000), b varchar(8000), c varchar(8000))");
    }
    ::testing::AssertionResult insert(int k, int rows) {
        return run(c(), "insert into wchurn select " + std::to_string(k) +
                            ", rpad('a', 8000, 'x'), rpad('b', 8000, 'y'), rpad('c', 8000, 'z') from churn_src "
                            "where n < " +
                            std::to_string(rows));
    }
    ::testing::AssertionResult rounds(int from, int to) {
        for (int r = from; r <= to; r++) {
            if (auto ok = insert(r, 20); !ok) return ok;
            if (auto ok = run(c(), "delete from wchurn where k = " + std::to_string(r)); !ok) return ok;
        }
        return ::testing::AssertionSuccess();
    }
    // The rows that stay read whole; none of the rounds' is left.
    void expect_kept() {
        EXPECT_EQ(one_int(c(), "select count(*) from wchurn where k = -1 and a = rpad('a', 8000, 'x') and "
                               "b = rpad('b', 8000, 'y') and c = rpad('c', 8000, 'z')"),
                  3);
        EXPECT_EQ(one_int(c(), "select count(*) from wchurn"), 3);
    }
};

TEST(SpaceReuse, RoundsOfRowsLongerThanABlockKeepTheChunksInUseBoundedAlsoAfterAKill) {
    WideChurn w;
    use_durable_settings(w.inst);
    ASSERT_TRUE(w.make_wide());
    ASSERT_TRUE(w.insert(-1, 3));
    ASSERT_TRUE(w.rounds(1, 3));
    const int64_t base = used_chunks(w.c());
    int r = 4;
    if (const int secs = churn_seconds(); secs > 0) {
        ASSERT_TRUE(
            churn_for(secs, "wide churn", &r, w.c(), w.inst, base, [&](int k) { return w.rounds(k, k); }));
    } else {
        ASSERT_TRUE(w.rounds(4, 12));
        r = 13;
    }
    EXPECT_LE(used_chunks(w.c()), base + 1) << "after " << r - 1 << " rounds";
    w.expect_kept();
    // A kill right after a round, whose insert purged the rows of the one before: the
    // recovery replays those purges, pieces and all, and the rounds go on in the same space.
    ASSERT_TRUE(w.rounds(r, r));
    w.p->signal(SIGKILL, true);
    w.p->wait_exit(30000);
    ASSERT_TRUE(w.start());
    w.expect_kept();
    ASSERT_TRUE(w.rounds(r + 1, r + 7));
    EXPECT_LE(used_chunks(w.c()), base + 1) << "after " << r + 7 << " rounds and a kill";
    w.expect_kept();
}

// Inserts of rows longer than a block that fail on their last row (a key taken), so that
// their statement rolls back the 19 long rows placed before it: the rollback gives their
// heads and pieces back. Before, each such round kept some 57 blocks of pieces for good.
TEST(SpaceReuse, FailedInsertsOfRowsLongerThanABlockKeepTheChunksInUseBounded) {
    WideChurn w;
    ASSERT_TRUE(w.make());
    ASSERT_TRUE(run(w.c(), "create table wfail (k int primary key, a varchar(8000), b varchar(8000), c varchar(8000))"));
    ASSERT_TRUE(run(w.c(), "insert into wfail values (19, 'a', 'b', 'c')"));
    auto failed_round = [&](int r) -> ::testing::AssertionResult {
        ClientAnswer a;
        std::string sql = "insert into wfail select n, rpad('a', 8000, 'x'), rpad('b', 8000, 'y'), "
                          "rpad('c', 8000, 'z') from churn_src where n < 20";
        if (!w.c().request(sql, &a)) return ::testing::AssertionFailure() << "round " << r << ": no answer";
        if (!a.error()) return ::testing::AssertionFailure() << "round " << r << ": the insert did not fail";
        return ::testing::AssertionSuccess();
    };
    for (int r = 1; r <= 3; r++) ASSERT_TRUE(failed_round(r));
    const int64_t base = used_chunks(w.c());
    for (int r = 4; r <= 16; r++) ASSERT_TRUE(failed_round(r));
    EXPECT_LE(used_chunks(w.c()), base + 1) << "after 16 failed rounds";
    EXPECT_EQ(one_int(w.c(), "select count(*) from wfail"), 1);
}

// A table with a rising primary key and an index of repeating keys: a round fills some
// 25 leaves of the key's let, so the let's chunk (128 blocks in a test instance) is used
// up within a few rounds, and from then on its rounds live on the leaves the rounds
// before emptied. (Before, each full let was split into a new chunk, and the lower part,
// below every later key, stayed empty for ever.)
struct IndexedChurn : Churn {
    ::testing::AssertionResult make_indexed() {
        if (auto ok = make(); !ok) return ok;
        if (auto ok = run(c(), "create table churn_ix (id int primary key, k int, n int)"); !ok) return ok;
        return run(c(), "create index churn_ix_n on churn_ix(n)");
    }
    ::testing::AssertionResult round(int r) {
        std::string k = std::to_string(r);
        if (auto ok = run(c(), "insert into churn_ix select n + " + std::to_string(r * SOURCE_ROWS) + ", " + k +
                                   ", n from churn_src");
            !ok)
            return ok;
        return run(c(), "delete from churn_ix where k = " + k);
    }
    // What each index finds agrees with the rows: nk rows of key k are left.
    void expect_found(int k, int nk) {
        std::string lo = std::to_string(k * SOURCE_ROWS), hi = std::to_string((k + 1) * SOURCE_ROWS - 1);
        EXPECT_EQ(one_int(c(), "select count(*) from churn_ix where id between " + lo + " and " + hi), nk);
        EXPECT_EQ(one_int(c(), "select count(*) from churn_ix where id = " + lo), nk ? 1 : 0);
        EXPECT_EQ(one_int(c(), "select count(*) from churn_ix where n = 0"), nk ? 1 : 0);
        EXPECT_EQ(one_int(c(), "select count(*) from churn_ix"), nk);
    }
};

TEST(SpaceReuse, AnIndexOnARisingKeyTakesBackItsEmptiedLeavesAndAKillAmidThatLosesNothing) {
    IndexedChurn w;
    use_durable_settings(w.inst);
    ASSERT_TRUE(w.make_indexed());
    for (int r = 1; r <= 3; r++) ASSERT_TRUE(w.round(r));
    const int64_t base = used_chunks(w.c());
    // The server dies in the middle of the first sweep of emptied leaves.
    w.p->signal(SIGTERM);
    ASSERT_GE(w.p->wait_exit(60000), 0);
    ASSERT_TRUE(start_server(w.inst, &w.p, {"SV_FAULTS=storage.btlet.unlink:crash"}));
    w.cl = std::make_unique<SvClient>();
    ASSERT_TRUE(log_in(w.c(), login_of(w.inst), *w.p));
    int r = 4;
    for (; r <= 12; r++)
        if (!w.round(r)) break;
    ASSERT_LE(r, 12) << "no sweep of emptied leaves";
    w.p->wait_exit(30000);
    ASSERT_TRUE(w.start());
    // the round that was cut is whole or gone: its insert committed, its delete did not
    int left = int(one_int(w.c(), "select count(*) from churn_ix"));
    EXPECT_TRUE(left == 0 || left == SOURCE_ROWS) << left;
    w.expect_found(r, left);
    ASSERT_TRUE(run(w.c(), "delete from churn_ix"));
    for (r++; r <= 24; r++) ASSERT_TRUE(w.round(r));
    ASSERT_TRUE(run(w.c(), "insert into churn_ix select n + 500000, 100, n from churn_src"));
    w.expect_found(100, SOURCE_ROWS);
    // Twenty rounds and more used the key's chunk up several times over; it grew before.
    EXPECT_LE(used_chunks(w.c()), base + 1) << "after " << r << " rounds";
    // A delete rolled back while the rounds empty and free leaves around its rows: its
    // entries were never taken out (that waits for the commit), so each index finds them.
    SvClient d;
    ASSERT_TRUE(log_in(d, login_of(w.inst), *w.p));
    ASSERT_TRUE(run(d, "set auto_commit off"));
    ASSERT_TRUE(run(d, "delete from churn_ix where k = 100"));
    for (int end = r + 4; r < end; r++) ASSERT_TRUE(w.round(r));
    ASSERT_TRUE(run(d, "rollback"));
    w.expect_found(100, SOURCE_ROWS);
}

// A primary key on a rising key whose live rows fill several lets (a test let holds some
// 30,000 entries; the window here is 40,000): the full last let splits every few rounds,
// and each split leaves a lower part that the deletes then empty. Those lets go back: the
// chunks the table's live stores hold stay bounded over the rounds (a let given back waits
// out the drop delay before its chunk is free; before, every such let stayed).
struct PkChurn : Churn {
    static constexpr int WINDOW = 8;
    ::testing::AssertionResult make_pk() {
        if (auto ok = make(); !ok) return ok;
        return run(c(), "create table churn_pk (id int primary key, n int)");
    }
    // rows of round r in, those of round r - WINDOW + 1 and before out
    ::testing::AssertionResult round(int r) {
        if (auto ok = run(c(), "insert into churn_pk select n + " + std::to_string(r * SOURCE_ROWS) +
                                   ", n from churn_src");
            !ok)
            return ok;
        return run(c(), "delete from churn_pk where id < " + std::to_string((r - WINDOW + 1) * SOURCE_ROWS));
    }
    int64_t live_chunks() {
        return used_chunks(c()) - one_int(c(), "select count(*) from sys_stores where delay_drop");
    }
    // The live chunks less what the statistics grew by since stats (at most STATS_ROOM,
    // checked here): 40,000 rows get the table analysed after its loads.
    int64_t own_chunks(int64_t stats) {
        const int64_t grown = stats_chunks(c()) - stats;
        EXPECT_LE(grown, STATS_ROOM) << "the statistics are replaced, not added";
        return live_chunks() - grown;
    }
    // The key finds the rows of the window that round last left, and refuses a duplicate.
    void expect_window(int last) {
        const int low = (last - WINDOW + 1) * SOURCE_ROWS;
        EXPECT_EQ(one_int(c(), "select count(*) from churn_pk"), WINDOW * SOURCE_ROWS);
        EXPECT_EQ(one_int(c(), "select count(*) from churn_pk where id = " + std::to_string(low)), 1);
        EXPECT_EQ(one_int(c(), "select count(*) from churn_pk where id = " + std::to_string(low - 1)), 0);
        EXPECT_EQ(one_int(c(), "select count(*) from churn_pk where id between " + std::to_string(low - 20000) +
                                   " and " + std::to_string(low + 9)),
                  10);
        ClientAnswer a;
        ASSERT_TRUE(c().request("insert into churn_pk values (" + std::to_string(low + 5) + ", 0)", &a));
        EXPECT_TRUE(a.error());
    }
};

TEST(SpaceReuse, APrimaryKeyOnARisingKeyGivesBackTheLetsItsDeletesEmptied) {
    PkChurn w;
    ASSERT_TRUE(w.make_pk());
    int r = 1;
    for (; r <= PkChurn::WINDOW + 2; r++) ASSERT_TRUE(w.round(r));
    const int64_t base = w.live_chunks(), stats = stats_chunks(w.c());
    for (int end = r + 24; r < end; r++) ASSERT_TRUE(w.round(r));
    // a let being split holds one chunk more for a moment, and the count may be taken then
    EXPECT_LE(w.own_chunks(stats), base + 2) << "after " << r << " rounds";
    w.expect_window(r - 1);
}

// The server dies just after an emptied let was linked past, before its copies went: the
// start frees its record and copies, and the key holds every live row.
TEST(SpaceReuse, AKillAsAnEmptiedLetLeavesItsChainLosesNoKey) {
    PkChurn w;
    use_durable_settings(w.inst);
    ASSERT_TRUE(w.make_pk());
    w.p->signal(SIGTERM);
    ASSERT_GE(w.p->wait_exit(60000), 0);
    ASSERT_TRUE(start_server(w.inst, &w.p, {"SV_FAULTS=storage.btidx.let_free:crash"}));
    w.cl = std::make_unique<SvClient>();
    ASSERT_TRUE(log_in(w.c(), login_of(w.inst), *w.p));
    int r = 1;
    for (; r <= 30; r++)
        if (!w.round(r)) break;
    ASSERT_LE(r, 30) << "no let was given back";
    w.p->wait_exit(30000);
    ASSERT_TRUE(w.start());
    // the cut round's delete committed before its entries were taken out
    w.expect_window(r);
    const int64_t base = w.live_chunks(), stats = stats_chunks(w.c());
    for (int end = r + 12; ++r < end;) ASSERT_TRUE(w.round(r));
    EXPECT_LE(w.own_chunks(stats), base + 2);
    w.expect_window(r - 1);
}

}  // namespace
