// test_ddl_drop.cpp: DROP through run_command on a real catalog: a table dropped with
// its stores after the commit, IF EXISTS, the DROP DATABASE checks and locks, DROP USER
// of oneself, the kinds without a drop refused, the DDL lock held by the kinds that take
// it and released with a failed statement; and ALTER TRIGGER ... ENABLE / DISABLE.
#include <gtest/gtest.h>

#include "catalog/drops/auth_drop.h"
#include "catalog/drops/database_drop.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "ddl_fixture.h"
#include "storage/gstore/gstore.h"

namespace {

// Checks DROP and ALTER TRIGGER by letting the statements run for real while the operations behind
// them are replaced by fakes. Each fake appends its name and arguments to a shared list, so a test
// can compare which operations were reached, in what order and with what values, and an empty list
// proves a refusal came first. The fixture swaps in copies of the operation tables, clears the
// shared state before each test and restores the globals afterwards. DROP TABLE has no fake here
// and works on the catalog and the stores themselves.
std::vector<std::string> g_calls;
// Set by f_view at the moment it is called, since the lock is gone again by the time run()
// returns.
bool g_ddl_lock_held = false;
// The result f_drop_db hands back; false makes DROP DATABASE end in ERR_DROP_DB.
bool g_drop_db_ok = true;

// The call and the lock state are noted before the error is raised, so both can be read after the
// statement has failed.
void f_view(int, const char* name, int cascade) {
    g_calls.push_back(std::string("drop_view(") + name + "," + std::to_string(cascade) + ")");
    g_ddl_lock_held = DdlCataTest::holds(DDL_LOCK_DB | 1);
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
void f_user(int, const char* name, bool, int cascade) {
    g_calls.push_back(std::string("drop_user(") + name + "," + std::to_string(cascade) + ")");
}
void f_db(const char* what, int db) { g_calls.push_back(std::string(what) + "(" + std::to_string(db) + ")"); }
void f_jobs(int db) { f_db("jobs_off", db); }
void f_close(int db) { f_db("close_dbcs", db); }
void f_modify(int db) { f_db("drop_modify_info", db); }
// The change-capture record a statement sends: kind, database, schema, object type, object, text.
void f_modi_ddl(int kind, int db, int schema, int obj_type, int obj_id, const char* sql) {
    // A drop of database 5 is recorded as modi_ddl(17,5,0,1,5,DROP DATABASE OTHER): kind 17,
    // database 5, schema 0, object type 1, object 5, then the text.
    g_calls.push_back("modi_ddl(" + std::to_string(kind) + "," + std::to_string(db) + "," + std::to_string(schema) + "," +
                      std::to_string(obj_type) + "," + std::to_string(obj_id) + "," + sql + ")");
}
void f_online(const char* name, bool on) { g_calls.push_back(std::string("online(") + name + "," + (on ? "1" : "0") + ")"); }
bool f_drop_db(int db) {
    f_db("drop_database", db);
    return g_drop_db_ok;
}
// For BAD the error is only recorded and the function returns normally, unlike f_view, so the
// statement itself has to notice it.
void f_trigger(int, const char* name, bool enable) {
    g_calls.push_back(std::string("enable_trigger(") + name + "," + (enable ? "1" : "0") + ")");
    if (strcmp(name, "BAD") == 0) set_error(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

struct DdlDropTest : DdlCataTest {
    NamedDropOps ops{};
    TableChgOps chg{};
    const TableChgOps* saved_chg = nullptr;
    int saved_timeout = 0;
    void start() override {
        DdlCataTest::start();
        g_calls.clear();
        g_drop_db_ok = true;
        g_ddl_lock_held = false;
        // Starting from a full copy of the defaults keeps every entry that is not replaced below
        // working as usual.
        ops = named_drop_ops_default;
        ops.drop_view = f_view;
        ops.sys_drop_user = f_user;
        ops.set_all_job_disable = f_jobs;
        ops.set_database_online = f_online;
        ops.close_all_dbcs = f_close;
        ops.drop_database = f_drop_db;
        ops.drop_all_modify_info = f_modify;
        ops.enable_trigger = f_trigger;
        // The global now points into this fixture object, so TearDown must redirect it before the
        // object is destroyed.
        named_drop_ops = &ops;
        saved_chg = table_chg_ops;
        chg = *table_chg_ops;
        chg.modi_send_ddl = f_modi_ddl;
        table_chg_ops = &chg;
        saved_timeout = g_ddl_timeout;
        // Bounds the wait for a DDL lock, so that the test with a lock held elsewhere ends with an
        // error.
        g_ddl_timeout = 100;
    }
    void TearDown() override {
        named_drop_ops = &named_drop_ops_default;
        table_chg_ops = saved_chg;
        g_ddl_timeout = saved_timeout;
        // The database checks switch the session between databases; the base teardown should find
        // it back in DB.
        _curr_thd->db_id = DB;
        DdlCataTest::TearDown();
    }
    // A store key has the database id in the upper 32 bits and the object id in the lower:
    // database 1 and table 0x101000 give 0x100101000. The widening to 64 bits must come before the
    // shift, or the database id would be lost.
    static bool in_use(uint32_t store, int id) { return check_gstore_obj_key(store, uint64_t(DB) << 32 | uint32_t(id)); }
    void add_database(int id, const char* name) {
        committed([&] {
            DBLimits lim{};
            reg_database(id, name, 1, "DEFAULT", "DEFAULT", "", lim, 0);
        });
    }
};

TEST_F(DdlDropTest, DropTableRemovesItsRowsAndDropsItsStoreAfterTheCommit) {
    uint32_t heap = 0;
    committed([&] { heap = make_table(0x101000, "EMP"); });
    // Without this check the later "not in use" could pass simply because the store never belonged
    // to the table.
    ASSERT_TRUE(in_use(heap, 0x101000));
    begin_trans(false, false);
    ASSERT_TRUE(own->active);
    EXPECT_EQ(run("DROP TABLE EMP"), 0);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x101000), 0);
    EXPECT_EQ(sys_rows(SYSTAB_COLUMNS, "TABLE_ID", 0x101000), 0);
    EXPECT_EQ(get_obj_info(DB, 0, "EMP").type, 0);
    // No store is left waiting for its delayed drop, and the next line confirms that the heap is
    // really gone.
    EXPECT_EQ(delay_gstore_count(), 0);
    EXPECT_FALSE(in_use(heap, 0x101000));
    // the session's transaction was open before and is open again
    EXPECT_TRUE(own->active);
    // The table is already dropped, so IF EXISTS turns the error of the next line into success.
    EXPECT_EQ(run("DROP TABLE IF EXISTS EMP"), 0);
    EXPECT_EQ(run("DROP TABLE EMP"), ERR_TAB_NO_EXIST);
}

TEST_F(DdlDropTest, AFailedDropReleasesTheDdlLockAndTheKindsWithoutADropAreRefused) {
    EXPECT_EQ(run("DROP VIEW V1 CASCADE"), ERR_NO_SUPPORT);
    EXPECT_EQ(g_calls, std::vector<std::string>{"drop_view(V1,1)"});
    // The two checks belong together: the lock was held while the drop ran and is free once the
    // statement has failed.
    EXPECT_TRUE(g_ddl_lock_held);
    EXPECT_FALSE(holds(DDL_LOCK_DB | 1));
    g_calls.clear();
    // a tablespace or a context has no drop: refused, never reported as done
    for (const char* sql : {"DROP TABLESPACE TS1", "DROP CONTEXT C1"}) EXPECT_EQ(run(sql), ERR_NO_SUPPORT) << sql;
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(DdlDropTest, DropDatabaseChecksInOrder) {
    add_database(5, "OTHER");
    struct Case {
        const char* sql;
        int db;
        int err;
    };
    // The cases fix the order of the checks. SYSTEM is refused by name first, in any letter case
    // and even from database 5; only then does being outside the system database matter, as for
    // OTHER; an unknown name is reported last.
    const Case cases[] = {
        {"DROP DATABASE system", 1, ERR_DROP_SYS_DB},
        {"DROP DATABASE \"sYsTeM\"", 1, ERR_DROP_SYS_DB},
        {"DROP DATABASE SYSTEM", 5, ERR_DROP_SYS_DB},
        {"DROP DATABASE OTHER", 5, ERR_NEED_SYS_DB},
        {"DROP DATABASE NOSUCH", 1, ERR_DB_NO_EXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        _curr_thd->db_id = c.db;
        EXPECT_EQ(run(c.sql), c.err);
    }
    _curr_thd->db_id = DB;
    EXPECT_TRUE(g_calls.empty());

    g_drop_db_ok = false;
    EXPECT_EQ(run("DROP DATABASE OTHER"), ERR_DROP_DB);
    // The failed attempt has already recorded calls, which would otherwise precede those of the
    // successful run.
    g_calls.clear();
    g_drop_db_ok = true;
    // the statement's text travels in the change-capture record of the drop
    const char* saved_sql = _curr_thd->cur_sql;
    _curr_thd->cur_sql = "DROP DATABASE OTHER";
    EXPECT_EQ(run("DROP DATABASE OTHER"), 0);
    _curr_thd->cur_sql = saved_sql;
    // Jobs stop, the database goes offline and its connections close before the drop; the capture
    // record and the clean-up of modification data follow only after it.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"jobs_off(5)", "online(OTHER,0)", "close_dbcs(5)",
                                                  "drop_database(5)",
                                                  "modi_ddl(17,5,0,1,5,DROP DATABASE OTHER)", "drop_modify_info(5)"}));
}

TEST_F(DdlDropTest, DropDatabaseWhoseLockIsNotGrantedInTimeFailsWith874) {
    add_database(5, "OTHER");
    TransCtl* holder = begin();
    as(holder);
    // A second transaction takes the exclusive lock on database 5, the key the drop needs; a
    // nonzero result means it was granted.
    ASSERT_NE(glock(DDL_LOCK_DB | 5, LOCK_X, -1), 0);
    // Back to the session's own transaction, so that the drop competes with the holder instead of
    // running as it.
    as(own);
    EXPECT_EQ(run("DROP DATABASE OTHER"), ERR_RESOURCE_BUSY);
    // The lock comes before the first operation, so a timeout leaves jobs and connections
    // untouched.
    EXPECT_TRUE(g_calls.empty());
    commit(holder);
}

TEST_F(DdlDropTest, DropUserOfOneselfIsRefusedAfterThePrivilegeCheck) {
    EXPECT_EQ(run("DROP USER SYSDBA"), ERR_DROP_SELF);
    EXPECT_TRUE(g_calls.empty());
    // No SCOTT is created here: the statement leaves the existence check to the catalog operation,
    // which the fake replaces.
    EXPECT_EQ(run("DROP USER SCOTT CASCADE"), 0);
    EXPECT_EQ(g_calls, std::vector<std::string>{"drop_user(SCOTT,1)"});
}

TEST_F(DdlDropTest, AlterTriggerEnablesDisablesAndRaisesARecordedError) {
    EXPECT_EQ(run("ALTER TRIGGER TR1 DISABLE"), 0);
    EXPECT_EQ(run("ALTER TRIGGER TR1 ENABLE"), 0);
    // With neither ENABLE nor DISABLE the trigger is enabled, as the third recorded call shows.
    EXPECT_EQ(run("ALTER TRIGGER TR1"), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"enable_trigger(TR1,0)", "enable_trigger(TR1,1)",
                                                  "enable_trigger(TR1,1)"}));
    EXPECT_EQ(run("ALTER TRIGGER BAD ENABLE"), ERR_NO_SUPPORT);
    // inside a trigger nothing runs
    _curr_thd->trig_depth = 1;
    g_calls.clear();
    EXPECT_EQ(run("ALTER TRIGGER TR1 ENABLE"), ERR_TRIG_NO_DDL);
    // The depth belongs to the session and would block later DDL if it stayed at 1.
    _curr_thd->trig_depth = 0;
    EXPECT_TRUE(g_calls.empty());
}

}  // namespace
