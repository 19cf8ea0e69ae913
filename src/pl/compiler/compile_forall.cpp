// compile_forall.cpp: FORALL over a range, INDICES OF or VALUES OF a collection. The repeated
// statement is prepared once before the loop (one constant SQL entry, or one dynamic text)
// and run once per index value with that pass's parameter values; the first failing run
// ends the statement and the runs before it stand.
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/sql_text.h"
#include "pl/compiler/compile_int.h"
#include "pl/vm/opcodes.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_later.h"
#include "sql/stored/plan_auth.h"

namespace {

// Both markers are negative because real slots are recognised by slot >= 0. SLOT_FAILED stops
// compile_forall before it builds the loop, while SLOT_CALL lets the loop be built but skips
// OP_EXE_DML and OP_FREE_DML.
constexpr int SLOT_FAILED = -1, SLOT_CALL = -2;

// What the repeated statement needs at every pass.
struct ForallDml {
    // Starts as failed, so every early return in compile_forall_dml reports failure without
    // setting anything.
    int slot = SLOT_FAILED;
    List* params = nullptr;   // PL expressions bound as parameters, in order
    List* targets = nullptr;  // RETURNING items (Expr)
    List* into = nullptr;
    bool bulk = false;
    ExecuteStmt* call = nullptr;  // EXECUTE of a routine: compiled at every pass
};

// Emits the prepare instruction at the current position, so it must be called before the loop head
// is recorded; otherwise the prepare would run at every pass. The callers declare the index
// variable first, so that it exists when the statement is analyzed.
ForallDml compile_forall_dml(Compiler* c, Node* stmt) {
    ForallDml r;
    switch (stmt ? stmt->tag : 0) {
    case T_InsertStmt:
    case T_UpdateStmt:
    case T_DeleteStmt: {
        Query* q = nullptr;
        try {
            if (stmt->tag == T_InsertStmt) q = parse_insert(stmt, 0, nullptr);
            else if (stmt->tag == T_UpdateStmt) q = parse_update(stmt, 0, nullptr);
            else q = parse_delete(stmt, 0, nullptr);
        } catch (OMEx& e) {
            // Only errors up to ERR_LVL_ERROR become compile errors; anything more severe goes on
            // to the caller. The text is read from the thread before clear_error_record runs.
            if (e.level > ERR_LVL_ERROR) throw;
            add_parse_error(ERR_INNER_ERROR_TEXT, _curr_thd->err_text);
            clear_error_record();
            return r;
        }
        if (!q) return r;
        MemCtx* mem = c->mem ? c->mem : curr_mem();
        if (AuthChk* a = collect_access_auth(mem, q)) c->auth_list = mc_lappend(mem, c->auth_list, a);
        // The order of pl_vars is the parameter order: compile_forall_body numbers the expressions
        // by their place in this list.
        foreach (cell, q->pl_vars) r.params = lappend(r.params, static_cast<ExprParam*>(lfirst(cell))->var);
        foreach (cell, q->returning) r.targets = lappend(r.targets, lfirst(cell));
        if (stmt->tag == T_InsertStmt) {
            r.into = stmt_cast<InsertStmt>(stmt)->into;
            r.bulk = stmt_cast<InsertStmt>(stmt)->bulk;
        } else if (stmt->tag == T_UpdateStmt) {
            r.into = stmt_cast<UpdateStmt>(stmt)->into;
            r.bulk = stmt_cast<UpdateStmt>(stmt)->bulk;
        } else {
            r.into = stmt_cast<DeleteStmt>(stmt)->into;
            r.bulk = stmt_cast<DeleteStmt>(stmt)->bulk;
        }
        // The parameters are marked before strof renders the statement, since that rendered text
        // is what goes into the constant SQL entry.
        mark_query_params(q, stmt, 0);
        char* text = strof(stmt);
        int entry = make_const_sql(c, text, int(strlen(text)));
        r.slot = new_slot(c);
        emit(c, OP_CONST_DML, entry, r.slot);
        return r;
    }
    case T_ExecuteStmt: {
        auto* e = stmt_cast<ExecuteStmt>(stmt);
        if (!e->sql_expr) {
            r.slot = e->call ? SLOT_CALL : 0;
            r.call = e;
            return r;
        }
        // The text expression is evaluated once, ahead of the loop and before the index gets its
        // first value, so values that change from pass to pass must come in through USING.
        PlType t = compile_expr(c, e->sql_expr);
        if (!t.type || t.type->type_id != TYPE_CHAR) {
            add_parse_error(ERR_DYN_SQL_EXPR_NOT_STRING, node_text(e->sql_expr));
            return r;
        }
        // The USING expressions are only stored here; their code is generated inside the loop.
        // targets stays null, as the dynamic text is not analyzed at this point.
        r.params = e->using_;
        r.into = e->into;
        r.bulk = e->bulk;
        r.slot = new_slot(c);
        emit(c, OP_DYNA_DML, r.slot);
        return r;
    }
    default: add_parse_error(ERR_BAD_FORALL_CLAUSE); return r;
    }
}

// One pass: the parameters with the index's current value, then the statement.
void compile_forall_body(Compiler* c, Node* node, const ForallDml& d, int from) {
    int pn = 0;
    foreach (cell, d.params) {
        PlType v = compile_expr(c, static_cast<Node*>(lfirst(cell)));
        if (!v.type) return;
        // Positions count from 0, and after the loop pn is the total: two parameters get 0 and 1,
        // and the run is told 2.
        compile_param_type(c, v.type, pn++);
    }
    // With an INTO list, compile_into receives the slot and parameter count in place of a plain
    // OP_EXE_DML. A routine call never takes this branch, because its into is left null.
    if (d.into) compile_into(c, d.slot, d.targets, d.into, d.bulk, pn);
    else if (d.slot == SLOT_CALL) compile_exec_call(c, d.call);
    else if (d.slot >= 0) emit(c, OP_EXE_DML, d.slot, pn);
    if (c->code_len > from) reg_stmt_info(c, from, node);
}

struct CollOps {
    uint32_t first = 0, first_at = 0, next = 0;
};

// Also serves as the test for a collection: a null type or any other type gives false and leaves
// ops untouched.
bool coll_ops(TType* t, CollOps& ops) {
    switch (t ? t->type_id : 0) {
    case TYPE_NESTTAB: ops = {OP_TAB_FIRST, OP_TAB_FIRST_AT, OP_TAB_NEXT}; return true;
    case TYPE_ITAB: ops = {OP_ITAB_FIRST, OP_ITAB_FIRST_AT, OP_ITAB_NEXT}; return true;
    case TYPE_VARRAY: ops = {OP_VARRAY_FIRST, OP_VARRAY_FIRST_AT, OP_VARRAY_NEXT}; return true;
    default: return false;
    }
}

// The less-or-equal compare-and-jump of an index type; 0 when none.
uint32_t cmp_le_op(int32_t id) {
    // The range tests depend on the numeric order of the type constants, so a new type id placed
    // between the ends would silently pick up this opcode.
    if (id == TYPE_I4 || id == TYPE_DATE || id == TYPE_TIME || (id >= TYPE_Y && id <= TYPE_MI)) return OP_CMPJLEI;
    if (id == TYPE_I8 || id == TYPE_DT || (id >= TYPE_D2S && id <= TYPE_S)) return OP_CMPJLEL;
    switch (id) {
    case TYPE_NUM: return OP_CMPJLEN;
    case TYPE_R4: return OP_CMPJLEF;
    case TYPE_R8: return OP_CMPJLED;
    case TYPE_CHAR: return OP_CMPJLES;
    default: return 0;
    }
}

// The collection of INDICES OF / VALUES OF: one plain name of a collection variable.
bool find_collection(Compiler* c, Ident* ref, PlType& v) {
    if (ref->next) {
        add_parse_error(ERR_BAD_AGG_VAR_IDENT, node_text(reinterpret_cast<Node*>(ref)));
        return false;
    }
    v = get_var_dtype(c, ref->name ? ref->name : "");
    if (!v.type) {
        add_parse_error(ERR_AGG_VAR_UNDEFINED, ref->name ? ref->name : "");
        return false;
    }
    CollOps ops;
    // The opcodes are thrown away here; only the check matters. It lets compile_forall call
    // coll_ops again later without testing the result.
    if (!coll_ops(v.type, ops)) {
        add_parse_error(ERR_VAR_NOT_COLLECTION, ref->name);
        return false;
    }
    return true;
}

// Converts the bound on the stack to the index type; errors queue `err` with its text.
bool bound_to(Compiler* c, Node* bound, TType* to, int err) {
    PlType b = compile_expr(c, bound);
    if (b.type && compile_type_convert(c, b.type, to)) return true;
    add_parse_error(err, node_text(bound));
    return false;
}

}  // namespace

// All three forms share one shape: prepare, set the first index, test at L, body, advance, jump
// back to L. The forward exit is unknown when the test is emitted, so its operand position is kept
// in exit_jump and filled in at the end.
void compile_forall(Compiler* c, Node* node) {
    auto* s = stmt_cast<ForallStmt>(node);
    CompileState* st = state_of(c);
    SmartSp guard(c);
    open_level(c, node, nullptr, false);
    int s0 = c->code_len;
    st->stmts[node].frames = c->frame_depth;
    const char* var = s->var ? s->var : "";
    ForallDml d;
    int L = 0, exit_jump = -1;
    if (s->indices_of) {
        PlType coll;
        if (!find_collection(c, s->indices_of, coll)) return;
        CollOps ops;
        coll_ops(coll.type, ops);
        // An ITAB with a key type is walked by that type, so the index may be a string, for
        // example; every other collection uses INTEGER.
        TType* it = coll.type->type_id == TYPE_ITAB && coll.type->key_type ? coll.type->key_type : SysTypeI4;
        int idx = declare_hidden_var(c, var, it);
        d = compile_forall_dml(c, s->dml);
        if (d.slot == SLOT_FAILED) return;
        emit(c, OP_LOAD_VAR, coll.addr);
        if (s->low) {
            if (!bound_to(c, s->low, it, ERR_LOOP_LOWER_BOUND_TYPE)) return;
            emit(c, ops.first_at);
        } else {
            emit(c, ops.first);
        }
        emit(c, OP_STO, idx);
        // The back jump lands here, after the first index is stored, so the lower bound is
        // evaluated once but the upper bound at every pass.
        L = c->code_len;
        emit(c, OP_LOAD_VAR, idx);
        if (s->high) {
            if (!bound_to(c, s->high, it, ERR_LOOP_UPPER_BOUND_TYPE)) return;
            uint32_t op = cmp_le_op(it->type_id);
            if (!op) {
                add_parse_error(ERR_LOOP_VAR_TYPE, it->type_id);
                return;
            }
            int j = emit(c, op, 0, 0);
            // The first operand is the target when index <= bound, the second when not. With the
            // instruction at 40, code[41] becomes 43, the start of the body, and exit_jump is 42.
            c->code[j + 1] = uint32_t(c->code_len);
            exit_jump = j + 2;
        } else {
            int j = emit(c, OP_IF_NULL, 0, 0);
            // The operands are the other way round from the compare: the first is taken on null,
            // meaning no index is left, and leads out; the second leads to the body.
            c->code[j + 2] = uint32_t(c->code_len);
            exit_jump = j + 1;
        }
        compile_forall_body(c, node, d, L);
        emit(c, OP_LOAD_VAR, coll.addr);
        emit(c, OP_LOAD_VAR, idx);
        emit(c, ops.next);
        emit(c, OP_STO, idx);
        emit(c, OP_GOTO, L, 0);
    } else if (s->values_of) {
        PlType coll;
        if (!find_collection(c, s->values_of, coll)) return;
        if (coll.type->elem_type_id != TYPE_I4) {
            add_parse_error(ERR_AGG_MEMBER_NOT_INTEGER, s->values_of->name);
            return;
        }
        CollOps ops;
        coll_ops(coll.type, ops);
        // iter walks the positions while idx receives the element found there. Elements 7, 3, 7
        // give three passes with the index 7, 3 and 7, so duplicates repeat the statement.
        int iter = new_slot(c);
        int idx = declare_hidden_var(c, var, SysTypeI4);
        d = compile_forall_dml(c, s->dml);
        if (d.slot == SLOT_FAILED) return;
        emit(c, OP_LOAD_VAR, coll.addr);
        emit(c, ops.first);
        emit(c, OP_STO, iter);
        L = c->code_len;
        emit(c, OP_LOAD_VAR, iter);
        // The end test looks at the position, not at the element, so what the collection holds
        // cannot end the loop.
        int j = emit(c, OP_IF_NULL, 0, 0);
        c->code[j + 2] = uint32_t(c->code_len);
        exit_jump = j + 1;
        emit(c, OP_LOAD_VAR, coll.addr);
        emit(c, OP_LOAD_VAR, iter);
        compile_get_udt_member(c, coll.type->elem_type, coll.type->type_id, 0);
        emit(c, OP_STO, idx);
        compile_forall_body(c, node, d, L);
        emit(c, OP_LOAD_VAR, coll.addr);
        emit(c, OP_LOAD_VAR, iter);
        emit(c, ops.next);
        emit(c, OP_STO, iter);
        emit(c, OP_GOTO, L, 0);
    } else if (s->low && s->high) {
        int idx = declare_hidden_var(c, var, SysTypeI4);
        d = compile_forall_dml(c, s->dml);
        if (d.slot == SLOT_FAILED) return;
        auto bound = [&](Node* b) {
            PlType t = compile_expr(c, b);
            if (t.type && compile_type_convert(c, t.type, SysTypeI4)) return true;
            add_parse_error(ERR_TYPE_CONVER, pl_type_name(t.type), "INTEGER");
            return false;
        };
        if (!bound(s->low)) return;
        emit(c, OP_STO, idx);
        L = c->code_len;
        // the upper bound is evaluated again at every pass
        if (!bound(s->high)) return;
        // The upper bound is already on the stack below the index, so the test asks bound >=
        // index. For 1..3 it holds for 1, 2 and 3 and fails at 4; for 5..4 it fails at once and
        // the body never runs.
        emit(c, OP_LOAD_VAR, idx);
        int j = emit(c, OP_CMPJGEI, 0, 0);
        c->code[j + 1] = uint32_t(c->code_len);
        exit_jump = j + 2;
        compile_forall_body(c, node, d, L);
        emit(c, OP_INC_I, idx);
        emit(c, OP_GOTO, L, 0);
    } else {
        add_parse_error(ERR_BAD_FORALL_CLAUSE);
        return;
    }
    st->stmts[node].start = L;
    // The exit lands before OP_FREE_DML, so the prepared statement is released even when the loop
    // made no pass.
    c->code[exit_jump] = uint32_t(c->code_len);
    if (d.slot >= 0) emit(c, OP_FREE_DML, d.slot);
    reg_level_vars(c, s0);
}
