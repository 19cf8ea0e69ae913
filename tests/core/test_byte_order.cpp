// test_byte_order.cpp: the little- and big-endian loads and stores of every width, and the
// session's big-endian u32 and length-prefixed sends, byte for byte.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/byte_order.h"
#include "core/session.h"
#include "harness/fake_session.h"

namespace {

// The length is passed explicitly because the encoded fields contain zero bytes, at which a
// C-string constructor would stop.
std::string bytes(const uint8_t* p, int n) { return std::string(reinterpret_cast<const char*>(p), size_t(n)); }

}  // namespace

TEST(ByteOrder, FixedWidthsTable) {
    struct Case {
        uint64_t v;
        int width;       // 2, 4 or 8
        // Both texts may hold zero bytes, so their length has to come from width, never from
        // strlen.
        const char* le;  // the bytes, lowest address first
        const char* be;
    };
    const Case cases[] = {
        {0, 2, "\x00\x00", "\x00\x00"},
        {0x0102, 2, "\x02\x01", "\x01\x02"},
        {0xFF80, 2, "\x80\xFF", "\xFF\x80"},
        {0, 4, "\x00\x00\x00\x00", "\x00\x00\x00\x00"},
        {0x01020304, 4, "\x04\x03\x02\x01", "\x01\x02\x03\x04"},
        {0x80000001, 4, "\x01\x00\x00\x80", "\x80\x00\x00\x01"},
        {0xFFFFFFFF, 4, "\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF"},
        {0x0102030405060708, 8, "\x08\x07\x06\x05\x04\x03\x02\x01", "\x01\x02\x03\x04\x05\x06\x07\x08"},
        {0x8000000000000001, 8, "\x01\x00\x00\x00\x00\x00\x00\x80", "\x80\x00\x00\x00\x00\x00\x00\x01"},
        {0xFFFFFFFF00000000, 8, "\x00\x00\x00\x00\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.v << " width " << std::dec << c.width);
        std::string le(c.le, size_t(c.width)), be(c.be, size_t(c.width));
        // Ten bytes hold the widest field, 8 bytes at offsets 1 to 8, plus a guard byte on either
        // side. The 0xAA fill makes a stray write show up.
        uint8_t l[10], b[10];
        memset(l, 0xAA, sizeof l);
        memset(b, 0xAA, sizeof b);
        switch (c.width) {
        case 2:
            put_u16le(l + 1, uint16_t(c.v));
            put_u16be(b + 1, uint16_t(c.v));
            // The value read back is compared with the full 64-bit c.v, so a row's v must fit its
            // width; a larger one would be cut by the cast and fail here.
            EXPECT_EQ(get_u16le(l + 1), c.v);
            EXPECT_EQ(get_u16be(b + 1), c.v);
            break;
        case 4:
            put_u32le(l + 1, uint32_t(c.v));
            put_u32be(b + 1, uint32_t(c.v));
            EXPECT_EQ(get_u32le(l + 1), c.v);
            EXPECT_EQ(get_u32be(b + 1), c.v);
            break;
        default:
            put_u64le(l + 1, c.v);
            put_u64be(b + 1, c.v);
            EXPECT_EQ(get_u64le(l + 1), c.v);
            EXPECT_EQ(get_u64be(b + 1), c.v);
        }
        EXPECT_EQ(bytes(l + 1, c.width), le);
        EXPECT_EQ(bytes(b + 1, c.width), be);
        // Nothing outside the field is touched (unaligned at offset 1 on purpose).
        EXPECT_EQ(l[0], 0xAA);
        EXPECT_EQ(b[0], 0xAA);
        // The guard just past the field: index 3 for width 2, and index 9, the last of the array,
        // for width 8.
        EXPECT_EQ(l[c.width + 1], 0xAA);
        EXPECT_EQ(b[c.width + 1], 0xAA);
        // The variable-width forms agree with the fixed ones.
        EXPECT_EQ(get_uint_le(l + 1, c.width), c.v);
        EXPECT_EQ(get_uint_be(b + 1, c.width), c.v);
    }
}

TEST(ByteOrder, VariableWidthsKeepTheLowBytes) {
    const uint64_t v = 0x1122334455667788;
    for (int n = 1; n <= 8; n++) {
        SCOPED_TRACE(n);
        uint8_t l[10], b[10];
        memset(l, 0xAA, sizeof l);
        memset(b, 0xAA, sizeof b);
        put_uint_le(l + 1, v, n);
        put_uint_be(b + 1, v, n);
        // Width 8 is taken apart because shifting a 64-bit value by 64 is undefined. For n = 3 the
        // mask is 0xFFFFFF and low is 0x667788.
        const uint64_t low = n == 8 ? v : v & ((uint64_t(1) << (8 * n)) - 1);
        EXPECT_EQ(get_uint_le(l + 1, n), low);
        EXPECT_EQ(get_uint_be(b + 1, n), low);
        for (int i = 0; i < n; i++) {
            // Byte i counts from the least significant, so it sits at 1 + i in little-endian order
            // and at n - i in big-endian. With n = 3, 0x88 is at l[1] and b[3], 0x66 at l[3] and
            // b[1].
            EXPECT_EQ(l[1 + i], uint8_t(v >> (8 * i))) << i;
            EXPECT_EQ(b[n - i], uint8_t(v >> (8 * i))) << i;
        }
        EXPECT_EQ(l[0], 0xAA);
        EXPECT_EQ(l[n + 1], 0xAA);
        EXPECT_EQ(b[0], 0xAA);
        EXPECT_EQ(b[n + 1], 0xAA);
    }
}

TEST(SessionSend, BigEndianU32AndLengthPrefixedValues) {
    struct Case {
        const char* value;  // null: only dbc_send_u32be of n
        uint32_t n;
        // Rows with zero bytes give the length explicitly, or the string would end at the first of
        // them.
        std::string wire;
    };
    // The "abc" row writes its length byte in octal: after \x the letters a, b and c would be read
    // as further hex digits.
    const Case cases[] = {
        {nullptr, 0, std::string("\0\0\0\0", 4)},
        {nullptr, 0x01020304, "\x01\x02\x03\x04"},
        {nullptr, 0xFFFFFFFE, "\xFF\xFF\xFF\xFE"},
        {"", 0, std::string("\0\0\0\0", 4)},
        {"T", 1, std::string("\0\0\0\x01T", 5)},
        {"", 1, std::string("\0\0\0\x01\0", 5)},  // the empty text: one zero byte
        {"abc", 3, std::string("\0\0\0\3abc", 7)},
    };
    for (const Case& c : cases) {
        FakeSession s;
        int r = c.value ? dbc_send_lv(&s.dbc, c.value, c.n) : dbc_send_u32be(&s.dbc, c.n);
        EXPECT_GE(r, 0);
        EXPECT_EQ(s.sent, c.wire) << c.n;
    }
    // A value of 300 bytes: the length's high bytes are used.
    std::string big(300, 'x');
    // A fresh session, so that sent holds this value alone; 300 is 0x012C, hence the prefix 00 00
    // 01 2C.
    FakeSession s;
    dbc_send_lv(&s.dbc, big.data(), uint32_t(big.size()));
    EXPECT_EQ(s.sent, std::string("\0\0\x01\x2C", 4) + big);
}

namespace {

// A session whose send fails on the chosen call (1-based) and counts the calls.
int send_calls = 0, fail_call = 0;
// The count is raised before the comparison, so the first call is 1 and a fail_call of 0 never
// fails. A successful call reports all n bytes as sent.
int counting_send(DBC*, const void*, int n) { return ++send_calls == fail_call ? -1 : n; }
int no_read(DBC*, void*, int) { return -1; }
void no_state(DBC*, int) {}
int no_input(DBC*) { return 0; }
int no_flush(DBC*) { return 0; }
void no_close(DBC*) {}
const DBCOps counting_ops = {no_read, counting_send, no_state, no_input, no_flush, no_close};

}  // namespace

TEST(SessionSend, FailuresAreReportedAndBothPartsAreSent) {
    // 0 lets both sends succeed, 1 fails the length and 2 fails the bytes.
    for (int fail : {0, 1, 2}) {
        SCOPED_TRACE(fail);
        DBC d{};
        d.ops = &counting_ops;
        // The counters are globals shared by the cases, so they are reset before each one.
        send_calls = 0;
        fail_call = fail;
        int r = dbc_send_lv(&d, "abc", 3);
        // This holds for fail = 1 too: the bytes are still sent after the length failed, and the
        // result must stay negative although the second send succeeded.
        EXPECT_EQ(send_calls, 2);  // the length, then the bytes
        if (fail) EXPECT_LT(r, 0);
        else EXPECT_GE(r, 0);
    }
    // A zero length sends the length alone.
    DBC d{};
    d.ops = &counting_ops;
    send_calls = 0;
    fail_call = 0;
    // With n = 0 a null value is accepted, since there are no bytes to send after the prefix.
    EXPECT_GE(dbc_send_lv(&d, nullptr, 0), 0);
    EXPECT_EQ(send_calls, 1);
    send_calls = 0;
    // The count was reset as well, so the failure hits the first send of dbc_send_u32be, which
    // must pass it on as a negative result.
    fail_call = 1;
    EXPECT_LT(dbc_send_u32be(&d, 7), 0);
}
