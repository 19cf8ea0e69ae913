// decimal.h: the exact decimal under NUMERIC: the stored form Decimal, its arithmetic
// (status codes, never raising except numeric_lcm) and its conversions to and from
// text, integers and reals. Routines read any length 0..17 and always write 17 bytes;
// the scale never exceeds 63, so it never reaches the overflow bit. Design: types/scalar/README.md.
#pragma once
#include <stdint.h>

// The stored NUMERIC: flags byte then a little-endian magnitude below 2^128.
// Its byte length (2..17 when stored, trimmed) travels beside it.
struct Decimal {
    uint8_t flags;    // DEC_NEG | DEC_OVF | scale (0..63)
    uint8_t mag[16];  // magnitude, least significant byte first
};
static_assert(sizeof(Decimal) == 17, "Decimal is 17 bytes");

constexpr uint8_t DEC_NEG = 0x80;  // negative (a zero magnitude is zero whatever this says)
constexpr uint8_t DEC_OVF = 0x40;  // set together with status 2 on a result that did not fit
constexpr uint8_t DEC_SCALE_MASK = 0x3F;
constexpr int DEC_MAX_SCALE = 63;     // what the flags byte can hold
constexpr int DEC_MAX_DIGITS = 38;    // significant digits of values made from text
constexpr int DEC_LEN = 17;           // every routine writes this many bytes
constexpr int NUMERIC_STR_SIZE = 68;  // numeric2str buffer: "-0." + 63 digits + NUL, rounded up

// Status codes of the decimal and number-text routines; the type files raise level 3
// with error 5, 73 and 71 for 1, 2 and 4.
enum : int { DEC_OK = 0, DEC_DIV_ZERO = 1, DEC_RANGE = 2, DEC_NAN = 4 };

// ---- constant tables
extern const uint8_t byte_num_prec_tab[17];  // digits that n magnitude bytes can reach
// prec_byte_num_tab (bytes a precision needs) lives with the value cell (types/value.h).

// ---- kernels on 32-bit limbs (limb 0 least significant)
// out (8 limbs, zero on entry) = p * q.
void ldigit_mul(const uint32_t p[4], const uint32_t q[4], uint32_t out[8]);
// q (8 limbs, zero on entry) = u / v, r (4 limbs, zero on entry, may be null) = u mod v;
// 2 when v is zero, else 0. A zero u returns at once, leaving q and r as they were.
int ldigit_div(const uint32_t u[8], const uint32_t v[4], uint32_t q[8], uint32_t r[4]);
// x (n limbs) multiplied by 10^k (k > 0, carries beyond n limbs dropped) or divided by
// 10^-k (k < 0, truncating), in place; |k| at most 38 for k > 9 (n is 4, 5 or 8 there).
void ldigit_shift10(uint32_t* x, int n, int k);

// ---- arithmetic: operands are (Decimal*, byte length); out is 17 bytes and may be an operand.
int numeric_add(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out);  // 0, 2
int numeric_sub(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out);  // 0, 2
int numeric_mul(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out);  // 0, 2
int numeric_mul_int64(const Decimal* a, int alen, int64_t k, Decimal* out);             // 0, 2
int numeric_mul_int32(const Decimal* a, int alen, int32_t k, Decimal* out);             // 0, 2
// Quotient rounded half away from zero on its last digit; 1 for a zero divisor (out untouched).
int numeric_div(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out);
// Remainder with the dividend's sign at the larger scale; 1 for a zero divisor.
int numeric_mod(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out);
// The NUMERIC raw comparator: -1, 0, 1; a null pointer sorts after every value.
int numeric_cmp(const void* a, int alen, const void* b, int blen);
// a rescaled to the precision word's scale (extra digits truncated); 2 when it does not
// fit the word's precision or 128 bits (or the scale is above 63).
int numeric_adj_scale(const Decimal* a, int alen, int32_t w, Decimal* out);
// Rounding family: digits below 10^-d cleared, the scale and sign kept. Returns 0; when
// the rounded-up value cannot be held at the operand's scale it is written at the largest
// scale that holds it, and 2 only when no scale does.
int numeric_trunc(const Decimal* a, int alen, int d, Decimal* out);
int numeric_round(const Decimal* a, int alen, int d, Decimal* out);   // half away from zero
int numeric_round2(const Decimal* a, int alen, int d, Decimal* out);  // half to even
int numeric_ceil(const Decimal* a, int alen, int d, Decimal* out);
int numeric_floor(const Decimal* a, int alen, int d, Decimal* out);
// Integer part at scale 0, sign kept.
void numeric_remove_dec(const Decimal* a, int alen, Decimal* out);
// 1 when a has no non-zero fraction digit.
int numeric_is_integer(const Decimal* a, int alen);
// Greatest common divisor of |a| and |b| (Euclid with numeric_mod); returns 0.
int numeric_gcd(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out);
// Least common multiple, not negative; raises level 3, error 73 when it does not fit.
void numeric_lcm(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out);
// a / b (both read as 17 bytes) rounded half away from zero to rscale (0..38) fraction
// digits, then cut to 38 significant digits (fraction digits dropped). Exact, no
// allocation. 0; 1 for a zero divisor; 2 when the integer part needs 38 digits or more.
int numeric_div_fast(const Decimal* a, const Decimal* b, Decimal* out, int rscale);
// Square root of a >= 0 (Newton), 20 correct fraction digits inside a scale of up to 28.
int numeric_sqrt(const Decimal* a, int alen, Decimal* out);
// 0 when a's magnitude is below 10^precision of w (always for w = -1), else 2.
int check_numeric(const Decimal* a, int alen, int32_t w);

// ---- helpers for the type files
// Stored length of a 17-byte work value: 2..17, high zero magnitude bytes dropped.
int numeric_trim_len(const Decimal* a);
// The scale and sign as read from a value of the given length (0 for an empty one).
inline int numeric_scale(const Decimal* a, int alen) { return alen > 0 ? (a->flags & DEC_SCALE_MASK) : 0; }
bool numeric_is_zero(const Decimal* a, int alen);

// ---- conversions (pure; statuses 0, 2, 4)
// Canonical text (no exponent, no trailing fraction zeros, "0" for any zero) into
// out (NUMERIC_STR_SIZE bytes), NUL-terminated; returns the length.
int numeric2str(const Decimal* a, int alen, char* out);
// Text to decimal; w: precision word (-1 none). 0, 2 (too many digits, does not fit w), 4.
int str2numeric(const char* text, int n, Decimal* out, int32_t w);
// Text to integers (fraction dropped toward zero); *status 0, 2 or 4.
int64_t str2i8(const char* text, int n, int* status);
int64_t str2i4(const char* text, int n, int* status);
int64_t str2i2(const char* text, int n, int* status);
int64_t str2i1(const char* text, int n, int* status);
// Nearest double / float (correctly rounded).
double numeric2r8(const Decimal* a, int alen);
float numeric2r4(const Decimal* a, int alen);
// Reals to decimal, binary fraction truncated at w's scale (0xFFFF: 9 for double,
// 6 for float); the precision half is not looked at; 2 for infinity, NaN, >= 2^128.
int r82numeric(double x, Decimal* out, int32_t w);
int r42numeric(float x, Decimal* out, int32_t w);
// Decimal to integers, fraction dropped toward zero; *status 2 when out of range.
int64_t numeric2i8(const Decimal* a, int alen, int* status);
int64_t numeric2i4(const Decimal* a, int alen, int* status);
int64_t numeric2i2(const Decimal* a, int alen, int* status);
int64_t numeric2i1(const Decimal* a, int alen, int* status);
// 0, 1, -1 for those values (fraction dropped), 2 for any other.
int numeric2bool(const Decimal* a, int alen, int* unused);
// Integers to decimal: a word above 0 with a scale multiplies by 10^scale; 2 when the
// result does not fit the word's precision.
int i82numeric(int64_t v, Decimal* out, int32_t w);
int i42numeric(int32_t v, Decimal* out, int32_t w);
int i22numeric(int16_t v, Decimal* out, int32_t w);
int i12numeric(int8_t v, Decimal* out, int32_t w);
