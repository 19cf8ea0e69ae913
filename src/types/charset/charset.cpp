// charset.cpp: the character-set registry (the 18 entries of sys_charsets, their lookups
// by name) and text conversion. Entries are constant data except their position; the
// operations they point to are in types/charset/. Design: src/types/README.md.
#include "types/charset.h"

#include <limits.h>
#include <string.h>

#include "core/base/memctx.h"
#include "core/base/text_conv.h"
#include "types/charset/charset_int.h"
#include "types/seams/catalog_lookups.h"
#include "core/latin1.h"
#include "types/value.h"

namespace {

// One entry: position, number, state, names, tables, multiplier, min/max bytes,
// lowest/highest character, pad byte, operations. The position is stored complete and
// written again by init_charsets, so an early reader never sees 0.
constexpr CharSet entry(uint32_t position, uint32_t number, uint32_t state, const char* csname, const char* name,
                        const uint8_t* ctype, const uint8_t* lower, const uint8_t* upper, const uint8_t* sort,
                        const uint16_t* to_uni, const UniFromRange* from_uni, uint32_t mult, uint32_t mbmin,
                        uint32_t mbmax, uint16_t min_char, uint16_t max_char, uint8_t pad, const CharsetOps* cset,
                        const CollationOps* coll) {
    // A case partner is at most twice as long: UTF-8 two bytes to three (U+0250 to
    // U+2C6F), GB18030 two to four (U+00E9 to U+00C9); the double-byte and single-byte
    // sets hold partners of equal length.
    uint32_t case_mult = mbmax > 2 ? 2 : 1;
    return CharSet{number,   position,  state,     csname, name,     ctype,
                   lower,    upper,     sort,      to_uni, from_uni, om_unicase_default,
                   mult,     case_mult, case_mult, mbmin,  mbmax,    min_char,
                   max_char, pad,       cset,      coll};
}

// The Chinese sets' single-byte tables (ctype, lower, upper); Big5 marks fewer lead bytes.
#define CN_TABLES om_ctype_gbk, om_to_lower_utf8, om_to_upper_utf8
#define BIG5_TABLES om_ctype_big5, om_to_lower_utf8, om_to_upper_utf8

// GB18030 declares 2 bytes per character in older tables but its encoder writes 4-byte
// codes; the entries carry 4 so that conversion output is sized for the real maximum.
CharSet cs_gb13000_bin = entry(1, 87, 0x11, "gb13000", "gb13000_bin", CN_TABLES, nullptr, nullptr, nullptr, 1, 1, 4,
                               0x00, 0xFF, ' ', &om_charset_gb18030_handler, &om_collation_mb_bin_handler);
CharSet cs_gb13000_chinese_ci =
    entry(2, 28, 0x61, "gb13000", "gb13000_chinese_ci", CN_TABLES, om_sort_order_gbk, nullptr, nullptr, 1, 1, 4, 0x00,
          0xFF, ' ', &om_charset_gb18030_handler, &om_collation_gb18030_ci_handler);
CharSet cs_gb18030_chinese_ci =
    entry(3, 28, 0x61, "gb18030", "gb18030_chinese_ci", CN_TABLES, om_sort_order_gbk, nullptr, nullptr, 1, 1, 4, 0x00,
          0xFF, ' ', &om_charset_gb18030_handler, &om_collation_gb18030_ci_handler);
CharSet cs_gb18030_bin = entry(4, 87, 0x11, "gb18030", "gb18030_bin", CN_TABLES, nullptr, nullptr, nullptr, 1, 1, 4,
                               0x00, 0xFF, ' ', &om_charset_gb18030_handler, &om_collation_mb_bin_handler);
CharSet cs_gbk_chinese_ci = entry(5, 28, 0x61, "gbk", "gbk_chinese_ci", CN_TABLES, om_sort_order_gbk, nullptr, nullptr,
                                  1, 1, 2, 0x00, 0xFF, ' ', &om_charset_gbk_handler, &om_collation_gbk_ci_handler);
CharSet cs_gbk_bin = entry(6, 87, 0x11, "gbk", "gbk_bin", CN_TABLES, nullptr, nullptr, nullptr, 1, 1, 2, 0x00, 0xFF,
                           ' ', &om_charset_gbk_handler, &om_collation_mb_bin_handler);
CharSet cs_gb2312_chinese_ci =
    entry(7, 24, 0x21, "gb2312", "gb2312_chinese_ci", CN_TABLES, om_sort_order_gbk, nullptr, nullptr, 1, 1, 2, 0x00,
          0xFF, ' ', &om_charset_gb2312_handler, &om_collation_gb2312_ci_handler);
CharSet cs_gb2312_bin = entry(8, 86, 0x11, "gb2312", "gb2312_bin", CN_TABLES, nullptr, nullptr, nullptr, 1, 1, 2, 0x00,
                              0xFF, ' ', &om_charset_gb2312_handler, &om_collation_mb_bin_handler);
CharSet cs_big5_chinese_ci =
    entry(9, 1, 0x61, "big5", "big5_chinese_ci", BIG5_TABLES, om_sort_order_big5, nullptr, nullptr, 1, 1, 2, 0x00, 0xFF,
          ' ', &om_charset_big5_handler, &om_collation_big5_chinese_ci_handler);
CharSet cs_big5_bin = entry(10, 84, 0x11, "big5", "big5_bin", BIG5_TABLES, nullptr, nullptr, nullptr, 1, 1, 2, 0x00,
                            0xFF, ' ', &om_charset_big5_handler, &om_collation_mb_bin_handler);
CharSet cs_binary =
    entry(11, 63, 0x31, "binary", "binary", om_ctype_bin, om_identity_map, om_identity_map, om_identity_map, nullptr,
          nullptr, 1, 1, 1, 0x00, 0xFF, 0x00, &om_charset_bin_handler, &om_collation_binary_handler);
CharSet cs_latin2_czech_cs = entry(12, 2, 0x441, "latin2", "latin2_czech_cs", om_ctype_latin2, om_to_lower_latin2,
                                   om_to_upper_latin2, om_identity_map, om_to_uni_latin2, om_from_uni_latin2, 4, 1, 1,
                                   0x00, 0x00, ' ', &om_charset_8bit_handler, &om_collation_latin2_czech_ci_handler);
CharSet cs_latin1_swedish_ci = entry(13, 8, 0x21, "latin1", "latin1_swedish_ci", ctype_latin1, to_lower_latin1,
                                     to_upper_latin1, sort_order_latin1, om_to_uni_latin1, nullptr, 1, 1, 1, 0x00, 0xFF,
                                     ' ', &om_charset_latin1_handler, &om_collation_8bit_simple_ci_handler);
CharSet cs_latin1_bin = entry(14, 47, 0x11, "latin1", "latin1_bin", ctype_latin1, to_lower_latin1, to_upper_latin1,
                              om_identity_map, om_to_uni_latin1, nullptr, 1, 1, 1, 0x00, 0xFF, ' ',
                              &om_charset_latin1_handler, &om_collation_8bit_bin_handler);
CharSet cs_latin1_german2_ci = entry(15, 31, 0x41, "latin1", "latin1_german2_ci", ctype_latin1, to_lower_latin1,
                                     to_upper_latin1, om_sort_order_latin1_de, om_to_uni_latin1, nullptr, 2, 1, 1, 0x00,
                                     0xF7, ' ', &om_charset_latin1_handler, &om_collation_german2_ci_handler);
CharSet cs_utf8_general_ci =
    entry(16, 33, 0xE1, "utf8", "utf8_general_ci", om_ctype_utf8, om_to_lower_utf8, om_to_upper_utf8, om_to_upper_utf8,
          nullptr, nullptr, 1, 1, 3, 0x0000, 0xFFFF, ' ', &om_charset_utf8_handler, &om_collation_utf8_ci_handler);
CharSet cs_utf8_bin =
    entry(17, 83, 0x91, "utf8", "utf8_bin", om_ctype_utf8, om_to_lower_utf8, om_to_upper_utf8, nullptr, nullptr,
          nullptr, 1, 1, 3, 0x00, 0xFF, ' ', &om_charset_utf8_handler, &om_collation_mb_bin_handler);
CharSet cs_cp1250_czech_cs = entry(18, 34, 0x441, "cp1250", "cp1250_czech_cs", om_ctype_cp1250, om_to_lower_cp1250,
                                   om_to_upper_cp1250, om_identity_map, om_to_uni_cp1250, om_from_uni_cp1250, 2, 1, 1,
                                   0x00, 0x00, ' ', &om_charset_8bit_handler, &om_collation_czech_ci_handler);

// ASCII case-insensitive equality of two NUL-terminated names.
bool name_eq(const char* a, const char* b) {
    for (;; a++, b++) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
        if (!x) return true;
    }
}

constexpr size_t NAME_BUF = 136;  // the lookups' work buffer, terminator included

// Splits "cs.collation" at the first dot into buf; returns the collation part, or null
// when there is no dot. False when the name does not fit the work buffer.
bool split_name(const char* name, char* buf, const char** coll) {
    size_t n = strlen(name);
    if (n >= NAME_BUF) return false;
    memcpy(buf, name, n + 1);
    char* dot = strchr(buf, '.');
    *coll = nullptr;
    if (dot) {
        *dot = 0;
        *coll = dot + 1;
    }
    return true;
}

CharSet* find_dotted(const char* cs, const char* coll) {
    for (int i = 0; i < SYS_CHARSET_COUNT; i++) {
        CharSet* e = sys_charsets[i];
        if (name_eq(e->csname, cs) && name_eq(e->name, coll)) return e;
    }
    return nullptr;
}

CharSet* find_bare(const char* name, uint32_t flag) {
    for (int i = 0; i < SYS_CHARSET_COUNT; i++) {
        CharSet* e = sys_charsets[i];
        if ((name_eq(e->csname, name) && (e->state & flag)) || name_eq(e->name, name)) return e;
    }
    return nullptr;
}

// Worst-case output bytes of converting len bytes.
size_t conv_capacity(const CharSet* from, const CharSet* to, int len) {
    uint32_t mn = from->mbminlen ? from->mbminlen : 1;
    return (size_t)to->mbmaxlen * (size_t)len / mn + 4;
}

// The conversion loop: undecodable source bytes are skipped (a structurally whole character
// at once); a character the target set has no form for becomes CONV_REPLACEMENT, so that
// a loss shows in the text instead of the character vanishing; output stops at out_end.
int convert_text(const CharSet* from, const CharSet* to, const char* src, int len, char* out, char* out_end) {
    const char* s = src;
    const char* se = src + len;
    char* o = out;
    while (s < se) {
        uint64_t wc;
        int l = from->cset->mb_wc(from, &wc, s, se);
        if (l <= 0) {
            // a whole character that names nothing (a GB18030 four-byte form past
            // U+10FFFF) goes at once, so its tail is not read as other characters
            int skip = from->cset->ismbchar ? from->cset->ismbchar(from, s, se) : 0;
            s += skip > 1 ? skip : 1;
            continue;
        }
        int w = to->cset->wc_mb(to, wc, o, out_end);
        // 0: no form in the target set (a negative result is no room, which the capacity
        // rules out); the replacement takes no more bytes than the character it stands for
        if (w == 0) w = to->cset->wc_mb(to, CONV_REPLACEMENT, o, out_end);
        if (w > 0) o += w;
        s += l;
    }
    return (int)(o - out);
}

}  // namespace

CharSet* const sys_charsets[SYS_CHARSET_COUNT + 1] = {
    &cs_gb13000_bin,
    &cs_gb13000_chinese_ci,
    &cs_gb18030_chinese_ci,
    &cs_gb18030_bin,
    &cs_gbk_chinese_ci,
    &cs_gbk_bin,
    &cs_gb2312_chinese_ci,
    &cs_gb2312_bin,
    &cs_big5_chinese_ci,
    &cs_big5_bin,
    &cs_binary,
    &cs_latin2_czech_cs,
    &cs_latin1_swedish_ci,
    &cs_latin1_bin,
    &cs_latin1_german2_ci,
    &cs_utf8_general_ci,
    &cs_utf8_bin,
    &cs_cp1250_czech_cs,
    nullptr,
};

CharSet* om_charset_utf8_general_ci = &cs_utf8_general_ci;
CharSet* sys_default_charset = &cs_gbk_chinese_ci;

namespace {
// A database's set as the registry names it (through the catalog's lookups).
CharSet* registry_db_charset(int db_id) {
    DBInfo info{};
    return get_db_info(db_id, info) ? info.charset : nullptr;
}

// What core converts through (the error reply, the error log, the session helpers).
const TextConvOps charset_text_conv = {
    charset_same_ops,
    static_cast<char* (*)(CharSet*, CharSet*, const char*, int, char*, int, int*)>(strconv),
    &cs_utf8_general_ci,
    registry_db_charset,
};
}  // namespace

void init_charsets() {
    for (int i = 0; i < SYS_CHARSET_COUNT; i++) sys_charsets[i]->position = (uint32_t)(i + 1);
    text_conv_ops = &charset_text_conv;
}

CharSet* get_charset_by_id(int id) { return id >= 1 && id <= SYS_CHARSET_COUNT ? sys_charsets[id - 1] : nullptr; }

CharSet* load_charset(const char* name) {
    if (!name) return nullptr;
    char buf[NAME_BUF];
    const char* coll;
    if (!split_name(name, buf, &coll)) return nullptr;
    return coll ? find_dotted(buf, coll) : find_bare(buf, CS_BINSORT);
}

int check_charset(const char* name) {
    if (!name) return 0;
    char buf[NAME_BUF];
    const char* coll;
    if (!split_name(name, buf, &coll)) return 0;
    return (coll ? find_dotted(buf, coll) : find_bare(buf, CS_PRIMARY)) ? 1 : 0;
}

bool charset_same_ops(const CharSet* a, const CharSet* b) {
    // Without a set on one side there is nothing to convert by.
    if (!a || !b || a == b) return true;
    return a->cset == b->cset && a->tab_to_uni == b->tab_to_uni;
}

char* strconv(CharSet* from, CharSet* to, const char* src, int len, char* buf, int buflen, int* outlen) {
    if (len <= 0) len = (int)strlen(src);
    if (from == to) {
        if (outlen) *outlen = len;
        if (buflen != 0) return const_cast<char*>(src);
        char* out = (char*)mc_alloc(curr_mem(), (size_t)len + 2);
        memcpy(out, src, (size_t)len);
        out[len] = out[len + 1] = 0;
        return out;
    }
    size_t cap = conv_capacity(from, to, len);
    char* out = buf;
    if (!buf || buflen < 0 || (size_t)buflen < cap) out = (char*)mc_alloc(curr_mem(), cap);
    int n = convert_text(from, to, src, len, out, out + cap - 2);
    out[n] = out[n + 1] = 0;
    if (outlen) *outlen = n;
    return out;
}

char* strconv(MemCtx* ctx, CharSet* from, CharSet* to, const char* src, int len, int* outlen) {
    if (len <= 0) len = (int)strlen(src);
    if (from == to) {
        char* out = (char*)mc_alloc(ctx, (size_t)len + 2);
        memcpy(out, src, (size_t)len);
        out[len] = out[len + 1] = 0;
        if (outlen) *outlen = len;
        return out;
    }
    size_t cap = conv_capacity(from, to, len);
    char* out = (char*)mc_alloc(ctx, cap);
    int n = convert_text(from, to, src, len, out, out + cap - 2);
    out[n] = out[n + 1] = 0;
    if (outlen) *outlen = n;
    return out;
}

OMVar* strconv(CharSet* from, CharSet* to, const char* src, int len, OMVar* cell) {
    if (len < 0) len = 0;
    if (from == to) {
        var_set_bytes(cell, src, (uint32_t)len);
        return cell;
    }
    size_t cap = conv_capacity(from, to, len);
    uint32_t keep = cell->len_word & (VAR_OBJECT | VAR_RESERVED30);
    if (cap <= 8) {
        char tmp[8];
        int n = convert_text(from, to, src, len, tmp, tmp + cap);
        cell->val.i8 = 0;
        memcpy(cell->val.b, tmp, (size_t)n);
        cell->len_word = keep | VAR_NOTNULL | (uint32_t)n;
        return cell;
    }
    // The source may live in the cell's own buffer, which may move when it grows.
    const char* ob = (const char*)cell->own_buf;
    if (ob && src >= ob && src < ob + var_cap(cell)) {
        char* copy = (char*)mc_alloc(curr_mem(), (size_t)len);
        memcpy(copy, src, (size_t)len);
        src = copy;
    }
    char* out = (char*)var_reserve(cell, (uint32_t)cap);
    int n = convert_text(from, to, src, len, out, out + cap);
    cell->val.ptr = out;
    cell->len_word = keep | VAR_NOTNULL | VAR_INDIRECT | (uint32_t)n;
    return cell;
}

int strwlen(CharSet* cs, const char* text, int len) {
    if (!cs->cset->ismbchar) return len;
    int err;
    return cs->cset->well_formed_len(cs, text, text + len, INT_MAX, &err);
}

int strnlen(CharSet* cs, const char* text, int len, int n) {
    if (n < 0) n = 0;
    if (!cs->cset->ismbchar) return n < len ? n : len;
    int pos = cs->cset->charpos(cs, text, text + len, n);
    return pos < len ? pos : len;
}
