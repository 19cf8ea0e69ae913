// test_undo.cpp: the undo log (entries, pieces, reads against the owner, rollback walks,
// failing appliers), the undo spaces (heads, units, growth, delayed release, replay of
// their redo items, a short space) and rollback and savepoints on top of them.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/console/exit.h"
#include "storage/block/row.h"
#include "storage/store/store.h"
#include "storage/heap/undo_bi.h"
#include "types/value.h"
#include "txn/recovery/checkpoint.h"
#include "txn/recovery/recovery.h"
#include "txn/recovery/recovery_test_hooks.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_int.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/trans/trans_int.h"
#include "undo_fixture.h"

namespace {

// Items applied by the test applier, in order (their 32-bit seed word at 36).
std::vector<uint32_t> applied;
bool applier_ok(const void* item, int) {
    applied.push_back(get_u32le(static_cast<const uint8_t*>(item) + 36));
    return true;
}
bool applier_raises(const void* item, int) {
    uint32_t w = get_u32le(static_cast<const uint8_t*>(item) + 36);
    if (w == 0xBAD) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    applied.push_back(w);
    return true;
}

// An item of code 104 carrying the tag word at 36.
uint64_t put_tagged(uint32_t tag, int len = 40) {
    TransCtl* c = _curr_thd->trans;
    std::vector<uint8_t> v(size_t(len), 0);
    undo_item_head(v.data(), UNDO_HEAP_INSERT, c->last_undo_pos, c->trans_id, int32_t(c->cmd_id));
    put_u32le(v.data() + 36, tag);
    uint64_t p = write_undo_item(&c->undo_log, v.data(), len);
    c->last_undo_pos = p;
    return p;
}

}  // namespace

// --- the undo log

TEST_F(UndoTest, EntriesFitExactlyAndLongItemsStartWithTheRightPiece) {
    begin_command(false);
    TransCtl* c = own;
    // An item of exactly the free bytes minus its length word stays in the block.
    put_item(UNDO_HEAP_INSERT, 100);
    int blk = c->undo_log.cur_blk;
    int f = free_bytes();
    uint64_t p = put_item(UNDO_HEAP_INSERT, f - 2, 2);
    EXPECT_EQ(undo_pos_blk(p), blk);
    EXPECT_EQ(free_bytes(), 0);

    // 63 free bytes: a 100-byte item goes whole into a fresh block.
    put_item(UNDO_HEAP_INSERT, 100);  // a new block
    fill_to_free(63);
    int before = c->undo_log.cur_unit;
    p = put_item(UNDO_HEAP_INSERT, 100, 3);
    EXPECT_NE(c->undo_log.cur_unit, before);
    EXPECT_EQ(undo_pos_off(p), 0);
    uint64_t q = p;
    auto* it = static_cast<uint8_t*>(read_undo_item(&q, c->trans_id));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(memcmp(it + 36, expected_item(UNDO_HEAP_INSERT, 100, 3, 0, 0, 0).data() + 36, 64), 0);
    mc_free(it);

    // 64 free bytes: an item longer than a block starts as a piece of 46 data bytes here.
    fill_to_free(64);
    int here = c->undo_log.cur_blk, off = c->undo_log.used;
    uint64_t prev = c->last_undo_pos;
    p = put_item(UNDO_HEAP_REPLACE, 9000, 4);
    EXPECT_EQ(undo_pos_blk(p), here);
    EXPECT_EQ(undo_pos_off(p), off);
    Buffer* b = lock_space_buff(undo_pos_space(p), here, BUF_LATCH_S, 0);
    ASSERT_NE(b, nullptr);
    const uint8_t* e = reinterpret_cast<uint8_t*>(b->block) + UNDO_BLK_ENTRY_OFF + off;
    EXPECT_EQ(get_u16le(e), 46 + UNDO_PIECE_HEAD_SIZE);
    EXPECT_EQ(get_u16le(e + 2), UNDO_PIECE);
    EXPECT_EQ(get_u16le(e + 4), 46);
    EXPECT_EQ(get_u16le(e + 6), 9000);
    EXPECT_EQ(get_u64le(e + 10), p);
    unlock_buff(b, 1, false);
    EXPECT_EQ(get_last_undo_pos(undo_pos_space(p), here), p);

    // Read back whole across the blocks.
    q = p;
    it = static_cast<uint8_t*>(read_undo_item(&q, c->trans_id));
    ASSERT_NE(it, nullptr);
    auto want = expected_item(UNDO_HEAP_REPLACE, 9000, 4, prev, c->trans_id, int32_t(c->cmd_id));
    EXPECT_EQ(memcmp(it, want.data(), 9000), 0);
    mc_free(it);
    EXPECT_EQ(get_last_undo_pos(c->undo_log.cur_space, c->undo_log.cur_blk), p);

    // The continuation block taken by another transaction: null, and the position moves
    // to the item's previous one.
    b = lock_space_buff(c->undo_log.cur_space, c->undo_log.cur_blk, BUF_LATCH_X, 0);
    ASSERT_NE(b, nullptr);
    put_u64le(reinterpret_cast<uint8_t*>(b->block) + UB_TID, c->trans_id + 99);
    unlock_buff(b, 1, false);
    q = p;
    EXPECT_EQ(read_undo_item(&q, c->trans_id), nullptr);
    EXPECT_EQ(q, prev);
    // Another transaction's id never reads an item; bad positions neither.
    for (uint64_t bad : {prev, UNDO_NO_POS, UNDO_GONE_POS, uint64_t(0), undo_pos(999, 1, 0)}) {
        q = bad;
        EXPECT_EQ(read_undo_item(&q, c->trans_id + 1), nullptr);
        EXPECT_EQ(q, UNDO_NO_POS);
    }
}

TEST_F(UndoTest, RollbackWalksStopWhereTheyShould) {
    undo_register_applier(UNDO_HEAP_INSERT, applier_ok);
    applied.clear();
    begin_command(false);
    TransCtl* c = own;
    put_tagged(1);
    c->sp_level = 1;
    uint64_t sp1 = undo_reg_savepoint(c);
    put_tagged(2);
    c->sp_level = 2;
    uint64_t sp2 = undo_reg_savepoint(c);
    put_tagged(3);
    put_tagged(4);
    undo_trans_to(c, 2);
    EXPECT_EQ(applied, (std::vector<uint32_t>{4, 3}));
    EXPECT_EQ(c->last_undo_pos, sp2);  // the level's marker stays
    undo_trans_to(c, 2);
    EXPECT_EQ(applied.size(), 2u);

    // A command rollback applies its own items and removes its begin marker.
    c->cmd_id = 7;
    uint8_t begin[UNDO_ITEM_HEAD_SIZE];
    undo_item_head(begin, UNDO_CMD_BEGIN, c->last_undo_pos, c->trans_id, 7);
    c->last_undo_pos = write_undo_item(&c->undo_log, begin, sizeof begin);
    put_tagged(5);
    put_tagged(6);
    applied.clear();
    undo_cmd(c, 7);
    EXPECT_EQ(applied, (std::vector<uint32_t>{6, 5}));
    EXPECT_EQ(c->last_undo_pos, sp2);

    // An item of an earlier command stops a command rollback and stays.
    c->cmd_id = 8;
    put_tagged(7);
    c->cmd_id = 9;
    put_tagged(8);
    uint64_t keep = c->last_undo_pos;
    (void)keep;
    applied.clear();
    undo_cmd(c, 9);
    EXPECT_EQ(applied, (std::vector<uint32_t>{8}));
    applied.clear();
    undo_trans(c);
    EXPECT_EQ(applied, (std::vector<uint32_t>{7, 2, 1}));
    EXPECT_EQ(c->last_undo_pos, UNDO_NO_POS);
    EXPECT_EQ(c->modify_count, 0);
    (void)sp1;
}

TEST_F(UndoTest, AFailingApplierIsLoggedAndTheRestIsStillUndone) {
    undo_register_applier(UNDO_HEAP_INSERT, applier_raises);
    applied.clear();
    begin_command(false);
    put_tagged(1);
    put_tagged(0xBAD);
    put_tagged(3);
    // An access method without a registered applier is a failure too, never success.
    uint8_t lob[UNDO_ITEM_HEAD_SIZE];
    undo_item_head(lob, UNDO_LOB_DATA, own->last_undo_pos, own->trans_id, 0);
    own->last_undo_pos = write_undo_item(&own->undo_log, lob, sizeof lob);
    put_tagged(5);
    int held = _curr_thd->held_count;
    undo_trans(own);
    EXPECT_EQ(applied, (std::vector<uint32_t>{5, 3, 1}));
    EXPECT_EQ(_curr_thd->held_count, held);
    std::string t = trace_text();
    EXPECT_NE(t.find("undo item(104)"), std::string::npos);
    EXPECT_NE(t.find("undo item(109)"), std::string::npos);
    std::ifstream f(root + "/OMLOG/ERROR.LOG");
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_NE(ss.str().find("19067"), std::string::npos) << ss.str();
    // do_undo_item's results for markers and codes outside the table
    uint8_t m[UNDO_ITEM_HEAD_SIZE];
    for (uint16_t code : {uint16_t(100), uint16_t(101), uint16_t(102), uint16_t(90), uint16_t(200)}) {
        undo_item_head(m, code, UNDO_NO_POS, 1, 0);
        EXPECT_EQ(do_undo_item(m), int(code) - 77) << code;
    }
}

// --- the undo spaces

TEST_F(UndoTest, HeadsAreSpreadOverBlocksAndAFreedHeadComesFirst) {
    EXPECT_EQ(undo_unit_count(), 256);
    std::vector<int> got;
    for (int i = 0; i < 4; i++) got.push_back(alloc_undo_head(100 + i, 1, 100 + i, 0));
    EXPECT_EQ(got, (std::vector<int>{2, 255, 510, 765}));
    UndoHeadRec r;
    load_undo_head(0, &r);
    EXPECT_EQ(r.next, 765);  // newest used first
    free_undo_head(510);
    EXPECT_EQ(alloc_undo_head(9, 1, 9, 0), 510);
    load_undo_head(0, &r);
    EXPECT_EQ(r.next, 510);  // the list: 510, 765, 255, 2
    load_undo_head(765, &r);
    EXPECT_EQ(r.prev, 510);
    load_undo_head(255, &r);
    EXPECT_EQ(r.prev, 765);
    EXPECT_EQ(r.tid, 101u);
}

TEST_F(UndoTest, ExhaustedUnitsGrowEverySpaceAndAnswerTheFirstNewUnit) {
    for (int i = 1; i < 256; i++) ASSERT_EQ(alloc_undo_unit(0), i);
    UndoUnitRec r;
    int u = alloc_undo_unit(0, &r);
    EXPECT_EQ(u, 256);
    EXPECT_EQ(undo_unit_count(), 512);
    for (int i = 0; i < undo_space_num; i++) EXPECT_EQ(undo_spaces[i]->files->size, 2 * UNDO_MB);
    EXPECT_EQ(r.space, int(undo_spaces[0]->id));
    EXPECT_EQ(r.blk, 128);
    // A freed unit is handed out next; its link comes back when freed.
    EXPECT_EQ(alloc_undo_unit(u), 257);
    EXPECT_EQ(free_undo_unit(257, true), u);
    EXPECT_EQ(alloc_undo_unit(0), 257);
}

// Sessions take heads and units side by side: each transaction's first undo item takes a
// unit and a head, its commit queues the units and takes a fresh one, while the
// maintainer frees what is due and the spaces grow under them. Every head and unit is
// handed to one owner only, and the lists add up afterwards.
TEST_F(UndoTest, HeadsAndUnitsTakenByManyThreadsAtOnceGoToOneOwnerEach) {
    g_undo_delay = 1;
    constexpr int THREADS = 4, ROUNDS = 70;
    // The free heads, each once (a loop or a repeat fails).
    auto free_heads = [] {
        std::set<int> seen;
        UndoHeadRec h;
        load_undo_head(1, &h);
        for (int x = h.next; x > 1; x = h.next) {
            if (!seen.insert(x).second) return -x;
            load_undo_head(x, &h);
        }
        return int(seen.size());
    };
    const int heads_before = free_heads();
    ASSERT_GT(heads_before, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread maint = trans_thread([&](TransCtl*) {
        while (!stop.load()) {
            sys_clock = sys_clock + 2;
            undo_maint_test_cycle(false);
            (void)undo_unit_count();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> ts;
    std::vector<std::vector<int>> kept(THREADS);  // units each thread holds to the end
    for (int k = 0; k < THREADS; k++)
        ts.push_back(trans_thread([&, k](TransCtl*) {
            try {
                for (int i = 0; i < ROUNDS; i++) {
                    begin_command(false);
                    put_item(UNDO_HEAP_INSERT, 100, uint32_t(k));
                    commit_trans(nullptr);
                    kept[size_t(k)].push_back(alloc_undo_unit(0));  // the spaces must grow
                    int h = alloc_undo_head(uint64_t(1000 + k), 1, uint64_t(1000 + k), kept[size_t(k)].back());
                    free_undo_head(h);
                }
            } catch (OMEx& e) {
                failures++;
                ADD_FAILURE() << "thread " << k << ": error " << e.number;
            }
        }));
    for (std::thread& t : ts) t.join();
    stop = true;
    maint.join();
    ASSERT_EQ(failures.load(), 0);
    undo_maint_test_cycle(true);
    ASSERT_EQ(undo_delay_count(), 0);

    // Units: the free list and the kept ones are disjoint and make up the whole table.
    const int n = undo_unit_count();
    EXPECT_GT(n, 256) << "the spaces never grew";
    std::vector<int> owner(size_t(n), -1);
    for (int k = 0; k < THREADS; k++)
        for (int u : kept[size_t(k)]) {
            ASSERT_TRUE(u > 0 && u < n) << u;
            EXPECT_EQ(owner[size_t(u)], -1) << "unit " << u << " handed out twice";
            owner[size_t(u)] = k;
        }
    UndoUnitRec r;
    int free_units = 0;
    load_undo_unit(0, &r);
    for (int u = r.next; u > 0; u = r.next) {
        ASSERT_LT(u, n);
        EXPECT_EQ(owner[size_t(u)], -1) << "unit " << u << " both free and held";
        owner[size_t(u)] = THREADS;
        free_units++;
        load_undo_unit(u, &r);
        ASSERT_LE(free_units, n) << "the free list loops";
    }
    // Each thread's log gave back its head and its last unit when its block was released.
    EXPECT_EQ(free_units + THREADS * ROUNDS, n - 1);

    // Heads: none stays in use and the free list holds each head once, all of them again.
    UndoHeadRec h;
    load_undo_head(0, &h);
    EXPECT_EQ(h.next, 0) << "a head stayed in use";
    EXPECT_EQ(free_heads(), heads_before);
}

TEST_F(UndoTest, DelayedReleaseFreesAtOnceOrAfterTheDelay) {
    for (int delay : {0, 3000}) {
        g_undo_delay = delay;
        begin_command(false);
        put_item(UNDO_HEAP_INSERT, 5000);
        int u1 = own->undo_log.cur_unit;
        put_item(UNDO_HEAP_INSERT, 5000);
        int u2 = own->undo_log.cur_unit;
        ASSERT_NE(u1, u2);
        int head = own->undo_log.head;
        commit_trans(nullptr);
        UndoHeadRec h;
        load_undo_head(head, &h);
        EXPECT_EQ(h.tid, 0u);  // reset at once either way, kept by the block
        EXPECT_EQ(own->undo_log.head, -head);
        UndoUnitRec a;
        load_undo_unit(0, &a);
        if (delay == 0) {
            EXPECT_EQ(a.next, u1);  // the older unit is free; the newest stays with the log
            EXPECT_EQ(own->undo_log.cur_unit, u2);
            EXPECT_EQ(undo_delay_count(), 0);
        } else {
            EXPECT_NE(a.next, u1);
            EXPECT_NE(own->undo_log.cur_unit, u2);  // a fresh unit for the next transaction
            EXPECT_EQ(undo_delay_count(), 1);
            undo_maint_test_cycle(false);  // not due yet
            EXPECT_EQ(undo_delay_count(), 1);
            sys_clock = sys_clock + 3001;
            undo_maint_test_cycle(false);
            EXPECT_EQ(undo_delay_count(), 0);
            load_undo_unit(0, &a);
            EXPECT_EQ(a.next, u1);
        }
    }
    // A released block gives its head back at once.
    int head = -own->undo_log.head;
    release_trans_ctl(own);
    UndoHeadRec h;
    load_undo_head(1, &h);
    EXPECT_EQ(h.next, head);
    own = new_trans(1);
    _curr_thd->own_trans = own;
    bind_trans(own);
}

// A statement or cursor snapshot keeps the undo of every transaction that ends after it
// was taken, however long the delay has been over: its reads may need those before
// images. A snapshot taken after the end holds nothing, and releasing the holder lets the
// units go.
TEST_F(UndoTest, ALiveSnapshotKeepsTheUndoOfLaterEndsUntilReleased) {
    g_undo_delay = 3000;
    undo_maint_test_cycle(true);  // what earlier cases left
    TransSnap before{};
    take_trans_snap(&before, curr_mem());
    begin_command(false);
    put_item(UNDO_HEAP_INSERT, 5000);
    commit_trans(nullptr);
    ASSERT_EQ(undo_delay_count(), 1);
    TransSnap after{};
    take_trans_snap(&after, curr_mem());
    sys_clock = sys_clock + 3001;
    undo_maint_test_cycle(false);
    EXPECT_EQ(undo_delay_count(), 1) << "the units went while a snapshot taken before the end still lives";
    // Taking it again replaces it: the new one no longer holds the units.
    take_trans_snap(&before, curr_mem());
    undo_maint_test_cycle(false);
    EXPECT_EQ(undo_delay_count(), 0);

    // An end after both: each snapshot holds it until released; the delay still counts.
    begin_command(false);
    put_item(UNDO_HEAP_INSERT, 5000);
    commit_trans(nullptr);
    ASSERT_EQ(undo_delay_count(), 1);
    release_trans_snap(&before);
    sys_clock = sys_clock + 3001;
    undo_maint_test_cycle(false);
    EXPECT_EQ(undo_delay_count(), 1);
    release_trans_snap(&after);
    undo_maint_test_cycle(false);
    EXPECT_EQ(undo_delay_count(), 0);
    EXPECT_EQ(trans_snap_horizon(), undo_release_seq());
}

// A strict commit holds checkpoints at the put position it started at while its commit
// record waits for the disk and its undo head still names it; once the head is reset,
// nothing holds them.
TEST_F(UndoTest, ACommitHoldsCheckpointsUntilItsUndoHeadIsReset) {
    const uint64_t none = ~uint64_t(0);
    FakeSession s;
    s.dbc.strict_commit = 1;
    s.dbc.auto_commit = 0;
    std::atomic<uint64_t> start{0}, tid{0};
    std::atomic<int> head{0};
    std::atomic<bool> returned{false}, committing{false};
    pthread_mutex_lock(&xlog.x_cycle_lock);  // the writer cannot run a cycle
    std::thread t = trans_thread([&](TransCtl* c) {
        clean_trans(c);
        _curr_thd->session = &s.dbc;
        begin_command(false);
        put_item(UNDO_HEAP_INSERT, 100);
        head = c->undo_log.head;
        tid = c->trans_id;
        end_command();
        start = xlog_put_pos();
        committing = true;
        commit_trans(nullptr);
        returned = true;
        _curr_thd->session = nullptr;
    });
    // Taking the undo head and unit logs their table changes, each held in flight for a
    // moment: only once the thread is committing is the flight seen the commit's own.
    EXPECT_TRUE(eventually([&] { return committing.load(); }));
    EXPECT_TRUE(eventually([&] { return commit_flight_bound(none) != none; }));
    // The put position the commit started at: not before this thread's last look (a
    // background writer may put records in between).
    uint64_t flight = commit_flight_bound(none);
    EXPECT_GE(flight, start.load());
    EXPECT_TRUE(eventually([&] { return xlog_put_pos() > flight; }));  // the commit record
    EXPECT_EQ(commit_flight_bound(xlog_put_pos()), flight);
    EXPECT_FALSE(returned.load());
    UndoHeadRec h;
    load_undo_head(head, &h);
    EXPECT_EQ(h.tid, tid.load());
    pthread_mutex_unlock(&xlog.x_cycle_lock);
    t.join();
    load_undo_head(head, &h);
    EXPECT_EQ(h.tid, 0u);
    EXPECT_EQ(commit_flight_bound(none), none);
}

TEST_F(UndoTest, ReplayedHeadItemsLeaveTheListsAsTheWriterDid) {
    uint64_t from = xlog_put_pos();
    int a = alloc_undo_head(77, 1, 77, 5);
    int b = alloc_undo_head(78, 1, 78, 6);
    free_undo_head(a);
    int u = alloc_undo_unit(0);
    (void)free_undo_unit(u, false);
    auto snapshot = [] {
        std::vector<int32_t> v;
        UndoHeadRec r;
        for (int h : {0, 1, 2, 255, 510}) {
            load_undo_head(h, &r);
            v.insert(v.end(), {r.prev, r.next, r.unit, int32_t(r.tid)});
        }
        UndoUnitRec ur;
        for (int n : {0, 1, 2}) {
            load_undo_unit(n, &ur);
            v.insert(v.end(), {ur.next, ur.space, ur.blk});
        }
        return v;
    };
    auto want = snapshot();
    flush_redo_log(0);
    init_undo_spaces();  // fresh tables, then the log replayed onto them
    uint64_t pos = from;
    int n = 0;
    while (pos < xlog_put_pos()) {
        auto* r = static_cast<uint8_t*>(read_x(1, &pos));
        if (!r) break;
        switch (get_u16le(r)) {
        case 86:
            EXPECT_EQ(redo_alloc_undo_head(r), 1);
            n++;
            break;
        case 87:
            EXPECT_EQ(redo_free_undo_head(r), 1);
            n++;
            break;
        case 91:
            EXPECT_EQ(redo_alloc_undo_unit(r), 1);
            n++;
            break;
        case 92:
            EXPECT_EQ(redo_free_undo_unit(r), 1);
            n++;
            break;
        }
        mc_free(r);
    }
    EXPECT_EQ(n, 5);
    EXPECT_EQ(snapshot(), want);
    (void)b;
}

TEST_F(UndoTest, ReplayedUndoBlocksMatchTheWriter) {
    begin_command(false);
    uint64_t from = xlog_put_pos();
    put_item(UNDO_HEAP_INSERT, 300, 1);
    uint64_t p = put_item(UNDO_HEAP_REPLACE, 9000, 2);  // pieces over a block link
    std::vector<std::vector<uint8_t>> blocks;
    auto grab = [&](int space, int blk) {
        Buffer* b = lock_space_buff(space, blk, BUF_LATCH_S, 0);
        std::vector<uint8_t> v(reinterpret_cast<uint8_t*>(b->block) + UB_TID,
                               reinterpret_cast<uint8_t*>(b->block) + UNDO_BLK_ENTRY_OFF + 2 * 4096);
        unlock_buff(b, 1, false);
        return v;
    };
    int s1 = undo_pos_space(p), b1 = undo_pos_blk(p);
    int s2 = own->undo_log.cur_space, b2 = own->undo_log.cur_blk;
    auto w1 = grab(s1, b1), w2 = grab(s2, b2);
    flush_redo_log(0);
    for (auto [s, b] : {std::pair{s1, b1}, std::pair{s2, b2}}) {
        Buffer* x = lock_space_buff(s, b, BUF_LATCH_X, 0);
        memset(x->block, 0, size_t(g_blk_size));
        unlock_buff(x, 1, false);
    }
    uint64_t pos = from;
    while (pos < xlog_put_pos()) {
        auto* r = static_cast<uint8_t*>(read_x(1, &pos));
        if (!r) break;
        if (get_u16le(r) == 94) {
            EXPECT_EQ(redo_undo_blk_link(r), 1);
        } else if (get_u16le(r) == 95) {
            EXPECT_EQ(redo_undo_data(r), 1);
        }
        mc_free(r);
    }
    EXPECT_EQ(grab(s1, b1), w1);
    EXPECT_EQ(grab(s2, b2), w2);
    uint64_t q = p;
    void* it = read_undo_item(&q, own->trans_id);
    EXPECT_NE(it, nullptr);
    mc_free(it);
}

// Through the disk: the pool stamps its check word and checksum into every block it
// writes, and the undo layout must keep clear of them. Items written, flushed by a real
// write-back thread, dropped from the pool and read back from the files are whole.
TEST_F(UndoTest, UndoBlocksComeBackWholeFromTheDisk) {
    // The write-back state and a thread running the body of its mode: requests queued for
    // asynchronous I/O are never taken by the synchronous body, and the flush would wait
    // for ever.
    test_buff_thds_reset();
    test_buff_io_init(false);
    std::thread wb([] {
        Thd* thd = thd_create(6, 64 * 1024, true);
        if (test_buff_io_is_aio()) async_wb_daem();
        else sync_wb_daem();
        thd_destroy(thd);
    });
    begin_command(false);
    TransCtl* c = own;
    uint64_t first_prev = c->last_undo_pos;
    uint64_t small = put_item(UNDO_HEAP_INSERT, 300, 1);
    uint64_t big = put_item(UNDO_HEAP_REPLACE, 9000, 2);  // pieces over a block link
    uint64_t last = put_item(UNDO_HEAP_DEL, 60, 3);
    int s1 = undo_pos_space(big), b1 = undo_pos_blk(big);
    int s2 = c->undo_log.cur_space, b2 = c->undo_log.cur_blk;
    flush_redo_log(0);
    bool flushed = flush_all_buffs_ok();
    yield_all_buffs();
    stop_wb_thds();
    wb.join();
    test_buff_io_destroy();
    ASSERT_TRUE(flushed);
    ASSERT_EQ(test_buff_cached(s1, b1), nullptr);
    ASSERT_EQ(test_buff_cached(s2, b2), nullptr);

    struct Want {
        uint64_t pos;
        uint16_t code;
        int len;
        uint32_t seed;
        uint64_t prev;
    } wants[] = {
        {small, UNDO_HEAP_INSERT, 300, 1, first_prev},
        {big, UNDO_HEAP_REPLACE, 9000, 2, small},
        {last, UNDO_HEAP_DEL, 60, 3, big},
    };
    for (const Want& w : wants) {
        uint64_t q = w.pos;
        auto* it = static_cast<uint8_t*>(read_undo_item(&q, c->trans_id));
        ASSERT_NE(it, nullptr) << w.len;
        auto want = expected_item(w.code, w.len, w.seed, w.prev, c->trans_id, int32_t(c->cmd_id));
        EXPECT_EQ(memcmp(it, want.data(), size_t(w.len)), 0) << w.len;
        EXPECT_EQ(q, w.pos) << w.len;
        mc_free(it);
    }
    // The newest item of each block is found from the block alone, as at start.
    EXPECT_EQ(get_last_undo_pos(s1, b1), big);
    EXPECT_EQ(get_last_undo_pos(s2, b2), last);
}

struct UndoShortSpaceTest : UndoTest {
    int64_t second_max_mb() override { return 1; }
    void start() override {
        UndoTest::start();
        g_def_undo_size = 3;  // the second space cannot reach it
        init_undo_spaces();
    }
};

TEST_F(UndoShortSpaceTest, TheUnitTableStaysInsideTheRealFiles) {
    int n = undo_unit_count();
    EXPECT_EQ(n, 256);
    for (int i = 0; i < undo_space_num; i++) EXPECT_EQ(undo_spaces[i]->files->size, UNDO_MB);
    UndoUnitRec r;
    for (int u = 1; u < n; u++) {
        load_undo_unit(u, &r);
        Tablespace* ts = all_spaces[r.space];
        ASSERT_NE(ts, nullptr);
        ASSERT_LT(r.blk, ts->files->blk_num) << u;
    }
    // Growth cannot go past the cap either: ERR_ROLLBACK_SPACE_EXTEND, nothing handed out.
    for (int i = 1; i < n; i++) ASSERT_EQ(alloc_undo_unit(0), i);
    OMEx e = catch_ex([] { alloc_undo_unit(0); });
    EXPECT_EQ(e.number, ERR_ROLLBACK_SPACE_EXTEND);
}

// --- rollback and savepoints

// Delayed index deletes run only once the commit record is logged, so a crash before it
// never leaves a row whose delete is undone without its entry; a rollback to a savepoint
// drops those queued after it, a rollback of the whole transaction all of them.
TEST_F(UndoTest, DelayedIndexDeletesRunAfterTheCommitRecordAndFollowSavepoints) {
    static std::vector<std::pair<int, int>>* seen;  // (delete, commit records when it ran)
    std::vector<std::pair<int, int>> ran;
    seen = &ran;
    auto del = [](void* d, bool) {
        seen->emplace_back(int(reinterpret_cast<intptr_t>(d)), TransTest::count_records(XC_TRANS_COMMIT));
    };
    auto queue = [&](intptr_t id) {
        begin_command(false);
        on_cmd_idx_delay(del, reinterpret_cast<void*>(id));
        end_command();
    };
    int records = count_records(XC_TRANS_COMMIT);
    queue(1);
    create_savepoint("a");
    queue(2);
    create_savepoint("b");
    queue(3);
    rollback_trans_to("b");  // drops 3
    queue(4);
    rollback_trans_to("a");  // drops 2 and 4
    queue(5);
    EXPECT_TRUE(ran.empty());
    commit_trans(nullptr);
    EXPECT_EQ(ran, (std::vector<std::pair<int, int>>{{5, records + 1}, {1, records + 1}}));
    ran.clear();
    queue(6);
    abort_trans(nullptr);
    EXPECT_TRUE(ran.empty());
}

TEST_F(UndoTest, SavepointsNamesLevelsAndNotices) {
    // SAVEPOINT with no transaction begins one at level 1.
    EXPECT_FALSE(own->active);
    create_savepoint("a");
    EXPECT_TRUE(own->active);
    EXPECT_EQ(own->sp_level, 1);
    create_savepoint("B");
    create_savepoint("A");  // the name moves to level 3 (names ignore case)
    EXPECT_EQ(own->sp_names[1], nullptr);
    EXPECT_STREQ(own->sp_names[3], "A");
    undo_register_applier(UNDO_HEAP_INSERT, applier_ok);
    applied.clear();
    begin_command(false);
    put_tagged(1);
    rollback_trans_to("a");
    EXPECT_EQ(own->sp_level, 3);
    EXPECT_EQ(applied, (std::vector<uint32_t>{1}));
    rollback_trans_to("a");  // the savepoint survives a rollback to it
    EXPECT_EQ(own->sp_level, 3);
    // An unknown name is a notice only: nothing undone, the levels stay.
    put_tagged(2);
    _curr_thd->err_no = 0;
    rollback_trans_to("nope");
    EXPECT_EQ(_curr_thd->err_no, ERR_SP_NO_DEF);
    EXPECT_EQ(_curr_thd->err_level, ERR_LVL_NOTICE);
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_EQ(own->sp_level, 3);
    rollback_trans_to("b");
    EXPECT_EQ(own->sp_level, 2);
    EXPECT_EQ(applied, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(own->sp_names[3], nullptr);
    // Names of 64 bytes pass, 65 are refused before anything changes.
    std::string n64(64, 'x'), n65(65, 'x');
    create_savepoint(n64.c_str());
    EXPECT_EQ(own->sp_level, 3);
    OMEx e = catch_ex([&] { create_savepoint(n65.c_str()); });
    EXPECT_EQ(e.number, ERR_LONG_LABEL);
    EXPECT_EQ(own->sp_level, 3);
}

// Without persistence (so that 32767 savepoints log nothing): set before the redo writer
// starts, since it reads the setting on every cycle.
struct UndoNoLogTest : UndoTest {
    void start() override {
        g_data_persistence = 2;
        UndoTest::start();
    }
};

TEST_F(UndoNoLogTest, TheLevelAfterTheLastRaises34) {
    for (int i = 0; i < 32767; i++) create_savepoint("");
    EXPECT_EQ(own->sp_level, 32767);
    _curr_thd->err_text[0] = 0;
    OMEx e = catch_ex([] { create_savepoint("x"); });
    EXPECT_EQ(e.number, ERR_TRAN_LEVEL_MAX);
    EXPECT_NE(std::string(_curr_thd->err_text).find("32768"), std::string::npos) << _curr_thd->err_text;
    EXPECT_EQ(own->sp_level, 32767);
}

TEST_F(UndoTest, RollbackWritesACommitRecordOnlyAfterWrites) {
    undo_register_applier(UNDO_HEAP_INSERT, applier_ok);
    // A transaction that only read: its rollback and end write no commit record.
    begin_command(true);
    end_command();
    abort_trans(nullptr);
    EXPECT_FALSE(own->active);
    EXPECT_EQ(count_records(XC_TRANS_COMMIT), 0);
    // A writing one: the undo first, then the commit record.
    applied.clear();
    begin_command(false);
    put_tagged(1);
    put_tagged(2);
    uint64_t before = xlog_put_pos();
    abort_trans(nullptr);
    EXPECT_EQ(applied, (std::vector<uint32_t>{2, 1}));
    EXPECT_FALSE(own->active);
    EXPECT_EQ(count_records(XC_TRANS_COMMIT), 1);
    EXPECT_GE(xlog_put_pos(), before);
    // The log's head and unit stay with the block for its next transaction.
    EXPECT_LT(own->undo_log.head, 0);
}

TEST_F(UndoTest, APoppedAutonomousTransactionSurvivesTheOuterRollback) {
    undo_register_applier(UNDO_HEAP_INSERT, applier_ok);
    applied.clear();
    begin_command(false);
    put_tagged(1);
    begin_autonomous_trans();
    put_tagged(2);
    EXPECT_TRUE(pop_autonomous_trans());
    put_tagged(3);
    abort_trans(nullptr);
    EXPECT_EQ(applied, (std::vector<uint32_t>{3, 1}));

    // Without popping first, abort_trans rolls back the innermost first, then the outer.
    applied.clear();
    begin_command(false);
    put_tagged(4);
    begin_autonomous_trans();
    put_tagged(5);
    abort_trans(nullptr);
    EXPECT_EQ(applied, (std::vector<uint32_t>{5, 4}));
    EXPECT_EQ(_curr_thd->trans, own);
    EXPECT_FALSE(own->active);
}

// A failed command right after a savepoint leaves the savepoint's marker: a rollback to
// the savepoint later undoes only what came after it.
TEST_F(UndoTest, ACommandRollbackRightAfterASavepointKeepsItsMarker) {
    undo_register_applier(UNDO_HEAP_INSERT, applier_ok);
    applied.clear();
    begin_command(false);
    own->cmd_id = 1;
    put_tagged(1);
    create_savepoint("s");
    own->cmd_id = 2;
    put_tagged(2);
    rollback_cmd(2);
    EXPECT_EQ(applied, (std::vector<uint32_t>{2}));
    own->cmd_id = 3;
    put_tagged(3);
    applied.clear();
    rollback_trans_to("s");
    EXPECT_EQ(applied, (std::vector<uint32_t>{3}));
    EXPECT_TRUE(own->active);
    applied.clear();
    abort_trans(nullptr);
    EXPECT_EQ(applied, (std::vector<uint32_t>{1}));
}

TEST_F(UndoTest, CommandRollbackUndoesOnlyTheFailedCommand) {
    undo_register_applier(UNDO_HEAP_INSERT, applier_ok);
    applied.clear();
    begin_command(false);
    own->cmd_id = 1;
    put_tagged(1);
    own->cmd_id = 2;
    put_tagged(2);
    put_tagged(3);
    rollback_cmd(2);
    EXPECT_EQ(applied, (std::vector<uint32_t>{3, 2}));
    EXPECT_TRUE(own->active);
    // A read-only command undoes nothing.
    own->cmd_id = 3;
    own->read_only_cmd = 1;
    applied.clear();
    rollback_cmd(1);
    EXPECT_TRUE(applied.empty());
}

TEST_F(UndoTest, AKindATestRegistersIsWalkedAndFoundLikeTheTables) {
    constexpr uint16_t TEST_KIND = 200;  // beyond the table
    begin_command(false);
    TransCtl* c = own;
    uint8_t v[40] = {};
    undo_item_head(v, TEST_KIND, c->last_undo_pos, c->trans_id, int32_t(c->cmd_id));
    put_u32le(v + 36, 7);
    uint64_t p = write_undo_item(&c->undo_log, v, sizeof v);
    c->last_undo_pos = p;
    // Unregistered, it stays a code that applies nothing.
    EXPECT_EQ(do_undo_item(v), int(TEST_KIND) - 77);
    undo_register_applier(TEST_KIND, applier_ok);
    applied.clear();
    // The start-up roll-back starts at the newest item of a block: it must be found.
    EXPECT_EQ(get_last_undo_pos(undo_pos_space(p), undo_pos_blk(p)), p);
    EXPECT_EQ(do_undo_item(v), 0);
    undo_trans(c);
    EXPECT_EQ(applied, (std::vector<uint32_t>{7, 7}));
}

TEST_F(UndoTest, StartUpRollbackUndoesOpenTransactionsButNotCommittedOnes) {
    undo_register_applier(UNDO_HEAP_INSERT, applier_ok);
    begin_command(false);
    put_tagged(1);
    put_tagged(2, 9000);  // a long one over two blocks
    put_tagged(3);
    uint64_t open_tid = own->trans_id;
    std::thread([&] {
        Thd* thd = thd_create(3, 32 * 1024, false);
        TransCtl* c = TransTest::new_trans(1);
        thd->own_trans = c;
        bind_trans(c);
        begin_command(false);
        put_tagged(10);
        uint64_t tid = c->trans_id;
        applied.clear();
        // Committed by the replay: left alone although its head survives.
        EXPECT_EQ(undo_log_rollback(&tid, 1), 1);
        EXPECT_EQ(applied, (std::vector<uint32_t>{3, 2, 1}));
        clean_trans(c);
        bind_trans(nullptr);
        release_trans_ctl(c);
        thd->own_trans = nullptr;
        thd_destroy(thd);
    }).join();
    (void)open_tid;
}

// The start-up roll-back of a transaction whose log the crash cut: the head names a unit
// whose block still holds its last owner's bytes (the head's move was logged, the first
// entry there was not), or a long newest item lost its later pieces. Both walk on to
// the transaction's own items. A chain broken further back stops the start, naming the
// block, instead of leaving the rest of the transaction applied.
TEST_F(UndoTest, StartUpRollbackWalksPastWhatACrashCutAndStopsOnABrokenChain) {
    undo_register_applier(UNDO_HEAP_INSERT, applier_ok);
    begin_command(false);
    TransCtl* c = own;
    auto set_owner = [&](uint64_t pos, uint64_t tid) {
        Buffer* b = lock_space_buff(undo_pos_space(pos), undo_pos_blk(pos), BUF_LATCH_X, 0);
        ASSERT_NE(b, nullptr);
        put_u64le(reinterpret_cast<uint8_t*>(b->block) + UB_TID, tid);
        unlock_buff(b, 1, false);
    };
    const uint64_t other = c->trans_id + 99;
    // The roll-back on a thread of its own; the error number it stopped with (0: none).
    auto rollback = [&] {
        int code = 0;
        std::thread([&] {
            Thd* thd = thd_create(3, 32 * 1024, false);
            applied.clear();
            try {
                undo_log_rollback(nullptr, 0);
            } catch (OMEx& e) {
                code = e.number;
            }
            thd_destroy(thd);
        }).join();
        return code;
    };
    // The walk applies the filler items before 1 too: only the newest ones are looked at.
    auto newest = [&](size_t n) {
        return std::vector<uint32_t>(applied.begin(), applied.begin() + long(std::min(n, applied.size())));
    };
    auto block_of = [](uint64_t p) { return undo_pos(undo_pos_space(p), undo_pos_blk(p), 0); };
    fill_to_free(3 * 42 + 50);
    put_tagged(1);
    put_tagged(2);
    uint64_t third = put_tagged(3);
    uint64_t fourth = put_tagged(4, 60);  // 50 bytes left: it opens the next unit
    ASSERT_NE(block_of(fourth), block_of(third));

    // The newest unit's block is another transaction's: the walk starts in the unit before.
    set_owner(fourth, other);
    EXPECT_EQ(rollback(), 0);
    EXPECT_EQ(newest(3), (std::vector<uint32_t>{3, 2, 1}));
    EXPECT_EQ(std::count(applied.begin(), applied.end(), 4u), 0);
    set_owner(fourth, c->trans_id);

    // A long newest item whose continuation block was lost: its change was never made,
    // and the walk goes on at the item before it.
    put_tagged(5, 9000);
    uint64_t last = undo_pos(c->undo_log.cur_space, c->undo_log.cur_blk, 0);
    ASSERT_NE(block_of(last), block_of(fourth));
    set_owner(last, other);
    EXPECT_EQ(rollback(), 0);
    EXPECT_EQ(newest(4), (std::vector<uint32_t>{4, 3, 2, 1}));
    EXPECT_EQ(std::count(applied.begin(), applied.end(), 5u), 0);
    set_owner(last, c->trans_id);

    // An older item's block taken by another transaction: the start stops, naming it.
    put_tagged(6);
    set_owner(third, other);
    EXPECT_EQ(rollback(), ERR_SBLK_ERROR);
    EXPECT_EQ(applied, (std::vector<uint32_t>{6, 5, 4}));
    set_owner(third, c->trans_id);
}

// A commit logs, before it applies them, the counts it will set: the start-up roll-back
// takes back only a count that reached the store (its ROW_NUM equals the logged value),
// a committed transaction keeps its count, and a run-time walk never subtracts it.
struct UndoRowCountTest : UndoTest {
    OwnStores stores;
    Store* s = nullptr;
    void start() override {
        UndoTest::start();
        s = stores.make(50, 0);
    }
    void TearDown() override {
        UndoTest::TearDown();
        stores.release();
    }
    // Runs the start-up roll-back on a thread of its own with these replayed commits.
    static void startup_rollback(std::vector<uint64_t> committed) {
        std::thread([&] {
            Thd* thd = thd_create(3, 32 * 1024, false);
            undo_log_rollback(committed.data(), int(committed.size()));
            thd_destroy(thd);
        }).join();
    }
};

TEST_F(UndoRowCountTest, CountsAreTakenBackAtStartOnlyWhereTheyReachedTheStore) {
    undo_register_applier(UNDO_HEAP_INSERT, applier_ok);
    struct Case {
        const char* what;
        bool replayed;     // the commit was found by the roll-forward
        int32_t on_store;  // ROW_NUM the store holds at start (-1: as the commit left it)
        int32_t expect;
    } cases[] = {
        {"count on disk, commit not replayed", false, -1, 50},
        {"count never reached the disk", false, 50, 50},
        {"commit replayed", true, -1, 53},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        s->ROW_NUM = 50;
        begin_command(false);
        put_tagged(1);
        for (int i = 0; i < 3; i++) trans_count_insert(s);
        end_command();
        // The commit's counts are applied and its group put; the crash comes before the
        // transaction's undo log is released.
        commit_row_counts(own, false);
        EXPECT_EQ(s->ROW_NUM, 53);
        if (k.on_store >= 0) s->ROW_NUM = k.on_store;
        std::vector<uint64_t> committed;
        if (k.replayed) committed.push_back(own->trans_id);
        applied.clear();
        startup_rollback(committed);
        EXPECT_EQ(s->ROW_NUM, k.expect);
        EXPECT_EQ(applied, k.replayed ? std::vector<uint32_t>{} : std::vector<uint32_t>{1});
        // The run-time walk passes over the count item: the row is undone, the count is
        // not subtracted a second time.
        int32_t before = s->ROW_NUM;
        applied.clear();
        abort_trans(nullptr);
        EXPECT_EQ(applied, (std::vector<uint32_t>{1}));
        EXPECT_EQ(s->ROW_NUM, before);
        EXPECT_FALSE(own->active);
    }
}

// The order a commit writes its counts in: the undo items that take the counts back are
// in the log before the group, and the XRowNum items sit in the group before the commit
// record. A crash at any record boundary replays the counts exactly when it replays the
// commit: a log cut anywhere before the group's end leaves every ROW_NUM as it was.
TEST_F(UndoRowCountTest, ACutLogReplaysTheCountsExactlyWithTheCommitRecord) {
    undo_register_applier(UNDO_HEAP_INSERT, applier_ok);
    Store* t = &stores.batch[6];
    t->STORE_NO = 6;
    t->SPACE_ID = 1;
    t->flags_a = 1;
    t->ROW_NUM = 20;
    g_cache_undo_wrt = 1;  // the count items' redo waits in the thread's cache until put
    begin_command(false);
    put_tagged(1);
    for (int i = 0; i < 3; i++) trans_count_insert(s);
    for (int i = 0; i < 2; i++) trans_count_delete(t);
    end_command();
    uint64_t tid = own->trans_id;
    uint64_t before = xlog_put_pos();
    commit_trans(nullptr);
    ASSERT_EQ(s->ROW_NUM, 53);
    ASSERT_EQ(t->ROW_NUM, 18);
    flush_redo_log(0);

    // The records the commit wrote: position after each, and its code.
    struct Rec {
        uint64_t end;
        uint16_t code;
        uint32_t store;  // the store of an XRowNum item or of an undo item taking one back
    };
    std::vector<Rec> recs;
    uint64_t group_end = 0, commit_end = 0;
    for (uint64_t pos = before; pos < xlog_put_pos();) {
        uint8_t* r = static_cast<uint8_t*>(read_x(1, &pos));
        ASSERT_NE(r, nullptr);
        Rec x{pos, get_u16le(r), 0};
        if (x.code == XC_ROW_NUM) x.store = get_u32le(r + 28);
        if (x.code == 95 && get_u16le(r + XUNDO_DATA_HEAD_SIZE + 2) == UNDO_ROW_NUM)
            x.store = get_u32le(r + XUNDO_DATA_HEAD_SIZE + 2 + UNDO_ITEM_HEAD_SIZE + 28);
        if (x.code == XC_GROUP_END && !group_end) group_end = pos;
        if (x.code == XC_TRANS_COMMIT) commit_end = pos;
        recs.push_back(x);
        mc_free(r);
    }
    auto at = [&](uint16_t code, uint32_t store = 0) {
        for (size_t i = 0; i < recs.size(); i++)
            if (recs[i].code == code && recs[i].store == store) return int(i);
        return -1;
    };
    int begin_at = at(XC_GROUP_BEGIN), commit_at = at(XC_TRANS_COMMIT), end_at = at(XC_GROUP_END);
    ASSERT_GE(commit_at, 0);
    EXPECT_GE(begin_at, 0);
    EXPECT_EQ(commit_at, end_at - 1);
    for (uint32_t sto : {5u, 6u}) {
        SCOPED_TRACE(sto);
        int undo_at = at(95, sto), count_at = at(XC_ROW_NUM, sto);
        EXPECT_GE(undo_at, 0);
        EXPECT_LT(undo_at, begin_at);
        EXPECT_GT(count_at, begin_at);
        EXPECT_LT(count_at, commit_at);
    }
    // Where the commit becomes durable: the end of its group (of the record without one).
    uint64_t durable = end_at == commit_at + 1 ? group_end : commit_end;

    // A crash at each record boundary of the commit: the log's bytes past the cut are lost.
    auto image = read_file(redo_path(0));
    ASSERT_GT(image.size(), xlog_put_pos());
    RedoApplier old77 = redo_replace_applier(XC_ROW_NUM, redo_set_row_num);
    int saved_state = sys_state;
    test_repair_exit = [](int) { ADD_FAILURE() << "the replay failed"; };
    std::vector<uint64_t> cuts{before};
    for (const Rec& r : recs) cuts.push_back(r.end);
    for (uint64_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        close_redo_log();
        std::vector<uint8_t> img(image);
        std::fill(img.begin() + long(cut), img.end(), uint8_t(0));
        FILE* f = fopen(redo_path(0).c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(img.data(), 1, img.size(), f), img.size());
        fclose(f);
        s->ROW_NUM = 50;  // as the last checkpoint left them
        t->ROW_NUM = 20;
        init_redo_mgr();
        open_redo_log(0);
        xlog_rollforward(0, 0);
        bool committed = test_repair_committed(tid);
        EXPECT_EQ(committed, cut >= durable);
        EXPECT_EQ(s->ROW_NUM, committed ? 53 : 50);
        EXPECT_EQ(t->ROW_NUM, committed ? 18 : 20);
        clean_repair();
    }
    redo_replace_applier(XC_ROW_NUM, old77);
    test_repair_exit = nullptr;
    sys_state = saved_state;
}

// The recovery's view of the undo log: the open transactions are those the used heads
// name, and undoing a chosen set leaves every other open one alone.
TEST_F(UndoTest, RecoveryUndoesExactlyTheTransactionsItChose) {
    undo_register_applier(UNDO_HEAP_INSERT, applier_ok);
    begin_command(false);
    put_tagged(1);
    put_tagged(2);
    uint64_t mine = own->trans_id;
    std::thread([&] {
        Thd* thd = thd_create(3, 32 * 1024, false);
        TransCtl* c = TransTest::new_trans(1);
        thd->own_trans = c;
        bind_trans(c);
        begin_command(false);
        put_tagged(10);
        uint64_t other = c->trans_id;
        std::vector<Trans> open;
        ASSERT_TRUE(recovery_undo_ops_log.load_uncommited_trans(&open));
        std::vector<uint64_t> ids;
        for (const Trans& t : open) ids.push_back(t.trans_id);
        EXPECT_NE(std::find(ids.begin(), ids.end(), mine), ids.end());
        EXPECT_NE(std::find(ids.begin(), ids.end(), other), ids.end());
        applied.clear();
        Trans chosen{0, mine, mine};
        recovery_undo_ops_log.undo_log_rollback(&chosen, 1);
        EXPECT_EQ(applied, (std::vector<uint32_t>{2, 1}));
        applied.clear();
        Trans second{0, other, other};
        recovery_undo_ops_log.undo_log_rollback(&second, 1);
        EXPECT_EQ(applied, (std::vector<uint32_t>{10}));
        // Settled heads are reset (with redo): no later start finds them open.
        uint64_t put = xlog_put_pos();
        recovery_undo_ops_log.settle_heads(&chosen, 1);
        EXPECT_GT(xlog_put_pos(), put);
        std::vector<uint64_t> left;
        undo_open_trans_ids(&left);
        EXPECT_EQ(std::find(left.begin(), left.end(), mine), left.end());
        EXPECT_NE(std::find(left.begin(), left.end(), other), left.end());
        recovery_undo_ops_log.settle_heads(&second, 1);
        left.clear();
        undo_open_trans_ids(&left);
        EXPECT_EQ(std::find(left.begin(), left.end(), other), left.end());
        clean_trans(c);
        bind_trans(nullptr);
        release_trans_ctl(c);
        thd->own_trans = nullptr;
        thd_destroy(thd);
    }).join();
}

// --- before images

namespace {

// A heap row: before-image pointer, writer (48 bits BE), then the packed row
// INTEGER v, VARCHAR s (2 bytes), NULL.
std::vector<uint8_t> heap_row(uint64_t bi, uint64_t writer, uint8_t v, const char* s) {
    std::vector<uint8_t> r(HEAP_ROW_HEAD, 0);
    put_u64le(r.data(), bi);
    for (int i = 0; i < 6; i++) r[size_t(8 + i)] = uint8_t(writer >> (40 - 8 * i));
    const uint8_t body[] = {0xC0, 0x00, 0x04, 0x06, 0x04, 0x06, v, 0, 0, 0, uint8_t(s[0]), uint8_t(s[1])};
    r.insert(r.end(), body, body + sizeof body);
    return r;
}

// Writes an item of transaction c (bound for the write) and returns its position.
uint64_t write_as(TransCtl* c, std::vector<uint8_t> item) {
    TransCtl* was = _curr_thd->trans;
    bind_trans(c);
    put_u64le(item.data() + 16, c->last_undo_pos);
    put_u64le(item.data() + 24, c->trans_id);
    uint64_t p = write_undo_item(&c->undo_log, item.data(), int(item.size()));
    c->last_undo_pos = p;
    bind_trans(was);
    return p;
}
std::vector<uint8_t> insert_item() {
    std::vector<uint8_t> v(40, 0);
    put_u16le(v.data(), UNDO_HEAP_INSERT);
    return v;
}
std::vector<uint8_t> replace_item(const std::vector<uint8_t>& old_row) {
    std::vector<uint8_t> v(46, 0);
    put_u16le(v.data(), UNDO_HEAP_REPLACE);
    put_u16le(v.data() + 44, uint16_t(old_row.size()));
    v.insert(v.end(), old_row.begin(), old_row.end());
    return v;
}

}  // namespace

struct BeforeImageTest : UndoTest {
    std::vector<TransCtl*> made;
    void start() override {
        UndoTest::start();
        g_undo_delay = 3000;  // committed logs keep their blocks (no maintainer runs)
    }
    void TearDown() override {
        for (TransCtl* c : made) {
            bind_trans(c);
            if (c->active) clean_trans(c);
            bind_trans(own);
            release_trans_ctl(c);
        }
        UndoTest::TearDown();
    }
    TransCtl* begin(int iso) {
        TransCtl* c = new_trans(iso);
        made.push_back(c);
        bind_trans(c);
        init_trans(c, false);
        bind_trans(own);
        return c;
    }
    void commit(TransCtl* c) {
        bind_trans(c);
        commit_trans(c);
        bind_trans(own);
    }
    // The walk as reader r sees it; the cell starts with the current row.
    int read_as(TransCtl* r, uint64_t p, uint64_t w, const std::vector<uint8_t>& cur, std::vector<uint8_t>* out) {
        bind_trans(r);
        OMVar cell{};
        var_set_bytes(&cell, cur.data(), uint32_t(cur.size()));
        int res = undo_read_bi_row(p, w, &cell);
        const uint8_t* d = static_cast<const uint8_t*>(var_data(&cell));
        out->assign(d, d + var_len(&cell));
        bind_trans(own);
        return res;
    }
};

TEST_F(BeforeImageTest, WalksFindTheVersionEachReaderMaySee) {
    TransCtl* t1 = begin(1);
    uint64_t ins = write_as(t1, insert_item());
    const uint64_t id1 = t1->trans_id;  // ids are cleared by the commits
    auto v0 = heap_row(ins, id1, 7, "ab");
    commit(t1);
    TransCtl* snap = begin(2);  // sees t1, not t2 which commits later
    TransCtl* rc = begin(1);
    TransCtl* t2 = begin(1);
    uint64_t u2 = write_as(t2, replace_item(v0));
    const uint64_t id2 = t2->trans_id;
    auto v1 = heap_row(u2, id2, 8, "cd");
    commit(t2);
    TransCtl* later = begin(2);  // sees t2
    TransCtl* t3 = begin(1);
    uint64_t u3 = write_as(t3, replace_item(v1));
    auto v2 = heap_row(u3, t3->trans_id, 9, "ef");
    TransCtl* t4 = begin(1);
    uint64_t ins4 = write_as(t4, insert_item());
    auto n0 = heap_row(ins4, t4->trans_id, 1, "zz");

    std::vector<uint8_t> got;
    // The newer writer active, the older committed after the snapshot: both passed.
    EXPECT_EQ(read_as(snap, u3, t3->trans_id, v2, &got), 1);
    EXPECT_EQ(got, v0);
    // Committed before the snapshot, then updated by an active transaction.
    EXPECT_EQ(read_as(later, u3, t3->trans_id, v2, &got), 1);
    EXPECT_EQ(got, v1);
    // Read committed sees a writer that committed after its command began.
    EXPECT_EQ(read_as(rc, u3, t3->trans_id, v2, &got), 1);
    EXPECT_EQ(got, v1);
    // A row inserted by an active transaction does not exist for others.
    EXPECT_EQ(read_as(later, ins4, t4->trans_id, n0, &got), 0);
    // Pointers -1 and -2.
    EXPECT_EQ(read_as(later, UNDO_NO_POS, 1, v2, &got), 0);
    EXPECT_EQ(read_as(later, UNDO_GONE_POS, 1, v2, &got), -1);
    // An item that cannot be read (the wrong writer named): the data is gone.
    EXPECT_EQ(read_as(later, u3, id2, v2, &got), -1);
    // Fixed windows.
    OMVar cell{};
    var_set_bytes(&cell, v2.data(), uint32_t(v2.size()));
    EXPECT_EQ(undo_read_bi_row(u3, t3->trans_id, id1, id2, &cell), 1);
    EXPECT_EQ(memcmp(var_data(&cell), v0.data(), v0.size()), 0);
    EXPECT_EQ(undo_read_bi_row(u3, t3->trans_id, id2 + 1, t3->trans_id, &cell), 0);
}

TEST_F(BeforeImageTest, PartialUpdatesRestoreOldValuesOnlyWhenTheyFit) {
    // Column 1 NULL with its 2 bytes reserved, column 0 the integer 7.
    auto row = heap_row(UNDO_NO_POS, 5, 7, "qq");
    row[HEAP_ROW_HEAD + 2] = 0x06;  // columns 1 and 2 NULL
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::vector<uint8_t>>> cols;  // empty vector with -1: NULL
        bool ok;
        uint8_t bitmap;
        std::vector<uint8_t> data;
    };
    const std::vector<uint8_t> NUL{0xEE};
    std::vector<Case> cases = {
        {"null to value undone by setting the bit", {{0, NUL}}, true, 0x07, {7, 0, 0, 0, 'q', 'q'}},
        {"value to null undone by restoring the bytes", {{1, {'x', 'y'}}}, true, 0x04, {7, 0, 0, 0, 'x', 'y'}},
        {"shorter old value cleared behind", {{1, {'x'}}, {0, {5, 0, 0, 0}}}, true, 0x04, {5, 0, 0, 0, 'x', 0}},
        {"old value longer than its place", {{0, {1, 2}}, {1, {'x', 'y', 'z'}}}, false, 0x06, {7, 0, 0, 0, 'q', 'q'}},
        {"column past the row", {{3, {1}}}, false, 0x06, {7, 0, 0, 0, 'q', 'q'}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> it(62, 0), vals;
        put_u16le(it.data(), UNDO_PART_UPDATE);
        put_u64le(it.data() + 44, 0x123456);
        put_u16le(it.data() + 60, uint16_t(c.cols.size()));
        for (auto& [col, v] : c.cols) {
            uint8_t e[4];
            put_u16le(e, uint16_t(col));
            put_u16le(e + 2, v == NUL ? 0xFFFF : uint16_t(v.size()));
            it.insert(it.end(), e, e + 4);
            if (v != NUL) vals.insert(vals.end(), v.begin(), v.end());
        }
        it.insert(it.end(), vals.begin(), vals.end());
        auto r = row;
        if (c.ok) {
            restore_part_bi(r.data(), int(r.size()), it.data(), int(it.size()));
            EXPECT_EQ(get_u64le(r.data()), 0x123456u) << c.name;
        } else {
            OMEx e = catch_ex([&] { restore_part_bi(r.data(), int(r.size()), it.data(), int(it.size())); });
            EXPECT_EQ(e.number, ERR_TABLE_ELEM_INVALID) << c.name;
            EXPECT_EQ(r, row) << c.name;
        }
        EXPECT_EQ(r[HEAP_ROW_HEAD + 2], c.bitmap) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(r.end() - 6, r.end()), c.data) << c.name;
    }
}

TEST_F(BeforeImageTest, IndexOrganisedRowsWalkAndShipTheirHistory) {
    auto brow = [](uint64_t bi, uint64_t writer, uint8_t v) {
        std::vector<uint8_t> r(IOT_ROW_HEAD, 0);
        put_u64le(r.data() + 6, bi);
        for (int i = 0; i < 6; i++) r[size_t(14 + i)] = uint8_t(writer >> (40 - 8 * i));
        const uint8_t body[] = {0x40, 0x00, 0x00, 0x01, v};  // one column of one byte
        r.insert(r.end(), body, body + sizeof body);
        return r;
    };
    TransCtl* t1 = begin(1);
    std::vector<uint8_t> ins(40, 0);
    put_u16le(ins.data(), UNDO_IOT_INSERT);
    uint64_t p_ins = write_as(t1, ins);
    const uint64_t id1 = t1->trans_id;
    auto b0 = brow(p_ins, id1, 1);
    commit(t1);
    TransCtl* reader = begin(2);
    TransCtl* t2 = begin(1);
    std::vector<uint8_t> upd(54, 0);
    put_u16le(upd.data(), UNDO_IOT_UPDATE);
    put_u16le(upd.data() + 52, uint16_t(b0.size()));
    upd.insert(upd.end(), b0.begin(), b0.end());
    uint64_t p_upd = write_as(t2, upd);
    auto b1 = brow(p_upd, t2->trans_id, 2);

    bind_trans(reader);
    OMVar cell{};
    var_set_bytes(&cell, b1.data(), uint32_t(b1.size()));
    EXPECT_EQ(undo_read_bi_brow(p_upd, t2->trans_id, &cell), 1);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(var_data(&cell)),
                                   static_cast<const uint8_t*>(var_data(&cell)) + var_len(&cell)),
              b0);
    // The update and the insert ship with the row: both earlier versions are visible.
    List* items = undo_read_iot_bis(p_upd, t2->trans_id);
    ASSERT_EQ(length(items), 2);
    EXPECT_EQ(get_u16le(static_cast<uint8_t*>(lfirst(items)) + 4), UNDO_IOT_UPDATE);
    EXPECT_EQ(undo_read_iot_bis(UNDO_NO_POS, 1), nullptr);
    EXPECT_EQ(undo_read_iot_bis(UNDO_GONE_POS, 1), nullptr);
    // A heap item met by the index-organised walk ends it with 0.
    std::vector<uint8_t> heap(40, 0);
    put_u16le(heap.data(), UNDO_HEAP_DEL);
    uint64_t p_heap = write_as(t2, heap);
    EXPECT_EQ(undo_read_bi_brow(p_heap, t2->trans_id, &cell), 0);
    bind_trans(own);
}

// A position is read only from an undo space: a damaged before-image pointer may name no
// space, another kind of space or an id past the table, and reads nothing there.
TEST_F(UndoTest, PositionsOutsideTheUndoSpacesReadNothing) {
    begin_command(false);
    uint64_t p = put_item(UNDO_HEAP_INSERT, 100, 1);
    const int blk = undo_pos_blk(p), off = undo_pos_off(p);
    struct Case {
        const char* name;
        int space;
    };
    const Case cases[] = {
        {"no space", 0},
        {"the undo system space", undo_sys_id},
        {"an id no space has", MAX_SPACE_NUM - 1},
        {"an id past the table", MAX_SPACE_NUM + 5},
        {"the largest id a position holds", 0xFFFF},
    };
    for (const Case& c : cases) {
        uint64_t q = undo_pos(c.space, blk, off);
        EXPECT_EQ(read_undo_item(&q, own->trans_id), nullptr) << c.name;
        EXPECT_EQ(q, UNDO_NO_POS) << c.name;
        if (c.space != undo_sys_id) {
            EXPECT_EQ(get_last_undo_pos(c.space, blk), UNDO_NO_POS) << c.name;
        }
    }
    EXPECT_EQ(get_last_undo_pos(-1, blk), UNDO_NO_POS);
    // The item itself still reads, and is the block's last.
    uint64_t q = p;
    void* it = read_undo_item(&q, own->trans_id);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(undo_item_code(it), UNDO_HEAP_INSERT);
    mc_free(it);
    EXPECT_EQ(get_last_undo_pos(undo_pos_space(p), blk), p);
}

// Damaged undo blocks and redo items: every read ends in null or a copy of bytes inside
// the block's used area, never a crash or a read past the block (checked under ASan).
TEST_F(UndoTest, DamagedBlocksAndItemsNeverReadPastTheirBytes) {
    begin_command(false);
    put_item(UNDO_HEAP_INSERT, 300, 1);
    uint64_t long_pos = put_item(UNDO_HEAP_REPLACE, 9000, 2);
    uint64_t last = put_item(UNDO_HEAP_INSERT, 200, 3);
    int s1 = undo_pos_space(long_pos), b1 = undo_pos_blk(long_pos);
    int s2 = undo_pos_space(last), b2 = undo_pos_blk(last);
    auto grab = [](int s, int b) {
        Buffer* x = lock_space_buff(s, b, BUF_LATCH_S, 0);
        std::vector<uint8_t> v(reinterpret_cast<uint8_t*>(x->block), reinterpret_cast<uint8_t*>(x->block) + g_blk_size);
        unlock_buff(x, 1, false);
        return v;
    };
    auto put_back = [](int s, int b, const std::vector<uint8_t>& v) {
        Buffer* x = lock_space_buff(s, b, BUF_LATCH_X, 0);
        memcpy(x->block, v.data(), v.size());
        unlock_buff(x, 1, false);
    };
    const auto g1 = grab(s1, b1), g2 = grab(s2, b2);
    uint32_t seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 2000; round++) {
        auto m1 = g1, m2 = g2;
        for (auto* m : {&m1, &m2}) {
            int flips = 1 + int(rnd() % 8);
            for (int f = 0; f < flips; f++) {
                // Mostly the header, the used bytes and the entries' length words.
                size_t at = rnd() % 3 == 0 ? size_t(24 + rnd() % 16) : size_t(34 + rnd() % 400);
                (*m)[at] = uint8_t(rnd());
            }
        }
        put_back(s1, b1, m1);
        put_back(s2, b2, m2);
        for (uint64_t p : {long_pos, last, undo_pos(s1, b1, int(rnd() % 9000))}) {
            uint64_t q = p;
            // A whole entry inside the used bytes may come back (the walks check its
            // header); what matters is that nothing is read past the block.
            void* it = read_undo_item(&q, own->trans_id);
            if (it) mc_free(it);
        }
        (void)get_last_undo_pos(s1, b1);
        (void)get_last_undo_pos(s2, b2);
    }
    put_back(s1, b1, g1);
    put_back(s2, b2, g2);
    // A redo item whose entry would leave the block is refused, not copied.
    uint8_t bad[XUNDO_DATA_HEAD_SIZE + 8] = {};
    put_u16le(bad, 95);
    put_u32le(bad + 16, uint32_t(s2));
    put_u32le(bad + 20, uint32_t(b2));
    put_u16le(bad + 32, uint16_t(g_blk_size - 40));
    put_u16le(bad + 34, 8);
    EXPECT_EQ(redo_undo_data(bad), 0);
    EXPECT_EQ(grab(s2, b2), g2);
}
