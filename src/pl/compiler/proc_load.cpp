// proc_load.cpp: compiling a stored routine's definition into its Procedure (heading,
// body, tables copied into the routine's own memory), parsing a stored text, and the
// release of the routine's cached plans; installed as the routine catalog's compiler.
#include "pl/compiler/proc_load.h"

#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include "catalog/schema_objects/domain.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/stored_code/udt.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/copy.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compile_int.h"
#include "pl/compiler/compiler.h"
#include "pl/const_sql.h"
#include "sql/dml_plan.h"
#include "sql/analyze/anal_types.h"
#include "sql/analyze/analyze.h"
#include "sql/parser/parse_request.h"
#include "types/value.h"

static void load_proc_text(Procedure* proc, const char* text);

namespace {

// Copies n bytes followed by extra zero bytes into mem.
void* copy_padded(MemCtx* mem, const void* src, size_t n, size_t extra) {
    auto* out = static_cast<char*>(mc_alloc0(mem, n + extra));
    if (n) memcpy(out, src, n);
    return out;
}

void load_def(Procedure* proc, ProcDef* def, const char* text) {
    compile_proc_spec(proc, def);
    compile_proc_body(proc, def, text);
}

const ProcCompileOps pl_proc_compile_ops = {load_proc_text, load_def, release_proc_plans};

}  // namespace

void compile_proc_spec(Procedure* proc, ProcDef* def) {
    TType* ret = nullptr;
    int32_t ret_prec = PREC_NONE;
    if (def->return_type) {
        Domain domain{};
        TypeResult r = parse_typenam(proc->db_id, def->return_type, domain);
        if (!r.type) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_EXIST, def->return_type->name ? def->return_type->name : "");
        ret = r.type;
        ret_prec = r.precision;
    }
    foreach (a, def->args) {
        auto* arg = static_cast<FuncArg*>(lfirst(a));
        for (List* b = lnext(a); b; b = lnext(b)) {
            auto* other = static_cast<FuncArg*>(lfirst(b));
            if (pl_name_eq(arg->name, other->name)) {
                set_src_pos(other);
                om_raise(ERR_LVL_ERROR, ERR_PARAM_NAME_REPEATED, proc->name ? proc->name : "");
            }
        }
    }
    List* params = nullptr;
    foreach (a, def->args) {
        auto* arg = static_cast<FuncArg*>(lfirst(a));
        FormalParam* f = parse_fparam(proc->mem, arg);
        if (!f || !f->type) om_raise(ERR_LVL_ERROR, ERR_PARAM_TYPE_UNRESOLVED, arg->name ? arg->name : "");
        if (f->mode == 0) f->mode = 1;  // IN when no mode was written
        params = mc_lappend(proc->mem, params, f);
    }
    proc->params = params;
    proc->ret_type = ret && !ret->shared ? clone_type(proc->mem, ret) : ret;
    proc->ret_prec = ret ? ret_prec : 0;
}

void compile_proc_body(Procedure* proc, ProcDef* def, const char* text) {
    Thd* t = _curr_thd;
    Compiler c{};
    // a member routine of an object type sees the type's attributes by bare name
    static_assert(offsetof(TObject, hdr) == 0, "a member routine's owner header is its type");
    TObject* owner = proc->obj_type == OBJ_TYPE_UDT && proc->owner_obj ? reinterpret_cast<TObject*>(proc->owner_obj)
                                                                        : nullptr;
    // a package's own names are seen by its routines only, not by a routine loaded while
    // the package's body compiles
    struct PackageOf {
        PLPackage* saved_pkg = pl_body_package;
        bool saved_init = pl_body_init;
        explicit PackageOf(PLPackage* own) {
            if (own == saved_pkg) return;
            pl_body_package = own;
            pl_body_init = false;
        }
        ~PackageOf() {
            pl_body_package = saved_pkg;
            pl_body_init = saved_init;
        }
    } package_of(static_cast<PLPackage*>(proc->package));
    compile(&c, proc->mem, def, text, owner);
    if (t->parse_errs) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
    MemCtx* mem = proc->mem;
    proc->rights_mode = def->authid ? def->authid : PROC_RIGHTS_DEFINER;
    proc->auth_list = c.auth_list;
    proc->code = copy_padded(mem, c.code, size_t(c.code_len) * 4, 8);
    proc->n_code = c.code_len;
    proc->data = copy_padded(mem, c.data, size_t(c.data_len), 8);
    proc->n_data = c.data_len;
    proc->entry = 0;
    proc->n_var = c.var_count;
    proc->var_tab = nullptr;
    if (c.var_count > 0) {
        proc->var_tab = static_cast<VarInfo*>(copy_padded(mem, c.var_tab, sizeof(VarInfo) * size_t(c.var_count), 0));
        for (int i = 0; i < c.var_count; i++)
            if (proc->var_tab[i].name) proc->var_tab[i].name = mc_strdup(mem, proc->var_tab[i].name);
    }
    proc->n_pos = c.pos_count;
    proc->pos_tab = c.pos_count > 0
                        ? static_cast<CodeSrcPos*>(copy_padded(mem, c.pos_tab, sizeof(CodeSrcPos) * size_t(c.pos_count), 0))
                        : nullptr;
}

// Parses a stored CREATE PROCEDURE/FUNCTION text (its first statement must be that; 597
// otherwise, 1277 for a TSQL routine) and compiles it with the two steps above.
static void load_proc_text(Procedure* proc, const char* text) {
    if (proc->language == PROC_LANG_TSQL) om_raise2(ERR_LVL_ERROR, ERR_NOT_SUPPORT_TSQL);
    List* stmts = parse_str(text, false, int(strlen(text)));
    Node* n = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    // the stored text is the request that created the routine: its first statement
    if (!n || n->tag != T_CreProcedureStmt) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
    ProcDef* def = stmt_cast<CreProcedureStmt>(n)->proc;
    if (!def) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
    // the stored name may carry its schema; the routine knows itself by its bare name
    def->name = proc->name;
    load_def(proc, def, text);
}

void release_proc_plans(Procedure* proc) {
    pthread_spin_lock(&dml_list_spin);
    List* plans = proc->const_plans;
    proc->const_plans = nullptr;
    pthread_spin_unlock(&dml_list_spin);
    foreach (c, plans) release_dml_plan(static_cast<DMLNode*>(lfirst(c)));
    freeList(plans);
}

void install_proc_compile_ops() { proc_compile_ops = &pl_proc_compile_ops; }
