// test_int2.cpp: the SMALLINT and TINYINT types: sign operators (the smallest value has no
// negation), ABS, REMAINDER, text and wire forms, converters, MIN/MAX and COUNT(TINYINT).
#include <gtest/gtest.h>

#include "intreal_test_util.h"
#include "registry_routines.h"

using namespace irtest;

namespace {

// Drives the two-byte and one-byte integer routines on hand-built OMVar cells and checks the
// value, the result length and the error number that raised() hands back, with 0 standing for no
// error. Most checks run from tables, where the length of a result decides which member of its
// value is read. Aggregates are the exception to single calls: a caller-owned byte buffer must go
// through ini first, then rows or merges, then result.
TEST(SmallInt, UnaryAbsRemainder) {
    // The REMAINDER rows fix its rounding: the quotient goes to the nearest integer, ties to the
    // even one. For 5 and 2, 2.5 becomes 2 and leaves 5 - 4 = 1; for 7 and 2, 3.5 becomes 4 and
    // leaves 7 - 8 = -1.
    struct Case {
        BuiltinFn fn;
        const char* name;
        int a, b;  // b unused by unary routines
        int width;
        int expect;
        int error;
    } cases[] = {
        {short_ssub, "-", -32768, 0, 2, 0, ERR_DATA_LEN},
        {short_ssub, "-", 5, 0, 2, -5, 0},
        {short_abs, "ABS", -32768, 0, 2, 0, ERR_DATA_LEN},
        {short_abs, "ABS", -7, 0, 2, 7, 0},
        {short_sadd, "+", -32768, 0, 2, -32768, 0},
        {short_remainder, "REMAINDER", 5, 2, 2, 1, 0},
        {short_remainder, "REMAINDER", 7, 2, 2, -1, 0},
        {short_remainder, "REMAINDER", 7, 0, 2, 0, ERR_DIV_ZERO},
        {tiny_ssub, "-", -128, 0, 1, 0, ERR_DATA_LEN},
        {tiny_abs, "ABS", -128, 0, 1, 0, ERR_DATA_LEN},
        {tiny_abs, "ABS", -127, 0, 1, 127, 0},
        {tiny_remainder, "REMAINDER", -128, -1, 1, 0, 0},
        {tiny_remainder, "REMAINDER", 1, 0, 1, 0, ERR_DIV_ZERO},
    };
    for (const Case& c : cases) {
        // Both cells are filled for every routine, so one call shape serves unary and binary rows
        // alike.
        OMVar args[2];
        if (c.width == 2) {
            args[0] = cell_i2(static_cast<int16_t>(c.a));
            args[1] = cell_i2(static_cast<int16_t>(c.b));
        } else {
            args[0] = cell_i1(static_cast<int8_t>(c.a));
            args[1] = cell_i1(static_cast<int8_t>(c.b));
        }
        OMVar r{};
        int err = raised([&] { c.fn(args, &r); });
        EXPECT_EQ(err, c.error) << c.name << "(" << c.a << ")";
        // After an error the result cell is not examined, so the expect value of an error row has
        // no effect.
        if (!err) {
            EXPECT_EQ(var_len(&r), static_cast<uint32_t>(c.width)) << c.name;
            EXPECT_EQ(c.width == 2 ? r.val.i2 : r.val.i1, c.expect) << c.name << "(" << c.a << ")";
        }
    }
    // SIGN answers with a four-byte INTEGER although its argument has two bytes, hence the check
    // of i4.
    OMVar s = cell_i2(-9), r{};
    short_sign(&s, &r);
    EXPECT_EQ(var_len(&r), 4u);
    EXPECT_EQ(r.val.i4, -1);
}

TEST(SmallInt, ComparisonsTextAndWire) {
    // The digits say whether the lower and the upper bound are included. For 5 between 4 and 5, 01
    // tests 5 > 4 and 5 <= 5, while 10 fails on 5 < 5.
    OMVar a[3] = {cell_i2(5), cell_i2(4), cell_i2(5)}, r{};
    i2_between01(a, &r);
    EXPECT_EQ(truth(r), 1);
    i2_between10(a, &r);
    EXPECT_EQ(truth(r), 0);
    // The comparison must be signed: read as an unsigned byte, -1 would be 255 and not less than
    // 1.
    OMVar t[2] = {cell_i1(-1), cell_i1(1)};
    tiny_l_cmp_t(t, &r);
    EXPECT_EQ(truth(r), 1);
    OMVar tn[2] = {cell_i1(-1), cell_null()};
    tiny_ge_cmp_t(tn, &r);
    EXPECT_EQ(truth(r), -1);
    tiny_isnull(&tn[1], &r);
    EXPECT_EQ(truth(r), 1);
    int16_t x = -2, y = 1;
    EXPECT_EQ(short_cmp(&x, 2, &y, 2), -1);
    EXPECT_EQ(short_cmp(nullptr, 0, &y, 2), 1);
    int8_t p = 3, q = -3;
    EXPECT_EQ(tiny_cmp(&p, 1, &q, 1), 1);

    OMVar m = cell_i2(-32768);
    short_to_str(&m, &r);
    EXPECT_EQ(str_text(r), "-32768");
    OMVar z = cell_i1(0);
    tiny_to_str(&z, &r);
    EXPECT_EQ(str_text(r), "0");

    // A value goes out as a four-byte length, high byte first, then its own bytes in the same
    // order; FF FB is -5 in two's complement.
    EXPECT_EQ(hex(wire(short_output, cell_i2(-5), false)), "00 00 00 02 FF FB");
    // The explicit size 6 keeps the zero bytes of the length prefix, which would otherwise end the
    // string at once.
    EXPECT_EQ(wire(short_output, cell_i2(-5), true), std::string("\0\0\0\2-5", 6));
    EXPECT_EQ(hex(wire(tiny_output, cell_i1(-5), false)), "00 00 00 01 FB");
    EXPECT_EQ(hex(wire(tiny_output, cell_null(), false)), "00 00 00 00");
}

TEST(SmallInt, Converters) {
    struct Case {
        ConvertFn fn;
        const char* name;
        OMVar from;
        int expect;
        int error;
    };
    // The low byte comes first, so these bytes read as 1 + 2 * 256 = 513. One byte alone is
    // refused, not padded.
    const uint8_t b2[2] = {0x01, 0x02};
    // Reals are range-checked before the fraction goes, so 32767.5 is refused, but NUMERIC drops
    // the fraction first, so -32768.9 gives -32768.
    const Case cases[] = {
        {str_to_i2, "' +12'", cell_str(" +12"), 12, 0},
        {str_to_i2, "' -12 '", cell_str(" -12 "), -12, 0},
        {str_to_i2, "'12.7'", cell_str("12.7"), 12, 0},
        {str_to_i2, "'12x'", cell_str("12x"), 0, ERR_DATA_FORMAT},
        {str_to_i2, "'40000'", cell_str("40000"), 0, ERR_DATA_LEN},
        {str_to_i1, "'-128'", cell_str("-128"), -128, 0},
        {str_to_i1, "'128'", cell_str("128"), 0, ERR_DATA_LEN},
        {r8_to_i2, "2.9", cell_r8(2.9), 2, 0},
        {r8_to_i2, "-2.9", cell_r8(-2.9), -2, 0},
        {r8_to_i2, "32767.0", cell_r8(32767.0), 32767, 0},
        {r8_to_i2, "32767.5", cell_r8(32767.5), 0, ERR_DATA_LEN},
        {r4_to_i1, "127.5f", cell_r4(127.5f), 0, ERR_DATA_LEN},
        {r4_to_i1, "-128.0f", cell_r4(-128.0f), -128, 0},
        {bin_to_i2, "01 02", cell_bytes(b2, 2), 513, 0},
        {bin_to_i2, "01", cell_bytes(b2, 1), 0, ERR_DATA_FORMAT},
        {i4_to_i2, "32768", cell_i4(32768), 0, ERR_DATA_LEN},
        {i8_to_i1, "-129", cell_i8(-129), 0, ERR_DATA_LEN},
        {i1_to_i2, "-1", cell_i1(-1), -1, 0},
        {num_to_i2, "-32768.9", cell_num("-32768.9"), -32768, 0},
        {num_to_i1, "200", cell_num("200"), 0, ERR_DATA_LEN},
    };
    for (const Case& c : cases) {
        OMVar from = c.from, to{};
        int err = raised([&] { c.fn(&from, -1, &to); });
        EXPECT_EQ(err, c.error) << c.name;
        if (!err) {
            EXPECT_EQ(var_len(&to) == 2 ? to.val.i2 : to.val.i1, c.expect) << c.name;
        }
    }
}

TEST(SmallInt, Aggregates) {
    uint8_t st[3], other[3];
    OMVar r{};
    short_max_ini(st);
    short_max_result(st, &r);
    EXPECT_TRUE(var_is_null(&r));
    // The state goes on taking rows after a result was read from it.
    for (int v : {-5, 300, 2}) {
        OMVar c = cell_i2(static_cast<int16_t>(v));
        short_max(st, &c);
    }
    short_max_ini(other);
    OMVar big = cell_i2(32767);
    short_max(other, &big);
    short_max_merge(st, other);
    short_max_result(st, &r);
    EXPECT_EQ(r.val.i2, 32767);

    uint8_t t[2];
    tiny_min_ini(t);
    for (int v : {3, -100, 5}) {
        OMVar c = cell_i1(static_cast<int8_t>(v));
        tiny_min(t, &c);
    }
    tiny_min_result(t, &r);
    EXPECT_EQ(r.val.i1, -100);

    // COUNT differs from MIN and MAX on no input: it gives 0, not NULL. NULL rows are skipped, so
    // c1 holds 1, c2 holds 2 and the merge gives 3.
    uint8_t c1[8], c2[8];
    tiny_count_ini(c1);
    tiny_count_ini(c2);
    tiny_count_result(c1, &r);
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(r.val.i8, 0);
    OMVar one = cell_i1(1), nul = cell_null();
    tiny_count(c1, &one);
    tiny_count(c1, &nul);
    tiny_count(c2, &one);
    tiny_count(c2, &one);
    tiny_count_merge(c1, c2);
    tiny_count_result(c1, &r);
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_EQ(r.val.i8, 3);
}

}  // namespace
