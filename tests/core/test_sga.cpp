// test_sga.cpp: SGA work memory: pool sizes at start, bump allocation within blocks,
// large requests, the per-operator cap, reset and free, the empty pool with and without
// sharing (and taking a lent block back from the buffer pool), and the refusals of
// borrowing.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/settings.h"
#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "core/base/thd.h"

namespace {

struct SgaFixture : ::testing::Test {
    bool share = g_share_sga;
    int hash_mem = g_max_hash_mem;
    int64_t clock_s = sys_time;
    void* (*take_back)() = sga_take_back_blk;
    SGACtl ctl;
    void SetUp() override { sys_time = 1000000; }
    void build(int megabytes, bool sharing, int max_hash_mb) {
        g_share_sga = sharing;
        g_max_hash_mem = max_hash_mb;
        init_sga_mgr(megabytes);
        init_sga_ctl(&ctl);
    }
    void TearDown() override {
        free_sga_mems(&ctl);
        clear_link_mem(&ctl.big);
        test_sga_destroy();
        g_share_sga = share;
        g_max_hash_mem = hash_mem;
        sys_time = clock_s;
        sga_take_back_blk = take_back;
    }
    int thd_res_count() {
        int n = 0;
        for (ThdRes* r = _curr_thd->res_list.next; r != &_curr_thd->res_list; r = r->next) n++;
        return n;
    }
};

}  // namespace

TEST_F(SgaFixture, PoolSizesFollowTheSettingAndTheSharingMode) {
    struct Case {
        int megabytes;
        bool sharing;
        int areas;
        int blk_size;
        int mlen;
    } cases[] = {
        {100, false, 2, 262144, 174762},  // ceil(100 / 64) areas of 64 MB
        {64, false, 1, 262144, 174762},  {1, false, 1, 262144, 174762},
        {0, false, 0, 262144, 174762},   {65, true, 2, g_blk_size, 2 * g_blk_size / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.megabytes);
        build(c.megabytes, c.sharing, 16);
        EXPECT_EQ(test_sga_area_num(), c.areas);
        EXPECT_EQ(sga_blk_size, c.blk_size);
        EXPECT_EQ(sga_buff_len, c.blk_size - 40);
        EXPECT_EQ(max_sga_mlen, c.mlen);
        int per_mb = 1048576 / c.blk_size;
        EXPECT_EQ(max_sga_once, per_mb * 16);
        int blocks = c.areas * (64 << 20) / c.blk_size;
        EXPECT_EQ(curr_sga_num, blocks);
        EXPECT_EQ(free_sga_num, blocks);
        EXPECT_EQ(setup_sga_num, blocks);
        int owned, free_n, peak, size;
        get_sga_mem_info(&owned, &free_n, &peak, &size);
        EXPECT_EQ(owned, blocks);
        EXPECT_EQ(size, c.blk_size);
        test_sga_destroy();
    }
}

TEST_F(SgaFixture, RequestsBumpWithinABlockAndLargeOnesGoToTheRegion) {
    build(64, false, 16);
    char* a = static_cast<char*>(alloc_sga_mem(&ctl, 5));  // rounded to 8
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(ctl.blk_num, 1);
    EXPECT_EQ(free_sga_num, curr_sga_num - 1);
    char* b = static_cast<char*>(alloc_sga_mem(&ctl, 16));
    EXPECT_EQ(b, a + 8);
    // A request of 0 bytes gives the current position and does not advance it.
    char* z = static_cast<char*>(alloc_sga_mem(&ctl, 0));
    EXPECT_EQ(z, a + 24);
    EXPECT_EQ(alloc_sga_mem(&ctl, 8), a + 24);
    // Exactly max_sga_mlen bytes go to the LinkMem, which owns the block.
    void* big = alloc_sga_mem(&ctl, max_sga_mlen);
    EXPECT_EQ(mc_owner(big), static_cast<MemCtx*>(&ctl.big));
    void* under = alloc_sga_mem(&ctl, max_sga_mlen - 8);
    EXPECT_NE(mc_owner(under), static_cast<MemCtx*>(&ctl.big));
    EXPECT_EQ(ctl.blk_num, 1);
    // A request that does not fit the rest of the block takes a new block.
    void* next = alloc_sga_mem(&ctl, max_sga_mlen - 8);
    EXPECT_EQ(ctl.blk_num, 2);
    EXPECT_EQ(next, reinterpret_cast<char*>(ctl.curr) + 40);
    EXPECT_EQ(thd_res_count(), 2);  // each block is on the thread's resource list
    EXPECT_GE(peak_gmem, 2);
}

TEST_F(SgaFixture, ResetReusesTheBlocksOldestFirstAndFreeGivesThemBack) {
    build(64, false, 16);
    int start_free = free_sga_num;
    // Each request of max_sga_mlen - 8 bytes fills more than half a block.
    int64_t most = (max_sga_mlen - 8) & ~int64_t(7);
    void* first = alloc_sga_mem(&ctl, most);
    void* second = alloc_sga_mem(&ctl, most);
    void* third = alloc_sga_mem(&ctl, 64);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(ctl.blk_num, 2);
    reset_sga_mems(&ctl);
    EXPECT_EQ(alloc_sga_mem(&ctl, most), first);
    EXPECT_EQ(alloc_sga_mem(&ctl, most), second);
    EXPECT_EQ(alloc_sga_mem(&ctl, 8), static_cast<char*>(second) + most);
    EXPECT_EQ(ctl.blk_num, 2);
    EXPECT_EQ(free_sga_num, start_free - 2);
    free_sga_mems(&ctl);
    EXPECT_EQ(ctl.blk_num, 0);
    EXPECT_EQ(ctl.curr, nullptr);
    EXPECT_EQ(ctl.first, nullptr);
    EXPECT_EQ(free_sga_num, start_free);
    EXPECT_EQ(thd_res_count(), 0);
    // An empty ctl after a reset starts a block of its own.
    reset_sga_mems(&ctl);
    EXPECT_NE(alloc_sga_mem(&ctl, 8), nullptr);
}

TEST_F(SgaFixture, AnOperatorMayHoldAtMostMaxHashMemOfBlocks) {
    build(64, false, 1);  // 4 blocks of 256 KB
    for (int i = 0; i < 4; i++) ASSERT_NE(alloc_sga_mem(&ctl, max_sga_mlen - 8), nullptr) << i;
    EXPECT_EQ(alloc_sga_mem(&ctl, max_sga_mlen - 8), nullptr);
    // Large requests do not count against the cap.
    EXPECT_NE(alloc_sga_mem(&ctl, max_sga_mlen), nullptr);
}

TEST_F(SgaFixture, AnEmptyPoolWithoutSharingRefusesAtOnce) {
    build(1, false, 1024);  // one area of 256 blocks
    int blocks = curr_sga_num;
    for (int i = 0; i < blocks; i++) ASSERT_NE(alloc_sga_mem(&ctl, max_sga_mlen - 8), nullptr) << i;
    int64_t before = last_fail_t;
    EXPECT_EQ(alloc_sga_mem(&ctl, max_sga_mlen - 8), nullptr);
    EXPECT_EQ(last_fail_t, before);  // only sharing records failures
    free_sga_mems(&ctl);
    EXPECT_EQ(free_sga_num, blocks);
}

TEST_F(SgaFixture, WithSharingAnEmptyPoolStopsBorrowingFor120Seconds) {
    build(64, true, 1024);
    // Borrowing is refused in the first second after the start.
    EXPECT_EQ(borrow_sga_blk(), nullptr);
    sys_time = sys_time + 1;
    SGABlk* lent = borrow_sga_blk();
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(curr_sga_num, setup_sga_num - 1);
    // The pool runs dry: the failure is recorded; a block lent to the buffer pool is
    // asked back, but the buffer pool has none to give.
    int blocks = free_sga_num;
    for (int i = 0; i < blocks; i++) ASSERT_NE(alloc_sga_mem(&ctl, max_sga_mlen - 8), nullptr) << i;
    EXPECT_EQ(alloc_sga_mem(&ctl, max_sga_mlen - 8), nullptr);
    EXPECT_EQ(last_fail_t, sys_time);
    free_sga_mems(&ctl);
    ASSERT_GT(free_sga_num, SGA_BORROW_MIN_FREE);
    sys_time = sys_time + 120;
    EXPECT_EQ(borrow_sga_blk(), nullptr);
    sys_time = sys_time + 1;
    SGABlk* again = borrow_sga_blk();
    EXPECT_NE(again, nullptr);
    // The pool keeps more than 200 blocks for its operators.
    free_sga_blk(&lent->res);
    free_sga_blk(&again->res);
}

namespace {

// The buffer pool's side, as a fake: it holds the blocks it was lent and gives each back
// once when asked.
std::vector<SGABlk*> held_by_buffers;
int take_back_calls = 0;
void* buffers_give_back() {
    take_back_calls++;
    if (held_by_buffers.empty()) return nullptr;
    SGABlk* b = held_by_buffers.back();
    held_by_buffers.pop_back();
    return b;
}

}  // namespace

TEST_F(SgaFixture, WithSharingADryPoolTakesALentBlockBackFromTheBufferPool) {
    build(64, true, 1024);
    sys_time = sys_time + 1;
    SGABlk* lent = borrow_sga_blk();
    ASSERT_NE(lent, nullptr);
    held_by_buffers = {lent};
    take_back_calls = 0;
    sga_take_back_blk = buffers_give_back;
    int blocks = free_sga_num;
    for (int i = 0; i < blocks; i++) ASSERT_NE(alloc_sga_mem(&ctl, max_sga_mlen - 8), nullptr) << i;
    EXPECT_EQ(take_back_calls, 0);  // asked only once the free pool is empty
    // The pool is dry: the lent block comes back and serves the request.
    char* p = static_cast<char*>(alloc_sga_mem(&ctl, max_sga_mlen - 8));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, reinterpret_cast<char*>(lent) + SGA_BLK_HEAD);
    EXPECT_EQ(take_back_calls, 1);
    EXPECT_EQ(curr_sga_num, setup_sga_num);
    EXPECT_EQ(ctl.blk_num, blocks + 1);
    // The pool owns every block it made again: nothing more is asked back.
    EXPECT_EQ(alloc_sga_mem(&ctl, max_sga_mlen - 8), nullptr);
    EXPECT_EQ(take_back_calls, 1);
    free_sga_mems(&ctl);
    EXPECT_EQ(free_sga_num, setup_sga_num);
}

TEST_F(SgaFixture, BorrowingLeavesTwoHundredFreeBlocks) {
    build(64, false, 1024);  // 256 blocks
    sys_time = sys_time + 1;
    int lent = 0;
    while (borrow_sga_blk()) lent++;
    EXPECT_EQ(lent, 256 - SGA_BORROW_MIN_FREE);
    EXPECT_EQ(free_sga_num, SGA_BORROW_MIN_FREE);
}
