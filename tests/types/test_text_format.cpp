// test_text_format.cpp: the bounded formatter, the integer/decimal parsers, the number
// printers and the Latin-1 tables they classify characters with.
// Cases are tables: each row names the behaviour it pins down.
#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/base/memctx.h"
#include "core/latin1.h"
#include "core/base/text_format.h"

namespace {

// ---- om_snprintf / om_vsnprintf

struct FmtCase {
    const char* what;
    // The loop checks the byte at index n of a 64-byte buffer, so a new row must keep n below 64.
    size_t n;                               // buffer size given to the formatter
    std::function<int(char*, size_t)> run;  // calls om_snprintf with its arguments
    const char* expect;
};

// The return value is the number of characters really written, not the length the full text would
// have had as with the standard snprintf. "%s" of ten digits with n = 6 keeps five of them plus
// the NUL and returns 5. Strings and plain text are cut at the limit, but a number that does not
// fit is left out whole and ends the output: "ab%dXY" with 12345 and n = 6 stops at "ab", without
// going on to "XY".
TEST(TextFormat, FormatterConversionsAndLimits) {
    const FmtCase cases[] = {
        {"empty format", 16, [](char* b, size_t n) { return om_snprintf(b, n, ""); }, ""},
        {"plain text", 16, [](char* b, size_t n) { return om_snprintf(b, n, "abc"); }, "abc"},
        {"%s cut at the room left", 6, [](char* b, size_t n) { return om_snprintf(b, n, "%s", "0123456789"); },
         "01234"},
        {"plain text cut at the room left", 4, [](char* b, size_t n) { return om_snprintf(b, n, "abcdef"); }, "abc"},
        {"n = 1 leaves only the NUL", 1, [](char* b, size_t n) { return om_snprintf(b, n, "abc%d", 1); }, ""},
        {"%5d pads with blanks", 16, [](char* b, size_t n) { return om_snprintf(b, n, "%5d", 42); }, "   42"},
        {"%05d puts zeros after the sign", 16, [](char* b, size_t n) { return om_snprintf(b, n, "%05d", -42); },
         "-0042"},
        {"%5d of a negative pads before the sign", 16, [](char* b, size_t n) { return om_snprintf(b, n, "%5d", -42); },
         "  -42"},
        {"'-' is ignored: right-justified", 16, [](char* b, size_t n) { return om_snprintf(b, n, "%-5d|", 42); },
         "   42|"},
        {"%*d takes the width from an argument", 16, [](char* b, size_t n) { return om_snprintf(b, n, "%*d", 4, 7); },
         "   7"},
        {"width shorter than the number", 16, [](char* b, size_t n) { return om_snprintf(b, n, "%2d", 12345); },
         "12345"},
        {"%x of -1", 16, [](char* b, size_t n) { return om_snprintf(b, n, "%x", -1); }, "ffffffff"},
        {"%u of -1", 16, [](char* b, size_t n) { return om_snprintf(b, n, "%u", -1); }, "4294967295"},
        {"%d of INT_MIN", 16, [](char* b, size_t n) { return om_snprintf(b, n, "%d", INT_MIN); }, "-2147483648"},
        {"%ld of INT64_MIN, all 20 characters", 32,
         [](char* b, size_t n) { return om_snprintf(b, n, "%ld", (long)INT64_MIN); }, "-9223372036854775808"},
        {"%lld is the same 64-bit conversion", 32,
         [](char* b, size_t n) { return om_snprintf(b, n, "%lld|", (long long)INT64_MIN); }, "-9223372036854775808|"},
        {"%lu and %llx of 2^64 - 1", 48,
         [](char* b, size_t n) {
             // The casts matter because variadic arguments carry no type: each value must have the
             // width that its conversion reads. 2^64 - 1 gives 20 decimal and 16 hex digits, so
             // with the blank the text needs 37 characters plus the NUL.
             return om_snprintf(b, n, "%lu %llx", (unsigned long)UINT64_MAX, (unsigned long long)UINT64_MAX);
         },
         "18446744073709551615 ffffffffffffffff"},
        {"%08lx", 32, [](char* b, size_t n) { return om_snprintf(b, n, "%08lx", 0xabcUL); }, "00000abc"},
        {"%s of a null pointer", 16, [](char* b, size_t n) { return om_snprintf(b, n, "%s", (const char*)nullptr); },
         "(null)"},
        {"%.3s and %.*s limit the string", 16,
         [](char* b, size_t n) { return om_snprintf(b, n, "%.3s|%.*s", "abcdef", 2, "xyz"); }, "abc|xy"},
        {"%s ignores the width", 16, [](char* b, size_t n) { return om_snprintf(b, n, "%8s", "ab"); }, "ab"},
        {"%c", 16, [](char* b, size_t n) { return om_snprintf(b, n, "<%c>", 'Z'); }, "<Z>"},
        {"%% prints one %", 16, [](char* b, size_t n) { return om_snprintf(b, n, "100%%"); }, "100%"},
        {"%q prints % and drops the q, taking no argument", 16,
         [](char* b, size_t n) { return om_snprintf(b, n, "a%qb%d", 5); }, "a%b5"},
        {"a format ending inside a conversion", 16, [](char* b, size_t n) { return om_snprintf(b, n, "50%"); }, "50%"},
        {"a number that does not fit ends the text", 6,
         [](char* b, size_t n) { return om_snprintf(b, n, "ab%dXY", 12345); }, "ab"},
        {"a width is cut to the room left", 6, [](char* b, size_t n) { return om_snprintf(b, n, "a%8d", 7); }, "a   7"},
        {"zero padding cut to the room left keeps the sign", 5,
         [](char* b, size_t n) { return om_snprintf(b, n, "%08d", -5); }, "-005"},
        {"%c at a full buffer stops", 2, [](char* b, size_t n) { return om_snprintf(b, n, "a%cb", 'x'); }, "a"},
        {"%p needs 16 bytes of room", 12, [](char* b, size_t n) { return om_snprintf(b, n, "p=%p", (void*)0x1234); },
         "p="},
    };
    for (const FmtCase& c : cases) {
        char buf[64];
        // The buffer starts out full of '#', so a missing NUL or a stray write shows up instead of
        // being hidden by zero bytes.
        memset(buf, '#', sizeof buf);
        int len = c.run(buf, c.n);
        EXPECT_STREQ(buf, c.expect) << c.what;
        // The length is compared with the expected text, not with the buffer, so a cut result must
        // also report its cut length.
        EXPECT_EQ(len, (int)strlen(c.expect)) << c.what;
        // Index n is the first byte the formatter may not touch. The largest n in the table is 48,
        // which leaves this read inside the array.
        EXPECT_EQ(buf[c.n], '#') << c.what << ": wrote past n bytes";
    }
}

// The address changes from run to run and its spelling depends on the platform, so the expected
// text comes from the C library instead of a literal.
TEST(TextFormat, PointerUsesTheSystemForm) {
    int x = 0;
    // The table above shows "%p" being dropped when too little room is left; 40 bytes keep that
    // limit out of this test.
    char want[40], got[40];
    snprintf(want, sizeof want, "%p", (void*)&x);
    EXPECT_EQ(om_snprintf(got, sizeof got, "%p", (void*)&x), (int)strlen(want));
    EXPECT_STREQ(got, want);
}

// With n = 0 there is no room even for the NUL, so the single byte must survive. This differs from
// n = 1, where an empty string is written.
TEST(TextFormat, ZeroSizeWritesNothing) {
    char c = '#';
    EXPECT_EQ(om_snprintf(&c, 0, "abc"), 0);
    EXPECT_EQ(c, '#');
}

// ---- om_compute_vslen and tstr_format

int measure(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The measuring function takes a va_list, so this wrapper turns a plain argument list into
    // one. The list is walked once and closed before returning; a second walk would need a fresh
    // va_start.
    int n = om_compute_vslen(fmt, ap);
    va_end(ap);
    return n;
}

// The result is an upper bound for sizing a buffer, not the exact length: an integer counts a flat
// 32 even when its value is 1, while a string counts its real length.
TEST(TextFormat, MeasureCountsEachConversion) {
    // 2 plain + 32 (%d) + 3 (%s) + 2 (%c) + 1 (%%) + 32 (%lx) + 6 (null %s) + 1 (%q)
    EXPECT_EQ(measure("ab%d%s%c%%%lx%s%q", 1, "xyz", 'c', 5L, (const char*)nullptr), 79);
    // An empty format measures 0, so the count does not include the terminating NUL; whoever
    // allocates from it has to add that byte.
    EXPECT_EQ(measure(""), 0);
    // '*' widths and precisions consume their arguments before the value.
    EXPECT_EQ(measure("%*d%.*s", 3, 9, 2, "abcdef"), 32 + 2);
    // A width beyond 32 is padding the formatter writes: the bound must cover it.
    EXPECT_EQ(measure("%40d", 1), 40);
}

// Checks text, owner and size of allocated results. The block belongs to the memory context that
// is current at the time of the call, and the caller gives it back with mc_free.
TEST(TextFormat, TstrFormatAllocatesFromTheCurrentContext) {
    char* s = tstr_format("%s-%05d-%x", "abc", -42, 255u);
    // The doubled '-' is right: the first comes from the format, the second is the sign of -42,
    // which "%05d" places before its zeros.
    EXPECT_STREQ(s, "abc--0042-ff");
    EXPECT_EQ(mc_owner(s), curr_mem());

    // A 1000-character argument makes the allocation depend on the arguments and not on the length
    // of the format, which is only 8 characters.
    std::string big(1000, 'q');
    char* t = tstr_format("[%s]%40d", big.c_str(), 7);
    // 1000 characters of text, 2 brackets and a 40-wide number give 1042.
    EXPECT_EQ(strlen(t), 1000u + 2 + 40);
    // Only the first 1002 bytes are compared here; the remaining 40 are the padded 7, already
    // covered by the length check.
    EXPECT_EQ(std::string(t, 1002), "[" + big + "]");

    // An empty result is still a real string that has to be freed, not a null pointer.
    char* e = tstr_format("");
    EXPECT_STREQ(e, "");
    mc_free(s);
    mc_free(t);
    mc_free(e);
}

// ---- om_strtol / om_strtoul

struct StrtolCase {
    const char* text;
    int base;
    // Typed long although the function keeps its results within 32 bits; the expected limits are
    // therefore 2147483647 and -2147483648.
    long expect;
    int end_off;  // *end - text
    int err;      // errno after the call (0: untouched)
};

// Out-of-range text is clamped to the 32-bit limits with ERANGE, and the end pointer still moves
// past all the digits. Text without a usable number gives 0 with EDOM and leaves the end at the
// very start, before skipped blanks or a sign: "   " and "+" both report offset 0. The limits
// themselves are accepted, so 2147483647 sets no error and 2147483648 does.
TEST(TextFormat, Strtol) {
    const StrtolCase cases[] = {
        {"  -12abc", 10, -12, 5, 0},
        {"0x1F", 0, 31, 4, 0},
        {"017", 0, 15, 3, 0},
        {"0", 0, 0, 1, 0},
        {"0x", 0, 0, 0, EDOM},  // nothing after the prefix
        {"0xff", 16, 255, 4, 0},
        {"0Xff", 16, 255, 4, 0},
        {"ff", 16, 255, 2, 0},
        {"zZ", 36, 35 * 36 + 35, 2, 0},
        {"19", 8, 1, 1, 0},    // 9 is not an octal digit
        {"12", 1, 12, 2, 0},   // base 1 counts as 10
        {"12", 40, 12, 2, 0},  // so does a base above 36
        {"3000000000", 10, 2147483647, 10, ERANGE},
        {"-3000000000", 10, -2147483648L, 11, ERANGE},
        {"2147483647", 10, 2147483647, 10, 0},
        {"2147483648", 10, 2147483647, 10, ERANGE},
        {"-2147483648", 10, -2147483648L, 11, 0},
        {"-2147483649", 10, -2147483648L, 11, ERANGE},
        {"99999999999999999999999x", 10, 2147483647, 23, ERANGE},  // past 2^64, all digits eaten
        {"+", 10, 0, 0, EDOM},
        {"-", 10, 0, 0, EDOM},
        {"", 10, 0, 0, EDOM},
        {"   ", 10, 0, 0, EDOM},
        {"\xA0\v+7", 10, 7, 4, 0},  // Latin-1 no-break blank and VT are white space
        {"1\xE9", 16, 1, 1, 0},     // a Latin-1 letter is not a digit
    };
    for (const StrtolCase& c : cases) {
        char* end = nullptr;
        // A successful call leaves errno alone, so without this reset an ERANGE from one row would
        // show up as a failure in the next.
        errno = 0;
        long v = om_strtol(c.text, &end, c.base);
        EXPECT_EQ(v, c.expect) << c.text << " base " << c.base;
        EXPECT_EQ(end - c.text, c.end_off) << c.text << " base " << c.base;
        EXPECT_EQ(errno, c.err) << c.text << " base " << c.base;
    }
    errno = 0;
    EXPECT_EQ(om_strtol("42", nullptr, 10), 42);  // end may be null
    EXPECT_EQ(errno, 0);
}

// The rows rely on a 64-bit unsigned long. A minus sign is accepted and the value wraps, so "-5"
// becomes 2^64 - 5 without an error, whereas one above ULONG_MAX is clamped to it with ERANGE.
TEST(TextFormat, Strtoul) {
    struct Case {
        const char* text;
        unsigned long expect;
        int end_off;
        int err;
    } cases[] = {
        {"18446744073709551615", ULONG_MAX, 20, 0},
        {"18446744073709551616", ULONG_MAX, 20, ERANGE},
        {" -1", ULONG_MAX, 3, 0},  // negated in two's complement
        {"-5", 0UL - 5, 2, 0},
        {"4294967296", 4294967296UL, 10, 0},  // 64-bit, unlike om_strtol
        {"x", 0, 0, EDOM},
    };
    for (const Case& c : cases) {
        char* end = nullptr;
        // Cleared for each row because successful calls are expected to leave errno at 0.
        errno = 0;
        EXPECT_EQ(om_strtoul(c.text, &end, 10), c.expect) << c.text;
        EXPECT_EQ(end - c.text, c.end_off) << c.text;
        EXPECT_EQ(errno, c.err) << c.text;
    }
}

// ---- om_strtod

struct StrtodCase {
    const char* text;
    int len;  // text length given through *end; -1 = strlen
    double expect;
    int end_off;
    // 0 also covers underflow to zero and text with no number in it; 3 is expected when the value
    // is too large for a double.
    int error;
};

// The end pointer works both ways: on entry it marks where the text stops, on return where parsing
// stopped. Overflow gives DBL_MAX with the sign of the number and error 3, while "1e-400" quietly
// becomes 0. "abc" also returns 0 with error 0, so a caller can recognise a missing number only by
// the end pointer.
TEST(TextFormat, Strtod) {
    const StrtodCase cases[] = {
        {"  1.5xyz", -1, 1.5, 5, 0},
        {"-2.5e3", -1, -2500.0, 6, 0},
        {"+0001.25", -1, 1.25, 8, 0},
        {"3.14159", -1, 3.14159, 7, 0},
        {"0.1", -1, 0.1, 3, 0},
        {".5", -1, 0.5, 2, 0},
        {"5.", -1, 5.0, 2, 0},
        {"1e", -1, 1.0, 1, 0},  // 'e' without digits is not an exponent
        {"1e+x", -1, 1.0, 1, 0},
        {"2E-2", -1, 0.02, 4, 0},
        {"000", -1, 0.0, 3, 0},
        {"0e999999", -1, 0.0, 8, 0},
        {".", -1, 0.0, 0, 0},  // no number: *end after the sign
        {"-.", -1, 0.0, 1, 0},
        {"abc", -1, 0.0, 0, 0},
        {"   ", -1, 0.0, 3, 0},
        {"12345", 3, 123.0, 3, 0},  // the text ends at *end, not at the NUL
        {"1e308", -1, 1e308, 5, 0},
        {"1.7976931348623157e308", -1, DBL_MAX, 22, 0},
        {"12e307", -1, 1.2e308, 6, 0},  // in range although 2 + 307 digits > 308
        {"123456789e-305", -1, 1.23456789e-297, 14, 0},
        {"1e-400", -1, 0.0, 6, 0},
        {"1e309", -1, DBL_MAX, 5, 3},
        {"2e308", -1, DBL_MAX, 5, 3},
        {"-1e400", -1, -DBL_MAX, 6, 3},
        {"1e99999999", -1, DBL_MAX, 10, 3},  // the exponent stops growing; digits still read
    };
    for (const StrtodCase& c : cases) {
        // Sets the input limit before the call. For "12345" with len 3 the parser must stop after
        // "123" and leave the following digits unread. The cast drops const only because the
        // parameter is a char**.
        char* end = (char*)c.text + (c.len < 0 ? strlen(c.text) : (size_t)c.len);
        // No row expects -7, so a parser that forgets to store its error code fails the check
        // below.
        int error = -7;
        double v = om_strtod(c.text, &end, &error);
        // This comparison accepts a difference of up to 4 units in the last place, so the table
        // does not pin down the final rounding bit.
        EXPECT_DOUBLE_EQ(v, c.expect) << c.text;
        EXPECT_EQ(end - c.text, c.end_off) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(TextFormat, StrtodSignAtEndAndLongMantissa) {
    const char* minus = "  -";
    char* end = (char*)minus + 3;
    int error;
    double v = om_strtod(minus, &end, &error);
    EXPECT_EQ(v, 0.0);
    // -0.0 compares equal to 0.0, so only signbit can show that the minus sign was kept.
    EXPECT_TRUE(signbit(v));
    EXPECT_EQ(end, minus + 3);

    // 400 fraction digits overflow the running value; the result must still be right.
    std::string s = "0.";
    // 40 rounds of ten digits give the 400 fraction digits.
    for (int i = 0; i < 40; i++) s += "1234567890";
    // The previous call overwrote end with its stopping place, so it has to be set again to the
    // limit of the new text.
    end = (char*)s.c_str() + s.size();
    v = om_strtod(s.c_str(), &end, &error);
    // The C library's strtod supplies the reference value, as nobody could check a 400-digit
    // literal by eye.
    EXPECT_DOUBLE_EQ(v, strtod(s.c_str(), nullptr));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(end, s.c_str() + s.size());
}

// ---- om_strtoll10

TEST(TextFormat, Strtoll10) {
    // The error code also carries the sign: 0 for a non-negative number, -1 for a negative one, 1
    // for out of range and 2 for no number. A caller needs it to read the result:
    // 18446744073709551615 comes back as the bits of -1 with error 0, which means the value is to
    // be taken as unsigned. Even "-0" reports -1.
    struct Case {
        const char* text;
        int len;  // -1: read to the NUL (end points at a null pointer)
        int64_t expect;
        int end_off;
        int error;
    } cases[] = {
        {" \t-123x", -1, -123, 6, -1},
        {"123", -1, 123, 3, 0},
        {"+9", -1, 9, 2, 0},
        {"-0", -1, 0, 2, -1},
        {"18446744073709551615", -1, (int64_t)UINT64_MAX, 20, 0},
        {"18446744073709551616", -1, (int64_t)UINT64_MAX, 20, 1},
        {"-9223372036854775808", -1, INT64_MIN, 20, -1},
        {"-9223372036854775809", -1, INT64_MIN, 20, 1},
        {"abc", -1, 0, 0, 2},
        {" -", -1, 0, 0, 2},
        {"12345", 2, 12, 2, 0},
        {"\n5", -1, 0, 0, 2},  // only blanks and TABs are skipped
    };
    for (const Case& c : cases) {
        // A null end pointer value asks the parser to stop at the NUL; otherwise it is the limit,
        // so "12345" with len 2 yields 12.
        char* end = c.len < 0 ? nullptr : (char*)c.text + c.len;
        int error = -7;
        EXPECT_EQ(om_strtoll10(c.text, &end, &error), c.expect) << c.text;
        EXPECT_EQ(end - c.text, c.end_off) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    int error = -7;
    // Here the address of the end pointer is itself null, which differs from the rows above, where
    // it points at a null pointer.
    EXPECT_EQ(om_strtoll10("77", nullptr, &error), 77);
    EXPECT_EQ(error, 0);
}

// ---- strinstr, int2str, int10_to_str, strnmov

TEST(TextFormat, Strinstr) {
    // Positions count from 1, which leaves 0 free to mean "not found". An empty search text also
    // gives 0, unlike INSTR in the SQL functions, which can find it at 1.
    struct Case {
        const char* s;
        const char* sub;
        int pos;
    } cases[] = {
        {"abcabc", "ca", 3}, {"abc", "x", 0}, {"abc", "", 0}, {"abc", "abc", 1}, {"aab", "ab", 2}, {"ab", "abc", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(strinstr(c.s, c.sub), c.pos) << c.s << " / " << c.sub;
}

TEST(TextFormat, NumberPrinters) {
    // The sign of the radix says how to read the value and its magnitude, from 2 to 36, gives the
    // base. Thus -255 with radix -16 prints "-ff", while -1 with radix 16 prints all 64 bits as
    // sixteen f's.
    struct Case {
        long value;
        int radix;
        int upper;
        const char* expect;  // null: the radix is refused
    } cases[] = {
        {255, 16, 0, "ff"},    {255, 16, 1, "FF"},
        {-255, -16, 0, "-ff"}, {-1, 16, 0, "ffffffffffffffff"},  // positive radix: the unsigned value
        {35, 36, 0, "z"},      {5, 2, 0, "101"},
        {0, -10, 0, "0"},      {LONG_MIN, -10, 0, "-9223372036854775808"},
        {7, 1, 0, nullptr},    {7, 37, 0, nullptr},
        {7, -1, 0, nullptr},   {7, -37, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Radix 2 can produce 64 digits, so 80 bytes hold the longest result with sign and NUL.
        char buf[80];
        char* end = int2str(c.value, buf, c.radix, c.upper);
        if (!c.expect) {
            EXPECT_EQ(end, nullptr) << "radix " << c.radix;
            // A refused radix returns null and promises nothing about the buffer, which is still
            // uninitialised here, so its text must not be read.
            continue;
        }
        ASSERT_NE(end, nullptr) << c.expect;
        EXPECT_STREQ(buf, c.expect);
        // The returned pointer stands on the NUL, so a caller can append there without measuring
        // the text again.
        EXPECT_EQ(end, buf + strlen(c.expect)) << c.expect;
    }

    // The radix sign has the same meaning here: -42 with radix 10 prints 2^64 - 42, that is
    // 18446744073709551574.
    struct Case10 {
        long value;
        int radix;
        const char* expect;
    } cases10[] = {
        {-42, -10, "-42"}, {-42, 10, "18446744073709551574"},  // signed only when the radix is negative
        {0, -10, "0"},     {LONG_MIN, -10, "-9223372036854775808"}, {LONG_MAX, 10, "9223372036854775807"},
    };
    for (const Case10& c : cases10) {
        char buf[32];
        char* end = int10_to_str(c.value, buf, c.radix);
        EXPECT_STREQ(buf, c.expect);
        EXPECT_EQ(end, buf + strlen(c.expect)) << c.expect;
    }
}

// The return value is where the next piece can be written. A caller must not count on a NUL: with
// n = 3 and "abcdef" the three letters are copied and the fourth byte keeps its '#'.
TEST(TextFormat, Strnmov) {
    char buf[16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(strnmov(buf, "abc", 10), buf + 3);  // returns the copied NUL
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], '#');  // nothing after the NUL

    memset(buf, '#', sizeof buf);
    EXPECT_EQ(strnmov(buf, "abcdef", 3), buf + 3);  // no NUL within n: dst + n
    EXPECT_EQ(std::string(buf, 4), "abc#");

    EXPECT_EQ(strnmov(buf, "", 5), buf);
    EXPECT_EQ(buf[0], '\0');
    // With n = 0 the destination itself comes back.
    EXPECT_EQ(strnmov(buf, "x", 0), buf);
}

// ---- Latin-1 tables

TEST(Latin1Tables, TellingRows) {
    struct Row {
        int byte;
        uint8_t ctype;
    } ctype_rows[] = {
        {'A', 0x81},  {'F', 0x81},  {'G', 0x01},  {'a', 0x82},  {'z', 0x02},  {'5', 0x84},  {' ', 0x48},
        {'\t', 0x28}, {'\r', 0x28}, {0x00, 0x20}, {0x1F, 0x20}, {0x7F, 0x20}, {'!', 0x10},  {'~', 0x10},
        {0x8A, 0x01}, {0x83, 0x02}, {0x9F, 0x01}, {0xA0, 0x48}, {0x81, 0x00}, {0x9D, 0x00}, {0xC0, 0x01},
        {0xD7, 0x10}, {0xDF, 0x02}, {0xF7, 0x10}, {0xFF, 0x02}, {0xA9, 0x10},
    };
    // This table is shifted by one so that EOF, -1, can be looked up as well: 'A' is 65 and its
    // entry sits at index 66.
    EXPECT_EQ(ctype_latin1[0], 0);  // the EOF entry
    for (const Row& r : ctype_rows) EXPECT_EQ(ctype_latin1[r.byte + 1], r.ctype) << std::hex << r.byte;

    // The case tables have no such shift and are indexed with the byte itself.
    EXPECT_EQ(to_upper_latin1['q'], 'Q');
    EXPECT_EQ(to_lower_latin1['Q'], 'q');
    EXPECT_EQ(to_upper_latin1[0xE9], 0xC9);  // é -> É
    EXPECT_EQ(to_lower_latin1[0xDE], 0xFE);
    EXPECT_EQ(to_upper_latin1[0xF7], 0xF7);  // ÷ is not a letter
    EXPECT_EQ(to_upper_latin1[0xDF], 0xDF);  // ß and ÿ have no other case
    EXPECT_EQ(to_upper_latin1[0xFF], 0xFF);
    // Checks the two case tables against each other: a byte that changes when raised must return
    // to itself when lowered, as 0xE9 goes to 0xC9 and back. Bytes that do not change are skipped.
    for (int b = 0; b < 256; b++) {
        if (to_upper_latin1[b] != b) {
            EXPECT_EQ(to_lower_latin1[to_upper_latin1[b]], b) << std::hex << b;
        }
    }

    // Swedish order: Å < Ä = Æ < Ö, all after Z; Ü weighs as Y, é as E; case-blind.
    const uint8_t* so = sort_order_latin1;
    // Most of these checks compare weights instead of fixing their values, so the order is pinned
    // but the numbers may move; only the last one names an exact weight.
    EXPECT_GT(so[0xC5], so['Z']);
    EXPECT_LT(so[0xC5], so[0xC4]);
    EXPECT_EQ(so[0xC4], so[0xC6]);
    EXPECT_LT(so[0xC4], so[0xD6]);
    EXPECT_EQ(so[0xDC], so['Y']);
    EXPECT_EQ(so[0xE9], so['E']);
    EXPECT_EQ(so['a'], so['A']);
    EXPECT_EQ(so[0xF8], 0xD8);
}

}  // namespace
