// btree.h: B-tree indexes. So far only the search key `Key`, which the heap's key checks
// already receive from the index level.
#pragma once
#include <stdint.h>

#include "types/value.h"

// One column of a search key.
struct KeyCol {
    int32_t type;   // TypeID of the value, 0 for a column that carries a bound code
    int32_t bound;  // 0 a value to compare; 1 above every value of the column; -1 below
    OMVar value;    // NULL, inline up to 8 bytes, or out of line
};

// A search key: one contiguous record (callers keep several keys back to back): the
// column count, then one KeyCol per column in index column order. A key may have fewer
// columns than the index; the reads then compare its columns only.
struct Key {
    int32_t col_num;
    KeyCol cols[];  // from byte 8 (the cells are 8-byte aligned)
};
