// test_rrow_iot.cpp: index-organised lets between this node and node 2: the replica
// messages of a writer's changes travel to node 2 and come back as node 2's copy traffic
// to a copy here, which the lines apply inside the writer's transaction (its pages then
// equal the major's, a rollback takes both back, every message acknowledged); damaged
// messages fail the copy and are still acknowledged; the one-node calls of the row
// changes served here (results, node lists, errors) and their malformed requests and
// replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "cluster/calls/remote_call.h"
#include "cluster/cluster_init.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/rows/rrow_iot.h"
#include "cluster/sync/dsync_iot.h"
#include "cluster/sync/dsync_line.h"
#include "cluster/sync/dsync_line_test_hooks.h"
#include "cluster/sync/dsync_msg.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "peer_fixture.h"
#include "storage/btree/btlet_int.h"
#include "storage/iot_fixture.h"
#include "storage/raise_util.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"

namespace {

using namespace iot_test;

std::vector<uint16_t> participants(TransCtl* c) {
    std::vector<uint16_t> v;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next)
        v.push_back(reinterpret_cast<ModiStub*>(l)->node);
    return v;
}

struct IotNodes : IotTest {
    ClusterFacts facts;
    TaskPoolScope pool;
    TwoTransports tt;
    uint16_t port1 = 0, port2 = 0;
    TransCtl* x = nullptr;

    void start() override {
        IotTest::start();
        ASSERT_TRUE(loopback_two_nodes(facts, port1, port2));
        max_node_num = clu_node_num = 2;
        pool.start(2);
        install_msg_seams();
        install_call_handlers();
        install_dsync();
        install_dsync_iot();
        install_rrow_iot();
        tt.start();
        start_dsync_server(2);
        x = begin();
    }
    void TearDown() override {
        tt.stop();
        // the lines work in the transaction table and the node facts the teardown rewrites
        test_dsync_stop();
        pool.stop();
        sync_send_ops = &sync_send_ops_default;
        iot_remote_ops = &iot_remote_ops_default;
        msg_set_handler(MSG_TYPE_SYNC, nullptr);
        msg_set_handler(MSG_TYPE_SYNC_ACK, nullptr);
        if (x) {
            trans_release_proxy_stubs(x);
            x->sync_expect = x->sync_replies = 0;
        }
        facts.restore();
        IotTest::TearDown();
    }
    // A let whose other copy is on node 2.
    Store* major() {
        Store* s = new_store(STORE_MAJOR);
        s->MIRROR_NID1 = 2;
        s->MIRROR_STO1 = 77;
        s->flags_b = uint8_t((s->flags_b & ~STO_MIRROR_STA) | 2);
        return s;
    }
    Store* copy_of(Store* m) {
        Store* c = new_store(STORE_COPY);
        c->GSTO_NO = m->GSTO_NO;
        return c;
    }
    // Every replica message node 2 has received so far.
    std::vector<std::vector<uint8_t>> drain() {
        std::vector<std::vector<uint8_t>> out;
        for (;;) {
            auto d = inbox2().next(MSG_TYPE_SYNC, 300);
            if (d.empty()) return out;
            out.push_back(std::move(d));
        }
    }
    // Node 2 sends a message back, for the copy sto on this node.
    void send_back(std::vector<uint8_t> d, uint32_t sto) {
        put_u32le(&d[SYNC_OFF_STO], sto);
        MsgBuff* b = alloc_udp_lbuff(0);
        memcpy(msg_bytes(b), d.data(), d.size());
        msg_set_len(b, uint32_t(d.size()));
        msg_set_src(b, 2);
        udp_comm_post(tt.b.c, 1, b);
    }
    // The acknowledgements x has had: counted by the thread that receives them, under the
    // transaction's mutex.
    int replies() const {
        MutexGuard g(trans_op_mutex(x));
        return x->sync_replies;
    }
    static int code_of(const std::vector<uint8_t>& d) { return get_u16le(&d[SYNC_OFF_CODE]) & 0x7FFF; }
    static bool acked(const std::vector<uint8_t>& d) { return get_u16le(&d[SYNC_OFF_CODE]) & SYNC_ACK_BIT; }
    std::vector<std::vector<uint8_t>> leaf_pages(Store* s) {
        std::vector<std::vector<uint8_t>> out;
        for (int b = 0; b <= s->HOT_BLK_NO; b++) {
            auto v = page(s, b);
            memset(v.data() + BLK_OFF_CRC, 0, 4);
            // undo pointers name each side's own undo items
            if (type_of(v) == BLK_IOT_ROOT)
                for (int i = 0; i < slots_of(v); i++) memset(v.data() + slot_at(v, i).first + 6, 0, 8);
            out.push_back(v);
        }
        return out;
    }
    // Rolls the writer back; node 2, which scripts nothing, is left out of its decision.
    void finish_x() {
        trans_release_proxy_stubs(x);
        x->sync_expect = x->sync_replies = 0;
        rollback(x);
        x = nullptr;
    }
    BRow* brow(const std::vector<std::string>& vals) { return make_iot_row(curr_mem(), record(vals)); }
};

TEST_F(IotNodes, AWritersChangesReachTheCopyInItsTransactionAndRollBackWithIt) {
    Store* s = major();
    Store* cp = copy_of(s);
    as(x);
    std::map<int, ROWID> ids;
    for (int k = 0; k < 60; k++) ids[k] = ins(s, {key((k * 7) % 60, 200), text(100, char('a' + k % 26))});
    Record* r = record({key(7, 200), "changed"});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    ASSERT_EQ(update_iot_row(s, blk(ids[1]), slot(ids[1]), ids[1].rec_id, r, 0), 0);
    ASSERT_EQ(delete_iot_row(s, blk(ids[2]), slot(ids[2]), ids[2].rec_id, 0), 0);
    as(own);
    auto msgs = drain();
    std::map<int, int> codes;
    int acks = 0;
    for (auto& d : msgs) {
        codes[code_of(d)]++;
        acks += acked(d);
        EXPECT_EQ(get_u32le(&d[SYNC_OFF_STO]), 77u);
    }
    EXPECT_EQ(codes[SYNC_IOT_INIT], 1);
    EXPECT_GE(codes[SYNC_IOT_SPLIT_INSERT], 1);
    EXPECT_EQ(codes[SYNC_IOT_UPDATE], 1);
    EXPECT_EQ(codes[SYNC_IOT_DELETE], 1);
    // node 2 awaited once per transactional message
    EXPECT_EQ(acks, int(msgs.size()) - 1);
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
    EXPECT_EQ(x->sync_expect, acks);
    // node 2 hands them back for this node's copy: applied in order, each acknowledged
    for (auto& d : msgs) send_back(d, cp->STORE_NO);
    ASSERT_TRUE(eventually([&] { return replies() >= acks; }));
    EXPECT_EQ(store_state(cp), STORE_COPY);
    EXPECT_EQ(cp->ROOT_BLK_NO, s->ROOT_BLK_NO);
    EXPECT_EQ(cp->HOT_BLK_NO, s->HOT_BLK_NO);
    EXPECT_TRUE(leaf_pages(cp) == leaf_pages(s));
    EXPECT_EQ(vi_as(x, cp, ids[1]), (std::vector<std::string>{key(7, 200), "changed"}));
    as(x);
    EXPECT_EQ(wait_sync_finish(x), 0);
    as(own);
    // the copy's changes belong to the writer's transaction: its rollback takes both back
    finish_x();
    EXPECT_TRUE(leaf_pages(cp) == leaf_pages(s));
    for (auto& [k, v] : chain(cp)) EXPECT_TRUE(v) << k;  // every row marked as gone
}

TEST_F(IotNodes, ImportsAndTheirSplitsReachTheCopyByteForByte) {
    Store* s = major();
    Store* cp = copy_of(s);
    for (int k = 0; k < 80; k++) {
        BRow* row = brow({key((k * 13) % 80, 300), text(200)});
        put_u64le(row->bytes, uint64_t(k + 1) << 16);
        ROWID id{};
        ASSERT_EQ(import_iot_row(s, row, CHAR_KEY, 1, id), 0);
    }
    auto msgs = drain();
    std::map<int, int> codes;
    for (auto& d : msgs) {
        codes[code_of(d)]++;
        EXPECT_FALSE(acked(d));
        send_back(d, cp->STORE_NO);
    }
    EXPECT_EQ(codes[SYNC_IOT_INIT], 1);
    EXPECT_GE(codes[SYNC_IOT_SPLIT_IMPORT], 2);
    EXPECT_GE(codes[SYNC_IOT_IMPORT], 1);
    // nothing is acknowledged: the copy's used blocks are read as a reader of the let reads
    // them while the line applies, and the barrier waits for the line to finish the last one
    ASSERT_TRUE(eventually([&] { return store_hot_blk(cp) == s->HOT_BLK_NO && chain(cp).size() == 80; }));
    ASSERT_TRUE(sync_barrier());
    EXPECT_EQ(store_state(cp), STORE_COPY);
    EXPECT_EQ(cp->ROOT_BLK_NO, s->ROOT_BLK_NO);
    EXPECT_TRUE(leaf_pages(cp) == leaf_pages(s));
    EXPECT_EQ(iotlet_check(cp, CHAR_KEY, 1), 0);
}

TEST_F(IotNodes, DamagedMessagesFailTheCopyAndAreStillAcknowledged) {
    Store* s = major();
    as(x);
    ins(s, {key(1), "v"});
    for (int k = 2; k < 40; k++) ins(s, {key(k, 300), text(200)});
    as(own);
    auto msgs = drain();
    std::vector<uint8_t> init, row, split;
    for (auto& d : msgs) {
        if (code_of(d) == SYNC_IOT_INIT) init = d;
        if (code_of(d) == SYNC_IOT_INSERT && row.empty()) row = d;
        if (code_of(d) == SYNC_IOT_SPLIT_INSERT && split.empty()) split = d;
    }
    ASSERT_FALSE(init.empty() || row.empty() || split.empty());
    auto cut = [](std::vector<uint8_t> d, size_t n) {
        d.resize(d.size() - n);
        return d;
    };
    auto odd_path = [](std::vector<uint8_t> d) {
        put_u32le(&d[SYNC_HDR_SIZE], 3);
        return d;
    };
    auto min_row = [](std::vector<uint8_t> d) {
        d[SYNC_HDR_SIZE + 8 + 24] |= IOT_MIN_MARK;
        return d;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> m;
        bool ack;
    } cases[] = {
        {"the transaction header cut short", cut(row, 5), true},
        {"a row marked as the let's minimum", min_row(row), true},
        {"a path of an odd cell count", odd_path(split), true},
        {"a first page without its block", cut(init, 2), false},
    };
    for (const Case& c : cases) {
        Store* cp = copy_of(s);
        int before = replies();
        if (c.m != init) send_back(init, cp->STORE_NO);
        send_back(c.m, cp->STORE_NO);
        ASSERT_TRUE(eventually([&] { return store_state(cp) == STORE_DROPPED; })) << c.what;
        if (c.ack) {
            EXPECT_TRUE(eventually([&] { return replies() == before + 1; })) << c.what;
        }
    }
    // a message for a store this node does not have fails on the line, acknowledged
    int before = replies();
    send_back(row, 0x0FFFFFF0);
    EXPECT_TRUE(eventually([&] { return replies() == before + 1; }));
    // a store that is a major here takes nothing
    Store* other = new_store(STORE_MAJOR);
    other->GSTO_NO = s->GSTO_NO;
    send_back(init, other->STORE_NO);
    send_back(row, other->STORE_NO);
    EXPECT_TRUE(eventually([&] { return replies() == before + 2; }));
    EXPECT_EQ(other->ROOT_BLK_NO, -1);
}

TEST_F(IotNodes, RowChangesServedHereAnswerTheirResultsAndNameTheCopiesTheyReached) {
    Store* s = major();
    as(x);
    // insert: the row is in, its address answered; node 2 got the change
    ROWID a{}, b{};
    EXPECT_EQ(rfc_insert_iot_row(uint16_t(my_node_id), s->STORE_NO, brow({key(1), "one"}), CHAR_KEY, 1, a, 0), 0);
    EXPECT_EQ(rfc_insert_iot_row(uint16_t(my_node_id), s->STORE_NO, brow({key(2), text(30, 't')}), CHAR_KEY, 1, b, 0),
              0);
    EXPECT_EQ(ai(s, a), (std::vector<std::string>{key(1), "one"}));
    // a key present is refused on the holding node, as a local insert of the table is
    ROWID c{};
    EXPECT_EQ(catch_ex([&] {
                  rfc_insert_iot_row(uint16_t(my_node_id), s->STORE_NO, brow({key(1), "again"}), CHAR_KEY, 1, c, 0);
              }).number,
              ERR_DUP_VAL_ON_INDEX);
    // update: an assigned NULL is sent and taken; an unassigned NULL keeps the value; a
    // 9-byte value points into the request
    Record* r = record({NUL(), "ninebytes"});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(rfc_update_iot_row(uint16_t(my_node_id), s->STORE_NO, short(blk(b)), short(slot(b)), b.rec_id, r, 0), 0);
    EXPECT_EQ(ai(s, b), (std::vector<std::string>{key(2), "ninebytes"}));
    Record* r2 = record({NUL(), NUL()});
    r2->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(rfc_update_iot_row(uint16_t(my_node_id), s->STORE_NO, short(blk(b)), short(slot(b)), b.rec_id, r2, 0),
              0);
    EXPECT_EQ(ai(s, b), (std::vector<std::string>{key(2), NUL()}));
    // copy-delete: the image, then the delete; a row gone answers 802 and no bytes
    OMVar img{};
    EXPECT_EQ(rfc_copy_delete_iot_row(uint16_t(my_node_id), s->STORE_NO, short(blk(a)), short(slot(a)), a.rec_id, &img,
                                      0),
              0);
    EXPECT_EQ(iot_cols(img), (std::vector<std::string>{key(1), "one"}));
    var_clear(&img);
    EXPECT_EQ(rfc_copy_delete_iot_row(uint16_t(my_node_id), s->STORE_NO, 40, 1, a.rec_id, &img, 0), ERR_ROW_NOT_FOUND);
    EXPECT_FALSE(var_is_null(&img));
    EXPECT_EQ(var_len(&img), 0u);
    var_clear(&img);
    EXPECT_EQ(rfc_delete_iot_row(uint16_t(my_node_id), s->STORE_NO, short(blk(b)), short(slot(b)), b.rec_id, 0), 0);
    EXPECT_EQ(rfc_delete_iot_row(uint16_t(my_node_id), s->STORE_NO, 40, 1, b.rec_id, 0), ERR_ROW_NOT_FOUND);
    as(own);
    // every change reached node 2, which the caller awaits once per message
    auto msgs = drain();
    int acks = 0;
    for (auto& d : msgs) acks += acked(d);
    EXPECT_GE(acks, 6);
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
    EXPECT_EQ(x->sync_expect, acks);

    // the store missing on the holding node: ERR_STORE_SWITCHING at level 7 (after the row's size test for an insert)
    as(x);
    for (auto& f : std::vector<std::function<void()>>{
             [&] { rfc_delete_iot_row(uint16_t(my_node_id), 0x0FFFFFF0, 0, 1, 1, 0); },
             [&] { rfc_update_iot_row(uint16_t(my_node_id), 0x0FFFFFF0, 0, 1, 1, record({"a"}), 0); },
             [&] { rfc_copy_delete_iot_row(uint16_t(my_node_id), 0x0FFFFFF0, 0, 1, 1, &img, 0); },
             [&] { rfc_insert_iot_row(uint16_t(my_node_id), 0x0FFFFFF0, brow({"k"}), CHAR_KEY, 1, c, 0); }}) {
        OMEx e = catch_ex(f);
        EXPECT_EQ(e.number, ERR_STORE_SWITCHING);
        EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    }
    var_clear(&img);
    EXPECT_EQ(catch_ex([&] {
                  rfc_insert_iot_row(uint16_t(my_node_id), s->STORE_NO, brow({"k", text(1100)}), CHAR_KEY, 1, c, 0);
              }).number,
              ERR_CLU_REC_OVERSIZE);
    as(own);
    finish_x();
}

TEST_F(IotNodes, AnImportRecordsNoParticipantAndAnswersAFullLet) {
    Store* s = new_store(STORE_MAJOR);
    ROWID id{};
    as(x);
    EXPECT_EQ(rfc_import_iot_row(uint16_t(my_node_id), s->STORE_NO, brow({key(5), "v"}), CHAR_KEY, 1, id), 0);
    EXPECT_EQ(id.addr, uint64_t(s->GSTO_NO) << 32 | 1);
    EXPECT_TRUE(participants(x).empty());
    // a key the let holds comes back as the unique-key result, and nothing is stored
    EXPECT_EQ(rfc_import_iot_row(uint16_t(my_node_id), s->STORE_NO, brow({key(5), "w"}), CHAR_KEY, 1, id),
              ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(s->ROW_NUM, 1);
    // a let at its last pages refuses the split: 47 with the failure address
    for (int k = 0; s->HOT_BLK_NO < cpb() - IOT_SPLIT_RESERVE; k++)
        ASSERT_EQ(rfc_import_iot_row(uint16_t(my_node_id), s->STORE_NO, brow({key(k, 300), text(600)}), CHAR_KEY, 1, id),
                  0);
    int rc = 0;
    for (int k = 0; k < 100 && rc == 0; k++)
        rc = rfc_import_iot_row(uint16_t(my_node_id), s->STORE_NO, brow({std::string(300, 'z') + key(k), text(600)}), CHAR_KEY, 1,
                                id);
    EXPECT_EQ(rc, ERR_DISK_SPACE);
    EXPECT_EQ(id.addr, ~0ull);
    EXPECT_EQ(id.rec_id, IOT_NO_REC);
    EXPECT_TRUE(participants(x).empty());
    as(own);
}

TEST_F(IotNodes, MalformedRequestsAndRepliesAreRefusedNeverRead) {
    Store* s = major();
    as(x);
    ROWID a{};
    ASSERT_EQ(rfc_insert_iot_row(uint16_t(my_node_id), s->STORE_NO, brow({key(1), "one"}), CHAR_KEY, 1, a, 0), 0);
    BRow* row = brow({key(2), "two"});
    int len = iot_row_len(row->bytes, 2000);
    // an update of row a with two cells, one entry
    auto update_head = [&](MsgBuff*& m) {
        msg_put_ui4(m, s->STORE_NO);
        msg_put_i2(m, int16_t(blk(a)));
        msg_put_i2(m, int16_t(slot(a)));
        msg_put_i2(m, 0);
        msg_put_ui8(m, a.rec_id);
        msg_put_ui2(m, 2);
        msg_put_ui2(m, 1);
    };
    struct Case {
        const char* what;
        int code;
        std::function<void(MsgBuff*&)> fields;
    } cases[] = {
        {"insert: the key count twice, differing", RFC_INSERT_IOT_ROW,
         [&](MsgBuff*& m) {
             msg_put_i4(m, 0);
             msg_put_ui4(m, s->STORE_NO);
             msg_put_i2(m, 0);
             msg_put_ui2(m, uint16_t(len));
             msg_put_any(m, row->bytes, len);
             msg_put_ui1(m, 1);
             msg_put_ui2(m, 2);
             msg_put_any(m, "\x01\x01", 2);
         }},
        {"insert: a row length that is not the row's", RFC_INSERT_IOT_ROW,
         [&](MsgBuff*& m) {
             msg_put_i4(m, 0);
             msg_put_ui4(m, s->STORE_NO);
             msg_put_i2(m, 0);
             msg_put_ui2(m, uint16_t(len + 1));
             msg_put_any(m, row->bytes, len);
             msg_put_ui1(m, 0);
             msg_put_ui1(m, 1);
             msg_put_ui2(m, 1);
             msg_put_any(m, CHAR_KEY, 1);
         }},
        {"update: a column beyond the record", RFC_UPDATE_IOT_ROW,
         [&](MsgBuff*& m) {
             update_head(m);
             msg_put_ui2(m, 2);
             msg_put_ui1(m, 1);
             msg_put_ui1(m, 1);
             msg_put_ui2(m, 0);
         }},
        {"update: a value longer than the request", RFC_UPDATE_IOT_ROW,
         [&](MsgBuff*& m) {
             update_head(m);
             msg_put_ui2(m, 1);
             msg_put_ui1(m, 1);
             msg_put_ui1(m, 0);
             msg_put_ui2(m, 5000);
             msg_put_any(m, "abc", 3);
         }},
        {"delete: cut short", RFC_DELETE_IOT_ROW, [&](MsgBuff*& m) { msg_put_ui4(m, s->STORE_NO); }},
    };
    for (const Case& c : cases) {
        MsgBuff* req = rrow_call_begin(my_node_id);
        MsgBuff* cur = req;
        c.fields(cur);
        OMEx e = catch_ex([&] { free_udp_buff(rfc_call(my_node_id, c.code, req)); });
        EXPECT_EQ(e.number, ERR_RPC_PARAM_BAD) << c.what;
    }
    // the let is as it was
    EXPECT_EQ(ai(s, a), (std::vector<std::string>{key(1), "one"}));
    // an update value the 16-bit length cannot carry is refused before anything is sent
    Record* big = record({key(1), text(70000)});
    big->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(catch_ex([&] {
                  rfc_update_iot_row(uint16_t(my_node_id), s->STORE_NO, short(blk(a)), short(slot(a)), a.rec_id, big,
                                     0);
              }).number,
              ERR_RPC_PARAM_BAD);
    as(own);

    // node 2 answers an insert with a reply cut short: refused, and node 2 stays listed
    Outcome o;
    ServerThreads thds;
    TransCtl* t = x;
    thds.run(o, [&] {
        bind_trans(t);
        ROWID id{};
        try {
            rfc_insert_iot_row(2, 77, brow({key(3), "three"}), CHAR_KEY, 1, id, 0);
        } catch (OMEx&) {
            bind_trans(nullptr);
            throw;
        }
        bind_trans(nullptr);
    });
    auto q = inbox2().next(42);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_INSERT_IOT_ROW);
    MsgBuff* b = alloc_udp_lbuff(0);
    uint8_t* m = msg_bytes(b);
    m[MSG_OFF_TYPE] = 43;
    memcpy(m + MSG_OFF_CODE, &q[MSG_OFF_CODE], 8);
    memcpy(m + MSG_OFF_COOKIE, &q[MSG_OFF_COOKIE], 8);
    put_u32le(m + MSG_HDR_SIZE, 0);   // no mirror
    put_u64le(m + MSG_HDR_SIZE + 4, 0);
    put_u32le(m + MSG_HDR_SIZE + 12, 7);  // and half a ROWID
    msg_set_len(b, uint32_t(MSG_HDR_SIZE + 16));
    udp_comm_post(tt.b.c, 1, b);
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    thds.join();
    EXPECT_EQ(o.number, ERR_RPC_PARAM_BAD);
    auto p = participants(x);
    EXPECT_NE(std::find(p.begin(), p.end(), 2), p.end());
    finish_x();
}

}  // namespace
