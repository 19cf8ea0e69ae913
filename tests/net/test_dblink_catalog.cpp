// test_dblink_catalog.cpp: the SYS_DBLINKS rows on a real system database: the connect
// text and self-link checks, names taken, the drop, the password kept sealed, and the
// remote table descriptor built from a fake linked server's answers.
#include <functional>
#include <string>
#include <vector>

#include "catalog/cata_fixture.h"
#include "catalog/security/security.h"
#include "core/err_names.h"
#include "core/base/thd.h"
#include "net/dblink.h"
#include "types/composite/composite.h"
#include "net/error_of.h"

namespace {

constexpr int SYS_ADMIN_USER = SYS_USER_SYSDBA;

// What the fake linked server answers: the column query's names and whether it runs,
// whether count(*) runs; the statements sent.
struct Peer {
    // The members are static because the code under test creates the sessions itself and the test
    // never holds one. The fixture resets the flags, names and sent statements, but password keeps
    // its last value until another login.
    static inline bool login_ok = true, columns_ok = true, count_ok = true;
    static inline std::vector<std::string> names;
    static inline std::vector<std::string> sent;
    static inline std::string password;
};

// Plays the answer to either statement that opening a remote table sends: the column query, which
// has names and no rows, or the count, which has one row.
class PeerResult : public LinkResult {
public:
    explicit PeerResult(bool count) : count(count) {
        // The record and its single cell are one zeroed allocation, so the destructor has one
        // pointer to free.
        rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar)));
        rec->kind = RECORD_KIND;
        rec->n_cols = 1;
    }
    ~PeerResult() override { mc_free(rec); }
    Record* GetNextRecord() override {
        if (!count || done) return nullptr;
        done = true;
        // 42 is the row count that the remote table descriptor must show later.
        var_set_i8(&rec->cols[0], 42);
        return rec;
    }
    int GetFieldNumber() override { return count ? 1 : int(Peer::names.size()); }
    // The index is not checked, so a caller has to stay below GetFieldNumber.
    const char* GetColName(int i) override { return Peer::names[size_t(i)].c_str(); }
    const char* GetColTypeName(int) override { return "INTEGER"; }
    int32_t GetColPreciScale(int) override { return 0; }
    int GetEffectNum() override { return 1; }
    int GetResultType() override { return 2; }
    const char* GetErrInfo() override { return nullptr; }
    bool ResultIsOk() override { return count ? Peer::count_ok : Peer::columns_ok; }

private:
    bool count;
    bool done = false;
    Record* rec;
};

class PeerSession : public LinkSession {
public:
    bool Login(const char*, uint16_t, const char*, const char*, const char* password, const char*) override {
        // Keeps what the login was really given, so a test can see that the stored password was
        // opened first. A null password would break the assignment to a string.
        Peer::password = password;
        return Peer::login_ok;
    }
    LinkResult* DirectExcute(const char* sql) override {
        Peer::sent.push_back(sql);
        // The text of the statement decides which answer is played, so changing how the count
        // query is worded means changing this search too.
        return new PeerResult(strstr(sql, "count(*)") != nullptr);
    }
};

// Kind 0 gets the fake; other kinds go through the real factory, so Oracle still refuses its login
// and kind 3 still yields no session.
LinkSession* peer_session(int kind) { return kind == 0 ? new PeerSession() : new_link_session(kind); }
const LinkSessionOps peer_ops = {peer_session, open_link_password};

struct DbLinkCataTest : CataTest {
    int saved_db = 0, saved_port = 0;
    void start() override {
        CataTest::start();
        saved_db = _curr_thd->db_id;
        saved_port = g_tcp_port;
        _curr_thd->db_id = 1;
        g_tcp_port = 5138;
        link_session_ops = &peer_ops;
        Peer::login_ok = Peer::columns_ok = Peer::count_ok = true;
        Peer::names = {"ID", "T.NAME"};
        Peer::sent.clear();
    }
    void TearDown() override {
        link_session_ops = &link_session_ops_default;
        _curr_thd->db_id = saved_db;
        g_tcp_port = saved_port;
        CataTest::TearDown();
    }
    static void reg(const char* name, const char* connect, const char* password = "Pw#12345", int kind = 0) {
        // The connect text is copied because reg_db_link takes a writable buffer and the tests
        // pass literals.
        std::string c = connect;
        reg_db_link(1, name, c.data(), "U1", password, nullptr, kind);
    }
};

// The connect texts fail one after another for a missing @, a missing, empty, non-numeric or too
// large port (70000 is above 65535), a host that does not resolve, an address that is no site, the
// server itself, and a space in the database name.
TEST_F(DbLinkCataTest, ConnectTextsAndNames) {
    const struct {
        const char* connect;
        int error;
    } cases[] = {
        {"SYSTEM127.0.0.1:5139", ERR_URL_FMT_ERR},
        {"SYSTEM@127.0.0.1", ERR_URL_FMT_ERR},
        {"SYSTEM@127.0.0.1:", ERR_URL_FMT_ERR},
        {"SYSTEM@127.0.0.1:x1", ERR_URL_FMT_ERR},
        {"SYSTEM@127.0.0.1:70000", ERR_URL_FMT_ERR},
        {"SYSTEM@no-such-host.invalid:5139", ERR_URL_FMT_ERR},
        {"SYSTEM@255.255.255.255:5139", ERR_SITE_NOT_FOUND},
        {"SYSTEM@127.0.0.1:5138", ERR_DBLINK_TO_SELF},
        {"SYS TEM@127.0.0.1:5139", ERR_OBJ_NAME_ERR},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { reg("L1", c.connect); }), c.error) << c.connect;
    // None of the refused texts may leave a row behind.
    EXPECT_FALSE(check_db_link(1, "L1"));
    // the same address on another port is accepted: nothing is contacted at creation
    reg("L1", "SYSTEM@127.0.0.1:5139");
    EXPECT_TRUE(check_db_link(1, "L1"));
    // The name alone decides: a different port does not make a second L1 acceptable.
    EXPECT_EQ(error_of([&] { reg("L1", "SYSTEM@127.0.0.1:5140"); }), ERR_SYNC_LINK_EXIST);
    EXPECT_EQ(error_of([&] { reg("L2", "SYSTEM@127.0.0.1:5140", "it's"); }), ERR_PARSE);

    OMVar k{};
    var_set_bytes(&k, "L1", 2);
    CScan s(1, sys_tables[SYSTAB_DBLINKS], "DBLK_NAME", &k, false);
    var_clear(&k);
    ASSERT_TRUE(s.begin() && s.next());
    EXPECT_STREQ(get_field_str(&s, "IP"), "127.0.0.1");
    EXPECT_EQ(get_field_i4(&s, "PORT"), 5139);
    EXPECT_STREQ(get_field_str(&s, "RDB_NAME"), "SYSTEM");
    EXPECT_STREQ(get_field_str(&s, "USER"), "U1");
    char* stored = get_field_str(&s, "PASSWORD");
    EXPECT_EQ(strstr(stored, "Pw#12345"), nullptr);
    EXPECT_STREQ(open_link_password(stored), "Pw#12345");
    // The address, port and database name are stored in columns of their own, and the connect text
    // itself is left NULL.
    EXPECT_TRUE(cata_test_null(&s, "CONNECT_STR"));

    drop_db_link(1, "L1");
    EXPECT_FALSE(check_db_link(1, "L1"));
    drop_db_link(1, "L1");  // no row: not an error
}

TEST_F(DbLinkCataTest, RemoteTableFromThePeersAnswers) {
    reg("LK", "SYSTEM@127.0.0.1:5139");
    // The qualified name S.T is split at the dot and both parts are quoted on their own, as the
    // two statements below show.
    RemoteTable* t = open_remote_table(1, "LK", "S.T", 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Peer::password, "Pw#12345") << "the login gets the clear password";
    EXPECT_EQ(t->kind, TAB_REMOTE);
    ASSERT_EQ(t->field_num, 2);
    EXPECT_STREQ(t->fields[1].name, "NAME") << "the qualifier is dropped";
    EXPECT_EQ(t->fields[0].type, get_sys_type(TYPE_I4));
    EXPECT_EQ(t->record_num, 42);
    EXPECT_EQ(strncmp(t->password, "$L1$", 4), 0) << "the descriptor keeps the sealed form";
    ASSERT_EQ(Peer::sent.size(), 2u);
    EXPECT_EQ(Peer::sent[0], "select * from \"S\".\"T\" where 1=2");
    EXPECT_EQ(Peer::sent[1], "select count(*) from \"S\".\"T\"");

    // a name cannot carry more SQL to the peer
    Peer::sent.clear();
    ASSERT_NE(open_remote_table(1, "LK", "T\"; drop table X; --", 0), nullptr);
    // The quote inside the name is doubled, so the text after it stays part of one quoted
    // identifier.
    EXPECT_EQ(Peer::sent[0], "select * from \"T\"\"; drop table X; --\" where 1=2");

    Peer::count_ok = false;
    // A failed count does not stop the opening: the table gets the assumed size 0x1000000, which
    // is 16777216 rows.
    EXPECT_EQ(open_remote_table(1, "LK", "T", 0)->record_num, 0x1000000);
    Peer::columns_ok = false;
    // A failed column query gives null, while a refused login or an unknown link raises, so
    // callers have to check for both.
    EXPECT_EQ(open_remote_table(1, "LK", "T", 0), nullptr);
    Peer::login_ok = false;
    EXPECT_EQ(error_of([] { open_remote_table(1, "LK", "T", 0); }), ERR_REMOTE_CONNECT);
    EXPECT_EQ(error_of([] { open_remote_table(1, "NOPE", "T", 0); }), ERR_DBLINK_EXIST);

    // The Oracle session prints its failed login, so the output is swallowed here. Kind 3 has no
    // session at all and must end in the same error.
    testing::internal::CaptureStdout();
    reg("ORA", "ORCL@127.0.0.1:1521", "Pw#12345", 1);
    EXPECT_EQ(error_of([] { open_remote_table(1, "ORA", "T", 0); }), ERR_REMOTE_CONNECT);
    reg("MY", "DB@127.0.0.1:3306", "Pw#12345", 3);
    EXPECT_EQ(error_of([] { open_remote_table(1, "MY", "T", 0); }), ERR_REMOTE_CONNECT);
    testing::internal::GetCapturedStdout();
}

// Using and dropping follow different rules: the administrator may drop a private link but not
// open a table through it, and a public link can be used and dropped by a user who did not create
// it. User -1 passes the owner check.
TEST_F(DbLinkCataTest, PrivateLinksServeTheirOwnerAndPublicOnesEveryUser) {
    Thd* t = _curr_thd;
    const int saved_user = t->user_id;
    constexpr int OWNER = 20001, OTHER = 20002;
    t->user_id = OWNER;
    reg("MINE", "SYSTEM@127.0.0.1:5139");
    std::string c = "SYSTEM@127.0.0.1:5139";
    reg_db_link(1, "ALL", c.data(), "U1", "Pw#12345", nullptr, 0, true);
    const struct {
        const char* link;
        int user;
        int use_error;  // opening a remote table through it
    } cases[] = {
        {"MINE", OWNER, 0}, {"MINE", OTHER, ERR_NO_AUTH}, {"MINE", SYS_ADMIN_USER, ERR_NO_AUTH},
        {"ALL", OWNER, 0},  {"ALL", OTHER, 0},            {"MINE", -1, 0},
    };
    for (const auto& k : cases) {
        t->user_id = k.user;
        EXPECT_EQ(error_of([&] { open_remote_table(1, k.link, "T", 0); }), k.use_error) << k.link << " " << k.user;
    }
    // another user's private link stays; its owner, or the administrator, removes it
    t->user_id = OTHER;
    EXPECT_EQ(error_of([] { drop_db_link(1, "MINE"); }), ERR_NO_AUTH);
    // The refusal must come before the row is touched.
    EXPECT_TRUE(check_db_link(1, "MINE"));
    drop_db_link(1, "ALL");
    EXPECT_FALSE(check_db_link(1, "ALL"));
    t->user_id = SYS_ADMIN_USER;
    drop_db_link(1, "MINE");
    EXPECT_FALSE(check_db_link(1, "MINE"));
    t->user_id = OWNER;
    // The administrator has just removed the link, so it is made again to check the owner's own
    // drop.
    reg("MINE", "SYSTEM@127.0.0.1:5139");
    drop_db_link(1, "MINE");
    EXPECT_FALSE(check_db_link(1, "MINE"));
    // The fixture puts back the database and the port but not the user, so the test does that
    // itself.
    t->user_id = saved_user;
}

}  // namespace
