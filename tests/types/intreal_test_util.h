// intreal_test_util.h: value cells of the integer, floating, ROWID and ROWVERSION tests
// (on top of the NUMERIC tests' cells), the truth byte of a result and the wire bytes a
// writer sends as hex.
#pragma once
#include <string>

#include "harness/fake_session.h"
#include "numeric_test_util.h"

namespace irtest {

using numtest::cell_i4;
using numtest::cell_i8;
using numtest::cell_null;
using numtest::cell_num;
using numtest::cell_r8;
using numtest::cell_str;
using numtest::raised;
using numtest::str_text;

inline OMVar cell_i1(int8_t x) {
    OMVar v{};
    var_set_fixed(&v, 1);
    v.val.i1 = x;
    return v;
}
inline OMVar cell_i2(int16_t x) {
    OMVar v{};
    var_set_fixed(&v, 2);
    v.val.i2 = x;
    return v;
}
inline OMVar cell_r4(float x) {
    OMVar v{};
    var_set_fixed(&v, 4);
    v.val.r4 = x;
    return v;
}
inline OMVar cell_bytes(const void* p, uint32_t n) {
    OMVar v{};
    var_set_bytes(&v, p, n);
    return v;
}
// Truth of a BOOLEAN result: 1, 0 or -1 (unknown); -2 for a NULL cell (never expected).
inline int truth(const OMVar& v) { return var_is_null(&v) ? -2 : var_truth(&v); }
inline std::string hex(const std::string& bytes) {
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}
// Wire bytes of one value through writer w, in binary or text mode.
inline std::string wire(WireOutFn w, OMVar v, bool as_char) {
    FakeSession s;
    s.dbc.result_as_char = as_char ? 1 : 0;
    w(&v, &s.dbc);
    return s.sent;
}

}  // namespace irtest
