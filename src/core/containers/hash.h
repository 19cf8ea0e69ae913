// hash.h: the hash functions whose values are stored or decide placement: tag_hash
// (hash partitions, hash tables of the executor), RSHash and the digest str_md5.
// Their results must never change: stored partitions, passwords and backups depend on
// them (core/containers/DESIGN-containers.md "Lists and stored hashes", which tells their rules).
#pragma once
#include <stdint.h>

// Hash of len key bytes (4-byte little-endian words, then single signed bytes) with a
// seed; |result| < 1315423911, sign kept. A length of 0 or less gives seed % 1315423911.
int32_t tag_hash(int32_t seed, const void* key, int len);

constexpr int32_t TAG_HASH_MOD = 1315423911;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "tag_hash_word reads a word as tag_hash reads bytes");

// tag_hash(seed, &word, 4) without the call: the per-row key hashes combine one word per key.
inline int32_t tag_hash_word(int32_t seed, uint32_t word) {
    return int32_t(uint32_t(seed) * 37u ^ word) % TAG_HASH_MOD;  // truncating: the sign kept
}

// Hash of two 32-bit words: both and the third state word start at 0xDEADBEEF plus the
// word, then the final mix of Jenkins' lookup3; the third word is the result.
inline uint32_t hash_two_words(uint32_t x, uint32_t y) {
    auto rot = [](uint32_t v, int k) { return (v << k) | (v >> (32 - k)); };
    uint32_t a = x + 0xDEADBEEFu, b = y + 0xDEADBEEFu, c = 0xDEADBEEFu;
    c ^= b;
    c -= rot(b, 14);
    a ^= c;
    a -= rot(c, 11);
    b ^= a;
    b -= rot(a, 25);
    c ^= b;
    c -= rot(b, 16);
    a ^= c;
    a -= rot(c, 4);
    b ^= a;
    b -= rot(a, 14);
    c ^= b;
    c -= rot(b, 24);
    return c;
}

// 64-bit hash of len bytes (each taken as a signed byte); 0 for len <= 0.
int64_t RSHash(const void* data, int len);

// The server's 16-byte digest: MD5 computed with every 32-bit word held unreduced in 64
// bits, so it is NOT the RFC 1321 value ("abc" gives 7999dc75e8da648c6727e137c5b77803).
// Writes 16 raw bytes to out; len <= 0 digests the empty text.
void str_md5(const void* data, int len, unsigned char out[16]);
