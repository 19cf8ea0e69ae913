// test_redo_writer.cpp: the redo writer and files: writes across the two redo files,
// write and sync failures (never acknowledged), the checkpoint limit, torn writes with
// stale bytes behind the cut, reopening, and the archive.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/base/memctx.h"
#include "redo_fixture.h"
#include "txn/recovery/checkpoint.h"
#include "txn/redo/redo_archive.h"
#include "txn/redo/redo_check.h"
#include "core/os/file_io.h"
#include "txn/redo/redo_file.h"
#include "txn/redo/redo_int.h"
#include "core/threads/thd_entry.h"
#include "core/fault.h"

namespace {

// Registers records of random lengths until the put position reaches end; returns the
// positions of the records (and the end of the last one).
std::vector<uint64_t> fill_log(uint64_t end, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint64_t> at;
    while (xlog_put_pos() < end) {
        uint16_t len = uint16_t(8 + rng() % 3000);
        auto it = make_item(len, rng());
        at.push_back(reg_redo_item(it.data(), len));
    }
    at.push_back(xlog_put_pos());
    return at;
}

TEST_F(RedoTest, WriteAcrossTheTwoFilesSetsLastXfn) {
    auto at = fill_log(TEST_FILE + 5000, 1);
    flush_redo_log(0);
    EXPECT_EQ(g_ctl_var.LAST_XFN, 1);
    EXPECT_EQ(xlog_wrt_pos(), xlog_put_pos());
    // The bytes past the first file's end are at the start of REDO2.LOG.
    auto f1 = read_file(redo_path(0)), f2 = read_file(redo_path(1));
    ASSERT_EQ(f1.size(), TEST_FILE);
    ASSERT_EQ(f2.size(), TEST_FILE);
    uint64_t tail = xlog_put_pos() - TEST_FILE;
    std::vector<uint8_t> mem(tail);
    uint64_t pos = TEST_FILE;
    read_xbytes(1, uint32_t(tail), &pos, mem.data());
    EXPECT_EQ(0, memcmp(mem.data(), f2.data(), tail));
    // Every record reads back forwards, and backwards from the end.
    RedoViolation v[4];
    EXPECT_EQ(redo_check(0, xlog_put_pos(), v, 4), 0) << v[0].text;
    pos = xlog_put_pos();
    size_t n = 0;
    while (void* r = read_x(-1, &pos)) {
        mc_free(r);
        n++;
    }
    EXPECT_EQ(n, at.size() - 1);
    EXPECT_EQ(pos, 0u);
}

// --- failing file operations
// The file table with its write and sync entries replaced.
FileOps with_redo_ops(ssize_t (*pwrite)(int, const void*, size_t, off_t), int (*fdatasync)(int)) {
    FileOps o = file_ops_default;
    o.pwrite = pwrite;
    o.fdatasync = fdatasync;
    return o;
}
std::atomic<int> fail_mode{0};  // 1 pwrite fails, 2 pwrite writes 1 byte then 0, 3 fdatasync fails
std::atomic<int> short_calls{0};
ssize_t bad_pwrite(int fd, const void* b, size_t n, off_t o) {
    if (fail_mode == 1) {
        errno = EIO;
        return -1;
    }
    if (fail_mode == 2) return short_calls++ % 2 == 0 && n > 1 ? ::pwrite(fd, b, 1, o) : 0;
    return ::pwrite(fd, b, n, o);
}
int bad_sync(int fd) {
    if (fail_mode == 3) {
        errno = EIO;
        return -1;
    }
    return ::fdatasync(fd);
}
const FileOps failing_ops = with_redo_ops(bad_pwrite, bad_sync);

TEST_F(RedoTest, FailedOrShortWritesAndSyncsAreNeverAcknowledged) {
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        close_redo_log();
        remake_log();
        auto it = make_item(200, 1);
        reg_redo_item(it.data(), 200);
        flush_redo_log(0);
        uint64_t durable = xlog_wrt_pos();
        fail_mode = mode;
        file_ops = &failing_ops;
        OMEx e = redo_catch([] { xlog_reg_commit(1, 5, 5, true); });
        EXPECT_EQ(e.level, ERR_LVL_SYSEX);
        EXPECT_EQ(e.number, ERR_IO_FAILED);
        EXPECT_TRUE(xlog_failed());
        EXPECT_EQ(xlog_wrt_pos(), durable);  // the write position stayed
        // Every later flush and registration refuses; nothing is acknowledged.
        EXPECT_EQ(redo_catch([] { flush_redo_log(0); }).number, ERR_IO_FAILED);
        EXPECT_EQ(redo_catch([&] { reg_redo_item(it.data(), 200); }).number, ERR_IO_FAILED);
        EXPECT_EQ(redo_catch([] { xlog_reg_commit(1, 6, 6, false); }).number, ERR_IO_FAILED);
        file_ops = &file_ops_default;
        fail_mode = 0;
        // The next cycles write nothing more either.
        usleep(30 * 1000);
        EXPECT_EQ(xlog_wrt_pos(), durable);
    }
    // A failed log does not record a clean stop.
    g_ctl_var.state = CTL_STATE_RUNNING;
    close_redo_log();
    EXPECT_EQ(g_ctl_var.state, CTL_STATE_RUNNING);
}

// --- group commit
std::atomic<int> syncs{0};
std::atomic<int> sync_ms{0};
int slow_sync(int fd) {
    syncs++;
    usleep(useconds_t(sync_ms.load()) * 1000);
    return ::fdatasync(fd);
}
const FileOps slow_ops = with_redo_ops(file_ops_default.pwrite, slow_sync);

// Committers that wait together share syncs: each returns once its record is durable,
// and a sync serves every record put before it began, so eight commits need far fewer
// than eight syncs.
TEST_F(RedoTest, WaitingCommitsShareSyncs) {
    auto it = make_item(200, 1);
    reg_redo_item(it.data(), 200);
    flush_redo_log(0);
    file_ops = &slow_ops;
    sync_ms = 20;  // a busy disk: commits arrive while a sync runs
    syncs = 0;
    constexpr int N = 8;
    std::vector<uint64_t> ends(N);
    std::vector<std::thread> committers;
    // the committers start together, however long starting a thread takes
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int i = 0; i < N; i++)
        committers.emplace_back([&ends, &ready, &go, i] {
            ready++;
            while (!go.load()) std::this_thread::yield();
            ends[size_t(i)] = xlog_reg_commit(1, 10 + i, 10 + i, true);
        });
    while (ready.load() < N) std::this_thread::yield();
    go = true;
    for (std::thread& t : committers) t.join();
    int shared = syncs.load();
    for (uint64_t end : ends) EXPECT_GT(xlog_wrt_pos(), end);
    EXPECT_LE(shared, N / 2) << "each commit waited for a sync of its own";

    flush_redo_log(0);
    EXPECT_EQ(xlog_wrt_pos(), xlog_put_pos());
    file_ops = &file_ops_default;
}

// --- wake-ups and acknowledgements
// A shadow of the first redo file kept through the I/O table: the bytes written, and the
// bytes a sync made durable (those written when it began).
std::mutex shadow_mu;
std::vector<uint8_t> shadow_written(TEST_FILE), shadow_durable(TEST_FILE);
ssize_t shadow_pwrite(int fd, const void* b, size_t n, off_t off) {
    ssize_t r = file_ops_default.pwrite(fd, b, n, off);
    if (r > 0 && fd == xlog.fds[0]) {
        std::lock_guard<std::mutex> g(shadow_mu);
        memcpy(shadow_written.data() + off, b, size_t(r));
    }
    return r;
}
int shadow_sync(int fd) {
    std::vector<uint8_t> img;
    {
        std::lock_guard<std::mutex> g(shadow_mu);
        img = shadow_written;
    }
    int r = file_ops_default.fdatasync(fd);
    if (r == 0 && fd == xlog.fds[0]) {
        std::lock_guard<std::mutex> g(shadow_mu);
        shadow_durable = img;
    }
    return r;
}
const FileOps shadow_ops = with_redo_ops(shadow_pwrite, shadow_sync);

// Strict committers racing with commits that do not wait and with plain puts: with the
// writer and the waiters sleeping a minute unless woken, a lost wake-up shows as a hang;
// and every strict commit is acknowledged only once its record was synced (what the
// durable image held at its return is the record the file ends up with).
TEST_F(RedoTest, StrictCommitsAreWokenAndAcknowledgedOnlyWhenDurable) {
    flush_redo_log(0);
    ASSERT_LT(xlog_put_pos(), uint64_t(XBUFF_SIZE));
    file_ops = &shadow_ops;
    test_redo_idle_ms = 60000;
    constexpr int N = 6, EACH = 120;
    constexpr size_t REC = XTRANS_COMMIT_SIZE + REDO_FRAME_BYTES;
    struct Ack {
        uint64_t pos;
        std::vector<uint8_t> seen;  // the durable image's bytes at the acknowledgement
    };
    std::vector<std::vector<Ack>> acks(N);
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < N; i++)
        threads.emplace_back([&, i] {
            for (int k = 0; k < EACH; k++) {
                uint64_t pos = xlog_reg_commit(1, uint64_t(1000 * i + k), uint64_t(1000 * i + k), true);
                std::lock_guard<std::mutex> g(shadow_mu);
                acks[size_t(i)].push_back(Ack{pos, std::vector<uint8_t>(shadow_durable.begin() + long(pos),
                                                                        shadow_durable.begin() + long(pos + REC))});
            }
            done++;
        });
    threads.emplace_back([&] {  // commits not waited for, and plain items
        for (uint32_t k = 0; k < 400 && !stop.load(); k++) {
            if (k % 2) xlog_reg_commit(1, 9000 + k, 9000 + k, false);
            else {
                auto it = make_item(60, k);
                reg_redo_item(it.data(), 60);
            }
            usleep(500);
        }
    });
    for (int t = 0; t < 3000 && done.load() < N; t++) usleep(10 * 1000);
    bool finished = done.load() == N;
    test_redo_idle_ms = 0;  // a hung waiter (a lost wake-up) ends within its minute
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(finished) << "a strict commit waited for a wake-up that never came";
    flush_redo_log(0);
    file_ops = &file_ops_default;
    ASSERT_LT(xlog_put_pos(), TEST_FILE);  // all in the first file
    auto f = read_file(redo_path(0));
    for (const auto& per : acks)
        for (const Ack& a : per) {
            ASSERT_LE(a.pos + REC, f.size());
            ASSERT_EQ(0, memcmp(a.seen.data(), f.data() + a.pos, REC)) << "acknowledged before durable at " << a.pos;
        }
}

// A strict commit that finds no cycle running writes and syncs the log on its own thread
// rather than waking the writer and sleeping until the writer has synced, and returns
// only after that sync. The writer sleeps a minute unless woken, and nothing wakes it.
std::atomic<pid_t> sync_thread{0};
int noted_sync(int fd) {
    int r = file_ops_default.fdatasync(fd);
    sync_thread = pid_t(syscall(SYS_gettid));
    syncs++;
    return r;
}
const FileOps noted_ops = with_redo_ops(file_ops_default.pwrite, noted_sync);

TEST_F(RedoTest, AStrictCommitThatFindsTheWriterIdleSyncsOnItsOwnThread) {
    flush_redo_log(0);
    test_redo_idle_ms = 60000;
    usleep(50 * 1000);  // the writer's current sleep (the usual one) ends; the next is a minute
    file_ops = &noted_ops;
    const pid_t me = pid_t(syscall(SYS_gettid));
    for (int k = 0; k < 5; k++) {
        syncs = 0;
        sync_thread = 0;
        uint64_t pos = xlog_reg_commit(1, uint64_t(500 + k), uint64_t(500 + k), true);
        EXPECT_EQ(syncs.load(), 1);
        EXPECT_EQ(sync_thread.load(), me) << "the commit waited for the writer";
        EXPECT_GT(xlog_wrt_pos(), pos + XTRANS_COMMIT_SIZE + REDO_FRAME_BYTES - 1);
    }
    test_redo_idle_ms = 0;
    file_ops = &file_ops_default;
}

// A resize of a failed log refuses with ERR_IO_FAILED at level 7 and leaves both log locks free, so that
// the writer and every later registration still get them.
TEST_F(RedoTest, ResizeOfAFailedLogRaisesWithItsLocksReleased) {
    auto it = make_item(200, 1);
    reg_redo_item(it.data(), 200);
    fail_mode = 1;
    file_ops = &failing_ops;
    EXPECT_EQ(redo_catch([] { xlog_reg_commit(1, 5, 5, true); }).number, ERR_IO_FAILED);
    file_ops = &file_ops_default;
    fail_mode = 0;
    ASSERT_TRUE(xlog_failed());
    test_redo_file_bytes = 0;  // 1 MB differs from the test files' size: a real resize
    OMEx e = redo_catch([] { set_redo_size(1); });
    test_redo_file_bytes = TEST_FILE;
    EXPECT_EQ(e.level, 7);
    EXPECT_EQ(e.number, ERR_IO_FAILED);
    for (pthread_mutex_t* m : {&xlog.x_reg_lock, &xlog.x_buff_lock}) {
        ASSERT_EQ(pthread_mutex_trylock(m), 0) << "a log lock was left held";
        pthread_mutex_unlock(m);
    }
    EXPECT_EQ(redo_catch([&] { reg_redo_item(it.data(), 200); }).number, ERR_IO_FAILED);
}

TEST_F(RedoTest, TheLogNeverLapsTheCheckpoint) {
    // The checkpoint is at 0: the log may grow to the end of file 1, never into file 2.
    fill_log(2 * TEST_FILE - 4000, 2);
    std::atomic<bool> done{false};
    std::thread t([&] {
        thd_create(THD_TASK, 64 * 1024, true);
        auto it = make_item(5000, 9);
        reg_redo_item(it.data(), 5000);
        done = true;
        thd_destroy(_curr_thd);
    });
    usleep(100 * 1000);
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(xlog_barriar);
    EXPECT_LE(xlog_put_pos(), 2 * TEST_FILE);
    xlog_set_chkpt_pos(TEST_FILE + 10);  // a checkpoint in file 1 frees file 0's slot
    t.join();
    EXPECT_TRUE(done.load());
    flush_redo_log(0);
    uint64_t pos = xlog_put_pos();
    void* last = read_x(-1, &pos);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(get_u32le(static_cast<uint8_t*>(last) + 8), get_u32le(make_item(5000, 9).data() + 8));
    mc_free(last);
    usleep(30 * 1000);
    xlog_set_chkpt_pos(xlog_put_pos());
    usleep(30 * 1000);
    EXPECT_FALSE(xlog_barriar);
}

// A wait for the barrier ends as soon as the writer lowers it, and at once for a thread
// that is killed while the barrier stays up.
TEST_F(RedoTest, AWaitForTheBarrierEndsWhenTheWriterLowersItOrTheThreadIsKilled) {
    fill_log(2 * TEST_FILE - 4000, 2);
    flush_redo_log(0);
    for (int i = 0; i < 100 && !xlog_barriar; i++) usleep(10 * 1000);
    ASSERT_TRUE(xlog_barriar);
    std::atomic<Thd*> victim{nullptr};
    std::atomic<bool> killed_out{false}, done{false};
    std::thread k([&] {
        victim = thd_create(THD_TASK, 64 * 1024, true);
        xlog_wait_barrier_down();
        killed_out = true;
        thd_destroy(_curr_thd);
    });
    std::thread t([&] {
        thd_create(THD_TASK, 64 * 1024, true);
        xlog_wait_barrier_down();
        done = true;
        thd_destroy(_curr_thd);
    });
    usleep(100 * 1000);
    EXPECT_FALSE(killed_out.load());
    EXPECT_FALSE(done.load());
    while (!victim.load()) usleep(1000);
    victim.load()->kill_flag = 1;
    k.join();
    EXPECT_TRUE(killed_out.load());
    EXPECT_FALSE(done.load());
    xlog_set_chkpt_pos(xlog_put_pos());  // the room is back: the writer's next cycle lowers it
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(xlog_barriar);
}

// With persistence: set before the redo writer starts, since it reads the setting on
// every cycle.
struct RedoRoomTest : RedoTest {
    void start() override {
        g_data_persistence = 0;
        RedoTest::start();
    }
};

// The admission of page changes (xlog_wait_barrier) waits while less than a third of a
// file of room is left, wherever the checkpoint lies in its file; work under way (a latch
// held, a commit in flight) goes on into the rest, since the checkpoint making the room
// may need that latch or be held at that flight.
TEST_F(RedoRoomTest, TheAdmissionWaitsForRoomButWorkUnderWayGoesOn) {
    // This test makes the room by hand (nothing waits at the admission without a maker:
    // the start-up recovery runs before the checkpoint maintainer).
    struct Maker {
        Maker() { xlog_room_maker(true); }
        ~Maker() { xlog_room_maker(false); }
    } maker;
    fill_log(TEST_FILE * 9 / 10, 4);
    xlog_set_chkpt_pos(xlog_put_pos());  // late in file 0: the room ends at 2 files
    fill_log(2 * TEST_FILE - TEST_FILE / 4, 5);
    ASSERT_GT(xlog_put_pos() + TEST_FILE / 3, 2 * TEST_FILE);  // less than a third of a file left
    // The thread may outlive this call (a wait that does not pass): it owns what it uses.
    auto passes = [](auto setup) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t([setup, done] {
            thd_create(THD_TASK, 64 * 1024, true);
            setup([done] {
                xlog_wait_barrier();
                *done = true;
            });
            thd_destroy(_curr_thd);
        });
        for (int i = 0; i < 50 && !*done; i++) usleep(10 * 1000);
        bool at_once = done->load();
        return std::make_pair(at_once, std::move(t));
    };
    // A thread with a latch on its held-resource stack goes on.
    int fake_buffer = 0;
    auto [latched, t1] = passes([&](auto wait) {
        thd_push_held(HELD_BUF_LATCH, &fake_buffer);  // popped before any release
        wait();
        EXPECT_TRUE(thd_pop_held(&fake_buffer));
    });
    t1.join();
    EXPECT_TRUE(latched);
    // So does the work of a commit in flight.
    auto [flying, t2] = passes([](auto wait) {
        FlightWork work;
        wait();
    });
    t2.join();
    EXPECT_TRUE(flying);
    // Without a thread that makes room nothing waits (the start-up recovery's case).
    xlog_room_maker(false);
    auto [alone, t0] = passes([](auto wait) { wait(); });
    t0.join();
    EXPECT_TRUE(alone);
    xlog_room_maker(true);
    // A new page change waits, with the barrier raised, until the checkpoint moves.
    xlog_barriar = false;
    auto [let_in, t3] = passes([](auto wait) { wait(); });
    EXPECT_FALSE(let_in) << "put " << xlog_put_pos() << ", checkpoint " << xlog_chkpt_pos();
    EXPECT_TRUE(xlog_barriar);
    xlog_set_chkpt_pos(xlog_put_pos());
    t3.join();
    flush_redo_log(0);
    for (int i = 0; i < 100 && xlog_barriar; i++) usleep(10 * 1000);
    EXPECT_FALSE(xlog_barriar);  // the writer lowers it once the room is back
}

TEST_F(RedoTest, TornWritesStopAtTheLastCompleteRecord) {
    // Lap 0 fills both files; lap 1 reuses REDO1.LOG, so its old bytes lie behind any cut.
    fill_log(2 * TEST_FILE - 3100, 3);
    flush_redo_log(0);
    auto old = read_file(redo_path(0));
    xlog_set_chkpt_pos(2 * TEST_FILE - 3100);
    uint64_t start = xlog_put_pos();
    auto at = fill_log(2 * TEST_FILE + TEST_FILE - 4000, 4);
    flush_redo_log(0);
    auto cur = read_file(redo_path(0));
    ASSERT_EQ(cur.size(), TEST_FILE);
    uint64_t end = at.back();
    std::mt19937 rng(2026);
    int fd = open(redo_path(0).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (int round = 0; round < 300; round++) {
        uint64_t cut = 2 * TEST_FILE + rng() % (end - 2 * TEST_FILE);
        bool stale = round % 3 != 0;
        uint64_t off = cut - 2 * TEST_FILE;
        std::vector<uint8_t> img(cur.begin(), cur.begin() + off);
        if (stale) img.insert(img.end(), old.begin() + off, old.end());
        else img.resize(TEST_FILE, 0);
        ASSERT_EQ(pwrite(fd, img.data(), img.size(), 0), ssize_t(img.size()));
        set_curr_xpos(start);  // drops the cached buffers, like a restart at start
        // want: the end of the last record whose bytes all reached the file (a record
        // cut only where its bytes were zeros anyway is whole).
        uint64_t want = start;
        for (size_t i = 0; i + 1 < at.size(); i++) {
            uint64_t a = at[i], b = at[i + 1];
            if (b <= cut) {
                want = b;
                continue;
            }
            if (a <= cut && (b - 2 * TEST_FILE) <= img.size() &&
                memcmp(img.data() + off, cur.data() + off, b - cut) == 0)
                want = b;
            break;
        }
        uint64_t pos = start;
        while (void* r = read_x(1, &pos)) mc_free(r);
        ASSERT_EQ(pos, want) << "round " << round << " cut " << cut << (stale ? " stale" : " zeros");
        RedoViolation v[2];
        ASSERT_EQ(redo_check(start, want, v, 2), 0) << v[0].text;
    }
    close(fd);
}

struct RedoReopenTest : RedoTest {};

TEST_F(RedoReopenTest, CleanCloseAndReopenContinueTheLog) {
    auto at = fill_log(TEST_FILE / 2, 5);
    flush_redo_log(0);
    close_redo_log();
    EXPECT_EQ(g_ctl_var.state, CTL_STATE_STOPPED);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, at.back());
    init_redo_mgr();
    open_redo_log(g_ctl_var.CHKPT_XPOS);
    EXPECT_EQ(xlog_put_pos(), at.back());
    auto it = make_item(100, 7);
    uint64_t p = reg_redo_item(it.data(), 100);
    EXPECT_EQ(p, at.back());
    flush_redo_log(0);
    RedoViolation v[4];
    EXPECT_EQ(redo_check(0, xlog_put_pos(), v, 4), 0) << v[0].text;
    // A file of another size is refused.
    close_redo_log();
    ASSERT_EQ(truncate(redo_path(1).c_str(), TEST_FILE / 2), 0);
    init_redo_mgr();
    EXPECT_EQ(redo_catch([] { open_redo_log(0); }).number, ERR_REDO_FILE_SIZES_DIFFER);
    unlink(redo_path(1).c_str());
    EXPECT_EQ(redo_catch([] { open_redo_log(0); }).number, ERR_REDO_FILE_OPEN);
}

struct CloseCase {
    const char* name;
    int blocks;     // 0: no block writer (restore, tests); 1: every block written; 2: one left
    int32_t state;  // after the close
};

class RedoCloseTest : public RedoTest, public ::testing::WithParamInterface<CloseCase> {};

uint64_t wrt_at_block_writes = 0;
bool blocks_written() {
    wrt_at_block_writes = xlog_wrt_pos();
    return true;
}
bool block_left() {
    wrt_at_block_writes = xlog_wrt_pos();
    return false;
}

// A closed log refuses every put (a change made after the stop's close would have no
// redo: a clean stop replays nothing, so it would reach a data file unlogged, or be lost),
// and the stop is recorded clean only when every block was written once the last put was
// durable. Puts after the close once went into the buffer unwritten, and the close
// recorded a clean stop whatever the blocks still held.
TEST_P(RedoCloseTest, AClosedLogRefusesPutsAndAStopIsCleanOnlyWithEveryBlockWritten) {
    const CloseCase c = GetParam();
    auto it = make_item(100, 7);
    reg_redo_item(it.data(), 100);
    g_ctl_var.state = CTL_STATE_RUNNING;
    wrt_at_block_writes = 0;
    close_redo_log(c.blocks == 0 ? nullptr : c.blocks == 1 ? blocks_written : block_left);
    EXPECT_EQ(g_ctl_var.state, c.state);
    // The blocks were written only once everything put had reached the log.
    if (c.blocks) EXPECT_EQ(wrt_at_block_writes, xlog_put_pos());
    const uint64_t put = xlog_put_pos();
    EXPECT_EQ(redo_catch([&] { reg_redo_item(it.data(), 100); }).number, ERR_IO_FAILED);
    XGroupItem items[1] = {{it.data(), 100}};
    EXPECT_EQ(redo_catch([&] { reg_xgroup_items(items, 1); }).number, ERR_IO_FAILED);
    EXPECT_EQ(redo_catch([] { xlog_reg_commit(1, 5, 5, false); }).number, ERR_IO_FAILED);
    EXPECT_EQ(xlog_put_pos(), put);
}

INSTANTIATE_TEST_SUITE_P(Stops, RedoCloseTest,
                         ::testing::Values(CloseCase{"NoBlockWriter", 0, CTL_STATE_STOPPED},
                                           CloseCase{"EveryBlockWritten", 1, CTL_STATE_STOPPED},
                                           CloseCase{"ABlockLeftUnwritten", 2, CTL_STATE_RUNNING}),
                         [](const auto& info) { return std::string(info.param.name); });

// A new log is made only where no redo file is: an existing one (an instance whose
// control file was lost) is refused and left byte for byte, and a creation refused half
// way removes only the file it made.
TEST_F(RedoTest, CreationNeverReusesAnExistingRedoFile) {
    auto it = make_item(300, 9);
    reg_redo_item(it.data(), 300);
    flush_redo_log(0);
    close_redo_log();
    const auto old0 = read_file(redo_path(0)), old1 = read_file(redo_path(1));
    ASSERT_EQ(old0.size(), TEST_FILE);
    struct Case {
        const char* label;
        bool keep0, keep1;
    } cases[] = {
        {"both exist", true, true}, {"only the second exists", false, true}, {"only the first exists", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.keep0) unlink(redo_path(0).c_str());
        if (!c.keep1) unlink(redo_path(1).c_str());
        init_redo_mgr();
        OMEx e = redo_catch([] { create_redo_log(); });
        EXPECT_EQ(e.number, ERR_FILE_EXIST);
        struct stat st;
        if (c.keep0) EXPECT_EQ(read_file(redo_path(0)), old0);
        else EXPECT_NE(stat(redo_path(0).c_str(), &st), 0);  // made by the refused call: removed
        if (c.keep1) EXPECT_EQ(read_file(redo_path(1)), old1);
        else EXPECT_NE(stat(redo_path(1).c_str(), &st), 0);
        // Put back what the case removed.
        FILE* f0 = fopen(redo_path(0).c_str(), "wb");
        FILE* f1 = fopen(redo_path(1).c_str(), "wb");
        ASSERT_TRUE(f0 && f1);
        fwrite(old0.data(), 1, old0.size(), f0);
        fwrite(old1.data(), 1, old1.size(), f1);
        fclose(f0);
        fclose(f1);
    }
    init_redo_mgr();
    open_redo_log(0);  // the fixture's teardown closes it
}

// A new log holds all its blocks from the start, and a resize that grows it too: a full
// disk fails the data space that needs room, never the log.
TEST_F(RedoTest, RedoFilesHoldAllTheirBlocksWhenMadeOrGrown) {
    auto allocated = [this](int slot) {
        struct stat st;
        return stat(redo_path(slot).c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
    };
    for (int s = 0; s < 2; s++) EXPECT_GE(allocated(s), int64_t(xlog.file_size)) << "file " << s;
    const uint64_t grown = xlog.file_size * 2;
    test_redo_file_bytes = grown;
    set_redo_size(1);
    test_redo_file_bytes = TEST_FILE;
    ASSERT_EQ(xlog.file_size, grown);
    for (int s = 0; s < 2; s++) EXPECT_GE(allocated(s), int64_t(grown)) << "file " << s;
}

TEST_F(RedoTest, WriteThroughRewritesWholePages) {
    close_redo_log();
    g_redo_write_through = true;
    remake_log();
    std::vector<uint64_t> at;
    for (int i = 0; i < 40; i++) {
        at = fill_log(xlog_put_pos() + 700, uint32_t(i));
        flush_redo_log(0);
    }
    RedoViolation v[4];
    EXPECT_EQ(redo_check(0, xlog_put_pos(), v, 4), 0) << v[0].text;
    auto f = read_file(redo_path(0));
    for (uint64_t i = xlog_put_pos(); i < TEST_FILE; i++) ASSERT_EQ(f[i], 0) << i;
}

// --- archive
TEST(RedoArchiveName, FileNames) {
    char name[ARCH_NAME_BYTES];
    arch_file_name(name, 1, 1, 42);
    EXPECT_STREQ(name, "REDO_M1_N001_00042.ARH");
    arch_file_name(name, 2, 12, 123456);
    EXPECT_STREQ(name, "REDO_M2_N012_123456.ARH");
}

TEST_F(RedoTest, ArchiveCopiesEveryFilledFileBeforeItsSlotIsReused) {
    close_redo_log();
    g_log_arch_mode = 1;
    remake_log();
    std::vector<std::vector<uint8_t>> when_filled;
    for (uint64_t fn = 0; fn < 3; fn++) {
        fill_log((fn + 1) * TEST_FILE + 100, uint32_t(fn));
        flush_redo_log(0);
        when_filled.push_back(read_file(redo_path(int(fn & 1))));
        xlog_set_chkpt_pos(xlog_put_pos());
    }
    // The archiver of file 2 may still run; closing waits for it.
    close_redo_log();
    for (uint64_t fn = 0; fn < 3; fn++) {
        char name[ARCH_NAME_BYTES];
        arch_file_name(name, 1, 1, int64_t(fn));
        auto a = read_file(root + "/ARCH/" + name);
        ASSERT_EQ(a.size(), TEST_FILE) << name;
        EXPECT_EQ(0, memcmp(a.data(), when_filled[fn].data(), TEST_FILE)) << name;
    }
}

TEST_F(RedoTest, ArchiveFailureKeepsTheSlotAndReadsOfMissingArchivesEndTheLog) {
    close_redo_log();
    g_log_arch_mode = 1;
    remake_log();
    // The archive folder cannot take files: archiving fails and is reported.
    std::string arch = root + "/ARCH";
    ASSERT_EQ(system(("rm -rf " + arch + " && touch " + arch).c_str()), 0);
    fill_log(TEST_FILE + 100, 1);
    flush_redo_log(0);
    xlog_set_chkpt_pos(xlog_put_pos());
    std::atomic<bool> done{false};
    std::thread t([&] {
        thd_create(THD_TASK, 64 * 1024, true);
        fill_log(2 * TEST_FILE + 100, 2);  // would reuse file 0's slot
        done = true;
        thd_destroy(_curr_thd);
    });
    usleep(300 * 1000);
    EXPECT_FALSE(done.load());
    EXPECT_LE(xlog_put_pos(), 2 * TEST_FILE);
    // Once the folder is back, the retry archives file 0 and the log goes on.
    ASSERT_EQ(system(("rm -f " + arch + " && mkdir " + arch).c_str()), 0);
    t.join();
    EXPECT_TRUE(done.load());
    flush_redo_log(0);
    xlog_set_chkpt_pos(xlog_put_pos());
    fill_log(3 * TEST_FILE + 100, 3);
    flush_redo_log(0);
    // File 0 is now read from its archive; without it, a read there is the end of the log.
    uint64_t pos = 0;
    void* r = read_x(1, &pos);
    EXPECT_NE(r, nullptr);
    if (r) mc_free(r);
    test_arch_wait_idle();
    char name[ARCH_NAME_BYTES];
    arch_file_name(name, 1, 1, 0);
    unlink((arch + "/" + name).c_str());
    set_curr_xpos(xlog_put_pos());  // drops cached buffers
    pos = 0;
    // A missing archive is redo that cannot be read: an error, never the end of the log.
    OMEx e = redo_catch([&] { read_x(1, &pos); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_REDO_READ);
}

// A read error of a redo file is raised and traced, never zeros that look like the end of
// the log; the buffer is not kept, so a later read tries the file again.
TEST_F(RedoTest, ReadErrorsRaiseInsteadOfEndingTheLog) {
    auto at = fill_log(TEST_FILE / 2, 8);
    flush_redo_log(0);
    set_curr_xpos(xlog_put_pos());  // drops cached buffers
    setenv("SV_FAULTS", "txn.redo.read:error", 1);
    init_fault_points();
    uint64_t pos = 0;
    OMEx e = redo_catch([&] { read_x(1, &pos); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_REDO_READ);
    EXPECT_NE(last_err_text().find("position 0 (REDO1.LOG)"), std::string::npos) << last_err_text();
    e = redo_catch([&] { xlog_scan_end(0); });
    EXPECT_EQ(e.number, ERR_REDO_READ);
    unsetenv("SV_FAULTS");
    init_fault_points();
    std::ifstream t(root + "/OMLOG/TRACE.LOG");
    std::stringstream text;
    text << t.rdbuf();
    EXPECT_NE(text.str().find("redo read error,file:REDO1.LOG,off:0"), std::string::npos) << text.str();
    EXPECT_EQ(xlog_scan_end(0), at.back());
}

// A start whose log ends before the file the control file says was being written stops
// with "log ends at X, expected at least Y" instead of writing over the gap; a whole log
// opens as before.
TEST_F(RedoReopenTest, ALogThatEndsTooEarlyStopsTheOpen) {
    fill_log(TEST_FILE + 5000, 9);
    flush_redo_log(0);
    ASSERT_EQ(g_ctl_var.LAST_XFN, 1);
    close_redo_log();
    init_redo_mgr();
    open_redo_log(0);  // whole: the scan from 0 reaches file 1
    close_redo_log();
    // Records in the middle of file 0 are lost (zeros): the log now ends there.
    std::vector<uint8_t> zeros(20000, 0);
    int fd = open(redo_path(0).c_str(), O_RDWR);
    ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), 40000), ssize_t(zeros.size()));
    close(fd);
    init_redo_mgr();
    OMEx e = redo_catch([] { open_redo_log(0); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_REDO_READ);
    EXPECT_NE(last_err_text().find("expected at least " + std::to_string(TEST_FILE)), std::string::npos)
        << last_err_text();
    EXPECT_NE(last_err_text().find("log ends at "), std::string::npos);
    // The place of the first record that does not read back: file and offset.
    EXPECT_NE(last_err_text().find("damaged or lost record at REDO1.LOG offset "), std::string::npos)
        << last_err_text();
    init_redo_mgr();
    g_ctl_var.LAST_XFN = -1;  // no file is said to be reached: the log opens as it is
    open_redo_log(0);         // for the fixture's TearDown, which closes a running log
}

TEST_F(RedoTest, ArchiveMoveLeavesAZeroFilledLiveFile) {
    close_redo_log();
    g_log_arch_mode = 2;
    remake_log();
    fill_log(TEST_FILE - 3100, 1);
    flush_redo_log(0);
    auto before = read_file(redo_path(0));  // final up to the put position
    uint64_t final_len = xlog_put_pos();
    fill_log(TEST_FILE + 100, 2);
    flush_redo_log(0);
    close_redo_log();  // waits for the archiver
    char name[ARCH_NAME_BYTES];
    arch_file_name(name, 2, 1, 0);
    auto a = read_file(root + "/ARCH/" + name);
    ASSERT_EQ(a.size(), TEST_FILE);
    EXPECT_EQ(0, memcmp(a.data(), before.data(), final_len));
    auto live = read_file(redo_path(0));
    ASSERT_EQ(live.size(), TEST_FILE);
    for (uint8_t b : live) ASSERT_EQ(b, 0);
}

}  // namespace

// Files of 32 MB, enough for the fill thread to work ahead of the puts.
struct RedoFillTest : RedoTest {
    static constexpr uint64_t FILE = 32ull << 20;
    void start() override {
        test_redo_file_bytes = FILE;
        create_redo_log();
    }
    // Whether [from, to) of a file holds no hole.
    bool allocated(int slot, off_t from, off_t to) {
        int fd = open(redo_path(slot).c_str(), O_RDONLY);
        off_t h = lseek(fd, from, SEEK_HOLE);
        close(fd);
        return h >= to;
    }
};

// A new redo file's reserved blocks read as holes. Once the log moved past its first megabyte, the fill
// thread writes zeros into the holes ahead of the puts (across the file end into the next
// file), so the writer's syncs there allocate nothing; it never changes a byte of the log:
// what is put before and after reads back whole, and the filled stretch reads as zeros.
TEST_F(RedoFillTest, TheHolesAheadOfThePutsAreFilledAndTheLogReadsBackWhole) {
    EXPECT_FALSE(allocated(0, 4 << 20, off_t(FILE)));
    EXPECT_FALSE(allocated(1, 0, 1 << 20));
    pad_to(3 << 20);
    flush_redo_log(0);
    const uint64_t put = xlog_put_pos();
    // the stretch from 8 MB past the put position to one file ahead, in 4 MB steps
    const off_t from = off_t((put + (12 << 20)) & ~uint64_t((4 << 20) - 1));
    for (int i = 0; i < 2000 && !(allocated(0, from, off_t(FILE)) && allocated(1, 0, 1 << 20)); i++) usleep(10000);
    EXPECT_TRUE(allocated(0, from, off_t(FILE)));
    EXPECT_TRUE(allocated(1, 0, 1 << 20));
    std::vector<uint8_t> bytes = read_file(redo_path(0));
    ASSERT_EQ(bytes.size(), FILE);
    EXPECT_TRUE(std::all_of(bytes.begin() + from, bytes.end(), [](uint8_t b) { return b == 0; }));
    RedoViolation v[4];
    EXPECT_EQ(redo_check(0, put, v, 4), 0) << v[0].text;
    // the log goes on into the filled stretch and past the file end
    pad_to(FILE + (2 << 20));
    flush_redo_log(0);
    EXPECT_EQ(redo_check(0, xlog_put_pos(), v, 4), 0) << v[0].text;
    EXPECT_EQ(xlog_scan_end(0), xlog_put_pos());
}
