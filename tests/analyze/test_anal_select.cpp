// test_anal_select.cpp: whole SELECT blocks analysed into Query trees: DUAL, hints, the
// select list and its checks, WHERE, GROUP BY with the GROUPING masks, HAVING, ORDER BY,
// LIMIT and OFFSET (literal and bound), the hidden ROWID targets, outer references, and
// the cases of the DML analysers that need a whole SELECT.
#include <gtest/gtest.h>
#include <strings.h>

#include "bound_values.h"
#include "catalog/seams/schema_objs.h"
#include "core/err_names.h"
#include "core/session.h"
#include "sql/analyze/analyze_later.h"
#include "sql/dml_plan.h"
#include "sql/dml_road.h"

namespace {

struct AnalSelectTest : BoundTest {
    static Query* select(const char* sql, int mode = 0) { return parse_select(nullptr, parse1(sql), mode, nullptr); }
    static Relation* rel(Query* q, int i) { return static_cast<Relation*>(nth(i, q->from_list)); }
    static Expr* target(Query* q, int i) { return static_cast<Expr*>(nth(i, q->targets)); }
    static ExprSubLink* sublink(Expr* e) {
        return e && e->tag == T_ExprSubLink ? static_cast<ExprSubLink*>(e) : nullptr;
    }
};

TEST_F(AnalSelectTest, PlainSelectClauses) {
    Query* q = select("SELECT a, b AS bee FROM t WHERE c AND a > 1 ORDER BY 2 DESC");
    EXPECT_EQ(q->kind, 1);
    EXPECT_EQ(q->scope, q);
    EXPECT_EQ(q->parent, nullptr);
    EXPECT_EQ(q->clause, 0);
    EXPECT_TRUE(q->read_only);
    ASSERT_EQ(length(q->targets), 2);
    EXPECT_EQ(attr(target(q, 0))->field_no, 0);
    EXPECT_STREQ(target(q, 1)->name, "BEE");
    ASSERT_NE(q->where, nullptr);
    EXPECT_EQ(q->where->type->type_id, TYPE_BOOL);
    ASSERT_EQ(length(q->order_items), 1);
    auto* k = static_cast<SortKey*>(lfirst(q->order_items));
    EXPECT_EQ(k->expr, target(q, 1));
    EXPECT_EQ(k->direction, -1);
    EXPECT_EQ(q->limit, -1);
    EXPECT_EQ(q->offset, 0);
    EXPECT_EQ(q->group_items, nullptr);
    // FOR UPDATE and a prepared statement leave the query locking for change
    EXPECT_FALSE(select("SELECT a FROM t FOR UPDATE")->read_only);
    EXPECT_FALSE(select("SELECT a FROM t", 1)->read_only);
    // joins, and an ORDER BY naming a select-list alias
    q = select("SELECT t.a x, u.x FROM t JOIN u ON t.a = u.a LEFT JOIN v ON v.id = u.id ORDER BY x");
    ASSERT_EQ(length(q->from_list), 1);
    EXPECT_EQ(rel(q, 0)->tag, T_RSubJoin);
    EXPECT_EQ(static_cast<SortKey*>(lfirst(q->order_items))->expr, target(q, 0));
}

// A WHERE made only of "(+)" comparisons is taken whole into the outer join it makes,
// so the query is left without a WHERE, not refused as not BOOLEAN; a plain condition
// beside them stays the WHERE.
TEST_F(AnalSelectTest, WhereOfOuterJoinMarksOnly) {
    Query* q = select("SELECT t.a, u.x FROM t, u WHERE t.id = u.id(+) AND u.a(+) > 2");
    EXPECT_EQ(q->where, nullptr);
    ASSERT_EQ(length(q->from_list), 1);
    auto* j = static_cast<RSubJoin*>(rel(q, 0));
    ASSERT_EQ(j->tag, T_RSubJoin);
    EXPECT_EQ(j->join_type, 1);
    ASSERT_NE(j->join_cond, nullptr);
    EXPECT_EQ(j->join_cond->tag, T_ExprAnd);
    q = select("SELECT t.a FROM t, u WHERE t.id = u.id(+) AND t.a > 1");
    ASSERT_NE(q->where, nullptr);
    EXPECT_EQ(q->where->tag, T_ExprOp);
    EXPECT_EQ(rel(q, 0)->tag, T_RSubJoin);
    // a WHERE that is no condition at all is still refused
    EXPECT_EQ(raised([] { select("SELECT t.a FROM t WHERE t.a + 1"); }), ERR_MUST_BOOL);
}

// A marked comparison is a join condition, so it stands only as a conjunct of WHERE:
// under OR or NOT, in a CASE, or outside WHERE it would be taken into a join and the
// condition around it lost (wrong rows), so it is refused.
TEST_F(AnalSelectTest, OuterJoinMarksOutsideWhereConjuncts) {
    const char* refused[] = {
        "SELECT t.a FROM t, u WHERE t.id = u.id(+) OR t.a = 1",
        "SELECT t.a FROM t, u WHERE t.a = 1 OR t.id = u.id(+)",
        "SELECT t.a FROM t, u WHERE NOT (t.id = u.id(+))",
        "SELECT t.a FROM t, u WHERE NOT (t.id = u.id(+)) AND t.a = 1",
        "SELECT t.a FROM t, u WHERE CASE WHEN t.id = u.id(+) THEN 1 END = 1",
        "SELECT CASE WHEN t.id = u.id(+) THEN 1 END FROM t, u",
        "SELECT t.a FROM t, u GROUP BY t.a HAVING t.a = u.id(+)",
        "SELECT t.a FROM t, u WHERE t.id = u.id(+) CONNECT BY t.a = u.a(+)",
        "SELECT t.a FROM t, u WHERE EXISTS (SELECT 1 FROM v WHERE v.id = u.id(+))",
    };
    for (const char* sql : refused) EXPECT_EQ(raised([&] { select(sql); }), ERR_BAD_JOIN_EXPR) << sql;
    // inside a sub-query the marker joins that sub-query's own relations
    Query* q = select("SELECT t.a FROM t, u WHERE t.a IN (SELECT v.z FROM v, p WHERE v.id = p.id(+))");
    EXPECT_NE(q->where, nullptr);
}

TEST_F(AnalSelectTest, WithoutFromReadsDual) {
    auto* s = reinterpret_cast<SelectStmt*>(parse1("SELECT 1"));
    Query* q = parse_select(nullptr, reinterpret_cast<Node*>(s), 0, nullptr);
    // the statement node itself now holds the FROM item
    ASSERT_EQ(length(s->from), 1);
    auto* dual = static_cast<TabNode*>(lfirst(s->from));
    EXPECT_EQ(dual->tag, T_TableRef);
    EXPECT_STREQ(dual->name, "DUAL");
    ASSERT_EQ(length(q->from_list), 1);
    EXPECT_EQ(rel(q, 0)->tag, T_RTable);
    EXPECT_STREQ(rel(q, 0)->name, "DUAL");
    EXPECT_EQ(length(q->targets), 1);
}

TEST_F(AnalSelectTest, HintsAreOneHintStatementOrDropped) {
    Query* q = select("SELECT /*+ FULL(t) */ a FROM t");
    ASSERT_EQ(length(q->hints), 1);
    EXPECT_EQ(static_cast<Node*>(lfirst(q->hints))->tag, T_AssistantStmt);
    EXPECT_EQ(reinterpret_cast<HintStmt*>(lfirst(q->hints))->hint, 6);
    // a hint that does not parse, and one followed by a second statement, are dropped;
    // the query is analysed all the same and the thread keeps no error of them
    for (const char* sql : {"SELECT /*+ FULL( */ a FROM t", "SELECT /*+ ALL_ROWS; DELETE FROM t */ a FROM t",
                            "SELECT /*+ ALL_ROWS; SELECT 1 */ a FROM t", "SELECT /*+ */ a FROM t"}) {
        thd->parse_pos = 0;
        q = select(sql);
        EXPECT_EQ(q->hints, nullptr) << sql;
        EXPECT_EQ(length(q->targets), 1) << sql;
        EXPECT_EQ(thd->parse_errs, nullptr) << sql;
        EXPECT_NE(thd->err_no, ERR_PARSE) << sql;
    }
}

TEST_F(AnalSelectTest, SelectListRefusals) {
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"SELECT a FROM t WHERE a", ERR_MUST_BOOL},
        {"SELECT a FROM t WHERE NULL", 0},
        {"SELECT a FROM t WHERE COUNT(*) > 1", ERR_19242},
        {"SELECT b FROM t GROUP BY a", ERR_OUT_ITEM},
        {"SELECT a FROM t GROUP BY a HAVING COUNT(*) > 1", 0},
        {"SELECT a FROM t GROUP BY a HAVING b = 'x'", ERR_HAV_EXPR_CHECK},
        // an aggregate query without GROUP BY gives one row: any ORDER BY goes
        {"SELECT COUNT(*) FROM t ORDER BY b", 0},
        {"SELECT GROUPING(b) FROM t GROUP BY a", ERR_GROUPING_NOT_GROUP_COL},
        {"SELECT a FROM t START WITH LEVEL = 1 CONNECT BY PRIOR a = d", ERR_BAD_START_WITH},
        {"SELECT a FROM t START WITH a = 1 CONNECT BY PRIOR a = d", 0},
        {"SELECT a FROM t ORDER BY 3", ERR_SORT_COLUMN_RANGE},
        {"SELECT nosuch FROM t", ERR_VAR_OR_FUNC_NO_EXIST},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { select(c.sql); }), c.err) << c.sql;
}

TEST_F(AnalSelectTest, GroupingMasks) {
    Query* q = select("SELECT a FROM t GROUP BY a");
    EXPECT_EQ(q->group_items, nullptr);
    ASSERT_EQ(length(q->group_keys), 1);
    q = select("SELECT a, GROUPING(a) FROM t GROUP BY a");
    ASSERT_EQ(length(q->group_items), 1);
    EXPECT_EQ(static_cast<Node*>(lfirst(q->group_items))->tag, T_GroupingMark);
    ASSERT_EQ(target(q, 1)->tag, T_ExprGrouping);
    EXPECT_EQ(static_cast<ExprGrouping*>(target(q, 1))->mask, 1);
    q = select("SELECT GROUPING_ID(a, b), GROUPING(a), GROUPING(b) FROM t GROUP BY a, b");
    ASSERT_EQ(target(q, 0)->tag, T_ExprGroupingId);
    EXPECT_EQ(static_cast<ExprGroupingId*>(target(q, 0))->mask, 3);
    EXPECT_EQ(static_cast<ExprGrouping*>(target(q, 1))->mask, 2);
    EXPECT_EQ(static_cast<ExprGrouping*>(target(q, 2))->mask, 1);
    // a grouping set keeps its items
    q = select("SELECT a, b FROM t GROUP BY ROLLUP(a, b)");
    ASSERT_EQ(length(q->group_items), 1);
    EXPECT_EQ(static_cast<Node*>(lfirst(q->group_items))->tag, T_GroupItem);
}

TEST_F(AnalSelectTest, LimitAndOffset) {
    struct Case {
        const char* sql;
        int limit, offset;
    } cases[] = {
        {"SELECT a FROM t LIMIT 0", 0, 0},
        {"SELECT a FROM t", -1, 0},
        {"SELECT a FROM t LIMIT 5 OFFSET 3", 5, 3},
        {"SELECT a FROM t LIMIT 3, 5", 5, 3},
        {"SELECT TOP 7 a FROM t", 7, 0},
    };
    for (const Case& c : cases) {
        Query* q = select(c.sql);
        EXPECT_EQ(q->limit, c.limit) << c.sql;
        EXPECT_EQ(q->offset, c.offset) << c.sql;
        EXPECT_FALSE(q->no_plan_reuse) << c.sql;
    }
}

TEST_F(AnalSelectTest, LimitParameters) {
    // bound: the value, converted to INTEGER
    bind(TYPE_I4, 2);
    Query* q = select("SELECT a FROM t LIMIT ?");
    EXPECT_EQ(q->limit, 2);
    EXPECT_FALSE(q->no_plan_reuse);
    bind_ints({4, 1});
    q = select("SELECT a FROM t LIMIT ? OFFSET ?");
    EXPECT_EQ(q->limit, 4);
    EXPECT_EQ(q->offset, 1);
    // a negative or NULL count is refused, never read as a raw word
    bind_ints({-1});
    EXPECT_EQ(raised([&] { select("SELECT a FROM t LIMIT ?"); }), ERR_VALUE_OUT_OF_RANGE);
    bind_ints({1, -3});
    EXPECT_EQ(raised([&] { select("SELECT a FROM t LIMIT ? OFFSET ?"); }), ERR_VALUE_OUT_OF_RANGE);
    bind_ints({0});
    var_set_null(&bound[0].value);
    EXPECT_EQ(raised([&] { select("SELECT a FROM t LIMIT ?"); }), ERR_VALUE_OUT_OF_RANGE);
    // not bound (a statement being prepared): INTEGER, 0, and no reuse of the plan
    n_bound = 0;
    publish(0);
    q = select("SELECT a FROM (SELECT a FROM u LIMIT ?) s", 1);
    EXPECT_TRUE(q->no_plan_reuse);
    Query* sub = reinterpret_cast<RSubQry*>(rel(q, 0))->query;
    EXPECT_EQ(sub->limit, 0);
    EXPECT_TRUE(sub->no_plan_reuse);
    ASSERT_EQ(length(q->params), 1);
    EXPECT_EQ(static_cast<Expr*>(lfirst(q->params))->type->type_id, TYPE_I4);
}

TEST_F(AnalSelectTest, HiddenRowidTargets) {
    DBC dbc{};
    dbc.return_rowid = 1;
    dbc.sess_type = DBC_TCP;
    auto with_session = [&](const char* sql, int mode = 0) {
        Node* n = parse1(sql);
        thd->session = &dbc;
        Query* q = nullptr;
        int err = raised([&] { q = parse_select(nullptr, n, mode, nullptr); });
        thd->session = nullptr;
        EXPECT_EQ(err, 0) << sql;
        return q;
    };
    Query* q = with_session("SELECT b FROM t, u");
    ASSERT_EQ(length(q->targets), 3);
    for (int i = 1; i <= 2; i++) {
        ExprAttr* r = attr(target(q, i));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->field_no, -1);
        EXPECT_EQ(r->rel, rel(q, i - 1));
        EXPECT_TRUE(r->flags & 0x200);
        EXPECT_TRUE(member(r, q->columns));
    }
    for (const char* sql : {"SELECT DISTINCT a FROM t", "SELECT COUNT(*) FROM t", "SELECT a INTO x FROM t"})
        EXPECT_EQ(length(with_session(sql)->targets), 1) << sql;
    // a sub-query makes the column but outputs nothing hidden
    q = with_session("SELECT x FROM (SELECT a x FROM t) s");
    ASSERT_EQ(length(q->targets), 1);
    Query* sub = reinterpret_cast<RSubQry*>(rel(q, 0))->query;
    EXPECT_EQ(length(sub->targets), 1);
    bool made = false;
    foreach (cell, sub->columns) made |= attr(static_cast<Expr*>(lfirst(cell)))->field_no == -1;
    EXPECT_TRUE(made);
    // a view compilation, an internal session, or the setting off: none
    EXPECT_EQ(length(with_session("SELECT a FROM t", 3)->targets), 1);
    dbc.sess_type = DBC_INTERNAL;
    EXPECT_EQ(length(with_session("SELECT a FROM t")->targets), 1);
    dbc.sess_type = DBC_TCP;
    dbc.return_rowid = 0;
    EXPECT_EQ(length(with_session("SELECT a FROM t")->targets), 1);
}

TEST_F(AnalSelectTest, ColumnNamesAndWithEntries) {
    SelectStmt* s = nullptr;
    ASSERT_EQ(raised([&] { s = reinterpret_cast<SelectStmt*>(parse1("CREATE TABLE n (x, y) AS SELECT a, a FROM t")); }), 0) << thd->err_text;
    {
        Query* q = nullptr;
        ASSERT_EQ(raised([&] { q = parse_select(nullptr, reinterpret_cast<Node*>(s), 0, nullptr); }), 0) << thd->err_text;
        EXPECT_STREQ(target(q, 0)->name, "X");
        EXPECT_STREQ(target(q, 1)->name, "Y");
        EXPECT_NE(target(q, 0), target(q, 1));
        EXPECT_STREQ(q->into_table, "N");
    }
    // a WITH entry named like a table: the table is used
    Query* q = nullptr;
    ASSERT_EQ(raised([&] { q = select("WITH t AS (SELECT id FROM u) SELECT a FROM t"); }), 0) << thd->err_text;
    q = select("WITH t AS (SELECT id FROM u) SELECT a FROM t");
    ASSERT_EQ(rel(q, 0)->tag, T_RTable);
    EXPECT_EQ(static_cast<RTable*>(rel(q, 0))->table, table(T_ID));
    q = select("WITH w AS (SELECT id FROM u) SELECT id FROM w");
    EXPECT_EQ(rel(q, 0)->tag, T_RWithRef);
}

TEST_F(AnalSelectTest, OuterReferencesAndAggregatePlacement) {
    // a correlated sub-query lists its outer query
    Query* q = select("SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.a = t.a)");
    ASSERT_EQ(length(q->sublinks), 1);
    Query* sub = static_cast<ExprSubLink*>(lfirst(q->sublinks))->subquery;
    EXPECT_EQ(sub->parent, q);
    EXPECT_TRUE(member(q, sub->outer_qrys));
    // an aggregate over an outer column lands in the outer query
    q = select("SELECT (SELECT MAX(t.a) FROM u) FROM t");
    ASSERT_EQ(length(q->aggrs), 1);
    EXPECT_EQ(sublink(target(q, 0))->subquery->aggrs, nullptr);
    // ... and in the outer WHERE it is an aggregate of WHERE
    EXPECT_EQ(raised([&] { select("SELECT 1 FROM t WHERE a > (SELECT MAX(t.a) FROM u)"); }), ERR_WHERE_AGGR);
    EXPECT_EQ(raised([&] { select("SELECT 1 FROM t WHERE EXISTS (SELECT 1 FROM u) AND a > (SELECT MAX(t.d) FROM u)"); }),
              ERR_WHERE_AGGR);
    // NOT over EXISTS: one sub-link of kind 2
    q = select("SELECT a FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.a = t.a)");
    ASSERT_EQ(length(q->sublinks), 1);
    EXPECT_EQ(static_cast<ExprSubLink*>(lfirst(q->sublinks))->kind, 2);
    EXPECT_EQ(q->where, lfirst(q->sublinks));
}

// A stored function FN() RETURN INTEGER of the fake schema-object catalog.
Procedure fake_fn{};
Procedure* find_fn(int, int, const char* name, int) { return strcasecmp(name, "FN") == 0 ? &fake_fn : nullptr; }
Sequence* no_seq(int, int, const char*, int) { return nullptr; }
PLPackage* no_pack(int, int, const char*, int) { return nullptr; }
TType* no_udt(int, int, const char*, int) { return nullptr; }
Procedure* no_member(PLPackage*, const char*, List*) { return nullptr; }
Procedure* no_member_func(TType*, const char*, int, List*) { return nullptr; }
const SchemaObjOps fn_ops = {no_seq, find_fn, no_pack, no_udt, no_member, no_member_func};

TEST_F(AnalSelectTest, ProcedureCallInSubQueryMarksTheOutermostLocal) {
    fake_fn.name = const_cast<char*>("FN");
    fake_fn.ret_type = SysTypeI4;
    fake_fn.ret_prec = -1;
    schema_obj_ops = &fn_ops;
    Query* q = nullptr;
    int err = raised([&] { q = select("SELECT a FROM t WHERE a IN (SELECT FN() FROM u)"); });
    Query* plain = nullptr;
    int err2 = raised([&] { plain = select("SELECT a FROM t WHERE a IN (SELECT a FROM u)"); });
    schema_obj_ops = &schema_obj_ops_default;
    ASSERT_EQ(err, 0);
    ASSERT_EQ(err2, 0);
    EXPECT_TRUE(q->local_only);
    EXPECT_FALSE(plain->local_only);
}


DMLNode g_plan{};
// The planner's seam sees the analysed query, which the caller frees once planning ends:
// the test keeps a copy of its own fields (only scalar fields are read afterwards).
Query g_planned_copy{};
Query* g_planned = nullptr;
DMLNode* fake_plan(MemCtx*, Query* q) {
    g_planned_copy = *q;
    g_planned = &g_planned_copy;
    return &g_plan;
}

TEST_F(AnalSelectTest, ParseAndPlanOfALimitParameter) {
    DmlRoadOps ops = dml_road_ops_default;
    ops.plan = fake_plan;
    const DmlRoadOps* saved = dml_road_ops;
    dml_road_ops = &ops;
    MemCtx* before = curr_mem();
    // internal SQL is prepared: the count is known only when it runs, so a plan that
    // need not follow the values is not made, and nothing fails
    char text[] = "select a from t limit ?";
    DMLNode* p = parse_and_plan(before, text, false);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(thd->err_no, 0);
    EXPECT_EQ(g_planned, nullptr);
    // a caller that plans per execution gets the plan through the planner's seam
    char again[] = "select a from t limit ?";
    p = parse_and_plan(before, again, true);
    dml_road_ops = saved;
    EXPECT_EQ(p, &g_plan);
    ASSERT_NE(g_planned, nullptr);
    EXPECT_EQ(g_planned->kind, 1);
    EXPECT_EQ(g_planned->limit, 0);
    EXPECT_TRUE(g_planned->no_plan_reuse);
    EXPECT_EQ(curr_mem(), before);
}

}  // namespace
