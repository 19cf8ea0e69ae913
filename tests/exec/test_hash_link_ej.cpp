// The hash link ejector: the predicate kinds and comparison operators over sub-query rows
// with NULLs, in normal and reverse mode (the same answers), the rows sent byte for byte
// as received, the spill to partition files, and errors.
#include "exec/subquery/hash_link_ej.h"

#include <string.h>

#include <algorithm>

#include "exec/subquery/sub_lk.h"
#include "join_ej_fixture.h"

namespace {

// The key's hash, spread over every partition (NULL: 0).
uint32_t hash_of(const std::vector<int64_t>& row) {
    if (row[0] == NUL) return 0;
    uint32_t x = uint32_t(row[0]);
    x ^= x >> 16;
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    x *= 0xc2b2ae35u;
    return x ^ (x >> 16);
}

struct HashLinkEjTest : JoinEjTest {
    std::vector<std::vector<uint8_t>> sent_outer;  // the outer rows as sent, in order

    // Outer rows {a, b}: key a, compared value b. Sub-query rows {k, v}: key k compared
    // with a, v with b.
    HashLinkEj* make(int kind, int rop, int reverse, Eval* link_filter = nullptr, Eval* filter = nullptr,
                     int sub_senders = 1) {
        static int32_t cols[1] = {1};
        static SortCmpFn funcs[1];
        funcs[0] = SysTypeI8->cmp;
        return keep(ej_new<HashLinkEj>(q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, filter, kind, rop, 1,
                                       arr({slot_col(1, 1)}), cols, funcs, 1, arr({slot_col(0, 1)}), link_filter, 1,
                                       sub_senders, reverse));
    }
    void feed_rows(const Rows& outer, const Rows& sub) {
        for (auto& r : sub) {
            uint32_t h = hash_of(r);
            send(2, r, &h);
        }
        feed[2]->end_eject();
        for (auto& r : outer) {
            uint32_t h = hash_of(r);
            send(1, r, &h);
        }
        feed[1]->end_eject();
    }
    // Runs e; every row the sink got must be byte for byte an outer row as it was built.
    Rows run_checked(DataEj* e, const Rows& outer) {
        e->execute(nullptr);
        Rows out;
        while (SRow* r = sink->get_srow(1)) {
            int len = sink->row_len;
            std::vector<int64_t> row = {ejtest::col_i8(r, len, 0), ejtest::col_i8(r, len, 1)};
            EXPECT_NE(std::find(outer.begin(), outer.end(), row), outer.end());
            std::vector<bool> null = {row[0] == NUL, row[1] == NUL};
            int want_len = 0;
            SRow* want = ejtest::int_row(row, &want_len, null);
            EXPECT_EQ(len, want_len);
            EXPECT_EQ(memcmp(r, want, size_t(len)), 0) << "row " << row[0] << " not as received";
            mc_free(want);
            out.push_back(row);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

Rows sorted(Rows r) {
    std::sort(r.begin(), r.end());
    return r;
}

const Rows kOuter = {{1, 15}, {2, 5}, {3, 1}, {4, 7}, {5, 9}, {NUL, 1}};
const Rows kSub = {{1, 10}, {1, 20}, {2, 5}, {3, NUL}, {4, 7}};
const Rows kSubOne = {{2, 5}, {3, NUL}, {4, 7}, {NUL, 1}};  // at most one row per key

TEST_F(HashLinkEjTest, KindsAndOperatorsInBothModes) {
    struct Case {
        const char* name;
        int kind, rop;
        Rows sub;
        Eval* link_filter;
        Eval* filter;
        Rows want;  // outer rows that pass, sorted (NULL first)
    };
    std::vector<Case> cases = {
        {"EXISTS", SUBLK_EXISTS, 0, kSub, nullptr, nullptr, {{1, 15}, {2, 5}, {3, 1}, {4, 7}}},
        {"EXISTS, link filter", SUBLK_EXISTS, 0, kSub, outer_b_not(15), nullptr, {{2, 5}, {3, 1}, {4, 7}}},
        {"EXISTS, output filter", SUBLK_EXISTS, 0, kSub, nullptr, outer_b_not(5), {{1, 15}, {3, 1}, {4, 7}}},
        {"NOT EXISTS", SUBLK_NOT_EXISTS, 0, kSub, nullptr, nullptr, {{NUL, 1}, {5, 9}}},
        {"> ANY", SUBLK_ANY, ROP_GT, kSub, nullptr, nullptr, {{1, 15}}},
        {">= ANY", SUBLK_ANY, ROP_GE, kSub, nullptr, nullptr, {{1, 15}, {2, 5}, {4, 7}}},
        {"= ANY", SUBLK_ANY, ROP_EQ, kSub, nullptr, nullptr, {{2, 5}, {4, 7}}},
        // a NULL compared value is no match for ALL: the outer row fails
        {"<> ALL", SUBLK_ALL, ROP_NE, kSub, nullptr, nullptr, {{NUL, 1}, {1, 15}, {5, 9}}},
        {"< ALL", SUBLK_ALL, ROP_LT, kSub, nullptr, nullptr, {{NUL, 1}, {5, 9}}},
        {"single row", SUBLK_EXISTS_ONE, 0, kSubOne, nullptr, nullptr, {{2, 5}, {3, 1}, {4, 7}}},
        {"= single-row value", SUBLK_COMPARE, ROP_EQ, kSubOne, nullptr, nullptr, {{2, 5}, {4, 7}}},
        {"<= row", SUBLK_ROW, ROP_LE, kSubOne, nullptr, nullptr, {{2, 5}, {4, 7}}},
        {"UNIQUE", SUBLK_UNIQUE, 0, kSub, nullptr, nullptr, {{NUL, 1}, {2, 5}, {3, 1}, {4, 7}, {5, 9}}},
        {"scalar value never passes", SUBLK_EXPR, 0, kSub, nullptr, nullptr, {}},
        {"unknown kind", 42, 0, kSub, nullptr, nullptr, {}},
        {"unknown operator", SUBLK_ANY, 9, kSub, nullptr, nullptr, {}},
        // no sub-query rows: the answer over the empty set
        {"empty: NOT EXISTS", SUBLK_NOT_EXISTS, 0, {}, nullptr, nullptr, sorted(kOuter)},
        {"empty: ALL", SUBLK_ALL, ROP_EQ, {}, nullptr, nullptr, sorted(kOuter)},
        {"empty: UNIQUE", SUBLK_UNIQUE, 0, {}, nullptr, nullptr, sorted(kOuter)},
        {"empty: EXISTS", SUBLK_EXISTS, 0, {}, nullptr, nullptr, {}},
        {"empty: single row", SUBLK_EXISTS_ONE, 0, {}, nullptr, nullptr, {}},
    };
    for (auto& c : cases) {
        for (int reverse : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << (reverse ? " reverse" : " normal"));
            fresh();
            HashLinkEj* e = make(c.kind, c.rop, reverse, c.link_filter, c.filter);
            feed_rows(kOuter, c.sub);
            EXPECT_EQ(run_checked(e, kOuter), c.want);
            EXPECT_EQ(e->tab.parti, nullptr);
        }
    }
}

// Without compared values ("=" over no pairs) every partner passes ANY and ALL.
TEST_F(HashLinkEjTest, NoComparedValues) {
    for (int kind : {SUBLK_ANY, SUBLK_ALL}) {
        fresh();
        auto* e = keep(ej_new<HashLinkEj>(q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, nullptr, kind, ROP_EQ,
                                          0, nullptr, nullptr, nullptr, 1, arr({slot_col(0, 1)}), nullptr, 1, 1, 0));
        feed_rows(kOuter, kSub);
        EXPECT_EQ(run_checked(e, kOuter), kind == SUBLK_ANY ? (Rows{{1, 15}, {2, 5}, {3, 1}, {4, 7}}) : sorted(kOuter));
    }
}

// NOT IN whose keys are the compared values, on the whole set (every sub-query row, no
// hashes on the wire): a NULL in the set passes no row, a NULL left value fails against
// a set that is not empty and passes an empty one; the reverse flag is ignored; after a
// spill the answers are the same.
TEST_F(HashLinkEjTest, NotInOverTheWholeSet) {
    static int32_t cols[1] = {0};
    static SortCmpFn funcs[1];
    funcs[0] = SysTypeI8->cmp;
    auto make_whole = [&] {
        Eval** a = arr({slot_col(0, 1)});
        return keep(ej_new<HashLinkEj>(q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, nullptr, SUBLK_ALL,
                                       ROP_NE, 1, a, cols, funcs, 1, a, nullptr, 1, 1, 1, HASH_LINK_WHOLE_SET));
    };
    auto feed_plain = [&](const Rows& outer, const Rows& sub) {
        send_all(2, sub);
        send_all(1, outer);
    };
    struct Case {
        const char* name;
        Rows sub;
        Rows want;
    } cases[] = {
        {"no NULL", {{1}, {3}, {9}}, {{2, 5}, {4, 7}, {5, 9}}},
        {"a NULL in the set", {{1}, {NUL}, {9}}, {}},
        {"the empty set", {}, sorted(kOuter)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        HashLinkEj* e = make_whole();
        EXPECT_EQ(e->reverse, 0);
        feed_plain(kOuter, c.sub);
        EXPECT_EQ(run_checked(e, kOuter), c.want);
    }
    refuse_sga_after(1);
    const int64_t m = 2 * (HASH_MEM_ROWS + sga_buff_len / 20 + 300);
    Rows outer{{NUL, 0}}, sub, odd;
    for (int64_t a = 0; a < m; a++) {
        outer.push_back({a, a});
        if (a % 2) odd.push_back({a, a});
        else sub.push_back({a});
    }
    fresh();
    HashLinkEj* e = make_whole();
    feed_plain(outer, sub);
    ASSERT_EQ(run_error(e), 0);
    ASSERT_NE(e->tab.parti, nullptr);
    EXPECT_EQ(sorted(collected()), odd);
}

// A second partner of a single-row kind is ERR_SUBQUERY_MANY_VALUES in both modes, also when only one of
// the two passes the comparison (a single-row sub-query that returned two rows).
TEST_F(HashLinkEjTest, SecondRowOfASingleRowKindIsAnError) {
    struct Case {
        int kind, rop;
        Rows sub;
    } cases[] = {{SUBLK_EXISTS_ONE, 0, kSub}, {SUBLK_COMPARE, ROP_EQ, {{2, 5}, {2, 6}}}, {SUBLK_ROW, ROP_EQ, {{2, 6}, {2, 5}}}};
    for (auto& c : cases) {
        for (int reverse : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.kind << (reverse ? " reverse" : " normal"));
            fresh();
            HashLinkEj* e = make(c.kind, c.rop, reverse);
            feed_rows(kOuter, c.sub);
            EXPECT_EQ(run_error(e), ERR_SUBQUERY_MANY_VALUES);
        }
    }
}

// When work memory refuses, the build side (sub-query rows, or outer rows in reverse
// mode) and the probe side go to partition files; the answers stay those of the rows.
TEST_F(HashLinkEjTest, SpillsInBothModesAndReleasesEverything) {
    refuse_sga_after(1);
    // the build side past the 2,000 rows and one block; a partition within one block
    const int64_t m = HASH_MEM_ROWS + sga_buff_len / 20 + 300;
    auto rows = [](int64_t n, Rows& outer, Rows& sub, Rows& even, Rows& odd) {
        for (int64_t a = 0; a < n; a++) {
            outer.push_back({a, a});
            (a % 2 ? odd : even).push_back({a, a});
        }
        for (int64_t k = 0; k < n; k += 2) sub.push_back({k, k});
    };
    Rows sub;
    for (int reverse : {0, 1}) {
        for (int kind : {SUBLK_ANY, SUBLK_NOT_EXISTS}) {
            SCOPED_TRACE(testing::Message() << kind << (reverse ? " reverse" : " normal"));
            Rows outer, even, odd;
            sub.clear();
            rows(reverse ? m : 2 * m, outer, sub, even, odd);
            fresh();
            HashLinkEj* e = make(kind, ROP_EQ, reverse);
            feed_rows(outer, sub);
            ASSERT_EQ(run_error(e), 0);
            ASSERT_NE(e->tab.parti, nullptr);
            Rows got = collected();
            EXPECT_EQ(sorted(got), kind == SUBLK_ANY ? even : odd);
            unreg_ejector(e);
            e->clear(nullptr);
            EXPECT_EQ(thread_resources(), 0);
            EXPECT_EQ(sga_blocks_held(), 0);
        }
    }
    // an error while the partitions are joined (a second row of a single-row kind):
    // raised, and clearing deletes every file and returns every block
    Rows outer, even, odd;
    sub.clear();
    rows(2 * m, outer, sub, even, odd);
    sub.push_back({0, 0});
    fresh();
    HashLinkEj* e = make(SUBLK_EXISTS_ONE, 0, 0);
    feed_rows(outer, sub);
    EXPECT_EQ(run_error(e), ERR_SUBQUERY_MANY_VALUES);
    EXPECT_NE(e->tab.parti, nullptr);
    EXPECT_GT(thread_resources(), 0);
    unreg_ejector(e);
    e->clear(nullptr);
    EXPECT_EQ(thread_resources(), 0);
    EXPECT_EQ(sga_blocks_held(), 0);
}

}  // namespace
