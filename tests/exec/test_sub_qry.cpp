// test_sub_qry.cpp: the sub-query scan: the stop condition before the outputs, the filter
// after them, the call count per next call surviving a second begin, the constant filter,
// and the distributed form refused until ejectors exist.
#include "exec/subquery/sub_qry.h"
#include "exec_test_util.h"

using namespace exectest;

namespace {

struct SubQryTest : ::testing::Test {
    void SetUp() override {
        ensure_type_registry();
        init_exec_seams();
    }
};

Eval** outs(Eval* e) {
    Eval** a = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*)));
    a[0] = e;
    return a;
}

TEST_F(SubQryTest, StopConditionFilterAndCallCount) {
    PlanBuild pb;
    MemSource in(1, {{I(1)}, {I(2)}, {I(9)}, {I(3)}, {I(4)}});
    SubQry q(1, outs(col(&in, 0)), &in);
    q.stop_cond = op("<", col(&in, 0), exprtest::k_i8(5));  // fails on the third row
    EXPECT_EQ(run_plan(&q, pb.done()), (std::vector<std::string>{"1", "2"}));

    // A filter rejecting rows: one next reads several input rows, the count grows by one.
    MemSource in2(1, {{I(1)}, {I(2)}, {I(3)}, {I(4)}});
    SubQry f(1, outs(col(&in2, 0)), &in2);
    f.filter2 = op(">", col(&f, 0), exprtest::k_i8(2));
    char* ws = new_ws(pb.done());
    f.init(ws);
    ASSERT_TRUE(f.begin(ws));
    ASSERT_TRUE(f.next(ws));
    EXPECT_EQ(row_text(&f, ws), "3");
    EXPECT_EQ(f.state(ws)->n_rows, 1);
    EXPECT_EQ(in2.nexts, 3);
    f.stop(ws);
    // A second begin continues the numbering.
    ASSERT_TRUE(f.begin(ws));
    ASSERT_TRUE(f.next(ws));
    EXPECT_EQ(f.state(ws)->n_rows, 2);
    f.stop(ws);
    f.clean(ws);
}

TEST_F(SubQryTest, ConstantFilterAndDistributedForm) {
    for (Eval* c : {k_bool(0), exprtest::k_null(TYPE_BOOL)}) {
        PlanBuild pb;
        MemSource in(1, {{I(1)}});
        SubQry q(1, outs(col(&in, 0)), &in);
        q.filter2 = c;
        char* ws = new_ws(pb.done());
        q.init(ws);
        EXPECT_EQ(q.begin(ws), 0);
        EXPECT_EQ(q.next(ws), 0);
        EXPECT_EQ(in.begins, 0);
        EXPECT_EQ(numtest::raised([&] { q.run(ws, 1, 0, nullptr, 1, 0, 6, 0, nullptr, nullptr, nullptr); }),
                  ERR_NO_SUPPORT);
        q.stop(ws);
        q.clean(ws);
    }
}

}  // namespace
