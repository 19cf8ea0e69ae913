// compute_call.cpp: the interpreter's calls and constructions: built-in routines, user
// functions on the procedural value stack through the procedural seam (exec/expr/proc_call.h),
// object and collection constructors, parameters and packed user-defined values. A user
// function that raises leaves the value stack and the nested-execution level as they were
// before the call and the session's procedure cursors closed. Design: exec/DESIGN-expressions.md
// ("Executable expressions").
#include <string.h>

#include "types/seams/udt_lookup.h"
#include "core/error.h"
#include "core/settings.h"
#include "core/sv_assert.h"
#include "core/thd.h"
#include "exec/expr/eval_int.h"
#include "exec/expr/proc_call.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/convert.h"
#include "types/param.h"
#include "types/registry.h"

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

void eval_builtin_funcall(EvalFuncall* f, OMVar* result, char* ws) {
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
        // more arguments than the declared limit raise 3/810 before any cell is written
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
