// charset.h: the character-set registry (CharSet, sys_charsets), the two operation records
// every text is compared, matched and converted through, and text conversion.
// Text inside the server is UTF-8; a CharSet's id is its 1-based position in sys_charsets.
// Design: src/types/DESIGN-charsets.md ("Character sets").
#pragma once
#include <stddef.h>
#include <stdint.h>

struct CharSet;
struct MemCtx;
struct OMVar;

// Results of mb_wc / wc_mb beside a positive byte count: 0 illegal sequence or no
// encoding; -1 (single-byte) / -2 (multi-byte) malformed or unmapped; -101 no byte to
// read or no room; -102..-106 that many minus 100 bytes needed, fewer available.
constexpr int CS_ILSEQ = 0;
constexpr int CS_ILUNI = 0;
constexpr int CS_TOOSMALL = -101;
constexpr int CS_TOOSMALLN(int n) { return -100 - n; }

// Classes of CharSet::ctype (a byte may have several).
constexpr uint8_t CS_CT_UPPER = 0x01;
constexpr uint8_t CS_CT_LOWER = 0x02;
constexpr uint8_t CS_CT_DIGIT = 0x04;

// Flags of CharSet::state.
constexpr uint32_t CS_COMPILED = 0x01;
constexpr uint32_t CS_BINSORT = 0x10;  // binary sort order
constexpr uint32_t CS_PRIMARY = 0x20;  // primary (default) collation of its character set

// One search result of CollationOps::instr.
struct CsMatch {
    int beg;
    int end;
    int mb_len;
};

// Operations of a character set, in slot order. Texts are [p, end) unless a length is named.
struct CharsetOps {
    int (*init)(CharSet* cs, void* alloc);  // 0 never called
    // 1: null in single-byte sets
    int (*ismbchar)(const CharSet* cs, const char* p, const char* end);        // 1
    int (*numchars)(const CharSet* cs, const char* p, const char* end);        // 2
    int (*charpos)(const CharSet* cs, const char* p, const char* end, int n);  // 3
    int (*well_formed_len)(const CharSet* cs, const char* p, const char* end, int nchars,
                           int* error);                                             // 4
    int (*lengthsp)(const CharSet* cs, const char* p, int len);                     // 5
    int (*numcells)(const CharSet* cs, const char* p, const char* end);             // 6
    int (*mb_wc)(const CharSet* cs, uint64_t* wc, const char* p, const char* end);  // 7
    int (*wc_mb)(const CharSet* cs, uint64_t wc, char* out, char* out_end);         // 8
    void (*caseup_str)(const CharSet* cs, char* s);                                 // 9
    void (*casedn_str)(const CharSet* cs, char* s);                                 // 10
    // 11, 12: the text functions' case mapping (every case pair the set holds; a
    // character may change its byte length, by at most caseup/casedn_multiply times).
    // Reads src, writes dst (dst may be src only where no character grows); returns the
    // bytes written, -1 when dst_len is too small. 9, 10 fold names in place by the
    // set's name rules (never longer).
    int (*caseup)(const CharSet* cs, char* src, int src_len, char* dst, int dst_len);       // 11
    int (*casedn)(const CharSet* cs, char* src, int src_len, char* dst, int dst_len);       // 12
    int (*snprintf)(const CharSet* cs, char* buf, int n, const char* fmt, ...);             // 13
    int (*long10_to_str)(const CharSet* cs, char* buf, int len, int radix, int32_t value);  // 14
    int (*longlong10_to_str)(const CharSet* cs, char* buf, int len, int radix,
                             int64_t value);                        // 15
    void (*fill)(const CharSet* cs, char* buf, int len, int byte);  // 16
    int32_t (*strntol)(const CharSet* cs, const char* p, int len, int base, char** end,
                       int* err);  // 17
    uint32_t (*strntoul)(const CharSet* cs, const char* p, int len, int base, char** end,
                         int* err);  // 18
    int64_t (*strntoll)(const CharSet* cs, const char* p, int len, int base, char** end,
                        int* err);  // 19
    uint64_t (*strntoull)(const CharSet* cs, const char* p, int len, int base, char** end,
                          int* err);                                               // 20
    double (*strntod)(const CharSet* cs, char* p, int len, char** end, int* err);  // 21
    int64_t (*strtoll10)(const CharSet* cs, const char* p, char** end, int* err);  // 22
    int (*scan)(const CharSet* cs, const char* p, const char* end, int kind);      // 23
};

// Operations of a collation, in slot order. Comparisons return <0, 0, >0 (any size).
struct CollationOps {
    int (*init)(CharSet* cs);  // 0 never called
    int (*strnncoll)(const CharSet* cs, const char* a, int a_len, const char* b, int b_len,
                     bool prefix);  // 1
    int (*strnncollsp)(const CharSet* cs, const char* a, int a_len, const char* b,
                       int b_len);                                                             // 2 PAD SPACE
    int (*strnxfrm)(const CharSet* cs, char* dst, int dst_len, const char* src, int src_len);  // 3
    int (*strnxfrmlen)(const CharSet* cs, int len);                                            // 4
    int (*like_range)(const CharSet* cs, const char* pattern, int pattern_len, int escape, int w_one, int w_many,
                      int res_len, char* min, char* max, int* min_len,
                      int* max_len);  // 5
    // 0 match, 1 or -1 no match (-1: no later start can match). escape 0 = none.
    int (*wildcmp)(const CharSet* cs, const char* s, const char* s_end, const char* pattern, const char* pattern_end,
                   int escape, int w_one, int w_many);                   // 6
    int (*strcasecmp)(const CharSet* cs, const char* a, const char* b);  // 7
    int (*instr)(const CharSet* cs, const char* text, int text_len, const char* sub, int sub_len, CsMatch* m,
                 int nmatch);  // 8
    void (*hash_sort)(const CharSet* cs, const char* p, int len, uint64_t* nr1,
                      uint64_t* nr2);                             // 9
    int (*propagate)(const CharSet* cs, const char* p, int len);  // 10
};

// One Unicode case entry; a page holds 256 of them (indexed by the code point's low byte).
struct UniCase {
    uint16_t toupper;
    uint16_t tolower;
    uint16_t sort;
};

// One range of a from-Unicode table: tab[wc - first] is the byte of wc (0 = none).
// A list of ranges ends with an entry whose tab is null.
struct UniFromRange {
    uint16_t first;
    uint16_t last;
    const uint8_t* tab;
};

// One character set with one collation. Constant data except `position`.
struct CharSet {
    uint32_t number;             // collation number (not an identity inside the server)
    uint32_t position;           // 1-based place in sys_charsets: the charset id
    uint32_t state;              // CS_ flags
    const char* csname;          // character-set name, e.g. "gbk"
    const char* name;            // collation name, e.g. "gbk_chinese_ci"
    const uint8_t* ctype;        // 257 entries, byte b at index b + 1
    const uint8_t* to_lower;     // 256
    const uint8_t* to_upper;     // 256
    const uint8_t* sort_order;   // 256 (null where the collation has its own weights)
    const uint16_t* tab_to_uni;  // 256 (table-driven single-byte sets)
    const UniFromRange* tab_from_uni;
    const UniCase* const* caseinfo;  // 256 page pointers (null = no page)
    uint32_t strxfrm_multiply;       // sort-key bytes per text byte
    uint32_t caseup_multiply;        // most bytes of caseup's result per source byte
    uint32_t casedn_multiply;        // the same for casedn
    uint32_t mbminlen;
    uint32_t mbmaxlen;       // the encoder's real maximum (conversion sizing)
    uint16_t min_sort_char;  // lowest character (like_range fill)
    uint16_t max_sort_char;  // highest character (like_range fill)
    uint8_t pad_char;
    const CharsetOps* cset;
    const CollationOps* coll;
};

constexpr int SYS_CHARSET_COUNT = 18;
// The 18 entries by position (index id - 1), then a null slot.
extern CharSet* const sys_charsets[SYS_CHARSET_COUNT + 1];
// The server's own character set (UTF-8, general collation; id 16).
extern CharSet* om_charset_utf8_general_ci;
// The default character set of the server (gbk_chinese_ci, id 5).
extern CharSet* sys_default_charset;

// Writes each entry's position (1..18) and installs the sets' conversion for core
// (core/base/text_conv.h). Called once at start, after the type registry.
void init_charsets();
// Entry by name: "cs.collation" matches both names; a bare name matches a binary-sort
// entry of that character set or a collation name (ASCII case ignored). Null when unknown
// (also for a null name or one longer than 135 bytes).
CharSet* load_charset(const char* name);
// 1 when the name is known: as load_charset with a dot; without one, a primary collation's
// character-set name or any collation name.
int check_charset(const char* name);
// The entry of a charset id (1..18), or null.
CharSet* get_charset_by_id(int id);

// True when no conversion is needed between the two (the same record).
bool charset_same_ops(const CharSet* a, const CharSet* b);

// What a character becomes in a set that has no form for it.
constexpr uint64_t CONV_REPLACEMENT = '?';

// Converts text (len <= 0: zero-terminated). Same record: with buflen 0 a copy (plus two
// zero bytes) in the current context, else src itself. Otherwise into buf when buflen
// covers the worst case (to->mbmaxlen * len / from->mbminlen + 4), else into new memory of
// the current context; two zero bytes end the result. *outlen gets its byte length.
// Undecodable source bytes are skipped; a character without a form in `to` becomes
// CONV_REPLACEMENT ('?', which every set encodes); conversion never fails.
char* strconv(CharSet* from, CharSet* to, const char* src, int len, char* buf, int buflen, int* outlen);
// The same, always into new memory of ctx.
char* strconv(MemCtx* ctx, CharSet* from, CharSet* to, const char* src, int len, int* outlen);
// The same into a value cell (inline up to 8 bytes, else the cell's own buffer); the cell
// becomes not NULL with the bytes written as its length; no terminator.
OMVar* strconv(CharSet* from, CharSet* to, const char* src, int len, OMVar* cell);

// Sort images: an order-preserving 16-byte image of a text's first characters, as two
// words compared high word first (unsigned). When the images of two texts differ,
// strnncollsp orders the texts as the images; equal images say nothing.
// cs_sort_image_usable tells whether the collation has images at all (worked out once per
// set); cs_sort_image is false for a text that has none (malformed).
constexpr int CS_SORT_IMAGE_BYTES = 16;
bool cs_sort_image_usable(const CharSet* cs);
bool cs_sort_image(const CharSet* cs, const char* text, int len, uint64_t out[2]);

// Multi-byte sets: byte length of the longest well-formed prefix; single-byte sets: len.
int strwlen(CharSet* cs, const char* text, int len);
// Bytes of the first n characters, never more than len.
int strnlen(CharSet* cs, const char* text, int len, int n);
