// Proxies of other nodes' transactions, the control messages between a root and its
// participants, kills, the orphan cleanup and node death. Node 2 is scripted through a
// recording transport table: what this node sends is recorded, and what node 2 sends is
// handed to the receiving entry points as the transport would.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/os/file_io.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/byte_order.h"
#include "core/mutex_guard.h"
#include "txn/recovery/checkpoint.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_int.h"
#include "txn/redo/redo_writer.h"
#include "txn/storage_seam.h"
#include "txn/txn_init.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock.h"
#include "txn/recovery/recovery.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/trans/trans_owed_test_hooks.h"
#include "txn/trans/trans_proxy.h"
#include "txn/undo/undo.h"
#include "undo_fixture.h"

namespace {

// ---- rows: a tag written in a transaction is visible until its undo item is applied

std::mutex rows_mu;
std::set<uint32_t> rows;

bool row_undo(const void* item, int) {
    std::lock_guard<std::mutex> g(rows_mu);
    rows.erase(get_u32le(static_cast<const uint8_t*>(item) + 36));
    return true;
}
void write_row(uint32_t tag) {
    TransCtl* c = _curr_thd->trans;
    uint8_t v[40] = {};
    undo_item_head(v, UNDO_HEAP_INSERT, c->last_undo_pos, c->trans_id, int32_t(c->cmd_id));
    put_u32le(v + 36, tag);
    c->last_undo_pos = write_undo_item(&c->undo_log, v, sizeof v);
    std::lock_guard<std::mutex> g(rows_mu);
    rows.insert(tag);
}
bool has_row(uint32_t tag) {
    std::lock_guard<std::mutex> g(rows_mu);
    return rows.count(tag) != 0;
}

// ---- node 2 (and 3) as seen through the transport table

struct Sent {
    uint16_t node;
    uint64_t trans_id;
    int code, arg1;
};
struct Net {
    std::mutex mu;
    std::vector<Sent> sent;
    std::vector<std::string> calls;
    std::vector<std::string> order;  // the calls and the codes sent ("send <code>"), as they went
    std::atomic<bool> auto_answer{false};  // participants answer every control at once
    std::atomic<bool> answer_prepares{true};  // participants answer a commit's prepare at once
    void clear() {
        std::lock_guard<std::mutex> g(mu);
        sent.clear();
        calls.clear();
        order.clear();
    }
    std::vector<Sent> take() {
        std::lock_guard<std::mutex> g(mu);
        std::vector<Sent> v;
        v.swap(sent);
        return v;
    }
    bool sent_code(int code) {
        std::lock_guard<std::mutex> g(mu);
        for (auto& s : sent)
            if (s.code == code) return true;
        return false;
    }
};
Net& net() {
    static Net n;
    return n;
}
void fake_send(uint16_t node, uint64_t tid, int code, int a1, int) {
    {
        std::lock_guard<std::mutex> g(net().mu);
        net().sent.push_back({node, tid, code, a1});
        net().order.push_back("send " + std::to_string(code));
    }
    if (code >= RTRANS_COMMIT && code <= RTRANS_ROLLBACK_CMD && net().auto_answer) on_rtrans_answer(node, tid);
    if (code == RTRANS_PREPARE && (net().auto_answer || net().answer_prepares)) on_rtrans_answer(node, tid, 1);
}
// The thread whose wait for another node's answer a kill ended last (the transport's
// abort_remote_wait).
std::atomic<Thd*> remote_wait_ended{nullptr};

void fake_call(const char* what, int node, uint64_t tid) {
    std::lock_guard<std::mutex> g(net().mu);
    net().calls.push_back(std::string(what) + " " + std::to_string(node) + " " + std::to_string(tid));
    net().order.push_back(net().calls.back());
}
const RtransNetOps fake_net = {
    fake_send,
    [](int node, uint64_t tid) { fake_call("kill_proxy_thds", node, tid); },
    [](int node, uint64_t tid) {
        fake_call("kill_proxy_trans", node, tid);
        net().auto_answer = true;  // the proxy is gone: the participant answers what follows
    },
    [](int node, uint64_t tid) { fake_call("kill_root_trans", node, tid); },
    [](Thd* t, uint64_t) { remote_wait_ended = t; },
    []() -> int64_t { return 0x40; },
    nullptr,
};

TransHdr hdr(uint64_t tid, uint32_t cmd, int sp = 0, int iso = 1, bool defer = false, bool ro = false,
             uint16_t node = 2, uint64_t outer = 0) {
    TransHdr h{};
    h.trans_id = tid;
    h.outer_id = outer;
    h.node = node;
    h.sp_level = int16_t(sp);
    h.cmd_id = cmd;
    h.iso_level = int16_t(iso);
    h.defer_begin = defer;
    h.read_only_cmd = ro;
    return h;
}

RtransMsg msg(uint16_t from, int code, uint64_t tid, int arg1 = 0) { return RtransMsg{from, code, arg1, 0, tid}; }

struct ProxyTest : UndoTest {
    CluNode saved_nodes[4];
    std::vector<std::pair<uint16_t, uint64_t>> keys;  // proxies a test made
    int saved_pause = kill_trans_pause_ms;

    void start() override {
        UndoTest::start();
        for (int n = 0; n < 4; n++) saved_nodes[n] = clu_nodes[n];
        for (int n = 1; n <= 3; n++) {
            clu_nodes[n].node_id = n;
            clu_nodes[n].state = NODE_STATE_ALIVE;
        }
        undo_register_applier(UNDO_HEAP_INSERT, row_undo);
        rows.clear();
        net().clear();
        net().auto_answer = false;
        net().answer_prepares = true;
        rtrans_net_ops = &fake_net;
        kill_trans_pause_ms = 20;
    }
    void TearDown() override {
        net().auto_answer = true;
        bind_trans(own);
        for (auto& k : keys) {
            try {
                // A prepared part is the root's to end: its abort (code 7) does.
                TransCtl* p = find_proxy_trans(k.first, k.second);
                if (p && p->prepared) rtrans_handle_msg(msg(k.first, RTRANS_ABORT, k.second));
                else abort_proxy_trans(k.first, k.second);
            } catch (OMEx&) {
                clear_error_slot();
            }
        }
        rtrans_net_ops = &rtrans_net_local;
        kill_trans_pause_ms = saved_pause;
        for (int n = 0; n < 4; n++) clu_nodes[n] = saved_nodes[n];
        UndoTest::TearDown();
    }
    // A request of node h.node served as a handler does: the thread joins the proxy,
    // works in it, and goes back to its own transaction.
    TransCtl* serve(const TransHdr& h, const std::function<void()>& work = {}) {
        keys.push_back({h.node, h.trans_id});
        trans_hdr_touch(h);
        TransCtl* p = _curr_thd->trans;
        if (work) work();
        bind_trans(own);
        return p;
    }
    static std::vector<int> codes(const std::vector<Sent>& v) {
        std::vector<int> c;
        for (auto& s : v) c.push_back(s.code);
        return c;
    }
};

// A thread with a record and a transaction of its own (begun and writing), which runs
// fn in it and records the error it ended with; the transaction is left for the test.
struct Worker {
    std::thread t;
    std::atomic<Thd*> thd{nullptr};
    std::atomic<bool> done{false};
    std::atomic<int> level{0}, number{0};
    TransCtl* c = nullptr;
    void run(std::function<void(TransCtl*)> fn) {
        c = TransTest::new_trans(1);
        t = std::thread([this, fn] {
            Thd* me = thd_create(3, 32 * 1024, false);
            me->own_trans = c;
            bind_trans(c);
            begin_command(false);
            thd = me;
            try {
                fn(c);
            } catch (OMEx&) {
                level = me->err_level;
                number = me->err_no;
                clear_error_slot();
            }
            bind_trans(nullptr);
            me->own_trans = nullptr;
            done = true;
            thd_destroy(me);
        });
        while (!thd) std::this_thread::yield();
    }
    // The error number the work ended with (0: none), once it ended; -1 when it did not.
    int result() { return eventually([&] { return done.load(); }) ? number.load() : -1; }
    bool waits_in(int state) {
        return eventually([&] { return thd.load() && thd.load()->wait_state == state; });
    }
    void finish() {
        t.join();
        clean_trans(c);
        release_trans_ctl(c);
    }
};

// Commits c as a request does: the error number it ended with (0: committed); with
// abort, a failed commit is then rolled back as the request handler's error path does.
int commit_as_handler(TransCtl* c, bool abort) {
    try {
        commit_trans(c);
        return 0;
    } catch (OMEx&) {
        const int err = _curr_thd->err_no;
        clear_error_slot();
        if (abort) abort_trans(c);
        return err;
    }
}

// A worker's transaction that writes tag, lists nodes 2 and 3 as participants and
// commits as a request does (before runs just ahead of the commit).
struct PartsCommit {
    Worker w;
    std::atomic<uint64_t> tid{0};
    std::atomic<int> err{-1};
    void run(uint32_t tag, bool abort, std::function<void(TransCtl*)> before = {}) {
        w.run([this, tag, abort, before](TransCtl* c) {
            tid = c->trans_id;
            write_row(tag);
            create_rtrans_stub(c, 2, 0);
            create_rtrans_stub(c, 3, 0);
            if (before) before(c);
            err = commit_as_handler(c, abort);
        });
    }
};

// ---- the proxy table

TEST_F(ProxyTest, ARequestMakesAProxyTheNextFindsAndTheHeaderIsTaken) {
    int n0 = proxy_trans_count();
    TransCtl* p = serve(hdr(500, 1), [] { write_row(1); });
    ASSERT_NE(p, own);
    EXPECT_EQ(find_proxy_trans(2, 500), p);
    EXPECT_EQ(p->root_nid, 2);
    EXPECT_EQ(p->root_trans_id, 500u);
    EXPECT_TRUE(p->active);
    EXPECT_NE(p->trans_id, 0u);
    EXPECT_EQ(p->cmd_id, 1u);
    EXPECT_EQ(p->defer_begin, 0);
    EXPECT_EQ(proxy_trans_count(), n0 + 1);
    uint64_t own_id = p->trans_id;

    // the next request of the key joins the same proxy and takes its levels
    EXPECT_EQ(serve(hdr(500, 1, 3, 2)), p);
    EXPECT_EQ(p->sp_level, 3);
    EXPECT_EQ(p->iso_level, 2);
    EXPECT_EQ(p->trans_id, own_id);
    EXPECT_EQ(proxy_trans_count(), n0 + 1);

    // a key that differs only in its node is another proxy
    TransCtl* q = serve(hdr(500, 1, 0, 1, false, false, 3));
    EXPECT_NE(q, p);
    EXPECT_EQ(find_proxy_trans(3, 500), q);

    // a reading request finds only what exists, and makes nothing
    EXPECT_FALSE(try_touch_proxy_trans(2, 501, 0, 1, 1, true, true));
    EXPECT_EQ(_curr_thd->trans, own);
    EXPECT_EQ(proxy_trans_count(), n0 + 2);
    EXPECT_TRUE(try_touch_proxy_trans(2, 500, 0, 1, 1, true, true));
    EXPECT_EQ(_curr_thd->trans, p);
    bind_trans(own);

    // a header of this node binds the local transaction and never makes a proxy
    begin_command(false);
    TransCtl* other = new_trans(1);
    bind_trans(other);
    touch_proxy_trans(uint16_t(my_node_id), own->trans_id, 0, 0, 5, 1, false, false);
    EXPECT_EQ(_curr_thd->trans, own);
    bind_trans(other);
    touch_proxy_trans(uint16_t(my_node_id), own->trans_id + 777, 0, 0, 5, 1, false, false);
    EXPECT_EQ(_curr_thd->trans, other);  // not active: nothing changes
    bind_trans(own);
    release_trans_ctl(other);
    EXPECT_EQ(proxy_trans_count(), n0 + 2);
}

TEST_F(ProxyTest, ANewCommandNumberBanksRowCountsAndAWriteUnderReadOnlyIsRefused) {
    OwnStores st;
    Store* s = st.make(10, 0);
    TransCtl* p = serve(hdr(510, 7), [&] { trans_count_insert(s); });
    ASSERT_NE(p->row_counts, nullptr);
    EXPECT_EQ(p->row_counts->cmd_ins, 1);
    serve(hdr(510, 7));  // the same command: nothing begun, nothing banked
    EXPECT_EQ(p->row_counts->cmd_ins, 1);
    serve(hdr(510, 8));
    EXPECT_EQ(p->row_counts->cmd_ins, 0);
    EXPECT_EQ(p->row_counts->level_ins[0], 1);
    EXPECT_EQ(p->cmd_id, 8u);
    abort_proxy_trans(2, 510);
    EXPECT_EQ(find_proxy_trans(2, 510), nullptr);
    st.release();

    // READ ONLY: reading is fine, a writing command raises 849
    TransCtl* r = serve(hdr(520, 1, 0, 0, true, true));
    EXPECT_EQ(r->defer_begin, 1);
    keys.push_back({2, 520});
    EXPECT_THROW(trans_hdr_touch(hdr(520, 2, 0, 0, false, false)), OMEx);
    EXPECT_EQ(_curr_thd->err_no, ERR_WRITE_IN_READ_ONLY_TRAN);
    clear_error_slot();
    bind_trans(own);
}

TEST_F(ProxyTest, AnAutonomousCallerLinksToTheProxyOfItsOuterTransaction) {
    // without a proxy of the outer transaction the flags are still cleared
    TransCtl* a = serve(hdr(531, 1, 0, 1, true, true, 2, 529));
    EXPECT_EQ(a->defer_begin, 0);
    EXPECT_EQ(a->read_only_cmd, 0);
    EXPECT_EQ(a->outer, nullptr);
    TransCtl* o = serve(hdr(530, 1));
    TransCtl* i = serve(hdr(532, 1, 0, 1, true, true, 2, 530));
    EXPECT_EQ(i->outer, o);
    EXPECT_EQ(o->inner, i);
    i->outer = nullptr;
    o->inner = nullptr;
}

// ---- control messages on the participant

TEST_F(ProxyTest, ControlsFromTheRootCommitOrRollBackTheProxyAndAreAnswered) {
    struct Step {
        const char* what;
        RtransMsg m;
        std::vector<uint32_t> visible, gone;
        bool proxy_left;
    };
    serve(hdr(600, 1), [] { write_row(10); });
    serve(hdr(601, 1), [] { write_row(20); });
    serve(hdr(602, 1), [] { write_row(30); });
    serve(hdr(603, 1, 0, 1, true, true));  // only read
    std::vector<Step> steps = {
        {"prepare: the part stays, on disk", msg(2, RTRANS_PREPARE, 600), {10}, {}, true},
        {"commit", msg(2, RTRANS_COMMIT, 600), {10}, {}, false},
        {"prepare of a proxy that only read", msg(2, RTRANS_PREPARE, 603), {}, {}, true},
        {"prepare without a proxy", msg(2, RTRANS_PREPARE, 698), {}, {}, false},
        {"rollback: undone, the proxy stays", msg(2, RTRANS_ROLLBACK, 601), {}, {20}, true},
        {"savepoint", msg(2, RTRANS_SAVEPOINT, 602, 1), {30}, {}, true},
        {"a proxy that only read rolls back no command", msg(2, RTRANS_ROLLBACK_CMD, 603, 1), {}, {}, true},
        {"no such proxy", msg(2, RTRANS_COMMIT, 699), {}, {}, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        rtrans_handle_msg(s.m);
        for (uint32_t t : s.visible) EXPECT_TRUE(has_row(t));
        for (uint32_t t : s.gone) EXPECT_FALSE(has_row(t));
        EXPECT_EQ(find_proxy_trans(2, s.m.trans_id) != nullptr, s.proxy_left);
        auto sent = net().take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].node, 2);
        EXPECT_EQ(sent[0].trans_id, s.m.trans_id);
        EXPECT_EQ(sent[0].code, RTRANS_ANSWER);
        EXPECT_EQ(sent[0].arg1, 1);
        EXPECT_EQ(_curr_thd->trans, own);
    }
    TransCtl* p = find_proxy_trans(2, 602);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sp_level, 1);
    // work after the savepoint, then a rollback to it and of a later command
    serve(hdr(602, 2, 1), [] { write_row(31); });
    rtrans_handle_msg(msg(2, RTRANS_ROLLBACK_TO, 602, 1));
    EXPECT_FALSE(has_row(31));
    EXPECT_TRUE(has_row(30));
    serve(hdr(602, 3, 1), [] { write_row(32); });
    rtrans_handle_msg(msg(2, RTRANS_ROLLBACK_CMD, 602, 3));
    EXPECT_FALSE(has_row(32));
    EXPECT_TRUE(has_row(30));
    rtrans_handle_msg(msg(2, RTRANS_COMMIT, 602));
    EXPECT_TRUE(has_row(30));
    EXPECT_EQ(codes(net().take()), (std::vector<int>{10, 10, 10}));
    EXPECT_EQ(find_proxy_trans(2, 602), nullptr);
}

TEST_F(ProxyTest, MalformedAndForeignControlsChangeNothing) {
    serve(hdr(610, 1), [] { write_row(40); });
    // unknown codes, and an abort from a node that is not the proxy's root
    for (RtransMsg m : {msg(2, 0, 610), msg(2, 13, 610), msg(2, -1, 610), msg(2, 99, 610), msg(3, RTRANS_ABORT, 610),
                        msg(2, RTRANS_ROOT_LOCKS, 610)}) {
        rtrans_handle_msg(m);
        deliver_rtrans_msg(m);
    }
    EXPECT_NE(find_proxy_trans(2, 610), nullptr);
    EXPECT_TRUE(has_row(40));
    EXPECT_TRUE(net().take().empty());
    // the root's abort ends it
    rtrans_handle_msg(msg(2, RTRANS_ABORT, 610));
    EXPECT_EQ(find_proxy_trans(2, 610), nullptr);
    EXPECT_FALSE(has_row(40));
}

TEST_F(ProxyTest, AControlThatFailsEndsTheProxyAndIsStillAnswered) {
    auto refuse = [](void*, bool) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); };
    // a commit whose deferred work fails: rolled back and ended, not left out of the
    // table with its locks
    serve(hdr(620, 1), [&] {
        write_row(41);
        on_trans_commit(refuse, nullptr);
    });
    // a command rollback whose failure work fails
    serve(hdr(621, 1), [&] {
        write_row(42);
        on_cmd_err(refuse, nullptr);
    });
    for (RtransMsg m : {msg(2, RTRANS_COMMIT, 620), msg(2, RTRANS_ROLLBACK_CMD, 621, 1)}) {
        SCOPED_TRACE(m.code);
        rtrans_handle_msg(m);
        EXPECT_EQ(find_proxy_trans(2, m.trans_id), nullptr);
        auto sent = net().take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, RTRANS_ANSWER);
        EXPECT_EQ(sent[0].trans_id, m.trans_id);
        EXPECT_EQ(_curr_thd->trans, own);
        EXPECT_EQ(_curr_thd->err_no, 0);
    }
    EXPECT_FALSE(has_row(41));
    std::string trace = trace_text();
    EXPECT_NE(trace.find("commit of proxy (rnid=2 rtid=620) failed"), std::string::npos);
    EXPECT_NE(trace.find("control code 5 of trans 621 from node 2 failed"), std::string::npos);
}

// The items of the log from pos on with the given code, as (origin, global id, id, flags).
std::vector<std::array<uint64_t, 4>> logged(uint64_t pos, uint16_t code) {
    std::vector<std::array<uint64_t, 4>> out;
    flush_redo_log(0);
    while (uint8_t* it = static_cast<uint8_t*>(read_x(1, &pos))) {
        if (get_u16le(it) == code)
            out.push_back({get_u16le(it + 16), get_u64le(it + 24), get_u64le(it + 32), it[XCOMMIT_FLAGS_OFF]});
        mc_free(it);
    }
    return out;
}

TEST_F(ProxyTest, APreparedPartIsOnDiskBeforeItsAnswerAndItsCommitFollowsTheRoot) {
    TransCtl* p = serve(hdr(640, 1), [] { write_row(43); });
    TransCtl* q = serve(hdr(641, 1), [] { write_row(44); });
    const uint64_t from = xlog_put_pos(), tid = p->trans_id, tid2 = q->trans_id;
    rtrans_handle_msg(msg(2, RTRANS_PREPARE, 640));
    // answered only once the mark, and so the part logged before it, is durable
    EXPECT_GE(xlog_wrt_pos(), xlog_put_pos());
    auto sent = net().take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, RTRANS_ANSWER);
    EXPECT_EQ(sent[0].arg1, 1);
    EXPECT_EQ(logged(from, XC_TRANS_PREPARE), (std::vector<std::array<uint64_t, 4>>{{2, 640, tid, 0}}));
    // the prepared part's commit says it followed its root's decision; an unprepared one
    // (the end of a rolled-back part) does not
    rtrans_handle_msg(msg(2, RTRANS_COMMIT, 640));
    rtrans_handle_msg(msg(2, RTRANS_ROLLBACK, 641));
    rtrans_handle_msg(msg(2, RTRANS_COMMIT, 641));
    EXPECT_EQ(logged(from, XC_TRANS_COMMIT),
              (std::vector<std::array<uint64_t, 4>>{{2, 640, tid, XCOMMIT_DECIDED}, {2, 641, tid2, 0}}));
    EXPECT_TRUE(has_row(43));
    EXPECT_FALSE(has_row(44));
}

// ---- the root's side

// Before its prepare a root lists to each participant the global locks it holds in a
// writing mode (code 13, the id's low half first), on the line the prepare follows: a
// part its death leaves in doubt takes them over. A shared lock is not listed.
TEST_F(ProxyTest, ARootListsItsWritingGlobalLocksToEachParticipantAheadOfItsPrepare) {
    const uint64_t written = lock_res_id(2, 7201), read = lock_res_id(2, 7202);
    const int32_t low = int32_t(uint32_t(written | LOCK_GLOBAL_BIT));
    net().auto_answer = true;
    PartsCommit pc;
    pc.run(81, true, [&](TransCtl*) {
        ASSERT_EQ(glock(written, LOCK_IX, -1), LOCK_GRANTED);
        ASSERT_EQ(glock(read, LOCK_S, -1), LOCK_GRANTED);
    });
    EXPECT_EQ(pc.w.result(), 0);
    EXPECT_EQ(pc.err.load(), 0);
    std::map<uint16_t, std::vector<std::pair<int, int>>> to;
    for (const Sent& m : net().take()) to[m.node].push_back({m.code, m.code == RTRANS_ROOT_GLOCK ? m.arg1 : 0});
    for (uint16_t node : {2, 3}) {
        SCOPED_TRACE(node);
        ASSERT_GE(to[node].size(), 2u);
        EXPECT_EQ(to[node][0], std::make_pair(int(RTRANS_ROOT_GLOCK), low));
        EXPECT_EQ(to[node][1].first, RTRANS_PREPARE);
        EXPECT_EQ(std::count_if(to[node].begin(), to[node].end(),
                                [](const std::pair<int, int>& c) { return c.first == RTRANS_ROOT_GLOCK; }),
                  1);
    }
    pc.w.finish();
}

// A commit with participants asks each to prepare, and writes its record (marked as the
// decision, on disk) and tells them to commit only once every one answered prepared; a
// refusal, a participant down, one dying meanwhile or one this node is cut off from fails
// the commit with 1125 before anything is decided, and the caller's rollback undoes the
// transaction everywhere; cut off from one after the decision, the commit stays but its
// client is told that the outcome is unknown.
TEST_F(ProxyTest, ACommitDecidesOnlyOnceEveryParticipantPreparedIt) {
    enum How { ALL_PREPARE, ONE_REFUSES, ONE_DIES, ONE_DOWN, ONE_CUT_OFF, CUT_OFF_AFTER };
    const struct {
        const char* what;
        How how;
        int err;
    } cases[] = {
        {"both prepare", ALL_PREPARE, 0},
        {"node 3 cannot prepare", ONE_REFUSES, ERR_NODE_FAILED},
        {"node 3 dies before it answers", ONE_DIES, ERR_NODE_FAILED},
        {"node 3 is down already", ONE_DOWN, ERR_NODE_FAILED},
        {"node 3 cannot be reached before it answers", ONE_CUT_OFF, ERR_NODE_FAILED},
        {"node 3 cannot be reached after the decision", CUT_OFF_AFTER, ERR_COMMIT_UNKNOWN},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        net().clear();
        net().answer_prepares = false;
        net().auto_answer = k.how == ONE_DOWN;  // the rollback's controls are answered at once
        clu_nodes[3].state = k.how == ONE_DOWN ? NODE_STATE_DEAD : NODE_STATE_ALIVE;
        const uint64_t from = xlog_put_pos();
        PartsCommit pc;
        Worker& w = pc.w;
        std::atomic<uint64_t>& tid = pc.tid;
        std::atomic<int>& commit_err = pc.err;
        pc.run(80, true);
        if (k.how != ONE_DOWN) {
            ASSERT_TRUE(w.waits_in(24));
            EXPECT_EQ(codes(net().take()), (std::vector<int>{RTRANS_PREPARE, RTRANS_PREPARE}));
            on_rtrans_answer(2, tid, 1);
            if (k.how != ALL_PREPARE && k.how != CUT_OFF_AFTER) net().auto_answer = true;
            if (k.how == ONE_CUT_OFF) trans_on_node_silent(3);
            if (k.how == ONE_REFUSES) on_rtrans_answer(3, tid, 0);
            if (k.how == ONE_DIES) {
                clu_nodes[3].state = NODE_STATE_DYING;
                mark_dead_proxy(3);
                trans_on_node_dead(3);
            }
            if (k.how == ALL_PREPARE || k.how == CUT_OFF_AFTER) {
                EXPECT_FALSE(net().sent_code(RTRANS_COMMIT));  // not before the last one prepared
                on_rtrans_answer(3, tid, 1);
                ASSERT_TRUE(eventually([&] { return net().sent_code(RTRANS_COMMIT); }));
                // the decision is on disk before any participant hears of it
                EXPECT_EQ(logged(from, XC_TRANS_COMMIT),
                          (std::vector<std::array<uint64_t, 4>>{{1, tid, tid, XCOMMIT_DECIDED}}));
                EXPECT_GE(xlog_wrt_pos(), xlog_put_pos());
                on_rtrans_answer(2, tid);
                if (k.how == CUT_OFF_AFTER) trans_on_node_silent(3);
                else on_rtrans_answer(3, tid);
            }
        }
        EXPECT_EQ(w.result(), 0);
        EXPECT_EQ(commit_err.load(), k.err);
        EXPECT_EQ(has_row(80), k.err == 0 || k.how == CUT_OFF_AFTER);
        if (k.err && k.how != CUT_OFF_AFTER) {
            // the rollback's controls came first, and its end decided nothing
            auto sent = codes(net().take());
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.front(), RTRANS_ROLLBACK) << ::testing::PrintToString(sent);
            auto ends = logged(from, XC_TRANS_COMMIT);
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(ends[0][3], 0u);
        }
        w.finish();
        rows.clear();
    }
    clu_nodes[3].state = NODE_STATE_ALIVE;
}

// A commit that fails after every part prepared but before its record (a gather node
// refused the changes) decided nothing: the rollback's end record that follows must not
// carry the decision's mark, or a start would answer its parts committed.
TEST_F(ProxyTest, ACommitRefusedAfterThePrepareEndsWithoutTheDecisionsMark) {
    static const TransModiOps quiet = {[](TransCtl*, int, int) {}};
    const TransModiOps* saved_modi = trans_modi_ops;
    trans_modi_ops = &quiet;
    net().auto_answer = true;
    const uint64_t from = xlog_put_pos();
    Worker w;
    std::atomic<uint64_t> tid{0};
    std::atomic<int> commit_err{-1};
    w.run([&](TransCtl* c) {
        tid = c->trans_id;
        write_row(155);
        create_rtrans_stub(c, 2, 0);
        trans_add_modi_stub(c, 3);
        trans_modi_refused(c->trans_id, 3, ERR_NODE_FAILED);
        commit_err = commit_as_handler(c, true);
    });
    EXPECT_EQ(w.result(), 0);
    w.finish();
    trans_modi_ops = saved_modi;
    EXPECT_EQ(commit_err.load(), ERR_NODE_FAILED);
    EXPECT_FALSE(has_row(155));
    auto sent = codes(net().take());
    EXPECT_EQ(sent.front(), RTRANS_PREPARE) << ::testing::PrintToString(sent);
    EXPECT_EQ(logged(from, XC_TRANS_COMMIT), (std::vector<std::array<uint64_t, 4>>{{1, tid, tid, 0}}));
}

// A root whose participant died before it answered the decided commit still owes that
// participant the outcome: the part waits in doubt and asks this node (at the next start
// of nodes together, or while this node runs), so the decision stays in the stretch this
// node replays, past checkpoints and across an orderly stop (then not recorded clean),
// and is told again to the node once it runs, until it answered.
TEST_F(ProxyTest, ARootKeepsTheOutcomeADeadParticipantMissedInItsReplayedLogUntilEveryNodeRuns) {
    const int saved_stage = clu_proc_stage.load(), saved_node_num = clu_node_num;
    clu_node_num = 3;
    clu_proc_stage = 2;
    // This fixture's undo tables lie past their small files, so its buffers cannot be
    // written: the checkpoints here take the log's side only.
    const TxnStorageOps* saved_ops = txn_storage_ops;
    TxnStorageOps ops = *txn_storage_ops;
    ops.flush_buffs = [](uint32_t) { return true; };
    txn_storage_ops = &ops;
    // The decided commit of the transaction tid in the log a start replays after a
    // checkpoint taken now (0: the decision is no longer there).
    auto replayed_after_checkpoint = [](uint64_t tid) {
        forcibly_checkpoint(true);
        auto v = logged(g_ctl_var.CHKPT_XPOS, XC_TRANS_COMMIT);
        return std::count(v.begin(), v.end(), std::array<uint64_t, 4>{1, tid, tid, XCOMMIT_DECIDED});
    };
    auto put_other_work = [] {
        auto it = make_item(1000, 9);
        reg_redo_item(it.data(), 1000);
    };
    // Node 2 commits its part; node 3 dies with its part prepared, before it answers.
    auto commit_missed_by_node_3 = [&](uint32_t tag) -> uint64_t {
        net().clear();
        clu_nodes[3].state = NODE_STATE_ALIVE;
        Worker w;
        std::atomic<uint64_t> tid{0};
        w.run([&](TransCtl* c) {
            tid = c->trans_id;
            write_row(tag);
            create_rtrans_stub(c, 2, 0);
            create_rtrans_stub(c, 3, 0);
            commit_trans(c);
        });
        EXPECT_TRUE(eventually([&] { return net().sent_code(RTRANS_COMMIT); }));
        for (const Sent& m : net().take()) {
            if (m.code == RTRANS_COMMIT) {
                EXPECT_EQ(m.arg1, 1) << "a decided part answers once its record is on disk";
            }
        }
        on_rtrans_answer(2, tid);
        clu_nodes[3].state = NODE_STATE_DYING;
        mark_dead_proxy(3);
        trans_on_node_dead(3);
        clu_nodes[3].state = NODE_STATE_DEAD;
        EXPECT_EQ(w.result(), 0);
        w.finish();
        EXPECT_TRUE(has_row(tag));
        return tid;
    };

    {
        SCOPED_TRACE("node 3 comes back");
        const uint64_t tid = commit_missed_by_node_3(90);
        EXPECT_EQ(trans_owed_count(), 1u);
        EXPECT_EQ(replayed_after_checkpoint(tid), 1);
        put_other_work();
        EXPECT_EQ(replayed_after_checkpoint(tid), 1) << "put again before the checkpoint passed its copy";
        EXPECT_EQ(replayed_after_checkpoint(tid), 1) << "an idle checkpoint keeps the copy";
        clu_nodes[3].state = NODE_STATE_ALIVE;
        clu_proc_stage = 1;  // still starting: nothing is told before this node runs
        put_other_work();
        EXPECT_EQ(replayed_after_checkpoint(tid), 1);
        EXPECT_FALSE(net().sent_code(RTRANS_COMMIT));
        clu_proc_stage = 2;
        put_other_work();
        EXPECT_EQ(replayed_after_checkpoint(tid), 1) << "kept until node 3 says its part committed";
        auto sent = net().take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].node, 3);
        EXPECT_EQ(sent[0].code, RTRANS_COMMIT);
        EXPECT_EQ(sent[0].trans_id, tid);
        EXPECT_EQ(sent[0].arg1, 1) << "strict: the answer means its record is on disk";
        on_rtrans_answer(2, tid);  // a node the outcome is not owed to settles nothing
        EXPECT_EQ(trans_owed_count(), 1u);
        on_rtrans_answer(3, tid);
        EXPECT_EQ(trans_owed_count(), 0u);
        put_other_work();
        EXPECT_EQ(replayed_after_checkpoint(tid), 0) << "forgotten once node 3 answered";
    }
    {
        SCOPED_TRACE("a commit every participant answered owes nothing");
        net().clear();
        net().auto_answer = true;
        Worker w;
        w.run([&](TransCtl* c) {
            write_row(91);
            create_rtrans_stub(c, 2, 0);
            create_rtrans_stub(c, 3, 0);
            commit_trans(c);
        });
        EXPECT_EQ(w.result(), 0);
        w.finish();
        net().auto_answer = false;
        EXPECT_EQ(trans_owed_count(), 0u);
    }
    {
        SCOPED_TRACE("the root stops while node 3 is away");
        const uint64_t tid = commit_missed_by_node_3(92);
        g_ctl_var.state = CTL_STATE_RUNNING;
        EXPECT_EQ(replayed_after_checkpoint(tid), 1);
        const uint64_t chkpt = g_ctl_var.CHKPT_XPOS;
        close_redo_log();
        EXPECT_EQ(g_ctl_var.state, CTL_STATE_RUNNING) << "a clean stop would replay nothing at the next start";
        EXPECT_EQ(g_ctl_var.CHKPT_XPOS, chkpt);
        // the next start replays from there and answers node 3's part committed
        test_trans_owed_forget();
        init_redo_mgr();
        open_redo_log(g_ctl_var.CHKPT_XPOS);
        const int saved_max = max_node_num;
        max_node_num = 3;
        xlog_rollforward(0, 0);
        max_node_num = saved_max;
        EXPECT_EQ(chk_mtrans_commit(tid), 1);
        clean_repair();
        // Running again, the root answers a part's question with the commit it decided,
        // and an unknown transaction with an abort.
        net().clear();
        on_rtrans_alive_ask(3, tid);
        on_rtrans_alive_ask(3, tid + 1000);
        auto sent = net().take();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].code, RTRANS_COMMIT);
        EXPECT_EQ(sent[0].arg1, 1);
        EXPECT_EQ(sent[1].code, RTRANS_ABORT);
        // the replay cannot tell who heard it: owed to both other nodes until each answers
        on_rtrans_answer(3, tid);
        EXPECT_EQ(trans_owed_count(), 1u);
        clu_nodes[3].state = NODE_STATE_ALIVE;
        forcibly_checkpoint(true);
        on_rtrans_answer(2, tid);
        EXPECT_EQ(trans_owed_count(), 0u);
    }
    txn_storage_ops = saved_ops;
    clu_proc_stage = saved_stage;
    clu_node_num = saved_node_num;
}

// A root whose decision may not have reached its disk (the log failed at the record's
// sync) never acknowledges the commit: the caller hears that the outcome is unknown, no
// participant is told to commit, and the orphan cleanup's question about a prepared part
// is answered with its abort.
int sync_fails(int) {
    errno = EIO;
    return -1;
}
TEST_F(ProxyTest, ARootWhoseDecisionMayNotBeOnDiskAnswersUnknownAndTellsNoPartToCommit) {
    static const FileOps failing = [] {
        FileOps o = file_ops_default;
        o.fdatasync = sync_fails;
        return o;
    }();
    net().answer_prepares = false;
    PartsCommit pc;
    Worker& w = pc.w;
    std::atomic<uint64_t>& tid = pc.tid;
    std::atomic<int>& commit_err = pc.err;
    pc.run(96, false, [](TransCtl*) { flush_redo_log(0); });  // only the decision is left to sync
    ASSERT_TRUE(w.waits_in(24));
    file_ops = &failing;
    on_rtrans_answer(2, tid, 1);
    on_rtrans_answer(3, tid, 1);
    EXPECT_EQ(w.result(), 0);
    file_ops = &file_ops_default;
    EXPECT_EQ(commit_err.load(), ERR_COMMIT_UNKNOWN);
    auto sent = codes(net().take());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), int(RTRANS_PREPARE)), 2) << ::testing::PrintToString(sent);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), int(RTRANS_COMMIT)), 0) << ::testing::PrintToString(sent);
    // The record may be on disk: the parts are neither told to commit nor answered with an
    // abort; they wait in doubt for this node's restart, whose replay settles them.
    on_rtrans_alive_ask(2, tid);
    EXPECT_EQ(codes(net().take()), std::vector<int>{});
    EXPECT_EQ(trans_owed_count(), 1u);
    w.finish();
    test_trans_owed_forget();
}

// Once the decided record is on disk the transaction is committed: a step after it that
// raises must not reach the caller's error path, whose rollback would undo the root's
// changes and tell its prepared parts to roll back beside a decision a start replays.
TEST_F(ProxyTest, ACommitThatFailsAfterItsDecidedRecordStaysCommittedEverywhere) {
    setenv("SV_FAULTS", "txn.commit.after_record:error", 1);
    init_fault_points();
    net().auto_answer = true;
    const uint64_t from = xlog_put_pos();
    PartsCommit pc;
    pc.run(97, true);
    EXPECT_EQ(pc.w.result(), 0);
    unsetenv("SV_FAULTS");
    init_fault_points();
    pc.w.finish();
    const uint64_t tid = pc.tid;
    EXPECT_EQ(pc.err.load(), 0);
    EXPECT_TRUE(has_row(97));
    auto sent = codes(net().take());
    EXPECT_EQ(sent, (std::vector<int>{RTRANS_PREPARE, RTRANS_PREPARE, RTRANS_COMMIT, RTRANS_COMMIT}))
        << ::testing::PrintToString(sent);
    EXPECT_EQ(logged(from, XC_TRANS_COMMIT), (std::vector<std::array<uint64_t, 4>>{{1, tid, tid, XCOMMIT_DECIDED}}));
    EXPECT_EQ(trans_owed_count(), 0u);  // both parts answered
    rows.clear();
}

// The same holds of a commit without participants: once its record is in the log, a step
// after it that raises (any later step, or the end record of its delayed index deletes,
// which cannot be put when the log failed or a kill ended its wait for room) is traced and
// the commit stands, as does the session's next one.
std::atomic<int> delays_run{0}, delays_ended{0};
const IdxDelayLogOps counting_delay_log = {[](TransCtl*, DeferredCall*) { return true; },
                                           [](uint64_t) { delays_ended++; },
                                           idx_delay_log_none.entries_of,
                                           idx_delay_log_none.log_kept,
                                           idx_delay_log_none.run_kept,
                                           idx_delay_log_none.log_settled,
                                           nullptr};
void delayed_delete(void*, bool) { delays_run++; }

TEST_F(ProxyTest, ALocalCommitThatFailsAfterItsRecordStaysCommitted) {
    const IdxDelayLogOps* saved_log = idx_delay_log_ops;
    idx_delay_log_ops = &counting_delay_log;
    const struct {
        const char* point;
        int ended;  // end records of the delayed deletes put
    } cases[] = {{"txn.commit.after_local_record", 2}, {"txn.commit.idx_delay_done", 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.point);
        setenv("SV_FAULTS", (std::string(k.point) + ":error").c_str(), 1);
        init_fault_points();
        delays_run = delays_ended = 0;
        const uint64_t from = xlog_put_pos();
        std::atomic<int> first{-1}, second{-1};
        std::atomic<uint64_t> tid{0};
        Worker w;
        w.run([&](TransCtl* c) {
            tid = c->trans_id;
            write_row(98);
            on_cmd_idx_delay(delayed_delete, nullptr);
            first = commit_as_handler(c, true);
            begin_command(false);
            write_row(99);
            on_cmd_idx_delay(delayed_delete, nullptr);
            second = commit_as_handler(c, true);
        });
        EXPECT_EQ(w.result(), 0);
        unsetenv("SV_FAULTS");
        init_fault_points();
        w.finish();
        EXPECT_EQ(first.load(), 0);
        EXPECT_EQ(second.load(), 0);
        EXPECT_TRUE(has_row(98));
        EXPECT_TRUE(has_row(99));
        EXPECT_EQ(delays_run.load(), 2);
        EXPECT_EQ(delays_ended.load(), k.ended);
        // one record each, and no rollback's end after either
        const auto ends = logged(from, XC_TRANS_COMMIT);
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_EQ(ends[0][2], tid.load());
        EXPECT_NE(trace_text().find("committed, but"), std::string::npos);
        rows.clear();
    }
    idx_delay_log_ops = saved_log;
}

// A local strict commit whose wait for its record ends without it (the log closes under
// it) cannot know whether the record reaches the disk: it answers that the outcome is
// unknown and leaves the work in place, for the next start to keep or undo by the record.
TEST_F(ProxyTest, ALocalCommitWhoseWaitForItsRecordEndsAnswersUnknownAndUndoesNothing) {
    FakeSession strict;
    strict.dbc.strict_commit = 1;
    strict.dbc.auto_commit = 1;
    std::atomic<int> err{-1};
    pthread_mutex_lock(&xlog.x_cycle_lock);  // the record is put but never written
    Worker w;
    w.run([&](TransCtl* c) {
        _curr_thd->session = &strict.dbc;
        write_row(96);
        err = commit_as_handler(c, true);
        _curr_thd->session = nullptr;
    });
    const bool waited = w.waits_in(10);
    xlog.flags.fetch_and(~XFLAG_RUNNING);  // as the log closes
    EXPECT_EQ(w.result(), 0);
    xlog.flags.fetch_or(XFLAG_RUNNING);
    pthread_mutex_unlock(&xlog.x_cycle_lock);
    w.finish();
    EXPECT_TRUE(waited);
    EXPECT_EQ(err.load(), ERR_COMMIT_UNKNOWN);
    EXPECT_TRUE(has_row(96));
    EXPECT_FALSE(w.c->active);
    rows.clear();
}

// A log that fails once a strict commit's record is on disk refuses the reset of its undo
// head: the commit is still answered as done, and the head is left for the next start,
// which finds the record and keeps the work.
void fail_the_log(TransCtl*) { xlog_set_failed("sync", xlog_wrt_pos(), EIO); }
const TransTempTableOps failing_after_record = {fail_the_log};

TEST_F(ProxyTest, ALogFailingAfterADurableCommitLeavesItsHeadAndAnswersDone) {
    const TransTempTableOps* saved = trans_temp_ops;
    trans_temp_ops = &failing_after_record;
    FakeSession strict;
    strict.dbc.strict_commit = 1;
    std::atomic<int> err{-1};
    std::atomic<int> head{0};
    Worker w;
    w.run([&](TransCtl* c) {
        _curr_thd->session = &strict.dbc;
        write_row(95);
        head = c->undo_log.head;
        err = commit_as_handler(c, true);
        _curr_thd->session = nullptr;
    });
    EXPECT_EQ(w.result(), 0);
    trans_temp_ops = saved;
    w.finish();
    EXPECT_EQ(err.load(), 0);
    EXPECT_TRUE(has_row(95));
    EXPECT_GT(head.load(), 0);
    EXPECT_NE(trace_text().find("its undo head is left to the next start"), std::string::npos);
    test_xlog_clear_failed();
    rows.clear();
}

// A kill that ends a commit's wait for answers (the administrator's kill of the
// transaction, or the client's cancel) comes once the commit is durable: the client is
// told that it committed, or, when a participant had not answered, that the outcome is
// unknown (that part is owed the outcome); nothing is rolled back, and the session's next
// request is not told that its transaction was aborted.
void await_gather_answers(TransCtl* c, int code, int) {
    if (code != 1) return;
    MutexGuard g(trans_op_mutex(c));
    for (XListLink* l = c->modi_stubs.first(); l != &c->modi_stubs; l = l->next) {
        reinterpret_cast<ModiStub*>(l)->state = MODI_STUB_AWAITED;
        c->modi_sent++;
    }
}
const TransModiOps awaiting_modi = {await_gather_answers};

TEST_F(ProxyTest, AKillDuringACommitsWaitForAnswersLeavesItCommittedAndSaysSo) {
    const TransModiOps* saved_modi = trans_modi_ops;
    trans_modi_ops = &awaiting_modi;
    const struct {
        const char* what;
        bool parts;  // nodes 2 and 3 take part (node 2 answers the commit); else node 3 gathers
        bool admin;  // kill_root_trans; else the client's cancel
        int err;
    } cases[] = {
        {"a gather node's answer, killed by the administrator", false, true, 0},
        {"a gather node's answer, cancelled by the client", false, false, 0},
        {"a participant's answer, killed by the administrator", true, true, ERR_COMMIT_UNKNOWN},
        {"a participant's answer, cancelled by the client", true, false, ERR_COMMIT_UNKNOWN},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        net().clear();
        net().auto_answer = false;
        const uint32_t tag = k.parts ? 111 : 110;
        std::atomic<uint64_t> tid{0};
        std::atomic<int> err{-1};
        Worker w;
        w.run([&](TransCtl* c) {
            tid = c->trans_id;
            write_row(tag);
            if (k.parts) {
                create_rtrans_stub(c, 2, 0);
                create_rtrans_stub(c, 3, 0);
            } else {
                trans_add_modi_stub(c, 3);
            }
            err = commit_as_handler(c, true);
        });
        ASSERT_TRUE(w.waits_in(k.parts ? 24 : 25));
        if (k.parts) on_rtrans_answer(2, tid);
        if (k.admin) {
            kill_root_trans(tid);
        } else {
            Thd* t = w.thd.load();
            t->kill_flag = KILL_BY_ADMIN;
            kill_trans_thd(t, tid);
        }
        EXPECT_EQ(w.result(), 0);
        w.finish();
        EXPECT_EQ(err.load(), k.err);
        EXPECT_TRUE(has_row(tag));
        EXPECT_EQ(int(w.c->killed), 0);
        EXPECT_EQ(trans_owed_count(), k.parts ? 1u : 0u);
        test_trans_owed_forget();
        rows.clear();
    }
    trans_modi_ops = saved_modi;
}

// An error path that aborts a block whose transaction has ended already (the caller of a
// commit that answered an error after its end, as an unknown outcome) leaves nothing
// marked on it: the block's next commit with participants still prepares them and decides.
TEST_F(ProxyTest, AnAbortAfterTheEndLeavesTheNextCommitDecided) {
    net().auto_answer = true;
    const uint64_t from = xlog_put_pos();
    std::atomic<uint64_t> tid{0};
    std::atomic<int> err{-1};
    Worker w;
    w.run([&](TransCtl* c) {
        write_row(120);
        commit_trans(c);
        abort_trans(c);  // as a request's error path does once the commit raised after its end
        begin_command(false);
        tid = c->trans_id;
        write_row(121);
        create_rtrans_stub(c, 2, 0);
        err = commit_as_handler(c, true);
    });
    EXPECT_EQ(w.result(), 0);
    w.finish();
    EXPECT_EQ(err.load(), 0);
    EXPECT_EQ(codes(net().take()), (std::vector<int>{RTRANS_PREPARE, RTRANS_COMMIT}));
    const auto ends = logged(from, XC_TRANS_COMMIT);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1][2], tid.load());
    EXPECT_EQ(ends[1][3], uint64_t(XCOMMIT_DECIDED));
    rows.clear();
}

TEST_F(ProxyTest, ARootSendsItsControlsToLiveParticipantsAndCountsTheirAnswers) {
    begin_command(false);
    write_row(50);
    create_rtrans_stub(own, 2, 0);
    create_rtrans_stub(own, 4, 0);  // node 4 is not alive: never sent to
    net().auto_answer = true;
    create_savepoint("a");
    write_row(51);
    rollback_cmd(int(own->cmd_id));
    rollback_trans_to("a");
    abort_trans(own);
    auto sent = net().take();
    EXPECT_EQ(codes(sent), (std::vector<int>{2, 5, 4, 3, 1}));
    for (auto& s : sent) {
        EXPECT_EQ(s.node, 2);
        EXPECT_NE(s.trans_id, 0u);
    }
    EXPECT_EQ(sent[0].arg1, 1);  // the new savepoint level
    EXPECT_EQ(sent[2].arg1, 1);  // back to level 1
    EXPECT_EQ(sent[4].arg1, 0);  // no strict commit
    EXPECT_FALSE(has_row(50));
    EXPECT_TRUE(xlist_empty(&own->proxy_stubs));  // given back with the end
}

TEST_F(ProxyTest, ACommitWaitsForEveryParticipantAndAStrangerDoesNotCount) {
    Worker w;
    std::atomic<uint64_t> tid{0};  // set by the worker while this thread waits for it
    w.run([&](TransCtl* c) {
        tid = c->trans_id;
        write_row(60);
        create_rtrans_stub(c, 2, 0);
        create_rtrans_stub(c, 3, 0);
        commit_trans(c);
    });
    ASSERT_TRUE(w.waits_in(24));
    EXPECT_TRUE(net().sent_code(RTRANS_COMMIT));
    on_rtrans_answer(4, tid);  // not a participant
    on_rtrans_answer(2, tid);
    on_rtrans_answer(2, tid);  // a repeated answer counts once
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(w.done);
    on_rtrans_answer(3, tid);
    EXPECT_EQ(w.result(), 0);
    EXPECT_TRUE(has_row(60));
    w.finish();
}

TEST_F(ProxyTest, ANodeDeathReleasesTheWaitsOnItAndEndsItsProxies) {
    // a commit waiting for the dead node's answer completes
    Worker w;
    w.run([&](TransCtl* c) {
        create_rtrans_stub(c, 2, 0);
        commit_trans(c);
    });
    ASSERT_TRUE(w.waits_in(24));
    // a replica-sync wait that includes the dead node ends with 1125
    Worker s;
    std::atomic<int> sync_result{-1};
    s.run([&](TransCtl* c) {
        create_rtrans_stub(c, 2, 1);
        sync_result = wait_sync_finish(c);
    });
    ASSERT_TRUE(s.waits_in(14));
    // proxies of the dead node are rolled back; those of a live root are asked about
    serve(hdr(700, 1), [] { write_row(70); });
    serve(hdr(701, 1, 0, 1, false, false, 3));
    net().clear();
    clu_nodes[2].state = NODE_STATE_DYING;
    mark_dead_proxy(2);
    EXPECT_EQ(s.c->dead_proxy_mark, 1);
    EXPECT_EQ(w.c->dead_proxy_mark, 1);
    trans_on_node_dead(2);
    ASSERT_TRUE(eventually([&] { return w.done.load() && s.done.load(); }));
    EXPECT_EQ(w.number, 0);
    EXPECT_EQ(sync_result, ERR_NODE_FAILED);
    EXPECT_EQ(find_proxy_trans(2, 700), nullptr);
    EXPECT_FALSE(has_row(70));
    EXPECT_NE(find_proxy_trans(3, 701), nullptr);
    auto sent = net().take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node, 3);
    EXPECT_EQ(sent[0].code, RTRANS_ALIVE_ASK);
    EXPECT_EQ(sent[0].trans_id, 701u);
    w.finish();
    s.finish();
}

// A part prepared here waits in doubt for its root's outcome through the root's death:
// neither the death, the orphan cleanup (old or very old), nor the kill of old
// transactions ends it, while an unprepared part of the same root is rolled back. Its
// mark moves with the checkpoints (it holds neither the position nor, so, the log), an
// orderly stop is not recorded clean, and once the root runs again the cleanup asks it
// and the part follows its answer.
TEST_F(ProxyTest, APreparedPartWaitsInDoubtThroughItsRootsDeathAndFollowsItsAnswer) {
    const TxnStorageOps* saved_ops = txn_storage_ops;
    TxnStorageOps ops = *txn_storage_ops;
    ops.flush_buffs = [](uint32_t) { return true; };  // this fixture's checkpoints take the log's side only
    txn_storage_ops = &ops;
    TransCtl* p = serve(hdr(720, 1), [] { write_row(72); });
    serve(hdr(721, 1), [] { write_row(73); });
    const uint64_t tid = p->trans_id;
    const uint64_t mark_at = xlog_put_pos();
    rtrans_handle_msg(msg(2, RTRANS_PREPARE, 720));
    net().clear();

    clu_nodes[2].state = NODE_STATE_DYING;
    mark_dead_proxy(2);
    trans_on_node_dead(2);
    clu_nodes[2].state = NODE_STATE_DEAD;
    EXPECT_EQ(find_proxy_trans(2, 721), nullptr);
    EXPECT_FALSE(has_row(73));
    ASSERT_EQ(find_proxy_trans(2, 720), p) << "a prepared part outlives its root's death";
    EXPECT_TRUE(has_row(72));

    p->start_time = sys_time - 100;
    clear_corpse_trans(nullptr);
    clear_corpse_trans(nullptr);
    const uint64_t next_id = g_ctl_var.TRANS_ID;
    g_ctl_var.TRANS_ID = tid + 134217728 + 1;  // very old: a live root would be asked to kill it
    clear_corpse_trans(nullptr);
    clear_corpse_trans(nullptr);
    g_ctl_var.TRANS_ID = next_id;
    kill_old_transs(xlog_put_pos());
    kill_old_trans(int64_t(tid));
    EXPECT_EQ(find_proxy_trans(2, 720), p);
    EXPECT_TRUE(has_row(72));
    EXPECT_TRUE(net().take().empty());
    EXPECT_TRUE(net().calls.empty()) << ::testing::PrintToString(net().calls);

    // the checkpoints pass the first mark, and a copy of it stays in the replayed stretch
    auto it = make_item(1000, 9);
    reg_redo_item(it.data(), 1000);
    forcibly_checkpoint(true);
    reg_redo_item(it.data(), 1000);
    forcibly_checkpoint(true);
    EXPECT_GT(g_ctl_var.CHKPT_XPOS, mark_at);
    EXPECT_EQ(logged(g_ctl_var.CHKPT_XPOS, XC_TRANS_PREPARE),
              (std::vector<std::array<uint64_t, 4>>{{2, 720, tid, 0}}));
    EXPECT_EQ(trans_in_doubt_count(), 1u);

    // the root runs again: the cleanup asks it, and its commit is followed
    clu_nodes[2].state = NODE_STATE_ALIVE;
    clear_corpse_trans(nullptr);
    clear_corpse_trans(nullptr);
    auto sent = net().take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].node, 2);
    EXPECT_EQ(sent[0].code, RTRANS_ALIVE_ASK);
    EXPECT_EQ(sent[0].trans_id, 720u);
    const uint64_t from = xlog_put_pos();
    rtrans_handle_msg(msg(2, RTRANS_COMMIT, 720));  // not strict: this fixture runs no proxy threads
    EXPECT_EQ(find_proxy_trans(2, 720), nullptr);
    EXPECT_TRUE(has_row(72));
    EXPECT_EQ(logged(from, XC_TRANS_COMMIT), (std::vector<std::array<uint64_t, 4>>{{2, 720, tid, XCOMMIT_DECIDED}}));
    EXPECT_EQ(trans_in_doubt_count(), 0u);
    txn_storage_ops = saved_ops;
}

// An orderly stop with a part in doubt is not recorded clean: a start that replays
// nothing would roll the part back without asking its root.
TEST_F(ProxyTest, AnOrderlyStopWithAPartInDoubtIsNotRecordedClean) {
    const TxnStorageOps* saved_ops = txn_storage_ops;
    TxnStorageOps ops = *txn_storage_ops;
    ops.flush_buffs = [](uint32_t) { return true; };
    txn_storage_ops = &ops;
    serve(hdr(730, 1), [] { write_row(74); });
    rtrans_handle_msg(msg(2, RTRANS_PREPARE, 730));
    forcibly_checkpoint(true);
    g_ctl_var.state = CTL_STATE_RUNNING;
    const uint64_t chkpt = g_ctl_var.CHKPT_XPOS;
    close_redo_log();
    EXPECT_EQ(g_ctl_var.state, CTL_STATE_RUNNING);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, chkpt);
    // the next start replays the part's mark from the checkpoint
    init_redo_mgr();
    open_redo_log(g_ctl_var.CHKPT_XPOS);
    EXPECT_EQ(logged(g_ctl_var.CHKPT_XPOS, XC_TRANS_PREPARE).size(), 1u);
    xlog_rollforward(0, 0);
    clean_repair();
    txn_storage_ops = saved_ops;
}

// The roads that end a proxy from outside (the root's kill of its proxies and of their
// threads, which travel by calls of their own and can overtake the root's queued
// commit; the same abort serves a kill at this node and the cleanups) leave a prepared part in
// doubt, with its rows, until its root's outcome reaches it: the commit that follows
// commits it, the root's abort (code 7) or rollback ends it. An unprepared part is still
// rolled back by the same roads.
TEST_F(ProxyTest, APreparedPartOutlivesEveryKillAndFollowsOnlyItsRootsOutcome) {
    const struct {
        const char* what;
        std::function<void(uint64_t)> end;
    } roads[] = {
        {"the root's kill of its proxies", [](uint64_t id) { abort_proxy_trans(2, id); }},
        {"the root's kill of their threads, then of its proxies",
         [](uint64_t id) {
             kill_xtrans_thds(2, id);
             abort_proxy_trans(2, id);
         }},
    };
    uint64_t id = 1300;
    uint32_t tag = 130;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        for (const int outcome : {RTRANS_COMMIT, RTRANS_ABORT, RTRANS_ROLLBACK}) {
            SCOPED_TRACE(outcome);
            ++id, ++tag;
            serve(hdr(id, 1), [&] { write_row(tag); });
            rtrans_handle_msg(msg(2, RTRANS_PREPARE, id));
            road.end(id);
            ASSERT_NE(find_proxy_trans(2, id), nullptr) << "a prepared part was ended without its root";
            EXPECT_TRUE(has_row(tag));
            rtrans_handle_msg(msg(2, outcome, id));
            if (outcome == RTRANS_ROLLBACK) rtrans_handle_msg(msg(2, RTRANS_COMMIT, id));  // the abort's end
            EXPECT_EQ(find_proxy_trans(2, id), nullptr);
            EXPECT_EQ(has_row(tag), outcome == RTRANS_COMMIT);
        }
        // not prepared: the same road rolls it back
        ++id, ++tag;
        serve(hdr(id, 1), [&] { write_row(tag); });
        road.end(id);
        EXPECT_EQ(find_proxy_trans(2, id), nullptr);
        EXPECT_FALSE(has_row(tag));
    }
    net().clear();
}

// A kill that rolled a part back before its prepare came (the proxy is gone) must not
// let the prepare answer that the part is on disk: the root would decide a commit this
// node no longer holds. A key this node never held a part of is still answered 1.
TEST_F(ProxyTest, APrepareAfterAKillRolledThePartBackRefuses) {
    serve(hdr(1350, 1), [] { write_row(135); });
    abort_proxy_trans(2, 1350);
    EXPECT_FALSE(has_row(135));
    net().clear();
    rtrans_handle_msg(msg(2, RTRANS_PREPARE, 1350));
    rtrans_handle_msg(msg(2, RTRANS_PREPARE, 1351));
    auto sent = net().take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, RTRANS_ANSWER);
    EXPECT_EQ(sent[0].arg1, 0) << "prepared, though its part was rolled back";
    EXPECT_EQ(sent[1].arg1, 1);
}

// A prepared part whose commit fails (its deferred work here refused) is not rolled
// back: it stays in doubt with its rows and answers 0, so its root keeps the outcome
// owed and tells it again (within a round of the cleanup, not only at its next
// checkpoint); the commit told again commits the part, whose answer settles the outcome.
TEST_F(ProxyTest, APreparedPartWhoseCommitFailsStaysInDoubtAndItsRootTellsItAgain) {
    auto refuse = [](void*, bool) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); };
    TransCtl* p = serve(hdr(1400, 1), [&] {
        write_row(140);
        on_trans_commit(refuse, nullptr);
    });
    rtrans_handle_msg(msg(2, RTRANS_PREPARE, 1400));
    net().clear();
    rtrans_handle_msg(msg(2, RTRANS_COMMIT, 1400));
    ASSERT_EQ(find_proxy_trans(2, 1400), p) << "a prepared part whose commit failed was ended";
    EXPECT_TRUE(p->prepared);
    EXPECT_TRUE(has_row(140));
    auto sent = net().take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, RTRANS_ANSWER);
    EXPECT_EQ(sent[0].arg1, 0) << "answered as committed";
    rtrans_handle_msg(msg(2, RTRANS_COMMIT, 1400));
    EXPECT_EQ(find_proxy_trans(2, 1400), nullptr);
    EXPECT_TRUE(has_row(140));
    sent = net().take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arg1, 1);

    // the root: node 3's answer 0 leaves the outcome owed, told again by the cleanup
    const int saved_stage = clu_proc_stage.load();
    clu_proc_stage = 2;
    Worker w;
    std::atomic<uint64_t> tid{0};
    w.run([&](TransCtl* c) {
        tid = c->trans_id;
        write_row(141);
        create_rtrans_stub(c, 2, 0);
        create_rtrans_stub(c, 3, 0);
        commit_trans(c);
    });
    ASSERT_TRUE(eventually([&] { return net().sent_code(RTRANS_COMMIT); }));
    on_rtrans_answer(2, tid, 1);
    on_rtrans_answer(3, tid, 0);
    EXPECT_EQ(w.result(), 0);
    w.finish();
    EXPECT_EQ(trans_owed_count(), 1u);
    net().clear();
    clear_corpse_trans(nullptr);
    sent = net().take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node, 3);
    EXPECT_EQ(sent[0].code, RTRANS_COMMIT);
    EXPECT_EQ(sent[0].arg1, 1);
    EXPECT_EQ(sent[0].trans_id, tid.load());
    on_rtrans_answer(3, tid, 0);  // could not commit again: still owed
    EXPECT_EQ(trans_owed_count(), 1u);
    on_rtrans_answer(3, tid, 1);
    EXPECT_EQ(trans_owed_count(), 0u);
    clu_proc_stage = saved_stage;
}

// Each round of the cleanup asks the running root of a part in doubt, however young the
// part and whether or not the oldest transaction moved: a root back in the cluster is
// asked within a round, and a dead root is not asked.
TEST_F(ProxyTest, EachRoundOfTheCleanupAsksTheRunningRootOfAPartInDoubt) {
    serve(hdr(1450, 1), [] { write_row(145); });
    serve(hdr(1451, 1, 0, 1, false, false, 3), [] { write_row(146); });
    rtrans_handle_msg(msg(2, RTRANS_PREPARE, 1450));
    rtrans_handle_msg(msg(3, RTRANS_PREPARE, 1451));
    clu_nodes[3].state = NODE_STATE_DEAD;
    net().clear();
    clear_corpse_trans(nullptr);
    auto sent = net().take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node, 2);
    EXPECT_EQ(sent[0].code, RTRANS_ALIVE_ASK);
    EXPECT_EQ(sent[0].trans_id, 1450u);
    clu_nodes[3].state = NODE_STATE_ALIVE;  // node 3 is back
    clear_corpse_trans(nullptr);
    sent = net().take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, RTRANS_ALIVE_ASK);
    EXPECT_EQ(sent[1].code, RTRANS_ALIVE_ASK);
    EXPECT_NE(sent[0].node, sent[1].node);
}

// A node's return (membership's join notice) asks it at once for the outcomes of the parts
// in doubt here whose root it is, and tells it at once the outcomes owed to it, instead of
// at the next round of the cleanup, ten seconds later.
TEST_F(ProxyTest, ANodeBackIsAskedAndToldAtOnce) {
    const int saved_stage = clu_proc_stage.load(), saved_node_num = clu_node_num;
    clu_node_num = 3;
    clu_proc_stage = 2;
    serve(hdr(1460, 1, 0, 1, false, false, 3), [] { write_row(147); });
    rtrans_handle_msg(msg(3, RTRANS_PREPARE, 1460));
    clu_nodes[3].state = NODE_STATE_DEAD;
    trans_owe_outcome(uint16_t(my_node_id), 1461, 1461, {3});
    net().clear();
    clu_nodes[3].state = NODE_STATE_ALIVE;
    trans_on_node_back(3);
    auto sent = net().take();
    std::sort(sent.begin(), sent.end(), [](const Sent& a, const Sent& b) { return a.code < b.code; });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].node, 3);
    EXPECT_EQ(sent[0].code, RTRANS_COMMIT);
    EXPECT_EQ(sent[0].trans_id, 1461u);
    EXPECT_EQ(sent[1].node, 3);
    EXPECT_EQ(sent[1].code, RTRANS_ALIVE_ASK);
    EXPECT_EQ(sent[1].trans_id, 1460u);
    test_trans_owed_forget();
    clu_node_num = saved_node_num;
    clu_proc_stage = saved_stage;
}

// A part in doubt keeps the locks of its rows while its root is away: a reader under a
// shared lock and a writer of the same row are refused or wait, and both go on the moment
// the root's outcome arrives (its commit, or its abort).
TEST_F(ProxyTest, APartInDoubtHoldsItsRowLocksUntilItsOutcomeArrives) {
    for (const int outcome : {RTRANS_COMMIT, RTRANS_ABORT}) {
        SCOPED_TRACE(outcome);
        const uint64_t id = outcome == RTRANS_COMMIT ? 1500 : 1501;
        const uint64_t row = lock_res_id(6, 15000 + id);
        serve(hdr(id, 1), [&] {
            ASSERT_EQ(lock(row, LOCK_X, -1), LOCK_GRANTED);
            write_row(uint32_t(id));
        });
        rtrans_handle_msg(msg(2, RTRANS_PREPARE, id));
        clu_nodes[2].state = NODE_STATE_DYING;
        mark_dead_proxy(2);
        trans_on_node_dead(2);
        clu_nodes[2].state = NODE_STATE_DEAD;
        ASSERT_NE(find_proxy_trans(2, id), nullptr);
        // a reader that will not wait is refused, one with a time limit times out
        begin_command(false);
        EXPECT_EQ(lock(row, LOCK_S, 0), LOCK_NOT_GRANTED);
        EXPECT_EQ(lock(row, LOCK_S, 50), LOCK_NOT_GRANTED);
        // a writer waits
        Worker w;
        std::atomic<int> got{-1};
        w.run([&](TransCtl*) { got = lock(row, LOCK_X, -1); });
        ASSERT_TRUE(w.waits_in(6));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(got.load(), -1);
        // the root runs again and its outcome arrives
        clu_nodes[2].state = NODE_STATE_ALIVE;
        rtrans_handle_msg(msg(2, outcome, id));
        EXPECT_EQ(w.result(), 0);
        EXPECT_EQ(got.load(), LOCK_WAITED);
        EXPECT_EQ(has_row(uint32_t(id)), outcome == RTRANS_COMMIT);
        EXPECT_EQ(find_proxy_trans(2, id), nullptr);
        w.finish();
    }
}

// ---- a start of nodes together without a part's root

// The exchange of a start of nodes together, as the nodes that start answer it: no node
// knows any of this node's open transactions as committed.
int starting_chk_none(int, uint64_t) { return 0; }
const RecoveryClusterOps starting_nodes = {[] {}, [](int, uint64_t) {}, starting_chk_none};

// An index as a set of keys, whose entries a part's deletes remove only at its commit (as
// delayed index deletes do), and the access method's side of logging them: a prepared
// part's deletes are logged as items of code KEPT_CODE (key count at 2, id at 8, u32 keys
// from 16), which replay collects for the start to hand over; a commit's as PENDING_CODE
// items of the same form, which a start finishes for a replayed commit unless an item of
// DONE_CODE (id at 8) says they ran.
std::set<uint32_t> index_keys;  // guarded by: rows_mu
constexpr uint16_t KEPT_CODE = 202, PENDING_CODE = 203, DONE_CODE = 204;
std::map<uint64_t, std::vector<uint8_t>> kept_replayed;     // id -> keys, every copy met
std::map<uint64_t, std::vector<uint8_t>> pending_replayed;  // id -> keys
// Where the process dies in a commit's index work; what follows that place is simply not
// made: right after its deletes were logged as a commit's (thrown as StartDied, before its
// commit record), right after its commit record (before the deletes ran), or right after
// the deletes ran (before their end was logged).
enum class Dies { never, after_deletes_logged, after_record, after_deletes };
Dies dies = Dies::never;
struct StartDied {};
// How many times each key's entry was removed (a delete that finds none removes nothing).
std::map<uint32_t, int> index_removed;  // guarded by: rows_mu
void index_delete(void* key, bool) {
    std::lock_guard<std::mutex> g(rows_mu);
    const uint32_t k = uint32_t(reinterpret_cast<uintptr_t>(key));
    if (index_keys.erase(k)) index_removed[k]++;
}
bool in_index(uint32_t key) {
    std::lock_guard<std::mutex> g(rows_mu);
    return index_keys.count(key) != 0;
}
void run_kept_keys(void* block, bool) {
    if (dies == Dies::after_record) return;
    const uint8_t* b = static_cast<const uint8_t*>(block);
    for (uint32_t at = 0; at < get_u32le(b); at += 4) index_delete(reinterpret_cast<void*>(uintptr_t(get_u32le(b + 4 + at))), true);
}
uint8_t* kept_keys_of(TransCtl* c) {
    std::vector<uint8_t> keys;
    for (DeferredCall* list : {c->idx_commit_list, c->idx_delay_list})
        for (DeferredCall* d = list; d; d = d->next)
            if (d->fn == index_delete) {
                keys.resize(keys.size() + 4);
                put_u32le(keys.data() + keys.size() - 4, uint32_t(reinterpret_cast<uintptr_t>(d->data)));
            }
    if (keys.empty()) return nullptr;
    auto* block = static_cast<uint8_t*>(mc_alloc(&c->mem, 4 + keys.size()));
    put_u32le(block, uint32_t(keys.size()));
    memcpy(block + 4, keys.data(), keys.size());
    return block;
}
void log_keys(uint16_t code, uint64_t tid, const uint8_t* block) {
    const uint32_t n = get_u32le(block);
    std::vector<uint8_t> item(16 + n, 0);
    put_u16le(item.data(), code);
    put_u16le(item.data() + 2, uint16_t(n / 4));
    put_u64le(item.data() + 8, tid);
    memcpy(item.data() + 16, block + 4, n);
    reg_redo_item(item.data(), uint16_t(item.size()));
}
void log_kept_keys(uint64_t tid, const uint8_t* block) { log_keys(KEPT_CODE, tid, block); }
void log_settled_keys(uint64_t tid, const uint8_t* block) {
    log_keys(PENDING_CODE, tid, block);
    if (dies == Dies::after_deletes_logged) throw StartDied{};
}
void log_keys_done(uint64_t tid) {
    if (dies == Dies::after_record || dies == Dies::after_deletes) return;
    std::vector<uint8_t> item(16, 0);
    put_u16le(item.data(), DONE_CODE);
    put_u64le(item.data() + 8, tid);
    reg_redo_item(item.data(), uint16_t(item.size()));
}
int replay_keys(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    const uint64_t tid = get_u64le(it + 8);
    if (get_u16le(it) == DONE_CODE) {
        pending_replayed.erase(tid);
        return 1;
    }
    std::vector<uint8_t>& v = (get_u16le(it) == KEPT_CODE ? kept_replayed : pending_replayed)[tid];
    v.insert(v.end(), it + 16, it + 16 + 4 * get_u16le(it + 2));
    return 1;
}
void finish_pending_keys(bool (*committed)(uint64_t)) {
    for (const auto& [tid, keys] : pending_replayed)
        if (committed(tid))
            for (size_t at = 0; at < keys.size(); at += 4)
                index_delete(reinterpret_cast<void*>(uintptr_t(get_u32le(keys.data() + at))), true);
    pending_replayed.clear();
}
std::vector<uint8_t> take_kept_keys(uint64_t tid) {
    std::vector<uint8_t> out;
    std::set<uint32_t> seen;
    const std::vector<uint8_t>& v = kept_replayed[tid];
    for (size_t at = 0; at < v.size(); at += 4)
        if (seen.insert(get_u32le(v.data() + at)).second) out.insert(out.end(), v.begin() + long(at), v.begin() + long(at) + 4);
    kept_replayed.erase(tid);
    return out;
}
const IdxDelayLogOps kept_keys_log = {[](TransCtl*, DeferredCall*) { return false; },
                                      log_keys_done,
                                      kept_keys_of,
                                      log_kept_keys,
                                      run_kept_keys,
                                      log_settled_keys,
                                      nullptr};
const RecoveryCommitWorkOps kept_keys_work = {[] {
                                                  kept_replayed.clear();
                                                  pending_replayed.clear();
                                              },
                                              finish_pending_keys, take_kept_keys};
// The keys' side installed for a test and put back at its end.
struct KeptKeys {
    const IdxDelayLogOps* saved_log = idx_delay_log_ops;
    const RecoveryCommitWorkOps* saved_work = recovery_commit_work;
    const RedoApplier saved_appliers[3] = {redo_replace_applier(KEPT_CODE, replay_keys),
                                           redo_replace_applier(PENDING_CODE, replay_keys),
                                           redo_replace_applier(DONE_CODE, replay_keys)};
    KeptKeys() {
        idx_delay_log_ops = &kept_keys_log;
        recovery_commit_work = &kept_keys_work;
        dies = Dies::never;
    }
    ~KeptKeys() {
        dies = Dies::never;
        redo_replace_applier(KEPT_CODE, saved_appliers[0]);
        redo_replace_applier(PENDING_CODE, saved_appliers[1]);
        redo_replace_applier(DONE_CODE, saved_appliers[2]);
        idx_delay_log_ops = saved_log;
        recovery_commit_work = saved_work;
    }
};
// What a node held in memory of a proxy is lost with its process; its log and blocks stay.
void forget_in_crash(uint16_t node, uint64_t root_id) {
    TransCtl* c = take_proxy_trans(node, root_id);
    if (!c) return;
    inactive_trans_ctl(c);
    free_trans_locks_body(c);
    c->undo_log = UndoLog{};
    reset_trans_ctl_body(c);
    release_trans_ctl(c);
}

// A start after a crash of one of three nodes, as the transactions see it: the real undo
// log's roll-back, the other nodes' answers given, and checkpoints that take the log's
// side only (this fixture's undo tables lie past their small files). Put back at the end.
struct CrashStart {
    const TxnStorageOps* saved_ops = txn_storage_ops;
    TxnStorageOps ops = *txn_storage_ops;
    const int saved_max = max_node_num, saved_num = clu_node_num, saved_stage = clu_proc_stage.load();
    const RecoveryClusterOps* saved_cluster = recovery_cluster_ops;
    const RecoveryUndoOps* saved_undo = recovery_undo_ops;
    explicit CrashStart(const RecoveryClusterOps* others) {
        ops.flush_buffs = [](uint32_t) { return true; };
        ops.flush_all_buffs_ok = [] { return true; };
        ops.flush_all_buffs = [] {};
        txn_storage_ops = &ops;
        max_node_num = clu_node_num = 3;
        recovery_cluster_ops = others;
        recovery_undo_ops = &recovery_undo_ops_log;
    }
    ~CrashStart() {
        recovery_cluster_ops = saved_cluster;
        recovery_undo_ops = saved_undo;
        max_node_num = saved_max;
        clu_node_num = saved_num;
        clu_proc_stage = saved_stage;
        txn_storage_ops = saved_ops;
    }
    // The log reopened at the last checkpoint and rolled forward. The close ends this
    // process's writer; a crash records no clean stop, so the checkpoint stays where it
    // was (the close would move it to the end, past the marks of parts it forgot).
    static void replay() {
        const uint64_t from = g_ctl_var.CHKPT_XPOS;
        flush_redo_log(0);
        close_redo_log();
        g_ctl_var.CHKPT_XPOS = from;
        init_redo_mgr();
        open_redo_log(from);
        xlog_rollforward(0, 0);
    }
    // The rest of the start: the roll-back, the undo spaces made again, the parts kept in
    // doubt proxies again. Returns what the roll-back said on the console.
    static std::string settle() {
        testing::internal::CaptureStdout();
        xlog_rollback();
        clean_repair();
        init_undo_spaces();
        revive_in_doubt_parts();
        return testing::internal::GetCapturedStdout();
    }
    // The roll-back of a start that dies where a fake throws StartDied: its memory is
    // gone (the next replay starts afresh), its log and blocks stay.
    static std::string settle_dying() {
        testing::internal::CaptureStdout();
        bool died = false;
        try {
            xlog_rollback();
        } catch (const StartDied&) {
            died = true;
        }
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(died) << "the start did not reach the place it dies at";
        clean_repair();
        return said;
    }
};

// Every node dies with parts here: node 2's part prepared (its root may have decided to
// commit and told its client), another of node 2's not, and node 3's prepared part that
// node 3 did not decide. This node and node 3 start together without node 2: the parts
// of the roots that answer are settled by the answers (rolled back), the unprepared one is
// rolled back, but the prepared part of node 2 stays in doubt across the start (a crash
// meanwhile keeps it again, also once the checkpoints passed the start's copy of its
// mark), as a prepared proxy with its id, rows, undo log, row counts, queued index deletes,
// transaction lock and store lock, and follows node 2's outcome once node 2 runs again.
TEST_F(ProxyTest, APreparedPartWhoseRootDidNotStartWithThisNodeStaysInDoubtAndFollowsItsRoot) {
    CrashStart crash(&starting_nodes);
    KeptKeys kept;

    // This node and node 3 start together, after a crash, from the last checkpoint; node 2
    // stays down. Returns what the start said on the console.
    auto start_without_node_2 = [] {
        clu_nodes[2].state = NODE_STATE_DEAD;
        clu_proc_stage = 0;
        CrashStart::replay();
        const std::string said = CrashStart::settle();
        clu_proc_stage = 2;
        return said;
    };

    OwnStores stores;
    Store* st = stores.make(10, 0);
    const uint64_t store_lock = 0x6000000000000000ull | st->STORE_NO;  // the store lock's class
    for (const int outcome : {RTRANS_COMMIT, RTRANS_ABORT}) {
        SCOPED_TRACE(outcome);
        clu_nodes[2].state = NODE_STATE_ALIVE;
        st->ROW_NUM = 10;
        st->DEL_NUM = 0;
        const uint32_t id = outcome == RTRANS_COMMIT ? 1600 : 1700;
        {
            std::lock_guard<std::mutex> g(rows_mu);
            index_keys = {id, id + 10, id + 20};
        }
        // the part deletes two indexed rows: their entries go only with its commit
        const uint64_t tid = serve(hdr(id, 1), [&] {
                                 write_row(id);
                                 trans_count_insert(st);
                                 trans_count_insert(st);
                                 trans_count_delete(st);
                                 on_cmd_idx_delay(index_delete, reinterpret_cast<void*>(uintptr_t(id)));
                                 // a writer's intention lock on its store, kept to its end
                                 ASSERT_EQ(lock(store_lock, LOCK_IX, -1), LOCK_GRANTED);
                                 end_command();
                                 begin_command(false);
                                 on_cmd_idx_delay(index_delete, reinterpret_cast<void*>(uintptr_t(id + 10)));
                             })->trans_id;
        serve(hdr(id + 1, 1), [&] { write_row(id + 1); });
        serve(hdr(id + 2, 1, 0, 1, false, false, 3), [&] { write_row(id + 2); });
        // its root holds the table's lock of the cluster for it
        const uint64_t table = lock_res_id(2, 7100 + id), gid = table | LOCK_GLOBAL_BIT;
        rtrans_handle_msg(RtransMsg{2, RTRANS_ROOT_GLOCK, int32_t(uint32_t(gid)), int32_t(uint32_t(gid >> 32)), id});
        rtrans_handle_msg(msg(2, RTRANS_PREPARE, id));
        rtrans_handle_msg(msg(3, RTRANS_PREPARE, id + 2));
        for (uint32_t k = id; k <= id + 2; k++) forget_in_crash(k == id + 2 ? 3 : 2, k);

        // the count of the roll-back leaves out the part kept in doubt
        std::string said = start_without_node_2();
        EXPECT_NE(said.find("2 transaction will be rollbacked."), std::string::npos) << said;
        EXPECT_NE(said.find("1 prepared transaction part(s) kept in doubt"), std::string::npos) << said;
        EXPECT_FALSE(has_row(id + 1)) << "an unprepared part is rolled back";
        EXPECT_FALSE(has_row(id + 2)) << "a part whose root answered is settled by the answer";
        ASSERT_TRUE(has_row(id)) << "the part of a root that did not start was rolled back";
        // a crash while it waits: the next start finds the part again (its mark and undo head)
        EXPECT_EQ(logged(g_ctl_var.CHKPT_XPOS, XC_TRANS_PREPARE),
                  (std::vector<std::array<uint64_t, 4>>{{2, id, tid, XPREPARE_LOCKS}}));
        // the checkpoints pass the start's copies: the copies each one puts keep the part
        auto it = make_item(1000, 9);
        for (int i = 0; i < 2; i++) {
            reg_redo_item(it.data(), 1000);
            forcibly_checkpoint(true);
        }
        forget_in_crash(2, id);
        said = start_without_node_2();
        EXPECT_NE(said.find("0 transaction will be rollbacked."), std::string::npos) << said;
        ASSERT_TRUE(has_row(id));
        for (uint32_t k : {id, id + 10, id + 20}) EXPECT_TRUE(in_index(k)) << k << ": removed before the outcome";

        TransCtl* p = find_proxy_trans(2, id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->trans_id, tid);
        EXPECT_TRUE(p->prepared);
        EXPECT_EQ(trans_in_doubt_count(), 1u);
        // once the lock master serves, it takes that lock in its own name: DDL on the table
        // waits for its outcome (its root's node, which held the lock, did not start)
        take_in_doubt_glocks();
        EXPECT_EQ(glock(table, LOCK_X, 20), LOCK_NOT_GRANTED);
        EXPECT_FALSE(trans_is_visible(own, tid)) << "its rows are not read as committed";
        std::vector<uint64_t> heads;
        undo_open_trans_ids(&heads);
        EXPECT_EQ(heads, std::vector<uint64_t>{tid});
        // a kill, a death or a cleanup here does not end it
        abort_proxy_trans(2, id);
        kill_old_transs(xlog_put_pos());
        ASSERT_EQ(find_proxy_trans(2, id), p);
        // a writer of its rows waits for its transaction lock, as for a live part
        const uint64_t row_lock = TRANS_LOCK_CLASS | (tid & 0xFFFFFF);
        EXPECT_EQ(lock(row_lock, LOCK_S, 0), LOCK_NOT_GRANTED);
        // and a copy of its store, or DDL's mode on it here, waits for its store lock
        EXPECT_EQ(lock(store_lock, LOCK_X, 20), LOCK_NOT_GRANTED);
        EXPECT_EQ(lock(store_lock, LOCK_IX, 0), LOCK_GRANTED) << "other writers go on";
        unlock(store_lock, LOCK_IX);
        Worker w;
        std::atomic<int> got{-1};
        w.run([&](TransCtl*) { got = lock(row_lock, LOCK_X, -1); });
        ASSERT_TRUE(w.waits_in(6));

        // node 2 runs again: it is asked at once, and its outcome ends the part
        clu_nodes[2].state = NODE_STATE_ALIVE;
        net().clear();
        trans_on_node_back(2);
        bool asked = false;
        for (const Sent& m : net().take()) asked |= m.node == 2 && m.code == RTRANS_ALIVE_ASK && m.trans_id == id;
        EXPECT_TRUE(asked);
        const uint64_t from = xlog_put_pos();
        rtrans_handle_msg(msg(2, outcome, id));  // not strict: this fixture runs no proxy threads
        EXPECT_EQ(w.result(), 0);
        EXPECT_EQ(got.load(), LOCK_WAITED);
        w.finish();
        EXPECT_EQ(has_row(id), outcome == RTRANS_COMMIT);
        EXPECT_EQ(lock(store_lock, LOCK_X, 0), LOCK_GRANTED) << "its store lock went with its end";
        unlock(store_lock, LOCK_X);
        EXPECT_EQ(glock(table, LOCK_X, 0), LOCK_GRANTED) << "and its table lock of the cluster";
        gunlock(table, LOCK_X);
        // its commit removes the entries of the rows it deleted (once each); a rollback
        // keeps them
        EXPECT_EQ(in_index(id), outcome != RTRANS_COMMIT);
        EXPECT_EQ(in_index(id + 10), outcome != RTRANS_COMMIT);
        EXPECT_TRUE(in_index(id + 20)) << "an entry it did not delete";
        // its counts as the part's own end would have applied them (rolled-back inserts
        // stay in the store as deleted rows)
        EXPECT_EQ(st->ROW_NUM, outcome == RTRANS_COMMIT ? 11 : 10);
        EXPECT_EQ(st->DEL_NUM, outcome == RTRANS_COMMIT ? 1 : 2);
        EXPECT_EQ(find_proxy_trans(2, id), nullptr);
        EXPECT_EQ(trans_in_doubt_count(), 0u);
        if (outcome == RTRANS_COMMIT)
            EXPECT_EQ(logged(from, XC_TRANS_COMMIT),
                      (std::vector<std::array<uint64_t, 4>>{{2, id, tid, XCOMMIT_DECIDED}}));
    }
    stores.release();
}

// ---- a node joining the running cluster after a crash

// The running nodes as a joining node's roll-back meets them: node 2 decided its
// transaction 1800 and still owes this node the outcome, rolled back its 1803, and cannot
// say yet of its 1804 (its commit still under way). A node that joins passes no barrier
// of a start together and tells no origin anything.
std::vector<std::pair<int, uint64_t>> roots_asked;
int start_barriers = 0;
int running_chk(int node, uint64_t gid) {
    roots_asked.push_back({node, gid});
    if (node != 2) return MTRANS_NOT_COMMITTED;
    return gid == 1800 ? MTRANS_COMMITTED : gid == 1804 ? MTRANS_UNKNOWN : MTRANS_NOT_COMMITTED;
}
const RecoveryClusterOps running_nodes = {[] { start_barriers++; },
                                          [](int, uint64_t) { ADD_FAILURE() << "a running origin was told"; },
                                          running_chk};

// This node crashed with parts of node 2's and node 3's transactions and joins the others
// while they run (node 3 dead meanwhile). Its roll-back undoes the part never prepared,
// asks the running root of each prepared part (the decided one stays, the one its root
// rolled back is undone) and keeps the prepared parts of the dead root and of the root
// that cannot say yet in doubt: nothing of them reads as committed by mistake once the
// start's undo logs are gone, and nothing its root may still commit is undone. The root's
// owed commit, told as this node joins, goes unanswered until the roll-back has asked, so
// the root keeps the outcome; told again once the node runs, it is answered.
TEST_F(ProxyTest, ANodeJoiningAfterACrashUndoesItsUnfinishedPartsAndAsksTheRunningRoots) {
    CrashStart crash(&running_nodes);
    roots_asked.clear();
    start_barriers = 0;
    serve(hdr(1800, 1), [] { write_row(1800); });
    serve(hdr(1801, 1), [] { write_row(1801); });
    serve(hdr(1802, 1, 0, 1, false, false, 3), [] { write_row(1802); });
    serve(hdr(1803, 1), [] { write_row(1803); });
    serve(hdr(1804, 1), [] { write_row(1804); });
    for (uint32_t id : {1800u, 1802u, 1803u, 1804u}) rtrans_handle_msg(msg(id == 1802 ? 3 : 2, RTRANS_PREPARE, id));
    for (uint32_t id = 1800; id <= 1804; id++) forget_in_crash(id == 1802 ? 3 : 2, id);
    net().clear();

    clu_nodes[3].state = NODE_STATE_DEAD;
    clu_proc_stage = 2;
    CrashStart::replay();
    rtrans_handle_msg(msg(2, RTRANS_COMMIT, 1800, 1));
    EXPECT_TRUE(net().take().empty()) << "a commit answered before the roll-back asked its root";
    const std::string said = CrashStart::settle();

    EXPECT_EQ(start_barriers, 0);
    std::sort(roots_asked.begin(), roots_asked.end());
    EXPECT_EQ(roots_asked, (std::vector<std::pair<int, uint64_t>>{{2, 1800}, {2, 1803}, {2, 1804}}));
    EXPECT_NE(said.find("2 transaction will be rollbacked."), std::string::npos) << said;
    EXPECT_NE(said.find("2 prepared transaction part(s) kept in doubt"), std::string::npos) << said;
    EXPECT_TRUE(has_row(1800)) << "a part its root decided to commit was rolled back";
    EXPECT_FALSE(has_row(1801)) << "a part never prepared reads as committed";
    EXPECT_FALSE(has_row(1803)) << "a part its root rolled back reads as committed";
    EXPECT_TRUE(has_row(1802)) << "the part of a dead root was rolled back";
    EXPECT_TRUE(has_row(1804)) << "a part its running root may still commit was rolled back";
    TransCtl* p = find_proxy_trans(3, 1802);
    TransCtl* q = find_proxy_trans(2, 1804);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(p->prepared);
    EXPECT_TRUE(q->prepared);
    EXPECT_FALSE(trans_is_visible(own, q->trans_id)) << "its rows read as committed";
    const uint64_t q_id = q->trans_id;
    std::vector<uint64_t> heads;
    undo_open_trans_ids(&heads);
    std::sort(heads.begin(), heads.end());
    EXPECT_EQ(heads, (std::vector<uint64_t>{std::min(p->trans_id, q_id), std::max(p->trans_id, q_id)}));
    // its root's commit, once it can say, ends it as a live part's
    const uint64_t from = xlog_put_pos();
    rtrans_handle_msg(msg(2, RTRANS_COMMIT, 1804));  // not strict: this fixture runs no proxy threads
    EXPECT_EQ(find_proxy_trans(2, 1804), nullptr);
    EXPECT_TRUE(has_row(1804));
    EXPECT_EQ(logged(from, XC_TRANS_COMMIT), (std::vector<std::array<uint64_t, 4>>{{2, 1804, q_id, XCOMMIT_DECIDED}}));
    net().clear();

    rtrans_handle_msg(msg(2, RTRANS_COMMIT, 1800, 1));
    auto sent = net().take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node, 2);
    EXPECT_EQ(sent[0].code, RTRANS_ANSWER);
    EXPECT_EQ(sent[0].trans_id, 1800u);
}

// The roots answer committed only for node 2's transaction 1850.
int root_decided_1850(int node, uint64_t gid) { return node == 2 && gid == 1850 ? 1 : 0; }
const RecoveryClusterOps roots_decided = {[] {}, [](int, uint64_t) {}, root_decided_1850};

// The XRowNum items logged from pos on: (store, the count set, the net change).
std::vector<std::array<int64_t, 3>> logged_counts(uint64_t pos) {
    std::vector<std::array<int64_t, 3>> out;
    flush_redo_log(0);
    while (uint8_t* it = static_cast<uint8_t*>(read_x(1, &pos))) {
        if (get_u16le(it) == XC_ROW_NUM)
            out.push_back({get_u32le(it + 28), int32_t(get_u32le(it + 32)), int32_t(get_u32le(it + 36))});
        mc_free(it);
    }
    return out;
}

// A part with row counts and a queued index delete, prepared here, that its root answers
// committed at a start (a join of the running cluster, and a start of nodes together):
// the start ends it as its commit would have, a decided commit record with the counts of
// its mark in one group, the counts applied to the store and the entry removed. A crash
// before the start's checkpoint (its buffers were not written) replays the group: the
// counts are set once more to the same values, never added twice, and the part is not
// committed again. Its deletes are logged as a commit's before its record: a crash right
// after that, before the record, leaves the part prepared, so the next start asks its
// root again and commits it then, its deletes and counts once; a crash right after its
// record, before they ran, has the next start finish them; a crash after they ran and
// before their end was logged has the next start find them done; and once their end is
// logged a replay does not run them again. A transaction the start undoes, whose commit
// had applied its count on another store (and a checkpoint wrote it) before the crash cut
// its group off, has that count taken back for good: the second start finds it settled by
// its head's reset, its store's control block still holding the count, and the log sets
// it back.
TEST_F(ProxyTest, APartItsRootAnsweredCommittedAtAStartEndsWithItsCountsOnce) {
    CrashStart crash(&roots_decided);
    KeptKeys kept;
    const RedoApplier saved_counts = redo_replace_applier(XC_ROW_NUM, redo_set_row_num);
    OwnStores stores;
    Store* st = stores.make(10, 0);
    Store* other = &stores.batch[6];
    other->STORE_NO = 6;
    other->SPACE_ID = 1;
    other->flags_a = 1;
    const struct {
        Dies at;
        const char* what;
    } deaths[] = {{Dies::never, "the start ends"},
                  {Dies::after_deletes_logged, "the start dies after logging the part's deletes, before its record"},
                  {Dies::after_record, "the start dies after the part's commit record"},
                  {Dies::after_deletes, "the start dies after the part's deletes ran, before their end"}};
    for (const int stage : {2, 0})
        for (const auto& death : deaths) {
            SCOPED_TRACE(stage == 2 ? "a join" : "a start together");
            SCOPED_TRACE(death.what);
            const bool uncommitted = death.at == Dies::after_deletes_logged;
            st->ROW_NUM = 10;
            st->DEL_NUM = 0;
            {
                std::lock_guard<std::mutex> g(rows_mu);
                index_keys = {1850, 1851};
                index_removed.clear();
            }
            const uint64_t tid = serve(hdr(1850, 1), [&] {
                                     write_row(1850);
                                     trans_count_insert(st);
                                     trans_count_insert(st);
                                     trans_count_delete(st);
                                     on_cmd_idx_delay(index_delete, reinterpret_cast<void*>(uintptr_t(1850)));
                                 })->trans_id;
            // never prepared: its commit's count item written and the count applied, the
            // group cut off by the crash
            serve(hdr(1852, 1), [&] {
                write_row(1852);
                TransCtl* c = _curr_thd->trans;
                uint8_t it[UNDO_ROW_NUM_SIZE] = {};
                undo_item_head(it, UNDO_ROW_NUM, c->last_undo_pos, c->trans_id, 0);
                uint8_t* x = it + UNDO_ITEM_HEAD_SIZE;
                put_u16le(x, XC_ROW_NUM);
                put_u64le(x + 16, c->trans_id);
                put_u32le(x + 28, other->STORE_NO);
                put_u32le(x + 32, 21);
                put_u32le(x + 36, 1);
                c->last_undo_pos = write_undo_item(&c->undo_log, it, int(sizeof it));
            });
            other->ROW_NUM = 21;
            rtrans_handle_msg(msg(2, RTRANS_PREPARE, 1850));
            forget_in_crash(2, 1850);
            forget_in_crash(2, 1852);
            const uint64_t from = xlog_put_pos();

            // the start's buffers cannot be written: its checkpoint stays where it was
            crash.ops.flush_all_buffs_ok = [] { return false; };
            dies = death.at;
            clu_proc_stage = stage;
            CrashStart::replay();
            std::string said = uncommitted ? CrashStart::settle_dying() : CrashStart::settle();
            clu_proc_stage = 2;
            dies = Dies::never;
            EXPECT_NE(said.find("1 transaction will be rollbacked."), std::string::npos) << said;
            EXPECT_FALSE(has_row(1852));
            EXPECT_EQ(other->ROW_NUM, 20) << "the undone transaction's count";
            EXPECT_TRUE(in_index(1851));
            std::vector<uint64_t> heads;
            undo_open_trans_ids(&heads);
            if (uncommitted) {
                EXPECT_EQ(st->ROW_NUM, 10);
                EXPECT_TRUE(in_index(1850));
                EXPECT_TRUE(logged(from, XC_TRANS_COMMIT).empty());
                EXPECT_EQ(logged_counts(from), (std::vector<std::array<int64_t, 3>>{{other->STORE_NO, 20, -1}}));
                EXPECT_EQ(heads, std::vector<uint64_t>{tid}) << "the part's head, reset before its record";
            } else {
                EXPECT_TRUE(has_row(1850));
                EXPECT_EQ(st->ROW_NUM, 11);
                EXPECT_EQ(st->DEL_NUM, 1);
                EXPECT_EQ(in_index(1850), death.at == Dies::after_record) << "the entry of the row it deleted";
                EXPECT_EQ(logged(from, XC_TRANS_COMMIT),
                          (std::vector<std::array<uint64_t, 4>>{{2, 1850, tid, XCOMMIT_DECIDED}}));
                EXPECT_EQ(logged_counts(from),
                          (std::vector<std::array<int64_t, 3>>{{other->STORE_NO, 20, -1}, {st->STORE_NO, 11, 1}}));
                EXPECT_TRUE(heads.empty());
            }

            // crashed again before a checkpoint, the store's control block never written;
            // an entry of the key made since the part's deletes ended is not the part's to
            // remove
            crash.ops.flush_all_buffs_ok = [] { return true; };
            st->ROW_NUM = 10;
            st->DEL_NUM = 0;
            other->ROW_NUM = 21;
            if (death.at == Dies::never) {
                std::lock_guard<std::mutex> g(rows_mu);
                index_keys.insert(1850);
            }
            const uint64_t second = xlog_put_pos();
            clu_proc_stage = stage;
            CrashStart::replay();
            EXPECT_EQ(st->ROW_NUM, uncommitted ? 10 : 11) << "the replay of the start's commit";
            said = CrashStart::settle();
            clu_proc_stage = 2;
            EXPECT_NE(said.find("0 transaction will be rollbacked."), std::string::npos) << said;
            EXPECT_EQ(st->ROW_NUM, 11);
            EXPECT_EQ(other->ROW_NUM, 20) << "the count of the transaction the first start undid";
            EXPECT_TRUE(has_row(1850));
            EXPECT_FALSE(has_row(1852));
            if (uncommitted) {
                EXPECT_EQ(logged(second, XC_TRANS_COMMIT),
                          (std::vector<std::array<uint64_t, 4>>{{2, 1850, tid, XCOMMIT_DECIDED}}));
                EXPECT_EQ(logged_counts(second), (std::vector<std::array<int64_t, 3>>{{st->STORE_NO, 11, 1}}));
            } else {
                EXPECT_TRUE(logged(second, XC_TRANS_COMMIT).empty()) << "committed again";
                EXPECT_TRUE(logged_counts(second).empty());
            }
            EXPECT_EQ(find_proxy_trans(2, 1850), nullptr);
            heads.clear();
            undo_open_trans_ids(&heads);
            EXPECT_TRUE(heads.empty());
            EXPECT_EQ(in_index(1850), death.at == Dies::never)
                << (death.at == Dies::never ? "the deletes whose end was logged ran again" : "a delete is lost");
            EXPECT_TRUE(in_index(1851));
            std::lock_guard<std::mutex> g(rows_mu);
            EXPECT_EQ(index_removed, (std::map<uint32_t, int>{{1850, 1}})) << "each entry removed once";
        }
    stores.release();
    redo_replace_applier(XC_ROW_NUM, saved_counts);
}

// A start that undoes one transaction and commits a prepared part by its root's answer
// resets the undone one's head before it puts the part's group, and the part's own head
// after it: a crash right after the group never finds the undone transaction open again
// (it would take its count back a second time from whatever the part's group set), nor
// the part open with its mark forgotten.
TEST_F(ProxyTest, AStartResetsTheHeadsItUndidBeforeTheGroupOfAPartItCommits) {
    CrashStart crash(&roots_decided);
    const RedoApplier saved_counts = redo_replace_applier(XC_ROW_NUM, redo_set_row_num);
    OwnStores stores;
    Store* st = stores.make(10, 0);
    serve(hdr(1850, 1), [&] {
        write_row(1850);
        trans_count_insert(st);
    });
    serve(hdr(1861, 1, 0, 1, false, false, 3), [&] { write_row(1861); });  // never prepared
    rtrans_handle_msg(msg(2, RTRANS_PREPARE, 1850));
    forget_in_crash(2, 1850);
    forget_in_crash(3, 1861);
    const uint64_t from = xlog_put_pos();
    clu_proc_stage = 0;
    CrashStart::replay();
    const std::string said = CrashStart::settle();
    clu_proc_stage = 2;
    EXPECT_NE(said.find("1 transaction will be rollbacked."), std::string::npos) << said;
    EXPECT_TRUE(has_row(1850));
    EXPECT_FALSE(has_row(1861));
    // the head resets (89) on either side of the part's commit record
    flush_redo_log(0);
    int before = 0, after = 0;
    bool committed = false;
    for (uint64_t pos = from; uint8_t* it = static_cast<uint8_t*>(read_x(1, &pos));) {
        const uint16_t code = get_u16le(it);
        if (code == XC_TRANS_COMMIT) committed = true;
        if (code == 89) (committed ? after : before)++;
        mc_free(it);
    }
    EXPECT_TRUE(committed);
    EXPECT_EQ(before, 1) << "the undone transaction's head";
    EXPECT_EQ(after, 1) << "the committed part's head";
    stores.release();
    redo_replace_applier(XC_ROW_NUM, saved_counts);
}

// The root's side of that question: committed only for a decision it owes with its
// record on disk; not known yet while the transaction still runs here (its commit
// waiting for the prepares, or for the parts' answers with its decided record written
// and the outcome not owed yet) and while its decided record is not known to be on disk;
// not committed once nothing of it runs or is owed here. Asking marks or sends nothing.
TEST_F(ProxyTest, ARunningRootAnswersAJoiningNodeCommittedOnlyForADecisionItOwesOnDisk) {
    trans_owe_outcome(uint16_t(my_node_id), 1900, 1900, {3});
    trans_owe_outcome(uint16_t(my_node_id), 1901, 1901, {3}, xlog_put_pos() + (uint64_t(1) << 30));
    net().clear();
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(chk_mtrans_commit(1900), MTRANS_COMMITTED);
        EXPECT_EQ(chk_mtrans_commit(1901), MTRANS_UNKNOWN) << "a decision not known to be on disk";
        EXPECT_EQ(chk_mtrans_commit(1902), MTRANS_NOT_COMMITTED);
    }
    EXPECT_TRUE(net().take().empty());
    EXPECT_EQ(trans_owed_count(), 2u);
    test_trans_owed_forget();
    EXPECT_EQ(chk_mtrans_commit(1900), MTRANS_NOT_COMMITTED);

    for (const bool decides : {true, false}) {
        SCOPED_TRACE(decides ? "node 3 dies after the decision" : "node 3 refuses its prepare");
        net().clear();
        net().answer_prepares = false;
        net().auto_answer = false;
        clu_nodes[3].state = NODE_STATE_ALIVE;
        PartsCommit pc;
        pc.run(82, true);
        ASSERT_TRUE(pc.w.waits_in(24));
        EXPECT_EQ(chk_mtrans_commit(pc.tid), MTRANS_UNKNOWN) << "waiting for the prepares";
        on_rtrans_answer(2, pc.tid, 1);
        if (decides) {
            on_rtrans_answer(3, pc.tid, 1);
            ASSERT_TRUE(eventually([&] { return net().sent_code(RTRANS_COMMIT); }));
            EXPECT_EQ(chk_mtrans_commit(pc.tid), MTRANS_UNKNOWN) << "decided, not yet owed";
            on_rtrans_answer(2, pc.tid);
            clu_nodes[3].state = NODE_STATE_DYING;
            mark_dead_proxy(3);
            trans_on_node_dead(3);
        } else {
            net().auto_answer = true;  // the rollback's controls
            on_rtrans_answer(3, pc.tid, 0);
        }
        EXPECT_EQ(pc.w.result(), 0);
        EXPECT_EQ(pc.err.load(), decides ? 0 : ERR_NODE_FAILED);
        EXPECT_EQ(chk_mtrans_commit(pc.tid), decides ? MTRANS_COMMITTED : MTRANS_NOT_COMMITTED);
        pc.w.finish();
        rows.clear();
        test_trans_owed_forget();
    }
}

// ---- kills

TEST_F(ProxyTest, AKillWakesTheWaiterStopsTheParticipantsAndAbortsTheTransaction) {
    Worker w;
    std::atomic<uint64_t> tid{0};  // set by the worker while this thread waits for it
    w.run([&](TransCtl* c) {
        tid = c->trans_id;
        write_row(80);
        create_rtrans_stub(c, 2, 0);
        create_savepoint("s");  // node 2 never answers
    });
    ASSERT_TRUE(w.waits_in(24));
    kill_root_trans(tid);
    EXPECT_EQ(w.result(), ERR_ABORT);
    EXPECT_EQ(w.level, ERR_LVL_ABORT);
    EXPECT_FALSE(has_row(80));
    EXPECT_FALSE(w.c->active);
    EXPECT_EQ(_curr_thd->trans, own);
    {
        std::lock_guard<std::mutex> g(net().mu);
        std::vector<std::string> want = {"kill_proxy_thds 2 " + std::to_string(tid.load()),
                                         "kill_proxy_trans 2 " + std::to_string(tid.load())};
        EXPECT_EQ(net().calls, want);
    }
    w.finish();

    // what cannot be killed: an unknown id, a proxy's own id, a root under an autonomous one
    TransCtl* p = serve(hdr(810, 1));
    begin_command(false);
    TransCtl* dummy = new_trans(1);
    own->inner = dummy;
    struct Case {
        uint64_t id;
        int number;
    } cases[] = {{987654321, ERR_ROOT_TRAN_NOT_FOUND},
                 {p->trans_id, ERR_ROOT_TRAN_NOT_FOUND},
                 {own->trans_id, ERR_TRAN_CANNOT_END}};
    for (const Case& c : cases) {
        EXPECT_THROW(kill_root_trans(c.id), OMEx);
        EXPECT_EQ(_curr_thd->err_no, c.number);
        clear_error_slot();
        EXPECT_EQ(_curr_thd->trans, own);
    }
    own->inner = nullptr;
    release_trans_ctl(dummy);
    // a proxy without other threads: stopping its threads returns at once
    kill_xtrans_thds(2, 810);

    // an old transaction is killed at its root: a proxy's by a call to its node (errors
    // of that call are ignored), a local root here
    net().clear();
    kill_old_trans(int64_t(p->trans_id));
    kill_old_trans(987654321);  // none: nothing
    {
        std::lock_guard<std::mutex> g(net().mu);
        EXPECT_EQ(net().calls, (std::vector<std::string>{"kill_root_trans 2 810"}));
    }
    // the oldest ones, each tried once even when it stays (the proxy's root is only asked)
    net().clear();
    kill_old_transs(~0ull);
    EXPECT_FALSE(own->active);  // the local root was killed and ended
    EXPECT_NE(find_proxy_trans(2, 810), nullptr);
    EXPECT_EQ(_curr_thd->trans, own);
}

TEST_F(ProxyTest, AKillEndsEveryKindOfWaitOfTheTransactionsThreads) {
    constexpr uint64_t RES = lock_res_id(6, 4343);
    begin_command(false);
    ASSERT_EQ(lock(RES, LOCK_X, -1), LOCK_GRANTED);  // held by this thread's transaction
    struct Case {
        const char* what;
        int state;
        std::function<void(TransCtl*)> wait;
    } cases[] = {
        {"a lock", 6, [](TransCtl*) { lock(RES, LOCK_X, -1); }},
        {"replica-sync acknowledgements", 14,
         [](TransCtl* c) {
             create_rtrans_stub(c, 2, 1);
             (void)wait_sync_finish(c);
         }},
        {"participant answers", 24,
         [](TransCtl* c) {
             create_rtrans_stub(c, 2, 0);
             rollback_cmd(int(c->cmd_id));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        net().auto_answer = false;
        Worker w;
        w.run(k.wait);
        ASSERT_TRUE(w.waits_in(k.state));
        uint64_t tid = w.c->trans_id;
        kill_root_trans(tid);
        EXPECT_EQ(w.result(), ERR_ABORT);
        EXPECT_EQ(w.level, ERR_LVL_ABORT);
        EXPECT_FALSE(w.c->active);
        w.finish();
    }
}

TEST_F(ProxyTest, AKillDuringACommitsWaitForAnswersLeavesTheCommitWhole) {
    // The record is written before the wait: the kill ends the wait, the commit finishes
    // (nothing is rolled back) and, node 2 not having answered, its outcome is unknown to
    // the client. The block's next transaction, begun while the kill still pauses, is not
    // the kill's to abort.
    Worker w;
    std::atomic<uint64_t> tid{0}, next_tid{0};  // set by the worker while this thread waits for it
    std::atomic<int> commit_err{0};
    std::atomic<bool> go{false};
    w.run([&](TransCtl* c) {
        tid = c->trans_id;
        write_row(66);
        create_rtrans_stub(c, 2, 0);
        try {
            commit_trans(c);
        } catch (OMEx&) {
            commit_err = _curr_thd->err_no;
            clear_error_slot();
        }
        begin_command(false);
        write_row(67);
        next_tid = c->trans_id;
        while (!go) std::this_thread::yield();
        commit_trans(c);
    });
    ASSERT_TRUE(w.waits_in(24));
    kill_root_trans(tid);
    ASSERT_TRUE(eventually([&] { return next_tid.load() != 0; }));
    EXPECT_EQ(commit_err.load(), ERR_COMMIT_UNKNOWN);
    EXPECT_TRUE(has_row(66));
    EXPECT_NE(next_tid.load(), tid.load());
    EXPECT_TRUE(w.c->active);
    EXPECT_TRUE(has_row(67));
    go = true;
    EXPECT_EQ(w.result(), 0);
    EXPECT_FALSE(w.c->active);
    EXPECT_TRUE(has_row(67));
    w.finish();
}

TEST_F(ProxyTest, AnAbortedProxyIsRolledBackOnlyOnceTheRequestInItHasLeft) {
    constexpr uint64_t RES = lock_res_id(6, 4344);
    begin_command(false);
    ASSERT_EQ(lock(RES, LOCK_X, -1), LOCK_GRANTED);
    keys.push_back({2, 630});
    Worker w;
    w.run([&](TransCtl*) {
        trans_hdr_touch(hdr(630, 1));
        write_row(63);
        lock(RES, LOCK_X, -1);  // the request waits in the proxy
    });
    ASSERT_TRUE(w.waits_in(6));
    abort_proxy_trans(2, 630);
    EXPECT_EQ(w.result(), ERR_ABORT);
    EXPECT_EQ(find_proxy_trans(2, 630), nullptr);
    EXPECT_FALSE(has_row(63));
    w.finish();
}

TEST_F(ProxyTest, ASessionKillCancelsARunningRequestsWaitAndAbortsAnIdleTransaction) {
    // busy: the request's wait ends with ERR_ABORT at level 4 at once; its own error path aborts
    Worker w;
    w.run([&](TransCtl* c) {
        create_rtrans_stub(c, 2, 0);
        create_savepoint("s");
    });
    ASSERT_TRUE(w.waits_in(24));
    kill_root_trans(w.c);  // the session pool's kill
    EXPECT_EQ(w.result(), ERR_ABORT);
    EXPECT_EQ(w.c->killed, 1);
    EXPECT_TRUE(w.c->active);
    {
        std::lock_guard<std::mutex> g(net().mu);
        EXPECT_TRUE(net().calls.empty());
    }
    w.finish();

    // idle: stopped on its participants and aborted here
    begin_command(false);
    write_row(85);
    create_rtrans_stub(own, 2, 0);
    TransCtl* killer = new_trans(1);
    bind_trans(killer);
    kill_root_trans(own);
    EXPECT_EQ(_curr_thd->trans, killer);
    EXPECT_FALSE(own->active);
    EXPECT_FALSE(has_row(85));
    {
        std::lock_guard<std::mutex> g(net().mu);
        EXPECT_EQ(net().calls.size(), 2u);
    }
    bind_trans(own);
    release_trans_ctl(killer);
}

// A request of the worker's transaction waits for node 2's answer until a kill ends the
// wait through the transport, which raises ERR_ABORT at level 4 in the caller.
void wait_for_peer_until_killed() {
    Thd* me = _curr_thd;
    const int16_t saved = me->wait_state;
    me->wait_state = 15;
    while (remote_wait_ended.load() != me) std::this_thread::yield();
    remote_wait_ended = nullptr;
    me->wait_state = saved;
    me->kill_flag = 0;
    om_raise2(ERR_LVL_ABORT, ERR_ABORT);
}

TEST_F(ProxyTest, ARollbackAfterAKillCutAWaitForAPeerStopsTheWorkThereBeforeTellingItToUndo) {
    // The request the root no longer waits for may still be working at node 2: told to
    // undo first, node 2 would undo before its change, which the end of the rollback then
    // commits. Each kind of rollback stops it first (call 9 and the copies' barrier), once.
    net().auto_answer = true;
    struct Case {
        const char* what;
        bool cut;  // a kill ended the wait; else the request failed by itself
        int code;  // the control that tells node 2 to undo
        std::function<void(TransCtl*)> undo;
    } cases[] = {
        {"the whole transaction", true, RTRANS_ROLLBACK, [](TransCtl* c) { abort_trans(c); }},
        {"to a savepoint", true, RTRANS_ROLLBACK_TO, [](TransCtl*) { rollback_trans_to(1); }},
        {"the command", true, RTRANS_ROLLBACK_CMD, [](TransCtl* c) { rollback_cmd(int(c->cmd_id)); }},
        {"the whole transaction, no kill", false, RTRANS_ROLLBACK, [](TransCtl* c) { abort_trans(c); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        net().clear();
        Worker w;
        std::atomic<uint64_t> tid{0};
        std::atomic<bool> undone{false};
        w.run([&](TransCtl* c) {
            tid = c->trans_id;
            create_rtrans_stub(c, 2, 0);
            create_savepoint("s");
            write_row(70);
            try {
                if (k.cut) wait_for_peer_until_killed();
                else om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
            } catch (OMEx&) {
                clear_error_slot();
            }
            c->killed = 0;  // the request's error path takes the kill
            k.undo(c);
            undone = true;
            // a later rollback has nothing left to stop
            if (c->active) rollback_cmd(int(c->cmd_id));
        });
        if (k.cut) {
            ASSERT_TRUE(w.waits_in(15));
            kill_root_trans(w.c);  // the session pool's kill
        }
        EXPECT_EQ(w.result(), 0);
        EXPECT_TRUE(undone.load());
        EXPECT_FALSE(has_row(70));
        std::lock_guard<std::mutex> g(net().mu);
        const std::string stop = "kill_proxy_thds 2 " + std::to_string(tid.load());
        const auto told = std::find(net().order.begin(), net().order.end(), "send " + std::to_string(k.code));
        const auto stopped = std::find(net().order.begin(), net().order.end(), stop);
        ASSERT_NE(told, net().order.end()) << ::testing::PrintToString(net().order);
        EXPECT_EQ(stopped != net().order.end(), k.cut) << ::testing::PrintToString(net().order);
        if (k.cut) {
            EXPECT_LT(stopped, told) << ::testing::PrintToString(net().order);
        }
        EXPECT_EQ(std::count(net().order.begin(), net().order.end(), stop), k.cut ? 1 : 0);
        w.finish();
    }
}

TEST_F(ProxyTest, ASessionKillRepeatedWhileTheKilledRequestRollsBackLetsTheRollbackRunToItsEnd) {
    // The session layer repeats its kill while the session is busy (DROP SESSION, the
    // stop's closing of every session). The request it told rolls its transaction back,
    // and a later round must take neither the wait for the statement's other threads
    // (the request bound to no transaction meanwhile) for an idle transaction to abort
    // beside it, nor the rollback's own waits for waits still to cut. Before, the round
    // aborted it twice at once, or ended the rollback's wait for the copies'
    // acknowledgements, and the failed rollback left the transaction's rows in place.
    net().auto_answer = true;
    struct Case {
        const char* what;
        bool unbound_round;  // a round while the request waits for its statement's threads
    } cases[] = {{"while the request waits for its other threads", true},
                 {"while its rollback waits for the copies", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Worker w;
        std::atomic<int> step{0};
        std::atomic<bool> go{false};
        std::atomic<int> repair_err{0};
        w.run([&](TransCtl* c) {
            create_rtrans_stub(c, 2, 1);  // node 2's copy has not acknowledged a change yet
            write_row(71);
            try {
                wait_for_peer_until_killed();
            } catch (OMEx&) {
                clear_error_slot();
            }
            // the error path takes the kill and waits for the statement's other threads
            // bound to no transaction, then aborts
            _curr_thd->kill_flag = 0;
            c->killed = 0;
            bind_trans(nullptr);
            step = 1;
            while (!go) std::this_thread::yield();
            bind_trans(c);
            try {
                abort_trans(c);
            } catch (OMEx&) {
                repair_err = _curr_thd->err_no;
                clear_error_slot();
                discard_trans(c);  // the error path's last resort
            }
        });
        ASSERT_TRUE(w.waits_in(15));
        const uint64_t tid = w.c->trans_id;
        kill_root_trans(w.c);
        ASSERT_TRUE(eventually([&] { return step.load() == 1; }));
        if (k.unbound_round) {
            kill_root_trans(w.c);
            EXPECT_TRUE(w.c->active);
            EXPECT_TRUE(has_row(71));
        }
        go = true;
        if (w.waits_in(14)) {  // the rollback waits for the copy's acknowledgement
            if (!k.unbound_round) {
                kill_root_trans(w.c);
                MutexGuard op(trans_op_mutex(w.c));
                EXPECT_EQ(w.c->sync_waiter, w.thd.load()) << "the round ended the rollback's wait";
            }
        } else {
            ADD_FAILURE() << "the rollback did not wait for the copy";
        }
        on_dsync_resp(2, tid);
        EXPECT_EQ(w.result(), 0);
        EXPECT_EQ(repair_err.load(), 0);
        EXPECT_FALSE(has_row(71));
        EXPECT_FALSE(w.c->active);
        w.finish();
    }
}

// ---- orphans

TEST_F(ProxyTest, TheCleanupAsksALiveRootAboutAnOldProxyAndAbortsOneOfADeadRoot) {
    TransCtl* p = serve(hdr(900, 1), [] { write_row(90); });
    TransCtl* q = serve(hdr(901, 1, 0, 1, false, false, 3), [] { write_row(91); });
    p->start_time = q->start_time = sys_time - 100;
    clu_nodes[3].state = NODE_STATE_DEAD;
    net().clear();
    // A run acts only when the oldest transaction is the one the run before saw.
    clear_corpse_trans(nullptr);
    clear_corpse_trans(nullptr);
    auto sent = net().take();
    ASSERT_FALSE(sent.empty());
    for (auto& s : sent) {
        EXPECT_EQ(s.node, 2);
        EXPECT_EQ(s.code, RTRANS_ALIVE_ASK);
        EXPECT_EQ(s.trans_id, 900u);
    }
    EXPECT_NE(find_proxy_trans(2, 900), nullptr);
    EXPECT_EQ(find_proxy_trans(3, 901), nullptr);
    EXPECT_FALSE(has_row(91));
    // the root no longer wants it
    rtrans_handle_msg(msg(2, RTRANS_ABORT, 900));
    EXPECT_EQ(find_proxy_trans(2, 900), nullptr);
    EXPECT_FALSE(has_row(90));

    // on the root: a listed node is still wanted, any other is told to abort
    begin_command(false);
    create_rtrans_stub(own, 2, 0);
    on_rtrans_alive_ask(2, own->trans_id);
    EXPECT_TRUE(net().take().empty());
    on_rtrans_alive_ask(3, own->trans_id);
    on_rtrans_alive_ask(2, 123456789);
    sent = net().take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].node, 3);
    EXPECT_EQ(sent[0].code, RTRANS_ABORT);
    EXPECT_EQ(sent[1].trans_id, 123456789u);
    EXPECT_EQ(sent[1].code, RTRANS_ABORT);
}

// ---- stubs and proxy threads

TEST_F(ProxyTest, ParticipantStubsGoBackToThePoolAtTheEnd) {
    begin_command(false);
    create_rtrans_stub(own, 2, 0);
    ModiStub* s = reinterpret_cast<ModiStub*>(own->proxy_stubs.first());
    net().auto_answer = true;
    commit_trans(own);
    std::vector<ModiStub*> taken;
    bool found = false;
    for (int i = 0; i < 100000 && !found; i++) {
        taken.push_back(take_trans_stub());
        found = taken.back() == s;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(s->node, 0);
    for (ModiStub* t : taken) give_trans_stubs_one(t);
}

TEST_F(ProxyTest, ProxyThreadsServeTheirLinesAndAStrictCommitIsAnsweredWhenDurable) {
    init_trans_proxy(PROXY_TAB_SIZE, 100);
    EXPECT_EQ(rtrans_line_num(), 32);
    EXPECT_EQ(rtrans_line_of(70), 6);
    serve(hdr(950, 1), [] { write_row(95); });
    serve(hdr(951, 1), [] { write_row(96); });
    deliver_rtrans_msg(msg(2, RTRANS_ROLLBACK, 951));
    deliver_rtrans_msg(msg(2, RTRANS_COMMIT, 951));
    deliver_rtrans_msg(msg(2, RTRANS_COMMIT, 950, 1));  // strict
    EXPECT_TRUE(eventually([] { return find_proxy_trans(2, 950) == nullptr && find_proxy_trans(2, 951) == nullptr; }));
    EXPECT_TRUE(eventually([] {
        std::lock_guard<std::mutex> g(net().mu);
        return net().sent.size() == 3;
    }));
    auto sent = net().take();
    std::vector<uint64_t> answered;
    for (auto& s : sent) {
        EXPECT_EQ(s.code, RTRANS_ANSWER);
        answered.push_back(s.trans_id);
    }
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<uint64_t>{950, 951, 951}));
    EXPECT_TRUE(has_row(95));
    EXPECT_FALSE(has_row(96));
    stop_trans_proxy();
    EXPECT_EQ(rtrans_line_num(), 0);
}

}  // namespace

namespace {

TEST_F(ProxyTest, DeadlockLockReportsAskTheParticipantsOrTheRoot) {
    // this node is the deadlock master: the reports it makes land in its own tables
    init_global_dead_lock_checker(64);
    begin_command(false);
    write_row(60);
    create_rtrans_stub(own, 2, 0);
    create_rtrans_stub(own, 3, 0);
    net().take();
    const uint16_t me = uint16_t(my_node_id);
    // a transaction with participants asks each of them for its proxy's locks
    send_gdl_lock_requests(own, me, 7);
    auto sent = net().take();
    ASSERT_EQ(sent.size(), 2u);
    for (auto& s : sent) {
        EXPECT_EQ(s.code, RTRANS_PROXY_LOCKS);
        EXPECT_EQ(s.trans_id, own->trans_id);
        EXPECT_EQ(s.arg1, me);
    }
    // a proxy without participants asks its root, by the root's id
    TransCtl* p = serve(hdr(777, 1, 0, 1, false, false, 2));
    send_gdl_lock_requests(p, me, 7);
    sent = net().take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node, 2);
    EXPECT_EQ(sent[0].code, RTRANS_ROOT_LOCKS);
    EXPECT_EQ(sent[0].trans_id, 777u);
    // the root asked by node 2's waiter asks its other participants, not node 2 again
    on_gdl_lock_request(RTRANS_ROOT_LOCKS, 2, own->trans_id, 2, 7);
    sent = net().take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node, 3);
    EXPECT_EQ(sent[0].code, RTRANS_PROXY_LOCKS);
    // a report for a transaction that is not active here asks nobody
    on_gdl_lock_request(RTRANS_ROOT_LOCKS, 2, own->trans_id + 1000, 2, 7);
    on_gdl_lock_request(RTRANS_PROXY_LOCKS, 3, 4242, 2, 7);
    EXPECT_TRUE(net().take().empty());
    net().auto_answer = true;
    abort_trans(own);
}

}  // namespace
