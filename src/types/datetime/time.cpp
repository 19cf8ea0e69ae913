// time.cpp: the TIME type (int32 milliseconds since midnight): text form and parser, wire
// writer, comparisons, arithmetic wrapping around midnight, getters, TRUNC/ROUND, the week
// functions on today's date, formatting, MIN/MAX, and the helpers TIME WITH TIME ZONE shares.
// Every TIME this file makes lies in 0..86,399,999. Design: types/datetime/README.md.
#include <math.h>
#include <stdio.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/utils.h"
#include "core/containers/xstring.h"
#include "registry_routines.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/time_int.h"

using namespace sv_time;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
void skip_blanks(const char*& p) {
    while (is_blank(*p)) p++;
}
// One or two digits (none gives 0).
int two_digits(const char*& p) {
    int n = 0;
    for (int i = 0; i < 2 && is_digit(*p); i++) n = n * 10 + (*p++ - '0');
    return n;
}
[[noreturn]] void bad_time() {
    om_raise(ERR_LVL_ERROR, ERR_BAD_TIME_CONST);
    __builtin_unreachable();
}

// The clock fields of a time text: h[h]:m[m][:s[s][.fraction]]; seconds are optional for
// both parsers, so the text 10: is 10:00:00 and a lone colon is midnight.
int64_t read_clock(const char*& p, int frac_digits) {
    if (frac_digits < 0 || frac_digits > 6) frac_digits = 6;
    skip_blanks(p);
    int h = two_digits(p);
    if (*p != ':') bad_time();
    p++;
    int m = two_digits(p);
    int s = 0, us = 0;
    if (*p == ':') {
        p++;
        s = two_digits(p);
        if (*p == '.') {
            p++;
            int n = 0;
            for (; is_digit(*p); p++)
                if (n < frac_digits) {
                    us = us * 10 + (*p - '0');
                    n++;
                }
            for (; n < 6; n++) us *= 10;
        }
    }
    if (h > 23 || m > 59 || s > 59) bad_time();
    return int64_t{h} * 3600000 + m * 60000 + s * 1000 + us / 1000;
}

void set_time(OMVar* r, int32_t ms) {
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.i4 = ms;
}
void set_i4(OMVar* r, int32_t x) { set_time(r, x); }

// TIME ± a millisecond delta, wrapped around midnight.
void time_shift(OMVar* args, OMVar* r, int64_t delta_ms) { set_time(r, day_wrap(int64_t{args[0].val.i4} + delta_ms)); }
// Days as a DOUBLE, truncated toward zero to whole milliseconds and already reduced into
// one day (exactly, so a huge count of days cannot overflow); not a finite number raises 73.
int64_t day_ms(const OMVar* v) {
    double x = v->val.r8 * 86400000.0;
    if (!isfinite(x)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    return static_cast<int64_t>(fmod(trunc(x), 86400000.0));
}
void time_arith(OMVar* args, OMVar* r, DeltaFn delta, int sign) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    time_shift(args, r, sign * delta(&args[1]));
}

// TRUNC and ROUND: TIME results wrap (ROUND of 23:59:59.600 is 00:00:00, never 24:00:00,
// which could not be read back); TIME WITH TIME ZONE works on the unreduced local count and
// keeps the zone.
void cut_result(OMVar* src, OMVar* r, char unit, bool round) {
    int64_t out;
    if (var_len(src) >= TIMEZ_LEN) {
        Timez t = tz_of(src);
        int64_t zone_ms = int64_t{t.zone} * 60000;
        if (!time_unit_cut(int64_t{t.count} + zone_ms, unit, round, &out)) {
            tz_set(r, t.count, t.zone);
            return;
        }
        int64_t c = out - zone_ms;
        // a count from a peer near the int32 edge is kept as the same time of day
        tz_set(r, c >= INT32_MIN && c <= INT32_MAX ? static_cast<int32_t>(c) : day_wrap(c), t.zone);
        return;
    }
    int32_t ms = src->val.i4;
    set_time(r, time_unit_cut(ms, unit, round, &out) ? day_wrap(out) : ms);
}

void text_result(OMVar* r, const char* text) { var_set_bytes(r, text, static_cast<uint32_t>(strlen(text))); }

// The DATETIME of today's local date at ms.
int64_t on_today(int32_t ms) {
    int64_t now = get_sys_time();
    int64_t day = now / CAL_US_PER_DAY - (now % CAL_US_PER_DAY < 0 ? 1 : 0);
    return day * CAL_US_PER_DAY + int64_t{ms} * 1000;
}
// Week number (and its year) of today's date under the mode bits.
int week_today(int32_t ms, unsigned bits, unsigned* year) {
    tagDateTime t{};
    dt2tm(on_today(ms), &t);
    return week_of_year(t, bits, year);
}
unsigned mode_arg(const OMVar* v) { return var_is_null(v) ? 0u : static_cast<unsigned>(v->val.i4); }
void set_tiny(OMVar* r, int x) {
    var_set_fixed(r, 1);
    r->val.i8 = 0;
    r->val.i1 = static_cast<int8_t>(x);
}

}  // namespace

// ---------------------------------------------------------------- shared helpers
namespace sv_time {

void tz_set(OMVar* r, int32_t count, int16_t zone) {
    var_set_fixed(r, TIMEZ_LEN);
    r->val.i8 = 0;
    memcpy(r->val.b, &count, 4);
    memcpy(r->val.b + 4, &zone, 2);
}

void order_compare(OMVar* args, OMVar* r, TimeCmp op) {
    if (any_null(args, 2)) {
        var_set_unknown(r);
        return;
    }
    int32_t a = order_key(&args[0]), b = order_key(&args[1]);
    bool v = false;
    switch (op) {
    case TC_EQ: v = a == b; break;
    case TC_NE: v = a != b; break;
    case TC_LT: v = a < b; break;
    case TC_LE: v = a <= b; break;
    case TC_GT: v = a > b; break;
    case TC_GE: v = a >= b; break;
    }
    var_set_bool(r, v);
}

void order_between(OMVar* args, OMVar* r, bool low_incl, bool high_incl) {
    if (any_null(args, 3)) {
        var_set_unknown(r);
        return;
    }
    int32_t x = order_key(&args[0]), lo = order_key(&args[1]), hi = order_key(&args[2]);
    var_set_bool(r, (low_incl ? lo <= x : lo < x) && (high_incl ? x <= hi : x < hi));
}

// MIN/MAX states: the value's len bytes (host order), then the seen byte. A later value
// replaces the kept one only when strictly smaller (MIN) or larger (MAX) by the ordering
// key, so equal instants keep the value seen first, with its zone.
static void minmax_take(void* st, const void* value, uint32_t len, bool is_max) {
    uint8_t* p = static_cast<uint8_t*>(st);
    if (p[len]) {
        int32_t cur = raw_order_key(p, len), x = raw_order_key(value, len);
        if (is_max ? x <= cur : x >= cur) return;
    }
    memcpy(p, value, len);
    p[len] = 1;
}
void minmax_step(void* st, OMVar* v, uint32_t len, bool is_max) {
    if (!var_is_null(v)) minmax_take(st, var_data(v), len, is_max);
}
void minmax_merge(void* st, void* other, uint32_t len, bool is_max) {
    if (static_cast<const uint8_t*>(other)[len]) minmax_take(st, other, len, is_max);
}
void minmax_result(void* st, OMVar* r, uint32_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(st);
    if (!p[len]) {
        var_set_null(r);
        return;
    }
    var_set_fixed(r, len);
    r->val.i8 = 0;
    memcpy(r->val.b, p, len);
}

void format_result(OMVar* args, OMVar* r, bool percent) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    char format[32];
    text_arg31(&args[1], format);
    tagDateTime t;
    time_record(time_local_ms(&args[0]), &t);
    XString x;
    if (percent) format_date(t, x, format);
    else tm2str(t, x, format);
    if (var_len(&args[0]) >= TIMEZ_LEN) {
        char zone[16] = " ";
        zone_text(tz_of(&args[0]).zone, zone + 1, sizeof zone - 1);
        x += zone;
    }
    xstring_result(r, x);
}

int wire_clock_text(int32_t ms, char* out, size_t cap) {
    // the seconds of the fractional form are unpadded ("12:30:5.250000"): clients read it so
    int h = ms / 3600000, m = ms / 60000 % 60;
    return ms % 1000 ? snprintf(out, cap, "%02d:%02d:%f", h, m, ms % 60000 / 1000.0)
                     : snprintf(out, cap, "%02d:%02d:%02d", h, m, ms / 1000 % 60);
}

int zone_text(int zone, char* out, size_t cap) {
    int mag = zone > 0 ? zone : -zone;
    return snprintf(out, cap, "%c%02d:%02d", zone > 0 ? '+' : '-', mag / 60, mag % 60);
}

int32_t time_local_ms(const OMVar* v) { return var_len(v) >= TIMEZ_LEN ? tz_local(tz_of(v)) : v->val.i4; }

bool time_unit_cut(int64_t ms, char unit, bool round, int64_t* out) {
    int64_t step;
    switch (unit) {
    case 'H':
    case 'h': step = 3600000; break;
    case 'M':
    case 'm': step = 60000; break;
    case 'S':
    case 's': step = 1000; break;
    default: return false;
    }
    int64_t r = ms % step;
    if (r < 0) r += step;
    int64_t down = ms - r;
    *out = round && r * 2 >= step ? down + step : down;
    return true;
}

void text_arg31(const OMVar* v, char out[32]) {
    uint32_t n = var_len(v);
    if (n > 31) n = 31;
    memcpy(out, var_data(v), n);
    out[n] = '\0';
}

void xstring_result(OMVar* r, const XString& x) {
    uint32_t n = static_cast<uint32_t>(x.length);
    if (n <= 8) {
        char tmp[8];
        if (n) x.copy_to(tmp);
        var_set_bytes(r, tmp, n);
        return;
    }
    uint32_t keep = r->len_word & (VAR_OBJECT | VAR_RESERVED30);
    void* buf = var_reserve(r, n);
    x.copy_to(static_cast<char*>(buf));
    r->val.ptr = buf;
    r->len_word = keep | VAR_NOTNULL | VAR_INDIRECT | n;
}

void time_record(int32_t ms, tagDateTime* out) {
    *out = tagDateTime{};
    out->day_secs = ms / 1000;
    out->micros = ms % 1000 * 1000;
}

bool time_text_arg(const OMVar* from, char out[TIME_TEXT_MAX + 1]) {
    if (var_is_null(from) || var_len(from) == 0) return false;
    uint32_t n = var_len(from);
    if (n > TIME_TEXT_MAX) om_raise(ERR_LVL_ERROR, ERR_TIME_TOO_MANY_DIGITS);
    const char* s = static_cast<const char*>(var_data(from));
    if (memchr(s, '\0', n)) bad_time();  // a zero byte would end the text early
    const char* p = s;
    const char* end = s + n;
    while (p < end && is_blank(*p)) p++;
    if (end - p >= 4 && strncasecmp(p, "TIME", 4) == 0) {
        const char* q1 = static_cast<const char*>(memchr(p + 4, '\'', static_cast<size_t>(end - p - 4)));
        if (!q1) bad_time();
        const char* q2 = static_cast<const char*>(memchr(q1 + 1, '\'', static_cast<size_t>(end - q1 - 1)));
        if (!q2) bad_time();
        for (const char* t = q2 + 1; t < end; t++)
            if (!is_blank(*t)) bad_time();
        p = q1 + 1;
        end = q2;
    }
    size_t len = static_cast<size_t>(end - p);
    memcpy(out, p, len);
    out[len] = '\0';
    return true;
}

}  // namespace sv_time

// ---------------------------------------------------------------- text forms
int32_t str2time(const char* text, int frac_digits) {
    const char* p = text;
    int64_t ms = read_clock(p, frac_digits);
    skip_blanks(p);
    if (*p) bad_time();
    return static_cast<int32_t>(ms);
}

void time2str(int ms, char* out) {
    int h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
    char buf[64];  // a value outside the day (from a peer) prints longer: cut, never overrun
    if (f) snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, m, s, f);
    else snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
    size_t n = strnlen(buf, TIME_TEXT_BUF - 1);
    memcpy(out, buf, n);
    out[n] = '\0';
}

int64_t str2timez(const char* text, int frac_digits) {
    const char* p = text;
    int64_t ms = read_clock(p, frac_digits);
    skip_blanks(p);
    int zone = 0;
    bool has_zone = false;
    if (*p == '+' || *p == '-') {
        bool neg = *p++ == '-';
        int zh = two_digits(p), zm = 0;
        if (*p == ':') {
            p++;
            zm = two_digits(p);
        }
        zone = neg ? -(zh * 60 + zm) : zh * 60 + zm;
        has_zone = true;
        skip_blanks(p);
    }
    if (*p || zone < -779 || zone > 899) bad_time();
    return static_cast<int64_t>(static_cast<uint32_t>(ms)) | static_cast<int64_t>(static_cast<uint16_t>(zone)) << 32 |
           static_cast<int64_t>(has_zone) << 48;
}

// ---------------------------------------------------------------- descriptor, comparator, wire
TType* make_type_time() { return new_sys_type(TYPE_TIME, "TIME", 4, 0, time_cmp, time_output); }

int time_cmp(const void* a, int, const void* b, int) {
    if (!a || !b) return a ? -1 : (b ? 1 : 0);
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return (x > y) - (x < y);
}

void time_output(OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    int32_t ms = v->val.i4;
    if (c->result_as_char) {
        char buf[64];
        int n = wire_clock_text(ms, buf, sizeof buf);
        dbc_send_lv(c, buf, static_cast<uint32_t>(n));
        return;
    }
    uint8_t b[4];
    put_u32be(b, static_cast<uint32_t>(ms));
    dbc_send_lv(c, b, 4);
}

// ---------------------------------------------------------------- converters
void str_to_time(OMVar* from, int32_t prec, OMVar* to) {
    char text[TIME_TEXT_MAX + 1];
    if (!time_text_arg(from, text)) {
        var_set_null(to);
        return;
    }
    set_time(to, str2time(text, prec));
}

void dt_to_time(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    int64_t r = from->val.i8 % CAL_US_PER_DAY;
    if (r < 0) r += CAL_US_PER_DAY;
    set_time(to, static_cast<int32_t>(r / 1000));
}

void time_to_str(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    char buf[TIME_TEXT_BUF];
    time2str(from->val.i4, buf);
    text_result(to, buf);
}

// ---------------------------------------------------------------- comparisons
void time_e_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_EQ); }
void time_ne_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_NE); }
void time_l_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_LT); }
void time_le_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_LE); }
void time_g_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_GT); }
void time_ge_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_GE); }
void time_between00(OMVar* args, OMVar* r) { order_between(args, r, false, false); }
void time_between01(OMVar* args, OMVar* r) { order_between(args, r, false, true); }
void time_between10(OMVar* args, OMVar* r) { order_between(args, r, true, false); }
void time_between11(OMVar* args, OMVar* r) { order_between(args, r, true, true); }

// ---------------------------------------------------------------- arithmetic
void time_add_tl(OMVar* args, OMVar* r) { time_arith(args, r, ds_ms, 1); }
void time_sub_tl(OMVar* args, OMVar* r) { time_arith(args, r, ds_ms, -1); }
void time_add_th(OMVar* args, OMVar* r) { time_arith(args, r, h_ms, 1); }
void time_sub_th(OMVar* args, OMVar* r) { time_arith(args, r, h_ms, -1); }
void time_add_tmi(OMVar* args, OMVar* r) { time_arith(args, r, mi_ms, 1); }
void time_sub_tmi(OMVar* args, OMVar* r) { time_arith(args, r, mi_ms, -1); }
void time_add_day(OMVar* args, OMVar* r) { time_arith(args, r, day_ms, 1); }
void time_sub_day(OMVar* args, OMVar* r) { time_arith(args, r, day_ms, -1); }

void time_sub_time(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    var_set_i8(r, (int64_t{args[0].val.i4} - args[1].val.i4) * 1000);
}

// ---------------------------------------------------------------- getters (TIME and TIME WITH TIME ZONE)
void get_hour(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else set_i4(r, time_local_ms(&args[0]) / 3600000);
}
void get_minute(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else set_i4(r, time_local_ms(&args[0]) / 60000 % 60);
}
void get_second(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    var_set_fixed(r, 8);
    r->val.r8 = time_local_ms(&args[0]) % 60000 / 1000.0;
}
void get_second_i4(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else set_i4(r, time_local_ms(&args[0]) % 60000 / 1000);
}
void get_microsecond(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else set_i4(r, time_local_ms(&args[0]) % 1000 * 1000);
}
void get_time(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else set_time(r, time_local_ms(&args[0]));
}

// ---------------------------------------------------------------- TRUNC, ROUND (both types)
void trunc_t1(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else cut_result(&args[0], r, 'S', false);
}
void round_t1(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else cut_result(&args[0], r, 'S', true);
}
void trunc_t(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    char unit = var_len(&args[1]) ? *static_cast<const char*>(var_data(&args[1])) : '\0';
    cut_result(&args[0], r, unit, false);
}
void round_t(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    char unit[32];
    text_arg31(&args[1], unit);
    int64_t probe;
    if (!time_unit_cut(0, unit[0], true, &probe)) om_raise(ERR_LVL_ERROR, ERR_BAD_FORMAT_STRING, unit);
    cut_result(&args[0], r, unit[0], true);
}

// ---------------------------------------------------------------- seconds, constructors
void time2sec(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else set_i4(r, args[0].val.i4 / 1000);
}
void sec2time(OMVar* args, OMVar* r) {
    int32_t n = args[0].val.i4;
    if (var_is_null(&args[0]) || n < 0 || n >= TIME_MS_PER_DAY / 1000) var_set_null(r);
    else set_time(r, n * 1000);
}
void make_time(OMVar* args, OMVar* r) {
    if (any_null(args, 3)) {
        var_set_null(r);
        return;
    }
    int32_t h = args[0].val.i4, m = args[1].val.i4, s = args[2].val.i4;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) var_set_null(r);
    else set_time(r, h * 3600000 + m * 60000 + s * 1000);
}

// ---------------------------------------------------------------- today's date
void time_to_datetime(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else var_set_i8(r, on_today(args[0].val.i4));
}
void time_week_p1(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    unsigned y;
    set_tiny(r, week_today(args[0].val.i4, calc_week_mode(static_cast<unsigned>(g_default_week_format)), &y));
}
void time_week_p2(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    unsigned y;
    set_tiny(r, week_today(args[0].val.i4, calc_week_mode(mode_arg(&args[1])), &y));
}
static void yearweek(OMVar* args, OMVar* r, unsigned mode) {
    unsigned y;
    int w = week_today(args[0].val.i4, calc_week_mode(mode) | WEEK_YEAR, &y);
    set_i4(r, static_cast<int32_t>(y) * 100 + w);
}
void time_yearweek_p1(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else yearweek(args, r, 0);
}
void time_yearweek_p2(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else yearweek(args, r, mode_arg(&args[1]));
}
void time_week_of_year(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    unsigned y;
    set_tiny(r, week_today(args[0].val.i4, WEEK_MONDAY_FIRST | WEEK_YEAR, &y));
}

// ---------------------------------------------------------------- text results
void time2char1(OMVar* args, OMVar* r) { time_to_str(&args[0], 0, r); }

void time2char(OMVar* args, OMVar* r) { format_result(args, r, false); }
void time2char2(OMVar* args, OMVar* r) { format_result(args, r, true); }

// ---------------------------------------------------------------- MIN, MAX
void time_min_ini(void* s) { memset(s, 0, 5); }
void time_min(void* s, OMVar* v) { minmax_step(s, v, 4, false); }
void time_min_final(void*) {}
void time_min_merge(void* s, void* o) { minmax_merge(s, o, 4, false); }
void time_min_result(void* s, OMVar* r) { minmax_result(s, r, 4); }
void time_max_ini(void* s) { memset(s, 0, 5); }
void time_max(void* s, OMVar* v) { minmax_step(s, v, 4, true); }
void time_max_final(void*) {}
void time_max_merge(void* s, void* o) { minmax_merge(s, o, 4, true); }
void time_max_result(void* s, OMVar* r) { minmax_result(s, r, 4); }
