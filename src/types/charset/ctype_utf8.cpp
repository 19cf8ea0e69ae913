// ctype_utf8.cpp: the UTF-8 character set (one to six bytes, no overlong forms) and the
// utf8_general_ci collation, which compares code points by the sort weight of the Unicode
// case pages. Name folding (caseup_str/casedn_str) uses those pages, whose mappings never
// lengthen a character, in place; UPPER, LOWER and INITCAP map every simple case pair of
// Unicode (om_unicase_full), up to 1.5 times longer. Design: src/types/README.md.
#include <string.h>

#include "types/charset/charset_int.h"
#include "types/charset/wild_match.h"

int om_utf8_uni(const CharSet*, uint64_t* wc, const char* p_, const char* end_) {
    const uint8_t* p = (const uint8_t*)p_;
    const uint8_t* end = (const uint8_t*)end_;
    if (p >= end) return CS_TOOSMALL;
    uint8_t c = p[0];
    if (c < 0x80) {
        *wc = c;
        return 1;
    }
    int n;
    uint64_t v;
    if (c < 0xC2) return CS_ILSEQ;
    if (c < 0xE0) {
        n = 2;
        v = c & 0x1F;
    } else if (c < 0xF0) {
        n = 3;
        v = c & 0x0F;
    } else if (c < 0xF8) {
        n = 4;
        v = c & 0x07;
    } else if (c < 0xFC) {
        n = 5;
        v = c & 0x03;
    } else if (c < 0xFE) {
        n = 6;
        v = c & 0x01;
    } else {
        return CS_ILSEQ;
    }
    if (end - p < n) return CS_TOOSMALLN(n);
    for (int i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return CS_ILSEQ;
        v = v << 6 | (p[i] & 0x3F);
    }
    // overlong forms: the second byte must carry bits the shorter form could not hold
    if ((n == 3 && c == 0xE0 && p[1] < 0xA0) || (n == 4 && c == 0xF0 && p[1] < 0x90) ||
        (n == 5 && c == 0xF8 && p[1] < 0x88) || (n == 6 && c == 0xFC && p[1] < 0x84))
        return CS_ILSEQ;
    *wc = v;
    return n;
}

int om_uni_utf8(const CharSet*, uint64_t wc, char* out_, char* out_end) {
    uint8_t* out = (uint8_t*)out_;
    if (out_ >= out_end) return CS_TOOSMALL;
    int n;
    uint8_t first;
    if (wc < 0x80) {
        *out = (uint8_t)wc;
        return 1;
    } else if (wc < 0x800) {
        n = 2;
        first = 0xC0;
    } else if (wc < 0x10000) {
        n = 3;
        first = 0xE0;
    } else if (wc < 0x200000) {
        n = 4;
        first = 0xF0;
    } else if (wc < 0x4000000) {
        n = 5;
        first = 0xF8;
    } else if (wc <= 0x7FFFFFFF) {
        n = 6;
        first = 0xFC;
    } else {
        return CS_ILUNI;
    }
    if (out_end - out_ < n) return CS_TOOSMALLN(n);
    for (int i = n - 1; i > 0; i--) {
        out[i] = (uint8_t)(0x80 | (wc & 0x3F));
        wc >>= 6;
    }
    out[0] = (uint8_t)(first | wc);
    return n;
}

int om_ismbchar_utf8(const CharSet* cs, const char* p, const char* end) {
    uint64_t wc;
    int l = om_utf8_uni(cs, &wc, p, end);
    return l >= 2 ? l : 0;
}

namespace {

inline const UniCase* case_of(const CharSet* cs, uint64_t wc) {
    if (wc > 0xFFFF) return nullptr;
    const UniCase* page = cs->caseinfo[wc >> 8];
    return page ? &page[wc & 0xFF] : nullptr;
}

inline uint64_t weight_of(const CharSet* cs, uint64_t wc) {
    const UniCase* c = case_of(cs, wc);
    return c ? c->sort : wc;
}

inline uint64_t upper_of(const CharSet* cs, uint64_t wc) {
    const UniCase* c = case_of(cs, wc);
    return c ? c->toupper : wc;
}

inline uint64_t lower_of(const CharSet* cs, uint64_t wc) {
    const UniCase* c = case_of(cs, wc);
    return c ? c->tolower : wc;
}

// Name folding by the case pages: never longer, so it works in place (dst may be src).
int case_utf8_names(const CharSet* cs, bool up, const char* src, int src_len, char* dst, int dst_len) {
    const char* s = src;
    const char* se = src + src_len;
    char* d = dst;
    char* de = dst + dst_len;
    while (s < se) {
        // a one-byte character whose partner is one byte too (names are mostly such):
        // mapped without decoding and encoding
        if (const uint8_t c = uint8_t(*s); c < 0x80) {
            const uint64_t m = up ? upper_of(cs, c) : lower_of(cs, c);
            if (m < 0x80) {
                if (d >= de) break;
                *d++ = char(m);
                s++;
                continue;
            }
        }
        uint64_t wc;
        int l = om_utf8_uni(cs, &wc, s, se);
        if (l <= 0) {
            // a byte that does not decode is copied as it is: case mapping drops nothing
            if (d >= de) break;
            *d++ = *s++;
            continue;
        }
        wc = up ? upper_of(cs, wc) : lower_of(cs, wc);
        int w = om_uni_utf8(cs, wc, d, de);
        if (w <= 0) break;
        s += l;
        d += w;
    }
    return (int)(d - dst);
}

// The text functions' mapping: every simple case pair (a partner may be longer, so dst
// must not be src unless nothing grows); bytes that do not decode are copied as they are.
// -1 when dst_len is too small.
int case_utf8_text(bool up, const char* src, int src_len, char* dst, int dst_len) {
    const uint8_t* s = (const uint8_t*)src;
    const uint8_t* se = s + src_len;
    char* d = dst;
    char* de = dst + dst_len;
    while (s < se) {
        if (*s < 0x80) {
            if (d >= de) return -1;
            uint8_t c = *s++;
            *d++ = (char)(up ? om_to_upper_utf8[c] : om_to_lower_utf8[c]);
            continue;
        }
        uint64_t wc;
        int l = om_utf8_uni(nullptr, &wc, (const char*)s, (const char*)se);
        if (l <= 0) {
            if (d >= de) return -1;
            *d++ = (char)*s++;
            continue;
        }
        int w = om_uni_utf8(nullptr, uni_case_of(wc, up), d, de);
        if (w <= 0) return -1;
        s += l;
        d += w;
    }
    return (int)(d - dst);
}

// Bytewise comparison of what is left once a text does not decode.
int tail_bytes_cmp(const char* a, const char* ae, const char* b, const char* be) {
    size_t la = (size_t)(ae - a), lb = (size_t)(be - b);
    int d = memcmp(a, b, la < lb ? la : lb);
    return d ? d : (int)(la - lb);
}

}  // namespace

int om_caseup_utf8(const CharSet*, char* src, int src_len, char* dst, int dst_len) {
    return case_utf8_text(true, src, src_len, dst, dst_len);
}

int om_casedn_utf8(const CharSet*, char* src, int src_len, char* dst, int dst_len) {
    return case_utf8_text(false, src, src_len, dst, dst_len);
}

void om_caseup_str_utf8(const CharSet* cs, char* s) {
    int len = (int)strlen(s);
    s[case_utf8_names(cs, true, s, len, s, len)] = 0;
}

void om_casedn_str_utf8(const CharSet* cs, char* s) {
    int len = (int)strlen(s);
    s[case_utf8_names(cs, false, s, len, s, len)] = 0;
}

int om_numcells_mb(const CharSet* cs, const char* p, const char* end) {
    int cells = 0;
    while (p < end) {
        uint64_t wc;
        int l = cs->cset->mb_wc(cs, &wc, p, end);
        if (l <= 0) {
            p++;
            cells++;
            continue;
        }
        p += l;
        bool wide = (wc >= 0x1100 && wc <= 0x115F) || (wc >= 0x2E80 && wc <= 0xA4CF) ||
                    (wc >= 0xAC00 && wc <= 0xD7A3) || (wc >= 0xF900 && wc <= 0xFAFF) ||
                    (wc >= 0xFE30 && wc <= 0xFE4F) || (wc >= 0xFF00 && wc <= 0xFF60) ||
                    (wc >= 0xFFE0 && wc <= 0xFFE6) || (wc >= 0x20000 && wc <= 0x3FFFD);
        cells += wide ? 2 : 1;
    }
    return cells;
}

// ---- utf8_general_ci -------------------------------------------------------------------

namespace {

// Walks both texts while they decode; on the first difference or exhaustion *done is set.
// Returns the weight comparison result, or leaves a and b at the first undecided place.
struct Utf8Walk {
    const char* a;
    const char* ae;
    const char* b;
    const char* be;
    bool malformed = false;
    int diff = 0;
};

void walk(const CharSet* cs, Utf8Walk& w) {
    const UniCase* ascii = cs->caseinfo[0];
    while (w.a < w.ae && w.b < w.be) {
        // equal runs of ASCII go 8 bytes at a time
        while (w.ae - w.a >= 8 && w.be - w.b >= 8) {
            uint64_t x8, y8;
            memcpy(&x8, w.a, 8);
            memcpy(&y8, w.b, 8);
            if (x8 != y8 || (x8 & 0x8080808080808080ull)) break;
            w.a += 8;
            w.b += 8;
        }
        if (w.a == w.ae || w.b == w.be) break;
        uint8_t x = (uint8_t)*w.a, y = (uint8_t)*w.b;
        if ((x | y) < 0x80) {  // both ASCII: one byte each, weights from the first page
            if (x != y && ascii[x].sort != ascii[y].sort) {
                w.diff = ascii[x].sort > ascii[y].sort ? 1 : -1;
                return;
            }
            w.a++;
            w.b++;
            continue;
        }
        uint64_t ca, cb;
        int la = om_utf8_uni(cs, &ca, w.a, w.ae);
        int lb = om_utf8_uni(cs, &cb, w.b, w.be);
        if (la <= 0 || lb <= 0) {
            w.malformed = true;
            w.diff = tail_bytes_cmp(w.a, w.ae, w.b, w.be);
            return;
        }
        uint64_t wa = weight_of(cs, ca), wb = weight_of(cs, cb);
        if (wa != wb) {
            w.diff = wa > wb ? 1 : -1;
            return;
        }
        w.a += la;
        w.b += lb;
    }
}

}  // namespace

int om_strnncoll_utf8(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix) {
    Utf8Walk w{a, a + a_len, b, b + b_len};
    walk(cs, w);
    if (w.malformed || w.diff) return w.diff;
    if (prefix && w.b == w.be) return 0;
    return (int)((w.ae - w.a) - (w.be - w.b));
}

int om_strnncollsp_utf8(const CharSet* cs, const char* a, int a_len, const char* b, int b_len) {
    Utf8Walk w{a, a + a_len, b, b + b_len};
    walk(cs, w);
    if (w.malformed || w.diff) return w.diff;
    if (w.a < w.ae) return cs_pad_rule((const uint8_t*)w.a, (const uint8_t*)w.ae, 1);
    if (w.b < w.be) return cs_pad_rule((const uint8_t*)w.b, (const uint8_t*)w.be, -1);
    return 0;
}

int om_strnxfrm_utf8(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len) {
    const char* s = src;
    const char* se = src + src_len;
    int d = 0;
    while (s < se && d + 1 < dst_len) {
        uint64_t wc;
        int l = om_utf8_uni(cs, &wc, s, se);
        if (l <= 0) break;
        uint64_t wt = weight_of(cs, wc);
        if (wt > 0xFFFF) wt = 0xFFFD;  // two bytes per weight: characters above the BMP tie
        dst[d++] = (char)(wt >> 8);
        dst[d++] = (char)(wt & 0xFF);
        s += l;
    }
    while (d + 1 < dst_len) {
        dst[d++] = 0x00;
        dst[d++] = 0x20;
    }
    if (d < dst_len) dst[d++] = 0x00;
    return dst_len;
}

int om_strnxfrmlen_utf8(const CharSet*, int len) { return (2 * len + 2) / 3; }

int om_strcasecmp_utf8(const CharSet* cs, const char* a, const char* b) {
    const char* ae = a + strlen(a);
    const char* be = b + strlen(b);
    while (a < ae && b < be) {
        uint64_t ca, cb;
        int la = om_utf8_uni(cs, &ca, a, ae);
        int lb = om_utf8_uni(cs, &cb, b, be);
        if (la <= 0 || lb <= 0) return strcmp(a, b);
        uint64_t x = lower_of(cs, ca), y = lower_of(cs, cb);
        if (x != y) return x < y ? -1 : 1;
        a += la;
        b += lb;
    }
    return (a < ae) - (b < be);
}

void om_hash_sort_utf8(const CharSet* cs, const char* p, int len, uint64_t* nr1, uint64_t* nr2) {
    while (len > 0 && p[len - 1] == ' ') len--;
    const char* e = p + len;
    while (p < e) {
        uint64_t wc;
        int l = om_utf8_uni(cs, &wc, p, e);
        if (l <= 0) {
            cs_hash_add(nr1, nr2, (uint8_t)*p);
            p++;
            continue;
        }
        uint64_t w = weight_of(cs, wc);
        cs_hash_add(nr1, nr2, w & 0xFF);
        cs_hash_add(nr1, nr2, (w >> 8) & 0xFF);
        p += l;
    }
}

namespace {

// Characters are code points, equal when their weights are; a byte that does not decode
// ends the match with 1, and so does a '_' that meets the end of the text.
struct Utf8Family {
    static constexpr int kOneAtEnd = 1;
    const CharSet* cs;
    int read(const char* p, const char* end, WildChr* c) const {
        uint8_t b = (uint8_t)*p;
        if (b < 0x80) {
            c->code = b;
            c->key = cs->caseinfo[0][b].sort;
            c->len = 1;
            return 1;
        }
        uint64_t wc;
        int l = om_utf8_uni(cs, &wc, p, end);
        if (l <= 0) return 0;
        c->code = (int64_t)wc;
        c->key = weight_of(cs, wc);
        c->len = l;
        return l;
    }
    bool eq(const WildChr& a, const WildChr& b, ptrdiff_t) const { return a.key == b.key; }
};

}  // namespace

int om_wildcmp_utf8(const CharSet* cs, const char* s, const char* se, const char* p, const char* pe, int escape,
                    int w_one, int w_many) {
    Utf8Family f{cs};
    return wild_match(f, s, se, p, pe, escape ? (int64_t)escape : -1, w_one, w_many);
}

// ---- sort images ---------------------------------------------------------------------
// The image is the UTF-8 form of the characters' weights (UTF-8 keeps the order of the
// numbers it encodes and no code is a prefix of another), padded with the weight 0x20, cut
// to 16 bytes. strnncollsp compares weights, then the longer text's rest byte by byte
// against a space: the padding stands for that rest's comparison only when every
// character's weight lies on the same side of 0x20 as its first byte (a space weighing
// exactly 0x20), which om_sort_image_utf8_ok checks of the collation's weights once.

bool om_sort_image_utf8_ok(const CharSet* cs) {
    for (uint64_t wc = 0; wc <= 0xFFFF; wc++) {
        const uint64_t w = weight_of(cs, wc);
        const int lead = wc < 0x80 ? int(wc) : 0xC2;  // the first byte of its UTF-8 form
        if ((w > 0x20) != (lead > 0x20) || (w == 0x20) != (lead == 0x20)) return false;
    }
    return true;
}

bool om_sort_image_utf8(const CharSet* cs, const char* p, int len, uint64_t out[2]) {
    const char* e = p + len;
    uint8_t img[CS_SORT_IMAGE_BYTES];
    int n = 0;
    while (n < CS_SORT_IMAGE_BYTES) {
        if (p >= e) {
            img[n++] = 0x20;
            continue;
        }
        uint64_t wc;
        int l = 1;
        if ((uint8_t)*p < 0x80) {
            wc = (uint8_t)*p;
        } else {
            l = om_utf8_uni(cs, &wc, p, e);
            if (l <= 0) return false;  // malformed: compared byte-wise past this point
        }
        const uint64_t w = weight_of(cs, wc);
        uint8_t code[4];
        int k;
        if (w < 0x80) {
            code[0] = uint8_t(w);
            k = 1;
        } else if (w < 0x800) {
            code[0] = uint8_t(0xC0 | (w >> 6));
            code[1] = uint8_t(0x80 | (w & 0x3F));
            k = 2;
        } else if (w < 0x10000) {
            code[0] = uint8_t(0xE0 | (w >> 12));
            code[1] = uint8_t(0x80 | ((w >> 6) & 0x3F));
            code[2] = uint8_t(0x80 | (w & 0x3F));
            k = 3;
        } else if (w < 0x110000) {
            code[0] = uint8_t(0xF0 | (w >> 18));
            code[1] = uint8_t(0x80 | ((w >> 12) & 0x3F));
            code[2] = uint8_t(0x80 | ((w >> 6) & 0x3F));
            code[3] = uint8_t(0x80 | (w & 0x3F));
            k = 4;
        } else {
            return false;
        }
        for (int i = 0; i < k && n < CS_SORT_IMAGE_BYTES; i++) img[n++] = code[i];
        p += l;
    }
    cs_pack_image(img, out);
    return true;
}
