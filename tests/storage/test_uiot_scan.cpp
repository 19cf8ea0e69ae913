// test_uiot_scan.cpp: the update scans over index-organised lets: the change-window scan
// (the version current at the window's end, writers and delete marks, a let deep enough
// to have non-leaf pages, a walk paused while the page changes or pages split) and the
// key-range scan's start at its low key; a locking walk whose let splits under it goes
// on in the live lets and locks its rows there.
#include <atomic>
#include <thread>
#include <tuple>

#include "core/base/cluster_facts.h"
#include "core/base/thd.h"
#include "iot_fixture.h"
#include "storage/gstore/gstore.h"
#include "storage/scan/uscan.h"
#include "txn/trans.h"

namespace {

using namespace iot_test;

// A stand-in for the interpreter: reads the current-row context the scans set.
struct FE {
    int kind;  // 0 column text, 2 writer id, 3 row address, 4 a filter that rejects (counted in col)
    int col;
};
Eval* ev(FE* f) { return reinterpret_cast<Eval*>(f); }

void fake_compute(Eval* e, OMVar* out, char*) {
    FE* f = reinterpret_cast<FE*>(e);
    Thd* t = _curr_thd;
    if (f->kind == 4) {
        f->col++;
        var_set_null(out);
        return;
    }
    if (f->kind == 0) {
        const uint8_t* d;
        int l;
        if (srow_get_col(t->cur_srow, IOT_ROW_MAX, f->col, &d, &l) <= 0) var_set_null(out);
        else var_set_bytes(out, d, uint32_t(l));
        return;
    }
    var_set_fixed(out, 8);
    out->val.i8 = int64_t(f->kind == 2 ? t->cur_row_ver : t->cur_rowid[0]);
}

std::string cell_text(const OMVar& c) {
    if (var_is_null(&c)) return NUL();
    std::string v(static_cast<const char*>(var_data(&c)), var_len(&c));
    while (!v.empty() && v.back() == '\0') v.pop_back();
    return v;
}

using Row = std::tuple<std::string, std::string, uint64_t, int>;

struct UIotScanTest : IotTest {
    void (*saved_compute)(Eval*, OMVar*, char*) = nullptr;
    FE c0{0, 0}, c1{0, 1}, tid{2, 0}, addr{3, 0};
    Eval* outs[4] = {ev(&c0), ev(&c1), ev(&tid), ev(&addr)};

    void start() override {
        IotTest::start();
        saved_compute = scan_compute_expr;
        scan_compute_expr = fake_compute;
    }
    void TearDown() override {
        scan_compute_expr = saved_compute;
        IotTest::TearDown();
    }
    static char* new_ws(int64_t len) { return static_cast<char*>(mc_alloc0(curr_mem(), size_t(len))); }
    static UScanState* ready(UScan* sc, char* ws, Store* s) {
        sc->init(ws);
        UScanState* u = sc->us(ws);
        u->node_id = uint16_t(my_node_id);
        u->sto_no = s->STORE_NO;
        return u;
    }
    void update(Store* s, ROWID id, const std::string& v) {
        Record* r = record({NUL(), v});
        r->cols[1].buf_word |= VAR_COL_CHANGED;
        ASSERT_EQ(update_iot_row(s, blk(id), slot(id), id.rec_id, r, 0), 0);
    }
    void del(Store* s, ROWID id) { ASSERT_EQ(delete_iot_row(s, blk(id), slot(id), id.rec_id, 0), 0); }
    // A one-column text key in curr_mem() (the caller frees its value).
    // One pass of the change-window scan over st: key, value, writer, delete mark of each
    // row (the context's row address of each in rids).
    std::vector<Row> window(uint64_t low, uint64_t high, std::vector<uint64_t>* rids = nullptr) {
        PlanBuild pb;
        UISyncScan sc(outs, 4, low, high);
        char* ws = new_ws(pb.done());
        UScanState* s = ready(&sc, ws, st);
        std::vector<Row> got;
        EXPECT_EQ(sc.begin(ws), 1);
        while (sc.next(ws)) {
            got.emplace_back(cell_text(s->h.row[0]), cell_text(s->h.row[1]), s->row_tid, s->row_deleted);
            EXPECT_EQ(uint64_t(s->h.row[2].val.i8), s->row_tid);
            if (rids) rids->push_back(uint64_t(s->h.row[3].val.i8));
        }
        EXPECT_EQ(s->buff, nullptr);
        sc.stop(ws);
        sc.clean(ws);
        return got;
    }
    static Key* text_key(const std::string& k) {
        auto* key = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(1))));
        key->col_num = 1;
        key->cols[0].type_id = TYPE_CHAR;
        var_set_bytes(&key->cols[0].val, k.data(), uint32_t(k.size()));
        return key;
    }
};

TEST_F(UIotScanTest, ChangeWindowGivesEachRowInTheVersionAtTheWindowsEnd) {
    TransCtl* t1 = begin();
    as(t1);
    ins(st, {"E", "e"});
    ROWID f = ins(st, {"F", "f"});
    as(own);
    commit(t1);
    TransCtl* t2 = begin();
    as(t2);
    ROWID a = ins(st, {"A", "a"});
    ROWID b = ins(st, {"B", "b"});
    ROWID c = ins(st, {"C", "c"});
    del(st, b);
    as(own);
    const uint64_t t2id = t2->trans_id;
    commit(t2);
    TransCtl* t3 = begin();
    as(t3);
    update(st, c, "c2");
    update(st, f, "f2");
    ins(st, {"D", "d"});
    as(own);
    commit(t3);
    std::vector<uint64_t> rids;
    // A inserted inside; B deleted inside; C inserted inside and updated after, in its
    // inserted version. D (after), E (before) and F (before and after) are not returned.
    EXPECT_EQ(window(t2id, t2id + 1, &rids),
              (std::vector<Row>{{"A", "a", t2id, 0}, {"B", "b", t2id, 1}, {"C", "c", t2id, 0}}));
    EXPECT_EQ(rids, (std::vector<uint64_t>{a.rec_id, b.rec_id, c.rec_id}));

    // a window open from the first transaction on: the newest versions, a rolled-back
    // insert (writer 0) left out
    TransCtl* t4 = begin();
    as(t4);
    ins(st, {"G", "g"});
    as(own);
    rollback(t4);
    std::vector<std::string> keys;
    for (const Row& r : window(1, ~0ull)) keys.push_back(std::get<0>(r) + std::get<1>(r) + (std::get<3>(r) ? "-" : ""));
    EXPECT_EQ(keys, (std::vector<std::string>{"Aa", "Bb-", "Cc2", "Dd", "Ee", "Ff2"}));
}

TEST_F(UIotScanTest, ChangeWindowOverADeepLetReturnsEveryRowOnceAlsoWhenPausedWhileThePageChanges) {
    TransCtl* w = begin();
    as(w);
    for (int i = 0; i < 3000; i += 2) ins(st, {key(i), std::string(size_t(40 + i % 60), 'v')});
    as(own);
    const uint64_t wid = w->trans_id;
    commit(w);
    ASSERT_GE(depth(st), 2);  // non-leaf pages are passed over
    PlanBuild pb;
    UISyncScan sc(outs, 4, wid, wid + 1);
    char* ws = new_ws(pb.done());
    UScanState* s = ready(&sc, ws, st);
    ASSERT_EQ(sc.begin(ws), 1);
    std::vector<std::string> got;
    while (sc.next(ws)) {
        got.push_back(cell_text(s->h.row[0]));
        // the row is copied out at the pause and stays readable
        sc.pause(ws);
        EXPECT_EQ(s->buff, nullptr);
        EXPECT_EQ(cell_text(s->h.row[0]), got.back());
        // a later transaction inserts just below the row, in its page, shifting its slot
        if (got.size() % 50 == 7) {
            TransCtl* x = begin();
            as(x);
            ins(st, {key(std::stoi(got.back()) - 1), "late"});
            as(own);
            commit(x);
        }
    }
    sc.stop(ws);
    sc.clean(ws);
    std::vector<std::string> want;
    for (int i = 0; i < 3000; i += 2) want.push_back(key(i));
    EXPECT_EQ(got, want);
}

// Splits while the walk is paused on a row: later transactions fill the let around the
// paused row or far ahead of it until pages split onto pages past the let's last page at
// begin, and update a row not yet reached. Every row of the window comes once, in its
// version at the window's end, wherever the splits moved it.
TEST_F(UIotScanTest, ChangeWindowPausedWhilePagesSplitReturnsEveryWindowRowOnce) {
    enum Where { BelowPaused, AbovePaused, FarAhead };
    struct Case {
        const char* name;
        Where where;
        int paused;  // the key the walk is paused on
    };
    const Case cases[] = {
        {"rows below the paused one split its page and move it right", BelowPaused, 200},
        {"rows above the paused one split its page, the rows after it move right", AbovePaused, 200},
        {"a page ahead of the walk splits past the last page at begin", FarAhead, 40},
        {"the paused row is on the last page at begin and it splits", AbovePaused, 1190},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store* let = new_store();
        TransCtl* w = begin();
        as(w);
        std::vector<ROWID> ids;
        for (int i = 0; i < 1200; i += 2) ids.push_back(ins(let, {key(i), "v" + key(i)}));
        as(own);
        const uint64_t wid = w->trans_id;
        commit(w);
        const int last_at_begin = let->HOT_BLK_NO;
        PlanBuild pb;
        UISyncScan sc(outs, 4, wid, wid + 1);
        char* ws = new_ws(pb.done());
        UScanState* s = ready(&sc, ws, let);
        ASSERT_EQ(sc.begin(ws), 1);
        std::vector<std::string> got;
        while (sc.next(ws)) {
            got.push_back(cell_text(s->h.row[0]) + "=" + cell_text(s->h.row[1]));
            EXPECT_EQ(s->row_tid, wid);
            sc.pause(ws);
            if (got.back() != key(c.paused) + "=v" + key(c.paused)) continue;
            TransCtl* x = begin();
            as(x);
            const std::string base = c.where == BelowPaused   ? key(c.paused - 1)
                                     : c.where == AbovePaused ? key(c.paused)
                                                              : key(1100);
            for (int j = 0; j < 120; j++) ins(let, {base + "x" + key(j, 3), std::string(200, 'n')});
            if (c.paused + 4 < 1200) update(let, ids[size_t(c.paused + 4) / 2], "after");
            as(own);
            commit(x);
            ASSERT_GT(let->HOT_BLK_NO, last_at_begin);
        }
        sc.stop(ws);
        sc.clean(ws);
        std::vector<std::string> want;
        for (int i = 0; i < 1200; i += 2) want.push_back(key(i) + "=v" + key(i));
        EXPECT_EQ(got, want);
    }
}

// The let itself splits into two new lets while the walk is paused in its middle: the
// walk goes on in the let as the split left it (its rows stay where they were, the new
// lets take the writers), so every row of the window comes once, in order, and rows the
// new lets take in afterwards are not met.
TEST_F(UIotScanTest, ChangeWindowPausedWhileItsLetSplitsReturnsEveryWindowRowOnce) {
    struct NodeId {
        int saved = my_node_id;
        NodeId() {
            if (my_node_id == 0) my_node_id = 1;
        }
        ~NodeId() { my_node_id = saved; }
    } node;
    TransCtl* w = begin();
    as(w);
    const uint64_t wid = w->trans_id;
    as(own);
    rollback(w);
    std::vector<std::string> keys = fill_full(600);
    ASSERT_GT(keys.size(), 20u);
    const uint64_t high = ~0ull;  // every writer from the fill on
    PlanBuild pb;
    UISyncScan sc(outs, 4, wid, high);
    char* ws = new_ws(pb.done());
    UScanState* s = ready(&sc, ws, st);
    ASSERT_EQ(sc.begin(ws), 1);
    std::vector<std::string> got;
    Store* lo = new_store();
    Store* up = new_store();
    while (sc.next(ws)) {
        got.push_back(cell_text(s->h.row[0]));
        sc.pause(ws);
        if (got.size() != keys.size() / 2 + 3) continue;
        GStore first{}, second{};
        first.GSTO_NO = 11;
        first.NODE_ID[0] = uint16_t(my_node_id);
        first.STORE_NO[0] = lo->STORE_NO;
        second.GSTO_NO = 12;
        second.NODE_ID[0] = uint16_t(my_node_id);
        second.STORE_NO[0] = up->STORE_NO;
        Btlet* h = split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, second, 1, CHAR_KEY);
        ASSERT_NE(h, nullptr);
        mc_free(h);
        // later writers go to the new lets, around the paused row and ahead of it
        TransCtl* x = begin();
        as(x);
        for (Store* let : {lo, up})
            for (int j = 0; j < 30; j++) ins(let, {keys[keys.size() / 2 + size_t(j)] + "x", "late"});
        as(own);
        commit(x);
    }
    sc.stop(ws);
    sc.clean(ws);
    EXPECT_EQ(got, keys);
}

TEST_F(UIotScanTest, KeyRangeScanStartsAtItsLowKey) {
    for (int i = 0; i < 400; i++) ins(st, {key(i), "v"});
    ASSERT_GE(depth(st), 2);
    struct Case {
        const char* what;
        std::string low, high;
        std::string first, last;
        size_t count;
    };
    const Case cases[] = {
        {"a key present", key(110), key(130), key(110), key(130), 21},
        {"between two keys", key(110) + "5", key(130), key(111), key(130), 20},
        {"below every key", "", key(3), key(0), key(3), 4},
        {"above every key", key(999), key(999), "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlanBuild pb;
        UIotIScan sc(outs, 1, 1, nullptr, false);
        char* ws = new_ws(pb.done());
        UScanState* s = ready(&sc, ws, st);
        Key* lo = text_key(c.low);
        Key* hi = text_key(c.high);
        sc.is(ws)->low_key = lo;
        sc.is(ws)->high_key = hi;
        std::vector<std::string> got;
        if (sc.begin(ws))
            while (sc.next(ws)) got.push_back(cell_text(s->h.row[0]));
        sc.stop(ws);
        sc.clean(ws);
        var_clear(&lo->cols[0].val);
        var_clear(&hi->cols[0].val);
        ASSERT_EQ(got.size(), c.count);
        if (c.count) {
            EXPECT_EQ(got.front(), c.first);
            EXPECT_EQ(got.back(), c.last);
        }
    }
}

// A walk whose filter rejects row after row gives the operator above no row to test a
// cancel on: it sees the cancel itself at the next page, ends with ERR_ABORT at level 4 with the flag taken
// and no latch kept; any other flag (a deadlock victim's) is taken and the walk goes on.
TEST_F(UIotScanTest, AWalkWhoseFilterRejectsEveryRowStopsAtACancelBetweenPages) {
    for (int i = 0; i < 400; i++) ins(st, {key(i), "v"});
    ASSERT_GE(depth(st), 2);
    for (int flag : {101, 102}) {
        SCOPED_TRACE(flag);
        FE none{4, 0};
        PlanBuild pb;
        UIotScan sc(outs, 1, ev(&none), false);
        char* ws = new_ws(pb.done());
        UScanState* s = ready(&sc, ws, st);
        ASSERT_EQ(sc.begin(ws), 1);
        _curr_thd->kill_flag = flag;
        bool cancelled = false;
        try {
            EXPECT_EQ(sc.next(ws), 0);
        } catch (OMEx& e) {
            clear_error_slot();
            cancelled = true;
            EXPECT_EQ(e.level, ERR_LVL_ABORT);
            EXPECT_EQ(e.number, ERR_ABORT);
        }
        EXPECT_EQ(_curr_thd->kill_flag, 0);
        EXPECT_EQ(s->buff, nullptr);
        EXPECT_EQ(cancelled, flag == 101);
        if (flag == 101) {
            EXPECT_GT(none.col, 0);
            EXPECT_LT(none.col, 400) << "the cancel was seen only at the end";
        } else {
            EXPECT_EQ(none.col, 400);
        }
        sc.stop(ws);
        sc.clean(ws);
    }
    _curr_thd->kill_flag = 0;
}

// ---------------------------------------------------------------- a let split under a locking walk

struct LetSplitWalk : UIotScanTest {
    uint32_t gsto = 0;
    void start() override {
        UIotScanTest::start();
        init_tmp_gstore_mgr();
    }
    Store* live(uint32_t g) { return get_store(get_tmp_gstore(g)->STORE_NO[0]); }
    // The let of gsto splits on this node, in transaction c: its record takes a new store
    // for the lower half, a new record after it the upper half; the old store stays frozen.
    void split(TransCtl* c) {
        as(c);
        Btlet* let = nullptr;
        split_tmp_gstore(
            gsto, gsto, -1,
            [](void* x, uint32_t sto, GStore& lo, GStore& up) {
                *static_cast<Btlet**>(x) = split_iotlet(uint16_t(my_node_id), sto, lo, up, 1, CHAR_KEY);
            },
            &let);
        mc_free(let);
        as(own);
    }
    // Lock id of every row of the store's leaf chain, by key.
    std::map<std::string, uint32_t> marks(Store* s) {
        std::map<std::string, uint32_t> out;
        for (int b = 0; b >= 0;) {
            auto v = page(s, b);
            for (int i = 0; i < slots_of(v); i++) {
                const uint8_t* r = v.data() + slot_at(v, i).first;
                if (r[24] & 2) continue;
                const uint8_t* d;
                int cl;
                if (srow_get_col(reinterpret_cast<const SRow*>(r + 24), slot_at(v, i).second - 24, 0, &d, &cl) != 1)
                    continue;
                out[std::string(reinterpret_cast<const char*>(d), size_t(cl))] =
                    uint32_t(r[20]) << 16 | uint32_t(r[21]) << 8 | r[22];
            }
            b = next_of(v);
        }
        return out;
    }
};

// The walk locks its first rows, the let splits (its store frozen, its rows in two new
// lets), and the walk goes on: every row is returned once in key order, and every row it
// locked, before or after the split, carries its lock where a later writer looks, in the
// live lets; the frozen store keeps none of the locks taken after the split. A later
// locking walk waits for the walker's end.
TEST_F(LetSplitWalk, ALockingWalkGoesOnInTheLiveLetsAndLocksItsRowsThere) {
    constexpr int ROWS = 120;
    struct Case {
        const char* what;
        bool range;
        int low, high;  // the range's keys (range walks)
        int before;     // rows the walk returns before the split
    };
    const Case cases[] = {
        {"a whole-let walk split after ten rows", false, 0, ROWS - 1, 10},
        {"a whole-let walk split before its first row", false, 0, ROWS - 1, 0},
        {"a range walk split inside the range", true, 20, 100, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // each case splits a let of its own
        gsto = create_tmp_gstore(uint64_t(1) << 32 | 99, 0, 1, 0)->GSTO_NO;
        TransCtl* wi = begin();
        as(wi);
        for (int i = 0; i < ROWS; i++) ins(live(gsto), {key(i), text(200)});
        as(own);
        commit(wi);
        Store* old = live(gsto);
        TransCtl* w = begin();
        as(w);
        PlanBuild pb;
        UIotScan whole(outs, 1, nullptr, true);
        UIotIScan ranged(outs, 1, 1, nullptr, true);
        UIotScan& sc = c.range ? static_cast<UIotScan&>(ranged) : whole;
        char* ws = new_ws(pb.done());
        UScanState* u = ready(&sc, ws, old);
        UIotState* is = sc.is(ws);
        is->let_gsto = gsto;
        is->stop_gsto = 0;
        is->key_types = CHAR_KEY;
        is->key_cols = 1;
        Key* lo = text_key(key(c.low));
        Key* hi = text_key(key(c.high));
        is->low_key = lo;
        is->high_key = hi;
        std::vector<std::string> got;
        ASSERT_EQ(sc.begin(ws), 1);
        for (int i = 0; i < c.before && sc.next(ws); i++) got.push_back(cell_text(u->h.row[0]));
        as(own);
        split(own);
        as(w);
        EXPECT_EQ(store_state(old), STORE_COPY);
        while (sc.next(ws)) got.push_back(cell_text(u->h.row[0]));
        EXPECT_EQ(u->buff, nullptr);
        sc.stop(ws);
        sc.clean(ws);
        var_clear(&lo->cols[0].val);
        var_clear(&hi->cols[0].val);
        as(own);
        const int first = c.range ? c.low : 0, last = c.range ? c.high : ROWS - 1;
        std::vector<std::string> want;
        for (int k = first; k <= last; k++) want.push_back(key(k));
        EXPECT_EQ(got, want) << "each row once, in key order";
        const uint32_t lid = uint32_t(w->trans_id & 0xFFFFFF);
        const uint32_t upper = get_tmp_gstore(gsto)->NEXT_NO;
        ASSERT_NE(upper, 0u);
        std::map<std::string, uint32_t> now = marks(live(gsto)), up = marks(live(upper)), frozen = marks(old);
        now.insert(up.begin(), up.end());
        ASSERT_EQ(now.size(), size_t(ROWS));
        for (int k = 0; k < ROWS; k++) {
            const bool walked = k >= first && k <= last;
            EXPECT_EQ(now[key(k)] == lid, walked) << key(k) << " in the live lets";
            if (k >= first + c.before) {
                EXPECT_NE(frozen[key(k)], lid) << key(k) << " in the frozen store";
            }
        }
        // a later locking walk of the lower let waits for the walker's end, then locks
        TransCtl* x = begin();
        std::atomic<int> seen{0};
        std::thread later([&] {
            Thd* thd = thd_create(3, 256 * 1024, false);
            bind_trans(x);
            {
                PlanBuild pb2;
                UIotScan sc2(outs, 1, nullptr, true);
                char* ws2 = new_ws(pb2.done());
                ready(&sc2, ws2, live(gsto));
                if (sc2.begin(ws2))
                    while (sc2.next(ws2)) seen++;
                sc2.stop(ws2);
                sc2.clean(ws2);
                mc_free(ws2);
            }
            bind_trans(nullptr);
            thd_destroy(thd);
        });
        // it passes the rows below the walker's range and waits at the first one locked
        for (int i = 0; i < 500 && seen.load() < first; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(seen.load(), first) << "the later walk must wait on the walker's locks";
        commit(w);
        later.join();
        EXPECT_EQ(seen.load(), int(marks(live(gsto)).size()));
        commit(x);
    }
}

}  // namespace
