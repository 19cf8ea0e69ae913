// collation_generic.cpp: the collation functions several records share: the simple
// weight-table family, the byte families (8bit_bin, mb_bin), LIKE for the byte, 8-bit and
// multi-byte families, and the two LIKE-range builders. Comparisons return the difference
// of the first differing weights; callers test only the sign. Design: src/types/README.md.
#include <string.h>

#include "types/charset/charset_int.h"
#include "types/charset/wild_match.h"

namespace {

// Plain char may be signed; without this cast a byte from 0x80 up could become a negative index
// into the 256-entry weight tables.
inline const uint8_t* U(const char* p) { return (const uint8_t*)p; }

// Padded comparison by a byte-weight table (null = the byte itself, compared by memcmp).
int padded_cmp(const uint8_t* w, const char* a_, int a_len, const char* b_, int b_len) {
    const uint8_t* a = U(a_);
    const uint8_t* b = U(b_);
    int m = a_len < b_len ? a_len : b_len;
    if (w) {
        for (int i = 0; i < m; i++)
            if (w[a[i]] != w[b[i]]) return (int)w[a[i]] - (int)w[b[i]];
    } else if (m > 0) {
        // The guard on m keeps memcmp from being called for an empty text, whose pointer may be
        // null.
        int d = memcmp(a, b, (size_t)m);
        if (d) return d;
    }
    if (a_len == b_len) return 0;
    // Past the common length the raw bytes decide, even when a weight table is in use. The sign
    // tells which text is longer: "ab" against "ab!" takes the last line and gives -1, so the
    // shorter text sorts first.
    if (a_len > b_len) return cs_pad_rule(a + m, a + a_len, 1);
    return cs_pad_rule(b + m, b + b_len, -1);
}

// Decides between texts that agree over their common length. "abcd" against "abc" gives 0 with
// prefix set and 1 without; "ab" against "abc" gives -1 either way, since a must hold the whole of
// b.
int unpadded_tail(int a_len, int b_len, bool prefix) {
    if (prefix && b_len <= a_len) return 0;
    return a_len - b_len;
}

// No escape becomes -1, which is outside the byte range 0 to 255. Going through uint8_t keeps an
// escape from 0x80 up from turning negative too.
int64_t esc_of(int escape) { return escape ? (int64_t)(uint8_t)escape : -1; }

}  // namespace

// ---- simple (sort-order weights) ------------------------------------------------------

int om_strnncoll_simple(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix) {
    int m = a_len < b_len ? a_len : b_len;
    const uint8_t* w = cs->sort_order;
    for (int i = 0; i < m; i++) {
        // Both weights are widened to int before the subtraction, so the difference keeps its
        // sign.
        int d = (int)w[U(a)[i]] - (int)w[U(b)[i]];
        if (d) return d;
    }
    return unpadded_tail(a_len, b_len, prefix);
}

int om_strnncollsp_simple(const CharSet* cs, const char* a, int a_len, const char* b, int b_len) {
    return padded_cmp(cs->sort_order, a, a_len, b, b_len);
}

int om_strnxfrm_simple(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len) {
    int n = src_len < dst_len ? src_len : dst_len;
    for (int i = 0; i < n; i++) dst[i] = (char)cs->sort_order[U(src)[i]];
    // The filler is the byte 0x20 and not sort_order[' '], so "a" and "a " get the same key only
    // where the table gives a blank the weight 0x20.
    if (dst_len > n) memset(dst + n, ' ', (size_t)(dst_len - n));
    return dst_len;
}

int om_strnxfrmlen_simple(const CharSet* cs, int len) {
    // A strxfrm_multiply of 0 counts as 1; otherwise the key length would come out as 0.
    return len * (cs->strxfrm_multiply ? (int)cs->strxfrm_multiply : 1);
}

void om_hash_sort_simple(const CharSet* cs, const char* p, int len, uint64_t* nr1, uint64_t* nr2) {
    while (len > 0 && p[len - 1] == ' ') len--;
    // Hashes weights and not bytes, so that texts the collation calls equal, such as those
    // differing only in case under a _ci table, get the same hash.
    for (int i = 0; i < len; i++) cs_hash_add(nr1, nr2, cs->sort_order[U(p)[i]]);
}

int om_strcasecmp_8bit(const CharSet* cs, const char* a, const char* b) {
    const uint8_t* up = cs->to_upper;
    for (;; a++, b++) {
        // The loop ends at a difference or at the NUL of a. It relies on to_upper giving NUL a
        // value no other byte has: that is what makes a longer a differ at the end of b, before
        // the loop can run past it.
        int d = (int)up[U(a)[0]] - (int)up[U(b)[0]];
        if (d || !*a) return d;
    }
}

int om_instr_simple(const CharSet* cs, const char* text, int text_len, const char* sub, int sub_len, CsMatch* m,
                    int nmatch) {
    return om_instr_mb(cs, text, text_len, sub, sub_len, m, nmatch);
}

int om_propagate_simple(const CharSet*, const char*, int) { return 1; }
int om_propagate_complex(const CharSet*, const char*, int) { return 0; }

// ---- byte families -------------------------------------------------------------------

int om_strnncoll_8bit_bin(const CharSet*, const char* a, int a_len, const char* b, int b_len, bool prefix) {
    int m = a_len < b_len ? a_len : b_len;
    int d = m > 0 ? memcmp(a, b, (size_t)m) : 0;
    return d ? d : unpadded_tail(a_len, b_len, prefix);
}

int om_strnncollsp_8bit_bin(const CharSet*, const char* a, int a_len, const char* b, int b_len) {
    return padded_cmp(nullptr, a, a_len, b, b_len);
}

int om_strnxfrm_8bit_bin(const CharSet*, char* dst, int dst_len, const char* src, int src_len) {
    int n = src_len < dst_len ? src_len : dst_len;
    // memmove allows src and dst to overlap, and a key built in place skips the copy and only gets
    // its padding.
    if (n > 0 && dst != src) memmove(dst, src, (size_t)n);
    if (dst_len > n) memset(dst + n, ' ', (size_t)(dst_len - n));
    return dst_len;
}

int om_strnncoll_mb_bin(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix) {
    return om_strnncoll_8bit_bin(cs, a, a_len, b, b_len, prefix);
}

int om_strnncollsp_mb_bin(const CharSet*, const char* a, int a_len, const char* b, int b_len) {
    return padded_cmp(nullptr, a, a_len, b, b_len);
}

int om_strnxfrm_mb_bin(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len) {
    return om_strnxfrm_8bit_bin(cs, dst, dst_len, src, src_len);
}

// strcmp compares the bytes as unsigned, so its sign agrees with that of the memcmp-based
// functions.
int om_strcasecmp_mb_bin(const CharSet*, const char* a, const char* b) { return strcmp(a, b); }

// The _bin collations compare PAD SPACE ('H' = 'H '): trailing blanks are not hashed.
void om_hash_sort_mb_bin(const CharSet*, const char* p, int len, uint64_t* nr1, uint64_t* nr2) {
    while (len > 0 && p[len - 1] == ' ') len--;
    for (int i = 0; i < len; i++) cs_hash_add(nr1, nr2, U(p)[i]);
}

// binary counts every byte, trailing blanks included.
void om_hash_sort_bin(const CharSet*, const char* p, int len, uint64_t* nr1, uint64_t* nr2) {
    for (int i = 0; i < len; i++) cs_hash_add(nr1, nr2, U(p)[i]);
}

// ---- LIKE ---------------------------------------------------------------------------------

namespace {

// One byte per character, compared raw (map null) or by a weight table.
struct ByteFamily {
    static constexpr int kOneAtEnd = 0;
    const uint8_t* map;
    // Gives the raw byte in code and the value to compare in key, so folding by weight does not
    // hide which byte was read. It reads p without checking the end, so it must be called only
    // with a byte left.
    int read(const char* p, const char*, WildChr* c) const {
        uint8_t b = *U(p);
        c->code = b;
        c->key = map ? map[b] : b;
        c->len = 1;
        return 1;
    }
    // The third argument is not needed for single bytes; it is there because wild_match is used
    // with both families and MbFamily::eq needs it.
    bool eq(const WildChr& a, const WildChr& b, ptrdiff_t) const { return a.key == b.key; }
};

// ismbchar characters compared by their bytes; single bytes by weight (map null: raw).
struct MbFamily {
    static constexpr int kOneAtEnd = 0;
    const CharSet* cs;
    const uint8_t* map;
    int read(const char* p, const char* end, WildChr* c) const {
        // at a character start an ASCII byte is a whole character in every multi-byte set
        int l = (*U(p) >= 0x80 && cs->cset->ismbchar) ? cs->cset->ismbchar(cs, p, end) : 0;
        // A result of 0 or 1 from ismbchar falls through to the single-byte case, so a high byte
        // that starts no multi-byte character is read as a character of its own and the scan still
        // moves on.
        if (l > 1) {
            uint64_t k = 0;
            // Packs the bytes with the first one highest: E4 B8 AD becomes 0xE4B8AD. Up to eight
            // bytes fit without loss, so for equal lengths equal keys mean equal bytes.
            for (int i = 0; i < l && i < 8; i++) k = k << 8 | U(p)[i];
            // No single byte stands for this character; -1 keeps it apart from w_one and w_many,
            // which are passed as values from 0 to 255.
            c->code = -1;
            c->key = k;
            c->len = l;
            return l;
        }
        uint8_t b = *U(p);
        c->code = b;
        c->key = map ? map[b] : b;
        c->len = 1;
        return 1;
    }
    bool eq(const WildChr& pc, const WildChr& tc, ptrdiff_t text_left) const {
        // The lengths must be compared before the keys: a single byte's key is a weight, a
        // multi-byte key is packed bytes, and only keys of the same kind can be compared.
        if (pc.len != tc.len) return false;
        if (pc.len > 1 && text_left < pc.len) return false;
        return pc.key == tc.key;
    }
};

}  // namespace

int om_wildcmp_bin(const CharSet*, const char* s, const char* se, const char* p, const char* pe, int escape, int w_one,
                   int w_many) {
    ByteFamily f{nullptr};
    return wild_match(f, s, se, p, pe, esc_of(escape), (uint8_t)w_one, (uint8_t)w_many);
}

int om_wildcmp_8bit(const CharSet* cs, const char* s, const char* se, const char* p, const char* pe, int escape,
                    int w_one, int w_many) {
    ByteFamily f{cs->sort_order};
    return wild_match(f, s, se, p, pe, esc_of(escape), (uint8_t)w_one, (uint8_t)w_many);
}

int om_wildcmp_mb(const CharSet* cs, const char* s, const char* se, const char* p, const char* pe, int escape,
                  int w_one, int w_many) {
    MbFamily f{cs, cs->sort_order};
    return wild_match(f, s, se, p, pe, esc_of(escape), (uint8_t)w_one, (uint8_t)w_many);
}

int om_wildcmp_mb_bin(const CharSet* cs, const char* s, const char* se, const char* p, const char* pe, int escape,
                      int w_one, int w_many) {
    MbFamily f{cs, nullptr};
    return wild_match(f, s, se, p, pe, esc_of(escape), (uint8_t)w_one, (uint8_t)w_many);
}

// ---- LIKE range -------------------------------------------------------------------------

static void like_range_empty(int res_len, char* min, char* max, int* min_len, int* max_len) {
    // A res_len of 0 or less must not reach memset, where a negative value would turn into a huge
    // size.
    if (res_len > 0) {
        memset(min, ' ', (size_t)res_len);
        memset(max, ' ', (size_t)res_len);
    }
    *min_len = *max_len = 0;
}

int om_like_range_simple(const CharSet* cs, const char* ptr, int plen, int escape, int w_one, int w_many, int res_len,
                         char* min, char* max, int* min_len, int* max_len) {
    // mbmaxlen bytes are set aside for each character, so a res_len of 30 with an mbmaxlen of 3
    // gives room for 10. Here the limit is compared with w, which counts bytes.
    int limit = res_len > 0 ? res_len / (int)cs->mbmaxlen : 0;
    if (plen <= 0 || limit <= 0) {
        like_range_empty(res_len, min, max, min_len, max_len);
        return 0;
    }
    const char* end = ptr + plen;
    const char max_byte = (char)(cs->max_sort_char & 0xFF);
    int w = 0;
    for (; ptr < end; ptr++) {
        int c = U(ptr)[0];
        // A pattern longer than the limit: what follows is unknown to the range, exactly
        // as after '%' (an exact range of the cut prefix would miss rows).
        bool cut = w >= limit;
        // An escape as the last byte of the pattern has nothing to escape and is taken as a
        // literal. This test comes before the wildcard tests so that an escaped wildcard is stored
        // as an ordinary byte.
        if (!cut && escape && c == (uint8_t)escape && ptr + 1 < end) {
            ptr++;
            min[w] = max[w] = *ptr;
            w++;
            continue;
        }
        // One unknown character spans every byte value from 0 to max_byte, and the scan goes on
        // because the bytes after it are still at known places.
        if (!cut && c == (uint8_t)w_one) {
            min[w] = 0;
            max[w] = max_byte;
            w++;
            continue;
        }
        if (cut || c == (uint8_t)w_many) {
            *min_len = (cs->state & CS_BINSORT) ? w : res_len;
            *max_len = res_len;
            // For "ab%" with a res_len of 5 and an mbmaxlen of 1, min is "ab" and three zero
            // bytes, max is "ab" and three times max_byte.
            memset(min + w, 0, (size_t)(res_len - w));
            memset(max + w, max_byte, (size_t)(res_len - w));
            return 0;
        }
        min[w] = max[w] = *ptr;
        w++;
    }
    *min_len = *max_len = w;
    // The whole pattern was used up without an open end, so both keys get blanks, as a stored
    // value padded to full width would have.
    memset(min + w, ' ', (size_t)(res_len - w));
    memset(max + w, ' ', (size_t)(res_len - w));
    return 0;
}

int om_like_range_mb(const CharSet* cs, const char* ptr, int plen, int escape, int w_one, int w_many, int res_len,
                     char* min, char* max, int* min_len, int* max_len) {
    int limit = res_len > 0 ? res_len / (int)cs->mbmaxlen : 0;
    if (plen <= 0 || limit <= 0) {
        like_range_empty(res_len, min, max, min_len, max_len);
        return 0;
    }
    const char* end = ptr + plen;
    int w = 0;
    bool wildcard = false;
    for (; ptr < end; ptr++) {
        int c = U(ptr)[0];
        // Leaving at a wildcard ends the literal prefix. An escaped wildcard is not seen here,
        // because the escape step below has already moved ptr onto it and the loop then steps past
        // it.
        if (c == (uint8_t)w_one || c == (uint8_t)w_many) {
            wildcard = true;
            break;
        }
        if (w == res_len) {
            // The literal prefix is longer than the result: what follows is unknown to
            // the range, exactly as after a wildcard (an exact range would miss rows).
            wildcard = true;
            break;
        }
        if (escape && c == (uint8_t)escape && ptr + 1 < end) ptr++;
        min[w] = max[w] = *ptr;
        w++;
    }
    if (!wildcard) {
        *min_len = *max_len = w;
        memset(min + w, ' ', (size_t)(res_len - w));
        memset(max + w, ' ', (size_t)(res_len - w));
        return 0;
    }
    // the prefix keeps whole characters, at most `limit` of them
    int cut = cs->cset->charpos(cs, min, min + w, limit);
    if (cut < w) w = cut;
    *min_len = (cs->state & CS_BINSORT) ? w : res_len;
    *max_len = res_len;
    memset(min + w, (int)(cs->min_sort_char & 0xFF), (size_t)(res_len - w));
    char enc[8];
    // max_sort_char is a character and not a byte, so it is encoded in the set first; el is its
    // length in bytes, and 0 or less means that it could not be encoded.
    int el = cs->cset->wc_mb(cs, cs->max_sort_char, enc, enc + sizeof enc);
    int m = w;
    if (el > 0)
        for (; m + el <= res_len; m += el) memcpy(max + m, enc, (size_t)el);
    // Copies go in whole, so max never ends in part of a character. With w 2, el 3 and res_len 10
    // they land at 2 and 5, and the last two bytes become blanks. If nothing was encoded, all
    // bytes after the prefix are blanks.
    memset(max + m, ' ', (size_t)(res_len - m));
    return 0;
}
