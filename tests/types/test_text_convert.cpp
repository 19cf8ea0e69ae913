// test_text_convert.cpp: conversions into CHAR (declared lengths, numbers, BINARY) and the
// text functions TO_CHAR, ATOL, ATOF, POINT, BOX, MD5, HEX, UNHEX, CHR, CONV and CONVERT.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "registry_routines.h"
#include "text_test_util.h"
#include "types/scalar/decimal.h"
#include "types/text/str_convert.h"

using namespace texttest;

namespace {

// Loads the character sets during static initialisation, before the tests run.
struct Init {
    Init() { init_charsets(); }
} init_once;

TEST(TextConvert, CharOfDeclaredLength) {
    // The declared length n counts characters, not bytes: 2 keeps two Chinese characters, six
    // bytes in UTF-8. A negative n sets no limit. Trailing blanks and NULs are dropped without
    // complaint, so "ab   " fits into 2, while "abc" loses a real character and counts as not
    // fitting.
    struct Case {
        std::string src;
        int32_t n;
        const char* want;  // result text
        bool warn;         // the text did not fit
    } cases[] = {
        {"ab   ", 2, "ab", false},
        {"abc", 2, "ab", true},
        {"   ", 5, "", false},
        {"abc", -1, "abc", false},
        {"中文字", 2, "中文", true},
        {"中文", 2, "中文", false},
        {std::string("ab\0\0", 4), 2, "ab", false},
    };
    for (const Case& c : cases) {
        OMVar from = txt(c.src);
        // Remembers the source's length word, so that a conversion which trims by shortening its
        // input in place would be noticed.
        uint32_t before = from.len_word;
        OMVar to{};
        {
            // With the flag on, a text that does not fit is cut and a warning is left on the
            // thread. err_no is cleared first because a conversion that fits must leave it at 0.
            FlagScope on(&g_str_trunc_warning, true);
            _curr_thd->err_no = 0;
            ASSERT_EQ(raised([&] { str_to_str(&from, c.n, &to); }), 0) << c.src.c_str();
            EXPECT_EQ(str(to), c.want) << c.src.c_str();
            EXPECT_EQ(_curr_thd->err_no, c.warn ? ERR_STRING_TOO_LONG : 0) << c.src.c_str();
        }
        {
            FlagScope off(&g_str_trunc_warning, false);
            // With the flag off, the same inputs that gave a warning above raise the error
            // instead; the others still convert.
            EXPECT_EQ(raised([&] { str_to_str(&from, c.n, &to); }), c.warn ? ERR_STRING_TOO_LONG : 0) << c.src.c_str();
        }
        EXPECT_EQ(from.len_word, before) << "the source cell is never shortened: " << c.src.c_str();
        var_clear(&to);
    }
}

TEST(TextConvert, NumbersToText) {
    OMVar to{};
    // A length of -1 or 0 sets no limit: the lowest 32-bit integer needs 11 characters and passes
    // with 0. A length equal to the text, as with 12345 and 5, is enough. The lowest value of each
    // type is included because its magnitude has no positive counterpart in that type.
    struct IntCase {
        ConvertFn fn;
        OMVar v;
        int32_t n;
        const char* want;
    } ints[] = {
        {i4_to_str, i4(12345), 5, "12345"},
        {i4_to_str, i4(-7), -1, "-7"},
        {i8_to_str, i8(INT64_MIN), -1, "-9223372036854775808"},
        {i4_to_str, i4(INT32_MIN), 0, "-2147483648"},
        {i1_to_str, i1(-128), -1, "-128"},
    };
    for (IntCase& c : ints) {
        c.fn(&c.v, c.n, &to);
        EXPECT_EQ(str(to), c.want);
    }
    // DOUBLE and FLOAT: the shortest text that reads back as the same number (a FLOAT
    // as a float), laid out as the types' TO_CHAR and wire text lay it out
    struct RealCase {
        double d;
        const char* want;
    } doubles[] = {
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456789.123456789, "123456789.12345679"},
        {1e15, "1000000000000000"},
        {1e16, "1e+16"},
        {-1e-5, "-1e-05"},
        {5e-324, "5e-324"},
    };
    for (const RealCase& c : doubles) {
        OMVar d{};
        var_set_fixed(&d, 8);
        d.val.r8 = c.d;
        r8_to_str(&d, -1, &to);
        EXPECT_EQ(str(to), c.want);
        // Exact equality is intended: the text must lead back to the same double, which is why 0.1
        // + 0.2 needs all of its 17 digits. The layout turns to an exponent between 1e15 and 1e16.
        EXPECT_EQ(strtod(str(to).c_str(), nullptr), c.d) << c.want;
    }
    struct FloatCase {
        float f;
        const char* want;
    } floats[] = {
        {1.0f / 3.0f, "0.33333334"},      {0.1f, "0.1"}, {16777216.0f, "1.6777216e+07"}, {123456.0f, "123456"},
        {3.4028235e38f, "3.4028235e+38"},
    };
    for (const FloatCase& c : floats) {
        OMVar f{};
        var_set_fixed(&f, 4);
        f.val.r4 = c.f;
        r4_to_str(&f, -1, &to);
        EXPECT_EQ(str(to), c.want);
        // Read back with strtof, since the digits are just enough for a float: 0.33333334 parsed
        // as a double is not the value of 1.0f / 3.0f.
        EXPECT_EQ(strtof(str(to).c_str(), nullptr), c.f) << c.want;
    }
    Decimal dec;
    ASSERT_EQ(str2numeric("-12.50", 6, &dec, -1), 0);
    OMVar num{};
    // Stores just the used part of the Decimal, as given by numeric_trim_len, and not the whole
    // structure.
    var_set_bytes(&num, &dec, static_cast<uint32_t>(numeric_trim_len(&dec)));
    num_to_str(&num, -1, &to);
    EXPECT_EQ(str(to), "-12.5");
    // The zero at the end of -12.50 is gone, so the text has exactly 5 characters and fits. The
    // length of 3 tried below is too short and raises.
    num_to_str(&num, 5, &to);
    EXPECT_EQ(str(to), "-12.5");
    // a number longer than the declared length is refused, never cut into another number
    OMVar big = i4(12345);
    EXPECT_EQ(raised([&] { i4_to_str(&big, 3, &to); }), ERR_STRING_TOO_LONG);
    EXPECT_EQ(raised([&] { num_to_str(&num, 3, &to); }), ERR_STRING_TOO_LONG);
    {
        FlagScope on(&g_str_trunc_warning, true);
        // The flag that allows text to be cut with a warning makes no difference to numbers: 12345
        // in four characters still raises.
        EXPECT_EQ(raised([&] { i4_to_str(&big, 4, &to); }), ERR_STRING_TOO_LONG);
    }
    OMVar n = tnull();
    i4_to_str(&n, -1, &to);
    EXPECT_TRUE(var_is_null(&to));
    OMVar bin = txt("\x01\xAB");
    // Each byte becomes two upper-case hex digits, and the leading zero of 01 is kept.
    bin_to_str(&bin, 1, &to);
    EXPECT_EQ(str(to), "01AB");
    var_clear(&to);
    var_clear(&num);
}

TEST(TextConvert, TextFunctionTable) {
    // With an odd number of digits the first one forms a byte alone, so "141" gives 0x01 and 0x41.
    // Bases outside the valid range, such as 1 and 37, give NULL. A negative target base keeps the
    // sign: "-1" stays "-1" in base -16, but in base 16 it becomes the 64-bit pattern of sixteen F
    // digits. CHR reads its number as bytes, high byte first, and these must form one character,
    // so 0x4142 is refused.
    struct Case {
        BuiltinFn fn;
        std::vector<OMVar> args;
        const char* want;  // "<NULL>" for NULL
        int error;
    };
    std::vector<Case> cases = {
        {vc2hex, {txt("AB")}, "4142", 0},
        {vc2hex, {txt("")}, "", 0},
        {hex2char, {txt("4142")}, "AB", 0},
        {hex2char, {txt("141")}, "\x01\x41", 0},
        {hex2char, {txt("4G")}, "<NULL>", 0},
        {hex2char, {txt("")}, "", 0},
        {nbase_to_nbase, {txt("ff"), i1(16), i1(10)}, "255", 0},
        {nbase_to_nbase, {txt("-1"), i1(-10), i1(16)}, "FFFFFFFFFFFFFFFF", 0},
        {nbase_to_nbase, {txt("-1"), i1(-10), i1(-16)}, "-1", 0},
        {nbase_to_nbase, {txt("z"), i1(37), i1(10)}, "<NULL>", 0},
        {nbase_to_nbase, {txt("10"), i1(1), i1(10)}, "<NULL>", 0},
        {nbase_to_nbase, {txt(""), i1(10), i1(2)}, "<NULL>", 0},
        {int_to_char, {i8(65)}, "A", 0},
        {int_to_char, {i8(0xE4B8AD)}, "中", 0},
        {int_to_char, {i8(-1)}, "", ERR_BAD_PARAMETER},
        {int_to_char, {i8(0x4142)}, "", ERR_BAD_PARAMETER},  // two characters
        {str_to_nstr, {txt("abc")}, "abc", 0},
        {char_convert01, {txt("abc"), txt("default")}, "abc", 0},
        {char_convert01, {txt("é"), txt("latin1")}, "\xE9", 0},
        {char_convert02, {txt("\xE9"), txt("utf8"), txt("latin1")}, "é", 0},
        {char_convert01, {txt("abc"), txt("nosuchset")}, "", ERR_CHARSET_UNSUPPORTED},
        {char_convert01, {txt(""), txt("utf8")}, "<NULL>", 0},
    };
    for (Case& c : cases) {
        OMVar r{};
        int e = raised([&] { c.fn(c.args.data(), &r); });
        EXPECT_EQ(e, c.error) << c.want;
        // After an error the result cell means nothing, so the text is compared just for the calls
        // that returned.
        if (!e) {
            EXPECT_EQ(str(r), c.want);
        }
        var_clear(&r);
    }
}

TEST(TextConvert, NumberParsingFunctions) {
    OMVar r{};
    // ATOF skips leading blanks, stops at the first character that is not part of a number, and
    // gives 0 when there is no number at all. ATOL is stricter and raises for "abc".
    OMVar a[1] = {txt("  123abc")};
    str_to_r4_fn(a, &r);
    EXPECT_EQ(r.val.r8, 123.0);
    a[0] = txt("xyz");
    str_to_r4_fn(a, &r);
    EXPECT_EQ(r.val.r8, 0.0);
    // A 1 followed by 69 zeros is 1e69; a value read from a shortened prefix would be smaller by
    // many powers of ten.
    std::string long_one = "1" + std::string(69, '0');  // ATOF reads past the first 31 bytes too
    a[0] = txt(long_one.c_str());
    str_to_r4_fn(a, &r);
    EXPECT_EQ(r.val.r8, 1e69);
    a[0] = txt("1e400");  // past the DOUBLE range; an infinity spelt out is a value
    EXPECT_EQ(raised([&] { str_to_r4_fn(a, &r); }), ERR_DATA_LEN);
    a[0] = txt("-inf");
    str_to_r4_fn(a, &r);
    EXPECT_TRUE(r.val.r8 < 0 && isinf(r.val.r8));
    a[0] = txt("-42");
    // The result is read as a 64-bit integer. The 20 digits tried next exceed the 64-bit maximum
    // of 9223372036854775807 and must raise instead of wrapping.
    str_to_i4_fn(a, &r);
    EXPECT_EQ(r.val.i8, -42);
    a[0] = txt("99999999999999999999");
    EXPECT_EQ(raised([&] { str_to_i4_fn(a, &r); }), ERR_DATA_LEN);
    a[0] = txt("abc");
    EXPECT_EQ(raised([&] { str_to_i4_fn(a, &r); }), ERR_DATA_FORMAT);
    // ATOL reads the whole text: nothing past a fixed prefix is dropped; '' is NULL
    std::string padded = std::string(40, ' ') + "42", zeros = std::string(33, '0') + "7";
    a[0] = txt(padded.c_str());
    str_to_i4_fn(a, &r);
    EXPECT_EQ(r.val.i8, 42);
    a[0] = txt(zeros.c_str());
    str_to_i4_fn(a, &r);
    EXPECT_EQ(r.val.i8, 7);
    a[0] = txt("");
    str_to_i4_fn(a, &r);
    EXPECT_TRUE(var_is_null(&r));

    a[0] = txt("1.5,2");
    str_to_point(a, &r);
    double xy[2];
    // A point is two doubles, 16 bytes, copied out with memcpy. The length is asserted first so
    // that the copy cannot read past the value.
    ASSERT_EQ(var_len(&r), 16u);
    memcpy(xy, var_data(&r), 16);
    EXPECT_EQ(xy[0], 1.5);
    EXPECT_EQ(xy[1], 2.0);
    a[0] = txt("1.5");
    EXPECT_EQ(raised([&] { str_to_point(a, &r); }), ERR_DATA_FORMAT);
    a[0] = txt("1e400,2");  // past the DOUBLE range
    EXPECT_EQ(raised([&] { str_to_point(a, &r); }), ERR_DATA_LEN);
    // The overflow sits in the last of the four numbers, so the range check has to reach that far,
    // and it must cover negative values as well.
    a[0] = txt("0,0,1,-1e400");
    EXPECT_EQ(raised([&] { str_to_box(a, &r); }), ERR_DATA_LEN);
    a[0] = txt("0,0,1,1");
    str_to_box(a, &r);
    double box[4];
    // A box is four doubles in the order written, 32 bytes in all.
    ASSERT_EQ(var_len(&r), 32u);
    memcpy(box, var_data(&r), 32);
    EXPECT_EQ(box[2], 1.0);
    EXPECT_EQ(box[3], 1.0);
    // The comma promises a fourth number that never comes. This must be a format error and must
    // not read as 0.
    a[0] = txt("0,0,1,");
    EXPECT_EQ(raised([&] { str_to_box(a, &r); }), ERR_DATA_FORMAT);
    a[0] = txt("0,0");
    EXPECT_EQ(raised([&] { str_to_box(a, &r); }), ERR_DATA_FORMAT);
    var_clear(&r);
}

TEST(TextConvert, Md5IsThirtyTwoUpperHexDigits) {
    // Two result cells, so the digest of the empty text is still there to compare with that of
    // "abc". The test checks the length, the digits and that the two differ, not the digest
    // values.
    OMVar a[1] = {txt("")}, r{}, r2{};
    str_to_md5(a, &r);
    ASSERT_EQ(var_len(&r), 32u);
    for (char c : str(r)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << str(r);
    a[0] = txt("abc");
    str_to_md5(a, &r2);
    EXPECT_NE(str(r), str(r2));
    var_clear(&r);
    var_clear(&r2);
}

TEST(TextConvert, NumberBaseText) {
    // The longest text here is 64 binary digits, so 72 bytes leave some room.
    char out[72];
    // The function returns the number of characters written, and the string is built from that
    // count without relying on a terminator.
    EXPECT_EQ(std::string(out, decimal_to_nbase(out, 0, 10)), "0");
    // A negative base asks for a signed result. The lowest 64-bit value is the hard case, since
    // negating it does not fit into int64_t. With a positive base the same type is read as
    // unsigned, so -1 in base 2 becomes 64 ones.
    EXPECT_EQ(std::string(out, decimal_to_nbase(out, INT64_MIN, -10)), "-9223372036854775808");
    EXPECT_EQ(std::string(out, decimal_to_nbase(out, -1, 2)), std::string(64, '1'));
    EXPECT_EQ(std::string(out, decimal_to_nbase(out, 35, 36)), "Z");
}

}  // namespace
