// test_ddl_db.cpp: CREATE and ALTER DATABASE, CREATE and ALTER TABLESPACE through
// run_command over a temporary instance: the refusals with their numbers and that they
// change nothing, the rows written, the new database's built-in accounts, a creation
// that fails late leaving neither rows nor cached entries, the altered database's
// sessions closed around the change, and data files made, added and resized.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/systables/script.h"
#include "core/base/cluster_facts.h"
#include "core/settings.h"
#include "ddl_fixture.h"
#include "storage/file/data_file.h"
#include "storage/space/tablespace.h"

namespace {

constexpr int PLAIN = 150;  // a user without any right

// One entry per close call, in call order, so tests can check both how often and for which
// database. It lives at file scope because the hook is a plain function pointer, and start()
// empties it since it outlives each fixture.
std::vector<int> closed_dbs;
void record_close(int db) { closed_dbs.push_back(db); }
const DbSessionOps recording_sessions = {record_close};

// Swaps the session-closing hook for the recorder and reads results by scanning SYS_DATABASES and
// SYS_USERS, so expectations see stored rows instead of cached descriptors.
struct DdlDbTest : DdlCataTest {
    const DbSessionOps* saved_sessions = nullptr;
    void start() override {
        DdlCataTest::start();
        // Kept so that TearDown can put the pointer back even when a test has installed yet
        // another set of operations, as the refusal test for ALTER does.
        saved_sessions = db_session_ops;
        db_session_ops = &recording_sessions;
        closed_dbs.clear();
        // Committed up front, so a test becomes this user just by setting user_id on the thread.
        committed([] { insert_user(DB, PLAIN, "PLAIN"); });
    }
    void TearDown() override {
        db_session_ops = saved_sessions;
        DdlCataTest::TearDown();
    }
    // The SYS_DATABASES row of that name: its column as text ("" when NULL), or "-" when
    // there is no such row.
    static std::string db_col(const char* name, const char* col) {
        // The key is the stored name, which is upper case: a database created as d1 is found here
        // as "D1".
        OMVar k = text(name);
        CScan s(0, tab(SYSTAB_DATABASES), "DB_NAME", &k, false);
        if (!s.begin() || !s.next()) return "-";
        if (cata_test_null(&s, col)) return "";
        const char* str = get_field_str(&s, col);
        return str ? str : "";
    }
    // A missing row also gives false, so a true answer proves both that the row exists and that
    // its flag is set.
    static bool db_online(const char* name) {
        OMVar k = text(name);
        CScan s(0, tab(SYSTAB_DATABASES), "DB_NAME", &k, false);
        return s.begin() && s.next() && get_field_bool(&s, "ONLINE");
    }
    // A missing row gives -1, so an expected 0 still proves that the row is there. id_of passes
    // the same -1 on for an unknown name.
    static int db_i4(const char* name, const char* col) {
        OMVar k = text(name);
        CScan s(0, tab(SYSTAB_DATABASES), "DB_NAME", &k, false);
        if (!s.begin() || !s.next()) return -1;
        return get_field_i4(&s, col);
    }
    // Counts by a full scan with neither index nor key. A scan that cannot begin counts as 0,
    // which fails the lower bounds the tests use.
    static int users_of(int db) {
        CScan s(db, tab(SYSTAB_USERS), nullptr, nullptr, false);
        int n = 0;
        if (s.begin())
            while (s.next()) n++;
        return n;
    }
    static int id_of(const char* name) { return db_i4(name, "DB_ID"); }
    // The path is the one used in the SQL text, with its leading slash: "/DATA/ts1.dbf" is looked
    // for under the temporary root directory.
    bool file_exists(const char* rel) {
        struct stat st;
        return stat((root + rel).c_str(), &st) == 0;
    }
};

TEST_F(DdlDbTest, CreateDatabaseRefusalsChangeNothing) {
    // D0 must exist before the table runs, since its first case expects the duplicate to be
    // refused.
    ASSERT_EQ(run("create database d0"), 0);
    struct Case {
        const char* sql;
        int err;
    };
    const Case cases[] = {
        {"create database d0", ERR_DB_EXIST},
        {"create database system", ERR_DB_EXIST},
        {"create database d1 time zone 'Mars/Olympus'", ERR_TIME_ERR},
        {"create database d1 time zone '+25:00'", ERR_TIME_ERR},
        {"create database d1 character set 'NO_SUCH_SET'", ERR_CHARSET_UNSUPPORTED},
        {"create database d1 encrypt by 'no_such_encryptor'", ERR_ENCRYPTOR_NOT_FOUND},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(db_col("D1", "DB_NAME"), "-");
    // only from the system database, and only with the right to create databases
    _curr_thd->db_id = 5;
    EXPECT_EQ(run("create database d1"), ERR_NEED_SYS_DB);
    // Back to the system database before the user changes, so that the next refusal can only come
    // from the missing right.
    _curr_thd->db_id = DB;
    _curr_thd->user_id = PLAIN;
    EXPECT_EQ(run("create database d1"), ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    EXPECT_EQ(db_col("D1", "DB_NAME"), "-");
}

TEST_F(DdlDbTest, CreateDatabaseWritesItsRowAndAccounts) {
    ASSERT_EQ(run("create database d1 character set 'Default' time zone 'GMT+08:00' max table 10 max connect 3 "
                  "max size 2 M max user 7 max job 4 enable audit"),
              0);
    const int id = id_of("D1");
    // id_of gives -1 when the row is missing, so this stops the test before a bad id is used to
    // count accounts.
    ASSERT_GE(id, 2);
    // DEFAULT, in any letter case, is the server's default character set
    EXPECT_EQ(db_col("D1", "CHAR_SET"), std::string(g_client_encoding));
    EXPECT_EQ(db_col("D1", "TIME_ZONE"), "GMT+08:00");
    EXPECT_EQ(db_i4("D1", "MAX_TAB_NUM"), 10);
    EXPECT_EQ(db_i4("D1", "MAX_DBC_NUM"), 3);
    // 2 M is 2 * 1048576 = 2097152: the limit is stored in bytes, not in the unit written.
    EXPECT_EQ(db_i4("D1", "MAX_SIZE"), 2097152);
    EXPECT_EQ(db_i4("D1", "MAX_USER_NUM"), 7);
    EXPECT_EQ(db_i4("D1", "MAX_JOB_NUM"), 4);
    // The statement has no clause for views, and a limit left out is stored as 0.
    EXPECT_EQ(db_i4("D1", "MAX_VIEW_NUM"), 0);
    EXPECT_EQ(db_i4("D1", "USER_ID"), 1);
    EXPECT_TRUE(db_online("D1"));
    // the built-in users and roles of the new database
    EXPECT_GE(users_of(id), 4 + 6);
    ASSERT_EQ(run("create database d2 character set 'UTF8'"), 0);
    EXPECT_EQ(db_col("D2", "CHAR_SET"), "UTF8");
    EXPECT_GT(id_of("D2"), id);
    // The lookup by name must find the new database too, not just a scan of its row.
    DBInfo info{};
    EXPECT_TRUE(get_db_info("D2", info));
}

// A creation that fails after the row and the accounts were written leaves neither rows
// nor cached entries behind, and the name can be created afterwards.
TEST_F(DdlDbTest, FailedCreationLeavesNothing) {
    // Stands in for the script runner and raises on the first statement it is handed. It is static
    // because script_sql_ops keeps a pointer to it.
    static const ScriptSqlOps failing = {[](const char*, CharSet*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }};
    const ScriptSqlOps* saved_script = script_sql_ops;
    const int saved_level = g_security_level;
    script_sql_ops = &failing;
    g_security_level = 1;  // the new database's audit tables are made by script
    // The result is held until both globals are restored. An ASSERT returns from the test at once,
    // so asserting here could leave the failing runner installed for later tests.
    const int err = run("create database dx");
    script_sql_ops = saved_script;
    g_security_level = saved_level;
    ASSERT_EQ(err, ERR_NO_SUPPORT);
    EXPECT_EQ(db_col("DX", "DB_NAME"), "-");
    DBInfo info{};
    // The cache is asked directly and then the general lookup, so a stale entry and a leftover row
    // would each be noticed.
    EXPECT_FALSE(cache_get_dbinfo("DX", info));
    EXPECT_FALSE(get_db_info("DX", info));
    // The runner and the level are back to normal here. A row left by the failed attempt would
    // turn this into ERR_DB_EXIST.
    ASSERT_EQ(run("create database dx"), 0);
    EXPECT_GE(users_of(id_of("DX")), 4);
}

TEST_F(DdlDbTest, AlterDatabaseWritesOneColumn) {
    ASSERT_EQ(run("create database d1 time zone 'GMT+00:00' max table 10"), 0);
    struct Case {
        const char* sql;
        const char* col;
        int value;
    };
    // The cases run in order on one database. MAX_SIZE is set twice, first to 2 * 1048576 =
    // 2097152 and then to 3 * 1024 = 3072, so its value must be read straight after each
    // statement.
    const Case cases[] = {
        {"alter database d1 max size 2 M", "MAX_SIZE", 2097152},
        {"alter database d1 max size 3 K", "MAX_SIZE", 3072},
        {"alter database d1 max user number 9", "MAX_USER_NUM", 9},
        {"alter database d1 max connect 11", "MAX_DBC_NUM", 11},
        {"alter database d1 max table 12", "MAX_TAB_NUM", 12},
        {"alter database d1 max trigger 13", "MAX_TRIG_NUM", 13},
        {"alter database d1 max view 14", "MAX_VIEW_NUM", 14},
        {"alter database d1 max sequence 15", "MAX_SEQ_NUM", 15},
        {"alter database d1 max procedure 16", "MAX_PROC_NUM", 16},
        {"alter database d1 max package 17", "MAX_PACK_NUM", 17},
        {"alter database d1 max type 18", "MAX_UDT_NUM", 18},
        {"alter database d1 max job 19", "MAX_JOB_NUM", 19},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.sql), 0) << c.sql;
        EXPECT_EQ(db_i4("D1", c.col), c.value) << c.sql;
    }
    // the other columns keep their values
    EXPECT_EQ(db_i4("D1", "MAX_SIZE"), 3072);
    EXPECT_EQ(db_col("D1", "TIME_ZONE"), "GMT+00:00");
    // the zone text is stored as written
    ASSERT_EQ(run("alter database d1 time zone '+08:00'"), 0);
    EXPECT_EQ(db_col("D1", "TIME_ZONE"), "+08:00");
    ASSERT_EQ(run("alter database d1 comment 'the first one'"), 0);
    EXPECT_EQ(db_col("D1", "COMMENTS"), "the first one");
    EXPECT_TRUE(db_online("D1"));
    // a byte count beyond 32 bits is refused, not wrapped
    EXPECT_NE(run("alter database d1 max size 2 G"), 0);
    EXPECT_EQ(db_i4("D1", "MAX_SIZE"), 3072);
}

TEST_F(DdlDbTest, AlterDatabaseClosesItsSessionsAndDropsTheCachedDescriptor) {
    ASSERT_EQ(run("create database d1"), 0);
    const int id = id_of("D1");
    DBInfo info{};
    // Looks the database up before the rename, so that a descriptor under the old name has had the
    // chance to be cached.
    ASSERT_TRUE(get_db_info("D1", info));
    // Emptied after the creation, so that just the closes made by the rename are compared below.
    closed_dbs.clear();
    ASSERT_EQ(run("alter database d1 rename to d9"), 0);
    // closed before going offline, after it, and after coming back
    EXPECT_EQ(closed_dbs, std::vector<int>(3, id));
    EXPECT_EQ(db_col("D1", "DB_NAME"), "-");
    EXPECT_TRUE(db_online("D9"));
    EXPECT_FALSE(cache_get_dbinfo("D1", info));
    EXPECT_FALSE(get_db_info("D1", info));
    ASSERT_TRUE(get_db_info("D9", info));
    // A rename keeps the DB_ID, so whatever is keyed by that id still belongs to the database
    // under its new name.
    EXPECT_EQ(info.db_id, id);
}

TEST_F(DdlDbTest, AlterDatabaseRefusalsLeaveItOnlineWithItsSessions) {
    ASSERT_EQ(run("create database d1"), 0);
    ASSERT_EQ(run("create database d2"), 0);
    closed_dbs.clear();
    struct Case {
        const char* sql;
        int err;
    };
    // The mixed-case spelling shows that the system database is recognised whatever the letter
    // case. The rename to d2 relies on the second database created above.
    const Case cases[] = {
        {"alter database system max table 10", ERR_DROP_SYS_DB},
        {"alter database SyStEm comment 'x'", ERR_DROP_SYS_DB},
        {"alter database nope max table 10", ERR_DB_NO_EXIST},
        {"alter database d1 rename to d2", ERR_DB_EXIST},
        {"alter database d1 rename to system", ERR_DB_EXIST},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    // The session now sits in the very database it tries to alter, and that is refused as well:
    // the statement has to come from the system database.
    _curr_thd->db_id = id_of("D1");
    EXPECT_EQ(run("alter database d1 max table 10"), ERR_NEED_SYS_DB);
    _curr_thd->db_id = DB;
    _curr_thd->user_id = PLAIN;
    EXPECT_EQ(run("alter database d1 max table 10"), ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    // Checked before the default operations go in, because those do not write to closed_dbs and an
    // empty list would then prove nothing.
    EXPECT_TRUE(closed_dbs.empty());
    EXPECT_TRUE(db_online("D1"));
    EXPECT_EQ(db_i4("D1", "MAX_TAB_NUM"), 0);
    // the sessions cannot be closed: nothing changes
    db_session_ops = &db_session_ops_default;
    EXPECT_EQ(run("alter database d1 max table 10"), ERR_NO_SUPPORT);
    EXPECT_EQ(db_i4("D1", "MAX_TAB_NUM"), 0);
    EXPECT_TRUE(db_online("D1"));
}

// A database lock not granted within "ddl_timeout" fails the statement before anything is
// closed or written.
TEST_F(DdlDbTest, AlterDatabaseWhoseLockIsNotGrantedInTimeChangesNothing) {
    ASSERT_EQ(run("create database d1"), 0);
    const int id = id_of("D1");
    const int saved_timeout = g_ddl_timeout;
    g_ddl_timeout = 100;
    closed_dbs.clear();
    // Each pass blocks one of the two locks while the other stays free, which shows that ALTER
    // DATABASE needs both. The resource key is the lock class combined with the database id.
    for (uint64_t res : {DDL_LOCK_SEC, DDL_LOCK_DB}) {
        // The thread has one current transaction. The holder takes the lock as a second one, then
        // the statement runs in the first and conflicts with it as another session would.
        TransCtl* mine = _curr_thd->trans;
        TransCtl* holder = begin();
        as(holder);
        ASSERT_NE(glock(res | uint64_t(id), LOCK_X, -1), 0);
        as(mine);
        EXPECT_EQ(run("alter database d1 max table 10"), ERR_RESOURCE_BUSY);
        commit(holder);
        // The holder has ended, so the thread must return to its own transaction before the next
        // pass or the checks use it.
        as(mine);
    }
    g_ddl_timeout = saved_timeout;
    EXPECT_TRUE(closed_dbs.empty());
    EXPECT_EQ(db_i4("D1", "MAX_TAB_NUM"), 0);
    EXPECT_TRUE(db_online("D1"));
}

TEST_F(DdlDbTest, DoAlterDbRefusesAnUnknownOption) {
    AlterdbStmt s{};
    // Calls the worker directly, without SQL text. Joining two valid options is refused like an
    // unknown mask, so one call can change one option at most.
    for (int mask : {0, 2, 3, ALTER_DB_RENAME | ALTER_DB_COMMENT, 32768})
        EXPECT_EQ(in_trans([&] { do_alter_db(DB, mask, &s); }, false), ERR_NO_SUPPORT) << mask;
}

TEST_F(DdlDbTest, CreateTablespaceChecksItsFiles) {
    struct Case {
        const char* sql;
        int err;
    };
    // Order matters. Six refusals for TS1 come before the statement that succeeds, and a
    // tablespace left by any of them would make that one fail with ERR_SPACE_EXIST. The later
    // cases need TS1 and its file. The extension matches in either letter case, but ".DBF" alone
    // is refused.
    const Case cases[] = {
        {"create tablespace ts1 datafile '.DBF'", ERR_BAD_FILE_EXTENSION},
        {"create tablespace ts1 datafile '/DATA/a.dat'", ERR_BAD_FILE_EXTENSION},
        {"create tablespace ts1 datafile '/DATA/ok.dbf', '/DATA/b.DBX'", ERR_BAD_FILE_EXTENSION},
        {"create tablespace ts1 datafile '/NOMOUNT/a.dbf'", ERR_PATH},
        {"create tablespace ts1 datafile '/DATA/../a.dbf'", ERR_PATH},
        // another live node cannot be reached yet: refused before anything is made
        {"create tablespace ts1 on node 2 datafile '/DATA/n2.dbf'", ERR_NO_SUPPORT},
        {"create tablespace ts1 datafile '/DATA/ts1.dbf' maxsize 16 M", 0},
        {"create tablespace ts1 datafile '/DATA/ts1x.dbf'", ERR_SPACE_EXIST},
        // a file that exists is never taken over, whoever's it is
        {"create tablespace ts3 datafile '/DATA/ts1.dbf'", ERR_FILE_EXIST},
        {"create temp tablespace tt1 on all node datafile '/TEMP/tt1.DBF'", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    // This name was valid and came first in its list; the bad second name must keep it from being
    // left on disk.
    EXPECT_FALSE(file_exists("/DATA/ok.dbf"));
    EXPECT_FALSE(file_exists("/DATA/n2.dbf"));
    EXPECT_FALSE(file_exists("/DATA/ts1x.dbf"));
    EXPECT_TRUE(file_exists("/DATA/ts1.dbf"));
    EXPECT_EQ(find_tablespace("TS3"), nullptr);
    Tablespace* ts = find_tablespace("TS1");
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->kind, SPACE_DATA);
    ASSERT_NE(find_tablespace("TT1"), nullptr);
    EXPECT_EQ(find_tablespace("TT1")->kind, SPACE_TEMP);
    _curr_thd->user_id = PLAIN;
    EXPECT_EQ(run("create tablespace ts2 datafile '/DATA/ts2.dbf'"), ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    EXPECT_EQ(find_tablespace("TS2"), nullptr);
}

TEST_F(DdlDbTest, AlterTablespaceAddsAndResizesFiles) {
    ASSERT_EQ(run("create tablespace ts1 datafile '/DATA/ts1.dbf' size 16 M maxsize 16 M"), 0);
    struct Case {
        const char* sql;
        int err;
    };
    // The first ALTER has 100 M above its 50 M maximum. The second fits at 100 M, but one step
    // gives 100 + 20 = 120 M, above 110 M. Both are refused before ts1b.dbf has been added, so the
    // sizes are checked ahead of the file's existence.
    const Case cases[] = {
        {"alter tablespace ts1 add datafile '/DATA/b.dat'", ERR_BAD_FILE_EXTENSION},
        {"alter tablespace ts1 alter datafile '/DATA/ts1b.dbf' size 100 M maxsize 50 M", ERR_FILE_INIT_ABOVE_MAX},
        {"alter tablespace ts1 alter datafile '/DATA/ts1b.dbf' size 100 M next 20 M maxsize 110 M",
         ERR_FILE_INIT_STEP_ABOVE_MAX},
        {"alter tablespace nope add datafile '/DATA/x.dbf'", ERR_SPACE_NO_EXIST},
        {"alter tablespace ts1 on node 2 add datafile '/DATA/n2.dbf'", ERR_NO_SUPPORT},
        {"alter tablespace ts1 add datafile '/DATA/ts1b.dbf' size 16 M maxsize 64 M", 0},
        {"alter tablespace ts1 alter datafile '/DATA/ts1b.dbf' size 32 M next 8 M maxsize 128 M", 0},
        {"alter tablespace ts1 on all node add datafile '/DATA/ts1b.dbf'", ERR_LAST_FILE},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_FALSE(file_exists("/DATA/n2.dbf"));
    EXPECT_FALSE(file_exists("/DATA/x.dbf"));
    Tablespace* ts = find_tablespace("TS1");
    ASSERT_NE(ts, nullptr);
    // The original file and ts1b.dbf: the refused statements added no entry. The resized file is
    // the second in the list, hence files->next below.
    ASSERT_EQ(ts->file_num, 2);
    EXPECT_EQ(ts->files->next->size, 32ll << 20);
    EXPECT_EQ(ts->files->next->max_size, 128ll << 20);
    _curr_thd->user_id = PLAIN;
    EXPECT_EQ(run("alter tablespace ts1 alter datafile '/DATA/ts1b.dbf' size 48 M next 8 M maxsize 128 M"),
              ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    // Reads the live descriptor again: the refused statement asked for 48 M, and the size must
    // still be 32 M.
    EXPECT_EQ(ts->files->next->size, 32ll << 20);
}

}  // namespace
