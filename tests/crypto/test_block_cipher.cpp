// test_block_cipher.cpp: the block transform of enciphered stores (its own inverse, zero
// bytes kept, the key text from the encryptor's key, the block's address and checksum
// field, every byte of the largest blocks covered) and the CRC-16 block checksum with the
// byte ranges each block type covers.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/block_cipher.h"
#include "crypto/encryptor.h"
#include "harness/encryptor_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes patterned(int size, int encryptor, uint16_t check = 0x1234) {
    Bytes b(static_cast<size_t>(size));
    for (int i = 0; i < size; i++) b[i] = uint8_t(i * 31 + 7);
    b[8] = uint8_t(check);
    b[9] = uint8_t(check >> 8);
    b[11] = uint8_t(encryptor);
    return b;
}

// Bytes from 12 on that the transform changed.
int changed(const Bytes& a, const Bytes& b) {
    int n = 0;
    for (size_t i = 12; i < a.size(); i++) n += a[i] != b[i];
    return n;
}

void create(const std::string& name, const std::string& key) {
    create_encryptor(name.data(), int(name.size()), key.data(), int(key.size()));
}

TEST(BlockCipher, TheTransformIsItsOwnInverseAndKeepsZerosAndTheHeader) {
    EncryptorDir d;
    create("e2", "short key");
    for (int size : {2048, 8192, 16384}) {
        SCOPED_TRACE(size);
        const Bytes plain = patterned(size, 2);
        Bytes b = plain;
        ASSERT_TRUE(encrypt_blk(b.data(), size, 4, 77));
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + 12, plain.begin())) << "the first 12 bytes stay readable";
        // Nearly every byte changes, the last ones of a 16 KiB block too.
        EXPECT_GT(changed(plain, b), (size - 12) * 9 / 10);
        int tail = 0;
        for (int i = size - 64; i < size; i++) tail += b[i] != plain[i];
        EXPECT_GT(tail, 48);
        ASSERT_TRUE(decrypt_blk(b.data(), size, 4, 77));
        EXPECT_EQ(b, plain);
    }
    Bytes zeros(8192, 0);
    zeros[11] = 2;
    Bytes z = zeros;
    ASSERT_TRUE(encrypt_blk(z.data(), 8192, 4, 77));
    EXPECT_EQ(z, zeros);
}

TEST(BlockCipher, TheKeyTextTakesTheAddressAndChecksumFieldOfShortKeysOnly) {
    EncryptorDir d;
    create("short", "k1");
    create("long", std::string(40, 'L'));  // 32 bytes or more: the rest of the text counts for nothing
    const Bytes plain = patterned(8192, 2);
    Bytes a = plain, b = plain, c = plain;
    encrypt_blk(a.data(), 8192, 4, 77);
    encrypt_blk(b.data(), 8192, 4, 78);
    encrypt_blk(c.data(), 8192, 5, 77);
    EXPECT_GT(changed(a, b), 4000);
    EXPECT_GT(changed(a, c), 4000);
    // Deciphered at another address, or with another checksum field, the block is garbage.
    Bytes wrong = a;
    decrypt_blk(wrong.data(), 8192, 4, 78);
    EXPECT_GT(changed(wrong, plain), 4000);
    Bytes other_check = a;
    other_check[9] ^= 0x10;  // 4660 becomes 564 (the text is cut to a multiple of 4 bytes)
    decrypt_blk(other_check.data(), 8192, 4, 77);
    EXPECT_GT(changed(other_check, plain), 4000);

    const Bytes lp = patterned(8192, 3);
    Bytes l1 = lp, l2 = lp, l3 = patterned(8192, 3, 0x9999);
    encrypt_blk(l1.data(), 8192, 4, 77);
    encrypt_blk(l2.data(), 8192, 9, 12345);
    encrypt_blk(l3.data(), 8192, 4, 77);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(changed(l1, l3), 0);
}

TEST(BlockCipher, AnUnknownOrMissingEncryptorLeavesTheBlockAlone) {
    EncryptorDir d;
    for (int id : {0, 7}) {
        Bytes b = patterned(8192, id);
        const Bytes before = b;
        EXPECT_FALSE(encrypt_blk(b.data(), 8192, 4, 1)) << id;
        EXPECT_EQ(b, before);
    }
}

// Sets the header fields the checksum reads: type, free bytes, slot count.
void head(Bytes& b, int type, int free_bytes, int slots) {
    b[10] = uint8_t(type | 0x80);  // bit 7 (the change mark) is not part of the type
    b[14] = uint8_t(free_bytes);
    b[15] = uint8_t(free_bytes >> 8);
    b[16] = uint8_t(slots);
    b[17] = uint8_t(slots >> 8);
}

// Byte runs (redo payloads): the transform is its own inverse, changes zero bytes too,
// takes the whole key text (keys alike in their first 32 bytes differ) and the nonce, and
// refuses an id that names no entry.
TEST(BlockCipher, ARunTakesTheWholeKeyAndTheNonceAndIsItsOwnInverse) {
    EncryptorDir d;
    const std::string k1(40, 'k'), k2 = std::string(39, 'k') + "x";
    create("r2", k1);
    create("r3", k2);
    Bytes plain(1000);
    for (size_t i = 0; i < plain.size(); i++) plain[i] = i < 500 ? uint8_t(i * 13 + 1) : 0;
    auto run = [&](int id, uint64_t nonce) {
        Bytes b = plain;
        EXPECT_TRUE(encrypt_run(id, nonce, b.data(), int(b.size())));
        return b;
    };
    const Bytes a = run(2, 7);
    int zeros_left = 0, same = 0;
    for (size_t i = 0; i < a.size(); i++) {
        zeros_left += i >= 500 && a[i] == 0;
        same += a[i] == plain[i];
    }
    EXPECT_LT(zeros_left, 20) << "zero bytes are enciphered like any other";
    EXPECT_LT(same, 20);
    EXPECT_NE(a, run(3, 7)) << "the key past its 32nd byte counts";
    EXPECT_NE(a, run(2, 8)) << "the nonce counts";
    Bytes back = a;
    ASSERT_TRUE(encrypt_run(2, 7, back.data(), int(back.size())));
    EXPECT_EQ(back, plain);
    Bytes untouched = plain;
    EXPECT_FALSE(encrypt_run(9, 7, untouched.data(), int(untouched.size())));
    EXPECT_FALSE(encrypt_run(0, 7, untouched.data(), int(untouched.size())));
    EXPECT_EQ(untouched, plain);
}

// Spill blocks go whole under the system encryptor and their address, an all-zero one
// too, and read back as written; a block never written (all zero) reads as zeros; without
// the system encryptor in the registry nothing changes.
TEST(BlockCipher, SpillBlocksRoundTripAndAnUnwrittenOneStaysZero) {
    Bytes plain(4096), zeros(4096, 0);
    for (size_t i = 0; i < plain.size(); i++) plain[i] = uint8_t(i * 7 + 3);
    const int n = int(plain.size());
    {
        EncryptorDir d;
        Bytes a = plain, z = zeros, elsewhere = plain;
        ASSERT_TRUE(encrypt_spill_blk(a.data(), n, 5, 32));
        ASSERT_TRUE(encrypt_spill_blk(z.data(), n, 5, 64));
        ASSERT_TRUE(encrypt_spill_blk(elsewhere.data(), n, 5, 64));
        EXPECT_NE(a, plain);
        EXPECT_NE(z, zeros) << "a written block of zeros is enciphered like any other";
        EXPECT_NE(elsewhere, a) << "the address counts";
        ASSERT_TRUE(decrypt_spill_blk(a.data(), n, 5, 32));
        ASSERT_TRUE(decrypt_spill_blk(z.data(), n, 5, 64));
        EXPECT_EQ(a, plain);
        EXPECT_EQ(z, zeros);
        Bytes never = zeros;
        ASSERT_TRUE(decrypt_spill_blk(never.data(), n, 5, 96));
        EXPECT_EQ(never, zeros);
    }
    Bytes b = plain;
    EXPECT_TRUE(encrypt_spill_blk(b.data(), n, 5, 32));
    EXPECT_EQ(b, plain);
}

TEST(BlockChecksum, Crc16CoversWhatEachBlockTypeHolds) {
    const int S = 8192;
    // The CRC is the XMODEM one: a block of type 0 is summed whole.
    Bytes x(size_t(S), 0);
    block_crc(x.data(), S);
    EXPECT_EQ(check_blk(x.data(), S), 1);
    EXPECT_EQ(x[8] | x[9] << 8, 0) << "the field reads as 0 and stays 0 afterwards";

    struct Case {
        const char* what;
        int type, free_bytes, slots;
        int in_gap;  // a byte outside the covered range: changing it keeps the sum
        bool valid;
    } cases[] = {
        {"slotted", 3, 1000, 10, S - 40 - 500, true},
        {"slotted, header overrun", 3, S - 30, 10, -1, false},
        {"type 14", 14, S - 24 - 34 * 5, 5, S - 10, true},
        {"type 14, counts disagree", 14, 100, 5, -1, false},
        {"type 16", 16, S - 24 - 40 * 7, 7, S - 1, true},
        {"type 20: the whole block", 20, 50, 3, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = patterned(S, 0);
        head(b, c.type, c.free_bytes, c.slots);
        block_crc(b.data(), S);
        Bytes keep = b;
        EXPECT_EQ(check_blk(b.data(), S), c.valid ? 1 : 0);
        if (!c.valid) continue;
        b = keep;
        b[30] ^= 0x40;  // covered
        EXPECT_EQ(check_blk(b.data(), S), 0);
        if (c.in_gap >= 0) {
            b = keep;
            b[c.in_gap] ^= 0x40;
            EXPECT_EQ(check_blk(b.data(), S), 1);
        } else {
            b = keep;
            b[S - 1] ^= 0x40;
            EXPECT_EQ(check_blk(b.data(), S), 0);
        }
    }
}

TEST(BlockChecksum, TheCrcIsTheXmodemOne) {
    // A type-0 block whose only non-zero bytes are "123456789" past the header: the CRC of
    // the whole block equals the register run over those bytes after the leading zeros,
    // and XMODEM's check value of "123456789" alone is 0x31C3.
    Bytes b(32, 0);
    memcpy(b.data() + 23, "123456789", 9);
    block_crc(b.data(), 32);
    EXPECT_EQ(b[8] | b[9] << 8, 0x31C3) << "leading zero bytes leave an XMODEM register at 0";
}

}  // namespace
