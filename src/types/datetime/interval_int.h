// interval_int.h: what the interval files share (not for other folders): the kind table,
// reading and writing counts in cells, checked narrowing and the precision word.
// Design: types/datetime/README.md "Intervals".
#pragma once
#include <stdint.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "types/datetime/interval.h"
#include "types/value.h"

namespace sv_iv {

// The kinds in TypeID order (TypeID = 15 + kind).
enum Kind { K_Y, K_YM, K_MON, K_D, K_DH, K_H, K_DM, K_HM, K_MI, K_DS, K_HS, K_MS, K_S, K_COUNT };

struct KindInfo {
    bool wide;          // int64 microseconds (the kinds with seconds)
    int parse_default;  // default leading precision of the parser
    int conv_default;   // default leading precision of the converters
    int64_t lead_unit;  // counts per unit of the leading field
};
extern const KindInfo kind_info[K_COUNT];

[[noreturn]] inline void iv_raise(int number) {
    om_raise(ERR_LVL_ERROR, number);
    __builtin_unreachable();
}

inline int32_t get4(const OMVar* v) { return v->val.i4; }
inline int64_t get8(const OMVar* v) { return v->val.i8; }
inline void set4(OMVar* r, int32_t x) {
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.i4 = x;
}
inline void set8(OMVar* r, int64_t x) {
    var_set_fixed(r, 8);
    r->val.i8 = x;
}
inline void set_r8(OMVar* r, double x) {
    var_set_fixed(r, 8);
    r->val.r8 = x;
}
// The count of a not-NULL cell of kind k, widened.
inline int64_t count_of(Kind k, const OMVar* v) { return kind_info[k].wide ? get8(v) : int64_t{get4(v)}; }

// A count that does not fit the kind's width raises ERR_DATA_LEN; it is never wrapped.
inline int32_t fit4(__int128 x) {
    if (x < INT32_MIN || x > INT32_MAX) iv_raise(ERR_DATA_LEN);
    return static_cast<int32_t>(x);
}
inline int64_t fit8(__int128 x) {
    if (x < INT64_MIN || x > INT64_MAX) iv_raise(ERR_DATA_LEN);
    return static_cast<int64_t>(x);
}
// Stores a count of kind k, checked against the kind's width.
inline void set_count(Kind k, OMVar* r, __int128 x) {
    if (kind_info[k].wide) set8(r, fit8(x));
    else set4(r, fit4(x));
}

// The leading precision of a word, or def when the word is -1 or its high half is 0 (or
// negative, which no declared type has).
inline int lead_prec(int32_t word, int def) {
    int l = word >> 16;
    return l <= 0 ? def : l;
}
// The fraction precision of a word (6 for -1; above 6 is outside the design and kept at 6).
inline int frac_prec(int32_t word) {
    if (word == -1) return 6;
    int s = word & 0xFFFF;
    return s > 6 ? 6 : s;
}
// Decimal digits of |x| (0 has none).
inline int digit_count(__int128 x) {
    unsigned __int128 m = x < 0 ? -static_cast<unsigned __int128>(x) : static_cast<unsigned __int128>(x);
    int n = 0;
    while (m) {
        m /= 10;
        n++;
    }
    return n;
}

}  // namespace sv_iv
