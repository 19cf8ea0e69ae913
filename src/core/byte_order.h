// byte_order.h: explicit little- and big-endian loads and stores for every stored and
// wire layout (blocks, rows, the control file, redo, packed values, client replies).
// Stored and sent bytes are never written by copying a struct; they go through these.
#pragma once
#include <stdint.h>

inline void put_u16le(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_u32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline void put_u64le(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get_u16le(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t get_u64le(const uint8_t* p) { return uint64_t(get_u32le(p)) | uint64_t(get_u32le(p + 4)) << 32; }

inline void put_u16be(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put_u32be(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void put_u64be(uint8_t* p, uint64_t v) {
    put_u32be(p, uint32_t(v >> 32));
    put_u32be(p + 4, uint32_t(v));
}
inline uint16_t get_u16be(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t get_u32be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t get_u64be(const uint8_t* p) { return uint64_t(get_u32be(p)) << 32 | uint64_t(get_u32be(p + 4)); }

// Unsigned integers of n bytes (n <= 8): the 48-bit and 24-bit row fields, the packed
// values' offset fields of chosen width.
inline void put_uint_be(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--, v >>= 8) p[i] = uint8_t(v);
}
inline uint64_t get_uint_be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | p[i];
    return v;
}
inline void put_uint_le(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; i++, v >>= 8) p[i] = uint8_t(v);
}
inline uint64_t get_uint_le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

// A value cell's fixed-width signed integer in host order (1, 2, 4 or 8 bytes, sign-
// extended): in-memory cells, never stored or wire bytes. False for any other length.
inline bool get_int_host(const void* d, int len, int64_t* out) {
    switch (len) {
    case 1: *out = *static_cast<const int8_t*>(d); return true;
    case 2: {
        int16_t x;
        __builtin_memcpy(&x, d, 2);
        *out = x;
        return true;
    }
    case 4: {
        int32_t x;
        __builtin_memcpy(&x, d, 4);
        *out = x;
        return true;
    }
    case 8: {
        int64_t x;
        __builtin_memcpy(&x, d, 8);
        *out = x;
        return true;
    }
    default: return false;
    }
}
