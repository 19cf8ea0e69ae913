// test_sort_ejs.cpp: the sort family's ejectors run as tasks over the loop-back send seam,
// fed by producers on their own threads and read by a collecting consumer: DISTINCT
// (duplicates dropped across messages, NULLs equal, equality by bytes, the bucket order, a
// spill past work memory with duplicates on both sides of it, a partition that does not
// fit), ORDER BY (the sort and the merge of several producers, alone and as the two levels
// of one plan, DISTINCT and the tie limit, the merge order among ties, a spilled sort),
// sort grouping (groups, NULL keys, DISTINCT aggregates, the filter, keys equal by their
// comparator, refused requests), empty input and errors ending the run of every kind.
#include <string.h>

#include <memory>

#include "ej_fixture.h"
#include "expr_test_util.h"
#include "spill_fixture.h"
#include "exec/row_set/distinct_ej.h"
#include "exec/order/order_ej.h"
#include "exec/group/sort_grp_ej.h"
#include "core/containers/hash.h"
#include "storage/sort/sort.h"
#include "types/registry.h"

using namespace ejtest;

namespace {

constexpr uint16_t kStep = 5;    // the ejector under test
constexpr uint16_t kSink = 6;    // its consumer
constexpr uint16_t kFeed = 4;    // its producers (unit = in-pipe - 1)
constexpr int kOnePe = 1 << 16;  // node 1, unit 0
constexpr int64_t NUL = INT64_MIN;
using Row = std::vector<int64_t>;

SRow* pack(const Row& r, int* len) {
    std::vector<int64_t> v;
    std::vector<bool> nulls;
    for (int64_t x : r) {
        v.push_back(x == NUL ? 0 : x);
        nulls.push_back(x == NUL);
    }
    return int_row(v, len, nulls);
}

// Input columns 0 .. n - 1 read from row slot 1.
Eval** in_cols(int n) {
    std::vector<Eval*> v;
    for (int i = 0; i < n; i++) v.push_back(slot_col(i, 1));
    return arr(v);
}

// A sort item on an integer column.
CmpItem* key(int col, int dir = 1, bool nulls_first = false, CmpItem* next = nullptr) {
    auto* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    k->col = col;
    k->dir = dir;
    k->cmp = get_sys_type(TYPE_I8)->cmp;
    k->nulls_first = nulls_first;
    k->next = next;
    return k;
}

// What the consumer received: the rows (NULL as NUL), then the error that ended them.
struct Out {
    std::vector<Row> rows;
    int level = 0, number = 0;
};

struct SortEjBase {
    EjTest* t = nullptr;
    std::vector<std::unique_ptr<Runner>> runners;

    // Producer `unit` of in-pipe `pipe` of the ejector under test (mode 6: one consumer).
    Feeder* feeder(uint64_t q, int unit, int pipe) {
        auto one = units(1);
        return t->keep(ej_new<Feeder>(0, q, kFeed, kStep, uint8_t(unit), uint16_t(pipe), uint8_t(6), int16_t(0), 1,
                                      one.data(), kOnePe, 0, nullptr, 0, nullptr, nullptr));
    }
    // Sends the rows on a thread of their own (with the whole-row hash when `hashed`), then
    // the end, or the error (level, number) when given.
    void feed(Feeder* f, std::vector<Row> rows, bool hashed, int err_level = 0, int err_no = 0) {
        auto r = std::make_unique<Runner>();
        r->start([f, rows, hashed, err_level, err_no] {
            for (const Row& v : rows) {
                int len = 0;
                SRow* s = pack(v, &len);
                if (hashed) f->eject_data(0, uint32_t(tag_hash(0, s, len)), s, len);
                else f->eject_srow(nullptr, s, len);
                mc_free(s);
            }
            if (err_no) f->eject_error(err_level, err_no);
            else f->end_eject();
        });
        runners.push_back(std::move(r));
    }
    // Registers e (its first message starts it as a task, which then destroys it) and a
    // consumer; the sources feed it (all in-pipe 1, or with `per_pipe` source i in-pipe
    // i + 1); everything the consumer receives.
    Out run(uint64_t q, DataEj* e, int ncols, const std::vector<std::vector<Row>>& sources, bool hashed,
            int err_source = -1, int err_no = 0) {
        bool per_pipe = e->in_num > 1 || (e->tag == EJ_TAG_ORDER && static_cast<OrderEj*>(e)->type == ORDER_EJ_MERGE);
        reg_ejector(e);
        Sink* s = t->keep(ej_new<Sink>(q, kSink, 0, 1));
        std::vector<Feeder*> fs;
        for (size_t i = 0; i < sources.size(); i++) fs.push_back(feeder(q, int(i), per_pipe ? int(i) + 1 : 1));
        for (size_t i = 0; i < sources.size(); i++)
            feed(fs[i], sources[i], hashed, int(i) == err_source ? ERR_LVL_ERROR : 0,
                 int(i) == err_source ? err_no : 0);
        if (sources.empty()) on_fire_ejector(q, kStep, 0);
        Out out;
        try {
            for (;;) {
                SRow* r = s->get_srow(1);
                if (!r) break;
                Row v;
                for (int c = 0; c < ncols; c++) v.push_back(col_i8(r, s->row_len, c));
                out.rows.push_back(v);
            }
        } catch (OMEx& x) {
            out.level = x.level;
            out.number = x.number;
            clear_error_slot();
        }
        for (auto& r : runners) r->join();
        runners.clear();
        return out;
    }

    DataEj* distinct_ej(uint64_t q, int ncols, int senders, uint32_t buckets) {
        auto one = units(1);
        return ej_new<DistinctEj>(q, kStep, kSink, 0, 1, 6, 0, 1, one.data(), kOnePe, 0, nullptr, ncols, in_cols(ncols),
                                  nullptr, senders, buckets);
    }
    DataEj* order_ej(uint64_t q, int ncols, CmpItem* keys, bool distinct, int limit, int sources, int type) {
        auto one = units(1);
        return ej_new<OrderEj>(q, kStep, kSink, 0, 1, 6, 0, 1, one.data(), kOnePe, 0, nullptr, ncols, in_cols(ncols),
                               nullptr, keys, distinct, false, limit, sources, type);
    }
    // GROUP BY column 0 (its item `items`, or ascending), carrying column 1 when `carry`,
    // the aggregates (name, DISTINCT) over column 2 of the input.
    DataEj* sort_grp_ej(uint64_t q, int g, bool carry, std::vector<std::pair<const char*, bool>> aggs, Eval* filter,
                        int senders, CmpItem* items = nullptr) {
        auto one = units(1);
        std::vector<Eval*> ex;
        if (g) ex.push_back(slot_col(0, 1));
        if (carry) ex.push_back(slot_col(1, 1));
        auto* ids = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t) * (aggs.size() + 1)));
        auto* flags = static_cast<bool*>(mc_alloc0(curr_mem(), aggs.size() + 1));
        for (size_t i = 0; i < aggs.size(); i++) {
            ex.push_back(slot_col(2, 1));
            Aggre* a = get_aggregate(aggs[i].first, get_sys_type(TYPE_I8));
            EXPECT_NE(a, nullptr) << aggs[i].first;
            ids[i] = a ? a->number : 0;
            flags[i] = aggs[i].second;
        }
        if (g && !items) items = key(0);
        return ej_new<SortGrpEj>(q, kStep, kSink, 0, 1, 6, 0, 1, one.data(), kOnePe, 0, nullptr, int(ex.size()),
                                 arr(ex), filter, g, g ? items : nullptr, carry ? 1 : 0, int(aggs.size()), ids, flags,
                                 senders);
    }
};

// The ejector fixture inside the spill fixture: the sorts and tables need work memory and
// temporary space.
struct EjEnv : EjTest {
    void TestBody() override {}
};

struct SortEjTest : OpSpillFixture, SortEjBase {
    EjEnv env;
    int saved_parti = 0;
    void SetUp() override {
        OpSpillFixture::SetUp();
        env.SetUp();
        env.start_pool(3);
        t = &env;
        saved_parti = g_hash_parti_num;
    }
    void TearDown() override {
        g_hash_parti_num = saved_parti;
        env.TearDown();
        OpSpillFixture::TearDown();
    }
};
using SortEjSpill = SortEjTest;

std::vector<Row> sorted_rows(std::vector<Row> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// ---- DISTINCT

TEST_F(SortEjTest, DistinctSendsEachRowOnceAcrossMessages) {
    struct Case {
        const char* name;
        uint32_t buckets;
        std::vector<Row> in;
        std::vector<Row> want;  // in order when `ordered`, else as a set
        bool ordered;
    };
    std::vector<Row> many;
    for (int i = 0; i < 90; i++) many.push_back({i % 7, i % 3 == 0 ? NUL : 1});
    std::vector<Row> many_want;
    for (int a = 0; a < 7; a++)
        for (int64_t b : {NUL, int64_t(1)}) many_want.push_back({a, b});
    std::vector<Case> cases = {
        // 90 rows over many 200-byte messages: 14 distinct pairs, NULL equal to NULL
        {"repeats over messages", 50, many, many_want, false},
        // equal in every value, NULLs included, once; one byte of one value apart: both
        {"nulls and near misses",
         10,
         {{1, NUL}, {1, NUL}, {1, 0}, {NUL, NUL}, {NUL, NUL}, {256, 1}, {1, 1}},
         {{1, NUL}, {1, 0}, {NUL, NUL}, {256, 1}, {1, 1}},
         false},
        // one bucket: the chain from its head, the newest distinct row first; 0 counts as 1
        {"one bucket", 1, {{1, 1}, {2, 2}, {1, 1}, {3, 3}}, {{3, 3}, {2, 2}, {1, 1}}, true},
        {"no bucket given", 0, {{1, 1}, {2, 2}, {1, 1}, {3, 3}}, {{3, 3}, {2, 2}, {1, 1}}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t qid = ej_new_query_id();
        Out o = run(qid, distinct_ej(qid, 2, 1, c.buckets), 2, {c.in}, true);
        EXPECT_EQ(o.number, 0);
        if (c.ordered) EXPECT_EQ(o.rows, c.want);
        else EXPECT_EQ(sorted_rows(o.rows), sorted_rows(c.want));
    }
}

// ---- ORDER BY, both types over one table: type 1 sorts what its producers send in any
// order; type 2 merges producers that each send in key order.

TEST_F(SortEjTest, OrderSortsAndMergesWithDistinctAndTheTieLimit) {
    struct Case {
        const char* name;
        std::function<CmpItem*()> keys;
        bool distinct;
        int limit;
        std::vector<Row> in;    // the whole input, in key order
        std::vector<Row> want;  // column 0 of each row sent, with column 1 where it decides
    };
    auto asc = [] { return key(0); };
    std::vector<Case> cases = {
        {"limit with ties", asc, false, 3, {{1}, {2}, {3}, {3}, {4}, {5}, {5}}, {{1}, {2}, {3}, {3}}},
        {"distinct before the limit", asc, true, 2, {{1}, {1}, {1}, {2}, {3}}, {{1}, {2}}},
        {"no limit", asc, false, 0, {{1}, {2}, {2}, {3}}, {{1}, {2}, {2}, {3}}},
        {"descending, NULLs last",
         [] { return key(0, 0, false); },
         false,
         0,
         {{3}, {2}, {1}, {NUL}},
         {{3}, {2}, {1}, {NUL}}},
        {"descending, NULLs first",
         [] { return key(0, 0, true); },
         false,
         0,
         {{NUL}, {3}, {2}, {1}},
         {{NUL}, {3}, {2}, {1}}},
    };
    for (int type : {ORDER_EJ_SORT, ORDER_EJ_MERGE}) {
        for (int nsrc : {1, 3}) {
            for (auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type) + " sources " +
                             std::to_string(nsrc));
                // rows dealt round robin to the sources: each source stays in key order
                auto src = std::vector<std::vector<Row>>(size_t(nsrc));
                for (size_t i = 0; i < c.in.size(); i++) src[i % size_t(nsrc)].push_back(c.in[i]);
                if (type == ORDER_EJ_SORT)  // the sort does not need ordered input
                    for (auto& s : src) std::reverse(s.begin(), s.end());
                uint64_t qid = ej_new_query_id();
                Out o = run(qid, order_ej(qid, 1, c.keys(), c.distinct, c.limit, nsrc, type), 1, src, false);
                EXPECT_EQ(o.number, 0);
                EXPECT_EQ(o.rows, c.want);
            }
        }
    }
    // DISTINCT compares whole rows: equal keys with other bytes in column 1 are both sent
    uint64_t qid = ej_new_query_id();
    Out o = run(qid, order_ej(qid, 2, key(0), true, 0, 1, ORDER_EJ_SORT), 2, {{{1, 5}, {1, 5}, {1, 6}}}, false);
    EXPECT_EQ(sorted_rows(o.rows), (std::vector<Row>{{1, 5}, {1, 6}}));
}

TEST_F(SortEjTest, MergeKeepsTheHeadSourceWhileItsRowsTie) {
    // three producers whose rows all tie: after the first ordering each source sends all
    // its rows before the next one starts
    std::vector<std::vector<Row>> src;
    for (int s = 0; s < 3; s++) {
        std::vector<Row> rows;
        for (int i = 0; i < 30; i++) rows.push_back({7, s * 100 + i});
        src.push_back(rows);
    }
    uint64_t qid = ej_new_query_id();
    Out o = run(qid, order_ej(qid, 2, key(0), false, 0, 3, ORDER_EJ_MERGE), 2, src, false);
    ASSERT_EQ(o.rows.size(), 90u);
    for (int b = 0; b < 3; b++) {
        int64_t s = o.rows[size_t(b) * 30][1] / 100;
        for (int i = 0; i < 30; i++) EXPECT_EQ(o.rows[size_t(b * 30 + i)][1], s * 100 + i);
    }
    // five producers, interleaving keys: one globally ordered stream, ties source by source
    std::vector<std::vector<Row>> five(5);
    std::vector<Row> all;
    for (int i = 0; i < 200; i++) {
        Row r = {i / 3, i};
        five[size_t((i * 7) % 5)].push_back(r);
        all.push_back(r);
    }
    uint64_t q2 = ej_new_query_id();
    Out m = run(q2, order_ej(q2, 2, key(0), false, 0, 5, ORDER_EJ_MERGE), 2, five, false);
    ASSERT_EQ(m.rows.size(), 200u);
    for (size_t i = 1; i < m.rows.size(); i++) EXPECT_LE(m.rows[i - 1][0], m.rows[i][0]) << i;
    EXPECT_EQ(sorted_rows(m.rows), all);
    // a limit of 5 with ties over five producers of many messages each: six rows sent, and
    // every producer still finishes
    uint64_t q3 = ej_new_query_id();
    Out l = run(q3, order_ej(q3, 2, key(0), false, 5, 5, ORDER_EJ_MERGE), 2, five, false);
    std::vector<int64_t> keys;
    for (auto& r : l.rows) keys.push_back(r[0]);
    EXPECT_EQ(keys, (std::vector<int64_t>{0, 0, 0, 1, 1, 1}));
}

TEST_F(SortEjTest, LevelOneSortsFeedTheLevelTwoMerge) {
    // The arrangement of a distributed ORDER BY: a sort ejector on each of three units, each
    // fed by one producer and sending to in-pipe (unit + 1) of the merge on unit 0, which
    // sends to the consumer; descending, DISTINCT, limit 4 at both levels.
    const int n = 3;
    const uint16_t s1 = 10, s2 = 11, out_step = 12;
    uint64_t qid = ej_new_query_id();
    auto one = units(1);
    reg_ejector(ej_new<OrderEj>(qid, s2, out_step, 0, 1, 6, 0, 1, one.data(), kOnePe, 0, nullptr, 1, in_cols(1),
                                nullptr, key(0, 0), true, false, 4, n, ORDER_EJ_MERGE));
    Sink* sink = env.keep(ej_new<Sink>(qid, out_step, 0, 1));
    std::vector<Feeder*> fs;
    for (int u = 0; u < n; u++) {
        reg_ejector(ej_new<OrderEj>(qid, s1, s2, uint8_t(u), uint16_t(u + 1), 6, 0, 1, one.data(), kOnePe, 0, nullptr,
                                    1, in_cols(1), nullptr, key(0, 0), true, false, 4, 1, ORDER_EJ_SORT));
        fs.push_back(env.keep(ej_new<Feeder>(0, qid, kFeed, s1, uint8_t(u), 1, uint8_t(6), int16_t(0), 1, one.data(),
                                             kOnePe | u, 0, nullptr, 0, nullptr, nullptr)));
    }
    // 0 .. 59, each twice, spread so that every unit holds some of the largest values
    for (int u = 0; u < n; u++) {
        std::vector<Row> rows;
        for (int i = 0; i < 120; i++)
            if ((i * 7 + i / 60) % n == u) rows.push_back({i % 60});
        feed(fs[size_t(u)], rows, false);
    }
    std::vector<int64_t> got;
    while (SRow* r = sink->get_srow(1)) got.push_back(col_i8(r, sink->row_len, 0));
    for (auto& r : runners) r->join();
    runners.clear();
    EXPECT_EQ(got, (std::vector<int64_t>{59, 58, 57, 56}));
}

// ---- sort grouping

int cmp_mod10(const void* a, int, const void* b, int) {
    int64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    x %= 10, y %= 10;
    return x < y ? -1 : x > y ? 1 : 0;
}

TEST_F(SortEjTest, SortGroupBuildsOneRowPerGroupThatPassesTheFilter) {
    using exprtest::k_i8;
    using exprtest::op;
    // (key, carried, argument)
    std::vector<Row> in = {{2, 20, 5},    {1, 10, 3},   {2, 20, 5}, {NUL, 0, 1}, {2, 20, 7},
                           {NUL, 0, NUL}, {3, 30, NUL}, {1, 10, 4}, {3, 30, NUL}};
    struct Case {
        const char* name;
        int g;
        std::vector<std::pair<const char*, bool>> aggs;
        std::function<Eval*()> filter;
        std::vector<Row> want;  // key, carried, aggregates (in group order: NULL key last)
    };
    std::vector<Case> cases = {
        // COUNT and MAX per group; NULL keys one group; all-NULL arguments still a row
        {"groups",
         1,
         {{"COUNT", false}, {"MAX", false}},
         nullptr,
         {{1, 10, 2, 4}, {2, 20, 3, 7}, {3, 30, 0, NUL}, {NUL, 0, 1, 1}}},
        // DISTINCT counts 5, 5, 7 as two; the next group starts empty
        {"distinct",
         1,
         {{"COUNT", true}, {"COUNT", false}},
         nullptr,
         {{1, 10, 2, 2}, {2, 20, 2, 3}, {3, 30, 0, 0}, {NUL, 0, 1, 1}}},
        // the filter COUNT > 1 over the output row; NULL (the MAX of no value) drops too
        {"filter",
         1,
         {{"COUNT", false}, {"MAX", false}},
         [] { return op(">", slot_col(2, 2), k_i8(1)); },
         {{1, 10, 2, 4}, {2, 20, 3, 7}}},
        {"filter null",
         1,
         {{"COUNT", false}, {"MAX", false}},
         [] { return op(">", slot_col(3, 2), k_i8(0)); },
         {{1, 10, 2, 4}, {2, 20, 3, 7}, {NUL, 0, 1, 1}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t qid = ej_new_query_id();
        int ncols = 2 + int(c.aggs.size());
        // the input split over two producers
        std::vector<Row> a(in.begin(), in.begin() + 4), b(in.begin() + 4, in.end());
        Out o = run(qid, sort_grp_ej(qid, c.g, true, c.aggs, c.filter ? c.filter() : nullptr, 2), ncols, {a, b}, true);
        EXPECT_EQ(o.number, 0);
        EXPECT_EQ(o.rows, c.want);
    }
    // no group key: one row over every input row
    uint64_t qid = ej_new_query_id();
    Out one = run(qid, sort_grp_ej(qid, 0, false, {{"COUNT", false}, {"MIN", false}}, nullptr, 1), 2, {in}, true);
    EXPECT_EQ(one.rows, (std::vector<Row>{{6, 1}}));
    // keys equal under their comparator (here modulo 10) form one group whatever their
    // bytes, even when the sort leaves them interleaved
    CmpItem* mod = key(0);
    mod->cmp = cmp_mod10;
    uint64_t q3 = ej_new_query_id();
    Out m = run(q3, sort_grp_ej(q3, 1, true, {{"COUNT", false}}, nullptr, 1, mod), 3,
                {{{3, 0, 1}, {13, 0, 1}, {4, 0, 1}, {23, 0, 1}, {14, 0, 1}}}, true);
    ASSERT_EQ(m.rows.size(), 2u);
    EXPECT_EQ(m.rows[0][0] % 10, 3);
    EXPECT_EQ(m.rows[0][2], 3);
    EXPECT_EQ(m.rows[1][0] % 10, 4);
    EXPECT_EQ(m.rows[1][2], 2);
}

// ---- every kind: empty input, and an error that ends the run

TEST_F(SortEjTest, EveryKindEndsOnEmptyInputAndPassesAnErrorOn) {
    struct Kind {
        const char* name;
        std::function<DataEj*(uint64_t, int)> make;  // (query, producers)
        bool hashed;
    };
    std::vector<Kind> kinds = {
        {"distinct", [&](uint64_t q, int n) { return distinct_ej(q, 1, n, 10); }, true},
        {"sort", [&](uint64_t q, int n) { return order_ej(q, 1, key(0), false, 0, n, ORDER_EJ_SORT); }, false},
        {"merge", [&](uint64_t q, int n) { return order_ej(q, 1, key(0), true, 2, n, ORDER_EJ_MERGE); }, false},
        {"sort group",
         [&](uint64_t q, int n) {
             return sort_grp_ej(q, 1, false, {{"COUNT", false}}, nullptr, n);
         },
         true},
        {"sort group without keys",
         [&](uint64_t q, int n) {
             return sort_grp_ej(q, 0, false, {{"COUNT", false}}, nullptr, n);
         },
         true},
    };
    for (auto& k : kinds) {
        SCOPED_TRACE(k.name);
        // producers that end without rows, and no producer at all (started by its signal)
        for (int n : {2, 0}) {
            uint64_t qid = ej_new_query_id();
            Out o = run(qid, k.make(qid, n), 1, std::vector<std::vector<Row>>(size_t(n)), k.hashed);
            EXPECT_EQ(o.number, 0);
            EXPECT_TRUE(o.rows.empty());
        }
        // the second producer fails after its rows: the consumer gets the error, not an end
        uint64_t qid = ej_new_query_id();
        Out o = run(qid, k.make(qid, 2), 2, {{{1, 1}, {2, 2}}, {{3, 3}}}, k.hashed, 1, ERR_NO_SUPPORT);
        EXPECT_EQ(o.level, ERR_LVL_ERROR);
        EXPECT_EQ(o.number, ERR_NO_SUPPORT);
    }
    // a type that is neither sort nor merge: an error, not an empty result
    uint64_t qid = ej_new_query_id();
    Out bad = run(qid, order_ej(qid, 1, key(0), false, 0, 0, 3), 1, {}, false);
    EXPECT_EQ(bad.number, ERR_RPC_PARAM_BAD);
    // a grouping request whose counts do not add up to its targets, or that names no
    // built-in aggregate, fails rather than reading past its arrays
    auto one = units(1);
    int32_t no_such[] = {100000};
    bool flag[] = {false};
    struct Bad {
        const char* name;
        int targets, group, aggrs;
        int32_t* ids;
        int number;
    };
    for (const Bad& b :
         std::vector<Bad>{{"counts", 3, 1, 1, no_such, ERR_RPC_PARAM_BAD}, {"aggregate id", 2, 1, 1, no_such, 578}}) {
        SCOPED_TRACE(b.name);
        uint64_t q = ej_new_query_id();
        auto* e = ej_new<SortGrpEj>(q, kStep, kSink, 0, 1, 6, 0, 1, one.data(), kOnePe, 0, nullptr, b.targets,
                                    in_cols(b.targets), nullptr, b.group, key(0), 0, b.aggrs, b.ids, flag, 0);
        Out o = run(q, e, 1, {}, true);
        EXPECT_EQ(o.level, ERR_LVL_ERROR);
        EXPECT_EQ(o.number, b.number);
    }
}

// ---- past work memory

TEST_F(SortEjSpill, DistinctSpillsAndSendsEveryRowOnce) {
    // 2,000 rows from the memory context and six work-memory blocks, then partitions of
    // which each fits those blocks; the second half of the input repeats the first, so
    // duplicates straddle the switch
    msg_data_size = 8000;  // fewer, larger messages
    const int blocks = 6;
    refuse_sga_after(blocks);
    int len = 0;
    mc_free(pack({1, 3}, &len));
    const int per_block = sga_buff_len / ((len + 12 + 7) / 8 * 8);  // stored rows per block
    const int n = 4000 + blocks * per_block;
    std::vector<Row> in;
    for (int i = 0; i < n; i++) in.push_back({i, i % 5 == 0 ? NUL : i * 3});
    std::vector<Row> twice = in;
    for (int i = n - 1; i >= 0; i -= 2) twice.push_back(in[size_t(i)]);
    for (int i = 0; i < n; i += 2) twice.push_back(in[size_t(i)]);
    uint64_t qid = ej_new_query_id();
    Out o = run(qid, distinct_ej(qid, 2, 1, 5000), 2, {twice}, true);
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(o.rows.size(), in.size());
    EXPECT_EQ(sorted_rows(o.rows), sorted_rows(in));
    // one partition: the spilled rows do not fit when it is loaded
    g_hash_parti_num = 1;
    uint64_t q2 = ej_new_query_id();
    Out f = run(q2, distinct_ej(q2, 2, 1, 5000), 2, {in}, true);
    EXPECT_EQ(f.level, ERR_LVL_ERROR);
    EXPECT_EQ(f.number, ERR_MEM_ALLOC);
}

TEST_F(SortEjSpill, SortSpillsAndStillSendsInOrder) {
    msg_data_size = 8000;
    refuse_sga_after(1);
    std::vector<Row> a, b, all;
    for (int i = 0; i < 12000; i++) {
        Row r = {(i * 7919) % 12000, i};
        (i % 2 ? a : b).push_back(r);
        all.push_back(r);
    }
    uint64_t qid = ej_new_query_id();
    Out o = run(qid, order_ej(qid, 2, key(0), false, 0, 2, ORDER_EJ_SORT), 2, {a, b}, false);
    EXPECT_EQ(o.number, 0);
    ASSERT_EQ(o.rows.size(), all.size());
    for (size_t i = 0; i < o.rows.size(); i++) EXPECT_EQ(o.rows[i][0], int64_t(i)) << i;
}

}  // namespace
