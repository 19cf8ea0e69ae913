// interim_integer.cpp: stand-in bodies of the integer, floating, ROWID and ROWVERSION routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

void bin_to_i2(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void bin_to_i4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void bin_to_i8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void bin_to_r4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void bin_to_r8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_abs(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_acos(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_acosd(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_acosh(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_add_d(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_asin(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_asind(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_asinh(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_atan(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_atan2(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_atan2d(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_atand(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_atanh(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_avg_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_avg_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_cbrt(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_ceiling(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
int double_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_cos(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_cosd(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_cosh(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_cot(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_cotd(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_degrees(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_div_d(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_e_cmp_d(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_erf(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_erfc(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_exp(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_floor(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_g_cmp_d(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_ge_cmp_d(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_l_cmp_d(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_le_cmp_d(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_log(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_log10(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_log2(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_max(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_max_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_max_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_max_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_min(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_min_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_min_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_min_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_mul_d(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_ne_cmp_d(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_power(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_poweri(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_radians(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_random(OMVar* args, OMVar* result) { interim_builtin(args, 0, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_remainder(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_round(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sadd(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_setseed(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sign(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sin(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sind(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sinh(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sqrt(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_square(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_ssub(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sub_d(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sum_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sum_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_tan(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_tand(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_tanh(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_to_bin(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_to_str(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_trunc(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_trunc1(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_var(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_var_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_var_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_var_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_var_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_varp(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_varp_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_varp_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_varp_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void double_varp_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_abs(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_acos(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_add_f(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_asin(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_atan(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_atan2(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_avg_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_avg_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_ceiling(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
int float_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_cos(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_cot(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_div_f(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_e_cmp_f(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_exp(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_floor(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_g_cmp_f(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_ge_cmp_f(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_l_cmp_f(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_le_cmp_f(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_log(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_log10(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_log2(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_max(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_max_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_max_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_max_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_min(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_min_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_min_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_min_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_mul_f(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_ne_cmp_f(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_power(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_poweri(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_radians(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_remainder(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_round(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_sadd(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_sign(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_sin(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_sqrt(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_square(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_ssub(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_sub_f(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_sum_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_sum_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_tan(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_to_bin(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_to_str(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_trunc(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_trunc1(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_var(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_var_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_var_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_var_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_var_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_varp(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_varp_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_varp_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_varp_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void float_varp_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i1_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i1_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i1_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i1_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i1_to_i2(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i1_to_i4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i1_to_i8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i1_to_r4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i1_to_r8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i2_to_i1(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i2_to_i4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i2_to_i8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i2_to_r4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i2_to_r8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i4_to_i1(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i4_to_i2(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i4_to_i8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i4_to_r4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i4_to_r8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i8_to_i1(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i8_to_i2(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i8_to_i4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i8_to_r4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void i8_to_r8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_abs(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_bit_and(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_bit_clr(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_bit_not(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_bit_or(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_bit_set(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_bit_test(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_bit_xor(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_bitand(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_check_auth_int_int_int_int(OMVar* args, OMVar* result) { interim_builtin(args, 5, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_check_auth_int_int_str_str(OMVar* args, OMVar* result) { interim_builtin(args, 5, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
int int_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_div(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_from_days(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_get_format(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_get_hash(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_get_install_path(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_get_work_path(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_is_role_member(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_makedate(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_maketime(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_max(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_max_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_max_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_max_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_min(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_min_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_min_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_min_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_mod(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_mul(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_period_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_period_diff(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_pow(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_power(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_raise_application_error_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_raise_application_error_str_bool(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_remainder(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_sadd(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_shl(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_shr(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_sign(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_sleep(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_sqlerrm(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_srand(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_ssub(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_strof(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_timestampadd_int_date(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_timestampadd_int_datetime(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_timestampadd_int_datetimez(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_timestampdiff_date_date(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_timestampdiff_datetime_datetime(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_timestampdiff_datetimez_datetimez(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void int_to_nchar(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_bit_and(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_bit_clr(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_bit_not(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_bit_or(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_bit_set(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_bit_test(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_bit_xor(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_bitand(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
int long_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_div(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_from_unixtime(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_hex(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_inet_ntoa(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_label_chk_e(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_label_chk_g(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_label_chk_ge(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_label_chk_l(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_label_chk_le(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_label_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_label_e(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_label_g(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_label_ge(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_label_l(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_label_le(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_last_insert_id(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_max(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_max_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_max_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_max_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_min(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_min_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_min_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_min_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_mod(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_mul(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_remainder(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_shl(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_shr(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_sign(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_strof(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void long_to_nchar(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void make_box(OMVar* args, OMVar* result) { interim_builtin(args, 4, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void make_point(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
TType* make_type_bigint() { return make_sys_type_from_def(6); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
TType* make_type_double() { return make_sys_type_from_def(9); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
TType* make_type_float() { return make_sys_type_from_def(8); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
TType* make_type_integer() { return make_sys_type_from_def(5); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
TType* make_type_rowid() { return make_sys_type_from_def(45); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
TType* make_type_rowver() { return make_sys_type_from_def(28); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
TType* make_type_smallint() { return make_sys_type_from_def(4); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
TType* make_type_tinyint() { return make_sys_type_from_def(3); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void next_seq_val(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r4_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r4_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r4_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r4_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r4_to_i1(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r4_to_i2(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r4_to_i4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r4_to_i8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r4_to_r8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r8_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r8_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r8_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r8_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r8_nanvl(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r8_to_i1(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r8_to_i2(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r8_to_i4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r8_to_i8(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void r8_to_r4(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
int ri_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void ri_max(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void ri_max_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void ri_max_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void ri_max_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void ri_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void ri_min(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void ri_min_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void ri_min_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void ri_min_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void ri_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowid2char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowid_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowid_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowid_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowid_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowid_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowid_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowid_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void rowver_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void sec2time(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_abs(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
int short_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_e_cmp_s(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_g_cmp_s(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_ge_cmp_s(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_l_cmp_s(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_le_cmp_s(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_max(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_max_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_max_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_max_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_min(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_min_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_min_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_min_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_ne_cmp_s(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_remainder(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_sadd(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_sign(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_ssub(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void short_to_str(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_abs(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
int tiny_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_count(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_count_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_count_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_count_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_count_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_e_cmp_t(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_g_cmp_t(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_ge_cmp_t(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_l_cmp_t(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_le_cmp_t(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_max(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_max_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_max_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_max_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_min(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_min_final(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_min_ini(void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_min_merge(void*, void*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_ne_cmp_t(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_remainder(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_sadd(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_ssub(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
void tiny_to_str(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the INTEGER, BIGINT, SMALLINT, TINYINT, FLOAT, DOUBLE, ROWID and ROWVERSION routines are not built yet
