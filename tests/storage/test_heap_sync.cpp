// test_heap_sync.cpp: the heap's replica-sync messages applied to a second store in copy
// state 2: a random workload's messages give the same rows in the same slots; a new block
// is made and logged before its first row; a replaced continued row leaves an undo image
// of the whole row; a change that meets an open earlier writer waits 500 ms, says so and
// applies; a store that is not a copy ignores the messages.
#include <chrono>

#include "heap_workload.h"
#include "txn/redo_writer.h"

namespace {

Store* g_copy = nullptr;
int g_msgs = 0;

void apply_to_copy(const SyncMsg* m) {
    g_msgs++;
    std::vector<uint8_t> buf(size_t(m->len) + 16, 0);
    if (m->len) memcpy(buf.data(), m->data, size_t(m->len));
    Row* row = reinterpret_cast<Row*>(buf.data());
    switch (m->kind) {
    case SYNC_HEAP_INSERT: on_sync_insert_heap(g_copy, m->blk, m->slot, row, m->len, m->stmt, m->flags); break;
    case SYNC_HEAP_INSERT_OV: on_sync_insert_heap_ov(g_copy, m->blk, m->slot, buf.data(), m->len); break;
    case SYNC_HEAP_IMPORT: on_sync_import_heap(g_copy, m->blk, m->slot, row, m->len, m->flags); break;
    case SYNC_HEAP_IMPORT_OV: on_sync_import_heap_ov(g_copy, m->blk, m->slot, buf.data(), m->len, m->flags); break;
    case SYNC_HEAP_REPLACE: on_sync_replace_row(g_copy, m->blk, m->slot, row, m->len, m->stmt, m->flags); break;
    case SYNC_HEAP_UPDATE: on_sync_part_update(g_copy, m->blk, m->slot, m->rec, m->stmt, m->flags); break;
    case SYNC_HEAP_DELETE: on_sync_delete_heap_row(g_copy, m->blk, m->slot, m->stmt, m->flags); break;
    case SYNC_SEQ_VAL: on_sync_set_seq_val(g_copy, m->blk, m->slot, m->value); break;
    default: ADD_FAILURE() << "message kind " << m->kind;
    }
}

struct SyncTest : HeapTest {
    Store* cp = nullptr;
    void start() override {
        HeapTest::start();
        cp = new_store(STORE_COPY);
        g_copy = cp;
        g_msgs = 0;
        sync_capture_hook = apply_to_copy;
    }
    // Every slot of both stores: the same kind of slot and, for rows, the same image
    // (before-image pointer aside).
    void expect_same_rows() {
        ASSERT_EQ(cp->HOT_BLK_NO, st->HOT_BLK_NO);
        for (int b = 0; b <= st->HOT_BLK_NO; b++) {
            ASSERT_EQ(slots_of(cp, b), slots_of(st, b)) << "block " << b;
            for (int s = 0; s < slots_of(st, b); s++) {
                OMVar x{}, y{};
                Buffer* bx = heap_lock_blk(st, b, BUF_LATCH_S);
                bool rx = heap_slot_tup(bx->block, s, nullptr) != nullptr;
                if (rx) copy_ai_row(st, bx, short(s), &x);
                unlock_buff(bx, 1, false);
                Buffer* by = heap_lock_blk(cp, b, BUF_LATCH_S);
                bool ry = heap_slot_tup(by->block, s, nullptr) != nullptr;
                if (ry) copy_ai_row(cp, by, short(s), &y);
                unlock_buff(by, 1, false);
                ASSERT_EQ(rx, ry) << b << "/" << s;
                if (rx) {
                    std::vector<uint8_t> vx(static_cast<const uint8_t*>(var_data(&x)),
                                            static_cast<const uint8_t*>(var_data(&x)) + var_len(&x));
                    std::vector<uint8_t> vy(static_cast<const uint8_t*>(var_data(&y)),
                                            static_cast<const uint8_t*>(var_data(&y)) + var_len(&y));
                    memset(vx.data(), 0, 8);
                    memset(vy.data(), 0, 8);
                    EXPECT_EQ(vx, vy) << "row " << b << "/" << s;
                }
                var_clear(&x);
                var_clear(&y);
            }
        }
    }
};

TEST_F(SyncTest, ARandomWorkloadGivesTheCopyTheSameRowsInTheSameSlots) {
    HeapWorkload wl(this, st, 23);
    wl.run(50, nullptr);
    EXPECT_GT(g_msgs, 50);
    expect_same_rows();
    // Sequences too.
    auto i8 = [](int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    auto i4 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    ROWID q = insert(st, {"a", "b", "c", "d", "e", "\2", "g", i4(5), i8(1), i8(1000), i8(1), i8(1)});
    long long first;
    EXPECT_EQ(alloc_seq_cache(st, blk_of(q), slot_of(q), first), 0);
    expect_same_rows();
}

TEST_F(SyncTest, ANewBlockIsMadeAndLoggedBeforeItsFirstRow) {
    uint64_t pos = xlog_put_pos();
    insert(st, {"r"});
    EXPECT_EQ(cp->HOT_BLK_NO, 0);
    // Items of the copy's store, in log order.
    std::vector<uint16_t> codes;
    while (pos < xlog_put_pos()) {
        auto* it = static_cast<uint8_t*>(read_x(1, &pos));
        if (!it) break;
        uint16_t c = get_u16le(it);
        if ((c == 19 || c == 22) && get_u32le(it + 16) == cp->STORE_NO) codes.push_back(c);
        mc_free(it);
    }
    EXPECT_EQ(codes, (std::vector<uint16_t>{19, 22}));
}

TEST_F(SyncTest, AReplacedContinuedRowLeavesAnUndoImageOfTheWholeRow) {
    ROWID l = insert(st, {"long", text(15000, 'Q')});
    Record* r = record({NUL(), "short"});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(l), slot_of(l), r, 0), 0);
    // A whole new version writes the major copy's undo item first and then sends the
    // message, so the newest item is the copy's: the whole joined row.
    uint64_t p = own->last_undo_pos;
    auto* copy = static_cast<uint8_t*>(read_undo_item(&p, own->trans_id));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(undo_item_code(copy), UNDO_HEAP_REPLACE);
    EXPECT_EQ(get_u64le(copy + 36) >> 32, cp->STORE_NO);
    EXPECT_GT(get_u16le(copy + 44), 15000);
    uint64_t prev = undo_item_prev(copy);
    mc_free(copy);
    auto* major = static_cast<uint8_t*>(read_undo_item(&prev, own->trans_id));
    ASSERT_NE(major, nullptr);
    EXPECT_EQ(get_u64le(major + 36) >> 32, st->STORE_NO);
    EXPECT_GT(get_u16le(major + 44), 15000);
    mc_free(major);
    expect_same_rows();
}

TEST_F(SyncTest, AnOpenEarlierWriterIsWaitedForAtMost500Ms) {
    sync_capture_hook = nullptr;
    TransCtl* x = begin();  // holds its transaction lock
    as(x);
    Row* rw = row({"abcd"});
    int len = heap_tup_len(rw->bytes, 100);
    EXPECT_EQ(on_sync_insert_heap(cp, 0, 0, rw, len, 1, 0), 0);
    as(own);
    TransCtl* y = begin();
    as(y);
    Record* r = record({"wxyz"});
    r->cols[0].buf_word |= VAR_COL_CHANGED;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(on_sync_part_update(cp, 0, 0, r, 2, 0), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 3000);
    EXPECT_NE(trace_text().find("update wait lid timeout store(lno:" + std::to_string(cp->STORE_NO)),
              std::string::npos);
    EXPECT_EQ(vi(cp, ROWID{uint64_t(cp->GSTO_NO) << 32, 0}), (std::vector<std::string>{"wxyz"}));
    as(own);
    // A store that is not a copy ignores every message.
    Row* rz = row({"zz"});
    EXPECT_EQ(on_sync_insert_heap(st, 5, 0, rz, heap_tup_len(rz->bytes, 100), 1, 0), 0);
    EXPECT_EQ(st->HOT_BLK_NO, -1);
}

TEST_F(SyncTest, ARowForAnEmptiedSlotGoesIntoThatSlotOnTheCopy) {
    sync_capture_hook = nullptr;
    TransCtl* x = begin();
    as(x);
    for (const char* v : {"r0", "r1", "r2"}) {
        Row* rw = row({v});
        EXPECT_EQ(on_sync_insert_heap(cp, 0, short(slots_of(cp, 0)), rw, heap_tup_len(rw->bytes, 100), 1, 0), 0);
    }
    // Slot 1 emptied as a purge of the major copy leaves it (the copy got the block so).
    Buffer* b = heap_lock_blk(cp, 0, BUF_LATCH_X);
    blk_delete_nth_tup(b->block, 1);
    unlock_buff(b, 1, true);
    Row* n = row({"new"});
    EXPECT_EQ(on_sync_insert_heap(cp, 0, 1, n, heap_tup_len(n->bytes, 100), 1, 0), 0);
    EXPECT_EQ(slots_of(cp, 0), 3);
    ROWID at{uint64_t(cp->GSTO_NO) << 32 | 1};
    EXPECT_EQ(vi(cp, at), (std::vector<std::string>{"new"}));
    EXPECT_EQ(vi(cp, ROWID{uint64_t(cp->GSTO_NO) << 32 | 2}), (std::vector<std::string>{"r2"}));
    as(own);
    commit(x);
}

}  // namespace
