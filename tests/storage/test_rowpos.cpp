// test_rowpos.cpp: row-position lists: the set operations over sorted lists (and that they
// take over their inputs), the rotating-pivot sort, local positions and their order, the
// conversion of global positions through a fake global-store table, and the chunk sizes
// that local positions can address.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "core/settings.h"
#include "storage/raise_util.h"
#include "storage/sort/rowpos.h"

namespace {

XVector1K<long long> list_of(std::initializer_list<long long> v) {
    XVector1K<long long> l;
    for (long long x : v) l.append(x);
    return l;
}
template <class V>
auto vec_of(const V& l) {
    std::vector<std::decay_t<decltype(l[0])>> v;
    for (int i = 0; i < l.size(); i++) v.push_back(l[i]);
    return v;
}
using LL = std::vector<long long>;

TEST(RowPos, SetOperationsOverSortedLists) {
    struct Case {
        const char* what;
        std::initializer_list<long long> a, b;
        LL uni, inter, minus;
    };
    const long long T = (long long)(0xC0000001ull << 32);  // a temporary table's position: negative
    Case cases[] = {
        {"overlapping lists", {1, 3, 5}, {2, 3, 6}, {1, 2, 3, 5, 6}, {3}, {1, 5}},
        {"empty second operand", {1, 3}, {}, {1, 3}, {}, {1, 3}},
        {"empty first operand", {}, {4}, {4}, {}, {}},
        {"both empty", {}, {}, {}, {}, {}},
        {"temporary positions first", {T, 7}, {T + 1, 7}, {T, T + 1, 7}, {7}, {T}},
        {"repetitions in a", {2, 2, 4}, {2}, {2, 2, 4}, {2, 2}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vec_of(merge_rowpos_tab(list_of(c.a), list_of(c.b))), c.uni);
        EXPECT_EQ(vec_of(intersect_rowpos_tab(list_of(c.a), list_of(c.b))), c.inter);
        EXPECT_EQ(vec_of(minus_rowpos_tab(list_of(c.a), list_of(c.b))), c.minus);
    }
}

TEST(RowPos, SortPutsTemporaryPositionsFirstAndDistinctKeepsOneOfEach) {
    std::mt19937_64 rng(7);
    XVector1K<long long> l;
    LL expect;
    for (int i = 0; i < 5000; i++) {
        long long x = (long long)(rng() % 64) << 40;  // many duplicates, both signs
        if (i % 3 == 0) x = (long long)((0xC0000000ull + rng() % 4) << 32 | (rng() % 8));
        l.append(x);
        expect.push_back(x);
    }
    sort_rowpos_tab(l);
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(vec_of(l), expect);
    EXPECT_LT(l[0], 0);  // a temporary table's position
    distinct_rowpos_tab(l);
    expect.erase(std::unique(expect.begin(), expect.end()), expect.end());
    EXPECT_EQ(vec_of(l), expect);
    l.clear();

    // An already sorted list of 1024 keeps its order; lists of 0 and 1 are left alone.
    XVector1K<long long> s;
    for (int i = 0; i < 1024; i++) s.append(i);
    sort_rowpos_tab(s);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(s[i], i);
    s.clear();
    sort_rowpos_tab(s);
    s.append(9);
    sort_rowpos_tab(s);
    EXPECT_EQ(s[0], 9);
    s.clear();
}

TEST(RowPos, SetOperationsTakeOverTheirInputs) {
    XVector1K<long long> a = list_of({1, 2}), b = list_of({2});
    XVector1K<long long> r = merge_rowpos_tab(a, b);
    EXPECT_EQ(vec_of(r), (LL{1, 2}));
    r.clear();
    XVector1K<LPos> x, y;
    x.append(make_lpos(1, 5, 0, 1));
    y.append(make_lpos(1, 5, 0, 1));
    XVector1K<LPos> m = merge_lpos_tab(x, y);
    EXPECT_EQ(x.size(), 0);
    EXPECT_EQ(y.size(), 0);
    EXPECT_EQ(x.pages, nullptr);
    EXPECT_EQ(m.size(), 1);
    m.clear();
}

TEST(RowPos, LocalPositionsOrderByNodeStoreBlockSlot) {
    LPos p = make_lpos(4095, 0xFFFFFFFFu, 1023, 1023);
    EXPECT_EQ(lpos_node(p), 4095);
    EXPECT_EQ(lpos_sto(p), 0xFFFFFFFFu);
    EXPECT_EQ(lpos_blk(p), 1023);
    EXPECT_EQ(lpos_slot(p), 1023);
    // Order: node before store (unsigned) before block before slot, not numeric.
    EXPECT_TRUE(lpos_less(make_lpos(1, 0xFFFFFFFFu, 9, 9), make_lpos(2, 0, 0, 0)));
    EXPECT_TRUE(lpos_less(make_lpos(1, 3, 9, 9), make_lpos(1, 0x80000000u, 0, 0)));
    EXPECT_TRUE(lpos_less(make_lpos(1, 3, 1, 1000), make_lpos(1, 3, 2, 0)));
    EXPECT_TRUE(lpos_less(make_lpos(1, 3, 2, 0), make_lpos(1, 3, 2, 1)));

    // merge_lpos_tab of [x, x, y] and [y] is [x, y].
    LPos x = make_lpos(1, 3, 0, 5), y = make_lpos(2, 1, 0, 0);
    XVector1K<LPos> a, b;
    a.append(x);
    a.append(x);
    a.append(y);
    b.append(y);
    XVector1K<LPos> m = merge_lpos_tab(a, b);
    EXPECT_EQ(vec_of(m), (std::vector<LPos>{x, y}));
    m.clear();

    XVector<Tablet> t;
    t.append(Tablet{2, 0, 1});
    t.append(Tablet{1, 0, 0x90000000u});
    t.append(Tablet{1, 0, 7});
    sort_tablet_tab(t);
    EXPECT_EQ(t[0].sto_no, 7u);
    EXPECT_EQ(t[1].sto_no, 0x90000000u);
    EXPECT_EQ(t[2].node_id, 2);
    t.clear();
}

// A fake global-store table: global store g is a copy (node g % 3 + 1, local store
// 100 + g) of object g / 10; the reading copy is on node 9.
struct FakeStores {
    static inline std::vector<std::pair<char, uint32_t>> calls;
    static bool obj_key(uint32_t g, uint64_t key) {
        calls.push_back({'k', g});
        return g / 10 == key;
    }
    static void copy2(uint32_t g, int, int* node, uint32_t* sto) {
        calls.push_back({'c', g});
        *node = 9;
        *sto = 200 + g;
    }
    static void major(uint32_t g, int* node, uint32_t* sto) {
        calls.push_back({'m', g});
        *node = int(g % 3 + 1);
        *sto = 100 + g;
    }
    static constexpr GPosCopyOps ops = {obj_key, copy2, major};
};

long long gpos(uint32_t gsto, int blk, int slot) {
    return (long long)((uint64_t(gsto) << 32) | uint64_t(blk) << 16 | uint64_t(slot));
}

struct GPosTest : ::testing::Test {
    bool saved = g_read_copy2;
    void SetUp() override {
        gpos_copy_ops = &FakeStores::ops;
        FakeStores::calls.clear();
    }
    void TearDown() override {
        gpos_copy_ops = &gpos_copy_ops_default;
        g_read_copy2 = saved;
    }
};

TEST_F(GPosTest, ConvertsLooksUpEachStoreOnceAndDropsOtherObjects) {
    // Stores 21, 22 belong to object 2; 35 to object 3.
    XVector1K<long long> poss = list_of({gpos(21, 3, 4), gpos(21, 3, 5), gpos(35, 0, 1), gpos(22, 1024 + 7, 2)});
    XVector1K<LPos> r = GPos2LPos(poss, 0, false, false, false, 2);
    EXPECT_EQ(vec_of(r),
              (std::vector<LPos>{make_lpos(1, 121, 3, 4), make_lpos(1, 121, 3, 5), make_lpos(2, 122, 7, 2)}));
    EXPECT_EQ(FakeStores::calls,
              (std::vector<std::pair<char, uint32_t>>{{'k', 21}, {'m', 21}, {'k', 35}, {'k', 22}, {'m', 22}}));
    EXPECT_EQ(poss.size(), 4);  // not in place: the input stays
    r.clear();
    poss.clear();
}

TEST_F(GPosTest, SortAndDistinctMergeEqualLocalPositionsAndInPlaceReusesTheList) {
    // Two global positions whose block numbers differ above bit 10 map to one LPos.
    XVector1K<long long> poss = list_of({gpos(5, 2048 + 1, 9), gpos(4, 0, 0), gpos(5, 1, 9)});
    XVector1K<LPos> r = GPos2LPos(poss, 0, true, true, true, 0);
    EXPECT_EQ(vec_of(r), (std::vector<LPos>{make_lpos(2, 104, 0, 0), make_lpos(3, 105, 1, 9)}));
    EXPECT_EQ(r.pages, reinterpret_cast<LPos**>(poss.pages));
    EXPECT_EQ(poss.size(), 2);
    r.clear();
}

// Lists longer than a page, in the orders an index hands them over (the rows' own order,
// the reverse, shuffled, in order but for the last one), with duplicates and stores on both
// sides of the sign bit: the sort gives lpos_less's order without duplicates every time.
TEST_F(GPosTest, SortOrdersLongListsWhateverTheirInputOrder) {
    std::vector<long long> base;
    for (uint32_t g : {7u, 8u, 0x90000000u})
        for (int blk = 0; blk < 40; blk++)
            for (int slot = 0; slot < 30; slot++) base.push_back(gpos(g, blk, slot));
    std::mt19937 rng(121);
    enum Order { ASCENDING, DESCENDING, SHUFFLED, LAST_OUT_OF_PLACE };
    for (Order order : {ASCENDING, DESCENDING, SHUFFLED, LAST_OUT_OF_PLACE}) {
        SCOPED_TRACE(int(order));
        std::vector<long long> in = base;
        in.insert(in.end(), base.begin(), base.begin() + 50);  // duplicates
        std::vector<LPos> want;
        {
            XVector1K<long long> all;
            for (long long p : in) all.append(p);
            XVector1K<LPos> conv = GPos2LPos(all, 0, false, false, false, 0);
            want = vec_of(conv);
            conv.clear();
            all.clear();
        }
        std::sort(want.begin(), want.end(), lpos_less);
        want.erase(std::unique(want.begin(), want.end()), want.end());
        // the converted list's order decides the sort's path, so arrange it after conversion
        std::vector<std::pair<LPos, long long>> pairs;
        {
            XVector1K<long long> all;
            for (long long p : in) all.append(p);
            XVector1K<LPos> conv = GPos2LPos(all, 0, false, false, false, 0);
            for (size_t i = 0; i < in.size(); i++) pairs.push_back({conv[int(i)], in[i]});
            conv.clear();
            all.clear();
        }
        auto by_lpos = [](const auto& a, const auto& b) { return lpos_less(a.first, b.first); };
        std::stable_sort(pairs.begin(), pairs.end(), by_lpos);
        if (order == DESCENDING) std::reverse(pairs.begin(), pairs.end());
        if (order == SHUFFLED) std::shuffle(pairs.begin(), pairs.end(), rng);
        if (order == LAST_OUT_OF_PLACE) std::rotate(pairs.begin(), pairs.begin() + 1, pairs.end());
        XVector1K<long long> poss;
        for (auto& pr : pairs) poss.append(pr.second);
        XVector1K<LPos> r = GPos2LPos(poss, 0, false, true, true, 0);
        EXPECT_EQ(vec_of(r), want);
        r.clear();
        poss.clear();
    }
}

TEST(RowPos, LocalPositionImagesOrderAndRoundTrip) {
    for (LPos p : {make_lpos(0, 0, 0, 0), make_lpos(4095, 0xFFFFFFFFu, 1023, 1023), make_lpos(1, 0x80000000u, 5, 1000),
                   make_lpos(2, 3, 1023, 0)})
        EXPECT_EQ(lpos_from_image(lpos_image(p)), p);
    EXPECT_LT(lpos_image(make_lpos(1, 0xFFFFFFFFu, 1023, 1023)), lpos_image(make_lpos(2, 0, 0, 0)));
    EXPECT_LT(lpos_image(make_lpos(1, 3, 9, 1023)), lpos_image(make_lpos(1, 3, 10, 0)));
}

TEST_F(GPosTest, CopyChoiceFollowsEnableReadCopy2) {
    struct Case {
        bool setting;
        int mode;
        char lookup;
    };
    Case cases[] = {{false, 0, 'm'}, {false, 1, 'm'}, {false, 2, 'm'}, {false, 3, 'c'},
                    {true, 0, 'm'},  {true, 1, 'c'},  {true, 2, 'm'},  {true, 3, 'c'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setting << " mode " << c.mode);
        g_read_copy2 = c.setting;
        FakeStores::calls.clear();
        XVector1K<long long> poss = list_of({gpos(7, 1, 1)});
        XVector1K<LPos> r = GPos2LPos(poss, c.mode, false, false, false, 0);
        ASSERT_EQ(FakeStores::calls.size(), 1u);
        EXPECT_EQ(FakeStores::calls[0].first, c.lookup);
        EXPECT_EQ(lpos_node(r[0]), c.lookup == 'c' ? 9 : 2);
        r.clear();
        poss.clear();
    }
}

TEST(RowPos, ChunkSizesThatLocalPositionsAddress) {
    EXPECT_TRUE(lpos_chunk_fits(int64_t(8) << 20, 8192));
    EXPECT_TRUE(lpos_chunk_fits(int64_t(1) << 20, 8192));
    EXPECT_FALSE(lpos_chunk_fits(int64_t(16) << 20, 8192));  // "size_per_chunk" 16
    EXPECT_FALSE(lpos_chunk_fits(int64_t(9) << 20, 8192));
    EXPECT_FALSE(lpos_chunk_fits(int64_t(8) << 20, 4096));
    EXPECT_TRUE(lpos_chunk_fits(int64_t(16) << 20, 16384));
}

}  // namespace
