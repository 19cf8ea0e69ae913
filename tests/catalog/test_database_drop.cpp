// test_database_drop.cpp: the database registry's offline switch and drop on a real
// catalog: ONLINE written and the cached descriptor and rights forgotten; a drop that
// removes every row of the database's id from every shared table (change-capture rows
// left to drop_all_modify_info) and none of another database or of the system
// database, tells the other nodes first, and refuses the system database and unknown
// ids; the other nodes' notice closes their sessions of the database.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/ddl_receive.h"
#include "catalog/drops/database_drop.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/audit/audit.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/schema_objects/schemas.h"
#include "core/err_names.h"
#include "table_fixture.h"

namespace {

std::vector<std::string> g_events;
int record_notice(int db, int obj, int action, int, OMVar*) {
    g_events.push_back("notice(" + std::to_string(db) + "," + std::to_string(obj) + "," + std::to_string(action) +
                       ")");
    return 0;
}
int quiet_listen(int, int) { return 0; }
const ListenerOps recording_listeners = {quiet_listen, quiet_listen, record_notice, record_notice};
void record_close(int db) { g_events.push_back("close(" + std::to_string(db) + ")"); }
const DbSessionOps recording_sessions = {record_close};

using RowCounts = std::map<std::string, int>;

struct DatabaseDropTest : TableLoadTest {
    static constexpr int D5 = 5, D6 = 6;
    const ListenerOps* s_listeners = nullptr;
    const DbSessionOps* s_sessions = nullptr;
    const NamedDropOps* s_drops = nullptr;
    const DdlNotifyOps* s_notices = nullptr;
    void start() override {
        TableLoadTest::start();
        s_listeners = listener_ops;
        s_sessions = db_session_ops;
        s_drops = named_drop_ops;
        s_notices = ddl_notify_ops;
        install_database_drop_ops();
        listener_ops = &recording_listeners;
        db_session_ops = &recording_sessions;
        g_events.clear();
        committed([] {
            for (int db : {D5, D6}) {
                DBLimits lim{};
                reg_database(db, db == D5 ? "D5" : "D6", 1, "DEFAULT", "DEFAULT", "", lim, 0);
                insert_schema(db, 1, 1, "SYSDBA");
                insert_schema(db, 300, 300, "U300");
                insert_user(db, 300, "U300");
                insert_acl_row(db, 1, 300, 0, 1, 4);
            }
        });
    }
    void TearDown() override {
        listener_ops = s_listeners;
        db_session_ops = s_sessions;
        named_drop_ops = s_drops;
        ddl_notify_ops = s_notices;
        TableLoadTest::TearDown();
    }
    // One row carrying only its DB_ID in every shared table whose rows no drop of an
    // object reads back (the registry and table rows are the object drops' own).
    static void bare_rows(int db) {
        for (int pos = 0; pos < SYS_STORED_NUM; pos++) {
            const SysTabDef& d = sys_tables_defs[pos];
            if (!d.name || strcmp(d.cols[0].name, "DB_ID") != 0) continue;
            if (pos == SYSTAB_DATABASES || pos == SYSTAB_OBJECTS || pos == SYSTAB_TABLES) continue;
            Record* r = new_sys_record(tab(pos));
            set_field_i4(r, tab(pos), "DB_ID", db);
            insert_table_row(tab(pos), r, 0);
        }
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
    static bool online(int db) {
        OMVar k = i4(db);
        CScan s(0, tab(SYSTAB_DATABASES), "DB_ID", &k, false);
        return s.begin() && s.next() && get_field_bool(&s, "ONLINE");
    }
};

TEST_F(DatabaseDropTest, OfflineWritesTheFlagAndForgetsTheCachedDatabase) {
    DBInfo info{};
    ASSERT_TRUE(get_db_info("D5", info));
    ASSERT_TRUE(cache_get_dbinfo(D5, info));
    committed([] { set_database_online("D5", false); });
    EXPECT_FALSE(online(D5));
    EXPECT_TRUE(online(D6));
    EXPECT_FALSE(cache_get_dbinfo(D5, info));
    ASSERT_TRUE(get_db_info("D5", info));
    EXPECT_FALSE(info.online);
    committed([] { set_database_online("d5", true); });
    EXPECT_TRUE(online(D5));
    ASSERT_TRUE(get_db_info("D5", info));
    EXPECT_TRUE(info.online);
    EXPECT_EQ(raised([] { set_database_online("NOPE", false); }), ERR_DB_NO_EXIST);
}

// A rolled-back offline switch leaves no cached offline flag behind, even when the
// database was looked up while the switch was running.
TEST_F(DatabaseDropTest, ARolledBackOfflineSwitchLeavesItOnline) {
    EXPECT_EQ(in_trans([] {
                  set_database_online("D5", false);
                  DBInfo info{};
                  ASSERT_TRUE(load_db_info(D5, info));  // reads the uncommitted flag
                  EXPECT_FALSE(info.online);
                  om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
              }),
              ERR_NO_SUPPORT);
    EXPECT_TRUE(online(D5));
    DBInfo info{};
    ASSERT_TRUE(get_db_info("D5", info));
    EXPECT_TRUE(info.online);
}

TEST_F(DatabaseDropTest, DropRemovesEveryRowOfItsIdOnly) {
    committed([] {
        bare_rows(D5);
        bare_rows(D6);
    });
    const RowCounts other = rows_of(D6), sys = rows_of(DB);
    bool dropped = false;
    committed([&] { dropped = drop_database(D5); });
    ASSERT_TRUE(dropped);
    // the other nodes are told before anything changes
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.front(), "notice(5,0,7)");
    // once committed, sessions opened while the drop ran are closed
    EXPECT_EQ(g_events.back(), "close(5)");
    const RowCounts capture = {{"SYS_MODIFY_LOGS", 1}, {"SYS_STREAMS", 1}, {"SYS_SUBSCRIBERS", 1}};
    EXPECT_EQ(rows_of(D5), capture);
    committed([] { drop_all_modify_info(D5); });
    EXPECT_EQ(rows_of(D5), RowCounts{});
    EXPECT_EQ(rows_of(D6), other);
    EXPECT_EQ(rows_of(DB), sys);
    DBInfo info{};
    EXPECT_FALSE(get_db_info("D5", info));
    EXPECT_FALSE(load_db_info(D5, info));
    // the name is free for a new database
    committed([] {
        DBLimits lim{};
        reg_database(7, "D5", 1, "DEFAULT", "DEFAULT", "", lim, 0);
    });
    ASSERT_TRUE(get_db_info("D5", info));
    EXPECT_EQ(info.db_id, 7);
}

TEST_F(DatabaseDropTest, DropRefusesTheSystemDatabaseAndUnknownIds) {
    const RowCounts sys = rows_of(DB);
    for (int db : {1, 0, -3, 99}) {
        bool dropped = true;
        committed([&] { dropped = drop_database(db); });
        EXPECT_FALSE(dropped) << db;
    }
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(rows_of(DB), sys);
    // a dropped database is unknown to a second drop
    bool again = true;
    committed([&] { ASSERT_TRUE(drop_database(D5)); });
    committed([&] { again = drop_database(D5); });
    EXPECT_FALSE(again);
}

TEST_F(DatabaseDropTest, SchemaRowsGoOnlyForTheirDatabase) {
    committed([] { drop_all_schemas(D5); });
    EXPECT_EQ(rows_of(D5).count("SYS_SCHEMAS"), 0u);
    EXPECT_EQ(rows_of(D6).at("SYS_SCHEMAS"), 2);
}

// A node told of the drop closes its own sessions of the database and forgets it.
TEST_F(DatabaseDropTest, TheNoticeClosesThisNodesSessions) {
    DBInfo info{};
    ASSERT_TRUE(get_db_info("D5", info));
    OMVar none{};
    on_ddl_notify(D5, 0, DDL_DROP_DB, 0, &none);
    EXPECT_EQ(g_events, std::vector<std::string>{"close(5)"});
    EXPECT_FALSE(cache_get_dbinfo(D5, info));
}

}  // namespace
