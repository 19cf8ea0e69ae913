// test_setup.cpp: the settings file's parser and value checks, SET of settings, the
// canonical file text, the host probes' parsing and the CPU selection of threads.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <string>
#include <thread>
#include <vector>

#include "core/threads/analyze_registry.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/os/file_io_test_hooks.h"
#include "core/os/host_info.h"
#include "core/os/host_info_test_hooks.h"
#include "core/threads/maint_thds.h"
#include "core/settings.h"
#include "core/settings/setup.h"
#include "core/settings/setup_test_hooks.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"

namespace {

// Saves every setting's value and puts it back, so tests may change settings freely.
class SettingsGuard {
public:
    SettingsGuard() {
        for (int i = 0; i < GV_ENTRY_NUM; i++) {
            const GlobalVar& e = g_var[i];
            Saved s{};
            if (e.variable) memcpy(s.bytes, e.variable, size_of(e));
            saved_.push_back(s);
        }
    }
    ~SettingsGuard() {
        for (int i = 0; i < GV_ENTRY_NUM; i++)
            if (g_var[i].variable) memcpy(g_var[i].variable, saved_[i].bytes, size_of(g_var[i]));
    }

private:
    struct Saved {
        unsigned char bytes[8];
    };
    static size_t size_of(const GlobalVar& e) {
        return e.range.type == GV_INT ? sizeof(int) : e.range.type == GV_BOOL ? sizeof(bool) : sizeof(void*);
    }
    std::vector<Saved> saved_;
};

// Applies a settings text; the error number raised, or 0.
int apply(const std::string& text) {
    try {
        test_apply_setup_text(text.data(), text.size());
    } catch (OMEx& e) {
        return e.number;
    }
    return 0;
}

int set(const char* name, const char* value) {
    try {
        return modify_setup(name, value) ? 0 : -1;
    } catch (OMEx& e) {
        return e.number;
    }
}

// A fresh instance root with BIN/ and SETUP/ folders (the settings file is SETUP/sarvik.ini).
std::string make_setup_root(const char* tag) {
    std::string root = std::filesystem::temp_directory_path() / (tag + std::to_string(getpid()));
    std::filesystem::create_directories(root + "/BIN");
    std::filesystem::create_directories(root + "/SETUP");
    return root;
}

// The error slot of this thread. Kept out of line: the sanitizer build reports a null
// thread-local pointer at some inlined reads of it (seen in other tests too).
__attribute__((noinline)) std::string slot_text() {
    Thd* t = _curr_thd;
    return t ? t->err_text : "(no thread record)";
}

}  // namespace

TEST(SetupFile, StatementsAsTheParserReadsThem) {
    SettingsGuard guard;
    struct Case {
        const char* text;
        int port;   // listen_port afterwards
        int conns;  // max_conn_num afterwards
    } cases[] = {
        {"    listen_port = 5139;  侦听端口\r\n", 5139, 1024},
        {"listen_port=5140\r\nmax_conn_num = 1 000;\r\n", 5140, 1000},  // blanks outside quotes dropped
        {"# listen_port = 5141;\r\n", 5138, 1024},                      // a comment line
        {"listen_port = 5142 # trailing comment\r\n", 5142, 1024},
        {"LISTEN_PORT = 5143;\r\n", 5143, 1024},                           // names ignore case
        {"no_such_setting = 12;\r\nlisten_port = 5144;\r\n", 5144, 1024},  // unknown names ignored
        {"listen_port = 5145", 5138, 1024},                                // unterminated: not applied
        {"listen_port = 5146\nmax_conn_num = 7\n", 5146, 7},               // bare line feeds end lines too
        {"\tlisten_port\t=\t5147;\r\n", 5147, 1024},
        {"listen_port = ;\r\n= 5148;\r\n", 5138, 1024},  // empty name or value: skipped
    };
    for (const Case& c : cases) {
        g_tcp_port = 5138;
        g_max_conn_num = 1024;
        EXPECT_EQ(apply(c.text), 0) << c.text;
        EXPECT_EQ(g_tcp_port, c.port) << c.text;
        EXPECT_EQ(g_max_conn_num, c.conns) << c.text;
    }
}

TEST(SetupFile, QuotedTextsKeepTheirBlanksAndAliasesResolve) {
    SettingsGuard guard;
    EXPECT_EQ(apply("    def_timefmt = \"YYYY-MM-DD HH24:MI:SS\";  默认时间格式\r\n"), 0);
    EXPECT_STREQ(g_def_time_format, "YYYY-MM-DD HH24:MI:SS");
    // Without quotes the blank goes.
    EXPECT_EQ(apply("def_timefmt = YYYY-MM-DD HH24:MI:SS;\r\n"), 0);
    EXPECT_STREQ(g_def_time_format, "YYYY-MM-DDHH24:MI:SS");

    EXPECT_EQ(apply("def_compatible_mode = \"oracle\";\r\n"), 0);
    EXPECT_STREQ(g_def_compatible_mode, "oracle");

    EXPECT_EQ(apply("g_max_loop_num = 77;\r\nempty_str_as_null = on;\r\n"), 0);
    EXPECT_EQ(g_max_loop_num, 77);
    EXPECT_TRUE(g_empty_str_as_null);
}

TEST(SetupFile, HashAndSemicolonInsideQuotesAreText) {
    SettingsGuard guard;
    // A password as the writer saves it: quoted, followed by its description.
    EXPECT_EQ(apply("    sysdba_init_pass = \"Ab#1;x\";  SYSDBA初始口令\r\n"), 0);
    EXPECT_STREQ(g_sysdba_init_pass, "Ab#1;x");
    // The canonical text reads back to the same value.
    const std::string saved = test_setup_file_text();
    EXPECT_EQ(apply("sysdba_init_pass = \"other\";\r\n"), 0);
    EXPECT_EQ(apply(saved), 0);
    EXPECT_STREQ(g_sysdba_init_pass, "Ab#1;x");
    // Outside quotes both still end the statement; an unclosed quote ends at the line.
    EXPECT_EQ(apply("g_max_loop_num = 78# note\r\nempty_str_as_null = off;\r\n"), 0);
    EXPECT_EQ(g_max_loop_num, 78);
    EXPECT_FALSE(g_empty_str_as_null);
    EXPECT_EQ(apply("def_compatible_mode = \"oracle\r\ng_max_loop_num = 79;\r\n"), 0);
    EXPECT_EQ(g_max_loop_num, 79);
}

TEST(SetupFile, BadValuesRaise1288WithTheRangeText) {
    SettingsGuard guard;
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"listen_port = 70000;\r\n", "The valid values of the setting listen_port are: [1024,65535]"},
        {"use_std_nio = yes;\r\n", "The valid values of the setting use_std_nio are: true|false"},
        {"def_iso_level = 4;\r\n", "The valid values of the setting def_iso_level are: {0,1,2,3}"},
        {"listen_port = 51x;\r\n", "The valid values of the setting listen_port are: [1024,65535]"},
        {"listen_port = 99999999999;\r\n", "The valid values of the setting listen_port are: [1024,65535]"},
        {"def_compatible_mode = SYBASE;\r\n",
         "The valid values of the setting def_compatible_mode are: {NONE,ORACLE,MYSQL,POSTGRESQL}"},
        {"analyze_time = \"24:00:00\";\r\n", "The valid values of the setting analyze_time are: [00:00:00,23:59:59]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply(c.text), ERR_SYSVAR_ILLEGAL) << c.text;
        EXPECT_EQ(slot_text(), c.message) << c.text;
    }
    // A value longer than the reader's buffer is refused, never cut or overrun.
    EXPECT_EQ(apply("def_compatible_mode = " + std::string(5000, 'A') + ";\r\n"), ERR_SYSVAR_ILLEGAL);
    // A name longer than any setting's is unknown and ignored, whatever its length.
    EXPECT_EQ(apply(std::string(5000, 'n') + " = 1;\r\n"), 0);
    // A bad statement stops the reading: what follows it is not applied.
    g_tcp_port = 5138;
    EXPECT_EQ(apply("use_std_nio = yes;\r\nlisten_port = 5150;\r\n"), ERR_SYSVAR_ILLEGAL);
    EXPECT_EQ(g_tcp_port, 5138);
}

TEST(SetupChecks, IntegerTextBooleansAndRanges) {
    struct IntCase {
        const char* text;
        bool ok;
        int value;
    } ints[] = {{"0", true, 0},
                {"-", true, 0},
                {"-17", true, -17},
                {"2147483647", true, 2147483647},
                {"-2147483648", true, -2147483647 - 1},
                {"2147483648", false, 0},
                {"12a", false, 0},
                {"+5", false, 0},
                {"1 0", false, 0},
                {"--1", false, 0}};
    for (const IntCase& c : ints) {
        int v = 12345;
        EXPECT_EQ(setup_parse_int(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    struct BoolCase {
        const char* text;
        int value;
    } bools[] = {{"true", 1}, {"On", 1}, {"FALSE", 0}, {"off", 0}, {"yes", -1}, {"1", -1}, {"", -1}};
    for (const BoolCase& c : bools) EXPECT_EQ(check_bval(c.text), c.value) << c.text;

    const GlobalVar* block = find_setup("block_size", false);
    ASSERT_NE(block, nullptr);
    for (int v : {2048, 4096, 8192, 16384}) EXPECT_TRUE(check_ival(&block->range, v)) << v;
    for (int v : {1024, 8000, 32768}) EXPECT_FALSE(check_ival(&block->range, v)) << v;
    EXPECT_TRUE(check_ival(&find_setup("auto_eje_cast", false)->range, -1));
    EXPECT_TRUE(check_ival(&find_setup("max_temp_space_size", false)->range, -1));
    EXPECT_TRUE(check_ival(&find_setup("max_file_size", false)->range, -1));
    EXPECT_FALSE(check_ival(&find_setup("max_file_size", false)->range, -2));

    char buf[RANGE_TEXT_SIZE];
    EXPECT_STREQ(ival_to_string(&block->range, buf), "{2048,4096,8192,16384}");
    EXPECT_STREQ(sval_to_string(find_setup("def_timezone", false), buf), "[GMT-12:59,GMT+14:59]");
    EXPECT_STREQ(sval_to_string(find_setup("def_charset", false), buf),
                 "{UTF8,GBK,GB18030,BINARY,etc.For details see show charsets}");
}

TEST(SetupChecks, TextChecksOfEnginesNotBuiltAcceptOnlyTheInitialValue) {
    SettingsGuard guard;
    const GlobalVar* e = find_setup("def_timezone", false);
    ASSERT_NE(e, nullptr);
    const char* initial = *static_cast<const char* const*>(e->variable);
    EXPECT_TRUE(check_sval(e, initial));
    EXPECT_FALSE(check_sval(e, "UTF8"));
    const GlobalVar* pass = find_setup("sysdba_init_pass", false);
    EXPECT_TRUE(check_sval(pass, "x"));
    EXPECT_TRUE(check_sval(pass, std::string(127, 'p').c_str()));
    EXPECT_FALSE(check_sval(pass, ""));
    EXPECT_FALSE(check_sval(pass, std::string(128, 'p').c_str()));
    const GlobalVar* key = find_setup("encryptor_file_key", false);
    EXPECT_TRUE(check_sval(key, std::string(64, 'k').c_str()));
    EXPECT_FALSE(check_sval(key, std::string(65, 'k').c_str()));
}

// "analyze_time" takes any time of day, hours and minutes with optional seconds and
// fraction, and moves the daily analysis to it at once; anything else is refused and
// leaves the schedule as it was.
TEST(SetupChecks, AnalyzeTimeTakesATimeOfDayAndAppliesIt) {
    SettingsGuard guard;
    const int saved_time = g_analyze_time;
    const int64_t saved_schedule = g_schedule_time;
    const GlobalVar* e = find_setup("analyze_time", false);
    ASSERT_NE(e, nullptr);
    struct Case {
        const char* text;
        int seconds;  // -1: refused
    } cases[] = {
        {"02:00:00", 7200},
        {"23:59:59", 86399},
        {"00:00", 0},
        {"7:05", 7 * 3600 + 300},
        {"03:00:00.25", 10800},
        {"24:00:00", -1},
        {"12:60", -1},
        {"12:00:60", -1},
        {"noon", -1},
        {"", -1},
        {"12", -1},
        {"12:00:00.", -1},
        {"12:00:00x", -1},
    };
    for (const Case& c : cases) {
        g_analyze_time = 1234;
        g_schedule_time = 0;
        EXPECT_EQ(check_sval(e, c.text), c.seconds >= 0) << c.text;
        EXPECT_EQ(g_analyze_time, c.seconds >= 0 ? c.seconds : 1234) << c.text;
        if (c.seconds >= 0) EXPECT_EQ(g_schedule_time % 86400, c.seconds) << c.text;
        else EXPECT_EQ(g_schedule_time, 0) << c.text;
    }
    // read from the settings file, the time is applied as well
    EXPECT_EQ(apply("analyze_time = \"04:30:00\";\r\n"), 0);
    EXPECT_EQ(g_analyze_time, 4 * 3600 + 1800);
    g_analyze_time = saved_time;
    g_schedule_time = saved_schedule;
}

// "def_timefmt" is checked by printing the current time with it (the test main installs
// the format engine's check, as the boot does).
TEST(SetupChecks, DateFormatIsCheckedByTheFormatEngine) {
    SettingsGuard guard;
    const GlobalVar* e = find_setup("def_timefmt", false);
    ASSERT_NE(e, nullptr);
    for (const char* ok : {"YYYY-MM-DD HH24:MI:SS", "YYYYMMDDHH24MISS", "DD.MM.YYYY", "yyyy/mm/dd"})
        EXPECT_TRUE(check_sval(e, ok)) << ok;
    for (const char* bad : {"", "UTF8", "YYYY MON", "FF"}) EXPECT_FALSE(check_sval(e, bad)) << bad;
    EXPECT_EQ(apply("def_timefmt = \"YYYY MONTH\";\r\n"), ERR_SYSVAR_ILLEGAL);
}

// "def_timezone" is checked by the zone grammar (the test main installs it, as the boot
// does) and the server's offset follows it, from the file and when it is changed.
TEST(SetupChecks, ZoneIsCheckedByTheZoneGrammarAndSetsTheServerOffset) {
    SettingsGuard guard;
    const GlobalVar* e = find_setup("def_timezone", false);
    ASSERT_NE(e, nullptr);
    for (const char* ok : {"GMT+08:00", "GMT-05:30", "GMT+14:59", "GMT-12:59"}) EXPECT_TRUE(check_sval(e, ok)) << ok;
    for (const char* bad : {"", "+08:00", "GMT+15:00", "GMT-13:00", "UTC+01:00", "GMT+8"})
        EXPECT_FALSE(check_sval(e, bad)) << bad;
    EXPECT_EQ(apply("def_timezone = \"GMT+15:00\";\r\n"), ERR_SYSVAR_ILLEGAL);
    ASSERT_EQ(set("def_timezone", "GMT-05:30"), 0);
    EXPECT_EQ(g_sys_timez, -(5 * 3600 + 30 * 60));
    ASSERT_EQ(set("def_timezone", "GMT+08:00"), 0);
    EXPECT_EQ(g_sys_timez, 8 * 3600);
}

// "def_charset" is checked through the character sets (the test main installs their
// lookup, as the boot does): every known name passes, in any case, also with a collation.
TEST(SetupChecks, DefCharsetIsCheckedThroughTheCharacterSets) {
    SettingsGuard guard;
    const GlobalVar* e = find_setup("def_charset", false);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(setup_charset_known, nullptr);
    for (const char* ok :
         {"UTF8", "utf8", "GBK", "GB18030", "BINARY", "GB2312", "BIG5", "LATIN1", "utf8.utf8_bin", "gbk_chinese_ci"})
        EXPECT_TRUE(check_sval(e, ok)) << ok;
    for (const char* bad : {"UTF-8", "NOPE", "", "utf8.gbk_bin", "GBK "}) EXPECT_FALSE(check_sval(e, bad)) << bad;
    // A refused name keeps the error text that lists the legal names.
    EXPECT_EQ(apply("def_charset = NOPE;\r\n"), ERR_SYSVAR_ILLEGAL);
    EXPECT_EQ(apply("def_charset = UTF8;\r\n"), 0);
    EXPECT_STREQ(g_client_encoding, "UTF8");
    // Without a lookup (nothing installed) only the initial value is known to be valid.
    auto lookup = setup_charset_known;
    setup_charset_known = nullptr;
    EXPECT_FALSE(check_sval(e, "UTF8"));
    EXPECT_TRUE(check_sval(e, "GBK"));
    setup_charset_known = lookup;
}

TEST(SetupModify, ClassesChecksAndStores) {
    SettingsGuard guard;
    EXPECT_EQ(set("listen_port", "5139"), ERR_SYSVAR_1020);  // file only
    EXPECT_EQ(slot_text(), "The setting listen_port cannot be changed online");
    EXPECT_EQ(set("size_per_chunk", "16"), ERR_SYSVAR_CANNOT_MODIFY);  // never
    EXPECT_EQ(slot_text(), "The setting size_per_chunk cannot be changed");
    EXPECT_EQ(set("def_iso_level", "4"), ERR_SYSVAR_ILLEGAL);
    EXPECT_EQ(slot_text(), "The valid values of the setting def_iso_level are: {0,1,2,3}");
    EXPECT_EQ(set("no_such_setting", "1"), -1);

    g_send_warning = false;
    EXPECT_EQ(set("send_warning", "On"), 0);
    EXPECT_TRUE(g_send_warning);
    EXPECT_EQ(set("send_warning", "yes"), ERR_SYSVAR_ILLEGAL);
    EXPECT_EQ(slot_text(), "The valid values of the setting send_warning are: true|false");
    EXPECT_TRUE(g_send_warning);  // a refused value changes nothing

    EXPECT_EQ(set("G_MAX_LOOP_NUM", "5"), 0);  // alias, any case
    EXPECT_EQ(g_max_loop_num, 5);
    EXPECT_EQ(set("$ENABLE_AUDIT", "true"), 0);
    EXPECT_TRUE(g_enable_audit);
    EXPECT_EQ(set("empty_str_as_null", "true"), -1);  // that spelling is the file's only
    EXPECT_EQ(set("def_compatible_mode", "mysql"), 0);
    EXPECT_STREQ(g_def_compatible_mode, "mysql");
    EXPECT_EQ(set("def_charset", "UTF8"), 0);
    EXPECT_STREQ(g_client_encoding, "UTF8");
    EXPECT_EQ(set("def_charset", "NOPE"), ERR_SYSVAR_ILLEGAL);
    EXPECT_STREQ(g_client_encoding, "UTF8");
    EXPECT_EQ(set("sysdba_init_pass", "secret"), ERR_SYSVAR_1020);  // passwords are file-only
}

// Settings SET changes while the server runs are read by other threads without a lock:
// a reader sees the old value or the new one, a text whole, also through the table (SHOW).
TEST(SetupModify, ThreadsReadRunTimeSettingsWhileSetChangesThem) {
    SettingsGuard guard;
    ASSERT_EQ(set("max_loop_num", "100"), 0);
    ASSERT_EQ(set("def_compatible_mode", "oracle"), 0);
    const GlobalVar* loops_entry = find_setup("max_loop_num", false);
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            int loops = g_max_loop_num;
            const char* mode = g_def_compatible_mode;
            bool warn = g_send_warning;
            std::string shown = setup_value_text(*loops_entry);
            if ((loops != 100 && loops != 200) || (strcmp(mode, "oracle") && strcmp(mode, "mysql")) ||
                (shown != "100" && shown != "200") || (warn != true && warn != false))
                odd.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    int refused = 0;
    for (int i = 0; (i < 200 || reads.load() < 100) && !refused; i++) {
        bool even = i % 2 == 0;
        refused = set("max_loop_num", even ? "200" : "100") | set("def_compatible_mode", even ? "mysql" : "oracle") |
                  set("send_warning", even ? "false" : "true");
    }
    stop = true;
    reader.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(odd.load(), 0);
}

TEST(SetupFile, CanonicalTextHasTheFixedLayoutWithNotesInTheConsolesLanguage) {
    struct Case {
        bool zh;
        const char* title;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {false,
         "#Network listening\r\n",
         {"    listen_port = 5138;  client port\r\n",
          "    use_std_nio = true;  use the standard network listener (select-based)\r\n",
          "    def_timezone = \"GMT+08:00\";  time zone of new databases and sessions\r\n",
          "    is_zh = false;  Chinese log and console texts (shipped false: English)\r\n",
          "    max_loop_num = 1000000;  most iterations of a procedural loop (0: no limit)\r\n",
          "    max_conn_num = 1000;  most connections of the system (standard listener)\r\n"}},
        {true,
         "#网络侦听设置\r\n",
         {"    listen_port = 5138;  侦听端口\r\n",
          "    use_std_nio = true;  是否使用标准网络监听器(标准监听使用select模型)\r\n",
          "    def_timezone = \"GMT+08:00\";  默认新建库和会话时区\r\n", "    is_zh = true;  启用中文日志信息\r\n",
          "    max_conn_num = 1000;  系统最大连接数(标准监听有效)\r\n",
          "    para_eje_seqscan_num = 2;  弹射器堆扫描器并行执行路数 \r\n"}},
    };
    const std::string dashes = "#" + std::string(63, '-') + "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zh ? "is_zh on" : "is_zh off");
        SettingsGuard guard;
        g_is_zh = c.zh;
        std::string text = test_setup_file_text();
        EXPECT_EQ(text.rfind(dashes + "# Sarvik SQL Server 1.0\r\n" + dashes + "\r\n" + c.title, 0), 0u);
        for (const char* line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // Reading the canonical text back changes nothing.
        EXPECT_EQ(apply(text), 0);
        EXPECT_EQ(test_setup_file_text(), text);
    }
}

TEST(HostInfo, LscpuOutputIsParsedPerNode) {
    CpuInfo info;
    test_parse_cpu_lines("CPU NODE\n  0    0\n  1    0\n  2    1\n  3    -\n 70    1\n  4   16\n  5    1\n", &info);
    EXPECT_EQ(info.node_num, 2);
    EXPECT_EQ(info.node_cpus[0], 2);
    ASSERT_EQ(info.node_cpus[1], 3);  // "3 -" keeps the previous node (1)
    EXPECT_EQ(info.cpus[1][0], 2);
    EXPECT_EQ(info.cpus[1][1], 3);
    EXPECT_EQ(info.cpus[1][2], 5);  // CPU 70 and node 16 are skipped
    EXPECT_EQ(info.cpu_num, 5);
    EXPECT_EQ(get_cpu_load(), 50);
}

TEST(ThreadBinding, NumaSelectionOfWorkersAndReceivers) {
    CpuInfo info{};
    info.cpu_num = 16;
    info.node_num = 2;
    for (int n = 0; n < 2; n++) {
        info.node_cpus[n] = 8;
        for (int i = 0; i < 8; i++) info.cpus[n][i] = n * 8 + i;
    }
    int cpus[64], node, cpu;
    // Mode 2, 4 message gates, tcp_thd_num 2: k = ceil(6 / 2) = 3, workers get 5 CPUs.
    for (int group : {0, 1, 2, 3}) {
        ASSERT_EQ(select_thd_cpus(info, 2, THD_TASK, group, 4, 2, cpus, &node, &cpu), 5) << group;
        EXPECT_EQ(node, group % 2);
        for (int i = 0; i < 5; i++) EXPECT_EQ(cpus[i], (group % 2) * 8 + i);
    }
    // Receivers: seeds 0, 1 on the last CPU of nodes 0 and 1; seeds 2, 3 on the second-last.
    int expect_cpu[] = {7, 15, 6, 14};
    for (int seed = 0; seed < 4; seed++) {
        ASSERT_EQ(select_thd_cpus(info, 2, THD_TCP_RECV, seed, 4, 2, cpus, &node, &cpu), 1);
        EXPECT_EQ(cpu, expect_cpu[seed]) << seed;
        EXPECT_EQ(cpus[0], expect_cpu[seed]);
    }
    // More receivers on a node than CPUs: the index wraps to the node's last CPU again.
    ASSERT_EQ(select_thd_cpus(info, 2, THD_UDP_RECV, 16, 4, 2, cpus, &node, &cpu), 1);
    EXPECT_EQ(cpu, 7);
    // Mode 1: the whole node; receivers report no single CPU.
    ASSERT_EQ(select_thd_cpus(info, 1, THD_RTRANS, 3, 4, 2, cpus, &node, &cpu), 8);
    EXPECT_EQ(cpus[0], 8);
    ASSERT_EQ(select_thd_cpus(info, 1, THD_TCP_RECV, 0, 4, 2, cpus, &node, &cpu), 8);
    EXPECT_EQ(cpu, -1);
    // Kinds that never bind, one node, or binding switched off.
    EXPECT_EQ(select_thd_cpus(info, 2, THD_CLOCK, 0, 4, 2, cpus, &node, &cpu), -1);
    CpuInfo one = info;
    one.node_num = 1;
    one.node_cpus[1] = 0;
    EXPECT_EQ(select_thd_cpus(one, 2, THD_TASK, 0, 4, 2, cpus, &node, &cpu), -1);
    // So many receivers' CPUs that workers keep none: the binding fails.
    EXPECT_EQ(select_thd_cpus(info, 2, THD_TASK, 0, 14, 2, cpus, &node, &cpu), 0);
}

TEST(ServerClock, DelayedDropMarkers) {
    // With "store_drop_delay" d the marker cleared at minute m is (m + d + 1) mod 120.
    EXPECT_EQ(delay_drop_slot_to_clear(0, 16), 17);
    EXPECT_EQ(delay_drop_slot_to_clear(110, 16), 7);
    EXPECT_EQ(delay_drop_slot_to_clear(1, 118), 0);
}

TEST(SetupFile, LoadCutsTheOldFileAndSetRewritesIt) {
    SettingsGuard guard;
    std::string root = make_setup_root("sv-setup-");
    std::string path = root + "/SETUP/sarvik.ini";
    {
        std::ofstream f(path, std::ios::binary);
        f << "login_timeout = 40;\r\n";
        for (int i = 0; i < 2000; i++) f << "# an old comment line that the rewrite must not leave behind\r\n";
    }
    auto read = [&] {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    load_setups((root + "/BIN").c_str());
    EXPECT_EQ(g_login_timeout, 40);
    std::string text = read();
    EXPECT_EQ(text, test_setup_file_text());  // canonical, and cut to its length
    EXPECT_NE(text.find("    login_timeout = 40;"), std::string::npos);

    EXPECT_TRUE(modify_setup("login_timeout", "45"));
    EXPECT_NE(read().find("    login_timeout = 45;  login time-out (seconds)\r\n"), std::string::npos);
    EXPECT_EQ(set("login_timeout", "5"), ERR_SYSVAR_ILLEGAL);  // a refused value leaves the file alone
    EXPECT_NE(read().find("    login_timeout = 45;"), std::string::npos);
    test_setup_file_close();
    std::filesystem::remove_all(root);
}

TEST(SetupFile, FailedSaveKeepsTheOldFileAndValue) {
    SettingsGuard guard;
    std::string root = make_setup_root("sv-setup-fault-");
    std::string path = root + "/SETUP/sarvik.ini";
    // Read and probed from other processes: this process closing any descriptor of the file
    // would drop the instance lock that the test checks.
    auto read = [](const std::string& p) {
        std::string text;
        FILE* f = popen(("cat '" + p + "' 2>/dev/null").c_str(), "r");
        char buf[4096];
        for (size_t n; f && (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        if (f) pclose(f);
        return text;
    };
    // The instance guard is held on whatever file the name now holds.
    auto guarded = [&] {
        pid_t child = fork();
        if (child == 0) {
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct flock lk {};
            lk.l_type = F_RDLCK;
            lk.l_whence = SEEK_SET;
            lk.l_start = 10;
            lk.l_len = 100;
            _exit(fd >= 0 && fcntl(fd, F_GETLK, &lk) == 0 && lk.l_type != F_UNLCK ? 0 : 1);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    load_setups((root + "/BIN").c_str());  // no file yet: made with the initial values
    ASSERT_EQ(read(path), test_setup_file_text());
    ASSERT_TRUE(set("login_timeout", "41") == 0);
    const std::string saved = read(path);
    ASSERT_NE(saved.find("    login_timeout = 41;"), std::string::npos);
    EXPECT_TRUE(guarded());

    struct Case {
        unsigned ops;
        int err, raised;
        int times = 0;  // 0: every matching call
    } cases[] = {
        {FILE_OP_OPEN, EACCES, ERR_IO_FAILED},
        {FILE_OP_WRITE, ENOSPC, ERR_DISK_SPACE},
        {FILE_OP_SYNC, EIO, ERR_IO_FAILED},
        {FILE_OP_NAME, EXDEV, ERR_IO_FAILED, 1},  // the rename; the new file is still removed
    };
    for (const Case& c : cases) {
        FileFault f;
        f.path_part = "sarvik.ini.new";
        f.ops = c.ops;
        f.times = c.times;
        f.err = c.err;
        test_file_fault_arm(f);
        EXPECT_EQ(set("login_timeout", "50"), c.raised) << c.ops;
        EXPECT_GE(test_file_fault_hits(), 1) << c.ops;
        test_file_fault_clear();
        EXPECT_EQ(g_login_timeout, 41) << c.ops;  // not changed in memory either
        EXPECT_EQ(read(path), saved) << c.ops;
        EXPECT_FALSE(std::filesystem::exists(path + ".new")) << c.ops;
        EXPECT_TRUE(guarded()) << c.ops;
    }
    // A save that goes through replaces the file whole, and the new file holds the guard.
    EXPECT_EQ(set("login_timeout", "50"), 0);
    EXPECT_EQ(read(path), test_setup_file_text());
    EXPECT_NE(read(path).find("    login_timeout = 50;"), std::string::npos);
    EXPECT_TRUE(guarded());
    test_setup_file_close();
    std::filesystem::remove_all(root);
}

TEST(FaultPoints, ArmedOnlyFromTheEnvironment) {
    EXPECT_FALSE(SV_FAULT_POINT("core.test.point"));
    setenv("SV_FAULTS", "core.test.point:error,core.test.other:bogus", 1);
    init_fault_points();
    EXPECT_TRUE(SV_FAULT_POINT("core.test.point"));
    EXPECT_FALSE(SV_FAULT_POINT("core.test.other"));  // unknown action: not armed
    EXPECT_FALSE(SV_FAULT_POINT("core.test.third"));
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_FALSE(SV_FAULT_POINT("core.test.point"));
}

TEST(SetupAdjust, TaskGroupsAndChunkSize) {
    SettingsGuard guard;
    int saved_groups = g_task_sched_grp, saved_chunk = g_chunk_size;  // derived: not in the guard
    const int saved_nodes = max_node_num;
    // A single node: the receivers' groups and one more, whatever the gate count; a
    // cluster node: one group per message gate besides the receivers'.
    struct Case {
        int nodes, gates, tcp_thds, task_thds, groups, tasks;
    } cases[] = {{1, 0, 1, 4, 2, 8}, {1, 0, 1, 16, 2, 16}, {1, 0, 1, 10000, 2, 512}, {1, 0, 3, 20, 4, 20},
                 {1, 4, 1, 4, 2, 8}, {3, 4, 1, 4, 5, 20},  {3, 2, 3, 10000, 5, 1280}};
    for (const Case& c : cases) {
        max_node_num = c.nodes;
        g_tcp_thd_num = c.tcp_thds;
        g_task_thd_num = c.task_thds;
        ajust_task_sched_grp(c.gates);
        EXPECT_EQ(g_task_sched_grp, c.groups) << c.nodes << " nodes, " << c.gates << " gates";
        EXPECT_EQ(g_task_thd_num, c.tasks) << c.nodes << " nodes, " << c.gates << " gates";
    }
    max_node_num = saved_nodes;
    g_size_per_chunk = 8;
    g_chunk_size = 8 << 20;
    ajust_size_per_chunk(int64_t{16} << 20);
    EXPECT_EQ(g_size_per_chunk, 16);
    EXPECT_EQ(g_chunk_size, 16 << 20);
    ajust_size_per_chunk(int64_t{16} << 20);
    EXPECT_EQ(g_size_per_chunk, 16);

    SysInfo info{};
    get_sys_info(&info);
    EXPECT_EQ(info.page_size, (int)sysconf(_SC_PAGESIZE));
    g_task_sched_grp = saved_groups;
    g_chunk_size = saved_chunk;
}
