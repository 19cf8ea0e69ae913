// spill_fixture.h: SpillFixture, what spill files and SGA work memory need in a test: a
// system space, a growable temporary space, a synchronous write-back thread, the
// temporary-data pool and the SGA pool ("max_hash_mem" 1 MB). Shared by the tests of the
// sort and of the operators that spill.
#pragma once
#include <thread>

#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "space_fixture.h"
#include "store_fixture.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"

// Like SpaceTest, local to each test program.
namespace {

struct SpillFixture : SpaceTest {
    int saved_hash = 0, saved_wt = 0, saved_once = 0;
    std::thread wb;

    void SetUp() override {
        SpaceTest::SetUp();
        wb = start_sync_wb();
        saved_wt = g_cata_write_through;
        g_cata_write_through = 0;
        Tablespace* sys = make_sys_space();
        ASSERT_NE(sys, nullptr);
        reset_store_tables();
        init_stores();
        init_tmp_store_mgr();
        init_lbuff_mgr(64);
        saved_hash = g_max_hash_mem;
        g_max_hash_mem = 1;
        init_sga_mgr(64);
        saved_once = max_sga_once;
    }
    Tablespace* make_temp(int mb, int max_mb) {
        Tablespace* t = make("T1", {{"/TEMP/T1.DBF", mb, max_mb, max_mb < 0 ? 4 : -1}}, SPACE_TEMP);
        EXPECT_NE(t, nullptr);
        return t;
    }
    // The work-memory seam: alloc_sga_mem refuses once an operator holds n blocks.
    void refuse_sga_after(int n_blocks) { max_sga_once = n_blocks; }
    // Blocks of the pool not on its free list (held by some operator).
    static int sga_blocks_held() { return curr_sga_num - free_sga_num; }
    // Spill files and SGA blocks on the thread's resource list.
    static int thread_resources() {
        int n = 0;
        ThdRes* head = &_curr_thd->res_list;
        for (ThdRes* r = head->next; r && r != head; r = r->next) n++;
        return n;
    }
    void TearDown() override {
        max_sga_once = saved_once;
        test_sga_destroy();
        g_max_hash_mem = saved_hash;
        test_lbuff_destroy();
        stop_sync_wb(wb);
        reset_store_tables();
        g_cata_write_through = saved_wt;
        SpaceTest::TearDown();
    }
};

}  // namespace
