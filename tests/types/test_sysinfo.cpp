// test_sysinfo.cpp: the system-information routines: version, ids and names of the
// session, USERENV and SYS_CONTEXT, SQLCODE/SQLERRM, the node folders (administrator
// only) and the clock routines under the configured zone; the NULL type.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cluster/cluster_init.h"
#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "harness/fake_session.h"
#include "core/containers/list.h"
#include "registry_routines.h"
#include "registry_setup.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/registry.h"
#include "types/seams/catalog_lookups.h"
#include "types/seams/trans_facts.h"
#include "types/session_vars.h"
#include "types/sysfn/sysinfo_test_hooks.h"

namespace {

// Builds the string from pointer and length, not from a terminating NUL, so a cell with zero bytes
// inside is compared in full and a wrong length shows up as a mismatch.
std::string text_of(const OMVar& v) { return std::string(static_cast<const char*>(var_data(&v)), var_len(&v)); }
// Turns a std::string into a text cell. The cell is zeroed before the bytes are set, and the
// length comes from s.size(), so the terminator is not counted.
OMVar text_cell(const std::string& s) {
    OMVar v{};
    var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
    return v;
}
OMVar int_cell(int x) {
    OMVar v{};
    // The length has to be 4 before the value means anything: a cell left at its zeroed state
    // reads as NULL, which the tests rely on elsewhere.
    var_set_fixed(&v, 4);
    v.val.i4 = x;
    return v;
}
// Calls a routine and reports the error number it raised, or 0 when it returned normally. The
// result cell is thrown away, so this suits calls where just the error matters. It takes a plain
// function pointer, and args may be null for routines without parameters.
int raised(void (*fn)(OMVar*, OMVar*), OMVar* args) {
    OMVar r{};
    try {
        fn(args, &r);
    } catch (OMEx& e) {
        return e.number;
    }
    return 0;
}

// A logged-in session on the test thread, put back afterwards.
struct SysInfo : ::testing::Test {
    Thd* t = _curr_thd;
    FakeSession fs;
    // Values of the thread's fields before the test. SetUp fills them and TearDown writes them
    // back, because the thread descriptor outlives the fixture.
    DBC* saved_session = nullptr;
    int saved_user = 0, saved_db = 0, saved_schema = 0;
    void SetUp() override {
        // The type registry and the character sets are set up before anything below uses them:
        // load_charset here, and get_method in the wiring test.
        ensure_type_registry();
        init_charsets();
        saved_session = t->session;
        saved_user = t->user_id;
        saved_db = t->db_id;
        saved_schema = t->schema_id;
        DBC& d = fs.dbc;
        // The login user (7, ALICE) and the current user (9, BOB) differ on purpose, in both id
        // and name. A routine that reads the wrong one of the two then returns a visibly wrong
        // answer.
        d.session_id = 4711;
        d.login_user_id = 7;
        d.curr_user_id = 9;
        strcpy(d.login_user_name, "ALICE");
        strcpy(d.user_name, "BOB");
        // htonl stores the address in network order, so the first byte in memory is 192 on any
        // host: 0xC0 is 192, 0xA8 is 168, 0x0A is 10 and 0x02 is 2.
        d.client_ip = htonl(0xC0A80A02);  // 192.168.10.2
        d.client_charset = load_charset("gbk");
        strcpy(d.time_zone, "+08:00");
        // The thread now points into the fixture's own FakeSession. TearDown must replace this
        // pointer before the fixture is destroyed, or the thread would keep a dangling session.
        t->session = &d;
        // Same id as curr_user_id above. It is not 1, so the routines reserved for administrators
        // refuse until a test changes it.
        t->user_id = 9;
        t->db_id = 1;
    }
    // Puts back the four thread fields saved in SetUp. A test that changes other shared state,
    // such as the lookup table, the transaction facts or the zone, has to restore that itself.
    void TearDown() override {
        t->session = saved_session;
        t->user_id = saved_user;
        t->db_id = saved_db;
        t->schema_id = saved_schema;
    }
};

TEST_F(SysInfo, VersionAndRegistryWiring) {
    OMVar r{};
    get_version(nullptr, &r);
    EXPECT_EQ(text_of(r), "Sarvik SQL Server 1.0");
    // The 21 bytes are the characters of the text alone; a terminating NUL in the length would
    // make it 22.
    EXPECT_EQ(var_len(&r), 21u);
    // the SQL names reach these routines through the function table
    struct Case {
        const char* name;
        BuiltinFn fn;
    } cases[] = {{"VERSION", get_version},        {"USER", get_curr_user},
                 {"SESSION_USER", get_curr_user}, {"NOW", get_curr_datetime},
                 {"SYSDATE", get_curr_datetime},  {"UTC_TIMESTAMP", get_utctimestamp},
                 {"CURDATE", get_curr_date},      {"SYSTIMESTAMP", get_curr_timestamp},
                 {"SQLERRM", get_err_str},        {"DATABASE", get_curr_dbname}};
    for (const Case& c : cases) {
        // Looks the SQL name up and compares the function pointer found with the routine itself.
        // Several names may share one routine: USER and SESSION_USER both lead to get_curr_user,
        // NOW and SYSDATE both to get_curr_datetime.
        Method* m = get_method(c.name, nullptr, false);
        // Stops the test here when a name is missing, since the next line dereferences m.
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(m->function, c.fn) << c.name;
    }
}

TEST_F(SysInfo, SessionIdsAndNames) {
    struct Case {
        BuiltinFn fn;
        int want;
    } ints[] = {{get_sys_userid, 7}, {get_curr_userid, 9}, {uid, 9}, {get_curr_dbid, 1}};
    // A fresh cell for each routine, so a length or value left by the previous one cannot pass for
    // a result. The login id must come out as 7 and both current-user routines must give 9.
    for (const Case& c : ints) {
        OMVar r{};
        c.fn(nullptr, &r);
        EXPECT_EQ(var_len(&r), 4u);
        EXPECT_EQ(r.val.i4, c.want);
    }
    OMVar r{};
    get_curr_user(nullptr, &r);
    EXPECT_EQ(text_of(r), "BOB");
    get_sys_user(nullptr, &r);
    EXPECT_EQ(text_of(r), "ALICE");
    get_curr_ip(nullptr, &r);
    EXPECT_EQ(text_of(r), "192.168.10.2");
    // The fixture does not set a node id, so the check covers the 4-byte length and not the value.
    get_curr_nodeid(nullptr, &r);
    EXPECT_EQ(var_len(&r), 4u);
    get_pi(nullptr, &r);
    EXPECT_DOUBLE_EQ(r.val.r8, 3.141592653589793);

    TransCtl tc{};
    // The id needs more than 32 bits (2^32 is 4294967296), so a routine that cut it to four bytes
    // would return a different number.
    tc.id = 123456789012LL;
    // tc lives on this test's stack, so the thread's old transaction pointer is kept and put back
    // before the test returns.
    TransCtl* saved = t->trans;
    t->trans = &tc;
    const TransFactOps* saved_facts = trans_fact_ops;
    trans_fact_ops = &trans_fact_ops_txn;  // as the boot installs it
    get_dbts(nullptr, &r);
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_EQ(r.val.i8, 123456789012LL);
    // Before the boot installs the transaction facts DBTS refuses; it never makes up an id.
    trans_fact_ops = &trans_fact_ops_default;
    EXPECT_EQ(raised(get_dbts, nullptr), 245);
    // The facts table is a global that later tests share, so the pointer found at the start goes
    // back in.
    trans_fact_ops = saved_facts;
    t->trans = saved;
}

TEST_F(SysInfo, Userenv) {
    // The keys are spelt in mixed case to show that lookup ignores case. LANGUAGE is put together
    // from two session fields, the time zone and the character set joined by a dot: "+08:00" and
    // "gbk" give "+08:00.gbk". ISDBA is FALSE because the fixture's user is 9.
    struct Case {
        const char* key;
        const char* want;  // null: NULL result
    } cases[] = {
        {"Sid", "4711"},         {"SESSIONID", "4711"},      {"session_user", "ALICE"},      {"SESSION_USERID", "7"},
        {"current_user", "BOB"}, {"current_userid", "9"},    {"ip_address", "192.168.10.2"}, {"isdba", "FALSE"},
        {"LANG", "gbk"},         {"language", "+08:00.gbk"},
    };
    for (const Case& c : cases) {
        OMVar arg = text_cell(c.key), r{};
        get_userenv(&arg, &r);
        ASSERT_FALSE(var_is_null(&r)) << c.key;
        EXPECT_EQ(text_of(r), c.want) << c.key;
        // SYS_CONTEXT('USERENV', key) is USERENV(key)
        OMVar two[2] = {text_cell("UserEnv"), text_cell(c.key)}, r2{};
        sys_context(two, &r2);
        EXPECT_EQ(text_of(r2), c.want) << c.key;
    }
    // The routine runs inside the test process, so its PID must equal getpid() here. The value
    // changes from run to run and therefore cannot sit in the table.
    OMVar pid = text_cell("PID"), r{};
    get_userenv(&pid, &r);
    EXPECT_EQ(text_of(r), std::to_string(getpid()));

    OMVar bad = text_cell("x");
    EXPECT_EQ(raised(get_userenv, &bad), ERR_BAD_USERENV_PARAM);
    OMVar null_arg{};
    // A zeroed cell already reads as NULL. Filling it with text first proves that the routine
    // writes the NULL itself and does not merely leave the result alone.
    r = text_cell("stale");
    get_userenv(&null_arg, &r);
    EXPECT_TRUE(var_is_null(&r));

    // without a session every key gives NULL (sessionid included), unknown keys still raise
    t->session = nullptr;
    OMVar sid = text_cell("sessionid");
    r = text_cell("stale");
    get_userenv(&sid, &r);
    EXPECT_TRUE(var_is_null(&r));
    // The key is checked even when there is no session to read from, so a misspelt key is still
    // reported and does not turn into a quiet NULL.
    EXPECT_EQ(raised(get_userenv, &bad), ERR_BAD_USERENV_PARAM);
}

TEST_F(SysInfo, SysContextEntries) {
    // The entry holds a context name, a key and a value. It is stored in upper case and asked for
    // in lower case below, so both name and key must match without regard to case.
    SessionContext e{const_cast<char*>("APP"), const_cast<char*>("ROLE"), const_cast<char*>("clerk")};
    // Appending to a null list starts a new one. The list refers to e on this stack frame, which
    // is why the session's pointer is cleared at the end of the test.
    fs.dbc.contexts = lappend(nullptr, &e);
    OMVar args[2] = {text_cell("app"), text_cell("role")}, r{};
    sys_context(args, &r);
    EXPECT_EQ(text_of(r), "clerk");
    // An unknown key in an application context gives NULL, whereas an unknown USERENV key raises.
    args[1] = text_cell("other");
    sys_context(args, &r);
    EXPECT_TRUE(var_is_null(&r));
    OMVar nulls[2] = {OMVar{}, text_cell("role")};
    sys_context(nulls, &r);
    EXPECT_TRUE(var_is_null(&r));
    fs.dbc.contexts = nullptr;
}

// ISDBA and IS_SYS_DBA answer alike: user 1 (SYSDBA) only, until privileges exist.
TEST_F(SysInfo, AdministratorTests) {
    for (int user : {1, 2, 9}) {
        // The current user is recorded both on the thread and in the session. Both are moved
        // together so that the two routines see the same user, whichever copy they read.
        t->user_id = user;
        fs.dbc.curr_user_id = user;
        OMVar r{};
        is_sys_dba(nullptr, &r);
        OMVar key = text_cell("ISDBA"), r2{};
        get_userenv(&key, &r2);
        // var_truth must be above zero to count as true, so an unknown result would be taken as
        // false here.
        EXPECT_EQ(var_truth(&r) > 0, user == 1) << user;
        EXPECT_EQ(text_of(r2), user == 1 ? "TRUE" : "FALSE") << user;
    }
}

// Hands out a new copy from the current memory context, not a pointer to the literal. Node 1 alone
// gets the real folder; another node gets "?", so passing the wrong node number would show in the
// result.
char* fake_install_dir(unsigned short node) { return mc_strdup(curr_mem(), node == 1 ? "/srv/sarvik/BIN" : "?"); }
char* fake_work_dir(unsigned short) { return mc_strdup(curr_mem(), "/srv/sarvik"); }

TEST_F(SysInfo, NodeFoldersForAdministratorsOnly) {
    // Starts from the default table and replaces two entries, so the other lookups keep their
    // default behaviour. The global pointer refers to this local copy until it is restored below.
    CataLookupOps ops = cata_lookup_ops_default;
    ops.cata_install_dir = fake_install_dir;
    ops.cata_work_dir = fake_work_dir;
    const CataLookupOps* saved = cata_lookup_ops;
    cata_lookup_ops = &ops;
    // Node numbers run from 1 to max_node_num. Zero and max_node_num + 1 are the nearest values
    // outside that range on either side.
    OMVar one = int_cell(1), zero = int_cell(0), beyond = int_cell(max_node_num + 1);
    EXPECT_EQ(raised(get_install_path, &one), ERR_NO_AUTH);  // user 9 is no administrator
    t->user_id = 1;
    OMVar r{};
    get_install_path(&one, &r);
    EXPECT_EQ(text_of(r), "/srv/sarvik/BIN");
    get_work_path(&one, &r);
    EXPECT_EQ(text_of(r), "/srv/sarvik");
    EXPECT_EQ(raised(get_install_path, &zero), ERR_CLU_NOT_EXIST_NODE);
    // The message must name the refused node, here 0. It is read before the next call, which
    // raises again and may replace the text.
    EXPECT_NE(std::string(t->err_text).find('0'), std::string::npos);
    EXPECT_EQ(raised(get_work_path, &beyond), ERR_CLU_NOT_EXIST_NODE);
    cata_lookup_ops = saved;
}

TEST_F(SysInfo, SqlcodeAndSqlerrm) {
    // Level 0 means that no error is pending: SQLCODE then gives 0 and SQLERRM gives NULL.
    t->err_level = 0;
    OMVar r{};
    get_err_code(nullptr, &r);
    EXPECT_EQ(r.val.i4, 0);
    get_err_str(nullptr, &r);
    EXPECT_TRUE(var_is_null(&r));

    t->err_level = 3;
    t->err_code = 17105;
    strcpy(t->err_text, "something failed");
    get_err_code(nullptr, &r);
    EXPECT_EQ(r.val.i4, 17105);
    get_err_str(nullptr, &r);
    EXPECT_EQ(text_of(r), "something failed");
    // With an error level set but no text on the thread, SQLERRM falls back to a fixed sentence
    // instead of returning an empty text.
    t->err_text[0] = 0;
    get_err_str(nullptr, &r);
    EXPECT_EQ(text_of(r), "System running normally.");

    // The range ends between 99999, which still gets a text, and 100000, which gives NULL;
    // negative codes give NULL too. Inside the range the result is "ERR-", the code, a colon and a
    // blank, then the message.
    struct Case {
        int code;
        const char* want;  // null: NULL
    } cases[] = {
        {100000, nullptr},
        {-1, nullptr},
        {99999, "ERR-99999: last error"},  // not in the table: the thread's text
        {19067, "ERR-19067: last error"},  // in the table, the thread has a text
    };
    // This text wins over the table's own message, as the 19067 case shows: that code is in the
    // table, yet the thread's words come out.
    strcpy(t->err_text, "last error");
    for (const Case& c : cases) {
        OMVar arg = int_cell(c.code), out = text_cell("stale");
        get_err_str_by_code(&arg, &out);
        if (!c.want) EXPECT_TRUE(var_is_null(&out)) << c.code;
        else EXPECT_EQ(text_of(out), c.want) << c.code;
    }
    // a known code with no thread text gives the table's message (converted to the client's set)
    t->err_text[0] = 0;
    OMVar arg = int_cell(17105), out{};
    get_err_str_by_code(&arg, &out);
    // The fixture's client uses gbk, so the message bytes may not be UTF-8. The test compares the
    // 11 ASCII characters of "ERR-17105: " and then checks that something follows them.
    std::string gbk = text_of(out);
    EXPECT_EQ(gbk.substr(0, 11), "ERR-17105: ");
    EXPECT_GT(gbk.size(), 11u);
    t->err_level = 0;
    t->err_code = 0;
}

// The clock routines under the configured zone: local forms add it, UTC forms do not.
int64_t g_fake_now;
// Reads a global because the hook takes a plain function pointer, which cannot carry state. A test
// moves time by assigning g_fake_now.
int64_t fake_clock() { return g_fake_now; }

TEST_F(SysInfo, ClockUnderConfiguredZone) {
    int saved_tz = g_sys_timez;
    test_set_sysinfo_clock(fake_clock);
    const int64_t day_us = 86400000000LL;
    // 2000-01-01 15:59:59 UTC (day 10957)
    g_fake_now = 10957 * day_us + (15 * 3600 + 59 * 60 + 59) * 1000000LL;
    // Offsets in seconds: east, west, none, and one that is not a whole hour. The last must come
    // out as 899 minutes (14 * 60 + 59) and the western one as -300, so the sign has to survive.
    for (int tz : {8 * 3600, -5 * 3600, 0, 14 * 3600 + 59 * 60}) {
        g_sys_timez = tz;
        OMVar local{}, utc{}, dtz{};
        get_curr_datetime(nullptr, &local);
        get_utctimestamp(nullptr, &utc);
        get_curr_timestamp(nullptr, &dtz);
        EXPECT_EQ(local.val.i8 - utc.val.i8, tz * 1000000LL) << tz;
        EXPECT_EQ(utc.val.i8, g_fake_now) << tz;
        // The value is 10 bytes: an 8-byte UTC instant in microseconds, then the zone as a signed
        // 16-bit count of minutes. The length is asserted first because the copies below read all
        // ten.
        ASSERT_EQ(var_len(&dtz), 10u);
        int64_t instant;
        int16_t minutes;
        memcpy(&instant, var_data(&dtz), 8);
        memcpy(&minutes, static_cast<const uint8_t*>(var_data(&dtz)) + 8, 2);
        EXPECT_EQ(instant, utc.val.i8) << tz;  // UTC_TIMESTAMP is SYSTIMESTAMP's instant
        EXPECT_EQ(minutes, tz / 60);
    }
    // CURRENT_DATE turns at local midnight: 23:59:59 at +8 hours, then one second later
    g_sys_timez = 8 * 3600;
    OMVar d{}, tm{}, ud{}, ut{};
    get_curr_date(nullptr, &d);
    get_curr_time(nullptr, &tm);
    EXPECT_EQ(d.val.i4, 10957);
    // Times of day count milliseconds since midnight, so 86399 seconds become 86399000, while the
    // instants above count microseconds.
    EXPECT_EQ(tm.val.i4, 86399000);
    // One second more crosses local midnight but not the UTC one: the local date goes from 10957
    // to 10958 and the local time to 0, while UTC stays on day 10957 at 16:00:00, which is
    // 57600000 ms.
    g_fake_now += 1000000;
    get_curr_date(nullptr, &d);
    get_curr_time(nullptr, &tm);
    get_utcdate(nullptr, &ud);
    get_utctime(nullptr, &ut);
    EXPECT_EQ(d.val.i4, 10958);
    EXPECT_EQ(tm.val.i4, 0);
    EXPECT_EQ(ud.val.i4, 10957);
    EXPECT_EQ(ut.val.i4, 16 * 3600 * 1000);
    // The clock hook and the zone are process-wide, so both are reset for the tests that follow.
    test_set_sysinfo_clock(nullptr);
    g_sys_timez = saved_tz;
}

// CURRENT_SCHEMA and CURRENT_DB through the catalog's lookups.
bool fake_db_info(int db, DBInfo& info) {
    // Knows database 1 alone. For another id it returns false and leaves info as it was.
    if (db != 1) return false;
    info.db_id = 1;
    info.name = const_cast<char*>("SALES");
    return true;
}
// Returns null for a schema other than 3, which makes the routine under test go on to the user
// lookup.
char* fake_schema_name(int, int schema) { return schema == 3 ? mc_strdup(curr_mem(), "ORDERS") : nullptr; }
char* fake_user_name(int, int user) { return user == 4 ? mc_strdup(curr_mem(), "CAROL") : nullptr; }

TEST_F(SysInfo, CurrentSchemaAndDatabase) {
    CataLookupOps ops = cata_lookup_ops_default;
    ops.get_db_info = fake_db_info;
    ops.get_schema_name = fake_schema_name;
    ops.get_user_name = fake_user_name;
    const CataLookupOps* saved = cata_lookup_ops;
    cata_lookup_ops = &ops;
    // Schema 4 is unknown as a schema but is user 4, so the user's name CAROL is returned; id 5 is
    // neither and gives NULL. An unknown database (2) gives an empty name, while database 0 gives
    // NULL for both results, even though schema 3 exists.
    struct Case {
        int db, schema;
        const char* schema_name;  // null: NULL
        const char* db_name;
    } cases[] = {{1, 3, "ORDERS", "SALES"},
                 {1, 4, "CAROL", "SALES"},
                 {1, 5, nullptr, "SALES"},
                 {2, 3, "ORDERS", ""},
                 {0, 3, nullptr, nullptr}};
    for (const Case& c : cases) {
        t->db_id = c.db;
        // The schema id is set in the session and not on the thread, because that is the copy the
        // routine follows.
        fs.dbc.schema_id = c.schema;
        OMVar s = text_cell("stale"), d = text_cell("stale");
        get_curr_schema(nullptr, &s);
        get_curr_dbname(nullptr, &d);
        if (c.schema_name) EXPECT_EQ(text_of(s), c.schema_name);
        else EXPECT_TRUE(var_is_null(&s));
        if (c.db_name) EXPECT_EQ(text_of(d), c.db_name);
        else EXPECT_TRUE(var_is_null(&d));
    }
    cata_lookup_ops = saved;
}

TEST(NullType, DescriptorAndComparator) {
    TType* t = make_type_null();
    EXPECT_EQ(t->type_id, TYPE_NULL);
    EXPECT_STREQ(t->name, "NULL");
    EXPECT_EQ(t->len, 0);
    // The type has no output routine, so a caller must test for null before calling through this
    // pointer.
    EXPECT_EQ(t->output, nullptr);
    EXPECT_EQ(null_cmp(nullptr, 0, "a", 1), 0);
    // The comparator answers 0 whatever the bytes are, so "a" and "b" count as equal under this
    // type.
    EXPECT_EQ(t->cmp("a", 1, "b", 1), 0);
}

}  // namespace
