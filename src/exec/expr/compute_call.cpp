// compute_call.cpp: the interpreter's calls and constructions: built-in routines, user
// functions on the procedural value stack through the procedural seam (exec/expr/proc_call.h),
// object and collection constructors, parameters and packed user-defined values. A user
// function that raises leaves the value stack and the nested-execution level as they were
// before the call and the session's procedure cursors closed. Design: exec/DESIGN-expressions.md
// ("Executable expressions").
#include <string.h>

#include "types/seams/udt_lookup.h"
#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "exec/expr/eval_int.h"
#include "exec/expr/proc_call.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/convert.h"
#include "types/param.h"
#include "types/registry.h"
#include "types/scalar/decimal.h"
#include "types/scalar/numeric.h"
#include "registry_routines.h"

namespace {

constexpr int STACK_ARGS = 8;  // built-in calls with more arguments take their cells from curr_mem()

// The thread's procedural value stack, with the push limit checked before a cell is touched.
OMVar* push_cell(Thd* thd, int base) {
    if (!thd->value_stack || thd->value_top + 1 >= g_func_stack_size - 1) {
        thd->value_top = base;
        om_raise2(ERR_LVL_ERROR, ERR_FUNC_STACK_OV);
    }
    OMVar* c = static_cast<OMVar*>(thd->value_stack) + thd->value_top;
    memset(c, 0, sizeof(OMVar));
    return c;
}

// Evaluates each argument into the next stack cell, advancing the first free index after
// each, so calls made while evaluating later arguments stack above.
void push_args(Thd* thd, int base, Eval** args, int n, char* ws) {
    for (int i = 0; i < n; i++) {
        OMVar* c = push_cell(thd, base);
        try {
            compute_expr(args[i], c, ws);
        } catch (OMEx&) {
            thd->value_top = base;
            throw;
        }
        thd->value_top++;
    }
}

// Runs a valid procedure over the arguments on the stack. On an error the nested level
// and the first free index are put back and the session's procedure cursors closed; the
// error passes on with its level and number.
void run_user_func(Thd* thd, Procedure* proc, OMVar* result, int base) {
    int level = thd->nest_level;
    try {
        call_user_func(proc, result, 0);
    } catch (OMEx& e) {
        thd->nest_level = level;
        thd->value_top = base;
        if (thd->session) proc_call_ops->close_proc_cursors(thd->session);
        // thrown again by level (OMEx1 up to 3, OMEx2 above), so a handler that catches
        // only statement errors still lets aborts and system errors pass
        throw_ex(e.level, e.number);
    }
    // E5: a routine that returns has consumed its arguments, so the stack is where it was
    // before the first push; a mismatch means caller and routine disagree on the count.
    SV_ASSERT(thd->value_top == base);
    thd->value_top = base;
}

void refuse_invalid(Procedure* proc) {
    const char* name = proc->name ? proc->name : "";
    if (proc->package) om_raise(ERR_LVL_ERROR, ERR_PACKAGE_METHOD_UNUSABLE, proc->pkg_name ? proc->pkg_name : "", name);
    om_raise(ERR_LVL_ERROR, ERR_ROUTINE_UNUSABLE, name);
}

// Member type word of an object: the member's TypeID, or its own type number when it is
// an object, varray or nested table.
int32_t member_type_word(const TType* t) {
    if (!t) return TYPE_NONE;
    if (t->type_id == TYPE_OBJECT || t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTTAB)
        return static_cast<int32_t>(t->obj_id);
    return t->type_id;
}

PlsObject* new_object(const TType* udt) {
    PlsObject* o = make_pls_object(udt->n_members, false);
    for (int i = 0; i < udt->n_members; i++) *o->attr_types[i] = member_type_word(udt->members[i].type);
    return o;
}

// Evaluates an argument into an element or member cell; what the cell keeps is its own
// (taken over from the temporary or copied into curr_mem()), never a view of a row.
void eval_into_cell(Eval* arg, OMVar* cell, char* ws) {
    OMVar t = {};
    compute_expr(arg, &t, ws);
    pls_cell_store(cell, &t, PLS_STORE_TAKE);
    eval_release(&t);
}

void own_result(OMVar* result, PlsObj* obj) {
    eval_release(result);
    pls_cell_own(result, obj, false);
}

const char* type_name_of(TypeID id) {
    if (id == TYPE_REFCUR) return SysTypeRefCur ? SysTypeRefCur->name : "REF CURSOR";
    if (id >= TYPE_UDT_FIRST) {
        TType* t = get_udt(id);
        return t && t->name ? t->name : "";
    }
    TType* t = get_sys_type(id);
    return t && t->name ? t->name : "";
}

bool param_name_eq(const char* a, const char* b) {
    if (!g_cata_caps) return strcmp(a, b) == 0;
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

}  // namespace

namespace {

// ---- integer fast paths: the same answers, bytes and errors as the routines they stand
// for, without the general call (eight zeroed argument cells, the routine's own checks)
// or, for MOD, without making NUMERIC values of integer operands.

// The integer of a cell of an integer type of `width` bytes (1, 2, 4 or 8).
int64_t int_of_width(const OMVar* c, int width) {
    switch (width) {
    case 1: return c->val.i1;
    case 2: return c->val.i2;
    case 4: return c->val.i4;
    default: return c->val.i8;
    }
}

int int_width(TypeID t) { return t == TYPE_I1 ? 1 : t == TYPE_I2 ? 2 : t == TYPE_I4 ? 4 : 8; }

// How a NUMERIC operand of MOD can be had as an integer: a conversion of an integer
// expression to NUMERIC that comes out at scale 0 and can never fail, or a NUMERIC
// constant holding an integer (its value in *k).
enum IntOperand { NOT_INT, INT_CAST, INT_CONST };
IntOperand int_operand(Eval* e, int64_t* k) {
    if (e->tag == EVAL_CAST) {
        auto* c = static_cast<EvalCast*>(e);
        if (c->to == TYPE_NUM && c->from >= TYPE_I1 && c->from <= TYPE_I8 && c->operand->type == c->from &&
            numeric_int_conv_plain(c->precision))
            return INT_CAST;
        return NOT_INT;
    }
    if (e->tag == EVAL_CONST && e->type == TYPE_NUM) {
        const OMVar* v = &static_cast<EvalConst*>(e)->value;
        if ((v->len_word & VAR_NOTNULL) && numeric_as_i8(var_data(v), int(var_len(v)), k)) return INT_CONST;
    }
    return NOT_INT;
}

// The integer under a conversion of INT_CAST shape; false when it is NULL.
bool cast_operand_value(EvalCast* c, char* ws, int64_t* out) {
    OMVar t = {};
    compute_expr(c->operand, &t, ws);
    const bool is_null = var_is_null(&t);
    if (!is_null) *out = int_of_width(&t, int_width(c->from));
    eval_release(&t);
    return !is_null;
}

// The two integers of a MOD whose operands have int_operand shapes; false when either
// is NULL (both are computed first, as for any call).
bool mod_operands(EvalFuncall* f, IntOperand ka, IntOperand kb, char* ws, int64_t* a, int64_t* b) {
    bool is_null = ka == INT_CAST && !cast_operand_value(static_cast<EvalCast*>(f->args[0]), ws, a);
    if (kb == INT_CAST && !cast_operand_value(static_cast<EvalCast*>(f->args[1]), ws, b)) is_null = true;
    return !is_null;
}

// MOD over integers converted to NUMERIC (the only MOD there is): the remainder taken in
// 64 bits and stored as the NUMERIC routine would store it.
bool eval_mod_int(EvalFuncall* f, OMVar* result, char* ws) {
    if (f->arg_count != 2) return false;
    int64_t a = 0, b = 0;
    const IntOperand ka = int_operand(f->args[0], &a), kb = int_operand(f->args[1], &b);
    if (ka == NOT_INT || kb == NOT_INT) return false;
    if (!mod_operands(f, ka, kb, ws, &a, &b)) var_set_null(result);
    else numeric_mod_i8(a, b, result);
    return true;
}

// An integer BETWEEN (a range re-checked on every fetched row, most often): its three
// operands into three cells and compared in place.
void eval_between_int(EvalFuncall* f, OMVar* result, char* ws) {
    const int width = f->int_between & INT_BETWEEN_WIDTH;
    OMVar c[3];
    memset(c, 0, sizeof(c));
    struct Release {
        OMVar* c;
        ~Release() {
            for (int i = 0; i < 3; i++) eval_release(&c[i]);
        }
    } release{c};
    for (int i = 0; i < 3; i++) compute_expr(f->args[i], &c[i], ws);
    if (var_is_null(&c[0]) || var_is_null(&c[1]) || var_is_null(&c[2])) {
        var_set_unknown(result);
        return;
    }
    const int64_t x = int_of_width(&c[0], width), lo = int_of_width(&c[1], width), hi = int_of_width(&c[2], width);
    const bool above = f->int_between & INT_BETWEEN_LOW_IN ? lo <= x : lo < x;
    const bool below = f->int_between & INT_BETWEEN_HIGH_IN ? x <= hi : x < hi;
    var_set_bool(result, above && below);
}

}  // namespace

bool eval_mod_compare(EvalOper* o, OMVar* result, char* ws) {
    int op;  // 0 =, 1 <>, 2 <, 3 <=, 4 >, 5 >=
    const BuiltinFn fn = o->fn;
    if (fn == numeric_e_cmp_n) op = 0;
    else if (fn == numeric_ne_cmp_n) op = 1;
    else if (fn == numeric_l_cmp_n) op = 2;
    else if (fn == numeric_le_cmp_n) op = 3;
    else if (fn == numeric_g_cmp_n) op = 4;
    else if (fn == numeric_ge_cmp_n) op = 5;
    else return false;
    Eval* x = o->first;
    Eval* k = o->second;
    if (!x || !k || o->third || k->tag != EVAL_CONST || k->type != TYPE_NUM) return false;
    const OMVar* kv = &static_cast<EvalConst*>(k)->value;
    if (!(kv->len_word & VAR_NOTNULL)) return false;
    int32_t w = NUMERIC_NO_CONV;
    if (x->tag == EVAL_CAST) {
        auto* c = static_cast<EvalCast*>(x);
        if (c->from != TYPE_NUM || c->to != TYPE_NUM) return false;
        w = c->precision;
        x = c->operand;
    }
    if (x->tag != EVAL_FUNCALL) return false;
    auto* f = static_cast<EvalFuncall*>(x);
    if (f->is_user || static_cast<Method*>(f->routine)->function != numeric_mod_n || f->arg_count != 2) return false;
    int64_t a = 0, b = 0;
    const IntOperand ka = int_operand(f->args[0], &a), kb = int_operand(f->args[1], &b);
    if (ka == NOT_INT || kb == NOT_INT) return false;
    if (!mod_operands(f, ka, kb, ws, &a, &b)) {
        var_set_unknown(result);
        return true;
    }
    if (b == 0) {
        // MOD's own error, raised as the general path raises it
        OMVar r = {};
        numeric_mod_i8(a, b, &r);
    }
    const uint64_t ua = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    const uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    const uint64_t m = ua % ub;  // below |b|, so it fits with either sign
    const int64_t rem = a < 0 ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
    int c = 0;
    if (numeric_cmp_i8(rem, w, var_data(kv), int(var_len(kv)), &c) != DEC_OK) {
        // the conversion fails: the general path raises its error
        OMVar r = {}, t = {};
        numeric_mod_i8(a, b, &r);
        struct Release {
            OMVar *r, *t;
            ~Release() {
                eval_release(r);
                eval_release(t);
            }
        } rel{&r, &t};
        convert_data(&r, TYPE_NUM, &t, TYPE_NUM, w);
        return false;
    }
    bool holds = false;
    switch (op) {
    case 0: holds = c == 0; break;
    case 1: holds = c != 0; break;
    case 2: holds = c < 0; break;
    case 3: holds = c <= 0; break;
    case 4: holds = c > 0; break;
    default: holds = c >= 0; break;
    }
    var_set_bool(result, holds);
    return true;
}

uint8_t eval_int_between_form(const void* method) {
    struct Form {
        BuiltinFn fn;
        uint8_t form;
    };
    constexpr uint8_t L = INT_BETWEEN_LOW_IN, H = INT_BETWEEN_HIGH_IN;
    static const Form forms[] = {
        {i1_between00, 1},         {i1_between01, 1 | H},     {i1_between10, 1 | L},     {i1_between11, 1 | L | H},
        {i2_between00, 2},         {i2_between01, 2 | H},     {i2_between10, 2 | L},     {i2_between11, 2 | L | H},
        {int_between00, 4},        {int_between01, 4 | H},    {int_between10, 4 | L},    {int_between11, 4 | L | H},
        {long_between00, 8},       {long_between01, 8 | H},   {long_between10, 8 | L},   {long_between11, 8 | L | H},
    };
    const BuiltinFn fn = method ? static_cast<const Method*>(method)->function : nullptr;
    for (const Form& f : forms)
        if (f.fn == fn) return f.form;
    return 0;
}

void eval_builtin_funcall(EvalFuncall* f, OMVar* result, char* ws) {
    if (f->int_between && f->arg_count == 3) return eval_between_int(f, result, ws);
    if (static_cast<Method*>(f->routine)->function == numeric_mod_n && eval_mod_int(f, result, ws)) return;
    int n = f->arg_count;
    OMVar local[STACK_ARGS];
    OMVar* args = local;
    if (n > STACK_ARGS) args = static_cast<OMVar*>(mc_alloc0(curr_mem(), size_t(n) * sizeof(OMVar)));
    else memset(local, 0, sizeof(local));
    for (int i = 0; i < n; i++) compute_expr(f->args[i], &args[i], ws);
    static_cast<Method*>(f->routine)->function(args, result);
    for (int i = 0; i < n; i++) eval_release(&args[i]);
    if (args != local) mc_free(args);
}

void eval_user_funcall(EvalFuncall* f, OMVar* result, char* ws) {
    Thd* thd = _curr_thd;
    int base = thd->value_top;
    push_args(thd, base, f->args, f->arg_count, ws);
    Procedure* proc = static_cast<Procedure*>(f->routine);
    if (!proc->valid) {
        thd->value_top = base;
        refuse_invalid(proc);
    }
    // the argument cells belong to the stack: the procedure consumes them
    run_user_func(thd, proc, result, base);
}

void eval_constructor(EvalConstructor* c, OMVar* result, char* ws) {
    TType* udt = c->udt;
    if (c->ctor) {
        Thd* thd = _curr_thd;
        int base = thd->value_top;
        PlsObject* obj = new_object(udt);
        // the object is the constructor's first argument (SELF)
        OMVar* self = push_cell(thd, base);
        pls_cell_own(self, reinterpret_cast<PlsObj*>(obj), false);
        thd->value_top++;
        try {
            push_args(thd, base, c->args, c->arg_count, ws);
        } catch (OMEx&) {
            self->buf_word &= ~VAR_OWNS_OBJ;
            free_obj(reinterpret_cast<PlsObj*>(obj));
            throw;
        }
        // the result takes the object over; the stack cell above the top keeps a view
        self->buf_word &= ~VAR_OWNS_OBJ;
        // An invalid constructor refuses like any invalid routine: building the object
        // without it would hand out members the constructor never set.
        if (!c->ctor->valid) {
            free_obj(reinterpret_cast<PlsObj*>(obj));
            thd->value_top = base;
            refuse_invalid(c->ctor);
        }
        try {
            run_user_func(thd, c->ctor, result, base);
        } catch (OMEx&) {
            free_obj(reinterpret_cast<PlsObj*>(obj));
            throw;
        }
        // whatever the call wrote, the result is the object
        if ((result->buf_word & VAR_OWNS_OBJ) && result->val.ptr == obj) result->buf_word &= ~VAR_OWNS_OBJ;
        thd->value_top = base;
        own_result(result, reinterpret_cast<PlsObj*>(obj));
        return;
    }
    switch (udt->type_id) {
    case TYPE_OBJECT: {
        PlsObject* obj = new_object(udt);
        int n = c->arg_count < obj->n_attrs ? c->arg_count : obj->n_attrs;
        for (int i = 0; i < n; i++) eval_into_cell(c->args[i], obj->attrs[i], ws);
        own_result(result, reinterpret_cast<PlsObj*>(obj));
        return;
    }
    case TYPE_VARRAY: {
        PlsVarray* v = make_pls_varray(udt->limit, false, member_type_word(udt->elem_type));
        // more arguments than the declared limit raise ERR_ARRAY_EXTEND_LIMIT before any cell is written
        varray_append(v, c->arg_count, false);
        for (int i = 0; i < c->arg_count; i++) eval_into_cell(c->args[i], &v->cells[i], ws);
        own_result(result, reinterpret_cast<PlsObj*>(v));
        return;
    }
    case TYPE_NESTTAB: {
        PlsTab* t = make_pls_tab(c->arg_count, false, member_type_word(udt->elem_type));
        // the table grows by whole chunks of 1000 cells before any element is written
        tab_append(t, c->arg_count, false);
        for (int i = 0; i < c->arg_count; i++) eval_into_cell(c->args[i], nth_tab_member(t, i + 1), ws);
        own_result(result, reinterpret_cast<PlsObj*>(t));
        return;
    }
    default: var_set_null(result); return;
    }
}

void eval_udt_val(EvalUdtVal* u, OMVar* result, char* ws) {
    compute_expr(u->operand, result, ws);
    if (var_is_null(result) || var_len(result) == 0) {
        var_set_null(result);
        return;
    }
    if (result->len_word & VAR_OBJECT) return;
    bool global = (result->buf_word & VAR_GLOBAL) != 0;
    PlsObj* obj =
        unpack_udt_data(global, static_cast<const uint8_t*>(var_data(result)), int(var_len(result)), u->udt_id);
    // packed bytes that do not fit their type are refused, never followed
    if (!obj) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    eval_release(result);
    pls_cell_own(result, obj, global);
}

void get_param_data(ParamVal* node, OMVar* result) {
    Thd* thd = _curr_thd;
    OMParam* params = static_cast<OMParam*>(thd->params);
    int count = params ? thd->n_params : 0;
    OMParam* p = nullptr;
    if (node->name) {
        for (int i = 0; i < count; i++) {
            if (params[i].name && param_name_eq(params[i].name, node->name)) {
                p = &params[i];
                break;
            }
        }
    }
    if (!p) {
        if (node->number >= count) {
            var_set_null(result);
            return;
        }
        if (node->number < 0) {
            if (node->name) om_raise(ERR_LVL_ERROR, ERR_PARAM_NOT_PASSED, node->name);
            om_raise(ERR_LVL_ERROR, ERR_PARAM_NUM_NOT_PASSED, node->number + 1);
        }
        p = &params[node->number];
    }
    if (var_is_null(&p->value)) {
        var_set_null(result);
        return;
    }
    TypeID want = node->type, have = p->type;
    if (want > SYS_TYPE_LIMIT || have > SYS_TYPE_LIMIT) {
        if (want != have) om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, type_name_of(have), type_name_of(want));
        eval_ref_copy(result, &p->value);
        return;
    }
    if (want == have || (have == TYPE_STREAM && (want == TYPE_CLOB || want == TYPE_BLOB))) {
        eval_ref_copy(result, &p->value);
        return;
    }
    // converted from a view, so that no converter can take the parameter's own buffer
    OMVar view = {};
    view.len_word = p->value.len_word;
    view.val = p->value.val;
    if (!convert_data(&view, have, result, want, PREC_NONE))
        om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, type_name_of(have), type_name_of(want));
}
