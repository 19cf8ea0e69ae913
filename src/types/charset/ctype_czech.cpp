// ctype_czech.cpp: the two multi-level Czech collations. latin2_czech_cs weighs each text
// at four levels (letters, accents, case, everything) and cp1250_czech_cs at two; both
// read "ch" as one letter after h. Each text becomes a stream of weights that ends in 0;
// two texts compare by their streams. Design: src/types/DESIGN-charsets.md ("Character sets").
#include <string.h>

#include "types/charset/charset_int.h"

namespace {

// Digraphs resolved where a level table holds 255 (at c and C), tried in list order.
struct Digraph {
    const char* letters;
    int len;
    // CzechStream indexes this by its level 0 to 3. Cp1250Stream reads only entries 0 and 1, so
    // its list leaves the other two zero.
    uint8_t weight[4];
};

// Order matters: the two-letter entries must stand before the single letter they begin with, or
// "c" would match first and "ch" would never be found. "cH" has no entry, so its c is weighed
// alone and its H through the level table.
const Digraph kLatin2Digraphs[] = {
    {"ch", 2, {12, 25, 47, 47}}, {"Ch", 2, {12, 25, 48, 48}}, {"CH", 2, {12, 25, 49, 49}},
    {"c", 1, {5, 10, 17, 17}},   {"C", 1, {5, 10, 18, 18}},
};

// Case sorts the other way round here: at the second level "CH" weighs 1, "Ch" 2 and "ch" 3, while
// the Latin-2 list puts "ch" (47) before "CH" (49).
const Digraph kCp1250Digraphs[] = {
    {"ch", 2, {0xAD, 0x03}}, {"c", 1, {0xA6, 0x02}}, {"Ch", 2, {0xAD, 0x02}},
    {"CH", 2, {0xAD, 0x01}}, {"C", 1, {0xA6, 0x01}},
};

const Digraph* find_digraph(const Digraph* list, const uint8_t* p, const uint8_t* end) {
    // Both lists must hold exactly five entries, because the count is fixed here. The length test
    // keeps memcmp inside the text, so a c in the last byte falls through to its single-letter
    // entry.
    for (int i = 0; i < 5; i++) {
        const Digraph& d = list[i];
        if (end - p >= d.len && memcmp(p, d.letters, (size_t)d.len) == 0) return &d;
    }
    return nullptr;  // cannot happen: the tables hold 255 only at c and C
}

const uint8_t* const kCzechLevels[4] = {om_czech_level0, om_czech_level1, om_czech_level2, om_czech_level3};

// The weight stream of latin2_czech_cs. Words are weighed at level 0 and then, from
// their start again, at level 1 before the next word; levels 2 and 3 run over the whole
// text. 1 separates levels, 0 ends the stream.
struct CzechStream {
    const uint8_t* start;
    const uint8_t* end;
    const uint8_t* p;
    // While p is at level 0 this is the start of the current word, to be read again at level 1;
    // while p is at level 1 it is the start of the next word.
    const uint8_t* saved;
    int level = 0;
    bool done = false;

    CzechStream(const char* s, int len)
        : start((const uint8_t*)s), end((const uint8_t*)s + len), p(start), saved(start) {}

    // Returns the next weight, and 0 on every call after the end. "ch" gives 12 1 25 1 47 1 47 0,
    // and an empty text gives 1 1 1 0.
    int next() {
        if (done) return 0;
        for (;;) {
            if (p < end) {
                const uint8_t* tab = kCzechLevels[level];
                int w = tab[*p];
                // An ignored byte must be skipped, not returned, since a 0 would read as the end
                // of the stream.
                if (w == 0) {
                    p++;
                    continue;
                }
                if (w == 2) {
                    // Level 3 counts blanks one by one, so texts that differ only in the width of
                    // an inner gap still differ there; the lower levels take a run as one blank.
                    if (level == 3) p++;
                    else
                        while (p < end && tab[*p] == 2) p++;
                    if (p >= end) continue;  // blanks at the end weigh nothing
                    // For "ab de", the blank after level 0 sends p back to 0 and saves 3; the
                    // blank after level 1 brings p to 3 again, with both pointers now at "de".
                    if (level < 2) {
                        level ^= 1;
                        const uint8_t* t = p;
                        p = saved;
                        saved = t;
                    }
                    return 2;
                }
                if (w == 255) {
                    const Digraph* d = find_digraph(kLatin2Digraphs, p, end);
                    if (!d) {
                        p++;
                        continue;
                    }
                    p += d->len;
                    return d->weight[level];
                }
                p++;
                return w;
            }
            if (level == 3) {
                done = true;
                return 0;
            }
            // The last word has no blank after it to trigger the swap, so its level 1 pass starts
            // here, from saved and not from the start of the text.
            if (level == 0) {
                p = saved;
            } else {
                p = start;
            }
            level++;
            return 1;
        }
    }
};

// The weight stream of cp1250_czech_cs: level 1 of every byte, then level 2, then 0.
struct Cp1250Stream {
    const uint8_t* start;
    const uint8_t* end;
    const uint8_t* p;
    int level = 1;

    Cp1250Stream(const char* s, int len) : start((const uint8_t*)s), end((const uint8_t*)s + len), p(start) {}

    // Level 2 follows level 1 with no separator: "ch" gives 0xAD 0x03 0.
    int next() {
        for (;;) {
            if (p < end) {
                const uint8_t* tab = level == 1 ? om_cp1250ch_level1 : om_cp1250ch_level2;
                int w = tab[*p];
                if (w == 255) {
                    const Digraph* d = find_digraph(kCp1250Digraphs, p, end);
                    if (!d) {
                        p++;
                        continue;
                    }
                    p += d->len;
                    return d->weight[level - 1];
                }
                p++;
                return w;
            }
            if (level == 1 && end > start) {
                level = 2;
                p = start;
                continue;
            }
            return 0;
        }
    }
};

// The sign of the result gives the order. A stream that ends first yields 0 against a positive
// weight and sorts lower. With prefix, a is cut to b's byte length before weighing, so "ch"
// against "c" compares as "c" and gives 0.
template <class S>
int stream_compare(const char* a, int a_len, const char* b, int b_len, bool prefix) {
    if (prefix && b_len < a_len) a_len = b_len;
    S sa(a, a_len), sb(b, b_len);
    for (;;) {
        int wa = sa.next(), wb = sb.next();
        if (wa != wb) return wa - wb;
        if (wa == 0) return 0;
    }
}

int strip_blanks(const char* p, int len) {
    while (len > 0 && p[len - 1] == ' ') len--;
    return len;
}

// Writes exactly dst_len bytes: weights without the closing 0, cut off when full, else padded with
// spaces. "ch" in latin2_czech_cs with dst_len 10 gives 12 1 25 1 47 1 47 and three spaces.
template <class S>
int stream_xfrm(char* dst, int dst_len, const char* src, int src_len) {
    S s(src, src_len);
    int d = 0;
    while (d < dst_len) {
        int w = s.next();
        if (w == 0) break;
        dst[d++] = (char)w;
    }
    if (d < dst_len) memset(dst + d, ' ', (size_t)(dst_len - d));
    return dst_len;
}

}  // namespace

int om_strnncoll_czech(const CharSet*, const char* a, int a_len, const char* b, int b_len, bool prefix) {
    return stream_compare<CzechStream>(a, a_len, b, b_len, prefix);
}

int om_strnncollsp_czech(const CharSet*, const char* a, int a_len, const char* b, int b_len) {
    return stream_compare<CzechStream>(a, strip_blanks(a, a_len), b, strip_blanks(b, b_len), false);
}

int om_strnxfrm_czech(const CharSet*, char* dst, int dst_len, const char* src, int src_len) {
    return stream_xfrm<CzechStream>(dst, dst_len, src, src_len);
}

int om_strnncoll_win1250ch(const CharSet*, const char* a, int a_len, const char* b, int b_len, bool prefix) {
    return stream_compare<Cp1250Stream>(a, a_len, b, b_len, prefix);
}

int om_strnncollsp_win1250ch(const CharSet*, const char* a, int a_len, const char* b, int b_len) {
    return stream_compare<Cp1250Stream>(a, strip_blanks(a, a_len), b, strip_blanks(b, b_len), false);
}

int om_strnxfrm_win1250ch(const CharSet*, char* dst, int dst_len, const char* src, int src_len) {
    return stream_xfrm<Cp1250Stream>(dst, dst_len, src, src_len);
}

// Builds the lowest and highest keys for a LIKE pattern from its literal prefix. It stops at c
// because a following h would change the weight from 5 to 12. With a and b ordinary letters,
// "abc%" and res_len 4 give min "ab" plus two spaces and max "ab99".
int om_like_range_czech(const CharSet* cs, const char* ptr, int plen, int escape, int w_one, int w_many, int res_len,
                        char* min, char* max, int* min_len, int* max_len) {
    const char* end = ptr + (plen > 0 ? plen : 0);
    int w = 0;
    for (; ptr < end && w < res_len; ptr++) {
        uint8_t c = (uint8_t)*ptr;
        if (c == (uint8_t)w_one || c == (uint8_t)w_many) break;
        // Wildcards are tested before this step, so an escaped one is taken literally. An escape
        // in the last byte stands for itself.
        if (escape && c == (uint8_t)escape && ptr + 1 < end) c = (uint8_t) * ++ptr;
        int lw = om_czech_level0[c];
        if (lw == 0) continue;                       // ignored at the letter level
        if (lw == 1 || lw == 2 || lw == 255) break;  // blank, TAB, c: the prefix ends
        min[w] = max[w] = (char)c;
        w++;
    }
    *min_len = (cs->state & CS_BINSORT) ? w : res_len;
    *max_len = res_len;
    if (res_len > w) {
        memset(min + w, ' ', (size_t)(res_len - w));
        memset(max + w, '9', (size_t)(res_len - w));  // '9' has the highest letter weight
    }
    return 0;
}

// Unlike the Latin-2 version, this neither stops at c nor drops ignored bytes; max takes each byte
// through its own map instead.
int om_like_range_win1250ch(const CharSet* cs, const char* ptr, int plen, int escape, int w_one, int w_many,
                            int res_len, char* min, char* max, int* min_len, int* max_len) {
    const char* end = ptr + (plen > 0 ? plen : 0);
    int w = 0;
    bool only_blanks = true;
    for (; ptr < end && w < res_len; ptr++) {
        uint8_t c = (uint8_t)*ptr;
        if (c == (uint8_t)w_one || c == (uint8_t)w_many) break;
        if (escape && c == (uint8_t)escape && ptr + 1 < end) c = (uint8_t) * ++ptr;
        min[w] = (char)om_identity_map[c];
        max[w] = (char)om_cp1250ch_like_max[c];
        if (min[w] != ' ') only_blanks = false;
        w++;
    }
    *min_len = (cs->state & CS_BINSORT) ? w : res_len;
    *max_len = res_len;
    if (res_len > w) {
        memset(min + w, ' ', (size_t)(res_len - w));
        memset(max + w, 0xFF, (size_t)(res_len - w));
    }
    // An empty prefix, as in a pattern that starts with a wildcard, also returns 1, since the flag
    // is cleared only by a non-space byte in min.
    return only_blanks ? 1 : 0;
}
