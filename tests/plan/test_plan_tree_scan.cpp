// test_plan_tree_scan.cpp: operators built from the access paths of analysed SELECTs:
// table scans with their filters, joins with their conditions, FROM sub-queries, set
// operations, parenthesised joins and the nesting bound; trees inspected and run over
// two small tables.
#include "plan/plan_tree_fixture.h"
#include "rewrite/rewrite_fixture.h"
#include "exec/leaf/leaf_scans.h"
#include "storage/road/file_table.h"

namespace {

TEST_F(TreeTest, PlansRunOverSmallTables) {
    expect_rows({
        {"SELECT ID, V FROM R", {"1,a", "2,b", "3,N", "3,c"}},
        {"SELECT V FROM R WHERE ID = 3", {"N", "c"}},
        {"SELECT ID FROM R WHERE V IS NULL", {"3"}},
        {"SELECT R.V, S.W FROM R, S WHERE R.ID = S.ID", {"N,30", "a,10", "c,30"}},
        {"SELECT R.ID, S.W FROM R JOIN S ON R.ID = S.ID WHERE S.W > 10", {"3,30", "3,30"}},
        {"SELECT R.ID, S.W FROM R LEFT JOIN S ON R.ID = S.ID", {"1,10", "2,N", "3,30", "3,30"}},
        // a WHERE on the preserved side's partner that does not reject the null row
        {"SELECT R.ID FROM R LEFT JOIN S ON R.ID = S.ID WHERE S.W IS NULL", {"2"}},
        {"SELECT X.I FROM (SELECT ID + 1 AS I FROM R WHERE V IS NOT NULL) X WHERE X.I > 2", {"3", "4"}},
        {"SELECT ID FROM R UNION SELECT ID FROM S", {"1", "2", "3", "4", "N"}},
        {"SELECT ID FROM R INTERSECT SELECT ID FROM S", {"1", "3"}},
        {"SELECT X.ID FROM (SELECT ID FROM R EXCEPT SELECT ID FROM S) X", {"2"}},
        {"SELECT R.ID FROM R, S WHERE R.ID < S.ID AND S.W = 40", {"1", "2", "3", "3"}},
        {"SELECT COUNT(*), SUM(W) FROM S WHERE ID IS NOT NULL", {"3,80"}},
    });
}

TEST_F(TreeTest, ScanOutputsReadByTheOperatorsAbove) {
    Query* q = nullptr;
    Scan* root = build("SELECT V FROM R WHERE ID = 2", &q);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->tag, TAG_SEQ_SCAN);
    auto* s = static_cast<SeqScan*>(root);
    EXPECT_NE(s->filter2, nullptr) << "the restriction runs inside the scan";
    EXPECT_EQ(s->post_filter, nullptr);
    EXPECT_EQ(static_cast<RTable*>(lfirst(q->from_list))->scan, root);
    // the target reads the scan's output column
    Expr* v = static_cast<Expr*>(lfirst(q->targets));
    ASSERT_NE(v->cached_eval, nullptr);
    EXPECT_EQ(v->cached_eval->tag, EVAL_SCAN_DATA);
    EXPECT_EQ(static_cast<EvalScanData*>(v->cached_eval)->scan, root);
    EXPECT_EQ(run_rows(root, q), std::vector<std::string>{"b"});

    // the same query planned again: the new scan's filter and outputs read its own row
    Path* p = nullptr;
    q = pathed("SELECT ID, V FROM R WHERE ID = 2", &p);
    Scan* first = build(q, p);
    Scan* again = build(q, p);
    ASSERT_NE(first, again);
    EXPECT_EQ(static_cast<EvalScanData*>(static_cast<Expr*>(lfirst(q->targets))->cached_eval)->scan, again);
    EXPECT_EQ(run_rows(again, q), std::vector<std::string>{"2,b"});
}

TEST_F(TreeTest, LocalConjunctsBecomeThePostFilterWithTheirColumnsOutput) {
    Path* p = nullptr;
    Query* q = pathed("SELECT V FROM R", &p);
    ASSERT_EQ(p->tag, T_PathTabScan);
    // a ROWNUM conjunct next to one that runs inside the scan
    p->filter = where_in(q, "ROWNUM < 3 AND ID = 3");
    uint16_t before = step;
    Scan* op = plan_path(curr_mem(), q, p, step, 1);
    ASSERT_NE(op, nullptr);
    ASSERT_EQ(op->tag, TAG_SEQ_SCAN);
    auto* s = static_cast<SeqScan*>(op);
    EXPECT_NE(s->filter2, nullptr);
    EXPECT_NE(s->post_filter, nullptr);
    EXPECT_EQ(s->col_num, 1) << "ROWNUM reads no column of R";
    EXPECT_EQ(step, before + 2) << "the post-filter takes a step of its own";
    EXPECT_EQ(s->node_no, before + 1);
    // the filter holds both parts again, the part inside the scan first
    EXPECT_EQ(RewriteTest::txt(p->filter), "{(R.ID = 3) AND (<217> < 3)}");

    // a conjunct reading a column the query does not output: the scan outputs it
    q = pathed("SELECT V FROM R", &p);
    p->filter = where_in(q, "ID + ROWNUM > 4");
    s = static_cast<SeqScan*>(plan_path(curr_mem(), q, p, step, 1));
    EXPECT_EQ(s->filter2, nullptr);
    EXPECT_NE(s->post_filter, nullptr);
    EXPECT_EQ(s->col_num, 2);
}

TEST_F(TreeTest, RowidScans) {
    Path* p = nullptr;
    Query* q = pathed("SELECT V FROM R", &p);
    ASSERT_EQ(p->tag, T_PathTabScan);
    auto* tp = static_cast<PathTabScan*>(p);
    {
        // a ROWID constant as the path builder keeps it
        auto* k = makeNode(ExprConst, T_ExprConst);
        k->type = get_sys_type(TYPE_ROWID);
        var_set_i8(&k->value, 1);
        tp->rowids = lappend(nullptr, k);
    }
    Scan* op = plan_path(curr_mem(), q, p, step, 1);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->tag, TAG_TID_SCAN);

    // a file table has no row addresses
    Table* t = tp->rel->table;
    int kind = t->kind;
    t->kind = TAB_FILE;
    tp->rel->scan = nullptr;
    int err = raised([&] { plan_path(curr_mem(), q, p, step, 1); });
    t->kind = kind;
    EXPECT_EQ(err, ERR_ROWID_SCAN_UNSUPPORTED);
    EXPECT_EQ(q->depth, 0) << "the nesting count is given back on the error";
}

TEST_F(TreeTest, LeafScansOfTheOtherTableKinds) {
    // kind, system object, object id, file format: the operator and whether the whole
    // restriction became its filter
    struct Case {
        int kind;
        bool sys;
        int id;
        int format;
        int tag;
    } cases[] = {
        {TAB_FILE, true, 160, FILE_FMT_TEXT, TAG_VT_SCAN},   // a log table
        {TAB_FILE, true, 149, FILE_FMT_TEXT, TAG_TEXT_SCAN},  // at the bound: its own file
        {TAB_FILE, false, 0x201000, FILE_FMT_HEAP, TAG_HEAP_SCAN},
        {TAB_FILE, false, 0x201000, FILE_FMT_TEXT, TAG_TEXT_SCAN},
        {TAB_VIRTUAL, true, 120, 0, TAG_VT_SCAN},
    };
    for (const Case& c : cases) {
        Path* p = nullptr;
        Query* q = pathed("SELECT V FROM R WHERE ID = 2 AND ROWNUM < 5", &p);
        auto* tp = static_cast<PathTabScan*>(p);
        auto* ft = static_cast<FileTable*>(mc_alloc0(curr_mem(), sizeof(FileTable)));
        static_cast<Table&>(*ft) = *tp->rel->table;
        ft->kind = c.kind;
        ft->hdr.is_sys = c.sys;
        ft->hdr.obj_id = c.id;
        ft->file_format = c.format;
        tp->rel->table = ft;
        tp->filter = where_in(q, "ID = 2 AND ROWNUM < 5");
        uint16_t before = step;
        Scan* op = plan_path(curr_mem(), q, p, step, 2);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->tag, c.tag) << c.kind << " " << c.id;
        EXPECT_NE(op->filter2, nullptr);
        EXPECT_EQ(op->col_num, 1);
        EXPECT_EQ(op->para, 2);
        EXPECT_EQ(step, before + 1);
        EXPECT_EQ(tp->rel->scan, op);
    }
}

TEST_F(TreeTest, JoinConditionsAndFilters) {
    // the inner join's filter joins its condition; the outer join's stays a filter
    Query* q = nullptr;
    Scan* root = build("SELECT R.ID, S.W FROM R JOIN S ON R.ID = S.ID WHERE R.ID + S.W > 12", &q);
    ASSERT_NE(root, nullptr);
    Scan* j = find(root, TAG_HASH_JOIN);
    if (!j) j = find(root, TAG_NEST_JOIN);
    ASSERT_NE(j, nullptr);
    EXPECT_NE(j->filter1, nullptr);
    Eval* post = j->tag == TAG_HASH_JOIN ? static_cast<HashJoin*>(j)->post_filter : static_cast<NestJoin*>(j)->post_filter;
    EXPECT_EQ(post, nullptr);
    std::vector<std::string> got = run_rows(root, q);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"3,30", "3,30"}));

    root = build("SELECT R.ID FROM R LEFT JOIN S ON R.ID = S.ID WHERE S.W IS NULL OR R.ID = 1", &q);
    j = find(root, TAG_HASH_JOIN);
    if (!j) j = find(root, TAG_NEST_JOIN);
    ASSERT_NE(j, nullptr);
    post = j->tag == TAG_HASH_JOIN ? static_cast<HashJoin*>(j)->post_filter : static_cast<NestJoin*>(j)->post_filter;
    EXPECT_NE(post, nullptr);
    got = run_rows(root, q);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
}

TEST_F(TreeTest, SharedRelationsAreBuiltOnce) {
    Path* p = nullptr;
    Query* q = pathed("SELECT X.ID FROM (SELECT ID FROM R UNION SELECT ID FROM S) X", &p);
    ASSERT_EQ(p->tag, T_PathSubQry);
    Path* inner = static_cast<PathSubQry*>(p)->sub_path;
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->tag, T_PathSetOp);
    Query* s = static_cast<PathSubQry*>(p)->rel->query;
    Scan* a = plan_path(curr_mem(), s, inner, step, 1);
    uint16_t after = step;
    Scan* b = plan_path(curr_mem(), s, inner, step, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tag, TAG_SET_OPER);
    EXPECT_EQ(a, b);
    EXPECT_EQ(step, after) << "nothing built the second time";
    Scan* x = plan_path(curr_mem(), q, p, step, 1);
    Scan* y = plan_path(curr_mem(), q, p, step, 1);
    EXPECT_EQ(x->tag, TAG_SUB_QRY);
    EXPECT_EQ(x, y);
}

TEST_F(TreeTest, SubJoinWithConstantFalseFilter) {
    Path* p = nullptr;
    Query* q = pathed("SELECT R.ID FROM R JOIN S ON R.ID = S.ID", &p);
    ASSERT_EQ(p->tag, T_PathSubJoin);
    Expr* no = make_const_bool(false);
    p->filter = no;
    Scan* root = plan_query(curr_mem(), q, p, step, 1, false);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(static_cast<PathSubJoin*>(p)->sub_path->filter, no);
    EXPECT_EQ(static_cast<PathSubJoin*>(p)->rel->scan, root);
    EXPECT_TRUE(run_rows(root, q).empty());

    // any other filter is written over the join's inputs and tested inside it (a filter
    // over columns the join delivers, as the path builder leaves one)
    q = pathed("SELECT R.ID FROM R JOIN S ON R.ID = S.ID", &p);
    Expr* f = where_in(q, "R.ID > 1");
    auto* col = static_cast<ExprAttr*>(static_cast<ExprOp*>(f)->left);
    ASSERT_EQ(col->tag, T_ExprColumn);
    EXPECT_EQ(col->rel, static_cast<PathSubJoin*>(p)->rel) << "written over the join's own columns";
    p->filter = f;
    root = plan_query(curr_mem(), q, p, step, 1, false);
    Expr* inner = static_cast<PathSubJoin*>(p)->sub_path->filter;
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(RewriteTest::txt(inner), "(R.ID > 1)");
    EXPECT_EQ(run_rows(root, q), (std::vector<std::string>{"3", "3"}));
}

TEST_F(TreeTest, NestingBeyondTheBoundIsRefused) {
    Path* leaf = nullptr;
    Query* q = pathed("SELECT V FROM R", &leaf);
    // 2049 nested joins over one scan path: refused before anything is built
    Path* top = leaf;
    for (int i = 0; i < PLAN_PATH_DEPTH_MAX + 1; i++) {
        auto* j = static_cast<PathJoin*>(mc_alloc0(curr_mem(), sizeof(PathJoin)));
        j->tag = T_PathNestJoin;
        j->left = top;
        j->right = leaf;
        top = j;
    }
    EXPECT_EQ(raised([&] { plan_path(curr_mem(), q, top, step, 1); }), ERR_SQL_PATH_TOO_DEEP);
    EXPECT_EQ(q->depth, 0);
}

}  // namespace
