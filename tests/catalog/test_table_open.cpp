// test_table_open.cpp: opening, caching and closing tables on a temporary instance whose
// catalog rows are written with the column setters: one load per node under concurrency,
// the name forms and their errors, a stale descriptor, locks left behind (none), a table
// reopened after a change notice, a creation rolled back, the session's temporary tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/ddl_receive.h"
#include "catalog/tables/insert_ctls.h"
#include "catalog/tables/partition.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "storage/btree/btidx.h"
#include "table_fixture.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"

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
        {"A.B.C", ERR_OBJ_NAME_ERR, false},  // two dots
        {"NOSCHEMA.DEPT", ERR_SCHEMA_NOT_EXIST, false},
        {std::string(407, 'T'), 0, false},             // fills the working copy: looked up
        {std::string(408, 'T'), ERR_OBJ_NAME_ERR, false},  // one byte more: refused, never cut
        {"SYSDBA." + std::string(500, 'T'), ERR_OBJ_NAME_ERR, false},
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
                  c.error == ERR_OBJ_NAME_ERR || c.error == ERR_SCHEMA_NOT_EXIST ? c.error : 0);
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
    EXPECT_EQ(open_table(DB, "TMP", LOCK_NONE, -1), inst);
    EXPECT_EQ(open_table(DB, "SYSDBA.TMP", LOCK_NONE, -1), inst);
    // An instance whose global table no longer exists is closed when found by name.
    Table* stale = temp(0x100901, "OLDGT", 2);
    (void)stale;
    EXPECT_EQ(open_table(DB, "OLDGT", LOCK_S, -1), nullptr);
    EXPECT_EQ(get_temp_table("OLDGT"), nullptr);
    close_table(inst, 0);
    close_table(local, 0);
    EXPECT_EQ(dbc.temp_tables, nullptr);
}

// The receivers of notices that act on a cached table's descriptor: each changes the
// cached copy, or refuses when the thing it would change is not built.
TEST_F(TableOpenTest, NoticesActOnTheCachedDescriptor) {
    make(0x100a00, "NOTED");
    add_index(0x100a00, 0x100a01, "PK_NOTED", "\"ID\"", true, index_store(0x100a01));
    Table* t = open_table(DB, 0x100a00, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(length(t->indexes), 1);
    Index* pk = static_cast<Index*>(lfirst(t->indexes));
    EXPECT_TRUE(pk->ready);
    OMVar null_cell{};
    auto notice = [&](int action, int arg, OMVar* v = nullptr) { on_ddl_notify(DB, 0x100a00, action, arg, v); };

    // 36: statistics read again from the column rows.
    {
        Table* c = tab(SYSTAB_COLUMNS);
        OMVar kt = i4(0x100a00), kc = i4(1);
        CScan s(DB, c, "TABLE_ID", &kt, true);
        s.add_key("COL_NO", &kc);
        ASSERT_TRUE(s.begin() && s.next());
        Record* r = new_sys_record(c);
        set_field_r8(r, c, "REPET_RATE", 9.5);
        set_field_i4(r, c, "ANA_FLAG", 2);
        s.update(r);
    }
    notice(DDL_STATS, 0, &null_cell);
    EXPECT_DOUBLE_EQ(t->fields[1].repeat_rate, 9.5);
    // 37: the analyze settings (argument 0) or the columns' flags (argument 1).
    change_table(0x100a00, {{"ANA_POLICY", 3}, {"ANA_PERIOD", 77}});
    notice(DDL_STAT_CFG, 0, &null_cell);
    EXPECT_EQ(t->ana_policy, 3);
    EXPECT_EQ(t->ana_period, 77);
    EXPECT_EQ(t->fields[1].ana_flag, 0);
    notice(DDL_STAT_CFG, 1, &null_cell);
    EXPECT_EQ(t->fields[1].ana_flag, 2);

    // 59: an index's slow-modify flag.
    OMVar yes{};
    var_set_fixed(&yes, 1);
    yes.val.i1 = 1;
    notice(DDL_IDX_SLOW_MODIFY, 0x100a01, &yes);
    EXPECT_TRUE(pk->SLOW_MODIFY);
    // 12: one index reopened, kept not ready when asked; then all of them.
    OMVar keep{};
    var_set_fixed(&keep, 1);
    keep.val.i1 = 1;
    notice(DDL_REINDEX, 0x100a01, &keep);
    EXPECT_FALSE(pk->ready);
    notice(DDL_REINDEX, 0, &null_cell);
    EXPECT_TRUE(pk->ready);
    // 11: a new index loads from its row, with its unique-key constraint when named.
    add_index(0x100a00, 0x100a02, "UK_NAME", "\"NAME\"", false, index_store(0x100a02));
    OMVar cname{};
    var_set_bytes(&cname, "UK_NAME", 7);
    notice(DDL_CREATE_INDEX, 0x100a02, &cname);
    ASSERT_EQ(length(t->indexes), 2);
    EXPECT_NE(get_index(t, "UK_NAME"), nullptr);
    ASSERT_EQ(g_key_names.size(), 1u);
    EXPECT_EQ(g_key_names[0], "UK_NAME");
    EXPECT_EQ(length(t->constraints), 1);
    var_clear(&cname);

    // Until their catalogs install their receivers, trigger and row-policy notices are
    // refused, not ignored.
    for (int action : {DDL_OPEN_TRIGGER, DDL_REOPEN_TRIGGER, DDL_CLOSE_TRIGGER, DDL_OPEN_VPD, DDL_CLOSE_VPD}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(raised([&] { notice(action, 1, &null_cell); }), ERR_NO_SUPPORT);
    }

    // 26: the table is closed and opened again by name, from its changed rows.
    change_table(0x100a00, {{"PCTFREE", 55}});
    int loads = g_default_compiles;
    notice(DDL_ALTER_OBJ, 0, &null_cell);
    Table* u = reinterpret_cast<Table*>(cache_get_obj(DB, 0x100a00));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(g_default_compiles.load(), loads + 1);
    EXPECT_EQ(u->pct_free, 55);
}

// Insert controls built at load, and store reopening after a truncation elsewhere.
TEST_F(TableOpenTest, InsertControlsAtLoadAndStoresReopened) {
    uint32_t head = index_store(0x100b00);
    add_table(0x100b00, "HOT", 2, {{"HOTSPOT_NUM", 3}, {"GSTO_NO", int(head)}});
    add_two_cols(0x100b00);
    add_obj(DB, 0x100b00, "HOT");
    add_index(0x100b00, 0x100b01, "PK_HOT", "\"ID\"", true, index_store(0x100b01));
    Table* t = open_table(DB, 0x100b00, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->insert_ctls, nullptr);
    InsertCtl* c = t->insert_ctls[0];
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->count, 3);
    std::vector<uint32_t> chain;
    for (uint32_t n = head; n; n = get_next_gstore(n, nullptr)) chain.push_back(n);
    ASSERT_EQ(chain.size(), 3u);  // the chain grew to the hot-spot count
    EXPECT_EQ(std::vector<uint32_t>(c->stores, c->stores + 3), chain);
    // A table of hot-spot count 1 has none.
    make(0x100b10, "COLD");
    EXPECT_EQ(open_table(DB, 0x100b10, LOCK_NONE)->insert_ctls, nullptr);

    // 35: stores reopened, indexes reopened, the row count 0.
    t->record_num = 42;
    c->cursor = 2;
    Index* pk = static_cast<Index*>(lfirst(t->indexes));
    pk->ready = 0;
    OMVar null_cell{};
    on_ddl_notify(DB, 0x100b00, DDL_TRUNCATE, 0, &null_cell);
    EXPECT_EQ(t->record_num, 0);
    EXPECT_TRUE(pk->ready);
    EXPECT_EQ(c->cursor, 2);
    EXPECT_EQ(std::vector<uint32_t>(c->stores, c->stores + 3), chain);
}

TEST_F(TableOpenTest, SettingTheHashCacheKeyOfAnAlterStatement) {
    make(0x100c00, "CACHED");
    auto alter = [](const char* table, std::vector<const char*> cols) {
        auto* s = makeNode(AlterTableStmt, T_AlterTableStmt);
        s->table = const_cast<char*>(table);
        for (const char* c : cols) s->cache_keys = lappend(s->cache_keys, const_cast<char*>(c));
        return s;
    };
    auto hash_key = [] {
        OMVar k = i4(0x100c00);
        CScan s(DB, tab(SYSTAB_TABLES), "TABLE_ID", &k, false);
        return col(s, "CACHE_HASH_KEY");
    };
    _curr_thd->user_id = 1;
    set_cache_heap_data(alter("CACHED", {"ID", "NAME"}));
    EXPECT_EQ(hash_key(), std::vector<std::string>{"\"ID\",\"NAME\""});
    set_cache_heap_data(alter("CACHED", {}));
    EXPECT_EQ(hash_key(), std::vector<std::string>{"<null>"});

    Table* t = open_table(DB, 0x100c00, LOCK_NONE);
    struct Case {
        const char* what;
        const char* table;
        std::vector<const char*> cols;
        int error;
    } cases[] = {
        {"no such table", "NOPE", {"ID"}, ERR_TAB_NO_EXIST},
        {"a system table", "SYS_TABLES", {"TABLE_ID"}, ERR_SYS_TABLE_NO_ALTER},
        {"no such column", "CACHED", {"ID", "GONE"}, ERR_FIELD_NO_EXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(raised([&] { set_cache_heap_data(alter(c.table, c.cols)); }), c.error);
    }
    // A file, virtual or function table; a user without ALTER; auditing on (audited,
    // not refused).
    t->kind = TAB_FILE;
    EXPECT_EQ(raised([&] { set_cache_heap_data(alter("CACHED", {"ID"})); }), ERR_SPECIAL_TABLE_NO_ALTER);
    t->kind = TAB_HEAP;
    _curr_thd->user_id = 77;
    EXPECT_EQ(raised([&] { set_cache_heap_data(alter("CACHED", {"ID"})); }), ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    bool audit = g_enable_audit;
    g_enable_audit = true;
    EXPECT_EQ(raised([&] { set_cache_heap_data(alter("CACHED", {"ID"})); }), 0);
    g_enable_audit = audit;
    // A session-local temporary table of that name.
    _curr_thd->session = &dbc;
    auto* tmp = static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
    tmp->hdr = OMDBObj{int(0xC0000002), DB, 1, 1, 0, const_cast<char*>("LOCALTMP"), OBJ_TYPE_TABLE, 0, 0, 0, nullptr};
    tmp->temp_type = 1;
    add_session_temp_table(&dbc, tmp);
    EXPECT_EQ(raised([&] { set_cache_heap_data(alter("LOCALTMP", {"ID"})); }), ERR_TEMP_TABLE_NO_ALTER);
    remove_session_temp_table(&dbc, tmp);
    mc_free(tmp);
}

TEST_F(TableOpenTest, APartitionAddedOnAnotherNodeExtendsTheCachedTable) {
    add_table(0x100d00, "PT", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}}, {{"PARTI_KEY", "\"ID\""}});
    add_col(0x100d00, {0, "ID", "INTEGER"}, nullptr, nullptr, "0");
    add_col(0x100d00, {1, "NAME", "VARCHAR"});
    add_obj(DB, 0x100d00, "PT");
    // Real stores: loading counts the table's rows from their major copies.
    add_parti(0x100d00, 0, "P0", "10", {index_store(0x100d00)});
    add_parti(0x100d00, 1, "P1", "20", {index_store(0x100d00)});
    uint32_t p2 = index_store(0x100d00);
    add_index(0x100d00, 0x100d01, "LOC_IX", "\"ID\"", false, 0, 1, true);
    XVector<int> ids;
    XVector<unsigned> stores;
    // Not cached: nothing to do.
    EXPECT_EQ(on_extend_parti(2, DB, 0x100d00, 2, 2, "P2", "30", ids, stores), 1);
    Table* t = open_table(DB, 0x100d00, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->parti_num, 2);
    // Another old count: traced, nothing changes.
    stores.append(p2);
    EXPECT_EQ(on_extend_parti(2, DB, 0x100d00, 2, 3, "P2", "30", ids, stores), 0);
    EXPECT_NE(trace_text().find("table PT old_part_num(3) tab_part_num(2) new_part_name(P2) from node(2) failed"),
              std::string::npos);
    EXPECT_EQ(t->parti_num, 2);
    // The partition and the local index's part, in the stores' order.
    uint32_t ix = index_store(0x100d01);
    stores.append(ix);
    ids.append(0x100d01);
    EXPECT_EQ(on_extend_parti(2, DB, 0x100d00, 2, 2, "P2", "30", ids, stores), 1);
    ASSERT_EQ(t->parti_num, 3);
    EXPECT_STREQ(t->parti_names[2], "P2");
    EXPECT_EQ(t->parti_bounds[2][0].val.i4, 30);
    EXPECT_EQ(t->gsto_nos[2], p2);
    EXPECT_EQ(t->parti_online[0], 0b111);
    EXPECT_EQ(t->parti_rec_nums[2], 0);
    Index* idx = static_cast<Index*>(lfirst(t->indexes));
    ASSERT_EQ(idx->PARTI_NUM, 3);
    EXPECT_EQ(idx->slots[2].head, ix);
    EXPECT_EQ(idx->parti_names, t->parti_names);
    EXPECT_EQ(t->parti_bounds[1][0].val.i4, 20);  // the old partitions stay as they were
}

// Openers, a closer acting as DDL does (X object lock, then the drop notice) and notices
// that mark every cached table, all at once on a few tables: each opener sees a whole
// descriptor and every load is published once. Run under ThreadSanitizer too.
// Serial sequences as the schema-object catalog would cache them, and what closing asked
// of it.
Sequence g_seqs[2];
std::vector<OMDBObj*> g_closed_seqs;
int g_trigger_closes = 0;
Sequence* cached_seq(int db, int id) {
    Sequence* s = &g_seqs[id & 1];
    s->hdr.db_id = db;
    s->hdr.obj_id = id;
    s->hdr.obj_type = 8;
    s->hdr.name = const_cast<char*>(id & 1 ? "S_ODD" : "S_EVEN");
    return s;
}
int64_t no_next(Sequence*) { return 0; }
void no_ids(const Sequence*, int32_t*, int32_t*) {}
const SeqOps g_seq_ops = {cached_seq, no_next, no_ids, nullptr};
void record_seq_close(OMDBObj* o) { g_closed_seqs.push_back(o); }
void record_trigger_close(Table* t) {
    g_trigger_closes++;
    freeList(t->triggers);
    t->triggers = nullptr;
}

// A serial column's sequence outlives the table's descriptor in the cache, with its
// reserved block, so that a table opened again (after a rebuild or any reload) goes on
// from the last value given; only once its serial column was dropped does closing take
// it out of the cache.
TEST_F(TableOpenTest, ClosingFreesTriggersAndKeepsSerialSequencesUntilTheirColumnIsDropped) {
    constexpr int ID = 0x105000, SEQ_A = 0x105010, SEQ_B = 0x105011;
    make(ID, "SER");
    {  // ID serial on sequence SEQ_A; NAME serial on SEQ_B, which is not cached
        Table* c = tab(SYSTAB_COLUMNS);
        OMVar kt = i4(ID);
        CScan s(DB, c, "TABLE_ID", &kt, true);
        ASSERT_TRUE(s.begin());
        while (s.next()) {
            Record* r = new_sys_record(c);
            set_field_bool(r, c, "IS_SERIAL", true);
            set_field_i4(r, c, "SERIAL_ID", get_field_i4(&s, "COL_NO") == 0 ? SEQ_A : SEQ_B);
            s.update(r);
        }
    }
    seq_ops = &g_seq_ops;
    DdlNotifyOps ops = ddl_notify_ops_default;
    ops.close_sequence = record_seq_close;
    ops.close_table_triggers = record_trigger_close;
    ddl_notify_ops = &ops;
    g_closed_seqs.clear();
    g_trigger_closes = 0;
    g_seqs[0].dropped = false;
    Table* t = open_table(DB, ID, LOCK_S);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->fields[0].serial_seq, &g_seqs[0]);
    cache_add_obj(DB, 1, "S_EVEN", &g_seqs[0].hdr);
    t->triggers = lappend(nullptr, t);  // an attached trigger record stands here
    close_table(t, 1);                  // keep: the descriptor stays for the caller
    EXPECT_EQ(g_trigger_closes, 1);
    EXPECT_EQ(t->triggers, nullptr);
    EXPECT_TRUE(g_closed_seqs.empty()) << "a live serial sequence stays cached with its block";
    EXPECT_EQ(cache_get_obj(DB, SEQ_A), &g_seqs[0].hdr);
    EXPECT_EQ(t->fields[0].serial_seq, nullptr);
    EXPECT_EQ(t->fields[1].serial_seq, nullptr);
    free_table(t);

    // The column's sequence dropped: the table that closes next takes it out.
    t = open_table(DB, ID, LOCK_S);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->fields[0].serial_seq, &g_seqs[0]);
    cata_drop_serial(DB, SEQ_A);
    EXPECT_TRUE(g_seqs[0].dropped);
    close_table(t, 1);
    seq_ops = &seq_ops_default;
    ddl_notify_ops = &ddl_notify_ops_default;
    ASSERT_EQ(g_closed_seqs.size(), 1u) << "only the cached sequence is closed";
    EXPECT_EQ(g_closed_seqs[0], &g_seqs[0].hdr);
    EXPECT_EQ(cache_get_obj(DB, SEQ_A), nullptr);
    g_seqs[0].dropped = false;
    free_table(t);
}

TEST_F(TableOpenTest, ConcurrentOpensClosesAndNotices) {
    constexpr int TABLES = 3, OPENERS = 4, ROUNDS = 25;
    constexpr int BASE = 0x100e00;
    for (int i = 0; i < TABLES; i++) make(BASE + i, ("CONC" + std::to_string(i)).c_str());
    std::vector<TransCtl*> trans;
    for (int i = 0; i < OPENERS + 2; i++) trans.push_back(begin());
    std::atomic<int> bad{0}, errors{0};
    std::atomic<bool> stop{false};
    auto in_thread = [&](int i, const std::function<void()>& body) {
        return std::thread([&, i, body] {
            Thd* thd = thd_create(9, 64 * 1024, true);
            thd->db_id = DB;
            thd->schema_id = 1;
            bind_trans(trans[size_t(i)]);
            try {
                body();
            } catch (const OMEx&) {
                errors++;
            }
            bind_trans(nullptr);
            thd_destroy(thd);
        });
    };
    std::vector<std::thread> ts;
    for (int o = 0; o < OPENERS; o++)
        ts.push_back(in_thread(o, [&, o] {
            for (int r = 0; r < ROUNDS; r++) {
                int id = BASE + (o + r) % TABLES;
                Table* t = r % 2 ? open_table(DB, id, LOCK_S)
                                 : open_table(DB, ("CONC" + std::to_string(id - BASE)).c_str(), LOCK_S, -1);
                if (!t || t->hdr.obj_id != id || t->field_num != 2 || !t->fields[1].name) bad++;
                gunlock(table_obj_lock(DB, id), LOCK_S);
            }
        }));
    ts.push_back(in_thread(OPENERS, [&] {
        OMVar null_cell{};
        for (int r = 0; r < ROUNDS / 2; r++) {
            int id = BASE + r % TABLES;
            glock(table_obj_lock(DB, id), LOCK_X, -1);
            on_ddl_notify(DB, id, DDL_DROP_OBJ, 0, &null_cell);
            gunlock(table_obj_lock(DB, id), LOCK_X);
        }
    }));
    ts.push_back(in_thread(OPENERS + 1, [&] {
        OMVar null_cell{};
        while (!stop) {
            on_ddl_notify(DB, 0, DDL_REG_MODIFY_DB, 0, &null_cell);
            on_ddl_notify(DB, 0, DDL_UNREG_MODIFY_DB, 0, &null_cell);
        }
    }));
    for (int i = 0; i <= OPENERS; i++) ts[size_t(i)].join();
    stop = true;
    ts.back().join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(errors.load(), 0);
    // Whatever stayed cached is on the opened list exactly once.
    for (int i = 0; i < TABLES; i++) {
        if (OMDBObj* o = cache_get_obj(DB, BASE + i)) {
            EXPECT_TRUE(on_opened_list(reinterpret_cast<Table*>(o)));
        }
    }
}

// A name opener asks the registry before it holds any lock on the table, while a drop
// notice may close and free the cached descriptor at that moment. The registry copies its
// answer while the cache still holds the object: the notice's removal waits for the copy,
// so the opener never reads a freed descriptor (a wrong id, 191 from the load, or a
// wrong table).
TEST_F(TableOpenTest, ARegistryAnswerFromTheCacheIsCopiedBeforeANoticeCanFreeIt) {
    constexpr int ID = 0x100f00;
    make(ID, "RACED");
    Table* t = open_table(DB, ID, LOCK_S);
    ASSERT_NE(t, nullptr);
    gunlock(table_obj_lock(DB, ID), LOCK_S);
    const char* at = "catalog.registry.cached_copy.at";
    const char* go = "catalog.registry.cached_copy.go";
    unlink(at);
    unlink(go);
    setenv("SV_FAULTS", "catalog.registry.cached_copy:pause", 1);
    init_fault_points();
    TransCtl* trans[2] = {begin(), begin()};
    ObjInfo got{};
    std::string got_name;
    std::atomic<bool> dropped{false};
    auto in_thread = [&](int i, const std::function<void()>& body) {
        return std::thread([&, i, body] {
            Thd* thd = thd_create(9, 64 * 1024, true);
            thd->db_id = DB;
            thd->schema_id = 1;
            bind_trans(trans[i]);
            body();
            bind_trans(nullptr);
            thd_destroy(thd);
        });
    };
    std::thread opener = in_thread(0, [&] {
        got = get_obj_info(DB, 0, "RACED");
        if (got.name) got_name = got.name;
    });
    for (int i = 0; i < 1000 && access(at, F_OK) != 0; i++) usleep(10 * 1000);
    bool reached = access(at, F_OK) == 0;
    EXPECT_TRUE(reached) << "the registry never answered from the cache";
    std::thread notifier = in_thread(1, [&] {
        OMVar null_cell{};
        on_ddl_notify(DB, ID, DDL_DROP_OBJ, 0, &null_cell);
        dropped = true;
    });
    usleep(100 * 1000);
    EXPECT_FALSE(dropped.load()) << "the descriptor left the cache while the registry was copying it";
    if (FILE* f = fopen(go, "w")) fclose(f);
    opener.join();
    notifier.join();
    unsetenv("SV_FAULTS");
    init_fault_points();
    unlink(at);
    unlink(go);
    EXPECT_TRUE(dropped.load());
    EXPECT_EQ(got.type, OBJ_TYPE_TABLE);
    EXPECT_EQ(got.obj_id, ID);
    EXPECT_EQ(got_name, "RACED");
    EXPECT_EQ(cache_get_obj(DB, ID), nullptr);
}
