// plan_dml_update.cpp: UPDATE planning: the groups and the columns the row source must
// deliver (ROWID, marked columns, every column under log_supplement, RETURNING and large
// objects), the DEFAULT rules, self-updating columns evaluated at each execution, the row
// form's sub-query, and the errors of the targets and values.
#include <unistd.h>

#include "plan/plan_dml_fixture.h"
#include "exec/expr/make_eval.h"

namespace {

using UpdatePlan = DmlPlanTest;

UpdateDescri* group(UpdateNode* n, int i) { return static_cast<UpdateDescri*>(nth(i, n->groups)); }
Relation* rel0(Query* q) { return static_cast<Relation*>(lfirst(q->from_list)); }

TEST_F(UpdatePlan, OneGroupWithRowidAndOnlyWhatIsNeeded) {
    _curr_thd->ws_len = 24;
    Query* q = update("UPDATE U SET A = 1 WHERE ID = 2");
    UpdateNode* n = plan_update(curr_mem(), q);
    EXPECT_EQ(n->tag, T_UpdateNode);
    EXPECT_EQ(FakeTree::calls, 1);
    EXPECT_FALSE(FakeTree::may_parallel);
    EXPECT_EQ(n->root, FakeTree::root);
    ASSERT_EQ(length(n->groups), 1);
    UpdateDescri* g = group(n, 0);
    EXPECT_EQ(g->table, table(U_ID));
    int rowid_pos = select_pos(q, rel0(q), PSEUDO_ROWID);
    ASSERT_GE(rowid_pos, 0);
    EXPECT_TRUE(reads_root(g->rowid, rowid_pos));
    for (int i = 0; i < 3; i++) EXPECT_EQ(g->old_vals[i], nullptr) << i;
    EXPECT_EQ(g->new_vals[0], nullptr);
    EXPECT_EQ(value(g->new_vals[1]), "1");
    EXPECT_EQ(g->new_vals[2], nullptr);
    EXPECT_TRUE(rel0(q)->lock_for_change);
    EXPECT_EQ(n->row_src, nullptr);
    EXPECT_EQ(_curr_thd->ws_len, 24);
    EXPECT_EQ(_curr_thd->plan_building, nullptr);
}

TEST_F(UpdatePlan, OldValuesOfKeysSupplementReturningAndLobs) {
    // P is partitioned on ID: its old value goes with every update
    Query* q = update("UPDATE P SET NAME = 'n'");
    UpdateDescri* g = group(plan_update(curr_mem(), q), 0);
    EXPECT_TRUE(reads_root(g->old_vals[0], select_pos(q, rel0(q), 0)));
    EXPECT_EQ(g->old_vals[1], nullptr);
    // RETURNING: the columns it reads
    q = update("UPDATE U SET A = 1 RETURNING X");
    g = group(plan_update(curr_mem(), q), 0);
    EXPECT_EQ(g->old_vals[0], nullptr);
    EXPECT_TRUE(reads_root(g->old_vals[2], select_pos(q, rel0(q), 2)));
    // a large-object target is rewritten from its old value
    q = update("UPDATE T SET J = 'x'");
    g = group(plan_update(curr_mem(), q), 0);
    EXPECT_TRUE(reads_root(g->old_vals[9], select_pos(q, rel0(q), 9)));
    // log_supplement: every live column
    g_log_supplement = true;
    q = update("UPDATE T SET A = 1");
    g = group(plan_update(curr_mem(), q), 0);
    for (int i = 0; i < 13; i++) {
        if (i == 10) EXPECT_EQ(g->old_vals[i], nullptr);  // dropped
        else EXPECT_TRUE(reads_root(g->old_vals[i], select_pos(q, rel0(q), i))) << i;
    }
}

TEST_F(UpdatePlan, DefaultRules) {
    Query* q = update("UPDATE T SET D = DEFAULT, A = DEFAULT, H = DEFAULT, B = DEFAULT, ID = DEFAULT, E = DEFAULT");
    Table* t = table(T_ID);
    t->fields[3].is_serial = 1;  // D BIGINT: the next sequence value
    t->fields[0].is_serial = 1;  // A INTEGER: the same, cast to INTEGER
    t->fields[7].ts_kind = 'u';  // H DATETIME: the update time
    t->fields[11].not_null = 1;  // ID: NOT NULL without default keeps its value
    OMVar five{};
    var_set_fixed(&five, 8);
    five.val.i8 = 5;
    t->fields[4].def_val = make_const_node(t->hdr.mem, &five, TYPE_I8);  // E: its default
    UpdateDescri* g = group(plan_update(curr_mem(), q), 0);
    auto* serial = static_cast<EvalFuncall*>(g->new_vals[3]);
    ASSERT_EQ(serial->tag, T_EvalFuncall);
    EXPECT_STREQ(static_cast<Method*>(serial->routine)->name, "NEXTVAL");
    ASSERT_EQ(serial->arg_count, 2);
    EXPECT_EQ(value(serial->args[0]), "0");  // no sequence: both ids 0
    EXPECT_EQ(g->new_vals[0]->tag, T_EvalCast);
    EXPECT_EQ(g->new_vals[0]->type, TYPE_I4);
    EXPECT_EQ(g->new_vals[7]->tag, T_EvalFuncall);
    EXPECT_EQ(g->new_vals[7]->type, TYPE_DT);
    EXPECT_EQ(g->new_vals[1], &const_null);
    EXPECT_EQ(g->new_vals[11], nullptr);
    EXPECT_EQ(g->new_vals[4], t->fields[4].def_val);
    EXPECT_EQ(g->new_vals[2], nullptr);  // C: not set
}

TEST_F(UpdatePlan, UpdateTimeIsTakenAtEachExecution) {
    Query* q = update("UPDATE T SET A = 1");  // H is not named, yet takes the time
    table(T_ID)->fields[7].ts_kind = 'u';
    UpdateDescri* g = group(plan_update(curr_mem(), q), 0);
    Eval* h = g->new_vals[7];
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->tag, T_EvalConst);
    OMVar a{}, b{};
    compute_expr(h, &a, nullptr);
    usleep(20000);
    compute_expr(h, &b, nullptr);
    EXPECT_LT(a.val.i8, b.val.i8);
    struct timeval now;
    gettimeofday(&now, nullptr);
    int64_t local = (int64_t(now.tv_sec) + g_sys_timez) * 1000000 + now.tv_usec;
    EXPECT_LT(local - b.val.i8, 5000000);
    EXPECT_GE(local, b.val.i8);
    // a ROWVERSION column takes the running transaction's id, also at each execution
    Table* t = table(T_ID);
    t->fields[8].type = sys_dtypes[TYPE_ROWVER];
    g = group(plan_update(curr_mem(), update("UPDATE T SET A = 2")), 0);
    t->fields[8].type = sys_dtypes[TYPE_BIN];
    ASSERT_NE(g->new_vals[8], nullptr);
    EXPECT_EQ(g->new_vals[8]->tag, T_EvalFuncall);
    EXPECT_EQ(g->new_vals[8]->type, TYPE_ROWVER);
}

TEST_F(UpdatePlan, RowFormSubQueryIsCompiledOnceIntoRowSource) {
    Query* q = update("UPDATE U SET (A, X) = (SELECT Z, 'v' FROM V WHERE V.ID = U.ID)");
    UpdateNode* n = plan_update(curr_mem(), q);
    ASSERT_NE(n->row_src, nullptr);
    UpdateDescri* g = group(n, 0);
    ASSERT_NE(g->new_vals[1], nullptr);
    ASSERT_NE(g->new_vals[2], nullptr);
    EXPECT_EQ(g->new_vals[0], nullptr);
    auto* i1 = static_cast<UpdSetItem*>(lfirst(q->set_items));
    auto* i2 = static_cast<UpdSetItem*>(lfirst(q->set_items->next));
    EXPECT_EQ(i1->position, 1);
    EXPECT_EQ(i2->position, 2);
    // the correlated U.ID reaches the sub-query through the row source
    EXPECT_GE(select_pos(q, rel0(q), 0), 0);
}

TEST_F(UpdatePlan, TargetAndValueErrors) {
    EXPECT_EQ(plan_err("UPDATE U SET ID = 'x'"), ERR_COLUMN_BAD_VALUE);
    EXPECT_NE(err_text().find("col_name:ID"), std::string::npos) << err_text();
    Table* u = table(U_ID);
    Query* q = update("UPDATE U SET A = 1");
    u->kind = TAB_FILE;
    _curr_thd->ws_len = 4;
    int e = 0;
    try {
        plan_update(curr_mem(), q);
    } catch (const OMEx& ex) {
        e = ex.number;
    }
    u->kind = TAB_HEAP;
    EXPECT_EQ(e, ERR_MODI_SYS_TAB);
    EXPECT_EQ(_curr_thd->ws_len, 4);
    EXPECT_EQ(_curr_thd->plan_building, nullptr);
}

}  // namespace

namespace {

TEST_F(UpdatePlan, TwoTablesGiveTwoGroupsInOrder) {
    Query* q = update("UPDATE U, V SET V.Z = 2, U.A = 1, V.ID = 3 WHERE U.ID = V.ID");
    UpdateNode* n = plan_update(curr_mem(), q);
    ASSERT_EQ(length(n->groups), 2);
    EXPECT_EQ(group(n, 0)->table, table(V_ID));
    EXPECT_EQ(group(n, 1)->table, table(U_ID));
    EXPECT_NE(group(n, 0)->new_vals[0], nullptr);
    EXPECT_NE(group(n, 0)->new_vals[1], nullptr);
    EXPECT_NE(group(n, 1)->new_vals[1], nullptr);
    EXPECT_NE(group(n, 0)->rowid, group(n, 1)->rowid);
}

}  // namespace
