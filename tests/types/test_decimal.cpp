// test_decimal.cpp: the Decimal arithmetic: + - * / mod, comparison, rescaling, the
// rounding family, GCD/LCM, the exact division and the square root, with the kernels
// checked against 128-bit arithmetic on random operands.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>

#include "core/base/error.h"
#include "types/scalar/decimal.h"

namespace {

// Holds a full Decimal magnitude, which is 16 bytes, so the tests can compute expected results
// with ordinary integer operators.
typedef unsigned __int128 u128;

// Parses a literal for the tables. A parse failure is recorded with EXPECT because ASSERT cannot
// be used in a function that returns a value; the test then goes on with whatever d holds.
Decimal D(const char* s) {
    Decimal d;
    int st = str2numeric(s, static_cast<int>(strlen(s)), &d, -1);
    EXPECT_EQ(st, 0) << s;
    return d;
}
// Builds a Decimal from its parts without the parser, for scales such as 50 or 63 and magnitudes
// above 38 digits. The scale shares the flags byte with the sign, so it must stay within
// DEC_SCALE_MASK. Copying the integer's bytes directly relies on a little-endian machine.
Decimal raw(u128 mag, int scale, bool neg = false) {
    Decimal d;
    d.flags = static_cast<uint8_t>((neg ? DEC_NEG : 0) | scale);
    memcpy(d.mag, &mag, 16);
    return d;
}
// Gives the bare digits, without sign or scale: 1.50 held at scale 2 comes back as 150.
u128 mag_of(const Decimal& d) {
    u128 m;
    memcpy(&m, d.mag, 16);
    return m;
}
// The text drops trailing zeros, so 10 / 4 at scale 6 prints as 2.5. That is why the tables check
// the scale in a column of its own.
std::string S(const Decimal& d) {
    char b[NUMERIC_STR_SIZE];
    numeric2str(&d, DEC_LEN, b);
    return b;
}
int scale_of(const Decimal& d) { return d.flags & DEC_SCALE_MASK; }
// Exact up to k = 38, since 10^38 is below 2^128 (about 3.4e38). A larger k wraps silently, and k
// of 0 or less gives 1.
u128 pow10u(int k) {
    u128 r = 1;
    while (k-- > 0) r *= 10;
    return r;
}

enum Op { ADD, SUB, MUL, DIV, MOD };
struct ArithCase {
    Op op;
    const char* a;
    const char* b;
    // 0 is success, 1 a zero divisor and 2 a result that cannot be held.
    int status;
    const char* text;  // expected canonical text (ignored unless status 0)
    int scale;         // expected scale, -1 to skip
};

// Passes the full DEC_LEN for both operands. The random test sets these results against calls made
// with trimmed lengths. The final -1 matches no status used in the tables.
int run_op(Op op, const Decimal& a, const Decimal& b, Decimal* out) {
    switch (op) {
    case ADD: return numeric_add(&a, DEC_LEN, &b, DEC_LEN, out);
    case SUB: return numeric_sub(&a, DEC_LEN, &b, DEC_LEN, out);
    case MUL: return numeric_mul(&a, DEC_LEN, &b, DEC_LEN, out);
    case DIV: return numeric_div(&a, DEC_LEN, &b, DEC_LEN, out);
    case MOD: return numeric_mod(&a, DEC_LEN, &b, DEC_LEN, out);
    }
    return -1;
}

// A macro, not a constant, so that it can be joined to neighbouring literals, as in "-" N38.
#define N38 "99999999999999999999999999999999999999"  // the largest NUMERIC: 38 nines

TEST(Decimal, ArithmeticTable) {
    // For small divisors the quotient is worked out to at least scale 6 before the divisor's scale
    // is taken off: 1 / 3 ends at scale 6, and 1.5 / 0.5 at 6 - 1 = 5. The remainder takes the
    // sign of the dividend, so -7 mod 3 is -1 and 7 mod -3 is 1.
    const ArithCase cases[] = {
        {ADD, "1.5", "2.25", 0, "3.75", 2},
        {ADD, "-5", "5", 0, "0", 0},
        {ADD, "40000000000000000000000000000000000000", "0.1", 0, "40000000000000000000000000000000000000",
         0},  // aligning would pass 128 bits
        {SUB, "1", "0.001", 0, "0.999", 3},
        {SUB, "-2.5", "-2.5", 0, "0", 1},
        {MUL, "1.5", "2.25", 0, "3.375", 3},
        {MUL, "1.5", "1.25", 0, "1.875", 3},
        {MUL, "-3", "0.5", 0, "-1.5", 1},
        {MUL, "100000000000000000000", "100000000000000000000", 2, "", -1},
        {MUL, "100000000000000000000", "100000000000000000.00", 0, "10000000000000000000000000000000000000",
         0},  // two trailing digits dropped to stay within 38
        {MUL, "100000000000000000000", "1000000000000000000.00", 2, "", -1},  // 10^38 has 39 digits
        {DIV, "1", "3", 0, "0.333333", 6},
        {DIV, "2", "3", 0, "0.666667", 6},
        {DIV, "10", "4", 0, "2.5", 6},
        {DIV, "1.5", "0.5", 0, "3", 5},
        {DIV, "-7", "2", 0, "-3.5", 6},
        {DIV, "1", "0", 1, "", -1},
        {DIV, "123456789012345678", "987654321098765432", 0, "0.1249999988609374991156", 22},
        {MOD, "-7", "3", 0, "-1", 0},
        {MOD, "7", "-3", 0, "1", 0},
        {MOD, "7.5", "2", 0, "1.5", 1},
        {MOD, "5", "0", 1, "", -1},
        // no result has more than 38 significant digits: fraction digits go first, and a
        // result whose integer part needs 39 is refused where it is made
        {ADD, N38, "1", 2, "", -1},
        {SUB, N38, "-1", 2, "", -1},
        {SUB, "-1", N38, 2, "", -1},
        {MUL, N38, "2", 2, "", -1},
        {MUL, N38, "-1", 0, "-" N38, 0},
        {ADD, N38, "0.5", 0, N38, 0},
        {ADD, "9999999999999999999999999999999999999.9", "0.1", 0, "10000000000000000000000000000000000000", 0},
        {MUL, "3.3333333333333333333333333333333333333", "3", 0, "9.9999999999999999999999999999999999999", 37},
        {MUL, "3.3333333333333333333333333333333333333", "30", 0, "99.999999999999999999999999999999999999", 36},
        {DIV, N38, "0.1", 2, "", -1},
        {DIV, "1", "0.00000000000000000000000000000000000001", 2, "", -1},
    };
    for (const ArithCase& c : cases) {
        Decimal a = D(c.a), b = D(c.b), out;
        // Fills the result with a recognisable pattern first, so an operation that reports success
        // without writing the magnitude or the flags fails the checks below.
        memset(&out, 0xEE, sizeof(out));
        int st = run_op(c.op, a, b, &out);
        EXPECT_EQ(st, c.status) << c.a << " op" << c.op << " " << c.b;
        if (st != 0) continue;
        EXPECT_EQ(S(out), c.text) << c.a << " op" << c.op << " " << c.b;
        if (c.scale >= 0) {
            EXPECT_EQ(scale_of(out), c.scale) << c.a << " op" << c.op << " " << c.b;
        }
        EXPECT_EQ(out.flags & DEC_OVF, 0);
    }
}

TEST(Decimal, ZeroSignsAndOverflowMark) {
    Decimal five = D("5"), mfive = D("-5"), out, zero = D("0");
    numeric_sub(&five, DEC_LEN, &five, DEC_LEN, &out);  // 5 - 5: a zero with the negative bit
    EXPECT_TRUE(out.flags & DEC_NEG);
    EXPECT_EQ(S(out), "0");
    // Both orders are compared because a zero carrying the negative bit must equal a plain zero
    // whichever side it is on. Code that looks at the sign bit before the magnitude would break
    // this.
    EXPECT_EQ(numeric_cmp(&out, DEC_LEN, &zero, DEC_LEN), 0);
    EXPECT_EQ(numeric_cmp(&zero, DEC_LEN, &out, DEC_LEN), 0);
    numeric_add(&five, DEC_LEN, &mfive, DEC_LEN, &out);  // 5 + (-5): likewise
    EXPECT_TRUE(out.flags & DEC_NEG);
    numeric_add(&mfive, DEC_LEN, &five, DEC_LEN, &out);  // (-5) + 5: no bit
    EXPECT_FALSE(out.flags & DEC_NEG);

    // 2^126 + 2^126 = 2^127, about 1.7e38. That still fits in 128 bits but has 39 digits, so it is
    // the digit limit that refuses it. The failure shows both in the status and in the mark left
    // in the result.
    Decimal big = raw(static_cast<u128>(1) << 126, 0);
    EXPECT_EQ(numeric_add(&big, DEC_LEN, &big, DEC_LEN, &out), 2);
    EXPECT_TRUE(out.flags & DEC_OVF);
    // the scale never reaches the overflow bit: 1e-40 * 1e-40 truncates to scale 63
    Decimal tiny = raw(1, 40);
    EXPECT_EQ(numeric_mul(&tiny, DEC_LEN, &tiny, DEC_LEN, &out), 0);
    // Compares the whole flags byte, so this also proves that the sign and overflow bits are
    // clear. The exact scale would be 80; dropping 17 digits to reach 63 leaves a magnitude of 0.
    EXPECT_EQ(out.flags, 63);
    EXPECT_EQ(mag_of(out), 0u);
    // 10^37 at scale 40 is 0.001. Squared, it is 10^74 at scale 80, and dropping 37 digits leaves
    // 10^37 at scale 43, which is the 0.000001 expected below.
    Decimal m = raw(pow10u(37), 40);
    EXPECT_EQ(numeric_mul(&m, DEC_LEN, &m, DEC_LEN, &out), 0);  // 1e-3 * 1e-3
    EXPECT_EQ(scale_of(out), 43);                               // 10^74 at scale 80 keeps 38 digits
    EXPECT_EQ(S(out), "0.000001");
    // a quotient whose scale would pass 63 is truncated to 63
    Decimal small = raw(1, 60), three = D("3");
    EXPECT_EQ(numeric_div(&small, DEC_LEN, &three, DEC_LEN, &out), 0);
    EXPECT_EQ(out.flags & DEC_OVF, 0);
    EXPECT_LE(scale_of(out), 63);
    // a divisor at scale 63 makes the quotient need more than 128 bits
    Decimal tinyd = raw(1, 63), one = D("1");
    EXPECT_EQ(numeric_div(&one, DEC_LEN, &tinyd, DEC_LEN, &out), 2);
    EXPECT_TRUE(out.flags & DEC_OVF);
}

TEST(Decimal, CompareTable) {
    struct C {
        const char* a;
        const char* b;
        int r;
    } cases[] = {
        {"1.10", "1.1", 0}, {"-1", "0", -1},
        {"0", "1", -1},     {"1", "-1", 1},
        {"-2", "-1", -1},   {"-1.5", "-1.50", 0},
        {"0.000", "-0", 0}, {"99999999999999999999999999999999999999", "9.9", 1},
    };
    for (const C& c : cases) {
        Decimal a = D(c.a), b = D(c.b);
        // Each pair is compared both ways, so a row also checks that swapping the operands flips
        // the sign of the answer.
        EXPECT_EQ(numeric_cmp(&a, DEC_LEN, &b, DEC_LEN), c.r) << c.a << " vs " << c.b;
        EXPECT_EQ(numeric_cmp(&b, DEC_LEN, &a, DEC_LEN), -c.r) << c.b << " vs " << c.a;
    }
    Decimal one = D("1");
    EXPECT_EQ(numeric_cmp(nullptr, 0, &one, DEC_LEN), 1);  // null sorts after every value
    EXPECT_EQ(numeric_cmp(&one, DEC_LEN, nullptr, 0), -1);
    EXPECT_EQ(numeric_cmp(nullptr, 0, nullptr, 0), 0);
    // scales 50 apart: aligning passes 128 bits, so the smaller-scale value is larger
    Decimal t = raw(3, 50);
    EXPECT_EQ(numeric_cmp(&one, DEC_LEN, &t, DEC_LEN), 1);
    // short stored lengths read like 17 bytes
    Decimal x = D("300");
    EXPECT_EQ(numeric_cmp(&x, numeric_trim_len(&x), &x, DEC_LEN), 0);
    // 300 needs two magnitude bytes, and the flags byte makes three. The full form is 16 + 1 = 17
    // bytes.
    EXPECT_EQ(numeric_trim_len(&x), 3);
}

TEST(Decimal, ModuloAcrossWideScales) {
    // At scale 50 the dividend would be 10^50, too wide for 128 bits, so the remainder cannot come
    // from a plain aligned division. Since 10 leaves 1 when divided by 3, so does 10^50, hence
    // magnitude 1 at scale 50.
    Decimal one = D("1"), t = raw(3, 50), out;  // 1 mod 3e-50 = 1e-50
    ASSERT_EQ(numeric_mod(&one, DEC_LEN, &t, DEC_LEN, &out), 0);
    EXPECT_EQ(scale_of(out), 50);
    EXPECT_EQ(mag_of(out), 1u);
    ASSERT_EQ(numeric_mod(&t, DEC_LEN, &one, DEC_LEN, &out), 0);  // dividend is the remainder
    EXPECT_EQ(mag_of(out), 3u);
}

TEST(Decimal, AdjustScaleAndCheck) {
    Decimal v = D("1.239"), out;
    // The type argument holds the precision in its upper 16 bits and the scale in its lower 16.
    // Here it is (10, 2), and the extra digit is cut, not rounded: 1.239 becomes 1.23.
    EXPECT_EQ(numeric_adj_scale(&v, DEC_LEN, (10 << 16) | 2, &out), 0);
    EXPECT_EQ(S(out), "1.23");
    EXPECT_EQ(scale_of(out), 2);
    v = D("123.4");
    // Precision 4 with scale 2 leaves two integer digits, and 123.4 needs three.
    EXPECT_EQ(numeric_adj_scale(&v, DEC_LEN, (4 << 16) | 2, &out), 2);
    v = D("123.45");
    // A low half of 0xFFFF means the value keeps its own scale and only its digit count is
    // checked: 123.45 has five digits, so precision 5 passes and 4 fails.
    EXPECT_EQ(numeric_adj_scale(&v, DEC_LEN, (5 << 16) | 0xFFFF, &out), 0);
    EXPECT_EQ(scale_of(out), 2);
    EXPECT_EQ(numeric_adj_scale(&v, DEC_LEN, (4 << 16) | 0xFFFF, &out), 2);
    v = D("-0.5");
    EXPECT_EQ(numeric_adj_scale(&v, DEC_LEN, (5 << 16) | 3, &out), 0);
    EXPECT_EQ(S(out), "-0.5");
    EXPECT_EQ(scale_of(out), 3);
    // rescaling past 128 bits is refused, not wrapped
    v = D("99999999999999999999999999999999999999");
    EXPECT_EQ(numeric_adj_scale(&v, DEC_LEN, 5, &out), 2);
    // A type argument of -1 sets no limit, so the value that was just refused passes.
    EXPECT_EQ(numeric_adj_scale(&v, DEC_LEN, -1, &out), 0);

    Decimal a = D("99999"), b = D("100000");
    EXPECT_EQ(check_numeric(&a, DEC_LEN, 5 << 16), 0);
    EXPECT_EQ(check_numeric(&b, DEC_LEN, 5 << 16), 2);
    EXPECT_EQ(check_numeric(&b, DEC_LEN, -1), 0);
    Decimal z = D("0");
    EXPECT_EQ(check_numeric(&z, DEC_LEN, 0), 0);  // precision 0 admits only zero
    EXPECT_EQ(check_numeric(&a, DEC_LEN, 0), 2);
}

enum RoundFn { TRUNC, ROUND, ROUND2, CEIL, FLOOR };
// The argument d counts the places kept after the point, and a negative d rounds to the left of
// it: -2 means hundreds.
int run_round(RoundFn f, const Decimal& a, int d, Decimal* out) {
    switch (f) {
    case TRUNC: return numeric_trunc(&a, DEC_LEN, d, out);
    case ROUND: return numeric_round(&a, DEC_LEN, d, out);
    case ROUND2: return numeric_round2(&a, DEC_LEN, d, out);
    case CEIL: return numeric_ceil(&a, DEC_LEN, d, out);
    case FLOOR: return numeric_floor(&a, DEC_LEN, d, out);
    }
    return -1;
}

TEST(Decimal, RoundingTable) {
    struct C {
        // ROUND sends a tie away from zero and ROUND2 sends it to the even digit: 2.5 gives 3 and
        // 2, while 3.5 gives 4 with ROUND2. With 2.51 there is no tie, so ROUND2 gives 3.
        RoundFn f;
        const char* a;
        int d;
        const char* text;
        // Rounding clears the dropped digits but keeps the operand's scale: 2.5 rounded to 0
        // places is stored as 30 at scale 1 and prints as 3. Asking for more places than the value
        // has leaves it unchanged.
        int scale;
    } cases[] = {
        {ROUND, "2.5", 0, "3", 1},       {ROUND, "-2.5", 0, "-3", 1},
        {ROUND2, "2.5", 0, "2", 1},      {ROUND2, "-2.5", 0, "-2", 1},
        {ROUND2, "3.5", 0, "4", 1},      {ROUND2, "2.51", 0, "3", 2},
        {TRUNC, "2.5", 0, "2", 1},       {TRUNC, "-2.5", 0, "-2", 1},
        {CEIL, "2.5", 0, "3", 1},        {CEIL, "-2.5", 0, "-2", 1},
        {FLOOR, "2.5", 0, "2", 1},       {FLOOR, "-2.5", 0, "-3", 1},
        {ROUND, "2.567", 1, "2.6", 3},   {ROUND, "1234.5", -2, "1200", 1},
        {ROUND, "1250", -2, "1300", 0},  {ROUND, "1.25", 5, "1.25", 2},
        {TRUNC, "-2.7", 0, "-2", 1},     {CEIL, "-2.7", 0, "-2", 1},
        {FLOOR, "-2.7", 0, "-3", 1},     {CEIL, "2.0", 0, "2", 1},
        {ROUND, "12345", -60, "0", 0},  // far left of the point: 0, no table overrun
        {ROUND, "5", INT32_MIN, "0", 0},
    };
    for (const C& c : cases) {
        Decimal a = D(c.a), out;
        EXPECT_EQ(run_round(c.f, a, c.d, &out), 0) << c.a;
        EXPECT_EQ(S(out), c.text) << "fn" << c.f << "(" << c.a << ", " << c.d << ")";
        EXPECT_EQ(scale_of(out), c.scale) << "fn" << c.f << "(" << c.a << ", " << c.d << ")";
    }
    // more than 38 digits dropped: a value at scale 50 rounds to 0 or one unit, whose
    // scale is lowered only as far as 128 bits need
    Decimal t = raw(3, 50), nt = raw(3, 50, true), out;
    EXPECT_EQ(numeric_trunc(&t, DEC_LEN, 0, &out), 0);
    EXPECT_EQ(S(out), "0");
    EXPECT_EQ(scale_of(out), 50);
    EXPECT_EQ(numeric_ceil(&t, DEC_LEN, 0, &out), 0);
    EXPECT_EQ(S(out), "1");
    EXPECT_EQ(numeric_floor(&nt, DEC_LEN, 0, &out), 0);
    EXPECT_EQ(S(out), "-1");
    EXPECT_EQ(numeric_floor(&t, DEC_LEN, 0, &out), 0);
    EXPECT_EQ(S(out), "0");
    // rounding 38 nines up to 10^38 at scale 0 needs 39 digits: refused at every place
    Decimal nines = D(N38), nines_frac = D("9999999999999999999999999999999999999.9");
    EXPECT_EQ(numeric_round(&nines, DEC_LEN, -38, &out), 2);
    EXPECT_EQ(numeric_round(&nines, DEC_LEN, -1, &out), 2);
    EXPECT_EQ(numeric_ceil(&nines_frac, DEC_LEN, 0, &out), 0);  // 10^37: 38 digits at scale 0
    EXPECT_EQ(S(out), "10000000000000000000000000000000000000");
    // At place 0 an integer has nothing to round, so the value that was refused at place -1
    // succeeds here.
    EXPECT_EQ(numeric_round(&nines, DEC_LEN, 0, &out), 0);
    // The largest 16-byte magnitude, about 3.403e38. At place -37 the step is 10^37, so rounding
    // up gives 3.5e38, above 2^128.
    Decimal top = raw(~static_cast<u128>(0), 0);
    EXPECT_EQ(numeric_ceil(&top, DEC_LEN, -37, &out), 2);  // 3.5e38 cannot be held
    EXPECT_TRUE(out.flags & DEC_OVF);
    // the result may be the operand
    Decimal x = D("2.567");
    numeric_round(&x, DEC_LEN, 2, &x);
    EXPECT_EQ(S(x), "2.57");
}

TEST(Decimal, IntegerPartAndIsInteger) {
    Decimal out, a = D("-12.99");
    // Cuts toward zero and also lowers the scale to 0, whereas numeric_trunc keeps the operand's
    // scale.
    numeric_remove_dec(&a, DEC_LEN, &out);
    EXPECT_EQ(S(out), "-12");
    EXPECT_EQ(scale_of(out), 0);
    EXPECT_EQ(numeric_is_integer(&a, DEC_LEN), 0);
    // The test looks at the digits, not the scale: 12.000 has scale 3 and still counts as an
    // integer.
    Decimal b = D("12.000");
    EXPECT_EQ(numeric_is_integer(&b, DEC_LEN), 1);
}

TEST(Decimal, GcdLcm) {
    struct C {
        bool lcm;
        const char* a;
        const char* b;
        const char* text;
        int scale;
    } cases[] = {
        {false, "12", "-18", "6", -1},    {false, "0", "0", "0", -1},   {false, "0", "5", "5", -1},
        {false, "1.5", "0.6", "0.3", -1}, {false, "-4", "-4", "4", -1}, {true, "4", "6", "12", -1},
        {true, "0", "2.50", "0", 2},      {true, "-3", "5", "15", -1},
    };
    for (const C& c : cases) {
        Decimal a = D(c.a), b = D(c.b), out;
        if (c.lcm) numeric_lcm(&a, DEC_LEN, &b, DEC_LEN, &out);
        else numeric_gcd(&a, DEC_LEN, &b, DEC_LEN, &out);
        EXPECT_EQ(S(out), c.text) << (c.lcm ? "LCM(" : "GCD(") << c.a << ", " << c.b << ")";
        EXPECT_FALSE(out.flags & DEC_NEG);
        if (c.scale >= 0) {
            EXPECT_EQ(scale_of(out), c.scale);
        }
    }
    // The two numbers are odd and differ by 4, so they share no factor and their LCM is their
    // product, about 10^40, beyond 128 bits. This failure arrives as an exception, not as a
    // status, so ADD_FAILURE catches the case where nothing is thrown.
    Decimal p = D("100000000000000000003"), q = D("100000000000000000007"), out;
    try {
        numeric_lcm(&p, DEC_LEN, &q, DEC_LEN, &out);
        ADD_FAILURE() << "LCM beyond 128 bits must raise";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.level, ERR_LVL_ERROR);
        EXPECT_EQ(e.number, ERR_DATA_LEN);
    }
}

TEST(Decimal, ExactDivisionAndSquareRoot) {
    struct C {
        const char* a;
        const char* b;
        // The scale asked for, which can be more than the result gets: a quotient with 20 integer
        // digits has room for only 18 of the 28 requested places, since 20 + 18 = 38.
        int rscale;
        int status;
        const char* text;
        int scale;
    } cases[] = {
        {"2", "9", 20, 0, "0.22222222222222222222", 20},
        {"2", "3", 20, 0, "0.66666666666666666667", 20},
        {"-1", "8", 2, 0, "-0.13", 2},  // half away from zero
        {"0", "0", 20, 0, "0", 20},     // a zero dividend gives zero before the divisor is looked at
        {"12345678901234567890", "1", 28, 0, "12345678901234567890", 18},  // cut to 38 digits
        {"1", "0", 20, 1, "", -1},
        {"99999999999999999999999999999999999999", "0.5", 0, 2, "", -1},
    };
    for (const C& c : cases) {
        Decimal a = D(c.a), b = D(c.b), out;
        EXPECT_EQ(numeric_div_fast(&a, &b, &out, c.rscale), c.status) << c.a << "/" << c.b;
        if (c.status) continue;
        EXPECT_EQ(S(out), c.text) << c.a << "/" << c.b;
        EXPECT_EQ(scale_of(out), c.scale) << c.a << "/" << c.b;
    }
    struct R {
        const char* a;
        const char* root;
    } roots[] = {
        {"2", "1.4142135623730950488"},
        {"0", "0"},
        {"144", "12"},
        {"0.25", "0.5"},
        {"1000000000000000000000000000000000000", "1000000000000000000"},
        {"0.000000000000000000000000000001", "0.000000000000001"},
    };
    // For exact squares the text must be exact too, because a stray digit anywhere in the fraction
    // would be printed: 144 has to read 12.
    for (const R& r : roots) {
        Decimal a = D(r.a), out;
        EXPECT_EQ(numeric_sqrt(&a, DEC_LEN, &out), 0);
        EXPECT_EQ(S(out), r.root) << "sqrt " << r.a;
    }
    Decimal two = D("2"), out;
    numeric_sqrt(&two, DEC_LEN, &out);
    EXPECT_EQ(scale_of(out), 28);  // 20 correct digits inside a scale of 28
}

// Random operands of up to 12 digits at scales 0..6: results checked against 128-bit
// arithmetic (exercises the long-division path, whose scaled dividends pass 64 bits).
TEST(Decimal, RandomAgainstWideIntegers) {
    // The seed is fixed, so a failing iteration recurs with the same operands on the next run.
    std::mt19937_64 rng(20261213);
    for (int i = 0; i < 20000; i++) {
        // Adding 1 keeps b nonzero, so division and modulo need no zero check in the loop. The
        // first operand may be 0.
        uint64_t ma = rng() % 1000000000000ull, mb = rng() % 1000000000000ull + 1;
        int sa = static_cast<int>(rng() % 7), sb = static_cast<int>(rng() % 7);
        bool na = rng() & 1, nb = rng() & 1;
        Decimal a = raw(ma, sa, na), b = raw(mb, sb, nb), out;
        // stored (trimmed) lengths take the short paths, 17 bytes the general ones
        int la = (i & 1) ? numeric_trim_len(&a) : DEC_LEN, lb = (i & 2) ? numeric_trim_len(&b) : DEC_LEN;
        int s = sa > sb ? sa : sb;
        // Brings both operands to the larger scale s, so integer operators give the expected sum,
        // difference, remainder and order. With scales 1 and 3, the first is multiplied by 100.
        // The largest value stays below 10^18.
        __int128 A = static_cast<__int128>(ma) * static_cast<__int128>(pow10u(s - sa)) * (na ? -1 : 1);
        __int128 B = static_cast<__int128>(mb) * static_cast<__int128>(pow10u(s - sb)) * (nb ? -1 : 1);
        // A zero with the negative bit becomes a plain 0 here, so results such as 5 - 5 still
        // match.
        auto signed_of = [](const Decimal& d) {
            __int128 m = static_cast<__int128>(mag_of(d));
            return (d.flags & DEC_NEG) ? -m : m;
        };
        ASSERT_EQ(numeric_add(&a, la, &b, lb, &out), 0);
        ASSERT_EQ(scale_of(out), s);
        ASSERT_TRUE(signed_of(out) == A + B);
        ASSERT_EQ(numeric_sub(&a, la, &b, lb, &out), 0);
        ASSERT_TRUE(signed_of(out) == A - B);
        ASSERT_EQ(numeric_mul(&a, la, &b, lb, &out), 0);
        ASSERT_EQ(scale_of(out), sa + sb);
        ASSERT_TRUE(signed_of(out) == static_cast<__int128>(ma) * mb * ((na != nb) ? -1 : 1));
        ASSERT_EQ(numeric_mod(&a, la, &b, lb, &out), 0);
        // C++ integer remainder takes the sign of the dividend, the same rule that numeric_mod
        // follows.
        __int128 r = A % B;
        ASSERT_TRUE(signed_of(out) == r) << i;
        ASSERT_EQ(numeric_cmp(&a, la, &b, lb), A < B ? -1 : (A > B ? 1 : 0));
        // division: scaled dividend / divisor, rounded half away from zero
        ASSERT_EQ(numeric_div(&a, la, &b, lb, &out), 0);
        int bytes = 0;
        // Counts the bytes the divisor occupies, because the quotient's scale depends on the
        // divisor's width in bytes, looked up in byte_num_prec_tab.
        for (uint64_t v = mb; v; v >>= 8) bytes++;
        int c = (sb > byte_num_prec_tab[bytes] ? sb : byte_num_prec_tab[bytes]) + 2;
        // The power of ten applied to the dividend, chosen so that its scale reaches at least 6.
        // With sa = 0 and c = 5 it is 6, and with c = 7 it is 7. The divisor's scale is subtracted
        // afterwards. A change to this rule in numeric_div must be made here as well.
        int up = sa + c > 5 ? c : 6 - sa;
        u128 num = static_cast<u128>(ma) * pow10u(up);
        u128 q = num / mb, rem = num % mb;
        if (rem && 2 * rem >= mb) q++;
        ASSERT_EQ(scale_of(out), sa + up - sb);
        ASSERT_TRUE(mag_of(out) == q) << ma << "e-" << sa << " / " << mb << "e-" << sb;
    }
    // full 64-bit magnitudes at one scale: the short add, subtract and multiply paths
    for (int i = 0; i < 20000; i++) {
        // Shifting by a random amount varies the width from a few bits to 64, so the trimmed
        // lengths vary too. Either operand may come out as 0.
        uint64_t ma = rng() >> (rng() % 64), mb = rng() >> (rng() % 64);
        int s = static_cast<int>(rng() % 4);
        bool na = rng() & 1, nb = rng() & 1;
        Decimal a = raw(ma, s, na), b = raw(mb, s, nb), out, ref;
        int la = numeric_trim_len(&a), lb = numeric_trim_len(&b);
        int mul_st = 0;
        for (int op = 0; op < 3; op++) {
            int st = run_op(op == 0 ? ADD : op == 1 ? SUB : MUL, a, b, &ref);  // 17-byte operands
            // Multiplication must stay last in the loop: after it, ref still holds the product
            // that the checks below read together with mul_st.
            if (op == 2) mul_st = st;
            Decimal ta = a, tb = b;
            int st2 = op == 0   ? numeric_add(&ta, la, &tb, lb, &out)
                      : op == 1 ? numeric_sub(&ta, la, &tb, lb, &out)
                                : numeric_mul(&ta, la, &tb, lb, &out);
            ASSERT_EQ(st, st2);
            // Compares the raw bytes, flags included, whatever the status was. The short paths
            // must therefore leave exactly what the general ones do, even for a refused result.
            ASSERT_EQ(memcmp(&ref, &out, sizeof(out)), 0) << ma << " op" << op << " " << mb;
        }
        // a product of 39 digits loses its last digit, or is refused at scale 0
        u128 p = static_cast<u128>(ma) * mb;
        // Two 64-bit factors give less than 2^128, so at most 39 digits, and dropping one is
        // enough. The dropped digit is cut, not rounded, hence p / 10, and the scale goes down by
        // one.
        if (p < pow10u(38)) {
            ASSERT_EQ(mul_st, 0);
            ASSERT_TRUE(mag_of(ref) == p);
        } else if (2 * s == 0) {
            ASSERT_EQ(mul_st, 2);
        } else {
            ASSERT_EQ(mul_st, 0);
            ASSERT_TRUE(mag_of(ref) == p / 10);
            ASSERT_EQ(scale_of(ref), 2 * s - 1);
        }
    }
}

TEST(Decimal, KernelsAgainstWideIntegers) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 5000; i++) {
        u128 u = (static_cast<u128>(rng()) << 64) | rng();
        // Every third divisor has at most 64 bits and the rest can use the full width, so both
        // short and long divisors are covered.
        u128 v =
            (i % 3 == 0) ? (rng() >> (rng() % 64)) + 1 : ((static_cast<u128>(rng() >> (rng() % 64)) << 64) | rng());
        // The + 1 above can wrap a full 64-bit value round to 0, and the wide form can come out as
        // 0 as well.
        if (v == 0) v = 1;
        // The kernels work on 32-bit words with the lowest first. The dividend and quotient take
        // eight words, the divisor and remainder four, and the dividend's upper half stays zero
        // here.
        uint32_t U[8] = {0}, V[4], Q[8] = {0}, R[4] = {0};
        memcpy(U, &u, 16);
        memcpy(V, &v, 16);
        ASSERT_EQ(ldigit_div(U, V, Q, R), 0);
        u128 q, r;
        memcpy(&q, Q, 16);
        memcpy(&r, R, 16);
        ASSERT_TRUE(q == u / v && r == u % v) << i;
        // A 128-bit dividend cannot give a quotient beyond four words, so anything in the upper
        // half is a stray write.
        for (int k = 4; k < 8; k++) ASSERT_EQ(Q[k], 0u);
        uint64_t a = rng(), b = rng();
        uint32_t A4[4] = {static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), 0, 0};
        uint32_t B4[4] = {static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32), 0, 0};
        uint32_t P[8] = {0};
        ldigit_mul(A4, B4, P);
        u128 p;
        memcpy(&p, P, 16);
        ASSERT_TRUE(p == static_cast<u128>(a) * b);
    }
    uint32_t z[8] = {0}, v4[4] = {0}, q8[8] = {0};
    z[0] = 5;
    // The kernel reports a zero divisor as 2, while numeric_div reports it as 1, so the two
    // statuses must not be mixed up. The remainder pointer may be null.
    EXPECT_EQ(ldigit_div(z, v4, q8, nullptr), 2);  // zero divisor
    uint32_t x[5] = {123, 0, 0, 0, 0};
    // 123 * 10^20 needs about 74 bits and so reaches the third word. Dividing by 10^19 must carry
    // it back down to 123 * 10 = 1230.
    ldigit_shift10(x, 5, 20);
    ldigit_shift10(x, 5, -19);
    EXPECT_EQ(x[0], 1230u);
}

}  // namespace

namespace {

// numeric_div against the exact division at the same scale, on operands of every width
// (64-bit words, and the long division beyond them).
TEST(Decimal, DivisionAgreesWithExactQuotient) {
    std::mt19937_64 rng(5);
    int compared = 0;
    for (int i = 0; i < 20000; i++) {
        // The widths run from 1 to 126 bits, so the shifts below stay between 2 and 127, and a
        // shift by the full 128 bits, which is undefined, cannot occur.
        int abits = 1 + static_cast<int>(rng() % 126), bbits = 1 + static_cast<int>(rng() % 126);
        u128 ma = ((static_cast<u128>(rng()) << 64) | rng()) >> (128 - abits);
        u128 mb = ((static_cast<u128>(rng()) << 64) | rng()) >> (128 - bbits);
        if (mb == 0) mb = 1;
        Decimal a = raw(ma, static_cast<int>(rng() % 20), rng() & 1),
                b = raw(mb, static_cast<int>(rng() % 20), rng() & 1);
        Decimal q, exact;
        int st = numeric_div(&a, DEC_LEN, &b, DEC_LEN, &q);
        if (st != 0) {
            // The divisor is nonzero, so the only failure allowed is a quotient that cannot be
            // held.
            ASSERT_EQ(st, 2);
            continue;
        }
        int n = scale_of(q);
        // compare where the quotient kept its full scale (a quotient wider than 128 bits
        // is rounded on its last digit and then truncated, which is not a rounding at n)
        int bytes = 0;
        for (u128 v = mb; v; v >>= 8) bytes++;
        int sa = scale_of(a), sb = scale_of(b);
        int c = (sb > byte_num_prec_tab[bytes] ? sb : byte_num_prec_tab[bytes]) + 2;
        // Operands here can be far wider than in the earlier random test, so the limit of 38 on
        // the added digits matters and is repeated in this copy of the scale rule.
        if (c > 38) c = 38;
        int full = (sa + c > 5 ? sa + c : 6) - sb;
        if (n != full) continue;
        // numeric_div_fast may give fewer places than asked, and a quotient at another scale was
        // rounded at a different digit, so comparing the two would prove nothing.
        if (numeric_div_fast(&a, &b, &exact, n) != 0 || scale_of(exact) != n) continue;  // cut to 38 digits
        if (mag_of(q) != 0 || mag_of(exact) != 0) {
            ASSERT_EQ(numeric_cmp(&q, DEC_LEN, &exact, DEC_LEN), 0)
                << S(a) << " / " << S(b) << " = " << S(q) << " vs " << S(exact);
        }
        compared++;
    }
    // The loop skips many pairs, so this makes sure that more than a quarter of the 20000 were
    // really compared. Without it, a scale rule that had drifted apart would skip everything and
    // still pass.
    EXPECT_GT(compared, 5000);
}

}  // namespace
