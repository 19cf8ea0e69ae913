// test_gstore_dead.cpp: settling global-store copies across nodes on loopback, with node
// 2 scripted: the batch that asks copies for their state and LSN (only answers from the
// node a record names count), the handlers of batch calls 1, 3, 5 and 6 with their sender
// checks, the gstore notice (message 22) both ways with the count of waiting kind-6
// notices, and the node-death processing holding new client requests off.
#include <gtest/gtest.h>

#include <string.h>

#include <stdlib.h>

#include <thread>

#include "cluster/calls/batch_call.h"
#include "cluster/cluster_init.h"
#include "cluster/membership/cluster_sync.h"
#include "cluster/stores/gstore_dead.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/calls/remote_call.h"
#include "core/session.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "txn/trans.h"
#include "net/session_mgr.h"
#include "peer_fixture.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/store/gstore_seam.h"
#include "storage/space_fixture.h"
#include "storage/store_fixture.h"
#include "storage/storage_init.h"

namespace {

// A record in this node's cache: slot k on nodes[k], local store 40 + k.
GStore cached(uint32_t n, std::vector<uint16_t> nodes, uint64_t dup_mask = 0) {
    GStore g = {};
    g.GSTO_NO = n;
    g.HEAD_TAIL_NO = n;
    gsto_set_key(g, uint64_t(5) << 32 | n);
    gsto_set_head(g, true);
    gsto_set_store_num(g, int(nodes.size()));
    for (size_t k = 0; k < nodes.size(); k++) {
        g.NODE_ID[k] = nodes[k];
        g.STORE_NO[k] = 40 + uint32_t(k);
        gsto_set_state(g, int(k), k == 0 ? GSTA_MAJOR : GSTA_COPY);
    }
    g.DUP_MASK = dup_mask;
    g.LSN = 3;
    cache_set_gstore(g);
    return g;
}

struct Item {
    int16_t id;
    std::vector<uint8_t> data;
};

// Nodes 1 (this one) and 2 (scripted) alive on loopback; group 1's pair is {1, 2}; this
// node's gstore cache is empty and its store table has no store.
struct GstoDead : SpaceTest {
    ClusterFacts facts;
    TwoTransports wire;
    TaskPoolScope pool;
    ServerThreads servers;
    const GStoreCluOps* saved_ops = gstore_clu_ops;
    const GStoreSeamOps* saved_seam = gstore_seam_ops;
    uint64_t cookie = 0x900;
    TransCtl* own = nullptr;

    void SetUp() override {
        SpaceTest::SetUp();
        own = begin_test_trans();  // the workers' own transactions take their locks here
        facts.save();
        init_msg_pools();
        uint16_t port1 = free_gate_port();
        uint16_t port2 = gate_port_apart({port1});
        ASSERT_TRUE(port1 && port2);
        memset(clu_nodes, 0, sizeof clu_nodes);
        for (int n = 1; n <= 3; n++) {
            CluNode& e = clu_nodes[n];
            e.node_id = n;
            e.state = n == 3 ? NODE_STATE_DEAD : NODE_STATE_ALIVE;
            e.gates[0].ip = loopback();
            e.gates[0].port = htons(n == 1 ? port1 : port2);
            e.gates[0].is_active = 1;
        }
        clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
        max_node_num = clu_node_num = 3;
        my_node_id = 1;
        msg_gate_num = 1;
        msg_have_crc = 0;
        max_msg_size = 8192;
        msg_data_size = 8192 - 200;
        master_grp_num = 1;
        masters[0] = {1, 2};
        mirror_nid = 2;
        space_error_msg_num = 0;
        pool.start(3);
        install_msg_seams();
        install_call_handlers();
        install_batch_calls();
        install_gstore_dead();
        wire.start();
        init_gstore_mgr();
    }
    void TearDown() override {
        servers.join();
        wire.stop();
        pool.stop();
        for (int t : {42, 43, 44, 48, 49, 50}) msg_set_handler(t, nullptr);
        for (int id : {1, 3, 5, 6}) rbc_set_handler(id, nullptr);
        for (uint16_t n : {1, 2}) rbc_on_node_dead(n);
        gstore_clu_ops = saved_ops;
        gstore_seam_ops = saved_seam;
        space_error_msg_num = 0;
        facts.restore();
        end_test_trans(own);
        SpaceTest::TearDown();
    }

    static std::vector<Item> items_of(const std::vector<uint8_t>& q) {
        std::vector<Item> out;
        size_t off = MSG_HDR_SIZE;
        for (uint32_t i = 0; i < get_u32le(&q[24]); i++) {
            Item it{int16_t(get_u16le(&q[off])), {}};
            size_t n = get_u16le(&q[off + 2]);
            it.data.assign(q.begin() + long(off + 4), q.begin() + long(off + 4 + n));
            off += 4 + n;
            out.push_back(it);
        }
        return out;
    }
    // A batch message of node 2: a request (48) of its own, or the answer (49) to request q.
    void post_batch(int type, const std::vector<Item>& items, uint32_t tag, uint64_t cookie_of) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = uint8_t(type);
        msg_set_src(m, 2);
        msg_set_dst(m, 1);
        put_u32le(p + 24, uint32_t(items.size()));
        put_u32le(p + 28, tag);
        put_u64le(p + 40, cookie_of);
        MsgBuff* cur = m;
        for (auto& it : items) {
            msg_put_i2(cur, it.id);
            msg_put_data(cur, it.data.data(), int(it.data.size()));
        }
        msg_close(cur);
        udp_comm_post(wire.b.c, 1, m);
    }
    // Node 2 asks this node: the answer (49) or refusal (50) that comes back.
    std::vector<uint8_t> ask_from_2(const std::vector<Item>& items) {
        post_batch(48, items, 77, ++cookie);
        for (;;) {
            auto d = inbox2().next(-1, 5000);
            if (d.empty()) return d;
            if (d[MSG_OFF_TYPE] == 49 || d[MSG_OFF_TYPE] == 50) return d;
        }
    }
    static std::vector<uint8_t> call(std::vector<uint8_t> body) {
        std::vector<uint8_t> d(16, 0);
        d.insert(d.end(), body.begin(), body.end());
        return d;
    }
    static std::vector<uint8_t> u32s(std::initializer_list<uint32_t> v) {
        std::vector<uint8_t> out;
        for (uint32_t x : v)
            for (int i = 0; i < 4; i++) out.push_back(uint8_t(x >> (8 * i)));
        return out;
    }
    static std::vector<uint8_t> wire_rec(const GStore& g) {
        uint8_t b[GSTO_REC_SIZE];
        gstore_encode(g, b);
        put_u64le(b + 48, g.DUP_MASK);
        return std::vector<uint8_t>(b, b + GSTO_REC_SIZE);
    }
};

}  // namespace

// The ask batch: one request to node 2 with both questions; an answer that names a slot
// the record does not give node 2 is not taken.
TEST_F(GstoDead, TheAskBatchTakesOnlyAnswersFromTheNodeTheRecordNames) {
    cached(201, {1, 2});
    cached(202, {2, 3});
    std::vector<StoLsn> table(GSTO_BATCH_RECS);
    GstoCopyAsk asks[] = {{2, 1, 201, 41}, {2, 0, 202, 40}, {1, 0, 201, 40}};
    Outcome o;
    servers.run(o, [&] { gstore_clu_ops->ask_copy_lsns(table.data(), asks, 3); });
    auto q = inbox2().next(48);
    ASSERT_FALSE(q.empty());
    auto items = items_of(q);
    ASSERT_EQ(items.size(), 2u);  // this node's own copy is read here, not asked
    for (auto& it : items) {
        EXPECT_EQ(it.id, 1);
        ASSERT_EQ(it.data.size(), size_t(RBC_GET_LSN_SIZE));
    }
    EXPECT_EQ(get_u32le(&items[0].data[16]), 201u);
    EXPECT_EQ(get_u32le(&items[0].data[20]), 41u);
    EXPECT_EQ(get_u32le(&items[0].data[24]), 1u);
    auto answer = [](Item it, uint16_t slot, uint16_t state, uint64_t lsn) {
        it.data.resize(RBC_GET_LSN_SIZE);
        put_u16le(&it.data[20], slot);
        put_u16le(&it.data[22], state);
        put_u64le(&it.data[24], lsn);
        return it;
    };
    // 202's slot 1 is on node 3: node 2 cannot speak for it
    post_batch(49, {answer(items[0], 1, GSTA_COPY, 77), answer(items[1], 1, GSTA_COPY, 99)}, get_u32le(&q[28]),
               get_u64le(&q[40]));
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);
    int i201 = int(gsto_index(201, 1)), i202 = int(gsto_index(202, 1));
    EXPECT_EQ(table[size_t(i201)].state[1], GSTA_COPY);
    EXPECT_EQ(table[size_t(i201)].lsn[1], 77u);
    EXPECT_EQ(table[size_t(i201)].state[0], STO_LSN_NONE);  // the local store does not exist
    EXPECT_EQ(table[size_t(i202)].lsn[1], 0u);
    EXPECT_EQ(table[size_t(i202)].lsn[0], 0u);
}

// A node that dies while asked leaves its answers out; the batch still ends.
TEST_F(GstoDead, TheAskBatchEndsWhenTheAskedNodeDies) {
    cached(201, {1, 2});
    std::vector<StoLsn> table(GSTO_BATCH_RECS);
    GstoCopyAsk ask = {2, 1, 201, 41};
    Outcome o;
    servers.run(o, [&] { gstore_clu_ops->ask_copy_lsns(table.data(), &ask, 1); });
    ASSERT_FALSE(inbox2().next(48).empty());
    clu_nodes[2].state = NODE_STATE_DYING;
    rbc_on_node_dead(2);
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);  // errors of the batch are ignored
    EXPECT_EQ(table[size_t(gsto_index(201, 1))].lsn[1], 0u);
}

// The settle batch: records to node 2 go in one request; one to this node is applied here.
TEST_F(GstoDead, TheSettleBatchSendsRecordsAndAppliesThisNodesOwn) {
    GStore r = cached(201, {1, 2}, 0x2);
    GStore newer = r;
    newer.LSN = 8;
    std::vector<GstoBatchCall> calls(3);
    auto fill = [&](GstoBatchCall& c, int node, int id) {
        c.node = uint16_t(node);
        c.id = uint16_t(id);
        c.len = 16 + GSTO_REC_SIZE;
        auto w = wire_rec(newer);
        memcpy(c.data + 16, w.data(), w.size());
    };
    fill(calls[0], 2, 5);
    fill(calls[1], 2, 6);
    fill(calls[2], 1, 6);
    Outcome o;
    servers.run(o, [&] { gstore_clu_ops->batch_calls(calls.data(), int(calls.size())); });
    auto q = inbox2().next(48);
    ASSERT_FALSE(q.empty());
    auto items = items_of(q);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, 5);
    EXPECT_EQ(items[1].id, 6);
    for (auto& it : items) {
        ASSERT_EQ(it.data.size(), size_t(16 + GSTO_REC_SIZE));
        EXPECT_EQ(get_u64le(&it.data[0]), 0u);  // no answer routine
        EXPECT_EQ(get_u32le(&it.data[16]), 201u);
        EXPECT_EQ(get_u64le(&it.data[16 + 64]), 8u);
        EXPECT_EQ(get_u64le(&it.data[16 + 48]), 0x2u);
        it.data.resize(16);
    }
    post_batch(49, items, get_u32le(&q[28]), get_u64le(&q[40]));
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);
    GStore got;
    ASSERT_TRUE(cache_get_gstore(201, got));
    EXPECT_EQ(got.LSN, 8u);
    EXPECT_EQ(got.DUP_MASK, 0x2u);
}

TEST_F(GstoDead, HandlersAnswerAndRefuseCallsFromNodesOutsideThePair) {
    cached(201, {1, 2}, 0x2 | 0x8);
    // call 1: a store this node does not have answers 127
    auto a = ask_from_2({{1, call(u32s({201, 999, 2, 0}))}});
    ASSERT_EQ(a[MSG_OFF_TYPE], 49);
    auto items = items_of(a);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].data.size(), size_t(RBC_GET_LSN_SIZE));
    EXPECT_EQ(get_u32le(&items[0].data[16]), 201u);
    EXPECT_EQ(get_u16le(&items[0].data[20]), 2);
    EXPECT_EQ(get_u16le(&items[0].data[22]), STO_LSN_NONE);
    EXPECT_EQ(get_u64le(&items[0].data[24]), 0u);

    // call 3 operation 3: node 2 clears its own bit in the cached mask
    std::vector<uint8_t> op3(16, 0);
    op3.resize(24);
    put_u16le(&op3[16], 3);
    put_u16le(&op3[18], 2);
    put_u32le(&op3[20], 201);
    EXPECT_EQ(ask_from_2({{3, op3}})[MSG_OFF_TYPE], 49);
    GStore r;
    ASSERT_TRUE(cache_get_gstore(201, r));
    EXPECT_EQ(r.DUP_MASK, 0x8u);

    // call 6: the renewed record from a node of the pair replaces an older one
    GStore newer = r;
    newer.LSN = 9;
    newer.NODE_ID[1] = 3;
    EXPECT_EQ(ask_from_2({{6, call(wire_rec(newer))}})[MSG_OFF_TYPE], 49);
    ASSERT_TRUE(cache_get_gstore(201, r));
    EXPECT_EQ(r.LSN, 9u);

    // outside the pair node 2 may neither renew, nor save, nor clear another node's bit
    masters[0] = {1, 3};
    put_u16le(&op3[18], 4);
    GStore forged = newer;
    forged.LSN = 50;
    for (auto& c : std::vector<Item>{{6, call(wire_rec(forged))}, {5, call(wire_rec(forged))}, {3, op3}}) {
        auto d = ask_from_2({c});
        ASSERT_EQ(d[MSG_OFF_TYPE], 50) << c.id;
        EXPECT_EQ(get_u16le(&d[30]), ERR_RPC_PARAM_BAD) << c.id;
    }
    ASSERT_TRUE(cache_get_gstore(201, r));
    EXPECT_EQ(r.LSN, 9u);
    EXPECT_EQ(r.DUP_MASK, 0x8u);
}

// Message 22 both ways: a notice posted here reaches node 2 as it was built, and a kind-6
// notice of node 2 is counted on arrival and uncounted once handled.
TEST_F(GstoDead, NoticesTravelAsMessage22AndKind6IsCountedUntilHandled) {
    uint8_t m[GSTO_NOTICE_COPY_LEN] = {};
    m[2] = GSTO_NOTICE_MSG_TYPE;
    put_u32le(m + 16, GSTO_NOTICE_COPY_LEN);
    put_u32le(m + 24, GSTO_NOTICE_COPY_BAD);
    put_u32le(m + 32, 201);
    put_u16le(m + 36, 1);
    put_u32le(m + 40, 17);
    gstore_seam_ops->post_gstore_notice(2, m, GSTO_NOTICE_COPY_LEN);
    auto got = inbox2().next(GSTO_NOTICE_MSG_TYPE);
    ASSERT_EQ(got.size(), size_t(GSTO_NOTICE_COPY_LEN));
    EXPECT_EQ(get_u16le(&got[MSG_OFF_SRC]), 1);
    EXPECT_EQ(0, memcmp(got.data() + 24, m + 24, GSTO_NOTICE_COPY_LEN - 24));
    EXPECT_EQ(gstore_seam_ops->notice_data_size, msg_data_size);
    EXPECT_THROW(gstore_seam_ops->post_gstore_notice(3, m, GSTO_NOTICE_COPY_LEN), OMEx);  // node 3 is dead
    EXPECT_THROW(gstore_seam_ops->post_gstore_notice(2, m, 20), OMEx);                   // shorter than its head

    // Node 2's kind-6 notice while every worker is busy: counted at once, handled later.
    std::atomic<bool> release{false};
    std::atomic<int> busy{0};
    task_set_handler(TASK_PRELOAD, [](void* a) {
        auto* r = static_cast<std::pair<std::atomic<bool>*, std::atomic<int>*>*>(a);
        r->second->fetch_add(1);
        while (!r->first->load()) usleep(1000);
    });
    std::pair<std::atomic<bool>*, std::atomic<int>*> arg{&release, &busy};
    int workers = task_thds_num;
    for (int i = 0; i < workers; i++) add_task(TASK_PRELOAD, &arg, TASK_MODE_ANY, unsigned(i));
    ASSERT_TRUE(eventually([&] { return busy.load() == workers; }));
    MsgBuff* b = alloc_udp_lbuff(0);
    uint8_t* p = msg_bytes(b);
    p[MSG_OFF_TYPE] = GSTO_NOTICE_MSG_TYPE;
    msg_set_src(b, 2);
    msg_set_dst(b, 1);
    put_u32le(p + 24, GSTO_NOTICE_SPACE_FAILED);
    uint32_t pairs[4] = {201, 40, 202, 41};  // host order, as the sender writes them
    memcpy(p + GSTO_NOTICE_HEAD, pairs, sizeof pairs);
    msg_set_len(b, GSTO_NOTICE_HEAD + sizeof pairs);
    udp_comm_post(wire.b.c, 1, b);
    EXPECT_TRUE(eventually([] { return space_error_msg_num.load() == 1; }));
    release = true;
    EXPECT_TRUE(eventually([] { return space_error_msg_num.load() == 0; }));
    EXPECT_TRUE(eventually([&] { return trace().find("notify end(nid:2,batch:2,notify:0),0") != std::string::npos; }))
        << trace();
    task_set_handler(TASK_PRELOAD, nullptr);
}

namespace {
std::atomic<int> requests_run{0};
void count_request(DBC*) { requests_run++; }
}  // namespace

// A request of a session without an open transaction that arrives while a dead node is
// taken over waits until the end of the take-over; one with an open transaction does not,
// nor a login (it starts no transaction).
TEST_F(GstoDead, NodeDeathParksNewClientRequestsUntilItsEnd) {
    NodeDeadPauses saved = node_dead_pauses;
    node_dead_pauses = {0, 400, 400};
    void (*saved_handler)(DBC*) = task_request_handler;
    task_request_handler = count_request;
    requests_run = 0;
    init_clu_barr();
    clu_nodes[2].state = NODE_STATE_DYING;
    clu_nodes[1].bits = 0;  // no master work here: only the order of the steps is seen
    deading_num = 1;
    Outcome o;
    servers.run(o, [] { on_node_dead(2); });
    auto* fresh = static_cast<DBC*>(calloc(1, sizeof(DBC)));
    fresh->logged_in = 1;
    auto* open = static_cast<DBC*>(calloc(1, sizeof(DBC)));
    auto* login = static_cast<DBC*>(calloc(1, sizeof(DBC)));  // not logged in yet
    auto* t = static_cast<TransCtl*>(calloc(1, sizeof(TransCtl)));
    t->id = 5;
    open->trans = t;
    usleep(150 * 1000);  // within the hold
    queue_client_request(fresh, 0);
    queue_client_request(open, 0);
    queue_client_request(login, 0);
    // the open transaction's and the login's
    EXPECT_TRUE(eventually([] { return requests_run.load() == 2; }));
    usleep(100 * 1000);
    EXPECT_EQ(requests_run.load(), 2);
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);
    EXPECT_TRUE(eventually([] { return requests_run.load() == 3; }));
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_DEAD);
    // admission is back on: a new request runs at once
    queue_client_request(fresh, 0);
    EXPECT_TRUE(eventually([] { return requests_run.load() == 4; }));
    task_request_handler = saved_handler;
    node_dead_pauses = saved;
    free(fresh);
    free(open);
    free(login);
    free(t);
}
