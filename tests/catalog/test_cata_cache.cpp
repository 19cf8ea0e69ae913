// test_cata_cache.cpp: the catalog cache on a temporary instance: key families and the
// catalog-case rule, objects, schemas, synonyms, temporary-table records, databases,
// tables being opened, the loading list, one load per object under concurrency, the
// undo of a publication, the listener registry and the change notices.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "cata_fixture.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/ddl_receive.h"
#include "catalog/registry/registry.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "txn/lock/lock.h"
#include "types/seams/binding_cache.h"

namespace {

constexpr int DB = 1;

// A catalog table descriptor in cata_mem with its own memory and named columns.
Table* make_table(int id, const char* name, int schema = 1, std::vector<const char*> cols = {"C1", "C2"}) {
    auto* t = static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
    t->hdr.mem = create_link_mem(cata_mem, true);
    t->hdr.obj_id = id;
    t->hdr.db_id = DB;
    t->hdr.schema_id = schema;
    t->hdr.owner_id = 1;
    t->hdr.obj_type = OBJ_TYPE_TABLE;
    t->hdr.name = mc_strdup(t->hdr.mem, name);
    t->field_num = int32_t(cols.size());
    t->fields = static_cast<TField*>(mc_alloc0(t->hdr.mem, sizeof(TField) * cols.size()));
    for (size_t i = 0; i < cols.size(); i++) t->fields[i].name = mc_strdup(t->hdr.mem, cols[i]);
    return t;
}

std::vector<uint16_t> listeners_of(int db, int id) {
    std::vector<uint16_t> v;
    get_listen_tab(0, db, id, v);
    return v;
}

OMVar text_value(const char* s) {
    OMVar v{};
    var_set_bytes(&v, s, uint32_t(strlen(s)));
    return v;
}

// Records what the notice receivers were asked to do.
struct Calls {
    std::vector<std::string> log;
};
Calls* calls = nullptr;
void rec(const std::string& s) {
    if (calls) calls->log.push_back(s);
}

struct CacheTest : CataTest {
    Calls seen;
    DdlNotifyOps ops = ddl_notify_ops_default;
    bool saved_caps_flag = g_cata_caps;

    void start() override {
        CataTest::start();
        calls = &seen;
        ops.close_table = [](Table* t, int keep) { rec("close " + std::string(t->hdr.name) + (keep ? " keep" : "")); };
        ops.reopen_table_stores = [](Table* t) { rec("stores " + std::string(t->hdr.name)); };
        ops.reopen_table = [](int, int, const char* n) { rec("reopen " + std::string(n)); };
        ddl_notify_ops = &ops;
    }
    void TearDown() override {
        ddl_notify_ops = &ddl_notify_ops_default;
        calls = nullptr;
        g_cata_caps = saved_caps_flag;
        cata_cache_test_reset();
        CataTest::TearDown();
    }
};

}  // namespace

TEST_F(CacheTest, NamesFoldInKeysWhileCatalogCaseIsOn) {
    struct Case {
        bool caps;
        const char* stored;
        const char* asked;
        bool found;
    } cases[] = {
        {true, "Emp", "EMP", true},  {true, "Emp", "emp", true},  {false, "Emp", "EMP", false},
        {false, "Emp", "Emp", true}, {false, "EMP", "EMP", true}, {true, "EMP1", "EMP", false},
    };
    int id = 0x100100;
    for (const Case& c : cases) {
        g_cata_caps = c.caps;
        Table* t = make_table(++id, c.stored);
        ASSERT_TRUE(cache_add_obj(DB, 1, c.stored, &t->hdr));
        EXPECT_EQ(cache_get_obj(DB, 1, c.asked) == &t->hdr, c.found)
            << c.stored << " / " << c.asked << " caps " << c.caps;
        EXPECT_EQ(cache_get_obj(DB, 2, c.stored), nullptr);  // another schema
        EXPECT_EQ(cache_get_obj(2, 1, c.stored), nullptr);   // another database
        EXPECT_EQ(cache_remove_obj(DB, id), &t->hdr);
    }
    // Schema and database names fold whatever the setting, as their rows are matched.
    g_cata_caps = false;
    auto* s = static_cast<Schema*>(mc_alloc0(cata_mem, sizeof(Schema)));
    *s = Schema{DB, 1, 0x100200, "Sales", 0};
    ASSERT_TRUE(cache_add_schema(DB, "Sales", s));
    EXPECT_EQ(cache_get_schema_id(DB, "SALES"), 0x100200);
}

TEST_F(CacheTest, ObjectsUnderBothKeysAdjustedAndRemoved) {
    Table* a = make_table(0x100001, "ORDERS");
    Table* b = make_table(0x100001, "OTHER");  // the same id: its id key is not free
    EXPECT_TRUE(cache_add_obj(DB, 1, "ORDERS", &a->hdr));
    EXPECT_EQ(listeners_of(DB, 0x100001), std::vector<uint16_t>{uint16_t(my_node_id)});
    EXPECT_FALSE(cache_add_obj(DB, 1, "OTHER", &b->hdr));
    EXPECT_EQ(cache_get_obj(DB, 0x100001), &a->hdr);
    EXPECT_EQ(cache_get_obj(DB, 1, "OTHER"), &b->hdr);
    EXPECT_EQ(cache_remove_obj(DB, 1, "OTHER"), &b->hdr);
    EXPECT_EQ(cache_get_obj(DB, 0x100001), &a->hdr);  // only b's own key went

    // Owner change: the name key moves to another schema; the id key stays.
    EXPECT_TRUE(cache_adj_obj(DB, 1, "ORDERS", 7));
    EXPECT_EQ(cache_get_obj(DB, 1, "ORDERS"), nullptr);
    EXPECT_EQ(cache_get_obj(DB, 7, "ORDERS"), &a->hdr);
    // Rename; a rename onto a taken key changes nothing.
    EXPECT_TRUE(cache_adj_obj(DB, 7, "ORDERS", "ORDERS2"));
    EXPECT_EQ(cache_get_obj(DB, 7, "ORDERS2"), &a->hdr);
    Table* c = make_table(0x100003, "TAKEN", 7);
    cache_add_obj(DB, 7, "TAKEN", &c->hdr);
    EXPECT_FALSE(cache_adj_obj(DB, 7, "ORDERS2", "TAKEN"));
    EXPECT_FALSE(cache_adj_obj(DB, 7, "MISSING", "X"));
    EXPECT_EQ(cache_get_obj(DB, 7, "ORDERS2"), &a->hdr);
    // Removal by id takes the renamed name key too and ends the registration.
    EXPECT_EQ(cache_remove_obj(DB, 0x100001), &a->hdr);
    EXPECT_EQ(cache_get_obj(DB, 7, "ORDERS2"), nullptr);
    EXPECT_EQ(cache_remove_obj(DB, 0x100001), nullptr);
    EXPECT_TRUE(listeners_of(DB, 0x100001).empty());
    OMDBObj** objs = nullptr;
    EXPECT_EQ(cache_list_objs(DB, 7, &objs), 1);
    EXPECT_EQ(objs[0], &c->hdr);
    EXPECT_EQ(cache_list_objs(2, 0, &objs), 0);
}

TEST_F(CacheTest, TheLoadingListAndTheSessionsTemporaryTables) {
    Table* t = make_table(0x100010, "HALF");
    cata_push_loading(&t->hdr);
    EXPECT_EQ(cache_get_obj(DB, 0x100010), &t->hdr);
    EXPECT_EQ(cache_get_obj(DB, 1, "half"), &t->hdr);
    EXPECT_EQ(cache_get_obj(2, 0x100010), nullptr);
    cata_pop_loading(&t->hdr);
    EXPECT_EQ(cache_get_obj(DB, 0x100010), nullptr);

    static Table* temp;
    temp = make_table(0xC0000001, "TMP");
    CataSessionTempOps ops = {[](int, int, const char* n) { return strcmp(n, "TMP") == 0 ? temp : nullptr; },
                              [](int, int id) { return id == int(0xC0000001) ? temp : nullptr; }};
    cata_session_temp_ops = &ops;
    EXPECT_EQ(cache_get_obj(DB, 1, "TMP"), &temp->hdr);
    EXPECT_EQ(cache_get_obj(DB, int(0xC0000001)), &temp->hdr);
    cata_session_temp_ops = &cata_session_temp_ops_default;
}

TEST_F(CacheTest, SchemasSynonymsTemporaryRecordsAndTablesBeingOpened) {
    // Schemas: a second entry is refused; owner 0 counts as absent; removal by name
    // ends the registration, by id keeps it.
    auto* s = static_cast<Schema*>(mc_alloc0(cata_mem, sizeof(Schema)));
    *s = Schema{DB, 5, 0x100300, "HR", 1};
    ASSERT_TRUE(cache_add_schema(DB, "HR", s));
    auto* dup = static_cast<Schema*>(mc_alloc0(cata_mem, sizeof(Schema)));
    *dup = *s;
    EXPECT_FALSE(cache_add_schema(DB, "HR", dup));
    mc_free(dup);
    EXPECT_EQ(cache_get_schema_id(DB, "hr"), 0x100300);
    EXPECT_STREQ(cache_get_schema_name(DB, 0x100300), "HR");
    EXPECT_EQ(cache_get_schema_owner(DB, 0x100300), 5);
    EXPECT_TRUE(cache_get_schema_reg_modify(DB, 0x100300));
    EXPECT_FALSE(cache_get_schema_reg_modify(DB, 0x100301));
    cache_del_schema(DB, 0x100300);
    EXPECT_EQ(cache_get_schema_id(DB, "HR"), 0);
    EXPECT_EQ(listeners_of(DB, 0x100300).size(), 1u);
    auto* g = static_cast<Schema*>(mc_alloc0(cata_mem, sizeof(Schema)));
    *g = Schema{DB, 0, 0x100301, "GHOST", 0};
    ASSERT_TRUE(cache_add_schema(DB, "GHOST", g));
    EXPECT_EQ(cache_get_schema_id(DB, "GHOST"), 0);
    cache_del_schema(DB, "GHOST");
    EXPECT_TRUE(listeners_of(DB, 0x100301).empty());

    // Synonyms: the target comes back as a copy with its schema.
    auto* syn = static_cast<SynonymEntry*>(mc_alloc0(cata_mem, sizeof(SynonymEntry)));
    *syn = SynonymEntry{0x100400, DB, 1, 1, mc_strdup(cata_mem, "S1"), 3, mc_strdup(cata_mem, "ORDERS"), 0};
    ASSERT_TRUE(cache_add_synonym(DB, 1, "S1", syn));
    int target = 0;
    char* name = cache_get_synonym(DB, 1, "s1", target);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "ORDERS");
    EXPECT_NE(name, syn->target_name);
    EXPECT_EQ(target, 3);
    EXPECT_EQ(cache_remove_synonym(DB, 0x100400), syn);
    EXPECT_EQ(cache_get_synonym(DB, 1, "S1", target), nullptr);
    free_synonym_entry(syn);

    // Global temporary-table records by id, renamed in place.
    auto* r = static_cast<TempTabRec*>(mc_alloc0(cata_mem, sizeof(TempTabRec)));
    *r = TempTabRec{5, DB, 1, 0x100500, TAB_HEAP, mc_strdup(cata_mem, "GT"), 2, 0, nullptr};
    ASSERT_TRUE(cache_add_temp_tab(DB, 1, "GT", r));
    EXPECT_FALSE(cache_add_temp_tab(DB, 1, "GT", r));
    EXPECT_TRUE(cache_adj_temp_tab(DB, 0x100500, "GT2"));
    EXPECT_STREQ(cache_get_temp_tab(DB, 0x100500)->name, "GT2");
    EXPECT_EQ(cache_remove_temp_tab(DB, 0x100500), r);
    EXPECT_EQ(cache_get_temp_tab(DB, 0x100500), nullptr);
    free_temp_tab_rec(r);

    // Tables being opened: an older registration of the same id is replaced.
    Table* t1 = make_table(0x100600, "OPEN1");
    Table* t2 = make_table(0x100600, "OPEN1");
    Table* other = make_table(0x100600 + 128, "SAME_STRIPE");
    {
        MutexGuard m(cata_op_mutex(0x100600));
        cache_add_opening_tab(DB, 1, "OPEN1", t1);
        cache_add_opening_tab(DB, 1, "SAME_STRIPE", other);
        cache_add_opening_tab(DB, 1, "OPEN1", t2);
        EXPECT_EQ(cache_get_opening_tab(DB, 0x100600), t2);
        EXPECT_EQ(cache_get_opening_tab(2, 0x100600), nullptr);
        EXPECT_EQ(cache_remove_opening_tab(DB, 0x100600), t2);
        EXPECT_EQ(cache_remove_opening_tab(DB, 0x100600), nullptr);
        EXPECT_EQ(cache_get_opening_tab(DB, 0x100600 + 128), other);
    }
    EXPECT_EQ(cata_op_mutex(0x100600), cata_op_mutex(0x100600 + 128));
}

// The load path of an open by id: the cache, then the load lock, the cache again under
// it, then the load with the object on the thread's loading list.
TEST_F(CacheTest, TwoThreadsOpeningOneUncachedObjectLoadItOnce) {
    std::atomic<int> loads{0}, ready{0};
    pthread_mutex_t load_lock = PTHREAD_MUTEX_INITIALIZER;
    constexpr int ID = 0x100700;
    auto open = [&]() -> OMDBObj* {
        if (OMDBObj* o = cache_get_obj(DB, ID)) return o;
        MutexGuard g(&load_lock);
        if (OMDBObj* o = cache_get_obj(DB, ID)) return o;
        loads++;
        Table* t = make_table(ID, "ONCE");
        cata_push_loading(&t->hdr);
        EXPECT_EQ(cache_get_obj(DB, ID), &t->hdr);  // the half-built object finds itself
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cata_pop_loading(&t->hdr);
        cache_add_obj(DB, 1, "ONCE", &t->hdr);
        return &t->hdr;
    };
    OMDBObj* got[2] = {};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; i++)
        ts.emplace_back([&, i] {
            Thd* thd = thd_create(9, 64 * 1024, true);
            ready++;
            while (ready < 2) std::this_thread::yield();
            got[i] = open();
            thd_destroy(thd);
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
}

TEST_F(CacheTest, APublicationUnderAnXLockIsUndoneByRollback) {
    reg_catalog_undo_appliers();
    constexpr int ID = 0x100800;
    auto obj_lock = [](int id) { return 0x20ull << 56 | uint64_t(DB) << 32 | uint32_t(id); };
    // Under X: the rollback takes the object out and closes it.
    TransCtl* c = begin();
    as(c);
    ASSERT_NE(lock(obj_lock(ID), LOCK_X, -1), LOCK_NOT_GRANTED);
    Table* t = make_table(ID, "NEWTAB");
    cache_add_obj(DB, 1, "NEWTAB", &t->hdr);
    EXPECT_EQ(cache_get_obj(DB, ID), &t->hdr);
    rollback(c);
    EXPECT_EQ(cache_get_obj(DB, ID), nullptr);
    EXPECT_EQ(cache_get_obj(DB, 1, "NEWTAB"), nullptr);
    EXPECT_EQ(seen.log, std::vector<std::string>{"close NEWTAB"});
    // Under S (others may be using it): nothing is written and the object stays.
    TransCtl* d = begin();
    as(d);
    ASSERT_NE(lock(obj_lock(ID + 1), LOCK_S, -1), LOCK_NOT_GRANTED);
    Table* u = make_table(ID + 1, "SHARED");
    cache_add_obj(DB, 1, "SHARED", &u->hdr);
    rollback(d);
    EXPECT_EQ(cache_get_obj(DB, ID + 1), &u->hdr);
    // The applier on an object no longer cached changes nothing.
    uint8_t item[UNDO_OPEN_OBJ_SIZE] = {};
    put_u32le(item + 4, DB);
    put_u32le(item + 8, ID);
    EXPECT_TRUE(undo_open_obj(item, sizeof item));
    EXPECT_FALSE(undo_open_obj(item, 20));
}

TEST_F(CacheTest, NoticesOnACachedTable) {
    Table* t = make_table(0x100900, "EMP", 1, {"ID", "NAME", "PAY"});
    cache_add_obj(DB, 1, "EMP", &t->hdr);
    OMVar null_cell{};
    // 35: the stores are reopened.
    on_ddl_notify(DB, 0x100900, DDL_TRUNCATE, 0, &null_cell);
    // 28: the name key moves and the table is renamed.
    OMVar nn = text_value("STAFF");
    on_ddl_notify(DB, 0x100900, DDL_RENAME_TAB, 0, &nn);
    EXPECT_EQ(cache_get_obj(DB, 1, "EMP"), nullptr);
    EXPECT_EQ(cache_get_obj(DB, 1, "STAFF"), &t->hdr);
    EXPECT_STREQ(t->hdr.name, "STAFF");
    // 29: a column renamed; a column number out of range changes nothing.
    OMVar cn = text_value("FULL_NAME");
    on_ddl_notify(DB, 0x100900, DDL_RENAME_COL, 1, &cn);
    on_ddl_notify(DB, 0x100900, DDL_RENAME_COL, 3, &cn);
    EXPECT_STREQ(t->fields[1].name, "FULL_NAME");
    EXPECT_STREQ(t->fields[2].name, "PAY");
    // 18, 19: the table's own change-capture bit.
    on_ddl_notify(DB, 0x100900, DDL_REG_MODIFY_TAB, 0, &null_cell);
    EXPECT_EQ(t->reg_modify, REG_MODIFY_TAB);
    on_ddl_notify(DB, 0x100900, DDL_UNREG_MODIFY_TAB, 0, &null_cell);
    EXPECT_EQ(t->reg_modify, 0);
    // 14: every cached table of the database; a notice without value arrives as null.
    on_ddl_notify(DB, 0, DDL_REG_MODIFY_DB, 0, nullptr);
    EXPECT_EQ(t->reg_modify, REG_MODIFY_DB);
    // 32: closed and gone.
    on_ddl_notify(DB, 0x100900, DDL_DROP_OBJ, 0, &null_cell);
    EXPECT_EQ(cache_get_obj(DB, 0x100900), nullptr);
    EXPECT_EQ(cache_get_obj(DB, 1, "STAFF"), nullptr);
    EXPECT_TRUE(listeners_of(DB, 0x100900).empty());
    EXPECT_EQ(seen.log, (std::vector<std::string>{"stores EMP", "close STAFF"}));
    var_clear(&nn);
    var_clear(&cn);

    // 26: closed, then a table is opened again by name.
    Table* v = make_table(0x100901, "DEPT");
    cache_add_obj(DB, 1, "DEPT", &v->hdr);
    on_ddl_notify(DB, 0x100901, DDL_ALTER_OBJ, 1, &null_cell);
    EXPECT_EQ(cache_get_obj(DB, 0x100901), nullptr);
    EXPECT_EQ(seen.log.back(), "reopen DEPT");

    // The default close frees a table's descriptor and memory; a system table stays.
    ddl_notify_ops = &ddl_notify_ops_default;
    Table* w = make_table(0x100902, "GONE");
    cache_add_obj(DB, 1, "GONE", &w->hdr);
    on_ddl_notify(DB, 0x100902, DDL_DROP_OBJ, 0, &null_cell);
    EXPECT_EQ(cache_get_obj(DB, 0x100902), nullptr);
    Table* sys = sys_tables[SYSTAB_TABLES];
    close_obj(&sys->hdr, 0);
    EXPECT_STREQ(sys->hdr.name, "SYS_TABLES");
}

TEST_F(CacheTest, NoticesOnAnUncachedIdDropItsSynonymOrTemporaryRecord) {
    OMVar null_cell{};
    auto* syn = static_cast<SynonymEntry*>(mc_alloc0(cata_mem, sizeof(SynonymEntry)));
    *syn = SynonymEntry{0x100A00, DB, 1, 1, mc_strdup(cata_mem, "S"), 1, mc_strdup(cata_mem, "T"), 0};
    cache_add_synonym(DB, 1, "S", syn);
    auto* r = static_cast<TempTabRec*>(mc_alloc0(cata_mem, sizeof(TempTabRec)));
    *r = TempTabRec{5, DB, 1, 0x100A01, TAB_HEAP, mc_strdup(cata_mem, "GT"), 2, 0, nullptr};
    cache_add_temp_tab(DB, 1, "GT", r);
    int target = 0;
    for (int action : {int(DDL_DROP_OBJ), 99}) {  // a known action and one this node has no receiver for
        SCOPED_TRACE(action);
        on_ddl_notify(DB, 0x100A00, action, 0, &null_cell);
        EXPECT_EQ(cache_get_synonym(DB, 1, "S", target), nullptr);
        on_ddl_notify(DB, 0x100A01, action, 0, &null_cell);
        EXPECT_EQ(cache_get_temp_tab(DB, 0x100A01), nullptr);
        if (action == DDL_DROP_OBJ) {
            syn = static_cast<SynonymEntry*>(mc_alloc0(cata_mem, sizeof(SynonymEntry)));
            *syn = SynonymEntry{0x100A00, DB, 1, 1, mc_strdup(cata_mem, "S"), 1, mc_strdup(cata_mem, "T"), 0};
            cache_add_synonym(DB, 1, "S", syn);
            r = static_cast<TempTabRec*>(mc_alloc0(cata_mem, sizeof(TempTabRec)));
            *r = TempTabRec{5, DB, 1, 0x100A01, TAB_HEAP, mc_strdup(cata_mem, "GT"), 2, 0, nullptr};
            cache_add_temp_tab(DB, 1, "GT", r);
        }
    }
    // Schemas and databases: 9 drops the schema, 33 sets the encryptor, 6 drops the
    // descriptor (the next use reads the row again).
    auto* s = static_cast<Schema*>(mc_alloc0(cata_mem, sizeof(Schema)));
    *s = Schema{DB, 1, 0x100A10, "OPS", 0};
    cache_add_schema(DB, "OPS", s);
    on_ddl_notify(DB, 0x100A10, DDL_DROP_SCHEMA, 0, &null_cell);
    EXPECT_EQ(cache_get_schema_id(DB, "OPS"), 0);
    EXPECT_TRUE(listeners_of(DB, 0x100A10).empty());
    DBInfo info{};
    ASSERT_TRUE(load_db_info(DB, info));
    on_ddl_notify(DB, 0, DDL_SET_ENCRY, 7, &null_cell);
    EXPECT_EQ(cache_get_dbinfo(DB)->encryptor_id, 7);
    on_ddl_notify(DB, 0, DDL_ALTER_DB, 0, &null_cell);
    EXPECT_EQ(cache_get_dbinfo(DB), nullptr);
    EXPECT_STREQ(info.name, "SYSTEM");  // a copy handed out before stays readable
}

TEST_F(CacheTest, DatabaseDescriptorsLoadOnce) {
    auto db_open_lines = [this] {
        std::ifstream f(root + "/OMLOG/EVENT.LOG");
        std::stringstream ss;
        ss << f.rdbuf();
        std::string s = ss.str();
        int n = 0;
        for (size_t at = 0; (at = s.find("DB_OPEN", at)) != std::string::npos; at++) n++;
        return n;
    };
    cache_drop_dbinfo(DB);  // whatever the instance's creation loaded
    int before = db_open_lines();
    DBInfo a{}, b{}, c{};
    EXPECT_FALSE(cache_get_dbinfo(DB, a));
    ASSERT_TRUE(load_db_info(DB, a));
    ASSERT_TRUE(get_db_info("system", b));  // by name, any letter case
    ASSERT_TRUE(cata_lookup_ops->get_db_info(DB, c));
    EXPECT_EQ(db_open_lines(), before + 1);
    EXPECT_EQ(b.db_id, DB);
    EXPECT_STREQ(c.name, "SYSTEM");
    ASSERT_TRUE(cache_get_dbinfo(DB, c));
    EXPECT_EQ(cache_get_dbinfo(DB)->db_id, DB);
    EXPECT_EQ(listeners_of(DB, 0), std::vector<uint16_t>{uint16_t(my_node_id)});
    EXPECT_FALSE(load_db_info(77, a));
    EXPECT_FALSE(cache_get_db_reg_modify(DB));
    on_ddl_notify(DB, 0, DDL_REG_MODIFY_DB, 0, nullptr);
    EXPECT_TRUE(cache_get_db_reg_modify(DB));
}

TEST_F(CacheTest, ObjectInfoFindsTheSystemTable) {
    g_cata_caps = true;
    for (const char* name : {"SYS_TABLES", "sys_tables"}) {
        SCOPED_TRACE(name);
        ObjInfo o = get_obj_info(1, 1, name);
        EXPECT_EQ(o.type, OBJ_TYPE_TABLE);
        EXPECT_STREQ(o.name, "SYS_TABLES");
        EXPECT_EQ(o.obj_id, sys_tables[SYSTAB_TABLES]->hdr.obj_id);
        EXPECT_TRUE(o.is_sys);
    }
    EXPECT_EQ(get_obj_info(1, sys_tables[SYSTAB_TABLES]->hdr.obj_id).type, OBJ_TYPE_TABLE);
}

TEST_F(CacheTest, ListenersAreOnePerNodeAndNoticesReachOnlyOthers) {
    sys_reg_listener(1, DB, 0x100B00);
    sys_reg_listener(1, DB, 0x100B00);
    sys_reg_listener(2, DB, 0x100B00);
    sys_reg_listener(2, DB, 0x100B00 + LISTEN_TAB_SIZE);  // same bucket, another object
    EXPECT_EQ(listeners_of(DB, 0x100B00), (std::vector<uint16_t>{2, 1}));
    std::vector<uint16_t> others;
    get_listen_tab(1, DB, 0x100B00, others);
    EXPECT_EQ(others, std::vector<uint16_t>{2});
    sys_unreg_listener(3, DB, 0x100B00);  // absent: nothing
    // Only this node listens: nothing is sent. A listener that is not alive is skipped;
    // a live other node needs the cluster transport.
    CluNode saved = clu_nodes[2];
    clu_nodes[2].state = 0;
    EXPECT_EQ(ddl_notify(DB, 0x100B00, DDL_DROP_OBJ, 0, nullptr), 0);
    clu_nodes[2].state = NODE_STATE_ALIVE;
    EXPECT_EQ(raised([] { ddl_notify(DB, 0x100B00, DDL_DROP_OBJ, 0, nullptr); }), ERR_NO_SUPPORT);
    clu_nodes[2] = saved;
    rnt_on_node_dead(2);
    EXPECT_EQ(listeners_of(DB, 0x100B00), std::vector<uint16_t>{1});
    EXPECT_TRUE(listeners_of(DB, 0x100B00 + LISTEN_TAB_SIZE).empty());
    sys_unreg_listener(1, DB, 0x100B00);
    EXPECT_TRUE(listeners_of(DB, 0x100B00).empty());
}

TEST_F(CacheTest, BindingsAreKeptByTheirNames) {
    auto* op = reinterpret_cast<Operator*>(0x1000);
    auto* m = reinterpret_cast<Method*>(0x2000);
    auto* ag = reinterpret_cast<Aggre*>(0x3000);
    EXPECT_EQ(cache_get_operator("INTEGER", "+", "INTEGER"), nullptr);
    cache_add_operator("INTEGER", "+", "INTEGER", op);
    EXPECT_EQ(cache_get_operator("INTEGER", "+", "INTEGER"), op);
    EXPECT_EQ(cache_get_operator("INTEGER", "+", "BIGINT"), nullptr);
    // A missing operand is not cached (its name cannot tell it from an unnamed type).
    cache_add_operator("", "-", "INTEGER", op);
    EXPECT_EQ(cache_get_operator("", "-", "INTEGER"), nullptr);
    TType* i4 = get_sys_type(TYPE_I4);
    TType* vc = get_sys_type(TYPE_I8);
    ASSERT_TRUE(i4 && vc);
    List* args = lappend(lappend(nullptr, i4), vc);
    cache_add_method("SUBSTR", args, m);
    EXPECT_EQ(cache_get_method("SUBSTR", args), m);
    EXPECT_EQ(cache_get_method("SUBSTR", lappend(nullptr, i4)), nullptr);
    EXPECT_EQ(cache_get_method("SUBSTR", lappend(lappend(nullptr, vc), i4)), nullptr);
    cache_add_aggr("SUM", "INTEGER", ag);
    EXPECT_EQ(cache_get_aggr("SUM", "INTEGER"), ag);
    EXPECT_EQ(cache_get_aggr("SUM", "DOUBLE"), nullptr);
    // Keys past the short form's room (names differing only at their ends, one that
    // crosses the room's end) are told apart all the same.
    const std::string long_a(150, 'A'), long_b = std::string(149, 'A') + "B", edge(120, 'E');
    cache_add_operator(long_a.c_str(), "=", long_a.c_str(), op);
    EXPECT_EQ(cache_get_operator(long_a.c_str(), "=", long_a.c_str()), op);
    EXPECT_EQ(cache_get_operator(long_a.c_str(), "=", long_b.c_str()), nullptr);
    cache_add_operator(edge.c_str(), "<", "INTEGER", op);
    EXPECT_EQ(cache_get_operator(edge.c_str(), "<", "INTEGER"), op);
    EXPECT_EQ(cache_get_operator(edge.c_str(), "<", "INTEGEX"), nullptr);
}
