// test_rsa_keys.cpp: the login's key pair: the exponent table, the key's arithmetic checked
// by factoring n from (e, d) with BIGNUM, the bytes a client receives, and the random source
// (only getrandom or its test seam; its failure gives -1; equal primes are refused).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "crypto/mp_arith.h"
#include "crypto/mp_test_hooks.h"
#include "crypto/rsa_keys.h"
#include "mp_helpers.h"

namespace {

struct Key {
    Words n = Words(8), e = Words(8), d = Words(8);
};

Key make_key(int index, int* rc = nullptr) {
    Key k;
    int r = GenerateRSAKeys(k.n.data(), k.e.data(), k.d.data(), index);
    if (rc) *rc = r;
    return k;
}

// Recovers p and q from n, e and d (e d - 1 is a multiple of phi): a non-trivial square
// root of 1 modulo n shares a factor with n. Fails when n is not a product of two distinct
// odd primes, or d is not an inverse of e modulo a multiple of the group order.
bool factor(const Key& k, BIGNUM* p, BIGNUM* q, BN_CTX* ctx) {
    TBn n(k.n), e(k.e), d(k.d), kk, r, one, n1, g, x, y;
    BN_one(one);
    BN_sub(n1, n, one);
    BN_mul(kk, e, d, ctx);
    BN_sub(kk, kk, one);
    int t = 0;
    while (!BN_is_bit_set(kk, t)) ++t;
    BN_rshift(r, kk, t);
    for (uint32_t base = 2; base < 200; ++base) {
        BN_set_word(g, base);
        BN_mod_exp(x, g, r, n, ctx);
        for (int i = 0; i < t; ++i) {
            BN_mod_sqr(y, x, n, ctx);
            if (BN_is_one(y) && !BN_is_one(x) && BN_cmp(x, n1) != 0) {
                BN_sub(x, x, one);
                BN_gcd(p, x, n, ctx);
                BN_div(q, nullptr, n, p, ctx);
                return true;
            }
            BN_copy(x, y);
        }
    }
    return false;
}

}  // namespace

TEST(RsaKeys, ExponentByIndex) {
    struct Case {
        int index;
        uint32_t e;
    } cases[] = {{0, 3}, {1, 5}, {2, 17}, {3, 257}, {4, 65537}, {5, 65537}, {9, 65537}, {-1, 65537}};
    for (const Case& c : cases) {
        int rc = -2;
        Key k = make_key(c.index, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(k.e, (Words{c.e, 0, 0, 0, 0, 0, 0, 0})) << c.index;
    }
}

TEST(RsaKeys, TwoHundredFreshKeysAreSound) {
    BN_CTX* ctx = BN_CTX_new();
    std::mt19937_64 rng(77);
    for (int i = 0; i < 200; ++i) {
        int index = i % 10 == 0 ? i / 10 % 5 : 4;  // mostly the index every caller passes
        int rc = -2;
        Key k = make_key(index, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(k.n[7] & 0x80000000) << "bit 255 of n";
        TBn p, q, phi, p1, q1, ed, e(k.e), d(k.d), n(k.n);
        ASSERT_TRUE(factor(k, p, q, ctx)) << "key " << i;
        ASSERT_NE(BN_cmp(p, q), 0);
        for (BIGNUM* f : {p.p, q.p}) {
            EXPECT_EQ(BN_num_bits(f), 128);
            EXPECT_TRUE(BN_is_bit_set(f, 126));  // two top bits set
            EXPECT_EQ(BN_check_prime(f, ctx, nullptr), 1);
        }
        BN_sub(p1, p, BN_value_one());
        BN_sub(q1, q, BN_value_one());
        BN_mul(phi, p1, q1, ctx);
        BN_mod_mul(ed, e, d, phi, ctx);
        EXPECT_TRUE(BN_is_one(ed)) << "e d = 1 mod (p-1)(q-1), key " << i;
        EXPECT_LT(BN_cmp(d, phi), 0);

        // (x^e)^d = x for random 255-bit x, through the layer's own exponentiation.
        for (int j = 0; j < 3; ++j) {
            Words x(8), c(8), back(8);
            for (auto& w : x) w = uint32_t(rng());
            x[7] = (x[7] & 0x7FFFFFFF) | 0x40000000;
            ASSERT_EQ(mpModExp(c.data(), x.data(), k.e.data(), k.n.data(), 8), 0);
            ASSERT_EQ(mpModExp(back.data(), c.data(), k.d.data(), k.n.data(), 8), 0);
            EXPECT_EQ(back, x);
        }
    }
    BN_CTX_free(ctx);
}

TEST(RsaKeys, PublicKeyBytesForTheClient) {
    Key k = make_key(4);
    uint8_t out[RSA_PUBLIC_KEY_BYTES];
    rsa_put_public_key(k.e.data(), k.n.data(), out);
    const uint8_t e_bytes[4] = {0x01, 0x00, 0x01, 0x00};
    EXPECT_EQ(0, memcmp(out, e_bytes, 4));
    for (int i = 4; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;
    // n little-endian: BIGNUM reads the same bytes back as n.
    TBn n(k.n), back;
    BN_lebin2bn(out + 32, 32, back);
    EXPECT_EQ(BN_cmp(n, back), 0);
    EXPECT_EQ(out[32], uint8_t(k.n[0]));
    EXPECT_EQ(out[63], uint8_t(k.n[7] >> 24));
}

namespace {

// A scripted source: the first `constant_words` words are `constant`, then a seeded
// generator; counts every word served.
struct Script {
    uint64_t served = 0, constant_words = 0, fail_after = UINT64_MAX;
    uint32_t constant = 0;
    std::mt19937 gen{1};
} script;

ssize_t scripted_source(void* buf, size_t length, unsigned) {
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t at = 0; at < length; at += 4) {
        if (script.served >= script.fail_after) {
            errno = EIO;
            return -1;
        }
        uint32_t w = script.served < script.constant_words ? script.constant : uint32_t(script.gen());
        memcpy(p + at, &w, std::min<size_t>(4, length - at));
        ++script.served;
    }
    return ssize_t(length);
}

void reset_script(uint32_t seed) {
    script = Script{};
    script.gen.seed(seed);
}

struct SeamGuard {
    SeamGuard() { test_mp_set_random_source(scripted_source); }
    ~SeamGuard() { test_mp_set_random_source(nullptr); }
};

}  // namespace

// Every random word of the prime search comes from the source: the same words give the
// same key, and different words a different key.
TEST(RsaKeys, PrimeSearchDrawsOnlyFromTheRandomSource) {
    SeamGuard seam;
    reset_script(5);
    Key a = make_key(4);
    uint64_t used = script.served;
    EXPECT_GT(used, 8u);
    reset_script(5);
    Key b = make_key(4);
    EXPECT_EQ(script.served, used);
    EXPECT_EQ(a.n, b.n);
    EXPECT_EQ(a.d, b.d);
    reset_script(6);
    Key c = make_key(4);
    EXPECT_NE(a.n, c.n);
}

TEST(RsaKeys, FailingRandomSourceGivesMinusOne) {
    SeamGuard seam;
    // Fail at the first word, inside the first candidate, in the witnesses, and in q.
    for (uint64_t fail_after : {0, 2, 6, 40}) {
        reset_script(9);
        script.fail_after = fail_after;
        int rc = 0;
        Key k = make_key(4, &rc);
        EXPECT_EQ(rc, -1) << fail_after;
        EXPECT_EQ(k.n, Words(8, 0));
        EXPECT_EQ(k.d, Words(8, 0));
        uint32_t w[4];
        reset_script(9);
        script.fail_after = fail_after;
        EXPECT_EQ(GenRsaPrime(w, 4), -1) << fail_after;
    }
}

// When q's search draws exactly p's words, q equals p; the pair refuses it and draws again.
TEST(RsaKeys, EqualPrimesAreRefused) {
    SeamGuard seam;
    const uint32_t C = 0x2F6A91B5;
    // How many words one prime search takes when every word is C, and the prime it finds.
    reset_script(1);
    script.constant_words = UINT64_MAX;
    script.constant = C;
    Words p(4);
    ASSERT_EQ(GenRsaPrime(p.data(), 4), 0);
    uint64_t per_search = script.served;
    Words p8 = p;
    p8.resize(8, 0);
    Words p1(8), g(8), e = {65537, 0, 0, 0, 0, 0, 0, 0};
    mpShortSub(p1.data(), p8.data(), 1, 8);
    mpGcd(g.data(), p1.data(), e.data(), 8);
    ASSERT_EQ(mpShortCmp(g.data(), 1, 8), 0) << "choose another C";

    // Two identical searches in a row, then fresh words.
    reset_script(2);
    script.constant_words = 2 * per_search;
    script.constant = C;
    int rc = -2;
    Key k = make_key(4, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_GT(script.served, 2 * per_search) << "q was drawn again";
    Words square(16);
    mpMultiply(square.data(), p8.data(), p8.data(), 8);
    EXPECT_NE(k.n, Words(square.begin(), square.begin() + 8));
    BN_CTX* ctx = BN_CTX_new();
    TBn fp, fq, bp(p);
    ASSERT_TRUE(factor(k, fp, fq, ctx));
    EXPECT_TRUE(BN_cmp(fp, bp) == 0 || BN_cmp(fq, bp) == 0) << "p is kept, q differs";
    EXPECT_NE(BN_cmp(fp, fq), 0);
    BN_CTX_free(ctx);
}
