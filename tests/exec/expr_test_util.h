// expr_test_util.h: small builders of expression trees for the interpreter's tests:
// constant nodes of the common types, operator nodes bound by name through the operator
// table, analysed constants for the makers that plan their operands, and evaluation.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "types/numeric_test_util.h"
#include "types/registry_setup.h"
#include "nodes/query.h"
#include "exec/expr/eval.h"
#include "exec/expr/make_eval.h"
#include "sql/plan/plan_expr.h"
#include "types/registry.h"

namespace exprtest {

using numtest::cell_i4;
using numtest::cell_i8;
using numtest::cell_num;
using numtest::cell_r8;
using numtest::raised;
inline OMVar cell_text(const std::string& s) {
    OMVar c{};
    var_set_bytes(&c, s.data(), uint32_t(s.size()));
    return c;
}

inline Eval* k(const OMVar& v, TypeID t) { return make_const_node(curr_mem(), &v, t); }
inline Eval* k_i4(int32_t v) { return k(cell_i4(v), TYPE_I4); }
inline Eval* k_i8(int64_t v) { return k(cell_i8(v), TYPE_I8); }
inline Eval* k_text(const std::string& s) { return k(cell_text(s), TYPE_CHAR); }
inline Eval* k_null(TypeID t) { return make_const_node(curr_mem(), nullptr, t); }

inline Eval* k_num(const char* text) { return k(cell_num(text), TYPE_NUM); }

// An operator node bound by name on the operands' types; the node yields the operator's
// result type, as the planner sets it.
inline Eval* op(const char* name, Eval* l, Eval* r) {
    Operator* o = get_operator(name, get_sys_type(l->type), get_sys_type(r->type));
    EXPECT_NE(o, nullptr) << name;
    Eval* e = make_oper_node(curr_mem(), o, l, r);
    e->type = o->result ? o->result->type_id : TYPE_NONE;
    return e;
}
// Truth values: NULL = 1 is UNKNOWN, 1 = 1 TRUE, 1 = 2 FALSE.
inline Eval* unknown_cond() { return op("=", k_null(TYPE_I4), k_i4(1)); }
inline Eval* true_cond() { return op("=", k_i4(1), k_i4(1)); }
inline Eval* false_cond() { return op("=", k_i4(1), k_i4(2)); }

inline OMVar eval(Eval* e) {
    OMVar r{};
    compute_expr(e, &r, nullptr);
    return r;
}
// 1 TRUE, 0 FALSE, -1 UNKNOWN, -2 not a truth value (NULL or another length).
inline int truth(Eval* e) {
    OMVar r = eval(e);
    if (var_is_null(&r) || var_len(&r) != 1) return -2;
    int8_t b = static_cast<int8_t>(r.val.b[0]);
    return b > 0 ? 1 : (b == 0 ? 0 : -1);
}
inline int64_t int_of(const OMVar& r) { return var_len(&r) == 8 ? r.val.i8 : r.val.i4; }
inline std::string text_of(const OMVar& r) {
    return var_is_null(&r) ? std::string("<NULL>") : std::string(static_cast<const char*>(var_data(&r)), var_len(&r));
}

// Analysed constants and lists, for the makers that plan their operands.
inline ExprConst* a_const(const OMVar& v, TType* t) {
    ExprConst* c = reinterpret_cast<ExprConst*>(mcNewNode(curr_mem(), sizeof(ExprConst), T_ExprConst));
    c->type = t;
    c->value = v;
    c->precision = -1;
    return c;
}
inline ExprConst* a_i4(int32_t v) { return a_const(cell_i4(v), SysTypeI4); }
inline ExprConst* a_null(TType* t) { return a_const(OMVar{}, t); }
inline ExprIn* a_in(bool negated, ExprConst* tested, std::initializer_list<ExprConst*> values) {
    ExprIn* a = reinterpret_cast<ExprIn*>(mcNewNode(curr_mem(), sizeof(ExprIn), T_ExprIn));
    a->type = SysTypeBool;
    a->negated = negated;
    a->tested = tested;
    for (ExprConst* v : values) a->values = lappend(a->values, v);
    return a;
}

}  // namespace exprtest
