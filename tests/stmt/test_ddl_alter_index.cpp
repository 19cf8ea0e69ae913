// test_ddl_alter_index.cpp: ALTER INDEX through run_command: the name rule, the table
// and index checks, RENAME TO (row and cached index, a name in use refused), SLOW
// MODIFY, and ADD PARTITION of a global range index (appended with its row and store;
// wrong forms, names, value counts and covered bounds refused with nothing written) and
// of a global list index (placed by value, the later partitions moved up); an
// index-organised table's index refused whatever the form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/err_names.h"
#include "ddl_alter_fixture.h"

namespace {

using Strs = std::vector<std::string>;

// Runs ALTER INDEX statements and reads the outcome back from two places: the catalog rows,
// through the two scan helpers, and the loaded table descriptor, through index_of, so a change
// that reaches only one of them is noticed. Where a test has both refused and accepted statements,
// the refused ones run first and the rows are compared with the starting state before an accepted
// one changes it. Descriptors are looked up again after a successful change, so the checks do not
// rest on a pointer taken before it.
struct AlterIndexTest : AlterDdlTest {
    // "NAME SLOW_MODIFY PARTI_NUM" per SYS_INDEXES row of the table, sorted.
    static Strs index_rows(const char* table_name) {
        OMVar k = i4(table(table_name)->hdr.obj_id);
        CScan s(DB, tab(SYSTAB_INDEXES), "TABLE_ID", &k, false);
        Strs v;
        // A scan that does not begin gives an empty list, which matches none of the expected
        // lists, so it shows up as a failed comparison.
        if (s.begin())
            while (s.next())
                v.push_back(std::string(get_field_str(&s, "INDEX_NAME")) + " " +
                            (get_field_bool(&s, "SLOW_MODIFY") ? "1" : "0") + " " +
                            std::to_string(get_field_i4(&s, "PARTI_NUM")));
        std::sort(v.begin(), v.end());
        return v;
    }
    // "PARTI_NO PARTI_NAME PARTI_VAL" per SYS_IDX_PARTIS row of the index, sorted.
    static Strs parti_rows(const char* table_name, const char* index) {
        // The rows are found by index id, taken from the loaded table under the index's current
        // name, so the index must exist there when this is called.
        OMVar k = i4(index_of(table_name, index)->index_id);
        CScan s(DB, tab(SYSTAB_IDX_PARTIS), "INDEX_ID", &k, false);
        Strs v;
        if (s.begin())
            while (s.next()) {
                // A null PARTI_VAL is written out as NULL, because a null char pointer must not be
                // appended to a std::string.
                const char* val = get_field_str(&s, "PARTI_VAL");
                v.push_back(std::to_string(get_field_i4(&s, "PARTI_NO")) + " " + get_field_str(&s, "PARTI_NAME") +
                            " " + (val ? val : "NULL"));
            }
        // The order is that of text, which equals partition order only while the numbers have one
        // digit: "10 X" would sort before "2 X".
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(AlterIndexTest, RenameAndSlowModifyChangeTheRowAndTheCachedIndex) {
    make_emp(5);
    ASSERT_EQ(run("CREATE INDEX I1 ON EMP(ID)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE INDEX I2 ON EMP(NAME)"), 0) << _curr_thd->err_text;
    // A lone I1 is refused for lack of a table part. In the last case the unquoted i2 is matched
    // without regard to case and so collides with I2.
    struct Case {
        const char* sql;
        int err;
    } refused[] = {
        {"ALTER INDEX I1 RENAME TO J", ERR_INDEX_NAME_MISSING},
        {"ALTER INDEX NOSUCH.I1 RENAME TO J", ERR_TAB_NO_EXIST},
        {"ALTER INDEX EMP.NOSUCH RENAME TO J", ERR_IDX_NO_EXIST},
        {"ALTER INDEX SYS_TABLES.I1 RENAME TO J", ERR_SYS_TABLE_NO_ALTER},
        {"ALTER INDEX EMP.I1 RENAME TO i2", ERR_IDX_EXIST},
    };
    for (const Case& c : refused) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(index_rows("EMP"), (Strs{"I1 0 0", "I2 0 0"}));
    ASSERT_EQ(run("ALTER INDEX SYSDBA.EMP.I1 RENAME TO J"), 0) << _curr_thd->err_text;
    EXPECT_EQ(index_rows("EMP"), (Strs{"I2 0 0", "J 0 0"}));
    ASSERT_NE(index_of("EMP", "J"), nullptr);
    EXPECT_EQ(index_of("EMP", "I1"), nullptr);
    // The lookup goes through the index under its new name, so the rename must have left its
    // entries usable.
    EXPECT_EQ(found(index_of("EMP", "J"), table("EMP"), 3), 1);
    ASSERT_EQ(run("ALTER INDEX EMP.I2 SLOW MODIFY ON"), 0) << _curr_thd->err_text;
    EXPECT_EQ(index_rows("EMP"), (Strs{"I2 1 0", "J 0 0"}));
    EXPECT_EQ(index_of("EMP", "I2")->SLOW_MODIFY, 1);
    ASSERT_EQ(run("ALTER INDEX EMP.I2 SLOW MODIFY OFF WAIT 500000"), 0) << _curr_thd->err_text;
    EXPECT_EQ(index_of("EMP", "I2")->SLOW_MODIFY, 0);
    // the session's schema is its own again
    EXPECT_EQ(_curr_thd->schema_id, 1);
}

TEST_F(AlterIndexTest, AddPartitionAppendsToAGlobalRangeIndexOnly) {
    make_emp(15);
    ASSERT_EQ(run("CREATE INDEX I1 ON EMP(NAME)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE INDEX G1 ON EMP(ID) GLOBAL PARTITION BY RANGE(ID) PARTITIONS (P1 VALUES LESS THAN (10), "
                  "P2 VALUES LESS THAN (20))"),
              0)
        << _curr_thd->err_text;
    // Baseline for the store count: refusals must leave it as it is, and the one accepted
    // partition must add exactly one.
    int stores = stores_of(EMP);
    // I1 has no partitions, and VALUES (30) is the list form on a range index. The name p2 meets
    // P2 despite its case, and two bounds do not fit the single key column. The last bound is 20,
    // so a new one must be higher: 20 itself is refused just as 15 is.
    struct Case {
        const char* sql;
        int err;
    } refused[] = {
        {"ALTER INDEX EMP.I1 ADD PARTITION P3 VALUES LESS THAN (30)", ERR_PART_KIND_DIFFERS},
        {"ALTER INDEX EMP.G1 ADD PARTITION P3 VALUES (30)", ERR_PART_KIND_DIFFERS},
        {"ALTER INDEX EMP.G1 ADD PARTITION p2 VALUES LESS THAN (30)", ERR_SUBPART_NAME_REPEATED},
        {"ALTER INDEX EMP.G1 ADD PARTITION P3 VALUES LESS THAN (30, 40)", ERR_PART_KEY_COUNT_DIFFERS},
        {"ALTER INDEX EMP.G1 ADD PARTITION P3 VALUES LESS THAN (20)", ERR_PART_RANGE_OVERLAP},
        {"ALTER INDEX EMP.G1 ADD PARTITION P3 VALUES LESS THAN (15)", ERR_PART_RANGE_OVERLAP},
    };
    for (const Case& c : refused) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(stores_of(EMP), stores);
    EXPECT_EQ(parti_rows("EMP", "G1"), (Strs{"0 P1 10", "1 P2 20"}));
    ASSERT_EQ(run("ALTER INDEX EMP.G1 ADD PARTITION P3 VALUES LESS THAN (30)"), 0) << _curr_thd->err_text;
    EXPECT_EQ(parti_rows("EMP", "G1"), (Strs{"0 P1 10", "1 P2 20", "2 P3 30"}));
    EXPECT_EQ(stores_of(EMP), stores + 1);
    Index* g1 = index_of("EMP", "G1");
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(g1->PARTI_NUM, 3);
    EXPECT_EQ(std::string(g1->parti_names[2]), "P3");
    // a row of the new range now has a place in the index
    committed([] { put_rows(table("EMP"), 25, 1); });
    // 25 is not below P2's bound of 20 but is below 30, so P3 is the partition that takes it.
    EXPECT_EQ(found(index_of("EMP", "G1"), table("EMP"), 25), 1);
    // 25 would have fitted above the old last bound of 20; it is refused now because P3 raised
    // that bound to 30.
    EXPECT_EQ(run("ALTER INDEX EMP.G1 ADD PARTITION P4 VALUES LESS THAN (25)"), ERR_PART_RANGE_OVERLAP);
}

TEST_F(AlterIndexTest, AddPartitionPlacesAGlobalListIndexPartitionByValue) {
    make_emp(0);
    ASSERT_EQ(run("CREATE INDEX G2 ON EMP(ID) GLOBAL PARTITION BY LIST(ID) PARTITIONS (A VALUES (1), C VALUES (3), "
                  "G VALUES (7))"),
              0)
        << _curr_thd->err_text;
    // The row is stored before the partition is added, so that G has an entry to carry along when
    // its number changes.
    committed([] { put_rows(table("EMP"), 7, 1); });
    Index* g2 = index_of("EMP", "G2");
    ASSERT_NE(g2, nullptr);
    // Kept as a plain value, since G's slot number is about to change; the partitions stand in
    // value order 1, 3, 7, which puts G in slot 2.
    uint32_t store_of_g = g2->slots[2].head;
    // The value 3 already belongs to C.
    EXPECT_EQ(run("ALTER INDEX EMP.G2 ADD PARTITION E VALUES (3)"), ERR_PART_RANGE_OVERLAP);
    EXPECT_EQ(run("ALTER INDEX EMP.G2 ADD PARTITION E VALUES LESS THAN (5)"), ERR_PART_KIND_DIFFERS);
    EXPECT_EQ(parti_rows("EMP", "G2"), (Strs{"0 A 1", "1 C 3", "2 G 7"}));
    // 5 lies between C's 3 and G's 7, so E takes number 2 and G goes from 2 to 3.
    ASSERT_EQ(run("ALTER INDEX EMP.G2 ADD PARTITION E VALUES (5)"), 0) << _curr_thd->err_text;
    EXPECT_EQ(parti_rows("EMP", "G2"), (Strs{"0 A 1", "1 C 3", "2 E 5", "3 G 7"}));
    g2 = index_of("EMP", "G2");
    ASSERT_EQ(g2->PARTI_NUM, 4);
    // G's entries moved to number 3 with its store
    EXPECT_EQ(g2->slots[3].head, store_of_g);
    // Finding 7 shows that the search now reaches G under its new number.
    EXPECT_EQ(found(g2, table("EMP"), 7), 1);
    committed([] { put_rows(table("EMP"), 5, 1); });
    EXPECT_EQ(found(index_of("EMP", "G2"), table("EMP"), 5), 1);
}

TEST_F(AlterIndexTest, ALocalIndexTakesNoPartitionOfItsOwn) {
    make_pt(5);
    ASSERT_EQ(run("CREATE INDEX L1 ON PT(ID) LOCAL"), 0) << _curr_thd->err_text;
    EXPECT_EQ(run("ALTER INDEX PT.L1 ADD PARTITION P3 VALUES LESS THAN (2000000)"), ERR_LOCAL_INDEX_ADD_PART);
    // The 2 comes from PT's own partitions, as the CREATE INDEX named none; it must not have grown
    // to 3.
    EXPECT_EQ(index_rows("PT"), (Strs{"L1 0 2"}));
}

TEST_F(AlterIndexTest, AnIndexOrganisedTablesIndexIsNeverAltered) {
    constexpr int IO = 0x104200;
    // The catalog rows are written directly, with one primary and one secondary index, so that
    // both kinds can be tried below.
    committed([] {
        add_table(IO, "IO", 2, {{"TABLE_TYPE", 1}});
        add_two_cols(IO);
        add_obj(DB, IO, "IO");
        add_index(IO, IO + 1, "IO_PK", "\"ID\"", true, index_store(IO));
        add_index(IO, IO + 2, "IO_NAME", "\"NAME\"", false, index_store(IO));
    });
    Table* t = table("IO");
    ASSERT_NE(t, nullptr);
    // Without this check the refusals below could come from a table that was not loaded as
    // index-organised.
    ASSERT_EQ(t->kind, TAB_IOT);
    const Strs rows = index_rows("IO");
    ASSERT_EQ(rows, (Strs{"IO_NAME 0 0", "IO_PK 0 0"}));
    for (const char* index : {"IO_PK", "IO_NAME"})
        for (const char* tail : {" RENAME TO J", " SLOW MODIFY ON", " ADD PARTITION P1 VALUES LESS THAN (5)"}) {
            const std::string sql = std::string("ALTER INDEX IO.") + index + tail;
            // The error is the one a missing index name gives, although both indexes have catalog
            // rows.
            EXPECT_EQ(run(sql.c_str()), ERR_IDX_NO_EXIST) << sql;
        }
    EXPECT_EQ(index_rows("IO"), rows);
    EXPECT_STREQ(table("IO")->iot_index->name, "IO_PK");
}

}  // namespace
