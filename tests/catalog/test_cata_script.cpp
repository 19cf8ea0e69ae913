// test_cata_script.cpp: the init script runner through a stand-in statement runner: the
// "/" separator lines, a failing piece, a missing file, no run on a later start, the
// identity each piece runs under and its restoration.
#include <gtest/gtest.h>

#include <fstream>

#include "cata_fixture.h"
#include "catalog/systables/script.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "types/charset.h"

namespace {

struct Ran {
    std::string text;
    int db, schema, user;
};
std::vector<Ran> ran;
int fail_on = 0;  // the ordinal of the piece that fails (0: none)

void fake_run(const char* text, CharSet*) {
    ran.push_back({text, _curr_thd->db_id, _curr_thd->schema_id, _curr_thd->user_id});
    if (int(ran.size()) == fail_on) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
}
const ScriptSqlOps fake_ops = {fake_run};

struct ScriptTest : CataTest {
    std::string saved_dir;
    void SetUp() override {
        CataTest::SetUp();
        saved_dir = install_dir;
        snprintf(install_dir, sizeof install_dir, "%s", root.c_str());
        script_sql_ops = &fake_ops;
        ran.clear();
        fail_on = 0;
    }
    void TearDown() override {
        script_sql_ops = &script_sql_ops_default;
        snprintf(install_dir, sizeof install_dir, "%s", saved_dir.c_str());
        CataTest::TearDown();
    }
    void write(const std::string& text) { std::ofstream(root + "/sarvik_init.sql", std::ios::binary) << text; }
};

}  // namespace

TEST_F(ScriptTest, PiecesSplitAtSlashLinesAndAFailureDoesNotStopTheRest) {
    write("CREATE TABLE A(X INT)\r\n/\r\n  \r\nINSERT INTO A VALUES(1)\n  /  \n\n/\nSELECT '/' FROM A\n/x\n");
    _curr_thd->db_id = 5;
    _curr_thd->schema_id = 6;
    _curr_thd->user_id = 7;
    fail_on = 2;
    EXPECT_EQ(run_init_script(), 1);
    ASSERT_EQ(ran.size(), 3u);  // the blank piece between two "/" lines is skipped
    EXPECT_EQ(ran[0].text, "CREATE TABLE A(X INT)\r\n");
    EXPECT_EQ(ran[1].text, "  \r\nINSERT INTO A VALUES(1)\n");
    EXPECT_EQ(ran[2].text, "SELECT '/' FROM A\n/x\n");  // "/x" is no separator
    for (const Ran& r : ran) {
        EXPECT_EQ(r.db, 1);
        EXPECT_EQ(r.schema, 1);
        EXPECT_EQ(r.user, -1);
    }
    EXPECT_EQ(_curr_thd->db_id, 5);  // restored, the failing piece included
    EXPECT_EQ(_curr_thd->schema_id, 6);
    EXPECT_EQ(_curr_thd->user_id, 7);
    EXPECT_NE(trace_text().find("sarvik_init.sql statement 2 failed"), std::string::npos);
}

TEST_F(ScriptTest, MissingFileTextWithoutStatementsAndNoRunOnALaterStart) {
    EXPECT_EQ(run_init_script(), 0);
    EXPECT_TRUE(ran.empty());
    int level = 0, number = 0;
    try {
        run_script_sql(" \r\n\t", om_charset_utf8_general_ci);
    } catch (const OMEx& e) {
        level = e.level;
        number = e.number;
    }
    EXPECT_EQ(level, ERR_LVL_ERROR);
    EXPECT_EQ(number, ERR_PARSE);
    // The system database exists: a later start opens it and runs no script.
    write("SELECT 1\n");
    init_system_database();
    EXPECT_TRUE(ran.empty());
}

TEST_F(ScriptTest, AuditResultTablesInTheOfficersSchemas) {
    _curr_thd->schema_id = 9;
    init_syssso_audit_result(4);
    init_sysauditor_audit_result(4);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].schema, 2);
    EXPECT_EQ(ran[1].schema, 3);
    for (const Ran& r : ran) {
        EXPECT_EQ(r.db, 4);
        EXPECT_EQ(r.user, -1);
        EXPECT_EQ(r.text.rfind("CREATE TABLE SYS_AUDIT_RESULTS(SCHEMA_ID INTEGER,USER_ID INTEGER,", 0), 0u);
    }
    EXPECT_EQ(_curr_thd->schema_id, 9);
    // Errors pass on, the identity restored.
    fail_on = 3;
    EXPECT_THROW(init_syssso_audit_result(4), OMEx);
    EXPECT_EQ(_curr_thd->schema_id, 9);
}
