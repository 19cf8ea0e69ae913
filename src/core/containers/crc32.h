// crc32.h: CRC-32 (the reflected polynomial 0xEDB88320, as zlib computes it) over
// stored headers, and CRC-32C (Castagnoli, reflected 0x82F63B78) over data blocks.
// Check values of "123456789": CRC-32 0xCBF43926, CRC-32C 0xE3069283.
#pragma once
#include <stddef.h>
#include <stdint.h>

// CRC of n bytes, continuing from crc (0 to start).
uint32_t crc32_update(uint32_t crc, const void* data, size_t n);
inline uint32_t crc32_of(const void* data, size_t n) { return crc32_update(0, data, n); }

// CRC-32C of n bytes, continuing from crc (0 to start). Uses the CPU's crc32
// instruction when it has one (decided once), else a table; both give the same values.
uint32_t crc32c_update(uint32_t crc, const void* data, size_t n);
inline uint32_t crc32c_of(const void* data, size_t n) { return crc32c_update(0, data, n); }
// The table form alone, for tests and benchmarks that compare the two.
uint32_t crc32c_update_table(uint32_t crc, const void* data, size_t n);
