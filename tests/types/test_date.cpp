// test_date.cpp: DATE and DATETIME values: ordering with the unknown truth and missing values
// last, MIN/MAX with merge, OVERLAPS, the arithmetic table with its range checks, the month
// arithmetic, ADD_MONTHS, TIMESTAMPADD/TIMESTAMPDIFF, the converters, the wire forms, and
// that every operator and aggregate entry of both types reaches a built routine.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "date_test_util.h"
#include "intreal_test_util.h"
#include "registry_routines.h"
#include "registry_setup.h"
#include "types/datetime/calendar.h"
#include "types/datetime/date_types.h"
#include "types/scalar/decimal.h"
#include "types/registry.h"

using namespace irtest;
using namespace dttest;

namespace {

// Tests the DATE and DATETIME routines by calling them directly on hand-built cells and comparing
// the stored number, the error number or the output bytes. A DATE is a 32-bit count of days and a
// DATETIME a 64-bit count of microseconds, both from the start of 1970, so earlier moments are
// negative and rounding direction matters. Small helpers run a routine on a zeroed result cell,
// and tables of cases feed them. The last test goes the other way: it sets up the registry and
// runs the entries it finds there on sample operands.
constexpr int64_t US_H = 3600000000LL, US_DAY = CAL_US_PER_DAY;

bool null_of(const OMVar& v) { return var_is_null(&v); }
// The decimal has a variable length, so the cell's length goes along with the pointer. The text is
// copied into the returned string before the local buffer goes away.
std::string num_text(const OMVar& v) {
    char buf[NUMERIC_STR_SIZE];
    numeric2str(static_cast<const Decimal*>(var_data(&v)), static_cast<int>(var_len(&v)), buf);
    return buf;
}

// Copies the operands into consecutive slots, the layout a built-in routine reads. There is room
// for four, which the OVERLAPS calls use up; a longer list would run past the array. A routine
// that raises leaves through here without returning a cell, so error cases wrap this call in
// raised().
OMVar call(BuiltinFn f, std::initializer_list<OMVar> in) {
    OMVar args[4];
    int n = 0;
    for (const OMVar& v : in) args[n++] = v;
    OMVar r{};
    f(args, &r);
    return r;
}
// The source is taken by value, so the converter works on this function's own cell; -1 is passed
// as the declared precision.
OMVar conv(ConvertFn f, OMVar from) {
    OMVar r{};
    f(&from, -1, &r);
    return r;
}

TEST(DateOrder, ComparisonsBetweenAndRawComparators) {
    OMVar a = cd(2020, 1, 1), b = cd(2020, 1, 2), n = cell_null();
    EXPECT_EQ(truth(call(date_l_cmp, {a, b})), 1);
    EXPECT_EQ(truth(call(date_ge_cmp, {a, b})), 0);
    EXPECT_EQ(truth(call(date_e_cmp, {a, n})), -1);  // unknown, not NULL
    EXPECT_EQ(truth(call(datetime_ne_cmp, {cell_i8(-1), cell_i8(0)})), 1);
    EXPECT_EQ(truth(call(datetime_g_cmp, {cell_i8(0), n})), -1);
    // The two digits in a BETWEEN name tell whether the lower and the upper bound are included.
    // With bounds 1 and 3, the value 1 fails date_between00 but passes date_between10, and 3
    // passes date_between01.
    struct Case {
        BuiltinFn f;
        int64_t x, lo, hi;
        int want;
    } cases[] = {
        {date_between00, 1, 1, 3, 0}, {date_between10, 1, 1, 3, 1}, {date_between01, 3, 1, 3, 1},
        {date_between11, 3, 1, 3, 1}, {date_between11, 2, 3, 1, 0},  // bounds are not reordered
        {dt_between00, 2, 1, 3, 1},   {dt_between01, 1, 1, 3, 0},
    };
    for (const Case& c : cases) {
        // The operand width has to match the routine: the DATETIME forms take 8-byte cells and the
        // DATE forms 4-byte ones, so the cell maker is chosen by comparing function pointers.
        bool dt = c.f == dt_between00 || c.f == dt_between01;
        auto cell = [&](int64_t v) { return dt ? cell_i8(v) : cell_i4(static_cast<int32_t>(v)); };
        EXPECT_EQ(truth(call(c.f, {cell(c.x), cell(c.lo), cell(c.hi)})), c.want) << c.x << " " << c.lo << " " << c.hi;
    }
    // The value lies below the upper bound, so the missing lower bound decides, and the answer is
    // unknown rather than false.
    EXPECT_EQ(truth(call(date_between11, {a, n, b})), -1);

    int32_t d1 = -5, d2 = 7;
    int64_t t1 = -1, t2 = 0;
    EXPECT_EQ(date_cmp(&d1, 4, &d2, 4), -1);
    EXPECT_EQ(date_cmp(nullptr, 0, &d2, 4), 1);  // missing values last
    EXPECT_EQ(date_cmp(&d1, 4, nullptr, 0), -1);
    // Two missing values compare equal, which a sort needs for a consistent order.
    EXPECT_EQ(date_cmp(nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(datetime_cmp(&t1, 8, &t2, 8), -1);
    EXPECT_EQ(datetime_cmp(nullptr, 0, &t2, 8), 1);
    // a DATE is its midnight against a DATETIME
    int32_t day = 1;
    int64_t midnight = US_DAY, later = US_DAY + 1;
    // One comparator serves both operand orders: the lengths, 4 and 8, are what tells the DATE
    // from the DATETIME. Swapping the operands flips the sign, as the third check shows.
    EXPECT_EQ(w_date_cmp_datetime_op(&day, 4, &midnight, 8), 0);
    EXPECT_EQ(w_date_cmp_datetime_op(&day, 4, &later, 8), -1);
    EXPECT_EQ(w_date_cmp_datetime_op(&later, 8, &day, 4), 1);
    EXPECT_EQ(w_date_cmp_datetime_op(nullptr, 0, &day, 4), 1);
}

TEST(DateAggregate, MinMaxWithMerge) {
    // The caller owns the aggregate state, and the matching ini call has to run before a buffer is
    // used for another aggregate. Both buffers are reused that way below.
    uint8_t s1[9], s2[9];
    OMVar r{}, n = cell_null();
    OMVar x = cd(2020, 5, 1), y = cd(1969, 12, 31);
    date_min_ini(s1);
    date_min(s1, &n);
    // A NULL input does not count as a value, so the result is still NULL at this point.
    date_min_result(s1, &r);
    EXPECT_TRUE(var_is_null(&r));
    date_min(s1, &x);
    date_min_ini(s2);
    date_min(s2, &y);
    date_min_merge(s1, s2);
    date_min_final(s1);
    date_min_result(s1, &r);
    // The minimum comes from the merged state. Its day number is -1, so an unsigned comparison
    // would have picked 2020 instead.
    EXPECT_EQ(r.val.i4, day_of(1969, 12, 31));
    date_max_ini(s2);
    date_max_merge(s1, s2);  // nothing seen on the other side
    OMVar z = cell_i8(-1), w = cell_i8(5);
    datetime_max_ini(s1);
    datetime_max_ini(s2);
    datetime_max(s1, &z);
    datetime_max(s2, &w);
    datetime_max_merge(s1, s2);
    datetime_max_result(s1, &r);
    EXPECT_EQ(r.val.i8, 5);
    // r held a 4-byte DATE result before, so this shows that the DATETIME routine sets the length
    // itself.
    EXPECT_EQ(var_len(&r), 8u);
}

// Ranges that merely touch overlap: the first ends on January 2 at midnight, exactly where the
// second starts. Ending it an hour earlier gives 0.
TEST(DateOverlaps, BothEndsIncludedAndIntervalForms) {
    OMVar s1 = cdt(2020, 1, 1), e1 = cdt(2020, 1, 2), s2 = cdt(2020, 1, 2), e2 = cdt(2020, 1, 3);
    EXPECT_EQ(truth(call(_overlaps, {s1, e1, s2, e2})), 1);
    EXPECT_EQ(truth(call(_overlaps, {s1, cdt(2020, 1, 1, 23), s2, e2})), 0);
    EXPECT_TRUE(null_of(call(_overlaps, {s1, cell_null(), s2, e2})));
    // This form takes a start and a length in microseconds. One day from January 1 just reaches
    // January 2; one microsecond less does not.
    EXPECT_EQ(truth(call(_overlaps1, {s1, cell_i8(US_DAY), s2, cell_i8(US_DAY)})), 1);
    EXPECT_EQ(truth(call(_overlaps1, {s1, cell_i8(US_DAY - 1), s2, cell_i8(US_DAY)})), 0);
    // Here the lengths are months: January 1 plus one month is February 1, which touches a range
    // starting that day but not one starting on February 2.
    EXPECT_EQ(truth(call(_overlaps2, {s1, cell_i4(1), cdt(2020, 2, 1), cell_i4(1)})), 1);
    EXPECT_EQ(truth(call(_overlaps2, {s1, cell_i4(1), cdt(2020, 2, 2), cell_i4(1)})), 0);
}

TEST(DateArith, IntervalsNumbersAndChecks) {
    struct Case {
        const char* what;
        BuiltinFn f;
        // The unit of the second operand depends on the routine: 90 minutes for date_add_tldm,
        // 3600000 milliseconds for date_add_time, and days for a double, where 0.5 means twelve
        // hours. The month forms clamp to the end of a shorter month, so January 31 plus one month
        // is February 29 in 2020 and February 28 in 2021.
        OMVar a, b;
        int64_t want;  // DATE days or DATETIME microseconds
    } cases[] = {
        {"date + day", date_add_tld, cd(2020, 2, 28), cell_i4(2), day_of(2020, 3, 1)},
        {"date - day", date_sub_tld, cd(2020, 3, 1), cell_i4(1), day_of(2020, 2, 29)},
        {"adddate int", date_adddate_int, cd(2020, 1, 1), cell_i4(-1), day_of(2019, 12, 31)},
        {"date + ds", date_add_tlds, cd(2020, 1, 1), cell_i8(US_H), dt_of(2020, 1, 1, 1)},
        {"date - hour", date_sub_tlh, cd(2020, 1, 1), cell_i4(1), dt_of(2019, 12, 31, 23)},
        {"date + dm", date_add_tldm, cd(2020, 1, 1), cell_i4(90), dt_of(2020, 1, 1, 1, 30)},
        {"date + double", date_add_double, cd(2020, 1, 1), cell_r8(0.5), dt_of(2020, 1, 1, 12)},
        {"date + time", date_add_time, cd(2020, 1, 1), cell_i4(3600000), dt_of(2020, 1, 1, 1)},
        {"dt + hs", datetime_add_tlhs, cdt(2020, 1, 1), cell_i8(-1), dt_of(2019, 12, 31, 23, 59, 59) + 999999},
        {"dt - day", datetime_sub_tld, cdt(2020, 1, 1, 5), cell_i4(1), dt_of(2019, 12, 31, 5)},
        {"dt - double", datetime_sub_double, cdt(2020, 1, 1), cell_r8(0.25), dt_of(2019, 12, 31, 18)},
        {"date + 1 month", date_add_tlym, cd(2020, 1, 31), cell_i4(1), day_of(2020, 2, 29)},
        {"date + 1 month 2021", date_add_tlym, cd(2021, 1, 31), cell_i4(1), day_of(2021, 2, 28)},
        {"date + 0 month", date_date_add_tlmon, cd(2000, 3, 31), cell_i4(0), day_of(2000, 3, 31)},
        {"date - 13 months", date_sub_tlym, cd(2020, 1, 15), cell_i4(13), day_of(2018, 12, 15)},
        {"dt + 1 month keeps time", datetime_add_tlym, cdt(2020, 1, 31, 10), cell_i4(1), dt_of(2020, 2, 29, 10)},
        {"date - date", date_sub, cd(2020, 1, 2), cd(2020, 1, 1), US_DAY},
        {"date - dt", date_sub_datetime, cd(2020, 1, 2), cdt(2020, 1, 1, 12), US_DAY / 2},
        {"datediff", date_datediff, cd(2020, 1, 1), cd(2020, 1, 10), -9},
        {"timediff", datetime_timediff, cdt(2020, 1, 1, 10), cdt(2020, 1, 1, 3), 7 * US_H},
    };
    for (const Case& c : cases) {
        OMVar r = call(c.f, {c.a, c.b});
        // A NULL result has no number to compare, so the test stops here.
        ASSERT_FALSE(var_is_null(&r)) << c.what;
        // The result length selects the field to read. Adding days or months to a DATE gives a
        // 4-byte DATE, while adding hours or a double gives an 8-byte DATETIME.
        EXPECT_EQ(var_len(&r) == 4 ? int64_t{r.val.i4} : r.val.i8, c.want) << c.what;
    }
    EXPECT_TRUE(null_of(call(date_add_tld, {cell_null(), cell_i4(1)})));

    // The limits fit together: day 35804721 is the last DATE, and 3093527980799999999 is the last
    // microsecond of that day. Subtracting INT32_MIN or INT64_MIN cannot be done by negating it,
    // as the positive value does not fit the type. NaN needs care because it fails every ordered
    // comparison, so a test for "too large" alone would let it through.
    struct Err {
        const char* what;
        BuiltinFn f;
        OMVar a, b;
        // Month arithmetic has two separate limits. A count of 1200001 raises 73; 1200000 is
        // accepted as a count, but it moves year 9999 to 109999, and that raises 380.
        int err;
    } errs[] = {
        {"date max + 1", date_add_tld, cell_i4(35804721), cell_i4(1), 73},
        {"date min - 1", date_sub_tld, cell_i4(-37243047), cell_i4(1), 73},
        {"date - INT_MIN", date_subdate_int, cell_i4(0), cell_i4(INT32_MIN), 73},
        {"dt max + 1us", datetime_add_tlds, cell_i8(3093527980799999999LL), cell_i8(1), 73},
        {"dt + huge ds", datetime_add_tlds, cell_i8(INT64_MAX), cell_i8(INT64_MAX), 73},
        {"dt - INT64_MIN", datetime_sub_tlds, cell_i8(0), cell_i8(INT64_MIN), 73},
        {"dt + big double", datetime_add_double, cdt(2020, 1, 1), cell_r8(36500001.0), 73},
        {"dt + nan", datetime_add_double, cdt(2020, 1, 1), cell_r8(NAN), 73},
        {"date + nan", date_add_double, cd(2020, 1, 1), cell_r8(NAN), 73},
        {"months beyond 1200000", date_add_tlym, cd(2020, 1, 1), cell_i4(1200001), 73},
        {"year beyond 99999", date_add_tlym, cd(9999, 1, 1), cell_i4(1200000), 380},
        {"dt year beyond 99999", datetime_sub_tlym, cdt(-99990, 1, 1), cell_i4(120), 380},
    };
    for (const Err& e : errs) EXPECT_EQ(raised([&] { call(e.f, {e.a, e.b}); }), e.err) << e.what;
    // beyond year 9999 a value is stored but not split
    OMVar far = call(date_add_tld, {cd(9999, 12, 31), cell_i4(1)});
    EXPECT_EQ(far.val.i4, 2932897);
    // Adding a day works on the day count alone, whereas adding a month needs year, month and day,
    // which this value no longer yields.
    EXPECT_EQ(raised([&] { call(date_add_tlym, {far, cell_i4(1)}); }), 608);
}

// Unlike date_sub, which gives microseconds, this difference is a decimal number of days: 36 hours
// become 1.5.
TEST(DateArith, DatetimeDifferenceIsNumericDays) {
    OMVar r = call(datetime_sub, {cdt(2020, 1, 2, 12), cdt(2020, 1, 1)});
    EXPECT_EQ(num_text(r), "1.5");
    r = call(datetime_sub, {cdt(2020, 1, 1), cdt(2020, 1, 4)});
    EXPECT_EQ(num_text(r), "-3");
}

// The months the analysis picks for a DATETIME difference cast to a year-month interval:
// year and month fields only, so a day or a microsecond across a month end is a month.
TEST(DateMonths, MonthsBetweenDatetimesByFields) {
    struct Case {
        const char* what;
        OMVar a, b;
        // The result is the difference of year times 12 plus month. Year 0 counts as a year, so
        // January of year 1 minus December of year 0 is 12 - 11 = 1, and the full range gives
        // 19998 * 12 + 11 = 239987.
        int32_t months;
    } cases[] = {
        {"one day across February's end", cdt(2020, 3, 1), cdt(2020, 2, 29), 1},
        {"a whole month less a day", cdt(2020, 1, 31, 23, 59), cdt(2020, 2, 1), -1},
        {"one microsecond across a year", cdt(2021, 1, 1), cdt(2020, 12, 31, 23, 59, 59, 999999), 1},
        {"same month, days apart", cdt(2020, 5, 31), cdt(2020, 5, 1), 0},
        {"just before 1970", cell_i8(-1), cdt(1970, 1, 1), -1},
        {"across year 0", cdt(1, 1, 1), cdt(0, 12, 31), 1},
        {"full range", cdt(9999, 12, 31), cdt(-9999, 1, 1), 19998 * 12 + 11},
    };
    for (const Case& c : cases) {
        OMVar r = call(dt_sub_dt_ym, {c.a, c.b});
        ASSERT_FALSE(null_of(r)) << c.what;
        // The length is checked as well, because the month count is a 4-byte value although both
        // operands have eight.
        EXPECT_EQ(var_len(&r), 4u) << c.what;
        EXPECT_EQ(r.val.i4, c.months) << c.what;
    }
    EXPECT_TRUE(null_of(call(dt_sub_dt_ym, {cell_null(), cdt(2020, 1, 1)})));
    EXPECT_TRUE(null_of(call(dt_sub_dt_ym, {cdt(2020, 1, 1), cell_null()})));
    // a value beyond year 9999 cannot be split into fields
    EXPECT_EQ(raised([&] { call(dt_sub_dt_ym, {cell_i8(int64_t{2932897} * US_DAY), cdt(2020, 1, 1)}); }), 608);
}

// The two functions treat a short month differently. ADD_MONTHS clamps: February 29, 2020 plus 12
// months is February 28, 2021. TIMESTAMPADD carries the surplus days over: January 31, 2021 plus
// one month would be February 31, which becomes March 3.
TEST(DateMonths, AddMonthsAndTimestampAdd) {
    struct Case {
        const char* what;
        BuiltinFn f;
        // The arrays behind these brace lists live as long as the table because the struct is an
        // aggregate. Giving it a constructor would end that and leave the lists dangling.
        std::initializer_list<OMVar> args;
        // TIMESTAMPDIFF is the second value minus the first, counted in completed units, so
        // January 31 to February 29 is 0 months and 13 days are 1 week. The unit code comes first:
        // 0 year, 1 quarter, 2 month, 3 week, 4 day, 5 hour, 9 microsecond.
        int64_t want;
    } cases[] = {
        {"add_months leap to common", date_add_months, {cd(2020, 2, 29), cell_i4(12)}, day_of(2021, 2, 28)},
        {"add_months back to leap", date_add_months, {cd(2020, 3, 31), cell_i4(-1)}, day_of(2020, 2, 29)},
        {"add_months -13", date_add_months, {cd(2020, 1, 15), cell_i4(-13)}, day_of(2018, 12, 15)},
        {"add_months no last-day rule", date_add_months, {cd(2023, 2, 28), cell_i4(1)}, day_of(2023, 3, 28)},
        {"add_months dt keeps time", datetime_add_months, {cdt(2020, 1, 31, 7), cell_i4(1)}, dt_of(2020, 2, 29, 7)},
        {"timestampadd month 23",
         int_timestampadd_int_date,
         {cell_i4(2), cell_i4(23), cd(2020, 1, 15)},
         day_of(2021, 12, 15)},
        {"timestampadd month -12",
         int_timestampadd_int_date,
         {cell_i4(2), cell_i4(-12), cd(2020, 1, 15)},
         day_of(2019, 1, 15)},
        {"timestampadd year carries",
         int_timestampadd_int_date,
         {cell_i4(0), cell_i4(1), cd(2020, 2, 29)},
         day_of(2021, 3, 1)},
        {"timestampadd month carries",
         int_timestampadd_int_datetime,
         {cell_i4(2), cell_i4(1), cdt(2021, 1, 31, 6)},
         dt_of(2021, 3, 3, 6)},
        {"timestampadd quarter",
         int_timestampadd_int_date,
         {cell_i4(1), cell_i4(-1), cd(2020, 2, 10)},
         day_of(2019, 11, 10)},
        {"timestampadd week",
         int_timestampadd_int_date,
         {cell_i4(3), cell_i4(1), cd(2020, 12, 30)},
         day_of(2021, 1, 6)},
        {"timestampadd hour",
         int_timestampadd_int_datetime,
         {cell_i4(5), cell_i4(-1), cdt(2020, 1, 1)},
         dt_of(2019, 12, 31, 23)},
        {"timestampadd microsecond", int_timestampadd_int_datetime, {cell_i4(9), cell_i4(1), cell_i8(-1)}, 0},
        {"timestampdiff day", int_timestampdiff_date_date, {cell_i4(4), cd(2020, 1, 10), cd(2020, 1, 1)}, -9},
        {"timestampdiff hour",
         int_timestampdiff_datetime_datetime,
         {cell_i4(5), cdt(2020, 1, 1, 10), cdt(2020, 1, 1, 9, 59, 59)},
         0},
        {"timestampdiff date hour", int_timestampdiff_date_date, {cell_i4(5), cd(2020, 1, 1), cd(2020, 1, 3)}, 48},
        {"timestampdiff week", int_timestampdiff_date_date, {cell_i4(3), cd(2020, 1, 1), cd(2020, 1, 14)}, 1},
        {"timestampdiff month", int_timestampdiff_date_date, {cell_i4(2), cd(2020, 1, 31), cd(2020, 2, 29)}, 0},
        {"timestampdiff year",
         int_timestampdiff_datetime_datetime,
         {cell_i4(0), cdt(2000, 2, 29), cdt(2020, 2, 29)},
         20},
    };
    for (const Case& c : cases) {
        OMVar r = call(c.f, c.args);
        ASSERT_FALSE(var_is_null(&r)) << c.what;
        // A 4-byte result is a DATE; DATETIME values and the TIMESTAMPDIFF counts that come back
        // wider are read as 64 bits.
        EXPECT_EQ(var_len(&r) == 4 ? int64_t{r.val.i4} : r.val.i8, c.want) << c.what;
    }
    // units the type does not know give NULL
    for (int unit : {8, 10, -1}) {
        OMVar r = call(int_timestampadd_int_datetime, {cell_i4(unit), cell_i4(1), cdt(2020, 1, 1)});
        EXPECT_TRUE(var_is_null(&r)) << unit;
        r = call(int_timestampdiff_date_date, {cell_i4(unit), cd(2020, 1, 1), cd(2020, 1, 2)});
        EXPECT_TRUE(var_is_null(&r)) << unit;
    }
    // Adding hours to a DATE gives NULL, not an error, even though TIMESTAMPDIFF above counts 48
    // hours between two DATEs.
    OMVar r = call(int_timestampadd_int_date, {cell_i4(5), cell_i4(1), cd(2020, 1, 1)});
    EXPECT_TRUE(var_is_null(&r));  // DATE has no units below the day

    // These counts must be caught before or during the multiplication: 2000000000 years are
    // 24000000000 months and as many weeks are 14000000000 days, both beyond 32 bits. For
    // datetime_add_months 120001 is already too much, while the interval form above takes counts
    // up to 1200000.
    struct Err {
        const char* what;
        BuiltinFn f;
        std::initializer_list<OMVar> args;
    } errs[] = {
        {"add_months 2e9", date_add_months, {cd(2020, 1, 1), cell_i4(2000000000)}},
        {"add_months -2e9", date_add_months, {cd(2020, 1, 1), cell_i4(-2000000000)}},
        {"add_months dt beyond 120000", datetime_add_months, {cdt(2020, 1, 1), cell_i4(120001)}},
        {"timestampadd year 2e9", int_timestampadd_int_date, {cell_i4(0), cell_i4(2000000000), cd(2020, 1, 1)}},
        {"timestampadd dt year 2e9", int_timestampadd_int_datetime, {cell_i4(0), cell_i4(2000000000), cdt(2020, 1, 1)}},
        {"timestampadd week 2e9", int_timestampadd_int_datetime, {cell_i4(3), cell_i4(2000000000), cdt(2020, 1, 1)}},
        {"timestampadd day past range", int_timestampadd_int_date, {cell_i4(4), cell_i4(40000000), cd(2020, 1, 1)}},
    };
    for (const Err& e : errs) EXPECT_EQ(raised([&] { call(e.f, e.args); }), 73) << e.what;
}

TEST(DateConvert, BetweenTypesAndFromBinary) {
    EXPECT_EQ(conv(dt_to_date, cdt(1969, 12, 31, 12)).val.i4, day_of(1969, 12, 31));
    // The day is rounded down. Plain integer division of -1 by the length of a day would give 0
    // and move the last microsecond of 1969 into 1970.
    EXPECT_EQ(conv(dt_to_date, cell_i8(-1)).val.i4, -1);
    EXPECT_EQ(conv(dt_to_date, cell_i8(US_DAY)).val.i4, 1);
    EXPECT_EQ(conv(date_to_dt, cell_i4(-1)).val.i8, -US_DAY);
    EXPECT_TRUE(null_of(conv(dt_to_date, cell_null())));
    int32_t d = 12345;
    int64_t t = -777;
    // The binary form is the number's own bytes in host order, and its length has to match
    // exactly.
    EXPECT_EQ(conv(bin_to_date, cell_bytes(&d, 4)).val.i4, 12345);
    EXPECT_EQ(conv(bin_to_dt, cell_bytes(&t, 8)).val.i8, -777);
    // Longer input is refused just like shorter or empty input; nothing is cut or padded.
    for (uint32_t n : {0u, 3u, 5u, 8u})
        EXPECT_EQ(raised([&] { conv(bin_to_date, cell_bytes("abcdefgh", n)); }), 71) << n;
    EXPECT_EQ(raised([&] { conv(bin_to_dt, cell_bytes(&d, 4)); }), 71);
}

TEST(DateDescriptor, NameIdLengthComparatorAndWriter) {
    struct Case {
        // Descriptors come straight from their factory functions, so this test does not need the
        // registry to be set up.
        TType* (*make)();
        const char* name;
        TypeID id;
        int32_t len;
        RawCmpFn cmp;
        WireOutFn output;
    } cases[] = {
        {make_type_date, "DATE", TYPE_DATE, 4, date_cmp, date_output},
        {make_type_datetime, "DATETIME", TYPE_DT, 8, datetime_cmp, datetime_output},
        {make_type_datetimez, "DATETIME WITH TIME ZONE", TYPE_DTZ, 10, datetimez_cmp, datetimez_output},
    };
    for (const Case& c : cases) {
        TType* t = c.make();
        EXPECT_STREQ(t->name, c.name);
        EXPECT_EQ(t->type_id, c.id) << c.name;
        EXPECT_EQ(t->len, c.len) << c.name;
        EXPECT_EQ(t->cmp, c.cmp) << c.name;
        EXPECT_EQ(t->output, c.output) << c.name;
    }
}

TEST(DateWire, TypedAndTextForms) {
    // The output is a 4-byte big-endian length followed by the value: 2020-01-02 is day 18263, or
    // 0x4757. The string length of 8 is given explicitly because the literal contains zero bytes.
    EXPECT_EQ(hex(wire(date_output, cd(2020, 1, 2), false)), hex(std::string("\0\0\0\x04\0\0\x47\x57", 8)));
    // The text is joined as a separate literal because a hex escape takes in as many hex digits as
    // follow; "2020" directly after \x0a would become part of the escape.
    EXPECT_EQ(wire(date_output, cd(2020, 1, 2), true), std::string("\0\0\0\x0a", 4) + "2020-01-02");
    // milliseconds rounded toward minus infinity: one microsecond before 1970 is -1 ms
    EXPECT_EQ(hex(wire(datetime_output, cell_i8(-1), false)), "00 00 00 08 FF FF FF FF FF FF FF FF");
    // 1999 microseconds are cut to 1 millisecond, not rounded to 2.
    EXPECT_EQ(hex(wire(datetime_output, cell_i8(1999), false)), "00 00 00 08 00 00 00 00 00 00 00 01");
    EXPECT_EQ(wire(datetime_output, cell_i8(dt_of(2020, 1, 2, 3, 4, 5) + 250000), true),
              std::string("\0\0\0\x17", 4) + "2020-01-02 03:04:05.250");
    // NULL is sent as length 0 with no value after it.
    EXPECT_EQ(hex(wire(datetime_output, cell_null(), false)), "00 00 00 00");
}

// Every operator, aggregate and function entry of the three types runs a built routine (the stand-ins
// raise ERR_NO_SUPPORT for non-NULL operands).
OMVar sample_of(const char* type) {
    std::string t = type;
    if (t == "DATE") return cd(2020, 1, 31);
    if (t == "DATETIME") return cdt(2020, 1, 31, 10);
    // The value is ten bytes, the 8-byte instant followed by the 2-byte zone; both are copied in
    // bytewise, so alignment does not matter.
    if (t == "DATETIME WITH TIME ZONE") {
        uint8_t b[10] = {};
        int64_t instant = dt_of(2020, 1, 31, 2);
        int16_t zone = 480;
        memcpy(b, &instant, 8);
        memcpy(b + 8, &zone, 2);
        return cell_bytes(b, 10);
    }
    if (t == "TIME") return cell_i4(3600000);
    if (t == "DOUBLE") return cell_r8(0.5);
    // Samples must be acceptable to the routines, not just have the right type, since the registry
    // test below counts a raised error as a failure.
    if (t == "CHAR") return cell_str("DD");
    if (t == "BIGINT") return cell_i8(1000);
    if (t == "INTERVAL DAY TO SECOND" || t == "INTERVAL HOUR TO SECOND") return cell_i8(1000000);
    // Unlisted types get a 4-byte cell. A type stored in eight bytes needs its own line above, or
    // its routine would be handed a cell of the wrong width.
    return cell_i4(1);  // INTEGER and the int32 intervals
}
bool is_date_type(const char* t) {
    return strcmp(t, "DATE") == 0 || strcmp(t, "DATETIME") == 0 || strcmp(t, "DATETIME WITH TIME ZONE") == 0;
}

TEST(DateRegistry, EveryBuiltEntryRunsABuiltRoutine) {
    ensure_type_registry();
    int ops = 0;
    // Registry numbers start at 1 and include the count itself.
    for (int i = 1; i <= OPER_COUNT; i++) {
        Operator* o = get_operator(i);
        // Entries are chosen by their left operand, so an operator with a date type just on the
        // right is not run here.
        if (!*o->left_name || !is_date_type(o->left_name)) continue;
        OMVar args[2] = {sample_of(o->left_name), sample_of(o->right_name)};
        OMVar r{};
        EXPECT_EQ(raised([&] { o->function(args, &r); }), 0) << o->name << " " << o->right_name;
        ops++;
    }
    // A lower bound on the count keeps the test from passing without running anything, for example
    // after a change of the type names it matches.
    EXPECT_GT(ops, 40);
    // functions on the two types, and those that make them from numbers
    const std::set<std::string> makers = {"TIMESTAMPADD", "TIMESTAMPDIFF", "FROM_DAYS",  "MAKEDATE",
                                          "PERIOD_ADD",   "PERIOD_DIFF",   "GET_FORMAT", "FROM_UNIXTIME"};
    int methods = 0;
    for (int i = 1; i <= METHOD_COUNT; i++) {
        Method* m = get_method(i);
        if (m->n_params <= 0) continue;
        bool on_date = false;
        for (MethodParam* p = m->params; p; p = p->next)
            if (is_date_type(p->type_name)) on_date = true;
        // A function qualifies if its first parameter is a date type. The listed makers start with
        // other types, so they qualify by a date parameter further on or by having fewer than
        // three parameters: a two-parameter MAKEDATE gets in without one, while a three-parameter
        // TIMESTAMPADD needs one.
        if (!(is_date_type(m->params->type_name) || (makers.count(m->name) && (on_date || m->n_params < 3)))) continue;
        // one argument for every parameter: a routine reads as many as it declares
        std::vector<OMVar> args(size_t(m->n_params));
        int n = 0;
        // The walk stops at whichever ends first, the parameter list or the declared count, so it
        // cannot write past the vector.
        for (MethodParam* p = m->params; p && n < m->n_params; p = p->next) args[n++] = sample_of(p->type_name);
        OMVar r{};
        EXPECT_EQ(raised([&] { m->function(args.data(), &r); }), 0) << m->name << " #" << i;
        methods++;
    }
    EXPECT_GT(methods, 120);
    // MIN and MAX are checked by a shared helper, which gets sample_of to make its input cells.
    dttest::expect_min_max_wired({"DATE", "DATETIME", "DATETIME WITH TIME ZONE"}, sample_of);
}

}  // namespace
