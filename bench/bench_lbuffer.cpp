// bench_lbuffer.cpp: a 64 MB spill chain (eight 8 MB chunks of 256 KB large blocks)
// written and read back through the temporary-data pool (its maintainer writing behind
// and evicting, two synchronous write-back threads), against plain pwrite and pread of
// the same 256 KB blocks at the same file offsets in the same run. The file sits in the
// page cache in both cases, so the figures are the pool's own cost over the system
// calls. Each side's best of 5 alternating rounds counts (the machine may be shared).
// Design: src/storage/buffer/DESIGN-buffer.md ("Temporary-data pool").
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/storage_init.h"

namespace {

constexpr int SPACE = 9;
constexpr int CHAIN_MB = 64;
constexpr int LBLOCKS = CHAIN_MB * 4;          // 256 KB blocks of the chain
constexpr int PER_LBLK = 262144 / 8192;        // normal blocks per large block
constexpr int PER_CHUNK = 8 * 1048576 / 8192;  // normal blocks per 8 MB chunk
constexpr int ROUNDS = 5;
int fd = -1;

// The chain's i-th large block: chunk i / 32 (chunks 1, 2, ...), slot i % 32 in it.
int lblk_at(int i) { return (1 + i / 32) * PER_CHUNK + (i % 32) * PER_LBLK; }

int64_t file_fpos(int, int blk, int& f) {
    f = fd;
    return int64_t(blk) * 8192;
}
bool file_read_lblk(int, int blk, void* buf, int size) {
    return pread(fd, buf, size_t(size), off_t(blk) * 8192) == ssize_t(size);
}
void no_space_error(int, int64_t) {}
void no_redo(uint64_t) {}

BuffIoOps ops;

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

uint8_t fill_of(int i) { return uint8_t(i * 13 + 1); }

// Writes the chain through the pool, reads it back and waits for the writes behind;
// returns {write s, read s}. bad counts blocks that did not read back.
std::pair<double, double> pool_round(int& bad) {
    double t0 = now_s();
    for (int i = 0; i < LBLOCKS; i++) {
        Buffer* b = lock_space_lbuff(SPACE, lblk_at(i), BUF_LATCH_X, BUF_NEW_BLK);
        memset(b->block, fill_of(i), 262144);
        unlock_lbuff(b, 3);
    }
    double t1 = now_s();
    for (int i = 0; i < LBLOCKS; i++) {
        Buffer* b = lock_space_lbuff(SPACE, lblk_at(i), BUF_LATCH_S, 0);
        if (!b) {
            bad++;
            continue;
        }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(b->block);
        if (p[0] != fill_of(i) || p[262143] != fill_of(i)) bad++;
        unlock_lbuff(b, 3);
    }
    while (test_lbuff_figures().dirty > 0) usleep(100);
    wait_wb_finish();
    double t2 = now_s();
    return {t1 - t0, t2 - t1};
}

std::pair<double, double> plain_round(int& bad) {
    std::vector<uint8_t> buf(262144);
    double t0 = now_s();
    for (int i = 0; i < LBLOCKS; i++) {
        memset(buf.data(), fill_of(i), buf.size());
        if (pwrite(fd, buf.data(), buf.size(), off_t(lblk_at(i)) * 8192) != ssize_t(buf.size())) bad++;
    }
    double t1 = now_s();
    for (int i = 0; i < LBLOCKS; i++) {
        if (pread(fd, buf.data(), buf.size(), off_t(lblk_at(i)) * 8192) != ssize_t(buf.size())) bad++;
        if (buf[0] != fill_of(i) || buf[262143] != fill_of(i)) bad++;
    }
    double t2 = now_s();
    return {t1 - t0, t2 - t1};
}

}  // namespace

int main() {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, true);
    char tmpl[] = "/tmp/sv_bench_lbuff_XXXXXX";
    std::string root = mkdtemp(tmpl);
    if (chdir(root.c_str()) != 0) return 1;
    init_err_mgr();
    fd = open("spill.dbf", O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, off_t(CHAIN_MB + 16) << 20) != 0) return 1;
    ops = buff_io_ops_default;
    ops.get_blk_fpos = file_fpos;
    ops.get_blk_wb_fpos = nullptr;  // write-back finds its file through file_fpos too
    ops.read_lblk = file_read_lblk;
    ops.report_space_error = no_space_error;
    ops.flush_redo_log = no_redo;
    buff_io_ops = &ops;
    test_buff_io_init(false);
    std::vector<std::thread> thds;
    for (int i = 0; i < 2; i++)
        thds.emplace_back([] {
            Thd* t = thd_create(THD_WRITE_BACK, 64 * 1024, true);
            sync_wb_daem();
            thd_destroy(t);
        });
    init_lbuff_mgr(64);  // the "swap_buff_mem" default: as large as the chain
    thds.emplace_back([] {
        Thd* t = thd_create(THD_LBUFF_MAINT, 64 * 1024, true);
        lbuff_maint_daem();
        thd_destroy(t);
    });

    double pw = 1e9, pr = 1e9, fw = 1e9, fr = 1e9;
    int bad = 0;
    for (int r = 0; r < ROUNDS; r++) {
        auto p = pool_round(bad);
        auto f = plain_round(bad);
        pw = std::min(pw, p.first);
        pr = std::min(pr, p.second);
        fw = std::min(fw, f.first);
        fr = std::min(fr, f.second);
    }
    if (bad) printf("%d blocks did not read back\n", bad);
    auto mbs = [](double s) { return CHAIN_MB / s; };
    printf("%-44s %9.0f MB/s write %9.0f MB/s read+flush\n", "temporary-data pool (64 MB chain)", mbs(pw), mbs(pr));
    printf("%-44s %9.0f MB/s write %9.0f MB/s read\n", "plain pwrite/pread of the same blocks", mbs(fw), mbs(fr));
    printf("pool / plain: write %.2fx, read back (with the writes behind finished) %.2fx, both %.2fx\n", fw / pw,
           fr / pr, (fw + fr) / (pw + pr));

    stop_lbuff_thds();
    stop_wb_thds();
    for (auto& t : thds) t.join();
    test_lbuff_destroy();
    test_buff_io_destroy();
    close(fd);
    std::string cmd = "rm -rf " + root;
    return system(cmd.c_str());
}
