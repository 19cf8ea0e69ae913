// test_path_driver.cpp: the query driver: the entry limit and the mask limit (1252), the
// join-order search without cross products and its greedy completion, sub-links joining
// the search, first-rows costs, set operations, the COUNT(*) shortcut and where it must
// not apply, and a cancel between two join attempts.
#include <string.h>

#include <string>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "paths/paths_fixture.h"

namespace {

// Checks the query driver on query trees built by hand, without a parser. Most tests fill a Query
// with base relations and join conditions, plan it with path_one_qry, then look at the returned
// path's tags, costs and relation mask, or at what planning changed in the Query itself. Two tests
// call path_first_rows_cost and path_setop directly. The relations made by base() collect in rels
// in creation order, and tests find them there by position. Errors and cancel flags travel through
// _curr_thd, so error_of reads the raised number from there.
struct DriverTest : PathTest {
    std::vector<RTable*> rels;
    RTable* base(const char* name, int64_t rows) {
        RTable* r = rel(table(name, {{"X", TYPE_I4}, {"Y", TYPE_I4}}, rows));
        rels.push_back(r);
        return r;
    }
    // rels is not reset here, so a second call in the same test continues it: after tables(3)
    // twice, the second query's relations are rels[3] to rels[5], although the table names start
    // again at T0.
    Query* tables(int n, int64_t rows = 100) {
        Query* q = query({});
        for (int i = 0; i < n; i++) q->from_list = lappend(q->from_list, base(("T" + std::to_string(i)).c_str(), rows));
        return q;
    }
    RSubJoin* join(Relation* l, Relation* r) {
        auto* j = makeNode(RSubJoin, T_RSubJoin);
        j->left = l;
        j->right = r;
        return j;
    }
    // The condition goes only into join_conds; q->where stays as the test left it.
    void join_cond(Query* q, Relation* l, Relation* r, Expr* cond) {
        auto* j = reinterpret_cast<JoinCond*>(newNode(int(sizeof(JoinCond)), T_JoinCondPair));
        j->left = l;
        j->right = r;
        j->cond = cond;
        q->join_conds = lappend(q->join_conds, j);
    }
    // Runs f and answers the error number it raised (0: none).
    template <typename F>
    int error_of(F f) {
        // The number is read from the thread after the throw, so one left by an earlier call must
        // be cleared first. Exceptions other than OMEx pass through and fail the test.
        _curr_thd->err_no = 0;
        try {
            f();
        } catch (const OMEx&) {
            return _curr_thd->err_no;
        }
        return 0;
    }
    // SELECT <agg> FROM r: one aggregate item of the given form, referenced by the target.
    Query* aggregate_query(RTable* r, const char* func, bool star, bool distinct) {
        Query* q = query({r});
        auto* a = zalloc<AggrItem>();
        a->func_name = mc_strdup(mem, func);
        a->star = star;
        a->distinct = distinct;
        if (!star) a->arg = col(q, r, 0);
        auto* ref = makeNode(ExprAggrRef, T_ExprAggr);
        ref->type = get_sys_type(TYPE_I8);
        ref->name = mc_strdup(mem, "COUNT(*)");
        ref->aggr = a;
        // The item and its reference point at each other: aggrs holds the item, the target list
        // holds the reference.
        a->ref = ref;
        q->aggrs = lappend(nullptr, a);
        q->targets = lappend(nullptr, ref);
        return q;
    }
};

TEST_F(DriverTest, EntryLimitCountsAJoinOnce) {
    Query* q = tables(13);
    EXPECT_EQ(error_of([&] { path_one_qry(nullptr, q); }), ERR_JOINED_TABLE_TOO_MUCH);
    EXPECT_NE(strstr(_curr_thd->err_text, "12"), nullptr) << _curr_thd->err_text;
    // 13 tables, two of them written as one JOIN: 12 entries
    q = tables(11);
    // Eleven plain tables and one join node make 12 entries over 13 relations, so counting
    // relations instead of entries would refuse this query.
    q->from_list = lappend(q->from_list, join(base("J1", 10), base("J2", 10)));
    EXPECT_EQ(error_of([&] { path_one_qry(nullptr, q); }), 0);
}

TEST_F(DriverTest, JoinsOfMoreThan128RelationsAreRefused) {
    Relation* j = base("R0", 10);
    // R0 is wrapped 128 times, giving 129 relations under a single FROM entry, so the entry limit
    // cannot be what refuses it.
    for (int i = 1; i < 129; i++) j = join(j, base(("R" + std::to_string(i)).c_str(), 10));
    Query* q = query({j});
    EXPECT_EQ(error_of([&] { path_one_qry(nullptr, q); }), ERR_JOINED_TABLE_TOO_MUCH);
    // Both limits raise the same error number; only the figure in the text tells them apart.
    EXPECT_NE(strstr(_curr_thd->err_text, "128"), nullptr) << _curr_thd->err_text;
    // 128 relations fit the masks
    j = base("S0", 10);
    for (int i = 1; i < 128; i++) j = join(j, base(("S" + std::to_string(i)).c_str(), 10));
    q = query({j});
    Path* p = nullptr;
    EXPECT_EQ(error_of([&] { p = path_one_qry(nullptr, q); }), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tag, T_PathSubJoin);
    // Relations are numbered from 0, so the 128th one is bit 127, the last that fits.
    EXPECT_TRUE(p->rels.has(127));
}

TEST_F(DriverTest, CrossProductsOnlyByTheGreedyCompletion) {
    Query* q = tables(3, 100);
    RTable *a = rels[0], *b = rels[1], *c = rels[2];
    join_cond(q, a, b, eq(col(q, a, 0), col(q, b, 0)));
    Path* p = path_one_qry(nullptr, q);
    ASSERT_NE(p, nullptr);
    // a and b join by their condition; c joins the result as a cross product
    ASSERT_EQ(p->tag, T_PathNestJoin);
    auto* top = static_cast<PathJoin*>(p);
    EXPECT_EQ(top->left->tag, T_PathHashJoin);
    EXPECT_EQ(top->right->tag, T_PathTabScan);
    EXPECT_EQ(static_cast<PathTabScan*>(top->right)->rel, c);
    EXPECT_TRUE(p->rels.has(0) && p->rels.has(1) && p->rels.has(2));
    // all connected: the search finds the whole set by conditions
    q = tables(3, 100);
    // A chain: the first two relations meet on X, the last two on Y, and no condition links the
    // outer pair directly.
    join_cond(q, rels[3], rels[4], eq(col(q, rels[3], 0), col(q, rels[4], 0)));
    join_cond(q, rels[4], rels[5], eq(col(q, rels[4], 1), col(q, rels[5], 1)));
    p = path_one_qry(nullptr, q);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tag, T_PathHashJoin);
}

TEST_F(DriverTest, PulledSublinkJoinsTheSearch) {
    Query* q = tables(1, 1000);
    RTable* a = rels[0];
    RTable* s = base("S", 50);
    Query* sub = query({s});
    sub->parent = q;
    sub->targets = lappend(nullptr, col(sub, s, 0));
    auto* k = makeNode(ExprSubLink, T_ExprSubLink);
    k->kind = 1;
    k->op_code = 1;
    k->subquery = sub;
    k->left_exprs = lappend(nullptr, col(q, a, 0));
    // The sub-link is handed over as already pulled up; it is not in the WHERE.
    q->pulled_sublinks = lappend(nullptr, k);
    Path* p = path_one_qry(nullptr, q);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->tag, T_PathHashLink);
    EXPECT_NE(sub->path, nullptr) << "the sub-query is planned first";
    // S is not in the outer FROM list, yet the link adds a second bit to the outer path's mask.
    EXPECT_TRUE(p->rels.has(0) && p->rels.has(1));
    // The total is 3150: 1000 and 50 equal the row counts of T0 and S, and 2000 and 100 are twice
    // those.
    EXPECT_DOUBLE_EQ(p->startup_cost, 1000 + 50 + 100 + 2000);
}

TEST_F(DriverTest, FirstRowsCost) {
    PathTabScan* p = scan(base("F", 1000), 100, 900, 1000);
    // Ten of 1000 rows need a hundredth of the run cost: 100 + 9 = 109.
    EXPECT_DOUBLE_EQ(path_first_rows_cost(p, 10), 100 + 900.0 / 100);
    p->rows = 5;
    // With fewer rows than asked for, the whole cost counts, 100 + 900. Scaling by 10 / 5 without
    // a cap would give 1900.
    EXPECT_DOUBLE_EQ(path_first_rows_cost(p, 10), 1000);
}

TEST_F(DriverTest, SetOperationCostsAndEstimates) {
    struct Case {
        int type;
        bool all;
        double rows;
    } cases[] = {{1, true, 150}, {1, false, 105}, {3, false, 70}, {2, false, 15}};
    for (const Case& k : cases) {
        auto in = [&](int64_t rows) {
            auto* sq = makeNode(RSubQry, T_RSubQry);
            sq->query = query({base("IN", rows)});
            return sq;
        };
        auto* op = makeNode(RSetOp, T_RSetOp);
        op->setop_type = k.type;
        op->all = k.all;
        op->left_input = in(100);
        op->right_input = in(50);
        Path* p = path_setop(nullptr, op);
        ASSERT_EQ(p->tag, T_PathSetOp);
        // The cost is 650 for each case, whatever the operation, and all of it falls before the
        // first row, which leaves no run cost.
        EXPECT_DOUBLE_EQ(p->startup_cost, 100 + 50 + 5 * 100) << k.type;
        EXPECT_DOUBLE_EQ(p->run_cost, 0);
        // With inputs of 100 and 50 rows, 150 is their sum, 105 is 0.7 of that sum, 70 is 0.7 of
        // the left input and 15 is 0.3 of the right.
        EXPECT_DOUBLE_EQ(p->rows, k.rows) << k.type << k.all;
        EXPECT_EQ(static_cast<PathSetOp*>(p)->left->tag, T_PathSubQry);
    }
}

TEST_F(DriverTest, CountStarShortcut) {
    RTable* r = base("T", 100);
    Query* q = aggregate_query(r, "count", true, false);
    // A null path is not a failure here: the query was rewritten in place, with no tables or
    // aggregates left and a target that carries the table's id.
    EXPECT_EQ(path_one_qry(nullptr, q), nullptr);
    EXPECT_EQ(q->from_list, nullptr);
    EXPECT_EQ(q->aggrs, nullptr);
    auto* t = static_cast<Expr*>(lfirst(q->targets));
    ASSERT_EQ(t->tag, T_ExprCountStar);
    EXPECT_EQ(static_cast<ExprCountStar*>(t)->table_id, r->table->hdr.obj_id);
    EXPECT_STREQ(t->name, "COUNT(*)");

    // planned normally: a WHERE, COUNT(DISTINCT c), COUNT(c), GROUP BY, a PARTITION
    // clause, a label-secured table, a table with row policies
    struct Case {
        const char* what;
        bool star, distinct;
        // Picks the change made in the switch below; 0 makes none, because star and distinct
        // already set those cases apart.
        int variant;
    } cases[] = {
        {"WHERE", true, false, 1},          {"COUNT(DISTINCT c)", false, true, 0}, {"COUNT(c)", false, false, 0},
        {"GROUP BY", true, false, 2},       {"PARTITION (p)", true, false, 3},     {"label security", true, false, 4},
        {"row policies", true, false, 5},
    };
    for (const Case& k : cases) {
        // Each case needs its own table and query, since planning may rewrite the query and
        // variants 4 and 5 alter the table itself.
        RTable* rr = base("T", 100);
        Query* qq = aggregate_query(rr, "COUNT", k.star, k.distinct);
        switch (k.variant) {
        case 1: qq->where = eq(col(qq, rr, 0), ival(1)); break;
        case 2: qq->group_keys = lappend(nullptr, col(qq, rr, 0)); break;
        case 3: rr->partitions = lappend(nullptr, mc_strdup(mem, "P")); break;
        case 4: rr->table->ols_pid = 3; break;
        case 5: rr->table->vpd_policies = lappend(nullptr, mc_strdup(mem, "POL")); break;
        default: break;
        }
        EXPECT_NE(path_one_qry(nullptr, qq), nullptr) << k.what;
        EXPECT_NE(qq->from_list, nullptr) << k.what;
        EXPECT_EQ(static_cast<Expr*>(lfirst(qq->targets))->tag, T_ExprAggr) << k.what;
    }
}

TEST_F(DriverTest, CancelBetweenJoinAttempts) {
    Query* q = tables(2);
    join_cond(q, rels[0], rels[1], eq(col(q, rels[0], 0), col(q, rels[1], 0)));
    // The flag is set before planning starts. Two tables with a condition between them give the
    // search a join attempt at which to notice it.
    _curr_thd->kill_flag = 101;
    EXPECT_EQ(error_of([&] { path_one_qry(nullptr, q); }), ERR_ABORT);
    EXPECT_EQ(_curr_thd->err_level, ERR_LVL_ABORT);
    // The cancel is consumed when it is raised, so it cannot stop the next statement on this
    // thread.
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    // another kill value is cleared without stopping the search
    q = tables(2);
    join_cond(q, rels[2], rels[3], eq(col(q, rels[2], 0), col(q, rels[3], 0)));
    _curr_thd->kill_flag = 102;
    EXPECT_EQ(error_of([&] { path_one_qry(nullptr, q); }), 0);
    EXPECT_EQ(_curr_thd->kill_flag, 0);
}

TEST_F(DriverTest, WhereBecomesThePathFilterAndExportsAreCollected) {
    // a condition over three relations stays in the WHERE through the pretreatment and
    // becomes the filter of the query's path
    for (int remote : {0, 1}) {
        // Without this, the second pass would pick up the first pass's relations at positions 0 to
        // 2.
        rels.clear();
        Query* q = tables(3);
        RTable *a = rels[0], *b = rels[1], *c = rels[2];
        join_cond(q, a, b, eq(col(q, a, 0), col(q, b, 0)));
        join_cond(q, b, c, eq(col(q, b, 1), col(q, c, 1)));
        // a.Y + b.Y = c.X needs all three relations, so it belongs to no single pair of them.
        Expr* w = eq(op("+", col(q, a, 1), col(q, b, 1)), col(q, c, 0));
        q->where = w;
        q->remote_count = int8_t(remote);
        ExprAttr* x = col(q, a, 0);
        // The same node is listed twice so that the export list has a duplicate to drop.
        q->targets = lappend(lappend(nullptr, x), x);
        Path* p = path_one_qry(nullptr, q);
        ASSERT_NE(p, nullptr);
        if (remote) {
            EXPECT_NE(q->where, nullptr) << "a query with database-link tables keeps its WHERE";
            continue;
        }
        // The condition is moved, not copied: once it is the path's filter, the WHERE is empty.
        EXPECT_EQ(q->where, nullptr);
        ASSERT_NE(p->filter, nullptr);
        // each column once, in first-use order: the select list's first
        EXPECT_EQ(nth(0, q->export_cols), x);
        EXPECT_EQ(member_no(x, q->export_cols), 0);
        int n = length(q->export_cols);
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++) EXPECT_NE(nth(i, q->export_cols), nth(j, q->export_cols));
    }
}

}  // namespace
