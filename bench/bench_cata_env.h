// bench_cata_env.h: a temporary instance for benchmarks over catalog tables: a real redo
// log, buffer pool, system, undo and data spaces, global stores, the expression
// interpreter's seams and the system database, with the main thread's transaction bound.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "bench_heap_env.h"
#include "catalog/catalog_init.h"
#include "core/base/cluster_facts.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "exec/init/exec_init.h"
#include "core/containers/list.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/file/mount.h"
#include "storage/heap/ov_store.h"
#include "storage/space/space_boot.h"
#include "storage/storage_init.h"
#include "storage/store/store.h"
#include "storage/space/tablespace.h"
#include "storage/store/tmp_store.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "txn/txn_init.h"
#include "txn/undo/undo.h"
#include "types/convert.h"
#include "types/registry.h"

struct CataBenchEnv {
    static constexpr int64_t MB = 1048576;
    std::string root;
    TransCtl* trans = nullptr;

    static double now_s() { return HeapBenchEnv::now_s(); }
    static List* one_file(const char* path, int64_t mb) { return HeapBenchEnv::one_file(path, mb); }
    // Makes the instance in a new folder /tmp/<name>_XXXXXX and works in it: blocks_per_group
    // buffers in each of 4 groups, two undo spaces of undo_mb, one data space of data_mb, a
    // lock table of locks entries. False when the folder cannot be made.
    bool start(const char* name, int blocks_per_group, int64_t undo_mb, int64_t data_mb, int locks) {
        init_mem_mgr();
        init_thd_mgr();
        thd_create(1, 1 << 20, true);
        std::string tmpl = std::string("/tmp/") + name + "_XXXXXX";
        char* made = mkdtemp(tmpl.data());
        if (!made) return false;
        root = made;
        for (const char* d : {"/REDO", "/CATA", "/UNDO", "/DATA"}) mkdir((root + d).c_str(), 0770);
        if (chdir(root.c_str()) != 0) return false;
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
        test_buff_build(4, blocks_per_group);
        init_space_mgr();
        all_space_num = FIRST_LOCAL_SPACE_ID;
        g_def_undo_size = 64;
        clu_nodes[1].state = NODE_STATE_ALIVE;
        clu_nodes[1].bits = NODE_STORE_SERVER;
        create_gsys_spaces();
        create_tablespace("SYSTEM", one_file("/DATA/SYSTEM1.DBF", 16), SPACE_SYSTEM);
        create_tablespace("USYS", one_file("/UNDO/USYS1.DBF", 8), SPACE_UNDO_SYS);
        create_tablespace("UNDO1", one_file("/UNDO/UNDO1.DBF", undo_mb), SPACE_UNDO);
        create_tablespace("UNDO2", one_file("/UNDO/UNDO2.DBF", undo_mb), SPACE_UNDO);
        create_tablespace("MAIN", one_file("/DATA/MAIN1.DBF", data_mb), SPACE_DATA);
        init_undo_spaces();
        init_spins();
        init_lock_mgr(locks);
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
        trans = alloc_trans_ctl();
        trans->iso_level = 1;
        _curr_thd->own_trans = trans;
        bind_trans(trans);
        _curr_thd->db_id = _curr_thd->user_id = _curr_thd->schema_id = 1;
        init_system_database();
        return true;
    }
    // Begins the main thread's next transaction.
    void begin() {
        init_trans(trans, false);
        trans->defer_begin = 0;
    }
    // Commits, closes the redo log and removes the folder; the status for main.
    int finish() {
        commit_trans(trans);
        flush_redo_log(0);
        close_redo_log();
        std::string cmd = "rm -rf " + root;
        return system(cmd.c_str());
    }
};
