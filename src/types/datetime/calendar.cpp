// calendar.cpp: the month tables and the conversions between DATE/DATETIME counts and
// tagDateTime. Days are counted from 1 January of the internal year 0 (astronomical
// year -110000, a multiple of 400 so leap years agree); all arithmetic is 32-bit.
#include "types/datetime/calendar.h"

#include "core/base/error.h"

namespace {

constexpr int32_t YEAR_SHIFT = 110000;               // internal year = year + YEAR_SHIFT
constexpr int32_t EPOCH_DAY = 40896202;              // day number of 1970-01-01
constexpr int64_t EPOCH_US = 3533431852800000000LL;  // EPOCH_DAY x 86400 x 10^6

// Day number of 1 January of internal year y (y >= 1).
inline int32_t year_start(int32_t y) { return 365 * y + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400; }

template <int N>
constexpr auto make_day2md(int leap) {
    struct Table {
        MonthDay e[N];
    } t{};
    constexpr int32_t starts[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                       {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
    int m = 1;
    for (int i = 0; i < N; i++) {
        while (starts[leap][m] <= i) m++;
        t.e[i] = {m, i - starts[leap][m - 1] + 1};
    }
    return t;
}

constexpr auto common_days = make_day2md<365>(0);
constexpr auto leap_days = make_day2md<366>(1);

// Splits day number D (internal origin) into year, month, day and weekday; returns the
// 0-based day of the year. D must lie in the checked range.
int32_t split_day(int32_t D, tagDateTime* out) {
    int32_t E = D - 10;
    int32_t q = E / 146097, r = E % 146097;
    int32_t c = r / 36524;
    r %= 36524;
    int32_t f = r / 1461;
    r %= 1461;
    int32_t y = 400 * q + 100 * c + 4 * f + r / 365;
    int32_t n = D - year_start(y);
    bool leap = cal_is_leap(y);
    if (n > 364 && !leap) {
        y++;
        n -= 365;
    } else if (n > 364 && n != 365) {
        y++;
        n -= 366;
    }
    const MonthDay& md = cal_is_leap(y) ? day2md_rn[n] : day2md[n];
    out->year = y - YEAR_SHIFT;
    out->month = md.month;
    out->day = md.day;
    out->week_day = D % 7;
    return n;
}

}  // namespace

const int32_t mtod[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                             {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
const int32_t month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const MonthDay (&day2md)[365] = common_days.e;
const MonthDay (&day2md_rn)[366] = leap_days.e;

void date2tm(int32_t days, tagDateTime* out) {
    // The bounds keep the day number positive and every table index in range.
    if (days > CAL_MAX_DATE || days < CAL_MIN_DATE) om_raise(ERR_LVL_ERROR, ERR_BAD_TIME_CONST);
    split_day(days + EPOCH_DAY, out);
    out->day_secs = 0;
    out->micros = 0;
}

void dt2tm(int64_t micros, tagDateTime* out) {
    if (micros >= (CAL_MAX_DATE + 1LL) * CAL_US_PER_DAY || micros < CAL_MIN_DATE * CAL_US_PER_DAY)
        om_raise(ERR_LVL_ERROR, ERR_BAD_TIME_CONST);
    int64_t T = micros + EPOCH_US;
    int64_t S = T / 1000000;
    out->micros = static_cast<int32_t>(T % 1000000);
    int32_t D = static_cast<int32_t>(S / 86400);
    out->day_secs = static_cast<int32_t>(S - 86400LL * D);
    out->year_day = split_day(D, out) + 1;
}

int32_t tm2date(const tagDateTime* in) {
    int32_t y = in->year + YEAR_SHIFT;
    int32_t d = mtod[cal_is_leap(y)][in->month - 1] + in->day - 1;
    return year_start(y) + d - EPOCH_DAY;
}

int64_t tm2dt(const tagDateTime* in) {
    int32_t y = in->year + YEAR_SHIFT;
    int32_t d = mtod[cal_is_leap(y)][in->month - 1] + in->day - 1;
    int64_t count = year_start(y) + d;
    return (count * 86400 + in->day_secs) * 1000000 + in->micros - EPOCH_US;
}
