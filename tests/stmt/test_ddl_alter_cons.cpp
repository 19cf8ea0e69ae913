// test_ddl_alter_cons.cpp: ALTER TABLE ENABLE / DISABLE / DROP CONSTRAINT through
// run_command over tables made with CREATE TABLE: the foreign keys a key change reaches
// (refused without CASCADE, disabled or dropped with it), the key index kept non-unique
// or dropped, rows checked before a key is enabled again, and the all-or-nothing name
// matching with its error text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/err_names.h"
#include "catalog/table_ddl/cons_rows.h"
#include "ddl_alter_fixture.h"
#include "stmt/tables/ddl_alter.h"

namespace {

struct AlterConsTest : AlterDdlTest {
    void make_parent_child() {
        ASSERT_EQ(run("CREATE TABLE P (A INTEGER, B INTEGER, CONSTRAINT PK_P PRIMARY KEY (A))"), 0)
            << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE TABLE C (X INTEGER, Y INTEGER, CONSTRAINT FK_C FOREIGN KEY (X) REFERENCES P (A))"), 0)
            << _curr_thd->err_text;
    }
};

TEST_F(AlterConsTest, DisablingAReferencedKeyNeedsCascadeAndEnablingLeavesTheForeignKeysOff) {
    make_parent_child();
    EXPECT_EQ(run("ALTER TABLE P DISABLE CONSTRAINT PK_P"), ERR_CONS_13096);
    EXPECT_EQ(cons("P"), (Strs{"PK_P 1"}));
    EXPECT_EQ(indexes("P"), (Strs{"\"A\" PU"}));
    ASSERT_EQ(run("ALTER TABLE P DISABLE CONSTRAINT PK_P CASCADE"), 0) << _curr_thd->err_text;
    EXPECT_EQ(cons("P"), (Strs{"PK_P 0"}));
    EXPECT_EQ(cons("C"), (Strs{"FK_C 0"}));
    // no index option on DISABLE keeps the index, no longer a key
    EXPECT_EQ(indexes("P"), (Strs{"\"A\" "}));
    // the catalog's case rule finds the upper-case name
    ASSERT_EQ(run("ALTER TABLE P ENABLE CONSTRAINT pk_p"), 0) << _curr_thd->err_text;
    EXPECT_EQ(cons("P"), (Strs{"PK_P 1"}));
    EXPECT_EQ(indexes("P"), (Strs{"\"A\" PU"}));
    EXPECT_EQ(cons("C"), (Strs{"FK_C 0"}));
    // the reloaded descriptor enforces the key again
    EXPECT_EQ(put("P", 1, 1), 0);
    EXPECT_EQ(put("P", 1, 2), ERR_DUP_VAL_ON_INDEX);
}

TEST_F(AlterConsTest, DroppingAReferencedKeyNeedsCascadeWhichDropsTheForeignKeys) {
    make_parent_child();
    EXPECT_EQ(run("ALTER TABLE P DROP CONSTRAINT PK_P"), ERR_DROP_REFERENCED_KEY);
    EXPECT_EQ(cons("C"), (Strs{"FK_C 1"}));
    ASSERT_EQ(run("ALTER TABLE P DROP CONSTRAINT PK_P CASCADE"), 0) << _curr_thd->err_text;
    EXPECT_EQ(cons("P"), Strs{});
    EXPECT_EQ(cons("C"), Strs{});
    // DROP without an index option drops the key's index
    EXPECT_EQ(indexes("P"), Strs{});
    // the child no longer checks its rows against the parent
    EXPECT_EQ(put("C", 99, 1), 0);
}

TEST_F(AlterConsTest, KeepIndexLeavesAPlainIndexAndDropIndexTakesTheConstraint) {
    ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B INTEGER, CONSTRAINT U_A UNIQUE (A), CONSTRAINT U_B UNIQUE (B))"), 0)
        << _curr_thd->err_text;
    ASSERT_EQ(run("ALTER TABLE T DISABLE CONSTRAINT U_A KEEP INDEX"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("ALTER TABLE T DISABLE CONSTRAINT U_B DROP INDEX"), 0) << _curr_thd->err_text;
    EXPECT_EQ(indexes("T"), (Strs{"\"A\" "}));
    EXPECT_EQ(cons("T"), (Strs{"U_A 0"}));
    EXPECT_EQ(run("ALTER TABLE T ENABLE CONSTRAINT U_B"), ERR_CONSTRAINT_NOT_FOUND);
    // a disabled key whose index was kept: DROP takes the plain index and the row
    ASSERT_EQ(run("ALTER TABLE T DROP CONSTRAINT U_A"), 0) << _curr_thd->err_text;
    EXPECT_EQ(indexes("T"), Strs{});
    EXPECT_EQ(cons("T"), Strs{});
}

TEST_F(AlterConsTest, EnablingAKeyChecksTheRowsWrittenWhileItWasOff) {
    for (const char* sql : {"CREATE TABLE T (A INTEGER, B INTEGER, CONSTRAINT PK_T PRIMARY KEY (A), "
                            "CONSTRAINT U_B UNIQUE (B))",
                            "CREATE TABLE T2 (A INTEGER, B INTEGER, CONSTRAINT PK_T2 PRIMARY KEY (A))"})
        ASSERT_EQ(run(sql), 0) << sql << ": " << _curr_thd->err_text;
    ASSERT_EQ(run("ALTER TABLE T DISABLE CONSTRAINT PK_T, U_B"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("ALTER TABLE T2 DISABLE CONSTRAINT PK_T2"), 0) << _curr_thd->err_text;
    for (int b : {10, 11, -1, -1}) ASSERT_EQ(put("T", b == 11 ? 1 : b + 2, b), 0) << b;
    for (int a : {1, 2, 3}) ASSERT_EQ(put("T2", a, a), 0);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        // A holds 1 twice
        {"ALTER TABLE T ENABLE CONSTRAINT PK_T", ERR_DUP_VAL_ON_INDEX},
        // two rows without B do not clash
        {"ALTER TABLE T ENABLE CONSTRAINT U_B", 0},
        {"ALTER TABLE T2 ENABLE CONSTRAINT PK_T2", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(cons("T"), (Strs{"PK_T 0", "U_B 1"}));
    EXPECT_EQ(indexes("T"), (Strs{"\"A\" ", "\"B\" U"}));
    EXPECT_EQ(indexes("T2"), (Strs{"\"A\" PU"}));
    EXPECT_EQ(put("T2", 3, 9), ERR_DUP_VAL_ON_INDEX);
}

TEST_F(AlterConsTest, EveryNameIsMatchedBeforeAnythingChanges) {
    ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B INTEGER, CONSTRAINT U_A UNIQUE (A), CONSTRAINT U_B UNIQUE (B))"), 0)
        << _curr_thd->err_text;
    struct Case {
        const char* sql;
        const char* named;  // the text the message must carry
    } cases[] = {
        {"ALTER TABLE T DROP CONSTRAINT U_A, NOSUCH", "\"NOSUCH\""},
        {"ALTER TABLE T DROP CONSTRAINT X1, U_A, \"x2\"", "\"X1\",\"x2\""},
        {"ALTER TABLE T DISABLE CONSTRAINT U_B, U_B", "\"U_B\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), ERR_CONSTRAINT_NOT_FOUND) << c.sql;
        std::string text = _curr_thd->err_text;
        EXPECT_NE(text.find(c.named), std::string::npos) << c.sql << ": " << text;
        EXPECT_EQ(text.find("U_A"), std::string::npos) << c.sql << ": " << text;
        EXPECT_EQ(cons("T"), (Strs{"U_A 1", "U_B 1"})) << c.sql;
        EXPECT_EQ(indexes("T"), (Strs{"\"A\" U", "\"B\" U"})) << c.sql;
    }
}

TEST_F(AlterConsTest, ANotNullOnAKeyColumnStaysAndOnAPlainColumnGoes) {
    ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B INTEGER NOT NULL, CONSTRAINT PK_T PRIMARY KEY (A))"), 0)
        << _curr_thd->err_text;
    // the rows a named NOT NULL of CREATE TABLE leaves: DEFINE the quoted column
    committed([] {
        reg_constraint(DB, id_of("T"), "NN_A", 'N', "\"A\"");
        reg_constraint(DB, id_of("T"), "NN_B", 'N', "\"B\"");
    });
    Strs before = cons("T");
    ASSERT_EQ(before, (Strs{"NN_A 1", "NN_B 1", "PK_T 1"}));
    EXPECT_EQ(run("ALTER TABLE T DROP CONSTRAINT NN_A"), ERR_DROP_KEY_NOT_NULL);
    EXPECT_EQ(cons("T"), before);
    ASSERT_EQ(run("ALTER TABLE T DROP CONSTRAINT NN_B"), 0) << _curr_thd->err_text;
    EXPECT_EQ(put("T", 1, -1), 0);
}

}  // namespace
