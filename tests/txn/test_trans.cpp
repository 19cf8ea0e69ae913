// test_trans.cpp: the transaction table (ids, the bitmap's wrap, snapshots, visibility,
// the oldest transaction, the oldest snapshot base and the readers a copy waits for), begin/commands/commit through begin_command and end_command
// with a test session, strict commit against a held redo writer, deferred work, row
// counts with their XRowNum items, the SYS_TRANS rows, and the own block of a started thread.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/analyze_registry.h"
#include "core/threads/analyze_registry_test_hooks.h"
#include "core/base/cluster_facts.h"
#include "core/fault.h"
#include "core/threads/maint_thds.h"
#include "core/threads/thd_entry.h"
#include "harness/srow_cells.h"
#include "net/session_admin.h"
#include "storage/store/store.h"
#include "trans_fixture.h"
#include "txn/recovery/checkpoint.h"
#include "txn/redo/redo_int.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_proxy.h"

namespace {

using TransTableTest = TransTest;

TEST_F(TransTableTest, FirstTransactionAndEndOfTheOnlyOne) {
    long st = 777;
    EXPECT_EQ(get_trans_min_xpos(st), -1);
    EXPECT_EQ(st, 777);  // untouched
    g_ctl_var.TRANS_ID = 100;
    own->iso_level = 0;
    init_trans(own, true);
    EXPECT_EQ(own->trans_id, 100u);
    EXPECT_EQ(min_act_trans_id, 100u);
    EXPECT_EQ(own->snap_len, 2u);
    EXPECT_EQ(own->snap_bits, own->snap_inline);
    EXPECT_EQ(own->snap_base, 96u);
    EXPECT_EQ(get_trans_ctl(100), own);
    EXPECT_EQ(get_trans_min_xpos(st), long(own->start_xpos));
    commit_trans(nullptr);
    EXPECT_EQ(own->active, 0);
    EXPECT_EQ(own->trans_id, 0u);
    EXPECT_EQ(min_act_trans_id, 101u);  // the next id to give, not 0
    EXPECT_EQ(get_trans_ctl(100), nullptr);
    EXPECT_EQ(act_trans_num.load(), 0);
    // an error path's discard of the reset block moves nothing
    discard_trans(own);
    EXPECT_EQ(min_act_trans_id, 101u);
    EXPECT_EQ(act_trans_num.load(), 0);
}

// A transaction that ended while a newer one it overlapped still runs is not below the
// horizon: that reader's snapshot saw it running, though the oldest active id is past it.
TEST_F(TransTableTest, OldestSnapshotBaseWaitsForTheReadersAnEndedWriterOverlapped) {
    g_ctl_var.TRANS_ID = 200;
    EXPECT_EQ(oldest_snapshot_base(), 200u) << "none active: the next id to give";
    init_trans(own, true);  // 200, level 1
    TransCtl* b = new_trans(1);
    bind_trans(b);
    init_trans(b, true);  // 201 saw 200 running
    TransCtl* c = new_trans(1);
    EXPECT_EQ(oldest_snapshot_base(), 200u);
    bind_trans(own);
    commit_trans(nullptr);
    EXPECT_EQ(min_act_trans_id, 201u);
    EXPECT_EQ(oldest_snapshot_base(), 200u) << "201 still runs and began before 200 ended";
    bind_trans(c);
    init_trans(c, true);  // 202 began after 200 ended
    bind_trans(b);
    commit_trans(nullptr);
    EXPECT_EQ(oldest_snapshot_base(), 201u) << "what 202 saw at its begin";
    bind_trans(c);
    commit_trans(nullptr);
    EXPECT_EQ(oldest_snapshot_base(), 203u);
    bind_trans(own);
    for (TransCtl* t : {b, c}) {
        clean_trans(t);
        release_trans_ctl(t);
    }
}

// The readers a copy waits for before it removes rows its major purged: this node's own
// transactions begun before the message and while the deleter may have run; proxies of
// other nodes' roots and transactions waiting for their copies' acknowledgements are not.
TEST_F(TransTableTest, TheCopysReadersAreOwnTransactionsBegunWhileTheDeleterMayHaveRun) {
    g_ctl_var.TRANS_ID = 300;
    init_trans(own, true);  // 300, base 300
    TransCtl* b = new_trans(1);
    bind_trans(b);
    init_trans(b, true);  // 301, base 300: 300 ran at its begin
    struct Case {
        const char* what;
        uint64_t tid, below;
        uint16_t root_nid;
        bool waiting, may_see;
    } cases[] = {
        {"both began while 300 ran", 300, 400, uint16_t(my_node_id), false, true},
        {"a deleter that ended before both began", 299, 400, uint16_t(my_node_id), false, false},
        {"both began after the message arrived", 300, 300, uint16_t(my_node_id), false, false},
        {"proxies of another node's roots", 300, 400, uint16_t(my_node_id + 1), false, false},
        {"waiting for their copies' acknowledgements", 300, 400, uint16_t(my_node_id), true, false},
    };
    for (const Case& c : cases) {
        for (TransCtl* t : {own, b}) {
            t->root_nid = c.root_nid;
            t->sync_waiter = c.waiting ? _curr_thd : nullptr;
        }
        EXPECT_EQ(local_trans_may_see_running(c.tid, c.below), c.may_see) << c.what;
    }
    for (TransCtl* t : {own, b}) {
        t->root_nid = uint16_t(my_node_id);
        t->sync_waiter = nullptr;
    }
    commit_trans(nullptr);
    bind_trans(own);
    commit_trans(nullptr);
    EXPECT_FALSE(local_trans_may_see_running(300, 400)) << "none active";
    clean_trans(b);
    release_trans_ctl(b);
}

// A client's cancel reads the id of the session's transaction while the request's thread
// begins and ends transactions in it: the read is ordered with the id's changes (a
// ThreadSanitizer build reports the race otherwise).
TEST_F(TransTableTest, ACancelReadsTheSessionsTransactionIdWhileItBeginsAndEnds) {
    std::atomic<TransCtl*> ctl{nullptr};
    std::atomic<bool> go{false}, done{false};
    std::thread worker = trans_thread([&](TransCtl* c) {
        ctl = c;
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 2000; i++) {
            commit_trans(nullptr);
            init_trans(c, true);
        }
        done = true;
    });
    while (!ctl.load()) std::this_thread::yield();
    // The request "runs" on this thread, which waits for nothing: the cancel only flags it
    // and reads the transaction's id for the wake-up.
    DBC& d = sess.dbc;
    d.trans = ctl.load();
    d.run_thd = _curr_thd;
    d.state = DBC_RUNNING;
    d.cancel_sent = 0;
    go = true;
    int rounds = 0;
    for (; !done.load(); rounds++) cancel_running_stmt(&d);
    worker.join();
    EXPECT_EQ(d.cancel_sent, 1);
    EXPECT_EQ(_curr_thd->kill_flag, 101);
    EXPECT_GT(rounds, 0);
    _curr_thd->kill_flag = 0;
    d.run_thd = nullptr;
    d.trans = nullptr;
    d.state = DBC_IDLE;
}

TEST_F(TransTableTest, BeginSkipsABitStillHeldByAVeryOldTransaction) {
    g_ctl_var.TRANS_ID = 10;
    init_trans(own, true);  // id 10 holds its bit
    TransCtl* c = new_trans(1);
    bind_trans(c);
    g_ctl_var.TRANS_ID = 10 + 8388608;  // shares the bit of 10
    init_trans(c, true);
    EXPECT_EQ(c->trans_id, 10u + 8388608 + 1);
    EXPECT_EQ(g_ctl_var.TRANS_ID, 10u + 8388608 + 2);
    EXPECT_NE(trace_text().find("prev trans:8388618 curr trans:8388619 skip num:1"), std::string::npos) << trace_text();
    clean_trans(c);
    bind_trans(own);
    release_trans_ctl(c);
}

TEST_F(TransTableTest, PoolReusesTheLongestFreeBlockAndOriginInfoFindsActiveOnes) {
    std::vector<TransCtl*> drained;  // blocks earlier tests gave back
    while (free_ctl_num > 0) drained.push_back(alloc_trans_ctl());
    TransCtl* a = new_trans(1);
    TransCtl* b = new_trans(1);
    release_trans_ctl(a);
    release_trans_ctl(b);
    TransCtl* first = new_trans(1);
    TransCtl* second = new_trans(1);
    EXPECT_EQ(first, a);
    EXPECT_EQ(second, b);
    EXPECT_EQ(first->defer_begin, 1);
    EXPECT_EQ(first->trans_id, 0u);
    bind_trans(first);
    first->iso_level = 2;
    init_trans(first, true);
    first->cmd_id = 4;
    uint64_t id = first->trans_id;
    int sp = -1, iso = -1;
    uint32_t cmd = 0;
    EXPECT_EQ(get_org_trans_info(id, sp, cmd, iso), uint16_t(my_node_id));
    EXPECT_EQ(id, first->trans_id);
    EXPECT_EQ(cmd, 4u);
    EXPECT_EQ(iso, 2);
    EXPECT_EQ(sp, 0);
    uint64_t none = id + 100;
    EXPECT_EQ(get_org_trans_info(none, sp, cmd, iso), 0);
    EXPECT_EQ(none, id + 100);
    clean_trans(first);
    bind_trans(own);
    release_trans_ctl(first);
    release_trans_ctl(second);
    for (TransCtl* d : drained) release_trans_ctl(d);
}

// What a thread started through the common entry found of its own transaction.
struct EntrySeen {
    TransCtl* own = nullptr;
    bool bound = false, on_list = false;
    int iso = -1;
    uint64_t left_active = 0;  // the id of the transaction its body left open
    std::atomic<bool> done{false};
} entry_seen;

void own_trans_body() {
    Thd* t = _curr_thd;
    entry_seen.own = t->own_trans;
    entry_seen.bound = t->own_trans && t->trans == t->own_trans;
    entry_seen.on_list = t->own_trans && t->own_trans->thds == t;
    entry_seen.iso = t->own_trans ? t->own_trans->iso_level : -1;
    // Ends while its transaction is still open.
    init_trans(t->own_trans, true);
    entry_seen.left_active = t->own_trans->trans_id;
    entry_seen.done = true;
}

TEST_F(TransTableTest, AStartedThreadWorksInAPooledBlockOfItsOwnAndGivesItBack) {
    ThdBody old_body = thd_register_body(THD_UNDO_MAINT, own_trans_body);
    int free_before = free_ctl_num;
    int started = sys_thd_num;
    make_thds(THD_UNDO_MAINT, 1);
    for (int i = 0; i < 500 && !entry_seen.done; i++) usleep(10 * 1000);
    ASSERT_TRUE(entry_seen.done);
    // The exit path gives the block back after the body: wait until the pool has it.
    auto pooled = [] {
        MutexGuard g(&trans_pool_spin);
        for (XListLink* l = free_trans_list.first(); l != &free_trans_list; l = l->next)
            if (l == &entry_seen.own->act_link) return true;
        return false;
    };
    for (int i = 0; i < 500 && !pooled(); i++) usleep(10 * 1000);
    thd_register_body(THD_UNDO_MAINT, old_body);
    EXPECT_EQ(sys_thd_num, started + 1);
    ASSERT_NE(entry_seen.own, nullptr);
    EXPECT_TRUE(entry_seen.bound);
    EXPECT_TRUE(entry_seen.on_list);
    EXPECT_EQ(entry_seen.iso, 1);
    EXPECT_TRUE(pooled());
    EXPECT_GE(free_ctl_num, free_before);  // taken from the pool (or made) and back in it
    // The transaction the body left open is no longer in the table.
    EXPECT_EQ(get_trans_ctl(entry_seen.left_active), nullptr);
    EXPECT_EQ(entry_seen.own->active, 0);
    EXPECT_EQ(entry_seen.own->thds, nullptr);
}

// Each case: the reader's level, the writer relative to the reader and whether it sees it.
TEST_F(TransTableTest, VisibilityAtReadCommittedAndRepeatableRead) {
    g_ctl_var.TRANS_ID = 500;
    TransCtl* w_old = new_trans(1);   // ended before the readers
    TransCtl* w_live = new_trans(1);  // in flight across the readers' start
    TransCtl* w_ends = new_trans(1);  // in flight at the start, ends before the read
    bind_trans(w_old);
    init_trans(w_old, true);
    uint64_t id_old = w_old->trans_id;
    clean_trans(w_old);
    bind_trans(w_live);
    init_trans(w_live, true);
    bind_trans(w_ends);
    init_trans(w_ends, true);
    TransCtl* rc = new_trans(1);
    TransCtl* rr = new_trans(2);
    bind_trans(rc);
    init_trans(rc, true);
    bind_trans(rr);
    init_trans(rr, true);
    TransCtl* w_later = new_trans(1);
    bind_trans(w_later);
    init_trans(w_later, true);
    uint64_t id_ends = w_ends->trans_id, id_later = w_later->trans_id;
    clean_trans(w_ends);
    clean_trans(w_later);
    struct Case {
        TransCtl* reader;
        uint64_t writer;
        bool visible;
    } cases[] = {
        {rc, rc->trans_id, true},
        {rr, rr->trans_id, true},  // own
        {rc, w_live->trans_id, false},
        {rr, w_live->trans_id, false},  // in flight
        {rc, id_old, true},
        {rr, id_old, true},  // ended before
        {rc, id_ends, true},
        {rr, id_ends, false},  // ended after the start
        {rc, id_later, true},
        {rr, id_later, false},  // began later, ended
    };
    for (auto& c : cases)
        EXPECT_EQ(trans_is_visible(c.reader, c.writer), c.visible)
            << "level " << c.reader->iso_level << " writer " << c.writer;
    // a writer 8,388,608 ids away from a live one shares its bit: read committed
    // confirms in the table
    EXPECT_TRUE(trans_is_visible(rc, w_live->trans_id + 8388608));
    for (TransCtl* t : {w_old, w_live, w_ends, rc, rr, w_later}) {
        bind_trans(t);
        clean_trans(t);
        bind_trans(own);
        release_trans_ctl(t);
    }
}

// A READ COMMITTED statement reads by the snapshot taken at its start: a writer that was
// running then stays unseen after it commits, one that began later is unseen, and the
// next statement sees both. Key checks (trans_write_visible) judge by the latest commit.
TEST_F(TransTableTest, ReadCommittedStatementReadsByTheSnapshotOfItsStart) {
    g_ctl_var.TRANS_ID = 700;
    TransCtl* w_old = new_trans(1);
    bind_trans(w_old);
    init_trans(w_old, true);
    const uint64_t id_old = w_old->trans_id;
    clean_trans(w_old);
    TransCtl* w_run = new_trans(1);  // running at the statement's start, commits during it
    bind_trans(w_run);
    init_trans(w_run, true);
    const uint64_t id_run = w_run->trans_id;
    TransCtl* rc = new_trans(1);
    bind_trans(rc);
    init_trans(rc, true);
    TransCtl* w_late = new_trans(1);  // begins after the statement's start
    uint64_t id_late = 0;
    {
        StmtSnapshot stmt;
        EXPECT_EQ(trans_snap_in_force(rc) != nullptr, true);
        bind_trans(w_late);
        init_trans(w_late, true);
        id_late = w_late->trans_id;
        clean_trans(w_late);
        bind_trans(w_run);
        clean_trans(w_run);
        bind_trans(rc);
        struct Case {
            uint64_t writer;
            bool read, write;
        } cases[] = {
            {rc->trans_id, true, true},  // own
            {id_old, true, true},        // ended before the statement
            {id_run, false, true},       // ended during it
            {id_late, false, true},      // began and ended during it
            {id_late + 5, false, true},  // never given: begins later still
        };
        for (auto& c : cases) {
            EXPECT_EQ(trans_is_visible(rc, c.writer), c.read) << "writer " << c.writer;
            EXPECT_EQ(trans_write_visible(rc, c.writer), c.write) << "writer " << c.writer;
        }
        {
            // a scope that reads what has committed by now (the foreign-key actions), and
            // a nested statement that takes its own, later snapshot
            TransSnapUse latest(rc, nullptr);
            EXPECT_TRUE(trans_is_visible(rc, id_run));
            {
                StmtSnapshot inner;
                EXPECT_TRUE(trans_is_visible(rc, id_late));
            }
            EXPECT_EQ(trans_snap_in_force(rc), nullptr);
        }
        EXPECT_FALSE(trans_is_visible(rc, id_run)) << "the outer statement's snapshot is back";
    }
    EXPECT_EQ(trans_snap_in_force(rc), nullptr);
    EXPECT_TRUE(trans_is_visible(rc, id_run)) << "the next statement sees the later commits";
    {
        StmtSnapshot next;
        EXPECT_TRUE(trans_is_visible(rc, id_run));
        EXPECT_TRUE(trans_is_visible(rc, id_late));
    }
    // Any other level reads by its transaction's snapshot: a statement takes none.
    TransCtl* rr = new_trans(2);
    bind_trans(rr);
    init_trans(rr, true);
    {
        StmtSnapshot stmt;
        EXPECT_EQ(trans_snap_in_force(rr), nullptr);
    }
    for (TransCtl* t : {w_old, w_run, w_late, rc, rr}) {
        bind_trans(t);
        clean_trans(t);
        bind_trans(own);
        release_trans_ctl(t);
    }
}

// A transaction counts as ended by now (a read with no statement snapshot, a writer
// meeting its row lock mark) only once a snapshot taken then sees it too. Otherwise a
// second writer could take over its rows and commit first, and a statement whose snapshot
// came in between would see that commit, built on the first transaction's rows, and the
// first transaction's other rows as they were before it.
TEST_F(TransTableTest, AnEndingTransactionCountsAsEndedOnlyOnceNewSnapshotsSeeIt) {
    g_ctl_var.TRANS_ID = 900;
    TransCtl* rc = new_trans(1);
    bind_trans(rc);
    init_trans(rc, true);
    setenv("SV_FAULTS", "txn.end.midway:pause", 1);
    init_fault_points();
    std::atomic<uint64_t> writer{0};
    std::thread w = trans_thread([&](TransCtl* c) { writer = c->trans_id; });  // its end stops midway
    const bool paused = eventually([] { return access("txn.end.midway.at", F_OK) == 0; });
    unsetenv("SV_FAULTS");
    init_fault_points();  // no other end stops
    if (paused) {
        TransSnap snap{};
        take_trans_snap(&snap, curr_mem());
        const bool ended = trans_write_visible(rc, writer);
        EXPECT_TRUE(!ended || trans_snap_sees(&snap, writer))
            << "writer " << writer << " counts as ended by now while a snapshot taken now lists it as active";
        release_trans_snap(&snap);
    }
    std::ofstream{"txn.end.midway.go"};
    w.join();
    ASSERT_TRUE(paused) << "the writer's end never reached txn.end.midway";
    TransSnap after{};
    take_trans_snap(&after, curr_mem());
    EXPECT_TRUE(trans_write_visible(rc, writer));
    EXPECT_TRUE(trans_snap_sees(&after, writer));
    release_trans_snap(&after);
    clean_trans(rc);
    bind_trans(own);
    release_trans_ctl(rc);
}

// The cleanup of corpse transactions judges a transaction's age by how many ids were
// handed out after it. A transaction that begins while a cleanup run is under way must
// not count as very old (the difference of ids wrapping) and be killed.
TEST_F(TransTableTest, TheCorpseCleanupNeverTakesATransactionBegunDuringItsRunForAnOldOne) {
    // transactions rooted on this node: a very old one of them is killed
    const int saved_node = my_node_id;
    const int64_t saved_time = sys_time;
    my_node_id = 1;
    g_ctl_var.TRANS_ID = 2000;
    init_trans(own, true);
    own->start_time = sys_time - 100;  // old by its age in seconds, so the walk goes on past it
    clear_corpse_trans(nullptr);       // a run acts only when the oldest stayed the same
    setenv("SV_FAULTS", "txn.corpse.before_scan:pause", 1);
    init_fault_points();
    std::thread cleanup([] {
        Thd* thd = thd_create(3, 32 * 1024, false);
        clear_corpse_trans(nullptr);
        thd_destroy(thd);
    });
    const bool paused = eventually([] { return access("txn.corpse.before_scan.at", F_OK) == 0; });
    unsetenv("SV_FAULTS");
    init_fault_points();
    // the clock moves on, and two transactions begin meanwhile: the second's id lies past
    // the next id as it was when the run began
    sys_time = sys_time + 5;
    std::atomic<int> begun{0};
    std::atomic<bool> done{false};
    std::atomic<int> killed[2] = {-1, -1};
    std::vector<std::thread> young;
    for (int i = 0; i < 2; i++) {
        young.push_back(trans_thread([&, i](TransCtl* c) {
            begun++;
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            killed[i] = c->killed;
        }));
        EXPECT_TRUE(eventually([&] { return begun.load() == i + 1; }));
    }
    std::ofstream{"txn.corpse.before_scan.go"};
    cleanup.join();
    done = true;
    for (std::thread& t : young) t.join();
    ASSERT_TRUE(paused) << "the cleanup never reached txn.corpse.before_scan";
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(killed[i], 0) << "transaction " << i << " begun during the cleanup's run was killed as a corpse";
    clean_trans(own);
    my_node_id = saved_node;
    sys_time = saved_time;
}

// The three forms of a statement snapshot: a short span as a copy of the bitmap (few or
// many active), over a wide span up to 16 active ids listed inline, more listed in the
// given memory. Each must answer exactly which ids were active.
TEST_F(TransTableTest, StatementSnapshotFormsListExactlyTheActiveIds) {
    struct Case {
        const char* form;
        int active;     // transactions left running
        uint64_t step;  // ids given between two of them
    } cases[] = {{"bitmap copy of a few", 5, 3},
                 {"bitmap copy", 40, 2},
                 {"inline list", 5, 300},
                 {"allocated list", 40, 300}};
    for (auto& k : cases) {
        SCOPED_TRACE(k.form);
        g_ctl_var.TRANS_ID = 5000;
        std::vector<TransCtl*> running, ended;
        std::vector<uint64_t> run_ids, end_ids;
        for (int i = 0; i < k.active; i++) {
            TransCtl* t = new_trans(1);
            bind_trans(t);
            init_trans(t, true);
            running.push_back(t);
            run_ids.push_back(t->trans_id);
            TransCtl* e = new_trans(1);  // an id between two running ones that ended
            bind_trans(e);
            init_trans(e, true);
            end_ids.push_back(e->trans_id);
            clean_trans(e);
            ended.push_back(e);
            g_ctl_var.TRANS_ID += k.step;
        }
        bind_trans(own);
        TransSnap snap{};
        MemCtx* mem = create_bin_mem(curr_mem(), 1024, false);
        take_trans_snap(&snap, mem);
        if (k.step < 10) {
            EXPECT_GT(snap.bit_len, 0u);
        } else if (k.active <= 16) {
            EXPECT_EQ(snap.ids, snap.inline_ids);
        } else {
            EXPECT_EQ(snap.mem, mem);
            EXPECT_EQ(snap.id_num, uint32_t(k.active));
        }
        for (uint64_t id : run_ids) EXPECT_FALSE(trans_snap_sees(&snap, id)) << id;
        for (uint64_t id : end_ids) EXPECT_TRUE(trans_snap_sees(&snap, id)) << id;
        EXPECT_TRUE(trans_snap_sees(&snap, run_ids.front() - 1));
        EXPECT_FALSE(trans_snap_sees(&snap, g_ctl_var.TRANS_ID));
        release_trans_snap(&snap);
        EXPECT_EQ(snap.taken, 0);
        destroy_mem_ctx(mem);
        for (TransCtl* t : running) {
            bind_trans(t);
            clean_trans(t);
        }
        bind_trans(own);
        for (TransCtl* t : running) release_trans_ctl(t);
        for (TransCtl* t : ended) release_trans_ctl(t);
    }
}

// A statement snapshot over a short span reads the table without trans_act_lock (every
// reading statement takes one): it completes while another thread holds the lock, and
// taken beside transactions that begin and end on other threads it agrees with their
// order: one that ended before the snapshot began is seen, one whose end began only after
// the snapshot was taken is not.
TEST_F(TransTableTest, StatementSnapshotsTakenBesideBeginsAndEndsAgreeWithTheirOrder) {
    g_ctl_var.TRANS_ID = 3000;
    TransCtl* w = new_trans(1);  // a running writer: the table is not empty
    bind_trans(w);
    init_trans(w, true);
    bind_trans(own);
    {
        std::atomic<bool> taken{false};
        pthread_mutex_lock(&trans_act_lock);
        std::thread reader([&] {
            TransSnap snap{};
            take_trans_snap(&snap, nullptr);
            EXPECT_FALSE(trans_snap_sees(&snap, w->trans_id));
            EXPECT_TRUE(trans_snap_sees(&snap, w->trans_id - 1));
            release_trans_snap(&snap);
            taken = true;
        });
        const bool done = eventually([&] { return taken.load(); });
        pthread_mutex_unlock(&trans_act_lock);
        reader.join();
        EXPECT_TRUE(done) << "a short snapshot waited for trans_act_lock";
    }

    std::atomic<uint64_t> clock{1};
    struct Life {
        uint64_t id, end_from, ended;
    };
    constexpr int WRITERS = 4, ROUNDS = 3000, SNAPS = 3000;
    std::vector<std::vector<Life>> lives(WRITERS);
    std::vector<std::thread> writers;
    for (int k = 0; k < WRITERS; k++) {
        writers.emplace_back([&, k] {
            Thd* thd = thd_create(3, 32 * 1024, false);
            TransCtl* c = new_trans(1);
            thd->own_trans = c;
            bind_trans(c);
            for (int i = 0; i < ROUNDS; i++) {
                Life l{};
                init_trans(c, true);
                l.id = c->trans_id;
                if (i % 3 == 0) std::this_thread::yield();  // some stay active for a while
                l.end_from = clock++;
                clean_trans(c);
                l.ended = clock++;
                lives[size_t(k)].push_back(l);
            }
            bind_trans(nullptr);
            release_trans_ctl(c);
            thd->own_trans = nullptr;
            thd_destroy(thd);
        });
    }
    std::vector<TransSnap> snaps(SNAPS);
    std::vector<std::pair<uint64_t, uint64_t>> when(SNAPS);
    MemCtx* mem = create_bin_mem(curr_mem(), 4096, false);
    for (int i = 0; i < SNAPS; i++) {
        when[size_t(i)].first = clock++;
        take_trans_snap(&snaps[size_t(i)], mem);
        when[size_t(i)].second = clock++;
    }
    for (std::thread& t : writers) t.join();
    int wrong = 0;
    for (int i = 0; i < SNAPS && wrong < 5; i++) {
        const auto [from, to] = when[size_t(i)];
        for (const auto& per : lives)
            for (const Life& l : per) {
                const bool sees = trans_snap_sees(&snaps[size_t(i)], l.id);
                const bool must = l.ended < from;
                // whatever overlapped the snapshot, one whose end began after it may still
                // write: seen, its later writes would be too
                const bool must_not = l.end_from > to;
                if ((must && !sees) || (must_not && sees)) {
                    ADD_FAILURE() << "snapshot " << i << " " << (sees ? "sees" : "misses") << " transaction " << l.id;
                    wrong++;
                }
            }
        EXPECT_FALSE(trans_snap_sees(&snaps[size_t(i)], w->trans_id)) << "snapshot " << i;
    }
    for (TransSnap& snap : snaps) release_trans_snap(&snap);
    destroy_mem_ctx(mem);
    bind_trans(w);
    clean_trans(w);
    bind_trans(own);
    release_trans_ctl(w);
}

TEST_F(TransTableTest, SnapshotWiderThanTheBitmapListsTheActiveIds) {
    g_ctl_var.TRANS_ID = 1000;
    init_trans(own, true);  // stays active: the oldest
    TransCtl* mid = new_trans(1);
    bind_trans(mid);
    g_ctl_var.TRANS_ID = 1000 + 8388608 * 2 + 5;
    init_trans(mid, true);
    TransCtl* ended = new_trans(1);
    bind_trans(ended);
    init_trans(ended, true);
    uint64_t id_ended = ended->trans_id;
    clean_trans(ended);
    TransCtl* r = new_trans(2);
    bind_trans(r);
    g_ctl_var.TRANS_ID = 1000 + 8388608 * 3;  // shares the bits of 1000 and of 1000 + 2 x 8M
    init_trans(r, true);
    EXPECT_EQ(r->snap_bits, nullptr);
    EXPECT_EQ(r->snap_id_num, 2u);  // 1000 and mid
    EXPECT_FALSE(trans_is_visible(r, 1000));
    EXPECT_FALSE(trans_is_visible(r, mid->trans_id));
    EXPECT_TRUE(trans_is_visible(r, id_ended));
    EXPECT_TRUE(trans_is_visible(r, 1000 + 8388608));  // never active, same bit as 1000
    EXPECT_TRUE(trans_is_visible(r, r->trans_id));
    for (TransCtl* t : {mid, ended, r}) {
        bind_trans(t);
        clean_trans(t);
        bind_trans(own);
        release_trans_ctl(t);
    }
}

TEST_F(TransTableTest, SysTransRowsForAdministrators) {
    init_trans(own, true);
    own->cmd_id = 7;
    LinkMem* ctx = create_link_mem(g_mem, false);
    XVector<SRow*> rows;
    sys_trans_rows_maker(ctx, rows);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(uint64_t(srow_int(rows[0], 1)), own->trans_id);
    EXPECT_EQ(srow_text(rows[0], 3), "");  // RSTUBS: empty, not NULL
    EXPECT_EQ(srow_int(rows[0], 11), 7);
    // RSTUBS: the participants in list order (the newest first); a node that would take
    // the text past 249 bytes is left out with those after it
    create_rtrans_stub(own, 2, 0);
    create_rtrans_stub(own, 30, 0);
    rows.clear();
    sys_trans_rows_maker(ctx, rows);
    EXPECT_EQ(srow_text(rows[0], 3), "30,2");
    for (int n = 1000; n < 1060; n++) create_rtrans_stub(own, uint16_t(n), 0);
    rows.clear();
    sys_trans_rows_maker(ctx, rows);
    std::string stubs = srow_text(rows[0], 3);
    EXPECT_LE(stubs.size(), 249u);
    EXPECT_EQ(stubs.substr(0, 10), "1059,1058,");
    EXPECT_NE(stubs.back(), ',');
    trans_release_proxy_stubs(own);
    rows.clear();
    _curr_thd->user_id = 101;
    EXPECT_EQ(catch_ex([&] { sys_trans_rows_maker(ctx, rows); }).number, ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    destroy_mem_ctx(ctx);
}

// --- begin, commands and commit

using TransCmdTest = TransTest;

TEST_F(TransCmdTest, ReadOnlyAutoCommitCommandWritesNoRedo) {
    _curr_thd->session = &sess.dbc;
    uint64_t put = xlog_put_pos();
    begin_command(true);
    EXPECT_EQ(own->active, 1);
    EXPECT_NE(own->trans_id, 0u);
    EXPECT_EQ(own->defer_begin, 1);
    EXPECT_EQ(held_mode(TRANS_LOCK_CLASS | (own->trans_id & 0xFFFFFF)), 0);
    end_command();
    EXPECT_EQ(own->active, 0);  // committed at the command's end
    EXPECT_EQ(xlog_put_pos(), put);
}

// A reading autocommit command puts no commit record and resets no undo head, so its
// commit stays out of the commits in flight (whose lock every such command would take);
// a writing one is in flight at its end as before. The check runs inside the commit's
// flight, where the session's ON COMMIT temporary tables are emptied.
uint64_t flight_bound_seen = 0;
void note_flight_bound(TransCtl*) { flight_bound_seen = commit_flight_bound(~0ull); }
const TransTempTableOps flight_probe = {note_flight_bound};

TEST_F(TransCmdTest, OnlyAWritingAutoCommitCommandIsInFlightAtItsCommit) {
    _curr_thd->session = &sess.dbc;
    const TransTempTableOps* saved = trans_temp_ops;
    trans_temp_ops = &flight_probe;
    struct Case {
        bool read_only;
        bool in_flight;
    } cases[] = {{true, false}, {false, true}, {true, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.read_only ? "reading" : "writing");
        flight_bound_seen = 0;
        begin_command(k.read_only);
        end_command();
        EXPECT_EQ(own->active, 0);
        EXPECT_NE(flight_bound_seen, 0u) << "the commit did not reach its end";
        EXPECT_EQ(flight_bound_seen != ~0ull, k.in_flight);
    }
    trans_temp_ops = saved;
    EXPECT_EQ(count_records(XC_TRANS_COMMIT), 1);
}

TEST_F(TransCmdTest, FirstWriteAfterReadsBeginsOnceAndBeginDoesNotCommit) {
    _curr_thd->session = &sess.dbc;
    begin_trans(true, false);
    own->implicit = 0;  // BEGIN
    for (int i = 0; i < 2; i++) {
        begin_command(true);
        end_command();
    }
    EXPECT_EQ(count_records(XC_TRANS_BEGIN), 0);
    begin_command(false);
    end_command();
    begin_command(false);
    end_command();
    EXPECT_EQ(own->active, 1);  // no commit at a command's end after BEGIN
    EXPECT_EQ(count_records(XC_TRANS_BEGIN), 1);
    EXPECT_EQ(held_mode(TRANS_LOCK_CLASS | (own->trans_id & 0xFFFFFF)), LOCK_X);
    commit_trans(nullptr);
    EXPECT_EQ(own->active, 0);
    EXPECT_EQ(count_records(XC_TRANS_COMMIT), 1);
}

TEST_F(TransCmdTest, RepeatableReadBeginsAtOnceAndLevelZeroRefusesWrites) {
    own->iso_level = 2;
    begin_command(true);
    EXPECT_EQ(own->defer_begin, 0);
    EXPECT_EQ(count_records(XC_TRANS_BEGIN), 1);
    EXPECT_NE(own->snap_bits, nullptr);
    end_command();
    commit_trans(nullptr);
    own->iso_level = 0;
    OMEx e = catch_ex([] { begin_command(false); });
    EXPECT_EQ(e.number, ERR_WRITE_IN_READ_ONLY_TRAN);
    EXPECT_EQ(own->active, 1);  // still reading
    EXPECT_EQ(own->in_cmd, 0);
    begin_command(true);
    EXPECT_EQ(own->in_cmd, 1);
    EXPECT_EQ(catch_ex([] { begin_command(false); }).number, ERR_WRITE_IN_READ_ONLY_TRAN);
    end_command();
    commit_trans(nullptr);
    EXPECT_EQ(count_records(XC_TRANS_BEGIN), 1);
}

void note(void* data, bool ok) { static_cast<std::vector<int>*>(data)->push_back(ok ? 1 : 0); }

TEST_F(TransCmdTest, CommitWithNoneActiveClearsOnlyTheDeferredWork) {
    std::vector<int> seen;
    own->on_commit_list = static_cast<DeferredCall*>(mc_alloc0(&own->mem, sizeof(DeferredCall)));
    own->on_commit_list->fn = note;
    own->on_commit_list->data = &seen;
    own->cmd_id = 9;
    commit_trans(nullptr);
    EXPECT_EQ(own->on_commit_list, nullptr);
    EXPECT_EQ(own->cmd_id, 0u);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(count_records(XC_TRANS_COMMIT), 0);
}

// Commits a writing transaction on another thread while the writer is held; returns
// whether the commit had returned before the writer was let go.
bool commit_returns_while_writer_held(bool strict) {
    std::atomic<bool> returned{false};
    std::atomic<uint64_t> durable_at_return{0};
    FakeSession s;
    s.dbc.strict_commit = strict;
    s.dbc.auto_commit = 1;
    pthread_mutex_lock(&xlog.x_cycle_lock);  // the writer cannot run a cycle
    std::thread t = trans_thread([&](TransCtl* c) {
        clean_trans(c);  // the command begins the transaction itself (implicit)
        _curr_thd->session = &s.dbc;
        begin_command(false);
        end_command();  // an implicit transaction: committed here
        durable_at_return = xlog_wrt_pos();
        returned = true;
        _curr_thd->session = nullptr;
    });
    for (int i = 0; i < 200 && !returned; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool early = returned;
    pthread_mutex_unlock(&xlog.x_cycle_lock);
    t.join();
    if (strict) {
        EXPECT_GE(durable_at_return.load(), xlog_put_pos());
    }
    return early;
}

TEST_F(TransCmdTest, StrictCommitReturnsOnlyOnceTheRecordIsOnDisk) {
    EXPECT_FALSE(commit_returns_while_writer_held(true));
    EXPECT_TRUE(commit_returns_while_writer_held(false));
    EXPECT_EQ(count_records(XC_TRANS_COMMIT), 2);
}

// --- deferred work

using DeferTest = TransTest;

TEST_F(DeferTest, CommandCallbacksRunNewestFirstAndDelayedDeletesAtCommit) {
    _curr_thd->session = &sess.dbc;
    sess.dbc.auto_commit = 0;
    std::vector<int> order;
    static std::vector<int>* out;
    out = &order;
    auto push = [](void* d, bool) { out->push_back(int(reinterpret_cast<intptr_t>(d))); };
    begin_command(false);
    for (intptr_t i = 1; i <= 3; i++) on_cmd_ok(push, reinterpret_cast<void*>(i));
    on_cmd_idx_delay(push, reinterpret_cast<void*>(10));
    end_command();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    // a failed command's delayed deletes never run
    begin_command(false);
    on_cmd_idx_delay(push, reinterpret_cast<void*>(20));
    on_cmd_err(push, reinterpret_cast<void*>(30));
    do_all_on_cmd_err();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 30}));
    commit_trans(nullptr);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 30, 10}));
}

TEST_F(DeferTest, FailingCommitCallbacksAreTracedAndTheCommitSucceeds) {
    auto abort4 = [](void*, bool) { om_raise2(ERR_LVL_ABORT, ERR_ABORT); };
    auto sysex7 = [](void*, bool) { om_raise2(ERR_LVL_SYSEX, ERR_NO_SUPPORT); };
    begin_command(false);
    on_trans_commit(abort4, nullptr);
    on_trans_commit(abort4, nullptr);
    on_trans_commit(sysex7, nullptr);
    on_trans_commit(sysex7, nullptr);
    end_command();
    commit_trans(nullptr);
    EXPECT_EQ(own->active, 0);
    std::string t = trace_text();
    auto count = [&](const std::string& s) {
        int n = 0;
        for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("err_no:1,err_level:4"), 1) << t;
    EXPECT_EQ(count("err_no:245,err_level:7"), 2) << t;
    EXPECT_EQ(count_records(XC_TRANS_COMMIT), 1);
}

// A user error of a commit callback (a deferred constraint the rows violate) fails the
// commit before its record; the rollback that follows does not run the callback again.
TEST_F(DeferTest, UserErrorOfACommitCallbackFailsTheCommit) {
    static int runs;
    runs = 0;
    auto error3 = [](void*, bool) {
        runs++;
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    };
    begin_command(false);
    on_trans_commit(error3, nullptr);
    end_command();
    int level = 0;
    try {
        commit_trans(nullptr);
    } catch (const OMEx& e) {
        level = e.level;
    }
    EXPECT_EQ(level, ERR_LVL_ERROR);
    EXPECT_EQ(count_records(XC_TRANS_COMMIT), 0);
    rollback_trans(nullptr);
    commit_trans(nullptr);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(own->active, 0);
}

TEST_F(DeferTest, DelayedDeleteLimitStopsAfterOneHundredAndTwo) {
    int saved = g_idx_delay_del_limit;
    g_idx_delay_del_limit = 100;
    static int done;
    done = 0;
    auto del = [](void*, bool) {
        TransCtl* c = _curr_thd->trans;
        if (c->delay_stop) return;  // a non-unique index's delete is skipped
        done++;
        trans_count_delay_del(c);
    };
    begin_command(false);
    for (int i = 0; i < 150; i++) on_cmd_idx_delay(del, nullptr);
    end_command();
    commit_trans(nullptr);
    EXPECT_EQ(done, 102);
    g_idx_delay_del_limit = saved;
}

// --- row counts

struct RowCountTest : TransTest {
    OwnStores stores;
    Store* s = nullptr;
    void start() override {
        TransTest::start();
        s = stores.make(50, 3);
    }
    void TearDown() override {
        TransTest::TearDown();
        stores.release();
    }
    // The XRowNum items of the log, in order, and whether each is followed in its group
    // by its commit record.
    std::vector<std::vector<uint8_t>> row_items() {
        std::vector<std::vector<uint8_t>> v;
        uint64_t pos = 0;
        while (pos < xlog_put_pos()) {
            uint8_t* r = static_cast<uint8_t*>(read_x(1, &pos));
            if (!r) break;
            if (get_u16le(r) == XC_ROW_NUM) v.emplace_back(r, r + XROW_NUM_SIZE);
            mc_free(r);
        }
        return v;
    }
};

TEST_F(RowCountTest, SavepointDiscardedLeavesTheInsertsAndTheItemPrecedesTheCommit) {
    begin_command(false);
    for (int i = 0; i < 10; i++) trans_count_insert(s);
    end_command();  // banked at level 0
    own->sp_level = 1;
    begin_command(false);
    for (int i = 0; i < 4; i++) trans_count_delete(s);
    EXPECT_EQ(trans_store_rownum(s), 50 + 10 - 4);
    end_command();
    discard_row_counts(own, 1, 1);  // rollback to the savepoint
    own->sp_level = 0;
    EXPECT_EQ(trans_store_rownum(s), 60);
    uint64_t tid = own->trans_id;
    commit_trans(nullptr);
    EXPECT_EQ(s->ROW_NUM, 60);
    EXPECT_EQ(s->DEL_NUM, 3);
    auto items = row_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(get_u64le(items[0].data() + 16), tid);
    EXPECT_EQ(get_u32le(items[0].data() + 28), 5u);
    EXPECT_EQ(int32_t(get_u32le(items[0].data() + 32)), 60);
    EXPECT_EQ(int32_t(get_u32le(items[0].data() + 36)), 10);
    // the item, then the commit record, inside one group
    uint64_t pos = 0;
    std::vector<uint16_t> codes;
    while (pos < xlog_put_pos()) {
        uint8_t* r = static_cast<uint8_t*>(read_x(1, &pos));
        if (!r) break;
        codes.push_back(get_u16le(r));
        mc_free(r);
    }
    EXPECT_EQ(codes,
              (std::vector<uint16_t>{XC_TRANS_BEGIN, XC_GROUP_BEGIN, XC_ROW_NUM, XC_TRANS_COMMIT, XC_GROUP_END}));
}

TEST_F(RowCountTest, FailedCommandsInsertsCountAsDeletedRows) {
    begin_command(false);
    for (int i = 0; i < 5; i++) trans_count_insert(s);
    settle_cmd_row_counts(own);  // the command failed and was rolled back
    commit_trans(nullptr);
    EXPECT_EQ(s->ROW_NUM, 50);
    EXPECT_EQ(s->DEL_NUM, 8);
}

// Where each command's first row went: a statement asks with the command it began in and
// gets the first place of that command or of one started after it; the count is kept as
// by trans_count_insert.
// A commit that changed many rows of a store reports the store to the analysis registry,
// but only once the transaction has left the active list and freed its locks: the report
// runs a short transaction of its own at once, and begun while the commit still counted as
// running it would keep the rows the commit deleted from the purge (a churning table then
// took more room). Seen from inside the commit after its record, where the session's ON
// COMMIT tables are emptied, no note waits yet; after the commit the note is there.
struct NotesSeen {
    int at_record = -1;
    bool active = false;
};
NotesSeen notes_seen;
void look_at_notes(TransCtl* c) {
    StoreNote got[64];
    notes_seen.at_record = test_take_store_notes(got);
    notes_seen.active = c->active;
}
const TransTempTableOps notes_probe = {look_at_notes};

TEST_F(RowCountTest, ALargeChangeIsReportedOnlyOnceTheCommitHasEnded) {
    s->GSTO_NO = 77;
    const TransTempTableOps* saved = trans_temp_ops;
    trans_temp_ops = &notes_probe;
    test_enable_store_notes(true);
    struct Case {
        int ins, del;
        bool noted;
    } cases[] = {{0, ANA_NOTE_CHANGES, true}, {ANA_NOTE_CHANGES / 2, ANA_NOTE_CHANGES / 2, true}, {0, 999, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.ins << " inserts, " << k.del << " deletes");
        notes_seen = NotesSeen{};
        begin_command(false);
        for (int i = 0; i < k.ins; i++) trans_count_insert(s);
        for (int i = 0; i < k.del; i++) trans_count_delete(s);
        end_command();
        commit_trans(nullptr);
        EXPECT_TRUE(notes_seen.active) << "the probe ran outside the commit";
        EXPECT_EQ(notes_seen.at_record, 0) << "reported while the commit was still running";
        StoreNote got[64];
        ASSERT_EQ(test_take_store_notes(got), k.noted ? 1 : 0);
        if (!k.noted) continue;
        EXPECT_EQ(got[0].gsto, 77u);
        EXPECT_EQ(got[0].changes, uint64_t(k.ins + k.del));
        EXPECT_EQ(got[0].net, k.ins - k.del);
    }
    // A rolled-back change reports nothing.
    begin_command(false);
    for (int i = 0; i < ANA_NOTE_CHANGES; i++) trans_count_delete(s);
    end_command();
    rollback_trans(nullptr);
    StoreNote got[64];
    EXPECT_EQ(test_take_store_notes(got), 0);
    test_enable_store_notes(false);
    trans_temp_ops = saved;
}

TEST_F(RowCountTest, CommandsFirstInsertPlaces) {
    begin_command(false);
    int16_t blk = -1, slot = -1;
    EXPECT_FALSE(trans_cmd_insert_start(s, 0, blk, slot));
    own->cmd_id = 5;
    trans_count_insert_at(s, 0, 3);
    trans_count_insert_at(s, 0, 4);  // not the command's first
    own->cmd_id = 6;
    trans_count_insert_at(s, 1, 0);
    struct Case {
        uint32_t from;
        bool found;
        int16_t blk, slot;
    } cases[] = {{0, true, 0, 3}, {5, true, 0, 3}, {6, true, 1, 0}, {7, false, -1, -1}};
    for (const Case& c : cases) {
        blk = slot = -1;
        EXPECT_EQ(trans_cmd_insert_start(s, c.from, blk, slot), c.found) << c.from;
        EXPECT_EQ(blk, c.blk) << c.from;
        EXPECT_EQ(slot, c.slot) << c.from;
    }
    EXPECT_EQ(trans_store_rownum(s), 50 + 3);
    commit_trans(nullptr);
}

// Commands nested deeper than any fixed number (procedural code running statements inside
// a statement), with rollbacks between them: every command's place stays, so the
// outermost statement still finds where its own rows begin and a statement of any depth
// finds its own, not an earlier command's rows as new.
TEST_F(RowCountTest, EveryCommandsPlaceKeptAtAnyDepth) {
    begin_command(false);
    constexpr uint32_t kCommands = 600;  // past the inline places and one spill page
    for (uint32_t k = 1; k <= kCommands; k++) {
        own->cmd_id = k * 2;  // gaps: commands that inserted nothing here
        trans_count_insert_at(s, int(k), int(k % 7));
        trans_count_insert_at(s, int(k), int(k % 7) + 1);
        if (k % 50 == 0) settle_cmd_row_counts(own);  // a rolled-back command keeps its place
        else bank_row_counts(own);
    }
    own->cmd_id = 3;  // an older number never reorders the places
    trans_count_insert_at(s, 9999, 0);
    for (uint32_t from = 0; from <= kCommands * 2 + 1; from++) {
        int16_t blk = -1, slot = -1;
        const uint32_t k = from <= 2 ? 1 : (from + 1) / 2;  // first command numbered from or later
        if (k > kCommands) {
            EXPECT_FALSE(trans_cmd_insert_start(s, from, blk, slot)) << from;
            continue;
        }
        ASSERT_TRUE(trans_cmd_insert_start(s, from, blk, slot)) << from;
        EXPECT_EQ(blk, int16_t(k)) << from;
        EXPECT_EQ(slot, int16_t(k % 7)) << from;
    }
    EXPECT_EQ(trans_store_rownum(s), 50 + int64_t(kCommands) * 2 + 1 - 2 * (kCommands / 50));
    commit_trans(nullptr);
}

TEST_F(RowCountTest, ReplayAndUndoOfTheItem) {
    uint8_t item[XROW_NUM_SIZE] = {};
    put_u16le(item, XC_ROW_NUM);
    put_u32le(item + 28, 5);
    put_u32le(item + 32, 123);
    put_u32le(item + 36, uint32_t(-7));
    EXPECT_EQ(redo_set_row_num(item), 1);
    EXPECT_EQ(s->ROW_NUM, 123);
    undo_set_row_num(item);
    EXPECT_EQ(s->ROW_NUM, 130);
    put_u32le(item + 28, 77);  // no such store: nothing, still 1
    EXPECT_EQ(redo_set_row_num(item), 1);
    undo_set_row_num(item);
}

}  // namespace
