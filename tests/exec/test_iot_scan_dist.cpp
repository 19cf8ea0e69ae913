// test_iot_scan_dist.cpp: the distributed forms of the index-organised table scans (the
// key-range scan and the sequential scan over lets): one ejector per node that holds
// lets, the key ranges merged before they travel, a post filter applied by the filter
// ejectors of the next step, nothing made when no let is read; and the execution's own
// state untouched by a run.
#include "dist_recorder.h"
#include "scan_fixture.h"

namespace {

struct IotDistTest : ScanTest {
    int16_t pes[6] = {1, 0, 2, 0, 3, 0};
    Plan<IotIdxScan> range_scan(Table* t, Ranges r, Eval* post = nullptr) {
        return plan<IotIdxScan>(curr_mem(), t->iot_index, arr({col_v(t)}), 1, r.lows, r.highs, r.n, nullptr, post,
                                false, uint16_t(40), uint8_t(1));
    }
    Plan<SeqScan> seq_scan(Table* t, Eval* filter = nullptr, Eval* post = nullptr) {
        return plan<SeqScan>(curr_mem(), t, arr({col_v(t)}), 1, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                             filter, post, false, uint16_t(40), uint8_t(1));
    }
    // The key ranges a creation call carries, as (low, high) integers (open ends OPEN).
    static std::vector<std::pair<int, int>> ranges_of(const disttest::Call& c) {
        const int n = int(c.own(3));
        auto* lows = reinterpret_cast<Key*>(intptr_t(c.own(4)));
        auto* highs = reinterpret_cast<Key*>(intptr_t(c.own(5)));
        auto at = [](Key* base, int i) {
            const KeyCol& k = reinterpret_cast<Key*>(reinterpret_cast<char*>(base) + size_t(i) * size_t(key_size(1)))->cols[0];
            return k.bound ? OPEN : k.val.val.i4;
        };
        std::vector<std::pair<int, int>> v;
        for (int i = 0; i < n; i++) v.push_back({at(lows, i), at(highs, i)});
        return v;
    }
};

TEST_F(IotDistTest, TheKeyRangeScanMakesOneEjectorPerNodeWithTheRangesMerged) {
    const int ID = 0x320100;
    uint32_t g = gstore(ID);
    Table* t = iot(ID, g);
    for (int k : {1, 4, 7, 25}) iot_put(t, k, "v" + std::to_string(k));
    // The local execution first: overlapping ranges give each row once.
    Plan<IotIdxScan> local = range_scan(t, ranges({{1, 5}, {3, 8}, {20, 30}}));
    EXPECT_EQ(all(std::move(local)), (V{"v1", "v4", "v7", "v25"}));
    move_major(g, 2);
    {
        disttest::Recorder rec;
        XList started, placed;
        xlist_init(&started);
        xlist_init(&placed);
        std::vector<std::pair<int, int>> sent;
        rec.on_call = [&](const disttest::Call& c) {
            if (c.name == "rpc_cre_iotiscan_ej") sent = ranges_of(c);
        };
        Plan<IotIdxScan> p = range_scan(t, ranges({{1, 5}, {3, 8}, {20, 30}}));
        char* ws = p.ws();
        p.scan->init(ws);
        EXPECT_EQ(p.scan->run(ws, 7, 3, pes, 50, 0, DIST_SINGLE, 0, nullptr, &started, &placed), 1);
        auto calls = rec.named("rpc_cre_iotiscan_ej");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].node(), 2);
        EXPECT_EQ(calls[0].step(), 40);
        EXPECT_EQ(calls[0].cons_step(), 50);
        EXPECT_EQ(calls[0].mode(), DIST_SINGLE);
        // the one let of node 2, listed once although two ranges touch it: an ejector
        // reads every range in every let of its list
        EXPECT_EQ(calls[0].last(), 1);
        // [1, 5] and [3, 8] travel as [1, 8]: an ejector reads each range on its own
        EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{1, 8}, {20, 30}}));
        EXPECT_EQ(disttest::entries(&placed), (std::vector<std::vector<int>>{{2, 40, 0}}));
        EXPECT_EQ(disttest::entries(&started), (std::vector<std::vector<int>>{{2, 40, 0}}));
        // the execution's own state is as init left it
        EXPECT_EQ(p.scan->st(ws)->tab, t);
        EXPECT_EQ(p.scan->st(ws)->key_lows, nullptr);
        p.scan->clean(ws);
    }
    {
        // a post filter is applied by one filter ejector per element
        disttest::Recorder rec;
        XList started, placed;
        xlist_init(&started);
        xlist_init(&placed);
        Plan<IotIdxScan> p = range_scan(t, ranges({{1, 5}}), v_equals(t, "v4"));
        EXPECT_EQ(p.scan->run(p.ws(), 7, 3, pes, 50, 0, DIST_SINGLE, 0, nullptr, &started, &placed), 3);
        auto calls = rec.named("rpc_cre_iotiscan_ej");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].cons_step(), 41);
        EXPECT_EQ(calls[0].mode(), DIST_ROUND);
        auto filters = rec.named("rfc_cre_filt_ej");
        ASSERT_EQ(filters.size(), 3u);
        for (const auto& f : filters) {
            EXPECT_EQ(f.step(), 41);
            EXPECT_EQ(f.cons_step(), 50);
            EXPECT_EQ(f.last(), 1);  // the one scan ejector
            EXPECT_EQ(f.own(2), disttest::as_arg(p.scan->post_filter));
        }
        EXPECT_EQ(disttest::entries(&started), (std::vector<std::vector<int>>{{2, 40, 0}}));
        EXPECT_EQ(disttest::entries(&placed).size(), 3u);
    }
    {
        // no key range: no let is read and no ejector is made
        disttest::Recorder rec;
        Plan<IotIdxScan> p = range_scan(t, Ranges{nullptr, nullptr, 0});
        EXPECT_EQ(p.scan->run(p.ws(), 7, 3, pes, 50, 0, DIST_SINGLE, 0, nullptr, nullptr, nullptr), 0);
        EXPECT_TRUE(rec.calls.empty());
    }
}

TEST_F(IotDistTest, TheSequentialScanOfAnIndexOrganisedTableMakesLetWalkingEjectors) {
    const int ID = 0x320200;
    uint32_t g = gstore(ID);
    Table* t = iot(ID, g);
    for (int k : {2, 1}) iot_put(t, k, "v" + std::to_string(k));
    move_major(g, 3);
    for (bool post : {false, true}) {
        SCOPED_TRACE(post ? "with a post filter" : "without");
        disttest::Recorder rec;
        XList started, placed;
        xlist_init(&started);
        xlist_init(&placed);
        // a constant false filter is the ejectors' to apply: the lets are still listed
        Plan<SeqScan> p = seq_scan(t, konst_bool(false), post ? v_equals(t, "v1") : nullptr);
        EXPECT_EQ(p.scan->run(p.ws(), 7, 3, pes, 50, 0, DIST_SINGLE, 0, nullptr, &started, &placed), post ? 3 : 1);
        EXPECT_TRUE(rec.named("rpc_cre_seqscan_ej").empty());
        auto calls = rec.named("rpc_cre_iotsscan_ej");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].node(), 3);
        EXPECT_EQ(calls[0].cons_step(), post ? 41 : 50);
        EXPECT_EQ(calls[0].last(), 1);
        EXPECT_EQ(rec.named("rfc_cre_filt_ej").size(), post ? 3u : 0u);
        EXPECT_EQ(disttest::entries(&started), (std::vector<std::vector<int>>{{3, 40, 0}}));
    }
}

}  // namespace
