// test_path_index_choice.cpp: index paths made from extracted keys: INDEX, NOINDEX and
// FULL hints, name indexes under "enable_sys_name_idx", the union of B-tree searches, and
// index joins against hash joins under the optimizer modes; invalid indexes never serve.
#include "core/session.h"
#include "core/settings.h"
#include "paths/paths_fixture.h"

namespace {

struct IndexChoiceTest : PathTest {
    Table* t = nullptr;
    RTable* r = nullptr;
    Query* q = nullptr;
    DBC* session = nullptr;
    DBC* saved_session = nullptr;
    void SetUp() override {
        PathTest::SetUp();
        t = table("T", {{"A", TYPE_I4}, {"B", TYPE_I4}, {"N", TYPE_CHAR}}, 100000);
        t->fields[0].dispersion = 1000;
        t->fields[1].dispersion = 1000;
        r = rel(t);
        q = query({r});
        number({r});
        saved_session = _curr_thd->session;
        session = static_cast<DBC*>(mc_alloc0(mem, sizeof(DBC)));
        _curr_thd->session = session;
    }
    void TearDown() override {
        _curr_thd->session = saved_session;
        PathTest::TearDown();
    }
    PathTabScan* best(Expr* cond) {
        r->restriction = cond;
        return path_idx_scan(q, r);
    }
};

TEST_F(IndexChoiceTest, HintsEndOrDropTheIndexLoop) {
    Index* ia = index(t, "I_A", {0});
    Index* iab = index(t, "I_AB", {0, 1});
    Expr* cond = AND(eq(col(q, r, 0), ival(1)), eq(col(q, r, 1), ival(2)));
    // by cost the two-column index wins
    EXPECT_EQ(best(cond)->index, iab);
    // INDEX(T I_A) takes the first index and ends the loop
    q->hints = lappend(nullptr, hint(7, {"T"}, {"I_A"}));
    EXPECT_EQ(best(cond)->index, ia);
    // NOINDEX drops one candidate, FULL every B-tree candidate
    q->hints = lappend(nullptr, hint(8, {"T"}, {"I_AB"}));
    EXPECT_EQ(best(cond)->index, ia);
    q->hints = lappend(nullptr, hint(6, {"T"}));
    EXPECT_EQ(best(cond), nullptr);
    // an index that is not valid never serves
    q->hints = nullptr;
    iab->valid = 0;
    EXPECT_EQ(best(cond)->index, ia);
    ia->valid = 0;
    EXPECT_EQ(best(cond), nullptr);
}

TEST_F(IndexChoiceTest, NameIndexesOfSystemTables) {
    t->hdr.obj_id = 150;
    Index* name_idx = index(t, "I_AN", {0, 2});
    Expr* cond = eq(col(q, r, 0), ival(1));
    bool saved = g_enable_sys_name_idx;
    g_enable_sys_name_idx = false;
    PathTabScan* off = best(cond);
    g_enable_sys_name_idx = true;
    PathTabScan* on = best(cond);
    g_enable_sys_name_idx = saved;
    EXPECT_EQ(off, nullptr);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->index, name_idx);
}

TEST_F(IndexChoiceTest, UnionOfBTreeSearches) {
    Expr* cond = OR(eq(col(q, r, 0), ival(1)), eq(col(q, r, 1), ival(2)));
    index(t, "I_A", {0});
    // an index on A only: B = 2 has no search, no union
    EXPECT_EQ(best(cond), nullptr);
    Index* ib = index(t, "I_B", {1});
    PathTabScan* p = best(cond);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->index_kind, IDX_PATH_BT_UNION);
    auto* keys = reinterpret_cast<List*>(p->keys);
    ASSERT_EQ(length(keys), 2);
    EXPECT_EQ(static_cast<BKey*>(nth(1, keys))->index, ib);
    // an index that is not valid serves no search of the union
    ib->valid = 0;
    EXPECT_EQ(best(cond), nullptr);
}

struct IndexJoinTest : IndexChoiceTest {
    Table* tb = nullptr;
    RTable* b = nullptr;
    void SetUp() override {
        IndexChoiceTest::SetUp();
        t->record_num = 1000000;
        t->fields[0].dispersion = 1000000;
        tb = table("U", {{"X", TYPE_I4}}, 10);
        r = rel(t, "T1");
        b = rel(tb, "T2");
        q = query({r, b});
        number({r, b});
        index(t, "I_A", {0});
    }
    Path* join(JType jt) {
        Path* L = scan(r, 0, 1000000, 1000000);
        Path* R = scan(b, 0, 10, 10);
        return path_join(nullptr, q, L, R, lappend(nullptr, eq(col(q, r, 0), col(q, b, 0))), jt, nullptr, false);
    }
};

TEST_F(IndexJoinTest, IndexJoinsByModeAndHint) {
    // ALL_ROWS: the index join of ten probes is cheaper than hashing a million rows
    session->opti_mode = 0;
    Path* J = join(JT_INNER);
    EXPECT_EQ(J->tag, T_PathIndexJoin);
    auto* ij = static_cast<PathIndexJoin*>(J);
    EXPECT_EQ(ij->key->key_count, 1);
    // USE_HASH(T1, T2) wins over the cheaper index join
    q->hints = lappend(nullptr, hint(13, {"T1", "T2"}));
    EXPECT_EQ(join(JT_INNER)->tag, T_PathHashJoin);
    q->hints = nullptr;
    // FIRST_ROWS takes the index join too
    session->opti_mode = 2;
    EXPECT_EQ(join(JT_INNER)->tag, T_PathIndexJoin);
    // a FULL JOIN is never an index join
    session->opti_mode = 0;
    EXPECT_NE(join(JT_FULL)->tag, T_PathIndexJoin);
    // an index that is not valid never serves a join
    static_cast<Index*>(lfirst(t->indexes))->valid = 0;
    EXPECT_NE(join(JT_INNER)->tag, T_PathIndexJoin);
}

}  // namespace
