// test_rrow_frame.cpp: the frame of transactional remote-row operations: the header's
// wire forms, the reply's node lists and how the caller records them, a whole call and a
// whole pipe served on this node (the handler joins the caller's own transaction, found
// by id, and leaves it again; no stub for this node); the node-folder services join it too;
// a proxy's calls and pipes name its root, which lists their targets and copies.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/stores/node_dirs.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "core/base/cluster_facts.h"
#include "core/base/memctx.h"
#include "peer_fixture.h"
#include "txn/trans_fixture.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_proxy.h"

namespace {

constexpr int TEST_CODE = 140;     // a one-node call code no operation uses
constexpr int TEST_SERVICE = 70;   // a pipe service no operation uses

std::vector<uint16_t> participants(TransCtl* c) {
    std::vector<uint16_t> v;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next)
        v.push_back(reinterpret_cast<ModiStub*>(l)->node);
    return v;
}

struct RrowFrame : TransTest {
    ClusterFacts facts;
    TaskPoolScope pool;
    void start() override {
        TransTest::start();
        facts.save();
        init_msg_pools();
        memset(clu_nodes, 0, sizeof clu_nodes);
        for (int n = 1; n <= 64; n++) {
            clu_nodes[n].node_id = uint16_t(n);
            clu_nodes[n].state = NODE_STATE_ALIVE;
        }
        max_node_num = clu_node_num = 64;
        my_node_id = 1;
        msg_gate_num = 1;
        pool.start(2);
        install_msg_seams();
        install_call_handlers();
        install_rpc_pipes();
    }
    void TearDown() override {
        pool.stop();
        rfc_set_handler(TEST_CODE, nullptr);
        rpc_set_service(TEST_SERVICE, nullptr);
        rpc_set_service(RPC_SVC_GET_INSTALL_DIR, nullptr);
        facts.restore();
        TransTest::TearDown();
    }
    // A reply buffer holding the given payload writer's bytes, ready to read.
    static MsgBuff* reply_of(const std::function<void(MsgBuff*&)>& w) {
        MsgBuff* b = alloc_udp_lbuff(-1);
        MsgBuff* cur = b;
        w(cur);
        msg_close(cur);
        return b;
    }
};

TEST_F(RrowFrame, TheHeaderTravelsFieldByFieldInTheCallForm) {
    struct Case {
        const char* what;
        TransHdr h;
    } cases[] = {
        {"plain", {0x0102030405060708ull, 0, 1, 0, 7, 1, 0, 0}},
        {"autonomous", {900, 899, 1, 3, 12, 2, 0, 0}},
        {"proxy of node 7", {55, 0, 7, -1, 0xfffffffe, 3, 1, 0}},
        {"read-only command, deferred begin", {42, 0, 2, -32768, 1, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        MsgBuff* b = reply_of([&](MsgBuff*& m) { rrow_put_trans_hdr(m, c.h); });
        ASSERT_EQ(msg_len(b), uint32_t(MSG_HDR_SIZE + TRANS_HDR_LEN)) << c.what;
        // the bytes are those of the shared codec
        uint8_t want[TRANS_HDR_LEN];
        trans_hdr_put(want, c.h);
        EXPECT_EQ(memcmp(msg_bytes(b) + MSG_HDR_SIZE, want, TRANS_HDR_LEN), 0) << c.what;
        TransHdr g = rrow_get_trans_hdr(b);
        EXPECT_EQ(g.trans_id, c.h.trans_id) << c.what;
        EXPECT_EQ(g.outer_id, c.h.outer_id) << c.what;
        EXPECT_EQ(g.node, c.h.node) << c.what;
        EXPECT_EQ(g.sp_level, c.h.sp_level) << c.what;
        EXPECT_EQ(g.cmd_id, c.h.cmd_id) << c.what;
        EXPECT_EQ(g.iso_level, c.h.iso_level) << c.what;
        EXPECT_EQ(g.defer_begin, c.h.defer_begin) << c.what;
        EXPECT_EQ(g.read_only_cmd, c.h.read_only_cmd) << c.what;
        free_udp_buff(b);
    }
    // a header cut short is a malformed request, never a read past the message
    MsgBuff* b = reply_of([&](MsgBuff*& m) { msg_put_ui8(m, 1); });
    EXPECT_EQ(on_thread([&] { rrow_get_trans_hdr(b); }), ERR_RPC_PARAM_BAD);
    free_udp_buff(b);
}

TEST_F(RrowFrame, NodeListsAreReadAsCountedAndRecordedOncePerNode) {
    struct Case {
        const char* what;
        int32_t count;
        uint16_t len;
        uint16_t nodes[2];
        uint64_t mask;
        int error;                      // 0: read
        std::vector<uint16_t> listed;   // participants afterwards, newest first
        int expect;                     // acknowledgements expected afterwards
    } cases[] = {
        {"no mirror: no node ids travel", 0, 0, {0, 0}, 0, 0, {}, 0},
        {"one mirror: only the first id counts", 1, 4, {5, 9}, 0, 0, {5}, 1},
        {"two mirrors", 2, 4, {5, 6}, 0, 0, {6, 5}, 2},
        {"mask bits 0, 31, 32, 63 (node 1 is this node)",
         0,
         0,
         {0, 0},
         1ull | 1ull << 31 | 1ull << 32 | 1ull << 63,
         0,
         {64, 33, 32},
         4},
        {"a mirror also in the mask is listed once, counted twice", 1, 4, {3, 0}, 1ull << 2, 0, {3}, 2},
        {"count 3", 3, 4, {5, 6}, 0, ERR_RPC_PARAM_BAD, {}, 0},
        {"negative count", -1, 4, {5, 6}, 0, ERR_RPC_PARAM_BAD, {}, 0},
        {"length other than 4", 1, 2, {5, 6}, 0, ERR_RPC_PARAM_BAD, {}, 0},
        {"node id beyond the table", 1, 4, {CLU_MAX_NODES + 1, 0}, 0, ERR_RPC_PARAM_BAD, {}, 0},
    };
    for (const Case& c : cases) {
        MsgBuff* b = reply_of([&](MsgBuff*& m) {
            msg_put_i4(m, c.count);
            if (c.count) {
                msg_put_ui2(m, c.len);
                msg_put_ui2(m, c.nodes[0]);
                msg_put_ui2(m, c.nodes[1]);
            }
            msg_put_ui8(m, c.mask);
        });
        TransCtl* t = new_trans(1);
        bind_trans(t);
        RrowNodeLists got{};
        int raised = 0;
        try {
            got = rrow_get_node_lists(b);
            rrow_record_node_lists(t, got);
        } catch (OMEx&) {
            raised = _curr_thd->err_no;
            clear_error_slot();
        }
        EXPECT_EQ(raised, c.error) << c.what;
        EXPECT_EQ(participants(t), c.listed) << c.what;
        EXPECT_EQ(t->sync_expect, c.expect) << c.what;
        if (!c.error) {
            EXPECT_EQ(msg_cursor(b), int32_t(msg_len(b)) - MSG_HDR_SIZE) << c.what << ": all read";
        }
        trans_release_proxy_stubs(t);
        t->sync_expect = 0;
        bind_trans(own);
        release_trans_ctl(t);
        free_udp_buff(b);
    }
}

// The handler of the test call: joins the caller's transaction, answers the node lists
// its "local operation" left (mirrors 2 and 3, a duplicate on node 4) and arg + 1.
std::atomic<TransCtl*> served_in{nullptr};
std::atomic<TransCtl*> after_in{nullptr};
void test_handler(MsgBuff*& req) {
    rrow_serve_begin(req);
    served_in = _curr_thd->trans;
    uint32_t arg = msg_get_ui4(req);
    if (arg == 0) rrow_get_store(0x0FFFFFF0);  // a store this node does not have
    _curr_thd->sync_mirror_num = 2;
    _curr_thd->sync_mirrors[0] = 2;
    _curr_thd->sync_mirrors[1] = 3;
    _curr_thd->sync_copy_mask = 1ull << 3;
    MsgBuff* reply = call_reply_begin(req);
    rrow_put_node_lists(reply);
    msg_put_ui4(reply, arg + 1);
    rrow_serve_end();
    after_in = _curr_thd->trans;
    rfc_reply_send(reply);
}

TEST_F(RrowFrame, ACallToThisNodeJoinsTheCallersTransactionAndRecordsTheReplicas) {
    rfc_set_handler(TEST_CODE, test_handler);
    init_trans(own, false);
    served_in = nullptr;
    MsgBuff* req = rrow_call_begin(my_node_id);
    // the header is the call form of the caller's transaction
    MsgBuff* cur = req;
    msg_put_ui4(cur, 41);
    TransHdr h = trans_hdr_get(msg_bytes(req) + MSG_HDR_SIZE);
    EXPECT_EQ(h.trans_id, own->trans_id);
    EXPECT_EQ(h.node, 1);
    MsgBuff* rep = rfc_call(my_node_id, TEST_CODE, req);
    rrow_read_node_lists(rep);
    EXPECT_EQ(msg_get_ui4(rep), 42u);
    free_udp_buff(rep);
    EXPECT_EQ(served_in.load(), own);      // found by id, no proxy made
    EXPECT_NE(after_in.load(), own);       // and left again before the reply
    // no stub for this node; mirrors and the duplicate each once, one acknowledgement each
    EXPECT_EQ(participants(own), (std::vector<uint16_t>{4, 3, 2}));
    EXPECT_EQ(own->sync_expect, 3);
    // a store the holder does not have: ERR_STORE_SWITCHING at level 7 comes back and is raised again here
    req = rrow_call_begin(my_node_id);
    cur = req;
    msg_put_ui4(cur, 0);
    int level = 0, number = 0;
    try {
        rfc_call(my_node_id, TEST_CODE, req);
    } catch (OMEx&) {
        level = _curr_thd->err_level;
        number = _curr_thd->err_no;
        clear_error_slot();
    }
    EXPECT_EQ(level, ERR_LVL_SYSEX);
    EXPECT_EQ(number, ERR_STORE_SWITCHING);
    trans_release_proxy_stubs(own);
    own->sync_expect = 0;
    commit_trans(nullptr);
}

TEST_F(RrowFrame, OnlyALiveTargetIsListedAndStaysListedWhenItsCallFails) {
    init_trans(own, false);
    clu_nodes[9].state = 4;
    struct Case {
        const char* what;
        int node;
        bool dies_before_sending;
        std::vector<uint16_t> listed;
    } cases[] = {
        {"node 0: refused unsent, nothing to list", 0, false, {}},
        {"a dead node: refused unsent, nothing to list", 9, false, {}},
        {"a live node that dies before the request goes out stays listed", 12, true, {12}},
    };
    for (const Case& c : cases) {
        MsgBuff* req = rrow_call_begin(c.node);
        if (c.dies_before_sending) clu_nodes[c.node].state = 4;
        int err = 0;
        try {
            rfc_call(c.node, TEST_CODE, req);
        } catch (OMEx&) {
            err = _curr_thd->err_no;
            clear_error_slot();
        }
        EXPECT_EQ(err, ERR_NODE_FAILED) << c.what;
        EXPECT_EQ(participants(own), c.listed) << c.what;
        EXPECT_EQ(own->sync_expect, 0) << c.what;
        trans_release_proxy_stubs(own);
    }
    commit_trans(nullptr);
}

std::atomic<TransCtl*> pipe_served_in{nullptr};
void test_service(RpcPipe* p) {
    rrow_pipe_touch_trans(p);
    pipe_served_in = _curr_thd->trans;
    _curr_thd->sync_mirror_num = 1;
    _curr_thd->sync_mirrors[0] = 5;
    _curr_thd->sync_mirrors[1] = 0;
    _curr_thd->sync_copy_mask = 1ull << 40;
    rrow_pipe_put_node_lists(p);
    rrow_serve_end();
}

TEST_F(RrowFrame, ThePipeFormCarriesTheTransactionAndTheNodeListsWithoutTheLength) {
    rpc_set_service(TEST_SERVICE, test_service);
    // not begun: a bare 0, and the serving end joins nothing
    pipe_served_in = nullptr;
    {
        RpcPipe* p = rpc_begin(my_node_id, TEST_SERVICE);
        rrow_pipe_put_trans(p);
        rpc_flush(p);
        RrowNodeLists l = rrow_pipe_get_node_lists(p);
        EXPECT_EQ(l.count, 1);
        EXPECT_EQ(l.nodes[0], 5);
        EXPECT_EQ(l.mask, 1ull << 40);
        rpc_stop(p);
        EXPECT_NE(pipe_served_in.load(), own);
    }
    init_trans(own, false);
    {
        RpcPipe* p = rpc_begin(my_node_id, TEST_SERVICE);
        rrow_pipe_put_trans(p);
        rpc_flush(p);
        rrow_pipe_read_node_lists(p);
        rpc_stop(p);
    }
    EXPECT_EQ(pipe_served_in.load(), own);
    EXPECT_EQ(participants(own), (std::vector<uint16_t>{41, 5}));
    EXPECT_EQ(own->sync_expect, 2);
    trans_release_proxy_stubs(own);
    own->sync_expect = 0;
    commit_trans(nullptr);
}

// The node-folder services, served as installed, noting the transaction the worker
// was in when the handler was done.
std::atomic<TransCtl*> dirs_served_in{nullptr};
template <void (*Serve)(RpcPipe*)>
void noting_trans(RpcPipe* p) {
    Serve(p);
    dirs_served_in = _curr_thd->trans;
}

TEST_F(RrowFrame, TheNodeFolderServicesJoinTheCallersTransaction) {
    static_assert(RPC_SVC_GET_DIRS == TEST_SERVICE, "the fixture clears the listing's service");
    rpc_set_service(RPC_SVC_GET_DIRS, noting_trans<_rpc_get_dirs>);
    rpc_set_service(RPC_SVC_GET_INSTALL_DIR, noting_trans<_rpc_get_install_dir>);
    init_trans(own, false);
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"a folder listing (an empty path: no rows)", [] { rpc_get_dirs(uint16_t(my_node_id), "", nullptr); }},
        {"the installation folder",
         [] {
             if (char* d = rpc_get_install_dir(uint16_t(my_node_id))) mc_free(d);
         }},
    };
    for (const Case& c : cases) {
        dirs_served_in = nullptr;
        c.call();
        EXPECT_EQ(dirs_served_in.load(), own) << c.what;
    }
    trans_release_proxy_stubs(own);
    commit_trans(nullptr);
}

// Calls to a scripted node 2: what the request carries and what the caller makes of
// node 2's reply or error.
struct RrowPeer : TransTest {
    ClusterFacts facts;
    uint16_t port1 = 0, port2 = 0;
    TaskPoolScope pool;
    TwoTransports tt;
    void start() override {
        TransTest::start();
        ASSERT_TRUE(loopback_two_nodes(facts, port1, port2));
        clu_nodes[3].node_id = 3;
        clu_nodes[3].state = NODE_STATE_ALIVE;
        max_node_num = clu_node_num = 3;
        pool.start(2);
        install_msg_seams();
        install_call_handlers();
        tt.start();
    }
    void TearDown() override {
        tt.stop();
        pool.stop();
        facts.restore();
        TransTest::TearDown();
    }
    // Node 2 answers request q: a reply with payload, or an error (level, number).
    void answer(const std::vector<uint8_t>& q, const std::vector<uint8_t>& payload, int level = 0, int number = 0) {
        MsgBuff* b = alloc_udp_lbuff(0);
        uint8_t* m = msg_bytes(b);
        m[MSG_OFF_TYPE] = uint8_t(level ? 44 : 43);
        memcpy(m + MSG_OFF_CODE, &q[MSG_OFF_CODE], 8);
        memcpy(m + MSG_OFF_COOKIE, &q[MSG_OFF_COOKIE], 8);
        if (!payload.empty()) memcpy(m + MSG_HDR_SIZE, payload.data(), payload.size());
        if (level) {
            put_u16le(m + 32, uint16_t(level));
            put_u16le(m + 34, uint16_t(number));
        }
        msg_set_len(b, uint32_t(MSG_HDR_SIZE + (level ? 0 : payload.size())));
        udp_comm_post(tt.b.c, 1, b);
    }
};

TEST_F(RrowPeer, TheHolderIsAParticipantAndItsListedCopiesAreAwaited) {
    init_trans(own, false);
    Outcome o;
    ServerThreads thds;
    uint32_t result = 0;
    TransCtl* t = own;
    thds.run(o, [&] {
        bind_trans(t);
        MsgBuff* req = rrow_call_begin(2);
        MsgBuff* cur = req;
        msg_put_ui4(cur, 7);
        MsgBuff* rep = rfc_call(2, TEST_CODE, req);
        rrow_read_node_lists(rep);
        result = msg_get_ui4(rep);
        free_udp_buff(rep);
        bind_trans(nullptr);
    });
    auto q = inbox2().next(42);
    ASSERT_EQ(q.size(), size_t(MSG_HDR_SIZE + TRANS_HDR_LEN + 4));
    TransHdr h = trans_hdr_get(&q[MSG_HDR_SIZE]);
    EXPECT_EQ(h.trans_id, own->trans_id);
    EXPECT_EQ(h.node, 1);
    EXPECT_EQ(participants(own), std::vector<uint16_t>{2});  // before any answer
    // mirror node 3, and a duplicate on this node (bit 0): two acknowledgements to come
    std::vector<uint8_t> p(4 + 2 + 4 + 8 + 4);
    put_u32le(&p[0], 1);
    put_u16le(&p[4], 4);
    put_u16le(&p[6], 3);
    put_u16le(&p[8], 0);
    put_u64le(&p[10], 1);
    put_u32le(&p[18], 99);
    answer(q, p);
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    thds.join();
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(result, 99u);
    EXPECT_EQ(participants(own), (std::vector<uint16_t>{3, 2}));
    EXPECT_EQ(own->sync_expect, 2);

    // an error answer is raised again with its level and number; node 2 stays listed
    Outcome e;
    own->sync_expect = 0;
    thds.run(e, [&] {
        bind_trans(t);
        MsgBuff* req = rrow_call_begin(2);
        try {
            rfc_call(2, TEST_CODE, req);
        } catch (OMEx&) {
            bind_trans(nullptr);
            throw;
        }
    });
    q = inbox2().next(42);
    ASSERT_FALSE(q.empty());
    answer(q, {}, ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    ASSERT_TRUE(eventually([&] { return e.done.load(); }));
    thds.join();
    EXPECT_EQ(e.number, ERR_STORE_SWITCHING);
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(participants(own), (std::vector<uint16_t>{3, 2}));
    trans_release_proxy_stubs(own);
    own->sync_expect = 0;
    commit_trans(nullptr);
}


// The service of a proxy's pipe: mirror 3, and a mask of this node (1), the root's home
// node (2), node 3 again and node 41.
void copies_service(RpcPipe* p) {
    rrow_pipe_touch_trans(p);
    _curr_thd->sync_mirror_num = 1;
    _curr_thd->sync_mirrors[0] = 3;
    _curr_thd->sync_mirrors[1] = 0;
    _curr_thd->sync_copy_mask = 1ull | 1ull << 1 | 1ull << 2 | 1ull << 40;
    rrow_pipe_put_node_lists(p);
    rrow_serve_end();
}

// What node 2 (a proxy's root) was asked by one participant call (code 7): the listed
// node and the acknowledgements it is to await (0 when the request carries none, -1
// for a request of another length or code).
struct Listed {
    uint16_t node;
    int acks;
    bool operator==(const Listed& o) const { return node == o.node && acks == o.acks; }
};
std::ostream& operator<<(std::ostream& os, const Listed& l) { return os << l.node << ":" << l.acks; }
Listed listed_in(const std::vector<uint8_t>& q, uint64_t root) {
    if (q.size() < size_t(MSG_HDR_SIZE + 10) || get_u16le(&q[MSG_OFF_CODE]) != 7 ||
        get_u64le(&q[MSG_HDR_SIZE]) != root)
        return {0, -1};
    const size_t n = q.size() - MSG_HDR_SIZE;
    return {get_u16le(&q[MSG_HDR_SIZE + 8]), n == 10 ? 0 : n == 12 ? int(get_u16le(&q[MSG_HDR_SIZE + 10])) : -1};
}

TEST_F(RrowPeer, AProxysPipeHasTheRootsHomeNodeListTheCopiesWithTheAcknowledgementsToAwait) {
    install_rpc_pipes();
    rpc_set_service(TEST_SERVICE, copies_service);
    Outcome o;
    ServerThreads thds;
    std::atomic<TransCtl*> proxy{nullptr};
    std::vector<uint16_t> listed_after;
    int expect_after = -1;
    thds.run(o, [&] {
        TransHdr h{};
        h.trans_id = 8001;
        h.node = 2;
        h.cmd_id = 1;
        h.iso_level = 1;
        trans_hdr_touch(h);
        proxy = _curr_thd->trans;
        RpcPipe* p = rpc_begin(1, TEST_SERVICE);
        rrow_pipe_put_trans(p);
        rpc_flush(p);
        rrow_pipe_read_node_lists(p);
        rpc_stop(p);
        listed_after = participants(proxy);
        expect_after = proxy.load()->sync_expect;
        bind_trans(nullptr);
    });
    // the root's home node is asked to list the pipe's peer, then each copy once with
    // as many acknowledgements as the lists name it (the copies on this node and on the
    // home node acknowledge to the root too)
    std::vector<Listed> asked;
    for (int i = 0; i < 5; i++) {
        auto q = inbox2().next(42);
        if (q.empty()) break;  // the comparison below says what was missing
        asked.push_back(listed_in(q, 8001));
        answer(q, {1});
    }
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    thds.join();
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(asked, (std::vector<Listed>{{1, 0}, {3, 2}, {1, 1}, {2, 1}, {41, 1}}));
    EXPECT_TRUE(inbox2().next(42, 100).empty());
    // the proxy itself awaits nothing: its copies acknowledge to the root
    EXPECT_EQ(listed_after, std::vector<uint16_t>{});
    EXPECT_EQ(expect_after, 0);
    rpc_set_service(TEST_SERVICE, nullptr);
    abort_proxy_trans(2, 8001);
}

// A proxy here of node 2's transaction sends work on to node 3 in the one-node call form.
// The request names the root, not the proxy (else node 3 would make a proxy of the proxy,
// which the root never prepares nor commits and the orphan cleanup rolls back), and the
// root's home node lists node 3 before the request exists. The copies node 3's reply
// names are listed there too, each with the acknowledgements the root's waits must
// count. A root whose end has told its participants already lists no one, and the work
// is not sent (ERR_NODE_FAILED).
TEST_F(RrowPeer, WorkAProxySendsOnNamesTheRootWhichListsTheTargetAndItsCopies) {
    Outcome o;
    ServerThreads thds;
    std::vector<TransHdr> sent;
    std::vector<uint16_t> listed_after;
    int expect_after = -1;
    int refused = -1;
    thds.run(o, [&] {
        trans_hdr_touch(TransHdr{8101, 0, 2, 0, 4, 1, 0, 0});  // node 2's transaction, command 4
        TransCtl* proxy = _curr_thd->trans;
        // a third node, then the root's own node (the root lists no one for itself)
        for (int node : {3, 2}) {
            MsgBuff* req = rrow_call_begin(node);
            sent.push_back(trans_hdr_get(msg_bytes(req) + MSG_HDR_SIZE));
            free_udp_buff(req);
        }
        // node 3's reply: mirror 4, and copies on this node, the root's node and node 4
        MsgBuff* rep = alloc_udp_lbuff(-1);
        MsgBuff* cur = rep;
        msg_put_i4(cur, 1);
        msg_put_ui2(cur, 4);
        msg_put_ui2(cur, 4);
        msg_put_ui2(cur, 0);
        msg_put_ui8(cur, 1ull | 1ull << 1 | 1ull << 3);
        msg_close(cur);
        rrow_read_node_lists(rep);
        free_udp_buff(rep);
        listed_after = participants(proxy);
        expect_after = proxy->sync_expect;
        try {
            free_udp_buff(rrow_call_begin(3));
            refused = 0;
        } catch (OMEx&) {
            refused = _curr_thd->err_no;
            clear_error_slot();
        }
        bind_trans(nullptr);
    });
    std::vector<Listed> asked;
    for (int i = 0; i < 5; i++) {
        auto q = inbox2().next(42);
        if (q.empty()) break;  // the comparison below says what was missing
        EXPECT_EQ(get_u16le(&q[MSG_OFF_DST]), 2);
        asked.push_back(listed_in(q, 8101));
        answer(q, {uint8_t(i < 4 ? 1 : 0)});
    }
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    thds.join();
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(asked, (std::vector<Listed>{{3, 0}, {4, 2}, {1, 1}, {2, 1}, {3, 0}}));
    ASSERT_EQ(sent.size(), 2u);
    for (const TransHdr& s : sent) {
        EXPECT_EQ(s.trans_id, 8101u);
        EXPECT_EQ(s.node, 2);
        EXPECT_EQ(s.cmd_id, 4u);
    }
    EXPECT_EQ(listed_after, std::vector<uint16_t>{});
    EXPECT_EQ(expect_after, 0);
    EXPECT_EQ(refused, ERR_NODE_FAILED);
    EXPECT_TRUE(inbox2().next(42, 100).empty());
    // acknowledgements wrongly awaited here would hold the rollback below for ever
    if (TransCtl* p = find_proxy_trans(2, 8101)) p->sync_expect = 0;
    abort_proxy_trans(2, 8101);
}

}  // namespace
