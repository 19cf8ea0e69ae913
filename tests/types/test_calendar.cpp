// test_calendar.cpp: the calendar: fixed days, the range ends, DATETIME flooring, the
// unchecked building of tm2date/tm2dt, and a day-by-day round trip over the whole range
// against a civil-date computation of its own.
#include <gtest/gtest.h>

#include "dt_test_util.h"
#include "numeric_test_util.h"
#include "types/datetime/calendar.h"

using dttest::tm_of;
using numtest::raised;

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, by era arithmetic in 64 bits
// (independent of the tables and of the internal origin).
int64_t civil_days(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

TEST(Calendar, FixedDays) {
    struct Case {
        int32_t date, y, m, d, wd;
    } cases[] = {
        {0, 1970, 1, 1, 4},       {-1, 1969, 12, 31, 3},  {11016, 2000, 2, 29, 2}, {-25508, 1900, 3, 1, 4},
        {-25509, 1900, 2, 28, 3}, {-719469, 0, 2, 29, 2}, {-719162, 1, 1, 1, 1},   {2932896, 9999, 12, 31, 5},
    };
    for (const Case& c : cases) {
        tagDateTime t{};
        t.year_day = 77;
        t.zone_mins = 5;
        date2tm(c.date, &t);
        EXPECT_EQ(t.year, c.y) << c.date;
        EXPECT_EQ(t.month, c.m) << c.date;
        EXPECT_EQ(t.day, c.d) << c.date;
        EXPECT_EQ(t.week_day, c.wd) << c.date;
        EXPECT_EQ(t.day_secs, 0);
        EXPECT_EQ(t.year_day, 77);  // date2tm leaves it
        EXPECT_EQ(t.zone_mins, 5);
        EXPECT_EQ(tm2date(&t), c.date);
    }
}

TEST(Calendar, OutsideTheRangeRaises608) {
    tagDateTime t{};
    for (int32_t d : {CAL_MAX_DATE + 1, INT32_MAX, CAL_MIN_DATE - 1, INT32_MIN})
        EXPECT_EQ(raised([&] { date2tm(d, &t); }), ERR_BAD_TIME_CONST) << d;
    const int64_t bad_us[] = {(CAL_MAX_DATE + 1LL) * CAL_US_PER_DAY, INT64_MAX, CAL_MIN_DATE * CAL_US_PER_DAY - 1,
                              INT64_MIN};
    for (int64_t us : bad_us) EXPECT_EQ(raised([&] { dt2tm(us, &t); }), ERR_BAD_TIME_CONST) << us;
    EXPECT_EQ(raised([&] { dt2tm((CAL_MAX_DATE + 1LL) * CAL_US_PER_DAY - 1, &t); }), 0);
    EXPECT_EQ(t.year, 9999);
    EXPECT_EQ(t.year_day, 365);
    EXPECT_EQ(raised([&] { date2tm(CAL_MIN_DATE, &t); }), 0);
    EXPECT_EQ(t.year, -109999);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 11);
}

TEST(Calendar, DatetimeSplitsByFloor) {
    tagDateTime t{};
    dt2tm(-1, &t);
    EXPECT_EQ(t.year, 1969);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 31);
    EXPECT_EQ(t.day_secs, 86399);
    EXPECT_EQ(t.micros, 999999);
    EXPECT_EQ(t.year_day, 365);
    EXPECT_EQ(tm2dt(&t), -1);
    // 2000-02-29 12:34:56.000007 is day 60 of its year
    int64_t v = 11016 * CAL_US_PER_DAY + (12 * 3600 + 34 * 60 + 56) * 1000000LL + 7;
    dt2tm(v, &t);
    EXPECT_EQ(t.year_day, 60);
    EXPECT_EQ(t.day_secs, 45296);
    EXPECT_EQ(t.micros, 7);
    EXPECT_EQ(tm2dt(&t), v);
}

TEST(Calendar, BuildingChecksNothing) {
    tagDateTime t = tm_of(2021, 2, 31);
    EXPECT_EQ(tm2date(&t), 18689);  // 2021-03-03
    t = tm_of(2021, 3, 0);
    EXPECT_EQ(tm2date(&t), 18686);  // 2021-02-28
    t = tm_of(2021, 3, 3);
    t.day_secs = 86400;
    EXPECT_EQ(tm2dt(&t), 18690 * CAL_US_PER_DAY);  // midnight of the day after
}

TEST(Calendar, TablesFollowTheMonthStarts) {
    EXPECT_EQ(day2md[0].month, 1);
    EXPECT_EQ(day2md[364].month, 12);
    EXPECT_EQ(day2md[364].day, 31);
    EXPECT_EQ(day2md_rn[59].month, 2);
    EXPECT_EQ(day2md_rn[59].day, 29);
    EXPECT_EQ(day2md[59].month, 3);
    EXPECT_EQ(day2md[59].day, 1);
    for (int leap = 0; leap < 2; leap++)
        for (int m = 1; m <= 12; m++) {
            int len = m == 2 ? 28 + leap : month_days[m];
            EXPECT_EQ(mtod[leap][m] - mtod[leap][m - 1], len);
        }
}

// Walks every day of the range with a civil counter of its own and checks both
// directions and the weekday against the era arithmetic above.
TEST(Calendar, RoundTripOverTheWholeRange) {
    int32_t y = -109999, m = 1, d = 11;
    int64_t v = civil_days(y, m, d);
    ASSERT_EQ(v, CAL_MIN_DATE);
    int64_t bad = 0;
    for (;; v++) {
        tagDateTime in{}, out{};
        in.year = y;
        in.month = m;
        in.day = d;
        if (tm2date(&in) != v || civil_days(y, m, d) != v) bad++;
        date2tm(static_cast<int32_t>(v), &out);
        if (out.year != y || out.month != m || out.day != d || out.week_day != ((v + 4) % 7 + 7) % 7) bad++;
        if (bad) {
            ADD_FAILURE() << "day " << v << ": " << y << "-" << m << "-" << d;
            break;
        }
        if (v == CAL_MAX_DATE) break;
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        static const int kLen[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int len = m == 2 ? 28 + leap : kLen[m];
        if (++d > len) {
            d = 1;
            if (++m > 12) {
                m = 1;
                y++;
            }
        }
    }
    EXPECT_EQ(y, 9999);
    EXPECT_EQ(v, civil_days(9999, 12, 31));
}

}  // namespace
