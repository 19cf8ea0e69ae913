// test_view_compile.cpp: compiling stored views with the real parser and analysis (column
// names, kinds and types, flags, updatability, check entries, refusals), RECOMPILE VIEW's
// analysis, and views in FROM (columns, aliases, qualified names, nesting, the view's own
// schema, joins, row policies and audit, 1275).
#include <gtest/gtest.h>

#include <string>

#include "anal_fixture.h"
#include "analyze/view_fixture.h"
#include "catalog/registry/depends.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/console/exit.h"
#include "core/settings.h"
#include "sql/analyze/analyze_later.h"
#include "types/registry.h"
#include "types/value.h"

namespace {

struct ViewCompileTest : AnalTest {
    AnalObjsOps ops{};
    static constexpr int VIEW_ID = 0x300000;
    int next_id = VIEW_ID;

    void start() override {
        AnalTest::start();
        g_test_views.clear();
        g_test_view_locks.clear();
        ops = anal_objs_ops_default;
        ops.open_view = test_open_view;
        anal_objs_ops = &ops;
    }
    void TearDown() override {
        g_test_views.clear();
        AnalTest::TearDown();
    }

    View* make_view(const char* name, const char* define, int option = 0, int schema = 1) {
        return make_test_view(DB, next_id++, name, define, option, schema);
    }
    int compile_error(const char* define, int option = 0) {
        return raised([&] { make_view("BAD", define, option); });
    }
    static Query* select(const char* sql) { return parse_select(nullptr, parse1(sql), 0, nullptr); }
    static std::string name_of(const VField& f) { return f.name ? f.name : "<null>"; }
    static std::vector<std::string> alias_list(View* v) {
        std::vector<std::string> out;
        foreach (cell, v->define->columns) {
            auto* s = static_cast<const char*>(lfirst(cell));
            out.push_back(s ? s : "<null>");
        }
        return out;
    }
};

TEST_F(ViewCompileTest, ColumnsTakeTheirNamesKindsAndTypes) {
    View* v = make_view("V1", "CREATE VIEW v1 (x) AS SELECT a, b || 'z', id AS k, rowid, a + 1 AS s FROM t");
    Table* t = table(T_ID);
    ASSERT_EQ(v->col_num, 5);
    struct Want {
        const char* name;
        int kind;
        int index;
        const char* type;
    } want[] = {
        {"X", 1, 0, "INTEGER"},        // named by the alias list
        {"<null>", 0, 0, "CHAR"},      // an expression without a name
        {"K", 1, 11, "INTEGER"},       // the select-list alias
        {"ROWID", 1, -1, "ROWID"},     // a pseudo column of the base table
        {"S", 0, 0, "BIGINT"},
    };
    for (int i = 0; i < 5; i++) {
        const VField& f = v->cols[i];
        EXPECT_EQ(name_of(f), want[i].name) << i;
        EXPECT_EQ(f.kind, want[i].kind) << i;
        EXPECT_EQ(f.index, want[i].index) << i;
        EXPECT_EQ(f.base, want[i].kind == 1 ? static_cast<void*>(t) : nullptr) << i;
        ASSERT_NE(f.type, nullptr) << i;
        EXPECT_STREQ(f.type_name, f.type->name) << i;
    }
    EXPECT_STREQ(v->cols[0].type_name, "INTEGER");
    // the alias list now names every column, unnamed ones with a null entry
    EXPECT_EQ(alias_list(v), (std::vector<std::string>{"X", "<null>", "K", "ROWID", "S"}));
    EXPECT_FALSE(v->join_view);
    EXPECT_FALSE(v->has_temp_table);
    EXPECT_TRUE(v->updatable);
    // the definition and everything in it live in the view's memory
    EXPECT_EQ(mc_owner(v->define), v->mem);
    EXPECT_EQ(mc_owner(v->cols), v->mem);
    EXPECT_EQ(mc_owner(v->cols[0].name), v->mem);
    // every object the definition opens waits at most the DDL time-out
    EXPECT_EQ(v->define->query->wait, g_ddl_timeout);
}

TEST_F(ViewCompileTest, NestedViewsJoinsAndTemporaryTables) {
    View* inner = make_view("VI", "CREATE VIEW vi (p, q) AS SELECT id, a FROM t");
    View* outer = make_view("VO", "CREATE VIEW vo AS SELECT vi.q, u.x, u.a FROM vi, u WHERE vi.p = u.id");
    ASSERT_EQ(outer->col_num, 3);
    EXPECT_EQ(outer->cols[0].kind, 2);
    EXPECT_EQ(outer->cols[0].base, inner);
    EXPECT_EQ(outer->cols[0].index, 1);
    EXPECT_EQ(name_of(outer->cols[0]), "Q");
    EXPECT_EQ(outer->cols[1].kind, 1);
    EXPECT_EQ(outer->cols[1].base, table(U_ID));
    EXPECT_EQ(outer->cols[1].index, 2);
    EXPECT_TRUE(outer->join_view);
    // the same columns through an ANSI join are columns of their tables too
    View* joined = make_view("VJ", "CREATE VIEW vj AS SELECT t.a, u.x FROM t JOIN u ON t.id = u.id");
    EXPECT_EQ(joined->cols[0].kind, 1);
    EXPECT_EQ(joined->cols[0].base, table(T_ID));
    EXPECT_EQ(joined->cols[1].kind, 1);
    EXPECT_EQ(joined->cols[1].base, table(U_ID));
    EXPECT_FALSE(joined->join_view) << "one FROM entry, the join";
    // a temporary base table marks the view, and every view above it
    table(U_ID)->temp_type = 2;
    View* tv = make_view("VT", "CREATE VIEW vt AS SELECT x FROM u");
    table(U_ID)->temp_type = 0;
    EXPECT_TRUE(tv->has_temp_table);
    EXPECT_TRUE(make_view("VT2", "CREATE VIEW vt2 AS SELECT x FROM vt")->has_temp_table);
    EXPECT_FALSE(outer->has_temp_table);
}

TEST_F(ViewCompileTest, Refusals) {
    // a session-local temporary table, anywhere in the definition
    from("SELECT 1 FROM u");
    table(U_ID)->temp_type = 1;
    EXPECT_EQ(compile_error("CREATE VIEW bad AS SELECT a FROM t WHERE a IN (SELECT a FROM u)"), ERR_NOT_USE_LOCAL_TAB);
    EXPECT_NE(err_text().find("U"), std::string::npos);
    table(U_ID)->temp_type = 0;
    // a repeated column name, declared or taken from the select list
    EXPECT_EQ(compile_error("CREATE VIEW bad (x, x) AS SELECT a, b FROM t"), ERR_VIEW_COLUMN_REPEATED);
    EXPECT_EQ(compile_error("CREATE VIEW bad AS SELECT a, a FROM t"), ERR_VIEW_COLUMN_REPEATED);
    // a definition without a view statement
    EXPECT_EQ(compile_error(""), ERR_VIEW_DEF_DAMAGED);
    EXPECT_EQ(compile_error("SELECT a FROM t"), ERR_VIEW_DEF_DAMAGED);
    EXPECT_NE(err_text().find("BAD"), std::string::npos);
    // analysis errors pass unchanged
    EXPECT_EQ(compile_error("CREATE VIEW bad AS SELECT nosuch FROM t"), ERR_VAR_OR_FUNC_NO_EXIST);
}

TEST_F(ViewCompileTest, OnlyPlainSelectsAreUpdatable) {
    struct Case {
        const char* define;
        int option;
        bool updatable;
    } cases[] = {
        {"CREATE VIEW w AS SELECT a FROM t WHERE a > 1", 2, true},
        {"CREATE VIEW w AS SELECT DISTINCT a FROM t WHERE a > 1", 2, false},
        {"CREATE VIEW w AS SELECT a FROM t WHERE a > 1 GROUP BY a", 2, false},
        {"CREATE VIEW w AS SELECT COUNT(*) FROM t WHERE a > 1", 2, false},
        {"CREATE VIEW w AS SELECT a FROM t WHERE a > 1 UNION SELECT a FROM u", 2, false},
        {"CREATE VIEW w AS SELECT a FROM t WHERE a > 1 WITH READ ONLY", 1, false},
    };
    for (const Case& c : cases) {
        View* v = make_view("W", c.define, c.option);
        EXPECT_EQ(v->updatable, c.updatable) << c.define;
        EXPECT_EQ(length(v->checks), c.updatable ? 1 : 0) << c.define;
    }
}

TEST_F(ViewCompileTest, CheckEntriesKeepOnlyTheConditionsOfViewsWithCheckOption) {
    auto fields_marked = [&] {
        std::vector<int> out;
        for (int i = 0; i < table(T_ID)->field_num; i++)
            if (table(T_ID)->fields[i].key_used) out.push_back(i);
        for (int i = 0; i < table(T_ID)->field_num; i++) table(T_ID)->fields[i].key_used = 0;
        return out;
    };
    auto check_of = [](View* v, int i) { return static_cast<ViewCheck*>(nth(i, v->checks)); };
    // WITH CHECK OPTION: the condition is the table's check, its column marked
    View* with = make_view("VW", "CREATE VIEW vw AS SELECT a, id FROM t WHERE a > 1 WITH CHECK OPTION", 2);
    ASSERT_EQ(length(with->checks), 1);
    EXPECT_EQ(check_of(with, 0)->table, table(T_ID));
    EXPECT_NE(check_of(with, 0)->check, nullptr);
    EXPECT_EQ(mc_owner(check_of(with, 0)->check), with->mem);
    EXPECT_EQ(fields_marked(), std::vector<int>{0});
    // without it: an entry for the table, and no condition
    View* without = make_view("VN", "CREATE VIEW vn AS SELECT a, id FROM t WHERE a > 1");
    ASSERT_EQ(length(without->checks), 1);
    EXPECT_EQ(check_of(without, 0)->check, nullptr);
    EXPECT_EQ(fields_marked(), std::vector<int>{});
    // a view without the option over one with it keeps the nested view's condition only
    View* above = make_view("VA", "CREATE VIEW va AS SELECT a FROM vw WHERE id < 5");
    ASSERT_EQ(length(above->checks), 1);
    EXPECT_NE(check_of(above, 0)->check, nullptr);
    EXPECT_EQ(fields_marked(), std::vector<int>{0});
    // a view with the option keeps every condition beneath it, also those of nested views
    // without it
    View* over_plain = make_view("VP", "CREATE VIEW vp AS SELECT a FROM vn WHERE id < 5 WITH CHECK OPTION", 2);
    ASSERT_EQ(length(over_plain->checks), 1);
    EXPECT_EQ(fields_marked(), (std::vector<int>{0, 11}));
    // and one without the option over it keeps them all, its own WHERE excepted
    make_view("VQ", "CREATE VIEW vq AS SELECT a FROM vp WHERE a IS NOT NULL");
    EXPECT_EQ(fields_marked(), (std::vector<int>{0, 11}));
    // an inner join checks both sides; an outer join neither
    View* inner = make_view("VIJ", "CREATE VIEW vij AS SELECT t.a FROM t JOIN u ON t.id = u.id WHERE t.a > 1 AND u.a < 3 "
                                   "WITH CHECK OPTION", 2);
    ASSERT_EQ(length(inner->checks), 2);
    EXPECT_EQ(check_of(inner, 0)->table, table(T_ID));
    EXPECT_EQ(check_of(inner, 1)->table, table(U_ID));
    EXPECT_NE(check_of(inner, 0)->check, nullptr);
    EXPECT_NE(check_of(inner, 1)->check, nullptr);
    View* outer = make_view("VOJ", "CREATE VIEW voj AS SELECT t.a FROM t LEFT JOIN u ON t.id = u.id WHERE t.a > 1 "
                                   "WITH CHECK OPTION", 2);
    EXPECT_TRUE(outer->updatable);
    EXPECT_EQ(length(outer->checks), 0);
}

TEST_F(ViewCompileTest, ColumnsThatJoinTheTablesAreMarked) {
    View* v = make_view("VJC", "CREATE VIEW vjc AS SELECT t.id, t.a, u.x FROM t, u WHERE t.id = u.id WITH CHECK OPTION",
                        2);
    ASSERT_EQ(v->col_num, 3);
    EXPECT_TRUE(v->cols[0].join_col);
    EXPECT_FALSE(v->cols[1].join_col);
    EXPECT_FALSE(v->cols[2].join_col);
    View* on = make_view("VJO", "CREATE VIEW vjo AS SELECT u.id, t.a FROM t JOIN u ON t.id = u.id WITH CHECK OPTION", 2);
    EXPECT_TRUE(on->cols[0].join_col);
    EXPECT_FALSE(on->cols[1].join_col);
}

TEST_F(ViewCompileTest, AViewInFromIsItsQueryUnderItsNames) {
    View* v = make_view("VF", "CREATE VIEW vf (p, q) AS SELECT id, b FROM t WHERE a > 0");
    Query* q = select("SELECT p, w.q FROM vf w");
    ASSERT_EQ(length(q->from_list), 1);
    auto* r = static_cast<RSubQry*>(lfirst(q->from_list));
    ASSERT_EQ(r->tag, T_RSubQry);
    EXPECT_TRUE(r->from_view);
    EXPECT_EQ(r->view, v);
    EXPECT_EQ(r->obj_id, v->obj_id);
    EXPECT_EQ(r->schema_id, 1);
    EXPECT_STREQ(r->name, "VF");
    EXPECT_STREQ(r->alias, "W");
    ASSERT_NE(r->query, nullptr);
    EXPECT_EQ(r->query->parent, q);
    EXPECT_NE(r->query->where, nullptr);
    ASSERT_EQ(r->col_count, 2);
    EXPECT_STREQ(r->columns[0]->name, "P");
    EXPECT_EQ(r->columns[0]->type, table(T_ID)->fields[11].type);
    EXPECT_STREQ(r->columns[1]->name, "Q");
    // both items are the view's columns, found by the view's names through its alias
    ASSERT_EQ(length(q->targets), 2);
    for (int i = 0; i < 2; i++) {
        ExprAttr* a = attr(static_cast<Expr*>(nth(i, q->targets)));
        ASSERT_NE(a, nullptr) << i;
        EXPECT_EQ(a->rel, r);
        EXPECT_EQ(a->field_no, i);
    }
    EXPECT_EQ(g_test_view_locks, std::vector<int>{LOCK_S});
    // the definition the cache holds is never written by an analysis (a DUAL for a
    // missing FROM, expanded stars)
    View* star = make_view("VSTAR", "CREATE VIEW vstar AS SELECT * FROM u");
    View* nofrom = make_view("VD", "CREATE VIEW vd AS SELECT 1 AS one");
    q = select("SELECT * FROM vstar, vd");
    EXPECT_EQ(length(q->targets), 4);
    EXPECT_EQ(star->col_num, 3);
    EXPECT_EQ(length(star->define->query->targets), 1);
    EXPECT_EQ(nofrom->define->query->from, nullptr);
    // the view's names, not its tables' names, and alias column names
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"SELECT id FROM vf", ERR_VAR_OR_FUNC_NO_EXIST},
        {"SELECT vf.p FROM vf", 0},
        {"SELECT w.p FROM vf w", 0},
        {"SELECT vf.p FROM vf w", ERR_VAR_OR_FUNC_NO_EXIST},  // an aliased view is known only by its alias
        {"SELECT c1, w.c2 FROM vf w (c1, c2)", 0},
        {"SELECT p FROM vf w (c1, c2)", ERR_VAR_OR_FUNC_NO_EXIST},
        {"SELECT * FROM vf, vf", ERR_NAME_CONFLICT},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { select(c.sql); }), c.err) << c.sql;
}

TEST_F(ViewCompileTest, ViewsNestJoinAndResolveInTheirOwnSchema) {
    make_view("VF", "CREATE VIEW vf (p, q) AS SELECT id, b FROM t");
    make_view("VV", "CREATE VIEW vv AS SELECT p AS pp FROM vf WHERE q IS NOT NULL");
    Query* q = select("SELECT pp FROM vv");
    auto* r = static_cast<RSubQry*>(lfirst(q->from_list));
    ASSERT_TRUE(r->from_view);
    auto* inner = static_cast<RSubQry*>(lfirst(r->query->from_list));
    ASSERT_EQ(inner->tag, T_RSubQry);
    EXPECT_EQ(inner->view, g_test_views["VF"]);
    EXPECT_EQ(inner->query->parent, r->query);
    // a view joined with a table: USING finds the view's column
    q = select("SELECT * FROM vf JOIN u ON vf.p = u.id");
    ASSERT_EQ(length(q->targets), 2 + 3);

    // schema 2 holds its own W; schema 1's W has other columns
    insert_schema(DB, 2, 1, "S2");
    make_table(0x200800, "W", {{0, "WB", "INTEGER"}});
    add_table(0x200900, "W", 1, {{"SCHEMA_ID", 2}});
    add_col(0x200900, {0, "WA", "INTEGER"});
    add_obj(DB, 0x200900, "W", OBJ_TYPE_TABLE, 2);
    thd->schema_id = 2;  // the catalog compiles a view in its own schema
    View* vs = make_view("VS", "CREATE VIEW vs AS SELECT wa FROM w", 0, 2);
    thd->schema_id = 1;
    EXPECT_EQ(vs->cols[0].base, table(0x200900));
    q = select("SELECT wa FROM vs");
    auto* wr = static_cast<RTable*>(lfirst(static_cast<RSubQry*>(lfirst(q->from_list))->query->from_list));
    EXPECT_EQ(wr->table->hdr.obj_id, 0x200900);
    EXPECT_EQ(thd->schema_id, 1) << "the user's schema is current again";
    EXPECT_EQ(q->mode, 0) << "and the statement's mode";
    // also after a failure inside the view
    g_test_views["VS"] = make_view("VSX", "CREATE VIEW vsx AS SELECT wb FROM w");  // valid in schema 1 only
    g_test_views["VS"]->schema_id = 2;
    EXPECT_EQ(raised([] { select("SELECT * FROM vs"); }), ERR_VAR_OR_FUNC_NO_EXIST);
    EXPECT_EQ(thd->schema_id, 1);
}

// Row policies and audit rules of a view apply to the view (object kind 9).
std::vector<std::vector<int>> g_audits;
std::vector<int> g_policy_objs;
bool audit_all(int, int, int, int) { return true; }
void audit_reg(int db, int user, int kind, int obj, int event) { g_audits.push_back({db, user, kind, obj, event}); }
List* one_policy(int, int obj) {
    if (obj != g_test_views["VF"]->obj_id) return nullptr;
    g_policy_objs.push_back(obj);
    auto* p = static_cast<RowPolicy*>(mc_alloc0(curr_mem(), sizeof(RowPolicy)));
    p->func_name = mc_strdup(curr_mem(), "F");
    return lappend(nullptr, p);
}
char* pred(const RowPolicy*) { return mc_strdup(curr_mem(), "q = 'x'"); }

TEST_F(ViewCompileTest, RowPoliciesAndAuditOfAView) {
    View* v = make_view("VF", "CREATE VIEW vf (p, q) AS SELECT id, b FROM t");
    ops.find_audit_def = audit_all;
    ops.audit_reg = audit_reg;
    ops.row_policies = one_policy;
    ops.policy_predicate = pred;
    bool saved_audit = g_enable_audit;
    int saved_state = sys_state;
    g_enable_audit = true;
    sys_state = 1;
    g_audits.clear();
    g_policy_objs.clear();
    Query* q = select("SELECT p FROM vf");
    g_enable_audit = saved_audit;
    sys_state = saved_state;
    EXPECT_EQ(g_audits, (std::vector<std::vector<int>>{{DB, 1, 5, T_ID, 19}, {DB, 1, 9, v->obj_id, 19}}));
    ASSERT_FALSE(g_policy_objs.empty());
    EXPECT_EQ(g_policy_objs[0], v->obj_id);
    auto* r = static_cast<Relation*>(lfirst(q->from_list));
    ASSERT_NE(r->restriction, nullptr);
    EXPECT_EQ(r->pending_filter, nullptr);
}

TEST_F(ViewCompileTest, AViewIsNoIntoTargetOfAMultiTableInsert) {
    make_view("VF", "CREATE VIEW vf (p, q) AS SELECT id, b FROM t");
    EXPECT_EQ(raised([] { analyse("INSERT ALL INTO u VALUES (1, 2, 'x') INTO vf VALUES (1, 'y') SELECT 1 FROM dual"); }),
              ERR_VIEW_6025);
    EXPECT_EQ(raised([] { analyse("INSERT ALL INTO u VALUES (1, 2, 'x') SELECT 1 FROM dual"); }), 0);
    // MERGE reads no view as its target
    EXPECT_EQ(raised([] { analyse("MERGE INTO vf USING u ON (vf.p = u.id) WHEN MATCHED THEN UPDATE SET q = 'z'"); }),
              ERR_TAB_NO_EXIST);
}

// RECOMPILE VIEW's analysis: the column rows follow the definition as it reads now, and
// the view depends on what it reads.
TEST_F(ViewCompileTest, RecompilingRebuildsTheColumnRowsAndDependencies) {
    auto rows = [&](const char* column) {
        OMVar k = i4(VIEW_ID);
        CScan s(DB, sys_tables[SYSTAB_VIEW_COLUMNS], "VIEW_ID", &k, false);
        return col(s, column);
    };
    EXPECT_FALSE(check_depend(DB, T_ID));
    anal_recompile_view_body(DB, VIEW_ID, 1, "CREATE VIEW r (x) AS SELECT a, a + 1, b FROM t");
    EXPECT_EQ(rows("COL_NAME"), (std::vector<std::string>{"X", "#COL2", "B"}));
    EXPECT_TRUE(check_depend(DB, T_ID));
    EXPECT_FALSE(check_depend(DB, U_ID));
    // the rows of an earlier definition go
    anal_recompile_view_body(DB, VIEW_ID, 1, "CREATE VIEW r AS SELECT x FROM u");
    EXPECT_EQ(rows("COL_NAME"), (std::vector<std::string>{"X"}));
    EXPECT_TRUE(check_depend(DB, U_ID));
    // refusals raise to the caller, which marks the view invalid
    from("SELECT 1 FROM u");
    table(U_ID)->temp_type = 1;
    EXPECT_EQ(raised([] { anal_recompile_view_body(DB, VIEW_ID, 1, "CREATE VIEW r AS SELECT x FROM u"); }),
              ERR_NOT_USE_LOCAL_TAB);
    table(U_ID)->temp_type = 0;
    EXPECT_EQ(raised([] { anal_recompile_view_body(DB, VIEW_ID, 1, "CREATE VIEW r (x, x) AS SELECT a, b FROM t"); }),
              ERR_VIEW_COLUMN_REPEATED);
    EXPECT_EQ(raised([] { anal_recompile_view_body(DB, VIEW_ID, 1, "CREATE VIEW r AS SELECT nosuch FROM t"); }),
              ERR_VAR_OR_FUNC_NO_EXIST);
}

// A varray type VA of INTEGER, for a table function in a view.
TType g_va{};
TType* va_type(int, int, const char* name, int) { return name && strcasecmp(name, "VA") == 0 ? &g_va : nullptr; }

// A table function in a view's join gives no check entry: its elements are no rows a
// change through the view reaches, and its descriptor goes with the compiling statement.
TEST_F(ViewCompileTest, TableFunctionsGiveNoCheckEntry) {
    g_va = TType{};
    g_va.tag = TTYPE_TAG_VARRAY;
    g_va.type_id = TYPE_VARRAY;
    g_va.name = const_cast<char*>("VA");
    g_va.elem_type = get_sys_type(TYPE_I4);
    g_va.elem_prec = PREC_NONE;
    g_va.limit = 5;
    SchemaObjOps objs = schema_obj_ops_default;
    objs.get_udt = va_type;
    schema_obj_ops = &objs;
    struct Restore {
        ~Restore() { schema_obj_ops = &schema_obj_ops_default; }
    } restore;
    View* v = make_view("VF", "CREATE VIEW vf AS SELECT t.a FROM t JOIN TABLE(VA(1, 2)) x ON t.a = x.column_value "
                              "WHERE t.a > 0 WITH CHECK OPTION", 2);
    ASSERT_EQ(length(v->checks), 1);
    EXPECT_EQ(static_cast<ViewCheck*>(lfirst(v->checks))->table, table(T_ID));
}

}  // namespace
