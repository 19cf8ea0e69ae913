// test_plan_targets.cpp: the output column descriptors (names as the client sees them, the
// EXPR numbering, hidden targets, ROWID, column flags) and the snapshot select with its
// refusals and its WHERE on the synchronisation scan.
#include "plan_fixture.h"

#include "core/session.h"

#include "exec/scan/table_scans.h"
#include "sql/dml_plan.h"

namespace {

using PlanTargetTest = PlanTest;

std::vector<std::string> names(Target* t, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) v.push_back(t[i].name);
    return v;
}

TEST_F(PlanTargetTest, NamesAsTheClientSeesThem) {
    struct Case {
        const char* sql;
        std::vector<std::string> names;
    } cases[] = {
        {"SELECT A, A + 1, B AS X, ROWNUM FROM T", {"T.A", "EXPR1", "T.B%X", "ROWNUM"}},
        {"SELECT A + 1, ID, ID * 2 FROM T", {"EXPR1", "T.ID", "EXPR2"}},
        {"SELECT A + 1 AS S, 'k', ROWNUM AS R FROM T", {"S", "EXPR1", "R"}},
    };
    for (const Case& c : cases) {
        Query* q = select(c.sql);
        int n = 0;
        Target* t = plan_targets(curr_mem(), q->targets, &n);
        EXPECT_EQ(names(t, n), c.names) << c.sql;
        // one zeroed entry ends the array
        EXPECT_EQ(t[n].name, nullptr);
        EXPECT_EQ(t[n].eval, nullptr);
    }
}

TEST_F(PlanTargetTest, HiddenTargetsAreLeftOut) {
    // a sort column added for ORDER BY is a target flagged hidden
    Query* q = select("SELECT A, ID FROM T ORDER BY ID");
    ASSERT_EQ(length(q->targets), 2);
    static_cast<Expr*>(nth(1, q->targets))->flags |= int32_t(TARGET_HIDDEN);
    int n = 0;
    Target* t = plan_targets(curr_mem(), q->targets, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(names(t, n), (std::vector<std::string>{"T.A"}));
    // nor counted: the unnamed expression after it is still EXPR1
    Query* e = select("SELECT ID, A + 1 FROM T");
    static_cast<Expr*>(lfirst(e->targets))->flags |= int32_t(TARGET_HIDDEN);
    Target* te = plan_targets(curr_mem(), e->targets, &n);
    EXPECT_EQ(names(te, n), (std::vector<std::string>{"EXPR1"}));
}

TEST_F(PlanTargetTest, RowidAndColumnAttributes) {
    Query* q = select("SELECT ROWID, A, J, ID FROM T");
    int n = 0;
    Target* t = plan_targets(curr_mem(), q->targets, &n);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(t[0].prec, ROWID_PREC);
    EXPECT_EQ(t[0].flags & 0xFF & TARGET_ROWID, TARGET_ROWID);
    EXPECT_EQ(t[0].type_id, TYPE_ROWID);
    EXPECT_NE(t[1].flags & TARGET_COLUMN, 0u);
    EXPECT_EQ(t[1].flags & TARGET_LOB, 0u);
    EXPECT_NE(t[2].flags & TARGET_LOB, 0u);  // J is a CLOB
    EXPECT_EQ(t[1].type_id, TYPE_I4);
    EXPECT_NE(t[1].writer, nullptr);
    // an expression: its own precision when positive, else -1, and no column bits
    Query* e = select("SELECT A + 1 FROM T");
    Target* te = plan_targets(curr_mem(), e->targets, &n);
    EXPECT_EQ(te[0].flags & TARGET_COLUMN, 0u);
    EXPECT_TRUE(te[0].prec == -1 || te[0].prec > 0);
}

TEST_F(PlanTargetTest, SnapshotSelect) {
    auto raised = [](Query* q) {
        try {
            plan_select_for_snapshot(curr_mem(), q);
            return -1;
        } catch (const OMEx& ex) {
            return ex.number;
        }
    };
    Query* two = select("SELECT T.A FROM T, U");
    EXPECT_EQ(raised(two), ERR_SNAPSHOT_ONE_TABLE);
    Query* sub = select("SELECT X.A FROM (SELECT A FROM T) X");
    EXPECT_EQ(raised(sub), ERR_SNAPSHOT_FROM_NOT_TABLE);

    Query* q = select("SELECT A, B FROM T WHERE A > 5");
    q->snapshot = 1;
    q->snapshot_from = 42;
    q->snapshot_opt = 3;
    q->limit = 7;
    int64_t outer = _curr_thd->ws_len;
    SelectNode* s = plan_select_for_snapshot(curr_mem(), q);
    EXPECT_EQ(_curr_thd->ws_len, outer);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tag, T_SelectNode);
    EXPECT_EQ(s->is_snapshot, 1);
    EXPECT_EQ(s->snap_arg, 3);
    EXPECT_EQ(s->limit, 7);
    EXPECT_EQ(s->offset, 0);
    EXPECT_EQ(s->out_count, 2);
    EXPECT_GT(s->work_len, 0);
    SyncScan* scan = dynamic_cast<SyncScan*>(s->root);
    ASSERT_NE(scan, nullptr);
    // the WHERE decides which changed rows the snapshot returns: A > 5 over the scan's row
    // (column 0 is ROWPOS, A column 1), so a changed row with A = 3 is not returned
    ASSERT_NE(scan->filter2, nullptr);
    ASSERT_EQ(scan->filter2->tag, EVAL_OPER);
    Eval* a = static_cast<EvalOper*>(scan->filter2)->first;
    ASSERT_EQ(a->tag, EVAL_SCAN_DATA);
    EXPECT_EQ(static_cast<EvalScanData*>(a)->scan, scan);
    EXPECT_EQ(static_cast<EvalScanData*>(a)->col_no, 1);
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(s->work_len) + 64));
    ScanState* st = scan->state(ws);
    OMVar cells[3] = {};
    st->row = cells;
    for (int v : {3, 9}) {
        var_set_fixed(&cells[1], 4);
        cells[1].val.i8 = 0;
        cells[1].val.i4 = v;
        OMVar r{};
        compute_expr(scan->filter2, &r, ws);
        EXPECT_EQ(var_truth(&r) == 1, v > 5) << v;
    }
}

// A snapshot select must not show rows the same query could not read: the filter of its
// synchronisation scan carries the label predicate of a label-secured table, over the
// scan's own row.
TEST_F(PlanTargetTest, SnapshotSelectCarriesTheLabelPredicate) {
    Query* q = select("SELECT A, B FROM T WHERE A > 5");
    q->snapshot = 1;
    Table* t = static_cast<RTable*>(lfirst(q->from_list))->table;
    ASSERT_NE(t, nullptr);
    ASSERT_GE(t->field_num, 2);
    int32_t saved_pid = t->ols_pid, saved_field = t->fields[1].ols_pid;
    t->ols_pid = 9;
    t->fields[1].ols_pid = 9;
    DBC* saved = _curr_thd->session;
    auto* s = static_cast<DBC*>(mc_alloc0(curr_mem(), sizeof(DBC)));
    s->policy = 42;
    _curr_thd->session = s;
    SelectNode* n = plan_select_for_snapshot(curr_mem(), q);
    _curr_thd->session = saved;
    t->ols_pid = saved_pid;
    t->fields[1].ols_pid = saved_field;
    SyncScan* scan = dynamic_cast<SyncScan*>(n->root);
    ASSERT_NE(scan, nullptr);
    ASSERT_NE(scan->filter2, nullptr);
    ASSERT_EQ(scan->filter2->tag, EVAL_BOOL_AND);
    Eval* label = static_cast<EvalBinary*>(scan->filter2)->right;
    ASSERT_EQ(label->tag, EVAL_OPER);
    Eval* col = static_cast<EvalOper*>(label)->first;
    ASSERT_EQ(col->tag, EVAL_SCAN_DATA);
    EXPECT_EQ(static_cast<EvalScanData*>(col)->scan, scan);
    EXPECT_EQ(static_cast<EvalScanData*>(col)->col_no, 2);  // B, after ROWPOS and A
}

}  // namespace
