// test_buff_fixture.h: a small buffer pool over one real temporary data file per space,
// reached through the pool's I/O seam, with switches that make reads or writes fail,
// fall short or wait at a gate; and helpers to run the pool's threads in tests.
#pragma once
#include <fcntl.h>
#include <libaio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/block_cipher.h"
#include "core/base/log.h"
#include "core/base/log_test_hooks.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buff_int.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/storage_init.h"

// A gate a fake I/O call waits at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    int waiting = 0;
    void close() {
        std::lock_guard<std::mutex> l(m);
        closed = true;
    }
    void open() {
        std::lock_guard<std::mutex> l(m);
        closed = false;
        cv.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> l(m);
        waiting++;
        cv.notify_all();
        cv.wait(l, [&] { return !closed; });
        waiting--;
    }
    void wait_for_waiters(int n) {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return waiting >= n; });
    }
};

// What the fake I/O does (tests set these; the fixture resets them).
struct FakeIo {
    std::map<int, int> fds;                // space -> descriptor of its file
    std::atomic<int> read_fail{0};         // 1: reads fail
    std::atomic<int> write_fail{0};        // 1: writes fail (EIO); 2: writes fall short; 3: no room (ENOSPC)
    std::atomic<int> reads{0}, writes{0};  // calls that reached the file
    std::atomic<int> space_errors{0};
    std::atomic<bool> read_gate_on{false};
    std::atomic<int> submit_fail{0};   // 1: io_submit refuses
    std::atomic<int> setup_fail{0};    // 1: io_setup fails
    std::atomic<int> short_events{0};  // 1: aio completions report a short write; 2: -ENOSPC
    Gate read_gate;
    std::function<void(int space, int blk)> on_write;  // called before a block write
};
inline FakeIo* fio = nullptr;

inline bool fake_read_blk(int space, int blk, void* buf, int size) {
    if (fio->read_gate_on) fio->read_gate.pass();
    auto it = fio->fds.find(space);
    if (it == fio->fds.end() || fio->read_fail) return false;
    fio->reads++;
    ssize_t n = ::pread(it->second, buf, size_t(size), off_t(blk) * g_blk_size);
    if (n < 0) return false;
    if (n < size) memset(static_cast<char*>(buf) + n, 0, size_t(size - n));  // past the end: zeros
    return true;
}
inline bool fake_write_blk(int space, int blk, void* data, int len) {
    auto it = fio->fds.find(space);
    if (it == fio->fds.end() || fio->write_fail) return false;
    if (fio->on_write) fio->on_write(space, blk);
    fio->writes++;
    return ::pwrite(it->second, data, size_t(len), off_t(blk) * g_blk_size) == len;
}
inline int64_t fake_blk_fpos(int space, int blk, int& fd) {
    auto it = fio->fds.find(space);
    fd = it == fio->fds.end() ? -1 : it->second;
    return fd < 0 ? 0 : int64_t(blk) * g_blk_size;
}
inline ssize_t fake_pwrite(int fd, const void* b, size_t n, off_t off) {
    if (fio->on_write) fio->on_write(-1, int(off / g_blk_size));
    if (fio->write_fail == 1) {
        errno = EIO;
        return -1;
    }
    if (fio->write_fail == 2) return ::pwrite(fd, b, n / 2, off);
    if (fio->write_fail == 3) {
        errno = ENOSPC;
        return -1;
    }
    fio->writes++;
    return ::pwrite(fd, b, n, off);
}
inline int fake_io_setup(int n, io_context_t* ctx) {
    if (fio->setup_fail) return -EAGAIN;
    return buff_io_ops_default.io_setup(n, ctx);
}
inline int fake_io_submit(io_context_t ctx, long n, iocb** ios) {
    if (fio->submit_fail) return -EIO;
    if (fio->on_write) fio->on_write(-1, -1);
    fio->writes++;
    return buff_io_ops_default.io_submit(ctx, n, ios);
}
inline int fake_io_getevents(io_context_t ctx, long mn, long nr, io_event* ev, timespec* ts) {
    int n = buff_io_ops_default.io_getevents(ctx, mn, nr, ev, ts);
    if (fio->short_events)
        for (int i = 0; i < n; i++) ev[i].res = fio->short_events == 2 ? -ENOSPC : ev[i].res / 2;
    return n;
}
inline void fake_space_error(int, int64_t) { fio->space_errors++; }
inline bool fake_flush_all_spaces() { return true; }
inline void fake_flush_redo(uint64_t) {}

inline bool fake_read_lblk(int space, int blk, void* buf, int size) {
    auto it = fio->fds.find(space);
    if (it == fio->fds.end() || fio->read_fail) return false;
    fio->reads++;
    return ::pread(it->second, buf, size_t(size), off_t(blk) * g_blk_size) == ssize_t(size);
}
inline const BuffIoOps fake_ops = {
    fake_read_blk,  fake_write_blk,    fake_blk_fpos,   fake_pwrite,      fake_io_setup,
    fake_io_submit, fake_io_getevents, fake_flush_redo, fake_space_error, fake_flush_all_spaces,
    ::fdatasync,    decrypt_blk,       encrypt_blk,     fake_read_lblk,   nullptr,
    nullptr,  // spill blocks in clear: the pool's tests look at their bytes
    nullptr,  // write-back finds its file through fake_blk_fpos too
};

// A server thread of this test: its own Thd, running fn.
struct TestThd {
    std::thread t;
    template <class Fn>
    explicit TestThd(Fn fn, int kind = 9)
        : t([fn, kind] {
              Thd* thd = thd_create(uint8_t(kind), 64 * 1024, true);
              fn();
              thd_destroy(thd);
          }) {}
    void join() {
        if (t.joinable()) t.join();
    }
    ~TestThd() { join(); }
};

// Waits (polling) until cond holds; false after 5 s.
template <class Fn>
bool eventually(Fn cond) {
    for (int i = 0; i < 5000; i++) {
        if (cond()) return true;
        usleep(1000);
    }
    return cond();
}

struct BuffTest : ::testing::Test {
    std::string root, old_cwd;
    FakeIo io;
    bool io_inited = false;
    std::vector<TestThd*> daemons;
    int groups = 1, blocks = 32;

    void SetUp() override {
        char tmpl[] = "/tmp/sv_buff_XXXXXX";
        root = mkdtemp(tmpl);
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd);
        ASSERT_EQ(chdir(root.c_str()), 0);
        init_err_mgr();
        fio = &io;
        buff_io_ops = &fake_ops;
        add_space(5);
        test_buff_thds_reset();
        test_buff_build(groups, blocks);
    }
    void TearDown() override {
        stop_threads();
        if (io_inited) test_buff_io_destroy();
        test_buff_destroy();
        buff_io_ops = &buff_io_ops_default;
        for (auto& [s, fd] : io.fds) close(fd);
        fio = nullptr;
        test_close_logs();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::string cmd = "rm -rf " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void add_space(int space) {
        std::string p = root + "/space" + std::to_string(space) + ".dbf";
        int fd = open(p.c_str(), O_RDWR | O_CREAT, 0660);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 64 * g_blk_size), 0);
        io.fds[space] = fd;
    }
    // Write-back state plus n write-back threads (async: one reaper).
    void start_wb(bool aio, int n = 1) {
        test_buff_io_init(aio);
        io_inited = true;
        int k = test_buff_io_is_aio() ? 1 : n;
        for (int i = 0; i < k; i++)
            daemons.push_back(new TestThd(test_buff_io_is_aio() ? async_wb_daem : sync_wb_daem, 6));
    }
    void start_maint(bool with_mem_maint = true) {
        // (On a pool this small the memory maintainer evicts whatever is released.)
        if (with_mem_maint) daemons.push_back(new TestThd(buff_mem_maintd, 4));
        daemons.push_back(new TestThd(buff_maint_daem, 5));
    }
    void stop_threads() {
        if (daemons.empty()) return;
        stop_buff_thds();
        if (io_inited) stop_wb_thds();
        for (TestThd* d : daemons) delete d;
        daemons.clear();
    }
    std::string trace() {
        std::ifstream f(root + "/OMLOG/TRACE.LOG");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The block's bytes in its file.
    std::vector<uint8_t> on_disk(int space, int blk) {
        std::vector<uint8_t> v((size_t)g_blk_size);
        EXPECT_EQ(::pread(io.fds[space], v.data(), v.size(), off_t(blk) * g_blk_size), ssize_t(v.size()));
        return v;
    }
    void put_on_disk(int space, int blk, uint8_t fill) {
        std::vector<uint8_t> v(size_t(g_blk_size), fill);
        v[BLK_OFF_ENCRY] = 0;  // a block in clear
        ASSERT_EQ(::pwrite(io.fds[space], v.data(), v.size(), off_t(blk) * g_blk_size), ssize_t(v.size()));
    }
    static uint8_t* page(Buffer* b) { return reinterpret_cast<uint8_t*>(b->block); }
    static int waiters_of(Buffer* b) {
        BuffGrp* g = buff_grp_of(buff_key(b->space_id, b->blk_sn));
        pthread_mutex_lock(&g->mutex);
        int n = 0;
        for (BLink* l = b->waiters.next; l != &b->waiters; l = l->next) n++;
        pthread_mutex_unlock(&g->mutex);
        return n;
    }
    static uint16_t state_of(Buffer* b) {
        BuffGrp* g = buff_grp_of(buff_key(b->space_id, b->blk_sn));
        pthread_mutex_lock(&g->mutex);
        buff_fold(b);  // pins taken without the mutex count as shared holders
        uint16_t s = b->state;
        buff_maybe_open(b);
        pthread_mutex_unlock(&g->mutex);
        return s;
    }
    static int ref_of(Buffer* b) {
        BuffGrp* g = buff_grp_of(buff_key(b->space_id, b->blk_sn));
        pthread_mutex_lock(&g->mutex);
        buff_fold(b);
        int r = b->ref;
        buff_maybe_open(b);
        pthread_mutex_unlock(&g->mutex);
        return r;
    }
};
