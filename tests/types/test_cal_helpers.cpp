// test_cal_helpers.cpp: the %-formats (every specifier, the corrected names and
// suffixes, the 12-hour clock, month 0), the GET_FORMAT table, the eight WEEK modes,
// day numbers from year 0, periods, whole months and unit words.
#include <gtest/gtest.h>
#include <string.h>

#include "dt_test_util.h"
#include "numeric_test_util.h"
#include "types/datetime/dt_format.h"

using dttest::text_of;
using dttest::tm_of;
using numtest::raised;

namespace {

// Checks the calendar helpers against tables of fixed dates and one walk over every day of the
// years 1 to 9999. fmt prints a record into a fresh XString and returns it as a std::string, so
// the format rows compare as plain text. Week numbers take two steps: calc_week_mode translates
// the mode, and week_of_year takes the translated value and also reports the year the week belongs
// to. Day numbers are checked in both directions against date2tm, and periods are turned into
// month counts and back.
std::string fmt(const tagDateTime& t, const char* format) {
    XString x;
    format_date(t, x, format);
    return text_of(x);
}

TEST(PercentFormat, EverySpecifier) {
    // 2021-04-09 is a Friday, day 99; 15:07:03.000042
    tagDateTime t = tm_of(2021, 4, 9, 15, 7, 3, 42);
    // An unknown specifier prints its own letter (%q gives q), and a lone percent sign at the end
    // is dropped. %c and %e are unpadded where %m and %d have two digits. %j is 31 + 28 + 31 + 9 =
    // 99, padded to three digits, and %f pads 42 microseconds to six.
    struct Case {
        const char* format;
        const char* text;
    } cases[] = {
        {"%a", "Fri"},    {"%b", "Apr"},    {"%c", "4"},
        {"%D", "9th"},    {"%d", "09"},     {"%e", "9"},
        {"%f", "000042"}, {"%H", "15"},     {"%h", "03"},
        {"%I", "03"},     {"%i", "07"},     {"%j", "099"},
        {"%k", "15"},     {"%l", "3"},      {"%M", "April"},
        {"%m", "04"},     {"%p", "PM"},     {"%r", "03:07:03 PM"},
        {"%S", "03"},     {"%s", "03"},     {"%T", "15:07:03"},
        {"%U", "14"},     {"%u", "14"},     {"%V", "14"},
        {"%v", "14"},     {"%W", "Friday"}, {"%w", "5"},
        {"%X", "2021"},   {"%x", "2021"},   {"%Y", "2021"},
        {"%y", "21"},     {"%%", "%"},      {"%q", "q"},
        {"", ""},         {"ab%", "ab"},    {"[%Y-%m-%d]", "[2021-04-09]"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt(t, c.format), c.text) << c.format;
}

TEST(PercentFormat, NamesAndSuffixesAreCorrectEnglish) {
    // The suffix cannot be chosen from the last digit alone: 11, 12 and 13 take "th", while 21, 22
    // and 23 take "st", "nd" and "rd".
    struct Case {
        int day;
        const char* text;
    } days[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"}, {12, "12th"},
                {13, "13th"}, {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {30, "30th"}, {31, "31st"}};
    for (const Case& c : days) EXPECT_EQ(fmt(tm_of(2021, 1, c.day), "%D"), c.text) << c.day;
    EXPECT_EQ(fmt(tm_of(2021, 1, 1), "%b %M"), "Jan January");
    EXPECT_EQ(fmt(tm_of(2021, 4, 1), "%b %M"), "Apr April");
    EXPECT_EQ(fmt(tm_of(2021, 12, 1), "%b %M"), "Dec December");
    // weekday texts as the server has always written them
    EXPECT_EQ(fmt(tm_of(2021, 1, 5), "%a %W"), "Tues Tuesday");
    // Short weekday names differ in length (Thurs here, Fri above), so nothing may cut the full
    // name to three letters or assume a fixed width.
    EXPECT_EQ(fmt(tm_of(2021, 1, 7), "%a %W"), "Thurs Thursday");
    EXPECT_EQ(fmt(tm_of(2021, 1, 3), "%a %W %w"), "Sun Sunday 0");
}

TEST(PercentFormat, TwelveHourClock) {
    // Hours 0 and 12 both show as 12, and only AM or PM tells them apart. From 13 on, 12 is
    // subtracted. %h pads to two digits and %l does not.
    struct Case {
        int hour;
        const char* text;
    } cases[] = {{0, "12 12 AM 12:30:00 AM"},  {1, "01 1 AM 01:30:00 AM"},  {11, "11 11 AM 11:30:00 AM"},
                 {12, "12 12 PM 12:30:00 PM"}, {13, "01 1 PM 01:30:00 PM"}, {23, "11 11 PM 11:30:00 PM"}};
    for (const Case& c : cases) EXPECT_EQ(fmt(tm_of(2021, 1, 1, c.hour, 30), "%h %l %p %r"), c.text) << c.hour;
}

TEST(PercentFormat, MonthZeroReadsNoTable) {
    tagDateTime t{};  // a time of day: month 0, weekday 0
    // 3661 seconds is 3600 + 60 + 1, printed as 01:01:01.
    t.day_secs = 3661;
    // Weekdays run from 0 to 6, so 9 has no name. The names must come out empty instead of being
    // read from beyond the name table.
    t.week_day = 9;
    EXPECT_EQ(fmt(t, "[%b][%M][%a][%W]%T"), "[][][][]01:01:01");
}

TEST(PercentFormat, LongFormatsGrow) {
    std::string format, expect;
    // The comma operator keeps both appends inside the loop. The 1500-character format grows to
    // 5000 characters of output.
    for (int i = 0; i < 500; i++) format += "%W,", expect += "Wednesday,";
    EXPECT_EQ(fmt(tm_of(2021, 1, 6), format.c_str()), expect);
    // one literal run longer than the printer's stage, between short pieces
    std::string run(700, '-');
    EXPECT_EQ(fmt(tm_of(2021, 1, 6), ("%d" + run + "%m").c_str()), "06" + run + "01");
}

TEST(PercentFormat, GetFormatTable) {
    int n = 0;
    // The table ends with a row whose name is null, and a walk like this one depends on that row.
    for (const FmtTabRow* r = fmt_tab; r->name; r++) n++;
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(fmt_tab[0].time, "%h:%i:%s %p");
    EXPECT_STREQ(fmt_tab[3].date, "%d.%m.%Y");
    EXPECT_STREQ(fmt_tab[4].datetime, "%Y%m%d%H%i%s");
    EXPECT_EQ(fmt(tm_of(2021, 1, 1, 0, 5), fmt_tab[0].time), "12:05:00 AM");
}

TEST(WeekModes, TheEightModes) {
    // Modes 0 and 4 trade places and 7 stays as it is, so a raw mode must not be passed straight
    // to week_of_year.
    EXPECT_EQ(calc_week_mode(0), 4u);
    EXPECT_EQ(calc_week_mode(4), 0u);
    EXPECT_EQ(calc_week_mode(7), 7u);
    // The year column is the year that owns the week. Friday 2021-01-01 is in week 0 of 2021 under
    // modes 0, 1, 4 and 5, but modes 2, 3, 6 and 7 count it in the last week of 2020. Under mode 3
    // its Monday-based week has its Thursday on 2020-12-31, hence week 53 of 2020.
    struct Case {
        int y, m, d;
        unsigned mode;
        int week;
        unsigned year;
    } cases[] = {
        // 2021-01-01 is a Friday
        {2021, 1, 1, 0, 0, 2021},
        {2021, 1, 1, 1, 0, 2021},
        {2021, 1, 1, 4, 0, 2021},
        {2021, 1, 1, 5, 0, 2021},
        {2021, 1, 1, 3, 53, 2020},
        {2021, 1, 1, 6, 53, 2020},
        {2021, 1, 1, 2, 52, 2020},
        {2021, 1, 1, 7, 52, 2020},
        // 2019-12-30 (Monday) belongs to week 1 of 2020 under the ISO mode
        {2019, 12, 30, 3, 1, 2020},
        {2019, 12, 30, 1, 53, 2019},
        // 2017-01-01 is a Sunday
        {2017, 1, 1, 0, 1, 2017},
        {2017, 1, 1, 1, 0, 2017},
        {2017, 1, 1, 3, 52, 2016},
        {2017, 1, 8, 0, 2, 2017},
        {2021, 6, 15, 0, 24, 2021},
        {2021, 6, 15, 3, 24, 2021},
    };
    for (const Case& c : cases) {
        unsigned year = 0;
        EXPECT_EQ(week_of_year(tm_of(c.y, c.m, c.d), calc_week_mode(c.mode), &year), c.week)
            << c.y << "-" << c.m << "-" << c.d << " mode " << c.mode;
        EXPECT_EQ(year, c.year) << c.y << "-" << c.m << "-" << c.d << " mode " << c.mode;
    }
    // YEARWEEK with mode 3
    unsigned year = 0;
    int week = week_of_year(tm_of(2021, 1, 1), calc_week_mode(3), &year);
    // 2020 * 100 + 53: the year comes from the week, not from the date, which lies in 2021.
    EXPECT_EQ(int(year) * 100 + week, 202053);
}

TEST(DayNumbers, FromYearZeroAndBack) {
    // Numbers are offset from the 1970-based dates by 719528, the number of 1970-01-01. 0001-01-01
    // is date -719162, which gives 366.
    EXPECT_EQ(days_from_00(1, 1, 1), 366);
    EXPECT_EQ(days_from_00(1970, 1, 1), 719528);
    EXPECT_EQ(days_from_00(2000, 3, 1), 730545);
    EXPECT_EQ(days_of_year(2000), 366);
    // 1900 is divisible by 100 but not by 400, so it is no leap year, while 2000 is.
    EXPECT_EQ(days_of_year(1900), 365);
    EXPECT_EQ(days_of_year(2024), 366);
    EXPECT_EQ(days_of_year(2023), 365);
    // every day from 0001-01-01 to 9999-12-31 goes there and back, one apart each
    int prev = 365;
    for (int32_t v = -719162; v <= CAL_MAX_DATE; v++) {
        tagDateTime t{}, back{};
        date2tm(v, &t);
        int n = days_from_00(t.year, t.month, t.day);
        make_date_from_days(back, static_cast<unsigned>(n));
        if (n != prev + 1 || back.year != t.year || back.month != t.month || back.day != t.day) {
            ADD_FAILURE() << t.year << "-" << t.month << "-" << t.day << " -> " << n << " -> " << back.year << "-"
                          << back.month << "-" << back.day;
            // Stops at the first mismatch, since one shifted day could otherwise report a failure
            // for millions of days.
            break;
        }
        prev = n;
    }
    // 2932896 + 719528, the number of 9999-12-31. prev is set only after a good day, so a walk
    // that stopped early fails here too.
    EXPECT_EQ(prev, 3652424);
}

TEST(Periods, TwoDigitYearsAndBadMonths) {
    // Months count from zero within the year, so December adds 11. A four-digit period is YYMM:
    // years up to 69 fall in the 2000s and from 70 in the 1900s.
    EXPECT_EQ(ym_to_mon(2012), 2020 * 12 + 11);
    EXPECT_EQ(mon_to_ym(2020 * 12 + 11), 202012);
    EXPECT_EQ(ym_to_mon(6912), 2069 * 12 + 11);
    EXPECT_EQ(ym_to_mon(7012), 1970 * 12 + 11);
    EXPECT_EQ(ym_to_mon(199901), 1999 * 12);
    EXPECT_EQ(mon_to_ym(1999 * 12), 199901);
    // Month 13, month 0 in the short and the long form, and a negative period.
    for (int p : {2013, 2000, 199900, -101}) EXPECT_EQ(raised([&] { ym_to_mon(p); }), ERR_BAD_PARAMETER) << p;
}

TEST(MonthDiff, WholeMonthsByFractionOfTheTargetMonth) {
    EXPECT_EQ(month_diff(tm_of(2021, 1, 31), tm_of(2021, 2, 28)), 0);  // 31/28 of a month before
    EXPECT_EQ(month_diff(tm_of(2021, 1, 28), tm_of(2021, 2, 28)), 1);
    EXPECT_EQ(month_diff(tm_of(2020, 1, 28), tm_of(2020, 2, 28)), 1);
    EXPECT_EQ(month_diff(tm_of(2020, 1, 29), tm_of(2020, 2, 28)), 0);  // 29 days in February 2020
    EXPECT_EQ(month_diff(tm_of(2021, 1, 15), tm_of(2021, 3, 14)), 1);
    // The result is cut toward zero, so just under two months gives 1 forwards and -1 backwards.
    EXPECT_EQ(month_diff(tm_of(2021, 3, 14), tm_of(2021, 1, 15)), -1);
    EXPECT_EQ(month_diff(tm_of(2000, 5, 1), tm_of(2021, 5, 1)), 252);
}

TEST(MonthDiff, RecordsWithoutAMonthCountWholeMonthsOnly) {
    // a time of day has month 0: there is no month length, so the days take no part
    tagDateTime time_of_day{}, dated = tm_of(2021, 3, 14);
    time_of_day.day = 15;
    // 0 - (2021 * 12 + 3) = -24255; the days 14 and 15 do not enter into it.
    EXPECT_EQ(month_diff(dated, time_of_day), -(2021 * 12 + 3));
    EXPECT_EQ(month_diff(time_of_day, time_of_day), 0);
    tagDateTime later = time_of_day;
    later.year = 2;
    EXPECT_EQ(month_diff(time_of_day, later), 24);
}

TEST(UnitWords, TrimmedAndCaseFree) {
    // Blanks are trimmed at the ends only, so "HO UR" is unknown. Plurals, QUARTER and WEEK are
    // unknown too and give -1.
    struct Case {
        const char* word;
        int unit;
    } cases[] = {{" Hour ", 5},   {"year", 0},  {"\tMONTH\r\n", 2}, {"day", 4},   {"minute", 6}, {"Second", 7},
                 {"QUARTER", -1}, {"WEEK", -1}, {"", -1},           {" \t ", -1}, {"HOURS", -1}, {"HO UR", -1}};
    for (const Case& c : cases) {
        // The word is copied because get_datetime_unit changes its argument, so it needs a
        // writable buffer; a new row must fit in 32 bytes.
        char buf[32];
        strcpy(buf, c.word);
        EXPECT_EQ(get_datetime_unit(buf), c.unit) << c.word;
    }
    char buf[] = " Hour  ";
    get_datetime_unit(buf);
    // Trailing blanks are cut off in the caller's buffer, while the leading one stays.
    EXPECT_STREQ(buf, " Hour");
}

}  // namespace
