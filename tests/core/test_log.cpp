// test_log.cpp: the error, event and trace logs: exact columns and separators, the
// selection by level, the session columns with the redacted statement, rotation, and
// opening where O_NOATIME is refused; the line of a failed assertion. Each test runs in a
// temporary folder of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/base/log_test_hooks.h"
#include "core/base/redact.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "harness/fake_session.h"

namespace fs = std::filesystem;

namespace {

const std::string SEP = "\x1f\x09";
const std::string END = "\x1e\x0d\x0a";
const std::string BOM = "\xef\xbb\xbf";

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> split(const std::string& s, const std::string& by) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = s.find(by, from)) != std::string::npos; from = at + by.size())
        out.push_back(s.substr(from, at - from));
    out.push_back(s.substr(from));
    return out;
}

// The rows of a log (after the byte-order mark of an error log), each split into columns.
std::vector<std::vector<std::string>> rows_of(const std::string& path) {
    std::string text = read_file(path);
    if (text.compare(0, 3, BOM) == 0) text = text.substr(3);
    std::vector<std::vector<std::string>> rows;
    for (const std::string& r : split(text, END))
        if (!r.empty()) rows.push_back(split(r, SEP));
    return rows;
}

bool is_time_text(const std::string& s) {
    // "YYYY-MM-DD HH:MI:SS" and two blanks
    if (s.size() != 21 || s.substr(19) != "  ") return false;
    const char* shape = "dddd-dd-dd dd:dd:dd";
    for (int i = 0; i < 19; i++)
        if (shape[i] == 'd' ? !isdigit((unsigned char)s[i]) : s[i] != shape[i]) return false;
    return true;
}

std::vector<std::string> rotated(const char* prefix) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator("OMLOG")) {
        std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) == 0 && n != std::string(prefix) + ".LOG") names.push_back(n);
    }
    return names;
}

struct LogTest : ::testing::Test {
    std::string old_cwd;
    std::string dir;
    int saved_level = g_error_level;
    int saved_size = g_errlog_size;
    int saved_db = _curr_thd->db_id;

    void SetUp() override {
        char buf[] = "/tmp/sv_log_XXXXXX";
        ASSERT_NE(mkdtemp(buf), nullptr);
        dir = buf;
        old_cwd = fs::current_path().string();
        ASSERT_EQ(chdir(dir.c_str()), 0);
        test_close_logs();
        memset(g_ex_errno_tab, 0, sizeof g_ex_errno_tab);
        _curr_thd->db_id = 0;  // lines without a current database unless a test sets one
    }
    void TearDown() override {
        test_close_logs();
        g_error_level = saved_level;
        g_errlog_size = saved_size;
        memset(g_ex_errno_tab, 0, sizeof g_ex_errno_tab);
        test_log_open = saved_open;
        Thd* thd = _curr_thd;
        thd->session = nullptr;
        thd->cur_sql = nullptr;
        thd->db_id = saved_db;
        clear_sql_secrets();
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        fs::remove_all(dir);
    }
    int (*saved_open)(const char*, int, mode_t) = test_log_open;
};

}  // namespace

TEST_F(LogTest, ErrorLineWithoutSessionHasExactColumns) {
    init_err_mgr();
    reg_err_log(3, 5, 19005, "除数为零");
    std::string text = read_file("OMLOG/ERROR.LOG");
    ASSERT_EQ(text.substr(0, 3), BOM);
    auto rows = rows_of("OMLOG/ERROR.LOG");
    ASSERT_EQ(rows.size(), 1u);
    const auto& r = rows[0];
    // id, level, number, code, time, three 19-blank columns, message, and an empty
    // remainder after the last separator (no session, no statement).
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], "1");
    EXPECT_EQ(r[1], "ERROR   ");
    EXPECT_EQ(r[2], "5");
    EXPECT_EQ(r[3], "19005");
    EXPECT_TRUE(is_time_text(r[4])) << r[4];
    for (int i = 5; i < 8; i++) EXPECT_EQ(r[i], std::string(19, ' '));
    EXPECT_EQ(r[8], "除数为零");
    EXPECT_EQ(r[9], "");
    EXPECT_EQ(text.substr(text.size() - 5), SEP + "\x1e\x0d\x0a");
}

// A failed assertion leaves its line (written without err_mutex) before the process ends,
// whatever "error_level" selects: level 7, the internal error's number and code.
TEST_F(LogTest, FailedAssertionLeavesALineBeforeTheProcessEnds) {
    init_err_mgr();
    g_error_level = 0;
    const int line = __LINE__ + 1;
    auto fail = [] { SV_ASSERT(g_error_level > 0); };
    EXPECT_EXIT(fail(), testing::KilledBySignal(SIGABRT), "assertion failed");
    auto rows = rows_of("OMLOG/ERROR.LOG");
    ASSERT_EQ(rows.size(), 1u);
    const auto& r = rows[0];
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[1], "SYSEX   ");
    EXPECT_EQ(r[2], std::to_string(SV_INTERNAL_ERRNO));
    EXPECT_EQ(r[3], "19298");
    EXPECT_TRUE(is_time_text(r[4])) << r[4];
    for (int i = 5; i < 8; i++) EXPECT_EQ(r[i], std::string(19, ' '));
    std::string want = ":" + std::to_string(line) + ": assertion failed: g_error_level > 0";
    EXPECT_NE(r[8].find("test_log.cpp" + want), std::string::npos) << r[8];
    EXPECT_EQ(r[9], "");
}

TEST_F(LogTest, LevelNamesAndSelectionByErrorLevel) {
    init_err_mgr();
    struct Case {
        int level;
        const char* name;
    };
    const Case names[] = {{1, "NOTICE  "}, {2, "USEREX  "},  {3, "ERROR   "}, {4, "ABORT   "},
                          {5, "DLOCK   "}, {6, "L06     "},  {7, "SYSEX   "}, {8, "NETER   "},
                          {9, "MEMER   "}, {10, "L10     "}, {0, "L00     "}};
    for (const Case& c : names) reg_err_log(c.level, 100, 1, "x");
    auto rows = rows_of("OMLOG/ERROR.LOG");
    std::vector<std::string> got;
    for (auto& r : rows) got.push_back(r[1]);
    std::vector<std::string> want;  // error_level 3 (the initial value) writes every level
    for (const Case& c : names) want.push_back(c.name);
    EXPECT_EQ(got, want);

    struct Sel {
        int error_level;
        int level;
        bool written;
    };
    const Sel sel[] = {{2, 1, false}, {2, 3, true},  {2, 2, true}, {1, 3, false},
                       {1, 7, true},  {0, 9, false}, {3, 1, true}};
    for (const Sel& s : sel) {
        g_error_level = s.error_level;
        size_t before = rows_of("OMLOG/ERROR.LOG").size();
        reg_err_log(s.level, 100, 1, "x");
        EXPECT_EQ(rows_of("OMLOG/ERROR.LOG").size(), before + (s.written ? 1 : 0))
            << "error_level " << s.error_level << " level " << s.level;
    }
}

TEST_F(LogTest, ExcludedNumbersAreNotWritten) {
    init_err_mgr();
    g_ex_errno_tab[300 >> 3] |= 1 << (300 & 7);
    reg_err_log(3, 11, 1, "command ended early");  // never logged
    reg_err_log(3, 300, 1, "excluded");
    reg_err_log(3, 301, 1, "kept");
    auto rows = rows_of("OMLOG/ERROR.LOG");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "301");
}

TEST_F(LogTest, SessionColumnsAndTheRedactedStatementOnOneLine) {
    init_err_mgr();
    FakeSession fs_;
    DBC* s = &fs_.dbc;
    s->sess_type = DBC_TCP;
    s->client_ip = htonl(0x0A010203);  // 10.1.2.3
    strcpy(s->login_user_name, "SYSDBA");
    Thd* thd = _curr_thd;
    thd->session = s;
    thd->db_id = 7;
    static const char sql[] = "ALTER USER u\r\nIDENTIFIED BY 'Secret#1'\tWITH\x1f x";
    thd->cur_sql = sql;
    const char* pw = strstr(sql, "'Secret#1'");
    SqlSpan span = {(int)(pw - sql), (int)(pw - sql) + 10};
    set_sql_secrets(sql, &span, 1);
    reg_err_log(3, 279, 5059, "名字过长");

    thd->db_id = 0;
    s->sess_type = DBC_INTERNAL;
    reg_err_log(1, 964, 1, "w");

    auto rows = rows_of("OMLOG/ERROR.LOG");
    ASSERT_EQ(rows.size(), 2u);
    const auto& r = rows[0];
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[5], "10.1.2.3" + std::string(10, ' '));
    EXPECT_EQ(r[6], "SYSDBA" + std::string(6, ' '));
    EXPECT_EQ(r[7], "7" + std::string(17, ' '));
    EXPECT_EQ(r[8], "名字过长");
    EXPECT_EQ(r[9], "ALTER USER u  IDENTIFIED BY *** WITH  x");
    EXPECT_EQ(read_file("OMLOG/ERROR.LOG").find("Secret"), std::string::npos);

    EXPECT_EQ(rows[1][5], "127.0.0.1" + std::string(9, ' '));
    EXPECT_EQ(rows[1][7], std::string(18, ' '));
    // The spans belong to their text only: another request's text, not looked at by the
    // parser yet, has unknown secrets and is hidden whole.
    static const char other[] = "ALTER USER u IDENTIFIED BY 'x'";
    thd->cur_sql = other;
    reg_err_log(3, 1, 1, "m");
    EXPECT_EQ(rows_of("OMLOG/ERROR.LOG")[2][9], "***");
}

TEST_F(LogTest, StatementIsHiddenUntilTheParserHasLookedAtIt) {
    init_err_mgr();
    FakeSession fs_;
    fs_.dbc.sess_type = DBC_INTERNAL;
    Thd* thd = _curr_thd;
    thd->session = &fs_.dbc;
    // An error while the request is read (parameters, a killed transaction): no
    // registration for this text yet.
    static const char sql[] = "CREATE USER u IDENTIFIED BY 'pw'";
    thd->cur_sql = sql;
    reg_err_log(3, 1, 1, "before the parse");
    // Parsed, no secrets: shown in full.
    static const char plain[] = "SELECT 1 FROM dual";
    thd->cur_sql = plain;
    set_sql_secrets(plain, nullptr, 0);
    reg_err_log(3, 1, 1, "parsed");
    // Parsed with a secret: masked but readable.
    thd->cur_sql = sql;
    SqlSpan span = {28, 32};
    set_sql_secrets(sql, &span, 1);
    reg_err_log(3, 1, 1, "parsed with a secret");
    // A registration ends with the request.
    clear_sql_secrets();
    reg_err_log(3, 1, 1, "after the request");

    auto rows = rows_of("OMLOG/ERROR.LOG");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][9], "***");
    EXPECT_EQ(rows[1][9], plain);
    EXPECT_EQ(rows[2][9], "CREATE USER u IDENTIFIED BY ***");
    EXPECT_EQ(rows[3][9], "***");
    EXPECT_EQ(read_file("OMLOG/ERROR.LOG").find("pw"), std::string::npos);
}

TEST_F(LogTest, LongStatementIsCutAtACharacterBoundary) {
    init_err_mgr();
    FakeSession fs_;
    fs_.dbc.sess_type = DBC_INTERNAL;
    Thd* thd = _curr_thd;
    thd->session = &fs_.dbc;
    std::string sql = "xy";
    while (sql.size() < 20000) sql += "数";  // 3-byte characters after two ASCII bytes
    thd->cur_sql = sql.c_str();
    set_sql_secrets(sql.c_str(), nullptr, 0);  // parsed, no secrets
    reg_err_log(3, 1, 1, "m");
    std::string logged = rows_of("OMLOG/ERROR.LOG")[0][9];
    EXPECT_LE(logged.size(), 16384u);
    EXPECT_EQ(logged.size(), 16382u);  // the character at 16382..16384 does not fit
    EXPECT_EQ(logged, sql.substr(0, logged.size()));
}

TEST_F(LogTest, RotationKeepsEveryOldLogUnderItsOwnNameAndStartsWithABom) {
    init_err_mgr();
    g_errlog_size = 1;
    reg_err_log(3, 1, 1, "first");
    for (int round = 1; round <= 3; round++) {  // well within one second: names must not collide
        ASSERT_EQ(truncate("OMLOG/ERROR.LOG", 1048576), 0);
        reg_err_log(3, 1, 1, "after");
        std::string text = read_file("OMLOG/ERROR.LOG");
        EXPECT_EQ(text.substr(0, 3), BOM);
        EXPECT_EQ(rows_of("OMLOG/ERROR.LOG").size(), 1u);
        EXPECT_EQ(rotated("ERROR").size(), (size_t)round);
    }
    for (const std::string& n : rotated("ERROR")) {
        EXPECT_EQ(fs::file_size("OMLOG/" + n), 1048576u) << n;
        // ERROR_yy_mm_dd_hh_mi_ss.LOG, with a counter before ".LOG" when the second repeats
        EXPECT_TRUE(n.size() == 27 || (n.size() > 28 && n[23] == '_')) << n;
    }
    // Below the limit nothing moves.
    reg_err_log(3, 1, 1, "more");
    EXPECT_EQ(rotated("ERROR").size(), 3u);
    // The event log rotates by the same limit, without a byte-order mark.
    reg_sys_event("SYS_START", "SYSTEM", nullptr, "x");
    ASSERT_EQ(truncate("OMLOG/EVENT.LOG", 1048576), 0);
    reg_sys_event("SYS_START", "SYSTEM", nullptr, "y");
    EXPECT_EQ(rotated("EVENT").size(), 1u);
    EXPECT_NE(read_file("OMLOG/EVENT.LOG").substr(0, 3), BOM);
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveLinesAcrossARotation) {
    init_err_mgr();
    g_errlog_size = 1;
    constexpr int THREADS = 4, LINES = 3000;
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; t++)
        ts.emplace_back([t] {
            std::string msg = "writer " + std::to_string(t) + " " + std::string(60, (char)('a' + t));
            for (int i = 0; i < LINES; i++) reg_err_log(3, 100 + t, i, msg.c_str());
        });
    for (auto& th : ts) th.join();
    std::vector<std::string> files = rotated("ERROR");
    ASSERT_GE(files.size(), 1u);  // 12,000 lines of about 130 bytes pass 1 MB once
    files.push_back("ERROR.LOG");
    int per_writer[THREADS] = {};
    for (const std::string& f : files) {
        EXPECT_EQ(read_file("OMLOG/" + f).substr(0, 3), BOM) << f;
        for (const auto& r : rows_of("OMLOG/" + f)) {
            ASSERT_EQ(r.size(), 10u);
            int t = std::stoi(r[2]) - 100;
            ASSERT_TRUE(t >= 0 && t < THREADS);
            EXPECT_EQ(r[8], "writer " + std::to_string(t) + " " + std::string(60, (char)('a' + t)));
            per_writer[t]++;
        }
    }
    for (int t = 0; t < THREADS; t++) EXPECT_EQ(per_writer[t], LINES);
}

namespace {
int refused_opens;
bool refuse_opens;
int refusing_open(const char* path, int flags, mode_t mode) {
    if (refuse_opens) {
        refused_opens++;
        errno = EMFILE;
        return -1;
    }
    return open(path, flags, mode);
}
}  // namespace

TEST_F(LogTest, LogLostAtRotationIsReopenedByALaterLine) {
    init_err_mgr();
    g_errlog_size = 1;
    test_log_open = refusing_open;
    refuse_opens = true;
    refused_opens = 0;
    ASSERT_EQ(truncate("OMLOG/ERROR.LOG", 1048576), 0);
    reg_err_log(3, 1, 1, "rotates, cannot re-create");
    EXPECT_EQ(rotated("ERROR").size(), 1u);
    EXPECT_FALSE(fs::exists("OMLOG/ERROR.LOG"));
    int after_rotation = refused_opens;
    EXPECT_GE(after_rotation, 1);
    // Within the second no new attempt: lines are dropped cheaply.
    reg_err_log(3, 1, 1, "dropped");
    EXPECT_EQ(refused_opens, after_rotation);
    // Once the cause is gone, a line a second later reopens the log and is written.
    refuse_opens = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    reg_err_log(3, 1, 1, "back");
    ASSERT_TRUE(fs::exists("OMLOG/ERROR.LOG"));
    EXPECT_EQ(read_file("OMLOG/ERROR.LOG").substr(0, 3), BOM);
    auto rows = rows_of("OMLOG/ERROR.LOG");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][8], "back");
}

namespace {
// An open that, while armed, holds the rotating writer inside the rotation until the
// other writer's line has returned, or 300 ms have passed (the other writer waits for
// the log's mutex, as it must).
std::atomic<bool> hold_open{false};
std::atomic<bool> other_returned{false};
int holding_open(const char* path, int flags, mode_t mode) {
    if (hold_open.exchange(false)) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!other_returned && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return open(path, flags, mode);
}
}  // namespace

TEST_F(LogTest, ALineWrittenDuringARotationIsKept) {
    init_err_mgr();
    g_errlog_size = 1;
    ASSERT_EQ(truncate("OMLOG/ERROR.LOG", 1048576), 0);
    test_log_open = holding_open;
    other_returned = false;
    hold_open = true;
    std::thread rotating([] { reg_err_log(3, 1, 1, "rotates"); });
    while (hold_open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The rotation is under way (its open is held): this line must wait for it, never
    // be dropped because the log looked closed.
    std::thread other([] {
        reg_err_log(3, 2, 2, "during the rotation");
        other_returned = true;
    });
    other.join();
    rotating.join();
    std::vector<std::string> texts;
    for (const auto& r : rows_of("OMLOG/ERROR.LOG")) texts.push_back(r[8]);
    EXPECT_EQ(texts, (std::vector<std::string>{"rotates", "during the rotation"}));
}

namespace {
int opens_with_noatime;
int opens_with_trunc;
int refuse_noatime(const char* path, int flags, mode_t mode) {
    if (flags & O_TRUNC) opens_with_trunc++;
    if (flags & O_NOATIME) {
        opens_with_noatime++;
        errno = EPERM;
        return -1;
    }
    return open(path, flags, mode);
}
}  // namespace

TEST_F(LogTest, OpenWhereNoAtimeIsRefusedKeepsTheOldLines) {
    ASSERT_EQ(mkdir("OMLOG", 0770), 0);
    {
        std::ofstream f("OMLOG/TRACE.LOG", std::ios::binary);
        f << "old line" << END;
    }
    opens_with_noatime = opens_with_trunc = 0;
    test_log_open = refuse_noatime;
    init_err_mgr();
    EXPECT_GE(opens_with_noatime, 3);
    EXPECT_EQ(opens_with_trunc, 0);
    reg_sys_trace("LOGIN", "user %s", "u1");
    std::string text = read_file("OMLOG/TRACE.LOG");
    EXPECT_EQ(text.substr(0, 8 + 3), "old line" + END);
    auto rows = rows_of("OMLOG/TRACE.LOG");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].back(), "user u1");
    // The error log was made fresh: it starts with the byte-order mark.
    EXPECT_EQ(read_file("OMLOG/ERROR.LOG"), BOM);
}

TEST_F(LogTest, EventAndTraceLines) {
    init_err_mgr();
    reg_sys_event("SYS_START", "SYSTEM", nullptr, "started %d", 5);
    reg_sys_event("CKPT", nullptr, "DB1", nullptr);
    reg_sys_event("REPAIR_CRASH_X", "S", "O", "%s", std::string(200, 'a').c_str());
    auto ev = rows_of("OMLOG/EVENT.LOG");
    ASSERT_EQ(ev.size(), 3u);
    ASSERT_EQ(ev[0].size(), 6u);
    EXPECT_EQ(ev[0][0], "1 ");
    EXPECT_EQ(ev[0][1], "SYS_START   ");
    EXPECT_TRUE(is_time_text(ev[0][2]));
    EXPECT_EQ(ev[0][3], "SYSTEM    ");
    EXPECT_EQ(ev[0][4], std::string(10, ' '));
    EXPECT_EQ(ev[0][5], "started 5");
    EXPECT_EQ(ev[1][3], std::string(10, ' '));
    EXPECT_EQ(ev[1][4], "DB1       ");
    EXPECT_EQ(ev[1][5], "");
    EXPECT_EQ(ev[2][1], "REPAIR_CRASH_X  ");  // 12 or more characters: exactly two blanks
    EXPECT_EQ(ev[2][5], std::string(127, 'a'));
    // A character that does not fit whole is dropped, never written in part.
    reg_sys_event("X", "S", "O", "%s数", std::string(126, 'a').c_str());
    EXPECT_EQ(rows_of("OMLOG/EVENT.LOG")[3][5], std::string(126, 'a'));

    Thd* thd = _curr_thd;
    reg_sys_trace("TCP_NET_ERR", "code %d", 104);
    thd->db_id = 12;
    reg_sys_trace("IDX_SPLIT_LONGER", "%s", std::string(300, 'b').c_str());
    // A message cannot forge columns or rows.
    reg_sys_trace("MODI", "a\x1f\x09"
                          "b\x1e\r\nc");
    auto tr = rows_of("OMLOG/TRACE.LOG");
    ASSERT_EQ(tr.size(), 3u);
    ASSERT_EQ(tr[0].size(), 5u);
    EXPECT_EQ(tr[0][0], "1 ");
    EXPECT_EQ(tr[0][1], std::string(10, ' '));
    EXPECT_EQ(tr[0][2], "TCP_NET_ERR  ");  // 11 characters: still two blanks
    EXPECT_TRUE(is_time_text(tr[0][3]));
    EXPECT_EQ(tr[0][4], "code 104");
    EXPECT_EQ(tr[1][1], "12        ");
    EXPECT_EQ(tr[1][2], "IDX_SPLIT_LONGER  ");
    EXPECT_EQ(tr[1][4], std::string(255, 'b'));
    ASSERT_EQ(tr[2].size(), 5u);
    EXPECT_EQ(tr[2][4], "a \tb \r\nc");
}

TEST_F(LogTest, ALogThatCannotBeOpenedIsSkipped) {
    {
        std::ofstream f("OMLOG");  // a file where the folder should be
    }
    init_err_mgr();
    reg_err_log(3, 1, 1, "lost");
    reg_sys_event("SYS_START", "SYSTEM", nullptr, "lost");
    reg_sys_trace("X", "lost");
    EXPECT_TRUE(fs::is_regular_file("OMLOG"));
}

TEST(Redact, SpansBecomeMasks) {
    const std::string sql = "0123456789";
    struct Case {
        std::vector<SqlSpan> spans;
        int out_size;
        std::string expect;
    };
    const Case cases[] = {
        {{}, 64, "0123456789"},
        {{{2, 4}}, 64, "01***456789"},
        {{{6, 8}, {0, 1}}, 64, "***12345***89"},    // any order
        {{{2, 5}, {4, 7}, {7, 8}}, 64, "01***89"},  // overlapping and touching: one mask
        {{{8, 100}}, 64, "01234567***"},            // past the end
        {{{-5, 2}}, 64, "***23456789"},
        {{{3, 3}}, 64, "0123456789"},  // empty span
        {{{2, 4}}, 4, "01**"},         // room runs out
    };
    for (const Case& c : cases) {
        char out[64];
        int n = redact_sql(sql.data(), (int)sql.size(), c.spans.data(), (int)c.spans.size(), out, c.out_size);
        EXPECT_EQ(std::string(out, n), c.expect);
    }
    // More spans than a thread keeps: the whole text counts as secret.
    std::vector<SqlSpan> many(SQL_SECRET_MAX + 1, SqlSpan{0, 1});
    set_sql_secrets(sql.c_str(), many.data(), (int)many.size());
    char out[64];
    int n = redact_cur_sql(sql.c_str(), (int)sql.size(), out, sizeof out);
    EXPECT_EQ(std::string(out, n), "***");
    clear_sql_secrets();
    n = redact_cur_sql(sql.c_str(), (int)sql.size(), out, sizeof out);
    EXPECT_EQ(std::string(out, n), sql);
}

TEST(DebugPrintf, TagBlankTextAndCrLfOnStandardOutput) {
    testing::internal::CaptureStdout();
    debug_printf("RPC", "node %d gate %s", 2, "ok");
    debug_printf("LONG", "%s", std::string(200, 'z').c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "RPC node 2 gate ok\r\nLONG " + std::string(159, 'z') + "\r\n");
}
