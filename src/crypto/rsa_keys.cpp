// rsa_keys.cpp: prime search and key pair of the login handshake. Every intermediate that
// reveals the factors (p, q, p - 1, q - 1, phi, the product) is cleared before return.
// Design: crypto/README.md "RSA key pair and multiple precision".
#include "crypto/rsa_keys.h"

#include "crypto/mp_arith.h"

namespace {

constexpr uint32_t EXPONENTS[] = {3, 5, 17, 257, 65537};
constexpr size_t MR_ROUNDS = 10;

// Draws a prime into p (RSA_PRIME_WORDS words) with gcd(p - 1, e) = 1; p1 gets p - 1.
// Returns 0 or -1 as GenRsaPrime.
int prime_for_exponent(uint32_t* p, uint32_t* p1, const uint32_t* e) {
    uint32_t g[RSA_PRIME_WORDS];
    for (;;) {
        if (GenRsaPrime(p, RSA_PRIME_WORDS) != 0) return -1;
        mpShortSub(p1, p, 1, RSA_PRIME_WORDS);
        mpGcd(g, p1, e, RSA_PRIME_WORDS);
        if (mpShortCmp(g, 1, RSA_PRIME_WORDS) == 0) return 0;
    }
}

bool equal_words(const uint32_t* a, const uint32_t* b, size_t n) {
    uint32_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= a[i] ^ b[i];
    return diff == 0;
}

}  // namespace

int GenRsaPrime(uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (spPseudoRand(0, 0xFFFFFFFF, &words[i]) != 0) return -1;
    words[count - 1] |= 0xC0000000;
    words[0] |= 1;
    for (;;) {
        int prime = mpIsPrime(words, count, MR_ROUNDS);
        if (prime < 0) return -1;
        if (prime > 0) return 0;
        mpShortAdd(words, words, 2, count);
        if (!(words[count - 1] & 0x80000000)) return -1;  // wrapped past the top
    }
}

int GenerateRSAKeys(uint32_t* n, uint32_t* e, uint32_t* d, int exponent_index) {
    mpSetZero(e, RSA_KEY_WORDS);
    e[0] = exponent_index >= 0 && exponent_index < 5 ? EXPONENTS[exponent_index] : EXPONENTS[4];

    // p and q padded to the key's width, so the products are plain 8 x 8 word products.
    uint32_t p[RSA_KEY_WORDS] = {}, q[RSA_KEY_WORDS] = {}, p1[RSA_KEY_WORDS] = {}, q1[RSA_KEY_WORDS] = {};
    uint32_t prod[2 * RSA_KEY_WORDS];
    int rc = -1;
    if (prime_for_exponent(p, p1, e) == 0) {
        // Equal primes would make n a square, factored by its square root: draw q again.
        do {
            rc = prime_for_exponent(q, q1, e);
        } while (rc == 0 && equal_words(p, q, RSA_PRIME_WORDS));
    }
    if (rc == 0) {
        mpMultiply(prod, p, q, RSA_KEY_WORDS);
        mpSetEqual(n, prod, RSA_KEY_WORDS);
        mpMultiply(prod, p1, q1, RSA_KEY_WORDS);  // phi fits the low 8 words
        if (mpModInv(d, e, prod, RSA_KEY_WORDS) != 0) rc = -1;
    }
    if (rc != 0) {
        mpSetZero(n, RSA_KEY_WORDS);
        mpSetZero(d, RSA_KEY_WORDS);
    }
    mpSetZero(p, RSA_KEY_WORDS);
    mpSetZero(q, RSA_KEY_WORDS);
    mpSetZero(p1, RSA_KEY_WORDS);
    mpSetZero(q1, RSA_KEY_WORDS);
    mpSetZero(prod, 2 * RSA_KEY_WORDS);
    return rc;
}

void rsa_put_public_key(const uint32_t* e, const uint32_t* n, uint8_t* out) {
    const uint32_t* parts[2] = {e, n};
    for (int part = 0; part < 2; ++part)
        for (int i = 0; i < RSA_KEY_WORDS; ++i)
            for (int k = 0; k < 4; ++k) out[32 * part + 4 * i + k] = uint8_t(parts[part][i] >> (8 * k));
}
