// test_bool_binary.cpp: BOOLEAN (conversions into it, truth functions, TO_CHAR, order,
// wire form) and BINARY (HEXTORAW built from the end, RAWTOHEX, MD5, base64, wire form).
#include <gtest/gtest.h>

#include "intreal_test_util.h"
#include "registry_routines.h"

using namespace irtest;

namespace {

// Calls the BOOLEAN and BINARY routines directly on cells built by hand, mostly from tables of
// input and expected result. A routine writes into a result cell, often one cell reused from call
// to call, and the checks read it back through truth, str_text or bytes_of. Casts expected to fail
// run inside raised, which turns the thrown error into its number. The wire checks send one value
// through its writer and compare the bytes as hex.
OMVar cell_bool(int b) {
    OMVar v{};
    var_set_bool(&v, b);
    return v;
}

// The explicit length keeps zero bytes in the copy. Unlike str_text there is no NULL branch, so a
// cell that might be NULL has to be checked first.
std::string bytes_of(const OMVar& v) { return std::string(static_cast<const char*>(var_data(&v)), var_len(&v)); }

TEST(Boolean, TextCastsReadTheFirstCharacterAfterBlanks) {
    struct Case {
        const char* text;
        // One column holds truth values and an error number together, so ERR_DATA_FORMAT must stay
        // distinct from the truth values used here.
        int want;
    };  // want: 1, 0, -2 NULL, ERR_DATA_FORMAT raised
    // Empty text gives NULL, but text of blanks alone raises. Only the first character after the
    // blanks decides: "1x" is true, while "2" and "yes" raise.
    const Case cases[] = {{"true", 1},
                          {"1x", 1},
                          {"T", 1},
                          {"false", 0},
                          {"0", 0},
                          {"f", 0},
                          {"", -2},
                          {"yes", ERR_DATA_FORMAT},
                          {" 1", 1},
                          {" true ", 1},
                          {"\tfalse\t", 0},
                          {"   ", ERR_DATA_FORMAT},
                          {" yes", ERR_DATA_FORMAT},
                          {"2", ERR_DATA_FORMAT}};
    for (const Case& c : cases) {
        // r starts as TRUE, so a NULL found after a failed cast was written by the cast and is not
        // left over from the set-up.
        OMVar s = cell_str(c.text), r = cell_bool(1);
        int e = raised([&] { str_to_bool(&s, -1, &r); });
        if (c.want == ERR_DATA_FORMAT) {
            EXPECT_EQ(e, ERR_DATA_FORMAT) << c.text;
            EXPECT_TRUE(var_is_null(&r)) << "a failed cast leaves NULL: " << c.text;
        } else {
            EXPECT_EQ(e, 0) << c.text;
            EXPECT_EQ(truth(r), c.want) << c.text;
        }
    }
}

TEST(Boolean, IntegerNumericAndBinaryCasts) {
    OMVar r{};
    struct Case {
        OMVar v;
        ConvertFn fn;
        int want;
    };
    // NUMERIC loses its fraction before the range check: 1.7 becomes 1, -1.2 becomes -1 (unknown)
    // and 0.9 becomes 0, while 2 raises. The value 1 << 32 has 32 zero low bits, so a cast that
    // narrowed it to 32 bits first would wrongly give false.
    const Case cases[] = {
        {cell_i1(1), i1_to_bool, 1},
        {cell_i1(-1), i1_to_bool, -1},
        {cell_i1(2), i1_to_bool, ERR_DATA_FORMAT},
        {cell_i2(0), i2_to_bool, 0},
        {cell_i4(-1), i4_to_bool, -1},
        {cell_i4(2), i4_to_bool, ERR_DATA_FORMAT},
        {cell_i8(1), i8_to_bool, 1},
        {cell_i8(int64_t{1} << 32), i8_to_bool, ERR_DATA_FORMAT},
        {cell_num("1.7"), num_to_bool, 1},
        {cell_num("-1.2"), num_to_bool, -1},
        {cell_num("0.9"), num_to_bool, 0},
        {cell_num("2"), num_to_bool, ERR_DATA_FORMAT},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        OMVar v = cases[i].v;
        int e = raised([&] { cases[i].fn(&v, -1, &r); });
        if (cases[i].want == ERR_DATA_FORMAT) EXPECT_EQ(e, ERR_DATA_FORMAT) << i;
        else EXPECT_EQ(truth(r), cases[i].want) << i;
    }
    uint8_t one = 1, two[2] = {1, 0};
    OMVar b1 = cell_bytes(&one, 1), b2 = cell_bytes(two, 2);
    bin_to_bool(&b1, -1, &r);
    EXPECT_EQ(truth(r), 1);
    // The first byte alone would read as true; the second byte makes the length wrong, and that
    // raises.
    EXPECT_EQ(raised([&] { bin_to_bool(&b2, -1, &r); }), ERR_DATA_FORMAT);
    OMVar n = cell_null();
    i4_to_bool(&n, -1, &r);
    EXPECT_TRUE(var_is_null(&r));
}

TEST(Boolean, FunctionsOperatorsOrderAndWire) {
    OMVar unk = cell_bool(BOOL_UNKNOWN), t = cell_bool(1), f = cell_bool(0), r{};
    bool2str(&unk, &r);
    EXPECT_EQ(str_text(r), "UNKNOWN");
    bool2str(&f, &r);
    EXPECT_EQ(str_text(r), "FALSE");
    bool_is_true(&unk, &r);
    EXPECT_EQ(truth(r), 1);  // any non-zero byte is true
    bool_is_false(&f, &r);
    EXPECT_EQ(truth(r), 1);
    OMVar n = cell_null();
    bool_is_true(&n, &r);
    // A NULL argument gives an unknown BOOLEAN (-1), not a NULL cell, for which truth would return
    // -2.
    EXPECT_EQ(truth(r), -1);
    bool_isnull(&n, &r);
    EXPECT_EQ(truth(r), 1);
    OMVar pair[2] = {t, n};
    bool_equ_bool(pair, &r);
    EXPECT_EQ(truth(r), -1);
    OMVar tf[2] = {t, f};
    bool_ne_bool(tf, &r);
    EXPECT_EQ(truth(r), 1);
    // unknown sorts before false, false before true
    EXPECT_EQ(bool_cmp(var_data(&unk), 1, var_data(&f), 1), -1);
    EXPECT_EQ(bool_cmp(var_data(&t), 1, var_data(&f), 1), 1);
    EXPECT_EQ(bool_cmp(nullptr, 0, var_data(&f), 1), 1);

    // The wire form is a four-byte length, high byte first, then one letter: 54 is T, 46 is F, 55
    // is U. A NULL is sent as length zero with nothing after it.
    EXPECT_EQ(hex(wire(bool_output, t, false)), "00 00 00 01 54");
    EXPECT_EQ(hex(wire(bool_output, f, false)), "00 00 00 01 46");
    EXPECT_EQ(hex(wire(bool_output, unk, false)), "00 00 00 01 55");
    EXPECT_EQ(hex(wire(bool_output, n, false)), "00 00 00 00");
}

TEST(Binary, HexToRawIsBuiltFromTheEnd) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Digits are paired from the right, so "ABC" splits into BC and a lone A, which becomes 0A.
    const Case cases[] = {{"ABC", "0A BC"},
                          {"0abc", "0A BC"},
                          {"", ""},
                          {"f", "0F"},
                          {"00112233445566778899", "00 11 22 33 44 55 66 77 88 99"}};
    for (const Case& c : cases) {
        OMVar s = cell_str(c.text), r{};
        hex2raw(&s, &r);
        // Empty text must give a zero-length cell that is not NULL, unlike the cast to BOOLEAN.
        ASSERT_FALSE(var_is_null(&r)) << c.text;
        EXPECT_EQ(hex(bytes_of(r)), c.want) << c.text;
        str_to_bin(&s, -1, &r);
        EXPECT_EQ(hex(bytes_of(r)), c.want) << c.text;
    }
    // A bad digit is caught in either half of a byte, and a blank inside the text is not skipped.
    for (const char* bad : {"0g", "g0", "12 3"}) {
        OMVar s = cell_str(bad), r{};
        EXPECT_EQ(raised([&] { hex2raw(&s, &r); }), ERR_BIT_STR) << bad;
    }
}

TEST(Binary, HexMd5Base64AndWire) {
    const uint8_t b[2] = {0x0A, 0xBC};
    OMVar v = cell_bytes(b, 2), r{};
    raw2hex(&v, &r);
    EXPECT_EQ(str_text(r), "0ABC");
    uint8_t big[100];
    // The cast wraps modulo 256, so i = 37 gives 259 - 256 = 3. The first three bytes are 0, 7 and
    // 14, hence "00070E" below.
    for (int i = 0; i < 100; i++) big[i] = static_cast<uint8_t>(i * 7);
    OMVar bigv = cell_bytes(big, 100);
    raw2hex(&bigv, &r);
    EXPECT_EQ(var_len(&r), 200u);
    EXPECT_EQ(str_text(r).substr(0, 6), "00070E");

    binary_md5_func(&v, &r);
    EXPECT_EQ(var_len(&r), 16u);

    OMVar m = cell_bytes("Man", 3);
    base64_encode_func(&m, &r);
    EXPECT_EQ(str_text(r), "TWFu");
    OMVar t = cell_str("TWE=garbage");
    base64_decode_func(&t, &r);
    EXPECT_EQ(bytes_of(r), "Ma");  // stops at '='

    EXPECT_EQ(hex(wire(binary_output, v, false)), "00 00 00 02 0A BC");
    OMVar empty = cell_bytes("", 0);
    EXPECT_EQ(hex(wire(binary_output, empty, false)), "00 00 00 00");
}

}  // namespace
