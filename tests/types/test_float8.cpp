// test_float8.cpp: the DOUBLE and FLOAT types: IEEE arithmetic with the zero-divisor
// error, the SQL comparisons against NaN and the raw comparators' total order, text and
// wire forms, the text and binary converters, and the aggregates (merged states included).
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "intreal_test_util.h"
#include "registry_routines.h"
#include "types/scalar/real.h"

using namespace irtest;

namespace {

// Checks DOUBLE and FLOAT by calling the server's routines directly on cells and comparing values,
// bit patterns or raised error codes. Operators and SQL comparisons take an argument array,
// converters take one cell, and aggregates work on caller-owned byte buffers that must be
// initialised before the first step. NaN runs through all of it: SQL comparisons follow IEEE
// rules, the raw comparators give it a fixed place, and the text reader turns its spellings into
// one bit pattern. Bits are compared where equality would fail, since NaN equals nothing and -0
// equals 0.
uint64_t bits8(const OMVar& v) { return static_cast<uint64_t>(v.val.i8); }
// Copies the first four bytes of the cell, where a FLOAT lies, so that NaN patterns can be
// compared exactly.
uint32_t bits4(const OMVar& v) {
    uint32_t b;
    memcpy(&b, v.val.b, 4);
    return b;
}
// Goes through the text reader to get the server's own NaN pattern, whose sign bit is set, and not
// whatever pattern the C library's NAN has.
OMVar server_nan() {
    OMVar t = cell_str("nan"), r{};
    str_to_r8(&t, -1, &r);
    return r;
}

TEST(Double, ArithmeticAndDivision) {
    OMVar r{};
    // Plain IEEE division would give an infinity for the first two rows and NaN for 0/0. Here a
    // zero divisor of either sign raises, whatever the dividend.
    struct DivCase {
        BuiltinFn fn;
        OMVar a, b;
    } zeros[] = {{double_div_d, cell_r8(1.0), cell_r8(0.0)},
                 {double_div_d, cell_r8(1.0), cell_r8(-0.0)},
                 {double_div_d, cell_r8(0.0), cell_r8(0.0)},
                 {float_div_f, cell_r4(1.0f), cell_r4(0.0f)}};
    for (DivCase& c : zeros) {
        OMVar args[2] = {c.a, c.b};
        EXPECT_EQ(raised([&] { c.fn(args, &r); }), ERR_DIV_ZERO);
    }
    OMVar nd[2] = {cell_r8(1.0), server_nan()};
    // The zero test must not catch NaN, which is not equal to zero.
    double_div_d(nd, &r);  // a NaN divisor divides
    EXPECT_TRUE(isnan(r.val.r8));
    // A result past the range from finite operands raises 73; an infinite operand may
    // give an infinite result.
    const double inf = HUGE_VAL;
    struct RangeCase {
        BuiltinFn fn;
        OMVar a, b;
        int error;  // 0: the result is an infinity
    } ranges[] = {
        {double_mul_d, cell_r8(1e308), cell_r8(10), ERR_DATA_LEN},
        {double_add_d, cell_r8(1.7e308), cell_r8(1.7e308), ERR_DATA_LEN},
        {double_sub_d, cell_r8(-1.7e308), cell_r8(1.7e308), ERR_DATA_LEN},
        {double_div_d, cell_r8(1e308), cell_r8(1e-10), ERR_DATA_LEN},
        {float_mul_f, cell_r4(3e38f), cell_r4(10.0f), ERR_DATA_LEN},  // single precision overflows first
        {float_add_f, cell_r4(3e38f), cell_r4(3e38f), ERR_DATA_LEN},
        {double_mul_d, cell_r8(inf), cell_r8(10), 0},
        {double_add_d, cell_r8(-inf), cell_r8(1), 0},
        {float_mul_f, cell_r4(HUGE_VALF), cell_r4(2.0f), 0},
    };
    for (RangeCase& c : ranges) {
        OMVar args[2] = {c.a, c.b};
        // raised gives 0 when nothing was raised, so one comparison covers both kinds of row. The
        // FLOAT product 3e38 * 10 would fit a DOUBLE, so its error shows that the range is checked
        // in single precision, before widening.
        EXPECT_EQ(raised([&] { c.fn(args, &r); }), c.error);
        if (!c.error) {
            // Reading the DOUBLE member is right for the FLOAT row too, because FLOAT operators
            // return DOUBLE.
            EXPECT_TRUE(isinf(r.val.r8));
        }
    }
    OMVar fbig[2] = {cell_r4(3e38f), cell_r4(1.0f)};
    float_mul_f(fbig, &r);  // FLOAT operators give DOUBLE
    EXPECT_EQ(var_len(&r), 8u);
    // The expected value is the FLOAT nearest to 3e38, widened. The DOUBLE literal 3e38 is a
    // different number.
    EXPECT_EQ(r.val.r8, static_cast<double>(3e38f));
    OMVar fs[2] = {cell_r4(0.1f), cell_r4(0.2f)};
    float_add_f(fs, &r);
    // The sum is rounded to single precision first and widened afterwards. Adding the widened
    // operands could keep digits that a FLOAT sum loses.
    EXPECT_EQ(r.val.r8, static_cast<double>(0.1f + 0.2f));

    OMVar z = cell_r8(0.0);
    // Each zero comes back with the sign it had: positive zero stays positive here, and -0.0 stays
    // negative below.
    double_ssub(&z, &r);
    EXPECT_FALSE(signbit(r.val.r8));
    OMVar nz = cell_r8(-0.0);
    double_ssub(&nz, &r);
    EXPECT_TRUE(signbit(r.val.r8));
    OMVar n = server_nan();
    double_ssub(&n, &r);
    EXPECT_EQ(bits8(r), 0x7FF8000000000000ull);  // NaN with the sign bit flipped
    double_to_str(&z, &r);
    EXPECT_EQ(str_text(r), "0");
}

TEST(Double, SqlComparisonsWithNaN) {
    OMVar nan = server_nan(), one = cell_r8(1), r{};
    // The expected truth is 1, 0 or -1 for unknown. Only NULL gives unknown. NaN makes = and the
    // ordered comparisons false, even >= against itself, and <> true.
    struct Case {
        BuiltinFn fn;
        const char* name;
        OMVar a, b;
        int truth;
    } cases[] = {
        {double_e_cmp_d, "NaN = NaN", nan, nan, 0},
        {double_ne_cmp_d, "NaN <> NaN", nan, nan, 1},
        {double_l_cmp_d, "NaN < 1", nan, one, 0},
        {double_l_cmp_d, "1 < NaN", one, nan, 0},
        {double_ge_cmp_d, "NaN >= NaN", nan, nan, 0},
        {double_e_cmp_d, "-0 = 0", cell_r8(-0.0), cell_r8(0.0), 1},
        {double_l_cmp_d, "1 < NULL", one, cell_null(), -1},
        {float_ne_cmp_f, "FLOAT NaN <> 1", cell_r4(NAN), cell_r4(1), 1},
        {float_le_cmp_f, "FLOAT 1 <= 1", cell_r4(1), cell_r4(1), 1},
    };
    for (Case& c : cases) {
        OMVar args[2] = {c.a, c.b};
        c.fn(args, &r);
        EXPECT_EQ(truth(r), c.truth) << c.name;
    }
    OMVar b[3] = {cell_r8(1), cell_r8(1), cell_r8(2)};
    // The tested value equals the lower bound, so it passes when both bounds are included and
    // fails when both are excluded.
    r8_between11(b, &r);
    EXPECT_EQ(truth(r), 1);
    r8_between00(b, &r);
    EXPECT_EQ(truth(r), 0);
    OMVar nv[2] = {nan, cell_r8(5)};
    r8_nanvl(nv, &r);
    EXPECT_EQ(r.val.r8, 5.0);
    OMVar nn[2] = {cell_r8(1), cell_null()};
    // The first argument is a number and needs no replacement, yet a NULL second argument still
    // makes the result NULL.
    r8_nanvl(nn, &r);
    EXPECT_TRUE(var_is_null(&r));
}

TEST(Double, RawComparatorTotalOrder) {
    double nan;
    uint64_t nb = R8_NAN_BITS;
    memcpy(&nan, &nb, 8);
    // Holds NaNs from two sources, the server's pattern and the C library's -NAN, which must all
    // sort together. Both zeros are present too.
    std::vector<double> v = {3.0, nan, -1.0, INFINITY, nan, -0.0, 0.0, -INFINITY, 2.5, -NAN};
    // std::sort needs a strict weak ordering. A plain < on doubles does not give one once NaN is
    // present, so this works only because the comparator places NaN.
    std::sort(v.begin(), v.end(), [](double a, double b) { return double_cmp(&a, 8, &b, 8) < 0; });
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[0], -INFINITY);
    EXPECT_EQ(v[1], -1.0);
    // Ten values sort as -INFINITY, -1, the two zeros, 2.5, 3 and INFINITY at index 6, which
    // leaves indexes 7 to 9 for the three NaNs.
    EXPECT_EQ(v[6], INFINITY);
    for (int i = 7; i < 10; i++) EXPECT_TRUE(isnan(v[i])) << i;
    for (size_t i = 0; i + 1 < v.size(); i++) EXPECT_LE(double_cmp(&v[i], 8, &v[i + 1], 8), 0) << i;
    EXPECT_EQ(double_cmp(&nan, 8, &nan, 8), 0);
    double one = 1;
    EXPECT_EQ(double_cmp(&one, 8, &nan, 8), -1);
    EXPECT_EQ(double_cmp(&nan, 8, nullptr, 0), -1);  // a missing value after NaN
    float fn = NAN, f1 = 1;
    EXPECT_EQ(float_cmp(&fn, 4, &f1, 4), 1);
    // The left side is a four-byte FLOAT and the right an eight-byte DOUBLE, and the value 1
    // matches across the widths.
    EXPECT_EQ(w_doule_cmp_float_op(&f1, 4, &one, 8), 0);
    int16_t two = 2;
    // The integer is passed with its length of 2, matching the int16_t variable. NaN ranks above
    // integers as well, as the next check shows.
    EXPECT_EQ(w_doule_cmp_int_op(&one, 8, &two, 2), -1);
    EXPECT_EQ(w_doule_cmp_int_op(&nan, 8, &two, 2), 1);
}

TEST(Double, TextAndWireForms) {
    OMVar r{};
    // The digit limit decides the layout: 1e15 is written out in full while 1e16 takes an
    // exponent, and for FLOAT 123456 is plain but 1234567 is not. On the small side 0.0001 is
    // plain and 0.00001 becomes 1e-05. The binary form drops the fraction, so 5.9 gives 101, and
    // writes -1 as 64 one bits.
    struct Case {
        BuiltinFn fn;
        OMVar v;
        std::string text;
    } cases[] = {
        // the shortest text that reads back as the same number, laid out as %g lays out
        // 16 (FLOAT: 6) digits
        {float_to_str, cell_r4(0.1f), "0.1"},
        {float_to_str, cell_r4(123456.0f), "123456"},
        {float_to_str, cell_r4(1234567.0f), "1.234567e+06"},
        {float_to_str, cell_r4(3.4028235e38f), "3.4028235e+38"},
        {float_to_str, cell_r4(1e-45f), "1e-45"},
        {float_to_str, cell_r4(-0.00025f), "-0.00025"},
        {double_to_str, cell_r8(0.1), "0.1"},
        {double_to_str, cell_r8(0.1 + 0.2), "0.30000000000000004"},
        {double_to_str, cell_r8(1e20), "1e+20"},
        {double_to_str, cell_r8(1e16), "1e+16"},
        {double_to_str, cell_r8(1e15), "1000000000000000"},
        {double_to_str, cell_r8(9007199254740993.0), "9007199254740992"},
        {double_to_str, cell_r8(123456789012345678.0), "1.2345678901234568e+17"},
        {double_to_str, cell_r8(0.0001), "0.0001"},
        {double_to_str, cell_r8(0.00001), "1e-05"},
        {double_to_str, cell_r8(-0.0), "-0"},
        {double_to_str, cell_r8(5e-324), "5e-324"},
        {double_to_str, cell_r8(1.7976931348623157e308), "1.7976931348623157e+308"},
        {double_to_str, cell_r8(HUGE_VAL), "inf"},
        {double_to_str, cell_r8(-HUGE_VAL), "-inf"},
        {double_to_str, server_nan(), "nan"},
        {double_to_str, cell_r8(-NAN), "nan"},
        {float_to_str, cell_r4(-HUGE_VALF), "-inf"},
        {double_to_bin, cell_r8(5.9), "101"},
        {double_to_bin, cell_r8(-1.0), std::string(64, '1')},
        {float_to_bin, cell_r4(0.0f), "0"},
    };
    for (Case& c : cases) {
        c.fn(&c.v, &r);
        EXPECT_EQ(str_text(r), c.text);
    }
    // 1e19 is past the signed 64-bit range, whose top is about 9.22e18, and NaN has no integer
    // value at all.
    for (double bad : {1e19, static_cast<double>(NAN)}) {
        OMVar v = cell_r8(bad);
        EXPECT_EQ(raised([&] { double_to_bin(&v, &r); }), ERR_DATA_LEN) << bad;
    }
    // The literal is split because \3 followed directly by the digit 0 would be read as the single
    // octal escape \30. The explicit length of 7 is needed because the text starts with zero
    // bytes, which would otherwise end the string at once.
    EXPECT_EQ(wire(float_output, cell_r4(0.1f), true), std::string("\0\0\0\3"
                                                                   "0.1",
                                                                   7));
    // The typed form sends the length and then the IEEE bytes with the high byte first, the
    // reverse of the little-endian order that the hex and binary converters read.
    EXPECT_EQ(hex(wire(double_output, cell_r8(1.0), false)), "00 00 00 08 3F F0 00 00 00 00 00 00");
    EXPECT_EQ(hex(wire(float_output, cell_r4(1.0f), false)), "00 00 00 04 3F 80 00 00");
    EXPECT_EQ(hex(wire(double_output, cell_null(), true)), "00 00 00 00");
    EXPECT_EQ(wire(double_output, cell_r8(0.1 + 0.2), true).substr(4), "0.30000000000000004");
}

// Every finite value prints as a text that reads back as exactly the same number.
TEST(Double, PrintedTextReadsBack) {
    // The fixed seed gives the same sequence on every run, so a failing value can be reproduced.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 20000; i++) {
        // Raw random bits, not random numbers, so that subnormals, huge exponents, infinities and
        // NaNs can all turn up.
        uint64_t b8 = rng();
        uint32_t b4 = static_cast<uint32_t>(rng());
        double x;
        float f;
        memcpy(&x, &b8, 8);
        memcpy(&f, &b4, 4);
        OMVar dv = cell_r8(x), fv = cell_r4(f), text{}, back{};
        double_to_str(&dv, &text);
        str_to_r8(&text, -1, &back);
        if (isnan(x)) {
            // The text nan carries neither sign nor payload, so any NaN comes back as the server's
            // one pattern and not as the original bits.
            ASSERT_EQ(bits8(back), R8_NAN_BITS) << str_text(text);
        } else {
            // Comparing bits also tells -0 from 0, which == would treat as equal.
            ASSERT_EQ(bits8(back), b8) << str_text(text);
        }
        float_to_str(&fv, &text);
        str_to_r4(&text, -1, &back);
        if (isnan(f)) {
            ASSERT_EQ(bits4(back), R4_NAN_BITS) << str_text(text);
        } else {
            ASSERT_EQ(bits4(back), b4) << str_text(text);
        }
        var_clear(&text);
    }
}

TEST(Double, TextAndBinaryConverters) {
    // After an H the text is the hex of the bytes in little-endian order: 000000000000F03F is
    // 3FF0000000000000, which is 1.0, and H00 has too few bytes. Malformed text and numbers out of
    // range raise different errors, ERR_DATA_FORMAT for 1e and ERR_DATA_LEN for 1e400. Too small
    // is not an error, so 1e-400 reads as 0. The range is that of the target type: 1e39 fails for
    // FLOAT only because it exceeds about 3.4e38.
    struct Case {
        ConvertFn fn;
        const char* text;
        double expect;  // checked as double (FLOAT widened)
        int error;
    } cases[] = {
        {str_to_r8, "H000000000000F03F", 1.0, 0},
        {str_to_r4, "H0000803F", 1.0, 0},
        {str_to_r8, "H00", 0, ERR_DATA_FORMAT},
        {str_to_r8, "1.5e3", 1500, 0},
        {str_to_r8, " -2.5 ", -2.5, 0},
        {str_to_r8, "1e", 0, ERR_DATA_FORMAT},
        {str_to_r8, "abc", 0, ERR_DATA_FORMAT},
        {str_to_r8, "1.2.3", 0, ERR_DATA_FORMAT},
        {str_to_r8, ".", 0, ERR_DATA_FORMAT},
        {str_to_r8, "e5", 0, ERR_DATA_FORMAT},
        {str_to_r8, " ", 0, ERR_DATA_FORMAT},
        {str_to_r8, "+-", 0, ERR_DATA_FORMAT},
        {str_to_r8, "007", 7, 0},
        {str_to_r8, ".5", 0.5, 0},
        {str_to_r8, "-5.", -5, 0},
        {str_to_r8, "0.30000000000000004", 0.30000000000000004, 0},
        {str_to_r8, "inf", HUGE_VAL, 0},
        {str_to_r8, " -INF ", -HUGE_VAL, 0},
        {str_to_r8, "+Infinity", HUGE_VAL, 0},
        {str_to_r8, "infinite", 0, ERR_DATA_FORMAT},
        {str_to_r8, "1e400", 0, ERR_DATA_LEN},
        {str_to_r8, "-1e400", 0, ERR_DATA_LEN},
        {str_to_r8, "1.8e308", 0, ERR_DATA_LEN},
        {str_to_r8, "1.7976931348623157e308", 1.7976931348623157e308, 0},
        {str_to_r8, "1e-400", 0, 0},  // below the smallest subnormal: the nearest value
        {str_to_r8, "4.9e-324", 5e-324, 0},
        {str_to_r4, "0.1", static_cast<double>(0.1f), 0},
        {str_to_r4, "1e39", 0, ERR_DATA_LEN},
        {str_to_r4, "3.4028235e38", static_cast<double>(3.4028235e38f), 0},
        {str_to_r4, "-inf", -HUGE_VAL, 0},
    };
    for (const Case& c : cases) {
        OMVar from = cell_str(c.text), to{};
        int err = raised([&] { c.fn(&from, -1, &to); });
        EXPECT_EQ(err, c.error) << c.text;
        // Rows that expect an error carry a dummy 0 as their value, so the result is looked at
        // only after a successful conversion.
        if (!err) {
            // A length of 4 marks a FLOAT result. Widening it to DOUBLE is exact, so the plain
            // comparison is fair.
            EXPECT_EQ(var_len(&to) == 4 ? static_cast<double>(to.val.r4) : to.val.r8, c.expect) << c.text;
        }
    }
    OMVar r{};
    // Case, sign and surrounding spaces make no difference: each spelling gives the same bits, so
    // -nan and +NAN cannot be told apart afterwards.
    for (const char* t : {"NaN", "nan", " -nan ", "+NAN"}) {
        OMVar from = cell_str(t);
        str_to_r8(&from, -1, &r);
        EXPECT_EQ(bits8(r), R8_NAN_BITS);
        str_to_r4(&from, -1, &r);
        EXPECT_EQ(bits4(r), R4_NAN_BITS);
    }
    // The bytes of 1.0 with the low byte first. The seven-byte cell below is the same data cut
    // short, which must raise and not be padded.
    const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    OMVar b8 = cell_bytes(one, 8), b7 = cell_bytes(one, 7);
    bin_to_r8(&b8, -1, &r);
    EXPECT_EQ(r.val.r8, 1.0);
    EXPECT_EQ(raised([&] { bin_to_r8(&b7, -1, &r); }), ERR_DATA_FORMAT);
    // integers and NUMERIC
    OMVar big = cell_i8(INT64_MAX);
    i8_to_r8(&big, -1, &r);
    // A DOUBLE has 53 significant bits, so 2^63 - 1 cannot be held exactly and rounds up to 2^63.
    EXPECT_EQ(r.val.r8, 9223372036854775808.0);
    OMVar dn = cell_num("0.1");
    num_to_r8(&dn, -1, &r);
    EXPECT_EQ(r.val.r8, 0.1);
    // DOUBLE to FLOAT: a finite value past the FLOAT range does not fit (it used to become
    // an infinity); within half a unit of the largest FLOAT it rounds to it
    OMVar huge = cell_r8(1e300), near_max = cell_r8(3.4028235e38 * (1 + 1e-9)), inf = cell_r8(-HUGE_VAL);
    EXPECT_EQ(raised([&] { r8_to_r4(&huge, -1, &r); }), ERR_DATA_LEN);
    // The input is about 3.4e29 above the largest FLOAT, far less than half the gap between
    // neighbouring FLOATs there, about 1e31, so it rounds down and does not overflow.
    r8_to_r4(&near_max, -1, &r);
    EXPECT_EQ(r.val.r4, 3.4028235e38f);
    // An infinity is not a finite value out of range, so it passes through with its sign.
    r8_to_r4(&inf, -1, &r);
    EXPECT_EQ(r.val.r4, -HUGE_VALF);
    // the empty text is NULL, as for every type
    OMVar empty = cell_str("");
    str_to_r8(&empty, -1, &r);
    EXPECT_TRUE(var_is_null(&r));
    str_to_r4(&empty, -1, &r);
    EXPECT_TRUE(var_is_null(&r));
}

TEST(Double, Aggregates) {
    OMVar r{};
    uint8_t s[9];
    double_sum_ini(s);
    OMVar n = cell_null();
    double_sum(s, &n);
    double_sum_result(s, &r);
    EXPECT_TRUE(var_is_null(&r));  // only NULLs: NULL

    uint8_t a[16];
    double_avg_ini(a);
    for (double v : {1.0, 2.0}) {
        OMVar c = cell_r8(v);
        double_avg(a, &c);
    }
    // The average needs this step between the last input and the result, as VAR and VARP do below,
    // while SUM and MIN are read straight from their state here.
    double_avg_final(a);
    double_avg_result(a, &r);
    EXPECT_EQ(r.val.r8, 1.5);

    // MIN over NaN, 1 stays NaN; over 1, NaN is 1
    OMVar nan = server_nan(), one = cell_r8(1);
    // A new value replaces the held one only if it is less, and no comparison with NaN is true, so
    // whichever came first stays. The result thus depends on input order, unlike the raw
    // comparator, which always puts NaN above 1.
    uint8_t m1[9], m2[9];
    double_min_ini(m1);
    double_min(m1, &nan);
    double_min(m1, &one);
    double_min_result(m1, &r);
    EXPECT_TRUE(isnan(r.val.r8));
    double_min_ini(m2);
    double_min(m2, &one);
    double_min(m2, &nan);
    double_min_result(m2, &r);
    EXPECT_EQ(r.val.r8, 1.0);

    // VAR / VARP, whole and through merged partial states
    const double vals[] = {1, 2, 3, 4};
    // The mean of 1 to 4 is 2.5 and the squared deviations add up to 5. The sample form divides by
    // 3 and gives 1.666..., the population form divides by 4 and gives 1.25.
    for (bool sample : {true, false}) {
        AggIniFn ini = sample ? double_var_ini : double_varp_ini;
        AggStepFn step = sample ? double_var : double_varp;
        AggFinalFn fin = sample ? double_var_final : double_varp_final;
        AggMergeFn merge = sample ? double_var_merge : double_varp_merge;
        AggResultFn res = sample ? double_var_result : double_varp_result;
        uint8_t whole[24], p1[24], p2[24];
        ini(whole);
        ini(p1);
        ini(p2);
        for (int i = 0; i < 4; i++) {
            OMVar c = cell_r8(vals[i]);
            step(whole, &c);
            // The first partial state gets 1 and 2, the second 3 and 4, while the whole state sees
            // all four.
            step(i < 2 ? p1 : p2, &c);
        }
        // Merging comes before the final step, on states that still hold running totals. Only the
        // receiving state is finished afterwards.
        merge(p1, p2);
        fin(whole);
        fin(p1);
        OMVar rw{}, rm{};
        res(whole, &rw);
        res(p1, &rm);
        EXPECT_EQ(rw.val.r8, sample ? 1.6666666666666667 : 1.25);
        EXPECT_EQ(rm.val.r8, rw.val.r8) << (sample ? "VAR" : "VARP");
    }
    uint8_t v1[24];
    double_var_ini(v1);
    OMVar three = cell_r8(3);
    double_var(v1, &three);
    double_var_final(v1);
    double_var_result(v1, &r);
    // A single value has a sample variance of 0 here, although n - 1 is zero and the usual formula
    // would divide by it. With no value at all the result is NULL, as checked next.
    EXPECT_EQ(r.val.r8, 0.0);
    double_var_ini(v1);
    double_var_final(v1);
    double_var_result(v1, &r);
    EXPECT_TRUE(var_is_null(&r));

    uint8_t fv[24];
    float_varp_ini(fv);
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) {
        OMVar c = cell_r4(v);
        float_varp(fv, &c);
    }
    float_varp_final(fv);
    float_varp_result(fv, &r);
    // FLOAT aggregates return a four-byte FLOAT, unlike the FLOAT operators, which return DOUBLE.
    EXPECT_EQ(var_len(&r), 4u);
    EXPECT_EQ(r.val.r4, 1.25f);
    uint8_t fs[9];
    float_sum_ini(fs);
    OMVar f = cell_r4(0.5f);
    float_sum(fs, &f);
    float_sum(fs, &f);
    float_sum_result(fs, &r);
    EXPECT_EQ(var_len(&r), 4u);
    EXPECT_EQ(r.val.r4, 1.0f);
}

// A running sum that leaves the range raises 73 (step and merge alike) instead of ending
// as "inf"; an infinite value summed stays an infinity.
TEST(Double, AggregateSumsPastTheRange) {
    OMVar big = cell_r8(1e308), fbig = cell_r4(3e38f), inf = cell_r8(HUGE_VAL);
    uint8_t s[9], o[9];
    double_sum_ini(s);
    double_sum(s, &big);
    // 1e308 twice is 2e308, past the DOUBLE limit of about 1.8e308.
    EXPECT_EQ(raised([&] { double_sum(s, &big); }), ERR_DATA_LEN);
    double_sum_ini(o);
    double_sum(o, &big);
    // Each state is within range by itself, so only the merge can notice the overflow.
    EXPECT_EQ(raised([&] { double_sum_merge(s, o); }), ERR_DATA_LEN);
    uint8_t a[16];
    double_avg_ini(a);
    double_avg(a, &big);
    // The average of the two values would fit, but the running sum does not, and the error comes
    // at the step.
    EXPECT_EQ(raised([&] { double_avg(a, &big); }), ERR_DATA_LEN);
    uint8_t fs[9];
    float_sum_ini(fs);
    float_sum(fs, &fbig);
    // 6e38 would fit a DOUBLE, so the FLOAT sum is held to the FLOAT range.
    EXPECT_EQ(raised([&] { float_sum(fs, &fbig); }), ERR_DATA_LEN);
    // VAR: the sum, and the squares of values whose sum fits
    uint8_t v[24];
    double_var_ini(v);
    double_var(v, &big);
    EXPECT_EQ(raised([&] { double_var(v, &big); }), ERR_DATA_LEN);
    double_var_final(v);  // the state kept the value before the refused one
    OMVar r{};
    OMVar plus = cell_r8(1e200), minus = cell_r8(-1e200);
    double_var_ini(v);
    double_var(v, &plus);
    double_var(v, &minus);
    // The two values cancel to a sum of 0, so both steps pass. Each square is 1e400, far out of
    // range, and that is reported only by the final step.
    EXPECT_EQ(raised([&] { double_var_final(v); }), ERR_DATA_LEN);
    double_sum_ini(s);
    double_sum(s, &inf);
    // Adding a finite value to an infinite sum is no overflow, since the infinity came from the
    // input.
    double_sum(s, &big);
    double_sum_result(s, &r);
    EXPECT_TRUE(isinf(r.val.r8));
}

}  // namespace
