// test_backup_result_msg.cpp: message 67, the row count a node reports for one request
// of a cluster-wide backup or restore, between this node and a scripted node 2: its
// layout on the wire, and the waiting record, which counts a report only for the slot
// of the node that sent it and only while it waits, and ends when a node dies first.
#include <gtest/gtest.h>

#include "cluster/stores/backup_pipes.h"
#include "cluster/transport/msg_dispatch.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "tools/backup_int.h"
#include "tools/backup_stmt.h"
#include "peer_fixture.h"

namespace {

constexpr int MSG_RESULT = 67;

struct BackupResult : UdpTest {
    TwoTransports wire;
    TaskPoolScope pool;
    void SetUp() override {
        UdpTest::SetUp();
        pool.start(2);
        install_msg_seams();  // reports run as system-message tasks
        install_restore_node_ops();
        wire.start();
    }
    void TearDown() override {
        wire.stop();
        pool.stop();
        msg_set_handler(MSG_RESULT, nullptr);
        backup_node_ops = &backup_node_ops_default;
        UdpTest::TearDown();
    }
    // A report as node 2 sends it.
    void report_from_2(uint64_t cookie, int64_t rows, int slot) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = MSG_RESULT;
        put_u64le(p + 24, cookie);
        put_u64le(p + 32, uint64_t(rows));
        put_u32le(p + 40, uint32_t(slot));
        put_u16le(p + MSG_OFF_FRAG_NUM, 1);
        msg_set_src(m, 2);
        msg_set_len(m, 44);
        udp_comm_post(wire.b.c, 1, m);
    }
};

TEST_F(BackupResult, AReportCarriesTheCookieRowsAndSlotAsSent) {
    ASSERT_EQ(on_thread([] { post_node_result(0x1122334455667788ull, -1, 2, 7); }), 0);
    ASSERT_EQ(on_thread([] { post_node_result(5, int64_t(1) << 40, 2, 0); }), 0);
    struct Want {
        uint64_t cookie;
        int64_t rows;
        uint32_t slot;
    };
    for (const Want& w : {Want{0x1122334455667788ull, -1, 7}, Want{5, int64_t(1) << 40, 0}}) {
        std::vector<uint8_t> d = inbox2().next(MSG_RESULT);
        ASSERT_GE(d.size(), 44u);
        EXPECT_EQ(get_u32le(&d[MSG_OFF_LEN]), 44u);
        EXPECT_EQ(get_u16le(&d[MSG_OFF_SRC]), 1);
        EXPECT_EQ(get_u64le(&d[24]), w.cookie);
        EXPECT_EQ(int64_t(get_u64le(&d[32])), w.rows);
        EXPECT_EQ(get_u32le(&d[40]), w.slot);
    }
}

TEST_F(BackupResult, TheWaitCountsEachSlotOnlyFromItsNodeAndOnlyWhileItWaits) {
    int64_t sum = -1;
    uint64_t gone_cookie = 0;
    ASSERT_EQ(on_thread([&] {
                  {
                      NodeResultWait gone;
                      gone.add(2);
                      gone_cookie = gone.cookie;
                  }
                  NodeResultWait w;
                  w.add(1);
                  w.add(2);
                  EXPECT_NE(w.cookie, gone_cookie);
                  w.report(0, 10);
                  report_from_2(w.cookie, 1000, 0);    // slot 0 is node 1's: not node 2's to fill
                  report_from_2(gone_cookie, 500, 0);  // a record no longer waiting: dropped
                  report_from_2(w.cookie, 7, 9);       // no such slot
                  report_from_2(w.cookie, 32, 1);
                  sum = w.wait();
              }),
              0);
    EXPECT_EQ(sum, 42);
}

TEST_F(BackupResult, ANodeThatDiesBeforeItsReportEndsTheWait) {
    clu_nodes[2].state = NODE_STATE_DEAD;
    EXPECT_EQ(on_thread([] {
                  NodeResultWait w;
                  w.add(2);
                  (void)w.wait();
              }),
              ERR_NODE_FAILED);
}

}  // namespace
