// ctype_chinese.cpp: the operation records of the GBK, GB2312, Big5 and GB18030 sets and of
// their _chinese_ci collations (gb2312_chinese_ci uses the shared simple family). The
// mapping tables are generated (gen/gen_chinese_tables.py -> chinese_tables_*.cpp); nothing
// here allocates or raises: bad bytes show only in results. Design: src/types/README.md.
#include <string.h>

#include "types/charset/charset_int.h"

namespace {

// Supplies the character handling for four Chinese encodings: measuring, decoding, encoding,
// comparing, building sort keys and deriving LIKE bounds. The double-byte sets share templates
// steered by small byte-class structs, while GB18030, whose characters may also take four bytes,
// has its own functions and shares the LIKE walk. Decoding turns bytes into a table index;
// encoding searches range lists or, for GB18030, indexes a table or calculates the bytes. Bytes
// that form no valid character stop the well-formedness check, yet comparisons and sort keys go on
// with them as single bytes. The macros at the end paste the set name into function names to fill
// the operation records, so those names must keep their pattern.
inline const uint8_t* U(const char* p) { return (const uint8_t*)p; }

// ---- byte classes -------------------------------------------------------------------------
struct Gbk {
    static bool lead(uint8_t c) { return c >= 0x81 && c <= 0xFE; }
    // 0x7F is no trail byte. That hole leaves 63 + 127 = 190 trails per lead, and index arithmetic
    // over trails has to close it.
    static bool trail(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }
};
// Both bytes lie in the high half, so an ASCII byte cannot be part of a pair.
struct Gb2312 {
    static bool lead(uint8_t c) { return c >= 0xA1 && c <= 0xF7; }
    static bool trail(uint8_t c) { return c >= 0xA1 && c <= 0xFE; }
};
// The trail range includes ASCII values such as 0x5C, so a search for an ASCII byte has to step by
// whole characters.
struct Big5 {
    static bool lead(uint8_t c) { return c >= 0xA1 && c <= 0xF9; }
    static bool trail(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE); }
};

template <class T>
inline bool is_pair(const uint8_t* p, const uint8_t* end) {
    // The length test comes first, so p[1] is read only when two bytes are left.
    return end - p >= 2 && T::lead(p[0]) && T::trail(p[1]);
}

template <class T>
int ismbchar_db(const CharSet*, const char* p, const char* end) {
    // 0 covers a plain single byte, a broken pair and an empty range alike; callers cannot tell
    // them apart from this result.
    return is_pair<T>(U(p), U(end)) ? 2 : 0;
}

// A byte below 0x80 is one character, a lead followed by a trail two; anything else stops.
template <class T>
int well_formed_len_db(const CharSet*, const char* p, const char* end, int nchars, int* error) {
    const uint8_t* s = U(p);
    const uint8_t* e = U(end);
    *error = 0;
    for (; nchars > 0 && s < e; nchars--) {
        if (*s < 0x80) {
            s++;
        } else if (is_pair<T>(s, e)) {
            s += 2;
        } else {
            *error = 1;
            break;
        }
    }
    // The result counts bytes, not characters: 'a', a valid pair and a stray 0xFF with nchars 5
    // give 3 and *error 1. Running out of nchars is no error.
    return (int)(s - U(p));
}

// Code of a range list (0 = none). The ranges are disjoint and ascending, so the first
// one that ends at or after wc is the only candidate.
inline int cn_find(const CnFromRange* r, uint64_t wc) {
    // The list ends at the entry with a null tab. A value in a gap between two ranges fails the
    // `first` test of the next range and gives 0 without further search.
    for (; r->tab; r++)
        if (wc <= r->last) return wc >= r->first ? r->tab[wc - r->first] : 0;
    return 0;
}

// Decoding shared by the double-byte sets: ASCII as itself, then `lookup` of the pair.
template <unsigned (*kLookup)(const uint8_t*)>
int mb_wc_db(uint64_t* wc, const char* p, const char* end) {
    if (p >= end) return CS_TOOSMALL;
    uint8_t c = U(p)[0];
    if (c < 0x80) {
        *wc = c;
        return 1;
    }
    // A high byte at the very end asks for more input instead of counting as invalid. This check
    // also guarantees kLookup two readable bytes.
    if (end - p < 2) return CS_TOOSMALLN(2);
    // The pair has not been checked against the byte classes here, so kLookup must return 0 for
    // whatever it does not accept.
    unsigned u = kLookup(U(p));
    *wc = u;
    // The negative length reports a two-byte sequence without a Unicode value; *wc has been set to
    // 0 by then.
    return u ? 2 : -2;
}

// Encoding shared by the double-byte sets: `high` is or-ed into both bytes (GB2312 keeps
// 7-bit codes); `short_room` is the result when only one byte of room is left.
int wc_mb_db(const CnFromRange* ranges, int high, int short_room, uint64_t wc, char* out, char* out_end) {
    if (out >= out_end) return CS_TOOSMALL;
    if (wc < 0x80) {
        *out = (char)wc;
        return 1;
    }
    int code = cn_find(ranges, wc);
    // Decided before the room check, so a character the set lacks gives CS_ILUNI even when the
    // buffer is short.
    if (!code) return CS_ILUNI;
    if (out_end - out < 2) return short_room;
    // With high = 0x80 the code 0x3021 is written as 0xB0 0xA1; with high = 0 the bytes of the
    // code go out unchanged.
    out[0] = (char)((code >> 8) | high);
    out[1] = (char)((code & 0xFF) | high);
    return 2;
}

// ---- GBK -------------------------------------------------------------------------------------
int ismbchar_gbk(const CharSet* cs, const char* p, const char* end) { return ismbchar_db<Gbk>(cs, p, end); }
int om_well_formed_len_gbk(const CharSet* cs, const char* p, const char* end, int nchars, int* error) {
    return well_formed_len_db<Gbk>(cs, p, end, nchars, error);
}

unsigned gbk_lookup(const uint8_t* p) {
    unsigned code = (unsigned)p[0] << 8 | p[1];
    // The range test keeps the index inside the table's span, which starts at 0x8140. Whether a
    // code in that span is assigned is told by the entry itself, 0 meaning none.
    return code >= 0x8140 && code <= 0xFE4F ? om_tab_gbk_uni[code - 0x8140] : 0;
}
int om_mb_wc_gbk(const CharSet*, uint64_t* wc, const char* p, const char* end) {
    return mb_wc_db<gbk_lookup>(wc, p, end);
}
int om_wc_mb_gbk(const CharSet*, uint64_t wc, char* out, char* out_end) {
    return wc_mb_db(om_gbk_from_uni, 0, CS_TOOSMALLN(2), wc, out, out_end);
}

// Needs a valid GBK pair, because the index is not checked.
inline int gbk_order_of(const uint8_t* p) {
    // Closes the hole at 0x7F: trails 0x40-0x7E become columns 0-62 and 0x80-0xFE become 63-189.
    // So 0x81 0x80 has index 63, and 0x82 0x40 starts the next row at 190.
    int col = p[1] < 0x7F ? p[1] - 0x40 : p[1] - 0x41;
    return om_gbk_order[(p[0] - 0x81) * 190 + col];
}

// The shared step of GBK and Big5: double-byte characters against each other by their
// key (GBK: the order table; Big5: the code), everything else byte by byte by weight.
// *used gets the bytes compared (the same on both sides).
template <class T, bool kGbk>
int strnncoll_db_internal(const CharSet* cs, const uint8_t* a, const uint8_t* b, int n, int* used) {
    const uint8_t* w = cs->sort_order;
    const uint8_t* a0 = a;
    while (n > 0) {
        // Both sides must start a pair for the two-byte step. If just one does, the weights of the
        // current bytes are compared and both sides move on by one byte, which keeps the offsets
        // equal.
        if (n > 1 && T::lead(a[0]) && T::trail(a[1]) && T::lead(b[0]) && T::trail(b[1])) {
            if (a[0] != b[0] || a[1] != b[1]) {
                *used = (int)(a - a0);
                if (kGbk) return gbk_order_of(a) - gbk_order_of(b);
                // Codes are compared high byte first: 0xA440 against 0xA441 gives -1.
                return ((int)a[0] << 8 | a[1]) - ((int)b[0] << 8 | b[1]);
            }
            a += 2;
            b += 2;
            n -= 2;
            continue;
        }
        // Different bytes can share a weight, which is how the comparison ignores letter case
        // where sort_order folds it; then the loop goes on.
        int d = (int)w[*a] - (int)w[*b];
        if (d) {
            *used = (int)(a - a0);
            return d;
        }
        a++;
        b++;
        n--;
    }
    *used = (int)(a - a0);
    return 0;
}

template <class T, bool kGbk>
int strnncoll_db(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix) {
    int used;
    int d = strnncoll_db_internal<T, kGbk>(cs, U(a), U(b), a_len < b_len ? a_len : b_len, &used);
    if (d) return d;
    // With prefix set, a text that begins with all of b counts as equal: lengths 5 and 3 give 0
    // here, but 2 without prefix.
    if (prefix && b_len <= a_len) return 0;
    return a_len - b_len;
}

template <class T, bool kGbk>
int strnncollsp_db(const CharSet* cs, const char* a, int a_len, const char* b, int b_len) {
    int m = a_len < b_len ? a_len : b_len;
    int used;
    int d = strnncoll_db_internal<T, kGbk>(cs, U(a), U(b), m, &used);
    // A zero d means that all m common bytes were consumed, so the tail of the longer text starts
    // exactly at m.
    if (d || a_len == b_len) return d;
    // The last argument names the side that owns the tail: 1 for a, -1 for b.
    if (a_len > b_len) return cs_pad_rule(U(a) + m, U(a) + a_len, 1);
    return cs_pad_rule(U(b) + m, U(b) + b_len, -1);
}

int om_strnncoll_gbk(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix) {
    return strnncoll_db<Gbk, true>(cs, a, a_len, b, b_len, prefix);
}
int om_strnncollsp_gbk(const CharSet* cs, const char* a, int a_len, const char* b, int b_len) {
    return strnncollsp_db<Gbk, true>(cs, a, a_len, b, b_len);
}

// Sort key: a double-byte character is its order entry + 0x8100 (two bytes, high first), a
// single byte its weight; blanks pad to dst_len.
int om_strnxfrm_gbk(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len) {
    const uint8_t* s = U(src);
    const uint8_t* se = s + src_len;
    int w = 0;
    while (s < se && w < dst_len) {
        if (is_pair<Gbk>(s, se)) {
            // An order entry of 5 becomes 0x8105 and is stored as 0x81 0x05. Storing the high byte
            // first lets a bytewise comparison of keys follow the order table.
            int k = gbk_order_of(s) + 0x8100;
            dst[w++] = (char)(k >> 8);
            // With room for one more byte only the high half is kept; the key is cut at dst_len
            // and not overrun.
            if (w < dst_len) dst[w++] = (char)k;
            s += 2;
        } else {
            dst[w++] = (char)cs->sort_order[*s++];
        }
    }
    if (w < dst_len) memset(dst + w, ' ', (size_t)(dst_len - w));
    return dst_len;
}

// Closes a range whose first w bytes are already fixed; w must not exceed res_len. The rest runs
// from 0x00 to 0xFF, so any continuation falls inside: "ab%" with res_len 4 gives 61 62 00 00 to
// 61 62 FF FF. Under CS_BINSORT min_len covers just the fixed bytes, so the zero filling is not
// part of the lower bound.
void like_range_fill(const CharSet* cs, int w, int res_len, char* min, char* max, int* min_len, int* max_len) {
    *min_len = (cs->state & CS_BINSORT) ? w : res_len;
    *max_len = res_len;
    memset(min + w, 0x00, (size_t)(res_len - w));
    memset(max + w, 0xFF, (size_t)(res_len - w));
}

// Length of a multi-byte character at p (within end) for the LIKE-range walk, 0 if none.
template <class T>
int db_len(const uint8_t* p, const uint8_t* end) {
    return is_pair<T>(p, end) ? 2 : 0;
}
int gb18030_len(const uint8_t* p, const uint8_t* end);

// LIKE range of the multi-byte sets: at most res_len / mbmaxlen characters; multi-byte
// characters are copied whole. A pattern whose literal part does not fit is ranged as if a
// '%' followed (an exact range of the cut prefix would miss rows).
template <int (*kLen)(const uint8_t*, const uint8_t*)>
int like_range_mbc(const CharSet* cs, const char* ptr, int plen, int escape, int w_one, int w_many, int res_len,
                   char* min, char* max, int* min_len, int* max_len) {
    // Counts characters by their largest size: with mbmaxlen 2, res_len 10 allows 5. A buffer
    // smaller than one such character gives 0 and takes the early exit below.
    int limit = res_len > 0 ? res_len / (int)cs->mbmaxlen : 0;
    if (plen <= 0 || limit <= 0) {
        if (res_len > 0) {
            memset(min, ' ', (size_t)res_len);
            memset(max, ' ', (size_t)res_len);
        }
        *min_len = *max_len = 0;
        return 0;
    }
    const uint8_t* p = U(ptr);
    const uint8_t* end = p + plen;
    int w = 0;
    for (int chars = 0; p < end; chars++) {
        // Tested only while pattern is left, so a pattern of exactly `limit` characters leaves the
        // loop normally and keeps its exact range.
        if (chars == limit || w == res_len) {
            like_range_fill(cs, w, res_len, min, max, min_len, max_len);
            return 0;
        }
        int c = *p;
        // The length is taken before any test for escape or wildcard. A GBK trail byte may equal
        // '_' (0x5F), and stepping over whole characters keeps it from being read as a wildcard.
        int l = kLen(p, end);
        // The character after the escape is copied literally, even if it is a wildcard or
        // multi-byte. An escape in the last position has nothing to protect and is handled below
        // like an ordinary byte.
        if (l == 0 && escape && c == (uint8_t)escape && p + 1 < end) {
            p++;
            l = kLen(p, end);
            if (l == 0) l = 1;
        } else if (l == 0) {
            if (c == (uint8_t)w_one) {
                // The one-character wildcard takes a single byte in each bound, 0x00 and 0xFF, but
                // still counts as one character against the limit.
                min[w] = 0x00;
                max[w] = (char)0xFF;
                w++;
                p++;
                continue;
            }
            if (c == (uint8_t)w_many) {
                // From the many-wildcard on nothing is fixed, so the rest of the pattern is not
                // looked at.
                like_range_fill(cs, w, res_len, min, max, min_len, max_len);
                return 0;
            }
            l = 1;
        }
        if (w + l > res_len) {
            like_range_fill(cs, w, res_len, min, max, min_len, max_len);
            return 0;
        }
        memcpy(min + w, p, (size_t)l);
        memcpy(max + w, p, (size_t)l);
        w += l;
        p += l;
    }
    *min_len = *max_len = w;
    memset(min + w, ' ', (size_t)(res_len - w));
    memset(max + w, ' ', (size_t)(res_len - w));
    return 0;
}

int om_like_range_gbk(const CharSet* cs, const char* ptr, int plen, int escape, int w_one, int w_many, int res_len,
                      char* min, char* max, int* min_len, int* max_len) {
    return like_range_mbc<db_len<Gbk>>(cs, ptr, plen, escape, w_one, w_many, res_len, min, max, min_len, max_len);
}

// ---- GB2312 -----------------------------------------------------------------------------------
int ismbchar_gb2312(const CharSet* cs, const char* p, const char* end) { return ismbchar_db<Gb2312>(cs, p, end); }
int om_well_formed_len_gb2312(const CharSet* cs, const char* p, const char* end, int nchars, int* error) {
    return well_formed_len_db<Gb2312>(cs, p, end, nchars, error);
}

// Both bytes must carry the high bit: a pair whose second byte is ASCII is not a character
// (masking alone would swallow that ASCII byte).
unsigned gb2312_lookup(const uint8_t* p) {
    if (!Gb2312::lead(p[0]) || !Gb2312::trail(p[1])) return 0;
    // Dropping the high bits gives the 7-bit code that the tables are built on: 0xB0 0xA1 becomes
    // 0x3021, entry 0 of the third table.
    unsigned code = (unsigned)(p[0] & 0x7F) << 8 | (p[1] & 0x7F);
    if (code <= 0x2658) return code >= 0x2121 ? om_tab_gb2312_uni0[code - 0x2121] : 0;
    // Codes between 0x2658 and 0x2721 arrive here and fail the lower bound, so the gap between the
    // first two tables decodes to 0.
    if (code <= 0x296F) return code >= 0x2721 ? om_tab_gb2312_uni1[code - 0x2721] : 0;
    return code >= 0x3021 && code <= 0x777E ? om_tab_gb2312_uni2[code - 0x3021] : 0;
}
int om_mb_wc_gb2312(const CharSet*, uint64_t* wc, const char* p, const char* end) {
    return mb_wc_db<gb2312_lookup>(wc, p, end);
}
int om_wc_mb_gb2312(const CharSet*, uint64_t wc, char* out, char* out_end) {
    // 0x80 puts back the high bits that gb2312_lookup masks off.
    return wc_mb_db(om_gb2312_from_uni, 0x80, CS_TOOSMALLN(2), wc, out, out_end);
}

// ---- Big5 ---------------------------------------------------------------------------------------
int ismbchar_big5(const CharSet* cs, const char* p, const char* end) { return ismbchar_db<Big5>(cs, p, end); }
int om_well_formed_len_big5(const CharSet* cs, const char* p, const char* end, int nchars, int* error) {
    return well_formed_len_db<Big5>(cs, p, end, nchars, error);
}

unsigned big5_lookup(const uint8_t* p) {
    unsigned code = (unsigned)p[0] << 8 | p[1];
    // Two tables cover the code space; codes between 0xC7BC and 0xC940 belong to neither and give
    // 0.
    if (code >= 0xA140 && code <= 0xC7BC) return om_tab_big5_uni0[code - 0xA140];
    if (code >= 0xC940 && code <= 0xF9DC) return om_tab_big5_uni1[code - 0xC940];
    return 0;
}
int om_mb_wc_big5(const CharSet*, uint64_t* wc, const char* p, const char* end) {
    return mb_wc_db<big5_lookup>(wc, p, end);
}
int om_wc_mb_big5(const CharSet*, uint64_t wc, char* out, char* out_end) {
    // Big5 reports one byte of room as plain CS_TOOSMALL, where GBK and GB2312 report
    // CS_TOOSMALLN(2).
    return wc_mb_db(om_big5_from_uni, 0, CS_TOOSMALL, wc, out, out_end);
}

int om_strnncoll_big5(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix) {
    return strnncoll_db<Big5, false>(cs, a, a_len, b, b_len, prefix);
}
int om_strnncollsp_big5(const CharSet* cs, const char* a, int a_len, const char* b, int b_len) {
    return strnncollsp_db<Big5, false>(cs, a, a_len, b, b_len);
}

// Sort key: single bytes by weight, a double-byte character as its code (the order of
// strnncoll_big5: a lead byte weighs itself, so the key's first byte agrees with it).
int om_strnxfrm_big5(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len) {
    const uint8_t* s = U(src);
    const uint8_t* se = s + src_len;
    int w = 0;
    while (s < se && w < dst_len) {
        if (is_pair<Big5>(s, se)) {
            dst[w++] = (char)s[0];
            // If the key ends here, the lead byte alone stays in it.
            if (w < dst_len) dst[w++] = (char)s[1];
            s += 2;
        } else {
            dst[w++] = (char)cs->sort_order[*s++];
        }
    }
    if (w < dst_len) memset(dst + w, ' ', (size_t)(dst_len - w));
    return dst_len;
}

int om_like_range_big5(const CharSet* cs, const char* ptr, int plen, int escape, int w_one, int w_many, int res_len,
                       char* min, char* max, int* min_len, int* max_len) {
    return like_range_mbc<db_len<Big5>>(cs, ptr, plen, escape, w_one, w_many, res_len, min, max, min_len, max_len);
}

// ---- GB18030 ------------------------------------------------------------------------------------
inline bool gb_lead(uint8_t c) { return c >= 0x81 && c <= 0xFE; }
// These values lie below the two-byte trail range, so the second byte alone decides between the
// two-byte and the four-byte form.
inline bool gb_digit(uint8_t c) { return c >= 0x30 && c <= 0x39; }
inline bool gb_trail2(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

int gb18030_len(const uint8_t* p, const uint8_t* end) {
    if (end - p < 2 || !gb_lead(p[0])) return 0;
    if (gb_trail2(p[1])) return 2;
    // All four bytes must be present and in class: 81 30 81 30 gives 4, while the same character
    // cut after three bytes gives 0.
    if (gb_digit(p[1]) && end - p >= 4 && gb_lead(p[2]) && gb_digit(p[3])) return 4;
    return 0;
}

int ismbchar_gb18030(const CharSet*, const char* p, const char* end) { return gb18030_len(U(p), U(end)); }

int om_well_formed_len_gb18030(const CharSet*, const char* p, const char* end, int nchars, int* error) {
    const uint8_t* s = U(p);
    const uint8_t* e = U(end);
    *error = 0;
    for (; nchars > 0 && s < e; nchars--) {
        if (*s < 0x80) {
            s++;
            continue;
        }
        int l = gb18030_len(s, e);
        // A character cut off by the end of the text sets the error just as a bad byte does.
        if (!l) {
            *error = 1;
            break;
        }
        s += l;
    }
    return (int)(s - U(p));
}

// Numbers the four-byte codes without gaps. The last byte has 10 values, the third 126 and the
// second 10, hence the factors 10, 1260 and 12600. 81 30 81 30 is 0 and 81 31 81 30 is 1260. The
// bytes must have passed the class checks, or the unsigned differences wrap.
inline uint32_t gb4_linear(const uint8_t* p) {
    return (uint32_t)(p[0] - 0x81) * 12600 + (uint32_t)(p[1] - 0x30) * 1260 + (uint32_t)(p[2] - 0x81) * 10 +
           (uint32_t)(p[3] - 0x30);
}

int om_mb_wc_gb18030(const CharSet*, uint64_t* wc, const char* p_, const char* end) {
    const uint8_t* p = U(p_);
    if (p_ >= end) return CS_TOOSMALL;
    if (p[0] < 0x80) {
        *wc = p[0];
        return 1;
    }
    if (!gb_lead(p[0])) return -2;
    if (end - p_ < 2) return CS_TOOSMALLN(2);
    if (gb_digit(p[1])) {
        if (end - p_ < 4) return CS_TOOSMALLN(2);
        if (!gb_lead(p[2]) || !gb_digit(p[3])) return CS_TOOSMALLN(2);
        uint64_t u = 0;
        if (p[0] <= 0x8F) {
            // The table holds the 126 * 190 = 23940 two-byte characters first, so the four-byte
            // ones start at that index.
            uint32_t idx = 23940 + gb4_linear(p);
            // Leads up to 0x8F can number past the end of the table; such codes leave u at 0 and
            // are refused below.
            if (idx < 65536) u = om_tab_gb18030_uni[idx];
        } else {
            // From lead 0x90 on the code points follow the codes in sequence, so no table is
            // needed: 90 30 81 30 is U+10000.
            u = 0x10000 + (uint64_t)(p[0] - 0x90) * 12600 + (uint64_t)(p[1] - 0x30) * 1260 +
                (uint64_t)(p[2] - 0x81) * 10 + (p[3] - 0x30);
        }
        // four-byte codes past 0xE3329A35 would name points beyond U+10FFFF
        if (!u || u > 0x10FFFF) return -2;
        *wc = u;
        return 4;
    }
    if (!gb_trail2(p[1])) return -2;
    // The two-byte part is split by trail: 63 entries per lead for 0x40-0x7E, then, from 126 * 63
    // = 7938, 127 per lead for 0x80-0xFE. 81 40 is entry 0, 81 80 is 7938 and FE FE is 23939,
    // right before the four-byte part.
    int idx = p[1] < 0x7F ? (p[0] - 0x81) * 63 + (p[1] - 0x40) : 7938 + (p[0] - 0x81) * 127 + (p[1] - 0x80);
    *wc = om_tab_gb18030_uni[idx];
    return *wc ? 2 : -2;
}

int om_wc_mb_gb18030(const CharSet*, uint64_t wc, char* out, char* out_end) {
    if (out >= out_end) return CS_TOOSMALL;
    if (wc < 0x80) {
        *out = (char)wc;
        return 1;
    }
    if (wc < 0x10000) {
        // 0xFFFF is not looked up and counts as having no code.
        uint32_t code = wc < 0xFFFF ? om_tab_uni_gb18030[wc] : 0;
        if (!code) return CS_ILUNI;
        // An entry holds the bytes of the code packed high first, so its size tells the length:
        // 0x8140 is written as two bytes, anything above 0xFFFF as four.
        if (code <= 0xFFFF) {
            if (out_end - out < 2) return CS_TOOSMALLN(2);
            out[0] = (char)(code >> 8);
            out[1] = (char)code;
            return 2;
        }
        if (out_end - out < 4) return CS_TOOSMALLN(2);
        out[0] = (char)(code >> 24);
        out[1] = (char)(code >> 16);
        out[2] = (char)(code >> 8);
        out[3] = (char)code;
        return 4;
    }
    if (wc > 0x10FFFF) return CS_ILUNI;  // no Unicode character: no code either
    uint64_t q = wc - 0x10000;
    if (out_end - out < 4) return CS_TOOSMALLN(2);
    // The reverse of the arithmetic in om_mb_wc_gb18030. For U+10FFFF q is 1048575, which splits
    // into 83, 2, 25 and 5 and gives E3 32 9A 35.
    out[0] = (char)(0x90 + q / 12600);
    out[1] = (char)('0' + (q % 12600) / 1260);
    out[2] = (char)(0x81 + (q % 1260) / 10);
    out[3] = (char)('0' + q % 10);
    return 4;
}

// Packs up to four bytes with the first one highest, so comparing two keys of equal length as
// numbers orders them as their bytes would.
inline uint32_t gb_key(const uint8_t* p, int l) {
    uint32_t k = 0;
    for (int i = 0; i < l; i++) k = k << 8 | p[i];
    return k;
}

// Order: single bytes by weight, then every four-byte character by code, then every
// two-byte character by code. Single bytes of equal weight ('a', 'A') go on comparing.
int strnncoll_gb18030_internal(const CharSet* cs, const uint8_t* a, const uint8_t* b, int n, int* used) {
    const uint8_t* a0 = a;
    const uint8_t* w = cs->sort_order;
    int d = 0;
    while (n > 0) {
        // Both sides are measured within the n common bytes, so a character cut by the end of the
        // shorter text is treated as single bytes.
        int la = gb18030_len(a, a + n);
        int lb = gb18030_len(b, b + n);
        if (la && lb) {
            if (la != lb) {
                d = la == 4 ? -1 : 1;
                break;
            }
            uint32_t ka = gb_key(a, la), kb = gb_key(b, lb);
            if (ka != kb) {
                d = ka < kb ? -1 : 1;
                break;
            }
            a += la;
            b += la;
            n -= la;
            continue;
        }
        if (la || lb) {
            // A multi-byte character sorts after any byte that starts none, whatever the weight of
            // that byte.
            d = la ? 1 : -1;
            break;
        }
        d = (int)w[*a] - (int)w[*b];
        if (d) break;
        a++;
        b++;
        n--;
    }
    *used = (int)(a - a0);
    return d;
}

int om_strnncoll_gb18030(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix) {
    int used;
    int d = strnncoll_gb18030_internal(cs, U(a), U(b), a_len < b_len ? a_len : b_len, &used);
    if (d) return d;
    if (prefix && b_len <= a_len) return 0;
    return a_len - b_len;
}

int om_strnncollsp_gb18030(const CharSet* cs, const char* a, int a_len, const char* b, int b_len) {
    int m = a_len < b_len ? a_len : b_len;
    int used;
    int d = strnncoll_gb18030_internal(cs, U(a), U(b), m, &used);
    // Equal over the common length: the tail of the longer text, if there is one, is left to
    // cs_pad_rule as in strnncollsp_db.
    if (d || a_len == b_len) return d;
    if (a_len > b_len) return cs_pad_rule(U(a) + m, U(a) + a_len, 1);
    return cs_pad_rule(U(b) + m, U(b) + b_len, -1);
}

// Sort key: multi-byte characters as their bytes, single bytes by weight, blank padding.
// (Not the comparison's order between four- and two-byte characters; nothing calls it.)
int om_strnxfrm_gb18030(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len) {
    const uint8_t* s = U(src);
    const uint8_t* se = s + src_len;
    int w = 0;
    while (s < se && w < dst_len) {
        int l = gb18030_len(s, se);
        if (l) {
            // The bound on w is tested for each byte, so a character may be cut in the key, but
            // dst is not overrun.
            for (int i = 0; i < l && w < dst_len; i++) dst[w++] = (char)s[i];
            s += l;
        } else {
            dst[w++] = (char)cs->sort_order[*s++];
        }
    }
    if (w < dst_len) memset(dst + w, ' ', (size_t)(dst_len - w));
    return dst_len;
}

int om_like_range_gb18030(const CharSet* cs, const char* ptr, int plen, int escape, int w_one, int w_many, int res_len,
                          char* min, char* max, int* min_len, int* max_len) {
    return like_range_mbc<gb18030_len>(cs, ptr, plen, escape, w_one, w_many, res_len, min, max, min_len, max_len);
}

}  // namespace

// Slots 13-23: the same number helpers in every record.
#define OM_CN_NUMBER_SLOTS                                                                             \
    om_snprintf_8bit, om_long10_to_str_8bit, om_longlong10_to_str_8bit, om_fill_8bit, om_strntol_8bit, \
        om_strntoul_8bit, om_strntoll_8bit, om_strntoull_8bit, om_strntod_8bit, om_strtoll10_8bit, om_scan_8bit

// The values are matched to the members of CharsetOps by position. Swapping two of the same
// signature, such as the upper and lower case functions, would compile and silently exchange their
// effect.
#define OM_CN_CHARSET(set)                                                                                      \
    {                                                                                                           \
        nullptr, ismbchar_##set, om_numchars_mb, om_charpos_mb, om_well_formed_len_##set, om_lengthsp_8bit,     \
            om_numcells_8bit, om_mb_wc_##set, om_wc_mb_##set, om_caseup_str_mb, om_casedn_str_mb, om_caseup_mb, \
            om_casedn_mb, OM_CN_NUMBER_SLOTS                                                                    \
    }

const CharsetOps om_charset_big5_handler = OM_CN_CHARSET(big5);
const CharsetOps om_charset_gbk_handler = OM_CN_CHARSET(gbk);
const CharsetOps om_charset_gb2312_handler = OM_CN_CHARSET(gb2312);
const CharsetOps om_charset_gb18030_handler = OM_CN_CHARSET(gb18030);

// Also filled by position. A set can use this macro only if it defines its own strnncoll,
// strnncollsp, strnxfrm and like_range functions.
#define OM_CN_COLLATION(set)                                                                         \
    {                                                                                                \
        nullptr, om_strnncoll_##set, om_strnncollsp_##set, om_strnxfrm_##set, om_strnxfrmlen_simple, \
            om_like_range_##set, om_wildcmp_mb, om_strcasecmp_mb, om_instr_mb, om_hash_sort_simple,  \
            om_propagate_simple                                                                      \
    }

const CollationOps om_collation_big5_chinese_ci_handler = OM_CN_COLLATION(big5);
const CollationOps om_collation_gbk_ci_handler = OM_CN_COLLATION(gbk);
const CollationOps om_collation_gb18030_ci_handler = OM_CN_COLLATION(gb18030);
// Written out because no GB2312 versions of the comparison, key and range functions exist for the
// macro to name. Wildcard matching and substring search still use the multi-byte helpers.
const CollationOps om_collation_gb2312_ci_handler = {
    nullptr,
    om_strnncoll_simple,
    om_strnncollsp_simple,
    om_strnxfrm_simple,
    om_strnxfrmlen_simple,
    om_like_range_simple,
    om_wildcmp_mb,
    om_strcasecmp_mb,
    om_instr_mb,
    om_hash_sort_simple,
    om_propagate_simple,
};
