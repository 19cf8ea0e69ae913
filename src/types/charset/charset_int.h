// charset_int.h: private to src/types/charset and the registry (types/charset/charset.cpp): the
// functions that fill the operation records' slots, the records, and the byte tables.
// Nothing outside these files calls a handler by name: callers go through CharSet slots.
// Design: src/types/DESIGN-charsets.md ("Character sets").
#pragma once
#include <stdint.h>

#include "types/charset.h"

// ---- records (handlers.cpp) --------------------------------------------------------
extern const CharsetOps om_charset_big5_handler;
extern const CharsetOps om_charset_gbk_handler;
extern const CharsetOps om_charset_gb2312_handler;
extern const CharsetOps om_charset_gb18030_handler;
extern const CharsetOps om_charset_utf8_handler;
extern const CharsetOps om_charset_latin1_handler;
extern const CharsetOps om_charset_8bit_handler;
extern const CharsetOps om_charset_bin_handler;

extern const CollationOps om_collation_big5_chinese_ci_handler;
extern const CollationOps om_collation_gbk_ci_handler;
extern const CollationOps om_collation_gb2312_ci_handler;
extern const CollationOps om_collation_gb18030_ci_handler;
extern const CollationOps om_collation_mb_bin_handler;
extern const CollationOps om_collation_utf8_ci_handler;
extern const CollationOps om_collation_8bit_simple_ci_handler;
extern const CollationOps om_collation_8bit_bin_handler;
extern const CollationOps om_collation_binary_handler;
extern const CollationOps om_collation_german2_ci_handler;
extern const CollationOps om_collation_latin2_czech_ci_handler;
extern const CollationOps om_collation_czech_ci_handler;

// ---- tables (generated: unicode_case_tables.cpp, sbcs_tables.cpp) -------------------
extern const UniCase* const om_unicase_default[256];
// Every simple case pair of Unicode, for the text functions (UPPER, LOWER, INITCAP) of
// every multi-byte set; names and collations keep om_unicase_default.
struct UniCaseMap {
    // uni_case_of returns these values unchecked, so a filled page must hold the character itself
    // in both members wherever it has no partner; a zero left there would turn the character into
    // U+0000.
    uint32_t upper;
    uint32_t lower;
};
// CAUTION: gen/gen_tables.py writes the table with this many pages (its FULL_CASE_PAGES).
constexpr uint32_t OM_UNICASE_FULL_PAGES = 0x1EA;
// Indexed by the code point without its low eight bits. A null pointer stands for a page of 256
// characters with no case pairs; a page that is present is indexed by the low byte, so it needs
// all 256 entries.
extern const UniCaseMap* const om_unicase_full[OM_UNICASE_FULL_PAGES];
// The simple case partner of wc (wc itself when it has none).
inline uint64_t uni_case_of(uint64_t wc, bool up) {
    // The bound is 0x1EA00, so U+1E9FF is the last character looked up and U+1F600 comes back
    // unchanged. The test must come before the indexing, because wc is a 64-bit value and nothing
    // else limits it.
    if (wc >= (uint64_t)OM_UNICASE_FULL_PAGES << 8) return wc;
    // U+0414, for example, is entry 0x14 of page 4.
    const UniCaseMap* page = om_unicase_full[wc >> 8];
    if (!page) return wc;
    return up ? page[wc & 0xFF].upper : page[wc & 0xFF].lower;
}
// Latin-1's text-function case maps (every code page 1252 pair; names use core's tables).
extern const uint8_t om_to_lower_latin1_text[256];
extern const uint8_t om_to_upper_latin1_text[256];
extern const uint8_t om_ctype_utf8[257];
extern const uint8_t om_to_lower_utf8[256];
extern const uint8_t om_to_upper_utf8[256];
extern const uint8_t om_ctype_bin[257];
extern const uint8_t om_identity_map[256];
extern const uint16_t om_to_uni_latin1[256];
extern const uint8_t* const om_uni_latin1_pages[256];
extern const uint8_t om_combo1map_latin1_de[256];
extern const uint8_t om_combo2map_latin1_de[256];
extern const uint8_t om_sort_order_latin1_de[256];
extern const uint8_t om_ctype_latin2[257];
extern const uint8_t om_to_lower_latin2[256];
extern const uint8_t om_to_upper_latin2[256];
extern const uint16_t om_to_uni_latin2[256];
extern const UniFromRange om_from_uni_latin2[4];
extern const uint8_t om_czech_level0[256];
extern const uint8_t om_czech_level1[256];
extern const uint8_t om_czech_level2[256];
extern const uint8_t om_czech_level3[256];
extern const uint8_t om_ctype_cp1250[257];
extern const uint8_t om_to_lower_cp1250[256];
extern const uint8_t om_to_upper_cp1250[256];
extern const uint16_t om_to_uni_cp1250[256];
extern const UniFromRange om_from_uni_cp1250[6];
extern const uint8_t om_cp1250ch_level1[256];
extern const uint8_t om_cp1250ch_level2[256];
extern const uint8_t om_cp1250ch_like_max[256];

// ---- shared small helpers -------------------------------------------------------------
constexpr uint8_t CS_CT_SPACE = 0x08;

// The trailing-blank rule of padded comparison, over the longer text's remaining bytes:
// blanks are skipped; the first other byte gives -sign below 0x20 and sign otherwise.
inline int cs_pad_rule(const uint8_t* p, const uint8_t* end, int sign) {
    // The bytes are read unsigned, so those from 0x80 up count as above a blank. With sign 1 (the
    // first text is the longer), "a" followed by a tab gives -1 and sorts before "a", while "ab"
    // gives 1 and sorts after it.
    for (; p < end; p++)
        if (*p != ' ') return *p < ' ' ? -sign : sign;
    // Only blanks were left, or nothing at all, so the two texts are equal under padding.
    return 0;
}

// Adds one weight to a running hash (hash_sort).
inline void cs_hash_add(uint64_t* nr1, uint64_t* nr2, uint64_t w) {
    *nr1 ^= (((*nr1 & 63) + *nr2) * w) + (*nr1 << 8);
    *nr2 += 3;
}

// instr results: an empty needle (1), and a match at byte off after `chars` characters (2).
inline int cs_instr_empty(CsMatch* m, int nmatch) {
    // nmatch is the number of slots the caller has in m; each slot is written only if it exists,
    // so m may have no room at all when nmatch is 0.
    if (nmatch > 0) m[0] = {0, 0, 0};
    if (nmatch > 1) m[1] = {0, 0, 0};
    return 1;
}
// The return value is 2 whatever nmatch is, so it tells that a match was found and not how many
// slots were filled. For "cd" in "abcd" off and chars are both 2: m[0] becomes {0, 2, 2}, the
// stretch before the match, and m[1] becomes {2, 4, 2}, the match itself.
inline int cs_instr_found(CsMatch* m, int nmatch, int off, int chars, int sub_len) {
    // off counts bytes and chars counts characters; they differ as soon as a multi-byte character
    // stands before the match, and a caller that wants a character position needs the third value.
    if (nmatch > 0) m[0] = {0, off, chars};
    if (nmatch > 1) m[1] = {off, off + sub_len, sub_len};
    return 2;
}

// ---- generic single-byte helpers (ctype_8bit.cpp) -------------------------------------
int om_numchars_8bit(const CharSet* cs, const char* p, const char* end);
int om_charpos_8bit(const CharSet* cs, const char* p, const char* end, int n);
int om_well_formed_len_8bit(const CharSet* cs, const char* p, const char* end, int nchars, int* error);
int om_lengthsp_8bit(const CharSet* cs, const char* p, int len);
int om_numcells_8bit(const CharSet* cs, const char* p, const char* end);
int om_mb_wc_8bit(const CharSet* cs, uint64_t* wc, const char* p, const char* end);
int om_wc_mb_8bit(const CharSet* cs, uint64_t wc, char* out, char* out_end);
void om_caseup_str_8bit(const CharSet* cs, char* s);
void om_casedn_str_8bit(const CharSet* cs, char* s);
int om_caseup_8bit(const CharSet* cs, char* src, int src_len, char* dst, int dst_len);
int om_casedn_8bit(const CharSet* cs, char* src, int src_len, char* dst, int dst_len);
int om_caseup_latin1(const CharSet* cs, char* src, int src_len, char* dst, int dst_len);
int om_casedn_latin1(const CharSet* cs, char* src, int src_len, char* dst, int dst_len);
int om_snprintf_8bit(const CharSet* cs, char* buf, int n, const char* fmt, ...);
int om_long10_to_str_8bit(const CharSet* cs, char* buf, int len, int radix, int32_t value);
int om_longlong10_to_str_8bit(const CharSet* cs, char* buf, int len, int radix, int64_t value);
void om_fill_8bit(const CharSet* cs, char* buf, int len, int byte);
int32_t om_strntol_8bit(const CharSet* cs, const char* p, int len, int base, char** end, int* err);
uint32_t om_strntoul_8bit(const CharSet* cs, const char* p, int len, int base, char** end, int* err);
int64_t om_strntoll_8bit(const CharSet* cs, const char* p, int len, int base, char** end, int* err);
uint64_t om_strntoull_8bit(const CharSet* cs, const char* p, int len, int base, char** end, int* err);
double om_strntod_8bit(const CharSet* cs, char* p, int len, char** end, int* err);
int64_t om_strtoll10_8bit(const CharSet* cs, const char* p, char** end, int* err);
int om_scan_8bit(const CharSet* cs, const char* p, const char* end, int kind);
// The CharSet parameter is not const here, unlike in the other handlers this header declares: they
// take the set as read-only, and this one is allowed to change it.
int om_init_8bit(CharSet* cs, void* alloc);

// ---- generic multi-byte helpers (ctype_mb.cpp) ----------------------------------------
int om_numchars_mb(const CharSet* cs, const char* p, const char* end);
int om_charpos_mb(const CharSet* cs, const char* p, const char* end, int n);
int om_well_formed_len_mb(const CharSet* cs, const char* p, const char* end, int nchars, int* error);
int om_caseup_mb(const CharSet* cs, char* src, int src_len, char* dst, int dst_len);
int om_casedn_mb(const CharSet* cs, char* src, int src_len, char* dst, int dst_len);
void om_caseup_str_mb(const CharSet* cs, char* s);
void om_casedn_str_mb(const CharSet* cs, char* s);
int om_strcasecmp_mb(const CharSet* cs, const char* a, const char* b);
// om_instr_simple passes its arguments straight to this function, so it has to work for
// single-byte sets as well, and a change to it reaches both families.
int om_instr_mb(const CharSet* cs, const char* text, int text_len, const char* sub, int sub_len, CsMatch* m,
                int nmatch);

// ---- shared collations (collation_generic.cpp) ----------------------------------------
int om_strnncoll_simple(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix);
// Padded comparison: the shorter text counts as if followed by blanks, so "a" equals "a  ". Its
// partner for hashing is om_hash_sort_simple, which drops trailing blanks; the two must agree on
// which texts are equal.
int om_strnncollsp_simple(const CharSet* cs, const char* a, int a_len, const char* b, int b_len);
// Fills the whole of dst and returns dst_len, not the number of bytes taken from src. A source
// longer than dst is cut without any sign of it in the result.
int om_strnxfrm_simple(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len);
int om_strnxfrmlen_simple(const CharSet* cs, int len);
// Turns a LIKE pattern into a lowest and a highest key. min and max must each have room for
// res_len bytes, since the full width is written even when the lengths reported are shorter. The
// result is 0 on every path, so it says nothing about whether the range is exact.
int om_like_range_simple(const CharSet* cs, const char* pattern, int pattern_len, int escape, int w_one, int w_many,
                         int res_len, char* min, char* max, int* min_len, int* max_len);
// Unlike om_like_range_simple, which carries on past a one-character wildcard, this one ends its
// prefix at the first wildcard of either kind. "a_c" therefore gives a range on "a" alone here,
// but a range fixed in its first and third bytes there.
int om_like_range_mb(const CharSet* cs, const char* pattern, int pattern_len, int escape, int w_one, int w_many,
                     int res_len, char* min, char* max, int* min_len, int* max_len);
// An escape of 0 means that the pattern has no escape character. escape, w_one and w_many are each
// cut to one byte, so only single-byte values can serve in these roles, in the multi-byte variants
// too.
int om_wildcmp_8bit(const CharSet* cs, const char* s, const char* s_end, const char* p, const char* p_end, int escape,
                    int w_one, int w_many);
int om_wildcmp_bin(const CharSet* cs, const char* s, const char* s_end, const char* p, const char* p_end, int escape,
                   int w_one, int w_many);
// Folds single bytes through sort_order but compares multi-byte characters byte for byte, so only
// single-byte characters can match in another case.
int om_wildcmp_mb(const CharSet* cs, const char* s, const char* s_end, const char* p, const char* p_end, int escape,
                  int w_one, int w_many);
int om_wildcmp_mb_bin(const CharSet* cs, const char* s, const char* s_end, const char* p, const char* p_end, int escape,
                      int w_one, int w_many);
// Both texts must end in NUL, as no length is passed. It compares through to_upper, not
// sort_order, so its idea of equality can differ from that of the collation's other functions.
int om_strcasecmp_8bit(const CharSet* cs, const char* a, const char* b);
int om_instr_simple(const CharSet* cs, const char* text, int text_len, const char* sub, int sub_len, CsMatch* m,
                    int nmatch);
// nr1 and nr2 are running values that are read and updated, not set, so the caller must give them
// a start value and may chain several texts through them. The order of the texts matters. An empty
// or all-blank text leaves both as they were.
void om_hash_sort_simple(const CharSet* cs, const char* p, int len, uint64_t* nr1, uint64_t* nr2);
// The two propagate handlers are fixed answers that ignore their arguments: 1 from this one, 0
// from om_propagate_complex.
int om_propagate_simple(const CharSet* cs, const char* p, int len);
int om_propagate_complex(const CharSet* cs, const char* p, int len);
// With prefix set, a text a that begins with the whole of b compares equal; without it the longer
// text is the greater. Trailing blanks count in both cases, unlike in om_strnncollsp_8bit_bin.
int om_strnncoll_8bit_bin(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix);
int om_strnncollsp_8bit_bin(const CharSet* cs, const char* a, int a_len, const char* b, int b_len);
int om_strnxfrm_8bit_bin(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len);
// The three mb_bin comparison and key functions give the same results as their 8bit_bin namesakes:
// they work on bytes and never look for character boundaries.
int om_strnncoll_mb_bin(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix);
int om_strnncollsp_mb_bin(const CharSet* cs, const char* a, int a_len, const char* b, int b_len);
int om_strnxfrm_mb_bin(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len);
int om_strcasecmp_mb_bin(const CharSet* cs, const char* a, const char* b);
void om_hash_sort_mb_bin(const CharSet* cs, const char* p, int len, uint64_t* nr1, uint64_t* nr2);
// "H" and "H " hash differently here, so this must not be paired with a padded comparison, which
// calls them equal.
void om_hash_sort_bin(const CharSet* cs, const char* p, int len, uint64_t* nr1, uint64_t* nr2);

// ---- binary (ctype_bin.cpp) -------------------------------------------------------------
int om_lengthsp_binary(const CharSet* cs, const char* p, int len);
int om_mb_wc_bin(const CharSet* cs, uint64_t* wc, const char* p, const char* end);
int om_wc_mb_bin(const CharSet* cs, uint64_t wc, char* out, char* out_end);
void om_case_str_bin(const CharSet* cs, char* s);
int om_case_bin(const CharSet* cs, char* src, int src_len, char* dst, int dst_len);
int om_strnncollsp_binary(const CharSet* cs, const char* a, int a_len, const char* b, int b_len);
int om_strnxfrm_binary(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len);
int om_strcasecmp_bin(const CharSet* cs, const char* a, const char* b);
int om_instr_bin(const CharSet* cs, const char* text, int text_len, const char* sub, int sub_len, CsMatch* m,
                 int nmatch);

// ---- Latin-1 and German (ctype_latin1.cpp) ---------------------------------------------
int om_mb_wc_latin1(const CharSet* cs, uint64_t* wc, const char* p, const char* end);
int om_wc_mb_latin1(const CharSet* cs, uint64_t wc, char* out, char* out_end);
int om_strnncoll_latin1_de(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix);
int om_strnncollsp_latin1_de(const CharSet* cs, const char* a, int a_len, const char* b, int b_len);
int om_strnxfrm_latin1_de(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len);
void om_hash_sort_latin1_de(const CharSet* cs, const char* p, int len, uint64_t* nr1, uint64_t* nr2);

// ---- Czech (ctype_czech.cpp) -------------------------------------------------------------
int om_strnncoll_czech(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix);
int om_strnncollsp_czech(const CharSet* cs, const char* a, int a_len, const char* b, int b_len);
int om_strnxfrm_czech(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len);
int om_like_range_czech(const CharSet* cs, const char* pattern, int pattern_len, int escape, int w_one, int w_many,
                        int res_len, char* min, char* max, int* min_len, int* max_len);
int om_strnncoll_win1250ch(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix);
int om_strnncollsp_win1250ch(const CharSet* cs, const char* a, int a_len, const char* b, int b_len);
int om_strnxfrm_win1250ch(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len);
int om_like_range_win1250ch(const CharSet* cs, const char* pattern, int pattern_len, int escape, int w_one, int w_many,
                            int res_len, char* min, char* max, int* min_len, int* max_len);

// ---- UTF-8 (ctype_utf8.cpp) ------------------------------------------------------------
int om_ismbchar_utf8(const CharSet* cs, const char* p, const char* end);
int om_utf8_uni(const CharSet* cs, uint64_t* wc, const char* p, const char* end);
int om_uni_utf8(const CharSet* cs, uint64_t wc, char* out, char* out_end);
int om_numcells_mb(const CharSet* cs, const char* p, const char* end);
void om_caseup_str_utf8(const CharSet* cs, char* s);
void om_casedn_str_utf8(const CharSet* cs, char* s);
int om_caseup_utf8(const CharSet* cs, char* src, int src_len, char* dst, int dst_len);
int om_casedn_utf8(const CharSet* cs, char* src, int src_len, char* dst, int dst_len);
int om_strnncoll_utf8(const CharSet* cs, const char* a, int a_len, const char* b, int b_len, bool prefix);
int om_strnncollsp_utf8(const CharSet* cs, const char* a, int a_len, const char* b, int b_len);
// Sort images of the UTF-8 collations (sort_image.cpp): whether the collation's weights
// allow them, and a text's image (false for a malformed text).
bool om_sort_image_utf8_ok(const CharSet* cs);
bool om_sort_image_utf8(const CharSet* cs, const char* p, int len, uint64_t out[2]);
// The image's bytes as two big-endian words, so that comparing the words compares the bytes.
inline void cs_pack_image(const uint8_t* img, uint64_t out[2]) {
    // The loop shifts the old value of each word before adding to it, so both must start from a
    // defined value.
    out[0] = out[1] = 0;
    // Takes exactly 16 bytes from img, the first eight into out[0] and the rest into out[1]. To
    // get the byte order back, compare out[0] first and out[1] only on a tie.
    for (int i = 0; i < 8; i++) {
        // The first byte ends up in the top eight bits after seven more shifts: an image starting
        // 01 02 gives a word starting 0x0102 on a machine of either byte order.
        out[0] = out[0] << 8 | img[i];
        out[1] = out[1] << 8 | img[8 + i];
    }
}
int om_strnxfrm_utf8(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len);
int om_strnxfrmlen_utf8(const CharSet* cs, int len);
int om_wildcmp_utf8(const CharSet* cs, const char* s, const char* s_end, const char* p, const char* p_end, int escape,
                    int w_one, int w_many);
int om_strcasecmp_utf8(const CharSet* cs, const char* a, const char* b);
void om_hash_sort_utf8(const CharSet* cs, const char* p, int len, uint64_t* nr1, uint64_t* nr2);

// ---- the Chinese sets (ctype_chinese.cpp; tables generated: chinese_tables_*.cpp) -------
// One range of a double-byte encode table: tab[wc - first] is the code (0 = none); a list
// ends with an entry whose tab is null.
struct CnFromRange {
    // The bounds are 16 bits wide, so a range can describe only characters up to U+FFFF; a larger
    // wc must be turned away before it is narrowed to this type.
    uint16_t first;
    uint16_t last;
    // The offset into tab counts from first, not from zero: with first 0x4E00, the character
    // U+4E02 is tab[2].
    const uint16_t* tab;
};
// (their byte case maps are the ASCII-only om_to_lower_utf8 / om_to_upper_utf8, which
// names use; the text functions map through Unicode, om_caseup_mb)
extern const uint8_t om_ctype_gbk[257];  // also GB2312 and GB18030
extern const uint8_t om_ctype_big5[257];
extern const uint8_t om_sort_order_gbk[256];  // also gb2312 and gb18030 _chinese_ci
extern const uint8_t om_sort_order_big5[256];
// The index is a plain difference of codes, so the last entry is for 0xFE4F. Pairs with a trail
// byte below 0x40, such as 0x8200, are not GBK characters but still take up slots.
extern const uint16_t om_tab_gbk_uni[32016];  // code - 0x8140
// The ten entries include the closing one with the null tab; a loop over the list can stop there
// and needs no count.
extern const CnFromRange om_gbk_from_uni[10];
// One entry for each pair of 126 lead bytes (0x81 to 0xFE) and 190 columns, 23940 in all. Lead
// 0x82 with column 0 is entry 190.
extern const uint16_t om_gbk_order[23940];        // (lead - 0x81) * 190 + column
// A 7-bit code has the top bit of both bytes cleared: 0xB0A1 becomes 0x3021, the first entry of
// om_tab_gb2312_uni2. This table ends at 0x2658, and the codes from there up to 0x2721 belong to
// no table.
extern const uint16_t om_tab_gb2312_uni0[1336];   // 7-bit code - 0x2121
// Ends at 0x296F; the codes between that and 0x3021 are in none of the three tables, so a lookup
// must check both ends of each one.
extern const uint16_t om_tab_gb2312_uni1[591];    // 7-bit code - 0x2721
// Ends at 0x777E.
extern const uint16_t om_tab_gb2312_uni2[18270];  // 7-bit code - 0x3021
extern const CnFromRange om_gb2312_from_uni[11];  // 7-bit codes
// Ends at 0xC7BC. The codes from 0xC7BD to 0xC93F lie in neither Big5 table and must not be used
// as an index into this one.
extern const uint16_t om_tab_big5_uni0[9853];     // code - 0xA140
// Ends at 0xF9DC.
extern const uint16_t om_tab_big5_uni1[12445];    // code - 0xC940
extern const CnFromRange om_big5_from_uni[12];
// The first 23940 entries serve the two-byte codes, 126 leads times 190 columns; the 41596 after
// them serve linear numbers 0 to 41595. A larger linear number must be kept out.
extern const uint16_t om_tab_gb18030_uni[65536];  // two-byte index, or 23940 + linear number
// The last index is 0xFFFE, so a lookup has to rule out U+FFFF as well as everything above it
// before indexing.
extern const uint32_t om_tab_uni_gb18030[65535];  // U+0000-U+FFFE
