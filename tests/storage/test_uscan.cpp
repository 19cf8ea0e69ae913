// test_uscan.cpp: the update scans over real heap stores: the sequential scan's end,
// versions, row locks (with a real wait on another thread), store lock and in-place rows;
// the position scan's latch sharing, gone rows and moved copies; the index-source,
// packed-row and change-window scans; the sampling scan; several executions of one plan.
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "core/base/cluster_facts.h"
#include "core/base/thd.h"
#include "heap_fixture.h"
#include "storage/buffer/buffer.h"
#include "storage/scan/uscan.h"
#include "txn/lock/lock.h"

namespace {

// A stand-in for the interpreter: reads the current-row context the scans set.
struct FE {
    int kind;  // 0 column text, 1 column = val, 2 writer id, 3 row address
    int col;
    std::string val;
};
Eval* ev(FE* f) { return reinterpret_cast<Eval*>(f); }

std::string col_text(int col, bool* null) {
    const uint8_t* d;
    int l;
    *null = srow_get_col(_curr_thd->cur_srow, HEAP_TUP_MAX, col, &d, &l) <= 0;
    if (*null) return {};
    std::string v(reinterpret_cast<const char*>(d), size_t(l));
    while (!v.empty() && v.back() == '\0') v.pop_back();
    return v;
}

void fake_compute(Eval* e, OMVar* out, char*) {
    FE* f = reinterpret_cast<FE*>(e);
    bool null = false;
    switch (f->kind) {
    case 0: {
        std::string v = col_text(f->col, &null);
        if (null) var_set_null(out);
        else var_set_bytes(out, v.data(), uint32_t(v.size()));
        break;
    }
    case 1: {
        std::string v = col_text(f->col, &null);
        var_set_bool(out, !null && v == f->val);
        break;
    }
    case 2:
        var_set_fixed(out, 8);
        out->val.i8 = int64_t(_curr_thd->cur_row_ver);
        break;
    default: var_set_fixed(out, 8); out->val.i8 = int64_t(_curr_thd->cur_rowid[0]);
    }
}

// The text of a cell; the zero bytes a packed row pads its last column with are not part
// of the text.
std::string cell_text(const OMVar& c) {
    if (var_is_null(&c)) return NUL();
    std::string v(static_cast<const char*>(var_data(&c)), var_len(&c));
    while (!v.empty() && v.back() == '\0') v.pop_back();
    return v;
}

struct UScanTest : HeapTest {
    void (*saved_compute)(Eval*, OMVar*, char*) = nullptr;
    FE c0{0, 0, {}}, c1{0, 1, {}};
    Eval* out0[1] = {ev(&c0)};
    Eval* out01[2] = {ev(&c0), ev(&c1)};

    void start() override {
        HeapTest::start();
        saved_compute = scan_compute_expr;
        scan_compute_expr = fake_compute;
    }
    void TearDown() override {
        scan_compute_expr = saved_compute;
        uscan_ops = &uscan_ops_default;
        HeapTest::TearDown();
    }
    static char* new_ws(int64_t len) { return static_cast<char*>(mc_alloc0(curr_mem(), size_t(len))); }
    // Inits a scan's state and points it at store s of this node.
    static UScanState* ready(UScan* sc, char* ws, Store* s) {
        sc->init(ws);
        UScanState* u = sc->us(ws);
        u->node_id = uint16_t(my_node_id);
        u->sto_no = s->STORE_NO;
        return u;
    }
    // Runs one pass of a built and inited scan over store s: column 0 of each row.
    static std::vector<std::string> pass(UScan* sc, char* ws, Store* s) {
        UScanState* st = sc->us(ws);
        st->node_id = uint16_t(my_node_id);
        st->sto_no = s->STORE_NO;
        std::vector<std::string> got;
        if (!sc->begin(ws)) return got;
        while (sc->next(ws)) got.push_back(cell_text(st->h.row[0]));
        sc->stop(ws);
        return got;
    }
    // A whole execution of a fresh sequential scan in the current transaction.
    std::vector<std::string> seq(Store* s, Eval* filter = nullptr, bool for_update = false, bool newest = false);
    std::vector<std::string> seq_as(TransCtl* c, Store* s, Eval* filter = nullptr, bool for_update = false,
                                    bool newest = false) {
        as(c);
        c->cmd_id++;  // a statement of its own, as the request handler numbers them
        auto v = seq(s, filter, for_update, newest);
        as(own);
        return v;
    }
    void update(ROWID r, const std::string& v) {
        Record* u = record({v});
        u->cols[0].buf_word |= VAR_COL_CHANGED;
        ASSERT_EQ(update_heap_row(st, blk_of(r), slot_of(r), u, 0), 0);
    }
    void del(ROWID r) { ASSERT_EQ(delete_heap_row(st, blk_of(r), slot_of(r), 0), 0); }
    uint32_t lock_mark(ROWID r) { return tup_lid(tup(st, r).data()); }
    Store* moved_pair(ROWID& a, ROWID& b);
    bool holds_store_lock(TransCtl* c, Store* s) {
        as(c);
        bool h = trans_get_owner(STORE_LOCK_CLASS | s->STORE_NO) != nullptr;
        as(own);
        return h;
    }
};

using V = std::vector<std::string>;

// A sequential scan of column 0 built and inited at once (its statement starts there),
// run by run() and cleaned at the end; prepare sets its flags before the init.
struct SeqRun {
    PlanBuild pb;
    USeqScan sc;
    char* ws;
    SeqRun(Eval** outs, Eval* filter, bool for_update, const std::function<void(USeqScan&)>& prepare = nullptr)
        : sc(outs, 1, filter, for_update, false), ws(UScanTest::new_ws(pb.done())) {
        if (prepare) prepare(sc);
        sc.init(ws);
    }
    V run(Store* s) { return UScanTest::pass(&sc, ws, s); }
    ~SeqRun() { sc.clean(ws); }
};

V UScanTest::seq(Store* s, Eval* filter, bool for_update, bool newest) {
    return SeqRun(out0, filter, for_update, [&](USeqScan& sc) { sc.set_read_newest(newest); }).run(s);
}

TEST_F(UScanTest, SeqScanEndsWhereBeginFoundTheStore) {
    EXPECT_TRUE(seq(st).empty());  // no used block: no row, no error
    TransCtl* w = begin();
    as(w);
    for (int i = 0; i < 300; i++) insert(st, {"r" + std::to_string(i), text(100)});
    as(own);
    commit(w);
    ASSERT_GT(st->HOT_BLK_NO, 1);
    TransCtl* r = begin();
    as(r);
    PlanBuild pb;
    USeqScan sc(out0, 1, nullptr, false, false);
    char* ws = new_ws(pb.done());
    UScanState* s = ready(&sc, ws, st);
    ASSERT_EQ(sc.begin(ws), 1);
    // Rows added after begin, by the reader or by another transaction, are not returned.
    insert(st, {"mine"});
    as(w = begin());
    insert(st, {"theirs"});
    as(r);
    commit(w);
    as(r);
    V got;
    while (sc.next(ws)) got.push_back(cell_text(s->h.row[0]));
    EXPECT_EQ(sc.next(ws), 0);  // stays at the end
    EXPECT_EQ(s->h.n_rows, 300);
    sc.stop(ws);
    sc.clean(ws);
    sc.clean(ws);  // nothing freed twice
    ASSERT_EQ(got.size(), 300u);
    for (int i = 0; i < 300; i++) EXPECT_EQ(got[size_t(i)], "r" + std::to_string(i));
    as(own);
}

TEST_F(UScanTest, SeqScanReturnsTheVersionTheReaderMaySee) {
    TransCtl* w0 = begin();
    as(w0);
    ROWID a = insert(st, {"a"}), b = insert(st, {"b"}), c = insert(st, {"c"}), d = insert(st, {"d"});
    insert(st, {"e"});
    as(own);
    commit(w0);
    TransCtl* wb = begin();
    as(wb);
    del(b);
    as(own);
    commit(wb);  // a committed delete the reader sees
    TransCtl* r = begin();
    as(r);
    del(a);  // the reader's own delete
    as(own);
    TransCtl* w = begin();
    as(w);
    del(c);             // a delete the reader cannot see: the row in its older version
    update(d, "d2");    // an uncommitted change: its before image
    insert(st, {"f"});  // an insert the reader cannot see
    as(own);
    EXPECT_EQ(seq_as(r, st), (V{"c", "d", "e"}));
    // read_newest takes the newest version of each row; a deleted one is still skipped.
    EXPECT_EQ(seq_as(r, st, nullptr, false, true), (V{"d2", "e", "f"}));
    EXPECT_EQ(seq_as(w, st), (V{"a", "d2", "e", "f"}));
    // A snapshot taken before w commits keeps seeing the older versions afterwards.
    TransCtl* snap = begin(2);
    commit(w);
    EXPECT_EQ(seq_as(snap, st), (V{"a", "c", "d", "e"}));  // r's delete is not committed
    EXPECT_EQ(seq_as(r, st), (V{"d2", "e", "f"}));
}

TEST_F(UScanTest, FilterOutputsAndRowContext) {
    TransCtl* w = begin();
    as(w);
    ROWID x = insert(st, {"k1", "x"});
    insert(st, {"k2", "y"});
    insert(st, {"k1", "z"});
    // A compressed row is evaluated on its expanded body.
    Record* big = record({"k1", text(3000, 'q')});
    ROWID id{};
    ASSERT_EQ(insert_heap_row(st, make_heap_row(curr_mem(), big, true), 0, id, 0), 0);
    ASSERT_TRUE(tup_compressed(tup(st, id).data()));
    as(own);
    const uint64_t wid = w->trans_id;
    commit(w);
    FE f{1, 0, "k1"}, tid{2, 0, {}}, addr{3, 0, {}};
    Eval* outs[4] = {ev(&c0), ev(&c1), ev(&tid), ev(&addr)};
    PlanBuild pb;
    USeqScan sc(outs, 4, ev(&f), false, false);
    char* ws = new_ws(pb.done());
    UScanState* s = ready(&sc, ws, st);
    ASSERT_EQ(sc.begin(ws), 1);
    V got;
    while (sc.next(ws)) {
        got.push_back(cell_text(s->h.row[1]));
        EXPECT_EQ(uint64_t(s->h.row[2].val.i8), wid);
        if (got.size() == 1) {
            EXPECT_EQ(uint64_t(s->h.row[3].val.i8), (uint64_t(st->GSTO_NO) << 32) | (x.addr & 0xFFFFFFFF));
        }
    }
    sc.stop(ws);
    sc.clean(ws);
    EXPECT_EQ(got, (V{"x", "z", text(3000, 'q')}));
}

TEST_F(UScanTest, InPlaceRowsStayLatchedUntilPause) {
    TransCtl* w = begin();
    as(w);
    for (const char* v : {"a", "b"}) insert(st, {v, text(20)});
    as(own);
    commit(w);
    for (bool in_place : {false, true}) {
        PlanBuild pb;
        USeqScan sc(out01, 2, nullptr, false, in_place);
        char* ws = new_ws(pb.done());
        UScanState* s = ready(&sc, ws, st);
        ASSERT_EQ(sc.begin(ws), 1);
        ASSERT_EQ(sc.next(ws), 1);
        EXPECT_EQ(s->buff != nullptr, in_place);
        EXPECT_EQ(s->img_state, in_place ? 1 : 3);
        sc.pause(ws);
        EXPECT_EQ(s->buff, nullptr);
        EXPECT_EQ(s->img_state, 3);
        sc.pause(ws);  // nothing to release
        EXPECT_EQ(cell_text(s->h.row[0]), "a");
        ASSERT_EQ(sc.next(ws), 1);  // the walk goes on after the pause
        EXPECT_EQ(cell_text(s->h.row[0]), "b");
        EXPECT_EQ(sc.next(ws), 0);
        sc.stop(ws);
        sc.stop(ws);
        sc.clean(ws);
    }
}

TEST_F(UScanTest, OnePlanServesInterleavedExecutions) {
    TransCtl* w = begin();
    as(w);
    for (int i = 0; i < 5; i++) insert(st, {"r" + std::to_string(i)});
    as(own);
    commit(w);
    PlanBuild pb;
    USeqScan sc(out0, 1, nullptr, false, true);
    char* ws1 = new_ws(pb.done());
    char* ws2 = new_ws(pb.done());
    for (char* ws : {ws1, ws2}) {
        ready(&sc, ws, st);
        ASSERT_EQ(sc.begin(ws), 1);
    }
    V a, b;
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(sc.next(ws1), 1);
        a.push_back(cell_text(sc.us(ws1)->h.row[0]));
        sc.pause(ws1);
        ASSERT_EQ(sc.next(ws2), 1);
        b.push_back(cell_text(sc.us(ws2)->h.row[0]));
        sc.pause(ws2);
    }
    EXPECT_EQ(sc.next(ws1), 0);
    EXPECT_EQ(sc.next(ws2), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 5u);
    for (char* ws : {ws1, ws2}) {
        sc.stop(ws);
        sc.clean(ws);
    }
}

// The locking reader meets a row changed by a live transaction: it waits for it on
// another thread, then checks the row's current version against its filter.
TEST_F(UScanTest, LockingReaderWaitsThenRechecksTheFilter) {
    TransCtl* w0 = begin();
    as(w0);
    ROWID a = insert(st, {"k1"});
    ROWID b = insert(st, {"k1"});
    as(own);
    commit(w0);
    TransCtl* w = begin();
    as(w);
    update(a, "k2");  // will no longer match
    as(own);
    FE f{1, 0, "k1"};
    std::atomic<int> phase{0};
    V got;
    uint64_t reader_id = 0;
    std::thread t([&] {
        Thd* thd = thd_create(6, 256 * 1024, true);
        TransCtl* r = alloc_trans_ctl();
        r->iso_level = 1;
        thd->own_trans = r;
        bind_trans(r);
        init_trans(r, false);
        r->defer_begin = 0;
        reader_id = r->trans_id;
        phase = 1;
        try {
            got = seq(st, ev(&f), true);
        } catch (const OMEx&) {
            got = {"error"};
        }
        phase = 2;
        thd_release_held();
        commit_trans(r);
        clean_trans(r);
        bind_trans(nullptr);
        release_trans_ctl(r);
        thd_destroy(thd);
    });
    while (phase == 0) usleep(1000);
    usleep(100000);
    EXPECT_EQ(phase.load(), 1);  // waiting for w
    commit(w);
    t.join();
    EXPECT_EQ(got, (V{"k1"}));
    EXPECT_EQ(lock_mark(b), uint32_t(reader_id & 0xFFFFFF));
    EXPECT_NE(lock_mark(a), uint32_t(reader_id & 0xFFFFFF));
}

TEST_F(UScanTest, LockingReadersMarkRowsAndRefuseSerializationConflicts) {
    TransCtl* w0 = begin();
    as(w0);
    ROWID a = insert(st, {"k1"});
    as(own);
    commit(w0);
    // A row locked by the reader itself, then read again: no second wait.
    TransCtl* r = begin();
    EXPECT_EQ(seq_as(r, st, nullptr, true), (V{"k1"}));
    EXPECT_EQ(lock_mark(a), uint32_t(r->trans_id & 0xFFFFFF));
    EXPECT_EQ(seq_as(r, st, nullptr, true), (V{"k1"}));
    commit(r);
    // A mark left by an ended transaction is stale: the next reader takes it over.
    TransCtl* r2 = begin();
    EXPECT_EQ(seq_as(r2, st, nullptr, true), (V{"k1"}));
    EXPECT_EQ(lock_mark(a), uint32_t(r2->trans_id & 0xFFFFFF));
    commit(r2);
    // A snapshot reader meets a change committed after its snapshot: ERR_SERIALIZATION_FAILURE.
    TransCtl* snap = begin(2);
    TransCtl* w = begin();
    as(w);
    update(a, "k9");
    as(own);
    commit(w);
    EXPECT_EQ(seq_as(snap, st), (V{"k1"}));  // a plain reader gets its version
    as(snap);
    OMEx e = catch_ex([&] { seq(st, nullptr, true); });
    as(own);
    EXPECT_EQ(e.number, ERR_SERIALIZATION_FAILURE);
}

TEST_F(UScanTest, StoreLockOfALockingPass) {
    TransCtl* w0 = begin();
    as(w0);
    insert(st, {"k1"});
    as(own);
    commit(w0);
    FE none{1, 0, "nothing"};
    TransCtl* r = begin();
    EXPECT_TRUE(seq_as(r, st, ev(&none), true).empty());
    EXPECT_FALSE(holds_store_lock(r, st));  // no row: given back at stop
    EXPECT_EQ(seq_as(r, st, nullptr, true), (V{"k1"}));
    EXPECT_TRUE(holds_store_lock(r, st));  // a row: kept to the end of the transaction
    // A transaction that held the store lock before the pass keeps it after one that
    // returned nothing.
    TransCtl* wr = begin();
    as(wr);
    insert(st, {"k2"});
    as(own);
    ASSERT_TRUE(holds_store_lock(wr, st));
    EXPECT_TRUE(seq_as(wr, st, ev(&none), true).empty());
    EXPECT_TRUE(holds_store_lock(wr, st));
    rollback(wr);
    commit(r);
    // A copy that is not the major copy answers 1148 to a locking reader.
    Store* cp = new_store(STORE_COPY);
    TransCtl* r3 = begin();
    as(r3);
    PlanBuild pb;
    USeqScan sc(out0, 1, nullptr, true, false);
    char* ws = new_ws(pb.done());
    ready(&sc, ws, cp);
    EXPECT_EQ(sc.begin(ws), 0);
    EXPECT_EQ(sc.us(ws)->err_code, USCAN_MOVED);
    EXPECT_EQ(sc.next(ws), 0);
    sc.stop(ws);
    sc.clean(ws);
    EXPECT_EQ(trans_get_owner(STORE_LOCK_CLASS | cp->STORE_NO), nullptr);
    as(own);
}

TEST_F(UScanTest, ScansOfAnotherNodeOrAMissingStoreAreRefused) {
    PlanBuild pb;
    USeqScan seq_sc(out0, 1, nullptr, false, false);
    UISrcScan src(out0, 1, nullptr);
    USRowScan srow;
    USyncScan sync(out0, 1, 1, 2);
    char* ws = new_ws(pb.done());
    for (UScan* sc : std::initializer_list<UScan*>{&seq_sc, &src, &srow, &sync}) {
        sc->init(ws);
        sc->us(ws)->node_id = uint16_t(my_node_id + 1);
        sc->us(ws)->sto_no = st->STORE_NO;
        EXPECT_EQ(catch_ex([&] { sc->begin(ws); }).number, ERR_NO_SUPPORT);
        sc->us(ws)->node_id = uint16_t(my_node_id);
        sc->us(ws)->sto_no = 999999;
        EXPECT_EQ(catch_ex([&] { sc->begin(ws); }).number, ERR_STORE_SWITCHING);
        sc->stop(ws);
        sc->clean(ws);
    }
}

// --- the position scan

struct UIdxRun {
    PlanBuild pb;
    UIdxScan sc;
    char* ws;
    UIdxRun(Eval** outs, bool for_update, bool report = false)
        : sc(outs, 1, nullptr, for_update, true, report), ws(UScanTest::new_ws(pb.done())) {
        sc.init(ws);
    }
    UIdxState* x() { return sc.is(ws); }
    void add(Store* s, ROWID r) {
        x()->positions.append(make_lpos(my_node_id, s->STORE_NO, int(uint16_t(r.addr >> 16)), int(uint16_t(r.addr))));
    }
    V run(Store* s, int first = 0, int last = -2) {
        x()->first_pos = first;
        x()->last_pos = last == -2 ? x()->positions.size() - 1 : last;
        x()->u.node_id = uint16_t(my_node_id);
        x()->u.sto_no = s->STORE_NO;
        V got;
        if (!sc.begin(ws)) return got;
        while (sc.next(ws)) {
            got.push_back(cell_text(x()->u.h.row[0]));
            sc.pause(ws);
        }
        sc.stop(ws);
        return got;
    }
    ~UIdxRun() { sc.clean(ws); }
};

// A statement reads the store as its command found it: the rows its own command (or a
// command started inside it) inserted are passed over, even where they were stored before
// the scan began on the store; rows of the transaction's earlier commands are read, and
// key checks (read_newest) meet them all.
TEST_F(UScanTest, ScansPassOverRowsTheirOwnCommandInserted) {
    TransCtl* w = begin();
    as(w);
    insert(st, {"a"});
    insert(st, {"b"});
    as(own);
    commit(w);
    TransCtl* r = begin();
    as(r);
    r->cmd_id = 1;
    ROWID c = insert(st, {"c"});  // an earlier command of the reader
    r->cmd_id = 2;
    SeqRun outer(out0, nullptr, false);  // the statement of command 2 starts
    UIdxRun pos(out0, false);
    ROWID d = insert(st, {"d"}), e = insert(st, {"e"});
    pos.add(st, c);
    pos.add(st, d);
    pos.add(st, e);
    // integrity work (a foreign key's children)
    SeqRun fk(out0, nullptr, false, [](USeqScan& sc) { sc.sees_own_rows = 1; });
    struct Case {
        const char* what;
        std::function<V()> read;
        V want;
    };
    const Case cases[] = {
        {"the statement's scan", [&] { return outer.run(st); }, {"a", "b", "c"}},
        {"its position scan", [&] { return pos.run(st); }, {"c"}},
        {"a key check", [&] { return seq(st, nullptr, false, true); }, {"a", "b", "c", "d", "e"}},
        {"a locking pass", [&] { return seq(st, nullptr, true); }, {"a", "b", "c"}},
        {"integrity work", [&] { return fk.run(st); }, {"a", "b", "c", "d", "e"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.read(), k.want);
    }
    // A command started inside the statement sees the statement's rows so far; the
    // statement does not see the rows of that inner command either.
    r->cmd_id = 3;
    insert(st, {"f"});
    EXPECT_EQ(seq(st), (V{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(outer.run(st), (V{"a", "b", "c"}));
    // The next statement reads them all.
    r->cmd_id = 4;
    EXPECT_EQ(seq(st), (V{"a", "b", "c", "d", "e", "f"}));
    // Another transaction's rows are not the reader's: a committed one is read at READ
    // COMMITTED wherever it lies.
    r->cmd_id = 5;
    insert(st, {"g"});
    as(w = begin());
    insert(st, {"h"});
    as(own);
    commit(w);
    as(r);
    EXPECT_EQ(seq(st), (V{"a", "b", "c", "d", "e", "f", "h"}));
    as(own);
}

TEST_F(UScanTest, PositionScanReadsSharedBlocksOnceAndPassesGoneRows) {
    TransCtl* w = begin();
    as(w);
    ROWID a = insert(st, {"a"}), b = insert(st, {"b"}), c = insert(st, {"c"});
    as(own);
    commit(w);
    TransCtl* wd = begin();
    as(wd);
    del(b);
    as(own);
    commit(wd);
    {
        UIdxRun run(out0, false);
        EXPECT_TRUE(run.run(st).empty());  // an empty list
        run.add(st, a);
        EXPECT_TRUE(run.run(st, 1, 0).empty());  // first after last
    }
    UIdxRun run(out0, false);
    run.add(st, a);
    run.add(st, b);                                                          // deleted
    run.x()->positions.append(make_lpos(my_node_id, st->STORE_NO, 0, 200));  // no such slot
    run.add(st, c);
    // Consecutive positions of one block are read under one latch: the in-place row of
    // the first is still latched when the second is read.
    run.x()->first_pos = 0;
    run.x()->last_pos = 3;
    run.x()->u.node_id = uint16_t(my_node_id);
    run.x()->u.sto_no = st->STORE_NO;
    ASSERT_EQ(run.sc.begin(run.ws), 1);
    ASSERT_EQ(run.sc.next(run.ws), 1);
    Buffer* held = run.x()->u.buff;
    ASSERT_NE(held, nullptr);
    int64_t visits = get_buff_rn();
    ASSERT_EQ(run.sc.next(run.ws), 1);
    EXPECT_EQ(get_buff_rn(), visits);
    EXPECT_EQ(run.x()->u.buff, held);
    EXPECT_EQ(cell_text(run.x()->u.h.row[0]), "c");
    EXPECT_EQ(run.sc.next(run.ws), 0);
    run.sc.stop(run.ws);
}

// A locking scan whose copy stopped being the major copy finds the new one and reads
// through positions rewritten to it.
uint16_t moved_node;
uint32_t moved_sto;
int moved_asks;
UScanOps moved_ops;

// Rows "a", "b" in the fixture's store and "A", "B" at the same places of a new store.
Store* UScanTest::moved_pair(ROWID& a, ROWID& b) {
    TransCtl* w = begin();
    as(w);
    a = insert(st, {"a"});
    b = insert(st, {"b"});
    Store* nw = new_store();
    insert(nw, {"A"});
    insert(nw, {"B"});
    as(own);
    commit(w);
    return nw;
}

// The scans' seam from base, with the major copy of every global store now store nw of
// this node, counted in moved_asks.
void move_major_to(const UScanOps& base, Store* nw) {
    moved_ops = base;
    moved_ops.major_copy = [](uint32_t, uint16_t* node, uint32_t* sto) {
        moved_asks++;
        *node = moved_node;
        *sto = moved_sto;
    };
    moved_ops.sleep_ms = [](int) {};
    moved_node = uint16_t(my_node_id);
    moved_sto = nw->STORE_NO;
    moved_asks = 0;
    uscan_ops = &moved_ops;
}

TEST_F(UScanTest, LockingPositionScanFollowsAMovedCopy) {
    ROWID a{}, b{};
    Store* nw = moved_pair(a, b);
    store_set_state_bits(st, STORE_COPY);
    move_major_to(uscan_ops_default, nw);
    TransCtl* r = begin();
    as(r);
    {
        UIdxRun report(out0, true, true);
        report.add(st, a);
        EXPECT_TRUE(report.run(st).empty());  // built for a remote request: 1148 to the caller
        EXPECT_EQ(report.x()->u.err_code, USCAN_MOVED);
        EXPECT_EQ(moved_asks, 0);
    }
    UIdxRun run(out0, true);
    run.add(st, a);
    run.add(st, b);
    EXPECT_EQ(run.run(st), (V{"A", "B"}));
    EXPECT_EQ(moved_asks, 1);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(lpos_sto(run.x()->positions[i]), nw->STORE_NO);
        EXPECT_EQ(lpos_node(run.x()->positions[i]), my_node_id);
    }
    EXPECT_EQ(run.x()->u.sto_no, nw->STORE_NO);
    // A copy that never becomes the major copy again: ERR_STORAGE_UNIT_MOVED after the last try.
    moved_sto = st->STORE_NO;
    UIdxRun stuck(out0, true);
    stuck.add(st, a);
    EXPECT_EQ(catch_ex([&] { stuck.run(st); }).number, ERR_STORAGE_UNIT_MOVED);
    EXPECT_EQ(moved_asks, 1 + USCAN_MOVED_TRIES);
    as(own);
    store_set_state_bits(st, STORE_MAJOR);
}

// --- the newest-version scans

TEST_F(UScanTest, IndexSourceScanKeepsDeletesOthersMayStillSee) {
    TransCtl* w = begin();
    as(w);
    ROWID a = insert(st, {"old-del"});
    insert(st, {"live"});
    ROWID c = insert(st, {"active-del"});
    del(a);
    as(own);
    const uint64_t wid = w->trans_id;
    commit(w);
    commit_trans(own);  // nothing older than the delete of a stays active
    begin_command(false);
    TransCtl* d = begin();
    as(d);
    del(c);
    as(own);
    TransCtl* ins = begin();
    as(ins);
    insert(st, {"uncommitted"});
    as(own);
    PlanBuild pb;
    UISrcScan sc(out0, 1, nullptr);
    char* ws = new_ws(pb.done());
    UScanState* s = ready(&sc, ws, st);
    ASSERT_EQ(sc.begin(ws), 1);
    std::vector<std::tuple<std::string, uint64_t, int>> got;
    while (sc.next(ws)) got.emplace_back(cell_text(s->h.row[0]), s->row_tid, s->row_deleted);
    sc.stop(ws);
    sc.clean(ws);
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, uint64_t, int>>{
                       {"live", wid, 0}, {"active-del", d->trans_id, 1}, {"uncommitted", ins->trans_id, 0}}));
    rollback(d);
    rollback(ins);
}

// A reader that began while the deleter ran still sees the row after the oldest active
// id has moved past the deleter: an index built now must hold it.
TEST_F(UScanTest, IndexSourceScanKeepsADeleteANewerReaderSawRunning) {
    TransCtl* w = begin();
    as(w);
    insert(st, {"kept"});
    ROWID a = insert(st, {"del"});
    as(own);
    commit(w);
    TransCtl* w2 = begin();
    as(w2);
    del(a);
    as(own);
    TransCtl* reader = begin(2);
    const uint64_t did = w2->trans_id;
    commit(w2);
    commit_trans(own);
    begin_command(false);
    ASSERT_GT(min_act_trans_id, did);
    PlanBuild pb;
    UISrcScan sc(out0, 1, nullptr);
    char* ws = new_ws(pb.done());
    UScanState* s = ready(&sc, ws, st);
    ASSERT_EQ(sc.begin(ws), 1);
    std::vector<std::pair<std::string, int>> got;
    while (sc.next(ws)) got.emplace_back(cell_text(s->h.row[0]), s->row_deleted);
    sc.stop(ws);
    sc.clean(ws);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"kept", 0}, {"del", 1}}));
    commit(reader);
}

TEST_F(UScanTest, PackedRowScanGivesLiveRowsExpanded) {
    TransCtl* w = begin();
    as(w);
    ROWID a = insert(st, {"a"});
    as(own);
    commit(w);
    PlanBuild pb;
    USRowScan sc;
    char* ws = new_ws(pb.done());
    ready(&sc, ws, st);
    TransCtl* wd = begin();
    as(wd);
    del(a);
    as(own);
    commit(wd);
    ASSERT_EQ(sc.begin(ws), 1);
    EXPECT_EQ(sc.next(ws), 0);  // every row deleted
    sc.stop(ws);
    Record* big = record({"k", text(3000, 'q')});
    ROWID id{};
    as(w = begin());
    ASSERT_EQ(insert_heap_row(st, make_heap_row(curr_mem(), big, true), 0, id, 0), 0);
    insert(st, {"long", text(9000, 'L')});  // continued in pieces
    as(own);
    const uint64_t wid = w->trans_id;
    commit(w);
    ASSERT_EQ(sc.begin(ws), 1);
    V got;
    while (sc.next(ws)) {
        bool null;
        got.push_back(col_text(1, &null));
        EXPECT_EQ(_curr_thd->cur_row_ver, wid);
    }
    EXPECT_EQ(_curr_thd->cur_srow, nullptr);
    sc.stop(ws);
    sc.clean(ws);
    EXPECT_EQ(got, (V{text(3000, 'q'), text(9000, 'L')}));
}

TEST_F(UScanTest, ChangeWindowScanGivesTheVersionAtTheWindowsEnd) {
    TransCtl* t1 = begin();
    as(t1);
    insert(st, {"E"});
    ROWID f = insert(st, {"F"});
    as(own);
    commit(t1);
    TransCtl* t2 = begin();
    as(t2);
    insert(st, {"A"});
    ROWID b = insert(st, {"B"});
    ROWID c = insert(st, {"C"});
    del(b);
    as(own);
    const uint64_t t2id = t2->trans_id;
    commit(t2);
    TransCtl* t3 = begin();
    as(t3);
    update(c, "C2");
    update(f, "F2");
    insert(st, {"D"});
    as(own);
    commit(t3);
    PlanBuild pb;
    FE tid{2, 0, {}};
    Eval* outs[2] = {ev(&c0), ev(&tid)};
    USyncScan sc(outs, 2, t2id, t2id + 1);
    char* ws = new_ws(pb.done());
    UScanState* s = ready(&sc, ws, st);
    ASSERT_EQ(sc.begin(ws), 1);
    std::vector<std::tuple<std::string, uint64_t, int>> got;
    while (sc.next(ws)) {
        got.emplace_back(cell_text(s->h.row[0]), s->row_tid, s->row_deleted);
        EXPECT_EQ(uint64_t(s->h.row[1].val.i8), s->row_tid);
    }
    sc.stop(ws);
    sc.clean(ws);
    // A: inserted inside; B: deleted inside; C: inserted inside and updated after, in its
    // inserted version. D (after), E (before) and F (before and after) are not returned.
    EXPECT_EQ(got,
              (std::vector<std::tuple<std::string, uint64_t, int>>{{"A", t2id, 0}, {"B", t2id, 1}, {"C", t2id, 0}}));
}

// --- the sampling scan

TEST_F(UScanTest, SamplingGapTable) {
    int32_t g4[8], g1[2];
    uasrc_gap_table(4, g4);
    EXPECT_EQ(std::vector<int32_t>(g4, g4 + 8), (std::vector<int32_t>{0, 1, 2, 3, 3, 4, 5, 6}));
    uasrc_gap_table(1, g1);
    EXPECT_EQ(std::vector<int32_t>(g1, g1 + 2), (std::vector<int32_t>{0, 0}));
}

TEST_F(UScanTest, SamplingScanTakesRowsAndBlocksPastTheDeletionBound) {
    PlanBuild pb;
    UASrcScan every(out0, 1, 1, 1), blocks(out0, 1, 1, 2), sparse(out0, 1, 100, 1);
    char* ws = new_ws(pb.done());
    for (UASrcScan* sc : {&every, &blocks, &sparse}) {
        sc->init(ws);
        sc->us(ws)->node_id = uint16_t(my_node_id);
    }
    auto run = [&](UASrcScan* sc) {
        V got;
        sc->us(ws)->sto_no = st->STORE_NO;
        EXPECT_EQ(sc->begin(ws), 1);
        while (sc->next(ws)) got.push_back(cell_text(sc->us(ws)->h.row[0]));
        EXPECT_EQ(sc->us(ws)->buff, nullptr);
        EXPECT_EQ(sc->next(ws), 0);
        sc->stop(ws);
        return got;
    };
    int64_t visits = get_buff_rn();
    EXPECT_TRUE(run(&every).empty());  // an empty store: no block latched
    EXPECT_EQ(get_buff_rn(), visits);
    TransCtl* w = begin();
    as(w);
    ROWID old_del = insert(st, {"old"});
    insert(st, {"live"});
    ROWID new_del = insert(st, {"new"});
    del(old_del);
    as(own);
    commit(w);
    commit_trans(own);
    begin_command(false);
    TransCtl* d = begin();  // deleter at the deletion bound
    as(d);
    del(new_del);
    as(own);
    EXPECT_EQ(run(&every), (V{"live", "new"}));
    EXPECT_EQ(run(&blocks), (V{"live", "new"}));  // few rows: row mode whatever was asked
    rollback(d);
    // Block mode on a store counted large: every block with interval 1.
    as(w = begin());
    for (int i = 0; i < 300; i++) insert(st, {"r", text(100)});
    as(own);
    commit(w);
    st->ROW_NUM = 5000;
    V all = run(&blocks);
    EXPECT_EQ(all.size(), 302u);
    // Interval 100 in row mode: few rows, and each pass draws a new starting gap.
    st->ROW_NUM = 302;
    std::set<int> starts;
    for (int i = 0; i < 8; i++) {
        V some = run(&sparse);
        EXPECT_LT(some.size(), 30u);
        starts.insert(sparse.as(ws)->gap_idx);
    }
    EXPECT_GT(starts.size(), 1u);
    for (UASrcScan* sc : {&every, &blocks, &sparse}) sc->clean(ws);
    // A node other than this one is refused.
    every.init(ws);
    every.us(ws)->node_id = uint16_t(my_node_id + 1);
    EXPECT_EQ(catch_ex([&] { every.begin(ws); }).number, ERR_STORE_SWITCHING);
    every.clean(ws);
}


// --- the pipe streams: node 2 is served in this process by the serving side

struct FakePipe {
    std::vector<uint8_t> data;
    size_t pos = 0;
    int end = 0;  // 1 finished, 2 aborted
    int writes = 0;
};
std::vector<std::unique_ptr<FakePipe>> pipes;
int pauses_asked = 0;
constexpr int SERVED_NODE = 2, LYING_NODE = 3;
std::vector<uint8_t> lying_answer;

UScanPipe* fake_open(int node, const UScanReq& req) {
    if (node != SERVED_NODE && node != LYING_NODE) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    pipes.push_back(std::make_unique<FakePipe>());
    FakePipe* p = pipes.back().get();
    if (node == LYING_NODE) {
        p->data = lying_answer;
    } else {
        UScanSink k{[](void* c, const void* d, int n) {
                        auto* fp = static_cast<FakePipe*>(c);
                        fp->data.insert(fp->data.end(), static_cast<const uint8_t*>(d),
                                        static_cast<const uint8_t*>(d) + n);
                    },
                    [](void* c) {
                        // Every other row finds the pipe without credit.
                        bool ok = ++static_cast<FakePipe*>(c)->writes % 2 == 0;
                        if (!ok) pauses_asked++;
                        return ok;
                    },
                    p};
        // The serving side runs as node 2: it reads its own stores (this process's).
        struct AsNode {
            int saved = my_node_id;
            AsNode() { my_node_id = SERVED_NODE; }
            ~AsNode() { my_node_id = saved; }
        } as_served;
        uscan_serve(req, k);
    }
    return reinterpret_cast<UScanPipe*>(p);
}
void fake_read(UScanPipe* up, void* out, int n) {
    auto* p = reinterpret_cast<FakePipe*>(up);
    if (p->pos + size_t(n) > p->data.size()) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    memcpy(out, p->data.data() + p->pos, size_t(n));
    p->pos += size_t(n);
}

struct UScanPipeTest : UScanTest {
    UScanOps ops{};
    void start() override {
        UScanTest::start();
        pipes.clear();
        pauses_asked = 0;
        ops = uscan_ops_default;
        ops.open_pipe = fake_open;
        ops.read = fake_read;
        ops.finish = [](UScanPipe* p) { reinterpret_cast<FakePipe*>(p)->end = 1; };
        ops.abort = [](UScanPipe* p) { reinterpret_cast<FakePipe*>(p)->end = 2; };
        ops.sleep_ms = [](int) {};
        uscan_ops = &ops;
    }
    void TearDown() override {
        pipes.clear();
        UScanTest::TearDown();
    }
    // A whole pass of a scan made by make (inside the plan build) at node `node`: column 0
    // of each row (of the packed row for the packed-row scan), with row_tid and
    // row_deleted when asked.
    template <class Make>
    std::vector<std::string> run(Make make, int node, Store* s, bool with_tid = false) {
        PlanBuild pb;
        std::unique_ptr<UScan> sc(make());
        char* ws = new_ws(pb.done());
        UScanState* u = ready(sc.get(), ws, s);
        u->node_id = uint16_t(node);
        V got;
        if (sc->begin(ws)) {
            while (sc->next(ws)) {
                bool null;
                std::string v = sc->col_num ? cell_text(u->h.row[0]) : col_text(0, &null);
                if (with_tid) v += "/" + std::to_string(u->row_tid) + "/" + std::to_string(u->row_deleted);
                got.push_back(v);
            }
        }
        sc->stop(ws);
        sc->clean(ws);
        return got;
    }
};

TEST_F(UScanPipeTest, RemoteStreamsGiveWhatTheLocalScansGive) {
    TransCtl* w = begin();
    as(w);
    ROWID a = insert(st, {"a", "1"});
    insert(st, {"b", text(40, 'x')});
    insert(st, {"a", NUL()});
    Record* big = record({"z", text(3000, 'q')});
    ROWID id{};
    ASSERT_EQ(insert_heap_row(st, make_heap_row(curr_mem(), big, true), 0, id, 0), 0);
    del(a);
    as(own);
    const uint64_t wid = w->trans_id;
    commit(w);
    FE fa{1, 0, "a"};
    auto both = [&](auto make, bool tid) {
        V local = run(make, my_node_id, st, tid), remote;
        try {
            remote = run(make, SERVED_NODE, st, tid);
        } catch (const OMEx& e) {
            ADD_FAILURE() << "raised " << e.level << "/" << e.number << " " << last_err_text();
        }
        EXPECT_EQ(local, remote);
        // Read to the u16 0 end: the pipe was finished, every byte consumed.
        EXPECT_EQ(pipes.back()->end, 1);
        EXPECT_EQ(pipes.back()->pos, pipes.back()->data.size());
        return remote;
    };
    EXPECT_EQ(both([&] { return new USeqScan(out01, 2, nullptr, false, true); }, false), (V{"b", "a", "z"}));
    EXPECT_EQ(both([&] { return new USeqScan(out01, 2, ev(&fa), false, false); }, false), (V{"a"}));
    EXPECT_EQ(both([&] { return new USeqScan(out01, 2, nullptr, true, false); }, false), (V{"b", "a", "z"}));
    const std::string t = "/" + std::to_string(wid) + "/";
    EXPECT_EQ(both([&] { return new UISrcScan(out01, 2, nullptr); }, true),
              (V{"a" + t + "1", "b" + t + "0", "a" + t + "0", "z" + t + "0"}));
    EXPECT_EQ(both([&] { return new USyncScan(out01, 2, wid, wid + 1); }, true),
              (V{"a" + t + "1", "b" + t + "0", "a" + t + "0", "z" + t + "0"}));
    EXPECT_EQ(both([&] { return new USRowScan(); }, false), (V{"b", "a", "z"}));
    EXPECT_GT(pauses_asked, 0);
}

// A statement's pass over a copy of another node that begins after nested commands ran
// (a routine called from the statement) passes over the statement's own new rows as its
// local path does: the serving scan takes the command the statement began in from the
// request, not the transaction's command of the moment. Integrity work meets them all.
TEST_F(UScanPipeTest, ARemotePassBegunAfterNestedCommandsPassesOverTheStatementsOwnRows) {
    TransCtl* w = begin();
    as(w);
    insert(st, {"a"});
    as(own);
    commit(w);
    TransCtl* r = begin();
    as(r);
    r->cmd_id = 1;
    ROWID b = insert(st, {"b"});  // an earlier statement of the reader
    r->cmd_id = 2;                // the statement starts: its scans are made now
    SeqRun seq2(out0, nullptr, false);
    SeqRun fk(out0, nullptr, false, [](USeqScan& sc) { sc.sees_own_rows = 1; });
    UIdxRun pos(out0, false);
    ROWID c = insert(st, {"c"});
    r->cmd_id = 5;  // commands nested in the statement ran before its pass begins
    for (ROWID id : {b, c})
        pos.x()->positions.append(
            make_lpos(SERVED_NODE, st->STORE_NO, int(uint16_t(id.addr >> 16)), int(uint16_t(id.addr))));
    auto remote_seq = [&](SeqRun& run) {
        UScanState* u = run.sc.us(run.ws);
        u->node_id = SERVED_NODE;
        u->sto_no = st->STORE_NO;
        V got;
        if (run.sc.begin(run.ws))
            while (run.sc.next(run.ws)) got.push_back(cell_text(u->h.row[0]));
        run.sc.stop(run.ws);
        return got;
    };
    EXPECT_EQ(remote_seq(seq2), (V{"a", "b"}));
    EXPECT_EQ(remote_seq(fk), (V{"a", "b", "c"}));
    UIdxState* x = pos.x();
    x->first_pos = 0;
    x->last_pos = 1;
    x->u.node_id = SERVED_NODE;
    x->u.sto_no = st->STORE_NO;
    V got;
    ASSERT_EQ(pos.sc.begin(pos.ws), 1);
    while (pos.sc.next(pos.ws)) got.push_back(cell_text(x->u.h.row[0]));
    pos.sc.stop(pos.ws);
    EXPECT_EQ(got, (V{"b"}));
    as(own);
    rollback(r);
}

TEST_F(UScanPipeTest, RemotePositionScanAndItsMovedCopy) {
    ROWID a{}, b{};
    Store* nw = moved_pair(a, b);
    PlanBuild pb;
    UIdxScan sc(out0, 1, nullptr, true, false);
    char* ws = new_ws(pb.done());
    ready(&sc, ws, st);
    UIdxState* x = sc.is(ws);
    for (ROWID r : {a, b})
        x->positions.append(make_lpos(SERVED_NODE, st->STORE_NO, int(uint16_t(r.addr >> 16)), int(uint16_t(r.addr))));
    x->first_pos = 0;
    x->last_pos = 1;
    x->u.node_id = SERVED_NODE;
    TransCtl* r = begin();
    as(r);
    ASSERT_EQ(sc.begin(ws), 1);
    V got;
    while (sc.next(ws)) got.push_back(cell_text(x->u.h.row[0]));
    sc.stop(ws);
    EXPECT_EQ(got, (V{"a", "b"}));
    // Positions that name another node than the serving one, or, for a locking scan,
    // another store than the one locked, are refused there.
    for (LPos bad : {make_lpos(5, st->STORE_NO, 0, 0), make_lpos(my_node_id, nw->STORE_NO, 0, 0)}) {
        LPos keep = x->positions[1];
        x->positions[1] = bad;
        EXPECT_EQ(catch_ex([&] { sc.begin(ws); }).number, ERR_BAD_PARAMETER);
        sc.stop(ws);
        x->positions[1] = keep;
    }
    // The serving node's copy is no longer the major copy: it answers 1148 with its
    // global store; the requester finds the major copy (here, on this node) and reads it.
    store_set_state_bits(st, STORE_COPY);
    move_major_to(ops, nw);
    ASSERT_EQ(sc.begin(ws), 1);
    EXPECT_EQ(pipes.back()->end, 1);  // the refusing pipe was finished
    got.clear();
    while (sc.next(ws)) got.push_back(cell_text(x->u.h.row[0]));
    sc.stop(ws);
    sc.clean(ws);
    EXPECT_EQ(got, (V{"A", "B"}));
    EXPECT_EQ(moved_asks, 1);
    as(own);
    store_set_state_bits(st, STORE_MAJOR);
}

// A position scan that reads whole rows (the catalog's reads, whose rows it then changes
// by address) gives each row from the other node with its full address, global store
// included, as it gives a row of this node: a row without one cannot be deleted.
TEST_F(UScanPipeTest, RemotePositionScanOfImagesGivesEachRowsAddress) {
    TransCtl* w = begin();
    as(w);
    ROWID a = insert(st, {"a"}), b = insert(st, {"b"});
    as(own);
    commit(w);
    ASSERT_NE(st->GSTO_NO, 0u);
    auto addrs = [&](int node) {
        PlanBuild pb;
        UIdxScan sc(nullptr, 0, nullptr, false, false);
        char* ws = new_ws(pb.done());
        ready(&sc, ws, st)->node_id = uint16_t(node);
        UIdxState* x = sc.is(ws);
        for (ROWID r : {a, b})
            x->positions.append(make_lpos(node, st->STORE_NO, int(uint16_t(r.addr >> 16)), int(uint16_t(r.addr))));
        x->first_pos = 0;
        x->last_pos = 1;
        std::vector<uint64_t> got;
        if (sc.begin(ws))
            while (sc.next(ws))
                got.push_back(uint64_t(x->gsto_no) << 32 | uint64_t(uint16_t(x->u.blk_no)) << 16 |
                              uint16_t(x->u.row_no));
        sc.stop(ws);
        sc.clean(ws);
        return got;
    };
    const std::vector<uint64_t> want{uint64_t(st->GSTO_NO) << 32 | (a.addr & 0xFFFFFFFF),
                                     uint64_t(st->GSTO_NO) << 32 | (b.addr & 0xFFFFFFFF)};
    EXPECT_EQ(addrs(my_node_id), want);
    EXPECT_EQ(addrs(SERVED_NODE), want);
    EXPECT_EQ(pipes.back()->pos, pipes.back()->data.size());  // every byte sent was read
}

TEST_F(UScanPipeTest, EarlyStopsFailedBeginsAndLyingRows) {
    TransCtl* w = begin();
    as(w);
    insert(st, {"a"});
    insert(st, {"b"});
    as(own);
    commit(w);
    PlanBuild pb;
    USeqScan sc(out0, 1, nullptr, false, false);
    USeqScan lk(out0, 1, nullptr, true, false);
    char* ws = new_ws(pb.done());
    // A reader that stops before the end aborts the pipe.
    UScanState* u = ready(&sc, ws, st);
    u->node_id = SERVED_NODE;
    ASSERT_EQ(sc.begin(ws), 1);
    ASSERT_EQ(sc.next(ws), 1);
    sc.stop(ws);
    EXPECT_EQ(pipes.back()->end, 2);
    EXPECT_EQ(u->pipe, nullptr);
    // A begin refused on the serving node (its copy is not the major copy) leaves no pipe.
    Store* cp = new_store(STORE_COPY);
    UScanState* l = ready(&lk, ws, cp);
    l->node_id = SERVED_NODE;
    TransCtl* r = begin();
    as(r);
    EXPECT_EQ(lk.begin(ws), 0);
    as(own);
    EXPECT_EQ(l->err_code, USCAN_MOVED);
    EXPECT_EQ(l->pipe, nullptr);
    EXPECT_EQ(pipes.back()->end, 1);
    EXPECT_EQ(lk.next(ws), 0);
    lk.stop(ws);
    lk.clean(ws);
    // A packed row whose header promises more than the row holds (one column of 32,767
    // bytes in a 6-byte row) is refused; the pipe is then aborted.
    lying_answer = {1, 6, 0, 0x60, 0x00, 0x00, 0x7F, 0xFF, 0x00};
    ready(&sc, ws, st)->node_id = LYING_NODE;
    ASSERT_EQ(sc.begin(ws), 1);
    EXPECT_EQ(catch_ex([&] { sc.next(ws); }).number, ERR_ROW_LEN_MISMATCH);
    sc.stop(ws);
    EXPECT_EQ(pipes.back()->end, 2);
    sc.clean(ws);
}
}  // namespace
