// bench_sort.cpp: the external sort of a million 64-byte rows (kind-1 items, compared by
// memcmp over their bytes), in memory ("max_hash_mem" large enough for all of them) and
// spilled ("max_hash_mem" 32, the default: several runs merged through spill files in a
// real temporary space, through the temporary-data pool with its maintainer and write-back
// threads), against std::sort of pointers to the same rows with the same comparison, in
// the same run. Each side's best of 3 rounds counts (the machine may be shared).
// Design: src/storage/sort/README.md.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "core/memctx.h"
#include "core/settings.h"
#include "core/sga.h"
#include "core/thd.h"
#include "core/thd_entry.h"
#include "nodes/list.h"
#include "storage/buffer.h"
#include "storage/buffer_test_hooks.h"
#include "storage/ctl_file.h"
#include "storage/data_file.h"
#include "storage/mount.h"
#include "storage/sort/sort.h"
#include "storage/storage_init.h"
#include "storage/store.h"
#include "storage/tablespace.h"

namespace {

constexpr int ROWS = 1000000;
constexpr int ROW_LEN = 64;
constexpr int ROUNDS = 3;

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

int row_cmp(const void* a, int la, const void* b, int lb) {
    int r = memcmp(a, b, size_t(std::min(la, lb)));
    return r ? r : la - lb;
}

List* one_file(const char* path, int64_t mb) {
    auto* t = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile)));
    t->path = mc_strdup(curr_mem(), path);
    t->size = mb << 20;
    t->max_size = -1;
    t->step = int64_t(64) << 20;
    return lappend(nullptr, t);
}

struct Timing {
    double sort_s;   // do_sort alone
    double total_s;  // adds, do_sort and reading every row back
    bool ordered;
};

Timing run_sort(const std::vector<uint8_t>& rows) {
    Sort* s = create_sort(curr_mem(), SORT_KIND_DATA, false);
    s->keys = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    *s->keys = CmpItem{nullptr, -1, 1, row_cmp, false};
    double t0 = now_s();
    for (int i = 0; i < ROWS; i++) sort_add_data(s, ROW_LEN, rows.data() + size_t(i) * ROW_LEN);
    double t1 = now_s();
    do_sort(s);
    double t2 = now_s();
    sort_begin(s);
    int len = 0, n = 0;
    bool ordered = true;
    uint8_t prev[ROW_LEN] = {};
    while (const void* p = sort_next_data(s, &len)) {
        if (n++ && memcmp(prev, p, ROW_LEN) > 0) ordered = false;
        memcpy(prev, p, ROW_LEN);
    }
    double t3 = now_s();
    delete_sort(s);
    return {t2 - t1, t3 - t0, ordered && n == ROWS};
}

Timing run_std(const std::vector<uint8_t>& rows) {
    double t0 = now_s();
    std::vector<const uint8_t*> ptrs(ROWS);
    for (int i = 0; i < ROWS; i++) ptrs[size_t(i)] = rows.data() + size_t(i) * ROW_LEN;
    double t1 = now_s();
    std::sort(ptrs.begin(), ptrs.end(),
              [](const uint8_t* a, const uint8_t* b) { return row_cmp(a, ROW_LEN, b, ROW_LEN) < 0; });
    double t2 = now_s();
    uint64_t sum = 0;
    for (const uint8_t* p : ptrs) sum += p[0];
    double t3 = now_s();
    return {t2 - t1, t3 - t0, sum != 1};
}

}  // namespace

int main() {
    init_mem_mgr();
    init_thd_mgr();
    Thd* me = thd_create(1, 1 << 20, true);
    char tmpl[] = "/tmp/sv_bench_sort_XXXXXX";
    std::string root = mkdtemp(tmpl);
    if (chdir(root.c_str()) != 0) return 1;
    for (const char* d : {"/DATA", "/TEMP", "/CATA"}) mkdir((root + d).c_str(), 0770);
    init_err_mgr();
    clear_mount_info();
    for (const char* d : {"/DATA", "/TEMP", "/CATA"}) add_mount(d, (root + d).c_str());
    init_ctl_mgr();
    g_data_persistence = 2;  // scratch files: no redo
    g_datafile_flag = 0;
    buff_io_ops = &buff_io_ops_default;
    test_buff_build(4, 4096);
    init_space_mgr();
    test_buff_io_init(false);
    std::vector<std::thread> thds;
    for (int i = 0; i < 2; i++)
        thds.emplace_back([] {
            Thd* t = thd_create(THD_WRITE_BACK, 64 * 1024, true);
            sync_wb_daem();
            thd_destroy(t);
        });
    Tablespace* sys = create_tablespace("SYSTEM", one_file("/DATA/SYSTEM1.DBF", 16), SPACE_SYSTEM);
    sys_space = sys;
    sys_space_id = sys->id;
    if (!create_tablespace("TEMP", one_file("/TEMP/TEMP1.DBF", 256), SPACE_TEMP)) return 1;
    init_stores();
    init_tmp_store_mgr();
    init_lbuff_mgr(64);
    thds.emplace_back([] {
        Thd* t = thd_create(THD_LBUFF_MAINT, 64 * 1024, true);
        lbuff_maint_daem();
        thd_destroy(t);
    });
    g_max_hash_mem = 1024;
    init_sga_mgr(1024);
    const int in_memory_once = max_sga_once;
    const int spilled_once = max_sga_once / 1024 * 32;  // "max_hash_mem" 32

    std::vector<uint8_t> rows(size_t(ROWS) * ROW_LEN);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < rows.size(); i += 8) {
        uint64_t x = rng();
        memcpy(&rows[i], &x, 8);
    }

    Timing mem{1e9, 1e9, true}, spill{1e9, 1e9, true}, plain{1e9, 1e9, true};
    try {
        for (int r = 0; r < ROUNDS; r++) {
            max_sga_once = in_memory_once;
            Timing m = run_sort(rows);
            max_sga_once = spilled_once;
            Timing s = run_sort(rows);
            Timing p = run_std(rows);
            mem = {std::min(mem.sort_s, m.sort_s), std::min(mem.total_s, m.total_s), mem.ordered && m.ordered};
            spill = {std::min(spill.sort_s, s.sort_s), std::min(spill.total_s, s.total_s), spill.ordered && s.ordered};
            plain = {std::min(plain.sort_s, p.sort_s), std::min(plain.total_s, p.total_s), true};
        }
    } catch (const OMEx& e) {
        printf("raised %d/%d: %s\n", e.level, e.number, me->err_text);
        return 1;
    }
    if (!mem.ordered || !spill.ordered) printf("a sort did not return every row in order\n");
    printf("%-46s %8.3f s sort %8.3f s add+sort+read\n", "do_sort, 1M x 64 B, in memory", mem.sort_s, mem.total_s);
    printf("%-46s %8.3f s sort %8.3f s add+sort+read\n", "do_sort, 1M x 64 B, spilled (max_hash_mem 32)", spill.sort_s,
           spill.total_s);
    printf("%-46s %8.3f s sort %8.3f s ptrs+sort+walk\n", "std::sort of pointers", plain.sort_s, plain.total_s);
    printf("sort / std::sort: in memory %.2fx (whole %.2fx), spilled %.2fx (whole %.2fx)\n", mem.sort_s / plain.sort_s,
           mem.total_s / plain.total_s, spill.sort_s / plain.sort_s, spill.total_s / plain.total_s);

    stop_lbuff_thds();
    stop_wb_thds();
    for (auto& t : thds) t.join();
    std::string cmd = "rm -rf " + root;
    return system(cmd.c_str());
}
