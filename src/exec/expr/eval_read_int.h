// eval_read_int.h: private helpers of the expression reads (eval_read*.cpp): the reference
// copy, trimming, and CHAR values placed with conversion; the column decoding and placing
// they share with the operators is row_col.h. Design: exec/README.md.
#pragma once
#include <string.h>

#include "core/byte_order.h"
#include "storage/block/row.h"
#include "exec/expr/eval_int.h"
#include "exec/expr/row_col.h"
#include "types/value.h"

namespace sv_read {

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
