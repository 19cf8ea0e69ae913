// date.cpp: the DATE (int32 days since 1970-01-01) and DATETIME (int64 microseconds since
// 1970-01-01 00:00:00) values: comparisons, BETWEEN, raw comparators, MIN/MAX, OVERLAPS,
// arithmetic with intervals, numbers of days and each other, the month arithmetic,
// ADD_MONTHS, TIMESTAMPADD/TIMESTAMPDIFF, the converters between the two types and from
// BINARY, and the wire writers. No count ever wraps: every sum and product is checked and
// raises ERR_DATA_LEN. Design: types/datetime/README.md "DATE and DATETIME".
#include <math.h>
#include <string.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/containers/xstring.h"
#include "registry_routines.h"
#include "types/datetime/calendar.h"
#include "types/datetime/date_types.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/time_int.h"
#include "types/datetime/wire_text.h"
#include "types/scalar/decimal.h"

using sv_time::any_null;

namespace {

// The range the checked operators admit: years -99998 to 99999.
constexpr int64_t DATE_LO = -37243047, DATE_HI = 35804721;
// DATETIME limits are the DATE limits in microseconds: DT_LO is midnight of DATE_LO, and DT_HI is
// the last microsecond of DATE_HI, (35804721 + 1) x 86400000000 - 1. A change to one pair must be
// carried to the other.
constexpr int64_t DT_LO = -3217799260800000000LL, DT_HI = 3093527980799999999LL;
constexpr int64_t US_DAY = CAL_US_PER_DAY, US_HOUR = 3600000000LL, US_MIN = 60000000LL;
// Bounds the year on both sides in all three month-moving helpers. It is tested before the year is
// narrowed to int32 and before the day number is rebuilt.
constexpr int64_t YEAR_LIMIT = 99999;

// Shared exit of the range and overflow checks. The noreturn mark lets callers use a result right
// after the check, which relies on om_raise not coming back at ERR_LVL_ERROR.
[[noreturn]] void out_of_range() {
    om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    __builtin_unreachable();
}
// Takes 64 bits so that the caller can form a sum of int32 values without wrapping and have it
// tested here before it is narrowed.
int32_t checked_date(int64_t d) {
    if (d < DATE_LO || d > DATE_HI) out_of_range();
    return static_cast<int32_t>(d);
}
int64_t checked_dt(int64_t v) {
    if (v < DT_LO || v > DT_HI) out_of_range();
    return v;
}
// The builtin reports overflow instead of wrapping. Only the 64-bit limit is tested here; a caller
// that needs the DATETIME range passes the sum on to checked_dt.
int64_t add_or_raise(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) out_of_range();
    return r;
}
int64_t mul_or_raise(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) out_of_range();
    return r;
}
// Division rounded toward minus infinity, where C++ rounds toward zero. For -1 / 86400000000 the
// quotient is 0 and the remainder -1, whose sign differs from the divisor's, so the result is -1:
// the microsecond before 1970 belongs to day -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a % b < 0) != (b < 0) ? 1 : 0); }

// Zeroes the eight-byte slot before storing the four-byte day, so the bytes beyond the int32 never
// keep remains of an earlier value.
void set_date(OMVar* r, int32_t d) {
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.i4 = d;
}
// True means NULL has already been written to the result and the caller must return without
// reading the operands.
bool null_result(const OMVar* args, int n, OMVar* r) {
    if (!any_null(args, n)) return false;
    var_set_null(r);
    return true;
}
// Midnight of the day as a DATETIME count. The plain product fits in 64 bits for days within
// ±106751991, which covers DATE_LO..DATE_HI with room to spare.
int64_t date_us(int32_t d) { return int64_t{d} * US_DAY; }

// ---------------------------------------------------------------- ordering
template <typename T>
int sign_cmp(T a, T b) {
    // Compares instead of subtracting, because the difference of two far-apart counts could
    // overflow and turn the sign around.
    return a < b ? -1 : a > b ? 1 : 0;
}
int cmp_date_args(const OMVar* a) { return sign_cmp(a[0].val.i4, a[1].val.i4); }
int cmp_dt_args(const OMVar* a) { return sign_cmp(a[0].val.i8, a[1].val.i8); }

// Turns one three-way result into the answer for an operator, so the six operators of both types
// share a single ordering.
bool cmp_holds(int c, sv_time::TimeCmp op) {
    switch (op) {
    case sv_time::TC_EQ: return c == 0;
    case sv_time::TC_NE: return c != 0;
    case sv_time::TC_LT: return c < 0;
    case sv_time::TC_LE: return c <= 0;
    case sv_time::TC_GT: return c > 0;
    case sv_time::TC_GE: return c >= 0;
    }
    return false;
}
void compare(OMVar* args, OMVar* r, bool is_dt, sv_time::TimeCmp op) {
    // A NULL on either side makes the answer unknown for each operator, "<>" included.
    if (any_null(args, 2)) {
        var_set_unknown(r);
        return;
    }
    var_set_bool(r, cmp_holds(is_dt ? cmp_dt_args(args) : cmp_date_args(args), op));
}
void between(OMVar* args, OMVar* r, bool is_dt, bool low_incl, bool high_incl) {
    // One NULL among the three operands decides the result, even where the other bound alone would
    // rule the value out: 9 between NULL and 5 is unknown, not false.
    if (any_null(args, 3)) {
        var_set_unknown(r);
        return;
    }
    // DATE operands are widened to 64 bits so that the same bound test serves both types.
    int64_t x = is_dt ? args[0].val.i8 : args[0].val.i4;
    int64_t lo = is_dt ? args[1].val.i8 : args[1].val.i4;
    int64_t hi = is_dt ? args[2].val.i8 : args[2].val.i4;
    var_set_bool(r, (low_incl ? lo <= x : lo < x) && (high_incl ? x <= hi : x < hi));
}

// A missing value sorts after every value.
template <typename T>
int raw_cmp(const void* a, const void* b) {
    // Gives -1 when only b is missing, 1 when only a is missing and 0 when both are, so two
    // missing values tie.
    if (!a || !b) return a ? -1 : b ? 1 : 0;
    T x, y;
    // Copied with memcpy because the raw pointers carry no promise of alignment for T.
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return sign_cmp(x, y);
}

// MIN/MAX states: the value's bytes (host order), then the seen byte.
template <typename T>
void mm_take(void* st, const void* value, bool is_max) {
    uint8_t* p = static_cast<uint8_t*>(st);
    // The seen byte has to be tested first. A fresh state holds zero, which is also the valid day
    // 1970-01-01, and without this test it would win a MIN over later dates.
    if (p[sizeof(T)]) {
        T cur, x;
        memcpy(&cur, p, sizeof cur);
        memcpy(&x, value, sizeof x);
        // On a tie the current value stays, so the state is rewritten only by a strictly better
        // value.
        if (is_max ? x <= cur : x >= cur) return;
    }
    memcpy(p, value, sizeof(T));
    p[sizeof(T)] = 1;
}
template <typename T>
void mm_step(void* st, OMVar* v, bool is_max) {
    // NULL input is skipped and leaves the seen byte alone, so a group made up of NULLs ends as
    // NULL in mm_result.
    if (!var_is_null(v)) mm_take<T>(st, var_data(v), is_max);
}
template <typename T>
void mm_merge(void* st, void* other, bool is_max) {
    // A state begins with its value bytes, so the other state's pointer can be passed on as the
    // value itself. An empty partial state is ignored; otherwise its zero bytes would be taken for
    // a real date.
    if (static_cast<const uint8_t*>(other)[sizeof(T)]) mm_take<T>(st, other, is_max);
}
template <typename T>
void mm_result(void* st, OMVar* r) {
    const uint8_t* p = static_cast<const uint8_t*>(st);
    if (!p[sizeof(T)]) {
        var_set_null(r);
        return;
    }
    var_set_fixed(r, sizeof(T));
    r->val.i8 = 0;
    memcpy(r->val.b, p, sizeof(T));
}

// ---------------------------------------------------------------- arithmetic
// Month arithmetic of INTERVAL YEAR TO MONTH: the day is limited to the new month.
void shift_months(tagDateTime& t, int64_t m) {
    // Limits the shift to 100000 years either way before any field is touched.
    if (m < -1200000 || m > 1200000) out_of_range();
    // Both / and % round toward zero, so m % 12 lies in -11..11 and the month in -10..23, and one
    // correction by 12 is enough. Five months back from 2024-03: -5 / 12 is 0, month 3 - 5 = -2,
    // which becomes month 10 of 2023.
    int64_t year = t.year + m / 12, month = t.month + m % 12;
    if (month <= 0) {
        month += 12;
        year--;
    } else if (month > 12) {
        month -= 12;
        year++;
    }
    // A bad year raises ERR_VALUE_OUT_OF_RANGE here, whereas a shift that is too large raises
    // ERR_DATA_LEN above. Callers can tell the two apart.
    if (year < -YEAR_LIMIT || year > YEAR_LIMIT) om_raise(ERR_LVL_ERROR, ERR_VALUE_OUT_OF_RANGE);
    t.year = static_cast<int32_t>(year);
    t.month = static_cast<int32_t>(month);
    // month_days holds 28 for February, so the leap day is added by hand, using the new year and
    // not the old one. 2024-01-31 plus one month becomes 2024-02-29; 2023-01-31 becomes
    // 2023-02-28.
    int last = month_days[t.month] + (t.month == 2 && cal_is_leap(t.year) ? 1 : 0);
    if (t.day > last) t.day = last;
}
// Split, shift, rebuild. date2tm raises for a start day beyond 9999-12-31, but the result may lie
// later, up to the year limit of shift_months.
int32_t date_plus_months(int32_t d, int64_t m) {
    tagDateTime t{};
    date2tm(d, &t);
    shift_months(t, m);
    return tm2date(&t);
}
// The time of day passes through untouched: dt2tm puts it in day_secs and micros, shift_months
// changes only year, month and day, and tm2dt adds it back.
int64_t dt_plus_months(int64_t v, int64_t m) {
    tagDateTime t{};
    dt2tm(v, &t);
    shift_months(t, m);
    return tm2dt(&t);
}

// ADD_MONTHS: the month moves by floor division; the day is limited to the new month (no
// last-day rule). A year beyond ±99999 raises 73, for DATE as for DATETIME, so neither the
// count nor the rebuilt day number can wrap.
void add_months_tm(tagDateTime& t, int64_t n) {
    // Counts the month from 0 so that floor division gives the year step directly. January minus
    // one month: k = -1, floor_div gives -1, so the year drops by one and the month is -1 + 12 + 1
    // = 12.
    int64_t k = t.month - 1 + n;
    int64_t year = t.year + floor_div(k, 12);
    if (year < -YEAR_LIMIT || year > YEAR_LIMIT) out_of_range();
    t.year = static_cast<int32_t>(year);
    t.month = static_cast<int32_t>(k - floor_div(k, 12) * 12 + 1);
    int last = month_days[t.month] + (t.month == 2 && cal_is_leap(t.year) ? 1 : 0);
    if (t.day > last) t.day = last;
}

// DATE ± a count of microseconds (the result is a DATETIME, unchecked as the type's table
// gives it, but never wrapped).
void date_plus_us(OMVar* args, OMVar* r, int64_t us, int sign) {
    // A subtraction multiplies by -1 through the checked helper, since the lowest int64 has no
    // positive counterpart and a bare minus would overflow.
    var_set_i8(r, add_or_raise(date_us(args[0].val.i4), sign > 0 ? us : mul_or_raise(us, -1)));
}
void dt_plus_us(OMVar* args, OMVar* r, int64_t us, int sign) {
    // Unlike date_plus_us, the sum must also lie within DT_LO..DT_HI.
    var_set_i8(r, checked_dt(add_or_raise(args[0].val.i8, sign > 0 ? us : mul_or_raise(us, -1))));
}
// Days as a DOUBLE in microseconds, truncated toward zero; not a finite number raises 73.
int64_t double_days_us(double days) {
    double x = trunc(days * static_cast<double>(US_DAY));
    // The test is written as a negated conjunction because NaN fails both comparisons and so
    // raises too. It must come before the cast, which is undefined for a double outside int64;
    // 9.2e18 lies just below that limit. For 1.5 days the result is 129600000000.
    if (!(x > -9.2e18 && x < 9.2e18)) out_of_range();
    return static_cast<int64_t>(x);
}

using DateOp = void (*)(OMVar* args, OMVar* r, int sign);
// Deals with NULL once for all the op_ routines, which therefore read both operands without
// testing them.
void run2(OMVar* args, OMVar* r, DateOp op, int sign) {
    if (!null_result(args, 2, r)) op(args, r, sign);
}

// The sign is applied in 64 bits, so subtracting the lowest int32 does not overflow before
// checked_date sees the sum.
void op_date_days(OMVar* a, OMVar* r, int s) {
    set_date(r, checked_date(int64_t{a[0].val.i4} + int64_t{s} * a[1].val.i4));
}
void op_date_ds(OMVar* a, OMVar* r, int s) { date_plus_us(a, r, a[1].val.i8, s); }
void op_date_dm(OMVar* a, OMVar* r, int s) { date_plus_us(a, r, int64_t{a[1].val.i4} * US_MIN, s); }
// An int32 number of hours times US_HOUR stays below 7.74e18 in magnitude, so this product cannot
// overflow; the sum is checked in date_plus_us.
void op_date_h(OMVar* a, OMVar* r, int s) { date_plus_us(a, r, int64_t{a[1].val.i4} * US_HOUR, s); }
void op_date_double(OMVar* a, OMVar* r, int s) { date_plus_us(a, r, double_days_us(a[1].val.r8), s); }
void op_date_ym(OMVar* a, OMVar* r, int s) { set_date(r, date_plus_months(a[0].val.i4, int64_t{s} * a[1].val.i4)); }
void op_dt_us(OMVar* a, OMVar* r, int s) { dt_plus_us(a, r, a[1].val.i8, s); }
void op_dt_days(OMVar* a, OMVar* r, int s) { dt_plus_us(a, r, int64_t{a[1].val.i4} * US_DAY, s); }
void op_dt_h(OMVar* a, OMVar* r, int s) { dt_plus_us(a, r, int64_t{a[1].val.i4} * US_HOUR, s); }
void op_dt_dm(OMVar* a, OMVar* r, int s) { dt_plus_us(a, r, int64_t{a[1].val.i4} * US_MIN, s); }
void op_dt_double(OMVar* a, OMVar* r, int s) {
    double days = a[1].val.r8;
    // Limits the operand to 36500000 days, about 3.15e18 microseconds, before it is converted. NaN
    // fails both comparisons and raises as well.
    if (!(days >= -36500000.0 && days <= 36500000.0)) out_of_range();
    dt_plus_us(a, r, double_days_us(days), s);
}
void op_dt_ym(OMVar* a, OMVar* r, int s) { var_set_i8(r, dt_plus_months(a[0].val.i8, int64_t{s} * a[1].val.i4)); }

// TIMESTAMPADD's month units: the month brought into 1..12 by whole years; the day is not
// limited, so the rebuild carries surplus days into the next month.
bool stamp_months(int unit, int64_t n, int64_t* months) {
    // Units 0, 1 and 2 are year, quarter and month. False means the unit is not counted in months,
    // and stamp_add then tries stamp_unit_us.
    switch (unit) {
    case 0: *months = mul_or_raise(n, 12); return true;
    case 1: *months = mul_or_raise(n, 3); return true;
    case 2: *months = n; return true;
    default: return false;
    }
}
// Length of the fixed units, from the week (3) down to the microsecond (9). The 0 for other units
// doubles as the "unknown" mark, which callers must test before they divide by it.
int64_t stamp_unit_us(int unit) {
    switch (unit) {
    case 3: return 7 * US_DAY;
    case 4: return US_DAY;
    case 5: return US_HOUR;
    case 6: return US_MIN;
    case 7: return 1000000;
    case 9: return 1;
    default: return 0;
    }
}
// The DATETIME count of t moved by months, day not limited; a year beyond ±99999 raises 73.
int64_t stamp_move_months(tagDateTime t, int64_t months) {
    // Same zero-based month count as in add_months_tm, but with checked sums, because the count
    // may already be a year or quarter number multiplied up.
    int64_t k = add_or_raise(t.month - 1, months);
    int64_t year = add_or_raise(t.year, floor_div(k, 12));
    if (year < -YEAR_LIMIT || year > YEAR_LIMIT) out_of_range();
    t.year = static_cast<int32_t>(year);
    t.month = static_cast<int32_t>(k - floor_div(k, 12) * 12 + 1);
    // tm2dt carries the surplus days: 2023-01-31 plus one month is rebuilt as 31 February, day 31
    // + 31 - 1 = 61 of the year counted from 0, which is 2023-03-03. The INTERVAL arithmetic in
    // shift_months would give 2023-02-28.
    return tm2dt(&t);
}
// TIMESTAMPADD on a DATETIME count; false for a unit it does not know (NULL). A result
// outside the range raises 73.
bool stamp_add(int unit, int64_t n, int64_t v, bool date_only, int64_t* out) {
    int64_t months;
    if (stamp_months(unit, n, &months)) {
        tagDateTime t{};
        // dt2tm raises for a start after 9999-12-31. The fixed-length units below do not split the
        // value and have no such limit.
        dt2tm(v, &t);
        *out = checked_dt(stamp_move_months(t, months));
        return true;
    }
    int64_t unit_us = stamp_unit_us(unit);
    // A DATE accepts only weeks and days here, the month units having returned above. An hour or a
    // smaller unit gives false, which the caller turns into NULL.
    if (!unit_us || (date_only && unit > 4)) return false;
    *out = checked_dt(add_or_raise(v, mul_or_raise(n, unit_us)));
    return true;
}

// Counts from a to b, positive when b is later, and leaves the time of day out. From 2023-01-15 to
// 2023-03-14 month_diff gets 2 + 14/31 - 15/31, about 1.97, so one month. Years and quarters are
// cut from the whole months, so 7 months are 2 quarters.
int64_t stamp_diff_months(int unit, int64_t a, int64_t b) {
    tagDateTime ta{}, tb{};
    dt2tm(a, &ta);
    dt2tm(b, &tb);
    int64_t m = month_diff(ta, tb);
    return unit == 0 ? m / 12 : unit == 1 ? m / 3 : m;
}

void bin_to(OMVar* from, OMVar* to, uint32_t len) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    // The length must match exactly; a shorter or longer BINARY raises instead of being padded or
    // cut. The bytes are then taken as the count in host order.
    if (var_len(from) != len) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    var_set_fixed(to, len);
    to->val.i8 = 0;
    memcpy(to->val.b, var_data(from), len);
}

}  // namespace

// ---------------------------------------------------------------- comparisons
void date_e_cmp(OMVar* a, OMVar* r) { compare(a, r, false, sv_time::TC_EQ); }
void date_ne_cmp(OMVar* a, OMVar* r) { compare(a, r, false, sv_time::TC_NE); }
void date_l_cmp(OMVar* a, OMVar* r) { compare(a, r, false, sv_time::TC_LT); }
void date_le_cmp(OMVar* a, OMVar* r) { compare(a, r, false, sv_time::TC_LE); }
void date_g_cmp(OMVar* a, OMVar* r) { compare(a, r, false, sv_time::TC_GT); }
void date_ge_cmp(OMVar* a, OMVar* r) { compare(a, r, false, sv_time::TC_GE); }
// The true flag makes compare read the operands as 64-bit counts; the DATE versions above read 32
// bits.
void datetime_e_cmp(OMVar* a, OMVar* r) { compare(a, r, true, sv_time::TC_EQ); }
void datetime_ne_cmp(OMVar* a, OMVar* r) { compare(a, r, true, sv_time::TC_NE); }
void datetime_l_cmp(OMVar* a, OMVar* r) { compare(a, r, true, sv_time::TC_LT); }
void datetime_le_cmp(OMVar* a, OMVar* r) { compare(a, r, true, sv_time::TC_LE); }
void datetime_g_cmp(OMVar* a, OMVar* r) { compare(a, r, true, sv_time::TC_GT); }
void datetime_ge_cmp(OMVar* a, OMVar* r) { compare(a, r, true, sv_time::TC_GE); }
// The two digits tell whether the lower and the upper bound belong to the range: 01 leaves out the
// lower bound and admits the upper.
void date_between00(OMVar* a, OMVar* r) { between(a, r, false, false, false); }
void date_between01(OMVar* a, OMVar* r) { between(a, r, false, false, true); }
void date_between10(OMVar* a, OMVar* r) { between(a, r, false, true, false); }
void date_between11(OMVar* a, OMVar* r) { between(a, r, false, true, true); }
void dt_between00(OMVar* a, OMVar* r) { between(a, r, true, false, false); }
void dt_between01(OMVar* a, OMVar* r) { between(a, r, true, false, true); }
void dt_between10(OMVar* a, OMVar* r) { between(a, r, true, true, false); }
void dt_between11(OMVar* a, OMVar* r) { between(a, r, true, true, true); }

// The lengths are ignored: the operands must hold 4 bytes here and 8 bytes in datetime_cmp.
int date_cmp(const void* a, int, const void* b, int) { return raw_cmp<int32_t>(a, b); }
int datetime_cmp(const void* a, int, const void* b, int) { return raw_cmp<int64_t>(a, b); }
// A DATE (4 bytes) taken as its midnight against a DATETIME; missing values last.
int w_date_cmp_datetime_op(const void* a, int len_a, const void* b, int len_b) {
    if (!a || !b) return a ? -1 : b ? 1 : 0;
    // The length alone tells the types apart: 4 bytes are a DATE, anything else is read as an
    // 8-byte DATETIME. Either operand may be the DATE.
    auto us = [](const void* p, int len) {
        if (len == 4) {
            int32_t d;
            memcpy(&d, p, 4);
            return date_us(d);
        }
        int64_t v;
        memcpy(&v, p, 8);
        return v;
    };
    return sign_cmp(us(a, len_a), us(b, len_b));
}

// ---------------------------------------------------------------- MIN / MAX
void date_min_ini(void* st) { memset(st, 0, 5); }
// Five bytes are the int32 and its seen byte; the DATETIME states below need nine. The sizes must
// follow the layout used by mm_take.
void date_max_ini(void* st) { memset(st, 0, 5); }
void date_min(void* st, OMVar* v) { mm_step<int32_t>(st, v, false); }
void date_max(void* st, OMVar* v) { mm_step<int32_t>(st, v, true); }
// Nothing is left to finish: the state is complete after each step or merge, and the result
// routine reads it directly.
void date_min_final(void*) {}
void date_max_final(void*) {}
void date_min_merge(void* st, void* o) { mm_merge<int32_t>(st, o, false); }
void date_max_merge(void* st, void* o) { mm_merge<int32_t>(st, o, true); }
void date_min_result(void* st, OMVar* r) { mm_result<int32_t>(st, r); }
void date_max_result(void* st, OMVar* r) { mm_result<int32_t>(st, r); }
void datetime_min_ini(void* st) { memset(st, 0, 9); }
void datetime_max_ini(void* st) { memset(st, 0, 9); }
void datetime_min(void* st, OMVar* v) { mm_step<int64_t>(st, v, false); }
void datetime_max(void* st, OMVar* v) { mm_step<int64_t>(st, v, true); }
void datetime_min_final(void*) {}
void datetime_max_final(void*) {}
void datetime_min_merge(void* st, void* o) { mm_merge<int64_t>(st, o, false); }
void datetime_max_merge(void* st, void* o) { mm_merge<int64_t>(st, o, true); }
void datetime_min_result(void* st, OMVar* r) { mm_result<int64_t>(st, r); }
void datetime_max_result(void* st, OMVar* r) { mm_result<int64_t>(st, r); }

// ---------------------------------------------------------------- OVERLAPS
namespace {
void overlaps_ends(OMVar* args, OMVar* r, int64_t s1, int64_t e1, int64_t s2, int64_t e2) {
    (void)args;
    // Both ends count as part of a period, so periods that merely touch overlap: 1..5 and 5..9
    // give true, 1..4 and 5..9 false.
    var_set_bool(r, e1 >= s2 && e2 >= s1);
}
}  // namespace
// Operands are start, end, start, end. The two variants below replace each end by a length and
// work out the end first.
void _overlaps(OMVar* a, OMVar* r) {
    if (null_result(a, 4, r)) return;
    overlaps_ends(a, r, a[0].val.i8, a[1].val.i8, a[2].val.i8, a[3].val.i8);
}
void _overlaps1(OMVar* a, OMVar* r) {
    if (null_result(a, 4, r)) return;
    // Here the second and fourth operands are lengths in microseconds. An end outside the DATETIME
    // range raises instead of giving a truth value.
    int64_t e1 = checked_dt(add_or_raise(a[0].val.i8, a[1].val.i8));
    int64_t e2 = checked_dt(add_or_raise(a[2].val.i8, a[3].val.i8));
    overlaps_ends(a, r, a[0].val.i8, e1, a[2].val.i8, e2);
}
void _overlaps2(OMVar* a, OMVar* r) {
    if (null_result(a, 4, r)) return;
    // The lengths are months, so an end day is limited to its month: a period from 2023-01-31 of
    // one month ends on 2023-02-28.
    int64_t e1 = dt_plus_months(a[0].val.i8, a[1].val.i4);
    int64_t e2 = dt_plus_months(a[2].val.i8, a[3].val.i4);
    overlaps_ends(a, r, a[0].val.i8, e1, a[2].val.i8, e2);
}

// ---------------------------------------------------------------- arithmetic
// "+" and its methods (DATE_ADD, ADDDATE, ADDTIME) share one routine per operand types,
// and "-" with DATE_SUB, SUBDATE, SUBTIME likewise.
#define SV_DATE_OP(name, op, sign) \
    void name(OMVar* a, OMVar* r) { run2(a, r, op, sign); }
// The operation decides the result type as well: a DATE moved by whole days or months stays a
// DATE, while one moved by microseconds, minutes, hours or fractional days becomes a DATETIME.
SV_DATE_OP(date_add_tld, op_date_days, 1)
SV_DATE_OP(date_sub_tld, op_date_days, -1)
SV_DATE_OP(date_date_add_tld, op_date_days, 1)
SV_DATE_OP(date_date_sub_tld, op_date_days, -1)
SV_DATE_OP(date_adddate_tld, op_date_days, 1)
SV_DATE_OP(date_subdate_tld, op_date_days, -1)
SV_DATE_OP(date_addtime_tld, op_date_days, 1)
SV_DATE_OP(date_subtime_tld, op_date_days, -1)
SV_DATE_OP(date_adddate_int, op_date_days, 1)
SV_DATE_OP(date_subdate_int, op_date_days, -1)
SV_DATE_OP(date_add_tlds, op_date_ds, 1)
SV_DATE_OP(date_sub_tlds, op_date_ds, -1)
SV_DATE_OP(date_add_tldm, op_date_dm, 1)
SV_DATE_OP(date_sub_tldm, op_date_dm, -1)
SV_DATE_OP(date_add_tlh, op_date_h, 1)
SV_DATE_OP(date_sub_tlh, op_date_h, -1)
SV_DATE_OP(date_add_double, op_date_double, 1)
SV_DATE_OP(date_sub_double, op_date_double, -1)
SV_DATE_OP(date_add_tlym, op_date_ym, 1)
SV_DATE_OP(date_sub_tlym, op_date_ym, -1)
SV_DATE_OP(date_date_add_tlmon, op_date_ym, 1)
SV_DATE_OP(date_date_sub_tlmon, op_date_ym, -1)
SV_DATE_OP(date_adddate_tlmon, op_date_ym, 1)
SV_DATE_OP(date_subdate_tlmon, op_date_ym, -1)
SV_DATE_OP(date_addtime_tlmon, op_date_ym, 1)
SV_DATE_OP(date_subtime_tlmon, op_date_ym, -1)
SV_DATE_OP(datetime_add_tlds, op_dt_us, 1)
SV_DATE_OP(datetime_sub_tlds, op_dt_us, -1)
SV_DATE_OP(datetime_add_tlhs, op_dt_us, 1)
SV_DATE_OP(datetime_sub_tlhs, op_dt_us, -1)
SV_DATE_OP(datetime_date_add_tlds, op_dt_us, 1)
SV_DATE_OP(datetime_date_sub_tlds, op_dt_us, -1)
SV_DATE_OP(datetime_adddate_tlds, op_dt_us, 1)
SV_DATE_OP(datetime_subdate_tlds, op_dt_us, -1)
SV_DATE_OP(datetime_addtime_tlds, op_dt_us, 1)
SV_DATE_OP(datetime_subtime_tlds, op_dt_us, -1)
SV_DATE_OP(datetime_timestamp_tlhs, op_dt_us, 1)
SV_DATE_OP(datetime_add_tld, op_dt_days, 1)
SV_DATE_OP(datetime_sub_tld, op_dt_days, -1)
SV_DATE_OP(datetime_date_add_tld, op_dt_days, 1)
SV_DATE_OP(datetime_date_sub_tld, op_dt_days, -1)
SV_DATE_OP(datetime_adddate_tld, op_dt_days, 1)
SV_DATE_OP(datetime_subdate_tld, op_dt_days, -1)
SV_DATE_OP(datetime_addtime_tld, op_dt_days, 1)
SV_DATE_OP(datetime_subtime_tld, op_dt_days, -1)
SV_DATE_OP(datetime_add_tlh, op_dt_h, 1)
SV_DATE_OP(datetime_sub_tlh, op_dt_h, -1)
SV_DATE_OP(datetime_date_add_tlh, op_dt_h, 1)
SV_DATE_OP(datetime_date_sub_tlh, op_dt_h, -1)
SV_DATE_OP(datetime_adddate_tlh, op_dt_h, 1)
SV_DATE_OP(datetime_subdate_tlh, op_dt_h, -1)
SV_DATE_OP(datetime_addtime_tlh, op_dt_h, 1)
SV_DATE_OP(datetime_subtime_tlh, op_dt_h, -1)
SV_DATE_OP(datetime_add_tldm, op_dt_dm, 1)
SV_DATE_OP(datetime_sub_tldm, op_dt_dm, -1)
SV_DATE_OP(datetime_date_add_tldm, op_dt_dm, 1)
SV_DATE_OP(datetime_date_sub_tldm, op_dt_dm, -1)
SV_DATE_OP(datetime_adddate_tldm, op_dt_dm, 1)
SV_DATE_OP(datetime_subdate_tldm, op_dt_dm, -1)
SV_DATE_OP(datetime_addtime_tldm, op_dt_dm, 1)
SV_DATE_OP(datetime_subtime_tldm, op_dt_dm, -1)
SV_DATE_OP(datetime_add_double, op_dt_double, 1)
SV_DATE_OP(datetime_sub_double, op_dt_double, -1)
SV_DATE_OP(datetime_add_tlym, op_dt_ym, 1)
SV_DATE_OP(datetime_sub_tlym, op_dt_ym, -1)
SV_DATE_OP(datetime_date_add_tlmon, op_dt_ym, 1)
SV_DATE_OP(datetime_date_sub_tlmon, op_dt_ym, -1)
SV_DATE_OP(datetime_adddate_tlmon, op_dt_ym, 1)
SV_DATE_OP(datetime_subdate_tlmon, op_dt_ym, -1)
SV_DATE_OP(datetime_addtime_tlmon, op_dt_ym, 1)
SV_DATE_OP(datetime_subtime_tlmon, op_dt_ym, -1)
#undef SV_DATE_OP

void date_add_time(OMVar* a, OMVar* r) {
    // The factor 1000 brings the int32 time operand from milliseconds to the microseconds of a
    // DATETIME.
    if (!null_result(a, 2, r)) var_set_i8(r, date_us(a[0].val.i4) + int64_t{a[1].val.i4} * 1000);
}
void date_timestamp(OMVar* a, OMVar* r) { date_add_time(a, r); }
void datetime_timestamp(OMVar* a, OMVar* r) {
    if (!null_result(a, 1, r)) var_set_i8(r, a[0].val.i8);
}

void date_sub(OMVar* a, OMVar* r) {
    // The result is an interval in microseconds, not a number of days: neighbouring dates give
    // 86400000000. Dates within DATE_LO..DATE_HI lie at most 73047768 days apart, so the product
    // fits.
    if (!null_result(a, 2, r)) var_set_i8(r, (int64_t{a[0].val.i4} - a[1].val.i4) * US_DAY);
}
void date_sub_datetime(OMVar* a, OMVar* r) {
    // The subtraction is built from the checked negation and the checked sum, so an overflow in
    // either one raises.
    if (!null_result(a, 2, r)) var_set_i8(r, add_or_raise(date_us(a[0].val.i4), mul_or_raise(a[1].val.i8, -1)));
}
// DATETIME - DATETIME: the days as a NUMERIC, the scale chosen by the NUMERIC division.
void datetime_sub(OMVar* a, OMVar* r) {
    if (null_result(a, 2, r)) return;
    Decimal diff, day, q;
    // Divides the microsecond difference by one day in NUMERIC, so fractions of a day survive: 36
    // hours give 1.5. A status other than DEC_OK from any of the three calls raises ERR_DATA_LEN.
    if (i82numeric(add_or_raise(a[0].val.i8, mul_or_raise(a[1].val.i8, -1)), &diff, -1) != DEC_OK ||
        i82numeric(US_DAY, &day, -1) != DEC_OK || numeric_div(&diff, DEC_LEN, &day, DEC_LEN, &q) != DEC_OK)
        out_of_range();
    var_set_bytes(r, &q, static_cast<uint32_t>(numeric_trim_len(&q)));
}
// Whole months between two DATETIMEs by their year and month fields; days and times take
// no part (2020-03-01 - 2020-02-29 is one month). Fields reach at most year 9999, so the
// count always fits.
void dt_sub_dt_ym(OMVar* a, OMVar* r) {
    if (null_result(a, 2, r)) return;
    tagDateTime ta{}, tb{};
    dt2tm(a[0].val.i8, &ta);
    dt2tm(a[1].val.i8, &tb);
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.i4 = (ta.year * 12 + ta.month) - (tb.year * 12 + tb.month);
}
void date_datediff(OMVar* a, OMVar* r) {
    if (null_result(a, 2, r)) return;
    // First operand minus second, in 64 bits, since the difference of two int32 values may need 33
    // bits.
    int64_t d = int64_t{a[0].val.i4} - a[1].val.i4;
    if (d < INT32_MIN || d > INT32_MAX) out_of_range();
    // The value is a number of days, not a date; set_date serves because both are stored as a
    // four-byte integer.
    set_date(r, static_cast<int32_t>(d));
}
void datetime_timediff(OMVar* a, OMVar* r) {
    if (!null_result(a, 2, r)) var_set_i8(r, add_or_raise(a[0].val.i8, mul_or_raise(a[1].val.i8, -1)));
}

// The number of months has no limit of its own here; the year test in add_months_tm stops a shift
// that goes too far.
void date_add_months(OMVar* a, OMVar* r) {
    if (null_result(a, 2, r)) return;
    tagDateTime t{};
    date2tm(a[0].val.i4, &t);
    add_months_tm(t, a[1].val.i4);
    set_date(r, tm2date(&t));
}
void datetime_add_months(OMVar* a, OMVar* r) {
    if (null_result(a, 2, r)) return;
    int32_t n = a[1].val.i4;
    // A DATETIME moves by at most 10000 years in one call, a tighter limit than the DATE version
    // has; the year test in add_months_tm still applies afterwards.
    if (n < -120000 || n > 120000) out_of_range();
    tagDateTime t{};
    dt2tm(a[0].val.i8, &t);
    add_months_tm(t, n);
    var_set_i8(r, tm2dt(&t));
}

void int_timestampadd_int_date(OMVar* a, OMVar* r) {
    if (null_result(a, 3, r)) return;
    int64_t out;
    // The DATE travels as its midnight, and the units allowed for it move by whole days, so the
    // division by US_DAY below is exact.
    if (!stamp_add(a[0].val.i4, a[1].val.i4, date_us(a[2].val.i4), true, &out)) {
        var_set_null(r);
        return;
    }
    set_date(r, checked_date(floor_div(out, US_DAY)));
}
void int_timestampadd_int_datetime(OMVar* a, OMVar* r) {
    if (null_result(a, 3, r)) return;
    int64_t out;
    if (stamp_add(a[0].val.i4, a[1].val.i4, a[2].val.i8, false, &out)) var_set_i8(r, out);
    else var_set_null(r);
}
void int_timestampdiff_date_date(OMVar* a, OMVar* r) {
    if (null_result(a, 3, r)) return;
    int unit = a[0].val.i4;
    // Month units need the calendar and go through stamp_diff_months. A negative unit is turned
    // away here, inside the same branch, and gives NULL.
    if (unit <= 2) {
        if (unit < 0) var_set_null(r);
        else var_set_i8(r, stamp_diff_months(unit, date_us(a[1].val.i4), date_us(a[2].val.i4)));
        return;
    }
    // End minus start: the third operand less the second, so a later third operand gives a
    // positive result.
    int64_t d = int64_t{a[2].val.i4} - a[1].val.i4;
    int64_t unit_us = stamp_unit_us(unit);
    // Weeks have a branch of their own because US_DAY / unit_us would be 0 for them. For the other
    // units that quotient is the number of units in a day, such as 24 for hours, so two dates
    // three days apart give 72.
    if (!unit_us) var_set_null(r);
    else if (unit == 3) var_set_i8(r, d / 7);
    else var_set_i8(r, d * (US_DAY / unit_us));
}
void int_timestampdiff_datetime_datetime(OMVar* a, OMVar* r) {
    if (null_result(a, 3, r)) return;
    int unit = a[0].val.i4;
    if (unit >= 0 && unit <= 2) {
        var_set_i8(r, stamp_diff_months(unit, a[1].val.i8, a[2].val.i8));
        return;
    }
    // Negative units also end up here and get 0, hence NULL. The division further down rounds
    // toward zero: 90 minutes are 1 hour and -90 minutes are -1.
    int64_t unit_us = stamp_unit_us(unit);
    if (!unit_us) var_set_null(r);
    else var_set_i8(r, add_or_raise(a[2].val.i8, mul_or_raise(a[1].val.i8, -1)) / unit_us);
}

// ---------------------------------------------------------------- converters
void dt_to_date(OMVar* from, int32_t, OMVar* to) {
    // Floors so that times before 1970 keep their own day: -1 microsecond becomes day -1,
    // 1969-12-31, where plain division would give 1970-01-01.
    if (var_is_null(from)) var_set_null(to);
    else set_date(to, static_cast<int32_t>(floor_div(from->val.i8, US_DAY)));
}
void date_to_dt(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) var_set_null(to);
    else var_set_i8(to, date_us(from->val.i4));
}
void bin_to_date(OMVar* from, int32_t, OMVar* to) { bin_to(from, to, 4); }
void bin_to_dt(OMVar* from, int32_t, OMVar* to) { bin_to(from, to, 8); }

// ---------------------------------------------------------------- descriptors and wire
TType* make_type_date() { return new_sys_type(TYPE_DATE, "DATE", 4, 0, date_cmp, date_output); }
TType* make_type_datetime() { return new_sys_type(TYPE_DT, "DATETIME", 8, 0, datetime_cmp, datetime_output); }

void date_output(OMVar* v, DBC* c) {
    // NULL is sent as a 32-bit zero with nothing after it.
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    if (c->result_as_char) {
        char buf[DT_WIRE_TEXT_BUF];
        int n = date_wire_text(v->val.i4, buf);
        dbc_send_lv(c, buf, static_cast<uint32_t>(n));
        return;
    }
    uint8_t b[4];
    // The signed day count goes out in big-endian order whatever the host uses; the cast keeps the
    // bit pattern of days before 1970.
    put_u32be(b, static_cast<uint32_t>(v->val.i4));
    dbc_send_lv(c, b, 4);
}
// The typed form travels in milliseconds, rounded toward minus infinity.
void datetime_output(OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    if (c->result_as_char) {
        char buf[DT_WIRE_TEXT_BUF];
        int n = datetime_wire_text(v->val.i8, buf);
        dbc_send_lv(c, buf, static_cast<uint32_t>(n));
        return;
    }
    uint8_t b[8];
    // The last three digits of the microseconds do not reach the client in this form. Flooring
    // sends -1 microsecond as -1 millisecond, so a time before 1970 does not move forward to 0.
    put_u64be(b, static_cast<uint64_t>(floor_div(v->val.i8, 1000)));
    dbc_send_lv(c, b, 8);
}
