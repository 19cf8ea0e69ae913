// test_ddl_alter_dropped.cpp: ALTER TABLE changing a column while dropping another in
// the same statement: the stored rows and the key entries still carry the numbers of
// the table as loaded, so the all-NULL check of a narrowing, the indexes and checks a
// type change removes, and the key test of DROP NOT NULL must each find the changed
// column itself and not the one that moved into its place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/registry/obj_depends.h"
#include "core/err_names.h"
#include "ddl_alter_fixture.h"
#include "stmt/tables/ddl_alter.h"
#include "tools/table_import.h"

namespace {

// Check texts name only the table's own columns here: no dependency to record.
void no_expr_depends(int, int, int, const char*, bool) {}
const TabDependOps no_depends = {no_expr_depends};

struct AlterDroppedTest : AlterDdlTest {
    TableLoadOps load{};
    void start() override {
        AlterDdlTest::start();
        // constraint entries as a server loads them
        load = *table_load_ops;
        load.make_constraint = table_load_ops_default.make_constraint;
        load.make_check_val = table_load_ops_default.make_check_val;
        table_load_ops = &load;
        table_transfer_ops = &table_transfer_ops_import;  // rewrites copy the rows
        tab_depend_ops = &no_depends;
    }
    void TearDown() override {
        table_transfer_ops = &table_transfer_ops_default;
        tab_depend_ops = &tab_depend_ops_default;
        AlterDdlTest::TearDown();
    }
    // Makes name (A, B, C INTEGER) and stores the rows, a negative value standing for NULL.
    void make3(const char* name, std::vector<std::vector<int>> rows) {
        std::string sql = "CREATE TABLE " + std::string(name) + " (A INTEGER, B INTEGER, C INTEGER)";
        ASSERT_EQ(run(sql.c_str()), 0)
            << _curr_thd->err_text;
        for (const auto& v : rows) {
            int err = raised([&] {
                Table* t = table(name);
                Record* r = new_sys_record(t);
                for (size_t i = 0; i < v.size(); i++)
                    if (v[i] >= 0) {
                        var_set_fixed(&r->cols[i], 4);
                        r->cols[i].val.i4 = v[i];
                    }
                insert_table_row(t, r, 0);
            });
            ASSERT_EQ(err, 0);
        }
    }
    static bool finds(const std::string& sql) { return ddl_query_finds_row(sql); }
    static std::string index_names(const char* name) { return str_of(SYSTAB_INDEXES, id_of(name), "INDEX_NAME"); }
};

TEST_F(AlterDroppedTest, ANarrowingReadsTheChangedColumnNotTheOneThatMovedIntoItsPlace) {
    // C holds values, B (which takes C's old place once A is dropped) holds none
    make3("T1", {{1, -1, 5}, {2, -1, 6}});
    EXPECT_EQ(run("ALTER TABLE T1 MODIFY C SMALLINT DROP COLUMN A"), ERR_NARROW_NONEMPTY_COLUMN);
    EXPECT_EQ(table("T1")->field_num, 3);
    EXPECT_EQ(run("ALTER TABLE T1 MODIFY C SMALLINT DROP COLUMN A FORCE"), 0) << _curr_thd->err_text;
    EXPECT_TRUE(finds("SELECT 1 FROM T1 WHERE C = 6 AND B IS NULL"));
    // the reverse: C holds no value, B does
    make3("T2", {{1, 5, -1}, {2, 6, -1}});
    ASSERT_EQ(run("ALTER TABLE T2 MODIFY C SMALLINT DROP COLUMN A"), 0) << _curr_thd->err_text;
    Table* t = table("T2");
    ASSERT_EQ(t->field_num, 2);
    EXPECT_STREQ(t->fields[1].name, "C");
    EXPECT_EQ(t->fields[1].type->type_id, TYPE_I2);
    EXPECT_TRUE(finds("SELECT 1 FROM T2 WHERE B = 6 AND C IS NULL"));
    EXPECT_FALSE(finds("SELECT 1 FROM T2 WHERE C IS NOT NULL"));
    // an incompatible change follows the same road (412 over values)
    make3("T3", {{1, -1, 5}});
    EXPECT_EQ(run("ALTER TABLE T3 MODIFY C DATE DROP COLUMN A"), ERR_CONVERT_NONEMPTY_COLUMN);
}

TEST_F(AlterDroppedTest, ATypeChangeRemovesTheChangedColumnsIndexesAndChecksOnly) {
    ASSERT_EQ(run("CREATE TABLE V (X INTEGER, A INTEGER, B INTEGER, CONSTRAINT CA CHECK (A > 0), "
                  "CONSTRAINT CB CHECK (B > 0))"),
              0)
        << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE INDEX IA ON V(A)"), 0);
    ASSERT_EQ(run("CREATE INDEX IB ON V(B)"), 0);
    ASSERT_EQ(run("ALTER TABLE V MODIFY B BIGINT DROP COLUMN X"), 0) << _curr_thd->err_text;
    EXPECT_EQ(index_names("V"), "IA");
    EXPECT_EQ(cons("V"), (Strs{"CA 1"}));
    Index* ia = index_of("V", "IA");
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->cols[0].field_no, 0);
}

TEST_F(AlterDroppedTest, DropNotNullLooksAtTheChangedColumnsKeys) {
    ASSERT_EQ(run("CREATE TABLE W (X INTEGER, A INTEGER, B INTEGER)"), 0);
    ASSERT_EQ(run("CREATE UNIQUE INDEX UA ON W(A)"), 0);
    EXPECT_EQ(run("ALTER TABLE W ALTER A DROP NOT NULL DROP COLUMN X"), ERR_DROP_KEY_NOT_NULL);
    EXPECT_EQ(table("W")->field_num, 3);
    // B moves into A's loaded place, but is no key column
    EXPECT_EQ(run("ALTER TABLE W ALTER B DROP NOT NULL DROP COLUMN X"), 0) << _curr_thd->err_text;
    EXPECT_EQ(table("W")->field_num, 2);
    EXPECT_EQ(index_names("W"), "UA");
}

}  // namespace
