// space_fixture.h: SpaceTest, a temporary root with "/DATA", "/TEMP", "/CATA" and "/UNDO"
// mounted, a fresh buffer pool and empty space tables, and helpers that make spaces from
// file descriptions; shared by the tests of tablespaces and of the stores on them.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "core/threads/event_centre_test_hooks.h"
#include "core/base/log.h"
#include "core/base/log_test_hooks.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "core/byte_order.h"
#include "storage/file/data_file.h"
#include "storage/raise_util.h"
#include "storage/block/row.h"
#include "storage/space/space_boot.h"
#include "storage/space/space_int.h"
#include "storage/space/space_views.h"
#include "storage/storage_init.h"
#include "storage/space/tablespace.h"
#include "core/fault.h"
#include "storage/file/data_file_test_hooks.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"
#include "core/threads/maint_thds.h"
#include "txn/txn_init.h"
#include "store_fixture.h"

namespace {

constexpr int64_t MB = 1048576;

// A temporary root with "/DATA", "/TEMP" and "/CATA" mounted, a fresh buffer pool, the
// space tables empty and redo kept out of the log ("data_persistence" 2).
struct SpaceTest : ::testing::Test {
    std::string root, old_cwd;
    int saved_chunk, saved_per_chunk, saved_persist, saved_temp, saved_step, saved_dfile, saved_flags;
    bool saved_auto, saved_case;

    void SetUp() override {
        char tmpl[] = "/tmp/sv_space_XXXXXX";
        root = mkdtemp(tmpl);
        for (const char* d : {"/DATA", "/TEMP", "/CATA", "/UNDO"}) mkdir((root + d).c_str(), 0770);
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd);
        ASSERT_EQ(chdir(root.c_str()), 0);
        init_err_mgr();
        clear_mount_info();
        for (const char* d : {"/DATA", "/TEMP", "/CATA", "/UNDO"}) add_mount(d, (root + d).c_str());
        init_ctl_mgr();
        saved_chunk = g_chunk_size;
        saved_per_chunk = g_size_per_chunk;
        saved_persist = g_data_persistence;
        saved_temp = g_def_temp_size;
        saved_step = g_def_step_size;
        saved_dfile = g_def_dfile_size;
        saved_flags = g_datafile_flag;
        saved_auto = g_auto_extend_dfile;
        saved_case = g_cata_case_sensitive;
        set_chunk_mb(1);
        g_data_persistence = 2;
        g_datafile_flag = 0;                 // no O_DSYNC: the tests' files are scratch
        buff_io_ops = &buff_io_ops_default;  // the pool's I/O is this layer's block I/O
        test_buff_build(4, 4096);
        init_space_mgr();
        reset_tables();
        all_space_num = FIRST_LOCAL_SPACE_ID;
    }
    void TearDown() override {
        reset_tables();
        test_buff_destroy();
        buff_io_ops = &buff_io_ops_default;
        close_ctl();
        test_xlog_settle_unlogged();  // the redo this test put must not wait in a later one
        g_chunk_size = saved_chunk;
        g_size_per_chunk = saved_per_chunk;
        g_data_persistence = saved_persist;
        g_def_temp_size = saved_temp;
        g_def_step_size = saved_step;
        g_def_dfile_size = saved_dfile;
        g_datafile_flag = saved_flags;
        g_auto_extend_dfile = saved_auto;
        g_cata_case_sensitive = saved_case;
        test_close_logs();
        clear_mount_info();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::string cmd = "rm -rf " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static void set_chunk_mb(int mb) {
        g_size_per_chunk = mb;
        g_chunk_size = int(mb * MB);
    }
    // Empties the space tables without the pool (records are left to the context).
    static void reset_tables() {
        for (int i = 0; i < MAX_SPACE_NUM; i++) {
            if (all_spaces[i])
                for (DataFile* f = all_spaces[i]->files; f; f = f->next) {
                    if (f->wb_fd != f->fd) close(f->wb_fd);
                    close(f->fd);
                }
            all_spaces[i] = nullptr;
        }
        all_space_num = 0;
        memset(data_spaces, 0, sizeof data_spaces);
        memset(temp_spaces, 0, sizeof temp_spaces);
        memset(undo_spaces, 0, sizeof undo_spaces);
        data_space_num = temp_space_num = undo_space_num = 0;
        data_alloc_no = temp_alloc_no = 0;
        sys_space = undo_sys_space = nullptr;
        sys_space_id = 0;
        undo_sys_id = UNDO_SYS_SPACE_ID;
    }
    std::string trace() {
        std::ifstream f(root + "/OMLOG/TRACE.LOG");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool exists(const std::string& rel) {
        struct stat st;
        return stat((root + rel).c_str(), &st) == 0;
    }
    int64_t size_of(const std::string& rel) {
        struct stat st;
        return stat((root + rel).c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
    }
};

struct FileDesc {
    const char* path;
    int64_t size_mb, max_mb, step_mb;  // max -1: none
};

List* files_of(std::initializer_list<FileDesc> files) {
    List* l = nullptr;
    for (const FileDesc& s : files) {
        auto* t = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile)));
        t->path = mc_strdup(curr_mem(), s.path);
        t->size = s.size_mb < 0 ? s.size_mb : s.size_mb * MB;
        t->max_size = s.max_mb < 0 ? s.max_mb : s.max_mb * MB;
        t->step = s.step_mb < 0 ? s.step_mb : s.step_mb * MB;
        l = lappend(l, t);
    }
    return l;
}

// A tablespace is made under the tablespace-catalog name lock of the calling thread's
// transaction: a test thread bound to none makes it in a transaction of its own, ended
// (and the lock released) right after.
Tablespace* make(const char* name, std::initializer_list<FileDesc> files, int kind = SPACE_DATA) {
    if (_curr_thd->trans) return create_tablespace(name, files_of(files), kind);
    struct OwnTrans {
        TransCtl* own = begin_test_trans();
        ~OwnTrans() { end_test_trans(own); }
    } in_trans;
    return create_tablespace(name, files_of(files), kind);
}

// Makes "SYSTEM" (1 MB, growing by 1 MB) and makes it the system space; null when the
// space could not be made (the system space is then left as it was).
inline Tablespace* make_sys_space() {
    Tablespace* sys = make("SYSTEM", {{"/DATA/SYSTEM1.DBF", 1, -1, 1}}, SPACE_SYSTEM);
    if (sys) {
        sys_space = sys;
        sys_space_id = sys->id;
    }
    return sys;
}

// Starts the pool's write-back I/O (no AIO) and one write-back thread that flushes
// synchronously, as the tests of the stores run on; stop_sync_wb undoes it.
inline std::thread start_sync_wb() {
    test_buff_thds_reset();
    test_buff_io_init(false);
    return std::thread([] {
        Thd* thd = thd_create(6, 64 * 1024, true);
        sync_wb_daem();
        thd_destroy(thd);
    });
}

inline void stop_sync_wb(std::thread& wb) {
    stop_wb_thds();
    if (wb.joinable()) wb.join();
    test_buff_io_destroy();
}

}  // namespace
