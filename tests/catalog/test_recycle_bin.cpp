// test_recycle_bin.cpp: leaving the recycle bin on a temporary instance whose bin rows
// are written with the column setters: recycle names matched with their letter case,
// names matched within their schema, a bin row whose table row is missing, and a table
// whose schema was dropped while it sat in the bin.
#include <gtest/gtest.h>

#include "catalog/drops/recycle_bin.h"
#include "catalog/registry/registry.h"
#include "core/err_names.h"
#include "table_fixture.h"

namespace {

struct RecycleBinTest : TableLoadTest {
    static void add_bin_row(int id, int schema, const char* name, const char* rname) {
        Table* t = tab(SYSTAB_RECYCLER);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "OBJECT_ID", id);
        set_field_i4(r, t, "OBJECT_TYPE", OBJ_TYPE_TABLE);
        set_field_i4(r, t, "SCHEMA_ID", schema);
        set_field_str(r, t, "OBJECT_NAME", name);
        set_field_str(r, t, "RECYCLE_NAME", rname);
        insert_table_row(t, r, 0);
    }
    void start() override {
        TableLoadTest::start();
        committed([] {
            insert_schema(DB, 1, 1, "SYSDBA");
            add_bin_row(0x103000, 1, "A", "AAAAAAAAAAAAAAAAAAAAAA==");
            add_bin_row(0x103010, 1, "B", "aaaaaaaaaaaaaaaaaaaaaa==");
            add_bin_row(0x103020, 200, "A", "BBBBBBBBBBBBBBBBBBBBBB==");
        });
    }
};

TEST_F(RecycleBinTest, RecycleNamesMatchWithTheirCaseAndNamesWithinTheirSchema) {
    ASSERT_TRUE(g_cata_caps);  // the scan folds case: the exact match is the bin's own
    struct Case {
        int schema;
        const char* name;   // by name when set
        const char* rname;  // else by recycle name
        int id;             // 0: ERR_TAB_NO_EXIST
    } cases[] = {
        {0, nullptr, "aaaaaaaaaaaaaaaaaaaaaa==", 0x103010},
        {0, nullptr, "AAAAAAAAAAAAAAAAAAAAAA==", 0x103000},
        {0, nullptr, "AaAAAAAAAAAAAAAAAAAAAA==", 0},
        {200, "a", nullptr, 0x103020},
        {1, "A", nullptr, 0x103000},
        {300, "A", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : c.rname);
        RecycledTable got{};
        EXPECT_EQ(in_trans([&] { got = take_recycled_table(DB, c.schema, c.name, c.rname, "shown"); }, false),
                  c.id ? 0 : ERR_TAB_NO_EXIST);
        if (c.id) {
            EXPECT_EQ(got.table_id, c.id);
        }
    }
    EXPECT_EQ(sys_rows(SYSTAB_RECYCLER, "DB_ID", DB), 3);  // every take rolled back
    // a taken row is gone for the transaction that took it
    EXPECT_EQ(in_trans([] {
                  take_recycled_table(DB, 1, "A", nullptr, "A");
                  take_recycled_table(DB, 1, "A", nullptr, "A");
              }),
              ERR_TAB_NO_EXIST);
}

TEST_F(RecycleBinTest, NothingComesBackWithoutItsTableRowOrIntoASchemaThatIsGone) {
    RecycledTable t{1, 0x103000, const_cast<char*>("A")};
    EXPECT_EQ(in_trans([&] { restore_recycled_table(DB, t, "A2"); }), ERR_TAB_NO_EXIST);
    EXPECT_EQ(get_obj_info(DB, 1, "A2").type, 0);
    // schema 200 was dropped while its table sat in the bin
    committed([] { add_table(0x103020, "BBBBBBBBBBBBBBBBBBBBBB==", 1, {{"SCHEMA_ID", 200}}); });
    RecycledTable orphan{200, 0x103020, const_cast<char*>("A")};
    EXPECT_EQ(in_trans([&] { restore_recycled_table(DB, orphan, "A"); }), ERR_SCHEMA_NOT_EXIST);
    EXPECT_EQ(get_obj_info(DB, 0x103020).type, 0);
}

}  // namespace
