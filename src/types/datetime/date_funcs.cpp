// date_funcs.cpp: the functions over DATE and DATETIME values that read their fields
// (divisions toward minus infinity before 1970), week numbers, TRUNC/ROUND by unit,
// LAST_DAY, NEXT_DAY, MONTHS_BETWEEN and the counting functions (UNIX_TIMESTAMP,
// FROM_UNIXTIME, TO_DAYS, TO_SECONDS, FROM_DAYS, MAKEDATE, PERIOD_ADD, PERIOD_DIFF,
// GET_FORMAT). Design: types/datetime/README.md "DATE and DATETIME".
#include <string.h>
#include <strings.h>

#include "core/base/error.h"
#include "core/settings.h"
#include "registry_routines.h"
#include "types/charset.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_format_int.h"
#include "types/datetime/time_int.h"
#include "types/type_util.h"

using sv_time::any_null;

namespace {

// DATETIME arithmetic in this code works on a signed 64-bit count of microseconds from 1970-01-01,
// and DATE arithmetic on a signed 32-bit count of days from the same origin. Values before 1970
// are therefore negative in both.
constexpr int64_t US_DAY = CAL_US_PER_DAY, US_HOUR = 3600000000LL, US_MIN = 60000000LL, US_SEC = 1000000;

// C++ division truncates toward zero, so one is subtracted when there is a remainder whose sign
// differs from that of the divisor. For a = -1 and b = US_DAY the plain quotient is 0 and the
// result is -1; floor_mod then gives 86399999999, the last microsecond of the day before.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a % b < 0) != (b < 0) ? 1 : 0); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }
[[noreturn]] void out_of_range() {
    om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    // The raise is relied on to leave the function: control coming back here would be undefined
    // behaviour. Callers use this as an expression that ends their path and write no return after
    // it.
    __builtin_unreachable();
}

void set_i4(OMVar* r, int32_t x) {
    var_set_fixed(r, 4);
    // The full 8-byte slot is cleared before the narrower write, so no bytes of an earlier value
    // stay behind the 4-byte result.
    r->val.i8 = 0;
    r->val.i4 = x;
}
void set_tiny(OMVar* r, int x) {
    var_set_fixed(r, 1);
    r->val.i8 = 0;
    r->val.i1 = static_cast<int8_t>(x);
}
void set_r8(OMVar* r, double x) {
    var_set_fixed(r, 8);
    r->val.r8 = x;
}
void set_text(OMVar* r, const char* s) { var_set_bytes(r, s, static_cast<uint32_t>(strlen(s))); }
// A true return means the result is already NULL and the caller must stop. The count n sets which
// leading arguments are tested; a caller passes a smaller n when a NULL in a later argument has
// its own meaning, as the week functions do.
bool null_result(const OMVar* args, int n, OMVar* r) {
    if (!any_null(args, n)) return false;
    var_set_null(r);
    return true;
}

// The record of args[0]: a DATE cell (4 bytes) or a DATETIME cell.
tagDateTime split(const OMVar* v, bool is_dt) {
    // Starting from a zeroed record keeps each field defined, whatever the chosen decoder fills
    // in.
    tagDateTime t{};
    if (is_dt) dt2tm(v->val.i8, &t);
    else date2tm(v->val.i4, &t);
    return t;
}
// The value rebuilt from a record, as the type of the source.
void rebuild(OMVar* r, const tagDateTime& t, bool is_dt) {
    if (is_dt) var_set_i8(r, tm2dt(&t));
    else set_i4(r, tm2date(&t));
}
// The table is indexed by the month itself, 1 to 12, and February gains its extra day here, so
// callers need the year of the same record.
int month_len(int year, int month) { return month_days[month] + (month == 2 && cal_is_leap(year) ? 1 : 0); }
// Moves the record to the first day of the month months later (0 keeps the month).
void first_of_month(tagDateTime& t, int months) {
    // The month is made zero-based so that division carries into the year: December plus 1 gives k
    // = 12, hence year + 1 and month 1. The sum must not be negative, because / and % would then
    // truncate the wrong way; the lowest argument used is 1 - t.month, which gives k = 0, January.
    int k = t.month - 1 + months;
    t.year += k / 12;
    t.month = k % 12 + 1;
    t.day = 1;
    t.day_secs = 0;
    t.micros = 0;
}

enum Field { F_YEAR, F_MONTH, F_DAY, F_HOUR, F_MINUTE, F_SECOND, F_MICRO, F_YDAY, F_WDAY1, F_WEEKDAY, F_QUARTER };
int field_of(const OMVar* v, bool is_dt, Field f) {
    // Time fields are computed straight from the count without decoding a record. A DATE counts as
    // midnight, so its time fields are 0.
    int64_t us = is_dt ? v->val.i8 : 0;
    switch (f) {
    // The floored remainder keeps the hour within 0 to 23 before 1970 too: a count of -1 leaves
    // 86399999999, which gives hour 23.
    case F_HOUR: return static_cast<int>(floor_mod(us, US_DAY) / US_HOUR);
    case F_MINUTE: return static_cast<int>(floor_mod(us, US_HOUR) / US_MIN);
    case F_SECOND: return static_cast<int>(floor_mod(us, US_MIN) / US_SEC);
    case F_MICRO: return static_cast<int>(floor_mod(us, US_SEC));
    default: break;
    }
    tagDateTime t = split(v, is_dt);
    switch (f) {
    // Record years run through 0, while the returned field skips it: record year 0 comes out as
    // -1, and -1 as -2.
    case F_YEAR: return t.year > 0 ? t.year : t.year - 1;
    case F_MONTH: return t.month;
    case F_DAY: return t.day;
    case F_YDAY: return t.year_day;
    // The record counts weekdays from Sunday = 0; this form gives Sunday = 1 to Saturday = 7.
    case F_WDAY1: return t.week_day + 1;
    // Here the week starts on Monday = 0, so Sunday has to wrap round to 6.
    case F_WEEKDAY: return t.week_day == 0 ? 6 : t.week_day - 1;
    case F_QUARTER: {
        int n = t.year_day;
        // The limits are days of the year counted from 1. In a leap year the first quarter has 31
        // + 29 + 31 = 91 days, so day 91 is still in it and day 92 opens the second; in other
        // years each limit is one day earlier. The leap test takes the record year, not the
        // shifted year that F_YEAR returns.
        if (cal_is_leap(t.year)) return n < 92 ? 1 : n < 183 ? 2 : n < 275 ? 3 : 4;
        return n <= 90 ? 1 : n < 182 ? 2 : n < 274 ? 3 : 4;
    }
    default: return 0;
    }
}
void field(OMVar* a, OMVar* r, bool is_dt, Field f) {
    if (!null_result(a, 1, r)) set_i4(r, field_of(a, is_dt, f));
}

// ---------------------------------------------------------------- TRUNC / ROUND
[[noreturn]] void bad_unit(const char* unit) {
    om_raise(ERR_LVL_ERROR, ERR_BAD_FORMAT_STRING, unit);
    __builtin_unreachable();
}
// A cut of the count to a multiple of step (toward minus infinity); ROUND moves one step up
// when the remainder is above half a step.
int64_t cut_count(int64_t v, int64_t step, bool round) {
    // A remainder of exactly half a step stays down: noon rounded to the day keeps the same date,
    // and one microsecond later moves to the next.
    int64_t rem = floor_mod(v, step), base = v - rem;
    return round && rem > step / 2 ? base + step : base;
}
int64_t dt_cut(int64_t v, const char* unit, bool round) {
    // MINUTE has to be tested as a whole word before the switch, which looks at the first letter
    // alone and would take it as a month. Other units are accepted by that letter in either case.
    if (strcasecmp(unit, "MINUTE") == 0) return cut_count(v, US_MIN, round);
    switch (unit[0]) {
    case 'D':
    case 'd': return cut_count(v, US_DAY, round);
    case 'H':
    case 'h': return cut_count(v, US_HOUR, round);
    case 'S':
    case 's': return cut_count(v, US_SEC, round);
    case 'M':
    case 'm':
    case 'Y':
    case 'y': {
        tagDateTime t{};
        dt2tm(v, &t);
        if (unit[0] == 'M' || unit[0] == 'm') {
            // ROUND moves to the next month from day 16 on, whatever the length of the month.
            first_of_month(t, round && t.day >= 16 ? 1 : 0);
        } else {
            // From July on, ROUND goes to the next 1 January: month 7 passes 6, so k = 6 + 6 = 12
            // carries one year. Otherwise 1 - t.month leads back to January of the same year.
            first_of_month(t, round && t.month >= 7 ? 12 - t.month + 1 : 1 - t.month);
        }
        return tm2dt(&t);
    }
    default: bad_unit(unit);
    }
}
// A DATE has no time: D leaves it, H and S leave it for TRUNC but are refused by ROUND;
// either case of M is the month (a lowercase m is not minutes on a value without time).
int32_t date_cut(int32_t d, const char* unit, bool round) {
    switch (unit[0]) {
    case 'D':
    case 'd': return d;
    case 'H':
    case 'h':
    case 'S':
    case 's':
        if (round) bad_unit(unit);
        return d;
    case 'M':
    case 'm':
    case 'Y':
    case 'y': {
        tagDateTime t{};
        date2tm(d, &t);
        // The limits are those of dt_cut written another way, day 16 and July, so a DATE and a
        // DATETIME on the same day round to the same month or year. Keep the two in step.
        if (unit[0] == 'M' || unit[0] == 'm') first_of_month(t, round && t.day > 15 ? 1 : 0);
        else first_of_month(t, round && t.month > 6 ? 12 - t.month + 1 : 1 - t.month);
        return tm2date(&t);
    }
    default: bad_unit(unit);
    }
}
// With has_unit false there is no second argument to read, so neither the NULL test nor the unit
// copy may touch a[1]. The preset D then applies: a DATETIME is cut to a day boundary and a DATE
// comes back unchanged.
void cut(OMVar* a, OMVar* r, bool is_dt, bool round, bool has_unit) {
    if (null_result(a, has_unit ? 2 : 1, r)) return;
    char unit[32] = "D";
    if (has_unit) sv_time::text_arg31(&a[1], unit);
    if (is_dt) var_set_i8(r, dt_cut(a[0].val.i8, unit, round));
    else set_i4(r, date_cut(a[0].val.i4, unit, round));
}

// ---------------------------------------------------------------- NEXT_DAY
struct DayWord {
    const char* word;
    int day;
};
// The numbers follow week_day of the record, Sunday = 0. A word matches only at its full length,
// so the dot of a short form is required: "Mon." is found and "Mon" is not.
const DayWord day_words[] = {
    {"Friday", 5}, {"Fri.", 5},     {"Monday", 1}, {"Mon.", 1},      {"Sunday", 0},
    {"Sun.", 0},   {"Saturday", 6}, {"Sat.", 6},   {"St.", 6},       {"Tuesday", 2},
    {"Tues.", 2},  {"Thursday", 4}, {"Thurs.", 4}, {"Wednesday", 3}, {"Wed.", 3},
};
// The weekday (0 = Sunday) a name gives, or -1.
int weekday_of_name(const char* name, int len) {
    // The empty name is refused before its first byte is read below.
    if (len > 30 || len == 0) return -1;
    unsigned char c = static_cast<unsigned char>(name[0]);
    // The first byte selects the table: an ASCII start is looked up in the English words without
    // regard to case, any other start in week_days2.
    if (c < 0x80) {
        for (const DayWord& w : day_words)
            if (static_cast<int>(strlen(w.word)) == len && strncasecmp(w.word, name, static_cast<size_t>(len)) == 0)
                return w.day;
        return -1;
    }
    for (int i = 0; i < 7; i++) {
        int n = 0;
        // The table name is converted from UTF-8 to the character set given by lob_cur_cs() before
        // comparing, since the argument is matched byte for byte. The index in the table is the
        // weekday returned.
        const char* t = strconv(om_charset_utf8_general_ci, lob_cur_cs(), week_days2[i],
                                static_cast<int>(strlen(week_days2[i])), nullptr, 0, &n);
        if (n == len && memcmp(t, name, static_cast<size_t>(len)) == 0) return i;
    }
    return -1;
}
// A negative target is how both callers report an unusable day, and it becomes NULL.
void next_day(OMVar* a, OMVar* r, bool is_dt, int target) {
    if (target < 0) {
        var_set_null(r);
        return;
    }
    int w = split(&a[0], is_dt).week_day;
    // The step is 1 to 7, never 0, so the result is strictly later than the source. From a
    // Wednesday (3) to Monday (1) it is 1 - 3 + 7 = 5 days; from a Monday to Monday it is 7.
    int step = w < target ? target - w : target - w + 7;
    // Adding whole days to the count leaves the time of day as it was.
    if (is_dt) var_set_i8(r, a[0].val.i8 + step * US_DAY);
    else set_i4(r, a[0].val.i4 + step);
}
void next_day_str(OMVar* a, OMVar* r, bool is_dt) {
    if (null_result(a, 2, r)) return;
    next_day(a, r, is_dt, weekday_of_name(static_cast<const char*>(var_data(&a[1])), static_cast<int>(var_len(&a[1]))));
}
void next_day_int(OMVar* a, OMVar* r, bool is_dt) {
    if (null_result(a, 2, r)) return;
    int n = a[1].val.i4;
    // Day numbers 1 to 7 mean Sunday to Saturday and shift down to 0 to 6; any other number gives
    // NULL.
    next_day(a, r, is_dt, n >= 1 && n <= 7 ? n - 1 : -1);
}

void last_day(OMVar* a, OMVar* r, bool is_dt) {
    if (null_result(a, 1, r)) return;
    tagDateTime t = split(&a[0], is_dt);
    // Only the day is replaced, so the time fields of a DATETIME record go into the rebuilt value
    // unchanged.
    t.day = month_len(t.year, t.month);
    rebuild(r, t, is_dt);
}
void months_between(OMVar* a, OMVar* r, bool is_dt) {
    if (null_result(a, 2, r)) return;
    tagDateTime x = split(&a[0], is_dt), y = split(&a[1], is_dt);
    // Both days are divided by the month length of the second argument, so equal days cancel out
    // and leave whole months. For 2023-03-31 and 2023-02-28 the divisor is 28 and the result is 1
    // + 3/28, about 1.107. The time of day plays no part. The length is a double to avoid integer
    // division.
    double md = month_len(y.year, y.month);
    set_r8(r, (x.day / md + x.month + 12.0 * x.year) - (y.day / md + y.month + 12.0 * y.year));
}

// The caller must have ruled out a NULL date. With year_week the year set by week_of_year, which
// need not be the calendar year of the date, is joined to the week: 2023 and 1 give 202301.
// Without it the week alone goes into a one-byte result.
void week_result(OMVar* a, OMVar* r, unsigned bits, bool year_week) {
    tagDateTime t{};
    date2tm(a[0].val.i4, &t);
    unsigned year = 0;
    int week = week_of_year(t, bits, &year);
    if (year_week) set_i4(r, static_cast<int32_t>(year) * 100 + week);
    else set_tiny(r, week);
}
// A NULL mode counts as mode 0. For this to work, callers test only the date argument for NULL.
unsigned mode_of(const OMVar* v) { return var_is_null(v) ? 0u : static_cast<unsigned>(v->val.i4); }

int64_t to_days_of(const tagDateTime& t) { return days_from_00(t.year, t.month, t.day); }

}  // namespace

// ---------------------------------------------------------------- fields
void date_year(OMVar* a, OMVar* r) { field(a, r, false, F_YEAR); }
void date_getyear(OMVar* a, OMVar* r) { field(a, r, false, F_YEAR); }
void date_extract_year(OMVar* a, OMVar* r) { field(a, r, false, F_YEAR); }
void date_month(OMVar* a, OMVar* r) { field(a, r, false, F_MONTH); }
void date_getmonth(OMVar* a, OMVar* r) { field(a, r, false, F_MONTH); }
void date_extract_month(OMVar* a, OMVar* r) { field(a, r, false, F_MONTH); }
void date_day(OMVar* a, OMVar* r) { field(a, r, false, F_DAY); }
void date_dayofmonth(OMVar* a, OMVar* r) { field(a, r, false, F_DAY); }
void date_getday(OMVar* a, OMVar* r) { field(a, r, false, F_DAY); }
void date_extract_day(OMVar* a, OMVar* r) { field(a, r, false, F_DAY); }
void datetime_year(OMVar* a, OMVar* r) { field(a, r, true, F_YEAR); }
void datetime_getyear(OMVar* a, OMVar* r) { field(a, r, true, F_YEAR); }
void datetime_extract_year(OMVar* a, OMVar* r) { field(a, r, true, F_YEAR); }
void datetime_month(OMVar* a, OMVar* r) { field(a, r, true, F_MONTH); }
void datetime_getmonth(OMVar* a, OMVar* r) { field(a, r, true, F_MONTH); }
void datetime_extract_month(OMVar* a, OMVar* r) { field(a, r, true, F_MONTH); }
void datetime_day(OMVar* a, OMVar* r) { field(a, r, true, F_DAY); }
void datetime_dayofmonth(OMVar* a, OMVar* r) { field(a, r, true, F_DAY); }
void datetime_getday(OMVar* a, OMVar* r) { field(a, r, true, F_DAY); }
void datetime_extract_day(OMVar* a, OMVar* r) { field(a, r, true, F_DAY); }
void datetime_hour(OMVar* a, OMVar* r) { field(a, r, true, F_HOUR); }
void datetime_gethour(OMVar* a, OMVar* r) { field(a, r, true, F_HOUR); }
void datetime_extract_hour(OMVar* a, OMVar* r) { field(a, r, true, F_HOUR); }
void datetime_minute(OMVar* a, OMVar* r) { field(a, r, true, F_MINUTE); }
void datetime_getminute(OMVar* a, OMVar* r) { field(a, r, true, F_MINUTE); }
void datetime_extract_minute(OMVar* a, OMVar* r) { field(a, r, true, F_MINUTE); }
void datetime_second(OMVar* a, OMVar* r) { field(a, r, true, F_SECOND); }
void datetime_microsecond(OMVar* a, OMVar* r) { field(a, r, true, F_MICRO); }
void datetime_dayofyear(OMVar* a, OMVar* r) { field(a, r, true, F_YDAY); }
void datetime_dayofweek(OMVar* a, OMVar* r) { field(a, r, true, F_WDAY1); }
void datetime_weekday(OMVar* a, OMVar* r) { field(a, r, true, F_WEEKDAY); }
void datetime_quarter(OMVar* a, OMVar* r) { field(a, r, true, F_QUARTER); }
// Unlike datetime_second, this keeps the fraction: the microseconds within the minute are returned
// as a double, 56789000 as 56.789.
void datetime_getsecond(OMVar* a, OMVar* r) {
    if (!null_result(a, 1, r)) set_r8(r, static_cast<double>(floor_mod(a[0].val.i8, US_MIN)) / 1000000.0);
}
void datetime_extract_second(OMVar* a, OMVar* r) { datetime_getsecond(a, r); }
void datetime_monthname(OMVar* a, OMVar* r) {
    // The name table starts at index 0 for January, while record months start at 1.
    if (!null_result(a, 1, r)) set_text(r, month_name1[split(&a[0], true).month - 1]);
}
void datetime_dayname(OMVar* a, OMVar* r) {
    if (!null_result(a, 1, r)) set_text(r, week_days1[split(&a[0], true).week_day]);
}
void datetime_date(OMVar* a, OMVar* r) {
    // Flooring matters before 1970: an hour before the origin is -3600000000, which must give day
    // -1, where plain division would give day 0.
    if (!null_result(a, 1, r)) set_i4(r, static_cast<int32_t>(floor_div(a[0].val.i8, US_DAY)));
}
void datetime_getdate(OMVar* a, OMVar* r) { datetime_date(a, r); }
void datetime_time(OMVar* a, OMVar* r) {
    // The time is returned as milliseconds since midnight, at most 86399999, so it fits 32 bits;
    // the rest below a millisecond is dropped.
    if (!null_result(a, 1, r)) set_i4(r, static_cast<int32_t>(floor_mod(a[0].val.i8, US_DAY) / 1000));
}
void datetime_gettime(OMVar* a, OMVar* r) { datetime_time(a, r); }

// ---------------------------------------------------------------- weeks
void date_weekofyear(OMVar* a, OMVar* r) {
    // The bits are passed as they are, without calc_week_mode, so the result does not depend on
    // the default week format setting.
    if (!null_result(a, 1, r)) week_result(a, r, 3, false);
}
void date_week(OMVar* a, OMVar* r) {
    if (!null_result(a, 1, r)) week_result(a, r, calc_week_mode(static_cast<unsigned>(g_default_week_format)), false);
}
void date_week_int(OMVar* a, OMVar* r) {
    if (!null_result(a, 1, r)) week_result(a, r, calc_week_mode(mode_of(&a[1])), false);
}
void date_yearweek(OMVar* a, OMVar* r) {
    if (!null_result(a, 1, r)) week_result(a, r, calc_week_mode(0) | WEEK_YEAR, true);
}
void date_yearweek_int(OMVar* a, OMVar* r) {
    if (!null_result(a, 1, r)) week_result(a, r, calc_week_mode(mode_of(&a[1])) | WEEK_YEAR, true);
}

// ---------------------------------------------------------------- boundaries
void date_trunc(OMVar* a, OMVar* r) { cut(a, r, false, false, false); }
void date_round(OMVar* a, OMVar* r) { cut(a, r, false, true, false); }
void date_trunc_str(OMVar* a, OMVar* r) { cut(a, r, false, false, true); }
void date_round_str(OMVar* a, OMVar* r) { cut(a, r, false, true, true); }
void datetime_trunc(OMVar* a, OMVar* r) { cut(a, r, true, false, false); }
void datetime_round(OMVar* a, OMVar* r) { cut(a, r, true, true, false); }
void datetime_trunc_str(OMVar* a, OMVar* r) { cut(a, r, true, false, true); }
void datetime_round_str(OMVar* a, OMVar* r) { cut(a, r, true, true, true); }
void date_last_day(OMVar* a, OMVar* r) { last_day(a, r, false); }
void datetime_last_day(OMVar* a, OMVar* r) { last_day(a, r, true); }
void date_next_day_str(OMVar* a, OMVar* r) { next_day_str(a, r, false); }
void datetime_next_day_str(OMVar* a, OMVar* r) { next_day_str(a, r, true); }
void date_next_day_int(OMVar* a, OMVar* r) { next_day_int(a, r, false); }
void datetime_next_day_int(OMVar* a, OMVar* r) { next_day_int(a, r, true); }
void date_months_between(OMVar* a, OMVar* r) { months_between(a, r, false); }
void datetime_months_between(OMVar* a, OMVar* r) { months_between(a, r, true); }

// ---------------------------------------------------------------- counting
void date_unix_timestamp(OMVar* a, OMVar* r) {
    // The day number is widened before multiplying, because the milliseconds of only 25 days
    // already exceed 32 bits.
    if (!null_result(a, 1, r)) var_set_i8(r, int64_t{a[0].val.i4} * 86400000);
}
void datetime_unix_timestamp(OMVar* a, OMVar* r) {
    if (!null_result(a, 1, r)) var_set_i8(r, a[0].val.i8 / 1000);
}
void long_from_unixtime(OMVar* a, OMVar* r) {
    if (null_result(a, 1, r)) return;
    int64_t ms = a[0].val.i8;
    // The argument is in milliseconds. Checking the range first also keeps the multiplication by
    // 1000 far from 64-bit overflow.
    if (ms < 0 || ms > 253402300799999LL) var_set_null(r);
    else var_set_i8(r, ms * 1000);
}
void date_to_days(OMVar* a, OMVar* r) {
    if (!null_result(a, 1, r)) set_i4(r, static_cast<int32_t>(to_days_of(split(&a[0], false))));
}
void date_to_seconds(OMVar* a, OMVar* r) {
    if (!null_result(a, 1, r)) var_set_i8(r, to_days_of(split(&a[0], false)) * 86400);
}
void datetime_to_seconds(OMVar* a, OMVar* r) {
    if (null_result(a, 1, r)) return;
    tagDateTime t = split(&a[0], true);
    // Whole seconds of the day are added to the day count; microseconds are ignored.
    var_set_i8(r, to_days_of(t) * 86400 + t.day_secs);
}
void int_from_days(OMVar* a, OMVar* r) {
    if (null_result(a, 1, r)) return;
    int32_t n = a[0].val.i4;
    // The range is checked before the cast to unsigned, so a negative count cannot turn into a
    // huge one.
    if (n < 366 || n > 3652424) {
        var_set_null(r);
        return;
    }
    tagDateTime t{};
    make_date_from_days(t, static_cast<unsigned>(n));
    set_i4(r, tm2date(&t));
}
void int_makedate(OMVar* a, OMVar* r) {
    if (null_result(a, 2, r)) return;
    int32_t year = a[0].val.i4, n = a[1].val.i4;
    if (year < 0 || year > 9999 || n < 1) {
        var_set_null(r);
        return;
    }
    // Years below 100 are completed to fall in 1970 to 2069: 70 becomes 1970, 69 becomes 2069 and
    // 0 becomes 2000.
    if (year < 100) year += year + 1900 >= 1970 ? 1900 : 2000;
    tagDateTime t{};
    t.year = year;
    t.month = 1;
    t.day = 1;
    // The day may run past the end of the year: day 366 of 2023 gives 2024-01-01. The sum is
    // 64-bit, so a very large n reaches the range check intact instead of wrapping.
    int64_t d = int64_t{tm2date(&t)} + n - 1;
    if (d < -37243047 || d > 35804721) out_of_range();
    set_i4(r, static_cast<int32_t>(d));
}
// A month count back to a period; a period that would not fit an INTEGER raises 73.
namespace {
int32_t period_of(int64_t months) {
    // INT32_MAX / 100 - 1 is 21474835, so the year times 100 plus a month still fits 32 bits. The
    // check must come before the cast.
    if (months < 0 || months / 12 > INT32_MAX / 100 - 1) out_of_range();
    return mon_to_ym(static_cast<int32_t>(months));
}
}  // namespace
void int_period_add(OMVar* a, OMVar* r) {
    if (null_result(a, 2, r)) return;
    int32_t p = a[0].val.i4;
    // The last two digits must be a month from 1 to 12. The remainder of a negative period is zero
    // or negative, so those give NULL as well.
    if (p == 0 || p % 100 < 1 || p % 100 > 12) {
        var_set_null(r);
        return;
    }
    set_i4(r, period_of(int64_t{ym_to_mon(p)} + a[1].val.i4));
}
void int_period_diff(OMVar* a, OMVar* r) {
    if (null_result(a, 2, r)) return;
    // Widening the first operand makes the subtraction 64-bit, so the range check sees the true
    // difference.
    int64_t d = int64_t{ym_to_mon(a[0].val.i4)} - ym_to_mon(a[1].val.i4);
    if (d < INT32_MIN || d > INT32_MAX) out_of_range();
    set_i4(r, static_cast<int32_t>(d));
}
void int_get_format(OMVar* a, OMVar* r) {
    if (null_result(a, 2, r)) return;
    int kind = a[0].val.i4;
    const char* name = static_cast<const char*>(var_data(&a[1]));
    size_t len = var_len(&a[1]);
    // The kind is part of the loop condition: outside 0 to 2 no row is visited and the result is
    // NULL, as for an unknown name. The table ends at a row with a null name. Lengths are compared
    // first because the argument carries its own length and a prefix must not match.
    for (const FmtTabRow* row = fmt_tab; row->name && kind >= 0 && kind <= 2; row++)
        if (strlen(row->name) == len && strncasecmp(row->name, name, len) == 0) {
            set_text(r, kind == 0 ? row->date : kind == 1 ? row->datetime : row->time);
            return;
        }
    var_set_null(r);
}
