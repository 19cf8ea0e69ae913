// test_buff_maint.cpp: the maintenance threads (the memory maintainer keeps requesters
// supplied on a pool smaller than the data; the buffer maintainer writes buffers past the
// age limit and those eviction takes next, and everything when stopped), undo-chain reads
// and lending blocks.
#include "core/threads/maint_thds.h"
#include "core/byte_order.h"
#include "test_buff_fixture.h"

namespace {
constexpr int SP = 5;
}

TEST_F(BuffTest, MemoryMaintainerSuppliesBlocksToReadersOfMoreDataThanThePool) {
    start_wb(false);
    start_maint();
    // 32 blocks in the pool, 64 in the file, read twice over from three threads.
    for (int blk = 0; blk < 64; blk++) put_on_disk(SP, blk, uint8_t(blk + 1));
    std::atomic<int> bad{0};
    std::vector<TestThd*> ts;
    for (int t = 0; t < 3; t++)
        ts.push_back(new TestThd([&, t] {
            for (int i = 0; i < 128; i++) {
                int blk = (i * 7 + t * 13) % 64;
                Buffer* b = lock_space_buff(SP, blk, BUF_LATCH_S, 0);
                if (!b || page(b)[50] != uint8_t(blk + 1)) bad++;
                unlock_buff(b, 3, false);
            }
        }));
    for (auto* t : ts) delete t;
    EXPECT_EQ(bad.load(), 0);
    int blocks, free, dirty, lru;
    get_buffer_info(blocks, free, dirty, lru);
    EXPECT_EQ(blocks, 32);
}

// A group with most of its blocks free: far from eviction, so only the age limit writes.
struct BuffRoomyTest : BuffTest {
    BuffRoomyTest() { blocks = 400; }
};

TEST_F(BuffRoomyTest, BufferMaintainerWritesOldBuffersAndEverythingAtStop) {
    int saved_delay = g_chkpt_delay;
    uint32_t saved_clock = sys_clock;
    g_chkpt_delay = 1;  // age limit 30 s
    sys_clock = 100000;
    start_wb(false);
    Buffer* old_one = lock_space_buff(SP, 3, BUF_LATCH_X, BUF_NEW_BLK);
    page(old_one)[24] = 0x61;
    unlock_buff(old_one, 3, false);
    sys_clock = 120000;
    Buffer* young = lock_space_buff(SP, 4, BUF_LATCH_X, BUF_NEW_BLK);
    page(young)[24] = 0x62;
    unlock_buff(young, 3, false);
    sys_clock = 130001;  // the first is 30,001 ms old, the second 10,001
    start_maint(false);
    ASSERT_TRUE(eventually([&] { return !(state_of(old_one) & BUF_DIRTY) && on_disk(SP, 3)[24] == 0x61; }));
    usleep(50000);
    EXPECT_TRUE(state_of(young) & BUF_DIRTY);
    // Stopping the buffer threads writes the rest.
    stop_threads();
    EXPECT_EQ(on_disk(SP, 4)[24], 0x62);
    EXPECT_FALSE(state_of(young) & BUF_DIRTY);
    g_chkpt_delay = saved_delay;
    sys_clock = saved_clock;
}

// The buffer maintainer writes the dirty buffers next to the eviction hand ahead of demand
// and keeps them cached, so that a later run of misses is served by dropping clean victims:
// with every write held at a gate, the misses still get their blocks. (When only the memory
// maintainer wrote its victims, each miss waited for a victim's write.)
TEST_F(BuffTest, BlocksCleanedAheadOfTheHandServeMissesWithoutWaitingForAWrite) {
    start_wb(false);
    start_maint(false);  // the buffer maintainer alone: nothing is evicted yet
    for (int blk = 0; blk < 32; blk++) {
        Buffer* b = lock_space_buff(SP, blk, BUF_LATCH_X, BUF_NEW_BLK);
        ASSERT_NE(b, nullptr);
        page(b)[24] = uint8_t(0x40 + blk);
        unlock_buff(b, 3, false);
    }
    for (int blk = 32; blk < 64; blk++) put_on_disk(SP, blk, uint8_t(blk));
    // Written long before the age limit, and still cached.
    ASSERT_TRUE(eventually([&] {
        int blocks, free, dirty, lru;
        get_buffer_info(blocks, free, dirty, lru);
        return dirty == 0;
    }));
    EXPECT_TRUE(wait_wb_finish());
    for (int blk = 0; blk < 32; blk++) {
        EXPECT_NE(test_buff_cached(SP, blk), nullptr) << blk;
        EXPECT_EQ(on_disk(SP, blk)[24], uint8_t(0x40 + blk)) << blk;
    }
    Gate gate;
    gate.close();
    const int writes = io.writes.load();
    io.on_write = [&](int, int) { gate.pass(); };
    daemons.push_back(new TestThd(buff_mem_maintd, 4));
    std::atomic<int> served{0}, bad{0};
    TestThd reader([&] {
        for (int blk = 32; blk < 64; blk++) {
            Buffer* b = lock_space_buff(SP, blk, BUF_LATCH_S, 0);
            if (!b || page(b)[50] != uint8_t(blk)) bad++;
            unlock_buff(b, 3, false);
            served++;
        }
    });
    const bool all_served = eventually([&] { return served.load() == 32; });
    EXPECT_TRUE(all_served);
    EXPECT_EQ(gate.waiting, 0);
    EXPECT_EQ(io.writes.load(), writes);
    gate.open();
    reader.join();
    io.on_write = nullptr;
    EXPECT_EQ(bad.load(), 0);
}

// Blocks [first, first + n) bound and changed (dirty) or read (clean).
void bind_blocks(int first, int n, bool dirty) {
    for (int blk = first; blk < first + n; blk++) {
        Buffer* b = lock_space_buff(SP, blk, dirty ? BUF_LATCH_X : BUF_LATCH_S, dirty ? BUF_NEW_BLK : 0);
        ASSERT_NE(b, nullptr);
        if (dirty) BuffTest::page(b)[24] = uint8_t(blk);
        unlock_buff(b, 3, false);
    }
}

// The cleaner's writes in flight leave one eviction pass's requests (10 of the 32) to the
// memory maintainer: with every write held at the gate, a look stops once it holds the rest,
// and the maintainer's passes still get requests for their dirty victims.
TEST_F(BuffRoomyTest, CleaningAheadLeavesWriteRequestsForTheMemoryMaintainer) {
    ASSERT_EQ(g_max_wb_num, 32);
    start_wb(false);
    bind_blocks(0, 200, true);
    Gate gate;
    gate.close();
    io.on_write = [&](int, int) { gate.pass(); };
    std::atomic<int> cleaned{-1};
    TestThd cleaner([&] { cleaned = test_buff_clean_ahead(0); });
    EXPECT_TRUE(eventually([&] { return cleaned.load() >= 0; }));
    EXPECT_EQ(cleaned.load(), 32 - 10);
    // Another look while they are all in flight takes nothing more.
    std::atomic<int> again{-1};
    TestThd cleaner2([&] { again = test_buff_clean_ahead(0); });
    EXPECT_TRUE(eventually([&] { return again.load() >= 0; }));
    EXPECT_EQ(again.load(), 0);
    // Passes over the hand: the cleaner's 22 marked to drop, then 8 dirty victims written.
    std::atomic<int> passes{0};
    TestThd evictor([&] {
        for (int i = 0; i < 3; i++) {
            test_buff_evict_pass(0);
            passes++;
        }
    });
    EXPECT_TRUE(eventually([&] { return passes.load() == 3; }));
    gate.open();
    cleaner.join();
    cleaner2.join();
    evictor.join();
    io.on_write = nullptr;
    EXPECT_TRUE(wait_wb_finish());
    for (int blk = 0; blk < 30; blk++) EXPECT_EQ(on_disk(SP, blk)[24], uint8_t(blk)) << blk;
}

// In a full pool the span is looked at every few binds; a look finds a span it found clean
// with the hand where it was without walking it again, and walks once the hand has moved or
// the last walk is 100 ms old.
TEST_F(BuffRoomyTest, ACleanSpanIsNotWalkedAgainUntilTheHandMoves) {
    start_wb(false);
    bind_blocks(0, 300, false);  // 100 free: below the span of 40 + 256
    const uint64_t walks = test_buff_clean_walks();
    EXPECT_EQ(test_buff_clean_ahead(0, false), 0);
    EXPECT_EQ(test_buff_clean_walks(), walks + 1);
    bind_blocks(300, 16, false);
    EXPECT_EQ(test_buff_clean_ahead(0, false), 0);
    EXPECT_EQ(test_buff_clean_walks(), walks + 1);  // the hand is where it was
    EXPECT_GT(test_buff_evict_pass(0), 0);
    bind_blocks(316, 16, false);
    EXPECT_EQ(test_buff_clean_ahead(0, false), 0);
    EXPECT_EQ(test_buff_clean_walks(), walks + 2);  // it moved
    bind_blocks(332, 16, false);
    EXPECT_EQ(test_buff_clean_ahead(0, false), 0);
    EXPECT_EQ(test_buff_clean_walks(), walks + 2);
    usleep(120 * 1000);
    bind_blocks(348, 1, false);
    EXPECT_EQ(test_buff_clean_ahead(0, false), 0);
    EXPECT_EQ(test_buff_clean_walks(), walks + 3);  // the time
}

TEST_F(BuffTest, UndoChainReadClearsDirtAndLeavesAnUncachedBlockUncached) {
    // Cached and dirty: cleared, the next link read from bytes 24 and 28.
    Buffer* b = lock_space_buff(SP, 6, BUF_LATCH_X, BUF_NEW_BLK);
    put_u32le(page(b) + 24, 257);
    put_u32le(page(b) + 28, 99);
    unlock_buff(b, 3, false);
    int space = SP, blk = 6;
    clr_undo_buff(space, blk);
    EXPECT_EQ(space, 257);
    EXPECT_EQ(blk, 99);
    EXPECT_FALSE(state_of(b) & BUF_DIRTY);
    // Not cached: read, answered, dropped again.
    std::vector<uint8_t> v((size_t)g_blk_size);
    put_u32le(v.data() + 24, 258);
    put_u32le(v.data() + 28, 7);
    ASSERT_EQ(::pwrite(io.fds[SP], v.data(), v.size(), off_t(9) * g_blk_size), ssize_t(v.size()));
    space = SP, blk = 9;
    clr_undo_buff(space, blk);
    EXPECT_EQ(space, 258);
    EXPECT_EQ(blk, 7);
    EXPECT_EQ(test_buff_cached(SP, 9), nullptr);
    // A failed read leaves the pair as it was.
    io.read_fail = 1;
    space = SP, blk = 10;
    clr_undo_buff(space, blk);
    EXPECT_EQ(space, SP);
    EXPECT_EQ(blk, 10);
}

TEST_F(BuffTest, BlocksGoBackToTheSgaOnlyFromAGroupThatBorrowed) {
    EXPECT_EQ(shrink_buff_mem(), nullptr);
    // Lend the group one block as the memory maintainer does, then take it back.
    static std::vector<uint8_t> extra((size_t)g_blk_size * 2);
    void* blk = extra.data();
    BuffGrp* g = &buff_grps[0];
    WakeList wake;
    pthread_mutex_lock(&g->mutex);
    g->blk_num++;
    buff_give_block(g, blk, wake);
    pthread_mutex_unlock(&g->mutex);
    int blocks, free, dirty, lru;
    get_buffer_info(blocks, free, dirty, lru);
    EXPECT_EQ(blocks, 33);
    EXPECT_NE(shrink_buff_mem(), nullptr);
    get_buffer_info(blocks, free, dirty, lru);
    EXPECT_EQ(blocks, 32);
    EXPECT_EQ(free, 32);
    EXPECT_EQ(shrink_buff_mem(), nullptr);
}
