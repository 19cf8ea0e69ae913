// The operators' distributed forms: the calls each `run` makes through the ejector call
// table (recorded), the runs it asks of its inputs, where the ejectors go, the producer
// counts handed on, and the forms that refuse rather than drop what cannot travel.
#include "core/base/cluster_facts.h"
#include "dist_recorder.h"
#include "exec/group/aggr.h"
#include "exec/row_set/distinct.h"
#include "exec/group/hash_group.h"
#include "exec/join/hash_join.h"
#include "exec/subquery/hash_link.h"
#include "exec/hierarchy/level_tree.h"
#include "exec/join/nest_join.h"
#include "exec/order/order_by.h"
#include "exec/row_set/set_oper.h"
#include "exec/subquery/sub_lk.h"
#include "exec/group/sort_group.h"
#include "exec/subquery/sub_qry.h"
#include "exec/window/window.h"
#include "exec/subquery/with_qry.h"
#include "group_test_util.h"
#include "harness/small_stack.h"
#include "core/containers/list.h"
#include "storage/sort/sort.h"

using namespace disttest;
using grouptest::agg;
using grouptest::arr;

namespace {

struct DistRun : OpSpillFixture {
    // Four processing elements on two nodes.
    int16_t pes[8] = {1, 0, 1, 1, 2, 0, 2, 1};
    const int npe = 4;
    PE first{1, 0};
    PE consumer{3, 2};
    Eval* k1 = exprtest::k_i8(1);
    Eval** dkeys = arr<Eval*>({exprtest::k_i8(9)});
    XList started, placed;
    char* ws = nullptr;
    void SetUp() override {
        OpSpillFixture::SetUp();
        xlist_init(&started);
        xlist_init(&placed);
    }
    // The caller's side of every run below: consumer step 9, consumer PE {3, 2}, mode 1
    // over one key.
    int run(Scan* s, int n = 4) {
        if (!ws) ws = exectest::new_ws(64);
        return s->run(ws, 77, n, pes, 9, pe_pack(consumer), DIST_HASH_KEYS, 1, dkeys, &started, &placed);
    }
    // The caller's own arguments reached the call that feeds the consumer.
    void expect_feeds_caller(const Call& c, int consumer_input = 1) {
        EXPECT_EQ(c.a[size_t(c.head())], 77);
        EXPECT_EQ(c.cons_step(), 9);
        EXPECT_EQ(c.cons_input(), consumer_input);
        EXPECT_EQ(c.mode(), DIST_HASH_KEYS);
        EXPECT_EQ(c.npe(), npe);
        EXPECT_TRUE(same_pe(c.consumer(), consumer));
        EXPECT_EQ(c.key_num(), 1);
    }
    std::vector<std::vector<int>> every_pe(int step) {
        std::vector<std::vector<int>> v;
        for (int i = 0; i < npe; i++) v.push_back({pes[2 * i], step, pes[2 * i + 1]});
        return v;
    }
};

// Until the remote-operation layer exists every creation call refuses, so a distributed
// plan never runs half made.
TEST_F(DistRun, DefaultCallsRefuse) {
    auto* leaf = own(new LeafSrc(1, 2));
    OrderBy o(leaf, 1, arr<Eval*>({k1}), nullptr, 0, false, false, false, 4, 1);
    EXPECT_EQ(numtest::raised([&] { run(&o); }), ERR_NO_SUPPORT);
}

// The sort: a partial sort per element fed round robin, each sending to one final sort
// on the first element, which feeds the caller.
TEST_F(DistRun, OrderByTwoLevels) {
    Recorder rec;
    auto* leaf = own(new LeafSrc(1, 5));
    auto* keys = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    OrderBy o(leaf, 1, arr<Eval*>({k1}), keys, 3, true, false, false, 4, 2);
    EXPECT_EQ(run(&o), 1);
    ASSERT_EQ(leaf->runs.size(), 1u);
    EXPECT_EQ(leaf->runs[0].cons_step, 4);
    EXPECT_EQ(leaf->runs[0].cons_pe, 0);
    EXPECT_EQ(leaf->runs[0].mode, DIST_ROUND);
    EXPECT_EQ(leaf->runs[0].started, &started);
    EXPECT_EQ(leaf->runs[0].placed, nullptr);
    ASSERT_EQ(rec.calls.size(), 5u);
    for (int i = 0; i < 4; i++) {
        const Call& c = rec.calls[size_t(i)];
        EXPECT_EQ(c.name, "rfc_cre_order_ej");
        EXPECT_TRUE(same_pe(c.target(), pe_at(pes, i)));
        EXPECT_EQ(c.step(), 4);
        EXPECT_EQ(c.cons_step(), 5);
        EXPECT_EQ(c.cons_input(), i + 1);
        EXPECT_EQ(c.mode(), DIST_SINGLE);
        EXPECT_TRUE(same_pe(c.consumer(), first));
        EXPECT_EQ(c.key_num(), 0);
        EXPECT_EQ(c.own(3), as_arg(keys));  // the key chain
        EXPECT_EQ(c.own(4), 1);             // distinct
        EXPECT_EQ(c.own(6), 3);             // tie limit
        EXPECT_EQ(c.own(7), 5);             // producers: the input's answer
        EXPECT_EQ(c.last(), 1);
    }
    const Call& fin = rec.calls[4];
    EXPECT_TRUE(same_pe(fin.target(), first));
    EXPECT_EQ(fin.step(), 5);
    expect_feeds_caller(fin, 2);
    EXPECT_EQ(fin.own(7), 4);  // one sorted input per element
    EXPECT_EQ(fin.last(), 2);
    EXPECT_EQ(entries(&placed), (std::vector<std::vector<int>>{{1, 5, 0}}));
}

// Plain aggregation: mergeable states in two levels (partials on every element, phase 2,
// merged by the final ejector, phase 3); DISTINCT or MEDIAN in one complete ejector.
TEST_F(DistRun, AggrLevels) {
    Aggre* cnt = agg("COUNT", SysTypeI8);
    Aggre* med = agg("MEDIAN", SysTypeI8);
    struct Case {
        Aggre* desc;
        bool distinct;
        bool one_level;
    } cases[] = {{cnt, false, false}, {cnt, true, true}, {med, false, true}};
    for (const Case& c : cases) {
        Recorder rec;
        xlist_init(&placed);
        auto* leaf = own(new LeafSrc(1, 6));
        Aggr a(curr_mem(), leaf, arr<Eval*>({k1}), 1, arr<Aggre*>({c.desc}), arr<bool>({c.distinct}), 4, 1, nullptr, 0,
               nullptr);
        EXPECT_EQ(run(&a), 1);
        const Call& fin = rec.calls.back();
        EXPECT_EQ(fin.name, "rfc_cre_aggr_ej");
        EXPECT_TRUE(same_pe(fin.target(), first));
        expect_feeds_caller(fin);
        EXPECT_EQ(reinterpret_cast<int*>(fin.own(3))[0], c.desc->number);
        if (c.one_level) {
            EXPECT_EQ(rec.calls.size(), 1u);
            EXPECT_EQ(leaf->runs[0].cons_pe, pe_pack(first));
            EXPECT_EQ(leaf->runs[0].mode, DIST_SINGLE);
            EXPECT_EQ(fin.step(), 4);
            EXPECT_EQ(fin.own(5), 6);
            EXPECT_EQ(fin.last(), 1);
            EXPECT_EQ(entries(&placed), (std::vector<std::vector<int>>{{1, 4, 0}}));
        } else {
            ASSERT_EQ(rec.calls.size(), 2u);
            EXPECT_EQ(leaf->runs[0].mode, DIST_ROUND);
            const Call& part = rec.calls[0];
            EXPECT_EQ(part.name, "rmc_cre_aggr_ej");
            EXPECT_EQ(part.step(), 4);
            EXPECT_EQ(part.cons_step(), 5);
            EXPECT_EQ(part.mode(), DIST_SINGLE);
            EXPECT_TRUE(same_pe(part.consumer(), first));
            EXPECT_EQ(part.own(5), 6);
            EXPECT_EQ(part.last(), 2);
            EXPECT_EQ(fin.step(), 5);
            EXPECT_EQ(fin.own(5), npe);
            EXPECT_EQ(fin.last(), 3);
            EXPECT_EQ(entries(&placed), (std::vector<std::vector<int>>{{1, 5, 0}}));
        }
    }
}

// DISTINCT: rows hashed whole to one ejector per element, the bucket count shared out.
TEST_F(DistRun, DistinctSharesBuckets) {
    Recorder rec;
    auto* leaf = own(new LeafSrc(2, 3));
    Eval** outs = arr<Eval*>({k1, k1});
    Distinct d(curr_mem(), leaf, outs, 2, 1000, 4, 1);
    EXPECT_EQ(run(&d), npe);
    EXPECT_EQ(leaf->runs[0].mode, DIST_HASH_KEYS);
    EXPECT_EQ(leaf->runs[0].key_num, 2);
    EXPECT_EQ(leaf->runs[0].keys, outs);
    ASSERT_EQ(rec.calls.size(), 1u);
    const Call& c = rec.calls[0];
    EXPECT_EQ(c.name, "rmc_cre_distinct_ej");
    expect_feeds_caller(c);
    EXPECT_EQ(c.own(3), 3);
    EXPECT_EQ(c.last(), 250);
    EXPECT_EQ(entries(&placed), every_pe(4));
}

// Hash grouping: fewer expected groups than elements: partial groupers (phase 1) and one
// final (phase 2); otherwise one grouper per element fed by key hash (phase 0).
TEST_F(DistRun, HashGroupLevels) {
    Aggre* cnt = agg("COUNT", SysTypeI8);
    for (double est : {3.0, 4.0}) {
        Recorder rec;
        xlist_init(&placed);
        auto* leaf = own(new LeafSrc(2, 5));
        Eval** exprs = arr<Eval*>({k1, k1});
        HashGroup g(curr_mem(), leaf, 1, 0, 1, exprs, arr<TypeID>({TYPE_I8}), nullptr, arr<Aggre*>({cnt}), est, 4, 1,
                    nullptr);
        if (est < npe) {
            EXPECT_EQ(run(&g), 1);
            EXPECT_EQ(leaf->runs[0].mode, DIST_ROUND);
            ASSERT_EQ(rec.calls.size(), 2u);
            EXPECT_EQ(rec.calls[0].name, "rmc_cre_hashgrp_ej");
            EXPECT_EQ(rec.calls[0].cons_step(), 5);
            EXPECT_TRUE(same_pe(rec.calls[0].consumer(), first));
            EXPECT_EQ(rec.calls[0].own(7), 5);  // producers
            EXPECT_EQ(rec.calls[0].last(), 1);
            EXPECT_EQ(rec.calls[1].name, "rfc_cre_hashgrp_ej");
            EXPECT_EQ(rec.calls[1].step(), 5);
            expect_feeds_caller(rec.calls[1]);
            EXPECT_EQ(rec.calls[1].own(7), npe);
            EXPECT_EQ(rec.calls[1].last(), 2);
            EXPECT_EQ(entries(&placed), (std::vector<std::vector<int>>{{1, 5, 0}}));
        } else {
            EXPECT_EQ(run(&g), npe);
            EXPECT_EQ(leaf->runs[0].mode, DIST_HASH_KEYS);
            EXPECT_EQ(leaf->runs[0].key_num, 1);
            ASSERT_EQ(rec.calls.size(), 1u);
            expect_feeds_caller(rec.calls[0]);
            EXPECT_EQ(reinterpret_cast<int*>(rec.calls[0].own(6))[0], cnt->number);
            EXPECT_EQ(rec.calls[0].own(7), 5);
            EXPECT_EQ(rec.calls[0].last(), 0);
            EXPECT_EQ(entries(&placed), every_pe(4));
        }
    }
}

// Grouping sets: groupers sending states (phase 3 after round robin, 4 after the key
// hash), one final grouping ejector with the cores; extra arguments refuse.
TEST_F(DistRun, GroupingSetsFinalOnFirst) {
    Aggre* cnt = agg("COUNT", SysTypeI8);
    GroupingCore core{1, 2, arr<int32_t>({0}), arr<int32_t>({0, 1})};
    for (double est : {2.0, 50.0}) {
        Recorder rec;
        xlist_init(&placed);
        auto* leaf = own(new LeafSrc(2, 5));
        HashGrouping g(curr_mem(), leaf, 1, 0, 1, arr<Eval*>({k1, k1}), arr<TypeID>({TYPE_I8}), nullptr,
                       arr<Aggre*>({cnt}), 1, &core, est, 4, 1);
        EXPECT_EQ(run(&g), 1);
        bool round = est < npe;
        EXPECT_EQ(leaf->runs[0].mode, round ? DIST_ROUND : DIST_HASH_KEYS);
        ASSERT_EQ(rec.calls.size(), 2u);
        EXPECT_EQ(rec.calls[0].name, "rmc_cre_hashgrp_ej");
        EXPECT_EQ(rec.calls[0].last(), round ? 3 : 4);
        const Call& fin = rec.calls[1];
        EXPECT_EQ(fin.name, "rfc_cre_grping_ej");
        EXPECT_EQ(fin.step(), 5);
        expect_feeds_caller(fin);
        EXPECT_EQ(fin.own(0), 0);  // no expressions
        EXPECT_EQ(fin.own(8), 1);  // one core
        EXPECT_EQ(fin.own(9), as_arg(&core));
        EXPECT_EQ(fin.own(10), npe);
        EXPECT_EQ(entries(&placed), (std::vector<std::vector<int>>{{1, 5, 0}}));
    }
}

// Sort grouping: one grouper per element fed by key hash; what cannot travel refuses.
TEST_F(DistRun, SortGroupPerElement) {
    Aggre* cnt = agg("COUNT", SysTypeI8);
    auto* items = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    {
        Recorder rec;
        auto* leaf = own(new LeafSrc(2, 2));
        SortGroup g(curr_mem(), leaf, 1, 0, 1, arr<Eval*>({k1, k1}), items, arr<Aggre*>({cnt}), nullptr, 10, 4, 1,
                    nullptr, nullptr, 0);
        EXPECT_EQ(run(&g, 3), 3);
        EXPECT_EQ(leaf->runs[0].mode, DIST_HASH_KEYS);
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].name, "rmc_cre_sort_grp_ej");
        EXPECT_EQ(rec.calls[0].own(0), 2);  // k + e + a expressions
        EXPECT_EQ(rec.calls[0].own(6), as_arg(items));
        EXPECT_EQ(rec.calls[0].last(), 2);
        EXPECT_EQ(entries(&placed).size(), 3u);
    }
    Recorder rec;
    SortGroup g(curr_mem(), own(new LeafSrc(2, 2)), 1, 0, 1, arr<Eval*>({k1, k1}), items,
                arr<Aggre*>({agg("LISTAGG", SysTypeChar)}), nullptr, 10, 4, 1, nullptr,
                arr<List*>({lappend(nullptr, exprtest::k_text(","))}), 0);
    EXPECT_EQ(numtest::raised([&] { run(&g); }), ERR_NO_SUPPORT);
    EXPECT_TRUE(rec.calls.empty());
}

// A full nested-loop join on several elements would lose pairs across them: one element
// takes every row of both inputs.
TEST_F(DistRun, FullNestedLoopJoinRunsOnOneElement) {
    Recorder rec;
    auto* outer = own(new LeafSrc(1, 3));
    auto* inner = own(new LeafSrc(1, 2));
    NestJoin j(1, arr<Eval*>({k1}), outer, inner, nullptr, nullptr, JOIN_FULL, true, 4, 2);
    EXPECT_EQ(run(&j), 1);
    for (LeafSrc* in : {inner, outer}) {
        EXPECT_EQ(in->runs[0].mode, DIST_SINGLE);
        EXPECT_EQ(in->runs[0].cons_pe, pe_pack(first));
    }
    ASSERT_EQ(rec.calls.size(), 1u);
    const Call& c = rec.calls[0];
    EXPECT_EQ(c.name, "rfc_cre_nestjoin_ej");
    EXPECT_TRUE(same_pe(c.target(), first));
    expect_feeds_caller(c, 2);
    EXPECT_EQ(c.own(4), JOIN_FULL);
    EXPECT_EQ(c.own(5), 2);  // inner producers
    EXPECT_EQ(c.own(6), 3);  // outer producers
    EXPECT_EQ(entries(&placed), (std::vector<std::vector<int>>{{1, 4, 0}}));
}

// Joins and set operations: one ejector per element, the inputs dealt as the operator
// needs them, producer counts in the call's order.
TEST_F(DistRun, JoinsAndSetOperations) {
    {
        Recorder rec;
        auto* outer = own(new LeafSrc(1, 3));
        auto* inner = own(new LeafSrc(1, 2));
        NestJoin j(1, arr<Eval*>({k1}), outer, inner, nullptr, nullptr, JOIN_LEFT, true, 4, 2);
        EXPECT_EQ(run(&j), npe);
        EXPECT_EQ(inner->runs[0].mode, DIST_EVERY);
        EXPECT_EQ(outer->runs[0].mode, DIST_ROUND);
        ASSERT_EQ(rec.calls.size(), 1u);
        expect_feeds_caller(rec.calls[0], 2);
        EXPECT_EQ(rec.calls[0].own(4), JOIN_LEFT);
        EXPECT_EQ(rec.calls[0].own(5), 2);  // inner producers
        EXPECT_EQ(rec.calls[0].own(6), 3);  // outer producers
        EXPECT_EQ(entries(&placed), every_pe(4));
    }
    struct HCase {
        JType type;
        double build_rows;
        int build_mode, probe_mode;
    } hcases[] = {{JOIN_INNER, 10, DIST_EVERY_HASH, DIST_ROUND_HASH},
                  {JOIN_INNER, 16, DIST_HASH_KEYS, DIST_HASH_KEYS},
                  {JOIN_LEFT, 10, DIST_HASH_KEYS, DIST_HASH_KEYS}};
    for (const HCase& c : hcases) {
        Recorder rec;
        auto* probe = own(new LeafSrc(1, 3));
        auto* build = own(new LeafSrc(1, 2, c.build_rows));
        Eval** pk = arr<Eval*>({k1});
        Eval** bk = arr<Eval*>({k1});
        HashJoin j(1, arr<Eval*>({k1}), probe, build, 1, pk, bk, nullptr, nullptr, c.type, 4, 1);
        EXPECT_EQ(run(&j), npe);
        EXPECT_EQ(build->runs[0].mode, c.build_mode);
        EXPECT_EQ(build->runs[0].keys, bk);
        EXPECT_EQ(probe->runs[0].mode, c.probe_mode);
        EXPECT_EQ(probe->runs[0].keys, pk);
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].name, "rmc_cre_hashjoin_ej");
        EXPECT_EQ(rec.calls[0].own(5), as_arg(bk));
        EXPECT_EQ(rec.calls[0].own(6), as_arg(pk));
        EXPECT_EQ(rec.calls[0].own(8), 2);  // build producers
        EXPECT_EQ(rec.calls[0].own(9), 3);  // probe producers
    }
    Recorder rec;
    auto* a = own(new LeafSrc(1, 3));
    auto* b = own(new LeafSrc(1, 2));
    SetOper s(curr_mem(), a, b, SETOP_INTERSECT, true, 4, 1);
    EXPECT_EQ(run(&s), npe);
    EXPECT_EQ(a->runs[0].mode, DIST_HASH_ROW);
    EXPECT_EQ(b->runs[0].mode, DIST_HASH_ROW);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].own(0), 0);  // no outputs
    EXPECT_EQ(rec.calls[0].own(3), SETOP_INTERSECT);
    EXPECT_EQ(rec.calls[0].own(4), 1);
    EXPECT_EQ(rec.calls[0].own(5), 3);
    EXPECT_EQ(rec.calls[0].own(6), 2);
}

// A left-deep chain of 20,000 set operations places its ejectors on a 256 KB stack (one
// frame a link overflowed it), in a recursion's order: the foot's first input, then from
// the foot up each second input and the link's ejectors; a link feeds the one above it
// with the whole-row hash, the top feeds the caller.
TEST_F(DistRun, SetOperationChainsPlaceTheirEjectorsInALoop) {
    const int n = 20000;
    Recorder rec;
    auto* foot = own(new LeafSrc(1, 3));
    std::vector<LeafSrc*> seconds;
    Scan* top = foot;
    for (int i = 0; i < n; i++) {
        seconds.push_back(own(new LeafSrc(1, 2)));
        top = own(new SetOper(curr_mem(), top, seconds.back(), i % 2 ? SETOP_UNION : SETOP_EXCEPT, false,
                              uint16_t(10 + i), 1));
    }
    int got = 0;
    run_on_small_stack([&] { got = run(top); });
    EXPECT_EQ(got, npe);
    ASSERT_EQ(rec.calls.size(), size_t(n));
    ASSERT_EQ(foot->runs.size(), 1u);
    EXPECT_EQ(foot->runs[0].cons_step, 10);
    EXPECT_EQ(foot->runs[0].mode, DIST_HASH_ROW);
    for (int i = 0; i < n; i++) {
        const Call& c = rec.calls[size_t(i)];
        ASSERT_EQ(c.step(), 10 + i) << i;
        ASSERT_EQ(seconds[size_t(i)]->runs.size(), 1u) << i;
        EXPECT_EQ(seconds[size_t(i)]->runs[0].cons_step, 10 + i);
        EXPECT_EQ(c.own(3), i % 2 ? SETOP_UNION : SETOP_EXCEPT);
        EXPECT_EQ(c.own(5), i == 0 ? 3 : npe) << i;  // first producers: the link below's ejectors
        EXPECT_EQ(c.own(6), 2);
        if (i + 1 < n) {
            EXPECT_EQ(c.cons_step(), 11 + i);
            EXPECT_EQ(c.mode(), DIST_HASH_ROW);
            EXPECT_EQ(c.key_num(), 0);
        }
    }
    expect_feeds_caller(rec.calls.back());
    EXPECT_EQ(entries(&placed), every_pe(10 + n - 1));
}

// The sub-query scan: chained behind each ejector that produces its input, or, serial,
// one post-processing ejector on this node; an input that places nothing refuses.
TEST_F(DistRun, SubQryForms) {
    {
        Recorder rec;
        auto* leaf = own(new LeafSrc(1, 4));
        leaf->places = 2;
        SubQry q(1, arr<Eval*>({k1}), leaf);
        q.node_no = 4;
        EXPECT_EQ(run(&q), 4);
        EXPECT_NE(leaf->runs[0].placed, nullptr);
        ASSERT_EQ(rec.calls.size(), 1u);
        const Call& c = rec.calls[0];
        EXPECT_EQ(c.name, "rmc_cre_subqry_chain");
        EXPECT_EQ(c.a[0], 2);    // the two producing elements
        EXPECT_EQ(c.a[5], 9);    // consumer step
        EXPECT_EQ(c.last(), 7);  // the producers' step
        EXPECT_EQ(entries(&placed), (std::vector<std::vector<int>>{{1, 4, 0}, {1, 4, 1}}));
    }
    {
        Recorder rec;
        xlist_init(&placed);
        auto* leaf = own(new LeafSrc(1, 4));
        SubQry q(1, arr<Eval*>({k1}), leaf);
        q.node_no = 4;
        q.serial = 1;
        EXPECT_EQ(run(&q), 1);
        PE here{int16_t(my_node_id), 0};
        EXPECT_EQ(leaf->runs[0].cons_pe, pe_pack(here));
        EXPECT_EQ(leaf->runs[0].mode, DIST_SINGLE);
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].name, "rfc_cre_subqry_ej");
        EXPECT_TRUE(same_pe(rec.calls[0].target(), here));
        expect_feeds_caller(rec.calls[0]);
        EXPECT_EQ(rec.calls[0].last(), 4);
        EXPECT_EQ(entries(&placed), (std::vector<std::vector<int>>{{uint16_t(my_node_id), 4, 0}}));
    }
    Recorder rec;
    SubQry q(1, arr<Eval*>({k1}), own(new LeafSrc(1, 4)));
    EXPECT_EQ(numtest::raised([&] { run(&q); }), ERR_NO_SUPPORT);
    EXPECT_TRUE(rec.calls.empty());
}

// WITH queries: materialised by ejectors that are made, started and prepared; a failure
// there cancels the ejectors and passes the error on. A reference starts its own.
TEST_F(DistRun, WithQueryPrepareCancelsOnFailure) {
    for (const char* fail : {"", "rmc_cre_with_qry_ej", "rmc_prepare_with_qry_ej"}) {
        Recorder rec;
        rec.fail_at = fail;
        auto* leaf = own(new LeafSrc(1, 3));
        leaf->places = 2;
        leaf->starts = true;
        WithQry w(1, arr<Eval*>({k1}), leaf, 6);
        char* w_ws = exectest::new_ws(64);
        std::vector<std::string> names;
        int err = numtest::raised([&] { w.prepare(w_ws, 77, npe, pes); });
        for (const Call& c : rec.calls) names.push_back(c.name);
        std::vector<std::string> want = {"rmc_cre_with_qry_ej", "fire_ejectors", "rmc_prepare_with_qry_ej"};
        if (!*fail) {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(names, want);
            EXPECT_EQ(rec.calls[0].a.back(), 3);  // producers
            EXPECT_EQ(rec.calls[1].a[0], as_arg(leaf->runs[0].started));
            EXPECT_EQ(leaf->runs[0].cons_step, 6);
            EXPECT_EQ(leaf->runs[0].mode, DIST_ROUND);
        } else {
            EXPECT_EQ(err, ERR_NODE_FAILED);
            EXPECT_EQ(names.back(), "cancel_ejectors");
            EXPECT_EQ(rec.calls.back().a[0], as_arg(leaf->runs[0].started));
        }
    }
    Recorder rec;
    WithQry w(1, arr<Eval*>({k1}), own(new LeafSrc(1, 3)), 6);
    w.clean(77, npe, pes);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].name, "rmc_clean_with_qry_ej");
    EXPECT_EQ(rec.calls[0].a[0], npe);
    EXPECT_EQ(rec.calls[0].last(), 6);
    {
        // the elements of a dead or dying node are left out: the live nodes still drop theirs
        CluNode saved = clu_nodes[2];
        for (int state : {NODE_STATE_DEAD, NODE_STATE_DYING}) {
            clu_nodes[2].state = state;
            rec.calls.clear();
            w.clean(77, npe, pes);
            ASSERT_EQ(rec.calls.size(), 1u) << state;
            EXPECT_EQ(rec.calls[0].a[0], 2) << state;
        }
        CluNode saved1 = clu_nodes[1];
        clu_nodes[1].state = NODE_STATE_DEAD;
        rec.calls.clear();
        w.clean(77, npe, pes);
        EXPECT_TRUE(rec.calls.empty()) << "nobody left to ask";
        clu_nodes[1] = saved1;
        clu_nodes[2] = saved;
    }
    rec.calls.clear();
    WithRef r(1, arr<Eval*>({k1}), &w, nullptr, 8, 1);
    EXPECT_EQ(run(&r), npe);
    EXPECT_EQ(rec.calls.back().name, "rmc_cre_with_ref_ej");
    EXPECT_EQ(rec.calls.back().last(), 6);
    EXPECT_EQ(entries(&started), every_pe(8));  // started by the collector's signal
    EXPECT_EQ(entries(&placed), every_pe(8));
}

// The hierarchy and the window functions are computed in one ejector on the first element,
// which receives every input row; the hierarchy's sibling order cannot travel.
TEST_F(DistRun, HierarchyAndWindowOnFirstElement) {
    Eval* cb = exprtest::k_i8(1);
    {
        Recorder rec;
        auto* leaf = own(new LeafSrc(1, 3));
        LevelTree t(leaf, arr<Eval*>({k1}), 1, arr<Eval*>({k1}), arr<Eval*>({k1}), 1, cb, nullptr, nullptr,
                    arr<Eval*>({k1}), 1, true, 4, 1);
        EXPECT_EQ(run(&t), 1);
        EXPECT_EQ(leaf->runs[0].cons_pe, pe_pack(first));
        EXPECT_EQ(leaf->runs[0].mode, DIST_SINGLE);
        ASSERT_EQ(rec.calls.size(), 1u);
        const Call& c = rec.calls[0];
        EXPECT_EQ(c.name, "rfc_cre_ltree_ej");
        EXPECT_TRUE(same_pe(c.target(), first));
        expect_feeds_caller(c);
        EXPECT_EQ(c.own(8), as_arg(cb));  // CONNECT BY
        EXPECT_EQ(c.own(11), 1);          // NOCYCLE
        EXPECT_EQ(c.last(), 3);
        EXPECT_EQ(entries(&placed), (std::vector<std::vector<int>>{{1, 4, 0}}));
    }
    {
        Recorder rec;
        auto* order = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
        LevelTree t(own(new LeafSrc(1, 3)), arr<Eval*>({k1}), 1, arr<Eval*>({k1}), arr<Eval*>({k1}), 1, cb, nullptr,
                    nullptr, order, arr<Eval*>({k1}), 1, false, 4, 1);
        EXPECT_EQ(numtest::raised([&] { run(&t); }), ERR_NO_SUPPORT);
        EXPECT_TRUE(rec.calls.empty());
    }
    Recorder rec;
    auto* leaf = own(new LeafSrc(1, 3));
    auto* groups = static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp)));
    Window w(leaf, 1, arr<Eval*>({k1}), 1, groups, 2, arr<Eval*>({k1, k1}), 4, 2);
    EXPECT_EQ(run(&w), 1);
    EXPECT_EQ(leaf->runs[0].cons_pe, pe_pack(first));
    EXPECT_EQ(leaf->runs[0].mode, DIST_SINGLE);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].name, "rfc_cre_window_ej");
    expect_feeds_caller(rec.calls[0], 2);
    EXPECT_EQ(rec.calls[0].own(4), 1);  // pass-through count
    EXPECT_EQ(rec.calls[0].own(6), as_arg(groups));
    EXPECT_EQ(rec.calls[0].last(), 3);
}

// The hash link: inner rows hashed on their leading key columns, outer rows on the key
// expressions; the comparators travel as the compared values' types.
TEST_F(DistRun, HashLinkDealsBothSidesByKey) {
    Recorder rec;
    auto* outer = own(new LeafSrc(1, 3));
    auto* inner = own(new LeafSrc(1, 2));
    Eval** kx = arr<Eval*>({k1});
    HashLink h(SUBLK_ANY, ROP_EQ, outer, inner, 1, arr<Eval*>({k1}), arr<int>({0}), nullptr, 1, kx, nullptr, nullptr, 4,
               1);
    EXPECT_EQ(run(&h), npe);
    EXPECT_EQ(inner->runs[0].mode, DIST_HASH_LEAD);
    EXPECT_EQ(inner->runs[0].key_num, 1);
    EXPECT_EQ(inner->runs[0].keys, nullptr);
    EXPECT_EQ(outer->runs[0].mode, DIST_HASH_KEYS);
    EXPECT_EQ(outer->runs[0].keys, kx);
    ASSERT_EQ(rec.calls.size(), 1u);
    const Call& c = rec.calls[0];
    EXPECT_EQ(c.name, "rmc_cre_hashlink_ej");
    expect_feeds_caller(c);
    EXPECT_EQ(c.own(4), SUBLK_ANY);
    EXPECT_EQ(reinterpret_cast<TypeID*>(c.own(9))[0], TYPE_I8);
    EXPECT_EQ(c.own(14), 3);  // outer producers
    EXPECT_EQ(c.own(15), 2);  // inner producers
    EXPECT_EQ(c.last(), 0);   // dir
    EXPECT_EQ(entries(&placed), every_pe(4));
}

}  // namespace
