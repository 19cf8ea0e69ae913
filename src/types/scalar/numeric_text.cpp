// numeric_text.cpp: conversions between Decimal and text, the integers and the reals,
// and the one text-to-integer parser every integer type uses. Pure functions on caller
// buffers: they never read outside the given text and never raise; statuses 0, 2, 4.
// Design: types/scalar/README.md.
#include <charconv>

#include "types/scalar/decimal.h"
#include "types/scalar/decimal_int.h"

static inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
static inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------- Decimal -> text
int numeric2str(const Decimal* a, int alen, char* out) {
    uint8_t f = dec_flags(a, alen);
    u128 M = dec_load(a, alen);
    if (M == 0) {
        out[0] = '0';
        out[1] = 0;
        return 1;
    }
    char dig[40];
    int L = u128_to_dec(M, dig);
    int s = f & DEC_SCALE_MASK;
    while (s > 0 && dig[L - 1] == '0') {  // trailing fraction zeros are not printed
        L--;
        s--;
    }
    char* p = out;
    if (f & DEC_NEG) *p++ = '-';
    if (s == 0) {
        memcpy(p, dig, static_cast<size_t>(L));
        p += L;
    } else if (L > s) {
        memcpy(p, dig, static_cast<size_t>(L - s));
        p += L - s;
        *p++ = '.';
        memcpy(p, dig + L - s, static_cast<size_t>(s));
        p += s;
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = L; i < s; i++) *p++ = '0';
        memcpy(p, dig, static_cast<size_t>(L));
        p += L;
    }
    *p = 0;
    return static_cast<int>(p - out);
}

// ---------------------------------------------------------------- number text grammar
int scan_number_text(const char* text, int n, NumText* t) {
    const char* p = text;
    const char* end = text + (n > 0 ? n : 0);
    while (p < end && is_blank(*p)) p++;
    while (end > p && is_blank(end[-1])) end--;
    t->neg = false;
    if (p < end && *p == '-') {
        t->neg = true;
        p++;
    } else if (p < end && *p == '+') {
        p++;
        if (p < end && *p == '-') {
            t->neg = true;
            p++;
        }
    }
    t->mant = p;
    // The first 38 significant digits are gathered as they pass (the first 19 in lo, the
    // rest in hi): integer digits past them raise the power of ten, fraction digits past
    // them are dropped (toward zero); zeros between the point and the first significant
    // digit lower the power without being taken.
    int kept = 0, nhi = 0;
    uint64_t lo = 0, hi = 0;
    auto take = [&](char c) {
        if (kept < 19) {
            lo = lo * 10 + static_cast<unsigned>(c - '0');
        } else {
            hi = hi * 10 + static_cast<unsigned>(c - '0');
            nhi++;
        }
        kept++;
    };
    int64_t pw = 0, int_sig = 0, frac_zeros = 0;
    const char* first = nullptr;  // the first significant digit when it is left of the point
    for (; p < end && is_digit(*p); p++) {
        if (kept == 0) {
            if (*p == '0') continue;
            first = p;
        }
        if (kept < DEC_MAX_DIGITS) take(*p);
        else pw++;
    }
    if (first) int_sig = p - first;
    bool any = p > t->mant;
    if (p < end && *p == '.') {
        const char* frac = ++p;
        for (; p < end && is_digit(*p); p++) {
            if (kept == 0 && *p == '0') {
                frac_zeros++;
                continue;
            }
            if (kept < DEC_MAX_DIGITS) take(*p);
            else break;  // the digits left are dropped, but must still be digits
        }
        pw -= (p - frac);
        while (p < end && is_digit(*p)) p++;
        any = any || p > frac;
    }
    if (!any) return DEC_NAN;
    t->mant_end = p;
    int64_t x = 0;
    if (p < end && (*p == 'E' || *p == 'e')) {
        p++;
        bool eneg = false;
        if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
        if (p == end || !is_digit(*p)) return DEC_NAN;
        for (; p < end && is_digit(*p); p++)
            if (x < 2000000000) x = x * 10 + (*p - '0');
        if (eneg) x = -x;
    }
    if (p != end) return DEC_NAN;
    t->end = end;
    t->exp = x;
    t->zero = kept == 0;
    t->mag = nhi ? static_cast<u128>(lo) * dec_pow10[nhi] + hi : lo;
    t->pow10 = x + pw;
    t->lead_exp = int_sig > 0 ? x + int_sig - 1 : x - frac_zeros - 1;
    return DEC_OK;
}

// ---------------------------------------------------------------- text -> Decimal
int str2numeric(const char* text, int n, Decimal* out, int32_t w) {
    NumText nt;
    if (scan_number_text(text, n, &nt) != DEC_OK) return DEC_NAN;
    if (!nt.zero && nt.lead_exp >= DEC_MAX_DIGITS) return DEC_RANGE;  // 39 integer digits or more
    u128 mag = nt.mag;
    int64_t sc = -nt.pow10;  // the scale the digits stand at
    bool neg = nt.neg && mag != 0;
    int scale;
    if (sc < 0) {
        if (!u128_mul_pow10(mag, static_cast<int>(sc < -39 ? 39 : -sc), &mag)) return DEC_RANGE;
        scale = 0;
    } else if (sc > DEC_MAX_DIGITS) {  // digits past the 38th fraction place are dropped
        mag = u128_div_pow10(mag, static_cast<int>(sc - DEC_MAX_DIGITS > 39 ? 39 : sc - DEC_MAX_DIGITS));
        scale = DEC_MAX_DIGITS;
    } else {
        scale = static_cast<int>(sc);
    }
    // integer digits counted on the value itself, so an exponent cannot slip a value
    // past the precision (15E3 has five of them)
    int int_digits = u128_digits(mag) - scale;
    if (int_digits > DEC_MAX_DIGITS) return DEC_RANGE;
    int p_w = w >> 16, t = w & 0xFFFF;
    if (w > 0 && t != 0xFFFF && t != scale) {
        if (t > DEC_MAX_SCALE) return DEC_RANGE;
        if (t > scale) {
            if (!u128_mul_pow10(mag, t - scale, &mag)) return DEC_RANGE;
        } else {
            mag = u128_div_pow10(mag, scale - t);  // dropped toward zero, not rounded
        }
        scale = t;
    }
    if (!dec_fits38(mag) || (w > 0 && p_w > 0 && p_w <= DEC_MAX_DIGITS && mag >= dec_pow10[p_w])) return DEC_RANGE;
    if (mag == 0) neg = false;  // also when the rescale dropped every digit
    dec_store(out, static_cast<uint8_t>((neg ? DEC_NEG : 0) | scale), mag);
    return DEC_OK;
}

// ---------------------------------------------------------------- text -> integers
// The magnitude with its sign, or status 2 (value 0) beyond max_pos (max_pos + 1 negative).
static int64_t signed_in_range(u128 mag, bool neg, uint64_t max_pos, int* status) {
    if (mag > static_cast<u128>(max_pos) + (neg ? 1 : 0)) {
        *status = DEC_RANGE;
        return 0;
    }
    uint64_t m = static_cast<uint64_t>(mag);
    return neg ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
}

// The whole text read as digits x 10^e, fraction dropped toward zero. Only the first 38
// significant digits are kept: a value with more integer digits is out of every integer
// range anyway, and fraction digits past them cannot change the integer part.
static int64_t str2int(const char* text, int n, int* status, uint64_t max_pos) {
    NumText t;
    *status = scan_number_text(text, n, &t);
    if (*status != DEC_OK || t.zero) return 0;
    u128 mag = t.mag;
    int64_t e = t.pow10;
    if (e > 0 && !u128_mul_pow10(mag, static_cast<int>(e > 39 ? 39 : e), &mag)) {
        *status = DEC_RANGE;
        return 0;
    }
    if (e < 0) mag = u128_div_pow10(mag, static_cast<int>(e < -39 ? 39 : -e));
    return signed_in_range(mag, t.neg, max_pos, status);
}

int64_t str2i8(const char* text, int n, int* status) { return str2int(text, n, status, INT64_MAX); }
int64_t str2i4(const char* text, int n, int* status) { return str2int(text, n, status, INT32_MAX); }
int64_t str2i2(const char* text, int n, int* status) { return str2int(text, n, status, INT16_MAX); }
int64_t str2i1(const char* text, int n, int* status) { return str2int(text, n, status, INT8_MAX); }

// ---------------------------------------------------------------- Decimal -> integers
static int64_t num2int(const Decimal* a, int alen, int* status, uint64_t max_pos) {
    uint8_t f = dec_flags(a, alen);
    u128 m = u128_div_pow10(dec_load(a, alen), f & DEC_SCALE_MASK);
    *status = DEC_OK;
    return signed_in_range(m, (f & DEC_NEG) != 0, max_pos, status);
}

int64_t numeric2i8(const Decimal* a, int alen, int* status) { return num2int(a, alen, status, INT64_MAX); }
int64_t numeric2i4(const Decimal* a, int alen, int* status) { return num2int(a, alen, status, INT32_MAX); }
int64_t numeric2i2(const Decimal* a, int alen, int* status) { return num2int(a, alen, status, INT16_MAX); }
int64_t numeric2i1(const Decimal* a, int alen, int* status) { return num2int(a, alen, status, INT8_MAX); }

int numeric2bool(const Decimal* a, int alen, int* unused) {
    (void)unused;
    uint8_t f = dec_flags(a, alen);
    u128 m = u128_div_pow10(dec_load(a, alen), f & DEC_SCALE_MASK);
    if (m == 0) return 0;
    if (m == 1) return (f & DEC_NEG) ? -1 : 1;
    return 2;
}

// ---------------------------------------------------------------- Decimal -> reals
static const double kPow10d[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
static const float kPow10f[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Both conversions are correctly rounded: exact operands divided once, or the
// canonical text read by the locale-independent from_chars.
double numeric2r8(const Decimal* a, int alen) {
    uint8_t f = dec_flags(a, alen);
    u128 M = dec_load(a, alen);
    int s = f & DEC_SCALE_MASK;
    if (M == 0) return 0.0;
    double d;
    if (s == 0) {
        d = static_cast<double>(M);
    } else if ((M >> 53) == 0 && s <= 22) {
        d = static_cast<double>(static_cast<uint64_t>(M)) / kPow10d[s];
    } else {
        char buf[NUMERIC_STR_SIZE];
        Decimal abs;
        dec_store(&abs, static_cast<uint8_t>(s), M);
        int len = numeric2str(&abs, DEC_LEN, buf);
        d = 0;
        std::from_chars(buf, buf + len, d);
    }
    return (f & DEC_NEG) ? -d : d;
}

float numeric2r4(const Decimal* a, int alen) {
    uint8_t f = dec_flags(a, alen);
    u128 M = dec_load(a, alen);
    int s = f & DEC_SCALE_MASK;
    if (M == 0) return 0.0f;
    float r;
    if ((M >> 24) == 0 && s <= 10) {
        r = static_cast<float>(static_cast<uint32_t>(M)) / kPow10f[s];
    } else {
        char buf[NUMERIC_STR_SIZE];
        Decimal abs;
        dec_store(&abs, static_cast<uint8_t>(s), M);
        int len = numeric2str(&abs, DEC_LEN, buf);
        r = 0;
        std::from_chars(buf, buf + len, r);
    }
    return (f & DEC_NEG) ? -r : r;
}

// ---------------------------------------------------------------- reals -> Decimal
constexpr int RL = 17;  // limbs of the working value: 53 bits * 10^63 * 2^75 < 2^544

static void big_shift(uint32_t* x, int n, int sh) {
    if (sh > 0) {
        int w = sh / 32, b = sh % 32;
        for (int i = n - 1; i >= 0; i--) {
            uint32_t hi = i - w >= 0 ? x[i - w] : 0;
            uint32_t lo = i - w - 1 >= 0 ? x[i - w - 1] : 0;
            x[i] = b ? (hi << b) | (lo >> (32 - b)) : hi;
        }
    } else if (sh < 0) {
        sh = -sh;
        int w = sh / 32, b = sh % 32;
        for (int i = 0; i < n; i++) {
            uint32_t lo = i + w < n ? x[i + w] : 0;
            uint32_t hi = i + w + 1 < n ? x[i + w + 1] : 0;
            x[i] = b ? (lo >> b) | (hi << (32 - b)) : lo;
        }
    }
}

// Significand m times 2^exp2, times 10^t, fraction truncated; scale lowered while the
// value has more than 38 digits.
static int real2num(uint64_t m, int exp2, bool neg, int t, Decimal* out) {
    uint32_t X[RL] = {0};
    X[0] = static_cast<uint32_t>(m);
    X[1] = static_cast<uint32_t>(m >> 32);
    (void)big_mul_pow10(X, RL, t);
    big_shift(X, RL, exp2);
    while (t > 0 && !big_fits38(X, RL)) {
        big_div_small(X, RL, 10);
        t--;
    }
    if (!big_fits38(X, RL)) return DEC_RANGE;
    dec_store(out, static_cast<uint8_t>((neg ? DEC_NEG : 0) | t), limbs_to_u128(X));
    return DEC_OK;
}

static int real_scale(int32_t w, int dflt) {
    int t = w & 0xFFFF;
    return (w == -1 || t == 0xFFFF) ? dflt : t;
}

int r82numeric(double x, Decimal* out, int32_t w) {
    int t = real_scale(w, 9);
    uint64_t bits;
    memcpy(&bits, &x, 8);
    bool neg = bits >> 63;
    int be = static_cast<int>((bits >> 52) & 0x7FF);
    if (be < 897) {  // |x| < 2^-126: zero, subnormals and tiny values
        dec_store(out, 0, 0);
        return DEC_OK;
    }
    if (be == 0x7FF || be - 1023 >= 128) return DEC_RANGE;
    if (t > DEC_MAX_SCALE) return DEC_RANGE;
    uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    return real2num(m, be - 1023 - 52, neg, t, out);
}

int r42numeric(float x, Decimal* out, int32_t w) {
    int t = real_scale(w, 6);
    uint32_t bits;
    memcpy(&bits, &x, 4);
    bool neg = bits >> 31;
    int be = static_cast<int>((bits >> 23) & 0xFF);
    if (be == 0xFF) return DEC_RANGE;
    if (t > DEC_MAX_SCALE) return DEC_RANGE;
    uint64_t m = bits & ((1u << 23) - 1);
    int e = -126;  // subnormal: no hidden bit
    if (be != 0) {
        m |= 1u << 23;
        e = be - 127;
    }
    return real2num(m, e - 23, neg, t, out);
}

// ---------------------------------------------------------------- integers -> Decimal
static int int2num(int64_t v, Decimal* out, int32_t w) {
    uint64_t mag = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
    uint8_t sign = v < 0 ? DEC_NEG : 0;
    int s = 0;
    if (w > 0) {
        int t = w & 0xFFFF;
        if (t != 0xFFFF) s = t;  // 0xFFFF: no scale given, an integer keeps scale 0
    }
    u128 M;
    if (s > DEC_MAX_SCALE || !u128_mul_pow10_38(mag, s, &M)) {
        dec_store(out, static_cast<uint8_t>(sign | DEC_OVF), 0);
        return DEC_RANGE;
    }
    dec_store(out, static_cast<uint8_t>(sign | s), M);
    return check_numeric(out, DEC_LEN, w);
}

int i82numeric(int64_t v, Decimal* out, int32_t w) { return int2num(v, out, w); }
int i42numeric(int32_t v, Decimal* out, int32_t w) { return int2num(v, out, w); }
int i22numeric(int16_t v, Decimal* out, int32_t w) { return int2num(v, out, w); }
int i12numeric(int8_t v, Decimal* out, int32_t w) { return int2num(v, out, w); }
