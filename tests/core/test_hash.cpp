// test_hash.cpp: tag_hash, RSHash and str_md5 against known values and against
// reference computations written differently from the server's code (signed 64-bit
// arithmetic for tag_hash; a loop-form MD5 whose 32-bit instance reproduces RFC 1321).
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/containers/hash.h"

namespace {

constexpr int64_t MOD = 1315423911;

// Reduces x to a signed 32-bit value, as two's-complement wrap-around does.
int64_t wrap32(int64_t x) {
    int64_t m = ((x % 4294967296LL) + 4294967296LL) % 4294967296LL;
    return m >= 2147483648LL ? m - 4294967296LL : m;
}

// tag_hash done the slow way: signed 64-bit arithmetic, wrapped to 32 bits each step.
int64_t tag_hash_ref(int32_t seed, const std::vector<uint8_t>& key) {
    int64_t h = seed;
    size_t i = 0;
    for (; i + 4 <= key.size(); i += 4) {
        int64_t w = wrap32((int64_t)key[i] + 256 * (int64_t)key[i + 1] + 65536 * (int64_t)key[i + 2] +
                           16777216 * (int64_t)key[i + 3]);
        h = wrap32(h * 37) ^ w;
        h = wrap32(h);
    }
    for (; i < key.size(); i++) {
        int64_t b = key[i] < 128 ? key[i] : (int64_t)key[i] - 256;
        h = wrap32(wrap32(h * 37) ^ b);
    }
    int64_t r = h % MOD;  // C++ '%' truncates toward zero: the sign of h is kept
    return r;
}

TEST(TagHash, KnownValues) {
    EXPECT_EQ(tag_hash(0, "abc", 3), 136320);
    const unsigned char ff = 0xFF;
    EXPECT_EQ(tag_hash(0, &ff, 1), -1);  // a trailing byte counts as signed

    struct Seed {
        int32_t seed;
        int32_t expect;
    } seeds[] = {{0, 0}, {5, 5}, {2000000000, 684576089}, {-2000000000, -684576089}};
    for (const Seed& s : seeds) EXPECT_EQ(tag_hash(s.seed, "ignored", 0), s.expect) << s.seed;

    // A 4-byte key: (seed * 37) XOR the key as a little-endian int32, sign kept.
    const unsigned char key4[4] = {0x01, 0x02, 0x03, 0x84};
    int64_t w = (int64_t)0x84030201 - 4294967296LL;  // negative as an int32
    EXPECT_EQ(tag_hash(7, key4, 4), (int32_t)((7 * 37 ^ w) % MOD));
}

TEST(TagHash, EveryLengthFollowsTheWordRule) {
    std::mt19937 rng(12345);
    for (int32_t seed : {0, 1, -1, 123456789, INT32_MIN, INT32_MAX}) {
        for (int len = 0; len <= 24; len++) {
            std::vector<uint8_t> key(len);
            for (auto& b : key) b = (uint8_t)rng();  // half of them 0x80 and above
            int32_t h = tag_hash(seed, key.data(), len);
            EXPECT_EQ(h, tag_hash_ref(seed, key)) << "seed " << seed << " len " << len;
            EXPECT_LT(h < 0 ? -(int64_t)h : h, MOD);
        }
    }
}

TEST(TagHash, OneWordEqualsTheFourByteHash) {
    std::mt19937 rng(777);
    for (int32_t seed : {0, 1, -1, 123456789, INT32_MIN, INT32_MAX}) {
        for (uint32_t w : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, (uint32_t)rng(), (uint32_t)rng()}) {
            EXPECT_EQ(tag_hash_word(seed, w), tag_hash(seed, &w, 4)) << seed << " " << w;
        }
    }
}

TEST(HashTwoWords, KnownValues) {
    // Buffer-pool placement and GET_HASH results: these values must never change.
    EXPECT_EQ(hash_two_words(1, 2), 0xA1BCA894u);
    EXPECT_EQ(hash_two_words(0, 0), 0x31B8A510u);
    EXPECT_EQ(hash_two_words(258, 7), 0x69DC6D59u);
}

TEST(RSHash, KnownValues) {
    EXPECT_EQ(RSHash("", 0), 0);
    EXPECT_EQ(RSHash("abc", -1), 0);
    EXPECT_EQ(RSHash("a", 1), 97);
    const unsigned char hi[2] = {0xFF, 0x80};
    EXPECT_EQ(RSHash(hi, 1), -1);
    EXPECT_EQ(RSHash(hi + 1, 1), -128);
    // "ab": a becomes 63689 * 378551 mod 2^32 = 2634698159, as int32 -1660269137;
    // h = 97 * -1660269137 + 98 = -161046106191 (no 64-bit wrap yet).
    EXPECT_EQ(RSHash("ab", 2), -161046106191LL);
}

// ---- str_md5 reference: pads the whole message first, then runs the 64 steps as a
// loop with the constants derived from sin(). Word = uint32_t is standard MD5;
// word = uint64_t keeps every word unreduced, as the server's digest does.
template <typename Word>
std::string md5_ref_hex(const std::string& msg) {
    static const int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    Word k[64];
    for (int i = 0; i < 64; i++) k[i] = (Word)(uint32_t)floor(fabs(sin((double)(i + 1))) * 4294967296.0);

    std::vector<uint8_t> m(msg.begin(), msg.end());
    uint64_t bit_len = (uint64_t)msg.size() * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 0; i < 8; i++) m.push_back((uint8_t)(bit_len >> (8 * i)));

    Word st[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t blk = 0; blk < m.size(); blk += 64) {
        Word w[16];
        for (int j = 0; j < 16; j++) {
            uint32_t v = 0;
            for (int b = 3; b >= 0; b--) v = v << 8 | m[blk + 4 * j + b];
            w[j] = v;
        }
        Word a = st[0], b = st[1], c = st[2], d = st[3];
        for (int i = 0; i < 64; i++) {
            Word f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (b & d) | (c & ~d);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            Word x = a + f + k[i] + w[g];
            Word rotated = (Word)(x << shifts[i]) | (Word)(x >> (32 - shifts[i]));
            a = d;
            d = c;
            c = b;
            b = b + rotated;
        }
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
    }
    std::string hex;
    char tmp[3];
    for (Word v : st)
        for (int i = 0; i < 4; i++) {
            snprintf(tmp, sizeof tmp, "%02x", (unsigned)(uint8_t)(v >> (8 * i)));
            hex += tmp;
        }
    return hex;
}

std::string str_md5_hex(const std::string& msg) {
    unsigned char out[16];
    str_md5(msg.data(), (int)msg.size(), out);
    std::string hex;
    char tmp[3];
    for (unsigned char b : out) {
        snprintf(tmp, sizeof tmp, "%02x", b);
        hex += tmp;
    }
    return hex;
}

TEST(StrMd5, ReferenceReproducesRfc1321InThirtyTwoBits) {
    // Shows that the reference is a faithful MD5 before it judges the 64-bit digest.
    struct Vec {
        const char* msg;
        const char* hex;
    } vecs[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Vec& v : vecs) EXPECT_EQ(md5_ref_hex<uint32_t>(v.msg), v.hex) << v.msg;
}

TEST(StrMd5, KnownDigestAndDeterminism) {
    EXPECT_EQ(str_md5_hex("abc"), "7999dc75e8da648c6727e137c5b77803");
    EXPECT_EQ(md5_ref_hex<uint64_t>("abc"), "7999dc75e8da648c6727e137c5b77803");
    EXPECT_EQ(str_md5_hex("abc"), str_md5_hex("abc"));
    // Not the RFC 1321 value: the words are never reduced to 32 bits.
    EXPECT_NE(str_md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(StrMd5, MatchesReferenceAcrossBlockBoundaries) {
    // 55 fits one block with its padding; 56 pads into a second block; 64, 119, 120
    // and beyond cover full blocks and the state carried unreduced between them.
    std::mt19937 rng(777);
    for (int len = 0; len <= 200; len++) {
        std::string msg(len, '\0');
        for (char& c : msg) c = (char)rng();
        EXPECT_EQ(str_md5_hex(msg), md5_ref_hex<uint64_t>(msg)) << "len " << len;
    }
    std::string m56(56, 'x');
    EXPECT_EQ(str_md5_hex(m56), md5_ref_hex<uint64_t>(m56));
    EXPECT_NE(str_md5_hex(m56), str_md5_hex(std::string(55, 'x')));
}

}  // namespace
