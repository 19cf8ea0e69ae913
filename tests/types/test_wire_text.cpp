// test_wire_text.cpp: the client's text of a typed date, time or interval value is what a
// session with RESULT=CHAR receives for the same value: each value goes through its
// type's wire writer in both modes and dt_wire_text of the typed bytes must give the text.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "date_test_util.h"
#include "intreal_test_util.h"
#include "registry_setup.h"
#include "types/datetime/calendar.h"
#include "types/datetime/wire_text.h"
#include "types/value.h"

namespace {
using namespace dttest;
using namespace irtest;

OMVar cell_dtz(int64_t instant, int16_t zone) {
    uint8_t b[10];
    memcpy(b, &instant, 8);
    memcpy(b + 8, &zone, 2);
    return cell_bytes(b, 10);
}
// The payload of one sent value (after its 4-byte length).
std::string payload(const std::string& sent) { return sent.size() >= 4 ? sent.substr(4) : ""; }

TEST(WireText, TypedBytesReadAsTheResultCharText) {
    ensure_type_registry();
    struct Case {
        TypeID type;
        OMVar v;
        const char* text;  // the RESULT=CHAR text
    } cases[] = {
        {TYPE_DATE, cd(2020, 1, 2), "2020-01-02"},
        {TYPE_DATE, cd(1969, 12, 31), "1969-12-31"},
        {TYPE_DATE, cd(0, 3, 1), "0001-03-01 BC"},
        {TYPE_DATE, cd(9999, 12, 31), "9999-12-31"},
        {TYPE_DT, cdt(2020, 1, 2, 3, 4, 5, 250000), "2020-01-02 03:04:05.250"},
        {TYPE_DT, cell_i8(-1), "1969-12-31 23:59:59.999"},
        {TYPE_DT, cdt(2026, 12, 15, 0, 0, 0, 999), "2026-12-15 00:00:00.000"},
        {TYPE_DT, cdt(-43, 3, 15, 12), "0044-03-15 12:00:00.000 BC"},
        {TYPE_TIME, cell_i4(0), "00:00:00"},
        {TYPE_TIME, cell_i4(45005250), "12:30:5.250000"},
        {TYPE_TIMEZ, cell_tz(3600000, 330), "06:30:00+05:30"},
        {TYPE_TIMEZ, cell_tz(0, -480), "16:00:00-08:00"},
        {TYPE_DTZ, cell_dtz(dt_of(2024, 1, 1, 21, 34, 5, 250000), 330), "2024-01-02 03:04:05.250+05:30"},
        {TYPE_DTZ, cell_dtz(dt_of(2024, 1, 2), 0), "2024-01-02 00:00:00.000-00:00"},
        {TYPE_Y, cell_i4(-3), "-3"},
        {TYPE_Y2M, cell_i4(-5), "-0-05"},
        {TYPE_MON, cell_i4(14), "14"},
        {TYPE_D, cell_i4(348), "348"},
        {TYPE_D2H, cell_i4(49), "2 01"},
        {TYPE_H, cell_i4(-7), "-7"},
        {TYPE_D2M, cell_i4(1501), "1 01:01"},
        {TYPE_H2M, cell_i4(61), "01:01"},
        {TYPE_MI, cell_i4(90), "90"},
        {TYPE_D2S, cell_i8(348 * 86400000000LL), "348 00:00:00"},
        {TYPE_H2S, cell_i8(-3661500000LL), "-01:01:01.5"},
        {TYPE_M2S, cell_i8(61000001LL), "01:01.000001"},
        {TYPE_S, cell_i8(-1500000LL), "-1.5"},
    };
    for (const Case& c : cases) {
        TType* t = get_sys_type(c.type);
        ASSERT_NE(t, nullptr) << c.type;
        std::string typed = payload(wire(t->output, c.v, false));
        std::string text = payload(wire(t->output, c.v, true));
        EXPECT_EQ(text, c.text);
        char out[DT_WIRE_TEXT_BUF];
        int n = dt_wire_text(uint32_t(c.type), reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), out);
        ASSERT_GE(n, 0) << c.text;
        EXPECT_EQ(std::string(out, size_t(n)), text) << c.text;
        EXPECT_EQ(std::string(out), text) << "NUL-terminated: " << c.text;
    }
}

// What the client cannot read answers -1 and raises nothing: a length that is not the
// type's, a type without a date or interval form, a day or instant past the calendar.
TEST(WireText, UnreadableValuesAnswerMinusOne) {
    auto be = [](uint64_t v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; i--) s += char(uint8_t(v >> (8 * i)));
        return s;
    };
    struct Case {
        uint32_t type;
        std::string bytes;
    } cases[] = {
        {TYPE_DATE, be(1, 8)},
        {TYPE_DT, be(1, 4)},
        {TYPE_TIMEZ, be(1, 4)},
        {TYPE_DTZ, be(1, 8)},
        {TYPE_D2S, be(1, 4)},
        {TYPE_Y, be(1, 8)},
        {TYPE_R8, be(1, 8)},
        {TYPE_CHAR, "2020-01-02"},
        {TYPE_DATE, be(uint32_t(CAL_MAX_DATE + 1), 4)},
        {TYPE_DATE, be(uint32_t(CAL_MIN_DATE - 1), 4)},
        {TYPE_DT, be(uint64_t(INT64_MAX), 8)},
        {TYPE_DT, be(uint64_t(INT64_MIN), 8)},
        {TYPE_DTZ, be(uint64_t(INT64_MAX), 8) + be(899, 2)},
    };
    for (const Case& c : cases) {
        char out[DT_WIRE_TEXT_BUF];
        EXPECT_EQ(dt_wire_text(c.type, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), out), -1)
            << c.type << " of " << c.bytes.size() << " bytes";
    }
}

}  // namespace
