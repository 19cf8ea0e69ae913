// text_format.cpp: the bounded formatter, the integer and decimal parsers and the number
// printers of the server. Nothing here allocates except tstr_format, which measures the
// text first and allocates once; the output never passes the room the caller gives.
// Design: src/types/README.md (text formatting and number parsing).
#include "core/base/text_format.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/base/memctx.h"
#include "core/latin1.h"

namespace {

// Room for any 64-bit number in base 10 or 16 with its sign, and for a "%p" text.
constexpr int NUM_SCRATCH = 40;
// Counted by om_compute_vslen for one numeric or pointer conversion.
constexpr size_t NUM_MEASURE = 32;
// Widths beyond this are pointless (padding never passes the room) and could overflow.
constexpr int WIDTH_CAP = 1 << 24;

const char LOWER_DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char UPPER_DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// One conversion: '%' [-] [width | *] [. precision | .*] [l | ll] conversion-character.
struct FmtConv {
    int width;         // -1 when none is given
    bool zero_pad;     // the width began with '0'
    size_t precision;  // SIZE_MAX = unlimited
    bool is_long;      // the argument is 64 bits
    char conv;         // the conversion character; NUL when the format ends first
};

// Reads the conversion that starts after a '%' at f, taking the '*' arguments from ap.
// Returns the position after the conversion character (at the NUL when conv is NUL).
const char* parse_conv(const char* f, va_list* ap, FmtConv* cv) {
    cv->width = -1;
    cv->zero_pad = false;
    cv->precision = SIZE_MAX;
    cv->is_long = false;
    if (*f == '-')  // every field is right-justified: the flag is read and ignored
        f++;
    if (*f == '*') {
        int w = va_arg(*ap, int);
        cv->width = w < 0 ? (w == INT_MIN ? WIDTH_CAP : -w) : w;
        f++;
    } else if (*f >= '0' && *f <= '9') {
        cv->zero_pad = *f == '0';
        int w = 0;
        for (; *f >= '0' && *f <= '9'; f++)
            if (w < WIDTH_CAP) w = w * 10 + (*f - '0');
        cv->width = w;
    }
    if (*f == '.') {
        f++;
        if (*f == '*') {
            int p = va_arg(*ap, int);
            if (p >= 0)  // a negative precision means none, as in C
                cv->precision = (size_t)p;
            f++;
        } else {
            size_t p = 0;
            for (; *f >= '0' && *f <= '9'; f++)
                if (p < (size_t)WIDTH_CAP) p = p * 10 + (size_t)(*f - '0');
            cv->precision = p;
        }
    }
    if (*f == 'l') {
        cv->is_long = true;
        f++;
        if (*f == 'l')  // "%lld", "%llu", "%llx": the same 64-bit conversions as one 'l'
            f++;
    }
    cv->conv = *f;
    return *f ? f + 1 : f;
}

// Length of s, looking at no more than max bytes (s need not be terminated within them).
size_t bounded_len(const char* s, size_t max) {
    size_t len = 0;
    while (len < max && s[len]) len++;
    return len;
}

// Digits of u in the given base, NUL-terminated; returns the address of the NUL.
char* put_unsigned(uint64_t u, char* dst, unsigned base, const char* digits) {
    char tmp[64];  // 64 binary digits at most
    char* p = tmp + sizeof tmp;
    do {
        *--p = digits[u % base];
        u /= base;
    } while (u);
    size_t len = (size_t)(tmp + sizeof tmp - p);
    memcpy(dst, p, len);
    dst[len] = '\0';
    return dst + len;
}

// The number text of a 'd', 'u' or 'x' conversion, taking its argument from ap.
size_t format_number(const FmtConv& cv, va_list* ap, char* num) {
    char* end;
    if (cv.conv == 'd') {
        int64_t v = cv.is_long ? va_arg(*ap, int64_t) : va_arg(*ap, int);
        end = int10_to_str((long)v, num, -10);
    } else {
        uint64_t v = cv.is_long ? va_arg(*ap, uint64_t) : va_arg(*ap, unsigned int);
        end = put_unsigned(v, num, cv.conv == 'u' ? 10 : 16, LOWER_DIGITS);
    }
    return (size_t)(end - num);
}

}  // namespace

int om_vsnprintf(char* buf, size_t n, const char* fmt, va_list args) {
    if (n == 0)  // no room even for the NUL
        return 0;
    va_list ap;
    va_copy(ap, args);
    char* to = buf;
    char* const end = buf + n - 1;  // reserved for the NUL
    const char* f = fmt;
    while (*f) {
        if (*f != '%') {
            if (to == end) break;
            *to++ = *f++;
            continue;
        }
        FmtConv cv;
        f = parse_conv(f + 1, &ap, &cv);
        size_t room = (size_t)(end - to);
        if (cv.conv == 'd' || cv.conv == 'u' || cv.conv == 'x') {
            char num[NUM_SCRATCH];
            size_t len = format_number(cv, &ap, num);
            // A number is written whole or not at all: one that does not fit ends the text.
            if (len > room) break;
            size_t field = cv.width > 0 ? (size_t)cv.width : 0;
            if (field > room) field = room;
            size_t pad = field > len ? field - len : 0;
            const char* digits = num;
            if (pad && cv.zero_pad && num[0] == '-') {
                *to++ = '-';  // zero padding goes between the sign and the digits
                digits++;
                len--;
            }
            memset(to, cv.zero_pad ? '0' : ' ', pad);
            to += pad;
            memcpy(to, digits, len);
            to += len;
        } else if (cv.conv == 's') {
            const char* s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            size_t max = cv.precision < room ? cv.precision : room;
            size_t len = bounded_len(s, max);
            memcpy(to, s, len);
            to += len;
        } else if (cv.conv == 'c') {
            int c = va_arg(ap, int);
            if (to == end) break;
            *to++ = (char)c;
        } else if (cv.conv == 'p') {
            char num[NUM_SCRATCH];
            int len = snprintf(num, sizeof num, "%p", va_arg(ap, void*));
            if (room < 16 || len < 0 || (size_t)len > room) break;
            memcpy(to, num, (size_t)len);
            to += len;
        } else {
            // Any other character (a second '%' included) prints one '%' and is dropped;
            // a format that ends inside a conversion ends the text after that '%'.
            if (to == end) break;
            *to++ = '%';
            if (!cv.conv) break;
        }
    }
    *to = '\0';
    va_end(ap);
    return (int)(to - buf);
}

int om_snprintf(char* buf, size_t n, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int len = om_vsnprintf(buf, n, fmt, ap);
    va_end(ap);
    return len;
}

int om_compute_vslen(const char* fmt, va_list args) {
    va_list ap;
    va_copy(ap, args);
    size_t total = 0;
    for (const char* f = fmt; *f;) {
        if (*f != '%') {
            total++;
            f++;
            continue;
        }
        FmtConv cv;
        f = parse_conv(f + 1, &ap, &cv);
        switch (cv.conv) {
        case 'd':
        case 'u':
        case 'x':
        case 'p': {
            if (cv.conv == 'p') (void)va_arg(ap, void*);
            else if (cv.is_long) (void)va_arg(ap, int64_t);
            else (void)va_arg(ap, int);
            // A width beyond the usual measure is padding the formatter will write.
            size_t w = cv.conv != 'p' && cv.width > 0 ? (size_t)cv.width : 0;
            total += w > NUM_MEASURE ? w : NUM_MEASURE;
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            total += s ? bounded_len(s, cv.precision) : 6;
            break;
        }
        case 'c':
            (void)va_arg(ap, int);
            total += 2;
            break;
        default: total += 1; break;
        }
        if (!cv.conv) break;
    }
    va_end(ap);
    return total > (size_t)INT_MAX - 2 ? INT_MAX - 2 : (int)total;
}

char* tstr_format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = om_compute_vslen(fmt, ap);
    va_end(ap);
    size_t size = (size_t)n + 2;
    char* out = (char*)mc_alloc(curr_mem(), size);  // raises ERR_MEM_ALLOC at level 9; never null
    memset(out, 0, size < 4 ? size : 4);
    va_start(ap, fmt);
    om_vsnprintf(out, size, fmt, ap);
    va_end(ap);
    return out;
}

namespace {

// The scan shared by om_strtol and om_strtoul: white space, sign, base prefix and
// digits, the magnitude accumulated in 64 bits; *end (when end is not null) is set after
// the last digit. Without a digit: errno = EDOM, *end = s, false.
bool scan_integer(const char* s, char** end, int base, bool* neg, uint64_t* mag, bool* overflow) {
    const unsigned char* p = (const unsigned char*)s;
    while (l1_isspace(*p)) p++;
    *neg = false;
    if (*p == '-') {
        *neg = true;
        p++;
    } else if (*p == '+') {
        p++;
    }
    bool hex_prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (base == 0) {
        if (hex_prefix) {
            base = 16;
            p += 2;
        } else {
            base = p[0] == '0' ? 8 : 10;  // the leading '0' of octal is read as a digit
        }
    } else if (base < 2 || base > 36) {
        base = 10;
    } else if (base == 16 && hex_prefix) {
        p += 2;
    }
    const unsigned char* first = p;
    uint64_t v = 0;
    bool ovf = false;
    for (;; p++) {
        unsigned w;
        if (l1_isdigit(*p)) w = *p - '0';
        else if (l1_isalpha(*p)) w = (unsigned)l1_toupper(*p) - 'A' + 10;
        else break;
        if (w >= (unsigned)base) break;
        // Past 2^64 - 1 the value is lost, but the remaining digits are still consumed.
        if (!ovf) {
            if (v > (UINT64_MAX - w) / (unsigned)base) ovf = true;
            else v = v * (unsigned)base + w;
        }
    }
    *mag = v;
    *overflow = ovf;
    if (p == first) {
        errno = EDOM;
        if (end) *end = (char*)s;
        return false;
    }
    if (end) *end = (char*)p;
    return true;
}

}  // namespace

long om_strtol(const char* s, char** end, int base) {
    bool neg, ovf;
    uint64_t mag;
    if (!scan_integer(s, end, base, &neg, &mag, &ovf)) return 0;
    constexpr uint64_t MAX_POS = INT32_MAX;
    constexpr uint64_t MAX_NEG = (uint64_t)INT32_MAX + 1;
    if (neg) {
        if (ovf || mag > MAX_NEG) {
            errno = ERANGE;
            return INT32_MIN;
        }
        return -(long)mag;
    }
    if (ovf || mag > MAX_POS) {
        errno = ERANGE;
        return INT32_MAX;
    }
    return (long)mag;
}

unsigned long om_strtoul(const char* s, char** end, int base) {
    bool neg, ovf;
    uint64_t mag;
    if (!scan_integer(s, end, base, &neg, &mag, &ovf)) return 0;
    if (ovf) {
        errno = ERANGE;
        return ULONG_MAX;
    }
    return neg ? 0UL - mag : mag;
}

namespace {

// 10^0 .. 10^90 by tens and 10^0 .. 10^9: 10^n is built from them and 10^100 factors.
const double POW10_TENS[10] = {1e0, 1e10, 1e20, 1e30, 1e40, 1e50, 1e60, 1e70, 1e80, 1e90};
const double POW10_ONES[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

double pow10_of(int n) {
    double p = 1.0;
    for (int i = 0; i < n / 100; i++) p *= 1e100;
    return p * POW10_TENS[(n % 100) / 10] * POW10_ONES[n % 10];
}

// Significant digits kept for the exact path; more cannot change a double's value
// except in contrived halfway cases.
constexpr int SIG_CAP = 400;

}  // namespace

double om_strtod(const char* p, char** end, int* error) {
    const char* const text_end = *end;
    const char* s = p;
    *error = 0;
    while (s < text_end && l1_isspace((unsigned char)*s)) s++;
    if (s == text_end) {
        *end = (char*)s;
        return 0.0;
    }
    bool neg = false;
    if (*s == '-' || *s == '+') {
        neg = *s == '-';
        s++;
        if (s == text_end) {
            *end = (char*)text_end;
            return neg ? -0.0 : 0.0;
        }
    }
    const char* after_sign = s;

    // Mantissa: the value is accumulated digit by digit (value * 10 + digit); the
    // significant digits are also kept for the exact conversion near the range ends.
    char sig[SIG_CAP + 24];
    int n_sig = 0, n_dropped = 0;
    auto keep = [&](char c) {
        if (n_sig == 0 && c == '0') return;  // leading zeros do not change the value
        if (n_sig < SIG_CAP) sig[n_sig++] = c;
        else n_dropped++;
    };
    bool any_digit = false;
    while (s < text_end && *s == '0') {
        s++;
        any_digit = true;
    }
    double value = 0.0;
    int int_digits = 0, frac_digits = 0;
    for (; s < text_end && *s >= '0' && *s <= '9'; s++) {
        value = value * 10 + (*s - '0');
        int_digits++;
        keep(*s);
    }
    if (s < text_end && *s == '.') {
        s++;
        for (; s < text_end && *s >= '0' && *s <= '9'; s++) {
            value = value * 10 + (*s - '0');
            frac_digits++;
            keep(*s);
        }
    }
    any_digit = any_digit || int_digits > 0 || frac_digits > 0;
    if (!any_digit) {  // "", ".", "-x": no number
        *end = (char*)after_sign;
        return 0.0;
    }

    // Exponent: read only when at least one digit follows 'e' and its optional sign.
    int exponent = 0;
    bool neg_exp = false;
    if (s < text_end && (*s == 'e' || *s == 'E')) {
        const char* e = s + 1;
        bool eneg = false;
        if (e < text_end && (*e == '-' || *e == '+')) {
            eneg = *e == '-';
            e++;
        }
        if (e < text_end && *e >= '0' && *e <= '9') {
            for (; e < text_end && *e >= '0' && *e <= '9'; e++)
                if (exponent <= 9998)  // beyond this every result is 0 or an overflow
                    exponent = exponent * 10 + (*e - '0');
            neg_exp = eneg;
            s = e;
        }
    }
    *end = (char*)s;
    int scale = neg_exp ? -(exponent + frac_digits) : exponent - frac_digits;
    int abs_scale = scale < 0 ? -scale : scale;

    if (value != 0.0) {
        int magnitude = int_digits + abs_scale;
        bool in_range = magnitude < 309 || (magnitude == 309 && value < 1.79769313486232);
        if (in_range && abs_scale <= 308 && isfinite(value)) {
            double p10 = pow10_of(abs_scale);
            value = scale >= 0 ? value * p10 : value / p10;
        } else {
            // Near or past the ends of the double range the digit-count estimate above
            // can be wrong both ways (12e307 fits; 123456789e-305 is not 0), so the
            // kept digits are converted exactly. The text has no decimal point, so the
            // C library's conversion does not depend on the locale.
            snprintf(sig + n_sig, sizeof sig - (size_t)n_sig, "e%d", scale + n_dropped);
            value = strtod(sig, nullptr);
        }
        if (value > DBL_MAX) {
            value = DBL_MAX;
            *error = 3;
        }
    }
    return neg ? -value : value;
}

int64_t om_strtoll10(const char* p, char** end, int* error) {
    const char* s = p;
    const char* e = end && *end ? *end : p + strnlen(p, 65535);
    while (s < e && (*s == ' ' || *s == '\t')) s++;
    bool neg = false;
    if (s < e && (*s == '-' || *s == '+')) {
        neg = *s == '-';
        s++;
    }
    const char* digits = s;
    uint64_t mag = 0;
    bool ovf = false;
    for (; s < e && *s >= '0' && *s <= '9'; s++) {
        unsigned d = (unsigned)(*s - '0');
        if (!ovf) {
            if (mag > (UINT64_MAX - d) / 10) ovf = true;
            else mag = mag * 10 + d;
        }
    }
    if (s == digits) {
        *error = 2;
        if (end) *end = (char*)p;
        return 0;
    }
    if (end) *end = (char*)s;
    if (neg) {
        if (ovf || mag > (uint64_t)INT64_MAX + 1) {
            *error = 1;
            return INT64_MIN;
        }
        *error = -1;
        return (int64_t)(0 - mag);
    }
    if (ovf) {
        *error = 1;
        return (int64_t)UINT64_MAX;  // the bit pattern of 2^64 - 1
    }
    *error = 0;
    return (int64_t)mag;
}

int strinstr(const char* s, const char* sub) {
    if (!*sub) return 0;
    const char* hit = strstr(s, sub);
    return hit ? (int)(hit - s) + 1 : 0;
}

char* int2str(long value, char* dst, int radix, int upper) {
    uint64_t u = (uint64_t)value;
    if (radix < 0) {
        if (radix < -36 || radix > -2) return nullptr;
        radix = -radix;
        if (value < 0) {
            *dst++ = '-';
            u = 0 - u;
        }
    } else if (radix < 2 || radix > 36) {
        return nullptr;
    }
    return put_unsigned(u, dst, (unsigned)radix, upper ? UPPER_DIGITS : LOWER_DIGITS);
}

char* int10_to_str(long value, char* dst, int radix) {
    uint64_t u = (uint64_t)value;
    if (radix < 0 && value < 0) {
        *dst++ = '-';
        u = 0 - u;
    }
    return put_unsigned(u, dst, 10, LOWER_DIGITS);
}

char* strnmov(char* dst, const char* src, unsigned n) {
    for (; n; n--, dst++)
        if (!(*dst = *src++)) return dst;
    return dst;
}
