// interim_text.cpp: stand-in bodies of the CHAR and text-conversion routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

void base64_decode_func(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void bin_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void char_convert01(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void char_convert02(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void clob2str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void date_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void dir_exists(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void drop_file(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void drop_os_file(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void dt_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void dtz_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void file_exists(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void file_len(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void get_dvar(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void get_fvar(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void get_ivar(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void get_os_path(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void get_svar(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void guid2str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void hex2char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void hex2raw(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void i1_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void i2_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void i4_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void i8_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void inet4_aton(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void listagg(void*, OMVar*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void listagg_final(void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void listagg_ini(void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void listagg_merge(void*, void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void listagg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
TType* make_type_char() { return make_sys_type_from_def(30); }  // interim: the CHAR routines and text conversions are not built yet
void move_file(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void move_os_file(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void nbase_to_nbase(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void num_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void os_file_exists(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void r4_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void r8_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void rowid_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void send_msg(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void set_dvar(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void set_fvar(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void set_ivar(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void set_svar(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str2blob(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str2blob_fn(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str2box(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str2clob(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str2guid(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_ascii(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_bar(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_bit_length(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_blen(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_blength(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_char_length(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_character_length(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
int str_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_concat(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_concat2(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'S'); }  // interim: the CHAR routines and text conversions are not built yet
void str_concat2var(void*, OMVar*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_contains(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_find_in_set(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_heading(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_initcap(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_insert(OMVar* args, OMVar* result) { interim_builtin(args, 4, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_instr_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_instr_str_int(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_instr_str_int_int(OMVar* args, OMVar* result) { interim_builtin(args, 4, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_instrb_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_instrb_str_int(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_instrb_str_int_int(OMVar* args, OMVar* result) { interim_builtin(args, 4, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the CHAR routines and text conversions are not built yet
void str_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_label_from_char(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_label_str_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_label_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_lcase(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_left(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_leftb(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_len(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_length(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_lengthb(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_like(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_locate_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_locate_str_int(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_lower(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_lpad_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_lpad_int_str(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_ltrim(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_ltrim_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_max(void*, OMVar*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_max2var(void*, OMVar*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_max_final(void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_max_ini(void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_max_merge(void*, void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_mid_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_mid_int_int(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_min(void*, OMVar*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_min2var(void*, OMVar*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_min_final(void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_min_ini(void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_min_merge(void*, void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_my_label(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_notlike(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void str_pinyin(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_pinyin1(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_position(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_count_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_count_str_int(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_count_str_int_str(OMVar* args, OMVar* result) { interim_builtin(args, 4, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_instr_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_instr_str_int(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_instr_str_int_int(OMVar* args, OMVar* result) { interim_builtin(args, 4, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_instr_str_int_int_str(OMVar* args, OMVar* result) { interim_builtin(args, 5, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_like_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_like_str_str(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_replace_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_replace_str_str(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_replace_str_str_int(OMVar* args, OMVar* result) { interim_builtin(args, 4, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_replace_str_str_int_int(OMVar* args, OMVar* result) { interim_builtin(args, 5, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_replace_str_str_int_int_str(OMVar* args, OMVar* result) { interim_builtin(args, 6, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_substr_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_substr_str_int(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_substr_str_int_int(OMVar* args, OMVar* result) { interim_builtin(args, 4, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_regexp_substr_str_int_int_str(OMVar* args, OMVar* result) { interim_builtin(args, 5, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_repeat(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_replace_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_replace_str_str(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_replicate(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_reverse(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_reverse_str(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_right(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_rightb(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_rpad_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_rpad_int_str(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_rtrim(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_rtrim_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_strcmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_stuff(OMVar* args, OMVar* result) { interim_builtin(args, 4, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_substr_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_substr_int_int(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_substrb_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_substrb_int_int(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_substring_index(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_substring_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_substring_int_int(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_sys_context(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_tailing(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_tilde1(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_tilde2(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_bin(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_bool(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_box(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_date(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_date_fn(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_date_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_dt(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_dtz(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_i1(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_i2(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_i4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_i4_fn(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_i8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_md5(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_nstr(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_p(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_point(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_r4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_r4_fn(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_r8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_rowid(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_time(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_timestamp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_timestampz(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_timestampz_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_timez(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tld(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tldh(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tldm(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tlds(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tlh(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tlhm(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tlhs(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tlmi(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tlmon(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tlms(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tly(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_tlym(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_xdate(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_translate(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_trim(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_trim_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_ucase(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_upper(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_userenv(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void test_backf_type(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void time_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void timez_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tld_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tldh_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tldm_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tlds_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tlh_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tlhm_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tlhs_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tlmi_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tlmon_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tlms_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tls_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tly_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void tlym_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void vc2hex(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void wm_concat(void*, OMVar*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void wm_concat_final(void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void wm_concat_ini(void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void wm_concat_merge(void*, void*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void wm_concat_result(void*, OMVar*) { interim_unsupported(); }  // interim: the CHAR routines and text conversions are not built yet
void write_msg(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'U'); }  // interim: the CHAR routines and text conversions are not built yet
