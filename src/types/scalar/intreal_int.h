// intreal_int.h: what the integer, floating, ROWID and ROWVERSION type files share:
// reading and writing fixed-width cells, truth results, the wire form, MIN/MAX states and
// the range-checked stores of the converters. Only types/scalar includes this.
// Design: types/scalar/README.md (integers and reals).
#pragma once
#include <math.h>
#include <string.h>

#include "types/value.h"

struct DBC;

namespace sv_ir {

enum CmpOp { CMP_EQ, CMP_NE, CMP_LT, CMP_LE, CMP_GT, CMP_GE };

inline bool any_null(const OMVar* args, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&args[i])) return true;
    return false;
}
// -1, 0, 1 of a three-way comparison result read as its sign.
inline bool cmp_holds(int c, CmpOp op) {
    switch (op) {
    case CMP_EQ: return c == 0;
    case CMP_NE: return c != 0;
    case CMP_LT: return c < 0;
    case CMP_LE: return c <= 0;
    case CMP_GT: return c > 0;
    case CMP_GE: return c >= 0;
    }
    return false;
}

// Signed integer of width 1, 2, 4 or 8 bytes from the cell's inline data.
inline int64_t ival(const OMVar* v, int width) {
    switch (width) {
    case 1: return v->val.i1;
    case 2: return v->val.i2;
    case 4: return v->val.i4;
    default: return v->val.i8;
    }
}
// Stores x (already in range) as a width-byte integer result.
inline void iset(OMVar* r, int width, int64_t x) {
    var_set_fixed(r, static_cast<uint32_t>(width));
    r->val.i8 = 0;
    switch (width) {
    case 1: r->val.i1 = static_cast<int8_t>(x); break;
    case 2: r->val.i2 = static_cast<int16_t>(x); break;
    case 4: r->val.i4 = static_cast<int32_t>(x); break;
    default: r->val.i8 = x; break;
    }
}
inline void dset(OMVar* r, double x) {
    var_set_fixed(r, 8);
    r->val.r8 = x;
}
inline void fset(OMVar* r, float x) {
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.r4 = x;
}
// Raises ERR_DATA_LEN for a result that does not fit its integer type; kept out of line so the
// checked operators' fast path stays a test and a branch.
[[noreturn]] __attribute__((cold, noinline)) void int_overflow();
// A real result past its type's range: finite operands gave an infinity (an infinite
// operand may give one; NaN results are the domain rules' business). Raises ERR_DATA_LEN, as an
// integer overflow does, so no operation turns a finite value into "inf" unasked.
inline void real_range_check(double result, double a, double b = 0) {
    if (__builtin_expect(isinf(result), 0) && isfinite(a) && isfinite(b)) int_overflow();
}

inline int64_t imin_of(int width) { return width == 8 ? INT64_MIN : -(int64_t{1} << (width * 8 - 1)); }
inline int64_t imax_of(int width) { return width == 8 ? INT64_MAX : (int64_t{1} << (width * 8 - 1)) - 1; }

// Comparison operator and BETWEEN on signed integers of one width (unknown on NULL).
void int_compare(OMVar* args, OMVar* res, int width, CmpOp op);
void int_between(OMVar* args, OMVar* res, int width, bool low_incl, bool high_incl);
// ISNULL: true or false, never unknown.
void isnull_result(OMVar* args, OMVar* res);
// The decimal text of x stored by var_set_bytes.
void int_text_result(OMVar* res, int64_t x);
// Raw comparators: a null pointer sorts after every value (null a: 1, or 0 when b is null
// too; null b: -1). True, with *c set, when either pointer is null.
inline bool raw_nulls(const void* a, const void* b, int* c) {
    if (a && b) return false;
    *c = a ? -1 : (b ? 1 : 0);
    return true;
}

// Wire writer of the integer types: NULL as a u32 0; text mode: length and decimal
// text; binary mode: u32 width and the value's width bytes big-endian.
void int_wire(OMVar* v, DBC* c, int width);

// MIN/MAX state of the integer types: the width value bytes, then a has-a-value byte.
void iminmax_ini(void* st, int width);
void iminmax_step(void* st, OMVar* v, int width, bool is_max);
void iminmax_merge(void* st, void* other, int width, bool is_max);
void iminmax_result(void* st, OMVar* res, int width);

// Converters into an integer type of width bytes (NULL gives NULL): a value outside the
// type's range raises ERR_DATA_LEN.
void conv_int_checked(OMVar* to, int width, int64_t x);
// From a real: 73 when x is outside [min, max] or not a number (checked before truncation).
void conv_real_to_int(OMVar* to, int width, double x);
// From a NUMERIC cell (fraction dropped; status 2 raises 73, 4 raises 71).
void conv_num_to_int(OMVar* from, OMVar* to, int width);
// The first 31 bytes of a text cell copied into buf (32 bytes), NUL-terminated and cut at
// its first zero byte; returns the length kept (ROWID texts).
int text_prefix31(const OMVar* v, char* buf);
// From text: an empty text gives NULL; the whole text is read, however long (71 when it
// is not a number, 73 when the number does not fit).
void conv_str_to_int(OMVar* from, OMVar* to, int width);
// From BINARY: exactly width bytes in host order, else ERR_DATA_FORMAT.
void conv_bin_fixed(OMVar* from, OMVar* to, int width);

}  // namespace sv_ir
