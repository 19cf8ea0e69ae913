// test_ddl_view.cpp: CREATE [OR REPLACE] [FORCE] VIEW and ALTER ... RECOMPILE through
// run_command on a real catalog: the SYS_VIEWS, SYS_VIEW_COLUMNS and dependency rows,
// column names made for unnamed targets, the statement's errors in their order, FORCE,
// replacement, the session state put back, change capture, and check_view_member.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/drops/table_drop.h"
#include "catalog/seams/anal_objs.h"
#include "catalog/security/security.h"
#include "catalog/stored_code/view.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "ddl_fixture.h"
#include "harness/small_stack.h"
#include "nodes/query.h"
#include "sql/parser/parse_request.h"
#include "sql/stored/view_compile.h"

namespace {

std::vector<std::string> g_calls;

void fake_remove_acls(int, int id, int type) {
    g_calls.push_back("remove_acls(" + std::to_string(id) + "," + std::to_string(type) + ")");
}
void fake_modi_ddl(int kind, int, int schema, int type, int id, const char* sql) {
    g_calls.push_back("modi(" + std::to_string(kind) + "," + std::to_string(schema) + "," + std::to_string(type) + "," +
                      std::to_string(id) + "," + sql + ")");
}

struct DdlViewTest : DdlCataTest {
    TableDropOps drop_ops{};
    TableChgOps chg_ops{};
    const AnalObjsOps* saved_anal = nullptr;
    const NamedDropOps* saved_drops = nullptr;
    const ValidityOps* saved_validity = nullptr;
    const ViewCompileOps* saved_compile = nullptr;
    void start() override {
        DdlCataTest::start();
        g_calls.clear();
        saved_anal = anal_objs_ops;
        saved_drops = named_drop_ops;
        saved_validity = validity_ops;
        saved_compile = view_compile_ops;
        install_view_ops();  // views in FROM, DROP VIEW, as at start
        install_view_compile_ops();
        fs.dbc.heap = g_mem;  // the session's list of temporary tables
        drop_ops = table_drop_ops_default;
        drop_ops.remove_acls = fake_remove_acls;
        table_drop_ops = &drop_ops;
        chg_ops = table_chg_ops_default;
        chg_ops.modi_send_ddl = fake_modi_ddl;
        table_chg_ops = &chg_ops;
        committed([] {
            make_table(9000, "T");
            make_table(9001, "U");
        });
    }
    void TearDown() override {
        table_drop_ops = &table_drop_ops_default;
        table_chg_ops = &table_chg_ops_default;
        anal_objs_ops = saved_anal;
        named_drop_ops = saved_drops;
        validity_ops = saved_validity;
        view_compile_ops = saved_compile;
        DdlCataTest::TearDown();
    }
    // The SYS_VIEWS row of that name (integers and booleans as text, DEFINE and
    // COMMENTS as stored); empty when none.
    std::map<std::string, std::string> view_row(const char* name) {
        OMVar k = text(name);
        CScan s(DB, tab(SYSTAB_VIEWS), "VIEW_NAME", &k, false);
        std::map<std::string, std::string> m;
        if (!s.begin() || !s.next()) return m;
        for (const char* c : {"DB_ID", "SCHEMA_ID", "USER_ID", "VIEW_ID", "OPTION"})
            m[c] = std::to_string(get_field_i4(&s, c));
        m["VALID"] = get_field_bool(&s, "VALID") ? "1" : "0";
        m["IS_SYS"] = get_field_bool(&s, "IS_SYS") ? "1" : "0";
        const char* define = get_field_clob(&s, "DEFINE");
        m["DEFINE"] = define ? define : "<null>";
        const char* comments = get_field_str(&s, "COMMENTS");
        m["COMMENTS"] = comments ? comments : "<null>";
        return m;
    }
    int view_id(const char* name) {
        auto r = view_row(name);
        return r.empty() ? 0 : std::stoi(r["VIEW_ID"]);
    }
    // "NAME TYPE" per SYS_VIEW_COLUMNS row in COL_NO order.
    std::vector<std::string> view_columns(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_VIEW_COLUMNS), "VIEW_ID", &k, false);
        std::map<int, std::string> rows;
        if (s.begin())
            while (s.next())
                rows[get_field_i4(&s, "COL_NO")] =
                    std::string(get_field_str(&s, "COL_NAME")) + " " + get_field_str(&s, "TYPE_NAME");
        std::vector<std::string> v;
        for (auto& [no, r] : rows) v.push_back(r);
        return v;
    }
    // The ids the view's SYS_DEPENDS rows name as depended on.
    std::vector<int> depends_of(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_DEPENDS), "OBJ_ID2", &k, false);
        std::vector<int> v;
        if (s.begin())
            while (s.next()) v.push_back(get_field_i4(&s, "OBJ_ID1"));
        return v;
    }
    // The stored definition parsed back: the statement it must stay.
    ViewStmt* reparse(const std::string& define) {
        List* l = parse_request(&fs.dbc, define.c_str());
        if (!l) return nullptr;
        Node* n = static_cast<Node*>(lfirst(l));
        return n->tag == T_ViewStmt ? reinterpret_cast<ViewStmt*>(n) : nullptr;
    }
    static std::vector<std::string> names(List* l) {
        std::vector<std::string> v;
        foreach (c, l) v.push_back(static_cast<const char*>(lfirst(c)));
        return v;
    }
};

TEST_F(DdlViewTest, CreateViewWritesItsRowsColumnsAndDependencies) {
    ASSERT_EQ(run("CREATE VIEW V1 AS SELECT ID, ID + 1 FROM T WHERE ID > 0 COMMENT 'first'"), 0);
    auto r = view_row("V1");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r["DB_ID"], std::to_string(DB));
    EXPECT_EQ(r["SCHEMA_ID"], "1");
    EXPECT_EQ(r["USER_ID"], "1");
    EXPECT_EQ(r["OPTION"], "0");
    EXPECT_EQ(r["VALID"], "1");
    EXPECT_EQ(r["IS_SYS"], "0");
    EXPECT_EQ(r["COMMENTS"], "first");
    const int id = std::stoi(r["VIEW_ID"]);
    ObjInfo o = get_obj_info(DB, 1, "V1");
    EXPECT_EQ(o.type, OBJ_TYPE_VIEW);
    EXPECT_EQ(o.obj_id, id);
    // the unnamed second target is named by its position; the stored text names both
    EXPECT_EQ(view_columns(id), (std::vector<std::string>{"ID INTEGER", "#COL2 BIGINT"}));
    ViewStmt* back = reparse(r["DEFINE"]);
    ASSERT_NE(back, nullptr) << r["DEFINE"];
    EXPECT_EQ(names(back->columns), (std::vector<std::string>{"ID", "#COL2"}));
    EXPECT_EQ(back->create_mode, 0);
    EXPECT_EQ(depends_of(id), std::vector<int>{9000});
    EXPECT_TRUE(g_calls.empty()) << "nothing goes to change capture for an unregistered schema";

    // a column list shorter than the select list: the further names start at its end
    ASSERT_EQ(run("CREATE VIEW V2 (A) AS SELECT ID, NAME, 7 FROM T WITH READ ONLY"), 0);
    EXPECT_EQ(view_columns(view_id("V2")), (std::vector<std::string>{"A INTEGER", "NAME CHAR", "#COL3 TINYINT"}));
    EXPECT_EQ(view_row("V2")["OPTION"], "1");

    // a materialised view is stored as an ordinary view over its query
    ASSERT_EQ(run("CREATE MATERIALIZED VIEW MV AS SELECT NAME FROM T"), 0);
    EXPECT_EQ(view_row("MV")["DEFINE"].rfind("CREATE VIEW", 0), 0u) << view_row("MV")["DEFINE"];
    EXPECT_EQ(view_columns(view_id("MV")), std::vector<std::string>{"NAME CHAR"});
}

TEST_F(DdlViewTest, RefusalsComeInTheirOrderAndLeaveNothing) {
    committed([] { insert_schema(DB, 300, 1, "S3"); });
    ASSERT_EQ(run("CREATE VIEW VX AS SELECT ID FROM T"), 0);
    ASSERT_EQ(run("CREATE TEMPORARY TABLE TMP (A INTEGER)"), 0);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"CREATE VIEW A.B.C.D AS SELECT ID FROM T", 279},
        {"CREATE VIEW NOSCHEMA.V AS SELECT ID FROM T", 280},
        {"CREATE VIEW VX AS SELECT ID FROM T", 364},       // a view without OR REPLACE
        {"CREATE OR REPLACE VIEW T AS SELECT 1 FROM U", 364},  // a table of that name
        {"CREATE VIEW TMP AS SELECT ID FROM T", 307},      // the session's temporary table
        {"CREATE VIEW V AS SELECT 1", 955},
        {"CREATE VIEW V AS SELECT ID FROM NOSUCH", 191},
        {"CREATE VIEW V AS SELECT ID FROM T WHERE ID IN (SELECT ID FROM U) WITH CHECK OPTION", 1267},
        {"CREATE VIEW V AS SELECT A FROM TMP", 1245},
        {"CREATE VIEW V (C1, C2, C3) AS SELECT ID, NAME FROM T", 1043},
        {"CREATE VIEW V (C1, c1) AS SELECT ID, NAME FROM T", 493},
        {"CREATE VIEW V AS SELECT ID, ID FROM T", 493},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
        EXPECT_TRUE(view_row("V").empty()) << c.sql;
    }
    EXPECT_FALSE(holds(DDL_LOCK_DB | DB)) << "the failed statements released the DDL lock";
    // a sub-query elsewhere than in the filter is no refusal for a CHECK OPTION view
    EXPECT_EQ(run("CREATE VIEW V AS SELECT ID, (SELECT 1 FROM U) FROM T WITH CHECK OPTION"), 0);

    // a user without rights may neither create a view nor replace one
    _curr_thd->user_id = SYS_USER_GUEST;
    EXPECT_EQ(run("CREATE VIEW V9 AS SELECT ID FROM T"), 168);
    EXPECT_EQ(run("CREATE OR REPLACE VIEW VX AS SELECT NAME FROM T"), 168);
    _curr_thd->user_id = 1;
    EXPECT_TRUE(view_row("V9").empty());
}

TEST_F(DdlViewTest, ForceStoresAnInvalidViewWithoutColumnsButNotEveryRefusal) {
    ASSERT_EQ(run("CREATE FORCE VIEW F1 AS SELECT A FROM LATER"), 0);
    auto r = view_row("F1");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r["VALID"], "0");
    const int id = std::stoi(r["VIEW_ID"]);
    EXPECT_TRUE(view_columns(id).empty());
    EXPECT_TRUE(depends_of(id).empty());
    ViewStmt* back = reparse(r["DEFINE"]);
    ASSERT_NE(back, nullptr) << r["DEFINE"];
    EXPECT_EQ(back->create_mode, 2);
    EXPECT_EQ(_curr_thd->err_level, 0) << "the absorbed error is not left pending";

    // the refusals a recompilation could never mend stay refusals
    ASSERT_EQ(run("CREATE TEMPORARY TABLE TMP (A INTEGER)"), 0);
    EXPECT_EQ(run("CREATE FORCE VIEW F2 AS SELECT ID FROM T WHERE ID IN (SELECT ID FROM U) WITH CHECK OPTION"),
              1267);
    EXPECT_EQ(run("CREATE FORCE VIEW F2 AS SELECT A FROM TMP"), 1245);
    EXPECT_TRUE(view_row("F2").empty());
    // and the name checks come before the analysis, FORCE or not
    EXPECT_EQ(run("CREATE FORCE VIEW T AS SELECT A FROM LATER"), 364);
}

TEST_F(DdlViewTest, OrReplaceKeepsTheIdAndRewritesDefinitionColumnsAndGrants) {
    ASSERT_EQ(run("CREATE VIEW R1 AS SELECT ID FROM T"), 0);
    const int id = view_id("R1");
    ASSERT_EQ(run("CREATE VIEW R2 AS SELECT ID FROM R1"), 0);
    EXPECT_EQ(depends_of(view_id("R2")), std::vector<int>{id});
    ASSERT_EQ(run("CREATE OR REPLACE VIEW R1 (X, Y) AS SELECT ID, NAME FROM U"), 0);
    EXPECT_EQ(view_row("R2")["VALID"], "0") << "a view over the replaced one must be recompiled";
    auto r = view_row("R1");
    EXPECT_EQ(r["VIEW_ID"], std::to_string(id));
    EXPECT_EQ(r["VALID"], "1");
    EXPECT_EQ(view_columns(id), (std::vector<std::string>{"X INTEGER", "Y CHAR"}));
    EXPECT_EQ(depends_of(id), std::vector<int>{9001}) << "the old dependency on T is gone";
    EXPECT_EQ(g_calls, std::vector<std::string>{"remove_acls(" + std::to_string(id) + ",9)"});
    ViewStmt* back = reparse(r["DEFINE"]);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->create_mode, 1);

    // replaced by a FORCE definition that does not analyse: invalid, no columns left
    ASSERT_EQ(run("CREATE OR REPLACE FORCE VIEW R1 AS SELECT A FROM LATER"), 0);
    EXPECT_EQ(view_row("R1")["VALID"], "0");
    EXPECT_EQ(view_row("R1")["VIEW_ID"], std::to_string(id));
    EXPECT_TRUE(view_columns(id).empty());
    EXPECT_TRUE(depends_of(id).empty());
}

TEST_F(DdlViewTest, TheSchemaAndReturnRowidArePutBackAfterSuccessAndFailure) {
    committed([] {
        // a table of schema S2 alone
        uint32_t heap = create_gstore(uint64_t(DB) << 32 | 9020u, 1, 0, 0, 0);
        add_table(9020, "T2", 2, {{"GSTO_NO", int(heap)}, {"SCHEMA_ID", 200}});
        add_two_cols(9020);
        Table* t = sys_tables[SYSTAB_OBJECTS];
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "USER_ID", 1);
        set_field_i4(r, t, "SCHEMA_ID", 200);
        set_field_i4(r, t, "OBJ_ID", 9020);
        set_field_str(r, t, "OBJ_NAME", "T2");
        set_field_i4(r, t, "OBJ_TYPE", 5);
        set_field_bool(r, t, "DROPED", false);
        insert_table_row(t, r, 0);
    });
    fs.dbc.return_rowid = 1;
    Thd* thd = _curr_thd;
    // T2 is found unqualified in the view's schema S2, and no hidden ROWID becomes a column
    ASSERT_EQ(run("CREATE VIEW S2.SV AS SELECT * FROM T2"), 0);
    EXPECT_EQ(view_row("SV")["SCHEMA_ID"], "200");
    EXPECT_EQ(view_columns(view_id("SV")).size(), 2u);
    EXPECT_EQ(thd->schema_id, 1);
    EXPECT_EQ(fs.dbc.return_rowid, 1);
    EXPECT_NE(run("CREATE VIEW S2.SW AS SELECT * FROM NOSUCH"), 0);
    EXPECT_EQ(thd->schema_id, 1);
    EXPECT_EQ(fs.dbc.return_rowid, 1);
    EXPECT_NE(run("CREATE VIEW S2.SW (A, B, C) AS SELECT * FROM T2"), 0);
    EXPECT_EQ(thd->schema_id, 1);
    EXPECT_EQ(fs.dbc.return_rowid, 1);
}

TEST_F(DdlViewTest, ChangeCaptureTakesTheRenderedTextOfARegisteredSchema) {
    committed([] {
        // a schema registered for change capture
        Table* t = sys_tables[SYSTAB_SCHEMAS];
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "SCHEMA_ID", 300);
        set_field_i4(r, t, "USER_ID", 1);
        set_field_str(r, t, "SCHEMA_NAME", "LOGGED");
        set_field_bool(r, t, "REG_MODIFY", true);
        insert_table_row(t, r, 0);
    });
    ASSERT_EQ(run("CREATE VIEW LOGGED.M1 AS SELECT ID FROM SYSDBA.T"), 0);
    ASSERT_EQ(run("CREATE OR REPLACE VIEW LOGGED.M1 AS SELECT NAME FROM SYSDBA.T"), 0);
    const std::string id = std::to_string(view_id("M1"));
    ASSERT_EQ(g_calls.size(), 3u);  // create, remove_acls, replace
    EXPECT_EQ(g_calls[0].rfind("modi(8,300,9," + id + ",CREATE VIEW", 0), 0u) << g_calls[0];
    EXPECT_EQ(g_calls[2].rfind("modi(9,300,9," + id + ",CREATE OR REPLACE VIEW", 0), 0u) << g_calls[2];
    EXPECT_NE(g_calls[2].find(view_row("M1")["DEFINE"]), std::string::npos) << "the stored text itself";
}

TEST_F(DdlViewTest, RecompileByObjectKind) {
    ASSERT_EQ(run("CREATE FORCE VIEW RC AS SELECT ID FROM LATER"), 0);
    EXPECT_EQ(run("ALTER VIEW RC RECOMPILE"), 0) << "a failed recompilation is no failed statement";
    EXPECT_EQ(view_row("RC")["VALID"], "0");
    committed([] { make_table(9030, "LATER"); });
    EXPECT_EQ(run("ALTER VIEW RC RECOMPILE"), 0);
    EXPECT_EQ(view_row("RC")["VALID"], "1");
    EXPECT_EQ(view_columns(view_id("RC")), std::vector<std::string>{"ID INTEGER"});

    EXPECT_EQ(run("ALTER VIEW NOSUCH RECOMPILE"), 206);
    EXPECT_EQ(run("ALTER TABLE T RECOMPILE"), 0);
    // routines have their catalog: a name that is none is 509
    for (const char* sql : {"ALTER PROCEDURE P RECOMPILE", "ALTER FUNCTION F RECOMPILE"}) EXPECT_EQ(run(sql), 509) << sql;
    // packages too: a name that is none is 295
    EXPECT_EQ(run("ALTER PACKAGE K RECOMPILE"), 295);
    // types and triggers too: a name that is none is 363 and 204
    EXPECT_EQ(run("ALTER TYPE Y RECOMPILE"), 363);
    EXPECT_EQ(run("ALTER TRIGGER G RECOMPILE"), 204);
}

TEST_F(DdlViewTest, AViewTheServerMadeIsNeitherReplacedNorDropped) {
    Thd* thd = _curr_thd;
    thd->user_id = SYS_USER_INTERNAL;
    ASSERT_EQ(run("CREATE VIEW SYSV AS SELECT ID FROM T"), 0);
    thd->user_id = 1;
    auto r = view_row("SYSV");
    EXPECT_EQ(r["IS_SYS"], "1");
    EXPECT_EQ(r["USER_ID"], "1") << "the schema's owner";
    EXPECT_EQ(run("CREATE OR REPLACE VIEW SYSV AS SELECT NAME FROM T"), 1001);
    EXPECT_EQ(run("DROP VIEW SYSV"), 1001);
    // Once cached, the registry entry carries the cached record's flag; the row decides.
    ASSERT_NE(open_view(DB, "SYSV", 1, -1), nullptr);
    EXPECT_EQ(run("CREATE OR REPLACE VIEW SYSV AS SELECT NAME FROM T"), 1001);
    EXPECT_EQ(run("DROP VIEW SYSV"), 1001);
    EXPECT_EQ(view_row("SYSV")["DEFINE"], r["DEFINE"]);
}

TEST_F(DdlViewTest, DropViewRemovesItsRowsAndNamesAMissingView) {
    ASSERT_EQ(run("CREATE VIEW D1 AS SELECT ID FROM T"), 0);
    const int id = view_id("D1");
    ASSERT_EQ(run("DROP VIEW D1"), 0);
    EXPECT_TRUE(view_row("D1").empty());
    EXPECT_TRUE(view_columns(id).empty());
    EXPECT_TRUE(depends_of(id).empty());
    EXPECT_EQ(get_obj_info(DB, 1, "D1").type, 0);
    EXPECT_EQ(run("DROP VIEW D1"), 206);
    EXPECT_EQ(run("DROP VIEW T"), 206) << "a table is no view";
    EXPECT_FALSE(holds(DDL_LOCK_DB | DB));
}

// check_view_member on hand-made relations: another database's object is refused by its
// schema and name, a system object of it is not, and both sides of joins are examined.
TEST_F(DdlViewTest, CheckViewMemberRefusesObjectsOfAnotherDatabase) {
    auto table_rel = [](int db, const char* name, bool is_sys) {
        auto* t = static_cast<RTable*>(mc_alloc0(curr_mem(), sizeof(RTable)));
        t->tag = T_RTable;
        t->db_id = db;
        t->schema_id = 1;
        t->name = const_cast<char*>(name);
        auto* tab = static_cast<Table*>(mc_alloc0(curr_mem(), sizeof(Table)));
        tab->hdr.is_sys = is_sys ? 1 : 0;
        t->table = tab;
        return static_cast<Relation*>(t);
    };
    auto join = [](Relation* l, Relation* r) {
        auto* j = static_cast<RSubJoin*>(mc_alloc0(curr_mem(), sizeof(RSubJoin)));
        j->tag = T_RSubJoin;
        j->left = l;
        j->right = r;
        return static_cast<Relation*>(j);
    };
    committed([] { insert_schema(DB + 1, 1, 1, "FARS"); });
    EXPECT_EQ(raised([&] { check_view_member(DB, table_rel(DB, "T", false)); }), 0);
    EXPECT_EQ(raised([&] { check_view_member(DB, table_rel(DB + 1, "SYS_X", true)); }), 0);
    EXPECT_EQ(raised([&] { check_view_member(DB, join(table_rel(DB, "T", false), table_rel(DB + 1, "FAR", false))); }),
              989);
    EXPECT_NE(strstr(_curr_thd->err_text, "FARS.FAR"), nullptr) << _curr_thd->err_text;

    // a left-deep chain of 20,000 set operations, walked in a loop on a 256 KB stack (one
    // frame a link overflowed it): the far object is found at the foot and at the top
    auto chain = [&](bool far_at_foot) {
        const int n = 20000;
        Relation* below = table_rel(far_at_foot ? DB + 1 : DB, "FAR", false);
        for (int i = 0; i < n; i++) {
            auto* op = static_cast<RSetOp*>(mc_alloc0(curr_mem(), sizeof(RSetOp)));
            op->tag = T_RSetOp;
            op->setop_type = 1 + i % 3;
            op->left_input = below;
            op->right_input = table_rel(!far_at_foot && i + 1 == n ? DB + 1 : DB, "FAR", false);
            below = op;
        }
        return below;
    };
    for (bool foot : {true, false}) {
        Relation* top = chain(foot);
        int got = -1;
        run_on_small_stack([&] { got = raised([&] { check_view_member(DB, top); }); });
        EXPECT_EQ(got, 989) << foot;
    }
}

}  // namespace
