// analyze_call.cpp: calls of stored functions, package functions, type constructors and
// static methods: the actual arguments analysed once (parse_rparams), bound to the formal
// parameters by position or by name with their defaults, and converted to the formals'
// types. A name that is none of these gives null, so the identifier's next meaning is
// tried; a package member that does not fit leaves a pending error (635) for the end.
#include <string.h>

#include "catalog/seams/anal_objs.h"
#include "catalog/seams/schema_objs.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/anal_seams.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_types.h"
#include "sql/analyze/anal_util.h"
#include "txn/lock/lock.h"
#include "types/value.h"

namespace {
// Turns a written name and its arguments into a typed call or constructor expression.
// parse_proc_call, parse_pack_call and parse_udt_call each look the name up in their own catalog;
// parse_rparams then analyses the arguments into NamedParam records that carry the finished
// expression. parse_proc_params lines those records up with the formals, and the call makers wrap
// the result in a node, after which any remaining name parts are read as members. Since lookups by
// signature need argument types, arguments are analysed before overloads are chosen and the same
// expressions are reused for binding. parse_fparam supplies the other side, building a formal
// parameter from its declaration.
const char* node_text(Node* n) {
    if (n && n->tag == T_Ident) {
        auto* id = reinterpret_cast<Ident*>(n);
        if (id->name) return id->name;
    }
    return "?";
}

// The argument list is a link of its own in the identifier chain, after the name it belongs to:
// f(1).x is the name f, a part of kind 5 holding the arguments, then x.
bool is_call(Ident* p) { return p && p->kind == 5; }

// Reads the type and precision from e, so e must not be null; a null name marks the argument as
// positional.
NamedParam* new_named(const char* name, Node* value, Expr* e) {
    auto* np = makeNode(NamedParam, T_RParam);
    np->name = name ? mc_strdup(curr_mem(), name) : nullptr;
    np->value = value;
    np->value_expr = e;
    np->value_type = e->type;
    np->value_prec = e->precision;
    return np;
}

// Converts a bound value to the formal's type and precision (545 when it cannot be).
Expr* to_formal(Query* q, Expr* e, FormalParam* f) {
    if (!f->type) om_raise(ERR_LVL_ERROR, ERR_PARAM_WRONG_TYPE, f->name ? f->name : "");
    try {
        return cast_expr(q, e, f->type, f->precision);
    } catch (const OMEx1&) {
        // The cast's own error is cleared first, so that only the error naming the formal
        // parameter is left.
        clear_pending_error();
        om_raise(ERR_LVL_ERROR, ERR_PARAM_WRONG_TYPE, f->name ? f->name : "");
    }
    return nullptr;
}

// The default is kept as an unanalysed node, so each call that omits the argument analyses it anew
// against its own query.
Expr* default_of(Query* q, FormalParam* f) { return parse_expr(q, f->default_value); }

// Reuses what parse_rparams stored. Analysing the value again would, for a nested function call,
// enter that call twice in q->derived_exprs.
Expr* value_of(Query* q, NamedParam* np) { return np->value_expr ? np->value_expr : parse_expr(q, np->value); }
}  // namespace

// ---------------------------------------------------------------- arguments
List* parse_rparams(Query* q, List* args) {
    List* out = nullptr;
    // The first argument decides the style for the whole list; a later one of the other style
    // raises the mixed-binding error. Named records are filled in place, positional values are
    // wrapped in new ones, so callers get NamedParam records either way. No arguments give a null
    // list.
    bool named = args && static_cast<Node*>(lfirst(args))->tag == T_RParam;
    foreach (cell, args) {
        auto* n = static_cast<Node*>(lfirst(cell));
        bool is_named = n->tag == T_RParam;
        if (is_named != named) om_raise(ERR_LVL_ERROR, ERR_MIXED_PARAM_BINDING, "");
        if (named) {
            auto* np = reinterpret_cast<NamedParam*>(n);
            Expr* e = parse_expr(q, np->value);
            if (!e) om_raise(ERR_LVL_ERROR, ERR_PARAM_COMPILE, np->name ? np->name : node_text(np->value));
            np->value_expr = e;
            np->value_type = e->type;
            np->value_prec = e->precision;
            out = lappend(out, np);
            continue;
        }
        Expr* e = parse_expr(q, n);
        if (!e || !e->type) om_raise(ERR_LVL_ERROR, ERR_PARAM_COMPILE, node_text(n));
        // a request parameter written with a name lends it, so the call binds by name
        const char* name = e->tag == T_ExprParam && !static_cast<ExprParam*>(e)->var
                               ? static_cast<ExprParam*>(e)->param_name
                               : nullptr;
        out = lappend(out, new_named(name, n, e));
    }
    return out;
}

// Returns exactly one converted expression per formal, in the order of the formals whatever order
// the call was written in, or raises.
List* parse_proc_params(Query* q, Procedure* routine, List* args) {
    List* out = nullptr;
    const char* rname = routine->name ? routine->name : "";
    auto* first = args ? static_cast<NamedParam*>(lfirst(args)) : nullptr;
    // The tag alone cannot decide, because parse_rparams gives positional arguments the T_RParam
    // tag too; only a name makes the binding go by name.
    bool named = first && first->tag == T_RParam && first->name;
    if (!named) {
        // a walks the arguments in step with the formals. With three formals and two arguments,
        // the first two bind, a becomes null, and the third formal takes its default or raises the
        // count mismatch.
        List* a = args;
        foreach (cell, routine->params) {
            auto* f = static_cast<FormalParam*>(lfirst(cell));
            Expr* e;
            if (a) {
                auto* np = static_cast<NamedParam*>(lfirst(a));
                if (np->tag == T_RParam && np->name) om_raise(ERR_LVL_ERROR, ERR_MIXED_PARAM_BINDING, rname);
                e = np->tag == T_RParam ? value_of(q, np) : parse_expr(q, reinterpret_cast<Node*>(np));
                a = a->next;
            } else {
                if (!f->default_value) om_raise2(ERR_LVL_ERROR, ERR_ARG_COUNT_MISMATCH);
                e = default_of(q, f);
            }
            out = lappend(out, to_formal(q, e, f));
        }
        // Arguments left over after the last formal, such as a fourth one for three formals, are a
        // count mismatch.
        if (a) om_raise2(ERR_LVL_ERROR, ERR_ARG_COUNT_MISMATCH);
        return out;
    }
    // Checked for the whole list before matching starts, since the matching below reads the name
    // of each argument it visits.
    foreach (cell, args) {
        auto* np = static_cast<NamedParam*>(lfirst(cell));
        if (np->tag != T_RParam || !np->name) om_raise(ERR_LVL_ERROR, ERR_MIXED_PARAM_BINDING, rname);
    }
    foreach (cell, routine->params) {
        auto* f = static_cast<FormalParam*>(lfirst(cell));
        NamedParam* hit = nullptr;
        foreach (c2, args) {
            auto* np = static_cast<NamedParam*>(lfirst(c2));
            if (name_eq(np->name, f->name)) {
                hit = np;
                break;
            }
        }
        Expr* e = nullptr;
        if (hit) e = value_of(q, hit);
        else if (f->default_value) e = default_of(q, f);
        else om_raise(ERR_LVL_ERROR, ERR_CALL_PARAM_NO_VALUE, rname, f->name ? f->name : "");
        out = lappend(out, to_formal(q, e, f));
    }
    return out;
}

// ---------------------------------------------------------------- call makers
static Expr* make_proc_call_expr(Query* q, Procedure* routine, List* args) {
    auto* f = reinterpret_cast<ExprFunc*>(new_expr(T_ExprFunc, routine->ret_type, routine->ret_prec, routine->name));
    f->func_name = routine->name;
    // Counted from the formals, not the written arguments, which agrees with f->args because
    // defaults are filled in: two arguments for three formals still give 3.
    f->arg_count = length(routine->params);
    f->args = parse_proc_params(q, routine, args);
    f->routine = routine;
    f->is_user = 1;
    // Calls nested in the written arguments were analysed earlier, so for f(g(1)) g is listed
    // before f.
    q->derived_exprs = lappend(q->derived_exprs, f);
    q->local_only = 1;
    // The plan points into the routine's compiled code, which a later REPLACE, DROP or
    // RECOMPILE frees: whoever keeps the plan records the routine (note_plan_routines,
    // stmt) and checks it before each run, planning again when it changed.
    return f;
}

// An object constructor: through its routine, or attribute by attribute (639).
static Expr* make_object_constructor(Query* q, TType* type, Procedure* ctor, List* args) {
    auto* c = reinterpret_cast<ExprConstructor*>(new_expr(T_ExprConstructor, type, -1, type ? type->name : nullptr));
    c->routine_flag = 1;
    if (ctor) {
        c->proc = ctor;
        c->arg_count = length(ctor->params);
        c->args = parse_proc_params(q, ctor, args);
        return c;
    }
    // Without a routine, the k-th argument is cast to the type of the k-th attribute.
    int k = 0;
    foreach (cell, args) {
        auto* n = static_cast<Node*>(lfirst(cell));
        Expr* e = n->tag == T_RParam ? value_of(q, reinterpret_cast<NamedParam*>(n)) : parse_expr(q, n);
        // The test of k must come before members[k] is read below, as it keeps the index inside
        // the type's attributes.
        if (!e || k >= type->n_members) om_raise(ERR_LVL_ERROR, ERR_ARRAY_CTOR_ARG_TYPE, type_name_of(type));
        try {
            e = cast_expr(q, e, type->members[k].type, -1);
        } catch (const OMEx1&) {
            clear_pending_error();
            om_raise(ERR_LVL_ERROR, ERR_ARRAY_CTOR_ARG_TYPE, type_name_of(type));
        }
        c->args = lappend(c->args, e);
        k++;
    }
    c->arg_count = k;
    return c;
}

// ---------------------------------------------------------------- resolvers
namespace {
// The parts after a call (at p): members; 636 when they do not give a typed result.
Expr* after_call(Query* q, Expr* call, Ident* p, Ident* whole) {
    // Nothing after the call means the call itself is the result; otherwise the parts are looked
    // up starting from the call's return type.
    if (!p) return call;
    Expr* m = parse_member(q, call, p, call->type, false);
    if (!m || !m->type) om_raise(ERR_LVL_ERROR, ERR_BAD_MEMBER_EXPR, whole->name ? whole->name : "");
    return m;
}

Expr* call_routine(Query* q, Procedure* r, Ident* head) {
    // A routine without a return type gives no value, so it cannot stand in an expression.
    if (!r->ret_type) om_raise(ERR_LVL_ERROR, ERR_NOT_A_FUNCTION, r->name ? r->name : head->name);
    // The parentheses may be missing; the routine is then called with no arguments, and its
    // formals must all have defaults.
    Ident* call = is_call(head->next) ? head->next : nullptr;
    List* args = call ? parse_rparams(q, call->args) : nullptr;
    Expr* e = make_proc_call_expr(q, r, args);
    return after_call(q, e, call ? call->next : head->next, head);
}

// NAME(a1,a2,...) for the pending 635: each argument's name when named, else its type.
char* call_signature(const char* name, List* args) {
    // The 3 covers both parentheses and the terminator, and each argument adds its text plus a
    // comma. F with two INT arguments reserves 1 + 3 + 4 + 4 = 12 bytes for F(INT,INT), which
    // needs 11; the last argument has no comma.
    size_t n = strlen(name) + 3;
    foreach (cell, args) {
        auto* np = static_cast<NamedParam*>(lfirst(cell));
        n += strlen(np->name ? np->name : type_name_of(np->value_type)) + 1;
    }
    char* s = static_cast<char*>(mc_alloc(curr_mem(), n));
    strcpy(s, name);
    strcat(s, "(");
    bool first = true;
    foreach (cell, args) {
        auto* np = static_cast<NamedParam*>(lfirst(cell));
        if (!first) strcat(s, ",");
        strcat(s, np->name ? np->name : type_name_of(np->value_type));
        first = false;
    }
    strcat(s, ")");
    return s;
}
}  // namespace

Expr* parse_proc_call(Query* q, int db, int schema, Ident* head) {
    // Schema 0 means none was written, so the current schema is searched. A stored routine found
    // here wins over a WITH function of the same name.
    Procedure* r = schema_obj_ops->open_procedure(db, schema ? schema : cur_schema(), head->name, LOCK_S);
    if (r) return call_routine(q, r, head);
    // the function declared in the statement's WITH clause answers calls of its own name
    Procedure* own = q->with_func;
    // A name written with a schema can't mean the WITH function, which belongs to no schema.
    if (!own || schema || !name_eq(own->name, head->name)) return nullptr;
    Ident* call = is_call(head->next) ? head->next : nullptr;
    // Further parts after the WITH function's call are not read as members; the name is left for
    // another meaning.
    if ((call ? call->next : head->next) != nullptr) return nullptr;
    return call_routine(q, own, head);
}

Expr* parse_pack_call(Query* q, int db, int schema, Ident* head) {
    Ident* member = head->next;
    PLPackage* pkg = nullptr;
    // Remembers that the package was reached as PKG.member, which the private check below depends
    // on.
    bool through_name = false;
    if (member && member->kind == 0 && member->name) {
        pkg = schema_obj_ops->open_package(db, schema ? schema : cur_schema(), head->name, LOCK_S);
        through_name = pkg != nullptr;
    }
    if (!pkg) {
        // the package being compiled answers for its own members; so does, at run time,
        // the package whose member's SQL is planned (the compiler answers null otherwise)
        PLPackage* own = anal_pl_ops->compiling_package();
        // The package's schema must equal the written one, or the current one when none was
        // written.
        if (!own || (schema ? own->hdr.schema_id != schema : own->hdr.schema_id != cur_schema())) return nullptr;
        pkg = own;
        // With the package implied, the first part of the name is the member itself.
        member = head;
    }
    Ident* call = is_call(member->next) ? member->next : nullptr;
    List* args = call ? parse_rparams(q, call->args) : nullptr;
    // The arguments had to be analysed first because the lookup takes them along with the name.
    Procedure* r = schema_obj_ops->get_pack_member_proc(pkg, member->name, args);
    if (!r) {
        set_error(ERR_LVL_ERROR, ERR_PACK_NO_MEMBER, pkg->hdr.name ? pkg->hdr.name : "",
                  call_signature(member->name, args));
        return nullptr;
    }
    // A private member is refused only when reached through the package's name from outside; a
    // package that names itself while being compiled may still call it.
    if (r->is_private && through_name && pkg != anal_pl_ops->compiling_package())
        om_raise(ERR_LVL_ERROR, ERR_PACKAGE_PRIVATE_CALL, member->name);
    if (!r->ret_type) om_raise(ERR_LVL_ERROR, ERR_NOT_A_FUNCTION, member->name);
    Expr* e = make_proc_call_expr(q, r, args);
    return after_call(q, e, call ? call->next : member->next, head);
}

Expr* parse_udt_call(Query* q, int db, int schema, Ident* head) {
    TType* t = schema_obj_ops->get_udt(db, schema ? schema : cur_schema(), head->name, LOCK_S);
    Ident* fname = nullptr;  // the member function's part
    // Collections built from a plain list of elements: varrays, and tables without a key type. A
    // table with a key type falls through to the null return further down.
    if (t && (t->tag == TTYPE_TAG_VARRAY || (t->tag == TTYPE_TAG_TABLE && !t->key_type))) {
        Ident* call = head->next;
        if (!is_call(call)) om_raise(ERR_LVL_ERROR, ERR_BAD_MEMBER_EXPR, head->name);
        List* args = parse_rparams(q, call->args);
        // Only a positive limit is enforced: with a limit of 3, three elements pass and four
        // raise.
        if (t->tag == TTYPE_TAG_VARRAY && t->limit > 0 && length(args) > t->limit)
            om_raise(ERR_LVL_ERROR, ERR_ARRAY_CTOR_ARG_COUNT, type_name_of(t));
        auto* c = reinterpret_cast<ExprConstructor*>(new_expr(T_ExprConstructor, t, -1, t->name));
        c->routine_flag = 1;
        foreach (cell, args) {
            // parse_rparams has set value_expr on every record or raised, so it can be read
            // directly.
            Expr* e = static_cast<NamedParam*>(lfirst(cell))->value_expr;
            try {
                e = cast_expr(q, e, t->elem_type, t->elem_prec);
            } catch (const OMEx1&) {
                clear_pending_error();
                om_raise(ERR_LVL_ERROR, ERR_ARRAY_CTOR_ARG_TYPE, type_name_of(t));
            }
            c->args = lappend(c->args, e);
        }
        c->arg_count = length(c->args);
        anal_pl_ops->add_depend_item(t);
        return after_call(q, c, call->next, head);
    }
    if (t && t->tag == TTYPE_TAG_OBJECT) {
        // A bare type name is not a call. In T.f(1) the function is the second part, while in T(1)
        // the type's name doubles as the function's.
        if (!head->next) return nullptr;
        if (head->next->kind == 0) fname = head->next;
        else fname = head;  // Type(args): the constructor of the type's own name
    } else if (!t) {
        // No such type exists, so while a type is being compiled the name is tried as one of that
        // type's own functions.
        if (anal_pl_ops->compile_mode() == 0) return nullptr;
        t = anal_pl_ops->compiling_udt();
        if (!t) return nullptr;
        fname = head;
    } else {
        return nullptr;
    }
    Ident* call = is_call(fname->next) ? fname->next : nullptr;
    List* args = call ? parse_rparams(q, call->args) : nullptr;
    Expr* result = nullptr;
    if (Procedure* f = schema_obj_ops->get_member_func(t, fname->name, 0xffff, args)) {
        if (!f->ret_type) om_raise(ERR_LVL_ERROR, ERR_NOT_A_FUNCTION, fname->name);
        // Kind 1 builds an object through its constructor routine and kind 2 is called like a
        // plain function; other kinds need an object to act on, and here there is only the type's
        // name.
        if (f->routine_kind == 1) result = make_object_constructor(q, t, f, args);
        else if (f->routine_kind == 2) result = make_proc_call_expr(q, f, args);
        else om_raise(ERR_LVL_ERROR, ERR_METHOD_WITHOUT_OBJECT, type_name_of(t), fname->name);
    } else if (t->name && strcmp(fname->name, t->name) == 0 && length(args) == t->n_members) {
        // No routine matched, but the type's own name with one argument per attribute builds the
        // object directly. For three attributes, two arguments don't qualify and the result is
        // null.
        result = make_object_constructor(q, t, nullptr, args);
    } else {
        return nullptr;
    }
    anal_pl_ops->add_depend_item(t);
    Ident* rest = call ? call->next : fname->next;
    if (!rest) return result;
    Expr* m = parse_member(q, result, rest, result->type, false);
    if (m && m->type) return m;
    // a part that stops the walk with more parts after it names nothing
    Ident* stop = rest;
    while (stop->next) stop = stop->next;
    if (stop != rest) om_raise(ERR_LVL_ERROR, ERR_BAD_MEMBER_EXPR, head->name);
    return result;
}

// ---------------------------------------------------------------- formal parameters
namespace {
// Makes ctx the thread's current memory context for its life, also when an error passes.
struct UseMem {
    Thd* thd;
    MemCtx* prev;
    // thd must stay declared before prev: members are initialised in declaration order, and prev
    // is read through thd.
    UseMem(MemCtx* ctx) : thd(_curr_thd), prev(thd->cur_mem) { thd->cur_mem = ctx; }
    ~UseMem() { thd->cur_mem = prev; }
};
constexpr int TYPENAM_TYPE_OF = 1010;  // a %TYPE reference
}  // namespace

FormalParam* parse_fparam(MemCtx* ctx, FuncArg* arg) {
    // Set before the type is resolved, so that what the resolver allocates from the current
    // context lands in ctx as well.
    UseMem use(ctx);
    Domain domain{};
    // A missing type and one that cannot be resolved both end as a null type, and the check below
    // raises for either.
    TypeResult r = arg->type ? parse_typenam(cur_db(), arg->type, domain) : TypeResult{nullptr, -1};
    if (!r.type) {
        if (arg->type && arg->type->kind == TYPENAM_TYPE_OF)
            om_raise(ERR_LVL_ERROR, ERR_TYPE_TEMPLATE_NOT_FOUND, arg->type->name ? arg->type->name : "");
        om_raise(ERR_LVL_ERROR, ERR_PARAM_TYPE_UNRESOLVED, arg->name ? arg->name : "");
    }
    auto* f = static_cast<FormalParam*>(mc_alloc0(ctx, sizeof(FormalParam)));
    f->name = arg->name ? mc_strdup(ctx, arg->name) : nullptr;
    f->type = clone_type(ctx, r.type);
    // Copied into ctx like the name and the type, so the formal does not lean on the declaration's
    // parse tree. A null default makes the argument compulsory in parse_proc_params.
    f->default_value = arg->default_expr ? clone_node(ctx, arg->default_expr) : nullptr;
    f->precision = r.precision;
    f->mode = arg->mode;
    return f;
}
