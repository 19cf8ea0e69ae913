// The nested-loop join ejector: every join type over two producer pipes, the edge cases
// of empty sides and of a filter rejecting a qualifying pair, and an error that ends the
// run with its file deleted.
#include "exec/join/nest_join_ej.h"

#include "join_ej_fixture.h"

namespace {

using NestJoinEjTest = JoinEjTest;

// inner (in-pipe 2) {a, b}; outer (in-pipe 1) {a, b}; pairs join on equal a.
const Rows kInner = {{1, 10}, {2, 20}, {2, 21}, {4, 40}};
const Rows kOuter = {{1, 100}, {2, 200}, {3, 300}};

TEST_F(NestJoinEjTest, JoinTypesInArrivalOrder) {
    struct Case {
        const char* name;
        JType type;
        Rows inner, outer;
        Eval* filter;
        Rows want;
    };
    std::vector<Case> cases = {
        {"inner", JOIN_INNER, kInner, kOuter, nullptr, {{1, 100, 1, 10}, {2, 200, 2, 20}, {2, 200, 2, 21}}},
        // the filter is not applied to an inner join
        {"inner ignores the filter", JOIN_INNER, kInner, kOuter, inner_b_not(20),
         {{1, 100, 1, 10}, {2, 200, 2, 20}, {2, 200, 2, 21}}},
        {"left", JOIN_LEFT, kInner, kOuter, nullptr,
         {{1, 100, 1, 10}, {2, 200, 2, 20}, {2, 200, 2, 21}, {3, 300, NUL, NUL}}},
        {"full", JOIN_FULL, kInner, kOuter, nullptr,
         {{1, 100, 1, 10}, {2, 200, 2, 20}, {2, 200, 2, 21}, {3, 300, NUL, NUL}, {NUL, NUL, 4, 40}}},
        // a qualifying pair the filter rejects still matches both rows: no NULL-extended
        // row for outer 1, and inner 1 is not produced as unmatched
        {"left, pair rejected", JOIN_LEFT, kInner, kOuter, inner_b_not(10),
         {{2, 200, 2, 20}, {2, 200, 2, 21}, {3, 300, NUL, NUL}}},
        {"full, pair rejected", JOIN_FULL, kInner, kOuter, inner_b_not(10),
         {{2, 200, 2, 20}, {2, 200, 2, 21}, {3, 300, NUL, NUL}, {NUL, NUL, 4, 40}}},
        // the filter also decides the NULL-extended rows
        {"full, filter on outer b", JOIN_FULL, kInner, kOuter, outer_b_not(300),
         {{1, 100, 1, 10}, {2, 200, 2, 20}, {2, 200, 2, 21}, {NUL, NUL, 4, 40}}},
        {"inner, no inner rows", JOIN_INNER, {}, kOuter, nullptr, {}},
        {"left, no inner rows", JOIN_LEFT, {}, kOuter, nullptr,
         {{1, 100, NUL, NUL}, {2, 200, NUL, NUL}, {3, 300, NUL, NUL}}},
        {"full, no inner rows", JOIN_FULL, {}, kOuter, nullptr,
         {{1, 100, NUL, NUL}, {2, 200, NUL, NUL}, {3, 300, NUL, NUL}}},
        {"inner, no outer rows", JOIN_INNER, kInner, {}, nullptr, {}},
        {"left, no outer rows", JOIN_LEFT, kInner, {}, nullptr, {}},
        {"full, no outer rows", JOIN_FULL, kInner, {}, inner_b_not(20),
         {{NUL, NUL, 1, 10}, {NUL, NUL, 2, 21}, {NUL, NUL, 4, 40}}},
        // an inner row matched by several outer rows: once per pair, never unmatched
        {"full, one inner row for all", JOIN_FULL, {{2, 7}}, {{2, 1}, {2, 2}, {5, 3}}, nullptr,
         {{2, 1, 2, 7}, {2, 2, 2, 7}, {5, 3, NUL, NUL}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        auto* e = keep(ej_new<NestJoinEj>(q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 4, both_sides(),
                                          c.filter, keys_equal(), c.type, 1, 1));
        send_all(2, c.inner);
        send_all(1, c.outer);
        EXPECT_EQ(run(e), c.want);
        EXPECT_EQ(thread_resources(), 0);  // the file went with the run
    }
}

// Without producers of in-pipe 2 the ejector has one in-pipe and no inner rows; the file
// re-read for every outer row holds rows past one buffer.
TEST_F(NestJoinEjTest, NoInnerPipeAndManyInnerRows) {
    auto* e = keep(ej_new<NestJoinEj>(q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 4, both_sides(),
                                      nullptr, keys_equal(), JOIN_LEFT, 0, 1));
    EXPECT_EQ(e->in_num, 1);
    send_all(1, {{1, 1}, {2, 2}});
    EXPECT_EQ(run(e), (Rows{{1, 1, NUL, NUL}, {2, 2, NUL, NUL}}));

    fresh();
    auto* f = keep(ej_new<NestJoinEj>(q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 4, both_sides(),
                                      nullptr, keys_equal(), JOIN_FULL, 1, 1));
    Rows inner;
    for (int i = 0; i < 3000; i++) inner.push_back({i, i});
    send_all(2, inner);
    send_all(1, {{2999, 0}, {0, 0}, {-1, 0}});
    Rows got = run(f);
    ASSERT_EQ(got.size(), 3000u + 1);
    EXPECT_EQ(got[0], (Rows::value_type{2999, 0, 2999, 2999}));
    EXPECT_EQ(got[1], (Rows::value_type{0, 0, 0, 0}));
    EXPECT_EQ(got[2], (Rows::value_type{-1, 0, NUL, NUL}));
    EXPECT_EQ(got[3], (Rows::value_type{NUL, NUL, 1, 1}));  // unmatched inner rows in arrival order
    EXPECT_EQ(got.back(), (Rows::value_type{NUL, NUL, 2998, 2998}));
}

// A producer's error ends the run: it is raised and the file is already deleted.
TEST_F(NestJoinEjTest, AnErrorEndsTheRunWithTheFileDeleted) {
    for (int pipe : {2, 1}) {
        SCOPED_TRACE(pipe);
        fresh();
        auto* e = keep(ej_new<NestJoinEj>(q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 4, both_sides(),
                                          nullptr, keys_equal(), JOIN_FULL, 1, 1));
        send(2, {1, 1});
        if (pipe == 1) {
            feed[2]->end_eject();
            send(1, {1, 1});
        }
        feed[pipe]->eject_error(ERR_LVL_ERROR, ERR_STORE_DISK_ALLOC);
        EXPECT_EQ(run_error(e), ERR_STORE_DISK_ALLOC);
        EXPECT_EQ(thread_resources(), 0);
    }
}

}  // namespace
