// redo_fixture.h: a temporary instance folder with "/REDO", "/ARCH" and "/CATA" mounted,
// small redo files and a running redo log, for the redo tests.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/log_test_hooks.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/byte_order.h"
#include "storage/raise_util.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans/trans_owed_test_hooks.h"
#include "txn/txn_init.h"

constexpr uint64_t TEST_FILE = 4 * XBUFF_SIZE;  // 128 KB redo files

// Runs fn and returns the error it raised.
template <class Fn>
OMEx redo_catch(Fn fn) {
    return catch_ex(fn);
}

// An item of code 19 (a heap item: no fixed layout here) of length len whose bytes after
// the header follow seed.
inline std::vector<uint8_t> make_item(uint16_t len, uint32_t seed, uint16_t code = 19) {
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; i++) v[i] = uint8_t(seed * 31 + i * 7 + (i >> 8));
    put_u16le(v.data(), code);
    return v;
}

struct RedoTest : ::testing::Test {
    std::string root, old_cwd;
    int saved_cache, saved_persist, saved_arch, saved_wt;
    static inline bool ctl_inited = false;

    void SetUp() override {
        char tmpl[] = "/tmp/sv_redo_XXXXXX";
        root = mkdtemp(tmpl);
        for (const char* d : {"/REDO", "/ARCH", "/CATA"}) mkdir((root + d).c_str(), 0770);
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd);
        ASSERT_EQ(chdir(root.c_str()), 0);
        init_err_mgr();
        clear_mount_info();
        add_mount("/REDO", (root + "/REDO").c_str());
        add_mount("/ARCH", (root + "/ARCH").c_str());
        add_mount("/CATA", (root + "/CATA").c_str());
        if (!ctl_inited) {
            init_ctl_mgr();
            ctl_inited = true;
        }
        g_ctl_var = CtlVar{};
        g_ctl_var.magic = CTL_MAGIC;
        g_ctl_var.LAST_XFN = -1;
        saved_cache = g_cache_undo_wrt;
        saved_persist = g_data_persistence;
        saved_arch = g_log_arch_mode;
        saved_wt = g_redo_write_through;
        test_redo_file_bytes = TEST_FILE;
        test_redo_buff_mb = 1;
        init_redo_mgr();
        start();
    }
    virtual void start() { create_redo_log(); }
    // A new log in place of the closed one: its files removed first, since the redo
    // files are made only where none is.
    void remake_log() {
        for (int s = 0; s < 2; s++) unlink(redo_path(s).c_str());
        init_redo_mgr();
        create_redo_log();
    }
    void TearDown() override {
        close_redo_log();
        test_trans_owed_forget();
        file_ops_reset();
        if (_curr_thd) {
            _curr_thd->x_cache_len = 0;
            _curr_thd->undo_writing = 0;
        }
        g_cache_undo_wrt = saved_cache;
        g_data_persistence = saved_persist;
        g_log_arch_mode = saved_arch;
        g_redo_write_through = saved_wt;
        test_redo_file_bytes = 0;
        test_redo_buff_mb = 0;
        close_ctl();
        test_close_logs();
        clear_mount_info();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::string cmd = "rm -rf " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static void file_ops_reset();
    std::string redo_path(int slot) { return root + (slot == 0 ? "/REDO/REDO1.LOG" : "/REDO/REDO2.LOG"); }
    std::vector<uint8_t> read_file(const std::string& path) {
        std::vector<uint8_t> v;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) return v;
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
        fclose(f);
        return v;
    }
    // Puts a filler item so that the put position becomes target (at least 12 bytes ahead).
    void pad_to(uint64_t target) {
        uint64_t put = xlog_put_pos();
        ASSERT_GE(target, put + 12);
        while (target - put > 60000 + 4) {
            auto it = make_item(60000, 1);
            reg_redo_item(it.data(), 60000);
            put = xlog_put_pos();
        }
        if (target - put > 4 && target - put - 4 < XITEM_HEAD_SIZE) {
            auto it = make_item(40, 2);
            reg_redo_item(it.data(), 40);
            put = xlog_put_pos();
        }
        auto it = make_item(uint16_t(target - put - 4), 3);
        reg_redo_item(it.data(), uint16_t(target - put - 4));
        ASSERT_EQ(xlog_put_pos(), target);
    }
};

#include "core/os/file_io.h"
inline void RedoTest::file_ops_reset() { file_ops = &file_ops_default; }
