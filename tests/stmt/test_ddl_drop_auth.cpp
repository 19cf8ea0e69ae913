// test_ddl_drop_auth.cpp: DROP SCHEMA and DROP USER through run_command with the
// catalog's drops installed: the schema drop's refusals (unknown, a user's default
// schema, objects left without CASCADE) leave everything in place, CASCADE takes the
// schema's tables along and sends the session standing in it back to its user's default
// schema; DROP USER refuses an unknown user and oneself, then drops with its schema; DROP
// ROLE reaches the role drop.
#include <gtest/gtest.h>

#include <vector>

#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/drops/schema_drop.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/auth_cache.h"
#include "ddl_fixture.h"

namespace {

std::vector<int> g_reset_schemas;
void fake_reset(int, int schema) { g_reset_schemas.push_back(schema); }
int no_sessions(int, int) { return 0; }
const SchemaSessionOps g_sessions = {fake_reset, no_sessions};

struct DdlDropAuthTest : DdlCataTest {
    const NamedDropOps* saved_drops = nullptr;
    const DdlNotifyOps* saved_notices = nullptr;
    void start() override {
        DdlCataTest::start();
        saved_drops = named_drop_ops;
        saved_notices = ddl_notify_ops;
        install_schema_drop_ops();
        schema_session_ops = &g_sessions;
        g_reset_schemas.clear();
    }
    void TearDown() override {
        named_drop_ops = saved_drops;
        ddl_notify_ops = saved_notices;
        schema_session_ops = &schema_session_ops_default;
        DdlCataTest::TearDown();
    }
};

TEST_F(DdlDropAuthTest, DropSchemaRefusesAndThenCascades) {
    committed([] { make_table(0x101000, "EMP", {{"SCHEMA_ID", 200}}); });
    // the registry row of make_table is in schema 1: move it to S2 as well
    committed([] {
        Table* t = tab(SYSTAB_OBJECTS);
        OMVar k = i4(0x101000);
        CScan s(DB, t, "OBJ_ID", &k, true);
        ASSERT_TRUE(s.begin() && s.next());
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "SCHEMA_ID", 200);
        s.update(r);
    });
    struct Case {
        const char* sql;
        int err;
    };
    const Case cases[] = {
        {"DROP SCHEMA NOSUCH", ERR_SCHEMA_NOT_EXIST},
        {"DROP SCHEMA SYSDBA CASCADE", ERR_DROP_DEF_SCHEMA},
        {"DROP SCHEMA S2", ERR_DEPEND_SCHEMA},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(sys_rows(SYSTAB_SCHEMAS, "SCHEMA_ID", 200), 1);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x101000), 1);
    EXPECT_FALSE(holds(DDL_LOCK_DB | 1));  // a failed drop leaves no DDL lock behind

    _curr_thd->schema_id = fs.dbc.schema_id = 200;
    EXPECT_EQ(run("DROP SCHEMA S2 CASCADE"), 0);
    EXPECT_EQ(sys_rows(SYSTAB_SCHEMAS, "SCHEMA_ID", 200), 0);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x101000), 0);
    EXPECT_FALSE(schema_exists(DB, 200));
    EXPECT_EQ(fs.dbc.schema_id, 1);
    EXPECT_EQ(g_reset_schemas, std::vector<int>{200});
    EXPECT_EQ(run("DROP SCHEMA S2"), ERR_SCHEMA_NOT_EXIST);
}

TEST_F(DdlDropAuthTest, DropUserGoesToTheCatalogAfterTheStatementsOwnChecks) {
    // GUEST and its schema are the new database's own
    EXPECT_EQ(run("DROP USER NOSUCH"), ERR_USER_NO_EXIST);
    EXPECT_EQ(run("DROP USER sysdba"), ERR_DROP_SELF);
    EXPECT_FALSE(holds(DDL_LOCK_USER | 1));
    EXPECT_EQ(run("DROP USER GUEST"), 0);
    EXPECT_EQ(sys_rows(SYSTAB_USERS, "USER_ID", 4), 0);
    EXPECT_EQ(sys_rows(SYSTAB_SCHEMAS, "SCHEMA_ID", 4), 0);
    EXPECT_EQ(g_reset_schemas, std::vector<int>{4});
    EXPECT_EQ(run("DROP USER GUEST"), ERR_USER_NO_EXIST);
}

TEST_F(DdlDropAuthTest, DropRoleReachesTheCatalog) {
    committed([] {
        Table* t = tab(SYSTAB_USERS);
        for (auto [id, name] : {std::pair<int, const char*>{120, "CLERKS"}}) {
            Record* r = new_sys_record(t);
            set_field_i4(r, t, "DB_ID", DB);
            set_field_i4(r, t, "USER_ID", id);
            set_field_str(r, t, "USER_NAME", name);
            set_field_bool(r, t, "IS_ROLE", true);
            insert_table_row(t, r, 0);
        }
    });
    EXPECT_EQ(run("DROP ROLE NOSUCH"), ERR_ROLE_NO_EXIST);
    EXPECT_EQ(run("DROP ROLE DB_ADMIN"), ERR_DROP_SYS_ROLE);
    EXPECT_EQ(run("DROP ROLE CLERKS"), 0);
    EXPECT_EQ(sys_rows(SYSTAB_USERS, "USER_ID", 120), 0);
    EXPECT_EQ(sys_rows(SYSTAB_USERS, "USER_ID", 5), 1);
}

}  // namespace
