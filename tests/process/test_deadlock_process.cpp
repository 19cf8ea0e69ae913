// test_deadlock_process.cpp: a deadlock between two sessions over the wire ends within the
// setting "dlock_check_delay" and one check: one session is answered with the deadlock
// error, the other goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <tuple>
#include <memory>
#include <string>

#include "answer_code.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "server_session.h"

namespace {

constexpr int DELAY_MS = 3000;
// One check (txn/lock/DESIGN-locks.md "Deadlocks"): a wait is reported in the first round (every 500 ms)
// once it is the delay old by the server's clock of whole seconds, and its victim is
// chosen among reports of an earlier second: at most about a second and a half.
constexpr int ONE_CHECK_MS = 1500;
// What a loaded machine adds: the answer's way back and the threads' scheduling.
constexpr int SLACK_MS = 500;

using Clock = std::chrono::steady_clock;

bool fine(const ClientAnswer& a) { return !a.closed && !a.error(); }

TEST(DeadlockProcess, ATwoSessionDeadlockEndsWithinTheDelayAndOneCheck) {
    TestInstance inst{InstanceSetup::Made};
    inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                        "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                                        "    def_redo_file_size = 32;\r\n"
                                        "    dlock_check_delay = " +
                                            std::to_string(DELAY_MS) + ";\r\n");
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    SvClient a, b;
    ASSERT_TRUE(log_in(a, login_of(inst), *p));
    ASSERT_TRUE(log_in(b, login_of(inst), *p));
    ClientAnswer ans;
    for (const char* sql :
         {"create table d1 (id integer primary key, v integer)", "create table d2 (id integer primary key, v integer)",
          "insert into d1 values (1, 0)", "insert into d2 values (1, 0)"}) {
        ASSERT_TRUE(a.request(sql, &ans)) << sql;
        ASSERT_TRUE(fine(ans)) << sql << ": " << error_text(ans);
    }
    for (SvClient* c : {&a, &b}) {
        ASSERT_TRUE(c->request("set auto_commit off", &ans));
        ASSERT_TRUE(fine(ans)) << error_text(ans);
    }
    ASSERT_TRUE(a.request("update d1 set v = 1 where id = 1", &ans) && fine(ans)) << error_text(ans);
    ASSERT_TRUE(b.request("update d2 set v = 1 where id = 1", &ans) && fine(ans)) << error_text(ans);
    // a waits for b; then b waits for a: the deadlock exists from b's request on.
    ASSERT_TRUE(a.send_request("update d2 set v = 2 where id = 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(b.send_request("update d1 set v = 2 where id = 1"));
    auto answer_of = [&t0](SvClient* c) {
        ClientAnswer r;
        bool got = c->read_answer(&r);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        return std::make_tuple(got, r, ms);
    };
    auto fa = std::async(std::launch::async, answer_of, &a);
    auto fb = std::async(std::launch::async, answer_of, &b);
    // The victim is answered first with the error; its rollback lets the other go on.
    auto [got_b, rb, ms_b] = fb.get();
    ASSERT_TRUE(got_b);
    if (rb.error()) {
        // b was chosen: a goes on once b's transaction is rolled back
        ASSERT_TRUE(b.request("rollback", &ans));
    }
    auto [got_a, ra, ms_a] = fa.get();
    ASSERT_TRUE(got_a);
    ASSERT_NE(ra.error() != nullptr, rb.error() != nullptr)
        << "exactly one victim: " << error_text(ra) << " / " << error_text(rb);
    double victim_ms = ra.error() ? ms_a : ms_b;
    const ClientAnswer& victim = ra.error() ? ra : rb;
    EXPECT_EQ(answer_code(victim), err_info_tab[ERR_DEADLOCK].code) << error_text(victim);
    printf("deadlock with dlock_check_delay %d ms: the victim was answered after %.0f ms\n", DELAY_MS, victim_ms);
    EXPECT_LE(victim_ms, DELAY_MS + ONE_CHECK_MS + SLACK_MS);  // the first design took 9.75 s
    EXPECT_GE(victim_ms, DELAY_MS - 1000);                     // not before the delay (the clock counts whole seconds)
    for (SvClient* c : {&a, &b}) c->request("rollback", &ans);
}

}  // namespace
