// sub_lk_reference.h: the answer of a sub-query predicate by three-valued logic over a
// set of NUMERIC values (or NULLs), written independently of the executor, for the
// differential tests of every form that evaluates predicates.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "exec/subquery/sub_lk.h"
#include "exec_test_util.h"

namespace sublkref {

using exectest::N;
using exectest::NUL;
using exectest::Val;

using Num = std::optional<std::string>;  // NUMERIC text, nullopt for NULL
inline const Num NUL_N = std::nullopt;

inline Val vn(const Num& n) { return n ? N(n->c_str()) : NUL; }
inline double dv(const std::string& s) { return std::stod(s); }

// The expected answer, from three-valued logic: "T", "F", "U", a scalar's value ("N" or
// the number), or "E892" / "E960".
struct Pred {
    const char* name;
    int kind, op;
    bool count_zero = false;
};
inline std::string tv(int t) { return t > 0 ? "T" : t == 0 ? "F" : "U"; }
inline int cmp3(int op, const Num& x, const Num& y) {
    if (!x || !y) return -1;
    double a = dv(*x), b = dv(*y);
    switch (op) {
    case ROP_EQ: return a == b;
    case ROP_NE: return a != b;
    case ROP_GT: return a > b;
    case ROP_LT: return a < b;
    default: return 0;
    }
}
inline std::string expected(const Pred& p, const Num& x, const std::vector<Num>& q, bool correlated) {
    size_t n = q.size();
    switch (p.kind) {
    case SUBLK_EXISTS: return tv(n > 0);
    case SUBLK_NOT_EXISTS: return tv(n == 0);
    case SUBLK_UNIQUE: return tv(n <= 1);
    case SUBLK_ANY:
    case SUBLK_ALL: {
        bool all = p.kind == SUBLK_ALL;
        int ans = all ? 1 : 0;
        for (const Num& v : q) {
            int t = cmp3(p.op, x, v);
            if (all ? t == 0 : t == 1) return tv(t);
            if (t < 0) ans = -1;
        }
        return tv(ans);
    }
    case SUBLK_COMPARE:
    case SUBLK_ROW:
        if (n > 1) return correlated ? "E960" : (p.kind == SUBLK_ROW ? "E892" : "E960");
        return n ? tv(cmp3(p.op, x, q[0])) : "U";
    case SUBLK_EXPR:
        if (n > 1) return correlated ? "E960" : "E892";
        if (!n || !q[0]) return p.count_zero ? "0" : "N";
        return numtest::num_text(numtest::cell_num(q[0]->c_str()));
    }
    return "?";
}

}  // namespace sublkref
