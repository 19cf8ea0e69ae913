// test_chinese.cpp: the GBK, GB2312, Big5 and GB18030 character sets: fixed mapping rows,
// malformed input, the gbk_chinese_ci order table, comparisons and LIKE ranges, and a
// round trip of every mapped character checked against glibc's iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "charset_test_util.h"
#include "types/charset.h"
#include "types/charset/charset_int.h"

using namespace cstest;

namespace {

struct Dec {
    int ret;
    uint64_t wc;
};

Dec mb_wc(const CharSet* cs, const std::string& s) {
    Dec d{0, 0};
    d.ret = cs->cset->mb_wc(cs, &d.wc, s.data(), s.data() + s.size());
    return d;
}

// Encodes wc with `room` bytes available; returns the result and the bytes written.
std::pair<int, std::string> wc_mb(const CharSet* cs, uint64_t wc, int room = 8) {
    char buf[8] = {};
    int r = cs->cset->wc_mb(cs, wc, buf, buf + room);
    return {r, std::string(buf, r > 0 ? r : 0)};
}

int ismb(const CharSet* cs, const std::string& s) { return cs->cset->ismbchar(cs, s.data(), s.data() + s.size()); }

std::pair<int, int> wfl(const CharSet* cs, const std::string& s) {
    int err = -1;
    int n = cs->cset->well_formed_len(cs, s.data(), s.data() + s.size(), 100, &err);
    return {n, err};
}

std::string code_bytes(uint32_t code) {
    std::string s;
    for (int sh = 24; sh >= 0; sh -= 8)
        if (code >> sh || sh == 0) s += (char)(code >> sh);
    return s;
}

std::string utf8_of(uint32_t u) {
    std::string s;
    if (u < 0x80) {
        s += (char)u;
    } else if (u < 0x800) {
        s += (char)(0xC0 | u >> 6);
        s += (char)(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        s += (char)(0xE0 | u >> 12);
        s += (char)(0x80 | (u >> 6 & 0x3F));
        s += (char)(0x80 | (u & 0x3F));
    } else {
        s += (char)(0xF0 | u >> 18);
        s += (char)(0x80 | (u >> 12 & 0x3F));
        s += (char)(0x80 | (u >> 6 & 0x3F));
        s += (char)(0x80 | (u & 0x3F));
    }
    return s;
}

// glibc's decoding of one code, 0 when it has none.
uint32_t iconv_decode(iconv_t cd, const std::string& in) {
    char out[16];
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size(), ol = sizeof out;
    char* op = out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || il || sizeof out - ol != 4) return 0;
    const uint8_t* u = (const uint8_t*)out;
    return (uint32_t)u[0] << 24 | u[1] << 16 | u[2] << 8 | u[3];
}

CharSet* gbk() { return by_name("gbk.gbk_chinese_ci"); }
CharSet* gb2312() { return by_name("gb2312.gb2312_chinese_ci"); }
CharSet* big5() { return by_name("big5.big5_chinese_ci"); }
CharSet* gb18030() { return by_name("gb18030.gb18030_chinese_ci"); }

}  // namespace

TEST(ChineseSets, FixedRowsDecodeAndEncode) {
    struct Row {
        CharSet* cs;
        uint32_t code;
        uint32_t uni;
    } rows[] = {
        {gbk(), 0x8140, 0x4E02},       {gbk(), 0xA1A1, 0x3000},         {gbk(), 0xB0A1, 0x554A},
        {gbk(), 0xFE4F, 0xFA29},       {gb2312(), 0xA1A1, 0x3000},      {gb2312(), 0xA3C1, 0xFF21},
        {gb2312(), 0xB0A1, 0x554A},    {big5(), 0xA140, 0x3000},        {big5(), 0xA440, 0x4E00},
        {big5(), 0xC940, 0x4E42},      {big5(), 0xF9D5, 0x9F98},        {big5(), 0xA1C0, 0x32A3},
        {gb18030(), 0x8140, 0x4E02},   {gb18030(), 0xB0A1, 0x554A},     {gb18030(), 0xA3A0, 0xE5E5},
        {gb18030(), 0x81308130, 0x80}, {gb18030(), 0x8431A438, 0xFFFE}, {gb18030(), 0x90308130, 0x10000},
    };
    for (const Row& r : rows) {
        std::string b = code_bytes(r.code);
        Dec d = mb_wc(r.cs, b);
        EXPECT_EQ(d.ret, (int)b.size()) << r.cs->name << " " << std::hex << r.code;
        EXPECT_EQ(d.wc, r.uni) << r.cs->name << " " << std::hex << r.code;
        auto e = wc_mb(r.cs, r.uni);
        EXPECT_EQ(e.first, (int)b.size()) << r.cs->name << " U+" << std::hex << r.uni;
        EXPECT_EQ(e.second, b) << r.cs->name << " U+" << std::hex << r.uni;
    }
    // decodes, but has no encoding back (the encode table ends at U+FFFE)
    Dec d = mb_wc(gb18030(), "\x84\x31\xA4\x39");
    EXPECT_EQ(d.ret, 4);
    EXPECT_EQ(d.wc, 0xFFFFu);
    EXPECT_EQ(wc_mb(gb18030(), 0xFFFF).first, 0);
    // no GB2312 code; the Big5 ideograph of two codes encodes to the ideograph row
    EXPECT_EQ(wc_mb(gb2312(), 0x4E02).first, 0);
    EXPECT_EQ(wc_mb(big5(), 0x5341).second, "\xA4\x51");
    EXPECT_EQ(mb_wc(big5(), "\xA2\xCC").wc, 0x5341u);
}

TEST(ChineseSets, MalformedAndShortInput) {
    struct Row {
        CharSet* cs;
        std::string text;
        int ismb, mbwc, wfl_len, wfl_err;
    } rows[] = {
        {gbk(), "\x81\x40", 2, 2, 2, 0},
        {gbk(), "\x81\x7F", 0, -2, 0, 1},     // 0x7F is no trail byte
        {gbk(), "a\x81", 0, 1, 1, 1},         // lone lead at the end (mb_wc reads 'a')
        {gbk(), "\x80\x40", 0, -2, 0, 1},     // 0x80 is no lead byte
        {gb2312(), "\xA1\x21", 0, -2, 0, 1},  // the second byte is ASCII '!'
        {gb2312(), "\xF8\xA1", 0, -2, 0, 1},  // beyond the last lead byte
        {big5(), "\xA1\x80", 0, -2, 0, 1},    // no Big5 trail byte
        {gb18030(), "\x81\x40", 2, 2, 2, 0},
        {gb18030(), "\x81\x30\x81\x30", 4, 4, 4, 0},
        {gb18030(), "\x81\x30\x81", 0, -102, 0, 1},    // four-byte code cut short
        {gb18030(), "\x84\x31\xA5\x30", 4, -2, 4, 0},  // beyond the table
        {gb18030(), "\x85\x30\x81\x30", 4, -2, 4, 0},
        {gb18030(), "\xE3\x32\x9A\x35", 4, 4, 4, 0},   // U+10FFFF, the last code point
        {gb18030(), "\xE3\x32\x9A\x36", 4, -2, 4, 0},  // would be U+110000: no character
        {gb18030(), "\xFE\x39\xFE\x39", 4, -2, 4, 0},  // the highest four-byte form
        {gb18030(), "\x81\x30\x20\x30", 0, -102, 0, 1},
        {gb18030(), "\xFF\x40", 0, -2, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.cs->name) + " row of " + std::to_string(r.text.size()));
        EXPECT_EQ(ismb(r.cs, r.text), r.ismb);
        if (r.text[0] != 'a') {
            EXPECT_EQ(mb_wc(r.cs, r.text).ret, r.mbwc);
        }
        auto w = wfl(r.cs, r.text);
        EXPECT_EQ(w.first, r.wfl_len);
        EXPECT_EQ(w.second, r.wfl_err);
    }
    // a lone lead byte needs a second byte
    for (CharSet* cs : {gbk(), gb2312(), big5(), gb18030()}) {
        EXPECT_EQ(mb_wc(cs, "\xB0").ret, -102) << cs->name;
        EXPECT_EQ(mb_wc(cs, "").ret, -101) << cs->name;
        EXPECT_EQ(wc_mb(cs, 0x554A, 0).first, -101) << cs->name;
    }
    EXPECT_EQ(wc_mb(gbk(), 0x554A, 1).first, -102);
    EXPECT_EQ(wc_mb(big5(), 0x4E00, 1).first, -101);
    EXPECT_EQ(wc_mb(gb18030(), 0x80, 3).first, -102);
    EXPECT_EQ(wc_mb(gb18030(), 0x10FFFF).first, 4);
    EXPECT_EQ(wc_mb(gb18030(), 0x166000).first, 0);  // first byte would pass 0xFE
    EXPECT_EQ(wc_mb(gb18030(), 0x110000).first, 0);  // past Unicode: no code
    EXPECT_EQ(mb_wc(gb18030(), "\xE3\x32\x9A\x35").wc, 0x10FFFFu);
    // codes past U+10FFFF never reach another set as bytes that set cannot read
    CharSet* u8 = by_name("utf8.utf8_general_ci");
    int out_len = -1;
    char* out = strconv(gb18030(), u8, "a\xE3\x32\x9A\x36\xFE\x39\xFE\x39" "b", 10, nullptr, 0, &out_len);
    EXPECT_EQ(std::string(out, out_len), "ab");
    // charpos past the end: the byte length plus 2
    std::string t = "\xD6\xD0\xCE\xC4";
    EXPECT_EQ(gbk()->cset->charpos(gbk(), t.data(), t.data() + 4, 3), 6);
    EXPECT_EQ(gbk()->cset->numchars(gbk(), t.data(), t.data() + 4), 2);
}

TEST(ChineseSets, GbkOrderTable) {
    std::vector<uint16_t> v(om_gbk_order, om_gbk_order + 23940);
    std::sort(v.begin(), v.end());
    for (int i = 0; i < 23940; i++) ASSERT_EQ(v[i], i);
    auto idx = [](unsigned code) {
        unsigned lead = code >> 8, tr = code & 0xFF;
        return (lead - 0x81) * 190 + (tr < 0x7F ? tr - 0x40 : tr - 0x41);
    };
    struct Row {
        unsigned code;
        int order;
    } rows[] = {{0xA1A1, 11},   {0xA3B0, 340},  {0xA3C1, 432},  {0xB0A1, 852},   {0xB0A2, 851},
                {0xB0C5, 1058}, {0x8140, 8653}, {0xFE4F, 3521}, {0xA140, 23007}, {0xFEFE, 23006}};
    for (const Row& r : rows) EXPECT_EQ(om_gbk_order[idx(r.code)], r.order) << std::hex << r.code;
}

TEST(ChineseSets, Comparisons) {
    CharSet* g = gbk();
    EXPECT_EQ(cmpsp(g, "\xB0\xA2", "\xB0\xA1"), -1);  // by the order table, not the code
    EXPECT_EQ(cmp(g, "\xB0\xA2", "\xB0\xA1"), -1);
    EXPECT_EQ(cmpsp(by_name("gbk.gbk_bin"), "\xB0\xA2", "\xB0\xA1"), 1);
    EXPECT_EQ(cmpsp(g, "abc", "ABC  "), 0);
    EXPECT_EQ(cmpsp(g, "ab\t", "ab"), -1);
    EXPECT_EQ(cmp(g, "ab", "abc"), -1);
    EXPECT_EQ(cmp(g, "abc", "ab", true), 0);
    // a double-byte character against a single byte: the lead byte's weight decides...
    EXPECT_EQ(cmpsp(g, "\xB0\xA1", "a"), 1);
    // ...and on equal weights the trail byte goes on as a single byte
    EXPECT_EQ(cmpsp(g, "\xB0\xA1", "\xB0!"), 1);
    EXPECT_EQ(cmpsp(g, "\xB0\xA1", "\xB1!"), -1);
    EXPECT_EQ(cmpsp(g, "[", "\\"), -1);  // sort order: '[' 0x5C, '\' 0x5D
    EXPECT_EQ(cmpsp(g, "~", "Y"), 0);
    // Big5 orders double-byte characters by code; its grave accent weighs as 'E'
    EXPECT_EQ(cmpsp(big5(), "\xA4\x40", "\xA4\x41"), -1);
    EXPECT_EQ(cmpsp(big5(), "\xC9\x40", "\xA4\x40"), 1);
    EXPECT_EQ(cmpsp(big5(), "`", "e"), 0);
    // gb2312_chinese_ci: byte by byte, so by code
    EXPECT_EQ(cmpsp(gb2312(), "\xB0\xA2", "\xB0\xA1"), 1);
    EXPECT_EQ(cmpsp(gb2312(), "b", "B"), 0);
    // GB18030: single bytes, then four-byte characters by code, then two-byte ones
    CharSet* g18 = gb18030();
    EXPECT_EQ(cmpsp(g18, "\x81\x30\x81\x30", "\x82\x30\x81\x30"), -1);
    EXPECT_EQ(cmpsp(g18, "\x81\x30\x81\x30", "\x81\x40"), -1);
    EXPECT_EQ(cmpsp(g18, "\xFE\x39\xFE\x39", "\x81\x40"), -1);
    EXPECT_EQ(cmpsp(g18, "z", "\x81\x30\x81\x30"), -1);
    EXPECT_EQ(cmpsp(g18, "aX", "Ab"), 1);  // equal weights go on to the next byte
    EXPECT_EQ(cmpsp(g18, "\x81\x40  ", "\x81\x40"), 0);
    EXPECT_EQ(cmp(g18, "\x81\x40", "\x81\x40\x81\x40"), -1);
}

TEST(ChineseSets, LikeMatchAndRange) {
    EXPECT_EQ(wild(gb18030(), "\x81\x30\x81\x30", "_"), 0);  // one character for '_'
    EXPECT_NE(wild(gb18030(), "\x81\x30\x81\x30", "__"), 0);
    EXPECT_EQ(wild(gbk(), "\xD6\xD0\xCE\xC4", "_\xCE\xC4"), 0);
    EXPECT_EQ(wild(gbk(), "ABC", "a%"), 0);  // sort-order weights: case-insensitive
    EXPECT_NE(wild(by_name("gbk.gbk_bin"), "ABC", "a%"), 0);

    Range r = like_range(gbk(), "ab%", 256);
    EXPECT_EQ(r.min, "ab" + std::string(254, '\0'));
    EXPECT_EQ(r.max, "ab" + std::string(254, '\xFF'));
    EXPECT_EQ(r.min_len, 256);
    EXPECT_EQ(r.max_len, 256);
    EXPECT_EQ(like_range(by_name("gbk.gbk_bin"), "ab%", 256).min_len, 2);
    // an escaped double-byte character is copied once, both bytes
    r = like_range(gbk(), "\\\xB0\xA1", 8);
    EXPECT_EQ(r.min, "\xB0\xA1" + std::string(6, ' '));
    EXPECT_EQ(r.min_len, 2);
    // '_' gives the lowest and highest byte at its place
    r = like_range(big5(), "x_y", 8);
    EXPECT_EQ(r.min, std::string("x\0y", 3) + std::string(5, ' '));
    EXPECT_EQ(r.max, std::string("x\xFFy", 3) + std::string(5, ' '));
    EXPECT_EQ(r.max_len, 3);
    // 65 four-byte characters and '%' with room for 64: exactly 256 bytes are written
    std::string p;
    for (int i = 0; i < 65; i++) p += "\x81\x30\x81\x30";
    p += "%";
    r = like_range(gb18030(), p, 256);
    EXPECT_EQ(r.min, p.substr(0, 256));
    EXPECT_EQ(r.max, p.substr(0, 256));
    EXPECT_EQ(r.min_len, 256);
    // a literal prefix longer than the range is ranged as if '%' followed it
    r = like_range(gbk(), std::string(10, 'a'), 8);
    EXPECT_EQ(r.min, std::string(4, 'a') + std::string(4, '\0'));
    EXPECT_EQ(r.max, std::string(4, 'a') + std::string(4, '\xFF'));
}

// Every mapped character: UTF-8 -> set -> UTF-8 gives the character back, the set's bytes
// are its code, and glibc's iconv decodes the code to the same character (save the listed
// choices of our own: Big5 private-use codes left out, six GB18030 codes kept in the BMP).
TEST(ChineseSets, RoundTripEveryMappedCharacter) {
    struct Set {
        CharSet* cs;
        const char* glibc;
    } sets[] = {{gbk(), "GBK"}, {gb2312(), "GB2312"}, {big5(), "BIG5"}, {gb18030(), "GB18030"}};
    CharSet* utf8 = om_charset_utf8_general_ci;
    const std::set<uint32_t> gb18030_own = {0xFE51, 0xFE52, 0xFE53, 0xFE6C, 0xFE76, 0xFE91};
    for (const Set& s : sets) {
        iconv_t cd = iconv_open("UTF-32BE", s.glibc);
        ASSERT_NE(cd, (iconv_t)-1);
        std::vector<uint32_t> codes;
        for (unsigned l = 0x81; l <= 0xFE; l++)
            for (unsigned t = 0x40; t <= 0xFE; t++) codes.push_back(l << 8 | t);
        if (s.cs == gb18030())
            for (uint32_t n = 0; n < 39420; n++)
                codes.push_back((0x81 + n / 12600) << 24 | (0x30 + n / 1260 % 10) << 16 | (0x81 + n / 10 % 126) << 8 |
                                (0x30 + n % 10));
        int mapped = 0;
        for (uint32_t code : codes) {
            std::string b = code_bytes(code);
            Dec d = mb_wc(s.cs, b);
            uint32_t lib = iconv_decode(cd, b);
            if (d.ret <= 0) {
                bool lib_pua = lib >= 0xE000 && lib <= 0xF8FF;
                if (lib && !(s.cs == big5() && (lib_pua || code > 0xF9DC || (code >> 8) == 0xC8)))
                    ADD_FAILURE() << s.glibc << " misses 0x" << std::hex << code;
                continue;
            }
            mapped++;
            if (!(s.cs == gb18030() && gb18030_own.count(code))) {
                ASSERT_EQ(d.wc, lib) << s.glibc << " 0x" << std::hex << code;
            }
            if (d.wc == 0xFFFF) continue;  // no encoding back
            std::string u = utf8_of((uint32_t)d.wc);
            char buf[16], back[16];
            int n1, n2;
            strconv(utf8, s.cs, u.data(), (int)u.size(), buf, sizeof buf, &n1);
            ASSERT_GT(n1, 0) << s.glibc << " 0x" << std::hex << code;
            if (!(s.cs == big5() && (code == 0xA2CC || code == 0xA2CE))) {
                ASSERT_EQ(std::string(buf, n1), b) << s.glibc << " 0x" << std::hex << code;
            }
            strconv(s.cs, utf8, buf, n1, back, sizeof back, &n2);
            ASSERT_EQ(std::string(back, n2), u) << s.glibc << " 0x" << std::hex << code;
        }
        iconv_close(cd);
        int expected = s.cs == gbk() ? 21791 : s.cs == gb2312() ? 7445 : s.cs == big5() ? 13469 : 63342;
        EXPECT_EQ(mapped, expected) << s.glibc;
    }
}

namespace {

// UPPER and LOWER in the Chinese sets map the letters the set holds with their partners
// (Greek, Cyrillic, full-width Latin; in GB18030 every pair, also to a longer code), keep
// letters whose partner the set lacks, and copy bytes that do not decode unchanged, whole
// characters at once. Name folding stays ASCII.
TEST(ChineseSets, TextCaseMapping) {
    struct Case {
        const char* set;
        bool up;
        std::string in, out;
    } cases[] = {
        {"gbk", true, "a\xA6\xC1\xA7\xD1\xA3\xE1", "A\xA6\xA1\xA7\xA1\xA3\xC1"},  // α а ａ -> Α А Ａ
        {"gbk", false, "\xA6\xA1\xA7\xA1\xA3\xC1Z", "\xA6\xC1\xA7\xD1\xA3\xE1z"},
        {"gbk", true, "\xA8\xA6\x81\x61", "\xA8\xA6\x81\x61"},  // é (no É in GBK); 乤, whose trail is 'a'
        {"gbk", true,
         "\xFF"
         "a\x81",
         "\xFF"
         "A\x81"},  // bytes that do not decode stay
        {"gb2312", true,
         "\xA6\xC1"
         "b",
         "\xA6\xA1"
         "B"},
        {"big5", true, "\xA3\x5C\xA2\xE9", "\xA3\x44\xA2\xCF"},  // α (trail '\') -> Α, ａ -> Ａ
        {"gb18030", true, "\xA8\xA6", "\x81\x30\x87\x37"},       // é -> É: two bytes to four
        {"gb18030", false, "\x81\x30\x87\x37", "\xA8\xA6"},
        {"gb18030", true, "\x81\x30\x8A\x31", "\x81\x30\x87\x32"},  // ä -> Ä, both four bytes
    };
    for (const Case& c : cases) {
        std::string name = std::string(c.set) + "." + c.set + "_chinese_ci";
        CharSet* cs = by_name(name.c_str());
        std::string out(c.in.size() * cs->caseup_multiply, '\0');
        std::string in = c.in;
        int n = c.up ? cs->cset->caseup(cs, in.data(), (int)in.size(), out.data(), (int)out.size())
                     : cs->cset->casedn(cs, in.data(), (int)in.size(), out.data(), (int)out.size());
        ASSERT_GE(n, 0) << name;
        EXPECT_EQ(out.substr(0, n), c.out) << name << " " << testing::PrintToString(c.in);
        EXPECT_EQ(in, c.in) << name;  // the source is only read
    }
    CharSet* gbk = by_name("gbk.gbk_chinese_ci");
    char folded[] = "a\xA6\xC1";
    gbk->cset->caseup_str(gbk, folded);
    EXPECT_STREQ(folded, "A\xA6\xC1");
}

// In every set, no character's case partner is longer than the set's case multiplier
// allows: the room that UPPER, LOWER and INITCAP give the mapping always suffices.
TEST(ChineseSets, EveryCaseResultFitsTheMultiplier) {
    for (int id = 1; id <= SYS_CHARSET_COUNT; id++) {
        CharSet* cs = get_charset_by_id(id);
        std::vector<std::string> chars;
        for (int b = 0; b < 256; b++) chars.push_back(std::string(1, char(b)));
        if (cs->cset->ismbchar) {
            for (int a = 0x80; a < 0x100; a++)
                for (int b = 0x30; b < 0x100; b++) chars.push_back(std::string{char(a), char(b)});
            // UTF-8 (every code point of planes 0 and 1) and GB18030 (its four-byte codes)
            for (uint64_t wc = 0x80; wc < 0x20000; wc++) {
                char buf[8];
                int w = cs->cset->wc_mb(cs, wc, buf, buf + sizeof buf);
                if (w > 2) chars.push_back(std::string(buf, w));
            }
        }
        for (const std::string& ch : chars) {
            for (bool up : {true, false}) {
                std::string in = ch, out(ch.size() * (up ? cs->caseup_multiply : cs->casedn_multiply), '\0');
                int n = up ? cs->cset->caseup(cs, in.data(), (int)in.size(), out.data(), (int)out.size())
                           : cs->cset->casedn(cs, in.data(), (int)in.size(), out.data(), (int)out.size());
                ASSERT_GE(n, 1) << cs->name << " " << testing::PrintToString(ch);
            }
        }
    }
}

}  // namespace
