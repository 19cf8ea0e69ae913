// test_plan_grouping.cpp: GROUPING SETS, ROLLUP and CUBE: the masks of each form, the chains
// the grouping-sets operator receives, the descending sort, the refusal of groupings beyond
// 32 columns, and the operator with its GROUPING column over a small input.
#include "plan_fixture.h"

#include <algorithm>

#include "exec/group/hash_group.h"

namespace {

using PlanGroupingTest = PlanTest;

std::vector<uint32_t> masks(const uint32_t* v) { return v ? std::vector<uint32_t>(v + 1, v + 1 + v[0]) : std::vector<uint32_t>{}; }

uint32_t* vec(std::vector<uint32_t> m) {
    uint32_t* v = static_cast<uint32_t*>(mc_alloc0(curr_mem(), sizeof(uint32_t) * (m.size() + 1)));
    v[0] = uint32_t(m.size());
    std::copy(m.begin(), m.end(), v + 1);
    return v;
}

struct Chain {
    int ncols;
    std::vector<int> cols;
    std::vector<int> set_cols;
};
std::vector<Chain> chains_of(MemCtx* ctx, List* spec) {
    int n = 0;
    GroupingCore* g = plan_grouping_sets(ctx, spec, 0, n);
    std::vector<Chain> out;
    for (int i = 0; i < n; i++)
        out.push_back({g[i].n_keys, std::vector<int>(g[i].key_cols, g[i].key_cols + g[i].n_keys),
                       std::vector<int>(g[i].level_sizes, g[i].level_sizes + g[i].n_levels)});
    return out;
}

TEST_F(PlanGroupingTest, MergeAndCrossProductKeepFirstOccurrences) {
    EXPECT_EQ(masks(merge_grouping_vector(vec({1, 2}), vec({2, 4, 1}))), (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_EQ(masks(vector_cross_product(vec({0, 1}), vec({2, 1}))), (std::vector<uint32_t>{2, 1, 3}));
    uint32_t* a = vec({5});
    EXPECT_EQ(merge_grouping_vector(nullptr, a), a);
    EXPECT_EQ(vector_cross_product(a, nullptr), a);
}

TEST_F(PlanGroupingTest, SetsAndChainsOfEachForm) {
    struct Case {
        const char* group_by;
        std::vector<uint32_t> sets;
        std::vector<Chain> chains;
    } cases[] = {
        // A, D, ID have grouping bits 0, 1, 2
        {"ROLLUP(A, D, ID)", {0, 1, 3, 7}, {{3, {0, 1, 2}, {3, 2, 1, 0}}}},
        {"CUBE(A, D)", {0, 1, 2, 3}, {{2, {0, 1}, {2, 1, 0}}, {1, {1}, {1}}}},
        {"A, CUBE(D)", {1, 3}, {{2, {0, 1}, {2, 1}}}},
        {"A, ROLLUP(D, ID)", {1, 3, 7}, {{3, {0, 1, 2}, {3, 2, 1}}}},
        {"GROUPING SETS((A, D), (), (ID))", {3, 0, 4}, {{2, {0, 1}, {2, 0}}, {1, {2}, {1}}}},
    };
    for (const Case& c : cases) {
        Query* q = nullptr;
        try {
            q = select((std::string("SELECT A FROM T GROUP BY ") + c.group_by).c_str());
        } catch (const OMEx& ex) {
            ADD_FAILURE() << c.group_by << ": " << ex.number << " " << err_text();
            continue;
        }
        ASSERT_NE(q->group_items, nullptr) << c.group_by;
        uint32_t* v = nullptr;
        foreach (cell, q->group_items) v = vector_cross_product(v, grouping2vector(static_cast<Node*>(lfirst(cell))));
        EXPECT_EQ(masks(v), c.sets) << c.group_by;
        std::vector<Chain> got = chains_of(curr_mem(), q->group_items);
        ASSERT_EQ(got.size(), c.chains.size()) << c.group_by;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].ncols, c.chains[i].ncols) << c.group_by << " chain " << i;
            EXPECT_EQ(got[i].cols, c.chains[i].cols) << c.group_by << " chain " << i;
            EXPECT_EQ(got[i].set_cols, c.chains[i].set_cols) << c.group_by << " chain " << i;
        }
    }
}

TEST_F(PlanGroupingTest, RepeatedSetIsOneSet) {
    // GROUPING SETS((a), (a)), as the grouping specification holds it
    auto mark = [](int bit) {
        GroupingMark* m = static_cast<GroupingMark*>(mc_alloc0(curr_mem(), sizeof(GroupingMark)));
        m->tag = T_GroupingMark;
        m->index = bit;
        return reinterpret_cast<Node*>(m);
    };
    auto item = [](int kind, List* items) {
        GroupingItem* g = reinterpret_cast<GroupingItem*>(mc_alloc0(curr_mem(), sizeof(GroupingItem)));
        g->tag = T_GroupItem;
        g->kind = kind;
        g->items = items;
        return reinterpret_cast<Node*>(g);
    };
    Node* sets = item(3, lappend(lappend(nullptr, item(4, lappend(nullptr, mark(0)))), item(4, lappend(nullptr, mark(0)))));
    EXPECT_EQ(masks(grouping2vector(sets)), (std::vector<uint32_t>{1}));
    std::vector<Chain> got = chains_of(curr_mem(), lappend(nullptr, sets));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].set_cols, (std::vector<int>{1}));
    // an empty CUBE is the grand total alone
    EXPECT_EQ(masks(grouping2vector(item(2, nullptr))), (std::vector<uint32_t>{0}));
}

TEST_F(PlanGroupingTest, QuickSortIsDescending) {
    std::vector<std::vector<unsigned>> inputs = {
        {}, {5}, {1, 2}, {7, 3, 1, 0}, {0, 1, 3, 7}, {4, 4, 4}, {9, 0, 9, 1, 8, 2, 7, 3, 0xFFFFFFFFu, 6, 5, 4},
    };
    for (auto in : inputs) {
        std::vector<unsigned> want = in;
        std::sort(want.begin(), want.end(), std::greater<unsigned>());
        int pivot = 2;
        if (!in.empty()) QuickSort<unsigned int>(in.data(), 0, int(in.size()) - 1, pivot);
        EXPECT_EQ(in, want);
    }
}

TEST_F(PlanGroupingTest, MoreThanThirtyTwoColumnsAreRefused) {
    auto refused = [&](auto fn) {
        try {
            fn();
            return -1;
        } catch (const OMEx& ex) {
            return ex.number;
        }
    };
    // a grouping bit beyond 31, and a CUBE of 32 elements, have no mask
    GroupingMark* m = static_cast<GroupingMark*>(mc_alloc0(curr_mem(), sizeof(GroupingMark)));
    m->tag = T_GroupingMark;
    m->index = 32;
    EXPECT_EQ(refused([&] { grouping2vector(reinterpret_cast<Node*>(m)); }), ERR_NO_SUPPORT);
    GroupingItem* cube = reinterpret_cast<GroupingItem*>(mc_alloc0(curr_mem(), sizeof(GroupingItem)));
    cube->tag = T_GroupItem;
    cube->kind = 2;
    for (int i = 0; i < 32; i++) {
        GroupingMark* k = static_cast<GroupingMark*>(mc_alloc0(curr_mem(), sizeof(GroupingMark)));
        k->tag = T_GroupingMark;
        k->index = i % 31;
        cube->items = lappend(cube->items, k);
    }
    EXPECT_EQ(refused([&] { grouping2vector(reinterpret_cast<Node*>(cube)); }), ERR_NO_SUPPORT);
    // 33 GROUP BY columns under ROLLUP: refused before any operator or mask is made
    Query* q = select("SELECT A FROM T GROUP BY ROLLUP(A, D)");
    for (int i = 0; i < 31; i++) q->group_keys = lappend(q->group_keys, lfirst(q->group_keys));
    RowSource* src = from_part(q, {"A", "D"});
    int64_t ws_before = _curr_thd->ws_len;
    EXPECT_EQ(refused([&] { clauses(q, src); }), ERR_NO_SUPPORT);
    EXPECT_EQ(_curr_thd->ws_len, ws_before);
}

TEST_F(PlanGroupingTest, HashGroupingWithGroupingColumn) {
    Query* q = select("SELECT A, D, SUM(ID), GROUPING(D) FROM T GROUP BY ROLLUP(A, D)");
    RowSource* src = from_part(q, {"A", "D", "ID"}, {{I(1), I(10), I(1)}, {I(1), I(20), I(2)}, {I(2), I(10), I(4)}});
    Scan* root = clauses(q, src);
    ASSERT_EQ(root->tag, TAG_HASH_GROUP);
    HashGroup* hg = static_cast<HashGroup*>(root);
    ASSERT_TRUE(hg->is_grouping_sets());
    HashGrouping* g = static_cast<HashGrouping*>(hg);
    EXPECT_EQ(g->child, src);
    EXPECT_EQ(g->n_keys, 2);
    EXPECT_EQ(g->n_aggrs, 1);
    ASSERT_EQ(g->n_cores, 1);
    EXPECT_EQ(g->node_no, 1);
    EXPECT_EQ(step, 2);  // grouping takes two steps
    std::vector<std::string> rows = run(root, q);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"1,10,1,0", "1,20,2,0", "1,N,3,1", "2,10,4,0", "2,N,4,1", "N,N,7,1"}));
}

}  // namespace
