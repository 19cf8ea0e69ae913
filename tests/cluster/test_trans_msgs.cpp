// test_trans_msgs.cpp: transaction control messages (type 21) and the proxies' one-node
// calls between this node (1, a real transport with task workers) and a scripted node
// 2: the 48-byte layout on the wire, a liveness query answered with an abort, messages
// of a wrong shape dropped, the calls that list a participant or end a proxy, and whole
// exchanges with transactions on both sides (node 2's proxy here, this node's root
// with node 2 as participant), and the kill of a thread waiting on a call to node 2.
#include <gtest/gtest.h>

#include <string.h>

#include "cluster/calls/remote_call.h"
#include "cluster/services/sys_calls.h"
#include "cluster/services/trans_msgs.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "exec/ejector/filter_ej.h"
#include "exec/init/exec_init.h"
#include "peer_fixture.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_proxy.h"
#include "txn/undo_fixture.h"

namespace {

// A control message of node 2: type 21 with the given length (48 for a well-formed one).
void ctl_from_2(UdpComm* two, int code, uint64_t tid, uint32_t len = RTRANS_MSG_LEN, int arg1 = 0) {
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* p = msg_bytes(m);
    memset(p, 0, len);
    p[MSG_OFF_TYPE] = MSG_TYPE_RTRANS;
    put_u32le(p + 24, uint32_t(code));
    put_u32le(p + 28, uint32_t(arg1));
    put_u64le(p + 40, tid);
    msg_set_len(m, len);
    udp_comm_post(two, 1, m);
}

// A one-node call of node 2 with a u64 and up to two optional u16 arguments.
void call_from_2(UdpComm* two, int code, uint64_t a, int b = -1, int c = -1) {
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* p = msg_bytes(m);
    p[MSG_OFF_TYPE] = 42;
    put_u16le(p + MSG_OFF_CODE, uint16_t(code));
    put_u64le(p + MSG_OFF_COOKIE, 77);
    put_u64le(p + MSG_HDR_SIZE, a);
    uint32_t len = MSG_HDR_SIZE + 8;
    if (b >= 0) put_u16le(p + len, uint16_t(b)), len += 2;
    if (c >= 0) put_u16le(p + len, uint16_t(c)), len += 2;
    msg_set_len(m, len);
    udp_comm_post(two, 1, m);
}

// The reply node 2 got to its call: true when it is a reply (not an error).
bool empty_reply_to_2() {
    auto r = inbox2().next();
    return !r.empty() && r[MSG_OFF_TYPE] == 43 && get_u64le(&r[MSG_OFF_COOKIE]) == 77;
}
// The one byte of the reply node 2 got to its call (-1: no such reply).
int byte_reply_to_2() {
    auto r = inbox2().next();
    if (r.empty() || r[MSG_OFF_TYPE] != 43 || get_u64le(&r[MSG_OFF_COOKIE]) != 77) return -1;
    return get_u32le(&r[MSG_OFF_LEN]) == uint32_t(MSG_HDR_SIZE + 1) ? r[MSG_HDR_SIZE] : -1;
}

struct TransMsgs : UdpTest {
    TwoTransports wire;
    TaskPoolScope pool;
    const RtransNetOps* saved_net = rtrans_net_ops;

    void SetUp() override {
        UdpTest::SetUp();
        pool.start(2);
        install_msg_seams();
        install_call_handlers();
        install_trans_msgs();
        wire.start();
    }
    void TearDown() override {
        wire.stop();
        pool.stop();
        msg_set_handler(MSG_TYPE_RTRANS, nullptr);
        for (int c = 1; c <= RFC_CODE_MAX; c++) rfc_set_handler(c, nullptr);
        rtrans_net_ops = saved_net;
        UdpTest::TearDown();
    }
    void send_from_2(int code, uint64_t tid, uint32_t len = RTRANS_MSG_LEN) { ctl_from_2(wire.b.c, code, tid, len); }
};

TEST_F(TransMsgs, AControlMessageIs48BytesWithItsFieldsLittleEndian) {
    send_rtrans_ctl(2, 0x0102030405060708ull, RTRANS_ROLLBACK_TO, 7, -3);
    auto d = inbox2().next(MSG_TYPE_RTRANS);
    ASSERT_EQ(d.size(), size_t(RTRANS_MSG_LEN));
    EXPECT_EQ(get_u16le(&d[MSG_OFF_SRC]), 1);
    EXPECT_EQ(get_u32le(&d[24]), uint32_t(RTRANS_ROLLBACK_TO));
    EXPECT_EQ(int32_t(get_u32le(&d[28])), 7);
    EXPECT_EQ(int32_t(get_u32le(&d[32])), -3);
    EXPECT_EQ(get_u64le(&d[40]), 0x0102030405060708ull);
}

TEST_F(TransMsgs, ALivenessQueryForATransactionThatEndedIsAnsweredWithAnAbort) {
    // Messages of a wrong length are dropped; the well-formed query after them is
    // answered, so the drops did not stop the lane.
    send_from_2(RTRANS_ALIVE_ASK, 4242, 40);
    send_from_2(RTRANS_ALIVE_ASK, 4243, 64);
    send_from_2(99, 4244);                  // an unknown code
    send_from_2(RTRANS_ANSWER, 4245);       // an answer for no transaction
    send_from_2(RTRANS_ALIVE_ASK, 4246);
    auto d = inbox2().next(MSG_TYPE_RTRANS);
    ASSERT_EQ(d.size(), size_t(RTRANS_MSG_LEN));
    EXPECT_EQ(get_u32le(&d[24]), uint32_t(RTRANS_ABORT));
    EXPECT_EQ(get_u64le(&d[40]), 4246u);
    EXPECT_TRUE(inbox2().next(MSG_TYPE_RTRANS, 200).empty());
}

TEST_F(TransMsgs, TheProxyCallsAreServedForTheCallingNode) {
    struct Case {
        const char* what;
        int code;
        int part;
    } cases[] = {
        {"a participant of a transaction that ended: nothing to list", RFC_CREATE_RTRANS_STUB, 3},
        {"the threads of a proxy this node does not hold", RFC_KILL_PROXY_THDS, -1},
        {"the abort of a proxy this node does not hold", RFC_KILL_PROXY_TRANS, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call_from_2(wire.b.c, c.code, 5151, c.part);
        if (c.code == RFC_CREATE_RTRANS_STUB) EXPECT_EQ(byte_reply_to_2(), 0);
        else EXPECT_TRUE(empty_reply_to_2());
    }
}

// A transaction table with a redo and undo log (the txn fixture) and the two-node wire.
struct TransWire : UndoTest {
    TwoNodeTable table;
    TwoTransports wire;
    TaskPoolScope pool;

    void start() override {
        UndoTest::start();
        table.make();
        pool.start(2);
        install_msg_seams();
        install_call_handlers();
        install_trans_msgs();
        init_trans_proxy(PROXY_TAB_SIZE, 2);
        wire.start();
    }
    void TearDown() override {
        wire.stop();
        stop_trans_proxy();
        pool.stop();
        msg_set_handler(MSG_TYPE_RTRANS, nullptr);
        for (int c = 1; c <= RFC_CODE_MAX; c++) rfc_set_handler(c, nullptr);
        rtrans_net_ops = &rtrans_net_local;
        table.facts.restore();
        UndoTest::TearDown();
    }
    void send_from_2(int code, uint64_t tid, int arg1 = 0) { ctl_from_2(wire.b.c, code, tid, RTRANS_MSG_LEN, arg1); }
    // The next control message node 2 received: (code, first argument, transaction id).
    static std::tuple<int, int, uint64_t> next_ctl() {
        auto d = inbox2().next(MSG_TYPE_RTRANS);
        if (d.size() != size_t(RTRANS_MSG_LEN)) return {-1, 0, 0};
        return {int(get_u32le(&d[24])), int(get_u32le(&d[28])), get_u64le(&d[40])};
    }
};

TEST_F(TransWire, NodeTwosProxyHereIsRolledBackAndCommittedByItsControls) {
    TransHdr h{};
    h.trans_id = 7001;
    h.node = 2;
    h.cmd_id = 1;
    h.iso_level = 1;
    trans_hdr_touch(h);
    TransCtl* p = _curr_thd->trans;
    ASSERT_EQ(find_proxy_trans(2, 7001), p);
    bind_trans(own);
    send_from_2(RTRANS_ROLLBACK, 7001);
    EXPECT_EQ(next_ctl(), std::make_tuple(int(RTRANS_ANSWER), 1, uint64_t(7001)));
    EXPECT_EQ(find_proxy_trans(2, 7001), p);  // a rollback leaves it open
    send_from_2(RTRANS_COMMIT, 7001);
    EXPECT_EQ(next_ctl(), std::make_tuple(int(RTRANS_ANSWER), 1, uint64_t(7001)));
    EXPECT_EQ(find_proxy_trans(2, 7001), nullptr);

    // node 2's kill call aborts its own proxy here, and no other node's
    h.trans_id = 7002;
    trans_hdr_touch(h);
    h.node = 3;
    trans_hdr_touch(h);
    bind_trans(own);
    call_from_2(wire.b.c, RFC_KILL_PROXY_TRANS, 7002);
    EXPECT_TRUE(empty_reply_to_2());
    EXPECT_EQ(find_proxy_trans(2, 7002), nullptr);
    EXPECT_NE(find_proxy_trans(3, 7002), nullptr);
    abort_proxy_trans(3, 7002);
}

// Node 2 asks that a node be listed as a participant of a root here: the answer byte
// says whether the root's end will tell it. A root whose end has taken its list (a
// commit waiting for its participants' answers) lists no one; the next transaction of
// the same block lists again. Acknowledgements named after the node (copies of work
// node 2 did for the root) are awaited by the root's next wait, and only when listed.
TEST_F(TransWire, NodeTwoIsListedAsAParticipantOfARootHereOnRequest) {
    struct Case {
        const char* what;
        bool end_begun;
        int acks;  // -1: the request carries none
        int answer;
        int awaited;
    } cases[] = {
        {"a running root", false, -1, 1, 0},
        {"a root whose end told its participants", true, -1, 0, 0},
        {"the next transaction of that block", false, -1, 1, 0},
        {"a running root, two acknowledgements to await", false, 2, 1, 2},
        {"acknowledgements for a root whose end told its participants", true, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin_command(false);
        if (c.end_begun) trans_end_begins(own);
        call_from_2(wire.b.c, RFC_CREATE_RTRANS_STUB, own->trans_id, 3, c.acks);
        EXPECT_EQ(byte_reply_to_2(), c.answer);
        EXPECT_EQ(trans_has_participant(own, 3), c.answer == 1);
        EXPECT_EQ(own->sync_expect, c.awaited);
        // the commit's wait for replica acknowledgements counts them as they come
        for (int i = 0; i < c.awaited; i++) on_dsync_resp(3, own->trans_id);
        // node 3 is not alive: a commit that lists it cannot have its part prepared and
        // fails before deciding (the abort then tells no one)
        int refused = 0;
        try {
            commit_trans(own);
        } catch (OMEx&) {
            refused = _curr_thd->err_no;
            clear_error_slot();
            abort_trans(own);
        }
        EXPECT_EQ(refused, c.answer == 1 ? ERR_NODE_FAILED : 0);
    }
}

TEST_F(TransWire, ARootCommitWaitsForNodeTwosAnswerOnTheWire) {
    ServerThreads thds;
    Outcome o;
    std::atomic<uint64_t> tid{0};
    TransCtl* c = new_trans(1);
    thds.run(o, [&] {
        _curr_thd->own_trans = c;
        bind_trans(c);
        begin_command(false);
        tid = c->trans_id;
        create_rtrans_stub(c, 2, 0);
        commit_trans(c);
        bind_trans(nullptr);
        _curr_thd->own_trans = nullptr;
    });
    // node 2 puts its part on disk first; the commit follows its prepared answer
    auto [pcode, parg, pid] = next_ctl();
    EXPECT_EQ(pcode, RTRANS_PREPARE);
    EXPECT_EQ(pid, tid.load());
    send_from_2(RTRANS_ANSWER, pid, 1);
    auto [code, arg, id] = next_ctl();
    EXPECT_EQ(code, RTRANS_COMMIT);
    EXPECT_EQ(arg, 1);  // strict for a decided part: its answer says its record is on disk
    EXPECT_EQ(id, tid.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(o.done);  // waits for the answer
    send_from_2(RTRANS_ANSWER, id, 1);
    EXPECT_TRUE(eventually([&] { return o.done.load(); }));
    thds.join();
    EXPECT_EQ(o.number, 0);
    EXPECT_FALSE(c->active);
    release_trans_ctl(c);
}

// While a root's commit or rollback waits for node 2's answer, node 2 asks that node 3
// be listed too: the end has told its participants already and would never tell node 3,
// so none is listed (answer 0). A rollback's answers in, the transaction runs on and
// lists again.
TEST_F(TransWire, NoNodeIsListedWhileARootsEndWaitsForItsParticipants) {
    for (bool commits : {true, false}) {
        SCOPED_TRACE(commits ? "commit" : "rollback");
        ServerThreads thds;
        Outcome o;
        std::atomic<bool> go_on{false};
        std::atomic<int> refused{0};
        TransCtl* c = new_trans(1);
        thds.run(o, [&] {
            _curr_thd->own_trans = c;
            bind_trans(c);
            begin_command(false);
            create_rtrans_stub(c, 2, 0);
            if (!commits) {
                rollback_trans(c);
                while (!go_on) usleep(1000);
            }
            try {
                commit_trans(c);
            } catch (OMEx&) {
                // as the request handler's error path does
                refused = _curr_thd->err_no;
                clear_error_slot();
                abort_trans(c);
            }
            bind_trans(nullptr);
            _curr_thd->own_trans = nullptr;
        });
        // a commit's prepare, then its commit: through both no node is listed
        auto [code, arg, id] = next_ctl();
        EXPECT_EQ(code, commits ? RTRANS_PREPARE : RTRANS_ROLLBACK);
        call_from_2(wire.b.c, RFC_CREATE_RTRANS_STUB, id, 3);
        EXPECT_EQ(byte_reply_to_2(), 0);
        EXPECT_FALSE(trans_has_participant(c, 3));
        send_from_2(RTRANS_ANSWER, id, 1);
        if (commits) {
            auto [code2, arg2, id2] = next_ctl();
            EXPECT_EQ(code2, RTRANS_COMMIT);
            call_from_2(wire.b.c, RFC_CREATE_RTRANS_STUB, id2, 3);
            EXPECT_EQ(byte_reply_to_2(), 0);
            send_from_2(RTRANS_ANSWER, id2, 1);
        } else {
            EXPECT_TRUE(eventually([&] {
                call_from_2(wire.b.c, RFC_CREATE_RTRANS_STUB, id, 3);
                return byte_reply_to_2() == 1;
            }));
            EXPECT_TRUE(trans_has_participant(c, 3));
            go_on = true;
            // node 3, listed now, is not up: the commit cannot have its part prepared and
            // fails before deciding; the abort that follows rolls node 2 back and ends
            for (int want : {RTRANS_ROLLBACK, RTRANS_COMMIT}) {
                auto [code2, arg2, id2] = next_ctl();
                EXPECT_EQ(code2, want);
                send_from_2(RTRANS_ANSWER, id2, 1);
            }
        }
        EXPECT_TRUE(eventually([&] { return o.done.load(); }));
        go_on = true;
        thds.join();
        EXPECT_EQ(o.number, 0);
        EXPECT_EQ(refused.load(), commits ? 0 : ERR_NODE_FAILED);
        release_trans_ctl(c);
    }
}

// Node 2's answer to request q (type 43 or 46): the call header copied, a u32 payload.
void answer_from_2(UdpComm* two, const std::vector<uint8_t>& q, int type, uint32_t v) {
    MsgBuff* b = alloc_udp_lbuff(0);
    uint8_t* m = msg_bytes(b);
    m[MSG_OFF_TYPE] = uint8_t(type);
    memcpy(m + MSG_OFF_CODE, &q[MSG_OFF_CODE], 8);
    memcpy(m + MSG_OFF_COOKIE, &q[MSG_OFF_COOKIE], 8);
    put_u32le(m + MSG_HDR_SIZE, v);
    msg_set_len(b, MSG_HDR_SIZE + 4);
    udp_comm_post(two, 1, b);
}

// One call to node 2 of the given kind; its u32 result.
uint32_t call_2(bool many) {
    if (!many) {
        MsgBuff* req = rfc_new_request();
        MsgBuff* rep = rfc_call(2, 13, req);
        uint32_t v = msg_get_ui4(rep);
        free_udp_buff(rep);
        return v;
    }
    static thread_local uint32_t result;
    const uint16_t nodes[] = {2};
    MsgBuff* req;
    Receipt* r = rmc_begin(nodes, 1, 4, 4, &result, true, &req);
    rmc_call(r, 3, req);
    return result;
}

TEST_F(TransWire, AKillEndsAOneOrManyNodeCallWaitAndItsLateAnswerIsDropped) {
    struct Case {
        const char* what;
        bool many;
        int state, req_type, reply_type;
    } cases[] = {{"one-node call", false, 15, 42, 43}, {"many-node call", true, 16, 45, 46}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ServerThreads thds;
        Outcome o;
        Thd* caller = nullptr;
        std::atomic<uint64_t> tid{0};
        std::atomic<int> killed_level{0}, killed_number{0};
        TransCtl* c = new_trans(1);
        thds.run(
            o,
            [&] {
                _curr_thd->own_trans = c;
                bind_trans(c);
                begin_command(false);
                tid = c->trans_id;
                try {
                    call_2(k.many);
                } catch (OMEx&) {
                    killed_level = _curr_thd->err_level;
                    killed_number = _curr_thd->err_no;
                    clear_error_slot();
                }
                // the next call of the thread takes only its own answer
                uint32_t v = call_2(k.many);
                EXPECT_EQ(v, 222u);
                commit_trans(c);
                bind_trans(nullptr);
                _curr_thd->own_trans = nullptr;
            },
            &caller);
        auto q1 = inbox2().next(k.req_type);
        ASSERT_FALSE(q1.empty());
        ASSERT_TRUE(eventually([&] { return caller->wait_state == k.state; }));
        // a kill of another transaction leaves the wait alone
        kill_trans_thd(caller, tid + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(killed_number.load(), 0);
        kill_trans_thd(caller, tid);
        ASSERT_TRUE(eventually([&] { return killed_number.load() != 0; }));
        EXPECT_EQ(killed_level.load(), ERR_LVL_ABORT);
        EXPECT_EQ(killed_number.load(), ERR_ABORT);
        auto q2 = inbox2().next(k.req_type);
        ASSERT_FALSE(q2.empty());
        EXPECT_EQ(get_u32le(&q2[MSG_OFF_CALL_SEQ]), get_u32le(&q1[MSG_OFF_CALL_SEQ]) + 1);
        // the killed call's answer arrives late: dropped, the second call still waits
        answer_from_2(wire.b.c, q1, k.reply_type, 111);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(o.done);
        answer_from_2(wire.b.c, q2, k.reply_type, 222);
        EXPECT_TRUE(eventually([&] { return o.done.load(); }));
        thds.join();
        EXPECT_EQ(o.number, 0);
        release_trans_ctl(c);
    }
}

TEST_F(TransWire, AKillEndsAWaitForAnEjectorsRows) {
    init_eject_system();
    // an ejector whose one producer never sends: its reader waits for rows (state 21)
    auto* e = ej_new<FilterEj>(ej_new_query_id(), uint16_t(3), uint16_t(4), uint8_t(0), uint16_t(1), uint8_t(0),
                               int16_t(0), 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, 1);
    reg_ejector(e);
    ServerThreads thds;
    Outcome o;
    Thd* reader = nullptr;
    std::atomic<uint64_t> tid{0};
    std::atomic<int> level{0}, number{0};
    TransCtl* c = new_trans(1);
    thds.run(
        o,
        [&] {
            _curr_thd->own_trans = c;
            bind_trans(c);
            begin_command(false);
            tid = c->trans_id;
            try {
                e->get_srow(1);
            } catch (OMEx&) {
                level = _curr_thd->err_level;
                number = _curr_thd->err_no;
                clear_error_slot();
            }
            rollback_trans(c);
            bind_trans(nullptr);
            _curr_thd->own_trans = nullptr;
        },
        &reader);
    ASSERT_TRUE(eventually([&] { return reader && reader->wait_state == EJ_WAIT_ROWS; }));
    kill_trans_thd(reader, tid + 1);  // another transaction's kill leaves the wait alone
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(number.load(), 0);
    kill_trans_thd(reader, tid);
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    thds.join();
    EXPECT_EQ(level.load(), ERR_LVL_ABORT);
    EXPECT_EQ(number.load(), ERR_ABORT);
    unreg_ejector(e);
    ej_destroy(e);
    release_trans_ctl(c);
}

}  // namespace
