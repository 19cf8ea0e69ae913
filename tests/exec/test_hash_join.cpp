// test_hash_join.cpp: the hash join against the nested-loop join of the same inputs for
// every join type (NULL keys, NUMERIC keys of different scale), in memory and spilled to
// partitions; empty inputs, a pass after stop over a build input that gained rows, and
// the matched count per execution.
#include "exec/join/hash_join.h"
#include "exec/join/hash_table.h"
#include "exec/join/nest_join.h"
#include "exec_test_util.h"
#include "spill_fixture.h"

using namespace exectest;

namespace {

struct HashJoinTest : OpSpillFixture {};

Eval** keys1(Eval* e) {
    Eval** a = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*)));
    a[0] = e;
    return a;
}

// Joins a (probe, outer) with b (build, inner) on column 0 of type t; outputs a's then b's
// columns.
std::vector<std::string> hash_rows(const std::vector<TRow>& A, const std::vector<TRow>& B, JType jt, TypeID t,
                                   std::function<void(MemSource&)> tweak = nullptr) {
    PlanBuild pb;
    MemSource a(2, A), b(2, B);
    if (tweak) tweak(b);
    Eval** out = cols_of({{&a, t}, {&b, t}});
    HashJoin j(4, out, &a, &b, 1, keys1(col(&a, 0, t)), keys1(col(&b, 0, t)), eq(col(&a, 0, t), col(&b, 0, t)), nullptr,
               jt);
    return sorted(run_plan(&j, pb.done(), t));
}
std::vector<std::string> nest_rows(const std::vector<TRow>& A, const std::vector<TRow>& B, JType jt, TypeID t) {
    PlanBuild pb;
    MemSource a(2, A), b(2, B);
    Eval** out = cols_of({{&a, t}, {&b, t}});
    NestJoin j(4, out, &a, &b, eq(col(&a, 0, t), col(&b, 0, t)), nullptr, jt, true);
    return sorted(run_plan(&j, pb.done(), t));
}

const JType ALL_TYPES[] = {JOIN_INNER, JOIN_LEFT, JOIN_FULL, JOIN_RIGHT};

TEST_F(HashJoinTest, SameRowsAsNestedLoop) {
    std::vector<TRow> A = {{I(1), I(10)}, {I(2), I(20)}, {NUL, I(30)}, {I(2), I(21)}, {I(4), I(40)}};
    std::vector<TRow> B = {{I(2), I(200)}, {I(3), I(300)}, {NUL, I(400)}, {I(2), I(201)}};
    std::vector<TRow> An = {{N("1.0"), N("1")}, {N("0"), N("2")}, {NUL, N("3")}, {N("2"), N("4")}};
    std::vector<TRow> Bn = {{N("1.00"), N("5")}, {N("-0"), N("6")}, {NUL, N("7")}, {N("3"), N("8")}};
    size_t want_inner[] = {4, 2};
    for (JType jt : ALL_TYPES) {
        auto h = hash_rows(A, B, jt, TYPE_I8);
        EXPECT_EQ(h, nest_rows(A, B, jt, TYPE_I8)) << "type " << jt;
        auto hn = hash_rows(An, Bn, jt, TYPE_NUM);
        EXPECT_EQ(hn, nest_rows(An, Bn, jt, TYPE_NUM)) << "numeric, type " << jt;
        if (jt == JOIN_INNER) {
            EXPECT_EQ(h.size(), want_inner[0]);
            EXPECT_EQ(hn.size(), want_inner[1]);  // 1.0 = 1.00 and 0 = -0
        }
    }
    // empty inputs
    for (JType jt : ALL_TYPES) {
        EXPECT_EQ(hash_rows(A, {}, jt, TYPE_I8), nest_rows(A, {}, jt, TYPE_I8)) << jt;
        EXPECT_EQ(hash_rows({}, B, jt, TYPE_I8), nest_rows({}, B, jt, TYPE_I8)) << jt;
    }
    EXPECT_EQ(hash_rows(A, {}, JOIN_LEFT, TYPE_I8).size(), A.size());
    EXPECT_EQ(hash_rows({}, B, JOIN_FULL, TYPE_I8).size(), B.size());
}

// 2,001 build rows with the 2,001st refused work memory: both inputs go to partitions and
// every join type gives the in-memory result; a larger spill too. Nothing is left behind.
TEST_F(HashJoinTest, SpilledEqualsInMemory) {
    for (int n_build : {2001, 12000}) {
        std::vector<TRow> A, B;
        for (int i = 0; i < 300; i++) A.push_back({i % 7 == 0 ? NUL : I(i % 60), I(i)});
        for (int i = 0; i < n_build; i++) B.push_back({i % 11 == 0 ? NUL : I(i % 50), I(i)});
        for (JType jt : ALL_TYPES) {
            auto mem = hash_rows(A, B, jt, TYPE_I8);
            bool spilled = false;
            auto sp = hash_rows(A, B, jt, TYPE_I8, [&](MemSource& b) {
                b.on_next = [&, n_build](int64_t pos) {
                    if (n_build == 2001) {
                        if (pos == 2000) refuse_sga_after(0);  // the 2,001st row is refused
                    } else if (pos == 0) {
                        refuse_sga_after(1);
                    }
                    if (pos == -1) {
                        spilled = thread_resources() > 0;
                        refuse_sga_after(1000);
                    }
                };
            });
            EXPECT_TRUE(spilled) << n_build;
            EXPECT_EQ(sp, mem) << n_build << " type " << jt;
            if (jt == JOIN_INNER) {
                EXPECT_EQ(sp, nest_rows(A, B, jt, TYPE_I8));
            }
            EXPECT_EQ(thread_resources(), 0);
        }
    }
}

// begin after stop prepares again, so a build input that now has rows is joined (the end
// flag of the empty pass does not stay).
TEST_F(HashJoinTest, PassAfterStopSeesNewBuildRows) {
    PlanBuild pb;
    MemSource a(1, {{I(1)}, {I(2)}}), b(1, {});
    Eval** out = cols_of({{&a, TYPE_I8}, {&b, TYPE_I8}});
    HashJoin j(2, out, &a, &b, 1, keys1(col(&a, 0)), keys1(col(&b, 0)), eq(col(&a, 0), col(&b, 0)), nullptr,
               JOIN_INNER);
    char* ws = new_ws(pb.done());
    j.init(ws);
    EXPECT_EQ(j.begin(ws), 0);
    EXPECT_EQ(j.next(ws), 0);
    j.stop(ws);
    b.rows = {{I(2)}};
    ASSERT_EQ(j.begin(ws), 1);
    ASSERT_EQ(j.next(ws), 1);
    EXPECT_EQ(row_text(&j, ws), "2,2");
    EXPECT_GT(j.get_matched(ws), 0);
    EXPECT_EQ(j.next(ws), 0);
    j.stop(ws);
    j.clean(ws);
}

// Left join: a candidate of equal hash failing the join condition gives a null-extended
// row with matched 0; a joined row has a positive count; two executions keep their own.
TEST_F(HashJoinTest, MatchedCountPerExecution) {
    PlanBuild pb;
    MemSource a(2, {{I(1), I(1)}, {I(1), I(2)}}), b(2, {{I(1), I(1)}});
    Eval** out = cols_of({{&a, TYPE_I8}, {&b, TYPE_I8}});
    Eval* cond = make_bool_and(curr_mem(), eq(col(&a, 0), col(&b, 0)), eq(col(&a, 1), col(&b, 1)));
    HashJoin j(4, out, &a, &b, 1, keys1(col(&a, 0)), keys1(col(&b, 0)), cond, nullptr, JOIN_LEFT);
    char* w1 = new_ws(pb.done());
    char* w2 = new_ws(pb.done());
    j.init(w1), j.init(w2);
    ASSERT_TRUE(j.begin(w1));
    ASSERT_TRUE(j.next(w1));
    EXPECT_EQ(row_text(&j, w1), "1,1,1,1");
    EXPECT_EQ(j.get_matched(w1), 1);
    ASSERT_TRUE(j.begin(w2));
    ASSERT_TRUE(j.next(w2));
    ASSERT_TRUE(j.next(w1));
    EXPECT_EQ(row_text(&j, w1), "1,2,N,N");
    EXPECT_EQ(j.get_matched(w1), 0);
    EXPECT_EQ(j.get_matched(w2), 1);
    for (char* w : {w1, w2}) j.stop(w), j.clean(w);
}

}  // namespace
