// test_dtz.cpp: DATETIME WITH TIME ZONE: reading and printing with the zone suffix, the
// ordering by the instant with missing values first, MIN/MAX with merge keeping the zone,
// instant and wall-clock operations, range checks, converters and the wire forms.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/settings.h"
#include "date_test_util.h"
#include "intreal_test_util.h"
#include "registry_routines.h"
#include "types/datetime/calendar.h"
#include "types/datetime/date_types.h"
#include "types/rows/value_hash_set.h"

using namespace irtest;
using namespace dttest;

namespace {

// Checks a ten-byte value made of an eight-byte instant in microseconds and a two-byte zone offset
// in minutes. Text goes through the readers to give that pair, the operators work on it, and the
// printers turn it back into local time with a suffix. Comparison, hashing and aggregates go by
// the instant alone, while field functions use the local clock. Many inputs therefore fall on
// different days locally and in UTC, so that using the wrong one changes the result.
constexpr int64_t US_H = 3600000000LL;

// Runs a routine as the server does, with an argument array and a result cell that starts zeroed.
// The array has four slots, so a call may pass at most four inputs.
OMVar call(BuiltinFn f, std::initializer_list<OMVar> in) {
    OMVar args[4];
    int n = 0;
    for (const OMVar& v : in) args[n++] = v;
    OMVar r{};
    f(args, &r);
    return r;
}
std::string text_of(const OMVar& v) { return std::string(static_cast<const char*>(var_data(&v)), var_len(&v)); }
// A value from its instant (UTC fields) and zone.
OMVar dtz(int64_t instant, int16_t zone) {
    // Instant in bytes 0 to 7, zone in bytes 8 and 9, both in host byte order. Building the bytes
    // directly gives extreme values, such as an instant of INT64_MAX, without going through the
    // text reader.
    uint8_t b[10];
    memcpy(b, &instant, 8);
    memcpy(b + 8, &zone, 2);
    return cell_bytes(b, 10);
}
// Reads the first eight bytes without a null check, so the cell must hold a value. The memcpy
// avoids relying on the alignment of the data.
int64_t instant_of(const OMVar& v) {
    int64_t x;
    memcpy(&x, var_data(&v), 8);
    return x;
}
int16_t zone_of(const OMVar& v) {
    int16_t z;
    memcpy(&z, static_cast<const uint8_t*>(var_data(&v)) + 8, 2);
    return z;
}
bool is_null(const OMVar& v) { return var_is_null(&v); }
OMVar tsz(const char* text) { return call(str_to_timestampz, {cell_str(text)}); }

// Takes seconds, although a value stores its zone in minutes: 8 * 3600 here becomes 480 there. The
// member initialiser saves the global before the constructor body overwrites it, and the
// destructor restores it even when an ASSERT leaves the test early.
struct ServerZone {  // the server's zone for one test
    int saved = g_sys_timez;
    explicit ServerZone(int secs) { g_sys_timez = secs; }
    ~ServerZone() { g_sys_timez = saved; }
};

TEST(DtzText, ReadsZoneOrTakesServersAndPrintsSuffix) {
    ServerZone z(8 * 3600);
    // The instant is the written clock less the zone: 10:00 at +05:30 is 04:30 UTC, and 10:00 at
    // -05:30 is 15:30 UTC. Without a zone the server's +08:00 applies, giving 02:00 UTC. A zero
    // offset prints as -00:00, even when it was read as +00:00.
    struct {
        const char* text;
        int64_t instant;
        int16_t zone;
        const char* printed;
    } cases[] = {
        {"2024-01-01 10:00:00 +05:30", dt_of(2024, 1, 1, 4, 30), 330, "2024-01-01 10:00:00+05:30"},
        {"2024-01-01 10:00:00", dt_of(2024, 1, 1, 2), 480, "2024-01-01 10:00:00+08:00"},
        {"2024-01-01 10:00:00 +00:00", dt_of(2024, 1, 1, 10), 0, "2024-01-01 10:00:00-00:00"},
        {"2024-01-01 10:00:00 -05:30", dt_of(2024, 1, 1, 15, 30), -330, "2024-01-01 10:00:00-05:30"},
    };
    for (const auto& c : cases) {
        OMVar v = tsz(c.text);
        ASSERT_EQ(var_len(&v), 10u) << c.text;
        EXPECT_EQ(instant_of(v), c.instant) << c.text;
        EXPECT_EQ(zone_of(v), c.zone) << c.text;
        EXPECT_EQ(text_of(call(datetimez_to_char, {v})), c.printed) << c.text;
        OMVar s{};
        dtz_to_str(&v, -1, &s);
        EXPECT_EQ(text_of(s), c.printed) << c.text;
        char buf[DTZ_TEXT_BUF];
        dtz2s(static_cast<const char*>(var_data(&v)), buf, "YYYY-MM-DD HH24:MI");
        // The format has no seconds and no zone, yet the suffix is still appended. The expected
        // text joins the first 16 characters with those from index 19, for example 2024-01-01
        // 10:00+05:30.
        EXPECT_EQ(std::string(buf), std::string(c.printed).substr(0, 16) + (c.printed + 19)) << c.text;
    }
    // the typed literals and the converter
    OMVar from = cell_str("  DATETIME '2024-01-01 10:00:00 +05:30' "), to{};
    str_to_dtz(&from, -1, &to);
    EXPECT_EQ(instant_of(to), dt_of(2024, 1, 1, 4, 30));
    from = cell_str("timestamp '2024-01-01 10:00:00'");
    str_to_dtz(&from, -1, &to);
    EXPECT_EQ(zone_of(to), 480);
    EXPECT_TRUE(is_null(tsz("")));
    std::string long_text = "2024-01-01 10:00:00 +05:30" + std::string(23, ' ');  // 49 bytes
    // The text is valid apart from its length: 26 characters and 23 trailing spaces. It gets 607,
    // distinct from the 608 of a malformed date.
    EXPECT_EQ(raised([&] { tsz(long_text.c_str()); }), 607);
    EXPECT_EQ(raised([&] { tsz("2024-13-01 10:00:00"); }), 608);
    from = cell_str("DATETIME '2024-01-01 10:00:00' x");
    EXPECT_EQ(raised([&] { str_to_dtz(&from, -1, &to); }), 608);
    OMVar f = call(str_to_timestampz_str, {cell_str("01/02/2024 10"), cell_str("MM/DD/YYYY HH24")});
    // 10:00 on January 2nd is read in the server's zone, so the instant is 02:00 UTC.
    EXPECT_EQ(instant_of(f), dt_of(2024, 1, 2, 2));
    EXPECT_EQ(text_of(call(datetimez_date_format, {tsz("2024-01-02 03:00:00 +01:00"), cell_str("%Y/%m/%d %H")})),
              "2024/01/02 03+01:00");
}

TEST(DtzOrder, InstantsCompareHashAndSortMissingFirst) {
    // Both are 02:00 UTC, 10 less 8 and 3 less 1, but their zone bytes differ.
    OMVar a = tsz("2024-01-01 10:00:00 +08:00"), b = tsz("2024-01-01 03:00:00 +01:00");
    OMVar later = tsz("2024-01-01 10:00:01 +08:00");
    EXPECT_EQ(call(datetimez_e_cmp, {a, b}).val.i4, 1);
    EXPECT_EQ(call(datetimez_ne_cmp, {a, b}).val.i4, 0);
    EXPECT_EQ(call(datetimez_l_cmp, {a, later}).val.i4, 1);
    EXPECT_EQ(call(datetimez_ge_cmp, {a, later}).val.i4, 0);
    // The digits say whether the lower and upper bounds are included. Since a equals b, it passes
    // with 11 and fails with 01, where the lower bound is excluded.
    EXPECT_EQ(call(datetimez_between11, {a, b, b}).val.i4, 1);
    EXPECT_EQ(call(datetimez_between01, {a, b, later}).val.i4, 0);
    EXPECT_EQ(call(datetimez_e_cmp, {a, cell_null()}).val.i4, -1);  // unknown
    // The two differences disagree on purpose: the subtraction uses instants and gives 0, while
    // the time difference uses wall clocks, 10:00 less 03:00.
    EXPECT_EQ(call(datetimez_sub, {a, b}).val.i8, 0);
    EXPECT_EQ(call(datetimez_timediff, {a, b}).val.i8, 7 * US_H);
    EXPECT_EQ(datetimez_cmp(var_data(&a), 10, var_data(&b), 10), 0);
    // hashed sets and joins match one instant written in two zones
    EXPECT_EQ(value_hash(TYPE_DTZ, &a), value_hash(TYPE_DTZ, &b));
    // Equality has to agree with the hash above, or a hashed set would keep one instant twice.
    EXPECT_TRUE(value_equal(TYPE_DTZ, &a, &b));
    EXPECT_FALSE(value_equal(TYPE_DTZ, &a, &later));
    EXPECT_EQ(datetimez_cmp(var_data(&a), 10, var_data(&later), 10), -1);
    // missing values first here, last for DATE and DATETIME
    EXPECT_EQ(datetimez_cmp(nullptr, 0, var_data(&a), 10), -1);
    EXPECT_EQ(datetimez_cmp(var_data(&a), 10, nullptr, 0), 1);
    EXPECT_EQ(datetimez_cmp(nullptr, 0, nullptr, 0), 0);
    int64_t d = 0;
    int32_t day = 0;
    EXPECT_EQ(datetime_cmp(nullptr, 0, &d, 8), 1);
    EXPECT_EQ(date_cmp(nullptr, 0, &day, 4), 1);
}

TEST(DtzAggregate, MinMaxMergeKeepTheChosenZone) {
    OMVar early = tsz("2024-01-01 10:00:00 +08:00"), same = tsz("2024-01-01 03:00:00 +01:00"),
          late = tsz("2024-01-01 05:00:00 -03:00");
    uint8_t s1[11], s2[11], s3[11];
    datetimez_max_ini(s1);
    datetimez_max_ini(s2);
    datetimez_max_ini(s3);
    datetimez_max(s1, &early);
    datetimez_max(s1, &same);  // equal instant: the first stays
    datetimez_max(s2, &late);
    // The late value is 08:00 UTC and beats 02:00 UTC, although its wall clock of 05:00 is earlier
    // than 10:00. Its zone of -180 minutes must come along with the instant.
    datetimez_max_merge(s1, s2);
    datetimez_max_merge(s1, s3);  // nothing seen there
    OMVar r{};
    datetimez_max_result(s1, &r);
    EXPECT_EQ(instant_of(r), instant_of(late));
    EXPECT_EQ(zone_of(r), -180);
    datetimez_min_ini(s1);
    datetimez_min(s1, &late);
    datetimez_min(s1, &early);
    // Ties with the value already held, so the zone stays 480 and does not become 60.
    datetimez_min(s1, &same);
    datetimez_min_result(s1, &r);
    EXPECT_EQ(zone_of(r), 480);
    datetimez_min_ini(s3);
    datetimez_min_result(s3, &r);
    EXPECT_TRUE(var_is_null(&r));
}

TEST(DtzFunctions, WallClockAndInstantOperations) {
    // The instant is 2023-12-31 17:00 UTC. Working on UTC fields, NEXT_DAY would find January 1st
    // and LAST_DAY would stay in December.
    OMVar mon = tsz("2024-01-01 01:00:00 +08:00");  // a local Monday, a UTC Sunday
    struct {
        const char* what;
        OMVar got;
        const char* want;
    } cases[] = {
        {"NEXT_DAY by name", call(datetimez_next_day_str, {mon, cell_str("Monday")}), "2024-01-08 01:00:00+08:00"},
        {"NEXT_DAY by number", call(datetimez_next_day_int, {mon, cell_i4(2)}), "2024-01-08 01:00:00+08:00"},
        {"TRUNC to the day", call(datetimez_trunc_str, {tsz("2024-05-17 15:30:00 +08:00"), cell_str("DD")}),
         "2024-05-17 00:00:00+08:00"},
        {"LAST_DAY", call(datetimez_last_day, {mon}), "2024-01-31 01:00:00+08:00"},
        {"ADD_MONTHS local", call(datetimez_add_months, {tsz("2024-01-31 01:00:00 +08:00"), cell_i4(1)}),
         "2024-02-29 01:00:00+08:00"},
        {"+ hours moves the instant", call(datetimez_add_tlh, {mon, cell_i4(24)}), "2024-01-02 01:00:00+08:00"},
        // 2024-03-30 17:00 UTC less a month is 2024-02-29 17:00 UTC, a local March 1st
        {"- year-month on UTC fields", call(datetimez_sub_tlym, {tsz("2024-03-31 01:00:00 +08:00"), cell_i4(1)}),
         "2024-03-01 01:00:00+08:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(call(datetimez_to_char, {c.got})), c.want) << c.what;
    // Index 2 is the TRUNC row, so reordering the table breaks this check. Local midnight on May
    // 17th is 16:00 UTC on the 16th.
    EXPECT_EQ(instant_of(cases[2].got), dt_of(2024, 5, 16, 16));
    // the field functions read the wall clock
    EXPECT_EQ(call(datetimez_hour, {mon}).val.i4, 1);
    EXPECT_EQ(call(datetimez_day, {mon}).val.i4, 1);
    EXPECT_EQ(call(datetimez_getdate, {mon}).val.i4, day_of(2024, 1, 1));
    // The values are one hour apart and share a UTC date, 16:30 and 15:30 on January 1st, so the
    // result of 1 can only come from the local dates.
    EXPECT_EQ(call(datetimez_datediff, {tsz("2024-01-02 00:30:00 +08:00"), tsz("2024-01-01 23:30:00 +08:00")}).val.i4,
              1);
    OMVar ts = call(int_timestampadd_int_datetimez, {cell_i4(4), cell_i4(1), mon});  // DAY
    EXPECT_EQ(zone_of(ts), 480);
    EXPECT_EQ(call(int_timestampdiff_datetimez_datetimez, {cell_i4(4), mon, ts}).val.i8, 1);
    EXPECT_TRUE(is_null(call(datetimez_hour, {cell_null()})));
}

TEST(DtzRange, OverflowRaises73AndBinaryMustBeTenBytes) {
    OMVar v = tsz("2024-01-01 01:00:00 +08:00");
    EXPECT_EQ(raised([&] { call(datetimez_add_tlds, {v, cell_i8(INT64_MAX)}); }), 73);
    EXPECT_EQ(raised([&] { call(datetimez_add_tlym, {v, cell_i4(1300000)}); }), 73);
    // INT64_MAX less -1 is one past the 64-bit range.
    EXPECT_EQ(raised([&] { call(datetimez_sub, {dtz(INT64_MAX, 0), dtz(-1, 0)}); }), 73);
    // The instant itself fits, but adding 899 minutes to reach the local clock does not.
    EXPECT_EQ(raised([&] { call(datetimez_hour, {dtz(INT64_MAX, 899)}); }), 73);
    OMVar r{};
    // Eight bytes would be an instant without a zone, and eleven are one too many. Empty input
    // raises as well and does not turn into NULL.
    for (uint32_t n : {0u, 8u, 11u}) {
        OMVar b = cell_bytes("abcdefghijk", n);
        EXPECT_EQ(raised([&] { bin_to_dtz(&b, -1, &r); }), 71) << n;
    }
    OMVar b = cell_bytes(var_data(&v), 10);
    bin_to_dtz(&b, -1, &r);
    EXPECT_EQ(instant_of(r), instant_of(v));
    // From here a DATETIME, which has no zone, takes this one: 10:00 at -05:30 is 15:30 UTC.
    ServerZone z(-5 * 3600 - 1800);
    OMVar dt = cdt(2024, 1, 1, 10);
    dt_to_dtz(&dt, -1, &r);
    EXPECT_EQ(instant_of(r), dt_of(2024, 1, 1, 15, 30));
    EXPECT_EQ(zone_of(r), -330);
}

TEST(DtzWire, TypedKeepsMicrosecondsTextHasSuffix) {
    OMVar v = dtz(-1, -330);
    // A length of 10, then both parts with the high byte first: -1 is eight FF bytes and -330 is
    // FEB6.
    EXPECT_EQ(hex(wire(datetimez_output, v, false)), "00 00 00 0A FF FF FF FF FF FF FF FF FE B6");
    EXPECT_EQ(hex(wire(datetimez_output, cell_null(), false)), "00 00 00 00");
    // The fraction .25 is printed with three digits. The check skips the four-byte length in front
    // of the text.
    std::string t = wire(datetimez_output, tsz("2024-01-02 03:04:05.25 +05:30"), true);
    EXPECT_EQ(t.substr(4), "2024-01-02 03:04:05.250+05:30");
}

// The months of a difference cast to a year-month interval come from the UTC fields: the
// local 2024-03-01 01:00 +08:00 is still February in UTC.
TEST(DtzArith, MonthsBetweenByUtcFields) {
    OMVar march_local = tsz("2024-03-01 01:00:00 +08:00");
    OMVar feb = tsz("2024-02-15 00:00:00 +00:00");
    OMVar r = call(dtz_sub_dtz_ym, {march_local, feb});
    // The instant is 2024-02-29 17:00 UTC, the same UTC month as the other operand.
    EXPECT_EQ(r.val.i4, 0);
    r = call(dtz_sub_dtz_ym, {tsz("2024-03-01 09:00:00 +08:00"), feb});
    // Now 01:00 UTC on March 1st. Only 15 days have passed, so the count comes from the year and
    // month fields and not from full months elapsed.
    EXPECT_EQ(r.val.i4, 1);
    r = call(dtz_sub_dtz_ym, {feb, tsz("2023-01-31 23:00:00 -05:00")});  // 2023-02-01 04:00 UTC
    // The local January date would give 13.
    EXPECT_EQ(r.val.i4, 12);
    EXPECT_TRUE(is_null(call(dtz_sub_dtz_ym, {feb, cell_null()})));
}

}  // namespace
