// test_interval.cpp: the thirteen interval types: parsing and printing under precision
// words, arithmetic and its overflow, the quotient, comparisons and BETWEEN, getters,
// aggregates with merged states, the converters between kinds and from integers, reals,
// NUMERIC and TIME, DAY TO SECOND into NUMERIC, the wire forms, and that every registry
// entry of the family reaches a built routine.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "intreal_test_util.h"
#include "registry_routines.h"
#include "registry_setup.h"
#include "types/datetime/interval.h"
#include "types/registry.h"

using namespace irtest;
using numtest::num_scale;
using numtest::num_text;

namespace {

// DAY TO SECOND, HOUR TO SECOND, MINUTE TO SECOND and SECOND are counted in microseconds, so US is
// one second. The constants are int64_t because a day is 86,400,000,000 microseconds, far past the
// int32 range.
constexpr int64_t US = 1000000, MIN_US = 60 * US, HOUR_US = 60 * MIN_US, DAY_US = 24 * HOUR_US;

bool is_null(const OMVar& v) { return var_is_null(&v); }
OMVar call1(BuiltinFn f, OMVar a) {
    OMVar r{};
    f(&a, &r);
    return r;
}
OMVar call2(BuiltinFn f, OMVar a, OMVar b) {
    // The routine gets a pointer to its first argument, so the operands must lie next to each
    // other, left operand first.
    OMVar args[2] = {a, b};
    OMVar r{};
    f(args, &r);
    return r;
}
OMVar call3(BuiltinFn f, OMVar a, OMVar b, OMVar c) {
    OMVar args[3] = {a, b, c};
    OMVar r{};
    f(args, &r);
    return r;
}
// What the default word of -1 does depends on the source. The text parsers then apply their
// default precisions, so '1234567890' into YEAR is refused with 380, while the integer converter
// with -1 takes 1234567890 unchanged.
OMVar conv(ConvertFn f, OMVar from, int32_t word = -1) {
    OMVar r{};
    f(&from, word, &r);
    return r;
}
// Puts the leading precision in the high 16 bits and leaves the fraction digits at 0. lead(0) is a
// zero word, not -1: it asks for the default leading precision and still has it tested.
int32_t lead(int l) { return l << 16; }
// Leading digits go in the high half and fraction digits in the low half. The shift binds tighter
// than the bar, so word(9, 2) is 9 * 65536 + 2 = 589826.
int32_t word(int l, int s) { return l << 16 | s; }

// ---------------------------------------------------------------- year-month text
TEST(IntervalYearMonth, ParsesByThePrecisionWord) {
    struct Case {
        // The count is in the kind's smallest field: years for str2tly, months for the other two.
        // '1-6' is therefore 1 * 12 + 6 = 18.
        int32_t (*parse)(const char*, int32_t);
        const char* text;
        int32_t w;
        int32_t count;  // expected when err is 0
        int err;
    } cases[] = {
        {str2tlym, "1-6", -1, 18, 0},
        {str2tlym, "-1-6", -1, -18, 0},
        {str2tlym, "1-", -1, 12, 0},
        {str2tlym, "+ 2-11 ", -1, 35, 0},
        {str2tlym, "", -1, 0, 0},
        {str2tlym, "   ", -1, 0, 0},
        {str2tlym, "-", -1, 0, 0},
        {str2tly, "+", -1, 0, 0},
        {str2tlym, "1 - 6", -1, 0, 609},
        {str2tlym, "1-12", -1, 0, 609},
        {str2tlym, "1-6x", -1, 0, 609},
        {str2tlym, "123456789-0", -1, 0, 380},  // default leading precision 8
        {str2tlym, "123456789-0", lead(9), 123456789 * 12, 0},
        {str2tly, "123456789", -1, 123456789, 0},
        {str2tly, "1234567890", -1, 0, 380},
        {str2tlmon, "14", -1, 14, 0},
        {str2tlmon, "14-1", -1, 0, 609},
        {str2tly, "99", lead(1), 0, 380},
        // a declared precision past the int32 count: the count is refused, not wrapped
        {str2tly, "9999999999", lead(10), 0, 73},
        {str2tlym, "999999999-0", lead(9), 0, 73},
    };
    // When the parser raises, the assignment to got does not happen, so the count is compared just
    // for the rows that expect no error.
    for (const Case& c : cases) {
        int32_t got = 0;
        EXPECT_EQ(raised([&] { got = c.parse(c.text, c.w); }), c.err) << "'" << c.text << "'";
        if (!c.err) {
            EXPECT_EQ(got, c.count) << "'" << c.text << "'";
        }
    }
}

TEST(IntervalYearMonth, PrintsTheMagnitudeWithOneSign) {
    char b[IV_TEXT_BUF];
    struct Case {
        // 15 and 17 print a single number and 16 prints years, a dash and a two-digit month.
        int type;
        int64_t count;
        const char* text;
    } cases[] = {
        {16, 14, "1-02"},
        {16, -14, "-1-02"},
        {16, -5, "-0-05"},
        {16, 0, "0-00"},
        {15, -3, "-3"},
        {17, 14, "14"},
        {16, INT32_MIN, "-178956970-08"},
    };
    for (const Case& c : cases) {
        // The sign is written once and the fields come from the magnitude, which keeps it when the
        // years are zero: -5 gives '-0-05'. For INT32_MIN the magnitude 2147483648 does not fit an
        // int32; it is 178956970 * 12 + 8, hence '-178956970-08'.
        interval2str(c.type, c.count, b);
        EXPECT_STREQ(b, c.text) << c.count;
    }
}

TEST(IntervalYearMonth, GettersConvertersAndArithmetic) {
    // The text is one count of -14 months. The getters divide it with truncation, so -14 / 12
    // gives -1 year and the remainder gives -2 months, both with the sign.
    OMVar ym = cell_i4(str2tlym("-1-2", -1));
    EXPECT_EQ(call1(extract_year_tlym, ym).val.i4, -1);
    EXPECT_EQ(call1(extract_mon_tlym, ym).val.i4, -2);
    EXPECT_EQ(call1(extract_month_tlmon, cell_i4(14)).val.i4, 14);
    // MONTH 30 into YEAR and YEAR TO MONTH; YEAR TO MONTH '2-6' into YEAR
    EXPECT_EQ(conv(tlym_to_tly, cell_i4(30), lead(9)).val.i4, 2);
    // Both kinds count months, so 30 stays 30 and just the printing splits it into 2 years and 6
    // months.
    OMVar r = conv(tlmonum_to_tlym, cell_i4(30), lead(9));
    EXPECT_EQ(str_text(conv(tlym_to_str, r)), "2-06");
    // INTEGER 1234567890 into YEAR: 380 at 9 digits (and by default), passes with -1
    EXPECT_EQ(raised([&] { conv(i4_to_tly, cell_i4(1234567890), lead(9)); }), 380);
    EXPECT_EQ(raised([&] { conv(i4_to_tly, cell_i4(1234567890), lead(0)); }), 380);
    EXPECT_EQ(conv(i4_to_tly, cell_i4(1234567890), -1).val.i4, 1234567890);
    // '1-06' x 1.5, / 4, / '0-06', / 0
    OMVar y = cell_i4(18);
    // 18 months times 1.5 is 27 months, which prints as 2 years and 3 months.
    EXPECT_EQ(str_text(conv(tlym_to_str, call2(tlym_mul_double, y, cell_r8(1.5)))), "2-03");
    // 18 / 4 is 4.5 months and the half month is dropped, because a month is the smallest unit
    // this kind can hold.
    EXPECT_EQ(str_text(conv(tlym_to_str, call2(tlym_div_int, y, cell_i4(4)))), "0-04");
    // An interval divided by an interval is a plain integer and no longer an interval: 18 months
    // hold 6 months 3 times.
    EXPECT_EQ(call2(tlym_div_tlym, y, cell_i4(6)).val.i4, 3);
    // Error 5 is the division by zero, raised alike for an integer divisor and for a zero
    // interval.
    EXPECT_EQ(raised([&] { call2(tlym_div_int, y, cell_i4(0)); }), 5);
    EXPECT_EQ(raised([&] { call2(tlym_div_tlym, y, cell_i4(0)); }), 5);
    // comparisons and BETWEEN
    EXPECT_EQ(truth(call2(tlym_e_cmp, cell_i4(12), cell_null())), -1);
    // The two digits in the name say whether the lower and the upper bound belong to the range.
    // The value 12 equals the lower bound, so it is inside for 11 and outside for 01 on the next
    // line.
    EXPECT_EQ(truth(call3(tlym_between11, cell_i4(12), cell_i4(12), cell_i4(24))), 1);
    EXPECT_EQ(truth(call3(tlym_between01, cell_i4(12), cell_i4(12), cell_i4(24))), 0);
    EXPECT_EQ(truth(call1(tlym_isnull, cell_null())), 1);
    EXPECT_EQ(truth(call1(tlym_isnull, y)), 0);
}

TEST(IntervalYearMonth, AggregatesAndWire) {
    uint8_t st[16];
    OMVar r{}, one = cell_i4(1), two = cell_i4(2);
    tlmon_avg_ini(st);
    tlmon_avg(st, &one);
    tlmon_avg(st, &two);
    tlmon_avg_final(st);
    tlmon_avg_result(st, &r);
    // The states hold 1 + 2 = 3 months over 2 rows, and 3 / 2 is cut to 1.
    EXPECT_EQ(r.val.i4, 1);
    // Starting the same buffer afresh drops the AVG state. With no step in between, the result
    // must be NULL and not a sum of zero.
    tlmon_sum_ini(st);
    tlmon_sum_result(st, &r);
    EXPECT_TRUE(var_is_null(&r));
    // The last argument picks the text form: a four-byte length, high byte first, then the
    // characters. The string is built with the explicit size 9 because it starts with NUL bytes,
    // at which a plain C string would end.
    EXPECT_EQ(hex(wire(tlym_output, cell_i4(-5), true)), hex(std::string("\0\0\0\5-0-05", 9)));
    // The binary form has the same length prefix and then the int32 count, high byte first; -5 is
    // FF FF FF FB in two's complement.
    EXPECT_EQ(hex(wire(tlym_output, cell_i4(-5), false)), "00 00 00 04 FF FF FF FB");
    // NULL is sent as a zero length with no body, which keeps it apart from a zero interval, whose
    // text is not empty.
    EXPECT_EQ(hex(wire(tly_output, cell_null(), true)), "00 00 00 00");
}

// ---------------------------------------------------------------- day-time text
TEST(IntervalDayTime, ParsesEveryKindsGrammar) {
    struct Case {
        int type;
        const char* text;
        int32_t w;
        // The unit follows the kind: days for 18, hours for 19 and 20, minutes for 21 to 23 and
        // microseconds for 24 to 27. '5 12' as DAY TO HOUR is thus 5 * 24 + 12 = 132.
        int64_t count;
        int err;
    } cases[] = {
        {24, "- 5", -1, -5 * DAY_US, 0},
        {24, "5 ", -1, 5 * DAY_US, 0},
        {24, "1:2:3:4", -1, DAY_US + 2 * HOUR_US + 3 * MIN_US + 4 * US, 0},
        {24, "1 02:03:04.5", -1, DAY_US + 2 * HOUR_US + 3 * MIN_US + 4 * US + 500000, 0},
        {24, "", -1, 0, 0},
        {24, "+", -1, 0, 0},
        {19, "5 12", -1, 5 * 24 + 12, 0},
        {19, "5:12", -1, 5 * 24 + 12, 0},
        {19, "5  12", -1, 0, 609},
        {21, "1     10:30", -1, 1440 + 630, 0},
        {21, "1 :30", -1, 1440 + 30, 0},
        {22, "10:123", -1, 0, 380},
        {21, "1 10:123", -1, 0, 609},
        {24, "1 24:00:00", -1, 0, 609},
        {24, "0 00:60:00", -1, 0, 609},
        {24, "1000000 00:00:00", -1, 0, 380},
        {18, "1234567890", -1, 0, 380},
        {18, "\t5", -1, 0, 609},
        {18, "5x", -1, 0, 609},
        {27, "100", -1, 100 * US, 0},
        {27, ".5", -1, 500000, 0},
        {27, "0.1234567", -1, 123456, 0},
        {27, "0.1234567", word(9, 2), 120000, 0},
        {27, "0.1234567", word(9, 0), 0, 0},
        {26, "0:90", -1, 0, 609},
        {26, "-1:30.25", -1, -(90 * US + 250000), 0},
        {25, "100:00:00", -1, 100 * HOUR_US, 0},
        {25, "1:2:3:4", -1, 0, 609},
        {20, "-35", -1, -35, 0},
        {23, "59", -1, 59, 0},
        // counts past the kind's width are refused whatever the declared precision
        {19, "99999999 00", lead(8), 0, 73},
        {18, "2147483648", lead(10), 0, 73},
        {27, "99999999999999", lead(14), 0, 73},
    };
    for (const Case& c : cases) {
        // An int64_t holds the result of both the int32 and the microsecond kinds. Fraction digits
        // past the allowed number are cut and not rounded: '0.1234567' gives 123456 by default and
        // 120000 with two fraction digits.
        int64_t got = 0;
        int err = raised([&] {
            // The parsers are called by name, one for each kind, and the default branch takes the
            // remaining kind 27, SECOND.
            switch (c.type) {
            case 18: got = str2tld(c.text, c.w); break;
            case 19: got = str2tldh(c.text, c.w); break;
            case 20: got = str2tlh(c.text, c.w); break;
            case 21: got = str2tldm(c.text, c.w); break;
            case 22: got = str2tlhm(c.text, c.w); break;
            case 23: got = str2tlmi(c.text, c.w); break;
            case 24: got = str2tlds(c.text, c.w); break;
            case 25: got = str2tlhs(c.text, c.w); break;
            case 26: got = str2tlms(c.text, c.w); break;
            default: got = str2tls(c.text, c.w); break;
            }
        });
        EXPECT_EQ(err, c.err) << c.type << " '" << c.text << "'";
        if (!c.err) {
            EXPECT_EQ(got, c.count) << c.type << " '" << c.text << "'";
        }
    }
}

TEST(IntervalDayTime, PrintsFieldsOfTheMagnitude) {
    struct Case {
        int type;
        int64_t count;
        const char* text;
    } cases[] = {
        {24, -US, "-0 00:00:01"},
        {25, -US, "-00:00:01"},
        {27, -US, "-1"},
        {24, -1500000, "-0 00:00:01.5"},
        {24, DAY_US + 2 * HOUR_US, "1 02:00:00"},
        {21, 90, "0 01:30"},
        {22, 90, "01:30"},
        {25, 100 * HOUR_US, "100:00:00"},
        {18, 0, "0"},
        {19, 0, "0 00"},
        {21, 0, "0 00:00"},
        {22, 0, "00:00"},
        {24, 0, "0 00:00:00"},
        {25, 0, "00:00:00"},
        {26, 0, "00:00"},
        {27, 0, "0"},
        {19, -25, "-1 01"},
        {27, 125250000, "125.25"},
        // counts beyond "%d" print whole
        {27, INT64_MIN, "-9223372036854.775808"},
    };
    char b[IV_TEXT_BUF];
    for (const Case& c : cases) {
        // The fraction prints without trailing zeros: 125250000 microseconds are '125.25'. A minus
        // is kept even where the leading field is zero, as in '-0 00:00:01.5'. INT64_MIN shows
        // that the magnitude must be formed without negating the count as an int64, which cannot
        // hold the result.
        interval2str(c.type, c.count, b);
        EXPECT_STREQ(b, c.text) << c.type << " " << c.count;
    }
}

TEST(IntervalDayTime, CharConvertersAndWire) {
    OMVar v = conv(str_to_tlds, cell_str("1 02:03:04.5"));
    // 86400 + 7200 + 180 + 4.5 seconds make 93784.5 seconds, or 93784500000 microseconds.
    EXPECT_EQ(v.val.i8, 93784500000);
    EXPECT_EQ(str_text(call1(tlds_to_char, v)), "1 02:03:04.5");
    EXPECT_EQ(str_text(conv(tld_to_str, cell_i4(-7))), "-7");  // inline text
    EXPECT_EQ(var_len(&v), 8u);
    EXPECT_TRUE(is_null(conv(str_to_tld, cell_null())));
    // an empty CHAR is NULL, as for every type; blanks are the zero interval
    EXPECT_TRUE(is_null(conv(str_to_tlym, cell_str(""))));
    EXPECT_EQ(conv(str_to_tlym, cell_str("  ")).val.i4, 0);
    EXPECT_FALSE(is_null(conv(str_to_tlym, cell_str("  "))));
    // a NUL inside a CHAR value is text left over, not its end
    OMVar nul{};
    // The explicit length 3 takes in the byte after the NUL; a length found by scanning for the
    // NUL would be 1 and the value would pass as a plain '5'.
    var_set_bytes(&nul, "5\0x", 3);
    EXPECT_EQ(raised([&] { conv(str_to_tld, nul); }), 609);
    EXPECT_EQ(conv(str_to_tls, cell_str("0.1234567"), word(9, 2)).val.i8, 120000);
    OMVar w = cell_i8(93784500000);
    // The length byte 0x0c is 12, the number of characters in the text. The literal is split there
    // because a hex escape takes in the hex digits that follow, so a joined literal would swallow
    // the leading '1' of the interval.
    EXPECT_EQ(hex(wire(tlds_output, w, true)), hex(std::string("\0\0\0\x0c", 4) + "1 02:03:04.5"));
    EXPECT_EQ(hex(wire(tlds_output, w, false)), "00 00 00 08 00 00 00 15 D5 FD E7 20");
    EXPECT_EQ(hex(wire(tlhm_output, cell_i4(90), false)), "00 00 00 04 00 00 00 5A");
    EXPECT_EQ(hex(wire(tls_output, cell_null(), false)), "00 00 00 00");
}

// ---------------------------------------------------------------- operators
TEST(IntervalOps, ArithmeticQuotientAndZeroDivisors) {
    // Integer division cuts toward zero: -7 / 2 is -3.5 and gives -3, where rounding down would
    // give -4.
    EXPECT_EQ(call2(tld_div_int, cell_i4(-7), cell_i4(2)).val.i4, -3);
    EXPECT_EQ(call2(tld_div_int, cell_i4(7), cell_i4(2)).val.i4, 3);
    // The product is cut to the kind's unit, so 1 day times 1.5 stays 1 day, whereas DAY TO HOUR
    // on the next line counts hours and gets the exact 36.
    EXPECT_EQ(call2(tld_mul_double, cell_i4(1), cell_r8(1.5)).val.i4, 1);
    EXPECT_EQ(call2(tldh_mul_double, cell_i4(24), cell_r8(1.5)).val.i4, 36);
    EXPECT_EQ(call2(tlh_div_double, cell_i4(3), cell_r8(2.0)).val.i4, 1);
    // The quotient of two intervals is a whole number cut toward zero: 1.9 seconds hold 1 second
    // once, and the negative case below gives -1, not -2.
    EXPECT_EQ(call2(tls_div_tls, cell_i8(1900000), cell_i8(US)).val.i4, 1);
    EXPECT_EQ(call2(tls_div_tls, cell_i8(-1900000), cell_i8(US)).val.i4, -1);
    EXPECT_EQ(call2(tlds_add, cell_i8(DAY_US), cell_i8(-US)).val.i8, DAY_US - US);
    EXPECT_EQ(call2(tlds_mul_int, cell_i8(US), cell_i4(-3)).val.i8, -3 * US);
    EXPECT_EQ(call2(tlhm_sub, cell_i4(5), cell_i4(7)).val.i4, -2);
    for (BuiltinFn f : {tld_div_int, tlds_div_int}) EXPECT_EQ(raised([&] { call2(f, cell_i4(1), cell_i4(0)); }), 5);
    // Negative zero compares equal to zero but has a different bit pattern, so a zero test on the
    // bits would let it through.
    for (double z : {0.0, -0.0}) {
        EXPECT_EQ(raised([&] { call2(tld_div_double, cell_i4(1), cell_r8(z)); }), 5) << z;
        EXPECT_EQ(raised([&] { call2(tlds_div_double, cell_i8(1), cell_r8(z)); }), 5) << z;
    }
    EXPECT_EQ(raised([&] { call2(tld_div_tld, cell_i4(1), cell_i4(0)); }), 5);
    EXPECT_EQ(raised([&] { call2(tlds_div_tlds, cell_i8(1), cell_i8(0)); }), 5);
    EXPECT_TRUE(is_null(call2(tld_add, cell_i4(1), cell_null())));
}

TEST(IntervalOps, ComparisonsBetweenAndIsNull) {
    EXPECT_EQ(truth(call2(tld_l_cmp, cell_i4(1), cell_null())), -1);
    EXPECT_EQ(truth(call3(tld_between11, cell_null(), cell_i4(1), cell_i4(2))), -1);
    EXPECT_EQ(truth(call1(tld_isnull, cell_null())), 1);
    struct Case {
        BuiltinFn f;
        int v, lo, hi, want;
    } cases[] = {
        {tld_between11, 5, 1, 10, 1},  {tld_between10, 1, 1, 10, 1}, {tld_between00, 1, 1, 10, 0},
        {tld_between10, 10, 1, 10, 0}, {tld_between11, 5, 10, 1, 0}, {tld_between01, 10, 1, 10, 1},
    };
    // The bounds are not swapped when they come in the wrong order: 5 between 10 and 1 is false
    // although 5 lies between them.
    for (const Case& c : cases)
        EXPECT_EQ(truth(call3(c.f, cell_i4(c.v), cell_i4(c.lo), cell_i4(c.hi))), c.want) << c.v << c.lo << c.hi;
    EXPECT_EQ(truth(call2(tlds_g_cmp, cell_i8(-1), cell_i8(-2))), 1);
    EXPECT_EQ(truth(call2(tlhm_ne_cmp, cell_i4(3), cell_i4(3))), 0);
    EXPECT_EQ(truth(call2(tls_ge_cmp, cell_i8(3), cell_i8(3))), 1);
}

TEST(IntervalOps, GettersTruncateAndKeepTheSign) {
    // The count is -25 hours: -25 / 24 gives -1 day and the remainder is -1 hour, so both fields
    // carry the sign.
    EXPECT_EQ(call1(extract_day_tldh, cell_i4(-25)).val.i4, -1);
    EXPECT_EQ(call1(extract_hour_tldh, cell_i4(-25)).val.i4, -1);
    OMVar ds = cell_i8(DAY_US + 2 * HOUR_US + 3 * MIN_US + 4500000);
    EXPECT_EQ(call1(extract_day_tlds, ds).val.i4, 1);
    EXPECT_EQ(call1(extract_hour_tlds, ds).val.i4, 2);
    EXPECT_EQ(call1(extract_minute_tlds, ds).val.i4, 3);
    EXPECT_DOUBLE_EQ(call1(extract_second_tlds, ds).val.r8, 4.5);
    // For SECOND the getter returns the whole count, 125.25, because no larger field takes a
    // share. The same count as MINUTE TO SECOND below splits into 2 minutes and 5.25 seconds.
    EXPECT_DOUBLE_EQ(call1(extract_sec_tls, cell_i8(125250000)).val.r8, 125.25);
    EXPECT_DOUBLE_EQ(call1(extract_second_tlms, cell_i8(125250000)).val.r8, 5.25);
    EXPECT_EQ(call1(extract_minute_tlms, cell_i8(125250000)).val.i4, 2);
    // -1530 minutes are -1 day, -1 hour and -30 minutes, where the hour is what is left after
    // whole days are taken off.
    EXPECT_EQ(call1(extract_hour_tldm, cell_i4(-(1440 + 90))).val.i4, -1);
    EXPECT_EQ(call1(extract_minute_tldm, cell_i4(-(1440 + 90))).val.i4, -30);
    // The result is the microsecond count divided by a thousand, so 1.5 seconds give 1500.
    EXPECT_EQ(call1(unix_timestamp, cell_i8(1500000)).val.i8, 1500);
    EXPECT_TRUE(is_null(call1(extract_day_tld, cell_null())));
}

// One pass over the values and the same values split over two merged states agree.
TEST(IntervalOps, AggregatesOneGroupAndMergedStates) {
    struct Agg {
        const char* name;
        bool wide;  // an int64 kind (values in microseconds)
        AggIniFn ini;
        AggStepFn step;
        AggMergeFn merge;
        AggFinalFn fin;
        AggResultFn res;
        int64_t want;
    } aggs[] = {
        {"min", false, tld_min_ini, tld_min, tld_min_merge, tld_min_final, tld_min_result, -2},
        {"max", false, tld_max_ini, tld_max, tld_max_merge, tld_max_final, tld_max_result, 7},
        {"sum", false, tld_sum_ini, tld_sum, tld_sum_merge, tld_sum_final, tld_sum_result, 8},
        {"avg", false, tld_avg_ini, tld_avg, tld_avg_merge, tld_avg_final, tld_avg_result, 1},
        {"min", true, tls_min_ini, tls_min, tls_min_merge, tls_min_final, tls_min_result, -2 * US},
        {"max", true, tls_max_ini, tls_max, tls_max_merge, tls_max_final, tls_max_result, 7 * US},
        {"sum", true, tls_sum_ini, tls_sum, tls_sum_merge, tls_sum_final, tls_sum_result, 8 * US},
        {"avg", true, tls_avg_ini, tls_avg, tls_avg_merge, tls_avg_final, tls_avg_result, 8 * US / 5},
    };
    // The split after two values puts the maximum 7 in the first state and the minimum -2 in the
    // second, so a merge that kept just one side would fail for MIN or MAX. The sum is 8 and the
    // average 8 / 5, cut to 1 for the int32 kind and exactly 1600000 microseconds for the wide
    // one.
    int32_t vals[] = {-1, 7, -2, 4, 0};
    for (const Agg& a : aggs) {
        auto cell = [&](int32_t x) { return a.wide ? cell_i8(x * US) : cell_i4(x); };
        // The conversion to int64_t gives both branches one type, so the narrow and wide results
        // compare with the same expected field.
        auto count = [&](const OMVar& v) { return a.wide ? v.val.i8 : int64_t{v.val.i4}; };
        uint8_t one[16], p1[16], p2[16];
        OMVar r{};
        a.ini(one);
        a.fin(one);
        a.res(one, &r);
        EXPECT_TRUE(var_is_null(&r)) << a.name << " over no rows";
        // The state has already been through its final step, so it is set up again before rows are
        // added.
        a.ini(one);
        a.ini(p1);
        a.ini(p2);
        OMVar nul = cell_null();
        // A NULL row must change nothing. If AVG counted it, the wide result would be 8000000 / 6
        // = 1333333 and not 1600000.
        a.step(one, &nul);
        for (int k = 0; k < 5; k++) {
            OMVar v = cell(vals[k]);
            a.step(one, &v);
            a.step(k < 2 ? p1 : p2, &v);
        }
        // The second state is folded into the first before the final step. For AVG the sums and
        // counts have to be joined while they are still separate, since combining finished
        // averages of groups of 2 and 3 rows would give another result.
        a.merge(p1, p2);
        a.fin(one);
        a.fin(p1);
        a.res(one, &r);
        EXPECT_EQ(count(r), a.want) << a.name << a.wide;
        EXPECT_EQ(var_len(&r), a.wide ? 8u : 4u) << a.name;
        a.res(p1, &r);
        EXPECT_EQ(count(r), a.want) << a.name << a.wide << " merged";
    }
    // AVG of -1 and -2 days is -1 day (truncated toward zero); int64 kinds the same way
    uint8_t st[16];
    OMVar r{}, m1 = cell_i8(-DAY_US), m2 = cell_i8(-2 * DAY_US);
    tlds_avg_ini(st);
    tlds_avg(st, &m1);
    tlds_avg(st, &m2);
    tlds_avg_final(st);
    tlds_avg_result(st, &r);
    // The sum is -3 days and half of it is -1.5 days. The half survives here because the count is
    // in microseconds; the DAY version below can hold just -1.
    EXPECT_EQ(r.val.i8, -DAY_US - DAY_US / 2);
    m1 = cell_i4(-1);
    m2 = cell_i4(-2);
    tld_avg_ini(st);
    tld_avg(st, &m1);
    tld_avg(st, &m2);
    tld_avg_final(st);
    tld_avg_result(st, &r);
    EXPECT_EQ(r.val.i4, -1);
    // the int64 SUM state keeps its seen byte at offset 8
    tlds_sum_ini(st);
    m1 = cell_i8(5);
    tlds_sum(st, &m1);
    EXPECT_EQ(st[8], 1);
}

// ---------------------------------------------------------------- conversions
TEST(IntervalConv, BetweenKindsNumbersAndTime) {
    // -1 switches every test off; the default precision of DAY TO SECOND is 6 digits
    EXPECT_EQ(conv(tld_to_tlds, cell_i4(10000000), -1).val.i8, 10000000 * DAY_US);
    // One million has seven digits and fails the default six for days with 380, though its
    // microsecond count would fit an int64.
    EXPECT_EQ(raised([&] { conv(tld_to_tlds, cell_i4(1000000), lead(0)); }), 380);
    EXPECT_EQ(raised([&] { conv(tld_to_tldm, cell_i4(1000000), lead(0)); }), 380);
    EXPECT_EQ(raised([&] { conv(tlh_to_tlhm, cell_i4(100000000), lead(0)); }), 380);
    // The precision is tested on days, but the stored count is in the target's unit: 2 days become
    // 48 hours here and 2880 minutes below.
    EXPECT_EQ(conv(tld_to_tldh, cell_i4(2), lead(0)).val.i4, 48);
    EXPECT_EQ(conv(tld_to_tlmi, cell_i4(2), lead(0)).val.i4, 2880);
    EXPECT_EQ(conv(tlmi_to_tlms, cell_i4(2), lead(0)).val.i8, 2 * MIN_US);
    struct Frac {
        ConvertFn f;
        int64_t from, to;
    } fracs[] = {
        {tls_to_tlms, 1234567, 1234000}, {tls_to_tls, 1234567, 1235000},  {tls_to_tls, -1234567, -1234000},
        {tls_to_tls, 1000500, 1000000},  {tls_to_tlds, 1999999, 1999000}, {tls_to_tlhs, -1999999, -1999000},
    };
    // With three fraction digits, SECOND into SECOND takes 1234567 up to 1235000, while an exact
    // half such as 1000500 goes down and -1234567 goes to -1234000. The conversions into the other
    // kinds cut the digits: 1999999 becomes 1999000.
    for (const Frac& c : fracs) EXPECT_EQ(conv(c.f, cell_i8(c.from), word(7, 3)).val.i8, c.to) << c.from;
    EXPECT_EQ(conv(tls_to_tls, cell_i8(1234567), -1).val.i8, 1234567);
    // integers, reals, NUMERIC
    EXPECT_EQ(conv(i4_to_tlds, cell_i4(2), lead(6)).val.i8, 2 * DAY_US);
    EXPECT_EQ(conv(i4_to_tls, cell_i4(2), lead(0)).val.i8, 2 * US);
    EXPECT_EQ(conv(i8_to_tls, cell_i8(5000000000), -1).val.i8, 5000000000 * US);
    EXPECT_EQ(conv(i1_to_tlh, cell_i1(-5), lead(0)).val.i4, -5);
    EXPECT_EQ(conv(i2_to_tlmi, cell_i2(300), lead(0)).val.i4, 300);
    EXPECT_EQ(conv(r8_to_tlds, cell_r8(1.5)).val.i8, DAY_US + 12 * HOUR_US);
    EXPECT_EQ(conv(r8_to_tls, cell_r8(1.5), word(9, 6)).val.i8, 1500000);
    EXPECT_EQ(conv(r4_to_tls, cell_r4(2.0f), lead(0)).val.i8, 2 * US);
    EXPECT_EQ(conv(num_to_tld, cell_num("2.9"), lead(0)).val.i4, 2);
    // NUMERIC into DAY drops the fraction toward zero, so -2.9 gives -2 just as 2.9 gives 2.
    EXPECT_EQ(conv(num_to_tld, cell_num("-2.9"), lead(0)).val.i4, -2);
    EXPECT_EQ(conv(num_to_tlh, cell_num("30"), lead(0)).val.i4, 30);
    // The value is half a microsecond, which rounds up to 1. The negative half on the next line
    // goes up as well, to 0, so halves move toward the larger value.
    EXPECT_EQ(conv(num_to_tls, cell_num("0.0000005"), word(9, 6)).val.i8, 1);
    EXPECT_EQ(conv(num_to_tls, cell_num("-0.0000005"), word(9, 6)).val.i8, 0);
    EXPECT_EQ(conv(num_to_tlds, cell_num("0.5")).val.i8, DAY_US / 2);
    // With -1 no digit test applies, yet 3000000000 is past the int32 maximum 2147483647 and is
    // still refused, with 73 in place of 380.
    EXPECT_EQ(raised([&] { conv(num_to_tld, cell_num("3000000000"), -1); }), 73);
    // TIME 13:45:30.123 into HOUR TO SECOND, whole and at S = 0
    int32_t t = (13 * 3600 + 45 * 60 + 30) * 1000 + 123;
    OMVar hs = conv(time_to_tlhs, cell_i4(t), -1);
    EXPECT_EQ(str_text(conv(tlhs_to_str, hs)), "13:45:30.123");
    EXPECT_EQ(str_text(conv(tlhs_to_str, conv(time_to_tlhs, cell_i4(t), word(7, 0)))), "13:45:30");
    // DAY TO SECOND into NUMERIC(5,2)
    EXPECT_EQ(num_text(conv(tlds_to_num, cell_i8(DAY_US + 12 * HOUR_US), prec_word(5, 2))), "1.5");
    // The value keeps the declared scale of 2 even though it prints as '1.5' without the trailing
    // zero.
    EXPECT_EQ(num_scale(conv(tlds_to_num, cell_i8(DAY_US + 12 * HOUR_US), prec_word(5, 2))), 2);
    // NUMERIC(5,2) leaves three digits before the point and 1000 days need four.
    EXPECT_EQ(raised([&] { conv(tlds_to_num, cell_i8(1000 * DAY_US), prec_word(5, 2)); }), 73);
    for (ConvertFn f : {tld_to_tlds, i4_to_tld, r8_to_tlds, num_to_tls, time_to_tlhs, tlds_to_num})
        EXPECT_TRUE(is_null(conv(f, cell_null())));
}

// ---------------------------------------------------------------- overflow
// Every count that would wrap raises 73 (and a leading field with too many digits 380).
TEST(IntervalOverflow, NoCountWraps) {
    uint8_t st[16];
    struct Case {
        const char* what;
        // A std::function is needed because the aggregate cases capture the shared state buffer,
        // which a plain function pointer could not carry. Those cases set the buffer up
        // themselves, so the order of the rows does not matter.
        std::function<void()> run;
        int err;
    } cases[] = {
        {"MONTH max + 1", [] { call2(tlmon_add, cell_i4(INT32_MAX), cell_i4(1)); }, 73},
        {"YEAR min - 1", [] { call2(tly_sub, cell_i4(INT32_MIN), cell_i4(1)); }, 73},
        {"DAY min / -1", [] { call2(tld_div_int, cell_i4(INT32_MIN), cell_i4(-1)); }, 73},
        {"YEAR TO MONTH min / -1", [] { call2(tlym_div_int, cell_i4(INT32_MIN), cell_i4(-1)); }, 73},
        {"DAY min / DAY -1", [] { call2(tld_div_tld, cell_i4(INT32_MIN), cell_i4(-1)); }, 73},
        {"SECOND min / -1", [] { call2(tls_div_int, cell_i8(INT64_MIN), cell_i4(-1)); }, 73},
        {"HOUR x INTEGER", [] { call2(tlh_mul_int, cell_i4(1 << 20), cell_i4(1 << 12)); }, 73},
        {"SECOND x INTEGER", [] { call2(tls_mul_int, cell_i8(INT64_MAX / 2), cell_i4(3)); }, 73},
        {"SUM of DAY",
         [&] {
             // Two such values add up to 4294967294. The case calls neither the final nor the
             // result routine, so the error has to come from the step itself.
             OMVar v = cell_i4(INT32_MAX);
             tld_sum_ini(st);
             tld_sum(st, &v);
             tld_sum(st, &v);
         },
         73},
        {"merged SUM of DAY",
         [&] {
             // Start, step and merge all work on this buffer, so the SUM state of an int32 kind
             // must fit in five bytes.
             uint8_t o[5];
             OMVar v = cell_i4(INT32_MAX);
             tld_sum_ini(st);
             tld_sum_ini(o);
             tld_sum(st, &v);
             tld_sum(o, &v);
             // Both states are valid alone, each holding INT32_MAX; the overflow first arises when
             // they are added here.
             tld_sum_merge(st, o);
         },
         73},
        {"AVG of SECOND",
         [&] {
             // The average of the two values would fit, but the running sum does not, so AVG is
             // refused during the step as SUM is.
             OMVar v = cell_i8(INT64_MAX);
             tls_avg_ini(st);
             tls_avg(st, &v);
             tls_avg(st, &v);
         },
         73},
        {"DAY TO SECOND quotient", [] { call2(tlds_div_tlds, cell_i8(INT64_MAX), cell_i8(1)); }, 73},
        {"DAY x NaN", [] { call2(tld_mul_double, cell_i4(1), cell_r8(NAN)); }, 73},
        {"DAY / NaN", [] { call2(tld_div_double, cell_i4(1), cell_r8(NAN)); }, 73},
        {"DAY x inf", [] { call2(tld_mul_double, cell_i4(1), cell_r8(INFINITY)); }, 73},
        {"MONTH x 1e10", [] { call2(tlmon_mul_double, cell_i4(1), cell_r8(1e10)); }, 73},
        {"SECOND x 1e300", [] { call2(tls_mul_double, cell_i8(1), cell_r8(1e300)); }, 73},
        {"100,000,000 days into DAY TO HOUR", [] { conv(tld_to_tldh, cell_i4(100000000), -1); }, 73},
        {"BIGINT 5e9 into DAY, -1", [] { conv(i8_to_tld, cell_i8(5000000000), -1); }, 73},
        {"BIGINT 5e9 into DAY, 9", [] { conv(i8_to_tld, cell_i8(5000000000), lead(9)); }, 380},
        {"BIGINT 2^32+1 into YEAR, -1", [] { conv(i8_to_tly, cell_i8((int64_t{1} << 32) + 1), -1); }, 73},
        {"YEAR into YEAR TO MONTH", [] { conv(tly_to_tlym, cell_i4(INT32_MAX), -1); }, 73},
        {"BIGINT days into DAY TO SECOND", [] { conv(i8_to_tlds, cell_i8(INT64_MAX / 1000), -1); }, 73},
        {"DOUBLE NaN into SECOND", [] { conv(r8_to_tls, cell_r8(NAN), -1); }, 73},
        {"DOUBLE 1e300 into DAY TO SECOND", [] { conv(r8_to_tlds, cell_r8(1e300), -1); }, 73},
        {"FLOAT inf into DAY TO SECOND", [] { conv(r4_to_tlds, cell_r4(INFINITY), -1); }, 73},
        {"NUMERIC days into DAY TO SECOND", [] { conv(num_to_tlds, cell_num("1e30"), -1); }, 73},
    };
    // A result can also be too large for its type when the operands are fine: INT64_MAX
    // microseconds divided by 1 microsecond fits an int64, but the quotient of two intervals is an
    // int32.
    for (const Case& c : cases) EXPECT_EQ(raised(c.run), c.err) << c.what;
}

// ---------------------------------------------------------------- registry
bool is_iv(const char* t) { return strncmp(t, "INTERVAL ", 9) == 0; }
// Picks a cell by type name, since the routines read the int32 or the int64 member without
// checking which was set. The samples are nonzero so that division operators do not raise error 5.
OMVar sample_of(const char* type) {
    std::string t = type;
    if (t == "CHAR") return cell_str("1");
    if (t == "DOUBLE") return cell_r8(2.0);
    // Interval names containing SECOND are the int64 kinds, and BIGINT shares their cell width.
    if (t.find("SECOND") != std::string::npos || t == "BIGINT") return cell_i8(3 * US);
    return cell_i4(2);
}

TEST(IntervalRegistry, EveryEntryRunsABuiltRoutine) {
    // The registry has to be filled before entries are looked up by number below.
    ensure_type_registry();
    int seen = 0;
    for (int i = 1; i <= METHOD_COUNT; i++) {
        Method* m = get_method(i);
        // The parameter count is tested first, so a method without parameters is skipped before
        // its parameter list is read. What remains are the methods whose first parameter is an
        // interval.
        if (m->n_params <= 0 || !is_iv(m->params->type_name)) continue;
        OMVar args[3];
        int n = 0;
        for (MethodParam* p = m->params; p && n < 3; p = p->next) args[n++] = sample_of(p->type_name);
        OMVar r{};
        EXPECT_EQ(raised([&] { m->function(args, &r); }), 0) << m->name << " #" << i;
        seen++;
    }
    for (int i = 1; i <= OPER_COUNT; i++) {
        Operator* o = get_operator(i);
        // An empty left name marks an operator with no left operand. This line and the next leave
        // just the operators that take the same interval kind on both sides.
        if (!*o->left_name || !is_iv(o->left_name) || !is_iv(o->right_name)) continue;
        if (strcmp(o->left_name, o->right_name) != 0) continue;
        OMVar args[2] = {sample_of(o->left_name), sample_of(o->right_name)};
        OMVar r{};
        EXPECT_EQ(raised([&] { o->function(args, &r); }), 0) << o->name << " " << o->left_name;
        seen++;
        // the comparisons carry their mirror as commutator and their opposite as negator
        static const char* const cmp[][3] = {{"=", "=", "<>"},  {"<>", "<>", "="}, {"<", ">", ">="},
                                             {"<=", ">=", ">"}, {">", "<", "<="},  {">=", "<=", "<"}};
        // The columns are the operator, its commutator and its negator: a < b is the same as b >
        // a, and its opposite is a >= b. Operators such as + match no row and skip these checks.
        for (const auto& c : cmp) {
            if (strcmp(o->name, c[0]) != 0) continue;
            // ASSERT ends the test at this point, because the checks below read through both
            // pointers.
            ASSERT_TRUE(o->commutator && o->negator) << o->name << " " << o->left_name;
            EXPECT_STREQ(o->commutator->name, c[1]) << o->left_name;
            EXPECT_STREQ(o->negator->name, c[2]) << o->left_name;
            EXPECT_STREQ(o->negator->left_name, o->left_name);
            EXPECT_STREQ(o->commutator->right_name, o->left_name);
        }
    }
    // Guards against a pass without work: with an empty registry or a name filter that matched
    // nothing, the loops above would report no failure.
    EXPECT_GT(seen, 200);
    for (int id = 15; id <= 27; id++) {
        TType* t = get_sys_type(static_cast<TypeID>(id));
        ASSERT_NE(t, nullptr) << id;
        for (const char* name : {"MIN", "MAX", "SUM", "AVG"}) {
            Aggre* a = get_aggregate(name, t);
            ASSERT_NE(a, nullptr) << name << " " << id;
            uint8_t st[16];
            a->init(st);
            OMVar v = sample_of(t->name), r{};
            a->step(st, &v);
            // The final step is optional in the registry, so a missing one is skipped and the
            // result is taken straight from the state.
            if (a->final) a->final(st);
            a->result(st, &r);
            // Ids 24 to 27 are the microsecond kinds with 8-byte values and 15 to 23 the int32
            // kinds with 4-byte values; the aggregates must keep the width of their input.
            EXPECT_EQ(var_len(&r), id >= 24 ? 8u : 4u) << name << " " << id;
        }
    }
}

}  // namespace
