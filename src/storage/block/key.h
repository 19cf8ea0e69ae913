// key.h: search keys: the column values (or bounds) a read of an index compares, and the
// key list element that names the let copy holding a key. A key is one contiguous record;
// callers keep several back to back, so key_size is the stride.
#pragma once
#include <stdint.h>

#include "types/value.h"

// One column of a search key.
struct KeyCol {
    int32_t type_id;  // TypeID of the value; 0 for a column that carries a bound code
    int32_t bound;    // 0 compare the value; 1 above every value of the column; -1 below every value
    OMVar val;        // the value (NULL, inline up to 8 bytes, or out of line)
};
// A search key: one contiguous record, the column count then the columns in index
// column order (callers keep several keys back to back). It may have fewer columns than
// the index; the reads then compare its columns only.
struct Key {
    int32_t col_num;
    KeyCol cols[1];  // col_num of them
};
// Bytes of a key of n columns.
constexpr int key_size(int n) { return int(sizeof(Key) - sizeof(KeyCol)) + n * int(sizeof(KeyCol)); }
// One element of a key list: the let copy (node, local store) that holds the key's entries.
struct KeyEx {
    uint16_t node;
    uint32_t sto_no;
    Key* key;
};
