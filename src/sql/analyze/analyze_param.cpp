// analyze_param.cpp: parameters: "?" markers numbered in order of analysis, named and
// numbered host parameters found once per statement, their types from the request's
// bound values, registration on the outermost query, the substitution of a bound value
// (always a copy: a plan may outlive the request's value buffer), and the parameters of
// procedural variables.
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "catalog/seams/anal_objs.h"
#include "sql/analyze/anal_seams.h"
#include "sql/analyze/anal_types.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/analyze_param.h"
#include "types/convert.h"
#include "types/param.h"
#include "types/seams/udt_lookup.h"
#include "types/value.h"

static void add_query_param(Query* query, ExprParam* param);

namespace {
// The request's bound values of the first group and their count (0: none).
const OMParam* bound_values(int* count) {
    Thd* t = _curr_thd;
    if (!t || !t->params || t->n_params <= 0) {
        *count = 0;
        return nullptr;
    }
    *count = t->n_params;
    return static_cast<const OMParam*>(t->params);
}
bool has_bound() {
    int n = 0;
    bound_values(&n);
    return n > 0;
}

// The type a bound value's TypeID stands for (the NULL type when it names none).
TType* type_of_id(int id) {
    if (id >= 0 && id < SYS_DTYPE_SLOTS) return get_sys_type(TypeID(id));
    if (id == TYPE_REFCUR) return SysTypeRefCur;
    if (id >= TYPE_UDT_FIRST)
        if (TType* t = get_udt(id)) return t;
    return SysTypeNull;
}

int find_named(const char* name) {
    int n = 0;
    const OMParam* b = bound_values(&n);
    for (int i = 0; i < n; i++)
        if (b[i].name && name_eq(b[i].name, name)) return i;
    return -1;
}

ExprParam* new_param(const char* name, int number) {
    auto* p = reinterpret_cast<ExprParam*>(new_expr(T_ExprParam, SysTypeNull, -1));
    p->number = number;
    if (name) p->param_name = mc_strdup(curr_mem(), name);
    return p;
}

void take_bound_type(ExprParam* p, int index) {
    int n = 0;
    const OMParam* b = bound_values(&n);
    if (index >= 0 && index < n) p->type = type_of_id(b[index].type);
}

ExprParam* held_by_name(Query* top, const char* name) {
    foreach (cell, top->params) {
        auto* p = static_cast<ExprParam*>(lfirst(cell));
        if (p->param_name && name_eq(p->param_name, name)) return p;
    }
    return nullptr;
}
ExprParam* held_by_number(Query* top, int number) {
    foreach (cell, top->params) {
        auto* p = static_cast<ExprParam*>(lfirst(cell));
        if (!p->param_name && !p->var && p->number == number) return p;
    }
    return nullptr;
}

// A named parameter: the held one of that name, else this one registered.
Expr* named_once(Query* q, ExprParam* p) {
    if (ExprParam* held = held_by_name(top_query(q), p->param_name)) return held;
    add_query_param(q, p);
    return p;
}
Expr* numbered_once(Query* q, ExprParam* p) {
    if (ExprParam* held = held_by_number(top_query(q), p->number)) return held;
    add_query_param(q, p);
    return p;
}

// ":name": the bound value of that name; without one, the next position while
// procedural code may supply it (fallback), else 605.
void bind_name(Query* q, ExprParam* p, bool fallback) {
    int i = find_named(p->param_name);
    if (i < 0) {
        if (!fallback) om_raise(ERR_LVL_ERROR, ERR_NAMED_HOST_PARAM_MISSING, p->param_name);
        i = top_query(q)->param_count;
        int n = 0;
        bound_values(&n);
        if (i >= n) om_raise(ERR_LVL_ERROR, ERR_NAMED_HOST_PARAM_MISSING, p->param_name);
    }
    p->number = i;
    take_bound_type(p, i);
}

// The number of a "?": the count of the statement's parameters so far, which is the next
// position while the markers are numbered densely. A ":n" written ahead of its position
// may already hold that number; the "?" then takes the lowest number no parameter holds,
// so that no two markers read one bound value while another value goes unread (the list
// is in number order, add_query_param).
int next_marker_number(Query* top) {
    int number = top->param_count;
    // the usual case, in O(1): the last entry, the highest number, is below the count
    List* last = top->params ? top->params->tail : nullptr;
    if (!last || static_cast<ExprParam*>(lfirst(last))->number < number) return number;
    bool held = false;
    foreach (cell, top->params)
        if (static_cast<ExprParam*>(lfirst(cell))->number == number) held = true;
    if (!held) return number;
    int lowest = 0;
    foreach (cell, top->params) {
        int k = static_cast<ExprParam*>(lfirst(cell))->number;
        if (k == lowest) lowest++;
        else if (k > lowest) break;
    }
    return lowest;
}

Expr* marker(Query* q, ParamRef* ref) {
    Query* top = top_query(q);
    bool check = q->mode == 0 || has_bound();
    int n = 0;
    bound_values(&n);
    if (ref->kind == 0) {
        ExprParam* p = new_param(nullptr, next_marker_number(top));
        if (check) {
            if (p->number >= n) om_raise2(ERR_LVL_ERROR, ERR_TOO_FEW_ARGS);
            take_bound_type(p, p->number);
        }
        add_query_param(q, p);
        return p;
    }
    if (ref->kind == 1) {
        ExprParam* p = new_param(ref->name, -1);
        if (q->mode == 0) bind_name(q, p, false);
        return named_once(q, p);
    }
    if (ref->number < 1) om_raise2(ERR_LVL_ERROR, ERR_PARAM_NUMBER_BELOW_1);
    ExprParam* p = new_param(nullptr, ref->number - 1);
    if (q->mode == 0) {
        if (p->number >= n) om_raise2(ERR_LVL_ERROR, ERR_TOO_FEW_ARGS);
        take_bound_type(p, p->number);
    }
    return numbered_once(q, p);
}

Expr* host_param(Query* q, Ident* id) {
    int ctx = anal_up_ops->pl_context();
    if (id->name) {
        ExprParam* p = new_param(id->name, -1);
        if (ctx == 2) bind_name(q, p, true);
        else if (q->mode == 0 || has_bound()) bind_name(q, p, ctx == 1 || ctx == 3);
        return named_once(q, p);
    }
    if (id->host_number < 1) om_raise2(ERR_LVL_ERROR, ERR_PARAM_NUMBER_BELOW_1);
    ExprParam* p = new_param(nullptr, id->host_number - 1);
    if (q->mode == 0 || has_bound()) {
        int n = 0;
        bound_values(&n);
        if (p->number >= n) om_raise(ERR_LVL_ERROR, ERR_NUMBERED_HOST_PARAM_MISSING, id->host_number);
        take_bound_type(p, p->number);
    }
    return numbered_once(q, p);
}
}  // namespace

Expr* parse_qry_param(Query* query, Node* node) {
    if (!node) return nullptr;
    if (node->tag == T_ParamRef) return marker(query, reinterpret_cast<ParamRef*>(node));
    if (node->tag == T_Ident && reinterpret_cast<Ident*>(node)->kind == 6)
        return host_param(query, reinterpret_cast<Ident*>(node));
    return nullptr;
}

// Registers a parameter on the outermost query, keeping its params list in ascending
// number order, and counts it.
static void add_query_param(Query* query, ExprParam* param) {
    Query* top = top_query(query);
    // Compared with the last entry, not with param_count: a ":n" may be numbered past the
    // count (":3" then ":2"), and the prepare reply describes the list in its order.
    List* last = top->params ? top->params->tail : nullptr;
    if (!last || static_cast<ExprParam*>(lfirst(last))->number <= param->number) {
        top->params = lappend(top->params, param);
    } else {
        // after the last entry numbered no higher, so the list stays in number order
        List* kept = nullptr;
        bool placed = false;
        foreach (cell, top->params) {
            auto* p = static_cast<ExprParam*>(lfirst(cell));
            if (!placed && p->number > param->number) {
                kept = lappend(kept, param);
                placed = true;
            }
            kept = lappend(kept, p);
        }
        if (!placed) kept = lappend(kept, param);
        top->params = kept;
    }
    top->param_count++;
}

bool can_bind_params(Query* query) {
    Thd* t = _curr_thd;
    return t && t->params && t->n_params > 0 && t->n_param_rows == 1 && top_query(query)->mode != 1;
}

Expr* param2const(ExprParam* param) {
    int count = 0;
    const OMParam* b = bound_values(&count);
    int index = -1;
    if (param->param_name) {
        if (b) index = find_named(param->param_name);
        if (index < 0) {
            if (param->number >= count) return param;
            if (param->number < 0) om_raise(ERR_LVL_ERROR, ERR_PARAM_NOT_PASSED, param->param_name);
            index = param->number;
        }
    } else {
        if (param->number >= count) return param;
        if (param->number < 0) om_raise(ERR_LVL_ERROR, ERR_PARAM_NUM_NOT_PASSED, param->number + 1);
        index = param->number;
    }
    const OMParam* v = &b[index];
    // a parameter still without a type takes its value's
    TType* type = param->type && param->type->type_id != TYPE_NULL ? param->type : type_of_id(v->type);
    int pid = type->type_id;
    if ((pid >= SYS_DTYPE_SLOTS || v->type >= SYS_DTYPE_SLOTS) && pid != v->type)
        om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, type_name_of(type_of_id(v->type)), type_name_of(type));
    ExprConst* c;
    if (pid == v->type || var_is_null(&v->value)) {
        // a copy, never a view: a kept plan must not point into the request's buffer
        c = new_const(type, param->precision, &v->value);
    } else {
        c = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, type, param->precision));
        OMVar from = v->value;  // a view: conversion never changes its source
        from.own_buf = nullptr;
        from.buf_word = 0;
        OMVar to{};
        if (!convert_data(&from, v->type, &to, TypeID(pid), -1))
            om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, type_name_of(type_of_id(v->type)), type_name_of(type));
        c = new_const(type, param->precision, &to);
    }
    c->flags = param->flags;
    return c;
}

Expr* parse_plsql_param(Query* query, Ident* ident) {
    if (anal_up_ops->pl_context() != 1) return nullptr;
    TType* type = nullptr;
    int32_t precision = -1;
    if (!anal_up_ops->pl_var_type(ident, &type, &precision)) {
        anal_up_ops->pl_clear_trial_error();
        return nullptr;
    }
    Query* top = top_query(query);
    if (type) {
        char* text = strof(reinterpret_cast<Node*>(ident));
        int i = 0;
        foreach (cell, top->pl_vars) {
            auto* p = static_cast<ExprParam*>(lfirst(cell));
            if (p->var && name_eq(strof(reinterpret_cast<Node*>(p->var)), text)) {
                ident->resolved = 1;
                ident->param_no = i;
                ident->param_type = p->type ? p->type->type_id : TYPE_NULL;
                return p;
            }
            i++;
        }
    }
    auto* p = reinterpret_cast<ExprParam*>(new_expr(T_ExprParam, type ? type : SysTypeNull, precision));
    p->var = ident;
    p->number = length(top->pl_vars);
    ident->resolved = 1;
    ident->param_no = p->number;
    ident->param_type = p->type->type_id;
    top->pl_vars = lappend(top->pl_vars, p);
    return p;
}

Expr* parse_cursor_param(Query* query, Ident* ident) {
    if (!ident || !ident->name) return nullptr;
    // the declarations of the cursor being compiled; sub-queries read their parent's
    Query* q = query;
    while (q && !q->cursor_params) q = q->parent;
    if (!q) return nullptr;
    int position = 0;
    foreach (cell, q->cursor_params) {
        auto* arg = static_cast<FuncArg*>(lfirst(cell));
        if (arg->name && name_eq(arg->name, ident->name)) {
            Domain domain{};
            TypeResult r = arg->type ? parse_typenam(cur_db(), arg->type, domain) : TypeResult{nullptr, -1};
            if (!r.type) om_raise(ERR_LVL_ERROR, ERR_PARAM_TYPE_UNRESOLVED, strof(reinterpret_cast<Node*>(arg)));
            auto* p = reinterpret_cast<ExprParam*>(new_expr(T_ExprParam, r.type, r.precision));
            p->param_name = mc_strdup(curr_mem(), arg->name);
            p->number = position;
            ident->resolved = 1;
            ident->param_no = position;
            ident->param_type = r.type->type_id;
            return p;
        }
        position++;
    }
    return nullptr;
}
