// test_lbuffer.cpp: the temporary-data pool over a real file through the pool's I/O seam:
// its sizing and eviction threshold, write-behind order, writes in flight meeting
// releases and drops, latch changes, and a failed write never letting a read see stale
// bytes.
#include "core/threads/maint_thds.h"
#include "storage/store/store.h"
#include "test_buff_fixture.h"

namespace {

constexpr int SP = 5;
constexpr int LB = g_lblk_size / 8192;  // normal blocks per large block

struct LbuffTest : BuffTest {
    int mb = 8;
    void SetUp() override {
        BuffTest::SetUp();
        // Room for every large block the tests touch (sparse).
        ASSERT_EQ(ftruncate(io.fds[SP], off_t(96) << 20), 0);
    }
    bool lmaint = false;
    void TearDown() override {
        if (lmaint) stop_lbuff_thds();
        BuffTest::TearDown();
        test_lbuff_destroy();
    }
    void start(int megabytes) {
        mb = megabytes;
        init_lbuff_mgr(mb);
    }
    // A new large block n filled with `fill`, released.
    Buffer* fresh(int n, uint8_t fill, bool release = true) {
        Buffer* b = lock_space_lbuff(SP, n * LB, BUF_LATCH_X, BUF_NEW_BLK);
        EXPECT_NE(b, nullptr);
        memset(b->block, fill, size_t(g_lblk_size));
        if (release) unlock_lbuff(b, 3);
        return b;
    }
    // Runs maintainer cycles and waits for the writes until nothing is left to do.
    void settle() {
        for (int i = 0; i < 100 && test_lbuff_maint_cycle(); i++) wait_wb_finish();
        wait_wb_finish();
    }
    std::vector<uint8_t> lblk_on_disk(int n) {
        std::vector<uint8_t> v(static_cast<size_t>(g_lblk_size));
        EXPECT_EQ(::pread(io.fds[SP], v.data(), v.size(), off_t(n) * g_lblk_size), ssize_t(v.size()));
        return v;
    }
    static uint16_t lstate(Buffer* b) {
        pthread_mutex_lock(&lbuff_spin);
        uint16_t s = b->state;
        pthread_mutex_unlock(&lbuff_spin);
        return s;
    }
};

// Writes that fail for one file offset only (the others reach the file).
std::atomic<off_t> failing_off{-1};
ssize_t selective_pwrite(int fd, const void* b, size_t n, off_t off) {
    if (off == failing_off.load()) return -1;
    return ::pwrite(fd, b, n, off);
}

TEST_F(LbuffTest, SizingFollowsTheSettingAndEvictionStartsBelowNinetyPercentOfTheLowWater) {
    start_wb(false);
    start(64);
    LbuffFigures f = test_lbuff_figures();
    EXPECT_EQ(f.blocks, 256);
    EXPECT_EQ(f.descs, 8192);
    EXPECT_EQ(f.buckets, 8192);
    EXPECT_EQ(f.min_free, 25);
    // 234 blocks in use leave 22 free: written behind, but nothing is evicted.
    for (int i = 0; i < 234; i++) fresh(i, uint8_t(i));
    settle();
    f = test_lbuff_figures();
    EXPECT_EQ(f.free, 22);
    EXPECT_EQ(f.dirty, 0);
    EXPECT_FALSE(test_lbuff_maint_cycle());
    // One more (21 free, under (25 x 9) / 10): eviction takes clean blocks back up to the mark.
    fresh(234, 1);
    settle();
    f = test_lbuff_figures();
    EXPECT_GE(f.free, 25);
    // An evicted block reads back from the file.
    ASSERT_EQ(test_lbuff_cached(SP, 0), nullptr);
    Buffer* b = lock_space_lbuff(SP, 0, BUF_LATCH_S, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b->block)[g_lblk_size - 1], 0);
    unlock_lbuff(b, 3);
    b = lock_space_lbuff(SP, 7 * LB, BUF_LATCH_S, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b->block)[100], 7);
    unlock_lbuff(b, 3);
}

TEST_F(LbuffTest, ABlockReleasedDuringItsWriteIsRequeuedByTheCompletion) {
    start_wb(false);
    start(8);
    Gate gate;
    gate.close();
    std::atomic<int> nth{0};
    io.on_write = [&](int, int) {
        if (nth++ == 0) gate.pass();
    };
    Buffer* b = fresh(1, 0x5A);
    Buffer* s = lock_space_lbuff(SP, LB, BUF_LATCH_S, 0);
    ASSERT_EQ(s, b);
    EXPECT_TRUE(test_lbuff_maint_cycle());  // write-behind starts the write
    gate.wait_for_waiters(1);
    unlock_lbuff(s, 3);
    EXPECT_FALSE(test_lbuff_on_lru(b));  // the write's pin keeps it off the queue
    gate.open();
    ASSERT_TRUE(wait_wb_finish());
    EXPECT_TRUE(test_lbuff_on_lru(b));
    EXPECT_EQ(lstate(b) & (BUF_DIRTY | BUF_WRITING | BUF_LATCH_MASK), 0);
    EXPECT_EQ(lblk_on_disk(1)[g_lblk_size - 1], 0x5A);
}

TEST_F(LbuffTest, AnExclusivelyLatchedHeadStopsWriteBehind) {
    start_wb(false);
    start(8);
    Buffer* a = fresh(1, 1, false);  // first on the dirty queue, still latched
    fresh(2, 2);
    EXPECT_FALSE(test_lbuff_maint_cycle());
    wait_wb_finish();
    EXPECT_EQ(io.writes.load(), 0);
    EXPECT_EQ(test_lbuff_figures().dirty, 2);
    unlock_lbuff(a, 3);
    settle();
    EXPECT_EQ(io.writes.load(), 2);
    EXPECT_EQ(test_lbuff_figures().dirty, 0);
}

TEST_F(LbuffTest, LatchChangesAndReleasesLeaveThePoolUsable) {
    start_wb(false);
    start(8);
    Buffer* b = fresh(1, 3);
    struct Case {
        int from, to, rc, after;
    } cases[] = {
        {BUF_LATCH_S, BUF_LATCH_S, 0, BUF_LATCH_S},  // the mode already held
        {BUF_LATCH_X, BUF_LATCH_X, 0, BUF_LATCH_X},
        {BUF_LATCH_S, BUF_LATCH_X, 0, BUF_LATCH_X},  // sole holder
        {BUF_LATCH_X, BUF_LATCH_S, 0, BUF_LATCH_S},
    };
    for (const Case& c : cases) {
        Buffer* h = lock_space_lbuff(SP, LB, c.from, 0);
        ASSERT_EQ(h, b);
        EXPECT_EQ(chg_lbuff_lock(h, c.to), c.rc);
        EXPECT_EQ(lstate(h) & BUF_LATCH_MASK, c.after);
        unlock_lbuff(h, 3);
        EXPECT_EQ(lstate(h) & BUF_LATCH_MASK, 0);
    }
    // A release of a latch this thread does not hold is traced and changes nothing.
    unlock_lbuff(b, 3);
    EXPECT_NE(trace().find("UNLK_LBUF_ERR"), std::string::npos);
    // Shared to exclusive with another holder waits until that holder leaves.
    Buffer* h1 = lock_space_lbuff(SP, LB, BUF_LATCH_S, 0);
    std::atomic<int> rc{-1};
    TestThd other([&] {
        Buffer* h2 = lock_space_lbuff(SP, LB, BUF_LATCH_S, 0);
        rc = chg_lbuff_lock(h2, BUF_LATCH_X);
        memset(h2->block, 9, 16);
        unlock_lbuff(h2, 3);
    });
    usleep(20000);
    EXPECT_EQ(rc.load(), -1);
    unlock_lbuff(h1, 3);
    other.join();
    EXPECT_EQ(rc.load(), 1);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b->block)[0], 9);
    EXPECT_TRUE(lstate(b) & BUF_DIRTY);
}

TEST_F(LbuffTest, DroppingAStoreWaitsForAWriteInFlightAndNeverWritesItsDirtyBlocks) {
    start_wb(false);
    start(32);
    Store s = {};
    s.STORE_NO = TMP_STORE_BASE;
    s.SPACE_ID = SP;
    s.CHUNK_NO = 1;
    int base = g_chunk_size / g_lblk_size;  // large blocks before chunk 1
    fresh(base, 1);
    Gate gate;
    gate.close();
    std::atomic<int> nth{0};
    io.on_write = [&](int, int) {
        if (nth++ == 0) gate.pass();
    };
    EXPECT_TRUE(test_lbuff_maint_cycle());
    gate.wait_for_waiters(1);
    for (int i = 1; i < 4; i++) fresh(base + i, uint8_t(i));  // dirty, never written
    std::atomic<bool> done{false};
    TestThd dropper([&] {
        yield_store_lbuffs(&s);
        done = true;
    });
    usleep(20000);
    EXPECT_FALSE(done.load());
    gate.open();
    dropper.join();
    ASSERT_TRUE(wait_wb_finish());
    for (int i = 0; i < g_chunk_size / g_lblk_size; i++) EXPECT_EQ(test_lbuff_cached(SP, (base + i) * LB), nullptr);
    EXPECT_EQ(io.writes.load(), 1);
    EXPECT_EQ(test_lbuff_figures().free, test_lbuff_figures().blocks);
    settle();
    EXPECT_EQ(io.writes.load(), 1);
}

TEST_F(LbuffTest, AFailedWriteNeverLetsAReadSeeStaleBytes) {
    static BuffIoOps ops = fake_ops;  // (outlives the body: the tear-down flushes through it)
    ops.pwrite = selective_pwrite;
    buff_io_ops = &ops;
    start_wb(false);
    start(8);  // 32 blocks, eviction under 2 free
    daemons.push_back(new TestThd(lbuff_maint_daem, 23));
    lmaint = true;
    failing_off = off_t(1) * g_lblk_size;
    Buffer* a = fresh(1, 0xEE);
    ASSERT_TRUE(eventually([&] { return (lstate(a) & BUF_WB_FAILED) != 0; }));
    EXPECT_GT(io.space_errors.load(), 0);
    // Pressure: many more blocks than the pool holds, all written and evicted but this one.
    for (int i = 2; i < 120; i++) fresh(i, uint8_t(i));
    Buffer* r = lock_space_lbuff(SP, LB, BUF_LATCH_S, 0);
    ASSERT_NE(r, nullptr);
    std::vector<uint8_t> want(static_cast<size_t>(g_lblk_size), 0xEE);
    EXPECT_EQ(memcmp(r->block, want.data(), want.size()), 0);
    unlock_lbuff(r, 3);
    // Once the device works again the block reaches the file.
    failing_off = -1;
    ASSERT_TRUE(eventually([&] { return lblk_on_disk(1) == want; }));
}

}  // namespace
