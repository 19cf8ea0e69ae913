// test_numeric.cpp: the NUMERIC type's operators, comparisons, methods, converters,
// wire writer and descriptor, called as the interpreter calls them (cell arrays).
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "harness/fake_session.h"
#include "numeric_test_util.h"
#include "registry_routines.h"
#include "types/scalar/numeric.h"

using namespace numtest;

// The cell gets its fixed length of 4 along with the value, which makes it a FLOAT argument for
// r4_to_num.
static OMVar cell_r4(float x) {
    OMVar v{};
    var_set_fixed(&v, 4);
    v.val.r4 = x;
    return v;
}

namespace {

// One row describes one call of a two-operand routine. When error is not 0 the text is ignored, so
// those rows leave it empty.
struct BinCase {
    BuiltinFn fn;
    const char* name;
    const char* a;  // nullptr: NULL operand
    const char* b;
    const char* text;  // expected text (or "NULL")
    int error;         // expected error number, 0 for none
};

// A macro rather than a constant, so that the compiler can join it to a neighbouring literal: "-"
// N38 becomes the most negative value.
#define N38 "99999999999999999999999999999999999999"  // the largest NUMERIC

// Quotients here are rounded to six decimals, so 2 / 3 ends in 7. MOD takes the dividend's sign
// (-7 MOD 2 is -1), and DIV cuts toward zero (-7 DIV 2 is -3). A NULL operand wins over a zero
// divisor: NULL / 0 is NULL without an error. The products of two numbers near 1e20 reach 1e40,
// past 38 digits.
TEST(Numeric, BinaryRoutineTable) {
    const BinCase cases[] = {
        {numeric_add_n, "+", "1.5", "2.25", "3.75", 0},
        {numeric_sub_n, "-", "1", "3", "-2", 0},
        {numeric_mul_n, "*", "1.5", "1.25", "1.875", 0},
        {numeric_div_n, "/", "1", "3", "0.333333", 0},
        {numeric_div_n, "/", "2", "3", "0.666667", 0},
        {numeric_div_n, "/", "10", "4", "2.5", 0},
        {numeric_div_n, "/", "1", "0", "", ERR_DIV_ZERO},
        {numeric_div_n, "/", nullptr, "0", "NULL", 0},
        {numeric_mod_n, "MOD", "-7", "2", "-1", 0},
        {numeric_mod_n, "MOD", "7", "-2", "1", 0},
        {numeric_mod_n, "MOD", "7", "0", "", ERR_DIV_ZERO},
        {numeric_mdiv, "DIV", "7", "2", "3", 0},
        {numeric_mdiv, "DIV", "-7", "2", "-3", 0},
        {numeric_mdiv, "DIV", "1", "0", "", ERR_DIV_ZERO},
        {numeric_remainder, "REMAINDER", "7", "2", "-1", 0},
        {numeric_remainder, "REMAINDER", "3", "4", "3", 0},
        {numeric_remainder, "REMAINDER", "-3", "4", "1", 0},
        {numeric_remainder, "REMAINDER", "5", "0", "", ERR_DIV_ZERO},
        {numeric_remainder, "REMAINDER", "5", nullptr, "NULL", 0},
        {num_gcd, "GCD", "12", "-18", "6", 0},
        {num_lcm, "LCM", "4", "6", "12", 0},
        {num_lcm, "LCM", "0", "2.50", "0", 0},
        {num_lcm, "LCM", "100000000000000000003", "100000000000000000007", "", ERR_DATA_LEN},
        {numeric_mul_n, "*", "100000000000000000000", "100000000000000000000", "", ERR_DATA_LEN},
        // a result that needs 39 significant digits is refused where it is made, so every
        // NUMERIC value can be printed, read back and stored
        {numeric_add_n, "+", N38, "1", "", ERR_DATA_LEN},
        {numeric_sub_n, "-", "-" N38, "1", "", ERR_DATA_LEN},
        {numeric_mul_n, "*", N38, "2", "", ERR_DATA_LEN},
        {numeric_div_n, "/", N38, "0.5", "", ERR_DATA_LEN},
        {numeric_mdiv, "DIV", N38, "0.5", "", ERR_DATA_LEN},
        {numeric_add_n, "+", N38, "0", N38, 0},
        {numeric_mul_n, "*", "0.3333333333333333333333333333333333333", "3", "0.9999999999999999999999999999999999999",
         0},
    };
    for (const BinCase& c : cases) {
        // A null pointer in the table becomes a NULL cell, so one loop covers both ordinary and
        // NULL operands.
        OMVar args[2] = {c.a ? cell_num(c.a) : cell_null(), c.b ? cell_num(c.b) : cell_null()};
        OMVar res{};
        int err = raised([&] { c.fn(args, &res); });
        EXPECT_EQ(err, c.error) << c.name << "(" << (c.a ? c.a : "NULL") << ", " << (c.b ? c.b : "NULL") << ")";
        // After an error the result cell is not read; otherwise num_text gives the word NULL for a
        // NULL cell, so such rows need no branch of their own.
        if (!err) {
            EXPECT_EQ(num_text(res), c.text)
                << c.name << "(" << (c.a ? c.a : "NULL") << ", " << (c.b ? c.b : "NULL") << ")";
        }
    }
    // DIV drops the fraction: scale 0; the stored value is trimmed
    OMVar args[2] = {cell_num("-7"), cell_num("2")}, res{};
    // -7 / 2 is -3.5 and must be stored as -3, not as -3.0 or with unused bytes. The text alone
    // would not show this, so scale and length are checked.
    numeric_mdiv(args, &res);
    EXPECT_EQ(num_scale(res), 0);
    EXPECT_EQ(var_len(&res), 2u);
}

// A zero may carry a minus flag. That flag must stay invisible to users: the text is 0, the value
// equals plain zero, and SIGN answers 0. The first half of the test follows one such zero through
// all three.
TEST(Numeric, UnaryAndSign) {
    OMVar zero = cell_num("0"), res{}, sign{};
    numeric_ssub(&zero, &res);  // a negative zero
    // The flag is read from the stored bytes because printing hides it.
    EXPECT_TRUE(static_cast<const Decimal*>(var_data(&res))->flags & DEC_NEG);
    EXPECT_EQ(num_text(res), "0");
    OMVar cmp_args[2] = {res, zero}, b{};
    numeric_e_cmp_n(cmp_args, &b);
    EXPECT_EQ(var_truth(&b), 1);
    numeric_sign(&res, &sign);
    EXPECT_EQ(var_len(&sign), 4u);
    EXPECT_EQ(sign.val.i4, 0);
    // The scale of 2 is kept in the stored value while the text drops the trailing zero, so -2.50
    // prints as -2.5.
    OMVar m = cell_num("-2.50");
    numeric_sign(&m, &sign);
    EXPECT_EQ(sign.val.i4, -1);
    numeric_abs(&m, &res);
    EXPECT_EQ(num_text(res), "2.5");
    EXPECT_EQ(var_len(&res), var_len(&m));  // copied with its own length
    numeric_sadd(&m, &res);
    EXPECT_EQ(num_text(res), "-2.5");
    // res still holds -2.5 from the call above, so the NULL must be written by the negation
    // itself.
    OMVar n = cell_null();
    numeric_ssub(&n, &res);
    EXPECT_TRUE(var_is_null(&res));
}

// Comparison follows three-valued logic, with -1 in the tables meaning unknown. Scale does not
// matter: 1.10 equals 1.1.
TEST(Numeric, ComparisonsAndBetween) {
    struct C {
        BuiltinFn fn;
        const char* a;
        const char* b;
        int truth;
    } cases[] = {
        {numeric_e_cmp_n, "1.10", "1.1", 1}, {numeric_ne_cmp_n, "1.10", "1.1", 0}, {numeric_l_cmp_n, "-1", "0", 1},
        {numeric_le_cmp_n, "2", "2.0", 1},   {numeric_g_cmp_n, "-1", "-2", 1},     {numeric_ge_cmp_n, "1", "2", 0},
        {numeric_e_cmp_n, nullptr, "1", -1}, {numeric_l_cmp_n, "1", nullptr, -1},
    };
    for (const C& c : cases) {
        OMVar args[2] = {c.a ? cell_num(c.a) : cell_null(), c.b ? cell_num(c.b) : cell_null()};
        OMVar res{};
        c.fn(args, &res);
        // Comparing with NULL gives a cell that is not itself NULL: one byte that holds the
        // unknown value. Code that tests such a result with var_is_null would take it for a known
        // answer.
        EXPECT_FALSE(var_is_null(&res));
        EXPECT_EQ(var_len(&res), 1u);
        EXPECT_EQ(var_truth(&res), c.truth) << (c.a ? c.a : "NULL") << " vs " << (c.b ? c.b : "NULL");
        if (c.truth < 0) {
            EXPECT_EQ(res.val.b[0], BOOL_UNKNOWN);
        }
    }
    // The two digits in a routine's name tell whether the lower and the upper bound belong to the
    // range. With bounds 1 and 3, the value 1 is inside for 10 but outside for 00, and the value 3
    // is inside for 01 but outside for 10.
    struct B {
        BuiltinFn fn;
        const char* v;
        const char* lo;
        const char* hi;
        int truth;
    } between[] = {
        {num_between00, "1", "1", "3", 0},      {num_between10, "1", "1", "3", 1},
        {num_between11, "3", "1", "3", 1},      {num_between10, "3", "1", "3", 0},
        {num_between01, "3", "1", "3", 1},      {num_between11, "5", "3", "1", 0},  // bounds never reordered
        {num_between11, "2", nullptr, "3", -1}, {num_between11, "2", "1", nullptr, -1},
    };
    for (const B& c : between) {
        // The order is value, lower bound, upper bound. The value is never NULL in this table,
        // while either bound may be.
        OMVar args[3] = {cell_num(c.v), c.lo ? cell_num(c.lo) : cell_null(), c.hi ? cell_num(c.hi) : cell_null()};
        OMVar res{};
        c.fn(args, &res);
        EXPECT_EQ(var_truth(&res), c.truth) << c.v;
    }
}

// Rounding changes the digits but not the scale: 2.5 becomes 3 with scale 1, stored like 3.0 and
// printed as 3. The plain methods send ties away from zero (-2.5 to -3), and the ties_to_even ones
// pick the even neighbour (2.5 to 2, 3.5 to 4). Asking for more digits than exist changes nothing,
// and rounding 12345 at -60 leaves 0.
TEST(Numeric, RoundingMethodsKeepTheScale) {
    struct C {
        BuiltinFn fn;
        const char* a;
        bool has_d;
        int d;
        const char* text;
        int scale;
    } cases[] = {
        {numeri_round, "2.5", false, 0, "3", 1},
        {numeri_round, "-2.5", false, 0, "-3", 1},
        {numeri_round_ties_to_even1, "2.5", false, 0, "2", 1},
        {numeri_round_ties_to_even1, "3.5", false, 0, "4", 1},
        {numeri_round_ties_to_even2, "2.25", true, 1, "2.2", 2},
        {numeri_round1, "1234.5", true, -2, "1200", 1},
        {numeri_round1, "2.567", true, 1, "2.6", 3},
        {numeri_round1, "2.567", true, 9, "2.567", 3},
        {numeri_round1, "12345", true, -60, "0", 0},
        {numeri_trunc, "-2.7", false, 0, "-2", 1},
        {numeric_ceiling, "-2.7", false, 0, "-2", 1},
        {numeric_floor, "-2.7", false, 0, "-3", 1},
    };
    for (const C& c : cases) {
        // Each call gets a digit-count cell, also where the row has no count; the value there is
        // 0.
        OMVar args[2] = {cell_num(c.a), cell_i4(c.d)}, res{};
        c.fn(args, &res);
        EXPECT_EQ(num_text(res), c.text) << c.a << " d=" << c.d;
        EXPECT_EQ(num_scale(res), c.scale) << c.a << " d=" << c.d;
    }
    // A NULL digit count makes the result NULL, though the number itself is known.
    OMVar args[2] = {cell_num("2.5"), cell_null()}, res{};
    numeri_round1(args, &res);
    EXPECT_TRUE(var_is_null(&res));
}

// The factorial limit comes from the 38 digits: 33! has 37 digits and fits, while 34! is about
// 2.95e38 and needs 39. A negative argument ends in the same error as one that is too large.
TEST(Numeric, FactorialLogBitand) {
    struct F {
        int64_t n;
        int error;
        const char* text;
    } fact[] = {
        {0, 0, "1"},
        {1, 0, "1"},
        {5, 0, "120"},
        {33, 0, "8683317618811886495518194401280000000"},
        {34, ERR_DATA_LEN, ""},
        {-1, ERR_DATA_LEN, ""},
    };
    for (const F& c : fact) {
        OMVar arg = cell_i8(c.n), res{};
        EXPECT_EQ(raised([&] { numeric_factorial(&arg, &res); }), c.error) << c.n;
        if (!c.error) {
            EXPECT_EQ(num_text(res), c.text);
        }
    }
    // A v of -1 marks a row that expects NULL, which works because no row here has a negative
    // logarithm. Base 1 is among them since its logarithm is 0 and cannot divide. Bases of zero or
    // below and a zero argument have no real answer either.
    struct L {
        const char* b;
        const char* x;
        double v;
    } logs[] = {
        {"1", "10", -1}, {"0", "10", -1}, {"10", "0", -1}, {"-2", "8", -1}, {"2", "8", 3.0}, {"10", "1000", 3.0},
    };
    for (const L& c : logs) {
        OMVar args[2] = {cell_num(c.b), cell_num(c.x)}, res{};
        numeric_log(args, &res);
        if (c.v < 0) {
            EXPECT_TRUE(var_is_null(&res)) << "LOG(" << c.b << ", " << c.x << ")";
        } else {
            // LOG answers a DOUBLE although both arguments are NUMERIC, hence 8 bytes and a
            // comparison that forgives the last few bits.
            EXPECT_EQ(var_len(&res), 8u);
            EXPECT_DOUBLE_EQ(res.val.r8, c.v);
        }
    }
    // The integer part 12 is 1100 in binary and 10 is 1010, so the one shared bit gives 8.
    OMVar args[2] = {cell_num("12.9"), cell_i8(10)}, res{};
    bit_and(args, &res);
    EXPECT_EQ(res.val.i8, 8);
    // 1e20 does not fit a 64-bit integer, whose maximum is about 9.22e18, so it must be refused
    // rather than wrapped.
    OMVar big[2] = {cell_num("100000000000000000000"), cell_i8(1)};
    EXPECT_EQ(raised([&] { bit_and(big, &res); }), ERR_DATA_LEN);
}

TEST(Numeric, NumberToIntervals) {
    struct C {
        bool ym;
        const char* n;
        const char* unit;
        int error;
        int64_t v;
    } cases[] = {
        {true, "1.5", "year", 0, 18},
        {true, "2", " Month\t", 0, 2},
        {true, "1", "DAY", ERR_BAD_FUNC_ARG, 0},
        {true, "1", "", ERR_BAD_FUNC_ARG, 0},
        {true, "100000000", "YEAR", ERR_DATA_LEN, 0},
        {false, "0.0000005", "SECOND", 0, 1},
        {false, "1.5", "hour", 0, 5400000000LL},
        {false, "-2", "DAY", 0, -172800000000LL},
        {false, "1", "WEEK", ERR_BAD_FUNC_ARG, 0},
        {false, "1000000", "DAY", ERR_DATA_LEN, 0},
    };
    for (const C& c : cases) {
        OMVar args[2] = {cell_num(c.n), cell_str(c.unit)}, res{};
        // Both routines have the same signature, so the flag can pick one inside the call. The
        // same flag later decides whether 4 or 8 bytes are read.
        int err = raised([&] { (c.ym ? num_to_tlym_interval : num_to_tlds_interval)(args, &res); });
        EXPECT_EQ(err, c.error) << c.n << " " << c.unit;
        if (err) continue;
        if (c.ym) {
            EXPECT_EQ(var_len(&res), 4u);
            EXPECT_EQ(res.val.i4, c.v);
        } else {
            EXPECT_EQ(var_len(&res), 8u);
            EXPECT_EQ(res.val.i8, c.v);
        }
    }
    // WEEK is refused when there is a number to convert, so getting NULL here shows that the
    // missing number is noticed before the unit is judged.
    OMVar args[2] = {cell_null(), cell_str("WEEK")}, res{};
    num_to_tlds_interval(args, &res);  // NULL first: no error
    EXPECT_TRUE(var_is_null(&res));
}

// Text output drops trailing zeros after the point but keeps the zero before it: 2.000 gives 2,
// and 0.05 stays as it is.
TEST(Numeric, TextFormsAndToNumber) {
    struct T {
        const char* in;
        const char* text;
    } texts[] = {
        {"1.500", "1.5"}, {"2.000", "2"}, {"0.05", "0.05"}, {"-0.5", "-0.5"}, {"0.000", "0"},
    };
    for (const T& t : texts) {
        OMVar arg = cell_num(t.in), res{};
        numeric_to_str(&arg, &res);
        EXPECT_EQ(str_text(res), t.text);
    }
    // Empty text reads as NULL, not as an error or zero. Surrounding blanks are skipped, and the
    // scale comes from the digits written, so 12.50 has scale 2 although it prints as 12.5. 1E38
    // fails because it is a 1 with 38 zeros, 39 digits. A scale of -1 means that no scale is
    // checked.
    struct N {
        const char* text;
        int error;
        const char* out;
        int scale;
    } nums[] = {
        {" 12.50 ", 0, "12.5", 2},      {"", 0, "NULL", -1}, {"1e3", 0, "1000", 0}, {"12a", ERR_DATA_FORMAT, "", -1},
        {"1E38", ERR_DATA_LEN, "", -1},
    };
    for (const N& c : nums) {
        OMVar arg = cell_str(c.text), res{};
        EXPECT_EQ(raised([&] { str_to_number(&arg, &res); }), c.error) << c.text;
        // Rows that raise leave no result to print.
        if (c.error) continue;
        EXPECT_EQ(num_text(res), c.out) << c.text;
        if (c.scale >= 0) {
            EXPECT_EQ(num_scale(res), c.scale);
        }
    }
    OMVar n = cell_num("3.25"), res{};
    num_to_number(&n, &res);
    EXPECT_EQ(num_text(res), "3.25");
    // The form with a format argument is rejected as unsupported, even though this text matches
    // its format.
    OMVar withfmt[2] = {cell_str("1,234"), cell_str("9,999")};
    EXPECT_EQ(raised([&] { str_to_number2(withfmt, &res); }), ERR_NO_SUPPORT);
}

TEST(Numeric, ConvertersIntoNumeric) {
    // The precision sits in the high 16 bits and the scale in the low 16. For (5, 2) this leaves
    // three digits before the point, so 999.99 is the largest value and 1234.5 is refused.
    const int32_t p52 = (5 << 16) | 2;
    // Surplus decimals are cut, not rounded. This shows with reals: the DOUBLE nearest to 0.3 is
    // slightly below it, so two decimals give 0.29. A word of -1 sets no precision or scale, and
    // then a DOUBLE of 2.5 arrives with scale 9. Even so, the limit of 38 digits holds.
    struct C {
        ConvertFn fn;
        OMVar from;
        int32_t prec;
        int error;
        const char* text;
        int scale;
    } cases[] = {
        {num_to_n, cell_num("1.239"), p52, 0, "1.23", 2},
        {num_to_n, cell_num("-1.239"), p52, 0, "-1.23", 2},  // toward zero
        {num_to_n, cell_num("1234.5"), p52, ERR_DATA_LEN, "", -1},
        {num_to_n, cell_num("1234.5"), -1, 0, "1234.5", 1},
        {str_to_n, cell_str("1.999"), p52, 0, "1.99", 2},
        {str_to_n, cell_str(""), p52, 0, "NULL", -1},
        {str_to_n, cell_str("abc"), p52, ERR_DATA_FORMAT, "", -1},
        {str_to_n, cell_str("1234.5"), p52, ERR_DATA_LEN, "", -1},
        {r8_to_num, cell_r8(1e10), p52, ERR_DATA_LEN, "", -1},  // the target's precision holds for reals too
        {r8_to_num, cell_r8(1e10), (13 << 16) | 2, 0, "10000000000", 2},
        {r8_to_num, cell_r8(0.3), p52, 0, "0.29", 2},
        {r8_to_num, cell_r8(2.5), -1, 0, "2.5", 9},
        {r8_to_num, cell_r8(1e40), -1, ERR_DATA_LEN, "", -1},
        {r8_to_num, cell_r8(2e38), -1, ERR_DATA_LEN, "", -1},  // below 2^128 but 39 digits
        {r4_to_num, cell_r4(3e38f), -1, ERR_DATA_LEN, "", -1},
        // no precision given, but the scale would make 39 digits
        {num_to_n, cell_num("20000000000000000000000000000000000000"), 1, ERR_DATA_LEN, "", -1},
        {i4_to_num, cell_i4(5), p52, 0, "5", 2},
        {i4_to_num, cell_i4(1000), p52, ERR_DATA_LEN, "", -1},
        {i8_to_num, cell_i8(-7), -1, 0, "-7", 0},
        {i4_to_num, cell_null(), p52, 0, "NULL", -1},
    };
    for (C& c : cases) {
        // The target starts as 42, so an expected NULL or number must really have been written by
        // the converter.
        OMVar to = cell_num("42");
        int err = raised([&] { c.fn(&c.from, c.prec, &to); });
        EXPECT_EQ(err, c.error) << c.text;
        if (err) continue;
        EXPECT_EQ(num_text(to), c.text);
        if (c.scale >= 0) {
            EXPECT_EQ(num_scale(to), c.scale) << c.text;
        }
    }
    // a NUMERIC that does not fit leaves its target NULL; others leave it unchanged
    OMVar from = cell_num("1234.5"), to = cell_num("42");
    raised([&] { num_to_n(&from, p52, &to); });
    EXPECT_TRUE(var_is_null(&to));
    OMVar i = cell_i4(1000);
    // The NUMERIC converter above left the target NULL, so it needs a known value again before the
    // integer converter fails.
    to = cell_num("42");
    raised([&] { i4_to_num(&i, p52, &to); });
    EXPECT_EQ(num_text(to), "42");
}

TEST(Numeric, ResultCellsAndWire) {
    // The sum has 23 digits, which take 74 bits or ten bytes; one more byte makes 11. The small
    // sum of 3 needs one byte plus one, and stays inside the cell.
    OMVar args[2] = {cell_num("12345678901234567890123"), cell_num("1")}, res{};
    numeric_add_n(args, &res);
    EXPECT_TRUE(res.len_word & VAR_INDIRECT);  // 11 bytes: out of line
    EXPECT_EQ(var_len(&res), 11u);
    OMVar small[2] = {cell_num("1"), cell_num("2")};
    // The same result cell is used again on purpose of both sizes: after an out-of-line value, the
    // indirect mark must be gone for the short one.
    numeric_add_n(small, &res);
    EXPECT_FALSE(res.len_word & VAR_INDIRECT);
    EXPECT_EQ(var_len(&res), 2u);

    FakeSession s;
    OMVar null_cell = cell_null(), half = cell_num("-0.5");
    // On the wire a value is a four-byte length, high byte first, followed by its text. NULL is
    // sent as length 0 with nothing after it.
    numeric_output(&null_cell, &s.dbc);
    EXPECT_EQ(s.sent, std::string("\0\0\0\0", 4));
    // Output is appended to sent, so the bytes of the NULL have to go before the next comparison.
    s.sent.clear();
    numeric_output(&half, &s.dbc);
    // The explicit size 8 is needed because the literal contains zero bytes. The escape \x04 ends
    // at the minus sign; a text starting with a digit would be swallowed into the escape.
    EXPECT_EQ(s.sent, std::string("\0\0\0\x04-0.5", 8));

    // The descriptor is how the type's functions are reached through pointers, so the test checks
    // that compare and output are the very functions exercised in this file.
    TType* t = make_type_numeric();
    EXPECT_STREQ(t->name, "NUMERIC");
    EXPECT_EQ(t->type_id, TYPE_NUM);
    EXPECT_EQ(t->len, 9);
    EXPECT_EQ(t->cmp, &numeric_cmp);
    EXPECT_EQ(t->output, &numeric_output);
}

TEST(Numeric, RangeWindowComparators) {
    OMVar d = cell_num("2.5");
    const void* p = var_data(&d);
    int len = static_cast<int>(var_len(&d));
    int8_t i1 = 3;
    int16_t i2 = 2;
    int32_t i4 = -1;
    int64_t i8 = 2;
    EXPECT_EQ(w_numeric_cmp_int_op(p, len, &i1, 1), -1);
    EXPECT_EQ(w_numeric_cmp_int_op(p, len, &i2, 2), 1);
    EXPECT_EQ(w_numeric_cmp_int_op(p, len, &i4, 4), 1);
    EXPECT_EQ(w_int_cmp_numeric_op(&i8, 8, p, len), -1);
    // A null pointer stands for NULL, which sorts after any number: 1 when it is on the left, -1
    // when it is on the right.
    EXPECT_EQ(w_numeric_cmp_int_op(nullptr, 0, &i1, 1), 1);
    EXPECT_EQ(w_numeric_cmp_int_op(p, len, nullptr, 1), -1);
    // 2.5 has an exact binary form, so equality with the NUMERIC can be expected. For reals, the
    // length 8 or 4 tells DOUBLE from FLOAT.
    double r = 2.5;
    float f = 3.0f;
    EXPECT_EQ(w_numeric_cmp_r_op(p, len, &r, 8), 0);
    EXPECT_EQ(w_numeric_cmp_r_op(p, len, &f, 4), -1);
    EXPECT_EQ(w_r_cmp_numeric_op(&f, 4, p, len), 1);
    // 1e300 is far beyond the largest NUMERIC, so converting it first would overflow; the
    // comparison must still answer that the NUMERIC is smaller.
    double huge = 1e300;
    EXPECT_EQ(w_numeric_cmp_r_op(p, len, &huge, 8), -1);
}

}  // namespace

namespace {
// The bytes of a result cell, for comparisons that must hold byte for byte.
std::vector<uint8_t> cell_bytes(const OMVar& v) {
    // NULL yields an empty vector, so two NULL cells compare equal. The bytes are copied out,
    // which keeps the vector valid after the cell is cleared.
    if (var_is_null(&v)) return {};
    const auto* p = static_cast<const uint8_t*>(var_data(&v));
    return std::vector<uint8_t>(p, p + var_len(&v));
}
}  // namespace

// MOD of integers without making NUMERIC values: the same bytes (the dividend's sign on a
// zero remainder included) and the same error as MOD over the converted integers.
TEST(Numeric, IntegerModMatchesNumericMod) {
    const int64_t MAX = std::numeric_limits<int64_t>::max(), MIN = std::numeric_limits<int64_t>::min();
    // The pairs cover each combination of signs, zero remainders, a zero divisor and the ends of
    // the 64-bit range. MIN with -1 matters most: the quotient 2^63 does not fit, so the plain C++
    // % operator is undefined there, while the remainder is simply 0.
    const int64_t pairs[][2] = {{7, 3},  {-7, 3},    {7, -3},   {-7, -3},  {-10, 5},  {10, -5}, {0, 7},
                                {0, -7}, {MIN, -1},  {MIN, 10}, {MIN, MIN}, {MAX, MIN}, {MIN, MAX}, {MAX, 1},
                                {5, 0},  {-5, 0},    {0, 0}};
    for (const auto& p : pairs) {
        OMVar ia = cell_i8(p[0]), ib = cell_i8(p[1]);
        OMVar args[3] = {};
        // Passing -1 sets no precision, so the full 64-bit value reaches MOD unchanged.
        i8_to_num(&ia, -1, &args[0]);
        i8_to_num(&ib, -1, &args[1]);
        OMVar general{}, fast{};
        const int rg = raised([&] { numeric_mod_n(args, &general); });
        const int rf = raised([&] { numeric_mod_i8(p[0], p[1], &fast); });
        EXPECT_EQ(rg, rf) << p[0] << " mod " << p[1];
        // Comparing text would be too weak: -10 MOD 5 is a zero with a minus flag, which prints as
        // 0. Bytes are compared only when both routes could produce a result.
        if (!rg) EXPECT_EQ(cell_bytes(general), cell_bytes(fast)) << p[0] << " mod " << p[1];
        var_clear(&args[0]);
        var_clear(&args[1]);
        var_clear(&general);
        var_clear(&fast);
    }
    // The loop proves that both routes agree, not which error they raise. This fixes the number
    // for a zero divisor.
    EXPECT_EQ(raised([] {
                  OMVar r{};
                  numeric_mod_i8(1, 0, &r);
              }),
              5);
}

// Which NUMERIC constants stand for a 64-bit integer, and how an integer compares with a
// NUMERIC after a conversion to a precision word (or none), as numeric_cmp would answer.
TEST(Numeric, IntegerReadingsAndComparisons) {
    // The range is not symmetric: 9223372036854775808 fits only with a minus sign. A value counts
    // as an integer by its scale, not its digits, so 3.0 is refused although 3 is accepted.
    struct AsI8 {
        const char* text;
        bool fits;
        int64_t v;
    } as[] = {
        {"0", true, 0},
        {"-3", true, -3},
        {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"3.0", false, 0},  // a scale, even with an integral value
        {"3.5", false, 0},
    };
    for (const AsI8& c : as) {
        OMVar v = cell_num(c.text);
        int64_t got = 0;
        EXPECT_EQ(numeric_as_i8(var_data(&v), int(var_len(&v)), &got), c.fits) << c.text;
        // The output is compared just for values that fit; otherwise its content carries no
        // meaning for the test.
        if (c.fits) EXPECT_EQ(got, c.v) << c.text;
        var_clear(&v);
    }
    // Here w is the precision word the integer is converted to before comparing, and status
    // reports whether that worked. Under NUMERIC(2) the value 647 has one digit too many, giving
    // status 2. The value 1 with scale 38 would need 39 digits and fails alike. In such rows cmp
    // is not checked.
    struct Cmp {
        int64_t v;
        int32_t w;
        const char* with;
        int status, cmp;
    } cs[] = {
        {3, NUMERIC_NO_CONV, "3", 0, 0},
        {3, int32_t(38 << 16 | 6), "3.000000", 0, 0},
        {3, int32_t(38 << 16 | 6), "3.5", 0, -1},
        {-3, int32_t(38 << 16 | 6), "-3.5", 0, 1},
        {0, -1, "-0.1", 0, 1},
        {-9, int32_t(20 << 16), "-9", 0, 0},
        {647, int32_t(2 << 16), "5", 2, 0},   // does not fit NUMERIC(2): the conversion's status
        {99, int32_t(2 << 16), "99", 0, 0},
        {1, int32_t(38 << 16 | 38), "1", 2, 0},  // 39 digits
    };
    for (const Cmp& c : cs) {
        OMVar k = cell_num(c.with);
        // 9 is not a possible comparison result, so a status of 0 without a written answer is
        // caught.
        int cmp = 9;
        const int st = numeric_cmp_i8(c.v, c.w, var_data(&k), int(var_len(&k)), &cmp);
        EXPECT_EQ(st, c.status) << c.v << " vs " << c.with;
        if (st == 0) {
            // the same answer as converting through the NUMERIC converter and comparing
            OMVar iv = cell_i8(c.v), nv{}, cv{};
            i8_to_num(&iv, -1, &nv);
            // The conversion is skipped for the marker that asks for none; cv then stays empty,
            // and the widened integer nv is compared directly.
            if (c.w != NUMERIC_NO_CONV) num_to_n(&nv, c.w, &cv);
            // A reference avoids copying the cell, so nv and cv remain the ones to clear
            // afterwards.
            const OMVar& x = c.w != NUMERIC_NO_CONV ? cv : nv;
            EXPECT_EQ(cmp, c.cmp) << c.v << " vs " << c.with;
            EXPECT_EQ(cmp, numeric_cmp(var_data(&x), int(var_len(&x)), var_data(&k), int(var_len(&k))));
            var_clear(&nv);
            var_clear(&cv);
        }
        var_clear(&k);
    }
}
