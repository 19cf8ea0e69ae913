// test_wire_format.cpp: the wire codec: a request with a parameter block byte for byte,
// answer messages decoded and every truncation of them reported as short, the column
// description rule, value texts and error heads.
#include <gtest/gtest.h>
#include <string.h>

#include <limits>

#include "net/wire_format.h"

namespace {

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += char(uint8_t(b));
    return s;
}

TEST(WireFormat, RequestWithTwoParametersAndABulkRow) {
    WireParam a{"", 1, 5, {false, bytes({0, 0, 0, 7})}};
    WireParam b{"p", 2, 30, {false, "hi"}};
    WireParam a2{"", 1, 5, {false, bytes({0, 0, 0, 8})}};
    WireParam b2{"", 1, 30, {true, ""}};
    std::string out;
    wire_put_request(out, "x", {{a, b}, {a2, b2}}, 301);
    std::string want = "?" + bytes({0, 0, 0, 1}) + "x" + bytes({0}) + bytes({0, 2, 0, 2}) +  // W = 2 | 2 << 16
                       bytes({0, 0, 0, 1, 0, 5, 0, 0, 0, 4, 0, 0, 0, 7}) +                   // a
                       bytes({0, 1}) + "p" + bytes({0, 2, 0, 30, 0, 0, 0, 2}) + "hi" +       // b
                       bytes({0, 0, 0, 14}) +                                                // chunk length
                       bytes({5, 0, 0, 0, 4, 0, 0, 0, 8}) + bytes({30, 0, 0, 0, 0});
    EXPECT_EQ(out, want);
    out.clear();
    wire_put_request(out, "y", {}, 100);
    EXPECT_EQ(out, "?" + bytes({0, 0, 0, 1}) + "y" + bytes({0, 0, 0, 0, 0}));
}

// Length 0 is NULL: an empty text or large object goes as one zero byte (the server reads
// it back as empty); NULL stays length 0.
TEST(WireFormat, EmptyTextsAreNotSentAsNull) {
    struct Case {
        uint16_t type;
        bool null;
        std::string value;  // the value as the block carries it
    } cases[] = {{30, false, bytes({0, 0, 0, 1, 0})},
                 {32, false, bytes({0, 0, 0, 1, 0})},
                 {34, false, bytes({0, 0, 0, 1, 0})},
                 {30, true, bytes({0, 0, 0, 0})},
                 {33, false, bytes({0, 0, 0, 0})}};
    for (const Case& c : cases) {
        std::string out;
        wire_put_request(out, "z", {{WireParam{"", 1, c.type, {c.null, ""}}}}, 301);
        EXPECT_EQ(out.substr(out.size() - c.value.size()), c.value) << c.type << c.null;
        EXPECT_EQ(out.size(), 1 + 4 + 1 + 1 + 4 + 2 + 2 + 2 + c.value.size()) << c.type << c.null;
    }
}

TEST(WireFormat, AnswerMessagesDecodeAndEveryTruncationIsShort) {
    std::string answer = "A" + bytes({0, 0, 0, 2}) + bytes({0, 0, 0, 1}) + "N" +
                         bytes({0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0}) + bytes({0, 0, 0, 1}) + "S" +
                         bytes({0, 0, 0, 30, 0, 0, 0, 10, 0, 0, 0, 0}) + "R" + bytes({0, 0, 0, 4, 0, 0, 0, 42}) +
                         bytes({0, 0, 0, 0}) + "T" + bytes({0, 0, 0, 1, 0, 0, 0, 2, 0x80, 0, 0, 0, 0, 0, 0, 3}) + "U" +
                         bytes({0, 0, 0, 3}) + "E" + bytes({0, 0, 0, 6}) + "[E1] " +
                         bytes({0}) + "K";
    const auto* p = reinterpret_cast<const uint8_t*>(answer.data());
    std::vector<char> codes;
    size_t off = 0, ncols = 0;
    WireMsg m;
    while (off < answer.size()) {
        size_t used = 0;
        ASSERT_EQ(wire_decode_msg(p + off, answer.size() - off, ncols, &m, &used), WireStatus::Ok) << off;
        for (size_t cut = 0; cut < used; cut++) {
            size_t u2 = 0;
            WireMsg m2;
            EXPECT_EQ(wire_decode_msg(p + off, cut, ncols, &m2, &u2), WireStatus::Short) << m.code << cut;
        }
        if (m.code == 'A') {
            ncols = m.columns.size();
            EXPECT_EQ(m.columns[1].name, "S");
            EXPECT_EQ(m.columns[1].prec, 10u);
        }
        if (m.code == 'R') {
            EXPECT_EQ(wire_value_text(5, m.values[0]), "42");
            EXPECT_TRUE(m.values[1].is_null);
        }
        if (m.code == 'U') {
            EXPECT_EQ(m.count, 3u);
        }
        if (m.code == 'T') {
            EXPECT_EQ(m.positions[0], 0x100000002ull);
            EXPECT_EQ(m.positions[1], 0x8000000000000003ull);
        }
        if (m.code == 'E') {
            EXPECT_EQ(m.text, "[E1] ");
        }
        codes.push_back(m.code);
        off += used;
    }
    EXPECT_EQ(std::string(codes.begin(), codes.end()), "ARTUEK");
    size_t used = 0;
    EXPECT_EQ(wire_decode_msg(reinterpret_cast<const uint8_t*>("Z"), 1, 0, &m, &used), WireStatus::Bad);
    // A huge announced length waits for bytes rather than reading past the buffer.
    std::string huge = "M" + bytes({0x7f, 0xff, 0xff, 0xff}) + "abc";
    EXPECT_EQ(wire_decode_msg(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), 0, &m, &used),
              WireStatus::Short);
}

// The big-endian wire bytes of a DOUBLE (FLOAT).
std::string be_bytes(double d) {
    uint64_t w;
    memcpy(&w, &d, 8);
    std::string s;
    for (int i = 7; i >= 0; i--) s += char(uint8_t(w >> (8 * i)));
    return s;
}
std::string be_bytes(float f) {
    uint32_t w;
    memcpy(&w, &f, 4);
    std::string s;
    for (int i = 3; i >= 0; i--) s += char(uint8_t(w >> (8 * i)));
    return s;
}

// The client shows a binary DOUBLE or FLOAT as the shortest text that reads back as the
// same number (FLOAT as a float, not widened to a double first), as the server's own text
// forms do; fewer digits would show two different values alike.
TEST(WireFormat, RealsShowTheShortestTextThatReadsBack) {
    struct Case {
        double d;
        const char* text;
    } doubles[] = {{0.1 + 0.2, "0.30000000000000004"},
                   {123456789.123456789, "123456789.12345679"},
                   {0.3, "0.3"},
                   {1e15, "1000000000000000"},
                   {1e16, "1e+16"},
                   {-2.5e-5, "-2.5e-05"},
                   {1.7976931348623157e308, "1.7976931348623157e+308"},
                   {std::numeric_limits<double>::infinity(), "inf"}};
    for (const Case& c : doubles) EXPECT_EQ(wire_value_text(9, {false, be_bytes(c.d)}), c.text) << c.text;
    struct FCase {
        float f;
        const char* text;
    } floats[] = {{0.1f, "0.1"}, {3.4028235e38f, "3.4028235e+38"}, {16777216.0f, "1.6777216e+07"}, {-0.75f, "-0.75"}};
    for (const FCase& c : floats) EXPECT_EQ(wire_value_text(8, {false, be_bytes(c.f)}), c.text) << c.text;
}

TEST(WireFormat, ColumnDescriptionRules) {
    struct Case {
        uint32_t type, prec, want_type, want_prec;
    } cases[] = {{1001, 5, 30, 5},
                 {1004, 5, 30, 5},
                 {1005, 5, 30, 5},
                 {7, 0xFFFFFFFF, 7, 0x00260006},
                 {7, 39u << 16, 7, 0x00260006},
                 {7, 38u << 16 | 2, 7, 38u << 16 | 2},
                 {30, 20, 30, 20}};
    for (const Case& c : cases) {
        EXPECT_EQ(wire_column_type(c.type), c.want_type) << c.type;
        EXPECT_EQ(wire_column_prec(c.type, c.prec), c.want_prec) << c.type;
    }
}

TEST(WireFormat, ValueTextsAndErrorHeads) {
    struct Case {
        uint32_t type;
        WireValue v;
        const char* text;
    } cases[] = {{4, {false, bytes({0xff, 0xfe})}, "-2"},
                 {6, {false, bytes({0, 0, 0, 0, 0, 0, 1, 0})}, "256"},
                 {2, {false, "T"}, "true"},
                 {30, {false, bytes({0})}, ""},
                 {7, {false, "12.50"}, "12.50"},
                 {30, {true, ""}, "NULL"},
                 // dates, times and intervals as RESULT=CHAR would send them
                 {10, {false, bytes({0, 0, 0x47, 0x57})}, "2020-01-02"},
                 {13, {false, bytes({0, 0, 1, 0x6f, 0x64, 0x35, 0xcd, 0x82})}, "2020-01-02 03:04:05.250"},
                 {11, {false, bytes({0, 0, 0, 0})}, "00:00:00"},
                 {24, {false, bytes({0, 0, 0, 0, 0, 0, 0, 0})}, "0 00:00:00"},
                 {10, {true, ""}, "NULL"}};
    for (const Case& c : cases) EXPECT_EQ(wire_value_text(c.type, c.v), c.text) << c.text;
    // With RESULT=CHAR a date arrives as its text already.
    EXPECT_EQ(wire_value_text(10, {false, "2020-01-02"}, true), "2020-01-02");
    // A session logged in with RESULT=CHAR receives numbers as their text, whatever its
    // length: "0" (one byte) and "5000" (four) are texts, not binary integers.
    EXPECT_EQ(wire_value_text(5, {false, "0"}, true), "0");
    EXPECT_EQ(wire_value_text(5, {false, "5000"}, true), "5000");
    EXPECT_EQ(wire_value_text(2, {false, "F"}, true), "false");
    int code, line, col;
    std::string msg;
    EXPECT_TRUE(wire_error_head("[E1002 L3 C5] syntax error", &code, &line, &col, &msg));
    EXPECT_EQ(code, 1002);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(col, 5);
    EXPECT_EQ(msg, "syntax error");
    EXPECT_TRUE(wire_error_head("[E7] no position", &code, &line, &col, &msg));
    EXPECT_EQ(line, 0);
    EXPECT_EQ(msg, "no position");
}

}  // namespace
