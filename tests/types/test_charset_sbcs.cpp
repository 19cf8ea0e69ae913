// test_charset_sbcs.cpp: the single-byte entries: binary, the three Latin-1 collations
// (Swedish, binary, German expansion), Latin-2 Czech and code page 1250 Czech.
#include <gtest/gtest.h>

#include <string>

#include "charset_test_util.h"
#include "types/charset.h"

using namespace cstest;

TEST(CharsetSbcs, BinarySet) {
    CharSet* cs = by_name("binary");
    char buf[2];
    EXPECT_EQ(cs->cset->wc_mb(cs, 255, buf, buf + 2), 1);
    EXPECT_EQ((uint8_t)buf[0], 255);
    EXPECT_EQ(cs->cset->wc_mb(cs, 256, buf, buf + 2), 0);
    uint64_t wc;
    EXPECT_EQ(cs->cset->mb_wc(cs, &wc, "\xE9", "\xE9" + 1), 1);
    EXPECT_EQ(wc, 0xE9u);
    char text[] = "abC";
    EXPECT_EQ(cs->cset->caseup(cs, text, 3, text, 3), 3);
    EXPECT_STREQ(text, "abC");
    EXPECT_EQ(cs->cset->lengthsp(cs, "ab  ", 4), 4);
    EXPECT_EQ(cs->pad_char, 0);
}

TEST(CharsetSbcs, Latin1SwedishOrder) {
    CharSet* sw = by_name("latin1.latin1_swedish_ci");
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"\xC4", "Z", 1},      // Ä after Z
        {"\xC4", "\xC6", 0},   // Ä = Æ
        {"\xC5", "\xC4", -1},  // Å before Ä
        {"\xD6", "\xC4", 1},   // Ö after Ä
        {"\xDC", "Y", 0},      // Ü = Y
        {"\xE9", "E", 0},      // é = E
        {"abc", "ABC", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cmpsp(sw, c.a, c.b), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(wild(sw, "\xC9t\xE9", "et_"), 0);
}

TEST(CharsetSbcs, Latin1Conversion) {
    CharSet* l1 = by_name("latin1_swedish_ci");
    uint64_t wc;
    EXPECT_EQ(l1->cset->mb_wc(l1, &wc, "\x80", "\x80" + 1), 1);
    EXPECT_EQ(wc, 0x20ACu);  // euro sign of code page 1252
    EXPECT_EQ(l1->cset->mb_wc(l1, &wc, "\x81", "\x81" + 1), 1);
    EXPECT_EQ(wc, 0x81u);  // unassigned byte: the same code point
    char b;
    EXPECT_EQ(l1->cset->wc_mb(l1, 0x20AC, &b, &b + 1), 1);
    EXPECT_EQ((uint8_t)b, 0x80);
    EXPECT_EQ(l1->cset->wc_mb(l1, 0x2122, &b, &b + 1), 1);  // ™
    EXPECT_EQ((uint8_t)b, 0x99);
    EXPECT_EQ(l1->cset->wc_mb(l1, 0x4E2D, &b, &b + 1), 0);
    EXPECT_EQ(l1->cset->wc_mb(l1, 0x1F600, &b, &b + 1), 0);
    EXPECT_EQ(l1->cset->wc_mb(l1, 0, &b, &b + 1), 1);
}

TEST(CharsetSbcs, GermanExpansion) {
    CharSet* de = by_name("latin1.latin1_german2_ci");
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"M\xFCller", "Mueller", 0},  // Müller = Mueller
        {"Stra\xDF"
         "e",
         "STRASSE", 0},       // Straße = STRASSE
        {"\xC4  ", "AE", 0},  // Ä and blanks = AE
        {"\xC4", "A", 1},
        {"\xC4", "AF", -1},
        {"\xC4", "AE\t", 1},
        {"AE", "\xC4", 0},
        {"\xC0", "A", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cmpsp(de, c.a, c.b), c.sign) << c.a << " " << c.b;
        EXPECT_EQ(cmpsp(de, c.b, c.a), -c.sign) << c.b << " " << c.a;
    }
    EXPECT_EQ(cmp(de, "\xC4", "A"), 1);
    EXPECT_EQ(cmp(de, "\xC4", "A", true), 0);
    EXPECT_EQ(cmp(de, "A", "\xC4"), -1);
    // LIKE does not expand
    EXPECT_NE(wild(de, "Mueller", "M\xFCller"), 0);
    EXPECT_NE(wild(de, "M\xFCller", "Mueller"), 0);
    EXPECT_EQ(wild(de, "M\xDCLLER", "m\xFCller"), 0);
}

TEST(CharsetSbcs, CzechOrder) {
    // both Czech collations: ch is one letter after h
    const char* names[] = {"latin2.latin2_czech_cs", "cp1250.cp1250_czech_cs"};
    const char* ordered[] = {"cena", "hrad", "chata", "ihned"};
    for (const char* name : names) {
        CharSet* cs = by_name(name);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                EXPECT_EQ(cmpsp(cs, ordered[i], ordered[j]), sgn(i - j))
                    << name << " " << ordered[i] << " " << ordered[j];
        EXPECT_EQ(cmpsp(cs, "abc", "abc   "), 0) << name;  // trailing blanks never count
        EXPECT_NE(cmpsp(cs, "abc", "abc\t"), 0) << name;   // a trailing TAB does
        EXPECT_NE(cmpsp(cs, "a", "A"), 0) << name;
        EXPECT_EQ(cmpsp(cs, "A", "b"), -1) << name;
        EXPECT_EQ(cmpsp(cs, "a", "b"), -1) << name;
        EXPECT_EQ(cmpsp(cs, "Chata", "chata"), -cmpsp(cs, "chata", "Chata")) << name;
        EXPECT_EQ(cmpsp(cs, "cx",
                        "\xE8"
                        "aj"),
                  -1)
            << name;  // c < č (0xE8 in both sets)
        EXPECT_EQ(cmpsp(cs,
                        "\xE8"
                        "aj",
                        "da"),
                  -1)
            << name;  // č < d
    }
    CharSet* l2 = by_name("latin2.latin2_czech_cs");
    EXPECT_EQ(cmpsp(l2, "a", "A"), -1);    // small before capital
    EXPECT_EQ(cmpsp(l2, "\xE1", "a"), 1);  // á after a (accent level)
    EXPECT_EQ(cmpsp(l2, "\xE1", "b"), -1);
    // punctuation counts only at the last level
    EXPECT_NE(cmpsp(l2, "ab-c", "abc"), 0);
    EXPECT_EQ(cmpsp(l2, "ab-c", "abd"), -1);
    // words are compared letter-level first, word by word
    EXPECT_EQ(cmpsp(l2, "a b", "a c"), -1);
    EXPECT_EQ(cmp(l2, "abcd", "abc", true), 0);
    CharSet* w = by_name("cp1250.cp1250_czech_cs");
    EXPECT_EQ(cmpsp(w, "A", "a"), -1);    // capital before small at level 2
    EXPECT_EQ(cmpsp(w, "\xC1", "A"), 1);  // Á after A only at the second level
    EXPECT_EQ(cmpsp(w, "\xC1", "b"), -1);
}

TEST(CharsetSbcs, CzechLikeRanges) {
    CharSet* l2 = by_name("latin2.latin2_czech_cs");
    Range r = like_range(l2, "ab%", 8);
    EXPECT_EQ(r.min, "ab      ");
    EXPECT_EQ(r.max, "ab999999");
    EXPECT_EQ(r.min_len, 8);
    EXPECT_EQ(r.max_len, 8);
    r = like_range(l2, "cd%", 4);  // c ends the prefix
    EXPECT_EQ(r.min, "    ");
    EXPECT_EQ(r.max, "9999");
    r = like_range(l2, "a-b%", 4);  // ignored at the letter level
    EXPECT_EQ(r.min, "ab  ");
    // LIKE itself is exact in latin2_czech_cs
    EXPECT_EQ(wild(l2, "abc", "a%"), 0);
    EXPECT_NE(wild(l2, "ABC", "a%"), 0);

    CharSet* w = by_name("cp1250.cp1250_czech_cs");
    r = like_range(w, "ac%", 6);
    EXPECT_EQ(r.min, "ac    ");
    EXPECT_EQ(r.max, std::string("ai") + std::string(4, '\xFF'));
    EXPECT_EQ(r.min_len, 6);
    EXPECT_EQ(r.max_len, 6);
    EXPECT_EQ(r.ret, 0);
    r = like_range(w, "  %", 4);
    EXPECT_EQ(r.ret, 1);
    r = like_range(w, "%", 4);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(r.min, "    ");
    EXPECT_EQ(wild(w, "abc", "a%"), 0);
    EXPECT_NE(wild(w, "ABC", "a%"), 0);
}

TEST(CharsetSbcs, CodePageCaseAndConversion) {
    CharSet* l2 = by_name("latin2.latin2_czech_cs");
    char t[] = "\xB1\xB3\xE8\xF0";  // ą ł č đ
    l2->cset->caseup_str(l2, t);
    EXPECT_STREQ(t, "\xA1\xA3\xC8\xD0");  // Ą Ł Č Đ
    l2->cset->casedn_str(l2, t);
    EXPECT_STREQ(t, "\xB1\xB3\xE8\xF0");
    uint64_t wc;
    EXPECT_EQ(l2->cset->mb_wc(l2, &wc, "\x85", "\x85" + 1), -1);  // 0x7F-0x9F unmapped
    EXPECT_EQ(l2->cset->mb_wc(l2, &wc, "\xE8", "\xE8" + 1), 1);
    EXPECT_EQ(wc, 0x10Du);
    char b;
    EXPECT_EQ(l2->cset->wc_mb(l2, 0x10D, &b, &b + 1), 1);
    EXPECT_EQ((uint8_t)b, 0xE8);
    EXPECT_EQ(l2->cset->wc_mb(l2, 0x2C7, &b, &b + 1), 1);  // ˇ
    EXPECT_EQ((uint8_t)b, 0xB7);
    EXPECT_EQ(l2->cset->wc_mb(l2, 0x20AC, &b, &b + 1), 0);

    CharSet* w = by_name("cp1250.cp1250_czech_cs");
    char u[] = "\xDF\x9A\xB9";  // ß š ą
    w->cset->caseup_str(w, u);
    EXPECT_STREQ(u, "\xDF\x8A\xA5");  // ß keeps its form
    EXPECT_EQ(w->cset->mb_wc(w, &wc, "\x98", "\x98" + 1), -1);
    EXPECT_EQ(w->cset->wc_mb(w, 0x20AC, &b, &b + 1), 1);
    EXPECT_EQ((uint8_t)b, 0x80);
    EXPECT_EQ(w->cset->wc_mb(w, 0x2122, &b, &b + 1), 1);
    EXPECT_EQ((uint8_t)b, 0x99);
}

// The text functions of Latin-1 map every pair of code page 1252 (š ž œ ÿ beside the
// Latin-1 letters); name folding keeps core's table, so stored names still match.
TEST(CharsetSbcs, Latin1TextCaseMapsEveryPair) {
    CharSet* l1 = by_name("latin1.latin1_swedish_ci");
    std::string lower = "\x9A\x9E\x9C\xFF\xE9\xDF\xB5"
                        "a";  // š ž œ ÿ é ß µ a
    std::string upper(lower.size(), '\0');
    ASSERT_EQ(l1->cset->caseup(l1, lower.data(), (int)lower.size(), upper.data(), (int)upper.size()),
              (int)lower.size());
    EXPECT_EQ(upper, "\x8A\x8E\x8C\x9F\xC9\xDF\xB5"
                     "A");  // ß and µ have no capital here
    std::string back(upper.size(), '\0');
    ASSERT_EQ(l1->cset->casedn(l1, upper.data(), (int)upper.size(), back.data(), (int)back.size()), (int)upper.size());
    EXPECT_EQ(back, "\x9A\x9E\x9C\xFF\xE9\xDF\xB5"
                    "a");
    char name[] = "\x9A\xE9";
    l1->cset->caseup_str(l1, name);
    EXPECT_STREQ(name, "\x9A\xC9");
    EXPECT_EQ(l1->cset->caseup(l1, lower.data(), 3, upper.data(), 2), -1);  // too little room
}
