// test_table_open.cpp: opening, caching and closing tables on a temporary instance whose
// catalog rows are written with the column setters: one load per node under concurrency,
// the name forms and their errors, a stale descriptor, locks left behind (none), a table
// reopened after a change notice, a creation rolled back, the session's temporary tables.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/ddl_notify.h"
#include "catalog/registry.h"
#include "catalog/table_open.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/session.h"
#include "core/thd.h"
#include "nodes/list.h"
#include "table_fixture.h"
#include "txn/lock.h"
#include "txn/trans.h"
#include "txn/trans_bind.h"

namespace {

// Counts the loads of a table through its one compiled default; slow on purpose, so
// that a second opener arrives while the first is loading.
std::atomic<int> g_default_compiles{0};
int g_compile_sleep_ms = 0;
Eval* counting_default(MemCtx*, const char*, TType*, int32_t) {
    g_default_compiles++;
    if (g_compile_sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(g_compile_sleep_ms));
    static int dummy;
    return reinterpret_cast<Eval*>(&dummy);
}

struct TableOpenTest : TableLoadTest {
    DBC dbc{};
    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        reg_catalog_undo_appliers();
        g_default_compiles = 0;
        g_compile_sleep_ms = 0;
        g_fake_ops.parse_default_val = counting_default;
        dbc.db_id = DB;
        dbc.schema_id = 1;
        dbc.heap = create_link_mem(cata_mem, true);
        _curr_thd->db_id = DB;
        _curr_thd->schema_id = 1;
        insert_schema(DB, 1, 1, "SYSDBA");
    }
    void TearDown() override {
        _curr_thd->session = nullptr;
        cata_session_temp_ops = &cata_session_temp_ops_default;
        TableLoadTest::TearDown();
    }
    // A table of two columns in the catalog and the registry.
    static void make(int id, const char* name, int schema_rows = 1) {
        add_table(id, name);
        add_col(id, {0, "ID", "INTEGER"}, nullptr, nullptr, "0");
        add_col(id, {1, "NAME", "VARCHAR"});
        for (int i = 0; i < schema_rows; i++) add_obj(DB, id, name);
    }
    static bool holds(uint64_t lock_id) {
        return trans_get_owner(lock_id) != nullptr || trans_get_owner(lock_id | LOCK_GLOBAL_BIT) != nullptr;
    }
    static bool on_opened_list(Table* t) {
        MutexGuard g(&tables_lock);
        for (Table* x = opened_tables.next_opened; x != &opened_tables; x = x->next_opened)
            if (x == t) return true;
        return false;
    }
};

}  // namespace

TEST_F(TableOpenTest, OpenedByIdAndByNameIsOneSharedDescriptor) {
    make(0x100100, "EMP");
    Table* t = open_table(DB, 0x100100, LOCK_S);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(g_default_compiles.load(), 1);
    EXPECT_EQ(cache_get_obj(DB, 0x100100), &t->hdr);
    EXPECT_TRUE(on_opened_list(t));
    EXPECT_TRUE(using_table(DB, 0x100100));
    // The load lock went with the load; the thread's loading list is empty again.
    EXPECT_FALSE(holds(db_load_lock(DB)));
    EXPECT_EQ(_curr_thd->opening, nullptr);
    {
        MutexGuard g(cata_op_mutex(0x100100));
        EXPECT_EQ(cache_get_opening_tab(DB, 0x100100), nullptr);
    }
    // Every other form finds the same descriptor without loading again.
    EXPECT_EQ(open_table(DB, "EMP", LOCK_S, -1), t);
    EXPECT_EQ(open_table(DB, "SYSDBA.EMP", LOCK_NONE, -1), t);
    EXPECT_EQ(open_cached_table(DB, 0x100100, LOCK_IS), t);
    EXPECT_EQ(g_default_compiles.load(), 1);
    // System tables by name in any letter case while catalog names ignore case.
    g_cata_caps = true;
    EXPECT_EQ(open_table(DB, "sys_tables", LOCK_NONE, -1), tab(SYSTAB_TABLES));
    EXPECT_EQ(open_table(DB, "SYSDBA.Sys_Columns", LOCK_NONE, -1), tab(SYSTAB_COLUMNS));
    // Closing takes it out of the cache and the opened list; the next open loads again.
    close_table(t, 0);
    EXPECT_EQ(cache_get_obj(DB, 0x100100), nullptr);
    Table* again = open_table(DB, 0x100100, LOCK_S);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(g_default_compiles.load(), 2);
    // With keep the descriptor stays readable but is reachable no more.
    close_table(again, 1);
    EXPECT_EQ(cache_get_obj(DB, 0x100100), nullptr);
    EXPECT_FALSE(on_opened_list(again));
    EXPECT_STREQ(again->hdr.name, "EMP");
    free_table(again);
    // System tables are never closed.
    close_table(tab(SYSTAB_TABLES), 0);
    EXPECT_EQ(open_table(1, "SYS_TABLES", LOCK_NONE, -1), tab(SYSTAB_TABLES));
}

TEST_F(TableOpenTest, TwoThreadsOpeningOneUncachedTableLoadItOnce) {
    make(0x100200, "ONCE");
    g_compile_sleep_ms = 50;
    std::atomic<int> ready{0};
    Table* got[2] = {};
    TransCtl* trans[2] = {begin(), begin()};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; i++)
        ts.emplace_back([&, i] {
            Thd* thd = thd_create(9, 64 * 1024, true);
            bind_trans(trans[i]);
            ready++;
            while (ready < 2) std::this_thread::yield();
            try {
                got[i] = i == 0 ? open_table(DB, 0x100200, LOCK_S) : open_table(DB, "ONCE", LOCK_S, -1);
            } catch (const OMEx&) {}
            bind_trans(nullptr);
            thd_destroy(thd);
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(g_default_compiles.load(), 1);
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
}

TEST_F(TableOpenTest, NameFormsAndTheirErrors) {
    make(0x100300, "DEPT");
    struct Case {
        std::string text;
        int error;  // 0: no error
        bool found;
    } cases[] = {
        {"DEPT", 0, true},
        {"SYSDBA.DEPT", 0, true},
        {"NOPE", 0, false},              // unknown: null, callers report it
        {"SYSDBA.NOPE", 0, false},       //
        {"A.B.C", OBJ_NAME_ERR, false},  // two dots
        {"NOSCHEMA.DEPT", SCHEMA_NOT_EXIST, false},
        {std::string(407, 'T'), 0, false},             // fills the working copy: looked up
        {std::string(408, 'T'), OBJ_NAME_ERR, false},  // one byte more: refused, never cut
        {"SYSDBA." + std::string(500, 'T'), OBJ_NAME_ERR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " bytes)");
        Table* t = nullptr;
        int lvl = 0;
        EXPECT_EQ(raised([&] { t = open_table(DB, c.text.c_str(), LOCK_S, -1); }, &lvl), c.error);
        if (c.error) {
            EXPECT_EQ(lvl, ERR_LVL_ERROR);
        }
        EXPECT_EQ(t != nullptr, c.found);
        EXPECT_EQ(raised([&] { get_temp_table(c.text.c_str()); }),
                  c.error == OBJ_NAME_ERR || c.error == SCHEMA_NOT_EXIST ? c.error : 0);
    }
}

TEST_F(TableOpenTest, NoTableLeavesNoObjectLockAndAFailedLoadNoLoadLock) {
    TransCtl* c = begin();
    as(c);
    // Not a table in the registry, and nothing at all.
    add_obj(DB, 0x100400, "V1", 9);
    EXPECT_EQ(open_table(DB, 0x100400, LOCK_S), nullptr);
    EXPECT_FALSE(holds(table_obj_lock(DB, 0x100400)));
    EXPECT_EQ(open_table(DB, 0x100401, LOCK_X), nullptr);
    EXPECT_FALSE(holds(table_obj_lock(DB, 0x100401)));
    EXPECT_EQ(open_cached_table(DB, 0x100401, LOCK_S), nullptr);
    EXPECT_FALSE(holds(table_obj_lock(DB, 0x100401)));
    // A lock the transaction held before stays.
    ASSERT_NE(glock(table_obj_lock(DB, 0x100402), LOCK_S, -1), LOCK_NOT_GRANTED);
    EXPECT_EQ(open_table(DB, 0x100402, LOCK_S), nullptr);
    EXPECT_TRUE(holds(table_obj_lock(DB, 0x100402)));
    // A registry row without its catalog rows loads as null; the load lock is released.
    add_obj(DB, 0x100403, "GHOST");
    EXPECT_EQ(open_table(DB, 0x100403, LOCK_S), nullptr);
    EXPECT_FALSE(holds(db_load_lock(DB)));
    // A load that raises (the default compiler refuses) leaves the load lock released too.
    make(0x100404, "NODEFAULT");
    g_fake_ops.parse_default_val = table_load_ops_default.parse_default_val;
    EXPECT_EQ(raised([] { open_table(DB, "NODEFAULT", LOCK_S, -1); }), ERR_NO_SUPPORT);
    EXPECT_FALSE(holds(db_load_lock(DB)));
    EXPECT_EQ(cache_get_obj(DB, 0x100404), nullptr);
    EXPECT_EQ(_curr_thd->opening, nullptr);
    as(own);
    rollback(c);
}

TEST_F(TableOpenTest, TheLoadLockHeldBeforeStaysAndIsReleasedWhenTheCommandFails) {
    make(0x100500, "HELD");
    TransCtl* c = begin();
    as(c);
    ASSERT_NE(lock(db_load_lock(DB), LOCK_X, -1), LOCK_NOT_GRANTED);
    ASSERT_NE(open_table(DB, 0x100500, LOCK_S), nullptr);
    EXPECT_TRUE(holds(db_load_lock(DB)));  // not this open's to release
    unlock(db_load_lock(DB), LOCK_X);
    // The command-failure callback releases a load lock a failed command still holds.
    uint64_t id = db_load_lock(DB);
    ASSERT_NE(lock(id, LOCK_X, -1), LOCK_NOT_GRANTED);
    delay_unlock(&id, false);
    EXPECT_FALSE(holds(id));
    as(own);
    rollback(c);
}

TEST_F(TableOpenTest, AStaleDescriptorAndALoggedTableWithoutModifyKey) {
    make(0x100600, "STALE");
    Table* t = open_table(DB, 0x100600, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    t->stale = 1;
    int lvl = 0;
    EXPECT_EQ(raised([] { open_table(DB, 0x100600, LOCK_NONE); }, &lvl), ERR_TAB_CACHE_ERROR);
    EXPECT_EQ(lvl, ERR_LVL_ERROR);
    EXPECT_EQ(raised([] { open_table(DB, "STALE", LOCK_NONE, -1); }), ERR_TAB_CACHE_ERROR);
    t->stale = 0;
    // A table logged for change capture gets its modify key at the next open.
    t->reg_modify = REG_MODIFY_TAB;
    ASSERT_EQ(t->mkey_num, 0);
    EXPECT_EQ(open_table(DB, 0x100600, LOCK_NONE), t);
    EXPECT_EQ(t->mkey_num, 2);
}

TEST_F(TableOpenTest, ATableChangedThroughANoticeIsReopenedWithItsNewRows) {
    make(0x100700, "EMP");
    Table* t = open_table(DB, 0x100700, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pct_free, 10);
    change_table(0x100700, {{"PCTFREE", 40}});
    // Another node changed the table: the notice closes the cached copy.
    OMVar null_cell{};
    on_ddl_notify(DB, 0x100700, DDL_DROP_OBJ, 0, &null_cell);
    EXPECT_EQ(cache_get_obj(DB, 0x100700), nullptr);
    Table* u = open_table(DB, "EMP", LOCK_NONE, -1);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->pct_free, 40);
    EXPECT_EQ(g_default_compiles.load(), 2);
    // A rename re-keys the cached copy: the new name opens it without a load.
    reg_obj_info(DB, 1, 1, 0x100701, "STAFF", 5, false);
    delete_obj_info(DB, 0x100700);
    OMVar nn{};
    var_set_bytes(&nn, "STAFF", 5);
    on_ddl_notify(DB, 0x100700, DDL_RENAME_TAB, 0, &nn);
    EXPECT_STREQ(u->hdr.name, "STAFF");
    EXPECT_EQ(cache_get_obj(DB, 1, "STAFF"), &u->hdr);
    var_clear(&nn);
}

TEST_F(TableOpenTest, ATableOpenedByTheTransactionThatCreatedItIsGoneAfterItsRollback) {
    TransCtl* c = begin();
    as(c);
    // CREATE TABLE holds the new table's object lock in X while it writes the rows.
    ASSERT_NE(glock(table_obj_lock(DB, 0x100800), LOCK_X, -1), LOCK_NOT_GRANTED);
    make(0x100800, "NEWTAB");
    Table* t = open_table(DB, 0x100800, LOCK_X);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(cache_get_obj(DB, 1, "NEWTAB"), &t->hdr);
    as(own);
    rollback(c);
    EXPECT_EQ(cache_get_obj(DB, 0x100800), nullptr);
    EXPECT_EQ(cache_get_obj(DB, 1, "NEWTAB"), nullptr);
    // The rows went with the transaction: nothing opens.
    EXPECT_EQ(open_table(DB, 0x100800, LOCK_S), nullptr);
    EXPECT_EQ(open_table(DB, "NEWTAB", LOCK_S, -1), nullptr);
}

TEST_F(TableOpenTest, TheSessionsTemporaryTables) {
    _curr_thd->session = &dbc;
    auto temp = [&](int id, const char* name, int kind) {
        auto* t = static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
        t->hdr.mem = create_link_mem(cata_mem, true);
        t->hdr = OMDBObj{id, DB, 1, 1, 0, mc_strdup(t->hdr.mem, name), OBJ_TYPE_TABLE, 0, 0, 0, t->hdr.mem};
        t->temp_type = kind;
        add_session_temp_table(&dbc, t);
        return t;
    };
    // A session-local temporary table is found by name only while no catalog table has
    // that name; by id always, without locks.
    Table* local = temp(int(0xC0000001), "TMP", 1);
    EXPECT_EQ(open_table(DB, "TMP", LOCK_S, -1), local);
    EXPECT_EQ(open_table(DB, "SYSDBA.TMP", LOCK_S, -1), local);
    EXPECT_EQ(get_temp_table("TMP"), local);
    EXPECT_EQ(open_table(DB, int(0xC0000001), LOCK_X), local);
    EXPECT_FALSE(holds(table_obj_lock(DB, int(0xC0000001))));
    make(0x100900, "TMP");
    Table* shared = open_table(DB, "TMP", LOCK_S, -1);
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, local);
    // The session's instance of a global temporary table comes before the shared one.
    Table* inst = temp(0x100900, "TMP", 2);
    EXPECT_EQ(open_table(DB, "TMP", LOCK_S, -1), inst);
    // An instance whose global table no longer exists is closed when found by name.
    Table* stale = temp(0x100901, "OLDGT", 2);
    (void)stale;
    EXPECT_EQ(open_table(DB, "OLDGT", LOCK_S, -1), nullptr);
    EXPECT_EQ(get_temp_table("OLDGT"), nullptr);
    close_table(inst, 0);
    close_table(local, 0);
    EXPECT_EQ(dbc.temp_tables, nullptr);
}
