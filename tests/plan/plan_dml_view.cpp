// plan_dml_view.cpp: INSERT, UPDATE, DELETE and MERGE through views: the refusals of views
// that cannot be changed, INSERT's column mapping onto one base table under the view's
// check, UPDATE's groups and checks, DELETE's way down through nested and join views, and
// the owner a view's privilege leaf carries.
#include <vector>

#include "catalog/view.h"
#include "plan/plan_dml_fixture.h"
#include "sql/make_eval.h"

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
        {join_chk, "INSERT INTO U (VID) VALUES (1)", E_213, "VJC"},
        {temp, "INSERT INTO U VALUES (1)", ERR_NO_MODI_VIEW_6026, "VT"},
        {plain, "INSERT INTO U (VID, NOPE) VALUES (1, 2)", ERR_FIELD_NO_EXIST, "NOPE"},
        {calc, "INSERT INTO U VALUES (1, 2)", E_936, nullptr},
        {calc, "INSERT INTO U (TWICE) VALUES (2)", E_936, nullptr},
        {pseudo, "INSERT INTO U (RID) VALUES (2)", E_936, nullptr},
        {join, "INSERT INTO U VALUES (1, 2)", E_938, nullptr},
        {over_frozen, "INSERT INTO U VALUES (1)", ERR_NO_MODI_VIEW, "VOF"},
        {two, "INSERT INTO U VALUES (1, 2)", E_443, "ID"},
        {plain, "INSERT INTO U VALUES (1)", ERR_VAL_NUM, nullptr},
        {plain, "INSERT INTO U (VA) VALUES ('x')", E_1211, "col_name:A"},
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

