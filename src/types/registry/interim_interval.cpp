// interim_interval.cpp: stand-in bodies of the interval routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

void extract_day_tld(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_day_tldh(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_day_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_day_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_hour_tldh(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_hour_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_hour_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_hour_tlh(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_hour_tlhm(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_hour_tlhs(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_minute_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_minute_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_minute_tlhm(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_minute_tlhs(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_minute_tlmi(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_minute_tlms(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_mon_tlym(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_month_tlmon(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_sec_tls(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_second_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_second_tlhs(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_second_tlms(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_year_tly(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void extract_year_tlym(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void i1_to_tld(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i1_to_tlh(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i1_to_tlmi(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i1_to_tlmon(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i1_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i1_to_tly(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i2_to_tld(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i2_to_tlh(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i2_to_tlmi(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i2_to_tlmon(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i2_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i2_to_tly(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i4_to_tld(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i4_to_tlds(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i4_to_tlh(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i4_to_tlmi(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i4_to_tlmon(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i4_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i4_to_tly(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i8_to_tld(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i8_to_tlds(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i8_to_tlh(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i8_to_tlmi(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i8_to_tlmon(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i8_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void i8_to_tly(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
TType* make_type_tld() { return make_sys_type_from_def(18); }  // interim: the interval routines are not built yet
TType* make_type_tldh() { return make_sys_type_from_def(19); }  // interim: the interval routines are not built yet
TType* make_type_tldm() { return make_sys_type_from_def(21); }  // interim: the interval routines are not built yet
TType* make_type_tlds() { return make_sys_type_from_def(24); }  // interim: the interval routines are not built yet
TType* make_type_tlh() { return make_sys_type_from_def(20); }  // interim: the interval routines are not built yet
TType* make_type_tlhm() { return make_sys_type_from_def(22); }  // interim: the interval routines are not built yet
TType* make_type_tlhs() { return make_sys_type_from_def(25); }  // interim: the interval routines are not built yet
TType* make_type_tlmi() { return make_sys_type_from_def(23); }  // interim: the interval routines are not built yet
TType* make_type_tlmon() { return make_sys_type_from_def(17); }  // interim: the interval routines are not built yet
TType* make_type_tlms() { return make_sys_type_from_def(26); }  // interim: the interval routines are not built yet
TType* make_type_tls() { return make_sys_type_from_def(27); }  // interim: the interval routines are not built yet
TType* make_type_tly() { return make_sys_type_from_def(15); }  // interim: the interval routines are not built yet
TType* make_type_tlym() { return make_sys_type_from_def(16); }  // interim: the interval routines are not built yet
void r4_to_tlds(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void r4_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void r8_to_tlds(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void r8_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void time_to_tlhs(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tld_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tld_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tld_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tld_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tld_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tld_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tld_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tld_div_tld(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tld_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tld_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tld_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tld_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the interval routines are not built yet
void tld_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tld_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tld_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tld_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tld_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tld_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tld_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tld_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tld_to_tld(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tld_to_tldh(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tld_to_tldm(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tld_to_tlds(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tld_to_tlh(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tld_to_tlhm(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tld_to_tlhs(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tld_to_tlmi(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tld_to_tlms(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tld_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tldh_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldh_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tldh_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tldh_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tldh_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tldh_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldh_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldh_div_tldh(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldh_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldh_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldh_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldh_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldh_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldh_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldh_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldh_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldh_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldh_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldh_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tldh_to_tldm(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tldm_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldm_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tldm_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tldm_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tldm_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tldm_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldm_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldm_div_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldm_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldm_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldm_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldm_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldm_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldm_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldm_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldm_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tldm_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tldm_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tldm_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tldm_to_tldm(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlds_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlds_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlds_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlds_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlds_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlds_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlds_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlds_div_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlds_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlds_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlds_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlds_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlds_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlds_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlds_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlds_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlds_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlds_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlds_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tlds_unix_timestamp(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tlh_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlh_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlh_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlh_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlh_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlh_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlh_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlh_div_tlh(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlh_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlh_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlh_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlh_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the interval routines are not built yet
void tlh_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlh_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlh_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlh_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlh_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlh_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlh_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlh_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tlh_to_tldh(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlh_to_tldm(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlh_to_tlds(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlh_to_tlh(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlh_to_tlhm(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlh_to_tlhs(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlh_to_tlmi(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlh_to_tlms(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlh_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlhm_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhm_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlhm_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlhm_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlhm_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlhm_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhm_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhm_div_tlhm(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhm_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhm_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhm_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhm_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the interval routines are not built yet
void tlhm_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhm_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhm_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhm_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhm_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhm_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhm_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhm_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tlhm_to_tldm(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlhs_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhs_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlhs_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlhs_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlhs_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlhs_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhs_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhs_div_tlhs(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhs_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhs_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhs_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhs_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhs_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhs_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhs_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhs_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlhs_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlhs_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlhs_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tlm_to_tlhm(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlmi_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmi_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlmi_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlmi_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlmi_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlmi_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmi_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmi_div_tlmi(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmi_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmi_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmi_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmi_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmi_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmi_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmi_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmi_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmi_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmi_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmi_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tlmi_to_tldm(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlmi_to_tlds(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlmi_to_tlhs(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlmi_to_tlmi(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlmi_to_tlms(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlmi_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlmon_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmon_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlmon_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlmon_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlmon_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlmon_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmon_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmon_div_tlmon(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmon_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmon_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmon_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmon_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmon_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmon_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmon_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmon_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlmon_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlmon_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmon_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlmonum_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tlmonum_to_tlmon(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlmonum_to_tlym(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlms_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlms_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlms_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlms_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlms_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlms_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlms_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlms_div_tlms(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlms_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlms_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlms_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlms_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlms_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlms_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlms_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlms_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlms_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlms_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlms_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tls_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tls_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tls_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tls_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tls_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tls_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tls_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tls_div_tls(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tls_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tls_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tls_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tls_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the interval routines are not built yet
void tls_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tls_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tls_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tls_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tls_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tls_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tls_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tls_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tls_to_tlds(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tls_to_tlhs(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tls_to_tlms(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tls_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tly_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tly_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tly_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tly_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tly_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tly_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tly_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tly_div_tly(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tly_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tly_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tly_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tly_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tly_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tly_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tly_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tly_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tly_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tly_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tly_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tly_to_tlmon(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tly_to_tlym(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
void tlym_add(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlym_avg(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_avg_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_avg_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_avg_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_avg_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlym_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlym_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlym_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the interval routines are not built yet
void tlym_div_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlym_div_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlym_div_tlym(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlym_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlym_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlym_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlym_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the interval routines are not built yet
void tlym_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlym_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlym_max(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_max_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_max_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_max_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_min(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_min_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_min_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_min_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_mul_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlym_mul_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlym_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the interval routines are not built yet
void tlym_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the interval routines are not built yet
void tlym_sum(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_sum_final(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_sum_ini(void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_sum_merge(void*, void*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_sum_result(void*, OMVar*) { interim_unsupported(); }  // interim: the interval routines are not built yet
void tlym_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the interval routines are not built yet
void tlym_to_tly(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the interval routines are not built yet
