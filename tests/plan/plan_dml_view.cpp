// plan_dml_view.cpp: INSERT, UPDATE, DELETE and MERGE through views: the refusals of views
// that cannot be changed, INSERT's column mapping onto one base table under the view's
// check, UPDATE's groups and checks, DELETE's way down through nested and join views, and
// the owner a view's privilege leaf carries.
#include <string>
#include <vector>

#include "analyze/view_fixture.h"
#include "catalog/security/security.h"
#include "catalog/security/security_test_hooks.h"
#include "catalog/stored_code/view.h"
#include "plan/plan_dml_fixture.h"
#include "exec/expr/make_eval.h"
#include "sql/stored/plan_auth.h"

namespace {

// A view put together by hand: the catalog's questions read only its columns, flags and
// checks, so the planner's mapping can be tried on every column kind.
struct HandView {
    View v{};
    std::vector<VField> cols;
    ViewCheck check{};
};

struct ViewDmlTest : DmlPlanTest {
    std::vector<std::unique_ptr<HandView>> views;

    // The fixture's table of that name, loaded into the cache.
    static Table* base(const char* name) { return open_table(DB, name, LockT(0), -1); }

    // kind 1 column of table t (field index), kind 2 column of a nested view, kind 0.
    static VField col(const char* name, Table* t, int index) {
        VField f{};
        f.name = const_cast<char*>(name);
        f.base = t;
        f.kind = 1;
        f.index = index;
        f.type = index >= 0 ? t->fields[index].type : SysTypeI8;
        return f;
    }
    static VField nested(const char* name, View* inner, int pos) {
        VField f = inner->cols[pos];
        f.name = const_cast<char*>(name);
        f.base = inner;
        f.kind = 2;
        f.index = pos;
        return f;
    }
    static VField expr(const char* name) {
        VField f{};
        f.name = const_cast<char*>(name);
        f.type = SysTypeI4;
        return f;
    }
    // A view of those columns; `checked` gets a check of its own for that table.
    View* view(const char* name, std::vector<VField> cols, int option = 0, Table* checked = nullptr) {
        auto h = std::make_unique<HandView>();
        h->cols = std::move(cols);
        View* v = &h->v;
        v->name = const_cast<char*>(name);
        v->obj_type = OBJ_TYPE_VIEW;
        v->obj_id = 0x300000 + int(views.size());
        v->db_id = DB;
        v->schema_id = 1;
        v->col_num = int(h->cols.size());
        v->cols = h->cols.data();
        v->check_option = option;
        v->updatable = option != 1;
        if (checked) {
            OMVar one{};
            var_set_fixed(&one, 4);
            one.val.i4 = 1;
            h->check = ViewCheck{checked, make_const_node(curr_mem(), &one, TYPE_I4)};
            v->checks = lappend(nullptr, &h->check);
        }
        views.push_back(std::move(h));
        return v;
    }
    // INSERT sql (its target named anything) planned with the target replaced by view v.
    static int insert_into(View* v, const char* sql, InsertNode** out = nullptr) {
        try {
            Query* q = analyse(sql);
            RSubQry* r = makeNode(RSubQry, T_RSubQry);
            r->view = v;
            r->name = v->name;
            r->from_view = 1;
            q->target_rel = r;
            InsertNode* n = plan_insert(curr_mem(), q);
            if (out) *out = n;
            return 0;
        } catch (const OMEx& ex) {
            return ex.number;
        }
    }
};

Eval** row_of(InsertNode* n, int i = 0) { return static_cast<Eval**>(nth(i, n->rows)); }

// The column list names view columns; they become U's columns, and the rows go into U
// under the view's check for U.
TEST_F(ViewDmlTest, InsertMapsViewColumnsOntoTheBaseTable) {
    Table* u = base("U");
    View* v = view("VU", {col("VX", u, 2), col("VID", u, 0), col("VA", u, 1)}, 2, u);
    InsertNode* n = nullptr;
    ASSERT_EQ(insert_into(v, "INSERT INTO U (VA, VID) VALUES (5, 6)", &n), 0) << err_text();
    EXPECT_EQ(n->table, u);
    EXPECT_EQ(n->col_count, 3);
    EXPECT_EQ(n->check, get_view_check_func(v, u));
    ASSERT_NE(n->check, nullptr);
    Eval** r = row_of(n);
    EXPECT_EQ(value(r[0]), "6");
    EXPECT_EQ(value(r[1]), "5");
    EXPECT_EQ(r[2], nullptr);  // VX not named: X takes its default
    // without a list the values fill the view's columns in the view's order
    ASSERT_EQ(insert_into(v, "INSERT INTO U VALUES ('x', 1, 2)", &n), 0) << err_text();
    r = row_of(n);
    EXPECT_EQ(value(r[2]), "x");
    EXPECT_EQ(value(r[0]), "1");
    EXPECT_EQ(value(r[1]), "2");
    // INSERT ... SELECT through the view: the source's entries land on the base columns
    ASSERT_EQ(insert_into(v, "INSERT INTO U (VA, VX) SELECT Z, 'v' FROM V", &n), 0) << err_text();
    EXPECT_EQ(n->table, u);
    EXPECT_NE(n->root, nullptr);
    r = row_of(n);
    EXPECT_EQ(r[0], nullptr);
    EXPECT_NE(r[1], nullptr);
    EXPECT_NE(r[2], nullptr);
}

// A view of a view: the outer view's column reaches U through the inner one, and the
// check is the outer view's for U.
TEST_F(ViewDmlTest, InsertThroughANestedView) {
    Table* u = base("U");
    View* inner = view("VIN", {col("IID", u, 0), col("IA", u, 1)});
    View* outer = view("VOUT", {nested("OA", inner, 1), nested("OID", inner, 0)}, 2, u);
    InsertNode* n = nullptr;
    ASSERT_EQ(insert_into(outer, "INSERT INTO U VALUES (7, 8)", &n), 0) << err_text();
    EXPECT_EQ(n->table, u);
    EXPECT_EQ(value(row_of(n)[1]), "7");
    EXPECT_EQ(value(row_of(n)[0]), "8");
    EXPECT_EQ(n->check, get_view_check_func(outer, u));
    EXPECT_NE(n->check, nullptr);
    EXPECT_EQ(get_view_check_func(inner, u), nullptr);
}

TEST_F(ViewDmlTest, InsertRefusals) {
    Table* u = base("U");
    Table* w = base("V");
    View* plain = view("VP", {col("VID", u, 0), col("VA", u, 1)});
    View* ro = view("VRO", {col("VID", u, 0)}, 1);
    View* not_upd = view("VNU", {col("VID", u, 0)});
    not_upd->updatable = false;
    View* join_chk = view("VJC", {col("VID", u, 0), col("WZ", w, 1)}, 2);
    join_chk->join_view = true;
    View* join = view("VJ", {col("VID", u, 0), col("WZ", w, 1)});
    join->join_view = true;
    View* temp = view("VT", {col("VID", u, 0)});
    temp->has_temp_table = true;
    View* calc = view("VC", {col("VID", u, 0), expr("TWICE")});
    View* pseudo = view("VR", {col("VID", u, 0), col("RID", u, PSEUDO_ROWID)});
    View* two = view("V2", {col("VID", u, 0), col("VID2", u, 0)});
    View* frozen = view("VF", {col("FID", u, 0)});
    frozen->updatable = false;
    View* over_frozen = view("VOF", {nested("OID", frozen, 0)});
    struct Case {
        View* v;
        const char* sql;
        int err;
        const char* named;
    } cases[] = {
        {ro, "INSERT INTO U VALUES (1)", ERR_NO_MODI_VIEW, "VRO"},
        {not_upd, "INSERT INTO U VALUES (1)", ERR_NO_MODI_VIEW, "VNU"},
        {join_chk, "INSERT INTO U (VID) VALUES (1)", ERR_JOIN_VIEW_CHECK_INSERT, "VJC"},
        {temp, "INSERT INTO U VALUES (1)", ERR_NO_MODI_VIEW_6026, "VT"},
        {plain, "INSERT INTO U (VID, NOPE) VALUES (1, 2)", ERR_FIELD_NO_EXIST, "NOPE"},
        {calc, "INSERT INTO U VALUES (1, 2)", ERR_INSERT_COLUMN_NOT_BASE, nullptr},
        {calc, "INSERT INTO U (TWICE) VALUES (2)", ERR_INSERT_COLUMN_NOT_BASE, nullptr},
        {pseudo, "INSERT INTO U (RID) VALUES (2)", ERR_INSERT_COLUMN_NOT_BASE, nullptr},
        {join, "INSERT INTO U VALUES (1, 2)", ERR_VIEW_INSERT_MANY_BASES, nullptr},
        {over_frozen, "INSERT INTO U VALUES (1)", ERR_NO_MODI_VIEW, "VOF"},
        {two, "INSERT INTO U VALUES (1, 2)", ERR_COLUMN_NAME_REPEATED, "ID"},
        {plain, "INSERT INTO U VALUES (1)", ERR_VAL_NUM, nullptr},
        {plain, "INSERT INTO U (VA) VALUES ('x')", ERR_COLUMN_BAD_VALUE, "col_name:A"},
    };
    for (const Case& c : cases) {
        _curr_thd->ws_len = 8;
        EXPECT_EQ(insert_into(c.v, c.sql), c.err) << c.v->name << ": " << c.sql;
        if (c.named) {
            EXPECT_NE(err_text().find(c.named), std::string::npos) << c.sql << ": " << err_text();
        }
        EXPECT_EQ(_curr_thd->ws_len, 8) << c.sql;
        EXPECT_EQ(_curr_thd->plan_building, nullptr) << c.sql;
    }
    // one base table of a join view without the check option is fine
    InsertNode* n = nullptr;
    ASSERT_EQ(insert_into(join, "INSERT INTO U (WZ) VALUES (4)", &n), 0) << err_text();
    EXPECT_EQ(n->table, w);
    EXPECT_EQ(value(row_of(n)[1]), "4");
}

}  // namespace

namespace {

// Views compiled by the real analysis over three tables with primary keys: EMPV (ID, NAME,
// DEPT), DEPTV (ID, DNAME) and PROJV (EMP, DEPT), the last without a key.
struct ViewDmlSqlTest : DmlPlanTest {
    static constexpr int EMP_ID = 0x201100, DEPT_ID = 0x201200, PROJ_ID = 0x201300, CODE_ID = 0x201400;
    AnalObjsOps ops{};
    int next_id = 0x300100;

    void start() override {
        DmlPlanTest::start();
        g_test_views.clear();
        ops = anal_objs_ops_default;
        ops.open_view = test_open_view;
        anal_objs_ops = &ops;
        make_table(EMP_ID, "EMPV", {{0, "ID", "INTEGER"}, {1, "NAME", "VARCHAR"}, {2, "DEPT", "INTEGER"}});
        make_table(DEPT_ID, "DEPTV", {{0, "ID", "INTEGER"}, {1, "DNAME", "VARCHAR"}});
        make_table(PROJ_ID, "PROJV", {{0, "EMP", "INTEGER"}, {1, "DEPT", "INTEGER"}});
        add_index(EMP_ID, EMP_ID + 1, "EMPV_PK", "\"ID\"", true, index_store(EMP_ID + 1));
        add_index(DEPT_ID, DEPT_ID + 1, "DEPTV_PK", "\"ID\"", true, index_store(DEPT_ID + 1));
        view("VE", "CREATE VIEW VE AS SELECT ID, NAME FROM EMPV WHERE DEPT = 10");
        view("VEC", "CREATE VIEW VEC AS SELECT ID, NAME, DEPT FROM EMPV WHERE DEPT > 0", 2);
        view("VEV", "CREATE VIEW VEV (VID, VNAME) AS SELECT ID, NAME FROM VE");
        view("VJ", "CREATE VIEW VJ AS SELECT E.ID EID, E.NAME, D.ID DID, D.DNAME FROM EMPV E, DEPTV D "
                   "WHERE E.DEPT = D.ID");
    }
    void TearDown() override {
        g_test_views.clear();
        test_auth_clear();
        DmlPlanTest::TearDown();
    }
    View* view(const char* name, const char* define, int option = 0) {
        return make_test_view(DB, next_id++, name, define, option);
    }
    static Table* tab(int id) { return table(id); }
    // The relation of the query's select-list ROWID (the row source's ROWID of the target).
    static Relation* rowid_rel(Query* q) {
        foreach (c, q->targets) {
            auto* a = static_cast<ExprAttr*>(lfirst(c));
            if (a->tag == T_ExprColumn && a->field_no == PSEUDO_ROWID) return a->rel;
        }
        return nullptr;
    }
    static bool in_from(Query* q, Relation* r) {
        foreach (c, q->from_list)
            if (lfirst(c) == r) return true;
        return false;
    }
};

UpdateDescri* group_of(UpdateNode* n, int i) { return static_cast<UpdateDescri*>(nth(i, n->groups)); }

// DELETE through a view, a view of a view and a join view reaches the one base table; the
// view's query is merged into the statement, so its WHERE limits the rows deleted.
TEST_F(ViewDmlSqlTest, DeleteReachesTheBaseTable) {
    const char* sqls[] = {"DELETE FROM VE WHERE NAME = 'a'", "DELETE FROM VEV WHERE VID = 3",
                          "DELETE FROM VJ WHERE DNAME = 'x'"};
    for (const char* sql : sqls) {
        Query* q = analyse(sql);
        DeleteNode* n = plan_delete(curr_mem(), q);
        EXPECT_EQ(n->table, tab(EMP_ID)) << sql;
        Relation* r = rowid_rel(q);
        ASSERT_NE(r, nullptr) << sql;
        EXPECT_EQ(q->target_rel, r) << sql;
        EXPECT_TRUE(r->lock_for_change) << sql;
        EXPECT_TRUE(in_from(q, r)) << sql;
        EXPECT_NE(n->rowid, nullptr) << sql;
        EXPECT_NE(q->where, nullptr) << sql;
    }
}

// A join view's DELETE takes its one key-preserved table: each other member reached
// through a unique key equal to what is already reached; two such tables 943, none 944.
TEST_F(ViewDmlSqlTest, JoinViewDeleteNeedsOneKeyPreservedTable) {
    view("VJ2", "CREATE VIEW VJ2 AS SELECT E.NAME, D.DNAME FROM EMPV E, DEPTV D WHERE E.ID = D.ID");
    view("VJ0", "CREATE VIEW VJ0 AS SELECT E.NAME, D.DNAME FROM EMPV E, DEPTV D WHERE E.NAME = D.DNAME");
    view("VJP", "CREATE VIEW VJP AS SELECT P.EMP, E.NAME FROM PROJV P, EMPV E WHERE P.EMP = E.ID");
    view("VJC", "CREATE VIEW VJC AS SELECT P.EMP, D.DNAME FROM PROJV P, DEPTV D WHERE D.ID = 5");
    view("VJ3", "CREATE VIEW VJ3 AS SELECT P.EMP, E.NAME, D.DNAME FROM PROJV P, EMPV E, DEPTV D "
                "WHERE P.EMP = E.ID AND E.DEPT = D.ID");
    // CODEV's text key compared with a number: the key is converted, and '01' and '1' are
    // two keys that meet one EMP
    make_table(CODE_ID, "CODEV", {{0, "CODE", "VARCHAR"}, {1, "N", "INTEGER"}});
    add_index(CODE_ID, CODE_ID + 1, "CODEV_PK", "\"CODE\"", true, index_store(CODE_ID + 1));
    view("VJT", "CREATE VIEW VJT AS SELECT P.EMP, C.N FROM PROJV P, CODEV C WHERE C.CODE = P.EMP");
    view("VJX", "CREATE VIEW VJX AS SELECT P.EMP, E.NAME FROM PROJV P, EMPV E WHERE E.ID = E.DEPT");
    struct Case {
        const char* sql;
        int err;
        int table_id;
    } cases[] = {
        {"DELETE FROM VJ2", ERR_JOIN_VIEW_MANY_KEY_TABLES, 0},
        {"DELETE FROM VJ0", ERR_JOIN_VIEW_NO_KEY_TABLE, 0},
        {"DELETE FROM VJP", 0, PROJ_ID},                     // EMPV is reached through its key from PROJV
        {"DELETE FROM VJC", 0, PROJ_ID},                     // DEPTV's key is fixed by a constant
        {"DELETE FROM VJ3", 0, PROJ_ID},                     // PROJV reaches EMPV, which reaches DEPTV
        {"DELETE FROM VJX", ERR_JOIN_VIEW_NO_KEY_TABLE, 0},  // EMPV's key equals its own column: no member reaches it
        {"DELETE FROM VJT", ERR_JOIN_VIEW_NO_KEY_TABLE, 0},  // a converted key fixes no row
    };
    for (const Case& c : cases) {
        DMLNode* d = nullptr;
        EXPECT_EQ(plan_err(c.sql, &d), c.err) << c.sql << ": " << err_text();
        if (c.err) {
            EXPECT_NE(err_text().find("VJ"), std::string::npos) << err_text();
        } else {
            EXPECT_EQ(static_cast<DeleteNode*>(d)->table, tab(c.table_id)) << c.sql;
        }
    }
}

// What cannot be changed through a view: 249 for each non-updatable form and for READ
// ONLY, DELETE included; 941 for a join column of a view WITH CHECK OPTION; 213 for an
// INSERT into such a join view; 249 for a view whose query cannot merge into the statement.
TEST_F(ViewDmlSqlTest, Refusals) {
    view("VRO", "CREATE VIEW VRO AS SELECT ID, NAME FROM EMPV", 1);
    view("VG", "CREATE VIEW VG AS SELECT DEPT, COUNT(*) N FROM EMPV GROUP BY DEPT");
    view("VD", "CREATE VIEW VD AS SELECT DISTINCT DEPT FROM EMPV");
    view("VS", "CREATE VIEW VS AS SELECT ID FROM EMPV UNION SELECT ID FROM DEPTV");
    view("VX", "CREATE VIEW VX AS SELECT ID, DEPT * 2 D2 FROM EMPV");
    view("VO", "CREATE VIEW VO AS SELECT ID, NAME FROM EMPV ORDER BY ID");
    view("VA", "CREATE VIEW VA AS SELECT E.ID, D.DNAME FROM EMPV E JOIN DEPTV D ON E.DEPT = D.ID");
    view("VJK", "CREATE VIEW VJK AS SELECT E.ID, E.DEPT, D.DNAME FROM EMPV E, DEPTV D WHERE E.DEPT = D.ID", 2);
    struct Case {
        const char* sql;
        int err;
        const char* named;
    } cases[] = {
        {"DELETE FROM VRO", ERR_NO_MODI_VIEW, "VRO"},
        {"UPDATE VRO SET NAME = 'x'", ERR_NO_MODI_VIEW, "VRO"},
        {"INSERT INTO VRO VALUES (1, 'x')", ERR_NO_MODI_VIEW, "VRO"},
        {"DELETE FROM VG", ERR_NO_MODI_VIEW, "VG"},
        {"UPDATE VG SET DEPT = 1", ERR_NO_MODI_VIEW, "VG"},
        {"INSERT INTO VD VALUES (1)", ERR_NO_MODI_VIEW, "VD"},
        {"DELETE FROM VS", ERR_NO_MODI_VIEW, "VS"},
        {"UPDATE VX SET D2 = 4", ERR_NO_MODI_VIEW, "VX"},
        {"INSERT INTO VX (D2) VALUES (4)", ERR_INSERT_COLUMN_NOT_BASE, nullptr},
        {"UPDATE VJK SET DEPT = 3", ERR_JOIN_VIEW_JOIN_COLUMN, "DEPT"},
        {"INSERT INTO VJK (ID) VALUES (3)", ERR_JOIN_VIEW_CHECK_INSERT, "VJK"},
        {"INSERT INTO VJ (EID, DNAME) VALUES (3, 'd')", ERR_VIEW_INSERT_MANY_BASES, nullptr},
        {"DELETE FROM VO", ERR_NO_MODI_VIEW, "VO"},
        {"DELETE FROM VA", ERR_VIEW_DELETE_NOT_MAPPED, "VA"},  // one FROM entry, a join: no table to map to
        {"UPDATE VO SET NAME = 'x'", ERR_NO_MODI_VIEW, "VO"},
        {"MERGE INTO VE USING V ON (VE.ID = V.ID) WHEN MATCHED THEN UPDATE SET NAME = 'm'", ERR_TAB_NO_EXIST, "VE"},
    };
    for (const Case& c : cases) {
        _curr_thd->ws_len = 12;
        EXPECT_EQ(plan_err(c.sql), c.err) << c.sql << ": " << err_text();
        if (c.named) {
            EXPECT_NE(err_text().find(c.named), std::string::npos) << c.sql << ": " << err_text();
        }
        EXPECT_EQ(_curr_thd->ws_len, 12) << c.sql;
        EXPECT_EQ(_curr_thd->plan_building, nullptr) << c.sql;
    }
    // the key column of a join view without the check option may change
    EXPECT_EQ(plan_err("UPDATE VJ SET EID = 3"), 0) << err_text();
}

// UPDATE through a view maps each SET column to its base column and the group takes the
// view's check for that table; a join view's columns of two tables give two groups; one
// table reached through two views with different checks is 942.
TEST_F(ViewDmlSqlTest, UpdateGroupsAndChecks) {
    Query* q = update("UPDATE VEC SET NAME = 'n' WHERE ID = 1");
    UpdateNode* n = plan_update(curr_mem(), q);
    ASSERT_EQ(length(n->groups), 1);
    UpdateDescri* g = group_of(n, 0);
    EXPECT_EQ(g->table, tab(EMP_ID));
    EXPECT_EQ(g->check, get_view_check_func(g_test_views["VEC"], tab(EMP_ID)));
    EXPECT_NE(g->check, nullptr);
    EXPECT_EQ(value(g->new_vals[1]), "n");
    EXPECT_TRUE(in_from(q, rowid_rel(q)));

    // no check option: no check, and the view's WHERE still limits the rows
    q = update("UPDATE VE SET NAME = 'n'");
    n = plan_update(curr_mem(), q);
    EXPECT_EQ(group_of(n, 0)->check, nullptr);
    EXPECT_NE(q->where, nullptr);

    // a view of a view
    n = plan_update(curr_mem(), update("UPDATE VEV SET VNAME = 'w'"));
    EXPECT_EQ(group_of(n, 0)->table, tab(EMP_ID));
    EXPECT_EQ(value(group_of(n, 0)->new_vals[1]), "w");

    // two base tables of a join view: two groups in the order the SET items name them
    n = plan_update(curr_mem(), update("UPDATE VJ SET DNAME = 'd', NAME = 'e'"));
    ASSERT_EQ(length(n->groups), 2);
    EXPECT_EQ(group_of(n, 0)->table, tab(DEPT_ID));
    EXPECT_EQ(group_of(n, 1)->table, tab(EMP_ID));
    EXPECT_EQ(value(group_of(n, 0)->new_vals[1]), "d");
    EXPECT_EQ(value(group_of(n, 1)->new_vals[1]), "e");

    view("VC2", "CREATE VIEW VC2 AS SELECT ID, NAME FROM EMPV WHERE NAME IS NOT NULL", 2);
    EXPECT_EQ(plan_err("UPDATE VEC, VC2 SET VEC.DEPT = 1, VC2.NAME = 'x' WHERE VEC.ID = VC2.ID"),
              ERR_TABLE_IN_MANY_CHECK_VIEWS);
    EXPECT_NE(err_text().find("EMPV"), std::string::npos) << err_text();
    // the same check twice is no conflict
    EXPECT_EQ(plan_err("UPDATE VEC SET DEPT = 1, NAME = 'x'"), 0) << err_text();
}

// INSERT through compiled views: the view's columns map to the base columns, and a view
// WITH CHECK OPTION hands its check to the table's plan.
TEST_F(ViewDmlSqlTest, InsertThroughCompiledViews) {
    DMLNode* d = nullptr;
    ASSERT_EQ(plan_err("INSERT INTO VEV VALUES (4, 'd')", &d), 0) << err_text();
    auto* n = static_cast<InsertNode*>(d);
    EXPECT_EQ(n->table, tab(EMP_ID));
    EXPECT_EQ(value(row_of(n)[0]), "4");
    EXPECT_EQ(value(row_of(n)[1]), "d");
    EXPECT_EQ(row_of(n)[2], nullptr);
    EXPECT_EQ(n->check, nullptr);
    ASSERT_EQ(plan_err("INSERT INTO VEC (DEPT, ID) VALUES (5, 6)", &d), 0) << err_text();
    n = static_cast<InsertNode*>(d);
    EXPECT_EQ(n->check, get_view_check_func(g_test_views["VEC"], tab(EMP_ID)));
    EXPECT_NE(n->check, nullptr);
    EXPECT_EQ(value(row_of(n)[2]), "5");
    ASSERT_EQ(plan_err("INSERT INTO VJ (DID, DNAME) VALUES (5, 'd')", &d), 0) << err_text();
    EXPECT_EQ(static_cast<InsertNode*>(d)->table, tab(DEPT_ID));
}

// The real operator tree under DML through views: the row source delivers the base
// table's ROWID once the view's query is merged.
TEST_F(ViewDmlSqlTest, RealOperatorTrees) {
    plan_tree_ops = &plan_tree_ops_default;
    const char* sqls[] = {
        "DELETE FROM VE WHERE ID = 1",
        "DELETE FROM VJ WHERE DNAME = 'x' RETURNING EID",
        "UPDATE VJ SET NAME = 'n', DNAME = 'd' WHERE EID > 2",
        "UPDATE VEV SET VNAME = VNAME WHERE VID > 1",  // a value reading the merged view
        "UPDATE VJ SET NAME = DNAME",
        "INSERT INTO VEC SELECT ID, NAME, DEPT FROM EMPV WHERE DEPT = 3",
    };
    for (const char* sql : sqls) {
        _curr_thd->ws_len = 0;
        DMLNode* d = nullptr;
        ASSERT_EQ(plan_err(sql, &d), 0) << sql << ": " << err_text();
        ASSERT_NE(d->root, nullptr) << sql;
        EXPECT_GT(d->work_len, 0) << sql;
    }
}

// A view's privilege leaf carries the view record's owner; DELETE through a view needs
// delete on the view, not on its table.
TEST_F(ViewDmlSqlTest, PrivilegesAskTheView) {
    View* v = g_test_views["VE"];
    v->owner_id = 7;  // not the user who analyses: the leaf reads the view's own record
    Query* q = analyse("DELETE FROM VE WHERE ID = 1");
    bool found = false;
    std::vector<AuthChk*> todo{collect_access_auth(curr_mem(), q)};
    while (!todo.empty()) {
        AuthChk* a = todo.back();
        todo.pop_back();
        if (!a) continue;
        if (a->op == AUTH_CHK_AND || a->op == AUTH_CHK_OR) {
            todo.push_back(a->node.left);
            todo.push_back(a->node.right);
        } else if (a->leaf.object_id == v->obj_id && a->leaf.kind == AUTH_KIND_VIEW) {
            found = true;
            EXPECT_EQ(a->leaf.owner_id, v->owner_id);
            EXPECT_EQ(a->leaf.schema_id, v->schema_id);
        }
    }
    EXPECT_TRUE(found);
    constexpr int USER = 20;
    auto check = [&](const char* sql) {
        thd->user_id = SYS_USER_SYSDBA;
        Query* s = analyse(sql);
        thd->user_id = USER;
        try {
            check_access_auth(s);
            return 0;
        } catch (const OMEx& ex) {
            return ex.number;
        }
    };
    test_auth_clear();
    test_auth_grant(DB, USER, EMP_ID, AUTH_KIND_TABLE, AUTH_OP_DELETE);
    test_auth_grant(DB, USER, EMP_ID, AUTH_KIND_TABLE, AUTH_OP_SELECT);
    EXPECT_EQ(check("DELETE FROM VE"), ERR_NO_AUTH);
    test_auth_grant(DB, USER, v->obj_id, AUTH_KIND_VIEW, AUTH_OP_DELETE);
    EXPECT_EQ(check("DELETE FROM VE"), 0);
    EXPECT_EQ(check("DELETE FROM VE WHERE NAME = 'a'"), ERR_NO_AUTH);  // reading NAME needs read
    test_auth_grant(DB, USER, auth_column_id(v->obj_id, 1), AUTH_KIND_VIEW_COLUMN, AUTH_OP_SELECT);
    EXPECT_EQ(check("DELETE FROM VE WHERE NAME = 'a'"), 0);
    thd->user_id = 1;
}

}  // namespace
