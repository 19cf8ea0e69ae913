// exec_init.cpp: the executor's seams into the floors below.
#include "exec/init/exec_init.h"
#include "exec/leaf/leaf_scans.h"

#include "exec/expr/eval.h"
#include "exec/op_util.h"
#include "exec/scan/table_scans.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "storage/btree/btree.h"
#include "storage/heap/heap.h"
#include "storage/block/row.h"
#include "storage/scan/scan.h"
#include "storage/table/table_cons.h"

namespace {

// An index filter runs over the entry being read (the thread's current key row), with no
// execution workspace: it reads only the entry and constants.
bool index_filter_true(Eval* filter) { return op_cond_true(filter, nullptr); }

// A store rebuild's column expression over one stored row: the row is the thread's
// current packed row for the evaluation only, so column references read it.
void eval_heap_col(Eval* expr, const uint8_t* row, int len, OMVar* out) {
    Thd* t = _curr_thd;
    if (len < HEAP_ROW_HEAD) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    struct Restore {
        Thd* t;
        SRow* row;
        ~Restore() { t->cur_srow = row; }
    } r{t, t->cur_srow};
    t->cur_srow = reinterpret_cast<SRow*>(const_cast<uint8_t*>(row + HEAP_ROW_HEAD));
    compute_expr(expr, out, nullptr);
}
const HeapEvalOps heap_eval_ops_exec = {eval_heap_col};

}  // namespace

void init_exec_seams() {
    scan_compute_expr = compute_expr;
    btlet_filter_true = index_filter_true;
    install_cata_readers();
    init_vtab_makers();
    cons_exec_ops = &cons_exec_ops_exec;
    heap_eval_ops = &heap_eval_ops_exec;
}
