// test_labels.cpp: label security on a temporary instance: the label text under a policy
// (levels, categories, the colon and comma rules, which unknown name is named), the
// policy, level and category rows with their refusals (taken names and numbers, 48
// categories, a policy in use), users' labels (parts a statement leaves out keep their
// stored value, the cache and the sessions follow, a rollback puts both back, the
// notices).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/security/auth_cache.h"
#include "catalog/security/auth_users.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/ddl_receive.h"
#include "catalog/policies/labels.h"
#include "catalog/cache/listeners.h"
#include "core/base/cluster_facts.h"
#include "catalog/security/security.h"
#include "catalog/security/security_test_hooks.h"
#include "catalog/systables/cscan.h"
#include "core/err_names.h"
#include "core/containers/list.h"
#include "table_fixture.h"

namespace {

// Runs policy, level, category and user-label calls against a temporary catalog and checks what
// each leaves behind. The fixture swaps the session and listener hooks for recorders, seeds three
// users and the policies P and Q, and keeps P's id in pid. The tests make their changes through
// in_trans, which gives back 0 or the error raised, then compare the system rows, the label cache
// and the two recording vectors. Those vectors are globals shared by the tests, so start() must
// empty them and TearDown() must put the default hooks back.
constexpr int U1 = 101, U2 = 102, ULOCKED = 103;
const uint8_t DIGEST[16] = {1, 2, 3};

// What the sessions and the other nodes were told.
std::vector<std::pair<int, int64_t>> g_session_labels;  // (user, label)
std::vector<std::pair<int, int>> g_notices;             // (action, policy)
// The first argument is dropped, so an entry tells only which user got which label.
void record_sessions(int, int user, int64_t label) { g_session_labels.push_back({user, label}); }
void no_rename(int, int64_t, const char*, const int32_t*) {}
const AuthSessionOps recording_sessions = {no_rename, record_sessions};
int no_listener(int, int) { return 0; }
// For DDL_SET_LABEL arg is the policy's id, for DDL_DEL_LABEL it is 0. The OMVar payload is not
// recorded, so checks on g_notices say nothing about the label sent.
int record_notice(int, int, int action, int arg, OMVar*) {
    g_notices.push_back({action, arg});
    return 0;
}
// The recorder sits in both notice slots, so a notice is logged whichever of the two is called.
const ListenerOps recording_listeners = {no_listener, no_listener, record_notice, record_notice};

struct LabelTest : TableLoadTest {
    int pid = 0;
    // The base start() has to run first, since the rest writes to _curr_thd and to the catalog.
    // The recorders go in before the seeding, and the vectors are emptied there too.
    void start() override {
        TableLoadTest::start();
        auth_session_ops = &recording_sessions;
        listener_ops = &recording_listeners;
        g_session_labels.clear();
        g_notices.clear();
        _curr_thd->db_id = DB;
        _curr_thd->user_id = 1;
        // User 1 needs this right for the policy calls below; drop_policy by U2, who has no grant,
        // ends in ERR_NO_AUTH.
        test_auth_grant(DB, 1, 0, 0, AUTH_OP_POLICY);
        committed([] {
            insert_user_row({.db = DB, .id = U1, .name = "U1", .alias = "U1A", .digest = DIGEST});
            insert_user_row({.db = DB, .id = U2, .name = "U2", .digest = DIGEST});
            insert_user_row({.db = DB, .id = ULOCKED, .name = "ULOCKED", .digest = DIGEST, .locked = true});
        });
        // P: levels L0 (0), L1 (10), L2 (20); categories C1 (0), C2 (1), C3 (2)
        ASSERT_EQ(in_trans([&] {
                      // Level numbers are chosen by the caller, while category ids are handed out
                      // from 0 within each policy. QC therefore has id 0 just as C1 does, and an
                      // id means something only together with its policy.
                      create_policy(DB, "P");
                      add_policy_level(DB, "P", "L0", 0);
                      add_policy_level(DB, "P", "L1", 10);
                      add_policy_level(DB, "P", "L2", 20);
                      for (const char* c : {"C1", "C2", "C3"}) add_policy_category(DB, "P", c);
                      create_policy(DB, "Q");
                      add_policy_level(DB, "Q", "QL", 5);
                      add_policy_category(DB, "Q", "QC");
                  }),
                  0);
        pid = get_policy_id(DB, "P");
    }
    void TearDown() override {
        test_auth_clear();
        auth_session_ops = &auth_session_ops_default;
        listener_ops = &listener_ops_default;
        TableLoadTest::TearDown();
    }
    // A label packs the level above bit 48 and one bit per category id below it: lab(10, 0b101) is
    // level 10 with ids 0 and 2. The shift is done unsigned and cast back afterwards.
    static int64_t lab(int level, uint64_t cats) { return int64_t(uint64_t(level) << 48 | cats); }
    // The label of a text under P, or the error it raised as -number.
    int64_t label_of(const char* text) {
        int64_t l = 0;
        int err = in_trans([&] {
            // str_to_label takes a writable char*, so it gets a copy and the literals in the case
            // table stay untouched.
            std::string copy = text;
            l = str_to_label(DB, pid, copy.data());
        });
        // Labels built from the small level numbers used here are not negative, so the sign alone
        // tells an error from a label.
        return err ? -err : l;
    }
    // "OLS_PID OLS_LID OLS_CIDS" of a user's row (NULL as 0).
    static std::string user_row(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_USERS), "USER_ID", &k, false);
        // A missing row gives "none", which cannot be mistaken for "0 0 0", the row of a user
        // without a label.
        if (!s.begin() || !s.next()) return "none";
        return std::to_string(get_field_i4(&s, "OLS_PID")) + " " + std::to_string(get_field_i4(&s, "OLS_LID")) + " " +
               std::to_string(get_field_i8(&s, "OLS_CIDS"));
    }
    // An empty list comes back as null, so set_user with {} passes no category list and the stored
    // categories are kept, not cleared.
    static List* names(std::initializer_list<const char*> l) {
        List* out = nullptr;
        for (const char* n : l) out = lappend(out, const_cast<char*>(n));
        return out;
    }
    // A null level leaves the level out of the statement. With keep false the work is rolled back,
    // yet the result is still 0 when the call itself raised nothing.
    int set_user(const char* user, const char* policy, const char* level, std::initializer_list<const char*> cats,
                 bool keep = true) {
        return in_trans([&] { set_user_policy(DB, user, policy, level, names(cats)); }, keep);
    }
};

// Each category sets the bit of its id, so "L1:C1,C2" is 10 << 48 | 1 | 2, and a repeated name
// sets its bit once. A trailing comma is ignored, but an empty name before a comma is refused as
// an unknown category, and an empty name before the colon as an unknown level.
TEST_F(LabelTest, LabelTextFollowsTheColonAndCommaRules) {
    const struct {
        const char* text;
        int64_t want;  // negative: the error
    } cases[] = {
        {"L1:C1,C2", lab(10, 0b011)}, {"C1,C3", lab(0, 0b101)},
        {"L2:", lab(20, 0)},          {"", 0},
        {"L1:C1,", lab(10, 0b001)},   {"C2,C2", lab(0, 0b010)},
        {"L0:C2", lab(0, 0b010)},  // a level numbered 0 is the same as none
        {"L1", -ERR_PCATA_NOT_EXIST},  // without the colon a name is a category
        {"L1:,C1", -ERR_PCATA_NOT_EXIST}, {":C1", -ERR_PLEVEL_NOT_EXIST},
        {"LX:C1", -ERR_PLEVEL_NOT_EXIST}, {"QC", -ERR_PCATA_NOT_EXIST},  // another policy's category
    };
    for (const auto& c : cases) EXPECT_EQ(label_of(c.text), c.want) << c.text;
    // with two unknown names the error names the one written last
    std::string text = "C1,NOPE1,NOPE2";
    EXPECT_EQ(in_trans([&] { str_to_label(DB, pid, text.data()); }), ERR_PCATA_NOT_EXIST);
    EXPECT_NE(std::string(_curr_thd->err_text).find("NOPE2"), std::string::npos) << _curr_thd->err_text;
}

// Level number 0 and category id 0 are both in use, so those lookups need -1 for "none". A policy
// id is never 0, which leaves 0 free to mean that there is no such policy.
TEST_F(LabelTest, LookupsAnswerNoneWithZeroOrMinusOne) {
    EXPECT_GT(pid, 0);
    EXPECT_EQ(get_policy_id(DB, "NOPE"), 0);
    EXPECT_EQ(get_level_id(DB, pid, "NOPE"), -1);
    EXPECT_EQ(get_cate_id(DB, pid, "NOPE"), -1);
    EXPECT_EQ(get_level_id(DB, pid, "L0"), 0);
    EXPECT_EQ(get_cate_id(DB, pid, "C3"), 2);
    // policy ids come from the object ids, never 0 and different per policy
    EXPECT_NE(get_policy_id(DB, "Q"), pid);
}

// Every case must be refused, so the seeded policies stay as they were and no case builds on an
// earlier one. A level's name and number are checked separately, each with its own error: LX is a
// free name, but 10 is taken by L1.
TEST_F(LabelTest, PolicyChangesRefuseTakenNamesAndNumbers) {
    const struct {
        const char* what;
        std::function<void()> f;
        int want;
    } cases[] = {
        {"create a taken name", [] { create_policy(DB, "P"); }, ERR_POLICY_EXIST},
        {"rename to its own name", [] { rename_policy(DB, "P", "P"); }, ERR_POLICY_EXIST},
        {"rename a missing policy", [] { rename_policy(DB, "NOPE", "R"); }, ERR_POLICY_NOT_EXIST},
        {"level of a missing policy", [] { add_policy_level(DB, "NOPE", "X", 1); }, ERR_POLICY_NOT_EXIST},
        {"a taken level name", [] { add_policy_level(DB, "P", "L1", 11); }, ERR_PLEVEL_EXIST},
        {"a taken level number", [] { add_policy_level(DB, "P", "LX", 10); }, ERR_SEC_LEVEL_EXISTS},
        {"level renamed to its own name", [] { rename_level(DB, "P", "L1", "L1"); }, ERR_PLEVEL_EXIST},
        {"rename a missing level", [] { rename_level(DB, "P", "NOPE", "LX"); }, ERR_PLEVEL_NOT_EXIST},
        {"drop a missing level", [] { drop_policy_level(DB, "P", "NOPE"); }, ERR_PLEVEL_NOT_EXIST},
        {"a taken category name", [] { add_policy_category(DB, "P", "C1"); }, ERR_PCATA_EXIST},
        {"category renamed to its own name", [] { rename_category(DB, "P", "C1", "C1"); }, ERR_PCATA_EXIST},
        {"rename a missing category", [] { rename_category(DB, "P", "NOPE", "CX"); }, ERR_PCATA_NOT_EXIST},
        {"drop a missing category", [] { drop_policy_category(DB, "P", "NOPE"); }, ERR_PCATA_NOT_EXIST},
        {"drop a missing policy", [] { drop_policy(DB, "NOPE"); }, ERR_POLICY_NOT_EXIST},
    };
    for (const auto& c : cases) EXPECT_EQ(in_trans(c.f), c.want) << c.what;
    // the number and the name another policy has are free in this one
    EXPECT_EQ(in_trans([] { add_policy_level(DB, "Q", "L1", 10); }), 0);
    EXPECT_EQ(get_level_id(DB, get_policy_id(DB, "Q"), "L1"), 10);
    // The second and third calls already use the name R, so they must see the first rename inside
    // the same open transaction.
    EXPECT_EQ(in_trans([] {
                  rename_policy(DB, "Q", "R");
                  rename_level(DB, "R", "QL", "RL");
                  rename_category(DB, "R", "QC", "RC");
              }),
              0);
    EXPECT_EQ(get_policy_id(DB, "Q"), 0);
    // Renaming changes names only: the level keeps number 5 and the category id 0, so stored
    // labels, which hold numbers, stay valid.
    EXPECT_EQ(get_level_id(DB, get_policy_id(DB, "R"), "RL"), 5);
    EXPECT_EQ(get_cate_id(DB, get_policy_id(DB, "R"), "RC"), 0);
}

TEST_F(LabelTest, FortyEightCategoriesAtMostAndAFreedIdIsReused) {
    // The loop adds 45 categories to the three seeded ones, which fills ids 0 to 47, exactly the
    // bits a label has below its level.
    ASSERT_EQ(in_trans([] {
                  for (int i = 3; i < 48; i++) add_policy_category(DB, "P", ("K" + std::to_string(i)).c_str());
              }),
              0);
    EXPECT_EQ(get_cate_id(DB, pid, "K47"), 47);
    EXPECT_EQ(in_trans([] { add_policy_category(DB, "P", "K48"); }), ERR_DODEV_PCATA);
    // Dropping C2 frees id 1 and dropping K40 frees id 40; the new category takes the lowest free
    // id, 1.
    ASSERT_EQ(in_trans([] {
                  drop_policy_category(DB, "P", "C2");
                  drop_policy_category(DB, "P", "K40");
                  add_policy_category(DB, "P", "NEW");
              }),
              0);
    EXPECT_EQ(get_cate_id(DB, pid, "NEW"), 1);
}

TEST_F(LabelTest, APolicyInUseKeepsItsLevelsAndCategories) {
    // The label uses only L1, so L2 and C3 are in no user's label. Their drops are refused all the
    // same, because the check is on the policy as a whole.
    ASSERT_EQ(set_user("U1", "P", "L1", {}), 0);
    EXPECT_TRUE(policy_in_use(DB, pid));
    EXPECT_EQ(in_trans([] { drop_policy(DB, "P"); }), ERR_DROP_USER_PLEVEL);
    EXPECT_EQ(in_trans([] { drop_policy_level(DB, "P", "L2"); }), ERR_DROP_USER_PLEVEL);  // unused level too
    EXPECT_EQ(in_trans([] { drop_policy_category(DB, "P", "C3"); }), ERR_DROP_USED_PCATE);
    // Adding and renaming remain allowed while the policy is in use, since neither changes a
    // number that a stored label holds.
    EXPECT_EQ(in_trans([] {
                  add_policy_level(DB, "P", "L3", 30);
                  add_policy_category(DB, "P", "C4");
                  rename_level(DB, "P", "L2", "L2X");
              }),
              0);
    // out of use again, the policy goes with its levels and categories
    ASSERT_EQ(in_trans([] { drop_user_policy(DB, "U1", "P"); }), 0);
    EXPECT_FALSE(policy_in_use(DB, pid));
    ASSERT_EQ(in_trans([] { drop_policy(DB, "P"); }), 0);
    EXPECT_EQ(get_policy_id(DB, "P"), 0);
    EXPECT_EQ(sys_rows(SYSTAB_LEVELS, "PID", pid), 0);
    EXPECT_EQ(sys_rows(SYSTAB_CATEGORIES, "PID", pid), 0);
    EXPECT_EQ(get_level_id(DB, get_policy_id(DB, "Q"), "QL"), 5);
}

TEST_F(LabelTest, DroppingAPolicyNeedsThePolicyRightFirst) {
    _curr_thd->user_id = U2;
    // User 1 gets ERR_POLICY_NOT_EXIST for the same missing name. Here the right is checked before
    // the name is looked up, so the answer does not tell whether the policy exists.
    EXPECT_EQ(in_trans([] { drop_policy(DB, "NOPE"); }), ERR_NO_AUTH);
    EXPECT_EQ(in_trans([] { drop_policy(DB, "Q"); }), ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    EXPECT_GT(get_policy_id(DB, "Q"), 0);
}

TEST_F(LabelTest, AUserLabelKeepsWhatTheStatementLeavesOut) {
    ASSERT_EQ(set_user("U1", "P", "L1", {"C1", "C3"}), 0);
    // OLS_CIDS is the category mask: C1 is bit 0 and C3 bit 2, so 1 + 4 = 5.
    EXPECT_EQ(user_row(U1), std::to_string(pid) + " 10 5");
    EXPECT_EQ(cache_get_usr_policy(DB, "U1"), lab(10, 0b101));
    EXPECT_EQ(cache_get_usr_policy(DB, "U1A"), lab(10, 0b101));  // the alias's entry too
    // One call per user, not per cached name, although the entries for U1 and U1A both changed.
    // The count also shows that the seeding told the sessions nothing.
    ASSERT_EQ(g_session_labels.size(), 1u);
    EXPECT_EQ(g_session_labels.back(), std::make_pair(U1, lab(10, 0b101)));
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices.back(), std::make_pair(int(DDL_SET_LABEL), pid));
    // categories alone keep the level; a level alone keeps the categories
    ASSERT_EQ(set_user("U1", "P", nullptr, {"C2"}), 0);
    EXPECT_EQ(cache_get_usr_policy(DB, "U1"), lab(10, 0b010));
    ASSERT_EQ(set_user("U1", "P", "L0", {}), 0);
    EXPECT_EQ(cache_get_usr_policy(DB, "U1"), lab(0, 0b010));
    // even under another policy, whose ids then give the label
    const int q = get_policy_id(DB, "Q");
    ASSERT_EQ(set_user("U1", "Q", "QL", {}), 0);
    // 5 is QL's number under Q; 2 is the mask left from C2, set under P and not named by this
    // statement.
    EXPECT_EQ(user_row(U1), std::to_string(q) + " 5 2");
}

TEST_F(LabelTest, UserLabelRefusals) {
    const struct {
        const char* what;
        std::function<void()> f;
        int want;
    } cases[] = {
        {"no such user", [] { set_user_policy(DB, "NOPE", "P", "L1", nullptr); }, ERR_USER_NO_EXIST},
        {"a user barred from login", [] { set_user_policy(DB, "ULOCKED", "P", "L1", nullptr); }, ERR_USER_NO_EXIST},
        {"barred user's drop", [] { drop_user_policy(DB, "ULOCKED", "P"); }, ERR_USER_NO_EXIST},
        {"no such policy", [] { set_user_policy(DB, "U1", "NOPE", "L1", nullptr); }, ERR_POLICY_NOT_EXIST},
        {"no such level", [] { set_user_policy(DB, "U1", "P", "NOPE", nullptr); }, ERR_PLEVEL_NOT_EXIST},
        {"no such category", [] { set_user_policy(DB, "U1", "P", "L1", lappend(nullptr, const_cast<char*>("NOPE"))); },
         ERR_SEC_RANGE_NOT_FOUND},
        {"drop a label never given", [] { drop_user_policy(DB, "U2", "P"); }, ERR_USER_NO_POLICY},
    };
    for (const auto& c : cases) EXPECT_EQ(in_trans(c.f), c.want) << c.what;
    // None of the refused statements on U1 left a policy, level or category behind in its row.
    EXPECT_EQ(user_row(U1), "0 0 0");
    // a label under another policy is not dropped by naming this one
    ASSERT_EQ(set_user("U2", "Q", "QL", {}), 0);
    EXPECT_EQ(in_trans([] { drop_user_policy(DB, "U2", "P"); }), ERR_USER_NO_POLICY);
    ASSERT_EQ(in_trans([] { drop_user_policy(DB, "U2", "Q"); }), 0);
    EXPECT_EQ(user_row(U2), "0 0 0");
    EXPECT_EQ(cache_get_usr_policy(DB, "U2"), 0);
    // The removal notice carries 0 where the setting one carries the policy's id, and the sessions
    // are told label 0.
    EXPECT_EQ(g_notices.back(), std::make_pair(int(DDL_DEL_LABEL), 0));
    EXPECT_EQ(g_session_labels.back(), std::make_pair(U2, int64_t(0)));
}

TEST_F(LabelTest, ARollbackPutsTheCacheAndTheSessionsBack) {
    ASSERT_EQ(set_user("U1", "P", "L1", {"C1"}), 0);
    ASSERT_EQ(set_user("U1", "P", "L2", {"C2", "C3"}, false), 0);  // rolled back
    EXPECT_EQ(user_row(U1), std::to_string(pid) + " 10 1");
    EXPECT_EQ(cache_get_usr_policy(DB, "U1"), lab(10, 0b001));
    // The last call to the sessions carries the old label, so the rollback told them again after
    // the change had announced L2.
    EXPECT_EQ(g_session_labels.back(), std::make_pair(U1, lab(10, 0b001)));
    EXPECT_EQ(g_notices.back(), std::make_pair(int(DDL_SET_LABEL), pid));
    ASSERT_EQ(in_trans([] { drop_user_policy(DB, "U1", "P"); }, false), 0);
    EXPECT_EQ(cache_get_usr_policy(DB, "U1"), lab(10, 0b001));
    // a statement failing after the change puts it back as well
    EXPECT_EQ(in_trans([] {
                  set_user_policy(DB, "U1", "P", "L2", nullptr);
                  om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
              }),
              ERR_NO_AUTH);
    EXPECT_EQ(cache_get_usr_policy(DB, "U1"), lab(10, 0b001));
}

TEST_F(LabelTest, NoticesFromOtherNodesSetAndClearTheCachedLabel) {
    (void)get_user_id(DB, "U2");  // cached
    // The label travels as the 8 raw bytes of the int64_t. U2's cache entry is loaded beforehand
    // so that the notice has an entry to update.
    ASSERT_EQ(in_trans([&] {
                  OMVar v{};
                  int64_t l = lab(20, 0b110);
                  var_set_bytes(&v, &l, 8);
                  on_ddl_notify(DB, U2, DDL_SET_LABEL, pid, &v);
                  var_clear(&v);
              }),
              0);
    EXPECT_EQ(cache_get_usr_policy(DB, "U2"), lab(20, 0b110));
    EXPECT_EQ(g_session_labels.back(), std::make_pair(U2, lab(20, 0b110)));
    // Clearing needs no payload, so null is passed for the value.
    ASSERT_EQ(in_trans([&] { on_ddl_notify(DB, U2, DDL_DEL_LABEL, pid, nullptr); }), 0);
    EXPECT_EQ(cache_get_usr_policy(DB, "U2"), 0);
}

TEST_F(LabelTest, AnotherLiveNodeWithoutTheTransportRefusesTheChange) {
    ASSERT_EQ(set_user("U1", "P", "L1", {}), 0);
    const int saved_max = max_node_num;
    const CluNode saved_node = clu_nodes[2];
    // The first label went through the recorder; from here the default listeners meet a second
    // node marked alive, and the change must fail.
    listener_ops = &listener_ops_default;
    max_node_num = 2;
    clu_nodes[2].state = NODE_STATE_ALIVE;
    const int err = set_user("U1", "P", "L2", {});
    // The cluster globals are put back before any check on the result; listener_ops is left to
    // TearDown().
    clu_nodes[2] = saved_node;
    max_node_num = saved_max;
    EXPECT_EQ(err, ERR_NO_SUPPORT);
    // The row, the cache and the sessions must all agree on the first label, level 10 without
    // categories, with no trace of L2.
    EXPECT_EQ(user_row(U1), std::to_string(pid) + " 10 0");
    EXPECT_EQ(cache_get_usr_policy(DB, "U1"), lab(10, 0));
    EXPECT_EQ(g_session_labels.back(), std::make_pair(U1, lab(10, 0)));
}

}  // namespace
