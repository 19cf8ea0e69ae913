// test_ddl_frame.cpp: the DDL frame's order of transaction steps (recording fakes), and
// on a real catalog: the user's work committed before a failing statement and its
// transaction re-begun as it was, the queued store drops forgotten on failure, and the
// qualified-name rule.
#include <gtest/gtest.h>

#include "ddl_fixture.h"
#include "stmt_fixture.h"

namespace {

// --- order of the frame's steps, with the transaction operations recorded

struct DdlFrameOrderTest : StmtFixture {};

void ok_body(Node*) { StmtFixture::cur->rec("body"); }
void failing_body(Node*) {
    StmtFixture::cur->rec("body");
    om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, "X");
}
int g_seen_level = -1;
void slot_body(Node*) { g_seen_level = _curr_thd->err_level; }

TEST_F(DdlFrameOrderTest, InsideATriggerNothingIsCommittedOrBegun) {
    // the parser's mark of a CREATE TRIGGER text is no running trigger
    thd->in_trigger = 1;
    EXPECT_NE(CataTest::raised([] { ddl_run(ok_body, nullptr); }), ERR_TRIG_NO_DDL);
    calls.clear();
    thd->in_trigger = 0;
    thd->trig_depth = 1;
    trans->active = 1;
    EXPECT_EQ(CataTest::raised([] { ddl_run(ok_body, nullptr); }), ERR_TRIG_NO_DDL);
    thd->trig_depth = 0;
    EXPECT_TRUE(calls.empty());
}

TEST_F(DdlFrameOrderTest, TheUserTransactionIsReBegunOnlyWhenOneWasOpenWithItsReadOnlyFlag) {
    struct Case {
        bool open, read_only, fail;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {false, false, false, {"commit", "begin_trans(0)", "body", "commit"}},
        {true, true, false, {"commit", "begin_trans(0)", "body", "commit", "begin_trans(1)"}},
        {true, false, false, {"commit", "begin_trans(0)", "body", "commit", "begin_trans(0)"}},
        // failure: the statement's transaction is rolled back and ended through the commit
        {true, true, true, {"commit", "begin_trans(0)", "body", "commit", "begin_trans(1)"}},
        {false, false, true, {"commit", "begin_trans(0)", "body", "commit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.open) + std::to_string(c.read_only) + std::to_string(c.fail));
        calls.clear();
        trans->active = c.open;
        trans->defer_begin = c.read_only;
        int err = CataTest::raised([&] { ddl_run(c.fail ? failing_body : ok_body, nullptr); });
        EXPECT_EQ(err, c.fail ? ERR_OBJ_NAME_ERR : 0);
        EXPECT_EQ(calls, c.want);
    }
}

TEST_F(DdlFrameOrderTest, ALeftOverErrorIsClearedAndAFailureForgetsTheQueuedDrops) {
    thd->err_level = 3;
    thd->err_no = ERR_NO_SUPPORT;
    ddl_run(slot_body, nullptr);
    EXPECT_EQ(g_seen_level, 0);
    // a chain queued by a failed statement must never be dropped: the rollback keeps it
    auto queue_then_fail = [](Node*) {
        delay_drop_gstores(77, 1);
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    };
    EXPECT_EQ(CataTest::raised([&] { ddl_run(queue_then_fail, nullptr); }), ERR_NO_SUPPORT);
    EXPECT_EQ(delay_gstore_count(), 0);
}

TEST_F(DdlFrameOrderTest, TheWaitClauseIsCutAt300000ElseTheSetting) {
    int saved = g_ddl_timeout;
    g_ddl_timeout = 2000;
    for (auto [wait, want] : std::vector<std::pair<int, int>>{
             {-2, 2000}, {0, 2000}, {-1, 2000}, {1, 1}, {300000, 300000}, {300001, 300000}, {-7, 2000}})
        EXPECT_EQ(ddl_wait_ms(wait), want) << wait;
    g_ddl_timeout = saved;
}

// --- on a real catalog

using DdlFrameCataTest = DdlCataTest;
bool has_obj(int id) { return get_obj_info(1, id).type != 0; }

void insert_inside_then_fail(Node*) {
    reg_obj_info(1, 1, 1, 0x200001, "INSIDE", 5, false);
    om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, "X");
}
void ok_body_plain(Node*) {}
void insert_inside(Node*) { reg_obj_info(1, 1, 1, 0x200002, "INSIDE2", 5, false); }

TEST_F(DdlFrameCataTest, AFailingStatementKeepsTheUsersEarlierWorkAndLeavesAnOpenTransaction) {
    TransCtl* c = begin();
    as(c);
    c->implicit = 0;  // opened by BEGIN
    reg_obj_info(DB, 1, 1, 0x200000, "BEFORE", 5, false);
    EXPECT_EQ(raised([] { ddl_run(insert_inside_then_fail, nullptr); }), ERR_OBJ_NAME_ERR);
    EXPECT_TRUE(c->active);
    // still the user's own transaction: the next command's end does not commit it
    EXPECT_FALSE(c->implicit);
    EXPECT_EQ(_curr_thd->trans, c);
    as(own);
    // the user's rollback cannot undo what the frame committed before the statement
    rollback(c);
    EXPECT_TRUE(has_obj(0x200000));
    EXPECT_FALSE(has_obj(0x200001));
}

TEST_F(DdlFrameCataTest, AutoCommitLeavesNoTransactionAndAReadOnlyOneComesBackReadOnly) {
    commit(own);
    ASSERT_FALSE(own->active);
    ddl_run(insert_inside, nullptr);
    EXPECT_FALSE(own->active);
    EXPECT_TRUE(has_obj(0x200002));
    EXPECT_EQ(raised([] { ddl_run(insert_inside_then_fail, nullptr); }), ERR_OBJ_NAME_ERR);
    EXPECT_FALSE(own->active);

    begin_trans(true, false);
    ASSERT_TRUE(own->active && own->defer_begin);
    ddl_run(ok_body_plain, nullptr);
    EXPECT_TRUE(own->active);
    EXPECT_TRUE(own->defer_begin);
}

TEST_F(DdlFrameCataTest, TheQualifiedNameRule) {
    struct Case {
        const char* name;
        int err;
        int schema;
        const char* obj;
        const char* in_text;  // what the error names
    };
    const Case cases[] = {
        {"T", 0, 1, "T", nullptr},
        {"S2.T", 0, 200, "T", nullptr},
        {"WHATEVER.S2.T", 0, 200, "T", nullptr},
        {"AA.S2.T.U", ERR_OBJ_NAME_ERR, 0, nullptr, "AA"},
        {"NOPE.T", ERR_SCHEMA_NOT_EXIST, 0, nullptr, "NOPE"},
        {"X.NOPE.T", ERR_SCHEMA_NOT_EXIST, 0, nullptr, "NOPE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DdlName n{};
        EXPECT_EQ(raised([&] { n = ddl_resolve_name(c.name); }), c.err);
        if (c.err) {
            EXPECT_NE(strstr(_curr_thd->err_text, c.in_text), nullptr) << _curr_thd->err_text;
            if (c.err == ERR_OBJ_NAME_ERR) {
                EXPECT_EQ(strstr(_curr_thd->err_text, "S2"), nullptr);
            }
            continue;
        }
        EXPECT_EQ(n.schema_id, c.schema);
        EXPECT_STREQ(n.obj_name, c.obj);
    }
}

}  // namespace
