// vm_cells.h: value cells and a small value stack for the tests of the interpreter's value
// instructions: makers per type, readers of results, and the thread's error slot.
#pragma once
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/base/error.h"
#include "core/base/thd.h"
#include "types/charset.h"
#include "types/scalar/decimal.h"
#include "types/value.h"

namespace vm_test {

template <typename T>
inline OMVar fixed(T x) {
    OMVar v{};
    var_set_fixed(&v, sizeof(T));
    memcpy(v.val.b, &x, sizeof(T));
    return v;
}
inline OMVar null_cell() { return OMVar{}; }
inline OMVar boolean(uint8_t b) {
    OMVar v{};
    var_set_fixed(&v, 1);
    v.val.b[0] = b;
    return v;
}
// Text bytes as SetStr stores them (in line up to 6 bytes).
inline OMVar text(const std::string& s) {
    OMVar v{};
    SetStr(&v, s.data(), static_cast<uint32_t>(s.size()));
    return v;
}
// A NUMERIC from its text, stored trimmed (in line up to 8 bytes).
inline OMVar num(const char* s) {
    Decimal d;
    EXPECT_EQ(str2numeric(s, static_cast<int>(strlen(s)), &d, -1), DEC_OK) << s;
    OMVar v{};
    var_set_bytes(&v, &d, static_cast<uint32_t>(numeric_trim_len(&d)));
    return v;
}

template <typename T>
inline T value_of(const OMVar& v) {
    T x;
    memcpy(&x, v.val.b, sizeof(T));
    return x;
}
inline std::string text_of(const OMVar& v) {
    return std::string(static_cast<const char*>(var_data(&v)), var_len(&v));
}
inline std::string num_text(const OMVar& v) {
    char buf[NUMERIC_STR_SIZE];
    numeric2str(static_cast<const Decimal*>(var_data(&v)), static_cast<int>(var_len(&v)), buf);
    return buf;
}
inline int num_scale(const OMVar& v) { return static_cast<const uint8_t*>(var_data(&v))[0] & DEC_SCALE_MASK; }
inline bool is_zeroed(const OMVar& v) {
    return v.len_word == 0 && v.buf_word == 0 && v.val.i8 == 0 && v.own_buf == nullptr;
}

// The value stack of one test: cells pushed at top; every cell released at the end.
struct Stack {
    OMVar cells[8] = {};
    int top = 0;
    Stack() { clear_error_slot(); }
    ~Stack() {
        for (OMVar& c : cells) var_clear(&c);
    }
    Stack& push(const OMVar& v) {
        cells[top++] = v;
        return *this;
    }
    OMVar& at(int i) { return cells[i]; }
};

inline int err_no() { return _curr_thd->err_level ? _curr_thd->err_no : 0; }

// The thread's collation for the texts of one scope.
struct CollationScope {
    CharSet* old;
    explicit CollationScope(const char* name) : old(_curr_thd->db_charset) {
        _curr_thd->db_charset = load_charset(name);
        EXPECT_NE(_curr_thd->db_charset, nullptr) << name;
    }
    ~CollationScope() { _curr_thd->db_charset = old; }
};

}  // namespace vm_test
