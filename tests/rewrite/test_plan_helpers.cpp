// test_plan_helpers.cpp: the planner's expression helpers: conjunct lists, the relation
// an expression depends on, dependency classes, redirection of merged columns (names of
// view columns, the ROWID of a merged sub-query), and the operator builders' walks.
#include <gtest/gtest.h>

#include <memory>

#include "core/err_names.h"
#include "core/session.h"
#include "nodes/walkers.h"
#include "rewrite_fixture.h"
#include "sql/rewrite/plan_helpers.h"
#include "types/seams/catalog_lookups.h"

namespace {

struct PlanHelpersTest : RewriteTest {
    void TearDown() override {
        cata_lookup_ops = &cata_lookup_ops_default;
        if (thd) thd->session = nullptr;
        RewriteTest::TearDown();
    }
};

TEST_F(PlanHelpersTest, ConjunctsInOrderAndTheOneRelationRead) {
    Expr* w = where("SELECT * FROM t, u WHERE t.a > 1 AND (u.a = 2 AND t.c) AND (t.d < 3 OR u.id = 1)");
    List* parts = expand_and_expr(w);
    ASSERT_EQ(length(parts), 4);
    EXPECT_EQ(static_cast<Expr*>(nth(3, parts))->tag, T_ExprOr);
    EXPECT_EQ(length(expand_and_expr(static_cast<Expr*>(nth(3, parts)))), 1);
    EXPECT_EQ(expand_and_expr(nullptr), nullptr);

    EXPECT_EQ(get_depended_relation(static_cast<Expr*>(nth(0, parts))),
              static_cast<ExprAttr*>(static_cast<ExprOp*>(nth(0, parts))->left)->rel);
    struct Case {
        const char* cond;
        int rel;  // 0 t, 1 u, -1 none
    } cases[] = {
        {"t.a + t.d > 1", 0}, {"u.a = 1", 1}, {"t.a + u.a > 1", -1}, {"1 = 1", -1}, {"t.a = u.a OR t.a = 1", -1},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("SELECT * FROM t, u WHERE ") + c.cond;
        SelectStmt* s = nullptr;
        Query* q2 = from(sql.c_str(), &s);
        q2->clause = 3;
        Relation* got = get_depended_relation(parse_expr(q2, s->where));
        Relation* want = c.rel < 0 ? nullptr : static_cast<Relation*>(nth(c.rel, q2->from_list));
        EXPECT_EQ(got, want) << c.cond;
    }
}

TEST_F(PlanHelpersTest, DependencyClasses) {
    Query* top = make_query(1, nullptr);
    Query* q = make_query(1, top);
    Query* s = make_query(1, q);
    EXPECT_EQ(check_above_depend(s, q), 0);
    s->outer_qrys = lappend(nullptr, q);
    EXPECT_EQ(check_above_depend(s, q), 1);  // its immediate enclosing query only
    Query* s2 = make_query(1, q);
    s2->outer_qrys = lappend(lappend(nullptr, q), top);
    EXPECT_EQ(check_above_depend(s2, q), 2);  // two levels up as well
    Query* other = make_query(1, nullptr);
    Query* s3 = make_query(1, q);
    s3->outer_qrys = lappend(nullptr, other);
    EXPECT_EQ(check_above_depend(s3, q), 0);  // a query off q's chain is ignored

    // a FROM sub-query of s that reads q makes s class 2
    Query* f = make_query(1, s);
    f->outer_qrys = lappend(nullptr, q);
    Query* s4 = make_query(1, q);
    RSubQry* fr = makeNode(RSubQry, T_RSubQry);
    fr->query = f;
    s4->from_list = lappend(nullptr, fr);
    EXPECT_EQ(check_above_depend(s4, q), 2);
    // so does a sub-link of s that reads q, pulled or not
    Query* s5 = make_query(1, q);
    auto* link = static_cast<ExprSubLink*>(mc_alloc0(curr_mem(), sizeof(ExprSubLink)));
    link->tag = T_ExprSubLink;
    link->subquery = f;
    s5->pulled_sublinks = lappend(nullptr, link);
    EXPECT_EQ(check_above_depend(s5, q), 2);
    // and a set-operation input, nested or not
    RSetOp* inner = makeNode(RSetOp, T_RSetOp);
    inner->right_input = fr;
    RSetOp* op = makeNode(RSetOp, T_RSetOp);
    op->left_input = inner;
    EXPECT_EQ(check_above_depend_setop(op, q), 2);
    fr->query = make_query(1, s);
    EXPECT_EQ(check_above_depend_setop(op, q), 0);
}

TEST_F(PlanHelpersTest, RedirectionToTheSubQueryTarget) {
    Query* inner = inner_query("SELECT a, d + 1 AS x FROM t");
    Query* outer = make_query(1, nullptr);
    RSubQry* rel = subquery_rel(inner, "S");
    outer->from_list = lappend(nullptr, rel);
    auto* ref = static_cast<ExprAttr*>(make_expr_attr("A", rel, 0));
    ref->name = nullptr;
    ref->for_update = 1;
    auto* base = static_cast<ExprAttr*>(static_cast<Expr*>(nth(0, inner->targets)));
    Expr* got = redir_expr_to(ref, outer, rel);
    EXPECT_EQ(got, base);  // no name of its own: the target itself
    EXPECT_EQ(lfirst(outer->columns), base);
    EXPECT_TRUE(base->for_update);
    EXPECT_TRUE(base->rel->lock_for_change);
    redir_expr_to(ref, outer, rel);
    EXPECT_EQ(length(outer->columns), 1);  // taken over once

    // a reference with a name gets a renamed copy; the shared target keeps its name
    auto* named = static_cast<ExprAttr*>(make_expr_attr("X", rel, 1));
    named->name = mc_strdup(curr_mem(), "Y");
    Expr* x = redir_expr_to(named, outer, rel);
    EXPECT_NE(x, nth(1, inner->targets));
    EXPECT_STREQ(x->name, "Y");
    EXPECT_STREQ(static_cast<Expr*>(nth(1, inner->targets))->name, "X");

    // other relations' columns and other kinds are left alone
    Query* q2 = from("SELECT * FROM u");
    Expr* ucol = make_expr_attr("ID", static_cast<Relation*>(lfirst(q2->from_list)), 0);
    EXPECT_EQ(redir_expr_to(ucol, outer, rel), ucol);
    Expr* k = make_const_bool(true);
    EXPECT_EQ(redir_expr_to(k, outer, rel), k);

    // the ROWID of a merged sub-query does not exist
    Expr* rowid = make_expr_attr("ROWID", rel, -1);
    EXPECT_EQ(raised([&] { redir_expr_to(rowid, outer, rel); }), ERR_FIELD_NO_EXIST);
    EXPECT_EQ(raised([&] { redir_expr_to_join_inner(rowid, outer, rel); }), 0);  // not a join
}

TEST_F(PlanHelpersTest, ViewColumnNames) {
    Query* inner = inner_query("SELECT a, d + 1 AS x FROM t");
    RSubQry* rel = subquery_rel(inner, "V1");
    rel->from_view = 1;
    Query* outer = make_query(1, nullptr);
    auto ref = [&](int field, const char* table, const char* column, const char* alias, int schema) {
        auto* e = static_cast<ExprAttr*>(make_expr_attr(column, rel, field));
        e->name = alias ? mc_strdup(curr_mem(), alias) : nullptr;
        e->table_name = table ? mc_strdup(curr_mem(), table) : nullptr;
        e->field_name = column ? mc_strdup(curr_mem(), column) : nullptr;
        e->schema_id = schema;
        return e;
    };
    std::unique_ptr<DBC> dbc(new DBC());
    dbc->db_id = DB;
    thd->session = dbc.get();
    // the schema catalog through its seam
    CataLookupOps lookups = cata_lookup_ops_default;
    lookups.get_schema_name = [](int, int id) { return id == 1 ? mc_strdup(curr_mem(), "SYSDBA") : nullptr; };
    cata_lookup_ops = &lookups;
    struct Case {
        const char* table;
        const char* column;
        const char* alias;
        int schema;
        bool return_schema;
        const char* name;
    } cases[] = {
        {"V1", "X", "Z", 1, true, "SYSDBA.V1.X%Z"}, {"V1", "X", nullptr, 1, true, "SYSDBA.V1.X"},
        {"V1", "X", "Z", 1, false, "V1.X%Z"},       {"V1", "X", nullptr, 0, true, "V1.X"},
        {nullptr, "X", "Z", 0, false, "X%Z"},       {nullptr, "X", nullptr, 0, false, "X"},
    };
    for (const Case& c : cases) {
        dbc->return_schema = c.return_schema;
        Expr* got = redir_expr_to(ref(1, c.table, c.column, c.alias, c.schema), outer, rel);
        ASSERT_NE(got, nullptr);
        EXPECT_NE(got, nth(1, inner->targets)) << c.name;  // the shared expression is not renamed
        EXPECT_STREQ(got->name, c.name);
    }
    EXPECT_STREQ(static_cast<Expr*>(nth(1, inner->targets))->name, "X");
    // a base column behind a view column shows under the view's names
    Expr* col = redir_expr_to(ref(0, "V1", "C1", nullptr, 1), outer, rel);
    ASSERT_EQ(col->tag, T_ExprColumn);
    EXPECT_STREQ(static_cast<ExprAttr*>(col)->table_name, "V1");
    EXPECT_STREQ(static_cast<ExprAttr*>(col)->field_name, "C1");
}

TEST_F(PlanHelpersTest, RedirectionIntoAJoin) {
    Query* q = from("SELECT * FROM t JOIN u USING (id)");
    auto* j = static_cast<RSubJoin*>(lfirst(q->from_list));
    int before = length(q->columns);
    Expr* ref = make_expr_attr(nullptr, j, 0);
    Expr* got = redir_expr_to_join_inner(ref, q, j);
    EXPECT_EQ(got, j->columns[0]->expr);
    EXPECT_EQ(length(q->columns), before);
    EXPECT_EQ(raised([&] { redir_expr_to_join_inner(make_expr_attr("ROWID", j, -1), q, j); }), ERR_FIELD_NO_EXIST);
    // the general form lists the column it takes over
    Query* other = make_query(1, nullptr);
    EXPECT_EQ(redir_expr_to(ref, other, j), j->columns[0]->expr);
    EXPECT_EQ(lfirst(other->columns), j->columns[0]->expr);
}

TEST_F(PlanHelpersTest, OperatorBuilderWalks) {
    Query* q = inner_query("SELECT a, d, b FROM t");
    static_cast<Expr*>(nth(0, q->targets))->flags |= 0x800;
    static_cast<Expr*>(nth(2, q->targets))->flags |= 0x800;
    EXPECT_EQ(get_non_grp_knum(q), 2);

    // a planned node is collected once and not descended; others are descended
    Expr* w = where("SELECT * FROM t WHERE t.a + t.d > 1 AND t.a + t.d < 9");
    auto* lt = static_cast<ExprOp*>(static_cast<ExprBool*>(w)->right);
    auto* sum = lt->left;
    sum->cached_eval = reinterpret_cast<Eval*>(sum);  // any non-null mark
    List* out = nullptr;
    traver_expr(w, pick_tag_expr, &out, q);
    ASSERT_GE(length(out), 1);
    EXPECT_EQ(lfirst(out), sum);
    EXPECT_EQ(member_no(sum, out), 0);
    EXPECT_EQ(length(out), 1);
    sum->cached_eval = nullptr;

    // COUNT(*) shortcut: the target becomes the row count, other aggregates new ones
    AggrItem item{};
    item.home = q;
    auto* target = static_cast<ExprAggrRef*>(mc_alloc0(curr_mem(), sizeof(ExprAggrRef)));
    target->tag = T_ExprAggr;
    target->aggr = &item;
    auto* other = static_cast<ExprAggrRef*>(mc_alloc0(curr_mem(), sizeof(ExprAggrRef)));
    other->tag = T_ExprAggr;
    other->aggr = &item;
    other->name = mc_strdup(curr_mem(), "N");
    auto* rc = static_cast<ExprCountStar*>(mc_alloc0(curr_mem(), sizeof(ExprCountStar)));
    rc->tag = T_ExprCountStar;
    rc->db_id = 7;
    rc->table_id = 9;
    EXPECT_EQ(replace_expr(target, target, rc), rc);
    auto* n = static_cast<ExprCountStar*>(replace_expr(other, target, rc));
    ASSERT_EQ(n->tag, T_ExprCountStar);
    EXPECT_NE(n, rc);
    EXPECT_EQ(n->db_id, 7);
    EXPECT_EQ(n->table_id, 9);
    EXPECT_STREQ(n->name, "N");
    EXPECT_EQ(n->type, SysTypeI8);
    EXPECT_EQ(replace_expr(sum, target, rc), sum);
    // aggregate references are collected only for their own query, window calls never
    List* aggs = nullptr;
    pick_tag_expr(target, &aggs, q);
    pick_tag_expr(target, &aggs, q);
    pick_tag_expr(target, &aggs, make_query(1, nullptr));
    EXPECT_EQ(length(aggs), 1);
}

TEST_F(PlanHelpersTest, RownumSearchAndTheInterimIndexAnswer) {
    Query* q = make_query(1, nullptr);
    EXPECT_FALSE(check_use_rownum(q));
    Query* mid = make_query(1, q);
    Query* deep = make_query(1, mid);
    RSubQry* r1 = makeNode(RSubQry, T_RSubQry);
    r1->query = mid;
    RSubQry* r2 = makeNode(RSubQry, T_RSubQry);
    r2->query = deep;
    q->from_list = lappend(nullptr, r1);
    mid->from_list = lappend(nullptr, r2);
    EXPECT_FALSE(check_use_rownum(q));
    deep->uses_rownum = 1;
    EXPECT_TRUE(check_use_rownum(q));
    EXPECT_FALSE(can_use_idx_path(q, nullptr, nullptr));
}

}  // namespace
