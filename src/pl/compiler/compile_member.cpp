// compile_member.cpp: the member paths that reach a collection or an object: element
// access c(i), the collection methods (COUNT ... TRIM) and object attributes, and the
// method statements (t.DELETE(2);). A method that returns nothing is a statement only:
// used as a value it is an error, never a silently missing value. Design: pl/README.md.
#include <string.h>

#include "catalog/seams/schema_objs.h"
#include "catalog/security/security.h"
#include "catalog/stored_code/udt.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compile_int.h"
#include "pl/vm/opcodes.h"

namespace {

enum Method { M_COUNT, M_LIMIT, M_FIRST, M_LAST, M_NEXT, M_PRIOR, M_EXIST, M_DELETE, M_EXTEND, M_TRIM, M_NONE };
const char* const method_names[] = {"COUNT", "LIMIT", "FIRST", "LAST", "NEXT",
                                    "PRIOR", "EXIST", "DELETE", "EXTEND", "TRIM"};

Method method_of(const Ident* p) {
    if (!p->name || p->kind == 5 || p->kind == 6) return M_NONE;
    for (int m = 0; m < M_NONE; m++)
        if (pl_name_eq(p->name, method_names[m])) return Method(m);
    return M_NONE;
}

// A member routine that may change SELF (a member procedure) called on a plain variable
// gets the variable itself: the value its path pushed becomes a reference to it, so that
// the changes stay. Anything else (an element, an attribute) is passed by value.
void pass_self_by_ref(Compiler* c, Ident* cont, Procedure* m) {
    if (m->ret_type || !cont->name || c->code_len < 2) return;
    PlType v = get_var_dtype(c, cont->name);
    if (!v.type || v.read_only || c->code[c->code_len - 2] != OP_LOAD_VAR || int32_t(c->code[c->code_len - 1]) != v.addr)
        return;
    c->code[c->code_len - 2] = OP_L_REF;
}

// True while a method statement compiles its path: a method without a result is allowed.
thread_local bool statement_path = false;

int queued_errors() {
    int n = 0;
    for (ParseErr* e = _curr_thd->parse_errs; e; e = e->next) n++;
    return n;
}

const char* text_of(const Ident* p) { return node_text(reinterpret_cast<Node*>(const_cast<Ident*>(p))); }

PlType typed(TType* t, int32_t prec = PREC_NONE) { return PlType{t, prec, 0, 0, 0}; }

// The arguments written after a method name: -1 for a malformed form (something after
// the parenthesised part, or a part that is not one), else their count (0 for none or ()).
int method_args(const Ident* method, List** args) {
    *args = nullptr;
    const Ident* rest = method->next;
    if (!rest) return 0;
    if (rest->kind != 5 || rest->next || rest->star) return -1;
    *args = rest->args;
    return length(rest->args);
}

// Compiles argument a and converts it to `to`; false when it has no conversion (its own
// errors, if it failed to compile, are queued already).
bool compile_arg(Compiler* c, Node* a, TType* to, bool* no_conversion, const char** from_name) {
    // a subscript is a value, whatever statement the path belongs to
    bool saved = statement_path;
    statement_path = false;
    PlType t = compile_expr(c, a);
    statement_path = saved;
    *no_conversion = false;
    if (!t.type) return false;
    if (!compile_type_convert(c, t.type, to)) {
        *no_conversion = true;
        *from_name = pl_type_name(t.type);
        return false;
    }
    return true;
}

// The element access c(i) with part p: the subscript converted to INTEGER or the key type,
// then the element read, then the rest of the path.
PlType element(Compiler* c, Ident* p, TType* coll) {
    if (length(p->args) != 1 || p->star) {
        add_parse_error(ERR_EXPR_ERR, text_of(p));
        return PlType{};
    }
    TType* sub = coll->type_id == TYPE_ITAB ? coll->key_type : SysTypeI4;
    bool no_conv = false;
    const char* from = "";
    if (!compile_arg(c, static_cast<Node*>(lfirst(p->args)), sub, &no_conv, &from)) {
        if (no_conv) add_parse_error(ERR_TYPE_CONVER, from, coll->type_id == TYPE_ITAB ? pl_type_name(sub) : "INTEGER");
        return PlType{};
    }
    compile_get_udt_member(c, coll->elem_type, coll->type_id, 0);
    if (p->next) return compile_member(c, p, coll->elem_type);
    return typed(coll->elem_type, coll->elem_prec);
}

// The instruction of a method by its collection kind (nested table, varray, index-by).
struct MethodOps {
    uint32_t tab, varr, itab;
};

PlType no_value(Compiler* c, Ident* method) {
    if (statement_path) return PlType{};
    // DELETE, EXTEND and TRIM give nothing that could be used as a value
    add_parse_error(ERR_EXPR_ERR, text_of(method));
    return PlType{};
}

PlType collection_member(Compiler* c, Ident* cont, TType* coll) {
    Ident* p = cont->next;
    if (p->kind == 5) return element(c, p, coll);
    const int kind = coll->type_id;
    const bool itab = kind == TYPE_ITAB;
    Method m = method_of(p);
    List* args = nullptr;
    int n = method_args(p, &args);
    // a misused method: 1256 with its name on nested tables and varrays, 309 on index-by tables
    auto misuse = [&]() {
        if (itab) add_parse_error(ERR_EXPR_ERR, text_of(p));
        else add_parse_error(ERR_FUNC_10117, method_names[m]);
        return PlType{};
    };
    if (m == M_NONE || (itab && (m == M_EXTEND || m == M_TRIM))) {
        add_parse_error(ERR_EXPR_ERR, text_of(p));
        return PlType{};
    }
    int max_args = 0, min_args = 0;
    switch (m) {
    case M_NEXT:
    case M_PRIOR:
    case M_EXIST: min_args = max_args = 1; break;
    case M_DELETE: max_args = kind == TYPE_VARRAY ? 0 : 2; break;
    case M_EXTEND: max_args = 2; break;
    case M_TRIM: max_args = 1; break;
    default: break;
    }
    if (n < min_args || n > max_args) return misuse();
    // the arguments, in source order above the collection
    TType* sub = itab ? coll->key_type : SysTypeI4;
    foreach (cell, args) {
        bool no_conv = false;
        const char* from = "";
        if (compile_arg(c, static_cast<Node*>(lfirst(cell)), sub, &no_conv, &from)) continue;
        if (no_conv) {
            if (itab) add_parse_error(ERR_BAD_SUBSCRIPT_TYPE, text_of(p));
            else add_parse_error(ERR_TYPE_CONVER, from, "INTEGER");
        }
        return PlType{};
    }
    auto pick = [&](const MethodOps& o) { return kind == TYPE_NESTTAB ? o.tab : kind == TYPE_VARRAY ? o.varr : o.itab; };
    TType* index_type = itab ? coll->key_type : SysTypeI4;
    switch (m) {
    case M_COUNT: emit(c, pick({OP_TAB_COUNT, OP_VARRAY_COUNT, OP_ITAB_COUNT})); return typed(SysTypeI4);
    case M_LIMIT: emit(c, pick({OP_TAB_LIMIT, OP_VARRAY_LIMIT, OP_ITAB_LIMIT})); return typed(SysTypeI4);
    case M_FIRST: emit(c, pick({OP_TAB_FIRST, OP_VARRAY_FIRST, OP_ITAB_FIRST})); return typed(index_type);
    case M_LAST: emit(c, pick({OP_TAB_LAST, OP_VARRAY_LAST, OP_ITAB_LAST})); return typed(index_type);
    case M_NEXT: emit(c, pick({OP_TAB_NEXT, OP_VARRAY_NEXT, OP_ITAB_NEXT})); return typed(index_type);
    case M_PRIOR: emit(c, pick({OP_TAB_PREV, OP_VARRAY_PREV, OP_ITAB_PREV})); return typed(index_type);
    case M_EXIST:
        emit(c, pick({OP_TAB_MEMBER_EXIST, OP_VARRAY_MEMBER_EXIST, OP_ITAB_MEMBER_EXIST}));
        return typed(SysTypeBool);
    case M_DELETE:
        if (n == 0) emit(c, pick({OP_DEL_TAB_MEMBER, OP_DEL_VARRAY_MEMBER, OP_DEL_ITAB_MEMBER}));
        else if (n == 1) emit(c, itab ? OP_DEL_ITAB_MEMBER1 : OP_DEL_TAB_MEMBER1);
        else emit(c, itab ? OP_DEL_ITAB_MEMBER2 : OP_DEL_TAB_MEMBER2);
        return no_value(c, p);
    case M_EXTEND: {
        // new elements of a record or object type are made with their shape
        TType* e = coll->elem_type;
        int shape = e && (e->type_id == TYPE_RECORD2 || e->type_id == TYPE_RECORD3) ? 1
                    : e && e->type_id == TYPE_OBJECT                                ? 2
                                                                                    : 0;
        bool tab = kind == TYPE_NESTTAB;
        static const uint32_t forms[2][3][3] = {
            {{OP_APPEND_TAB, OP_APPEND_TAB_N, OP_APPEND_TAB_N_COPY},
             {OP_APPEND_TAB_R, OP_APPEND_TAB_NR, OP_APPEND_TAB_NR_COPY},
             {OP_APPEND_TAB_OBJ, OP_APPEND_TAB_NOBJ, OP_APPEND_TAB_NOBJ_COPY}},
            {{OP_APPEND_VARRAY, OP_APPEND_VARRAY_N, OP_APPEND_VARRAY_N_COPY},
             {OP_APPEND_VARRAY_R, OP_APPEND_VARRAY_NR, OP_APPEND_VARRAY_NR_COPY},
             {OP_APPEND_VARRAY_OBJ, OP_APPEND_VARRAY_NOBJ, OP_APPEND_VARRAY_NOBJ_COPY}}};
        uint32_t op = forms[tab ? 0 : 1][shape][n];
        if (shape) emit(c, op, e->n_members);
        else emit(c, op);
        return no_value(c, p);
    }
    default:  // TRIM
        if (n == 0) emit(c, kind == TYPE_NESTTAB ? OP_TRIM_TAB : OP_TRIM_VARRAY);
        else emit(c, kind == TYPE_NESTTAB ? OP_TRIM_TAB_N : OP_TRIM_VARRAY_N);
        return no_value(c, p);
    }
}

}  // namespace

PlType compile_tab_member(Compiler* c, Ident* cont, TType* type) { return collection_member(c, cont, type); }
PlType compile_varr_member(Compiler* c, Ident* cont, TType* type) { return collection_member(c, cont, type); }
PlType compile_itab_member(Compiler* c, Ident* cont, TType* type) { return collection_member(c, cont, type); }

PlType compile_member_call(Compiler* c, Procedure* m, List* args) {
    if (!compile_rparams(c, m->name, m->params, args)) return PlType{};
    emit_wide(c, OP_CALL, uint64_t(reinterpret_cast<uintptr_t>(m)));
    return m->ret_type ? PlType{m->ret_type, m->ret_prec, 0, 0, 0} : PlType{};
}

PlType compile_obj_member(Compiler* c, Ident* cont, TType* type) {
    Ident* p = cont->next;
    const char* name = p->name ? p->name : "";
    Ident* call_part = p->next && p->next->kind == 5 ? p->next : nullptr;
    List* args = call_part ? call_part->args : nullptr;
    TObject* obj = p->name ? udt_of(type) : nullptr;
    Procedure* m = nullptr;
    if (obj) {
        const int before = queued_errors();
        List* typed_args = args ? precompile_rparams(c, args) : nullptr;
        if (queued_errors() != before) return PlType{};
        m = get_member_func(obj, p->name, UDT_ROUTINE_STATIC | UDT_ROUTINE_MEMBER, typed_args);
    }
    if (m) {
        if (c->object_type != obj) add_udt_depend_item(c, type, AUTH_OP_EXECUTE);
        if (m->routine_kind & UDT_ROUTINE_STATIC) emit(c, OP_POP);
        else pass_self_by_ref(c, cont, m);
        PlType r = compile_member_call(c, m, args);
        Ident* last = call_part ? call_part : p;
        if (r.type && last->next) return compile_member(c, last, r.type);
        if (last->next) {
            add_parse_error(ERR_EXPR_ERR, text_of(cont));
            return PlType{};
        }
        return r;
    }
    if (call_part) {
        add_parse_error(ERR_TYPE_NO_MEMBER, pl_type_name(type), name);
        return PlType{};
    }
    for (int i = 0; p->name && i < type->n_members; i++) {
        const TypeMember& mb = type->members[i];
        if (!pl_name_eq(mb.name, p->name)) continue;
        emit(c, OP_GET_OBJ_MEMBER, i);
        if (p->next) return compile_member(c, p, mb.type);
        return typed(mb.type, mb.prec);
    }
    add_parse_error(ERR_TYPE_NO_MEMBER, pl_type_name(type), name);
    return PlType{};
}

bool compile_method_stmt(Compiler* c, Node* node) {
    if (!IsA(node, T_ExecuteStmt)) return false;
    Ident* id = stmt_cast<ExecuteStmt>(node)->call;
    if (!id || id->kind != 0 || !id->name || !id->next || stmt_cast<ExecuteStmt>(node)->limit != 0) return false;
    if (!get_var_dtype(c, id->name).type) return false;  // a call: not a member path
    int before = queued_errors();
    statement_path = true;
    PlType r;
    try {
        r = compile_ident(c, reinterpret_cast<Node*>(id));
    } catch (...) {
        statement_path = false;
        throw;
    }
    statement_path = false;
    if (queued_errors() != before) return true;
    if (r.type) {
        // a value read and dropped (t(1);, t.COUNT;) is no statement
        add_parse_error(ERR_EXPR_ERR, text_of(id));
        return true;
    }
    emit(c, OP_POP);  // the NULL cell the method leaves where the collection was
    return true;
}
