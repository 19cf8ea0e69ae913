// test_expr_call.cpp: calls and constructions of the interpreter: built-in routines,
// user functions on the procedural value stack (through the procedural seam) with their
// error paths, constructors of objects, varrays and nested tables, and parameters.
#include <gtest/gtest.h>

#include <vector>

#include "core/base/thd.h"
#include "expr_test_util.h"
#include "core/session.h"
#include "exec/expr/proc_call.h"
#include "types/param.h"
#include "catalog/stored_code/udt_test_hooks.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"

using namespace exprtest;

namespace {

// What the fake procedural machine saw and does.
struct FakeVm {
    std::vector<int32_t> args;  // INTEGER arguments found below the first free index
    int top_at_call = -1;
    int raise_level = 0;  // 0: returns the sum of its arguments
    int raise_number = 0;
    int calls = 0;
    bool keeps_args = false;  // returns leaving its arguments on the stack (a broken machine)
};
FakeVm vm;
int closes = 0;

void fake_call(Procedure* p, OMVar* result, int flags) {
    EXPECT_EQ(flags, 0);
    Thd* thd = _curr_thd;
    vm.calls++;
    vm.top_at_call = thd->value_top;
    OMVar* stack = static_cast<OMVar*>(thd->value_stack);
    int n = p->n_data;  // the fake keeps its argument count there
    vm.args.clear();
    int64_t sum = 0;
    for (int i = thd->value_top - n; i < thd->value_top; i++) {
        vm.args.push_back(stack[i].val.i4);
        sum += stack[i].val.i4;
    }
    thd->nest_level += 5;  // a machine that raises leaves its level raised
    if (vm.raise_level) om_raise2(vm.raise_level, vm.raise_number);
    thd->nest_level -= 5;
    if (!vm.keeps_args) thd->value_top -= n;  // a run that returns consumes its arguments
    var_set_fixed(result, 8);
    result->val.i8 = sum;
}
void fake_close(DBC*) { closes++; }

class ExprCall : public ::testing::Test {
protected:
    ProcCallOps ops{};
    const ProcCallOps* saved_ops = nullptr;
    void* saved_stack = nullptr;
    DBC* saved_session = nullptr;
    DBC session{};
    std::vector<OMVar> stack;

    void SetUp() override {
        ensure_type_registry();
        ops.call_user_func = fake_call;
        ops.close_proc_cursors = fake_close;
        saved_ops = proc_call_ops;
        proc_call_ops = &ops;
        Thd* thd = _curr_thd;
        stack.assign(g_func_stack_size + 42, OMVar{});
        saved_stack = thd->value_stack;
        thd->value_stack = stack.data();
        thd->value_top = 3;  // cells of an outer caller stay below
        thd->nest_level = 2;
        saved_session = thd->session;
        thd->session = &session;
        vm = FakeVm{};
        closes = 0;
    }
    void TearDown() override {
        Thd* thd = _curr_thd;
        thd->value_stack = saved_stack;
        thd->value_top = 0;
        thd->nest_level = 0;
        thd->session = saved_session;
        proc_call_ops = saved_ops;
    }
    Procedure* proc(int n_args, bool valid = true, const char* pkg = nullptr) {
        Procedure* p = static_cast<Procedure*>(mc_alloc0(curr_mem(), sizeof(Procedure)));
        p->n_data = n_args;
        p->valid = valid;
        p->name = const_cast<char*>("F");
        if (pkg) {
            p->package = p;
            p->pkg_name = const_cast<char*>(pkg);
        }
        return p;
    }
    Eval* user_call(Procedure* p, std::vector<Eval*> args) {
        return make_funcall_node(curr_mem(), p, args.data(), int(args.size()), 1);
    }
};

TEST_F(ExprCall, UserFunctionTakesArgumentsFromTheStack) {
    OMVar r = eval(user_call(proc(2), {k_i4(4), k_i4(5)}));
    EXPECT_EQ(int_of(r), 9);
    EXPECT_EQ(vm.top_at_call, 5);
    EXPECT_EQ(vm.args, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(_curr_thd->value_top, 3);
    // a call inside an argument stacks above the arguments already pushed
    Procedure* inner = proc(1);
    EXPECT_EQ(int_of(eval(user_call(proc(2), {k_i4(1), user_call(inner, {k_i4(10)})}))), 11);
    EXPECT_EQ(_curr_thd->value_top, 3);
}

// The procedural machine and the interpreter agree on the argument count: a routine that
// returns with its arguments still on the stack ends the process (E5).
TEST_F(ExprCall, ReturnThatLeavesArgumentsOnTheStackEndsTheProcess) {
    vm.keeps_args = true;
    Eval* call = user_call(proc(2), {k_i4(4), k_i4(5)});
    EXPECT_DEATH(eval(call), "assertion failed: thd->value_top == base");
}

TEST_F(ExprCall, RaisingFunctionLeavesStackBalancedAndCursorsClosed) {
    struct Case {
        int level, number;
    } cases[] = {{ERR_LVL_ERROR, ERR_DIV_ZERO}, {ERR_LVL_ABORT, ERR_ABORT}};
    for (const Case& c : cases) {
        vm.raise_level = c.level;
        vm.raise_number = c.number;
        closes = 0;
        int level = -1, number = -1;
        bool statement_error = false;
        try {
            eval(user_call(proc(2), {k_i4(4), k_i4(5)}));
        } catch (OMEx1& e) {
            statement_error = true;
            level = e.level;
            number = e.number;
        } catch (OMEx& e) {
            level = e.level;
            number = e.number;
        }
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(number, c.number);
        // statement errors stay statement errors; an abort passes handlers of OMEx1
        EXPECT_EQ(statement_error, c.level <= 3);
        EXPECT_EQ(_curr_thd->value_top, 3);
        EXPECT_EQ(_curr_thd->nest_level, 2);
        EXPECT_EQ(closes, 1);
    }
}

TEST_F(ExprCall, RaisingBuiltinInArgumentLeavesStackBalanced) {
    // 1 / 0 raises 5 while the second argument is evaluated
    Eval* div = op("/", k_i4(1), k_i4(0));
    EXPECT_EQ(raised([&] { eval(user_call(proc(2), {k_i4(4), div})); }), ERR_DIV_ZERO);
    EXPECT_EQ(_curr_thd->value_top, 3);
    EXPECT_EQ(vm.calls, 0);
    // the same inside a built-in call's argument list
    Method* m = get_method("ABS", lappend(nullptr, SysTypeR8), true);
    ASSERT_NE(m, nullptr);
    Eval* args[] = {div};
    EXPECT_EQ(raised([&] { eval(make_funcall_node(curr_mem(), m, args, 1, 0)); }), ERR_DIV_ZERO);
}

TEST_F(ExprCall, InvalidFunctionIsRefused) {
    EXPECT_EQ(raised([&] { eval(user_call(proc(1, false), {k_i4(1)})); }), ERR_ROUTINE_UNUSABLE);
    EXPECT_EQ(raised([&] { eval(user_call(proc(1, false, "PKG"), {k_i4(1)})); }), ERR_PACKAGE_METHOD_UNUSABLE);
    EXPECT_EQ(_curr_thd->value_top, 3);
    EXPECT_EQ(vm.calls, 0);
}

TEST_F(ExprCall, NothingInstalledRefusesTheCall) {
    // Without the procedural language the seam's default answers: ERR_NO_SUPPORT, the arguments
    // taken off the stack again and the nested level as it was.
    proc_call_ops = &proc_call_ops_default;
    int level = -1, number = -1;
    try {
        eval(user_call(proc(2), {k_i4(4), k_i4(5)}));
    } catch (OMEx1& e) {
        level = e.level;
        number = e.number;
    }
    EXPECT_EQ(level, ERR_LVL_ERROR);
    EXPECT_EQ(number, ERR_NO_SUPPORT);
    EXPECT_EQ(_curr_thd->value_top, 3);
    EXPECT_EQ(_curr_thd->nest_level, 2);
    EXPECT_EQ(vm.calls, 0);
    EXPECT_EQ(closes, 0);
}

TEST_F(ExprCall, StackLimitRaisesBeforeWritingPastIt) {
    _curr_thd->value_top = g_func_stack_size - 3;
    EXPECT_EQ(raised([&] { eval(user_call(proc(2), {k_i4(1), k_i4(2)})); }), ERR_FUNC_STACK_OV);
    EXPECT_EQ(_curr_thd->value_top, g_func_stack_size - 3);
    EXPECT_TRUE(var_is_null(&stack[g_func_stack_size - 2]));
    _curr_thd->value_stack = nullptr;  // a thread without a procedural stack
    EXPECT_EQ(raised([&] { eval(user_call(proc(1), {k_i4(1)})); }), ERR_FUNC_STACK_OV);
}

TEST_F(ExprCall, BuiltinFunctionCall) {
    Method* m = get_method("ABS", lappend(nullptr, SysTypeI4), true);
    ASSERT_NE(m, nullptr);
    Eval* args[] = {k_i4(-7)};
    EvalFuncall* f = make_funcall_node(curr_mem(), m, args, 1, 0);
    EXPECT_EQ(f->routine_id, m->number);
    EXPECT_EQ(int_of(eval(f)), 7);
}

TType* int_type_object(int n) {
    TType* t = static_cast<TType*>(mc_alloc0(curr_mem(), sizeof(TType)));
    t->type_id = TYPE_OBJECT;
    t->obj_id = 2000;
    t->n_members = n;
    t->members = static_cast<TypeMember*>(mc_alloc0(curr_mem(), size_t(n) * sizeof(TypeMember)));
    for (int i = 0; i < n; i++) t->members[i].type = SysTypeI4;
    return t;
}

TType* int_collection(TypeID kind, int limit) {
    TType* t = static_cast<TType*>(mc_alloc0(curr_mem(), sizeof(TType)));
    t->type_id = kind;
    t->obj_id = 2001;
    t->elem_type = SysTypeI4;
    t->limit = limit;
    return t;
}

PlsObject* new_object_of(TType* type, int32_t a, int32_t b) {
    PlsObject* o = make_pls_object(type->n_members, false);
    OMVar x = cell_i4(a), y = cell_i4(b);
    *o->attr_types[0] = TYPE_I4;
    *o->attr_types[1] = TYPE_I4;
    pls_cell_store(o->attrs[0], &x, PLS_STORE_TAKE);
    pls_cell_store(o->attrs[1], &y, PLS_STORE_TAKE);
    return o;
}

List* int_args(int n, int from) {
    List* l = nullptr;
    for (int i = 0; i < n; i++) l = lappend(l, k_i4(from + i));
    return l;
}

TEST_F(ExprCall, DefaultConstructors) {
    OMVar r = eval(make_constructor(curr_mem(), int_type_object(2), nullptr, 2, int_args(2, 10), 0));
    ASSERT_TRUE(pls_is_obj(&r));
    EXPECT_TRUE(r.buf_word & VAR_OWNS_OBJ);
    PlsObject* o = static_cast<PlsObject*>(r.val.ptr);
    EXPECT_EQ(*o->attr_types[1], TYPE_I4);
    EXPECT_EQ(o->attrs[0]->val.i4, 10);
    EXPECT_EQ(o->attrs[1]->val.i4, 11);
    var_clear(&r);

    r = eval(make_constructor(curr_mem(), int_collection(TYPE_VARRAY, 3), nullptr, 3, int_args(3, 1), 0));
    PlsVarray* v = static_cast<PlsVarray*>(r.val.ptr);
    EXPECT_EQ(v->count, 3);
    EXPECT_EQ(v->live, 3);
    EXPECT_EQ(v->cells[2].val.i4, 3);
    var_clear(&r);
    // more values than the varray's limit: refused before anything is written
    EXPECT_EQ(raised([&] {
                  eval(make_constructor(curr_mem(), int_collection(TYPE_VARRAY, 2), nullptr, 3, int_args(3, 1), 0));
              }),
              ERR_ARRAY_EXTEND_LIMIT);

    // a nested table longer than one chunk of 1000 cells
    r = eval(make_constructor(curr_mem(), int_collection(TYPE_NESTTAB, 0), nullptr, 1500, int_args(1500, 0), 0));
    PlsTab* t = static_cast<PlsTab*>(r.val.ptr);
    EXPECT_EQ(t->count, 1500);
    EXPECT_EQ(t->chunks[1][499].val.i4, 1499);
    var_clear(&r);

    TType* other = int_collection(TYPE_ITAB, 0);
    r = cell_i4(1);
    compute_expr(make_constructor(curr_mem(), other, nullptr, 0, nullptr, 0), &r, nullptr);
    EXPECT_TRUE(var_is_null(&r));
}

TEST_F(ExprCall, ConstructorProcedureGetsTheObjectFirst) {
    Procedure* ctor = proc(3);  // SELF and two arguments
    OMVar r = eval(make_constructor(curr_mem(), int_type_object(2), ctor, 2, int_args(2, 7), 0));
    EXPECT_EQ(vm.calls, 1);
    ASSERT_EQ(vm.args.size(), 3u);
    EXPECT_EQ(vm.args[1], 7);
    ASSERT_TRUE(pls_is_obj(&r));
    EXPECT_EQ(pls_kind(r.val.ptr), PLS_KIND_OBJECT);
    EXPECT_TRUE(r.buf_word & VAR_OWNS_OBJ);
    EXPECT_EQ(_curr_thd->value_top, 3);
    var_clear(&r);
    // an invalid constructor is refused like any invalid routine, and is not called
    EXPECT_EQ(
        raised([&] { eval(make_constructor(curr_mem(), int_type_object(2), proc(3, false), 2, int_args(2, 7), 0)); }),
        ERR_ROUTINE_UNUSABLE);
    EXPECT_EQ(vm.calls, 1);
    EXPECT_EQ(_curr_thd->value_top, 3);
    vm.raise_level = ERR_LVL_ERROR;
    vm.raise_number = ERR_DIV_ZERO;
    EXPECT_EQ(raised([&] { eval(make_constructor(curr_mem(), int_type_object(2), ctor, 2, int_args(2, 7), 0)); }),
              ERR_DIV_ZERO);
    EXPECT_EQ(_curr_thd->value_top, 3);
    EXPECT_EQ(closes, 1);
}

TEST_F(ExprCall, PackedValueIsUnpacked) {
    TType* type = int_type_object(2);
    type->obj_id = 3000;
    test_udt_register(3000, type);
    PlsObject* o = new_object_of(type, 5, 6);
    std::vector<uint8_t> bytes(size_t(get_udt_len(reinterpret_cast<PlsObj*>(o))));
    pack_udt_data(reinterpret_cast<PlsObj*>(o), bytes.data(), int(bytes.size()));
    OMVar packed{};
    var_set_bytes(&packed, bytes.data(), uint32_t(bytes.size()));

    OMVar r = eval(make_udt_val(curr_mem(), k(packed, TYPE_BIN), 3000));
    ASSERT_TRUE(pls_is_obj(&r));
    EXPECT_TRUE(r.buf_word & VAR_OWNS_OBJ);
    PlsObject* u = static_cast<PlsObject*>(r.val.ptr);
    ASSERT_EQ(u->n_attrs, 2);
    EXPECT_EQ(u->attrs[0]->val.i4, 5);
    EXPECT_EQ(u->attrs[1]->val.i4, 6);
    var_clear(&r);
    // an object value passes unchanged; NULL and empty values give NULL
    OMVar obj{};
    obj.len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | 8u;
    obj.val.ptr = o;
    r = eval(make_udt_val(curr_mem(), k(obj, TYPE_OBJECT), 3000));
    EXPECT_TRUE(pls_is_obj(&r));
    var_clear(&r);
    r = eval(make_udt_val(curr_mem(), k_null(TYPE_BIN), 3000));
    EXPECT_TRUE(var_is_null(&r));
    r = eval(make_udt_val(curr_mem(), k(cell_text(""), TYPE_BIN), 3000));
    EXPECT_TRUE(var_is_null(&r));
    // bytes that do not fit the type are refused
    OMVar cut{};
    var_set_bytes(&cut, bytes.data(), uint32_t(bytes.size() - 1));
    EXPECT_EQ(raised([&] { eval(make_udt_val(curr_mem(), k(cut, TYPE_BIN), 3000)); }), ERR_DATA_FORMAT);
    test_udt_clear();
}

class ExprParam : public ::testing::Test {
protected:
    std::vector<OMParam> params;
    void* saved = nullptr;
    int saved_n = 0;
    void SetUp() override {
        ensure_type_registry();
        params.resize(3);
        params[0] = OMParam{TYPE_I4, cell_i4(12), const_cast<char*>("Alpha"), 0, 0};
        params[1] = OMParam{TYPE_CHAR, cell_text("hello"), nullptr, 0, 0};
        params[2] = OMParam{TYPE_I4, OMVar{}, const_cast<char*>("none"), 0, 0};
        Thd* thd = _curr_thd;
        saved = thd->params;
        saved_n = thd->n_params;
        thd->params = params.data();
        thd->n_params = 3;
    }
    void TearDown() override {
        _curr_thd->params = saved;
        _curr_thd->n_params = saved_n;
    }
    OMVar param(TypeID t, const char* name, int number) { return eval(make_param_node(curr_mem(), t, name, number)); }
};

TEST_F(ExprParam, ByNameThenNumber) {
    EXPECT_EQ(int_of(param(TYPE_I4, "ALPHA", 1)), 12);         // the name wins (case folded)
    EXPECT_EQ(text_of(param(TYPE_CHAR, "beta", 1)), "hello");  // unknown name: the number
    EXPECT_EQ(text_of(param(TYPE_CHAR, nullptr, 1)), "hello");
    EXPECT_TRUE(var_is_null(&params[2].value));
    OMVar none = param(TYPE_I4, "none", 0);  // a NULL parameter
    EXPECT_TRUE(var_is_null(&none));
    OMVar beyond = param(TYPE_I4, nullptr, 3);  // beyond the parameters: NULL
    EXPECT_TRUE(var_is_null(&beyond));
    EXPECT_EQ(raised([&] { param(TYPE_I4, "zeta", -1); }), ERR_PARAM_NOT_PASSED);
    EXPECT_EQ(raised([&] { param(TYPE_I4, nullptr, -1); }), ERR_PARAM_NUM_NOT_PASSED);
}

TEST_F(ExprParam, ConvertedToTheWantedType) {
    OMVar r = param(TYPE_I8, nullptr, 0);
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_EQ(r.val.i8, 12);
    EXPECT_EQ(text_of(param(TYPE_CHAR, nullptr, 0)), "12");
    // a non-scalar wanted type must match exactly
    EXPECT_EQ(raised([&] { param(TYPE_REFCUR, nullptr, 0); }), ERR_TYPE_CONVER);
    // the parameter's own value is never handed over by a conversion
    EXPECT_EQ(text_of(params[1].value), "hello");
}

}  // namespace
