// test_expr_int_paths.cpp: the interpreter's integer paths against the general ones they
// stand for: MOD over integers converted to NUMERIC (alone and compared with a NUMERIC
// constant, with and without a conversion to a precision), integer BETWEEN, and SUM over
// NUMERIC stepped with 64-bit runs. Each case is computed both ways; results (bytes),
// truth values and errors must be the same.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "exec/expr/eval_int.h"
#include "exec/group/aggr_state.h"
#include "expr_test_util.h"
#include "registry_routines.h"
#include "types/scalar/numeric.h"

using namespace exprtest;

namespace {

class ExprIntPaths : public ::testing::Test {
protected:
    void SetUp() override { ensure_type_registry(); }
};

constexpr int64_t MAX = std::numeric_limits<int64_t>::max(), MIN = std::numeric_limits<int64_t>::min();

Eval* cast(Eval* e, TypeID from, TypeID to, int32_t prec) {
    Eval* c = make_cast_node(curr_mem(), e, from, to, prec);
    c->type = to;
    return c;
}

Method* method(const char* name, std::initializer_list<TType*> types) {
    List* l = nullptr;
    for (TType* t : types) l = lappend(l, t);
    Method* m = get_method(name, l, true);
    EXPECT_NE(m, nullptr) << name;
    return m;
}

Eval* call(Method* m, std::initializer_list<Eval*> args) {
    std::vector<Eval*> a(args);
    Eval* f = make_funcall_node(curr_mem(), m, a.data(), int(a.size()), 0);
    f->type = m->function == numeric_mod_n ? TYPE_NUM : TYPE_BOOL;
    return f;
}

// An integer operand of MOD as the planner gives it (a conversion of an integer), or as
// the general path must take it (a NUMERIC conversion of the same value as NUMERIC).
Eval* int_operand(const int64_t* v, bool general) {
    if (!v) return general ? cast(k_null(TYPE_NUM), TYPE_NUM, TYPE_NUM, -1) : cast(k_null(TYPE_I8), TYPE_I8, TYPE_NUM, -1);
    if (general) return cast(k_num(std::to_string(*v).c_str()), TYPE_NUM, TYPE_NUM, -1);
    return cast(k_i8(*v), TYPE_I8, TYPE_NUM, -1);
}

std::vector<uint8_t> bytes_of(const OMVar& v) {
    if (var_is_null(&v)) return {};
    const auto* p = static_cast<const uint8_t*>(var_data(&v));
    return std::vector<uint8_t>(p, p + var_len(&v));
}

struct Outcome {
    int error = 0;
    bool is_null = false;
    std::vector<uint8_t> bytes;
    bool operator==(const Outcome& o) const { return error == o.error && is_null == o.is_null && bytes == o.bytes; }
};
Outcome run(Eval* e) {
    Outcome o;
    OMVar r{};
    o.error = raised([&] { r = eval(e); });
    if (!o.error) {
        o.is_null = var_is_null(&r);
        o.bytes = bytes_of(r);
    }
    var_clear(&r);
    return o;
}

}  // namespace

// MOD alone and MOD compared at once with a constant, the comparison with or without the
// conversion to NUMERIC(38,6) that the analysis puts between MOD and an integer constant.
TEST_F(ExprIntPaths, ModAndItsComparisonsAgreeWithNumeric) {
    Method* mod = method("MOD", {SysTypeNum, SysTypeNum});
    struct C {
        bool a_null, b_null;
        int64_t a, b;
        bool b_const;  // the divisor a NUMERIC constant rather than a converted integer
    } cases[] = {
        {false, false, 7, 3, true},    {false, false, -7, 3, true},  {false, false, 7, -3, false},
        {false, false, -10, 5, false}, {false, false, 10, -5, true}, {false, false, 0, 4, true},
        {false, false, MIN, -1, false}, {false, false, MIN, 10, true}, {false, false, MAX, MIN, false},
        {false, false, 5, 0, true},    {false, false, 5, 0, false},  {true, false, 0, 0, true},
        {false, true, 5, 0, false},    {false, false, 123456, 1000, true},
    };
    const char* consts[] = {"3", "-1", "0", "1.5", "-8", "456", "456.000000", "99999999999999999999"};
    const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
    const int32_t precs[] = {NUMERIC_NO_CONV, int32_t(38 << 16 | 6), int32_t(2 << 16), -1};
    for (const C& c : cases) {
        auto mod_of = [&](bool general) {
            Eval* a = int_operand(c.a_null ? nullptr : &c.a, general);
            Eval* b = c.b_const && !c.b_null ? k_num(std::to_string(c.b).c_str()) : int_operand(c.b_null ? nullptr : &c.b, general);
            if (general && c.b_const && !c.b_null) b = cast(b, TYPE_NUM, TYPE_NUM, -1);
            return call(mod, {a, b});
        };
        const std::string at = std::to_string(c.a) + " mod " + std::to_string(c.b);
        EXPECT_EQ(run(mod_of(false)), run(mod_of(true))) << at;
        for (int32_t w : precs)
            for (const char* k : consts)
                for (const char* o : ops) {
                    auto cmp_of = [&](bool general) {
                        Eval* m = mod_of(general);
                        if (w != NUMERIC_NO_CONV) m = cast(m, TYPE_NUM, TYPE_NUM, w);
                        return op(o, m, k_num(k));
                    };
                    EXPECT_EQ(run(cmp_of(false)), run(cmp_of(true))) << at << " " << o << " " << k << " under " << w;
                }
    }
}

// Integer BETWEEN of every width and bound form, the same as the routine called in general.
TEST_F(ExprIntPaths, IntegerBetweenAgreesWithItsRoutine) {
    struct W {
        TType* type;
        TypeID id;
        int64_t lo, hi;
    } widths[] = {{SysTypeI1, TYPE_I1, -128, 127},
                  {SysTypeI2, TYPE_I2, -32768, 32767},
                  {SysTypeI4, TYPE_I4, -2147483648LL, 2147483647LL},
                  {SysTypeI8, TYPE_I8, MIN, MAX}};
    for (const W& w : widths)
        for (const char* name : {"BETWEEN00", "BETWEEN01", "BETWEEN10", "BETWEEN11"}) {
            Method* m = method(name, {w.type, w.type, w.type});
            const int64_t vals[] = {w.lo, w.lo + 1, -1, 0, 1, w.hi - 1, w.hi};
            auto cell = [&](int i) -> Eval* {
                if (i < 0) return k_null(w.id);
                OMVar v{};
                var_set_fixed(&v, w.id == TYPE_I1 ? 1 : w.id == TYPE_I2 ? 2 : w.id == TYPE_I4 ? 4 : 8);
                v.val.i8 = 0;
                switch (w.id) {
                case TYPE_I1: v.val.i1 = int8_t(vals[i]); break;
                case TYPE_I2: v.val.i2 = int16_t(vals[i]); break;
                case TYPE_I4: v.val.i4 = int32_t(vals[i]); break;
                default: v.val.i8 = vals[i]; break;
                }
                return k(v, w.id);
            };
            for (int x = -1; x < 7; x++)
                for (int lo = -1; lo < 7; lo += 2)
                    for (int hi = -1; hi < 7; hi += 2) {
                        auto* fast = static_cast<EvalFuncall*>(call(m, {cell(x), cell(lo), cell(hi)}));
                        ASSERT_NE(fast->int_between, 0) << name;
                        auto* general = static_cast<EvalFuncall*>(call(m, {cell(x), cell(lo), cell(hi)}));
                        general->int_between = 0;
                        EXPECT_EQ(truth(fast), truth(general)) << name << " " << x << " " << lo << " " << hi;
                    }
        }
    // another routine of three arguments is not taken for one
    EXPECT_EQ(eval_int_between_form(method("BETWEEN11", {SysTypeNum, SysTypeNum, SysTypeNum})), 0);
}

// SUM over NUMERIC stepped with integers in 64-bit runs (folded on overflow and at the end)
// leaves the value stepping each converted integer leaves, the sign of a zero included.
TEST_F(ExprIntPaths, SumRunsAgreeWithNumericSteps) {
    const std::vector<std::vector<int64_t>> cases = {
        {0},
        {5, -5},
        {-5, 5},
        {-5, 5, 0},
        {3, -5, 2},
        {MAX, MAX, MAX, MIN, MIN, MIN, MIN, 1},
        {MIN, MIN, MAX, MAX, 2, -1},
        {MIN, -1, 1, MAX},
        {MAX, 1, -1, MIN, MIN, MAX, MAX, 1},
        {-1, MIN, MIN},
        {MAX, MIN, -1, 1, 0},
    };
    for (const auto& vals : cases) {
        std::vector<uint8_t> stepped(NUM_SUM_STATE), runs(NUM_SUM_STATE);
        numeric_sum_ini(stepped.data());
        numeric_sum_ini(runs.data());
        AggrIntRun r{};
        for (int64_t v : vals) {
            OMVar iv = cell_i8(v), nv{};
            i8_to_num(&iv, -1, &nv);
            numeric_sum(stepped.data(), &nv);
            var_clear(&nv);
            aggr_int_run_add(&r, runs.data(), v);
        }
        aggr_int_run_fold(&r, runs.data());
        // the value (17 bytes); byte 17 only marks that something was added
        EXPECT_EQ(std::vector<uint8_t>(stepped.begin(), stepped.begin() + 17),
                  std::vector<uint8_t>(runs.begin(), runs.begin() + 17))
            << "case of " << vals.size() << " values starting " << vals[0];
        EXPECT_EQ(stepped[17] != 0, runs[17] != 0);
    }
    // nothing added: the state stays empty (SUM is NULL)
    std::vector<uint8_t> empty(NUM_SUM_STATE);
    numeric_sum_ini(empty.data());
    AggrIntRun none{};
    aggr_int_run_fold(&none, empty.data());
    EXPECT_EQ(empty[17], 0);
}
