// bench_spill_env.h: what benchmarks of spilling code need: a scratch root with "/DATA",
// "/TEMP" and "/CATA" mounted, a system space, a 256 MB temporary space, the temporary-
// data pool with its maintainer and write-back threads, and the SGA pool ("max_hash_mem"
// 1024 MB, so a benchmark chooses its own cap through max_sga_once).
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/threads/sga.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/file/mount.h"
#include "storage/storage_init.h"
#include "storage/store/store.h"
#include "storage/space/tablespace.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "txn/txn_init.h"

inline double bench_now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

class SpillEnv {
public:
    // False when the spaces cannot be made.
    bool start(const char* name) {
        init_mem_mgr();
        init_thd_mgr();
        me = thd_create(1, 1 << 20, true);
        std::string tmpl = std::string("/tmp/sv_bench_") + name + "_XXXXXX";
        std::vector<char> t(tmpl.begin(), tmpl.end());
        t.push_back('\0');
        root = mkdtemp(t.data());
        if (chdir(root.c_str()) != 0) return false;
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
        // making a tablespace takes a catalog lock, which needs the caller's transaction
        init_spins();
        init_lock_mgr(1024);
        init_trans_mgr(8192);
        thd_trans_ops = &trans_thd_ops;
        TransCtl* own = alloc_trans_ctl();
        own->iso_level = 1;
        me->own_trans = own;
        bind_trans(own);
        for (int i = 0; i < 2; i++)
            thds.emplace_back([] {
                Thd* t = thd_create(THD_WRITE_BACK, 64 * 1024, true);
                sync_wb_daem();
                thd_destroy(t);
            });
        Tablespace* sys = create_tablespace("SYSTEM", one_file("/DATA/SYSTEM1.DBF", 16), SPACE_SYSTEM);
        sys_space = sys;
        sys_space_id = sys->id;
        if (!create_tablespace("TEMP", one_file("/TEMP/TEMP1.DBF", 256), SPACE_TEMP)) return false;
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
        return true;
    }
    // Stops the threads and removes the scratch root; the program's exit code.
    int finish() {
        stop_lbuff_thds();
        stop_wb_thds();
        for (auto& t : thds) t.join();
        std::string cmd = "rm -rf " + root;
        return system(cmd.c_str());
    }
    Thd* me = nullptr;

private:
    static List* one_file(const char* path, int64_t mb) {
        auto* t = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile)));
        t->path = mc_strdup(curr_mem(), path);
        t->size = mb << 20;
        t->max_size = -1;
        t->step = int64_t(64) << 20;
        return lappend(nullptr, t);
    }
    std::string root;
    std::vector<std::thread> thds;
};
