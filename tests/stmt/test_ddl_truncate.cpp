// test_ddl_truncate.cpp: TRUNCATE through run_command on a real catalog: rows gone and
// catalog rows and first stores kept, one wait per index of a permanent table and none
// otherwise, a global temporary table never used, the system-table refusals and a
// referenced parent (refused while the foreign key is enabled); the pending splits of the
// emptied stores dropped from the table's list.
#include <gtest/gtest.h>

#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/listeners.h"
#include "catalog/tables/index_catalog.h"
#include "core/mutex_guard.h"
#include "ddl_fixture.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table_row.h"

namespace {

int g_sleeps = 0;
void count_sleep(int64_t us) {
    EXPECT_EQ(us, 3000000);
    g_sleeps++;
}

struct DdlTruncateTest : DdlCataTest {
    void start() override {
        DdlCataTest::start();
        g_sleeps = 0;
        ddl_sleep_us = count_sleep;
    }
    void TearDown() override {
        ddl_sleep_us = saved_sleep;
        DdlCataTest::TearDown();
    }
    void (*saved_sleep)(int64_t) = ddl_sleep_us;

    // EMP with n rows and `indexes` indexes, each with a store of its own; its heap store.
    uint32_t make_filled(int id, const char* name, int n, int indexes) {
        uint32_t heap = 0;
        committed([&] {
            heap = make_table(id, name);
            for (int i = 0; i < indexes; i++) {
                uint32_t st = create_gstore(uint64_t(DB) << 32 | uint32_t(id), 1, 0, 0, 0);
                std::string nm = std::string(name) + "_I" + std::to_string(i);
                add_index(id, id + 1 + i, nm.c_str(), i == 0 ? "\"ID\"" : "\"NAME\"", i == 0, st);
            }
            Table* t = open_table(DB, name, LOCK_NONE, -1);
            ASSERT_NE(t, nullptr);
            insert_rows(t, n);
        });
        return heap;
    }
    static int rows(const char* name) {
        Table* t = open_table(DB, name, LOCK_NONE, -1);
        EXPECT_NE(t, nullptr);
        if (!t) return -1;
        CScan s(0, t, nullptr, nullptr, false);
        s.begin();
        return s.row_count();
    }
    // The parent's primary-key row, which a foreign key references.
    static void add_key(int table) {
        Table* c = tab(SYSTAB_CONSTRAINTS);
        Record* r = new_sys_record(c);
        set_field_i4(r, c, "DB_ID", DB);
        set_field_i4(r, c, "TABLE_ID", table);
        set_field_str(r, c, "CONS_NAME", "PK1");
        set_field_str(r, c, "CONS_TYPE", "P");
        set_field_str(r, c, "DEFINE", "\"ID\"");
        set_field_bool(r, c, "ENABLE", true);
        set_field_bool(r, c, "VALID", true);
        insert_table_row(c, r, 0);
    }
    static void add_fk(int child, int parent, bool enabled) {
        Table* c = tab(SYSTAB_CONSTRAINTS);
        Record* r = new_sys_record(c);
        set_field_i4(r, c, "DB_ID", DB);
        set_field_i4(r, c, "TABLE_ID", child);
        set_field_str(r, c, "CONS_NAME", "FK1");
        set_field_str(r, c, "CONS_TYPE", "F");
        set_field_str(r, c, "DEFINE", "\"ID\"|\"ID\"");
        set_field_i4(r, c, "REF_TABLE_ID", parent);
        set_field_bool(r, c, "ENABLE", enabled);
        set_field_bool(r, c, "VALID", true);
        insert_table_row(c, r, 0);
    }
};

TEST_F(DdlTruncateTest, EmptiesEveryStoreAndKeepsTheCatalogWithOneWaitPerIndex) {
    uint32_t heap = make_filled(0x101000, "EMP", 50, 3);
    ASSERT_EQ(rows("EMP"), 50);
    EXPECT_EQ(run("TRUNCATE TABLE EMP"), 0);
    EXPECT_EQ(g_sleeps, 3);
    EXPECT_EQ(rows("EMP"), 0);
    // the first stores and every catalog row stay
    EXPECT_EQ(sys_rows(SYSTAB_INDEXES, "TABLE_ID", 0x101000), 3);
    EXPECT_EQ(sys_rows(SYSTAB_COLUMNS, "TABLE_ID", 0x101000), 2);
    Table* t = open_table(DB, "EMP", LOCK_NONE, -1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->gsto_no, heap);
    EXPECT_EQ(length(t->indexes), 3);
    EXPECT_EQ(t->record_num, 0);
    EXPECT_TRUE(check_gstore_obj_key(heap, uint64_t(DB) << 32 | 0x101000));
    // the table takes rows again
    committed([] {
        Table* e = open_table(DB, "EMP", LOCK_NONE, -1);
        Record* r = new_sys_record(e);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = 7;
        var_set_bytes(&r->cols[1], "x", 1);
        insert_table_row(e, r, 0);
    });
    EXPECT_EQ(rows("EMP"), 1);
}

// A split another node reported while the table was being opened waits on the table's
// list; one of an emptied chain must not be merged into the emptied index later.
TEST_F(DdlTruncateTest, PendingSplitsOfTheEmptiedStoresAreDropped) {
    constexpr int ID = 0x102000;
    make_filled(ID, "EMP", 20, 2);
    uint32_t other = 0;  // a chain of no index of the table
    committed([&] { other = create_gstore(uint64_t(DB) << 32 | uint32_t(ID + 99), 1, 0, 0, 0); });
    Table* t = open_table(DB, "EMP", LOCK_NONE, -1);
    ASSERT_NE(t, nullptr);
    uint8_t hdr[8] = {0};
    auto pend = [&](Index* idx, uint32_t head) {
        GStore g{};
        ASSERT_TRUE(cache_get_gstore(head, g));
        MutexGuard m(cata_op_mutex(t->hdr.obj_id));
        add_cached_idxlet(t, idx->index_id, 0, head, g, g, hdr, 8);
    };
    auto pending_stores = [&] {
        std::vector<uint32_t> v;
        foreach (c, static_cast<List*>(t->cached_idxlets)) v.push_back(static_cast<CachedIdxlet*>(lfirst(c))->gsto_no);
        EXPECT_EQ(size_t(t->cached_idxlet_num), v.size());
        return v;
    };
    Index* first = static_cast<Index*>(lfirst(t->indexes));
    foreach (c, t->indexes) {
        Index* idx = static_cast<Index*>(lfirst(c));
        pend(idx, idx->slots[0].head);
    }
    pend(first, other);
    ASSERT_EQ(pending_stores().size(), 3u);
    EXPECT_EQ(run("TRUNCATE TABLE EMP"), 0);
    ASSERT_EQ(open_table(DB, "EMP", LOCK_NONE, -1), t);  // the list lives on this descriptor
    EXPECT_EQ(pending_stores(), std::vector<uint32_t>{other});
    // an index emptied on its own (as a rebuild does) finds its table in the cache
    pend(first, first->slots[0].head);
    committed([&] { truncate_index(first); });
    EXPECT_EQ(pending_stores(), std::vector<uint32_t>{other});
}

TEST_F(DdlTruncateTest, ATemporaryTableIsEmptiedWithoutWaiting) {
    make_filled(0x101050, "TMP", 10, 2);
    Table* t = open_table(DB, "TMP", LOCK_NONE, -1);
    ASSERT_NE(t, nullptr);
    // the session's own table: nobody else writes its indexes
    t->temp_type = 1;
    truncate_table(t, true);
    t->temp_type = 0;
    EXPECT_EQ(g_sleeps, 0);
    EXPECT_EQ(t->record_num, 0);
    EXPECT_EQ(rows("TMP"), 0);
}

TEST_F(DdlTruncateTest, AGlobalTemporaryTableNeverUsedHereHasNothingToEmpty) {
    committed([] { make_table(0x101100, "GT", {{"TEMP_TYPE", 2}}); });
    EXPECT_EQ(run("TRUNCATE TABLE GT"), 0);
    EXPECT_EQ(g_sleeps, 0);
    EXPECT_EQ(run("TRUNCATE TABLE NOSUCH"), ERR_TAB_NO_EXIST);
}

TEST_F(DdlTruncateTest, SystemTablesAreRefused) {
    for (const char* sql : {"TRUNCATE TABLE SYS_TABLES", "TRUNCATE TABLE SYS_COLUMNS"})
        EXPECT_EQ(run(sql), ERR_MODI_SYS_TAB) << sql;
}

TEST_F(DdlTruncateTest, AParentReferencedByAnEnabledForeignKeyIsRefused) {
    make_filled(0x101200, "PARENT", 5, 1);
    committed([] {
        make_table(0x101300, "CHILD");
        add_key(0x101200);
        add_fk(0x101300, 0x101200, true);
    });
    // the parent learns of the new key when it is loaded again
    close_table(open_table(DB, "PARENT", LOCK_NONE, -1), 0);
    EXPECT_EQ(run("TRUNCATE TABLE PARENT"), ERR_KEY_REFERENCED);
    EXPECT_EQ(rows("PARENT"), 5);
    // the child itself may be emptied; a disabled key does not stop the parent
    EXPECT_EQ(run("TRUNCATE TABLE CHILD"), 0);
    committed([] {
        OMVar k = i4(0x101300);
        CScan s(DB, tab(SYSTAB_CONSTRAINTS), "TABLE_ID", &k, true);  // the child's key
        ASSERT_TRUE(s.begin() && s.next());
        Record* r = new_sys_record(tab(SYSTAB_CONSTRAINTS));
        set_field_bool(r, tab(SYSTAB_CONSTRAINTS), "ENABLE", false);
        s.update(r);
    });
    close_table(open_table(DB, "PARENT", LOCK_NONE, -1), 0);
    EXPECT_EQ(run("TRUNCATE TABLE PARENT"), 0);
    EXPECT_EQ(rows("PARENT"), 0);
}

}  // namespace
