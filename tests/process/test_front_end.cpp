// test_front_end.cpp: the TCP front end of a real server: listening, admitting and
// refusing connections, a port already taken, and clients that reset their connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/instance.h"

namespace {

// Machines running many tests at once can be slow to start a server.
constexpr int START_MS = 60000;
const char* const STARTED = "All service started.";

std::string listening(int port) { return "Listening at port " + std::to_string(port) + " "; }


// What the server sends within ms, until it closes (or the time passes).
std::string read_for(int s, int ms, bool* closed) {
    std::string out;
    *closed = false;
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return out;
        char buf[256];
        ssize_t n = read(s, buf, sizeof buf);
        if (n <= 0) {
            *closed = true;
            return out;
        }
        out.append(buf, size_t(n));
    }
}

void reset_close(int s) {
    linger l{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(s);
}

}  // namespace

TEST(FrontEnd, AServerListensAdmitsAndRefusesPastMaxConnNumAndSurvivesResets) {
    TestInstance inst{InstanceSetup::Made};
    inst.write_file("SETUP/sarvik.ini",
                    "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                    "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                    "    def_redo_file_size = 32;\r\n    max_conn_num = 2;\r\n");
    ServerProc p(inst, {"-child"});
    ASSERT_TRUE(p.wait_output(STARTED, START_MS)) << p.output();
    ASSERT_TRUE(p.wait_output(listening(inst.port()), START_MS)) << p.output();

    // Two connections are admitted and stay open (no login yet, nothing said).
    int a = connect_loopback(inst.port()), b = connect_loopback(inst.port());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    bool closed = false;
    EXPECT_EQ(read_for(a, 300, &closed), "");
    EXPECT_FALSE(closed);
    // A third takes the place of the oldest silent one: the first reads 'F', the length
    // 17 and "Connect exceeding", then the server closes it; the third stays open.
    int c = connect_loopback(inst.port());
    ASSERT_GE(c, 0);
    std::string refusal = read_for(a, 5000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(refusal, std::string("F\0\0\0\x11", 5) + "Connect exceeding");
    close(a);
    closed = false;
    EXPECT_EQ(read_for(c, 300, &closed), "");
    EXPECT_FALSE(closed);

    // Clients that reset their connections (one after sending a byte) do not stop the
    // server; their slots come back.
    ASSERT_EQ(write(b, "x", 1), 1);
    reset_close(b);
    reset_close(c);
    int back = -1;
    for (int i = 0; i < 100 && back < 0; i++) {
        usleep(100 * 1000);
        int s = connect_loopback(inst.port());
        if (s < 0) continue;
        std::string got = read_for(s, 300, &closed);
        if (got.empty() && !closed) back = s;
        else close(s);
    }
    EXPECT_GE(back, 0) << "no connection admitted after the resets";
    EXPECT_TRUE(p.running());
    if (back >= 0) reset_close(back);

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(30000), 4) << p.output();
}

TEST(FrontEnd, ASecondServerOnTheSamePortEndsWithStatus3) {
    TestInstance first{InstanceSetup::Made};
    ServerProc p(first, {"-child"});
    ASSERT_TRUE(p.wait_output(listening(first.port()), START_MS)) << p.output();

    TestInstance second{InstanceSetup::Made};
    second.write_file("SETUP/sarvik.ini",
                      "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                      "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                      "    def_redo_file_size = 32;\r\n    listen_port = " +
                          std::to_string(first.port()) + ";\r\n");
    RunResult r = second.run({"-child"}, "", "", START_MS * 2);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("Fatal: create_server_port faild!"), std::string::npos) << r.err;
    EXPECT_NE(second.read_file("OMLOG/EVENT.LOG").find("create_server_port faild!"), std::string::npos);
    EXPECT_TRUE(p.running());
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(30000), 4) << p.output();
}

TEST(FrontEnd, ThePollFrontEndAdmitsPastMaxConnNum) {
    TestInstance inst{InstanceSetup::Made};
    // "max_conn_num" binds only the select front end; the poll one admits up to the pool.
    inst.write_file("SETUP/sarvik.ini",
                    "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                    "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                    "    def_redo_file_size = 32;\r\n    max_conn_num = 1;\r\n"
                    "    use_std_nio = false;\r\n");
    ServerProc p(inst, {"-child"});
    ASSERT_TRUE(p.wait_output(listening(inst.port()), START_MS)) << p.output();
    std::vector<int> conns;
    for (int i = 0; i < 3; i++) {
        int s = connect_loopback(inst.port());
        ASSERT_GE(s, 0);
        conns.push_back(s);
    }
    for (int s : conns) {
        bool closed = false;
        EXPECT_EQ(read_for(s, 300, &closed), "");
        EXPECT_FALSE(closed);
        reset_close(s);
    }
    EXPECT_TRUE(p.running());
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(30000), 4) << p.output();
}
