// ctype_mb.cpp: the generic multi-byte helpers: characters are found with the set's
// ismbchar (a byte where it gives 0, or where the slot is empty, is one character).
// Name folding leaves multi-byte characters alone; the text functions' case mapping goes
// through Unicode. Design: src/types/README.md.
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

// Name folding: single bytes through the set's byte map (ASCII), multi-byte characters
// left alone, in place.
static void case_mb_names(const CharSet* cs, const uint8_t* map, char* src, int src_len) {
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
}

// The text functions' case mapping through Unicode: each character is decoded, replaced
// by its simple case partner when the set can encode the partner (GBK maps Greek,
// Cyrillic and full-width Latin letters; GB18030 every pair, also to a longer code), and
// copied unchanged otherwise. Bytes that do not decode are copied unchanged, a whole
// structural character at once, so nothing is dropped and no trail byte is read as a
// letter of its own.
static int case_mb(const CharSet* cs, bool up, const char* src, int src_len, char* dst, int dst_len) {
    const uint8_t* ascii = up ? cs->to_upper : cs->to_lower;
    const char* s = src;
    const char* se = src + src_len;
    char* d = dst;
    char* de = dst + dst_len;
    while (s < se) {
        if ((uint8_t)*s < 0x80) {  // every supported set encodes ASCII as itself
            if (d >= de) return -1;
            *d++ = (char)ascii[(uint8_t)*s++];
            continue;
        }
        uint64_t wc;
        int l = cs->cset->mb_wc(cs, &wc, s, se);
        if (l > 0) {
            uint64_t to = uni_case_of(wc, up);
            if (to != wc) {
                char enc[8];
                int w = cs->cset->wc_mb(cs, to, enc, enc + sizeof enc);
                if (w > 0) {
                    if (de - d < w) return -1;
                    memcpy(d, enc, (size_t)w);
                    d += w;
                    s += l;
                    continue;
                }
            }
        } else {
            l = mb_step(cs, s, se);
        }
        if (de - d < l) return -1;
        memmove(d, s, (size_t)l);  // d may be s where nothing grows
        d += l;
        s += l;
    }
    return (int)(d - dst);
}

int om_caseup_mb(const CharSet* cs, char* src, int src_len, char* dst, int dst_len) {
    return case_mb(cs, true, src, src_len, dst, dst_len);
}

int om_casedn_mb(const CharSet* cs, char* src, int src_len, char* dst, int dst_len) {
    return case_mb(cs, false, src, src_len, dst, dst_len);
}

void om_caseup_str_mb(const CharSet* cs, char* s) { case_mb_names(cs, cs->to_upper, s, (int)strlen(s)); }

void om_casedn_str_mb(const CharSet* cs, char* s) { case_mb_names(cs, cs->to_lower, s, (int)strlen(s)); }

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
