// dtz.cpp: the DATETIME WITH TIME ZONE type (10 bytes out of line: int64 UTC microseconds,
// int16 zone minutes): descriptor, comparator, wire writer, orderings and MIN/MAX by the
// instant, the instant arithmetic, the wall-clock functions and the converters from
// DATETIME and BINARY. Design: types/datetime/README.md "DATETIME WITH TIME ZONE".
#include <stdio.h>
#include <string.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/containers/xstring.h"
#include "registry_routines.h"
#include "types/datetime/calendar.h"
#include "types/datetime/date_types.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/time_int.h"
#include "types/datetime/wire_text.h"

using namespace sv_time;

namespace {

// Compares, computes with and converts values that pair a UTC instant in microseconds with a zone
// in minutes; the local time is the instant plus zone times 60,000,000. Most entry points test for
// NULL first, unpack the cell with dtz_of, hand plain DATETIME cells to an existing DATETIME
// routine and, where the answer is again a zoned value, pack it with dtz_set. Comparisons and
// interval arithmetic use the instant, while calendar functions use the local time. MIN and MAX
// share one 11-byte state, which the ini routine must clear before the first step or merge.
constexpr int64_t US_MIN = 60000000LL, US_SEC = 1000000LL;

[[noreturn]] void out_of_range() {
    // om_raise must not come back: the line after it promises the compiler that this point is
    // never reached, so a return here would be undefined behaviour.
    om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    __builtin_unreachable();
}

// Answers -1, 0 or 1 by comparing rather than subtracting, because the difference of two far-apart
// int64 instants could overflow.
int sign_cmp(int64_t x, int64_t y) { return (x > y) - (x < y); }

// The value as a DATETIME cell holding its instant or its wall-clock time.
OMVar dt_cell(int64_t us) {
    OMVar c{};
    var_set_i8(&c, us);
    return c;
}

// Comparisons and BETWEEN compare instants only; a NULL operand answers unknown.
void compare(OMVar* a, OMVar* r, TimeCmp op) {
    if (any_null(a, 2)) {
        var_set_unknown(r);
        return;
    }
    // The zone plays no part: 10:00 +08:00 and 02:00 +00:00 hold the same instant, so c is 0 and
    // TC_EQ holds.
    int c = sign_cmp(dtz_of(&a[0]).instant, dtz_of(&a[1]).instant);
    // The last branch stands for TC_GE, so an operator added to TimeCmp would be answered as >=
    // until it gets a branch of its own here.
    bool holds = op == TC_EQ   ? c == 0
                 : op == TC_NE ? c != 0
                 : op == TC_LT ? c < 0
                 : op == TC_LE ? c <= 0
                 : op == TC_GT ? c > 0
                               : c >= 0;
    var_set_bool(r, holds);
}
void between(OMVar* a, OMVar* r, bool low_incl, bool high_incl) {
    if (any_null(a, 3)) {
        var_set_unknown(r);
        return;
    }
    // Each bound is strict or inclusive by its own flag. When lo is greater than hi, no x passes
    // both tests and the answer is false; the bounds are not swapped.
    int64_t x = dtz_of(&a[0]).instant, lo = dtz_of(&a[1]).instant, hi = dtz_of(&a[2]).instant;
    var_set_bool(r, (low_incl ? lo <= x : lo < x) && (high_incl ? x <= hi : x < hi));
}

// An instant operation: the DATETIME routine f on the instant, the zone kept.
void on_instant(BuiltinFn f, OMVar* a, OMVar* r) {
    if (any_null(a, 2)) {
        var_set_null(r);
        return;
    }
    Dtz t = dtz_of(&a[0]);
    // The second operand, an interval or a number, goes through unchanged. For 10:00 +08:00 plus
    // one hour, f sees 02:00 and answers 03:00, which with the kept zone reads 11:00 +08:00.
    OMVar args[2] = {dt_cell(t.instant), a[1]};
    OMVar out{};
    f(args, &out);
    // f may answer NULL for operands that are not NULL; out.val.i8 holds an instant only when it
    // did not.
    if (var_is_null(&out)) var_set_null(r);
    else dtz_set(r, out.val.i8, t.zone);
}

// A wall-clock operation: the DATETIME routine f on the local time of the value at
// args[pos] (the other arguments as given). A DATETIME result is read as local time in the
// argument's zone; any other result is the answer.
void on_local(BuiltinFn f, OMVar* a, int n, int pos, bool gives_dtz, OMVar* r) {
    if (any_null(a, n)) {
        var_set_null(r);
        return;
    }
    Dtz t = dtz_of(&a[pos]);
    // Room for three arguments, so n must not exceed 3; the wrappers below pass 1, 2 or 3.
    OMVar args[3];
    for (int i = 0; i < n; i++) args[i] = a[i];
    // Replaces the zoned value in the copy only, after the loop, so the caller's argument cells
    // stay as they were.
    args[pos] = dt_cell(dtz_local(t));
    OMVar out{};
    f(args, &out);
    // A NULL answer takes this way out even when gives_dtz is set, since there is no local time in
    // it to turn back into an instant.
    if (!gives_dtz || var_is_null(&out)) {
        var_move(&out, r);
        return;
    }
    int64_t instant;
    // The reverse of dtz_local. With zone 480, a result of local midnight becomes 16:00 UTC of the
    // day before. A result near the end of the int64 range can overflow here, which raises instead
    // of wrapping.
    if (__builtin_sub_overflow(out.val.i8, int64_t{t.zone} * US_MIN, &instant)) out_of_range();
    dtz_set(r, instant, t.zone);
}

// The local times of two values as DATETIME cells.
void two_locals(OMVar* a, OMVar out[2]) {
    // Each value is shifted by its own zone, so two equal instants with different zones give
    // different cells.
    out[0] = dt_cell(dtz_local(dtz_of(&a[0])));
    out[1] = dt_cell(dtz_local(dtz_of(&a[1])));
}

// Division in C++ cuts toward zero, which would put the last day before the epoch into day 0. For
// -1 microsecond the quotient is 0 and the remainder negative, giving day -1; for exactly minus
// one day the remainder is 0 and the quotient -1 stands.
int64_t floor_day(int64_t us) { return us / CAL_US_PER_DAY - (us % CAL_US_PER_DAY < 0 ? 1 : 0); }

// MIN/MAX state: instant, zone, seen (11 bytes); an equal instant keeps the value held.
void mm_take(void* st, const void* value, bool is_max) {
    uint8_t* s = static_cast<uint8_t*>(st);
    // The byte after the value is the seen flag. While it is 0 the first ten bytes mean nothing
    // and the first value is taken without a comparison.
    if (s[DTZ_LEN]) {
        int c = sign_cmp(dtz_read(value).instant, dtz_read(s).instant);
        if (is_max ? c <= 0 : c >= 0) return;
    }
    memcpy(s, value, DTZ_LEN);
    s[DTZ_LEN] = 1;
}
void mm_step(void* st, OMVar* v, bool is_max) {
    // NULLs leave the state untouched, so a group of nothing but NULLs ends with the flag at 0 and
    // mm_result answers NULL.
    if (!var_is_null(v)) mm_take(st, var_data(v), is_max);
}
void mm_merge(void* st, void* other, bool is_max) {
    // The other state begins with the same ten bytes as a stored value, so it can be passed on as
    // one. An empty state has to be skipped, or its zero bytes would compete as a real instant.
    if (static_cast<const uint8_t*>(other)[DTZ_LEN]) mm_take(st, other, is_max);
}
void mm_result(void* st, OMVar* r) {
    const uint8_t* s = static_cast<const uint8_t*>(st);
    if (!s[DTZ_LEN]) var_set_null(r);
    else var_set_bytes(r, s, DTZ_LEN);
}

}  // namespace

// ---------------------------------------------------------------- value cells
namespace sv_time {
// Fixes the stored layout: instant in bytes 0..7, zone in bytes 8..9, both in the machine's byte
// order. The fields are copied one by one because a struct of both could carry padding.
void dtz_set(OMVar* r, int64_t instant, int16_t zone) {
    uint8_t b[DTZ_LEN];
    memcpy(b, &instant, 8);
    memcpy(b + 8, &zone, 2);
    var_set_bytes(r, b, DTZ_LEN);
}
int64_t dtz_local(const Dtz& t) {
    int64_t local;
    // An instant close to either end of the int64 range can leave it once the zone is added; that
    // raises ERR_DATA_LEN, so a caller never sees a wrapped local time.
    if (__builtin_add_overflow(t.instant, int64_t{t.zone} * US_MIN, &local)) out_of_range();
    return local;
}
void dtz_text(const void* value, XString& out, const char* format) {
    Dtz t = dtz_read(value);
    tagDateTime tm{};
    dt2tm(dtz_local(t), &tm);
    // The format models have no element for a zone, so the zone text is added after the formatted
    // text, whatever the format. If tm2str raises, the suffix is not reached.
    tm2str(tm, out, format);
    char suffix[16];
    zone_text(t.zone, suffix, sizeof suffix);
    out += suffix;
}
}  // namespace sv_time

// ---------------------------------------------------------------- descriptor, comparator, wire
TType* make_type_datetimez() {
    return new_sys_type(TYPE_DTZ, "DATETIME WITH TIME ZONE", DTZ_LEN, 0, datetimez_cmp, datetimez_output);
}

// Unlike the other date types, a missing value sorts before every value.
int datetimez_cmp(const void* a, int, const void* b, int) {
    // Yields 1 when only a is present, -1 when only b is and 0 when both are missing; past this
    // line both pointers can be read.
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    return sign_cmp(dtz_read(a).instant, dtz_read(b).instant);
}

void datetimez_output(OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        // NULL goes out as a bare length of 0, which a value cannot be mistaken for because its
        // binary form has length 10.
        dbc_send_u32be(c, 0);
        return;
    }
    if (c->result_as_char) {
        Dtz t = dtz_of(v);
        char buf[DT_WIRE_TEXT_BUF];
        int n = datetime_wire_text(dtz_local(t), buf);
        // The zone text is written directly behind the local time, with only the rest of the
        // buffer as its limit, and n grows to cover both parts.
        n += zone_text(t.zone, buf + n, sizeof buf - static_cast<size_t>(n));
        dbc_send_lv(c, buf, static_cast<uint32_t>(n));
        return;
    }
    Dtz t = dtz_of(v);
    uint8_t b[DTZ_LEN];
    // The wire form is big-endian, unlike the stored bytes, so the cell cannot be sent as it is.
    // The casts to unsigned keep the bit pattern of negative instants and zones.
    put_u64be(b, static_cast<uint64_t>(t.instant));
    put_u16be(b + 8, static_cast<uint16_t>(t.zone));
    dbc_send_lv(c, b, DTZ_LEN);
}

// ---------------------------------------------------------------- converters
// A DATETIME is wall-clock time in the server's zone.
void dt_to_dtz(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    int64_t instant;
    // g_sys_timez counts seconds, while the stored zone counts minutes. With 28800, a DATETIME of
    // 08:00 becomes the instant 00:00 and zone 480.
    if (__builtin_sub_overflow(from->val.i8, int64_t{g_sys_timez} * US_SEC, &instant)) out_of_range();
    dtz_set(to, instant, static_cast<int16_t>(g_sys_timez / 60));
}
void bin_to_dtz(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    // The ten bytes are taken in the stored layout that dtz_set writes, not in the big-endian wire
    // order.
    if (var_len(from) != DTZ_LEN) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    var_set_bytes(to, var_data(from), DTZ_LEN);
}

// ---------------------------------------------------------------- comparisons
void datetimez_e_cmp(OMVar* a, OMVar* r) { compare(a, r, TC_EQ); }
void datetimez_ne_cmp(OMVar* a, OMVar* r) { compare(a, r, TC_NE); }
void datetimez_l_cmp(OMVar* a, OMVar* r) { compare(a, r, TC_LT); }
void datetimez_le_cmp(OMVar* a, OMVar* r) { compare(a, r, TC_LE); }
void datetimez_g_cmp(OMVar* a, OMVar* r) { compare(a, r, TC_GT); }
void datetimez_ge_cmp(OMVar* a, OMVar* r) { compare(a, r, TC_GE); }
void datetimez_between00(OMVar* a, OMVar* r) { between(a, r, false, false); }
void datetimez_between01(OMVar* a, OMVar* r) { between(a, r, false, true); }
void datetimez_between10(OMVar* a, OMVar* r) { between(a, r, true, false); }
void datetimez_between11(OMVar* a, OMVar* r) { between(a, r, true, true); }

// ---------------------------------------------------------------- MIN / MAX
void datetimez_min_ini(void* s) { memset(s, 0, DTZ_LEN + 1); }
// Clears the value and the seen flag behind it, hence the extra byte; a flag left over from
// earlier use would make mm_take compare with garbage.
void datetimez_max_ini(void* s) { memset(s, 0, DTZ_LEN + 1); }
void datetimez_min(void* s, OMVar* v) { mm_step(s, v, false); }
void datetimez_max(void* s, OMVar* v) { mm_step(s, v, true); }
void datetimez_min_final(void*) {}
void datetimez_max_final(void*) {}
void datetimez_min_merge(void* s, void* o) { mm_merge(s, o, false); }
void datetimez_max_merge(void* s, void* o) { mm_merge(s, o, true); }
void datetimez_min_result(void* s, OMVar* r) { mm_result(s, r); }
void datetimez_max_result(void* s, OMVar* r) { mm_result(s, r); }

// ---------------------------------------------------------------- OVERLAPS (instants)
void datetimez_overlaps_datetimez_datetimez_datetimez(OMVar* a, OMVar* r) {
    if (any_null(a, 4)) {
        var_set_unknown(r);
        return;
    }
    OMVar c[4];
    // Both periods are given by their end points, so all four cells become instants and the
    // periods may be written in different zones.
    for (int i = 0; i < 4; i++) c[i] = dt_cell(dtz_of(&a[i]).instant);
    _overlaps(c, r);
}
void datetimez_overlaps_tlds_datetimez_tlds(OMVar* a, OMVar* r) {
    if (any_null(a, 4)) {
        var_set_unknown(r);
        return;
    }
    // Only the two starting points are zoned values; a[1] and a[3] are interval lengths and pass
    // through as they are.
    OMVar c[4] = {dt_cell(dtz_of(&a[0]).instant), a[1], dt_cell(dtz_of(&a[2]).instant), a[3]};
    _overlaps1(c, r);
}

// ---------------------------------------------------------------- arithmetic on the instant
// "+" and its methods share one routine per operand type, "-" and its methods likewise; the
// DATETIME routines check the interval and the resulting instant (ERR_DATA_LEN).
#define SV_DTZ_OP(name, dt_fn) \
    void name(OMVar* a, OMVar* r) { on_instant(dt_fn, a, r); }
// Year-to-month intervals also move the instant, not the local date. For 2024-03-01 02:00 +08:00
// the routine starts from 2024-02-29 18:00, whereas datetimez_add_months starts from the local 1
// March.
SV_DTZ_OP(datetimez_add_tlds, datetime_add_tlds)
SV_DTZ_OP(datetimez_sub_tlds, datetime_sub_tlds)
SV_DTZ_OP(datetimez_date_add_tlds, datetime_add_tlds)
SV_DTZ_OP(datetimez_date_sub_tlds, datetime_sub_tlds)
SV_DTZ_OP(datetimez_adddate_tlds, datetime_add_tlds)
SV_DTZ_OP(datetimez_subdate_tlds, datetime_sub_tlds)
SV_DTZ_OP(datetimez_addtime_tlds, datetime_add_tlds)
SV_DTZ_OP(datetimez_subtime_tlds, datetime_sub_tlds)
SV_DTZ_OP(datetimez_add_tlh, datetime_add_tlh)
SV_DTZ_OP(datetimez_sub_tlh, datetime_sub_tlh)
SV_DTZ_OP(datetimez_date_add_tlh, datetime_add_tlh)
SV_DTZ_OP(datetimez_date_sub_tlh, datetime_sub_tlh)
SV_DTZ_OP(datetimez_adddate_tlh, datetime_add_tlh)
SV_DTZ_OP(datetimez_subdate_tlh, datetime_sub_tlh)
SV_DTZ_OP(datetimez_addtime_tlh, datetime_add_tlh)
SV_DTZ_OP(datetimez_subtime_tlh, datetime_sub_tlh)
SV_DTZ_OP(datetimez_add_tldm, datetime_add_tldm)
SV_DTZ_OP(datetimez_sub_tldm, datetime_sub_tldm)
SV_DTZ_OP(datetimez_date_add_tldm, datetime_add_tldm)
SV_DTZ_OP(datetimez_date_sub_tldm, datetime_sub_tldm)
SV_DTZ_OP(datetimez_adddate_tldm, datetime_add_tldm)
SV_DTZ_OP(datetimez_subdate_tldm, datetime_sub_tldm)
SV_DTZ_OP(datetimez_addtime_tldm, datetime_add_tldm)
SV_DTZ_OP(datetimez_subtime_tldm, datetime_sub_tldm)
SV_DTZ_OP(datetimez_date_add_tld, datetime_add_tld)
SV_DTZ_OP(datetimez_date_sub_tld, datetime_sub_tld)
SV_DTZ_OP(datetimez_adddate_tld, datetime_add_tld)
SV_DTZ_OP(datetimez_subdate_tld, datetime_sub_tld)
SV_DTZ_OP(datetimez_addtime_tld, datetime_add_tld)
SV_DTZ_OP(datetimez_subtime_tld, datetime_sub_tld)
SV_DTZ_OP(datetimez_add_double, datetime_add_double)
SV_DTZ_OP(datetimez_sub_double, datetime_sub_double)
SV_DTZ_OP(datetimez_add_tlym, datetime_add_tlym)
SV_DTZ_OP(datetimez_sub_tlym, datetime_sub_tlym)
SV_DTZ_OP(datetimez_date_add_tlym, datetime_add_tlym)
SV_DTZ_OP(datetimez_date_sub_tlym, datetime_sub_tlym)
SV_DTZ_OP(datetimez_adddate_tlym, datetime_add_tlym)
SV_DTZ_OP(datetimez_subdate_tlym, datetime_sub_tlym)
SV_DTZ_OP(datetimez_addtime_tlym, datetime_add_tlym)
SV_DTZ_OP(datetimez_subtime_tlym, datetime_sub_tlym)
#undef SV_DTZ_OP

// DTZ - DTZ: the difference of the instants as INTERVAL DAY TO SECOND.
// Whole months between two values by the year and month of their instants (UTC).
void dtz_sub_dtz_ym(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) {
        var_set_null(r);
        return;
    }
    // A value can count for another month than its text shows: 2024-02-01 02:00 +08:00 enters as
    // 31 January.
    OMVar args[2] = {dt_cell(dtz_of(&a[0]).instant), dt_cell(dtz_of(&a[1]).instant)};
    dt_sub_dt_ym(args, r);
}
void datetimez_sub(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) {
        var_set_null(r);
        return;
    }
    int64_t d;
    // The zones drop out, so 10:00 +08:00 minus 02:00 +00:00 is 0. Instants of opposite sign can
    // differ by more than an int64 holds, which raises.
    if (__builtin_sub_overflow(dtz_of(&a[0]).instant, dtz_of(&a[1]).instant, &d)) out_of_range();
    var_set_i8(r, d);
}
// TIMEDIFF and DATEDIFF compare wall clocks.
void datetimez_timediff(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) {
        var_set_null(r);
        return;
    }
    OMVar l[2];
    // For 10:00 +08:00 and 02:00 +00:00 the routine gets 10:00 and 02:00, eight hours apart,
    // although datetimez_sub answers 0 for the same pair.
    two_locals(a, l);
    datetime_timediff(l, r);
}
void datetimez_datediff(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) {
        var_set_null(r);
        return;
    }
    // Counts midnights between the local dates, not spans of 24 hours. The instant 20:00 UTC is
    // the same day in zone 0 but the next day in zone 480, so this pair gives -1.
    int64_t d = floor_day(dtz_local(dtz_of(&a[0]))) - floor_day(dtz_local(dtz_of(&a[1])));
    if (d < INT32_MIN || d > INT32_MAX) out_of_range();
    var_set_fixed(r, 4);
    // Clears the wide member before the 4-byte result is written; the other way round the clearing
    // would wipe the result.
    r->val.i8 = 0;
    r->val.i4 = static_cast<int32_t>(d);
}
void datetimez_months_between(OMVar* a, OMVar* r) {
    if (any_null(a, 2)) {
        var_set_null(r);
        return;
    }
    OMVar l[2];
    two_locals(a, l);
    datetime_months_between(l, r);
}
void int_timestampdiff_datetimez_datetimez(OMVar* a, OMVar* r) {
    if (any_null(a, 3)) {
        var_set_null(r);
        return;
    }
    // a[0] is handed on untouched; the two values behind it are each read as local time in their
    // own zone.
    OMVar l[3] = {a[0], dt_cell(dtz_local(dtz_of(&a[1]))), dt_cell(dtz_local(dtz_of(&a[2])))};
    int_timestampdiff_datetime_datetime(l, r);
}

// ---------------------------------------------------------------- wall-clock functions
#define SV_DTZ_LOCAL(name, dt_fn, n, gives_dtz) \
    void name(OMVar* a, OMVar* r) { on_local(dt_fn, a, n, 0, gives_dtz, r); }
// The number is the argument count for on_local, with the zoned value in first place. The flag
// must be true just where the DATETIME routine answers a DATETIME, since on_local then reads
// val.i8 as local microseconds.
SV_DTZ_LOCAL(datetimez_add_months, datetime_add_months, 2, true)
SV_DTZ_LOCAL(datetimez_trunc, datetime_trunc, 1, true)
SV_DTZ_LOCAL(datetimez_round, datetime_round, 1, true)
SV_DTZ_LOCAL(datetimez_trunc_str, datetime_trunc_str, 2, true)
SV_DTZ_LOCAL(datetimez_round_str, datetime_round_str, 2, true)
SV_DTZ_LOCAL(datetimez_last_day, datetime_last_day, 1, true)
// NEXT_DAY counts weekdays of the wall clock, as the type's other calendar functions do: the
// weekday of the UTC instant could move a local Monday to a Tuesday.
SV_DTZ_LOCAL(datetimez_next_day_str, datetime_next_day_str, 2, true)
SV_DTZ_LOCAL(datetimez_next_day_int, datetime_next_day_int, 2, true)
SV_DTZ_LOCAL(datetimez_year, datetime_year, 1, false)
SV_DTZ_LOCAL(datetimez_getyear, datetime_getyear, 1, false)
SV_DTZ_LOCAL(datetimez_extract_year, datetime_extract_year, 1, false)
SV_DTZ_LOCAL(datetimez_month, datetime_month, 1, false)
SV_DTZ_LOCAL(datetimez_getmonth, datetime_getmonth, 1, false)
SV_DTZ_LOCAL(datetimez_extract_month, datetime_extract_month, 1, false)
SV_DTZ_LOCAL(datetimez_day, datetime_day, 1, false)
SV_DTZ_LOCAL(datetimez_dayofmonth, datetime_dayofmonth, 1, false)
SV_DTZ_LOCAL(datetimez_getday, datetime_getday, 1, false)
SV_DTZ_LOCAL(datetimez_extract_day, datetime_extract_day, 1, false)
SV_DTZ_LOCAL(datetimez_hour, datetime_hour, 1, false)
SV_DTZ_LOCAL(datetimez_gethour, datetime_gethour, 1, false)
SV_DTZ_LOCAL(datetimez_extract_hour, datetime_extract_hour, 1, false)
SV_DTZ_LOCAL(datetimez_minute, datetime_minute, 1, false)
SV_DTZ_LOCAL(datetimez_getminute, datetime_getminute, 1, false)
SV_DTZ_LOCAL(datetimez_extract_minute, datetime_extract_minute, 1, false)
SV_DTZ_LOCAL(datetimez_second, datetime_second, 1, false)
SV_DTZ_LOCAL(datetimez_getsecond, datetime_getsecond, 1, false)
SV_DTZ_LOCAL(datetimez_extract_second, datetime_extract_second, 1, false)
SV_DTZ_LOCAL(datetimez_microsecond, datetime_microsecond, 1, false)
SV_DTZ_LOCAL(datetimez_weekday, datetime_weekday, 1, false)
SV_DTZ_LOCAL(datetimez_quarter, datetime_quarter, 1, false)
SV_DTZ_LOCAL(datetimez_to_seconds, datetime_to_seconds, 1, false)
SV_DTZ_LOCAL(datetimez_dayname, datetime_dayname, 1, false)
SV_DTZ_LOCAL(datetimez_date, datetime_date, 1, false)
SV_DTZ_LOCAL(datetimez_getdate, datetime_getdate, 1, false)
SV_DTZ_LOCAL(datetimez_time, datetime_time, 1, false)
SV_DTZ_LOCAL(datetimez_gettime, datetime_gettime, 1, false)
#undef SV_DTZ_LOCAL

void datetimez_to_days(OMVar* a, OMVar* r) {
    if (any_null(a, 1)) {
        var_set_null(r);
        return;
    }
    // The day is taken from the local time, so a value shortly after local midnight counts for the
    // date its text shows, even when its instant is still on the previous UTC day.
    int64_t day = floor_day(dtz_local(dtz_of(&a[0])));
    if (day < INT32_MIN || day > INT32_MAX) out_of_range();
    // Builds a 4-byte DATE cell from the day number, so that date_to_days does the counting for
    // this type too.
    OMVar d{};
    var_set_fixed(&d, 4);
    d.val.i8 = 0;
    d.val.i4 = static_cast<int32_t>(day);
    date_to_days(&d, r);
}

// Here the zoned value is the third argument, hence position 2; the sum is done on local time and
// the result keeps that value's zone.
void int_timestampadd_int_datetimez(OMVar* a, OMVar* r) { on_local(int_timestampadd_int_datetime, a, 3, 2, true, r); }
