// test_rowid.cpp: the ROWID type (byte order, base64 text and its strict reading back,
// MIN/MAX, wire form) and the ROWVERSION type (unsigned order, BETWEEN, wire form).
#include <gtest/gtest.h>

#include "intreal_test_util.h"
#include "registry_routines.h"

using namespace irtest;

namespace {

// Calls the comparison, text, aggregate and wire routines of two cell types directly and checks
// what they leave in a result cell. rowid_of gives values whose 14 middle bytes are fixed, so two
// of them can differ only in the first and last byte. Comparison answers go through truth, where 1
// is true, 0 false and -1 unknown.
OMVar rowid_of(uint8_t first, uint8_t last) {
    uint8_t b[16] = {};
    b[0] = first;
    b[15] = last;
    for (int i = 1; i < 15; i++) b[i] = static_cast<uint8_t>(i * 17);
    return cell_bytes(b, 16);
}

// Sixteen bytes are five groups of three plus one byte, so the base64 text has 5 * 4 + 4 = 24
// characters and ends in two padding signs.
TEST(RowId, TextRoundTrip) {
    OMVar id = rowid_of(0x12, 0xFE), text{}, back{}, r{};
    rowid2char(&id, &text);
    ASSERT_EQ(var_len(&text), 24u);
    std::string t = str_text(text);
    EXPECT_EQ(t.substr(22), "==");
    str_to_rowid(&text, -1, &back);
    ASSERT_EQ(var_len(&back), 16u);
    EXPECT_EQ(memcmp(var_data(&back), var_data(&id), 16), 0);
    OMVar eq[2] = {id, back};
    rowid_e_cmp(eq, &r);
    EXPECT_EQ(truth(r), 1);
    // ROWID to CHAR(10) cuts the text
    rowid_to_str(&id, 10, &r);
    EXPECT_EQ(str_text(r), t.substr(0, 10));
    // texts that do not decode to exactly 16 bytes are refused
    for (const char* bad : {"QUJD", "", "!!!!", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
        OMVar s = cell_str(bad);
        EXPECT_EQ(raised([&] { str_to_rowid(&s, -1, &r); }), ERR_DATA_FORMAT) << bad;
    }
    EXPECT_EQ(hex(wire(rowid_output, cell_null(), false)), "00 00 00 00");
    // The length goes first, high byte first: 0x18 is 24. The explicit 4 keeps the string from
    // ending at its first zero byte.
    EXPECT_EQ(wire(rowid_output, id, false), std::string("\0\0\0\x18", 4) + t);
}

TEST(RowId, ByteOrderAndBounds) {
    OMVar lo = rowid_of(0x01, 0xFF), hi = rowid_of(0x02, 0x00), r{};
    OMVar a[2] = {lo, hi};
    rowid_l_cmp(a, &r);
    EXPECT_EQ(truth(r), 1);  // the first byte decides, not the 64-bit words
    OMVar n[2] = {lo, cell_null()};
    rowid_ge_cmp(n, &r);
    EXPECT_EQ(truth(r), -1);
    // operands of different lengths: only the common bytes are read, the shorter first
    uint8_t b[16] = {0x01};
    // The common bytes differ at index 1, 0x00 against 0x11, which settles the order.
    OMVar shortv = cell_bytes(b, 9);
    OMVar c[2] = {shortv, lo};
    rowid_l_cmp(c, &r);
    EXPECT_EQ(truth(r), 1);
    EXPECT_EQ(ri_cmp(var_data(&shortv), 9, var_data(&lo), 16), -1);
    EXPECT_EQ(ri_cmp(nullptr, 0, var_data(&lo), 16), 1);

    uint8_t mn[17], mx[17], part[17];
    ri_min_ini(mn);
    ri_max_ini(mx);
    ri_min_result(mn, &r);
    EXPECT_TRUE(var_is_null(&r));
    // hi comes first, so the minimum has to be replaced by lo while the maximum has to survive it.
    for (OMVar* v : {&hi, &lo}) {
        ri_min(mn, v);
        ri_max(mx, v);
    }
    ri_max_ini(part);
    OMVar top = rowid_of(0x7F, 0);
    ri_max(part, &top);
    ri_max_merge(mx, part);
    ri_min_result(mn, &r);
    ASSERT_EQ(var_len(&r), 16u);
    EXPECT_EQ(static_cast<const uint8_t*>(var_data(&r))[0], 0x01);
    ri_max_result(mx, &r);
    EXPECT_EQ(static_cast<const uint8_t*>(var_data(&r))[0], 0x7F);
}

TEST(RowVersion, UnsignedOrderBetweenAndWire) {
    // Read as signed, the first value would be negative and sort below 5.
    OMVar big = cell_i8(static_cast<int64_t>(0x8000000000000001ull)), small = cell_i8(5), r{};
    OMVar a[2] = {big, small};
    rowver_g_cmp(a, &r);
    EXPECT_EQ(truth(r), 1);
    rowver_le_cmp(a, &r);
    EXPECT_EQ(truth(r), 0);
    // The first digit of the routine's name is for the lower bound, the second for the upper, and
    // 1 includes the bound: 4 < 5 <= 5 holds, 4 <= 5 < 5 does not.
    OMVar b[3] = {cell_i8(5), cell_i8(4), cell_i8(5)};
    rowvar_between01(b, &r);
    EXPECT_EQ(truth(r), 1);
    rowvar_between10(b, &r);
    EXPECT_EQ(truth(r), 0);
    OMVar n[3] = {cell_i8(5), cell_null(), cell_i8(5)};
    rowvar_between11(n, &r);
    EXPECT_EQ(truth(r), -1);
    rowver_isnull(&n[1], &r);
    EXPECT_EQ(truth(r), 1);
    EXPECT_EQ(hex(wire(rowver_output, cell_i8(1), false)), "00 00 00 08 01 00 00 00 00 00 00 00");
    EXPECT_EQ(hex(wire(rowver_output, cell_i8(1), true)), "00 00 00 08 01 00 00 00 00 00 00 00");
    EXPECT_EQ(hex(wire(rowver_output, cell_null(), false)), "00 00 00 00");
}

}  // namespace
