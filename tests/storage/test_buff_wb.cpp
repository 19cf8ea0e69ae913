// test_buff_wb.cpp: write-back and flushing: the write-ahead wait for the redo writer,
// failed, refused and short writes keeping the buffer dirty (and undropped) until a
// write succeeds, synchronous threads when io_setup fails, write-through, flush by
// time, dropping and un-dirtying, and a failed store load releasing every latch.
#include "core/os/file_io.h"
#include "core/threads/maint_thds.h"
#include "crypto/encryptor.h"
#include "harness/encryptor_dir.h"
#include "storage/raise_util.h"
#include "test_buff_fixture.h"
#include "txn/redo_fixture.h"

namespace {

constexpr int SP = 5;

Buffer* dirty_block(int blk, uint8_t fill) {
    Buffer* b = lock_space_buff(SP, blk, BUF_LATCH_X, BUF_NEW_BLK);
    memset(b->block, fill, size_t(g_blk_size));
    blk_set_encry_id(b->block, 0);
    unlock_buff(b, 3, false);
    return b;
}

}  // namespace

struct WriteFault {
    const char* name;
    bool aio;
    int write_fail;  // FakeIo::write_fail
    int submit_fail;
    int short_events;
};

class BuffFaultTest : public BuffTest, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(BuffFaultTest, FailedWriteKeepsTheBufferDirtyAndCachedUntilAWriteSucceeds) {
    const WriteFault f = GetParam();
    start_wb(f.aio);
    ASSERT_EQ(test_buff_io_is_aio(), f.aio);
    Buffer* b = dirty_block(3, 0xAB);
    Buffer* c = dirty_block(4, 0xCD);
    io.write_fail = f.write_fail;
    io.submit_fail = f.submit_fail;
    io.short_events = f.short_events;

    // The memory maintainer's eviction starts a write that drops the buffer when done:
    // the write fails, so the buffer stays, dirty, on the failed list.
    EXPECT_GE(test_buff_evict_pass(0), 2);
    wait_wb_finish();
    ASSERT_TRUE(eventually([&] { return (state_of(b) & BUF_WRITE_DROP) == 0 && ref_of(b) == 0; }));
    EXPECT_EQ(test_buff_cached(SP, 3), b);
    EXPECT_EQ(state_of(b) & (BUF_DIRTY | BUF_WB_FAILED), BUF_DIRTY | BUF_WB_FAILED);
    EXPECT_GT(io.space_errors.load(), 0);
    // Later passes leave it alone; flushes try it again and report the failure.
    test_buff_evict_pass(0);
    EXPECT_EQ(test_buff_cached(SP, 3), b);
    EXPECT_FALSE(flush_all_buffs_ok());
    EXPECT_FALSE(flush_buffs(sys_clock));
    EXPECT_TRUE(state_of(c) & BUF_DIRTY);
    if (!f.short_events) {  // (a short aio completion wrote it all but said less)
        EXPECT_NE(on_disk(SP, 3)[g_blk_size - 1], 0xAB);
    }
    int blocks, free, dirty, lru;
    get_buffer_info(blocks, free, dirty, lru);
    EXPECT_EQ(dirty, 2);

    // The disk is back: the next flush writes both and reports success.
    io.write_fail = 0;
    io.submit_fail = 0;
    io.short_events = 0;
    EXPECT_TRUE(flush_all_buffs_ok());
    EXPECT_EQ(state_of(b) & (BUF_DIRTY | BUF_WB_FAILED), 0);
    EXPECT_EQ(on_disk(SP, 3)[g_blk_size - 1], 0xAB);
    EXPECT_EQ(on_disk(SP, 4)[100], 0xCD);
    get_buffer_info(blocks, free, dirty, lru);
    EXPECT_EQ(dirty, 0);
    // Clean now: eviction drops it.
    test_buff_evict_pass(0);
    test_buff_evict_pass(0);
    EXPECT_EQ(test_buff_cached(SP, 3), nullptr);
}

// A full disk is no media error: a write-back, an eviction's write or a checkpoint's run
// that finds no room leaves the block dirty and reports no space error (which would mark
// the space failed for good), and the block is written once there is room again.
class BuffNoRoomTest : public BuffTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BuffNoRoomTest, AWriteThatFindsNoRoomKeepsTheBlockDirtyAndReportsNoSpaceError) {
    const bool aio = GetParam();
    start_wb(aio);
    Buffer* b = dirty_block(3, 0xAB);
    Buffer* c = dirty_block(4, 0xCD);
    io.write_fail = 3;  // the checkpoint's batch and the synchronous writes
    io.short_events = aio ? 2 : 0;
    // the eviction's single writes, then a checkpoint's batch of the two adjacent blocks
    EXPECT_GE(test_buff_evict_pass(0), 2);
    wait_wb_finish();
    ASSERT_TRUE(eventually([&] { return (state_of(b) & BUF_WRITE_DROP) == 0 && ref_of(b) == 0; }));
    EXPECT_FALSE(flush_all_buffs_ok());
    EXPECT_TRUE(state_of(b) & BUF_DIRTY);
    EXPECT_TRUE(state_of(c) & BUF_DIRTY);
    EXPECT_EQ(io.space_errors.load(), 0);
    io.write_fail = 0;
    io.short_events = 0;
    EXPECT_TRUE(flush_all_buffs_ok());
    EXPECT_EQ(state_of(b) & BUF_DIRTY, 0);
    EXPECT_EQ(on_disk(SP, 3)[g_blk_size - 1], 0xAB);
    EXPECT_EQ(on_disk(SP, 4)[100], 0xCD);
}

INSTANTIATE_TEST_SUITE_P(WriteBack, BuffNoRoomTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Aio" : "Sync"); });

INSTANTIATE_TEST_SUITE_P(Modes, BuffFaultTest,
                         ::testing::Values(WriteFault{"SyncWriteFails", false, 1, 0, 0},
                                           WriteFault{"SyncShortWrite", false, 2, 0, 0},
                                           WriteFault{"AioSubmitRefused", true, 0, 1, 0},
                                           WriteFault{"AioShortCompletion", true, 0, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuffTest, SynchronousWriteBackThreadsWhenIoSetupFails) {
    io.setup_fail = 1;
    start_wb(true, 2);
    EXPECT_FALSE(test_buff_io_is_aio());
    EXPECT_NE(trace().find("io_setup failed"), std::string::npos);
    for (int i = 0; i < 6; i++) dirty_block(10 + i, uint8_t(i + 1));
    // A chunk's flush goes block by block through the write-back threads.
    EXPECT_TRUE(flush_chunk_buffs(SP, 10 * g_blk_size / g_chunk_size));
    EXPECT_EQ(io.writes.load(), 6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(on_disk(SP, 10 + i)[7], i + 1);
    // Nothing in flight: the wait returns at once.
    EXPECT_TRUE(wait_wb_finish());
}

// The checkpoint's flushes write adjacent blocks together: one write per run, the CRC of
// each block as it reached the file, and a failed run leaves each of its blocks dirty.
TEST_F(BuffTest, CheckpointFlushWritesEachRunOfAdjacentBlocksAtOnce) {
    start_wb(true);
    for (int i = 0; i < 5; i++) dirty_block(30 + i, uint8_t(i + 1));
    dirty_block(40, 9);
    EXPECT_TRUE(flush_all_buffs_ok());
    EXPECT_EQ(io.writes.load(), 2);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(on_disk(SP, 30 + i)[7], i + 1);
        EXPECT_FALSE(state_of(test_buff_cached(SP, 30 + i)) & BUF_DIRTY);
    }
    EXPECT_EQ(on_disk(SP, 40)[7], 9);
    for (int i = 0; i < 3; i++) dirty_block(50 + i, uint8_t(0x20 + i));
    io.write_fail = 1;
    EXPECT_FALSE(flush_buffs(sys_clock));
    for (int i = 0; i < 3; i++) EXPECT_TRUE(state_of(test_buff_cached(SP, 50 + i)) & BUF_DIRTY);
    io.write_fail = 0;
    EXPECT_TRUE(flush_all_buffs_ok());
    for (int i = 0; i < 3; i++) EXPECT_EQ(on_disk(SP, 50 + i)[7], 0x20 + i);
}

// Adjacent blocks of a file lie in different groups: with more dirty blocks than one
// batch holds, a batch filled group by group held every fourth block and wrote them one
// by one. The checkpoint claims in file order, so each batch is one run.
struct BuffGroupsTest : BuffTest {
    BuffGroupsTest() {
        groups = 4;
        blocks = 256;
    }
};

TEST_F(BuffGroupsTest, CheckpointFlushClaimsBlocksInFileOrderAcrossGroups) {
    start_wb(true);
    constexpr int N = 600;  // more than two batches
    for (int i = 0; i < N; i++) dirty_block(i, uint8_t(i % 251 + 1));
    EXPECT_TRUE(flush_all_buffs_ok());
    EXPECT_LE(io.writes.load(), 3);
    for (int i = 0; i < N; i += 37) {
        EXPECT_EQ(on_disk(SP, i)[7], i % 251 + 1);
        EXPECT_FALSE(state_of(test_buff_cached(SP, i)) & BUF_DIRTY);
    }
    int blocks_n, free, dirty, lru;
    get_buffer_info(blocks_n, free, dirty, lru);
    EXPECT_EQ(dirty, 0);
}

// A checkpoint holds a block only through its own run's write. While one run's write is
// held, an update of a block of the other run goes through, whether that run is written
// already or not yet claimed (a batch once claimed every block before writing any, and
// hot blocks waited for hundreds of other writes). The flush still writes every block
// dirty before it, and an update made before its block's turn goes out with it.
TEST_F(BuffTest, ACheckpointHoldsABlockOnlyThroughItsOwnRunsWrite) {
    start_wb(true);
    struct Case {
        int held;     // first block of the run whose write is held
        int updated;  // a block of the other run
    };
    int round = 0;
    for (Case c : {Case{30, 40}, Case{40, 30}}) {
        SCOPED_TRACE(c.held);
        const uint8_t fill = uint8_t(0x10 + round++);
        for (int blk : {30, 31, 40, 41}) dirty_block(blk, fill);
        std::atomic<bool> in_write{false}, release{false}, updated{false}, done{false}, flushed{false};
        io.on_write = [&](int space, int blk) {
            if (space != -1 || blk != c.held) return;
            in_write = true;
            while (!release.load()) usleep(1000);
        };
        TestThd flusher([&] {
            flushed = flush_all_buffs_ok();
            done = true;
        });
        ASSERT_TRUE(eventually([&] { return in_write.load(); }));
        TestThd updater([&] {
            Buffer* b = lock_space_buff(SP, c.updated, BUF_LATCH_X, 0);
            page(b)[100] = 0x77;
            unlock_buff(b, 3, false);
            updated = true;
        });
        EXPECT_TRUE(eventually([&] { return updated.load(); }));
        EXPECT_FALSE(done.load());
        release = true;
        updater.join();
        flusher.join();
        io.on_write = nullptr;
        EXPECT_TRUE(flushed.load());
        for (int blk : {30, 31, 40, 41}) EXPECT_EQ(on_disk(SP, blk)[7], fill) << blk;
        if (c.updated > c.held) EXPECT_EQ(on_disk(SP, c.updated)[100], 0x77);
        EXPECT_TRUE(flush_all_buffs_ok());
        EXPECT_EQ(on_disk(SP, c.updated)[100], 0x77);
        EXPECT_FALSE(state_of(test_buff_cached(SP, c.updated)) & BUF_DIRTY);
    }
}

TEST_F(BuffTest, FlushByTimeWritesOnlyWhatWasDirtyByThen) {
    start_wb(false);
    uint32_t saved = sys_clock;
    sys_clock = 1000;
    dirty_block(20, 1);
    sys_clock = 2000;
    dirty_block(21, 2);
    EXPECT_TRUE(flush_buffs(500));
    EXPECT_EQ(io.writes.load(), 0);
    EXPECT_TRUE(flush_buffs(1000));
    EXPECT_EQ(io.writes.load(), 1);
    EXPECT_EQ(on_disk(SP, 20)[0], 1);
    EXPECT_TRUE(state_of(test_buff_cached(SP, 21)) & BUF_DIRTY);
    EXPECT_TRUE(flush_buffs(2000));
    // Across the wrap of the 32-bit clock.
    sys_clock = 0xFFFFFFF0u;
    dirty_block(22, 3);
    EXPECT_TRUE(flush_buffs(5));
    EXPECT_FALSE(state_of(test_buff_cached(SP, 22)) & BUF_DIRTY);
    sys_clock = saved;
}

TEST_F(BuffTest, WriteThroughFailureLeavesTheBufferDirty) {
    Buffer* b = lock_space_buff(SP, 6, BUF_LATCH_X, BUF_NEW_BLK);
    memset(page(b) + 24, 0x42, 100);
    io.write_fail = 1;
    unlock_buff_wt(b, 3);
    EXPECT_TRUE(state_of(b) & BUF_DIRTY);
    EXPECT_EQ(ref_of(b), 0);
    EXPECT_EQ(_curr_thd->held_count, 0);
    io.write_fail = 0;
    b = lock_space_buff(SP, 6, BUF_LATCH_X, 0);
    unlock_buff_wt(b, 3);
    EXPECT_FALSE(state_of(b) & BUF_DIRTY);
    EXPECT_EQ(on_disk(SP, 6)[30], 0x42);
}

// A write-through group writes each block it deferred once, at its end: two changes of
// one block are one write, nothing reaches the file before the end, an inner end writes
// what is deferred so far, and outside a group the write goes through at once.
TEST_F(BuffTest, AWriteThroughGroupWritesEachDeferredBlockOnceAtItsEnd) {
    auto change = [&](int blk, uint8_t v) {
        Buffer* b = lock_space_buff(SP, blk, BUF_LATCH_X, BUF_NEW_BLK);
        page(b)[40] = v;
        unlock_buff_wt_grouped(b, 3);
        return b;
    };
    buff_wt_group_begin();
    Buffer* a = change(7, 1);
    change(7, 2);
    Buffer* b = change(8, 3);
    EXPECT_EQ(io.writes.load(), 0);
    EXPECT_TRUE(state_of(a) & BUF_DIRTY);
    EXPECT_EQ(_curr_thd->held_count, 0);
    buff_wt_group_begin();
    change(9, 4);
    buff_wt_group_end();  // the inner end writes all three
    EXPECT_EQ(io.writes.load(), 3);
    EXPECT_EQ(on_disk(SP, 7)[40], 2);
    EXPECT_EQ(on_disk(SP, 8)[40], 3);
    EXPECT_EQ(on_disk(SP, 9)[40], 4);
    EXPECT_FALSE(state_of(a) & BUF_DIRTY);
    EXPECT_FALSE(state_of(b) & BUF_DIRTY);
    change(8, 5);
    EXPECT_EQ(io.writes.load(), 3);
    buff_wt_group_end();
    EXPECT_EQ(io.writes.load(), 4);
    EXPECT_EQ(on_disk(SP, 8)[40], 5);
    EXPECT_EQ(ref_of(b), 0);
    // No group open: at once.
    change(7, 6);
    EXPECT_EQ(io.writes.load(), 5);
    EXPECT_EQ(on_disk(SP, 7)[40], 6);
}

TEST_F(BuffTest, AnEncipheredStoresBlockReachesTheFileEncipheredAndComesBackInClear) {
    EncryptorDir enc;
    create_encryptor("e2", 2, "block key", 9);
    Buffer* b = lock_space_buff(SP, 12, BUF_LATCH_X, BUF_NEW_BLK);
    for (int i = 24; i < g_blk_size; i++) page(b)[i] = uint8_t(i * 7 + 1);
    blk_set_encry_id(b->block, 2);
    std::vector<uint8_t> plain(page(b), page(b) + g_blk_size);
    unlock_buff_wt(b, 3);
    ASSERT_FALSE(state_of(b) & BUF_DIRTY);
    std::vector<uint8_t> disk = on_disk(SP, 12);
    EXPECT_EQ(disk[BLK_OFF_ENCRY], 2);
    int same = 0;
    for (int i = 24; i < g_blk_size; i++) same += disk[i] == plain[i];
    EXPECT_LT(same, g_blk_size / 16) << "the body reached the file in clear";
    // Read back from the file: deciphered before anyone sees it.
    yield_buff(SP, 12);
    ASSERT_EQ(test_buff_cached(SP, 12), nullptr);
    b = lock_space_buff(SP, 12, BUF_LATCH_S, 0);
    EXPECT_TRUE(std::equal(page(b) + 24, page(b) + g_blk_size, plain.begin() + 24));
    unlock_buff(b, 3, false);

    // An id that names no encryptor is never written in clear: the write fails.
    b = lock_space_buff(SP, 13, BUF_LATCH_X, BUF_NEW_BLK);
    memset(page(b) + 24, 0x5A, size_t(g_blk_size - 24));
    blk_set_encry_id(b->block, 9);
    unlock_buff_wt(b, 3);
    EXPECT_TRUE(state_of(b) & BUF_DIRTY);
    EXPECT_NE(on_disk(SP, 13)[100], 0x5A);
    clr_buff_dirty(SP, 13);
}

TEST_F(BuffTest, YieldDropsADirtyBlockUnwrittenAndClearDirtyKeepsIt) {
    dirty_block(7, 9);
    yield_buff(SP, 7);
    EXPECT_EQ(test_buff_cached(SP, 7), nullptr);
    EXPECT_EQ(on_disk(SP, 7)[0], 0);
    Buffer* b = dirty_block(8, 9);
    clr_buff_dirty(SP, 8);
    EXPECT_EQ(test_buff_cached(SP, 8), b);
    EXPECT_FALSE(state_of(b) & BUF_DIRTY);
    int blocks, free, dirty, lru;
    get_buffer_info(blocks, free, dirty, lru);
    EXPECT_EQ(dirty, 0);
    yield_buff(SP, 9);  // not cached: nothing
}

namespace {
std::atomic<int> race_phase{0};
// The hook of the test below: while the checkpoint's write has its grant but not yet its
// pin back, a reader pins the buffer through the mutex-free path.
void reader_pins_meanwhile(Buffer*) {
    race_phase = 1;
    for (int i = 0; i < 2000 && race_phase.load() < 2; i++) usleep(1000);
}
}  // namespace

// A checkpoint's write of a block another thread holds exclusively waits for the shared
// latch. The grant reopens the mutex-free path, so readers may pin the block before the
// writer has the group mutex again: their pins count. The pool lost them (the latch looked
// free with a reader inside, and the write's start erased the pin), and the next exclusive
// holder's latch went with the write's end: its release found the buffer free and the
// server stopped on an assertion, under the write-load test's sustained updates.
// A block claimed by a checkpoint's batch is neither dirty nor a write-back request: a
// flush of the same space that counts its blocks on disk once wait_wb_finish returns must
// wait for that batch (a global store's change, acknowledged after such a flush, was
// lost by a kill while the checkpoint still held its block).
TEST_F(BuffTest, AWaitForWritesAlsoWaitsForBlocksAnotherFlushHasClaimed) {
    start_wb(true);
    dirty_block(30, 7);
    std::atomic<bool> in_write{false}, release{false}, waited{false};
    io.on_write = [&](int space, int) {
        if (space != -1) return;  // the batch path
        in_write = true;
        while (!release.load()) usleep(1000);
    };
    TestThd flusher([] { flush_buffs(sys_clock); });
    ASSERT_TRUE(eventually([&] { return in_write.load(); }));
    TestThd waiter([&] {
        wait_wb_finish();
        waited = true;
    });
    usleep(50 * 1000);
    EXPECT_FALSE(waited.load());
    release = true;
    waiter.join();
    flusher.join();
    io.on_write = nullptr;
    EXPECT_TRUE(waited.load());
    EXPECT_EQ(on_disk(SP, 30)[7], 7);
}

TEST_F(BuffTest, AWriteThatWaitedForAnExclusiveHolderKeepsThePinsReadersTookMeanwhile) {
    start_wb(false);
    // Cached and on its LRU list, then latched exclusively and changed (dirty).
    dirty_block(30, 1);
    Buffer* b = lock_space_buff(SP, 30, BUF_LATCH_X, 0);
    ASSERT_NE(b, nullptr);
    reinterpret_cast<uint8_t*>(b->block)[100] = 2;
    race_phase = 0;
    test_buff_after_shared_wait = reader_pins_meanwhile;
    uint64_t fast_before = test_buff_fast_hits();
    std::atomic<bool> released{false}, pinned{false};
    TestThd reader([&] {
        while (race_phase.load() < 1) usleep(1000);
        Buffer* r = lock_space_buff(SP, 30, BUF_LATCH_S, 0);
        pinned = r == b;
        race_phase = 2;
        while (race_phase.load() < 3) usleep(1000);
        if (race_phase.load() == 3) {
            unlock_buff(r, 1, false);
            released = true;
        } else {
            thd_pop_held(r);  // the pool lost track already: leave it alone
        }
    });
    TestThd writer([] { flush_buffs(sys_clock); });
    ASSERT_TRUE(eventually([&] { return waiters_of(b) == 1; }));  // the write waits for the latch
    unlock_buff(b, 1, false);
    writer.join();
    test_buff_after_shared_wait = nullptr;
    ASSERT_TRUE(pinned.load());
    EXPECT_GT(test_buff_fast_hits(), fast_before);  // the reader took the mutex-free path
    // The write is done, the reader still holds its shared latch.
    bool held = (state_of(b) & BUF_LATCH_MASK) == BUF_LATCH_S && ref_of(b) == 1;
    EXPECT_TRUE(held) << "state " << state_of(b) << ", ref " << ref_of(b);
    race_phase = held ? 3 : 4;
    reader.join();
    if (!held) return;
    EXPECT_TRUE(released.load());
    EXPECT_EQ(ref_of(b), 0);
    EXPECT_EQ(state_of(b) & BUF_LATCH_MASK, 0);
    EXPECT_EQ(on_disk(SP, 30)[100], 2);
    // An exclusive latch is granted and given back as ever.
    Buffer* x = lock_space_buff(SP, 30, BUF_LATCH_X, 0);
    ASSERT_EQ(x, b);
    unlock_buff(x, 1, false);
    EXPECT_EQ(ref_of(b), 0);
}

// A pool big enough for two 1 MiB pieces of a chunk.
struct BuffLoadTest : BuffTest {
    int saved_chunk = 0;
    BuffLoadTest() { blocks = 512; }
    void SetUp() override {
        BuffTest::SetUp();
        saved_chunk = g_chunk_size;
        g_chunk_size = 8 << 20;
    }
    void TearDown() override {
        g_chunk_size = saved_chunk;
        BuffTest::TearDown();
    }
};

TEST_F(BuffLoadTest, FailedLoadReleasesEveryLatchItTookAndRaises329) {
    Buffer* cached = lock_space_buff(SP, 3, BUF_LATCH_S, 0);
    unlock_buff(cached, 3, false);
    int blocks, free_before, dirty, lru;
    get_buffer_info(blocks, free_before, dirty, lru);
    io.read_fail = 1;
    OMEx e = catch_ex([] { load_chunk_buffs(SP, 0, 200, 77); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_BLK_ERROR);
    EXPECT_NE(last_err_text().find("77"), std::string::npos) << last_err_text();
    int free_after;
    get_buffer_info(blocks, free_after, dirty, lru);
    EXPECT_EQ(free_after, free_before);
    EXPECT_EQ(test_buff_cached(SP, 3), cached);
    EXPECT_EQ(test_buff_cached(SP, 0), nullptr);
    EXPECT_EQ(test_buff_cached(SP, 100), nullptr);
    // No latch was left behind: another thread gets the blocks once the file reads.
    io.read_fail = 0;
    put_on_disk(SP, 5, 0x31);
    std::atomic<bool> ok{false};
    TestThd t([&] {
        Buffer* b = lock_space_buff(SP, 5, BUF_LATCH_X, 0);
        ok = b && page(b)[9] == 0x31;
        unlock_buff(b, 3, false);
    });
    t.join();
    EXPECT_TRUE(ok);
    // A good load: every block of both pieces cached and unlatched; loading again reads
    // nothing and only raises the buffers' rank (priority 1).
    load_chunk_buffs(SP, 0, 200, 77);
    for (int blk : {0, 1, 127, 128, 255}) {
        Buffer* b = test_buff_cached(SP, blk);
        ASSERT_NE(b, nullptr) << blk;
        EXPECT_EQ(ref_of(b), 0);
    }
    EXPECT_EQ(test_buff_cached(SP, 256), nullptr);
    int reads = io.reads;
    load_chunk_buffs(SP, 0, 200, 77);
    EXPECT_EQ(io.reads.load(), reads);
    EXPECT_EQ(test_buff_cached(SP, 0)->priority, 1);
}

// --- the write-ahead rule against the real redo writer

namespace {
Gate redo_gate;
std::atomic<bool> redo_gate_on{false};
ssize_t gated_redo_pwrite(int fd, const void* b, size_t n, off_t o) {
    if (redo_gate_on) redo_gate.pass();
    return ::pwrite(fd, b, n, o);
}
const FileOps gated_file_ops = [] {
    FileOps o = file_ops_default;
    o.pwrite = gated_redo_pwrite;
    return o;
}();
// The redo log refuses a flush, as a closed or failed log does (3146).
// The log refuses while redo_refused holds; the seam itself stays put, since the
// write-back threads read it while the test runs.
std::atomic<bool> redo_refused{false};
void refused_redo_flush(uint64_t at) {
    if (redo_refused.load()) om_raise(ERR_LVL_SYSEX, ERR_IO_FAILED, "redo log failed");
    fake_ops.flush_redo_log(at);
}

struct RefusedRedo {
    const char* name;
    bool aio;
    bool by_checkpoint;  // the checkpoint's batches (else a write-back request)
};

// A block an eviction pass took off its dirty list is neither dirty nor a write request
// while its redo flush holds the write up: a checkpoint's flush waits for that write too,
// or it would count the block on disk (and the checkpoint would pass its change) without it.
Gate evict_redo_gate;
void gated_evict_redo(uint64_t at) {
    evict_redo_gate.pass();
    fake_ops.flush_redo_log(at);
}

TEST_F(BuffTest, ACheckpointWaitsForTheWritesAnEvictionPassHasInHand) {
    static BuffIoOps ops;  // outlives the body: the teardown stops the threads reading it
    ops = fake_ops;
    ops.flush_redo_log = gated_evict_redo;
    buff_io_ops = &ops;
    start_wb(false);
    Buffer* b = dirty_block(12, 0x5C);
    b->xpos = 4096;
    evict_redo_gate.close();
    TestThd evictor([] { EXPECT_GE(test_buff_evict_pass(0), 1); });
    evict_redo_gate.wait_for_waiters(1);
    const uint64_t waits = test_wb_hand_waits();
    std::atomic<bool> flushed{false};
    TestThd flusher([&] {
        EXPECT_TRUE(flush_all_buffs_ok());
        flushed = true;
    });
    ASSERT_TRUE(eventually([&] { return flushed.load() || test_wb_hand_waits() > waits; }));
    EXPECT_FALSE(flushed.load());
    EXPECT_NE(on_disk(SP, 12)[100], 0x5C);
    evict_redo_gate.open();
    flusher.join();
    evictor.join();
    EXPECT_TRUE(flushed.load());
    EXPECT_EQ(on_disk(SP, 12)[100], 0x5C);
}


class BuffRefusedRedoTest : public BuffTest, public ::testing::WithParamInterface<RefusedRedo> {};

// A block whose redo cannot be made durable (the log closed at a stop, or failed) is not
// written and stays dirty; nothing reached its file, so its space is sound: no space error.
// A write-back request once reported one here, and a stop under load marked the undo
// space failed for good.
TEST_P(BuffRefusedRedoTest, AWriteRefusedByTheRedoLogKeepsTheBlockDirtyAndReportsNoSpaceError) {
    const RefusedRedo c = GetParam();
    static BuffIoOps ops;  // outlives the body: the teardown stops the threads reading it
    ops = fake_ops;
    ops.flush_redo_log = refused_redo_flush;
    redo_refused = true;
    buff_io_ops = &ops;
    start_wb(c.aio);
    Buffer* b = dirty_block(3, 0xAB);
    b->xpos = 4096;
    if (c.by_checkpoint) {
        EXPECT_FALSE(flush_all_buffs_ok());
    } else {
        EXPECT_GE(test_buff_evict_pass(0), 1);
        wait_wb_finish();
    }
    ASSERT_TRUE(eventually([&] { return ref_of(b) == 0; }));
    EXPECT_EQ(io.space_errors.load(), 0);
    EXPECT_EQ(io.writes.load(), 0);
    EXPECT_EQ(test_buff_cached(SP, 3), b);
    EXPECT_TRUE(state_of(b) & BUF_DIRTY);
    // The log takes the flush again: the block is written and clean.
    redo_refused = false;
    EXPECT_TRUE(flush_all_buffs_ok());
    EXPECT_EQ(state_of(b) & BUF_DIRTY, 0);
    EXPECT_EQ(on_disk(SP, 3)[g_blk_size - 1], 0xAB);
}

INSTANTIATE_TEST_SUITE_P(Paths, BuffRefusedRedoTest,
                         ::testing::Values(RefusedRedo{"SyncWriteBack", false, false},
                                           RefusedRedo{"AioWriteBack", true, false},
                                           RefusedRedo{"CheckpointBatch", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

std::atomic<uint64_t> wrt_at_block_write{0};
void record_redo_pos(int, int) { wrt_at_block_write = xlog_wrt_pos(); }
}  // namespace

struct BuffRedoTest : RedoTest {
    FakeIo io;
    BuffIoOps ops = fake_ops;
    void SetUp() override {
        RedoTest::SetUp();
        fio = &io;
        ops.flush_redo_log = flush_redo_log;
        buff_io_ops = &ops;
        std::string p = root + "/space5.dbf";
        int fd = open(p.c_str(), O_RDWR | O_CREAT, 0660);
        ASSERT_GE(fd, 0);
        io.fds[SP] = fd;
        test_buff_thds_reset();
        test_buff_build(1, 16);
        test_buff_io_init(false);
    }
    void TearDown() override {
        redo_gate_on = false;
        redo_gate.open();
        stop_wb_thds();
        test_buff_io_destroy();
        test_buff_destroy();
        buff_io_ops = &buff_io_ops_default;
        close(io.fds[SP]);
        fio = nullptr;
        RedoTest::TearDown();
    }
};

TEST_F(BuffRedoTest, BlockWriteWaitsForTheRedoWriterToPassItsLastChange) {
    TestThd wb(sync_wb_daem, 6);
    auto first = make_item(100, 3);
    reg_redo_item(first.data(), 100);  // the change of interest is not at position 0
    flush_redo_log(0);
    redo_gate.close();
    redo_gate_on = true;
    file_ops = &gated_file_ops;
    auto item = make_item(200, 7);
    uint64_t pos = reg_redo_item(item.data(), 200);
    EXPECT_GT(pos, 0u);
    Buffer* b = lock_space_buff(SP, 2, BUF_LATCH_X, BUF_NEW_BLK);
    memset(BuffTest::page(b) + 24, 0x3C, 64);
    b->xpos = pos;
    unlock_buff(b, 3, false);
    io.on_write = record_redo_pos;
    std::atomic<bool> done{false};
    TestThd flusher([&] {
        EXPECT_TRUE(flush_all_buffs_ok());
        done = true;
    });
    redo_gate.wait_for_waiters(1);  // the redo writer is stuck before the item reaches disk
    usleep(30000);
    EXPECT_FALSE(done);
    EXPECT_EQ(io.writes.load(), 0);
    EXPECT_LE(xlog_wrt_pos(), pos);
    redo_gate_on = false;
    redo_gate.open();
    flusher.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(io.writes.load(), 1);
    EXPECT_GT(wrt_at_block_write.load(), pos);
    auto disk = [&] {
        std::vector<uint8_t> v((size_t)g_blk_size);
        EXPECT_EQ(::pread(io.fds[SP], v.data(), v.size(), off_t(2) * g_blk_size), ssize_t(v.size()));
        return v;
    }();
    EXPECT_EQ(disk[30], 0x3C);
    // The check word is the redo position modulo 65535.
    EXPECT_EQ(get_u16le(disk.data() + BLK_OFF_CHECK), uint16_t(pos % 65535));
    stop_wb_thds();
}

// Each run of a checkpoint waits for its own blocks' redo only: a run whose last change
// is on disk is written while a later run waits for the redo writer.
TEST_F(BuffRedoTest, ARunWaitsOnlyForItsOwnBlocksRedo) {
    TestThd wb(sync_wb_daem, 6);
    auto first = make_item(100, 3);
    uint64_t durable = reg_redo_item(first.data(), 100);
    flush_redo_log(0);
    redo_gate.close();
    redo_gate_on = true;
    file_ops = &gated_file_ops;
    auto item = make_item(200, 7);
    uint64_t pos = reg_redo_item(item.data(), 200);
    for (auto [blk, xpos] : {std::pair{2, durable}, std::pair{9, pos}}) {
        Buffer* b = lock_space_buff(SP, blk, BUF_LATCH_X, BUF_NEW_BLK);
        memset(BuffTest::page(b) + 24, 0x40 + blk, 64);
        b->xpos = xpos;
        unlock_buff(b, 3, false);
    }
    std::atomic<int> last_blk{-1};
    io.on_write = [&](int, int blk) {
        record_redo_pos(0, 0);
        last_blk = blk;
    };
    std::atomic<bool> done{false};
    TestThd flusher([&] {
        EXPECT_TRUE(flush_all_buffs_ok());
        done = true;
    });
    redo_gate.wait_for_waiters(1);
    EXPECT_TRUE(eventually([&] { return io.writes.load() == 1; }));
    EXPECT_EQ(last_blk.load(), 2);
    usleep(30000);
    EXPECT_FALSE(done);
    EXPECT_EQ(io.writes.load(), 1);  // block 9's run waits for its redo
    redo_gate_on = false;
    redo_gate.open();
    flusher.join();
    io.on_write = nullptr;
    EXPECT_EQ(io.writes.load(), 2);
    EXPECT_EQ(last_blk.load(), 9);
    EXPECT_GT(wrt_at_block_write.load(), pos);
    stop_wb_thds();
}
