// real.h: what other folders call of the DOUBLE and FLOAT types by name: the number parser
// behind the text converters, the cross-type comparators of RANGE windows, the server's NaN
// patterns and the per-session random generator. Number text is always read and written
// in the C locale. Design: types/scalar/README.md (integers and reals).
#pragma once
#include <stdint.h>

struct DBC;

// The NaN the server makes (from the text "nan" and invalid operations).
constexpr uint64_t R8_NAN_BITS = 0xFFF8000000000000ull;
constexpr uint32_t R4_NAN_BITS = 0xFFC00000u;

// Reads the whole of text[0..n) as a DOUBLE: blanks around, one sign, digits with at most
// one point, an exponent after a digit; or "inf", "infinity", "nan" in any case. Raises
// ERR_DATA_FORMAT for any other text (the empty one included) and ERR_DATA_LEN beyond the DOUBLE range.
double atof_om(const char* text, int n);

// The shortest text that reads back as the same DOUBLE (FLOAT): its digits laid out as
// printf's %g lays out 16 (6) digits; "inf", "-inf", "nan". buf holds REAL_TEXT_SIZE
// bytes; returns the length written (no terminator).
constexpr int REAL_TEXT_SIZE = 32;
int double_to_text(double x, char* buf);
int float_to_text(float x, char* buf);

// Raw comparators of RANGE-window offsets against the ordering key: -1, 0, 1 in the total
// order of double_cmp (NaN after every number, equal to itself; a null pointer last).
// The float side is read as FLOAT when its length is 4, else DOUBLE; the int side as a
// signed integer of its length (1, 2, 4 or 8).
int w_doule_cmp_float_op(const void* a, int alen, const void* b, int blen);
int w_doule_cmp_int_op(const void* a, int alen, const void* b, int blen);

// The xoroshiro128** generator of a session (state s[2]), seeded by SplitMix64.
void prng_ui8_seed(uint64_t state[2], uint64_t seed);
