// decimal_int.h: private helpers of the decimal files: 128-bit magnitudes, operand
// loading and result writing, and multi-limb arithmetic on 32-bit limbs (limb 0 least
// significant) up to 17 limbs. Only types/scalar includes this.
#pragma once
#include <string.h>
#include "core/byte_order.h"
#include "types/scalar/decimal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "Decimal magnitudes are little-endian and are loaded by copying");

typedef unsigned __int128 u128;

constexpr u128 U128_MAX = ~static_cast<u128>(0);

// 10^k as u128 (k 0..38), and the largest x with x * 10^k < 2^128.
extern const u128 dec_pow10[39];

// Number of magnitude bytes actually given (0..16).
inline int dec_mag_bytes(int alen) { return alen <= 1 ? 0 : (alen > DEC_LEN ? 16 : alen - 1); }
inline uint8_t dec_flags(const Decimal* a, int alen) { return alen > 0 ? a->flags : 0; }

// Reads exactly the given magnitude bytes (never past them); fixed-size copies where
// the length allows, since a variable-length copy costs a library call per operand.
inline u128 dec_load(const Decimal* a, int alen) {
    int n = dec_mag_bytes(alen);
    const uint8_t* p = a->mag;
    if (n == 16) {
        u128 m;
        memcpy(&m, p, 16);
        return m;
    }
    uint64_t lo = 0, hi = 0;
    if (n >= 8) {
        memcpy(&lo, p, 8);
        hi = get_uint_le(p + 8, n - 8);
    } else {
        lo = get_uint_le(p, n);
    }
    return (static_cast<u128>(hi) << 64) | lo;
}
inline void dec_store(Decimal* out, uint8_t flags, u128 m) {
    out->flags = flags;
    memcpy(out->mag, &m, 16);
}
inline void u128_to_limbs(u128 m, uint32_t* l) { memcpy(l, &m, 16); }
inline u128 limbs_to_u128(const uint32_t* l) {
    u128 m;
    memcpy(&m, l, 16);
    return m;
}

// A NUMERIC value has at most 38 significant digits: its magnitude stays below 10^38
// (which also keeps every sum of two magnitudes within 128 bits).
constexpr u128 DEC_POW10_38 = static_cast<u128>(10000000000000000000ull) * 10000000000000000000ull;
inline bool dec_fits38(u128 m) { return m < DEC_POW10_38; }
// Drops fraction digits of m at scale *s (truncating) while m has more than 38 digits;
// false when the integer part alone needs more (m < 2^128 drops one digit at most).
inline bool dec_cut38(u128* m, int* s) {
    while (!dec_fits38(*m)) {
        if (*s == 0) return false;
        *m /= 10;
        (*s)--;
    }
    return true;
}

// Decimal digits of m (0 has 0 digits).
int u128_digits(u128 m);
// Writes the decimal digits of m (no leading zeros; "0" for 0) into buf, returns count.
int u128_to_dec(u128 m, char* buf);
// m * 10^k when it fits in 128 bits (k may exceed 38 only for m = 0); false otherwise.
bool u128_mul_pow10(u128 m, int k, u128* out);
// m * 10^k when the product has at most 38 digits; false otherwise.
bool u128_mul_pow10_38(u128 m, int k, u128* out);
// m / 10^k truncated (0 when k > 38).
u128 u128_div_pow10(u128 m, int k);

// ---- multi-limb helpers (n limbs)
int big_top(const uint32_t* x, int n);  // index of the highest non-zero limb, -1 when zero
inline bool big_fits128(const uint32_t* x, int n) { return big_top(x, n) < 4; }
inline bool big_fits38(const uint32_t* x, int n) {
    u128 m;
    memcpy(&m, x, 16);
    return big_fits128(x, n) && dec_fits38(m);
}
uint32_t big_div_small(uint32_t* x, int n, uint32_t d);  // returns the remainder
// x *= 10^k (k >= 0); true when a carry fell out of the n limbs.
bool big_mul_pow10(uint32_t* x, int n, int k);

// ---- number texts
// The parts of a number text as every number parser reads it: blanks (space, tab) around,
// one sign ('+', '-', or "+-" for minus), digits with at most one point (at least one
// digit), then optionally E or e, one sign and at least one digit.
struct NumText {
    bool neg;              // a '-' was given
    bool zero;             // every digit is 0
    const char* mant;      // first digit or point (after the sign)
    const char* mant_end;  // end of the digits and point
    const char* end;       // end of the number (the exponent included), before trailing blanks
    int64_t exp;           // the exponent's value, held within +-2e9
    int64_t lead_exp;      // decimal exponent of the first non-zero digit (when !zero)
    u128 mag;              // the first 38 significant digits (fraction digits past them dropped)
    int64_t pow10;         // the value is mag x 10^pow10
};
// DEC_OK with *t filled when the whole of text[0..n) is one number, else DEC_NAN. One
// pass over the text.
int scan_number_text(const char* text, int n, NumText* t);
