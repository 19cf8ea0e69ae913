// wire_bytes.h: building recorded answer bytes of the wire protocol in tests.
#pragma once
#include <stdint.h>

#include <string>

// A big-endian u32.
inline std::string wire_u32(uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; i--) s += char(uint8_t(v >> (8 * i)));
    return s;
}
// A text: u32 length and the bytes.
inline std::string wire_text(const std::string& t) { return wire_u32(uint32_t(t.size())) + t; }
