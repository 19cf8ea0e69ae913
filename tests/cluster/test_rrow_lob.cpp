// test_rrow_lob.cpp: large objects across nodes: a LOB written on this node's major let
// reaches node 2's copy as messages 52 to 56 that rebuild the same let there, with the
// writer awaiting exactly the acknowledgements of control records and finished writes;
// malformed or misdirected messages fail the copy and never crash; the one-node calls
// 109 to 116 and the pipe services 31 to 33 served through the transport (results 0,
// 1132 and error 847, reply checks, streams of many buffers both ways, versions).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/rows/rrow_lob.h"
#include "cluster/rows/rrow_lob_pipe.h"
#include "cluster/sync/dsync_line.h"
#include "cluster/sync/dsync_lob.h"
#include "cluster/sync/dsync_msg.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "peer_fixture.h"
#include "storage/lob/lob_clu.h"
#include "storage/lob_fixture.h"
#include "storage/store/replica_sync.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"

namespace {

std::vector<uint16_t> participants(TransCtl* c) {
    std::vector<uint16_t> v;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next)
        v.push_back(reinterpret_cast<ModiStub*>(l)->node);
    return v;
}

MsgBuff* as_buff(const std::vector<uint8_t>& d) {
    MsgBuff* b = alloc_udp_lbuff(0);
    memcpy(msg_bytes(b), d.data(), d.size());
    msg_set_len(b, uint32_t(d.size()));
    return b;
}

struct RrowLob : LobAccessTest {
    ClusterFacts facts;
    TaskPoolScope pool;
    TwoTransports tt;
    uint16_t port1 = 0, port2 = 0;
    const LobCluOps* saved_ops = nullptr;
    Store* m = nullptr;  // the chain's major let on this node
    TransCtl* x = nullptr;

    void start() override {
        LobAccessTest::start();
        ASSERT_TRUE(loopback_two_nodes(facts, port1, port2));
        clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
        saved_ops = lob_clu_ops;
        pool.start(3);
        install_msg_seams();
        install_call_handlers();
        install_rpc_pipes();
        install_dsync();
        install_dsync_lob();
        install_rrow_lob();
        install_rrow_lob_pipe();
        tt.start();
        uint16_t node;
        uint32_t sto, split;
        get_major_info(chain, node, sto, split);
        m = get_store(sto);
        x = begin();
    }
    void TearDown() override {
        tt.stop();
        pool.stop();
        sync_send_ops = &sync_send_ops_default;
        lob_clu_ops = saved_ops;
        msg_set_handler(MSG_TYPE_SYNC, nullptr);
        msg_set_handler(MSG_TYPE_SYNC_ACK, nullptr);
        if (x) {
            trans_release_proxy_stubs(x);
            x->sync_expect = x->sync_replies = 0;
        }
        facts.restore();
        LobAccessTest::TearDown();
    }
    // A copy of the chain's let on "node 2" (this process's store table).
    Store* copy_let() {
        Store* c = create_store(300 + store_num, 2, STORE_COPY, 0, 0, 0, d1->id);
        c->GSTO_NO = m->GSTO_NO;
        return c;
    }
    void mirror_on(uint16_t node, uint32_t sto) {
        m->MIRROR_NID1 = node;
        m->MIRROR_STO1 = sto;
        m->flags_b = uint8_t((m->flags_b & ~STO_MIRROR_STA) | 2);
    }
    std::vector<uint8_t> body(Store* s, int b) {
        Buffer* buf = heap_lock_blk(s, b, BUF_LATCH_S);
        const uint8_t* p = reinterpret_cast<uint8_t*>(buf->block);
        std::vector<uint8_t> v(p + LOB_BLK_HEAD, p + g_blk_size);
        unlock_buff(buf, 1, false);
        return v;
    }
    // Every message 58 node 2 received, oldest first.
    std::vector<std::vector<uint8_t>> node2_msgs() {
        std::vector<std::vector<uint8_t>> v;
        for (;;) {
            auto d = inbox2().next(MSG_TYPE_SYNC, 300);
            if (d.empty()) return v;
            v.push_back(std::move(d));
        }
    }
    // The data-sync line's step on a message as node 2 got it.
    void apply(const std::vector<uint8_t>& d) { dsync_apply(as_buff(d)); }
};

TEST_F(RrowLob, ALobWrittenOnTheMajorReadsBackFromTheCopyOnNode2) {
    Store* c = copy_let();
    mirror_on(2, c->STORE_NO);
    std::string v = bytes(6000, 3);
    as(x);
    LobCtlRec ctl = make(v);
    trunc_lob(ctl, 5500, 0);
    as(own);
    auto msgs = node2_msgs();
    ASSERT_FALSE(msgs.empty());
    // what went out: the header names the copy and the writer; only control records and
    // the pieces that finish a write ask for an acknowledgement
    int acks = 0, data = 0;
    std::multiset<int> codes;
    for (auto& d : msgs) {
        int code = get_u16le(&d[SYNC_OFF_CODE]) & 0x7FFF;
        bool ack = get_u16le(&d[SYNC_OFF_CODE]) & SYNC_ACK_BIT;
        codes.insert(code);
        EXPECT_EQ(get_u32le(&d[SYNC_OFF_GSTO]), m->GSTO_NO);
        EXPECT_EQ(get_u32le(&d[SYNC_OFF_STO]), c->STORE_NO);
        if (code == SYNC_CODE_LOB_CTL || code == SYNC_CODE_LOB_DATA) {
            EXPECT_EQ(get_u16le(&d[SYNC_OFF_ACK_NODE]), 1);
            EXPECT_EQ(get_u64le(&d[SYNC_OFF_COOKIE]), x->trans_id);
        } else {
            EXPECT_FALSE(ack) << code;
        }
        if (code == SYNC_CODE_LOB_CTL) {
            EXPECT_TRUE(ack);
        }
        data += code == SYNC_CODE_LOB_DATA;
        acks += ack;
    }
    // the first piece travels whole: the record and the first bytes, written as new
    for (auto& d : msgs) {
        if ((get_u16le(&d[SYNC_OFF_CODE]) & 0x7FFF) != SYNC_CODE_LOB_DATA) continue;
        const uint8_t* p = &d[SYNC_HDR_SIZE];
        EXPECT_EQ(get_u64le(p + 32), ctl.first_poss[0]);
        EXPECT_EQ(get_u32le(p + 28) & LOB_F_NEW, uint32_t(LOB_F_NEW));
        EXPECT_EQ(get_u16le(p + 40), lob_piece_data());
        EXPECT_EQ(memcmp(p + 42 + LOB_CTL_SIZE, v.data(), size_t(lob_piece_data() - LOB_CTL_SIZE)), 0);
        break;
    }
    EXPECT_GT(codes.count(SYNC_CODE_LOB_ALLOC_INFO), 0u);
    EXPECT_EQ(codes.count(SYNC_CODE_LOB_CTL), 1u);  // the truncation's save
    EXPECT_EQ(data, lob_pieces_for(6000));          // one per piece
    // piece 0 (record and first bytes) and the rest are two writes, then the save
    EXPECT_EQ(acks, 3);
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
    EXPECT_EQ(x->sync_expect, 3);
    // node 2's line applies them in order; its acknowledgements reach the writer
    for (auto& d : msgs) apply(d);
    EXPECT_EQ(store_state(c), STORE_COPY);
    EXPECT_EQ(x->sync_replies, 3);
    // the same let, but for the undo position each node stamped in the saved record
    auto norm = [&](Store* s, int b) {
        auto v = body(s, b);
        if (b == lob_pos_blk(ctl.first_poss[0]))
            memset(v.data() + lob_pos_piece(ctl.first_poss[0]) * lob_piece_size() + LOB_TUP_SIZE, 0, 8);
        return v;
    };
    for (int b = 0; b <= lob_pos_blk(ctl.first_poss[lob_pieces_for(6000) - 1]); b++)
        EXPECT_EQ(norm(c, b), norm(m, b)) << "block " << b;
    // the bytes read back from the copy in the writer's transaction
    std::vector<long long> poss(size_t(lob_pieces_for(6000)));
    for (size_t i = 0; i < poss.size(); i++) poss[i] = (long long)ctl.first_poss[i];
    poss[0] |= LOB_CTL_SIZE;
    std::string got(6000, '\0');
    as(x);
    EXPECT_EQ(loblet_read_data(c, poss.data(), int(poss.size()), got.data(), 6000), 6000);
    as(own);
    EXPECT_EQ(got, v);
    // Node 2 has no proxy here to put its part on disk: a commit would fail before
    // deciding (1125); the transaction ends as that failure's rollback ends it.
    as(x);
    abort_trans(x);
    as(own);
}

// A message 58 built byte by byte, as a writer on node 2 would send it to this node.
struct SyncMsgBytes {
    std::vector<uint8_t> d = std::vector<uint8_t>(SYNC_HDR_SIZE);
    SyncMsgBytes(int code, bool ack, uint32_t gsto, uint32_t sto, uint64_t cookie) {
        d[MSG_OFF_TYPE] = MSG_TYPE_SYNC;
        put_u16le(&d[MSG_OFF_SRC], 2);
        put_u16le(&d[SYNC_OFF_ACK_NODE], ack ? 1 : 0);
        put_u16le(&d[SYNC_OFF_CODE], uint16_t(code | (ack ? SYNC_ACK_BIT : 0)));
        put_u32le(&d[SYNC_OFF_GSTO], gsto);
        put_u32le(&d[SYNC_OFF_STO], sto);
        put_u64le(&d[SYNC_OFF_COOKIE], cookie);
    }
    template <class T>
    SyncMsgBytes& put(T v) {
        for (size_t i = 0; i < sizeof v; i++) d.push_back(uint8_t(uint64_t(v) >> (8 * i)));
        return *this;
    }
    SyncMsgBytes& raw(size_t n, uint8_t fill = 0) {
        d.insert(d.end(), n, fill);
        return *this;
    }
    SyncMsgBytes& trans(const TransCtl* t) {
        uint8_t h[TRANS_HDR_LEN];
        trans_hdr_put(h, trans_hdr_root_form(t, true));
        d.insert(d.end(), h, h + TRANS_HDR_LEN);
        return *this;
    }
};

TEST_F(RrowLob, MalformedOrMisdirectedMessagesFailTheCopyAndAreStillAcknowledged) {
    const int E = lob_idx_entries();
    uint64_t piece = lob_pos(m->GSTO_NO, 1, 0);
    struct Case {
        const char* what;
        int code;
        bool ack;
        std::function<void(SyncMsgBytes&)> payload;
        int sto;       // 0: the copy; 1: no local store number; 2: a store of another global store
        bool fails;    // the named copy goes out of service
    } cases[] = {
        {"bitmap change cut short", SYNC_CODE_LOB_ALLOC_INFO, false, [](SyncMsgBytes& b) { b.put<int32_t>(5).put<int32_t>(0); }, 0, true},
        {"bitmap byte past the bitmap", SYNC_CODE_LOB_ALLOC_INFO, false,
         [&](SyncMsgBytes& b) { b.put<int32_t>(5).put<int32_t>(lob_let_blocks()).put<uint8_t>(1); }, 0, true},
        {"index entries whose length is not 8n", SYNC_CODE_LOB_IDX, false,
         [&](SyncMsgBytes& b) { b.put<uint64_t>(piece).put<int32_t>(0).put<int32_t>(2).put<uint16_t>(8).raw(16); }, 0, true},
        {"index entries past the piece", SYNC_CODE_LOB_IDX, false,
         [&](SyncMsgBytes& b) { b.put<uint64_t>(piece).put<int32_t>(E - 1).put<int32_t>(2).put<uint16_t>(16).raw(16); }, 0, true},
        {"negative entry count", SYNC_CODE_LOB_IDX, false,
         [&](SyncMsgBytes& b) { b.put<uint64_t>(piece).put<int32_t>(0).put<int32_t>(-1).put<uint16_t>(0xFFF8); }, 0, true},
        {"control record of 100 bytes", SYNC_CODE_LOB_CTL, true,
         [&](SyncMsgBytes& b) { b.trans(x).put<int16_t>(2).put<uint16_t>(100).raw(100); }, 0, true},
        {"control record cut short", SYNC_CODE_LOB_CTL, true,
         [&](SyncMsgBytes& b) { b.trans(x).put<int16_t>(2).put<uint16_t>(120).raw(60); }, 0, true},
        {"data longer than the message", SYNC_CODE_LOB_DATA, true,
         [&](SyncMsgBytes& b) { b.trans(x).put<int32_t>(2).put<uint64_t>(piece).put<uint16_t>(500).raw(20); }, 0, true},
        {"data past its piece", SYNC_CODE_LOB_DATA, true,
         [&](SyncMsgBytes& b) {
             b.trans(x).put<int32_t>(2).put<uint64_t>(piece + 100).put<uint16_t>(uint16_t(lob_piece_data())).raw(size_t(lob_piece_data()));
         },
         0, true},
        {"index piece no let has", SYNC_CODE_LOB_INIT_META, false,
         [&](SyncMsgBytes& b) { b.put<uint64_t>(lob_pos(m->GSTO_NO, lob_let_blocks(), 0)); }, 0, true},
        {"no local store number", SYNC_CODE_LOB_INIT_META, false, [&](SyncMsgBytes& b) { b.put<uint64_t>(piece); }, 1, false},
        {"a store of another global store", SYNC_CODE_LOB_DATA, true,
         [&](SyncMsgBytes& b) { b.trans(x).put<int32_t>(2).put<uint64_t>(piece).put<uint16_t>(4).raw(4); }, 2, false},
    };
    int want_acks = 0;
    for (const Case& k : cases) {
        Store* c = copy_let();
        Store* other = copy_let();
        other->GSTO_NO = m->GSTO_NO + 1000;
        uint32_t sto = k.sto == 0 ? c->STORE_NO : k.sto == 1 ? 0 : other->STORE_NO;
        SyncMsgBytes b(k.code, k.ack, m->GSTO_NO, sto, x->trans_id);
        k.payload(b);
        uint64_t lsn = c->LSN;
        apply(b.d);
        EXPECT_EQ(store_state(c), k.fails ? STORE_DROPPED : STORE_COPY) << k.what;
        EXPECT_EQ(store_state(other), STORE_COPY) << k.what;
        EXPECT_EQ(c->LSN, lsn) << k.what;
        want_acks += k.ack;
        EXPECT_EQ(x->sync_replies, want_acks) << k.what;
    }
    // the line thread is back in its own transaction after each
    EXPECT_EQ(_curr_thd->trans, own);
}

// ---- one-node calls 109 to 116, served by this node through the transport

struct Call {
    int res = -1, err = 0;
};
// Runs f on a server thread in transaction t; the error it raised, if any.
Call call_in(TransCtl* t, const std::function<int()>& f) {
    Call c;
    c.err = on_thread([&] {
        bind_trans(t);
        try {
            c.res = f();
        } catch (...) {
            bind_trans(nullptr);
            throw;
        }
        bind_trans(nullptr);
    });
    return c;
}

TEST_F(RrowLob, EveryPartOperationRunsOnTheHolderAndAnswersLikeTheLocalOne) {
    const uint16_t me = 1;
    const uint32_t sto = m->STORE_NO;
    long long out[8] = {};
    int got = -1;
    ASSERT_EQ(call_in(x, [&] { return rfc_loblet_alloc_blks(me, sto, out, 5, got); }).res, 0);
    ASSERT_EQ(got, 5);
    std::set<long long> distinct(out, out + 5);
    EXPECT_EQ(distinct.size(), 5u);
    // an index piece, its entries written and read back, one of them alone
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_init_meta(me, sto, out[4]); }).res, 0);
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_reg_lob_idx(me, sto, out[4], 7, out, 3); }).res, 0);
    long long idx[3] = {};
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_get_lob_idx(me, sto, out[4], 7, idx, 3); }).res, 0);
    EXPECT_EQ(std::vector<long long>(idx, idx + 3), std::vector<long long>(out, out + 3));
    long long one = 0;
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_get_lob_meta_idx(me, sto, out[4], 8, one); }).res, 0);
    EXPECT_EQ(one, out[1]);
    // a control record saved for the transaction and opened for writing by it
    LobCtlRec ctl{};
    ctl.first_poss[0] = uint64_t(out[0]);
    ctl.lob_len = 77;
    ctl.piece_num = 1;
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_save_lob_ctl(me, sto, &ctl, LOB_F_NEW); }).res, 0);
    LobCtlRec back{};
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_open_lob(me, sto, out[0], back, true); }).res, 0);
    EXPECT_EQ(back.lob_len, 77);
    EXPECT_EQ(back.first_poss[0], uint64_t(out[0]));
    EXPECT_EQ(back.lock_id, uint32_t(x->trans_id & 0xFFFFFF));
    EXPECT_TRUE(participants(x).empty());  // this node is never a participant of its own
    // freeing nothing, then the five
    uint32_t before = free_in(chain);
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_free_blks(me, sto, nullptr, 0); }).res, 0);
    EXPECT_EQ(free_in(chain), before);
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_free_blks(me, sto, out, 5); }).res, 0);
    EXPECT_EQ(free_in(chain), before + 5);
    // more than the let has free: result 0, fewer granted
    std::vector<long long> most(size_t(free_in(chain) - 3));
    int took = 0;
    ASSERT_EQ(loblet_alloc_blks(m, most.data(), int(most.size()), took), 0);
    long long few[10] = {};
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_alloc_blks(me, sto, few, 10, got); }).res, 0);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(free_in(chain), 0u);
    commit(x);
    x = nullptr;
}

TEST_F(RrowLob, ACopyAnswers1132AndAStoreTheHolderLacksRaises847) {
    Store* c = copy_let();
    const uint16_t me = 1;
    long long p = (long long)lob_pos(m->GSTO_NO, 1, 0);
    struct Op {
        const char* what;
        std::function<int(uint32_t)> f;
    };
    long long arr[4] = {11, 12, 13, 14};
    long long entry = 5;
    int got = 9;
    LobCtlRec ctl{};
    ctl.first_poss[0] = uint64_t(p);
    LobCtlRec opened;
    Op ops[] = {
        {"open", [&](uint32_t s) { memset(&opened, 0xAB, sizeof opened); return rfc_loblet_open_lob(me, s, p, opened, true); }},
        {"save", [&](uint32_t s) { return rfc_loblet_save_lob_ctl(me, s, &ctl, 0); }},
        {"alloc", [&](uint32_t s) { return rfc_loblet_alloc_blks(me, s, arr, 4, got); }},
        {"init meta", [&](uint32_t s) { return rfc_loblet_init_meta(me, s, p); }},
        {"meta entry", [&](uint32_t s) { return rfc_loblet_get_lob_meta_idx(me, s, p, 0, entry); }},
        {"reg entries", [&](uint32_t s) { return rfc_loblet_reg_lob_idx(me, s, p, 0, arr, 2); }},
        {"get entries", [&](uint32_t s) { return rfc_loblet_get_lob_idx(me, s, p, 0, arr, 2); }},
        {"free", [&](uint32_t s) { return rfc_loblet_free_blks(me, s, arr, 1); }},
    };
    for (const Op& op : ops) {
        Call r = call_in(x, [&] { return op.f(c->STORE_NO); });
        EXPECT_EQ(r.err, 0) << op.what;
        EXPECT_EQ(r.res, LOBLET_NOT_MAJOR) << op.what;
        Call e = call_in(x, [&] { return op.f(0x0FFFFFF0); });
        EXPECT_EQ(e.err, ERR_STORE_SWITCHING) << op.what;
    }
    // what a 1132 hands back: an all-zero record, no pieces, entry 0, the array untouched
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_open_lob(me, c->STORE_NO, p, opened, false); }).res, LOBLET_NOT_MAJOR);
    uint8_t rec[LOB_CTL_SIZE], zero[LOB_CTL_SIZE] = {};
    lob_ctl_encode(opened, rec);
    EXPECT_EQ(memcmp(rec, zero, LOB_CTL_SIZE), 0);
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_alloc_blks(me, c->STORE_NO, arr, 4, got); }).res, LOBLET_NOT_MAJOR);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(arr[3], 14);
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(store_state(c), STORE_COPY);
}

TEST_F(RrowLob, ASaveWhoseLetHasACopyMakesTheCopyAParticipant) {
    mirror_on(2, 77);
    long long p[1];
    int got = 0;
    ASSERT_EQ(loblet_alloc_blks(m, p, 1, got), 0);
    inbox2().clear();
    LobCtlRec ctl{};
    ctl.first_poss[0] = uint64_t(p[0]);
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_save_lob_ctl(1, m->STORE_NO, &ctl, 0); }).res, 0);
    // the holder (this node) shipped it to node 2 and answered node 2 in its lists
    int saves = 0;
    for (auto& d : node2_msgs()) saves += get_u16le(&d[SYNC_OFF_CODE]) == (SYNC_CODE_LOB_CTL | SYNC_ACK_BIT);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
    EXPECT_EQ(x->sync_expect, 1);
    // a save answered 1132 records nothing more
    Store* c = copy_let();
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_save_lob_ctl(1, c->STORE_NO, &ctl, 0); }).res, LOBLET_NOT_MAJOR);
    EXPECT_EQ(x->sync_expect, 1);
}

TEST_F(RrowLob, MalformedRequestsAreRefusedAndNeverReadPast) {
    const uint32_t sto = m->STORE_NO;
    long long p = (long long)lob_pos(m->GSTO_NO, 1, 0);
    const int E = lob_idx_entries();
    struct Case {
        const char* what;
        int code;
        bool trans;
        std::function<void(MsgBuff*&)> args;
        int err;  // 0: answered with result 0
    } cases[] = {
        {"save with a record length of 0", RFC_LOBLET_SAVE_LOB_CTL, true,
         [&](MsgBuff*& b) {
             msg_put_ui4(b, sto);
             msg_put_i4(b, 0);
             msg_put_ui2(b, 0);
         },
         ERR_RPC_PARAM_BAD},
        {"save cut inside the record", RFC_LOBLET_SAVE_LOB_CTL, true,
         [&](MsgBuff*& b) {
             msg_put_ui4(b, sto);
             msg_put_i4(b, 0);
             msg_put_ui2(b, LOB_CTL_SIZE);
             msg_put_ui8(b, 1);
         },
         ERR_RPC_PARAM_BAD},
        {"entries whose length is not 8n", RFC_LOBLET_REG_LOB_IDX, false,
         [&](MsgBuff*& b) {
             msg_put_ui4(b, sto);
             msg_put_ui8(b, p);
             msg_put_i4(b, 0);
             msg_put_i4(b, 3);
             msg_put_ui2(b, 16);
             msg_put_ui8(b, 1);
             msg_put_ui8(b, 2);
         },
         ERR_RPC_PARAM_BAD},
        {"entries longer than the message", RFC_LOBLET_REG_LOB_IDX, false,
         [&](MsgBuff*& b) {
             msg_put_ui4(b, sto);
             msg_put_ui8(b, p);
             msg_put_i4(b, 0);
             msg_put_i4(b, 2);
             msg_put_ui2(b, 16);
             msg_put_ui8(b, 1);
         },
         ERR_RPC_PARAM_BAD},
        {"a negative count to free", RFC_LOBLET_FREE_BLKS, false,
         [&](MsgBuff*& b) {
             msg_put_ui4(b, sto);
             msg_put_i4(b, -2);
             msg_put_ui2(b, 0xFFF0);
         },
         ERR_RPC_PARAM_BAD},
        {"an entry index that 16 bits would wrap", RFC_LOBLET_GET_LOB_META_IDX, false,
         [&](MsgBuff*& b) {
             msg_put_ui4(b, sto);
             msg_put_ui8(b, p);
             msg_put_i4(b, 65536 + 1);
         },
         ERR_INVALID_BLK},
        {"more entries than an index piece has", RFC_LOBLET_GET_LOB_IDX, false,
         [&](MsgBuff*& b) {
             msg_put_ui4(b, sto);
             msg_put_ui8(b, p);
             msg_put_i4(b, 0);
             msg_put_i4(b, E + 1);
         },
         ERR_INVALID_BLK},
        {"a negative allocation grants nothing", RFC_LOBLET_ALLOC_BLKS, false,
         [&](MsgBuff*& b) {
             msg_put_ui4(b, sto);
             msg_put_i4(b, -5);
         },
         0},
        {"an open cut short", RFC_LOBLET_OPEN_LOB, true, [&](MsgBuff*& b) { msg_put_ui4(b, sto); }, ERR_RPC_PARAM_BAD},
    };
    for (const Case& k : cases) {
        int32_t res = -1;
        Call c = call_in(x, [&] {
            MsgBuff* req = k.trans ? rrow_call_begin(1) : rfc_new_request();
            MsgBuff* cur = req;
            k.args(cur);
            MsgBuff* r = rfc_call(1, k.code, req);
            res = msg_get_i4(r);
            free_udp_buff(r);
            return 0;
        });
        EXPECT_EQ(c.err, k.err) << k.what;
        if (!k.err) {
            EXPECT_EQ(res, 0) << k.what;
        }
    }
    // the holder serves on
    long long out[2];
    int got = 0;
    EXPECT_EQ(call_in(x, [&] { return rfc_loblet_alloc_blks(1, sto, out, 2, got); }).res, 0);
    EXPECT_EQ(got, 2);
}

// ---- pipe services 31 to 33, served by this node through the transport

TEST_F(RrowLob, PipesAllocateAndStreamAManyBufferObjectBothWays) {
    const uint16_t me = 1;
    const uint32_t sto = m->STORE_NO;
    const int D = lob_piece_data();
    std::vector<long long> poss(150);
    int got = 0;
    ASSERT_EQ(call_in(x, [&] { return rpc_loblet_alloc_blks(me, sto, poss.data(), 150, got); }).res, 0);
    ASSERT_EQ(got, 150);
    EXPECT_EQ(std::set<long long>(poss.begin(), poss.end()).size(), 150u);
    // 50 pieces from offset 30 of the first, ending inside the last: about 100 KB, many
    // buffers and send credits each way; the copy on node 2 gets one message per piece
    Store* c = copy_let();
    mirror_on(2, c->STORE_NO);
    std::vector<long long> run(poss.begin(), poss.begin() + 51);
    run[0] |= 30;
    const int len = 50 * D - 30 - 10;
    std::string v = bytes(len, 5);
    int written = -1;
    ASSERT_EQ(call_in(x, [&] { return rpc_loblet_write_data(me, sto, run.data(), 51, v.data(), len, written, 0); }).res, 0);
    EXPECT_EQ(written, len);
    // the holder's lists name node 2; only the last piece is awaited
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
    EXPECT_EQ(x->sync_expect, 1);
    auto msgs = node2_msgs();
    int data = 0, acked = 0;
    for (auto& d : msgs) {
        if ((get_u16le(&d[SYNC_OFF_CODE]) & 0x7FFF) != SYNC_CODE_LOB_DATA) continue;
        data++;
        if (get_u16le(&d[SYNC_OFF_CODE]) & SYNC_ACK_BIT) acked = data;
    }
    EXPECT_EQ(data, 50);
    EXPECT_EQ(acked, 50);
    // the 51st position was not needed and is untouched
    std::string tail(16, 'x');
    long long last = run[50];
    loblet_read_data(m, &last, 1, tail.data(), 16);
    EXPECT_EQ(tail, std::string(16, '\0'));
    std::string back(size_t(len), '\0');
    Call r = call_in(x, [&] { return rpc_loblet_read_data(me, sto, run.data(), 51, back.data(), len); });
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.res, len);
    EXPECT_EQ(back, v);
    // a read from inside the first piece, of nothing, and with no positions
    std::string part(100, '\0');
    EXPECT_EQ(call_in(x, [&] { return rpc_loblet_read_data(me, sto, run.data(), 1, part.data(), 100); }).res, 100);
    EXPECT_EQ(part, v.substr(0, 100));
    EXPECT_EQ(call_in(x, [&] { return rpc_loblet_read_data(me, sto, run.data(), 51, part.data(), 0); }).res, 0);
    EXPECT_EQ(call_in(x, [&] { return rpc_loblet_read_data(me, sto, run.data(), 0, part.data(), 100); }).res, 0);
}

TEST_F(RrowLob, PipeAnswers1132Or847AndReadersSeeTheirVersion) {
    const uint16_t me = 1;
    const uint32_t sto = m->STORE_NO;
    const int D = lob_piece_data();
    std::vector<long long> poss(60);
    int got = 0;
    ASSERT_EQ(loblet_alloc_blks(m, poss.data(), 60, got), 0);
    std::string big = bytes(55 * D, 1);
    Store* c = copy_let();
    // a copy answers 1132 without taking the data: the opener is never left waiting
    int written = -1;
    Call r = call_in(x, [&] { return rpc_loblet_write_data(me, c->STORE_NO, poss.data(), 60, big.data(), int(big.size()), written, 0); });
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.res, LOBLET_NOT_MAJOR);
    EXPECT_EQ(written, 0);
    long long few[3] = {7, 7, 7};
    EXPECT_EQ(call_in(x, [&] { return rpc_loblet_alloc_blks(me, c->STORE_NO, few, 3, got); }).res, LOBLET_NOT_MAJOR);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(few[0], 7);
    // a store the holder lacks: 847 on all three
    char buf[10];
    EXPECT_EQ(call_in(x, [&] { return rpc_loblet_alloc_blks(me, 0x0FFFFFF0, few, 3, got); }).err, ERR_STORE_SWITCHING);
    EXPECT_EQ(call_in(x, [&] { return rpc_loblet_write_data(me, 0x0FFFFFF0, poss.data(), 60, big.data(), int(big.size()), written, 0); }).err,
              ERR_STORE_SWITCHING);
    EXPECT_EQ(call_in(x, [&] { return rpc_loblet_read_data(me, 0x0FFFFFF0, poss.data(), 1, buf, 10); }).err,
              ERR_STORE_SWITCHING);
    // a committed piece, overwritten by a writer still open: a read-committed reader gets
    // the before image over the pipe, and the new bytes once the writer committed
    std::string base(200, 'a');
    ASSERT_EQ(loblet_write_data(m, poss.data(), 1, base.data(), 200, written, LOB_F_NEW), 0);
    std::string upd(50, '#');
    long long at = poss[0] + 20;
    ASSERT_EQ(call_in(x, [&] { return rpc_loblet_write_data(me, sto, &at, 1, upd.data(), 50, written, 0); }).res, 0);
    TransCtl* rd = begin(1);
    std::string seen(200, '\0');
    EXPECT_EQ(call_in(rd, [&] { return rpc_loblet_read_data(me, sto, poss.data(), 1, seen.data(), 200); }).res, 200);
    EXPECT_EQ(seen, base);
    commit(x);
    x = nullptr;
    EXPECT_EQ(call_in(rd, [&] { return rpc_loblet_read_data(me, sto, poss.data(), 1, seen.data(), 200); }).res, 200);
    EXPECT_EQ(seen, std::string(20, 'a') + upd + std::string(130, 'a'));
    // a caller with no transaction sends the bare header; the holder joins none
    EXPECT_EQ(call_in(nullptr, [&] { return rpc_loblet_read_data(me, sto, poss.data(), 1, seen.data(), 200); }).res, 200);
    commit(rd);
}

// A holder that answers more than it was asked: the opener refuses the reply.
void rogue_alloc(RpcPipe* p) {
    rpc_read_u32(p);
    int n = int32_t(rpc_read_u32(p));
    rpc_send_u32(p, 0);
    rpc_send_u32(p, uint32_t(n + 1));
    for (int i = 0; i <= n; i++) rpc_send_u64(p, 1);
}
void rogue_read(RpcPipe* p) {
    rrow_pipe_touch_trans(p);
    rpc_read_u32(p);
    int n = int32_t(rpc_read_u32(p));
    for (int i = 0; i < n; i++) rpc_read_u64(p);
    int w = int32_t(rpc_read_u32(p));
    rpc_send_u16(p, uint16_t(w + 1));  // one byte more than wanted
    for (int i = 0; i <= w; i++) rpc_send_u8(p, 'r');
    rpc_send_u16(p, 0);
}

TEST_F(RrowLob, APipeReplyLargerThanTheRequestIsRefused) {
    rpc_set_service(RPC_SVC_LOBLET_ALLOC_BLKS, rogue_alloc);
    rpc_set_service(RPC_SVC_LOBLET_READ_DATA, rogue_read);
    long long out[4] = {};
    int got = -1;
    EXPECT_EQ(call_in(x, [&] { return rpc_loblet_alloc_blks(1, m->STORE_NO, out, 3, got); }).err, ERR_RPC_PARAM_BAD);
    EXPECT_EQ(out[3], 0);
    char buf[11] = {};
    long long p = (long long)lob_pos(m->GSTO_NO, 1, 0);
    EXPECT_EQ(call_in(x, [&] { return rpc_loblet_read_data(1, m->STORE_NO, &p, 1, buf, 10); }).err, ERR_RPC_PARAM_BAD);
    EXPECT_EQ(buf[10], 0);
    install_rrow_lob_pipe();
}

}  // namespace
