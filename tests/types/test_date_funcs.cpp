// test_date_funcs.cpp: the functions over DATE and DATETIME: fields before and after 1970,
// week numbers, TRUNC/ROUND by unit, LAST_DAY, NEXT_DAY by name and number,
// MONTHS_BETWEEN and the counting functions.
#include <gtest/gtest.h>

#include <string>

#include "date_test_util.h"
#include "intreal_test_util.h"
#include "registry_routines.h"
#include "types/datetime/calendar.h"
#include "types/datetime/date_types.h"

using namespace irtest;
using namespace dttest;

namespace {

// Runs a builtin the way the tables below need it: the arguments are copied into a three-slot
// array and the result comes back by value. The array has no bounds check, so a list of more than
// three arguments would write past it. An error raised by the builtin passes straight through to
// the caller.
OMVar call(BuiltinFn f, std::initializer_list<OMVar> in) {
    OMVar args[3];
    int n = 0;
    for (const OMVar& v : in) args[n++] = v;
    OMVar r{};
    f(args, &r);
    return r;
}
// The stored length picks the member to read, so one expected column serves 4-byte DATE results,
// 8-byte DATETIME results and small integers. A length other than 1 or 4 is read as 8 bytes.
int64_t num(const OMVar& r) {
    switch (var_len(&r)) {
    case 1: return r.val.i1;
    case 4: return r.val.i4;
    default: return r.val.i8;
    }
}

struct Case {
    const char* what;
    BuiltinFn f;
    // An initializer_list does not own its elements. These arrays live only until the run_cases or
    // expect_null call that lists them returns, so a Case must not be stored for later use.
    std::initializer_list<OMVar> args;
    int64_t want;
};
// Stops at the first null result, because num would otherwise read a value that is not there. The
// ASSERT leaves only this helper, not the calling test, while a wrong value is recorded and the
// remaining rows still run.
void run_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        OMVar r = call(c.f, c.args);
        ASSERT_FALSE(var_is_null(&r)) << c.what;
        EXPECT_EQ(num(r), c.want) << c.what;
    }
}
// Checks only that the result is null. The want column is not read here, which is why the rows
// fill it with 0.
void expect_null(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        OMVar r = call(c.f, c.args);
        EXPECT_TRUE(var_is_null(&r)) << c.what;
    }
}

TEST(DateFields, AgreeWithTheCalendarBeforeAndAfter1970) {
    // The value -1 is one microsecond before 1970, that is 1969-12-31 23:59:59.999999, so its
    // fields must count forward from the start of the earlier day: hour 23, not 0 or -1. The
    // quarter rows use day 91 twice: it is April 1 in 2021 but March 31 in 2020, so a quarter
    // taken from the day number must allow for leap years.
    run_cases({
        {"year 1", date_year, {cd(1, 1, 1)}, 1},
        {"year 0 is 1 BC", date_getyear, {cd(0, 12, 31)}, -1},
        {"dt year 0", datetime_extract_year, {cdt(0, 6, 1)}, -1},
        {"month", date_month, {cd(2020, 2, 29)}, 2},
        {"day", date_extract_day, {cd(2020, 2, 29)}, 29},
        {"hour of -1", datetime_extract_hour, {cell_i8(-1)}, 23},
        {"minute of -1", datetime_minute, {cell_i8(-1)}, 59},
        {"second of -1", datetime_second, {cell_i8(-1)}, 59},
        {"microsecond of -1", datetime_microsecond, {cell_i8(-1)}, 999999},
        {"getdate of -1", datetime_getdate, {cell_i8(-1)}, -1},
        {"time of -1", datetime_time, {cell_i8(-1)}, 86399999},
        {"day of -1", datetime_day, {cell_i8(-1)}, 31},
        {"dayofyear leap", datetime_dayofyear, {cdt(2020, 12, 31)}, 366},
        {"dayofweek sunday", datetime_dayofweek, {cdt(2024, 1, 7)}, 1},
        {"weekday sunday", datetime_weekday, {cdt(2024, 1, 7)}, 6},
        {"weekday monday", datetime_weekday, {cdt(2024, 1, 8)}, 0},
        {"quarter common 90", datetime_quarter, {cdt(2021, 3, 31)}, 1},
        {"quarter common 91", datetime_quarter, {cdt(2021, 4, 1)}, 2},
        {"quarter leap 91", datetime_quarter, {cdt(2020, 3, 31)}, 1},
        {"quarter leap 92", datetime_quarter, {cdt(2020, 4, 1)}, 2},
        {"quarter december", datetime_quarter, {cdt(2020, 12, 31)}, 4},
        {"weekofyear", date_weekofyear, {cd(2024, 1, 1)}, 1},
        {"week mode 0", date_week_int, {cd(2024, 1, 6), cell_i4(0)}, 0},
        {"yearweek in the last year's week", date_yearweek, {cd(2024, 1, 6)}, 202353},
        {"yearweek", date_yearweek, {cd(2024, 1, 7)}, 202401},
    });
    // Seconds come back as a double with the fraction included: 59 + 500000/1000000 = 59.5. The
    // value lies before 1970, so the fraction must still count upward.
    OMVar s = call(datetime_getsecond, {cdt(1969, 12, 31, 23, 59, 59, 500000)});
    EXPECT_DOUBLE_EQ(s.val.r8, 59.5);
    EXPECT_EQ(str_text(call(datetime_monthname, {cdt(2020, 1, 5)})), "January");
    EXPECT_EQ(str_text(call(datetime_dayname, {cdt(2024, 1, 7)})), "Sunday");
    // The result is assigned to s first because var_is_null takes an address, and the temporary
    // returned by call has none to give.
    EXPECT_TRUE(var_is_null(&(s = call(date_year, {cell_null()}))));
    // A day number one past the calendar's end raises an error instead of giving null, unlike a
    // null input, which gives null.
    EXPECT_EQ(raised([&] { call(date_year, {cell_i4(CAL_MAX_DATE + 1)}); }), 608);
}

TEST(DateCut, TruncAndRoundByUnit) {
    // A tie goes down when rounding to a day: noon stays on the same date, and one microsecond
    // more moves to the next. Months go up from day 16 and years from July 1. MI and MON both mean
    // the month, and only MINUTE cuts to the minute. Expected values are microseconds from dt_of
    // for DATETIME and day numbers from day_of for DATE.
    run_cases({
        {"trunc -1", datetime_trunc, {cell_i8(-1)}, dt_of(1969, 12, 31)},
        {"round noon goes down", datetime_round, {cdt(2020, 1, 1, 12)}, dt_of(2020, 1, 1)},
        {"round past noon goes up", datetime_round, {cdt(2020, 1, 1, 12, 0, 0, 1)}, dt_of(2020, 1, 2)},
        {"trunc MINUTE",
         datetime_trunc_str,
         {cdt(2020, 5, 17, 15, 30, 45), cell_str("MINUTE")},
         dt_of(2020, 5, 17, 15, 30)},
        {"trunc minute any case",
         datetime_trunc_str,
         {cdt(2020, 5, 17, 15, 30, 45), cell_str("minute")},
         dt_of(2020, 5, 17, 15, 30)},
        {"trunc MI is the month", datetime_trunc_str, {cdt(2020, 5, 17, 15, 30), cell_str("MI")}, dt_of(2020, 5, 1)},
        {"trunc MON", datetime_trunc_str, {cdt(2020, 5, 17, 15, 30), cell_str("MON")}, dt_of(2020, 5, 1)},
        {"trunc HH", datetime_trunc_str, {cdt(2020, 5, 17, 15, 30), cell_str("HH")}, dt_of(2020, 5, 17, 15)},
        {"round HH", datetime_round_str, {cdt(2020, 5, 17, 15, 30, 1), cell_str("HH")}, dt_of(2020, 5, 17, 16)},
        {"round SS",
         datetime_round_str,
         {cdt(2020, 5, 17, 15, 30, 1, 500001), cell_str("SS")},
         dt_of(2020, 5, 17, 15, 30, 2)},
        {"round MM day 16", datetime_round_str, {cdt(2020, 12, 16), cell_str("MM")}, dt_of(2021, 1, 1)},
        {"round YYYY july", datetime_round_str, {cdt(2020, 7, 1), cell_str("YYYY")}, dt_of(2021, 1, 1)},
        {"trunc before 1970 hour", datetime_trunc_str, {cell_i8(-1), cell_str("HH")}, dt_of(1969, 12, 31, 23)},
        {"date round MM 16", date_round_str, {cd(2020, 6, 16), cell_str("MM")}, day_of(2020, 7, 1)},
        {"date round MM 15", date_round_str, {cd(2020, 6, 15), cell_str("MM")}, day_of(2020, 6, 1)},
        {"date round YYYY", date_round_str, {cd(2020, 7, 1), cell_str("YYYY")}, day_of(2021, 1, 1)},
        {"date round YYYY june", date_round_str, {cd(2020, 6, 30), cell_str("yyyy")}, day_of(2020, 1, 1)},
        {"date trunc HH", date_trunc_str, {cd(2020, 6, 16), cell_str("HH")}, day_of(2020, 6, 16)},
        {"date trunc m is the month", date_trunc_str, {cd(2020, 6, 16), cell_str("mm")}, day_of(2020, 6, 1)},
        {"date round m is the month", date_round_str, {cd(2020, 6, 16), cell_str("mm")}, day_of(2020, 7, 1)},
        {"date trunc D", date_trunc_str, {cd(2020, 6, 16), cell_str("DD")}, day_of(2020, 6, 16)},
        {"date round plain", date_round, {cd(2020, 6, 16)}, day_of(2020, 6, 16)},
    });
    // Units that must raise 387. DATE is stricter in rounding than in truncating: date_trunc_str
    // accepts HH and returns the day unchanged, as a row above shows, but date_round_str refuses
    // HH and ss.
    struct Err {
        BuiltinFn f;
        OMVar v;
        const char* unit;
    } errs[] = {
        {date_round_str, cd(2020, 1, 1), "HH"},    {date_round_str, cd(2020, 1, 1), "ss"},
        {date_trunc_str, cd(2020, 1, 1), "Q"},     {datetime_trunc_str, cdt(2020, 1, 1), "Q"},
        {datetime_round_str, cdt(2020, 1, 1), ""},
    };
    for (const Err& e : errs) EXPECT_EQ(raised([&] { call(e.f, {e.v, cell_str(e.unit)}); }), 387) << e.unit;
}

TEST(DateSteps, LastDayNextDayMonthsBetween) {
    // NEXT_DAY looks strictly after the given day: 2024-01-01 is a Monday, so asking for Monday
    // gives January 8. Weekday numbers start at 1 for Sunday, so 2 is Monday. The DATETIME forms
    // move the date and keep the time of day, as 09:00 shows.
    run_cases({
        {"last day leap", date_last_day, {cd(2020, 2, 3)}, day_of(2020, 2, 29)},
        {"last day keeps time", datetime_last_day, {cdt(2021, 2, 3, 4, 5)}, dt_of(2021, 2, 28, 4, 5)},
        {"monday to next monday", date_next_day_str, {cd(2024, 1, 1), cell_str("Monday")}, day_of(2024, 1, 8)},
        {"mon. matches", date_next_day_str, {cd(2024, 1, 1), cell_str("mon.")}, day_of(2024, 1, 8)},
        {"friday", date_next_day_str, {cd(2024, 1, 1), cell_str("FRIDAY")}, day_of(2024, 1, 5)},
        {"st. is saturday", date_next_day_str, {cd(2024, 1, 1), cell_str("St.")}, day_of(2024, 1, 6)},
        {"by number 2", date_next_day_int, {cd(2024, 1, 1), cell_i4(2)}, day_of(2024, 1, 8)},
        {"by number 1 sunday", datetime_next_day_int, {cdt(2024, 1, 1, 9), cell_i4(1)}, dt_of(2024, 1, 7, 9)},
        {"chinese name", date_next_day_str, {cd(2024, 1, 1), cell_str("星期三")}, day_of(2024, 1, 3)},
    });
    // An unusable weekday gives null, not an error. A short name needs its period: "mon." matched
    // above, but "Mon" does not. Numbers outside 1 to 7 are refused in the same way.
    expect_null({
        {"Mon without period", date_next_day_str, {cd(2024, 1, 1), cell_str("Mon")}, 0},
        {"unknown", date_next_day_str, {cd(2024, 1, 1), cell_str("Someday")}, 0},
        {"over 30 bytes", date_next_day_str, {cd(2024, 1, 1), cell_str("Mondayyyyyyyyyyyyyyyyyyyyyyyyyy")}, 0},
        {"number 0", date_next_day_int, {cd(2024, 1, 1), cell_i4(0)}, 0},
        {"number 8", datetime_next_day_int, {cdt(2024, 1, 1), cell_i4(8)}, 0},
    });
    // The expected value is day / month length + month for each side, then the difference. Both
    // days are divided by the length of the second operand's month: March 31 against February 29
    // divides by 29 and gives 1.069, while the swapped pair divides by 31 and gives -1.065.
    // Swapping the operands therefore does more than change the sign.
    struct Mb {
        OMVar a, b;
        double want;
    } mbs[] = {
        {cd(2020, 3, 15), cd(2020, 2, 15), 1.0},
        {cd(2020, 3, 31), cd(2020, 2, 29), 31.0 / 29 + 3 - (29.0 / 29 + 2)},
        {cd(2020, 2, 29), cd(2020, 3, 31), 29.0 / 31 + 2 - (31.0 / 31 + 3)},
    };
    for (const Mb& m : mbs)
        EXPECT_NEAR(call(date_months_between, {m.a, m.b}).val.r8, m.want, 1e-9);  // the year terms cancel
    // These two checks pin the table's own expressions to plain decimals, so that a slip made
    // while editing a formula above shows up here.
    EXPECT_NEAR(mbs[1].want, 1.0689655, 1e-7);
    EXPECT_NEAR(mbs[2].want, -1.0645161, 1e-7);
    // The time of day plays no part: 23:00 on the 15th against midnight on the 15th is still
    // exactly one month.
    EXPECT_DOUBLE_EQ(call(datetime_months_between, {cdt(2020, 3, 15, 23), cdt(2020, 2, 15)}).val.r8, 1.0);
}

TEST(DateCounting, UnixDaysPeriodsAndFormats) {
    // Unix values are in milliseconds here, so one day is 86400000. The DATETIME form divides
    // toward zero: -1999 microseconds gives -1, where rounding down would give -2. Two-digit years
    // split at 70, with 69 read as 2069 and 70 as 1970. Periods are year and month digits: 202401
    // less 13 months is 202212.
    run_cases({
        {"unix of date", date_unix_timestamp, {cd(1970, 1, 2)}, 86400000},
        {"unix of dt truncates", datetime_unix_timestamp, {cell_i8(-1999)}, -1},
        {"from_unixtime", long_from_unixtime, {cell_i8(1500)}, 1500000},
        {"to_days", date_to_days, {cd(1, 1, 1)}, 366},
        {"to_seconds", date_to_seconds, {cd(1, 1, 1)}, 366 * 86400LL},
        {"dt to_seconds", datetime_to_seconds, {cdt(1, 1, 1, 0, 1, 2)}, 366 * 86400LL + 62},
        {"from_days", int_from_days, {cell_i4(366)}, day_of(1, 1, 1)},
        {"to_days 2020-01-01", date_to_days, {cd(2020, 1, 1)}, 737790},
        {"from_days 737790", int_from_days, {cell_i4(737790)}, day_of(2020, 1, 1)},
        {"makedate 69", int_makedate, {cell_i4(69), cell_i4(1)}, day_of(2069, 1, 1)},
        {"makedate 70", int_makedate, {cell_i4(70), cell_i4(1)}, day_of(1970, 1, 1)},
        {"makedate 366", int_makedate, {cell_i4(2020), cell_i4(366)}, day_of(2020, 12, 31)},
        {"period_add", int_period_add, {cell_i4(202312), cell_i4(1)}, 202401},
        {"period_add back", int_period_add, {cell_i4(202401), cell_i4(-13)}, 202212},
        {"period_diff", int_period_diff, {cell_i4(202401), cell_i4(202312)}, 1},
    });
    // Results outside years 1 to 9999 give null. Day 365 falls just before 0001-01-01, which is
    // day 366, and both 253402300800000 ms and day 3652425 are 10000-01-01.
    expect_null({
        {"from_unixtime -1", long_from_unixtime, {cell_i8(-1)}, 0},
        {"from_unixtime past 9999", long_from_unixtime, {cell_i8(253402300800000LL)}, 0},
        {"from_days 365", int_from_days, {cell_i4(365)}, 0},
        {"from_days past 9999", int_from_days, {cell_i4(3652425)}, 0},
        {"makedate day 0", int_makedate, {cell_i4(2020), cell_i4(0)}, 0},
        {"makedate year 10000", int_makedate, {cell_i4(10000), cell_i4(1)}, 0},
        {"period_add 0", int_period_add, {cell_i4(0), cell_i4(1)}, 0},
        {"period_add month 13", int_period_add, {cell_i4(202313), cell_i4(1)}, 0},
        {"get_format US", int_get_format, {cell_i4(0), cell_str("US")}, 0},
        {"get_format kind 3", int_get_format, {cell_i4(3), cell_str("USA")}, 0},
    });
    EXPECT_EQ(str_text(call(int_get_format, {cell_i4(0), cell_str("usa")})), "%m.%d.%Y");
    EXPECT_EQ(raised([&] { call(int_makedate, {cell_i4(9999), cell_i4(2000000000)}); }), 73);
    // Two billion months after 202301 lands in year 166668689, and that year times 100 does not
    // fit in 32 bits, so the call must raise instead of returning a wrapped period.
    EXPECT_EQ(raised([&] { call(int_period_add, {cell_i4(202301), cell_i4(2000000000)}); }), 73);
    // Month 13 is handled differently by the two period functions: int_period_add gives null for
    // it, as above, while int_period_diff raises 578.
    EXPECT_EQ(raised([&] { call(int_period_diff, {cell_i4(202313), cell_i4(202301)}); }), 578);
}

TEST(DateText, PrintAndReadByFormats) {
    EXPECT_EQ(str_text(call(date_to_char_str, {cd(2020, 1, 2), cell_str("YYYY-MM-DD")})), "2020-01-02");
    EXPECT_EQ(str_text(call(datetime_to_char, {cdt(2020, 1, 2, 3, 4, 5)})), "2020-01-02 03:04:05");
    // A DATE is printed with a midnight time part, unlike date_to_char_str, which prints just what
    // its format names.
    EXPECT_EQ(str_text(call(date_strof, {cd(1969, 12, 31)})), "1969-12-31 00:00:00");
    EXPECT_EQ(str_text(call(datetime_date_format, {cdt(2020, 1, 2, 3), cell_str("%Y/%m/%d %H")})), "2020/01/02 03");
    EXPECT_EQ(str_text(call(datetime_monthname, {cdt(2020, 1, 2)})), "January");
    // the format is cut to 31 bytes: the 32nd character is not printed
    EXPECT_EQ(str_text(call(date_to_char_str, {cd(2020, 1, 2), cell_str("YYYY-------------------------.MM")})),
              "2020-------------------------.");
    EXPECT_EQ(raised([&] { call(date_to_char, {cell_i4(2932897)}); }), 608);  // 10000-01-01 stored, not printed
    // MON is a valid unit for truncation but not a print format, where it raises 387.
    EXPECT_EQ(raised([&] { call(date_to_char_str, {cd(2020, 1, 2), cell_str("MON")}); }), 387);

    // str_to_date_fn and str_to_date_str return a DATETIME in spite of their names, so their rows
    // expect dt_of values. Only str_to_xdate yields a day number.
    run_cases({
        {"to_date default", str_to_date_fn, {cell_str("2020-01-02 03:04:05")}, dt_of(2020, 1, 2, 3, 4, 5)},
        {"to_date format", str_to_date_str, {cell_str("02/01/2020"), cell_str("DD/MM/YYYY")}, dt_of(2020, 1, 2)},
        {"to_timestamp",
         str_to_timestamp,
         {cell_str("2020-01-02 10"), cell_str("YYYY-MM-DD HH24")},
         dt_of(2020, 1, 2, 10)},
        {"to_xdate", str_to_xdate, {cell_str("2020.01.02"), cell_str("YYYY.MM.DD")}, day_of(2020, 1, 2)},
        {"32 bytes",
         str_to_date_str,
         {cell_str("2020-01-02                      "), cell_str("YYYY-MM-DD")},
         dt_of(2020, 1, 2)},
    });
    // Missing input gives null, whereas text that is present but cannot be read raises 608, as the
    // checks below show.
    expect_null({{"empty", str_to_date_fn, {cell_str("")}, 0},
                 {"null format", str_to_date_str, {cell_str("2020-01-02"), cell_null()}, 0}});
    // Length is checked separately from content: the text is a valid time followed by blanks, yet
    // it raises 607 for being too long, not 608.
    EXPECT_EQ(raised([&] { call(str_to_date_fn, {cell_str("2020-01-02 03:04:05              ")}); }), 607);
    EXPECT_EQ(raised([&] { call(str_to_xdate, {cell_str("2020-13-02"), cell_str("YYYY-MM-DD")}); }), 608);
    EXPECT_EQ(raised([&] { call(str_to_date_str, {cell_str("x"), cell_str("YYYY-MM-DD")}); }), 608);
}

TEST(DateText, ConvertersReadLiteralsAndPrint) {
    // Hides the Case declared at the top, since a converter takes one source cell through a
    // ConvertFn instead of a list of arguments.
    struct Case {
        ConvertFn f;
        const char* text;
        int64_t want;
    } cases[] = {
        {str_to_date, "2020-01-02", day_of(2020, 1, 2)},
        {str_to_date, "  date '2020-01-02'  ", day_of(2020, 1, 2)},
        {str_to_date, "DATE'1969-12-31'", -1},
        {str_to_dt, "TIMESTAMP '2020-01-02 03:04:05'", dt_of(2020, 1, 2, 3, 4, 5)},
        {str_to_dt, "datetime '2020-01-02 03:04:05'", dt_of(2020, 1, 2, 3, 4, 5)},
        {str_to_dt, "2020-01-02 03:04:05", dt_of(2020, 1, 2, 3, 4, 5)},
    };
    for (const Case& c : cases) {
        OMVar from = cell_str(c.text), r{};
        c.f(&from, -1, &r);
        ASSERT_FALSE(var_is_null(&r)) << c.text;
        // str_to_date writes 4 bytes and str_to_dt writes 8, so the length decides which member to
        // read. The expected -1 for 1969-12-31 is an ordinary day number, not a failure mark.
        EXPECT_EQ(var_len(&r) == 4 ? int64_t{r.val.i4} : r.val.i8, c.want) << c.text;
    }
    struct Err {
        ConvertFn f;
        // A std::string, not a char pointer, because one row carries a zero byte: built with an
        // explicit length of 11, it keeps the byte after the date. The two 607 rows are each 41
        // bytes long, 10 + 31 and 19 + 22.
        std::string text;
        int err;
    } errs[] = {
        {str_to_date, "DATE '2020-01-02' x", 608},
        {str_to_date, "DATE 2020-01-02", 608},
        {str_to_date, "DATE '2020-01-02", 608},
        {str_to_dt, "TIMESTAMP '2020-01-02", 608},
        {str_to_date, "not a date", 608},
        {str_to_date, std::string("2020-01-02\0", 11), 608},
        {str_to_date, "2020-01-02" + std::string(31, ' '), 607},
        {str_to_dt, "2020-01-02 03:04:05" + std::string(22, ' '), 607},
    };
    for (const Err& e : errs) {
        // The length is passed explicitly so that the embedded zero byte reaches the converter. A
        // cell made from a C string would end before it and the row would read as a valid date.
        OMVar from = cell_bytes(e.text.data(), static_cast<uint32_t>(e.text.size())), r{};
        EXPECT_EQ(raised([&] { e.f(&from, -1, &r); }), e.err) << e.text;
    }
    OMVar from = cell_str(""), r{};
    str_to_date(&from, -1, &r);
    EXPECT_TRUE(var_is_null(&r));
    from = cd(2020, 1, 2);
    date_to_str(&from, -1, &r);
    EXPECT_EQ(str_text(r), "2020-01-02 00:00:00");
    from = cdt(2020, 1, 2, 3, 4, 5);
    dt_to_str(&from, -1, &r);
    EXPECT_EQ(str_text(r), "2020-01-02 03:04:05");
    // the fixed texts of the SQL printer read back as the same values
    for (int64_t v : {int64_t{-1}, int64_t{0}, dt_of(2020, 2, 29, 23, 59, 59, 120000), dt_of(1, 1, 1)}) {
        // One buffer serves both round trips, so each text must be read back before the next one
        // is printed over it.
        char text[DATE_TEXT_BUF];
        dt2str(v, text);
        from = cell_str(text);
        str_to_dt(&from, -1, &r);
        EXPECT_EQ(r.val.i8, v) << text;
        // The division goes toward zero, so -1 becomes day 0, not day -1. The expected value below
        // uses the same division, so the check still holds, but 1969-12-31 is not what this part
        // tests.
        date2str(static_cast<int32_t>(v / CAL_US_PER_DAY), text);
        from = cell_str(text);
        str_to_date(&from, -1, &r);
        EXPECT_EQ(r.val.i4, static_cast<int32_t>(v / CAL_US_PER_DAY)) << text;
    }
}

}  // namespace
