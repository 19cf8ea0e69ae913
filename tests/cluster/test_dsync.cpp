// test_dsync.cpp: replica sync between this node and a scripted node 2: the messages the
// heap's senders post (header, payload, targets, participants), acknowledgements ending
// the writer's wait, messages from node 2 applied in order on the lines, the appliers of
// store control records, block images and sequence values, and the failures that take a
// copy out of service (always acknowledged, never a crash), and the barrier.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "cluster/cluster_init.h"
#include "cluster/sync/dsync_line.h"
#include "cluster/sync/dsync_line_test_hooks.h"
#include "cluster/sync/dsync_msg.h"
#include "msg_fixture.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/calls/remote_call.h"
#include "peer_fixture.h"
#include "storage/heap_fixture.h"
#include "storage/gstore/gstore.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"

namespace {

std::vector<uint16_t> participants(TransCtl* c) {
    std::vector<uint16_t> v;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next)
        v.push_back(reinterpret_cast<ModiStub*>(l)->node);
    return v;
}

// A message as a writer on another node builds it, for node 1's copy sto.
struct SyncBytes {
    std::vector<uint8_t> d = std::vector<uint8_t>(SYNC_HDR_SIZE);
    SyncBytes(int code, bool ack, uint32_t gsto, uint32_t sto, int ack_node = 0, uint64_t cookie = 0) {
        d[MSG_OFF_TYPE] = MSG_TYPE_SYNC;
        put_u16le(&d[MSG_OFF_SRC], 2);
        put_u16le(&d[SYNC_OFF_ACK_NODE], uint16_t(ack_node));
        put_u16le(&d[SYNC_OFF_CODE], uint16_t(code | (ack ? SYNC_ACK_BIT : 0)));
        put_u32le(&d[SYNC_OFF_GSTO], gsto);
        put_u32le(&d[SYNC_OFF_STO], sto);
        put_u64le(&d[SYNC_OFF_COOKIE], cookie);
    }
    SyncBytes& u8(uint8_t v) {
        d.push_back(v);
        return *this;
    }
    SyncBytes& u16(uint16_t v) { return raw(&v, 2); }
    SyncBytes& u32(uint32_t v) { return raw(&v, 4); }
    SyncBytes& u64(uint64_t v) { return raw(&v, 8); }
    SyncBytes& raw(const void* p, size_t n) {
        d.insert(d.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return *this;
    }
    SyncBytes& trans(const TransCtl* c) {
        uint8_t h[TRANS_HDR_LEN];
        trans_hdr_put(h, trans_hdr_root_form(c, true));
        return raw(h, TRANS_HDR_LEN);
    }
    // In a pooled buffer, as the transport delivers it.
    MsgBuff* buff() const {
        return received_msg(d.data(), d.size());
    }
};

struct Dsync : HeapTest {
    ClusterFacts facts;
    TaskPoolScope pool;
    TwoTransports tt;
    uint16_t port1 = 0, port2 = 0;
    TransCtl* x = nullptr;  // the writer's transaction, begun on this node

    void start() override {
        HeapTest::start();
        ASSERT_TRUE(loopback_two_nodes(facts, port1, port2));
        clu_nodes[3].node_id = 3;  // node 3 is dead
        clu_nodes[3].state = 4;
        max_node_num = clu_node_num = 3;
        pool.start(2);
        install_msg_seams();
        install_call_handlers();
        install_dsync();
        tt.start();
        x = begin();
    }
    void TearDown() override {
        tt.stop();
        // the lines work in the transaction table and the node facts the teardown rewrites
        test_dsync_stop();
        pool.stop();
        sync_send_ops = &sync_send_ops_default;
        msg_set_handler(MSG_TYPE_SYNC, nullptr);
        msg_set_handler(MSG_TYPE_SYNC_ACK, nullptr);
        if (x) {
            trans_release_proxy_stubs(x);
            x->sync_expect = x->sync_replies = 0;
        }
        facts.restore();
        HeapTest::TearDown();
    }
    // A store of global store gsto whose mirrors are as given (state 2 unless said).
    void mirrors(Store* s, uint16_t n1, uint32_t s1, uint16_t n2, uint32_t s2, int st1 = 2, int st2 = 2,
                 uint64_t dups = 0) {
        s->MIRROR_NID1 = n1;
        s->MIRROR_STO1 = s1;
        s->MIRROR_NID2 = n2;
        s->MIRROR_STO2 = s2;
        s->flags_b = uint8_t((s->flags_b & ~STO_MIRROR_STA) | st1 | st2 << 2);
        s->DUP_MASK = dups;
    }
    // A copy store of st's global store on this node.
    Store* copy_of(Store* major) {
        Store* c = new_store(STORE_COPY);
        c->GSTO_NO = major->GSTO_NO;
        return c;
    }
    // The acknowledgements x has had: counted by the thread that applies or receives them,
    // under the transaction's mutex.
    static int replies(TransCtl* x) {
        MutexGuard g(trans_op_mutex(x));
        return x->sync_replies;
    }
    // Applies m on this thread as a line does; the error number the copy failed with is
    // traced, so the caller looks at the store's state.
    void apply(const SyncBytes& m) { dsync_apply(m.buff()); }
    std::vector<uint8_t> row_bytes(const std::vector<std::string>& vals, int* len) {
        Row* r = row(vals);
        *len = heap_tup_len(r->bytes, 60000);
        return std::vector<uint8_t>(r->bytes, r->bytes + *len + 8);
    }
};

TEST_F(Dsync, AHeapInsertPostsOneMessageWithTheExactHeaderAndPayload) {
    mirrors(st, 2, 77, 0, 0);
    as(x);
    uint64_t lsn = st->LSN;
    ROWID id = insert(st, {"abc", "de"});
    as(own);
    auto d = inbox2().next(MSG_TYPE_SYNC);
    ASSERT_FALSE(d.empty());
    ASSERT_GE(d.size(), size_t(SYNC_HDR_SIZE + 36));
    EXPECT_EQ(get_u16le(&d[MSG_OFF_SRC]), 1);
    EXPECT_EQ(get_u32le(&d[MSG_OFF_LEN]), d.size());
    EXPECT_EQ(get_u16le(&d[SYNC_OFF_ACK_NODE]), 1);  // the writer's home
    EXPECT_EQ(get_u16le(&d[SYNC_OFF_CODE]), SYNC_CODE_HEAP_INSERT | SYNC_ACK_BIT);
    EXPECT_EQ(get_u32le(&d[SYNC_OFF_CURSOR]), 0u);
    EXPECT_EQ(get_u32le(&d[SYNC_OFF_GSTO]), st->GSTO_NO);
    EXPECT_EQ(get_u32le(&d[SYNC_OFF_STO]), 77u);
    EXPECT_EQ(get_u64le(&d[SYNC_OFF_LSN]), lsn);  // before the change
    EXPECT_EQ(get_u64le(&d[SYNC_OFF_COOKIE]), x->trans_id);
    const uint8_t* p = &d[SYNC_HDR_SIZE];
    uint8_t h[TRANS_HDR_LEN];
    trans_hdr_put(h, trans_hdr_root_form(x, true));
    EXPECT_EQ(memcmp(p, h, TRANS_HDR_LEN), 0);
    EXPECT_EQ(int16_t(get_u16le(p + 28)), blk_of(id));
    EXPECT_EQ(int16_t(get_u16le(p + 30)), slot_of(id));
    int n = get_u16le(p + 34);
    EXPECT_EQ(d.size(), size_t(SYNC_HDR_SIZE + 36 + n));
    EXPECT_GT(heap_tup_len(p + 36, n), HEAP_ROW_HEAD);  // the row as stored, with its room
    EXPECT_LE(heap_tup_len(p + 36, n), n);
    // node 2 is a participant with one acknowledgement to come; one message only
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
    EXPECT_EQ(x->sync_expect, 1);
    EXPECT_TRUE(inbox2().next(MSG_TYPE_SYNC, 200).empty());
}

TEST_F(Dsync, UpdateReplaceAndDeletePayloadsFollowTheirLayouts) {
    mirrors(st, 2, 77, 0, 0);
    // an update that sets column 3 of 10 to NULL and column 5 to a 12-byte text
    Record* rec = record({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    var_set_null(&rec->cols[3]);
    rec->cols[3].len_word |= 6;  // the length bits a NULL cell keeps
    rec->cols[3].buf_word |= VAR_COL_CHANGED;
    var_set_bytes(&rec->cols[5], "twelve bytes", 12);
    rec->cols[5].buf_word |= VAR_COL_CHANGED;
    Row* r = row({text(92, 'r')});
    int len = heap_tup_len(r->bytes, 60000);
    as(x);
    sync_heap_update(st, 4, 2, rec, 0x11234);
    sync_heap_replace(st, 5, 1, r, len, 7);
    sync_heap_delete(st, 6, 3, 0x10009);
    as(own);
    auto u = inbox2().next(MSG_TYPE_SYNC), p = inbox2().next(MSG_TYPE_SYNC), d = inbox2().next(MSG_TYPE_SYNC);
    ASSERT_FALSE(u.empty() || p.empty() || d.empty());
    std::vector<uint8_t> want_u;
    auto add16 = [&](std::vector<uint8_t>& v, uint16_t x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    };
    for (uint16_t f : {4, 2, 0x1234, 10, 2, 3}) add16(want_u, f);
    want_u.push_back(1);
    add16(want_u, 6);
    add16(want_u, 5);
    want_u.push_back(0);
    add16(want_u, 12);
    for (char c : std::string("twelve bytes")) want_u.push_back(uint8_t(c));
    EXPECT_EQ(std::vector<uint8_t>(u.begin() + SYNC_HDR_SIZE + TRANS_HDR_LEN, u.end()), want_u);
    EXPECT_EQ(get_u16le(&u[SYNC_OFF_CODE]), SYNC_CODE_HEAP_UPDATE | SYNC_ACK_BIT);
    // a replacement carries the row and the 8 bytes behind it
    EXPECT_EQ(get_u16le(&p[SYNC_HDR_SIZE + 34]), len + 8);
    EXPECT_EQ(p.size(), size_t(SYNC_HDR_SIZE + 36 + len + 8));
    EXPECT_EQ(memcmp(&p[SYNC_HDR_SIZE + 36], r->bytes, size_t(len)), 0);
    std::vector<uint8_t> want_d;
    for (uint16_t f : {6, 3, 9}) add16(want_d, f);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + SYNC_HDR_SIZE + TRANS_HDR_LEN, d.end()), want_d);
    EXPECT_EQ(x->sync_expect, 3);  // codes 8 to 10 always ask
}

TEST_F(Dsync, TargetsAreLiveMirrorsNotFailedAndDuplicatesForTransactionalChanges) {
    Row* r = row({"abc"});
    int len = heap_tup_len(r->bytes, 60000);
    struct Case {
        const char* what;
        uint16_t n1;
        int st1;
        uint16_t n2;
        int st2;
        uint64_t dups;
        bool import;                 // a non-transactional change
        std::vector<uint32_t> stos;  // local store of each message node 2 receives
        int expect;                  // acknowledgements recorded in x
        uint64_t mask;               // the thread's copy-node mask afterwards
    } cases[] = {
        {"mirror 1 failed: mirror 2 is the first entry", 3, 3, 2, 2, 0, false, {88}, 1, 0},
        {"a dead mirror is skipped, nothing is sent", 3, 2, 0, 2, 0, false, {}, 0, 0},
        {"no mirror, a duplicate: transactional changes reach it", 3, 2, 0, 2, 1ull << 1, false, {0}, 1, 2},
        {"no mirror, a duplicate: an import does not", 3, 2, 0, 2, 1ull << 1, true, {}, 0, 0},
        {"a duplicate and a mirror on one node: two messages", 2, 2, 0, 2, 1ull << 1, false, {0, 77}, 2, 2},
    };
    for (const Case& c : cases) {
        mirrors(st, c.n1, 77, c.n2, 88, c.st1, c.st2, c.dups);
        inbox2().clear();
        x->sync_expect = 0;
        _curr_thd->sync_copy_mask = 0;
        as(x);
        if (c.import) sync_heap_import(st, 0, 0, r, len, 0);
        else sync_heap_insert(st, 0, 0, r, len, 0, true);
        as(own);
        std::vector<uint32_t> got;
        for (size_t i = 0; i < c.stos.size(); i++) {
            auto d = inbox2().next(MSG_TYPE_SYNC);
            if (d.empty()) break;
            got.push_back(get_u32le(&d[SYNC_OFF_STO]));
        }
        EXPECT_EQ(got, c.stos) << c.what;
        EXPECT_TRUE(inbox2().next(MSG_TYPE_SYNC, 100).empty()) << c.what;
        EXPECT_EQ(x->sync_expect, c.expect) << c.what;
        EXPECT_EQ(_curr_thd->sync_copy_mask, c.mask) << c.what;
        trans_release_proxy_stubs(x);
    }
}

TEST_F(Dsync, AThreadServingARemoteCallRecordsNothingButItsTargets) {
    mirrors(st, 2, 77, 0, 0);
    Row* r = row({"abc"});
    as(x);
    _curr_thd->remote_service = 1;
    sync_heap_delete(st, 0, 0, 0);
    _curr_thd->remote_service = 0;
    as(own);
    auto d = inbox2().next(MSG_TYPE_SYNC);
    ASSERT_FALSE(d.empty());
    (void)r;
    // the message still names the root transaction, so its acknowledgement reaches it
    EXPECT_EQ(get_u64le(&d[SYNC_OFF_COOKIE]), x->trans_id);
    EXPECT_EQ(get_u16le(&d[SYNC_OFF_CODE]), SYNC_CODE_HEAP_DELETE | SYNC_ACK_BIT);
    EXPECT_TRUE(participants(x).empty());
    EXPECT_EQ(x->sync_expect, 0);
    EXPECT_EQ(_curr_thd->sync_mirror_num, 1);
    EXPECT_EQ(_curr_thd->sync_mirrors[0], 2);
}

TEST_F(Dsync, ALongRowContinuesInChainedBuffersJoinedBeforeItIsApplied) {
    int saved = msg_data_size;
    msg_data_size = 200;  // a 36-byte head and a row of 500 bytes need three buffers
    Store* cp = copy_of(st);
    mirrors(st, 1, cp->STORE_NO, 0, 0);  // the copy is on this node: the post comes back here
    start_dsync_server(2);
    as(x);
    ROWID id = insert(st, {text(480, 'L')});
    as(own);
    msg_data_size = saved;
    ASSERT_TRUE(eventually([&] { return replies(x) >= 1; }));
    EXPECT_EQ(vi_as(x, cp, id), (std::vector<std::string>{text(480, 'L')}));
    EXPECT_EQ(store_state(cp), STORE_COPY);
}

TEST_F(Dsync, AnAcknowledgementFromNode2EndsTheWritersWait) {
    mirrors(st, 2, 77, 0, 0);
    Row* r = row({"abc"});
    as(x);
    sync_heap_insert(st, 0, 0, r, heap_tup_len(r->bytes, 60000), 0, true);
    as(own);
    auto d = inbox2().next(MSG_TYPE_SYNC);
    ASSERT_FALSE(d.empty());
    ASSERT_EQ(x->sync_expect, 1);
    Outcome o;
    ServerThreads thds;
    uint16_t res = 99;
    thds.run(o, [&] {
        bind_trans(x);
        res = wait_sync_finish(x);
        bind_trans(nullptr);
    });
    auto ack = [&](uint64_t cookie) {
        MsgBuff* b = alloc_udp_lbuff(0);
        msg_bytes(b)[MSG_OFF_TYPE] = MSG_TYPE_SYNC_ACK;
        msg_set_src(b, 2);
        put_u64le(msg_bytes(b) + SYNC_ACK_OFF_COOKIE, cookie);
        msg_set_len(b, SYNC_ACK_LEN);
        udp_comm_post(tt.b.c, 1, b);
    };
    ack(x->trans_id + 12345);  // names no active transaction: ignored
    usleep(100000);
    EXPECT_FALSE(o.done);
    ack(get_u64le(&d[SYNC_OFF_COOKIE]));
    EXPECT_TRUE(eventually([&] { return o.done.load(); }));
    thds.join();
    EXPECT_EQ(res, 0);
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(x->sync_expect, 0);
}

TEST_F(Dsync, TwoLiveMirrorsEachGetTheMessageAndTheCommandEndsOnceBothAcknowledged) {
    start_dsync_server(2);
    Store* cp = copy_of(st);
    mirrors(st, 2, 77, 1, cp->STORE_NO);  // node 2, and a copy on this node
    as(x);
    ROWID id = insert(st, {text(22, 'm')});
    as(own);
    EXPECT_EQ(x->sync_expect, 2);
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});  // this node is counted, not listed
    auto d = inbox2().next(MSG_TYPE_SYNC);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(get_u32le(&d[SYNC_OFF_STO]), 77u);
    // this node's copy applies its message and acknowledges at once
    ASSERT_TRUE(eventually([&] { return replies(x) >= 1; }));
    EXPECT_EQ(vi_as(x, cp, id), (std::vector<std::string>{text(22, 'm')}));
    MsgBuff* b = alloc_udp_lbuff(0);
    msg_bytes(b)[MSG_OFF_TYPE] = MSG_TYPE_SYNC_ACK;
    put_u64le(msg_bytes(b) + SYNC_ACK_OFF_COOKIE, get_u64le(&d[SYNC_OFF_COOKIE]));
    msg_set_len(b, SYNC_ACK_LEN);
    udp_comm_post(tt.b.c, 1, b);
    ASSERT_TRUE(eventually([&] { return replies(x) >= 2; }));
    as(x);
    EXPECT_EQ(wait_sync_finish(x), 0);
    as(own);
}

TEST_F(Dsync, MessagesFromNode2AreAppliedOnALineInTheirOrder) {
    start_dsync_server(3);
    Store* cp = copy_of(st);
    // node 2 writes for a transaction whose home is this node (it serves its remote call)
    int l1, l2;
    auto r1 = row_bytes({"one and more"}, &l1), r2 = row_bytes({"two"}, &l2);
    std::vector<SyncBytes> ms;
    ms.push_back(SyncBytes(6, true, st->GSTO_NO, cp->STORE_NO, 1, x->trans_id).trans(x).u16(0).u16(0).u16(0).u16(
        uint16_t(l1)).raw(r1.data(), size_t(l1)));
    ms.push_back(SyncBytes(6, true, st->GSTO_NO, cp->STORE_NO, 1, x->trans_id).trans(x).u16(0).u16(1).u16(0).u16(
        uint16_t(l2)).raw(r2.data(), size_t(l2)));
    // update column 0 of slot 0 to "uno"; delete slot 1
    ms.push_back(SyncBytes(8, true, st->GSTO_NO, cp->STORE_NO, 1, x->trans_id)
                     .trans(x).u16(0).u16(0).u16(0).u16(1).u16(1).u16(0).u8(0).u16(3).raw("uno", 3));
    ms.push_back(SyncBytes(10, true, st->GSTO_NO, cp->STORE_NO, 1, x->trans_id).trans(x).u16(0).u16(1).u16(0));
    // and then a value above 8 bytes (in the row's stored space), which the copy's record
    // points to in the message
    ms.push_back(SyncBytes(8, true, st->GSTO_NO, cp->STORE_NO, 1, x->trans_id)
                     .trans(x).u16(0).u16(0).u16(0).u16(1).u16(1).u16(0).u8(0).u16(12).raw("twelve bytes", 12));
    for (auto& m : ms) udp_comm_post(tt.b.c, 1, m.buff());
    ASSERT_TRUE(eventually([&] { return replies(x) >= 5; }));
    EXPECT_EQ(store_state(cp), STORE_COPY);
    EXPECT_EQ(vi_as(x, cp, ROWID{uint64_t(cp->GSTO_NO) << 32, 0}), (std::vector<std::string>{"twelve bytes"}));
    // the delete is the writer's own: it no longer sees the row
    EXPECT_TRUE(vi_as(x, cp, ROWID{uint64_t(cp->GSTO_NO) << 32 | 1, 0}).empty());
}

TEST_F(Dsync, AFailedApplyTakesTheCopyOutOfServiceAndStillAcknowledges) {
    Store* other = new_store(STORE_COPY);  // a store of another global store
    other->GSTO_NO = st->GSTO_NO + 1000;
    int len;
    auto rb = row_bytes({"abc"}, &len);
    struct Case {
        const char* what;
        std::function<SyncBytes(Store* cp)> msg;
        bool fails_copy;  // the named copy is set to state 3
        bool traced;      // "SYNC_ERR" written
    } cases[] = {
        {"payload cut inside the transaction header",
         [&](Store* cp) { return SyncBytes(6, true, st->GSTO_NO, cp->STORE_NO, 1, x->trans_id).u64(x->trans_id); }, true,
         true},
        {"row length past the payload",
         [&](Store* cp) {
             return SyncBytes(6, true, st->GSTO_NO, cp->STORE_NO, 1, x->trans_id).trans(x).u16(0).u16(0).u16(0).u16(
                 uint16_t(len + 10)).raw(rb.data(), size_t(len));
         },
         true, true},
        {"an update naming a column beyond its record",
         [&](Store* cp) {
             return SyncBytes(8, true, st->GSTO_NO, cp->STORE_NO, 1, x->trans_id)
                 .trans(x).u16(0).u16(0).u16(0).u16(2).u16(1).u16(5).u8(1).u16(0);
         },
         true, true},
        {"a block image of another block size",
         [&](Store* cp) { return SyncBytes(4, false, st->GSTO_NO, cp->STORE_NO).u16(0).u8(0).u16(16).u64(0).u64(0); },
         true, true},
        {"a block beyond the chunk: 329, reported as a store error already, not traced",
         [&](Store* cp) {
             std::vector<uint8_t> img(size_t(g_blk_size), 0);
             return SyncBytes(4, false, st->GSTO_NO, cp->STORE_NO)
                 .u16(uint16_t(g_chunk_size / g_blk_size))
                 .u8(0)
                 .u16(uint16_t(g_blk_size))
                 .raw(img.data(), img.size());
         },
         true, false},
        {"a purge of neither rows nor pieces",
         [&](Store* cp) { return SyncBytes(57, false, st->GSTO_NO, cp->STORE_NO).u16(0).u16(2).u16(0); }, true, true},
        {"a purge naming more slots than a block holds",
         [&](Store* cp) {
             return SyncBytes(57, false, st->GSTO_NO, cp->STORE_NO).u16(0).u16(0).u16(uint16_t(g_blk_size / 4 + 1));
         },
         true, true},
        {"an applier that throws something other than the system's error",
         [&](Store* cp) { return SyncBytes(14, true, st->GSTO_NO, cp->STORE_NO, 1, x->trans_id); }, true, true},
        {"a local store of another global store: 847, no store failed",
         [&](Store*) {
             return SyncBytes(10, true, st->GSTO_NO, other->STORE_NO, 1, x->trans_id).trans(x).u16(0).u16(0).u16(0);
         },
         false, true},
    };
    dsync_set_applier(14, [](MsgSync*) { throw std::runtime_error("not the system's error"); });
    for (const Case& c : cases) {
        Store* cp = copy_of(st);
        int acked = replies(x);
        bool wants = get_u16le(&c.msg(cp).d[SYNC_OFF_CODE]) & SYNC_ACK_BIT;
        size_t traced = trace_text().size();
        apply(c.msg(cp));
        EXPECT_EQ(store_state(cp), c.fails_copy ? STORE_DROPPED : STORE_COPY) << c.what;
        EXPECT_EQ(store_state(other), STORE_COPY) << c.what;
        std::string t = trace_text().substr(traced);
        EXPECT_EQ(t.find("SYNC_ERR") != std::string::npos, c.traced) << c.what << ": " << t;
        EXPECT_EQ(replies(x), acked + (wants ? 1 : 0)) << c.what;
        EXPECT_EQ(_curr_thd->trans, own) << c.what;  // back in its own transaction
    }
    dsync_set_applier(14, nullptr);
    EXPECT_NE(trace_text().find("targ_gno=" + std::to_string(other->GSTO_NO)), std::string::npos);
}

TEST(DsyncLines, TheLineCountIsTheSettingAtMost32) {
    struct Case {
        int setting, lines;
    } cases[] = {{1, 1}, {8, 8}, {32, 32}, {100, 32}, {256, 32}, {0, 1}};
    for (const Case& c : cases) EXPECT_EQ(dsync_line_count(c.setting), c.lines) << c.setting;
}

TEST_F(Dsync, ACodeWithoutApplierIsPrintedAndStillAcknowledged) {
    int acked = replies(x);
    testing::internal::CaptureStdout();
    apply(SyncBytes(13, true, st->GSTO_NO, 0, 1, x->trans_id));
    apply(SyncBytes(SYNC_CODE_MAX + 1, false, st->GSTO_NO, 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("syc_err(13) \r\n"), std::string::npos);
    EXPECT_NE(out.find("syc_err(" + std::to_string(SYNC_CODE_MAX + 1) + ") \r\n"), std::string::npos);
    EXPECT_EQ(replies(x), acked + 1);
}

TEST_F(Dsync, StoreControlBlockImagesAndSequenceValuesReachOnlyARealCopy) {
    Store* cp = copy_of(st);
    cp->HOT_BLK_NO = 40;
    // code 3 overwrites the five counters, also on a failed copy
    apply(SyncBytes(3, false, st->GSTO_NO, cp->STORE_NO).u16(7).u16(45).u32(1000).u32(3).u64(987654));
    EXPECT_EQ(cp->ROOT_BLK_NO, 7);
    EXPECT_EQ(cp->HOT_BLK_NO, 45);
    EXPECT_EQ(cp->ROW_NUM, 1000);
    EXPECT_EQ(cp->DEL_NUM, 3);
    EXPECT_EQ(cp->LSN, 987654u);
    // a duplicate (local store 0) and a store of another global store ignore it
    apply(SyncBytes(3, false, st->GSTO_NO, 0).u16(1).u16(1).u32(1).u32(1).u64(1));
    apply(SyncBytes(3, false, st->GSTO_NO + 1, cp->STORE_NO).u16(1).u16(1).u32(1).u32(1).u64(1));
    EXPECT_EQ(cp->ROW_NUM, 1000);
    // code 4: block 50 beyond the last used block 45 becomes the last used one; block 10
    // leaves it
    std::vector<uint8_t> img(size_t(g_blk_size), 0);
    for (size_t i = 24; i < img.size(); i++) img[i] = uint8_t(i * 7);
    uint64_t pos = xlog_put_pos();
    apply(SyncBytes(4, false, st->GSTO_NO, cp->STORE_NO).u16(50).u8(1).u16(uint16_t(g_blk_size)).raw(img.data(),
                                                                                                       img.size()));
    EXPECT_EQ(store_state(cp), STORE_COPY);
    EXPECT_EQ(cp->HOT_BLK_NO, 50);
    EXPECT_GT(xlog_put_pos(), pos);  // logged as asked
    apply(SyncBytes(4, false, st->GSTO_NO, cp->STORE_NO).u16(10).u8(0).u16(uint16_t(g_blk_size)).raw(img.data(),
                                                                                                       img.size()));
    EXPECT_EQ(cp->HOT_BLK_NO, 50);
    Buffer* b = lock_space_buff(cp->SPACE_ID, cp->CHUNK_NO * (g_chunk_size / g_blk_size) + 50, BUF_LATCH_S, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(memcmp(reinterpret_cast<uint8_t*>(b->block) + 24, img.data() + 24, img.size() - 24), 0);
    unlock_buff(b, 1, false);
    // code 18 on a failed copy changes nothing
    store_set_state_bits(cp, STORE_DROPPED);
    apply(SyncBytes(18, false, st->GSTO_NO, cp->STORE_NO).u16(0).u16(0).u64(5));
    EXPECT_EQ(store_state(cp), STORE_DROPPED);
    apply(SyncBytes(3, false, st->GSTO_NO, cp->STORE_NO).u16(7).u16(50).u32(2000).u32(3).u64(987655));
    EXPECT_EQ(cp->ROW_NUM, 2000);
}

TEST_F(Dsync, NonTransactionalCodesGoOutOnlyWithAMirror) {
    Row* r = row({"abc"});
    (void)r;
    mirrors(st, 0, 0, 0, 0, 2, 2, 1ull << 1);  // only a duplicate on node 2
    sync_store_ctl(st);
    sync_set_seq_val(st, 0, 0, 5);
    EXPECT_TRUE(inbox2().next(MSG_TYPE_SYNC, 200).empty());
    // buffers used before: the header's bytes past the first 48 must all be written anew
    std::vector<MsgBuff*> used;
    for (int i = 0; i < 8; i++) used.push_back(alloc_udp_lbuff(int(st->GSTO_NO % uint32_t(msg_gate_num))));
    for (MsgBuff* u : used) {
        memset(msg_bytes(u) + MSG_HDR_SIZE, 0xEE, SYNC_HDR_SIZE - MSG_HDR_SIZE);
        free_udp_buff(u);
    }
    mirrors(st, 2, 77, 0, 0, 2, 2, 1ull << 1);
    sync_store_ctl(st);
    auto dup = inbox2().next(MSG_TYPE_SYNC), mir = inbox2().next(MSG_TYPE_SYNC);
    ASSERT_FALSE(dup.empty());
    ASSERT_FALSE(mir.empty());
    EXPECT_EQ(get_u32le(&dup[SYNC_OFF_STO]), 0u);
    EXPECT_EQ(get_u32le(&mir[SYNC_OFF_STO]), 77u);
    EXPECT_EQ(get_u16le(&mir[SYNC_OFF_CODE]), 3);
    EXPECT_EQ(get_u16le(&mir[SYNC_OFF_ACK_NODE]), 0);
    EXPECT_EQ(get_u64le(&mir[SYNC_OFF_COOKIE]), 0u);
    EXPECT_EQ(mir.size(), size_t(SYNC_HDR_SIZE + 20));
    // a payload that ends at the buffer's room fits it; one byte less of room and the
    // last field (8 bytes) starts a second buffer (node 2 keeps the first one's bytes)
    mirrors(st, 2, 77, 0, 0);
    int saved = msg_data_size;
    for (int room : {20, 19}) {
        msg_data_size = room;
        sync_store_ctl(st);
        auto m = inbox2().next(MSG_TYPE_SYNC);
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.size(), size_t(SYNC_HDR_SIZE + (room == 20 ? 20 : 12))) << room;
    }
    msg_data_size = saved;
}

TEST_F(Dsync, APurgeReachesEveryCopyDuplicatesIncludedWithItsSlots) {
    const short slots[] = {1, 4};
    mirrors(st, 0, 0, 0, 0, 2, 2, 1ull << 1);  // only a duplicate on node 2
    sync_heap_purge(st, 3, false, slots, 2);
    auto d = inbox2().next(MSG_TYPE_SYNC);
    ASSERT_EQ(d.size(), size_t(SYNC_HDR_SIZE + 10));
    EXPECT_EQ(get_u16le(&d[SYNC_OFF_CODE]), SYNC_CODE_HEAP_PURGE);  // never acknowledged
    EXPECT_EQ(get_u32le(&d[SYNC_OFF_STO]), 0u);
    EXPECT_EQ(get_u64le(&d[SYNC_OFF_COOKIE]), 0u);
    const uint8_t* p = &d[SYNC_HDR_SIZE];
    EXPECT_EQ(std::vector<uint16_t>({get_u16le(p), get_u16le(p + 2), get_u16le(p + 4), get_u16le(p + 6),
                                     get_u16le(p + 8)}),
              std::vector<uint16_t>({3, 0, 2, 1, 4}));
    // a piece to the mirror, as the piece of a purged row
    mirrors(st, 2, 77, 0, 0);
    sync_heap_purge(st, 5, true, slots, 1);
    d = inbox2().next(MSG_TYPE_SYNC);
    ASSERT_EQ(d.size(), size_t(SYNC_HDR_SIZE + 8));
    EXPECT_EQ(get_u32le(&d[SYNC_OFF_STO]), 77u);
    EXPECT_EQ(get_u16le(&d[SYNC_HDR_SIZE + 2]), 1);
}

std::atomic<bool> release_line{false};
void slow_applier(MsgSync*) {
    while (!release_line) usleep(1000);
}

TEST_F(Dsync, TheBarrierWaitsForEveryLineAndGivesUpOnAStuckOne) {
    start_dsync_server(2);
    int lines = dsync_line_num();
    ASSERT_GE(lines, 1);
    EXPECT_TRUE(sync_barrier());
    // a line stuck in an applier: the barrier gives up, says so, and the marker it left
    // queued is later dropped without a post
    dsync_set_applier(13, slow_applier);
    release_line = false;
    int saved = dsync_barrier_wait_ms;
    dsync_barrier_wait_ms = 200;
    deliver_dsync_data(SyncBytes(13, false, uint32_t(lines * 5), 0).buff());
    deliver_dsync_data(SyncBytes(13, false, uint32_t(lines * 5), 0).buff());
    EXPECT_FALSE(sync_barrier());
    EXPECT_NE(trace_text().find("sync_barrier timeout line_no:"), std::string::npos);
    release_line = true;
    dsync_barrier_wait_ms = saved;
    EXPECT_TRUE(sync_barrier());
    dsync_set_applier(13, nullptr);
    // a marker never comes from the wire
    deliver_dsync_data(SyncBytes(2, false, 1, 0).u64(0x1234).buff());
    EXPECT_TRUE(sync_barrier());
    // many-node call 46: this node runs its barrier at once; a dead node refuses the call
    uint16_t me = 1, with_dead[] = {1, 3};
    rmc_sync_barrier(&me, 1);
    int err = 0;
    try {
        rmc_sync_barrier(with_dead, 2);
    } catch (OMEx&) {
        err = _curr_thd->err_no;
        clear_error_slot();
    }
    EXPECT_EQ(err, ERR_NODE_FAILED);
}

}  // namespace
