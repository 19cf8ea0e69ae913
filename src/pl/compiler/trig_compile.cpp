// trig_compile.cpp: compiling a stored CREATE TRIGGER text into its trigger: the UPDATE
// OF column numbers, the WHEN condition and the body as a procedure whose parameters are
// the trigger's rows (NEW, OLD) and event flags (INSERTING, UPDATING, DELETING). While a
// trigger compiles, the analysis resolves NEW.c and OLD.c (or the REFERENCING names) as
// columns of the trigger's rows. Installed as the trigger catalog's compiler.
#include "pl/compiler/trig_compile.h"

#include <stdio.h>
#include <string.h>

#include "catalog/stored_code/procedure.h"
#include "catalog/stored_code/trigger.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/copy.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compile_int.h"
#include "pl/compiler/proc_load.h"
#include "sql/analyze/anal_seams.h"
#include "sql/analyze/anal_types.h"
#include "sql/dml_plan.h"
#include "sql/parser/parse_request.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "types/value.h"

namespace {

// The trigger this thread compiles, for the analysis.
__thread const TrigCompile* compiling;
const AnalUpOps* below;
AnalUpOps trig_anal_ops;

__thread TrigCompile running_tc;

const TrigCompile* compiling_trigger() {
    if (compiling) return compiling;
    Table* table = nullptr;
    if (Trigger* trig = running_trigger(&table)) {
        running_tc = TrigCompile{table, trig->new_alias, trig->old_alias};
        return &running_tc;
    }
    return below->compiling_trigger();
}

bool row_var_type(Ident* ident, TType** type, int32_t* precision) {
    trig_row_ref(ident);
    return below->pl_var_type(ident, type, precision);
}

Typenam* type_name(const char* name, int kind) {
    Typenam* t = makeNode(Typenam, T_Typenam);
    t->kind = kind;
    t->name = mc_strdup(curr_mem(), name);
    t->type_mod = -1;
    return t;
}

FuncArg* param(const char* name, int mode, Typenam* type) {
    FuncArg* a = makeNode(FuncArg, T_FuncArg);
    a->parallel = 1;
    a->mode = mode;
    a->name = mc_strdup(curr_mem(), name);
    a->type = type;
    return a;
}

// The rows' type: the table's columns, resolved here rather than by name so that a
// table outside the trigger's schema serves too. The compiled body refers to it for as
// long as the trigger lives, so it is kept in the trigger's memory.
Typenam* row_type(Table* table, MemCtx* mem) {
    Typenam* t = type_name(table->hdr.name, 1009);
    t->ttype = clone_type(mem, make_table_row_type(table));
    return t;
}

void compile_trig(Trigger* trig, Table* table) {
    Thd* thd = _curr_thd;
    MemCtx* mem = trig->mem;
    const char* text = trig->define ? trig->define : "";
    List* stmts = parse_str(text, false, int(strlen(text)));
    Node* n = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!n || n->tag != T_CreateTrigStmt) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
    auto* s = stmt_cast<CreateTrigStmt>(n);

    trig->new_alias = s->new_alias ? mc_strdup(mem, s->new_alias) : nullptr;
    trig->old_alias = s->old_alias ? mc_strdup(mem, s->old_alias) : nullptr;
    TrigCompile tc{table, trig->new_alias, trig->old_alias};
    struct Scope {
        Thd* thd;
        const TrigCompile* saved;
        uint8_t in_trigger;
        ~Scope() {
            compiling = saved;
            thd->in_trigger = in_trigger;
        }
    } scope{thd, compiling, thd->in_trigger};
    compiling = &tc;
    thd->in_trigger = 1;

    trig->n_update_of = 0;
    trig->update_of = nullptr;
    const int n_of = length(s->update_columns);
    if (table && n_of > 0) {
        trig->update_of = static_cast<int32_t*>(mc_alloc0(mem, sizeof(int32_t) * size_t(n_of)));
        foreach (c, s->update_columns) {
            const char* col = static_cast<const char*>(lfirst(c));
            int32_t f = get_field_no(table, col);
            // a column dropped since the trigger was made: the definition no longer holds
            if (f < 0 || f >= table->field_num || table->fields[f].deleted)
                om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, col ? col : "");
            trig->update_of[trig->n_update_of++] = f;
        }
    }

    trig->when = nullptr;
    if (trig->cond_text && *trig->cond_text) {
        if (!table) om_raise(ERR_LVL_ERROR, ERR_BAD_TRIGGER_CONDITION, trig->cond_text);
        trig->when = parse_check_val(mem, table, trig->cond_text);
        if (!trig->when) om_raise(ERR_LVL_ERROR, ERR_BAD_TRIGGER_CONDITION, trig->cond_text);
    }

    ProcDef* def = makeNode(ProcDef, T_ProcDef);
    def->parallel = 1;
    char name[300];
    if (table)
        snprintf(name, sizeof name, "@TRIG_%s_%s", table->hdr.name, trig->name ? trig->name : "");
    else
        snprintf(name, sizeof name, "@TRIG_PROC_%s", trig->name ? trig->name : "");
    def->name = mc_strdup(curr_mem(), name);
    List* args = nullptr;
    // only a row trigger has rows
    if (table && trig->level != 2) {
        args = lappend(args, param(s->new_alias ? s->new_alias : "NEW", 3, row_type(table, mem)));
        args = lappend(args, param(s->old_alias ? s->old_alias : "OLD", 1, row_type(table, mem)));
    }
    for (const char* flag : {"INSERTING", "UPDATING", "DELETING"})
        args = lappend(args, param(flag, 1, type_name("BOOLEAN", 0)));
    def->args = args;
    def->decls = s->decls;
    def->body = s->body;
    def->handlers = s->handlers;

    auto* p = static_cast<Procedure*>(mc_alloc0(mem, sizeof(Procedure)));
    p->mem = mem;
    p->db_id = table ? table->hdr.db_id : thd->db_id;
    p->schema_id = table ? table->hdr.schema_id : 1;
    p->user_id = trig->user_id;
    p->obj_id = trig->id;
    p->obj_type = 11;
    p->name = mc_strdup(mem, name);
    // the header names the body apart from every other routine (plans, call frames)
    p->hdr.obj_id = trig->id;
    p->hdr.db_id = p->db_id;
    p->hdr.schema_id = p->schema_id;
    p->hdr.owner_id = p->user_id;
    p->hdr.name = p->name;
    p->hdr.obj_type = 11;
    p->hdr.mem = mem;
    compile_proc_spec(p, def);
    compile_proc_body(p, def, text);
    // nothing is checked when the body starts: the creator's rights were checked at
    // creation; the trees stay with the trigger for that check and its dependencies
    trig->depends = p->auth_list;
    p->auth_list = nullptr;
    p->valid = 1;
    trig->proc = p;
}

bool assigns_column(UpdateDescri* upd, int column) {
    if (!upd || !upd->new_vals || column < 0) return false;
    Table* t = upd->table;
    if (t && column >= t->field_num) return false;
    return upd->new_vals[column] != nullptr;
}

// A column whose old value a trigger reads is marked as a key column is: every old row
// the server builds for a change carries it (a foreign-key action builds the child's old
// row from the marked columns only).
void mark_read(Table* table, int field) {
    if (table && field >= 0 && field < table->field_num) table->fields[field].key_used = 1;
}

const TrigCompileOps pl_trig_compile_ops = {compile_trig, assigns_column};

}  // namespace

void install_trig_compile_ops() {
    trig_compile_ops = &pl_trig_compile_ops;
    below = anal_up_ops;
    trig_anal_ops = *anal_up_ops;
    trig_anal_ops.compiling_trigger = compiling_trigger;
    trig_anal_ops.pl_var_type = row_var_type;
    trig_anal_ops.mark_old_read = mark_read;
    anal_up_ops = &trig_anal_ops;
}

bool trig_row_ref(Ident* ident) {
    const TrigCompile* tc = compiling;
    if (!tc || !ident || ident->kind != 6 || !ident->name || !ident->next) return false;
    const char* n = ident->name;
    bool row = pl_name_eq(n, tc->new_alias ? tc->new_alias : "NEW") || pl_name_eq(n, tc->old_alias ? tc->old_alias : "OLD");
    if (row) ident->kind = 0;
    return row;
}

void trig_mark_row_read(Ident* ident) {
    const TrigCompile* tc = compiling;
    if (!tc || !tc->table || !ident || !ident->name) return;
    const char* n = ident->name;
    if (!pl_name_eq(n, tc->new_alias ? tc->new_alias : "NEW") && !pl_name_eq(n, tc->old_alias ? tc->old_alias : "OLD"))
        return;
    Table* t = tc->table;
    if (ident->next && ident->next->name && ident->next->kind != 5) {
        mark_read(t, get_field_no(t, ident->next->name));
        return;
    }
    for (int f = 0; f < t->field_num; f++) mark_read(t, f);
}
