// test_anal_from.cpp: the FROM clause (duplicate names, joins with USING and NATURAL and
// their column order, partition clips, protections, qualified names, row policies) and
// column resolution (ranks, ambiguity, reuse, pseudo columns, trigger rows).
#include <gtest/gtest.h>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "core/console/exit.h"
#include "core/settings.h"

namespace {

struct AnalFromTest : AnalTest {};

Relation* rel(Query* q, int i) { return static_cast<Relation*>(nth(i, q->from_list)); }

TEST_F(AnalFromTest, DuplicateNamesInFrom) {
    Query* q = from("SELECT * FROM t a, t b");
    ASSERT_EQ(length(q->from_list), 2);
    EXPECT_STREQ(rel(q, 0)->alias, "A");
    EXPECT_EQ(rel(q, 1)->tag, T_RTable);
    EXPECT_EQ(static_cast<RTable*>(rel(q, 1))->table, table(T_ID));
    EXPECT_EQ(rel(q, 0)->col_count, 13);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"SELECT * FROM t, t", ERR_NAME_CONFLICT},
        {"SELECT * FROM t x, u x", ERR_NAME_CONFLICT},
        {"SELECT * FROM t, u t", ERR_NAME_CONFLICT},  // an alias equal to an unaliased name
        {"SELECT * FROM t u, u", 0},                  // the later one has no alias: names differ
        {"SELECT * FROM t, u", 0},
        {"SELECT * FROM nosuch", ERR_TAB_NO_EXIST},
        {"SELECT * FROM nosch.t", ERR_SCHEMA_NOT_EXIST},
        {"SELECT * FROM a.b.t", ERR_OBJ_NAME_ERR},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { from(c.sql); }), c.err) << c.sql;
    raised([] { from("SELECT * FROM t x, u x"); });
    EXPECT_NE(err_text().find("X"), std::string::npos);
}

TEST_F(AnalFromTest, UsingJoinColumnsAndTheirOrder) {
    Query* q = from("SELECT * FROM t JOIN u USING (id)");
    ASSERT_EQ(length(q->from_list), 1);
    auto* j = reinterpret_cast<RSubJoin*>(rel(q, 0));
    ASSERT_EQ(j->tag, T_RSubJoin);
    Relation* t = j->left;
    Relation* u = j->right;
    // the merged id (t's), t's other columns, then u's other columns
    ASSERT_EQ(j->col_count, 13 + 3 - 1);
    EXPECT_TRUE(slot(j, 0)->merged);
    ASSERT_NE(attr(slot(j, 0)->expr), nullptr);
    EXPECT_EQ(attr(slot(j, 0)->expr)->rel, t);
    EXPECT_EQ(attr(slot(j, 0)->expr)->field_no, 11);
    std::vector<std::string> names;
    for (int i = 0; i < j->col_count; i++) names.push_back(slot(j, i)->name ? slot(j, i)->name : "-");
    EXPECT_EQ(names,
              (std::vector<std::string>{"ID", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "-", "M", "A", "X"}));
    EXPECT_EQ(attr(slot(j, 13)->expr)->rel, u);
    // the condition t.id = u.id
    ASSERT_NE(j->join_cond, nullptr);
    auto* eq = static_cast<ExprOp*>(j->join_cond);
    ASSERT_EQ(eq->tag, T_ExprOp);
    EXPECT_STREQ(eq->op, "=");
    EXPECT_EQ(attr(eq->left)->rel, t);
    EXPECT_EQ(attr(eq->right)->rel, u);
    EXPECT_EQ(eq->type, SysTypeBool);

    // RIGHT JOIN: u's id; FULL JOIN: the CASE of both
    j = reinterpret_cast<RSubJoin*>(rel(from("SELECT * FROM t RIGHT JOIN u USING (id)"), 0));
    EXPECT_EQ(attr(slot(j, 0)->expr)->rel, j->right);
    j = reinterpret_cast<RSubJoin*>(rel(from("SELECT * FROM t FULL JOIN u USING (id)"), 0));
    auto* cs = static_cast<ExprCase*>(slot(j, 0)->expr);
    ASSERT_EQ(cs->tag, T_ExprCase);
    EXPECT_EQ(cs->type->type_id, TYPE_I4);
    EXPECT_EQ(slot(j, 0)->precision, -1);
    auto* w = static_cast<ExprWhen*>(lfirst(cs->whens));
    EXPECT_EQ(w->cond->tag, T_ExprIsNotNull);
    EXPECT_EQ(attr(w->result)->rel, j->left);
    EXPECT_EQ(attr(cs->else_expr)->rel, j->right);

    // USING names each side must hold once
    EXPECT_EQ(raised([] { from("SELECT * FROM t JOIN u USING (b)"); }), ERR_USING_COL_NOT_IN_R);
    EXPECT_EQ(raised([] { from("SELECT * FROM t JOIN u USING (x)"); }), ERR_USING_COL_NOT_IN_L);
    EXPECT_EQ(raised([] { from("SELECT * FROM (t JOIN u ON TRUE) JOIN p USING (id)"); }), ERR_MORE_COL_APPEAR_L);

    // NATURAL: common names pair up; none gives no condition
    j = reinterpret_cast<RSubJoin*>(rel(from("SELECT * FROM u NATURAL JOIN v"), 0));
    EXPECT_EQ(j->col_count, 4);
    EXPECT_NE(j->join_cond, nullptr);
    j = reinterpret_cast<RSubJoin*>(rel(from("SELECT * FROM u x(c1, c2, c3) NATURAL JOIN v"), 0));
    EXPECT_EQ(j->col_count, 5);
    EXPECT_EQ(j->join_cond, nullptr);
    EXPECT_STREQ(slot(j, 0)->alias, "C1");
}

TEST_F(AnalFromTest, ColumnsResolveByRankAndAmbiguityIsRefused) {
    SelectStmt* s = nullptr;
    Query* q = from("SELECT t.a, a FROM t, u", &s);
    ExprAttr* ta = attr(item(q, s, 0));
    ASSERT_NE(ta, nullptr);
    EXPECT_EQ(ta->rel, rel(q, 0));
    EXPECT_EQ(ta->field_no, 0);
    EXPECT_EQ(ta->home, q);
    EXPECT_TRUE(rel(q, 0)->used);
    EXPECT_EQ(raised([&] { item(q, s, 1); }), ERR_NAME_NOT_ONE_COLUMN);
    EXPECT_NE(err_text().find("A"), std::string::npos);
    // through the alias; an aliased table is known only by its alias, so its own name
    // names nothing here, and a second, unaliased copy of it is no ambiguity
    EXPECT_EQ(attr(select_item("SELECT x.a FROM t x"))->field_no, 0);
    EXPECT_EQ(raised([&] { select_item("SELECT t.b FROM t x"); }), ERR_VAR_OR_FUNC_NO_EXIST);
    q = nullptr;
    Expr* e_t_copy = select_item("SELECT t.b FROM t x, t", &q);
    EXPECT_EQ(attr(e_t_copy)->rel, rel(q, 1));
    // the alias wins over the name of another table
    q = nullptr;
    Expr* e = select_item("SELECT t.id FROM u t, t", &q);
    EXPECT_EQ(attr(e)->rel, rel(q, 0));
    // one Expr for two references; the dropped column is no column
    q = from("SELECT a, t.a, k FROM t", &s);
    Expr* first = item(q, s, 0);
    EXPECT_EQ(item(q, s, 1), first);
    EXPECT_EQ(length(q->columns), 1);
    EXPECT_EQ(raised([&] { item(q, s, 2); }), ERR_VAR_OR_FUNC_NO_EXIST);  // a dropped column names nothing
    // a column of a joined table through its name
    q = from("SELECT u.x, id FROM t JOIN u USING (id)", &s);
    ExprAttr* ux = attr(item(q, s, 0));
    ASSERT_NE(ux, nullptr);
    EXPECT_EQ(ux->rel, rel(q, 0));
    EXPECT_STREQ(ux->field_name, "X");
    EXPECT_EQ(attr(item(q, s, 1))->field_no, 0);  // the merged id
    // CHAR columns carry the table's and the database's character sets
    ExprAttr* b = attr(select_item("SELECT b FROM t"));
    EXPECT_EQ(b->tab_charset, table(T_ID)->charset_id);
}

TEST_F(AnalFromTest, PseudoColumns) {
    ExprAttr* r = attr(select_item("SELECT rowid FROM t"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->field_no, -1);
    EXPECT_EQ(r->type, SysTypeRowID);
    EXPECT_EQ(r->precision, 16);
    EXPECT_STREQ(r->field_name, "ROWID");
    const char* others[] = {"SELECT rowver FROM t", "SELECT x.rowpos FROM t x", "SELECT tranid FROM t",
                            "SELECT t.isdel FROM t, u"};
    int field = -2;
    for (const char* sql : others) {
        ExprAttr* a = attr(select_item(sql));
        ASSERT_NE(a, nullptr) << sql;
        EXPECT_EQ(a->field_no, field--) << sql;
        EXPECT_EQ(a->type, SysTypeI8) << sql;
        EXPECT_EQ(a->precision, -1) << sql;
    }
    EXPECT_EQ(raised([] { select_item("SELECT rowid FROM t, u"); }), ERR_VAR_OR_FUNC_NO_EXIST);
}

// A column expression names a slot its relation or table has, or a pseudo column (A15):
// the last column and the last pseudo column are made; one past either end stops the
// process before anything indexes the slots with it.
TEST_F(AnalFromTest, ColumnExpressionOutsideItsRelationEndsTheProcess) {
    Relation* t = rel(from("SELECT * FROM t"), 0);
    Table* tab = table(T_ID);
    ASSERT_EQ(t->col_count, 13);
    EXPECT_EQ(static_cast<ExprAttr*>(make_expr_attr("M", t, 12))->field_no, 12);
    EXPECT_EQ(static_cast<ExprAttr*>(make_expr_attr("ISDEL", t, PSEUDO_ISDEL))->field_no, PSEUDO_ISDEL);
    EXPECT_EQ(static_cast<ExprAttr*>(make_expr_attr(nullptr, tab, tab->field_num - 1, 0))->field_no,
              tab->field_num - 1);
    const char* rel_msg = "assertion failed: field >= PSEUDO_ISDEL && field < rel->col_count";
    EXPECT_DEATH(make_expr_attr("X", t, 13), rel_msg);
    EXPECT_DEATH(make_expr_attr("X", t, PSEUDO_ISDEL - 1), rel_msg);
    EXPECT_DEATH(make_expr_attr(nullptr, tab, tab->field_num, 0),
                 "assertion failed: field >= PSEUDO_ISDEL && field < t->field_num");
}

// The names the grammar allows are 127 bytes: an ambiguous one is named whole.
TEST_F(AnalFromTest, AmbiguityNamesTheLongestNamesWhole) {
    std::string col(127, 'Q');
    std::string tab(127, 'W');
    make_table(0x200900, tab.c_str(), {{0, col.c_str(), "INTEGER"}});
    make_table(0x200a00, "W2", {{0, col.c_str(), "INTEGER"}});
    std::string sql = "SELECT " + col + " FROM " + tab + ", W2";
    EXPECT_EQ(raised([&] { select_item(sql.c_str()); }), ERR_NAME_NOT_ONE_COLUMN);
    EXPECT_NE(err_text().find(col), std::string::npos);
    // qualified: "table.column" is longer than a message holds; it is cut on a character
    // boundary, never read or written past its buffer
    try {
        raise_name_err(tab.c_str(), col.c_str());
    } catch (const OMEx&) {}
    std::string text = err_text();
    EXPECT_NE(text.find(tab + "." + col.substr(0, 40)), std::string::npos);
    EXPECT_LE(text.size(), 255u);
}

// A trigger body being compiled: NEW and OLD are rows of its table.
TrigCompile g_trig{};
const TrigCompile* trig() { return &g_trig; }
int g_old_reads = 0;
void mark(Table*, int) { g_old_reads++; }

TEST_F(AnalFromTest, TriggerRows) {
    AnalUpOps ops = anal_up_ops_default;
    ops.compiling_trigger = trig;
    ops.mark_old_read = mark;
    anal_up_ops = &ops;
    g_trig = TrigCompile{table(T_ID), nullptr, "O2"};
    if (!g_trig.table) g_trig.table = (from("SELECT * FROM t"), table(T_ID));
    Query* q = make_query(1, nullptr);
    SelectStmt* s = nullptr;
    from("SELECT new.a, o2.b, new.x FROM u", &s);
    ExprAttr* n = attr(item(q, s, 0));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->row_kind, 2);
    EXPECT_EQ(n->rel, nullptr);
    EXPECT_EQ(n->field_no, 0);
    ExprAttr* o = attr(item(q, s, 1));
    EXPECT_EQ(o->row_kind, 3);
    EXPECT_EQ(g_old_reads, 1);
    EXPECT_EQ(raised([&] { item(q, s, 2); }), ERR_RELATION_NO_COLUMN);
    EXPECT_NE(err_text().find("NEW"), std::string::npos);
    EXPECT_NE(err_text().find("X"), std::string::npos);
    // no trigger table known: 620
    g_trig.table = nullptr;
    EXPECT_EQ(raised([&] { item(q, s, 0); }), ERR_NEW_OLD_MISPLACED);
}

TEST_F(AnalFromTest, PartitionClipsAndProtections) {
    Query* q = analyse("DELETE FROM p PARTITION (p1)");
    EXPECT_EQ(length(q->target_rel->clip_names), 1);
    EXPECT_EQ(raised([] { analyse("DELETE FROM p PARTITION (p9)"); }), ERR_PART_EXIST);
    EXPECT_NE(err_text().find("P9"), std::string::npos);
    // a table that is not partitioned has no partition of that name either
    EXPECT_EQ(raised([] { analyse("DELETE FROM u PARTITION (p0)"); }), ERR_PART_EXIST);
    // protections: refused before any row (or value) is looked at
    EXPECT_EQ(raised([] { analyse("INSERT INTO noins VALUES (no_such_column)"); }), ERR_TABLE_INSERT_PROTECTED);
    EXPECT_EQ(raised([] { analyse("DELETE FROM nodel WHERE no_such_column"); }), ERR_TABLE_DELETE_PROTECTED);
    EXPECT_EQ(raised([] { analyse("INSERT INTO nodel VALUES (1, 'a')"); }), 0);
    // the label column is hidden from *, but still a column
    q = from("SELECT label FROM l");
    EXPECT_TRUE(slot(rel(q, 0), 1)->hidden);
}

// Row policies (the security catalog's seam).
std::vector<std::string> g_preds;
List* two_policies(int, int id) {
    if (id != AnalTest::T_ID) return nullptr;
    List* l = nullptr;
    for (size_t i = 0; i < g_preds.size(); i++) {
        auto* p = static_cast<RowPolicy*>(mc_alloc0(curr_mem(), sizeof(RowPolicy)));
        p->func_name = mc_strdup(curr_mem(), ("F" + std::to_string(i)).c_str());
        l = lappend(l, p);
    }
    return l;
}
char* predicate(const RowPolicy* p) {
    const std::string& s = g_preds[size_t(atoi(p->func_name + 1))];
    return s == "<none>" ? nullptr : mc_strdup(curr_mem(), s.c_str());
}

int g_pl_ctx = 0;
int pl_ctx() { return g_pl_ctx; }

TEST_F(AnalFromTest, EveryRowPolicyFiltersAndAnUnusableOneRefuses) {
    AnalObjsOps ops = anal_objs_ops_default;
    ops.row_policies = two_policies;
    ops.policy_predicate = predicate;
    anal_objs_ops = &ops;
    g_preds = {"c", "t.c IS NOT NULL"};
    Query* q = analyse("DELETE FROM t");
    Expr* r = q->target_rel->restriction;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->tag, T_ExprAnd);
    auto* both = static_cast<ExprBool*>(r);
    EXPECT_EQ(attr(both->left)->field_no, 2);
    EXPECT_EQ(both->right->tag, T_ExprIsNotNull);
    EXPECT_EQ(q->target_rel->pending_filter, nullptr);
    // a policy that gives nothing, or a text that is more than a condition, fails
    struct Case {
        std::vector<std::string> preds;
        int err;
    } cases[] = {
        {{"c", "<none>"}, ERR_EXPR_ERR},      {{"c) UNION SELECT 1 FROM DUAL WHERE (TRUE"}, ERR_EXPR_ERR},
        {{"c; DELETE FROM u"}, ERR_EXPR_ERR}, {{"c) ORDER BY (1"}, ERR_EXPR_ERR},
        {{"a"}, ERR_MUST_BOOL},           {{"TRUE", "c"}, 0},
        {{""}, ERR_EXPR_ERR},
    };
    for (const Case& c : cases) {
        g_preds = c.preds;
        EXPECT_EQ(raised([] { analyse("DELETE FROM t"); }), c.err) << c.preds[0];
    }
    // a policy filter of a FROM table is analysed in the query's scope
    g_preds = {"c"};
    q = from("SELECT * FROM u, t");
    EXPECT_EQ(attr(rel(q, 1)->restriction)->rel, rel(q, 1));

    // stored code being compiled is only checked: no policy function runs then, and its
    // statements get their filters when they are planned to run (context 2)
    AnalUpOps up = anal_up_ops_default;
    up.pl_context = pl_ctx;
    anal_up_ops = &up;
    for (int ctx : {1, 2, 3}) {
        g_pl_ctx = ctx;
        g_preds = {"<none>"};  // would refuse the statement if it were asked for
        if (ctx == 2) {
            EXPECT_EQ(raised([] { analyse("DELETE FROM t"); }), ERR_EXPR_ERR);
            continue;
        }
        q = analyse("DELETE FROM t");
        EXPECT_EQ(q->target_rel->restriction, nullptr) << ctx;
        EXPECT_EQ(q->target_rel->pending_filter, nullptr) << ctx;
    }
    anal_up_ops = &anal_up_ops_default;
}

// WITH entries are found after tables: a table hides an entry of its name.
TEST_F(AnalFromTest, WithEntriesComeAfterTables) {
    auto entry = [](const char* name) {
        RSubQry* w = makeNode(RSubQry, T_RSubQry);
        w->name = const_cast<char*>(name);
        w->col_count = 1;
        w->columns = static_cast<RelColumn**>(mc_alloc0(curr_mem(), sizeof(RelColumn*)));
        w->columns[0] = makeNode(RelColumn, T_RelColumn);
        w->columns[0]->type = SysTypeI4;
        w->columns[0]->name = const_cast<char*>("N");
        return w;
    };
    RSubQry* wt = entry("T");
    RSubQry* ww = entry("W");
    SelectStmt* s = nullptr;
    auto* sel = reinterpret_cast<SelectStmt*>(parse1("SELECT n FROM t, w x"));
    Query* q = make_query(1, nullptr);
    q->with_list = lappend(lappend(nullptr, wt), ww);
    Query* sub = make_query(1, q);  // entries are kept on the outermost query
    parse_from_clause(sub, sel->from, REL_QUERY);
    ASSERT_EQ(length(sub->from_list), 2);
    EXPECT_EQ(rel(sub, 0)->tag, T_RTable);
    EXPECT_EQ(wt->ref_count, 0);
    auto* r = reinterpret_cast<RWithRef*>(rel(sub, 1));
    ASSERT_EQ(r->tag, T_RWithRef);
    EXPECT_EQ(r->with_rel, ww);
    EXPECT_STREQ(r->alias, "X");
    EXPECT_EQ(ww->ref_count, 1);
    EXPECT_TRUE(ww->used);
    EXPECT_TRUE(sub->local_only);
    s = sel;
    sub->clause = 2;
    ExprAttr* n = attr(parse_expr(sub, static_cast<TargetItem*>(lfirst(s->targets))->expr));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->rel, rel(sub, 1));
    EXPECT_EQ(n->type, SysTypeI4);
}

// Audit rules (the security catalog's seam) see each access with its event.
std::vector<std::vector<int>> g_audits;
bool audit_all(int, int, int, int) { return true; }
void audit_reg(int db, int user, int kind, int obj, int event) { g_audits.push_back({db, user, kind, obj, event}); }

TEST_F(AnalFromTest, AuditedAccessesAreRegistered) {
    AnalObjsOps ops = anal_objs_ops_default;
    ops.find_audit_def = audit_all;
    ops.audit_reg = audit_reg;
    anal_objs_ops = &ops;
    bool saved_audit = g_enable_audit;
    int saved_state = sys_state;
    g_enable_audit = true;
    sys_state = 1;
    g_audits.clear();
    analyse("DELETE FROM t");
    from("SELECT * FROM u");
    analyse("INSERT INTO u VALUES (1, 2, 'x')");
    g_enable_audit = saved_audit;
    sys_state = saved_state;
    EXPECT_EQ(g_audits,
              (std::vector<std::vector<int>>{{DB, 1, 5, T_ID, 18}, {DB, 1, 5, U_ID, 19}, {DB, 1, 5, U_ID, 16}}));
    // nothing while auditing is off
    g_audits.clear();
    analyse("DELETE FROM t");
    EXPECT_TRUE(g_audits.empty());
}

}  // namespace

namespace {

// A FROM sub-select is a relation of its own: it may read no column of an enclosing query
// (101), and one without FROM reads DUAL like any SELECT.
TEST_F(AnalFromTest, SubSelectsInFrom) {
    Query* q = from("SELECT * FROM (SELECT a, id FROM t) x");
    ASSERT_EQ(length(q->from_list), 1);
    EXPECT_EQ(rel(q, 0)->tag, T_RSubQry);
    EXPECT_EQ(raised([] { analyse("DELETE FROM u WHERE EXISTS (SELECT 1 FROM (SELECT u.a FROM t) x)"); }),
              ERR_SUB_USE_UP_EXPR);
    Query* d = from("SELECT * FROM (SELECT 1 AS one) x");
    auto* sub = static_cast<RSubQry*>(rel(d, 0));
    ASSERT_NE(sub->query, nullptr);
    EXPECT_EQ(length(sub->query->from_list), 1);  // DUAL
}

// A joined sub-query's columns are read through the sub-query relation, by its alias,
// whatever its select list computes; the inner query's table names stay inside it.
TEST_F(AnalFromTest, JoinedSubSelectColumnsGoThroughTheirAlias) {
    SelectStmt* s = nullptr;
    Query* q = from("SELECT x.id, x.two, u.x FROM (SELECT id, a * 2 two FROM t) x JOIN u ON x.id = u.id", &s);
    auto* j = reinterpret_cast<RSubJoin*>(rel(q, 0));
    ASSERT_EQ(j->tag, T_RSubJoin);
    for (int i = 0; i < 2; i++) {
        ExprAttr* slot = attr(j->columns[i]->member_col);
        ASSERT_NE(slot, nullptr) << i;
        EXPECT_EQ(slot->rel, j->left) << i;  // the sub-query relation, not the inner t
        EXPECT_EQ(slot->field_no, i);
    }
    for (int i = 0; i < 3; i++) EXPECT_NE(item(q, s, i), nullptr) << i;
    EXPECT_EQ(item(q, s, 1)->type->type_id, TYPE_I8);  // INTEGER * 2 is BIGINT
    ASSERT_NE(j->join_cond, nullptr);
    // t is the inner query's table: not a name of the join
    Query* q2 = from("SELECT t.id FROM (SELECT id FROM t) x JOIN u ON x.id = u.id", &s);
    EXPECT_EQ(raised([&] { item(q2, s, 0); }), ERR_VAR_OR_FUNC_NO_EXIST);
}

}  // namespace
