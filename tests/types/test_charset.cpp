// test_charset.cpp: the character-set registry (entries, lookups by name) and text
// conversion in its three forms, with the character-length helpers.
#include <gtest/gtest.h>

#include <string>

#include "charset_test_util.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "types/charset.h"
#include "types/value.h"

using namespace cstest;

namespace {

// Checks the table of built-in character sets, the lookups by name, and text conversion into a
// returned string, a caller's buffer or a cell. Sets are identified by their position in the
// table, counted from 1, so id_of can use 0 for a name that is not found. The first test calls
// init_charsets, and the later tests rely on the table without calling it themselves. Conversion
// rows state exact bytes, since a replaced or skipped character changes the length as well as the
// text.
int id_of(const char* name) {
    CharSet* cs = load_charset(name);
    return cs ? (int)cs->position : 0;
}

CharSet* utf8() { return om_charset_utf8_general_ci; }
// Position 13 is latin1_swedish_ci. It is looked up on each call and not kept in a static, so
// nothing is read before init_charsets has run.
CharSet* latin1() { return get_charset_by_id(13); }

}  // namespace

TEST(CharsetRegistry, EntriesInOrder) {
    init_charsets();
    // The order of the rows matters: row i must describe position i + 1. The tests below use these
    // positions as literal ids, so a set inserted in the middle would shift them all.
    struct Row {
        const char* cs;
        const char* coll;
        uint32_t state;
        uint32_t mbmax;
    } rows[] = {
        {"gb13000", "gb13000_bin", 0x11, 4},
        {"gb13000", "gb13000_chinese_ci", 0x61, 4},
        {"gb18030", "gb18030_chinese_ci", 0x61, 4},
        {"gb18030", "gb18030_bin", 0x11, 4},
        {"gbk", "gbk_chinese_ci", 0x61, 2},
        {"gbk", "gbk_bin", 0x11, 2},
        {"gb2312", "gb2312_chinese_ci", 0x21, 2},
        {"gb2312", "gb2312_bin", 0x11, 2},
        {"big5", "big5_chinese_ci", 0x61, 2},
        {"big5", "big5_bin", 0x11, 2},
        {"binary", "binary", 0x31, 1},
        {"latin2", "latin2_czech_cs", 0x441, 1},
        {"latin1", "latin1_swedish_ci", 0x21, 1},
        {"latin1", "latin1_bin", 0x11, 1},
        {"latin1", "latin1_german2_ci", 0x41, 1},
        {"utf8", "utf8_general_ci", 0xE1, 3},
        {"utf8", "utf8_bin", 0x91, 3},
        {"cp1250", "cp1250_czech_cs", 0x441, 1},
    };
    // rows needs one entry for each of the SYS_CHARSET_COUNT positions, because the loop bound
    // comes from the constant and not from the array.
    for (int i = 0; i < SYS_CHARSET_COUNT; i++) {
        CharSet* e = sys_charsets[i];
        // An assertion that ends the test, because the next lines read through the pointer.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->position, (uint32_t)(i + 1));
        EXPECT_STREQ(e->csname, rows[i].cs);
        EXPECT_STREQ(e->name, rows[i].coll);
        EXPECT_EQ(e->state, rows[i].state) << e->name;
        EXPECT_EQ(e->mbminlen, 1u);
        EXPECT_EQ(e->mbmaxlen, rows[i].mbmax) << e->name;
        EXPECT_EQ(get_charset_by_id(i + 1), e);
    }
    // The array has one more slot after the last set, holding null, so it can also be walked to
    // its end without the count.
    EXPECT_EQ(sys_charsets[SYS_CHARSET_COUNT], nullptr);
    EXPECT_EQ(get_charset_by_id(0), nullptr);
    EXPECT_EQ(get_charset_by_id(19), nullptr);
    EXPECT_EQ(om_charset_utf8_general_ci->position, 16u);
    // The default is gbk_chinese_ci (5), while the bare name "gbk" finds gbk_bin (6) in the next
    // test.
    EXPECT_EQ(sys_default_charset->position, 5u);
}

TEST(CharsetRegistry, LookupsByName) {
    // A name may be a set, a collation, or both joined by a dot, in either case of letters. A bare
    // set name finds its _bin entry: utf8 gives 17 and latin1 gives 14. latin2 and cp1250 have no
    // such entry, so their bare names are unknown although "latin2_czech_cs" is found. With both
    // parts given, the collation must belong to the set, which rules out "utf8.gbk_bin".
    struct Case {
        const char* name;
        int load;  // position, 0 = null
        int check;
    } cases[] = {
        {"gbk.GBK_CHINESE_CI", 5, 1},
        {"GBK.gbk_chinese_ci", 5, 1},
        {"gbk", 6, 1},
        {"GBK", 6, 1},
        {"gbk.", 0, 0},
        {"utf8", 17, 1},
        {"binary", 11, 1},
        {"gbk_chinese_ci", 5, 1},
        {"latin2", 0, 0},
        {"cp1250", 0, 0},
        {"latin1", 14, 1},
        {"latin2_czech_cs", 12, 1},
        {"latin2.latin2_czech_cs", 12, 1},
        {"utf8.gbk_bin", 0, 0},
        {"big5", 10, 1},
        {"gb2312", 8, 1},
        {"gb13000", 1, 1},
        {"nothing", 0, 0},
        {"", 0, 0},
        {".", 0, 0},
        {"utf8.utf8_bin.x", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(id_of(c.name), c.load) << c.name;
        EXPECT_EQ(check_charset(c.name), c.check) << c.name;
    }
    EXPECT_EQ(load_charset(nullptr), nullptr);
    EXPECT_EQ(check_charset(nullptr), 0);
    // a name that does not fit the 136-byte work buffer is unknown, never copied past it
    std::string longname = "gbk." + std::string(300, 'x');
    EXPECT_EQ(load_charset(longname.c_str()), nullptr);
    EXPECT_EQ(check_charset(longname.c_str()), 0);
    // 135 characters and the terminator exactly fill the 136-byte buffer, so this name fits and is
    // unknown simply because no set has it.
    std::string fits = std::string(135, 'x');
    EXPECT_EQ(load_charset(fits.c_str()), nullptr);
}

TEST(CharsetRegistry, SameOps) {
    EXPECT_TRUE(charset_same_ops(utf8(), get_charset_by_id(17)));
    EXPECT_TRUE(charset_same_ops(latin1(), get_charset_by_id(15)));
    EXPECT_FALSE(charset_same_ops(utf8(), latin1()));
    // latin2 and cp1250 are both single-byte sets with a Czech collation, yet they do not count as
    // the same.
    EXPECT_FALSE(charset_same_ops(get_charset_by_id(12), get_charset_by_id(18)));
    // A null second set counts as the same one.
    EXPECT_TRUE(charset_same_ops(utf8(), nullptr));
}

TEST(CharsetConvert, SameRecordCopiesOnlyWhenAsked) {
    const char* src = "abc";
    int out = -1;
    // Length 0 makes strconv measure the text itself, and out comes back as 3. With no buffer
    // given the result is a new copy, followed by two zero bytes.
    char* r = strconv(utf8(), utf8(), src, 0, nullptr, 0, &out);
    EXPECT_NE(r, src);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(std::string(r, 5), std::string("abc\0\0", 5));
    char buf[16];
    // With a buffer given and nothing to convert, the source pointer itself comes back. Callers
    // must use the returned pointer and not assume that the text is in buf.
    EXPECT_EQ(strconv(utf8(), utf8(), src, 3, buf, sizeof buf, &out), src);
    EXPECT_EQ(out, 3);
    MemCtx* ctx = curr_mem();
    // The form with a memory context copies even between equal sets: two zero bytes follow "ab",
    // where the source has "c".
    r = strconv(ctx, utf8(), utf8(), src, 2, &out);
    EXPECT_EQ(std::string(r, 4), std::string("ab\0\0", 4));
}

TEST(CharsetConvert, BetweenSets) {
    // from and to are positions in the table: 16 is utf8, 13 latin1, 12 latin2, 18 cp1250, 11
    // binary, 5 and 6 gbk. Literals are split after a hex escape wherever the next letter, such as
    // a or b, would be read as another hex digit.
    struct Case {
        int from, to;
        std::string in, out;
    } cases[] = {
        {16, 13, "caf\xC3\xA9", "caf\xE9"},
        {13, 16, "caf\xE9", "caf\xC3\xA9"},
        {13, 16, "\x80", "\xE2\x82\xAC"},  // euro sign
        {16, 13,
         "a\xE4\xB8\xAD"
         "b",
         "a?b"},  // no Latin-1 form: the replacement
        {16, 13,
         "a\xFF"
         "b",
         "ab"},  // undecodable: skipped
        {16, 12,
         "\xC4\x8D"
         "aj",
         "\xE8"
         "aj"},                        // čaj into Latin-2
        {18, 16, "\x8A", "\xC5\xA0"},  // Š from code page 1250
        {11, 16, "\xE9", "\xC3\xA9"},  // binary bytes as code points
        {16, 11,
         "\xE4\xB8\xAD"
         "a",
         "?a"},
        // into GBK: ä and ö have no form there, é and ü have (pinyin letters); a whole
        // text of unmapped characters keeps one replacement each
        {16, 6, "\xC3\xA4\xC3\xA9\xC3\xB6\xC3\xBC" "x", "?\xA8\xA6?\xA8\xB9" "x"},
        {16, 5, "\xC3\xA4\xC3\xB6", "??"},
        {6, 16, "\xA8\xA6", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        CharSet* from = get_charset_by_id(c.from);
        CharSet* to = get_charset_by_id(c.to);
        int out = -1;
        char* r = strconv(from, to, c.in.data(), (int)c.in.size(), nullptr, 0, &out);
        EXPECT_EQ(std::string(r, out), c.out) << c.from << "->" << c.to;
        // Two zero bytes end the output, and out does not count them.
        EXPECT_EQ(r[out], 0);
        EXPECT_EQ(r[out + 1], 0);
        // into a caller buffer that covers the worst case: used as given
        char buf[64];
        // The worst case is each input byte growing to the longest character of the target, plus 4
        // spare bytes. Four Latin-1 bytes into UTF-8 need 3 * 4 / 1 + 4 = 16. The largest row
        // here, nine bytes into GBK, needs 22, so a longer row must still stay within the 64 bytes
        // of buf.
        int cap = (int)(to->mbmaxlen * c.in.size() / from->mbminlen + 4);
        EXPECT_EQ(strconv(from, to, c.in.data(), (int)c.in.size(), buf, cap, &out), buf);
        EXPECT_EQ(std::string(buf, out), c.out);
        // a buffer one byte short of it is not used
        EXPECT_NE(strconv(from, to, c.in.data(), (int)c.in.size(), buf, cap - 1, &out), buf);
        r = strconv(curr_mem(), from, to, c.in.data(), (int)c.in.size(), &out);
        EXPECT_EQ(std::string(r, out), c.out);
    }
}

TEST(CharsetConvert, IntoCells) {
    OMVar v{};
    // different sets: 5 bytes reserve 5 * 1 / 1 + 4 = 9 > 8, so the own buffer is used
    strconv(utf8(), latin1(), "caf\xC3\xA9", 5, &v);
    EXPECT_FALSE(var_is_null(&v));
    // The storage is chosen by the reserved size and not by the result, whose 4 bytes would have
    // fitted inline.
    EXPECT_TRUE(v.len_word & VAR_INDIRECT);
    EXPECT_NE(v.own_buf, nullptr);
    EXPECT_GE(var_cap(&v), 9u);
    EXPECT_EQ(std::string((const char*)var_data(&v), var_len(&v)), "caf\xE9");
    // converting the cell's own bytes into itself
    strconv(latin1(), utf8(), (const char*)var_data(&v), (int)var_len(&v), &v);
    // The source lay in the cell's own buffer while the cell was being rewritten. Four bytes into
    // UTF-8 reserve 3 * 4 / 1 + 4 = 16, which may be more than that buffer holds, so the old bytes
    // must stay readable until they are converted.
    EXPECT_EQ(std::string((const char*)var_data(&v), var_len(&v)), "caf\xC3\xA9");
    // Cleared here because the next block expects own_buf to be null.
    var_clear(&v);

    // 2 bytes from UTF-8 to Latin-1 reserve 2 * 1 / 1 + 4 = 6: inline
    strconv(utf8(), latin1(), "\xC3\xA9", 2, &v);
    EXPECT_FALSE(v.len_word & VAR_INDIRECT);
    EXPECT_EQ(v.own_buf, nullptr);
    EXPECT_EQ(std::string((const char*)var_data(&v), var_len(&v)), "\xE9");

    // the same set: a plain copy, inline up to 8 bytes
    strconv(utf8(), utf8(), "abc", 3, &v);
    EXPECT_EQ(std::string((const char*)var_data(&v), var_len(&v)), "abc");
    EXPECT_FALSE(v.len_word & VAR_INDIRECT);
    strconv(utf8(), utf8(), "0123456789", 10, &v);
    EXPECT_TRUE(v.len_word & VAR_INDIRECT);
    EXPECT_EQ(std::string((const char*)var_data(&v), var_len(&v)), "0123456789");
    var_clear(&v);
}

TEST(CharsetConvert, LengthHelpers) {
    CharSet* l1 = latin1();
    EXPECT_EQ(strwlen(l1, "ab\xFF", 3), 3);
    // strnlen returns the bytes taken by the first n characters; asking for 9 characters of a
    // 3-byte text, as in the next line, gives just 3.
    EXPECT_EQ(strnlen(l1, "abcdef", 6, 4), 4);
    EXPECT_EQ(strnlen(l1, "abc", 3, 9), 3);
    std::string t = "\xC3\xA9\xC3\xA9x";
    EXPECT_EQ(strwlen(utf8(), t.data(), 5), 5);
    EXPECT_EQ(strwlen(utf8(), t.data(), 4 - 1), 2);  // cut inside the second character
    // The first two characters take two bytes each, hence 4.
    EXPECT_EQ(strnlen(utf8(), t.data(), 5, 2), 4);
}

TEST(CharsetConvert, ChineseSetsConvert) {
    CharSet* gbk = load_charset("gbk");
    int out;
    char* u = strconv(gbk, utf8(), "\xD6\xD0", 2, nullptr, 0, &out);
    EXPECT_EQ(std::string(u, out), "\xE4\xB8\xAD");
    // Trailing blanks do not count in this comparison, so the shorter text equals the padded one.
    EXPECT_EQ(cmpsp(gbk, "ab", "ab  "), 0);
    // Both characters share the lead byte B0, so the second byte decides, and A1 sorts before A2.
    EXPECT_EQ(cmpsp(gbk, "\xB0\xA1", "\xB0\xA2"), -1);
    // the number slots are shared
    char* end;
    int err;
    // The parser is reached through the set's own function table and takes the set as its first
    // argument. It skips the leading blank and reads within the given length of 3.
    EXPECT_EQ(gbk->cset->strntoull(gbk, " 42", 3, 10, &end, &err), 42u);
}
