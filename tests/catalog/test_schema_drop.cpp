// test_schema_drop.cpp: DROP SCHEMA and the sweeps over a user's or a schema's objects on
// a temporary instance: the checks and their order (nothing changed by a refusal), a
// cascading drop with its objects, the notice sent only at commit and the sessions moved
// out of the schema, a rolled-back drop, a table in use, kinds the sweep leaves alone or
// cannot drop yet, and the owner changes in rows and in the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/drops/schema_drop.h"
#include "catalog/drops/table_drop.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "harness/builtin_auths.h"
#include "table_fixture.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

struct Notice {
    int obj, action, arg;
    bool operator==(const Notice& o) const { return obj == o.obj && action == o.action && arg == o.arg; }
};
std::vector<Notice> g_notices;
int fake_notify(int, int obj, int action, int arg, OMVar*) {
    g_notices.push_back({obj, action, arg});
    return 0;
}
int fake_reg(int, int) { return 0; }
const ListenerOps g_fake_listeners = {fake_reg, fake_reg, fake_notify, fake_notify};

std::vector<std::pair<int, int>> g_resets;  // (db, schema) of the session walk
int g_sessions = 0;
void fake_reset(int db, int schema) { g_resets.push_back({db, schema}); }
int fake_count(int, int) { return g_sessions; }
const SchemaSessionOps g_fake_sessions = {fake_reset, fake_count};

std::vector<int> g_modi;  // objects sent to the modify log
void fake_modi(int, int, int, int, int id, const char*) { g_modi.push_back(id); }

constexpr int OWNER = 60;      // a created user, owner of schema S
constexpr int S = 200;         // an explicit schema owned by OWNER
constexpr int OTHER = 300;     // another explicit schema, of SYSDBA

struct SchemaDropTest : TableLoadTest {
    TableChgOps chg{};
    DBC session{};
    int saved_timeout = 0;
    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        reg_catalog_undo_appliers();
        init_auth_mgr(32, 32, 32, 32);
        cache_builtin_admin(DB);  // SYSDBA administers the database; other users hold nothing
        saved_timeout = g_ddl_timeout;
        g_ddl_timeout = 100;
        _curr_thd->db_id = DB;
        _curr_thd->schema_id = 1;
        _curr_thd->user_id = 1;
        memset(static_cast<void*>(&session), 0, sizeof session);  // a fresh record (it holds atomics)
        session.db_id = DB;
        session.login_user_id = session.curr_user_id = 1;
        session.schema_id = 1;
        _curr_thd->session = &session;
        g_notices.clear();
        g_resets.clear();
        g_modi.clear();
        g_sessions = 0;
        listener_ops = &g_fake_listeners;
        schema_session_ops = &g_fake_sessions;
        chg = table_chg_ops_default;
        chg.modi_send_ddl = fake_modi;
        table_chg_ops = &chg;
        committed([] {
            insert_schema(DB, OWNER, OWNER, "SCOTT");
            insert_schema(DB, S, OWNER, "S");
            insert_schema(DB, OTHER, 1, "OTHER");
        });
    }
    void TearDown() override {
        g_ddl_timeout = saved_timeout;
        listener_ops = &listener_ops_default;
        schema_session_ops = &schema_session_ops_default;
        table_chg_ops = &table_chg_ops_default;
        obj_drop_ops = &obj_drop_ops_default;
        _curr_thd->session = nullptr;
        _curr_thd->user_id = 0;
        TableLoadTest::TearDown();
    }

    static void reg(int id, const char* name, int type, int owner, int schema) {
        add_obj(DB, id, name, type, schema, owner);
    }
};

TEST_F(SchemaDropTest, RefusalsComeInOrderAndChangeNothing) {
    committed([] { owned_table(0x100100, "T1", OWNER, S); });
    struct Case {
        const char* name;
        int mode, user, err;
    };
    const Case cases[] = {
        {"NOSUCH", DROP_CASCADE, 1, ERR_SCHEMA_NOT_EXIST},
        {"SYSSSO", DROP_CASCADE, 1, ERR_DROP_DEF_SCHEMA},
        {"SCOTT", DROP_CASCADE, 1, ERR_DROP_DEF_SCHEMA},
        {"sysdba", DROP_PLAIN, 1, ERR_DROP_DEF_SCHEMA},
        {"S", DROP_CASCADE, 77, ERR_NO_AUTH},  // neither its owner nor an administrator
        // without CASCADE a schema holding objects stays
        {"S", DROP_PLAIN, 1, ERR_DEPEND_SCHEMA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _curr_thd->user_id = c.user;
        EXPECT_EQ(in_trans([&] { drop_schema(DB, c.name, c.mode); }), c.err);
    }
    _curr_thd->user_id = 1;
    EXPECT_EQ(sys_rows(SYSTAB_SCHEMAS, "SCHEMA_ID", S), 1);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x100100), 1);
    EXPECT_TRUE(g_notices.empty());
    // the server's own drop passes the default-schema check
    EXPECT_EQ(in_trans([] { drop_schema(DB, "SCOTT", DROP_INTERNAL); }), 0);
    EXPECT_EQ(sys_rows(SYSTAB_SCHEMAS, "SCHEMA_ID", OWNER), 0);
}

TEST_F(SchemaDropTest, CascadeDropsTheObjectsAndTellsOtherNodesOnlyAtCommit) {
    committed([] {
        owned_table(0x100100, "T1", OWNER, S);
        owned_table(0x100200, "T2", 1, S);      // another owner's table in the schema goes too
        owned_table(0x100300, "KEEP", 1, OTHER);
        reg(0x100400, "SYN", 15, OWNER, S);  // synonyms are not swept
    });
    ASSERT_TRUE(schema_exists(DB, S));  // cached now
    _curr_thd->schema_id = S;
    session.schema_id = S;
    TransCtl* c = begin();
    as(c);
    EXPECT_EQ(raised([] { drop_schema(DB, "s", DROP_CASCADE); }), 0);
    // gone for this transaction and this node's cache at once; nothing told yet
    EXPECT_EQ(sys_rows(SYSTAB_SCHEMAS, "SCHEMA_ID", S), 0);
    EXPECT_EQ(cache_get_schema_owner(DB, S), 0);
    for (const Notice& n : g_notices) EXPECT_NE(n.action, DDL_DROP_SCHEMA);
    as(own);
    commit(c);
    EXPECT_EQ(std::count(g_notices.begin(), g_notices.end(), Notice{S, DDL_DROP_SCHEMA, 0}), 1);
    for (int id : {0x100100, 0x100200}) {
        EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", id), 0) << id;
        EXPECT_EQ(get_obj_info(DB, id).type, 0) << id;
    }
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x100300), 1);
    EXPECT_EQ(sys_rows(SYSTAB_OBJECTS, "OBJ_ID", 0x100400), 1);
    EXPECT_FALSE(schema_exists(DB, S));
    // this session is back in its user's default schema, the others are walked
    EXPECT_EQ(_curr_thd->schema_id, 1);
    EXPECT_EQ(session.schema_id, 1);
    EXPECT_EQ(g_resets, (std::vector<std::pair<int, int>>{{DB, S}}));
    EXPECT_TRUE(g_modi.empty());  // nothing registered for capture
}

TEST_F(SchemaDropTest, ARolledBackDropLeavesTheSchemaWholeAndLoadable) {
    committed([] { owned_table(0x100100, "T1", OWNER, S); });
    ASSERT_TRUE(schema_exists(DB, S));
    _curr_thd->schema_id = S;
    session.schema_id = S;
    int inside_thd = 0, inside_session = 0;
    EXPECT_EQ(in_trans(
                  [&] {
                      drop_schema(DB, "S", DROP_CASCADE);
                      inside_thd = _curr_thd->schema_id;
                      inside_session = session.schema_id;
                  },
                  false),
              0);
    // the sessions move only when the drop commits
    EXPECT_EQ(inside_thd, S);
    EXPECT_EQ(inside_session, S);
    EXPECT_EQ(_curr_thd->schema_id, S);
    EXPECT_EQ(session.schema_id, S);
    EXPECT_TRUE(g_resets.empty()) << "no other session was moved";
    EXPECT_EQ(sys_rows(SYSTAB_SCHEMAS, "SCHEMA_ID", S), 1);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x100100), 1);
    EXPECT_EQ(get_obj_info(DB, 0x100100).type, OBJ_TYPE_TABLE);
    // the cache lost it with the drop; the next lookup loads it from the restored row
    EXPECT_EQ(get_schema_owner(DB, S), OWNER);
    for (const Notice& n : g_notices) EXPECT_NE(n.action, DDL_DROP_SCHEMA);
}

TEST_F(SchemaDropTest, ATableInUseStopsTheSweepBeforeAnythingIsDropped) {
    committed([] {
        owned_table(0x100100, "T1", OWNER, S);
        owned_table(0x100200, "T2", OWNER, S);
    });
    EXPECT_EQ(in_trans([] {
                  // this transaction uses the second table the sweep would meet
                  ASSERT_NE(glock(table_obj_lock(DB, 0x100200), LOCK_S, -1), 0);
                  drop_schema(DB, "S", DROP_CASCADE);
              }),
              ERR_DROP_TABLE_IN_USE);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x100100), 1);
    EXPECT_EQ(sys_rows(SYSTAB_SCHEMAS, "SCHEMA_ID", S), 1);
}

TEST_F(SchemaDropTest, KindsWithoutACatalogRefuseTheSweepWhole) {
    committed([] {
        owned_table(0x100100, "T1", OWNER, S);
        reg(0x100200, "PKG", OBJ_TYPE_PACKAGE, OWNER, S);
        reg(0x100300, "SEQ", OBJ_TYPE_SEQUENCE, OWNER, S);  // a kind with its catalog
    });
    EXPECT_EQ(in_trans([] { drop_schema(DB, "S", DROP_CASCADE); }), ERR_NO_SUPPORT);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x100100), 1);
    EXPECT_EQ(sys_rows(SYSTAB_SCHEMAS, "SCHEMA_ID", S), 1);
    EXPECT_EQ(get_obj_info(DB, 0x100300).type, OBJ_TYPE_SEQUENCE);
    // once the kind's catalog drops it, the sweep goes through
    static std::vector<int> dropped;
    dropped.clear();
    static const ObjDropOps ops = {[](int, int, int id) { dropped.push_back(id); }};
    obj_drop_ops = &ops;
    EXPECT_EQ(in_trans([] { drop_schema(DB, "S", DROP_CASCADE); }), 0);
    EXPECT_EQ(dropped, std::vector<int>{0x100200});
    EXPECT_EQ(get_obj_info(DB, 0x100300).type, 0) << "the sequence catalog dropped its own";
}

TEST_F(SchemaDropTest, UserSweepsDropOrReownOnlyThatUsersObjects) {
    committed([] {
        owned_table(0x100100, "T1", OWNER, S);
        owned_table(0x100200, "T2", OWNER, OTHER);
        owned_table(0x100300, "T3", 1, S);
    });
    // owner changes: registry row, own row and this node's cached copy
    Table* t2 = nullptr;
    committed([&] { t2 = open_table(DB, 0x100200, LOCK_NONE); });
    ASSERT_NE(t2, nullptr);
    // a rolled-back change (DROP USER giving the objects to SYSDBA, rolled back) leaves
    // the cached owner as the rows are
    EXPECT_EQ(in_trans([] { chg_user_objs_owner(DB, OWNER, 1); }, false), 0);
    EXPECT_EQ(sys_i4(SYSTAB_TABLES, "TABLE_ID", 0x100200, "USER_ID"), OWNER);
    EXPECT_EQ(t2->hdr.owner_id, OWNER);
    EXPECT_EQ(in_trans([] { chg_user_objs_owner(DB, OWNER, 1); }), 0);
    for (int id : {0x100100, 0x100200}) {
        EXPECT_EQ(sys_i4(SYSTAB_OBJECTS, "OBJ_ID", id, "USER_ID"), 1) << id;
        EXPECT_EQ(sys_i4(SYSTAB_TABLES, "TABLE_ID", id, "USER_ID"), 1) << id;
    }
    EXPECT_EQ(t2->hdr.owner_id, 1);
    EXPECT_EQ(in_trans([] { chg_schema_objs_owner(DB, S, OWNER); }), 0);
    EXPECT_EQ(sys_i4(SYSTAB_TABLES, "TABLE_ID", 0x100300, "USER_ID"), OWNER);
    EXPECT_EQ(sys_i4(SYSTAB_TABLES, "TABLE_ID", 0x100200, "USER_ID"), 1);
    // the other nodes' form touches the cache only
    on_chg_schema_objs_owner(DB, OTHER, 77);
    EXPECT_EQ(t2->hdr.owner_id, 77);
    EXPECT_EQ(sys_i4(SYSTAB_TABLES, "TABLE_ID", 0x100200, "USER_ID"), 1);

    EXPECT_EQ(in_trans([] { drop_user_objs(DB, OWNER); }), 0);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x100100), 0);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x100300), 0);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x100200), 1);
}

TEST_F(SchemaDropTest, InstalledAsTheDropStatementsSchemaDrop) {
    const NamedDropOps* saved = named_drop_ops;
    const DdlNotifyOps* saved_notices = ddl_notify_ops;
    install_schema_drop_ops();
    EXPECT_EQ(in_trans([] { named_drop_ops->drop_schema(DB, "S", 0); }), 0);
    EXPECT_EQ(sys_rows(SYSTAB_SCHEMAS, "SCHEMA_ID", S), 0);
    EXPECT_EQ(ddl_notify_ops->on_chg_schema_objs_owner, &on_chg_schema_objs_owner);
    named_drop_ops = saved;
    ddl_notify_ops = saved_notices;
}

}  // namespace
