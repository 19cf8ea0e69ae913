// prepared.h: the records of prepared statements that other folders make: the text form
// (tag 878), planned anew at each execution. Design: stmt/README.md.
#pragma once
#include <stdint.h>

// A statement kept as SQL text (32 bytes): prepared statements and constant SQL of
// procedures that could not be planned ahead.
struct PreparedText {
    int32_t tag;  // 878
    char* name;   // null for constant SQL
    char* text;   // zero-terminated, two zero bytes after the text
    uint8_t read_only;
};
static_assert(sizeof(PreparedText) == 32, "PreparedText is 32 bytes");
