// test_login.cpp: the login of a client connection over socketpairs: the login text, the
// pre-login step's refusals, plain and encrypted logins with their answers, and the table
// of failed password checks.
#include <string.h>

#include <string>
#include <vector>

#include "catalog/security/auth_cache.h"
#include "catalog/security/auth_cache_test_hooks.h"
#include "catalog/security/login_fails.h"
#include "crypto/turing.h"
#include "net/client.h"
#include "net/login.h"
#include "net/trust.h"
#include "net_test_util.h"

namespace {

struct LoginTest : NetTest {
    int saved_fail = g_conn_fail_cnt;
    int64_t saved_time = sys_time;
    void SetUp() override {
        NetTest::SetUp();
        init_forbid_tab();
        // Every login passes the trust rules, as under the default trust file.
        test_trust_reset(nullptr);
        alter_conn_policy(0, 0, "everyone", "everydb", POLICY_ADD, POLICY_WHITE, false);
    }
    void TearDown() override {
        g_conn_fail_cnt = saved_fail;
        sys_time = saved_time;
        init_forbid_tab();
        test_trust_reset(nullptr);
        NetTest::TearDown();
    }
    // Sends bytes as the client, runs the session's receiver once, returns what came back
    // and whether the server closed the connection.
    std::string exchange(Conn& c, const std::string& bytes, bool* closed) {
        EXPECT_EQ(write(c.peer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        test_recv_pass(c.dbc->bucket);
        std::string got = drain(c.peer);
        char b;
        *closed = recv(c.peer, &b, 1, MSG_DONTWAIT) == 0;
        return got;
    }
    static std::string login_text(const std::string& user, const std::string& pass, const std::string& more = "") {
        return "LOGIN USER=" + user + " PASSWORD=" + pass + " " + more + std::string(1, '\0');
    }
};

TEST(SplitLogin, WordsQuotesAndDefaults) {
    SessionParam p;
    char quoted[] = "LOGIN USER='A B' PASSWORD=x DATABASE=db1 VERSION=301";
    split_login(quoted, int(strlen(quoted)), &p);
    ASSERT_NE(p.user, nullptr);
    EXPECT_STREQ(p.user, "A B");
    EXPECT_STREQ(p.password, "x");
    EXPECT_STREQ(p.database, "db1");
    EXPECT_EQ(p.version, 301);
    release_login_param(&p);

    struct Case {
        const char* text;
    } cases[] = {{"LOGIN USER=abc"},                  // 14 bytes: defaults
                 {"LOGIN USER=abcd."},                // 16 bytes but password missing
                 {"HI USER=SYSDBA PASSWORD=KOLMEN"},  // not LOGIN or HELLO
                 {"LOGINX USER=SYSDBA PASSWORD=KOLMEN VERSION=3"}};
    for (const Case& c : cases) {
        char buf[128];
        snprintf(buf, sizeof buf, "%s", c.text);
        split_login(buf, int(strlen(buf)), &p);
        EXPECT_EQ(p.password, nullptr) << c.text;
        EXPECT_EQ(p.version, 100) << c.text;
        release_login_param(&p);
    }
}

// Names and password arrive in the client's character set and are compared as the catalog
// keeps them, in UTF-8; the user is folded to upper case only once it is UTF-8, since a
// GBK character's second byte may be an ASCII letter (0x81 0x61 is another character than
// 0x81 0x41).
TEST(SplitLogin, TextsBecomeUtf8FromTheClientsCharacterSet) {
    struct Case {
        const char* charset;
        std::string user, password, database;  // as sent
        std::string want_user, want_password, want_database;
        bool copied;
    } cases[] = {
        {"GBK", "\x81\x61x", "\xD6\xD0pw", "d\xCE\xC4", "\xE4\xB9\xA4X", "\xE4\xB8\xADpw", "d\xE6\x96\x87", true},
        {"UTF8", "\xE4\xB9\xA4x", "\xE4\xB8\xADpw", "db", "\xE4\xB9\xA4X", "\xE4\xB8\xADpw", "db", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        std::string text = "LOGIN USER='" + c.user + "' PASSWORD='" + c.password + "' DATABASE='" + c.database +
                           "' CHAR_SET=" + c.charset;
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        SessionParam p;
        split_login(buf.data(), int(text.size()), &p);
        ASSERT_NE(p.user, nullptr);
        EXPECT_EQ(std::string(p.user), c.want_user);
        EXPECT_EQ(std::string(p.password), c.want_password);
        EXPECT_EQ(std::string(p.database), c.want_database);
        EXPECT_EQ(p.converted[1] != nullptr, c.copied);
        release_login_param(&p);
        for (char* k : p.converted) EXPECT_EQ(k, nullptr);
    }
}

TEST_F(LoginTest, RefusedTextsCloseWithoutAnAnswer) {
    const std::string texts[] = {"LOGIN USER=abc", std::string("HELLX USER=SYSDBA PASSWORD=KOLMEN\0", 34), "~ssl~x",
                                 std::string(1100, 'L')};
    for (const std::string& t : texts) {
        Conn c = open_conn();
        bool closed = false;
        std::string got = exchange(c, t, &closed);
        EXPECT_EQ(got, "") << t.substr(0, 20);
        EXPECT_TRUE(closed) << t.substr(0, 20);
        if (c.peer >= 0) close(c.peer);
    }
}

TEST_F(LoginTest, PlainLoginAnswersAndRefusals) {
    struct Case {
        std::string text;
        std::string answer;
        bool logged_in;
    } cases[] = {
        {login_text("SYSDBA", "KOLMEN", "VERSION=301"), std::string("N\0\0\0\0K", 6), true},
        {login_text("sysdba", "KOLMEN"), "K", true},
        {login_text("SYSDBA", "WRONG"), std::string("F\0\0\0\x0d", 5) + "Illegal user.", false},
        {login_text("SYSDBA", "KOLMEN", "DATABASE=NOSUCH"),
         std::string("F\0\0\0\x1b", 5) + "Cann't open database:NOSUCH", false},
        // an offline database and one whose row cannot be read are refused alike
        {login_text("SYSDBA", "KOLMEN", "DATABASE=OFFDB"), std::string("F\0\0\0\x1a", 5) + "Cann't open database:OFFDB",
         false},
        {login_text("SYSDBA", "KOLMEN", "DATABASE=BADDB"), std::string("F\0\0\0\x1a", 5) + "Cann't open database:BADDB",
         false},
        // the name is matched as the catalog keeps it
        {login_text("SYSDBA", "KOLMEN", "DATABASE=system"), "K", true},
        // another database exists, but SYSDBA of SYSTEM is not one of its users
        {login_text("SYSDBA", "KOLMEN", "DATABASE=OTHERDB"), std::string("F\0\0\0\x0d", 5) + "Illegal user.", false},
    };
    for (const Case& k : cases) {
        Conn c = open_conn();
        TcpDBC* t = c.dbc;
        bool closed = false;
        std::string got = exchange(c, k.text, &closed);
        EXPECT_EQ(got, k.answer) << k.text;
        EXPECT_EQ(closed, !k.logged_in) << k.text;
        if (k.logged_in) {
            EXPECT_EQ(t->state, 2);
            EXPECT_EQ(t->login_user_id, 1);
            EXPECT_STREQ(t->login_user_name, "SYSDBA");
            close_conn(c);
        } else if (c.peer >= 0) {
            close(c.peer);
        }
    }
}

// A schema named at login becomes the current one when it exists; "DEFAULT", an unknown
// name or none keep the user's own schema.
TEST_F(LoginTest, LoginSchemaIsTakenOnlyWhenItExists) {
    struct Case {
        const char* more;
        int schema;
    } cases[] = {{"SCHEMA=S1", 33}, {"CURRENT_SCHEMA=s1", 33}, {"SCHEMA=DEFAULT", 1}, {"SCHEMA=NOPE", 1}, {"", 1}};
    for (const Case& k : cases) {
        Conn c = open_conn();
        bool closed = false;
        EXPECT_EQ(exchange(c, login_text("SYSDBA", "KOLMEN", k.more), &closed), "K") << k.more;
        ASSERT_FALSE(closed) << k.more;
        EXPECT_EQ(c.dbc->schema_id, k.schema) << k.more;
        EXPECT_EQ(c.dbc->login_user_id, 1) << k.more;
        close_conn(c);
    }
}

// Session parameters chosen at login: a zone outside the zone grammar and an optimizer
// mode that does not parse keep their defaults; DISABLE_BINLOG is the administrator's.
TEST_F(LoginTest, LoginParametersKeepOnlySoundValues) {
    struct Case {
        std::string user, pass, more;
        const char* zone;
        int opti_mode;
        int binlog;
    } cases[] = {
        {"SYSDBA", "KOLMEN", "TIME_ZONE='gmt+05:30' OPTIMIZER_MODE=FIRST_ROWS(5) DISABLE_BINLOG=true", "GMT+05:30", 5,
         1},
        {"SYSDBA", "KOLMEN", "TIME_ZONE=GMT+99:00 OPTIMIZER_MODE=SOMETIMES", nullptr, g_def_opti_mode, 0},
        {"GUEST", g_guest_init_pass, "DISABLE_BINLOG=true TIME_FORMAT=YYYYMMDD", nullptr, g_def_opti_mode, 0},
    };
    for (const Case& k : cases) {
        Conn c = open_conn();
        bool closed = false;
        EXPECT_EQ(exchange(c, login_text(k.user, k.pass, k.more), &closed), "K") << k.more;
        ASSERT_FALSE(closed) << k.more;
        EXPECT_STREQ(c.dbc->timezone_name, k.zone ? k.zone : g_def_timezone) << k.more;
        EXPECT_STREQ(c.dbc->time_zone, c.dbc->timezone_name);
        EXPECT_EQ(c.dbc->opti_mode, k.opti_mode) << k.more;
        EXPECT_EQ(c.dbc->disable_binlog, k.binlog) << k.more;
        if (k.user == "GUEST") {
            EXPECT_STREQ(c.dbc->time_format, "YYYYMMDD");
        }
        close_conn(c);
    }
}

TEST_F(LoginTest, EncryptedLoginAnswersWithTheFirstKeystreamByte) {
    for (const char* ask : {"~ssl~", "~SSL~"}) {
        Conn c = open_conn();
        bool closed = false;
        std::string pub = exchange(c, ask, &closed);
        ASSERT_EQ(pub.size(), 64u);
        ASSERT_FALSE(closed);
        uint8_t key[32];
        for (int i = 0; i < 32; i++) key[i] = uint8_t(i * 7 + 1);
        key[31] = 0x11;
        std::string msg = SvClient::encrypted_login("LOGIN USER=SYSDBA PASSWORD=KOLMEN", key,
                                                    reinterpret_cast<const uint8_t*>(pub.data()));
        ASSERT_FALSE(msg.empty());
        std::string got = exchange(c, msg, &closed);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(closed);
        TuringState st;
        turing_stream_init(&st, key, 32);
        EXPECT_EQ(uint8_t(got[0]), uint8_t('K' ^ st.block[0]));
        EXPECT_EQ(c.dbc->state, 2);
        close_conn(c);
    }
}

// Failures count per address and user (a run of failures at most 180 s apart holds the
// pair off once it reaches "conn_fail_cnt") and per account (from any address but the
// local console, the account's checks are then spaced by a wait that doubles).
TEST_F(LoginTest, FailedChecksHoldOffTheAddressAndUserAndSlowTheAccount) {
    g_conn_fail_cnt = 3;
    const uint64_t a = 0x0A000001;
    sys_time = 1000;
    cache_add_forbid(a, 1, "U2");
    cache_add_forbid(a, 1, "U2");
    EXPECT_FALSE(test_forbid(a, 1, "U2"));
    sys_time = 1100;
    cache_add_forbid(a, 1, "U2");
    struct Case {
        uint64_t addr;
        int db;
        const char* user;
        bool held_off;
    } at_1100[] = {
        {a, 1, "U2", true},                    // the pair's third failure
        {a, 1, "SYSDBA", false},               // another user from the same address
        {a, 2, "U2", false},                   // the same name in another database
        {LOGIN_CONSOLE_ADDR, 1, "U2", false},  // the local console is not slowed by the account
        {a + 1, 1, "U2", true},                // the account is slowed from other addresses
    };
    for (const Case& c : at_1100)
        EXPECT_EQ(test_forbid(c.addr, c.db, c.user), c.held_off) << c.addr << " " << c.db << " " << c.user;
    sys_time = 1101;  // the account's first wait (one second) is over; the pair's is not
    EXPECT_FALSE(test_forbid(a + 1, 1, "U2"));
    EXPECT_TRUE(test_forbid(a, 1, "U2"));
    // Guessing from many addresses: each further failure doubles the account's wait.
    for (int i = 0; i < 10; i++) cache_add_forbid(a + 100 + uint64_t(i), 1, "U2");
    sys_time = 1101 + 59;
    EXPECT_TRUE(test_forbid(a + 5000, 1, "U2"));
    EXPECT_FALSE(test_forbid(LOGIN_CONSOLE_ADDR, 1, "U2"));
    sys_time = 1101 + 60;
    EXPECT_FALSE(test_forbid(a + 5000, 1, "U2")) << "the wait is at most a minute";
    // A run ends 180 s after its last failure, and the count starts again.
    sys_time = 1101 + 181;
    EXPECT_FALSE(test_forbid(a, 1, "U2"));
    const uint64_t console = LOGIN_CONSOLE_ADDR;  // its pair alone counts
    for (int i = 0; i < 3; i++) cache_add_forbid(console, 1, "U2");
    EXPECT_TRUE(test_forbid(console, 1, "U2")) << "the console's own failures hold it off";
    // A good check ends the pair's run.
    clear_forbid(console, 1, "U2");
    cache_add_forbid(console, 1, "U2");
    EXPECT_FALSE(test_forbid(console, 1, "U2"));
}

TEST_F(LoginTest, WrongPasswordsHoldOffOnlyThatUserFromThatAddress) {
    g_conn_fail_cnt = 3;
    sys_time = 5000;
    for (int i = 0; i < 3; i++) {
        Conn c = open_conn();
        bool closed = false;
        exchange(c, login_text("GUEST", "NOPE"), &closed);
        EXPECT_TRUE(closed);
        close(c.peer);
    }
    EXPECT_TRUE(test_forbid(0x7F000001, 1, "GUEST"));
    // The right password of that user is refused now, unseen; the administrator logs in.
    Conn held = open_conn();
    bool closed = false;
    std::string got = exchange(held, login_text("GUEST", g_guest_init_pass), &closed);
    EXPECT_EQ(got.substr(0, 1), "F");
    EXPECT_NE(got.find("Illegal user."), std::string::npos);
    EXPECT_TRUE(closed);
    close(held.peer);
    Conn admin = open_conn();
    EXPECT_EQ(exchange(admin, login_text("SYSDBA", g_sysdba_init_pass), &closed), "K");
    EXPECT_FALSE(closed);
    close_conn(admin);
}

// A user with a session quota of 2: a third concurrent login is refused as any bad
// login is, and once a session ends (or a counted login fails before its answer) the
// count is back and a new login is admitted.
TEST_F(LoginTest, SessionQuotaCountsLoginsUntilTheirSessionsEnd) {
    add_user(1, "QUSER", 120, "Quser#2024", 2);
    g_conn_fail_cnt = 100;
    Conn c1 = open_conn(), c2 = open_conn(), c3 = open_conn();
    bool closed = false;
    EXPECT_EQ(exchange(c1, login_text("QUSER", "Quser#2024"), &closed), "K");
    EXPECT_EQ(c1.dbc->quota_db, 1) << "the session holds its count";
    EXPECT_EQ(exchange(c2, login_text("QUSER", "Quser#2024"), &closed), "K");
    EXPECT_EQ(exchange(c3, login_text("QUSER", "Quser#2024"), &closed), std::string("F\0\0\0\x0d", 5) + "Illegal user.");
    EXPECT_TRUE(closed);
    close(c3.peer);
    EXPECT_EQ(test_auth_open_sessions(1, 120), 2);

    close_conn(c1);
    EXPECT_EQ(test_auth_open_sessions(1, 120), 1) << "the full teardown gives the count back";
    Conn c4 = open_conn();
    EXPECT_EQ(exchange(c4, login_text("QUSER", "Quser#2024"), &closed), "K");
    EXPECT_EQ(test_auth_open_sessions(1, 120), 2);

    // A login that counted and then could not answer gives its count back too.
    close_conn(c2);
    Conn c5 = open_conn();
    std::string text = login_text("QUSER", "Quser#2024");
    ASSERT_EQ(write(c5.peer, text.data(), text.size()), ssize_t(text.size()));
    close(c5.peer);  // the client is gone before the answer
    test_recv_pass(c5.dbc->bucket);
    EXPECT_EQ(test_auth_open_sessions(1, 120), 1) << "no count is left behind";
    close_conn(c4);
    EXPECT_EQ(test_auth_open_sessions(1, 120), 0);

    // SYSDBA has no limit and is never counted.
    Conn d = open_conn();
    EXPECT_EQ(exchange(d, login_text("SYSDBA", "KOLMEN"), &closed), "K");
    EXPECT_EQ(d.dbc->quota_db, 0);
    close_conn(d);
}

}  // namespace
