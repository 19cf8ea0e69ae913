// numeric_test_util.h: value cells for the NUMERIC tests: making NUMERIC, integer,
// real and text cells, reading a NUMERIC cell back as text, and catching a raised error.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "core/base/error.h"
#include "types/scalar/decimal.h"
#include "types/value.h"

namespace numtest {

inline OMVar cell_null() { return OMVar{}; }
inline OMVar cell_num(const char* s) {
    Decimal d;
    EXPECT_EQ(str2numeric(s, static_cast<int>(strlen(s)), &d, -1), 0) << s;
    OMVar v{};
    var_set_bytes(&v, &d, static_cast<uint32_t>(numeric_trim_len(&d)));
    return v;
}
inline OMVar cell_i4(int32_t x) {
    OMVar v{};
    var_set_fixed(&v, 4);
    v.val.i4 = x;
    return v;
}
inline OMVar cell_i8(int64_t x) {
    OMVar v{};
    var_set_fixed(&v, 8);
    v.val.i8 = x;
    return v;
}
inline OMVar cell_r8(double x) {
    OMVar v{};
    var_set_fixed(&v, 8);
    v.val.r8 = x;
    return v;
}
inline OMVar cell_str(const char* s) {
    OMVar v{};
    SetStr(&v, s, static_cast<uint32_t>(strlen(s)));
    return v;
}
// NUMERIC cell as canonical text, "NULL" for a NULL cell.
inline std::string num_text(const OMVar& v) {
    if (var_is_null(&v)) return "NULL";
    char b[NUMERIC_STR_SIZE];
    numeric2str(static_cast<const Decimal*>(var_data(&v)), static_cast<int>(var_len(&v)), b);
    return b;
}
inline int num_scale(const OMVar& v) { return static_cast<const Decimal*>(var_data(&v))->flags & DEC_SCALE_MASK; }
inline std::string str_text(const OMVar& v) {
    if (var_is_null(&v)) return "NULL";
    return std::string(static_cast<const char*>(var_data(&v)), var_len(&v));
}
// The number of the error f raises, 0 when it returns.
inline int raised(const std::function<void()>& f) {
    try {
        f();
    } catch (const OMEx& e) {
        return e.number;
    }
    return 0;
}

}  // namespace numtest
