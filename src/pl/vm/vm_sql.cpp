// vm_sql.cpp: the SQL instructions of compiled routines. Parameters are the routine's own
// cells, lent to the statement as its bound-parameter array for the time it runs; INTO
// targets are handed to the statement layer, whose row delivery writes into them. Every
// statement runs in a work memory of its own, destroyed as a whole afterwards, and errors
// of the run become exceptions of the routine.
#include "pl/vm/vm_sql.h"

#include <string.h>

#include "catalog/seams/schema_objs.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "nodes/nodes.h"
#include "pl/const_sql.h"
#include "pl/vm/opcodes.h"
#include "sql/dml_plan.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dispatch/dml_lockref.h"
#include "stmt/cursor/prepared.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/param.h"
#include "types/value.h"

static const PlSqlOps pl_sql_ops_default = {lock_dml_objs, exec_dml, set_dml_into, exec_sql};
const PlSqlOps* pl_sql_ops = &pl_sql_ops_default;

OMParam* vm_bind_params(const OMVar* pairs, int n) {
    auto* params = static_cast<OMParam*>(mc_alloc0(curr_mem(), sizeof(OMParam) * size_t(n)));
    for (int k = 0; k < n; k++) {
        const OMVar* v = &pairs[2 * k];
        params[k].type = TypeID(v[1].val.i4);
        params[k].flags = 1;
        // a borrowed view: the stack cell keeps its storage
        params[k].value.len_word = v->len_word;
        params[k].value.buf_word = v->buf_word & ~(VAR_OWNS_OBJ | VAR_CAP_MASK);
        params[k].value.val = v->val;
    }
    return params;
}

PlBoundScope::PlBoundScope(Thd* t) : t_(t), params_(t->params), n_params_(t->n_params), into_(t->into_ctl) {}

PlBoundScope::~PlBoundScope() {
    t_->params = params_;
    t_->n_params = n_params_;
    t_->into_ctl = into_;
    if (mine_) mc_free(mine_);
}

void PlBoundScope::bind(const OMVar* pairs, int n) {
    if (n <= 0) return;
    mine_ = vm_bind_params(pairs, n);
    t_->params = mine_;
    t_->n_params = n;
}

void PlBoundScope::use(OMParam* params, int n) {
    t_->params = params;
    t_->n_params = n;
}

void vm_release_cells(OMVar* stack, int& top, int n) {
    for (int i = top - n; i < top; i++) var_clear(&stack[i]);
    top -= n;
}

namespace {

constexpr int CODE_MORE_DATA = 19010;  // external code of ERR_MORE_DATA_FOUND

// Cells of the INTO target groups of `mode` for fn targets or fields.
int target_cells(int mode, int fn) {
    switch (mode) {
    case INTO_VARS: return 3 * fn;
    case INTO_BULK: return 4 * fn;
    case INTO_RECORD: return 2 * fn + 1;
    default: return 2 * fn + 2;
    }
}

// A text cell in the thread's database character set as UTF-8 in new memory of the
// current context (two zero bytes after it).
char* text_to_utf8(Thd* t, const OMVar* cell) {
    const char* src = var_is_null(cell) ? "" : static_cast<const char*>(var_data(cell));
    int len = var_is_null(cell) ? 0 : int(var_len(cell));
    CharSet* from = t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
    int out = 0;
    if (len == 0) {
        auto* empty = static_cast<char*>(mc_alloc0(curr_mem(), 2));
        return empty;
    }
    return strconv(curr_mem(), from, om_charset_utf8_general_ci, src, len, &out);
}

// A plan made for one execution (reference count 1) goes with its memory.
void free_plan(DMLNode* plan) {
    plan->ref_count = 1;
    release_dml_plan(plan);
}

// Plans text for one execution, in the current memory context. Null when it gives no plan
// or planning failed with an error (left in the thread's slot); worse failures pass.
DMLNode* plan_text(char* text) {
    try {
        return parse_and_plan(curr_mem(), text, true);
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        return nullptr;
    }
}

// A text that gave no plan and left no error would otherwise pass as a statement that ran.
void no_plan_error(Thd* t, bool into) {
    if (t->err_level > ERR_LVL_NOTICE) return;
    if (into) set_error(ERR_LVL_ERROR, ERR_DYN_SQL_RESULT_COUNT);
    else set_error(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

// Runs a planned statement in a work memory of its own; false when it raised (any level).
bool run_plan(Thd* t, DMLNode* plan) {
    if (t->trans) t->trans->cmd_id++;
    MemCtx* prev = t->cur_mem;
    MemCtx* work = nullptr;
    try {
        work = create_bin_mem(prev, 8192, false);
        t->cur_mem = work;
        pl_sql_ops->lock_dml_objs(plan);
        pl_sql_ops->exec_dml(plan, false);
        t->cur_mem = prev;
        destroy_mem_ctx(work);
        return true;
    } catch (OMEx&) {
        t->cur_mem = prev;
        if (work) destroy_mem_ctx(work);
        return false;
    }
}

// Hands the targets to the statement layer, then runs the plan. A plan made for this run
// is freed also when the targets are refused (that error leaves the routine).
bool run_into(Thd* t, DMLNode* plan, bool temp, OMVar* targets, int fn, int mode, int limit, DMLIntoCtl* ctl) {
    try {
        memset(static_cast<void*>(ctl), 0, sizeof *ctl);
        pl_sql_ops->set_dml_into(ctl, plan, t->pl_mem, targets, fn, mode, limit);
    } catch (...) {
        if (temp) free_plan(plan);
        throw;
    }
    return run_plan(t, plan);
}

// Level-1 row-count condition n (9 or 10): only a handler of the current frame sees it.
bool row_condition(int number) {
    set_error(ERR_LVL_NOTICE, number);
    return false;
}

// The statement finished: its slot and queued errors go; the position of the statement
// being compiled or run is kept.
bool finish(Thd* t) {
    int parse_pos = t->parse_pos;
    clear_error_slot();
    t->parse_pos = parse_pos;
    return true;
}

bool complete(Thd* t, uint32_t op, bool is_select) {
    uint32_t rows = t->session ? t->session->row_count : 0;
    bool into = op == OP_EXE_DML_INTO || op == OP_EXE_DML_REC;
    if (is_select) {
        if (rows == 0) return row_condition(ERR_NO_DATA_FOUND);
        if (into) {
            if (rows > 1) return row_condition(ERR_MORE_DATA_FOUND);
            return finish(t);
        }
    }
    if (!into && t->err_code == CODE_MORE_DATA) return row_condition(ERR_MORE_DATA_FOUND);
    return finish(t);
}

int into_mode(uint32_t op) {
    switch (op) {
    case OP_EXE_DML_INTO:
    case OP_DYNSQL_INTO: return INTO_VARS;
    case OP_EXE_DML_BULK:
    case OP_DYNSQL_BULK: return INTO_BULK;
    case OP_EXE_DML_REC:
    case OP_DYNSQL_INTO_REC: return INTO_RECORD;
    default: return INTO_BULK_RECORDS;
    }
}

bool exe_dml(Thd* t, const uint32_t* w, OMVar* stack, int& top, int base) {
    uint32_t op = w[0];
    bool into = op != OP_EXE_DML;
    OMVar* slot = &stack[base + int32_t(w[1])];
    int fn = into ? int32_t(w[2]) : 0;
    int pn = into ? int32_t(w[3]) : int32_t(w[2]);
    int mode = into ? into_mode(op) : -1;
    int total = (into ? target_cells(mode, fn) : 0) + 2 * pn;
    OMVar* pairs = &stack[top - total];
    OMVar* targets = pairs + 2 * pn;
    bool ok = false, is_select = false;
    {
        PlBoundScope scope(t);
        scope.bind(pairs, pn);
        DMLNode* plan = nullptr;
        bool temp = false;
        if (!var_is_null(slot) && slot->val.ptr) {
            auto* handle = static_cast<DMLNode*>(slot->val.ptr);
            if (handle->tag == T_PreparedText) {
                plan = plan_text(reinterpret_cast<PreparedText*>(handle)->text);
                temp = plan != nullptr;
                if (!plan) no_plan_error(t, into);
            } else {
                plan = handle;
            }
        } else if (t->err_level <= ERR_LVL_NOTICE) {
            set_error(ERR_LVL_ERROR, ERR_INTERNAL, __FILE__, __LINE__);  // broken code: no statement
        }
        if (plan) {
            DMLIntoCtl ctl;
            ok = into ? run_into(t, plan, temp, targets, fn, mode, -1, &ctl) : run_plan(t, plan);
            is_select = plan->tag == T_SelectNode;
            if (temp) free_plan(plan);
        }
    }
    vm_release_cells(stack, top, total);
    if (!ok) return false;
    return complete(t, op, is_select);
}

bool dynsql_into(Thd* t, const uint32_t* w, OMVar* stack, int& top) {
    uint32_t op = w[0];
    bool bulk = op == OP_DYNSQL_BULK || op == OP_DYNSQL_BULK_REC;
    int fn = int32_t(w[1]);
    int limit = bulk ? int32_t(w[2]) : -1;
    int pn = int32_t(bulk ? w[3] : w[2]);
    int mode = into_mode(op);
    int total = target_cells(mode, fn) + 2 * pn + 1;
    OMVar* text = &stack[top - total];
    OMVar* pairs = text + 1;
    OMVar* targets = pairs + 2 * pn;
    bool ok = false;
    {
        PlBoundScope scope(t);
        scope.bind(pairs, pn);
        char* utf = text_to_utf8(t, text);
        DMLNode* plan = plan_text(utf);
        if (plan) {
            DMLIntoCtl ctl;
            ok = run_into(t, plan, true, targets, fn, mode, limit, &ctl);
            free_plan(plan);
        } else {
            no_plan_error(t, true);
        }
        mc_free(utf);
    }
    vm_release_cells(stack, top, total);
    return ok;
}

// Runs a statement text through the internal statement runner; every error it raises is
// the routine's to handle.
bool run_text(Procedure* proc, char* text, int len) {
    if (proc->language == PROC_LANG_TSQL) {
        set_error(ERR_LVL_ERROR, ERR_NOT_SUPPORT_TSQL);
        return false;
    }
    try {
        return pl_sql_ops->exec_sql(text, len);
    } catch (OMEx&) {
        return false;
    }
}

}  // namespace

bool vm_sql_op(Thd* t, const uint32_t* w, OMVar* stack, int& top, int base, Procedure* proc, char* data) {
    switch (w[0]) {
    case OP_CONST_DML: {
        OMVar* slot = &stack[base + int32_t(w[2])];
        *slot = OMVar{};  // a handle the slot may still hold was given back by FREE_DML
        DMLNode* handle = load_const_sql(proc, data, int32_t(w[1]));
        slot->len_word = PL_HANDLE_CELL;
        slot->val.ptr = handle;
        return true;
    }
    case OP_DYNA_DML: {
        OMVar* slot = &stack[base + int32_t(w[1])];
        OMVar* text = &stack[top - 1];
        char* utf = text_to_utf8(t, text);
        DMLNode* plan = nullptr;
        {
            // a text that does not plan now is planned (and its error reported) when it runs
            ErrSlot before;
            before.save(t);
            try {
                plan = parse_and_plan(curr_mem(), utf, false);
            } catch (OMEx& e) {
                if (e.level > ERR_LVL_ERROR) throw;
                before.restore(t);
            }
            // the handle may run after a commit, when nothing holds the routines it calls
            // any more: such a statement is planned when it runs
            if (plan && (!note_plan_routines(plan) || plan->n_routines > 0)) {
                free_plan(plan);
                plan = nullptr;
            }
        }
        var_clear(slot);
        if (plan) {
            mc_free(utf);
            plan->ref_count = 1;
            slot->val.ptr = plan;
        } else {
            PreparedText* node = makeNode(PreparedText, T_PreparedText);
            node->text = utf;
            slot->val.ptr = node;
        }
        slot->len_word = PL_HANDLE_CELL;
        vm_release_cells(stack, top, 1);
        return true;
    }
    case OP_FREE_DML: {
        OMVar* slot = &stack[base + int32_t(w[1])];
        if (!var_is_null(slot) && slot->val.ptr) {
            auto* handle = static_cast<DMLNode*>(slot->val.ptr);
            if (handle->tag == T_PreparedText) {
                auto* node = reinterpret_cast<PreparedText*>(handle);
                if (node->text) mc_free(node->text);
                mc_free(node);
            } else {
                release_dml_plan(handle);
            }
        }
        *slot = OMVar{};
        return true;
    }
    case OP_EXE_DML:
    case OP_EXE_DML_INTO:
    case OP_EXE_DML_REC:
    case OP_EXE_DML_BULK:
    case OP_EXE_DML_BULK_REC: return exe_dml(t, w, stack, top, base);
    case OP_DYNA_SQL: {
        int pn = int32_t(w[1]);
        int total = 2 * pn + 1;
        OMVar* text = &stack[top - total];
        bool ok;
        {
            PlBoundScope scope(t);
            scope.bind(text + 1, pn);
            char* utf = text_to_utf8(t, text);
            ok = run_text(proc, utf, int(strlen(utf)));
            mc_free(utf);
        }
        vm_release_cells(stack, top, total);
        return ok;
    }
    case OP_DYNA_UTFSQL: {
        OMVar* text = &stack[top - 1];
        int len = var_is_null(text) ? 0 : int(var_len(text));
        // a private copy: the runner may write into its text, and constants are shared
        auto* copy = static_cast<char*>(mc_alloc0(curr_mem(), size_t(len) + 2));
        if (len) memcpy(copy, var_data(text), size_t(len));
        bool ok = run_text(proc, copy, len);
        mc_free(copy);
        vm_release_cells(stack, top, 1);
        return ok;
    }
    case OP_DYNSQL_INTO:
    case OP_DYNSQL_INTO_REC:
    case OP_DYNSQL_BULK:
    case OP_DYNSQL_BULK_REC: return dynsql_into(t, w, stack, top);
    default: set_error(ERR_LVL_ERROR, ERR_INTERNAL, __FILE__, __LINE__); return false;
    }
}
