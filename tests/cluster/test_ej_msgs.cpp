// test_ej_msgs.cpp: the ejector messages on the transport, with a second transport in the
// process speaking for node 2 byte by byte: a collector on node 1 gathering the rows of a
// producer here and of one on node 2 (start signal, data with a chained long row,
// receipts, end), an error from node 2 with the cancel call and its receipt, node 2's
// death while rows are awaited, a gone receipt for rows nobody reads, and unsound
// messages from node 2.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "cluster/calls/remote_call.h"
#include "cluster/ejectors/ej_msgs.h"
#include "cluster/transport/msg_codec.h"
#include "exec/ejector/dist_calls.h"
#include "exec/ejector/ej_collector.h"
#include "exec/init/exec_init.h"
#include "peer_fixture.h"
#include "storage/block/row.h"

namespace {

SRow* int_row(std::vector<int64_t> v, int* len) {
    std::vector<OMVar> cells(v.size());
    for (size_t i = 0; i < v.size(); i++) var_set_i8(&cells[i], v[i]);
    return make_srow(cells.data(), int(cells.size()), *len);
}

// A producer on this node: rows {i, -i} for i in [a, b), then its end.
struct LocalRows : DataEj {
    int a, b;
    LocalRows(uint64_t q, uint16_t aim_step, int aim_pe, int from, int to)
        : DataEj(0, q, 20, aim_step, 0, 1, 6, 0, 0, nullptr, aim_pe, 0, nullptr, 0, nullptr, nullptr), a(from), b(to) {}
    void execute(char*) override {
        for (int i = a; i < b; i++) {
            int len = 0;
            SRow* r = int_row({i, -i}, &len);
            eject_srow(nullptr, r, len);
            mc_free(r);
        }
        end_eject();
    }
};

// The child plan: step 20, one producer here (unit 0) and one on node 2 (unit 0).
struct TwoNodes : Scan {
    TwoNodes() : Scan(899, 2, sizeof(ScanState)) { node_no = 20; }
    int run(char*, uint64_t q, int, const int16_t*, int parent_step, int target_pe, int, int, Eval**, XList* started,
            XList*) override {
        reg_ejector(ej_new<LocalRows>(q, uint16_t(parent_step), target_pe, 0, 30));
        eje_append(started, PE{1, 0}, 20);
        eje_append(started, PE{2, 0}, 20);
        return 2;
    }
};

struct EjMsgs : UdpTest {
    TwoTransports wire;
    TaskPoolScope pool;
    ServerThreads threads;
    PlanBuild* pb = nullptr;
    TwoNodes* child = nullptr;
    EjCollector* coll = nullptr;
    char* ws = nullptr;
    std::vector<int16_t> pes = {1, 0, 2, 0};
    uint64_t q = 0;
    std::vector<std::string> got;  // rows the collector returned, "a:b" (guarded by got_mu)
    std::mutex got_mu;
    size_t got_count() {
        std::lock_guard<std::mutex> g(got_mu);
        return got.size();
    }

    void SetUp() override {
        UdpTest::SetUp();
        max_msg_size = 8192;
        msg_data_size = 300;
        eje_wind_num = 8;
        pool.start(4);
        install_msg_seams();
        install_call_handlers();
        init_exec_seams();
        init_eject_system();
        install_ej_msgs();
        wire.start();
        pb = new PlanBuild;
        child = new TwoNodes;
        // no output expressions: the test reads the child's cells the rows unpack into
        coll = new EjCollector(0, nullptr, child);
        ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb->done()) + 8));
        q = ej_new_query_id();
    }
    void TearDown() override {
        threads.join();
        wire.stop();
        pool.stop();
        ej_msg_ops = &ej_msg_ops_default;
        for (int t = 42; t <= 56; t++) msg_set_handler(t, nullptr);
        rmc_set_handler(EJ_RMC_CANCEL, nullptr);
        delete coll;
        delete child;
        delete pb;
        UdpTest::TearDown();
    }
    // The collector's whole execution on a server thread.
    void collect(Outcome& o) {
        threads.run(o, [this] {
            coll->init(ws, q, 2, pes.data());
            try {
                coll->begin(ws);
                while (coll->next(ws)) {
                    OMVar* r = child->state(ws)->row;
                    // a long column shows as its length
                    int64_t b = var_len(&r[1]) == 8 ? r[1].val.i8 : int64_t(var_len(&r[1]));
                    std::lock_guard<std::mutex> g(got_mu);
                    got.push_back(std::to_string(r[0].val.i8) + ":" + std::to_string(b));
                }
            } catch (OMEx&) {
                coll->stop(ws);
                coll->clean(ws);
                throw;
            }
            coll->stop(ws);
            coll->clean(ws);
        });
    }
    // A message from node 2 with the ejector header fields.
    MsgBuff* from2(int type, uint32_t len) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = uint8_t(type);
        msg_set_src(m, 2);
        msg_set_dst(m, 1);
        msg_set_len(m, len);
        put_u64le(p + 24, q);
        return m;
    }
    void post2(MsgBuff* m) { udp_comm_post(wire.b.c, 1, m); }
    // Data from node 2's producer (step 20, unit 0, out-pipe 0) to the result step.
    void data_header(uint8_t* p) {
        put_u16le(p + 32, 20);
        put_u16le(p + 34, 22);
        put_u16le(p + 36, 0);
        p[38] = 0;
        p[39] = 0;
        put_u16le(p + 40, 1);
    }
    void end2() {
        MsgBuff* m = from2(EJ_MSG_END, EJ_END_LEN);
        uint8_t* p = msg_bytes(m);
        put_u16le(p + 32, 20);
        put_u16le(p + 34, 22);
        p[36] = 0;
        p[37] = 0;
        put_u16le(p + 38, 1);
        post2(m);
    }
};

TEST_F(EjMsgs, CollectsRowsFromThisNodeAndNode2) {
    Outcome o;
    collect(o);
    // the start signal for node 2's producer
    auto sig = inbox2().next(EJ_MSG_SIGNAL);
    ASSERT_EQ(sig.size(), size_t(EJ_SIGNAL_LEN));
    EXPECT_EQ(get_u16le(&sig[MSG_OFF_SRC]), 1);
    EXPECT_EQ(get_u64le(&sig[24]), q);
    EXPECT_EQ(get_u16le(&sig[32]), 20);
    EXPECT_EQ(sig[36], 0);
    EXPECT_EQ(get_u32le(&sig[40]), uint32_t(EJ_SIG_START));

    // three short rows in one message
    MsgBuff* m = from2(EJ_MSG_DATA, 0);
    uint8_t* p = msg_bytes(m);
    data_header(p);
    uint32_t at = EJ_DATA_HDR;
    for (int i = 100; i < 103; i++) {
        int len = 0;
        SRow* r = int_row({i, -i}, &len);
        memcpy(p + at, r, size_t(len));
        at += uint32_t(len);
        mc_free(r);
    }
    msg_set_len(m, at);
    post2(m);
    // one long row in two fragments, each with the whole data header
    std::vector<OMVar> cells(2);
    var_set_i8(&cells[0], 500);
    std::string text(450, 'q');
    var_set_bytes(&cells[1], text.data(), uint32_t(text.size()));
    int blen = 0;
    SRow* big = make_srow(cells.data(), 2, blen);
    var_clear(&cells[1]);
    MsgBuff* f1 = from2(EJ_MSG_DATA, 0);
    MsgBuff* f2 = from2(EJ_MSG_DATA, 0);
    data_header(msg_bytes(f1));
    data_header(msg_bytes(f2));
    int first = 250;
    memcpy(msg_bytes(f1) + EJ_DATA_HDR, big, size_t(first));
    memcpy(msg_bytes(f2) + EJ_DATA_HDR, reinterpret_cast<uint8_t*>(big) + first, size_t(blen - first));
    msg_set_len(f1, uint32_t(EJ_DATA_HDR + first));
    msg_set_len(f2, uint32_t(EJ_DATA_HDR + blen - first));
    f1->next_frag = f2;
    post2(f1);
    mc_free(big);

    // each message read to its end is answered with a receipt crediting node 2's pipe
    for (int k = 0; k < 2; k++) {
        auto r = inbox2().next(EJ_MSG_RECPT);
        ASSERT_EQ(r.size(), size_t(EJ_RECPT_LEN));
        EXPECT_EQ(get_u64le(&r[24]), q);
        EXPECT_EQ(get_u16le(&r[32]), 20);
        EXPECT_EQ(get_u16le(&r[34]), 0);
        EXPECT_EQ(r[36], 0);
        EXPECT_EQ(r[37], 0) << "not gone";
    }
    end2();
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    threads.join();
    EXPECT_EQ(o.number, 0);
    std::set<std::string> want;
    for (int i = 0; i < 30; i++) want.insert(std::to_string(i) + ":" + std::to_string(-i));
    for (int i = 100; i < 103; i++) want.insert(std::to_string(i) + ":" + std::to_string(-i));
    want.insert("500:450");  // the long row, whole
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
}

TEST_F(EjMsgs, Node2sErrorIsRaisedAfterTheCancelAndItsReceipt) {
    Outcome o;
    collect(o);
    ASSERT_FALSE(inbox2().next(EJ_MSG_SIGNAL).empty());
    MsgBuff* e = from2(EJ_MSG_ERROR, EJ_ERROR_LEN);
    uint8_t* p = msg_bytes(e);
    put_u16le(p + 32, 20);
    put_u16le(p + 34, 22);
    p[36] = 0;
    p[37] = uint8_t(ERR_LVL_SYSEX);
    put_u16le(p + 38, 329);
    post2(e);
    // the cancel call reaches node 2: query id and the canceller's cookie
    auto req = inbox2().next(45);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RMC_CANCEL);
    EXPECT_EQ(get_u64le(&req[MSG_HDR_SIZE]), q);
    uint64_t cookie = get_u64le(&req[MSG_HDR_SIZE + 8]);
    // node 2's receipt comes before its answer of 1 running ejector
    MsgBuff* rc = from2(EJ_MSG_CANCEL_RESP, EJ_CANCEL_RESP_LEN);
    put_u64le(msg_bytes(rc) + 32, cookie);
    post2(rc);
    MsgBuff* ans = alloc_udp_lbuff(0);
    uint8_t* a = msg_bytes(ans);
    memcpy(a, req.data(), MSG_HDR_SIZE);
    a[MSG_OFF_TYPE] = 46;
    msg_set_src(ans, 2);
    msg_set_dst(ans, 1);
    memset(a + MSG_HDR_SIZE, 0, 8);
    a[MSG_HDR_SIZE] = 1;
    msg_set_len(ans, MSG_HDR_SIZE + 8);
    post2(ans);
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    threads.join();
    EXPECT_EQ(o.level, ERR_LVL_SYSEX);
    EXPECT_EQ(o.number, 329);
    EXPECT_EQ(get_data_ej(q, 22, 0), nullptr);
}

// A running ejector that only waits to be cancelled.
struct Idle : DataEj {
    Idle(uint64_t q, uint16_t step) : DataEj(0, q, step, 1, 0, 1, 6, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr) {}
    void execute(char*) override {}
};

TEST_F(EjMsgs, ACancelCountPastOneByteIsRefusedNotWrapped) {
    // node 2's query: node 2 asks this node to cancel it (code 27: query id, cookie)
    const uint64_t q2 = uint64_t(2) << 48 | 77;
    struct Case {
        int running;
        int count;   // the count byte answered (-1: an error answer)
    };
    for (Case c : {Case{3, 3}, Case{255, 255}, Case{256, -1}, Case{300, -1}}) {
        SCOPED_TRACE(c.running);
        std::vector<DataEj*> ejs;
        for (int i = 0; i < c.running; i++) {
            DataEj* e = ej_new<Idle>(q2, uint16_t(100 + i));
            e->running = 1;  // as if a task ran it
            reg_ejector(e);
            ejs.push_back(e);
        }
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 45;
        put_u16le(p + MSG_OFF_CODE, EJ_RMC_CANCEL);
        put_u64le(p + MSG_OFF_COOKIE, 5);
        put_u64le(p + MSG_HDR_SIZE, q2);
        put_u64le(p + MSG_HDR_SIZE + 8, 0x1234);
        msg_set_len(m, MSG_HDR_SIZE + 16);
        post2(m);
        std::vector<uint8_t> a;
        for (int i = 0; i < 40 && a.empty(); i++) {
            a = inbox2().next(-1, 100);
            if (!a.empty() && a[MSG_OFF_TYPE] != 46 && a[MSG_OFF_TYPE] != 47) a.clear();
        }
        ASSERT_FALSE(a.empty());
        if (c.count >= 0) {
            ASSERT_EQ(a[MSG_OFF_TYPE], 46);
            ASSERT_EQ(a.size(), size_t(MSG_HDR_SIZE + 8));
            EXPECT_EQ(a[MSG_HDR_SIZE], c.count);
        } else {
            ASSERT_EQ(a[MSG_OFF_TYPE], 47);
            EXPECT_EQ(get_u16le(&a[34]), ERR_RPC_PARAM_BAD);
        }
        // every one of them was told to stop all the same
        for (DataEj* e : ejs) {
            EXPECT_EQ(e->err_code, ERR_CMD_ENDED_EARLY);
            unreg_ejector(e);
            ej_destroy(e);
        }
    }
}

TEST_F(EjMsgs, Node2sDeathEndsTheCollectionWith1125) {
    Outcome o;
    collect(o);
    ASSERT_FALSE(inbox2().next(EJ_MSG_SIGNAL).empty());
    ASSERT_TRUE(eventually([&] { return got_count() == 30; })) << "this node's rows arrive";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(o.done);
    clu_nodes[2].state = NODE_STATE_DEAD;
    eje_on_node_dead(2);
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    threads.join();
    EXPECT_EQ(o.level, ERR_LVL_ERROR);
    EXPECT_EQ(o.number, ERR_NODE_FAILED);
}

TEST_F(EjMsgs, RowsNobodyReadsComeBackAsAGoneReceiptAndUnsoundMessagesAreDropped) {
    // a data message for a query that has no ejector here
    MsgBuff* m = from2(EJ_MSG_DATA, 0);
    data_header(msg_bytes(m));
    int len = 0;
    SRow* r = int_row({1}, &len);
    memcpy(msg_bytes(m) + EJ_DATA_HDR, r, size_t(len));
    mc_free(r);
    msg_set_len(m, uint32_t(EJ_DATA_HDR + len));
    post2(m);
    auto g = inbox2().next(EJ_MSG_RECPT);
    ASSERT_EQ(g.size(), size_t(EJ_RECPT_LEN));
    EXPECT_EQ(get_u64le(&g[24]), q);
    EXPECT_EQ(get_u16le(&g[32]), 20);
    EXPECT_EQ(g[37], 1) << "gone";

    // short and garbled ejector messages of every type: dropped, nothing breaks
    std::mt19937 rng(99);
    for (int i = 0; i < 300; i++) {
        int type = EJ_MSG_DATA + int(rng() % 6);
        uint32_t n = 24 + rng() % 40;
        MsgBuff* b = from2(type, n);
        for (uint32_t k = 32; k < n; k++) msg_bytes(b)[k] = uint8_t(rng());
        post2(b);
    }
    // the collector still works afterwards
    Outcome o;
    collect(o);
    ASSERT_FALSE(inbox2().next(EJ_MSG_SIGNAL).empty());
    end2();
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    threads.join();
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(got.size(), 30u);
}

}  // namespace
