// wire_bytes.h: building recorded bytes of the wire protocol in tests (answers, and the
// values a client binds).
#pragma once
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>

// A big-endian u32.
inline std::string wire_u32(uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; i--) s += char(uint8_t(v >> (8 * i)));
    return s;
}
// A text: u32 length and the bytes.
inline std::string wire_text(const std::string& t) { return wire_u32(uint32_t(t.size())) + t; }
// Doubles as they travel: each big-endian (the spatial values a client binds).
inline std::string wire_doubles(std::initializer_list<double> v) {
    std::string s;
    for (double d : v) {
        uint64_t bits;
        memcpy(&bits, &d, 8);
        for (int i = 7; i >= 0; i--) s += char(uint8_t(bits >> (8 * i)));
    }
    return s;
}
