// test_heap_redo.cpp: replay of the heap's redo items onto older block images, and the
// rollback of its undo items: an insert replayed twice, a block format replayed after
// later changes, rolled-back inserts and long rows, and a random workload's log replayed
// onto images taken at random earlier moments.
#include <map>

#include "crypto/encryptor.h"
#include "harness/encryptor_dir.h"
#include "heap_workload.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"

namespace {

bool heap_code(uint16_t c) { return (c >= 19 && c <= 33) || c == 78; }

// Applies the heap and overflow items of the log from pos to end (the log's end: 0).
int replay_from(uint64_t pos, uint64_t end = 0) {
    int n = 0;
    if (end == 0) end = xlog_put_pos();
    while (pos < end) {
        auto* it = static_cast<uint8_t*>(read_x(1, &pos));
        if (!it) break;
        uint16_t code = get_u16le(it);
        if (heap_code(code)) {
            RedoApplier fn = redo_applier_of(code);
            EXPECT_NE(fn, nullptr) << code;
            if (fn) {
                EXPECT_EQ(fn(it), 1) << code;
            }
            n++;
        }
        mc_free(it);
    }
    return n;
}

// Every block of a space, as the pool holds it.
struct SpaceImage {
    std::vector<std::vector<uint8_t>> blks;
    std::map<uint32_t, Store> recs;
};

int space_blocks(Tablespace* ts) { return ts->total_chunks * heap_blks_per_chunk(); }

SpaceImage take(Tablespace* ts) {
    SpaceImage im;
    int n = space_blocks(ts);
    for (int b = 0; b < n; b++) {
        Buffer* buf = lock_space_buff(ts->id, b, BUF_LATCH_S, 0);
        EXPECT_NE(buf, nullptr);
        const uint8_t* p = reinterpret_cast<uint8_t*>(buf->block);
        im.blks.emplace_back(p, p + g_blk_size);
        unlock_buff(buf, 1, false);
    }
    for (uint32_t s = FIRST_STORE_NO; s < FIRST_STORE_NO + 200; s++)
        if (Store* r = get_store(s)) im.recs[s] = *r;
    return im;
}

void put(Tablespace* ts, const SpaceImage& im) {
    for (size_t b = 0; b < im.blks.size(); b++) {
        Buffer* buf = lock_space_buff(ts->id, int(b), BUF_LATCH_X, 0);
        memcpy(buf->block, im.blks[b].data(), size_t(g_blk_size));
        unlock_buff(buf, 1, false);
    }
    for (const auto& [no, rec] : im.recs)
        if (Store* r = get_store(no)) *r = rec;
}

// Blocks equal but for what the log does not carry: the check word and CRC of the header,
// and the before-image pointer of a deleted heap tuple.
void expect_same(const SpaceImage& a, const SpaceImage& b, const char* what) {
    ASSERT_EQ(a.blks.size(), b.blks.size());
    int bad = 0;
    for (size_t i = 0; i < a.blks.size() && bad < 3; i++) {
        std::vector<uint8_t> x = a.blks[i], y = b.blks[i];
        for (auto* v : {&x, &y}) {
            memset(v->data() + 8, 0, 2);
            memset(v->data() + 20, 0, 4);
            Block* bk = reinterpret_cast<Block*>(v->data());
            if (blk_type(bk) != BLK_HEAP) continue;
            for (int s = 0; s < blk_slot_count(bk); s++) {
                uint8_t* t = heap_slot_tup(bk, s, nullptr);
                if (t && tup_deleted(t)) memset(t, 0, 8);
            }
        }
        if (x != y) {
            bad++;
            size_t off = 0;
            while (off < x.size() && x[off] == y[off]) off++;
            ADD_FAILURE() << what << ": block " << i << " differs at " << off << ": " << int(x[off]) << " vs "
                          << int(y[off]) << " slots " << blk_slot_count(reinterpret_cast<Block*>(x.data())) << "/"
                          << blk_slot_count(reinterpret_cast<Block*>(y.data()));
        }
    }
}

// The items that carry a row's bytes or a whole block image reach the log enciphered when
// the store has an encryptor (the enciphered item, code 98, with none of the bytes in
// clear) and as they are when it has none.
std::vector<std::string> logged;
void keep_item(const uint8_t* item, int len) { logged.emplace_back(reinterpret_cast<const char*>(item), size_t(len)); }

TEST_F(HeapTest, RowItemsAndBlockImagesOfAnEncipheredStoreAreLoggedEnciphered) {
    EncryptorDir reg;
    create_encryptor("e2", 2, "heap redo key", 13);
    for (int encry : {0, 2}) {
        SCOPED_TRACE(encry);
        Store* s = create_store(200 + encry, 0, STORE_MAJOR, encry, 0, 0, d1->id);
        s->HOT_BLK_NO = -1;
        logged.clear();
        test_redo_item_hook = keep_item;
        TransCtl* c = begin();
        as(c);
        ROWID id = insert(s, {"ROWMARK-" + std::to_string(encry), "x"});
        Buffer* b = heap_lock_blk(s, blk_of(id), BUF_LATCH_S);
        xlog_reg_copy_blk(s->STORE_NO, int16_t(blk_of(id)), b->block);
        unlock_buff(b, 1, false);
        test_redo_item_hook = nullptr;
        commit(c);
        int clear = 0, sealed = 0, row_codes = 0;
        for (const std::string& it : logged) {
            clear += it.find("ROWMARK") != std::string::npos;
            const uint16_t code = get_u16le(reinterpret_cast<const uint8_t*>(it.data()));
            sealed += code == XC_ENC_ITEM;
            row_codes += code == XC_HEAP_INSERT || code == 18;
        }
        if (encry) {
            EXPECT_EQ(clear, 0);
            EXPECT_EQ(sealed, 2) << "the insert and the block image";
            EXPECT_EQ(row_codes, 0);
        } else {
            EXPECT_EQ(clear, 2);
            EXPECT_EQ(sealed, 0);
            EXPECT_EQ(row_codes, 2);
        }
    }
}

TEST_F(HeapTest, AnInsertReplayedTwiceLeavesOneTuple) {
    insert(st, {"first"});
    SpaceImage before = take(d1);
    uint64_t pos = xlog_put_pos();
    ROWID b = insert(st, {"second"});
    SpaceImage after = take(d1);
    put(d1, before);
    EXPECT_EQ(replay_from(pos), 1);
    EXPECT_EQ(replay_from(pos), 1);
    EXPECT_EQ(slots_of(st, 0), 2);
    EXPECT_EQ(vi(st, b), (std::vector<std::string>{"second"}));
    expect_same(take(d1), after, "replayed twice");
}

// A full chunk of rows of len(i) bytes of letter i, every other one (from the first)
// deleted and committed; their addresses.
std::vector<ROWID> fill_and_delete_every_other(HeapTest* t, Store* s, int (*len)(int)) {
    TransCtl* w = t->begin();
    t->as(w);
    std::vector<ROWID> rows;
    for (int i = 0;; i++) {
        int rc = 0;
        ROWID id = t->insert(s, {HeapTest::text(len(i), char('a' + i % 26))}, 0, 0, &rc);
        if (rc) break;
        rows.push_back(id);
    }
    for (size_t i = 0; i < rows.size(); i += 2)
        EXPECT_EQ(delete_heap_row(s, HeapTest::blk_of(rows[i]), HeapTest::slot_of(rows[i]), 0), 0);
    t->as(t->own);
    t->commit(w);
    return rows;
}

// How many rows of len(i) bytes one committed transaction places before the store is full.
int place_until_full(HeapTest* t, Store* s, int (*len)(int)) {
    TransCtl* r = t->begin();
    t->as(r);
    int placed = 0;
    for (int i = 0;; i++, placed++) {
        int rc = 0;
        t->insert(s, {HeapTest::text(len(i), 'R')}, 0, 0, &rc);
        if (rc) break;
    }
    t->as(t->own);
    t->commit(r);
    return placed;
}

TEST_F(HeapTest, APurgeAndTheRowsInItsEmptiedSlotsReplayOntoTheEarlierImage) {
    as(own);
    commit_trans(own);  // begun first, it would hold back every purge
    // A full chunk of rows of three lengths, every other one deleted and committed.
    std::vector<ROWID> rows = fill_and_delete_every_other(this, st, [](int i) { return 300 + 400 * (i % 3); });
    SpaceImage before = take(d1);
    uint64_t pos = xlog_put_pos();
    int placed = place_until_full(this, st, [](int i) { return 200 + 350 * (i % 4); });
    EXPECT_GT(placed, int(rows.size()) / 3);
    SpaceImage after = take(d1);
    put(d1, before);
    EXPECT_GT(replay_from(pos), placed);
    expect_same(take(d1), after, "purges and inserts replayed");
    replay_from(pos);
    expect_same(take(d1), after, "replayed twice");
    // The kept rows read as they were.
    for (size_t i = 1; i < rows.size(); i += 2)
        EXPECT_EQ(vi(st, rows[i]), (std::vector<std::string>{text(300 + 400 * (int(i) % 3), char('a' + int(i) % 26))}));
}

TEST_F(HeapTest, ABlockFormatReplayedAfterLaterChangesIsRebuilt) {
    uint64_t pos = xlog_put_pos();
    ROWID a = insert(st, {"one"});
    ROWID b = insert(st, {"two", text(15000, 'L')});
    EXPECT_EQ(delete_heap_row(st, blk_of(a), slot_of(a), 0), 0);
    SpaceImage after = take(d1);
    // Every item again from the first block's format on: it empties the block, the later
    // items find change number 0 and apply again.
    replay_from(pos);
    expect_same(take(d1), after, "from item 19");
    EXPECT_EQ(vi(st, b), (std::vector<std::string>{"two", text(15000, 'L')}));
}

TEST_F(HeapTest, RollbacksUndoInsertsAndLongRowsOverTheirKeptChain) {
    TransCtl* w = begin();
    as(w);
    ROWID a = insert(st, {"gone"});
    const uint64_t wid = w->trans_id;
    as(own);
    rollback(w);
    auto t = tup(st, a);
    EXPECT_TRUE(tup_deleted(t.data()));
    EXPECT_EQ(tup_tid(t.data()), 1u);
    EXPECT_NE(wid, 1u);
    EXPECT_EQ(tup_lid(t.data()), 1u);  // as the replay of its redo item gives it
    TransCtl* rc = begin();
    EXPECT_TRUE(vi_as(rc, st, a).empty());

    // A long row replaced by a short one keeps its chain; rollback writes the old tail
    // back over it.
    TransCtl* w1 = begin();
    as(w1);
    ROWID l = insert(st, {"long", text(14000, 'T')});
    as(own);
    commit(w1);
    TransCtl* w2 = begin();
    as(w2);
    Record* r = record({NUL(), "short"});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(l), slot_of(l), r, 0), 0);
    Record* r2 = record({NUL(), text(3000, 'U')});
    r2->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_heap_row(st, blk_of(l), slot_of(l), r2, 0), 0);
    EXPECT_EQ(vi(st, l), (std::vector<std::string>{"long", text(3000, 'U')}));
    as(own);
    rollback(w2);
    EXPECT_EQ(vi_as(rc, st, l), (std::vector<std::string>{"long", text(14000, 'T')}));
    // Deletes and partial updates roll back to the committed row.
    TransCtl* w3 = begin();
    as(w3);
    Record* p = record({"LONG", NUL()});
    p->cols[0].buf_word |= VAR_COL_CHANGED;
    ROWID s = insert(st, {"abcd", "x"});
    EXPECT_EQ(update_heap_row(st, blk_of(s), slot_of(s), p, HEAP_F_PARTIAL), 0);
    EXPECT_EQ(delete_heap_row(st, blk_of(l), slot_of(l), 0), 0);
    as(own);
    rollback(w3);
    EXPECT_EQ(vi_as(rc, st, l), (std::vector<std::string>{"long", text(14000, 'T')}));
    EXPECT_TRUE(vi_as(rc, st, s).empty());
}

TEST_F(HeapTest, AnUndoItemWhoseChangeNeverReachedTheBlockChangesNothing) {
    TransCtl* w = begin();
    as(w);
    ROWID a = insert(st, {"row"});
    as(own);
    commit(w);
    // An undo item of a delete whose block change was lost: the row is live and carries
    // another writer, so rollback must leave it alone.
    TransCtl* w2 = begin();
    as(w2);
    uint64_t p = undo_reg_heap_del(uint64_t(st->STORE_NO) << 32 | uint64_t(blk_of(a)) << 16 | uint64_t(slot_of(a)),
                                   12345, HEAP_NO_BI, 0);
    (void)p;
    uint64_t ip = undo_reg_heap_insert(uint64_t(st->STORE_NO) << 32 | uint64_t(blk_of(a)) << 16 | 0, 0);
    (void)ip;
    auto before = tup(st, a);
    as(own);
    rollback(w2);
    EXPECT_EQ(tup(st, a), before);
}

TEST_F(HeapTest, ARandomWorkloadReplaysOntoEarlierImages) {
    HeapWorkload wl(this, st, 7);
    std::vector<std::pair<uint64_t, SpaceImage>> snaps;
    std::mt19937 pickr(11);
    wl.run(60, [&](int) {
        if (pickr() % 12 == 0 && snaps.size() < 4) snaps.emplace_back(xlog_put_pos(), take(d1));
    });
    ASSERT_FALSE(snaps.empty());
    SpaceImage final_im = take(d1);
    for (auto& [pos, im] : snaps) {
        put(d1, im);
        replay_from(pos);
        expect_same(take(d1), final_im, "first replay");
        replay_from(pos);
        expect_same(take(d1), final_im, "second replay");
    }
    for (ROWID id : wl.live) EXPECT_FALSE(vi(st, id).empty());
}

// Where each item of the log from pos on ends, with its code and change number.
struct LoggedItem {
    uint64_t end;
    uint16_t code;
    uint64_t chg;
};
std::vector<LoggedItem> items_from(uint64_t pos) {
    std::vector<LoggedItem> v;
    uint64_t end = xlog_put_pos();
    while (pos < end) {
        auto* it = static_cast<uint8_t*>(read_x(1, &pos));
        if (!it) break;
        v.push_back({pos, get_u16le(it), get_u64le(it + 8)});
        mc_free(it);
    }
    return v;
}

TEST_F(HeapTest, PurgedLongRowsAndTheRowsPlacedInTheirBlocksReplayOntoTheEarlierImage) {
    as(own);
    commit_trans(own);  // begun first, it would hold back every purge
    // A full chunk of long rows of two lengths, every other one deleted and committed.
    int (*len_of)(int) = [](int i) { return i % 2 ? 12000 : 20000; };
    std::vector<ROWID> rows = fill_and_delete_every_other(this, st, len_of);
    SpaceImage before = take(d1);
    uint64_t pos = xlog_put_pos();
    int placed = place_until_full(this, st, [](int) { return 15000; });
    EXPECT_GT(placed, int(rows.size()) / 4);
    SpaceImage after = take(d1);
    const uint64_t lsn_after = st->LSN;
    // The purges removed the deleted rows' pieces by items of their own, after each head.
    std::vector<LoggedItem> items = items_from(pos);
    size_t first_piece = items.size();
    for (size_t i = 0; i < items.size() && first_piece == items.size(); i++)
        if (items[i].code == XC_DEL_OV) first_piece = i;
    ASSERT_LT(first_piece, items.size());
    EXPECT_EQ(items[first_piece - 1].code, XC_VACUUM_BLK);
    put(d1, before);
    replay_from(pos);
    expect_same(take(d1), after, "purges and inserts replayed");
    EXPECT_EQ(st->LSN, lsn_after);
    replay_from(pos);
    expect_same(take(d1), after, "replayed twice");
    // A crash between a head's purge and the last of its pieces': the blocks are sound, the
    // store's change number is the last item's, and every kept row reads whole.
    put(d1, before);
    replay_from(pos, items[first_piece].end);
    EXPECT_EQ(st->LSN, items[first_piece].chg);
    for (int b = 0; b < heap_blks_per_chunk(); b++) {
        Buffer* buf = heap_lock_blk(st, b, BUF_LATCH_S);
        char why[160];
        EXPECT_EQ(blk_check(buf->block, why, sizeof why), 0) << "block " << b << ": " << why;
        unlock_buff(buf, 1, false);
    }
    for (size_t i = 1; i < rows.size(); i += 2)
        EXPECT_TRUE(vi(st, rows[i]) == (std::vector<std::string>{text(len_of(int(i)), char('a' + i % 26))})) << i;
    // The rest of the log brings the same blocks from there.
    replay_from(items[first_piece].end);
    expect_same(take(d1), after, "replayed after the cut");
    for (size_t i = 1; i < rows.size(); i += 2)
        EXPECT_TRUE(vi(st, rows[i]) == (std::vector<std::string>{text(len_of(int(i)), char('a' + i % 26))})) << i;
}

// The row at id as the log from before has left it: no tuple, a deleted one, or a live one
// that reads whole as want.
void expect_none_or_whole(HeapTest* t, Store* s, ROWID id, const std::vector<std::string>& want, const char* what) {
    if (HeapTest::blk_of(id) > s->HOT_BLK_NO) return;
    std::vector<uint8_t> h = t->tup(s, id);
    if (h.empty() || tup_deleted(h.data())) return;
    try {
        EXPECT_TRUE(t->vi(s, id) == want) << what;
    } catch (const OMEx& e) {
        ADD_FAILURE() << what << ": a live head whose chain is broken (" << e.number << ")";
    }
}

// A full chunk of rows of 3,000 bytes, all deleted and committed, that a long row's head
// and pieces go round.
void fill_and_delete_all(HeapTest* t, Store* s) {
    std::vector<ROWID> rows = fill_and_delete_every_other(t, s, [](int) { return 3000; });
    TransCtl* w = t->begin();
    t->as(w);
    for (size_t i = 1; i < rows.size(); i += 2)
        EXPECT_EQ(delete_heap_row(s, HeapTest::blk_of(rows[i]), HeapTest::slot_of(rows[i]), 0), 0);
    t->as(t->own);
    t->commit(w);
}

TEST_F(HeapTest, ALongInsertWithoutUndoCutByACrashLeavesNoHeadWithoutItsPieces) {
    as(own);
    commit_trans(own);  // begun first, it would hold back every purge
    // In new blocks, and going round a full chunk (pieces in the emptied blocks after the
    // head's): the log cut after each of the insert's items, then replayed.
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "going round" : "new blocks");
        Store* s = new_store();
        if (full) fill_and_delete_all(this, s);
        SpaceImage before = take(d1);
        uint64_t pos = xlog_put_pos();
        TransCtl* w = begin();
        as(w);
        ROWID id{};
        ASSERT_EQ(insert_heap_row(s, row({"audit", text(20000, 'c')}), 0, id, HEAP_F_NO_UNDO), 0);
        as(own);
        commit(w);
        const std::vector<std::string> want{"audit", text(20000, 'c')};
        SpaceImage after = take(d1);
        std::vector<LoggedItem> items = items_from(pos);
        ASSERT_GE(items.size(), 3u);
        for (size_t cut = 0; cut < items.size(); cut++) {
            std::string what = "cut after item " + std::to_string(cut) + " of " + std::to_string(items.size());
            put(d1, before);
            replay_from(pos, items[cut].end);
            expect_none_or_whole(this, s, id, want, what.c_str());
            for (int b = 0; b <= s->HOT_BLK_NO; b++) {
                Buffer* buf = heap_lock_blk(s, b, BUF_LATCH_S);
                char why[160];
                EXPECT_EQ(blk_check(buf->block, why, sizeof why), 0) << what << ", block " << b << ": " << why;
                unlock_buff(buf, 1, false);
            }
        }
        put(d1, before);
        replay_from(pos);
        expect_same(take(d1), after, "the whole insert replayed");
        EXPECT_EQ(vi(s, id), want);
    }
}

TEST_F(HeapTest, ARolledBackLongInsertGivesItsBlocksBackAlsoOnReplay) {
    as(own);
    commit_trans(own);
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "going round" : "new blocks");
        Store* s = new_store();
        if (full) fill_and_delete_all(this, s);
        TransCtl* w = begin();
        as(w);
        SentPlaces::catch_from_now();
        insert(s, {"gone", text(20000, 'g')});
        insert(s, {"gone too", text(20000, 'h')});
        sync_capture_hook = nullptr;
        as(own);
        SpaceImage before = take(d1);
        uint64_t pos = xlog_put_pos();
        rollback(w);
        // Heads and pieces are gone.
        ASSERT_EQ(SentPlaces::heads.size(), 2u);
        ASSERT_GE(SentPlaces::pieces.size(), 4u);
        for (auto* v : {&SentPlaces::heads, &SentPlaces::pieces})
            for (auto [b, slot] : *v) {
                Buffer* buf = heap_lock_blk(s, b, BUF_LATCH_S);
                EXPECT_TRUE(slot >= blk_slot_count(buf->block) || (blk_slot(buf->block, slot) & SLOT_DELETED))
                    << "block " << b << " slot " << slot;
                unlock_buff(buf, 1, false);
            }
        SpaceImage after = take(d1);
        // The rollback's items (each head's mark and removal, then its pieces') replay onto
        // the image before it, whole or cut after any of them.
        std::vector<LoggedItem> items = items_from(pos);
        for (size_t cut = 0; cut < items.size(); cut++) {
            put(d1, before);
            replay_from(pos, items[cut].end);
            for (int b = 0; b <= s->HOT_BLK_NO; b++) {
                Buffer* buf = heap_lock_blk(s, b, BUF_LATCH_S);
                char why[160];
                EXPECT_EQ(blk_check(buf->block, why, sizeof why), 0) << "cut " << cut << ", block " << b << ": " << why;
                unlock_buff(buf, 1, false);
            }
        }
        put(d1, before);
        replay_from(pos);
        expect_same(take(d1), after, "the rollback replayed");
    }
}

}  // namespace
