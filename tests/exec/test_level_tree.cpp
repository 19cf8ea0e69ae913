// test_level_tree.cpp: CONNECT BY over a small employee table: roots by START WITH (or
// every row), the LEVEL limit in the condition, cycles with and without NOCYCLE, a row
// under two parents, ORDER SIBLINGS BY with NULLs first, the filter applied only on
// return, the depth limit, a cancel during the build, and begin after stop.
#include "core/base/thd.h"
#include "exec/hierarchy/level_tree.h"
#include "exec/order/row_order.h"
#include "mixed_source.h"
#include "spill_fixture.h"

using namespace exectest;
using namespace mixtest;
using exprtest::k_i4;
using exprtest::k_i8;

namespace {

// emp(id, parent, name) as hierarchy columns 6, 7, 8.
constexpr int ID = 6, PARENT = 7, NAME = 8;

struct LevelTreeTest : OpSpillFixture {
    std::vector<MRow> emp = {
        {mi(1), MN, mt("A")},    {mi(2), mi(1), mt("B")}, {mi(3), mi(1), mt("C")},
        {mi(4), mi(2), mt("D")}, {mi(5), mi(4), mt("E")}, {mi(6), MN, MN},
    };
    Eval* lcol(int c, TypeID t) { return make_ltree_col(curr_mem(), c, t); }
    Eval* prior(int c) { return make_prior_col(curr_mem(), c, TYPE_I8); }
    Eval* path(int c) {
        OMVar sep{};
        var_set_bytes(&sep, "/", 1);
        return make_connect_by_path(curr_mem(), c, &sep);
    }
    Eval* prior_id_is_parent() { return eq(prior(ID), lcol(PARENT, TYPE_I8)); }
    Eval* parent_is_null(MixSource* in) { return make_isnul(curr_mem(), col(in, 1)); }

    struct Q {
        Eval* start_with = nullptr;
        Eval* connect_by = nullptr;
        Eval* where = nullptr;
        CmpItem* siblings = nullptr;
        bool nocycle = false;
        // outputs: LEVEL, name, CONNECT_BY_ISLEAF, CONNECT_BY_ISCYCLE, path, root's name
    };
    std::vector<TypeID> out_types{TYPE_I4, TYPE_CHAR, TYPE_I4, TYPE_I4, TYPE_CHAR, TYPE_CHAR};
    LevelTree* tree(MixSource* in, const Q& q) {
        Eval** outs =
            arr({lcol(LTREE_LEVEL_COL, TYPE_I4), lcol(NAME, TYPE_CHAR), lcol(LTREE_LEAF_COL, TYPE_I4),
                 lcol(LTREE_CYCLE_COL, TYPE_I4), path(NAME), make_connect_by_root(curr_mem(), NAME, TYPE_CHAR)});
        return new LevelTree(in, arr({col(in, 0), col(in, 1), col(in, 2, TYPE_CHAR)}), 3, arr({prior(ID)}),
                             arr({lcol(PARENT, TYPE_I8)}), 1, q.connect_by ? q.connect_by : prior_id_is_parent(),
                             q.start_with, q.where, q.siblings, outs, 6, q.nocycle, 1, 1);
    }
    std::vector<std::string> run(std::vector<MRow> rows, const Q& q, MixSource** src = nullptr) {
        PlanBuild pb;
        MixSource* in = new MixSource(3, std::move(rows));
        Q qq = q;
        if (src) *src = in;
        LevelTree* t = tree(in, qq);
        auto out = run_all(t, pb.done(), out_types);
        delete t;
        delete in;
        return out;
    }
};

TEST_F(LevelTreeTest, DepthFirstFromTheRootsWithPathsAndLeaves) {
    PlanBuild pb;
    MixSource in(3, emp);
    Q q;
    q.start_with = parent_is_null(&in);
    LevelTree* t = tree(&in, q);
    std::vector<std::string> want = {"1,A,0,0,/A,A",       "2,B,0,0,/A/B,A", "3,D,0,0,/A/B/D,A",
                                     "4,E,1,0,/A/B/D/E,A", "2,C,1,0,/A/C,A", "1,N,1,0,/,N"};
    char* ws = new_ws(pb.done());
    t->init(ws);
    for (int pass = 0; pass < 2; pass++) {  // begin after stop builds the hierarchy again
        ASSERT_TRUE(t->begin(ws));
        std::vector<std::string> got;
        while (t->next(ws)) got.push_back(out_row(t, ws, out_types));
        EXPECT_EQ(got, want) << "pass " << pass;
        EXPECT_FALSE(t->next(ws));
        t->stop(ws);
    }
    t->clean(ws);
    delete t;
}

TEST_F(LevelTreeTest, RootsLevelLimitAndTwoParents) {
    MixSource* in = nullptr;
    // LEVEL <= 3 in the condition: level-3 rows get no children and stay leaves
    {
        PlanBuild pb;
        MixSource src(3, emp);
        Q q;
        q.start_with = parent_is_null(&src);
        q.connect_by =
            make_bool_and(curr_mem(), prior_id_is_parent(), op("<=", lcol(LTREE_LEVEL_COL, TYPE_I4), k_i4(3)));
        LevelTree* t = tree(&src, q);
        EXPECT_EQ(run_all(t, pb.done(), out_types),
                  (std::vector<std::string>{"1,A,0,0,/A,A", "2,B,0,0,/A/B,A", "3,D,1,0,/A/B/D,A", "2,C,1,0,/A/C,A",
                                            "1,N,1,0,/,N"}));
        delete t;
    }
    // no START WITH: every row is a root and also appears under each parent
    auto all = run(emp, Q{}, &in);
    std::vector<std::string> lv;
    for (auto& r : all) lv.push_back(r.substr(0, 3));
    EXPECT_EQ(lv, (std::vector<std::string>{"1,A", "2,B", "3,D", "4,E", "2,C", "1,B", "2,D", "3,E", "1,C", "1,D", "2,E",
                                            "1,E", "1,N"}));
    EXPECT_EQ(all[6], "2,D,0,0,/B/D,B");
    // START WITH that is NULL for a row does not make it a root (parent = 1)
    {
        PlanBuild pb;
        MixSource src(3, emp);
        Q q;
        q.start_with = eq(col(&src, 1), k_i8(1));
        LevelTree* t = tree(&src, q);
        EXPECT_EQ(run_all(t, pb.done(), out_types),
                  (std::vector<std::string>{"1,B,0,0,/B,B", "2,D,0,0,/B/D,B", "3,E,1,0,/B/D/E,B", "1,C,1,0,/C,C"}));
        delete t;
    }
    // D reached from B and from C: D and its subtree come out under each, same root
    {
        PlanBuild pb;
        MixSource src(3, {{mi(1), MN, mt("A")},
                          {mi(2), mi(1), mt("B")},
                          {mi(3), mi(1), mt("C")},
                          {mi(4), mi(2), mt("D")},
                          {mi(4), mi(3), mt("D")},
                          {mi(5), mi(4), mt("E")}});
        Q q;
        q.start_with = parent_is_null(&src);
        LevelTree* t = tree(&src, q);
        EXPECT_EQ(run_all(t, pb.done(), out_types),
                  (std::vector<std::string>{"1,A,0,0,/A,A", "2,B,0,0,/A/B,A", "3,D,0,0,/A/B/D,A", "4,E,1,0,/A/B/D/E,A",
                                            "2,C,0,0,/A/C,A", "3,D,0,0,/A/C/D,A", "4,E,1,0,/A/C/D/E,A"}));
        delete t;
    }
}

TEST_F(LevelTreeTest, CyclesSiblingOrderAndFilter) {
    // a row that is its own parent: 1152 without NOCYCLE; with it the row is marked
    std::vector<MRow> self = {{mi(7), mi(7), mt("S")}};
    for (bool nocycle : {false, true}) {
        PlanBuild pb;
        MixSource src(3, self);
        Q q;
        q.start_with = eq(col(&src, 0), k_i8(7));
        q.nocycle = nocycle;
        LevelTree* t = tree(&src, q);
        if (nocycle) {
            EXPECT_EQ(run_all(t, pb.done(), out_types), (std::vector<std::string>{"1,S,1,1,/S,S"}));
        } else {
            char* ws = new_ws(pb.done());
            t->init(ws);
            EXPECT_EQ(raised_no([&] { t->begin(ws); }), ERR_HIERARCHY_CYCLE);
            EXPECT_FALSE(t->next(ws));  // the failed begin left nothing to return
            t->stop(ws);
            t->clean(ws);
        }
        delete t;
    }
    // ORDER SIBLINGS BY name DESC NULLS FIRST: among the roots and among each set of siblings
    {
        PlanBuild pb;
        std::vector<MRow> rows = emp;
        rows.push_back({mi(7), mi(1), MN});
        MixSource src(3, rows);
        Q q;
        q.start_with = parent_is_null(&src);
        q.siblings = item(NAME, TYPE_CHAR, -1, true);
        LevelTree* t = tree(&src, q);
        EXPECT_EQ(run_all(t, pb.done(), out_types),
                  (std::vector<std::string>{"1,N,1,0,/,N", "1,A,0,0,/A,A", "2,N,1,0,/A/,A", "2,C,1,0,/A/C,A",
                                            "2,B,0,0,/A/B,A", "3,D,0,0,/A/B/D,A", "4,E,1,0,/A/B/D/E,A"}));
        // its distributed form cannot carry the sibling order
        char* ws = new_ws(pb.done());
        EXPECT_EQ(raised_no([&] { t->run(ws, 1, 1, nullptr, 0, 0, 6, 0, nullptr, nullptr, nullptr); }), ERR_NO_SUPPORT);
        delete t;
    }
    // a filter rejecting B: its children still come out, their paths still hold B
    {
        PlanBuild pb;
        MixSource src(3, emp);
        Q q;
        q.start_with = parent_is_null(&src);
        q.where = op("<>", lcol(ID, TYPE_I8), k_i8(2));
        LevelTree* t = tree(&src, q);
        EXPECT_EQ(run_all(t, pb.done(), out_types),
                  (std::vector<std::string>{"1,A,0,0,/A,A", "3,D,0,0,/A/B/D,A", "4,E,1,0,/A/B/D/E,A", "2,C,1,0,/A/C,A",
                                            "1,N,1,0,/,N"}));
        delete t;
    }
    // an empty input: begin is true, next false at once
    EXPECT_TRUE(run({}, Q{}).empty());
}

TEST_F(LevelTreeTest, DepthLimitAndCancel) {
    // a chain of n rows, each the child of the one before
    auto chain = [](int n) {
        std::vector<MRow> rows;
        for (int i = 1; i <= n; i++) rows.push_back({mi(i), i == 1 ? MN : mi(i - 1), mt("x")});
        return rows;
    };
    for (int n : {1023, 1024}) {
        PlanBuild pb;
        MixSource src(3, chain(n));
        Q q;
        q.start_with = parent_is_null(&src);
        LevelTree* t = tree(&src, q);
        char* ws = new_ws(pb.done());
        t->init(ws);
        if (n == 1023) {
            ASSERT_TRUE(t->begin(ws));
            int rows = 0, last_level = 0;
            while (t->next(ws)) {
                rows++;
                last_level = t->state(ws)->row[0].val.i4;
            }
            EXPECT_EQ(rows, 1023);
            EXPECT_EQ(last_level, 1023);
        } else {
            EXPECT_EQ(raised_no([&] { t->begin(ws); }), ERR_HIERARCHY_TOO_DEEP);
        }
        t->stop(ws);
        t->clean(ws);
        delete t;
    }
    // a cancel arriving while the levels are built stops the operator with (4, 1)
    PlanBuild pb;
    MixSource src(3, chain(500));
    src.on_next = [&](int64_t pos) {
        if (pos == 500) _curr_thd->kill_flag = 101;  // after the last row: during the level search
    };
    Q q;
    q.start_with = parent_is_null(&src);
    LevelTree* t = tree(&src, q);
    char* ws = new_ws(pb.done());
    t->init(ws);
    EXPECT_EQ(raised_no([&] { t->begin(ws); }), ERR_ABORT);
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    EXPECT_FALSE(t->next(ws));
    src.on_next = nullptr;
    ASSERT_TRUE(t->begin(ws));  // and can be begun again
    int rows = 0;
    while (t->next(ws)) rows++;
    EXPECT_EQ(rows, 500);
    t->stop(ws);
    t->clean(ws);
    delete t;
}

// SRow_QSort against std::sort over rows with many equal keys and NULLs.
TEST_F(LevelTreeTest, SiblingSortOrdersLikeAStableReference) {
    srand(7);
    XVector<SRow*> rows;
    std::vector<std::pair<int, int>> ref;  // (null?, value)
    OMVar c{};
    for (int i = 0; i < 3000; i++) {
        int v = rand() % 50;
        bool null = v == 0;
        if (null) var_set_null(&c);
        else var_set_i8(&c, v);
        int len;
        rows.append(make_srow(&c, 1, len));
        ref.push_back({null ? 0 : 1, v});
    }
    CmpItem* k = item(0, TYPE_I8, -1, true);  // descending, NULLs first
    int phase = 2;
    SRow_QSort(rows, 0, rows.size() - 1, phase, k);
    std::sort(ref.begin(), ref.end(),
              [](auto a, auto b) { return a.first != b.first ? a.first < b.first : a.second > b.second; });
    for (int i = 0; i < rows.size(); i++) {
        const uint8_t* d = nullptr;
        uint32_t len = 0;
        bool has = row_col(rows[i], 0, &d, &len);
        ASSERT_EQ(has, ref[size_t(i)].first == 1) << i;
        if (has) {
            int64_t v;
            memcpy(&v, d, 8);
            ASSERT_EQ(v, ref[size_t(i)].second) << i;
        }
    }
}

}  // namespace
