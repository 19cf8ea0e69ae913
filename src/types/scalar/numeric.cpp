// numeric.cpp: the NUMERIC type at the SQL level: operators, comparisons, BETWEEN,
// methods, the converters into NUMERIC, the wire writer, the descriptor factory and the
// cross-type comparators of RANGE windows. A NULL operand gives NULL (comparisons: the
// unknown truth value); every result is stored trimmed. Design: types/scalar/README.md.
#include "types/scalar/numeric.h"

#include <math.h>
#include <string.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/session.h"
#include "registry_routines.h"
#include "types/scalar/decimal_int.h"
#include "types/scalar/numeric_int.h"

// Turns a status of the decimal routines into an SQL error; DEC_OK simply returns, so callers can
// pass a status on unconditionally. A status with no case of its own, overflow among them, is
// reported as ERR_DATA_LEN. Callers count on a raise not coming back: numeric_mod_i8 goes straight
// on to divide by the value it has just tested for zero.
void num_raise(int status) {
    switch (status) {
    case DEC_OK: return;
    case DEC_DIV_ZERO: om_raise(ERR_LVL_ERROR, ERR_DIV_ZERO); break;
    case DEC_NAN: om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT); break;
    default: om_raise(ERR_LVL_ERROR, ERR_DATA_LEN); break;
    }
}

namespace {

// The shape shared by the two-operand decimal routines, which lets num_arith handle NULLs, errors
// and storing once for all of them. The returned int is a DEC_ status; a routine that reports
// errors in another way needs an adapter such as lcm_status.
typedef int (*DecBinFn)(const Decimal*, int, const Decimal*, int, Decimal*);

bool any_null(const OMVar* args, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&args[i])) return true;
    return false;
}

// The two NUMERIC operands of a binary routine.
struct Two {
    // Each operand travels with its own byte length because cells are stored trimmed and may be
    // shorter than a full Decimal. Only pointers are held here, so the operands must outlive the
    // struct.
    const Decimal* a;
    int alen;
    const Decimal* b;
    int blen;
};
// False, with a NULL result, when either operand is NULL.
bool two_nums(OMVar* args, OMVar* res, Two* t) {
    if (any_null(args, 2)) {
        var_set_null(res);
        return false;
    }
    // Reached only when both operands are present; after a false return t is unset, and the caller
    // must leave at once because the NULL result is already in place.
    t->a = num_data(&args[0], &t->alen);
    t->b = num_data(&args[1], &t->blen);
    return true;
}

// Binary arithmetic: division by zero raises before anything is stored; an out-of-range
// result is stored, then raised.
void num_arith(OMVar* args, OMVar* res, DecBinFn fn) {
    Two t;
    if (!two_nums(args, res, &t)) return;
    Decimal w;
    int st = fn(t.a, t.alen, t.b, t.blen, &w);
    // This status has to be singled out before num_store, as the result cell must keep its old
    // content on a division by zero. Any other failure falls through, is stored and is then raised
    // by the last line.
    if (st == DEC_DIV_ZERO) num_raise(st);
    num_store(res, &w);
    num_raise(st);
}

// The operand copied with its own length, its sign bit changed by op (unary +, -, ABS).
enum SignOp { KEEP_SIGN, FLIP_SIGN, CLEAR_SIGN };
void num_copy_sign(OMVar* args, OMVar* res, SignOp op) {
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    int len;
    // Only len bytes of w are filled from the operand, so the same len must be used when storing;
    // the bytes after it are indeterminate. The zero case clears the whole struct first and can
    // therefore choose its own length.
    const Decimal* a = num_data(&args[0], &len);
    Decimal w;
    if (len < 1) {  // a value without its flags byte reads as zero
        memset(&w, 0, sizeof(w));
        len = 2;
    } else {
        memcpy(&w, a, static_cast<size_t>(len));
    }
    // The sign is a single bit of the flags byte, so flipping or clearing it leaves scale and
    // magnitude as they were: 1.50 becomes -1.50 with no decimal arithmetic, and no overflow is
    // possible.
    if (op == FLIP_SIGN) w.flags ^= DEC_NEG;
    else if (op == CLEAR_SIGN) w.flags &= static_cast<uint8_t>(~DEC_NEG);
    var_set_bytes(res, &w, static_cast<uint32_t>(len));
}

// Comparison operators: c is numeric_cmp of the two operands.
enum CmpOp { CMP_EQ, CMP_NE, CMP_LT, CMP_LE, CMP_GT, CMP_GE };
void num_compare(OMVar* args, OMVar* res, CmpOp op) {
    if (any_null(args, 2)) {
        // Comparisons answer with the unknown truth value where arithmetic answers with NULL, so
        // this cannot go through two_nums, which stores a NULL.
        var_set_unknown(res);
        return;
    }
    int alen, blen;
    const Decimal* a = num_data(&args[0], &alen);
    const Decimal* b = num_data(&args[1], &blen);
    int c = numeric_cmp(a, alen, b, blen);
    bool r = false;
    switch (op) {
    case CMP_EQ: r = c == 0; break;
    case CMP_NE: r = c != 0; break;
    case CMP_LT: r = c < 0; break;
    case CMP_LE: r = c <= 0; break;
    case CMP_GT: r = c > 0; break;
    case CMP_GE: r = c >= 0; break;
    }
    var_set_bool(res, r);
}

// BETWEEN(value, low, high): the low bound is tested first, the high one only when it passes.
void num_between(OMVar* args, OMVar* res, bool low_incl, bool high_incl) {
    // A NULL in any of the three, bounds included, gives unknown before anything is compared.
    if (any_null(args, 3)) {
        var_set_unknown(res);
        return;
    }
    int vl, ll, hl;
    const Decimal* v = num_data(&args[0], &vl);
    const Decimal* lo = num_data(&args[1], &ll);
    const Decimal* hi = num_data(&args[2], &hl);
    // The operands are ordered low against value, then value against high, so both tests read as
    // "less than", with equality allowed when the bound is inclusive. For 10 between 1 and 10 with
    // the high bound exclusive, the first comparison passes, the second gives 0, and 0 < 0 makes
    // the result false.
    int c = numeric_cmp(lo, ll, v, vl);
    bool r = low_incl ? c <= 0 : c < 0;
    if (r) {
        c = numeric_cmp(v, vl, hi, hl);
        r = high_incl ? c <= 0 : c < 0;
    }
    var_set_bool(res, r);
}

typedef int (*DecRoundFn)(const Decimal*, int, int, Decimal*);

// Rounding methods: digits kept = 0, or the INTEGER second argument when has_digits.
void num_round_fn(OMVar* args, OMVar* res, DecRoundFn fn, bool has_digits) {
    // Without has_digits the second argument is neither tested nor read, so the one-argument
    // methods may be called with a single cell.
    if (any_null(args, has_digits ? 2 : 1)) {
        var_set_null(res);
        return;
    }
    int len;
    const Decimal* a = num_data(&args[0], &len);
    int d = has_digits ? args[1].val.i4 : 0;
    Decimal w;
    int st = fn(a, len, d, &w);
    // The raise comes before the store here, so a failed rounding leaves the result cell
    // untouched, unlike num_arith, which stores an out-of-range result first.
    num_raise(st);  // a carry that no scale can hold
    num_store(res, &w);
}

// The interval unit of NUMTOYMINTERVAL / NUMTODSINTERVAL: surrounding blanks, tabs and
// line ends ignored, letters compared without case. Returns the index in names or -1.
int read_unit(const OMVar* unit, const char* const* names, int n_names) {
    const char* p = static_cast<const char*>(var_data(unit));
    const char* e = p + var_len(unit);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (p < e && blank(*p)) p++;
    while (e > p && blank(e[-1])) e--;
    // Lengths must match exactly before letters are compared, so "DAYS" does not match "DAY", and
    // a text of blanks alone has length 0 and matches no unit. Trimmed and folded, " month" finds
    // "MONTH".
    size_t n = static_cast<size_t>(e - p);
    for (int i = 0; i < n_names; i++) {
        if (strlen(names[i]) != n) continue;
        bool eq = true;
        for (size_t k = 0; k < n && eq; k++) {
            char c = p[k];
            // Only the caller's text is folded to upper case, so the entries in names must
            // themselves be written in capitals.
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            eq = c == names[i][k];
        }
        if (eq) return i;
    }
    return -1;
}

// n times the unit's multiplier, rounded to a whole count; 73 beyond limit.
int64_t num_interval_count(OMVar* args, const char* const* names, const int64_t* mult, int n_names, int64_t limit) {
    // The callers have already ruled out NULL arguments. An empty unit and an unknown one raise
    // the same error.
    if (var_len(&args[1]) == 0) om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, 2);
    int u = read_unit(&args[1], names, n_names);
    if (u < 0) om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, 2);
    int len;
    const Decimal* a = num_data(&args[0], &len);
    Decimal w;
    // Multiplying before rounding keeps fractions of a unit: 1.5 with YEAR is 1.5 * 12 = 18
    // months, whereas rounding first would lose the half year. The product is rounded in place,
    // with w as both input and output.
    num_raise(numeric_mul_int64(a, len, mult[u], &w));
    num_raise(numeric_round(&w, DEC_LEN, 0, &w));
    int st;
    int64_t v = numeric2i8(&w, DEC_LEN, &st);
    // The limit is symmetric, and the status is tested first because v means nothing when the
    // value did not fit 64 bits.
    if (st != DEC_OK || v < -limit || v > limit) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    return v;
}

// numeric_lcm raises its own overflow.
int lcm_status(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out) {
    // Adapts numeric_lcm to DecBinFn. An overflow raises inside the call, so the constant DEC_OK
    // is returned only for a finished result and num_arith stores nothing on failure.
    numeric_lcm(a, alen, b, blen, out);
    return DEC_OK;
}

}  // namespace

// ---------------------------------------------------------------- operators
void numeric_sadd(OMVar* args, OMVar* result) { num_copy_sign(args, result, KEEP_SIGN); }
void numeric_ssub(OMVar* args, OMVar* result) { num_copy_sign(args, result, FLIP_SIGN); }
void numeric_add_n(OMVar* args, OMVar* result) { num_arith(args, result, numeric_add); }
void numeric_sub_n(OMVar* args, OMVar* result) { num_arith(args, result, numeric_sub); }
void numeric_mul_n(OMVar* args, OMVar* result) { num_arith(args, result, numeric_mul); }
void numeric_div_n(OMVar* args, OMVar* result) { num_arith(args, result, numeric_div); }
void numeric_mod_n(OMVar* args, OMVar* result) { num_arith(args, result, numeric_mod); }
void numeric_e_cmp_n(OMVar* args, OMVar* result) { num_compare(args, result, CMP_EQ); }
void numeric_ne_cmp_n(OMVar* args, OMVar* result) { num_compare(args, result, CMP_NE); }
void numeric_l_cmp_n(OMVar* args, OMVar* result) { num_compare(args, result, CMP_LT); }
void numeric_le_cmp_n(OMVar* args, OMVar* result) { num_compare(args, result, CMP_LE); }
void numeric_g_cmp_n(OMVar* args, OMVar* result) { num_compare(args, result, CMP_GT); }
void numeric_ge_cmp_n(OMVar* args, OMVar* result) { num_compare(args, result, CMP_GE); }
// The two digits of these names are the inclusive flags, low bound first: num_between01 excludes
// the low bound and includes the high one.
void num_between00(OMVar* args, OMVar* result) { num_between(args, result, false, false); }
void num_between01(OMVar* args, OMVar* result) { num_between(args, result, false, true); }
void num_between10(OMVar* args, OMVar* result) { num_between(args, result, true, false); }
void num_between11(OMVar* args, OMVar* result) { num_between(args, result, true, true); }

// Reads a NUMERIC as a 64-bit integer only when its stored form is a plain integer; otherwise it
// returns false and leaves *out alone. The test looks at the form, not the value, so a number
// stored with a scale is declined even if its fraction is zero.
bool numeric_as_i8(const void* bytes, int len, int64_t* out) {
    const Decimal* a = static_cast<const Decimal*>(bytes);
    if (len > DEC_LEN) len = DEC_LEN;
    const uint8_t f = dec_flags(a, len);
    if (f & ~DEC_NEG) return false;  // a scale or the overflow mark
    const u128 m = dec_load(a, len);
    if (f & DEC_NEG) {
        // The negative side reaches one further than the positive: a magnitude of 2^63 is
        // INT64_MIN, which has to be returned as a constant because negating it as int64_t would
        // overflow. A zero carrying the sign bit is declined.
        if (m == 0 || m > (static_cast<u128>(1) << 63)) return false;
        *out = m == (static_cast<u128>(1) << 63) ? INT64_MIN : -static_cast<int64_t>(m);
    } else {
        if (m > static_cast<u128>(INT64_MAX)) return false;
        *out = static_cast<int64_t>(m);
    }
    return true;
}

// Modulo on two 64-bit integers with a NUMERIC result. The remainder is taken on magnitudes and
// given the sign of a, so -7 and 3 give -1 while 7 and -3 give 1.
void numeric_mod_i8(int64_t a, int64_t b, OMVar* result) {
    if (b == 0) num_raise(DEC_DIV_ZERO);
    // magnitudes in unsigned arithmetic: INT64_MIN has no positive counterpart
    const uint64_t ua = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    const uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    Decimal w;
    dec_store(&w, a < 0 ? DEC_NEG : 0, static_cast<u128>(ua % ub));
    num_store(result, &w);
}

// Compares an integer with a NUMERIC, first bringing the integer to the precision word w unless w
// is NUMERIC_NO_CONV. The return value is a status, not the ordering: when it is not DEC_OK, *cmp
// has not been written and must not be read.
int numeric_cmp_i8(int64_t v, int32_t w, const void* c, int clen, int* cmp) {
    Decimal d;
    (void)i82numeric(v, &d, -1);
    if (w != NUMERIC_NO_CONV) {
        Decimal t;
        const int st = numeric_adj_scale(&d, DEC_LEN, w, &t);
        if (st != DEC_OK) return st;
        d = t;
    }
    *cmp = numeric_cmp(&d, DEC_LEN, c, clen > DEC_LEN ? DEC_LEN : clen);
    return DEC_OK;
}

// ---------------------------------------------------------------- methods
void numeric_abs(OMVar* args, OMVar* result) { num_copy_sign(args, result, CLEAR_SIGN); }

void numeric_sign(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    int len;
    const Decimal* a = num_data(&args[0], &len);
    // Zero is settled first, so the sign bit is consulted only for values that have a sign. The
    // result is a 4-byte integer, not a NUMERIC.
    int s = numeric_is_zero(a, len) ? 0 : ((a->flags & DEC_NEG) ? -1 : 1);
    var_set_fixed(result, 4);
    result->val.i4 = s;
}

void numeric_ceiling(OMVar* args, OMVar* result) { num_round_fn(args, result, numeric_ceil, false); }
void numeric_floor(OMVar* args, OMVar* result) { num_round_fn(args, result, numeric_floor, false); }
void numeri_round(OMVar* args, OMVar* result) { num_round_fn(args, result, numeric_round, false); }
void numeri_round1(OMVar* args, OMVar* result) { num_round_fn(args, result, numeric_round, true); }
// The final digit here counts arguments: the form ending in 1 rounds to a whole number, the one
// ending in 2 takes the digits to keep. In numeri_round1 above, the 1 marks the form with digits.
void numeri_round_ties_to_even1(OMVar* args, OMVar* result) { num_round_fn(args, result, numeric_round2, false); }
void numeri_round_ties_to_even2(OMVar* args, OMVar* result) { num_round_fn(args, result, numeric_round2, true); }
void numeri_trunc(OMVar* args, OMVar* result) { num_round_fn(args, result, numeric_trunc, false); }

void numeric_mdiv(OMVar* args, OMVar* result) {
    Two t;
    if (!two_nums(args, result, &t)) return;
    const Decimal *a = t.a, *b = t.b;
    int alen = t.alen, blen = t.blen;
    Decimal q;
    // A zero divisor or an out-of-range quotient raises here, before the result cell is touched;
    // numeric_remove_dec then works on q in place.
    num_raise(numeric_div(a, alen, b, blen, &q));
    numeric_remove_dec(&q, DEC_LEN, &q);
    num_store(result, &q);
}

void numeric_remainder(OMVar* args, OMVar* result) {
    Two t;
    if (!two_nums(args, result, &t)) return;
    const Decimal *a = t.a, *b = t.b;
    int alen = t.alen, blen = t.blen;
    if (numeric_cmp(a, alen, b, blen) == -1 && !(alen > 0 && (a->flags & DEC_NEG))) {
        var_set_bytes(result, a, static_cast<uint32_t>(alen));
        return;
    }
    Decimal q, p, r;
    num_raise(numeric_div(a, alen, b, blen, &q));
    // The quotient is rounded, not cut, so the result can be negative for positive operands: 5 and
    // 3 give 1.66..., rounded to 2, and 5 - 2 * 3 = -1.
    num_raise(numeric_round(&q, DEC_LEN, 0, &q));
    num_raise(numeric_mul(b, blen, &q, DEC_LEN, &p));
    num_raise(numeric_sub(a, alen, &p, DEC_LEN, &r));
    num_store(result, &r);
}

void num_gcd(OMVar* args, OMVar* result) { num_arith(args, result, numeric_gcd); }

void num_lcm(OMVar* args, OMVar* result) { num_arith(args, result, lcm_status); }

void numeric_factorial(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    // The argument is read as a 64-bit integer cell, not as a NUMERIC. Both 0 and 1 skip the loop
    // and give 1; 4 gives 1 * 2 * 3 * 4 = 24.
    int64_t n = args[0].val.i8;
    if (n < 0 || n > 33) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);  // 34! needs more than 128 bits
    Decimal w;
    (void)i82numeric(1, &w, -1);
    for (int64_t k = 2; k <= n; k++) num_raise(numeric_mul_int64(&w, DEC_LEN, k, &w));
    num_store(result, &w);
}

void numeric_log(OMVar* args, OMVar* result) {
    Two t;
    if (!two_nums(args, result, &t)) return;
    // The first argument is the base: 2 and 8 give log(8) / log(2), about 3. The work is done in
    // double and the result is a DOUBLE cell.
    double base = numeric2r8(t.a, t.alen), v = numeric2r8(t.b, t.blen);
    // A base of 1 would divide by log(1) = 0. Writing the test as a negated conjunction also sends
    // a NaN to NULL.
    if (!(base > 0 && base != 1 && v > 0)) {
        var_set_null(result);
        return;
    }
    var_set_fixed(result, 8);
    result->val.r8 = log(v) / log(base);
}

void bit_and(OMVar* args, OMVar* result) {
    if (any_null(args, 2)) {
        var_set_null(result);
        return;
    }
    int len, st;
    const Decimal* a = num_data(&args[0], &len);
    // The operands are of different types: the first is a NUMERIC that must convert to 64 bits or
    // raise, the second is already a 64-bit integer cell. For example, 6 and 3 give 2.
    int64_t v = numeric2i8(a, len, &st);
    num_raise(st);
    var_set_fixed(result, 8);
    result->val.i8 = v & args[1].val.i8;
}

void num_to_tlym_interval(OMVar* args, OMVar* result) {
    static const char* const names[] = {"YEAR", "MONTH"};
    static const int64_t mult[] = {12, 1};
    if (any_null(args, 2)) {
        var_set_null(result);
        return;
    }
    // The count is in months. The limit is 100000000 * 12 - 1, that is 99999999 years and 11
    // months, and it fits 32 bits, so the cast below loses nothing.
    int64_t months = num_interval_count(args, names, mult, 2, 1199999999);
    var_set_fixed(result, 4);
    result->val.i4 = static_cast<int32_t>(months);
}

void num_to_tlds_interval(OMVar* args, OMVar* result) {
    static const char* const names[] = {"DAY", "HOUR", "MINUTE", "SECOND"};
    static const int64_t mult[] = {86400000000LL, 3600000000LL, 60000000LL, 1000000LL};
    if (any_null(args, 2)) {
        var_set_null(result);
        return;
    }
    // The count is in microseconds, as the multipliers show: 2.5 with HOUR gives 9000000000. The
    // limit is one microsecond short of 1000000 days.
    int64_t us = num_interval_count(args, names, mult, 4, 86399999999999999LL);
    var_set_fixed(result, 8);
    result->val.i8 = us;
}

void numeric_to_str(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    int len;
    const Decimal* a = num_data(&args[0], &len);
    char buf[NUMERIC_STR_SIZE];
    int n = numeric2str(a, len, buf);
    SetStr(result, buf, static_cast<uint32_t>(n));
}

void num_to_number(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    // The bytes are copied as they stand; the value is neither rescaled nor trimmed again.
    var_set_bytes(result, var_data(&args[0]), var_len(&args[0]));
}

void str_to_number(OMVar* args, OMVar* result) {
    // An empty text counts as NULL here, as it does in str_to_n, so it never reaches the parser.
    if (var_is_null(&args[0]) || var_len(&args[0]) == 0) {
        var_set_null(result);
        return;
    }
    Decimal w;
    num_raise(str2numeric(static_cast<const char*>(var_data(&args[0])), static_cast<int>(var_len(&args[0])), &w, -1));
    num_store(result, &w);
}

void str_to_number2(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0]) || var_len(&args[0]) == 0) {
        var_set_null(result);
        return;
    }
    // number format models are read by TO_CHAR only; reading text through one is refused
    // rather than answered with a value the format did not describe
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

// ---------------------------------------------------------------- converters into NUMERIC
namespace {
// The converter's result: 73 (target unchanged) on a status 2, else stored.
void conv_store(int st, const Decimal* w, OMVar* to) {
    num_raise(st);
    num_store(to, w);
}

// Every integer width widens losslessly to 64 bits.
void int_conv(const OMVar* from, int64_t v, int32_t prec, OMVar* to) {
    if (var_is_null(from)) return var_set_null(to);
    Decimal w;
    conv_store(i82numeric(v, &w, prec), &w, to);
}

// Reals carry no precision check of their own; the target's precision is applied here,
// so 1e10 does not slip into NUMERIC(5,2).
void real_conv(const OMVar* from, bool is_float, int32_t prec, OMVar* to) {
    if (var_is_null(from)) return var_set_null(to);
    Decimal w;
    int st = is_float ? r42numeric(from->val.r4, &w, prec) : r82numeric(from->val.r8, &w, prec);
    // The check runs only after a successful conversion, so an earlier failure keeps its own
    // status, and it is skipped when the target declares no precision.
    if (st == DEC_OK && prec > 0 && prec_precision(prec) > 0) st = check_numeric(&w, DEC_LEN, prec);
    conv_store(st, &w, to);
}
}  // namespace

// The NULL test sits inside int_conv, so the cell's value is read before it and ignored for a
// NULL.
void i1_to_num(OMVar* from, int32_t prec, OMVar* to) { int_conv(from, from->val.i1, prec, to); }
void i2_to_num(OMVar* from, int32_t prec, OMVar* to) { int_conv(from, from->val.i2, prec, to); }
void i4_to_num(OMVar* from, int32_t prec, OMVar* to) { int_conv(from, from->val.i4, prec, to); }
void i8_to_num(OMVar* from, int32_t prec, OMVar* to) { int_conv(from, from->val.i8, prec, to); }
void r4_to_num(OMVar* from, int32_t prec, OMVar* to) { real_conv(from, true, prec, to); }
void r8_to_num(OMVar* from, int32_t prec, OMVar* to) { real_conv(from, false, prec, to); }
void str_to_n(OMVar* from, int32_t prec, OMVar* to) {
    if (var_is_null(from) || var_len(from) == 0) return var_set_null(to);
    Decimal w;
    conv_store(str2numeric(static_cast<const char*>(var_data(from)), static_cast<int>(var_len(from)), &w, prec), &w,
               to);
}
void num_to_n(OMVar* from, int32_t prec, OMVar* to) {
    if (var_is_null(from)) return var_set_null(to);
    int len;
    const Decimal* a = num_data(from, &len);
    Decimal w;
    // Unlike conv_store, a failure here leaves the target NULL before raising, and every failing
    // status is reported as ERR_DATA_LEN.
    if (numeric_adj_scale(a, len, prec, &w) != DEC_OK) {
        var_set_null(to);
        om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    }
    num_store(to, &w);
}

// ---------------------------------------------------------------- wire, descriptor
void numeric_output(OMVar* value, DBC* c) {
    if (var_is_null(value)) {
        dbc_send_u32be(c, 0);
        return;
    }
    int len;
    const Decimal* a = num_data(value, &len);
    char buf[NUMERIC_STR_SIZE];
    // The value goes out as its length and decimal text, made by the same numeric2str call that
    // numeric_to_str uses.
    int n = numeric2str(a, len, buf);
    dbc_send_lv(c, buf, static_cast<uint32_t>(n));
}

TType* make_type_numeric() { return new_sys_type(TYPE_NUM, "NUMERIC", 9, 0, numeric_cmp, numeric_output); }

// ---------------------------------------------------------------- RANGE window comparators
int w_numeric_cmp_int_op(const void* d, int len, const void* p, int size) {
    // NULL pointers sort after every value, and two of them are equal; the other comparators below
    // follow the same rule.
    if (!d) return p ? 1 : 0;
    if (!p) return -1;
    int64_t v;
    switch (size) {
    case 1: v = *static_cast<const int8_t*>(p); break;
    case 2: {
        // The wider integers are copied out with memcpy because p need not be aligned for their
        // type. Any size other than 1, 2 or 4 is read as 8 bytes.
        int16_t x;
        memcpy(&x, p, 2);
        v = x;
        break;
    }
    case 4: {
        int32_t x;
        memcpy(&x, p, 4);
        v = x;
        break;
    }
    default: memcpy(&v, p, 8); break;
    }
    // The integer is widened to a decimal instead of the decimal being cut to an integer, so a
    // fraction still counts: 5.5 compares greater than 5.
    Decimal w;
    (void)i82numeric(v, &w, -1);
    return numeric_cmp(d, len, &w, DEC_LEN);
}

int w_numeric_cmp_r_op(const void* d, int len, const void* p, int size) {
    if (!d) return p ? 1 : 0;
    if (!p) return -1;
    Decimal w;
    int st;
    if (size == 4) {
        float f;
        memcpy(&f, p, 4);
        st = r42numeric(f, &w, 6);
        // After a failed conversion w cannot be compared, so the float itself decides: a NaN or a
        // huge positive value is the larger side, a huge negative one the smaller. NaN needs its
        // own test because f > 0 is false for it.
        if (st != DEC_OK) return isnan(f) ? -1 : (f > 0 ? -1 : 1);
    } else {
        double x;
        memcpy(&x, p, 8);
        st = r82numeric(x, &w, 9);
        // beyond 128 bits (or NaN, which sorts after every number): the real is the larger
        if (st != DEC_OK) return isnan(x) ? -1 : (x > 0 ? -1 : 1);
    }
    return numeric_cmp(d, len, &w, DEC_LEN);
}

int w_int_cmp_numeric_op(const void* p, int size, const void* d, int len) {
    // Swapping the operands and negating the answer keeps NULL last: a NULL p makes the inner call
    // return -1, which becomes 1.
    return -w_numeric_cmp_int_op(d, len, p, size);
}

int w_r_cmp_numeric_op(const void* p, int size, const void* d, int len) { return -w_numeric_cmp_r_op(d, len, p, size); }


int w_int_cmp_int_op(const void* a, int alen, const void* b, int blen) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    int64_t x = 0, y = 0;
    get_int_host(a, alen, &x);
    get_int_host(b, blen, &y);
    // The widths may differ, so both sides are first widened to 64 bits. They are compared, not
    // subtracted, because a difference such as INT64_MIN - 1 would overflow.
    return x < y ? -1 : (x > y ? 1 : 0);
}
