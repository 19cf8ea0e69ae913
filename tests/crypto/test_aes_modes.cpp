// test_aes_modes.cpp: the four modes against OpenSSL's own EVP ciphers over the padded
// input, the four paddings and their removal, unknown modes and paddings, and short input
// on deciphering.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <openssl/evp.h>

#include "crypto/aes_modes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the low 8 bits of each draw. Data depends on the order of calls on the shared rng, so an
// added call changes all later keys, plaintexts and IVs of that test.
Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& v : b) v = uint8_t(rng());
    return b;
}

// Holds both schedules of one key, because deciphering needs the inverse one in CBC and ECB only.
struct Keyed {
    AES_KEY enc, dec;
};

// The key length is passed in bits, so a 24-byte key goes in as 192. The third argument picks the
// deciphering schedule.
Keyed schedules(const Bytes& key) {
    Keyed k;
    EXPECT_EQ(om_aes_set_key(key.data(), int(key.size() * 8), false, &k.enc), 0);
    EXPECT_EQ(om_aes_set_key(key.data(), int(key.size() * 8), true, &k.dec), 0);
    return k;
}

// Enciphers or deciphers through om_aes_encrypt with a fresh copy of iv; out is sized to
// exactly what the contract asks (length + 16).
Bytes run(const Keyed& k, const Bytes& in, const uint8_t* iv, int enc, int mode, int padding) {
    // om_aes_encrypt changes the IV it is given. Without this copy the caller's IV would be
    // altered by enciphering, and the deciphering call that follows would start from the wrong
    // value.
    uint8_t ivc[16];
    memcpy(ivc, iv, 16);
    // CFB and OFB run the block cipher forwards in both directions, so they take the enciphering
    // schedule even when deciphering.
    bool needs_dec = !enc && (mode == AES_MODE_CBC || mode == AES_MODE_ECB);
    Bytes out(in.size() + 16, 0xEE);
    size_t n = om_aes_encrypt(in.data(), out.data(), in.size(), needs_dec ? &k.dec : &k.enc, ivc, enc, mode, padding);
    EXPECT_LE(n, in.size() + 16);
    out.resize(n);
    return out;
}

// Maps 16, 24 and 32 bytes to index 0, 1 and 2. An unlisted mode falls through to OFB, so callers
// must pass only the four modes in MODES.
const EVP_CIPHER* evp_for(int mode, size_t key_bytes) {
    int i = key_bytes == 16 ? 0 : key_bytes == 24 ? 1 : 2;
    const EVP_CIPHER* cbc[] = {EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc()};
    const EVP_CIPHER* cfb[] = {EVP_aes_128_cfb128(), EVP_aes_192_cfb128(), EVP_aes_256_cfb128()};
    const EVP_CIPHER* ecb[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
    const EVP_CIPHER* ofb[] = {EVP_aes_128_ofb(), EVP_aes_192_ofb(), EVP_aes_256_ofb()};
    switch (mode) {
    case AES_MODE_CBC: return cbc[i];
    case AES_MODE_CFB128: return cfb[i];
    case AES_MODE_ECB: return ecb[i];
    default: return ofb[i];
    }
}

Bytes evp_encrypt(int mode, const Bytes& key, const uint8_t* iv, const Bytes& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, evp_for(mode, key.size()), nullptr, key.data(), iv), 1);
    // The input arrives already padded. With OpenSSL's own padding left on, CBC and ECB would
    // append another block and the comparison would fail.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

// The padded plaintext each scheme should produce, built independently of the code.
Bytes padded(const Bytes& in, int padding) {
    Bytes p = in;
    // k runs from 1 to 16, never 0: length 20 gives 12 and length 32 gives 16. At 16 the PKCS7 and
    // FF schemes add a whole block, while zero fill adds nothing.
    size_t k = 16 - in.size() % 16;
    if (padding == AES_PAD_PKCS7) p.insert(p.end(), k, uint8_t(k));
    if ((padding == AES_PAD_ZERO || padding == AES_PAD_ZERO2) && k != 16) p.insert(p.end(), k, 0);
    // The last byte holds the count and 0xFF fills the rest: for 5 bytes of input k is 11, so ten
    // 0xFF bytes are followed by 11.
    if (padding == AES_PAD_FF) {
        p.insert(p.end(), k - 1, 0xFF);
        p.push_back(uint8_t(k));
    }
    // Without padding the incomplete last block is dropped: 20 bytes become 16, and 15 become
    // none.
    if (padding == 0) p.resize(in.size() - in.size() % 16);
    return p;
}

const int MODES[] = {AES_MODE_CBC, AES_MODE_CFB128, AES_MODE_ECB, AES_MODE_OFB128};

}  // namespace

TEST(AesModes, EveryModeAndKeySizeEqualsOpenSslOverThePaddedInput) {
    std::mt19937 rng(42);
    for (size_t key_bytes : {16, 24, 32}) {
        Bytes key = random_bytes(rng, key_bytes);
        Keyed k = schedules(key);
        for (int mode : MODES) {
            for (int padding : {AES_PAD_PKCS7, AES_PAD_ZERO, AES_PAD_FF, 0}) {
                for (size_t len : {0, 1, 15, 16, 20, 47, 64}) {
                    SCOPED_TRACE(testing::Message()
                                 << "key " << key_bytes << " mode " << mode << " pad " << padding << " len " << len);
                    Bytes plain = random_bytes(rng, len);
                    // Sets the lowest bit of the last byte so that it cannot be zero; otherwise
                    // removing the zero fill could take real data with it and the round trip would
                    // differ.
                    if (padding == AES_PAD_ZERO && !plain.empty()) plain.back() |= 1;  // no trailing zero to lose
                    Bytes iv = random_bytes(rng, 16);
                    Bytes cipher = run(k, plain, iv.data(), 1, mode, padding);
                    EXPECT_EQ(cipher, evp_encrypt(mode, key, iv.data(), padded(plain, padding)));
                    Bytes back = run(k, cipher, iv.data(), 0, mode, padding);
                    // Bytes past the last whole block were never enciphered when padding is 0, so
                    // only the whole blocks can come back.
                    Bytes want = padding == 0 ? padded(plain, 0) : plain;
                    EXPECT_EQ(back, want);
                }
            }
        }
    }
}

TEST(AesModes, IvIsUpdatedInPlace) {
    std::mt19937 rng(3);
    Bytes key = random_bytes(rng, 16);
    Keyed k = schedules(key);
    Bytes plain = random_bytes(rng, 64);
    uint8_t iv[16] = {};
    Bytes out(80);
    // Zero fill adds nothing to whole blocks, so 64 bytes stay 64 and the last cipher block starts
    // at offset 48. PKCS7 would add a fifth block, and in the split call below a padding block
    // would come between the halves.
    size_t n = om_aes_encrypt(plain.data(), out.data(), 64, &k.enc, iv, 1, AES_MODE_CBC, AES_PAD_ZERO);
    ASSERT_EQ(n, 64u);
    EXPECT_EQ(0, memcmp(iv, out.data() + 48, 16));  // CBC's chaining value is the last block
    // Two calls that carry the IV over equal one call over both halves.
    uint8_t iv2[16] = {};
    // Each buffer has the 16 spare bytes that the call may need beyond its 32 bytes of input.
    Bytes a(48), b(48);
    om_aes_encrypt(plain.data(), a.data(), 32, &k.enc, iv2, 1, AES_MODE_OFB128, AES_PAD_ZERO);
    om_aes_encrypt(plain.data() + 32, b.data(), 32, &k.enc, iv2, 1, AES_MODE_OFB128, AES_PAD_ZERO);
    uint8_t iv3[16] = {};
    Bytes whole(80);
    om_aes_encrypt(plain.data(), whole.data(), 64, &k.enc, iv3, 1, AES_MODE_OFB128, AES_PAD_ZERO);
    EXPECT_EQ(0, memcmp(a.data(), whole.data(), 32));
    EXPECT_EQ(0, memcmp(b.data(), whole.data() + 32, 32));
}

TEST(AesModes, PaddingLengths) {
    std::mt19937 rng(7);
    Keyed k = schedules(random_bytes(rng, 16));
    uint8_t iv[16] = {};
    struct Case {
        int padding;
        size_t in, enciphered, deciphered;
    } cases[] = {
        {AES_PAD_PKCS7, 32, 48, 32},
        {AES_PAD_PKCS7, 5, 16, 5},
        {AES_PAD_ZERO, 20, 32, 20},
        {AES_PAD_ZERO2, 20, 32, 20},
        {AES_PAD_ZERO, 32, 32, 32},
        {AES_PAD_FF, 5, 16, 5},
        {AES_PAD_FF, 32, 48, 32},
        {0x5000, 20, 16, 16},
        {0, 20, 16, 16},
        {0, 15, 0, 0},
    };
    // An unknown padding such as 0x5000 acts like padding 0: 20 bytes lose their last 4 and 16 are
    // enciphered. The expected sizes hold for all four modes, as CFB and OFB also work in whole
    // blocks here.
    for (const Case& c : cases) {
        for (int mode : MODES) {
            SCOPED_TRACE(testing::Message() << "pad " << c.padding << " len " << c.in << " mode " << mode);
            Bytes plain = random_bytes(rng, c.in);
            // A final byte that is not zero stops the removal of zero fill, so the deciphered
            // length is predictable for random data.
            if (!plain.empty()) plain.back() = 0x5A;
            Bytes cipher = run(k, plain, iv, 1, mode, c.padding);
            EXPECT_EQ(cipher.size(), c.enciphered);
            Bytes back = run(k, cipher, iv, 0, mode, c.padding);
            // This must stop the test on a mismatch, because std::equal below would read past the
            // end of plain if back were longer.
            ASSERT_EQ(back.size(), c.deciphered);
            EXPECT_TRUE(std::equal(back.begin(), back.end(), plain.begin()));
        }
    }
}

TEST(AesModes, ZeroFillLosesTrailingZerosOfThePlaintext) {
    std::mt19937 rng(9);
    Keyed k = schedules(random_bytes(rng, 32));
    uint8_t iv[16] = {};
    Bytes plain = random_bytes(rng, 20);
    // Byte 17 is the last nonzero one. The 20 bytes are filled up to 32, so deciphering finds 14
    // zeros at the end, 12 of fill and 2 of plaintext, and strips them all, leaving 18.
    plain[17] = 0x44;
    plain[18] = plain[19] = 0;
    Bytes back = run(k, run(k, plain, iv, 1, AES_MODE_CBC, AES_PAD_ZERO), iv, 0, AES_MODE_CBC, AES_PAD_ZERO);
    EXPECT_EQ(back, Bytes(plain.begin(), plain.begin() + 18));
}

TEST(AesModes, PadAndUnpadBlocks) {
    uint8_t b[16];
    memset(b, 0xAA, 16);
    memcpy(b, "abcde", 5);
    // The second argument is the number of bytes in use and the result the number added: 16 - 5 =
    // 11. The bytes in use stay as they are.
    EXPECT_EQ(AES_pad_data(b, 5, AES_PAD_FF), 11);
    const uint8_t want_ff[16] = {'a',  'b',  'c',  'd',  'e',  0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 11};
    EXPECT_EQ(0, memcmp(b, want_ff, 16));
    // An empty last block is filled completely by PKCS7 and FF, so that there is always a count to
    // read back. Zero fill and unknown schemes add nothing and return 0.
    EXPECT_EQ(AES_pad_data(b, 0, AES_PAD_PKCS7), 16);
    EXPECT_EQ(Bytes(b, b + 16), Bytes(16, 16));
    EXPECT_EQ(AES_pad_data(b, 0, AES_PAD_FF), 16);
    EXPECT_EQ(b[14], 0xFF);
    EXPECT_EQ(b[15], 16);
    EXPECT_EQ(AES_pad_data(b, 0, AES_PAD_ZERO), 0);
    EXPECT_EQ(AES_pad_data(b, 7, 0x7000), 0);

    struct Case {
        Bytes last;
        int padding, removed;
    } cases[] = {
        {Bytes(16, 16), AES_PAD_PKCS7, 16}, {Bytes(16, 17), AES_PAD_PKCS7, 0},  // above 16: nothing removed
        {Bytes(16, 0), AES_PAD_ZERO, 15},                                       // a block of zeros loses 15
        {Bytes(16, 0), AES_PAD_ZERO2, 15},  {Bytes(16, 1), AES_PAD_ZERO, 0},
        {Bytes(16, 3), AES_PAD_FF, 3},      {Bytes(16, 3), 0x1234, 0},
    };
    // The FF case uses a block of threes: the last byte alone decides how many bytes go, and the
    // filler before it need not be 0xFF. A block of zeros loses only 15 bytes, so its first byte
    // is always kept.
    for (Case& c : cases) {
        Bytes blk = c.last;
        EXPECT_EQ(AES_unpad_data(blk.data(), c.padding), c.removed) << c.padding;
        // Removed bytes are overwritten with zeros in the caller's block, and those before them
        // must be unchanged.
        for (int i = 16 - c.removed; i < 16; ++i) EXPECT_EQ(blk[size_t(i)], 0) << "removed bytes are zeroed";
        for (int i = 0; i < 16 - c.removed; ++i) EXPECT_EQ(blk[size_t(i)], c.last[size_t(i)]);
    }
    Bytes tail = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    tail[13] = tail[14] = tail[15] = 0;
    // Counts zeros from the end and stops at the 9 in position 12.
    EXPECT_EQ(AES_unpad_data(tail.data(), AES_PAD_ZERO), 3);
}

TEST(AesModes, UnknownModeGivesNothing) {
    std::mt19937 rng(1);
    Keyed k = schedules(random_bytes(rng, 16));
    uint8_t iv[16] = {};
    Bytes plain = random_bytes(rng, 32);
    for (int mode : {0, 1280, 0x100 + 1, 0xF00})
        for (int enc : {0, 1}) EXPECT_TRUE(run(k, plain, iv, enc, mode, AES_PAD_PKCS7).empty()) << mode;
}

// Fewer than 16 bytes deciphered: empty output, and nothing read or written outside the
// exact-size buffers (the sanitizer build checks the bounds).
TEST(AesModes, DecipheringUnderOneBlockGivesEmptyOutput) {
    std::mt19937 rng(2);
    Keyed k = schedules(random_bytes(rng, 16));
    for (int mode : MODES) {
        for (int padding : {AES_PAD_PKCS7, AES_PAD_ZERO, AES_PAD_FF, 0}) {
            for (size_t len = 0; len < 16; ++len) {
                // At length 0 one byte is still allocated, which keeps the memset and the input
                // pointer valid. From length 1 the buffer is exact, so reading a full block would
                // cross its end.
                std::unique_ptr<uint8_t[]> in(new uint8_t[len ? len : 1]);
                memset(in.get(), 0, len ? len : 1);
                std::unique_ptr<uint8_t[]> out(new uint8_t[len + 16]);
                memset(out.get(), 0xC3, len + 16);
                uint8_t iv[16] = {};
                const AES_KEY* key = (mode == AES_MODE_CBC || mode == AES_MODE_ECB) ? &k.dec : &k.enc;
                EXPECT_EQ(om_aes_encrypt(in.get(), out.get(), len, key, iv, 0, mode, padding), 0u);
                // The fill value must survive over the whole buffer: a result of 0 also means that
                // nothing was written.
                for (size_t i = 0; i < len + 16; ++i) ASSERT_EQ(out[i], 0xC3);
            }
        }
    }
}

TEST(AesModes, Cfb1AndCfb8EqualOpenSsl) {
    std::mt19937 rng(4);
    Bytes key = random_bytes(rng, 16);
    Keyed k = schedules(key);
    // 37 is no multiple of 16, as these two modes keep the length and need no padding.
    Bytes plain = random_bytes(rng, 37), iv = random_bytes(rng, 16);
    for (int bits : {1, 8}) {
        Bytes out(plain.size()), back(plain.size());
        uint8_t ivc[16];
        int num = 0;
        memcpy(ivc, iv.data(), 16);
        // The one-bit form takes its length in bits, hence the factor 8, while the eight-bit form
        // takes bytes.
        if (bits == 1) om_cfb1_encrypt(plain.data(), out.data(), plain.size() * 8, &k.enc, ivc, &num, 1);
        else om_cfb8_encrypt(plain.data(), out.data(), plain.size(), &k.enc, ivc, &num, 1);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, bits == 1 ? EVP_aes_128_cfb1() : EVP_aes_128_cfb8(), nullptr, key.data(), iv.data());
        Bytes want(plain.size());
        int n = 0;
        EVP_EncryptUpdate(ctx, want.data(), &n, plain.data(), int(plain.size()));
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(out, want) << bits;
        // Deciphering has to begin from the original IV and position 0, not from the state left by
        // enciphering. It uses the enciphering schedule again, as CFB does in both directions.
        memcpy(ivc, iv.data(), 16);
        num = 0;
        if (bits == 1) om_cfb1_encrypt(out.data(), back.data(), out.size() * 8, &k.enc, ivc, &num, 0);
        else om_cfb8_encrypt(out.data(), back.data(), out.size(), &k.enc, ivc, &num, 0);
        EXPECT_EQ(back, plain) << bits;
    }
}

TEST(AesModes, KeySizesOtherThan128192256AreRefused) {
    uint8_t key[32] = {};
    AES_KEY ks;
    // 160 is a whole number of 32-bit words and still refused. A refusal is a negative result,
    // while schedules expects 0 for success.
    for (int bits : {0, 64, 160, 512}) EXPECT_LT(om_aes_set_key(key, bits, false, &ks), 0) << bits;
}
