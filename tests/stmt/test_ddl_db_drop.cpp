// test_ddl_db_drop.cpp: DROP DATABASE through run_command with the catalog's own drops
// installed as at start: a database filled by statements run in it is dropped whole
// (every row of its id in every shared table, its stores after the commit, its sessions
// closed, its descriptor forgotten) while another database and the system database
// keep every row; a drop that fails late leaves every row, store and the online flag as
// they were; the name can be created again, empty.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/drops/database_drop.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/drops/schema_drop.h"
#include "catalog/drops/table_drop.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/schema_objects/domain.h"
#include "catalog/schema_objects/synonym.h"
#include "catalog/seams/anal_objs.h"
#include "catalog/security/security.h"
#include "catalog/stored_code/view.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/tables/table_load.h"
#include "core/threads/task_pool.h"
#include "ddl_fixture.h"
#include "sql/stored/stored_text.h"
#include "sql/stored/view_compile.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table_cons.h"

namespace {

std::vector<int> closed_dbs;
void record_close(int db) { closed_dbs.push_back(db); }
const DbSessionOps recording_sessions = {record_close};
void no_schema_reset(int, int) {}
int no_sessions(int, int) { return 0; }
const SchemaSessionOps quiet_sessions = {no_schema_reset, no_sessions};

// Rows of each stored table that carry a DB_ID, keyed by table name.
using RowCounts = std::map<std::string, int>;

struct DdlDbDropTest : DdlCataTest {
    const NamedDropOps* s_drops = nullptr;
    const DdlNotifyOps* s_notices = nullptr;
    const TableDropOps* s_tdrops = nullptr;
    const TableChgOps* s_chg = nullptr;
    const AnalObjsOps* s_anal = nullptr;
    const ValidityOps* s_validity = nullptr;
    const ViewCompileOps* s_compile = nullptr;
    const ConsTextOps* s_text = nullptr;
    const TableLoadOps* s_load = nullptr;
    const DbSessionOps* s_sessions = nullptr;
    const SchemaSessionOps* s_schema_sessions = nullptr;
    TableChgOps chg{};
    void start() override {
        DdlCataTest::start();
        s_drops = named_drop_ops;
        s_notices = ddl_notify_ops;
        s_tdrops = table_drop_ops;
        s_chg = table_chg_ops;
        s_anal = anal_objs_ops;
        s_validity = validity_ops;
        s_compile = view_compile_ops;
        s_text = cons_text_ops;
        s_load = table_load_ops;
        s_sessions = db_session_ops;
        s_schema_sessions = schema_session_ops;
        // the catalog's drops as the boot installs them
        install_view_ops();
        install_view_compile_ops();
        install_domain_ops();
        install_schema_drop_ops();
        install_synonym_ops();
        install_grant_ops();
        install_stored_text_ops();
        install_database_drop_ops();
        // no node gathers changes: the drop's change-capture record goes nowhere
        chg = *table_chg_ops;
        chg.modi_send_ddl = [](int, int, int, int, int, const char*) {};
        table_chg_ops = &chg;
        db_session_ops = &recording_sessions;
        schema_session_ops = &quiet_sessions;
        fs.dbc.heap = g_mem;
        closed_dbs.clear();
    }
    void TearDown() override {
        named_drop_ops = s_drops;
        ddl_notify_ops = s_notices;
        table_drop_ops = s_tdrops;
        table_chg_ops = s_chg;
        anal_objs_ops = s_anal;
        validity_ops = s_validity;
        view_compile_ops = s_compile;
        cons_text_ops = s_text;
        table_load_ops = s_load;
        db_session_ops = s_sessions;
        schema_session_ops = s_schema_sessions;
        in_db(DB);
        DdlCataTest::TearDown();
    }
    void in_db(int db) {
        _curr_thd->db_id = db;
        _curr_thd->schema_id = 1;
        fs.dbc.db_id = db;
    }
    static int id_of(const char* name) {
        OMVar k = text(name);
        CScan s(0, tab(SYSTAB_DATABASES), "DB_NAME", &k, false);
        return s.begin() && s.next() ? get_field_i4(&s, "DB_ID") : -1;
    }
    static bool db_online(int db) {
        OMVar k = i4(db);
        CScan s(0, tab(SYSTAB_DATABASES), "DB_ID", &k, false);
        return s.begin() && s.next() && get_field_bool(&s, "ONLINE");
    }
    static RowCounts rows_of(int db) {
        RowCounts out;
        for (int pos = 0; pos < SYS_STORED_NUM; pos++) {
            const SysTabDef& d = sys_tables_defs[pos];
            if (!d.name || strcmp(d.cols[0].name, "DB_ID") != 0) continue;
            CScan s(db, tab(pos), nullptr, nullptr, false);
            s.begin();
            if (int n = s.row_count()) out[d.name] = n;
        }
        return out;
    }
    static uint32_t table_store(int db, const char* name) {
        OMVar k = text(name);
        CScan s(db, tab(SYSTAB_TABLES), "TABLE_NAME", &k, false);
        return s.begin() && s.next() ? uint32_t(get_field_i4(&s, "GSTO_NO")) : 0;
    }
    static int table_id(int db, const char* name) {
        OMVar k = text(name);
        CScan s(db, tab(SYSTAB_TABLES), "TABLE_NAME", &k, false);
        return s.begin() && s.next() ? get_field_i4(&s, "TABLE_ID") : 0;
    }
    // A database made by CREATE DATABASE and filled by statements run in it.
    int filled_database(const char* name) {
        in_db(DB);
        EXPECT_EQ(run((std::string("create database ") + name).c_str()), 0);
        const int id = id_of(name);
        in_db(id);
        const char* stmts[] = {
            "create table t1(a integer primary key, b varchar(20))",
            "create index t1_b on t1(b)",
            "create table t2(x integer)",
            "create view v1 as select a, b from t1",
            "create sequence s1",
            "create synonym syn1 for t1",
            "create domain dom1 as integer",
            "create table t3(d dom1)",
            "create schema sch1",
            "create user u1 identified by 'Abc#1234x'",
        };
        for (const char* sql : stmts) EXPECT_EQ(run(sql), 0) << sql << ": " << _curr_thd->err_text;
        in_db(DB);
        return id;
    }
};

TEST_F(DdlDbDropTest, DropsEveryRowOfTheDatabaseAndNothingElse) {
    const int d1 = filled_database("D1");
    const int d2 = filled_database("D2");
    // rows no statement writes yet still belong to the database: the drop takes them too
    committed([&] {
        for (int db : {d1, d2})
            for (int pos : {SYSTAB_JOBS, SYSTAB_DBLINKS, SYSTAB_POLICIES, SYSTAB_BACKUP_PLANS}) {
                Record* r = new_sys_record(tab(pos));
                set_field_i4(r, tab(pos), "DB_ID", db);
                insert_table_row(tab(pos), r, 0);
            }
    });
    const RowCounts before1 = rows_of(d1), before2 = rows_of(d2), before_sys = rows_of(DB);
    for (const char* t : {"SYS_TABLES", "SYS_COLUMNS", "SYS_INDEXES", "SYS_VIEWS", "SYS_SEQUENCES", "SYS_SYNONYMS",
                          "SYS_DOMAINS", "SYS_SCHEMAS", "SYS_USERS", "SYS_OBJECTS", "SYS_JOBS", "SYS_DEPENDS"})
        EXPECT_GT(before1.count(t), 0u) << t;
    const uint32_t heap = table_store(d1, "T1");
    const int t1 = table_id(d1, "T1");
    ASSERT_NE(heap, 0u);
    ASSERT_TRUE(check_gstore_obj_key(heap, uint64_t(d1) << 32 | uint32_t(t1)));
    DBInfo info{};
    ASSERT_TRUE(get_db_info("D1", info));

    ASSERT_EQ(run("drop database d1"), 0);
    EXPECT_EQ(rows_of(d1), RowCounts{});
    EXPECT_EQ(id_of("D1"), -1);
    EXPECT_EQ(rows_of(d2), before2);
    EXPECT_EQ(rows_of(DB), before_sys);
    // the stores went after the commit
    EXPECT_EQ(delay_gstore_count(), 0);
    EXPECT_FALSE(check_gstore_obj_key(heap, uint64_t(d1) << 32 | uint32_t(t1)));
    // before the drop, and again once it is committed
    EXPECT_EQ(std::count(closed_dbs.begin(), closed_dbs.end(), d1), 2);
    EXPECT_EQ(std::find(closed_dbs.begin(), closed_dbs.end(), d2), closed_dbs.end());
    EXPECT_FALSE(cache_get_dbinfo("D1", info));
    EXPECT_FALSE(get_db_info("D1", info));
    EXPECT_EQ(cache_get_obj(d1, t1), nullptr);
    EXPECT_EQ(raised([] { login_database("D1", "SYSDBA", "x"); }), ERR_OPEN_DB_ERR);
    EXPECT_EQ(run("drop database d1"), ERR_DB_NO_EXIST);

    // the name is free, and the new database holds only what a new database holds
    ASSERT_EQ(run("create database d1"), 0);
    const int again = id_of("D1");
    EXPECT_NE(again, d1);
    in_db(again);
    EXPECT_EQ(get_obj_info(again, 0, "T1").type, 0);
    EXPECT_EQ(run("create table t1(a integer)"), 0);
}

TEST_F(DdlDbDropTest, ADropThatFailsLateChangesNothing) {
    const int d1 = filled_database("D1");
    // a package: its kind has no drop yet, so the drop stops after the tables went
    committed([&] { add_obj(d1, 0x1F0000, "K1", 18); });
    const RowCounts before = rows_of(d1);
    const uint32_t heap = table_store(d1, "T1");
    const int t1 = table_id(d1, "T1");
    EXPECT_EQ(run("drop database d1"), ERR_NO_SUPPORT);
    EXPECT_EQ(rows_of(d1), before);
    EXPECT_TRUE(db_online(d1));
    EXPECT_EQ(delay_gstore_count(), 0);
    EXPECT_TRUE(check_gstore_obj_key(heap, uint64_t(d1) << 32 | uint32_t(t1)));
    DBInfo info{};
    ASSERT_TRUE(get_db_info("D1", info));
    EXPECT_TRUE(info.online);
    // the database still works
    in_db(d1);
    EXPECT_EQ(run("create table t9(a integer)"), 0);
}

TEST_F(DdlDbDropTest, TheRecycleBinsTablesGoWithTheirStores) {
    const int d1 = filled_database("D1");
    const uint32_t heap = table_store(d1, "T2");
    const int t2 = table_id(d1, "T2");
    const bool saved = g_enable_recycle;
    g_enable_recycle = true;
    in_db(d1);
    ASSERT_EQ(run("drop table t2"), 0);
    g_enable_recycle = saved;
    in_db(DB);
    ASSERT_EQ(rows_of(d1).count("SYS_RECYCLER"), 1u);
    ASSERT_TRUE(check_gstore_obj_key(heap, uint64_t(d1) << 32 | uint32_t(t2)));
    ASSERT_EQ(run("drop database d1"), 0);
    EXPECT_EQ(rows_of(d1), RowCounts{});
    EXPECT_FALSE(check_gstore_obj_key(heap, uint64_t(d1) << 32 | uint32_t(t2)));
}

}  // namespace
