// test_numeric_fmt.cpp: TO_CHAR(NUMERIC, format): the format elements, '#' overflow
// after rounding, fill mode and the refused formats.
#include <gtest/gtest.h>

#include <string>

#include "numeric_test_util.h"
#include "registry_routines.h"

using namespace numtest;

namespace {

// Formats NUMERIC values through numeric_to_str2 and compares the exact text, blanks included.
// to_char() builds the argument cells, turning null pointers into NULL cells, and catches a raise.
// Callers that expect an error pass a pointer for its code; for the others a raise fails the test.
std::string to_char(const char* value, const char* format, int* error = nullptr) {
    OMVar args[2] = {value ? cell_num(value) : cell_null(), format ? cell_str(format) : cell_null()};
    OMVar res{};
    int err = raised([&] { numeric_to_str2(args, &res); });
    if (error) *error = err;
    else EXPECT_EQ(err, 0) << value << " / " << format;
    return err ? "" : str_text(res);
}

// Digits beyond the format are rounded, unlike in the conversions, which cut them: -1234.567 with
// two places gives -1,234.57. A value too wide gives one '#' for each character of the rounded
// number, so 9.96 becomes 10.0 and prints four.
TEST(NumericFormat, ExampleTable) {
    struct C {
        const char* value;
        const char* format;
        std::string out;
    } cases[] = {
        {"1234.5", "9,999.99", "1,234.50"},
        {"12", "0999", "0012"},
        {"12", "9099", " 012"},
        {"-12", "999", " -12"},
        {"12", "S999", " +12"},
        {"12", "999S", " 12+"},
        {"5", "$999", "  $5"},
        {"0.5", "9.99", "0.50"},
        {"12345", "999", "#####"},
        {"1.5", "9.9", "1.5"},
        {"1.5", "FM9999.99", "1.50"},
        // further cases
        {"-5", "9", "-5"},
        {"9.96", "9.9", "####"},  // rounded to 10.0 before the width test
        {"0.5", "", "#"},         // no digit positions
        {"-1234.567", "9G999D99", "-1,234.57"},
        {"-12", "S999", " -12"},
        {"-12", "999S", " 12-"},
        {"12", "0,999", "0,012"},
        {"7", "B99", " 7"},
        {"3.14159", "9.9 9", "3.1 4"},
        {"1234567", "9,999,999", "1,234,567"},
    };
    for (const C& c : cases) EXPECT_EQ(to_char(c.value, c.format), c.out) << c.value << " / '" << c.format << "'";
    // A NULL format acts like the empty one, whereas a NULL value makes the result NULL.
    EXPECT_EQ(to_char("0.5", nullptr), "#");
    OMVar args[2] = {cell_null(), cell_str("999")}, res{};
    numeric_to_str2(args, &res);
    EXPECT_TRUE(var_is_null(&res));
}

TEST(NumericFormat, RefusedFormats) {
    // Among the refused are a point without digits on both sides, a comma after the point,
    // repeated signs and lower-case elements.
    const char* bad[] = {"9.", ".99", "9.9.9", "$$9", "9S9", "SS9", "9.9,9", "fm999", "9g999", "F99", "9x", "M9"};
    for (const char* f : bad) {
        int err = 0;
        to_char("1", f, &err);
        EXPECT_EQ(err, 387) << "'" << f << "'";
    }
    // judged on the first 47 bytes: a bad byte at position 48 is never seen
    std::string long_fmt(47, '9');
    EXPECT_EQ(to_char("12", (long_fmt + "x").c_str()).size(), 47u);
    int err = 0;
    // Here the bad byte is the 47th, the last one judged, so the format is refused.
    to_char("12", (std::string(46, '9') + "x").c_str(), &err);
    EXPECT_EQ(err, 387);
}

TEST(NumericFormat, LongestResultsFit) {
    // the widest '#' run: 38 integer digits and 46 fraction positions
    std::string fmt = "9." + std::string(45, '9');
    std::string out = to_char("99999999999999999999999999999999999999", fmt.c_str());
    EXPECT_EQ(out, std::string(38 + 45 + 1, '#'));
    // One sign and 44 zeros give 44 digit positions: 43 leading zeros and the 1, with the minus
    // printed where S stands.
    std::string zeros = "$" + std::string(44, '0') + "S";
    out = to_char("-1", zeros.c_str());
    EXPECT_EQ(out, "$" + std::string(43, '0') + "1-");
}

}  // namespace
