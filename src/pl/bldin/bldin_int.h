// bldin_int.h: what the built-in routine families share: reading argument cells, writing
// the result cell and OUT parameters, and the routines of each family for the table.
// Arguments are read in the representation of the declared parameter type; a routine
// never keeps a pointer into an argument cell past its return (the call releases them).
#pragma once
#include <stdint.h>
#include <string.h>

#include "types/value.h"

// ---- arguments
inline bool arg_null(const OMVar* a) { return var_is_null(a); }
inline const uint8_t* arg_bytes(const OMVar* a) { return static_cast<const uint8_t*>(var_data(a)); }
inline uint32_t arg_len(const OMVar* a) { return var_len(a); }
inline int32_t arg_i4(const OMVar* a) {
    int32_t v;
    memcpy(&v, a->val.b, 4);
    return v;
}
inline int64_t arg_i8(const OMVar* a) { return a->val.i8; }
// The text of a cell as it arrived, NUL-terminated, in curr_mem().
char* bldin_text(const OMVar* a);
// The text of a cell converted from the current database's character set to UTF-8,
// NUL-terminated, in curr_mem() (catalog names and SQL texts).
char* bldin_text_utf8(const OMVar* a);
// Whole names equal, a to z folded to upper case on both sides when fold is set; other
// bytes (those of multi-byte characters too) compare unchanged.
bool bldin_name_eq(const char* a, const char* b, bool fold);
// The routines that act on the whole node (storage, measurements, running a function) are
// for the built-in administrator in the SYSTEM database: ERR_NEED_SYS_DB elsewhere, ERR_NO_AUTH for
// anyone else.
void bldin_check_admin();
// The cell an OUT or IN OUT parameter refers to; null when the argument is no reference.
OMVar* bldin_out_cell(OMVar* a);

// ---- results (not NULL, inline, out-of-line bit cleared)
inline void set_res_i4(OMVar* r, int32_t v) {
    var_set_fixed(r, 4);
    r->len_word &= ~VAR_INDIRECT;
    r->val.i8 = 0;
    memcpy(r->val.b, &v, 4);
}
inline void set_res_i8(OMVar* r, int64_t v) {
    var_set_fixed(r, 8);
    r->len_word &= ~VAR_INDIRECT;
    r->val.i8 = v;
}
inline void set_res_bool(OMVar* r, bool v) {
    var_set_bool(r, v ? 1 : 0);
    r->len_word &= ~VAR_INDIRECT;
}
// A NULL result: not-NULL bit, length and value cleared.
inline void set_res_null(OMVar* r) {
    r->len_word &= ~(VAR_NOTNULL | VAR_LEN_MASK | VAR_INDIRECT);
    r->val.i8 = 0;
}

// ---- the families' routines
// session, output and context
void bldin_kill_trans(OMVar* args, OMVar* result);
void bldin_kill_session(OMVar* args, OMVar* result);
void bldin_kill_session_trans(OMVar* args, OMVar* result);
void bldin_putline(OMVar* args, OMVar* result);
void bldin_set_context(OMVar* args, OMVar* result);
// dynamic SQL
void dbms_parse(OMVar* args, OMVar* result);
void dbms_bind(OMVar* args, OMVar* result);
void dbms_bind_by_name(OMVar* args, OMVar* result);
void dbms_execute(OMVar* args, OMVar* result);
void dbms_define_column(OMVar* args, OMVar* result);
void dbms_fetch(OMVar* args, OMVar* result);
void dbms_get(OMVar* args, OMVar* result);
void dbms_close_stmt(OMVar* args, OMVar* result);
void dbms_exec_sql(OMVar* args, OMVar* result);
void dbms_para_name_cmp(OMVar* args, OMVar* result);
// time, error backtrace, file list
void bldin_get_time(OMVar* args, OMVar* result);
void bldin_format_error_backtrace(OMVar* args, OMVar* result);
void dbms_file_list(OMVar* args, OMVar* result);
// row policies
void bldin_add_policy(OMVar* args, OMVar* result);
void bldin_enable_policy(OMVar* args, OMVar* result);
void bldin_drop_policy(OMVar* args, OMVar* result);
// document tokens: a text split by a vocable table into the caller's nested table
void ctx_doc_tokens1(OMVar* args, OMVar* result);
void ctx_doc_tokens2(OMVar* args, OMVar* result);
// backup plans and their items
void bldin_bak_create_plan(OMVar* args, OMVar* result);
void bldin_bak_modify_plan_state(OMVar* args, OMVar* result);
void bldin_bak_drop_plan(OMVar* args, OMVar* result);
void bldin_bak_modify_plan_curr_item(OMVar* args, OMVar* result);
void bldin_bak_add_bak_item(OMVar* args, OMVar* result);
void bldin_bak_add_inc_item(OMVar* args, OMVar* result);
void bldin_bak_add_exp_item(OMVar* args, OMVar* result);
void bldin_bak_add_file_item(OMVar* args, OMVar* result);
void bldin_bak_drop_item_by_no(OMVar* args, OMVar* result);
void bldin_bak_drop_item_by_objname(OMVar* args, OMVar* result);
void bldin_bak_modify_item_run_time(OMVar* args, OMVar* result);
// value encryption
void bldin_enctypt1(OMVar* args, OMVar* result);
void bldin_dectypt1(OMVar* args, OMVar* result);
// RAW
void bldin_raw_bit_and(OMVar* args, OMVar* result);
void bldin_raw_complement(OMVar* args, OMVar* result);
void bldin_raw_bit_or(OMVar* args, OMVar* result);
void bldin_raw_bit_xor(OMVar* args, OMVar* result);
void bldin_double2raw(OMVar* args, OMVar* result);
void bldin_float2raw(OMVar* args, OMVar* result);
void bldin_integer2raw(OMVar* args, OMVar* result);
void bldin_numeric2raw(OMVar* args, OMVar* result);
void bldin_raw2double(OMVar* args, OMVar* result);
void bldin_raw2float(OMVar* args, OMVar* result);
void bldin_raw2integer(OMVar* args, OMVar* result);
void bldin_raw2numeric(OMVar* args, OMVar* result);
void bldin_raw2nvarchar2(OMVar* args, OMVar* result);
void bldin_varchar22raw(OMVar* args, OMVar* result);
void bldin_raw2varchar2(OMVar* args, OMVar* result);
void bldin_raw_compare(OMVar* args, OMVar* result);
void bldin_raw_concat(OMVar* args, OMVar* result);
void bldin_raw_convert(OMVar* args, OMVar* result);
void bldin_raw_copys(OMVar* args, OMVar* result);
void bldin_raw_length(OMVar* args, OMVar* result);
void bldin_raw_overlay(OMVar* args, OMVar* result);
void bldin_raw_reverse(OMVar* args, OMVar* result);
void bldin_raw_substr(OMVar* args, OMVar* result);
void bldin_raw_translate(OMVar* args, OMVar* result);
void bldin_raw_transliterate(OMVar* args, OMVar* result);
void bldin_raw_xrange(OMVar* args, OMVar* result);
// large objects
void bldin_clob_getlength(OMVar* args, OMVar* result);
void bldin_clob_trim(OMVar* args, OMVar* result);
void bldin_clob_ltrim(OMVar* args, OMVar* result);
void bldin_clob_rtrim(OMVar* args, OMVar* result);
void bldin_clob_instr(OMVar* args, OMVar* result);
void bldin_clob_substr(OMVar* args, OMVar* result);
void bldin_clob_read(OMVar* args, OMVar* result);
void bldin_blob_getlength(OMVar* args, OMVar* result);
void bldin_blob_read(OMVar* args, OMVar* result);
// statistics and analysis
void bldin_analyze_table(OMVar* args, OMVar* result);
void bldin_set_stat_info(OMVar* args, OMVar* result);
void bldin_set_analyze_scheme(OMVar* args, OMVar* result);
void bldin_set_analyze_param(OMVar* args, OMVar* result);
void bldin_set_analyze_optimize(OMVar* args, OMVar* result);
void bldin_set_analyze_columns(OMVar* args, OMVar* result);
void bldin_get_stat_info(OMVar* args, OMVar* result);
// diagnostics and tests
void bldin_test_sched1(OMVar* args, OMVar* result);
void bldin_test_ping_pong1(OMVar* args, OMVar* result);
void bldin_test_ping_pong2(OMVar* args, OMVar* result);
void bldin_test_ping_pong3(OMVar* args, OMVar* result);
void bldin_test_msg_send1(OMVar* args, OMVar* result);
void bldin_test_msg_send2(OMVar* args, OMVar* result);
void bldin_test_msg_send3(OMVar* args, OMVar* result);
void bldin_test_rpc_send(OMVar* args, OMVar* result);
void bldin_test_any(OMVar* args, OMVar* result);
void bldin_test_function_execute(OMVar* args, OMVar* result);
void bldin_check_index(OMVar* args, OMVar* result);
// store maintenance
void bldin_migrate_store(OMVar* args, OMVar* result);
void bldin_invalid_store(OMVar* args, OMVar* result);
void bldin_get_ov_blk(OMVar* args, OMVar* result);
void bldin_invalid_space(OMVar* args, OMVar* result);
