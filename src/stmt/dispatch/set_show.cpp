// set_show.cpp: SET and SHOW of variables (session parameters, then the named variables
// of sys_var_tab, then the settings), and cluster message 20. A refused SET changes
// nothing and sends nothing: every check runs before the first change (README I1).
#include "stmt/dispatch/set_show.h"

#include <string.h>

#include "build_info.h"
#include "catalog/security/security.h"
#include "catalog/sysviews/setup_view.h"
#include "catalog/sysviews/thd_status.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/session.h"
#include "core/settings/setup.h"
#include "core/settings/version.h"
#include "crypto/encryptor.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore_views.h"
#include "stmt/dispatch/sys_info.h"
#include "stmt/dispatch/sys_vars.h"
#include "types/registry.h"
#include "types/seams/catalog_lookups.h"
#include "types/show_answer.h"
#include "types/value.h"

// Applies a variable change on this node, answers a query for a variable's value, and carries some
// of the changes between nodes. A name is offered first to the session's own parameters, then
// looked up in the sorted table, and goes to the settings when it has no token there. A setter
// checks rights and parses the value before it assigns the global, and posts the message last. The
// receiving side checks length, sender and range again, because it indexes tables and reads
// strings straight out of the message. It assigns directly instead of calling the setters, so a
// received change is not posted onward.
static void broadcast_setup(VarToken token, const SetupVal& value);

// Changed by set_named on this node alone: no message carries it, and on_msg_setup has no case for
// its token. The same holds for g_sys_maint_mode.
RelaxedCell<int> cluster_fault_level{0};
bool g_sys_maint_mode = false;
// Kept odd, and so never 0: both places that assign it set the lowest bit, and the initial 1
// agrees with that.
int64_t g_trace_print = 1;

// CAUTION: sorted in get_var_token's order ("_" after letters and digits; a prefix first).
const SysVarEntry sys_var_tab[SYS_VAR_NUM] = {
    {"BUILD_TIME", 27, 1, 1, "程序构建时间"},
    {"CATA_CAPS", 21, 1, 1, "大小写是否敏感，与sarvik.ini中cata_case_sensitive取值相反"},
    {"CHARSETS", 11, 1, 1, "系统支持的字符集列表"},
    {"CLUSTERS", 18, 0, 1, "集群信息，类似sys_clusters系统表"},
    {"CLUSTER_FAULT_LEVEL", 31, 1, 0, "集群错误级别，大于0时表示只读"},
    {"CTL_VARS", 16, 0, 1, "当前节点控制信息"},
    {"DATA_TYPES", 8, 1, 1, "系统支持的数据类型列表"},
    {"DB_INFO", 6, 1, 1, "当前库信息"},
    {"DB_KERNEL", 30, 1, 1, "内核版本"},
    {"DEBUG_PRINT", 20, 1, 0, "是否启用调试信息打印"},
    {"ENCRYPTORS", 24, 0, 1, "当前节点加密机列表(仅全局系统安全员可查看)"},
    {"EXCLUDE_ERRNO", 22, 1, 0, "不记入ERROR.LOG的错误号"},
    {"GSTORES", 17, 0, 1, "全局存储信息"},
    {"INSTALL_PATH", 32, 1, 1, "数据版安装路径"},
    {"MACHINE_TYPE", 14, 1, 1, "当前数据库运行机器CPU架构"},
    {"MAINTENANCE_MODE", 2, 1, 0, "是否维护模式"},
    {"MEM_STATUS", 12, 1, 1, "内存使用情况"},
    {"METHODS", 9, 1, 1, "系统内置函数列表"},
    {"MSG_TIMEOUT", 28, 1, 1, "当前节点消息超时重发时间"},
    {"MSG_TIMEOUT_ALL", 29, 1, 1, "集群节点消息超时重发时间"},
    {"OPERATORS", 10, 1, 1, "系统内置操作符"},
    {"OS_TYPE", 13, 1, 1, "当前数据库运行操作系统名"},
    {"RUN_INFO", 15, 1, 1, "系统运行信息"},
    {"SERVER_INFO", 3, 1, 1, "当前节点TCP监听服务端口"},
    {"SYS_VARS", 19, 1, 1, "系统变量列表，类似sys_vars系统表"},
    {"THD_STATUS", 7, 1, 1, "线程状态信息"},
    {"TRACE_PRINT", 23, 1, 0, "是否打印跟踪信息"},
    {"VERSION", 4, 1, 1, "数据版本信息"},
    {"VERSION_NUM", 5, 1, 1, "数据数字版本信息"},
    {"WORK_PATH", 33, 1, 1, "数据版工作路径"},
};

namespace {

constexpr int32_t SERVER_VERSION_NUM = 100;  // 1.0
constexpr const char* DB_KERNEL_TEXT = "1.0";
// The largest error number SET may name. It bounds both signs of n before set_excluded turns the
// number into a table index.
constexpr int EXCLUDE_MAX = EX_ERRNO_MAX - 1;  // 1279

// The values must equal the token column of sys_var_tab, since get_var_token returns that column
// and the switches below compare it with these names. Tokens 20, 22, 23 and 29 are also read from
// message 20, so renumbering them would make nodes with different numbering misread each other.
enum : VarToken {
    TK_MAINTENANCE_MODE = 2,
    TK_SERVER_INFO = 3,
    TK_VERSION = 4,
    TK_VERSION_NUM = 5,
    TK_DB_INFO = 6,
    TK_THD_STATUS = 7,
    TK_DATA_TYPES = 8,
    TK_METHODS = 9,
    TK_OPERATORS = 10,
    TK_CHARSETS = 11,
    TK_MEM_STATUS = 12,
    TK_OS_TYPE = 13,
    TK_MACHINE_TYPE = 14,
    TK_RUN_INFO = 15,
    TK_CTL_VARS = 16,
    TK_GSTORES = 17,
    TK_CLUSTERS = 18,
    TK_SYS_VARS = 19,
    TK_DEBUG_PRINT = 20,
    TK_CATA_CAPS = 21,
    TK_EXCLUDE_ERRNO = 22,
    TK_TRACE_PRINT = 23,
    TK_ENCRYPTORS = 24,
    TK_BUILD_TIME = 27,
    TK_MSG_TIMEOUT = 28,
    TK_MSG_TIMEOUT_ALL = 29,
    TK_DB_KERNEL = 30,
    TK_CLUSTER_FAULT_LEVEL = 31,
    TK_INSTALL_PATH = 32,
    TK_WORK_PATH = 33,
};

// Letters a-z folded to upper case on both sides, every byte compared signed; a prefix
// sorts first.
int var_name_cmp(const char* a, const char* b) {
    // The terminating NUL takes part in the comparison, which is why CLUSTER would sort before
    // CLUSTERS. Only a-z is folded, so "_" (0x5F) stays above "S" (0x53) and CLUSTERS comes before
    // CLUSTER_FAULT_LEVEL.
    for (;; a++, b++) {
        signed char x = static_cast<signed char>(*a >= 'a' && *a <= 'z' ? *a - 32 : *a);
        signed char y = static_cast<signed char>(*b >= 'a' && *b <= 'z' ? *b - 32 : *b);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

// Accepts just these four words in any case; a null or empty value, "1" and "0" all raise.
bool parse_truth(const char* value) {
    const char* v = value ? value : "";
    if (strcasecmp(v, "TRUE") == 0 || strcasecmp(v, "ON") == 0) return true;
    if (strcasecmp(v, "FALSE") == 0 || strcasecmp(v, "OFF") == 0) return false;
    om_raise2(ERR_LVL_ERROR, ERR_VALUE_NOT_BOOLEAN);
    return false;
}

// Leading blanks, an optional "-", then digits (none: 0); stops at the first non-digit.
// A magnitude above limit raises 380 as soon as it is seen, so no digit count can wrap.
int64_t parse_signed(const char* value, int64_t limit) {
    const char* p = value ? value : "";
    while (*p == ' ') p++;
    bool neg = *p == '-';
    if (neg) p++;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        int d = *p - '0';
        // The test is n * 10 + d > limit, rearranged so that nothing overflows. With limit 1279,
        // "1279" reaches n = 127, d = 9 and passes as 127 > 127 is false; "1280" reaches n = 128,
        // d = 0 and raises as 128 > 127.
        if (n > (limit - d) / 10) om_raise2(ERR_LVL_ERROR, ERR_VALUE_OUT_OF_RANGE);
        n = n * 10 + d;
    }
    // The limit applies to the magnitude, so results run from -limit to limit and the negation
    // cannot overflow, even with INT64_MAX.
    return neg ? -n : n;
}

// The sign selects the action: n above 0 sets that error's bit, n below 0 clears the bit of -n,
// and 0 empties the whole table. Number 380 is byte 47 (380 >> 3), bit 4 (380 & 7). The caller
// must already have limited n to EXCLUDE_MAX either way, as there is no range check here.
void set_excluded(int n) {
    if (n > 0) g_ex_errno_tab[n >> 3] |= uint8_t(1u << (n & 7));
    else if (n < 0) g_ex_errno_tab[(-n) >> 3] &= uint8_t(~(1u << ((-n) & 7)));
    else memset(g_ex_errno_tab, 0, sizeof g_ex_errno_tab);
}

// This helper and the next two start from a zeroed area, so the bytes behind the value go out as
// 0. The value is copied in host byte order, the way on_msg_setup reads it back.
SetupVal val_of_byte(uint8_t b) {
    SetupVal v{};
    v.bytes[0] = b;
    return v;
}
SetupVal val_of_i32(int32_t n) {
    SetupVal v{};
    memcpy(v.bytes, &n, 4);
    return v;
}
SetupVal val_of_i64(int64_t n) {
    SetupVal v{};
    memcpy(v.bytes, &n, 8);
    return v;
}

void set_named(DBC* dbc, VarToken token, const char* value) {
    // Rights come before parsing, so a user without them gets ERR_NO_AUTH whatever the value looks
    // like.
    if (!is_db_admin(dbc->db_id, dbc->curr_user_id)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    switch (token) {
    case TK_MAINTENANCE_MODE: g_sys_maint_mode = parse_truth(value); return;
    case TK_DEBUG_PRINT: {
        // Parsed into a local first: if parse_truth raises, neither this node's flag nor the other
        // nodes have changed.
        bool on = parse_truth(value);
        g_debug_print = on;
        broadcast_setup(TK_DEBUG_PRINT, val_of_byte(on ? 1 : 0));
        return;
    }
    case TK_EXCLUDE_ERRNO: {
        // A value without digits parses as 0, which set_excluded takes as the order to empty the
        // table. The narrowing to int is exact because the magnitude is at most EXCLUDE_MAX.
        int n = int(parse_signed(value, EXCLUDE_MAX));
        set_excluded(n);
        broadcast_setup(TK_EXCLUDE_ERRNO, val_of_i32(n));
        return;
    }
    case TK_TRACE_PRINT: {
        // Forcing the lowest bit keeps the variable from becoming 0: 0 is stored as 1, 6 as 7 and
        // 7 stays 7. The adjusted number is what gets posted, so all receivers store the same one.
        int64_t n = parse_signed(value, INT64_MAX) | 1;
        g_trace_print = n;
        broadcast_setup(TK_TRACE_PRINT, val_of_i64(n));
        return;
    }
    case TK_CLUSTER_FAULT_LEVEL: {
        const char* v = value ? value : "";
        // Stricter than parse_signed alone, which would skip blanks, take a minus sign and stop
        // quietly at the first other character. An empty value passes this loop and gives 0.
        for (const char* p = v; *p; p++)
            if (*p < '0' || *p > '9') om_raise2(ERR_LVL_ERROR, ERR_VALUE_NOT_INTEGER);
        cluster_fault_level = int(parse_signed(v, INT32_MAX));
        return;
    }
    // set_variable looks names up with check set, so read-only ones have raised before this point
    // and the cases above cover each writable entry of the table. A new writable entry needs its
    // own case, or it ends here.
    default: om_raise(ERR_LVL_ERROR, ERR_SYSVAR_CANNOT_MODIFY, "");
    }
}

// Auditing watches the administrators, so with the duties separated switching it on or
// off is the auditor's right (the AUDIT privilege), not the administrator's.
bool is_audit_switch(const char* name) {
    // Both spellings have to be recognised, because a name missed here would be judged by the
    // administrator check instead of the audit privilege.
    return strcasecmp(name, "enable_audit") == 0 || strcasecmp(name, "$enable_audit") == 0;
}

void set_setting(DBC* dbc, const char* name, const char* value) {
    // The current user decides, not the login user: a session that switched to another
    // database as another user has that user's rights.
    if (is_audit_switch(name)) {
        // This branch asks for the audit privilege alone and does not consult is_db_admin.
        if (!sys_check_auth(dbc->db_id, dbc->curr_user_id, 0, 0, 0, 0, AUTH_OP_AUDIT))
            om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    } else if (!is_db_admin(dbc->db_id, dbc->curr_user_id)) {
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    }
    const char* v = value ? value : "";
    // Starts as zeros, and those zeros supply the NUL after the name and the one after the value;
    // the copies below write neither.
    SetupVal area{};
    size_t name_len = strlen(name), value_len = strlen(v);
    // The other nodes learn the change from the 64-byte value area: a change that does
    // not fit is refused before this node changes, so the nodes never disagree.
    if (max_node_num > 1 && name_len + 1 + value_len + 1 > SETUP_VAL_SIZE)
        om_raise2(ERR_LVL_ERROR, ERR_VALUE_OUT_OF_RANGE);
    // Comes before the posting, so a setting refused on this node is never sent to the others.
    if (!modify_setup(name, v)) om_raise(ERR_LVL_ERROR, ERR_SESSION_VAR, name);
    // Both terminators count: a 20-byte name leaves room for a value of 42 bytes (20 + 1 + 42 + 1
    // = 64). The test can fail only with a single configured node, where a longer change is
    // applied locally and there is nobody to tell.
    if (name_len + 1 + value_len + 1 <= SETUP_VAL_SIZE) {
        memcpy(area.bytes, name, name_len);
        memcpy(area.bytes + name_len + 1, v, value_len);
        broadcast_setup(0, area);
    }
}

// net installs the session parameters at boot; without it (unit tests) refused
int refuse_set(DBC*, const char*, char*, bool) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
// As above, for SHOW.
int refuse_show(DBC*, const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
// Adds nothing instead of raising, so that a listing built without the session parameters still
// works and merely lacks their rows.
void no_rows(MemCtx*, List**) {}

}  // namespace

static const SessParamOps sess_param_ops_default = {refuse_set, refuse_show, no_rows};
const SessParamOps* sess_param_ops = &sess_param_ops_default;

VarToken get_var_token(const char* name, bool check) {
    if (!name) return 0;
    // Binary search, correct only while sys_var_tab is sorted by var_name_cmp; an entry out of
    // place could become unfindable and its name would then be treated as a setting.
    int lo = 0, hi = SYS_VAR_NUM - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = var_name_cmp(name, sys_var_tab[mid].name);
        if (c == 0) {
            // Raised only on an exact match with check set. SHOW passes false and so gets the
            // token of a read-only variable as well.
            if (check && sys_var_tab[mid].read_only) om_raise(ERR_LVL_ERROR, ERR_SYSVAR_CANNOT_MODIFY, name);
            return sys_var_tab[mid].token;
        }
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return 0;
}

void set_variable(DBC* dbc, const char* name, char* value) {
    // The true asks for 0 on an unknown name instead of an error, which lets the search go on. A
    // session parameter therefore hides a named variable or setting of the same name.
    if (sess_param_ops->set_builtin(dbc, name, value, true)) return;
    VarToken token = get_var_token(name, true);
    if (token) set_named(dbc, token, value);
    else set_setting(dbc, name, value);
}

void show_variable(DBC* dbc, const char* name) {
    if (sess_param_ops->show_builtin(dbc, name) > 0) return;
    VarToken token = get_var_token(name, false);
    if (!token) {
        // Last stop of the search: a name that the settings do not know either is reported as
        // unknown.
        if (!show_setup(dbc, name)) om_raise(ERR_LVL_ERROR, ERR_SESSION_VAR, name);
        return;
    }
    switch (token) {
    case TK_MAINTENANCE_MODE: send_bool_var(dbc, name, g_sys_maint_mode); return;
    case TK_SERVER_INFO: send_server_info(dbc); return;
    case TK_VERSION: send_str_var(dbc, name, SV_BANNER); return;
    case TK_VERSION_NUM: send_int_var(dbc, name, SERVER_VERSION_NUM); return;
    case TK_DB_INFO:
        // Checked before anything is sent, since without a current database there is none to
        // describe.
        if (dbc->db_id == 0) om_raise2(ERR_LVL_ERROR, ERR_SYSTEM_DB_MISSING);
        send_db_info(dbc);
        return;
    case TK_THD_STATUS: send_thds_state(dbc); return;
    case TK_DATA_TYPES: send_datatype_info(dbc); return;
    case TK_METHODS: send_method_info(dbc); return;
    case TK_OPERATORS: send_operator_info(dbc); return;
    case TK_CHARSETS: send_charsets_info(dbc); return;
    case TK_MEM_STATUS: send_mem_state(dbc); return;
    case TK_OS_TYPE: send_str_var(dbc, name, "LINUX64"); return;
    case TK_MACHINE_TYPE: send_str_var(dbc, name, "X86_64"); return;
    case TK_RUN_INFO: send_run_info(dbc); return;
    case TK_CTL_VARS: send_ctl_info(dbc); return;
    case TK_CLUSTERS: send_cluster_info(dbc); return;
    case TK_SYS_VARS: send_variable_info(dbc); return;
    case TK_DEBUG_PRINT: send_bool_var(dbc, name, g_debug_print); return;
    case TK_CATA_CAPS: send_bool_var(dbc, name, g_cata_caps); return;
    case TK_EXCLUDE_ERRNO: send_exclude_errno(dbc); return;
    case TK_TRACE_PRINT: send_long_var(dbc, name, g_trace_print); return;
    case TK_ENCRYPTORS:
        // Must stay ahead of the send, so that a refusal raised by the check leaves the client
        // without any rows.
        check_encryptors_shown(dbc->db_id, dbc->curr_user_id);
        send_encryptor_info(dbc);
        return;
    case TK_GSTORES: send_gstores_info(dbc); return;
    case TK_BUILD_TIME: send_str_var(dbc, name, SV_BUILD_TIME); return;
    case TK_MSG_TIMEOUT:
    // Both names answer from the same variable, the one that token 29 of message 20 overwrites.
    case TK_MSG_TIMEOUT_ALL: send_int_var(dbc, name, msg_timeout); return;
    case TK_DB_KERNEL: send_str_var(dbc, name, DB_KERNEL_TEXT); return;
    case TK_CLUSTER_FAULT_LEVEL: send_int_var(dbc, name, cluster_fault_level); return;
    case TK_INSTALL_PATH: send_str_var(dbc, name, cata_install_dir(uint16_t(my_node_id))); return;
    case TK_WORK_PATH: send_str_var(dbc, name, cata_work_dir(uint16_t(my_node_id))); return;
    default: om_raise(ERR_LVL_ERROR, ERR_SESSION_VAR, name);
    }
}

// ---- cluster message 20

namespace {
// Until the cluster transport installs its post at boot (and in tests) nothing is sent.
bool no_transport(int, const uint8_t*, int, bool) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
}  // namespace

const SetupMsgOps setup_msg_ops_default = {no_transport, node_by_addr};
const SetupMsgOps* setup_msg_ops = &setup_msg_ops_default;

// Posts the change to every other live node; waits for no answer.
static void broadcast_setup(VarToken token, const SetupVal& value) {
    // Zeroed so that the bytes between the fields go out as 0. Type sits at 0, length at 4, token
    // at 24, and the value fills 32 to 95, the end of the 96 bytes.
    uint8_t msg[MSG_SETUP_SIZE] = {};
    uint32_t type = MSG_SETUP_TYPE, len = MSG_SETUP_SIZE;
    memcpy(msg, &type, 4);
    memcpy(msg + 4, &len, 4);
    memcpy(msg + MSG_SETUP_TOKEN_OFF, &token, 4);
    memcpy(msg + MSG_SETUP_VALUE_OFF, value.bytes, SETUP_VAL_SIZE);
    // Node numbers start at 1. Both bounds are needed: the first is the configured count, the
    // second keeps the index within the node table.
    for (int node = 1; node <= max_node_num && node <= CLU_MAX_NODES; node++) {
        if (node == my_node_id || clu_nodes[node].state != NODE_STATE_ALIVE) continue;
        // The InfiniBand pool may have no buffer (it has none in this system): then the
        // UDP pool carries the message.
        if (clu_protocol == 3 && setup_msg_ops->post(node, msg, MSG_SETUP_SIZE, true)) continue;
        (void)setup_msg_ops->post(node, msg, MSG_SETUP_SIZE, false);
    }
}

namespace {
// Returns false so that each check in on_msg_setup can trace its reason and leave in one
// statement.
bool drop_setup_msg(const char* why) {
    reg_sys_trace("CLU_MSG", "message 20 dropped: %s", why);
    return false;
}
}  // namespace

bool on_msg_setup(const uint8_t* msg, int len, uint32_t from_ip, uint16_t from_port) {
    // The exact length is required first, because all later reads use fixed offsets up to byte 95.
    if (!msg || len != MSG_SETUP_SIZE) return drop_setup_msg("bad length");
    int node = setup_msg_ops->node_of_addr(from_ip, from_port);
    // The range tests must precede the look-up in clu_nodes, as node is its index. 0 stands for an
    // unknown address, and a message that appears to come from this node itself is dropped too.
    if (node <= 0 || node > max_node_num || node > CLU_MAX_NODES || node == my_node_id ||
        clu_nodes[node].state != NODE_STATE_ALIVE)
        return drop_setup_msg("not from a live node of the cluster setup");
    VarToken token;
    // Copied rather than read through a cast pointer, so the message buffer needs no particular
    // alignment.
    memcpy(&token, msg + MSG_SETUP_TOKEN_OFF, 4);
    const uint8_t* v = msg + MSG_SETUP_VALUE_OFF;
    switch (token) {
    case TK_DEBUG_PRINT: g_debug_print = v[0] != 0; return true;
    case TK_EXCLUDE_ERRNO: {
        int32_t n;
        memcpy(&n, v, 4);
        // Repeats the limit that parse_signed enforces on the sending node, since set_excluded
        // indexes its table with whatever it is given.
        if (n > EXCLUDE_MAX || n < -EXCLUDE_MAX) return drop_setup_msg("error number out of range");
        set_excluded(n);
        return true;
    }
    case TK_TRACE_PRINT: {
        int64_t n;
        memcpy(&n, v, 8);
        g_trace_print = n | 1;
        return true;
    }
    // Handled on receipt only: the table marks this variable read-only, so SET does not post it
    // from here.
    case TK_MSG_TIMEOUT_ALL: {
        int32_t n;
        memcpy(&n, v, 4);
        if (n <= 0) return drop_setup_msg("time-out out of range");
        msg_timeout = n;
        return true;
    }
    case 0: {
        const char* name = reinterpret_cast<const char*>(v);
        const void* name_end = memchr(v, 0, SETUP_VAL_SIZE);
        if (!name_end || name_end == v) return drop_setup_msg("setting name not terminated");
        const char* value = static_cast<const char*>(name_end) + 1;
        // Bytes left for the value: the name "abc" ends at offset 3, the value starts at 4 and
        // room is 60. A name whose NUL is the last byte, offset 63, leaves room 0 and is dropped
        // before value is read.
        size_t room = size_t(SETUP_VAL_SIZE) - size_t(value - name);
        if (room == 0 || !memchr(value, 0, room)) return drop_setup_msg("setting value not terminated");
        try {
            // Calls modify_setup directly and not set_setting, which would check a session's user
            // and post the change again.
            if (!modify_setup(name, value)) return drop_setup_msg("unknown setting");
        } catch (OMEx&) {
            // the setting's own checks refused it: the error stays on this node (logged)
            clear_error_slot();
            return false;
        }
        return true;
    }
    default: return drop_setup_msg("unknown token");
    }
}
