// test_level_tree_ej.cpp: the level tree ejector over rows from a test producer: START WITH
// and every row a root, depth-first order with children newest first, the hierarchy
// columns (LEVEL, CONNECT_BY_ISCYCLE, CONNECT_BY_ISLEAF, sibling groups) and PRIOR, the
// row filter, no link keys, a row under two parents, cycles with and without NOCYCLE,
// the depth limit, empty input.
#include "ej_fixture.h"
#include "exec/hierarchy/level_tree_ej.h"
#include "exec_test_util.h"

using namespace ejtest;
using exprtest::k_i8;
using exprtest::op;

namespace {

// Column i of row slot `slot` as a 4-byte INTEGER (the hierarchy columns 1 to 4).
Eval* col4(int i, int slot = 2) {
    auto* e = static_cast<EvalSlotCol*>(slot_col(i, slot));
    e->type = TYPE_I4;
    return e;
}

// Input rows {id, pid, tag}; a hierarchy row keeps them as columns 6, 7, 8.
constexpr int ID = 6, PID = 7, TAG = 8;
constexpr int NONE = 0;  // no START WITH

struct LevelTreeEjTest : EjTest {
    void SetUp() override {
        EjTest::SetUp();
        ensure_type_registry();
        start_pool(3);
    }
    struct Tree {
        bool start = true;        // START WITH pid = 0, else every row a root
        bool links = true;        // the key pair PRIOR tag = pid, else no pair
        bool nocycle = false;
        Eval* filter = nullptr;   // over the hierarchy row (slot 2) and its parent (slot 1)
    };
    // Sent rows {id, LEVEL, CONNECT_BY_ISCYCLE, CONNECT_BY_ISLEAF, sibling group, PRIOR id};
    // *err the error number the run ended with.
    IntRows run(const IntRows& in, const Tree& tr, int* err = nullptr) {
        q = ej_new_query_id();
        Eval** cols = arr({slot_col(0, 1), slot_col(1, 1), slot_col(2, 1)});
        Eval* connect = op("=", slot_col(TAG, 1), slot_col(PID, 2));
        Eval* start = tr.start ? op("=", slot_col(PID, 2), k_i8(0)) : nullptr;
        Eval** targets = arr({slot_col(ID), col4(1), col4(2), col4(3), col4(4), slot_col(ID, 1)});
        auto one = units(1);
        auto* e = ej_new<LevelTreeEj>(q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 6, targets, nullptr,
                                      cols, 3, arr({slot_col(TAG, 1)}), arr({slot_col(PID, 2)}), tr.links ? 1 : 0,
                                      connect, start, tr.filter, tr.nocycle, 1);
        reg_ejector(e);  // started by the first message; the task destroys it
        auto* sink = keep(ej_new<Sink>(q, 6, 0, 1));
        auto* p = keep(ej_new<Feeder>(0, q, 4, 5, 0, 1, uint8_t(6), 0, 1, one.data(), 1 << 16, 0, nullptr, 0,
                                      nullptr, nullptr));
        feed_rows(p, in);
        IntRows out;
        try {
            out = collect_rows(sink, 6);
        } catch (OMEx&) {
            if (err) *err = _curr_thd->err_no;
            else ADD_FAILURE() << "error " << _curr_thd->err_no;
            clear_error_slot();
        }
        return out;
    }
    static std::vector<int64_t> ids(const IntRows& rows) {
        std::vector<int64_t> v;
        for (auto& r : rows) v.push_back(r[0]);
        return v;
    }
};

const int64_t N = ej_null;
// 1 and 5 are roots; 2 and 3 children of 1, 4 of 2, 6 of 5 (tag = id, pid = the parent's id)
const IntRows kForest = {{1, 0, 1}, {2, 1, 2}, {3, 1, 3}, {4, 2, 4}, {5, 0, 5}, {6, 5, 6}};

TEST_F(LevelTreeEjTest, TreesInDepthFirstOrderWithTheirColumns) {
    // levels 1, 2, 2, 3, 1, 2: sibling groups 1, 2, 2, 3, 4, 5; children newest first
    IntRows want = {{1, 1, 0, 0, 1, N}, {3, 2, 0, 1, 2, 1}, {2, 2, 0, 0, 2, 1},
                    {4, 3, 0, 1, 3, 2}, {5, 1, 0, 0, 4, N}, {6, 2, 0, 1, 5, 5}};
    EXPECT_EQ(run(kForest, {}), want);
    // no link keys: the connect condition alone decides, with the same result
    Tree no_links;
    no_links.links = false;
    EXPECT_EQ(run(kForest, no_links), want);
    // a row left out by the filter is not sent, its descendants are, and the sibling
    // groups were numbered before the filter
    Tree not_two;
    not_two.filter = op("<>", slot_col(ID), k_i8(2));
    EXPECT_EQ(run(kForest, not_two),
              (IntRows{{1, 1, 0, 0, 1, N}, {3, 2, 0, 1, 2, 1}, {4, 3, 0, 1, 3, 2}, {5, 1, 0, 0, 4, N},
                       {6, 2, 0, 1, 5, 5}}));
    // a filter reading the PRIOR row: only children of 1
    Tree under_one;
    under_one.filter = op("=", slot_col(ID, 1), k_i8(1));
    EXPECT_EQ(ids(run(kForest, under_one)), (std::vector<int64_t>{3, 2}));
    // every row a root: a row reached as a child is sent again in each tree reaching it
    Tree all_roots;
    all_roots.start = false;
    IntRows got = run(kForest, all_roots);
    EXPECT_EQ(ids(got), (std::vector<int64_t>{1, 3, 2, 4, 2, 4, 3, 4, 5, 6, 6}));
    std::vector<int64_t> levels;
    for (auto& r : got) levels.push_back(r[1]);
    EXPECT_EQ(levels, (std::vector<int64_t>{1, 2, 2, 3, 1, 2, 1, 1, 1, 2, 1}));
    // no input: only the end
    EXPECT_TRUE(run({}, {}).empty());
}

TEST_F(LevelTreeEjTest, ARowUnderTwoParentsIsSentUnderEach) {
    // 1 has children 2 and 3 (tag 20); 4 is a child of whatever has tag 20
    IntRows in = {{1, 0, 10}, {2, 10, 20}, {3, 10, 20}, {4, 20, 30}};
    for (bool nocycle : {false, true}) {
        SCOPED_TRACE(nocycle ? "NOCYCLE" : "without NOCYCLE");
        Tree t;
        t.nocycle = nocycle;
        EXPECT_EQ(run(in, t), (IntRows{{1, 1, 0, 0, 1, N},
                                       {3, 2, 0, 0, 2, 1},
                                       {4, 3, 0, 1, 3, 3},
                                       {2, 2, 0, 0, 4, 1},
                                       {4, 3, 0, 1, 5, 2}}));
    }
}

TEST_F(LevelTreeEjTest, CyclesAndTheDepthLimit) {
    struct Case {
        const char* name;
        IntRows in;
        bool nocycle;
        int err;
        IntRows want;
    };
    std::vector<Case> cases = {
        // 1 (pid 0) -> 2 -> 3, and 3 is also the parent of 2's ancestor 1 through tag 3
        {"a cycle", {{1, 0, 1}, {2, 1, 2}, {3, 2, 3}, {1, 3, 1}}, false, 1152, {}},
        {"a cycle under NOCYCLE marks the row that would close it",
         {{1, 0, 1}, {2, 1, 2}, {3, 2, 1}},
         true,
         0,
         {{1, 1, 0, 0, 1, N}, {2, 2, 0, 0, 2, 1}, {3, 3, 1, 1, 3, 2}}},
        {"a row that is its own parent, outside every tree, is never reached", {{7, 0, 7}, {8, 7, 8}, {9, 9, 9}}, false, 0,
         {{7, 1, 0, 0, 1, N}, {8, 2, 0, 1, 2, 7}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        t.nocycle = c.nocycle;
        int err = 0;
        IntRows got = run(c.in, t, &err);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(got, c.want);
    }
    // a self-parent root (every row a root): 1152, or its own cycle flag under NOCYCLE
    IntRows self = {{9, 9, 9}};
    for (bool nocycle : {false, true}) {
        Tree t;
        t.start = false;
        t.nocycle = nocycle;
        int err = 0;
        IntRows got = run(self, t, &err);
        if (nocycle) {
            EXPECT_EQ(got, (IntRows{{9, 1, 1, 1, 1, N}}));
        } else {
            EXPECT_EQ(err, 1152);
        }
    }
    // a chain of 1,023 levels completes; one of 1,024 fails before anything is sent
    for (int depth : {1023, 1024}) {
        SCOPED_TRACE(depth);
        IntRows chain;
        for (int i = 1; i <= depth; i++) chain.push_back({i, i - 1, i});
        int err = 0;
        IntRows got = run(chain, {}, &err);
        if (depth == 1023) {
            ASSERT_EQ(got.size(), 1023u);
            EXPECT_EQ(got.back()[1], 1023);
            EXPECT_EQ(err, 0);
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(err, 1153);
        }
    }
}

}  // namespace
