// test_anal_clause.cpp: the select list (* and t.*, output names on shared nodes, trigger
// rows), GROUP BY and the grouped-output, HAVING and WHERE checks, ORDER BY, FOR UPDATE
// and RETURNING.
#include <gtest/gtest.h>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "core/settings.h"
#include "sql/analyze/analyze_clause.h"
#include "sql/analyze/analyze_group.h"
#include "sql/analyze/analyze_later.h"

namespace {

struct AnalClauseTest : AnalTest {
    SelectStmt* stmt = nullptr;
    // The FROM list and the select list of a SELECT analysed into a fresh query.
    Query* targets(const char* sql) {
        Query* q = from(sql, &stmt);
        parse_targets(q, stmt->targets, false);
        return q;
    }
    // ... and its GROUP BY.
    Query* grouped(const char* sql) {
        Query* q = targets(sql);
        q->group_items = parse_group(q, stmt->group_by);
        return q;
    }
    static std::vector<std::string> names(Query* q) {
        std::vector<std::string> out;
        foreach (cell, q->targets) {
            auto* e = static_cast<Expr*>(lfirst(cell));
            out.push_back(e->name ? e->name : attr(e) ? attr(e)->field_name : "?");
        }
        return out;
    }
    static Expr* target(Query* q, int i) { return static_cast<Expr*>(nth(i, q->targets)); }
};

TEST_F(AnalClauseTest, SelectListExpansionAndNames) {
    // a column then *: listed once, in its first place
    EXPECT_EQ(names(targets("SELECT x, * FROM u")), (std::vector<std::string>{"X", "ID", "A"}));
    // * and t.* leave out dropped and label columns
    Query* q = targets("SELECT * FROM t");
    EXPECT_EQ(length(q->targets), 12);
    for (const std::string& n : names(q)) EXPECT_NE(n, "K");
    EXPECT_EQ(names(targets("SELECT * FROM l")), (std::vector<std::string>{"ID"}));
    EXPECT_EQ(names(targets("SELECT l.* FROM l")), (std::vector<std::string>{"ID"}));
    EXPECT_EQ(length(targets("SELECT z.* FROM t z, u")->targets), 12);
    // one column under two aliases is two nodes; without aliases it is one
    q = targets("SELECT a x, a y FROM t");
    EXPECT_NE(target(q, 0), target(q, 1));
    EXPECT_EQ(names(q), (std::vector<std::string>{"X", "Y"}));
    q = targets("SELECT a, a FROM t");
    EXPECT_EQ(target(q, 0), target(q, 1));
    // an alias never renames the shared column another output names
    q = targets("SELECT a, a z FROM t");
    EXPECT_EQ(target(q, 0)->name, nullptr);
    EXPECT_STREQ(target(q, 1)->name, "Z");
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"SELECT * FROM t, u WHERE 1 = 1", 0},
        {"SELECT w.* FROM t", ERR_COLUMN_TABLE_NOT_IN_FROM},
        {"SELECT new.* FROM t", ERR_NEW_OLD_OUTSIDE_ROUTINE},
        {"SELECT new.a FROM t", ERR_NEW_OLD_OUTSIDE_ROUTINE},
        {"SELECT old.a FROM t", ERR_NEW_OLD_OUTSIDE_ROUTINE},
        {"SELECT nosuch FROM t", ERR_VAR_OR_FUNC_NO_EXIST},  // no column, function or other meaning
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { targets(c.sql); }), c.err) << c.sql;
}

Table* trigger_table = nullptr;
const TrigCompile* trigger_on_t() {
    static TrigCompile tc;
    tc.table = trigger_table;
    tc.new_alias = "N";
    tc.old_alias = nullptr;
    return &tc;
}

TEST_F(AnalClauseTest, TriggerRowsByNameAndReferencingName) {
    from("SELECT * FROM t");  // the trigger's table, opened
    trigger_table = table(T_ID);
    ASSERT_NE(trigger_table, nullptr);
    AnalUpOps ops = anal_up_ops_default;
    ops.compiling_trigger = trigger_on_t;
    anal_up_ops = &ops;
    Query* q = nullptr;
    ASSERT_EQ(raised([&] { q = targets("SELECT n.a, new.a FROM u"); }), 0) << err_text();
    ASSERT_EQ(length(q->targets), 2);
    EXPECT_EQ(target(q, 0), target(q, 1));
    EXPECT_EQ(attr(target(q, 0))->row_kind, 2);
    q = targets("SELECT new.* FROM u");
    EXPECT_EQ(length(q->targets), 12);
    EXPECT_EQ(attr(target(q, 0))->row_kind, 2);
}

int trial_two() { return 2; }

TEST_F(AnalClauseTest, ATrialCompilationAbandonsAnUnresolvedColumnSilently) {
    EXPECT_EQ(raised([&] { targets("SELECT nosuch FROM u"); }), ERR_VAR_OR_FUNC_NO_EXIST);
    AnalUpOps ops = anal_up_ops_default;
    ops.pl_trial_level = trial_two;
    anal_up_ops = &ops;
    int level = -1;
    EXPECT_EQ(raised([&] { targets("SELECT a, nosuch FROM u"); }, &level), 0);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(thd->err_no, 0) << "nothing recorded";
    // other errors keep their number
    EXPECT_EQ(raised([&] { targets("SELECT zz.* FROM u"); }), ERR_COLUMN_TABLE_NOT_IN_FROM);
}

TEST_F(AnalClauseTest, GroupByKeysAndRefusals) {
    Query* q = grouped("SELECT a FROM t GROUP BY 1");
    ASSERT_EQ(length(q->group_keys), 1);
    EXPECT_EQ(lfirst(q->group_keys), target(q, 0));
    // a column written directly and inside ROLLUP shares one key
    q = grouped("SELECT a, d FROM t GROUP BY a, ROLLUP(a, d)");
    ASSERT_EQ(length(q->group_keys), 2);
    ASSERT_EQ(length(q->group_items), 2);
    auto* direct = static_cast<GroupingMark*>(lfirst(q->group_items));
    auto* rollup = static_cast<GroupingItem*>(nth(1, q->group_items));
    ASSERT_EQ(rollup->tag, T_GroupItem);
    EXPECT_EQ(static_cast<GroupingMark*>(lfirst(rollup->items))->index, direct->index);
    EXPECT_EQ(static_cast<GroupingMark*>(nth(1, rollup->items))->index, 1);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"SELECT a FROM t GROUP BY 0", ERR_GROUP_COLUMN_RANGE},
        {"SELECT a FROM t GROUP BY 2", ERR_GROUP_COLUMN_RANGE},
        {"SELECT a FROM t GROUP BY a, a", ERR_GRP_REPEAT},
        {"SELECT a FROM t GROUP BY j", ERR_GRP_NO_COMP},
        {"SELECT a FROM t GROUP BY 1, d", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { grouped(c.sql); }), c.err) << c.sql;
}

TEST_F(AnalClauseTest, GroupedOutputsHavingAndWhere) {
    // g + a and a + g under GROUP BY g: both ungrouped
    for (const char* sql : {"SELECT d + a FROM t GROUP BY d", "SELECT a + d FROM t GROUP BY d"}) {
        Query* q = grouped(sql);
        EXPECT_EQ(raised([&] { check_target_list(q); }), ERR_OUT_ITEM) << sql;
    }
    Query* ok = grouped("SELECT d + 1, d FROM t GROUP BY d");
    EXPECT_EQ(raised([&] { check_target_list(ok); }), 0);
    // the dialect setting carries the ungrouped output along, marked
    int mode = g_def_group_by_mode;
    g_def_group_by_mode = 1;
    Query* q = grouped("SELECT a, d FROM t GROUP BY d");
    EXPECT_EQ(raised([&] { check_target_list(q); }), 0);
    EXPECT_NE(target(q, 0)->flags & 0x800, 0);
    EXPECT_EQ(target(q, 1)->flags & 0x800, 0);
    g_def_group_by_mode = mode;
    // HAVING: a grouped column passes, an ungrouped one is 128
    q = grouped("SELECT d FROM t GROUP BY d HAVING d > 1");
    q->clause = 3;
    Expr* having = parse_expr(q, stmt->having);
    EXPECT_EQ(check_expr(having, is_illegal_having, q), GROUP_GO_ON);
    q = grouped("SELECT d FROM t GROUP BY d HAVING a > 1");
    having = parse_expr(q, stmt->having);
    EXPECT_EQ(raised([&] { check_expr(having, is_illegal_having, q); }), ERR_HAV_EXPR_CHECK);
    EXPECT_NE(err_text().find("A"), std::string::npos);
    // an aggregate in WHERE is refused; a plain condition passes
    AggrItem* item = makeNode(AggrItem, T_AggrRef);
    item->home = q;
    ExprAggrRef* aggr = makeNode(ExprAggrRef, T_ExprAggr);
    aggr->aggr = item;
    aggr->type = SysTypeI8;
    EXPECT_EQ(raised([&] { check_expr(aggr, is_right_where, q); }), ERR_WHERE_AGGR);
    EXPECT_EQ(check_expr(having, is_right_where, q), GROUP_GO_ON);
    // an aggregate over a column of the query is one; COUNT(*) has no argument and is not
    EXPECT_EQ(check_expr(aggr, expr_contain_aggr, q), GROUP_GO_ON);
    item->arg = target(q, 0);
    EXPECT_EQ(check_expr(aggr, expr_contain_aggr, q), GROUP_FOUND);
}

TEST_F(AnalClauseTest, OrderByPositionsKeysAndNulls) {
    Query* q = targets("SELECT a, d FROM t ORDER BY 2 DESC, a, 10000000000");
    parse_order(q, stmt->order_by);
    ASSERT_EQ(length(q->order_items), 3);
    auto key = [&](int i) { return static_cast<SortKey*>(nth(i, q->order_items)); };
    EXPECT_EQ(key(0)->expr, target(q, 1));
    EXPECT_EQ(key(0)->direction, -1);
    EXPECT_EQ(key(0)->nulls_first, 1);  // descending: NULLs first by default
    EXPECT_EQ(key(1)->expr, target(q, 0));
    EXPECT_EQ(key(1)->nulls_first, 0);
    EXPECT_EQ(key(2)->expr->tag, T_ExprConst);
    q = targets("SELECT a FROM t ORDER BY a DESC NULLS LAST");
    parse_order(q, stmt->order_by);
    EXPECT_EQ(static_cast<SortKey*>(lfirst(q->order_items))->nulls_first, 0);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"SELECT a, d FROM t ORDER BY 0", ERR_SORT_COLUMN_RANGE},
        {"SELECT a, d FROM t ORDER BY 3", ERR_SORT_COLUMN_RANGE},
        {"SELECT a FROM t ORDER BY a, 1", ERR_AGGR_REPEAT},
        {"SELECT a FROM t ORDER BY j", ERR_NO_COMP_FUNC},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised([&] {
                      Query* x = targets(c.sql);
                      parse_order(x, stmt->order_by);
                  }),
                  c.err)
            << c.sql;
    }
    // in a grouped query an ungrouped key is 131; in a DISTINCT one a key must be an output
    q = grouped("SELECT d FROM t GROUP BY d ORDER BY a");
    EXPECT_EQ(raised([&] { parse_order(q, stmt->order_by); }), ERR_ORDER_ITEM_CHECK);
    q = targets("SELECT DISTINCT d FROM t ORDER BY a");
    q->distinct = 1;
    EXPECT_EQ(raised([&] { parse_order(q, stmt->order_by); }), ERR_SORT_NOT_DISTINCT_COL);
    // aggregates without grouping: one row, its order is not looked at
    q = targets("SELECT a FROM t ORDER BY nosuch");
    q->aggrs = lappend(nullptr, makeNode(AggrItem, T_AggrRef));
    EXPECT_EQ(raised([&] { parse_order(q, stmt->order_by); }), 0);
    EXPECT_EQ(q->order_items, nullptr);
}

TEST_F(AnalClauseTest, ForUpdateAndReturning) {
    Query* q = targets("SELECT x.a, y.x FROM t x, u y");
    parse_for_update(q, lappend(nullptr, const_cast<char*>("X.A")));
    EXPECT_TRUE(attr(target(q, 0))->for_update);
    EXPECT_TRUE(attr(target(q, 0))->rel->for_update);
    EXPECT_FALSE(attr(target(q, 1))->rel->for_update);
    parse_for_update(q, lappend(nullptr, nullptr));
    EXPECT_TRUE(attr(target(q, 1))->rel->for_update);
    EXPECT_EQ(raised([&] { parse_for_update(q, lappend(nullptr, const_cast<char*>("NOSUCH"))); }),
              ERR_NO_CHANGEABLE_COLUMN);
    EXPECT_EQ(raised([&] { parse_for_update(q, lappend(nullptr, const_cast<char*>("a.b.c.d"))); }), ERR_OBJ_NAME_ERR);
    // a merged column of a FULL JOIN leads to no one base-table column
    q = targets("SELECT a AS a FROM t x FULL JOIN u y USING (a)");
    EXPECT_EQ(raised([&] { parse_for_update(q, lappend(nullptr, const_cast<char*>("A"))); }),
              ERR_COLUMN_NOT_CHANGEABLE);
    // RETURNING: every column of the FROM relations for *, of the one named for t.*
    Query* d = analyse("DELETE FROM u RETURNING *");
    EXPECT_EQ(length(d->returning), 3);
    EXPECT_FALSE(d->returning_into);
    d = analyse("DELETE FROM u RETURNING u.*, a + 1");
    ASSERT_EQ(length(d->returning), 4);
    EXPECT_EQ(static_cast<Expr*>(nth(3, d->returning))->tag, T_ExprOp);
    // a function in a WITH list that does not compile refuses the statement
    Node* fn = reinterpret_cast<Node*>(makeNode(CreProcedureStmt, T_CreProcedureStmt));
    EXPECT_EQ(raised([&] { parse_with_list(make_query(1, nullptr), lappend(nullptr, fn)); }), ERR_PL_COMPILE);
}

}  // namespace
