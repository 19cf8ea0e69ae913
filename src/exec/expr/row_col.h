// row_col.h: the columns of a trusted packed row (the operators' own rows, never
// compressed), read in place and placed into a cell: the expression reads, the join keys,
// the row orders and the window operators decode them alike. Design: exec/README.md.
#pragma once
#include <stdint.h>
#include <string.h>

#include "core/byte_order.h"
#include "storage/block/row.h"
#include "types/value.h"

namespace sv_read {

// Extent of column k of a trusted packed row, whatever its NULL bit; false when k is
// beyond the column count.
inline bool srow_span(const SRow* row, int k, const uint8_t** data, uint32_t* len) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(row);
    int c = (b[0] >> 6) | (b[1] << 2);
    if (k < 0 || k >= c) return false;
    const uint8_t* off = b + 2 + ((c + 7) >> 3);
    uint32_t start, end;
    if (b[0] & SROW_WIDE) {
        start = k ? get_u16be(off + 2 * k) : 0;
        int e = (k + 1 < c) ? k + 1 : 0;
        end = get_u16be(off + 2 * e);
        *data = off + 2 * c + start;
    } else {
        start = k ? off[k] : 0;
        end = off[(k + 1 < c) ? k + 1 : 0];
        *data = off + c + start;
    }
    *len = end > start ? end - start : 0;
    return true;
}

// Column k of a trusted packed row: true with its bytes; false when k is beyond the column
// count or the column's NULL bit is set.
inline bool srow_col(const SRow* row, int k, const uint8_t** data, uint32_t* len) {
    if (!srow_span(row, k, data, len)) return false;
    return (reinterpret_cast<const uint8_t*>(row)[2 + (k >> 3)] & (1u << (k & 7))) == 0;
}

// Column bytes into the result: up to 8 bytes copied inline (the rest of the slot zero),
// longer ones referred to in place. Bits 28 and 30 of the length word are kept.
inline void place(OMVar* r, const uint8_t* data, uint32_t len) {
    uint32_t keep = r->len_word & (VAR_OBJECT | VAR_RESERVED30);
    if (len <= 8) {
        r->val.i8 = 0;
        memcpy(r->val.b, data, len);
        r->len_word = keep | VAR_NOTNULL | len;
    } else {
        r->val.ptr = const_cast<uint8_t*>(data);
        r->len_word = keep | VAR_NOTNULL | VAR_INDIRECT | len;
    }
}

}  // namespace sv_read

// Column k of a trusted packed row: true with its bytes, false when NULL.
inline bool row_col(const SRow* r, int k, const uint8_t** d, uint32_t* len) { return sv_read::srow_col(r, k, d, len); }
