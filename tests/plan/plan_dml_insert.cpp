// plan_dml_insert.cpp: INSERT planning: the value rule (compiled value, shared NULL,
// default entry), column lists and their errors, the columns a positional list skips,
// 1211 only in the VALUES form, INSERT ... SELECT over its planned source, temporary
// targets by ids, and the frame put back on every way out.
#include "plan/plan_dml_fixture.h"

namespace {

using InsertPlan = DmlPlanTest;

InsertNode* as_insert(DMLNode* d) { return static_cast<InsertNode*>(d); }
Eval** row0(InsertNode* n) { return static_cast<Eval**>(lfirst(n->rows)); }

TEST_F(InsertPlan, ValuesGiveCompiledValueSharedNullAndDefaultEntry) {
    _curr_thd->ws_len = 40;  // the caller's own counter survives the statement
    DMLNode* d = nullptr;
    ASSERT_EQ(plan_err("INSERT INTO U VALUES (1, NULL, DEFAULT)", &d), 0);
    InsertNode* n = as_insert(d);
    EXPECT_EQ(n->tag, T_InsertNode);
    EXPECT_EQ(n->table, table(U_ID));
    EXPECT_EQ(n->col_count, 3);
    EXPECT_EQ(n->root, nullptr);
    EXPECT_NE(n->plan_mem, nullptr);
    ASSERT_EQ(length(n->rows), 1);
    Eval** r = row0(n);
    EXPECT_EQ(value(r[0]), "1");
    EXPECT_EQ(r[1], &const_null);
    EXPECT_EQ(r[2], nullptr);
    EXPECT_EQ(_curr_thd->ws_len, 40);
    EXPECT_EQ(_curr_thd->plan_building, nullptr);
    EXPECT_EQ(FakeTree::calls, 0);
}

TEST_F(InsertPlan, ValuesAreCastToTheirColumnsByTheColumnList) {
    DMLNode* d = nullptr;
    ASSERT_EQ(plan_err("INSERT INTO U (X, ID) VALUES (5, '7'), (6, '8')", &d), 0);
    InsertNode* n = as_insert(d);
    ASSERT_EQ(length(n->rows), 2);
    Eval** a = static_cast<Eval**>(lfirst(n->rows));
    Eval** b = static_cast<Eval**>(lfirst(n->rows->next));
    EXPECT_EQ(a[0]->type, TYPE_I4);
    EXPECT_EQ(value(a[0]), "7");
    EXPECT_EQ(value(a[2]), "5");
    EXPECT_EQ(a[1], nullptr);  // not named: the column's default
    EXPECT_EQ(value(b[0]), "8");
    EXPECT_EQ(value(b[2]), "6");
}

TEST_F(InsertPlan, ColumnListAndCountErrors) {
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"INSERT INTO U (ID, ID) VALUES (1, 2)", ERR_COLUMN_NAME_REPEATED},
        {"INSERT INTO U (ID, A) VALUES (1)", ERR_VAL_NUM},
        {"INSERT INTO U (ID) VALUES (1, 2)", ERR_VAL_NUM},
        {"INSERT INTO U VALUES (1, 2)", ERR_VAL_NUM},
        {"INSERT INTO U (ID, NOPE) VALUES (1, 2)", ERR_FIELD_NO_EXIST},
        {"INSERT INTO T (K) VALUES (1)", ERR_FIELD_NO_EXIST},  // a dropped column
        {"INSERT INTO U (ID, A) SELECT ID FROM V", ERR_VAL_NUM},
        {"INSERT INTO U SELECT ID, Z FROM V", ERR_VAL_NUM},
        {"INSERT INTO U (ID, ID) SELECT ID, Z FROM V", ERR_COLUMN_NAME_REPEATED},
    };
    for (const Case& c : cases) {
        _curr_thd->ws_len = 16;
        EXPECT_EQ(plan_err(c.sql), c.err) << c.sql;
        // the counter and the current-statement pointer are put back when an error escapes
        EXPECT_EQ(_curr_thd->ws_len, 16) << c.sql;
        EXPECT_EQ(_curr_thd->plan_building, nullptr) << c.sql;
    }
}

TEST_F(InsertPlan, PositionalValuesSkipDroppedAndLabelColumns) {
    // T: 13 columns, K (number 10) dropped
    std::string vals = "1, 'b', NULL, 4, NULL, NULL, NULL, NULL, NULL, NULL, 12, NULL";
    DMLNode* d = nullptr;
    ASSERT_EQ(plan_err(("INSERT INTO T VALUES (" + vals + ")").c_str(), &d), 0);
    Eval** r = row0(as_insert(d));
    EXPECT_EQ(r[10], nullptr);        // K gets nothing
    EXPECT_EQ(value(r[11]), "12");    // ID takes the value after J
    EXPECT_EQ(r[12], &const_null);    // M
    EXPECT_EQ(plan_err(("INSERT INTO T VALUES (" + vals + ", 13)").c_str()), ERR_VAL_NUM);
    // L: LABEL is filled by label security
    ASSERT_EQ(plan_err("INSERT INTO L VALUES (5)", &d), 0);
    r = row0(as_insert(d));
    EXPECT_EQ(value(r[0]), "5");
    EXPECT_EQ(r[1], nullptr);
    EXPECT_EQ(plan_err("INSERT INTO L VALUES (5, 'x')"), ERR_VAL_NUM);
}

TEST_F(InsertPlan, BadValueIs1211InValuesButTheCastErrorInSelect) {
    EXPECT_EQ(plan_err("INSERT INTO U (ID) VALUES ('x')"), ERR_COLUMN_BAD_VALUE);
    EXPECT_NE(err_text().find("col_name:ID"), std::string::npos) << err_text();
    int e = plan_err("INSERT INTO U (ID) SELECT 'x' FROM V");
    EXPECT_NE(e, 0);
    EXPECT_NE(e, ERR_COLUMN_BAD_VALUE);
}

TEST_F(InsertPlan, SelectSourceIsPlannedSeriallyAndReadByColumn) {
    _curr_thd->ws_len = 8;
    DMLNode* d = nullptr;
    ASSERT_EQ(plan_err("INSERT INTO U (X, ID) SELECT Z, ID FROM V", &d), 0);
    InsertNode* n = as_insert(d);
    EXPECT_EQ(FakeTree::calls, 1);
    EXPECT_FALSE(FakeTree::may_parallel);  // never distributed
    EXPECT_EQ(n->root, FakeTree::root);
    ASSERT_EQ(length(n->rows), 1);
    Eval** r = row0(n);
    // the source's entries were cast to their columns before the source was planned
    EXPECT_EQ(length(FakeTree::last->targets), 2);
    Expr* first = static_cast<Expr*>(lfirst(FakeTree::last->targets));
    EXPECT_EQ(first->type->type_id, TYPE_CHAR);
    EXPECT_TRUE(reads_root(r[2], 0));
    EXPECT_TRUE(reads_root(r[0], 1));
    EXPECT_EQ(r[1], nullptr);
    EXPECT_GT(n->work_len, 0);  // the source's workspace
    EXPECT_EQ(_curr_thd->ws_len, 8);
}

TEST_F(InsertPlan, TemporaryTargetIsRecordedByIds) {
    Query* q = analyse("INSERT INTO U VALUES (1, 2, 'a')");
    Table* u = table(U_ID);
    u->temp_type = 1;  // each execution opens its session's own instance
    InsertNode* n = plan_insert(curr_mem(), q);
    u->temp_type = 0;
    EXPECT_EQ(n->table, nullptr);
    EXPECT_EQ(n->db_id, DB);
    EXPECT_EQ(n->table_id, U_ID);
}

TEST_F(InsertPlan, ReturningListIsCompiled) {
    DMLNode* d = nullptr;
    ASSERT_EQ(plan_err("INSERT INTO U VALUES (1, 2, 'a') RETURNING ID, X", &d), 0);
    InsertNode* n = as_insert(d);
    EXPECT_EQ(n->out_count, 2);
    ASSERT_NE(n->out_cols, nullptr);
}

}  // namespace

namespace {

TEST_F(InsertPlan, MultiTableWhenBranchesAndElse) {
    DMLNode* d = nullptr;
    ASSERT_EQ(plan_err("INSERT FIRST WHEN Z > 0 THEN INTO U (ID, A) VALUES (ID, Z) "
                       "WHEN Z < 0 THEN INTO U (ID) VALUES (ID) INTO V "
                       "ELSE INTO U (A, ID) VALUES (Z, ID) SELECT ID, Z FROM V",
                       &d),
              0);
    auto* n = static_cast<InsertMultiTabNode*>(d);
    EXPECT_EQ(n->tag, T_InsertMultiTabNode);
    EXPECT_EQ(n->multi_mode, 0);
    ASSERT_EQ(n->when_count, 2u);
    ASSERT_NE(n->source, nullptr);
    EXPECT_EQ(n->source->tag, T_SelectNode);
    EXPECT_EQ(n->root, n->source->root);
    EXPECT_EQ(n->work_len, 0);
    EXPECT_NE(n->when_conds[0], nullptr);
    EXPECT_NE(n->when_conds[1], nullptr);
    EXPECT_EQ(length(n->when_inserts[0]), 1);
    ASSERT_EQ(length(n->when_inserts[1]), 2);
    ASSERT_EQ(length(n->else_inserts), 1);
    auto* into_v = static_cast<InsertNode*>(lfirst(n->when_inserts[1]->next));
    EXPECT_EQ(into_v->table, table(V_ID));
    EXPECT_EQ(into_v->root, nullptr);
    Eval** vrow = static_cast<Eval**>(lfirst(into_v->rows));
    // without VALUES the source's select list fills the columns in order
    EXPECT_TRUE(vrow[0] && vrow[1]);
    auto* els = static_cast<InsertNode*>(lfirst(n->else_inserts));
    Eval** erow = static_cast<Eval**>(lfirst(els->rows));
    EXPECT_TRUE(erow[0] && erow[1]);
    EXPECT_EQ(erow[2], nullptr);
    EXPECT_EQ(plan_err("INSERT ALL INTO U (ID, ID) VALUES (ID, Z) SELECT ID, Z FROM V"), ERR_COLUMN_NAME_REPEATED);
    EXPECT_EQ(plan_err("INSERT ALL INTO U (ID) VALUES (ID, Z) SELECT ID, Z FROM V"), ERR_VAL_NUM);
}

}  // namespace

namespace {

TEST_F(InsertPlan, SelectWithItemsArePlannedSeriallyInTheNode) {
    plan_tree_ops = &plan_tree_ops_default;
    Query* q = analyse("INSERT INTO U (ID, A) WITH W AS (SELECT ID, Z FROM V) SELECT ID, Z FROM W");
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(length(q->with_list), 1);  // the statement's; the source reads it by reference
    static_cast<RSubQry*>(lfirst(q->with_list))->query->parallel = 8;
    InsertNode* n = plan_insert(curr_mem(), q);
    ASSERT_EQ(length(n->with_queries), 1);
    EXPECT_NE(n->root, nullptr);
    Query* w = static_cast<RSubQry*>(lfirst(q->with_list))->query;
    EXPECT_EQ(w->parallel, 1);
}

}  // namespace
