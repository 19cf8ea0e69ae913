// latin1.h: the Latin-1 character classification, case and sort-order tables, shared by
// the number parsers and the latin1 character-set entries. The ctype table is shifted by
// one (entry of byte b at index b + 1); use the l1_ helpers rather than indexing it.
#pragma once
#include <stdint.h>

// ctype bits: 0x01 upper-case letter, 0x02 lower-case letter, 0x04 digit, 0x08 white
// space, 0x10 punctuation, 0x20 control, 0x40 blank, 0x80 hexadecimal digit.
constexpr uint8_t L1_UPPER = 0x01, L1_LOWER = 0x02, L1_DIGIT = 0x04, L1_SPACE = 0x08, L1_PUNCT = 0x10, L1_CNTRL = 0x20,
                  L1_BLANK = 0x40, L1_XDIGIT = 0x80;

// Indexed by the byte value; ctype_latin1 has 257 entries, the first for EOF.
extern const uint8_t ctype_latin1[257];
extern const uint8_t to_lower_latin1[256];
extern const uint8_t to_upper_latin1[256];
extern const uint8_t sort_order_latin1[256];

inline bool l1_isspace(unsigned char c) { return ctype_latin1[c + 1] & L1_SPACE; }
inline bool l1_isdigit(unsigned char c) { return ctype_latin1[c + 1] & L1_DIGIT; }
inline bool l1_isalpha(unsigned char c) { return ctype_latin1[c + 1] & (L1_UPPER | L1_LOWER); }
inline unsigned char l1_toupper(unsigned char c) { return to_upper_latin1[c]; }
