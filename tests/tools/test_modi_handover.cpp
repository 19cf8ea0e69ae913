// test_modi_handover.cpp: the hand-over of a partition's pending change items to a
// joining gather node over a pipe on this node: the items of that partition only, each
// whole, filed again on the receiving side; the major flags flipped so that one node
// is major; a size that does not fit its item ends the conversation, and a huge one
// costs only the bytes that arrived.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <atomic>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/peer_fixture.h"
#include "cluster/transport/msg_dispatch.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "tools/modi_gather.h"
#include "tools/modi_gather_test_hooks.h"
#include "tools/modi_item.h"
#include "tools/tools_init.h"

namespace {

constexpr int SVC_HAND_OVER = 5, SVC_DAMAGED = 6, SVC_HUGE = 7;

void svc_hand_over(RpcPipe* p) {
    uint8_t w[8];
    rpc_read(p, w, 8);
    send_hash_modis(p, int32_t(get_u32le(w)), int32_t(get_u32le(w + 4)));
}
// Announces 10 bytes: fewer than any item.
void svc_damaged(RpcPipe* p) {
    uint8_t w[14] = {};
    put_u32le(w, 10);
    rpc_send(p, w, 14);
}

// Announces a 256 MiB item whose header agrees, sends 10 of its bytes and fails; what
// the receiver's memory held meanwhile is noted.
std::atomic<uint64_t> huge_grew{0};
void svc_huge(RpcPipe* p) {
    const uint64_t before = __atomic_load_n(&modi_mem->bytes_held, __ATOMIC_RELAXED);
    const int32_t len = 256 << 20;
    uint8_t n[4];
    put_u32le(n, uint32_t(len + int32_t(sizeof(ModiData))));
    rpc_send(p, n, 4);
    ModiData d{};
    d.head.action = 1;
    d.head.parti_no = 1;
    d.head.dat_len = len;
    rpc_send(p, &d, int(sizeof d));
    rpc_send(p, "0123456789", 10);
    rpc_flush(p);
    usleep(300000);
    const uint64_t after = __atomic_load_n(&modi_mem->bytes_held, __ATOMIC_RELAXED);
    huge_grew = after > before ? after - before : 0;
    om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);  // the rest never comes
}

void item(int64_t tid, int parti, const char* text) {
    int n = int(strlen(text));
    ModiData* d = modi_alloc_item(n);
    d->head.tran_id = tid;
    d->head.action = 1;
    d->head.parti_no = uint8_t(parti);
    d->head.src_nid = 1;
    d->head.dat_len = n;
    d->sp_no = 3;
    memcpy(d->data(), text, size_t(n));
    reg_modi_item(d);
}

struct HandOver : UdpTest {
    TwoTransports wire;
    TaskPoolScope pool;
    ServerThreads threads;
    void SetUp() override {
        UdpTest::SetUp();
        max_msg_size = 8192;
        msg_data_size = 300;
        rpc_wind_num = 8;
        pool.start(2);
        install_rpc_pipes();
        rpc_set_service(SVC_HAND_OVER, svc_hand_over);
        rpc_set_service(SVC_DAMAGED, svc_damaged);
        rpc_set_service(SVC_HUGE, svc_huge);
        wire.start();
        init_modi_log_hash_tab(64);
        test_modi_clear_pending();
    }
    void TearDown() override {
        threads.join();
        test_modi_clear_pending();
        wire.stop();
        pool.stop();
        rpc_set_service(SVC_HAND_OVER, nullptr);
        rpc_set_service(SVC_DAMAGED, nullptr);
        rpc_set_service(SVC_HUGE, nullptr);
        for (int t = 38; t <= 41; t++) msg_set_handler(t, nullptr);
        UdpTest::TearDown();
    }
    void ask(Outcome& o, int service, int parti, int major) {
        threads.run(o, [=] {
            RpcPipe* p = rpc_begin(1, service);
            uint8_t w[8];
            put_u32le(w, uint32_t(parti));
            put_u32le(w + 4, uint32_t(major));
            rpc_send(p, w, 8);
            rpc_flush(p);
            recv_hash_modis(p, parti);
            rpc_stop(p);
        });
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    }
};

TEST_F(HandOver, PendingItemsOfOnePartitionAreFiledAgain) {
    item(30, 1, "first item");
    item(30, 1, std::string(700, 'x').c_str());  // spans several pipe messages
    item(31, 2, "other partition");
    Outcome o;
    ask(o, SVC_HAND_OVER, 1, 0);
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(test_modi_pending_items(), 5) << "both items of partition 1 came back whole";
    // An empty partition sends only its closing 0.
    Outcome e;
    ask(e, SVC_HAND_OVER, 7, 0);
    EXPECT_EQ(e.number, 0);
    EXPECT_EQ(test_modi_pending_items(), 5);
}

// The node that hands a partition over takes the opposite of the joiner's flag for the
// entries it files later: after its peer died it was major everywhere, and two majors
// would both write at commit and each file the other's report as an entry that never
// commits.
TEST_F(HandOver, TheGiverTakesTheOppositeOfTheJoinersMajorFlag) {
    for (int joiner : {1, 0}) {
        modi_parti_major[1] = uint8_t(joiner);
        Outcome o;
        ask(o, SVC_HAND_OVER, 1, joiner);
        EXPECT_EQ(o.number, 0);
        EXPECT_EQ(modi_parti_major[1], !joiner) << joiner;
    }
}

TEST_F(HandOver, ASizeThatFitsNoItemEndsTheConversation) {
    Outcome o;
    ask(o, SVC_DAMAGED, 1, 0);
    EXPECT_EQ(o.number, ERR_DATA_FORMAT);
    EXPECT_EQ(test_modi_pending_items(), 0);
}

// A size from the peer is not memory to take at once: the item is read as its bytes
// arrive, so a stream that stops short costs only what it sent.
TEST_F(HandOver, AHugeAnnouncedItemTakesOnlyTheBytesThatCame) {
    Outcome o;
    ask(o, SVC_HUGE, 1, 0);
    EXPECT_NE(o.number, 0);
    EXPECT_EQ(test_modi_pending_items(), 0);
    EXPECT_LT(huge_grew.load(), uint64_t(32) << 20);
}

}  // namespace
