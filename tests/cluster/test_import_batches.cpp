// test_import_batches.cpp: the bulk importer's batches shipped over pipe service 44 into
// every copy of a global store at once. The copies are real heap stores served by this
// node's task workers (two copies of one global store may lie on one node here); a copy
// on node 2 reaches a second transport whose answers the test stages (its death, or an
// error while it lives).
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "cluster/transport/msg_dispatch.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/rrow_heap_pipe.h"
#include "cluster/stores/store_copy.h"
#include "core/threads/task_pool.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "peer_fixture.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/heap_fixture.h"
#include "tools/bulk_import.h"

namespace {

constexpr uint16_t GONE_STO = 77;  // node 2's store: no store of this node has the number

struct ImportBatches : HeapTest {
    ClusterFacts facts;
    uint16_t port1 = 0, port2 = 0;
    TaskPoolScope pool;
    TwoTransports tt;
    ServerThreads servers;

    void start() override {
        HeapTest::start();
        ASSERT_TRUE(loopback_two_nodes(facts, port1, port2));
        pool.start(3);
        install_msg_seams();
        install_rpc_pipes();
        install_rrow_heap_pipe();
        init_tmp_gstore_mgr();
        tt.start();
    }
    void TearDown() override {
        servers.join();
        tt.stop();
        pool.stop();
        for (int v = 1; v <= RPC_SVC_MAX; v++) rpc_set_service(v, nullptr);
        for (int t = 38; t <= 41; t++) msg_set_handler(t, nullptr);
        facts.restore();
        HeapTest::TearDown();
    }

    // A global store whose copies are the given (node, local store) pairs, the first the
    // major one; its number.
    static uint32_t gstore_of(const std::vector<std::pair<uint16_t, uint32_t>>& copies) {
        GStore* g = create_tmp_gstore(uint64_t(5) << 32 | 9, 0, 0, 0);
        place(g, copies);
        return g->GSTO_NO;
    }
    static void place(GStore* g, const std::vector<std::pair<uint16_t, uint32_t>>& copies) {
        for (int k = 0; k < 3; k++) {
            bool has = size_t(k) < copies.size();
            g->NODE_ID[k] = has ? copies[size_t(k)].first : 0;
            g->STORE_NO[k] = has ? copies[size_t(k)].second : 0;
            gsto_set_state(*g, k, !has ? GSTA_NONE : k == 0 ? GSTA_MAJOR : GSTA_COPY);
        }
        gsto_set_store_num(*g, int(copies.size()));
    }
    // Every live tuple of a store, in block and slot order.
    std::vector<std::vector<uint8_t>> tuples(Store* s) {
        std::vector<std::vector<uint8_t>> out;
        for (int b = 0; b <= s->HOT_BLK_NO; b++)
            for (int j = 0; j < slots_of(s, b); j++) {
                auto t = tup(s, ROWID{uint64_t(uint16_t(b)) << 16 | uint16_t(j), 0});
                if (!t.empty() && !tup_deleted(t.data())) out.push_back(t);
            }
        return out;
    }
    // Rows i = from .. to - 1 of the batch, built in the thread's memory.
    void queue(PartiImport1& imp, int from, int to, int width = 8) {
        for (int i = from; i < to; i++) {
            std::string v = std::to_string(i);
            imp.insert(row({v + text(width, 'r')}));
        }
    }
    // Runs f on a server thread and waits for it; the error number it ended with.
    int on_server(const std::function<void()>& f, Outcome& o) {
        servers.run(o, f);
        EXPECT_TRUE(eventually([&] { return o.done.load(); }, 60000));
        return o.number;
    }
    // Node 2's answer to a pipe that node 1 opened: an error while node 2 lives.
    void fail_from_2(const std::vector<uint8_t>& open, int level, int number) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = MSG_TYPE_RPC_ERR;
        msg_set_src(m, 2);
        msg_set_dst(m, 1);
        put_u32le(p + 24, get_u32le(&open[24]));
        put_u64le(p + 32, get_u64le(&open[32]) - 1);  // the open names the serving id, the opener's + 1
        put_u32le(p + 40, uint32_t(level));
        put_u32le(p + 44, uint32_t(number));
        msg_set_len(m, 48);
        udp_comm_post(tt.b.c, 1, m);
    }
};

TEST_F(ImportBatches, EveryCopyTakesTheSameRowsAndAFullStoreGoesOnInAStoreAppendedForTheImport) {
    Store* a = st;
    Store* b = new_store(STORE_COPY);
    Store* c = new_store();
    Store* d = new_store(STORE_COPY);
    uint32_t head = gstore_of({{1, a->STORE_NO}, {1, b->STORE_NO}});
    constexpr int N = int(PartiImport1::RING);
    Outcome o;
    uint32_t second = 0;
    int queued_after_ring = -1;
    on_server(
        [&] {
            PartiImport1 imp(head, 0, true);
            // rows of about 230 bytes: the 8,192 of the first batch overflow a store of 1 MB
            queue(imp, 0, int(PartiImport1::RING), 220);
            queued_after_ring = int(imp.queued());
            second = imp.current_gsto();
            // the store appended for the import gets two copies too (a temporary global
            // store comes with a node-local store, which no pipe serves)
            place(get_tmp_gstore(second), {{1, c->STORE_NO}, {1, d->STORE_NO}});
            imp.flush();
            EXPECT_EQ(imp.queued(), 0u);
        },
        o);
    ASSERT_EQ(o.number, 0);
    // the full ring left at once; what the store could not take waited for the next batch
    EXPECT_GT(queued_after_ring, 0);
    EXPECT_LT(queued_after_ring, int(PartiImport1::RING));
    ASSERT_NE(second, head);
    EXPECT_EQ(get_next_gstore(head, nullptr), second);
    auto in_a = tuples(a), in_b = tuples(b);
    EXPECT_EQ(in_a.size(), PartiImport1::RING - uint32_t(queued_after_ring));
    EXPECT_TRUE(in_a == in_b) << "the copies differ";
    auto in_c = tuples(c);
    EXPECT_TRUE(in_c == tuples(d)) << "the copies of the appended store differ";
    EXPECT_EQ(in_a.size() + in_c.size(), size_t(N));  // nothing lost, nothing twice
}

TEST_F(ImportBatches, ACopyWhoseNodeDiesIsLeftOutAndTheLiveCopiesKeepTheBatchOnce) {
    struct Case {
        const char* name;
        bool own_store;  // false: the chain's last store, which already holds a row
    };
    for (const Case& k : {Case{"last store of the chain", false}, Case{"store appended for the import", true}}) {
        SCOPED_TRACE(k.name);
        clu_nodes[2].state = NODE_STATE_ALIVE;
        inbox2().clear();
        Store* a = new_store();
        Store* b = new_store(STORE_COPY);
        uint32_t head = gstore_of({{1, a->STORE_NO}, {1, b->STORE_NO}, {2, GONE_STO}});
        int before = 0;
        if (!k.own_store) {
            for (Store* s : {a, b}) {
                ROWID id{};
                ASSERT_EQ(import_heap_row(s, row({"earlier"}), 0, id, HEAP_F_LOCAL), 0);
            }
            before = 1;
        }
        Outcome o;
        servers.run(o, [&] {
            PartiImport1 imp(head, 0, !k.own_store);
            if (k.own_store) place(get_tmp_gstore(imp.current_gsto()), {{1, a->STORE_NO}, {1, b->STORE_NO}, {2, GONE_STO}});
            queue(imp, 0, 100);
            imp.flush();
            EXPECT_EQ(imp.queued(), 0u);
        });
        auto open = inbox2().next(MSG_TYPE_RPC_OPEN, 10000);
        ASSERT_FALSE(open.empty());
        clu_nodes[2].state = NODE_STATE_DEAD;
        rpc_on_node_dead(2);
        ASSERT_TRUE(eventually([&] { return o.done.load(); }, 30000));
        servers.join();
        EXPECT_EQ(o.number, 0);
        auto in_a = tuples(a);
        EXPECT_EQ(in_a.size(), size_t(100 + before));
        EXPECT_TRUE(in_a == tuples(b));
    }
}

TEST_F(ImportBatches, AFailureOnALiveCopyEmptiesAStoreOfTheImportAndSendsTheBatchAgain) {
    Store* a = st;
    Store* b = new_store(STORE_COPY);
    uint32_t head = gstore_of({{1, a->STORE_NO}});
    Outcome o;
    int answered = 0;
    servers.run(o, [&] {
        PartiImport1 imp(head, 0, false);
        place(get_tmp_gstore(imp.current_gsto()), {{1, a->STORE_NO}, {1, b->STORE_NO}, {2, GONE_STO}});
        queue(imp, 0, 50);
        try {
            imp.flush();
        } catch (OMEx&) {
            EXPECT_EQ(imp.queued(), 50u);  // the rows stay with the caller
            throw;
        }
    });
    // node 2 lives but refuses every batch: each try empties the copies first
    while (!o.done) {
        auto open = inbox2().next(MSG_TYPE_RPC_OPEN, 200);
        if (open.empty()) continue;
        fail_from_2(open, ERR_LVL_ERROR, ERR_NO_SUPPORT);
        answered++;
    }
    servers.join();
    EXPECT_EQ(o.level, ERR_LVL_ERROR);
    EXPECT_EQ(o.number, ERR_NO_SUPPORT);
    EXPECT_GT(answered, 1);
    // the copies hold the last try's batch once, not one batch per try
    EXPECT_EQ(tuples(a).size(), 50u);
    EXPECT_TRUE(tuples(a) == tuples(b));
}

TEST_F(ImportBatches, AWorseErrorOfACopyReachesTheCallerWithTheRowsStillQueued) {
    Store* a = st;
    uint32_t head = gstore_of({{1, a->STORE_NO}, {1, 0x0FFFFFF0}});
    Outcome o;
    on_server(
        [&] {
            PartiImport1 imp(head, 0, true);
            queue(imp, 0, 10);
            try {
                imp.flush();
            } catch (OMEx&) {
                EXPECT_EQ(imp.queued(), 10u);
                throw;
            }
        },
        o);
    EXPECT_EQ(o.level, ERR_LVL_SYSEX);
    EXPECT_EQ(o.number, ERR_STORE_SWITCHING);
    EXPECT_EQ(rpc_pipe_count(), 0);
}

TEST_F(ImportBatches, ARowNoStoreCanTakeIsRefusedBeforeAnythingIsSent) {
    uint32_t head = gstore_of({{1, st->STORE_NO}});
    Outcome o;
    on_server(
        [&] {
            PartiImport1 imp(head, 0, true);
            queue(imp, 0, 3);
            try {
                queue(imp, 3, 4, HEAP_TUP_MAX);
            } catch (OMEx&) {
                EXPECT_EQ(imp.queued(), 3u);
                imp.flush();
                throw;
            }
        },
        o);
    EXPECT_EQ(o.number, ERR_REC_LEN);
    EXPECT_EQ(tuples(st).size(), 3u);
}

}  // namespace

namespace {

// The direct loader's chunk copied by pool tasks into both copies of an empty store; a
// chunk that both copies refuse (they belong to another global store), or that has no
// usable copy left to go to, fails the load.
TEST_F(ImportBatches, ADirectLoadsChunkReachesEveryCopyOrFailsTheLoad) {
    install_store_copy();
    task_set_handler(TASK_STREAM_SYNC, stream_sync_task);
    enum { TAKEN, REFUSED, NO_COPY };
    for (int c : {TAKEN, REFUSED, NO_COPY}) {
        bool refused = c != TAKEN;
        Store* a = new_store();
        Store* b = new_store(STORE_COPY);
        uint32_t head = gstore_of({{1, a->STORE_NO}, {1, b->STORE_NO}});
        a->GSTO_NO = b->GSTO_NO = c == REFUSED ? head + 1000 : head;
        Outcome o;
        uint32_t first = 0;
        int err = on_server(
            [&] {
                PartiImport3 imp(head, 0, 0);
                first = imp.current_gsto();
                if (c == NO_COPY)
                    for (int k = 0; k < 2; k++) gsto_set_state(*get_tmp_gstore(head), k, GSTA_BAD);
                for (int i = 0; i < 40; i++) imp.insert(row({std::to_string(i) + text(30, 'd')}));
                imp.flush();
            },
            o);
        EXPECT_EQ(err, refused ? ERR_DISK_SPACE : 0) << c;
        EXPECT_EQ(first, head);  // the store was empty: the load starts in it
        auto ta = tuples(a), tb = tuples(b);
        EXPECT_EQ(ta.size(), refused ? 0u : 40u);
        EXPECT_EQ(ta, tb);
    }
    task_set_handler(TASK_STREAM_SYNC, nullptr);
}

}  // namespace
