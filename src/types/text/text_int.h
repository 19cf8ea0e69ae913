// text_int.h: helpers shared by the CHAR type and string-function files of types/text
// (current character set, reading text cells, writing text results with the length cap).
// Every size is computed in 64 bits and checked against the 28-bit length field before
// anything is allocated. Design: types/DESIGN-text.md ("Text values").
#pragma once
#include <stdint.h>

#include "core/base/error.h"
#include "core/base/thd.h"
#include "types/charset.h"
#include "types/value.h"

namespace sv_text {

// The character set texts are held in: the current database's, UTF-8 general without one.
inline CharSet* cur_cs() {
    Thd* t = _curr_thd;
    return t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
}

inline const char* tptr(const OMVar* v) { return static_cast<const char*>(var_data(v)); }
inline int tlen(const OMVar* v) { return static_cast<int>(var_len(v)); }
inline bool any_null(const OMVar* args, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&args[i])) return true;
    return false;
}

// Longest text a value cell can hold (its 28-bit length field).
constexpr uint64_t TEXT_MAX_BYTES = VAR_LEN_MASK;
// Refuses a result size over the length field with ERR_STRING_TOO_LONG (nothing is written first).
inline uint32_t check_text_size(uint64_t n) {
    if (n > TEXT_MAX_BYTES) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    return static_cast<uint32_t>(n);
}

// Byte length of the character at p (1 where the set has no ismbchar or it answers 0).
inline int char_bytes(const CharSet* cs, const char* p, const char* end) {
    if (!cs->cset->ismbchar) return 1;
    int l = cs->cset->ismbchar(cs, p, end);
    return l > 1 ? l : 1;
}
inline int num_chars(const CharSet* cs, const char* p, int len) {
    return cs->cset->ismbchar ? cs->cset->numchars(cs, p, p + len) : len;
}

// A text result built in place: begin() gives room for n bytes (a stack buffer for short
// results, else the result cell's own buffer, so nothing is copied twice); commit() stores
// the first len bytes (inline up to 8) and, with terminated, two NUL bytes after them.
struct TextOut {
    char local[128];
    char* buf = nullptr;
    OMVar* res = nullptr;
    char* begin(OMVar* r, uint64_t n) {
        res = r;
        uint32_t need = check_text_size(n);
        if (r->buf_word & VAR_OWNS_OBJ) var_clear(r);
        buf = need <= sizeof(local) ? local : static_cast<char*>(var_reserve(r, need + 2));
        return buf;
    }
    void commit(uint64_t len, bool terminated = false) {
        uint32_t n = check_text_size(len);
        if (terminated) SetStr(res, buf, n);
        else var_set_bytes(res, buf, n);
    }
};

// Stores a copy of n bytes as the text result (64-bit size checked).
void text_result(OMVar* r, const char* p, uint64_t n);
// The result refers to the argument's bytes without owning them (a view).
void text_view(OMVar* r, const OMVar* arg);
// A composite value (VAR_OBJECT) deep-copied into r, which owns the copy; src keeps its own.
void obj_copy(OMVar* r, const OMVar* src);
// The empty text, or NULL while def_empty_str_as_null is on.
void empty_or_null(OMVar* r);
// An INTEGER result.
inline void int_result(OMVar* r, int32_t x) {
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.i4 = x;
}

}  // namespace sv_text
