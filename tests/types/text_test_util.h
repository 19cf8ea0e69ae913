// text_test_util.h: helpers of the text tests: text, integer and NULL cells, reading a
// result back as a string, calling a routine and catching its error number, and scopes
// that set the current character set and the empty-string and truncation settings.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "numeric_test_util.h"
#include "types/charset.h"
#include "types/value.h"

namespace texttest {

// NULL, INTEGER and BIGINT cells and the error catcher are the NUMERIC tests' helpers.
using numtest::raised;
inline OMVar tnull() { return numtest::cell_null(); }
inline OMVar i4(int32_t x) { return numtest::cell_i4(x); }
inline OMVar i8(int64_t x) { return numtest::cell_i8(x); }
inline OMVar txt(const std::string& s) {
    OMVar v{};
    var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
    return v;
}
inline OMVar i1(int8_t x) {
    OMVar v{};
    var_set_fixed(&v, 1);
    v.val.i1 = x;
    return v;
}
// A text cell read back; "<NULL>" for a NULL cell.
inline std::string str(const OMVar& v) {
    if (var_is_null(&v)) return "<NULL>";
    return std::string(static_cast<const char*>(var_data(&v)), var_len(&v));
}
// Truth byte: 1, 0, -1 unknown; 9 for a NULL cell (never expected).
inline int truth(const OMVar& v) { return var_is_null(&v) ? 9 : static_cast<int8_t>(v.val.b[0]); }

// Sets the thread's current character set for a scope.
struct CsScope {
    CharSet* saved;
    explicit CsScope(const char* name) : saved(_curr_thd->db_charset) {
        _curr_thd->db_charset = load_charset(name);
        EXPECT_NE(_curr_thd->db_charset, nullptr) << name;
    }
    ~CsScope() { _curr_thd->db_charset = saved; }
};
template <typename Flag>  // a plain bool or a setting's atomic cell
struct FlagScope {
    Flag* flag;
    bool saved;
    FlagScope(Flag* f, bool v) : flag(f), saved(*f) { *f = v; }
    ~FlagScope() { *flag = saved; }
};

}  // namespace texttest
