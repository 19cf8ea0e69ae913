// test_snapshot.cpp: the catalog rows of snapshots and their sources on a system
// database: registration with its columns, the duplicate name in any schema, the drop by
// table id and by name taking every source along, drops of nothing, and a rollback.
#include <gtest/gtest.h>

#include <string>

#include "catalog/schema_objects/snapshot.h"
#include "core/err_names.h"
#include "table_fixture.h"

namespace {

// Helpers shared by the snapshot tests. Registration and sources are written inside in_trans by
// the tests, while the counting helpers are called after it has ended.
struct SnapshotCatTest : TableLoadTest {
    // Counts the SYS_SNAPSHOTS rows whose given integer column equals v.
    static int snaps(const char* col, int v) { return sys_rows(SYSTAB_SNAPSHOTS, col, v); }
    // Sources of a snapshot (SYS_SNAPSRCS has no DB_ID: its scans take no database key).
    static int sources(int id) {
        OMVar k = i4(id);
        CScan s(0, tab(SYSTAB_SNAPSRCS), "SNAPSHOT_ID", &k, false);
        s.begin();
        return s.row_count();
    }
    // Fixes the start time at 5000000, the period at 10 and the refresh mode at 1, the values the
    // column test reads back. Tests vary the name, schema and table id, and get the new snapshot
    // id in return.
    static int reg(const char* name, int schema, int table_id) {
        return reg_snapshot(DB, schema, const_cast<char*>(name), table_id, 5000000, 10, 1);
    }
    static void src(int id, const char* link, const char* q) {
        reg_snap_source(DB, id, const_cast<char*>(link), const_cast<char*>(q));
    }
};

TEST_F(SnapshotCatTest, RegistrationWritesTheRowsAndTheirColumns) {
    int id = 0;
    // Taken before the registration, so CREATE_TIME can be checked as a lower bound without
    // knowing the exact time.
    const int64_t before = get_sys_time();
    ASSERT_EQ(in_trans([&] {
                  id = reg("SN1", 1, 0x100200);
                  // The source refers to the id returned by the registration, so the two calls
                  // must come in this order.
                  src(id, "L1", "SELECT * FROM T");
              }),
              0);
    OMVar k = i4(0x100200);
    CScan s(DB, tab(SYSTAB_SNAPSHOTS), "TABLE_ID", &k, false);
    ASSERT_TRUE(s.begin() && s.next());
    EXPECT_EQ(get_field_i4(&s, "SNAPSHOT_ID"), id);
    EXPECT_STREQ(get_field_str(&s, "SNAPSHOT_NAME"), "SN1");
    EXPECT_EQ(get_field_i4(&s, "SCHEMA_ID"), 1);
    EXPECT_EQ(get_field_i4(&s, "REFRESH_MODE"), 1);
    EXPECT_EQ(get_field_i4(&s, "PERIOD"), 10);
    EXPECT_EQ(get_field_i8(&s, "START_T"), 5000000);
    EXPECT_GE(get_field_i8(&s, "CREATE_TIME"), before);
    // Registration leaves these columns null rather than writing zero or an empty text.
    EXPECT_TRUE(cata_test_null(&s, "USER_ID"));
    EXPECT_TRUE(cata_test_null(&s, "VALID"));
    EXPECT_TRUE(cata_test_null(&s, "COMMENTS"));

    OMVar ks = i4(id);
    CScan r(0, tab(SYSTAB_SNAPSRCS), "SNAPSHOT_ID", &ks, false);
    ASSERT_TRUE(r.begin() && r.next());
    EXPECT_STREQ(get_field_str(&r, "DBLINK_NAME"), "L1");
    EXPECT_STREQ(get_field_str(&r, "QUERY_STR"), "SELECT * FROM T");
    EXPECT_EQ(get_field_i8(&r, "LAST_TRANS_ID"), 0);
    EXPECT_EQ(get_field_i8(&r, "LAST_SYNC_POS"), 0);
    EXPECT_TRUE(cata_test_null(&r, "SRC_SITE_ID"));
}

TEST_F(SnapshotCatTest, ANameIsUniqueInTheDatabaseWhateverTheSchema) {
    ASSERT_EQ(in_trans([] { reg("SN1", 1, 0x100200); }), 0);
    int level = 0;
    EXPECT_EQ(in_trans([&] {
                  try {
                      // Differs from the first registration in schema and table id, so the name
                      // alone causes the refusal.
                      reg("SN1", 2, 0x100201);
                  } catch (const OMEx& e) {
                      // in_trans hands back just the error code, so the level is picked up here.
                      // Rethrowing lets in_trans still see the failure and report it.
                      level = e.level;
                      throw;
                  }
              }),
              ERR_SNAP_EXIST);
    EXPECT_EQ(level, ERR_LVL_ERROR);
    EXPECT_EQ(snaps("TABLE_ID", 0x100201), 0);
    // One character more than 128 is already refused.
    EXPECT_EQ(in_trans([] { reg(std::string(129, 'N').c_str(), 1, 0x100202); }), ERR_NAME_TOO_LONG);
}

TEST_F(SnapshotCatTest, DropsTakeEverySourceAndDropsOfNothingDoNothing) {
    int a = 0, b = 0;
    ASSERT_EQ(in_trans([&] {
                  a = reg("SA", 1, 0x100300);
                  b = reg("SB", 1, 0x100301);
                  // Several equal sources, so that a drop which stops after the first match would
                  // leave four behind and fail the count.
                  for (int i = 0; i < 5; i++) src(a, "L1", "SELECT 1");
                  src(b, "L2", "SELECT 2");
              }),
              0);
    ASSERT_EQ(sources(a), 5);
    // An unknown table id, like the unknown name after it, ends without an error, and the sum
    // below shows that both snapshots are still there.
    EXPECT_EQ(in_trans([] { drop_snapshot(DB, 0x7777); }), 0);
    EXPECT_EQ(in_trans([] { drop_snapshot(DB, "NONE"); }), 0);
    EXPECT_EQ(snaps("TABLE_ID", 0x100300) + snaps("TABLE_ID", 0x100301), 2);

    // The argument type picks the overload: an integer is the table id, not the snapshot id, and a
    // string is the name.
    EXPECT_EQ(in_trans([] { drop_snapshot(DB, 0x100300); }), 0);
    EXPECT_EQ(snaps("TABLE_ID", 0x100300), 0);
    EXPECT_EQ(sources(a), 0);
    EXPECT_EQ(sources(b), 1) << "another snapshot's sources stay";

    EXPECT_EQ(in_trans([] { drop_snapshot(DB, "SB"); }), 0);
    EXPECT_EQ(snaps("TABLE_ID", 0x100301), 0);
    EXPECT_EQ(sources(b), 0);
}

TEST_F(SnapshotCatTest, ARolledBackTransactionLeavesNoRowAndARolledBackDropKeepsThem) {
    int id = 0;
    EXPECT_EQ(in_trans(
                  [&] {
                      // The id is kept in the test's variable although the transaction is rolled
                      // back, so the sources can still be looked up by it afterwards.
                      id = reg("SR", 1, 0x100400);
                      src(id, "L", "SELECT 1");
                  },
                  false),
              0);
    EXPECT_EQ(snaps("TABLE_ID", 0x100400), 0);
    EXPECT_EQ(sources(id), 0);

    // The same name and table id are accepted again, which they would not be if the rolled-back
    // row still counted as a duplicate.
    ASSERT_EQ(in_trans([&] {
                  id = reg("SR", 1, 0x100400);
                  src(id, "L", "SELECT 1");
              }),
              0);
    // The drop itself succeeds, hence 0. The false argument then rolls it back, and both the
    // snapshot and its source must reappear.
    EXPECT_EQ(in_trans([] { drop_snapshot(DB, "SR"); }, false), 0);
    EXPECT_EQ(snaps("TABLE_ID", 0x100400), 1);
    EXPECT_EQ(sources(id), 1);
}

}  // namespace
