// test_sys_calls.cpp: the system operations by one-node call: what each sender writes
// and reads (against a raw peer speaking for node 2), which errors each drops, and the
// handlers on this node (calls to node 1 served by its own task workers).
#include <gtest/gtest.h>

#include <string.h>

#include "catalog/systables/ids.h"
#include "cluster/calls/remote_call.h"
#include "cluster/services/sys_calls.h"
#include "cluster/transport/msg_dispatch.h"
#include "core/base/error.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "txn/recovery/recovery.h"
#include "udp_fixture.h"

namespace {

// Fixture for two nodes: `a` runs as node 1 with its real message handler, while `peer2` is a bare
// socket through which the test plays node 2 by hand. A call to node 2 blocks until it is
// answered, so the tests start it with `run`, pick up its datagram with `next_request`, reply with
// `answer` and wait with `settles` before they look at results.
struct SysCalls : UdpTest {
    UdpNode a;
    RawPeer peer2;
    // Sequence number of node 2's last datagram. `answer` increments it before use, so the first
    // reply carries 1 and no two replies in a test share a number.
    uint32_t seq2 = 0;
    // Copied when the fixture is constructed, before SetUp overwrites the settings, so TearDown
    // can put back what the process had.
    int saved_grp = g_task_sched_grp, saved_tcp = g_tcp_thd_num, saved_thd = g_task_thd_num;
    std::vector<std::thread> thds;
    void SetUp() override {
        UdpTest::SetUp();
        g_task_sched_grp = 2;
        g_tcp_thd_num = 1;
        g_task_thd_num = 2;
        init_task_pool();
        // Waits up to 2 seconds (400 times 5 ms) for both workers to go idle, so calls to node 1
        // find workers ready to serve them.
        for (int i = 0; i < 400 && task_idle_num.load() < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        install_msg_seams();
        install_call_handlers();
        install_sys_calls();
        a.start(1, msg_handler1, false);
        udp_comm = a.c;
        peer2.open(port2, port1);
    }
    void TearDown() override {
        // Joined first, because a caller may still be inside a call that uses `udp_comm`, node `a`
        // or the peer socket, which the next lines take away.
        for (auto& t : thds) t.join();
        udp_comm = nullptr;
        a.stop();
        peer2.close_all();
        test_task_pool_stop();
        // Handler tables are process-wide, so message types 42 to 47 and the call codes are
        // emptied again for whichever test runs next.
        for (int t = 42; t <= 47; t++) msg_set_handler(t, nullptr);
        for (int c = 1; c <= RFC_CODE_MAX; c++) rfc_set_handler(c, nullptr);
        g_task_sched_grp = saved_grp;
        g_tcp_thd_num = saved_tcp;
        g_task_thd_num = saved_thd;
        UdpTest::TearDown();
    }
    // Runs f on a server thread; what it raised lands in number.
    void run(std::atomic<bool>& done, std::atomic<int>& number, std::function<void()> f) {
        // `f` is copied into the thread because the parameter is gone once `run` returns. `done`
        // and `number` are references to the test's own variables and must outlive the call.
        thds.emplace_back([&done, &number, f] {
            Thd* t = thd_create(20, 64 * 1024, true);
            try {
                f();
            } catch (OMEx&) {
                // The number is read from the thread's error state, not from the exception, and
                // before the slot is cleared. When nothing is raised `number` is not written, so
                // it keeps its value from an earlier run.
                number = t->err_no;
                clear_error_slot();
            }
            // Set after `f` has finished and `number` is stored, so a test that sees `done` can
            // read both the error and the results. The thread may still be destroying its Thd
            // then; only the join in TearDown waits for its end.
            done = true;
            thd_destroy(t);
        });
    }
    // Returns the next type 42 datagram that node 2 receives and throws away other types. After 40
    // receives without one it returns an empty vector, which tests also use as proof that nothing
    // was sent.
    std::vector<uint8_t> next_request() {
        for (int i = 0; i < 40; i++) {
            auto d = peer2.recv(50);
            if (!d.empty() && d[MSG_OFF_TYPE] == 42) return d;
        }
        return {};
    }
    // Node 2's answer to q: type 43 with payload, or type 44 with (level, number).
    void answer(const std::vector<uint8_t>& q, const std::vector<uint8_t>& payload, int level = 0, int number = 0) {
        auto d = datagram(level ? 44 : 43, ++seq2, 0, 1, int(payload.size()), 2);
        // The code and cookie fields are copied from the request so that the reply can be matched
        // to the waiting call.
        memcpy(&d[MSG_OFF_CODE], &q[MSG_OFF_CODE], 8);
        memcpy(&d[MSG_OFF_COOKIE], &q[MSG_OFF_COOKIE], 8);
        if (!payload.empty()) memcpy(&d[MSG_HDR_SIZE], payload.data(), payload.size());
        // An error travels in the header, level at byte 32 and number at byte 34, so it needs no
        // payload. Level 0 means success here and leaves these bytes alone.
        if (level) {
            put_u16le(&d[32], uint16_t(level));
            put_u16le(&d[34], uint16_t(number));
        }
        peer2.send(d);
    }
    // Polls for up to 3 seconds and returns the final state, so a call that never ends fails the
    // test instead of hanging this wait.
    static bool settles(std::atomic<bool>& done) {
        for (int i = 0; i < 600 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done;
    }
};

TEST_F(SysCalls, SendersWriteTheirArgumentsInOrderAndReadTheirResults) {
    std::atomic<bool> done{false};
    std::atomic<int> err{0};
    int64_t value = -1;
    int result = 0;
    run(done, err, [&] { result = rfc_alloc_seq_cache(2, 0x01020304, 7, -2, &value); });
    auto q = next_request();
    // Eight argument bytes follow the 48-byte header: a 4-byte id at 48, then two 2-byte values at
    // 52 and 54. The negative -2 checks that the sign survives the 16-bit field.
    ASSERT_EQ(q.size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_ALLOC_SEQ_CACHE);
    EXPECT_EQ(get_u32le(&q[48]), 0x01020304u);
    EXPECT_EQ(int16_t(get_u16le(&q[52])), 7);
    EXPECT_EQ(int16_t(get_u16le(&q[54])), -2);
    // The reply is a 4-byte result, 0 for success, followed by the 8-byte value, which must
    // replace the -1 set above.
    std::vector<uint8_t> p(12);
    put_u32le(&p[0], 0);
    put_u64le(&p[4], 5000);
    answer(q, p);
    ASSERT_TRUE(settles(done));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(value, 5000);

    // the role bits come back as the node answers them
    done = false;
    uint32_t bits = 0;
    run(done, err, [&] { bits = rfc_get_node_type(2); });
    q = next_request();
    EXPECT_EQ(q.size(), size_t(MSG_HDR_SIZE));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_GET_NODE_TYPE);
    std::vector<uint8_t> b4(4);
    put_u32le(b4.data(), NODE_STORE_SERVER | NODE_STORAGE);
    answer(q, b4);
    ASSERT_TRUE(settles(done));
    EXPECT_EQ(bits, uint32_t(NODE_STORE_SERVER | NODE_STORAGE));
    // Covers both calls, since `run` writes `err` only when something is raised and it is not
    // reset in between.
    EXPECT_EQ(err.load(), 0);
}

// The origin's answer to the commit test as it gave it: committed, not committed, or not
// known yet (a byte no node writes reads as not known too).
TEST_F(SysCalls, TheCommitTestReadsTheOriginsThreeAnswers) {
    for (const auto& [byte, expect] : std::vector<std::pair<uint8_t, int>>{
             {0, MTRANS_NOT_COMMITTED}, {1, MTRANS_COMMITTED}, {2, MTRANS_UNKNOWN}, {9, MTRANS_UNKNOWN}}) {
        SCOPED_TRACE(int(byte));
        std::atomic<bool> done{false};
        std::atomic<int> err{0};
        int result = -1;
        run(done, err, [&] { result = rfc_chk_mtrans_commit(2, 0x0102030405060708ull); });
        auto q = next_request();
        ASSERT_EQ(q.size(), size_t(MSG_HDR_SIZE + 8));
        EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_CHK_MTRANS_COMMIT);
        EXPECT_EQ(get_u64le(&q[MSG_HDR_SIZE]), 0x0102030405060708ull);
        answer(q, {byte});
        ASSERT_TRUE(settles(done));
        EXPECT_EQ(err.load(), 0);
        EXPECT_EQ(result, expect);
    }
}

TEST_F(SysCalls, ErrorsAreDroppedOnlyWhereTheCallSaysSo) {
    // One row per call: the error node 2 answers with, and what the caller should then see, either
    // a raised number or a normal return with a result.
    struct Case {
        const char* what;
        std::function<int()> call;  // its result
        int level, number;          // the target's error
        int raised;                 // what the caller sees raised (0 none)
        int result;
    };
    // Captured by reference by the sequence row, which must leave it at 77 when the target reports
    // an error.
    int64_t value = 77;
    std::vector<Case> cases = {
        {"commit test: not known after a plain error", [] { return rfc_chk_mtrans_commit(2, 9); }, 3, 500, 0,
         MTRANS_UNKNOWN},
        {"commit mark: dropped", [] { rfc_set_mtrans_commit(2, 9); return 0; }, 3, 500, 0, 0},
        {"sequence: the error's number", [&] { return rfc_alloc_seq_cache(2, 5, 1, 1, &value); }, 7, 847, 0, 847},
        {"database id: raised", [] { return rfc_alloc_db_id(2); }, 3, 500, 500, 0},
        {"root transaction: raised", [] { rfc_kill_root_trans(2, 1); return 0; }, 3, 500, 500, 0},
        {"proxy threads: dropped", [] { rfc_kill_proxy_thds(2, 1); return 0; }, 3, 500, 0, 0},
        {"proxy transaction: a kill is not dropped", [] { rfc_kill_proxy_trans(2, 1); return 0; }, 4, 1, 1, 0},
        {"global lock copy: every error dropped", [] {
             // Set inside the call because this sender takes its target from `mirror_nid` instead
             // of an argument. The row uses the same error, level 4 number 1, that the proxy
             // transaction row raises, so the two show the difference.
             mirror_nid = 2;
             rfc_sync_own_glock(3, 1, 2);
             return 0;
         },
         4, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        std::atomic<int> err{0};
        int result = -1;
        run(done, err, [&] { result = c.call(); });
        auto q = next_request();
        ASSERT_FALSE(q.empty());
        answer(q, {}, c.level, c.number);
        ASSERT_TRUE(settles(done));
        EXPECT_EQ(err.load(), c.raised);
        // A raising call never assigns `result`, which stays -1, so the row's result is compared
        // only when the call should return.
        if (!c.raised) {
            EXPECT_EQ(result, c.result);
        }
    }
    EXPECT_EQ(value, 77);  // not set by a failed reservation
}

TEST_F(SysCalls, GlobalLockCopyGoesOnlyToALiveMirror) {
    std::atomic<bool> done{false};
    std::atomic<int> err{0};
    mirror_nid = 0;
    run(done, err, [] { rfc_sync_own_glock(3, 0xB000000000000001ull, 2); });
    ASSERT_TRUE(settles(done));
    // The call has already ended without an answer, and the peer is then read until `next_request`
    // gives up, which shows that no request went out.
    EXPECT_TRUE(next_request().empty());
    mirror_nid = 2;
    done = false;
    run(done, err, [] { rfc_sync_own_glock(3, 0xB000000000000001ull, 2); });
    auto q = next_request();
    // Fourteen bytes: a 2-byte value at 48, an 8-byte one at 50 and a 4-byte one at 58.
    ASSERT_EQ(q.size(), size_t(MSG_HDR_SIZE + 14));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_SYNC_OWN_GLOCK);
    EXPECT_EQ(get_u16le(&q[48]), 3);
    EXPECT_EQ(get_u64le(&q[50]), 0xB000000000000001ull);
    EXPECT_EQ(get_u32le(&q[58]), 2u);
    // An empty type 43 reply is enough to end this call, which has no result to read.
    answer(q, {});
    ASSERT_TRUE(settles(done));
    EXPECT_EQ(err.load(), 0);
}

TEST_F(SysCalls, DatabaseIdCounterGoesOnlyToALiveMirror) {
    std::atomic<bool> done{false};
    std::atomic<int> err{0};
    mirror_nid = 0;
    run(done, err, [] { rfc_sync_db_id(40); });
    ASSERT_TRUE(settles(done));
    EXPECT_TRUE(next_request().empty());
    mirror_nid = 2;
    // The mirror is now named but marked dead, which must keep the sender as quiet as having no
    // mirror at all.
    clu_nodes[2].state = NODE_STATE_DEAD;
    done = false;
    run(done, err, [] { rfc_sync_db_id(40); });
    ASSERT_TRUE(settles(done));
    EXPECT_TRUE(next_request().empty());
    EXPECT_EQ(err.load(), 0);
    clu_nodes[2].state = NODE_STATE_ALIVE;
    done = false;
    run(done, err, [] { rfc_sync_db_id(40); });
    auto q = next_request();
    ASSERT_EQ(q.size(), size_t(MSG_HDR_SIZE + 4));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_SYNC_DB_ID);
    EXPECT_EQ(get_u32le(&q[MSG_HDR_SIZE]), 40u);
    // the mirror's error reaches the booting caller
    answer(q, {}, 3, 47);
    ASSERT_TRUE(settles(done));
    EXPECT_EQ(err.load(), 47);
    mirror_nid = 0;
}

TEST_F(SysCalls, ANodeOtherThanTheCatalogMasterAsksItForADatabaseId) {
    MasterPair saved = masters[0];
    // With node 2 as master of entry 0, `alloc_db_id` on node 1 must send a request instead of
    // taking a number locally. The 37 in the reply has to come back unchanged as the new id.
    masters[0].master = 2;
    masters[0].backup = 0;
    std::atomic<bool> done{false};
    std::atomic<int> err{0};
    int id = 0;
    run(done, err, [&] { id = alloc_db_id(); });
    auto q = next_request();
    ASSERT_EQ(q.size(), size_t(MSG_HDR_SIZE));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_ALLOC_DB_ID);
    std::vector<uint8_t> reply(4);
    put_u32le(reply.data(), 37);
    answer(q, reply);
    ASSERT_TRUE(settles(done));
    EXPECT_EQ(err.load(), 0);
    EXPECT_EQ(id, 37);
    masters[0] = saved;
}

TEST_F(SysCalls, DeadTargetIsRefusedOrAnsweredQuietly) {
    clu_nodes[2].state = NODE_STATE_DEAD;
    std::atomic<bool> done{false};
    std::atomic<int> err{0};
    int64_t value = 3;
    int seq = 0, chk = -1;
    // The order matters: `rfc_kill_session` raises and leaves the lambda, so the three calls that
    // return normally must come before it.
    run(done, err, [&] {
        seq = rfc_alloc_seq_cache(2, 1, 1, 1, &value);
        chk = rfc_chk_mtrans_commit(2, 1);
        rfc_set_mtrans_commit(2, 1);
        rfc_kill_session(2, 1);  // raises: the target is not alive
    });
    ASSERT_TRUE(settles(done));
    // The same 1125 shows up in two ways: as the return value of the sequence call here, and as
    // the error raised by the session kill below.
    EXPECT_EQ(seq, 1125);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(chk, MTRANS_UNKNOWN) << "no answer says nothing of the origin's decision";
    EXPECT_EQ(err.load(), 1125);
    EXPECT_TRUE(next_request().empty());  // nothing was sent
}

TEST_F(SysCalls, HandlersOnThisNodeAnswerThroughTheWorkers) {
    clu_nodes[1].bits = NODE_STORE_SERVER | NODE_CLIENTS;
    std::atomic<bool> done{false};
    std::atomic<int> err{0};
    uint32_t bits = 0;
    int grew = -1, seq = -1;
    int64_t value = 11;
    // Node 1 calls itself here, so the peer takes no part and the replies come from the handlers
    // that SetUp installed.
    run(done, err, [&] {
        bits = rfc_get_node_type(1);
        grew = rfc_append_sys_space(1, 100000);  // no such space: nothing grows
        seq = rfc_alloc_seq_cache(1, 0x7FFFFFF0, 1, 1, &value);  // no such store
    });
    ASSERT_TRUE(settles(done));
    EXPECT_EQ(err.load(), 0);
    // no such root transaction: ERR_ROOT_TRAN_NOT_FOUND comes back to the caller
    done = false;
    // Run separately because it raises; the check above has already shown that the first three
    // calls raised nothing, so 38 can only come from this one.
    run(done, err, [&] { rfc_kill_root_trans(1, 0xFFFFFFFFFFull); });
    ASSERT_TRUE(settles(done));
    EXPECT_EQ(err.load(), 38);
    EXPECT_EQ(bits, uint32_t(NODE_STORE_SERVER | NODE_CLIENTS));
    EXPECT_EQ(grew, 0);
    // The local handler's failure reaches the caller as a returned number, as in the error table
    // for node 2, and `value` keeps its 11.
    EXPECT_EQ(seq, 847);
    EXPECT_EQ(value, 11);
}

}  // namespace
