// exec_init.cpp: the executor's seams into the floors below.
#include "exec/exec_init.h"
#include "exec/leaf_scans.h"

#include "exec/expr/eval.h"
#include "exec/op_util.h"
#include "exec/table_scans.h"
#include "storage/btree.h"
#include "storage/scan/scan.h"
#include "storage/table_cons.h"

namespace {

// An index filter runs over the entry being read (the thread's current key row), with no
// execution workspace: it reads only the entry and constants.
bool index_filter_true(Eval* filter) { return op_cond_true(filter, nullptr); }

}  // namespace

void init_exec_seams() {
    scan_compute_expr = compute_expr;
    btlet_filter_true = index_filter_true;
    install_cata_readers();
    init_vtab_makers();
    cons_exec_ops = &cons_exec_ops_exec;
}
