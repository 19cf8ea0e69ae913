// test_zone_text.cpp: the zone texts of the server's and the sessions' time zones: the
// grammar (GMT, blanks, a sign, two-digit hours and minutes, -779..899 minutes) and the
// offset in seconds.
#include <gtest/gtest.h>

#include "intreal_test_util.h"
#include "types/datetime/date_types.h"

using namespace irtest;

namespace {

TEST(ZoneText, GrammarAndRange) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"GMT+08:00", true},     {"gmt -05:30 ", true}, {"GMT+14:59", true},   {"GMT-12:59", true},
        {"GMT+05:75", true},     {"GMT", false},        {"+08:00", false},     {"GMT+8:00", false},
        {"GMT+08:00:00", false}, {"GMT+15:00", false},  {"GMT-13:00", false},  {"", false},
        {"GMT 08:00", false},    {"GMT+08 :00", false}, {"GMT+08:00x", false}, {"GMT\t+08:00", false},
        {"UTC+08:00", false},    {"GMT+0a:00", false},
    };
    for (const Case& c : cases) EXPECT_EQ(check_timez(c.text), c.valid) << c.text;
    EXPECT_FALSE(check_timez(nullptr));
}

TEST(ZoneText, OffsetInSeconds) {
    EXPECT_EQ(timez2sec("GMT-05:30"), -19800);
    EXPECT_EQ(timez2sec("GMT+08:00"), 28800);
    EXPECT_EQ(timez2sec("gmt +00:00  "), 0);
    EXPECT_EQ(timez2sec("GMT+05:75"), 375 * 60);
    EXPECT_EQ(raised([] { timez2sec("GMT+15:00"); }), 155);
    EXPECT_EQ(raised([] { timez2sec(nullptr); }), 155);
}

}  // namespace
