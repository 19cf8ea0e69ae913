// test_mixed_load.cpp: one server under a mixed load from several clients at once: point
// selects, transfers between accounts (two updates and a history row in one transaction),
// grouping over a join, tables and indexes made, filled and dropped, procedural blocks,
// rolled-back changes and sessions that log out and in again. Reads always answer; a
// writer may be refused (a deadlock between two transfers, say) and rolls back; nothing
// closes a connection, the accounts keep their total, and the server then stops in order.
// The ThreadSanitizer run (./dev test --tsan) starts this test's server built with
// ThreadSanitizer: a report in its output fails the test (~ServerProc).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int CLIENTS = 6;
constexpr int ROUNDS = 40;  // per client, each of every kind once in KINDS rounds
constexpr int ACCOUNTS = 50;
constexpr int BALANCE = 1000;
constexpr int EXIT_ON_SIGTERM = 4;

enum Kind { POINT, TRANSFER, ROLLBACK, GROUPING, DDL, PL_BLOCK, RECONNECT, INDEX, KINDS };
const char* const KIND_NAMES[KINDS] = {"point select", "transfer", "rollback",  "grouping",
                                       "ddl",          "pl block", "reconnect", "index build"};
// Kinds whose statements never meet another client's lock: any error there is a fault.
constexpr bool MUST_ANSWER[KINDS] = {true, false, false, true, true, false, true, false};

bool fine(const ClientAnswer& a) { return !a.closed && !a.error(); }

struct Tally {
    std::mutex m;
    std::array<int, KINDS> done{}, refused{};
    std::string first_fault;
    void fault(const std::string& what) {
        std::lock_guard<std::mutex> g(m);
        if (first_fault.empty()) first_fault = what;
    }
};

// One client's rounds. A statement whose connection closes, or an error in a kind that
// must answer, is a fault; a refused writer rolls back and goes on.
void client(const TestInstance& inst, int me, Tally* t) {
    std::mt19937 rng(uint32_t(me) * 7919u + 1);
    auto s = std::make_unique<SvClient>();
    ClientAnswer a;
    auto connect = [&] {
        s = std::make_unique<SvClient>();
        return s->login(login_of(inst), &a) && s->request("set auto_commit off", &a) && fine(a);
    };
    if (!connect()) return t->fault("client " + std::to_string(me) + " could not log in");
    auto run = [&](const std::string& sql) { return s->request(sql, &a) && fine(a); };
    const std::string mine = std::to_string(me);
    for (int round = 0; round < ROUNDS; round++) {
        const Kind kind = Kind((round + me) % KINDS);
        const int x = int(rng() % ACCOUNTS), y = (x + 1 + int(rng() % (ACCOUNTS - 1))) % ACCOUNTS;
        const std::string sx = std::to_string(x), sy = std::to_string(y), tag = mine + "_" + std::to_string(round);
        std::vector<std::string> steps;
        switch (kind) {
        case POINT: steps = {"select bal from ml_acct where id = " + sx, "commit"}; break;
        case TRANSFER:
            steps = {"update ml_acct set bal = bal - 7 where id = " + sx,
                     "update ml_acct set bal = bal + 7 where id = " + sy,
                     "insert into ml_hist values(" + sx + ", " + sy + ", 7)", "commit"};
            break;
        case ROLLBACK: steps = {"update ml_acct set bal = bal + 500 where id = " + sx, "rollback"}; break;
        case GROUPING:
            steps = {"select a.id, count(*), sum(h.amount) from ml_acct a join ml_hist h on h.src = a.id "
                     "group by a.id order by a.id",
                     "commit"};
            break;
        case DDL:
            steps = {"create table ml_t" + tag + "(a int, b varchar(20))",
                     "insert into ml_t" + tag + " select id, 'r' || id from ml_acct",
                     "create index ml_ti" + tag + " on ml_t" + tag + "(a)",
                     "select count(*) from ml_t" + tag + " where a = " + sx,
                     "drop table ml_t" + tag,
                     "commit"};
            break;
        case PL_BLOCK:
            steps = {"begin for i in 1..20 loop insert into ml_pl values(i, " + mine + "); end loop; end;",
                     "delete from ml_pl where who = " + mine, "commit"};
            break;
        case RECONNECT: steps = {"select count(*) from ml_acct", "commit"}; break;
        case INDEX:
            steps = {"create index ml_hi" + tag + " on ml_hist(dst)", "drop index ml_hi" + tag, "commit"};
            break;
        default: break;
        }
        bool ok = true;
        std::string failed;
        for (const std::string& sql : steps)
            if (!run(sql)) {
                ok = false;
                failed = sql + ": " + (a.closed ? std::string("connection closed") : error_text(a));
                break;
            }
        if (a.closed) return t->fault("client " + mine + ", " + KIND_NAMES[kind] + ": " + failed);
        if (!ok && MUST_ANSWER[kind]) return t->fault("client " + mine + ", " + KIND_NAMES[kind] + ": " + failed);
        if (!ok && !run("rollback")) return t->fault("client " + mine + ": rollback after " + failed);
        {
            std::lock_guard<std::mutex> g(t->m);
            (ok ? t->done : t->refused)[kind]++;
        }
        if (kind == RECONNECT && !connect()) return t->fault("client " + mine + " could not log in again");
    }
}

TEST(MixedLoad, EveryClientIsAnsweredAndTheAccountsKeepTheirTotal) {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ClientAnswer a;
    std::string fill = "insert into ml_acct values ";
    for (int i = 0; i < ACCOUNTS; i++)
        fill += (i ? ",(" : "(") + std::to_string(i) + ", " + std::to_string(BALANCE) + ")";
    for (const std::string& sql :
         {std::string("create table ml_acct(id int primary key, bal int)"), fill,
          std::string("create table ml_hist(src int, dst int, amount int)"),
          std::string("create index ml_hist_src on ml_hist(src)"), std::string("create table ml_pl(n int, who int)")})
        ASSERT_TRUE(c.request(sql, &a) && fine(a)) << sql.substr(0, 60) << ": " << error_text(a);

    Tally t;
    std::vector<std::thread> clients;
    for (int k = 0; k < CLIENTS; k++) clients.emplace_back(client, std::cref(inst), k, &t);
    for (std::thread& th : clients) th.join();
    std::string figures;
    for (int k = 0; k < KINDS; k++)
        figures += std::string(k ? ", " : "") + KIND_NAMES[k] + " " + std::to_string(t.done[k]) + " (" +
                   std::to_string(t.refused[k]) + " refused)";
    printf("mixed load: %s\n", figures.c_str());
    EXPECT_EQ(t.first_fault, "") << p->output();
    for (int k = 0; k < KINDS; k++) EXPECT_GT(t.done[k], 0) << KIND_NAMES[k] << " never succeeded";

    ASSERT_TRUE(c.request("select sum(bal), count(*) from ml_acct", &a) && fine(a)) << error_text(a);
    EXPECT_EQ(answer_rows(a),
              std::vector<std::string>{std::to_string(ACCOUNTS * BALANCE) + "|" + std::to_string(ACCOUNTS)});
    ASSERT_TRUE(c.request("select count(*) from ml_hist", &a) && fine(a)) << error_text(a);
    EXPECT_EQ(answer_ints(a), std::vector<int64_t>{t.done[TRANSFER]});
    ASSERT_TRUE(c.request("select count(*) from ml_pl", &a) && fine(a)) << error_text(a);
    EXPECT_EQ(answer_ints(a), std::vector<int64_t>{0});
    c.close();
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait_exit(60000), EXIT_ON_SIGTERM) << p->output();
}

}  // namespace
