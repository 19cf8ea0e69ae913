// interim_datetime.cpp: stand-in bodies of the date and time routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

void bin_to_dtz(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the date and time routines are not built yet
void datetimez_add_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_add_months(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_add_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_add_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_add_tlh(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_add_tlym(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_adddate_tld(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_adddate_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_adddate_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_adddate_tlh(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_adddate_tlym(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_addtime_tld(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_addtime_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_addtime_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_addtime_tlh(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_addtime_tlym(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_between00(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the date and time routines are not built yet
void datetimez_between01(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the date and time routines are not built yet
void datetimez_between10(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the date and time routines are not built yet
void datetimez_between11(OMVar* args, OMVar* result) { interim_builtin(args, 3, result, 'U'); }  // interim: the date and time routines are not built yet
int datetimez_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_date(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_date_add_tld(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_date_add_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_date_add_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_date_add_tlh(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_date_add_tlym(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_date_format(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_date_sub_tld(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_date_sub_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_date_sub_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_date_sub_tlh(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_date_sub_tlym(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_datediff(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_day(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_dayname(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_dayofmonth(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the date and time routines are not built yet
void datetimez_extract_day(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_extract_hour(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_extract_minute(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_extract_month(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_extract_second(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_extract_year(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_g_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the date and time routines are not built yet
void datetimez_ge_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the date and time routines are not built yet
void datetimez_getdate(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_getday(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_gethour(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_getminute(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_getmonth(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_getsecond(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_gettime(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_getyear(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_hour(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_l_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the date and time routines are not built yet
void datetimez_last_day(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_le_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the date and time routines are not built yet
void datetimez_max(void*, OMVar*) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_max_final(void*) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_max_ini(void*) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_max_merge(void*, void*) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_max_result(void*, OMVar*) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_microsecond(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_min(void*, OMVar*) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_min_final(void*) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_min_ini(void*) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_min_merge(void*, void*) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_min_result(void*, OMVar*) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_minute(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_month(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_months_between(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the date and time routines are not built yet
void datetimez_next_day_int(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_next_day_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the date and time routines are not built yet
void datetimez_overlaps_datetimez_datetimez_datetimez(OMVar* args, OMVar* result) { interim_builtin(args, 4, result, 'U'); }  // interim: the date and time routines are not built yet
void datetimez_overlaps_tlds_datetimez_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 4, result, 'U'); }  // interim: the date and time routines are not built yet
void datetimez_quarter(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_round(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_round_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_second(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_strof(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_strof_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_sub(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_sub_double(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_sub_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_sub_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_sub_tlh(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_sub_tlym(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_subdate_tld(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_subdate_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_subdate_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_subdate_tlh(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_subdate_tlym(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_subtime_tld(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_subtime_tldm(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_subtime_tlds(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_subtime_tlh(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_subtime_tlym(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_time(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_timediff(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_to_char(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_to_char_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_to_days(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_to_nchar(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_to_nchar_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_to_seconds(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_trunc(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_trunc_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_weekday(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void datetimez_year(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the date and time routines are not built yet
void dt_to_dtz(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the date and time routines are not built yet
TType* make_type_date() { return make_sys_type_from_def(10); }  // interim: the date and time routines are not built yet
TType* make_type_datetime() { return make_sys_type_from_def(13); }  // interim: the date and time routines are not built yet
TType* make_type_datetimez() { return make_sys_type_from_def(14); }  // interim: the date and time routines are not built yet
