// test_store.cpp: local and temporary stores over real tablespaces and the real buffer
// pool: the record's bytes and place in the control table, a new instance's first store,
// growing the table by a batch, chunks kept, given back and never owned twice, chains,
// the memory-only duplicate mask, the redo appliers, and the temporary stores' numbering,
// reuse and drops.
#include "space_fixture.h"
#include "store_fixture.h"
#include "core/base/cluster_facts.h"
#include "storage/heap/ov_store.h"
#include "storage/store/store.h"
#include "storage/store/store_test_hooks.h"
#include "storage/file/data_file_test_hooks.h"
#include "storage/store/gstore_seam.h"
#include "storage/store/store_views.h"
#include "core/threads/event_centre.h"
#include "core/mutex_guard.h"
#include <map>
#include <atomic>
#include <memory>
#include <thread>
#include "storage/store/tmp_store.h"
#include "core/threads/maint_thds.h"
#include "txn/recovery/checkpoint.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"
#include "txn/txn_init.h"

namespace {

// A system space (a 1 MB first step, growable), two data spaces and a temporary space,
// a synchronous write-back thread, then the table of a new instance.
struct StoreTest : SpaceTest {
    Tablespace *sys = nullptr, *d1 = nullptr, *d2 = nullptr, *tmp = nullptr;
    int saved_wt = 0;
    std::thread wb;

    void SetUp() override {
        SpaceTest::SetUp();
        wb = start_sync_wb();
        saved_wt = g_cata_write_through;
        g_cata_write_through = 0;  // scratch files: no write-through per record
        sys = make_sys_space();
        ASSERT_NE(sys, nullptr);
        d1 = make("D1", {{"/DATA/D1.DBF", 8, -1, 4}});
        d2 = make("D2", {{"/DATA/D2.DBF", 8, -1, 4}});
        tmp = make("T1", {{"/TEMP/T1.DBF", 8, -1, 4}}, SPACE_TEMP);
        ASSERT_TRUE(d1 && d2 && tmp);
        reset_store_tables();
        init_stores();
        init_tmp_store_mgr();
    }
    void TearDown() override {
        stop_sync_wb(wb);
        reset_store_tables();
        ov_store_ops = &ov_store_ops_default;
        g_cata_write_through = saved_wt;
        SpaceTest::TearDown();
    }
    // The 80 stored bytes of a record, read through the pool.
    std::vector<uint8_t> stored(uint32_t sto) {
        Buffer* b = lock_space_buff(sys_space_id, store_ctl_blk(sto), BUF_LATCH_S, BUF_NO_CHECK);
        EXPECT_NE(b, nullptr);
        if (!b) return {};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(b->block) + store_ctl_off(sto);
        std::vector<uint8_t> v(p, p + STORE_REC_SIZE);
        unlock_buff(b, 1, false);
        return v;
    }
    // Writes every cached block, drops them all and loads the table from the files.
    void reload() {
        ASSERT_TRUE(flush_all_buffs_ok()) << trace();
        yield_all_buffs();
        reload_stores();
        statistics_store_num();
    }
    // Puts a store back at the head of the free list as a free record keeping its chunk
    // (what freeing a dropped store leaves).
    void free_keeping_chunk(Store* s) {
        Store* a2 = store_rec(STORE_FREE_ANCHOR);
        store_set_state_bits(s, STORE_FREE);
        s->NEXT_NO = a2->NEXT_NO;
        a2->NEXT_NO = s->STORE_NO;
        free_store_num++;
        save_store_ctl(s, true, false);
        save_store_ctl(a2, true, false);
    }
    bool sys_mutex_free() {
        if (pthread_mutex_trylock(&sys_space->mutex) != 0) return false;
        pthread_mutex_unlock(&sys_space->mutex);
        return true;
    }
};

TEST(StoreFormat, GoldenRecordAndItsPlaceInTheControlTable) {
    Store s = {};
    s.STORE_NO = 3;
    s.GSTO_NO = 42;
    s.CHUNK_NO = 1;
    s.SPACE_ID = 259;
    s.HOT_BLK_NO = -1;
    s.ROOT_BLK_NO = -1;
    s.flags_a = uint8_t(STORE_MAJOR << STO_STA_SHIFT);
    s.flags_b = STO_CHAIN_HEAD;
    s.ROW_NUM = 2;
    s.DEL_NUM = 1;
    s.DUP_MASK = 0xFF;  // memory only
    s.LSN = 1;
    uint8_t out[STORE_REC_SIZE];
    store_encode(&s, out);
    const uint8_t golden[STORE_REC_SIZE] = {
        0x03, 0, 0, 0, 0,    0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0,     // 0-15
        0x2A, 0, 0, 0, 0x01, 0, 0, 0, 0,    0,    0x03, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,  // 16-31
        0,    0, 0, 0, 0,    0, 0, 0, 0x20, 0x10, 0,    0,    0,    0,    0,    0,     // 32-47
        0,    0, 0, 0, 0,    0, 0, 0, 0x02, 0,    0,    0,    0x01, 0,    0,    0,     // 48-63
        0,    0, 0, 0, 0,    0, 0, 0, 0x01, 0,    0,    0,    0,    0,    0,    0,     // 64-79
    };
    EXPECT_EQ(0, memcmp(out, golden, STORE_REC_SIZE));
    Store back;
    store_decode(out, &back);
    s.DUP_MASK = 0;
    EXPECT_EQ(0, memcmp(&back, &s, sizeof s));
    // 102 records per 8 KB block, from byte 24 (after the block CRC).
    EXPECT_EQ(store_recs_per_blk(), 102);
    EXPECT_EQ(store_ctl_blk(3), 0);
    EXPECT_EQ(store_ctl_off(3), 264);
    EXPECT_EQ(store_ctl_blk(205), 2);
    EXPECT_EQ(store_ctl_off(205), 104);
    EXPECT_EQ(store_ctl_off(101), 24 + 101 * 80);
    EXPECT_LE(store_ctl_off(101) + STORE_REC_SIZE, 8192);
}

TEST_F(StoreTest, NewInstanceAnswersStore3AndSpaceZeroGivesAChunklessRecord) {
    EXPECT_EQ(free_store_num, 65533);
    EXPECT_EQ(store_rec(STORE_FREE_ANCHOR)->NEXT_NO, 3u);
    EXPECT_EQ(store_rec(STORE_DELAY_ANCHOR)->NEXT_NO, 0u);
    EXPECT_EQ(store_rec(STORE_DROP_ANCHOR)->NEXT_NO, 0u);
    Store* s = create_store(7, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->STORE_NO, 3u);
    EXPECT_EQ(s->LSN, 1u);
    EXPECT_EQ(s->HOT_BLK_NO, -1);
    EXPECT_EQ(s->ROOT_BLK_NO, -1);
    EXPECT_EQ(s->SPACE_ID, d1->id);
    EXPECT_GT(s->CHUNK_NO, 0);
    EXPECT_TRUE(is_used_unit(d1, s->CHUNK_NO));
    EXPECT_TRUE(s->flags_b & STO_CHAIN_HEAD);
    EXPECT_EQ(store_state(s), STORE_MAJOR);
    EXPECT_EQ(get_store(3), s);
    EXPECT_EQ(get_store_num(), 1);
    EXPECT_EQ(get_major_num(), 1);
    EXPECT_EQ(free_store_num, 65532);
    std::vector<uint8_t> img = stored(3);
    uint8_t want[STORE_REC_SIZE];
    store_encode(s, want);
    EXPECT_EQ(0, memcmp(img.data(), want, STORE_REC_SIZE));

    // Space 0: a record with no chunk, which get_store does not answer; no bitmap changes.
    int d1_free = d1->free_chunks, d2_free = d2->free_chunks;
    Store* z = create_store(0, 0, STORE_MAJOR, 0, 0, 0, 0);
    EXPECT_EQ(z->STORE_NO, 4u);
    EXPECT_EQ(z->CHUNK_NO, 0);
    EXPECT_EQ(z->SPACE_ID, 0);
    EXPECT_EQ(get_store(4), nullptr);
    EXPECT_EQ(get_store_lsn(4), 0u);
    Store copy;
    EXPECT_FALSE(get_store(4, copy));
    EXPECT_EQ(copy.STORE_NO, 0u);
    EXPECT_EQ(d1->free_chunks, d1_free);
    EXPECT_EQ(d2->free_chunks, d2_free);
    EXPECT_EQ(get_store(9999), nullptr);   // free, never had a chunk
    EXPECT_EQ(get_store(70000), nullptr);  // no such batch
    EXPECT_EQ(get_store_lsn(70000), 0u);

    // The table reads back from the control table as it stood.
    int chunk = s->CHUNK_NO;
    reload();
    ASSERT_NE(get_store(3), nullptr);
    EXPECT_EQ(get_store(3)->CHUNK_NO, chunk);
    EXPECT_EQ(store_rec(STORE_FREE_ANCHOR)->NEXT_NO, 5u);
    EXPECT_EQ(free_store_num, 65531);
    EXPECT_EQ(store_batch_num.load(), 1);
}

TEST_F(StoreTest, TheLastFreeRecordEmptiesTheListAndTheNextAddsBatch1) {
    for (int i = 0; i < 65533; i++) {
        Store* s = create_store(0, 0, STORE_MAJOR, 0, 0, 0, 0);
        ASSERT_EQ(s->STORE_NO, uint32_t(3 + i));
    }
    EXPECT_EQ(store_rec(STORE_FREE_ANCHOR)->NEXT_NO, 0u);
    EXPECT_EQ(free_store_num, 0);
    int32_t before = sys->total_chunks;
    Store* s = create_store(0, 0, STORE_MAJOR, 0, 0, 0, 0);
    EXPECT_EQ(s->STORE_NO, 65536u);
    EXPECT_EQ(store_batch_num.load(), 2);
    EXPECT_EQ(free_store_num, 65535);
    EXPECT_EQ(store_rec(STORE_FREE_ANCHOR)->NEXT_NO, 65537u);
    // 131,072 records in 1,286 control blocks: 11 chunks of 1 MB.
    EXPECT_GT(sys->total_chunks, before);
    EXPECT_GE(int64_t(sys->total_chunks) * 128, int64_t(store_ctl_blk(131071)) + 1);
    reload();
    EXPECT_EQ(store_batch_num.load(), 2);
    EXPECT_EQ(store_rec(131071)->STORE_NO, 131071u);
    EXPECT_EQ(store_rec(131071)->NEXT_NO, 0u);
    EXPECT_EQ(store_rec(65536)->LSN, 1u);
    EXPECT_EQ(free_store_num, 65535);
}

TEST_F(StoreTest, SystemSpaceThatCannotGrowRaises1144WithTheMutexReleased) {
    for (int i = 0; i < 65533; i++) create_store(0, 0, STORE_MAJOR, 0, 0, 0, 0);
    for (DataFile* f = sys->files; f; f = f->next) f->max_size = f->size;  // no growth left
    OMEx e = catch_ex([] { create_store(0, 0, STORE_MAJOR, 0, 0, 0, 0); });
    EXPECT_EQ(e.number, ERR_SYS_SPACE_EXTEND);
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_TRUE(sys_mutex_free());
    EXPECT_EQ(store_batch_num.load(), 1);
    EXPECT_EQ(store_rec(STORE_FREE_ANCHOR)->NEXT_NO, 0u);
}

TEST_F(StoreTest, KeptChunkIsReusedInItsSpaceAndGivenBackForAnother) {
    Store* s = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    int chunk = s->CHUNK_NO;
    free_keeping_chunk(s);
    // The same space: the same chunk, no bitmap work.
    int free1 = d1->free_chunks;
    Store* again = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    EXPECT_EQ(again, s);
    EXPECT_EQ(again->CHUNK_NO, chunk);
    EXPECT_EQ(d1->free_chunks, free1);
    // Another space: a chunk there, and the kept one back in its space.
    free_keeping_chunk(s);
    Store* moved = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d2->id);
    EXPECT_EQ(moved, s);
    EXPECT_EQ(moved->SPACE_ID, d2->id);
    EXPECT_FALSE(is_used_unit(d1, chunk));
    EXPECT_EQ(d1->free_chunks, free1 + 1);
    EXPECT_NE(trace().find("free space chunk(" + std::to_string(d1->id) + "," + std::to_string(chunk) +
                           "),want space " + std::to_string(d2->id)),
              std::string::npos);
    // Any space (-1): the kept chunk is used as it is.
    free_keeping_chunk(s);
    Store* any = create_store(0, 0, STORE_MAJOR, 0, 0, 0, -1);
    EXPECT_EQ(any->SPACE_ID, d2->id);
    EXPECT_EQ(any->CHUNK_NO, moved->CHUNK_NO);
    // A failed chunk is forgotten, never given back to its space, whatever is asked.
    int failed = any->CHUNK_NO;
    free_keeping_chunk(s);
    s->flags_b |= STO_MEDIA_ERROR;
    Store* fresh = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    EXPECT_EQ(fresh, s);
    EXPECT_EQ(fresh->SPACE_ID, d1->id);
    EXPECT_FALSE(fresh->flags_b & STO_MEDIA_ERROR);
    EXPECT_TRUE(is_used_unit(d2, failed));
    EXPECT_NE(trace().find("chunk " + std::to_string(failed) + " media err"), std::string::npos);
}

TEST_F(StoreTest, NoChunkLeavesTheKeptOneOwnedOnceAcrossAReload) {
    Tablespace* full = make("FULL", {{"/DATA/FULL.DBF", 1, 1, 1}});  // chunk 0 only: bitmaps
    ASSERT_NE(full, nullptr);
    Store* s = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    uint32_t sto = s->STORE_NO;
    int chunk = s->CHUNK_NO;
    free_keeping_chunk(s);
    int32_t free_n = free_store_num;
    OMEx e = catch_ex([&] { create_store(0, 0, STORE_MAJOR, 0, 0, 0, full->id); });
    EXPECT_EQ(e.number, ERR_DISK_SPACE);
    EXPECT_TRUE(sys_mutex_free());
    // Nothing moved: the record heads the free list with its chunk, still in use in d1.
    EXPECT_EQ(store_rec(STORE_FREE_ANCHOR)->NEXT_NO, sto);
    EXPECT_EQ(free_store_num, free_n);
    EXPECT_EQ(s->CHUNK_NO, chunk);
    EXPECT_TRUE(is_used_unit(d1, chunk));
    reload();
    Store* r = store_rec(sto);
    EXPECT_EQ(r->SPACE_ID, d1->id);
    EXPECT_EQ(r->CHUNK_NO, chunk);
    EXPECT_TRUE(is_used_unit(d1, chunk));
    // The next allocation in d1 is another chunk, and the record reuses its own.
    int sp = d1->id;
    int other = alloc_chunk(0, sp);
    EXPECT_NE(other, chunk);
    EXPECT_EQ(create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id)->CHUNK_NO, chunk);
}

TEST_F(StoreTest, ChainOfThreeSeeksBothWaysAndReadsBack) {
    Store* head = create_store(9, 0, STORE_MAJOR, 3, 0, 0, d1->id);
    Store* second = append_store(head, d1->id);
    Store* third = append_store(second, d2->id);
    EXPECT_EQ(head->HEAD_TAIL_NO, third->STORE_NO);
    EXPECT_EQ(head->NEXT_NO, second->STORE_NO);
    EXPECT_EQ(second->NEXT_NO, third->STORE_NO);
    EXPECT_EQ(second->HEAD_TAIL_NO, head->STORE_NO);
    EXPECT_EQ(third->PREV_NO, second->STORE_NO);
    EXPECT_EQ(third->GSTO_NO, 0u);
    EXPECT_EQ(third->ENCRY_ID, 3);
    EXPECT_FALSE(third->flags_b & STO_CHAIN_HEAD);
    struct Case {
        Store* from;
        int n;
        Store* want;
    } cases[] = {{head, 5, third},    {head, 2, third},  {head, 1, second},  {head, -1, head},
                 {third, -1, second}, {third, -7, head}, {second, 0, second}};
    for (const Case& c : cases) EXPECT_EQ(seek_store(c.from, c.n), c.want) << c.n;
    uint32_t head_no = head->STORE_NO, third_no = third->STORE_NO;
    reload();
    Store* h2 = get_store(head_no);
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(seek_store(h2, 5)->STORE_NO, third_no);
    EXPECT_EQ(h2->HEAD_TAIL_NO, third_no);
}

TEST_F(StoreTest, DuplicateMaskStaysInMemoryAndCopyListsMoveTheCounters) {
    Store* s = create_store(500, 0, STORE_COPY, 0, 0, 0, d1->id);
    EXPECT_EQ(get_store_num(), 1);
    EXPECT_EQ(get_major_num(), 0);
    uint16_t nodes[3] = {uint16_t(my_node_id), 7, 9};
    uint32_t stos[3] = {s->STORE_NO, 70, 90};
    set_store_mirror(s->STORE_NO, 1 | (2 << 2) | (1 << 4), nodes, stos, 0xF0);
    EXPECT_EQ(store_state(s), STORE_MAJOR);
    EXPECT_EQ(s->DUP_MASK, 0xF0u);
    EXPECT_EQ(s->MIRROR_NID1, 7);
    EXPECT_EQ(s->MIRROR_STO2, 90u);
    EXPECT_EQ(s->flags_b & STO_MIRROR_STA, 2 | (2 << 2));  // a state of 1 recorded as 2
    EXPECT_EQ(get_major_num(), 1);
    EXPECT_EQ(get_store_num(), 1);
    uint32_t sto = s->STORE_NO;
    std::vector<uint8_t> img = stored(sto);
    EXPECT_EQ(get_u64le(img.data() + 64), 0u);
    reload();
    Store* r = get_store(sto);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->DUP_MASK, 0u);
    EXPECT_EQ(store_state(r), STORE_MAJOR);
    EXPECT_TRUE(r->flags_b & STO_USE_CHECK);
    EXPECT_EQ(get_major_num(), 1);
    // A list without this node: state 0, mask cleared, counters back.
    r->DUP_MASK = 5;
    uint16_t others[3] = {7, 9, 0};
    set_store_mirror(r->STORE_NO, 1 | (2 << 2), others, stos, 0xF0);
    EXPECT_EQ(store_state(r), STORE_FREE);
    EXPECT_EQ(r->DUP_MASK, 0u);
    EXPECT_EQ(get_major_num(), 0);
    EXPECT_EQ(get_store_num(), 0);
    set_store_state(r->STORE_NO, STORE_COPY);
    EXPECT_EQ(store_state(r), STORE_COPY);
    EXPECT_EQ(get_store_num(), 1);
    EXPECT_EQ(get_major_num(), 0);
    EXPECT_EQ((stored(r->STORE_NO)[40] & STO_STA_MASK) >> STO_STA_SHIFT, STORE_COPY);
}

TEST_F(StoreTest, ZeroingAndChangedControlsAreWrittenAndReplayable) {
    Store* s = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    s->HOT_BLK_NO = 4;
    s->ROW_NUM = 10;
    s->LSN = 6;
    s->flags_a |= STO_CTL_CHANGED;
    flush_store_ctls(true);
    EXPECT_FALSE(s->flags_a & STO_CTL_CHANGED);
    std::vector<uint8_t> img = stored(s->STORE_NO);
    EXPECT_EQ(get_u64le(img.data() + 72), 6u);
    EXPECT_EQ(int32_t(get_u32le(img.data() + 56)), 10);
    zero_store(s->STORE_NO);
    EXPECT_EQ(s->LSN, 7u);
    EXPECT_EQ(s->HOT_BLK_NO, -1);
    EXPECT_EQ(s->ROW_NUM, 0);
    Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * 128, BUF_LATCH_S, BUF_NO_CHECK);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(get_u64le(reinterpret_cast<uint8_t*>(b->block)), 7u);
    unlock_buff(b, 1, false);
    // Overflow blocks go to table storage first; with "ov_reuse" off they stay taken and
    // the store forgets them.
    s->OV_STO_NO = 5;
    s->OV_BLK_NO = 3;
    zero_store(s->STORE_NO);
    EXPECT_EQ(s->OV_STO_NO, 0u);
    EXPECT_EQ(s->OV_BLK_NO, 0);
}

// Writers change a store's counters under its stripe mutex, in step here (ROW_NUM, DEL_NUM
// and LSN rise together), while the checkpoint's flush writes the changed records: every
// image it writes holds one moment's values, and the last one the final values.
TEST_F(StoreTest, FlushedControlsHoldOneMomentsCountsWhileWritersRun) {
    Store* s = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    uint32_t sto = s->STORE_NO;
    const uint64_t base = s->LSN;
    constexpr int N = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < N; i++) {
            MutexGuard g(op_mutex1(sto));
            s->ROW_NUM++;
            s->DEL_NUM++;
            s->LSN++;
            store_mark_changed(s);
        }
        done = true;
    });
    int torn = 0, flushes = 0;
    auto check = [&] {
        std::vector<uint8_t> img = stored(sto);
        uint64_t lsn = get_u64le(img.data() + 72);
        int32_t rows = int32_t(get_u32le(img.data() + 56)), dels = int32_t(get_u32le(img.data() + 60));
        torn += rows != dels || lsn - base != uint64_t(rows);
        return rows;
    };
    while (!done) {
        flush_store_ctls(false);
        check();
        flushes++;
    }
    writer.join();
    flush_store_ctls(false);
    EXPECT_EQ(check(), N);
    EXPECT_EQ(torn, 0) << "of " << flushes << " flushes";
}

// Items carry a store's change number taken before they are put, so the log may hold a
// record image or a count item numbered below a change logged before it. Replay keeps
// the higher number: left below its blocks', the changes after the restart would be
// numbered as older than their blocks and skipped by the next replay. A creation starts
// the number again.
TEST_F(StoreTest, ReplayNeverMovesAChangeNumberBack) {
    Store* s = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    uint32_t sto = s->STORE_NO;
    auto item16 = [&](uint64_t lsn, uint32_t rows) {
        std::vector<uint8_t> it(XSTORE_LSN_SIZE, 0);
        put_u16le(it.data(), 16);
        put_u32le(it.data() + 16, sto);
        put_u64le(it.data() + 20, lsn);
        put_u32le(it.data() + 28, rows);
        return it;
    };
    auto image = [&](int code, uint64_t lsn, int32_t rows) {
        Store r = *s;
        r.LSN = lsn;
        r.ROW_NUM = rows;
        std::vector<uint8_t> it(code == 11 ? XCRE_STORE_SIZE : XSTORE_INFO1_SIZE, 0);
        put_u16le(it.data(), uint16_t(code));
        store_encode(&r, it.data() + (code == 11 ? 96 : 16));
        if (code == 11) store_encode(store_rec(0), it.data() + 16);
        return it;
    };
    auto it = item16(500, 7);
    EXPECT_EQ(redo_store_lsn(it.data()), 1);
    EXPECT_EQ(s->LSN, 500u);
    it = item16(450, 8);
    EXPECT_EQ(redo_store_lsn(it.data()), 1);
    EXPECT_EQ(s->LSN, 500u);
    EXPECT_EQ(s->ROW_NUM, 8);  // the rest of the item is applied as logged
    it = image(13, 420, 9);
    EXPECT_EQ(redo_store_info1(it.data()), 1);
    EXPECT_EQ(s->LSN, 500u);
    EXPECT_EQ(s->ROW_NUM, 9);
    EXPECT_EQ(get_u64le(stored(sto).data() + 72), 500u);
    it = image(13, 600, 9);
    EXPECT_EQ(redo_store_info1(it.data()), 1);
    EXPECT_EQ(s->LSN, 600u);
    it = image(11, 1, 0);
    EXPECT_EQ(redo_cre_store(it.data()), 1);
    EXPECT_EQ(s->LSN, 1u);
}

TEST_F(StoreTest, AppliersRebuildRecordsAndBlocks) {
    Store* s = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    uint32_t sto = s->STORE_NO;
    // Item 15 into batch 1, which does not exist yet: the batch is made.
    while (sys->total_chunks < 11) ASSERT_TRUE(append_sys_space(sys));
    Store recs[3] = {};
    for (int k = 0; k < 3; k++) {
        recs[k].STORE_NO = 65536 + 10 + uint32_t(k);
        recs[k].SPACE_ID = d2->id;
        recs[k].CHUNK_NO = 3 + k;
        recs[k].LSN = 1;
        store_set_state_bits(&recs[k], STORE_MAJOR);
    }
    uint8_t it15[XSTORE_INFO3_SIZE] = {};
    put_u16le(it15, 15);
    for (int k = 0; k < 3; k++) store_encode(&recs[k], it15 + 16 + 80 * k);
    EXPECT_EQ(redo_store_info3(it15), 1);
    EXPECT_EQ(store_batch_num.load(), 2);
    ASSERT_NE(get_store(65537 + 10), nullptr);
    EXPECT_EQ(get_store(65536 + 11)->CHUNK_NO, 4);
    std::vector<uint8_t> img = stored(65536 + 12);
    EXPECT_EQ(get_u32le(img.data()), 65536u + 12);

    // Item 16 sets the counts; item 12 empties; both answer 0 without a batch.
    uint8_t it16[XSTORE_LSN_SIZE] = {};
    put_u16le(it16, 16);
    put_u32le(it16 + 16, sto);
    put_u64le(it16 + 20, 40);
    put_u32le(it16 + 28, 11);
    put_u32le(it16 + 32, 2);
    EXPECT_EQ(redo_store_lsn(it16), 1);
    EXPECT_EQ(s->LSN, 40u);
    EXPECT_EQ(s->DEL_NUM, 2);
    uint8_t it12[XZERO_STORE_SIZE] = {};
    put_u16le(it12, 12);
    put_u64le(it12 + 8, 41);
    put_u32le(it12 + 16, sto);
    EXPECT_EQ(redo_zero_store(it12), 1);
    EXPECT_EQ(s->LSN, 41u);
    EXPECT_EQ(s->ROW_NUM, 0);
    put_u32le(it16 + 16, 5 << 16);
    EXPECT_EQ(redo_store_lsn(it16), 0);

    // Item 18 writes a whole block image; item 83 marks a used block only.
    std::vector<uint8_t> it18(size_t(8192 + 28), 0);
    put_u16le(it18.data(), 18);
    put_u32le(it18.data() + 16, sto);
    put_u16le(it18.data() + 20, 2);
    for (int i = 0; i < 8192; i++) it18[size_t(XBLK_COPY_HEAD + i)] = uint8_t(i * 7);
    EXPECT_EQ(redo_copy_blk(it18.data()), 1);
    Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * 128 + 2, BUF_LATCH_S, BUF_NO_CHECK);
    ASSERT_NE(b, nullptr);
    // the image as logged, and the replayed block carries the backup change mark
    const uint8_t* logged = it18.data() + XBLK_COPY_HEAD;
    const uint8_t* got = reinterpret_cast<const uint8_t*>(b->block);
    EXPECT_EQ(0, memcmp(got, logged, BLK_OFF_TYPE));
    EXPECT_EQ(got[BLK_OFF_TYPE], logged[BLK_OFF_TYPE] | 0x80);
    EXPECT_EQ(0, memcmp(got + BLK_OFF_TYPE + 1, logged + BLK_OFF_TYPE + 1, 8192 - BLK_OFF_TYPE - 1));
    unlock_buff(b, 1, false);
    s->HOT_BLK_NO = 1;
    uint8_t it83[XBLK_ENCRY_SIZE] = {};
    put_u16le(it83, 83);
    put_u32le(it83 + 16, sto);
    put_u16le(it83 + 20, 2);
    put_u32le(it83 + 24, 9);
    EXPECT_EQ(redo_encry_blk(it83), 1);  // above HOT_BLK_NO: skipped
    b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * 128 + 2, BUF_LATCH_S, BUF_NO_CHECK);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b->block)[BLK_OFF_ENCRY], uint8_t(11 * 7));
    unlock_buff(b, 1, false);
    put_u16le(it83 + 20, 1);
    EXPECT_EQ(redo_encry_blk(it83), 1);
    b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * 128 + 1, BUF_LATCH_S, BUF_NO_CHECK);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b->block)[BLK_OFF_ENCRY], 9);
    unlock_buff(b, 1, false);

    // Item 11 into the record of a new store: anchor and record copied, first block zeroed.
    Store* a2 = store_rec(STORE_FREE_ANCHOR);
    Store anchor = *a2, fresh = *store_rec(a2->NEXT_NO);
    anchor.NEXT_NO = fresh.NEXT_NO;
    fresh.SPACE_ID = d2->id;
    fresh.CHUNK_NO = 6;
    fresh.LSN = 1;
    store_set_state_bits(&fresh, STORE_MAJOR);
    uint8_t it11[XCRE_STORE_SIZE] = {};
    put_u16le(it11, 11);
    store_encode(&anchor, it11 + 16);
    store_encode(&fresh, it11 + 96);
    EXPECT_EQ(redo_cre_store(it11), 1);
    EXPECT_EQ(a2->NEXT_NO, anchor.NEXT_NO);
    EXPECT_EQ(get_store(fresh.STORE_NO)->CHUNK_NO, 6);
}

// The encryptor byte (11) of block blk of a store's chunk.
int encry_byte(const Store* s, int blk) {
    Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * 128 + blk, BUF_LATCH_S, BUF_NO_CHECK);
    EXPECT_NE(b, nullptr);
    if (!b) return -1;
    int v = reinterpret_cast<uint8_t*>(b->block)[BLK_OFF_ENCRY];
    unlock_buff(b, 1, false);
    return v;
}

TEST_F(StoreTest, EncryptorMarksTheRecordAndEveryUsedBlockOnly) {
    Store* s = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    Store* t = create_tmp_store(0, 1, 0, 0, 0, tmp->id);
    s->HOT_BLK_NO = 2;
    t->HOT_BLK_NO = 0;
    encry_store(s->STORE_NO, 5);
    encry_store(t->STORE_NO, 6);
    EXPECT_EQ(s->ENCRY_ID, 5);
    EXPECT_EQ(stored(s->STORE_NO)[38], 5);
    for (int blk = 0; blk < 4; blk++) EXPECT_EQ(encry_byte(s, blk), blk <= 2 ? 5 : 0) << blk;
    EXPECT_EQ(t->ENCRY_ID, 6);
    EXPECT_EQ(encry_byte(t, 0), 6);
    EXPECT_EQ(encry_byte(t, 1), 0);
}

// Control-block reads of the system space fail; the rest is the real block I/O.
bool sys_read_fails(int space, int blk, void* buf, int size) {
    if (space == sys_space_id) return false;
    return buff_io_ops_default.read_blk(space, blk, buf, size);
}

TEST_F(StoreTest, UnreadableControlBlockRaises328AfterTheMutexIsReleased) {
    ASSERT_TRUE(flush_all_buffs_ok()) << trace();
    yield_all_buffs();
    BuffIoOps failing = buff_io_ops_default;
    failing.read_blk = sys_read_fails;
    buff_io_ops = &failing;
    OMEx e = catch_ex([] { create_store(0, 0, STORE_MAJOR, 0, 0, 0, 0); });
    buff_io_ops = &buff_io_ops_default;
    EXPECT_EQ(e.number, ERR_SBLK_ERROR);
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_TRUE(sys_mutex_free());
}

// Table storage's services as a fake that records its calls.
std::vector<std::string> ov_calls;
void fake_free_ov(uint32_t sto, int16_t blk) {
    ov_calls.push_back("free " + std::to_string(sto) + "," + std::to_string(blk));
}
void fake_lob_bmp(Store* s) { ov_calls.push_back("bmp " + std::to_string(s->STORE_NO)); }
const OvStoreOps fake_ov_ops = {fake_free_ov, fake_lob_bmp};

TEST_F(StoreTest, LargeObjectStoresGetTheirBitmapAndEmptyingFreesOverflowBlocks) {
    ov_calls.clear();
    ov_store_ops = &fake_ov_ops;
    Store* lob = create_store(0, 2, STORE_MAJOR, 0, 0, 0, d1->id);
    Store* data = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    create_store(0, 2, STORE_MAJOR, 0, 0, 0, 0);  // no chunk: no bitmap
    lob->OV_STO_NO = 4;
    lob->OV_BLK_NO = 17;
    zero_store(lob->STORE_NO);
    zero_store(data->STORE_NO);  // no overflow blocks: nothing asked
    EXPECT_EQ(ov_calls, (std::vector<std::string>{"bmp " + std::to_string(lob->STORE_NO), "free 4,17"}));
    EXPECT_EQ(lob->OV_STO_NO, 0u);
    EXPECT_EQ(get_u32le(stored(lob->STORE_NO).data() + 32), 0u);
}

// --- temporary stores

TEST_F(StoreTest, TemporaryNumbersStartAt0xC0000000AndGrowByBatches) {
    Store* first = create_store(0, 1, STORE_MAJOR, 0, 0, 0, tmp->id);
    EXPECT_EQ(first->STORE_NO, TMP_STORE_BASE);
    EXPECT_EQ(first->HEAD_TAIL_NO, TMP_STORE_BASE);
    EXPECT_EQ(first->LSN, 1u);
    EXPECT_EQ(get_store(TMP_STORE_BASE), first);
    EXPECT_EQ(get_store(TMP_STORE_BASE + 1), nullptr);  // never handed out
    Store copy;
    EXPECT_FALSE(get_store(TMP_STORE_BASE, copy));  // not a local record
    // Nothing of it reaches the control table.
    EXPECT_EQ(store_rec(STORE_FREE_ANCHOR)->NEXT_NO, 3u);
    for (uint32_t i = 1; i < STORE_BATCH_RECS; i++)
        ASSERT_EQ(create_tmp_store(0, 1, 0, 0, 0, 0)->STORE_NO, TMP_STORE_BASE + i);
    Store* next = create_tmp_store(0, 1, 0, 0, 0, 0);
    EXPECT_EQ(next->STORE_NO, TMP_STORE_BASE + 65536);
    EXPECT_EQ(tmp_grp_num.load(), 2);
}

TEST_F(StoreTest, DroppedTemporaryStoreIsReusedWithItsChunkAndDropsTwiceOnlyOnce) {
    Store* s = create_tmp_store(0, 1, 0, 0, 0, tmp->id);
    uint32_t sto = s->STORE_NO;
    int chunk = s->CHUNK_NO, free_chunks = tmp->free_chunks;
    Store* second = append_tmp_store(s, tmp->id);
    EXPECT_EQ(s->HEAD_TAIL_NO, second->STORE_NO);
    EXPECT_EQ(s->NEXT_NO, second->STORE_NO);
    EXPECT_EQ(second->HEAD_TAIL_NO, sto);
    drop_tmp_stores(sto);
    EXPECT_EQ(free_queue, second->STORE_NO);
    EXPECT_EQ(tmp->free_chunks, free_chunks - 1);  // both chunks kept by their records
    // A second drop, a drop of 0 and of a chunkless record change nothing.
    uint32_t queue = free_queue;
    drop_tmp_store(sto);
    drop_tmp_store(0);
    // Space 0 takes records as they are: the head of the queue keeps its chunk, and a
    // record that never had one stays chunkless, which a drop leaves alone.
    Store* keeps = create_tmp_store(0, 1, 0, 0, 0, 0);
    EXPECT_EQ(keeps->STORE_NO, queue);
    EXPECT_NE(keeps->SPACE_ID, 0);
    Store* bare = create_tmp_store(0, 1, 0, 0, 0, 0);
    EXPECT_EQ(bare->STORE_NO, sto);
    Store* chunkless = create_tmp_store(0, 1, 0, 0, 0, 0);
    EXPECT_EQ(chunkless->SPACE_ID, 0);
    uint32_t q = free_queue;
    drop_tmp_store(chunkless->STORE_NO);
    EXPECT_EQ(free_queue, q);
    // Made again in the same space: the same record with the same chunk.
    drop_tmp_store(bare->STORE_NO);
    Store* again = create_tmp_store(0, 1, 0, 0, 0, tmp->id);
    EXPECT_EQ(again->STORE_NO, sto);
    EXPECT_EQ(again->CHUNK_NO, chunk);
    EXPECT_EQ(tmp->free_chunks, free_chunks - 1);
}

// A live temporary record with a space always holds its chunk; one that lost it would
// have its drop release the blocks of chunk 0, the space's bitmaps, so the process ends.
TEST_F(StoreTest, DroppingATemporaryStoreWithoutItsChunkEndsTheProcess) {
    Store* s = create_tmp_store(0, 1, 0, 0, 0, tmp->id);
    ASSERT_GT(s->CHUNK_NO, 0);
    int chunk = s->CHUNK_NO;
    s->CHUNK_NO = 0;
    EXPECT_DEATH(drop_tmp_store(s->STORE_NO), "assertion failed: s->CHUNK_NO != 0");
    s->CHUNK_NO = chunk;
    drop_tmp_store(s->STORE_NO);
    EXPECT_EQ(free_queue, s->STORE_NO);
}

TEST_F(StoreTest, SpillStoreGetsAChunkButNoFormattedBlock) {
    Store* s = create_tmp_store(0, 5, 0, 0, 0, tmp->id);
    EXPECT_GT(s->CHUNK_NO, 0);
    EXPECT_EQ(lock_cached_space_buff(s->SPACE_ID, s->CHUNK_NO * 128, BUF_LATCH_S), nullptr);
    Store* t = create_tmp_store(0, 1, 0, 0, 0, tmp->id);
    Buffer* b = lock_cached_space_buff(t->SPACE_ID, t->CHUNK_NO * 128, BUF_LATCH_S);
    EXPECT_NE(b, nullptr);
    unlock_buff(b, 1, false);
}

}  // namespace

// --- dropping and freeing

namespace {

// The numbers along the list of an anchor.
std::vector<uint32_t> list_of(uint32_t anchor) {
    std::vector<uint32_t> v;
    for (uint32_t n = store_rec(anchor)->NEXT_NO; n && v.size() < 100; n = store_rec(n)->NEXT_NO) v.push_back(n);
    return v;
}

struct DropTest : StoreTest {
    int saved_delay = 0;
    void SetUp() override {
        StoreTest::SetUp();
        saved_delay = g_delay_drop_t;
        g_delay_drop_t = 16;
        for (auto& w : delay_drop_slots) w = 0;
        max_chk_no = 7;
    }
    void TearDown() override {
        test_store_set_minute(-1);
        g_delay_drop_t = saved_delay;
        max_chk_no = 0;
        StoreTest::TearDown();
    }
    uint32_t make(uint32_t gsto = 42) { return create_store(gsto, 0, STORE_MAJOR, 0, 0, 0, d1->id)->STORE_NO; }
};

}  // namespace

TEST_F(DropTest, DelayedDropsMoveInTheirMinuteOnly) {
    test_store_set_minute(100);
    uint32_t a = make(), b = make();
    EXPECT_EQ(get_major_num(), 2);
    delay_drop_store(a);
    delay_drop_store(b);
    EXPECT_EQ(delay_drop_slots[116], int(b));  // the slot holds the last of the minute
    Store* ra = store_rec(a);
    EXPECT_EQ(store_state(ra), STORE_COPY);
    EXPECT_TRUE(ra->flags_a & STO_DELAY_DROP);
    EXPECT_EQ(ra->GSTO_NO, 42u);
    EXPECT_EQ(list_of(STORE_DELAY_ANCHOR), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(store_rec(STORE_DELAY_ANCHOR)->HEAD_TAIL_NO, b);
    EXPECT_EQ(delay_drop_num, 2);
    EXPECT_EQ(get_major_num(), 0);
    EXPECT_EQ(get_store_num(), 2);
    // Minute 115 is too early; an empty slot does nothing unless forced.
    test_store_set_minute(115);
    drop_delay_stores(false);
    EXPECT_EQ(list_of(STORE_DELAY_ANCHOR).size(), 2u);
    // Minute 116 moves both, in order.
    test_store_set_minute(116);
    drop_delay_stores(false);
    EXPECT_TRUE(list_of(STORE_DELAY_ANCHOR).empty());
    EXPECT_EQ(store_rec(STORE_DELAY_ANCHOR)->HEAD_TAIL_NO, 0u);
    EXPECT_EQ(list_of(STORE_DROP_ANCHOR), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(store_state(ra), STORE_DROPPED);
    EXPECT_EQ(ra->ROW_NUM, 7);  // the checkpoint number current at the drop
    EXPECT_EQ(ra->GSTO_NO, 0u);
    EXPECT_EQ(ra->CHUNK_NO != 0, true);
    EXPECT_EQ(delay_drop_num, 0);
    EXPECT_EQ(droped_store_num, 2);
    EXPECT_EQ(get_store_num(), 0);
    // A forced pass over an empty list changes nothing.
    drop_delay_stores(true);
    EXPECT_EQ(list_of(STORE_DROP_ANCHOR).size(), 2u);
    // The lists are in the control table: a reload finds them as they were.
    reload();
    EXPECT_EQ(list_of(STORE_DROP_ANCHOR), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(droped_store_num, 2);
}

TEST_F(DropTest, AForcedPassMovesEveryDelayedStoreAndAChainDropsHeadFirst) {
    test_store_set_minute(3);
    uint32_t a = make();
    delay_drop_store(a);
    Store* head = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    Store* second = append_store(head, d1->id);
    Store* third = append_store(second, d1->id);
    uint32_t h = head->STORE_NO, s2 = second->STORE_NO, s3 = third->STORE_NO;
    drop_stores(h);
    EXPECT_EQ(list_of(STORE_DROP_ANCHOR), (std::vector<uint32_t>{h, s2, s3}));
    test_store_set_minute(50);
    drop_delay_stores(true);
    EXPECT_EQ(list_of(STORE_DROP_ANCHOR), (std::vector<uint32_t>{h, s2, s3, a}));
    EXPECT_EQ(droped_store_num, 4);
}

TEST_F(DropTest, ARecordNotInUseIsNeverLinkedTwice) {
    uint32_t a = make(), b = make();
    delay_drop_store(b);
    drop_store(a);
    drop_store(a);         // already dropped
    drop_store(b);         // delayed: already on a list
    delay_drop_store(a);   // dropped
    drop_store(a + 1000);  // free
    drop_store(STORE_DROP_ANCHOR);
    EXPECT_EQ(list_of(STORE_DROP_ANCHOR), (std::vector<uint32_t>{a}));
    EXPECT_EQ(list_of(STORE_DELAY_ANCHOR), (std::vector<uint32_t>{b}));
    EXPECT_EQ(droped_store_num, 1);
    EXPECT_EQ(delay_drop_num, 1);
    EXPECT_NE(trace().find("DropSto"), std::string::npos);
}

TEST_F(DropTest, FreeingWaitsForTheCheckpointsAndLeavesNothingOfTheOldStore) {
    ov_calls.clear();
    ov_store_ops = &fake_ov_ops;
    Store* s = store_rec(make());
    Store* bad = store_rec(make());
    uint32_t sn = s->STORE_NO, bn = bad->STORE_NO;
    int chunk = s->CHUNK_NO, space = s->SPACE_ID;
    s->ROW_NUM = 50;
    s->DEL_NUM = 3;
    s->OV_STO_NO = 5;
    s->OV_BLK_NO = 9;
    s->flags_b = uint8_t(s->flags_b | STO_STORE_FULL);
    bad->OV_STO_NO = 6;  // a failed chunk's overflow blocks are not freed
    bad->flags_b = uint8_t(bad->flags_b | STO_MEDIA_ERROR);
    drop_store(sn);
    drop_store(bn);
    int free_before = free_store_num;
    // Dropped at checkpoint 7: kept while 7 is passed, freed when 8 is.
    free_droped_stores(7, false);
    EXPECT_EQ(list_of(STORE_DROP_ANCHOR).size(), 2u);
    free_droped_stores(8, true);  // (forced: the overflow blocks are freed at once)
    EXPECT_TRUE(list_of(STORE_DROP_ANCHOR).empty());
    EXPECT_EQ(store_rec(STORE_DROP_ANCHOR)->HEAD_TAIL_NO, 0u);
    EXPECT_EQ(list_of(STORE_FREE_ANCHOR)[0], bn);
    EXPECT_EQ(list_of(STORE_FREE_ANCHOR)[1], sn);
    EXPECT_EQ(free_store_num, free_before + 2);
    EXPECT_EQ(droped_store_num, 0);
    EXPECT_EQ(ov_calls, (std::vector<std::string>{"free 5,9"}));
    EXPECT_EQ(s->CHUNK_NO, chunk);
    EXPECT_EQ(s->SPACE_ID, space);
    EXPECT_EQ(bad->CHUNK_NO, 0);
    EXPECT_EQ(bad->SPACE_ID, 0);
    // The next stores made on these records start empty.
    Store* n1 = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    Store* n2 = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    EXPECT_EQ(n1->STORE_NO, bn);
    EXPECT_EQ(n2->STORE_NO, sn);
    EXPECT_EQ(n2->CHUNK_NO, chunk);  // the kept chunk, used again
    for (Store* n : {n1, n2}) {
        EXPECT_EQ(n->ROW_NUM, 0);
        EXPECT_EQ(n->DEL_NUM, 0);
        EXPECT_EQ(n->OV_STO_NO, 0u);
        EXPECT_EQ(n->OV_BLK_NO, 0);
        EXPECT_FALSE(n->flags_b & (STO_STORE_FULL | STO_MEDIA_ERROR));
    }
    EXPECT_NE(n1->CHUNK_NO, 0);  // a new chunk for the failed one
}

// --- media errors

namespace {

std::atomic<int> ckpt_calls{0};
std::vector<std::string> invalid_copies;  // "gsto,node,sto"
std::vector<std::pair<int, std::vector<uint8_t>>> notices;
void rec_ckpt(bool) { ckpt_calls++; }
void rec_invalid(int64_t g, int n, int s) {
    invalid_copies.push_back(std::to_string(g) + "," + std::to_string(n) + "," + std::to_string(s));
}
void rec_notice(int node, const uint8_t* m, int len) { notices.push_back({node, std::vector<uint8_t>(m, m + len)}); }
// Global stores 1-99 belong to group 1 (master node 2), the rest to group 2 (node 3).
int two_masters(uint32_t gsto) { return gsto < 100 ? 2 : 3; }

struct MediaTest : StoreTest {
    EventOps ev;
    GStoreSeamOps seam;
    int saved_nodes = 0, saved_mode = 0;
    void SetUp() override {
        StoreTest::SetUp();
        ckpt_calls = 0;
        invalid_copies.clear();
        notices.clear();
        ev = event_ops_default;
        ev.on_space_error_batch = on_space_error_batch;
        ev.on_block_error = on_block_error;
        ev.forcibly_checkpoint = rec_ckpt;
        ev.rnt_invalid_copy = rec_invalid;
        event_ops = &ev;
        seam = gstore_seam_ops_default;
        seam.gstore_master = two_masters;
        seam.post_gstore_notice = rec_notice;
        seam.notice_data_size = 32 + 2 * 8 + 11;  // two pairs fill a message
        gstore_seam_ops = &seam;
        saved_nodes = max_node_num;
        max_node_num = 3;  // a cluster: a data space failure does not stop the node
        saved_mode = g_ioerr_report_mode;
    }
    void TearDown() override {
        event_ops = &event_ops_default;
        gstore_seam_ops = &gstore_seam_ops_default;
        max_node_num = saved_nodes;
        g_ioerr_report_mode = saved_mode;
        StoreTest::TearDown();
    }
    static int count(const std::string& s, const std::string& what) {
        int n = 0;
        for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
        return n;
    }
    static bool failed(const Store* s) { return store_state(s) == STORE_DROPPED && (s->flags_b & STO_MEDIA_ERROR); }
};

}  // namespace

TEST_F(MediaTest, ASpaceFailsOnceAndEveryStoreOfItLeavesServiceWithOneNoticePerMaster) {
    Store* a = create_store(5, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    Store* b = create_store(6, 0, STORE_COPY, 0, 0, 0, d1->id);
    Store* c = create_store(7, 0, STORE_COPY, 0, 0, 0, d1->id);
    Store* d = create_store(200, 0, STORE_COPY, 0, 0, 0, d1->id);
    Store* own = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    Store* other = create_store(8, 0, STORE_MAJOR, 0, 0, 0, d2->id);
    EXPECT_EQ(get_store_num(), 5);
    g_ioerr_report_mode = 1;
    report_space_error(d1->id, space_cpb() * 2 + 1);  // mode 1: the whole space
    report_space_error(d1->id, 3);
    process_events();
    EXPECT_TRUE(d1->media_err);
    EXPECT_EQ(count(trace(), "D1 media error."), 1);
    EXPECT_EQ(ckpt_calls.load(), 1);
    for (Store* s : {a, b, c, d, own}) EXPECT_TRUE(failed(s)) << s->STORE_NO;
    EXPECT_FALSE(failed(other));
    EXPECT_EQ(get_store_num(), 1);
    EXPECT_EQ(get_major_num(), 1);
    // Saved with the mark: a reload finds them out of service.
    std::vector<uint8_t> img = stored(b->STORE_NO);
    EXPECT_EQ(img[41] & STO_MEDIA_ERROR, STO_MEDIA_ERROR);
    EXPECT_EQ((img[40] & STO_STA_MASK) >> STO_STA_SHIFT, STORE_DROPPED);
    // Kind-6 notices: node 2 gets (5,a),(6,b) in one message and (7,c) in a second; node 3 (200,d).
    ASSERT_EQ(notices.size(), 3u);
    auto pairs = [](const std::vector<uint8_t>& m) {
        std::vector<uint32_t> v;
        for (size_t at = 32; at + 4 <= m.size(); at += 4) {
            uint32_t x;
            memcpy(&x, &m[at], 4);
            v.push_back(x);
        }
        return v;
    };
    for (auto& [node, m] : notices) {
        uint32_t len, kind, cursor;
        memcpy(&len, &m[16], 4);
        memcpy(&kind, &m[24], 4);
        memcpy(&cursor, &m[28], 4);
        EXPECT_EQ(m[2], 22);
        EXPECT_EQ(len, m.size());
        EXPECT_EQ(kind, 6u);
        EXPECT_EQ(cursor, 0u);
    }
    EXPECT_EQ(notices[0].first, 2);
    EXPECT_EQ(pairs(notices[0].second), (std::vector<uint32_t>{5, a->STORE_NO, 6, b->STORE_NO}));
    std::map<int, std::vector<uint32_t>> rest = {{notices[1].first, pairs(notices[1].second)},
                                                 {notices[2].first, pairs(notices[2].second)}};
    EXPECT_EQ(rest[2], (std::vector<uint32_t>{7, c->STORE_NO}));
    EXPECT_EQ(rest[3], (std::vector<uint32_t>{200, d->STORE_NO}));
    EXPECT_TRUE(invalid_copies.empty());
}

TEST_F(MediaTest, InBlockModeOnlyTheCopyOwningTheChunkFailsButOwnDataFailsTheSpace) {
    g_ioerr_report_mode = 0;
    Store* first = create_store(5, 0, STORE_COPY, 0, 0, 0, d1->id);
    Store* copy = create_store(6, 0, STORE_COPY, 0, 0, 0, d1->id);
    Store* own = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d2->id);
    ASSERT_NE(copy->CHUNK_NO, 0);
    report_space_error(d1->id, copy->CHUNK_NO * space_cpb() + 5);
    process_events();
    EXPECT_TRUE(failed(copy));
    EXPECT_FALSE(failed(first));
    EXPECT_FALSE(d1->media_err);
    EXPECT_EQ(invalid_copies,
              (std::vector<std::string>{"6," + std::to_string(my_node_id) + "," + std::to_string(copy->STORE_NO)}));
    EXPECT_EQ(ckpt_calls.load(), 0);
    EXPECT_NE(trace().find("store(6," + std::to_string(copy->STORE_NO)), std::string::npos);
    // A block in the first chunk fails the whole space even in block mode.
    report_space_error(d1->id, 1);
    process_events();
    EXPECT_TRUE(d1->media_err);
    EXPECT_TRUE(failed(first));
    // A block of a store that is no copy fails its whole space.
    report_space_error(d2->id, own->CHUNK_NO * space_cpb() + 1);
    process_events();
    EXPECT_TRUE(d2->media_err);
    EXPECT_TRUE(failed(own));
    EXPECT_EQ(ckpt_calls.load(), 2);
}

TEST_F(MediaTest, ABlockImageIsLoggedWholeAndReplayedOverTheBlock) {
    Store* s = create_store(0, 0, STORE_MAJOR, 0, 0, 0, d1->id);
    std::vector<uint8_t> img(static_cast<size_t>(g_blk_size));
    for (size_t i = 0; i < img.size(); i++) img[i] = uint8_t(i * 7 + 1);
    int len = g_blk_size + 28;
    std::vector<uint8_t> item(size_t(len), 0xFF);
    xlog_copy_blk_item(s->STORE_NO, 3, reinterpret_cast<const Block*>(img.data()), item.data());
    EXPECT_EQ(get_u16le(item.data()), 18);
    EXPECT_EQ(get_u32le(item.data() + 16), s->STORE_NO);
    EXPECT_EQ(get_u16le(item.data() + 20), 3);
    EXPECT_EQ(memcmp(item.data() + 22, img.data(), img.size()), 0);
    for (int i : {2, 3, 8, 15, len - 6, len - 1}) EXPECT_EQ(item[size_t(i)], 0) << i;
    EXPECT_EQ(redo_copy_blk(item.data()), 1);
    Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * space_cpb() + 3, BUF_LATCH_S, BUF_NO_CHECK);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(memcmp(b->block, img.data(), img.size()), 0);
    unlock_buff(b, 1, false);
}

// --- views

namespace {

// Block writes that fail while `failing` is set (space errors are not reported, so the
// space stays in service for the write that follows).
std::atomic<bool> failing{false};
ssize_t failing_pwrite(int fd, const void* buf, size_t n, off_t off) {
    if (failing.load()) {
        errno = EIO;
        return -1;
    }
    return pwrite(fd, buf, n, off);
}
void no_space_error(int, int64_t) {}

// The drop tables over a real redo log with its checkpoint ring.
struct ForcedChkptTest : DropTest {
    BuffIoOps ops{};
    bool logged = false;  // a logged instance (puts wait for room), set before the writer runs
    void SetUp() override {
        DropTest::SetUp();
        if (logged) g_data_persistence = 0;  // put back by the space fixture, after the writer stopped
        for (const char* d : {"/REDO", "/ARCH"}) {
            mkdir((root + d).c_str(), 0770);
            add_mount(d, (root + d).c_str());
        }
        test_redo_file_bytes = 1 << 20;
        test_redo_buff_mb = 1;
        g_ctl_var.LAST_XFN = -1;
        g_ctl_var.CHKPT_XPOS = ~uint64_t(0);
        init_redo_mgr();
        create_redo_log();
        init_checkpoint();
        ops = buff_io_ops_default;
        ops.pwrite = failing_pwrite;
        ops.report_space_error = no_space_error;
        buff_io_ops = &ops;
        failing = false;
    }
    void TearDown() override {
        failing = false;
        flush_redo_log(0);
        close_redo_log();
        DropTest::TearDown();  // (flushes through ops, so it must outlive this)
        buff_io_ops = &buff_io_ops_default;
    }
};

// The same on a logged instance: puts wait for room in the log.
struct ChkptLoggedTest : ForcedChkptTest {
    ChkptLoggedTest() { logged = true; }
};

}  // namespace

// The forced checkpoint saves CHKPT_XPOS only after every buffer was written, and frees
// the dropped stores only after that: a store freed under an unsaved position could be
// handed out again while a crash still replays its old changes onto the new owner.
TEST_F(ForcedChkptTest, DroppedStoresAreFreedOnlyAfterThePositionIsSaved) {
    max_chk_no = 7;
    min_chk_no = 7;
    uint32_t a = make();
    drop_store(a);
    ASSERT_EQ(store_state(store_rec(a)), STORE_DROPPED);
    ASSERT_EQ(store_rec(a)->ROW_NUM, 7);
    create_checkpoint();
    create_checkpoint();  // slots 7 and 8: the drop is older than both
    forcibly_checkpoint(true);
    uint64_t saved = g_ctl_var.CHKPT_XPOS;
    ASSERT_NE(saved, ~uint64_t(0));
    EXPECT_EQ(store_state(store_rec(a)), STORE_FREE);

    // Now a buffer write fails: the old position stays, and so does the dropped store.
    uint32_t b = make();
    drop_store(b);
    create_checkpoint();
    create_checkpoint();
    failing = true;
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, saved);
    EXPECT_EQ(store_state(store_rec(b)), STORE_DROPPED);
    EXPECT_EQ(list_of(STORE_DROP_ANCHOR), (std::vector<uint32_t>{b}));
    EXPECT_NE(trace().find("checkpoint not taken"), std::string::npos) << trace();

    // The buffers are written but the position cannot be saved: the old position, still
    // dropped.
    failing = false;
    setenv("SV_FAULTS", "storage.ctl.write:error", 1);
    init_fault_points();
    OMEx e = catch_ex([] { forcibly_checkpoint(true); });
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_EQ(e.number, ERR_DISK_SPACE);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, saved);
    EXPECT_EQ(store_state(store_rec(b)), STORE_DROPPED);

    // Both succeed: the next forced checkpoint moves and frees the store.
    uint64_t put = xlog_put_pos();
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, put);
    EXPECT_EQ(store_state(store_rec(b)), STORE_FREE);
    EXPECT_TRUE(list_of(STORE_DROP_ANCHOR).empty());
}

// A creation stopped after its item, before block 0 of its chunk is zeroed, holds
// checkpoints at the position before the item: the chunk's last owner left its bytes and
// change number in block 0, and a checkpoint past the item would leave recovery nothing
// that zeroes them. Once the block is zeroed nothing holds them.
TEST_F(ForcedChkptTest, ACreationHoldsCheckpointsUntilBlockZeroIsZeroed) {
    const uint64_t none = ~uint64_t(0);
    max_chk_no = 7;
    min_chk_no = 7;
    const char* go = "storage.store.before_zero.go";
    unlink(go);
    setenv("SV_FAULTS", "storage.store.before_zero:pause", 1);
    init_fault_points();
    uint64_t start = xlog_put_pos();
    std::atomic<uint32_t> made{0};
    std::thread t([&] {
        Thd* thd = thd_create(9, 64 * 1024, true);
        made = make();
        thd_destroy(thd);
    });
    for (int i = 0; i < 1000 && xlog_put_pos() == start; i++) usleep(10 * 1000);
    EXPECT_GT(xlog_put_pos(), start);  // the creation's item
    usleep(50 * 1000);
    EXPECT_EQ(made.load(), 0u);  // paused before the zeroing
    uint64_t after = xlog_put_pos(), bound = commit_flight_bound(none);
    EXPECT_GE(bound, start);
    EXPECT_LT(bound, after);  // before the creation's item
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, bound);
    FILE* f = fopen(go, "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    t.join();
    unlink(go);
    unsetenv("SV_FAULTS");
    init_fault_points();
    ASSERT_NE(made.load(), 0u);
    EXPECT_EQ(commit_flight_bound(none), none);
    uint64_t put = xlog_put_pos();
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, put);
}

// A checkpoint held back by a commit in flight saves the commit's start, which may lie
// before drops the consumed slots cover: it frees no dropped store until one that is
// not held back.
TEST_F(ForcedChkptTest, ACheckpointHeldByACommitInFlightFreesNoDroppedStore) {
    max_chk_no = 7;
    min_chk_no = 7;
    auto flight = std::make_unique<CommitInFlight>();
    uint64_t start = xlog_put_pos();
    uint32_t a = make();
    drop_store(a);
    create_checkpoint();
    create_checkpoint();  // slots 7 and 8: the drop is older than both
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, start);
    EXPECT_EQ(store_state(store_rec(a)), STORE_DROPPED);

    flight.reset();
    uint64_t put = xlog_put_pos();
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, put);
    EXPECT_EQ(store_state(store_rec(a)), STORE_FREE);
}

// A writer that holds a store's stripe mutex (a commit holds those of its stores until its
// group is put; index changes log under them) may have to wait for room in the log, which
// only a checkpoint makes; the checkpoint writes that store's record without waiting for
// the mutex, and the writer goes on. Waiting for the mutex stopped both for good.
TEST_F(ChkptLoggedTest, ACheckpointMakesRoomForAWriterHoldingTheStoresMutex) {
    uint32_t sto = make();
    Store* s = store_rec(sto);
    const uint64_t S = 1 << 20;
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        Thd* thd = thd_create(9, 64 * 1024, true);
        {
            MutexGuard g(op_mutex1(sto));
            s->ROW_NUM += 5;
            store_mark_changed(s);
            uint8_t item[XSTORE_LSN_SIZE] = {};
            put_u16le(item, 16);
            put_u32le(item + 16, sto);
            // Past the end of the second file: the log would lap the checkpoint's file.
            while (xlog_put_pos() < 2 * S + S / 2) reg_redo_item(item, XSTORE_LSN_SIZE);
        }
        thd_destroy(thd);
        wrote = true;
    });
    for (int i = 0; i < 3000 && !xlog_room_wanted(); i++) usleep(10 * 1000);
    ASSERT_TRUE(xlog_room_wanted()) << "the writer never waited for room: put " << xlog_put_pos() << " chkpt "
                                    << xlog_chkpt_pos() << " wrote " << wrote.load();
    std::atomic<bool> checkpointed{false};
    std::thread chkpt([&] {
        Thd* thd = thd_create(35, 64 * 1024, true);
        forcibly_checkpoint(true);
        thd_destroy(thd);
        checkpointed = true;
    });
    for (int i = 0; i < 1000 && !(checkpointed && wrote); i++) usleep(10 * 1000);
    if (!checkpointed || !wrote) {
        // Both threads wait on each other for good: nothing can end this program cleanly.
        ADD_FAILURE() << "the checkpoint and the writer stopped each other (checkpointed " << checkpointed.load()
                      << ", wrote " << wrote.load() << ")";
        fflush(stdout);
        _exit(1);
    }
    chkpt.join();
    writer.join();
    EXPECT_GT(xlog_chkpt_pos(), 0u);
    EXPECT_EQ(int32_t(get_u32le(stored(sto).data() + 56)), s->ROW_NUM);  // the record was written
}

// A page change waits for room in the log at its admission, before it latches anything.
// With the checkpoint late in its file the room ends 1.1 files past it, before a barrier
// raised only 4/3 of a file past the checkpoint: a change let in there latched its block,
// ran out of room and waited latched, while the checkpoint making the room waited for
// that latch to write the block. Both stopped for good.
TEST_F(ChkptLoggedTest, APageChangeWaitsForRoomBeforeItLatchesABlockTheCheckpointWrites) {
    uint32_t sto = make();
    const uint64_t S = 1 << 20;
    uint8_t item[XSTORE_LSN_SIZE] = {};
    put_u16le(item, 16);
    put_u32le(item + 16, sto);
    auto put_until = [&](uint64_t pos) {
        while (xlog_put_pos() < pos) reg_redo_item(item, XSTORE_LSN_SIZE);
    };
    // A checkpoint at 0.9 of the first file.
    put_until(S * 9 / 10);
    forcibly_checkpoint(true);
    ASSERT_GE(xlog_chkpt_pos(), S * 9 / 10);
    ASSERT_LT(xlog_chkpt_pos(), S);
    // The store's control block is dirty; less than a third of a file of room is left.
    Buffer* b = lock_space_buff(sys_space_id, store_ctl_blk(sto), BUF_LATCH_X, BUF_NO_CHECK);
    ASSERT_NE(b, nullptr);
    unlock_buff(b, 1, true);
    put_until(2 * S - S / 4);
    std::atomic<bool> changed{false};
    xlog_room_maker(true);  // the checkpoint thread below, as the maintainer would be
    std::thread change([&] {
        Thd* thd = thd_create(9, 64 * 1024, true);
        xlog_wait_barrier();
        Buffer* blk = lock_space_buff(sys_space_id, store_ctl_blk(sto), BUF_LATCH_X, BUF_NO_CHECK);
        // More redo than the room left: let in here, it would wait latched.
        uint64_t until = xlog_put_pos() + S / 3;
        while (xlog_put_pos() < until) reg_redo_item(item, XSTORE_LSN_SIZE);
        unlock_buff(blk, 1, true);
        thd_destroy(thd);
        changed = true;
    });
    std::atomic<bool> checkpointed{false};
    std::thread chkpt([&] {
        Thd* thd = thd_create(35, 64 * 1024, true);
        for (int i = 0; i < 1000 && !changed; i++) {
            forcibly_checkpoint(false);  // the catch-up, as the barrier asks
            usleep(10 * 1000);
        }
        thd_destroy(thd);
        checkpointed = true;
    });
    for (int i = 0; i < 2000 && !(checkpointed && changed); i++) usleep(10 * 1000);
    if (!checkpointed || !changed) {
        // Both threads wait on each other for good: nothing can end this program cleanly.
        ADD_FAILURE() << "the checkpoint and the page change stopped each other (put " << xlog_put_pos()
                      << ", checkpoint " << xlog_chkpt_pos() << ", changed " << changed.load() << ")";
        fflush(stdout);
        _exit(1);
    }
    chkpt.join();
    change.join();
    xlog_room_maker(false);
    EXPECT_GE(xlog_chkpt_pos(), 2 * S - S / 4);
}

// CHECKPOINT answers a data file that could not be synced: the position stays, and the
// statement fails with the I/O error instead of answering success.
TEST_F(ForcedChkptTest, ACheckpointWhoseDataFileSyncFailsAnswersTheFailure) {
    uint32_t a = make();
    store_mark_changed(store_rec(a));
    uint64_t before = g_ctl_var.CHKPT_XPOS;
    setenv("SV_FAULTS", "storage.file.sync:error", 1);
    init_fault_points();
    OMEx e = catch_ex([] { sys_checkpoint(true); });
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_EQ(e.number, ERR_IO_FAILED);
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, before);
    EXPECT_NE(last_err_text().find("data file sync failed"), std::string::npos) << last_err_text();
    // The log is failed for good with it: the next one answers that.
    e = catch_ex([] { sys_checkpoint(true); });
    EXPECT_EQ(e.number, ERR_IO_FAILED);
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    test_reset_data_sync();
    test_xlog_clear_failed();
}

TEST_F(DropTest, StoreViewsShowCopiesAndTheListsAsStored) {
    LinkMem* ctx = create_link_mem(g_mem, false);
    XVector<SRow*> rows;
    auto col = [](SRow* r, int i) {
        const uint8_t* d;
        int n;
        EXPECT_EQ(srow_get_col(r, 4096, i, &d, &n), 1);
        int64_t v = 0;
        memcpy(&v, d, size_t(n));
        return n == 4 ? int64_t(int32_t(v)) : n == 1 ? int64_t(d[0]) : v;
    };
    auto rows_of = [&](void (*maker)(MemCtx*, XVector<SRow*>&)) {
        rows.clear();
        maker(ctx, rows);
        std::vector<uint32_t> v;
        for (int i = 0; i < rows.size(); i++) v.push_back(uint32_t(col(rows[i], 1)));
        return v;
    };
    // A new instance: the node's own stores are no copies and never shown.
    uint32_t own = make(0);
    EXPECT_TRUE(rows_of(sys_stores_rows_maker).empty());
    EXPECT_EQ(rows_of(sys_free_stores_rows_maker).size(), size_t(free_store_num));
    EXPECT_EQ(col(rows[0], 1), int64_t(own + 1));  // the free list from its head
    uint32_t a = make(42), b = make(43);
    test_store_set_minute(10);
    delay_drop_store(a);
    drop_store(b);
    // The delayed copy is still a copy: in SYS_STORES with DELAY_DROP and state 2.
    EXPECT_EQ(rows_of(sys_stores_rows_maker), (std::vector<uint32_t>{a}));
    EXPECT_EQ(col(rows[0], 0), my_node_id);
    EXPECT_EQ(col(rows[0], 4), 42);
    EXPECT_EQ(col(rows[0], 6), g_blk_size);
    EXPECT_EQ(col(rows[0], 7), g_chunk_size / g_blk_size);
    EXPECT_EQ(col(rows[0], 9), -1);
    EXPECT_EQ(col(rows[0], 12), STORE_COPY);
    EXPECT_EQ(col(rows[0], 20), 1);  // LSN, a BIGINT
    EXPECT_EQ(col(rows[0], 21), 1);
    EXPECT_EQ(col(rows[0], 22), 0);
    EXPECT_EQ(rows_of(sys_delay_stores_rows_maker), (std::vector<uint32_t>{a}));
    // The dropped one only in SYS_DROPPED_STORES, state 3, its drop number in ROW_NUM.
    EXPECT_EQ(rows_of(sys_droped_stores_rows_maker), (std::vector<uint32_t>{b}));
    EXPECT_EQ(col(rows[0], 12), STORE_DROPPED);
    EXPECT_EQ(col(rows[0], 18), 7);
    EXPECT_EQ(col(rows[0], 4), 0);
    // Administrators only.
    int saved_user = _curr_thd->user_id;
    _curr_thd->user_id = 5;
    EXPECT_EQ(catch_ex([&] { sys_delay_stores_rows_maker(ctx, rows); }).number, ERR_NO_AUTH);
    EXPECT_EQ(catch_ex([&] { sys_stores_rows_maker(ctx, rows); }).number, ERR_NO_AUTH);
    _curr_thd->user_id = saved_user;
    destroy_mem_ctx(ctx);
}

namespace {

std::vector<std::string> used_asks;  // "master,gsto,node,sto"
uint32_t unused_gsto = 0;
bool fake_used(int master, uint32_t gsto, int node, uint32_t sto) {
    used_asks.push_back(std::to_string(master) + "," + std::to_string(gsto) + "," + std::to_string(node) + "," +
                        std::to_string(sto));
    return gsto != unused_gsto;
}

}  // namespace

TEST_F(DropTest, AtStartCopiesNoGlobalStoreListsAreDroppedAndOthersKept) {
    GStoreSeamOps seam = gstore_seam_ops_default;
    seam.gstore_master = two_masters;
    seam.check_store_used = fake_used;
    gstore_seam_ops = &seam;
    used_asks.clear();
    unused_gsto = 150;
    uint32_t kept = make(50), gone = make(150), own = make(0), delayed = make(60);
    delay_drop_store(delayed);
    uint32_t unchecked = make(70);
    statistics_store_num();  // (as at start: every copy gets USE_CHECK)
    store_rec(unchecked)->flags_b = uint8_t(store_rec(unchecked)->flags_b & ~STO_USE_CHECK);
    drop_noused_stores();
    gstore_seam_ops = &gstore_seam_ops_default;
    std::string me = std::to_string(my_node_id);
    EXPECT_EQ(used_asks, (std::vector<std::string>{"2,50," + me + "," + std::to_string(kept),
                                                   "3,150," + me + "," + std::to_string(gone)}));
    EXPECT_EQ(list_of(STORE_DROP_ANCHOR), (std::vector<uint32_t>{gone}));
    EXPECT_EQ(store_state(store_rec(kept)), STORE_MAJOR);
    EXPECT_EQ(store_state(store_rec(own)), STORE_MAJOR);
    EXPECT_EQ(store_state(store_rec(unchecked)), STORE_MAJOR);
}

// Writers mark a record changed under their stripe mutex while the checkpoint clears the
// mark and the cluster changes the state, each under another lock: no bit of one may be
// lost to another's change of the same byte.
TEST(StoreFlags, TheChangedMarkAndTheStateNeverUndoOneAnother) {
    Store rec{};
    rec.flags_a = uint8_t(2 | (STORE_MAJOR << STO_STA_SHIFT));  // type 2
    std::atomic<bool> done{false};
    std::thread marker([&] {
        while (!done.load()) {
            store_mark_changed(&rec);
            store_take_changed(&rec);
        }
    });
    int lost = 0;
    for (int i = 0; i < 200000; i++) {
        int want = (i & 1) ? STORE_COPY : STORE_MAJOR;
        store_set_state_bits(&rec, want);
        if (store_state(&rec) != want) lost++;
    }
    done = true;
    marker.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(store_state(&rec), STORE_COPY);
    EXPECT_EQ(store_type(&rec), 2);
    store_mark_changed(&rec);
    EXPECT_TRUE(store_take_changed(&rec));
    EXPECT_FALSE(store_take_changed(&rec));
}
