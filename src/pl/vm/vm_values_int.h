// vm_values_int.h: what the value instructions' files share (private to pl/vm): the
// BOOLEAN result cell, the text order of the thread's collation and the release of two
// popped operand cells. The integer and floating paths must stay free of calls.
#pragma once
#include <stdint.h>
#include <string.h>

#include "core/base/thd.h"
#include "types/charset.h"
#include "types/value.h"

namespace vm_values {

constexpr uint8_t TRUTH_FALSE = 0;
constexpr uint8_t TRUTH_TRUE = 1;
constexpr uint8_t TRUTH_UNKNOWN = BOOL_UNKNOWN;

// The inline value of a fixed-width cell (1, 2, 4 or 8 bytes from the slot's first byte).
template <typename T>
inline T slot_get(const OMVar* v) {
    T x;
    memcpy(&x, v->val.b, sizeof(T));
    return x;
}

// A comparison's or logical operator's result: never NULL, one data byte, nothing owned,
// the other seven bytes of the value slot zero (readers may look at the whole word).
inline void set_truth(OMVar* v, uint8_t t) {
    v->len_word = VAR_NOTNULL | 1u;
    v->buf_word = 0;
    v->val.i8 = 0;
    v->val.b[0] = t;
    v->own_buf = nullptr;
}

// Texts compare under the collation of the database the thread works in; UTF-8 general
// when no database is known (threads outside a request).
inline CharSet* cur_collation() {
    Thd* t = _curr_thd;
    return t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
}

// The collation order of two byte runs, no blank padding (a prefix sorts first).
inline int text_cmp(const void* a, uint32_t alen, const void* b, uint32_t blen) {
    CharSet* cs = cur_collation();
    return cs->coll->strnncoll(cs, static_cast<const char*>(a), static_cast<int>(alen), static_cast<const char*>(b),
                               static_cast<int>(blen), false);
}

// Releases both popped operands when the instruction ends, also when a compare routine
// throws (a stored large object that cannot be read), so nothing they own is left above
// the stack top.
struct ReleaseBoth {
    OMVar* a;
    OMVar* b;
    ~ReleaseBoth() {
        var_clear(a);
        var_clear(b);
    }
};

// Releases one temporary result cell at the end of its scope (a no-op once the value has
// been moved on, since the source of a move owns nothing).
struct ReleaseOne {
    OMVar* v;
    ~ReleaseOne() { var_clear(v); }
};

}  // namespace vm_values
