// test_iot.cpp: index-organised lets over a real tablespace, undo and redo log: the
// first page, inserts in key orders that split pages over several levels, the full let,
// delete marks, updates, rollback of each change, the versions other transactions see,
// key probes, imports that refuse a key present, the replay of a workload's redo items
// onto an empty let, and a walk of the leaf chain that sees each row once while inserts
// move its rows.
#include <algorithm>
#include <atomic>
#include <thread>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "iot_fixture.h"
#include "raise_util.h"
#include "core/err_names.h"
#include "storage/iot/iot_int.h"
#include "txn/redo/redo_apply.h"
#include "txn/undo/undo.h"

namespace {

using namespace iot_test;

TEST_F(IotTest, FirstInsertMakesTheLeafRootWithTheMinimumRow) {
    // the descriptor of a let without pages is the minimum's, and makes no page
    Btlet* d0 = get_iotlet_info(st->STORE_NO, 1);
    EXPECT_EQ(btlet_len(d0), 8);
    EXPECT_EQ(st->ROOT_BLK_NO, -1);
    EXPECT_EQ(catch_ex([&] { get_iotlet_info(987654, 1); }).number, ERR_STORE_SWITCHING);
    ROWID id = ins(st, {"k1", "v"});
    EXPECT_EQ(id.addr, uint64_t(st->GSTO_NO) << 32 | 0 << 16 | 1);
    EXPECT_EQ(id.rec_id, 1u);
    EXPECT_EQ(st->ROOT_BLK_NO, 0);
    EXPECT_EQ(st->HOT_BLK_NO, 0);
    auto v = page(st, 0);
    EXPECT_EQ(type_of(v), BLK_IOT_ROOT);
    EXPECT_EQ(next_of(v), -1);
    ASSERT_EQ(slots_of(v), 2);
    auto [o, l] = slot_at(v, 0);
    EXPECT_EQ(l, IOT_MIN_ROW_LEN);
    std::vector<uint8_t> m(v.begin() + o, v.begin() + o + l), want(27, 0);
    want[24] = 0x43;
    EXPECT_EQ(m, want);
    // the row carries its record id and writer; the descriptor of the let is the minimum's
    EXPECT_EQ(ai(st, id), (std::vector<std::string>{"k1", "v"}));
    Btlet* d = get_iotlet_info(st->STORE_NO, 1);
    EXPECT_EQ(btlet_len(d), 8);
    EXPECT_EQ(get_u32le(d->bytes), st->GSTO_NO);
    // redo: 46 (first page), 48 (the row)
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(get_u16le(items[items.size() - 2].data()), 46);
    EXPECT_EQ(items[items.size() - 2].size(), size_t(XIOT_INIT_SIZE));
    EXPECT_EQ(get_u16le(items.back().data()), 48);
}

TEST_F(IotTest, RowLimitIsOneKilobyte) {
    // 24 + 2 + 1 (bitmap) + 2 x 2 (offsets) + data = 1024
    int data = 1024 - 31;
    int rc = -1;
    ins(st, {"a", text(data - 1)}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(catch_ex([&] { ins(st, {"b", text(data)}); }).number, ERR_CLU_REC_OVERSIZE);
}

struct Order {
    const char* name;
    int count, key_width, payload;
    int min_depth;
    int mode;  // 0 ascending, 1 descending, 2 random
};

TEST_F(IotTest, InsertsInEveryOrderKeepTheChainSortedAndProbesFindEachKey) {
    const Order cases[] = {
        {"ascending", 600, 8, 200, 2, 0},
        {"descending", 600, 8, 200, 2, 1},
        {"random", 600, 8, 200, 2, 2},
        // long keys make long separators: three levels within one chunk
        {"random long keys", 600, 300, 10, 3, 2},
    };
    for (const Order& c : cases) {
        SCOPED_TRACE(c.name);
        Store* s = new_store();
        std::vector<int> ks(size_t(c.count));
        for (int i = 0; i < c.count; i++) ks[size_t(i)] = i;
        if (c.mode == 1) std::reverse(ks.begin(), ks.end());
        if (c.mode == 2) std::shuffle(ks.begin(), ks.end(), std::mt19937(7));
        std::map<std::string, ROWID> where;
        for (int k : ks)
            where[key(k, c.key_width)] = ins(s, {key(k, c.key_width), text(c.payload, char('a' + k % 26))});
        auto ch = chain(s);
        ASSERT_EQ(ch.size(), size_t(c.count));
        for (size_t i = 0; i < ch.size(); i++) EXPECT_EQ(ch[i].first, key(int(i), c.key_width));
        EXPECT_GE(depth(s), c.min_depth);
        for (int k = 0; k < c.count; k += 7) EXPECT_EQ(probe(s, key(k, c.key_width)), 1);
        EXPECT_EQ(probe(s, key(c.count + 5, c.key_width)), 0);
        // rows moved right by splits are found again by their record ids
        for (auto& [k, id] : where) ASSERT_EQ(ai(s, id)[0], k);
        EXPECT_EQ(iotlet_get_irow_num(s), c.count + 1);  // the minimum row counts
        EXPECT_EQ(iotlet_check(s, CHAR_KEY, 1), 0);
    }
}

// A walk of the leaf chain returns every row once while rows are inserted between its
// calls: an insert just before the walk's last row shifts that row within its page or
// splits the page and moves it right, and the walk still goes on after it.
TEST_F(IotTest, AWalkSeesEachRowOnceWhileInsertsShiftAndSplitItsPages) {
    Store* s = new_store();
    constexpr int N = 80;
    for (int k = 0; k < N; k++) ins(s, {key(4 * k + 4), text(400)});
    std::vector<std::string> got;
    IotRowWalk walk;
    OMVar img{};
    int inserted = 0;
    while (next_visible_iot_row(s, walk, &img)) {
        const std::string k = iot_cols(img)[0];
        var_clear(&img);
        got.push_back(k);
        const int v = std::stoi(k);
        // Two rows sorting before the one just returned (never returned themselves), and
        // one after it for a stored row that the walk has still to reach.
        if (v % 4 == 0) {
            ins(s, {key(v - 1), text(400)});
            ins(s, {key(v - 2), text(400)});
            ins(s, {key(v + 1), text(400)});
            inserted += 3;
        }
    }
    EXPECT_GE(depth(s), 2);
    std::vector<std::string> want;
    for (int k = 0; k < N; k++) {
        want.push_back(key(4 * k + 4));
        want.push_back(key(4 * k + 5));
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(inserted, 3 * N);
    EXPECT_EQ(iotlet_check(s, CHAR_KEY, 1), 0);
}

TEST_F(IotTest, EqualKeysGoAfterEachOtherAndCountTwice) {
    ins(st, {"k", "1"});
    ins(st, {"k", "2"});
    ins(st, {"j", "0"});
    auto ch = chain(st);
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(probe(st, "k"), 2);
    EXPECT_EQ(probe(st, "j"), 1);
    auto v = page(st, 0);
    auto [o, l] = slot_at(v, 3);
    const SRow* sr = reinterpret_cast<const SRow*>(v.data() + o + 24);
    const uint8_t* d;
    int cl;
    srow_get_col(sr, l - 24, 1, &d, &cl);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), size_t(cl)), "2");
}

TEST_F(IotTest, AFullLetRefusesASplitButTakesRowsThatFit) {
    int rc = 0;
    int k = 0;
    for (; k < 100000 && rc == 0; k++) ins(st, {key(k), text(900)}, &rc);
    EXPECT_EQ(rc, ERR_DISK_SPACE);
    EXPECT_GE(st->HOT_BLK_NO, cpb() - IOT_SPLIT_RESERVE);
    EXPECT_LT(st->HOT_BLK_NO, cpb());
    // a probe still finds the last row stored, and the refused one is not there
    EXPECT_EQ(probe(st, key(k - 2)), 1);
    EXPECT_EQ(probe(st, key(k - 1)), 0);
}

TEST_F(IotTest, DeleteMarksOnceAndUpdateReplacesInPlace) {
    ROWID a = ins(st, {"a", "one"});
    ROWID b = ins(st, {"b", "two"});
    EXPECT_EQ(delete_iot_row(st, blk(a), slot(a), a.rec_id, 0), 0);
    size_t n = items.size();
    EXPECT_EQ(delete_iot_row(st, blk(a), slot(a), a.rec_id, 0), 0);  // already marked: nothing written
    EXPECT_EQ(items.size(), n);
    EXPECT_EQ(delete_iot_row(st, blk(a), slot(a), 999, 0), ERR_ROW_NOT_FOUND);
    bool del = false;
    EXPECT_EQ(ai(st, a, &del)[0], "a");
    EXPECT_TRUE(del);
    EXPECT_TRUE(vi(st, a).empty());  // the own delete is visible
    EXPECT_EQ(probe(st, "a"), 0);    // deleted by the current transaction

    // a non-key column changes; the record id and slot stay
    Record* r = record({NUL(), "twenty-two"});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_iot_row(st, blk(b), slot(b), b.rec_id, r, 0), 0);
    EXPECT_EQ(ai(st, b), (std::vector<std::string>{"b", "twenty-two"}));
    // a shorter image keeps at least 42 bytes of its slot
    Record* r2 = record({NUL(), "x"});
    r2->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_iot_row(st, blk(b), slot(b), b.rec_id, r2, 0), 0);
    auto v = page(st, blk(b));
    EXPECT_GE(slot_at(v, slot(b)).second, IOT_REPL_MIN);
    EXPECT_EQ(ai(st, b), (std::vector<std::string>{"b", "x"}));
}

TEST_F(IotTest, AnImageTooLongForItsPageIsRefusedAndLeavesTheRow) {
    std::vector<ROWID> ids;
    int rc = 0;
    // fill one leaf without a split
    for (int k = 0; k < 8; k++) ids.push_back(ins(st, {key(k), text(900)}));
    ASSERT_EQ(st->HOT_BLK_NO, 0);
    ROWID t = ins(st, {key(50), "small"}, &rc);
    ASSERT_EQ(st->HOT_BLK_NO, 0);
    Record* r = record({NUL(), text(980)});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_iot_row(st, blk(t), slot(t), t.rec_id, r, 0), ERR_DISK_SPACE);
    EXPECT_EQ(ai(st, t), (std::vector<std::string>{key(50), "small"}));
}

TEST_F(IotTest, RollbackTakesBackInsertUpdateAndDelete) {
    // the committed rows: written by a transaction that is over
    TransCtl* w0 = begin();
    as(w0);
    ROWID base = ins(st, {"a", "committed"});
    ROWID gone = ins(st, {"g", "committed"});
    ROWID c = ins(st, {"c", "v0"});
    as(own);
    commit(w0);

    TransCtl* w = begin();
    as(w);
    ROWID x = ins(st, {"x", "new"});
    Record* r = record({NUL(), "changed"});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_iot_row(st, blk(c), slot(c), c.rec_id, r, 0), 0);
    EXPECT_EQ(delete_iot_row(st, blk(gone), slot(gone), gone.rec_id, 0), 0);
    // many rows after: the rolled-back rows have moved right by the time of the rollback
    for (int k = 0; k < 150; k++) ins(st, {"b" + key(k), text(300)});
    as(own);
    // another reader meanwhile: the insert is not there, the update and delete not yet
    TransCtl* rd = begin();
    EXPECT_TRUE(vi_as(rd, st, x).empty());
    EXPECT_EQ(vi_as(rd, st, c)[1], "v0");
    EXPECT_EQ(vi_as(rd, st, gone)[1], "committed");
    rollback(w);
    EXPECT_EQ(ai(st, c)[1], "v0");
    bool del = true;
    EXPECT_EQ(ai(st, gone, &del)[1], "committed");
    EXPECT_FALSE(del);
    EXPECT_EQ(ai(st, x, &del)[0], "x");
    EXPECT_TRUE(del);
    // the rolled-back insert is visible to no one, and its key is free
    EXPECT_TRUE(vi_as(rd, st, x).empty());
    EXPECT_TRUE(vi(st, x).empty());
    EXPECT_EQ(probe(st, "x"), 0);
    EXPECT_EQ(probe(st, "g"), 1);
    EXPECT_EQ(ai(st, base)[1], "committed");
    for (int k = 0; k < 150; k += 10) EXPECT_EQ(probe(st, "b" + key(k)), 0);
}

TEST_F(IotTest, OtherReadersSeeTheVersionTheirTransactionAllows) {
    TransCtl* w0 = begin();
    as(w0);
    ROWID a = ins(st, {"a", "v0"});
    ROWID d = ins(st, {"d", "v0"});
    as(own);
    commit(w0);

    TransCtl* snap = begin(2);  // a snapshot taken now
    TransCtl* w = begin();
    as(w);
    Record* r = record({NUL(), "v1"});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_iot_row(st, blk(a), slot(a), a.rec_id, r, 0), 0);
    EXPECT_EQ(delete_iot_row(st, blk(d), slot(d), d.rec_id, 0), 0);
    ROWID n = ins(st, {"n", "new"});
    as(own);
    TransCtl* rc = begin(1);
    // active writer: before images for others, the new row hidden; a probe counts the
    // row deleted by an active transaction
    EXPECT_EQ(vi_as(rc, st, a)[1], "v0");
    EXPECT_EQ(vi_as(rc, st, d)[1], "v0");
    EXPECT_TRUE(vi_as(rc, st, n).empty());
    EXPECT_EQ(vi_as(w, st, a)[1], "v1");
    as(rc);
    EXPECT_EQ(probe(st, "d"), 1);
    EXPECT_EQ(probe(st, "n"), 1);  // rows of active inserters count
    as(own);
    commit(w);
    // read committed sees the commit; the older snapshot does not
    EXPECT_EQ(vi_as(rc, st, a)[1], "v1");
    EXPECT_TRUE(vi_as(rc, st, d).empty());
    EXPECT_EQ(vi_as(rc, st, n)[1], "new");
    EXPECT_EQ(vi_as(snap, st, a)[1], "v0");
    EXPECT_EQ(vi_as(snap, st, d)[1], "v0");
    EXPECT_TRUE(vi_as(snap, st, n).empty());
    as(rc);
    EXPECT_EQ(probe(st, "d"), 0);
    as(own);
}

TEST_F(IotTest, ADeleteWithoutUndoReadsAsItsMarkedImage) {
    TransCtl* w0 = begin();
    as(w0);
    ROWID a = ins(st, {"a", "v0"});
    as(own);
    commit(w0);
    TransCtl* w = begin();
    as(w);
    EXPECT_EQ(delete_iot_row(st, blk(a), slot(a), a.rec_id, IOT_F_NO_UNDO), 0);
    as(own);
    OMVar img{};
    TransCtl* rd = begin();
    as(rd);
    copy_vi_brow(st, blk(a), slot(a), a.rec_id, &img);
    as(own);
    ASSERT_FALSE(var_is_null(&img));
    const uint8_t* p = static_cast<const uint8_t*>(var_data(&img));
    EXPECT_EQ(get_u64le(p + 6), UNDO_NO_POS);
    EXPECT_EQ(p[24] & 1, 1);
    var_clear(&img);
}

TEST_F(IotTest, RedoOfAWorkloadRebuildsTheLetFromEmpty) {
    Store* s = new_store();
    std::vector<uint8_t> zero(size_t(g_blk_size), 0);
    size_t first = items.size();
    std::vector<ROWID> ids;
    std::mt19937 rnd(3);
    for (int k = 0; k < 400; k++) ids.push_back(ins(s, {key(int(rnd() % 100000)), text(150)}));
    for (int k = 0; k < 400; k += 3) {
        Record* r = record({NUL(), text(int(rnd() % 300), 'u')});
        r->cols[1].buf_word |= VAR_COL_CHANGED;
        ASSERT_EQ(update_iot_row(s, blk(ids[size_t(k)]), slot(ids[size_t(k)]), ids[size_t(k)].rec_id, r, 0), 0);
    }
    for (int k = 1; k < 400; k += 5)
        ASSERT_EQ(delete_iot_row(s, blk(ids[size_t(k)]), slot(ids[size_t(k)]), ids[size_t(k)].rec_id, 0), 0);
    int hot = s->HOT_BLK_NO, root = s->ROOT_BLK_NO;
    ASSERT_GT(hot, 3);
    std::vector<std::vector<uint8_t>> want;
    for (int b = 0; b <= hot; b++) want.push_back(page(s, b));
    std::vector<std::vector<uint8_t>> log(items.begin() + long(first), items.end());
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        if (round == 0) {
            // the let as a crash before any write-back left it
            for (int b = 0; b <= hot; b++) put_page(s, b, zero);
            s->HOT_BLK_NO = -1;
            s->ROOT_BLK_NO = -1;
        }
        // the second round replays onto pages that already hold every change
        for (auto& it : log) {
            if (get_u16le(it.data()) < 46 || get_u16le(it.data()) > 54) continue;
            RedoApplier fn = redo_applier_of(get_u16le(it.data()));
            ASSERT_NE(fn, nullptr);
            ASSERT_EQ(fn(it.data()), 1);
        }
        EXPECT_EQ(s->HOT_BLK_NO, hot);
        EXPECT_EQ(s->ROOT_BLK_NO, root);
        for (int b = 0; b <= hot; b++) EXPECT_EQ(normal(page(s, b)), normal(want[size_t(b)])) << "page " << b;
        EXPECT_EQ(iotlet_check(s, CHAR_KEY, 1), 0);
    }
}

TEST_F(IotTest, RedoOfAMarkOnASlotWithoutARowFails) {
    ROWID a = ins(st, {"a", "v"});
    uint8_t it[XIOT_MKDEL_SIZE] = {};
    put_u16le(it, XC_IOT_MKDEL);
    put_u64le(it + 8, st->LSN + 10);
    put_u32le(it + 16, st->STORE_NO);
    put_u16le(it + 20, uint16_t(blk(a)));
    put_u16le(it + 22, 9);
    EXPECT_EQ(redo_iot_mark_del(it), 0);
    put_u32le(it + 16, 987654);
    EXPECT_EQ(redo_iot_mark_del(it), 0);  // no such store
}

}  // namespace

namespace {

// Runs body(t) for t in [0, n) on n threads at once, each with a thread record of its own
// bound to trans[t]; a raise counts in failed.
template <class Body>
void run_writers(const std::vector<TransCtl*>& trans, std::atomic<int>& failed, Body body) {
    std::vector<std::thread> ts;
    for (size_t t = 0; t < trans.size(); t++)
        ts.emplace_back([&, t] {
            Thd* thd = thd_create(3, 256 * 1024, false);
            bind_trans(trans[t]);
            try {
                body(int(t));
            } catch (const OMEx&) {
                failed++;
            }
            bind_trans(nullptr);
            thd_destroy(thd);
        });
    for (auto& th : ts) th.join();
}

TEST_F(IotTest, WritersOfSeveralTransactionsAtOnceLoseNothing) {
    constexpr int THREADS = 4, ROWS = 250;
    std::vector<TransCtl*> trans;
    for (int t = 0; t < THREADS; t++) trans.push_back(begin());
    std::atomic<int> failed{0};
    run_writers(trans, failed, [&](int t) {
        std::mt19937 rng{uint32_t(t)};
        std::vector<ROWID> mine;
        for (int i = 0; i < ROWS; i++) {
            int k = int(rng() % 1000) * THREADS + t;  // keys of one thread never clash with another's
            mine.push_back(ins(st, {key(k), text(200, char('a' + t))}));
        }
        // every row's own writer changes it again after the splits of the others
        for (int i = 0; i < ROWS; i += 5) {
            ROWID id = mine[size_t(i)];
            if (delete_iot_row(st, blk(id), slot(id), id.rec_id, 0) != 0) failed++;
        }
    });
    EXPECT_EQ(failed.load(), 0);
    for (TransCtl* c : trans) commit(c);
    auto ch = chain(st);
    ASSERT_EQ(ch.size(), size_t(THREADS * ROWS));
    int deleted = 0;
    for (size_t i = 0; i < ch.size(); i++) {
        if (i) {
            EXPECT_LE(ch[i - 1].first, ch[i].first);
        }
        deleted += ch[i].second;
    }
    EXPECT_EQ(deleted, THREADS * ROWS / 5);
    EXPECT_EQ(iotlet_check(st, CHAR_KEY, 1), 0);
}

// More writers, each deleting its own rows while the others still insert and split the
// pages those rows lie on: every delete marks its own row and no other, whatever moved.
TEST_F(IotTest, DeletesBetweenOtherWritersSplitsMarkExactlyTheirOwnRows) {
    constexpr int THREADS = 8, ROWS = 125;
    std::vector<TransCtl*> trans;
    for (int t = 0; t < THREADS; t++) trans.push_back(begin());
    std::atomic<int> failed{0};
    std::vector<std::set<std::string>> gone(THREADS);
    run_writers(trans, failed, [&](int t) {
        std::vector<int> order(ROWS);
        for (int i = 0; i < ROWS; i++) order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(uint32_t(t)));
        std::vector<std::pair<std::string, ROWID>> mine;
        for (int i = 0; i < ROWS; i++) {
            std::string k = key(order[size_t(i)] * THREADS + t);
            mine.emplace_back(k, ins(st, {k, text(200, char('a' + t))}));
            // a row stored a while ago, deleted while the other writers go on
            if (i % 3 == 2) {
                auto& [dk, id] = mine[size_t(i - 2)];
                if (delete_iot_row(st, blk(id), slot(id), id.rec_id, 0) != 0) failed++;
                gone[size_t(t)].insert(dk);
            }
        }
    });
    EXPECT_EQ(failed.load(), 0);
    for (TransCtl* c : trans) commit(c);
    std::set<std::string> want;
    for (auto& g : gone) want.insert(g.begin(), g.end());
    std::set<std::string> marked;
    auto ch = chain(st);
    ASSERT_EQ(ch.size(), size_t(THREADS * ROWS));
    for (auto& [k, del] : ch)
        if (del) marked.insert(k);
    EXPECT_EQ(marked, want);
    EXPECT_EQ(iotlet_check(st, CHAR_KEY, 1), 0);
}

}  // namespace

namespace {

TEST_F(IotTest, TheCheckerFindsKeysOutOfOrder) {
    for (int k = 0; k < 300; k++) ins(st, {key(k), text(100)});
    ASSERT_EQ(iotlet_check(st, CHAR_KEY, 1), 0);
    // two keys of a leaf exchanged: the order along the leaf level breaks
    auto v = page(st, 0);
    auto [o1, l1] = slot_at(v, 1);
    auto [o2, l2] = slot_at(v, 2);
    int p1 = o1 + 24, p2 = o2 + 24;
    ASSERT_EQ(l1, l2);
    std::vector<uint8_t> a(v.begin() + p1, v.begin() + p1 + (l1 - 24));
    std::copy(v.begin() + p2, v.begin() + p2 + (l2 - 24), v.begin() + p1);
    std::copy(a.begin(), a.end(), v.begin() + p2);
    put_page(st, 0, v);
    testing::internal::CaptureStdout();
    EXPECT_GT(iotlet_check(st, CHAR_KEY, 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("keys out of order"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(IotTest, RowLocksTakeStaleMarksAndRefuseASnapshotThatMissedTheWriter) {
    auto lid = [&](ROWID id) {
        auto v = page(st, blk(id));
        const uint8_t* r = v.data() + slot_at(v, slot(id)).first;
        return uint32_t(r[20]) << 16 | uint32_t(r[21]) << 8 | r[22];
    };
    TransCtl* w1 = begin();
    as(w1);
    ROWID a = ins(st, {"a", "v"});
    as(own);
    commit(w1);
    TransCtl* snap = begin(2);  // its snapshot misses w2's write below
    TransCtl* w2 = begin();
    as(w2);
    lock_iot_row(st, blk(a), slot(a), a.rec_id);
    EXPECT_EQ(lid(a), uint32_t(w2->trans_id & 0xFFFFFF));
    lock_iot_row(st, blk(a), slot(a), a.rec_id);  // its own mark: nothing to wait for
    Record* r = record({NUL(), "w2"});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_iot_row(st, blk(a), slot(a), a.rec_id, r, 0), 0);
    as(own);
    commit(w2);
    // w2 has ended: its mark is stale and taken over at once
    TransCtl* w3 = begin();
    as(w3);
    lock_iot_row(st, blk(a), slot(a), a.rec_id);
    EXPECT_EQ(lid(a), uint32_t(w3->trans_id & 0xFFFFFF));
    unlock_iot_row(st, blk(a), slot(a), a.rec_id);
    EXPECT_EQ(lid(a), 0u);
    as(snap);
    EXPECT_EQ(catch_ex([&] { lock_iot_row(st, blk(a), slot(a), a.rec_id); }).number, ERR_SERIALIZATION_FAILURE);
    as(own);
    // a record id no page holds, and the no-row marker, change nothing
    as(w3);
    lock_iot_row(st, blk(a), slot(a), 999);
    lock_iot_row(st, blk(a), slot(a), IOT_NO_REC);
    as(own);
}

}  // namespace

namespace {

// A unique let refuses a key held by a live row, by a row of a transaction still open, or
// by another session's racing insert, and the refused row is gone at once.
TEST_F(IotTest, AUniqueInsertRefusesAKeyPresentEvenWhenItsWriterIsStillOpen) {
    auto ins_u = [&](TransCtl* c, const std::string& k, const std::string& v) {
        as(c);
        BRow* r = make_iot_row(curr_mem(), record({k, v}));
        ROWID id{};
        int code = 0;
        try {
            EXPECT_EQ(insert_iot_row_unique(st, r, CHAR_KEY, 1, id, 0), 0);
        } catch (const OMEx& e) {
            code = e.number;
        }
        as(own);
        return code;
    };
    TransCtl* w1 = begin();
    TransCtl* w2 = begin();
    EXPECT_EQ(ins_u(w1, "k", "first"), 0);
    EXPECT_EQ(ins_u(w2, "k", "second"), ERR_DUP_VAL_ON_INDEX);  // w1 still open
    EXPECT_EQ(ins_u(w1, "k", "again"), ERR_DUP_VAL_ON_INDEX);   // its own row
    as(w2);
    EXPECT_EQ(probe(st, "k"), 1);  // the refused rows left nothing behind
    as(own);
    commit(w1);
    EXPECT_EQ(ins_u(w2, "k", "third"), ERR_DUP_VAL_ON_INDEX);  // committed
    EXPECT_EQ(ins_u(w2, "other", "x"), 0);
    commit(w2);
    auto ch = chain(st);
    int live = 0;
    for (auto& [k, del] : ch) live += !del;
    EXPECT_EQ(live, 2);

    // two sessions racing over the same keys: never both win a key
    constexpr int KEYS = 300;
    TransCtl* a = begin();
    TransCtl* b = begin();
    auto [both, stored] = race(a, b, KEYS, [&](int t, int k) {
        BRow* r = make_iot_row(curr_mem(), record({key(k), text(100, char('a' + t))}));
        ROWID id{};
        try {
            return insert_iot_row_unique(st, r, CHAR_KEY, 1, id, 0) == 0;
        } catch (const OMEx&) {
            return false;
        }
    });
    EXPECT_TRUE(both.empty());
    EXPECT_GT(stored, size_t(0));
    commit(a);
    commit(b);
    std::map<std::string, int> live_of = live_keys(st);
    for (auto& [k, n] : live_of) EXPECT_EQ(n, 1) << k;
    EXPECT_EQ(live_of.size(), stored + 2);
    EXPECT_EQ(iotlet_check(st, CHAR_KEY, 1), 0);
}

// Undoing a delete puts back the row's undo pointer with its writer, so a snapshot older
// than the last committed update still reaches the version before it.
TEST_F(IotTest, ARolledBackDeleteLeavesTheOlderVersionsReachable) {
    TransCtl* w0 = begin();
    as(w0);
    ROWID a = ins(st, {"a", "v0"});
    as(own);
    commit(w0);
    TransCtl* snap = begin(2);
    TransCtl* w1 = begin();
    as(w1);
    Record* r = record({NUL(), "v1"});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_iot_row(st, blk(a), slot(a), a.rec_id, r, 0), 0);
    as(own);
    commit(w1);
    TransCtl* w2 = begin();
    as(w2);
    EXPECT_EQ(delete_iot_row(st, blk(a), slot(a), a.rec_id, 0), 0);
    as(own);
    rollback(w2);
    bool del = true;
    EXPECT_EQ(ai(st, a, &del)[1], "v1");
    EXPECT_FALSE(del);
    EXPECT_EQ(vi_as(snap, st, a)[1], "v0");
    TransCtl* rc = begin(1);
    EXPECT_EQ(vi_as(rc, st, a)[1], "v1");
}

// An import refuses a key that counts as present as a unique insert would, whatever the
// page the key's rows are on, and counts each row it stores in the store's row count.
TEST_F(IotTest, AnImportRefusesAKeyPresentAndCountsTheRowsItStores) {
    auto imp = [&](const std::string& k) {
        BRow* r = make_iot_row(curr_mem(), record({k, "imported"}));
        ROWID id{};
        return import_iot_row(st, r, CHAR_KEY, 1, id);
    };
    TransCtl* w = begin();
    as(w);
    ins(st, {"b", "committed"});
    ROWID d = ins(st, {"d", "deleted"});
    ROWID e = ins(st, {"e", "committed"});
    as(own);
    commit(w);
    TransCtl* del = begin();
    as(del);
    ASSERT_EQ(delete_iot_row(st, blk(d), slot(d), d.rec_id, 0), 0);
    as(own);
    commit(del);
    TransCtl* open_ins = begin();
    as(open_ins);
    ins(st, {"c", "open writer"});
    as(own);
    TransCtl* open_del = begin();
    as(open_del);
    ASSERT_EQ(delete_iot_row(st, blk(e), slot(e), e.rec_id, 0), 0);
    as(own);
    struct Case {
        const char* key;
        int rc;
        const char* why;
    } cases[] = {
        {"a", 0, "a new key"},
        {"a", ERR_DUP_VAL_ON_INDEX, "repeated in the same import"},
        {"b", ERR_DUP_VAL_ON_INDEX, "committed before"},
        {"c", ERR_DUP_VAL_ON_INDEX, "inserted by a transaction still open"},
        {"d", 0, "deleted by a committed transaction"},
        {"e", ERR_DUP_VAL_ON_INDEX, "deleted by a transaction still open"},
        {"f", 0, "a new key after the others"},
    };
    int32_t rows = st->ROW_NUM;
    int stored = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(imp(c.key), c.rc) << c.key << ": " << c.why;
        stored += c.rc == 0;
    }
    EXPECT_EQ(st->ROW_NUM, rows + stored);
    commit(open_ins);
    commit(open_del);
    EXPECT_EQ(live_keys(st), (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"f", 1}}));

    // A key whose rows run over several leaves, all but the first deleted: the leaf the
    // import lands on holds only deleted rows of the key, the live one is pages before.
    const std::string k = "k";
    TransCtl* w2 = begin();
    as(w2);
    std::vector<ROWID> ids;
    for (int i = 0; i < 40; i++) ids.push_back(ins(st, {k, text(600, char('a' + i % 26))}));
    as(own);
    commit(w2);
    ASSERT_NE(blk(ids.front()), blk(ids.back()));
    TransCtl* d2 = begin();
    as(d2);
    for (size_t i = 1; i < ids.size(); i++)
        ASSERT_EQ(delete_iot_row(st, blk(ids[i]), slot(ids[i]), ids[i].rec_id, 0), 0);
    as(own);
    commit(d2);
    EXPECT_EQ(imp(k), ERR_DUP_VAL_ON_INDEX);
    TransCtl* d3 = begin();
    as(d3);
    ASSERT_EQ(delete_iot_row(st, blk(ids[0]), slot(ids[0]), ids[0].rec_id, 0), 0);
    as(own);
    commit(d3);
    EXPECT_EQ(imp(k), 0);
    EXPECT_EQ(imp(k), ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(probe(st, k), 1);
    EXPECT_EQ(iotlet_check(st, CHAR_KEY, 1), 0);
}

// Importers of one key at once: the check and the placing share the leaf's latch, so
// every key goes in exactly once.
TEST_F(IotTest, ImportersRacingOnTheSameKeysStoreEachKeyOnce) {
    constexpr int KEYS = 400;
    TransCtl* a = begin();
    TransCtl* b = begin();
    // the two threads meet in the middle, one from each end
    auto [both, stored] = race(
        a, b, KEYS,
        [&](int t, int k) {
            BRow* r = make_iot_row(curr_mem(), record({key(k), text(150, char('a' + t))}));
            ROWID id{};
            return import_iot_row(st, r, CHAR_KEY, 1, id) == 0;
        },
        true);
    commit(a);
    commit(b);
    EXPECT_TRUE(both.empty());
    EXPECT_EQ(stored, size_t(KEYS));
    std::map<std::string, int> live = live_keys(st);
    EXPECT_EQ(live.size(), size_t(KEYS));
    for (auto& [k, n] : live) EXPECT_EQ(n, 1) << k;
    EXPECT_EQ(st->ROW_NUM, KEYS);
    EXPECT_EQ(iotlet_check(st, CHAR_KEY, 1), 0);
}

// A row is marked deleted only under its page's exclusive latch: under a shared one the
// process ends before anything is written.
TEST_F(IotTest, ADeleteMarkUnderASharedLatchEndsTheProcess) {
    ROWID id = ins(st, {"k1", "v"});
    Buffer* b = iot::latch(st, 0, BUF_LATCH_S);
    EXPECT_DEATH(iot::mark_row_deleted(st, b, 0, 1, nullptr, 0), "assertion failed: buff_latched_x\\(b\\)");
    unlock_buff(b, 1, true);
    bool deleted = true;
    ai(st, id, &deleted);
    EXPECT_FALSE(deleted);
}

}  // namespace
