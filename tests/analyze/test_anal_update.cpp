// test_anal_update.cpp: UPDATE analysed into its Query (changed relations, SET items of
// the plain and the row form, WHERE, the refusals), and the DML statements whose source
// is a whole SELECT: INSERT ... SELECT, multi-table INSERT and MERGE.
#include <gtest/gtest.h>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "sql/analyze/analyze_later.h"

namespace {

struct AnalUpdateTest : AnalTest {
    static Query* update(const char* sql) { return parse_update(parse1(sql), 0, nullptr); }
    static UpdSetItem* item(Query* q, int i) { return static_cast<UpdSetItem*>(nth(i, q->set_items)); }
    static Relation* rel(Query* q, int i) { return static_cast<Relation*>(nth(i, q->from_list)); }
};

TEST_F(AnalUpdateTest, PlainSetItems) {
    Query* q = update("UPDATE t SET a = a + 1, b = 'x', d = DEFAULT WHERE c");
    EXPECT_EQ(q->kind, 2);
    EXPECT_FALSE(q->read_only);
    EXPECT_EQ(q->clause, 0);
    ASSERT_EQ(length(q->dml_rels), 1);
    EXPECT_EQ(lfirst(q->dml_rels), rel(q, 0));
    EXPECT_EQ(q->target_rel, rel(q, 0));
    EXPECT_TRUE(rel(q, 0)->changed);
    ASSERT_EQ(length(q->set_items), 3);
    EXPECT_EQ(item(q, 0)->tag, T_SetItem);
    EXPECT_EQ(attr(item(q, 0)->target)->field_no, 0);
    EXPECT_EQ(item(q, 0)->value->tag, T_ExprOp);
    EXPECT_EQ(attr(item(q, 1)->target)->field_no, 1);
    EXPECT_EQ(item(q, 2)->value, nullptr);  // DEFAULT keeps no value
    EXPECT_EQ(q->where->type->type_id, TYPE_BOOL);
    // with FROM: the SET column resolves only against t, the value against t and u
    q = update("UPDATE t SET t.a = u.a FROM u WHERE t.id = u.id");
    ASSERT_EQ(length(q->from_list), 2);
    ASSERT_EQ(length(q->dml_rels), 1);
    EXPECT_EQ(attr(item(q, 0)->target)->rel, lfirst(q->dml_rels));
    EXPECT_EQ(attr(item(q, 0)->value)->rel, rel(q, 0));
    // a column both have: the SET side is t's, the value side is ambiguous
    q = update("UPDATE t SET id = 1 FROM u WHERE t.id = u.id");
    EXPECT_EQ(static_cast<RTable*>(attr(item(q, 0)->target)->rel)->table, table(T_ID));
    EXPECT_EQ(raised([&] { update("UPDATE t SET a = id FROM u"); }), ERR_NAME_NOT_ONE_COLUMN);
    // a table named after UPDATE but not in FROM joins the FROM relations
    q = update("UPDATE t SET a = u.a FROM u");
    EXPECT_EQ(length(q->from_list), 2);
    EXPECT_EQ(lfirst(q->dml_rels), rel(q, 1));
}

TEST_F(AnalUpdateTest, RowFormTakesOneSubLink) {
    Query* q = update("UPDATE t SET (a, b) = (SELECT a, x FROM u WHERE u.id = t.id)");
    ASSERT_NE(q->update_row_sublink, nullptr);
    ASSERT_EQ(q->update_row_sublink->tag, T_ExprSubLink);
    auto* s = static_cast<ExprSubLink*>(q->update_row_sublink);
    EXPECT_EQ(s->kind, 6);
    EXPECT_TRUE(member(s, q->sublinks));
    EXPECT_TRUE(member(q, s->subquery->outer_qrys));
    ASSERT_EQ(length(q->set_items), 2);
    for (int i = 0; i < 2; i++) {
        UpdSetItem* it = item(q, i);
        EXPECT_EQ(attr(it->target)->field_no, i);
        ASSERT_EQ(it->value->tag, T_ExprSubLinkCol);
        auto* c = static_cast<ExprSubLinkCol*>(it->value);
        EXPECT_EQ(c->sublink, s);
        EXPECT_EQ(c->position, i);
        EXPECT_EQ(c->home, q);
        EXPECT_EQ(it->position, i + 1);
    }
    EXPECT_EQ(raised([&] { update("UPDATE t SET (a, b) = (SELECT a FROM u)"); }), ERR_UPDATE_COLUMN_COUNT);
    EXPECT_EQ(raised([&] { update("UPDATE t SET (a, rowid) = (SELECT a, id FROM u)"); }), ERR_FIELD_NO_MODI);
    EXPECT_EQ(raised([&] { update("UPDATE t SET (a) = (SELECT MAX(t.a) FROM u)"); }), ERR_UPDATE_AGGREGATE);
}

TEST_F(AnalUpdateTest, Refusals) {
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"UPDATE t SET rowid = 1", ERR_FIELD_NO_MODI},
        {"UPDATE t SET nosuch = 1", ERR_FIELD_NO_EXIST},
        {"UPDATE t SET a = MAX(b)", ERR_UPDATE_AGGREGATE},
        {"UPDATE t SET a = 1 WHERE 1", ERR_MUST_BOOL},
        {"UPDATE t SET a = 1 WHERE NULL", 0},
        {"UPDATE t SET a = 1 WHERE CURRENT OF cur", 0},  // the cursor is the planner's to find
        {"UPDATE t SET a = (SELECT MAX(t.d) FROM u)", ERR_UPDATE_AGGREGATE},
        {"UPDATE t SET a = 1 WHERE a > (SELECT MAX(t.d) FROM u)", ERR_UPDATE_EXPR_AGGREGATE},
        {"UPDATE nosuch SET a = 1", ERR_TAB_NO_EXIST},
        {"UPDATE t SET a = 1 RETURNING a, b", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { update(c.sql); }), c.err) << c.sql;
    Query* cur = update("UPDATE t SET a = 1 WHERE CURRENT OF cur");
    EXPECT_STREQ(cur->current_of_name, "CUR");
    EXPECT_EQ(cur->no_plan_reuse, 1);
}

TEST_F(AnalUpdateTest, StatementsWithAWholeSelect) {
    // INSERT ... SELECT: the source's outer query is the INSERT
    Query* q = analyse("INSERT INTO u SELECT id, a, b FROM t WHERE a > 1");
    ASSERT_NE(q->subquery, nullptr);
    EXPECT_EQ(q->subquery->parent, q);
    EXPECT_EQ(length(q->subquery->targets), 3);
    // INSERT ALL INTO t1 INTO t2: one branch without condition holding two queries
    q = analyse("INSERT ALL INTO u INTO v (id, z) SELECT id, a, x FROM u");
    ASSERT_NE(q->multi_into, nullptr);
    auto* branches = static_cast<InsertWhenList*>(lfirst(static_cast<List*>(q->multi_into)));
    ASSERT_EQ(length(branches->branches), 1);
    auto* b = static_cast<InsertWhenBranch*>(lfirst(branches->branches));
    EXPECT_EQ(b->cond, nullptr);
    EXPECT_EQ(length(b->queries), 2);
    // a condition on the source's columns
    q = analyse("INSERT FIRST WHEN a > 1 THEN INTO u SELECT id, a, x FROM u");
    branches = static_cast<InsertWhenList*>(lfirst(static_cast<List*>(q->multi_into)));
    b = static_cast<InsertWhenBranch*>(lfirst(branches->branches));
    ASSERT_NE(b->cond, nullptr);
    ExprAttr* a = attr(static_cast<ExprOp*>(b->cond)->left);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->home, q->subquery);
    // MERGE: flags 3, an update relation, SET items, its conditions (ON, update, delete)
    // and one insert row
    q = analyse(
        "MERGE INTO t USING u ON (t.id = u.id) WHEN MATCHED THEN UPDATE SET t.a = u.a WHERE u.a > 0 "
        "DELETE WHERE t.a IS NULL WHEN NOT MATCHED THEN INSERT (id, a) VALUES (u.id, u.a)");
    EXPECT_EQ(q->kind, 7);
    EXPECT_EQ(q->merge_branches, 3);
    EXPECT_EQ(length(q->dml_rels), 1);
    ASSERT_EQ(length(q->set_items), 1);
    EXPECT_NE(q->merge_update_cond, nullptr);
    EXPECT_NE(q->merge_delete_cond, nullptr);
    EXPECT_EQ(q->merge_insert_cond, nullptr);  // the insert branch has no WHERE here
    EXPECT_NE(static_cast<Relation*>(lfirst(q->from_list))->join_cond, nullptr);
    EXPECT_EQ(length(q->insert_values), 1);
    // an aggregate in DELETE's WHERE
    int err = raised([&] { analyse("DELETE FROM t WHERE COUNT(*) > 1"); });
    EXPECT_TRUE(err == ERR_DELETE_EXPR_AGGREGATE || err == ERR_19242) << err;
}

}  // namespace
