// test_ddl_audit.cpp: AUDIT, NOAUDIT and DROP SESSION through run_command: only the
// auditor's right sets rules, the statement's refusals (unknown object, schema or user,
// an object kind without object rules, actions outside the kind's set, NOAUDIT of
// oneself) change nothing, ALL takes the kind's actions or the database-wide set, and
// DROP SESSION needs the administrator's right, leaves the caller's own session alone and
// a session of another database to the system database's administrators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/audit/audit.h"
#include "catalog/security/auth_cache.h"
#include "catalog/systables/script.h"
#include "ddl_fixture.h"
#include "stmt/dispatch/stmt_services.h"

namespace {

constexpr int AUDITOR = 3, SCOTT = 101;
constexpr int TAB = 0x101000, SEQ = 0x101100, IDX = 0x101200, PROC = 0x101300;

void no_script(const char*, CharSet*) {}
const ScriptSqlOps g_no_script = {no_script};

// Sessions the fake session manager knows: id -> database.
std::vector<std::pair<uint32_t, int>> g_sessions;
std::vector<uint32_t> g_closed;
int session_db(uint32_t id) {
    for (auto& [s, db] : g_sessions)
        if (s == id) return db;
    return -1;
}
void close_session(uint32_t id) { g_closed.push_back(id); }

struct DdlAuditTest : DdlCataTest {
    StmtServiceOps services{};
    const StmtServiceOps* saved_services = nullptr;
    void start() override {
        DdlCataTest::start();
        init_audit_mgr(4, 4);
        script_sql_ops = &g_no_script;
        saved_services = stmt_service_ops;
        services = *stmt_service_ops;
        services.session_db = session_db;
        services.close_session = close_session;
        stmt_service_ops = &services;
        g_sessions.clear();
        g_closed.clear();
        cache_add_auth(DB, AUDITOR, 0, 0, AUTH_BIT_AUDIT_OPER);
        cache_login_user(DB, "SCOTT", SCOTT, "Abc#1234x", -1);
        committed([] {
            make_table(TAB, "EMP");
            add_obj(DB, SEQ, "SEQ1", 8, 1, 1);
            add_obj(DB, IDX, "IDX1", 10, 1, 1);
            add_obj(DB, PROC, "PROC1", 7, 1, 1);
        });
    }
    void TearDown() override {
        stmt_service_ops = saved_services;
        script_sql_ops = &script_sql_ops_default;
        init_audit_mgr(32, 32);
        DdlCataTest::TearDown();
    }
    void as_user(int user) {
        _curr_thd->user_id = user;
        fs.dbc.curr_user_id = user;
    }
    static uint64_t mask(int user, int object) { return cache_get_audit(DB, user, object); }
    static uint64_t opts(uint64_t actions, int cond) { return audit_mask_of(actions, cond); }
};

TEST_F(DdlAuditTest, OnlyTheAuditorsRightSetsRules) {
    EXPECT_EQ(run("audit select on emp"), ERR_NO_AUTH);
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "DB_ID", DB), 0);
    as_user(AUDITOR);
    EXPECT_EQ(run("audit select on sysdba.emp by scott whenever not successful"), 0);
    EXPECT_EQ(mask(SCOTT, TAB), opts(0x80000, 2));
    EXPECT_EQ(run("noaudit select on sysdba.emp by scott whenever not successful"), 0);
    EXPECT_EQ(mask(SCOTT, TAB), 0u);
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "DB_ID", DB), 0);
}

TEST_F(DdlAuditTest, RefusalsChangeNothing) {
    as_user(AUDITOR);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"audit select on sysdba.nothing", ERR_OBJECT_NOT_FOUND},
        {"audit select on nowhere.emp", ERR_SCHEMA_NOT_EXIST},
        {"audit select on sysdba.idx1", ERR_AUDIT_OBJECT_KIND},
        {"audit insert on sysdba.seq1", ERR_AUDIT_OBJECT_KIND},
        {"audit select on sysdba.proc1", ERR_AUDIT_OBJECT_KIND},
        {"audit all on sysdba.idx1", ERR_AUDIT_OBJECT_KIND},
        {"audit select on sysdba.emp by scott, nobody", ERR_USER_NO_EXIST},
        {"audit user by nobody", ERR_USER_NO_EXIST},
        {"noaudit user by scott, sysauditor", ERR_NO_AUTH},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
        EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "DB_ID", DB), 0) << c.sql;
    }
}

TEST_F(DdlAuditTest, AllMeansTheKindsActionsOrTheDatabaseWideSet) {
    as_user(AUDITOR);
    struct Case {
        const char* sql;
        int user, object;
        uint64_t actions;
        int cond;
    } cases[] = {
        {"audit all on sysdba.emp", 0, TAB, 0xf0000, 3},
        {"audit all on sysdba.seq1 by scott", SCOTT, SEQ, 0xa0000, 3},
        {"audit all on sysdba.proc1 whenever successful", 0, PROC, 0x200000, 1},
        {"audit update, select on sysdba.seq1", 0, SEQ, 0xa0000, 3},
        {"audit user, role by scott whenever not successful", SCOTT, 0, 0x18, 2},
        {"audit all", 0, 0, 0xfffffff9, 3},  // every action but LOGIN and DATABASE
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.sql), 0) << c.sql;
        EXPECT_EQ(mask(c.user, c.object) & opts(c.actions, 3), opts(c.actions, c.cond)) << c.sql;
    }
    // NOAUDIT of one condition leaves the other's bits.
    ASSERT_EQ(run("noaudit all on sysdba.emp whenever successful"), 0);
    EXPECT_EQ(mask(0, TAB), opts(0xf0000, 2));
}

TEST_F(DdlAuditTest, DropSession) {
    fs.dbc.session_id = 7;
    g_sessions = {{7, DB}, {8, DB}, {9, DB + 1}};
    as_user(SCOTT);
    EXPECT_EQ(run("drop session 8"), ERR_NO_AUTH);
    as_user(1);
    EXPECT_EQ(run("drop session 7"), 0);   // its own: left alone
    EXPECT_EQ(run("drop session 99"), 0);  // unknown: nothing to close
    EXPECT_TRUE(g_closed.empty());
    EXPECT_EQ(run("drop session 8 immediate"), 0);
    EXPECT_EQ(g_closed, std::vector<uint32_t>{8});
    // SYSDBA of this database (the system database here) closes another database's
    // session only as the system database's administrator, which it is.
    EXPECT_EQ(run("drop session 9"), 0);
    EXPECT_EQ(g_closed, (std::vector<uint32_t>{8, 9}));
}

}  // namespace
