// compile_call.cpp: calls from procedural code: stored procedures and functions of the
// catalog (CALL, PACK_CALL), routines declared in the unit being compiled (LCALL, also
// recursive and forward calls), constructors of the unit's record and collection types,
// and the matching of actual arguments to formal parameters (by position or by name,
// defaults filled in, IN by value, OUT and IN OUT by reference).
#include <string.h>

#include <array>

#include "catalog/registry/auth_chk.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/stored_code/package.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/stored_code/udt.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/compile_args.h"
#include "pl/compiler/compile_int.h"
#include "pl/compiler/trig_compile.h"
#include "pl/vm/opcodes.h"
#include "sql/analyze/analyze.h"
#include "txn/lock/lock.h"
#include "types/param.h"
#include "types/registry.h"

namespace {

bool is_named(Node* n) { return n && n->tag == T_RParam && reinterpret_cast<NamedParam*>(n)->name; }
Node* value_of(Node* n) { return n && n->tag == T_RParam ? reinterpret_cast<NamedParam*>(n)->value : n; }
bool is_out(const FormalParam* f) { return (f->mode & 2) != 0; }
bool is_const(Node* n) { return n && n->tag == T_ConstExpr; }

// Whether an argument is a client parameter marker, which its bound parameter types
// rather than a compile. A trigger's :NEW.c and :OLD.c are fields of the body's row
// parameters, not markers: they are turned into plain names here, so that every call
// takes them like any variable.
bool has_client_markers(List* args) {
    bool markers = false;
    foreach (cell, args) {
        Node* v = value_of(static_cast<Node*>(lfirst(cell)));
        if (!v || v->tag != T_Ident) continue;
        auto* id = reinterpret_cast<Ident*>(v);
        if (id->kind == 6 && !trig_row_ref(id)) markers = true;
    }
    return markers;
}

// A writable variable of the scopes named by the identifier: what an OUT argument is
// passed by reference.
bool writable_target(Compiler* c, Ident* id) {
    if (id->kind == 5 || !id->name) return false;
    PlType v = get_var_dtype(c, id->name);
    if (!v.type && id->next && id->next->name && id->next->kind != 5)
        v = get_pproc_var_dtype(c, id->name, id->next->name);
    return v.type && !v.read_only;
}

// A client parameter marker given for an OUT or IN OUT parameter: a formal parameter of
// the routine being compiled (by value), else the request's bound parameter, marked as
// sent back and passed by reference.
bool compile_marker_out(Compiler* c, FormalParam* f, Ident* id) {
    CompileState* st = state_of(c);
    ProcDef* r = st->routine;
    if (id->name && r) {
        foreach (cell, r->args) {
            auto* a = static_cast<FuncArg*>(lfirst(cell));
            auto it = st->slots.find(a);
            if (!pl_name_eq(a->name, id->name) || it == st->slots.end() || !a->type) continue;
            emit(c, OP_LOAD_VAR, it->second);
            PlType v{a->type->ttype, PREC_NONE, it->second, 0, 0};
            if (id->next) v = compile_member(c, id, v.type);
            if (!v.type || !compile_type_convert(c, v.type, f->type)) {
                add_parse_error(ERR_ARG_NOT_GIVEN, id->name);
                return false;
            }
            return true;
        }
    }
    if (id->next) {
        add_parse_error(ERR_BAD_ARG_EXPR, node_text(reinterpret_cast<Node*>(id)));
        return false;
    }
    auto* params = static_cast<OMParam*>(st->request_params);
    int index = -1;
    if (id->name) {
        for (int i = 0; params && i < st->n_request_params && index < 0; i++)
            if (params[i].name && pl_name_eq(params[i].name, id->name)) index = i;
        if (index < 0) {
            add_parse_error(ERR_ARG_NOT_GIVEN, id->name);
            return false;
        }
    } else {
        index = id->host_number - 1;
        if (!params || index < 0 || index >= st->n_request_params) {
            add_parse_error(ERR_ARG_NUM_NOT_GIVEN, id->host_number);
            return false;
        }
    }
    OMParam& p = params[index];
    if (p.type > 0 && f->type && p.type != f->type->type_id) {
        add_parse_error(ERR_CMD_PARAM_TYPE_MISMATCH);
        return false;
    }
    p.flags |= PARAM_FLAG_OUT;
    emit(c, OP_PARA_REF, index);
    return true;
}

// One argument for one formal parameter.
bool compile_rparam(Compiler* c, const char* rname, FormalParam* f, Node* actual) {
    Node* value = value_of(actual);
    if (is_out(f) && value && value->tag == T_Ident && reinterpret_cast<Ident*>(value)->kind == 6)
        return compile_marker_out(c, f, reinterpret_cast<Ident*>(value));
    if (is_out(f) && value && value->tag == T_Ident && writable_target(c, reinterpret_cast<Ident*>(value))) {
        auto* id = reinterpret_cast<Ident*>(value);
        int kind = 0;
        int before = c->code_len;
        PlType v = compile_lvar(c, id, kind);
        if (!v.type) return false;
        if (!is_same_type(v.type, f->type)) {
            c->code_len = before;
            add_parse_error(ERR_CALL_ARG_TYPES, rname);
            return false;
        }
        make_lvar_addr(c, v.addr, kind);
        return true;
    }
    PlType target{f->type, f->precision, 0, 0, 0};
    if (is_const(value)) {
        compile_const_as(c, value, target);
        return true;
    }
    PlType v = compile_expr(c, value);
    if (!v.type) return false;
    if (!compile_type_convert(c, v.type, f->type)) {
        add_parse_error(ERR_CALL_ARG_TYPES, rname);
        return false;
    }
    return true;
}

// The routine a call names among those declared in the unit: the innermost routine
// itself (recursion), the routine that encloses it, the sub-procedures of the innermost
// routine, then those of the enclosing one.
ProcDef* find_local(Compiler* c, const char* name) {
    CompileState* st = state_of(c);
    ProcDef* self = st->routine;
    if (!self || !name) return nullptr;
    auto parent_of = [&](ProcDef* d) -> ProcDef* {
        auto it = st->parent.find(d);
        return it == st->parent.end() ? nullptr : it->second;
    };
    ProcDef* outer = parent_of(self);
    // an anonymous block has no name and cannot be called
    if (self->name && pl_name_eq(self->name, name)) return self;
    if (outer && outer->name && pl_name_eq(outer->name, name)) return outer;
    for (ProcDef* owner : {self, outer}) {
        if (!owner) continue;
        for (auto& [d, no] : st->sub_no) {
            auto* sub = static_cast<ProcDef*>(const_cast<void*>(d));
            if (parent_of(sub) == owner && pl_name_eq(sub->name, name)) return sub;
        }
    }
    return nullptr;
}

// The result of a call: the routine's return type; a routine without one is INTEGER
// in a TSQL unit and has no value otherwise.
PlType call_result(Compiler* c, TType* ret, int32_t prec, int language) {
    (void)c;
    if (ret) return PlType{ret, prec, 0, 0, 0};
    if (language == PROC_LANG_TSQL) return PlType{SysTypeI4, PREC_NONE, 0, 0, 0};
    return PlType{};
}

// The argument list of a call: the part after the name when it is an argument list.
List* call_args(Ident* head, Ident*& after) {
    Ident* next = head->next;
    if (next && next->kind == 5) {
        after = next->next;
        return next->args;
    }
    after = next;
    return nullptr;
}

// The errors queued on the thread so far: a construct failed when it added some.
int queued_errors() {
    int n = 0;
    for (ParseErr* e = _curr_thd->parse_errs; e; e = e->next) n++;
    return n;
}

}  // namespace

// ---------------------------------------------------------------- arguments
List* precompile_rparams(Compiler* c, List* actuals) {
    if (!actuals) return nullptr;
    List* out = nullptr;
    bool named = is_named(static_cast<Node*>(lfirst(actuals)));
    foreach (cell, actuals) {
        auto* n = static_cast<Node*>(lfirst(cell));
        if (is_named(n) != named) {
            add_parse_error(ERR_MIXED_PARAM_BINDING, "");
            return nullptr;
        }
        NamedParam* np;
        if (named) {
            np = reinterpret_cast<NamedParam*>(n);
        } else {
            np = makeNode(NamedParam, T_RParam);
            np->value = n;
        }
        if (!np->value_type) {
            PlType t = get_expr_dtype(c, np->value);
            if (!t.type) {
                add_parse_error(ERR_PARAM_COMPILE, np->name ? np->name : node_text(np->value));
                return nullptr;
            }
            np->value_type = t.type;
            np->value_prec = t.prec;
        }
        out = lappend(out, np);
    }
    return out;
}

bool compile_rparams(Compiler* c, const char* rname, List* formals, List* actuals) {
    if (actuals && (!formals || length(actuals) > length(formals))) {
        add_parse_error(ERR_FUNC_ARG_COUNT, rname);
        return false;
    }
    bool named = actuals && is_named(static_cast<Node*>(lfirst(actuals)));
    foreach (cell, actuals)
        if (is_named(static_cast<Node*>(lfirst(cell))) != named) {
            add_parse_error(ERR_MIXED_PARAM_BINDING, rname);
            return false;
        }
    List* a = actuals;
    foreach (fc, formals) {
        auto* f = static_cast<FormalParam*>(lfirst(fc));
        Node* actual = nullptr;
        if (named) {
            foreach (ac, actuals) {
                auto* np = reinterpret_cast<NamedParam*>(lfirst(ac));
                if (pl_name_eq(np->name, f->name)) {
                    actual = np->value ? reinterpret_cast<Node*>(np) : nullptr;
                    break;
                }
            }
        } else if (a) {
            actual = static_cast<Node*>(lfirst(a));
            a = lnext(a);
        }
        if (!actual) {
            if (!f->default_value) {
                add_parse_error(ERR_CALL_PARAM_NO_VALUE, rname, f->name ? f->name : "");
                return false;
            }
            actual = f->default_value;
        }
        if (!compile_rparam(c, rname, f, actual)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- calls
static PlType compile_proc_call(Compiler* c, Procedure* proc, List* actuals) {
    if (!compile_rparams(c, proc->name, proc->params, actuals)) return PlType{};
    emit_wide(c, proc->package ? OP_PACK_CALL : OP_CALL, uint64_t(reinterpret_cast<uintptr_t>(proc)));
    return call_result(c, proc->ret_type, PREC_NONE, proc->language);
}

static PlType compile_local_proc_call(Compiler* c, Ident* name, List* actuals, bool& found) {
    ProcDef* d = find_local(c, name->name);
    if (!d) return PlType{};
    found = true;
    CompileState* st = state_of(c);
    if (!actuals && name->next && name->next->kind == 5) actuals = name->next->args;
    List* formals;
    try {
        formals = compile_args_list(curr_mem(), d->args);
    } catch (OMEx1&) {
        return PlType{};
    }
    if (!compile_rparams(c, d->name, formals, actuals)) return PlType{};
    int number = d == st->routine ? st->routine_no : 0;
    if (auto it = st->sub_no.find(d); it != st->sub_no.end()) number = it->second;
    int entry = 0;
    bool placed = false;
    if (auto it = st->sub_entry.find(d); it != st->sub_entry.end()) {
        entry = it->second;
        placed = true;
    } else if (!st->parent.count(d)) {
        placed = true;  // the unit's own routine starts at code index 0
    }
    int at = emit(c, OP_LCALL, entry, number);
    // a trial compile drops its code, so nothing may be patched into it later
    if (!placed && !c->trial) {
        auto* wb = static_cast<WriteBack*>(mc_alloc0(curr_mem(), sizeof(WriteBack)));
        wb->target = d;
        wb->kind = WB_OWNED;
        wb->index = at + 1;
        st->call_fixups = lappend(st->call_fixups, wb);
    }
    TType* ret = d->return_type ? d->return_type->ttype : nullptr;
    int32_t prec = d->return_type ? d->return_type->type_mod : PREC_NONE;
    if (!ret) return PlType{SysTypeI4, PREC_NONE, 0, 0, 0};
    return PlType{ret, prec, 0, 0, 0};
}

static PlType compile_default_construct(Compiler* c, TType* type, List* actuals, Node* node) {
    (void)node;
    const char* tname = pl_type_name(type);
    auto arg_value = [&](Node* a) -> PlType {
        if (is_named(a)) {
            add_parse_error(ERR_SUBSCRIPT_NAMES_PARAM, node_text(value_of(a)));
            return PlType{};
        }
        return get_expr_dtype(c, value_of(a));
    };
    int n = length(actuals);
    switch (type->type_id) {
    case TYPE_RECORD2:
    case TYPE_OBJECT: {
        bool rec = type->type_id == TYPE_RECORD2;
        if (n != type->n_members) {
            add_parse_error(rec ? ERR_RECORD_CTOR_ARG_COUNT : ERR_OBJECT_CTOR_ARG_COUNT, tname);
            return PlType{};
        }
        int k = 0;
        foreach (cell, actuals) {
            Node* a = static_cast<Node*>(lfirst(cell));
            TypeMember& m = type->members[k++];
            PlType v = arg_value(a);
            if (!v.type) return PlType{};
            PlType target{m.type, m.prec, 0, 0, 0};
            if (is_const(value_of(a))) {
                compile_const_as(c, value_of(a), target);
            } else {
                compile_expr(c, value_of(a));
                if (!compile_type_convert(c, v.type, m.type)) {
                    if (rec) add_parse_error(ERR_RECORD_CTOR_ARG_TYPE, tname);
                    else add_parse_error(ERR_OBJECT_CTOR_ARG_TYPE, tname, m.name ? m.name : "");
                    return PlType{};
                }
            }
        }
        if (rec) {
            emit(c, OP_BUILD_REC, n);
        } else {
            for (int i = 0; i < n; i++) {
                TType* mt = type->members[i].type;
                int32_t id = mt && mt->type_id >= TYPE_OBJECT ? int32_t(mt->obj_id ? mt->obj_id : mt->type_id)
                                                              : (mt ? int32_t(mt->type_id) : 0);
                emit(c, OP_CONST_I, id);
            }
            emit(c, OP_BUILD_OBJCET, n);
        }
        return PlType{type, PREC_NONE, 0, 0, 0};
    }
    case TYPE_NESTTAB:
    case TYPE_ITAB:
    case TYPE_VARRAY: {
        if (type->type_id == TYPE_VARRAY && type->limit > 0 && n > type->limit) {
            add_parse_error(ERR_ARRAY_CTOR_TOO_MANY, tname);
            return PlType{};
        }
        TType* et = type->elem_type;
        foreach (cell, actuals) {
            Node* a = static_cast<Node*>(lfirst(cell));
            PlType v = arg_value(a);
            if (!v.type) {
                if (!is_named(a)) add_parse_error(ERR_EXPR_ERR, node_text(value_of(a)));
                return PlType{};
            }
            if (is_const(value_of(a))) {
                compile_const_as(c, value_of(a), PlType{et, type->elem_prec, 0, 0, 0});
                continue;
            }
            compile_expr(c, value_of(a));
            if (!compile_type_convert(c, v.type, et)) {
                add_parse_error(type->type_id == TYPE_VARRAY ? ERR_ARRAY_CTOR_ELEM_TYPE : ERR_TABLE_CTOR_ARG_TYPE,
                                pl_type_name(v.type), tname, pl_type_name(et));
                return PlType{};
            }
        }
        int32_t elem = et ? (et->type_id >= TYPE_OBJECT && et->obj_id ? int32_t(et->obj_id) : int32_t(et->type_id))
                          : int32_t(type->elem_type_id);
        if (type->type_id == TYPE_NESTTAB) emit(c, OP_BUILD_TAB, n, elem);
        else if (type->type_id == TYPE_ITAB) emit(c, OP_BUILD_ITAB, n, elem, type->key_type_id);
        else emit(c, OP_BUILD_VARRAY, type->limit, n, elem);
        return PlType{type, PREC_NONE, 0, 0, 0};
    }
    default: return PlType{};
    }
}

// The constructor of a stored object type: the declared constructor that fits the
// arguments (called with a new object as SELF), else the attribute-wise one.
static PlType compile_udt_construct(Compiler* c, TType* type, List* actuals, Ident* id) {
    // a descriptor without a catalog entry has no declared constructor
    TObject* obj = udt_of(type);
    add_udt_depend_item(c, type, AUTH_OP_EXECUTE);
    const int errors = queued_errors();
    List* typed = obj && actuals ? precompile_rparams(c, actuals) : nullptr;
    if (queued_errors() != errors) return PlType{};
    Procedure* m = obj ? get_member_func(obj, obj->hdr.name, UDT_ROUTINE_CONSTRUCTOR, typed) : nullptr;
    // without a declared constructor that fits, the attribute-wise one
    if (!m) return compile_default_construct(c, type, actuals, reinterpret_cast<Node*>(id));
    // SELF: a new object whose attributes start NULL, filled by the constructor
    emit(c, OP_NEW_OBJECT, type->n_members);
    if (!compile_member_call(c, m, actuals).type) return PlType{};
    return PlType{type, PREC_NONE, 0, 0, 0};
}

// A routine of the object type being compiled called by its bare name: an instance
// routine on SELF (a member procedure gets SELF by reference when it may change it, so
// its changes stay), a constructor on a new object, a STATIC routine on nothing.
static PlType compile_own_member_call(Compiler* c, Procedure* m, List* actuals, Ident* id) {
    TObject* obj = c->object_type;
    if (m->routine_kind & UDT_ROUTINE_MEMBER) {
        PlType self = get_self_dtype(c);
        if (!self.type) {
            add_parse_error(ERR_METHOD_WITHOUT_OBJECT, obj->hdr.name ? obj->hdr.name : "", id->name);
            return PlType{};
        }
        emit(c, m->ret_type || self.read_only ? OP_LOAD_VAR : OP_L_REF, self.addr);
    } else if (m->routine_kind & UDT_ROUTINE_CONSTRUCTOR) {
        emit(c, OP_NEW_OBJECT, obj->type.n_members);
    }
    PlType r = compile_member_call(c, m, actuals);
    if (m->routine_kind & UDT_ROUTINE_CONSTRUCTOR) return r.type ? PlType{&obj->type, PREC_NONE, 0, 0, 0} : r;
    return r;
}

static PlType compile_bldin_func(Compiler* c, Method* m, List* actuals) {
    TType* ret = get_type(m->ret_name);
    if (!ret) {
        add_parse_error(ERR_FUNC_RETURN_TYPE, m->name);
        return PlType{};
    }
    int n = 0;
    if (m->params) {
        // a variadic built-in takes the count of its arguments first (its first parameter
        // type), every argument then the second type
        MethodParam* p = m->params;
        if (m->n_params < 0) {
            emit(c, OP_CONST_I, length(actuals));
            n++;
            p = p->next;
        }
        int k = 0;
        foreach (cell, actuals) {
            k++;
            // a fixed list shorter than the arguments: nothing to read past it
            if (!p) {
                add_parse_error(ERR_BAD_FUNC_ARG, k);
                return PlType{};
            }
            TType* pt = p->type ? p->type : (p->type_name ? get_type(p->type_name) : nullptr);
            Node* value = value_of(static_cast<Node*>(lfirst(cell)));
            PlType v = pt ? get_expr_dtype(c, value) : PlType{};
            if (!v.type) {
                add_parse_error(ERR_BAD_FUNC_ARG, k);
                return PlType{};
            }
            if (is_const(value)) {
                compile_const_as(c, value, PlType{pt, PREC_NONE, 0, 0, 0});
            } else {
                compile_expr(c, value);
                if (!compile_type_convert(c, v.type, pt)) {
                    add_parse_error(ERR_TYPE_CONVER, pl_type_name(v.type), pl_type_name(pt));
                    return PlType{};
                }
            }
            n++;
            if (m->n_params >= 0) p = p->next;
        }
    }
    emit_wide(c, OP_SYS_CALL, uint64_t(reinterpret_cast<uintptr_t>(m->function)), 2,
              std::array<int32_t, 2>{n, int32_t(ret->type_id)}.data());
    return PlType{ret, PREC_NONE, 0, 0, 0};
}

// A member routine of a package that fits the arguments: "package.routine" (or
// "schema.package.routine") as written, else a routine of the package whose body is being
// compiled, by its own name. Null when none.
static Procedure* package_member(Compiler* c, const char* dotted, const char* name, List* args) {
    if (!dotted && !pl_body_package) return nullptr;
    const bool markers = has_client_markers(args);
    const int errors = queued_errors();
    List* typed = args && !markers ? precompile_rparams(c, args) : nullptr;
    if (queued_errors() != errors) return nullptr;
    if (!dotted) return get_pack_member_proc(pl_body_package, name, typed);
    Procedure* r = open_pack_proc(_curr_thd->db_id, 0, dotted, typed, LOCK_S);
    // a routine only the body defines is the package's own
    if (r && r->is_private && r->package != pl_body_package) {
        add_parse_error(ERR_PACKAGE_PRIVATE_CALL, r->name ? r->name : name);
        return nullptr;
    }
    return r;
}

namespace {

// Type.routine(...): a STATIC routine of the stored object type t (737 when none fits).
PlType compile_static_call(Compiler* c, TType* t, const char* name, List* args, bool want_value) {
    const int errors = queued_errors();
    List* typed = args ? precompile_rparams(c, args) : nullptr;
    if (queued_errors() != errors) return PlType{};
    Procedure* m = get_member_func(udt_of(t), name, UDT_ROUTINE_STATIC, typed);
    if (!m) {
        add_parse_error(ERR_TYPE_NO_MEMBER, pl_type_name(t), name);
        return PlType{};
    }
    add_udt_depend_item(c, t, AUTH_OP_EXECUTE);
    PlType r = compile_member_call(c, m, args);
    if (want_value && !r.type && queued_errors() == errors) add_parse_error(ERR_NOT_A_FUNCTION, m->name);
    return r;
}

// schema.Type(...) constructs a value of the user-defined type of that schema and
// schema.Type.routine(...) calls one of its STATIC routines, as SQL takes them. False when
// the head names no schema of the current database or the second part no type of it, so
// that the name is tried as a stored routine or a package member.
bool compile_schema_udt_call(Compiler* c, Ident* schema_part, Ident* type_part, PlType& out, bool want_value) {
    Thd* t = _curr_thd;
    const int schema = get_schema_id(t->db_id, schema_part->name);
    if (schema <= 0) return false;
    TType* type = get_udt(t->db_id, schema, type_part->name, LOCK_S);
    if (!type) return false;
    Ident* rest = nullptr;
    List* args = call_args(type_part, rest);
    const bool has_list = type_part->next && type_part->next->kind == 5;
    if (!rest) {
        if (!has_list) return false;  // the bare type is no value
        if (type->type_id == TYPE_OBJECT) {
            out = compile_udt_construct(c, type, args, type_part);
        } else {
            out = compile_default_construct(c, type, args, reinterpret_cast<Node*>(type_part));
            add_udt_depend_item(c, type, AUTH_OP_EXECUTE);
        }
        return true;
    }
    if (has_list || type->type_id != TYPE_OBJECT || !rest->name || rest->kind == 5) return false;
    Ident* tail = nullptr;
    List* routine_args = call_args(rest, tail);
    if (tail) return false;
    out = compile_static_call(c, type, rest->name, routine_args, want_value);
    return true;
}

}  // namespace

// seq.NEXTVAL and seq.CURRVAL (or schema.seq...) of a sequence of the current database, as
// SQL reads them: the value routine over the database and sequence ids (CURRVAL over the
// negated id), a BIGINT. False when the name is not of that form or names no sequence.
bool compile_seq_value(Compiler* c, Ident* id, PlType& out) {
    if (!id || id->kind != 0 || !id->name || id->args || !id->next) return false;
    Thd* t = _curr_thd;
    int schema = 0;
    Ident* seq_part = id;
    Ident* word = id->next;
    if (word && word->next && !word->next->next) {
        schema = get_schema_id(t->db_id, id->name);
        if (schema <= 0) return false;
        seq_part = word;
        word = word->next;
    }
    if (!word || word->next || word->kind != 0 || !word->name || word->args || seq_part->kind != 0 ||
        seq_part->args || !seq_part->name)
        return false;
    const bool current = pl_name_eq(word->name, "CURRVAL");
    if (!current && !pl_name_eq(word->name, "NEXTVAL")) return false;
    Sequence* seq = schema_obj_ops->open_sequence(t->db_id, schema, seq_part->name, LOCK_S);
    if (!seq) return false;
    List* types = lappend(lappend(nullptr, SysTypeI4), SysTypeI4);
    Method* m = get_method("NEXTVAL", types, true);
    if (!m) return false;
    add_depend_item(c, seq->hdr.schema_id, seq->hdr.owner_id, seq->hdr.obj_id, OBJ_TYPE_SEQUENCE, AUTH_OP_UPDATE);
    emit(c, OP_CONST_I, seq->hdr.db_id);
    emit(c, OP_CONST_I, current ? -seq->hdr.obj_id : seq->hdr.obj_id);
    emit_wide(c, OP_SYS_CALL, uint64_t(reinterpret_cast<uintptr_t>(m->function)), 2,
              std::array<int32_t, 2>{2, int32_t(TYPE_I8)}.data());
    out = PlType{SysTypeI8, PREC_NONE, 0, 0, 0};
    return true;
}

bool compile_call_ident(Compiler* c, Ident* id, PlType& out, bool want_value) {
    if (!id || !id->name || id->kind == 5 || id->kind == 6 || id->kind == 2) return false;
    Ident* after = nullptr;
    List* args = call_args(id, after);
    // schema.routine(...) names a stored routine of that schema
    const char* stored_name = id->name;
    if (after) {
        if (after->kind == 5 || !after->name || id->next->kind == 5) return false;
        Ident* rest = nullptr;
        List* args2 = call_args(after, rest);
        // schema.package.routine(...): a package member named in full
        Ident* third = nullptr;
        if (rest && rest->kind != 5 && rest->name && after->next == rest) {
            Ident* tail = nullptr;
            List* args3 = call_args(rest, tail);
            if (tail) return false;
            third = rest;
            args2 = args3;
        } else if (rest) {
            return false;
        }
        // schema.Type(...), schema.Type.routine(...)
        if (compile_schema_udt_call(c, id, after, out, want_value)) return true;
        // type.routine(...): a STATIC routine of a stored object type
        if (!third) {
            TType* t = get_type(id->name);
            if (t && t->type_id == TYPE_OBJECT && udt_of(t)) {
                out = compile_static_call(c, t, after->name, args2, want_value);
                return true;
            }
        }
        size_t len = strlen(id->name) + strlen(after->name) + (third ? strlen(third->name) + 1 : 0) + 2;
        char* full = static_cast<char*>(mc_alloc(curr_mem(), len));
        strcpy(full, id->name);
        strcat(full, ".");
        strcat(full, after->name);
        if (third) {
            strcat(full, ".");
            strcat(full, third->name);
        }
        stored_name = full;
        args = args2;
    } else {
        // a built-in function of the type registry, when every argument has a type
        // a client parameter marker is typed by its bound parameter, not compiled; such a
        // call is no built-in's
        const bool markers = has_client_markers(args);
        const int errors = queued_errors();
        List* typed = args && !markers ? precompile_rparams(c, args) : nullptr;
        if (queued_errors() != errors) {
            // the arguments themselves are wrong (1076, 1079): one error, whatever is called
            out = PlType{};
            return true;
        }
        if (!markers) {
            List* types = nullptr;
            foreach (cell, typed) types = lappend(types, static_cast<NamedParam*>(lfirst(cell))->value_type);
            if (Method* m = get_method(id->name, types, true)) {
                out = compile_bldin_func(c, m, args);
                return true;
            }
        }
        // inside a member routine: a routine of the object type being compiled
        if (c->object_type && !markers && (!id->next || id->next->kind == 5)) {
            constexpr int ANY_KIND = UDT_ROUTINE_CONSTRUCTOR | UDT_ROUTINE_STATIC | UDT_ROUTINE_MEMBER;
            if (Procedure* m = get_member_func(c->object_type, id->name, ANY_KIND, typed)) {
                out = compile_own_member_call(c, m, args, id);
                if (want_value && !out.type && queued_errors() == errors) add_parse_error(ERR_NOT_A_FUNCTION, m->name);
                return true;
            }
        }
        bool found = false;
        PlType r = compile_local_proc_call(c, id, args, found);
        if (found) {
            out = r;
            return true;
        }
        if (TType* t = get_compiled_udt(c, id->name); t && id->next && id->next->kind == 5) {
            out = compile_default_construct(c, t, args, reinterpret_cast<Node*>(id));
            return true;
        }
        if (id->next && id->next->kind == 5) {
            TType* t = get_type(id->name);
            if (t && t->obj_id > 0 && (t->type_id == TYPE_OBJECT || t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTTAB)) {
                out = t->type_id == TYPE_OBJECT ? compile_udt_construct(c, t, args, id)
                                                : compile_default_construct(c, t, args, reinterpret_cast<Node*>(id));
                if (t->type_id != TYPE_OBJECT) add_udt_depend_item(c, t, AUTH_OP_EXECUTE);
                return true;
            }
        }
    }
    Thd* t = _curr_thd;
    Procedure* p = schema_obj_ops->open_procedure(t->db_id, 0, stored_name, LOCK_S);
    if (!p) p = package_member(c, after ? stored_name : nullptr, id->name, args);
    if (!p) return false;
    if (auto* k = static_cast<PLPackage*>(p->package))
        add_depend_item(c, k->hdr.schema_id, k->hdr.owner_id, k->hdr.obj_id, OBJ_TYPE_PACKAGE, AUTH_OP_EXECUTE);
    else
        add_depend_item(c, p->schema_id, p->user_id, p->obj_id, OBJ_TYPE_ROUTINE, AUTH_OP_EXECUTE);
    const int errors = queued_errors();
    PlType r = compile_proc_call(c, p, args);
    if (want_value && !r.type && queued_errors() == errors) add_parse_error(ERR_NOT_A_FUNCTION, p->name ? p->name : "");
    out = r;
    return true;
}

namespace {

// EXECUTE pkg.proc(...) reaches the compiler as one identifier holding the dots: it
// becomes the path of one identifier per piece, the call part linked after the last.
Ident* split_dotted(Ident* id) {
    if (!id || id->kind != 0 || !id->name || !strchr(id->name, '.')) return id;
    if (id->next && id->next->next) return id;
    MemCtx* m = curr_mem();
    Ident* head = nullptr;
    Ident* last = nullptr;
    for (const char* p = id->name;;) {
        const char* dot = strchr(p, '.');
        const size_t len = dot ? size_t(dot - p) : strlen(p);
        auto* piece = static_cast<Ident*>(mc_alloc0(m, sizeof(Ident)));
        piece->tag = T_Ident;
        piece->span = id->span;
        auto* name = static_cast<char*>(mc_alloc(m, len + 1));
        memcpy(name, p, len);
        name[len] = 0;
        piece->name = name;
        if (last) last->next = piece;
        else head = piece;
        last = piece;
        if (!dot) break;
        p = dot + 1;
    }
    last->next = id->next;
    return head;
}

}  // namespace

bool compile_exec_call(Compiler* c, ExecuteStmt* e) {
    Ident* id = split_dotted(e->call);
    PlType r;
    const int errors = queued_errors();
    if (!compile_call_ident(c, id, r, false)) {
        add_parse_error(ERR_PROC_NOT_FOUND,
                        e->call && e->call->name ? node_text(reinterpret_cast<Node*>(e->call)) : "");
        return false;
    }
    if (queued_errors() != errors) return false;
    // every call leaves its result cell, also a procedure's
    emit(c, OP_POP);
    return true;
}

void compile_call_stmt(Compiler* c, Node* node) {
    int start = c->code_len;
    if (compile_exec_call(c, stmt_cast<ExecuteStmt>(node))) reg_stmt_info(c, start, node);
}
