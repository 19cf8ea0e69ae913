// test_mp_arith.cpp: each multiple-precision operation against BIGNUM used directly, on
// random operands and on the edge values 0, 1 and m - 1; the random source's range and
// failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "crypto/mp_arith.h"
#include "crypto/mp_test_hooks.h"
#include "mp_helpers.h"

namespace {

// The fixed seed gives the same operand sequence on each run. The tests share this one generator,
// so the values a test draws depend on which draws came before it: running a test alone, or adding
// a draw, changes its operands.
std::mt19937 rng(20260101);

// Word 0 is the least significant, as in every Words value here. The top word may come out small
// or zero, so callers that need a full-length or odd value set those bits themselves.
Words random_words(size_t n) {
    Words w(n);
    for (auto& v : w) v = uint32_t(rng());
    return w;
}

Words word_value(size_t n, uint32_t low) {
    Words w(n, 0);
    if (n) w[0] = low;
    return w;
}

// Operands for modulus m: 0, 1, m - 1 and two random values below m.
std::vector<Words> operands(const Words& m) {
    // m must not be 0, or m - 1 would wrap to all ones and stop being a value below m. The moduli
    // built below all have at least one bit forced on.
    size_t n = m.size();
    Words m1(n);
    mpShortSub(m1.data(), m.data(), 1, n);
    std::vector<Words> v = {word_value(n, 0), word_value(n, 1), m1};
    for (int i = 0; i < 2; ++i) {
        // The draw can exceed m, so BIGNUM reduces it first. Written back as n words, it has the
        // same width as the other operands.
        TBn r(random_words(n)), rem;
        BN_CTX* ctx = BN_CTX_new();
        BN_mod(rem, r, TBn(m), ctx);
        BN_CTX_free(ctx);
        v.push_back(rem.words(n));
    }
    return v;
}

// Moduli of n words: random odd, random even, one with its top word zero.
std::vector<Words> moduli(size_t n) {
    std::vector<Words> v;
    Words odd = random_words(n), even = random_words(n), small = random_words(n);
    odd[0] |= 1;
    even[0] &= ~1u;
    // The top bit keeps the even modulus at full length, and also keeps it from being 0 once its
    // low bit is cleared.
    even[n - 1] |= 0x80000000;
    small[n - 1] = 0;
    small[0] |= 1;
    v = {odd, even};
    // With one word, the top word is also the lowest: it would be zeroed and then given its low
    // bit, so the modulus would always be 1. That case is left out.
    if (n > 1) v.push_back(small);
    return v;
}

// Owns one BIGNUM scratch context for a whole test and frees it on any exit. The conversion lets
// it be passed straight to BN_ calls.
struct Ctx {
    BN_CTX* c = BN_CTX_new();
    ~Ctx() { BN_CTX_free(c); }
    operator BN_CTX*() const { return c; }
};

}  // namespace

TEST(MpArith, ShortAddSubCmp) {
    const size_t n = 4;
    struct Case {
        Words u;
        uint32_t d;
    } cases[] = {
        {word_value(n, 0), 0},
        {word_value(n, 1), 1},
        {Words(n, 0xFFFFFFFF), 1},                 // carry out of the top
        {Words{0xFFFFFFFF, 0xFFFFFFFF, 5, 0}, 2},  // carry through words
        {Words{0, 0, 1, 0}, 1},                    // borrow through words
        {random_words(n), uint32_t(rng())},
    };
    for (const Case& c : cases) {
        TBn u(c.u), sum, diff, modulus;
        // This is 2^128 for four words, the amount by which a subtraction that goes below zero
        // wraps.
        BN_set_bit(modulus, 32 * int(n));
        BN_copy(sum, u);
        BN_add_word(sum, c.d);
        Words w(n);
        uint32_t carry = mpShortAdd(w.data(), c.u.data(), c.d, n);
        EXPECT_EQ(w, sum.words(n));
        // All ones plus 1 gives 2^128, which has 129 bits, so a carry of 1 is expected while the
        // four result words are 0.
        EXPECT_EQ(carry, BN_num_bits(sum) > int(32 * n) ? 1u : 0u);

        BN_copy(diff, u);
        bool below = BN_cmp(u, TBn(word_value(n, c.d))) < 0;
        // BIGNUM would go negative where the word array wraps, so 2^128 is added first. Without a
        // wrap, {0, 0, 1, 0} minus 1 is 2^64 - 1: two words of ones, then two zeros, with borrow
        // 0.
        if (below) BN_add(diff, diff, modulus);
        BN_sub_word(diff, c.d);
        uint32_t borrow = mpShortSub(w.data(), c.u.data(), c.d, n);
        EXPECT_EQ(w, diff.words(n));
        EXPECT_EQ(borrow, below ? 1u : 0u);

        int want = BN_cmp(u, TBn(word_value(n, c.d)));
        // The comparison must return exactly -1, 0 or 1, as BN_cmp does, not just a value of the
        // right sign.
        EXPECT_EQ(mpShortCmp(c.u.data(), c.d, n), want);
    }
    Words a = {1, 2, 3}, b(3);
    mpSetEqual(b.data(), a.data(), 3);
    EXPECT_EQ(a, b);
    mpSetZero(b.data(), 3);
    EXPECT_EQ(b, Words(3, 0));
}

TEST(MpArith, MultiplyDivideGcd) {
    Ctx ctx;
    for (size_t n : {1, 4, 8}) {
        for (const Words& m : moduli(n)) {
            for (const Words& x : operands(m)) {
                SCOPED_TRACE(testing::Message() << "n " << n);
                TBn bx(x), bm(m), want;
                Words w(2 * n);
                EXPECT_EQ(mpMultiply(w.data(), x.data(), m.data(), n), 0);
                BN_mul(want, bx, bm, ctx);
                EXPECT_EQ(w, want.words(2 * n));

                // The 2n-word product plus x, divided by m.
                TBn u;
                // The sum always fits in 2n words: x is at most m - 1, so x * m + x is at most m *
                // m - 1. Dividing by m must then give x as both quotient and remainder.
                BN_add(u, want, bx);
                Words uw = u.words(2 * n), q(2 * n), r(2 * n);
                EXPECT_EQ(mpDivide(q.data(), r.data(), uw.data(), 2 * n, m.data(), n), 0);
                TBn bq, br;
                BN_div(bq, br, u, bm, ctx);
                EXPECT_EQ(q, bq.words(2 * n));
                EXPECT_EQ(r, br.words(2 * n));

                Words g(n);
                EXPECT_EQ(mpGcd(g.data(), x.data(), m.data(), n), 0);
                TBn bg;
                BN_gcd(bg, bx, bm, ctx);
                EXPECT_EQ(g, bg.words(n));
            }
        }
        Words zero(n, 0), q(n), r(n), x = random_words(n);
        // A zero divisor is reported by -1; what q and r then hold is not checked. The gcd of two
        // zeros is expected to be 0.
        EXPECT_EQ(mpDivide(q.data(), r.data(), x.data(), n, zero.data(), n), -1);
        Words g(n);
        mpGcd(g.data(), zero.data(), zero.data(), n);
        EXPECT_EQ(g, zero);
    }
}

TEST(MpArith, ModularMultiplyExponentInverse) {
    Ctx ctx;
    for (size_t n : {1, 4, 8}) {
        for (const Words& m : moduli(n)) {
            TBn bm(m);
            std::vector<Words> ops = operands(m);
            for (const Words& x : ops) {
                for (const Words& y : ops) {
                    TBn bx(x), by(y), want;
                    Words out(n);
                    EXPECT_EQ(mpModMult(out.data(), x.data(), y.data(), m.data(), n), 0);
                    BN_mod_mul(want, bx, by, bm, ctx);
                    EXPECT_EQ(out, want.words(n));

                    // The operands include 0 and 1 as exponents, and 0 to the power 0, for which
                    // BIGNUM gives 1.
                    EXPECT_EQ(mpModExp(out.data(), x.data(), y.data(), m.data(), n), 0);
                    BN_mod_exp(want, bx, by, bm, ctx);
                    EXPECT_EQ(out, want.words(n));
                }
                // The filler shows whether the call writes its output: when no inverse exists, as
                // for x = 0, it must return 1 and set all n words to 0.
                Words inv(n, 0xAAAAAAAA);
                TBn bx(x), want;
                bool has = BN_mod_inverse(want, bx, bm, ctx) != nullptr;
                EXPECT_EQ(mpModInv(inv.data(), x.data(), m.data(), n), has ? 0 : 1);
                EXPECT_EQ(inv, has ? want.words(n) : Words(n, 0));
            }
        }
        // Bases at or above the modulus (a client's block can exceed n) are reduced first.
        for (const Words& m : moduli(n)) {
            Words x = random_words(n), e = random_words(n), out(n);
            // With its top bit set, x is certainly above the modulus whose top word is zero;
            // against the other two it may fall on either side.
            x[n - 1] |= 0x80000000;
            TBn want;
            BN_mod_exp(want, TBn(x), TBn(e), TBn(m), ctx);
            EXPECT_EQ(mpModExp(out.data(), x.data(), e.data(), m.data(), n), 0);
            EXPECT_EQ(out, want.words(n));
        }
        Words zero(n, 0), x = random_words(n), out(n);
        EXPECT_EQ(mpModExp(out.data(), x.data(), x.data(), zero.data(), n), -1);
        EXPECT_EQ(mpModMult(out.data(), x.data(), x.data(), zero.data(), n), -1);
        // The inverse reports a zero modulus with 1, the same result as for a value without an
        // inverse, while the other two return -1.
        EXPECT_EQ(mpModInv(out.data(), x.data(), zero.data(), n), 1);
    }
}

TEST(MpArith, SingleWordExponent) {
    Ctx ctx;
    // Modulus 1 must give 0 even for exponent 0, and the moduli near 2^32 need intermediate
    // products wider than 32 bits.
    uint32_t ms[] = {1, 2, 97, 0xFFFFFFFF, 0xFFFFFFFB, uint32_t(rng()) | 1};
    for (uint32_t m : ms) {
        for (uint32_t x : {0u, 1u, m - 1, uint32_t(rng())}) {
            for (uint32_t e : {0u, 1u, m - 1, uint32_t(rng())}) {
                uint32_t got = 7;
                EXPECT_EQ(spModExp(&got, x, e, m), 0);
                TBn want;
                BN_mod_exp(want, TBn(Words{x}), TBn(Words{e}), TBn(Words{m}), ctx);
                EXPECT_EQ(got, want.words(1)[0]) << x << "^" << e << " mod " << m;
            }
        }
    }
    uint32_t got;
    EXPECT_EQ(spModExp(&got, 3, 4, 0), -1);
}

TEST(MpArith, PrimalityAgreesWithOpenSsl) {
    Ctx ctx;
    std::vector<Words> cases;
    for (uint32_t v : {0u, 1u, 2u, 3u, 4u, 9u, 561u, 997u, 1009u, 1001u, 7919u, 0xFFFFFFFBu, 0xFFFFFFFFu})
        cases.push_back(Words{v, 0, 0, 0});
    cases.push_back(Words{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF});  // 2^127 - 1, prime
    for (int i = 0; i < 20; ++i) {
        // These primes come from OpenSSL's own generator, not from the seeded one, so they differ
        // between runs. Two 64-bit factors give a product that fits in four words.
        TBn p, q, pq;
        BN_generate_prime_ex(p, 64, 0, nullptr, nullptr, nullptr);
        BN_generate_prime_ex(q, 64, 0, nullptr, nullptr, nullptr);
        BN_mul(pq, p, q, ctx);
        cases.push_back(pq.words(4));  // odd composites with no small factor
        TBn big;
        BN_generate_prime_ex(big, 128, 0, nullptr, nullptr, nullptr);
        cases.push_back(big.words(4));
        Words odd = random_words(4);
        odd[0] |= 1;
        cases.push_back(odd);
    }
    // Carmichael numbers fool a Fermat test but not Miller-Rabin.
    for (uint32_t c : {1105u, 1729u, 2465u, 41041u, 825265u, 321197185u}) cases.push_back(Words{c, 0, 0, 0});
    for (const Words& w : cases) {
        int want = BN_check_prime(TBn(w), ctx, nullptr);
        EXPECT_EQ(mpIsPrime(w.data(), w.size(), 10), want) << w[0] << " " << w[3];
        // Values that fit in one word also go through the single-word test, which must give the
        // same answer.
        if (w[1] == 0 && w[2] == 0 && w[3] == 0) {
            EXPECT_EQ(spIsPrime(w[0], 10), want) << w[0];
        }
    }
}

namespace {

// EIO, unlike EINTR, is not a reason to try again, so the callers must pass the failure on.
ssize_t failing_source(void*, size_t, unsigned) {
    errno = EIO;
    return -1;
}

// Even-numbered calls fail with EINTR and odd ones fill the buffer with zeros, so a single retry
// is enough to succeed.
int interrupted_calls = 0;
ssize_t interrupted_then_zeros(void* buf, size_t length, unsigned) {
    if (interrupted_calls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    memset(buf, 0, length);
    return ssize_t(length);
}

}  // namespace

TEST(MpArith, PseudoRandomRangeAndFailure) {
    uint32_t v;
    // The full range is an edge case: hi - lo + 1 is 2^32, which becomes 0 in 32 bits. {5, 5} and
    // {0, 0} leave just one possible value.
    for (auto [lo, hi] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0xFFFFFFFF}, {5, 5}, {10, 13}, {0, 0}}) {
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(spPseudoRand(lo, hi, &v), 0);
            ASSERT_GE(v, lo);
            ASSERT_LE(v, hi);
        }
    }
    EXPECT_EQ(spPseudoRand(9, 3, &v), -1);
    test_mp_set_random_source(failing_source);
    EXPECT_EQ(spPseudoRand(0, 0xFFFFFFFF, &v), -1);
    // 2^127 - 1 is prime, so no small factor can settle the answer before witnesses are drawn. The
    // failure must come back as -1, not as a verdict of 0 or 1.
    Words big = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF};
    EXPECT_EQ(mpIsPrime(big.data(), 4, 10), -1);  // witnesses need the source
    test_mp_set_random_source(interrupted_then_zeros);
    EXPECT_EQ(spPseudoRand(7, 9, &v), 0);  // an interrupted call is retried
    // Zero bytes from the source must map to the low end of the range, here 7.
    EXPECT_EQ(v, 7u);
    // The source is shared by the whole process, so the replacement must not outlast this test.
    // Only EXPECT checks follow the first replacement, so a failed one still reaches this line.
    test_mp_set_random_source(nullptr);
}
