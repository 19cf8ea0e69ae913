// rows_offset.h: a window frame's offset value as a row distance. One rule for the
// analysis of constant offsets and the window operators that evaluate the others at run
// time, so a frame means the same rows whenever its offset is known.
#pragma once
#include <stdint.h>

#include "types/value.h"

// The row distance an offset of that type stands for: an integer; a NUMERIC or floating
// value without a fractional part. Raises 3/1249 for NULL (or the NULL type), 3/1232
// for a fraction, another type or a distance past 2147483647, 3/73 for a NUMERIC past 64
// bits and 3/1248 for a negative distance.
int32_t get_rows_offset(TypeID type, OMVar value);
