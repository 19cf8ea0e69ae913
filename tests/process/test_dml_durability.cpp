// test_dml_durability.cpp: DML against a real server under kill -9 and under concurrent
// clients. Four clients insert, update and delete rows in auto-commit while the server
// is killed at a random moment, ten lives over (SV_CRASH_LIVES=100 for the long run), a
// fifth client asking for checkpoints: every acknowledged change is there after the
// restart (found by key and by a full scan alike), no row that was never sent appears,
// and an open transaction's rows are gone. INSERT ... SELECT statements killed among
// their batches are whole or absent. Concurrent updates of one row wait for each other
// and lose nothing; concurrent inserts keep counts and unique keys.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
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

constexpr int START_MS = 120000;  // ten lives on a loaded machine
constexpr int CLIENTS = 4;
constexpr int LIVES = 10;                 // the suite's; SV_CRASH_LIVES sets a long run's (say 100)
constexpr int OPEN_TRANS_BASE = 9000000;  // ids of the transaction left open at each kill
constexpr int CODE_OF_12 = 13001;

struct DmlServer : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    // Acknowledged changes must survive kill -9.
    void SetUp() override { use_durable_settings(inst); }
    std::unique_ptr<ServerProc> start() {
        std::unique_ptr<ServerProc> p;
        EXPECT_TRUE(start_server(inst, &p, {}, START_MS));
        return p;
    }
    static bool fine(const ClientAnswer& a) { return !a.closed && !a.error(); }
    static int count_code(const ClientAnswer& a, char code) {
        int n = 0;
        for (const WireMsg& m : a.msgs) n += m.code == code;
        return n;
    }
    // One column of every row as integers, read by the column's described type.
    static std::vector<int64_t> ints(const ClientAnswer& a, size_t col = 0) { return answer_ints(a, col); }
    void ok(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_TRUE(fine(a)) << sql << ": " << error_text(a);
    }
    // A table `name` (id primary key, g, v) with an index on g, and name_check(table, index),
    // the consistency check of its B-tree indexes.
    void make_indexed(SvClient& c, const std::string& name) {
        ok(c, "create table " + name + " (id integer primary key, g integer, v varchar(40))");
        ok(c, "create index " + name + "_g on " + name + "(g)");
        ok(c, "CREATE FUNCTION " + name +
                  "_check(t VARCHAR, i VARCHAR) RETURN INT AS LANGUAGE C NAME BLDIN_CHECK_INDEX");
    }
};

// What one client knows of its own rows: acknowledged (answered without error) and sent.
struct ClientLedger {
    std::set<int> sent;      // every id whose INSERT went out
    std::set<int> inserted;  // INSERT acknowledged with 'I'
    std::set<int> updated;   // UPDATE v = 1 acknowledged with a count of 1
    std::set<int> deleted;   // DELETE acknowledged with a count of 1
    std::set<int> in_doubt;  // an UPDATE or DELETE sent whose answer never came
};

// Every life also runs a client that asks for a checkpoint now and then, so that kills
// land before, during and after checkpoints.
TEST_F(DmlServer, AcknowledgedChangesSurviveKillNine) {
    std::map<int, ClientLedger> ledgers;  // by client
    std::mt19937 rng(20261215);
    const char* env_lives = getenv("SV_CRASH_LIVES");
    const int lives = env_lives && atoi(env_lives) > 0 ? atoi(env_lives) : LIVES;
    int checkpoints = 0;
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ok(c, "create table kd (id integer primary key, client integer, v integer)");
    }
    // the server of the set-up block was killed by its destructor: the table is committed
    int next_id[CLIENTS];
    for (int k = 0; k < CLIENTS; k++) next_id[k] = k;
    for (int life = 0; life < lives; life++) {
        auto p = start();
        std::atomic<bool> stop{false};
        std::vector<std::thread> ts;
        std::mutex m;
        for (int k = 0; k < CLIENTS; k++)
            ts.emplace_back([&, k] {
                SvClient c;
                ClientAnswer a;
                if (!c.login(login_of(inst), &a)) return;
                ClientLedger local;
                int n = 0;
                while (!stop.load()) {
                    int id = next_id[k];
                    next_id[k] += CLIENTS;
                    local.sent.insert(id);
                    if (!c.request("insert into kd values (" + std::to_string(id) + ", " + std::to_string(k) + ", 0)",
                                   &a) ||
                        a.closed)
                        break;
                    if (a.error()) continue;
                    if (count_code(a, 'I') == 1) local.inserted.insert(id);
                    // every third row is updated, every fifth deleted, once acknowledged
                    if (++n % 3 == 0 || n % 5 == 0) {
                        bool del = n % 5 == 0;
                        std::string sql = del ? "delete from kd where id = " + std::to_string(id)
                                              : "update kd set v = 1 where id = " + std::to_string(id);
                        local.in_doubt.insert(id);
                        if (!c.request(sql, &a) || a.closed) break;
                        local.in_doubt.erase(id);
                        if (a.error()) continue;
                        for (const WireMsg& msg : a.msgs)
                            if ((msg.code == 'D' || msg.code == 'U') && msg.count == 1)
                                (del ? local.deleted : local.updated).insert(id);
                    }
                }
                std::lock_guard<std::mutex> g(m);
                ClientLedger& l = ledgers[k];
                l.sent.insert(local.sent.begin(), local.sent.end());
                l.inserted.insert(local.inserted.begin(), local.inserted.end());
                l.updated.insert(local.updated.begin(), local.updated.end());
                l.deleted.insert(local.deleted.begin(), local.deleted.end());
                l.in_doubt.insert(local.in_doubt.begin(), local.in_doubt.end());
            });
        ts.emplace_back([&] {
            SvClient c;
            ClientAnswer a;
            if (!c.login(login_of(inst), &a)) return;
            int n = 0;
            while (!stop.load()) {
                usleep(useconds_t(50000 + n * 7919 % 150000));
                if (stop.load() || !c.request("checkpoint", &a) || a.closed) break;
                if (!a.error()) n++;
            }
            std::lock_guard<std::mutex> g(m);
            checkpoints += n;
        });
        // a transaction left open when the server dies
        SvClient open;
        ASSERT_TRUE(log_in(open, login_of(inst), *p));
        ok(open, "begin");
        ok(open, "insert into kd values (" + std::to_string(OPEN_TRANS_BASE + life) + ", 9, 0)");
        usleep(useconds_t(200000 + rng() % 1500000));
        p->signal(SIGKILL, true);
        EXPECT_EQ(p->wait_exit(60000), 128 + SIGKILL);
        stop = true;
        for (auto& t : ts) t.join();
        p.reset();
    }

    auto p = start();
    SvClient c;
    ClientAnswer a;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ASSERT_TRUE(c.request("select id, v from kd", &a));
    ASSERT_TRUE(fine(a)) << error_text(a);
    std::vector<int64_t> ids = ints(a, 0), vs = ints(a, 1);
    std::map<int64_t, int64_t> scanned;
    for (size_t i = 0; i < ids.size(); i++) {
        EXPECT_TRUE(scanned.emplace(ids[i], vs[i]).second) << "id " << ids[i] << " twice";
    }
    size_t acknowledged = 0;
    for (auto& [k, l] : ledgers) {
        for (int id : l.inserted) {
            bool doubt = l.in_doubt.count(id) > 0;
            bool gone = l.deleted.count(id) > 0;
            ASSERT_TRUE(c.request("select id, v from kd where id = " + std::to_string(id), &a));
            ASSERT_TRUE(fine(a)) << error_text(a);
            std::vector<int64_t> by_key = ints(a, 0);
            EXPECT_EQ(by_key.size(), scanned.count(id)) << "id " << id << ": the key and the scan disagree";
            if (doubt) continue;
            acknowledged++;
            if (gone) {
                EXPECT_EQ(scanned.count(id), 0u) << "acknowledged delete of " << id << " undone";
                continue;
            }
            ASSERT_EQ(scanned.count(id), 1u) << "acknowledged insert of " << id << " lost";
            if (l.updated.count(id)) {
                EXPECT_EQ(scanned[id], 1) << "acknowledged update of " << id << " lost";
            }
        }
    }
    EXPECT_GT(acknowledged, 0u);
    size_t doubt = 0, changes = 0;
    for (auto& [k, l] : ledgers) {
        doubt += l.in_doubt.size();
        changes += l.updated.size() + l.deleted.size();
    }
    // The long run's figures.
    printf("lives %d, checkpoints %d, acknowledged transactions checked %zu (inserts %zu, updates and deletes "
           "%zu), in doubt %zu\n",
           lives, checkpoints, acknowledged + changes, acknowledged, changes, doubt);
    for (auto& [id, v] : scanned) {
        int k = int(id % CLIENTS);
        EXPECT_TRUE(ledgers[k].sent.count(int(id))) << "id " << id << " was never sent";
    }
    for (int life = 0; life < lives; life++)
        EXPECT_EQ(scanned.count(OPEN_TRANS_BASE + life), 0u) << "the open transaction of life " << life;
}

// INSERT ... SELECT writes its rows in batches: a statement killed in the middle of its
// batches leaves none of its rows, an acknowledged one all of them, and every index agrees
// with the table after the restart.
TEST_F(DmlServer, BatchedInsertsAreWholeOrAbsentAfterKillNine) {
    constexpr int ROWS = 700;  // three batches a statement
    constexpr int BATCH_LIVES = 3;
    std::mt19937 rng(20261217);
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ok(c, "create table kb_d10 (x integer)");
        ok(c, "insert into kb_d10 values (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)");
        make_indexed(c, "kb");
    }
    std::set<int> sent, acknowledged;
    int next = 0;
    for (int life = 0; life < BATCH_LIVES; life++) {
        auto p = start();
        std::atomic<bool> stop{false};
        std::mutex m;
        std::thread writer([&] {
            SvClient c;
            ClientAnswer a;
            if (!c.login(login_of(inst), &a)) return;
            while (!stop.load()) {
                int g = next++;
                {
                    std::lock_guard<std::mutex> l(m);
                    sent.insert(g);
                }
                std::string sql = "insert into kb select " + std::to_string(g) + " * 1000 + k, " + std::to_string(g) +
                                  ", 'row ' || k from (select a.x + 10 * b.x + 100 * c.x as k from kb_d10 a, "
                                  "kb_d10 b, kb_d10 c) s where k < " +
                                  std::to_string(ROWS);
                if (!c.request(sql, &a) || a.closed) break;
                if (a.error()) continue;
                for (const WireMsg& msg : a.msgs)
                    if (msg.code == 'U' && msg.count == uint32_t(ROWS)) {
                        std::lock_guard<std::mutex> l(m);
                        acknowledged.insert(g);
                    }
            }
        });
        std::thread checkpointer([&] {
            SvClient c;
            ClientAnswer a;
            if (!c.login(login_of(inst), &a)) return;
            while (!stop.load()) {
                usleep(150000);
                if (stop.load() || !c.request("checkpoint", &a) || a.closed) break;
            }
        });
        usleep(useconds_t(500000 + rng() % 1500000));
        p->signal(SIGKILL, true);
        EXPECT_EQ(p->wait_exit(60000), 128 + SIGKILL);
        stop = true;
        writer.join();
        checkpointer.join();
        p.reset();
    }
    auto p = start();
    SvClient c;
    ClientAnswer a;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ASSERT_TRUE(c.request("select g, count(*) from kb group by g", &a));
    ASSERT_TRUE(fine(a)) << error_text(a);
    std::vector<int64_t> gs = ints(a, 0), counts = ints(a, 1);
    std::map<int64_t, int64_t> found;
    for (size_t i = 0; i < gs.size(); i++) found[gs[i]] = counts[i];
    for (auto [g, n] : found) {
        EXPECT_EQ(n, ROWS) << "statement " << g << " left part of its rows";
        EXPECT_TRUE(sent.count(int(g))) << "statement " << g << " was never sent";
    }
    for (int g : acknowledged) EXPECT_EQ(found.count(g), 1u) << "acknowledged statement " << g << " lost";
    EXPECT_GT(acknowledged.size(), 0u);
    // the primary key and the index on g find what the scan found
    ASSERT_TRUE(c.request("select kb_check('KB', NULL) from dual", &a));
    ASSERT_TRUE(fine(a)) << error_text(a);
    EXPECT_EQ(ints(a), std::vector<int64_t>{2});
    for (int g : acknowledged) {
        ASSERT_TRUE(c.request("select count(*) from kb where g = " + std::to_string(g), &a));
        EXPECT_EQ(ints(a), std::vector<int64_t>{ROWS}) << g;
        ASSERT_TRUE(c.request("select id from kb where id = " + std::to_string(g * 1000 + ROWS - 1), &a));
        EXPECT_EQ(ints(a), std::vector<int64_t>{g * 1000 + ROWS - 1}) << g;
    }
}

// A commit whose record is in the log stands whatever fails after it: the end record of
// its delayed index deletes that cannot be put, or any later step of it. Each change is
// acknowledged, the session goes on, and after a kill -9 and a restart the rows are what
// was acknowledged and every index agrees with the table.
TEST_F(DmlServer, ACommitWhoseLaterStepsFailStandsWithItsIndexes) {
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        make_indexed(c, "kc");
        std::string fill = "insert into kc values ";
        for (int id = 1; id <= 40; id++)
            fill += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id % 4) + ", 'r')";
        ok(c, fill);
    }
    // What the rows must be: by a scan, by the primary key, by the index on g, and as counted.
    std::set<int> want;
    for (int id = 1; id <= 40; id++) want.insert(id);
    std::map<int, int> g_of;
    for (int id = 1; id <= 40; id++) g_of[id] = id % 4;
    auto check = [&](SvClient& c, const std::string& when) {
        SCOPED_TRACE(when);
        ClientAnswer a;
        ASSERT_TRUE(c.request("select id from kc", &a));
        ASSERT_TRUE(fine(a)) << error_text(a);
        std::vector<int64_t> ids = ints(a);
        EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()), std::set<int64_t>(want.begin(), want.end()));
        ASSERT_TRUE(c.request("select count(*) from kc", &a));
        EXPECT_EQ(ints(a), std::vector<int64_t>{int64_t(want.size())}) << "the kept count";
        ASSERT_TRUE(c.request("select kc_check('KC', NULL) from dual", &a));
        ASSERT_TRUE(fine(a)) << error_text(a);
        EXPECT_EQ(ints(a), std::vector<int64_t>{2});
        for (int id : {5, 12, 16, 30, 41}) {
            ASSERT_TRUE(c.request("select id from kc where id = " + std::to_string(id), &a));
            EXPECT_EQ(ints(a).size(), want.count(id)) << "by the primary key: " << id;
        }
        for (int g : {0, 1, 2, 3, 100, 101, 102, 103}) {
            size_t n = 0;
            for (int id : want) n += g_of[id] == g;
            ASSERT_TRUE(c.request("select count(id) from kc where g = " + std::to_string(g), &a));
            EXPECT_EQ(ints(a), std::vector<int64_t>{int64_t(n)}) << "by the index on g: " << g;
        }
    };
    const struct {
        const char* faults;
        std::vector<std::string> sql;
        std::function<void()> acknowledged;
    } lives[] = {
        {"txn.commit.idx_delay_done:error",
         {"delete from kc where id <= 10", "update kc set g = g + 100 where id between 11 and 13", "begin",
          "delete from kc where id = 16", "commit"},
         [&] {
             for (int id = 1; id <= 10; id++) want.erase(id);
             want.erase(16);
             for (int id = 11; id <= 13; id++) g_of[id] += 100;
         }},
        {"txn.commit.after_local_record:error",
         {"insert into kc values (41, 1, 'r')", "delete from kc where id = 30", "begin",
          "update kc set g = 2 where id = 31", "commit"},
         [&] {
             want.insert(41);
             g_of[41] = 1;
             want.erase(30);
             g_of[31] = 2;
         }},
    };
    for (const auto& life : lives) {
        SCOPED_TRACE(life.faults);
        std::unique_ptr<ServerProc> p;
        ASSERT_TRUE(start_server(inst, &p, {std::string("SV_FAULTS=") + life.faults}, START_MS));
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        check(c, "after the restart");
        const int traced = count_of(inst.read_file("OMLOG/TRACE.LOG"), "committed, but");
        for (const std::string& sql : life.sql) ok(c, sql);
        life.acknowledged();
        check(c, "after the failing steps");
        EXPECT_GT(count_of(inst.read_file("OMLOG/TRACE.LOG"), "committed, but"), traced) << "the steps did not fail";
        p->signal(SIGKILL, true);
        EXPECT_EQ(p->wait_exit(60000), 128 + SIGKILL);
    }
    auto p = start();
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    check(c, "after the last restart");
}

TEST_F(DmlServer, ConcurrentClientsLoseNoUpdateAndKeepUniqueKeys) {
    auto p = start();
    SvClient a1, a2;
    ClientAnswer a;
    ASSERT_TRUE(log_in(a1, login_of(inst), *p));
    ASSERT_TRUE(log_in(a2, login_of(inst), *p));
    ok(a1, "create table cc_row (id integer primary key, n integer)");
    ok(a1, "insert into cc_row values (1, 0)");

    // the second writer of a row waits for the first to commit, then updates its value
    ok(a1, "begin");
    ok(a1, "update cc_row set n = n + 1 where id = 1");
    std::atomic<bool> done{false};
    ClientAnswer second;
    std::thread t([&] {
        a2.request("update cc_row set n = n + 10 where id = 1", &second);
        done = true;
    });
    usleep(500000);
    EXPECT_FALSE(done.load()) << "the second update waits for the first transaction";
    ok(a1, "commit");
    t.join();
    EXPECT_TRUE(fine(second)) << error_text(second);
    ASSERT_TRUE(a1.request("select n from cc_row where id = 1", &a));
    EXPECT_EQ(ints(a), std::vector<int64_t>{11}) << "no update lost";

    // four clients: their own rows, one shared counter row, and a key all of them try
    ok(a1, "create table cc_ins (id integer primary key, client integer)");
    constexpr int PER_CLIENT = 100;
    std::atomic<int> shared_won{0}, shared_dup{0}, failures{0};
    std::vector<std::thread> ts;
    for (int k = 0; k < CLIENTS; k++)
        ts.emplace_back([&, k] {
            SvClient c;
            ClientAnswer r;
            if (!c.login(login_of(inst), &r)) {
                failures++;
                return;
            }
            for (int i = 0; i < PER_CLIENT; i++) {
                int id = 1000 + k * PER_CLIENT + i;
                if (!c.request("insert into cc_ins values (" + std::to_string(id) + ", " + std::to_string(k) + ")",
                               &r) ||
                    !fine(r))
                    failures++;
                if (!c.request("update cc_row set n = n + 1 where id = 1", &r) || !fine(r)) failures++;
                if (i == PER_CLIENT / 2) {
                    if (!c.request("insert into cc_ins values (1, " + std::to_string(k) + ")", &r)) failures++;
                    else if (fine(r)) shared_won++;
                    else if (answer_code(r) == CODE_OF_12) shared_dup++;
                    else failures++;
                }
            }
        });
    for (auto& th : ts) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shared_won.load(), 1) << "one client stores the shared key";
    EXPECT_EQ(shared_dup.load(), CLIENTS - 1) << "the others are refused with 12";
    ASSERT_TRUE(a1.request("select count(*) from cc_ins", &a));
    EXPECT_EQ(ints(a), std::vector<int64_t>{CLIENTS * PER_CLIENT + 1});
    ASSERT_TRUE(a1.request("select count(*) from (select distinct id from cc_ins) d", &a));
    EXPECT_EQ(ints(a), std::vector<int64_t>{CLIENTS * PER_CLIENT + 1}) << "unique keys";
    ASSERT_TRUE(a1.request("select n from cc_row where id = 1", &a));
    EXPECT_EQ(ints(a), std::vector<int64_t>{11 + CLIENTS * PER_CLIENT}) << "no counter update lost";
}

}  // namespace
