// test_audit.cpp: the audit rules: the rule test by user, object and option (first
// non-zero rule wins, object rules only for the object options), the cache's masks, and
// on a temporary instance the SYS_AUDIT_DEFS rows of AUDIT and NOAUDIT, the trail tables
// a first rule makes, the rules of a dropped user or object, the notices sent, and cache
// changes that wait for the commit (a rolled-back change leaves the cache as it was).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cache/listeners.h"
#include "catalog/catalog_init.h"
#include "catalog/audit/audit.h"
#include "catalog/security/security.h"
#include "catalog/systables/script.h"
#include "core/base/thd.h"
#include "table_fixture.h"
#include "txn/trans.h"

namespace {

// D is only a label for the cache tests, which run on memory alone; the tests on rows further down
// use DB from the fixture instead.
constexpr int D = 7, U = 101, V = 102, T = 0x100100, T2 = 0x100200;
// LOCK is an option for which rules on an object are not consulted, unlike SEL; USER_OPT is used
// only in rules with object 0, that is, on the whole database.
constexpr int SEL = AUDIT_OPT_SELECT, LOCK = 20, USER_OPT = 3;

// The shift is done in 64 bits because option 31 is used below, and 1 << 31 would not fit a
// positive int.
uint64_t opt(int option) { return uint64_t(1) << option; }

// Initializing again leaves the cache without rules, so each test starts from nothing; TearDown
// goes back to 32, 32 so that later tests in the process do not inherit the small setup.
struct AuditCacheTest : ::testing::Test {
    void SetUp() override { init_audit_mgr(4, 4); }
    void TearDown() override { init_audit_mgr(32, 32); }
};

// Option n owns bits 2n and 2n+1, and the condition (1, 2 or 3) is shifted there. Options 0 and 3
// with condition 2 give 2 | 128 = 130; option 31 ends at bit 63, so the mask is full with 32
// options.
TEST(AuditMask, EachOptionTakesItsBitPair) {
    EXPECT_EQ(audit_mask_of(opt(0) | opt(3), 2), (uint64_t(2) << 0) | (uint64_t(2) << 6));
    EXPECT_EQ(audit_mask_of(opt(31), 3), uint64_t(3) << 62);
    EXPECT_EQ(audit_mask_of(0, 3), 0u);
}

// The lookup stops at the first rule with a non-zero answer and does not combine rules. In the
// first case the database rule gives 1 and the user's object rule 2; a union would give 3, but 1
// is wanted.
TEST_F(AuditCacheTest, FindTakesTheFirstRuleThatSaysAnything) {
    struct Rule {
        int user, object, option, condition;
    };
    struct Case {
        const char* what;
        std::vector<Rule> rules;
        int user, object, option, want;
    };
    const Case cases[] = {
        {"database-wide success rule wins over the user's failure rule on the object",
         {{0, 0, SEL, 1}, {U, T, SEL, 2}}, U, T, SEL, 1},
        {"user rule on the database", {{U, 0, USER_OPT, 3}}, U, 0, USER_OPT, 3},
        {"another user's rule does not apply", {{U, 0, USER_OPT, 3}}, V, 0, USER_OPT, 0},
        {"rule on the object for every user", {{0, T, SEL, 2}}, V, T, SEL, 2},
        {"rule on another object", {{0, T, SEL, 2}}, V, T2, SEL, 0},
        {"object rules are not read for LOCK TABLE", {{0, T, LOCK, 3}, {U, T, LOCK, 3}}, U, T, LOCK, 0},
        {"LOCK TABLE by a database rule", {{U, 0, LOCK, 1}}, U, T, LOCK, 1},
        {"EXECUTE by the user's object rule", {{U, T, AUDIT_OPT_EXECUTE, 2}}, U, T, AUDIT_OPT_EXECUTE, 2},
        {"an object rule needs the object named", {{U, T, SEL, 2}}, U, 0, SEL, 0},
        {"another option of the same rule", {{U, T, SEL, 2}}, U, T, AUDIT_OPT_INSERT, 0},
    };
    for (const Case& c : cases) {
        // The cache is emptied before each case, because the rules of one case would answer for
        // the next: the database-wide SELECT rule of the first case would turn the expected 0 for
        // "an object rule needs the object named" into 1.
        init_audit_mgr(4, 4);
        for (const Rule& r : c.rules) cache_add_audit(D, r.user, r.object, audit_mask_of(opt(r.option), r.condition));
        EXPECT_EQ(find_audit_def(D, c.user, c.object, c.option), c.want) << c.what;
        EXPECT_EQ(find_audit_def(D + 1, c.user, c.object, c.option), 0) << c.what << " (another database)";
    }
}

// Adding ORs into the rule and removing clears only the bits given: 1 | 2 = 3, less 1 leaves 2,
// and less 3 leaves 0 although one of those two bits was already clear.
TEST_F(AuditCacheTest, MasksAreOredAndClearedAndAnEmptyRuleGoes) {
    cache_add_audit(D, U, 0, audit_mask_of(opt(SEL), 1));
    cache_add_audit(D, U, 0, audit_mask_of(opt(SEL), 2));
    EXPECT_EQ(find_audit_def(D, U, 0, SEL), 3);
    cache_remove_audit(D, U, 0, audit_mask_of(opt(SEL), 1));
    EXPECT_EQ(find_audit_def(D, U, 0, SEL), 2);
    cache_remove_audit(D, U, 0, audit_mask_of(opt(SEL), 3));
    EXPECT_EQ(cache_get_audit(D, U, 0), 0u);
    cache_remove_audit(D, V, T, ~uint64_t(0));  // absent: nothing
    // Rules of one database or one user go without touching the others.
    cache_add_audit(D, U, 0, 1);
    // The plain masks 1, 4 and 16 differ for each rule, so a removal or lookup that hits the wrong
    // key shows up as a wrong number.
    cache_add_audit(D, V, T, 4);
    cache_add_audit(D + 1, U, 0, 16);
    cache_remove_user_audit(D, U);
    EXPECT_EQ(cache_get_audit(D, U, 0), 0u);
    EXPECT_EQ(cache_get_audit(D, V, T), 4u);
    EXPECT_EQ(cache_get_audit(D + 1, U, 0), 16u);
    cache_remove_db_audit(D);
    EXPECT_EQ(cache_get_audit(D, V, T), 0u);
    EXPECT_EQ(cache_get_audit(D + 1, U, 0), 16u);
}

// Action 50 ORs the mask into the cached rule and 51 clears its bits, here 3 less 1 = 2. The mask
// travels as a signed 64-bit value, hence the casts.
TEST_F(AuditCacheTest, NoticesOfOtherNodesAddAndRemove) {
    on_audit_notify(50, D, U, T, int64_t(audit_mask_of(opt(SEL), 3)));
    EXPECT_EQ(find_audit_def(D, U, T, SEL), 3);
    on_audit_notify(51, D, U, T, int64_t(audit_mask_of(opt(SEL), 1)));
    EXPECT_EQ(find_audit_def(D, U, T, SEL), 2);
    // The value -1 has all bits set, so an unknown action wrongly taken as an add would give 3 and
    // one taken as a removal 0; only ignoring it leaves 2.
    on_audit_notify(99, D, U, T, -1);  // unknown: nothing
    EXPECT_EQ(find_audit_def(D, U, T, SEL), 2);
}

// ---------------------------------------------------------------- rows

struct Sent {
    int action, db, obj, arg;
    // Tells a notice sent without a value from one whose value is 0, since both leave value at 0.
    bool has_value;
    uint64_t value;
    // True when the notice came through the hook for all listeners, false when it came through the
    // one for a single object's listeners.
    bool all;
};
// The recorders are plain function pointers and cannot carry state, so what they see goes into
// globals that the fixture's start() clears.
std::vector<Sent> g_sent;
Sent sent(int db, int obj, int action, int arg, OMVar* v, bool all) {
    uint64_t x = 0;
    // Only a value of exactly 8 bytes is read as a mask; for another length the recorded value
    // stays 0 and has_value still tells that something was sent.
    if (v && var_len(v) == 8) memcpy(&x, var_data(v), 8);
    return {action, db, obj, arg, v != nullptr, x, all};
}
int rec_one(int db, int obj, int action, int arg, OMVar* v) {
    g_sent.push_back(sent(db, obj, action, arg, v, false));
    return 0;
}
int rec_all(int db, int obj, int action, int arg, OMVar* v) {
    g_sent.push_back(sent(db, obj, action, arg, v, true));
    return 0;
}
int no_reg(int, int) { return 0; }
const ListenerOps g_listeners = {no_reg, no_reg, rec_one, rec_all};

struct Ran {
    std::string text;
    int db, schema, user;
};
std::vector<Ran> g_ran;
// Records the text with the thread's database, schema and user as they are during the call, which
// is the only moment to see a temporary switch of them. The statement is not executed.
void fake_run(const char* text, CharSet*) {
    g_ran.push_back({text, _curr_thd->db_id, _curr_thd->schema_id, _curr_thd->user_id});
}
const ScriptSqlOps g_script = {fake_run};

// The base fixture starts first and the recorders are hooked in after it, with their lists
// cleared, so tests see only what they cause themselves. TearDown puts the default hooks back
// before the base takes its instance down.
struct AuditRowsTest : TableLoadTest {
    void start() override {
        TableLoadTest::start();
        init_audit_mgr(4, 4);
        listener_ops = &g_listeners;
        script_sql_ops = &g_script;
        g_sent.clear();
        g_ran.clear();
    }
    void TearDown() override {
        listener_ops = &listener_ops_default;
        script_sql_ops = &script_sql_ops_default;
        init_audit_mgr(32, 32);
        TableLoadTest::TearDown();
    }
    // Reads the mask from the table and not from the cache, through a scan on both key columns. It
    // answers 0 when no row matches, so a test that must tell a missing row from an empty mask
    // counts rows with sys_rows.
    static uint64_t row_mask(int user, int object) {
        OMVar ku = i4(user), ko = i4(object);
        CScan s(DB, tab(SYSTAB_AUDIT_DEFS), "USER_ID", &ku, false);
        s.add_key("OBJ_ID", &ko);
        return s.begin() && s.next() ? uint64_t(get_field_i8(&s, "AUDIT_MASK")) : 0;
    }
};

// Both statements touch one key in one transaction. The second must find the first one's
// uncommitted row and OR into it: SELECT gets 1 | 2 = 3 and option 16 gets 2, in a single row.
TEST_F(AuditRowsTest, AuditAddsToOneRowAndTheCacheAtCommit) {
    const uint64_t m1 = audit_mask_of(opt(SEL), 1), m2 = audit_mask_of(opt(SEL) | opt(16), 2);
    int err = in_trans([&] {
        create_audit(DB, U, T, opt(SEL), 1);
        create_audit(DB, U, T, opt(SEL) | opt(16), 2);
        // nothing in force before the commit
        EXPECT_EQ(cache_get_audit(DB, U, T), 0u);
    });
    ASSERT_EQ(err, 0);
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "USER_ID", U), 1);
    EXPECT_EQ(row_mask(U, T), m1 | m2);
    EXPECT_EQ(cache_get_audit(DB, U, T), m1 | m2);
    EXPECT_EQ(find_audit_def(DB, U, T, SEL), 3);
    // One notice per change, each with the rule's mask after it, to the object's listeners.
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].action, 50);
    EXPECT_EQ(g_sent[0].arg, U);
    EXPECT_EQ(g_sent[0].obj, T);
    EXPECT_EQ(g_sent[0].value, m1);
    // An add notice carries the whole mask as it stands after the change, not just the new bits,
    // so the second value contains the first.
    EXPECT_EQ(g_sent[1].value, m1 | m2);
    EXPECT_FALSE(g_sent[1].all);
    // A rule on the whole database goes to every node.
    g_sent.clear();
    ASSERT_EQ(in_trans([&] { create_audit(DB, 0, 0, opt(USER_OPT), 3); }), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_TRUE(g_sent[0].all);
}

// The second argument false makes in_trans roll back, and it still returns 0. Notices are held for
// the commit like the cache change, so none is sent here.
TEST_F(AuditRowsTest, ARolledBackAuditLeavesNoRuleInForce) {
    ASSERT_EQ(in_trans([&] { create_audit(DB, U, 0, opt(USER_OPT), 3); }, false), 0);
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "USER_ID", U), 0);
    EXPECT_EQ(find_audit_def(DB, U, 0, USER_OPT), 0);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(AuditRowsTest, NoauditClearsExactlyTheBitsAuditWouldSet) {
    ASSERT_EQ(in_trans([&] { create_audit(DB, U, T, opt(SEL), 3); }), 0);
    g_sent.clear();
    ASSERT_EQ(in_trans([&] { drop_audit(DB, U, T, opt(SEL), 1); }), 0);
    EXPECT_EQ(row_mask(U, T), audit_mask_of(opt(SEL), 2));
    EXPECT_EQ(find_audit_def(DB, U, T, SEL), 2);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].action, 51);
    // Unlike an add, a removal notice carries only the bits to clear. That fits the receiver,
    // which takes the value of action 51 out of its own rule.
    EXPECT_EQ(g_sent[0].value, audit_mask_of(opt(SEL), 1));
    // The last bits gone: the row and the rule go.
    ASSERT_EQ(in_trans([&] { drop_audit(DB, U, T, opt(SEL), 2); }), 0);
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "USER_ID", U), 0);
    EXPECT_EQ(cache_get_audit(DB, U, T), 0u);
    // No rule: no error, no notice, nothing changes.
    g_sent.clear();
    ASSERT_EQ(in_trans([&] { drop_audit(DB, V, T2, opt(SEL), 3); }), 0);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "USER_ID", V), 0);
}

TEST_F(AuditRowsTest, AMissingTrailIsMadeInBothOfficersSchemasAsTheInternalUser) {
    // Schema 1 and user 3 differ from what the script must run under, so the checks after the loop
    // prove that both were put back.
    Thd* thd = _curr_thd;
    thd->db_id = DB;
    thd->schema_id = 1;
    thd->user_id = 3;
    ASSERT_EQ(in_trans([&] { create_audit(DB, 0, 0, opt(USER_OPT), 3); }), 0);
    ASSERT_EQ(g_ran.size(), 2u);
    EXPECT_EQ(g_ran[0].schema, 3);
    EXPECT_EQ(g_ran[1].schema, 2);
    for (const Ran& r : g_ran) {
        EXPECT_EQ(r.db, DB);
        EXPECT_EQ(r.user, SYS_USER_INTERNAL);
        // Searching backwards from position 0 can match only at the start of the text, so a result
        // of 0 means the statement begins with this prefix.
        EXPECT_EQ(r.text.rfind("CREATE TABLE SYS_AUDIT_RESULTS(SCHEMA_ID INTEGER,", 0), 0u) << r.text;
        EXPECT_NE(r.text.find("AUDIT_TYPE INTEGER,NODEID INTEGER)"), std::string::npos);
    }
    EXPECT_EQ(thd->schema_id, 1);
    EXPECT_EQ(thd->user_id, 3);
    thd->user_id = 0;
}

// The four rules are chosen so that each step leaves something to check: dropping U takes two,
// dropping T then takes V's rule on it, and V's rule on T2 remains for the rollback.
TEST_F(AuditRowsTest, RulesOfADroppedUserOrObjectGoWithTheirRowsAndCache) {
    ASSERT_EQ(in_trans([&] {
                  create_audit(DB, U, 0, opt(USER_OPT), 3);
                  create_audit(DB, U, T, opt(SEL), 3);
                  create_audit(DB, V, T, opt(SEL), 1);
                  create_audit(DB, V, T2, opt(SEL), 1);
              }),
              0);
    g_sent.clear();
    ASSERT_EQ(in_trans([&] { del_user_audits(DB, U); }), 0);
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "USER_ID", U), 0);
    EXPECT_EQ(cache_get_audit(DB, U, 0), 0u);
    EXPECT_EQ(cache_get_audit(DB, U, T), 0u);
    EXPECT_NE(cache_get_audit(DB, V, T), 0u);
    // Two rules went but one notice is enough, as it names the user and carries no mask.
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].action, 52);
    EXPECT_EQ(g_sent[0].arg, U);
    EXPECT_FALSE(g_sent[0].has_value);

    ASSERT_EQ(in_trans([&] { del_obj_audits(DB, T); }), 0);
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "OBJ_ID", T), 0);
    EXPECT_EQ(cache_get_audit(DB, V, T), 0u);
    EXPECT_NE(cache_get_audit(DB, V, T2), 0u);
    // A rolled-back drop keeps both rows and rules.
    ASSERT_EQ(in_trans([&] { del_obj_audits(DB, T2); }, false), 0);
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "OBJ_ID", T2), 1);
    EXPECT_NE(cache_get_audit(DB, V, T2), 0u);
}

TEST_F(AuditRowsTest, ADatabaseLoadFillsTheCacheAndItsDropEmptiesTheRows) {
    ASSERT_EQ(in_trans([&] {
                  create_audit(DB, U, 0, opt(USER_OPT), 3);
                  create_audit(DB, V, T, opt(SEL), 2);
              }),
              0);
    // Only the cache is emptied while the rows stay, so the rules found after load_all_audits can
    // have come from the table alone.
    cache_remove_db_audit(DB);
    EXPECT_EQ(find_audit_def(DB, V, T, SEL), 0);
    load_all_audits(DB);
    EXPECT_EQ(find_audit_def(DB, V, T, SEL), 2);
    EXPECT_EQ(find_audit_def(DB, U, 0, USER_OPT), 3);
    // A notice that a user's rules went removes what the rows name from the cache.
    on_audit_notify(52, DB, U, 0, 0);
    EXPECT_EQ(find_audit_def(DB, U, 0, USER_OPT), 0);
    EXPECT_EQ(find_audit_def(DB, V, T, SEL), 2);
    ASSERT_EQ(in_trans([&] { drop_all_audits(DB); }), 0);
    EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "DB_ID", DB), 0);
    EXPECT_EQ(find_audit_def(DB, V, T, SEL), 2);  // the cache is the caller's to empty
}

}  // namespace
