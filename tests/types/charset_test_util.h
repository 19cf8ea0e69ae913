// charset_test_util.h: small helpers of the character-set tests: entries by name and
// one-line calls of the collation and character-set slots on std::string texts.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "types/charset.h"

namespace cstest {

// An unknown name records only a non-fatal failure and still returns null, so the caller must stop
// before passing it to the helpers below, which dereference it.
inline CharSet* by_name(const char* dotted) {
    CharSet* cs = load_charset(dotted);
    EXPECT_NE(cs, nullptr) << dotted;
    return cs;
}

// Reduces a collation result to -1, 0 or 1, so tests needn't rely on its magnitude: -7 gives 0 - 1
// = -1.
inline int sgn(int v) { return (v > 0) - (v < 0); }

inline int cmpsp(const CharSet* cs, const std::string& a, const std::string& b) {
    return sgn(cs->coll->strnncollsp(cs, a.data(), (int)a.size(), b.data(), (int)b.size()));
}

inline int cmp(const CharSet* cs, const std::string& a, const std::string& b, bool prefix = false) {
    return sgn(cs->coll->strnncoll(cs, a.data(), (int)a.size(), b.data(), (int)b.size(), prefix));
}

// Returns the slot's result unchanged, not reduced by sgn as in the comparisons.
inline int wild(const CharSet* cs, const std::string& s, const std::string& p, int escape = '\\') {
    return cs->coll->wildcmp(cs, s.data(), s.data() + s.size(), p.data(), p.data() + p.size(), escape, '_', '%');
}

// Both strings keep all res_len bytes, whatever min_len and max_len report.
struct Range {
    std::string min, max;
    int min_len, max_len, ret;
};

inline Range like_range(const CharSet* cs, const std::string& p, int res_len) {
    // The 0x55 fill lets a test spot bytes the slot left unwritten.
    std::string mn(res_len, '\x55'), mx(res_len, '\x55');
    Range r;
    r.ret = cs->coll->like_range(cs, p.data(), (int)p.size(), '\\', '_', '%', res_len, mn.data(), mx.data(), &r.min_len,
                                 &r.max_len);
    r.min = mn;
    r.max = mx;
    return r;
}

}  // namespace cstest
