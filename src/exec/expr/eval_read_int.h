// eval_read_int.h: private helpers of the expression reads (eval_read*.cpp): decoding a
// column of a packed row in place, placing its bytes into a result cell, trimming.
// Placed values longer than 8 bytes refer into the row. Design: exec/README.md.
#pragma once
#include <string.h>

#include "core/byte_order.h"
#include "storage/block/row.h"
#include "exec/expr/eval_int.h"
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

// The cell operation "reference copy" of the interpreter (eval_int.h).
inline void ref_copy(OMVar* r, const OMVar* src) { eval_ref_copy(r, src); }

// CHAR: trailing 0x00 and 0x20 bytes go.
inline uint32_t trim_char(const uint8_t* d, uint32_t len) {
    while (len && (d[len - 1] == 0 || d[len - 1] == ' ')) --len;
    return len;
}
// NUMERIC: trailing zero bytes go while more than 2 bytes remain.
inline uint32_t trim_num(const uint8_t* d, uint32_t len) {
    while (len > 2 && d[len - 1] == 0) --len;
    return len;
}

// A CHAR value read from storage: converted when it is not empty and the stored and wanted
// character sets differ, else placed.
void place_char(OMVar* r, const uint8_t* data, uint32_t len, uint32_t stored_cs, uint32_t wanted_cs);

}  // namespace sv_read
