// pack_load.cpp: the package specification compiler: variables and member headings of a
// CREATE PACKAGE text (or its parsed statement) into the package's declarations memory,
// and the trial registration CREATE PACKAGE runs before storing the text.
#include "pl/compiler/pack_load.h"

#include <string.h>

#include "catalog/schema_objects/domain.h"
#include "catalog/stored_code/package.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compile_int.h"
#include "pl/compiler/compile_pack.h"
#include "pl/compiler/proc_load.h"
#include "sql/analyze/anal_types.h"
#include "sql/parser/parse_request.h"
#include "types/value.h"

namespace {

// The routine of a heading: a ProcDef carrying only what the heading says.
ProcDef* heading_def(ProcDecl* d) {
    auto* def = static_cast<ProcDef*>(mc_alloc0(curr_mem(), sizeof(ProcDef)));
    def->tag = T_ProcDef;
    def->name = d->name;
    def->method_kind = d->method_kind;
    def->return_type = d->return_type;
    def->args = d->args;
    return def;
}

// A member routine of the package from its heading, at position pos.
Procedure* make_member(PLPackage* pkg, ProcDecl* d, int pos) {
    MemCtx* own = create_link_mem(pkg->decl_mem, false);
    auto* m = static_cast<Procedure*>(mc_alloc0(own, sizeof(Procedure)));
    m->mem = own;
    m->db_id = pkg->hdr.db_id;
    m->schema_id = pkg->hdr.schema_id;
    m->user_id = pkg->hdr.owner_id;
    m->name = mc_strdup(own, d->name ? d->name : "");
    m->package = pkg;
    m->pkg_name = pkg->hdr.name;
    m->owner_obj = &pkg->hdr;
    m->obj_id = pos;
    m->obj_type = 7;
    m->rights_mode = d->authid == 1 ? PROC_RIGHTS_INVOKER : pkg->rights_mode;
    resolve_pack_typenames(d->args, d->return_type);
    compile_proc_spec(m, heading_def(d));
    return m;
}

// Whether two headings declare the same routine: same name, same number of parameters
// of the same types, both functions or both procedures.
bool same_heading(const Procedure* m, const Procedure* probe) {
    if (!pl_name_eq(m->name, probe->name) || length(m->params) != length(probe->params)) return false;
    if ((m->ret_type == nullptr) != (probe->ret_type == nullptr)) return false;
    List* b = probe->params;
    foreach (a, m->params) {
        if (!is_same_type(static_cast<FormalParam*>(lfirst(a))->type, static_cast<FormalParam*>(lfirst(b))->type))
            return false;
        b = lnext(b);
    }
    return true;
}

// Declarations of a specification, checked and registered in pkg (a scratch package in the
// statement's memory when CREATE PACKAGE only checks them): variables, types, cursors and
// exceptions in source order, and one member routine per heading.
void register_items(PLPackage* pkg, PackDecl* decl) {
    int pos = 0;
    PackDeclCompiler decls(pkg, false);
    foreach (c, decl->items) {
        Node* n = static_cast<Node*>(lfirst(c));
        set_src_pos(n);
        if (n->tag != T_ProcDecl) {
            decls.declare(n);
            continue;
        }
        Procedure* m = make_member(pkg, reinterpret_cast<ProcDecl*>(n), pos);
        // overloads differ in their parameter types; the same heading twice is refused
        foreach (e, pkg->members)
            if (same_heading(static_cast<Procedure*>(lfirst(e)), m))
                om_raise(ERR_LVL_ERROR, ERR_PROC_REDECLARED, m->name);
        pkg->members = mc_lappend(pkg->decl_mem, pkg->members, m);
        ++pos;
    }
}

PackDecl* parse_spec(const char* text) {
    List* stmts = parse_str(text, false, int(strlen(text)));
    Node* n = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    // the stored text is the request that created the package: its first statement
    if (!n || n->tag != T_PackDecl) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
    return reinterpret_cast<PackDecl*>(n);
}

bool build_init(PLPackage* pkg, const char* text, List* init, List* handlers, bool tolerant);

bool spec(PLPackage* pkg, const char* text, PackDecl* node) {
    if (!node) node = parse_spec(text);
    if (node->authid == 1) pkg->rights_mode = PROC_RIGHTS_INVOKER;
    register_items(pkg, node);
    pkg->spec_vars = pkg->n_vars;
    pkg->spec_members = length(pkg->members);
    pkg->spec_cursors = length(pkg->cursors);
    if (_curr_thd->parse_errs) return false;
    // the variables start with their shapes and initial values also without a body
    return build_init(pkg, text, nullptr, nullptr, false);
}

// The first n cells of a list, as a new list in ctx.
List* first_n(MemCtx* ctx, List* l, int n) {
    List* out = nullptr;
    foreach (c, l) {
        if (n-- <= 0) break;
        out = mc_lappend(ctx, out, lfirst(c));
    }
    return out;
}

PackBody* parse_body(const char* text) {
    List* stmts = parse_str(text, false, int(strlen(text)));
    Node* n = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!n || n->tag != T_PackBody) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
    return reinterpret_cast<PackBody*>(n);
}

// The member a body routine defines; null when the specification declares none (a
// private routine).
Procedure* find_member(PLPackage* pkg, ProcDef* def, int n_heads) {
    Procedure probe{};
    probe.mem = curr_mem();
    probe.name = def->name;
    compile_proc_spec(&probe, def);
    int i = 0;
    foreach (c, pkg->members) {
        if (i++ >= n_heads) break;
        if (same_heading(static_cast<Procedure*>(lfirst(c)), &probe)) return static_cast<Procedure*>(lfirst(c));
    }
    return nullptr;
}

// Sets the package whose body compiles on this thread, and puts the previous one back.
struct BodyScope {
    PLPackage* saved_pkg;
    bool saved_init;
    explicit BodyScope(PLPackage* p) : saved_pkg(pl_body_package), saved_init(pl_body_init) {
        pl_body_package = p;
        pl_body_init = false;
    }
    ~BodyScope() {
        pl_body_package = saved_pkg;
        pl_body_init = saved_init;
    }
};

// Compiles one routine of the package; false (and its errors dropped) when tolerant and
// it failed.
bool compile_routine(PLPackage* pkg, Procedure* m, ProcDef* def, const char* text, bool tolerant) {
    Thd* t = _curr_thd;
    ParseErr* saved = t->parse_errs;
    t->parse_errs = nullptr;
    try {
        m->valid = 0;
        compile_proc_body(m, def, text);
        m->valid = 1;
    } catch (OMEx1& e) {
        ParseErr* own = t->parse_errs;
        t->parse_errs = saved;
        if (!tolerant || e.level > ERR_LVL_ERROR) {
            // the routine's own positioned errors go on with the raise: they say where
            // and why the member failed
            ParseErr** tail = &t->parse_errs;
            while (*tail) tail = &(*tail)->next;
            *tail = own;
            throw;
        }
        clear_error_record();
        return false;
    }
    t->parse_errs = saved;
    foreach (c, m->auth_list) pkg->auth_list = mc_lappend(pkg->decl_mem, pkg->auth_list, lfirst(c));
    return true;
}

// The body: its own variables join the package's (after the specification's), each
// routine is compiled into its member (a routine the specification does not declare
// becomes a private member), and the variables' defaults with the initialisation
// section become "$INIT". The answer is whether every member compiled.
bool body(PLPackage* pkg, const char* text, PackBody* node, bool tolerant) {
    if (!node) node = parse_body(text);
    // a body compiled before into this package goes: back to what the specification made
    const int n_heads = pkg->spec_members;
    pkg->globals = first_n(pkg->decl_mem, pkg->globals, pkg->spec_vars);
    pkg->n_vars = pkg->spec_vars;
    pkg->members = first_n(pkg->decl_mem, pkg->members, n_heads);
    pkg->cursors = first_n(pkg->decl_mem, pkg->cursors, pkg->spec_cursors);
    pkg->body_types = nullptr;
    pkg->body_excepts = nullptr;
    foreach (c, pkg->members) static_cast<Procedure*>(lfirst(c))->valid = 0;
    pkg->init = nullptr;
    {
        PackDeclCompiler decls(pkg, true);
        foreach (c, node->decls) decls.declare(static_cast<Node*>(lfirst(c)));
    }
    const bool decls_ok = _curr_thd->parse_errs == nullptr;
    if (!decls_ok && !tolerant) return false;
    BodyScope scope(pkg);
    bool all = decls_ok;
    List* defined = nullptr;
    foreach (c, node->procs) {
        auto* def = static_cast<ProcDef*>(lfirst(c));
        set_src_pos(def);
        resolve_pack_typenames(def->args, def->return_type);
        Procedure* m = find_member(pkg, def, n_heads);
        if (!m) {
            auto* d = static_cast<ProcDecl*>(mc_alloc0(curr_mem(), sizeof(ProcDecl)));
            d->tag = T_ProcDecl;
            d->name = def->name;
            d->args = def->args;
            d->return_type = def->return_type;
            m = make_member(pkg, d, length(pkg->members));
            m->is_private = 1;
            pkg->members = mc_lappend(pkg->decl_mem, pkg->members, m);
        }
        if (member(m, defined)) om_raise(ERR_LVL_ERROR, ERR_PL_COMPILE);
        defined = lappend(defined, m);
        if (!compile_routine(pkg, m, def, text, tolerant)) all = false;
    }
    // a heading without a routine leaves that member uncompiled
    foreach (c, pkg->members)
        if (!member(lfirst(c), defined)) all = false;

    if (!build_init(pkg, text, node->init, node->handlers, tolerant)) all = false;
    pkg->body_ok = all;
    return all;
}

// "$INIT": the initial shapes and values of the package's variables, then the
// initialisation section with its handlers; none when there is nothing to do. False when
// it does not compile.
bool build_init(PLPackage* pkg, const char* text, List* init, List* handlers, bool tolerant) {
    BodyScope scope(pkg);
    pkg->init = nullptr;
    List* stmts = nullptr;
    foreach (c, pkg->globals) {
        auto* v = static_cast<VarDef*>(lfirst(c));
        TType* t = v->type ? v->type->ttype : nullptr;
        const bool composite =
            t && t->type_id > MAX_BUILTIN_TYPE && t->type_id != TYPE_CURSOR && t->type_id != TYPE_REFCUR;
        if ((v->default_expr && !IsA(v->default_expr, T_Null)) || composite)
            stmts = lappend(stmts, clone_node(curr_mem(), reinterpret_cast<Node*>(v)));
    }
    foreach (c, init) stmts = lappend(stmts, lfirst(c));
    if (!stmts) return true;
    auto* def = static_cast<ProcDef*>(mc_alloc0(curr_mem(), sizeof(ProcDef)));
    def->tag = T_ProcDef;
    def->name = const_cast<char*>(PL_PACK_INIT_NAME);
    def->body = stmts;
    def->handlers = handlers;
    auto* d = static_cast<ProcDecl*>(mc_alloc0(curr_mem(), sizeof(ProcDecl)));
    d->tag = T_ProcDecl;
    d->name = def->name;
    Procedure* routine = make_member(pkg, d, -1);
    pl_body_init = true;
    const bool ok = compile_routine(pkg, routine, def, text, tolerant);
    pl_body_init = false;
    if (ok) pkg->init = routine;
    return ok;
}

bool precompile(PackDecl* node) {
    // the declarations are checked in a package of the statement's own
    Thd* t = _curr_thd;
    PLPackage scratch{};
    scratch.decl_mem = create_link_mem(curr_mem(), false);
    scratch.hdr.mem = scratch.decl_mem;
    scratch.hdr.db_id = t->db_id;
    scratch.hdr.schema_id = t->schema_id;
    scratch.hdr.owner_id = t->user_id;
    const char* dot = node->name ? strrchr(node->name, '.') : nullptr;
    scratch.hdr.name = const_cast<char*>(dot ? dot + 1 : node->name ? node->name : "");
    scratch.rights_mode = PROC_RIGHTS_DEFINER;
    struct Drop {
        MemCtx* m;
        ~Drop() { destroy_mem_ctx(m); }
    } drop{scratch.decl_mem};
    register_items(&scratch, node);
    return t->parse_errs == nullptr;
}

void release(PLPackage* pkg) {
    foreach (c, pkg->members) release_proc_plans(static_cast<Procedure*>(lfirst(c)));
    if (pkg->init) release_proc_plans(pkg->init);
}

const PackCompileOps pl_pack_compile_ops = {spec, body, precompile, release};

}  // namespace

void install_pack_compile_ops() { pack_compile_ops = &pl_pack_compile_ops; }
