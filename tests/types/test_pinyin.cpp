// test_pinyin.cpp: PINYIN and PINYIN1 in the GBK family, Big5 and other character sets:
// the fixed readings, spacing, unconverted bytes and the generated tables' shape.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "registry_routines.h"
#include "text_test_util.h"
#include "types/strfn/strfn.h"

using namespace texttest;

namespace {

// The string is built from p and the length n that strconv reports, so the result does not depend
// on a closing NUL.
std::string in_set(const char* set, const char* utf8) {
    int n;
    char* p = strconv(om_charset_utf8_general_ci, load_charset(set), utf8, 0, nullptr, 0, &n);
    return std::string(p, n);
}

// Calls the routine directly on one text cell. The bytes are read in the character set of the
// CsScope alive at the call, so callers open the scope first.
std::string py(void (*fn)(OMVar*, OMVar*), const std::string& text) {
    OMVar a = txt(text), r{};
    fn(&a, &r);
    return str(r);
}

}  // namespace

TEST(Pinyin, GbkFamilyAndBig5) {
    for (const char* set : {"gbk", "gb2312", "gb18030", "big5"}) {
        CsScope cs(set);
        SCOPED_TRACE(set);
        EXPECT_EQ(py(str_to_py, in_set(set, "中文")), "zhongwen");
        EXPECT_EQ(py(str_to_py1, in_set(set, "中文")), "zhong wen ");
        EXPECT_EQ(py(str_to_py, in_set(set, "abc中")), "abczhong");
        EXPECT_EQ(py(str_to_py1, in_set(set, "abc中")), "abc zhong ");
        // PINYIN1 ends each reading with a blank and also puts one between unconverted text and a
        // following reading: "a", " ", "zhong", " ", "b".
        EXPECT_EQ(py(str_to_py1, in_set(set, "a中b")), "a zhong b");
        EXPECT_EQ(py(str_to_py, ""), "");
    }
    CsScope cs("gbk");
    struct Row {
        const char* bytes;
        const char* out;
    } rows[] = {
        {"\xB0\xA1", "a"},
        {"\xB0\xA3", "ai"},
        {"\xD6\xD0", "zhong"},
        {"\xCE\xC4", "wen"},
        {"\xB1\xF5", "BIN"},
        {"\xA1\xA1", "\xA1\xA1"},
        {"x\xD6", "x\xD6"},  // a lone lead byte at the end stays
        {"\xD6\x30\xD6\xD0", "\xD6"
                             "0zhong"},            // no trail: the lead alone is copied
        {"\x81\x30\x81\x30", "\x81\x30\x81\x30"},  // a four-byte GB18030 code passes
    };
    for (const Row& r : rows) EXPECT_EQ(py(str_to_py, r.bytes), r.out) << r.out;
    // An unconverted two-byte character is spaced like ASCII text: one blank before the reading
    // that follows it.
    EXPECT_EQ(py(str_to_py1, "\xA1\xA1\xD6\xD0"), "\xA1\xA1 zhong ");
    CsScope b5("big5");
    // Big5 second bytes lie in two ranges, 0x40-0x7E and 0xA1-0xFE; the rows take both ends of the
    // first and the last byte of the second.
    struct Row5 {
        const char* bytes;
        const char* out;
    } rows5[] = {{"\xA4\x40", "yi"}, {"\xA4\xA4", "zhong"}, {"\xA4\x7E", "cai"}, {"\xA4\xFE", "bing"}};
    for (const Row5& r : rows5) EXPECT_EQ(py(str_to_py, r.bytes), r.out) << r.out;
}

TEST(Pinyin, OtherSetsReturnTheArgument) {
    for (const char* set : {"utf8", "latin1", "gb13000"}) {
        CsScope cs(set);
        OMVar a = txt("中文 and more text"), r{};
        str_to_py(&a, &r);
        EXPECT_EQ(str(r), "中文 and more text") << set;
        // Equal bytes would also pass for a copy; only the same address shows that none was made.
        EXPECT_EQ(var_data(&r), var_data(&a)) << set;  // a view of the argument
    }
    CsScope cs("gbk");
    OMVar n = tnull(), r{};
    str_to_py1(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
}

TEST(Pinyin, TablesHoldLowerCaseReadingsOfAtMost16Bytes) {
    int set = 0;
    for (const char* const* tab : {gb_py, big_py}) {
        // Entries are lead bytes times second bytes: GBK has 0x81-0xFE (126) by 0x40-0xFE without
        // 0x7F (190); for Big5 the second bytes number 63 + 94 = 157.
        int n_entries = tab == gb_py ? 126 * 190 : 94 * 157;
        for (int i = 0; i < n_entries; i++) {
            const char* t = tab[i];
            if (!t) continue;
            set++;
            std::string s(t);
            ASSERT_FALSE(s.empty());
            ASSERT_LE(s.size(), 16u) << s;
            // blank-separated words of lower-case letters, or "BIN"
            size_t b = 0;
            // With <=, a trailing blank is caught too: for "a " the second pass starts at b = 2,
            // the size, and finds an empty word.
            while (b <= s.size()) {
                size_t e = s.find(' ', b);
                if (e == std::string::npos) e = s.size();
                std::string w = s.substr(b, e - b);
                ASSERT_FALSE(w.empty()) << s;
                if (w != "BIN") {
                    for (char c : w) {
                        ASSERT_TRUE(c >= 'a' && c <= 'z') << s;
                    }
                }
                b = e + 1;
            }
        }
    }
    // Null entries are skipped above, so a mostly empty table would pass unnoticed without this
    // floor; both tables together have 23940 + 14758 = 38698 slots.
    EXPECT_GT(set, 33000);
}
