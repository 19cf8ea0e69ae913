// test_anal_dml.cpp: DELETE and INSERT ... VALUES analysed into Query trees: targets,
// WHERE conditions, option bits, and the refusals of the DML analysis.
#include <gtest/gtest.h>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "txn/lock/lock.h"

namespace {

struct AnalDmlTest : AnalTest {};

TEST_F(AnalDmlTest, DeleteTargetsAndConditions) {
    Query* q = analyse("DELETE FROM t WHERE c");
    EXPECT_EQ(q->kind, 4);
    EXPECT_EQ(q->scope, q);
    EXPECT_EQ(q->clause, 0);
    ASSERT_EQ(length(q->from_list), 1);
    EXPECT_EQ(q->target_rel, lfirst(q->from_list));
    ExprAttr* w = attr(q->where);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->field_no, 2);
    EXPECT_EQ(w->home, q);
    // the target among the FROM relations is marked changed; else it is added
    q = analyse("DELETE t FROM t, u");
    ASSERT_EQ(length(q->from_list), 2);
    EXPECT_EQ(q->target_rel, lfirst(q->from_list));
    EXPECT_TRUE(q->target_rel->changed);
    EXPECT_FALSE(static_cast<Relation*>(nth(1, q->from_list))->changed);
    // the tables are opened through the catalog with the query's lock: intention-exclusive
    // for a change, intention-share for a read-only query
    auto mode = [](int id) {
        LockOwner* o = trans_get_owner(table_obj_lock(DB, id) | LOCK_GLOBAL_BIT);
        if (!o) o = trans_get_owner(table_obj_lock(DB, id));
        return o ? o->mode : -1;
    };
    EXPECT_EQ(mode(T_ID), LOCK_IX);
    from("SELECT * FROM v");
    EXPECT_EQ(mode(V_ID), LOCK_IS);
    q = analyse("DELETE t FROM u");
    ASSERT_EQ(length(q->from_list), 2);
    EXPECT_EQ(q->target_rel, nth(1, q->from_list));
    EXPECT_EQ(static_cast<RTable*>(q->target_rel)->table, table(T_ID));
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"DELETE FROM t WHERE a", ERR_MUST_BOOL},
        {"DELETE FROM t WHERE b", ERR_MUST_BOOL},
        {"DELETE FROM t WHERE NULL", 0},
        {"DELETE FROM t WHERE TRUE", 0},
        {"DELETE FROM t WHERE CURRENT OF cur", 0},  // the cursor is the planner's to find
        {"DELETE FROM nosuch", ERR_TAB_NO_EXIST},
        {"DELETE FROM t WHERE nosuch", ERR_VAR_OR_FUNC_NO_EXIST},  // no column, function or other meaning
        {"DELETE a.b.c.d FROM t", ERR_OBJ_NAME_ERR},
        {"DELETE nosch.t FROM t", ERR_SCHEMA_NOT_EXIST},
        {"DELETE FROM t WHERE a IS NULL", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { analyse(c.sql); }), c.err) << c.sql;
    q = analyse("DELETE FROM t WHERE CURRENT OF cur");
    EXPECT_STREQ(q->current_of_name, "CUR");
    EXPECT_EQ(q->where, nullptr);
    EXPECT_EQ(q->no_plan_reuse, 1);  // a plan holds the cursor open when it was made
}

TEST_F(AnalDmlTest, InsertValuesRowsAndOptions) {
    Query* q = analyse("INSERT INTO u VALUES (1, 2, 'x'), (3, DEFAULT, 'y')");
    EXPECT_EQ(q->kind, 3);
    ASSERT_NE(q->target_rel, nullptr);
    EXPECT_EQ(static_cast<RTable*>(q->target_rel)->table, table(U_ID));
    EXPECT_EQ(q->from_list, nullptr);
    EXPECT_EQ(q->targets, nullptr);
    ASSERT_EQ(length(q->insert_values), 2);
    auto* row1 = static_cast<List*>(lfirst(q->insert_values));
    auto* row2 = static_cast<List*>(nth(1, q->insert_values));
    ASSERT_EQ(length(row1), 3);
    EXPECT_EQ(static_cast<ExprConst*>(lfirst(row1))->value.val.i1, 1);
    EXPECT_EQ(nth(1, row2), nullptr);  // DEFAULT
    EXPECT_EQ(static_cast<Expr*>(nth(2, row2))->type->type_id, TYPE_CHAR);
    q = analyse("INSERT INTO u (id, a) VALUES (1, 2)");
    EXPECT_EQ(length(q->insert_cols), 2);
    // REPLACE and INSERT IGNORE carry their option bits
    EXPECT_EQ(analyse("REPLACE INTO u VALUES (1, 2, 'x')")->dml_flags & 256, 256);
    EXPECT_EQ(analyse("INSERT IGNORE INTO u VALUES (1, 2, 'x')")->dml_flags & 512, 512);
    EXPECT_EQ(analyse("INSERT INTO u VALUES (1, 2, 'x')")->dml_flags & (256 | 512), 0);
}

}  // namespace
