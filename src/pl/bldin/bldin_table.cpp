// bldin_table.cpp: the built-in routine table, its lookup, the cell helpers the families
// share and the default of the session routines' seam. Entries whose routines are not
// built yet bind like the others and refuse every call with 3/245 naming the entry.
#include "pl/bldin/bldin.h"

#include <stdio.h>
#include <string.h>

#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/settings.h"
#include "core/thd.h"
#include "pl/bldin/bldin_ddl.h"
#include "pl/bldin/bldin_int.h"
#include "pl/vm/interp.h"
#include "types/charset.h"

namespace {

template <int I>
void not_built(OMVar*, OMVar*);
template <int I>
void via_import_ops(OMVar* args, OMVar* result);

}  // namespace

const BldinImportOps* bldin_import_ops = nullptr;

// interim: the entries bound to not_built<> (document
// tokens, jobs, large objects, statistics and analysis, tests, change capture,
// backup plans, store maintenance, row policies) wait for their families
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
    {"BLDIN_TOKENS1", not_built<15>, 0},
    {"BLDIN_TOKENS2", not_built<16>, 0},
    {"BLDIN_CREATE_JOB", not_built<17>, 0},
    {"BLDIN_SET_SET_STR_ATTRIBUTE", not_built<18>, 0},
    {"BLDIN_SET_SET_I4_ATTRIBUTE", not_built<19>, 0},
    {"BLDIN_SET_SET_DT_ATTRIBUTE", not_built<20>, 0},
    {"BLDIN_SET_SET_BOOL_ATTRIBUTE", not_built<21>, 0},
    {"BLDIN_SET_JOB_STR_ARG_BY_ORD", not_built<22>, 0},
    {"BLDIN_SET_JOB_STR_ARG_BY_NAME", not_built<23>, 0},
    {"BLDIN_SET_JOB_I1_ARG_BY_ORD", not_built<24>, 0},
    {"BLDIN_SET_JOB_I1_ARG_BY_NAME", not_built<25>, 0},
    {"BLDIN_SET_JOB_I2_ARG_BY_ORD", not_built<26>, 0},
    {"BLDIN_SET_JOB_I2_ARG_BY_NAME", not_built<27>, 0},
    {"BLDIN_SET_JOB_I4_ARG_BY_ORD", not_built<28>, 0},
    {"BLDIN_SET_JOB_I4_ARG_BY_NAME", not_built<29>, 0},
    {"BLDIN_SET_JOB_I8_ARG_BY_ORD", not_built<30>, 0},
    {"BLDIN_SET_JOB_I8_ARG_BY_NAME", not_built<31>, 0},
    {"BLDIN_SET_JOB_R4_ARG_BY_ORD", not_built<32>, 0},
    {"BLDIN_SET_JOB_R4_ARG_BY_NAME", not_built<33>, 0},
    {"BLDIN_SET_JOB_R8_ARG_BY_ORD", not_built<34>, 0},
    {"BLDIN_SET_JOB_R8_ARG_BY_NAME", not_built<35>, 0},
    {"BLDIN_SET_JOB_NUM_ARG_BY_ORD", not_built<36>, 0},
    {"BLDIN_SET_JOB_NUM_ARG_BY_NAME", not_built<37>, 0},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_ORD", not_built<38>, 0},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_NAME", not_built<39>, 0},
    {"BLDIN_SET_JOB_TIME_ARG_BY_ORD", not_built<40>, 0},
    {"BLDIN_SET_JOB_TIME_ARG_BY_NAME", not_built<41>, 0},
    {"BLDIN_SET_JOB_DATE_ARG_BY_ORD", not_built<42>, 0},
    {"BLDIN_SET_JOB_DATE_ARG_BY_NAME", not_built<43>, 0},
    {"BLDIN_SET_JOB_DT_ARG_BY_ORD", not_built<44>, 0},
    {"BLDIN_SET_JOB_DT_ARG_BY_NAME", not_built<45>, 0},
    {"BLDIN_RUN_JOB", not_built<46>, 0},
    {"BLDIN_GET_NEXT_RUNTIME", not_built<47>, 0},
    {"BLDIN_GET_JOB_NEXT_RUNTIME", not_built<48>, 0},
    {"BLDIN_ENABLE_JOB", not_built<49>, 0},
    {"BLDIN_DISABLE_JOB", not_built<50>, 0},
    {"BLDIN_DROP_JOB", not_built<51>, 0},
    {"BLDIN_CLOB_GETLENGTH", not_built<52>, 0},
    {"BLDIN_CLOB_TRIM", not_built<53>, 0},
    {"BLDIN_CLOB_LTRIM", not_built<54>, 0},
    {"BLDIN_CLOB_RTRIM", not_built<55>, 0},
    {"BLDIN_CLOB_INSTR", not_built<56>, 0},
    {"BLDIN_CLOB_SUBSTR", not_built<57>, 0},
    {"BLDIN_CLOB_READ", not_built<58>, 0},
    {"BLDIN_BLOB_GETLENGTH", not_built<59>, 0},
    {"BLDIN_BLOB_READ", not_built<60>, 0},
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
    {"BLDIN_ANALYZE_TABLE", not_built<87>, 0},
    {"BLDIN_SET_STAT_INFO", not_built<88>, 0},
    {"BLDIN_SET_ANALYZE_SCHEME", not_built<89>, 0},
    {"BLDIN_SET_ANALYZE_PARAM", not_built<90>, 0},
    {"BLDIN_SET_ANALYZE_OPTIMIZE", not_built<91>, 0},
    {"BLDIN_SET_ANALYZE_COLUMNS", not_built<92>, 0},
    {"BLDIN_GET_STAT_INFO", not_built<93>, 0},
    {"BLDIN_TEST_SCHED1", not_built<94>, 0},
    {"BLDIN_TEST_PING_PONG1", not_built<95>, 0},
    {"BLDIN_TEST_PING_PONG2", not_built<96>, 0},
    {"BLDIN_TEST_PING_PONG3", not_built<97>, 0},
    {"BLDIN_TEST_MSG_SEND1", not_built<98>, 0},
    {"BLDIN_TEST_MSG_SEND2", not_built<99>, 0},
    {"BLDIN_TEST_MSG_SEND3", not_built<100>, 0},
    {"BLDIN_TEST_RPC_SEND", not_built<101>, 0},
    {"BLDIN_TEST_ANY", not_built<102>, 0},
    {"BLDIN_TEST_FUNCTION_EXECUTE", not_built<103>, 0},
    {"BLDIN_CHECK_INDEX", not_built<104>, 0},
    {"BLDIN_IMPORT_TABLE_FROM_TXT", via_import_ops<105>, 4},
    {"BLDIN_IMPORT_TABLE_FROM_NET", via_import_ops<106>, 3},
    {"BLDIN_CREATE_MODIFY_SOURCE", not_built<107>, 0},
    {"BLDIN_DROP_MODIFY_SOURCE", not_built<108>, 0},
    {"BLDIN_CREATE_SUBSCRIBER", not_built<109>, 0},
    {"BLDIN_DROP_SUBSCRIBER", not_built<110>, 0},
    {"BLDIN_POLL_MODIFY_DATA", not_built<111>, 0},
    {"BLDIN_GET_DDL", bldin_get_ddl, 1},
    {"BLDIN_GET_DDL_P3", bldin_get_ddl_p3, 3},
    {"BLDIN_GET_DDL_INDEX", bldin_get_ddl_index, 2},
    {"BLDIN_BAK_CREATE_PLAN", not_built<115>, 0},
    {"BLDIN_BAK_MODIFY_PLAN_STATE", not_built<116>, 0},
    {"BLDIN_BAK_DROP_PLAN", not_built<117>, 0},
    {"BLDIN_BAK_ADD_BAK_ITEM", not_built<118>, 0},
    {"BLDIN_BAK_ADD_INC_ITEM", not_built<119>, 0},
    {"BLDIN_BAK_ADD_EXP_ITEM", not_built<120>, 0},
    {"BLDIN_BAK_ADD_FILE_ITEM", not_built<121>, 0},
    {"BLDIN_BAK_DROP_ITEM_BY_NO", not_built<122>, 0},
    {"BLDIN_BAK_DROP_ITEM_BY_OBJNAME", not_built<123>, 0},
    {"BLDIN_BAK_MODIFY_PLAN_CURR_ITEM", not_built<124>, 0},
    {"BLDIN_BAK_MODIFY_ITEM_RUN_TIME", not_built<125>, 0},
    {"BLDIN_ENCRYPT1", bldin_enctypt1, 4},
    {"BLDIN_DECRYPT1", bldin_dectypt1, 4},
    {"BLDIN_MIGRATE_STORE", not_built<128>, 0},
    {"BLDIN_INVALID_STORE", not_built<129>, 0},
    {"BLDIN_GET_OV_BLK", not_built<130>, 0},
    {"BLDIN_INVALID_SPACE", not_built<131>, 0},
    {"BLDIN_SET_CONTEXT", bldin_set_context, 3},
    {"BLDIN_ADD_POLICY", not_built<133>, 0},
    {"BLDIN_ENABLE_POLICY", not_built<134>, 0},
    {"BLDIN_DROP_POLICY", not_built<135>, 0},
    {"BLDIN_GET_TIME", bldin_get_time, 0},
    {"BLDIN_FORMAT_ERROR_BACKTRACE", bldin_format_error_backtrace, 0},
    {"BLDIN_DUMP_TABLE", via_import_ops<138>, 5},
};

namespace {

// The name stays in the message, so that a call says which routine is missing.
template <int I>
void not_built(OMVar*, OMVar*) {
    set_error(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Thd* t = _curr_thd;
    snprintf(t->err_text, sizeof t->err_text, "%s(%s)", err_info_tab[ERR_NO_SUPPORT].msg, buildin_funcs[I].name);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

template <int I>
void via_import_ops(OMVar* args, OMVar* result) {
    const BldinImportOps* ops = bldin_import_ops;
    BldinRoutine f = !ops                                  ? nullptr
                     : I == 105                              ? ops->import_table_from_txt
                     : I == 106                              ? ops->import_table_from_net
                                                             : ops->dump_table;
    if (!f) {
        not_built<I>(args, result);
        return;
    }
    f(args, result);
}

void refuse_kill(uint32_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_node_trans(int, uint64_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_node_session(int, uint32_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

}  // namespace

BldinRoutine get_buildin_func(const char* name) {
    if (!name) return nullptr;
    const bool fold = g_cata_caps != 0;
    for (const BldinEntry& e : buildin_funcs)
        if (e.name && bldin_name_eq(e.name, name, fold)) return e.routine;
    return nullptr;
}

const BldinEntry* bldin_entry_of(const void* routine) {
    for (const BldinEntry& e : buildin_funcs)
        if (reinterpret_cast<const void*>(e.routine) == routine) return &e;
    return nullptr;
}

// interim: the boot installs the real kills and remote calls; until then every one refuses
const BldinSysOps bldin_sys_ops_default = {refuse_kill,         refuse_kill,         refuse_node_trans,
                                           refuse_node_session, refuse_node_session, refuse_node_trans};
const BldinSysOps* bldin_sys_ops = &bldin_sys_ops_default;

// ---------------------------------------------------------------- cell helpers

bool bldin_name_eq(const char* a, const char* b, bool fold) {
    for (;; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (fold) {
            if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
            if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        }
        if (x != y) return false;
        if (x == 0) return true;
    }
}

char* bldin_text(const OMVar* a) {
    const uint32_t n = var_len(a);
    char* s = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    if (n) memcpy(s, var_data(a), n);
    s[n] = 0;
    return s;
}

char* bldin_text_utf8(const OMVar* a) {
    CharSet* from = _curr_thd->db_charset ? _curr_thd->db_charset : om_charset_utf8_general_ci;
    if (var_len(a) == 0 || charset_same_ops(from, om_charset_utf8_general_ci)) return bldin_text(a);
    int out = 0;
    const char* s = strconv(curr_mem(), from, om_charset_utf8_general_ci, static_cast<const char*>(var_data(a)),
                            int(var_len(a)), &out);
    char* z = static_cast<char*>(mc_alloc(curr_mem(), size_t(out) + 1));
    if (out) memcpy(z, s, size_t(out));
    z[out] = 0;
    mc_free(const_cast<char*>(s));
    return z;
}

OMVar* bldin_out_cell(OMVar* a) {
    const uint32_t want = VAR_NOTNULL | PL_REF_BIT;
    if ((a->len_word & want) != want) return nullptr;
    return static_cast<OMVar*>(a->val.ptr);
}
