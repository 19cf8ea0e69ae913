// test_ddl_auto_parti.cpp: interval partitions between nodes: the node that adds one
// tells every other node while it still holds the table's automatic-partition lock, and
// a node that is told takes the committed partition into its cached descriptor in place
// (once, however often told; a table it does not cache stays uncached).
#include <gtest/gtest.h>

#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/ddl_receive.h"
#include "ddl_alter_fixture.h"
#include "stmt/tables/ddl_parti.h"
#include "types/datetime/calendar.h"

namespace {

struct Told {
    int db, obj, action, arg;
    bool locked;  // the automatic-partition lock was held exclusively when it was sent
};
std::vector<Told> g_told;
uint64_t g_lock_id = 0;

bool holds_x(uint64_t id) {
    LockOwner* o = trans_get_owner(id | LOCK_GLOBAL_BIT);
    return o && o->mode == LOCK_X;
}

int record_all(int db, int obj, int action, int arg, OMVar*) {
    g_told.push_back({db, obj, action, arg, holds_x(g_lock_id)});
    return 0;
}

struct AutoPartiTest : AlterDdlTest {
    const ListenerOps* saved_listeners = nullptr;
    ListenerOps recording{};
    void start() override {
        AlterDdlTest::start();
        saved_listeners = listener_ops;
        recording = *listener_ops;
        recording.ddl_notify_all = record_all;
        listener_ops = &recording;
        g_told.clear();
    }
    void TearDown() override {
        listener_ops = saved_listeners;
        AlterDdlTest::TearDown();
    }
    void sql(const char* text) { ASSERT_EQ(run(text), 0) << text << ": " << _curr_thd->err_text; }
    void make_auto() {
        sql("CREATE TABLE AUTO (ID INTEGER, D DATE) PARTITION BY RANGE(D) INTERVAL 1 DAY PARTITIONS "
            "(A1 VALUES LESS THAN ('2020-01-01'))");
        sql("CREATE INDEX LD ON AUTO(D) LOCAL");
        g_lock_id = 0xC000000000000000ull | uint64_t(uint32_t(DB)) << 32 | uint32_t(id_of("AUTO"));
    }
    // Stores the row (id, year-month-day) through the row road; the error number.
    static int put_day(int id, int y, int m, int d) {
        return raised([&] {
            Table* t = table("AUTO");
            Record* r = new_sys_record(t);
            var_set_fixed(&r->cols[0], 4);
            r->cols[0].val.i4 = id;
            tagDateTime tm{};
            tm.year = y;
            tm.month = m;
            tm.day = d;
            var_set_fixed(&r->cols[1], 4);
            r->cols[1].val.i4 = int32_t(tm2date(&tm));
            insert_table_row(t, r, 0);
        });
    }
};

TEST_F(AutoPartiTest, TheAddingNodeTellsEveryOtherNodeUnderTheLockOncePerPartition) {
    make_auto();
    const int id = id_of("AUTO");
    EXPECT_EQ(put_day(1, 2019, 12, 31), 0);
    EXPECT_TRUE(g_told.empty()) << "a row below the last bound adds nothing";
    EXPECT_EQ(put_day(2, 2020, 1, 5), 0) << _curr_thd->err_text;
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].db, DB);
    EXPECT_EQ(g_told[0].obj, id);
    EXPECT_EQ(g_told[0].action, DDL_APPEND_PARTIS);
    EXPECT_EQ(g_told[0].arg, 2);
    EXPECT_TRUE(g_told[0].locked) << "sent before the lock is given up";
    EXPECT_FALSE(holds_x(g_lock_id)) << "the exclusive hold ends with the addition";
    // a row of the partition just added, and one that needs the next
    EXPECT_EQ(put_day(3, 2020, 1, 5), 0);
    EXPECT_EQ(g_told.size(), 1u);
    EXPECT_EQ(put_day(4, 2020, 1, 9), 0);
    ASSERT_EQ(g_told.size(), 2u);
    EXPECT_EQ(g_told[1].arg, 3);
}

TEST_F(AutoPartiTest, ATableToldOfAPartitionCommittedElsewhereTakesItInPlaceOnce) {
    make_auto();
    const int id = id_of("AUTO");
    Table* t = table("AUTO");
    Index* idx = index_of("AUTO", "LD");
    char** old_names = t->parti_names;
    // what the adding node committed: the catalog rows only, this descriptor untouched
    committed([&] { add_parti_rows(t, 1, "SYS_P1", "'2020-01-06'"); });
    ASSERT_EQ(t->parti_num, 1);
    on_ddl_notify(DB, id, DDL_APPEND_PARTIS, 2, nullptr);
    ASSERT_EQ(cache_get_obj(DB, id), &t->hdr) << "taken in place, not closed and loaded again";
    ASSERT_EQ(t->parti_num, 2);
    EXPECT_STREQ(t->parti_names[1], "SYS_P1");
    EXPECT_EQ(idx->PARTI_NUM, 2) << "the local index follows";
    EXPECT_STREQ(old_names[0], "A1") << "the array a reader may hold stays";
    // told again, or told what a load already read: nothing added twice
    on_ddl_notify(DB, id, DDL_APPEND_PARTIS, 2, nullptr);
    EXPECT_EQ(t->parti_num, 2);
    // the row goes to the partition told of, so no other is made
    EXPECT_EQ(put_day(1, 2020, 1, 5), 0) << _curr_thd->err_text;
    EXPECT_TRUE(g_told.empty());
    EXPECT_EQ(sys_rows(SYSTAB_PARTIS, "TABLE_ID", id), 2);
    // a node that does not cache the table loads nothing when told, and reads every
    // partition at its first use
    committed([&] { add_parti_rows(t, 2, "SYS_P2", "'2020-01-07'"); });
    on_ddl_notify(DB, id, DDL_DROP_OBJ, 0, nullptr);
    ASSERT_EQ(cache_get_obj(DB, id), nullptr);
    on_ddl_notify(DB, id, DDL_APPEND_PARTIS, 3, nullptr);
    EXPECT_EQ(cache_get_obj(DB, id), nullptr);
    ASSERT_NE(table("AUTO"), nullptr);
    EXPECT_EQ(table("AUTO")->parti_num, 3);
}

}  // namespace
