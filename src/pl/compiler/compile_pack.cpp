// compile_pack.cpp: a package's declarations besides its routines (TYPE, variables,
// CURSOR, EXCEPTION of the specification and the body) compiled into its PLPackage, and
// the names of packages reached from other code: package.variable (also written with its
// schema), package cursors, exceptions and types. Everything a package keeps lives in its
// declarations memory; a name of another package makes the compiled code depend on it and
// needs EXECUTE on it.
#include "pl/compiler/compile_pack.h"

#include <string.h>

#include "catalog/registry/obj_depends.h"
#include "catalog/stored_code/package.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "pl/vm/interp.h"
#include "pl/vm/opcodes.h"
#include "txn/lock/lock.h"
#include "types/value.h"

namespace {

constexpr int PACK_MAX_VARS = 4095;  // variable indexes are 12 bits (the address word)

// The global address word of variable slot of pkg (a system package of the system
// database carries its mark, so that any database finds it).
int32_t global_addr(PLPackage* pkg, int slot) {
    int32_t number = pkg->hdr.obj_id;
    if (pkg->hdr.db_id == 1 && pkg->hdr.is_sys) number |= PL_PACK_SYSTEM_BIT;
    return int32_t(uint32_t(number) << 12 | uint32_t(slot));
}

bool same_package(PLPackage* a, PLPackage* b) {
    return a && b && (a == b || (a->hdr.db_id == b->hdr.db_id && a->hdr.obj_id == b->hdr.obj_id));
}

// The package named name (in schema; 0: the current one). The package whose body compiles
// is its own, without a schema or with its own.
PLPackage* package_named(int schema, const char* name) {
    PLPackage* own = pl_body_package;
    if (own && pl_name_eq(own->hdr.name, name) && (schema == 0 || schema == own->hdr.schema_id)) return own;
    return schema_obj_ops->open_package(_curr_thd->db_id, schema, name, LOCK_S);
}

// Another package's name used by compiled code: it needs EXECUTE on it (checked for the
// compiling user, and for the running user through the dependency).
void use_package(Compiler* c, PLPackage* pkg) {
    if (same_package(pkg, pl_body_package)) return;
    Thd* t = _curr_thd;
    if (!sys_check_auth(pkg->hdr.db_id, t->user_id, pkg->hdr.obj_id, pkg->hdr.schema_id, pkg->hdr.owner_id,
                        OBJ_TYPE_PACKAGE, AUTH_OP_EXECUTE))
        add_parse_error(ERR_NO_AUTH);
    add_depend_item(c, pkg->hdr.schema_id, pkg->hdr.owner_id, pkg->hdr.obj_id, OBJ_TYPE_PACKAGE, AUTH_OP_EXECUTE);
}

// [schema.]package: the package and the parts that named it; null when none.
PLPackage* head_package(const char* const* parts, int n, int& used) {
    used = 0;
    if (n >= 3) {
        const int schema = get_schema_id(_curr_thd->db_id, parts[0]);
        if (schema > 0)
            if (PLPackage* p = package_named(schema, parts[1])) {
                used = 2;
                return p;
            }
    }
    if (n < 2) return nullptr;
    PLPackage* p = package_named(0, parts[0]);
    if (p) used = 1;
    return p;
}

// A dotted text split into at most four parts (in curr_mem()); the number of parts.
int split_dotted(const char* text, const char** parts) {
    char* copy = mc_strdup(curr_mem(), text ? text : "");
    int n = 0;
    for (char* p = copy; n < 4;) {
        parts[n++] = p;
        char* dot = strchr(p, '.');
        if (!dot) break;
        *dot = 0;
        p = dot + 1;
    }
    return n;
}

// The leading name parts of an identifier (up to its first part without a name or with
// an argument list), at most four; the number.
int ident_parts(Ident* id, const char** parts, Ident** after) {
    int n = 0;
    Ident* p = id;
    for (; p && n < 4 && p->kind == 0 && p->name && !p->args; p = p->next) parts[n++] = p->name;
    if (after) *after = p;
    return n;
}

TType* find_named_type(List* types, const char* name) {
    foreach (cell, types) {
        auto* t = static_cast<TType*>(lfirst(cell));
        if (t && pl_name_eq(t->name, name)) return t;
    }
    return nullptr;
}

ExceptionDef* find_named_except(List* excepts, const char* name) {
    foreach (cell, excepts) {
        auto* d = static_cast<ExceptionDef*>(lfirst(cell));
        if (pl_name_eq(d->name, name)) return d;
    }
    return nullptr;
}

TType* new_cursor_type(MemCtx* m, const char* name) {
    auto* t = static_cast<TType*>(mc_alloc0(m, sizeof(TType)));
    t->tag = TTYPE_TAG_CURSOR;
    t->type_id = TYPE_CURSOR;
    t->len = -1;
    t->name = mc_strdup(m, name ? name : "");
    return t;
}

// A type resolved for something the package keeps: a copy in its memory (shared built-ins
// stay shared).
TType* keep_type(PLPackage* pkg, TType* t) { return clone_type(pkg->decl_mem, t); }

bool global_named(PLPackage* pkg, const char* name) {
    foreach (cell, pkg->globals)
        if (pl_name_eq(static_cast<VarDef*>(lfirst(cell))->name, name)) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- declarations

PackDeclCompiler::PackDeclCompiler(PLPackage* pkg, bool body) : pkg_(pkg), body_(body) {
    Thd* t = _curr_thd;
    // what the cursors' queries need is kept with the package
    compiler_init(&c_, pkg->decl_mem, PL_CODE_STEP, PL_DATA_STEP);
    c_.package = pkg;
    c_.state = &st_;
    // a copy: compile_typedef appends to it
    foreach (cell, pkg->types) c_.type_list = lappend(c_.type_list, lfirst(cell));
    if (body)
        foreach (cell, pkg->body_types) c_.type_list = lappend(c_.type_list, lfirst(cell));
    saved_compiler_ = t->compiler;
    saved_state_ = t->pl_state;
    saved_params_ = t->params;
    saved_n_params_ = t->n_params;
    saved_package_ = pl_body_package;
    saved_init_ = pl_body_init;
    t->compiler = &c_;
    t->pl_state = 1;
    t->params = nullptr;
    t->n_params = 0;
    pl_body_package = pkg;
    pl_body_init = false;
}

PackDeclCompiler::~PackDeclCompiler() {
    Thd* t = _curr_thd;
    t->compiler = saved_compiler_;
    t->pl_state = saved_state_;
    t->params = saved_params_;
    t->n_params = saved_n_params_;
    pl_body_package = saved_package_;
    pl_body_init = saved_init_;
    // what the cursors' queries read is what the package depends on
    foreach (cell, c_.auth_list) pkg_->auth_list = mc_lappend(pkg_->decl_mem, pkg_->auth_list, lfirst(cell));
    c_.state = nullptr;
}

void PackDeclCompiler::declare(Node* n) {
    Thd* t = _curr_thd;
    MemCtx* m = pkg_->decl_mem;
    set_src_pos(n);
    switch (n->tag) {
    case T_TypeDef: {
        TType* type = compile_typedef(&c_, reinterpret_cast<TypeDef*>(n), m);
        if (!type) return;
        if (body_) pkg_->body_types = mc_lappend(m, pkg_->body_types, type);
        else pkg_->types = mc_lappend(m, pkg_->types, type);
        return;
    }
    case T_VarDef: {
        auto* v = reinterpret_cast<VarDef*>(n);
        // the type's own errors give way to the one of the variable
        ParseErr* saved = t->parse_errs;
        t->parse_errs = nullptr;
        TType* type = v->type ? compile_typenam(&c_, v->type) : nullptr;
        t->parse_errs = saved;
        if (!type) om_raise(ERR_LVL_ERROR, ERR_VAR_TYPE_BAD, v->name ? v->name : "");
        if (global_named(pkg_, v->name)) om_raise(ERR_LVL_ERROR, ERR_VAR_REDEFINED, v->name);
        if (pkg_->n_vars >= PACK_MAX_VARS) om_raise2(ERR_LVL_ERROR, ERR_PACK_TOO_MANY_VARS);
        auto* copy = reinterpret_cast<VarDef*>(clone_node(m, n));
        copy->type->ttype = keep_type(pkg_, type);
        pkg_->globals = mc_lappend(m, pkg_->globals, copy);
        pkg_->n_vars++;
        return;
    }
    case T_CursorDef: {
        auto* def = reinterpret_cast<CursorDef*>(n);
        if (global_named(pkg_, def->name)) {
            add_parse_error(ERR_VAR_REDEFINED, def->name);
            return;
        }
        if (pkg_->n_vars >= PACK_MAX_VARS) om_raise2(ERR_LVL_ERROR, ERR_PACK_TOO_MANY_VARS);
        // the copy is taken before the analysis marks the query's variables
        auto* copy = reinterpret_cast<CursorDef*>(clone_node(m, n));
        TType* type = new_cursor_type(m, def->name);
        List* kept = copy->params;
        foreach (cell, def->params) {
            auto* a = static_cast<FuncArg*>(lfirst(cell));
            TType* at = a->type ? compile_typenam(&c_, a->type) : nullptr;
            if (!at) return;
            static_cast<FuncArg*>(lfirst(kept))->type->ttype = keep_type(pkg_, at);
            kept = lnext(kept);
        }
        if (def->query) {
            List* refs = nullptr;
            TType* row = compile_cursor(&c_, def->name, def->params, def->query, &refs);
            if (!row) {
                add_parse_error(ERR_CURSOR_DEF_BAD, def->name);
                return;
            }
            type->elem_type = keep_type(pkg_, row);
        }
        // a cursor is a read-only variable of its own type: a cell in every session's state
        auto* tn = makeNode(Typenam, T_Typenam);
        tn->kind = -1;
        tn->type_mod = PREC_NONE;
        tn->ttype = type;
        auto* var = makeNode(VarDef, T_VarDef);
        var->name = def->name;
        var->constant = 1;
        var->type = tn;
        auto* pc = static_cast<PackCursor*>(mc_alloc0(m, sizeof(PackCursor)));
        pc->def = copy;
        pc->type = type;
        pc->slot = pkg_->n_vars;
        pkg_->globals = mc_lappend(m, pkg_->globals, clone_node(m, reinterpret_cast<Node*>(var)));
        pkg_->n_vars++;
        pkg_->cursors = mc_lappend(m, pkg_->cursors, pc);
        return;
    }
    case T_ExceptionDef: {
        const int before = length(c_.except_list);
        compile_exception_def(&c_, reinterpret_cast<ExceptionDef*>(n));
        if (length(c_.except_list) == before) return;
        Node* kept = clone_node(m, static_cast<Node*>(nth(length(c_.except_list) - 1, c_.except_list)));
        if (body_) pkg_->body_excepts = mc_lappend(m, pkg_->body_excepts, kept);
        else pkg_->excepts = mc_lappend(m, pkg_->excepts, kept);
        return;
    }
    default: return;  // routine heads and pragmas are the caller's
    }
}

// ---------------------------------------------------------------- names of packages

PackContext::PackContext(Compiler* comp, PLPackage* pkg)
    : c(comp), depth(comp->scope_depth), package(comp->package), body_package(pl_body_package),
      body_init(pl_body_init) {
    c->scope_depth = 0;
    c->package = pkg;
    pl_body_package = pkg;
    pl_body_init = false;
}

PackContext::~PackContext() {
    c->scope_depth = depth;
    c->package = package;
    pl_body_package = body_package;
    pl_body_init = body_init;
}

PlType pack_var_dtype(PLPackage* pkg, const char* name, int limit) {
    if (!pkg || !name) return PlType{};
    int slot = 0;
    foreach (cell, pkg->globals) {
        if (limit >= 0 && slot >= limit) break;
        auto* v = static_cast<VarDef*>(lfirst(cell));
        if (pl_name_eq(v->name, name)) {
            TType* t = v->type ? v->type->ttype : nullptr;
            if (!t) return PlType{};
            // constants are set only by the package's own initialisation
            const uint8_t read_only = v->constant && !(pl_body_init && pkg == pl_body_package);
            return PlType{t, v->type->type_mod, global_addr(pkg, slot), read_only, v->not_null};
        }
        ++slot;
    }
    return PlType{};
}

static PackGlobalRef find_pack_global(Compiler* c, const char* const* parts, int n, bool quiet) {
    PackGlobalRef r;
    r.pkg = head_package(parts, n, r.used);
    if (!r.pkg || r.used >= n) return r;
    const bool own = same_package(r.pkg, pl_body_package);
    // another package's body variables and cursors are its own
    r.var = pack_var_dtype(r.pkg, parts[r.used], own ? -1 : r.pkg->spec_vars);
    if (!r.var.type) return r;
    if (r.var.type->type_id == TYPE_CURSOR) {
        const int slot = r.var.addr & PL_SLOT_MASK;
        foreach (cell, r.pkg->cursors)
            if (static_cast<PackCursor*>(lfirst(cell))->slot == slot) r.cursor = static_cast<PackCursor*>(lfirst(cell));
    }
    if (!quiet) use_package(c, r.pkg);
    return r;
}

// The same for a dotted text ("PK.V", "SCHEMA.PK.C").
static PackGlobalRef find_pack_global_text(Compiler* c, const char* text, bool quiet) {
    const char* parts[4];
    int n = split_dotted(text, parts);
    if (n > 3) return PackGlobalRef{};
    return find_pack_global(c, parts, n, quiet);
}

PackGlobalRef find_pack_global_ident(Compiler* c, Ident* id, bool quiet, Ident** rest) {
    const char* parts[4];
    int n = ident_parts(id, parts, nullptr);
    if (n < 2) return PackGlobalRef{};
    PackGlobalRef r = find_pack_global(c, parts, n > 3 ? 3 : n, quiet);
    // the variable's part, then the path after it
    Ident* member = id;
    for (int i = 0; i < r.used; i++) member = member->next;
    if (rest) *rest = r.var.type ? member : nullptr;
    return r;
}

bool compile_pack_var_ident(Compiler* c, Ident* id, PlType& out) {
    Ident* member = nullptr;
    PackGlobalRef r = find_pack_global_ident(c, id, false, &member);
    if (!r.pkg) return false;
    if (!r.var.type) {
        Ident* named = id;
        for (int i = 0; i < r.used && named; i++) named = named->next;
        add_parse_error(ERR_PACK_NO_MEMBER, r.pkg->hdr.name, named && named->name ? named->name : "");
        out = PlType{};
        return true;
    }
    emit(c, OP_LOAD_VAR, r.var.addr);
    out = member->next ? compile_member(c, member, r.var.type) : r.var;
    return true;
}

PlType pack_var_target(Compiler* c, Ident* target, Ident** rest) {
    Ident* member = nullptr;
    PackGlobalRef r = find_pack_global_ident(c, target, false, &member);
    if (!r.var.type) return PlType{};
    *rest = member->next;
    return r.var;
}

namespace {

// The OPEN form of package cursor pc of pkg in c: the query as the package sees it, with a
// constant SQL entry of this compilation (none when the query no longer analyses).
CursorInfo* open_form(Compiler* c, PLPackage* pkg, PackCursor* pc) {
    CursorInfo& info = state_of(c)->cursors[pc->type];
    info.formals = pc->def->params;
    info.package = pkg;
    if (!pc->def->query || !pc->type->elem_type) return &info;
    PackContext scope(c, pkg);
    auto* query = stmt_cast<SelectStmt>(clone_node(curr_mem(), reinterpret_cast<Node*>(pc->def->query)));
    List* refs = nullptr;
    if (!compile_cursor(c, pc->def->name, pc->def->params, query, &refs)) return &info;
    char* text = strof(reinterpret_cast<Node*>(query));
    info.entry = make_const_sql(c, text, int(strlen(text)));
    info.refs = refs;
    return &info;
}

}  // namespace

const char* ident_dotted(Ident* id) {
    size_t len = 1;
    for (Ident* p = id; p; p = p->next) len += (p->name ? strlen(p->name) : 0) + 1;
    auto* out = static_cast<char*>(mc_alloc0(curr_mem(), len));
    for (Ident* p = id; p; p = p->next) {
        if (p != id) strcat(out, ".");
        if (p->name) strcat(out, p->name);
    }
    return out;
}

PlType cursor_var_dtype(Compiler* c, const char* name) {
    PlType v = get_var_dtype(c, name);
    if (v.type || !name || !strchr(name, '.')) return v;
    PackGlobalRef r = find_pack_global_text(c, name, false);
    if (r.cursor && !state_of(c)->cursors.count(r.cursor->type)) open_form(c, r.pkg, r.cursor);
    return r.var;
}

CursorInfo* pack_cursor_info(Compiler* c, TType* t) {
    PLPackage* own = pl_body_package;
    foreach (cell, own ? own->cursors : nullptr) {
        auto* pc = static_cast<PackCursor*>(lfirst(cell));
        if (pc->type == t) return open_form(c, own, pc);
    }
    return nullptr;
}

int pack_except_id(Compiler* c, const char* name) {
    if (!name || !name[0]) return -1;
    if (!strchr(name, '.')) {
        PLPackage* own = pl_body_package;
        if (!own) return -1;
        ExceptionDef* d = find_named_except(own->excepts, name);
        if (!d) d = find_named_except(own->body_excepts, name);
        return d ? d->error_code : -1;
    }
    const char* parts[4];
    int n = split_dotted(name, parts);
    if (n > 3) return -1;
    int used = 0;
    PLPackage* pkg = head_package(parts, n, used);
    if (!pkg || used != n - 1) return -1;
    ExceptionDef* d = find_named_except(pkg->excepts, parts[used]);
    if (!d && same_package(pkg, pl_body_package)) d = find_named_except(pkg->body_excepts, parts[used]);
    if (!d) return -1;
    use_package(c, pkg);
    return d->error_code;
}

List* pack_excepts_in_scope() {
    PLPackage* own = pl_body_package;
    if (!own) return nullptr;
    List* all = nullptr;
    foreach (cell, own->excepts) all = lappend(all, lfirst(cell));
    foreach (cell, own->body_excepts) all = lappend(all, lfirst(cell));
    return all;
}

TType* pack_type(Compiler* c, const char* name) {
    if (!name) return nullptr;
    if (!strchr(name, '.')) {
        PLPackage* own = pl_body_package;
        if (!own) return nullptr;
        TType* t = find_named_type(own->types, name);
        return t ? t : find_named_type(own->body_types, name);
    }
    const char* parts[4];
    int n = split_dotted(name, parts);
    if (n > 3) return nullptr;
    int used = 0;
    PLPackage* pkg = head_package(parts, n, used);
    if (!pkg || used != n - 1) return nullptr;
    TType* t = find_named_type(pkg->types, parts[used]);
    if (!t && same_package(pkg, pl_body_package)) t = find_named_type(pkg->body_types, parts[used]);
    if (t) use_package(c, pkg);
    return t;
}

void resolve_pack_typenames(List* args, Typenam* ret) {
    PLPackage* own = pl_body_package;
    if (!own) return;
    auto resolve = [&](Typenam* tn) {
        if (!tn || tn->kind != 0 || tn->ttype || !tn->name || strchr(tn->name, '.')) return;
        TType* t = find_named_type(own->types, tn->name);
        if (!t) t = find_named_type(own->body_types, tn->name);
        if (!t) return;
        tn->ttype = t;
        tn->type_mod = PREC_NONE;
    };
    foreach (cell, args) resolve(static_cast<FuncArg*>(lfirst(cell))->type);
    resolve(ret);
}
