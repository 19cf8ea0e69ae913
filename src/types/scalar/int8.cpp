// int8.cpp: the BIGINT type (signed 64 bits) on the INTEGER template, the label-security
// comparisons on 64-bit labels (level in bits 48-63, categories in bits 0-47), LAST_INSERT_ID,
// HEX, INET_NTOA and INET_ATON, and the converters into BIGINT. + - * raise ERR_DATA_LEN for a
// result outside BIGINT; the bit operations work on the unsigned pattern. Design:
// types/scalar/README.md (integers and reals).
#include <math.h>

#include "core/base/error.h"
#include "core/base/thd.h"
#include "core/session.h"
#include "registry_routines.h"
#include "types/scalar/intreal_int.h"

using namespace sv_ir;

namespace {

// a8 and u8 read the value slot without a NULL test, so a caller must rule out NULL first.
inline int64_t a8(const OMVar* args, int i) { return args[i].val.i8; }
// The same 64 bits read unsigned, so -1 reads as 2^64 - 1. Label fields, left shifts and hex
// digits need this view because no sign takes part in it.
inline uint64_t u8(const OMVar* args, int i) { return static_cast<uint64_t>(args[i].val.i8); }

// fn gets the whole argument array, not two values, because the shift and single-bit routines read
// their second operand as a 4-byte count while the arithmetic reads 8 bytes. NULLs are settled
// before fn runs, so the lambdas read the slots without testing.
template <typename F>
inline void bin8(OMVar* args, OMVar* res, int width, F fn) {
    if (any_null(args, 2)) {
        var_set_null(res);
        return;
    }
    iset(res, width, fn(args));
}

// ---- labels
inline int label_level(uint64_t x) { return static_cast<int16_t>(x >> 48); }
// Drops the 16 level bits, so that the subset test in dominates compares categories only.
inline uint64_t label_cats(uint64_t x) { return x & 0xFFFFFFFFFFFFull; }
// a dominates b when its level is at least b's and no category bit of b is absent from a. Level 2
// with categories 011 dominates level 1 with 001, since 001 & ~011 is 0. This is a partial order:
// at equal levels, categories 01 and 10 dominate neither way. Levels compare as signed 16-bit
// numbers, so a label with bit 63 set ranks below level 0.
inline bool dominates(uint64_t a, uint64_t b) {
    return label_level(a) >= label_level(b) && (label_cats(b) & ~label_cats(a)) == 0;
}
enum LabelRel { LBL_L, LBL_LE, LBL_E, LBL_G, LBL_GE };
// The "less" relations are the "greater" ones with the operands swapped, and the strict forms also
// demand different labels. For two labels that do not dominate each other every relation is false,
// so a false LBL_GE does not imply LBL_L.
bool label_holds(uint64_t a, uint64_t b, LabelRel rel) {
    switch (rel) {
    case LBL_GE: return dominates(a, b);
    case LBL_LE: return dominates(b, a);
    case LBL_E: return a == b;
    case LBL_G: return dominates(a, b) && a != b;
    case LBL_L: return dominates(b, a) && a != b;
    }
    // Reached only for a value outside the enumerators; the relation then does not hold.
    return false;
}
// Shared body of the label comparisons. With check set, a relation that does not hold raises
// ERR_MAC instead of returning false. A NULL operand returns unknown before that test, so it
// raises nothing even in the checking form.
void label_op(OMVar* args, OMVar* res, LabelRel rel, bool check) {
    if (any_null(args, 2)) {
        var_set_unknown(res);
        return;
    }
    bool ok = label_holds(u8(args, 0), u8(args, 1), rel);
    if (check && !ok) om_raise(ERR_LVL_ERROR, ERR_MAC);
    var_set_bool(res, ok ? 1 : 0);
}

// Null when there is no current thread or it has no session; both LAST_INSERT_ID routines test for
// that.
DBC* curr_session() { return _curr_thd ? _curr_thd->session : nullptr; }

}  // namespace

// ---------------------------------------------------------------- descriptor, comparator, writer
TType* make_type_bigint() { return new_sys_type(TYPE_I8, "BIGINT", 8, 0, long_cmp, long_output); }

// The lengths are ignored because the value is always 8 bytes. memcpy puts no alignment demand on
// the raw pointers, and the two comparisons give -1, 0 or 1 where a subtraction could overflow.
int long_cmp(const void* a, int, const void* b, int) {
    int c;
    if (raw_nulls(a, b, &c)) return c;
    int64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return (x > y) - (x < y);
}

void long_output(OMVar* v, DBC* c) { int_wire(v, c, 8); }

// ---------------------------------------------------------------- operators
void long_add(OMVar* args, OMVar* r) {
    bin8(args, r, 8, [](OMVar* a) {
        int64_t x;
        // On overflow x holds the wrapped sum, but int_overflow does not return, so that value
        // never reaches iset.
        if (__builtin_add_overflow(a8(a, 0), a8(a, 1), &x)) int_overflow();
        return x;
    });
}
void long_sub(OMVar* args, OMVar* r) {
    bin8(args, r, 8, [](OMVar* a) {
        int64_t x;
        if (__builtin_sub_overflow(a8(a, 0), a8(a, 1), &x)) int_overflow();
        return x;
    });
}
void long_mul(OMVar* args, OMVar* r) {
    bin8(args, r, 8, [](OMVar* a) {
        int64_t x;
        if (__builtin_mul_overflow(a8(a, 0), a8(a, 1), &x)) int_overflow();
        return x;
    });
}
// The quotient is a DOUBLE: 7 / 2 gives 3.5. Operands beyond 2^53 in magnitude may be rounded by
// the conversion before the division. Zero needs its own test because a floating division by zero
// would yield an infinity or NaN, not an error.
void long_div(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    if (a8(args, 1) == 0) om_raise(ERR_LVL_ERROR, ERR_DIV_ZERO);
    dset(r, static_cast<double>(a8(args, 0)) / static_cast<double>(a8(args, 1)));
}
// The result takes the sign of the dividend: -7 and 3 give -1.
void long_mod(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    int64_t b = a8(args, 1);
    if (b == 0) om_raise(ERR_LVL_ERROR, ERR_DIV_ZERO);
    iset(r, 8, b == -1 ? 0 : a8(args, 0) % b);  // INT64_MIN % -1 is 0, never a trap
}
void long_e_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 8, CMP_EQ); }
void long_ne_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 8, CMP_NE); }
void long_l_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 8, CMP_LT); }
void long_le_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 8, CMP_LE); }
void long_g_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 8, CMP_GT); }
void long_ge_cmp(OMVar* args, OMVar* r) { int_compare(args, r, 8, CMP_GE); }
// The two digits in the name are the flags for the low and the high bound, 1 meaning inclusive:
// between10 tests lo <= x < hi.
void long_between00(OMVar* args, OMVar* r) { int_between(args, r, 8, false, false); }
void long_between01(OMVar* args, OMVar* r) { int_between(args, r, 8, false, true); }
void long_between10(OMVar* args, OMVar* r) { int_between(args, r, 8, true, false); }
void long_between11(OMVar* args, OMVar* r) { int_between(args, r, 8, true, true); }

// ---------------------------------------------------------------- functions
void long_bitand(OMVar* args, OMVar* r) {
    bin8(args, r, 8, [](OMVar* a) { return a8(a, 0) & a8(a, 1); });
}
void long_bit_and(OMVar* args, OMVar* r) { long_bitand(args, r); }
void long_bit_or(OMVar* args, OMVar* r) {
    bin8(args, r, 8, [](OMVar* a) { return a8(a, 0) | a8(a, 1); });
}
void long_bit_xor(OMVar* args, OMVar* r) {
    bin8(args, r, 8, [](OMVar* a) { return a8(a, 0) ^ a8(a, 1); });
}
void long_bit_not(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else iset(r, 8, ~a8(args, 0));
}
// The count is an INTEGER taken modulo 64.
void long_shl(OMVar* args, OMVar* r) {
    // The mask also turns a negative count into a valid one: -1 shifts by 63 and 65 by 1. Shifting
    // the unsigned pattern lets bits run into or past the sign position without signed overflow.
    bin8(args, r, 8, [](OMVar* a) { return static_cast<int64_t>(u8(a, 0) << (a[1].val.i4 & 63)); });
}
void long_shr(OMVar* args, OMVar* r) {
    // The signed operand makes the shift copy the sign bit: -8 shifted by 1 is -4.
    bin8(args, r, 8, [](OMVar* a) { return a8(a, 0) >> (a[1].val.i4 & 63); });
}
void long_bit_set(OMVar* args, OMVar* r) {
    // The constant must be 64 bits wide (1ull), as a plain int could not reach bits 32 to 63.
    bin8(args, r, 8, [](OMVar* a) { return static_cast<int64_t>(u8(a, 0) | (1ull << (a[1].val.i4 & 63))); });
}
void long_bit_clr(OMVar* args, OMVar* r) {
    bin8(args, r, 8, [](OMVar* a) { return static_cast<int64_t>(u8(a, 0) & ~(1ull << (a[1].val.i4 & 63))); });
}
void long_bit_test(OMVar* args, OMVar* r) {
    // The result is only 0 or 1 and is stored as a 4-byte INTEGER, unlike the other bit routines
    // here.
    bin8(args, r, 4, [](OMVar* a) { return static_cast<int64_t>((u8(a, 0) >> (a[1].val.i4 & 63)) & 1u); });
}
void long_sign(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else iset(r, 4, (a8(args, 0) > 0) - (a8(args, 0) < 0));
}
// Unlike long_mod, the quotient is rounded to the nearest integer, ties to even: 7 and 4 give -1,
// because 1.75 rounds to 2 and 7 - 8 is -1. Both operands pass through DOUBLE, so large values may
// lose low digits. A zero divisor is refused first, since remainder would return NaN, which has no
// integer value.
void long_remainder(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        var_set_null(r);
        return;
    }
    if (a8(args, 1) == 0) om_raise(ERR_LVL_ERROR, ERR_DIV_ZERO);
    // |result| <= |b| / 2 < 2^63: the truncation always fits
    iset(r, 8, static_cast<int64_t>(remainder(static_cast<double>(a8(args, 0)), static_cast<double>(a8(args, 1)))));
}
static void long_text(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) var_set_null(r);
    else int_text_result(r, a8(args, 0));
}
void long_strof(OMVar* args, OMVar* r) { long_text(args, r); }
void long_to_char(OMVar* args, OMVar* r) { long_text(args, r); }
void long_to_nchar(OMVar* args, OMVar* r) { long_text(args, r); }

// HEX: upper-case digits of the 64-bit pattern read unsigned (a negative value gives 16).
void long_hex(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    char buf[17];
    int n = 16;
    uint64_t u = u8(args, 0);
    // Digits are filled in from the end of buf: 255 writes F at index 15, then F at 14, leaving n
    // at 14 and a length of 2. The test at the bottom makes 0 come out as one digit.
    do {
        buf[--n] = digits[u & 15];
        u >>= 4;
    } while (u);
    SetStr(r, buf + n, static_cast<uint32_t>(16 - n));
}

// A value outside the unsigned 32-bit range gives NULL, not an error. The octets are taken from
// the highest down, so 258 yields 0, 0, 1 and 2. The longest text is 15 characters, four
// three-digit octets and three dots, which fits buf.
void long_inet_ntoa(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0]) || a8(args, 0) < 0 || a8(args, 0) > 4294967295LL) {
        var_set_null(r);
        return;
    }
    uint64_t u = u8(args, 0);
    char buf[16];
    char* p = buf;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned octet = static_cast<unsigned>((u >> shift) & 255);
        if (octet >= 100) *p++ = static_cast<char>('0' + octet / 100);
        // The test is on the whole octet, not on the tens digit, so the inner zero of 105 is kept.
        if (octet >= 10) *p++ = static_cast<char>('0' + octet / 10 % 10);
        *p++ = static_cast<char>('0' + octet % 10);
        if (shift) *p++ = '.';
    }
    var_set_bytes(r, buf, static_cast<uint32_t>(p - buf));
}

// INET_ATON: octets of decimal digits separated by '.', joined big-endian (as many as
// given: '1.2' is 258). A blank before the end gives NULL; any other character, a fourth
// '.' or an octet above 255 raises ERR_DATA_FORMAT.
void inet4_aton(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0]) || var_len(&args[0]) == 0) {
        var_set_null(r);
        return;
    }
    const char* p = static_cast<const char*>(var_data(&args[0]));
    const char* end = p + var_len(&args[0]);
    int64_t result = 0;
    int octet = 0, dots = 0;
    // A zero byte ends the text early, as if the length stopped there.
    for (; p < end && *p; p++) {
        char ch = *p;
        if (ch >= '0' && ch <= '9') {
            // octet is at most 255 before this step, so the product cannot overflow, however many
            // digits follow.
            octet = octet * 10 + (ch - '0');
            if (octet > 255) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        } else if (ch == '.') {
            if (++dots > 3) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
            // Each dot shifts the finished octet into result, and the last octet is joined after
            // the loop. An empty octet counts as 0: '1..2' goes through 1 and 256 to 65538.
            result = (result << 8) | octet;
            octet = 0;
        } else if (ch == ' ' || ch == '\t') {
            // The scan runs left to right, so whichever comes first decides: a bad character
            // before the blank has already raised, one after it is never seen.
            var_set_null(r);
            return;
        } else {
            om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        }
    }
    iset(r, 8, (result << 8) | octet);
}

void bldin_last_insert_id(OMVar*, OMVar* r) {
    DBC* s = curr_session();
    iset(r, 8, s ? s->last_insert_id : 0);
}
// Sets the value that bldin_last_insert_id returns later in the same session. NULL is stored and
// returned as 0, and without a session the argument is simply handed back.
void long_last_insert_id(OMVar* args, OMVar* r) {
    int64_t x = var_is_null(&args[0]) ? 0 : a8(args, 0);
    if (DBC* s = curr_session()) s->last_insert_id = x;
    iset(r, 8, x);
}

// ---------------------------------------------------------------- labels
void long_label_l(OMVar* args, OMVar* r) { label_op(args, r, LBL_L, false); }
void long_label_le(OMVar* args, OMVar* r) { label_op(args, r, LBL_LE, false); }
void long_label_e(OMVar* args, OMVar* r) { label_op(args, r, LBL_E, false); }
void long_label_g(OMVar* args, OMVar* r) { label_op(args, r, LBL_G, false); }
void long_label_ge(OMVar* args, OMVar* r) { label_op(args, r, LBL_GE, false); }
void long_label_chk_l(OMVar* args, OMVar* r) { label_op(args, r, LBL_L, true); }
void long_label_chk_le(OMVar* args, OMVar* r) { label_op(args, r, LBL_LE, true); }
void long_label_chk_e(OMVar* args, OMVar* r) { label_op(args, r, LBL_E, true); }
void long_label_chk_g(OMVar* args, OMVar* r) { label_op(args, r, LBL_G, true); }
void long_label_chk_ge(OMVar* args, OMVar* r) { label_op(args, r, LBL_GE, true); }
// 0 for equal labels, 1 when a dominates b, otherwise -1. That -1 also covers NULL operands and
// labels that do not dominate each other, so swapping the arguments does not always flip the sign.
void long_label_cmp(OMVar* args, OMVar* r) {
    if (any_null(args, 2)) {
        iset(r, 4, -1);
        return;
    }
    uint64_t a = u8(args, 0), b = u8(args, 1);
    iset(r, 4, a == b ? 0 : (dominates(a, b) ? 1 : -1));
}

// ---------------------------------------------------------------- MIN / MAX
void long_min_ini(void* s) { iminmax_ini(s, 8); }
// The state is 9 bytes, the value and a has-a-value byte, and long_min_ini must clear it before
// the first step or merge. It is complete after every step, which is why the final routine is
// empty.
void long_min(void* s, OMVar* v) { iminmax_step(s, v, 8, false); }
void long_min_final(void*) {}
void long_min_merge(void* s, void* o) { iminmax_merge(s, o, 8, false); }
void long_min_result(void* s, OMVar* r) { iminmax_result(s, r, 8); }
void long_max_ini(void* s) { iminmax_ini(s, 8); }
void long_max(void* s, OMVar* v) { iminmax_step(s, v, 8, true); }
void long_max_final(void*) {}
void long_max_merge(void* s, void* o) { iminmax_merge(s, o, 8, true); }
void long_max_result(void* s, OMVar* r) { iminmax_result(s, r, 8); }

// ---------------------------------------------------------------- converters into BIGINT
void num_to_i8(OMVar* from, int32_t, OMVar* to) { conv_num_to_int(from, to, 8); }
// Widening a REAL to DOUBLE is exact, so both floating converters share one range test.
void r4_to_i8(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) var_set_null(to);
    else conv_real_to_int(to, 8, from->val.r4);
}
void r8_to_i8(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) var_set_null(to);
    else conv_real_to_int(to, 8, from->val.r8);
}
void str_to_i8(OMVar* from, int32_t, OMVar* to) { conv_str_to_int(from, to, 8); }
void bin_to_i8(OMVar* from, int32_t, OMVar* to) { conv_bin_fixed(from, to, 8); }
