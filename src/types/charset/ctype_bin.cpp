// ctype_bin.cpp: the binary character set and collation: bytes without meaning, compared
// with memcmp; trailing blanks count and case never changes. Design: src/types/README.md.
#include <string.h>

#include "types/charset/charset_int.h"

// Each byte stands for the code point of the same value, so decoding fails just on an empty range
// and encoding refuses values from 256 up. Comparison, search and sort key all work on the raw
// bytes, and the functions keep no state between calls.
int om_lengthsp_binary(const CharSet*, const char*, int len) { return len; }

int om_mb_wc_bin(const CharSet*, uint64_t* wc, const char* p, const char* end) {
    if (p >= end) return CS_TOOSMALL;
    *wc = (uint8_t)*p;
    return 1;
}

int om_wc_mb_bin(const CharSet*, uint64_t wc, char* out, char* out_end) {
    if (out >= out_end) return CS_TOOSMALL;
    if (wc >= 256) return CS_ILUNI;
    *out = (char)wc;
    return 1;
}

void om_case_str_bin(const CharSet*, char*) {}

// binary has no letters: the text is copied as it is.
int om_case_bin(const CharSet*, char* src, int src_len, char* dst, int dst_len) {
    if (dst_len < src_len) return -1;
    // memmove, not memcpy, so source and target may overlap.
    if (dst != src && src_len > 0) memmove(dst, src, (size_t)src_len);
    return src_len;
}

int om_strnncollsp_binary(const CharSet*, const char* a, int a_len, const char* b, int b_len) {
    int m = a_len < b_len ? a_len : b_len;
    int d = m > 0 ? memcmp(a, b, (size_t)m) : 0;
    // On an equal prefix the lengths decide: "ab" against "ab " gives 2 - 3 = -1.
    return d ? d : a_len - b_len;
}

int om_strnxfrm_binary(const CharSet*, char* dst, int dst_len, const char* src, int src_len) {
    int n = src_len < dst_len ? src_len : dst_len;
    if (n > 0 && dst != src) memmove(dst, src, (size_t)n);
    // A short source is filled with zero bytes, not blanks, since a blank is ordinary data here.
    if (dst_len > n) memset(dst + n, 0, (size_t)(dst_len - n));
    return dst_len;
}

int om_strcasecmp_bin(const CharSet*, const char* a, const char* b) { return strcmp(a, b); }

int om_instr_bin(const CharSet*, const char* text, int text_len, const char* sub, int sub_len, CsMatch* m, int nmatch) {
    if (sub_len > text_len) return 0;
    // Tested after the length check, so an empty sub also matches an empty text.
    if (sub_len <= 0) return cs_instr_empty(m, nmatch);
    for (int off = 0; off + sub_len <= text_len; off++) {
        if (memcmp(text + off, sub, (size_t)sub_len) == 0) return cs_instr_found(m, nmatch, off, off, sub_len);
    }
    return 0;
}
