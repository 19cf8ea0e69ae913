// test_order_merge.cpp: the sort operator (order, DISTINCT of adjacent byte-equal rows,
// the tie limit, re-reading without the input, label and rewind, marks, a spilled sort)
// and the merge join over sorted inputs (groups read again, NULL keys, left and full
// joins, the join filter rejecting a whole group), against the nested-loop join.
#include "exec/join/merge_join.h"
#include "exec/join/nest_join.h"
#include "exec/order/order_by.h"
#include "exec_test_util.h"
#include "spill_fixture.h"
#include "types/scalar/decimal.h"

using namespace exectest;

namespace {

int i8_cmp(const void* a, int, const void* b, int) {
    int64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x < y ? -1 : x > y;
}

struct OrderMerge : OpSpillFixture {
    CmpItem* key(int col, SortCmpFn f = i8_cmp, CmpItem* next = nullptr) {
        CmpItem* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
        k->col = col;
        k->dir = 1;
        k->cmp = f;
        k->nulls_first = true;
        k->next = next;
        return k;
    }
    OrderBy* order(MemSource* in, CmpItem* k, int ties = 0, bool distinct = false, bool marking = false,
                   TypeID t = TYPE_I8) {
        return new OrderBy(in, in->col_num, cols_of({{in, t}}), k, ties, distinct, false, marking);
    }
};

TEST_F(OrderMerge, OrderDistinctAndTies) {
    {
        PlanBuild pb;
        MemSource in(2, {{I(3), I(1)}, {I(1), I(1)}, {NUL, I(2)}, {I(2), I(2)}, {I(1), I(1)}, {I(2), I(3)}});
        OrderBy* o = order(&in, key(0, i8_cmp, key(1)));
        EXPECT_EQ(run_plan(o, pb.done()), (std::vector<std::string>{"N,2", "1,1", "1,1", "2,2", "2,3", "3,1"}));
        delete o;
        // DISTINCT drops only a row byte-equal to the one before it
        OrderBy* d = order(&in, key(0, i8_cmp, key(1)), 0, true);
        EXPECT_EQ(run_plan(d, pb.done()), (std::vector<std::string>{"N,2", "1,1", "2,2", "2,3", "3,1"}));
        delete d;
    }
    // tie limit 2 over 1, 2, 2, 2, 3
    PlanBuild pb;
    MemSource in(2, {{I(2), I(1)}, {I(3), I(0)}, {I(1), I(0)}, {I(2), I(2)}, {I(2), I(3)}});
    OrderBy* t = order(&in, key(0), 2);
    auto rows = run_plan(t, pb.done());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "1,0");
    EXPECT_EQ(rows[3].substr(0, 2), "2,");
    delete t;
}

TEST_F(OrderMerge, RereadLabelRewindAndMarks) {
    PlanBuild pb;
    MemSource in(1, {{I(4)}, {I(2)}, {I(3)}, {I(1)}});
    OrderBy* o = order(&in, key(0), 0, false, true);
    char* ws = new_ws(pb.done());
    o->init(ws);
    ASSERT_TRUE(o->begin(ws));
    ASSERT_TRUE(o->next(ws));
    ASSERT_TRUE(o->next(ws));  // 2
    o->label(ws);
    o->mark(ws);
    ASSERT_TRUE(o->next(ws));  // 3
    EXPECT_FALSE(o->marked(ws));
    o->rewind(ws);
    EXPECT_EQ(row_text(o, ws), "2");
    EXPECT_TRUE(o->marked(ws));
    ASSERT_TRUE(o->next(ws));
    EXPECT_EQ(row_text(o, ws), "3");
    // a second begin without stop reads the sorted rows again, not the input
    int nexts = in.nexts;
    ASSERT_TRUE(o->begin(ws));
    std::vector<std::string> again;
    while (o->next(ws)) again.push_back(row_text(o, ws));
    EXPECT_EQ(again, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(in.nexts, nexts);
    o->stop(ws);
    ASSERT_TRUE(o->begin(ws));  // after stop the input is read again
    EXPECT_GT(in.nexts, nexts);
    o->stop(ws);
    o->clean(ws);
    delete o;

    // no rows: begin true, next false; begin of an input reporting none: false
    MemSource none(1, {});
    OrderBy* e = order(&none, key(0));
    char* w2 = new_ws(pb.done());
    e->init(w2);
    EXPECT_FALSE(e->begin(w2));
    e->stop(w2);
    e->clean(w2);
    delete e;
}

// Rows sorted through spill files come out as from memory.
TEST_F(OrderMerge, SpilledSort) {
    PlanBuild pb;
    std::vector<TRow> rows;
    for (int i = 0; i < 30000; i++) rows.push_back({I((i * 7919) % 30011), I(i)});
    MemSource in(2, rows);
    OrderBy* o = order(&in, key(0));
    refuse_sga_after(1);
    auto got = run_plan(o, pb.done());
    ASSERT_EQ(got.size(), rows.size());
    int64_t last = -1;
    for (auto& r : got) {
        int64_t k = std::stoll(r.substr(0, r.find(',')));
        EXPECT_LE(last, k);
        last = k;
    }
    delete o;
}

std::vector<std::string> merge_rows(const std::vector<TRow>& A, const std::vector<TRow>& B, JType jt, TypeID t,
                                    Eval* jfilter_extra = nullptr) {
    PlanBuild pb;
    MemSource a0(2, A), b0(2, B);
    SortCmpFn f = t == TYPE_NUM ? numeric_cmp : i8_cmp;
    auto k = [&](int col) {
        CmpItem* c = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
        c->col = col;
        c->dir = 1;
        c->cmp = f;
        c->nulls_first = true;
        return c;
    };
    OrderBy oa(&a0, 2, cols_of({{&a0, t}}), k(0), 0, false);
    OrderBy ob(&b0, 2, cols_of({{&b0, t}}), k(0), 0, false, false, true);
    Eval* ok[1] = {col(&oa, 0, t)};
    Eval* ik[1] = {col(&ob, 0, t)};
    SortCmpFn cmps[1] = {f};
    Eval* jf = jfilter_extra ? jfilter_extra : eq(col(&oa, 0, t), col(&ob, 0, t));
    MergeJoin m(4, cols_of({{&oa, t}, {&ob, t}}), &oa, &ob, 1, ok, ik, cmps, jf, nullptr, jt);
    return sorted(run_plan(&m, pb.done(), t));
}
std::vector<std::string> nest_rows(const std::vector<TRow>& A, const std::vector<TRow>& B, JType jt, TypeID t) {
    PlanBuild pb;
    MemSource a(2, A), b(2, B);
    NestJoin j(4, cols_of({{&a, t}, {&b, t}}), &a, &b, eq(col(&a, 0, t), col(&b, 0, t)), nullptr, jt, true);
    return sorted(run_plan(&j, pb.done(), t));
}

TEST_F(OrderMerge, MergeJoinAgainstNestedLoop) {
    // outer 1, 2, 2 against inner 2, 2, 3: four rows, the second outer 2 re-reading the group
    std::vector<TRow> A = {{I(1), I(10)}, {I(2), I(20)}, {I(2), I(21)}};
    std::vector<TRow> B = {{I(2), I(200)}, {I(2), I(201)}, {I(3), I(300)}};
    EXPECT_EQ(merge_rows(A, B, JOIN_INNER, TYPE_I8).size(), 4u);
    std::vector<TRow> An = {{N("1.0"), N("1")}, {N("0"), N("2")}, {NUL, N("3")}, {N("2"), N("4")}, {N("2"), N("5")}};
    std::vector<TRow> Bn = {{N("1.00"), N("5")}, {N("-0"), N("6")}, {NUL, N("7")}, {N("3"), N("8")}, {N("2"), N("9")}};
    std::vector<TRow> Ai = {{I(1), I(1)}, {NUL, I(2)}, {I(2), I(3)}, {I(2), I(4)}, {I(5), I(5)}};
    std::vector<TRow> Bi = {{NUL, I(6)}, {I(2), I(7)}, {I(2), I(8)}, {I(4), I(9)}, {I(5), I(10)}, {I(9), I(11)}};
    for (JType jt : {JOIN_INNER, JOIN_LEFT, JOIN_FULL}) {
        EXPECT_EQ(merge_rows(A, B, jt, TYPE_I8), nest_rows(A, B, jt, TYPE_I8)) << jt;
        EXPECT_EQ(merge_rows(Ai, Bi, jt, TYPE_I8), nest_rows(Ai, Bi, jt, TYPE_I8)) << jt;
        EXPECT_EQ(merge_rows(An, Bn, jt, TYPE_NUM), nest_rows(An, Bn, jt, TYPE_NUM)) << jt;
        EXPECT_EQ(merge_rows(Ai, {}, jt, TYPE_I8), nest_rows(Ai, {}, jt, TYPE_I8)) << jt;
        EXPECT_EQ(merge_rows({}, Bi, jt, TYPE_I8), nest_rows({}, Bi, jt, TYPE_I8)) << jt;
    }
}

// A left join whose equal-key candidates all fail the join filter null-extends the outer
// row, as the nested-loop and hash joins do.
TEST_F(OrderMerge, GroupFailingTheJoinFilterIsNullExtended) {
    std::vector<TRow> A = {{I(2), I(1)}};
    std::vector<TRow> B = {{I(2), I(5)}, {I(2), I(6)}};
    auto rows = merge_rows(A, B, JOIN_LEFT, TYPE_I8, k_bool(0));
    EXPECT_EQ(rows, (std::vector<std::string>{"2,1,N,N"}));
    rows = merge_rows(A, B, JOIN_FULL, TYPE_I8, k_bool(0));
    EXPECT_EQ(rows, (std::vector<std::string>{"2,1,N,N", "N,N,2,5", "N,N,2,6"}));
}

}  // namespace
