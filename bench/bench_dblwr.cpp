// bench_dblwr.cpp: what the double-write area costs block writes, on a data file in a
// fresh folder under /tmp opened as a server opens it by default (O_DSYNC): a
// checkpoint's flush of adjacent and of scattered dirty blocks, blocks written through one
// at a time, and dirty blocks given back by eviction (write-back through the file's
// descriptor without O_DSYNC, and as it was, through the O_DSYNC one), each without the
// area and with it, in one run. Prints seconds and the ratio with / without. The disk is real, so the figures move with other load on
// it; compare the two columns of one run. SV_BENCH_DBLWR_BLOCKS sets the block count.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bench_heap_env.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/file/dblwr.h"
#include "storage/file/mount.h"
#include "storage/space/tablespace.h"
#include "storage/storage_init.h"

namespace {

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

Buffer* latch_new(int space, int blk, uint8_t fill) {
    Buffer* b = lock_space_buff(space, blk, BUF_LATCH_X, BUF_NEW_BLK);
    if (!b) {
        fprintf(stderr, "no buffer\n");
        exit(1);
    }
    memset(b->block, fill, size_t(g_blk_size));
    blk_set_encry_id(b->block, 0);
    return b;
}

// Seconds of one checkpoint flush of n dirty blocks, step apart.
double checkpoint(int space, int first, int n, int step, uint8_t fill) {
    for (int i = 0; i < n; i++) unlock_buff(latch_new(space, first + i * step, fill), 3, false);
    double t0 = now_s();
    if (!flush_all_buffs_ok()) {
        fprintf(stderr, "flush failed\n");
        exit(1);
    }
    return now_s() - t0;
}

// Seconds of n blocks written through one after another.
double through(int space, int first, int n, uint8_t fill) {
    double t0 = now_s();
    for (int i = 0; i < n; i++) unlock_buff_wt(latch_new(space, first + i, fill), 3);
    return now_s() - t0;
}

// Seconds to give back n dirty blocks, step apart, by the memory maintainer's eviction
// passes (as when a pool full of dirty blocks must free some for readers), their writes
// ended and the file synced (the sync the area's turn or the next checkpoint makes).
double evicted(int space, int first, int n, int step, uint8_t fill) {
    for (int i = 0; i < n; i++) unlock_buff(latch_new(space, first + i * step, fill), 3, false);
    double t0 = now_s();
    for (int g = 0; g < buff_grp_num; g++)
        while (test_buff_evict_pass(g) > 0) {}
    if (!wait_wb_finish() || !flush_all_spaces()) {
        fprintf(stderr, "eviction writes failed\n");
        exit(1);
    }
    return now_s() - t0;
}

}  // namespace

int main() {
    const char* env_n = getenv("SV_BENCH_DBLWR_BLOCKS");
    const int n = env_n ? atoi(env_n) : 1024;
    HeapBenchEnv env;
    g_data_persistence = 2;  // scratch blocks: no redo
    if (!env.start("dblwr", int64_t(n) * 2 * 8192 / (1 << 20) + 16, 2 * n, 16, 64ull << 20)) return 1;
    // The data file as a server opens it by default ("datafile_write_through"): O_DSYNC,
    // and again without it for write-back.
    DataFile* file = all_spaces[env.data_space]->files;
    for (DataFile* f = file; f; f = f->next) {
        char* os = db_path_to_os_path(f->path);
        int fd = os ? open(os, O_RDWR | O_DSYNC | O_CLOEXEC) : -1;
        int wfd = os ? open(os, O_RDWR | O_CLOEXEC) : -1;
        mc_free(os);
        if (fd < 0 || wfd < 0) return 1;
        if (f->wb_fd != f->fd) close(f->wb_fd);
        close(f->fd);
        f->fd = fd;
        f->wb_fd = wfd;
    }
    const int wb_fd = file->wb_fd;
    // Synchronous write-back, one thread: what a flush leaves to write requests.
    test_buff_thds_reset();
    test_buff_io_init(false);
    std::thread wb([] {
        Thd* thd = thd_create(6, 64 * 1024, true);
        sync_wb_daem();
        thd_destroy(thd);
    });
    flush_all_buffs_ok();
    const int first = g_chunk_size / g_blk_size;  // past the bitmaps of chunk 0
    printf("%d blocks of %d bytes (seconds: without the area, with it, ratio)\n", n, g_blk_size);
    struct Case {
        const char* name;
        int step;  // 0: written through one by one
        bool evict = false;  // given back by eviction passes
        bool one_by_one = false;  // ... each dirty block's copy written alone (the old way)
        bool dsync_wb = false;    // write-back through the O_DSYNC descriptor (the old way)
    } cases[] = {{"checkpoint, adjacent blocks", 1},
                 {"checkpoint, every other block", 2},
                 {"checkpoint, scattered, O_DSYNC", 2, false, false, true},
                 {"written through one by one", 0},
                 {"evicted, every other block", 2, true},
                 {"evicted, O_DSYNC write-back", 2, true, false, true},
                 {"evicted, O_DSYNC, one by one", 2, true, true, true}};
    uint8_t fill = 1;
    for (const Case& c : cases) {
        double t[2];
        test_buff_evict_one_by_one = c.one_by_one;
        file->wb_fd = c.dsync_wb ? file->fd : wb_fd;
        for (int with = 0; with < 2; with++) {
            if (with && !dw_start()) return 1;
            t[with] = c.evict  ? evicted(env.data_space, first, n, c.step, fill++)
                      : c.step ? checkpoint(env.data_space, first, n, c.step, fill++)
                               : through(env.data_space, first, n, fill++);
            if (with) dw_stop();
        }
        printf("%-32s %8.3f %8.3f  ratio %5.2f\n", c.name, t[0], t[1], t[0] > 0 ? t[1] / t[0] : 0.0);
    }
    test_buff_evict_one_by_one = false;
    file->wb_fd = wb_fd;
    stop_wb_thds();
    wb.join();
    std::string cmd = "rm -rf " + env.root;
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
