// test_front_door.cpp: what one user, or anyone who reaches the port, must not be able to
// do to everybody else: stall the workers with requests that never finish arriving, make
// the server allocate for parameters that were only announced, keep the administrator's
// login out with idle connections, or hold unbounded memory in session variables.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "server_session.h"

namespace {

struct FrontDoor : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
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

// A small instance's settings file with more settings after the sizes.
void write_small_setup(TestInstance& inst, const std::string& more) {
    inst.write_file("SETUP/sarvik.ini",
                    "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                    "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                    "    def_redo_file_size = 32;\r\n    " + more);
}

// A connection to port from the loopback address src (127.0.0.x); -1 when it fails.
int connect_from(const char* src, int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, src, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(s);
        return -1;
    }
    return s;
}

TEST(FrontDoorSlots, IdleConnectsKeepNoAdministratorOut) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 2048 && lim.rlim_max >= 2048) {
        lim.rlim_cur = 2048;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 1200) GTEST_SKIP() << "needs 1,200 descriptors";
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    // 1,100 bare connects from the administrator's own address that send nothing, each
    // opened again as soon as the server closes it.
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::thread crowd([&] {
        std::vector<int> fds;
        for (int i = 0; i < 1100 && !stop; i++) {
            fds.push_back(connect_loopback(inst.port()));
            opened++;
        }
        std::vector<pollfd> p;
        while (!stop) {
            p.clear();
            for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
            if (poll(p.data(), p.size(), 50) <= 0) continue;
            for (size_t i = 0; i < p.size(); i++) {
                if (!p[i].revents) continue;
                char buf[64];
                if (read(fds[i], buf, sizeof buf) > 0) continue;
                close(fds[i]);
                fds[i] = connect_loopback(inst.port());
            }
        }
        for (int fd : fds)
            if (fd >= 0) close(fd);
    });
    for (int i = 0; i < 600 && opened < 1100; i++) usleep(100 * 1000);
    EXPECT_EQ(opened.load(), 1100);
    for (int i = 0; i < 3; i++) {
        SvClient admin;
        ClientAnswer a;
        EXPECT_TRUE(log_in(admin, login_of(inst), *proc)) << i;
        if (!admin.is_open()) continue;
        ASSERT_TRUE(admin.request("SELECT 1", &a));
        EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
    }
    stop = true;
    crowd.join();
}

// Connects that send nothing from 40 addresses, each under its own cap, together fill the
// total cap of connections without a login and are opened again as the server closes
// them: an administrator's login (sent at once) still gets in, every time, within a bound.
TEST(FrontDoorSlots, IdleConnectsFromManyAddressesKeepNoAdministratorOut) {
    TestInstance inst{InstanceSetup::Made};
    write_small_setup(inst, "max_prelogin_conn = 48;\r\n    max_prelogin_per_ip = 4;\r\n");
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    constexpr int ADDRS = 40, PER_ADDR = 4;
    auto addr_of = [](int i) { return "127.0.0." + std::to_string(i / PER_ADDR + 2); };
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::thread crowd([&] {
        std::vector<int> fds;
        for (int i = 0; i < ADDRS * PER_ADDR; i++) {
            fds.push_back(connect_from(addr_of(i).c_str(), inst.port()));
            opened++;
        }
        std::vector<pollfd> p;
        while (!stop) {
            p.clear();
            for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
            if (poll(p.data(), p.size(), 20) <= 0) continue;
            for (size_t i = 0; i < p.size(); i++) {
                if (!p[i].revents) continue;
                char buf[64];
                if (fds[i] >= 0 && read(fds[i], buf, sizeof buf) > 0) continue;
                if (fds[i] >= 0) close(fds[i]);
                fds[i] = connect_from(addr_of(int(i)).c_str(), inst.port());
            }
        }
        for (int fd : fds)
            if (fd >= 0) close(fd);
    });
    for (int i = 0; i < 200 && opened < ADDRS * PER_ADDR; i++) usleep(50 * 1000);
    ASSERT_EQ(opened.load(), ADDRS * PER_ADDR);
    usleep(300 * 1000);  // the crowd has met the total cap and is reconnecting
    for (int i = 0; i < 5; i++) {
        SvClient admin;
        ClientAnswer a;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(admin.login(login_of(inst), &a)) << i << ": " << answer_codes(a);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << i;
        if (!admin.is_open()) continue;
        ASSERT_TRUE(admin.request("SELECT 1", &a));
        EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
    }
    stop = true;
    crowd.join();
}

// A benchmark opens its sessions from one address all at once: more logins arrive
// together than "max_prelogin_per_ip" lets wait, and none of them is refused or closed
// (each sent its login as it connected; only connections that say nothing make room).
TEST(FrontDoorSlots, SixtyFourLoginsFromOneAddressAtOnceAllGetIn) {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    constexpr int CLIENTS = 64;
    for (int round = 0; round < 3; round++) {
        std::vector<std::unique_ptr<SvClient>> cs(CLIENTS);
        std::vector<std::string> why(CLIENTS);
        std::atomic<int> ready{0};
        std::vector<std::thread> ts;
        for (int i = 0; i < CLIENTS; i++)
            ts.emplace_back([&, i] {
                cs[size_t(i)] = std::make_unique<SvClient>();
                ready++;
                while (ready.load() < CLIENTS) std::this_thread::yield();
                ClientAnswer a;
                if (!cs[size_t(i)]->login(login_of(inst), &a)) why[size_t(i)] = a.closed ? "closed" : answer_codes(a);
            });
        for (auto& t : ts) t.join();
        for (int i = 0; i < CLIENTS; i++) {
            EXPECT_EQ(why[size_t(i)], "") << "round " << round << " client " << i;
            if (!cs[size_t(i)]->is_open()) continue;
            ClientAnswer a;
            ASSERT_TRUE(cs[size_t(i)]->request("SELECT 1", &a));
            EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
        }
    }
}

// A connection that meets its address at the cap while the silent connections there are
// fresh waits for them rather than closing one at once: once they have said nothing for
// a while, the oldest makes room and reads the refusal, and the login gets in.
TEST(FrontDoorSlots, AFreshSilentConnectionMakesRoomOnlyOnceItStaysSilent) {
    TestInstance inst{InstanceSetup::Made};
    write_small_setup(inst, "max_prelogin_per_ip = 2;\r\n");
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    int quiet[2] = {connect_loopback(inst.port()), connect_loopback(inst.port())};
    ASSERT_GE(quiet[0], 0);
    ASSERT_GE(quiet[1], 0);
    SvClient c;
    ClientAnswer a;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.login(login_of(inst), &a)) << answer_codes(a);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(50));
    EXPECT_LT(took, std::chrono::seconds(2));
    // the older silent connection was closed with the refusal, the younger one is open
    pollfd p{quiet[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char buf[64] = {};
    ssize_t n = read(quiet[0], buf, sizeof buf);
    ASSERT_GT(n, 5);
    EXPECT_EQ(std::string(buf + 5, size_t(n - 5)), "Connect exceeding");
    p = pollfd{quiet[1], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    for (int fd : quiet) close(fd);
}

TEST(FrontDoorSlots, AClientRefusedForWantOfASlotReadsTheRefusal) {
    TestInstance inst{InstanceSetup::Made};
    write_small_setup(inst, "max_conn_num = 2;\r\n");
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    // Two logged-in sessions hold both slots (idle connects without a login would make
    // room for a client that logs in at once).
    SvClient a, b;
    ASSERT_TRUE(log_in(a, login_of(inst), *proc));
    ASSERT_TRUE(log_in(b, login_of(inst), *proc));
    SvClient late;
    ClientAnswer ans;
    EXPECT_TRUE(late.login(login_of(inst), &ans) == false);
    ASSERT_EQ(answer_codes(ans), "F") << "the login sent first must not turn the refusal into a reset";
    EXPECT_EQ(ans.msgs[0].text, "Connect exceeding");
    // two silent connections from other addresses hold both slots: the oldest makes room
    a.close();
    b.close();
    int x = -1, y = -1;
    for (int i = 0; i < 100 && x < 0; i++) {
        x = connect_from("127.0.0.2", inst.port());
        if (x < 0) usleep(20 * 1000);
    }
    y = connect_from("127.0.0.3", inst.port());
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    usleep(100 * 1000);  // both accepted and counted before the login comes
    SvClient in;
    EXPECT_TRUE(in.login(login_of(inst), &ans)) << answer_codes(ans);
    close(x);
    close(y);
    in.close();
    // Two connections that began the "~ssl~" exchange (their key read) and then say
    // nothing hold both slots: they are as silent, and the oldest makes room the same way.
    auto half_exchange = [&](const char* src) {
        for (int i = 0; i < 100; i++) {
            int s = connect_from(src, inst.port());
            if (s >= 0 && write(s, "~ssl~", 5) == 5) {
                uint8_t key[64];
                size_t got = 0;
                pollfd p{s, POLLIN, 0};
                while (got < sizeof key && poll(&p, 1, 2000) == 1) {
                    ssize_t r = read(s, key + got, sizeof key - got);
                    if (r <= 0) break;
                    got += size_t(r);
                }
                if (got == sizeof key && key[0] != 'F') return s;
            }
            if (s >= 0) close(s);
            usleep(20 * 1000);  // the slots of the closed sessions are not back yet
        }
        return -1;
    };
    x = half_exchange("127.0.0.2");
    y = half_exchange("127.0.0.3");
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    SvClient again;
    EXPECT_TRUE(again.login(login_of(inst), &ans)) << answer_codes(ans);
    pollfd p{x, POLLIN, 0};
    char buf[64];
    EXPECT_TRUE(poll(&p, 1, 2000) == 1 && read(x, buf, sizeof buf) > 0) << "the oldest half-done exchange stays";
    close(x);
    close(y);
}

// Ordinary sessions fill every slot but the administrators' reserve, and connects that
// send nothing take the reserve: an administrator still logs in, each time, while an
// ordinary user stays refused. Silent connects made just before the logins (a steady
// stream of them) make the logins wait until one has stayed silent, not refuse them.
TEST(FrontDoorSlots, SilentConnectsHoldNoReservedSlot) {
    for (int pause_ms : {150, 0}) {
        SCOPED_TRACE("silent connects " + std::to_string(pause_ms) + " ms before the logins");
        TestInstance inst{InstanceSetup::Made};
        write_small_setup(inst, "max_conn_num = 12;\r\n");
        std::unique_ptr<ServerProc> proc;
        ASSERT_TRUE(start_server(inst, &proc));
        {
            SvClient dba;
            ClientAnswer a;
            ASSERT_TRUE(log_in(dba, login_of(inst), *proc));
            ASSERT_TRUE(dba.request("create user crowd identified by 'Crowd#2027'", &a));
            ASSERT_EQ(a.error(), nullptr) << error_text(a);
        }
        // 12 slots, a reserve of 3 (a quarter): 9 ordinary sessions, then the 10th is refused.
        std::vector<std::unique_ptr<SvClient>> users;
        for (int i = 0; i < 100 && users.size() < 9; i++) {
            auto c = std::make_unique<SvClient>();
            ClientAnswer a;
            if (c->login(login_of(inst, "CROWD", "Crowd#2027"), &a)) users.push_back(std::move(c));
            else usleep(20 * 1000);  // the administrator's slot is not back yet
        }
        ASSERT_EQ(users.size(), 9u);
        SvClient extra;
        ClientAnswer a;
        EXPECT_FALSE(extra.login(login_of(inst, "CROWD", "Crowd#2027"), &a));
        ASSERT_FALSE(a.msgs.empty());
        EXPECT_EQ(a.msgs[0].text, "Connect exceeding");
        // Three silent connects take the reserve; each administrator's login evicts one.
        std::vector<int> silent;
        for (int i = 0; i < 3; i++) silent.push_back(connect_from("127.0.0.2", inst.port()));
        for (int fd : silent) ASSERT_GE(fd, 0);
        if (pause_ms) usleep(useconds_t(pause_ms) * 1000);
        std::vector<std::unique_ptr<SvClient>> admins;
        for (int i = 0; i < 3; i++) {
            auto c = std::make_unique<SvClient>();
            auto t0 = std::chrono::steady_clock::now();
            EXPECT_TRUE(c->login(login_of(inst), &a)) << i << ": " << answer_codes(a)
                                                     << (a.msgs.empty() ? "" : a.msgs[0].text);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << i;
            if (!c->is_open()) continue;
            ASSERT_TRUE(c->request("SELECT 1", &a));
            EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
            admins.push_back(std::move(c));
        }
        int evicted = 0;
        for (int fd : silent) {
            pollfd p{fd, POLLIN, 0};
            char buf[64];
            if (poll(&p, 1, 2000) == 1 && read(fd, buf, sizeof buf) >= 0) evicted++;
            close(fd);
        }
        EXPECT_EQ(evicted, 3);
        SvClient again;
        EXPECT_FALSE(again.login(login_of(inst, "CROWD", "Crowd#2027"), &a));
    }
}

// A plain login of user from the loopback address src: the first answer byte ('K' logged
// in, 'F' refused) and the refusal's text; "" when the connection closed unanswered.
std::string raw_login(const char* src, int port, const std::string& user, const std::string& pass) {
    int s = connect_from(src, port);
    if (s < 0) return "";
    std::string text = "LOGIN USER=" + user + " PASSWORD=" + pass + std::string(1, '\0');
    std::string got;
    if (write(s, text.data(), text.size()) == ssize_t(text.size())) {
        pollfd p{s, POLLIN, 0};
        char buf[256];
        while (poll(&p, 1, 5000) == 1) {
            ssize_t r = read(s, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, size_t(r));
            if (got[0] == 'K' || (got.size() >= 5 && got.size() >= 5 + get_u32be(reinterpret_cast<const uint8_t*>(got.data() + 1))))
                break;
        }
    }
    close(s);
    return got.empty() ? "" : got[0] == 'F' && got.size() > 5 ? "F" + got.substr(5) : got.substr(0, 1);
}

// Guessing the administrator's password from many addresses is slowed: once the account
// has "conn_fail_cnt" failures its checks are spaced by a doubling wait, in which even the
// right password is refused unseen; the local console still logs in at once.
TEST_F(FrontDoor, GuessingOneAccountFromManyAddressesIsSlowed) {
    auto t0 = std::chrono::steady_clock::now();
    int attempts = 0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
        std::string src = "127.0.1." + std::to_string(2 + attempts % 250);
        EXPECT_EQ(raw_login(src.c_str(), inst.port(), "SYSDBA", "guess" + std::to_string(attempts)),
                  "FIllegal user.");
        attempts++;
        usleep(10 * 1000);
    }
    EXPECT_EQ(raw_login("127.0.1.253", inst.port(), "SYSDBA", "KOLMEN"), "FIllegal user.")
        << "the right password from a new address while the account is slowed";
    EXPECT_EQ(raw_login("127.0.0.1", inst.port(), "SYSDBA", "KOLMEN"), "K") << "the local console";
    ClientAnswer a;
    SvClient admin;
    ASSERT_TRUE(log_in(admin, login_of(inst), *proc));
    ASSERT_TRUE(admin.request("SELECT count(*) FROM SYS_FORBIDDEN_IPS", &a));
    ASSERT_EQ(answer_rows(a).size(), 1u);
    EXPECT_LT(atoi(answer_rows(a)[0].c_str()), 20) << "failures counted of " << attempts << " attempts";
}

// A client that does not wait for its answers: requests written together, or while the
// one before runs, are each answered in order and none is lost. The following request may
// be short, longer than one receive, or come behind a result long enough that its sender
// looks for the client's cancel between rows (which must not eat the next request's
// bytes). A request of length 0 is read whole and answered as an empty text is.
TEST_F(FrontDoor, RequestsSentAheadOfTheirAnswersRunInOrderAndAnEmptyOneIsAnswered) {
    SvClient c;
    ClientAnswer a;
    ASSERT_TRUE(log_in(c, login_of(inst), *proc));
    auto run = [&](const std::string& sql) {
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_EQ(a.error(), nullptr) << sql << ": " << error_text(a);
    };
    run("create table two_rq(a int)");
    run("create table many_rq(a int)");
    run("insert into many_rq values (1)");
    for (int i = 0; i < 9; i++) run("insert into many_rq select a + (select count(*) from many_rq) from many_rq");
    auto rq = [](const std::string& sql) { return "?" + u32be(uint32_t(sql.size())) + sql + std::string(1, '\0') + u32be(0); };
    const std::string long_count = "select count(*) from two_rq --" + std::string(5000, 'x');
    std::vector<std::string> all_rows;
    for (int i = 1; i <= 512; i++) all_rows.push_back(std::to_string(i));
    struct Case {
        const char* what;
        std::vector<std::string> writes;  // written one after the other, 100 ms apart
        std::vector<std::vector<std::string>> answers;  // the rows of each answer, in order
    };
    const std::vector<Case> cases = {
        {"two inserts and a select in one write",
         {rq("insert into two_rq values (1)") + rq("insert into two_rq values (2)") +
          rq("select a from two_rq order by a")},
         {{}, {}, {"1", "2"}}},
        {"a request longer than one receive behind a short one",
         {rq("insert into two_rq values (3)") + rq(long_count)},
         {{}, {"3"}}},
        {"a long result, then a request, in one write",
         {rq("select a from many_rq order by a") + rq("select count(*) from many_rq")},
         {all_rows, {"512"}}},
        {"requests written while the one before runs",
         {rq("select sleep(400) from dual"), rq("select 2 from dual") + rq(long_count)},
         {{}, {"2"}, {"3"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (size_t i = 0; i < k.writes.size(); i++) {
            if (i) usleep(100 * 1000);
            ASSERT_TRUE(c.send_raw(k.writes[i]));
        }
        for (const std::vector<std::string>& rows : k.answers) {
            a = ClientAnswer{};
            ASSERT_TRUE(c.read_answer(&a));
            EXPECT_EQ(a.error(), nullptr) << error_text(a);
            if (!rows.empty()) {
                EXPECT_EQ(answer_rows(a), rows);
            }
        }
    }
    a = ClientAnswer{};
    ASSERT_TRUE(c.request("select count(*) from two_rq", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"3"}) << "the connection goes on";
    // A request whose start came with the one before and whose rest comes later, then a
    // request sent after its answer, many times over: the worker that answered the first
    // hands the start over, and a late hand-over must not take back the wait of the worker
    // that answered the second (which then dropped the third request's bytes).
    for (int i = 0; i < 30; i++) {
        SCOPED_TRACE("round " + std::to_string(i));
        ASSERT_TRUE(c.send_raw(rq("select 1 from dual") + rq(long_count)));
        for (const char* rows : {"1", "3"}) {
            a = ClientAnswer{};
            ASSERT_TRUE(c.read_answer(&a));
            EXPECT_EQ(answer_rows(a), std::vector<std::string>{rows});
        }
        a = ClientAnswer{};
        ASSERT_TRUE(c.request("select 4 from dual", &a));
        EXPECT_EQ(answer_rows(a), std::vector<std::string>{"4"});
    }
    // A stream import written whole with its request (import number 0 keeps no position,
    // so the client need not wait for the server's '<'), then the next request: the
    // stream's bytes are the import's, the request after them runs after it.
    run("set enable_stream_import to true");
    run("create table imp_rq(a int, b varchar(10))");
    std::string stream(8, '\0');  // import number 0
    for (const std::string& line : {std::string("1,one\n"), std::string("2,two\n")})
        stream += u32be(uint32_t(line.size())) + line;
    stream += u32be(0);
    ASSERT_TRUE(c.send_raw(rq("import table imp_rq from stream records delimited by '\\n' fields terminated by ','") +
                           stream + rq("select count(*) from imp_rq")));
    char asked[9];
    ASSERT_EQ(recv(c.socket(), asked, sizeof asked, MSG_WAITALL), ssize_t(sizeof asked));
    EXPECT_EQ(asked[0], '<');
    EXPECT_EQ(std::string(asked + 1, 8), std::string(8, '\0')) << "no position kept";
    for (const char* rows : {"", "2"}) {
        a = ClientAnswer{};
        ASSERT_TRUE(c.read_answer(&a)) << "answer of " << (*rows ? "the count" : "the import");
        EXPECT_EQ(a.error(), nullptr) << error_text(a);
        if (*rows) {
            EXPECT_EQ(answer_rows(a), std::vector<std::string>{rows});
        }
    }
    ASSERT_TRUE(c.send_raw(rq("")));
    a = ClientAnswer{};
    ASSERT_TRUE(c.read_answer(&a));
    ASSERT_NE(a.error(), nullptr);
    EXPECT_EQ(error_text(a).find("longer"), std::string::npos) << error_text(a);
    ASSERT_TRUE(c.request("SELECT 1", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
}

// Whether the server closed c's connection within ms (it reads what comes first).
bool closed_within(SvClient& c, int ms) {
    ClientAnswer a;
    auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(ms)) {
        if (!c.send_raw(" ")) return true;  // a reset: closed
        usleep(100 * 1000);
    }
    return false;
}

// A request that began to arrive is whole within "nio_timeout" seconds or its connection
// ends, and the bytes all unfinished requests hold are bounded by "max_pending_req_mem":
// the session whose bytes would pass it is closed, and other sessions go on.
TEST(FrontDoorRequests, UnfinishedRequestsHaveADeadlineAndATotalBound) {
    TestInstance inst{InstanceSetup::Made};
    write_small_setup(inst, "nio_timeout = 10;\r\n    max_pending_req_mem = 1;\r\n");
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    SvClient first, second, other;
    ASSERT_TRUE(log_in(first, login_of(inst), *proc));
    ASSERT_TRUE(log_in(second, login_of(inst), *proc));
    ASSERT_TRUE(log_in(other, login_of(inst), *proc));
    std::string head = "?" + u32be(2000000u) + "select 1 --";
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(first.send_raw(head + std::string(700000, 'x')));
    ClientAnswer a;
    for (int i = 0; i < 3; i++) ASSERT_TRUE(other.request("SELECT 1", &a));  // the bytes have come
    usleep(200 * 1000);
    ASSERT_TRUE(second.send_raw(head));
    for (int i = 0; i < 7 && second.send_raw(std::string(100000, 'y')); i++) usleep(20 * 1000);
    EXPECT_TRUE(closed_within(second, 3000)) << "the bytes past the bound end their connection";
    ASSERT_TRUE(other.request("SELECT 1", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
    EXPECT_TRUE(closed_within(first, 15000)) << "the deadline from the first byte";
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::seconds(9));
    ASSERT_TRUE(other.request("SELECT 1", &a)) << "an idle session has no deadline";
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
}

TEST(FrontDoorStart, TheStartWarnsOfInitialPasswordsUntilTheyAreChanged) {
    TestInstance inst{InstanceSetup::Made};
    const std::string all = "Warning: built-in accounts still have their initial passwords: "
                            "SYSDBA, SYSSSO, SYSAUDITOR, GUEST.";
    {
        std::unique_ptr<ServerProc> proc;
        ASSERT_TRUE(start_server(inst, &proc));
        EXPECT_NE(proc->output().find(all), std::string::npos) << proc->output();
        EXPECT_NE(inst.read_file("OMLOG/ERROR.LOG").find("SYSDBA, SYSSSO, SYSAUDITOR, GUEST"), std::string::npos);
        SvClient c;
        ClientAnswer a;
        ASSERT_TRUE(log_in(c, login_of(inst), *proc));
        ASSERT_TRUE(c.request("alter user sysdba identified by 'Changed#2027'", &a));
        ASSERT_EQ(a.error(), nullptr) << error_text(a);
        ASSERT_TRUE(c.request("alter user guest identified by 'Changed#2027'", &a));
        ASSERT_EQ(a.error(), nullptr) << error_text(a);
        c.close();
        proc->signal(SIGTERM);
        EXPECT_EQ(proc->wait_exit(60000), 4) << proc->output();
    }
    std::unique_ptr<ServerProc> again;
    ASSERT_TRUE(start_server(inst, &again));
    std::string out = again->output();
    size_t at = out.rfind("Warning: built-in accounts");
    ASSERT_NE(at, std::string::npos) << out;
    std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("SYSSSO, SYSAUDITOR."), std::string::npos) << line;
    EXPECT_EQ(line.find("SYSDBA"), std::string::npos) << line;
    EXPECT_EQ(line.find("GUEST"), std::string::npos) << line;
}

}  // namespace

