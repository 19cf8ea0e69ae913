// bench_cscan.cpp: a catalog scan by (DB_ID, OBJ_ID) through the system index of
// SYS_OBJECTS against the same lookup by a column without an index (SCHEMA_ID, which the
// rows fill with the same value), on 100,000 committed rows, in one run on a real redo
// log, buffer pool, undo spaces and global stores; reported as the ratio of the times
// per lookup.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "catalog/catalog_init.h"
#include "catalog/cscan.h"
#include "catalog/sys_tables.h"
#include "core/cluster_facts.h"
#include "core/log.h"
#include "core/memctx.h"
#include "core/settings.h"
#include "core/thd.h"
#include "core/thd_trans.h"
#include "core/utils.h"
#include "exec/exec_init.h"
#include "nodes/list.h"
#include "storage/buffer_test_hooks.h"
#include "storage/ctl_file.h"
#include "storage/data_file.h"
#include "storage/gstore.h"
#include "storage/heap.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/space_boot.h"
#include "storage/storage_init.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/table_row.h"
#include "storage/tablespace.h"
#include "storage/tmp_store.h"
#include "txn/redo_test_hooks.h"
#include "txn/redo_writer.h"
#include "txn/trans.h"
#include "txn/trans_bind.h"
#include "txn/txn_init.h"
#include "txn/undo.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/value.h"

namespace {

constexpr int ROWS = 100000;
constexpr int BY_INDEX = 5000;
constexpr int BY_COLUMN = 20;
constexpr int64_t MB = 1048576;
std::string root;
double idx_ns = 0, col_ns = 0;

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

// Looks up n rows spread over the table by col; the time per lookup.
double lookups(int db, const char* col, int n) {
    int found = 0;
    double t0 = now_s();
    for (int i = 0; i < n; i++) {
        OMVar k = cata_i4_key(0x100000 + int(uint32_t(i) * 7919u % ROWS));
        CScan s(db, sys_tables[SYSTAB_OBJECTS], col, &k, false);
        if (s.begin() && s.next()) found += get_field_i4(&s, "OBJ_ID") == k.val.i4;
    }
    double ns = (now_s() - t0) * 1e9 / n;
    if (found != n) fprintf(stderr, "found %d of %d\n", found, n);
    return ns;
}

void BM_ByObjIdIndex(benchmark::State& state) {
    for (auto _ : state) {
        idx_ns = lookups(1, "OBJ_ID", BY_INDEX);
        state.counters["ns_per_lookup"] = idx_ns;
    }
}

void BM_ByColumnWithoutIndex(benchmark::State& state) {
    for (auto _ : state) {
        col_ns = lookups(0, "SCHEMA_ID", BY_COLUMN);
        state.counters["ns_per_lookup"] = col_ns;
    }
}

}  // namespace

BENCHMARK(BM_ByObjIdIndex)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByColumnWithoutIndex)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, true);
    char tmpl[] = "/tmp/sv_bench_cscan_XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"/REDO", "/CATA", "/UNDO", "/DATA"}) mkdir((root + d).c_str(), 0770);
    if (chdir(root.c_str()) != 0) return 1;
    init_err_mgr();
    for (const char* d : {"/REDO", "/CATA", "/UNDO", "/DATA"}) add_mount(d, (root + d).c_str());
    init_ctl_mgr();
    g_ctl_var.TRANS_ID = 1000;
    test_redo_file_bytes = 1024ull << 20;
    init_redo_mgr();
    create_redo_log();
    g_datafile_flag = 0;
    g_cata_write_through = 0;
    g_size_per_chunk = 8;
    g_chunk_size = int(8 * MB);
    test_buff_build(4, 16384);
    init_space_mgr();
    all_space_num = FIRST_LOCAL_SPACE_ID;
    g_def_undo_size = 64;
    clu_nodes[1].state = NODE_STATE_ALIVE;
    clu_nodes[1].bits = NODE_STORE_SERVER;
    create_gsys_spaces();
    create_tablespace("SYSTEM", one_file("/DATA/SYSTEM1.DBF", 16), SPACE_SYSTEM);
    create_tablespace("USYS", one_file("/UNDO/USYS1.DBF", 8), SPACE_UNDO_SYS);
    create_tablespace("UNDO1", one_file("/UNDO/UNDO1.DBF", 128), SPACE_UNDO);
    create_tablespace("UNDO2", one_file("/UNDO/UNDO2.DBF", 128), SPACE_UNDO);
    create_tablespace("MAIN", one_file("/DATA/MAIN1.DBF", 256), SPACE_DATA);
    init_undo_spaces();
    init_spins();
    init_lock_mgr(1024);
    init_trans_mgr(8192);
    init_stores();
    init_tmp_store_mgr();
    init_ov_mgr();
    init_gstore_mgr();
    init_tmp_gstore_mgr();
    sys_init_gstores();
    reg_heap_appliers();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_exec_seams();
    thd_trans_ops = &trans_thd_ops;
    TransCtl* c = alloc_trans_ctl();
    c->iso_level = 1;
    _curr_thd->own_trans = c;
    bind_trans(c);
    _curr_thd->db_id = _curr_thd->user_id = _curr_thd->schema_id = 1;
    init_system_database();
    Table* objs = sys_tables[SYSTAB_OBJECTS];
    for (int done = 0; done < ROWS;) {
        init_trans(c, false);
        c->defer_begin = 0;
        for (int i = 0; i < 10000; i++, done++) {
            Record* r = new_sys_record(objs);
            std::string name = "OBJECT_" + std::to_string(done);
            set_field_i4(r, objs, "DB_ID", 1);
            set_field_i4(r, objs, "USER_ID", 1);
            set_field_i4(r, objs, "SCHEMA_ID", 0x100000 + done);
            set_field_i4(r, objs, "OBJ_ID", 0x100000 + done);
            set_field_str(r, objs, "OBJ_NAME", name.c_str());
            set_field_i4(r, objs, "OBJ_TYPE", 5);
            set_field_bool(r, objs, "DROPED", false);
            insert_table_row(objs, r, 0);
        }
        commit_trans(c);
    }
    init_trans(c, false);
    c->defer_begin = 0;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    commit_trans(c);
    flush_redo_log(0);
    close_redo_log();
    printf("CScan by a column without index / by (DB_ID, OBJ_ID) through its system index, %d rows: %.1fx time "
           "per lookup\n",
           ROWS, col_ns / idx_ns);
    std::string cmd = "rm -rf " + root;
    return system(cmd.c_str());
}
