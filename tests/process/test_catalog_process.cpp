// test_catalog_process.cpp: the system database across starts of sv_storage_driver: the
// first start creates it once with every stored table and system index in its fixed
// store; later starts open it without creating it again and write its "DB_OPEN" event; catalog scans by an indexed
// key and by a column without an index read back rows committed in an earlier life, also
// after a kill -9 that followed their commit; a kill inside the creation transaction is
// followed by one clean creation at the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_instance.h"
#include "driver_lines.h"

namespace {

const char* const CREATE = "Create system database...";
using CataInstance = DriverInstance;

}  // namespace

TEST(CatalogProcess, CreatedOnceReopenedAndReadBackAfterAKill) {
    CataInstance ci;
    int st = 0;
    std::string out = ci.life("catstores\ncatdb\ncatins 300 5000\n", st);
    ASSERT_EQ(st, 3) << out;
    EXPECT_EQ(count_of(out, CREATE), 1) << out;
    auto l = drv_lines(out);
    EXPECT_TRUE(has(l, "catstores ok 59")) << out;  // 41 tables, 18 system indexes
    EXPECT_TRUE(has(l, "catdb 1 SYSTEM 1")) << out;
    EXPECT_TRUE(has(l, "catins done 300")) << out;

    // A later life: nothing is created again; an indexed key, a name key in another
    // letter case and a column without an index find the committed rows; then more rows
    // are committed and the process is killed.
    out = ci.life("catstores\ncatid 5123\ncatname obj5200\ncattype 5\ncatins 10 9000\ncrash\n", st);
    ASSERT_EQ(st, 9) << out;
    EXPECT_EQ(count_of(out, CREATE), 0) << out;
    l = drv_lines(out);
    EXPECT_TRUE(has(l, "catstores ok 59")) << out;
    EXPECT_TRUE(has(l, "catrow 5123 OBJ5123")) << out;
    EXPECT_TRUE(has(l, "catid 5123 1 idx")) << out;
    EXPECT_TRUE(has(l, "catrow 5200 OBJ5200")) << out;
    EXPECT_TRUE(has(l, "catname obj5200 1 idx")) << out;
    EXPECT_TRUE(has(l, "cattype 5 300 seq")) << out;
    EXPECT_TRUE(has(l, "catins done 10")) << out;

    // Every start opened the system database's descriptor and wrote its event.
    EXPECT_EQ(count_of(ci.inst.read_file("OMLOG/EVENT.LOG"), "opened(SYSTEM)."), 2);

    // After the kill the rows committed before it are there, through both roads.
    out = ci.life("catid 9004\ncattype 5\ncatdb\n", st);
    ASSERT_EQ(st, 3) << out;
    EXPECT_EQ(count_of(out, CREATE), 0) << out;
    l = drv_lines(out);
    EXPECT_TRUE(has(l, "catid 9004 1 idx")) << out;
    EXPECT_TRUE(has(l, "cattype 5 310 seq")) << out;
    EXPECT_TRUE(has(l, "catdb 1 SYSTEM 1")) << out;
}

TEST(CatalogProcess, KilledInsideTheCreationTransactionIsCreatedAgainOnce) {
    CataInstance ci;
    int st = 0;
    std::string out = ci.life("catdb\n", st, {"SV_FAULTS=catalog.sysdb.create:crash"});
    ASSERT_EQ(st, 9) << out;  // the fault point's exit, inside the transaction
    EXPECT_EQ(count_of(out, CREATE), 1) << out;

    out = ci.life("catstores\ncatdb\n", st);
    ASSERT_EQ(st, 3) << out;
    EXPECT_EQ(count_of(out, CREATE), 1) << out;
    auto l = drv_lines(out);
    EXPECT_TRUE(has(l, "catstores ok 59")) << out;
    EXPECT_TRUE(has(l, "catdb 1 SYSTEM 1")) << out;  // one row: the rolled-back creation left none
}

// A table with an index, partitions and a large-object column, its catalog rows written
// in one life, opens in the next with the same descriptor, by id and by name alike.
TEST(CatalogProcess, ATableOpensAfterARestartWithTheSameDescriptor) {
    CataInstance ci;
    int st = 0;
    std::string out = ci.life("tabmake 1048832\ntabopen 1048832\n", st);
    ASSERT_EQ(st, 3) << out;
    auto l = drv_lines(out);
    ASSERT_TRUE(has(l, "tabmake 1048832")) << out;
    std::string desc;
    for (const std::string& x : l)
        if (x.rfind("tab TAB", 0) == 0) desc = x;
    ASSERT_FALSE(desc.empty()) << out;
    EXPECT_NE(desc.find("ID:INTEGER NAME:CHAR DOC:CLOB:lob parti 3/2 key 0 P0="), std::string::npos) << desc;
    EXPECT_NE(desc.find("IX1048832(\"NAME\")@"), std::string::npos) << desc;
    EXPECT_NE(desc.find(":valid"), std::string::npos) << desc;
    EXPECT_TRUE(has(l, "tabsame 1")) << out;

    out = ci.life("tabopen 1048832\n", st);
    ASSERT_EQ(st, 3) << out;
    l = drv_lines(out);
    EXPECT_TRUE(has(l, desc)) << out;
    EXPECT_TRUE(has(l, "tabsame 1")) << out;
}
