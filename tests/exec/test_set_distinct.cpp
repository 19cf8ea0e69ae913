// test_set_distinct.cpp: DISTINCT and the set operations: NULL equal to NULL but not to
// '', comparator equality (NUMERIC 1.0 and 1.00 one row, the first met kept), SQL's
// multiplicities for INTERSECT ALL and EXCEPT ALL, the inputs begun only when needed, UNION
// ALL's order, and spills under the lowered work-memory cap giving the unspilled result.
#include "exec/row_set/distinct.h"
#include "exec/row_set/row_set.h"
#include "exec/row_set/set_oper.h"
#include "group_test_util.h"
#include "harness/small_stack.h"
#include "spill_fixture.h"

#include <deque>

using namespace grouptest;
using exectest::sorted;

namespace {

struct SetDistinct : PlanTest {
    // A source whose output expressions carry its column types (the set operation reads them).
    TypedSource* src(std::vector<TypeID> t, std::vector<Cells> rows) {
        auto* s = own(new TypedSource(t, rows));
        std::vector<Eval*> cols;
        for (int i = 0; i < s->col_num; i++) cols.push_back(s->col(i));
        s->targets = arr<Eval*>(cols);
        return s;
    }
    static std::vector<Cells> ints(std::vector<int> v) {
        std::vector<Cells> rows;
        static std::deque<std::string> keep;  // stable addresses for the rows' texts
        for (int x : v) {
            keep.push_back(std::to_string(x));
            rows.push_back({keep.back().c_str()});
        }
        return rows;
    }
    std::vector<std::string> setop(SetOpT op, bool all, TypedSource* a, TypedSource* b, TypedSource** second = nullptr,
                                   std::vector<TypeID> print = {}) {
        auto* o = own(new SetOper(curr_mem(), a, b, op, all, 1, 1));
        if (second) *second = b;
        return run_rows(o, pb->done(), print.empty() ? a->types : print);
    }
    std::vector<std::string> distinct(TypedSource* in, std::vector<TypeID> print = {}, uint32_t buckets = 200) {
        std::vector<Eval*> cols;
        for (int i = 0; i < in->col_num; i++) cols.push_back(in->col(i));
        auto* d = own(new Distinct(curr_mem(), in, arr<Eval*>(cols), in->col_num, buckets, 1, 1));
        return run_rows(d, pb->done(), print.empty() ? in->types : print);
    }
};

TEST_F(SetDistinct, NullsDuplicatesAndEqualValues) {
    std::vector<Cells> two_nulls = {{"1", nullptr}, {"1", nullptr}};
    for (SetOpT op : {SETOP_UNION, SETOP_INTERSECT})
        EXPECT_EQ(setop(op, false, src({TYPE_I8, TYPE_I8}, two_nulls), src({TYPE_I8, TYPE_I8}, two_nulls)),
                  std::vector<std::string>{"1,N"});
    EXPECT_EQ(distinct(src({TYPE_I8, TYPE_I8}, two_nulls)), std::vector<std::string>{"1,N"});
    // NULL and '' are two rows
    EXPECT_EQ(sorted(setop(SETOP_UNION, false, src({TYPE_CHAR}, {{nullptr}}), src({TYPE_CHAR}, {{""}}))),
              (std::vector<std::string>{"", "N"}));
    EXPECT_EQ(distinct(src({TYPE_CHAR}, {{""}, {nullptr}, {""}})).size(), 2u);
    // equal by the type's comparator: one row, the first met
    EXPECT_EQ(distinct(src({TYPE_NUM}, {{"1.0"}, {"1.00"}, {"1"}}), {NUM_SCALED}), std::vector<std::string>{"1@1"});
    EXPECT_EQ(setop(SETOP_UNION, false, src({TYPE_NUM}, {{"2.50"}}), src({TYPE_NUM}, {{"2.5"}}), nullptr, {NUM_SCALED}),
              std::vector<std::string>{"2.5@2"});
    EXPECT_EQ(setop(SETOP_EXCEPT, false, src({TYPE_NUM}, {{"2.50"}, {"3"}}), src({TYPE_NUM}, {{"2.5"}})),
              std::vector<std::string>{"3"});
}

// Left 1,1,1,2,2,3 and right 1,1,2,4: ALL keeps min(m, n) and max(m - n, 0) copies.
TEST_F(SetDistinct, SetOperationsAndMultiplicities) {
    std::vector<int> left = {1, 1, 1, 2, 2, 3}, right = {1, 1, 2, 4};
    struct Case {
        SetOpT op;
        bool all;
        std::vector<std::string> rows;
    } cases[] = {
        {SETOP_UNION, false, {"1", "2", "3", "4"}}, {SETOP_INTERSECT, false, {"1", "2"}},  {SETOP_EXCEPT, false, {"3"}},
        {SETOP_INTERSECT, true, {"1", "1", "2"}},   {SETOP_EXCEPT, true, {"1", "2", "3"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorted(setop(c.op, c.all, src({TYPE_I8}, ints(left)), src({TYPE_I8}, ints(right)))), c.rows)
            << c.op << c.all;
    // UNION ALL: every row, the first input's first
    EXPECT_EQ(setop(SETOP_UNION, true, src({TYPE_I8}, ints({3, 1})), src({TYPE_I8}, ints({2, 3}))),
              (std::vector<std::string>{"3", "1", "2", "3"}));
    EXPECT_EQ(setop(SETOP_UNION, true, src({TYPE_I8}, {}), src({TYPE_I8}, ints({2}))), std::vector<std::string>{"2"});
    // an empty first input ends INTERSECT without beginning the second; EXCEPT with an empty
    // second input gives the first input's distinct rows
    TypedSource* second = nullptr;
    EXPECT_TRUE(setop(SETOP_INTERSECT, false, src({TYPE_I8}, {}), src({TYPE_I8}, ints({1})), &second).empty());
    EXPECT_EQ(second->begins, 0);
    EXPECT_EQ(sorted(setop(SETOP_EXCEPT, false, src({TYPE_I8}, ints({2, 1, 2})), src({TYPE_I8}, {}))),
              (std::vector<std::string>{"1", "2"}));
}

// 15,000 distinct values, each twice, the duplicates after all of them: under the lowered
// cap (eight 8 KB blocks of work memory) the table spills during the first input, a row equal to
// one held before the spill is dropped when its partition is loaded, and each result
// equals the unspilled one.
TEST_F(SetDistinct, SpillsGiveTheUnspilledResult) {
    const int n = 15000;
    std::vector<int> left, right;
    for (int i = 0; i < n; i++) left.push_back(i);
    for (int i = 0; i < n; i++) left.push_back(i);
    for (int i = n / 2; i < n + n / 2; i++) right.push_back(i);
    right.push_back(n / 2 + 100);
    std::vector<std::vector<std::string>> results[2];
    for (int spill = 0; spill < 2; spill++) {
        refuse_sga_after(spill ? 8 : 1000);
        results[spill].push_back(sorted(distinct(src({TYPE_I8}, ints(left)))));
        for (SetOpT op : {SETOP_UNION, SETOP_INTERSECT, SETOP_EXCEPT})
            for (bool all : {false, true})
                results[spill].push_back(
                    sorted(setop(op, all, src({TYPE_I8}, ints(left)), src({TYPE_I8}, ints(right)))));
    }
    EXPECT_EQ(results[0][0].size(), size_t(n));
    EXPECT_EQ(results[0][2].size(), size_t(3 * n + 1));  // UNION ALL
    EXPECT_EQ(results[0][4].size(), size_t(n / 2 + 1));  // INTERSECT ALL: the repeated right value twice
    for (size_t i = 0; i < results[0].size(); i++) EXPECT_EQ(results[1][i], results[0][i]) << i;
    // the same rows under the same cap do spill the set
    RowSet rs;
    TypeID t = TYPE_I8;
    row_set_init(&rs, 1, &t, false);
    row_set_open(&rs, 100);
    OMVar c{};
    for (int i = 0; i < n && !row_set_spilled(&rs); i++) {
        var_set_i8(&c, i);
        row_set_add(&rs, row_set_hash(&rs, &c), &c);
    }
    EXPECT_TRUE(row_set_spilled(&rs));
    row_set_stop(&rs);
}

// The 2,001st distinct row is the first to ask for work memory: refused, it starts the
// spill; the later copies of rows held before the spill are dropped when their partitions
// are loaded (work memory is given back once the input has ended).
TEST_F(SetDistinct, DistinctSpillsAtTheFirstWorkMemoryRow) {
    std::vector<int> v;
    for (int i = 0; i <= 2000; i++) v.push_back(i);
    for (int i = 0; i < 100; i++) v.push_back(i * 7);
    TypedSource* in = src({TYPE_I8}, ints(v));
    refuse_sga_after(0);
    in->on_next = [&](int64_t row) {
        if (row < 0) refuse_sga_after(8);
    };
    std::vector<std::string> want;
    for (int i = 0; i <= 2000; i++) want.push_back(std::to_string(i));
    EXPECT_EQ(sorted(distinct(in)), sorted(want));
}

// DISTINCT: an empty input makes begin false; a second begin without stop continues the
// delivery; stop and begin read the input again.
TEST_F(SetDistinct, DistinctLifecycle) {
    TypedSource* in = src({TYPE_I8}, ints({5, 5, 6, 7}));
    auto* d = own(new Distinct(curr_mem(), in, arr<Eval*>({in->col(0)}), 1, 200, 1, 1));
    TypedSource* none = src({TYPE_I8}, {});
    auto* e = own(new Distinct(curr_mem(), none, arr<Eval*>({none->col(0)}), 1, 0, 1, 1));
    char* ws = new_ws(pb->done());
    e->init(ws);
    EXPECT_EQ(e->begin(ws), 0);
    e->stop(ws);
    e->clean(ws);
    d->init(ws);
    ASSERT_TRUE(d->begin(ws));
    ASSERT_TRUE(d->next(ws));
    std::vector<std::string> got = {row_of(d, ws, {TYPE_I8})};
    for (auto& r : pass(d, ws, {TYPE_I8})) got.push_back(r);
    EXPECT_EQ(sorted(got), (std::vector<std::string>{"5", "6", "7"}));
    EXPECT_EQ(in->begins, 1);
    d->stop(ws);
    EXPECT_EQ(sorted(pass(d, ws, {TYPE_I8})), (std::vector<std::string>{"5", "6", "7"}));
    EXPECT_EQ(in->begins, 2);
    d->stop(ws);
    d->clean(ws);
}

// Left-deep chains of 20,000 set operations of each form, and UNION ALL runs between
// UNIONs, run whole on a 256 KB stack: init, begin, next, stop and clean take the chain in
// a loop (one frame a link overflowed it), and each answers what the chain means.
TEST_F(SetDistinct, ChainsLongerThanTheStackRunInALoop) {
    const int n = 20000;
    struct Link {
        SetOpT op;
        bool all;
    };
    struct Case {
        const char* name;
        std::vector<int> first;
        std::function<Link(int)> link;          // the operation of link i (1 .. n)
        std::function<std::vector<int>(int)> rows;  // the right input of link i
        std::vector<std::string> want;          // sorted
    } cases[] = {
        {"union", {1}, [](int) { return Link{SETOP_UNION, false}; },
         [](int i) { return std::vector<int>{i % 3}; }, {"0", "1", "2"}},
        {"intersect", {1, 2, 3}, [](int) { return Link{SETOP_INTERSECT, false}; },
         [](int i) { return i % 1000 ? std::vector<int>{1, 2, 3} : std::vector<int>{2, 3}; }, {"2", "3"}},
        {"except", {1, 2, 3, 4}, [](int) { return Link{SETOP_EXCEPT, true}; },
         [](int i) { return std::vector<int>{i % 4 ? 9 : 1}; }, {"2", "3", "4"}},
        {"union all", {1}, [](int) { return Link{SETOP_UNION, true}; }, [](int) { return std::vector<int>{}; },
         {"1"}},
        // UNION ALL of 2 and UNION of 3 in turn, the last link a UNION ALL of 4: the last
        // UNION's rows, then 2 and 4
        {"mixed", {1}, [n](int i) { return Link{SETOP_UNION, i == n || i % 2 == 1}; },
         [n](int i) { return std::vector<int>{i == n ? 4 : i % 2 ? 2 : 3}; }, {"1", "2", "2", "3", "4"}},
    };
    for (const Case& c : cases) {
        std::vector<TypedSource*> all_src{src({TYPE_I8}, ints(c.first))};
        Scan* top = all_src[0];
        for (int i = 1; i <= n; i++) {
            Link l = c.link(i);
            all_src.push_back(src({TYPE_I8}, ints(c.rows(i))));
            top = own(new SetOper(curr_mem(), top, all_src.back(), l.op, l.all, uint16_t(i), 1));
        }
        std::vector<std::string> got;
        run_on_small_stack([&] { got = run_rows(top, pb->done(), {TYPE_I8}); });
        EXPECT_EQ(sorted(got), c.want) << c.name;
        // every input begun once
        int begun = 0;
        for (TypedSource* s : all_src) begun += s->begins;
        EXPECT_EQ(begun, n + 1) << c.name;
    }
}

TEST_F(SetDistinct, BucketCounts) {
    EXPECT_EQ(setop_parti_buckets(100), 25);
    EXPECT_EQ(setop_parti_buckets(30), 10);
    EXPECT_EQ(distinct_ej_buckets(1000, 4), 250u);
    EXPECT_EQ(distinct_ej_buckets(10, 20), 1u);  // never a modulo by zero
}

}  // namespace
