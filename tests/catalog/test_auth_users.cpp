// test_auth_users.cpp: users and roles in the catalog: the built-in accounts of a new
// database, creating, altering and dropping users, roles and memberships with their
// refusals, the cache kept in step, notices sent only at commit, rollbacks undone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "cata_fixture.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/auth_users.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/redact.h"
#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/hash.h"
#include "core/containers/list.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/seams/catalog_lookups.h"

namespace {

constexpr int DB = 1;

// Auth notices sent to the other nodes: (change, id, role or object, bits, name).
struct SentNotice {
    int change, id, object;
    uint64_t bits;
    std::string name;
};
std::vector<SentNotice> g_sent;
// Keeps authorization notices that carry a value and passes over other actions, so the counts in
// the tests are not disturbed by notices about other catalog changes.
int record_notice(int, int, int action, int, OMVar* value) {
    if (action != DDL_NOTICE_AUTH || !value || var_is_null(value)) return 0;
    const auto* p = static_cast<const uint8_t*>(var_data(value));
    AuthNot n;
    // Copies the head into a local struct and does not read it in place, because the value's bytes
    // need not be aligned for AuthNot.
    memcpy(&n, p, sizeof n);
    // A name follows the head if the value is longer than it. It is read as a C string and so
    // relies on the terminating byte that the sender packs.
    std::string name = var_len(value) > sizeof n ? reinterpret_cast<const char*>(p + sizeof n) : "";
    g_sent.push_back({n.change, n.id, n.object, n.bits, name});
    return 0;
}
int no_listener(int, int) { return 0; }
int no_notice(int, int, int, int, OMVar*) { return 0; }
// Initialized by position. The last two hooks share one signature, so if the members of
// ListenerOps were reordered, this would still compile and record_notice could land in the wrong
// slot.
const ListenerOps recording_listeners = {no_listener, no_listener, no_notice, record_notice};

// Sessions told of a rename: (user, name).
std::vector<std::pair<int64_t, std::string>> g_renamed;
void record_rename(int, int64_t user, const char* name, const int32_t*) { g_renamed.push_back({user, name}); }
// Renames are recorded. The second hook does nothing, since no test here looks at it.
const AuthSessionOps recording_sessions = {record_rename, [](int, int, int64_t) {}};

// The tests run inside an open command on a freshly created database. commit_now and rollback_now
// end the transaction and open the next command, so a test can go on working straight after
// either.
struct AuthUsersTest : CataTest {
    void start() override {
        CataTest::start();
        g_sent.clear();
        g_renamed.clear();
        listener_ops = &recording_listeners;
        auth_session_ops = &recording_sessions;
        commit_now();  // the system database's own notices are not this test's
        // Clearing again after the commit matters: the commit sends the notices queued while the
        // database was set up, and those would spoil the counts.
        g_sent.clear();
    }
    void TearDown() override {
        listener_ops = &listener_ops_default;
        auth_session_ops = &auth_session_ops_default;
        CataTest::TearDown();
    }
    // The order is fixed: end the command, commit, then open a new command for whatever the test
    // does next. Tests that look at g_sent call this first, because notices leave at commit.
    static void commit_now() {
        end_command();
        commit_trans(nullptr);
        begin_command(false);
    }
    static void rollback_now() {
        end_command();
        rollback_trans(nullptr);
        // The commit after the rollback sends anything the rollback failed to discard. That makes
        // an empty g_sent after rollback_now a meaningful check.
        commit_trans(nullptr);
        begin_command(false);
    }
    // Builds the name list the functions under test expect. The list points at the caller's string
    // literals and does not copy them, so the receiving code must not write through it.
    static List* names(std::initializer_list<const char*> v) {
        List* l = nullptr;
        for (const char* s : v) l = lappend(l, const_cast<char*>(s));
        return l;
    }
    // Wraps the array so that a digest can be returned by value. In a call such as md5(password).b
    // the temporary lives until the end of the full expression, long enough for the function that
    // gets the pointer.
    struct Digest {
        uint8_t b[16];
    };
    static Digest md5(const char* s) {
        Digest d;
        str_md5(s, int(strlen(s)), d.b);
        return d;
    }
    // The cached login of (name, password): -1 not cached, 0 wrong, else the id.
    static int cached_login(const char* name, const char* password) {
        // The address 0 passes even for a user with a list of allowed addresses, as the test for
        // ALICE shows. Address checks therefore call cache_check_login directly.
        return cache_check_login(DB, name, md5(password).b, 0, nullptr, nullptr);
    }
    // Fills in what most tests don't care about: priority 2 and the password rule switched off,
    // which is why a password like "pw" is accepted. Tests that need the rule call sys_create_user
    // themselves.
    static int create(const char* name, const char* password, const char* alias = nullptr, bool locked = false,
                      bool expired = false, List* roles = nullptr, char* trust = nullptr) {
        return sys_create_user(DB, name, alias, password, 2, false, roles, false, 0, 0, locked, expired, trust, nullptr,
                               0);
    }
    // One column of the SYS_USERS row of a name (by USER_NAME), "<none>" without a row.
    static std::string user_col(const char* name, const char* column) {
        OMVar k = text(name);
        CScan s(DB, tab(SYSTAB_USERS), "USER_NAME", &k, false);
        // A missing row and a null column give different markers, so a test can tell a user that
        // does not exist from one without a value.
        if (!s.begin() || !s.next()) return "<none>";
        if (cata_test_null(&s, column)) return "<null>";
        // The column's name picks the reader: text for these three, T or F for the flags below,
        // and a number for the rest. A new text or flag column has to be added to its list, or it
        // would be read as a number.
        if (!strcmp(column, "ALIAS") || !strcmp(column, "USER_NAME") || !strcmp(column, "TRUST_IP"))
            return get_field_str(&s, column);
        if (!strcmp(column, "IS_ROLE") || !strcmp(column, "LOCKED") || !strcmp(column, "EXPIRED") ||
            !strcmp(column, "IS_SYS"))
            return get_field_bool(&s, column) ? "T" : "F";
        return std::to_string(get_field_i8(&s, column));
    }
    // Looks in the table and not in the cache. The scan is keyed by the member, and the role is
    // compared row by row, since a user may belong to several roles.
    static bool member_row(int role, int member) {
        OMVar k = i4(member);
        CScan s(DB, tab(SYSTAB_ROLE_MEMBERS), "USER_ID", &k, false);
        if (s.begin())
            while (s.next())
                if (get_field_i4(&s, "ROLE_ID") == role) return true;
        return false;
    }
    // Counts the recorded notices of one kind. The comparison adds 1 or 0 for each.
    static int changes_sent(int change) {
        int n = 0;
        for (const SentNotice& s : g_sent) n += s.change == change;
        return n;
    }
};

TEST_F(AuthUsersTest, ANewDatabaseHasItsBuiltInAccountsSchemasGrantsAndMemberships) {
    struct Account {
        int id;
        const char* name;
        const char* is_role;
        const char* priority;
    };
    // The accounts with ids 1 to 4 are users and those from 5 to 10 are roles. Roles have no
    // priority, hence the null marker.
    const Account accounts[] = {{1, "SYSDBA", "F", "1"},          {2, "SYSSSO", "F", "1"},
                                {3, "SYSAUDITOR", "F", "1"},      {4, "GUEST", "F", "3"},
                                {5, "DB_ADMIN", "T", "<null>"},   {6, "DB_POLICY_ADMIN", "T", "<null>"},
                                {7, "DB_POLICY_OPER", "T", "<null>"}, {8, "DB_AUDIT_ADMIN", "T", "<null>"},
                                {9, "DB_AUDIT_OPER", "T", "<null>"},  {10, "PUBLIC", "T", "<null>"}};
    for (const Account& a : accounts) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(user_col(a.name, "USER_ID"), std::to_string(a.id));
        EXPECT_EQ(user_col(a.name, "IS_ROLE"), a.is_role);
        EXPECT_EQ(user_col(a.name, "IS_SYS"), "T") << "made by the internal user";
        EXPECT_EQ(user_col(a.name, "PRIORITY"), a.priority);
        // Id 4 is the last user. Users are expected to have an alias equal to their name and a
        // schema with their own id, while roles are checked in the cache instead.
        if (a.id <= 4) {
            EXPECT_EQ(user_col(a.name, "ALIAS"), a.name);
            EXPECT_EQ(get_schema_owner(DB, a.id), a.id) << "a schema of its own name";
            EXPECT_EQ(get_schema_id(DB, a.name), a.id);
        } else {
            EXPECT_EQ(get_role_id(DB, a.name), a.id) << "roles are cached";
        }
    }
    // The passwords are the settings', digested, and the users may log in with them.
    EXPECT_EQ(cached_login("SYSDBA", g_sysdba_init_pass), 1);
    EXPECT_EQ(cached_login("SYSSSO", g_syssso_init_pass), 2);
    EXPECT_EQ(cached_login("SYSAUDITOR", g_sysauditor_init_pass), 3);
    EXPECT_EQ(cached_login("GUEST", g_guest_init_pass), 4);
    EXPECT_EQ(cached_login("SYSDBA", "wrong"), 0);

    const int memberships[][2] = {{1, 5}, {2, 6}, {2, 8}, {3, 8}, {4, 10}};  // member, role
    for (auto& m : memberships) {
        // Each membership is checked in the table and in the cache, since either could be missing
        // without the other.
        EXPECT_TRUE(member_row(m[1], m[0])) << m[0] << " in " << m[1];
        EXPECT_TRUE(is_role_member(DB, m[1], m[0])) << m[0] << " in " << m[1];
    }
    // A counter-check: SYSSSO is not in DB_ADMIN, so is_role_member does not simply say yes to
    // built-in accounts.
    EXPECT_FALSE(is_role_member(DB, 5, 2));
    const struct {
        int role;
        uint64_t bits;
    } grants[] = {{5, 0x7FFFFF}, {6, 0xC0000000}, {7, 0x40000000}, {8, 0x30000000}, {9, 0x10000000}, {10, 0}};
    // Object 0 with type 0 stands for no particular object: these are rights on the database as a
    // whole.
    for (auto& g : grants) EXPECT_EQ(get_auth_mask(DB, g.role, 0, 0), g.bits) << "role " << g.role;
    int64_t dba = AUTH_BITS_DBA;
    EXPECT_TRUE(cache_check_auth(DB, 1, 0, 0, &dba)) << "SYSDBA holds the administrator's bits through DB_ADMIN";

    // The built-in accounts end at 10, but the next id is 101. Other tests rely on this gap when
    // they tell created accounts from built-in ones by id > 100.
    EXPECT_EQ(create("FIRSTUSER", "pw1"), 101) << "created users start at 101";
}

TEST_F(AuthUsersTest, CreatingAUserWritesItsRowAndCachesItUnderNameAndAlias) {
    char trust[] = "10.0.0.1-10.0.0.9,192.168.1.1";
    QuotaCtl quota{};
    // The words are preset to -1 and two are then given values, so that SESSION_QUOTA and
    // CURSOR_QUOTA can be told apart from the rest and from each other.
    for (int w = 0; w < 14; w++) quota.word[w] = -1;
    quota.word[QUOTA_SESSION] = 5;
    quota.word[QUOTA_CURSOR] = 7;
    // Goes past the create() helper in order to switch on the password rule, ask for a priority
    // out of range (9, stored as 3) and pass quotas.
    const int id = sys_create_user(DB, "ALICE", "AL", "Secret#12", 9, true, names({"DB_AUDIT_OPER"}), false, 0, 0,
                                   false, false, trust, &quota, 0);
    EXPECT_EQ(user_col("ALICE", "ALIAS"), "AL");
    EXPECT_EQ(user_col("ALICE", "PRIORITY"), "3") << "a priority above 3 becomes 3";
    EXPECT_EQ(user_col("ALICE", "SESSION_QUOTA"), "5");
    EXPECT_EQ(user_col("ALICE", "CURSOR_QUOTA"), "7");
    EXPECT_EQ(user_col("ALICE", "TRUST_IP"), trust);
    EXPECT_EQ(user_col("ALICE", "IS_SYS"), "F");
    // Only the distance between the two times is checked, so the result does not depend on when
    // the test runs.
    EXPECT_EQ(std::stoll(user_col("ALICE", "UNTIL_TIME")) - std::stoll(user_col("ALICE", "START_TIME")),
              315360000000000LL);
    EXPECT_TRUE(member_row(9, id));
    EXPECT_TRUE(is_role_member(DB, 9, id));

    EXPECT_EQ(cached_login("ALICE", "Secret#12"), id);
    EXPECT_EQ(cached_login("al", "Secret#12"), id) << "the alias is a second login name";
    QuotaCtl got{};
    ASSERT_EQ(cache_check_login(DB, "ALICE", md5("Secret#12").b, inet_addr("10.0.0.5"), nullptr, &got), id);
    EXPECT_EQ(got.word[QUOTA_SESSION], 5);
    EXPECT_EQ(cache_check_login(DB, "ALICE", md5("Secret#12").b, inet_addr("10.0.1.5"), nullptr, nullptr), 0)
        << "outside the allowed addresses";
    commit_now();
    // a new user is loaded by other nodes at its first login there; they only forget a
    // login they found refused under either name
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(changes_sent(7), 2);
    EXPECT_EQ(g_sent[0].name, "ALICE");
    EXPECT_EQ(g_sent[1].name, "AL");
    g_sent.clear();

    // names by id come from the rows: a created user, a role, nothing for an unknown id
    EXPECT_STREQ(get_user_name(DB, id), "ALICE");
    EXPECT_STREQ(get_user_name(DB, 9), "DB_AUDIT_OPER");
    EXPECT_EQ(get_user_name(DB, 4242), nullptr);
}

TEST_F(AuthUsersTest, NameClashesAndBadInputAreRefusedBeforeAnyChange) {
    // Takes id 101. The last check of this test counts on that number.
    create("BOB", "pw", "BOBBY");
    insert_schema(DB, 500, 1, "APPDATA");
    commit_now();
    // Five entries, one more than a list may hold. These strings are arrays and not literals
    // because the helper takes a writable pointer.
    char five[] = "1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4,5.5.5.5";
    char bad_octet[] = "10.0.0.256";
    char word[] = "10.0.0.1,gateway";
    char bad_range[] = "10.0.0.1-host9";
    char trailing_comma[] = "10.0.0.1,";
    // A password of 128 characters is already too long, so this one sits at the limit and not far
    // beyond it.
    std::string long_pass(128, 'x');
    // Each case makes one mistake and expects its own error code. The lower-case "db_admin" and
    // "bob" also show that names clash regardless of case.
    const struct {
        const char* what;
        std::function<void()> f;
        int error;
    } cases[] = {
        {"a schema's name", [] { create("APPDATA", "pw"); }, ERR_UNAME_EQU_SCHEMA},
        {"a role's name", [] { create("db_admin", "pw"); }, ERR_USER_EXIST},
        {"a user's name", [] { create("bob", "pw"); }, ERR_USER_EXIST},
        {"a user's alias", [] { create("BOBBY", "pw"); }, ERR_USER_EXIST},
        {"an alias naming a schema", [] { create("CAROL", "pw", "APPDATA"); }, ERR_UNAME_EQU_SCHEMA},
        {"an alias naming a user", [] { create("CAROL", "pw", "BOB"); }, ERR_USER_EXIST},
        {"an unknown role", [] { create("CAROL", "pw", nullptr, false, false, names({"NOROLE"})); }, ERR_ROLE_NO_EXIST},
        {"a user as a role", [] { create("CAROL", "pw", nullptr, false, false, names({"BOB"})); }, ERR_ROLE_NO_EXIST},
        {"a simple password under the rule",
         [] {
             // Calls sys_create_user directly because the helper leaves the password rule off.
             // With the rule on, eight equal characters are refused.
             sys_create_user(DB, "CAROL", nullptr, "aaaaaaaa", 2, true, nullptr, false, 0, 0, false, false, nullptr,
                             nullptr, 0);
         },
         ERR_PASS_SAMPLE},
        {"a password of 128 bytes", [&] { create("CAROL", long_pass.c_str()); }, ERR_PASS_LENGTH_EXCEED},
        {"five address ranges", [&] { create("CAROL", "pw", nullptr, false, false, nullptr, five); }, ERR_BAD_TRUST_IP},
        {"an octet above 255", [&] { create("CAROL", "pw", nullptr, false, false, nullptr, bad_octet); },
         ERR_BAD_TRUST_IP},
        {"a word for an address", [&] { create("CAROL", "pw", nullptr, false, false, nullptr, word); },
         ERR_BAD_TRUST_IP},
        {"a broken range end", [&] { create("CAROL", "pw", nullptr, false, false, nullptr, bad_range); },
         ERR_BAD_TRUST_IP},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(raised(c.f), c.error);
        // Ends the failed statement's transaction before looking, so the next two checks see what
        // a refusal leaves behind, and the next case starts from the same state.
        rollback_now();
        EXPECT_EQ(user_col("CAROL", "USER_ID"), "<none>");
        EXPECT_EQ(cached_login("CAROL", "pw"), -1);
    }
    // The id after BOB's 101 is 102, so the refused attempts before it used up none.
    EXPECT_EQ(create("CAROL", "pw", nullptr, false, false, nullptr, trailing_comma), 102)
        << "a trailing comma adds no range";
}

TEST_F(AuthUsersTest, AUserThatMayNotLogInIsNotCachedAndIsRefusedAtItsFirstLogin) {
    const struct {
        const char* name;
        const char* password;
        bool locked, expired;
        // The result expected from load_user_info: -2 for an expired user, -1 for a locked one or
        // one without a password. This -1 is a refusal, unlike the -1 of cached_login, which means
        // that nothing is cached.
        int first_login;
    } cases[] = {
        {"EXPUSER", "pw", false, true, -2},
        {"LOCKUSER", "pw", true, false, -1},
        {"NOPASS", nullptr, false, false, -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        create(c.name, c.password, nullptr, c.locked, c.expired);
        // The commit comes first, so the refusal below is decided from a committed row, as at a
        // real first login.
        commit_now();
        EXPECT_EQ(cached_login(c.name, "pw"), -1) << "not cached";
        EXPECT_EQ(load_user_info(DB, c.name, md5("pw").b, nullptr, nullptr), c.first_login);
    }
}

TEST_F(AuthUsersTest, ARolledBackCreateUserLeavesNoRowNoCacheEntryAndNoMembership) {
    const int id = create("GHOST", "pw", "GH", false, false, names({"PUBLIC"}));
    // The id comes back before any commit, so creation fills the cache straight away. The rollback
    // therefore has to remove the name, the alias and the membership again.
    EXPECT_EQ(cached_login("GHOST", "pw"), id) << "cached at once: the statement's later steps read it";
    EXPECT_TRUE(is_role_member(DB, 10, id));
    rollback_now();
    EXPECT_EQ(cached_login("GHOST", "pw"), -1);
    EXPECT_EQ(cached_login("GH", "pw"), -1);
    EXPECT_FALSE(is_role_member(DB, 10, id));
    EXPECT_EQ(user_col("GHOST", "USER_ID"), "<none>");
    EXPECT_FALSE(member_row(10, id));
    // A lookup that misses the cache may go to the rows, so a 0 here shows that neither place
    // still knows the name.
    EXPECT_EQ(get_user_id(DB, "GHOST"), 0);
}

TEST_F(AuthUsersTest, TheAdministratorMayChangeOnlyItsPassword) {
    EXPECT_EQ(sys_alter_user(DB, "SYSDBA", nullptr, nullptr, "NewPass#99", 0, 0, 0, 0, false, nullptr, nullptr), 1);
    EXPECT_EQ(cached_login("SYSDBA", "NewPass#99"), 1);
    EXPECT_EQ(cached_login("SYSDBA", g_sysdba_init_pass), 0);
    commit_now();
    // SYSDBA's alias equals its name, so one notice covers both. A user with a different alias
    // gets one for each.
    EXPECT_EQ(changes_sent(7), 1) << "the other nodes forget the old entry (name and alias are one here)";

    // The cases use GUEST and SYSSSO as well as SYSDBA, so the rule holds for the built-in users
    // and not just for the first of them.
    const struct {
        const char* what;
        std::function<void()> f;
    } refused[] = {
        {"a new name", [] { sys_alter_user(DB, "SYSDBA", "ROOT", nullptr, nullptr, 0, 0, 0, 0, false, nullptr, nullptr); }},
        {"an end of validity",
         [] { sys_alter_user(DB, "SYSDBA", nullptr, nullptr, nullptr, 0, 1, 0, 0, false, nullptr, nullptr); }},
        {"a start of validity",
         [] { sys_alter_user(DB, "SYSDBA", nullptr, nullptr, nullptr, 1, 0, 0, 0, false, nullptr, nullptr); }},
        {"a lock", [] { sys_alter_user(DB, "GUEST", nullptr, nullptr, nullptr, 0, 0, 0, 1, false, nullptr, nullptr); }},
        {"expiry", [] { sys_alter_user(DB, "SYSSSO", nullptr, nullptr, nullptr, 0, 0, 0, 0, true, nullptr, nullptr); }},
    };
    for (auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(raised(r.f), ERR_BUILTIN_USER_FIXED);
        rollback_now();
    }
    // The password change was committed before the refused calls, so their rollbacks must not
    // bring the old password back.
    EXPECT_EQ(cached_login("SYSDBA", "NewPass#99"), 1);
    EXPECT_EQ(raised([] { sys_alter_user(DB, "NOSUCH", nullptr, nullptr, nullptr, 0, 0, 0, 0, false, nullptr,
                                         nullptr); }),
              ERR_USER_NO_EXIST);
    EXPECT_EQ(raised([] { sys_alter_user(DB, "PUBLIC", nullptr, nullptr, nullptr, 0, 0, 0, 0, false, nullptr,
                                         nullptr); }),
              ERR_USER_NO_EXIST)
        << "a role is no user";
}

TEST_F(AuthUsersTest, PasswordChangesRefuseTheSamePasswordAndClearExpiry) {
    // Created as expired, so DAVE starts outside the cache. The password is given in a form that
    // the rule would accept, though the helper does not apply it.
    create("DAVE", "Old#pass1", nullptr, false, true);
    commit_now();
    // The same text digests to the same bytes, and the change is refused even though the password
    // itself is a good one.
    EXPECT_EQ(raised([] { sys_alter_user(DB, "DAVE", nullptr, nullptr, "Old#pass1", 0, 0, 0, 0, false, nullptr,
                                         nullptr); }),
              ERR_SAME_PASS);
    rollback_now();
    EXPECT_EQ(raised([] { sys_alter_user(DB, "DAVE", nullptr, nullptr, "short", 0, 0, 0, 0, false, nullptr,
                                         nullptr); }),
              ERR_PASS_SAMPLE)
        << "the rule always applies to a changed password";
    rollback_now();
    sys_alter_user(DB, "DAVE", nullptr, nullptr, "New#pass22", 0, 0, 0, 0, false, nullptr, nullptr);
    commit_now();
    EXPECT_EQ(user_col("DAVE", "EXPIRED"), "F");
    // One successful password change does two things here: it clears the EXPIRED flag and brings
    // the user, left out of the cache until now, into it. The returned id above 100 shows an
    // admitted login.
    EXPECT_GT(cached_login("DAVE", "New#pass22"), 100) << "no longer expired: cached and admitted";

    sys_alter_user(DB, "DAVE", nullptr, nullptr, nullptr, 0, 0, 0, 1, false, nullptr, nullptr);
    // Checked before the commit: this node drops the entry within the statement. After the commit
    // the right password is still refused, this time from the row.
    EXPECT_EQ(cached_login("DAVE", "New#pass22"), -1) << "a locked user leaves the cache";
    commit_now();
    EXPECT_EQ(load_user_info(DB, "DAVE", md5("New#pass22").b, nullptr, nullptr), -1);
}

TEST_F(AuthUsersTest, RenamingAUserMovesItsCacheEntriesSchemaAndSessions) {
    const int id = create("ERIN", "pw", "ER");
    // The schema gets the user's name and id, so the rename has a schema to carry along.
    create_schema(DB, "ERIN", id, true, false, nullptr);
    commit_now();
    g_sent.clear();
    sys_alter_user(DB, "ERIN", "ERIKA", "EK", nullptr, 0, 0, 0, 0, false, nullptr, nullptr);
    // The cache on this node follows at once, for the name and the alias alike: the old pair is
    // gone and the new pair already logs in with the unchanged password.
    EXPECT_EQ(cached_login("ERIN", "pw"), -1);
    EXPECT_EQ(cached_login("ER", "pw"), -1);
    EXPECT_EQ(cached_login("ERIKA", "pw"), id);
    EXPECT_EQ(cached_login("EK", "pw"), id);
    EXPECT_TRUE(g_sent.empty() && g_renamed.empty()) << "nothing leaves this node before the commit";
    commit_now();
    EXPECT_EQ(get_schema_id(DB, "ERIKA"), id);
    EXPECT_EQ(get_schema_id(DB, "ERIN"), 0);
    ASSERT_EQ(g_renamed.size(), 1u);
    // Sessions are told the new name by user id, once, although two login names changed.
    EXPECT_EQ(g_renamed[0], (std::pair<int64_t, std::string>{id, "ERIKA"}));
    ASSERT_EQ(changes_sent(7), 4) << "old name and old alias, and the new ones (a refused login there is forgotten)";
    // The order is fixed: old name, old alias, new name, new alias.
    EXPECT_EQ(g_sent[0].name, "ERIN");
    EXPECT_EQ(g_sent[1].name, "ER");
    EXPECT_EQ(g_sent[2].name, "ERIKA");
    EXPECT_EQ(g_sent[3].name, "EK");

    // SYSSSO is both a user and a schema. The error names the schema, so that check comes before
    // the one for users.
    EXPECT_EQ(raised([] { sys_alter_user(DB, "ERIKA", "SYSSSO", nullptr, nullptr, 0, 0, 0, 0, false, nullptr,
                                         nullptr); }),
              ERR_UNAME_EQU_SCHEMA);
    rollback_now();

    // A rolled-back rename leaves neither name cached with stale content.
    sys_alter_user(DB, "ERIKA", "ERNA", nullptr, nullptr, 0, 0, 0, 0, false, nullptr, nullptr);
    // Undoes the rename to ERNA. The user and the schema must both answer to ERIKA again, with the
    // same id as before.
    rollback_now();
    EXPECT_EQ(cached_login("ERNA", "pw"), -1);
    EXPECT_EQ(get_user_id(DB, "ERNA"), 0);
    EXPECT_EQ(get_user_id(DB, "ERIKA"), id) << "loads again from the restored row";
    EXPECT_EQ(get_schema_id(DB, "ERIKA"), id);
}

// A statement locks every login name of the account it changes to its end, the aliases
// too (the one it had and the one it gets): a login under an alias must not load or see
// the user before the change commits.
TEST_F(AuthUsersTest, UserStatementsHoldTheLoginLocksOfTheirAliases) {
    create("LK1", "Lock#2024", "LK1A");
    commit_now();
    struct Case {
        const char* what;
        std::function<void()> run;
        // The login names whose locks the statement must hold. For a new alias that includes the
        // old one, LK1A, as well as LK1B.
        std::vector<const char*> locked;
    };
    const Case cases[] = {
        {"create", [] { create("LK2", "Lock#2024", "LK2A"); }, {"LK2", "LK2A"}},
        {"new alias",
         [] { sys_alter_user(DB, "LK1", nullptr, "LK1B", nullptr, 0, 0, 0, 0, false, nullptr, nullptr); },
         {"LK1", "LK1A", "LK1B"}},
        {"password",
         [] { sys_alter_user(DB, "LK1", nullptr, nullptr, "Other#2024", 0, 0, 0, 0, false, nullptr, nullptr); },
         {"LK1", "LK1A"}},
    };
    for (const Case& c : cases) {
        // Run without a commit, because the locks last until the transaction ends and would be
        // gone afterwards.
        c.run();
        for (const char* n : c.locked)
            EXPECT_NE(trans_get_owner(login_lock_id(DB, n) | LOCK_GLOBAL_BIT), nullptr) << c.what << ": " << n;
        // Releases the locks and also undoes the change. The password case depends on this: it
        // expects LK1's alias to be LK1A again and not the LK1B of the case before it.
        rollback_now();
        for (const char* n : c.locked)
            EXPECT_EQ(trans_get_owner(login_lock_id(DB, n) | LOCK_GLOBAL_BIT), nullptr) << c.what << ": " << n;
    }
}

// A rollback to a savepoint runs no rollback work: the commit makes every user, role and
// membership the statements after the savepoint touched match the rows that commit, and
// tells the other nodes where they differ from what the statements told them.
TEST_F(AuthUsersTest, ARollbackToASavepointIsSettledAtCommit) {
    const int member = create("SPU", "Save#2024");
    sys_cre_role(DB, "RS", nullptr);
    // The user SPU and the role RS are committed first, so the statements after the savepoint
    // change accounts that already exist as well as adding new ones.
    commit_now();
    const int role = get_role_id(DB, "RS");
    ASSERT_GT(role, 0);
    g_sent.clear();
    TransCtl* c = _curr_thd->trans;
    // The numbers separate what happens before the savepoint (1) from what follows it (2).
    c->cmd_id = 1;
    const int kept = create("SP0", "Save#2024");
    create_savepoint("s");
    c->cmd_id = 2;
    // From here to the rollback there is one change of each kind to settle: a new user, a new
    // role, a new membership and a changed password.
    create("SP1", "Save#2024");
    sys_cre_role(DB, "RSP", nullptr);
    sys_add_user_to_role(DB, "RS", names({"SPU"}));
    sys_alter_user(DB, "SPU", nullptr, nullptr, "Other#2024", 0, 0, 0, 0, false, nullptr, nullptr);
    end_command();
    rollback_trans_to("s");
    commit_trans(nullptr);
    begin_command(false);

    EXPECT_EQ(cached_login("SP0", "Save#2024"), kept) << "what came before the savepoint stays";
    EXPECT_EQ(cached_login("SP1", "Save#2024"), -1);
    EXPECT_EQ(get_user_id(DB, "SP1"), 0);
    EXPECT_EQ(get_role_id(DB, "RSP"), 0);
    EXPECT_FALSE(is_role_member(DB, role, member));
    // Either a wrong password (0) or no cached entry (-1) is fine here. What matters is that the
    // rolled-back password does not log in, and the next check loads the user with the old one.
    EXPECT_LE(cached_login("SPU", "Other#2024"), 0) << "the password change was rolled back";
    EXPECT_EQ(load_user_info(DB, "SPU", md5("Save#2024").b, nullptr, nullptr), member);
    // The creation of RSP was already queued when the savepoint was restored, so the correction
    // goes out as a drop. The membership of SPU is withdrawn in the same way with change 4.
    EXPECT_EQ(changes_sent(3), 1) << "the other nodes drop the role they were told of";
    EXPECT_EQ(changes_sent(4), 1) << "and the membership";
}

TEST_F(AuthUsersTest, RolesWithMembersNotifyEveryMembershipAtCommit) {
    const int u1 = create("U1", "pw"), u2 = create("U2", "pw"), u3 = create("U3", "pw");
    commit_now();
    g_sent.clear();
    sys_cre_role(DB, "APP_ROLE", names({"U1", "U2", "U3"}));
    const int role = get_role_id(DB, "APP_ROLE");
    // Created roles take ids from the same range as created users, above the built-in accounts.
    ASSERT_GT(role, 100);
    EXPECT_EQ(user_col("APP_ROLE", "IS_ROLE"), "T");
    for (int u : {u1, u2, u3}) {
        // Before the commit, the rows and this node's cache already show the members. Only the
        // notices wait.
        EXPECT_TRUE(member_row(role, u));
        EXPECT_TRUE(is_role_member(DB, role, u));
    }
    EXPECT_TRUE(g_sent.empty());
    commit_now();
    EXPECT_EQ(changes_sent(1), 1);
    EXPECT_EQ(changes_sent(2), 3) << "all three memberships reach the other nodes";
    for (const SentNotice& n : g_sent) {
        if (n.change == 2) {
            // In a membership notice, id is the member and object is the role, so the three
            // notices share one object.
            EXPECT_EQ(n.object, role);
        }
    }

    // Creation and membership share one table of refusals. Members must be users: a role such as
    // PUBLIC is refused as a member with the same error as an unknown name.
    const struct {
        const char* what;
        std::function<void()> f;
        int error;
    } refused[] = {
        {"a second role of the name", [] { sys_cre_role(DB, "app_role", nullptr); }, ERR_ROLE_EXIST},
        {"a role named like a user", [] { sys_cre_role(DB, "U1", nullptr); }, ERR_USER_EXIST},
        {"an unknown member", [] { sys_cre_role(DB, "R2", names({"NOBODY"})); }, ERR_USER_NO_EXIST},
        {"a role as member", [] { sys_cre_role(DB, "R2", names({"PUBLIC"})); }, ERR_USER_NO_EXIST},
        {"an existing membership", [] { sys_add_user_to_role(DB, "APP_ROLE", names({"U1"})); }, ERR_IS_MEMBER},
        {"adding to an unknown role", [] { sys_add_user_to_role(DB, "NOROLE", names({"U1"})); }, ERR_ROLE_NO_EXIST},
        {"adding an unknown user", [] { sys_add_user_to_role(DB, "PUBLIC", names({"NOBODY"})); }, ERR_USER_NO_EXIST},
        {"removing a non-member", [] { sys_drop_user_from_role(DB, "PUBLIC", names({"U1"})); }, ERR_NO_MEMBER},
        {"removing from an unknown role", [] { sys_drop_user_from_role(DB, "NOROLE", names({"U1"})); },
         ERR_ROLE_NO_EXIST},
    };
    for (auto& r : refused) {
        SCOPED_TRACE(r.what);
        // Cleared before each case, so a notice found after the rollback belongs to that case.
        g_sent.clear();
        EXPECT_EQ(raised(r.f), r.error);
        rollback_now();
        EXPECT_TRUE(g_sent.empty());
    }

    sys_drop_user_from_role(DB, "APP_ROLE", names({"U2"}));
    // The cache changes within the statement. The row and the notice are checked after the commit.
    EXPECT_FALSE(is_role_member(DB, role, u2));
    commit_now();
    EXPECT_FALSE(member_row(role, u2));
    EXPECT_EQ(changes_sent(4), 1);
}

TEST_F(AuthUsersTest, ARolledBackMembershipLeavesNoCacheEntryAndSendsNothing) {
    const int u = create("MEMBER", "pw"), v = create("OTHER", "pw");
    sys_add_user_to_role(DB, "PUBLIC", names({"OTHER"}));
    commit_now();
    g_sent.clear();
    // A refusal later in the transaction takes the earlier membership back with it.
    sys_add_user_to_role(DB, "DB_AUDIT_OPER", names({"MEMBER"}));
    EXPECT_TRUE(is_role_member(DB, 9, u));
    // OTHER already belongs to PUBLIC, so the whole call is refused although MEMBER could have
    // joined.
    EXPECT_EQ(raised([] { sys_add_user_to_role(DB, "PUBLIC", names({"MEMBER", "OTHER"})); }), ERR_IS_MEMBER);
    rollback_now();
    EXPECT_FALSE(is_role_member(DB, 9, u));
    EXPECT_FALSE(member_row(9, u));
    EXPECT_TRUE(g_sent.empty());

    // The opposite direction: this removal deletes a committed membership, so the rollback has to
    // add a cache entry and not take one away.
    sys_drop_user_from_role(DB, "PUBLIC", names({"OTHER"}));
    EXPECT_FALSE(is_role_member(DB, 10, v));
    rollback_now();
    EXPECT_TRUE(is_role_member(DB, 10, v)) << "a rolled-back removal puts the membership back";
    EXPECT_TRUE(member_row(10, v));
}

TEST_F(AuthUsersTest, DroppingRolesRemovesRowsMembershipsAndGrantsButNeverABuiltInRole) {
    // DB_ADMIN is refused with an error of its own, different from the one for an unknown name.
    // PUBLIC, also made by the internal user, can be dropped, as the rest of this test shows.
    EXPECT_EQ(raised([] { sys_drop_role(DB, "DB_ADMIN"); }), ERR_DROP_SYS_ROLE);
    rollback_now();
    EXPECT_EQ(raised([] { sys_drop_role(DB, "NOROLE"); }), ERR_ROLE_NO_EXIST);
    rollback_now();
    EXPECT_EQ(raised([] { sys_drop_role(DB, "GUEST"); }), ERR_ROLE_NO_EXIST) << "a user is no role";
    rollback_now();

    cache_add_auth(DB, 10, 0x100000, 5, 1);  // PUBLIC's grant on a table, as a grant would leave it
    // The cache entry and the row are made separately because no grant statement runs here. Both
    // are needed: the drop must clear the two, and the rollback must bring the entry back in
    // agreement with the row.
    insert_acl_row(DB, 1, 10, 0x100000, 5, 1);
    commit_now();
    g_sent.clear();

    sys_drop_role(DB, "public");
    // Checked before the rollback: the role, GUEST's membership and the grant have left the cache
    // within the statement.
    EXPECT_EQ(get_role_id(DB, "PUBLIC"), 0);
    EXPECT_FALSE(is_role_member(DB, 10, 4));
    EXPECT_EQ(get_auth_mask(DB, 10, 0x100000, 5), 0u) << "PUBLIC's grants no longer reach everyone";
    rollback_now();
    EXPECT_EQ(get_role_id(DB, "PUBLIC"), 10) << "a rolled-back drop puts the role back";
    EXPECT_TRUE(is_role_member(DB, 10, 4));
    EXPECT_EQ(get_auth_mask(DB, 10, 0x100000, 5), 1u);
    EXPECT_TRUE(g_sent.empty());

    sys_drop_role(DB, "PUBLIC");
    commit_now();
    EXPECT_EQ(user_col("PUBLIC", "USER_ID"), "<none>");
    EXPECT_FALSE(member_row(10, 4));
    OMVar k = i4(10);
    CScan s(DB, tab(SYSTAB_ACLS), "GRANTEE_ID", &k, false);
    // The scan finding nothing to begin with means that no grant to role 10 is left.
    EXPECT_FALSE(s.begin());
    // A drop sends one notice for the role itself and separate ones for what hung on it: here one
    // membership and one grant.
    EXPECT_EQ(changes_sent(3), 1);
    EXPECT_EQ(changes_sent(4), 1) << "GUEST left PUBLIC";
    EXPECT_EQ(changes_sent(6), 1) << "its grant is withdrawn on the other nodes too";
}

// Change capture of a database registered for it gets the statement with its password
// masked; an unregistered database sends nothing.
struct Captured {
    int kind, schema, obj_type, obj_id;
    std::string sql;
};
std::vector<Captured> g_captured;
// Records what would be sent to change capture. A null statement is stored as an empty string, and
// the database number is left out because the test uses one database.
void capture_ddl(int kind, int, int schema, int obj_type, int obj_id, const char* sql) {
    g_captured.push_back({kind, schema, obj_type, obj_id, sql ? sql : ""});
}

TEST_F(AuthUsersTest, ChangeCaptureGetsTheStatementWithItsPasswordMasked) {
    const TableChgOps* saved = table_chg_ops;
    // Static, because table_chg_ops points at it. It starts as a copy of the current hooks, so the
    // catalog code still finds the others it needs.
    static TableChgOps capturing;
    capturing = *table_chg_ops;
    capturing.modi_send_ddl = capture_ddl;
    table_chg_ops = &capturing;
    g_captured.clear();
    const char* sql = "CREATE USER CAP1 IDENTIFIED BY 'Hidden#123'";
    // The span covers the literal with its two quotes: one quote, ten characters and one quote
    // make 12. It starts at offset 31 and ends at 43, with the end not included.
    const SqlSpan secret{int(strstr(sql, "'Hidden") - sql), int(strstr(sql, "'Hidden") - sql) + 12};
    set_sql_secrets(sql, &secret, 1);
    Thd* thd = _curr_thd;
    const char* saved_sql = thd->cur_sql;
    // Change capture takes its text from the session's current statement, while create() passes
    // the values as arguments. So the statement is set by hand and put back afterwards.
    thd->cur_sql = sql;

    create("CAP0", "Hidden#123");
    EXPECT_TRUE(g_captured.empty()) << "the database is not registered for change capture";
    DBInfo* info = cache_get_dbinfo(DB);
    // The database may not be cached yet. Reading its row loads the entry, and then the lookup is
    // tried again, since the test needs the cached object itself to set the flag on it.
    if (!info) {
        DBInfo d{};
        ASSERT_TRUE(get_db_info(DB, d));
        info = cache_get_dbinfo(DB);
    }
    ASSERT_NE(info, nullptr);
    // Registration is switched on in the cached entry and switched off again below. Between the
    // two lines, three statements run: create a user, create a role, drop the role.
    info->reg_modify = 1;
    const int id = create("CAP1", "Hidden#123");
    sys_cre_role(DB, "CAPROLE", nullptr);
    sys_drop_role(DB, "CAPROLE");
    info->reg_modify = 0;
    thd->cur_sql = saved_sql;
    clear_sql_secrets();
    table_chg_ops = saved;

    ASSERT_EQ(g_captured.size(), 3u);
    EXPECT_EQ(g_captured[0].kind, 8);
    EXPECT_EQ(g_captured[0].obj_type, 16);
    EXPECT_EQ(g_captured[0].obj_id, id);
    // The whole literal, quotes included, is replaced by three stars, so not even the length of
    // the password shows.
    EXPECT_EQ(g_captured[0].sql, "CREATE USER CAP1 IDENTIFIED BY ***");
    // users and roles belong to no schema: no schema prefix may be made from their ids
    for (const Captured& c : g_captured) EXPECT_EQ(c.schema, 0);
    // The kinds seen here are 8 for a creation and 10 for a drop, and the object types 16 for a
    // user and 17 for a role. The records arrive in the order of the statements.
    EXPECT_EQ(g_captured[1].kind, 8);
    EXPECT_EQ(g_captured[1].obj_type, 17);
    EXPECT_EQ(g_captured[2].kind, 10);
    EXPECT_EQ(g_captured[2].obj_type, 17);
}

TEST_F(AuthUsersTest, DroppingADatabasesAuthsDeletesAllItsRows) {
    // Adds a created user with a membership, so the tables hold more than the built-in accounts
    // when they are emptied.
    create("ZED", "pw", nullptr, false, false, names({"PUBLIC"}));
    drop_all_auths(DB);
    for (int pos : {SYSTAB_USERS, SYSTAB_ACLS, SYSTAB_ROLE_MEMBERS}) {
        // A scan without a key covers the whole table, so a failing begin() means that no row is
        // left, the built-in accounts included.
        CScan s(DB, tab(pos), nullptr, nullptr, false);
        EXPECT_FALSE(s.begin()) << "table " << pos;
    }
}

}  // namespace
