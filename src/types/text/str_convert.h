// str_convert.h: number-base text of the conversions into CHAR, for callers outside the
// table routines (registry_routines.h declares those). Design: types/DESIGN-text.md ("Text values").
#pragma once
#include <stdint.h>

// Writes value in base |base| into out (at least 65 bytes; no terminator) and returns the
// bytes written. A negative base reads value as signed ('-' and the magnitude's digits), a
// positive one as unsigned 64-bit; digits 0-9 then A-Z; zero is "0".
int decimal_to_nbase(char* out, int64_t value, int8_t base);
