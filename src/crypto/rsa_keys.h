// rsa_keys.h: the fresh RSA key pair of an enciphered client connection ("~ssl~"): two
// 128-bit primes from the operating system's random source, a 256-bit modulus.
// Numbers are 8-word arrays, least significant word first (crypto/mp_arith.h).
// Design: crypto/README.md "RSA key pair and multiple precision".
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int RSA_KEY_WORDS = 8;          // e, n and d: 256 bits each
constexpr int RSA_PRIME_WORDS = 4;        // p and q: 128 bits each
constexpr int RSA_PUBLIC_KEY_BYTES = 64;  // e then n on the wire, 32 bytes each

// Fills count words with a random odd number whose two top bits are set and moves it up to
// the next probable prime (10 Miller-Rabin rounds). Returns 0, or -1 when the random source
// fails or the search would pass the top of the count-word range.
int GenRsaPrime(uint32_t* words, size_t count);

// Makes a key pair: e from {3, 5, 17, 257, 65537} by exponent_index (any index outside 0-4
// gives 65537), n = p q with p != q, d = e^-1 mod (p-1)(q-1). Returns 0, or -1 when a prime
// search fails (then n and d are zero). Reentrant: each caller has its own arrays.
int GenerateRSAKeys(uint32_t* n, uint32_t* e, uint32_t* d, int exponent_index);

// The 64 bytes sent to the client: e then n, each its 8 words in order, every word
// little-endian (each 32 bytes is the number in little-endian byte order).
void rsa_put_public_key(const uint32_t* e, const uint32_t* n, uint8_t* out);
