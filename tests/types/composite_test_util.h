// composite_test_util.h: small cell makers and an error catcher shared by the tests of
// composite values and user-defined-type values.
#pragma once
#include <stdint.h>
#include <string>
#include "core/base/error.h"
#include "types/value.h"

// Runs f and returns the error number it raised (0 for none).
template <class F>
int err_of(F&& f) {
    try {
        f();
    } catch (const OMEx& e) {
        return e.number;
    }
    return 0;
}

inline OMVar int_cell(int32_t v) {
    OMVar c = {};
    var_set_fixed(&c, 4);
    c.val.i4 = v;
    return c;
}

// A text cell owning its buffer (curr_mem) when longer than 8 bytes.
inline OMVar text_cell(const std::string& s) {
    OMVar c = {};
    var_set_bytes(&c, s.data(), uint32_t(s.size()));
    return c;
}

inline std::string text_of(const OMVar* c) {
    return var_is_null(c) ? std::string("<null>") : std::string(static_cast<const char*>(var_data(c)), var_len(c));
}
