// test_table.cpp: name lookups on a table descriptor: live and deleted columns with and
// without a name table, pseudo columns under the catalog-case rule, column renames.
#include <gtest/gtest.h>
#include <string.h>
#include "storage/table/table.h"
#include "core/base/memctx.h"
#include "core/settings.h"

namespace {

struct CaseSetting {
    bool saved = g_cata_caps;
    explicit CaseSetting(bool on) { g_cata_caps = on; }
    ~CaseSetting() { g_cata_caps = saved; }
};

TEST(Table, FieldLookups) {
    TField f[3]{};
    f[0].name = const_cast<char*>("ID");
    f[1].name = const_cast<char*>("OLD");
    f[1].deleted = 1;
    f[2].name = const_cast<char*>("OLD");  // a new column of the dropped one's name
    Table t{};
    t.fields = f;
    t.field_num = 3;
    CaseSetting on(true);
    EXPECT_EQ(get_field_no(&t, "id"), 0);
    EXPECT_EQ(get_field_no(&t, "OLD"), 2);  // the deleted column is never found by a scan
    EXPECT_EQ(get_field_no(&t, "rowver"), PSEUDO_ROWVER);
    EXPECT_EQ(get_field_no(&t, "IsDel"), PSEUDO_ISDEL);
    EXPECT_EQ(get_field_no(&t, "NOPE"), NO_FIELD);
    {
        CaseSetting off(false);
        EXPECT_EQ(get_field_no(&t, "id"), NO_FIELD);
        EXPECT_EQ(get_pseudo_field_no("rowid"), NO_FIELD);
        EXPECT_EQ(get_pseudo_field_no("ROWID"), PSEUDO_ROWID);
    }
    // A name table (sorted under the catalog-case rule) is searched instead, deleted
    // columns included.
    Name2Fn names[3] = {{const_cast<char*>("ID"), 0}, {const_cast<char*>("OLD"), 1}, {const_cast<char*>("ZED"), 2}};
    t.name2fno = names;
    EXPECT_EQ(get_field_no(&t, "old"), 1);
    EXPECT_EQ(get_field_no(&t, "zed"), 2);
    EXPECT_EQ(get_field_no(&t, "ROWPOS"), PSEUDO_ROWPOS);
}

TEST(Table, ChangeColumnName) {
    Table t{};
    t.hdr.mem = create_link_mem(g_mem, false);
    TField f[1]{};
    f[0].name = mc_strdup(t.hdr.mem, "A");
    t.fields = f;
    t.field_num = 1;
    change_col_name(&t, 0, "B");
    EXPECT_STREQ(f[0].name, "B");
    change_col_name(&t, 0, nullptr);
    EXPECT_EQ(f[0].name, nullptr);
    change_col_name(&t, 0, "C");
    EXPECT_STREQ(f[0].name, "C");
    destroy_mem_ctx(t.hdr.mem);
}

}  // namespace
