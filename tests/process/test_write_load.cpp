// test_write_load.cpp: sustained writes against a real server with the smallest redo
// files, so that the log wraps many times and every put may have to wait for a
// checkpoint to make room: commits go on every second, and the server stops in order
// on SIGTERM afterwards, also while the writers wait for room. Then the faults of a redo
// sync that fails while serving: reads go on, writes are refused with the I/O error that
// stopped the log, a commit whose record may or may not be on disk says so, and SIGTERM
// still stops the server in order.
//
// The suite runs the load for SUITE_LOAD_SECONDS. Settings for longer runs by hand:
//   SV_WRITE_LOAD_SECONDS=N  the load's length (the README's long run: 3600)
//   SV_WRITE_LOAD_STRICT=1   strictly_commit on (off by default: the log fills fastest)
//   SV_WRITE_LOAD_GDB=FILE   when commits stop for MAX_STALL_SECONDS, the server's thread
//                            backtraces (gdb) are written to FILE before the test goes on
//   SV_WRITE_LOAD_SETTINGS   more lines for the server's sarvik.ini ("    core_dump = true;\r\n"
//                            with SV_KEEP_FAILED_ROOTS=1 and a core-file limit keeps a core)
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int START_MS = 180000;  // a first start zero-fills the spaces and the redo files
constexpr int SUITE_LOAD_SECONDS = 45;
constexpr int MAX_STALL_SECONDS = 5;  // commits never stop for this long
constexpr int SESSIONS = 6;
constexpr int ROWS = 100;
constexpr int EXIT_ON_SIGTERM = 4;  // the status of an orderly stop asked by a signal
constexpr uint64_t REDO_FILE_BYTES = 32ull << 20;

// The sessions' updates scan the table and wait for the rows other sessions changed, so
// two of them often deadlock: the shortest deadlock check delay keeps those stops short.
std::string settings(bool strict) {
    return std::string("    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                       "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                       "    def_redo_file_size = 32;\r\n    dlock_check_delay = 1000;\r\n"
                       "    strictly_commit = ") +
           (strict ? "true" : "false") + ";\r\n";
}

bool fine(const ClientAnswer& a) { return !a.closed && !a.error(); }

int64_t code_of(int number) { return err_info_tab[number].code; }

int env_int(const char* name, int fallback) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

// The highest position a checkpoint saved, from the events "CKPT"/"CKPT1"
// ("Checkpoint(N),..."): past two files, the log was reused.
uint64_t last_checkpoint(const std::string& events) {
    uint64_t best = 0;
    for (size_t at = events.find("Checkpoint("); at != std::string::npos; at = events.find("Checkpoint(", at + 1)) {
        uint64_t v = strtoull(events.c_str() + at + 11, nullptr, 10);
        if (v > best) best = v;
    }
    return best;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The server's thread backtraces into SV_WRITE_LOAD_GDB's file (once per test).
void dump_threads(const ServerProc& p) {
    const char* file = getenv("SV_WRITE_LOAD_GDB");
    if (!file || !*file) return;
    std::string cmd = "gdb -p " + std::to_string(p.pid()) +
                      " -batch -ex 'p xlog.put_pos' -ex 'p xlog.chkpt_pos' -ex 'p xlog.wrt_pos'"
                      " -ex 'p xlog_barriar' -ex 'thread apply all bt' > '" +
                      file + "' 2>&1";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "write load: gdb could not be run\n");
}

struct WriteLoad : ::testing::Test {
    TestInstance inst;
    void ok(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_TRUE(fine(a)) << sql << ": " << error_text(a);
    }
    // A 100-row table with an index on the column every update changes; doublings copy
    // the rows with a 200-byte value up to 100 * 2^doublings rows.
    void make_table(const ServerProc& p, int doublings = 0) {
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), p));
        ok(c, "create table wl (id integer primary key, v integer, w varchar(200))");
        ok(c, "create index wl_v on wl (v)");
        for (int i = 0; i < ROWS; i++) ok(c, "insert into wl values (" + std::to_string(i) + ", 0, 'x')");
        for (int d = 0, n = ROWS; d < doublings; d++, n *= 2)
            ok(c, "insert into wl select id + " + std::to_string(n) + ", v, '" + std::string(190, 'y') +
                      "' from wl");
    }
};

// Six sessions each loop two updates of an indexed table and a commit. A 200-byte value
// rewritten with each update fills the log quickly.
class Load {
public:
    explicit Load(const TestInstance& inst, int rows = ROWS) : rows_(rows) {
        for (int k = 0; k < SESSIONS; k++) ts_.emplace_back([this, &inst, k] { session(inst, k); });
    }
    ~Load() { stop(); }
    void stop() {
        stop_ = true;
        for (auto& t : ts_)
            if (t.joinable()) t.join();
    }
    int64_t commits() const { return commits_.load(); }
    // When the last commit was answered (steady clock, ms).
    int64_t last_commit_ms() const { return last_commit_ms_.load(); }
    // Commits answered later than late_ms after asked_ms (a stop's ask): from then on
    // each counts.
    void count_late(int64_t asked_ms, int64_t late_ms) { late_from_ = asked_ms + late_ms; }
    int late_commits() const { return late_.load(); }
    int failures() const { return failures_.load(); }
    std::string first_error() {
        std::lock_guard<std::mutex> g(err_mutex_);
        return first_error_;
    }

private:
    void session(const TestInstance& inst, int k) {
        SvClient c;
        ClientAnswer a;
        if (!c.login(login_of(inst), &a) || !c.request("set auto_commit off", &a) || !fine(a)) {
            failures_++;
            return;
        }
        std::mt19937 rng(uint32_t(k + 1));
        const std::string pad(190, char('a' + k));
        while (!stop_.load()) {
            int r1 = int(rng() % unsigned(rows_)), r2 = int(rng() % unsigned(rows_));
            bool good = c.request("update wl set v = v + 1, w = '" + pad + std::to_string(r1) +
                                      "' where id = " + std::to_string(r1),
                                  &a) &&
                        fine(a) && c.request("update wl set v = v - 1 where id = " + std::to_string(r2), &a) &&
                        fine(a) && c.request("commit", &a) && fine(a);
            if (!good) {
                if (a.closed) return;  // the server stops
                {
                    std::lock_guard<std::mutex> g(err_mutex_);
                    if (first_error_.empty()) first_error_ = error_text(a);
                }
                // a deadlock between two sessions is answered and rolled back
                c.request("rollback", &a);
                continue;
            }
            commits_++;
            last_commit_ms_ = now_ms();
            if (late_from_.load() && last_commit_ms_.load() > late_from_.load()) late_++;
        }
    }
    const int rows_;
    std::vector<std::thread> ts_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> commits_{0};
    std::atomic<int64_t> last_commit_ms_{0};
    std::atomic<int64_t> late_from_{0};
    std::atomic<int> late_{0};
    std::atomic<int> failures_{0};
    std::mutex err_mutex_;
    std::string first_error_;  // the first refusal a session met, for the report
};

// Six sessions loop two updates and a commit with 32 MB redo files, so the log wraps
// every few seconds. A writer that had to wait for room in the log held the store's mutex
// the checkpoint needed (mended first), and then a block latch the checkpoint writes: a
// page change that passed a barrier only raised 4/3 of a file past the checkpoint ran
// into the end of the room when the checkpoint lay late in its file, and waited there
// latched while the checkpoint waited for the latch. Commits stopped for good, and
// SIGTERM could not stop the server either.
TEST_F(WriteLoad, CommitsNeverStopWhileTheLogWrapsAndSigtermStopsTheServer) {
    const int seconds = env_int("SV_WRITE_LOAD_SECONDS", SUITE_LOAD_SECONDS);
    const bool strict = env_int("SV_WRITE_LOAD_STRICT", 0) != 0;
    const char* more = getenv("SV_WRITE_LOAD_SETTINGS");
    inst.write_file("SETUP/sarvik.ini", settings(strict) + (more ? more : ""));
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p, {}, START_MS));
    make_table(*p);
    if (HasFatalFailure()) return;
    std::vector<int64_t> per_second;
    int stall = 0, longest = 0;
    int64_t last = 0;
    {
        Load load(inst);
        for (int s = 0; s < seconds; s++) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            int64_t now = load.commits();
            per_second.push_back(now - last);
            last = now;
            stall = per_second.back() == 0 ? stall + 1 : 0;
            if (stall > longest) longest = stall;
            if (stall == MAX_STALL_SECONDS) dump_threads(*p);
        }
        // Stopped by SIGTERM while the sessions still write: an orderly stop in bounded time.
        p->signal(SIGTERM);
        load.stop();
        int status = p->wait_exit(60000);
        EXPECT_EQ(load.failures(), 0);
        std::string shown;
        for (int64_t n : per_second) shown += std::to_string(n) + " ";
        std::vector<int64_t> sorted = per_second;
        std::sort(sorted.begin(), sorted.end());
        std::string events = inst.read_file("OMLOG/EVENT.LOG");
        uint64_t chkpt = last_checkpoint(events);
        printf("write load (strictly_commit %s): %d s, %ld commits, per second min %ld median %ld max %ld, "
               "longest stop %d s, last checkpoint at %.1f MB (%.1f laps of the two redo files)\n",
               strict ? "on" : "off", seconds, long(last), long(sorted.front()), long(sorted[sorted.size() / 2]),
               long(sorted.back()), longest, double(chkpt) / (1 << 20), double(chkpt) / double(2 * REDO_FILE_BYTES));
        if (events.size() > 3000) events = events.substr(events.size() - 3000);
        EXPECT_LT(longest, MAX_STALL_SECONDS)
            << "commits per second: " << shown << "\nfirst refusal: " << load.first_error() << "\n"
            << events;
        EXPECT_EQ(status, EXIT_ON_SIGTERM) << "SIGTERM did not stop the server in order\n" << p->output();
        // The log ran into the second file and the checkpoints followed it there, moving the
        // end of its room (the long run reuses the two files many times over).
        EXPECT_GT(chkpt, REDO_FILE_BYTES) << "commits per second: " << shown;
    }
}

// No checkpoint catches up (its thread pauses at the point), so the writers run out of
// room in the log and wait; SIGTERM then stops the server in order: the stop's own
// checkpoint finds no block latched by a waiting writer, and the waits end with the
// sessions.
TEST_F(WriteLoad, SigtermWhileWritersWaitForRoomStopsTheServerInOrder) {
    inst.write_file("SETUP/sarvik.ini", settings(false));
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p, {"SV_FAULTS=txn.checkpoint.catch_up:pause"}, START_MS));
    make_table(*p);
    if (HasFatalFailure()) return;
    Load load(inst);
    // The log runs short of room: the catch-up is asked for and pauses.
    const std::string at = inst.root() + "/txn.checkpoint.catch_up.at";
    for (int i = 0; i < 1800 && access(at.c_str(), F_OK) != 0; i++) usleep(100 * 1000);
    ASSERT_EQ(access(at.c_str(), F_OK), 0) << "no catch-up was asked for in 3 minutes";
    // Then the writers wait: no commit for three seconds in a row.
    int quiet = 0;
    int64_t last = load.commits();
    for (int s = 0; s < 120 && quiet < 3; s++) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        int64_t now = load.commits();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    ASSERT_EQ(quiet, 3) << "the writers never waited for room";
    p->signal(SIGTERM);
    int status = p->wait_exit(60000);
    load.stop();
    EXPECT_EQ(status, EXIT_ON_SIGTERM) << "SIGTERM did not stop the server in order\n" << p->output();
    EXPECT_NE(p->output().find("System terminated."), std::string::npos) << p->output();
    EXPECT_EQ(load.failures(), 0);
    // The next start recovers and serves.
    p.reset();
    ASSERT_TRUE(start_server(inst, &p, {}, START_MS));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ClientAnswer a;
    ASSERT_TRUE(c.request("select count(*) from wl", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"100"}) << error_text(a);
}

// Stops under six writing sessions, by SIGTERM and by SHUTDOWN IMMEDIATE, each followed by a
// start on the node's own data. A stop once closed the redo log before the last blocks
// were written, the write-back took the refused writes for media errors and marked the
// undo space failed, so the node never started again; an immediate stop let the
// sessions write on for many seconds after its answer. Each transfer moves one unit
// between two rows, so the column sums to zero in every committed state.
TEST_F(WriteLoad, StopsUnderWritersEndTheirWorkAtOnceAndTheNodeStartsAgainOnItsOwnData) {
    constexpr int64_t SESSIONS_END_MS = 2000;  // a commit answered later than this after the ask is late
    constexpr int64_t END_MS = 15000;          // the process's end after the ask (a loaded machine)
    constexpr int EXIT_MS = 60000;
    // Updates of rows spread over some 400 blocks: under load many scattered blocks are
    // dirty when the stop is asked, each written through with its own sync.
    constexpr int DOUBLINGS = 7, TABLE_ROWS = ROWS << DOUBLINGS;
    inst.write_file("SETUP/sarvik.ini", settings(true));
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p, {}, START_MS));
    make_table(*p, DOUBLINGS);
    if (HasFatalFailure()) return;
    for (const char* how : {"SIGTERM", "SHUTDOWN IMMEDIATE", "SIGTERM"}) {
        SCOPED_TRACE(how);
        const bool signal = how[0] == 'S' && how[1] == 'I';
        int64_t asked = 0;
        int status = -1;
        {
            Load load(inst, TABLE_ROWS);
            int64_t before = load.commits();
            for (int i = 0; i < 1000 && load.commits() < before + 1500; i++) usleep(10 * 1000);
            ASSERT_GE(load.commits(), before + 200) << "the sessions did not write";
            if (signal) {
                asked = now_ms();
                load.count_late(asked, SESSIONS_END_MS);
                p->signal(SIGTERM);
            } else {
                SvClient c;
                ASSERT_TRUE(log_in(c, login_of(inst), *p));
                ClientAnswer a;
                asked = now_ms();
                load.count_late(asked, SESSIONS_END_MS);
                ASSERT_TRUE(c.request("shutdown immediate", &a));
                EXPECT_TRUE(a.closed || !a.error()) << error_text(a);
            }
            status = p->wait_exit(EXIT_MS);
            const int64_t ended = now_ms();
            load.stop();
            printf("%s: the last commit %ld ms and the end %ld ms after the stop was asked\n", how,
                   long(load.last_commit_ms() - asked), long(ended - asked));
            EXPECT_EQ(load.failures(), 0);
            // A commit under way at the ask may be answered late when the disk is slow
            // (a loaded machine's sync can take seconds), but no session goes on past it.
            EXPECT_LE(load.late_commits(), SESSIONS)
                << "the sessions went on committing after the stop was asked (the last commit "
                << load.last_commit_ms() - asked << " ms after it)";
            EXPECT_LT(ended - asked, END_MS) << "the stop took too long";
        }
        EXPECT_EQ(status, signal ? EXIT_ON_SIGTERM : 3) << p->output();
        EXPECT_NE(p->output().find("System terminated."), std::string::npos) << p->output();
        std::string events = inst.read_file("OMLOG/EVENT.LOG");
        EXPECT_EQ(events.find("media error"), std::string::npos) << events;
        p.reset();
        ASSERT_TRUE(start_server(inst, &p, {}, START_MS));
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ClientAnswer a;
        ASSERT_TRUE(c.request("select count(*), sum(v) from wl", &a));
        EXPECT_EQ(answer_rows(a), std::vector<std::string>{std::to_string(TABLE_ROWS) + "|0"}) << error_text(a);
    }
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait_exit(EXIT_MS), EXIT_ON_SIGTERM) << p->output();
}

// A redo sync that fails while the server serves (fault point txn.commit.sync: the sync of
// a client's strict commit fails).
TEST_F(WriteLoad, AfterAFailedRedoSyncReadsGoOnWritesAreRefusedAndSigtermStopsInOrder) {
    inst.write_file("SETUP/sarvik.ini", settings(true));
    {
        std::unique_ptr<ServerProc> p;
        ASSERT_TRUE(start_server(inst, &p, {}, START_MS));
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ok(c, "create table rs (id integer primary key)");
        ok(c, "insert into rs values (1)");
        p->signal(SIGTERM);
        ASSERT_EQ(p->wait_exit(60000), EXIT_ON_SIGTERM) << p->output();
    }
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p, {"SV_FAULTS=txn.commit.sync:error"}, START_MS));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ClientAnswer a;
    // The first strict commit: its record is in the log, its sync failed.
    ASSERT_TRUE(c.request("insert into rs values (2)", &a));
    ASSERT_NE(a.error(), nullptr) << answer_codes(a);
    EXPECT_EQ(answer_code(a), code_of(ERR_COMMIT_UNKNOWN)) << error_text(a);
    EXPECT_NE(error_text(a).find("sync failed"), std::string::npos) << error_text(a);
    // Reads go on, in this session and in a new one, statement after statement.
    ASSERT_TRUE(c.request("select count(*) from rs", &a) && !a.closed) << p->output();
    EXPECT_TRUE(fine(a)) << error_text(a);
    SvClient c2;
    ASSERT_TRUE(log_in(c2, login_of(inst), *p));
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(c2.request("select 1 from dual", &a));
        EXPECT_TRUE(fine(a)) << i << ": " << error_text(a);
        EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
    }
    // A write is refused with the I/O error that stopped the log, named.
    ASSERT_TRUE(c2.request("insert into rs values (3)", &a));
    ASSERT_NE(a.error(), nullptr) << answer_codes(a);
    EXPECT_EQ(answer_code(a), code_of(ERR_IO_FAILED)) << error_text(a);
    EXPECT_NE(error_text(a).find("redo log sync failed"), std::string::npos) << error_text(a);
    ASSERT_TRUE(c2.request("select 1 from dual", &a));
    EXPECT_TRUE(fine(a)) << error_text(a);
    // SIGTERM: an orderly stop, no abort.
    p->signal(SIGTERM);
    int status = p->wait_exit(60000);
    EXPECT_EQ(status, EXIT_ON_SIGTERM) << p->output();
    EXPECT_NE(p->output().find("System terminated."), std::string::npos) << p->output();
    EXPECT_EQ(p->output().find("terminate called"), std::string::npos) << p->output();
    // The next start recovers: row 1 is there, row 3 is not; row 2 either way.
    p.reset();
    ASSERT_TRUE(start_server(inst, &p, {}, START_MS));
    SvClient c3;
    ASSERT_TRUE(log_in(c3, login_of(inst), *p));
    ASSERT_TRUE(c3.request("select id from rs where id <> 2 order by id", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
}

}  // namespace
