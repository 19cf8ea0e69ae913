// test_time.cpp: TIME and TIME WITH TIME ZONE: reading and printing, the CHAR and DATETIME
// converters, arithmetic around midnight, TRUNC/ROUND units, getters, formats, the wire
// forms, MIN/MAX, the zone's local-time rule and the day-reduced ordering of zoned values,
// and that every registry entry of both types reaches a built routine.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "core/settings.h"
#include "core/base/utils.h"
#include "dt_test_util.h"
#include "intreal_test_util.h"
#include "registry_routines.h"
#include "registry_setup.h"
#include "types/datetime/calendar.h"
#include "types/datetime/time_types.h"
#include "types/registry.h"

using namespace irtest;
using dttest::cell_tz;

namespace {

// Times in this file are int32 counts of milliseconds since midnight, so 10 * H + 500 stands for
// 10:00:00.500. A whole day is 24 * H = 86400000, and the largest valid TIME is one less.
constexpr int32_t H = 3600000, MI = 60000, S = 1000;

bool is_null(const OMVar& v) { return var_is_null(&v); }
OMVar cell_time(int32_t ms) { return cell_i4(ms); }
// A zoned value is six packed bytes: a four-byte count of milliseconds in UTC, then a two-byte
// zone at offset 4. The fields are copied out with memcpy, so nothing depends on the alignment of
// the data pointer. The count may lie below zero or beyond a day.
int32_t tz_count(const OMVar& v) {
    int32_t c;
    memcpy(&c, var_data(&v), 4);
    return c;
}
// The zone is a signed number of minutes east of UTC: +08:00 is 480 and -05:30 is -330.
int16_t tz_zone(const OMVar& v) {
    int16_t z;
    memcpy(&z, static_cast<const uint8_t*>(var_data(&v)) + 4, 2);
    return z;
}
std::string time_text(int32_t ms) {
    char buf[TIME_TEXT_BUF];
    time2str(ms, buf);
    return buf;
}
std::string tz_text(const OMVar& v) {
    char buf[TIMEZ_TEXT_BUF];
    timez2s(static_cast<const char*>(var_data(&v)), buf);
    return buf;
}
// Routines take their operands as one contiguous array and write the answer through a pointer, so
// the order here is the operand order: a is the left side, b the delta, unit or format.
OMVar call2(BuiltinFn f, OMVar a, OMVar b) {
    OMVar args[2] = {a, b};
    OMVar r{};
    f(args, &r);
    return r;
}
OMVar call1(BuiltinFn f, OMVar a) {
    OMVar r{};
    f(&a, &r);
    return r;
}
// The default prec of -1 sets no limit on the fraction: milliseconds are kept. With 1, a fraction
// of .1239 is cut to 100 ms.
OMVar conv(ConvertFn f, OMVar from, int32_t prec = -1) {
    OMVar r{};
    f(&from, prec, &r);
    return r;
}
// Text without a zone takes g_sys_timez here, so tests that compare exact counts spell the zone
// out or hold a ZoneGuard.
OMVar tz_from(const char* text) { return conv(str_to_timez, cell_str(text)); }

// Sets the server's zone (seconds east of UTC) for one test.
struct ZoneGuard {
    // The member initialiser runs before the constructor body, so the old zone is saved before the
    // global is overwritten. The destructor puts it back even when a test leaves early.
    int saved = g_sys_timez;
    explicit ZoneGuard(int secs) { g_sys_timez = secs; }
    ~ZoneGuard() { g_sys_timez = saved; }
};

TEST(TimeText, ReadsClockFieldsAndRefusesTheRest) {
    // At least one colon is required, while fields left out count as zero: ":" is midnight and
    // "7:5" is 07:05, but "10" is refused. Fraction digits beyond frac are dropped, not rounded,
    // so .1239 with one digit gives 100 ms.
    struct Case {
        const char* text;
        int frac;
        int32_t ms;  // -1: error 608
    } cases[] = {
        {"10:20:30", 6, 10 * H + 20 * MI + 30 * S},
        {" \t7:5 \r\n", 6, 7 * H + 5 * MI},
        {"10:", 6, 10 * H},
        {":", 6, 0},
        {"23:59:59", 6, 23 * H + 59 * MI + 59 * S},
        {"10:00:00.1239", 6, 10 * H + 123},
        {"10:00:00.1239", 1, 10 * H + 100},
        {"10:00:00.1239", 0, 10 * H},
        {"10:00:00.1239", -1, 10 * H + 123},
        {"10:00:00.005", 3, 10 * H + 5},
        {"10:00:00.0009", 6, 10 * H},  // below a millisecond dropped
        {"24:00:00", 6, -1},
        {"10:60", 6, -1},
        {"10:00:60", 6, -1},
        {"10", 6, -1},
        {"10:00:00 PM", 6, -1},
        {"10:00.5", 6, -1},  // a fraction only after seconds
        {"", 6, -1},
        {"100:00", 6, -1},
        {"-1:00", 6, -1},
    };
    for (const Case& c : cases) {
        // No valid time is -1, so if a good text raises an error, got keeps this value and the
        // comparison below fails.
        int32_t got = -1;
        int err = raised([&] { got = str2time(c.text, c.frac); });
        if (c.ms < 0) EXPECT_EQ(err, ERR_BAD_TIME_CONST) << c.text;
        else EXPECT_EQ(got, c.ms) << c.text << " frac " << c.frac;
    }
}

TEST(TimeText, PrintsMillisecondsAsThreeDigitsWhenPresent) {
    struct Case {
        int32_t ms;
        const char* text;
    } cases[] = {{0, "00:00:00"},
                 {10 * H + 5, "10:00:00.005"},
                 {10 * H + 500, "10:00:00.500"},
                 {23 * H + 59 * MI + 59 * S + 999, "23:59:59.999"},
                 {7 * H + 5 * MI, "07:05:00"}};
    for (const Case& c : cases) {
        EXPECT_EQ(time_text(c.ms), c.text);
        EXPECT_EQ(str2time(c.text, 6), c.ms) << c.text;  // reads back
    }
    // a count from outside the day never writes past the 16-byte buffer
    char buf[TIME_TEXT_BUF + 8];
    // The buffer has eight spare bytes filled with a marker. If the byte just after the official
    // size is still 'Z', the printer stopped in time, and the strlen check shows that the
    // terminator also falls inside.
    memset(buf, 'Z', sizeof buf);
    time2str(INT32_MIN, buf);
    EXPECT_EQ(buf[TIME_TEXT_BUF], 'Z');
    EXPECT_LT(strlen(buf), static_cast<size_t>(TIME_TEXT_BUF));
}

TEST(TimeConvert, CharTextsLiteralsAndLengths) {
    // The limit counts blanks too: 24 + 8 = 32 bytes are read, while one more blank makes 33 and
    // gives error 607, although the time itself is the same.
    std::string blanks32 = std::string(24, ' ') + "10:20:30";  // exactly 32 bytes: read whole
    std::string over = std::string(25, ' ') + "10:20:30";
    // One number encodes all outcomes. This works because a valid TIME is never negative, which
    // leaves -1, -607 and -608 free as markers.
    struct Case {
        std::string text;
        int32_t ms;  // -1 NULL, -607/-608 errors
    } cases[] = {
        {"10:20:30", 10 * H + 20 * MI + 30 * S},
        {"TIME '10:20:30'", 10 * H + 20 * MI + 30 * S},
        {"  time'10:20:30'  ", 10 * H + 20 * MI + 30 * S},
        {"TIME '10:20:30' X", -608},
        {"TIME 10:20:30", -608},
        {"TIME '10:20:30", -608},
        {blanks32, 10 * H + 20 * MI + 30 * S},
        {over, -607},
        {"", -1},
    };
    // The order of the branches matters: error rows are sorted out first, then the NULL row, and
    // only then is val.i4 read as a time.
    for (const Case& c : cases) {
        OMVar r{};
        int err = raised([&] { r = conv(str_to_time, cell_str(c.text.c_str())); });
        if (c.ms == -607 || c.ms == -608) {
            EXPECT_EQ(err, -c.ms) << c.text;
        } else if (c.ms == -1) {
            EXPECT_TRUE(var_is_null(&r)) << c.text;
        } else {
            EXPECT_EQ(err, 0) << c.text;
            EXPECT_EQ(r.val.i4, c.ms) << c.text;
        }
    }
    EXPECT_TRUE(is_null(conv(str_to_time, cell_null())));
    // the target's precision word is the number of fraction digits kept
    EXPECT_EQ(conv(str_to_time, cell_str("10:00:00.1239"), 1).val.i4, 10 * H + 100);
    // a zero byte inside the text is not a time
    OMVar z = cell_bytes("10:00\0:00", 9);
    // The value was built with an explicit length of 9, since a C string would end at the zero
    // byte and be read as plain 10:00.
    EXPECT_EQ(raised([&] { conv(str_to_time, z); }), ERR_BAD_TIME_CONST);
}

TEST(TimeConvert, DatetimeGivesItsTimeOfDay) {
    // Datetimes are microseconds from 1970-01-01 and may be negative. The count must be floored to
    // its day: -1 becomes 86399999999 us into the previous day, hence 23:59:59.999, where a plain
    // remainder would stay negative. Microseconds below a millisecond are dropped, so 345678 gives
    // 345.
    struct Case {
        int64_t dt_us;
        int32_t ms;
    } cases[] = {
        {-3600LL * 1000000, 23 * H},            // 1969-12-31 23:00:00
        {-1, 23 * H + 59 * MI + 59 * S + 999},  // floored
        {CAL_US_PER_DAY * 18000 + 12 * 3600000000LL + 345678, 12 * H + 345},
        {0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(conv(dt_to_time, cell_i8(c.dt_us)).val.i4, c.ms) << c.dt_us;
    EXPECT_EQ(str_text(conv(time_to_str, cell_time(10 * H + 500))), "10:00:00.500");
    EXPECT_EQ(str_text(call1(time2char1, cell_time(10 * H + 20 * MI + 30 * S))), "10:20:30");
}

TEST(TimeArith, WrapsAroundMidnightBothWays) {
    // The delta's type follows the routine: int32 hours for _th, int32 minutes for _tmi, int64
    // microseconds for _tl and a double in days for _day. Results are taken modulo 24 hours: 1000
    // hours is 41 days and 16 hours, so 16:00. INT32_MIN hours leaves a remainder of -8, again
    // 16:00, and must not overflow on the way to milliseconds.
    struct Case {
        BuiltinFn fn;
        int32_t t;
        OMVar delta;
        int32_t ms;
    } cases[] = {
        {time_add_th, 23 * H, cell_i4(2), 1 * H},
        {time_sub_th, 1 * H, cell_i4(2), 23 * H},
        {time_add_th, 1 * H, cell_i4(-2), 23 * H},
        {time_add_th, 0, cell_i4(1000), 16 * H},
        {time_add_th, 0, cell_i4(INT32_MIN), 16 * H},  // INT32_MIN hours is 16:00 modulo a day
        {time_add_th, 0, cell_i4(INT32_MAX), 7 * H},
        {time_sub_tl, 400, cell_i8(1000000), 23 * H + 59 * MI + 59 * S + 400},
        {time_add_tl, 0, cell_i8(-1999), 86399999},  // truncated toward zero: -1 ms
        {time_add_tmi, 23 * H + 59 * MI, cell_i4(2), 1 * MI},
        {time_sub_tmi, 0, cell_i4(1), 23 * H + 59 * MI},
        {time_add_day, 12 * H, cell_r8(0.5), 0},
        {time_sub_day, 12 * H, cell_r8(0.25), 6 * H},
        {time_add_day, 0, cell_r8(ldexp(1.0, 60)), 0},                // 2^60 whole days, no overflow
        {time_add_day, 0, cell_r8(-1.0 / 86400000 * 1.5), 86399999},  // -1.5 ms truncates to -1
    };
    for (const Case& c : cases) {
        OMVar r = call2(c.fn, cell_time(c.t), c.delta);
        // The sum stays a four-byte TIME, whatever the width of the delta.
        EXPECT_EQ(var_len(&r), 4u);
        EXPECT_EQ(r.val.i4, c.ms) << time_text(c.t);
    }
    // NaN has no remainder within a day, so it must raise an error and not turn into some clock
    // time.
    EXPECT_EQ(raised([] { call2(time_add_day, cell_time(0), cell_r8(NAN)); }), ERR_DATA_LEN);
    EXPECT_TRUE(is_null(call2(time_add_th, cell_null(), cell_i4(1))));
    EXPECT_TRUE(is_null(call2(time_add_th, cell_time(0), cell_null())));
    // TIME - TIME does not wrap
    OMVar d = call2(time_sub_time, cell_time(1 * H), cell_time(2 * H));
    // The difference is an eight-byte interval in signed microseconds: 01:00 minus 02:00 is
    // -3600000000, not 23 hours.
    EXPECT_EQ(var_len(&d), 8u);
    EXPECT_EQ(d.val.i8, -3600LL * 1000000);
}

TEST(TimeCutRound, UnitsAndTheEndOfTheDay) {
    // The sample 13:29:29.500 sits just under the half for hours and minutes, and exactly on it
    // for seconds. Rounding goes up from the half, so HH gives 13:00, MI gives 13:29 and SS gives
    // 13:29:30.
    int32_t t = 13 * H + 29 * MI + 29 * S + 500;
    struct Case {
        BuiltinFn fn;
        int32_t t;
        const char* unit;  // null: the one-argument form
        int32_t ms;        // -1: error 387
    } cases[] = {
        {round_t1, 23 * H + 59 * MI + 59 * S + 600, nullptr, 0},  // wraps, never 24:00:00
        {trunc_t1, 23 * H + 59 * MI + 59 * S + 600, nullptr, 23 * H + 59 * MI + 59 * S},
        {round_t1, 10 * H + 499, nullptr, 10 * H},
        {round_t1, 10 * H + 500, nullptr, 10 * H + S},
        {trunc_t, t, "HH", 13 * H},
        {round_t, t, "hh", 13 * H},
        {round_t, 13 * H + 30 * MI, "H", 14 * H},
        {trunc_t, t, "MI", 13 * H + 29 * MI},
        {trunc_t, t, "mi", 13 * H + 29 * MI},
        {round_t, t, "MI", 13 * H + 29 * MI},
        {round_t, 13 * H + 29 * MI + 30 * S, "m", 13 * H + 30 * MI},
        {trunc_t, t, "SS", 13 * H + 29 * MI + 29 * S},
        {round_t, t, "s", 13 * H + 29 * MI + 30 * S},
        {round_t, 23 * H + 40 * MI, "HH", 0},
        {trunc_t, t, "X", t},
        {trunc_t, t, "", t},
        {round_t, t, "X", -1},
        {round_t, t, "", -1},
    };
    // Units are matched without regard to case. An unknown or empty unit separates the two
    // routines: TRUNC returns the time unchanged, while ROUND raises an error.
    for (const Case& c : cases) {
        OMVar r{};
        int err =
            raised([&] { r = c.unit ? call2(c.fn, cell_time(c.t), cell_str(c.unit)) : call1(c.fn, cell_time(c.t)); });
        if (c.ms < 0) {
            EXPECT_EQ(err, ERR_BAD_FORMAT_STRING) << c.unit;
        } else {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(r.val.i4, c.ms) << time_text(c.t) << " " << (c.unit ? c.unit : "");
        }
    }
    // A NULL unit gives NULL, unlike the empty unit above, which is an error.
    EXPECT_TRUE(is_null(call2(round_t, cell_time(0), cell_null())));
}

TEST(TimeFunctions, GettersConstructorsAndSeconds) {
    // The 250 ms show which getters keep the fraction: get_second returns 5.25, get_second_i4 and
    // time2sec drop it, and get_microsecond returns it alone as 250000.
    int32_t t = 13 * H + 4 * MI + 5 * S + 250;
    EXPECT_EQ(call1(get_hour, cell_time(t)).val.i4, 13);
    EXPECT_EQ(call1(get_minute, cell_time(t)).val.i4, 4);
    EXPECT_EQ(call1(get_second_i4, cell_time(t)).val.i4, 5);
    EXPECT_DOUBLE_EQ(call1(get_second, cell_time(t)).val.r8, 5.25);
    EXPECT_EQ(call1(get_microsecond, cell_time(t)).val.i4, 250000);
    EXPECT_EQ(call1(time2sec, cell_time(t)).val.i4, 13 * 3600 + 4 * 60 + 5);
    EXPECT_EQ(call1(get_time, cell_time(t)).val.i4, t);

    // Seconds outside 0 to 86399 give NULL. They do not wrap as interval arithmetic does, so 86400
    // is not midnight.
    struct SecCase {
        int32_t n;
        int32_t ms;  // -1 NULL
    } secs[] = {{0, 0}, {86399, 86399 * S}, {86400, -1}, {-1, -1}};
    for (const SecCase& c : secs) {
        OMVar r = call1(sec2time, cell_i4(c.n));
        if (c.ms < 0) EXPECT_TRUE(var_is_null(&r)) << c.n;
        else EXPECT_EQ(r.val.i4, c.ms) << c.n;
    }
    // Each field is checked against its own range with no carry: minute 60 gives NULL, not the
    // next hour.
    struct MakeCase {
        int h, m, s;
        int32_t ms;  // -1 NULL
    } makes[] = {{23, 59, 59, 23 * H + 59 * MI + 59 * S}, {24, 0, 0, -1}, {0, 60, 0, -1}, {0, 0, -1, -1}, {0, 0, 0, 0}};
    for (const MakeCase& c : makes) {
        OMVar args[3] = {cell_i4(c.h), cell_i4(c.m), cell_i4(c.s)};
        OMVar r{};
        make_time(args, &r);
        if (c.ms < 0) EXPECT_TRUE(var_is_null(&r)) << c.h << ":" << c.m << ":" << c.s;
        else EXPECT_EQ(r.val.i4, c.ms);
    }
}

TEST(TimeFunctions, TodaysDateForTimestampAndWeeks) {
    // The clock is read on both sides of the call, because midnight may pass in between. The date
    // in ts may then match either reading.
    int64_t before = get_sys_time();
    OMVar ts = call1(time_to_datetime, cell_time(10 * H));
    int64_t after = get_sys_time();
    int64_t day = ts.val.i8 / CAL_US_PER_DAY;
    EXPECT_EQ(ts.val.i8 % CAL_US_PER_DAY, 10LL * 3600 * 1000000);
    EXPECT_TRUE(day == before / CAL_US_PER_DAY || day == after / CAL_US_PER_DAY);

    // The expected weeks are worked out from the date that the conversion itself put into ts,
    // using the same calendar helpers.
    tagDateTime today{};
    dt2tm(ts.val.i8, &today);
    unsigned y;
    for (int mode = 0; mode < 8; mode++) {
        OMVar w = call2(time_week_p2, cell_time(10 * H), cell_i4(mode));
        // A week number is returned as a single byte, so it is read through val.i1, while the
        // year-and-week form is an int32.
        EXPECT_EQ(var_len(&w), 1u);
        EXPECT_EQ(w.val.i1, week_of_year(today, calc_week_mode(mode), &y)) << mode;
        OMVar yw = call2(time_yearweek_p2, cell_time(10 * H), cell_i4(mode));
        // week_of_year also writes the year into y, so it needs its own statement before y is
        // read. WEEK_YEAR is added to the mode here, and the answer is year * 100 + week: year
        // 2024 and week 5 would give 202405.
        int wk = week_of_year(today, calc_week_mode(mode) | WEEK_YEAR, &y);
        EXPECT_EQ(yw.val.i4, static_cast<int32_t>(y) * 100 + wk) << mode;
    }
    // a NULL mode is mode 0
    EXPECT_EQ(call2(time_week_p2, cell_time(0), cell_null()).val.i1, week_of_year(today, calc_week_mode(0), &y));
    int wk0 = week_of_year(today, calc_week_mode(0) | WEEK_YEAR, &y);
    EXPECT_EQ(call1(time_yearweek_p1, cell_time(0)).val.i4, static_cast<int32_t>(y) * 100 + wk0);
    // This form is compared with the raw mode 3, which does not go through calc_week_mode.
    EXPECT_EQ(call1(time_week_of_year, cell_time(0)).val.i1, week_of_year(today, 3, &y));
    // Without a mode argument, WEEK follows the setting g_default_week_format, whereas YEARWEEK
    // above uses mode 0.
    EXPECT_EQ(call1(time_week_p1, cell_time(0)).val.i1,
              week_of_year(today, calc_week_mode(static_cast<unsigned>(g_default_week_format)), &y));
}

TEST(TimeFormat, FormatModelsAndPercentFormatsPrintTheZeroDate) {
    int32_t t = 10 * H + 20 * MI + 30 * S;
    // A TIME carries no date, so date elements print a year, month and day of zero. time2char
    // takes format models such as HH24:MI, and time2char2 takes percent formats.
    struct Case {
        BuiltinFn fn;
        const char* format;
        const char* text;
    } cases[] = {
        {time2char, "HH24:MI:SS", "10:20:30"},
        {time2char, "YYYY-MM-DD", "0001-00-00 BC"},
        {time2char, "HH:MI AM", "10:20 AM"},
        {time2char2, "%H.%i.%s", "10.20.30"},
        {time2char2, "%T", "10:20:30"},
        // no month: the day of the year counts the day alone, names print nothing
        {time2char, "DDD J", "000 1721060"},
        {time2char2, "[%b%M]", "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(str_text(call2(c.fn, cell_time(t), cell_str(c.format))), c.text) << c.format;
    // the result holds the whole text, however long
    std::string many;
    for (int i = 0; i < 10; i++) many += "DAY";  // 30 bytes: kept whole (the cut is at 31)
    std::string out = str_text(call2(time2char, cell_time(t), cell_str(many.c_str())));
    // Thirty bytes of format yield more than 60 bytes of text, so the result cannot be sized from
    // the length of the format.
    EXPECT_GT(out.size(), 60u);
    EXPECT_TRUE(is_null(call2(time2char, cell_time(t), cell_null())));
    // With no month to name, the format model raises an error, while the percent forms %b and %M
    // print nothing.
    EXPECT_EQ(raised([&] { call2(time2char, cell_time(t), cell_str("MON")); }), ERR_BAD_FORMAT_STRING);
}

TEST(TimeWire, BinaryAndTextForms) {
    // Both forms start with a four-byte big-endian length. The binary body is the millisecond
    // count, also big-endian: 02 ae b9 c2 is 45005250, or 12:30:05.250. In the text form a
    // fraction is printed with six digits and the seconds lose their leading zero, so
    // 12:30:5.250000 is 14 bytes (0e).
    struct Case {
        int32_t ms;
        bool as_char;
        std::string bytes;
    } cases[] = {
        {12 * H + 30 * MI + 5 * S + 250, true, std::string("\0\0\0\x0e", 4) + "12:30:5.250000"},
        {12 * H + 30 * MI + 5 * S, true, std::string("\0\0\0\x08", 4) + "12:30:05"},
        {12 * H + 30 * MI + 5 * S + 250, false, std::string("\0\0\0\x04\x02\xae\xb9\xc2", 8)},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(wire(time_output, cell_time(c.ms), c.as_char)), hex(c.bytes)) << c.ms;
    // NULL is sent as a length of zero with no body, in both forms.
    EXPECT_EQ(hex(wire(time_output, cell_null(), false)), "00 00 00 00");
    EXPECT_EQ(hex(wire(time_output, cell_null(), true)), "00 00 00 00");
}

TEST(TimeOrder, ComparisonsBetweenAndRawComparator) {
    OMVar a = cell_time(1 * H), b = cell_time(2 * H);
    EXPECT_EQ(truth(call2(time_l_cmp, a, b)), 1);
    EXPECT_EQ(truth(call2(time_ge_cmp, a, b)), 0);
    EXPECT_EQ(truth(call2(time_e_cmp, a, a)), 1);
    // truth gives -1 for a NULL answer, which is how a comparison with a NULL operand shows up.
    EXPECT_EQ(truth(call2(time_ne_cmp, a, cell_null())), -1);
    // The two digits in the name say whether the lower and the upper bound belong to the range.
    // With bounds 01:00 and 02:00, between10 accepts 01:00 and between00 refuses it.
    struct Case {
        BuiltinFn fn;
        int32_t x;
        int expect;
    } cases[] = {{time_between00, 1 * H, 0}, {time_between10, 1 * H, 1}, {time_between01, 2 * H, 1},
                 {time_between00, 2 * H, 0}, {time_between11, 3 * H, 0}, {time_between00, 90 * MI, 1}};
    for (const Case& c : cases) {
        OMVar args[3] = {cell_time(c.x), a, b};
        OMVar r{};
        c.fn(args, &r);
        EXPECT_EQ(truth(r), c.expect) << time_text(c.x);
    }
    int32_t x = 5, y = 7;
    EXPECT_EQ(time_cmp(&x, 4, &y, 4), -1);
    EXPECT_EQ(time_cmp(&y, 4, &x, 4), 1);
    // The raw comparator must order NULLs too: a null pointer sorts after every value, and two of
    // them are equal.
    EXPECT_EQ(time_cmp(nullptr, 0, &x, 4), 1);
    EXPECT_EQ(time_cmp(nullptr, 0, nullptr, 0), 0);
}

TEST(TimeAggregate, MinMaxWithMerge) {
    // The state is one byte longer than the four-byte value and must be set by the ini call before
    // use. A state that has seen no value gives NULL.
    uint8_t s1[5], s2[5];
    time_max_ini(s1);
    time_max_ini(s2);
    OMVar r{};
    time_max_result(s1, &r);
    EXPECT_TRUE(var_is_null(&r));
    OMVar v1 = cell_time(1 * H), v2 = cell_time(3 * H), v3 = cell_time(2 * H), n = cell_null();
    time_max(s1, &v1);
    // A NULL input is skipped, so s1 still holds 01:00 when s2, holding 03:00, is merged into it.
    time_max(s1, &n);
    time_max(s2, &v2);
    time_max(s2, &v3);
    time_max_merge(s1, s2);
    time_max_result(s1, &r);
    EXPECT_EQ(r.val.i4, 3 * H);
    // The same buffers serve again for MIN, so they must be initialised anew or the old maximum
    // would take part.
    time_min_ini(s1);
    time_min_ini(s2);
    time_min(s1, &v2);
    time_min(s2, &v3);
    time_min(s2, &v1);
    time_min_merge(s1, s2);
    time_min_result(s1, &r);
    EXPECT_EQ(r.val.i4, 1 * H);
}

// ---------------------------------------------------------------- TIME WITH TIME ZONE
TEST(TimezText, ZonesAreStoredAsUtcCountsAndPrintBack) {
    // The stored count is local time minus zone and is not reduced into the day: 05:00 at +08:00
    // is -3 hours, 22:00 at -05:00 is 27 hours. Zones run from -12:59 to +14:59, which is -779 to
    // 899 minutes. A zero zone prints as -00:00.
    struct Case {
        const char* text;
        int32_t count;
        int16_t zone;
        const char* printed;
    } cases[] = {
        {"10:00:00 +08:00", 2 * H, 480, "10:00:00+08:00"},
        {"05:00:00 +08:00", -3 * H, 480, "05:00:00+08:00"},
        {"10:00:00 -05:30", 15 * H + 30 * MI, -330, "10:00:00-05:30"},
        {"22:00:00 -05:00", 27 * H, -300, "22:00:00-05:00"},
        {"10:00:00 +00:00", 10 * H, 0, "10:00:00-00:00"},
        {"10:00:00.250+8", 2 * H + 250, 480, "10:00:00.250+08:00"},
        {"10:00 +14:59", 10 * H - 899 * MI, 899, "10:00:00+14:59"},
        {"10:00 -12:59", 10 * H + 779 * MI, -779, "10:00:00-12:59"},
        {"TIME '10:00:00 +08:00'", 2 * H, 480, "10:00:00+08:00"},
    };
    for (const Case& c : cases) {
        OMVar v = tz_from(c.text);
        EXPECT_EQ(var_len(&v), 6u);
        EXPECT_EQ(tz_count(v), c.count) << c.text;
        EXPECT_EQ(tz_zone(v), c.zone) << c.text;
        EXPECT_EQ(tz_text(v), c.printed);
        EXPECT_EQ(str_text(call1(timez2char1, v)), c.printed);
        EXPECT_EQ(str_text(conv(timez_to_str, v)), c.printed);
    }
    // The clock fields are checked as local time: 24:00 +01:00 is refused although it would be
    // 23:00 in UTC.
    const char* bad[] = {"10:00:00 +15:00", "10:00:00 -13:00", "10:00:00 +08:00 X",
                         "10:00:00 X",      "24:00 +01:00",    "10 +08:00"};
    for (const char* t : bad) EXPECT_EQ(raised([&] { tz_from(t); }), ERR_BAD_TIME_CONST) << t;
    EXPECT_TRUE(is_null(tz_from("")));
    // the packed answer of the parser
    int64_t p = str2timez("10:00:00 -05:30", 6);
    // The packed form holds the local time as written, 10:00, not the UTC count of 15:30. The zone
    // still has to be subtracted when the stored value is built.
    EXPECT_EQ(timez_packed_ms(p), 10 * H);
    EXPECT_EQ(timez_packed_zone(p), -330);
    EXPECT_TRUE(timez_packed_has_zone(p));
    // A zone of 0 is legal in itself, so this flag is what tells text without a zone from text
    // with +00:00.
    EXPECT_FALSE(timez_packed_has_zone(str2timez("10:00:00", 6)));
}

TEST(TimezText, TextWithoutAZoneTakesTheServersZone) {
    // The global is in seconds and the stored zone in minutes: 28800 becomes 480, and 10:00 local
    // becomes a count of 2 hours.
    ZoneGuard g(8 * 3600);
    OMVar v = tz_from("10:00:00");
    EXPECT_EQ(tz_count(v), 2 * H);
    EXPECT_EQ(tz_zone(v), 480);
    EXPECT_EQ(tz_text(v), "10:00:00+08:00");
}

TEST(TimezArith, IntervalsReduceTheCountAndKeepTheZone) {
    // This value starts with a count of -3 hours. Interval arithmetic brings the count into the
    // day, so even adding 0 stores 21 hours. Taking off 22 hours gives -25, stored as 23, which
    // prints as 07:00 at +08:00.
    OMVar five = tz_from("05:00:00 +08:00");
    struct Case {
        BuiltinFn fn;
        OMVar delta;
        int32_t count;
        const char* printed;
    } cases[] = {
        {timez_add_th, cell_i4(1), 22 * H, "06:00:00+08:00"},
        {timez_add_th, cell_i4(0), 21 * H, "05:00:00+08:00"},
        {timez_sub_th, cell_i4(6), 15 * H, "23:00:00+08:00"},
        {timez_add_tmi, cell_i4(90), 22 * H + 30 * MI, "06:30:00+08:00"},
        {timez_sub_tmi, cell_i4(-30), 21 * H + 30 * MI, "05:30:00+08:00"},
        {timez_add_tl, cell_i8(1500000), 21 * H + 1500, "05:00:01.500+08:00"},
        {timez_sub_tl, cell_i8(22LL * 3600 * 1000000), 23 * H, "07:00:00+08:00"},
    };
    for (const Case& c : cases) {
        OMVar r = call2(c.fn, five, c.delta);
        EXPECT_EQ(tz_count(r), c.count) << c.printed;
        EXPECT_EQ(tz_zone(r), 480);
        EXPECT_EQ(tz_text(r), c.printed);
    }
    // the same instant however it was made
    OMVar same = call2(timez_add_th, five, cell_i4(0));
    EXPECT_EQ(truth(call2(timez_e_cmp, five, same)), 1);
    EXPECT_EQ(timez_cmp(var_data(&five), 6, var_data(&same), 6), 0);
    OMVar d = call2(timez_sub_timez, same, tz_from("04:00:00 +00:00"));
    EXPECT_EQ(d.val.i8, call2(timez_sub_timez, five, tz_from("04:00:00 +00:00")).val.i8);
    EXPECT_EQ(d.val.i8, 17LL * 3600 * 1000000);
    // Only the operands are reduced, not the difference, so it can be negative.
    EXPECT_EQ(call2(timez_sub_timez, tz_from("10:00 +00:00"), tz_from("12:00 +00:00")).val.i8, -2LL * 3600 * 1000000);
}

TEST(TimezOrder, InstantsCompareReducedIntoTheDay) {
    // Reduced to UTC, a and b are both 02:00 and c is 10:00. Comparing bytes or zones would
    // wrongly tell a and b apart.
    OMVar a = tz_from("10:00:00 +08:00"), b = tz_from("02:00:00 +00:00"), c = tz_from("10:00:00 +00:00");
    OMVar early = tz_from("05:00:00 +08:00");  // count below zero: 21:00 UTC
    EXPECT_EQ(truth(call2(timez_e_cmp, a, b)), 1);
    EXPECT_EQ(truth(call2(timez_ne_cmp, b, c)), 1);
    EXPECT_EQ(truth(call2(timez_l_cmp, b, c)), 1);
    EXPECT_EQ(truth(call2(timez_g_cmp, early, c)), 1);
    EXPECT_EQ(truth(call2(timez_le_cmp, a, b)), 1);
    EXPECT_EQ(truth(call2(timez_ge_cmp, c, cell_null())), -1);
    EXPECT_EQ(timez_cmp(var_data(&early), 6, var_data(&c), 6), 1);
    EXPECT_EQ(timez_cmp(nullptr, 0, var_data(&c), 6), 1);
    // The range runs from 10:00 to 22:00 UTC and the value is 21:00. Its raw count of -3 hours
    // lies below the lower bound, so the test passes only if the value is reduced.
    OMVar args[3] = {early, c, call2(timez_add_th, early, cell_i4(1))};
    OMVar r{};
    tz_between11(args, &r);
    EXPECT_EQ(truth(r), 1);
    tz_between01(args, &r);
    EXPECT_EQ(truth(r), 1);
    tz_between10(args, &r);
    EXPECT_EQ(truth(r), 1);
    // The value now equals the lower bound, so the forms that exclude that bound must answer
    // false.
    args[0] = c;
    tz_between01(args, &r);
    EXPECT_EQ(truth(r), 0);
    tz_between00(args, &r);
    EXPECT_EQ(truth(r), 0);
}

TEST(TimezFunctions, LocalTimeGettersCutRoundAndFormats) {
    // The stored count of this value is negative, so the getters have to add the zone back before
    // splitting it into fields.
    OMVar v = tz_from("05:04:03.500 +08:00");
    EXPECT_EQ(call1(get_hour, v).val.i4, 5);
    EXPECT_EQ(call1(get_minute, v).val.i4, 4);
    EXPECT_EQ(call1(get_second_i4, v).val.i4, 3);
    EXPECT_DOUBLE_EQ(call1(get_second, v).val.r8, 3.5);
    EXPECT_EQ(call1(get_microsecond, v).val.i4, 500000);
    OMVar t = call1(get_time, v);
    EXPECT_EQ(var_len(&t), 4u);
    EXPECT_EQ(t.val.i4, 5 * H + 4 * MI + 3 * S + 500);
    // a reduced count whose local time passes midnight stays within the day
    EXPECT_EQ(call1(get_time, call2(timez_add_th, tz_from("23:30:00 +08:00"), cell_i4(1))).val.i4, 30 * MI);

    // The routines are the same ones used for plain TIME, yet here they cut and round the local
    // time and keep the zone. The last row wraps at local midnight, not at midnight in UTC.
    struct Case {
        BuiltinFn fn;
        const char* text;
        const char* unit;
        const char* printed;
    } cases[] = {
        {trunc_t1, "05:00:00.500 +08:00", nullptr, "05:00:00+08:00"},
        {round_t1, "05:00:00.500 +08:00", nullptr, "05:00:01+08:00"},
        {round_t1, "05:00:00.400 +08:00", nullptr, "05:00:00+08:00"},
        {trunc_t, "05:40:10 +08:00", "HH", "05:00:00+08:00"},
        {round_t, "05:40:10 +08:00", "HH", "06:00:00+08:00"},
        {round_t, "05:40:30 -03:30", "mi", "05:41:00-03:30"},
        {trunc_t, "05:40:30 +08:00", "X", "05:40:30+08:00"},
        {round_t, "23:59:59.700 +01:00", "s", "00:00:00+01:00"},
    };
    for (const Case& c : cases) {
        OMVar x = tz_from(c.text);
        OMVar r = c.unit ? call2(c.fn, x, cell_str(c.unit)) : call1(c.fn, x);
        EXPECT_EQ(var_len(&r), 6u);
        EXPECT_EQ(tz_text(r), c.printed) << c.text << " " << (c.unit ? c.unit : "");
        EXPECT_EQ(tz_zone(r), tz_zone(x));
    }
    // The cut keeps the count below zero, unlike interval arithmetic. The count is -3 hours plus
    // 500 ms, so dropping the fraction toward zero would give 05:00:01; the cut must go toward the
    // earlier time.
    EXPECT_EQ(tz_count(call1(trunc_t1, tz_from("05:00:00.500 +08:00"))), -3 * H);
    EXPECT_EQ(raised([] { call2(round_t, tz_from("05:00:00 +08:00"), cell_str("X")); }), ERR_BAD_FORMAT_STRING);

    // The zone is appended after a space whatever the format asks for, in both format styles.
    EXPECT_EQ(str_text(call2(timez2char, tz_from("05:04:03 +08:00"), cell_str("HH24:MI"))), "05:04 +08:00");
    EXPECT_EQ(str_text(call2(timez2char, tz_from("05:04:03 +00:00"), cell_str("HH24:MI:SS"))), "05:04:03 -00:00");
    EXPECT_EQ(str_text(call2(timez2char2, tz_from("05:04:03 -05:30"), cell_str("%H-%i"))), "05-04 -05:30");
}

TEST(TimezWire, BinaryAndTextForms) {
    // The binary body is the count and then the zone, both big-endian: ff 5b 34 80 is -10800000,
    // sent without reduction, and 01 e0 is 480. The text form is the local time in the TIME layout
    // followed directly by the zone, so the fraction row is 14 + 6 = 20 bytes (14 in hex).
    struct Case {
        const char* text;
        bool as_char;
        std::string bytes;
    } cases[] = {
        {"05:00:00 +08:00", false, std::string("\0\0\0\x06\xff\x5b\x34\x80\x01\xe0", 10)},
        {"05:00:00 +08:00", true, std::string("\0\0\0\x0e", 4) + "05:00:00+08:00"},
        {"12:30:05.250 -05:30", true, std::string("\0\0\0\x14", 4) + "12:30:5.250000-05:30"},
        {"12:30:05 +00:00", true, std::string("\0\0\0\x0e", 4) + "12:30:05-00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(wire(timez_output, tz_from(c.text), c.as_char)), hex(c.bytes)) << c.text;
    EXPECT_EQ(hex(wire(timez_output, cell_null(), true)), "00 00 00 00");
}

TEST(TimezAggregate, MinMaxKeepTheEarlierOfEqualInstants) {
    // As with TIME, the state is one byte longer than the value, here six bytes.
    uint8_t s1[7], s2[7];
    OMVar r{};
    OMVar one = tz_from("01:00:00 +00:00"), two = tz_from("02:00:00 +00:00");
    OMVar two_east = tz_from("10:00:00 +08:00");  // the same instant as two
    timez_max_ini(s1);
    timez_max_result(s1, &r);
    EXPECT_TRUE(var_is_null(&r));
    timez_max(s1, &one);
    timez_max(s1, &two);
    // This value ties with the one already held, and a tie must not replace it. The printed zone
    // shows which of the two was kept.
    timez_max(s1, &two_east);
    timez_max_result(s1, &r);
    EXPECT_EQ(tz_text(r), "02:00:00-00:00");
    timez_min_ini(s1);
    timez_min_ini(s2);
    timez_min(s1, &two_east);
    timez_min(s2, &two);
    timez_min(s2, &one);
    timez_min_merge(s1, s2);
    timez_min_result(s1, &r);
    EXPECT_EQ(tz_text(r), "01:00:00-00:00");
    // a count below zero is the evening instant, so it is the larger one
    OMVar evening = tz_from("05:00:00 +08:00");
    // The raw count of evening is -3 hours, but reduced it is 21:00 UTC, so the later input of
    // 02:00 must not displace it.
    timez_max_ini(s1);
    timez_max(s1, &evening);
    timez_max(s1, &two);
    timez_max_result(s1, &r);
    EXPECT_EQ(tz_text(r), "05:00:00+08:00");
}

// Every function, operator and aggregate entry of the two types runs a built routine (the
// stand-ins raise ERR_NO_SUPPORT for non-NULL operands).
OMVar sample_of(const char* type) {
    // The name is turned into a std::string so that == compares the text and not the pointers.
    std::string t = type;
    if (t == "TIME") return cell_time(10 * H);
    if (t == "TIME WITH TIME ZONE") return cell_tz(2 * H, 480);
    // CHAR parameters stand for units or formats, so the sample must be text that such entries
    // accept without an error.
    if (t == "CHAR") return cell_str("HH24");
    if (t == "DOUBLE") return cell_r8(0.5);
    if (t == "INTERVAL DAY TO SECOND" || t == "INTERVAL HOUR TO SECOND") return cell_i8(1000000);
    // Any other type name falls through to a four-byte integer. A parameter type stored
    // differently needs its own line above, or its routine would read the wrong layout.
    return cell_i4(1);  // INTEGER, INTERVAL HOUR, INTERVAL MINUTE
}
bool is_time_type(const char* t) { return strcmp(t, "TIME") == 0 || strcmp(t, "TIME WITH TIME ZONE") == 0; }

TEST(TimeRegistry, EveryEntryRunsABuiltRoutine) {
    // The registry has to be built before any entry is looked up.
    ensure_type_registry();
    int methods = 0, ops = 0;
    for (int i = 1; i <= METHOD_COUNT; i++) {
        Method* m = get_method(i);
        // Entries are chosen by their first parameter alone. The count is tested first, so params
        // is not followed for an entry without parameters. Ids start at 1 and include
        // METHOD_COUNT.
        if (m->n_params <= 0 || !is_time_type(m->params->type_name)) continue;
        OMVar args[3];
        int n = 0;
        for (MethodParam* p = m->params; p && n < 3; p = p->next) args[n++] = sample_of(p->type_name);
        OMVar r{};
        EXPECT_EQ(raised([&] { m->function(args, &r); }), 0) << m->name << " #" << i;
        // The samples are all non-NULL and within range, so a NULL answer counts as a failure too.
        EXPECT_FALSE(var_is_null(&r)) << m->name << " #" << i;
        methods++;
    }
    for (int i = 1; i <= OPER_COUNT; i++) {
        Operator* o = get_operator(i);
        // Only the left operand decides: an entry with an empty left name, or with TIME on the
        // right side only, is passed over.
        if (!*o->left_name || !is_time_type(o->left_name)) continue;
        OMVar args[2] = {sample_of(o->left_name), sample_of(o->right_name)};
        OMVar r{};
        EXPECT_EQ(raised([&] { o->function(args, &r); }), 0) << o->name << " " << o->right_name;
        ops++;
    }
    // Without these lower limits the loops would also pass if the type names matched nothing.
    EXPECT_GT(methods, 60);
    EXPECT_GT(ops, 20);
    dttest::expect_min_max_wired({"TIME", "TIME WITH TIME ZONE"}, sample_of);
}

}  // namespace
