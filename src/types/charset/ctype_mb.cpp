// ctype_mb.cpp: the generic multi-byte helpers: characters are found with the set's
// ismbchar (a byte where it gives 0, or where the slot is empty, is one character).
// Case mapping here leaves multi-byte characters alone. Design: src/types/README.md.
#include <limits.h>
#include <string.h>

#include "types/charset/charset_int.h"

static inline int mb_step(const CharSet* cs, const char* p, const char* end) {
    int l = cs->cset->ismbchar ? cs->cset->ismbchar(cs, p, end) : 0;
    return l > 1 ? l : 1;
}

int om_numchars_mb(const CharSet* cs, const char* p, const char* end) {
    int n = 0;
    while (p < end) {
        p += mb_step(cs, p, end);
        n++;
    }
    return n;
}

int om_charpos_mb(const CharSet* cs, const char* p, const char* end, int n) {
    const char* start = p;
    if (n < 0) return (int)(end - start) + 2;
    for (; n > 0; n--) {
        if (p >= end) return (int)(end - start) + 2;
        p += mb_step(cs, p, end);
    }
    return (int)(p - start);
}

int om_well_formed_len_mb(const CharSet* cs, const char* p, const char* end, int nchars, int* error) {
    const char* start = p;
    *error = 0;
    while (nchars > 0) {
        uint64_t wc;
        int l = cs->cset->mb_wc(cs, &wc, p, end);
        if (l <= 0) {
            if (p < end) *error = 1;
            break;
        }
        p += l;
        nchars--;
    }
    return (int)(p - start);
}

static int case_mb(const CharSet* cs, const uint8_t* map, char* src, int src_len) {
    char* end = src + src_len;
    for (char* p = src; p < end;) {
        int l = cs->cset->ismbchar ? cs->cset->ismbchar(cs, p, end) : 0;
        if (l > 1) {
            p += l;
        } else {
            *p = (char)map[(uint8_t)*p];
            p++;
        }
    }
    return src_len;
}

int om_caseup_mb(const CharSet* cs, char* src, int src_len, char*, int) {
    return case_mb(cs, cs->to_upper, src, src_len);
}

int om_casedn_mb(const CharSet* cs, char* src, int src_len, char*, int) {
    return case_mb(cs, cs->to_lower, src, src_len);
}

void om_caseup_str_mb(const CharSet* cs, char* s) { case_mb(cs, cs->to_upper, s, (int)strlen(s)); }

void om_casedn_str_mb(const CharSet* cs, char* s) { case_mb(cs, cs->to_lower, s, (int)strlen(s)); }

int om_strcasecmp_mb(const CharSet* cs, const char* a, const char* b) {
    const char* ae = a + strlen(a);
    const char* be = b + strlen(b);
    while (a < ae) {
        int l = cs->cset->ismbchar ? cs->cset->ismbchar(cs, a, ae) : 0;
        if (l > 1) {
            if (be - b < l || memcmp(a, b, (size_t)l) != 0) return 1;
            a += l;
            b += l;
        } else {
            if (b >= be || cs->to_upper[(uint8_t)*a] != cs->to_upper[(uint8_t)*b]) return 1;
            a++;
            b++;
        }
    }
    return b < be ? 1 : 0;
}

int om_instr_mb(const CharSet* cs, const char* text, int text_len, const char* sub, int sub_len, CsMatch* m,
                int nmatch) {
    if (sub_len > text_len) return 0;
    if (sub_len <= 0) return cs_instr_empty(m, nmatch);
    const char* end = text + text_len;
    int chars = 0;
    for (const char* p = text; p + sub_len <= end; chars++) {
        if (cs->coll->strnncoll(cs, p, sub_len, sub, sub_len, false) == 0)
            return cs_instr_found(m, nmatch, (int)(p - text), chars, sub_len);
        p += mb_step(cs, p, end);
    }
    return 0;
}
