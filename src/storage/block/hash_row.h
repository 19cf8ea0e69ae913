// hash_row.h: the stored hash row shared by a table's row hash cache and the hash
// operators: a chain link, the key hash, then a packed row (never compressed).
#pragma once
#include <stdint.h>

struct SRow;

// The packed row starts 12 bytes in; an allocation of sizeof(HashRow) + n bytes holds a
// packed row of n bytes. The hash operators use bit 0 of the row's first byte as their
// match mark and bit 2 as a second one.
struct HashRow {
    HashRow* next;  // next row of the bucket chain (before the buckets exist: of the build list)
    uint32_t hash;
    uint8_t row[4];  // the packed row starts here (offset 12)
    SRow* srow() { return reinterpret_cast<SRow*>(row); }
};
static_assert(__builtin_offsetof(HashRow, row) == 12, "packed row follows the hash");
