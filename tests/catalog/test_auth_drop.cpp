// test_auth_drop.cpp: DROP USER on a temporary instance whose users, roles, grants and
// memberships are catalog rows: the refusals in order (nothing changed by any), the
// security and audit bits protecting their holders directly and through roles, open
// sessions, objects others depend on, a cascading drop with everything the user owned or
// granted, giving the objects to SYSDBA, and a rolled-back drop leaving the user loadable.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/drops/auth_drop.h"
#include "catalog/drops/schema_drop.h"
#include "catalog/drops/table_drop.h"
#include "catalog/registry/depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/security.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/thd.h"
#include "harness/builtin_auths.h"
#include "table_fixture.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

constexpr int SCOTT = 101, ADAMS = 102, SEC = 103, AUD = 104, R_SEC = 111;
constexpr int TAB = 0x100100, VIEW = 0x100200;

// Auth notices (change, id, name) and schema notices (object) sent.
struct Auth {
    int change, id;
    std::string name;
    bool operator==(const Auth&) const = default;
};
std::vector<Auth> g_auth;
std::vector<int> g_schema_drops;
int record_all(int, int, int action, int, OMVar* v) {
    if (action != DDL_NOTICE_AUTH) return 0;
    const auto* p = static_cast<const uint8_t*>(var_data(v));
    int n = int(var_len(v));
    g_auth.push_back({int(get_u16le(p + 14)), int(get_u32le(p + 4)),
                      n > 24 ? std::string(reinterpret_cast<const char*>(p + 24)) : std::string()});
    return 0;
}
int record_one(int, int obj, int action, int, OMVar*) {
    if (action == 9) g_schema_drops.push_back(obj);
    return 0;
}
int g_sessions = 0;
void no_reset(int, int) {}
int count(int, int) { return g_sessions; }
const SchemaSessionOps g_session_ops = {no_reset, count};

struct AuthDropTest : TableLoadTest {
    ListenerOps listeners{};
    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        init_auth_mgr(32, 32, 32, 32);
        cache_builtin_admin(DB);
        _curr_thd->db_id = DB;
        _curr_thd->schema_id = 1;
        _curr_thd->user_id = 1;
        listeners = listener_ops_default;
        listeners.ddl_notify = record_one;
        listeners.ddl_notify_all = record_all;
        listener_ops = &listeners;
        schema_session_ops = &g_session_ops;
        table_chg_ops = &table_chg_ops_default;
        // a dropped table takes its grants along (and owner moves move them)
        install_grant_ops();
        g_auth.clear();
        g_schema_drops.clear();
        g_sessions = 0;
        committed([] {
            // the built-in accounts, roles and grants are the new database's own
            for (auto [id, name] : std::vector<std::pair<int, const char*>>{
                     {SCOTT, "SCOTT"}, {ADAMS, "ADAMS"}, {SEC, "SEC"}, {AUD, "AUD"}}) {
                user(id, name, false, id == SCOTT ? "TIGER" : nullptr);
                insert_schema(DB, id, id, name);
            }
            user(R_SEC, "R_SEC", true);
            user(50, "OLDSYS", false);  // an id under 100 that is no built-in account
            insert_schema(DB, 50, 50, "OLDSYS");
            grant(-1, R_SEC, 0, 0, AUTH_BIT_POLICY_OPER);
            member(R_SEC, SEC);
            grant(-1, AUD, 0, 0, AUTH_BIT_AUDIT_OPER);
            // SCOTT's table, a view of SYSDBA on it, and grants to and from SCOTT
            owned_table(TAB, "EMP", SCOTT, SCOTT);
            add_obj(DB, VIEW, "V_EMP", OBJ_TYPE_VIEW, 1, 1);
            reg_depend(DB, OBJ_TYPE_TABLE, SCOTT, TAB, OBJ_TYPE_VIEW, 1, VIEW);
            grant(1, SCOTT, 0, 0, 0x1);
            grant(SCOTT, ADAMS, TAB, OBJ_TYPE_TABLE, 0x1);
            member(5, SCOTT);
        });
    }
    void TearDown() override {
        listener_ops = &listener_ops_default;
        schema_session_ops = &schema_session_ops_default;
        table_chg_ops = &table_chg_ops_default;
        table_drop_ops = &table_drop_ops_default;
        ddl_notify_ops = &ddl_notify_ops_default;
        _curr_thd->user_id = 0;
        TableLoadTest::TearDown();
    }

    static void user(int id, const char* name, bool role, const char* alias = nullptr) {
        Table* t = tab(SYSTAB_USERS);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "USER_ID", id);
        set_field_str(r, t, "USER_NAME", name);
        set_field_bool(r, t, "IS_ROLE", role);
        if (!role) {
            const uint8_t digest[AUTH_DIGEST_LEN] = {7, 7, 7};
            set_field_data(r, t, "PASSWORD", digest, AUTH_DIGEST_LEN);
            set_field_i8(r, t, "START_TIME", 0);
            set_field_i8(r, t, "UNTIL_TIME", int64_t(1) << 62);
            set_field_i4(r, t, "PRIORITY", 2);
        }
        if (alias) set_field_str(r, t, "ALIAS", alias);
        insert_table_row(t, r, 0);
    }
    static void grant(int grantor, int grantee, int object, int type, int64_t bits) {
        insert_acl_row(DB, grantor, grantee, object, type, bits);
    }
    static void member(int role, int user) {
        Table* t = tab(SYSTAB_ROLE_MEMBERS);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "USER_ID", user);
        set_field_i4(r, t, "ROLE_ID", role);
        insert_table_row(t, r, 0);
    }
};

TEST_F(AuthDropTest, RefusalsComeInOrderBeforeAnyChange) {
    struct Case {
        const char* name;
        int err;
    };
    const Case cases[] = {
        {"SYSDBA", ERR_DROP_DBO},
        // the security and audit bits protect their holders, through roles as well
        {"SYSSSO", ERR_DROP_SSO},
        {"SEC", ERR_DROP_SSO},
        {"SYSAUDITOR", ERR_DROP_ADUTOR},
        {"AUD", ERR_DROP_ADUTOR},
        {"NOSUCH", ERR_USER_NO_EXIST},
        {"DB_ADMIN", ERR_USER_NO_EXIST},  // a role is no user
        {"OLDSYS", ERR_DROP_SYS_USER},
        // SYSDBA's view depends on SCOTT's table
        {"SCOTT", ERR_DEPEND_USER_OBJ},
    };
    for (const Case& c : cases) EXPECT_EQ(in_trans([&] { sys_drop_user(DB, c.name, false, false); }), c.err) << c.name;
    g_sessions = 1;
    EXPECT_EQ(in_trans([] { sys_drop_user(DB, "ADAMS", false, true); }), ERR_SESS_1019);
    for (int id : {2, 3, SEC, AUD, SCOTT, ADAMS}) EXPECT_EQ(sys_rows(SYSTAB_USERS, "USER_ID", id), 1) << id;
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", TAB), 1);
    EXPECT_TRUE(g_auth.empty());
}

TEST_F(AuthDropTest, CascadeTakesEverythingTheUserOwnedOrGranted) {
    ASSERT_EQ(get_user_id(DB, "SCOTT"), SCOTT);  // cached with its alias
    EXPECT_EQ(in_trans([] { sys_drop_user(DB, "scott", false, true); }), 0);
    EXPECT_EQ(sys_rows(SYSTAB_USERS, "USER_ID", SCOTT), 0);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", TAB), 0);
    EXPECT_EQ(sys_rows(SYSTAB_ACLS, "GRANTEE_ID", SCOTT), 0);
    EXPECT_EQ(sys_rows(SYSTAB_ROLE_MEMBERS, "USER_ID", SCOTT), 0);
    EXPECT_EQ(sys_rows(SYSTAB_SCHEMAS, "SCHEMA_ID", SCOTT), 0);
    EXPECT_EQ(g_schema_drops, std::vector<int>{SCOTT});
    // what SCOTT granted now comes from SYSDBA (the table is gone: the row of its grant too)
    EXPECT_EQ(sys_rows(SYSTAB_ACLS, "GRANTOR_ID", SCOTT), 0);
    EXPECT_EQ(get_user_id(DB, "SCOTT"), 0);
    EXPECT_EQ(get_user_id(DB, "TIGER"), 0);
    // its grants leave the other nodes' caches too
    EXPECT_EQ(g_auth, (std::vector<Auth>{{6, SCOTT, ""}, {3, SCOTT, "SCOTT"}, {3, SCOTT, "TIGER"}}));
    // GUEST may go
    EXPECT_EQ(in_trans([] { sys_drop_user(DB, "GUEST", false, false); }), 0);
    EXPECT_EQ(sys_rows(SYSTAB_USERS, "USER_ID", 4), 0);
}

TEST_F(AuthDropTest, GivingTheObjectsToSysdbaKeepsThemReachable) {
    committed([] { grant(SCOTT, ADAMS, VIEW, OBJ_TYPE_VIEW, 0x1); });
    EXPECT_EQ(in_trans([] { sys_drop_user(DB, "SCOTT", true, false); }), 0);
    EXPECT_EQ(sys_i4(SYSTAB_TABLES, "TABLE_ID", TAB, "USER_ID"), 1);
    EXPECT_EQ(sys_i4(SYSTAB_OBJECTS, "OBJ_ID", TAB, "USER_ID"), 1);
    // the schema stays, SYSDBA's now, so the table keeps its name
    EXPECT_EQ(sys_i4(SYSTAB_SCHEMAS, "SCHEMA_ID", SCOTT, "USER_ID"), 1);
    EXPECT_EQ(get_obj_info(DB, 0, "SCOTT.EMP").obj_id, TAB);
    EXPECT_EQ(sys_i4(SYSTAB_ACLS, "GRANTEE_ID", ADAMS, "GRANTOR_ID"), 1);
    EXPECT_EQ(sys_rows(SYSTAB_USERS, "USER_ID", SCOTT), 0);
}

TEST_F(AuthDropTest, ARolledBackDropLeavesTheUserLoadable) {
    ASSERT_EQ(get_user_id(DB, "SCOTT"), SCOTT);
    EXPECT_EQ(in_trans([] { sys_drop_user(DB, "SCOTT", false, true); }, false), 0);
    EXPECT_EQ(sys_rows(SYSTAB_USERS, "USER_ID", SCOTT), 1);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", TAB), 1);
    EXPECT_TRUE(g_auth.empty());
    EXPECT_TRUE(g_schema_drops.empty());
    // the cache forgot it; the next lookup loads it, memberships included
    EXPECT_EQ(get_user_id(DB, "SCOTT"), SCOTT);
    EXPECT_TRUE(is_role_member(DB, 5, SCOTT));
}

// The drop holds the login locks of the user's name and alias to its end.
TEST_F(AuthDropTest, TheDropHoldsTheLoginLocksOfNameAndAlias) {
    std::vector<std::string> free_now;
    EXPECT_EQ(in_trans(
                  [&] {
                      sys_drop_user(DB, "SCOTT", false, true);
                      for (const char* n : {"SCOTT", "TIGER"})
                          if (!trans_get_owner(login_lock_id(DB, n) | LOCK_GLOBAL_BIT)) free_now.push_back(n);
                  },
                  false),
              0);
    EXPECT_EQ(free_now, std::vector<std::string>{}) << "names a login could load the user under";
}

// The user's audit rules go with its drop: a rolled-back drop keeps the rule row, a
// committed one removes it.
TEST_F(AuthDropTest, TheUsersAuditRulesGoWithTheDrop) {
    committed([] {
        Table* t = tab(SYSTAB_AUDIT_DEFS);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "USER_ID", ADAMS);
        set_field_i4(r, t, "OBJ_ID", 0);
        set_field_i4(r, t, "OBJ_TYPE", 0);
        set_field_i8(r, t, "AUDIT_MASK", 1);
        insert_table_row(t, r, 0);
    });
    EXPECT_EQ(in_trans([] { sys_drop_user(DB, "ADAMS", false, true); }, false), 0);
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "USER_ID", ADAMS), 1);
    EXPECT_EQ(sys_rows(SYSTAB_USERS, "USER_ID", ADAMS), 1);
    EXPECT_EQ(in_trans([] { sys_drop_user(DB, "ADAMS", false, true); }), 0);
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "USER_ID", ADAMS), 0);
    EXPECT_EQ(sys_rows(SYSTAB_USERS, "USER_ID", ADAMS), 0);
}

// The user's grant rows go as grant changes: its cached entries go with a committed drop,
// and a rolled-back one puts them back as its rows stand.
TEST_F(AuthDropTest, TheDroppedUsersGrantsFollowCommitAndRollback) {
    ASSERT_EQ(get_user_id(DB, "SCOTT"), SCOTT);  // cached with its privileges
    ASSERT_EQ(get_auth_mask(DB, SCOTT, 0, 0), 0x1u);
    uint64_t during = 99;
    EXPECT_EQ(in_trans(
                  [&] {
                      sys_drop_user(DB, "SCOTT", false, true);
                      during = get_auth_mask(DB, SCOTT, 0, 0);
                  },
                  false),
              0);
    EXPECT_EQ(during, 0u) << "the dropped user's privileges are gone at once";
    EXPECT_EQ(get_auth_mask(DB, SCOTT, 0, 0), 0x1u) << "the rollback rebuilt the entry from its rows";
    EXPECT_EQ(in_trans([] { sys_drop_user(DB, "SCOTT", false, true); }), 0);
    EXPECT_EQ(get_auth_mask(DB, SCOTT, 0, 0), 0u);
}

}  // namespace
