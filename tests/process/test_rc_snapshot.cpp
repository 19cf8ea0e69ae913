// test_rc_snapshot.cpp: READ COMMITTED statements against a real server while other
// sessions commit: money moves between accounts far apart in the table, so a scan that
// took in a transfer committed while it ran would count one side of it and not the
// other. Every SUM must be the constant total, and a statement after a commit sees it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server_session.h"

namespace {

constexpr int ACCOUNTS = 2000;
constexpr int BALANCE = 100;
constexpr int WRITERS = 4;
constexpr int READERS = 2;
constexpr int READ_SECONDS = 15;

bool fine(const ClientAnswer& a) { return !a.closed && !a.error(); }

TEST(RcSnapshot, EverySumDuringTransfersIsTheTotalAndTheNextStatementSeesCommits) {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ClientAnswer a;
    ASSERT_TRUE(c.request("create table rc_acct (id int primary key, bal int)", &a) && fine(a)) << error_text(a);
    for (int from = 0; from < ACCOUNTS; from += 200) {
        std::string sql = "insert into rc_acct values ";
        for (int i = from; i < from + 200; i++)
            sql += (i > from ? ",(" : "(") + std::to_string(i) + "," + std::to_string(BALANCE) + ")";
        ASSERT_TRUE(c.request(sql, &a) && fine(a)) << error_text(a);
    }
    const std::string total = std::to_string(ACCOUNTS * BALANCE);

    std::atomic<bool> stop{false};
    std::atomic<int> transfers{0}, reads{0}, wrong{0}, failures{0};
    std::mutex m;
    std::string first_wrong, first_failure;
    auto note = [&](std::string* slot, const std::string& what) {
        std::lock_guard<std::mutex> g(m);
        if (slot->empty()) *slot = what;
    };
    std::vector<std::thread> ts;
    for (int k = 0; k < WRITERS; k++)
        ts.emplace_back([&, k] {
            SvClient w;
            ClientAnswer r;
            if (!w.login(login_of(inst), &r) || !w.request("set auto_commit off", &r) || !fine(r)) {
                failures++;
                return;
            }
            std::mt19937 rng(uint32_t(k + 7));
            while (!stop.load()) {
                // one account near the start of the table, one near its end, in either
                // direction: a scan meets one long before the other
                int lo = int(rng() % 100), hi = ACCOUNTS - 1 - int(rng() % 100);
                int from = rng() % 2 ? lo : hi, to = from == lo ? hi : lo;
                bool ok = w.request("update rc_acct set bal = bal - 1 where id = " + std::to_string(from), &r) &&
                          fine(r) &&
                          w.request("update rc_acct set bal = bal + 1 where id = " + std::to_string(to), &r) &&
                          fine(r) && w.request("commit", &r) && fine(r);
                if (ok) {
                    transfers++;
                    continue;
                }
                if (r.closed) {
                    failures++;
                    note(&first_failure, "a writer's connection closed");
                    return;
                }
                w.request("rollback", &r);  // a deadlock between two writers is answered
            }
        });
    for (int k = 0; k < READERS; k++)
        ts.emplace_back([&] {
            SvClient rd;
            ClientAnswer r;
            if (!rd.login(login_of(inst), &r)) {
                failures++;
                return;
            }
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(READ_SECONDS);
            while (std::chrono::steady_clock::now() < end) {
                if (!rd.request("select sum(bal) from rc_acct", &r) || !fine(r)) {
                    failures++;
                    note(&first_failure, "a read failed: " + error_text(r));
                    return;
                }
                std::vector<std::string> rows = answer_rows(r);
                reads++;
                if (rows.size() != 1 || rows[0] != total) {
                    wrong++;
                    note(&first_wrong, rows.empty() ? "no row" : rows[0]);
                }
            }
        });
    for (int k = WRITERS; k < WRITERS + READERS; k++) ts[size_t(k)].join();
    stop = true;
    for (int k = 0; k < WRITERS; k++) ts[size_t(k)].join();
    EXPECT_EQ(failures.load(), 0) << first_failure;
    EXPECT_GT(transfers.load(), 20) << "the transfers hardly ran: the reads proved nothing";
    EXPECT_GT(reads.load(), 20);
    EXPECT_EQ(wrong.load(), 0) << wrong.load() << " of " << reads.load() << " sums were not " << total
                               << ", the first " << first_wrong;

    // The next statement sees a commit made after the previous one.
    SvClient w;
    ASSERT_TRUE(w.login(login_of(inst), &a));
    ASSERT_TRUE(c.request("select bal from rc_acct where id = 1000", &a) && fine(a));
    std::vector<std::string> before = answer_rows(a);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(w.request("update rc_acct set bal = bal + 5 where id = 1000", &a) && fine(a)) << error_text(a);
    ASSERT_TRUE(c.request("select bal from rc_acct where id = 1000", &a) && fine(a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{std::to_string(std::stoi(before[0]) + 5)});
}

}  // namespace

namespace {

// A statement that runs longer than the undo delay (here 200 ms) while another session
// keeps moving money from the first account to the last: the before images of the moves
// committed after the statement began must outlive the delay, or the statement reads the
// first account as its snapshot had it and the last one as it stands now.
TEST(RcSnapshot, AStatementLongerThanTheUndoDelayStillReadsItsSnapshot) {
    TestInstance inst{InstanceSetup::Made};
    inst.write_file("SETUP/sarvik.ini", inst.read_file("SETUP/sarvik.ini") + "    undo_delay_free = 200;\r\n");
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ClientAnswer a;
    ASSERT_TRUE(c.request("create table rc_long (id int primary key, bal int)", &a) && fine(a)) << error_text(a);
    for (int from = 0; from < ACCOUNTS; from += 200) {
        std::string sql = "insert into rc_long values ";
        for (int i = from; i < from + 200; i++)
            sql += (i > from ? ",(" : "(") + std::to_string(i) + "," + std::to_string(BALANCE) + ")";
        ASSERT_TRUE(c.request(sql, &a) && fine(a)) << error_text(a);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> moves{0}, failures{0};
    std::thread writer([&] {
        SvClient w;
        ClientAnswer r;
        if (!w.login(login_of(inst), &r) || !w.request("set auto_commit off", &r) || !fine(r)) {
            failures++;
            return;
        }
        const std::string last = std::to_string(ACCOUNTS - 1);
        while (!stop.load()) {
            if (!(w.request("update rc_long set bal = bal - 1 where id = 0", &r) && fine(r) &&
                  w.request("update rc_long set bal = bal + 1 where id = " + last, &r) && fine(r) &&
                  w.request("commit", &r) && fine(r))) {
                failures++;
                return;
            }
            moves++;
        }
    });
    while (moves.load() < 5 && failures.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The scan passes the first account, then waits 1.5 s in the middle of the table
    // while the moves go on and their undo comes due, then reads the last account.
    const int before = moves.load();
    bool ok = c.request("select sum(bal + sleep(case when id = " + std::to_string(ACCOUNTS / 2) +
                            " then 1500 else 0 end) * 0) from rc_long",
                        &a);
    const int during = moves.load() - before;
    stop = true;
    writer.join();
    ASSERT_EQ(failures.load(), 0);
    ASSERT_TRUE(ok && fine(a)) << error_text(a);
    EXPECT_GT(during, 5) << "too few moves committed while the statement ran: it proved nothing";
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{std::to_string(ACCOUNTS * BALANCE)});
}

}  // namespace
