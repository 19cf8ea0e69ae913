// rows_offset.h: a window frame's offset value as a row distance. One rule for the
// analysis of constant offsets and the window operators that evaluate the others at run
// time, so a frame means the same rows whenever its offset is known.
#pragma once
#include <stdint.h>

#include "types/value.h"

// The row distance an offset of that type stands for: an integer; a NUMERIC or floating
// value without a fractional part. Raises ERR_WINDOW_5259 for NULL (or the NULL type), ERR_BAD_WINDOW_RANGE
// for a fraction, another type or a distance past 2147483647, ERR_DATA_LEN for a NUMERIC past 64
// bits and ERR_WINDOW_5258 for a negative distance.
int32_t get_rows_offset(TypeID type, OMVar value);
