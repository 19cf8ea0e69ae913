// cal_helpers.cpp: week numbers under the eight WEEK modes, day numbers from year 0,
// YYMM periods, whole months and unit words. Day numbers follow the year-0 count of the
// day-number functions (0001-01-01 is 366), separate from the internal origin of
// calendar.cpp.
#include <ctype.h>
#include <string.h>

#include "core/base/error.h"
#include "core/base/utils.h"
#include "types/datetime/calendar.h"

unsigned calc_week_mode(unsigned mode) {
    unsigned bits = mode & 7;
    if (!(mode & WEEK_MONDAY_FIRST)) bits ^= WEEK_FIRST_WEEKDAY;
    return bits;
}

int days_of_year(int year) {
    if (year % 400 == 0) return 366;
    return (year % 4 != 0 || year % 100 == 0) ? 365 : 366;
}

int days_from_00(int year, int month, int day) {
    int s = 365 * year + 31 * (month - 1) + day;
    if (month <= 2) year--;
    else s -= (4 * month + 23) / 10;
    unsigned y = static_cast<unsigned>(year);
    return static_cast<int>(static_cast<unsigned>(s) + y / 4 - (y / 100 + 1) * 3 / 4);
}

int week_of_year(const tagDateTime& in, unsigned mode_bits, unsigned* year) {
    bool monday_first = mode_bits & WEEK_MONDAY_FIRST;
    bool week_year = mode_bits & WEEK_YEAR;
    bool first_weekday = mode_bits & WEEK_FIRST_WEEKDAY;
    int n = days_from_00(in.year, in.month, in.day);
    int first = days_from_00(in.year, 1, 1);
    int wd = (first + 5 + (monday_first ? 0 : 1)) % 7;  // January 1st from the week's first day
    int y = in.year;
    // Is January 1st outside week 1 under the current wd?
    auto jan1_outside = [&](int w) { return first_weekday ? w != 0 : w >= 4; };
    if (in.month == 1 && in.day <= 7 - wd) {
        if (!week_year && jan1_outside(wd)) {
            *year = static_cast<unsigned>(y);
            return 0;
        }
        week_year = true;
        y--;
        int dy = days_of_year(y);
        first -= dy;
        wd = (wd + 53 * 7 - dy) % 7;
    }
    int days = jan1_outside(wd) ? n - (first + 7 - wd) : n - (first - wd);
    if (week_year && days >= 52 * 7) {
        int wd2 = (wd + days_of_year(y)) % 7;
        if (!jan1_outside(wd2)) {
            *year = static_cast<unsigned>(y + 1);
            return 1;
        }
    }
    *year = static_cast<unsigned>(y);
    return days / 7 + 1;
}

void make_date_from_days(tagDateTime& out, unsigned day_number) {
    unsigned y = day_number * 100 / 36525;
    unsigned r = day_number + ((y - 1) / 100 * 3 + 3) / 4 - 365 * y - (y - 1) / 4;
    while (r > static_cast<unsigned>(days_of_year(static_cast<int>(y)))) {
        r -= days_of_year(static_cast<int>(y));
        y++;
    }
    bool feb29 = false;
    if (days_of_year(static_cast<int>(y)) == 366 && r > 59) {
        feb29 = r == 60;
        r--;
    }
    int m = 1;
    while (m < 12 && r > static_cast<unsigned>(month_days[m])) r -= month_days[m++];
    out.year = static_cast<int32_t>(y);
    out.month = m;
    out.day = static_cast<int32_t>(r) + (feb29 ? 1 : 0);
}

namespace {
int century_year(int year) { return year < 70 ? year + 2000 : year < 100 ? year + 1900 : year; }
}  // namespace

int ym_to_mon(int period) {
    int month = period % 100;
    if (month < 1 || month > 12) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    return century_year(period / 100) * 12 + month - 1;
}

int mon_to_ym(int months) { return century_year(months / 12) * 100 + months % 12 + 1; }

int month_diff(const tagDateTime& from, const tagDateTime& to) {
    // A record without a month (a time of day has month 0) has no month length to count
    // days in: the days then take no part, rather than dividing by zero.
    bool has_month = to.month >= 1 && to.month <= 12;
    double len = !has_month ? 0 : (to.month == 2 && cal_is_leap(to.year)) ? 29 : month_days[to.month];
    double a = to.year * 12.0 + to.month + (has_month ? to.day / len : 0);
    double b = from.year * 12.0 + from.month + (has_month ? from.day / len : 0);
    return static_cast<int>(a - b);
}

int get_datetime_unit(char* text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (blank(*text)) text++;
    size_t n = strlen(text);
    while (n > 0 && blank(text[n - 1])) text[--n] = '\0';
    static const struct {
        const char* word;
        int unit;
    } units[] = {{"YEAR", 0}, {"MONTH", 2}, {"DAY", 4}, {"HOUR", 5}, {"MINUTE", 6}, {"SECOND", 7}};
    if (n == 0) return -1;
    for (const auto& u : units)
        if (astricmp(text, u.word) == 0) return u.unit;
    return -1;
}
