// test_path_scan.cpp: single-relation paths: ROWID and hash-key scans, the sequential
// estimate, the choice between an index path and the sequential scan, partitions visited,
// the label predicate, B-tree index path costs, index hints and the disjunctive form.
#include "core/err_names.h"
#include "core/session.h"
#include "core/settings.h"
#include "paths/paths_fixture.h"
#include "sql/paths/path_test_hooks.h"

namespace {

struct ScanTest : PathTest {
    Table* t = nullptr;
    RTable* r = nullptr;
    Query* q = nullptr;
    void SetUp() override {
        PathTest::SetUp();
        t = table("T", {{"A", TYPE_I4}, {"B", TYPE_I4}, {"LAB", TYPE_I8}}, 1000);
        r = rel(t);
        q = query({r});
        number({r});
    }
    ExprConst* rowid_text(const char* s) { return sval(s); }
};

TEST_F(ScanTest, RowidPaths) {
    Expr* rid = col(q, r, -1);
    struct Case {
        const char* what;
        Expr* cond;
        int keys;  // -1: no ROWID path
    } cases[] = {
        {"ROWID = :x", eq(rid, param()), -1},
        {"ROWID IN (...)", in(rid, {sval("r1"), sval("r2"), sval("r3")}), 3},
        {"ROWID = '...' OR ROWID = '...'", OR(eq(rid, sval("r1")), eq(sval("r2"), rid)), 2},
        {"ROWID = '...' OR a = 1", OR(eq(rid, sval("r1")), eq(col(q, r, 0), ival(1))), -1},
        {"a = 1 AND ROWID = '...'", AND(eq(col(q, r, 0), ival(1)), eq(rid, sval("r1"))), 1},
    };
    for (const Case& c : cases) {
        r->restriction = c.cond;
        PathTabScan* p = path_tidscan(q, r);
        if (c.keys < 0) {
            EXPECT_EQ(p, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(length(p->rowids), c.keys) << c.what;
        EXPECT_DOUBLE_EQ(p->startup_cost, 1.0);
        EXPECT_DOUBLE_EQ(p->run_cost, c.keys);
        EXPECT_DOUBLE_EQ(p->rows, c.keys);
        EXPECT_EQ(p->filter, c.cond) << "the whole restriction stays the filter";
    }
}

TEST_F(ScanTest, HashKeyPathOnlyWhenEveryKeyColumnIsBound) {
    int32_t keys[2] = {0, 1};
    t->hash_key_num = 2;
    t->hash_keys = keys;
    t->hash_buckets = reinterpret_cast<HashRow**>(&keys);  // present: the table keeps its hash cache
    r->restriction = AND(eq(col(q, r, 0), ival(1)), eq(param(), col(q, r, 1)));
    PathTabScan* p = path_hash_scan(q, r);
    ASSERT_NE(p, nullptr);
    EXPECT_DOUBLE_EQ(path_total(p), 4.0);
    EXPECT_DOUBLE_EQ(p->rows, 1.0);
    EXPECT_EQ(p->hash_key->key_count, 2);
    r->restriction = eq(col(q, r, 0), ival(1));
    EXPECT_EQ(path_hash_scan(q, r), nullptr);
    // a = b binds nothing
    r->restriction = AND(eq(col(q, r, 0), ival(1)), eq(col(q, r, 1), col(q, r, 0)));
    EXPECT_EQ(path_hash_scan(q, r), nullptr);
}

TEST_F(ScanTest, SequentialEstimate) {
    t->fields[0].dispersion = 50;
    r->restriction = eq(col(q, r, 0), ival(5));
    PathTabScan* p = path_seqscan(q, r);
    EXPECT_DOUBLE_EQ(p->rows, 20);
    EXPECT_DOUBLE_EQ(path_total(p), 1000);
    EXPECT_DOUBLE_EQ(p->startup_cost, 1000.0 / 20);
    // an estimate below one row is raised to 1
    t->fields[0].dispersion = 5000;
    r->restriction = eq(col(q, r, 0), ival(5));
    p = path_seqscan(q, r);
    EXPECT_DOUBLE_EQ(p->rows, 1.0);
    EXPECT_DOUBLE_EQ(p->startup_cost, 1000.0);
    EXPECT_DOUBLE_EQ(p->run_cost, 0.0);
}

TEST_F(ScanTest, IndexPathAgainstSequentialScan) {
    r->restriction = eq(col(q, r, 0), ival(5));
    Index* i = index(t, "I_A", {0});
    auto index_path = [&](double total) {
        PathTabScan* I = scan(r, 200, total - 200, 1);
        I->index = i;
        return I;
    };
    // unpartitioned, 1,000 rows: an index path of total 1,000 loses (the tie goes to the scan)
    EXPECT_EQ(test_pick_table_path(q, r, index_path(1000))->index, nullptr);
    EXPECT_EQ(test_pick_table_path(q, r, index_path(999))->index, i);
    // partitioned with a restriction: compared with the sequential path, a tie keeps the index
    t->parti_num = 2;
    int64_t counts[2] = {500, 500};
    t->parti_rec_nums = counts;
    EXPECT_EQ(test_pick_table_path(q, r, index_path(1000))->index, i);
    EXPECT_EQ(test_pick_table_path(q, r, index_path(1001))->index, nullptr);
    // an INDEX hint naming the table and the index takes it whatever it costs
    t->parti_num = 1;
    q->hints = lappend(nullptr, hint(7, {"t"}, {"i_a"}));
    EXPECT_EQ(test_pick_table_path(q, r, index_path(50000))->index, i);
}

TEST_F(ScanTest, UniqueKeyEqualityIsALookupOnATinyTable) {
    // ten rows in one block: by cost alone every index path loses to the scan, yet a
    // scan of a table other writers change waits at each row they hold
    t->record_num = 10;
    Index* pk = index(t, "PK_A", {0}, true);
    pk->IS_PRIMARY = 1;
    index(t, "I_B", {1});
    struct Case {
        const char* what;
        Expr* cond;
        const char* index;  // null: the sequential scan
    } cases[] = {
        {"a = 3 (primary key)", eq(col(q, r, 0), ival(3)), "PK_A"},
        {"3 = a (mirrored)", eq(ival(3), col(q, r, 0)), "PK_A"},
        {"a = :p (parameter)", eq(col(q, r, 0), param()), "PK_A"},
        {"b = 4 (index not unique)", eq(col(q, r, 1), ival(4)), nullptr},
        {"a > 3 (a range of the key)", op(">", col(q, r, 0), ival(3)), nullptr},
        {"a BETWEEN 3 AND 3", between(col(q, r, 0), ival(3), ival(3)), nullptr},
    };
    for (const Case& c : cases) {
        r->restriction = c.cond;
        PathTabScan* p = test_pick_table_path(q, r, path_idx_scan(q, r));
        ASSERT_NE(p, nullptr) << c.what;
        if (!c.index) {
            EXPECT_EQ(p->index, nullptr) << c.what;
        } else {
            ASSERT_NE(p->index, nullptr) << c.what;
            EXPECT_STREQ(p->index->name, c.index) << c.what;
        }
    }
    // the two-column unique index with both columns bound is a lookup too, once it is
    // the cheapest index path (here the only one)
    t->indexes = nullptr;
    index(t, "U_AB", {0, 1}, true);
    r->restriction = AND(eq(col(q, r, 0), ival(3)), eq(col(q, r, 1), ival(4)));
    PathTabScan* p = test_pick_table_path(q, r, path_idx_scan(q, r));
    ASSERT_NE(p->index, nullptr);
    EXPECT_STREQ(p->index->name, "U_AB");
    // only its leading column bound: at most ten rows, the scan stays
    r->restriction = eq(col(q, r, 0), ival(3));
    EXPECT_EQ(test_pick_table_path(q, r, path_idx_scan(q, r))->index, nullptr);
}

TEST_F(ScanTest, PartitionRowsVisited) {
    t->parti_num = 4;
    int64_t counts[4] = {100, 200, 300, 400};
    t->parti_rec_nums = counts;
    // a parameter equality on the partition key decides one partition at execution
    BKey* k = make_bkey(nullptr, 1);
    bkey_lo(k, 0) = bkey_hi(k, 0) = param();
    EXPECT_EQ(count_visit_parti_rown(t, lappend(nullptr, k), nullptr), 1000 / 4);
    // two such restraints: two partitions' worth
    EXPECT_EQ(count_visit_parti_rown(t, lappend(lappend(nullptr, k), k), nullptr), 2 * 1000 / 4);
    // sub-partitions too: partitions x sub-partitions in 64-bit integers
    t->subparti_num = 2;
    int64_t sub[8] = {50, 50, 100, 100, 150, 150, 200, 200};
    t->parti_rec_nums = sub;
    EXPECT_EQ(count_visit_parti_rown(t, lappend(nullptr, k), lappend(nullptr, k)), 1000 / 8);
    EXPECT_EQ(count_visit_parti_rown(t, nullptr, lappend(nullptr, k)), 1000 / 2);
}

TEST_F(ScanTest, LabelPredicateForEveryStatementThatReads) {
    t->ols_pid = 9;
    t->fields[2].ols_pid = 9;
    DBC* saved = _curr_thd->session;
    auto* s = static_cast<DBC*>(mc_alloc0(mem, sizeof(DBC)));
    s->policy = 42;
    _curr_thd->session = s;
    auto label_op = [](Expr* e) -> const char* {
        // the predicate is ANDed last onto the restriction
        if (e && e->tag == T_ExprAnd) e = static_cast<ExprBool*>(e)->right;
        return e && e->tag == T_ExprOp ? static_cast<ExprOp*>(e)->op : nullptr;
    };
    struct Case {
        int kind, policy;
        bool aggregates;
        const char* expect;
    } cases[] = {
        {1, 0, false, "@<="}, {4, 0, false, "@<="},  // DELETE
        {2, 1, false, "@<="},                        // UPDATE
        {1, 0, true, nullptr},                       // exempt under 0 with aggregates
        {1, 1, true, "@<="},  {4, 3, false, "^<="},
    };
    for (const Case& c : cases) {
        RTable* rr = rel(t);
        Query* qq = query({rr});
        number({rr});
        qq->kind = c.kind;
        if (c.aggregates) qq->aggrs = lappend(nullptr, zalloc<AggrItem>());
        s->filter_policy = c.policy;
        path_one_rel(nullptr, qq, rr, nullptr);
        const char* got = label_op(rr->restriction);
        if (!c.expect) {
            EXPECT_EQ(got, nullptr) << c.kind << "/" << c.policy;
        } else {
            ASSERT_NE(got, nullptr) << c.kind << "/" << c.policy;
            EXPECT_STREQ(got, c.expect);
            EXPECT_EQ(length(qq->targets), c.policy >= 2 ? 1 : 0);
        }
    }
    _curr_thd->session = saved;
}

TEST_F(ScanTest, BtreeIndexPathCosts) {
    t->record_num = 100000;
    t->fields[0].dispersion = 1000;  // rate 0.001
    Index* i = index(t, "I_A", {0});
    r->restriction = eq(col(q, r, 0), ival(1));
    BKey* k = make_bkey(i, 1);
    bkey_lo(k, 0) = bkey_hi(k, 0) = ival(1);
    k->key_count = 1;
    PathTabScan* p = make_btscan_path(q, r, i, lappend(nullptr, k));
    ASSERT_NE(p, nullptr);
    EXPECT_DOUBLE_EQ(p->startup_cost, 200);
    EXPECT_DOUBLE_EQ(p->run_cost, 1000);
    EXPECT_DOUBLE_EQ(p->rows, 100);
    EXPECT_EQ(p->index, i);
    // 3 entries are costed as 10 while iscan_ini_cost is 101 or more, as 3 at 100
    t->fields[0].dispersion = 100000.0 / 3.5;
    int saved = g_iscan_ini_cost;
    for (int ini : {101, 100}) {
        g_iscan_ini_cost = ini;
        p = make_btscan_path(q, r, i, lappend(nullptr, k));
        EXPECT_DOUBLE_EQ(p->run_cost, ini >= 101 ? 100 : 30) << ini;
        EXPECT_DOUBLE_EQ(p->startup_cost, ini);
    }
    g_iscan_ini_cost = saved;
    // no key, or a key without a bound column: no path
    EXPECT_EQ(make_btscan_path(q, r, i, nullptr), nullptr);
    EXPECT_EQ(make_btscan_path(q, r, i, lappend(nullptr, make_bkey(i, 1))), nullptr);
}

TEST_F(ScanTest, IndexHints) {
    Index* i = index(t, "IDX", {0});
    PathTabScan* p = scan(r, 1, 1, 1);
    p->index = i;
    struct Case {
        std::vector<Node*> hints;
        int expect;
    } cases[] = {
        {{hint(7, {"T"}, {"idx"})}, 1},
        {{hint(7, {"T"}, {"OTHER"})}, 0},
        {{hint(8, {"t"}, {"IDX"})}, -1},
        {{hint(6, {"t"})}, -1},
        {{hint(6, {"U"})}, 0},
        {{hint(1, {}), hint(7, {"T"}, {"IDX"})}, 0},  // only the first hint counts
        {{}, 0},
    };
    for (const Case& c : cases) {
        q->hints = nullptr;
        for (Node* h : c.hints) q->hints = lappend(q->hints, h);
        EXPECT_EQ(have_hint_idx_path(q, p), c.expect);
    }
    // an alias names the relation for hints
    RTable* ra = rel(t, "X");
    p->rel = ra;
    q->hints = lappend(nullptr, hint(7, {"x"}, {"IDX"}));
    EXPECT_EQ(have_hint_idx_path(q, p), 1);
    q->hints = lappend(nullptr, hint(7, {"T"}, {"IDX"}));
    EXPECT_EQ(have_hint_idx_path(q, p), 0);
    // a path without index is never hinted
    p->index = nullptr;
    EXPECT_EQ(have_hint_idx_path(q, p), 0);
}

TEST_F(ScanTest, DisjunctiveForm) {
    Expr* a = eq(col(q, r, 0), ival(1));
    Expr* b = eq(col(q, r, 1), ival(2));
    Expr* c = eq(col(q, r, 0), ival(3));
    AndOrForm f = and_to_or(AND(OR(a, b), c));  // (a OR b) AND c = a AND c OR b AND c
    ASSERT_TRUE(f.is_list);
    auto* l = static_cast<List*>(f.result);
    ASSERT_EQ(length(l), 2);
    auto* first = static_cast<ExprBool*>(lfirst(l));
    EXPECT_EQ(first->left, a);
    EXPECT_EQ(first->right, c);
    f = and_to_or(AND(a, c));
    EXPECT_FALSE(f.is_list);
    f = and_to_or(OR(OR(a, b), OR(c, a)));
    EXPECT_EQ(length(static_cast<List*>(f.result)), 4);
    EXPECT_TRUE(have_or_expr(AND(a, OR(b, c))));
    EXPECT_TRUE(have_or_expr(AND(OR(b, c), a)));
    EXPECT_FALSE(have_or_expr(AND(a, c)));
    EXPECT_FALSE(have_or_expr(in(col(q, r, 0), {ival(1)})));
}

}  // namespace
