// test_charset_utf8.cpp: the UTF-8 decoder and encoder, Unicode case mapping and the
// utf8_general_ci / utf8_bin collations.
#include <gtest/gtest.h>

#include <string>

#include "charset_test_util.h"
#include "types/charset.h"

using namespace cstest;

TEST(CharsetUtf8, Decode) {
    CharSet* cs = om_charset_utf8_general_ci;
    struct Case {
        std::string bytes;
        int result;
        uint64_t wc;
    } cases[] = {
        {"A", 1, 'A'},
        {"\xC3\xA9", 2, 0xE9},
        {"\xC0\x80", 0, 0},  // overlong NUL
        {"\xC1\xBF", 0, 0},
        {"\xE0\x80\x80", 0, 0},  // overlong
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xED\xA0\x80", 3, 0xD800},  // surrogates are not rejected
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
        {"\xF8\x88\x80\x80\x80", 5, 0x200000},
        {"\xF8\x87\xBF\xBF\xBF", 0, 0},
        {"\xFC\x84\x80\x80\x80\x80", 6, 0x4000000},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 0x7FFFFFFF},
        {"\xFE", 0, 0},
        {"\xFF", 0, 0},
        {"\x80", 0, 0},
        {"\xE4\xB8", -103, 0},  // truncated: 3 bytes needed
        {"\xC3", -102, 0},
        {"\xF0\x9F\x98", -104, 0},
        {"\xE4\x41\xB8", 0, 0},  // not a continuation byte
        {"", -101, 0},
    };
    for (const Case& c : cases) {
        uint64_t wc = 0;
        const char* p = c.bytes.data();
        int r = cs->cset->mb_wc(cs, &wc, p, p + c.bytes.size());
        EXPECT_EQ(r, c.result) << testing::PrintToString(c.bytes);
        if (r > 0) {
            EXPECT_EQ(wc, c.wc) << testing::PrintToString(c.bytes);
        }
    }
}

TEST(CharsetUtf8, EncodeRoundTripsAndReportsRoom) {
    CharSet* cs = om_charset_utf8_general_ci;
    const uint64_t points[] = {0,       0x7F,     0x80,     0x7FF,     0x800,     0xFFFF,
                               0x10000, 0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF};
    int lens[] = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    for (size_t i = 0; i < sizeof points / sizeof points[0]; i++) {
        char buf[8];
        int n = cs->cset->wc_mb(cs, points[i], buf, buf + 8);
        ASSERT_EQ(n, lens[i]) << points[i];
        uint64_t back;
        EXPECT_EQ(cs->cset->mb_wc(cs, &back, buf, buf + n), n);
        EXPECT_EQ(back, points[i]);
        if (n > 1) {
            EXPECT_EQ(cs->cset->wc_mb(cs, points[i], buf, buf + n - 1), -100 - n);
        }
    }
    char buf[8];
    EXPECT_EQ(cs->cset->wc_mb(cs, 0x80000000u, buf, buf + 8), 0);
    EXPECT_EQ(cs->cset->wc_mb(cs, 'a', buf, buf), -101);
}

TEST(CharsetUtf8, CaseMapping) {
    CharSet* cs = om_charset_utf8_general_ci;
    struct Case {
        bool up;
        std::string in, out;
    } cases[] = {
        {true,
         "stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E"},                                // ß has no single upper case
        {false, "\xC4\xB0x", "ix"},           // İ -> i shortens by one byte
        {true, "\xC4\xB1", "I"},              // ı -> I
        {true, "\xC5\xBF", "S"},              // ſ -> S
        {false, "\xE2\x84\xAA", "k"},         // KELVIN SIGN -> k
        {false, "\xE2\x84\xA6", "\xCF\x89"},  // OHM SIGN -> ω
        {true,
         "ab\xFF"
         "cd",
         "AB\xFF"
         "CD"},  // bytes that do not decode are copied, the rest still mapped
        {true, "\xFF\xFE", "\xFF\xFE"},
        {true, "a\xC3", "A\xC3"},                                 // a sequence cut short at the end
        {false, "\x80Q\xC0\x80Z", "\x80q\xC0\x80z"},              // a lone continuation, an overlong form
        {false, "\xED\xA0\x80\xC3\x89", "\xED\xA0\x80\xC3\xA9"},  // a surrogate decodes
        {true, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},           // above the BMP: itself
        {true, "\xCF\x82", "\xCE\xA3"},                           // ς -> Σ
        {false, "\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},          // ÀÉ -> àé
        {true, "\xEF\xBD\x81", "\xEF\xBC\xA1"},                   // fullwidth a -> A
    };
    for (const Case& c : cases) {
        std::string buf = c.in;
        int len = (int)buf.size();
        int n = c.up ? cs->cset->caseup(cs, buf.data(), len, buf.data(), len)
                     : cs->cset->casedn(cs, buf.data(), len, buf.data(), len);
        EXPECT_EQ(buf.substr(0, n), c.out) << testing::PrintToString(c.in);
        std::string z = c.in;
        if (c.up) cs->cset->caseup_str(cs, z.data());
        else cs->cset->casedn_str(cs, z.data());
        EXPECT_EQ(std::string(z.c_str()), c.out);
    }
    // a short destination is reported, never a cut result
    char src[] = "\xC3\xA9\xC3\xA9";
    char dst[3];
    EXPECT_EQ(cs->cset->caseup(cs, src, 4, dst, 3), -1);
}

// UPPER, LOWER and INITCAP map every simple case pair of Unicode, also where the partner
// is longer in UTF-8 or lies above the BMP; name folding (identifiers in the catalog)
// keeps its never-longer pages, so stored names still match.
TEST(CharsetUtf8, TextCaseMapsEveryPair) {
    CharSet* cs = om_charset_utf8_general_ci;
    struct Case {
        bool up;
        const char* in;
        const char* out;   // caseup/casedn
        const char* name;  // caseup_str/casedn_str
    } cases[] = {
        {true, "\xC3\xA4\xC3\xA9\xC3\xB6\xC3\xBC", "\xC3\x84\xC3\x89\xC3\x96\xC3\x9C",
         "\xC3\x84\xC3\x89\xC3\x96\xC3\x9C"},
        {true, "x\xC9\x90y", "X\xE2\xB1\xAFY", "X\xC9\x90Y"},                // ɐ -> Ɐ: 2 bytes to 3
        {false, "\xE2\xB1\xAF", "\xC9\x90", "\xE2\xB1\xAF"},                 // Ɐ -> ɐ: 3 bytes to 2
        {false, "\xC8\xBA", "\xE2\xB1\xA5", "\xC8\xBA"},                     // Ⱥ -> ⱥ
        {true, "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, above the BMP
        {true, "\xE1\x8F\xB8", "\xE1\x8F\xB0", "\xE1\x8F\xB8"},              // Cherokee ᏸ -> Ᏸ
        {false, "\xE1\x82\xA0", "\xE2\xB4\x80", "\xE1\x82\xA0"},             // Georgian Ⴀ -> ⴀ
        {true, "a\xFF\xC9\x90", "A\xFF\xE2\xB1\xAF", "A\xFF\xC9\x90"},       // a byte that does not decode stays
    };
    for (const Case& c : cases) {
        std::string in = c.in;
        std::string out(in.size() * cs->caseup_multiply, '\0');
        int n = c.up ? cs->cset->caseup(cs, in.data(), (int)in.size(), out.data(), (int)out.size())
                     : cs->cset->casedn(cs, in.data(), (int)in.size(), out.data(), (int)out.size());
        ASSERT_GE(n, 0) << c.in;
        EXPECT_EQ(out.substr(0, n), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(in, c.in);  // the source is only read
        std::string z = c.in;
        if (c.up) cs->cset->caseup_str(cs, z.data());
        else cs->cset->casedn_str(cs, z.data());
        EXPECT_EQ(std::string(z.c_str()), c.name) << testing::PrintToString(c.in);
    }
    // the room a grown text needs, exactly
    std::string grow = "\xC9\x90\xC9\x90";
    char small[5], enough[6];
    EXPECT_EQ(cs->cset->caseup(cs, grow.data(), 4, small, 5), -1);
    EXPECT_EQ(cs->cset->caseup(cs, grow.data(), 4, enough, 6), 6);
}

TEST(CharsetUtf8, GeneralCollationFoldsCaseAndAccents) {
    CharSet* ci = om_charset_utf8_general_ci;
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"abc", "ABC ", 0},
        {"\xC3\xA9", "E", 0},  // é = E
        {"A", "a", 0},
        {"A", "\xC3\x80", 0},         // À
        {"\xC3\xA0", "\xC3\x80", 0},  // à = À
        {"a\t", "a", -1},
        {"\xC4\xB1", "I", 0},  // ı weighs I
        {"stra\xC3\x9F"
         "e",
         "strasse", 1},  // ß weighs itself, after s
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD  ", 0},
        {"b", "\xC3\xA0", 1},
        {"ab\xFF", "ab\xFF", 0},  // malformed: bytewise from there
        {"ab\xFF", "ab\xFE", 1},
        {"a\xF0\x9F\x98\x80", "A\xF0\x9F\x98\x80", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cmpsp(ci, c.a, c.b), c.sign) << c.a << " / " << c.b;
    EXPECT_EQ(cmp(ci, "abc", "ABC "), -1);
    EXPECT_EQ(cmp(ci, "abcd", "ABC", true), 0);
}

TEST(CharsetUtf8, GeneralLike) {
    CharSet* ci = om_charset_utf8_general_ci;
    struct Case {
        const char* text;
        const char* pattern;
        int result;
    } cases[] = {
        {"\xC3\x80"
         "BC",
         "a%", 0},         // ÀBC LIKE 'a%'
        {"ab", "ab_", 1},  // '_' meeting the end gives 1
        {"", "_", 1},
        {"ab", "%_%_%_", 1},
        {"\xE4\xB8\xAD\xE6\x96\x87", "_\xE6\x96\x87", 0},  // '_' takes a whole character
        {"\xE4\xB8\xAD\xE6\x96\x87", "__", 0},
        {"\xE4\xB8\xAD\xE6\x96\x87", "___", 1},
        {"ab\xFF", "ab%", 0},
        {"ab\xFF", "%\xFF", 1},  // a byte that does not decode gives 1
        {"\xFF", "_", 1},
        {"x%y", "x\\%y", 0},
        {"STRASSE", "stras%", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(wild(ci, c.text, c.pattern), c.result) << c.text << " LIKE " << c.pattern;
}

TEST(CharsetUtf8, BinaryCollationAndCharacterHelpers) {
    CharSet* bin = by_name("utf8.utf8_bin");
    EXPECT_NE(cmpsp(bin, "a", "A"), 0);
    EXPECT_EQ(cmpsp(bin, "a", "a  "), 0);
    EXPECT_EQ(wild(bin, "ABC", "a%"), 1);
    EXPECT_EQ(wild(bin, "\xC3\xA9t\xC3\xA9", "_t_"), 0);
    std::string e = "\xC3\xA9";
    EXPECT_EQ(bin->cset->ismbchar(bin, e.data(), e.data() + 2), 2);
    const char* a = "a";
    EXPECT_EQ(bin->cset->ismbchar(bin, a, a + 1), 0);
    EXPECT_EQ(bin->cset->ismbchar(bin, e.data(), e.data() + 1), 0);  // cut by the end

    // 10 bytes holding 4 characters: a, é, 中, U+1D11E
    std::string t = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9D\x84\x9E";
    ASSERT_EQ(t.size(), 10u);
    const char* b = t.data();
    CharSet* ci = om_charset_utf8_general_ci;
    EXPECT_EQ(ci->cset->numchars(ci, b, b + 10), 4);
    EXPECT_EQ(strnlen(ci, b, 10, 3), 6);
    EXPECT_EQ(strnlen(ci, b, 10, 9), 10);
    int err = 5;
    EXPECT_EQ(ci->cset->well_formed_len(ci, b, b + 10, 2, &err), 3);
    EXPECT_EQ(err, 0);
    std::string bad = "ab\xFF"
                      "cd";
    EXPECT_EQ(ci->cset->well_formed_len(ci, bad.data(), bad.data() + 5, 100, &err), 2);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(strwlen(ci, bad.data(), 5), 2);
    EXPECT_EQ(ci->cset->numcells(ci, "a\xE4\xB8\xAD", "a\xE4\xB8\xAD" + 4), 3);
    EXPECT_EQ(ci->coll->strnxfrmlen(ci, 3), 2);
}
