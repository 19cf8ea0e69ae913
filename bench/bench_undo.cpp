// bench_undo.cpp: a row-sized change as the access methods will make it (a 100-byte undo
// item, then the change of a latched data block and its 120-byte redo item) against the
// redo item alone, in one run on a real redo log, buffer pool and undo spaces; reported as
// the ratio of the times per change; and a before-image walk of one version against a
// copy of the current row into the reader's cell. Design: src/txn/undo/DESIGN-undo.md ("Undo").
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/file/mount.h"
#include "storage/block/row.h"
#include "storage/storage_init.h"
#include "storage/space/tablespace.h"
#include "storage/heap/undo_bi.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "txn/txn_init.h"
#include "txn/undo/undo.h"
#include "types/value.h"

namespace {

constexpr int CHANGES = 200000;
constexpr int UNDO_LEN = 100;
constexpr uint16_t REDO_LEN = 120;
constexpr int64_t MB = 1048576;
constexpr int READS = 200000;
constexpr int ROW_BODY = 80;
std::string root;
int data_space = 0;
double full_ns = 0, redo_ns = 0, block_ns = 0, walk_ns = 0, copy_ns = 0;

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

List* one_file(const char* path, int64_t mb) {
    auto* t = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile)));
    t->path = mc_strdup(curr_mem(), path);
    t->size = mb * MB;
    t->max_size = -1;
    t->step = 8 * MB;
    return lappend(nullptr, t);
}

void BM_RowSizedChange(benchmark::State& state) {
    TransCtl* c = _curr_thd->trans;
    uint8_t undo[UNDO_LEN] = {};
    uint8_t redo[REDO_LEN] = {};
    put_u16le(redo, 19);
    for (auto _ : state) {
        double t0 = now_s();
        for (int i = 0; i < CHANGES; i++) {
            undo_item_head(undo, UNDO_HEAP_REPLACE, c->last_undo_pos, c->trans_id, int32_t(c->cmd_id));
            c->last_undo_pos = write_undo_item(&c->undo_log, undo, UNDO_LEN);
            Buffer* b = lock_space_buff(data_space, 64 + (i & 255), BUF_LATCH_X, 0);
            memcpy(reinterpret_cast<uint8_t*>(b->block) + 200, undo, UNDO_LEN);
            put_u32le(redo + 8, uint32_t(i));
            uint64_t xpos = reg_redo_item(redo, REDO_LEN);
            if (xpos) b->xpos = xpos;
            unlock_buff(b, 1, false);
        }
        full_ns = (now_s() - t0) * 1e9 / CHANGES;
        state.counters["ns_per_change"] = full_ns;
    }
}

// The same without the undo item: what the undo log adds on top of a logged block change.
void BM_BlockChangeAlone(benchmark::State& state) {
    uint8_t redo[REDO_LEN] = {};
    put_u16le(redo, 19);
    for (auto _ : state) {
        double t0 = now_s();
        for (int i = 0; i < CHANGES; i++) {
            Buffer* b = lock_space_buff(data_space, 64 + (i & 255), BUF_LATCH_X, 0);
            memcpy(reinterpret_cast<uint8_t*>(b->block) + 200, redo, UNDO_LEN);
            put_u32le(redo + 8, uint32_t(i));
            uint64_t xpos = reg_redo_item(redo, REDO_LEN);
            if (xpos) b->xpos = xpos;
            unlock_buff(b, 1, false);
        }
        block_ns = (now_s() - t0) * 1e9 / CHANGES;
        state.counters["ns_per_change"] = block_ns;
    }
}

void BM_RedoItemAlone(benchmark::State& state) {
    uint8_t redo[REDO_LEN] = {};
    put_u16le(redo, 19);
    for (auto _ : state) {
        double t0 = now_s();
        for (int i = 0; i < CHANGES; i++) {
            put_u32le(redo + 8, uint32_t(i));
            (void)reg_redo_item(redo, REDO_LEN);
        }
        redo_ns = (now_s() - t0) * 1e9 / CHANGES;
        state.counters["ns_per_change"] = redo_ns;
    }
}

// A heap row of writer w whose before image is at bi, with an 80-byte body.
std::vector<uint8_t> heap_row(uint64_t bi, uint64_t w, uint8_t fill) {
    std::vector<uint8_t> r(HEAP_ROW_HEAD + ROW_BODY, fill);
    put_u64le(r.data(), bi);
    for (int i = 0; i < 6; i++) r[size_t(8 + i)] = uint8_t(w >> (40 - 8 * i));
    return r;
}

// A consistent read one version back: the walk reads the replace item of the current
// writer and restores the older row in the cell.
void BM_BeforeImageWalk(benchmark::State& state) {
    TransCtl* c = _curr_thd->trans;
    std::vector<uint8_t> old_row = heap_row(UNDO_NO_POS, 1, 0x11);
    std::vector<uint8_t> item(46, 0);
    undo_item_head(item.data(), UNDO_HEAP_REPLACE, c->last_undo_pos, c->trans_id, int32_t(c->cmd_id));
    put_u16le(item.data() + 44, uint16_t(old_row.size()));
    item.insert(item.end(), old_row.begin(), old_row.end());
    uint64_t p = write_undo_item(&c->undo_log, item.data(), int(item.size()));
    c->last_undo_pos = p;
    std::vector<uint8_t> cur = heap_row(p, c->trans_id, 0x22);
    OMVar cell{};  // one cell for every read, as a scan keeps it
    for (auto _ : state) {
        double t0 = now_s();
        for (int i = 0; i < READS; i++) {
            var_set_bytes(&cell, cur.data(), uint32_t(cur.size()));
            if (undo_read_bi_row(p, c->trans_id, 0, c->trans_id, &cell) != 1) state.SkipWithError("no version");
            benchmark::DoNotOptimize(var_data(&cell));
        }
        walk_ns = (now_s() - t0) * 1e9 / READS;
        state.counters["ns_per_read"] = walk_ns;
    }
}

// The current row copied into a cell: what a read costs when no older version is needed.
void BM_RowCopy(benchmark::State& state) {
    std::vector<uint8_t> cur = heap_row(UNDO_NO_POS, 1, 0x22);
    OMVar cell{};  // one cell for every read, as a scan keeps it
    for (auto _ : state) {
        double t0 = now_s();
        for (int i = 0; i < READS; i++) {
            var_set_bytes(&cell, cur.data(), uint32_t(cur.size()));
            benchmark::DoNotOptimize(var_data(&cell));
        }
        copy_ns = (now_s() - t0) * 1e9 / READS;
        state.counters["ns_per_read"] = copy_ns;
    }
}

}  // namespace

BENCHMARK(BM_RowCopy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeforeImageWalk)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedoItemAlone)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockChangeAlone)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowSizedChange)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, true);
    char tmpl[] = "/tmp/sv_bench_undo_XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"/REDO", "/CATA", "/UNDO", "/DATA"}) mkdir((root + d).c_str(), 0770);
    if (chdir(root.c_str()) != 0) return 1;
    init_err_mgr();
    for (const char* d : {"/REDO", "/CATA", "/UNDO", "/DATA"}) add_mount(d, (root + d).c_str());
    init_ctl_mgr();
    g_ctl_var.TRANS_ID = 1000;
    test_redo_file_bytes = 512ull << 20;
    init_redo_mgr();
    create_redo_log();
    g_datafile_flag = 0;
    test_buff_build(4, 8192);
    init_space_mgr();
    all_space_num = FIRST_LOCAL_SPACE_ID;
    g_def_undo_size = 64;
    // creating a tablespace takes the space catalogue's lock for the caller's transaction,
    // so the lock and transaction managers come first and the thread has one bound
    init_spins();
    init_lock_mgr(1024);
    init_trans_mgr(8192);
    thd_trans_ops = &trans_thd_ops;
    TransCtl* c = alloc_trans_ctl();
    c->iso_level = 1;
    _curr_thd->own_trans = c;
    bind_trans(c);
    create_tablespace("USYS", one_file("/UNDO/USYS1.DBF", 8), SPACE_UNDO_SYS);
    create_tablespace("UNDO1", one_file("/UNDO/UNDO1.DBF", 64), SPACE_UNDO);
    create_tablespace("UNDO2", one_file("/UNDO/UNDO2.DBF", 64), SPACE_UNDO);
    data_space = create_tablespace("MAIN", one_file("/DATA/MAIN1.DBF", 8), SPACE_DATA)->id;
    init_undo_spaces();
    init_trans(c, false);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    flush_redo_log(0);
    close_redo_log();
    printf("row-sized change / redo item alone: %.2fx time per change (block change and redo item without "
           "the undo item: %.2fx)\n",
           full_ns / redo_ns, block_ns / redo_ns);
    printf("before-image walk of one version / copy of the row: %.2fx time per read\n", walk_ns / copy_ns);
    std::string cmd = "rm -rf " + root;
    return system(cmd.c_str());
}
