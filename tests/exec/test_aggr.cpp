// test_aggr.cpp: plain aggregation: one row also over an empty input, DISTINCT with NULLs
// and warning 964, MEDIAN, LISTAGG's order and separator, aggregates without an input,
// begin again after stop, and the distributed form's refusals and levels.
#include "core/base/thd.h"
#include "exec/group/aggr.h"
#include "group_test_util.h"
#include "spill_fixture.h"
#include "storage/sort/sort.h"

using namespace grouptest;

namespace {

struct AggrOp : OpSpillFixture {};

// COUNT(x), SUM(x), COUNT(DISTINCT x), SUM(DISTINCT x), MEDIAN(n) over one source.
TEST_F(AggrOp, AggregatesDistinctAndMedian) {
    struct Case {
        std::vector<Cells> rows;
        std::string row;
        bool warned;
    } cases[] = {
        {{}, "0,N,0,N,N", false},
        {{{"1", "1"}, {"1", "2"}, {nullptr, nullptr}, {"2", "3"}, {"2", "4"}, {"3", "10"}}, "5,9,3,6,3", true},
        {{{"4", "5"}, {"4", "1"}, {"4", "3"}, {"4", "2"}, {"4", "4"}}, "5,20,1,4,3", false},
    };
    for (const Case& c : cases) {
        _curr_thd->err_no = 0;
        PlanBuild pb;
        auto* src = own(new TypedSource({TYPE_NUM, TYPE_NUM}, c.rows));
        Aggre* cnt = agg("COUNT", SysTypeNum);
        Aggre* sum = agg("SUM", SysTypeNum);
        auto* a =
            own(new Aggr(curr_mem(), src, arr<Eval*>({src->col(0), src->col(0), src->col(0), src->col(0), src->col(1)}),
                         5, arr<Aggre*>({cnt, sum, cnt, sum, agg("MEDIAN", SysTypeNum)}),
                         arr<bool>({false, false, true, true, false}), 1, 1, nullptr, 0, nullptr));
        auto rows = run_rows(a, pb.done(), {TYPE_I8, TYPE_NUM, TYPE_I8, TYPE_NUM, TYPE_NUM});
        EXPECT_EQ(rows, std::vector<std::string>{c.row});
        EXPECT_EQ(_curr_thd->err_no == ERR_AGG_NULLS_IGNORED, c.warned);
    }
}

// LISTAGG(w, ', ') WITHIN GROUP (ORDER BY k DESC): the row sort over the arguments and the
// ORDER BY expression (column 1 of the argument array); a NULL word is skipped.
TEST_F(AggrOp, ListaggOrderAndSeparator) {
    PlanBuild pb;
    auto* src = own(new TypedSource({TYPE_CHAR, TYPE_I8}, {{"b", "2"}, {"a", "1"}, {nullptr, "5"}, {"c", "3"}}));
    auto* key = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    key->col = 1;
    key->dir = 0;
    key->cmp = SysTypeI8->cmp;
    List* sep = lappend(nullptr, exprtest::k_text(", "));
    auto* a = own(new Aggr(curr_mem(), src, arr<Eval*>({src->col(0), src->col(1)}), 1,
                           arr<Aggre*>({agg("LISTAGG", SysTypeChar)}), nullptr, 1, 1, arr<CmpItem*>({key}), 1,
                           arr<List*>({sep})));
    EXPECT_EQ(run_rows(a, pb.done(), {TYPE_CHAR}), std::vector<std::string>{"c, b, a"});
    // an ORDER BY list or a separator cannot travel in the creation calls
    char* ws = new_ws(pb.done());
    EXPECT_EQ(numtest::raised([&] { a->run(ws, 1, 2, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr); }),
              ERR_NO_SUPPORT);
}

// Without an input each argument is evaluated once (COUNT(1) is 1, a NULL is skipped);
// a second next ends; begin after stop computes afresh; the null-row flag empties the row.
TEST_F(AggrOp, NoInputSecondNextAndBeginAfterStop) {
    PlanBuild pb;
    Aggre* cnt = agg("COUNT", SysTypeI8);
    auto* a = own(new Aggr(curr_mem(), nullptr, arr<Eval*>({exprtest::k_i8(1), exprtest::k_null(TYPE_I8)}), 2,
                           arr<Aggre*>({cnt, cnt}), nullptr, 1, 1, nullptr, 0, nullptr));
    char* ws = new_ws(pb.done());
    a->init(ws);
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(pass(a, ws, {TYPE_I8}), std::vector<std::string>{"1,0"});
        EXPECT_EQ(a->next(ws), 0);
        a->stop(ws);
    }
    EXPECT_TRUE(a->begin(ws));
    a->state(ws)->no_row = 1;
    ASSERT_EQ(a->next(ws), 1);
    EXPECT_EQ(row_of(a, ws, {TYPE_I8}), "N,N");
    a->stop(ws);
    a->clean(ws);
    a->clean(ws);
}

TEST_F(AggrOp, DistributedLevels) {
    Aggre* cnt = agg("COUNT", SysTypeI8);
    Aggre* med = agg("MEDIAN", SysTypeNum);
    EXPECT_EQ(aggr_dist_levels(arr<Aggre*>({cnt, cnt}), arr<bool>({false, false}), 2), 2);
    EXPECT_EQ(aggr_dist_levels(arr<Aggre*>({cnt, cnt}), arr<bool>({false, true}), 2), 1);
    EXPECT_EQ(aggr_dist_levels(arr<Aggre*>({cnt, med}), nullptr, 2), 1);  // a median is never merged
}

}  // namespace
