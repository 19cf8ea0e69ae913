// test_nest_join.cpp: the nested-loop join over in-memory sources: every join type with
// empty and non-empty inputs, the post filter, the matched indicator (also for inner rows
// held in the spill file, and per execution), the constant shortcut, 1,001 inner rows
// joining from the spill file as from memory, the right join, and a cancel.
#include <algorithm>

#include "exec/join/nest_join.h"
#include "exec_test_util.h"
#include "spill_fixture.h"

using namespace exectest;

namespace {

struct NestJoinTest : OpSpillFixture {};

struct JoinCase {
    const char* name;
    JType type;
    std::vector<TRow> a, b;
    std::vector<std::string> want;
};

NestJoin* make_join(MemSource* a, MemSource* b, JType t, Eval* post = nullptr, bool hold = true) {
    Eval** out = cols_of({{a, TYPE_I8}, {b, TYPE_I8}});
    return new NestJoin(4, out, a, b, eq(col(a, 0), col(b, 0)), post, t, hold);
}

TEST_F(NestJoinTest, JoinTypes) {
    std::vector<TRow> A = {{I(1), I(10)}, {I(2), I(20)}, {NUL, I(30)}, {I(2), I(21)}};
    std::vector<TRow> B = {{I(2), I(200)}, {I(3), I(300)}, {NUL, I(400)}};
    JoinCase cases[] = {
        {"inner", JOIN_INNER, A, B, {"2,20,2,200", "2,21,2,200"}},
        {"left", JOIN_LEFT, A, B, {"1,10,N,N", "2,20,2,200", "N,30,N,N", "2,21,2,200"}},
        {"full", JOIN_FULL, A, B, {"1,10,N,N", "2,20,2,200", "N,30,N,N", "2,21,2,200", "N,N,3,300", "N,N,N,400"}},
        {"left, empty inner", JOIN_LEFT, A, {}, {"1,10,N,N", "2,20,N,N", "N,30,N,N", "2,21,N,N"}},
        {"full, empty outer", JOIN_FULL, {}, B, {"N,N,2,200", "N,N,3,300", "N,N,N,400"}},
        {"inner, empty inner", JOIN_INNER, A, {}, {}},
        {"full, both empty", JOIN_FULL, {}, {}, {}},
    };
    for (auto& c : cases) {
        for (bool hold : {true, false}) {
            if (c.type == JOIN_FULL && !hold) continue;
            PlanBuild pb;
            MemSource a(2, c.a), b(2, c.b);
            NestJoin* j = make_join(&a, &b, c.type, nullptr, hold);
            EXPECT_EQ(run_plan(j, pb.done()), c.want) << c.name << " hold " << hold;
            if (c.type == JOIN_INNER && c.b.empty()) {
                EXPECT_EQ(a.nexts, 1) << "outer read only for its first row";
            }
            delete j;
        }
    }
}

// (x JOIN_RIGHT y) is kept as (y JOIN_LEFT x): the rows of y without a match come out
// with x's columns NULL.
TEST_F(NestJoinTest, RightJoinExchangesInputs) {
    PlanBuild pb;
    MemSource x(1, {{I(1)}, {I(2)}}), y(1, {{I(2)}, {I(5)}});
    Eval** out = cols_of({{&x, TYPE_I8}, {&y, TYPE_I8}});
    NestJoin j(2, out, &x, &y, eq(col(&x, 0), col(&y, 0)), nullptr, JOIN_RIGHT, true);
    EXPECT_EQ(j.jtype, JOIN_LEFT);
    EXPECT_EQ(j.outer, &y);
    EXPECT_EQ(run_plan(&j, pb.done()), (std::vector<std::string>{"2,2", "N,5"}));
}

// The post filter rejecting the only match leaves that outer row out (no null extension).
TEST_F(NestJoinTest, PostFilterRejectingTheOnlyMatch) {
    PlanBuild pb;
    MemSource a(2, {{I(1), I(10)}, {I(2), I(20)}}), b(2, {{I(1), I(7)}, {I(2), I(8)}});
    Eval* post = op("<>", col(&b, 1), exprtest::k_i8(7));
    NestJoin* j = make_join(&a, &b, JOIN_LEFT, post);
    EXPECT_EQ(run_plan(j, pb.done()), (std::vector<std::string>{"2,20,2,8"}));
    delete j;
}

// Rows are asked for only between init and clean: an operator read before its init, or
// after its clean freed the output row, ends the process instead of writing through it.
TEST_F(NestJoinTest, NextOutsideInitAndCleanEndsTheProcess) {
    PlanBuild pb;
    MemSource a(2, {{I(1), I(10)}}), b(2, {{I(1), I(7)}});
    NestJoin* j = make_join(&a, &b, JOIN_INNER);
    char* ws = new_ws(pb.done());
    EXPECT_DEATH(j->next(ws), "assertion failed: op->col_num == 0 \\|\\| op->state\\(ws\\)->row != nullptr");
    j->init(ws);
    ASSERT_TRUE(j->begin(ws));
    EXPECT_EQ(j->next(ws), 1);
    j->stop(ws);
    j->clean(ws);
    EXPECT_DEATH(j->next(ws), "assertion failed: op->col_num == 0");
    delete j;
}

// A constant FALSE or NULL filter ends begin without touching an input.
TEST_F(NestJoinTest, ConstantFilterReadsNoInput) {
    for (Eval* c : {k_bool(0), exprtest::k_null(TYPE_BOOL)}) {
        for (JType t : {JOIN_INNER, JOIN_LEFT}) {
            PlanBuild pb;
            MemSource a(1, {{I(1)}}), b(1, {{I(1)}});
            Eval** out = cols_of({{&a, TYPE_I8}, {&b, TYPE_I8}});
            // inner: the join filter; left: the post filter
            NestJoin j(2, out, &a, &b, t == JOIN_INNER ? c : nullptr, t == JOIN_LEFT ? c : nullptr, t, true);
            char* ws = new_ws(pb.done());
            j.init(ws);
            EXPECT_EQ(j.begin(ws), 0);
            EXPECT_EQ(j.next(ws), 0);
            EXPECT_EQ(a.begins + b.begins, 0);
            j.stop(ws);
            j.clean(ws);
        }
    }
}

// Left join: the indicator counts the outer row's matches so far (1, 2, 3, ...) and is at
// least 2 for an inner row matched by an earlier outer row; with 1,001 inner rows the row
// from the spill file joins and is marked like the others.
TEST_F(NestJoinTest, MatchedIndicatorAndSpilledInnerRows) {
    for (int n_inner : {3, 1001, 1500}) {
        PlanBuild pb;
        std::vector<TRow> inner;
        for (int i = 1; i <= n_inner; i++) inner.push_back({I(i % 2 ? 1 : i), I(i)});
        MemSource a(2, {{I(1), I(0)}, {I(1), I(1)}, {I(n_inner), I(2)}}), b(2, inner);
        NestJoin* j = make_join(&a, &b, JOIN_LEFT);
        char* ws = new_ws(pb.done());
        j->init(ws);
        ASSERT_TRUE(j->begin(ws));
        std::vector<int> m;
        std::vector<std::string> rows;
        while (j->next(ws)) {
            m.push_back(j->get_matched(ws));
            rows.push_back(row_text(j, ws));
        }
        int odd = (n_inner + 1) / 2;
        ASSERT_EQ(int(m.size()), 2 * odd + 1) << n_inner;
        for (int i = 0; i < odd; i++) EXPECT_EQ(m[size_t(i)], i + 1);
        for (int i = odd; i < 2 * odd; i++) EXPECT_EQ(m[size_t(i)], std::max(i - odd + 1, 2));
        // the last inner row (from the spill file beyond 1,000) joins the third outer row
        if (n_inner % 2 == 0) {
            EXPECT_EQ(rows.back(),
                      std::to_string(n_inner) + ",2," + std::to_string(n_inner) + "," + std::to_string(n_inner));
            EXPECT_EQ(m.back(), 1);
        }
        j->stop(ws);
        j->stop(ws);
        j->clean(ws);
        delete j;
    }
    EXPECT_EQ(thread_resources(), 0);
}

// A full join over 1,001 inner rows returns the unmatched ones (memory and spill file)
// exactly once, after all outer rows, in held order.
TEST_F(NestJoinTest, FullJoinUnmatchedFromSpillFile) {
    PlanBuild pb;
    std::vector<TRow> inner;
    for (int i = 1; i <= 1001; i++) inner.push_back({I(i), I(i)});
    MemSource a(2, {{I(5), I(0)}, {I(1001), I(0)}}), b(2, inner);
    NestJoin* j = make_join(&a, &b, JOIN_FULL);
    auto rows = run_plan(j, pb.done());
    ASSERT_EQ(rows.size(), 1001u);
    EXPECT_EQ(rows[0], "5,0,5,5");
    EXPECT_EQ(rows[1], "1001,0,1001,1001");
    EXPECT_EQ(rows[2], "N,N,1,1");
    EXPECT_EQ(rows.back(), "N,N,1000,1000");
    delete j;
}

// Two interleaved executions of one plan keep their own matched indicators.
TEST_F(NestJoinTest, InterleavedExecutionsKeepTheirMatchedIndicator) {
    PlanBuild pb;
    MemSource a(2, {{I(1), I(0)}, {I(1), I(1)}}), b(2, {{I(1), I(9)}});
    NestJoin* j = make_join(&a, &b, JOIN_LEFT);
    char* w1 = new_ws(pb.done());
    char* w2 = new_ws(pb.done());
    j->init(w1), j->init(w2);
    ASSERT_TRUE(j->begin(w1));
    ASSERT_TRUE(j->next(w1));
    ASSERT_TRUE(j->next(w1));
    EXPECT_EQ(j->get_matched(w1), 2);
    ASSERT_TRUE(j->begin(w2));
    ASSERT_TRUE(j->next(w2));
    EXPECT_EQ(j->get_matched(w2), 1);
    EXPECT_EQ(j->get_matched(w1), 2);
    for (char* w : {w1, w2}) j->stop(w), j->clean(w);
    delete j;
}

// The cancel request stops the join and raises (4, 1); another kill value is dropped.
TEST_F(NestJoinTest, CancelRequest) {
    PlanBuild pb;
    MemSource a(2, {{I(1), I(0)}, {I(1), I(1)}}), b(2, {{I(1), I(9)}});
    NestJoin* j = make_join(&a, &b, JOIN_INNER);
    char* ws = new_ws(pb.done());
    j->init(ws);
    ASSERT_TRUE(j->begin(ws));
    _curr_thd->kill_flag = 102;
    EXPECT_EQ(j->next(ws), 1);
    _curr_thd->kill_flag = 101;
    EXPECT_EQ(numtest::raised([&] { j->next(ws); }), ERR_ABORT);
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    EXPECT_EQ(a.stops, 1);
    j->stop(ws);
    j->clean(ws);
    delete j;
}

}  // namespace
