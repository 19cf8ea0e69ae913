// plan_dml_delete.cpp: DELETE and MERGE planning: the row id and old values the row
// source delivers, the targets that are no table, MERGE's branches with the insert
// branch's values, its conditions and its DELETE WHERE kept for the executor.
#include "plan/plan_dml_fixture.h"

namespace {

using DeletePlan = DmlPlanTest;
using MergePlan = DmlPlanTest;

// Plans DELETE and MERGE statements and inspects the nodes that come back. Text is analysed into a
// Query, planned by plan_delete or through plan_err, and the node's values are matched against the
// select list of the query. Up to the last test, the fixture's FakeTree stands in for the operator
// tree, so a compiled value is checked by the output column it reads. The tests also share
// _curr_thd, whose ws_len and plan_building must come back as they were, whether planning succeeds
// or throws.
Relation* rel0(Query* q) { return static_cast<Relation*>(lfirst(q->from_list)); }

TEST_F(DeletePlan, RowidAndMarkedColumnsComeFromTheRowSource) {
    // A nonzero start value matters: with 0, a planner that cleared the counter would look the
    // same as one that restored it.
    _curr_thd->ws_len = 12;
    Query* q = analyse("DELETE FROM P WHERE NAME = 'x'");
    DeleteNode* n = plan_delete(curr_mem(), q);
    EXPECT_EQ(n->tag, T_DeleteNode);
    EXPECT_EQ(n->table, table(P_ID));
    EXPECT_EQ(FakeTree::calls, 1);
    // The fixture starts this flag at false, so the check means something only together with the
    // call count above.
    EXPECT_FALSE(FakeTree::may_parallel);  // never distributed
    EXPECT_EQ(n->root, FakeTree::root);
    EXPECT_TRUE(reads_root(n->rowid, select_pos(q, rel0(q), PSEUDO_ROWID)));
    EXPECT_TRUE(reads_root(n->old_vals[0], select_pos(q, rel0(q), 0)));  // the partition key
    EXPECT_EQ(n->old_vals[1], nullptr);
    EXPECT_TRUE(rel0(q)->lock_for_change);
    EXPECT_EQ(n->cursor, nullptr);
    EXPECT_EQ(_curr_thd->ws_len, 12);
    EXPECT_EQ(_curr_thd->plan_building, nullptr);
}

TEST_F(DeletePlan, SupplementAndReturningAskForOldValues) {
    Query* q = analyse("DELETE FROM U WHERE ID = 1 RETURNING X");
    DeleteNode* n = plan_delete(curr_mem(), q);
    // ID is read by the WHERE clause only, and that alone does not ask for its old value;
    // RETURNING X does ask for column 2.
    EXPECT_EQ(n->old_vals[0], nullptr);
    EXPECT_TRUE(reads_root(n->old_vals[2], select_pos(q, rel0(q), 2)));
    EXPECT_EQ(n->out_count, 1);
    // With the flag on, even a DELETE without WHERE or RETURNING must deliver all three columns of
    // U. The fixture clears it again in TearDown.
    g_log_supplement = true;
    q = analyse("DELETE FROM U");
    n = plan_delete(curr_mem(), q);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(reads_root(n->old_vals[i], select_pos(q, rel0(q), i))) << i;
}

TEST_F(DeletePlan, TemporaryTargetIsRecordedByIds) {
    Query* q = analyse("DELETE FROM U");
    Table* u = table(U_ID);
    u->temp_type = 2;
    DeleteNode* n = plan_delete(curr_mem(), q);
    // Put back before the checks, as other tests plan against U as an ordinary table; the node has
    // already taken its ids.
    u->temp_type = 0;
    EXPECT_EQ(n->table, nullptr);
    EXPECT_EQ(n->db_id, DB);
    EXPECT_EQ(n->table_id, U_ID);
}

TEST_F(MergePlan, BothBranches) {
    _curr_thd->ws_len = 20;
    DMLNode* d = nullptr;
    // plan_err leaves d null when planning throws, so this must be an ASSERT: the lines below
    // dereference the node.
    ASSERT_EQ(plan_err("MERGE INTO U USING V ON (U.ID = V.ID) WHEN MATCHED THEN UPDATE SET A = V.Z "
                       "WHEN NOT MATCHED THEN INSERT (ID, A) VALUES (V.ID, V.Z)",
                       &d),
              0);
    auto* n = static_cast<MergeIntoNode*>(d);
    EXPECT_EQ(n->tag, T_MergeIntoNode);
    EXPECT_EQ(n->merge_branches, 3);
    EXPECT_TRUE(FakeTree::may_parallel);  // the join may be distributed
    EXPECT_EQ(n->root, FakeTree::root);
    EXPECT_EQ(n->table, table(U_ID));
    ASSERT_EQ(length(n->groups), 1);
    auto* g = static_cast<UpdateDescri*>(lfirst(n->groups));
    EXPECT_NE(g->new_vals[1], nullptr);
    EXPECT_NE(g->rowid, nullptr);
    ASSERT_NE(n->insert, nullptr);
    EXPECT_EQ(n->insert->tag, T_InsertNode);
    // Unlike a standalone INSERT, the nested node has no plan memory and no row source of its own;
    // the root belongs to the MERGE node.
    EXPECT_EQ(n->insert->plan_mem, nullptr);
    EXPECT_EQ(n->insert->root, nullptr);
    // Counts the columns of U, not the two named ones. The row is indexed by table column, so X,
    // which is not named, leaves entry 2 null, meaning its default; a written NULL would be
    // const_null.
    EXPECT_EQ(n->insert->col_count, 3);
    ASSERT_EQ(length(n->insert->rows), 1);
    Eval** row = static_cast<Eval**>(lfirst(n->insert->rows));
    EXPECT_NE(row[0], nullptr);
    EXPECT_NE(row[1], nullptr);
    EXPECT_EQ(row[2], nullptr);
    EXPECT_GT(n->out_count, 0);
    EXPECT_EQ(n->delete_cond, nullptr);
    EXPECT_EQ(_curr_thd->ws_len, 20);
    EXPECT_EQ(_curr_thd->plan_building, nullptr);
}

TEST_F(MergePlan, OneBranchConditionsAndDeleteWhere) {
    DMLNode* d = nullptr;
    ASSERT_EQ(plan_err("MERGE INTO U USING V ON (U.ID = V.ID) WHEN NOT MATCHED THEN INSERT VALUES (V.ID, 1, 'a') "
                       "WHERE V.Z > 0",
                       &d),
              0);
    auto* n = static_cast<MergeIntoNode*>(d);
    EXPECT_EQ(n->groups, nullptr);
    ASSERT_NE(n->insert, nullptr);
    EXPECT_NE(n->insert_cond, nullptr);
    ASSERT_EQ(plan_err("MERGE INTO U USING V ON (U.ID = V.ID) WHEN MATCHED THEN UPDATE SET A = 2 WHERE V.Z > 1 "
                       "DELETE WHERE U.X = 'gone'",
                       &d),
              0);
    n = static_cast<MergeIntoNode*>(d);
    EXPECT_EQ(n->insert, nullptr);
    EXPECT_EQ(length(n->groups), 1);
    EXPECT_NE(n->update_cond, nullptr);
    // kept, so that the executor deletes each matched row it holds for
    EXPECT_NE(n->delete_cond, nullptr);
}

// Only the insert branch is wrong in each case: two names with one value, two values for the three
// columns of U, an unknown column, and text that cannot be cast to the integer ID.
TEST_F(MergePlan, InsertValueErrors) {
    struct Case {
        const char* insert;
        int err;
    } cases[] = {
        {"INSERT (ID, A) VALUES (1)", ERR_VAL_NUM},
        {"INSERT VALUES (1, 2)", ERR_VAL_NUM},
        {"INSERT (ID, NOPE) VALUES (1, 2)", ERR_FIELD_NO_EXIST},
        {"INSERT (ID) VALUES ('x')", ERR_COLUMN_BAD_VALUE},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("MERGE INTO U USING V ON (U.ID = V.ID) WHEN NOT MATCHED THEN ") + c.insert;
        // Set anew for each case, so that a counter left changed by one failure is not blamed on
        // the next.
        _curr_thd->ws_len = 4;
        EXPECT_EQ(plan_err(sql.c_str()), c.err) << c.insert;
        EXPECT_EQ(_curr_thd->ws_len, 4) << c.insert;
        EXPECT_EQ(_curr_thd->plan_building, nullptr) << c.insert;
    }
}

}  // namespace

namespace {

TEST_F(DeletePlan, TargetsThatAreNoTable) {
    // the grammar has no DELETE FROM (SELECT ...): the target is put in by hand
    struct Case {
        const char* from;
        int err;
        const char* named;
    } cases[] = {
        {"SELECT * FROM (SELECT ID FROM U) S", ERR_NO_MODI_VIEW, "SubQry"},
        {"SELECT * FROM (U JOIN V ON U.ID = V.ID) J", ERR_VIEW_DELETE_NOT_MAPPED, "J"},
    };
    for (const Case& c : cases) {
        // A fresh statement each time, because its target is overwritten below.
        Query* q = analyse("DELETE FROM U");
        Query* src = from(c.from);
        q->target_rel = rel0(src);
        int e = 0;
        try {
            // Called directly because plan_err takes SQL text and could not be given the altered
            // query. If nothing is thrown, e stays 0 and the comparison fails.
            plan_delete(curr_mem(), q);
        } catch (const OMEx& ex) {
            e = ex.number;
        }
        EXPECT_EQ(e, c.err) << c.from;
        // The subquery is reported as SubQry, not by its alias S, while the join is reported by
        // its alias J.
        EXPECT_NE(err_text().find(c.named), std::string::npos) << err_text();
        EXPECT_EQ(_curr_thd->plan_building, nullptr);
    }
}

}  // namespace

namespace {

// The real operator tree under each statement: the row source is a tree of the executor's
// operators and the compiled values read its outputs.
TEST_F(DeletePlan, RealOperatorTreesUnderEveryKind) {
    plan_tree_ops = &plan_tree_ops_default;
    const char* sqls[] = {
        "INSERT INTO U SELECT ID, Z, 'x' FROM V WHERE Z > 1",
        "UPDATE U SET A = A + 1 WHERE ID = 2",
        "DELETE FROM U WHERE X = 'a' RETURNING ID",
        "MERGE INTO U USING V ON (U.ID = V.ID) WHEN MATCHED THEN UPDATE SET A = V.Z "
        "WHEN NOT MATCHED THEN INSERT VALUES (V.ID, V.Z, 'm')",
    };
    // The INSERT has to be the SELECT form: with VALUES its root would be null and the root check
    // would stop the test.
    for (const char* sql : sqls) {
        _curr_thd->ws_len = 0;
        DMLNode* d = nullptr;
        ASSERT_EQ(plan_err(sql, &d), 0) << sql << ": " << err_text();
        ASSERT_NE(d->root, nullptr) << sql;
        // The workspace the operators need is recorded in the node, while the thread's counter
        // returns to 0.
        EXPECT_GT(d->work_len, 0) << sql;
        EXPECT_EQ(_curr_thd->ws_len, 0) << sql;
    }
}

}  // namespace
