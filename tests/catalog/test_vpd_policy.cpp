// Row policies: their rows, the cached lists of tables and views, notices 60 and 61, the
// analysis's lookup, creation and dropping in transactions of their own, and a creation
// whose commit fails leaving nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/seams/anal_objs.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/ddl_receive.h"
#include "catalog/registry/registry.h"
#include "catalog/drops/table_drop.h"
#include "catalog/tables/table_open.h"
#include "catalog/policies/vpd_policy.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "table_fixture.h"
#include "txn/trans.h"

namespace {

// Runs the policy code against small fixture tables and checks two things side by side: the stored
// rows, read back by policy_col, and the list hanging on an open table, read by ids. A row written
// through reg reaches that list only when the table is opened afterwards or a notice announces it,
// while the create and drop calls change the list themselves. The analysis and notice hooks are
// process-wide pointers, so start saves them before install_vpd_ops runs and TearDown puts them
// back before the base fixture is torn down.
struct VpdPolicyTest : TableLoadTest {
    const AnalObjsOps* saved_anal = nullptr;
    const DdlNotifyOps* saved_notify = nullptr;
    void start() override {
        TableLoadTest::start();
        saved_anal = anal_objs_ops;
        saved_notify = ddl_notify_ops;
        install_vpd_ops();
    }
    void TearDown() override {
        anal_objs_ops = saved_anal;
        ddl_notify_ops = saved_notify;
        TableLoadTest::TearDown();
    }
    static void make(int id, const char* name) {
        add_table(id, name);
        add_col(id, {0, "ID", "INTEGER"});
        add_col(id, {1, "OWNER", "VARCHAR"});
        add_obj(DB, id, name);
    }
    // Writes a policy row in a committed transaction of its own.
    void reg(int id, const char* name, int obj, const char* obj_name, const char* function, const char* types) {
        committed([&] {
            // The function name goes in as a writable buffer, so the literal is copied first. It
            // must therefore not be null, whereas types may be.
            std::string f = function;
            reg_vpd_policy(DB, 1, id, name, "SYSDBA", obj, obj_name, "SYSDBA", f.data(), types, false, true);
        });
    }
    // Only for the list on a table, whose cells are VpdPolicy. The casts here and in funcs are
    // unchecked, so handing either helper the other kind of list would misread memory.
    static std::vector<int> ids(List* l) {
        std::vector<int> v;
        foreach (c, l) v.push_back(static_cast<VpdPolicy*>(lfirst(c))->obj_id);
        return v;
    }
    static std::vector<std::string> funcs(List* l) {
        std::vector<std::string> v;
        foreach (c, l) {
            auto* p = static_cast<RowPolicy*>(lfirst(c));
            // A policy without a package shows as "-", so F1 gives "-.F1" and PK.F2 gives "PK.F2".
            v.push_back(std::string(p->package ? p->package : "-") + "." + p->func_name);
        }
        return v;
    }
    // Gives one string per matching row, so an empty vector means the policy row is gone. Callers
    // that take [0] need the row to exist.
    static std::vector<std::string> policy_col(int id, const char* c) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_VPD_POLICIES), "POLICY_ID", &k, false);
        return col(s, c);
    }
};

// The cases pin down how the types text is read: upper case counts and lower case does not, spaces
// separate as well as commas, and a null text leaves all five flags null instead of NO.
TEST_F(VpdPolicyTest, TheRowSplitsTheFunctionAndMarksTheStatementTypesAsWritten) {
    make(0x100b00, "PT");
    struct Case {
        int id;
        const char* function;
        const char* types;
        const char* package;
        const char* fname;
        std::vector<const char*> flags;  // SEL INS UPD DEL IDX
    } cases[] = {
        {0x100b01, "PKG.FN", "SELECT,UPDATE", "PKG", "FN", {"YES", "NO", "YES", "NO", "NO"}},
        {0x100b02, "FN", "select, update", "<null>", "FN", {"NO", "NO", "NO", "NO", "NO"}},
        {0x100b03, "FN", "INSERT DELETE INDEX", "<null>", "FN", {"NO", "YES", "NO", "YES", "YES"}},
        {0x100b04, "FN", nullptr, "<null>", "FN", {"<null>", "<null>", "<null>", "<null>", "<null>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The name is built from the decimal id, 0x100b01 giving P1051393, so the cases do not
        // collide on a name under the one schema.
        reg(c.id, ("P" + std::to_string(c.id)).c_str(), 0x100b00, "PT", c.function, c.types);
        EXPECT_EQ(policy_col(c.id, "PACKAGE")[0], c.package);
        EXPECT_EQ(policy_col(c.id, "FUNCTION")[0], c.fname);
        const char* cols[] = {"SEL", "INS", "UPD", "DEL", "IDX"};
        // The flags of a case stand in the same order as cols; the two must be changed together.
        for (int i = 0; i < 5; i++) EXPECT_EQ(policy_col(c.id, cols[i])[0], c.flags[size_t(i)]) << cols[i];
        ObjInfo o = get_obj_info(DB, c.id);
        EXPECT_EQ(o.type, OBJ_TYPE_VPD_POLICY);
        EXPECT_EQ(o.schema_id, 1) << "under the creator's own schema";
    }
    EXPECT_FALSE(policy_col(0x100b01, "CREATE_TIME")[0] == "<null>");
    // a second dot is refused and nothing is written
    EXPECT_EQ(in_trans([&] {
                  char f[] = "A.B.C";
                  reg_vpd_policy(DB, 1, 0x100b09, "PX", nullptr, 0x100b00, "PT", "SYSDBA", f, "SELECT", false, true);
              }),
              ERR_OBJ_NAME_ERR);
    EXPECT_TRUE(policy_col(0x100b09, "POLICY_ID").empty());
}

TEST_F(VpdPolicyTest, LoadedInScanOrderThenNoticesAppendAndRemove) {
    make(0x100c00, "LT");
    reg(0x100c01, "L1", 0x100c00, "LT", "F1", "SELECT");
    reg(0x100c02, "L2", 0x100c00, "LT", "PK.F2", "SELECT");
    // Both rows exist before this open, so the list comes from the load. The table then stays open
    // so that the same list can be watched through the notices.
    Table* t = open_table(DB, 0x100c00, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ids(t->vpd_policies), (std::vector<int>{0x100c01, 0x100c02}));
    auto* first = static_cast<VpdPolicy*>(lfirst(t->vpd_policies));
    EXPECT_STREQ(first->function, "F1");
    EXPECT_EQ(first->package, nullptr);
    EXPECT_TRUE(first->sel && first->enable && !first->upd);
    // the analysis gets copies, in order
    EXPECT_EQ(funcs(anal_objs_ops->row_policies(DB, 0x100c00)), (std::vector<std::string>{"-.F1", "PK.F2"}));

    // another node made a third policy and dropped the first
    reg(0x100c03, "L3", 0x100c00, "LT", "F3", "SELECT");
    // Writing the third row left the list at L1, L2; this notice appends L3. The drop below then
    // leaves L2, L3, and the closing notice for L2 leaves L3 alone.
    on_ddl_notify(DB, 0x100c00, DDL_OPEN_VPD, 0x100c03, nullptr);
    committed([] { drop_vpd_policy_by_id(DB, 0x100c01, 1); });
    EXPECT_EQ(ids(t->vpd_policies), (std::vector<int>{0x100c02, 0x100c03})) << "its own drop unlinks at once";
    // A closing notice touches the list only. The row of L2 stays, which is why the uncached
    // lookup further down finds PK.F2 again.
    on_ddl_notify(DB, 0x100c00, DDL_CLOSE_VPD, 0x100c02, nullptr);
    EXPECT_EQ(ids(t->vpd_policies), (std::vector<int>{0x100c03}));
    on_ddl_notify(DB, 0x100c00, DDL_CLOSE_VPD, 0x7777, nullptr);  // not in the list: nothing
    EXPECT_EQ(ids(t->vpd_policies), (std::vector<int>{0x100c03}));
    EXPECT_EQ(get_obj_info(DB, 0x100c01).type, 0);

    // not cached: read from the rows (the rows still hold L2; the notice was another
    // node's view of it)
    close_table(t, 0);
    // With the entry out of the cache, t must not be used from here on.
    EXPECT_EQ(cache_get_obj(DB, 0x100c00), nullptr);
    EXPECT_EQ(funcs(anal_objs_ops->row_policies(DB, 0x100c00)), (std::vector<std::string>{"PK.F2", "-.F3"}));
    on_ddl_notify(DB, 0x100c00, DDL_OPEN_VPD, 0x100c03, nullptr);  // an uncached object: nothing
    EXPECT_EQ(anal_objs_ops->row_policies(DB, 0), nullptr);

    // every policy row of the object goes with delete_vpd_policies
    committed([] { delete_vpd_policies(DB, 0x100c00); });
    // One leftover policy is checked by its row and the other by its object entry, since both have
    // to go.
    EXPECT_TRUE(policy_col(0x100c02, "POLICY_ID").empty());
    EXPECT_EQ(get_obj_info(DB, 0x100c03).type, 0);
}

TEST_F(VpdPolicyTest, CreatingAndDroppingByName) {
    make(0x100d00, "CT");
    make(0x100d10, "OTHER");
    Table* t = open_table(DB, 0x100d00, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    // The creation commits and restarts the session's transaction, so the session is given one of
    // its own, c, instead of the fixture's. It is handed back before c is committed at the end.
    TransCtl* c = begin();
    as(c);
    cata_cre_vpd_policy("CP", nullptr, "CT", "SYSDBA", "PK.FN", "SELECT", true, true);
    ASSERT_EQ(length(t->vpd_policies), 1);
    auto* p = static_cast<VpdPolicy*>(lfirst(t->vpd_policies));
    EXPECT_STREQ(p->package, "PK");
    EXPECT_STREQ(p->name, "CP");
    EXPECT_TRUE(_curr_thd->trans->active) << "the session's transaction is begun again";
    // Copied now because the drop at the end unlinks p, and the id is still needed to look for the
    // row.
    const int pid = p->obj_id;
    EXPECT_EQ(policy_col(pid, "CHK_OPTION")[0], "\x01");

    // Each row spoils one argument of an otherwise good call. The second shows that a policy may
    // not take the name of a table in the same schema, even when it is meant for another table.
    // The last three cover a second dot, characters outside a name and a leading digit.
    struct Case {
        const char *policy, *schema, *object, *fschema, *function;
        int err;
    } refused[] = {
        {"CP", nullptr, "CT", "SYSDBA", "FN", ERR_OBJECT_EXISTS},
        {"CT", nullptr, "OTHER", "SYSDBA", "FN", ERR_OBJECT_EXISTS},
        {"C2", "NOSUCH", "CT", "SYSDBA", "FN", ERR_SCHEMA_NOT_EXIST},
        {"C2", nullptr, "CT", "NOSUCH", "FN", ERR_SCHEMA_NOT_EXIST},
        {"C2", nullptr, "NOSUCH", "SYSDBA", "FN", ERR_GENERIC_ERROR},
        {"C2", nullptr, "SYS_TABLES", "SYSDBA", "FN", ERR_TRIGGER_ON_SYS_TABLE},
        {"C2", nullptr, "CT", "SYSDBA", "A.B.C", ERR_OBJ_NAME_ERR},
        {"C2", nullptr, "CT", "SYSDBA", "FN();DROP", ERR_OBJ_NAME_ERR},
        {"C2", nullptr, "CT", "SYSDBA", "1FN", ERR_OBJ_NAME_ERR},
    };
    for (const Case& r : refused) {
        SCOPED_TRACE(std::string(r.policy) + " " + r.object + " " + r.function);
        EXPECT_EQ(raised([&] { cata_cre_vpd_policy(r.policy, r.schema, r.object, r.fschema, r.function, "S", 0, 1); }),
                  r.err);
        // A refusal must leave CP as the only policy attached and no object named C2 behind.
        EXPECT_EQ(length(t->vpd_policies), 1);
        EXPECT_EQ(get_obj_info(DB, 1, "C2").type, 0);
    }
    // inside a trigger nothing is committed or made
    _curr_thd->trig_depth = 1;
    EXPECT_EQ(raised([] { cata_cre_vpd_policy("C2", nullptr, "CT", "SYSDBA", "FN", "S", 0, 1); }), ERR_TRIG_NO_DDL);
    EXPECT_EQ(raised([] { drop_vpd_policy_by_name(DB, nullptr, "CT", "CP"); }), ERR_TRIG_NO_DDL);
    // Left at 1, every later create or drop here would be refused as DDL in a trigger.
    _curr_thd->trig_depth = 0;

    // a user who may neither administer policies nor alter the table
    const int saved_user = _curr_thd->user_id;
    _curr_thd->user_id = 77;
    EXPECT_EQ(raised([] { cata_cre_vpd_policy("C2", nullptr, "CT", "SYSDBA", "FN", "S", 0, 1); }), ERR_NO_AUTH);
    EXPECT_EQ(raised([] { drop_vpd_policy_by_name(DB, nullptr, "CT", "CP"); }), ERR_NO_AUTH);
    _curr_thd->user_id = saved_user;

    // Three different misses: a policy name that does not exist, a policy that exists on another
    // table, and a table that does not exist.
    EXPECT_EQ(raised([] { drop_vpd_policy_by_name(DB, nullptr, "CT", "NOPE"); }), ERR_OBJECT_NOT_FOUND);
    EXPECT_EQ(raised([] { drop_vpd_policy_by_name(DB, nullptr, "OTHER", "CP"); }), ERR_OBJECT_NOT_FOUND)
        << "not that table's";
    EXPECT_EQ(raised([] { drop_vpd_policy_by_name(DB, nullptr, "NOSUCH", "CP"); }), ERR_GENERIC_ERROR);
    EXPECT_EQ(length(t->vpd_policies), 1);

    drop_vpd_policy_by_name(DB, nullptr, "CT", "CP");
    // Removing the last policy leaves a null list, not an empty one.
    EXPECT_EQ(t->vpd_policies, nullptr);
    EXPECT_TRUE(policy_col(pid, "POLICY_ID").empty());
    EXPECT_EQ(get_obj_info(DB, pid).type, 0);
    as(own);
    commit(c);
}

// A commit that fails after the policy was attached: the rollback takes the rows back and
// the cached list is as before.
int g_fail_commits = 0;
const TransOps* g_real_trans = nullptr;
// Counts down to one failure. Set to 2, the first commit lowers it to 1 and goes through, the
// second reaches 0 and raises before the real commit is called, and later ones pass because 0 is
// no longer counted.
void failing_commit(TransCtl* t) {
    if (g_fail_commits > 0 && --g_fail_commits == 0) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    g_real_trans->commit_trans(t);
}

TEST_F(VpdPolicyTest, ACreationWhoseCommitFailsLeavesNothing) {
    make(0x100e00, "RT");
    reg(0x100e01, "KEEP", 0x100e00, "RT", "F1", "SELECT");
    Table* t = open_table(DB, 0x100e00, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    TransCtl* c = begin();
    as(c);
    g_real_trans = trans_ops;
    // A copy of the whole table with one entry replaced, so the other transaction calls stay real.
    // It lives on this stack frame, so trans_ops must point back to the real table before the test
    // ends.
    TransOps fake = *trans_ops;
    fake.commit_trans = failing_commit;
    trans_ops = &fake;
    g_fail_commits = 2;  // the session's commit passes, the policy's fails
    // raised catches the error and returns its code, so the line that restores trans_ops is still
    // reached.
    int err = raised([] { cata_cre_vpd_policy("LOST", nullptr, "RT", "SYSDBA", "FN", "SELECT", false, true); });
    trans_ops = g_real_trans;
    EXPECT_EQ(err, ERR_NODE_FAILED);
    EXPECT_EQ(ids(t->vpd_policies), (std::vector<int>{0x100e01}));
    EXPECT_EQ(get_obj_info(DB, 1, "LOST").type, 0);
    // The id given to LOST is not known here, so the rows are searched by table; only KEEP may
    // turn up.
    OMVar k = i4(0x100e00);
    CScan s(DB, tab(SYSTAB_VPD_POLICIES), "OBJECT_ID", &k, false);
    EXPECT_EQ(col(s, "POLICY_NAME"), (std::vector<std::string>{"KEEP"}));

    // a drop whose commit fails keeps the policy attached
    g_fail_commits = 2;
    trans_ops = &fake;
    err = raised([] { drop_vpd_policy_by_name(DB, nullptr, "RT", "KEEP"); });
    trans_ops = g_real_trans;
    EXPECT_EQ(err, ERR_NODE_FAILED);
    EXPECT_EQ(ids(t->vpd_policies), (std::vector<int>{0x100e01}));
    EXPECT_EQ(policy_col(0x100e01, "POLICY_NAME"), (std::vector<std::string>{"KEEP"}));
    as(own);
    commit(c);
}

// The policy is never dropped by name or id here; both its row and its object entry must go
// through drop_table alone.
TEST_F(VpdPolicyTest, DroppingATableTakesItsPolicies) {
    make(0x100f00, "DT");
    reg(0x100f01, "D1", 0x100f00, "DT", "F", "SELECT");
    committed([] {
        ObjInfo info = get_obj_info(DB, 0x100f00);
        drop_table(DB, info);
    });
    EXPECT_TRUE(policy_col(0x100f01, "POLICY_ID").empty());
    EXPECT_EQ(get_obj_info(DB, 0x100f01).type, 0);
}

}  // namespace
