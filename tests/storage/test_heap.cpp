// test_heap.cpp: heap stores over real spaces, the buffer pool, the redo log and the undo
// log: placement of new rows and long rows, update (partial and whole), delete,
// sequences, the version each reader sees, key checks, and a failing undo write.
#include <functional>

#include "heap_fixture.h"
#include "storage/btree/btree.h"
#include "types/registry_setup.h"

namespace {

int room_of(Store* s, int blk, int fill) {
    Buffer* b = heap_lock_blk(s, blk, BUF_LATCH_S);
    int f = blk_free(b->block);
    int r = blk_slot_count(b->block) == 0 ? f - 4 : f - fill * g_blk_size / 100 - 4;
    unlock_buff(b, 1, false);
    return r;
}

// Length of the stored tuple of a row with one text column of n bytes (n < 256).
int one_col_len(int n) { return HEAP_ROW_HEAD + 2 + 1 + 1 + n; }

TEST_F(HeapTest, RowsGoIntoTheLastBlockAndLongRowsAreCut) {
    // An empty store's first row lands in block 0, slot 0, with the writer's ids.
    ROWID a = insert(st, {"alpha", "1"});
    EXPECT_EQ(a.addr, uint64_t(st->GSTO_NO) << 32);
    EXPECT_EQ(st->HOT_BLK_NO, 0);
    auto t = tup(st, a);
    EXPECT_EQ(tup_tid(t.data()), own->trans_id);
    EXPECT_EQ(tup_lid(t.data()), own->trans_id & 0xFFFFFF);
    EXPECT_EQ(vi(st, a), (std::vector<std::string>{"alpha", "1"}));

    // A row exactly filling the room goes in whole (one column of n >= 256 bytes takes
    // n + 23 bytes); one byte more does not fit there.
    int room = room_of(st, 0, 0);
    ROWID b = insert(st, {text(room - 23, 'b')});
    EXPECT_EQ(blk_of(b), 0);
    EXPECT_EQ(free_of(st, 0), 0);
    ROWID c = insert(st, {text(room - 22, 'c')});
    EXPECT_EQ(blk_of(c), 1);  // a new block: the whole row fits there
    // In a new block, the room of an empty block exactly, then one byte more: cut.
    Store* s2 = new_store();
    int empty = g_blk_size - 24 - 4;
    ROWID f = insert(s2, {text(empty - 23, 'f')});
    EXPECT_FALSE(tup_continued(tup(s2, f).data()));
    ROWID d = insert(s2, {text(empty - 22, 'd')});
    EXPECT_EQ(blk_of(d), 1);
    EXPECT_TRUE(tup_continued(tup(s2, d).data()));
    EXPECT_EQ(s2->HOT_BLK_NO, 2);
    EXPECT_EQ(vi(s2, d), (std::vector<std::string>{text(empty - 22, 'd')}));
    // A long row of several pieces reads back whole.
    ROWID e = insert(st, {text(20000, 'e'), "tail"});
    EXPECT_EQ(vi(st, e), (std::vector<std::string>{text(20000, 'e'), "tail"}));
    EXPECT_EQ(st->HOT_BLK_NO, blk_of(e) + 2);
}

TEST_F(HeapTest, FillPercentKeepsRoomAndQuarterBlockRowsStartNewBlocks) {
    // With fill_pct 10, 819 bytes of a block holding a slot are never filled by inserts.
    int keep = 10 * g_blk_size / 100;
    ASSERT_EQ(keep, 819);
    insert(st, {"x"}, 10);
    int guard = 0;
    while (st->HOT_BLK_NO == 0 && guard++ < 1000) insert(st, {text(100)}, 10);
    EXPECT_GE(free_of(st, 0), keep);
    // A row over a quarter block needs a quarter block of room in the last block.
    Store* s2 = new_store();
    int n = g_blk_size / 4 + 100;
    insert(s2, {text(g_blk_size - 24 - 4 - one_col_len(0) - (g_blk_size / 4 - 10) - 4, 'f')});
    EXPECT_LT(room_of(s2, 0, 0), g_blk_size / 4);
    ROWID q = insert(s2, {text(n, 'q')});
    EXPECT_EQ(blk_of(q), 1);
}

namespace {

// A row of n columns, each a text of len bytes of c.
std::vector<std::string> wide(int n, int len, char c = 'w') {
    return std::vector<std::string>(size_t(n), HeapTest::text(len, c));
}

// Header length of a heap row of n columns with two-byte offsets (data of 256 bytes or more).
int wide_head_len(int n) { return HEAP_ROW_HEAD + 2 + (n + 7) / 8 + 2 * n; }

// A record assigning every column.
Record* assign_all(const std::vector<std::string>& vals) {
    Record* r = HeapTest::record(vals);
    for (int i = 0; i < r->n_cols; i++) r->cols[i].buf_word |= VAR_COL_CHANGED;
    return r;
}

}  // namespace

// A long row's head keeps the row's whole header in its slot, however many columns it
// spans: a last block with a quarter block of room but less than the header and the
// head's address starts no row there, and the row takes a new block as a row with less
// than a quarter block of room does. A narrower header is cut as before.
TEST_F(HeapTest, ALongRowsHeadHoldsItsWholeHeader) {
    struct Case {
        int cols, len;   // the row: cols columns of len bytes
        int room;        // the room its store's last block has left
        bool cut_there;  // its head goes into that block (else: whole into a new one)
    };
    const Case cases[] = {
        {1000, 1, 2100, false},  // the header (2,145 bytes) reaches past the slot
        {1000, 1, 2152, false},  // the head's address would take the header's last byte
        {1000, 1, 2153, true},   // head and header of one length
        {1023, 1, 2048, false},  // the widest header in the least room a long row's head takes
        {300, 10, 2048, true},   // a header of 658 bytes in a quarter block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + " columns, room " + std::to_string(c.room));
        const int H = wide_head_len(c.cols);
        const std::vector<std::string> vals = wide(c.cols, c.len);
        // One text row of n >= 256 bytes takes n + 23 bytes and its slot, 4.
        const int filler = g_blk_size - 24 - 4 - 4 - 23 - c.room;
        {
            Store* s = new_store();
            insert(s, {text(filler, 'f')});
            ASSERT_EQ(room_of(s, 0, 0), c.room);
            ROWID id = insert(s, vals);
            int S = 0;
            auto t = tup(s, id, &S);
            EXPECT_EQ(blk_of(id), c.cut_there ? 0 : 1);
            EXPECT_EQ(tup_continued(t.data()), c.cut_there);
            if (tup_continued(t.data())) {
                EXPECT_GE(S - HEAP_ADDR_SIZE, H);
            }
            std::vector<std::string> got;
            EXPECT_EQ(raised_no([&] { got = vi(s, id); }), 0);
            EXPECT_TRUE(got == vals);
            // A whole new version of the same length takes its place, and its rollback
            // brings the first one back.
            TransCtl* u = begin();
            as(u);
            Record* next = assign_all(wide(c.cols, c.len, 'u'));
            EXPECT_EQ(raised_no([&] { update_heap_row(s, blk_of(id), slot_of(id), next, 0); }), 0);
            EXPECT_EQ(raised_no([&] { got = vi(s, id); }), 0);
            EXPECT_TRUE(got == wide(c.cols, c.len, 'u'));
            as(own);
            rollback(u);
            EXPECT_EQ(raised_no([&] { got = vi(s, id); }), 0);
            EXPECT_TRUE(got == vals);
        }
        {
            // A memory-only store places it alike.
            std::vector<uint8_t> area(size_t(g_chunk_size), 0);
            MStore ms{-1, 0, 0, area.data()};
            ASSERT_EQ(insert_mem_heap(&ms, row({text(filler, 'f')}), 0), 0);
            Row* r = row(vals);
            ASSERT_EQ(insert_mem_heap(&ms, r, 0), 0);
            EXPECT_EQ(ms.last_blk, 1);
            Block* b = reinterpret_cast<Block*>(area.data() + size_t(c.cut_there ? 0 : 1) * size_t(g_blk_size));
            int S = 0;
            uint8_t* t = heap_slot_tup(b, c.cut_there ? 1 : 0, &S);
            EXPECT_NE(t, nullptr) << "the row's tuple is where it belongs";
            if (t) {
                EXPECT_EQ(tup_continued(t), c.cut_there);
                EXPECT_GE(S - (c.cut_there ? HEAP_ADDR_SIZE : 0), H);
                EXPECT_EQ(memcmp(t + HEAP_FLAGS_OFF + 1, r->bytes + HEAP_FLAGS_OFF + 1, size_t(H - HEAP_FLAGS_OFF - 1)),
                          0);
            }
        }
    }
}

TEST_F(HeapTest, AStoreWithoutRoomAnswers47AndStaysAsItWas) {
    int bpc = heap_blks_per_chunk();
    // Fill all but the last two blocks.
    while (st->HOT_BLK_NO < bpc - 3) insert(st, {text(3000)});
    int hot = st->HOT_BLK_NO;
    int slots = slots_of(st, hot);
    uint64_t lsn = st->LSN;
    int rc = -1;
    ROWID big = insert(st, {text(3 * g_blk_size)}, 0, 0, &rc);
    EXPECT_EQ(rc, HEAP_NO_ROOM);
    EXPECT_EQ(big.addr, ~0ull);
    EXPECT_EQ(slots_of(st, hot), slots);
    EXPECT_EQ(st->LSN, lsn);
    // The chunk's last blocks were made, empty: the store is full, so later long rows go
    // round it rather than meet those blocks for ever.
    EXPECT_EQ(st->HOT_BLK_NO, bpc - 1);
    for (int b = hot + 1; b < bpc; b++) EXPECT_EQ(slots_of(st, b), 0);
    // A full chunk answers 47 for any row.
    while (rc == 0 || st->HOT_BLK_NO < bpc - 1) {
        insert(st, {text(3000)}, 0, 0, &rc);
        if (rc) break;
    }
    EXPECT_EQ(rc, HEAP_NO_ROOM);
}

TEST_F(HeapTest, TuplesOver65535BytesAreRefused) {
    // One column, two-byte offsets, a data length that makes 65,553 bytes in all.
    std::vector<uint8_t> r(70000, 0);
    put_u64le(r.data(), ~0ull);
    r[18] = 0x40 | SROW_WIDE;
    r[19] = 0;
    put_u16be(r.data() + 21, 65530);
    ROWID id{};
    OMEx e = catch_ex([&] { insert_heap_row(st, reinterpret_cast<Row*>(r.data()), 0, id, 0); });
    EXPECT_EQ(e.number, ERR_REC_LEN);
    EXPECT_EQ(st->HOT_BLK_NO, -1);
}

TEST_F(HeapTest, MemoryStoresHoldCommittedRowsOfTransactionOne) {
    std::vector<uint8_t> area(size_t(g_chunk_size), 0);
    MStore ms{-1, 0, 0, area.data()};
    EXPECT_EQ(insert_mem_heap(&ms, row({"m1"}), 0), 0);
    EXPECT_EQ(insert_mem_heap(&ms, row({text(20000, 'm')}), 0), 0);
    EXPECT_EQ(ms.row_num, 2);
    EXPECT_EQ(ms.last_blk, 2);
    Block* b0 = reinterpret_cast<Block*>(area.data());
    int S;
    uint8_t* t = heap_slot_tup(b0, 0, &S);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tup_tid(t), 1u);
    EXPECT_EQ(tup_bi(t), HEAP_NO_BI);
    EXPECT_TRUE(heap_writer_visible(1));
}

TEST_F(HeapTest, PartialUpdatesWriteOneUndoItemAndNeverCutAValue) {
    ROWID a = insert(st, {"aaaa", "bbbb", "cccc"});
    TransCtl* t = own;
    uint64_t before = t->last_undo_pos;
    Record* rec = record({NUL(), "XY", NUL()});
    rec->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(a), slot_of(a), rec, HEAP_F_PARTIAL), 0);
    EXPECT_EQ(vi(st, a), (std::vector<std::string>{"aaaa", "XY", "cccc"}));
    // One undo item (106) chained after the insert's.
    uint64_t p = t->last_undo_pos;
    auto* item = static_cast<uint8_t*>(read_undo_item(&p, t->trans_id));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(undo_item_code(item), UNDO_PART_UPDATE);
    EXPECT_EQ(undo_item_prev(item), before);
    mc_free(item);
    EXPECT_EQ(tup_bi(tup(st, a).data()), t->last_undo_pos);

    // A longer value with flag bit 0 is stored whole (a new version), never cut.
    Record* rec2 = record({NUL(), "a much longer value", NUL()});
    rec2->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(a), slot_of(a), rec2, HEAP_F_PARTIAL), 0);
    EXPECT_EQ(vi(st, a), (std::vector<std::string>{"aaaa", "a much longer value", "cccc"}));
    p = t->last_undo_pos;
    item = static_cast<uint8_t*>(read_undo_item(&p, t->trans_id));
    EXPECT_EQ(undo_item_code(item), UNDO_HEAP_REPLACE);
    mc_free(item);

    // Setting a column to NULL by a full update keeps its old length.
    int before_len = 0;
    (void)tup(st, a, &before_len);
    Record* rec3 = record({NUL(), NUL(), NUL()});
    rec3->cols[2].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(a), slot_of(a), rec3, 0), 0);
    auto now = tup(st, a);
    EXPECT_EQ(vi(st, a), (std::vector<std::string>{"aaaa", "a much longer value", NUL()}));
    EXPECT_EQ(heap_tup_len(now.data(), int(now.size())), before_len);

    // A tiny row whose slot cannot hold the head of its long version is refused before
    // anything is written (the table level moves such a row).
    ROWID tiny = insert(st, {"a", "b", "c"});
    auto tiny_tup = tup(st, tiny);
    uint64_t undo_before = t->last_undo_pos;
    Record* big = record({NUL(), NUL(), text(9000, 'B')});
    big->cols[2].buf_word |= VAR_COL_CHANGED;
    OMEx e = catch_ex([&] { update_heap_row(st, blk_of(tiny), slot_of(tiny), big, 0); });
    EXPECT_EQ(e.number, ERR_STO_BLK_3115);
    EXPECT_EQ(tup(st, tiny), tiny_tup);
    EXPECT_EQ(t->last_undo_pos, undo_before);
}

TEST_F(HeapTest, AShrunkContinuedTupleKeepsItsPiecesForLaterGrowth) {
    ROWID a = insert(st, {"head", text(12000, 'L')});
    int S;
    auto t0 = tup(st, a, &S);
    ASSERT_TRUE(tup_continued(t0.data()));
    uint64_t addr = get_u64le(t0.data() + S - 8);
    int hot = st->HOT_BLK_NO;
    Record* small = record({NUL(), "s"});
    small->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(a), slot_of(a), small, 0), 0);
    int S2;
    auto t1 = tup(st, a, &S2);
    EXPECT_EQ(S2, S);
    EXPECT_TRUE(tup_continued(t1.data()));
    EXPECT_EQ(get_u64le(t1.data() + S - 8), addr);
    EXPECT_EQ(vi(st, a), (std::vector<std::string>{"head", "s"}));
    // Growing again reuses the kept chain.
    Record* big = record({NUL(), text(11000, 'G')});
    big->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(a), slot_of(a), big, 0), 0);
    EXPECT_EQ(vi(st, a), (std::vector<std::string>{"head", text(11000, 'G')}));
    EXPECT_EQ(st->HOT_BLK_NO, hot);
    // A plain row that outgrows its slot continues in the overflow store.
    ROWID b = insert(st, {"x", "y"});
    Record* grow = record({NUL(), text(5000, 'O')});
    grow->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(b), slot_of(b), grow, 0), 0);
    int Sb;
    auto tb = tup(st, b, &Sb);
    EXPECT_TRUE(tup_continued(tb.data()));
    EXPECT_NE(piece_sto(get_u64le(tb.data() + Sb - 8)), 0u);
    EXPECT_NE(st->OV_STO_NO, 0u);
    EXPECT_EQ(vi(st, b), (std::vector<std::string>{"x", text(5000, 'O')}));
}

// Every change of a row leaves its block with the backup change mark, which the
// incremental system backup takes and clears; a read leaves it as it is, and readers of
// the block type see the type without it.
TEST_F(HeapTest, RowChangesSetTheBackupChangeMarkAndReadsLeaveIt) {
    auto mark_of = [&](int blk) {
        Buffer* b = heap_lock_blk(st, blk, BUF_LATCH_S);
        bool on = blk_backup_mark(b->block);
        EXPECT_EQ(blk_type(b->block), BLK_HEAP);
        unlock_buff(b, 1, false);
        return on;
    };
    auto clear_mark = [&](int blk) {
        Buffer* b = heap_lock_blk(st, blk, BUF_LATCH_X);
        blk_set_backup_mark(b->block, false);
        unlock_buff(b, 1, false);  // as the backup releases it
    };
    ROWID a = insert(st, {"one", "two"});
    const int blk = blk_of(a);
    EXPECT_TRUE(mark_of(blk)) << "insert";
    TransCtl* w = nullptr;
    const struct {
        const char* what;
        std::function<void()> op;
        bool marks;
    } steps[] = {
        {"read", [&] { EXPECT_EQ(vi(st, a), (std::vector<std::string>{"one", "two"})); }, false},
        {"update",
         [&] {
             Record* rec = record({NUL(), "2"});
             rec->cols[1].buf_word |= VAR_COL_CHANGED;
             EXPECT_EQ(update_heap_row(st, blk_of(a), slot_of(a), rec, HEAP_F_PARTIAL), 0);
         },
         true},
        {"read of the new version", [&] { EXPECT_EQ(vi(st, a), (std::vector<std::string>{"one", "2"})); }, false},
        {"insert by another transaction",
         [&] {
             w = begin();
             as(w);
             EXPECT_EQ(blk_of(insert(st, {"three"})), blk);
             as(own);
         },
         true},
        {"its roll-back", [&] { rollback(w); }, true},
        {"delete", [&] { EXPECT_EQ(delete_heap_row(st, blk_of(a), slot_of(a), 0), 0); }, true},
    };
    for (const auto& c : steps) {
        clear_mark(blk);
        c.op();
        EXPECT_EQ(mark_of(blk), c.marks) << c.what;
    }
}

TEST_F(HeapTest, DeletesMarkOnceAndCount) {
    ROWID a = insert(st, {"gone"});
    EXPECT_EQ(delete_heap_row(st, blk_of(a), slot_of(a), 0), 0);
    uint64_t bi = tup_bi(tup(st, a).data());
    EXPECT_EQ(delete_heap_row(st, blk_of(a), slot_of(a), 0), HEAP_GONE);
    EXPECT_NE(trace_text().find("delete heap row(sto:"), std::string::npos);
    EXPECT_EQ(tup_bi(tup(st, a).data()), bi);  // the first deletion stays
    EXPECT_TRUE(vi(st, a).empty());
    StoreRowCount* rc = own->row_counts;
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->cmd_ins, 1);
    EXPECT_EQ(rc->cmd_del, 1);
    // A copy that is not the major one answers 1132 and changes nothing.
    set_store_state(st->STORE_NO, STORE_COPY);
    EXPECT_EQ(delete_heap_row(st, 0, 0, 0), HEAP_NOT_MAJOR);
    ROWID id{};
    EXPECT_EQ(insert_heap_row(st, row({"z"}), 0, id, 0), HEAP_NOT_MAJOR);
}

// A sequence row: columns 0-4 filler, 5 cycle, 6 filler, 7 cache, 8 current, 9 max,
// 10 min, 11 increment.
ROWID seq_row(HeapTest* t, Store* s, bool cycle, int32_t cache, int64_t cur, int64_t max, int64_t min, int64_t inc) {
    auto i8 = [](int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    auto i4 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    return t->insert(s, {"a", "b", "c", "d", "e", std::string(1, cycle ? '\1' : '\2'), "g", i4(cache), i8(cur), i8(max),
                         i8(min), i8(inc)});
}
int64_t seq_cur(HeapTest* t, Store* s, ROWID id) {
    auto v = t->tup(s, id);
    const uint8_t* d;
    int n;
    srow_get_col(reinterpret_cast<const SRow*>(v.data() + 18), int(v.size()) - 18, SEQ_COL_CUR, &d, &n);
    int64_t x;
    memcpy(&x, d, 8);
    return x;
}

TEST_F(HeapTest, SequenceReservationsCycleOrRunOut) {
    // A cycling ascending sequence at its maximum hands out the current value and
    // restarts at the minimum.
    ROWID c = seq_row(this, st, true, 10, 100, 100, 1, 1);
    long long first = 0;
    EXPECT_EQ(alloc_seq_cache(st, blk_of(c), slot_of(c), first), 0);
    EXPECT_EQ(first, 100);
    EXPECT_EQ(seq_cur(this, st, c), 1);
    // Without cycle the last range passes the maximum; the next reservation answers 1204.
    ROWID n = seq_row(this, st, false, 10, 95, 100, 1, 1);
    EXPECT_EQ(alloc_seq_cache(st, blk_of(n), slot_of(n), first), 0);
    EXPECT_EQ(first, 95);
    EXPECT_EQ(seq_cur(this, st, n), 105);
    EXPECT_EQ(alloc_seq_cache(st, blk_of(n), slot_of(n), first), HEAP_SEQ_OUT);
    EXPECT_EQ(seq_cur(this, st, n), 105);
}

TEST_F(HeapTest, EachReaderSeesItsVersion) {
    TransCtl* w1 = begin();
    as(w1);
    begin_command(false);
    ROWID r = insert(st, {"v0"});
    as(own);
    TransCtl* rc = begin(1);
    // An uncommitted insert: nobody else sees it, its inserter does.
    EXPECT_TRUE(vi_as(rc, st, r).empty());
    EXPECT_EQ(vi_as(w1, st, r), (std::vector<std::string>{"v0"}));
    commit(w1);
    TransCtl* snap = begin(2);  // sees v0
    TransCtl* w2 = begin();
    as(w2);
    Record* u = record({"v1"});
    u->cols[0].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(r), slot_of(r), u, 0), 0);
    Record* u2 = record({"v2"});
    u2->cols[0].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(r), slot_of(r), u2, HEAP_F_PARTIAL), 0);
    as(own);
    // Updated twice by an open transaction: others see the version before it.
    EXPECT_EQ(vi_as(rc, st, r), (std::vector<std::string>{"v0"}));
    EXPECT_EQ(vi_as(w2, st, r), (std::vector<std::string>{"v2"}));
    commit(w2);
    // READ COMMITTED sees the commit, the older snapshot does not.
    EXPECT_EQ(vi_as(rc, st, r), (std::vector<std::string>{"v2"}));
    EXPECT_EQ(vi_as(snap, st, r), (std::vector<std::string>{"v0"}));
    // A row deleted by an open transaction is still seen, in its last version, by others.
    TransCtl* w3 = begin();
    as(w3);
    EXPECT_EQ(delete_heap_row(st, blk_of(r), slot_of(r), 0), 0);
    as(own);
    EXPECT_EQ(vi_as(rc, st, r), (std::vector<std::string>{"v2"}));
    EXPECT_TRUE(vi_as(w3, st, r).empty());
    // Inserted and updated by one open transaction: others see nothing.
    TransCtl* w4 = begin();
    as(w4);
    ROWID q = insert(st, {"q0"});
    Record* u3 = record({"q1"});
    u3->cols[0].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(q), slot_of(q), u3, 0), 0);
    as(own);
    EXPECT_TRUE(vi_as(rc, st, q).empty());
    EXPECT_EQ(vi_as(w4, st, q), (std::vector<std::string>{"q1"}));
    rollback(w4);
    rollback(w3);
    EXPECT_EQ(vi_as(rc, st, r), (std::vector<std::string>{"v2"}));
}

TEST_F(HeapTest, AGoneBeforeImageIsReadAsItStandsOrRefused) {
    TransCtl* w = begin();
    as(w);
    ROWID r = insert(st, {"a"});
    as(own);
    commit(w);
    TransCtl* w2 = begin();
    as(w2);
    Record* u = record({"b"});
    u->cols[0].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(r), slot_of(r), u, 0), 0);
    as(own);
    // Point the row at an undo position that can no longer be read.
    Buffer* b = heap_lock_blk(st, blk_of(r), BUF_LATCH_X);
    uint8_t* t = heap_slot_tup(b->block, slot_of(r), nullptr);
    tup_set_bi(t, UNDO_GONE_POS);
    unlock_buff(b, 1, false);
    TransCtl* snap = begin(2);
    OMEx e = catch_ex([&] { vi_as(snap, st, r); });
    EXPECT_EQ(e.number, ERR_SNAPSHOT_OVERWRITTEN);
    as(own);
    commit(w2);
    TransCtl* w3 = begin();
    b = heap_lock_blk(st, blk_of(r), BUF_LATCH_X);
    t = heap_slot_tup(b->block, slot_of(r), nullptr);
    tup_set_writer(t, w3->trans_id);  // a live writer again; its version needed is gone
    unlock_buff(b, 1, false);
    TransCtl* rc = begin(1);
    e = catch_ex([&] { vi_as(rc, st, r); });
    EXPECT_EQ(e.number, ERR_SNAPSHOT_OVERWRITTEN);
    as(own);
    commit(w3);
    // The writer has ended: READ COMMITTED reads the row as it stands.
    EXPECT_EQ(vi_as(rc, st, r), (std::vector<std::string>{"b"}));
}

// A key of n text columns.
struct TextKey {
    std::vector<uint8_t> mem;
    Key* key;
    explicit TextKey(const std::vector<std::string>& vals) : mem(8 + sizeof(KeyCol) * vals.size(), 0) {
        key = reinterpret_cast<Key*>(mem.data());
        key->col_num = int32_t(vals.size());
        for (size_t i = 0; i < vals.size(); i++) {
            key->cols[i].type_id = TYPE_CHAR;
            if (vals[i] != NUL()) var_set_bytes(&key->cols[i].val, vals[i].data(), uint32_t(vals[i].size()));
        }
    }
    ~TextKey() {
        for (int i = 0; i < key->col_num; i++) var_clear(&key->cols[i].val);
    }
};

TEST_F(HeapTest, KeyChecksCountLiveRowsAndWaitForWriters) {
    ensure_type_registry();
    ROWID a = insert(st, {"k1", "x"});
    ROWID b = insert(st, {"k2", NUL()});
    ROWID c = insert(st, {"k1", "y"});
    ROWID d = insert(st, {"k1", "z"});
    EXPECT_EQ(delete_heap_row(st, blk_of(d), slot_of(d), 0), 0);
    commit_trans(own);
    begin_command(false);
    XVector1K<long long> rows;
    for (ROWID r : {a, b, c, d}) rows.append((long long)(r.addr & 0xFFFFFFFF));
    int cols0[] = {0}, cols1[] = {1};
    TextKey k1({"k1"}), knull({NUL()}), kx({"x"});
    EXPECT_EQ(heap_check_ukey(st, rows, 0, 4, k1.key, cols0), 2);  // the deleted row is no match
    EXPECT_EQ(heap_check_fkey(st, rows, 0, 4, k1.key, cols0), 1);
    EXPECT_EQ(heap_check_ukey(st, rows, 0, 4, knull.key, cols1), 0);  // NULL never matches
    EXPECT_EQ(heap_check_ukey(st, rows, 1, 2, kx.key, cols1), 0);     // a NULL column neither
    // A rolled-back insert is never counted.
    TransCtl* w = begin();
    as(w);
    ROWID e = insert(st, {"k1", "w"});
    as(own);
    rollback(w);
    rows.append((long long)(e.addr & 0xFFFFFFFF));
    EXPECT_EQ(heap_check_ukey(st, rows, 0, 5, k1.key, cols0), 2);
    // A writer that stays active through 99 waits: the row is then compared by its key.
    TransCtl* live = begin(1, true);  // no transaction lock: every wait returns at once
    as(live);
    ROWID f = insert(st, {"k9", "v"});
    as(own);
    XVector1K<long long> one;
    one.append((long long)(f.addr & 0xFFFFFFFF));
    TextKey k9({"k9"});
    EXPECT_EQ(heap_check_ukey(st, one, 0, 1, k9.key, cols0), 1);
    EXPECT_EQ(heap_check_fkey(st, one, 0, 1, k1.key, cols0), 0);  // compared, not taken unread
    rows.clear();
    one.clear();
}

// Undo writes that fail leave the block as it was; the transaction rolls back cleanly.
uint64_t failing_undo(UndoLog*, const void*, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}

TEST_F(HeapTest, AFailingUndoWriteLeavesTheBlockAsItWas) {
    TransCtl* w = begin();
    as(w);
    ROWID a = insert(st, {"keep", "1"});
    auto snap_tup = tup(st, a);
    int slots = slots_of(st, 0);
    heap_undo_write = failing_undo;
    ROWID id{};
    OMEx e = catch_ex([&] { insert_heap_row(st, row({"new"}), 0, id, 0); });
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    EXPECT_EQ(slots_of(st, 0), slots);
    Record* u = record({NUL(), "2"});
    u->cols[1].buf_word |= VAR_COL_CHANGED;
    e = catch_ex([&] { update_heap_row(st, blk_of(a), slot_of(a), u, HEAP_F_PARTIAL); });
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    Record* u2 = record({NUL(), "22222222222"});
    u2->cols[1].buf_word |= VAR_COL_CHANGED;
    e = catch_ex([&] { update_heap_row(st, blk_of(a), slot_of(a), u2, 0); });
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    e = catch_ex([&] { delete_heap_row(st, blk_of(a), slot_of(a), 0); });
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    EXPECT_EQ(tup(st, a), snap_tup);
    heap_undo_write = write_undo_item;
    as(own);
    rollback(w);
    auto t = tup(st, a);
    EXPECT_TRUE(tup_deleted(t.data()));
    EXPECT_EQ(tup_tid(t.data()), 1u);
    EXPECT_EQ(slots_of(st, 0), slots);
}

}  // namespace

// --- the space of deleted rows (helpers in heap_fixture.h)

TEST_F(HeapTest, AFullStoreTakesBackTheRoomOfDeletesNoReaderNeeds) {
    end_own(this);
    const int bpc = heap_blks_per_chunk();
    std::vector<ROWID> first = fill_chunk(this, st, 1000);
    ASSERT_EQ(st->HOT_BLK_NO, bpc - 1);
    TransCtl* reader = begin(2);  // a snapshot from before the deletes
    delete_all(this, st, first);
    // While the reader runs, the deleted rows stay: nothing is placed, the reader still
    // reads every row.
    EXPECT_EQ(place_rows(this, st, 1000), 0);
    EXPECT_EQ(vi_as(reader, st, first.front()), (std::vector<std::string>{text(1000)}));
    EXPECT_EQ(vi_as(reader, st, first.back()), (std::vector<std::string>{text(1000)}));
    commit(reader);
    // Then the chunk takes as many rows again, in the emptied slots of the same blocks.
    TransCtl* open = nullptr;
    std::vector<ROWID> second;
    EXPECT_EQ(place_rows(this, st, 1000, &open, &second), int(first.size()));
    EXPECT_EQ(st->HOT_BLK_NO, bpc - 1);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().addr, first.front().addr);
    for (size_t i = 1; i < second.size(); i++) EXPECT_LT(second[i - 1].addr, second[i].addr) << "places rise";
    EXPECT_EQ(vi_as(open, st, second.back()), (std::vector<std::string>{text(1000, 'n')}));
    for (int b = 0; b < bpc; b++) {
        Buffer* buf = heap_lock_blk(st, b, BUF_LATCH_S);
        char why[160];
        EXPECT_EQ(blk_check(buf->block, why, sizeof why), 0) << why;
        unlock_buff(buf, 1, false);
    }
    // A new round waits for the transaction that placed rows in this one: deleting its
    // own rows gives it no room ahead of them.
    as(open);
    for (ROWID id : second) EXPECT_EQ(delete_heap_row(st, blk_of(id), slot_of(id), 0), 0);
    int rc = 0;
    insert(st, {text(1000)}, 0, 0, &rc);
    EXPECT_EQ(rc, HEAP_NO_ROOM);
    as(own);
    commit(open);
    EXPECT_EQ(place_rows(this, st, 1000), int(first.size()));
}

TEST_F(HeapTest, RoomAReaderKeptBehindTheCursorIsTakenOnceItEnds) {
    end_own(this);
    const int bpc = heap_blks_per_chunk();
    std::vector<ROWID> rows = fill_chunk(this, st, 1000);
    ASSERT_EQ(st->HOT_BLK_NO, bpc - 1);
    const size_t half = rows.size() / 2;
    std::vector<ROWID> low(rows.begin(), rows.begin() + long(half)), high(rows.begin() + long(half), rows.end());
    // The upper half deleted with no reader; the lower half while a reader runs.
    delete_all(this, st, high);
    for (int i = 0; i < 8; i++) commit(begin());  // a snapshot's base is a multiple of 8 ids
    TransCtl* reader = begin(2);
    delete_all(this, st, low);
    // A round passes the lower half (kept) and takes a quarter of the chunk above it.
    TransCtl* t = begin();
    as(t);
    std::vector<ROWID> quarter;
    for (size_t i = 0; i < rows.size() / 4; i++) quarter.push_back(insert(st, {text(1000, 'q')}));
    as(own);
    commit(t);
    ASSERT_GE(blk_of(quarter.front()), blk_of(high.front()));
    EXPECT_FALSE(tup(st, low.front()).empty()) << "kept for the reader";
    commit(reader);
    delete_all(this, st, quarter);
    // Once the reader ended the next placement begins a new round: the whole chunk is
    // room again, taken from its first block in rising places. (Going on from the cursor
    // it reached the chunk's end with rows of its own in the round and took a quarter.)
    std::vector<ROWID> next;
    EXPECT_EQ(place_rows(this, st, 1000, nullptr, &next), int(rows.size()));
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front().addr, rows.front().addr);
    for (size_t i = 1; i < next.size(); i++) EXPECT_LT(next[i - 1].addr, next[i].addr) << "places rise";
}

TEST_F(HeapTest, RowsDeletedByAnOpenOrRolledBackTransactionAreKept) {
    end_own(this);
    std::vector<ROWID> rows = fill_chunk(this, st, 1000);
    // An open deleter: its rows are neither purged nor overwritten, and its rollback
    // brings them back.
    TransCtl* d = begin();
    as(d);
    for (ROWID id : rows) EXPECT_EQ(delete_heap_row(st, blk_of(id), slot_of(id), 0), 0);
    as(own);
    EXPECT_EQ(place_rows(this, st, 1000), 0);
    rollback(d);
    TransCtl* r = begin();
    EXPECT_EQ(vi_as(r, st, rows.front()), (std::vector<std::string>{text(1000)}));
    EXPECT_EQ(vi_as(r, st, rows.back()), (std::vector<std::string>{text(1000)}));
    commit(r);
    EXPECT_EQ(place_rows(this, st, 1000), 0);
    // Rolled-back inserts are room to take.
    TransCtl* ins = nullptr;
    delete_all(this, st, rows);
    int n = place_rows(this, st, 1000, &ins);
    EXPECT_EQ(n, int(rows.size()));
    rollback(ins);
    EXPECT_EQ(place_rows(this, st, 1000), n);
}

namespace {

// Every block of the store passes the block checker.
void expect_blocks_sound(Store* s) {
    for (int b = 0; b <= s->HOT_BLK_NO; b++) {
        Buffer* buf = heap_lock_blk(s, b, BUF_LATCH_S);
        char why[160];
        EXPECT_EQ(blk_check(buf->block, why, sizeof why), 0) << "block " << b << ": " << why;
        unlock_buff(buf, 1, false);
    }
}

constexpr int LONG = 20000;  // a head and two continuation pieces in 8 KB blocks

// The version c sees of the row is one text of LONG bytes of ch.
bool reads_long(HeapTest* t, TransCtl* c, Store* s, ROWID id, char ch) {
    return t->vi_as(c, s, id) == std::vector<std::string>{HeapTest::text(LONG, ch)};
}

}  // namespace

TEST_F(HeapTest, RoundsOfDeletedLongRowsGiveTheirBlocksBack) {
    end_own(this);
    const int fresh_short = int(fill_chunk(this, new_store(), 1000).size());
    // Rows sharing blocks (a head after the last piece of the row before), and rows of
    // three whole blocks, whose chunk ends in blocks no such row fits in.
    for (int len : {LONG, 24000}) {
        SCOPED_TRACE(len);
        Store* s = new_store();
        std::vector<ROWID> rows = fill_chunk(this, s, len);
        ASSERT_EQ(s->HOT_BLK_NO, heap_blks_per_chunk() - 1);
        const int first = int(rows.size());
        ASSERT_GT(first, 10);
        // Each round deletes the rows of the one before and takes their blocks again:
        // heads, pieces and all.
        for (int round = 1; round <= 4; round++) {
            SCOPED_TRACE(round);
            delete_all(this, s, rows);
            rows.clear();
            TransCtl* open = nullptr;
            int n = place_rows(this, s, len, &open, &rows);
            EXPECT_GE(n, first - 1);
            const std::vector<std::string> want{text(len, 'n')};
            for (size_t i = 0; i < rows.size(); i++) EXPECT_TRUE(vi_as(open, s, rows[i]) == want) << i;
            for (size_t i = 1; i < rows.size(); i++) EXPECT_LT(rows[i - 1].addr, rows[i].addr) << "places rise";
            commit(open);
            expect_blocks_sound(s);
        }
        // Nothing of them is left behind: once they are deleted the chunk takes as many
        // short rows as a new one (the first transaction ends the round the long rows were
        // placed in, the next one goes round again).
        delete_all(this, s, rows);
        int tail = place_rows(this, s, 1000);
        EXPECT_GE(tail + place_rows(this, s, 1000), fresh_short - 2);
        expect_blocks_sound(s);
    }
}

TEST_F(HeapTest, GoingRoundALongRowsHeadTakesOnlyRoomThatHoldsItsWholeHeader) {
    end_own(this);
    // Four rows of 2,023 bytes a block; block 0 gets back the room of one (2,083 bytes
    // with what the block had left), blocks 1 and 2 all of theirs.
    std::vector<ROWID> rows = fill_chunk(this, st, 2000);
    std::vector<ROWID> gone;
    for (ROWID id : rows)
        if ((blk_of(id) == 0 && slot_of(id) == 0) || blk_of(id) == 1 || blk_of(id) == 2) gone.push_back(id);
    ASSERT_EQ(gone.size(), 9u);
    delete_all(this, st, gone);
    // A row longer than a block with the widest header (2,194 bytes): block 0's room is a
    // quarter block but short of that header, so its head goes into block 1, the rest
    // into block 2.
    const std::vector<std::string> vals = wide(1023, 7);
    TransCtl* c = begin();
    as(c);
    int rc = 0;
    ROWID id = insert(st, vals, 0, 0, &rc);
    ASSERT_EQ(rc, 0);
    int S = 0;
    auto t = tup(st, id, &S);
    EXPECT_EQ(blk_of(id), 1);
    EXPECT_TRUE(tup_continued(t.data()));
    EXPECT_GE(S - HEAP_ADDR_SIZE, wide_head_len(1023));
    std::vector<std::string> got;
    EXPECT_EQ(raised_no([&] { got = vi(st, id); }), 0);
    EXPECT_TRUE(got == vals);
    as(own);
    commit(c);
    expect_blocks_sound(st);
}

TEST_F(HeapTest, AReaderKeepsThePiecesOfLongRowsDeletedAfterItBegan) {
    end_own(this);
    std::vector<ROWID> rows = fill_chunk(this, st, LONG);
    // Every other row is deleted before the reader begins, the rest after: their pieces
    // lie between each other's.
    std::vector<ROWID> before, after;
    for (size_t i = 0; i < rows.size(); i++) (i % 2 ? after : before).push_back(rows[i]);
    delete_all(this, st, before);
    // A snapshot's base is rounded down to a multiple of 8 transactions: these put the
    // first deleter below the reader's.
    for (int i = 0; i < 8; i++) commit(begin());
    TransCtl* reader = begin(2);
    EXPECT_TRUE(reads_long(this, reader, st, after.front(), 'x'));
    delete_all(this, st, after);
    // The room of the rows deleted first is taken; the reader still reads every row it
    // sees, whole.
    std::vector<ROWID> placed;
    TransCtl* open = nullptr;
    EXPECT_GE(place_rows(this, st, LONG, &open, &placed), int(before.size()) - 2);
    for (ROWID id : after) EXPECT_TRUE(reads_long(this, reader, st, id, 'x'));
    for (ROWID id : before) EXPECT_TRUE(vi_as(reader, st, id).empty());
    for (ROWID id : placed) EXPECT_TRUE(reads_long(this, open, st, id, 'n'));
    commit(open);
    commit(reader);
    expect_blocks_sound(st);
    // Once the reader is gone, the room of the others is taken too (the first transaction
    // ends the round, the next goes round again).
    int tail = place_rows(this, st, LONG);
    EXPECT_GE(tail + place_rows(this, st, LONG), int(after.size()) - 2);
    expect_blocks_sound(st);
}

namespace {
// The slot holds nothing: no tuple, no piece (emptied or past the block's last slot).
bool emptied(Store* s, short blk, short slot) {
    Buffer* b = heap_lock_blk(s, blk, BUF_LATCH_S);
    bool none = slot >= blk_slot_count(b->block) || (blk_slot(b->block, slot) & SLOT_DELETED);
    unlock_buff(b, 1, false);
    return none;
}
}  // namespace

TEST_F(HeapTest, ALongInsertThatFailsLeavesNothingOfItInTheStore) {
    end_own(this);
    // Rolled back or without undo, in new blocks or going round a full chunk: the piece
    // written before the failure goes with it and no head is left.
    for (int flags : {0, HEAP_F_NO_UNDO}) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(std::to_string(flags) + (full ? " going round" : " new blocks"));
            Store* s = new_store();
            ROWID kept{};
            if (full) {
                // A chunk of rows of 3,000 bytes, all deleted but one whole row in block 1.
                std::vector<ROWID> rows = fill_chunk(this, s, 3000);
                size_t k = 0;
                while (k < rows.size() && (blk_of(rows[k]) != 1 || tup_continued(tup(s, rows[k]).data()))) k++;
                ASSERT_LT(k, rows.size());
                kept = rows[k];
                rows.erase(rows.begin() + long(k));
                delete_all(this, s, rows);
            } else {
                kept = insert(s, {text(3000)});
            }
            TransCtl* cut = begin();
            as(cut);
            SentPlaces::catch_from_now(2);
            ROWID id{};
            OMEx e = catch_ex([&] { insert_heap_row(s, row({text(LONG, 'c')}), 0, id, flags); });
            sync_capture_hook = nullptr;
            EXPECT_EQ(e.number, ERR_NO_SUPPORT);
            as(own);
            rollback(cut);
            ASSERT_EQ(SentPlaces::heads.size(), 1u);
            ASSERT_EQ(SentPlaces::pieces.size(), 1u);
            EXPECT_TRUE(emptied(s, SentPlaces::heads[0].first, SentPlaces::heads[0].second)) << "no head is left";
            EXPECT_TRUE(emptied(s, SentPlaces::pieces[0].first, SentPlaces::pieces[0].second)) << "the piece went";
            TransCtl* r = begin();
            EXPECT_EQ(vi_as(r, s, kept), (std::vector<std::string>{text(3000)}));
            commit(r);
            // Long rows take the room again and read whole.
            std::vector<ROWID> placed;
            TransCtl* open = nullptr;
            ASSERT_GT(place_rows(this, s, LONG, &open, &placed), 0);
            for (ROWID p : placed) EXPECT_TRUE(reads_long(this, open, s, p, 'n'));
            commit(open);
            EXPECT_EQ(vi_as(r = begin(), s, kept), (std::vector<std::string>{text(3000)}));
            commit(r);
            expect_blocks_sound(s);
        }
    }
}

TEST_F(HeapTest, RoundsOfRolledBackLongInsertsKeepTheStoreBounded) {
    end_own(this);
    const int fresh = int(fill_chunk(this, new_store(), LONG).size());
    Store* s = new_store();
    // Each round fills the chunk with long rows and rolls them back; one committed row a
    // round stays. A rollback gives back the heads and pieces, so every round finds the
    // room of the one before.
    std::vector<ROWID> keepers;
    for (int round = 1; round <= 5; round++) {
        SCOPED_TRACE(round);
        TransCtl* k = begin();
        as(k);
        int rc = 0;
        ROWID kid = insert(s, {text(LONG, 'k')}, 0, 0, &rc);
        as(own);
        commit(k);
        ASSERT_EQ(rc, 0);
        keepers.push_back(kid);
        TransCtl* open = nullptr;
        int n = place_rows(this, s, LONG, &open);
        EXPECT_GE(n, fresh - int(keepers.size()) - 2);
        rollback(open);
        expect_blocks_sound(s);
    }
    TransCtl* r = begin();
    for (ROWID id : keepers) EXPECT_TRUE(reads_long(this, r, s, id, 'k'));
    commit(r);
}
