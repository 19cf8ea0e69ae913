// numeric_int.h: what the NUMERIC type files share: reading a NUMERIC cell, storing a
// 17-byte work value trimmed into a result cell, and turning a status into an error.
// Only types/scalar includes this. Design: types/scalar/README.md.
#pragma once
#include "types/scalar/decimal.h"
#include "types/value.h"

// The Decimal bytes and length of a not-NULL NUMERIC cell (length capped at 17).
inline const Decimal* num_data(const OMVar* v, int* len) {
    uint32_t n = var_len(v);
    *len = n > DEC_LEN ? DEC_LEN : static_cast<int>(n);
    return static_cast<const Decimal*>(var_data(v));
}
// Stores w trimmed (2..17 bytes): inline up to 8 bytes, else the cell's own buffer.
inline void num_store(OMVar* res, const Decimal* w) {
    var_set_bytes(res, w, static_cast<uint32_t>(numeric_trim_len(w)));
}
// Raises level 3 with error 5, 73 or 71 for status 1, 2 or 4; returns on 0.
void num_raise(int status);
