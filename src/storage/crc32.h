// crc32.h: CRC-32 (the reflected polynomial 0xEDB88320, as zlib computes it) over
// stored headers. The check value of "123456789" is 0xCBF43926.
#pragma once
#include <stddef.h>
#include <stdint.h>

// CRC of n bytes, continuing from crc (0 to start).
uint32_t crc32_update(uint32_t crc, const void* data, size_t n);
inline uint32_t crc32_of(const void* data, size_t n) { return crc32_update(0, data, n); }
