// test_charset_collation.cpp: the shared collation algorithms: padded comparison, LIKE
// matching (checked against an independent matcher), LIKE ranges and number parsing.
#include <errno.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "charset_test_util.h"
#include "types/charset.h"
#include "types/charset/charset_int.h"

using namespace cstest;

namespace {

// The padded and the unpadded comparison tests both run over this list. The binary set is not in
// it because trailing blanks count there, as BinaryCollationCountsTrailingBlanks checks.
const char* const kPaddedCollations[] = {
    "latin1.latin1_swedish_ci", "latin1.latin1_bin", "latin1.latin1_german2_ci",
    "utf8.utf8_general_ci",     "utf8.utf8_bin",     "gbk.gbk_bin",
};

}  // namespace

// The shorter text compares as if it were filled up with blanks. So "abc" sorts above "abc\t",
// because its missing fourth byte counts as 0x20 and a tab is 0x09, while "ab!" sorts above "ab"
// because 0x21 is greater than 0x20.
TEST(CharsetCollation, PaddedComparisonIgnoresTrailingBlanksOnly) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"abc", "abc   ", 0}, {"abc", "abc\t", 1}, {"abc", "abcd", -1},  {"ab\t", "ab", -1},
        {"ab!", "ab", 1},     {"", "   ", 0},      {"abd", "abc   ", 1}, {"", "", 0},
    };
    for (const char* name : kPaddedCollations) {
        CharSet* cs = by_name(name);
        for (const Case& c : cases) {
            EXPECT_EQ(cmpsp(cs, c.a, c.b), c.sign) << name << " '" << c.a << "' '" << c.b << "'";
            // Swapping the arguments must negate the sign, which fails if the padding is applied
            // to only one of the two sides.
            EXPECT_EQ(cmpsp(cs, c.b, c.a), -c.sign) << name << " reversed";
        }
    }
}

TEST(CharsetCollation, UnpaddedComparisonCountsLengthAndHonoursPrefix) {
    for (const char* name : kPaddedCollations) {
        CharSet* cs = by_name(name);
        EXPECT_EQ(cmp(cs, "abc", "abc "), -1) << name;
        EXPECT_EQ(cmp(cs, "abcd", "abc"), 1) << name;
        // The last argument turns on prefix mode, where a second text that is a prefix of the
        // first counts as equal. The rule is one-sided: on the next line the first text is the
        // shorter one and still sorts below.
        EXPECT_EQ(cmp(cs, "abcd", "abc", true), 0) << name;
        EXPECT_EQ(cmp(cs, "abc", "abcd", true), -1) << name;
        EXPECT_EQ(cmp(cs, "abc", "abd"), -1) << name;
    }
}

TEST(CharsetCollation, BinaryCollationCountsTrailingBlanks) {
    CharSet* bin = by_name("binary");
    EXPECT_EQ(cmpsp(bin, "abc", "abc "), -1);
    EXPECT_EQ(cmpsp(bin, "abc ", "abc"), 1);
    EXPECT_EQ(cmpsp(bin, "A", "a"), -1);
    EXPECT_EQ(cmpsp(bin, "ab", "ab"), 0);
}

TEST(CharsetCollation, WildcmpCases) {
    struct Case {
        const char* text;
        const char* pattern;
        // 0 is a match, 1 a plain mismatch, and -1 a mismatch where the text ran out under a
        // wildcard, so that starting further on cannot help. "abc" against "a_" gives 1 because a
        // byte is left over, and "abc" against "%d" gives -1 because no d is ever found.
        int result;
    } cases[] = {
        {"abc", "a%", 0},    {"abc", "%b%", 0},   {"abc", "a_", 1},    {"abc", "", 1},      {"", "%", 0},
        {"", "_", -1},       {"a%", "a\\%", 0},   {"ab", "a\\%", 1},   {"a\\", "a\\", 0},   {"ab", "a\\", 1},
        {"abc", "abc", 0},   {"abc", "_b_", 0},   {"abc", "%c", 0},    {"abc", "%d", -1},   {"abc", "a%%c", 0},
        {"abc", "a%_%c", 0}, {"ab", "a%_%c", -1}, {"a_c", "a\\_c", 0}, {"abc", "a\\_c", 1}, {"abcb", "%b", 0},
    };
    const char* names[] = {"binary", "latin1.latin1_swedish_ci", "latin1.latin1_bin", "utf8.utf8_bin",
                           "latin1.latin1_german2_ci"};
    for (const char* name : names) {
        CharSet* cs = by_name(name);
        for (const Case& c : cases)
            EXPECT_EQ(wild(cs, c.text, c.pattern), c.result)
                << name << " '" << c.text << "' LIKE '" << c.pattern << "'";
    }
    // The weight families fold case; the byte families do not.
    EXPECT_EQ(wild(by_name("latin1.latin1_swedish_ci"), "ABC", "a%"), 0);
    EXPECT_EQ(wild(by_name("latin1.latin1_bin"), "ABC", "a%"), 1);
    EXPECT_EQ(wild(by_name("binary"), "ABC", "a%"), 1);
    // escape 0 means none: the backslash is an ordinary character
    EXPECT_EQ(wild(by_name("binary"), "a%", "a\\%", 0), 1);
    // With no escape character the pattern reads as a, a backslash, then a live '%', so "bc" falls
    // to the wildcard. In the line before, the text has no backslash and fails.
    EXPECT_EQ(wild(by_name("binary"), "a\\bc", "a\\%", 0), 0);
}

namespace {

// Independent LIKE semantics (dynamic programming) over bytes compared exactly.
bool like_ref(const std::string& s, const std::string& p, char esc) {
    struct Tok {
        int kind;  // 0 literal, 1 one, 2 many
        char c;
    };
    // The pattern is first cut into tokens so that the table below needs no knowledge of escapes.
    std::vector<Tok> t;
    for (size_t i = 0; i < p.size(); i++) {
        // An escape with nothing after it fails this test and falls through to the last branch,
        // where it becomes a literal. That is why "a\\" matches itself.
        if (p[i] == esc && i + 1 < p.size()) {
            t.push_back({0, p[++i]});
        } else if (p[i] == '_') {
            t.push_back({1, 0});
        } else if (p[i] == '%') {
            t.push_back({2, 0});
        } else {
            t.push_back({0, p[i]});
        }
    }
    // m[i][j] tells whether the tokens from i on match the text from byte j on. The extra row and
    // column stand for an exhausted pattern and an exhausted text.
    std::vector<std::vector<char>> m(t.size() + 1, std::vector<char>(s.size() + 1, 0));
    // Only an exhausted pattern against an exhausted text matches by itself; the rest of that last
    // row stays 0, so leftover text is a mismatch.
    m[t.size()][s.size()] = 1;
    // Both loops run backwards because a cell reads the row below it and, for '%', the cell to its
    // right in the same row.
    for (int i = (int)t.size() - 1; i >= 0; i--) {
        for (int j = (int)s.size(); j >= 0; j--) {
            bool v = false;
            // A '%' either takes nothing and hands over to the next token, or takes one byte and
            // stays in place. The bound on j is checked before the text or the column j + 1 is
            // read.
            if (t[i].kind == 2) v = m[i + 1][j] || (j < (int)s.size() && m[i][j + 1]);
            else if (j < (int)s.size()) v = (t[i].kind == 1 || t[i].c == s[j]) && m[i + 1][j + 1];
            m[i][j] = v;
        }
    }
    return m[0][0];
}

// The classic recursive matcher over bytes, step by step as the algorithm reads: its
// exact results (0, 1, -1) are what the loop-based matcher must give.
int like_classic(const char* s, const char* se, const char* p, const char* pe, char esc) {
    // This stays -1 until a literal has matched and the pattern goes on, then becomes 1. A '_'
    // that finds no text returns it: "" against "_" gives -1, but "a" against "a_" gives 1.
    int result = -1;
    while (p != pe) {
        // Reading *p needs no bounds check here: the outer loop ensures p is before pe on entry,
        // and the return below leaves as soon as a literal ends the pattern.
        while (*p != '%' && *p != '_') {
            if (*p == esc && p + 1 != pe) p++;
            if (s == se) return 1;
            if (*s++ != *p++) return 1;
            if (p == pe) return s != se ? 1 : 0;
            result = 1;
        }
        if (*p == '_') {
            do {
                if (s == se) return result;
                s++;
            } while (++p < pe && *p == '_');
            if (p == pe) return s != se ? 1 : 0;
        }
        if (*p == '%') {
            // A run of '%' and '_' after the first '%' acts as one '%' plus a minimum length, so
            // each '_' takes one byte at once. For "ab" against "a%_%c" the '_' uses up b, and the
            // c then finds no text and gives -1.
            for (p++; p != pe; p++) {
                if (*p == '%') continue;
                if (*p == '_') {
                    if (s == se) return -1;
                    s++;
                    continue;
                }
                break;
            }
            if (p == pe) return 0;
            if (s == se) return -1;
            // c is the literal that must follow the wildcard run. The loop below jumps from one
            // occurrence of it to the next, and p already points behind it for the recursive call.
            char c = *p;
            if (c == esc && p + 1 != pe) c = *++p;
            p++;
            for (; s != se;) {
                while (s != se && *s != c) s++;
                if (s == se) return -1;
                s++;
                // The rest of the pattern is tried after each occurrence of c. For "abcb" against
                // "%b" the first b leaves "cb" over and gives 1, so the search goes on, and the
                // last b gives 0.
                int r = like_classic(s, se, p, pe, esc);
                // Both 0 and -1 are final, since -1 means that the text ran out and a later start
                // would have even less of it. Only 1 is worth another try.
                if (r <= 0) return r;
                if (s == se || (p != pe && *p == '%')) return -1;
            }
            return -1;
        }
    }
    return s != se ? 1 : 0;
}

}  // namespace

TEST(CharsetCollation, WildcmpAgreesWithAReferenceMatcher) {
    // The fixed seed makes a failing pair come up again on the next run.
    std::mt19937 rng(20261213);
    // The small alphabets make matches, near misses and escapes frequent. The divisors 3 and 5
    // below count the characters without the terminating zero and must change along with these
    // strings.
    const char text_alpha[] = "ab\\";
    const char pat_alpha[] = "ab%_\\";
    CharSet* cs = by_name("latin1.latin1_bin");
    CharSet* u8 = by_name("utf8.utf8_general_ci");
    for (int iter = 0; iter < 20000; iter++) {
        std::string s, p;
        int sl = rng() % 9, pl = rng() % 8;
        for (int i = 0; i < sl; i++) s += text_alpha[rng() % 3];
        for (int i = 0; i < pl; i++) p += pat_alpha[rng() % 5];
        // like_ref knows only match or no match, so the result is compared with 0 first;
        // like_classic then checks that the two kinds of mismatch are told apart as well. The
        // case-folding UTF-8 collation can share the byte-exact reference because the only letters
        // are small a and b.
        bool want = like_ref(s, p, '\\');
        ASSERT_EQ(wild(cs, s, p) == 0, want) << "'" << s << "' LIKE '" << p << "'";
        ASSERT_EQ(wild(cs, s, p), like_classic(s.data(), s.data() + s.size(), p.data(), p.data() + p.size(), '\\'))
            << "'" << s << "' LIKE '" << p << "'";
        ASSERT_EQ(wild(u8, s, p) == 0, want) << "utf8 '" << s << "' LIKE '" << p << "'";
    }
}

TEST(CharsetCollation, WildcmpLongPatternsNeedNoDeepStack) {
    // 200,000 '%' segments would overflow a recursive matcher's stack.
    std::string pattern, text(200000, 'a');
    // Each "%a" uses up exactly one a of the text, so the pattern matches with nothing to spare
    // and any appended b must fail.
    for (int i = 0; i < 200000; i++) pattern += "%a";
    CharSet* cs = by_name("latin1.latin1_bin");
    EXPECT_EQ(wild(cs, text, pattern), 0);
    EXPECT_NE(wild(cs, text, pattern + "b"), 0);
    EXPECT_NE(wild(by_name("utf8.utf8_general_ci"), text, pattern + "%b"), 0);
}

TEST(CharsetCollation, LikeRangeSimple) {
    CharSet* sw = by_name("latin1.latin1_swedish_ci");
    CharSet* bin = by_name("latin1.latin1_bin");
    Range r = like_range(sw, "ab%", 8);
    // With a wildcard the rest of the lower bound is filled with zero bytes and that of the upper
    // bound with the highest byte, and both lengths are the full 8.
    EXPECT_EQ(r.min, std::string("ab") + std::string(6, '\0'));
    EXPECT_EQ(r.max, std::string("ab") + std::string(6, '\xFF'));
    EXPECT_EQ(r.min_len, 8);
    EXPECT_EQ(r.max_len, 8);
    EXPECT_EQ(r.ret, 0);

    r = like_range(bin, "ab%", 8);
    EXPECT_EQ(r.min_len, 2);  // binary sort: the real prefix length
    EXPECT_EQ(r.max_len, 8);

    // Without a wildcard the range is a single value: both bounds are the text filled with blanks,
    // and the lengths count only the 2 real bytes.
    r = like_range(sw, "ab", 8);
    EXPECT_EQ(r.min, "ab      ");
    EXPECT_EQ(r.max, "ab      ");
    EXPECT_EQ(r.min_len, 2);
    EXPECT_EQ(r.max_len, 2);

    r = like_range(sw, "a_c", 4);
    // A '_' does not end the prefix. It puts the lowest byte in one bound and the highest in the
    // other, the c after it is kept, and the blank at the end is not counted in the length of 3.
    // The explicit size 4 keeps the zero byte in the string.
    EXPECT_EQ(r.min, std::string("a\0c ", 4));
    EXPECT_EQ(r.max, std::string("a\xFF"
                                 "c ",
                                 4));
    EXPECT_EQ(r.min_len, 3);

    // The escaped '%' is a literal, so the prefix is the three bytes "a%b" and only the last '%'
    // opens the range.
    r = like_range(sw, "a\\%b%", 6);
    EXPECT_EQ(r.min, std::string("a%b\0\0\0", 6));

    r = like_range(sw, "", 4);
    EXPECT_EQ(r.min, "    ");
    EXPECT_EQ(r.min_len, 0);
    EXPECT_EQ(r.max_len, 0);

    // utf8_bin keeps at most res_len / 3 bytes; a longer literal prefix ranges like '%'
    r = like_range(by_name("utf8.utf8_bin"), "abcdef", 6);
    // 6 / 3 leaves 2 bytes, so "abcdef" is cut to "ab" and the remaining 4 bytes are filled as
    // they would be after a wildcard.
    EXPECT_EQ(r.min, std::string("ab\0\0\0\0", 6));
    EXPECT_EQ(r.max, "ab\xFF\xFF\xFF\xFF");
    EXPECT_EQ(r.min_len, 2);
    EXPECT_EQ(r.max_len, 6);

    // German's highest character is 0xF7
    r = like_range(by_name("latin1.latin1_german2_ci"), "a%", 3);
    EXPECT_EQ(r.max, "a\xF7\xF7");
}

TEST(CharsetCollation, LikeRangeMultiByte) {
    CharSet* u8 = by_name("utf8.utf8_general_ci");
    Range r = like_range(u8, "ab%", 8);
    EXPECT_EQ(r.min, std::string("ab") + std::string(6, '\0'));
    // The upper bound is filled with whole characters, here U+FFFF in three bytes: 2 bytes of
    // prefix and twice 3 make exactly 8.
    EXPECT_EQ(r.max, "ab\xEF\xBF\xBF\xEF\xBF\xBF");
    EXPECT_EQ(r.min_len, 8);
    EXPECT_EQ(r.max_len, 8);

    r = like_range(u8, "ab%", 9);
    // One byte is left after the two fill characters. It cannot hold a third one, so it becomes a
    // blank and the bound stays well-formed UTF-8.
    EXPECT_EQ(r.max, "ab\xEF\xBF\xBF\xEF\xBF\xBF ");

    // the prefix keeps at most res_len / 3 characters
    r = like_range(u8, "abcdef%", 6);
    EXPECT_EQ(r.min.substr(0, 2), "ab");
    EXPECT_EQ(r.min[2], '\0');

    r = like_range(u8, "ab", 6);
    EXPECT_EQ(r.min, "ab    ");
    EXPECT_EQ(r.min_len, 2);

    // a literal prefix longer than the result is cut and ranged like one before a '%':
    // 'abcdefgh' itself (and 'abcdefghz') must lie inside the range
    r = like_range(u8, "abcdefgh", 6);
    EXPECT_EQ(r.min.substr(0, 2), "ab");
    // The 2 kept bytes and one 3-byte fill character make 5, and a blank takes the sixth.
    EXPECT_EQ(r.max, "ab\xEF\xBF\xBF ");
    EXPECT_EQ(r.max_len, 6);
    // an escaped wildcard is literal
    r = like_range(u8, "a\\%%", 6);
    EXPECT_EQ(r.min.substr(0, 2), "a%");
}

TEST(CharsetCollation, NumberParsing) {
    CharSet* cs = by_name("latin1.latin1_swedish_ci");
    // An unsigned parse accepts a minus sign and wraps, so "-1" becomes UINT64_MAX without an
    // error. Overflow clamps to UINT64_MAX with ERANGE but still consumes all the digits. Input
    // without a digit gives EDOM and consumes nothing, not even the blanks or the sign. A digit
    // outside the base ends the number: "102" in base 2 reads "10", which is 2.
    struct Case {
        const char* text;
        int base;
        uint64_t value;
        int err;
        int end;  // bytes consumed
    } cases[] = {
        {"  -1", 10, UINT64_MAX, 0, 4},
        {"99999999999999999999", 10, UINT64_MAX, ERANGE, 20},
        {"+", 10, 0, EDOM, 0},
        {"", 10, 0, EDOM, 0},
        {"   ", 10, 0, EDOM, 0},
        {"  -", 10, 0, EDOM, 0},
        {"ff", 16, 255, 0, 2},
        {"zZ", 36, 35 * 36 + 35, 0, 2},
        {"12abc", 10, 12, 0, 2},
        {"102", 2, 2, 0, 2},
        {"18446744073709551615", 10, UINT64_MAX, 0, 20},
        {"18446744073709551616x", 10, UINT64_MAX, ERANGE, 20},
        {"\t+42 ", 10, 42, 0, 4},
    };
    for (const Case& c : cases) {
        char* end = nullptr;
        // Starting from -1 shows that the slot itself writes 0 on success.
        int err = -1;
        uint64_t v = cs->cset->strntoull(cs, c.text, (int)strlen(c.text), c.base, &end, &err);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
        EXPECT_EQ(end - c.text, c.end) << c.text;
    }
    // the length bounds the scan
    char* end;
    int err;
    EXPECT_EQ(cs->cset->strntoull(cs, "12345", 3, 10, &end, &err), 123u);

    // The signed parse clamps to the limit on the side of the sign. The two limits themselves are
    // valid and leave the error at 0; one step further gives ERANGE.
    struct SCase {
        const char* text;
        int64_t value;
        int err;
    } scases[] = {
        {"-9223372036854775808", INT64_MIN, 0},       {"-9223372036854775809", INT64_MIN, ERANGE},
        {"9223372036854775807", INT64_MAX, 0},        {"9223372036854775808", INT64_MAX, ERANGE},
        {"-99999999999999999999", INT64_MIN, ERANGE}, {" -17", -17, 0},
    };
    for (const SCase& c : scases) {
        int64_t v = cs->cset->strntoll(cs, c.text, (int)strlen(c.text), 10, &end, &err);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
    }
    EXPECT_EQ(cs->cset->strntol(cs, "-2147483649", 11, 10, &end, &err), INT32_MIN);
    EXPECT_EQ(err, ERANGE);
    EXPECT_EQ(cs->cset->strntol(cs, "2147483647", 10, 10, &end, &err), INT32_MAX);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(cs->cset->strntoul(cs, "4294967296", 10, 10, &end, &err), UINT32_MAX);
    EXPECT_EQ(err, ERANGE);
    char out[32];
    // A negative base prints the value as signed and a positive one as unsigned, so -1 in base 10
    // comes out as 2^64 - 1. The returned length bounds the string, and the call fills the buffer
    // before the constructor reads it.
    EXPECT_EQ(std::string(out, cs->cset->longlong10_to_str(cs, out, 32, -10, -42)), "-42");
    EXPECT_EQ(std::string(out, cs->cset->longlong10_to_str(cs, out, 32, 10, -1)), "18446744073709551615");
    // With room for 3 bytes the output "-2147483648" is cut to its first 3 characters.
    EXPECT_EQ(std::string(out, cs->cset->long10_to_str(cs, out, 3, -10, INT32_MIN)), "-21");
    EXPECT_EQ(std::string(out, cs->cset->long10_to_str(cs, out, 32, 10, -1)), "4294967295");
    char num[] = "2.5e3xyz";
    // The length 5 takes in just "2.5e3", and the end pointer must stop there.
    EXPECT_DOUBLE_EQ(cs->cset->strntod(cs, num, 5, &end, &err), 2500.0);
    EXPECT_EQ(end, num + 5);
}

TEST(CharsetCollation, MultiByteCharposCountsPastTheEnd) {
    CharSet* u8 = by_name("utf8.utf8_general_ci");
    std::string two = "\xC3\xA9z";  // 2 characters, 3 bytes
    const char* b = two.data();
    // Asking for more characters than there are gives a position beyond the 3 bytes, so a caller
    // can tell it from the position 3 that means exactly the end of the text.
    EXPECT_EQ(u8->cset->charpos(u8, b, b + two.size(), 3), 3 + 2);
    EXPECT_EQ(u8->cset->charpos(u8, b, b + two.size(), 2), 3);
    EXPECT_EQ(u8->cset->charpos(u8, b, b + two.size(), 1), 2);
    EXPECT_EQ(u8->cset->charpos(u8, b, b + two.size(), 0), 0);
    EXPECT_EQ(u8->cset->numchars(u8, b, b + two.size()), 2);
}

TEST(CharsetCollation, SortKeysOrderLikeTheCollation) {
    const char* names[] = {"latin1.latin1_swedish_ci", "latin1.latin1_german2_ci", "utf8.utf8_general_ci",
                           "latin2.latin2_czech_cs",   "cp1250.cp1250_czech_cs",   "binary"};
    const char* words[] = {"abc", "ABD", "ab", "hrad", "chata", "b", "a b"};
    for (const char* name : names) {
        CharSet* cs = by_name(name);
        for (const char* x : words)
            for (const char* y : words) {
                char kx[64], ky[64];
                cs->coll->strnxfrm(cs, kx, 64, x, (int)strlen(x));
                cs->coll->strnxfrm(cs, ky, 64, y, (int)strlen(y));
                int want = cmpsp(cs, x, y);
                // All 64 bytes of both keys are compared, so the order also depends on how
                // strnxfrm fills the buffer behind a short text.
                int got = sgn(memcmp(kx, ky, 64));
                // Only texts that differ are checked; nothing is demanded of the keys of equal
                // ones.
                if (want != 0) {
                    EXPECT_EQ(got, want) << name << " " << x << " " << y;
                }
            }
    }
}

// The generic multi-byte helpers that the Chinese sets will use, run here over UTF-8's
// ismbchar: multi-byte characters compare by their bytes, single bytes by weight.
TEST(CharsetCollation, GenericMultiByteHelpers) {
    // The set and both of its operation tables are copied to the stack before slots are replaced,
    // so the shared global set stays as it is for other tests. The copies must live as long as mb,
    // which points to them.
    CharSet mb = *om_charset_utf8_general_ci;
    CollationOps coll = *mb.coll;
    coll.wildcmp = om_wildcmp_mb;
    coll.strcasecmp = om_strcasecmp_mb;
    mb.coll = &coll;
    CharsetOps cset = *mb.cset;
    cset.caseup = om_caseup_mb;
    cset.caseup_str = om_caseup_str_mb;
    mb.cset = &cset;

    EXPECT_EQ(wild(&mb, "ABC", "a%"), 0);                 // single bytes by weight
    EXPECT_EQ(wild(&mb, "\xC3\xA9t\xC3\xA9", "_t_"), 0);  // '_' takes a whole character
    EXPECT_NE(wild(&mb, "\xC3\x89", "\xC3\xA9"), 0);      // É and é: different bytes
    EXPECT_EQ(wild(&mb, "x\xE4\xB8\xADy", "%\xE4\xB8\xAD%"), 0);
    EXPECT_NE(wild(&mb, "\xE4\xB8", "\xE4\xB8\xAD"), 0);  // a cut character never equals
    char t[] = "ab\xC3\xA9z";
    EXPECT_EQ(mb.cset->caseup(&mb, t, 5, t, 5), 5);
    EXPECT_STREQ(t, "AB\xC3\x89Z");  // the text functions map through Unicode
    char u[] = "q\xC3\xA9";
    mb.cset->caseup_str(&mb, u);
    EXPECT_STREQ(u, "Q\xC3\xA9");  // name folding leaves multi-byte characters alone
    EXPECT_EQ(mb.coll->strcasecmp(&mb, "aB\xC3\xA9", "Ab\xC3\xA9"), 0);
    EXPECT_NE(mb.coll->strcasecmp(&mb, "a\xC3\xA9", "a\xC3\x89"), 0);
    EXPECT_NE(mb.coll->strcasecmp(&mb, "ab", "abc"), 0);

    CsMatch m[2];
    // The literal is split so that the a after \xA9 is not read as another hexadecimal digit.
    const char* text = "x\xC3\xA9"
                       "abc";
    // The return value is the number of entries filled: the first describes the text before the
    // match, the second the match. Here x and é take 3 bytes but 2 characters, so "ab" lies at
    // bytes 3 to 5.
    EXPECT_EQ(om_instr_mb(&mb, text, 6, "ab", 2, m, 2), 2);
    EXPECT_EQ(m[0].end, 3);     // byte offset
    EXPECT_EQ(m[0].mb_len, 2);  // characters before it
    EXPECT_EQ(m[1].beg, 3);
    EXPECT_EQ(m[1].end, 5);
    EXPECT_EQ(om_instr_mb(&mb, text, 6, "zz", 2, m, 2), 0);
    EXPECT_EQ(om_instr_mb(&mb, text, 6, "", 0, m, 2), 1);
}

// Sort images never contradict the comparison: for every collation that has them, over
// texts that differ in case, accents, trailing blanks, control bytes below a blank, bytes
// above 0x7F, characters past the BMP and malformed bytes, two differing images order the
// texts as strnncollsp does. Equal images may belong to different texts.
TEST(CharsetCollation, SortImagesOrderTextsAsTheComparisonDoes) {
    // An image is two 64-bit words, so lengths of 8, 9, 16 and 17 are included to probe texts that
    // agree over the first 8 or 16 bytes.
    std::vector<std::string> texts = {"",
                                      " ",
                                      "a",
                                      "A",
                                      "a ",
                                      "a\t",
                                      "a\x01",
                                      "ab",
                                      "abcdefgh",
                                      "abcdefghi",
                                      "abcdefgh\t",
                                      "abcdefghijklmnop",
                                      "abcdefghijklmnopq",
                                      "abcdefghijklmno\t",
                                      "abcdefghijklmno\xc3\xa9",
                                      "ABCDEFGHZ",
                                      "name-10",
                                      "name-9",
                                      "name-100  ",
                                      "\xc3\xa9t\xc3\xa9",  // été
                                      "\xc3\x89T\xc3\x89",  // ÉTÉ
                                      "ete",
                                      "\xe4\xb8\xad\xe6\x96\x87",  // 中文
                                      "\xf0\x9f\x98\x80x",         // past the BMP
                                      "\xff\xfe",
                                      "ab\xc3",  // cut in the middle of a character
                                      "\x7f",
                                      "~",
                                      "\x80"};
    std::mt19937 rng(11);
    // The bytes \xc3 and \xa9 sometimes form é and sometimes stand alone or in the wrong order,
    // which mixes valid and malformed text.
    const char alphabet[] = {'a', 'B', ' ', '\t', '\x01', 'z', '\xc3', '\xa9', '-', '0', '\x7f', '\xe4'};
    for (int i = 0; i < 300; i++) {
        std::string t;
        for (int n = int(rng() % 20); n > 0; n--) t += alphabet[rng() % sizeof alphabet];
        texts.push_back(t);
    }
    // Counted so that the test cannot pass by skipping every collation.
    int usable = 0;
    for (int id = 1; id <= SYS_CHARSET_COUNT; id++) {
        CharSet* cs = get_charset_by_id(id);
        if (!cs || !cs_sort_image_usable(cs)) continue;
        usable++;
        SCOPED_TRACE(cs->name);
        // The flag tells whether the text has an image at all. Pairs compare their first member
        // first, so v[0] is the more significant word.
        std::vector<std::pair<bool, std::pair<uint64_t, uint64_t>>> img;
        for (const std::string& t : texts) {
            uint64_t v[2] = {};
            bool ok = cs_sort_image(cs, t.data(), int(t.size()), v);
            img.push_back({ok, {v[0], v[1]}});
        }
        for (size_t a = 0; a < texts.size(); a++)
            for (size_t b = 0; b < texts.size(); b++) {
                // Pairs without two images, or with equal ones, say nothing about the order and
                // are skipped.
                if (!img[a].first || !img[b].first || img[a].second == img[b].second) continue;
                const int want = img[a].second < img[b].second ? -1 : 1;
                ASSERT_EQ(cmpsp(cs, texts[a], texts[b]), want) << "'" << texts[a] << "' against '" << texts[b] << "'";
            }
    }
    // the server's own UTF-8 collation and the byte collations have images
    EXPECT_TRUE(cs_sort_image_usable(om_charset_utf8_general_ci));
    EXPECT_GE(usable, 3);
}
