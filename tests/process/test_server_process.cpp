// test_server_process.cpp: the server as real processes: run modes and the watchdog,
// stopping by signal, the settings file and its single-instance guard, and faults in
// server threads (provoked through fault points armed from the environment).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/settings/setup_test_hooks.h"
#include "harness/instance.h"

namespace {

constexpr int START_MS = 180000;  // generous: a new instance zero-fills its spaces and its system
                                  // tables' stores (default chunks) on a loaded machine
constexpr int STOP_MS = 60000;    // an orderly stop waits on its threads; slow on a loaded machine
const char* const STARTED = "All service started.";

// The number after the last occurrence of prefix in text, or -1.
int number_after(const std::string& text, const std::string& prefix) {
    size_t at = text.rfind(prefix);
    if (at == std::string::npos) return -1;
    return atoi(text.c_str() + at + prefix.size());
}

int parent_of(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    size_t p = stat.rfind(')');
    if (p == std::string::npos) return -1;
    int ppid = -1;
    char state;
    sscanf(stat.c_str() + p + 2, "%c %d", &state, &ppid);
    return ppid;
}

bool wait_gone(int pid, int timeout_ms) {
    for (int i = 0; i < timeout_ms / 20; i++) {
        if (!process_alive(pid)) return true;
        usleep(20 * 1000);
    }
    return !process_alive(pid);
}

// The live processes started as inst's program (watchdogs and workers), by their id.
std::vector<int> servers_of(const TestInstance& inst) {
    std::vector<int> pids;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "cmdline", std::ios::binary);
        std::string argv0;
        std::getline(f, argv0, '\0');
        int pid = atoi(name.c_str());
        if (argv0 == inst.program() && process_alive(pid)) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The canonical file a fresh start writes: the initial values (write_back_thd_num 1,
// as asynchronous I/O, on at first, forces it anyway).
std::string fresh_canonical_file() { return test_setup_file_text(); }

}  // namespace

TEST(ServerProcess, DefaultModeDetachesUnderAWatchdogThatRestartsAndStops) {
    TestInstance inst{InstanceSetup::Made};
    ServerProc launcher(inst, {});
    EXPECT_EQ(launcher.wait_exit(START_MS), 0);
    std::string said = launcher.output();
    int announced = number_after(said, "Start database process PID=");
    EXPECT_NE(said.find(",output redirects to file stdout.txt.\n"), std::string::npos) << said;

    // The detached process is the watchdog; its worker writes into BIN/stdout.txt.
    ASSERT_TRUE(wait_file_text(inst, "BIN/stdout.txt", STARTED, START_MS));
    std::string txt = inst.read_file("BIN/stdout.txt");
    int worker = number_after(txt, "database server PID=");
    ASSERT_GT(worker, 0);
    EXPECT_EQ(parent_of(worker), announced);

    // A worker killed outright is replaced at once by a new one, and the restart is in
    // the event log with what ended the worker.
    kill(worker, SIGKILL);
    ASSERT_TRUE(wait_file_text(inst, "BIN/stdout.txt", STARTED, START_MS, 2));
    int second = number_after(inst.read_file("BIN/stdout.txt"), "database server PID=");
    EXPECT_NE(second, worker);
    EXPECT_EQ(parent_of(second), announced);
    std::string restart = "worker " + std::to_string(worker) + " ended by signal 9, restarting";
    EXPECT_NE(inst.read_file("OMLOG/EVENT.LOG").find(restart), std::string::npos) << inst.read_file("OMLOG/EVENT.LOG");

    // SIGTERM to the watchdog stops both; the worker stops in order, and the watchdog
    // ends only after it.
    kill(announced, SIGTERM);
    EXPECT_TRUE(wait_gone(announced, 90000));
    EXPECT_FALSE(process_alive(second));
    EXPECT_NE(inst.read_file("BIN/stdout.txt").find("System terminated."), std::string::npos);
}

// The watchdog of a cluster node writes its events with that node's id, not the singleton's
// 1: an operator reading a node's log (or all logs merged) sees which node restarted.
TEST(ServerProcess, TheWatchdogOfAClusterNodeLogsWithTheNodesId) {
    TestInstance inst{InstanceSetup::Made};
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    // node 3 of three, alone: it waits for the master at the start barrier for good
    std::string nodes;
    for (int i = 1; i <= 3; i++)
        nodes += " NID=" + std::to_string(i) + " RACK=1 PORTS='127.0.0." + std::to_string(i) + ":" +
                 std::to_string(port) + "' ROLE='" + (i < 3 ? "MSQW" : "SQW") + "' LPU=4 STORE_WEIGHT=6 STATE=DETECT;\n";
    inst.write_file("SETUP/cluster.ini",
                    "#MAX_NODES=3 MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128\n"
                    " MSG_HAVE_CRC=0 MERGE_SMALL_MSG=1 MSG_SIZE=2048 TIMEOUT=10000 RPC_WINDOW=8\n"
                    " EJE_WINDOW=8 MAX_SHAKE_TIME=0 MY_NID=3 CHECK_RACK=0\n" +
                        nodes);
    ServerProc watchdog(inst, {"-console"});
    for (int i = 0; i < 3000 && watchdog.output().find("Handshaking") == std::string::npos; i++) usleep(10 * 1000);
    ASSERT_NE(watchdog.output().find("Handshaking"), std::string::npos) << watchdog.output();
    int worker = -1;
    for (int pid : servers_of(inst))
        if (pid != watchdog.pid()) worker = pid;
    ASSERT_GT(worker, 0);
    kill(worker, SIGKILL);
    const std::string restart = "worker " + std::to_string(worker) + " ended by signal 9, restarting";
    EXPECT_TRUE(wait_file_text(inst, "OMLOG/EVENT.LOG", restart, 30000));
    kill(watchdog.pid(), SIGKILL);
    for (int pid : servers_of(inst)) kill(pid, SIGKILL);
    watchdog.wait_exit(STOP_MS);
    const std::string events = inst.read_file("OMLOG/EVENT.LOG");
    const size_t at = events.find(restart);
    ASSERT_NE(at, std::string::npos) << events;
    const size_t line = events.rfind('\n', at);
    const std::string head = events.substr(line == std::string::npos ? 0 : line + 1, at - (line == std::string::npos ? 0 : line + 1));
    EXPECT_EQ(head.rfind("3 ", 0), 0u) << head;
}

// A stop followed at once by a start: the new server must not meet the old worker still
// shutting down (and holding the instance's locks). Exactly one server runs afterwards.
TEST(ServerProcess, StopThenStartOfABackgroundServerLeavesOneServerRunning) {
    TestInstance inst{InstanceSetup::Made};
    ServerProc launcher(inst, {});
    ASSERT_EQ(launcher.wait_exit(START_MS), 0);
    int watchdog = number_after(launcher.output(), "Start database process PID=");
    ASSERT_TRUE(wait_file_text(inst, "BIN/stdout.txt", STARTED, START_MS));
    int worker = number_after(inst.read_file("BIN/stdout.txt"), "database server PID=");
    EXPECT_EQ(servers_of(inst), (std::vector<int>{std::min(watchdog, worker), std::max(watchdog, worker)}));

    kill(watchdog, SIGTERM);
    ASSERT_TRUE(wait_gone(watchdog, 90000));
    EXPECT_FALSE(process_alive(worker));  // the watchdog ended after its worker

    ServerProc again(inst, {});
    ASSERT_EQ(again.wait_exit(START_MS), 0);
    int watchdog2 = number_after(again.output(), "Start database process PID=");
    ASSERT_TRUE(wait_file_text(inst, "BIN/stdout.txt", STARTED, START_MS, 2)) << inst.read_file("BIN/stdout.txt");
    std::string txt = inst.read_file("BIN/stdout.txt");
    EXPECT_EQ(txt.find("Another instance is running."), std::string::npos) << txt;
    int worker2 = number_after(txt, "database server PID=");
    EXPECT_NE(worker2, worker);
    EXPECT_EQ(parent_of(worker2), watchdog2);
    usleep(500 * 1000);  // a worker refused late would be gone by now
    EXPECT_TRUE(process_alive(worker2));
    EXPECT_EQ(servers_of(inst), (std::vector<int>{std::min(watchdog2, worker2), std::max(watchdog2, worker2)}));
    kill(watchdog2, SIGTERM);
    EXPECT_TRUE(wait_gone(watchdog2, 90000));
}

TEST(ServerProcess, LastModeOptionDecidesAndWatchdogStaysOff) {
    struct Case {
        std::vector<std::string> args;
        bool background;
        bool watchdog;
    } cases[] = {
        {{"-console", "-service"}, true, false},
        {{"-service", "-console"}, false, false},
        {{"-CONSOLE"}, false, true},
        {{"-child", "-daemon"}, true, false},
    };
    for (const Case& c : cases) {
        std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        TestInstance inst{InstanceSetup::Made};
        ServerProc p(inst, c.args);
        int worker;
        int launcher_pid = p.pid();
        if (c.background) {
            EXPECT_EQ(p.wait_exit(START_MS), 0) << label;
            int announced = number_after(p.output(), "Start database process PID=");
            ASSERT_TRUE(wait_file_text(inst, "BIN/stdout.txt", STARTED, START_MS)) << label;
            worker = number_after(inst.read_file("BIN/stdout.txt"), "database server PID=");
            // Without a watchdog the detached process is the worker itself.
            EXPECT_EQ(worker == announced, !c.watchdog) << label;
        } else {
            ASSERT_TRUE(p.wait_output(STARTED, START_MS)) << label;
            worker = number_after(p.output(), "database server PID=");
            EXPECT_EQ(worker == launcher_pid, !c.watchdog) << label;
            EXPECT_TRUE(p.running()) << label;
        }
        kill(worker, SIGTERM);
        EXPECT_TRUE(wait_gone(worker, 10000)) << label;
        // A worker stopped by a signal (status 4) is started again by its watchdog.
        if (c.watchdog) {
            EXPECT_TRUE(p.wait_output(STARTED, START_MS, 2)) << label;
        }
    }
}

TEST(ServerProcess, SigintToAForegroundServerStopsItWithStatus4Too) {
    TestInstance inst{InstanceSetup::Made};
    ServerProc p(inst, {"-child"});
    ASSERT_TRUE(p.wait_output(STARTED, START_MS)) << p.output();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait_exit(STOP_MS), 4);
    EXPECT_NE(p.output().find("System terminated.\r\n"), std::string::npos);
    EXPECT_NE(inst.read_file("OMLOG/EVENT.LOG").find("Recieve signal(2)"), std::string::npos);
}

TEST(ServerProcess, SigtermToAForegroundServerStopsInOrderWithStatus4) {
    TestInstance inst{InstanceSetup::Made};
    ServerProc p(inst, {"-child"});
    ASSERT_TRUE(p.wait_output(STARTED, START_MS)) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(STOP_MS), 4);
    std::string out = p.output();
    size_t cleanup = out.find("System is doing cleanup,please wait a moment");
    size_t done = out.find("System terminated.\r\n");
    EXPECT_NE(cleanup, std::string::npos) << out;
    EXPECT_NE(done, std::string::npos) << out;
    EXPECT_LT(cleanup, done);
    std::string events = inst.read_file("OMLOG/EVENT.LOG");
    EXPECT_NE(events.find("Recieve signal(15)"), std::string::npos);
    EXPECT_NE(events.find("Closing storages ...done,System terminated."), std::string::npos);
    EXPECT_NE(events.find("exit(4)"), std::string::npos);
}

TEST(ServerProcess, AWorkerThatStopsWithStatus3EndsTheWatchdog) {
    TestInstance inst;
    // A bad value in the settings file is a configuration fault: status 3, no restart.
    inst.write_file("SETUP/sarvik.ini", "    listen_port = 70000;  侦听端口\r\n");
    RunResult child = inst.run({"-child"});
    EXPECT_EQ(child.status, 3);
    EXPECT_NE(child.out.find("system parameter(listen_port=70000) error,startup fails"), std::string::npos)
        << child.out;
    EXPECT_NE(inst.read_file("OMLOG/EVENT.LOG").find("system parameter(listen_port=70000) error,startup fails"),
              std::string::npos);
    EXPECT_NE(inst.read_file("OMLOG/ERROR.LOG").find("The valid values of the setting listen_port are: [1024,65535]"),
              std::string::npos);

    RunResult watched = inst.run({"-console"});
    EXPECT_EQ(watched.status, 0);
    EXPECT_EQ(count_of(watched.out, "database server PID="), 1) << watched.out;
}

TEST(ServerSettings, AMissingFileIsCreatedCanonicalAndLockedAtOnce) {
    TestInstance inst(InstanceSetup::None);
    // Two servers on one fresh root: exactly one runs, the other is refused.
    ServerProc a(inst, {"-child"});
    ServerProc b(inst, {"-child"});
    int refused = -1;
    for (int i = 0; i < 1000 && refused < 0; i++) {
        if (!a.running()) refused = 0;
        else if (!b.running()) refused = 1;
        else usleep(20 * 1000);
    }
    ASSERT_GE(refused, 0);
    ServerProc& loser = refused == 0 ? a : b;
    ServerProc& winner = refused == 0 ? b : a;
    EXPECT_NE(loser.output().find("Another instance is running."), std::string::npos) << loser.output();
    EXPECT_EQ(loser.wait_exit(0), 3);
    ASSERT_TRUE(winner.wait_output(STARTED, START_MS)) << winner.output();

    std::string file = inst.read_file("SETUP/sarvik.ini");
    EXPECT_EQ(file, fresh_canonical_file());
    EXPECT_NE(file.find("    is_zh = false;"), std::string::npos);
    EXPECT_NE(file.find("    max_conn_num = 1000;"), std::string::npos);
    EXPECT_NE(file.find("    max_task_mem = 1024;"), std::string::npos);

    // A third start while the first runs is refused too.
    RunResult third = inst.run({"-child"});
    EXPECT_EQ(third.status, 3);
    EXPECT_NE(third.out.find("Another instance is running."), std::string::npos);
    winner.signal(SIGTERM);
    EXPECT_EQ(winner.wait_exit(STOP_MS), 4);
}

TEST(ServerSettings, TheFileIsCanonicalAfterEveryStart) {
    TestInstance inst;
    inst.write_file("SETUP/sarvik.ini", "# an operator's notes\n"
                                        "listen_port=5139 ; changed by hand\n"
                                        "\n"
                                        "   max_conn_num = 2 000;\r\n"
                                        "def_timefmt = \"YYYY-MM-DD HH24:MI:SS\"\r\n"
                                        "no_such_setting = 1;\r\n"
                                        "use_std_nio = off;\r\n");
    ServerProc p(inst, {"-child"});
    ASSERT_TRUE(p.wait_output(STARTED, START_MS)) << p.output();
    std::string file = inst.read_file("SETUP/sarvik.ini");
    std::string expect = fresh_canonical_file();
    for (auto [from, to] : {std::pair<std::string, std::string>{"listen_port = 5138;", "listen_port = 5139;"},
                            {"max_conn_num = 1000;", "max_conn_num = 2000;"},
                            {"use_std_nio = true;", "use_std_nio = false;"}}) {
        size_t at = expect.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expect.replace(at, from.size(), to);
    }
    EXPECT_EQ(file, expect);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(STOP_MS), 4);
}

TEST(ServerSettings, ABooleanOfYesStopsTheStart) {
    TestInstance inst;
    inst.write_file("SETUP/sarvik.ini", "    use_std_nio = yes;\r\n");
    RunResult r = inst.run({"-child"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("system parameter(use_std_nio=yes) error,startup fails"), std::string::npos) << r.out;
    EXPECT_NE(inst.read_file("OMLOG/ERROR.LOG").find("The valid values of the setting use_std_nio are: true|false"),
              std::string::npos);
}

TEST(ServerHost, WithoutLscpuThreadsAreNotBound) {
    TestInstance inst{InstanceSetup::Made};
    inst.write_file("SETUP/sarvik.ini", "    thd_bind_mode = 2;\r\n");
    ServerProc p(inst, {"-child"}, {"PATH=" + inst.root() + "/BIN"});
    ASSERT_TRUE(p.wait_output(STARTED, START_MS)) << p.output();
    std::string out = p.output();
    EXPECT_NE(out.find("CPU info:\r\n\tUnable to  read CPU info\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Fail to attach"), std::string::npos);
    EXPECT_NE(out.find("Resource limit:\r\n\tFile number:     hard limit="), std::string::npos);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(STOP_MS), 4);
}

TEST(ServerFaults, AFaultInAnIoThreadWritesTheTraceAndEndsTheWorkerWithStatus1) {
    const std::string faults = "SV_FAULTS=core.boot.io_probe:error,core.thd.io_probe:segv";
    {
        TestInstance inst{InstanceSetup::Made};
        ServerProc p(inst, {"-child"}, {faults});
        EXPECT_EQ(p.wait_exit(START_MS), 1) << p.output();
        std::string trc = inst.read_file("exception_stack.trc");
        EXPECT_NE(trc.find("Net manage thread error."), std::string::npos) << trc;
        EXPECT_NE(trc.find("program build time "), std::string::npos);
        EXPECT_NE(trc.find(", Arch: x86_64\r\n"), std::string::npos);
        EXPECT_NE(trc.find("End of stack trace(20"), std::string::npos);
        EXPECT_EQ(trc.substr(trc.size() - 6), ") \r\n\r\n");
    }
    {
        // Under the watchdog the faulting worker is replaced by a new one.
        TestInstance inst{InstanceSetup::Made};
        ServerProc p(inst, {"-console"}, {faults});
        EXPECT_TRUE(p.wait_output("database server PID=", START_MS, 3)) << p.output();
        EXPECT_TRUE(wait_file_text(inst, "exception_stack.trc", "End of stack trace(", 5000, 2));
        EXPECT_TRUE(p.running());
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait_exit(90000), 0);  // the watchdog waits for its worker's stop
    }
}

TEST(ServerFaults, AFaultInAnOrdinaryThreadBecomesALevel7ErrorAndTheServerRunsOn) {
    TestInstance inst{InstanceSetup::Made};
    ServerProc p(inst, {"-child"}, {"SV_FAULTS=core.boot.plain_probe:error,core.thd.plain_probe:segv"});
    ASSERT_TRUE(p.wait_output(STARTED, START_MS)) << p.output();
    EXPECT_TRUE(wait_file_text(inst, "OMLOG/EVENT.LOG", "Exception (Thread type:26)", 5000));
    EXPECT_TRUE(wait_file_text(inst, "OMLOG/ERROR.LOG", "System access protection fault", 5000));
    EXPECT_NE(inst.read_file("exception_stack.trc").find("End of stack trace("), std::string::npos);
    EXPECT_TRUE(p.running());
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(STOP_MS), 4);
}

TEST(ServerFaults, WithCoreDumpOnNoHandlerTakesTheFault) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own handler takes faults that no handler of ours takes";
#endif
    TestInstance inst{InstanceSetup::Made};
    inst.write_file("SETUP/sarvik.ini", "    core_dump = true;\r\n");
    ServerProc p(inst, {"-child"}, {"SV_FAULTS=core.boot.plain_probe:error,core.thd.plain_probe:segv"});
    EXPECT_EQ(p.wait_exit(START_MS), 128 + SIGSEGV) << p.output();
    EXPECT_EQ(inst.read_file("exception_stack.trc"), "");
}

TEST(ServerProcess, WorkingFolderOptionMovesLogsButNotTheSettingsFile) {
    TestInstance inst(InstanceSetup::None);
    std::string work = inst.path("elsewhere");
    std::filesystem::create_directories(work);
    ServerProc p(inst, {"-child", "-D" + work});
    ASSERT_TRUE(p.wait_output(STARTED, START_MS)) << p.output();
    // The logs and "./SETUP" belong to the working folder; "sarvik.ini" stays beside the
    // program's folder.
    EXPECT_NE(inst.read_file("elsewhere/OMLOG/EVENT.LOG").find("All service started."), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(inst.path("elsewhere/SETUP")));
    EXPECT_FALSE(std::filesystem::exists(inst.path("elsewhere/SETUP/sarvik.ini")));
    EXPECT_EQ(inst.read_file("SETUP/sarvik.ini"), fresh_canonical_file());
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(STOP_MS), 4);
}

TEST(ServerProcess, ConsoleTextsAreChineseWhileIsZhIsOn) {
    TestInstance inst{InstanceSetup::Made};
    inst.write_file("SETUP/sarvik.ini", "    is_zh = true;\r\n");
    ServerProc p(inst, {"-child"});
    ASSERT_TRUE(p.wait_output("所有服务已启动完成", START_MS)) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(STOP_MS), 4);
    std::string out = p.output();
    EXPECT_NE(out.find("数据库正在关闭，请稍等..."), std::string::npos) << out;
    EXPECT_NE(out.find("系统已关闭"), std::string::npos) << out;
    // Texts printed before the settings are read stay English.
    EXPECT_NE(out.find("Start at: "), std::string::npos);
}
