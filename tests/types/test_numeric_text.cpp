// test_numeric_text.cpp: Decimal to and from text, integers and reals, and the
// text-to-integer parsers.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <memory>
#include <random>
#include <string>

#include "types/scalar/decimal.h"

namespace {

// Tests Decimal at its edges: printing, parsing, and conversion to and from integers and reals,
// with the text-to-integer parsers beside them. Most tests walk a table of inputs with the
// expected status, value and scale; two add random or mutated input from a fixed seed. The
// converters report 0 for success, 2 for a value out of range and 4 for malformed text, and
// results are compared only after a 0. Decimals are built either by raw(), which sets the bits
// directly, or by the parser, and S() turns them back into text.
typedef unsigned __int128 u128;

// The value is mag divided by 10 to the power of scale, so raw(1250, 2) is 12.5. Nothing is
// checked or normalised, which lets tests build values the parser would not give, such as a
// negative zero or a 39-digit magnitude. The scale shares a byte with the sign, so it must stay
// within DEC_SCALE_MASK.
Decimal raw(u128 mag, int scale, bool neg = false) {
    Decimal d;
    d.flags = static_cast<uint8_t>((neg ? DEC_NEG : 0) | scale);
    memcpy(d.mag, &mag, 16);
    return d;
}
std::string S(const Decimal& d) {
    char b[NUMERIC_STR_SIZE];
    int n = numeric2str(&d, DEC_LEN, b);
    // Every printed value also checks that the returned length agrees with the terminated text.
    EXPECT_EQ(n, static_cast<int>(strlen(b)));
    return b;
}
int scale_of(const Decimal& d) { return d.flags & DEC_SCALE_MASK; }
// Passing 0xFFFF as s means that a precision is given without a scale.
int32_t pw(int p, int s) { return (p << 16) | s; }

// Printing drops trailing zeros of the fraction but never those of the integer part: 200 at scale
// 2 gives 2, while 100 at scale 0 stays 100. A zero prints without sign or fraction, whatever its
// flags say.
TEST(NumericText, PrintTable) {
    u128 nines38 = 0;
    // Built digit by digit because C++ has no integer literal wide enough for 38 digits.
    for (int i = 0; i < 38; i++) nines38 = nines38 * 10 + 9;
    struct C {
        Decimal d;
        const char* text;
    } cases[] = {
        {raw(0, 3, true), "0"},
        {raw(100, 6), "0.0001"},
        {raw(10, 1), "1"},
        {raw(1250, 2), "12.5"},
        {raw(200, 2), "2"},
        {raw(5, 3), "0.005"},
        {raw(15, 1, true), "-1.5"},
        {raw(100, 0), "100"},
        {raw(nines38, 38), "0.99999999999999999999999999999999999999"},
        {raw(~static_cast<u128>(0), 0), "340282366920938463463374607431768211455"},
    };
    for (const C& c : cases) EXPECT_EQ(S(c.d), c.text);
    // the longest text: a negative value at scale 63 fits the buffer with its NUL
    std::string longest = S(raw(~static_cast<u128>(0), 63, true));
    // One sign, "0.", 63 fraction digits and the NUL make 67 bytes.
    EXPECT_EQ(longest.size() + 1, 67u);
    // The magnitude has 39 digits, so scale 63 puts 24 zeros between the point and the first
    // digit.
    EXPECT_EQ(longest.substr(0, 27), "-0.000000000000000000000000");
    // stored lengths shorter than 17 read the same
    Decimal d = raw(1234, 2);
    char b[NUMERIC_STR_SIZE];
    numeric2str(&d, numeric_trim_len(&d), b);
    EXPECT_STREQ(b, "12.34");
}

TEST(NumericText, ParseTable) {
    // The table keeps pointers from d38.c_str(), so these strings must outlive it.
    const std::string d38(38, '7'), d37(37, '7');
    // The exponent moves five digits across the point, leaving 111111 before it. With 38 digits in
    // all, 32 remain for the fraction, which is the expected scale.
    const std::string long_frac = "1." + std::string(40, '1') + "E5";
    // w is -1 for no limit or a value from pw(). An empty out skips the text check and a scale of
    // -1 skips the scale check. A scale may exceed the precision: pw(2, 5) allows two digits at
    // the fifth place, so 0.00099 is 99 units and fits, while 0.001 is 100 units and does not.
    // Without a limit the scale shrinks to fit 38 digits, so the 4 written with sixty zeros and
    // E-60 keeps scale 37.
    struct C {
        std::string text;
        int32_t w;
        int status;
        const char* out;
        int scale;
    } cases[] = {
        {"  12.50  ", -1, 0, "12.5", 2},
        {"\t12.50\t", -1, 0, "12.5", 2},
        {"1.239", pw(10, 2), 0, "1.23", 2},
        {"-1.239", pw(10, 2), 0, "-1.23", 2},  // toward zero
        {"5", pw(5, 2), 0, "5", 2},
        {"1.2.3", -1, 4, "", -1},
        // a text without a digit, or with an exponent without digits, is not a number
        {"", -1, 4, "", -1},
        {"-", -1, 4, "", -1},
        {".", -1, 4, "", -1},
        {"  ", -1, 4, "", -1},
        {"e5", -1, 4, "", -1},
        {"-.e5", -1, 4, "", -1},
        {"1e", -1, 4, "", -1},
        {"1e+", -1, 4, "", -1},
        {"1e+-5", -1, 4, "", -1},
        {".5", -1, 0, "0.5", 1},
        {"5.", -1, 0, "5", 0},
        {"+-5", -1, 0, "-5", 0},
        {"-0", -1, 0, "0", 0},
        {"0.000", -1, 0, "0", 3},
        {"2.5e-3", -1, 0, "0.0025", 4},
        {"1E37", -1, 0, "10000000000000000000000000000000000000", 0},
        {"1E38", -1, 2, "", -1},
        {"5E-38", -1, 0, "0.00000000000000000000000000000000000005", 38},
        {"5E-39", -1, 0, "0", 38},  // digits past the 38th fraction place are dropped
        {"0.000000000000000000000000000000000000015", -1, 0, "0.00000000000000000000000000000000000001", 38},
        {"0." + std::string(49, '0') + "5E50", -1, 0, "5", 0},
        {"4" + std::string(60, '0') + "E-60", -1, 0, "4", 37},
        {"0E99", -1, 0, "0", 0},
        {"99", pw(1, 0), 2, "", -1},
        {"0.5", pw(38, 38), 0, "0.5", 38},
        {"1.5", pw(38, 38), 2, "", -1},
        {d38 + ".1", -1, 0, d38.c_str(), 0},  // the fraction digit past the 38th is dropped
        {d38 + "0E-1", -1, 0, d38.c_str(), 0},
        {d37 + ".89", -1, 0, "", 1},
        {d38, -1, 0, "", 0},
        {d38 + "7", -1, 2, "", -1},
        {"12a", -1, 4, "", -1},
        {"1 2", -1, 4, "", -1},
        {"1e5x", -1, 4, "", -1},
        {"15E3", pw(4, 0), 2, "", -1},  // 15000 has five integer digits
        {"15E3", pw(5, 0), 0, "15000", 0},
        {"12345E-1", pw(3, 1), 2, "", -1},
        {"0.00099", pw(2, 5), 0, "0.00099", 5},
        {"0.001", pw(2, 5), 2, "", -1},
        {long_frac, -1, 0, "111111.11111111111111111111111111111111", 32},  // exponent kept
    };
    for (const C& c : cases) {
        Decimal out;
        int st = str2numeric(c.text.data(), static_cast<int>(c.text.size()), &out, c.w);
        EXPECT_EQ(st, c.status) << "'" << c.text << "'";
        // A refused text has no value to compare, so out is not looked at.
        if (st != 0) continue;
        if (*c.out) {
            EXPECT_EQ(S(out), c.out) << "'" << c.text << "'";
        }
        if (c.scale >= 0) {
            EXPECT_EQ(scale_of(out), c.scale) << "'" << c.text << "'";
        }
    }
    Decimal out;
    std::string t = d37 + ".89";
    ASSERT_EQ(str2numeric(t.data(), static_cast<int>(t.size()), &out, -1), 0);
    // 37 integer digits leave room for one fraction digit. The 9 is dropped without rounding the 8
    // up.
    EXPECT_EQ(S(out), d37 + ".8");
    // never reads past the given length
    EXPECT_EQ(str2numeric("12345", 2, &out, -1), 0);
    EXPECT_EQ(S(out), "12");
}

TEST(NumericText, IntegerParseTable) {
    // bits selects the parser, and v counts only when status is 0. The fraction is dropped before
    // the range is judged, so -2147483648.99 is still INT32_MIN while -2147483649 is refused. The
    // exponent is applied before that too: a 44-digit number with e-40 comes out as 1000.
    struct C {
        int bits;
        const char* text;
        int status;
        int64_t v;
    } cases[] = {
        {32, " +42 ", 0, 42},
        {32, "+ +42", 4, 0},
        {32, "1.2.3", 4, 0},
        {32, ".", 4, 0},
        {32, "-.", 4, 0},
        {32, "2147483647", 0, 2147483647},
        {32, "2147483648", 2, 0},
        {32, "-2147483648", 0, INT32_MIN},
        {32, "-2147483649", 2, 0},
        {32, "1e3", 0, 1000},
        {32, "1.5e1", 0, 15},
        {32, "0e5", 0, 0},
        {32, "e3", 4, 0},
        {32, "1e", 4, 0},
        {32, "1e+", 4, 0},
        {32, "12abc", 4, 0},
        {32, "12.7", 0, 12},
        {32, "-12.7", 0, -12},
        {32, "", 4, 0},
        {32, " - ", 4, 0},
        {32, "1e40", 2, 0},
        {32, "1e-40", 0, 0},  // the fraction is dropped, however small
        {32, "0.0000000000000000000000000000000000000000000007", 0, 0},
        {32, "10000000000000000000000000000000000000000000e-40", 0, 1000},
        {32, "-2147483648.99999999999999999999999999999999999999999", 0, INT32_MIN},
        {64, "9223372036854775807", 0, INT64_MAX},
        {64, "-9223372036854775808", 0, INT64_MIN},
        {64, "9223372036854775808", 2, 0},
        {64, "123456789012345678901234567890123456789", 2, 0},
        {16, "32767", 0, 32767},
        {16, "-32768", 0, -32768},
        {16, "32768", 2, 0},
        {8, "127", 0, 127},
        {8, "-128", 0, -128},
        {8, "128", 2, 0},
    };
    for (const C& c : cases) {
        int st = -1;
        int n = static_cast<int>(strlen(c.text));
        // The narrower results widen to int64_t, so one expected column serves all four parsers.
        int64_t v = c.bits == 64   ? str2i8(c.text, n, &st)
                    : c.bits == 32 ? str2i4(c.text, n, &st)
                    : c.bits == 16 ? str2i2(c.text, n, &st)
                                   : str2i1(c.text, n, &st);
        EXPECT_EQ(st, c.status) << c.bits << " '" << c.text << "'";
        if (st == 0) {
            EXPECT_EQ(v, c.v) << c.bits << " '" << c.text << "'";
        }
    }
}

// The fraction is cut toward zero before the range check, so 2147483647.9 and -32768.99 fit their
// types although they lie just outside the limits.
TEST(NumericText, ToIntegersAndBool) {
    struct C {
        const char* text;
        int bits;
        int status;
        int64_t v;
    } cases[] = {
        {"2147483647.9", 32, 0, 2147483647},
        {"-2147483648.5", 32, 0, INT32_MIN},
        {"2147483648", 32, 2, 0},
        {"2.9", 32, 0, 2},
        {"-2.9", 32, 0, -2},
        {"-128", 8, 0, -128},
        {"128", 8, 2, 0},
        {"-32768.99", 16, 0, -32768},
        {"-9223372036854775808", 64, 0, INT64_MIN},
        {"9223372036854775808", 64, 2, 0},
    };
    for (const C& c : cases) {
        Decimal d;
        // The text must parse first, so that a wrong integer below can only come from the
        // conversion.
        ASSERT_EQ(str2numeric(c.text, static_cast<int>(strlen(c.text)), &d, -1), 0);
        int st = -1;
        int64_t v = c.bits == 64   ? numeric2i8(&d, DEC_LEN, &st)
                    : c.bits == 32 ? numeric2i4(&d, DEC_LEN, &st)
                    : c.bits == 16 ? numeric2i2(&d, DEC_LEN, &st)
                                   : numeric2i1(&d, DEC_LEN, &st);
        EXPECT_EQ(st, c.status) << c.text;
        if (st == 0) {
            EXPECT_EQ(v, c.v) << c.text;
        }
    }
    struct B {
        const char* text;
        int r;
    } bools[] = {{"0.5", 0}, {"1.9", 1}, {"2", 2}, {"-1", -1}, {"-0", 0}};
    for (const B& b : bools) {
        Decimal d;
        str2numeric(b.text, static_cast<int>(strlen(b.text)), &d, -1);
        // The result is the integer part and not just 0 or 1: 2 stays 2, -1 stays -1, and 0.5
        // counts as 0. The null status pointer shows that a caller may leave it out.
        EXPECT_EQ(numeric2bool(&d, DEC_LEN, nullptr), b.r) << b.text;
    }
}

TEST(NumericText, ToRealsRoundCorrectly) {
    struct C {
        const char* text;
        double v;
    } cases[] = {
        {"0.1", 0.1},
        {"0.10", 0.1},
        {"12345.678", 12345.678},
        {"1.5", 1.5},
        {"-2.25", -2.25},
        {"0", 0.0},
        {"0.00000000000000000000000000000000000001", 1e-38},
        {"12345678901234567890.123456789", 12345678901234567890.123456789},
        {"99999999999999999999999999999999999999", 99999999999999999999999999999999999999.0},
    };
    for (const C& c : cases) {
        Decimal d;
        ASSERT_EQ(str2numeric(c.text, static_cast<int>(strlen(c.text)), &d, -1), 0) << c.text;
        // Compared for exact equality, so the result must be the double nearest to the decimal
        // value, not merely a close one.
        EXPECT_EQ(numeric2r8(&d, DEC_LEN), c.v) << c.text;
        // The expected float is read from the text and not narrowed from the double, because
        // rounding twice can end on the neighbouring float.
        EXPECT_EQ(numeric2r4(&d, DEC_LEN), strtof(c.text, nullptr)) << c.text;
    }
    // random values: the double read back from the canonical text by strtod
    std::mt19937_64 rng(42);
    for (int i = 0; i < 3000; i++) {
        // The random shift varies the length of the upper half, so short magnitudes come up as
        // well as long ones.
        u128 m = (static_cast<u128>(rng() >> (rng() % 64)) << 64) | rng();
        // The modulus keeps the magnitude below 2^127, and the scale runs from 0 to 39, one past
        // what the parser produces.
        Decimal d = raw(m % (static_cast<u128>(1) << 127), static_cast<int>(rng() % 40), rng() & 1);
        char buf[NUMERIC_STR_SIZE];
        numeric2str(&d, DEC_LEN, buf);
        ASSERT_EQ(numeric2r8(&d, DEC_LEN), strtod(buf, nullptr)) << buf;
        ASSERT_EQ(numeric2r4(&d, DEC_LEN), strtof(buf, nullptr)) << buf;
    }
}

// A real is cut at its scale, so its binary error can show. The double 0.3 lies just below 0.3 and
// gives 0.299999999, while 0.1 lies just above and gives 0.1. The scale also shrinks to stay
// within 38 digits: 1e30 has 31 integer digits and keeps scale 7. 2^126 has 38 digits and passes;
// 2^127 has 39 and is refused.
TEST(NumericText, FromRealsTruncate) {
    struct C {
        double x;
        int32_t w;
        int status;
        const char* text;
        int scale;
        bool neg;
    } cases[] = {
        {0.3, -1, 0, "0.299999999", 9, false},
        {0.1, -1, 0, "0.1", 9, false},
        {0.3, pw(10, 2), 0, "0.29", 2, false},
        {1.5, -1, 0, "1.5", 9, false},
        {1e30, -1, 0, "1000000000000000019884624838656", 7, false},  // 38 digits at most
        {-1e-20, -1, 0, "0", 9, true},                               // a zero keeping the sign bit
        {1e-300, -1, 0, "0", 0, false},
        {-2.75, pw(5, 1), 0, "-2.7", 1, true},
        {1e10, pw(5, 2), 0, "10000000000", 2, false},  // precision left to the converter
        {HUGE_VAL, -1, 2, "", -1, false},
        {std::numeric_limits<double>::quiet_NaN(), -1, 2, "", -1, false},
        {ldexp(1.0, 128), -1, 2, "", -1, false},
        {ldexp(1.0, 127), pw(0, 0), 2, "", -1, false},  // 39 digits
        {ldexp(1.0, 126), pw(0, 0), 0, "85070591730234615865843651857942052864", 0, false},
    };
    for (const C& c : cases) {
        Decimal out;
        int st = r82numeric(c.x, &out, c.w);
        EXPECT_EQ(st, c.status) << c.x;
        if (st) continue;
        EXPECT_EQ(S(out), c.text) << c.x;
        EXPECT_EQ(scale_of(out), c.scale) << c.x;
        // The sign bit is read from the flags because S() prints a zero without a sign.
        EXPECT_EQ((out.flags & DEC_NEG) != 0, c.neg) << c.x;
    }
    // Floats start from scale 6 instead of 9, which hides the error of 0.3f, about 0.300000012.
    // 3e37f fills all 38 digits and is left with scale 0, and 3e38f needs a 39th.
    struct F {
        float x;
        int status;
        const char* text;
        int scale;
    } fcases[] = {
        {0.3f, 0, "0.3", 6}, {1e-20f, 0, "0", 6},    {3e37f, 0, "30000001069098037760363920625477091328", 0},
        {3e38f, 2, "", -1},  {HUGE_VALF, 2, "", -1}, {1e-44f, 0, "0", 6},  // subnormal
    };
    for (const F& c : fcases) {
        Decimal out;
        int st = r42numeric(c.x, &out, -1);
        EXPECT_EQ(st, c.status) << c.x;
        if (st) continue;
        EXPECT_EQ(S(out), c.text) << c.x;
        EXPECT_EQ(scale_of(out), c.scale) << c.x;
    }
}

TEST(NumericText, FromIntegers) {
    Decimal out;
    EXPECT_EQ(i42numeric(-7, &out, -1), 0);
    EXPECT_EQ(S(out), "-7");
    EXPECT_EQ(scale_of(out), 0);
    EXPECT_EQ(i42numeric(7, &out, pw(1, 0)), 0);
    // 10 has two digits and the precision allows one.
    EXPECT_EQ(i42numeric(10, &out, pw(1, 0)), 2);
    EXPECT_EQ(i42numeric(5, &out, pw(5, 2)), 0);
    EXPECT_EQ(scale_of(out), 2);
    EXPECT_EQ(S(out), "5");
    // Precision 5 with scale 2 leaves three integer digits, so 1000 is one digit too long even
    // though it has fewer than five.
    EXPECT_EQ(i42numeric(1000, &out, pw(5, 2)), 2);
    // 4294967296 has ten digits. It is also 2^32, so a check on the low 32 bits alone would see 0
    // and let it through.
    EXPECT_EQ(i82numeric(4294967296LL, &out, pw(9, 0)), 2);
    // The magnitude of INT64_MIN does not fit in int64_t, so it cannot be had by negating the
    // value as a signed number.
    EXPECT_EQ(i82numeric(INT64_MIN, &out, -1), 0);
    EXPECT_EQ(S(out), "-9223372036854775808");
    EXPECT_EQ(i22numeric(-32768, &out, -1), 0);
    EXPECT_EQ(S(out), "-32768");
    EXPECT_EQ(i12numeric(-128, &out, pw(3, 0xFFFF)), 0);  // no scale given
    EXPECT_EQ(scale_of(out), 0);
    EXPECT_EQ(i82numeric(INT64_MAX, &out, pw(38, 30)), 2);  // 10^30 times 19 digits: too wide
}

}  // namespace

namespace {

// Canonical text read back gives the same value; mutated texts never crash, never read
// past their length and give only the three statuses.
TEST(NumericText, RoundTripAndMutatedTexts) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 5000; i++) {
        u128 m = (static_cast<u128>(rng() >> (rng() % 64)) << 64) | rng();
        // The random modulus spreads the values over all sizes up to 2^126, which is below 10^38,
        // so the magnitude itself never exceeds 38 digits.
        m %= static_cast<u128>(1) << (1 + rng() % 126);
        Decimal d = raw(m, static_cast<int>(rng() % 39), rng() & 1), back;
        std::string t = S(d);
        // The text can still reach 39 digits through its leading zero: at scale 38 a value below 1
        // prints as "0." and up to 38 digits. The count leaves out the sign and the point, and
        // such texts are skipped.
        if (t.size() - (t[0] == '-') - (t.find('.') != std::string::npos) > 38) continue;  // 39 digits
        ASSERT_EQ(str2numeric(t.data(), static_cast<int>(t.size()), &back, -1), 0) << t;
        // Compared by value and not by bytes, since the text drops trailing zeros: 1250 at scale 2
        // comes back as 125 at scale 1.
        ASSERT_EQ(numeric_cmp(&d, DEC_LEN, &back, DEC_LEN), 0) << t;
        ASSERT_EQ(S(back), t);
    }
    // Mixes the characters of valid numbers with an x, so edits give both odd but valid texts and
    // malformed ones.
    const char alphabet[] = "0123456789.+-eE \t9x";
    const std::string seeds[] = {"12.50", "-1e-5", "+-3.25E+7", "0.000", "99999999999999999999999999999999999999"};
    for (int i = 0; i < 20000; i++) {
        std::string t = seeds[i % 5];
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; k++) {
            // Earlier edits can erase the whole text, and a remainder by zero would be undefined.
            size_t pos = t.empty() ? 0 : rng() % t.size();
            switch (rng() % 3) {
            case 0:
                if (!t.empty()) t.erase(pos, 1);
                break;
            // The -1 leaves out the terminating NUL of the alphabet.
            case 1: t.insert(pos, 1, alphabet[rng() % (sizeof(alphabet) - 1)]); break;
            default:
                if (!t.empty()) t[pos] = alphabet[rng() % (sizeof(alphabet) - 1)];
                break;
            }
        }
        // a heap copy of exactly the text's bytes, so a read past it is caught by the sanitizer build
        std::unique_ptr<char[]> buf(new char[t.size() + 1]);
        memcpy(buf.get(), t.data(), t.size());
        Decimal out;
        // Odd rounds parse without a limit and even rounds with precision 10 and scale 3. The
        // seeds repeat every five rounds, so each one meets both settings.
        int st = str2numeric(buf.get(), static_cast<int>(t.size()), &out, (i & 1) ? -1 : ((10 << 16) | 3));
        ASSERT_TRUE(st == 0 || st == 2 || st == 4) << t;
        if (st == 0) {
            // A successful parse must not leave the overflow flag set in the result.
            ASSERT_EQ(out.flags & DEC_OVF, 0);
            char p[NUMERIC_STR_SIZE];
            numeric2str(&out, DEC_LEN, p);  // always printable
        }
        int ist;
        (void)str2i8(buf.get(), static_cast<int>(t.size()), &ist);
        // The same mutated text also goes through the integer parser, which must keep to the same
        // three codes.
        ASSERT_TRUE(ist == 0 || ist == 2 || ist == 4) << t;
    }
}

}  // namespace
