// test_auth_grant.cpp: grants and revokes on a temporary instance: SYS_ACLS rows, the
// cached privilege entries and the auth notices (one per change, sent at commit, none for
// a rolled-back command or transaction), cascades, grant options, the removal and owner
// moves that drops and owner changes make, and notices applied to a cache.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "cata_fixture.h"
#include "catalog/security/auth_cache.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/ddl_receive.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/drops/table_drop.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "txn/trans.h"

namespace {

// Objects, users and privileges are plain ids here. No table or view is created for them, so the
// tests exercise the grant rows, the cached entries and the notices on their own.
constexpr int DB = 1;
// The ids match the accounts that start() puts into the cache, where ROLE_R is registered under
// the name "R". A grant takes its grantee by name, while the checks below compare these ids.
constexpr int ALICE = 101, BOB = 102, CAROL = 103, ROLE_R = 111;
// A column's object id is its table's id times 1024 plus the column number, so column 2 of TAB is
// 1048832 * 1024 + 2 = 1074003970. The ids have to stay small enough for that product to fit an
// int.
constexpr int TAB = 0x100100, VIEW = 0x100200;
constexpr signed char T_TABLE = 5, T_COLUMN = 6, T_VIEW = 9, T_VIEW_COLUMN = 28;
// One bit per privilege, so masks combine with OR: SEL | UPD is 3, SEL | INS is 5 and the three
// together are 7. The traces below use these numbers.
constexpr int64_t SEL = 0x1, UPD = 0x2, INS = 0x4;

// Notices broadcast through the listener table, decoded.
struct Sent {
    int db, obj, action;
    std::vector<uint8_t> bytes;
    // The little-endian layout read here is: id at byte 4, object at 8, change at 14, bits at 16.
    // The fixed head is 24 bytes long and a name, if there is one, follows it.
    // NoticesApplyEachChangeToTheReceivingCache builds notices by hand with the same offsets.
    int change() const { return get_u16le(bytes.data() + 14); }
    int id() const { return int(get_u32le(bytes.data() + 4)); }
    int object() const { return int(get_u32le(bytes.data() + 8)); }
    uint64_t bits() const { return get_u64le(bytes.data() + 16); }
};
std::vector<Sent> g_sent;
// Copies the bytes out of the value, so a recorded notice stays readable whatever happens to the
// value after the call.
int record_all(int db, int obj, int action, int, OMVar* v) {
    const auto* p = static_cast<const uint8_t*>(var_data(v));
    g_sent.push_back({db, obj, action, std::vector<uint8_t>(p, p + var_len(v))});
    return 0;
}

// A SYS_ACLS row as the tests compare it.
struct Row {
    int grantor, grantee, org;
    int64_t authority, regrant;
    // Memberwise equality: a row matches only if grantor, grantee, first grantor, authority and
    // grant option bits all agree. A field added to Row joins the comparison without further work.
    bool operator==(const Row&) const = default;
};
// Lets a failed EXPECT_EQ on rows print readable values. It has to stay in the namespace of Row,
// because gtest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << "{" << r.grantor << "->" << r.grantee << " org " << r.org << " auth " << r.authority << " regrant "
             << r.regrant << "}";
}

struct GrantTest : CataTest {
    // A private copy of the listener table, in which one hook is replaced. listener_ops points
    // into the fixture while a test runs, so TearDown has to put the saved pointer back before the
    // fixture is destroyed.
    ListenerOps listeners{};
    const ListenerOps* saved_listeners = nullptr;
    const TableDropOps* saved_drop = nullptr;
    const TableChgOps* saved_chg = nullptr;
    const DdlNotifyOps* saved_notices = nullptr;
    int saved_user = 0;

    // Runs the base setup first, then fills the authorization cache by hand with three users and
    // one role. The accounts go to the cache alone, with no SYS_USERS row, which is enough for
    // grants to resolve their names.
    void start() override {
        CataTest::start();
        init_auth_mgr(32, 32, 32, 32);
        const uint8_t digest[AUTH_DIGEST_LEN] = {1, 2, 3};
        // A validity end far in the future, so that no account expires during a test.
        const int64_t forever = int64_t(1) << 62;
        cache_add_user(DB, "ALICE", nullptr, ALICE, 2, digest, forever, nullptr, nullptr, false);
        cache_add_user(DB, "BOB", nullptr, BOB, 2, digest, forever, nullptr, nullptr, false);
        cache_add_user(DB, "CAROL", nullptr, CAROL, 2, digest, forever, nullptr, nullptr, false);
        cache_add_user(DB, "R", nullptr, ROLE_R, 0, nullptr, 0, nullptr, nullptr, true);
        saved_listeners = listener_ops;
        // Starts from the default hooks and replaces just the broadcast one, so the other listener
        // calls keep their default behaviour.
        listeners = listener_ops_default;
        listeners.ddl_notify_all = record_all;
        listener_ops = &listeners;
        // The drop, change and notice tables are saved because some tests call install_grant_ops
        // and then work through these pointers. Without the restore in TearDown the installed
        // hooks would leak into later tests.
        saved_drop = table_drop_ops;
        saved_chg = table_chg_ops;
        saved_notices = ddl_notify_ops;
        saved_user = _curr_thd->user_id;
        // g_sent is a global shared by the tests, so notices left by an earlier test or by the
        // setup above must not count.
        g_sent.clear();
    }
    // gtest runs this after a failed assertion too. That is why the tests may switch user_id or
    // install hooks and return without cleaning up themselves.
    void TearDown() override {
        _curr_thd->user_id = saved_user;
        listener_ops = saved_listeners;
        table_drop_ops = saved_drop;
        table_chg_ops = saved_chg;
        ddl_notify_ops = saved_notices;
        CataTest::TearDown();
    }
    // Reads the SYS_ACLS rows of one grantee on one object of one type. They come back in scan
    // order and the tests compare whole vectors, so the expected lists depend on that order. No
    // match gives an empty vector.
    static std::vector<Row> rows(int grantee, int object, signed char type) {
        std::vector<Row> out;
        // The keys are handed to the scan by address, so they are declared before it and outlive
        // it.
        OMVar g = i4(grantee), o = i4(object), t = i4(type);
        CScan s(DB, tab(SYSTAB_ACLS), "GRANTEE_ID", &g, false);
        s.add_key("OBJECT_ID", &o);
        s.add_key("OBJECT_TYPE", &t);
        if (s.begin())
            while (s.next())
                out.push_back({get_field_i4(&s, "GRANTOR_ID"), get_field_i4(&s, "GRANTEE_ID"),
                               get_field_i4(&s, "ORG_GRANTOR_ID"), get_field_i8(&s, "AUTHORITY"),
                               get_field_i8(&s, "REGRANT")});
        return out;
    }
    // The cached counterpart of rows(): it asks the privilege cache instead of SYS_ACLS. The tests
    // check both, since a change can reach one and miss the other. The cast to a signed type lets
    // the result be compared with SEL, UPD and INS.
    static int64_t mask(int grantee, int object, signed char type) {
        return int64_t(get_auth_mask(DB, grantee, object, type));
    }
    // (change, id, object, bits) of every notice sent so far.
    static std::vector<std::vector<int64_t>> sent() {
        // The action and object checks run again on each call, for each notice recorded so far.
        // The tuples leave out the object type and the database, so a test that cares about those
        // has to look at g_sent itself.
        std::vector<std::vector<int64_t>> v;
        for (const Sent& s : g_sent) {
            EXPECT_EQ(s.action, DDL_NOTICE_AUTH);
            EXPECT_EQ(s.obj, 0) << "auth notices concern no one object";
            v.push_back({s.change(), s.id(), s.object(), int64_t(s.bits())});
        }
        return v;
    }
};

TEST_F(GrantTest, GrantWritesOneRowPerGrantorAndNotifiesAtCommitOnly) {
    begin_command(false);
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, SEL | UPD, false);
    // The lower-case name reaches the same grantee. Since the row already holds bits 3, the repeat
    // adds neither a second row nor a second notice, as the single entry expected after the commit
    // shows.
    sys_grant(DB, ALICE, ALICE, "bob", TAB, T_TABLE, SEL | UPD, false);  // the same bits again
    EXPECT_EQ(rows(BOB, TAB, T_TABLE), (std::vector<Row>{{ALICE, BOB, ALICE, SEL | UPD, 0}}));
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL | UPD) << "this node's cache changes at once";
    EXPECT_TRUE(g_sent.empty()) << "other nodes hear of it only at commit";
    commit_trans(nullptr);
    EXPECT_EQ(sent(), (std::vector<std::vector<int64_t>>{{5, BOB, TAB, SEL | UPD}}));

    // The grant option asked later for bits already held sets REGRANT and notifies again;
    // a grant from another grantor is a row of its own.
    g_sent.clear();
    // AUTHORITY stays 3 and REGRANT goes from 0 to 1. The notice carries the bits of this request,
    // SEL, and not the full mask of the row.
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, SEL, true);
    sys_grant(DB, CAROL, CAROL, "BOB", TAB, T_TABLE, INS, false);
    commit_trans(nullptr);
    EXPECT_EQ(rows(BOB, TAB, T_TABLE),
              (std::vector<Row>{{ALICE, BOB, ALICE, SEL | UPD, SEL}, {CAROL, BOB, CAROL, INS, 0}}));
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL | UPD | INS);
    EXPECT_EQ(sent(), (std::vector<std::vector<int64_t>>{{5, BOB, TAB, SEL}, {5, BOB, TAB, INS}}));
    EXPECT_EQ(get_regrant_mask(DB, BOB, TAB, T_TABLE), SEL);
    // The list has one element per grantor row, including Carol's, whose grant option bits are 0.
    // A user without rows on the object gets a null list, as the check for Carol as grantee shows.
    List* l = sys_get_regrant_auth(DB, BOB, TAB, T_TABLE);
    ASSERT_EQ(length(l), 2);
    auto* first = static_cast<RegrantAuth*>(lfirst(l));
    auto* second = static_cast<RegrantAuth*>(lfirst(lnext(l)));
    EXPECT_EQ(first->grantor, ALICE);
    EXPECT_EQ(first->bits, SEL);
    EXPECT_EQ(second->grantor, CAROL);
    EXPECT_EQ(second->bits, 0);
    EXPECT_EQ(sys_get_regrant_auth(DB, CAROL, TAB, T_TABLE), nullptr);

    // A role is a grantee too, found before a user of the name.
    sys_grant(DB, ALICE, ALICE, "R", TAB, T_TABLE, SEL, false);
    EXPECT_EQ(mask(ROLE_R, TAB, T_TABLE), SEL);
}

TEST_F(GrantTest, RefusalsComeBeforeAnyRowChanges) {
    // org is the first grantor and grantor the one who passes the right on. Where they differ, as
    // with ALICE and BOB, the call is a re-grant: it may not hand out the grant option, and it may
    // not go back to org.
    struct Case {
        const char* what;
        int org, grantor;
        const char* grantee;
        bool option;
        int error;
    } cases[] = {
        {"a re-grant asking for the grant option", ALICE, BOB, "CAROL", true, ERR_MORE_REGRANT},
        {"granting to oneself", ALICE, ALICE, "ALICE", false, ERR_SELF_GRANT},
        {"granting back to the first grantor", ALICE, BOB, "ALICE", false, ERR_CIRCLE_GRANT},
        {"an unknown grantee", ALICE, ALICE, "NOSUCH", false, ERR_USER_NO_EXIST},
        {"no grantee name", ALICE, ALICE, nullptr, false, ERR_USER_NO_EXIST},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised([&] { sys_grant(DB, c.org, c.grantor, c.grantee, TAB, T_TABLE, SEL, c.option); }), c.error)
            << c.what;
    }
    EXPECT_EQ(raised([] { sys_revoke(DB, ALICE, "NOSUCH", TAB, 1, ALICE, T_TABLE, SEL, false); }),
              ERR_USER_NO_EXIST);
    EXPECT_EQ(raised([] { sys_revoke_regrant(DB, ALICE, "NOSUCH", TAB, T_TABLE, SEL); }), ERR_USER_NO_EXIST);
    // Grantees of the refused calls and their grantors are checked alike, so a row written under
    // the wrong id would show up too.
    for (int g : {ALICE, BOB, CAROL}) EXPECT_TRUE(rows(g, TAB, T_TABLE).empty());
    // Notices go out at commit, so an empty g_sent proves something only after this call: a notice
    // queued by a refused grant would be sent here.
    commit_trans(nullptr);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(GrantTest, RevokeKeepsBitsHeldThroughAnotherGrantorsRow) {
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, SEL | UPD, false);
    sys_grant(DB, CAROL, CAROL, "BOB", TAB, T_TABLE, SEL, false);
    commit_trans(nullptr);
    g_sent.clear();
    _curr_thd->user_id = ALICE;  // may not grant on the table: only its own rows are reached
    // The revoker is ALICE and the object's owner is given as CAROL, so only Alice's own row is
    // reached: its bits go from 3 to 2. Carol's row keeps 1, and the cached mask is the OR of
    // both, 3.
    sys_revoke(DB, ALICE, "BOB", TAB, 1, CAROL, T_TABLE, SEL, false);
    EXPECT_EQ(rows(BOB, TAB, T_TABLE),
              (std::vector<Row>{{ALICE, BOB, ALICE, UPD, 0}, {CAROL, BOB, CAROL, SEL, 0}}));
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL | UPD) << "Carol's row still gives select";
    commit_trans(nullptr);
    // The other nodes clear the bit, then add every remaining row back.
    EXPECT_EQ(sent(), (std::vector<std::vector<int64_t>>{
                          {6, BOB, TAB, SEL}, {5, BOB, TAB, UPD}, {5, BOB, TAB, SEL}}));

    // Revoking the last bits of a row deletes it; the entry goes with its last bit.
    g_sent.clear();
    sys_revoke(DB, ALICE, "BOB", TAB, 1, CAROL, T_TABLE, UPD, false);
    _curr_thd->user_id = CAROL;
    // INS was not in Carol's row. Revoking a bit that is not held is no error, and what remains,
    // SEL, is the row's last bit, so the row goes.
    sys_revoke(DB, CAROL, "BOB", TAB, 1, CAROL, T_TABLE, SEL | INS, false);
    EXPECT_TRUE(rows(BOB, TAB, T_TABLE).empty());
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), 0);
    // A revoker who neither granted nor may grant reaches nothing.
    _curr_thd->user_id = CAROL;
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, SEL, false);
    // Reaching no row raises no error either: the call returns and Bob's bit stays.
    sys_revoke(DB, CAROL, "BOB", TAB, 1, ALICE, T_TABLE, SEL, false);
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL);
    // Whoever may grant on the object reaches every row (here its owner).
    _curr_thd->user_id = SYS_USER_SYSDBA;
    sys_revoke(DB, SYS_USER_SYSDBA, "BOB", TAB, 1, SYS_USER_SYSDBA, T_TABLE, SEL, false);
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), 0);
}

TEST_F(GrantTest, CascadeRevokeRemovesWhatTheGranteePassedOn) {
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, SEL | UPD, true);
    // The first grantor stays ALICE while the direct grantor is BOB. This chain is what lets a
    // cascade find Carol's row from a revoke aimed at Bob.
    sys_grant(DB, ALICE, BOB, "CAROL", TAB, T_TABLE, SEL | UPD, false);  // Bob's re-grant
    commit_trans(nullptr);
    EXPECT_EQ(rows(CAROL, TAB, T_TABLE), (std::vector<Row>{{BOB, CAROL, ALICE, SEL | UPD, 0}}));
    _curr_thd->user_id = ALICE;

    sys_revoke(DB, ALICE, "BOB", TAB, 1, ALICE, T_TABLE, UPD, false);
    EXPECT_EQ(mask(CAROL, TAB, T_TABLE), SEL | UPD) << "without cascade the passed-on grant stays";
    // After the revoke above, Bob's row holds just SEL, yet Carol loses UPD as well. The cascade
    // therefore works with the bits of the request, 3, and not with those Bob still had.
    sys_revoke(DB, ALICE, "BOB", TAB, 1, ALICE, T_TABLE, SEL | UPD, true);
    EXPECT_TRUE(rows(BOB, TAB, T_TABLE).empty());
    EXPECT_TRUE(rows(CAROL, TAB, T_TABLE).empty());
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), 0);
    EXPECT_EQ(mask(CAROL, TAB, T_TABLE), 0);
}

TEST_F(GrantTest, RevokingTheGrantOptionTouchesNeitherTheCacheNorOtherNodes) {
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, SEL | UPD, true);
    sys_grant(DB, CAROL, CAROL, "BOB", TAB, T_TABLE, SEL, true);
    commit_trans(nullptr);
    g_sent.clear();
    // REGRANT in Alice's row goes from 3 to 2 and AUTHORITY stays 3. Together with Carol's row,
    // which still has 1, Bob's grant option mask stays 3.
    sys_revoke_regrant(DB, ALICE, "BOB", TAB, T_TABLE, SEL);
    EXPECT_EQ(rows(BOB, TAB, T_TABLE),
              (std::vector<Row>{{ALICE, BOB, ALICE, SEL | UPD, UPD}, {CAROL, BOB, CAROL, SEL, SEL}}))
        << "only the revoker's rows lose the option";
    EXPECT_EQ(get_regrant_mask(DB, BOB, TAB, T_TABLE), SEL | UPD);
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL | UPD);
    commit_trans(nullptr);
    // The cached mask holds privileges and not the grant option, so there is nothing for the other
    // nodes to change.
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(GrantTest, DroppingAnObjectRemovesItsGrantsAndThoseOfItsColumns) {
    install_grant_ops();
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, SEL, false);
    sys_grant(DB, ALICE, ALICE, "BOB", TAB * 1024 + 2, T_COLUMN, UPD, false);
    sys_grant(DB, ALICE, ALICE, "CAROL", TAB * 1024 + 7, T_COLUMN, SEL, false);
    // TAB's columns take the ids from 1074003968 up to 1074004991. This one is 1074004994, just
    // past that range, so it catches a removal that reads the range too widely.
    sys_grant(DB, ALICE, ALICE, "BOB", (TAB + 1) * 1024 + 2, T_COLUMN, UPD, false);  // another table's
    sys_grant(DB, ALICE, ALICE, "BOB", VIEW, T_VIEW, SEL, false);
    sys_grant(DB, ALICE, ALICE, "BOB", VIEW * 1024 + 1, T_VIEW_COLUMN, SEL, false);
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_VIEW, SEL, false);  // same id, another type
    commit_trans(nullptr);
    g_sent.clear();

    // Called through the hook that install_grant_ops sets, so the test covers the wiring as well
    // as the removal. The one call takes the table's own rows and those of its columns, for both
    // grantees.
    table_drop_ops->remove_acls(DB, TAB, T_TABLE);  // what DROP TABLE calls
    EXPECT_TRUE(rows(BOB, TAB, T_TABLE).empty());
    EXPECT_TRUE(rows(BOB, TAB * 1024 + 2, T_COLUMN).empty());
    EXPECT_TRUE(rows(CAROL, TAB * 1024 + 7, T_COLUMN).empty());
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), 0);
    EXPECT_EQ(mask(BOB, TAB * 1024 + 2, T_COLUMN), 0);
    EXPECT_EQ(mask(CAROL, TAB * 1024 + 7, T_COLUMN), 0);
    EXPECT_EQ(mask(BOB, (TAB + 1) * 1024 + 2, T_COLUMN), UPD);
    EXPECT_EQ(mask(BOB, TAB, T_VIEW), SEL);
    // The view and its columns have types of their own. Dropping the table leaves them alone until
    // remove_acls is called for the view.
    EXPECT_EQ(rows(BOB, VIEW * 1024 + 1, T_VIEW_COLUMN).size(), 1u);

    remove_acls(DB, VIEW, T_VIEW);
    EXPECT_TRUE(rows(BOB, VIEW, T_VIEW).empty());
    EXPECT_TRUE(rows(BOB, VIEW * 1024 + 1, T_VIEW_COLUMN).empty());
    EXPECT_EQ(mask(BOB, VIEW * 1024 + 1, T_VIEW_COLUMN), 0);
    commit_trans(nullptr);
    EXPECT_TRUE(g_sent.empty()) << "the drop's own notice tells the other nodes";
}

TEST_F(GrantTest, AnOwnerChangeMovesTheOwnersGrants) {
    install_grant_ops();
    sys_grant(DB, ALICE, ALICE, "CAROL", TAB, T_TABLE, SEL, true);       // first-hand from the owner
    sys_grant(DB, ALICE, CAROL, "R", TAB, T_TABLE, SEL, false);          // Carol's re-grant
    sys_grant(DB, SYS_USER_INTERNAL, SYS_USER_INTERNAL, "ALICE", TAB, T_TABLE, SEL | UPD, false);
    sys_grant(DB, CAROL, CAROL, "ALICE", TAB, T_TABLE, SEL, false);      // stays Alice's
    commit_trans(nullptr);
    g_sent.clear();

    // Rows change in three ways. Where Alice is the grantor, grantor and first grantor become Bob.
    // Where she is just the first grantor, as in Carol's re-grant to the role, that column alone
    // changes. The right she held from the internal user moves to Bob as grantee.
    table_chg_ops->acl_chg_obj_owner(DB, ALICE, BOB, TAB, T_TABLE);  // what an owner change calls
    EXPECT_EQ(rows(CAROL, TAB, T_TABLE), (std::vector<Row>{{BOB, CAROL, BOB, SEL, SEL}}));
    EXPECT_EQ(rows(ROLE_R, TAB, T_TABLE), (std::vector<Row>{{CAROL, ROLE_R, BOB, SEL, 0}}));
    EXPECT_EQ(rows(BOB, TAB, T_TABLE), (std::vector<Row>{{SYS_USER_INTERNAL, BOB, SYS_USER_INTERNAL, SEL | UPD, 0}}));
    EXPECT_EQ(rows(ALICE, TAB, T_TABLE), (std::vector<Row>{{CAROL, ALICE, CAROL, SEL, 0}}));
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL | UPD);
    EXPECT_EQ(mask(ALICE, TAB, T_TABLE), SEL) << "Carol's grant to Alice still counts";
    EXPECT_EQ(mask(CAROL, TAB, T_TABLE), SEL);
    commit_trans(nullptr);
    // Bob gains 3. Alice had 3 and keeps 1 through Carol's row, so UPD is withdrawn and the
    // remaining row is announced again. Carol and the role keep the same bits, so no notice names
    // them.
    EXPECT_EQ(sent(), (std::vector<std::vector<int64_t>>{
                          {5, BOB, TAB, SEL | UPD}, {6, ALICE, TAB, UPD}, {5, ALICE, TAB, SEL}}));
}

// A rollback: the cache never keeps what a rollback takes out of the rows, and nothing of it
// reaches the other nodes.
TEST_F(GrantTest, ARolledBackTransactionPutsTheCacheBackAndSendsNothing) {
    sys_grant(DB, CAROL, CAROL, "BOB", TAB, T_TABLE, SEL, false);
    commit_trans(nullptr);
    g_sent.clear();

    begin_command(false);
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, SEL | UPD, false);   // new row
    // Extends the row committed above from 1 to 5. The rollback has to bring the cached entry back
    // to 1 and not remove it, unlike the entry made for Carol below.
    sys_grant(DB, CAROL, CAROL, "BOB", TAB, T_TABLE, INS, false);         // changed row
    sys_grant(DB, ALICE, ALICE, "CAROL", TAB, T_TABLE, SEL, false);       // new entry
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL | UPD | INS);
    rollback_trans(nullptr);
    // The commit after the rollback would send whatever the rollback left queued, which makes the
    // empty g_sent below a real check.
    commit_trans(nullptr);
    EXPECT_EQ(rows(BOB, TAB, T_TABLE), (std::vector<Row>{{CAROL, BOB, CAROL, SEL, 0}}));
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL);
    EXPECT_EQ(mask(CAROL, TAB, T_TABLE), 0);
    EXPECT_TRUE(g_sent.empty());

    // A rolled-back revoke and drop give the bits back.
    begin_command(false);
    // Bob's single row goes, and his cached entry with it. The rollback has to rebuild that entry
    // from the restored row.
    sys_revoke(DB, CAROL, "BOB", TAB, 1, ALICE, T_TABLE, SEL, false);
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), 0);
    remove_acls(DB, TAB, T_TABLE);
    rollback_trans(nullptr);
    commit_trans(nullptr);
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(GrantTest, AFailedCommandTakesBackOnlyItsOwnChangesAndNotices) {
    TransCtl* c = _curr_thd->trans;
    begin_command(false);
    // The command number is set by hand, so that rollback_cmd(2) below can name the command to
    // undo.
    c->cmd_id = 1;
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, SEL, false);
    end_command();

    begin_command(false);
    c->cmd_id = 2;
    // Touches a row that command 1 wrote, taking it from 1 to 3. Undoing command 2 has to return
    // it to 1 and leave the row in place.
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, UPD, false);  // the first command's row changes
    sys_grant(DB, ALICE, ALICE, "CAROL", TAB, T_TABLE, SEL, false);
    auth_notify(2, DB, CAROL, ROLE_R, 0, 0, nullptr);  // another operation's notice in the command
    // A failed command is undone in two steps: its registered error work runs, then its row
    // changes are rolled back. The checks below cover the cache and the rows.
    do_all_on_cmd_err();
    rollback_cmd(2);
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL);
    EXPECT_EQ(mask(CAROL, TAB, T_TABLE), 0);
    EXPECT_EQ(rows(BOB, TAB, T_TABLE), (std::vector<Row>{{ALICE, BOB, ALICE, SEL, 0}}));

    begin_command(false);
    c->cmd_id = 3;
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, INS, false);
    end_command();
    commit_trans(nullptr);
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL | INS);
    // Commands 1 and 3 are announced. Command 2 leaves no trace: not its two grants, nor the
    // membership notice it queued directly.
    EXPECT_EQ(sent(), (std::vector<std::vector<int64_t>>{{5, BOB, TAB, SEL}, {5, BOB, TAB, INS}}));
}

// A rollback to a savepoint runs no rollback work: the commit settles the entries from
// the rows that commit and tells the other nodes the difference.
TEST_F(GrantTest, ARollbackToASavepointIsSettledAtCommit) {
    TransCtl* c = _curr_thd->trans;
    begin_command(false);
    c->cmd_id = 1;
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, SEL, false);
    create_savepoint("s");
    c->cmd_id = 2;
    sys_grant(DB, ALICE, ALICE, "BOB", TAB, T_TABLE, UPD, false);
    sys_grant(DB, ALICE, ALICE, "CAROL", TAB, T_TABLE, SEL, false);
    end_command();
    rollback_trans_to("s");
    // The rows are right as soon as the rollback returns. The cache is checked after the commit,
    // because that is where it is settled.
    EXPECT_EQ(rows(BOB, TAB, T_TABLE), (std::vector<Row>{{ALICE, BOB, ALICE, SEL, 0}}));
    commit_trans(nullptr);
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL);
    EXPECT_EQ(mask(CAROL, TAB, T_TABLE), 0);
    // The notices queued after the savepoint still go out, and corrections follow them. Bob's mask
    // elsewhere runs 1, 3, 1, and Carol's 1, 0, so the receiving nodes end with what was
    // committed.
    EXPECT_EQ(sent(), (std::vector<std::vector<int64_t>>{{5, BOB, TAB, SEL},
                                                         {5, BOB, TAB, UPD},
                                                         {5, CAROL, TAB, SEL},
                                                         {6, BOB, TAB, UPD},
                                                         {6, CAROL, TAB, SEL}}));
}

// Notices as another node receives them, through the catalog notice handler.
TEST_F(GrantTest, NoticesApplyEachChangeToTheReceivingCache) {
    install_grant_ops();
    insert_schema(DB, 150, 150, "OLDNAME");
    cache_add_user(DB, "OLDNAME", nullptr, 150, 2, nullptr, int64_t(1) << 62, nullptr, nullptr, false);
    commit_trans(nullptr);
    // Brings the schema into the cache, so that the check near the end can tell a forgotten schema
    // from one that was never cached.
    ASSERT_TRUE(load_schema(DB, "OLDNAME", 0));
    auto deliver = [](const std::vector<uint8_t>& b) {
        OMVar v{};
        var_set_bytes(&v, b.data(), uint32_t(b.size()));
        on_ddl_notify(DB, 0, DDL_NOTICE_AUTH, 0, &v);
        var_clear(&v);
    };
    // Packed by auth_notify outside a transaction (sent at once), then delivered.
    auto round_trip = [&](int change, int id, int other, signed char type, uint64_t bits, const char* name) {
        g_sent.clear();
        auth_notify(change, DB, id, other, type, bits, name);
        ASSERT_EQ(g_sent.size(), 1u);
        // A name adds its length plus one terminating byte to the 24-byte head: "NEWROLE" gives 25
        // + 7 = 32 bytes.
        EXPECT_EQ(g_sent[0].bytes.size(), name ? 25 + strlen(name) : 24u);
        deliver(g_sent[0].bytes);
    };
    // The transaction has ended: nothing is left to wait for.
    round_trip(1, 0, 120, 0, 0, "NEWROLE");
    EXPECT_EQ(get_role_id(DB, "newrole"), 120);
    round_trip(2, ALICE, 120, 0, 0, nullptr);
    EXPECT_TRUE(is_role_member(DB, 120, ALICE));
    round_trip(4, ALICE, 120, 0, 0, nullptr);
    EXPECT_FALSE(is_role_member(DB, 120, ALICE));
    round_trip(5, BOB, TAB, T_TABLE, SEL | UPD, nullptr);
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), SEL | UPD);
    round_trip(6, BOB, TAB, T_TABLE, SEL, nullptr);
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), UPD);
    round_trip(2, CAROL, 120, 0, 0, nullptr);
    // Carol is made a member first, so that the drop has a membership to clear.
    round_trip(3, 120, 0, 0, 0, "NEWROLE");
    EXPECT_EQ(get_role_id(DB, "NEWROLE"), 0);
    EXPECT_FALSE(is_role_member(DB, 120, CAROL)) << "a dropped role leaves no membership";
    round_trip(7, 150, 0, 0, 0, "OLDNAME");
    EXPECT_EQ(get_user_id(DB, "OLDNAME"), 0) << "the old name is no longer cached";
    EXPECT_EQ(cache_get_schema_id(DB, "OLDNAME"), 0) << "nor the schema of that name";

    // Ignored: an unknown change, a notice shorter than its head, a name without its end,
    // a notice without value.
    std::vector<uint8_t> head(24, 0);
    put_u32le(head.data(), DB);
    put_u32le(head.data() + 4, BOB);
    put_u32le(head.data() + 8, TAB);
    head[12] = uint8_t(T_TABLE);
    put_u64le(head.data() + 16, uint64_t(UPD));
    put_u16le(head.data() + 14, 9);
    deliver(head);
    put_u16le(head.data() + 14, 6);
    // The head now describes a valid revoke of UPD, cut one byte short. Had it been applied, Bob's
    // mask would be 0 and not 2 in the check below.
    deliver(std::vector<uint8_t>(head.begin(), head.begin() + 23));
    on_ddl_notify(DB, 0, DDL_NOTICE_AUTH, 0, nullptr);
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), UPD);
    std::vector<uint8_t> unterminated = head;
    put_u16le(unterminated.data() + 14, 1);
    for (char ch : std::string("NOEND")) unterminated.push_back(uint8_t(ch));
    deliver(unterminated);
    EXPECT_EQ(get_role_id(DB, "NOEND"), 0);
    // The same head at full length takes the mask from 2 to 0. This shows that the short copy was
    // ignored for its length and not for its content.
    deliver(head);  // a well-formed revoke is applied
    EXPECT_EQ(mask(BOB, TAB, T_TABLE), 0);
}

}  // namespace
