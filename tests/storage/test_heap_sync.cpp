// test_heap_sync.cpp: the heap's replica-sync messages applied to a second store in copy
// state 2: a random workload's messages give the same rows in the same slots; a new block
// is made and logged before its first row; a replaced continued row leaves an undo image
// of the whole row; a change that meets an open earlier writer waits 500 ms, says so and
// applies; a store that is not a copy ignores the messages. A major copy going round its
// full chunk purges deleted rows and its copy removes the same slots, only once its own
// readers are done with them, by an item that replays as it did; a proxy of another node's
// root whose snapshot may still see such rows is refused the store here instead.
#include <chrono>
#include <tuple>

#include "heap_workload.h"
#include "raise_util.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_writer.h"

namespace {

Store* g_copy = nullptr;
int g_msgs = 0;

// Purges the copy has been sent but not yet applied (defer_purges: as the copy's line meets
// them after the copy's own rollback).
struct SentPurge {
    short blk;
    bool pieces;
    std::vector<short> slots;
};
bool defer_purges = false;
std::vector<SentPurge> held_purges;

void apply_purge(const SentPurge& p) {
    on_sync_purge_heap(g_copy, p.blk, p.pieces, p.slots.data(), int(p.slots.size()));
}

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
    case SYNC_HEAP_PURGE: {
        const short* sl = static_cast<const short*>(m->data);
        SentPurge p{m->blk, m->flags == 1, std::vector<short>(sl, sl + m->len)};
        if (defer_purges) held_purges.push_back(p);
        else apply_purge(p);
        break;
    }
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

// A transport that delivers nothing: the capture hook hands the messages to the copy.
SyncOut* quiet_begin(Store*, int, int) { return nullptr; }
void quiet_put(SyncOut*, const void*, int) {}
void quiet_end(SyncOut*) {}
const SyncSendOps quiet_ops = {quiet_begin, quiet_put, quiet_put, quiet_end};

struct CopyPurgeTest : SyncTest {
    int saved_wait = 0;
    void start() override {
        SyncTest::start();
        pair(st, cp);
        sync_send_ops = &quiet_ops;
        saved_wait = heap_copy_purge_wait_ms;
        defer_purges = false;
        held_purges.clear();
    }
    void TearDown() override {
        sync_send_ops = &sync_send_ops_default;
        heap_copy_purge_wait_ms = saved_wait;
        defer_purges = false;
        held_purges.clear();
        SyncTest::TearDown();
    }
    // The two copies of one global store on two nodes: each names the other as its mirror.
    void pair(Store* major, Store* copy) {
        st = major;
        cp = g_copy = copy;
        major->MIRROR_NID1 = 2;
        major->MIRROR_STO1 = copy->STORE_NO;
        copy->MIRROR_NID1 = 1;
        copy->MIRROR_STO1 = major->STORE_NO;
    }
    // Block blk of s as the pool holds it, but for the header's check word and CRC.
    std::vector<uint8_t> image(Store* s, int blk) {
        Buffer* b = heap_lock_blk(s, blk, BUF_LATCH_S);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(b->block);
        std::vector<uint8_t> v(p, p + g_blk_size);
        unlock_buff(b, 1, false);
        memset(v.data() + 8, 0, 2);
        memset(v.data() + 20, 0, 4);
        return v;
    }
    void put_image(Store* s, int blk, const std::vector<uint8_t>& v) {
        Buffer* b = heap_lock_blk(s, blk, BUF_LATCH_X);
        memcpy(b->block, v.data(), v.size());
        unlock_buff(b, 1, true);
    }
    // Replays the items of code in the log from pos on; how many there were.
    int replay_code(uint64_t pos, uint16_t code) {
        int n = 0;
        while (pos < xlog_put_pos()) {
            auto* it = static_cast<uint8_t*>(read_x(1, &pos));
            if (!it) break;
            if (get_u16le(it) == code) {
                EXPECT_EQ(redo_applier_of(code)(it), 1);
                n++;
            }
            mc_free(it);
        }
        return n;
    }
    ROWID at(Store* s, int blk, int slot) { return ROWID{uint64_t(s->GSTO_NO) << 32 | uint64_t(blk) << 16 | uint64_t(slot)}; }
    // Every slot entry of both stores of the same kind: emptied, continuation piece or row,
    // and every block sound.
    void expect_same_slots() {
        ASSERT_EQ(cp->HOT_BLK_NO, st->HOT_BLK_NO);
        for (int b = 0; b <= st->HOT_BLK_NO; b++) {
            Buffer* bx = heap_lock_blk(st, b, BUF_LATCH_S);
            Buffer* by = heap_lock_blk(cp, b, BUF_LATCH_S);
            int k = blk_slot_count(bx->block);
            EXPECT_EQ(blk_slot_count(by->block), k) << "block " << b;
            for (int i = 0; i < k && i < blk_slot_count(by->block); i++)
                EXPECT_EQ(blk_slot(bx->block, i) & (SLOT_DELETED | SLOT_OVERFLOW),
                          blk_slot(by->block, i) & (SLOT_DELETED | SLOT_OVERFLOW))
                    << b << "/" << i;
            EXPECT_EQ(blk_free(bx->block), blk_free(by->block)) << "block " << b;
            char why[160];
            EXPECT_EQ(blk_check(by->block, why, sizeof why), 0) << "copy block " << b << ": " << why;
            unlock_buff(by, 1, false);
            unlock_buff(bx, 1, false);
        }
    }
};

TEST_F(CopyPurgeTest, TheMajorPurgesAndItsCopyRemovesTheSameSlots) {
    end_own(this);
    // Short rows, and long ones whose pieces go with their heads.
    for (int len : {1000, 20000}) {
        SCOPED_TRACE(len);
        pair(new_store(), new_store(STORE_COPY));
        std::vector<ROWID> rows = fill_chunk(this, st, len);
        ASSERT_EQ(st->HOT_BLK_NO, heap_blks_per_chunk() - 1);
        const uint64_t lsn_gap = st->LSN - cp->LSN;
        for (int round = 1; round <= 3; round++) {
            SCOPED_TRACE(round);
            delete_all(this, st, rows);
            rows.clear();
            TransCtl* open = nullptr;
            EXPECT_GE(place_rows(this, st, len, &open, &rows), 2);
            commit(open);
            expect_same_slots();
            expect_same_rows();
            // the copy's change number moves as the major's (the copy chosen at a death is
            // the one whose number matches)
            EXPECT_EQ(st->LSN - cp->LSN, lsn_gap);
        }
        // Inserts rolled back on the major: their heads and pieces go there, and on the copy
        // once its line meets the purge after its own rollback.
        delete_all(this, st, rows);
        TransCtl* ins = nullptr;
        EXPECT_GE(place_rows(this, st, len, &ins), 2);
        defer_purges = true;
        rollback(ins);
        defer_purges = false;
        for (const SentPurge& p : held_purges) apply_purge(p);
        held_purges.clear();
        expect_same_slots();
        EXPECT_EQ(st->LSN - cp->LSN, lsn_gap);
    }
}

TEST_F(CopyPurgeTest, ACopyRemovesPurgedRowsOnlyOnceItsOwnReadersAreDone) {
    end_own(this);
    heap_copy_purge_wait_ms = 50;
    TransCtl* w = begin();
    as(w);
    std::vector<ROWID> rows;
    for (const char* v : {"r0", "r1", "r2"}) rows.push_back(insert(st, {v}));
    as(own);
    commit(w);
    TransCtl* reader = begin(2);  // a snapshot from before the delete
    delete_all(this, st, {rows[1]});
    short one = 1;
    // The copy's reader may still read the row: the purge waits for it, then fails the copy.
    OMEx e = catch_ex([&] { on_sync_purge_heap(cp, 0, false, &one, 1); });
    EXPECT_EQ(e.number, ERR_RESOURCE_BUSY);
    EXPECT_EQ(vi_as(reader, cp, at(cp, 0, 1)), (std::vector<std::string>{"r1"}));
    commit(reader);
    std::vector<uint8_t> before = image(cp, 0);
    uint64_t pos = xlog_put_pos();
    EXPECT_EQ(on_sync_purge_heap(cp, 0, false, &one, 1), 0);
    EXPECT_TRUE(vi(cp, at(cp, 0, 1)).empty());
    // Its item replays onto the earlier block as the copy did it, also twice.
    std::vector<uint8_t> after = image(cp, 0);
    put_image(cp, 0, before);
    EXPECT_EQ(replay_code(pos, XC_PURGE_SLOTS), 1);
    EXPECT_EQ(image(cp, 0), after);
    EXPECT_EQ(replay_code(pos, XC_PURGE_SLOTS), 1);
    EXPECT_EQ(image(cp, 0), after);
    {
        Buffer* b = heap_lock_blk(cp, 0, BUF_LATCH_S);
        EXPECT_TRUE(blk_slot(b->block, 1) & SLOT_DELETED);
        unlock_buff(b, 1, false);
    }
    // A row whose deleter still runs here is waited for too.
    TransCtl* d = begin();
    as(d);
    EXPECT_EQ(delete_heap_row(st, 0, 2, 0), 0);
    as(own);
    short two = 2;
    e = catch_ex([&] { on_sync_purge_heap(cp, 0, false, &two, 1); });
    EXPECT_EQ(e.number, ERR_RESOURCE_BUSY);
    EXPECT_EQ(vi(cp, at(cp, 0, 2)), (std::vector<std::string>{"r2"}));
    rollback(d);
    // What the copy does not hold as the major names it fails the copy at once.
    struct Case {
        const char* what;
        short blk, slot;
        bool pieces;
    };
    for (Case c : {Case{"a live row", 0, 0, false}, Case{"a row named as a piece", 0, 0, true},
                   Case{"a slot past the block's last", 0, 7, false}, Case{"a block past the store's last", 5, 0, false}}) {
        SCOPED_TRACE(c.what);
        e = catch_ex([&] { on_sync_purge_heap(cp, c.blk, c.pieces, &c.slot, 1); });
        EXPECT_EQ(e.number, ERR_EMP_TUP);
    }
    EXPECT_EQ(vi(cp, at(cp, 0, 0)), (std::vector<std::string>{"r0"}));
}

TEST_F(CopyPurgeTest, AProxyThatMaySeeRowsItsCopyRemovedIsRefusedTheirStoreOnceTheCopyIsTheMajor) {
    end_own(this);
    // Two global stores, each with its copy here: a removal of one deleter's rows, and one
    // of rows of two deleters.
    Store* const one_major = st;
    Store* const one = cp;
    Store* const two_major = new_store();
    Store* const two = new_store(STORE_COPY);
    for (auto [m, c, vals] : {std::tuple{one_major, one, "r"}, std::tuple{two_major, two, "s"}}) {
        pair(m, c);
        TransCtl* w = begin();
        as(w);
        for (int i = 0; i < 3; i++) insert(st, {vals + std::to_string(i)});
        as(own);
        commit(w);
    }
    // Proxies here of a third node's roots: their reads went to the major until the switch.
    auto proxy = [&](int iso) {
        TransCtl* c = begin(iso);
        c->root_nid = uint16_t(my_node_id + 2);
        return c;
    };
    TransCtl* snap = proxy(2);  // repeatable read, begun while the deleter ran
    TransCtl* ro = proxy(0);    // read only: the begin snapshot too
    TransCtl* rc = proxy(1);    // read committed: each statement reads what has committed
    pair(one_major, one);
    delete_all(this, st, {at(st, 0, 1)});
    TransCtl* late = proxy(2);  // begun once the deleter ended, before the purge arrived
    short slot1 = 1;
    // The copy waits for no proxy: its root may itself wait for this copy's acknowledgements.
    EXPECT_EQ(on_sync_purge_heap(one, 0, false, &slot1, 1), 0);
    pair(two_major, two);
    TransCtl* first = begin();
    as(first);
    EXPECT_EQ(delete_heap_row(st, 0, 0, 0), 0);
    as(own);
    delete_all(this, st, {at(st, 0, 1)});
    TransCtl* mixed = proxy(2);  // sees the second deleter ended, the first running
    commit(first);
    const short slots01[] = {0, 1};
    EXPECT_EQ(on_sync_purge_heap(two, 0, false, slots01, 2), 0);
    TransCtl* after = proxy(2);
    set_store_state(one->STORE_NO, STORE_MAJOR);
    set_store_state(two->STORE_NO, STORE_MAJOR);
    auto refusal = [&](Store* s, int slot) {
        try {
            (void)vi(s, at(s, 0, slot));
        } catch (const OMEx& e) {
            return e.number;
        }
        return 0;
    };
    struct Case {
        const char* who;
        TransCtl* c;
        Store* s;
        bool refused;
    };
    for (Case c : {Case{"repeatable read begun before", snap, one, true}, Case{"read only begun before", ro, one, true},
                   Case{"read committed", rc, one, false}, Case{"begun once the deleter ended", late, one, false},
                   Case{"begun after the removal", after, one, false},
                   Case{"seeing one of two deleters ended", mixed, two, true},
                   Case{"begun after the removal of two deleters' rows", after, two, false}}) {
        SCOPED_TRACE(c.who);
        as(c.c);
        // A removed row and one that stays: the snapshot may miss the one, and what it read
        // of the store besides would not be one state.
        for (int slot : {1, 2}) EXPECT_EQ(refusal(c.s, slot), c.refused ? ERR_STORE_SWITCHING : 0) << "slot " << slot;
        if (!c.refused) {
            EXPECT_TRUE(vi(c.s, at(c.s, 0, 1)).empty());
            EXPECT_EQ(vi(c.s, at(c.s, 0, 2)).size(), 1u);
        }
        as(own);
    }
    // A transaction of this node's own at repeatable read: the copy's removal waits for those.
    TransCtl* mine = begin(2);
    EXPECT_EQ(vi_as(mine, one, at(one, 0, 2)), (std::vector<std::string>{"r2"}));
}

}  // namespace
