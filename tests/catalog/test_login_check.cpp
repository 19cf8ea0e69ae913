// test_login_check.cpp: the login check: outcomes for cached and loaded users (password,
// validity window, lock, expiry, allowed addresses), the login lock's id and time-out,
// the password rule, and the session count a session gives back.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "cata_fixture.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/auth_cache_test_hooks.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/security/security.h"
#include "core/err_names.h"
#include "core/session.h"
#include "core/base/utils.h"
#include "core/containers/hash.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

constexpr int DB = 1;
constexpr int64_t HOUR_US = 3600000000LL;

struct LoginCheckTest : CataTest {
    int saved_len = g_min_pass_len, saved_mode = g_pass_mode;
    void start() override {
        CataTest::start();
        init_auth_mgr(64, 64, 64, 4);
    }
    void TearDown() override {
        g_min_pass_len = saved_len;
        g_pass_mode = saved_mode;
        init_auth_mgr(64, 64, 64, 4);
        CataTest::TearDown();
    }
    struct Digest {
        uint8_t b[16];
    };
    static Digest digest(const char* password) {
        Digest d;
        str_md5(password, int(strlen(password)), d.b);
        return d;
    }
    // A cached user with no ranges unless given, valid for an hour, session quota 2.
    static void cache_user(const char* name, int id, const char* password, int64_t expiry,
                           const uint32_t* ranges = nullptr) {
        QuotaCtl q{};
        for (int i = 0; i < 7; i++) q.word[i] = -1;
        q.word[QUOTA_SESSION] = 2;
        uint32_t none[8] = {};
        Digest d = digest(password);
        cache_add_user(DB, name, nullptr, id, 3, d.b, expiry, ranges ? ranges : none, &q, false);
    }
    // A SYS_USERS row of a user that is not cached.
    static void user_row(const char* name, int id, const char* password, int64_t until, bool locked = false) {
        Digest d = digest(password);
        UserRowFields u;
        u.id = id;
        u.name = name;
        u.digest = d.b;
        u.start = get_sys_time() - 24 * HOUR_US;
        u.until = until;
        u.locked = locked;
        insert_user_row(u);
    }
    static int login(const char* name, const char* password, uint32_t addr = 0, bool* ok = nullptr) {
        int result = 99;
        signed char prio = 0;
        QuotaCtl q{};
        bool admitted = sys_check_login(DB, name, password, addr, &result, &prio, &q);
        if (ok) *ok = admitted;
        EXPECT_EQ(admitted, result > 0);
        return result;
    }
};

TEST_F(LoginCheckTest, PasswordRule) {
    struct Case {
        int min_len, mode;
        const char* password;
        bool want;
    } cases[] = {
        {8, 3, "abcd1234", false},   // letters and digits: two classes
        {8, 3, "abc#1234", true},    // one punctuation mark in place of a letter
        {8, 3, "abc#123", false},    // seven bytes
        {8, 1, "aaaaaaaaaa", false}, // one character repeated, whatever the mode
        {2, 1, "11", false},
        {2, 1, "12", true},
        {8, 2, "\xE5\xAF\x86\xE7\xA0\x81" "12", true},  // bytes from 0x80 count as letters
        {8, 3, "", false},
        {8, 3, nullptr, false},
    };
    for (const Case& c : cases) {
        g_min_pass_len = c.min_len;
        g_pass_mode = c.mode;
        EXPECT_EQ(check_pass_complexity(c.password), c.want) << (c.password ? c.password : "(null)");
    }
}

TEST_F(LoginCheckTest, LoginLockIdentifiesDatabaseAndName) {
    uint64_t id = login_lock_id(7, "ALICE");
    int32_t h = auth_name_hash("ALICE");
    EXPECT_EQ(id >> 56, 0x90u);
    EXPECT_EQ((id >> 32) & 0xFFFFFF, 7u);
    EXPECT_EQ(uint32_t(id), uint32_t(h % 1048583));
    EXPECT_EQ(login_lock_id(7, "alice"), id) << "names are upper-cased by the hash";
    EXPECT_NE(login_lock_id(8, "ALICE"), id);
}

TEST_F(LoginCheckTest, CachedUsersOutcomes) {
    const int64_t now = get_sys_time();
    cache_user("ALICE", 101, "Alice#2024", now + HOUR_US);
    cache_user("OLD", 102, "Old#20240", now - 1);
    uint32_t ranges[8] = {inet_addr("10.0.0.0"), inet_addr("10.0.255.255")};
    cache_user("NET", 103, "Net#20240", now + HOUR_US, ranges);

    int result = 0;
    signed char prio = 0;
    QuotaCtl q{};
    EXPECT_TRUE(sys_check_login(DB, "ALICE", "Alice#2024", 0, &result, &prio, &q));
    EXPECT_EQ(result, 101);
    EXPECT_EQ(prio, 3) << "the priority is handed out";
    EXPECT_EQ(q.word[QUOTA_SESSION], 2) << "and the quota block";
    EXPECT_EQ(login("ALICE", "alice#2024"), 0) << "a wrong password";
    result = 99;
    EXPECT_FALSE(sys_check_login(DB, "ALICE", nullptr, 0, &result, &prio, &q));
    EXPECT_EQ(result, 0) << "no password";

    EXPECT_EQ(login("OLD", "Old#20240"), -2) << "the cached entry's expiry passed";
    EXPECT_EQ(login("OLD", "wrong"), 0) << "the state is never told before the password is right";

    EXPECT_EQ(login("NET", "Net#20240", inet_addr("10.0.1.5")), 103);
    EXPECT_EQ(login("NET", "Net#20240", inet_addr("10.1.0.1")), 0) << "outside the allowed range";
    EXPECT_EQ(login("NET", "Net#20240", 0), 103) << "an address of 0 is not checked";
}

TEST_F(LoginCheckTest, UsersLoadedOnAMiss) {
    const int64_t now = get_sys_time();
    user_row("RECENT", 110, "Recent#2024", now - HOUR_US / 2);
    user_row("LAPSED", 111, "Lapsed#2024", now - 2 * HOUR_US);
    user_row("BARRED", 112, "Barred#2024", now + 24 * HOUR_US, true);
    commit_trans(nullptr);

    EXPECT_EQ(login("RECENT", "Recent#2024"), 110) << "within the hour after UNTIL_TIME";
    EXPECT_EQ(login("RECENT", "Recent#2024"), 110) << "and again from the cache";
    EXPECT_EQ(login("LAPSED", "Lapsed#2024"), -1) << "two hours after UNTIL_TIME, not cached";
    EXPECT_EQ(login("BARRED", "Barred#2024"), -1) << "locked";
    EXPECT_EQ(login("NOBODY", "Nobody#2024"), 0) << "no such user";
    EXPECT_EQ(login("RECENT", "wrong"), 0) << "cached by now: a wrong password";
}

// A name no user may log in with (none of that name, or one locked) is remembered after
// one read of the rows: it answers from the cache, so it costs what a known name with a
// wrong password costs (the timing tells no one which users exist) and a flood of it
// reads no catalog and takes no exclusive lock.
TEST_F(LoginCheckTest, UnknownNamesCostWhatAWrongPasswordCosts) {
    const int64_t now = get_sys_time();
    cache_user("ALICE", 101, "Alice#2024", now + HOUR_US);
    user_row("BARRED", 112, "Barred#2024", now + 24 * HOUR_US, true);
    commit_trans(nullptr);
    EXPECT_EQ(login("GHOST", "Ghost#2024"), 0);
    EXPECT_EQ(login("BARRED", "Barred#2024"), -1);
    auto median_us = [](const char* name, const char* password) {
        std::vector<double> t;
        for (int i = 0; i < 301; i++) {
            auto t0 = std::chrono::steady_clock::now();
            int result = 0;
            signed char prio = 0;
            QuotaCtl q{};
            EXPECT_FALSE(sys_check_login(DB, name, password, 0, &result, &prio, &q));
            t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        std::nth_element(t.begin(), t.begin() + 150, t.end());
        return t[150];
    };
    const double known = median_us("ALICE", "Wrong#2024");
    const double unknown = median_us("GHOST", "Ghost#2024");
    const double barred = median_us("BARRED", "Wrong#2024");
    printf("login medians: known name, wrong password %.1f us; unknown name %.1f us; locked user %.1f us\n", known,
           unknown, barred);
    EXPECT_LT(unknown, 4 * known + 0.5) << "unknown " << unknown << " us, known with a wrong password " << known << " us";
    EXPECT_LT(barred, 4 * known + 0.5) << "locked " << barred << " us, known with a wrong password " << known << " us";
    EXPECT_LT(known, 4 * unknown + 0.5) << "unknown " << unknown << " us, known with a wrong password " << known << " us";
}

// A remembered name is no entry for anyone but the login, and never keeps out a user
// made under it: the user statements' cache entry replaces it, forgetting it (a user made
// on another node) lets the next login read the rows again.
TEST_F(LoginCheckTest, ARefusedNameGivesWayToAUserOfThatName) {
    EXPECT_EQ(login("LATER", "Later#2024"), 0);
    EXPECT_EQ(get_user_id(DB, "LATER"), 0);
    // made on another node: this node has only the row, and the notice that forgets
    user_row("LATER", 120, "Later#2024", get_sys_time() + HOUR_US);
    commit_trans(nullptr);
    EXPECT_EQ(login("LATER", "Later#2024"), 0) << "still remembered";
    cache_forget_refused(DB, "LATER");
    EXPECT_EQ(login("LATER", "Later#2024"), 120);
    EXPECT_EQ(login("LATER", "Wrong#2024"), 0);

    EXPECT_EQ(login("SOON", "Soon#2024"), 0);
    cache_user("SOON", 121, "Soon#2024", get_sys_time() + HOUR_US);  // what CREATE USER caches
    EXPECT_EQ(login("SOON", "Soon#2024"), 121);

    EXPECT_EQ(login("ROWONLY", "Rowonly#2024"), 0);
    user_row("ROWONLY", 122, "Rowonly#2024", get_sys_time() + HOUR_US);
    commit_trans(nullptr);
    EXPECT_EQ(get_user_id(DB, "ROWONLY"), 122) << "other readers do not see a refused name";
    EXPECT_EQ(login("ROWONLY", "Rowonly#2024"), 122) << "and the user they load replaces it";
    cache_del_user(DB, "ROWONLY", nullptr, true);
    EXPECT_EQ(login("ROWONLY", "Rowonly#2024"), 122);

    // a flood of distinct unknown names stays bounded: past the bound all are forgotten
    char name[32];
    for (int i = 0; i <= AUTH_REFUSED_MAX; i++) {
        snprintf(name, sizeof name, "NOONE%d", i);
        cache_add_refused(DB, name, 0);
    }
    int outcome = 9;
    EXPECT_FALSE(cache_login_refused(DB, "NOONE0", nullptr, &outcome)) << "forgotten when the bound was reached";
    snprintf(name, sizeof name, "NOONE%d", AUTH_REFUSED_MAX);
    EXPECT_TRUE(cache_login_refused(DB, name, nullptr, &outcome));
    EXPECT_EQ(outcome, 0);
}

TEST_F(LoginCheckTest, ABlockedLoginLockFailsTheLoginAfter200ms) {
    cache_user("ALICE", 101, "Alice#2024", get_sys_time() + HOUR_US);
    // another transaction (a CREATE or ALTER USER elsewhere) holds the name's lock
    TransCtl* mine = _curr_thd->trans;
    TransCtl* other = alloc_trans_ctl();
    other->iso_level = 1;
    bind_trans(other);
    ASSERT_NE(glock(login_lock_id(DB, "ALICE"), LOCK_X, 0), LOCK_NOT_GRANTED);
    bind_trans(mine);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(login("ALICE", "Alice#2024"), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(login("BOB", "whatever#1"), 0) << "another name's lock is free";

    bind_trans(other);
    gunlock(login_lock_id(DB, "ALICE"), LOCK_X);
    bind_trans(mine);
    release_trans_ctl(other);
    EXPECT_EQ(login("ALICE", "Alice#2024"), 101);
    EXPECT_EQ(trans_get_owner(login_lock_id(DB, "ALICE") | LOCK_GLOBAL_BIT), nullptr)
        << "the check keeps no lock";
}

TEST_F(LoginCheckTest, ASessionGivesItsCountBackOnce) {
    cache_user("ALICE", 101, "Alice#2024", get_sys_time() + HOUR_US);
    ASSERT_TRUE(check_session_quota(DB, "ALICE"));
    ASSERT_TRUE(check_session_quota(DB, "ALICE"));
    EXPECT_FALSE(check_session_quota(DB, "ALICE")) << "quota 2";
    clear_error_slot();
    DBC d{};
    snprintf(d.login_user_name, sizeof d.login_user_name, "ALICE");
    d.login_user_id = 101;
    d.quota_db = DB;
    release_session_quota(&d);
    EXPECT_EQ(d.quota_db, 0);
    EXPECT_EQ(test_auth_open_sessions(DB, 101), 1);
    release_session_quota(&d);
    EXPECT_EQ(test_auth_open_sessions(DB, 101), 1) << "never twice";
    EXPECT_TRUE(check_session_quota(DB, "ALICE"));
}

// The count is the user's, not its login name's: a session whose user was renamed, or
// lost the alias it logged in under, while it was open still gives its count back.
TEST_F(LoginCheckTest, ARenamedUsersSessionGivesItsCountBack) {
    struct Case {
        const char* login_name;
        const char* alias;
        const char* new_name;
        const char* new_alias;
    };
    const Case cases[] = {
        {"ALICE", nullptr, "ALICE2", nullptr},  // ALTER USER ... RENAME
        {"AL", "AL", "ALICE", "AL2"},           // logged in by the alias, which then changed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login_name);
        init_auth_mgr(64, 64, 64, 4);
        cache_user("ALICE", 101, "Alice#2024", get_sys_time() + HOUR_US);
        if (c.alias) cache_user(c.alias, 101, "Alice#2024", get_sys_time() + HOUR_US);
        ASSERT_TRUE(check_session_quota(DB, c.login_name));
        DBC d{};
        snprintf(d.login_user_name, sizeof d.login_user_name, "%s", c.login_name);
        d.login_user_id = 101;
        d.quota_db = DB;
        // the rename as the cache sees it: old names gone, the same id under new ones
        cache_del_user(DB, "ALICE", c.alias, false);
        cache_user(c.new_name, 101, "Alice#2024", get_sys_time() + HOUR_US);
        if (c.new_alias) cache_user(c.new_alias, 101, "Alice#2024", get_sys_time() + HOUR_US);
        EXPECT_EQ(test_auth_open_sessions(DB, 101), 1);
        release_session_quota(&d);
        EXPECT_EQ(test_auth_open_sessions(DB, 101), 0) << "the count came back under the old name";
    }
}

// A switch to a database logs the user in there: its names, ids and quota follow the new
// login, the session count moves with it, and a refusal leaves the session as it was.
TEST_F(LoginCheckTest, ADatabaseSwitchMovesTheSessionCount) {
    UserRowFields u;
    Digest d = digest("Quota#2024");
    u.id = 130;
    u.name = "QUOTA1";
    u.digest = d.b;
    u.session_quota = 1;
    insert_user_row(u);
    commit_trans(nullptr);
    Thd* thd = _curr_thd;
    DBC* saved_session = thd->session;
    int saved_db = thd->db_id, saved_user = thd->user_id, saved_schema = thd->schema_id;
    DBC a{}, b{};
    a.sess_type = b.sess_type = DBC_TCP;
    a.client_ip = b.client_ip = inet_addr("127.0.0.1");

    thd->session = &a;
    EXPECT_EQ(raised([] { login_database("SYSTEM", "QUOTA1", "wrong"); }), ERR_LOGIN_CHK_ERR);
    EXPECT_EQ(a.quota_db, 0);
    login_database("SYSTEM", "QUOTA1", "Quota#2024");
    EXPECT_EQ(a.login_user_id, 130);
    EXPECT_STREQ(a.login_user_name, "QUOTA1");
    EXPECT_STREQ(a.user_name, "QUOTA1");
    EXPECT_EQ(a.quota[QUOTA_SESSION], 1);
    EXPECT_EQ(a.quota_db, 1) << "the session holds its count";
    EXPECT_EQ(test_auth_open_sessions(1, 130), 1);

    thd->session = &b;
    EXPECT_EQ(raised([] { login_database("SYSTEM", "QUOTA1", "Quota#2024"); }), ERR_USER_CONN_QUOTA) << "quota 1";
    EXPECT_EQ(b.quota_db, 0);
    EXPECT_EQ(b.login_user_id, 0) << "the refused session is left as it was";

    // the first session switches again (to the same database): one count, not two
    thd->session = &a;
    login_database("SYSTEM", "QUOTA1", "Quota#2024");
    EXPECT_EQ(test_auth_open_sessions(1, 130), 1);
    release_session_quota(&a);
    EXPECT_EQ(test_auth_open_sessions(1, 130), 0);
    thd->session = &b;
    login_database("SYSTEM", "QUOTA1", "Quota#2024");
    EXPECT_EQ(b.quota_db, 1);
    release_session_quota(&b);

    thd->session = saved_session;
    thd->db_id = saved_db;
    thd->user_id = saved_user;
    thd->schema_id = saved_schema;
    clear_error_slot();
}

}  // namespace
