// test_modi_cat.cpp: on a real catalog: subscribers' read positions stored in a
// transaction of their own and refused inside a trigger; subscribers found only for the
// session user; the subscriber routines' checks and a drop removing only its own
// positions; registration marks reaching the cached table only when the transaction
// commits, and the table descriptions a registration puts into the log.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "pl/bldin/bldin.h"
#include "stmt/ddl_fixture.h"
#include "tools/modi_cat.h"
#include "cluster/membership/gather_nodes.h"
#include "tools/tools_init.h"
#include "txn/trans.h"

namespace {

struct ModiCatTest : DdlCataTest {
    int saved_gather = 0;
    void start() override {
        DdlCataTest::start();
        saved_gather = modi_gather_num;
        modi_gather_num = 1;
        insert_user(DB, 7, "U7");
    }
    void TearDown() override {
        modi_gather_num = saved_gather;
        modi_cat_send_ddl = nullptr;
        DdlCataTest::TearDown();
    }
    // Calls a built-in with two text arguments (null: NULL); the error number, 0 when none.
    static int call(BldinRoutine f, const char* a, const char* b) {
        return raised([&] {
            OMVar args[2]{};
            if (a) var_set_bytes(&args[0], a, uint32_t(strlen(a)));
            if (b) var_set_bytes(&args[1], b, uint32_t(strlen(b)));
            OMVar result{};
            f(args, &result);
        });
    }
    // The same inside a transaction of its own, committed unless keep is false.
    int call_in_trans(BldinRoutine f, const char* a, const char* b, bool keep = true) {
        return in_trans([&] { EXPECT_EQ(call(f, a, b), 0); }, keep);
    }
    static int pos(int subs, int parti, int64_t* off) {
        *off = -99;
        return get_stream_pos(subs, parti, off);
    }
    // Runs as user `user`, logged in as that user.
    static void be(int user) {
        _curr_thd->user_id = user;
        _curr_thd->session->login_user_id = user;
    }
};

TEST_F(ModiCatTest, StreamPositionsAreStoredInTheirOwnTransaction) {
    int64_t off = 0;
    EXPECT_EQ(pos(77, 0, &off), -1);
    EXPECT_EQ(off, 0);
    set_stream_pos(77, 0, 3, 100);
    EXPECT_EQ(pos(77, 0, &off), 3);
    EXPECT_EQ(off, 100);
    // a later position overwrites the row of the same subscriber and partition
    set_stream_pos(77, 0, 4, 1LL << 33);
    set_stream_pos(77, 1, 9, 9);
    EXPECT_EQ(pos(77, 0, &off), 4);
    EXPECT_EQ(off, 1LL << 33);
    EXPECT_EQ(pos(77, 1, &off), 9);
    EXPECT_EQ(sys_rows(SYSTAB_STREAMS, "SUBS_ID", 77), 2);
    // another subscriber has no position
    EXPECT_EQ(pos(78, 0, &off), -1);

    // inside a trigger nothing is written
    _curr_thd->trig_depth = 1;
    EXPECT_EQ(raised([] { set_stream_pos(77, 0, 5, 5); }), ERR_TRIG_NO_DDL);
    _curr_thd->trig_depth = 0;
    EXPECT_EQ(pos(77, 0, &off), 4);

    // the caller's open work is committed by the call and cannot be rolled back
    TransCtl* c = begin();
    as(c);
    EXPECT_EQ(call(bldin_create_subscriber, "before", "SYSDBA"), 0);
    set_stream_pos(77, 2, 1, 1);
    EXPECT_TRUE(_curr_thd->trans->active);
    as(own);
    rollback(c);
    EXPECT_NE(get_subscriber_id("before"), 0);
}

TEST_F(ModiCatTest, SubscribersAreTheSessionUsersOwn) {
    EXPECT_EQ(call_in_trans(bldin_create_subscriber, "sub_a", "SYSDBA"), 0);
    EXPECT_EQ(call_in_trans(bldin_create_subscriber, "sub_a", "U7"), 0);
    EXPECT_EQ(in_trans([] { EXPECT_EQ(call(bldin_create_subscriber, "sub_a", "SYSDBA"), ERR_SUBSCRIPTION_EXISTS); }),
              0);
    int mine = get_subscriber_id("sub_a");
    EXPECT_NE(mine, 0);
    EXPECT_EQ(get_subscriber_id("SUB_A"), mine);  // catalog names ignore case by default
    EXPECT_EQ(get_subscriber_id("sub_b"), 0);
    // U7's subscriber of the same name is another row with another id
    EXPECT_EQ(sys_rows(SYSTAB_SUBSCRIBERS, "USER_ID", 7), 1);
    be(7);
    int theirs = get_subscriber_id("sub_a");
    be(1);
    EXPECT_NE(theirs, 0);
    EXPECT_NE(theirs, mine);

    const std::string long_name(200, 'n');
    struct Case {
        const char* what;
        const char* name;
        const char* user;
        int err;
    } cases[] = {
        {"NULL name", nullptr, "SYSDBA", ERR_PARAM_UNDEFINED},
        {"NULL user", "x", nullptr, ERR_PARAM_UNDEFINED},
        {"unknown user", "x", "NOBODY", ERR_USER_NO_EXIST},
        {"name over 127 bytes", long_name.c_str(), "SYSDBA", ERR_OBJ_NAME_ERR},
    };
    for (const Case& c : cases) EXPECT_EQ(call(bldin_create_subscriber, c.name, c.user), c.err) << c.what;

    // without the replication right a user manages only its own subscribers
    be(7);
    EXPECT_EQ(call(bldin_create_subscriber, "y", "SYSDBA"), ERR_NO_AUTH);
    EXPECT_EQ(call(bldin_drop_subscriber, "sub_a", "SYSDBA"), ERR_NO_AUTH);
    EXPECT_EQ(call_in_trans(bldin_create_subscriber, "own", "U7"), 0);
    be(1);
}

TEST_F(ModiCatTest, DroppingASubscriberRemovesOnlyItsPositions) {
    EXPECT_EQ(call_in_trans(bldin_create_subscriber, "a", "SYSDBA"), 0);
    EXPECT_EQ(call_in_trans(bldin_create_subscriber, "b", "SYSDBA"), 0);
    int a = get_subscriber_id("a"), b = get_subscriber_id("b");
    set_stream_pos(a, 0, 1, 10);
    set_stream_pos(a, 1, 1, 10);
    set_stream_pos(b, 0, 2, 20);
    EXPECT_EQ(call_in_trans(bldin_drop_subscriber, "A", "SYSDBA"), 0);
    int64_t off = 0;
    EXPECT_EQ(get_subscriber_id("a"), 0);
    EXPECT_EQ(pos(a, 0, &off), -1);
    EXPECT_EQ(pos(a, 1, &off), -1);
    EXPECT_EQ(pos(b, 0, &off), 2);
    EXPECT_EQ(in_trans([] { EXPECT_EQ(call(bldin_drop_subscriber, "a", "SYSDBA"), ERR_SUBSCRIPTION_NOT_FOUND); }), 0);
}

// The descriptions a registration sends.
struct Sent {
    int action, db, schema, obj;
    std::string sql;
    bool force;
};
std::vector<Sent> g_sent;
void record_send(int action, int db, int schema, int, int obj, const char* sql, Table* t, bool force) {
    EXPECT_NE(t, nullptr);
    g_sent.push_back({action, db, schema, obj, sql, force});
}

TEST_F(ModiCatTest, MarksReachTheCacheAtCommitAndTablesAreDescribed) {
    make_table(0x100010, "T1");
    make_table(0x100011, "T2");
    Table* t1 = nullptr;
    committed([&] { t1 = open_table(DB, 0x100010, LOCK_NONE); });
    ASSERT_NE(t1, nullptr);
    modi_cat_send_ddl = record_send;
    g_sent.clear();

    // rolled back: neither the row nor the cached flag changes, nothing is kept
    EXPECT_EQ(call_in_trans(bldin_create_modify_source, "SYSDBA", "T1", false), 0);
    EXPECT_EQ(t1->reg_modify, 0);
    OMVar k = i4(0x100010);
    {
        CScan s(DB, tab(SYSTAB_TABLES), "TABLE_ID", &k, false);
        ASSERT_TRUE(s.begin() && s.next());
        EXPECT_FALSE(get_field_bool(&s, "REG_MODIFY"));
    }
    ASSERT_EQ(g_sent.size(), 1u);  // the description went out with the work rolled back
    g_sent.clear();

    // committed: the flag is set when the transaction commits, not before
    EXPECT_EQ(in_trans([&] {
                  EXPECT_EQ(call(bldin_create_modify_source, "SYSDBA", "T1"), 0);
                  EXPECT_EQ(t1->reg_modify, 0);
              }),
              0);
    EXPECT_EQ(t1->reg_modify, 1);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].action, 8);
    EXPECT_EQ(g_sent[0].obj, 0x100010);
    EXPECT_EQ(g_sent[0].sql, "load meta");
    EXPECT_TRUE(g_sent[0].force);
    // a second registration sends nothing
    g_sent.clear();
    EXPECT_EQ(call_in_trans(bldin_create_modify_source, "SYSDBA", "T1"), 0);
    EXPECT_TRUE(g_sent.empty());

    // the schema: one description per table of the schema
    EXPECT_EQ(call_in_trans(bldin_create_modify_source, "SYSDBA", "*"), 0);
    EXPECT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(t1->reg_modify, 1 | 2);

    // unregistering the table leaves the schema's mark
    EXPECT_EQ(call_in_trans(bldin_drop_modify_source, "SYSDBA", "T1"), 0);
    EXPECT_EQ(t1->reg_modify, 2);

    const std::string long_schema(129, 's');
    struct Case {
        const char* what;
        BldinRoutine f;
        const char* schema;
        const char* table;
        int err;
    } cases[] = {
        {"missing table", bldin_create_modify_source, "SYSDBA", "NOPE", ERR_TAB_NO_EXIST},
        {"missing schema", bldin_create_modify_source, "NOPE", "T1", ERR_SCHEMA_NOT_EXIST},
        {"missing schema, drop", bldin_drop_modify_source, "NOPE", nullptr, ERR_SCHEMA_NOT_EXIST},
        {"schema name too long", bldin_create_modify_source, long_schema.c_str(), nullptr, ERR_OBJ_NAME_ERR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(in_trans([&] { EXPECT_EQ(call(c.f, c.schema, c.table), c.err) << c.what; }, false), 0);

    // no gathering node: refused whatever the arguments
    modi_gather_num = 0;
    EXPECT_EQ(
        in_trans([] { EXPECT_EQ(call(bldin_create_modify_source, nullptr, nullptr), ERR_NO_GATHER_NODE); }, false), 0);
    modi_gather_num = 1;
    // without the replication right
    be(7);
    EXPECT_EQ(in_trans([] { EXPECT_EQ(call(bldin_create_modify_source, nullptr, nullptr), ERR_NO_AUTH); }, false), 0);
    EXPECT_EQ(in_trans([] { EXPECT_EQ(call(bldin_drop_modify_source, nullptr, nullptr), ERR_NO_AUTH); }, false), 0);
    be(1);
}

}  // namespace
