// hash.h: the hash functions whose values are stored or decide placement: tag_hash
// (hash partitions, hash tables of the executor), RSHash and the digest str_md5.
// Their results must never change: stored partitions, passwords and backups depend on
// them (src/nodes/README.md).
#pragma once
#include <stdint.h>

// Hash of len key bytes (4-byte little-endian words, then single signed bytes) with a
// seed; |result| < 1315423911, sign kept. A length of 0 or less gives seed % 1315423911.
int32_t tag_hash(int32_t seed, const void* key, int len);

// 64-bit hash of len bytes (each taken as a signed byte); 0 for len <= 0.
int64_t RSHash(const void* data, int len);

// The server's 16-byte digest: MD5 computed with every 32-bit word held unreduced in 64
// bits, so it is NOT the RFC 1321 value ("abc" gives 7999dc75e8da648c6727e137c5b77803).
// Writes 16 raw bytes to out; len <= 0 digests the empty text.
void str_md5(const void* data, int len, unsigned char out[16]);
