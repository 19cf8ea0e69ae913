// test_front_door.cpp: what one user, or anyone who reaches the port, must not be able to
// do to everybody else: stall the workers with requests that never finish arriving, make
// the server allocate for parameters that were only announced, keep the administrator's
// login out with idle connections, or hold unbounded memory in session variables.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "server_session.h"

namespace {

struct FrontDoor : ::testing::Test {
    TestInstance inst;
    std::unique_ptr<ServerProc> proc;
    void SetUp() override { ASSERT_TRUE(start_server(inst, &proc)); }

    // Logged-in administrator sessions.
    std::vector<std::unique_ptr<SvClient>> sessions(int n) {
        std::vector<std::unique_ptr<SvClient>> out;
        for (int i = 0; i < n; i++) {
            auto c = std::make_unique<SvClient>();
            EXPECT_TRUE(log_in(*c, login_of(inst), *proc));
            out.push_back(std::move(c));
        }
        return out;
    }
};

// The resident memory of a process in KB, from /proc.
long rss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

std::string u32be(uint32_t v) {
    uint8_t b[4];
    put_u32be(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

// Milliseconds a request takes to be answered on c.
long timed_request(SvClient& c, const std::string& sql, ClientAnswer* a) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.request(sql, a)) << sql;
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

TEST_F(FrontDoor, RequestsThatNeverFinishArrivingDelayNoOtherSession) {
    // 100 sessions each send the start of a request (its '?', a length of 100 and 9
    // bytes of the text) and then nothing; one more trickles a request a byte at a time.
    auto slow = sessions(100);
    for (auto& c : slow) ASSERT_TRUE(c->send_raw("?" + u32be(100) + "select 1"));
    auto trickle = sessions(1);
    std::string whole = "?" + u32be(8) + "select 2" + std::string(1, '\0') + u32be(0);
    ASSERT_TRUE(trickle[0]->send_raw(whole.substr(0, 3)));

    // A fresh administrator is answered at once, again and again.
    SvClient admin;
    ASSERT_TRUE(log_in(admin, login_of(inst), *proc));
    long best = 1L << 30, worst = 0;
    for (int i = 0; i < 5; i++) {
        ClientAnswer a;
        long ms = timed_request(admin, "SELECT 1", &a);
        ASSERT_EQ(answer_rows(a), std::vector<std::string>{"1"}) << answer_codes(a) << error_text(a);
        best = ms < best ? ms : best;
        worst = ms > worst ? ms : worst;
    }
    EXPECT_LT(best, 100);
    EXPECT_LT(worst, 2000);

    // The trickled request is answered once its last byte arrives, and the stalled
    // sessions are still served when they finish theirs.
    for (size_t i = 3; i < whole.size(); i++) ASSERT_TRUE(trickle[0]->send_raw(whole.substr(i, 1)));
    ClientAnswer a;
    ASSERT_TRUE(trickle[0]->read_answer(&a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"2"}) << answer_codes(a) << error_text(a);
    std::string rest = std::string(92, ' ') + std::string(1, '\0') + u32be(0);
    for (int i : {0, 57, 99}) {
        ASSERT_TRUE(slow[size_t(i)]->send_raw(rest));
        ClientAnswer b;
        ASSERT_TRUE(slow[size_t(i)]->read_answer(&b));
        EXPECT_EQ(answer_rows(b), std::vector<std::string>{"1"}) << i << answer_codes(b) << error_text(b);
    }
}

TEST_F(FrontDoor, AnnouncedParametersCostNoMemoryBeforeTheirBytesArrive) {
    // Eight sessions each announce 2,048 parameters in 1,600 rows and send none of them.
    auto greedy = sessions(8);
    SvClient admin;
    ASSERT_TRUE(log_in(admin, login_of(inst), *proc));
    ClientAnswer a;
    ASSERT_TRUE(admin.request("SELECT 1", &a));
    long before = rss_kb(proc->pid());
    ASSERT_GT(before, 0);
    std::string block = "?" + u32be(8) + "select 3" + std::string(1, '\0') + u32be(1600u << 16 | 2048u);
    for (auto& c : greedy) ASSERT_TRUE(c->send_raw(block));
    // The requests have reached the server once a later one on another session is answered.
    for (int i = 0; i < 3; i++) ASSERT_TRUE(admin.request("SELECT 1", &a));
    long after = rss_kb(proc->pid());
    EXPECT_LT(after - before, 8 * 1024) << "RSS grew from " << before << " KB to " << after << " KB";

    // A block whose values do arrive is read and answered.
    WireParam p{"", 1, 5, {false, std::string("\0\0\0\x07", 4)}};
    ASSERT_TRUE(admin.request("SELECT ?", &a, {{p}, {p}, {p}}));
    EXPECT_EQ(a.error(), nullptr) << error_text(a);
}

}  // namespace
