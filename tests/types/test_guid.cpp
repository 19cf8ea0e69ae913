// test_guid.cpp: the GUID type: text forms and their strict reading, BINARY conversion,
// the 64-bit word order of the comparator, "=" with NULL, the wire form and the random ids.
#include <gtest/gtest.h>

#include "intreal_test_util.h"
#include "registry_routines.h"
#include "types/scalar/guid.h"

using namespace irtest;

namespace {

const char* const kPlain = "00112233445566778899AABBCCDDEEFF";

OMVar guid_of(const char* text) {
    OMVar s = cell_str(text), g{};
    str2guid(&s, -1, &g);
    return g;
}

TEST(Guid, TextFormsAreReadAndWritten) {
    OMVar dashed = guid_of("00112233-4455-6677-8899-aabbccddeeff");
    OMVar plain = guid_of(kPlain);
    ASSERT_EQ(var_len(&dashed), 16u);
    EXPECT_EQ(memcmp(var_data(&dashed), var_data(&plain), 16), 0);
    EXPECT_EQ(static_cast<const uint8_t*>(var_data(&plain))[15], 0xFF);
    OMVar text{};
    guid2str(&dashed, -1, &text);
    EXPECT_EQ(str_text(text), kPlain);
    char buf[36];
    ASSERT_EQ(guid2str(static_cast<const uint8_t*>(var_data(&plain)), buf, true), 36);
    EXPECT_EQ(std::string(buf, 36), "00112233-4455-6677-8899-AABBCCDDEEFF");
    // the wire form: u32 32 and the plain upper-case digits
    EXPECT_EQ(wire(guid_output, plain, false), std::string("\0\0\0\x20", 4) + kPlain);
    EXPECT_EQ(hex(wire(guid_output, cell_null(), false)), "00 00 00 00");
}

TEST(Guid, BadTextsRaise71) {
    const char* bad[] = {
        "00112233-4455-6677-8899-aabbccddeef",   // 35 characters
        "001122334455667788990011223344556677",  // 36 digits: a 33rd digit
        "0011223344556677889900112233445g",      // not a digit
        "0011223344556677889900112233-4-5",      // 32 characters with too few digits
        "------------------------------------",  // no digits at all
        "0011223-34455-6677-8899-aabbccddeeff",  // a dash out of place
        "00112233-4455-6677-8899aabbccddeeff-",  // the last dash moved to the end
        "-00112233445566778899aabbccddee-ff--",  // 32 digits, dashes anywhere
        "00112233-4455-6677-8899-aabbccdd-eef",  // a fifth dash standing for a digit
        "0011223344556677-8899aabbccddeeff",     // 33 bytes
        "",
    };
    for (const char* t : bad) {
        OMVar s = cell_str(t), g{};
        EXPECT_EQ(raised([&] { str2guid(&s, -1, &g); }), ERR_DATA_FORMAT) << t;
    }
    OMVar n = cell_null(), g{};
    str2guid(&n, -1, &g);
    EXPECT_TRUE(var_is_null(&g));
}

TEST(Guid, BinaryConversionNeedsSixteenBytes) {
    uint8_t b[16];
    for (int i = 0; i < 16; i++) b[i] = static_cast<uint8_t>(i);
    OMVar bin = cell_bytes(b, 16), g{};
    bin_to_guid(&bin, -1, &g);
    ASSERT_EQ(var_len(&g), 16u);
    EXPECT_EQ(memcmp(var_data(&g), b, 16), 0);
    OMVar shortv = cell_bytes(b, 15);
    EXPECT_EQ(raised([&] { bin_to_guid(&shortv, -1, &g); }), ERR_DATA_FORMAT);
}

TEST(Guid, ComparatorReadsLittleEndianWords) {
    // byte 0 is the lowest byte of the first word, so byte 7 decides first
    OMVar a = guid_of("FF000000000000000000000000000000");
    OMVar b = guid_of("00000000000000010000000000000000");
    EXPECT_EQ(guid_cmp(var_data(&a), 16, var_data(&b), 16), -1);
    EXPECT_EQ(guid_cmp(var_data(&b), 16, var_data(&a), 16), 1);
    OMVar c = guid_of("FF000000000000000000000000000001");
    EXPECT_EQ(guid_cmp(var_data(&a), 16, var_data(&c), 16), -1);  // second word decides
    EXPECT_EQ(guid_cmp(var_data(&a), 16, var_data(&a), 16), 0);
    EXPECT_EQ(guid_cmp(nullptr, 0, var_data(&a), 16), 1);
    EXPECT_EQ(guid_cmp(var_data(&a), 16, nullptr, 0), -1);

    OMVar r{};
    OMVar eq[2] = {a, a};
    guid_e_cmp(eq, &r);
    EXPECT_EQ(truth(r), 1);
    guid_ne_cmp(eq, &r);
    EXPECT_EQ(truth(r), 0);
    OMVar withnull[2] = {a, cell_null()};
    guid_e_cmp(withnull, &r);
    EXPECT_EQ(truth(r), -1);
}

TEST(Guid, RandomIdsCarryVersionAndVariantAndDiffer) {
    OMVar none[1] = {}, g1{}, g2{};
    get_sys_guid(none, &g1);
    get_sys_guid(none, &g2);
    ASSERT_EQ(var_len(&g1), 16u);
    const uint8_t* p = static_cast<const uint8_t*>(var_data(&g1));
    EXPECT_EQ(p[6] >> 4, 4);
    EXPECT_EQ(p[8] >> 6, 2);
    EXPECT_NE(memcmp(var_data(&g1), var_data(&g2), 16), 0);

    OMVar u{};
    get_uuid_v4(none, &u);
    std::string t = str_text(u);
    ASSERT_EQ(t.size(), 36u);
    EXPECT_EQ(t[8], '-');
    EXPECT_EQ(t[14], '4');
    EXPECT_NE(t, "00000000-0000-0000-0000-000000000000");
    OMVar back = guid_of(t.c_str());
    EXPECT_EQ(var_len(&back), 16u);
}

}  // namespace
