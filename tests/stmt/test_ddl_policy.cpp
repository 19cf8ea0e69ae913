// test_ddl_policy.cpp: the label-security statements through run_command: the policy
// right, the level range, a statement stopping at its first failing member with nothing
// of it left, the user-label forms, and the table's label column (rows taking the
// default label, one policy at a time, a taken column name, a second policy replacing
// the old column and keeping its values under the same name, leaving the policy, the
// refusals for what is no table of the user's, and the thread's identity put back).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/policies/labels.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/security.h"
#include "catalog/security/security_test_hooks.h"
#include "catalog/table_ddl/table_rebuild.h"
#include "ddl_alter_fixture.h"
#include "tools/table_import.h"

namespace {

constexpr int SCOTT = 101;
const uint8_t DIGEST[16] = {1, 2, 3};

// Holds the change that change_then_fail makes. It is a global because ddl_run takes a plain
// function with a Node* argument, so a test has to set it before each run.
void (*g_change)() = nullptr;
// Makes the change first and raises afterwards, so the failure comes when the change has already
// been made and has to be undone.
void change_then_fail(Node*) {
    g_change();
    om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

// Each test starts as user 1, who holds the policy right, with SCOTT as a second user who has not
// been granted it. The helpers read the system tables and the cached table directly, so a test can
// compare what a statement left behind with what it returned.
struct DdlPolicyTest : AlterDdlTest {
    void start() override {
        AlterDdlTest::start();
        // The pointer is global, so TearDown sets it back to the default before the next test.
        table_transfer_ops = &table_transfer_ops_import;
        // The user-label statements name scott, so his row has to be committed before a test runs.
        committed([] { insert_user_row({.db = DB, .id = SCOTT, .name = "SCOTT", .digest = DIGEST}); });
        test_auth_grant(DB, 1, 0, 0, AUTH_OP_POLICY);
    }
    void TearDown() override {
        test_auth_clear();
        table_transfer_ops = &table_transfer_ops_default;
        AlterDdlTest::TearDown();
    }
    // The current user is kept both on the thread and on the connection; both change together so
    // that they never disagree.
    void as_user(int user) {
        _curr_thd->user_id = user;
        fs.dbc.curr_user_id = user;
    }
    // Gives 0 when there is no such policy. Names are looked up in upper case, since "create
    // policy p" stores P.
    int pid(const char* name = "P") {
        int id = 0;
        committed([&] { id = get_policy_id(DB, name); });
        return id;
    }
    // "OLS_PID OLS_COL_NO OLS_COL_OPT FIELD_NUM" of EMP's row.
    static std::string table_row() {
        OMVar k = i4(EMP);
        CScan s(DB, tab(SYSTAB_TABLES), "TABLE_ID", &k, false);
        // "none" keeps a missing row apart from a table without a policy, which reads "0 0 0 2"
        // for the two-column EMP.
        if (!s.begin() || !s.next()) return "none";
        std::string out;
        for (const char* c : {"OLS_PID", "OLS_COL_NO", "OLS_COL_OPT", "FIELD_NUM"})
            out += (out.empty() ? "" : " ") + std::to_string(get_field_i4(&s, c));
        return out;
    }
    // "COL_NO=NAME" of EMP's columns in order.
    static std::string columns() {
        OMVar k = i4(EMP);
        CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &k, false);
        std::vector<std::pair<int, std::string>> cols;
        if (s.begin())
            while (s.next()) cols.push_back({get_field_i4(&s, "COL_NO"), get_field_str(&s, "COL_NAME")});
        // Pairs compare by column number first, so the result does not depend on the order of the
        // scan.
        std::sort(cols.begin(), cols.end());
        std::string out;
        for (auto& [no, c] : cols) out += (out.empty() ? "" : " ") + std::to_string(no) + "=" + c;
        return out;
    }
    // Each stored row as "id:label" (the label of column col), sorted.
    static std::vector<std::string> rows(int col) {
        Table* t = table("EMP");
        std::vector<std::string> out;
        // A null label is written as -1, which matches no label the tests expect, so a row that
        // missed its default shows up.
        CScan s(0, t, nullptr, nullptr, false);
        if (s.begin())
            while (s.next())
                out.push_back(std::to_string(get_field_i4(&s, "ID")) + ":" +
                              std::to_string(var_is_null(&s.cur[col]) ? -1 : s.cur[col].val.i8));
        // This sorts as text, so id 10 would come before id 2; expected lists for larger tables
        // must follow that order.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The categories take bits in the order they are added: red is bit 0 (value 1) and blue is bit
    // 1 (value 2). The expected labels in the tests rest on this order and on the levels 10 and
    // 20.
    void make_policy() {
        ASSERT_EQ(run("create policy p add level low as 10, add level high as 20, add category red, add category blue"),
                  0)
            << _curr_thd->err_text;
    }
    // Packs the level above bit 48 and the category bits below it. For example, lab(20, 0b11) is
    // 20 * 2^48 + 3. The highest level accepted, 30000, fits in 15 bits, so the result stays
    // positive.
    static int64_t lab(int level, uint64_t cats) { return int64_t(uint64_t(level) << 48 | cats); }
};

TEST_F(DdlPolicyTest, EveryStatementNeedsThePolicyRight) {
    make_policy();
    make_emp(1);
    as_user(SCOTT);
    // The last statement names a policy that does not exist and still expects ERR_NO_AUTH, so the
    // right has to be checked before the name is looked up.
    const char* stmts[] = {
        "create policy q",
        "alter policy p add category green",
        "alter user policy p add scott level low",
        "alter table policy emp add p column lbl label 'LOW:'",
        "drop policy p",
        "drop policy no_such_policy",
    };
    for (const char* sql : stmts) EXPECT_EQ(run(sql), ERR_NO_AUTH) << sql;
    as_user(1);
    EXPECT_EQ(pid("Q"), 0);
    EXPECT_EQ(table_row(), "0 0 0 2");
}

TEST_F(DdlPolicyTest, AFailingMemberUndoesTheWholeStatement) {
    // 30001 is one past the top of the range; 30000 is accepted further down.
    EXPECT_EQ(run("create policy p add level low as 30001"), ERR_SEC_LEVEL_RANGE);
    // Two levels clash by number even when their names differ. The first member is fine by itself,
    // so the missing policy afterwards shows that the work before the failure was undone too.
    EXPECT_EQ(run("create policy p add level low as 10, add level high as 10"), ERR_SEC_LEVEL_EXISTS);
    EXPECT_EQ(pid(), 0) << "no policy remains";
    make_policy();
    EXPECT_EQ(run("create policy p"), ERR_POLICY_EXIST);
    EXPECT_EQ(run("alter policy p add category green, add level peak as 30001"), ERR_SEC_LEVEL_RANGE);
    // The rename comes before the failing member. If it stayed, red would be gone and the "drop
    // category red" in the next statement would fail.
    EXPECT_EQ(run("alter policy p alter category red rename to green, drop level nope"), ERR_PLEVEL_NOT_EXIST);
    ASSERT_EQ(run("alter policy p add level peak as 30000, alter level low rename to base, drop category red"), 0)
        << _curr_thd->err_text;
    committed([&] {
        const int p = get_policy_id(DB, "P");
        EXPECT_EQ(get_cate_id(DB, p, "GREEN"), -1);
        EXPECT_EQ(get_cate_id(DB, p, "RED"), -1);
        EXPECT_EQ(get_level_id(DB, p, "PEAK"), 30000);
        // Renaming a level keeps its number, so BASE still has LOW's 10.
        EXPECT_EQ(get_level_id(DB, p, "BASE"), 10);
    });
    // members after a rename still name the policy as the statement does
    EXPECT_EQ(run("alter policy p rename to q, add category green"), ERR_POLICY_NOT_EXIST);
    ASSERT_EQ(run("alter policy p rename to q"), 0);
    EXPECT_EQ(pid("P"), 0);
    ASSERT_EQ(run("drop policy q"), 0);
    EXPECT_EQ(pid("Q"), 0);
    // Dropping the policy removes its levels as well. The count covers the whole database, which
    // works because no other policy exists in this test.
    EXPECT_EQ(sys_rows(SYSTAB_LEVELS, "DB_ID", DB), 0);
}

TEST_F(DdlPolicyTest, UserLabelForms) {
    make_policy();
    ASSERT_EQ(run("alter user policy p add scott level high category red, blue"), 0) << _curr_thd->err_text;
    EXPECT_EQ(cache_get_usr_policy(DB, "SCOTT"), lab(20, 0b11));
    // Altering only the level keeps the categories: the label goes from 20 with bits 0b11 to 10
    // with the same bits.
    ASSERT_EQ(run("alter user policy p alter scott level low"), 0);
    EXPECT_EQ(cache_get_usr_policy(DB, "SCOTT"), lab(10, 0b11));
    // A category list replaces the old set instead of adding to it, so red's bit goes and 0b10 is
    // left, while the level stays 10.
    ASSERT_EQ(run("alter user policy p alter scott category blue"), 0);
    EXPECT_EQ(cache_get_usr_policy(DB, "SCOTT"), lab(10, 0b10));
    EXPECT_EQ(run("alter user policy p alter scott category purple"), ERR_SEC_RANGE_NOT_FOUND);
    EXPECT_EQ(cache_get_usr_policy(DB, "SCOTT"), lab(10, 0b10));
    // A policy cannot be dropped while a user still has a label under it; once scott's label is
    // dropped, the same statement succeeds.
    EXPECT_EQ(run("drop policy p"), ERR_DROP_USER_PLEVEL);
    ASSERT_EQ(run("alter user policy p drop scott"), 0);
    EXPECT_EQ(cache_get_usr_policy(DB, "SCOTT"), 0);
    EXPECT_EQ(run("alter user policy p drop scott"), ERR_USER_NO_POLICY);
    EXPECT_EQ(run("drop policy p"), 0);
}

TEST_F(DdlPolicyTest, ATableTakesOnePolicyAndItsRowsTheDefaultLabel) {
    make_policy();
    make_emp(3);
    EXPECT_EQ(run("alter table policy nope add p column lbl label 'LOW:'"), ERR_TAB_NO_EXIST);
    EXPECT_EQ(run("alter table policy sys_users add p column lbl label 'LOW:'"), ERR_SYS_TABLE_ADD_PART);
    EXPECT_EQ(run("alter table policy emp add p column name label 'LOW:'"), ERR_FIELD_EXIST1);
    // The level exists and the category does not, so the label text is checked in full before the
    // table is changed.
    EXPECT_EQ(run("alter table policy emp add p column lbl label 'LOW:PURPLE'"), ERR_PCATA_NOT_EXIST);
    EXPECT_EQ(run("alter table policy emp alter p hide"), ERR_TAB_NO_POLICY);
    EXPECT_EQ(table_row(), "0 0 0 2");
    // the failing statements left the thread as it was
    EXPECT_EQ(_curr_thd->user_id, 1);
    EXPECT_EQ(_curr_thd->schema_id, 1);
    const int p = pid();
    ASSERT_EQ(run("alter table policy emp add p column lbl hide label 'HIGH:RED'"), 0) << _curr_thd->err_text;
    // The label column is number 2, counting from 0, the option 1 stands for hide, and the table
    // now has 3 fields.
    EXPECT_EQ(table_row(), std::to_string(p) + " 2 1 3");
    EXPECT_EQ(rows(2), (std::vector<std::string>{"1:" + std::to_string(lab(20, 1)), "2:" + std::to_string(lab(20, 1)),
                                                 "3:" + std::to_string(lab(20, 1))}));
    Table* t = table("EMP");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fields[2].ols_pid, p);
    EXPECT_TRUE(t->fields[2].hidden);
    ASSERT_EQ(run("create policy q add level ql as 5"), 0);
    // The table already has a policy, so a second one is refused even with a free column name and
    // a valid label of its own.
    EXPECT_EQ(run("alter table policy emp add q column lbl2 label 'QL:'"), ERR_TAB_HAS_POLICY);
    EXPECT_EQ(run("alter table policy emp alter q"), ERR_TAB_NO_POLICY);
    EXPECT_EQ(run("drop policy p"), ERR_DROP_USER_PLEVEL);
    ASSERT_EQ(run("alter table policy emp alter p not hide"), 0);
    EXPECT_EQ(table_row(), std::to_string(p) + " 2 0 3");
    EXPECT_FALSE(table("EMP")->fields[2].hidden);
}

TEST_F(DdlPolicyTest, ANewPolicyReplacesTheOldLabelColumn) {
    make_policy();
    make_emp(2);
    ASSERT_EQ(run("create policy q add level ql as 5"), 0);
    ASSERT_EQ(run("alter table policy emp add p column lbl label 'LOW:BLUE'"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("alter table policy emp drop p"), 0);
    // Leaving the policy clears the policy id but keeps the column and its values. The column was
    // added without hide (option 0), and leaving the policy turns the option to 1.
    EXPECT_EQ(table_row(), "0 2 1 3");
    Table* t = table("EMP");
    EXPECT_EQ(t->ols_pid, 0);
    EXPECT_EQ(t->fields[2].ols_pid, 0);
    EXPECT_TRUE(t->fields[2].hidden);
    ASSERT_EQ(run("drop policy p"), 0) << "the policy is no longer in use";
    // the same name: the values stay; the column is the last one again
    ASSERT_EQ(run("alter table policy emp add q column lbl label 'QL:'"), 0) << _curr_thd->err_text;
    EXPECT_EQ(columns(), "0=ID 1=NAME 2=LBL");
    EXPECT_EQ(table_row(), std::to_string(pid("Q")) + " 2 0 3");
    // The rows keep LOW:BLUE from the old policy, level 10 with bit 1. Had the new default been
    // applied, they would hold QL's level 5.
    EXPECT_EQ(rows(2),
              (std::vector<std::string>{"1:" + std::to_string(lab(10, 2)), "2:" + std::to_string(lab(10, 2))}));
    // another name: the old column goes and the rows take the new default
    ASSERT_EQ(run("alter table policy emp drop q"), 0);
    ASSERT_EQ(run("alter table policy emp add q column lbl2 label 'QL:'"), 0) << _curr_thd->err_text;
    EXPECT_EQ(columns(), "0=ID 1=NAME 2=LBL2");
    // Nothing follows the colon in 'QL:', so the default is level 5 with no category bits.
    EXPECT_EQ(rows(2), (std::vector<std::string>{"1:" + std::to_string(lab(5, 0)), "2:" + std::to_string(lab(5, 0))}));
}

TEST_F(DdlPolicyTest, ARolledBackTableChangeLeavesTheCachedTableAsItWas) {
    make_policy();
    make_emp(1);
    ASSERT_EQ(run("alter table policy emp add p column lbl label 'LOW:'"), 0) << _curr_thd->err_text;
    const int p = pid();
    // each change is undone by a failure after it in the same statement
    for (void (*change)() :
         {+[] { del_tab_policy(DB, "EMP", "P"); }, +[] { alter_tab_policy(DB, "EMP", "P", true); }}) {
        // The first change would clear the policy ids and hide the column, the second would only
        // hide it. The checks below therefore cover the id on the table, the id on the field and
        // the hidden flag.
        g_change = change;
        EXPECT_EQ(raised([] { ddl_run(change_then_fail, nullptr); }), ERR_NO_AUTH);
        Table* t = table("EMP");
        EXPECT_EQ(t->ols_pid, p);
        EXPECT_EQ(t->fields[2].ols_pid, p);
        EXPECT_FALSE(t->fields[2].hidden);
        // The stored row must agree with the cached table after the undo, still with option 0 and
        // 3 fields.
        EXPECT_EQ(table_row(), std::to_string(p) + " 2 0 3");
    }
}

}  // namespace
