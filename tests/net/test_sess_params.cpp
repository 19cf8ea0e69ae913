// test_sess_params.cpp: the session parameters on a session whose sends are recorded:
// the parameter table, SET with its value forms and refusals (nothing written on a
// refusal), SHOW with the exact single-value answers, the cursor list answer and the
// session rows of SYS_VARS.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "catalog/security/auth_cache.h"
#include "harness/builtin_auths.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "harness/srow_cells.h"
#include "harness/wire_bytes.h"
#include "net/sess_params.h"
#include "net/session_mgr.h"
#include "net/login.h"
#include "core/containers/list.h"
#include "stmt/cursor/cursor.h"
#include "stmt/dispatch/set_show.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/show_answer.h"
#include "types/value.h"

namespace {

// A logged-in SYSDBA session of SYSTEM whose sends are appended to `out`.
struct RecSession {
    // The session has to stay the first member: send() is handed only a DBC* and casts it straight
    // to RecSession*, which finds `out` only while both start at the same address.
    DBC dbc{};
    TransCtl trans{};
    std::string out;
    RecSession() {
        dbc.ops = &ops;
        dbc.alive = 1;
        dbc.db_id = 1;
        dbc.login_user_id = dbc.curr_user_id = dbc.schema_id = 1;
        snprintf(dbc.user_name, sizeof dbc.user_name, "SYSDBA");
        dbc.client_charset = om_charset_utf8_general_ci;
        dbc.version = 301;
        dbc.iso_level = 1;
        dbc.heap = curr_mem();
        // An empty circular list is a head linked to itself, not one with null links.
        // TransReadOnlyFollowsTheTransaction later links a node in here to make the transaction
        // own a lock.
        trans.owned_locks.next = trans.owned_locks.prev = &trans.owned_locks;
        // Set, this means the transaction has not begun to write. With 0 here, TRANS_READONLY
        // could not be switched on: it raises 1119.
        trans.defer_begin = 1;
        dbc.trans = &trans;
    }
    ~RecSession() {
        // SET DEBUG_PIPE on stores the session's address in a global that outlives the test. The
        // mark is dropped only if it is this session's, so destroying one session leaves another's
        // mark in place.
        if (g_dbg_dbc == &dbc) g_dbg_dbc = nullptr;
    }
    static int send(DBC* d, const void* b, int n) {
        // The length is passed on explicitly, since answers hold zero bytes. Returning n reports
        // the whole buffer as written.
        reinterpret_cast<RecSession*>(d)->out.append(static_cast<const char*>(b), size_t(n));
        return n;
    }
    static int read(DBC*, void*, int) { return -1; }
    static void set_state(DBC*, int) {}
    static int test_in(DBC*) { return 0; }
    static int flush(DBC*) { return 0; }
    static void close(DBC*) {}
    // The initializers are positional, so their order has to follow the members of DBCOps: read,
    // send, set_state, test_in, flush, close.
    static constexpr DBCOps ops = {read, send, set_state, test_in, flush, close};
};

class SessParams : public ::testing::Test {
protected:
    void SetUp() override {
        // A function-local static, so the type table is built once per process although SetUp runs
        // before each test.
        static bool types = false;
        if (!types) init_dtype_tab();
        types = true;
        // The thread descriptor outlives the fixture, so its database is put back in TearDown.
        // SetUp needs database 1 there, the one RecSession also uses.
        saved_db = _curr_thd->db_id;
        _curr_thd->db_id = 1;
        cache_builtin_admin(1);  // the sessions run as SYSDBA
    }
    void TearDown() override { _curr_thd->db_id = saved_db; }
    int saved_db = 0;
};

// SET name = value; the error number raised, or 0.
int set_var(DBC* d, const char* name, const char* value, bool fallback = false, int* result = nullptr) {
    // set_session_builtin_var takes a writable buffer, so the literal is copied first. This also
    // means `value` must not be null; a null value has to be passed to the function directly, as
    // the TIME_ZONE default check does.
    std::string v = value;
    try {
        int r = set_session_builtin_var(d, name, v.data(), fallback);
        // Written only when the call returns. After a raise, *result keeps what the caller put
        // there.
        if (result) *result = r;
        return 0;
    } catch (const OMEx& e) {
        // The exception ends here, so the error slot is emptied too; otherwise a refusal that was
        // expected would still be recorded when the next case runs.
        clear_error_slot();
        return int(e.number);
    }
}

// SHOW name: the answer bytes (the error raised is put in *err).
std::string show(RecSession& s, const char* name, int* err = nullptr, int* token = nullptr) {
    // Emptied first, so the returned bytes belong to this answer alone even when one session is
    // asked several times.
    s.out.clear();
    try {
        int t = show_session_builtin_var(&s.dbc, name);
        // Not reached on a raise: *token then keeps its old value, while *err gets the number.
        if (token) *token = t;
        if (err) *err = 0;
    } catch (const OMEx& e) {
        clear_error_slot();
        if (err) *err = int(e.number);
    }
    return s.out;
}

// The single-value answer a sender must write.
std::string single(const std::string& name, uint32_t type, const std::string& value) {
    // The layout is "A", the column count 1, the name with its length, the type, two fixed words,
    // then "R" and the value. `value` is appended as it is, so the caller has to include its
    // length: wire_text("T") gives the length 1 and then the letter.
    return "A" + wire_u32(1) + wire_text(name) + wire_u32(type) + wire_u32(0xFFFFFFFFu) + wire_u32(0) + "R" + value;
}

TEST_F(SessParams, TableHoldsTheThirtySixEntriesInOrder) {
    // An ASSERT, because the rows below index the table up to 35 and must not read past a shorter
    // one.
    ASSERT_EQ(SESSION_VAR_NUM, 36);
    struct Row {
        int at;
        const char* name;
        int token;
        bool read_only;
        const char* range;
    };
    const Row rows[] = {
        {0, "DATABASE", 1, false, ""},
        {2, "SESSION_USER", 2, false, ""},
        {6, "CLIENT_ENCODING", 5, false, "UTF8,GBK,GB18030,BINARY,etc.For details see show charsets"},
        {7, "TIME_ZONE", 6, false, "[GMT-12:59,GMT+14:59]"},
        {9, "ISO_LEVEL", 8, false, "{READ COMMITTE,REPEATABLE READ,SERIALIZABLE}"},
        {14, "VERSION", 12, true, "{201,301}"},
        {15, "DRIVER_VERSION", 13, true, "{201,301}"},
        {21, "LOB_RET", 19, false, "{DESCRIPTOR,true,false}"},
        {28, "CURRENT_SCHEMA", 25, false, ""},
        {30, "CURSORS", 27, true, ""},
        {31, "SESSION_CMDSTR", 28, true, ""},
        {35, "KEYWORD_FILTER", 32, false, ""},
    };
    for (const Row& r : rows) {
        const SessionVarDef& e = session_var_tab[r.at];
        EXPECT_STREQ(e.name, r.name);
        EXPECT_EQ(e.token, r.token) << r.name;
        EXPECT_EQ(e.read_only, r.read_only) << r.name;
        EXPECT_STREQ(e.range, r.range) << r.name;
    }
    int read_only = 0;
    for (int i = 0; i < SESSION_VAR_NUM; i++) {
        // Adds a bool as 0 or 1. The rows above already name four read-only entries, so a total of
        // 4 proves that no other entry is marked.
        read_only += session_var_tab[i].read_only;
        if (i) {
            // Tokens may repeat but never fall. They go from 1 at entry 0 to 32 at entry 35, so
            // the 36 names share at most 32 tokens: several names can lead to one variable.
            EXPECT_GE(session_var_tab[i].token, session_var_tab[i - 1].token) << i;
        }
    }
    EXPECT_EQ(read_only, 4);
    EXPECT_STREQ(session_var_tab[5].descri, "字符集,默认使用sarvik.ini的def_charset");
    // The lookup ignores case but neither trims blanks nor accepts a prefix; 0 means not found, so
    // no entry may use token 0.
    EXPECT_EQ(get_session_var_token("auto_commit"), 10);
    EXPECT_EQ(get_session_var_token("AUTO_COMMIT "), 0);  // whole names only
    EXPECT_EQ(get_session_var_token("AUTO"), 0);
}

TEST_F(SessParams, ValueFormsAndRefusals) {
    struct Case {
        const char* name;
        const char* value;
        int err;
    };
    // 128 characters are refused with 305, a different number from the 498 of a name that is
    // merely unknown.
    static const std::string long_name(128, 'U');
    // The user lookup reads the auth cache, where opening database 1 puts its built-in
    // users; this test has no catalog, so it puts SYSSSO and SYSAUDITOR there itself.
    const uint8_t digest[AUTH_DIGEST_LEN] = {1};
    cache_add_user(1, "SYSSSO", "SYSSSO", 2, 1, digest, INT64_MAX, nullptr, nullptr, false);
    cache_add_user(1, "SYSAUDITOR", "SYSAUDITOR", 3, 1, digest, INT64_MAX, nullptr, nullptr, false);
    // Some neighbours differ on purpose. 2147483647 is the largest 32-bit signed value and passes,
    // one more raises 560. An empty LOCK_TIMEOUT is accepted, an empty AUTO_COMMIT is not.
    // DATABASE raises 1289 like the read-only names, although its table entry is not marked
    // read-only. SYSAUDITOR is found and refused with 168, NOBODY is not found and raises 498.
    const Case cases[] = {
        {"AUTO_COMMIT", "on", 0},
        {"AUTO_COMMIT", "True", 0},
        {"AUTO_COMMIT", "OFF", 0},
        {"AUTO_COMMIT", "false", 0},
        {"AUTO_COMMIT", "1", 559},
        {"AUTO_COMMIT", "yes", 559},
        {"AUTO_COMMIT", "", 559},
        {"LOCK_TIMEOUT", "-5", 560},
        {"LOCK_TIMEOUT", "1 0", 560},
        {"LOCK_TIMEOUT", "", 0},
        {"LOCK_TIMEOUT", "99999999999", 560},
        {"LOCK_TIMEOUT", "2147483647", 0},
        {"LOCK_TIMEOUT", "2147483648", 560},
        {"ISO_LEVEL", "4", 1123},
        {"OPTIMIZER_MODE", "FIRST", 556},
        {"OPTIMIZER_MODE", "", 556},
        {"LANGUAGE", "TSQL", 1277},
        {"LANGUAGE", "PERL", 558},
        {"LANGUAGE", "pl/sql", 0},
        {"DATABASE", "SYSTEM", 1289},
        {"PASSWORD", "x", 1289},
        {"VERSION", "301", 1289},
        {"DRIVER_VERSION", "1", 1289},
        {"CURSORS", "", 1289},
        {"SESSION_CMDSTR", "", 1289},
        {"ENCRYPTOR", "k", 0},
        {"SESSION_USER", "SYSSSO", 168},
        {"USER", "SYSAUDITOR", 168},
        {"USER", "NOBODY", 498},
        {"USER", long_name.c_str(), 305},
        {"CHAR_SET", "NO_SUCH", 154},
        {"TIME_ZONE", "GMT+15:00", 155},
        {"TIME_ZONE", "8", 155},
        {"TIME_FORMAT", "YYYY-MM-DD HH24:MI:SS.FF6 YYYYMMDD", 607},
        {"FILTER_POLICY", "4", 1288},
        {"FILTER_POLICY", "3", 0},
        {"TRANS_READONLY", "maybe", 559},
        {"NO_SUCH_NAME", "1", 68},
    };
    for (const Case& c : cases) {
        // A new session for each case, so a value accepted by one cannot affect the next.
        RecSession s;
        int lock = s.dbc.lock_timeout;
        EXPECT_EQ(set_var(&s.dbc, c.name, c.value), c.err) << c.name << "=" << c.value;
        if (c.err && strcmp(c.name, "LOCK_TIMEOUT") == 0) {
            EXPECT_EQ(s.dbc.lock_timeout, lock);
        }
    }
}

// SET SCHEMA: an existing schema becomes the session's and the thread's, DEFAULT the
// user's own; an unknown one raises 280 and changes nothing.
TEST_F(SessParams, SetSchemaTakesOnlyAnExistingSchema) {
    // The entries are positional. Only the schema lookup gives a useful answer: S1 in database 1
    // is schema 33, and anything else is 0, which SET must take as "no such schema".
    static const NetCatalogOps fake = {
        [](const char*, DBInfo&) { return false; },
        [](int db, const char* name) { return db == 1 && strcmp(name, "S1") == 0 ? 33 : 0; },
        [](int, DBInfo&) { return false; }, [](int, int) -> char* { return nullptr; }};
    const NetCatalogOps* saved = net_catalog_ops;
    // The catalog table is a global pointer, so it is swapped for this test and put back at the
    // end. The checks in between are EXPECTs, which let a failing test go on to that restore; an
    // ASSERT would return before it.
    net_catalog_ops = &fake;
    int saved_schema = _curr_thd->schema_id;
    RecSession s;
    EXPECT_EQ(set_var(&s.dbc, "SCHEMA", "S1"), 0);
    EXPECT_EQ(s.dbc.schema_id, 33);
    EXPECT_EQ(_curr_thd->schema_id, 33);
    EXPECT_EQ(set_var(&s.dbc, "CURRENT_SCHEMA", "NOPE"), ERR_SCHEMA_NOT_EXIST);
    EXPECT_EQ(s.dbc.schema_id, 33);
    // The fake catalog answers 0 for "default", so the 1 expected next cannot come from a name
    // lookup. The keyword is also recognised in lower case.
    EXPECT_EQ(set_var(&s.dbc, "SCHEMA", "default"), 0);
    EXPECT_EQ(s.dbc.schema_id, 1);
    net_catalog_ops = saved;
    _curr_thd->schema_id = saved_schema;
}

TEST_F(SessParams, SetChangesOnlyItsOwnField) {
    RecSession s;
    EXPECT_EQ(set_var(&s.dbc, "AUTO_COMMIT", "True"), 0);
    EXPECT_EQ(s.dbc.auto_commit, 1);
    EXPECT_EQ(set_var(&s.dbc, "RETURN_SCHEMA", "true"), 0);
    EXPECT_EQ(s.dbc.return_schema, 1);
    // The neighbouring flag must stay 0, which shows that RETURN_SCHEMA sets its own field alone.
    EXPECT_EQ(s.dbc.return_rowid, 0);
    EXPECT_EQ(set_var(&s.dbc, "LOCK_TIMEOUT", ""), 0);
    EXPECT_EQ(s.dbc.lock_timeout, 0);

    // level 0 is read only, in the session and its transaction
    EXPECT_EQ(set_var(&s.dbc, "ISO_LEVEL", "0"), 0);
    EXPECT_EQ(s.trans.read_only, 1);
    EXPECT_EQ(show(s, "ISO_LEVEL"), single("ISO_LEVEL", 30, wire_text("READ ONLY")));
    // A second name for the same level. Leaving level 0 also has to take the read-only mark off
    // the transaction, or it would go on refusing writes at level 2.
    EXPECT_EQ(set_var(&s.dbc, "SESSION_ISO_LEVEL", "2"), 0);
    EXPECT_EQ(s.trans.read_only, 0);
    EXPECT_EQ(s.trans.iso_level, 2);

    EXPECT_EQ(set_var(&s.dbc, "COMPATIBLE_MODE", "oracle"), 0);
    EXPECT_EQ(s.dbc.compat_mode, 1);
    EXPECT_EQ(show(s, "COMPATIBLE_MODE"), single("COMPATIBLE_MODE", 30, wire_text("ORACLE")));
    // An unrecognised mode is not refused: SET returns normally and the session falls back to
    // NONE, replacing the ORACLE set before.
    EXPECT_EQ(set_var(&s.dbc, "COMPATIBLE_MODE", "informix"), 0);
    EXPECT_EQ(show(s, "COMPATIBLE_MODE"), single("COMPATIBLE_MODE", 30, wire_text("NONE")));

    EXPECT_EQ(set_var(&s.dbc, "OPTIMIZER_MODE", "first_rows(10)"), 0);
    // The mode is kept as the row count itself: FIRST_ROWS(10) is 10, FIRST_ROWS without a number
    // is 1, and ALL_ROWS is 0.
    EXPECT_EQ(s.dbc.opti_mode, 10);
    EXPECT_EQ(show(s, "OPTIMIZER_MODE"), single("OPTIMIZER_MODE", 30, wire_text("FIRST_ROWS(10)")));
    EXPECT_EQ(parse_opti_mode("FIRST_ROWS"), 1);
    EXPECT_EQ(parse_opti_mode("all_rows"), 0);

    EXPECT_EQ(set_var(&s.dbc, "KEYWORD_FILTER", "TYPE,LEVEL"), 0);
    // The stored list gets a comma at both ends, so each word, the first and last included, stands
    // between two commas.
    EXPECT_STREQ(s.dbc.keyword_filter, ",TYPE,LEVEL,");
    // An empty value is accepted but does not clear the list; SHOW still answers with the earlier
    // words.
    EXPECT_EQ(set_var(&s.dbc, "KEYWORD_FILTER", ""), 0);
    EXPECT_EQ(show(s, "KEYWORD_FILTER"), single("KEYWORD_FILTER", 30, wire_text(",TYPE,LEVEL,")));

    EXPECT_EQ(set_var(&s.dbc, "APP_NAME", std::string(200, 'a').c_str()), 0);
    // A long application name is cut without an error: 200 characters become 127. A user name that
    // is too long is refused instead.
    EXPECT_EQ(strlen(s.dbc.app_name), 127u);

    // a zone is upper-cased and checked by the zone grammar; DEFAULT is "def_timezone"
    EXPECT_EQ(set_var(&s.dbc, "TIME_ZONE", "gmt-03:00"), 0);
    EXPECT_STREQ(s.dbc.timezone_name, "GMT-03:00");
    EXPECT_STREQ(s.dbc.time_zone, "GMT-03:00");
    EXPECT_EQ(set_var(&s.dbc, "TIME_ZONE", "GMT+99:00"), 155);
    EXPECT_STREQ(s.dbc.timezone_name, "GMT-03:00");
    // Called directly because set_var cannot carry a null value. The result 1 means the name was
    // handled here; an unknown name with the fallback gives 0.
    EXPECT_EQ(set_session_builtin_var(&s.dbc, "TIME_ZONE", nullptr, false), 1);
    EXPECT_STREQ(s.dbc.timezone_name, g_def_timezone);

    // SET NAMES DEFAULT (and a missing value) returns to "def_charset"
    EXPECT_EQ(set_var(&s.dbc, "CHAR_SET", "utf8"), 0);
    EXPECT_STREQ(s.dbc.charset_name, "UTF8");
    EXPECT_EQ(set_var(&s.dbc, "CLIENT_ENCODING", "DEFAULT"), 0);
    // Compared without case, because SET may store another spelling than the configured one, as
    // "utf8" became "UTF8" above.
    EXPECT_STRCASEEQ(s.dbc.charset_name, g_client_encoding);
    EXPECT_EQ(s.dbc.client_charset, load_charset(g_client_encoding));

    EXPECT_EQ(set_var(&s.dbc, "TIME_FORMAT", "YYYYMMDDHH24MISS"), 0);
    EXPECT_EQ(show(s, "TIME_FORMAT"), single("TIME_FORMAT", 30, wire_text("YYYYMMDDHH24MISS")));
    // 32 characters are refused whole, not cut, and the format set before stays.
    EXPECT_EQ(set_var(&s.dbc, "TIME_FORMAT", std::string(32, 'Y').c_str()), 607);
    EXPECT_STREQ(s.dbc.time_format, "YYYYMMDDHH24MISS");
}

TEST_F(SessParams, UnknownNamesGoOnOnlyWithTheFallback) {
    RecSession s;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int r = -1;
    EXPECT_EQ(set_var(&s.dbc, "NO_SUCH_NAME", "1", true, &r), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(set_var(&s.dbc, "NO_SUCH_NAME", "1", false), 68);
    int token = -1, err = -1;
    // SHOW never raises for an unknown name here: it sends nothing and returns token 0, which
    // leaves the caller free to look elsewhere.
    EXPECT_EQ(show(s, "NO_SUCH_NAME", &err, &token), "");
    EXPECT_EQ(token, 0);
    // VERSION goes on to the server variables; DATABASE answers with no result set
    EXPECT_EQ(show(s, "VERSION", &err, &token), "");
    EXPECT_EQ(token, 0);
    EXPECT_EQ(show(s, "DATABASE", &err, &token), "");
    // No bytes again, but a token other than 0: the name was handled, so the caller must not look
    // further. Only the token tells this from the VERSION case.
    EXPECT_EQ(token, 1);
}

TEST_F(SessParams, WhatActsBeyondTheSessionNeedsTheAdministrator) {
    RecSession admin, guest;
    // Only the ids change; user_name is still "SYSDBA". The refusals below therefore follow from
    // the ids, not from the name.
    guest.dbc.login_user_id = guest.dbc.curr_user_id = 4;
    EXPECT_EQ(set_var(&guest.dbc, "DISABLE_BINLOG", "true"), 168);
    EXPECT_EQ(guest.dbc.disable_binlog, 0);
    EXPECT_EQ(set_var(&guest.dbc, "DEBUG_PIPE", "on"), 168);
    EXPECT_EQ(set_var(&admin.dbc, "DISABLE_BINLOG", "true"), 0);
    EXPECT_EQ(admin.dbc.disable_binlog, 1);

    // off clears only the caller's own mark
    RecSession other;
    EXPECT_EQ(set_var(&admin.dbc, "DEBUG_PIPE", "on"), 0);
    EXPECT_EQ(g_dbg_dbc, &admin.dbc);
    // The off request succeeds with 0 even though this session holds no mark, and the single
    // global mark stays with `admin`.
    EXPECT_EQ(set_var(&other.dbc, "DEBUG_PIPE", "off"), 0);
    EXPECT_EQ(g_dbg_dbc, &admin.dbc);
    EXPECT_EQ(show(admin, "DEBUG_PIPE"), single("DEBUG_PIPE", 2, wire_text("T")));
    EXPECT_EQ(set_var(&admin.dbc, "DEBUG_PIPE", "off"), 0);
    EXPECT_EQ(g_dbg_dbc, nullptr);

    // another session's statements are not shown to a non-administrator
    int err = 0;
    show(guest, "SESSION_CMDSTR", &err);
    EXPECT_EQ(err, 168);
}

TEST_F(SessParams, TransReadOnlyFollowsTheTransaction) {
    RecSession s;
    EXPECT_EQ(set_var(&s.dbc, "TRANS_READONLY", "on"), 0);
    EXPECT_EQ(s.trans.read_only, 1);
    EXPECT_EQ(show(s, "TRANS_READONLY"), single("TRANS_READONLY", 2, wire_text("T")));
    s.trans.defer_begin = 0;  // writing has begun
    EXPECT_EQ(set_var(&s.dbc, "TRANS_READONLY", "true"), 1119);
    // Switching off is allowed although writing has begun, because the transaction owns no lock
    // yet.
    EXPECT_EQ(set_var(&s.dbc, "TRANS_READONLY", "off"), 0);
    EXPECT_EQ(s.trans.read_only, 0);
    XList lock;
    // Links one node into the ring by hand, head to node and node to head, so the list is no
    // longer empty. That alone turns the same "off" from accepted into 965.
    lock.next = lock.prev = &s.trans.owned_locks;
    s.trans.owned_locks.next = s.trans.owned_locks.prev = &lock;
    EXPECT_EQ(set_var(&s.dbc, "TRANS_READONLY", "off"), 965);
}

TEST_F(SessParams, ShowAnswersHaveTheSingleValueLayout) {
    RecSession s;
    s.dbc.auto_commit = 1;
    // Spelled out byte by byte instead of through single(), so that the helper used by the other
    // checks is itself checked against a literal layout.
    EXPECT_EQ(show(s, "AUTO_COMMIT"), "A" + wire_u32(1) + wire_u32(11) + "AUTO_COMMIT" + wire_u32(2) +
                                          wire_u32(0xFFFFFFFFu) + wire_u32(0) + "R" + wire_u32(1) + "T");
    // the name as asked, not as the table writes it
    s.dbc.lock_timeout = 1500;
    EXPECT_EQ(show(s, "lock_timeout"), single("lock_timeout", 5, wire_u32(4) + wire_u32(1500)));
    s.dbc.result_as_char = 1;
    // With result_as_char the value travels as its digits, "1500" with length 4, but the column
    // still announces type 5.
    EXPECT_EQ(show(s, "LOCK_TIMEOUT"), single("LOCK_TIMEOUT", 5, wire_text("1500")));
    s.dbc.result_as_char = 0;
    EXPECT_EQ(show(s, "DRIVER_VERSION"), single("DRIVER_VERSION", 5, wire_u32(4) + wire_u32(301)));
    EXPECT_EQ(show(s, "RESULT"), single("RESULT", 30, wire_text("DEFAULT")));
    EXPECT_EQ(show(s, "USER"), single("USER", 30, wire_text("SYSDBA")));
    EXPECT_EQ(show(s, "IDENTITY_MODE"), single("IDENTITY_MODE", 30, wire_text("DEFAULT")));

    // names and texts are measured after their conversion
    const std::string han = "\xe4\xb8\xad\xe6\x96\x87\xe5\x90\x8d\xe5\xad\x97";  // four characters, 12 bytes
    s.out.clear();
    send_str_var(&s.dbc, han.c_str(), "x");
    EXPECT_EQ(s.out, single(han, 30, wire_text("x")));
    s.dbc.client_charset = load_charset("GBK");
    ASSERT_NE(s.dbc.client_charset, nullptr);
    s.out.clear();
    send_str_var(&s.dbc, "x", han.c_str());
    // The answer ends with a 4-byte length and the text, so the length starts 12 bytes from the
    // end if the text takes 8. It does: four characters at two bytes each in GBK. A length
    // measured before the conversion would be 12, the UTF-8 size.
    EXPECT_EQ(s.out.substr(s.out.size() - 12, 4), wire_u32(8));

    s.out.clear();
    send_long_var(&s.dbc, "N", -2);
    // A 64-bit value goes out as length 8 and two words, high word first; -2 is 0xFFFFFFFF then
    // 0xFFFFFFFE.
    EXPECT_EQ(s.out, single("N", 6, wire_u32(8) + wire_u32(0xFFFFFFFFu) + wire_u32(0xFFFFFFFEu)));
    s.out.clear();
    send_lob_var(&s.dbc, "B", "\x00\x01", 2);
    // The value begins with a zero byte, so the expected string needs its length given; built from
    // the literal alone it would be empty.
    EXPECT_EQ(s.out, single("B", 34, wire_u32(2) + std::string("\x00\x01", 2)));
}

// The four-column header of the cursor list answer.
std::string cursor_head() {
    // Each column is a name, a type and two further words, as in single(). The "R" is not part of
    // the header, since it opens each row and an empty list has none.
    return "A" + wire_u32(4) + wire_text("CURSOR_NAME") + wire_u32(30) + wire_u32(128) + wire_u32(0) +
           wire_text("CURSOR_TYPE") + wire_u32(5) + wire_u32(0xFFFFFFFFu) + wire_u32(0) + wire_text("FOR_UPDATE") +
           wire_u32(2) + wire_u32(0xFFFFFFFFu) + wire_u32(0) + wire_text("IS_OPENED") + wire_u32(2) +
           wire_u32(0xFFFFFFFFu) + wire_u32(0);
}

TEST_F(SessParams, CursorListAnswer) {
    RecSession s;
    std::string head = cursor_head();
    // A null array is allowed with count 0, and the answer is then the header without any row.
    send_cursors_info(&s.dbc, nullptr, 0);
    EXPECT_EQ(s.out, head);
    s.out.clear();
    const ShowCursor two[] = {{"C1", 1, true, false}, {"C2", 2, false, true}};
    send_cursors_info(&s.dbc, two, 2);
    EXPECT_EQ(s.out, head + "R" + wire_text("C1") + wire_u32(4) + wire_u32(1) + wire_text("T") + wire_text("F") + "R" +
                         wire_text("C2") + wire_u32(4) + wire_u32(2) + wire_text("F") + wire_text("T"));
}

// SHOW CURSORS reads the session's own cursor list, in its order; closing one takes it off.
TEST_F(SessParams, ShowCursorsListsTheSessionsCursors) {
    RecSession s;
    std::string head = cursor_head();
    ASSERT_EQ(show(s, "CURSORS"), head) << "the header alone without cursors";
    // Hand-made cursors, zeroed first: what is not set below is expected as 0 or "F", such as the
    // type of FIRST_MADE.
    Cursor a{}, b{};
    a.tag = b.tag = CURSOR_TAG;
    a.name = const_cast<char*>("FIRST_MADE");
    a.for_update = 1;
    b.name = const_cast<char*>("C2");
    b.type = 7;
    b.is_open = 1;
    // The inner lappend starts the list from null, the outer one adds behind it, so FIRST_MADE
    // comes before C2 and the answer has to keep that order.
    s.dbc.cursors = lappend(lappend(nullptr, &a), &b);
    int err = -1;
    EXPECT_EQ(show(s, "cursors", &err), head + "R" + wire_text("FIRST_MADE") + wire_u32(4) + wire_u32(0) +
                                            wire_text("T") + wire_text("F") + "R" + wire_text("C2") + wire_u32(4) +
                                            wire_u32(7) + wire_text("F") + wire_text("T"));
    EXPECT_EQ(err, 0);
    s.dbc.cursors = lremove(&a, s.dbc.cursors);
    EXPECT_EQ(show(s, "CURSORS"),
              head + "R" + wire_text("C2") + wire_u32(4) + wire_u32(7) + wire_text("F") + wire_text("T"));
    // The list still points at `b`, a local that is destroyed before the session, so the session
    // lets go of it here.
    s.dbc.cursors = nullptr;
}

TEST_F(SessParams, SysVarsListsTheSessionRowsLast) {
    init_sess_param_seam();
    MemCtx* mem = curr_mem();
    List* settings = nullptr;
    append_session_var_rows(mem, &settings);
    ASSERT_EQ(length(settings), SESSION_VAR_NUM);
    XVector<SRow*> rows;
    sys_vars_rows_maker(mem, rows);
    int n = rows.size();
    // Strictly greater: other rows must come before the session's, otherwise "last" would prove
    // nothing.
    ASSERT_GT(n, SESSION_VAR_NUM);
    for (int at = 0; at < n; at++) {
        // Maps a row to its table entry counting from the end. With 100 rows the session's start
        // at 64, so rows 0 to 63 give a negative index and are skipped, and row 64 is entry 0.
        int i = at - (n - SESSION_VAR_NUM);
        if (i < 0) continue;
        SRow* r = rows[at];
        const SessionVarDef& e = session_var_tab[i];
        EXPECT_EQ(srow_text(r, 1), e.name);
        // Derived from the table's own flag, so an entry whose read_only changes must change its
        // SYS_VARS row with it.
        EXPECT_EQ(srow_text(r, 3), e.read_only ? "R" : "R/W") << e.name;
        EXPECT_EQ(srow_int(r, 5), 3);
        EXPECT_EQ(srow_text(r, 6), e.range);
        EXPECT_EQ(srow_text(r, 8), e.descri);
    }
}

}  // namespace
