// compile_driver.cpp: the compile entry, the routine layout (entry words, ADJ_SP, the
// declarations, the body, the final return), the statement dispatch and BEGIN ... END
// blocks.
#include <string.h>
#include <strings.h>

#include "catalog/security/security.h"
#include "catalog/tables/table_open.h"
#include "catalog/stored_code/udt.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "pl/bldin_lookup.h"
#include "pl/const_sql.h"
#include "pl/compiler/compile_int.h"
#include "pl/compiler/compile_pack.h"
#include "pl/proc_run.h"
#include "pl/vm/opcodes.h"
#include "sql/analyze/anal_seams.h"

bool pl_name_eq(const char* a, const char* b) {
    if (!a || !b) return false;
    return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

void set_src_pos(const void* node) {
    Thd* t = _curr_thd;
    t->parse_pos = node ? static_cast<const ParseNode*>(node)->span.start_pos : 0;
}

void open_level(Compiler* c, Node* owner, List* stmts, bool block) {
    open_scope(c, owner, block);
    state_of(c)->scope_stmts[c->scope_depth - 1] = stmts;
}

void reg_level_vars(Compiler* c, int start_ip) {
    CompileState* st = state_of(c);
    foreach (cell, c->scope_decls[c->scope_depth - 1]) {
        auto* v = static_cast<VarDef*>(lfirst(cell));
        auto it = st->slots.find(v);
        if (it == st->slots.end()) continue;
        TType* t = v->type ? v->type->ttype : nullptr;
        // hidden variables of the compiler are listed with type number 0
        int32_t type_id = t && v->type->kind != -1 ? t->type_id : 0;
        reg_var_info(c, v->name, type_id, v->type ? v->type->type_mod : PREC_NONE, start_ip, it->second,
                     st->routine_no);
    }
}

namespace {

// Statements whose compilers are not part of the build yet are refused with a clear error.
// A declaration or statement this compiler has no rule for is a parse error, never
// skipped.
void unsupported(Node*) { add_parse_error(ERR_NO_SUPPORT); }

// A label directly attached to a loop names that loop for EXIT and CONTINUE.
void forward_label(Compiler* c, Node* node) {
    if (!IsA(node, T_LabelStmt)) return;
    auto* l = stmt_cast<LabelStmt>(node);
    if (IsA(l->stmt, T_LoopStmt) || IsA(l->stmt, T_ForStmt)) state_of(c)->stmts[l->stmt].label = l->label;
}

void compile_decls(Compiler* c, List* decls, bool top) {
    foreach (cell, decls) {
        Node* d = static_cast<Node*>(lfirst(cell));
        set_src_pos(d);
        switch (d->tag) {
        case T_VarDef: compile_vardef(c, reinterpret_cast<VarDef*>(d)); break;
        case T_TypeDef: compile_typedef(c, reinterpret_cast<TypeDef*>(d), nullptr); break;
        case T_ExceptionDef: compile_exception_def(c, reinterpret_cast<ExceptionDef*>(d)); break;
        case T_CursorDef: compile_cursordef(c, reinterpret_cast<CursorDef*>(d)); break;
        case T_PragmaDecl: {
            auto* p = reinterpret_cast<PragmaDef*>(d);
            const char* name = p->name;
            if (name && (!strcasecmp(name, "AUTONOMOUS_TRANSACTION") || !strcasecmp(name, "AUTONOMOUS")))
                state_of(c)->autonomous = true;
            // a sub-procedure's EXCEPTION_INIT is ignored
            else if (top && name && !strcasecmp(name, "EXCEPTION_INIT")) compile_exception_init(c, p);
            break;
        }
        default: unsupported(d); break;
        }
    }
}

void emit_epilogue(Compiler* c, ProcDef* def) {
    emit_return(c, def->method_kind == 1 ? OP_RET_SELF : OP_RET_NULL);
    emit(c, OP_END_CODE_SEGMENT);
}

// BEGIN, COMMIT, ROLLBACK [TO name] and SAVEPOINT name written in a routine.
void compile_trans_stmt(Compiler* c, TransactionStmt* s) {
    // a trigger runs inside the statement that fired it
    if (c->in_trigger) om_raise2(ERR_LVL_ERROR, ERR_TRIG_NO_DDL);
    switch (s->kind) {
    case TRANS_STMT_BEGIN: emit(c, OP_TRANS_BEGIN); break;
    case TRANS_STMT_COMMIT: emit(c, OP_TRANS_COMMIT); break;
    case TRANS_STMT_ROLLBACK:
        if (s->savepoint) emit(c, OP_TRANS_RB_TO, make_const_utfstr(c, s->savepoint, 0));
        else emit(c, OP_TRANS_ABORT);
        break;
    case TRANS_STMT_SAVEPOINT:
        emit(c, OP_TRANS_SAVEPOINT, make_const_utfstr(c, s->savepoint ? s->savepoint : "", 0));
        break;
    default: break;
    }
}

}  // namespace

void emit_return(Compiler* c, uint32_t op) {
    // a RETURN inside cursor FOR loops closes their cursors, as leaving them by EXIT does
    CompileState* st = state_of(c);
    for (int d = c->scope_depth - 1; d >= 0 && !IsA(c->scope_owner[d], T_ProcDef); d--) {
        auto it = st->loop_cursors.find(c->scope_owner[d]);
        if (it != st->loop_cursors.end()) emit(c, OP_CLOSE_CURSOR, it->second);
    }
    if (state_of(c)->autonomous) {
        emit(c, OP_TRANS_COMMIT);
        emit(c, OP_ATRAN_POP);
    }
    emit(c, op, c->frame_depth + 1);
}

void compile_stmt_list(Compiler* c, List* stmts) {
    foreach (cell, stmts) {
        Node* n = static_cast<Node*>(lfirst(cell));
        forward_label(c, n);
        compile_stmt(c, n);
    }
}

namespace {

// Gives a nested routine definition its number and parent and lists it with the routine
// being compiled; it is compiled after that routine's own code.
void add_sub_procedure(Compiler* c, ProcDef* sub) {
    CompileState* st = state_of(c);
    if (!sub->name) om_raise2(ERR_LVL_ERROR, ERR_FUNC_10116);
    st->subs = lappend(st->subs, sub);
    st->sub_no[sub] = ++c->subproc_count;
    st->parent[sub] = st->routine;
}

void compile_routine(Compiler* c, ProcDef* def, bool top);

// The sub-procedure table at code[e + 1] and the sub-procedures after it.
void compile_sub_procedures(Compiler* c, int e, List* subs) {
    if (!subs) return;
    int n = length(subs);
    c->code[e + 1] = uint32_t(c->code_len);
    int at = reserve_code(c, 1 + 3 * n);
    c->code[at] = uint32_t(n);
    CompileState* st = state_of(c);
    int k = 0;
    foreach (cell, subs) {
        auto* sub = static_cast<ProcDef*>(lfirst(cell));
        int* triple = reinterpret_cast<int*>(c->code + at + 1 + 3 * k++);
        triple[0] = st->sub_no[sub];
        triple[1] = make_const_str(c, sub->name, int(strlen(sub->name)));
        triple[2] = c->code_len;
        int entry = c->code_len;
        st->sub_entry[sub] = entry;
        // the routine's own state is put aside while the sub-procedure is compiled
        CompileState::Routine saved_routine = CompileState::routine_part(*st);
        compile_routine(c, sub, false);
        st->restore_routine(saved_routine);
        // calls compiled before the sub-procedure existed get its entry now
        List* keep = nullptr;
        foreach (f, st->fixups) {
            auto* wb = static_cast<WriteBack*>(lfirst(f));
            if (wb->target == sub) c->code[wb->index] = uint32_t(entry);
            else keep = lappend(keep, wb);
        }
        st->fixups = keep;
        // calls from anywhere in the unit (a sibling, a nested routine) made before it
        List* waiting = nullptr;
        foreach (f, st->call_fixups) {
            auto* wb = static_cast<WriteBack*>(lfirst(f));
            if (wb->target == sub) c->code[wb->index] = uint32_t(entry);
            else waiting = lappend(waiting, wb);
        }
        st->call_fixups = waiting;
    }
}

void compile_routine(Compiler* c, ProcDef* def, bool top) {
    CompileState* st = state_of(c);
    if (top)
        for (int i = 0; i < PL_MAX_SCOPE; i++) c->scope_decls[i] = nullptr;
    SmartSp guard(c);
    open_level(c, reinterpret_cast<Node*>(def), def->body, false);
    st->routine = def;
    st->routine_no = top ? 0 : st->sub_no[def];
    st->next_slot = 0;
    st->n_params = 0;
    st->autonomous = false;
    st->fixups = nullptr;
    st->subs = nullptr;
    int e = c->code_len;
    reserve_code(c, 2);
    // a sub-procedure's return type was resolved by its enclosing routine
    if (top && def->return_type) compile_typenam(c, def->return_type);
    // parameters with the same name
    int n = 0;
    foreach (a, def->args) {
        auto* arg = static_cast<FuncArg*>(lfirst(a));
        foreach (b, a->next) {
            auto* other = static_cast<FuncArg*>(lfirst(b));
            if (pl_name_eq(arg->name, other->name)) {
                set_src_pos(other);
                add_parse_error(ERR_PARAM_NAME_REPEATED, def->name ? def->name : "");
                return;
            }
        }
    }
    foreach (a, def->args) {
        auto* arg = static_cast<FuncArg*>(lfirst(a));
        if (arg->type && compile_typenam(c, arg->type)) {
            st->slots[arg] = st->next_slot++;
        } else {
            set_src_pos(arg);
            add_parse_error(ERR_PARAM_WRONG_TYPE, arg->name ? arg->name : "");
        }
        n++;
    }
    st->n_params = n;
    if (def->language && !strcasecmp(def->language, "C")) {
        bldin_lookup_ops->bind_routine(c, def, n);
        return;
    }
    if (def->language && strcasecmp(def->language, "PLSQL") != 0 && strcasecmp(def->language, "TSQL") != 0) {
        set_src_pos(def);
        add_parse_error(ERR_PROC_LANGUAGE_UNSUPPORTED, def->language);
        return;
    }
    foreach (cell, def->body)
        if (IsA(lfirst(cell), T_ProcDef)) add_sub_procedure(c, static_cast<ProcDef*>(lfirst(cell)));
    int adj = emit(c, OP_ADJ_SP, 0, n);
    List* decls = def->decls;
    def->decls = nullptr;
    compile_decls(c, decls, top);
    if (st->autonomous) emit(c, OP_ATRAN_BEGIN);
    foreach (cell, def->body) {
        Node* s = static_cast<Node*>(lfirst(cell));
        if (IsA(s, T_ProcDef)) {
            auto* sub = reinterpret_cast<ProcDef*>(s);
            if (sub->return_type) {
                set_src_pos(sub);
                compile_typenam(c, sub->return_type);
            }
            continue;
        }
        forward_label(c, s);
        compile_stmt(c, s);
    }
    emit_epilogue(c, def);
    if (def->handlers) {
        // the section follows END_CODE_SEGMENT and ends in the routine's final return
        c->code[e] = uint32_t(c->code_len);
        compile_exception(c, def->handlers);
        emit_return(c, def->method_kind == 1 ? OP_RET_SELF : OP_RET_NULL);
    }
    // the frame holds the slots the handlers take too (their statements' plan slots)
    c->code[adj + 1] = uint32_t(st->next_slot - n);
    // the variable table: parameters and the routine level's declarations
    foreach (a, def->args) {
        auto* arg = static_cast<FuncArg*>(lfirst(a));
        auto it = st->slots.find(arg);
        if (it == st->slots.end()) continue;
        TType* t = arg->type ? arg->type->ttype : nullptr;
        reg_var_info(c, arg->name, t ? t->type_id : 0, arg->type ? arg->type->type_mod : PREC_NONE, e, it->second,
                     st->routine_no);
    }
    reg_level_vars(c, e);
    compile_sub_procedures(c, e, st->subs);
    set_src_pos(nullptr);
}

}  // namespace

static void compile_procedure(Compiler* c, ProcDef* def) { compile_routine(c, def, true); }

static void compile_stmt_block(Compiler* c, Node* node) {
    auto* b = reinterpret_cast<StmtBlock*>(node);
    SmartSp guard(c);
    open_level(c, node, b->body, true);
    int s = emit(c, OP_PUSH_FRAME, 0);
    foreach (cell, b->body) {
        Node* n = static_cast<Node*>(lfirst(cell));
        if (IsA(n, T_ProcDef)) {
            // compiled with the routine's other sub-procedures, after its own code
            set_src_pos(n);
            add_sub_procedure(c, reinterpret_cast<ProcDef*>(n));
            auto* sub = reinterpret_cast<ProcDef*>(n);
            if (sub->return_type) compile_typenam(c, sub->return_type);
            continue;
        }
        forward_label(c, n);
        compile_stmt(c, n);
    }
    if (b->handlers) {
        // the normal path jumps over the section to the block's POP_FRAME
        int g = emit(c, OP_GOTO, 0, 0);
        c->code[s + 1] = uint32_t(c->code_len);
        compile_exception(c, b->handlers);
        c->code[g + 1] = uint32_t(c->code_len);
    }
    emit(c, OP_POP_FRAME);
    reg_level_vars(c, s + 2);
}

void compile_stmt(Compiler* c, Node* node) {
    if (!node) return;
    int start = c->code_len;
    set_src_pos(node);
    bool reg = false;
    switch (node->tag) {
    case T_VarDef: compile_vardef(c, reinterpret_cast<VarDef*>(node)); break;
    case T_LabelStmt: compile_label(c, node); break;
    case T_StmtBlock: compile_stmt_block(c, node); break;
    case T_VarAssign:
        compile_varassign(c, node);
        reg = true;
        break;
    case T_IfElseStmt: compile_ifelse(c, node); break;
    case T_LoopStmt: compile_loop(c, node); break;
    case T_ForStmt: compile_for(c, node); break;
    case T_CaseStmt: compile_case_stmt(c, node); break;
    case T_GotoStmt:
        compile_goto(c, node);
        reg = true;
        break;
    case T_BreakStmt:
        compile_break(c, node);
        reg = true;
        break;
    case T_ReturnStmt:
        compile_return(c, node);
        reg = true;
        break;
    case T_ContinueStmt:
        compile_continue(c, node);
        reg = true;
        break;
    case T_NullStmt: reg = true; break;
    case T_TransactionStmt: compile_trans_stmt(c, stmt_cast<TransactionStmt>(node)); break;
    case T_ThrowStmt:
        compile_throw(c, stmt_cast<ThrowStmt>(node));
        reg = true;
        break;
    case T_CursorDef: compile_cursordef(c, reinterpret_cast<CursorDef*>(node)); break;
    case T_SelectStmt: compile_select(c, node); reg = true; break;
    case T_CreateTabStmt:
        if (c->in_trigger) om_raise2(ERR_LVL_ERROR, ERR_TRIG_NO_DDL);
        compile_create_table(c, node);
        reg = true;
        break;
    case T_InsertStmt:
    case T_UpdateStmt:
    case T_DeleteStmt:
    case T_MergeIntoStmt: compile_dmlstmt(c, node); reg = true; break;
    case T_OpenCursorStmt: compile_open_cursor(c, node); reg = true; break;
    case T_FetchStmt: compile_fetch(c, node); reg = true; break;
    case T_CloseCursorStmt: compile_close_cursor(c, node); reg = true; break;
    case T_ExecuteStmt:
        // t.DELETE(2) parses as a call: a method of a variable in scope is no routine
        if (compile_method_stmt(c, node)) {
            reg = true;
            break;
        }
        compile_execute(c, node);
        reg = true;
        break;
    case T_ForallStmt: compile_forall(c, node); break;
    default:
        if (compile_method_stmt(c, node)) {
            reg = true;
            break;
        }
        // any other statement is SQL and runs as its own text, whatever its number
        compile_sql(c, node);
        reg = true;
        break;
    }
    if (reg && c->code_len > start) reg_stmt_info(c, start, node);
    set_src_pos(nullptr);
}

namespace {

// What the SQL analysis asks while it analyses SQL written in a routine: whether a name is
// one of the routine's variables (it then becomes a bound parameter of the statement).
int analysis_pl_context() {
    Thd* t = _curr_thd;
    return t->compiler && t->pl_state == 1 ? 1 : anal_up_ops_default.pl_context();
}

bool analysis_var_type(Ident* ident, TType** type, int32_t* precision) {
    Thd* t = _curr_thd;
    auto* c = static_cast<Compiler*>(t->compiler);
    if (!c || !c->state || !ident || !ident->name || ident->kind == 5 || ident->kind == 6) return false;
    PlType v = get_var_dtype(c, ident->name);
    Ident* path = ident->next;
    if (!v.type && ident->next) {
        // [schema.]package.variable[.field ...]: asked quietly, compiled later
        Ident* member = nullptr;
        v = find_pack_global_ident(c, ident, true, &member).var;
        path = member ? member->next : nullptr;
    }
    if (!v.type) return false;
    if (path) {
        // c.col of a declared cursor is the column of its current row, as in the routine's
        // own expressions: bound when the statement runs, read there by FETCH
        TType* t = v.type;
        if (t->type_id == TYPE_CURSOR && t->elem_type) t = t->elem_type;
        v = get_final_dtype(t, path);
        if (!v.type) return false;
    }
    *type = v.type;
    *precision = v.prec;
    return true;
}

AnalUpOps pl_anal_up_ops;

// The compiler of this thread while it compiles, else null.
Compiler* compiling() {
    Thd* t = _curr_thd;
    return t->compiler && t->pl_state == 1 ? static_cast<Compiler*>(t->compiler) : nullptr;
}

// 1 while a routine or package compiles, 3 while a trigger body does, 2 while triggers run
// (the analysis audits no sequence use then), 0 otherwise.
int analysis_compile_mode() {
    if (Compiler* c = compiling()) return c->in_trigger ? 3 : 1;
    return _curr_thd->trig_depth > 0 ? 2 : 0;
}

// The package whose body compiles, or whose member's SQL is planned at run time: that
// SQL reaches the package's private routines in both, so that what compiled also runs.
PLPackage* analysis_compiling_package() {
    Compiler* c = compiling();
    if (!c) return pl_planning_package;
    return c->package ? c->package : pl_body_package;
}

TType* analysis_compiling_udt() {
    Compiler* c = compiling();
    return c && c->object_type ? &c->object_type->type : nullptr;
}

// A type the routine's SQL constructs or calls: the routine needs EXECUTE on it, and the
// dependency makes a change of the type invalidate the routine. The type whose member
// compiles is no dependency of its own.
void analysis_add_depend_item(TType* type) {
    Compiler* c = compiling();
    if (!c || !type) return;
    if (c->object_type && type->obj_id == c->object_type->type.obj_id) return;
    add_udt_depend_item(c, type, AUTH_OP_EXECUTE);
}

// The trial compiles nested where the analysis runs; 0 when this thread compiles nothing.
int analysis_trial_level() {
    Compiler* c = compiling();
    return c ? c->trial_level : 0;
}

// A name the analysis could not find among the variables is an error it must report
// whatever the trial depth: the count starts again from there.
void analysis_clear_trial_error() {
    if (Compiler* c = compiling()) c->trial_level = 0;
}

const AnalPlOps pl_anal_pl_ops = {analysis_compile_mode, analysis_compiling_package, analysis_compiling_udt,
                                  analysis_add_depend_item};

}  // namespace


void init_pl_compiler_seams() {
    pl_anal_up_ops = anal_up_ops_default;
    pl_anal_up_ops.pl_context = analysis_pl_context;
    pl_anal_up_ops.pl_var_type = analysis_var_type;
    pl_anal_up_ops.pl_clear_trial_error = analysis_clear_trial_error;
    pl_anal_up_ops.pl_trial_level = analysis_trial_level;
    anal_up_ops = &pl_anal_up_ops;
    anal_pl_ops = &pl_anal_pl_ops;
}

Compiler* compile(Compiler* out, MemCtx* mem, ProcDef* def, const char* source, TObject* object_type) {
    Thd* t = _curr_thd;
    void* saved_params = t->params;
    int saved_n = t->n_params;
    void* saved_compiler = t->compiler;
    uint8_t saved_state = t->pl_state;
    CompileState st;
    compiler_init(out, mem, PL_CODE_STEP, PL_DATA_STEP);
    out->source = source;
    out->object_type = object_type;
    out->in_trigger = t->in_trigger;
    out->state = &st;
    st.request_params = saved_params;
    st.n_request_params = saved_n;
    t->params = nullptr;
    t->n_params = 0;
    t->compiler = out;
    t->pl_state = 1;
    auto restore = [&] {
        // the tables the unit creates exist for its statements only once it runs
        foreach (cell, out->created_tabs)
            if (t->session) remove_session_temp_table(t->session, static_cast<Table*>(lfirst(cell)));
        out->created_tabs = nullptr;
        t->params = saved_params;
        t->n_params = saved_n;
        t->compiler = saved_compiler;
        t->pl_state = saved_state;
        out->state = nullptr;
    };
    try {
        compile_procedure(out, def);
    } catch (...) {
        restore();
        throw;
    }
    if (out->pos_count >= 2) {
        int rotation = 2;
        QuickSort(out->pos_tab, 0, out->pos_count - 1, rotation);
    }
    restore();
    return out;
}

PlBlock* compile_to_block(MemCtx* mem, ProcDef* def, const char* source) {
    auto* c = static_cast<Compiler*>(mc_alloc0(curr_mem(), sizeof(Compiler)));
    compile(c, mem, def, source);
    auto* blk = static_cast<PlBlock*>(mc_alloc0(curr_mem(), sizeof(PlBlock)));
    blk->code = c->code;
    blk->data = c->data;
    blk->n_code = c->code_len;
    blk->n_data = c->data_len;
    blk->pos_tab = c->pos_tab;
    blk->n_pos = c->pos_count;
    blk->var_tab = c->var_tab;
    blk->n_var = c->var_count;
    return blk;
}
