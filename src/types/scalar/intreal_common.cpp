// intreal_common.cpp: the shared shapes of the integer and floating type files (truth
// results, text results, wire form, MIN/MAX states, checked converter stores). Nothing
// here keeps state. Design: types/scalar/README.md (integers and reals).
#include <math.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/utils.h"
#include "core/session.h"
#include "types/scalar/decimal.h"
#include "types/scalar/intreal_int.h"
#include "types/scalar/numeric_int.h"

namespace sv_ir {

// ival widens both operands to 64 bits, so one comparison serves every width. The operands are
// reduced to -1, 0 or 1 first, and op is applied to that sign.
void int_compare(OMVar* args, OMVar* res, int width, CmpOp op) {
    if (any_null(args, 2)) {
        var_set_unknown(res);
        return;
    }
    int64_t a = ival(&args[0], width), b = ival(&args[1], width);
    var_set_bool(res, cmp_holds((a > b) - (a < b), op));
}

// A NULL in any of the three operands gives unknown, even where the other bound alone would
// already decide: 5 between 10 and NULL is unknown, not false. Bounds given in reverse order give
// false.
void int_between(OMVar* args, OMVar* res, int width, bool low_incl, bool high_incl) {
    if (any_null(args, 3)) {
        var_set_unknown(res);
        return;
    }
    int64_t x = ival(&args[0], width), lo = ival(&args[1], width), hi = ival(&args[2], width);
    bool r = (low_incl ? lo <= x : lo < x) && (high_incl ? x <= hi : x < hi);
    var_set_bool(res, r);
}

void isnull_result(OMVar* args, OMVar* res) { var_set_bool(res, var_is_null(&args[0]) ? 1 : 0); }

// The longest 64-bit text, a sign and 19 digits, takes 20 characters and so fits buf.
void int_text_result(OMVar* res, int64_t x) {
    char buf[24];
    int n = i8toa(x, buf);
    var_set_bytes(res, buf, static_cast<uint32_t>(n));
}

// NULL goes out as a bare 32-bit zero. A value is sent as decimal text if the session asks for
// characters, otherwise as width bytes, high byte first. Both forms have at least one byte, so a
// value never passes length 0.
void int_wire(OMVar* v, DBC* c, int width) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    int64_t x = ival(v, width);
    if (c->result_as_char) {
        char buf[24];
        int n = i8toa(x, buf);
        dbc_send_lv(c, buf, static_cast<uint32_t>(n));
        return;
    }
    uint8_t b[8];
    uint64_t u = static_cast<uint64_t>(x);
    put_uint_be(b, u, width);
    dbc_send_lv(c, b, static_cast<uint32_t>(width));
}

// ---- MIN/MAX states: value bytes (host order) then the has-a-value byte
static int64_t st_get(const void* st, int width) {
    int64_t v = 0;
    (void)get_int_host(st, width, &v);  // widths are 1, 2, 4 or 8
    return v;
}
// Narrowing loses nothing as long as x was read at the same width, as in iminmax_take's callers.
// memcpy avoids any alignment demand on the state.
static void st_put(void* st, int width, int64_t x) {
    uint8_t* p = static_cast<uint8_t*>(st);
    switch (width) {
    case 1: p[0] = static_cast<uint8_t>(x); break;
    case 2: {
        int16_t v = static_cast<int16_t>(x);
        memcpy(p, &v, 2);
        break;
    }
    case 4: {
        int32_t v = static_cast<int32_t>(x);
        memcpy(p, &v, 4);
        break;
    }
    default: memcpy(p, &x, 8); break;
    }
}

// The extra byte is the has-a-value flag; clearing it marks the state empty.
void iminmax_ini(void* st, int width) { memset(st, 0, static_cast<size_t>(width) + 1); }

// The first value is taken whatever it is. Without the flag, the zeroed state would win a MIN over
// 5 and 7. An equal value leaves the state unchanged.
static void iminmax_take(void* st, int64_t x, int width, bool is_max) {
    uint8_t* seen = static_cast<uint8_t*>(st) + width;
    if (*seen) {
        int64_t cur = st_get(st, width);
        if (is_max ? x <= cur : x >= cur) return;
    }
    st_put(st, width, x);
    *seen = 1;
}

void iminmax_step(void* st, OMVar* v, int width, bool is_max) {
    if (var_is_null(v)) return;
    iminmax_take(st, ival(v, width), width, is_max);
}

void iminmax_merge(void* st, void* other, int width, bool is_max) {
    // An empty partial state must be skipped, or its zeroed value would count as an input.
    if (!static_cast<uint8_t*>(other)[width]) return;
    iminmax_take(st, st_get(other, width), width, is_max);
}

// With no non-NULL input the flag is still clear and the result is NULL.
void iminmax_result(void* st, OMVar* res, int width) {
    if (!static_cast<uint8_t*>(st)[width]) {
        var_set_null(res);
        return;
    }
    iset(res, width, st_get(st, width));
}

// Never returns, so callers need no path after it.
void int_overflow() {
    om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    __builtin_unreachable();  // a level-3 raise always throws
}

// ---- converters
static int width_slot(int width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3; }

// The test precedes the store because iset is given the target width: 40000 for width 2 raises, as
// SMALLINT ends at 32767.
void conv_int_checked(OMVar* to, int width, int64_t x) {
    if (x < imin_of(width) || x > imax_of(width)) int_overflow();
    iset(to, width, x);
}

void conv_real_to_int(OMVar* to, int width, double x) {
    // The range test comes before truncation (32767.5 does not fit SMALLINT); the upper
    // bound of BIGINT is 2^63 exclusive since 2^63 - 1 is not a double.
    bool ok;
    if (width == 8) ok = x >= -9223372036854775808.0 && x < 9223372036854775808.0;
    else ok = x >= static_cast<double>(imin_of(width)) && x <= static_cast<double>(imax_of(width));
    if (!ok) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);  // NaN fails both tests
    // The cast drops the fraction toward zero, so -2.9 becomes -2. It must follow the range test,
    // because converting an out-of-range double is undefined.
    iset(to, width, static_cast<int64_t>(x));
}

void conv_num_to_int(OMVar* from, OMVar* to, int width) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    int len, st = 0;
    const Decimal* d = num_data(from, &len);
    // The table order must match width_slot: widths 1, 2, 4 and 8 select entries 0 to 3.
    static int64_t (*const to_int[4])(const Decimal*, int, int*) = {numeric2i1, numeric2i2, numeric2i4, numeric2i8};
    int64_t x = to_int[width_slot(width)](d, len, &st);
    num_raise(st);
    iset(to, width, x);
}

// buf must hold 32 bytes. Longer text is cut at 31 bytes without an error, and the returned length
// stops at the first zero byte.
int text_prefix31(const OMVar* v, char* buf) {
    uint32_t n = var_len(v);
    if (n > 31) n = 31;
    memcpy(buf, var_data(v), n);
    buf[n] = 0;
    return static_cast<int>(strlen(buf));
}

void conv_str_to_int(OMVar* from, OMVar* to, int width) {
    if (var_is_null(from) || var_len(from) == 0) {
        var_set_null(to);
        return;
    }
    int st = 0;
    static int64_t (*const to_int[4])(const char*, int, int*) = {str2i1, str2i2, str2i4, str2i8};
    int64_t x =
        to_int[width_slot(width)](static_cast<const char*>(var_data(from)), static_cast<int>(var_len(from)), &st);
    // Text that is not a number is a format error; every other failure status is reported as a
    // length error.
    if (st == DEC_NAN) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    if (st != DEC_OK) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    iset(to, width, x);
}

// The bytes are copied in the order given, with no conversion, and their count must equal width
// exactly: 4 for INTEGER.
void conv_bin_fixed(OMVar* from, OMVar* to, int width) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    if (var_len(from) != static_cast<uint32_t>(width)) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    // The local copy keeps the source bytes intact if from and to share storage.
    uint8_t b[8];
    memcpy(b, var_data(from), static_cast<size_t>(width));
    var_set_fixed(to, static_cast<uint32_t>(width));
    // Clears the whole slot, so a narrow value leaves no stale bytes behind it.
    to->val.i8 = 0;
    memcpy(to->val.b, b, static_cast<size_t>(width));
}

}  // namespace sv_ir
