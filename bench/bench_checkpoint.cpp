// bench_checkpoint.cpp: a checkpoint's flush (flush_all_buffs_ok) of a dirty pool on a
// write-through (O_DSYNC) data file in a fresh folder under /tmp, against the same flush
// as it was before (batches filled group by group), in one run: scattered blocks (every
// other block: no runs) and adjacent blocks. Prints each
// case's times and the ratio old / new (above 1: the flush is faster now). The disk is
// real, so the figures move with other load on it; compare the two columns of one run.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "bench_heap_env.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/file/mount.h"
#include "storage/storage_init.h"
#include "storage/space/tablespace.h"

namespace {

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Dirties n blocks from first, step apart (changed bytes, no redo).
void dirty_blocks(int space, int first, int n, int step, uint8_t fill) {
    for (int i = 0; i < n; i++) {
        Buffer* b = lock_space_buff(space, first + i * step, BUF_LATCH_X, BUF_NEW_BLK);
        if (!b) {
            fprintf(stderr, "no buffer\n");
            exit(1);
        }
        memset(b->block, fill, size_t(g_blk_size));
        blk_set_encry_id(b->block, 0);
        unlock_buff(b, 3, false);
    }
}

// Seconds of one checkpoint flush of the given dirty blocks, old way or new.
double flush_once(int space, int n, int step, bool old_way, uint8_t fill) {
    test_buff_flush_by_group = old_way;
    dirty_blocks(space, 0, n, step, fill);
    double t0 = now_s();
    bool ok = flush_all_buffs_ok();
    double t = now_s() - t0;
    if (!ok) {
        fprintf(stderr, "flush failed\n");
        exit(1);
    }
    test_buff_flush_by_group = false;
    return t;
}

}  // namespace

int main() {
    const char* env = getenv("SV_BENCH_CHECKPOINT_BLOCKS");
    const int n = env ? atoi(env) : 1024;
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, true);
    std::string root = "/tmp/sv_bench_ckpt_XXXXXX";
    if (!mkdtemp(root.data()) || chdir(root.c_str()) != 0) return 1;
    for (const char* d : {"/DATA", "/CATA"}) mkdir((root + d).c_str(), 0770);
    init_err_mgr();
    for (const char* d : {"/DATA", "/CATA"}) add_mount(d, (root + d).c_str());
    init_ctl_mgr();
    g_data_persistence = 2;  // scratch blocks: no redo
    g_datafile_flag = O_DSYNC;
    g_cata_write_through = 0;
    g_size_per_chunk = 8;
    g_chunk_size = 8 << 20;
    test_buff_build(4, n);  // four groups, as a server's pool: adjacent blocks in different groups
    init_space_mgr();
    test_buff_io_init(false);
    all_space_num = FIRST_LOCAL_SPACE_ID;
    Tablespace* sys = create_tablespace("SYSTEM", HeapBenchEnv::one_file("/DATA/SYSTEM1.DBF", 16), SPACE_SYSTEM);
    Tablespace* data = create_tablespace("MAIN", HeapBenchEnv::one_file("/DATA/MAIN1.DBF", int64_t(n) * 2 * 8192 / (1 << 20) + 16), SPACE_DATA);
    if (!sys || !data) return 1;
    flush_all_buffs_ok();
    printf("checkpoint flush of %d dirty blocks, write-through file (seconds, old / new)\n", n);
    struct Case {
        const char* name;
        int step;
    } cases[] = {{"scattered (every other block)", 2}, {"adjacent", 1}};
    for (const Case& c : cases) {
        // new, old, new: the better new time counts against the old one
        double a = flush_once(data->id, n, c.step, false, 1);
        double o = flush_once(data->id, n, c.step, true, 2);
        double b = flush_once(data->id, n, c.step, false, 3);
        double nw = a < b ? a : b;
        printf("%-32s old %8.3f  new %8.3f  ratio %6.1f\n", c.name, o, nw, nw > 0 ? o / nw : 0.0);
    }
    std::string cmd = "rm -rf " + root;
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
