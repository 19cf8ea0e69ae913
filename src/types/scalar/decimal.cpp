// decimal.cpp: Decimal arithmetic: tables, limb kernels, + - * / mod, comparison,
// rescaling, the rounding family, GCD/LCM, the exact base division and the square root.
// Every result has at most 38 significant digits and a scale of at most 63, fraction
// digits being truncated to get there (status 2 when the integer part alone needs more),
// so every result can be printed, read back and stored; nothing here allocates. Design: types/scalar/README.md.
#include "types/scalar/decimal.h"

#include "core/base/error.h"
#include "types/scalar/decimal_int.h"

// ---------------------------------------------------------------- tables
namespace {
constexpr u128 p10c(int k) {
    u128 r = 1;
    while (k-- > 0) r *= 10;
    return r;
}
constexpr uint32_t limb_of(u128 v, int i) { return static_cast<uint32_t>(v >> (32 * i)); }
constexpr u128 half10(int k) { return k == 0 ? 0 : 5 * p10c(k - 1); }
}  // namespace

#define DEC_REP39(M)                                                                                             \
    M(0), M(1), M(2), M(3), M(4), M(5), M(6), M(7), M(8), M(9), M(10), M(11), M(12), M(13), M(14), M(15), M(16), \
        M(17), M(18), M(19), M(20), M(21), M(22), M(23), M(24), M(25), M(26), M(27), M(28), M(29), M(30), M(31), \
        M(32), M(33), M(34), M(35), M(36), M(37), M(38)
#define DEC_E10N_ROW(k) \
    { limb_of(p10c(k), 0), limb_of(p10c(k), 1), limb_of(p10c(k), 2), limb_of(p10c(k), 3) }
#define DEC_E5N_ROW(k) \
    { limb_of(half10(k), 0), limb_of(half10(k), 1), limb_of(half10(k), 2), limb_of(half10(k), 3) }
#define DEC_P10(k) p10c(k)
#define DEC_MAXMUL(k) (U128_MAX / p10c(k))

static const uint32_t e10ui[10] = {1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u};
// Indexed by a number of bytes: the count of decimal digits in the largest unsigned number of that
// size. One byte holds up to 255, so 3; four bytes hold up to 4294967295, so 10. numeric_div picks
// its working precision from it.
const uint8_t byte_num_prec_tab[17] = {0, 3, 5, 8, 10, 13, 15, 17, 20, 22, 25, 27, 29, 32, 34, 37, 39};
const u128 dec_pow10[39] = {DEC_REP39(DEC_P10)};
// Entry k is the largest value that can be multiplied by 10^k without passing 128 bits, so a
// comparison before the multiplication replaces an overflow check after it. At k = 38 it is 3.
static const u128 dec_max_mul[39] = {DEC_REP39(DEC_MAXMUL)};

// ---------------------------------------------------------------- u128 helpers
int u128_digits(u128 m) {
    int d = 0;
    while (d < 39 && m >= dec_pow10[d]) d++;
    return d;
}

int u128_to_dec(u128 m, char* buf) {
    char tmp[40];
    int n = 0;
    if (m == 0) {
        buf[0] = '0';
        return 1;
    }
    if ((m >> 64) == 0) {
        uint64_t v = static_cast<uint64_t>(m);
        while (v) {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
    } else {
        uint32_t l[4];
        u128_to_limbs(m, l);
        while (big_top(l, 4) >= 0) {
            uint32_t r = big_div_small(l, 4, 1000000000u);
            bool last = big_top(l, 4) < 0;
            // Each block below the topmost must give its full nine digits, zeros included: a low
            // block of 5 is written 000000005. In the topmost block the loop ends when r reaches
            // 0, so no leading zeros appear.
            for (int i = 0; i < 9 && (!last || r); i++) {
                tmp[n++] = static_cast<char>('0' + r % 10);
                r /= 10;
            }
        }
    }
    for (int i = 0; i < n; i++) buf[i] = tmp[n - 1 - i];
    return n;
}

bool u128_mul_pow10(u128 m, int k, u128* out) {
    // A k of zero or less copies m; it does not divide. When the product would not fit, the result
    // is false and *out is left untouched.
    if (m == 0 || k <= 0) {
        *out = m;
        return true;
    }
    if (k > 38 || m > dec_max_mul[k]) return false;
    *out = m * dec_pow10[k];
    return true;
}

// On false *out may already hold the product, when it fitted 128 bits but had more than 38 digits.
// A caller that still needs the old value has to pass a separate variable.
bool u128_mul_pow10_38(u128 m, int k, u128* out) { return u128_mul_pow10(m, k, out) && dec_fits38(*out); }

u128 u128_div_pow10(u128 m, int k) {
    if (k <= 0) return m;
    if (k > 38) return 0;
    if ((m >> 64) == 0 && k <= 19) return static_cast<uint64_t>(m) / static_cast<uint64_t>(dec_pow10[k]);
    return m / dec_pow10[k];
}

// ---------------------------------------------------------------- multi-limb helpers
int big_top(const uint32_t* x, int n) {
    for (int i = n - 1; i >= 0; i--)
        if (x[i]) return i;
    return -1;
}

// The carry out of the top limb is returned, so a non-zero result means that the product did not
// fit n limbs. A limb product plus the carry stays below 2^64, so t cannot wrap.
static uint32_t big_mul_small(uint32_t* x, int n, uint32_t m) {
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
        uint64_t t = static_cast<uint64_t>(x[i]) * m + carry;
        x[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return static_cast<uint32_t>(carry);
}

uint32_t big_div_small(uint32_t* x, int n, uint32_t d) {
    uint64_t r = 0;
    for (int i = n - 1; i >= 0; i--) {
        uint64_t t = (r << 32) | x[i];
        x[i] = static_cast<uint32_t>(t / d);
        r = t % d;
    }
    return static_cast<uint32_t>(r);
}

// 10^9 is the largest power of ten that fits a limb, hence steps of nine digits: k = 20 is done as
// 9, 9 and 2. A carry out of the top limb is remembered, and x then holds only the low n limbs of
// the product.
bool big_mul_pow10(uint32_t* x, int n, int k) {
    bool over = false;
    while (k > 0) {
        int s = k > 9 ? 9 : k;
        if (big_mul_small(x, n, e10ui[s])) over = true;
        k -= s;
    }
    return over;
}

static void big_div_pow10(uint32_t* x, int n, int k) {
    while (k > 0) {
        if (big_top(x, n) < 0) return;
        int s = k > 9 ? 9 : k;
        big_div_small(x, n, e10ui[s]);
        k -= s;
    }
}

static int big_cmp(const uint32_t* a, const uint32_t* b, int n) {
    for (int i = n - 1; i >= 0; i--)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

static bool big_add_one(uint32_t* x, int n) {
    for (int i = 0; i < n; i++)
        if (++x[i] != 0) return false;
    return true;
}

// Works on a copy, so x is kept; n may be at most 17. 12345678901 is divided once by 10^9, which
// counts nine digits, and the 12 left adds two, so 11. Zero counts as 0 digits.
static int big_digits(const uint32_t* x, int n) {
    uint32_t t[17];
    memcpy(t, x, sizeof(uint32_t) * static_cast<size_t>(n));
    int d = 0;
    while (big_top(t, n) > 0 || t[0] >= 1000000000u) {
        big_div_small(t, n, 1000000000u);
        d += 9;
    }
    for (uint32_t v = t[0]; v; v /= 10) d++;
    return d;
}

// q (m limbs) = u / v, r (nv limbs) = u mod v; u has m limbs, v has nv limbs with a
// non-zero top limb; q and r may be null. m, nv at most 17.
// Knuth's algorithm D in base 2^32.
static void big_divmod(const uint32_t* u, int m, const uint32_t* v, int nv, uint32_t* q, uint32_t* r) {
    constexpr uint64_t B = 1ull << 32;
    if (q) memset(q, 0, sizeof(uint32_t) * static_cast<size_t>(m));
    if (m < nv) {
        if (r) {
            memset(r, 0, sizeof(uint32_t) * static_cast<size_t>(nv));
            memcpy(r, u, sizeof(uint32_t) * static_cast<size_t>(m));
        }
        return;
    }
    // A divisor of one limb needs its own loop, since the general one reads the second limb, vn[nv
    // - 2].
    if (nv == 1) {
        uint64_t k = 0;
        for (int j = m - 1; j >= 0; j--) {
            uint64_t t = (k << 32) | u[j];
            if (q) q[j] = static_cast<uint32_t>(t / v[0]);
            k = t % v[0];
        }
        if (r) r[0] = static_cast<uint32_t>(k);
        return;
    }
    // Both numbers are shifted left until the divisor's top bit is set, which keeps the trial
    // digit close to the true one. The top limb must not be zero, as __builtin_clz is undefined
    // for 0. With s = 0 the shifts by 32 - s are avoided, because shifting a 32-bit word by 32 is
    // undefined.
    int s = __builtin_clz(v[nv - 1]);
    uint32_t vn[17], un[18];
    for (int i = nv - 1; i > 0; i--) vn[i] = s ? (v[i] << s) | (v[i - 1] >> (32 - s)) : v[i];
    vn[0] = v[0] << s;
    un[m] = s ? u[m - 1] >> (32 - s) : 0;
    for (int i = m - 1; i > 0; i--) un[i] = s ? (u[i] << s) | (u[i - 1] >> (32 - s)) : u[i];
    un[0] = u[0] << s;
    for (int j = m - nv; j >= 0; j--) {
        // The trial digit comes from the top two limbs of the current remainder and the divisor's
        // top limb, and is then corrected with the divisor's second limb. Once rhat reaches 2^32
        // the correction test can no longer hold and its shift would overflow, hence the break.
        uint64_t num = (static_cast<uint64_t>(un[j + nv]) << 32) | un[j + nv - 1];
        uint64_t qhat = num / vn[nv - 1];
        uint64_t rhat = num % vn[nv - 1];
        while (qhat >= B || qhat * vn[nv - 2] > ((rhat << 32) | un[j + nv - 2])) {
            qhat--;
            rhat += vn[nv - 1];
            if (rhat >= B) break;
        }
        int64_t t;
        uint64_t k = 0;
        for (int i = 0; i < nv; i++) {
            uint64_t p = qhat * vn[i];
            t = static_cast<int64_t>(un[i + j]) - static_cast<int64_t>(k) - static_cast<int64_t>(p & 0xFFFFFFFFu);
            un[i + j] = static_cast<uint32_t>(t);
            // After a borrow t is negative, so t >> 32 is negative too, and subtracting it adds
            // the borrow to the high half of the product for the next limb.
            k = (p >> 32) - static_cast<uint64_t>(t >> 32);
        }
        t = static_cast<int64_t>(un[j + nv]) - static_cast<int64_t>(k);
        un[j + nv] = static_cast<uint32_t>(t);
        if (t < 0) {  // the trial digit was one too large: add the divisor back
            qhat--;
            uint64_t c = 0;
            for (int i = 0; i < nv; i++) {
                uint64_t w = static_cast<uint64_t>(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<uint32_t>(w);
                c = w >> 32;
            }
            un[j + nv] += static_cast<uint32_t>(c);
        }
        if (q) q[j] = static_cast<uint32_t>(qhat);
    }
    if (r) {
        for (int i = 0; i < nv; i++) r[i] = s ? (un[i] >> s) | (un[i + 1] << (32 - s)) : un[i];
    }
}

static void big_sub(const uint32_t* a, const uint32_t* b, uint32_t* out, int n) {
    int64_t borrow = 0;
    for (int i = 0; i < n; i++) {
        int64_t t = static_cast<int64_t>(a[i]) - b[i] - borrow;
        borrow = t < 0;
        out[i] = static_cast<uint32_t>(t);
    }
}

// ---------------------------------------------------------------- kernels
void ldigit_mul(const uint32_t p[4], const uint32_t q[4], uint32_t out[8]) {
    // The partial products are added to what out already holds, so the caller must pass it zeroed,
    // as mul_core does.
    for (int j = 0; j < 4; j++) {
        if (!q[j]) continue;
        uint64_t carry = 0;
        for (int i = 0; i < 4; i++) {
            uint64_t t = static_cast<uint64_t>(p[i]) * q[j] + out[i + j] + carry;
            out[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        for (int k = j + 4; carry && k < 8; k++) {
            uint64_t t = static_cast<uint64_t>(out[k]) + carry;
            out[k] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
    }
}

int ldigit_div(const uint32_t u[8], const uint32_t v[4], uint32_t q[8], uint32_t r[4]) {
    if (big_top(u, 8) < 0) return 0;
    int nv = big_top(v, 4) + 1;
    if (nv == 0) return 2;
    uint32_t rr[4] = {0, 0, 0, 0};
    big_divmod(u, 8, v, nv, q, rr);
    if (r) memcpy(r, rr, sizeof(rr));
    return 0;
}

void ldigit_shift10(uint32_t* x, int n, int k) {
    if (k > 0) (void)big_mul_pow10(x, n, k);
    else if (k < 0) big_div_pow10(x, n, -k);
}

// ---------------------------------------------------------------- helpers
int numeric_trim_len(const Decimal* a) {
    // The length counts the flags byte and the magnitude up to its highest non-zero byte, with at
    // least one magnitude byte. 300 is stored as 0x2C, 0x01, so i = 1 gives 3; zero gives 2.
    for (int i = 15; i > 0; i--)
        if (a->mag[i]) return i + 2;
    return 2;
}

bool numeric_is_zero(const Decimal* a, int alen) { return dec_load(a, alen) == 0; }

// Brings x (the operand of smaller scale) up by d digits; when that would pass 128 bits
// both lose the digits that do not fit (y truncated). Returns the digits lost.
static inline int align_scales(u128& x, u128& y, int d) {
    int j = d;
    // A zero x can take any scale, so y keeps its digits. Otherwise j falls until x * 10^j fits:
    // with x = 4 * 10^37 and d = 3 not even one digit fits (the limit for j = 1 is about 3.4 *
    // 10^37), so y loses 3 digits and 3 is returned.
    if (x != 0) {
        if (j > 38) j = 38;
        while (x > dec_max_mul[j]) j--;
        x *= dec_pow10[j];
    }
    int i = d - j;
    if (i) y = u128_div_pow10(y, i);
    return i;
}

static int add_core(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out, uint8_t bflip) {
    // bflip is DEC_NEG for a subtraction: b's sign is turned round and the rest is an addition.
    uint8_t fa = dec_flags(a, alen), fb = dec_flags(b, blen) ^ bflip;
    u128 A = dec_load(a, alen), B = dec_load(b, blen);
    int sa = fa & DEC_SCALE_MASK, sb = fb & DEC_SCALE_MASK, s = sa;
    // The operand of smaller scale is raised, and the result's scale falls by the digits that
    // align_scales had to drop. For 1.5 + 0.25, 15 becomes 150 at scale 2, and 150 + 25 = 175 is
    // 1.75.
    if (sb < sa) s = sa - align_scales(B, A, sa - sb);
    else if (sa < sb) s = sb - align_scales(A, B, sb - sa);
    uint8_t na = fa & DEC_NEG, nb = fb & DEC_NEG;
    u128 r;
    uint8_t sign;
    if (na == nb) {
        // The test subtracts because A + B could wrap. With one digit less, both operands are at
        // most a tenth of 2^128 and the sum fits; at scale 0 there is no fraction digit to give
        // up, so the sum is out of range.
        if (A > U128_MAX - B) {  // an operand aligned close to 2^128: one digit goes first
            if (s == 0) {
                dec_store(out, static_cast<uint8_t>(na | DEC_OVF), A + B);
                return DEC_RANGE;
            }
            A /= 10;
            B /= 10;
            s--;
        }
        r = A + B;
        sign = na;
    } else if (A > B) {
        r = A - B;
        sign = na;
    } else {
        // equal magnitudes give a zero carrying b's (effective) sign
        r = B - A;
        sign = nb;
    }
    if (!dec_cut38(&r, &s)) {
        dec_store(out, static_cast<uint8_t>(sign | DEC_OVF | s), r);
        return DEC_RANGE;
    }
    dec_store(out, static_cast<uint8_t>(sign | s), r);
    return DEC_OK;
}

// Magnitude of a value of at most 8 magnitude bytes (length 1..9).
static inline uint64_t load64(const Decimal* a, int alen) {
    uint64_t v = 0;
    if (alen == 9) memcpy(&v, a->mag, 8);
    else v = get_uint_le(a->mag, alen - 1);
    return v;
}

// The common case of values up to 19 digits at one scale, in 64-bit words; the same
// result as add_core (a sum below 2^65 never reaches 38 digits).
static inline bool add_short(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out, uint8_t bflip) {
    // Declines, with nothing stored, when an operand has more than 8 magnitude bytes or the scales
    // differ; the caller then runs add_core. The mask leaves only the scale bits, so differing
    // signs do not matter here.
    if (alen < 1 || blen < 1 || alen > 9 || blen > 9 || ((a->flags ^ b->flags) & DEC_SCALE_MASK)) return false;
    uint64_t A = load64(a, alen), B = load64(b, blen);
    uint8_t na = a->flags & DEC_NEG, nb = (b->flags ^ bflip) & DEC_NEG, s = a->flags & DEC_SCALE_MASK;
    if (na == nb) dec_store(out, static_cast<uint8_t>(na | s), static_cast<u128>(A) + B);
    else if (A > B) dec_store(out, static_cast<uint8_t>(na | s), A - B);
    else dec_store(out, static_cast<uint8_t>(nb | s), B - A);
    return true;
}

int numeric_add(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out) {
    if (add_short(a, alen, b, blen, out, 0)) return DEC_OK;
    return add_core(a, alen, b, blen, out, 0);
}

int numeric_sub(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out) {
    if (add_short(a, alen, b, blen, out, DEC_NEG)) return DEC_OK;
    return add_core(a, alen, b, blen, out, DEC_NEG);
}

// The product p at scale s stored, fraction digits dropped while it has more than 38.
__attribute__((noinline)) static int store_product(u128 p, int s, uint8_t sign, Decimal* out) {
    if (!dec_cut38(&p, &s)) {
        dec_store(out, static_cast<uint8_t>(sign | DEC_OVF), p);
        return DEC_RANGE;
    }
    dec_store(out, static_cast<uint8_t>(sign | s), p);
    return DEC_OK;
}

// Product of two magnitudes at scale s: digits truncated while it passes 38 digits or
// the scale passes 63; status 2 when it still does not fit at scale 0.
static int mul_core(u128 A, u128 B, int s, uint8_t sign, Decimal* out) {
    if ((A >> 64) == 0 && (B >> 64) == 0) {
        u128 p = static_cast<u128>(static_cast<uint64_t>(A)) * static_cast<uint64_t>(B);
        if (s > DEC_MAX_SCALE) {
            p = u128_div_pow10(p, s - DEC_MAX_SCALE);
            s = DEC_MAX_SCALE;
        }
        return store_product(p, s, sign, out);
    }
    uint32_t a4[4], b4[4], p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    u128_to_limbs(A, a4);
    u128_to_limbs(B, b4);
    ldigit_mul(a4, b4, p);
    while (s > 0 && (s > DEC_MAX_SCALE || !big_fits128(p, 8))) {
        big_div_small(p, 8, 10);
        s--;
    }
    if (!big_fits128(p, 8)) {
        dec_store(out, static_cast<uint8_t>(sign | DEC_OVF), limbs_to_u128(p));
        return DEC_RANGE;
    }
    return store_product(limbs_to_u128(p), s, sign, out);
}

int numeric_mul(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out) {
    if (alen >= 1 && blen >= 1 && alen <= 9 && blen <= 9) {
        // 1.5 * 2.5 is 15 * 25 = 375 at scale 1 + 1 = 2, so 3.75. A scale sum above DEC_MAX_SCALE
        // goes on to mul_core, which drops the surplus digits.
        int s = (a->flags & DEC_SCALE_MASK) + (b->flags & DEC_SCALE_MASK);
        if (s <= DEC_MAX_SCALE) {  // 64 x 64 bits always fits 128
            u128 p = static_cast<u128>(load64(a, alen)) * load64(b, blen);
            uint8_t sign = (a->flags ^ b->flags) & DEC_NEG;
            if (__builtin_expect(dec_fits38(p), 1)) {
                dec_store(out, static_cast<uint8_t>(sign | s), p);
                return DEC_OK;
            }
            return store_product(p, s, sign, out);
        }
    }
    uint8_t fa = dec_flags(a, alen), fb = dec_flags(b, blen);
    return mul_core(dec_load(a, alen), dec_load(b, blen), (fa & DEC_SCALE_MASK) + (fb & DEC_SCALE_MASK),
                    static_cast<uint8_t>((fa ^ fb) & DEC_NEG), out);
}

int numeric_mul_int64(const Decimal* a, int alen, int64_t k, Decimal* out) {
    uint8_t fa = dec_flags(a, alen);
    // Negating the smallest int64_t directly would overflow, so 1 is added before and after: for
    // -2^63, -(k + 1) is 2^63 - 1, and the unsigned + 1 gives 2^63.
    uint64_t mk = k < 0 ? static_cast<uint64_t>(-(k + 1)) + 1 : static_cast<uint64_t>(k);
    uint8_t sign = static_cast<uint8_t>((fa & DEC_NEG) ^ (k < 0 ? DEC_NEG : 0));
    return mul_core(dec_load(a, alen), mk, fa & DEC_SCALE_MASK, sign, out);
}

int numeric_mul_int32(const Decimal* a, int alen, int32_t k, Decimal* out) {
    return numeric_mul_int64(a, alen, k, out);
}

// (hi:lo) / d for hi < d: the quotient word, *r the remainder.
static inline uint64_t div_words(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* r) {
#if defined(__x86_64__)
    uint64_t q;
    // divq raises a divide error when the quotient passes 64 bits, so hi < d is a hard condition.
    // numeric_div meets it by handing each remainder on as the next high word.
    __asm__("divq %4" : "=a"(q), "=d"(*r) : "a"(lo), "d"(hi), "rm"(d));
    return q;
#else
    u128 u = (static_cast<u128>(hi) << 64) | lo;
    *r = static_cast<uint64_t>(u % d);
    return static_cast<uint64_t>(u / d);
#endif
}

int numeric_div(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out) {
    uint8_t fa = dec_flags(a, alen), fb = dec_flags(b, blen);
    u128 A = dec_load(a, alen), B = dec_load(b, blen);
    if (B == 0) return DEC_DIV_ZERO;
    int sa = fa & DEC_SCALE_MASK, sb = fb & DEC_SCALE_MASK;
    // The dividend gets up extra digits, chosen from the divisor's byte size and scale, and then
    // has scale e, at least 6. For 10 / 4, one byte gives c = 3 + 2 = 5 and sa + c is not above 5,
    // so up = 6; 10000000 / 4 = 2500000 at scale n = 6 is 2.500000.
    int bits = (B >> 64) ? 128 - __builtin_clzll(static_cast<uint64_t>(B >> 64))
                         : 64 - __builtin_clzll(static_cast<uint64_t>(B));
    int nb = (bits + 7) / 8;
    int c = (sb > byte_num_prec_tab[nb] ? sb : byte_num_prec_tab[nb]) + 2;
    if (c > 38) c = 38;
    int e, up;
    if (sa + c > 5) {
        up = c;
        e = sa + c;
    } else {
        up = 6 - sa;
        e = 6;
    }
    int n = e - sb;
    uint8_t sign = static_cast<uint8_t>((fa ^ fb) & DEC_NEG);
    uint32_t Q[8];
    u128 R;
    if ((A >> 64) == 0 && (B >> 64) == 0) {
        // 64-bit operands: the scaled dividend has at most 191 bits; three word divisions
        uint64_t a64 = static_cast<uint64_t>(A), b64 = static_cast<uint64_t>(B);
        // The product a64 * 10^up is put together from the two 64-bit halves of the power: u2, the
        // low word of mid and the low word of t0 are its three words from the top down.
        u128 t0 = static_cast<u128>(a64) * static_cast<uint64_t>(dec_pow10[up]);
        u128 t1 = static_cast<u128>(a64) * static_cast<uint64_t>(dec_pow10[up] >> 64);
        u128 mid = (t0 >> 64) + static_cast<uint64_t>(t1);
        uint64_t u2 = static_cast<uint64_t>(t1 >> 64) + static_cast<uint64_t>(mid >> 64);
        uint64_t r = u2, q2 = 0;
        if (u2 >= b64) {  // rare: the top word is usually below the divisor
            q2 = u2 / b64;
            r = u2 % b64;
        }
        uint64_t q1 = div_words(r, static_cast<uint64_t>(mid), b64, &r);
        uint64_t q0 = div_words(r, static_cast<uint64_t>(t0), b64, &r);
        uint64_t q64[4] = {q0, q1, q2, 0};
        memcpy(Q, q64, sizeof(Q));
        R = r;
    } else {
        uint32_t U[8] = {0, 0, 0, 0, 0, 0, 0, 0}, V[4], Rl[4] = {0, 0, 0, 0};
        u128_to_limbs(A, U);
        (void)big_mul_pow10(U, 8, up);  // A * 10^38 < 2^255: never falls out
        u128_to_limbs(B, V);
        big_divmod(U, 8, V, big_top(V, 4) + 1, Q, Rl);
        R = limbs_to_u128(Rl);
    }
    // R >= B - R means 2R >= B without the doubling, which could pass 128 bits. For 2 / 3 the
    // quotient 666666 leaves R = 2, and 2 >= 1 raises it to 666667.
    if (R != 0 && R >= B - R) big_add_one(Q, 8);  // half away from zero on the last digit
    bool over = false;
    // This happens when the divisor's scale exceeds e. With sa = 0 and sb = 50, c is capped at 38,
    // n is -12, and the quotient is multiplied by 10^12 to reach scale 0.
    if (n < 0) {
        over = big_mul_pow10(Q, 8, -n);
        n = 0;
    }
    while (n > 0 && (n > DEC_MAX_SCALE || !big_fits128(Q, 8))) {
        big_div_small(Q, 8, 10);
        n--;
    }
    if (over || !big_fits128(Q, 8)) {
        dec_store(out, static_cast<uint8_t>(sign | DEC_OVF | n), limbs_to_u128(Q));
        return DEC_RANGE;
    }
    return store_product(limbs_to_u128(Q), n, sign, out);
}

int numeric_mod(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out) {
    uint8_t fa = dec_flags(a, alen), fb = dec_flags(b, blen);
    u128 A = dec_load(a, alen), B = dec_load(b, blen);
    if (B == 0) return DEC_DIV_ZERO;
    int sa = fa & DEC_SCALE_MASK, sb = fb & DEC_SCALE_MASK;
    // The remainder takes the larger scale and the dividend's sign. For -7.5 mod 2, 75 % 20 = 15
    // at scale 1 gives -1.5.
    int s = sa > sb ? sa : sb;
    u128 R;
    if (sa == sb) {
        R = A % B;
    } else {
        // 128 bits times 10^63 needs 338 bits: 11 limbs hold any aligned operand
        constexpr int N = 11;
        uint32_t U[N] = {0}, V[N] = {0}, Rl[N] = {0};
        u128_to_limbs(A, U);
        u128_to_limbs(B, V);
        if (sa < sb) (void)big_mul_pow10(U, N, sb - sa);
        else (void)big_mul_pow10(V, N, sa - sb);
        big_divmod(U, N, V, big_top(V, N) + 1, nullptr, Rl);
        R = limbs_to_u128(Rl);  // below the unscaled operand, so within 128 bits
    }
    dec_store(out, static_cast<uint8_t>((fa & DEC_NEG) | s), R);
    return DEC_OK;
}

int numeric_cmp(const void* pa, int alen, const void* pb, int blen) {
    // A NULL sorts after a value, and two NULLs are equal.
    if (!pa) return pb ? 1 : 0;
    if (!pb) return -1;
    const Decimal* a = static_cast<const Decimal*>(pa);
    const Decimal* b = static_cast<const Decimal*>(pb);
    uint8_t fa = dec_flags(a, alen), fb = dec_flags(b, blen);
    u128 A = dec_load(a, alen), B = dec_load(b, blen);
    uint8_t na = fa & DEC_NEG, nb = fb & DEC_NEG;
    if (na != nb) {
        if (A == 0 && B == 0) return 0;
        return na ? -1 : 1;
    }
    int sa = fa & DEC_SCALE_MASK, sb = fb & DEC_SCALE_MASK;
    int ord;
    u128 x;
    // ord compares the magnitudes at the larger scale and is turned round for negatives. When
    // scaling up fails, that operand would pass 128 bits and so is the larger one. For 1.0 against
    // 1.00, 10 becomes 100 and the two match.
    if (sa == sb) ord = A < B ? -1 : (A > B ? 1 : 0);
    else if (sa < sb) ord = !u128_mul_pow10(A, sb - sa, &x) ? 1 : (x < B ? -1 : (x > B ? 1 : 0));
    else ord = !u128_mul_pow10(B, sa - sb, &x) ? -1 : (A < x ? -1 : (A > x ? 1 : 0));
    return na ? -ord : ord;
}

int numeric_adj_scale(const Decimal* a, int alen, int32_t w, Decimal* out) {
    uint8_t fa = dec_flags(a, alen);
    u128 M = dec_load(a, alen);
    int s = fa & DEC_SCALE_MASK;
    // w packs the precision in its high 16 bits and the scale in its low 16; a scale of 0xFFFF
    // keeps the operand's own. With precision 10 and scale 2, 3.14159 becomes 314 at scale 2.
    int t = w & 0xFFFF;
    int p = w >> 16;
    uint8_t nf = fa;
    if (t != 0xFFFF) {
        if (t > DEC_MAX_SCALE) {  // cannot be held by the flags byte
            dec_store(out, static_cast<uint8_t>(fa | DEC_OVF), M);
            return DEC_RANGE;
        }
        if (t > s) {
            u128 r;
            if (!u128_mul_pow10_38(M, t - s, &r)) {
                dec_store(out, static_cast<uint8_t>((fa & DEC_NEG) | DEC_OVF | t), M);
                return DEC_RANGE;
            }
            M = r;
        } else if (t < s) {
            M = u128_div_pow10(M, s - t);  // extra fraction digits truncated, not rounded
        }
        nf = static_cast<uint8_t>((fa & (DEC_NEG | DEC_OVF)) | t);
    }
    dec_store(out, nf, M);
    // The value is stored before this check, so out is filled even when DEC_RANGE comes back. The
    // precision counts fraction digits too: 12.5 at scale 2 is 1250, too long for precision 3.
    if (!dec_fits38(M) || (p > 0 && p <= 38 && M >= dec_pow10[p])) return DEC_RANGE;
    return DEC_OK;
}

int check_numeric(const Decimal* a, int alen, int32_t w) {
    if (w == -1) return DEC_OK;
    int p = w >> 16;
    if (p < 0 || p > 38) return DEC_OK;
    return dec_load(a, alen) >= dec_pow10[p] ? DEC_RANGE : DEC_OK;
}

// ---------------------------------------------------------------- rounding family
enum RoundMode { RM_TRUNC, RM_ROUND, RM_ROUND2, RM_CEIL, RM_FLOOR };

// The result keeps the operand's scale, with zeros for the cleared digits: RM_ROUND on 1.256 at d
// = 2 has k = 1, q = 125 and R = 6, and gives 1260 at scale 3. A negative d clears digits left of
// the point: 15 at d = -1 becomes 20.
static int round_core(const Decimal* a, int alen, int d, Decimal* out, RoundMode mode) {
    uint8_t fa = dec_flags(a, alen);
    int s = fa & DEC_SCALE_MASK;
    u128 M = dec_load(a, alen);
    if (d >= s) {
        dec_store(out, fa, M);
        return DEC_OK;
    }
    int64_t k = static_cast<int64_t>(s) - d;  // digits cleared, >= 1
    u128 q = 0, R = M;
    // For a larger k, q stays 0 and the whole magnitude is left in R. Half of 10^k is then out of
    // reach, so only RM_CEIL and RM_FLOOR can still step up.
    if (k <= 38) {
        q = M / dec_pow10[k];
        R = M - q * dec_pow10[k];
    }
    if (R == 0) {
        dec_store(out, fa, M);
        return DEC_OK;
    }
    bool neg = fa & DEC_NEG;
    bool up = false;
    switch (mode) {
    case RM_TRUNC: break;
    case RM_ROUND: up = k <= 38 && R >= 5 * dec_pow10[k - 1]; break;
    case RM_ROUND2: {
        if (k <= 38) {
            u128 h = 5 * dec_pow10[k - 1];
            // A tie goes to the even neighbour: 2.5 has q = 2 and stays at 2, while 3.5 has q = 3
            // and becomes 4.
            up = R > h || (R == h && (q & 1));
        }
        break;
    }
    case RM_CEIL: up = !neg; break;
    case RM_FLOOR: up = neg; break;
    }
    if (up) q++;
    uint8_t keep = fa & (DEC_NEG | DEC_SCALE_MASK);
    u128 res;
    if (u128_mul_pow10_38(q, static_cast<int>(k > 64 ? 64 : k), &res)) {
        dec_store(out, keep, res);
        return DEC_OK;
    }
    // A rounded-up value that passes 38 digits at the operand's scale is written at the
    // largest lower scale that holds it (the cleared digits are zeros anyway).
    int lowest = d > 0 ? d : 0;
    int start = s - 1;
    // sp - d is the power of ten applied to q, and one above 38 cannot succeed. For 38 nines at
    // scale 37 rounded at d = 0, q becomes 10: 10 * 10^37 has 39 digits, but 10 * 10^36 has 38 and
    // is stored at scale 36.
    if (d + 38 < start) start = d + 38;
    for (int sp = start; sp >= lowest; sp--) {
        if (u128_mul_pow10_38(q, sp - d, &res)) {
            dec_store(out, static_cast<uint8_t>((fa & DEC_NEG) | sp), res);
            return DEC_OK;
        }
    }
    dec_store(out, static_cast<uint8_t>((fa & DEC_NEG) | DEC_OVF), q);
    return DEC_RANGE;
}

int numeric_trunc(const Decimal* a, int alen, int d, Decimal* out) { return round_core(a, alen, d, out, RM_TRUNC); }
int numeric_round(const Decimal* a, int alen, int d, Decimal* out) { return round_core(a, alen, d, out, RM_ROUND); }
int numeric_round2(const Decimal* a, int alen, int d, Decimal* out) { return round_core(a, alen, d, out, RM_ROUND2); }
int numeric_ceil(const Decimal* a, int alen, int d, Decimal* out) { return round_core(a, alen, d, out, RM_CEIL); }
int numeric_floor(const Decimal* a, int alen, int d, Decimal* out) { return round_core(a, alen, d, out, RM_FLOOR); }

void numeric_remove_dec(const Decimal* a, int alen, Decimal* out) {
    uint8_t fa = dec_flags(a, alen);
    dec_store(out, fa & DEC_NEG, u128_div_pow10(dec_load(a, alen), fa & DEC_SCALE_MASK));
}

int numeric_is_integer(const Decimal* a, int alen) {
    int s = dec_flags(a, alen) & DEC_SCALE_MASK;
    u128 M = dec_load(a, alen);
    if (s == 0) return 1;
    // With more than 38 fraction digits a non-zero value lies below 1, so only zero is an integer.
    if (s > 38) return M == 0;
    return M % dec_pow10[s] == 0;
}

// ---------------------------------------------------------------- GCD, LCM
static void dec_abs(const Decimal* a, int alen, Decimal* out) {
    dec_store(out, dec_flags(a, alen) & DEC_SCALE_MASK, dec_load(a, alen));
}

// Euclid's steps also work on fractions, because numeric_mod aligns the scales: 1.5 and 1 leave
// 0.5, then 1 mod 0.5 is 0, so the result is 0.5. The loop test keeps the divisor non-zero, which
// is why the status of numeric_mod can be dropped.
int numeric_gcd(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out) {
    Decimal x, y, t;
    dec_abs(a, alen, &x);
    dec_abs(b, blen, &y);
    int c = numeric_cmp(&x, DEC_LEN, &y, DEC_LEN);
    if (c < 0) {
        t = x;
        x = y;
        y = t;
    } else if (c == 0) {
        *out = x;
        return DEC_OK;
    }
    while (!numeric_is_zero(&y, DEC_LEN)) {
        (void)numeric_mod(&x, DEC_LEN, &y, DEC_LEN, &t);
        x = y;
        y = t;
    }
    x.flags &= DEC_SCALE_MASK;
    *out = x;
    return DEC_OK;
}

void numeric_lcm(const Decimal* a, int alen, const Decimal* b, int blen, Decimal* out) {
    int sa = numeric_scale(a, alen), sb = numeric_scale(b, blen);
    if (numeric_is_zero(a, alen) || numeric_is_zero(b, blen)) {
        dec_store(out, static_cast<uint8_t>(sa > sb ? sa : sb), 0);
        return;
    }
    Decimal g, x, y, q;
    dec_abs(a, alen, &x);
    dec_abs(b, blen, &y);
    numeric_gcd(&x, DEC_LEN, &y, DEC_LEN, &g);
    // Dividing before multiplying keeps the intermediate value small. For 4 and 6, g = 2, the
    // quotient is 2.000000, and times 6 it gives 12.000000, the scale coming from numeric_div. A
    // result that does not fit raises the error.
    if (numeric_div(&x, DEC_LEN, &g, DEC_LEN, &q) != DEC_OK || numeric_mul(&q, DEC_LEN, &y, DEC_LEN, out) != DEC_OK)
        om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    out->flags &= static_cast<uint8_t>(~DEC_NEG);
}

// ---------------------------------------------------------------- exact division, square root
int numeric_div_fast(const Decimal* a, const Decimal* b, Decimal* out, int rscale) {
    if (rscale < 0) rscale = 0;
    if (rscale > DEC_MAX_DIGITS) rscale = DEC_MAX_DIGITS;
    u128 A = dec_load(a, DEC_LEN), B = dec_load(b, DEC_LEN);
    if (A == 0) {
        dec_store(out, static_cast<uint8_t>(rscale), 0);
        return DEC_OK;
    }
    if (B == 0) return DEC_DIV_ZERO;
    int sa = a->flags & DEC_SCALE_MASK, sb = b->flags & DEC_SCALE_MASK;
    // quotient = A * 10^(rscale + sb - sa) / B; the exponent lies in -63..101, so the
    // scaled operand needs at most 464 bits
    constexpr int N = 17;
    uint32_t U[N] = {0}, V[N] = {0}, Q[N], R[N] = {0}, T[N];
    u128_to_limbs(A, U);
    u128_to_limbs(B, V);
    // A negative exponent scales the divisor up rather than the dividend down, so no digit is lost
    // before the rounding. For 1 / 8 at rscale 2, 100 / 8 = 12 with R = 4; V - R is also 4, so the
    // quotient becomes 13, which is 0.13.
    int x = rscale + sb - sa;
    if (x > 0) (void)big_mul_pow10(U, N, x);
    else if (x < 0) (void)big_mul_pow10(V, N, -x);
    big_divmod(U, N, V, big_top(V, N) + 1, Q, R);
    if (big_top(R, N) >= 0) {
        big_sub(V, R, T, N);
        if (big_cmp(R, T, N) >= 0) big_add_one(Q, N);  // half away from zero
    }
    // as the decimal text of the quotient would be read back: 38 significant digits,
    // fraction digits beyond them dropped
    int nd = big_digits(Q, N);
    int int_digits = nd > rscale ? nd - rscale : 0;
    int scale = rscale;
    uint8_t sign = ((a->flags ^ b->flags) & DEC_NEG);
    if (int_digits + rscale > DEC_MAX_DIGITS) {
        if (int_digits > DEC_MAX_DIGITS || (int_digits == DEC_MAX_DIGITS && rscale > 0)) {
            dec_store(out, static_cast<uint8_t>(sign | DEC_OVF), 0);
            return DEC_RANGE;
        }
        // Fraction digits give way to integer digits: with 30 integer digits and rscale 28, f is 8
        // and the lowest 20 digits are dropped.
        int f = DEC_MAX_DIGITS - int_digits;
        big_div_pow10(Q, N, rscale - f);
        scale = f;
    }
    u128 q = limbs_to_u128(Q);
    dec_store(out, static_cast<uint8_t>((q ? sign : 0) | scale), q);
    return DEC_OK;
}

int numeric_sqrt(const Decimal* a, int alen, Decimal* out) {
    uint8_t fa = dec_flags(a, alen);
    u128 A = dec_load(a, alen);
    if (A == 0) {
        dec_store(out, 0, 0);
        return DEC_OK;
    }
    if (fa & DEC_NEG) return DEC_NAN;
    Decimal v, x, prev, t, sum;
    dec_store(&v, fa & DEC_SCALE_MASK, A);
    Decimal half, two;
    dec_store(&half, 1, 5);
    dec_store(&two, 1, 20);
    // The first guess is v / 2, and each pass forms (prev + v / prev) / 2. For v = 2 the guesses
    // start at 1, then 1.5, then 1.4166 and so on.
    numeric_mul(&v, DEC_LEN, &half, DEC_LEN, &x);
    // Newton's steps truncated to 24 digits settle within a few steps once near the
    // root; the bound only guards against a two-value cycle.
    for (int i = 0; i < 400; i++) {
        prev = x;
        // Halving a tiny operand can give 0 within the 63 fraction digits; stopping here avoids a
        // division by it.
        if (numeric_is_zero(&prev, DEC_LEN)) break;
        numeric_div_fast(&v, &prev, &t, 28);
        numeric_add(&prev, DEC_LEN, &t, DEC_LEN, &sum);
        numeric_div_fast(&sum, &two, &x, 28);
        // Writing back into x works because round_core loads the flags and magnitude before it
        // stores. Clearing the digits past the 24th lets two successive guesses come out equal,
        // which is what ends the loop.
        numeric_trunc(&x, DEC_LEN, 24, &x);
        if (numeric_cmp(&prev, DEC_LEN, &x, DEC_LEN) == 0) break;
    }
    numeric_round(&x, DEC_LEN, 20, &x);
    x.flags &= static_cast<uint8_t>(~(DEC_NEG | DEC_OVF));
    *out = x;
    return DEC_OK;
}
