// test_math.cpp: the mathematical functions of DOUBLE and FLOAT (domains giving NULL or
// 73, exact degree results, rounding, CEIL/FLOOR range checks), POINT and BOX, and the
// per-session random generator (SETSEED reproducibility, RANDOM_NORMAL).
#include <gtest/gtest.h>
#include <math.h>

#include "core/base/thd.h"
#include "intreal_test_util.h"
#include "registry_routines.h"
#include "types/scalar/real.h"

using namespace irtest;

namespace {

// Runs fn on the given DOUBLE arguments; returns the error number (0 when none).
int call_d(BuiltinFn fn, std::initializer_list<double> xs, OMVar* r) {
    // Four slots set the limit: nothing checks the count, so a longer list would write past the
    // array. Slots not filled stay uninitialised, and fn sees just the array start, whether it
    // takes one argument or two.
    OMVar args[4];
    int i = 0;
    for (double x : xs) args[i++] = cell_r8(x);
    // The value in r means something only when this returns 0, so callers test the error number
    // first.
    return raised([&] { fn(args, r); });
}

TEST(Math, DomainsGiveNullOrError) {
    // Copying an initializer_list does not copy its numbers; the backing arrays live as long as
    // cases does. The loops therefore take each Case by reference and use it inside the test.
    struct Case {
        BuiltinFn fn;
        const char* name;
        std::initializer_list<double> args;
        int error;  // 0: NULL result expected
    } cases[] = {
        {double_sqrt, "SQRT(-1)", {-1}, 0},
        {double_log, "LN(0)", {0}, 0},
        {double_log10, "LOG10(-5)", {-5}, 0},
        // past the DOUBLE range from finite arguments: 73, never "inf" or NULL
        {double_power, "POWER(10, 400)", {10, 400}, 73},
        {double_power, "POWER(-10, 401)", {-10, 401}, 73},
        {double_power, "POWER(2, 1024)", {2, 1024}, 73},
        {double_exp, "EXP(1000)", {1000}, 73},
        {double_square, "SQUARE(1e200)", {1e200}, 73},
        {double_sinh, "SINH(-1000)", {-1000}, 73},
        {double_cosh, "COSH(1000)", {1000}, 73},
        {double_degrees, "DEGREES(1e308)", {1e308}, 73},
        {double_cot, "COT(5e-324)", {5e-324}, 73},
        // no real value: NULL
        {double_power, "POWER(-8, 1/3)", {-8, 1.0 / 3}, 0},
        {double_power, "POWER(0, -1)", {0, -1}, 0},
        {double_power, "POWER(inf, 2)", {INFINITY, 2}, 0},
        {double_cot, "COT(0)", {0}, 0},
        {double_asin, "ASIN(2)", {2}, 0},
        {double_atanh, "ATANH(1.5)", {1.5}, 73},
        {double_acosh, "ACOSH(0.5)", {0.5}, 73},
        {double_asind, "ASIND(2)", {2}, 73},
        {double_acosd, "ACOSD(-1.5)", {-1.5}, 73},
        {double_floor, "FLOOR(1e19)", {1e19}, 73},
        {double_ceiling, "CEIL(1e19)", {1e19}, 73},
        {double_floor, "FLOOR(NaN)", {NAN}, 73},
        {double_setseed, "SETSEED(1.5)", {1.5}, 73},
    };
    for (const Case& c : cases) {
        // Starting from a non-NULL integer proves that the routine itself wrote the NULL. A
        // routine that returned without touching r would fail the check below.
        OMVar r = cell_i4(1);
        int err = call_d(c.fn, c.args, &r);
        EXPECT_EQ(err, c.error) << c.name;
        if (!c.error) {
            EXPECT_TRUE(var_is_null(&r)) << c.name;
        }
    }
    // 1e20 lies above the largest 64-bit integer, about 9.22e18, just as the 1e19 rows do for
    // DOUBLE.
    OMVar f = cell_r4(1e20f), r{};
    EXPECT_EQ(raised([&] { float_ceiling(&f, &r); }), ERR_DATA_LEN);
    // FLOAT functions overflow at the FLOAT range
    OMVar f100 = cell_r4(100.0f), f1e20 = cell_r4(1e20f), fp[2] = {cell_r4(10.0f), cell_r4(39.0f)};
    // e^100 is about 2.7e43. That is tiny for a DOUBLE but above the FLOAT maximum of about
    // 3.4e38, so a check against the DOUBLE range would miss it. The next two calls work the same
    // way, with 1e40 and 1e39.
    EXPECT_EQ(raised([&] { float_exp(&f100, &r); }), ERR_DATA_LEN);
    EXPECT_EQ(raised([&] { float_square(&f1e20, &r); }), ERR_DATA_LEN);
    EXPECT_EQ(raised([&] { float_power(fp, &r); }), ERR_DATA_LEN);
    OMVar ip[2] = {cell_i4(10), cell_i4(100000)};
    // 10^100000 is beyond even the DOUBLE maximum of about 1.8e308, so integer arguments must end
    // in the same error and not in an infinity.
    EXPECT_EQ(raised([&] { int_power(ip, &r); }), ERR_DATA_LEN);
    OMVar fs = cell_r4(-1), fr{};
    float_sqrt(&fs, &fr);
    EXPECT_TRUE(var_is_null(&fr));
}

// ACOS(2) is outside the domain [-1, 1], and the session's compat_mode decides the answer: NULL in
// modes 0 and 2, an error in modes 1 and 3. The routine finds the mode through the current thread,
// so the test swaps the session pointer there.
TEST(Math, AcosByCompatibleMode) {
    FakeSession s;
    Thd* thd = _curr_thd;
    // The fake session is a local object, so the thread must get its old pointer back before this
    // function ends. The EXPECT checks do not leave the function on failure, which lets a failed
    // comparison still reach the restore.
    DBC* saved = thd->session;
    thd->session = &s.dbc;
    OMVar two = cell_r8(2), r{};
    for (int mode : {0, 2}) {
        s.dbc.compat_mode = mode;
        double_acos(&two, &r);
        EXPECT_TRUE(var_is_null(&r)) << mode;
    }
    for (int mode : {1, 3}) {
        s.dbc.compat_mode = mode;
        EXPECT_EQ(raised([&] { double_acos(&two, &r); }), ERR_DATA_LEN) << mode;
    }
    // With no session there is no mode to read, and the error is the expected answer, as in modes
    // 1 and 3.
    thd->session = nullptr;
    EXPECT_EQ(raised([&] { double_acos(&two, &r); }), ERR_DATA_LEN);
    thd->session = saved;
}

TEST(Math, ExactValues) {
    // Results are compared without tolerance. SIND(30) must be exactly 0.5, while sin(30 * pi /
    // 180) in plain DOUBLE arithmetic gives 0.49999999999999994. Ties go to the even neighbour:
    // ROUND(2.5) is 2. REMAINDER also uses the nearest quotient: 7 / 2 = 3.5 goes to 4, and 7 - 8
    // = -1.
    struct Case {
        BuiltinFn fn;
        const char* name;
        std::initializer_list<double> args;
        double expect;
    } cases[] = {
        {double_sind, "SIND(30)", {30}, 0.5},
        {double_cosd, "COSD(60)", {60}, 0.5},
        {double_tand, "TAND(45)", {45}, 1},
        {double_sind, "SIND(180)", {180}, 0},
        {double_sind, "SIND(-90)", {-90}, -1},
        {double_cosd, "COSD(90)", {90}, 0},
        {double_tand, "TAND(135)", {135}, -1},
        {double_cotd, "COTD(45)", {45}, 1},
        {double_cotd, "COTD(0)", {0}, INFINITY},
        {double_asind, "ASIND(0.5)", {0.5}, 30},
        {double_acosd, "ACOSD(-1)", {-1}, 180},
        {double_atand, "ATAND(1)", {1}, 45},
        {double_atan2d, "ATAN2D(1, -1)", {1, -1}, 135},
        {double_atanh, "ATANH(1)", {1}, INFINITY},
        {double_round, "ROUND(2.5)", {2.5}, 2},
        {double_round, "ROUND(-2.5)", {-2.5}, -2},
        {double_round, "ROUND(3.7)", {3.7}, 4},
        {double_round, "ROUND(-3.7)", {-3.7}, -4},
        {double_round, "ROUND(2.5000001)", {2.5000001}, 3},
        {double_trunc, "TRUNC(-3.7)", {-3.7}, -3},
        {double_remainder, "REMAINDER(5, 2)", {5, 2}, 1},
        {double_remainder, "REMAINDER(7, 2)", {7, 2}, -1},
        {double_power, "POWER(2, 10)", {2, 10}, 1024},
        {double_radians, "RADIANS(180)", {180}, 3.141592653589793},
        {double_abs, "ABS(-0.0)", {-0.0}, 0},
    };
    for (const Case& c : cases) {
        OMVar r{};
        // ASSERT ends the test here because r holds no usable value after an error.
        ASSERT_EQ(call_d(c.fn, c.args, &r), 0) << c.name;
        EXPECT_EQ(r.val.r8, c.expect) << c.name;
    }
    // The table cannot see the sign of a zero, since -0.0 == 0 is true; signbit can.
    OMVar r{};
    call_d(double_tand, {0}, &r);
    EXPECT_FALSE(signbit(r.val.r8));  // a zero result is +0
    call_d(double_abs, {-0.0}, &r);
    EXPECT_FALSE(signbit(r.val.r8));
    // SIGN of -0.0 and NaN is 0; FLOOR/CEIL of DOUBLE are BIGINT
    for (double x : {-0.0, static_cast<double>(NAN)}) {
        call_d(double_sign, {x}, &r);
        // A length of 4 shows that SIGN answers a 32-bit integer, which is why the value is read
        // from val.i4.
        EXPECT_EQ(var_len(&r), 4u);
        EXPECT_EQ(r.val.i4, 0);
    }
    // A negative fraction separates the two directions: FLOOR goes down to -3 and CEIL up to -2,
    // where plain truncation would give -2 for both.
    call_d(double_floor, {-2.5}, &r);
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_EQ(r.val.i8, -3);
    call_d(double_ceiling, {-2.5}, &r);
    EXPECT_EQ(r.val.i8, -2);
}

// Digits are cut toward zero, and a negative count cuts to the left of the point: 1234.5 with -2
// keeps 12 hundreds, giving 1200. With one digit, -3.99 becomes -39.9, then -39, then -3.9.
TEST(Math, TruncWithDigits) {
    struct Case {
        double x;
        int d;
        double expect;
    } cases[] = {{1234.5, -2, 1200}, {123.456, -1, 120}, {7.5e32, -32, 7e32}, {-3.99, 1, -3.9}};
    for (const Case& c : cases) {
        // The digit count must be an integer cell, so call_d, which makes DOUBLE cells, cannot be
        // used here.
        OMVar args[2] = {cell_r8(c.x), cell_i4(c.d)}, r{};
        double_trunc1(args, &r);
        EXPECT_DOUBLE_EQ(r.val.r8, c.expect) << c.x << ", " << c.d;
    }
    OMVar a50[2] = {cell_r8(1.0 / 3), cell_i4(50)}, a38[2] = {cell_r8(1.0 / 3), cell_i4(38)}, r50{}, r38{};
    double_trunc1(a50, &r50);
    double_trunc1(a38, &r38);
    EXPECT_EQ(r50.val.r8, r38.val.r8);  // already exact at 38 digits
    OMVar fa[2] = {cell_r4(123.456f), cell_i4(2)}, fr{};
    float_trunc1(fa, &fr);
    EXPECT_EQ(var_len(&fr), 4u);
    // The tolerance of 1e-4 covers FLOAT rounding, yet is far below the 0.006 that truncation
    // removes, so an untruncated value fails.
    EXPECT_NEAR(fr.val.r4, 123.45f, 1e-4);
}

// Where 10^d overflows (or x * 10^d is already whole), x is exact at that scale and comes
// back unchanged: never an infinity made from a finite value. ROUND keeps large values too.
TEST(Math, TruncAndRoundKeepLargeValues) {
    struct DCase {
        double x;
        int d;
        double expect;
    } dcases[] = {
        {1e300, 400, 1e300},
        {1e300, 1, 1e300},
        {-1e300, 308, -1e300},
        {1.7976931348623157e308, 2147483647, 1.7976931348623157e308},
        {1.7976931348623157e308, -1, 1.7976931348623157e308},
        {123.456, 400, 123.456},
        {1.5e-50, 400, 1.5e-50},
        {1.2345e-45, 47, 1.23e-45},  // no longer cut to 38 digits (which gave 0)
        {1e300, -400, 0},
        {-5, INT32_MIN, 0},
        {HUGE_VAL, 3, HUGE_VAL},
    };
    for (const DCase& c : dcases) {
        // INT32_MIN deserves its row because its negation does not fit an int. For a negative
        // count larger than the value's magnitude the result is 0: no multiple of 10^400 but zero
        // lies within 1e300.
        OMVar args[2] = {cell_r8(c.x), cell_i4(c.d)}, r{};
        double_trunc1(args, &r);
        EXPECT_DOUBLE_EQ(r.val.r8, c.expect) << "TRUNC(" << c.x << ", " << c.d << ")";
    }
    struct FCase {
        float x;
        int d;
        float expect;
    } fcases[] = {
        {3e38f, 1, 3e38f},
        {3e38f, 45, 3e38f},
        {-3.4028235e38f, 38, -3.4028235e38f},
        {3.4028235e38f, -1, 3.4028235e38f},
        {1e-40f, 41, 1e-40f},
        {3e38f, -39, 0},
    };
    for (const FCase& c : fcases) {
        // FLOAT has its own limits: 3e38 times 10 already passes 3.4e38, although a DOUBLE would
        // hold it.
        OMVar args[2] = {cell_r4(c.x), cell_i4(c.d)}, r{};
        float_trunc1(args, &r);
        EXPECT_FLOAT_EQ(r.val.r4, c.expect) << "TRUNC(" << c.x << "f, " << c.d << ")";
    }
    // A DOUBLE of 2^53 or more has no fraction, so these values must return bit for bit. Going
    // through a 64-bit integer would break them.
    for (double x : {1e300, -1e300, 1.7976931348623157e308, static_cast<double>(HUGE_VAL)}) {
        OMVar r{};
        call_d(double_round, {x}, &r);
        EXPECT_EQ(r.val.r8, x) << "ROUND(" << x << ")";
        call_d(double_trunc, {x}, &r);
        EXPECT_EQ(r.val.r8, x) << "TRUNC(" << x << ")";
    }
    for (float x : {3e38f, -3.4028235e38f}) {
        OMVar a = cell_r4(x), r{};
        float_round(&a, &r);
        EXPECT_EQ(r.val.r4, x) << "ROUND(" << x << "f)";
        float_trunc(&a, &r);
        EXPECT_EQ(r.val.r4, x) << "TRUNC(" << x << "f)";
    }
}

TEST(Math, PointAndBox) {
    OMVar p[2] = {cell_r8(1), cell_r8(2)}, r{};
    make_point(p, &r);
    // The length is asserted before the copy below, so memcpy cannot read 16 bytes from a shorter
    // result.
    ASSERT_EQ(var_len(&r), 16u);
    EXPECT_TRUE(r.len_word & VAR_INDIRECT);
    double xy[2];
    memcpy(xy, var_data(&r), 16);
    EXPECT_EQ(xy[0], 1.0);
    EXPECT_EQ(xy[1], 2.0);
    // One NULL coordinate makes the whole point NULL. Since r still holds the earlier point, the
    // routine has to overwrite it.
    OMVar pn[2] = {cell_r8(1), cell_null()};
    make_point(pn, &r);
    EXPECT_TRUE(var_is_null(&r));
    OMVar b[4] = {cell_r8(1), cell_r8(2), cell_r8(3), cell_r8(4)};
    make_box(b, &r);
    EXPECT_EQ(var_len(&r), 32u);
}

TEST(Math, RandomGenerator) {
    // two sessions seeded alike draw the same sequence; SETSEED answers an empty text
    FakeSession s1, s2;
    Thd* thd = _curr_thd;
    DBC* saved = thd->session;
    double seq[2][5];
    FakeSession* sessions[2] = {&s1, &s2};
    for (int k = 0; k < 2; k++) {
        // The generator state belongs to the session, so changing this pointer changes which
        // sequence is drawn from.
        thd->session = &sessions[k]->dbc;
        OMVar half = cell_r8(0.5), r{};
        double_setseed(&half, &r);
        // Length 0 alone would not tell an empty text from NULL, hence both checks.
        EXPECT_FALSE(var_is_null(&r));
        EXPECT_EQ(var_len(&r), 0u);
        for (int i = 0; i < 5; i++) {
            double_random(nullptr, &r);
            seq[k][i] = r.val.r8;
            EXPECT_GE(r.val.r8, 0.0);
            EXPECT_LT(r.val.r8, 1.0);
        }
    }
    for (int i = 0; i < 5; i++) EXPECT_EQ(seq[0][i], seq[1][i]) << i;
    // A generator stuck on one value would pass the equality loop above; this catches it.
    EXPECT_NE(seq[0][0], seq[0][1]);
    // the generator itself: SplitMix64 seeding, xoroshiro128** steps
    uint64_t st[2];
    prng_ui8_seed(st, 0);
    EXPECT_EQ(st[0], 0xE220A8397B1DCDAFull);  // SplitMix64's first output for seed 0
    // an unseeded session seeds itself from the clock on first use
    FakeSession s3;
    thd->session = &s3.dbc;
    OMVar r{};
    double_random(nullptr, &r);
    EXPECT_EQ(s3.dbc.rng_seeded, 1);

    // The first cell counts the parameters that follow, here mean 5 and deviation 0. With no
    // spread each draw equals the mean, which makes a random routine testable exactly.
    OMVar args[3] = {cell_i4(2), cell_r8(5), cell_r8(0)};
    for (int i = 0; i < 3; i++) {
        bldin_random_normal(args, &r);
        EXPECT_EQ(r.val.r8, 5.0);
    }
    // A count of 3 exceeds the mean and deviation the routine accepts.
    OMVar three[4] = {cell_i4(3), cell_r8(1), cell_r8(2), cell_r8(3)};
    EXPECT_EQ(raised([&] { bldin_random_normal(three, &r); }), ERR_TOO_MANY_PARAMS);
    OMVar withnull[2] = {cell_i4(1), cell_null()};
    bldin_random_normal(withnull, &r);
    EXPECT_TRUE(var_is_null(&r));
    // The sessions above are locals, so the thread must not keep pointing at one of them.
    thd->session = saved;
}

}  // namespace
