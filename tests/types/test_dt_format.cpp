// test_dt_format.cpp: format models: the recogniser (longest match, ends of the format),
// reading (validation, short texts, eras, zones, fractions, the YY second pass, AM/PM
// markers) and printing (seconds state, 12-hour clock, BC mark, errors, month 0, long
// outputs), and the check of a default format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "dt_test_util.h"
#include "numeric_test_util.h"
#include "types/datetime/dt_format.h"

using dttest::text_of;
using dttest::tm_of;
using numtest::raised;

namespace {

// Feeds the same pointer back to next_tfmt, which moves it past each element it recognises. TF_END
// is not stored, so a format cut short by an unknown letter gives the same kind of list as one
// that ran out.
std::vector<int> elements(const char* format) {
    std::vector<int> out;
    // Holds the text of a literal run; 31 characters and the terminator fill it exactly, which is
    // the limit tested further down.
    char lit[32];
    for (int e; (e = next_tfmt(format, lit)) != TF_END;) out.push_back(e);
    return out;
}

// Expects tm2str to return 0 and hands back the text. An error raised while printing passes
// straight through, which lets the error tests wrap this call in raised().
std::string print(const tagDateTime& t, const char* format) {
    XString x;
    EXPECT_EQ(tm2str(t, x, format), 0);
    return text_of(x);
}

struct Read {
    bool ok;
    tagDateTime t;
};
// Keeps the return value next to the record so that a test can check both. With the defaults, the
// reader uses its own format and keeps all six fraction digits.
Read read(const char* text, const char* format = nullptr, int frac = -1) {
    Read r{};
    r.t.week_day = 42;  // never written by the reader
    r.ok = str2tm(text, format, frac, r.t);
    return r;
}

TEST(FormatModel, RecogniserTakesTheLongestElement) {
    EXPECT_EQ(elements("YYYY-MM-DD HH24:MI:SS"),
              (std::vector<int>{TF_YYYY, TF_LITERAL, TF_MM, TF_LITERAL, TF_DD, TF_LITERAL, TF_HH24, TF_LITERAL, TF_MI,
                                TF_LITERAL, TF_SS}));
    // Case does not matter, and matching is greedy: five D's split into DDD and DD, not five
    // single days.
    EXPECT_EQ(elements("hh24hhMonthMonDDDDD-d-DyDay"),
              (std::vector<int>{TF_HH24, TF_HH, TF_MONTH, TF_MON, TF_DDD, TF_DD, TF_LITERAL, TF_D, TF_LITERAL, TF_DY,
                                TF_DAY}));
    // Twelve S's are cut as eight and then four, because the longest element is tried first at
    // each position.
    EXPECT_EQ(elements("SSSSSSSSSSSS"), (std::vector<int>{TF_SSSSSSSS, TF_SSSS}));
    EXPECT_EQ(elements("YYYYYYYJAMPMADBC"), (std::vector<int>{TF_YYYY, TF_YYY, TF_J, TF_AM, TF_PM, TF_AD, TF_BC}));
    // letters or digits that start no element end the format, so do over-long runs
    EXPECT_EQ(elements("YYYY FF MM"), (std::vector<int>{TF_YYYY, TF_LITERAL}));
    // HH24 does not match here, so the shorter HH is taken; the leftover digit starts no element
    // and ends the format.
    EXPECT_EQ(elements("HH2"), (std::vector<int>{TF_HH}));
    EXPECT_EQ(elements("Q"), (std::vector<int>{}));
    std::string run(31, '-');
    EXPECT_EQ(elements(("YY" + run + "MM").c_str()), (std::vector<int>{TF_YY, TF_LITERAL, TF_MM}));
    EXPECT_EQ(elements(("YY" + run + "-MM").c_str()), (std::vector<int>{TF_YY}));
    // bytes above 0x7F belong to literal runs
    const char* f = "\xe5\xb9\xb4MM";
    char lit[32];
    EXPECT_EQ(next_tfmt(f, lit), TF_LITERAL);
    EXPECT_STREQ(lit, "\xe5\xb9\xb4");
    EXPECT_EQ(next_tfmt(f, lit), TF_MM);
    EXPECT_EQ(next_tfmt(f, lit), TF_END);
}

TEST(FormatModel, ReadsAndValidates) {
    // The DDD cases turn on the leap day: in 2021 January and February hold 31 + 28 = 59 days, so
    // day 060 is 1 March, while in 2020 they hold 60 and it is 29 February. Day 366 exists only in
    // the leap year.
    struct Case {
        const char* text;
        const char* format;
        bool ok;
        int y = 0, m = 0, d = 0, secs = 0;
    } cases[] = {
        {"2020-02-30", "YYYY-MM-DD", false},
        {"2000-02-29", "YYYY-MM-DD", true, 2000, 2, 29, 0},
        {"1900-02-29", "YYYY-MM-DD", false},
        {"2021-04-31", "YYYY-MM-DD", false},
        {"2021-13-01", "YYYY-MM-DD", false},
        {"2021-00-01", "YYYY-MM-DD", false},
        {"2021--01", "YYYY-MM-DD", false},  // MM without digits is 0
        {"2020-5-7 3:4:5", nullptr, true, 2020, 5, 7, 3 * 3600 + 4 * 60 + 5},
        {"  2020-05-07", nullptr, true, 2020, 5, 7, 0},
        {"2020-05-07T10:00:00", nullptr, false},
        {"2020-05-07 24:00:00", nullptr, false},
        {"2020-05-07 23:60:00", nullptr, false},
        {"10:20:30", "HH24:MI:SS", false},  // no year
        {"2021-060", "YYYY-DDD", true, 2021, 3, 1, 0},
        {"2020-060", "YYYY-DDD", true, 2020, 2, 29, 0},
        {"2021-366", "YYYY-DDD", false},
        {"2020-366", "YYYY-DDD", true, 2020, 12, 31, 0},
        {"2020-05-07 abc", nullptr, false},
        {"2020-05-07 10:00:00 AD", nullptr, true, 2020, 5, 7, 36000},
    };
    for (const Case& c : cases) {
        Read r = read(c.text, c.format);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        // The fields are compared only when the read succeeded and was meant to; a wrong outcome
        // has already been reported above.
        if (!r.ok || !c.ok) continue;
        EXPECT_EQ(r.t.year, c.y) << c.text;
        EXPECT_EQ(r.t.month, c.m) << c.text;
        EXPECT_EQ(r.t.day, c.d) << c.text;
        EXPECT_EQ(r.t.day_secs, c.secs) << c.text;
        EXPECT_EQ(r.t.week_day, 42);
        EXPECT_EQ(r.t.has_zone, 0);
    }
    // a failed read leaves the record alone
    tagDateTime t = tm_of(1999, 9, 9);
    EXPECT_FALSE(str2tm("2020-02-30", "YYYY-MM-DD", -1, t));
    EXPECT_EQ(t.year, 1999);
}

TEST(FormatModel, Eras) {
    Read r = read("0044-03-15 BC", "YYYY-MM-DD");
    ASSERT_TRUE(r.ok);
    // Years count through zero, so a BC year n is stored as 1 - n: 44 BC becomes -43. By the same
    // rule 1 BC would be year 0, which the reader refuses.
    EXPECT_EQ(r.t.year, -43);
    EXPECT_FALSE(read("0001-01-01 BC", "YYYY-MM-DD").ok);  // year 0
    r = read("0100-01-01 BC");                             // the era where the hour would be
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.t.year, -99);
    EXPECT_EQ(r.t.day_secs, 0);
    r = read("2020-01-01 ad");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.t.year, 2020);
}

TEST(FormatModel, Zones) {
    // The zone is kept in signed minutes, and the sign covers the minutes too: -12:59 is -(12 * 60
    // + 59) = -779. The accepted range runs from -12:59 to +14:59. A blank may stand before the
    // colon but not after it, and an era mark may follow the zone.
    struct Case {
        const char* text;
        bool ok;
        int zone = 0;
    } cases[] = {
        {"2020-01-01 10:00:00 +08:00", true, 480},  {"2020-01-01 10:00:00 -5", true, -300},
        {"2020-01-01 10:00:00+14:59", true, 899},   {"2020-01-01 10:00:00 -12:59", true, -779},
        {"2020-01-01 10:00:00 +15:00", false, 0},   {"2020-01-01 10:00:00 -13:00", false, 0},
        {"2020-01-01 10:00:00 +08 :30", true, 510}, {"2020-01-01 10:00:00 +8", true, 480},
        {"2020-01-01 10:00:00 +08 : 30", false, 0}, {"2020-01-01 10:00:00 +08:00 BC", true, 480},
    };
    for (const Case& c : cases) {
        Read r = read(c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        if (!r.ok || !c.ok) continue;
        EXPECT_EQ(r.t.has_zone, 1) << c.text;
        EXPECT_EQ(r.t.zone_mins, c.zone) << c.text;
    }
}

// The text has .1239, so keeping three digits gives 123000; rounding would give 124000. Both -1
// and a count above six keep the full microseconds.
TEST(FormatModel, FractionsAreCutToTheDigitsKept) {
    struct Case {
        int frac;
        int micros;
    } cases[] = {{3, 123000}, {0, 0}, {-1, 123900}, {6, 123900}, {1, 100000}, {7, 123900}};
    for (const Case& c : cases) {
        Read r = read("2020-01-01 00:00:12.1239", nullptr, c.frac);
        ASSERT_TRUE(r.ok) << c.frac;
        EXPECT_EQ(r.t.day_secs, 12) << c.frac;
        EXPECT_EQ(r.t.micros, c.micros) << c.frac;
    }
    Read r = read("2020-01-01 00:00:12.5");
    // Fraction digits count from the left, so .5 is 500000 microseconds and not 5.
    EXPECT_EQ(r.t.micros, 500000);
}

TEST(FormatModel, TwoDigitYearsAndTheSecondPass) {
    Read r = read("200101", "YYMMDD");  // the clock is in the years 2000-2999
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.t.year, 2020);
    EXPECT_EQ(r.t.month, 1);
    EXPECT_EQ(r.t.day, 1);
    // Taken two digits at a time this gives month 20, which is invalid. The second pass reads a
    // four-digit year instead and arrives at 2020-01-01.
    r = read("20200101", "YYMMDD");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.t.year, 2020);
    EXPECT_EQ(r.t.month, 1);
    EXPECT_EQ(r.t.day, 1);
    r = read("99-12-31", "YY-MM-DD");
    ASSERT_TRUE(r.ok);
    // The current century is always added, with no pivot that would turn 99 into 1999.
    EXPECT_EQ(r.t.year, 2099);
    r = read("0211231", "YYYMMDD");  // 3 digits plus the century
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.t.year, 2021);
    EXPECT_FALSE(read("20-01-01 xyz", "YY-MM-DD").ok);  // one second pass, then failure
}

// The second HH24 appends its digit to the first: 1, then 1 * 10 + 5 = 15 hours.
TEST(FormatModel, RepeatedFieldsContinueOneNumber) {
    Read r = read("2020-01-01 1 5", "YYYY-MM-DD HH24 HH24");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.t.day_secs, 15 * 3600);
    // a field driven past what the calendar can count fails instead of overflowing
    std::string text = "2020", format = "YYYY";
    // Nine YYYY elements in a row push 36 digits into the single year field.
    for (int i = 0; i < 8; i++) text += "9999", format += "YYYY";
    EXPECT_FALSE(read(text.c_str(), format.c_str()).ok);
}

// The marker in the text decides, whichever of AM or PM the format names. PM adds 12 to hours
// below 12, so 12 PM stays 12 and 13 PM stays 13; AM turns 12 into 0. Without a marker the hour is
// kept as read.
TEST(FormatModel, AmPmMarkersAreRead) {
    struct Case {
        const char* text;
        const char* format;
        int hour;
    } cases[] = {
        {"2020-01-01 10:00 PM", "YYYY-MM-DD HH:MI PM", 22},   {"2020-01-01 10:00 pm", "YYYY-MM-DD HH:MI AM", 22},
        {"2020-01-01 10:00 AM", "YYYY-MM-DD HH:MI AM", 10},   {"2020-01-01 12:30 AM", "YYYY-MM-DD HH:MI AM", 0},
        {"2020-01-01 12:30 PM", "YYYY-MM-DD HH:MI AM", 12},   {"2020-01-01 10:00", "YYYY-MM-DD HH:MI AM", 10},
        {"2020-01-01 10:00 PM", "YYYY-MM-DD HH24:MI AM", 10},  // only the 12-hour element
        {"2020-01-01 13:00 PM", "YYYY-MM-DD HH:MI AM", 13},
    };
    for (const Case& c : cases) {
        Read r = read(c.text, c.format);
        ASSERT_TRUE(r.ok) << c.text;
        EXPECT_EQ(r.t.day_secs / 3600, c.hour) << c.text << " / " << c.format;
    }
    // what the printer writes reads back
    for (int h = 0; h < 24; h++) {
        // Walking all 24 hours covers both hours written as 12: hour 0 prints as 12:05 AM and hour
        // 12 as 12:05 PM.
        tagDateTime t = tm_of(2020, 1, 1, h, 5);
        std::string text = print(t, "YYYY-MM-DD HH:MI AM");
        Read r = read(text.c_str(), "YYYY-MM-DD HH:MI AM");
        ASSERT_TRUE(r.ok) << text;
        EXPECT_EQ(r.t.day_secs, t.day_secs) << text;
    }
}

TEST(FormatModel, DatetimeAndDateReaders) {
    // Days count from 1970-01-01: 2000-01-01 is day 10957, and 59 more days reach 29 February.
    EXPECT_EQ(str2date("2000-02-29", "YYYY-MM-DD", -1), 11016);
    // The result is in microseconds from the same epoch, so the last one before it is -1.
    EXPECT_EQ(str2dt("1969-12-31 23:59:59.999999", "YYYY-MM-DD HH24:MI:SS", 6), -1);
    // Unlike str2tm, which returns false, these two readers raise an error on bad text.
    EXPECT_EQ(raised([] { str2date("2020-02-30", "YYYY-MM-DD", -1); }), ERR_BAD_TIME_CONST);
    EXPECT_EQ(raised([] { str2dt("x", nullptr, -1); }), ERR_BAD_TIME_CONST);
}

// What an S element prints depends on those before it. The first gives the seconds, and its
// letters beyond two add fraction digits: SSS is 59.0. After a plain SS, the next one gives only
// the fraction, so the second SS prints 00 from .005. Once a fraction is out, later ones print
// nothing, which leaves just the two blanks in "59.00  ". Digits are cut, not rounded, and stop at
// six.
TEST(FormatModel, PrintsSecondsAndFractions) {
    tagDateTime t = tm_of(2021, 6, 1, 23, 59, 59, 5000);
    struct Case {
        const char* format;
        const char* text;
    } cases[] = {
        {"HH24:MI:SSS", "23:59:59.0"},
        {"HH24:MI:SS.SSS", "23:59:59.005"},
        {"HH24:MI:SSSSSSSS", "23:59:59.005000"},
        {"HH24:MI:SS.SSSSSSSS", "23:59:59.005000"},
        {"SS SS", "59 00"},
        {"SSSS SS SSS", "59.00  "},
        {"HH:MI AM", "11:59 PM"},
        {"HH24:MI:SS", "23:59:59"},
    };
    for (const Case& c : cases) EXPECT_EQ(print(t, c.format), c.text) << c.format;
}

// Sunday is day 1 of the week, so this Saturday prints 7 for D. An unknown element such as FF ends
// the output quietly and keeps what was already written.
TEST(FormatModel, PrintsDateElements) {
    tagDateTime t = tm_of(2000, 1, 1);  // a Saturday
    struct Case {
        const char* format;
        const char* text;
    } cases[] = {
        {nullptr, "2000-01-01 00:00:00"},
        {"", "2000-01-01 00:00:00"},
        {"J", "2451545"},
        {"DDD", "001"},
        {"D", "7"},
        {"YY/YYY/YYYY", "00/000/2000"},
        {"HH:MI AM", "12:00 AM"},
        {"YYYY FF", "2000 "},
        {"YYYY\xe5\xb9\xb4MM", "2000\xe5\xb9\xb4"
                               "01"},
    };
    for (const Case& c : cases) EXPECT_EQ(print(t, c.format), c.text) << (c.format ? c.format : "(null)");
    EXPECT_EQ(print(tm_of(2020, 12, 31), "DDD"), "366");
    EXPECT_EQ(print(tm_of(2021, 1, 1, 12), "HH:MI AM"), "12:00 PM");
    // The marker printed follows the hour, not the spelling in the format.
    EXPECT_EQ(print(tm_of(2021, 1, 1, 12), "HH:MI PM"), "12:00 PM");
    // The stored -43 is turned back into 1 + 43 = 44, and the BC mark is added at the very end,
    // after all other elements.
    EXPECT_EQ(print(tm_of(-43, 3, 15), "YYYY"), "0044 BC");
    EXPECT_EQ(print(tm_of(-43, 3, 15), "YY-YYYY"), "044-0044 BC");
    EXPECT_EQ(print(tm_of(-43, 3, 15), "YYY-MM-DD"), "044-03-15 BC");
}

TEST(FormatModel, PrintErrorsAndMonthZero) {
    tagDateTime t = tm_of(2021, 1, 1);
    // The recogniser knows these elements, but the printer refuses them with an error, whereas an
    // unknown one only ends the output.
    for (const char* f : {"YYYY MON", "MONTH", "DY", "AD YYYY", "BC"})
        EXPECT_EQ(raised([&] { print(t, f); }), ERR_BAD_FORMAT_STRING) << f;
    // a time of day: month 0, day 0; DDD counts the day alone and J follows from it
    tagDateTime z{};
    // 45296 is 12 * 3600 + 34 * 60 + 56. The zeroed year prints as 0001 with BC, a year the reader
    // would not take back.
    z.day_secs = 45296;
    EXPECT_EQ(print(z, "YYYY-MM-DD DDD J HH24:MI:SS"), "0001-00-00 000 1721060 12:34:56 BC");
}

TEST(FormatModel, LongOutputsGrow) {
    tagDateTime t = tm_of(2021, 1, 3);  // Sunday
    std::string format, expect;
    // Each three-letter DAY becomes a nine-byte UTF-8 name, so the output is three times as long
    // as the format and cannot be sized from it.
    for (int i = 0; i < 2000; i++) format += "DAY", expect += "星期日";
    EXPECT_EQ(print(t, format.c_str()), expect);
}

// There are three outcomes: true for a usable format, false when no element is found, as with FF,
// and an error for an element the printer refuses.
TEST(FormatModel, CheckOfTheDefaultFormat) {
    EXPECT_TRUE(check_dt_fmt("YYYY-MM-DD HH24:MI:SS"));
    EXPECT_TRUE(check_dt_fmt("YYYYMMDDHH24MISS"));
    EXPECT_FALSE(check_dt_fmt(""));
    EXPECT_FALSE(check_dt_fmt(nullptr));
    EXPECT_FALSE(check_dt_fmt("FF"));
    EXPECT_EQ(raised([] { check_dt_fmt("YYYY MON"); }), ERR_BAD_FORMAT_STRING);
}

}  // namespace
