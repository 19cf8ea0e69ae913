// table_default.cpp: column defaults of new rows and the calls of row triggers. A
// trigger call leaves the thread's rows, value stack, trigger stack and call level as it
// found them, whether the body returns or raises.
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "nodes/eval_nodes.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/seams/sequences.h"

namespace {

void set_mark(OMVar* v) { v->buf_word |= VAR_COL_CHANGED; }

// Releases what the cell holds (its buffer or its object value) and leaves it NULL.
void release_to_null(OMVar* v) {
    uint32_t keep = v->buf_word & VAR_COL_CHANGED;
    var_clear(v);
    v->buf_word |= keep;
}

}  // namespace

void get_default_val(Table* t, Record* rec, int column) {
    if (!rec || column < 0 || column >= t->field_num || column >= rec->n_cols)
        om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    TField& f = t->fields[column];
    OMVar* v = &rec->cols[column];
    if (f.deleted) {
        set_mark(v);
        return;
    }
    if (f.ols_pid) {
        int64_t label = cons_ops->session_label();
        release_to_null(v);
        var_set_i8(v, label);
        set_mark(v);
        return;
    }
    if (f.def_val) {
        release_to_null(v);
        scan_compute_expr(f.def_val, v, nullptr);
        set_mark(v);
        return;
    }
    if (f.ts_kind && f.ts_kind != 'n') {
        release_to_null(v);
        var_set_i8(v, sys_time_us);
        set_mark(v);
        return;
    }
    TypeID ty = f.type ? f.type->type_id : TYPE_NONE;
    if (f.is_serial) {
        int64_t next = get_next_seq_val(f.serial_seq);
        release_to_null(v);
        if (ty == TYPE_I8) {
            var_set_i8(v, next);
        } else if (ty == TYPE_NUM) {
            OMVar b{};
            var_set_i8(&b, next);
            if (!convert_data(&b, TYPE_I8, v, TYPE_NUM, f.prec)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
        } else {
            // Narrower columns keep the low 32 bits of the sequence's value.
            var_set_fixed(v, 4);
            v->val.i8 = 0;
            v->val.i4 = int32_t(uint32_t(uint64_t(next)));
        }
        set_mark(v);
        return;
    }
    if (ty == TYPE_ROWVER) {
        TransCtl* c = _curr_thd->trans;
        release_to_null(v);
        var_set_i8(v, c ? int64_t(c->trans_id) : 0);
        set_mark(v);
        return;
    }
    if (f.not_null) return;  // left unset: the column checks report the missing value
    release_to_null(v);
    set_mark(v);
}

// ---------------------------------------------------------------- triggers

namespace {

// The row triggers running in this thread, outermost first: private to the thread and
// to this file, so nesting and self-firing are decided without a lock.
__thread int trig_num;
__thread Trigger* trig_stack[TRIG_MAX_NEST];

// The thread's current new and old rows, put back at the end of a scope.
struct RowsScope {
    Thd* thd;
    Record* new_rec;
    Record* old_rec;
    Record* cur_rec;
    SRow* cur_srow;
    RowsScope(Record* n, Record* o)
        : thd(_curr_thd), new_rec(thd->new_rec), old_rec(thd->old_rec), cur_rec(thd->cur_rec), cur_srow(thd->cur_srow) {
        thd->new_rec = n;
        thd->old_rec = o;
        thd->cur_rec = nullptr;
        thd->cur_srow = nullptr;
    }
    ~RowsScope() {
        thd->new_rec = new_rec;
        thd->old_rec = old_rec;
        thd->cur_rec = cur_rec;
        thd->cur_srow = cur_srow;
    }
};

// A trigger variable referring to a row: not null, out of line, an object; empty
// without a row.
void set_row_var(OMVar* v, Record* rec) {
    memset(v, 0, sizeof(OMVar));
    if (!rec) return;
    v->len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | uint32_t(sizeof(Record));
    v->val.ptr = rec;
}

}  // namespace

bool check_trig_cond(Trigger* trig, Record* new_rec, Record* old_rec) {
    if (!trig->when) return true;
    RowsScope rows(new_rec, old_rec);
    OMVar r{};
    scan_compute_expr(trig->when, &r, nullptr);
    bool yes = !var_is_null(&r) && int8_t(r.val.b[0]) > 0;
    var_clear(&r);
    return yes;
}

int run_trigger(Trigger* trig, Record* new_rec, Record* old_rec, int events, int timing) {
    if (!(events & trig->events) || !(timing & trig->timing)) return 1;
    Thd* thd = _curr_thd;
    if (trig_num >= TRIG_MAX_NEST) return 0;
    for (int i = 0; i < trig_num; i++)
        if (trig_stack[i] == trig) return 0;
    if (!thd->value_stack) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    // CAUTION: the value stack holds 1,024 usable cells (exec/expr/proc_call.h g_func_stack_size).
    if (thd->value_top + 5 >= 1024 - 1) om_raise(ERR_LVL_ERROR, ERR_FUNC_STACK_OV);

    // Everything below is put back in reverse order however the body ends.
    struct Restore {
        Thd* thd;
        int trig_num;
        int value_top;
        int nest_level;
        bool failed = true;
        ~Restore() {
            if (failed) {
                thd->nest_level = nest_level;
                try {
                    cons_exec_ops->close_proc_cursors();
                } catch (const OMEx&) {
                    // the body's own error is the one to report
                }
            }
            auto* cells = static_cast<OMVar*>(thd->value_stack);
            for (int i = value_top; i < thd->value_top && i < value_top + 5; i++) memset(&cells[i], 0, sizeof(OMVar));
            thd->value_top = value_top;
            ::trig_num = trig_num;
            thd->trig_depth = uint8_t(trig_num);
        }
    } restore{thd, trig_num, thd->value_top, thd->nest_level};
    trig_stack[trig_num++] = trig;
    // what the DDL and transaction-control refusals read
    thd->trig_depth = uint8_t(trig_num);
    RowsScope rows(new_rec, old_rec);
    auto* cells = static_cast<OMVar*>(thd->value_stack) + thd->value_top;
    // a statement trigger's body, and a database-level one's, takes only the three event flags
    const int n_rows = trig->level == 1 ? 2 : 0;
    if (n_rows) {
        set_row_var(&cells[0], new_rec);
        set_row_var(&cells[1], old_rec);
    }
    for (int i = 0; i < 3; i++) {
        memset(&cells[n_rows + i], 0, sizeof(OMVar));
        var_set_bool(&cells[n_rows + i], (events & (1 << i)) ? 1 : 0);
    }
    thd->value_top += n_rows + 3;
    cons_exec_ops->call_proc(trig->proc);
    restore.failed = false;
    return 1;
}
