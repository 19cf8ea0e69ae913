// test_analyze_calls.cpp: the analyses across nodes: what the senders of codes 124 to 126
// write, the registry's master asked to forget a table, the handlers on this node running
// the analyses and removals, and a node's counters reported over pipe service 58.
#include <gtest/gtest.h>

#include "catalog/table_ddl/table_analyze.h"
#include "cluster/services/analyze_calls.h"
#include "core/threads/analyze_registry.h"
#include "core/threads/analyze_registry_test_hooks.h"
#include "many_node_fixture.h"

namespace {

using B = std::vector<uint8_t>;

// The analyses as this node's catalog would run them: the last call's arguments.
std::vector<int> ran;
void fake_fast(int db, int obj, int mode, int samp, int flag) { ran = {db, obj, mode, samp, flag}; }
void fake_auto(int db, int obj, int mode, int samp, int flag, int over) {
    if (db == 0) om_raise2(ERR_LVL_ERROR, ERR_TAB_NO_EXIST);
    ran = {db, obj, mode, samp, flag, over};
}
const AnalyzeOps fake_analyses = {fake_fast, fake_auto, nullptr, nullptr};

struct AnalyzeCalls : PeerCalls<> {
    const AnalyzeOps* saved = analyze_ops;
    void SetUp() override {
        PeerCalls<>::SetUp();
        test_init_statis_registry(STATIS_TAB_SIZE);
        analyze_ops = &fake_analyses;
        install_analyze_calls();
        ran.clear();
    }
    void TearDown() override {
        rpc_set_service(RPC_SVC_REG_STATIS_TAB, nullptr);
        analyze_ops = saved;
        statis_call_ops = &statis_call_ops_default;
        PeerCalls<>::TearDown();
    }
};

TEST_F(AnalyzeCalls, SendersWriteTheirArgumentsAndRaiseTheTargetsError) {
    // the catalog's analyses stay in the table; the transport adds the remote forms
    EXPECT_EQ(analyze_ops->fast_analyze_indexes, fake_fast);
    EXPECT_EQ(analyze_ops->rfc_auto_analyze_table, rfc_auto_analyze_table);
    struct Case {
        const char* what;
        std::function<void()> send;
        int code;
        B payload;
    };
    const Case cases[] = {
        {"auto analyze", [] { analyze_ops->rfc_auto_analyze_table(2, 5, 0x100001, 2, 16, 1, 1); }, 124,
         Bytes().i4(5).i4(0x100001).i4(2).i4(16).u1(1).u1(1).b},
        {"fast analyze", [] { analyze_ops->rfc_fast_analyze_indexes(2, 5, 0x100001, 3, 8, 0); }, 125,
         Bytes().i4(5).i4(0x100001).i4(3).i4(8).u1(0).b},
        {"forget at node 2", [] { rfc_unreg_statis(2, 5, 0x100001); }, 126, Bytes().i4(5).i4(0x100001).b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err = -1;
        auto q = serve2(c.send, B(), &err, 0, 0, 42);
        EXPECT_EQ(err, 0);
        ASSERT_FALSE(q.empty());
        EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), c.code);
        EXPECT_EQ(B(q.begin() + MSG_HDR_SIZE, q.end()), c.payload);
    }
    int err = -1;
    serve2([] { analyze_ops->rfc_auto_analyze_table(2, 5, 9, 2, 16, 1, 0); }, B(), &err, ERR_LVL_ERROR,
           ERR_TAB_NO_EXIST, 42);
    EXPECT_EQ(err, ERR_TAB_NO_EXIST);
    // a dead node is refused before anything is sent
    add_node3(NODE_STATE_DEAD);
    EXPECT_TRUE(serve2([] { rfc_unreg_statis(3, 5, 9); }, B(), &err, 0, 0, 42).empty());
    EXPECT_EQ(err, ERR_NODE_FAILED);
}

TEST_F(AnalyzeCalls, TheRegistryForgetsATableOnItsMasterNode) {
    // node 2 is the master: the removal is asked of it
    masters[0] = {2, 0};
    EXPECT_EQ(statis_master(), 2);
    int err = -1;
    auto q = serve2([] { unreg_statis(5, 9); }, B(), &err, 0, 0, 42);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 126);
    // ... and its failure is not the dropping statement's
    serve2([] { unreg_statis(5, 9); }, B(), &err, ERR_LVL_ERROR, ERR_NODE_FAILED, 42);
    EXPECT_EQ(err, 0);
    // a failed master hands the registry to its backup: this node, which forgets at once
    masters[0] = {2, 1};
    clu_nodes[2].bits |= NODE_DOWN;
    EXPECT_EQ(statis_master(), 1);
    sys_reg_statis(2, 5, 9, 10, 100, ANA_OPT_THRESHOLD, 0, 0, 0);
    ASSERT_NE(test_find_statis(5, 9), nullptr);
    EXPECT_TRUE(serve2([] { unreg_statis(5, 9); }, B(), &err, 0, 0, 42).empty());
    EXPECT_EQ(test_find_statis(5, 9), nullptr);
    clu_nodes[2].bits &= ~uint32_t(NODE_DOWN);
}

TEST_F(AnalyzeCalls, HandlersRunTheAnalysesAndTheRemovalHere) {
    auto r = ask1(124, Bytes().i4(5).i4(0x100001).i4(2).i4(16).u1(1).u1(0).b, 42);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(err_number(r), 0);
    EXPECT_EQ(ran, (std::vector<int>{5, 0x100001, 2, 16, 1, 0}));
    r = ask1(125, Bytes().i4(6).i4(0x100002).i4(3).i4(8).u1(1).b, 42);
    EXPECT_EQ(err_number(r), 0);
    EXPECT_EQ(ran, (std::vector<int>{6, 0x100002, 3, 8, 1}));
    // the analysis's error is the answer
    r = ask1(124, Bytes().i4(0).i4(1).i4(2).i4(16).u1(1).u1(0).b, 42);
    EXPECT_EQ(err_number(r), ERR_TAB_NO_EXIST);
    // a request cut short is refused, nothing runs
    ran.clear();
    r = ask1(125, Bytes().i4(6).i4(7).b, 42);
    EXPECT_NE(err_number(r), 0);
    EXPECT_TRUE(ran.empty());
    sys_reg_statis(2, 5, 9, 10, 100, ANA_OPT_THRESHOLD, 0, 0, 0);
    r = ask1(126, Bytes().i4(5).i4(9).b, 42);
    EXPECT_EQ(err_number(r), 0);
    EXPECT_EQ(test_find_statis(5, 9), nullptr);
}

TEST_F(AnalyzeCalls, CountersReachTheMasterOverThePipe) {
    // 300 tables: more than one batch of the reading side; the first has no change number
    std::vector<StatisItem> items;
    for (int i = 0; i < 300; i++)
        items.push_back({5, 0x100000 + i, uint64_t(i), uint64_t(10 * i), ANA_OPT_DAILY, 60, 20, 3});
    std::vector<uint8_t> msg;
    statis_msg_build(items, msg);
    // through the transport to this node's own service, as another node's report arrives
    EXPECT_EQ(on_thread([&] { rpc_reg_statis_tab(1, msg.data(), msg.size()); }), 0);
    EXPECT_EQ(test_find_statis(5, 0x100000), nullptr);
    for (int i : {1, 255, 256, 299}) {
        StatisEntry* e = test_find_statis(5, 0x100000 + i);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->node, 1);
        EXPECT_EQ(e->lsn, uint64_t(i));
        EXPECT_EQ(e->rows, uint64_t(10 * i));
        EXPECT_EQ(e->interval_min, 60);
        EXPECT_EQ(e->level, 3);
    }
    // a count the stream does not hold ends the pipe with an error, never a long wait
    std::vector<uint8_t> bad = msg;
    put_u32le(bad.data(), 0x80000000u);
    EXPECT_NE(on_thread([&] { rpc_reg_statis_tab(1, bad.data(), bad.size()); }), 0);
}

}  // namespace
