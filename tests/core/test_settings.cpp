// test_settings.cpp: the settings catalogue: the file's entries in order, sampled rows,
// the added entries, and the globals' initial values.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"

namespace {

// The settings file's first 153 entries in order ("#" = a section title).
const char* const kTableOrder =
    "# listen_port nio_timeout login_timeout use_std_nio max_idle_time min_pass_len pass_mode "
    "def_timezone def_timefmt def_charset send_warning conn_fail_cnt max_act_conn_num "
    "max_conn_num session_per_user # thd_bind_mode task_thd_num tcp_thd_num rsync_thd_num "
    "rtran_thd_num max_parallel cata_parti_num cata_hash_size lock_hash_size # data_buff_mem "
    "swap_buff_mem system_sga_mem ena_share_sga xlog_buff_mem max_hash_size max_hash_mem "
    "hash_parti_num max_malloc_once max_task_mem # def_optimize_mode def_optimize_level "
    "def_nulls_first max_prepare_num max_cursor_num prepare_reuse supple_prepare_sql "
    "max_loop_num proc_reuse_cnt delay_check_unique str_trunc_warning enable_lob_in_row "
    "def_empty_str_as_null auto_use_eje auto_eje_cast auto_eje_parallel enable_eje_big_block "
    "para_eje_seqscan_num cata_case_sensitive check_unique_mode ddl_timeout tab_rebuild_limit "
    "use_index_order iscan_ini_cost seqscan_skip_err enable_find_synonym support_global_tab "
    "idx_delay_del_limit enable_sys_name_idx enable_stream_import select_table_num "
    "def_index_row_length week_mode # default_copy_num safely_copy_num enable_read_copy2 "
    "max_hotspot_num size_per_chunk block_size block_pctfree init_data_space_num "
    "init_temp_space_num init_undo_space_num def_data_space_size def_temp_space_size "
    "def_undo_space_size def_redo_file_size def_file_step_size max_temp_space_size "
    "max_file_size auto_extend_dfile store_drop_delay store_maint_span enable_store_migrate "
    "ov_reuse index_preload_cnt data_file_append_mode ioerr_report_mode # datafile_use_aio "
    "write_back_thd_num max_write_back_num catalog_write_through datafile_write_through "
    "datafile_random_access redo_write_through cache_undo_wrt data_persistence "
    "major_retry_num gstore_pick_mode major_control_mode # strictly_commit def_auto_commit "
    "def_iso_level max_trans_modify dlock_check_delay checkpoint_delay exit_when_redo_err "
    "skip_boot_rollback undo_delay_free node_dead_delay enable_node_degrade # "
    "modify_log_parti_num modify_log_pice_len ignore_when_meta_err max_allow_lob_len "
    "log_archive_mode log_supplement enable_recycle # reg_command reg_ddl error_level "
    "errlog_size trace_login core_dump is_zh # enable_audit security_level # enable_analyze "
    "analyze_time analyze_threshold analyze_mode analyze_level enable_monitor debug_flag # "
    "def_identity_mode def_group_by_mode def_compatible_mode";

// Entries added after the table, at the end of the security section, in this order.
const char* const kAdded[] = {"update_policy",        "def_filter_policy", "sysdba_init_pass",   "syssso_init_pass",
                              "sysauditor_init_pass", "guest_init_pass",   "encryptor_file_key", "sys_encryptor_key",
                              "max_prelogin_conn",    "max_prelogin_per_ip", "admin_reserved_conn", "max_session_var_mem",
                              "max_pending_req_mem"};

// Compares by content, since the catalogue's names and kAdded are separate char pointers. A null
// name, which the order test reads as a section title, gives false, so titles stay among the
// table's own entries.
bool is_added(const char* name) {
    // The null test inside the loop must come before the std::string is built, because
    // constructing one from a null pointer is undefined.
    for (const char* a : kAdded)
        if (name && std::string(name) == a) return true;
    return false;
}

// Linear search of g_var by content, skipping entries with a null name; with duplicate names the
// first wins. The result points into g_var itself, so subtracting g_var from it gives the entry's
// index, which the order test uses to find its neighbours. An unknown name gives null.
const GlobalVar* find(const char* name) {
    for (int i = 0; i < g_var_num; i++)
        if (g_var[i].name && std::string(g_var[i].name) == name) return &g_var[i];
    return nullptr;
}

// Joins a range's permitted values with commas so that one string comparison checks their number,
// order and content together. For block_size the four ints become "2048,4096,8192,16384"; a range
// with n_values 0 gives an empty string.
std::string values_text(const GlobalVarRange& r) {
    std::string s;
    for (int i = 0; i < r.n_values; i++) {
        if (i) s += ",";
        // The type decides which array is read: ivalues for GV_INT, svalues for any other type.
        s += r.type == GV_INT ? std::to_string(r.ivalues[i]) : std::string(r.svalues[i]);
    }
    return s;
}

}  // namespace

// Walks the catalogue once, setting the added entries aside, and compares what remains with
// kTableOrder; then checks that the added ones sit together after security_level. Inserting,
// moving or removing an entry means updating the word list or kAdded, and the counts below.
TEST(Settings, TableEntriesInOrderThenAddedEntriesInTheSecuritySection) {
    std::vector<std::string> expected;
    std::istringstream in(kTableOrder);
    // Splitting is on whitespace alone, so each adjacent literal of kTableOrder needs a space at
    // its seam. Without one, two names would merge into one word and the count would come to 152.
    for (std::string w; in >> w;) expected.push_back(w);
    ASSERT_EQ(expected.size(), 153u);
    // 153 table entries plus the 13 names in kAdded.
    ASSERT_EQ(g_var_num, 166);

    std::vector<std::string> table;
    int ints = 0, bools = 0, texts = 0, titles = 0;
    for (int i = 0; i < g_var_num; i++) {
        const GlobalVar& v = g_var[i];
        if (is_added(v.name)) continue;
        // A null name is written as "#", the same mark the word list uses, so section titles are
        // compared by position like any other entry.
        table.push_back(v.name ? v.name : "#");
        // The four tallies below add up to the table: 95 + 41 + 5 + 12 = 153. An entry of a
        // further type would be counted nowhere and leave one of them short.
        switch (v.range.type) {
        case GV_INT: ints++; break;
        case GV_BOOL: bools++; break;
        case GV_STR: texts++; break;
        case GV_TITLE: titles++; break;
        }
    }
    EXPECT_EQ(table, expected);
    EXPECT_EQ(ints, 95);
    EXPECT_EQ(bools, 41);
    EXPECT_EQ(texts, 5);
    EXPECT_EQ(titles, 12);

    // The added entries follow security_level directly, before the next section title.
    int pos = (int)(find("security_level") - g_var);
    constexpr int added = int(sizeof kAdded / sizeof kAdded[0]);
    // With security_level at pos, k = 0 checks pos + 1 against update_policy and k = 12 checks pos
    // + 13 against max_pending_req_mem; the next title is then due at pos + 14.
    for (int k = 0; k < added; k++) EXPECT_STREQ(g_var[pos + 1 + k].name, kAdded[k]);
    EXPECT_EQ(g_var[pos + 1 + added].range.type, GV_TITLE);
    // A title carries its text in descri, which is what tells this section from the others.
    EXPECT_STREQ(g_var[pos + 1 + added].descri, "系统分析参数");
}

// Looks each sampled entry up by name and compares it field by field, so the rows may stand in any
// order.
TEST(Settings, SampledRowsMatchTheirDefinition) {
    struct Row {
        const char* name;
        char type;
        // Compared only for a GV_INT row with an empty values string; the zeros in other rows are
        // not checked.
        int min, max;
        const char* values;  // permitted values joined by ","
        int cls;
        const char* def_text;
        const char* descri;
    };
    const Row rows[] = {
        {"listen_port", GV_INT, 1024, 65535, "", 5, "5138", "侦听端口"},
        {"pass_mode", GV_INT, 0, 0, "1,2,3", 3, "3", "口令模式 1:不重复字符或数字,2:字母+数字,3:字母+数字+符号"},
        {"block_size", GV_INT, 0, 0, "2048,4096,8192,16384", 3, "8192", "数据块大小"},
        {"auto_eje_cast", GV_INT, -1, 2147483647, "", 3, "10000",
         "自动生成弹射式执行计划的最小查询开销值(-1表示禁用并行执行)"},
        {"max_temp_space_size", GV_INT, -1, 2147483647, "", 3, "-1", "临时表空间的最大尺度(单位:M,-1表示不限制)"},
        {"max_file_size", GV_INT, -1, 2147483647, "", 0, "-1",
         "默认系统初始化数据和临时文件最大尺度(单位:M,-1表示不限制)"},
        {"iscan_ini_cost", GV_INT, -10000, 2147483647, "", 3, "200", "索引扫描初始化代价"},
        {"size_per_chunk", GV_INT, 1, 64, "", 0, "8", "存储片大小(支持 1-64 单位:M)"},
        {"major_control_mode", GV_INT, 0, 0, "0,1,2,3", 3, "0", "存储主版本策略(0:轮转,1:固定到第一个存储节点)"},
        {"max_conn_num", GV_INT, 1, 10000, "", 3, "1000", "系统最大连接数(标准监听有效)"},
        {"write_back_thd_num", GV_INT, 1, 128, "", 5, "1", "磁盘回写线程数(同步IO有效,异步IO取固定值1)"},
        {"para_eje_seqscan_num", GV_INT, 1, 128, "", 3, "2", "弹射器堆扫描器并行执行路数 "},
        {"is_zh", GV_BOOL, 0, 0, "", 5, "true", "启用中文日志信息"},
        {"str_trunc_warning", GV_BOOL, 0, 0, "", 3, "false", "字串超长时是否使用截断并告警"},
        {"def_compatible_mode", GV_STR, 0, 0, "NONE,ORACLE,MYSQL,POSTGRESQL", 3, "NONE", "异构库兼容模式的默认值"},
        {"def_charset", GV_STR, 0, 0, "UTF8,GBK,GB18030,BINARY,etc.For details see show charsets", 3, "GBK",
         "默认新建库和会话字符集"},
        {"update_policy", GV_INT, 0, 0, "0,1,2,3,4", 5, "1",
         "安全标记更新策略(0:不检查,1:相等,2:大于等于,3:替换为用户标记,4:小于等于)"},
        {"def_filter_policy", GV_INT, 0, 0, "0,1,2,3", 3, "1", "会话安全策略标志默认值(0-3)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const GlobalVar* v = find(r.name);
        // The lines below dereference v, so a missing entry must end the test here; the rows after
        // it are then not checked.
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->range.type, r.type);
        EXPECT_EQ(values_text(v->range), r.values);
        // An empty values string means the entry is bounded by a range: listen_port is checked
        // against 1024 to 65535, while pass_mode, with "1,2,3", skips this.
        if (r.type == GV_INT && !*r.values) {
            EXPECT_EQ(v->range.min, r.min);
            EXPECT_EQ(v->range.max, r.max);
        }
        EXPECT_EQ(v->cls, r.cls);
        EXPECT_STREQ(v->def_text, r.def_text);
        EXPECT_STREQ(v->descri, r.descri);
        EXPECT_FALSE(v->is_secret);
    }
    // Text bounds live in smin and smax, which Row has no fields for, so these two entries are
    // checked apart.
    const GlobalVar* tz = find("def_timezone");
    EXPECT_STREQ(tz->range.smin, "GMT-12:59");
    EXPECT_STREQ(tz->range.smax, "GMT+14:59");
    const GlobalVar* at = find("analyze_time");
    EXPECT_STREQ(at->range.smin, "00:00:00");
    EXPECT_STREQ(at->range.smax, "23:59:59");
}

// Reads the live globals, so it holds only while nothing earlier in the process has left one
// changed; OsClockTest, for one, puts g_sys_timez back in its TearDown.
TEST(Settings, GlobalsStartWithTheirInitialValues) {
    // Each entry points at its own global.
    EXPECT_EQ(find("listen_port")->variable, (void*)&g_tcp_port);
    EXPECT_EQ(find("is_zh")->variable, (void*)&g_is_zh);
    EXPECT_EQ(find("def_timezone")->variable, (void*)&g_def_timezone);
    // Initial values: a new instance starts with the shipped ones, which the
    // documentation gives as the defaults; is_zh and def_empty_str_as_null stay off.
    EXPECT_EQ(g_tcp_port, 5138);
    EXPECT_EQ(g_max_conn_num, 1000);
    EXPECT_EQ(g_max_task_mem, 1024);
    EXPECT_EQ(g_max_loop_num, 1000000);
    EXPECT_EQ(g_wb_thd_num, 1);
    // The is_zh row above has "true" as its default text while the global starts false: the two
    // are separate values, and neither can be inferred from the other.
    EXPECT_FALSE(g_is_zh);
    EXPECT_FALSE(g_str_trunc_warning);
    EXPECT_FALSE(g_empty_str_as_null);
    EXPECT_TRUE(g_enable_stream_import);
    // The entry's description gives -1 as no limit.
    EXPECT_EQ(g_max_temp_size, -1);
    EXPECT_EQ(g_error_level, 3);
    EXPECT_EQ(g_errlog_size, 100);
    EXPECT_STREQ(g_def_timezone, "GMT+08:00");
    EXPECT_STREQ(g_def_time_format, "YYYY-MM-DD HH24:MI:SS");
    EXPECT_STREQ(g_client_encoding, "GBK");
    EXPECT_STREQ(g_def_analyze_time, "02:00:00");
    EXPECT_EQ(g_max_malloc_once, 512);
    // A commit is acknowledged only once its redo is on disk unless turned off.
    EXPECT_TRUE(g_strict_commit);
    EXPECT_STREQ(find("strictly_commit")->def_text, "true");
    // Globals without a file entry.
    EXPECT_EQ(g_blk_size, 8192);
    // In bytes, 8388608, whereas the size_per_chunk entry counts in M and has "8" as its default
    // text.
    EXPECT_EQ(g_chunk_size, 8 * 1048576);
    // Seconds to add to the wall clock: 8 * 3600 = 28800, in step with the GMT+08:00 of
    // g_def_timezone.
    EXPECT_EQ(g_sys_timez, 8 * 3600);
    EXPECT_TRUE(g_cata_caps);
    EXPECT_TRUE(g_use_undo_space);
    EXPECT_FALSE(g_suport_tsql);
}

TEST(Settings, BuiltInSecretsAreMaskedAndKeepTheirValues) {
    struct Secret {
        const char* name;
        // The address of the global, not its text, so the test can check both that the entry
        // points at this variable and what the variable holds.
        const char* const* var;
        const char* value;
        int cls;
    };
    const Secret secrets[] = {
        {"sysdba_init_pass", &g_sysdba_init_pass, "KOLMEN", 5},
        {"syssso_init_pass", &g_syssso_init_pass, "PARVEN", 5},
        {"sysauditor_init_pass", &g_sysauditor_init_pass, "BRONTWEKAL", 5},
        {"guest_init_pass", &g_guest_init_pass, "PLOVERNITH", 5},
        {"encryptor_file_key", &g_encryptor_file_key, "Pelican@7204", 0},
        {"sys_encryptor_key", &g_sys_encryptor_key, "Fox@Harvest$2790", 0},
    };
    int masked = 0;
    for (int i = 0; i < g_var_num; i++) masked += g_var[i].is_secret;
    // The loop below checks six names, so this total over the whole catalogue also fails if any
    // other entry is marked secret. A new secret entry needs a row above and a higher count here.
    EXPECT_EQ(masked, 6);
    for (const Secret& s : secrets) {
        SCOPED_TRACE(s.name);
        const GlobalVar* v = find(s.name);
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->is_secret);
        EXPECT_EQ(v->range.type, GV_STR);
        EXPECT_EQ(v->cls, s.cls);
        EXPECT_EQ(v->variable, (void*)s.var);
        EXPECT_STREQ(*s.var, s.value);
    }
}
