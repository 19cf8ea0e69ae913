// pack_load.cpp: the package specification compiler: variables and member headings of a
// CREATE PACKAGE text (or its parsed statement) into the package's declarations memory,
// and the trial registration CREATE PACKAGE runs before storing the text.
#include "pl/pack_load.h"

#include <string.h>

#include "catalog/domain.h"
#include "catalog/package.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "nodes/copy.h"
#include "nodes/list.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compile_int.h"
#include "pl/proc_load.h"
#include "sql/anal_types.h"
#include "sql/parse_request.h"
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
    compile_proc_spec(m, heading_def(d));
    return m;
}

// Declarations of a specification, checked and (with a package) registered in it. Kinds
// whose compilation is not built are refused with a clear error.
void register_items(PLPackage* pkg, PackDecl* decl) {
    int pos = 0;
    List* names = nullptr;  // the variables declared so far, for repeats
    const int db = pkg ? pkg->hdr.db_id : _curr_thd->db_id;
    foreach (c, decl->items) {
        Node* n = static_cast<Node*>(lfirst(c));
        set_src_pos(n);
        switch (n->tag) {
        case T_VarDef: {
            auto* v = reinterpret_cast<VarDef*>(n);
            Domain domain{};
            TypeResult r = v->type ? parse_typenam(db, v->type, domain) : TypeResult{};
            if (!r.type) om_raise(ERR_LVL_ERROR, E_1012, v->name ? v->name : "");
            foreach (g, names)
                if (pl_name_eq(static_cast<const char*>(lfirst(g)), v->name)) om_raise(ERR_LVL_ERROR, E_751, v->name);
            names = lappend(names, v->name);
            if (pkg) {
                pkg->globals = mc_lappend(pkg->decl_mem, pkg->globals, clone_node(pkg->decl_mem, n));
                pkg->n_vars++;
            }
            break;
        }
        case T_ProcDecl: {
            auto* d = reinterpret_cast<ProcDecl*>(n);
            if (pkg) {
                pkg->members = mc_lappend(pkg->decl_mem, pkg->members, make_member(pkg, d, pos));
            } else {
                Procedure scratch{};
                scratch.mem = curr_mem();
                scratch.name = d->name;
                compile_proc_spec(&scratch, heading_def(d));
            }
            ++pos;
            break;
        }
        case T_PragmaDecl: break;
        default:
            // interim: package types, cursors and exceptions come with the rest of the
            // package compiler
            om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        }
    }
}

PackDecl* parse_spec(const char* text) {
    List* stmts = parse_str(text, false, int(strlen(text)));
    Node* n = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    // the stored text is the request that created the package: its first statement
    if (!n || n->tag != T_PackDecl) om_raise2(ERR_LVL_ERROR, E_597);
    return reinterpret_cast<PackDecl*>(n);
}

bool spec(PLPackage* pkg, const char* text, PackDecl* node) {
    if (!node) node = parse_spec(text);
    if (node->authid == 1) pkg->rights_mode = PROC_RIGHTS_INVOKER;
    register_items(pkg, node);
    return _curr_thd->parse_errs == nullptr;
}

// interim: package bodies (member code, the initialisation section) come with the rest of
// the package compiler; the members stay uncompiled
bool body(PLPackage*, const char*, PackBody*, bool) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}

bool precompile(PackDecl* node) {
    register_items(nullptr, node);
    return _curr_thd->parse_errs == nullptr;
}

void release(PLPackage* pkg) {
    foreach (c, pkg->members) release_proc_plans(static_cast<Procedure*>(lfirst(c)));
    if (pkg->init) release_proc_plans(pkg->init);
}

const PackCompileOps pl_pack_compile_ops = {spec, body, precompile, release};

}  // namespace

void install_pack_compile_ops() { pack_compile_ops = &pl_pack_compile_ops; }
