// bench_heap_env.h: the environment of the heap benchmarks, on real files in a fresh
// folder under /tmp: a redo log, the buffer pool, a system space, two undo spaces and a
// data space of data_mb MB, the transaction and lock managers, the store table with its
// overflow stores and the heap's appliers, and the main thread in a begun transaction.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/heap/heap.h"
#include "storage/file/mount.h"
#include "storage/heap/ov_store.h"
#include "storage/storage_init.h"
#include "storage/store/store.h"
#include "storage/space/tablespace.h"
#include "storage/store/tmp_store.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "txn/txn_init.h"
#include "txn/undo/undo.h"
#include "types/composite/composite.h"

struct HeapBenchEnv {
    std::string root;
    int data_space = 0;
    TransCtl* trans = nullptr;

    static double now_s() {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return double(ts.tv_sec) + ts.tv_nsec / 1e9;
    }
    static List* one_file(const char* path, int64_t mb) {
        auto* t = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile)));
        t->path = mc_strdup(curr_mem(), path);
        t->size = mb << 20;
        t->max_size = -1;
        t->step = 8ll << 20;
        return lappend(nullptr, t);
    }
    // False when the folder cannot be made. Stores are 8 MB chunks; blocks_per_group
    // blocks in each of 4 buffer groups; undo spaces of undo_mb MB.
    bool start(const char* name, int64_t data_mb, int blocks_per_group, int64_t undo_mb, uint64_t redo_bytes) {
        init_mem_mgr();
        init_thd_mgr();
        thd_create(1, 1 << 20, true);
        std::string tmpl = std::string("/tmp/sv_bench_") + name + "_XXXXXX";
        if (!mkdtemp(tmpl.data())) return false;
        root = tmpl;
        for (const char* d : {"/REDO", "/CATA", "/UNDO", "/DATA"}) mkdir((root + d).c_str(), 0770);
        if (chdir(root.c_str()) != 0) return false;
        init_err_mgr();
        for (const char* d : {"/REDO", "/CATA", "/UNDO", "/DATA"}) add_mount(d, (root + d).c_str());
        init_ctl_mgr();
        g_ctl_var.TRANS_ID = 1000;
        test_redo_file_bytes = redo_bytes;
        init_redo_mgr();
        create_redo_log();
        g_datafile_flag = 0;
        g_cata_write_through = 0;
        g_size_per_chunk = 8;
        g_chunk_size = 8 << 20;
        test_buff_build(4, blocks_per_group);
        init_space_mgr();
        all_space_num = FIRST_LOCAL_SPACE_ID;
        g_def_undo_size = 64;
        // A tablespace is made under the catalog name lock of the caller's transaction.
        init_spins();
        init_lock_mgr(1024);
        init_trans_mgr(8192);
        thd_trans_ops = &trans_thd_ops;
        trans = alloc_trans_ctl();
        trans->iso_level = 1;
        _curr_thd->own_trans = trans;
        bind_trans(trans);
        create_tablespace("SYSTEM", one_file("/DATA/SYSTEM1.DBF", 16), SPACE_SYSTEM);
        create_tablespace("USYS", one_file("/UNDO/USYS1.DBF", 8), SPACE_UNDO_SYS);
        create_tablespace("UNDO1", one_file("/UNDO/UNDO1.DBF", undo_mb), SPACE_UNDO);
        create_tablespace("UNDO2", one_file("/UNDO/UNDO2.DBF", undo_mb), SPACE_UNDO);
        data_space = create_tablespace("MAIN", one_file("/DATA/MAIN1.DBF", data_mb), SPACE_DATA)->id;
        init_undo_spaces();
        init_stores();
        init_tmp_store_mgr();
        init_ov_mgr();
        reg_heap_appliers();
        restart();
        return true;
    }
    // Commits the main thread's transaction and begins the next one.
    void restart() {
        if (trans->trans_id) commit_trans(trans);
        init_trans(trans, false);
        trans->defer_begin = 0;
    }
    // Row i of the scan benchmarks: 100 bytes, a 2-byte key "k0".."k9" and filler.
    static Row* row_100(int i) {
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
        r->kind = RECORD_KIND;
        r->n_cols = 2;
        std::string a = "k" + std::to_string(i % 10), b(100 - HEAP_ROW_HEAD - 2 - 1 - 2 - 2, 'v');
        var_set_bytes(&r->cols[0], a.data(), uint32_t(a.size()));
        var_set_bytes(&r->cols[1], b.data(), uint32_t(b.size()));
        Row* row = make_heap_row(curr_mem(), r, false);
        mc_free(r);
        return row;
    }
    // Imports rows 0..n-1 (row_100) into new stores of the data space, the next store
    // when one is full; false (with a message) when an import fails.
    bool import_rows(int n, std::vector<Store*>& stores) {
        stores.push_back(create_store(1, 0, STORE_MAJOR, 0, 0, 0, data_space));
        for (int i = 0; i < n; i++) {
            Row* row = row_100(i);
            ROWID id{};
            int rc = import_heap_row(stores.back(), row, 0, id, 0);
            mc_free(row);
            if (rc == HEAP_NO_ROOM) {
                stores.push_back(create_store(1, 0, STORE_MAJOR, 0, 0, 0, data_space));
                i--;
            } else if (rc != 0) {
                printf("insert failed: %d\n", rc);
                return false;
            }
        }
        return true;
    }
    // Commits, closes the log and removes the folder; the program's exit status.
    int finish() {
        commit_trans(trans);
        flush_redo_log(0);
        close_redo_log();
        std::string cmd = "rm -rf " + root;
        return system(cmd.c_str());
    }
};
