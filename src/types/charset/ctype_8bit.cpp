// ctype_8bit.cpp: the generic single-byte character-set helpers and the number slots
// (13-23) that every character-set record shares. Nothing here allocates or raises: bad
// input shows in results (EDOM/ERANGE in err). Design: src/types/README.md.
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "types/charset/charset_int.h"
#include "core/base/text_format.h"

int om_init_8bit(CharSet*, void*) { return 0; }

int om_numchars_8bit(const CharSet*, const char* p, const char* end) { return (int)(end - p); }

int om_charpos_8bit(const CharSet*, const char*, const char*, int n) { return n; }

int om_well_formed_len_8bit(const CharSet*, const char* p, const char* end, int nchars, int* error) {
    *error = 0;
    int len = (int)(end - p);
    return nchars < len ? nchars : len;
}

int om_lengthsp_8bit(const CharSet*, const char* p, int len) {
    while (len > 0 && p[len - 1] == ' ') len--;
    return len;
}

int om_numcells_8bit(const CharSet*, const char* p, const char* end) { return (int)(end - p); }

int om_mb_wc_8bit(const CharSet* cs, uint64_t* wc, const char* p, const char* end) {
    if (p >= end) return CS_TOOSMALL;
    uint8_t b = (uint8_t)*p;
    *wc = cs->tab_to_uni[b];
    return (*wc != 0 || b == 0) ? 1 : -1;
}

int om_wc_mb_8bit(const CharSet* cs, uint64_t wc, char* out, char* out_end) {
    if (out >= out_end) return CS_TOOSMALL;
    if (wc == 0) {
        *out = 0;
        return 1;
    }
    for (const UniFromRange* r = cs->tab_from_uni; r->tab; r++) {
        if (r->first <= wc && wc <= r->last) {
            uint8_t b = r->tab[wc - r->first];
            if (!b) return CS_ILUNI;
            *out = (char)b;
            return 1;
        }
    }
    return CS_ILUNI;
}

static void map_str(const uint8_t* map, char* s) {
    for (; *s; s++) *s = (char)map[(uint8_t)*s];
}

void om_caseup_str_8bit(const CharSet* cs, char* s) { map_str(cs->to_upper, s); }
void om_casedn_str_8bit(const CharSet* cs, char* s) { map_str(cs->to_lower, s); }

// Byte for byte through a map: the result is as long as the source (dst may be src).
static int map_bytes(const uint8_t* map, const char* src, int src_len, char* dst, int dst_len) {
    if (dst_len < src_len) return -1;
    for (int i = 0; i < src_len; i++) dst[i] = (char)map[(uint8_t)src[i]];
    return src_len;
}

int om_caseup_8bit(const CharSet* cs, char* src, int src_len, char* dst, int dst_len) {
    return map_bytes(cs->to_upper, src, src_len, dst, dst_len);
}

int om_casedn_8bit(const CharSet* cs, char* src, int src_len, char* dst, int dst_len) {
    return map_bytes(cs->to_lower, src, src_len, dst, dst_len);
}

// Latin-1's text functions map every case pair of code page 1252 (s, z, oe with caron or
// ligature, y with diaeresis included); its name folding stays core's table.
int om_caseup_latin1(const CharSet*, char* src, int src_len, char* dst, int dst_len) {
    return map_bytes(om_to_upper_latin1_text, src, src_len, dst, dst_len);
}

int om_casedn_latin1(const CharSet*, char* src, int src_len, char* dst, int dst_len) {
    return map_bytes(om_to_lower_latin1_text, src, src_len, dst, dst_len);
}

int om_snprintf_8bit(const CharSet*, char* buf, int n, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = om_vsnprintf(buf, n > 0 ? (size_t)n : 0, fmt, ap);
    va_end(ap);
    return r;
}

// Decimal text (signed when radix < 0), copied into at most len bytes, not terminated.
static int put_decimal(char* buf, int len, int radix, long value) {
    char tmp[24];
    int n = (int)(int10_to_str(value, tmp, radix < 0 ? -10 : 10) - tmp);
    if (n > len) n = len > 0 ? len : 0;
    memcpy(buf, tmp, (size_t)n);
    return n;
}

int om_long10_to_str_8bit(const CharSet*, char* buf, int len, int radix, int32_t value) {
    // unsigned radix: the 32-bit pattern as an unsigned number
    return put_decimal(buf, len, radix, radix < 0 ? (long)value : (long)(uint32_t)value);
}

int om_longlong10_to_str_8bit(const CharSet*, char* buf, int len, int radix, int64_t value) {
    return put_decimal(buf, len, radix, (long)value);
}

void om_fill_8bit(const CharSet*, char* buf, int len, int byte) {
    if (len > 0) memset(buf, byte, (size_t)len);
}

namespace {

// The common scan of the integer parsers: white space, sign, digits of the base. The
// magnitude saturates at `limit` (overflow is noted and the digits are still consumed).
struct IntScan {
    bool neg = false;
    bool overflow = false;
    bool any = false;
    uint64_t value = 0;
    const char* stop = nullptr;
};

IntScan scan_int(const CharSet* cs, const char* p, int len, int base, uint64_t limit) {
    IntScan r;
    const char* e = p + (len > 0 ? len : 0);
    const char* s = p;
    while (s < e && (cs->ctype[(uint8_t)*s + 1] & CS_CT_SPACE)) s++;
    if (s < e && (*s == '-' || *s == '+')) {
        r.neg = *s == '-';
        s++;
    }
    uint64_t cutoff = limit / (uint64_t)base;
    uint64_t cutlim = limit % (uint64_t)base;
    for (; s < e; s++) {
        uint8_t c = (uint8_t)*s;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else break;
        if (d >= base) break;
        r.any = true;
        if (r.overflow) continue;
        if (r.value > cutoff || (r.value == cutoff && (uint64_t)d > cutlim)) {
            r.overflow = true;
            continue;
        }
        r.value = r.value * (uint64_t)base + (uint64_t)d;
    }
    r.stop = s;
    return r;
}

bool bad_base(int base) { return base < 2 || base > 36; }

}  // namespace

// The shared part of the four parsers: EDOM with *end at the start when no digit was
// read (false), else *end after the last digit (true).
static bool parse_int(const CharSet* cs, const char* p, int len, int base, uint64_t limit, char** end, int* err,
                      IntScan* r) {
    *err = 0;
    if (!bad_base(base)) *r = scan_int(cs, p, len, base, limit);
    if (!r->any) {
        if (end) *end = const_cast<char*>(p);
        *err = EDOM;
        return false;
    }
    if (end) *end = const_cast<char*>(r->stop);
    return true;
}

uint64_t om_strntoull_8bit(const CharSet* cs, const char* p, int len, int base, char** end, int* err) {
    IntScan r;
    if (!parse_int(cs, p, len, base, UINT64_MAX, end, err, &r)) return 0;
    if (r.overflow) {
        *err = ERANGE;
        return UINT64_MAX;
    }
    return r.neg ? 0 - r.value : r.value;
}

int64_t om_strntoll_8bit(const CharSet* cs, const char* p, int len, int base, char** end, int* err) {
    IntScan r;
    if (!parse_int(cs, p, len, base, UINT64_MAX, end, err, &r)) return 0;
    const uint64_t min_mag = (uint64_t)1 << 63;
    if (r.neg) {
        if (r.overflow || r.value > min_mag) {
            *err = ERANGE;
            return INT64_MIN;
        }
        return (int64_t)(0 - r.value);
    }
    if (r.overflow || r.value > min_mag - 1) {
        *err = ERANGE;
        return INT64_MAX;
    }
    return (int64_t)r.value;
}

int32_t om_strntol_8bit(const CharSet* cs, const char* p, int len, int base, char** end, int* err) {
    IntScan r;
    if (!parse_int(cs, p, len, base, UINT32_MAX, end, err, &r)) return 0;
    if (r.neg) {
        if (r.overflow || r.value > (uint64_t)1 << 31) {
            *err = ERANGE;
            return INT32_MIN;
        }
        return (int32_t)(0 - (int64_t)r.value);
    }
    if (r.overflow || r.value > INT32_MAX) {
        *err = ERANGE;
        return INT32_MAX;
    }
    return (int32_t)r.value;
}

uint32_t om_strntoul_8bit(const CharSet* cs, const char* p, int len, int base, char** end, int* err) {
    IntScan r;
    if (!parse_int(cs, p, len, base, UINT32_MAX, end, err, &r)) return 0;
    if (r.overflow) {
        *err = ERANGE;
        return UINT32_MAX;
    }
    return r.neg ? (uint32_t)(0 - (uint32_t)r.value) : (uint32_t)r.value;
}

double om_strntod_8bit(const CharSet*, char* p, int len, char** end, int* err) {
    char* e = p + (len == INT32_MAX ? 65535 : (len > 0 ? len : 0));
    double d = om_strtod(p, &e, err);
    if (end) *end = e;
    return d;
}

int64_t om_strtoll10_8bit(const CharSet*, const char* p, char** end, int* err) { return om_strtoll10(p, end, err); }

int om_scan_8bit(const CharSet* cs, const char* p, const char* end, int kind) {
    const char* s = p;
    if (kind == 1) {
        if (s >= end || *s != '.') return 0;
        for (s++; s < end && *s == '0'; s++) {}
        return (int)(s - p);
    }
    if (kind == 2) {
        while (s < end && (cs->ctype[(uint8_t)*s + 1] & CS_CT_SPACE)) s++;
        return (int)(s - p);
    }
    return 0;
}
