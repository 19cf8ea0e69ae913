// calendar.h: the calendar under every date and time type: the broken-down record
// tagDateTime, the month tables and the four conversions between stored counts and the
// record. Proleptic Gregorian with astronomical years (year 0 is 1 BC); loop-free
// arithmetic (types/datetime/README.md "Invariants", I1-I2).
#pragma once
#include <stdint.h>

// DATE: int32 days since 1970-01-01; DATETIME: int64 microseconds since 1970-01-01
// 00:00:00 of the wall clock. A record filled by date2tm/dt2tm carries only the fields
// those routines name; callers that read the zone fields clear the record first.
struct tagDateTime {
    int32_t year;       // astronomical year (0 = 1 BC)
    int32_t month;      // 1..12 (0 in records built from a time of day)
    int32_t day;        // day of the month, 1..31
    int32_t week_day;   // 0..6, 0 = Sunday
    int32_t year_day;   // 1..366; written by dt2tm only
    int32_t day_secs;   // seconds since midnight, 0..86399
    int32_t micros;     // microseconds of the second, 0..999999
    int16_t zone_mins;  // zone offset in minutes east of UTC, as read from a text
    uint8_t has_zone;   // 1 when zone_mins was read from the text
};

struct MonthDay {
    int32_t month;  // 1..12
    int32_t day;    // 1..31
};

// Days before each month and, last, the length of the year; row 1 is a leap year.
extern const int32_t mtod[2][13];
// Days of months 1..12 (index 0 unused), February as 28.
extern const int32_t month_days[13];
// Month and day of each 0-based day of a common year (day2md) and of a leap year.
extern const MonthDay (&day2md)[365];
extern const MonthDay (&day2md_rn)[366];

// The DATE of 9999-12-31: the last day that can be split into fields.
constexpr int32_t CAL_MAX_DATE = 2932896;
// The DATE of -109999-01-11: the first day the conversions split correctly.
constexpr int32_t CAL_MIN_DATE = -40895827;
constexpr int64_t CAL_US_PER_DAY = 86400000000LL;

// Year y is a leap year (year 0 included), for any y of the calendar's range.
inline bool cal_is_leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Splits a DATE: writes year, month, day, week_day, and day_secs = micros = 0; leaves
// year_day and the zone fields alone. Raises ERR_BAD_TIME_CONST for a day that lies outside
// CAL_MIN_DATE..CAL_MAX_DATE (a year above 9999, or before the calendar's first day).
void date2tm(int32_t days, tagDateTime* out);
// Splits a DATETIME: as date2tm, also year_day, day_secs and micros (floored, so -1 is
// 1969-12-31 23:59:59.999999). Raises ERR_BAD_TIME_CONST as date2tm does.
void dt2tm(int64_t micros, tagDateTime* out);
// The DATE of year, month and day. Checks nothing: month must be 1..12; a day past the
// month's end runs into the next month, day 0 is the last day of the month before.
int32_t tm2date(const tagDateTime* in);
// The DATETIME of year, month, day, day_secs and micros; checks nothing (as tm2date).
int64_t tm2dt(const tagDateTime* in);

// ---- Calendar helpers shared by the date/time functions ----

// WEEK mode 0..7 -> mode bits: 1 the week starts on Monday, 2 weeks 1-53 counted in the
// week's own year, 4 week 1 is the first week holding the week's first day (else the
// first with four days in the year).
constexpr unsigned WEEK_MONDAY_FIRST = 1;
constexpr unsigned WEEK_YEAR = 2;
constexpr unsigned WEEK_FIRST_WEEKDAY = 4;
unsigned calc_week_mode(unsigned mode);
// Week number of the date under the mode bits; *year receives the year the week
// belongs to (the date's year, or its neighbour under WEEK_YEAR).
int week_of_year(const tagDateTime& in, unsigned mode_bits, unsigned* year);
// Day number counted from year 0 (0001-01-01 is 366); meant for years from 1 on.
int days_from_00(int year, int month, int day);
int days_of_year(int year);
// Fills year, month and day of a day number of days_from_00 (366 and above).
void make_date_from_days(tagDateTime& out, unsigned day_number);
// Period YYMM/YYYYMM -> months since year 0 (two-digit years: below 70 in the 2000s,
// 70..99 in the 1900s); raises ERR_BAD_PARAMETER for a month outside 1..12.
int ym_to_mon(int period);
int mon_to_ym(int months);
// Whole months from `from` to `to`, the days counted as fractions of to's month.
int month_diff(const tagDateTime& from, const tagDateTime& to);
// Unit word -> 0 YEAR, 2 MONTH, 4 DAY, 5 HOUR, 6 MINUTE, 7 SECOND, else -1; cuts white
// space from the end of the caller's text (writes a NUL) and skips it at the start.
int get_datetime_unit(char* text);
