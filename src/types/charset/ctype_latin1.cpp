// ctype_latin1.cpp: the Latin-1 character set (code page 1252, every byte decodes) and
// the latin1_german2_ci collation, which weighs Ä, Ö, Ü as AE, OE, UE and ß as SS by
// expanding each byte into one or two weights. Design: src/types/README.md.
#include <string.h>

#include "types/charset/charset_int.h"

int om_mb_wc_latin1(const CharSet*, uint64_t* wc, const char* p, const char* end) {
    if (p >= end) return CS_TOOSMALL;
    uint8_t b = (uint8_t)*p;
    *wc = om_to_uni_latin1[b];
    return (*wc != 0 || b == 0) ? 1 : -1;
}

int om_wc_mb_latin1(const CharSet*, uint64_t wc, char* out, char* out_end) {
    if (out >= out_end) return CS_TOOSMALL;
    if (wc == 0) {
        *out = 0;
        return 1;
    }
    if (wc > 0xFFFF) return CS_ILUNI;
    const uint8_t* page = om_uni_latin1_pages[wc >> 8];
    if (!page || !page[wc & 0xFF]) return CS_ILUNI;
    *out = (char)page[wc & 0xFF];
    return 1;
}

namespace {

// A text read as its stream of German weights.
struct DeStream {
    const uint8_t* p;
    const uint8_t* end;
    uint8_t pending = 0;  // second weight of the last byte, not yet taken
    bool exhausted() const { return !pending && p >= end; }
    int next() {
        if (pending) {
            int w = pending;
            pending = 0;
            return w;
        }
        uint8_t b = *p++;
        pending = om_combo2map_latin1_de[b];
        return om_combo1map_latin1_de[b];
    }
};

int de_compare(const char* a, int a_len, const char* b, int b_len, bool padded, bool prefix) {
    DeStream sa{(const uint8_t*)a, (const uint8_t*)a + a_len};
    DeStream sb{(const uint8_t*)b, (const uint8_t*)b + b_len};
    while (!sa.exhausted()) {
        if (sb.exhausted()) {
            if (!padded) return prefix ? 0 : 1;
            if (sa.pending) return 1;
            return cs_pad_rule(sa.p, sa.end, 1);
        }
        int wa = sa.next(), wb = sb.next();
        if (wa != wb) return wa - wb;
    }
    if (!padded) return sb.exhausted() ? 0 : -1;
    if (sb.pending) return -1;
    return cs_pad_rule(sb.p, sb.end, -1);
}

}  // namespace

int om_strnncoll_latin1_de(const CharSet*, const char* a, int a_len, const char* b, int b_len, bool prefix) {
    return de_compare(a, a_len, b, b_len, false, prefix);
}

int om_strnncollsp_latin1_de(const CharSet*, const char* a, int a_len, const char* b, int b_len) {
    return de_compare(a, a_len, b, b_len, true, false);
}

int om_strnxfrm_latin1_de(const CharSet*, char* dst, int dst_len, const char* src, int src_len) {
    DeStream s{(const uint8_t*)src, (const uint8_t*)src + src_len};
    int d = 0;
    while (d < dst_len && !s.exhausted()) dst[d++] = (char)s.next();
    if (d < dst_len) memset(dst + d, ' ', (size_t)(dst_len - d));
    return dst_len;
}

void om_hash_sort_latin1_de(const CharSet*, const char* p, int len, uint64_t* nr1, uint64_t* nr2) {
    while (len > 0 && p[len - 1] == ' ') len--;
    DeStream s{(const uint8_t*)p, (const uint8_t*)p + len};
    while (!s.exhausted()) cs_hash_add(nr1, nr2, (uint64_t)s.next());
}
