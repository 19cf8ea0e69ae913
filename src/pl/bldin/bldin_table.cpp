// bldin_table.cpp: the built-in routine table, its lookup, the cell helpers the families
// share and the default of the session routines' seam. The import and change-capture
// entries reach their routines through the tables the tools install at start; without
// them (unit tests) they bind like the others and refuse every call with ERR_NO_SUPPORT naming
// the entry.
#include "pl/bldin/bldin.h"

#include <stdio.h>
#include <string.h>

#include "catalog/security/security.h"
#include "core/err_names.h"
#include "core/base/err_text.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "pl/bldin/bldin_ddl.h"
#include "pl/bldin/bldin_int.h"
#include "pl/bldin/bldin_job.h"
#include "pl/vm/interp.h"
#include "types/charset.h"

namespace {

template <int I>
void not_built(OMVar*, OMVar*);
template <int I>
void via_import_ops(OMVar* args, OMVar* result);
template <int I>
void via_modi_ops(OMVar* args, OMVar* result);

}  // namespace

// Null until a tool installs its operations. The forwarders read these two pointers at call time,
// not at bind time, so the routine table can stay const and code bound before the installation
// still reaches the installed routines.
const BldinImportOps* bldin_import_ops = nullptr;
const BldinModiOps* bldin_modi_ops = nullptr;

// Position matters here: the number given to via_import_ops or via_modi_ops must equal the entry's
// own index, counted from 0. BLDIN_IMPORT_TABLE_FROM_TXT stands at 105 and BLDIN_DUMP_TABLE at
// 138. Inserting or removing an entry ahead of them shifts those positions, so the template
// numbers and the comparisons inside the forwarders must change with it, or a refusal would name
// the wrong routine.
const BldinEntry buildin_funcs[BLDIN_FUNC_NUM] = {
    {"BLDIN_KILL_TRANS", bldin_kill_trans, 2},
    {"BLDIN_KILL_SESSION", bldin_kill_session, 2},
    {"BLDIN_KILL_SESSION_TRANS", bldin_kill_session_trans, 2},
    {"BLDIN_PUTLINE", bldin_putline, 1},
    {"BLDIN_PARSE", dbms_parse, 4},
    {"BLDIN_BIND", dbms_bind, 4},
    {"BLDIN_BIND_BY_NAME", dbms_bind_by_name, 4},
    {"BLDIN_EXECUTE", dbms_execute, 1},
    {"BLDIN_EXEC_SQL", dbms_exec_sql, 1},
    {"BLDIN_DEFINE_COLUMN", dbms_define_column, 4},
    {"BLDIN_FETCH", dbms_fetch, 1},
    {"BLDIN_GET", dbms_get, 4},
    {"BLDIN_CLOSE_STMT", dbms_close_stmt, 1},
    {"BLDIN_PARA_NAME_CMP", dbms_para_name_cmp, 2},
    {"BLDIN_FILE_LIST", dbms_file_list, 1},
    {"BLDIN_TOKENS1", ctx_doc_tokens1, 4},
    {"BLDIN_TOKENS2", ctx_doc_tokens2, 4},
    {"BLDIN_CREATE_JOB", bldin_create_job, 11},
    {"BLDIN_SET_SET_STR_ATTRIBUTE", bldin_set_str_attr, 3},
    {"BLDIN_SET_SET_I4_ATTRIBUTE", bldin_set_i4_attr, 3},
    {"BLDIN_SET_SET_DT_ATTRIBUTE", bldin_set_dt_attr, 3},
    {"BLDIN_SET_SET_BOOL_ATTRIBUTE", bldin_set_bool_attr, 3},
    {"BLDIN_SET_JOB_STR_ARG_BY_ORD", bldin_set_job_str_arg_by_ord, 3},
    {"BLDIN_SET_JOB_STR_ARG_BY_NAME", bldin_set_job_str_arg_by_name, 3},
    {"BLDIN_SET_JOB_I1_ARG_BY_ORD", bldin_set_job_i1_arg_by_ord, 3},
    {"BLDIN_SET_JOB_I1_ARG_BY_NAME", bldin_set_job_i1_arg_by_name, 3},
    {"BLDIN_SET_JOB_I2_ARG_BY_ORD", bldin_set_job_i2_arg_by_ord, 3},
    {"BLDIN_SET_JOB_I2_ARG_BY_NAME", bldin_set_job_i2_arg_by_name, 3},
    {"BLDIN_SET_JOB_I4_ARG_BY_ORD", bldin_set_job_i4_arg_by_ord, 3},
    {"BLDIN_SET_JOB_I4_ARG_BY_NAME", bldin_set_job_i4_arg_by_name, 3},
    {"BLDIN_SET_JOB_I8_ARG_BY_ORD", bldin_set_job_i8_arg_by_ord, 3},
    {"BLDIN_SET_JOB_I8_ARG_BY_NAME", bldin_set_job_i8_arg_by_name, 3},
    {"BLDIN_SET_JOB_R4_ARG_BY_ORD", bldin_set_job_r4_arg_by_ord, 3},
    {"BLDIN_SET_JOB_R4_ARG_BY_NAME", bldin_set_job_r4_arg_by_name, 3},
    {"BLDIN_SET_JOB_R8_ARG_BY_ORD", bldin_set_job_r8_arg_by_ord, 3},
    {"BLDIN_SET_JOB_R8_ARG_BY_NAME", bldin_set_job_r8_arg_by_name, 3},
    {"BLDIN_SET_JOB_NUM_ARG_BY_ORD", bldin_set_job_num_arg_by_ord, 3},
    {"BLDIN_SET_JOB_NUM_ARG_BY_NAME", bldin_set_job_num_arg_by_name, 3},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_ORD", bldin_set_job_bool_arg_by_ord, 3},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_NAME", bldin_set_job_bool_arg_by_name, 3},
    {"BLDIN_SET_JOB_TIME_ARG_BY_ORD", bldin_set_job_time_arg_by_ord, 3},
    {"BLDIN_SET_JOB_TIME_ARG_BY_NAME", bldin_set_job_time_arg_by_name, 3},
    {"BLDIN_SET_JOB_DATE_ARG_BY_ORD", bldin_set_job_date_arg_by_ord, 3},
    {"BLDIN_SET_JOB_DATE_ARG_BY_NAME", bldin_set_job_date_arg_by_name, 3},
    {"BLDIN_SET_JOB_DT_ARG_BY_ORD", bldin_set_job_dt_arg_by_ord, 3},
    {"BLDIN_SET_JOB_DT_ARG_BY_NAME", bldin_set_job_dt_arg_by_name, 3},
    {"BLDIN_RUN_JOB", bldin_run_job, 2},
    {"BLDIN_GET_NEXT_RUNTIME", bldin_get_next_runtime, 2},
    {"BLDIN_GET_JOB_NEXT_RUNTIME", bldin_get_job_next_runtime, 2},
    {"BLDIN_ENABLE_JOB", bldin_enable_job, 1},
    {"BLDIN_DISABLE_JOB", bldin_disable_job, 1},
    {"BLDIN_DROP_JOB", bldin_drop_job, 1},
    {"BLDIN_CLOB_GETLENGTH", bldin_clob_getlength, 1},
    {"BLDIN_CLOB_TRIM", bldin_clob_trim, 0},
    {"BLDIN_CLOB_LTRIM", bldin_clob_ltrim, 0},
    {"BLDIN_CLOB_RTRIM", bldin_clob_rtrim, 0},
    {"BLDIN_CLOB_INSTR", bldin_clob_instr, 0},
    {"BLDIN_CLOB_SUBSTR", bldin_clob_substr, 0},
    {"BLDIN_CLOB_READ", bldin_clob_read, 4},
    {"BLDIN_BLOB_GETLENGTH", bldin_blob_getlength, 1},
    {"BLDIN_BLOB_READ", bldin_blob_read, 4},
    {"BLDIN_RAW_BIT_AND", bldin_raw_bit_and, 2},
    {"BLDIN_RAW_COMPLEMENT", bldin_raw_complement, 1},
    {"BLDIN_RAW_BIT_OR", bldin_raw_bit_or, 2},
    {"BLDIN_RAW_BIT_XOR", bldin_raw_bit_xor, 2},
    {"BLDIN_DOUBLE2RAW", bldin_double2raw, 2},
    {"BLDIN_FLOAT2RAW", bldin_float2raw, 2},
    {"BLDIN_INTEGER2RAW", bldin_integer2raw, 2},
    {"BLDIN_NUMERIC2RAW", bldin_numeric2raw, 1},
    {"BLDIN_RAW2DOUBLE", bldin_raw2double, 2},
    {"BLDIN_RAW2FLOAT", bldin_raw2float, 2},
    {"BLDIN_RAW2INTEGER", bldin_raw2integer, 2},
    {"BLDIN_RAW2NUMERIC", bldin_raw2numeric, 1},
    {"BLDIN_RAW2NVARCHAR2", bldin_raw2nvarchar2, 1},
    {"BLDIN_VARCHAR22RAW", bldin_varchar22raw, 1},
    {"BLDIN_RAW2VARCHAE2", bldin_raw2varchar2, 1},
    {"BLDIN_RAW_COMPARE", bldin_raw_compare, 3},
    {"BLDIN_RAW_CONCAT", bldin_raw_concat, 12},
    {"BLDIN_RAW_CONVERT", bldin_raw_convert, 3},
    {"BLDIN_RAW_COPYS", bldin_raw_copys, 2},
    {"BLDIN_RAW_LENGTH", bldin_raw_length, 1},
    {"BLDIN_RAW_OVERLAY", bldin_raw_overlay, 5},
    {"BLDIN_RAW_REVERSE", bldin_raw_reverse, 1},
    {"BLDIN_RAW_SUBSTR", bldin_raw_substr, 3},
    {"BLDIN_RAW_TRANSLATE", bldin_raw_translate, 3},
    {"BLDIN_RAW_TRANSLITERATE", bldin_raw_transliterate, 4},
    {"BLDIN_RAW_XRANGE", bldin_raw_xrange, 2},
    {"BLDIN_ANALYZE_TABLE", bldin_analyze_table, 4},
    {"BLDIN_SET_STAT_INFO", bldin_set_stat_info, 6},
    {"BLDIN_SET_ANALYZE_SCHEME", bldin_set_analyze_scheme, 3},
    {"BLDIN_SET_ANALYZE_PARAM", bldin_set_analyze_param, 4},
    {"BLDIN_SET_ANALYZE_OPTIMIZE", bldin_set_analyze_optimize, 3},
    {"BLDIN_SET_ANALYZE_COLUMNS", bldin_set_analyze_columns, 3},
    {"BLDIN_GET_STAT_INFO", bldin_get_stat_info, 1},
    {"BLDIN_TEST_SCHED1", bldin_test_sched1, 1},
    {"BLDIN_TEST_PING_PONG1", bldin_test_ping_pong1, 2},
    {"BLDIN_TEST_PING_PONG2", bldin_test_ping_pong2, 3},
    {"BLDIN_TEST_PING_PONG3", bldin_test_ping_pong3, 6},
    {"BLDIN_TEST_MSG_SEND1", bldin_test_msg_send1, 3},
    {"BLDIN_TEST_MSG_SEND2", bldin_test_msg_send2, 3},
    {"BLDIN_TEST_MSG_SEND3", bldin_test_msg_send3, 4},
    {"BLDIN_TEST_RPC_SEND", bldin_test_rpc_send, 2},
    {"BLDIN_TEST_ANY", bldin_test_any, 2},
    {"BLDIN_TEST_FUNCTION_EXECUTE", bldin_test_function_execute, 3},
    {"BLDIN_CHECK_INDEX", bldin_check_index, 2},
    {"BLDIN_IMPORT_TABLE_FROM_TXT", via_import_ops<105>, 4},
    {"BLDIN_IMPORT_TABLE_FROM_NET", via_import_ops<106>, 3},
    {"BLDIN_CREATE_MODIFY_SOURCE", via_modi_ops<107>, 2},
    {"BLDIN_DROP_MODIFY_SOURCE", via_modi_ops<108>, 2},
    {"BLDIN_CREATE_SUBSCRIBER", via_modi_ops<109>, 2},
    {"BLDIN_DROP_SUBSCRIBER", via_modi_ops<110>, 2},
    {"BLDIN_POLL_MODIFY_DATA", via_modi_ops<111>, 8},
    {"BLDIN_GET_DDL", bldin_get_ddl, 1},
    {"BLDIN_GET_DDL_P3", bldin_get_ddl_p3, 3},
    {"BLDIN_GET_DDL_INDEX", bldin_get_ddl_index, 2},
    {"BLDIN_BAK_CREATE_PLAN", bldin_bak_create_plan, 5},
    {"BLDIN_BAK_MODIFY_PLAN_STATE", bldin_bak_modify_plan_state, 2},
    {"BLDIN_BAK_DROP_PLAN", bldin_bak_drop_plan, 1},
    {"BLDIN_BAK_ADD_BAK_ITEM", bldin_bak_add_bak_item, 3},
    {"BLDIN_BAK_ADD_INC_ITEM", bldin_bak_add_inc_item, 3},
    {"BLDIN_BAK_ADD_EXP_ITEM", bldin_bak_add_exp_item, 5},
    {"BLDIN_BAK_ADD_FILE_ITEM", bldin_bak_add_file_item, 5},
    {"BLDIN_BAK_DROP_ITEM_BY_NO", bldin_bak_drop_item_by_no, 2},
    {"BLDIN_BAK_DROP_ITEM_BY_OBJNAME", bldin_bak_drop_item_by_objname, 3},
    {"BLDIN_BAK_MODIFY_PLAN_CURR_ITEM", bldin_bak_modify_plan_curr_item, 2},
    {"BLDIN_BAK_MODIFY_ITEM_RUN_TIME", bldin_bak_modify_item_run_time, 4},
    {"BLDIN_ENCRYPT1", bldin_enctypt1, 4},
    {"BLDIN_DECRYPT1", bldin_dectypt1, 4},
    {"BLDIN_MIGRATE_STORE", bldin_migrate_store, 3},
    {"BLDIN_INVALID_STORE", bldin_invalid_store, 2},
    {"BLDIN_GET_OV_BLK", bldin_get_ov_blk, 1},
    {"BLDIN_INVALID_SPACE", bldin_invalid_space, 1},
    {"BLDIN_SET_CONTEXT", bldin_set_context, 3},
    {"BLDIN_ADD_POLICY", bldin_add_policy, 8},
    {"BLDIN_ENABLE_POLICY", bldin_enable_policy, 0},
    {"BLDIN_DROP_POLICY", bldin_drop_policy, 3},
    {"BLDIN_GET_TIME", bldin_get_time, 0},
    {"BLDIN_FORMAT_ERROR_BACKTRACE", bldin_format_error_backtrace, 0},
    {"BLDIN_DUMP_TABLE", via_import_ops<138>, 5},
};

namespace {

// The name stays in the message, so that a call says which routine is missing.
template <int I>
void not_built(OMVar*, OMVar*) {
    // The error is recorded first, then its text is replaced by one that carries the routine name,
    // and only then is it thrown. For I = 107 the text is the standard message followed by
    // "(BLDIN_CREATE_MODIFY_SOURCE)".
    set_error(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Thd* t = _curr_thd;
    // snprintf bounds the write to the thread's own buffer, so a long message is cut and still
    // terminated.
    snprintf(t->err_text, sizeof t->err_text, "%s(%s)", err_msg(&err_info_tab[ERR_NO_SUPPORT]), buildin_funcs[I].name);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

template <int I>
void via_import_ops(OMVar* args, OMVar* result) {
    const BldinImportOps* ops = bldin_import_ops;
    // Picks the member by the entry's index. The last branch takes whatever is neither 105 nor
    // 106; the table instantiates only 138 besides those, so a further import entry needs its own
    // comparison here or it would run dump_table. A missing operations table gives null and so
    // shares the refusal below.
    BldinRoutine f = !ops                                  ? nullptr
                     : I == 105                              ? ops->import_table_from_txt
                     : I == 106                              ? ops->import_table_from_net
                                                             : ops->dump_table;
    // Covers both a missing operations table and an installed one that leaves this member null.
    if (!f) {
        not_built<I>(args, result);
        // Keeps control from reaching the call through the null f below.
        return;
    }
    f(args, result);
}

template <int I>
void via_modi_ops(OMVar* args, OMVar* result) {
    const BldinModiOps* ops = bldin_modi_ops;
    // Index 111 is the one that falls through to poll_modify_data. Any other new number would land
    // there too, so a new entry has to be given its own comparison before the last branch.
    BldinRoutine f = !ops      ? nullptr
                     : I == 107 ? ops->create_modify_source
                     : I == 108 ? ops->drop_modify_source
                     : I == 109 ? ops->create_subscriber
                     : I == 110 ? ops->drop_subscriber
                                : ops->poll_modify_data;
    // As with the imports, an absent table and an absent member end in the same refusal, which
    // names entry I.
    if (!f) {
        not_built<I>(args, result);
        return;
    }
    f(args, result);
}

// Three refusals are enough for the six slots of the default table below, since they differ only
// in parameter lists. The arguments are ignored: the call is refused whatever session or
// transaction it names.
void refuse_kill(uint32_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_node_trans(int, uint64_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_node_session(int, uint32_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

}  // namespace

// Resolves a name to the address a call will run. The scan is linear and the first match wins; a
// null or unknown name gives null, which the caller has to handle.
BldinRoutine get_buildin_func(const char* name) {
    if (!name) return nullptr;
    // Case is ignored only when g_cata_caps is nonzero. With it at zero, "bldin_get_time" does not
    // find BLDIN_GET_TIME.
    const bool fold = g_cata_caps != 0;
    // The test of e.name has to come first because bldin_name_eq reads both strings without a null
    // check. The array has a fixed size, so any slot without an initializer would hold a null
    // name.
    for (const BldinEntry& e : buildin_funcs)
        if (e.name && bldin_name_eq(e.name, name, fold)) return e.routine;
    return nullptr;
}

// The reverse of get_buildin_func. It compares with the address stored in the table, so for the
// import and change-capture entries the forwarder's address is found, while that of an installed
// routine behind it is not, unless the table lists it too. The result points into the static table
// and must not be freed.
const BldinEntry* bldin_entry_of(const void* routine) {
    for (const BldinEntry& e : buildin_funcs)
        if (reinterpret_cast<const void*>(e.routine) == routine) return &e;
    return nullptr;
}

// The boot installs the real kills and the cluster's remote calls; a process without
// them (the tests) refuses every one.
const BldinSysOps bldin_sys_ops_default = {refuse_kill,         refuse_kill,         refuse_node_trans,
                                           refuse_node_session, refuse_node_session, refuse_node_trans};
// Starts at the refusing table rather than at null, so a call through it is valid before anything
// is installed. A replacement should fill every slot.
const BldinSysOps* bldin_sys_ops = &bldin_sys_ops_default;

// ---------------------------------------------------------------- cell helpers

bool bldin_name_eq(const char* a, const char* b, bool fold) {
    // Walks both strings in step. Neither pointer may be null, and both strings must be
    // terminated.
    for (;; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (fold) {
            // Folds ASCII letters only: 'b' (98) becomes 'B' (66). Bytes of 128 and above stay as
            // they are, so accented letters must match exactly.
            if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
            if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        }
        // The mismatch test comes before the end test. When one string is shorter, its zero byte
        // differs from the other's byte and the loop stops here, so neither string is read past
        // its end.
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// Turns a cell's counted bytes into a C string in the current memory context, with no character
// set conversion. An empty cell gives "". A zero byte inside the value is copied, but string
// functions will stop at it.
char* bldin_text(const OMVar* a) {
    const uint32_t n = var_len(a);
    // One byte beyond the length is for the terminator: a value of 5 bytes takes 6.
    char* s = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    if (n) memcpy(s, var_data(a), n);
    s[n] = 0;
    return s;
}

char* bldin_text_utf8(const OMVar* a) {
    // A thread without a database character set is treated as already holding UTF-8.
    CharSet* from = _curr_thd->db_charset ? _curr_thd->db_charset : om_charset_utf8_general_ci;
    // Nothing needs converting when the value is empty or the character sets share their
    // operations; the plain copy still gives the caller a new terminated string.
    if (var_len(a) == 0 || charset_same_ops(from, om_charset_utf8_general_ci)) return bldin_text(a);
    int out = 0;
    const char* s = strconv(curr_mem(), from, om_charset_utf8_general_ci, static_cast<const char*>(var_data(a)),
                            int(var_len(a)), &out);
    // The converted length can differ from the source length, so the buffer is sized from out. The
    // copy adds the terminator without assuming that strconv wrote one, and the intermediate
    // buffer is then released.
    char* z = static_cast<char*>(mc_alloc(curr_mem(), size_t(out) + 1));
    if (out) memcpy(z, s, size_t(out));
    z[out] = 0;
    mc_free(const_cast<char*>(s));
    return z;
}

// Returns normally only for a permitted session; otherwise it raises. The database is checked
// before the user, so a session that fails both tests gets ERR_NEED_SYS_DB, not ERR_NO_AUTH.
void bldin_check_admin() {
    constexpr int SYSTEM_DB_ID = 1, ADMIN_USER_ID = 1;
    Thd* t = _curr_thd;
    if (t->db_id != SYSTEM_DB_ID) om_raise2(ERR_LVL_ERROR, ERR_NEED_SYS_DB);
    if (t->user_id != ADMIN_USER_ID && t->user_id != SYS_USER_INTERNAL) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

// Gives the variable's cell behind an OUT or IN OUT argument, or null if the argument is not a
// reference. The target cell may itself hold NULL, so callers that read it must test that
// separately, as target_collection does.
OMVar* bldin_out_cell(OMVar* a) {
    const uint32_t want = VAR_NOTNULL | PL_REF_BIT;
    // Both bits must be set. Testing the masked value against zero would accept a cell with just
    // one of them, and val.ptr would then be taken from an ordinary value.
    if ((a->len_word & want) != want) return nullptr;
    return static_cast<OMVar*>(a->val.ptr);
}
