// timez.cpp: the TIME WITH TIME ZONE type (int32 UTC milliseconds, int16 zone minutes;
// the count made from text is not reduced into the day): text form, wire writer,
// comparisons, arithmetic, formatting and MIN/MAX. Every ordering compares the count
// reduced into the day (README I11); the getters, TRUNC and ROUND are shared with TIME.
#include <stdio.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/containers/xstring.h"
#include "registry_routines.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/time_int.h"

using namespace sv_time;

namespace {

// count ± the interval, reduced into the day; the zone is kept.
void tz_arith(OMVar* args, OMVar* r, DeltaFn delta, int sign) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    Timez t = tz_of(&args[0]);
    tz_set(r, day_wrap(int64_t{t.count} + sign * delta(&args[1])), t.zone);
}

}  // namespace

// ---------------------------------------------------------------- text form
void timez2s(const char* value, char* out) {
    Timez t = tz_read(value);
    time2str(tz_local(t), out);
    size_t n = strlen(out);
    zone_text(t.zone, out + n, TIMEZ_TEXT_BUF - n);
}

// ---------------------------------------------------------------- descriptor, comparator, wire
TType* make_type_timez() {
    return new_sys_type(TYPE_TIMEZ, "TIME WITH TIME ZONE", TIMEZ_LEN, 0, timez_cmp, timez_output);
}

int timez_cmp(const void* a, int, const void* b, int) {
    if (!a || !b) return a ? -1 : (b ? 1 : 0);
    int32_t x = tz_key(tz_read(a)), y = tz_key(tz_read(b));
    return (x > y) - (x < y);
}

void timez_output(OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    Timez t = tz_of(v);
    if (c->result_as_char) {
        char buf[96];
        int n = wire_clock_text(tz_local(t), buf, sizeof buf);
        n += zone_text(t.zone, buf + n, sizeof buf - static_cast<size_t>(n));
        dbc_send_lv(c, buf, static_cast<uint32_t>(n));
        return;
    }
    uint8_t b[6];
    put_u32be(b, static_cast<uint32_t>(t.count));
    put_u16be(b + 4, static_cast<uint16_t>(t.zone));
    dbc_send_lv(c, b, 6);
}

// ---------------------------------------------------------------- converters
void str_to_timez(OMVar* from, int32_t prec, OMVar* to) {
    char text[TIME_TEXT_MAX + 1];
    if (!time_text_arg(from, text)) {
        var_set_null(to);
        return;
    }
    int64_t p = str2timez(text, prec);
    int64_t local = timez_packed_ms(p);
    if (timez_packed_has_zone(p)) {
        int16_t zone = timez_packed_zone(p);
        tz_set(to, static_cast<int32_t>(local - int64_t{zone} * 60000), zone);
    } else {
        // no zone in the text: the server's (g_sys_timez is in seconds)
        tz_set(to, static_cast<int32_t>(local - int64_t{g_sys_timez} * 1000), static_cast<int16_t>(g_sys_timez / 60));
    }
}

void timez_to_str(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    char buf[TIMEZ_TEXT_BUF];
    timez2s(static_cast<const char*>(var_data(from)), buf);
    var_set_bytes(to, buf, static_cast<uint32_t>(strlen(buf)));
}

// ---------------------------------------------------------------- comparisons
void timez_e_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_EQ); }
void timez_ne_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_NE); }
void timez_l_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_LT); }
void timez_le_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_LE); }
void timez_g_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_GT); }
void timez_ge_cmp(OMVar* args, OMVar* r) { order_compare(args, r, TC_GE); }
void tz_between00(OMVar* args, OMVar* r) { order_between(args, r, false, false); }
void tz_between01(OMVar* args, OMVar* r) { order_between(args, r, false, true); }
void tz_between10(OMVar* args, OMVar* r) { order_between(args, r, true, false); }
void tz_between11(OMVar* args, OMVar* r) { order_between(args, r, true, true); }

// ---------------------------------------------------------------- arithmetic
// The difference of the instants within one day, like TIME - TIME: the counts are
// reduced first, so the answer does not depend on how either value was made.
void timez_sub_timez(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    var_set_i8(r, (int64_t{tz_key(tz_of(&args[0]))} - tz_key(tz_of(&args[1]))) * 1000);
}
void timez_add_tl(OMVar* args, OMVar* r) { tz_arith(args, r, ds_ms, 1); }
void timez_sub_tl(OMVar* args, OMVar* r) { tz_arith(args, r, ds_ms, -1); }
void timez_add_th(OMVar* args, OMVar* r) { tz_arith(args, r, h_ms, 1); }
void timez_sub_th(OMVar* args, OMVar* r) { tz_arith(args, r, h_ms, -1); }
void timez_add_tmi(OMVar* args, OMVar* r) { tz_arith(args, r, mi_ms, 1); }
void timez_sub_tmi(OMVar* args, OMVar* r) { tz_arith(args, r, mi_ms, -1); }

// ---------------------------------------------------------------- text results
void timez2char1(OMVar* args, OMVar* r) { timez_to_str(&args[0], 0, r); }
void timez2char(OMVar* args, OMVar* r) { format_result(args, r, false); }
void timez2char2(OMVar* args, OMVar* r) { format_result(args, r, true); }

// ---------------------------------------------------------------- MIN, MAX
void timez_min_ini(void* s) { memset(s, 0, 7); }
void timez_min(void* s, OMVar* v) { minmax_step(s, v, TIMEZ_LEN, false); }
void timez_min_final(void*) {}
void timez_min_merge(void* s, void* o) { minmax_merge(s, o, TIMEZ_LEN, false); }
void timez_min_result(void* s, OMVar* r) { minmax_result(s, r, TIMEZ_LEN); }
void timez_max_ini(void* s) { memset(s, 0, 7); }
void timez_max(void* s, OMVar* v) { minmax_step(s, v, TIMEZ_LEN, true); }
void timez_max_final(void*) {}
void timez_max_merge(void* s, void* o) { minmax_merge(s, o, TIMEZ_LEN, true); }
void timez_max_result(void* s, OMVar* r) { minmax_result(s, r, TIMEZ_LEN); }
