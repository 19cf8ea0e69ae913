// undo_fixture.h: a running redo log and transaction table (TransTest) plus a buffer pool,
// an undo system space and two small undo spaces (1 MB each, 128 units apiece) with
// their tables built, and helpers that write undo items of a test-only code.
#pragma once
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/file/data_file.h"
#include "storage/storage_init.h"
#include "storage/space/tablespace.h"
#include "storage/space_fixture.h"
#include "trans_fixture.h"
#include "txn/undo/undo.h"
#include "txn/undo/undo_int.h"
#include "txn/undo/undo_test_hooks.h"

constexpr int64_t UNDO_MB = 1048576;

struct UndoTest : TransTest {
    int saved_chunk, saved_per_chunk, saved_flags, saved_step, saved_undo, saved_delay;
    bool saved_case;

    // Second undo space's maximum in MB (-1 none), for the short-space case.
    virtual int64_t second_max_mb() { return -1; }

    void start() override {
        TransTest::start();
        mkdir((root + "/UNDO").c_str(), 0770);
        add_mount("/UNDO", (root + "/UNDO").c_str());
        saved_chunk = g_chunk_size;
        saved_per_chunk = g_size_per_chunk;
        saved_flags = g_datafile_flag;
        saved_step = g_def_step_size;
        saved_undo = g_def_undo_size;
        saved_delay = g_undo_delay;
        saved_case = g_cata_case_sensitive;
        g_size_per_chunk = 1;
        g_chunk_size = int(UNDO_MB);
        g_datafile_flag = 0;
        g_def_step_size = 1;
        g_def_undo_size = 1;
        g_undo_delay = 0;
        g_cache_undo_wrt = 0;  // every undo-space item straight into the log
        buff_io_ops = &buff_io_ops_default;
        test_buff_build(4, 1024);
        init_space_mgr();
        SpaceTest::reset_tables();
        all_space_num = FIRST_LOCAL_SPACE_ID;
        make("USYS", {{"/UNDO/USYS1.DBF", 1, -1, 1}}, SPACE_UNDO_SYS);
        make("UNDO1", {{"/UNDO/UNDO1.DBF", 1, -1, 1}}, SPACE_UNDO);
        make("UNDO2", {{"/UNDO/UNDO2.DBF", 1, second_max_mb(), 1}}, SPACE_UNDO);
        init_undo_spaces();
    }
    void TearDown() override {
        TransTest::TearDown();
        SpaceTest::reset_tables();
        test_buff_destroy();
        g_chunk_size = saved_chunk;
        g_size_per_chunk = saved_per_chunk;
        g_datafile_flag = saved_flags;
        g_def_step_size = saved_step;
        g_def_undo_size = saved_undo;
        g_undo_delay = saved_delay;
        g_cata_case_sensitive = saved_case;
        for (int c = 0; c < 256; c++) undo_register_applier(uint16_t(c), nullptr);
    }

    // Writes an item of code and len bytes (bytes after the header follow seed) into
    // the current transaction's log, chained as a real writer does.
    static uint64_t put_item(uint16_t code, int len, uint32_t seed = 1) {
        TransCtl* c = _curr_thd->trans;
        std::vector<uint8_t> v(static_cast<size_t>(len));
        for (int i = 0; i < len; i++) v[size_t(i)] = uint8_t(seed * 13 + i * 7 + (i >> 8));
        undo_item_head(v.data(), code, c->last_undo_pos, c->trans_id, int32_t(c->cmd_id));
        uint64_t p = write_undo_item(&c->undo_log, v.data(), len);
        c->last_undo_pos = p;
        return p;
    }
    static std::vector<uint8_t> expected_item(uint16_t code, int len, uint32_t seed, uint64_t prev, uint64_t tid,
                                              int32_t cmd) {
        std::vector<uint8_t> v(static_cast<size_t>(len));
        for (int i = 0; i < len; i++) v[size_t(i)] = uint8_t(seed * 13 + i * 7 + (i >> 8));
        undo_item_head(v.data(), code, prev, tid, cmd);
        return v;
    }
    // Free bytes of the current block of the current transaction's log.
    static int free_bytes() { return g_blk_size - UNDO_BLK_ENTRY_OFF - _curr_thd->trans->undo_log.used; }
    // Fills the current block until exactly n bytes are free (n >= 38 + 2 of an item).
    static void fill_to_free(int n) {
        int f = free_bytes();
        ASSERT_GE(f - n, UNDO_ITEM_HEAD_SIZE + 2);
        while (f - n > 8000) {
            put_item(UNDO_HEAP_INSERT, 4000);
            f = free_bytes();
        }
        int want = f - n;
        if (want > 2 * (UNDO_ITEM_HEAD_SIZE + 2) + 60) {
            put_item(UNDO_HEAP_INSERT, want / 2 - 2);
            want = free_bytes() - n;
        }
        put_item(UNDO_HEAP_INSERT, want - 2);
        ASSERT_EQ(free_bytes(), n);
    }
};
