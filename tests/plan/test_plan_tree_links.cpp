// test_plan_tree_links.cpp: operators of sub-link probes, WITH references, FROM sub-queries
// that count their rows, partition clips and the in-place rule, over analysed SELECTs
// whose sub-queries the test plans through the entry's seam (path, then plan_query).
#include "exec/group/aggr.h"
#include "exec/subquery/sub_lk.h"
#include "exec/subquery/with_qry.h"
#include "plan/plan_tree_fixture.h"

namespace {

// The planner entry as far as these trees need it: the sub-query's path, then its
// operators; no wrap.
Scan* entry_step(MemCtx* ctx, Query* q, uint16_t& step, uint8_t in_slot) {
    if (!q->path) q->path = q->setop ? path_setop(ctx, q->setop) : path_one_qry(ctx, q);
    return plan_query(ctx, q, q->path, step, in_slot, false);
}
Scan* entry(MemCtx* ctx, Query* q, bool) {
    uint16_t step = _curr_thd->plan_step;
    Scan* s = entry_step(ctx, q, step, 1);
    _curr_thd->plan_step = step;
    return s;
}
const PlanTreeOps entry_ops = {plan_path_operator, entry, entry_step};

struct LinkTreeTest : TreeTest {
    void start() override {
        TreeTest::start();
        plan_tree_ops = &entry_ops;
    }
};

TEST_F(LinkTreeTest, SubLinksAndWithQueriesRun) {
    expect_rows({
        {"SELECT ID FROM R WHERE ID IN (SELECT ID FROM S)", {"1", "3", "3"}},
        // S holds a NULL: no R row is NOT IN it
        {"SELECT ID FROM R WHERE ID NOT IN (SELECT ID FROM S)", {}},
        {"SELECT ID FROM R WHERE ID NOT IN (SELECT ID FROM S WHERE ID IS NOT NULL)", {"2"}},
        {"SELECT ID FROM R WHERE EXISTS (SELECT 1 FROM S WHERE S.ID = R.ID)", {"1", "3", "3"}},
        {"SELECT ID FROM R WHERE NOT EXISTS (SELECT 1 FROM S WHERE S.ID = R.ID)", {"2"}},
        {"SELECT ID, (SELECT W FROM S WHERE S.ID = R.ID) FROM R", {"1,10", "2,N", "3,30", "3,30"}},
        {"WITH X AS (SELECT ID FROM R WHERE ID > 1) SELECT A.ID, B.ID FROM X A, X B WHERE A.ID = B.ID",
         {"2,2", "3,3", "3,3", "3,3", "3,3"}},
        {"SELECT X.ID FROM (SELECT ID FROM R WHERE ROWNUM <= 2) X", {"1", "2"}},
        {"SELECT ID FROM R WHERE ROWNUM < 3", {"1", "2"}},
    });
}

TEST_F(LinkTreeTest, WithItemPlannedOnceForItsReferences) {
    Query* q = nullptr;
    Scan* root = build("WITH X AS (SELECT ID FROM R) SELECT A.ID FROM X A, X B WHERE A.ID = B.ID", &q);
    ASSERT_NE(root, nullptr);
    auto* item = static_cast<RSubQry*>(lfirst(q->with_list));
    ASSERT_NE(item->with_qry, nullptr);
    EXPECT_STREQ(item->with_qry->name, "X");
    int refs = 0;
    foreach (c, q->from_list) {
        auto* r = static_cast<Relation*>(lfirst(c));
        ASSERT_EQ(r->tag, T_RWithRef);
        ASSERT_NE(r->scan, nullptr);
        EXPECT_EQ(r->scan->tag, TAG_WITH_REF);
        EXPECT_EQ(static_cast<WithRef*>(r->scan)->with, item->with_qry);
        refs++;
    }
    EXPECT_EQ(refs, 2);
}

TEST_F(LinkTreeTest, CountingSubQueryGathersInTheEnclosingSource) {
    Path* p = nullptr;
    Query* q = pathed("SELECT X.ID FROM (SELECT ID FROM R WHERE ROWNUM <= 2) X", &p);
    ASSERT_EQ(p->tag, T_PathSubQry);
    Scan* op = plan_path(curr_mem(), q, p, step, 1);
    ASSERT_EQ(op->tag, TAG_SUB_QRY);
    auto* sq = static_cast<SubQry*>(op);
    EXPECT_EQ(sq->serial, 1);
    // the sub-query itself is its FROM part: no source of its own inside
    EXPECT_EQ(sq->input->tag, TAG_SEQ_SCAN);
    // its ROWNUM condition reads nothing of the row: its first failure ends the scan
    EXPECT_NE(sq->stop_cond, nullptr);
    EXPECT_EQ(sq->filter2, nullptr);
    // one that reads the row needs the sub-query's own numbering source inside
    q = pathed("SELECT X.ID FROM (SELECT ID FROM R WHERE ROWNUM = 1 OR ID = 3) X", &p);
    sq = static_cast<SubQry*>(plan_path(curr_mem(), q, p, step, 1));
    ASSERT_EQ(sq->input->tag, TAG_SUB_QRY);
    EXPECT_EQ(sq->stop_cond, nullptr);
    EXPECT_NE(static_cast<SubQry*>(sq->input)->filter2, nullptr);
    // a plain sub-query is not gathered (it may even be planned as its own scan)
    q = pathed("SELECT X.ID FROM (SELECT ID FROM R WHERE ID > 1) X", &p);
    Scan* plain = plan_path(curr_mem(), q, p, step, 1);
    ASSERT_NE(plain, nullptr);
    if (plain->tag == TAG_SUB_QRY) {
        EXPECT_EQ(static_cast<SubQry*>(plain)->serial, 0);
    }
}

TEST_F(LinkTreeTest, SubLinkProbeOperands) {
    Path* p = nullptr;
    Query* q = pathed("SELECT ID FROM R WHERE ID IN (SELECT ID FROM S)", &p);
    ASSERT_EQ(p->tag, T_PathHashLink) << "the pulled-up IN is a hash probe here";
    auto* hp = static_cast<PathHashLink*>(p);
    Scan* op = plan_path(curr_mem(), q, p, step, 1);
    ASSERT_EQ(op->tag, TAG_HASH_LINK);
    auto* hl = static_cast<HashLink*>(op);
    EXPECT_EQ(hl->inner->tag, TAG_SUB_QRY);
    EXPECT_EQ(hl->inner->para, 2);
    EXPECT_EQ(hl->cmp_num, 1);
    EXPECT_EQ(hl->cmp_cols[0], 0);
    EXPECT_EQ(hl->key_exprs, hl->cmp_exprs) << "without correlation keys the compared values are the keys";
    // the outer columns read the probe's row
    Expr* id = static_cast<Expr*>(lfirst(p->out_exprs ? p->out_exprs : hp->outer->out_exprs));
    EXPECT_EQ(static_cast<EvalScanData*>(id->cached_eval)->scan, op);

    // a compared type without a comparison function
    q = pathed("SELECT ID FROM R WHERE ID IN (SELECT ID FROM S)", &p);
    auto* left = static_cast<Expr*>(lfirst(static_cast<PathHashLink*>(p)->link->left_exprs));
    auto* t = static_cast<TType*>(mc_alloc0(curr_mem(), sizeof(TType)));
    *t = *left->type;
    t->cmp = nullptr;
    left->type = t;
    EXPECT_EQ(raised([&] { plan_path(curr_mem(), q, p, step, 1); }), ERR_TYPE_NO_CMP_FUNC);
}

// A sub-query that no path was made for (compiled without the path driver, as a VALUES row or
// a procedural expression is) is planned as a WHERE sub-query is: its FROM sub-query merged
// into its table, which the semi-join of its IN or EXISTS reads directly, instead of a scan
// of a sub-query filtered by a sub-link evaluated row by row; the counts come out the same.
TEST_F(LinkTreeTest, SubQueryTheDriverDidNotReachIsPlannedPulledUp) {
    struct Case {
        const char* sql;
        int64_t count;
    } cases[] = {
        {"SELECT (SELECT COUNT(*) FROM (SELECT ID FROM R) X WHERE X.ID IN (SELECT ID FROM S))", 3},
        {"SELECT (SELECT COUNT(*) FROM (SELECT ID FROM R) X WHERE EXISTS (SELECT 1 FROM S WHERE S.ID = X.ID))", 3},
        {"SELECT (SELECT COUNT(*) FROM (SELECT ID FROM R) X WHERE X.ID NOT IN (SELECT ID FROM S WHERE ID IS NOT NULL))",
         1},
    };
    for (const Case& c : cases) {
        Query* q = select(c.sql);
        ASSERT_EQ(length(q->sublinks), 1) << c.sql;
        auto* link = static_cast<ExprSubLink*>(lfirst(q->sublinks));
        ASSERT_EQ(link->subquery->path, nullptr) << c.sql;
        auto* lk = static_cast<SubLk*>(plan_expr(curr_mem(), link));
        ASSERT_EQ(lk->tag, EVAL_SUBLINK) << c.sql;
        Scan* root = lk->plan;
        ASSERT_NE(root, nullptr) << c.sql;
        ASSERT_EQ(root->tag, TAG_AGGR) << c.sql;
        Scan* below = static_cast<Aggr*>(root)->child;
        ASSERT_EQ(below->tag, TAG_HASH_LINK) << c.sql << ": the sub-link became a semi-join";
        Scan* outer = static_cast<HashLink*>(below)->outer;
        EXPECT_EQ(outer->tag, TAG_SEQ_SCAN) << c.sql << ": the FROM sub-query gave way to its table";
        EXPECT_EQ(static_cast<TabScan*>(outer)->table->hdr.obj_id, R_ID) << c.sql;

        char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(_curr_thd->ws_len) + 64));
        OMVar v{};
        compute_expr(lk, &v, ws);
        EXPECT_EQ(v.val.i8, c.count) << c.sql;
    }
}

TEST_F(LinkTreeTest, InPlaceRowsAndPartitionClips) {
    // kind of the query, kind of the outermost query above it, in_place of the scan
    struct Case {
        int kind;
        int top_kind;
        int in_place;
    } cases[] = {{1, 0, 1}, {4, 0, 0}, {2, 0, 0}, {1, 3, 0}, {1, 7, 0}, {1, 4, 0}, {1, 1, 1}, {1, 2, 1}};
    for (const Case& c : cases) {
        Path* p = nullptr;
        Query* q = pathed("SELECT V FROM R", &p);
        q->kind = c.kind;
        if (c.top_kind) {
            auto* top = static_cast<Query*>(mc_alloc0(curr_mem(), sizeof(Query)));
            top->tag = T_Query;
            top->kind = c.top_kind;
            q->parent = top;
        }
        auto* s = static_cast<SeqScan*>(plan_path(curr_mem(), q, p, step, 1));
        EXPECT_EQ(s->in_place, c.in_place) << c.kind << " under " << c.top_kind;
        EXPECT_EQ(s->useq.flag1, c.in_place);
    }
    // the outer input of a nested loop is held while the inner one is read
    Query* q = nullptr;
    Scan* root = build("SELECT R.ID, S.W FROM R, S", &q);
    Scan* j = find(root, TAG_NEST_JOIN);
    ASSERT_NE(j, nullptr);
    Scan* outer = static_cast<NestJoin*>(j)->outer;
    ASSERT_EQ(outer->tag, TAG_SEQ_SCAN);
    EXPECT_EQ(static_cast<SeqScan*>(outer)->in_place, 0);
    EXPECT_EQ(run_rows(root, q).size(), 16u);

    // PARTITION (...) names copied into the scan's clip
    Path* p = nullptr;
    q = pathed("SELECT ID FROM P PARTITION (P1)", &p);
    auto* s = static_cast<SeqScan*>(plan_path(curr_mem(), q, p, step, 1));
    ASSERT_NE(s->parti_clip, nullptr);
    EXPECT_EQ(s->parti_clip->tag, T_PartiClip);
    EXPECT_EQ(s->parti_clip->sub, 0);
    ASSERT_EQ(length(s->parti_clip->names), 1);
    EXPECT_STREQ(static_cast<const char*>(lfirst(s->parti_clip->names)), "P1");
    EXPECT_NE(lfirst(s->parti_clip->names), lfirst(static_cast<PathTabScan*>(p)->rel->clip_names));
    EXPECT_DOUBLE_EQ(s->result_num, p->rows);
}

}  // namespace
