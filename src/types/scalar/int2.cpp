// int2.cpp: the SMALLINT (signed 16 bits) and TINYINT (signed 8 bits) types: descriptors,
// raw comparators, wire writers, comparisons, sign operators, ABS, SIGN, REMAINDER, text
// forms, BETWEEN, MIN/MAX, COUNT(TINYINT) and the converters into both. Binary arithmetic
// has no rows of its own (it runs on a wider type). Design: types/scalar/README.md.
#include <math.h>

#include "core/base/error.h"
#include "registry_routines.h"
#include "types/scalar/intreal_int.h"

using namespace sv_ir;

namespace {

// Unary minus and ABS: the negation of the smallest value does not exist in the type and
// raises ERR_DATA_LEN (for ABS and for the prefix minus alike).
void small_neg(OMVar* args, OMVar* r, int width, bool abs_only) {
    // NULL is settled before the value is read, so a NULL operand gives NULL and never raises.
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    // The value is widened to 64 bits, so the negation below cannot overflow; only the fit in the
    // narrow result type has to be checked.
    int64_t x = ival(&args[0], width);
    // ABS keeps zero and positive values as they are, while unary minus goes on and negates them:
    // 5 gives 5 for ABS and -5 for minus.
    if (abs_only && x >= 0) {
        iset(r, width, x);
        return;
    }
    // The signed range has one more negative value than positive ones. In one byte -127 becomes
    // 127, but -128 would need 128, so it has to raise before the store.
    if (x == imin_of(width)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    iset(r, width, -x);
}
// Unary plus: the value is read and stored again at the same width, and NULL stays NULL.
void small_copy(OMVar* args, OMVar* r, int width) {
    if (var_is_null(&args[0])) var_set_null(r);
    else iset(r, width, ival(&args[0], width));
}
// The quotient is rounded to the nearest integer, ties to even, so the result can have the
// opposite sign to the dividend. For 7 and 4 the quotient 1.75 rounds to 2 and the result is 7 - 8
// = -1, where the C operator % would give 3.
void small_remainder(OMVar* args, OMVar* r, int width) {
    // This comes before the zero test, so NULL with a zero divisor gives NULL and not a division
    // error.
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    int64_t y = ival(&args[1], width);
    // With a zero divisor remainder() returns NaN, and converting NaN to an integer is undefined,
    // so the test has to come first.
    if (y == 0) om_raise(ERR_LVL_ERROR, ERR_DIV_ZERO);
    // Doubles hold these narrow integers exactly, so nothing is lost on the way. The result is at
    // most half the divisor in magnitude and therefore fits the width.
    iset(r, width, static_cast<int64_t>(remainder(static_cast<double>(ival(&args[0], width)), static_cast<double>(y))));
}
void small_text(OMVar* args, OMVar* r, int width) {
    if (var_is_null(&args[0])) var_set_null(r);
    else int_text_result(r, ival(&args[0], width));
}
// is_float must match the source type, since it selects the member that is read: val.r4 or val.r8.
// Widening a float to double is exact, so both sources share one conversion.
void real_to_small(OMVar* from, OMVar* to, int width, bool is_float) {
    if (var_is_null(from)) var_set_null(to);
    else conv_real_to_int(to, width, is_float ? static_cast<double>(from->val.r4) : from->val.r8);
}
int small_raw_cmp(const void* a, const void* b, int width) {
    int c;
    // When raw_nulls returns true it has already decided the order in c, and neither pointer is
    // dereferenced here.
    if (raw_nulls(a, b, &c)) return c;
    int64_t x, y;
    if (width == 1) {
        x = *static_cast<const int8_t*>(a);
        y = *static_cast<const int8_t*>(b);
    } else {
        // The two-byte values are copied out because a raw pointer need not be aligned for
        // int16_t.
        int16_t p, q;
        memcpy(&p, a, 2);
        memcpy(&q, b, 2);
        x = p;
        y = q;
    }
    // Gives -1, 0 or 1 without a subtraction of the values: for -3 and 5 it is 0 - 1 = -1.
    return (x > y) - (x < y);
}

}  // namespace

// ---------------------------------------------------------------- SMALLINT
TType* make_type_smallint() { return new_sys_type(TYPE_I2, "SMALLINT", 2, 0, short_cmp, short_output); }
// The two length arguments are ignored, as the width is fixed by the type.
int short_cmp(const void* a, int, const void* b, int) { return small_raw_cmp(a, b, 2); }
void short_output(OMVar* v, DBC* c) { int_wire(v, c, 2); }

void short_sadd(OMVar* args, OMVar* r) { small_copy(args, r, 2); }
void short_ssub(OMVar* args, OMVar* r) { small_neg(args, r, 2, false); }
void short_e_cmp_s(OMVar* args, OMVar* r) { int_compare(args, r, 2, CMP_EQ); }
void short_ne_cmp_s(OMVar* args, OMVar* r) { int_compare(args, r, 2, CMP_NE); }
void short_l_cmp_s(OMVar* args, OMVar* r) { int_compare(args, r, 2, CMP_LT); }
void short_le_cmp_s(OMVar* args, OMVar* r) { int_compare(args, r, 2, CMP_LE); }
void short_g_cmp_s(OMVar* args, OMVar* r) { int_compare(args, r, 2, CMP_GT); }
void short_ge_cmp_s(OMVar* args, OMVar* r) { int_compare(args, r, 2, CMP_GE); }
void short_abs(OMVar* args, OMVar* r) { small_neg(args, r, 2, true); }
// The result is stored four bytes wide, not as a SMALLINT: -7 gives -1, 0 gives 0 and 7 gives 1.
void short_sign(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else iset(r, 4, (args[0].val.i2 > 0) - (args[0].val.i2 < 0));
}
void short_remainder(OMVar* args, OMVar* r) { small_remainder(args, r, 2); }
void short_isnull(OMVar* args, OMVar* r) { isnull_result(args, r); }
void short_to_str(OMVar* args, OMVar* r) { small_text(args, r, 2); }
// The two digits in the names of this group are the two flags handed to int_between, in the same
// order: 01 passes false, true.
void i2_between00(OMVar* args, OMVar* r) { int_between(args, r, 2, false, false); }
void i2_between01(OMVar* args, OMVar* r) { int_between(args, r, 2, false, true); }
void i2_between10(OMVar* args, OMVar* r) { int_between(args, r, 2, true, false); }
void i2_between11(OMVar* args, OMVar* r) { int_between(args, r, 2, true, true); }

// The MIN steps share one state, so each must pass the same width. The last flag of step and merge
// is false for MIN and true for MAX.
void short_min_ini(void* s) { iminmax_ini(s, 2); }
void short_min(void* s, OMVar* v) { iminmax_step(s, v, 2, false); }
// Nothing is left to finish, because short_min_result reads the state directly.
void short_min_final(void*) {}
void short_min_merge(void* s, void* o) { iminmax_merge(s, o, 2, false); }
void short_min_result(void* s, OMVar* r) { iminmax_result(s, r, 2); }
void short_max_ini(void* s) { iminmax_ini(s, 2); }
void short_max(void* s, OMVar* v) { iminmax_step(s, v, 2, true); }
void short_max_final(void*) {}
void short_max_merge(void* s, void* o) { iminmax_merge(s, o, 2, true); }
void short_max_result(void* s, OMVar* r) { iminmax_result(s, r, 2); }

void bin_to_i2(OMVar* from, int32_t, OMVar* to) { conv_bin_fixed(from, to, 2); }
void num_to_i2(OMVar* from, int32_t, OMVar* to) { conv_num_to_int(from, to, 2); }
void r4_to_i2(OMVar* from, int32_t, OMVar* to) { real_to_small(from, to, 2, true); }
void r8_to_i2(OMVar* from, int32_t, OMVar* to) { real_to_small(from, to, 2, false); }
void str_to_i2(OMVar* from, int32_t, OMVar* to) { conv_str_to_int(from, to, 2); }

// ---------------------------------------------------------------- TINYINT
TType* make_type_tinyint() { return new_sys_type(TYPE_I1, "TINYINT", 1, 0, tiny_cmp, tiny_output); }
int tiny_cmp(const void* a, int, const void* b, int) { return small_raw_cmp(a, b, 1); }
void tiny_output(OMVar* v, DBC* c) { int_wire(v, c, 1); }

void tiny_sadd(OMVar* args, OMVar* r) { small_copy(args, r, 1); }
// -128 raises ERR_DATA_LEN here, as 128 does not fit in a signed byte.
void tiny_ssub(OMVar* args, OMVar* r) { small_neg(args, r, 1, false); }
void tiny_e_cmp_t(OMVar* args, OMVar* r) { int_compare(args, r, 1, CMP_EQ); }
void tiny_ne_cmp_t(OMVar* args, OMVar* r) { int_compare(args, r, 1, CMP_NE); }
void tiny_l_cmp_t(OMVar* args, OMVar* r) { int_compare(args, r, 1, CMP_LT); }
void tiny_le_cmp_t(OMVar* args, OMVar* r) { int_compare(args, r, 1, CMP_LE); }
void tiny_g_cmp_t(OMVar* args, OMVar* r) { int_compare(args, r, 1, CMP_GT); }
void tiny_ge_cmp_t(OMVar* args, OMVar* r) { int_compare(args, r, 1, CMP_GE); }
void tiny_abs(OMVar* args, OMVar* r) { small_neg(args, r, 1, true); }
void tiny_remainder(OMVar* args, OMVar* r) { small_remainder(args, r, 1); }
void tiny_isnull(OMVar* args, OMVar* r) { isnull_result(args, r); }
void tiny_to_str(OMVar* args, OMVar* r) { small_text(args, r, 1); }
void i1_between00(OMVar* args, OMVar* r) { int_between(args, r, 1, false, false); }
void i1_between01(OMVar* args, OMVar* r) { int_between(args, r, 1, false, true); }
void i1_between10(OMVar* args, OMVar* r) { int_between(args, r, 1, true, false); }
void i1_between11(OMVar* args, OMVar* r) { int_between(args, r, 1, true, true); }

void tiny_min_ini(void* s) { iminmax_ini(s, 1); }
void tiny_min(void* s, OMVar* v) { iminmax_step(s, v, 1, false); }
void tiny_min_final(void*) {}
void tiny_min_merge(void* s, void* o) { iminmax_merge(s, o, 1, false); }
void tiny_min_result(void* s, OMVar* r) { iminmax_result(s, r, 1); }
void tiny_max_ini(void* s) { iminmax_ini(s, 1); }
void tiny_max(void* s, OMVar* v) { iminmax_step(s, v, 1, true); }
void tiny_max_final(void*) {}
void tiny_max_merge(void* s, void* o) { iminmax_merge(s, o, 1, true); }
void tiny_max_result(void* s, OMVar* r) { iminmax_result(s, r, 1); }

// COUNT(TINYINT): an int64 count in host order (8 bytes of state).
void tiny_count_ini(void* s) { memset(s, 0, 8); }
// NULL leaves the count alone, so only non-NULL values are counted. The state is untyped memory,
// so the counter is copied out and back rather than accessed through an int64_t pointer.
void tiny_count(void* s, OMVar* v) {
    if (var_is_null(v)) return;
    int64_t n;
    memcpy(&n, s, 8);
    n++;
    memcpy(s, &n, 8);
}
void tiny_count_final(void*) {}
// Adds the partial count in o to the one in s and leaves o unchanged: 3 and 4 leave 7 in s.
// Merging a freshly initialised state adds 0.
void tiny_count_merge(void* s, void* o) {
    int64_t n, m;
    memcpy(&n, s, 8);
    memcpy(&m, o, 8);
    n += m;
    memcpy(s, &n, 8);
}
// With no counted rows the state is still zero from tiny_count_ini, so the result is 0 and not
// NULL.
void tiny_count_result(void* s, OMVar* r) {
    int64_t n;
    memcpy(&n, s, 8);
    iset(r, 8, n);
}

void num_to_i1(OMVar* from, int32_t, OMVar* to) { conv_num_to_int(from, to, 1); }
// The last argument tells real_to_small which member holds the source: true for the 4-byte real,
// false for the 8-byte one.
void r4_to_i1(OMVar* from, int32_t, OMVar* to) { real_to_small(from, to, 1, true); }
void r8_to_i1(OMVar* from, int32_t, OMVar* to) { real_to_small(from, to, 1, false); }
void str_to_i1(OMVar* from, int32_t, OMVar* to) { conv_str_to_int(from, to, 1); }
