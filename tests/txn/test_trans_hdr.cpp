// The transaction header of requests made for a transaction elsewhere, and the
// participant stubs they leave in the caller's transaction.
#include <gtest/gtest.h>

#include <vector>

#include "core/base/cluster_facts.h"
#include "trans_fixture.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"

namespace {

using TransHdrTest = TransTest;

// Walks the circular list from its first link until it is back at the head, so an empty list gives
// an empty vector, and the nodes come out in list order. The cast relies on the link sitting at
// the very start of a ModiStub.
std::vector<uint16_t> participants(TransCtl* c) {
    std::vector<uint16_t> v;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next)
        v.push_back(reinterpret_cast<ModiStub*>(l)->node);
    return v;
}

TEST(TransHdrCodec, RoundTripsEveryFieldLittleEndianWithSignedLevels) {
    struct Case {
        TransHdr h;
    } cases[] = {
        {{0x0102030405060708ull, 0, 1, 0, 7, 1, 0, 0}},
        {{~0ull, 0x1122334455667788ull, 64, -1, 0xfffffffe, 3, 1, 1}},
        {{42, 41, 2, -32768, 1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        uint8_t b[TRANS_HDR_LEN + 1];
        b[TRANS_HDR_LEN] = 0xee;
        trans_hdr_put(b, c.h);
        EXPECT_EQ(b[TRANS_HDR_LEN], 0xee);  // nothing written past the header
        TransHdr g = trans_hdr_get(b);
        EXPECT_EQ(g.trans_id, c.h.trans_id);
        EXPECT_EQ(g.outer_id, c.h.outer_id);
        EXPECT_EQ(g.node, c.h.node);
        EXPECT_EQ(g.sp_level, c.h.sp_level);
        EXPECT_EQ(g.cmd_id, c.h.cmd_id);
        EXPECT_EQ(g.iso_level, c.h.iso_level);
        EXPECT_EQ(g.defer_begin, c.h.defer_begin);
        EXPECT_EQ(g.read_only_cmd, c.h.read_only_cmd);
    }
    // A round trip alone would also pass if both directions shared a wrong byte order, so the raw
    // bytes are checked too. The node follows two 8-byte ids, hence offset 16, and 0x0201 is
    // stored as 0x01, 0x02.
    uint8_t b[TRANS_HDR_LEN];
    trans_hdr_put(b, {0x0102030405060708ull, 0, 0x0201, 0, 0, 0, 0, 0});
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(b[16], 0x01);
    EXPECT_EQ(b[17], 0x02);
}

TEST_F(TransHdrTest, CallFormNamesTheTransactionItselfRootFormItsRoot) {
    TransCtl* c = alloc_trans_ctl();
    c->trans_id = 500;
    c->root_trans_id = 77;
    c->root_nid = 3;
    c->sp_level = 70000;  // only the low 16 bits travel
    c->cmd_id = 9;
    c->iso_level = 2;
    c->defer_begin = 1;
    c->read_only_cmd = 1;
    TransCtl* outer = alloc_trans_ctl();
    outer->trans_id = 400;
    outer->root_trans_id = 66;
    c->outer = outer;
    TransHdr call = trans_hdr_call_form(c);
    EXPECT_EQ(call.trans_id, 500u);
    EXPECT_EQ(call.outer_id, 400u);
    EXPECT_EQ(call.node, uint16_t(my_node_id));
    // 70000 - 65536 = 4464, which still fits a signed 16-bit level.
    EXPECT_EQ(call.sp_level, int16_t(70000 & 0xffff));
    EXPECT_EQ(call.cmd_id, 9u);
    EXPECT_EQ(call.iso_level, 2);
    // With true the outer id is the outer transaction's root (66), with false the outer
    // transaction's own id (400); with no outer it is 0.
    TransHdr sync = trans_hdr_root_form(c, true);
    EXPECT_EQ(sync.trans_id, 77u);
    EXPECT_EQ(sync.node, 3);
    EXPECT_EQ(sync.outer_id, 66u);
    EXPECT_EQ(trans_hdr_root_form(c, false).outer_id, 400u);
    c->outer = nullptr;
    EXPECT_EQ(trans_hdr_root_form(c, true).outer_id, 0u);
    // These ids were set by hand, not by beginning a transaction, so they are zeroed before the
    // blocks go back.
    c->trans_id = 0;
    outer->trans_id = 0;
    release_trans_ctl(c);
    release_trans_ctl(outer);
}

TEST_F(TransHdrTest, StubsListEachOtherNodeOnceAndCountEveryAcknowledgement) {
    TransCtl* c = _curr_thd->trans;
    uint16_t me = uint16_t(my_node_id);
    uint16_t other = me == 2 ? 3 : 2;
    create_rtrans_stub(c, other, 0);
    create_rtrans_stub(c, other, 1);  // listed once, counted again
    create_rtrans_stub(c, me, 1);     // this node: counted, never listed
    EXPECT_EQ(participants(c), std::vector<uint16_t>{other});
    // The last argument is the number of acknowledgements to expect: 0 + 1 + 1 = 2, whether or not
    // the call added a stub.
    EXPECT_EQ(c->sync_expect, 2);
    // Bits 0, 31, 32 and 63: nodes 1, 32, 33 and 64, one acknowledgement each, this node
    // included but without a stub; newest at the head.
    uint64_t mask = 1ull | 1ull << 31 | 1ull << 32 | 1ull << 63;
    trans_add_copy_nodes(c, mask);
    // Four bits are set, so 2 + 4 = 6; this node's bit would count as well.
    EXPECT_EQ(c->sync_expect, 6);
    std::vector<uint16_t> want;
    for (uint16_t n : {64, 33, 32, 1})
        if (n != me && n != other) want.push_back(n);
    // Listed before the mask was added, so it ends up behind the newer stubs.
    want.push_back(other);
    EXPECT_EQ(participants(c), want);
    EXPECT_TRUE(trans_has_participant(c, 64));
    EXPECT_FALSE(trans_has_participant(c, me));
    // Given back, the stubs serve the next transaction.
    ModiStub* first = reinterpret_cast<ModiStub*>(c->proxy_stubs.first());
    trans_release_proxy_stubs(c);
    EXPECT_TRUE(xlist_empty(&c->proxy_stubs));
    c->sync_expect = 0;
    bool reused = false;
    // Compares addresses without assuming which stub the pool hands out next; the bound keeps a
    // lost stub from looping forever. Each one taken must come with its node cleared.
    for (int i = 0; i < 100000 && !reused; i++) {
        ModiStub* s = take_trans_stub();
        reused |= s == first;
        EXPECT_EQ(s->node, 0);
        give_trans_stubs_one(s);
    }
    EXPECT_TRUE(reused);
}

TEST_F(TransHdrTest, AcknowledgementsWakeTheWriterOnceAllAreIn) {
    TransCtl* c = own;
    init_trans(c, true);
    uint64_t id = c->trans_id;
    uint16_t other = uint16_t(my_node_id) == 5 ? 6 : 5;
    // Two acknowledgements are expected although only one node is listed; the second will come
    // from node 7.
    create_rtrans_stub(c, other, 2);
    on_dsync_resp(other, id + 1000);  // not an active transaction: ignored
    // The first pause gives the writer time to start waiting, the second leaves it one
    // acknowledgement short for a while.
    std::thread acks([&] {
        usleep(50000);
        on_dsync_resp(other, id);
        usleep(50000);
        on_dsync_resp(7, id);  // a replica node not yet listed becomes a participant
    });
    EXPECT_EQ(wait_sync_finish(c), 0);
    // The wait can end while the second acknowledgement is still being handled, so the thread is
    // joined before the list is read.
    acks.join();
    EXPECT_TRUE(trans_has_participant(c, 7));
    EXPECT_EQ(c->sync_waiter, nullptr);
    // With the stubs gone, the commit has no participants to prepare or wait for.
    trans_release_proxy_stubs(c);
    commit_trans(nullptr);
}

}  // namespace
