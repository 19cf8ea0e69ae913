// exec_init.cpp: the executor's seams into the floors below.
#include "exec/exec_init.h"

#include "exec/expr/eval.h"
#include "exec/table_scans.h"
#include "storage/scan/scan.h"
#include "storage/table_cons.h"

void init_exec_seams() {
    scan_compute_expr = compute_expr;
    install_cata_readers();
    cons_exec_ops = &cons_exec_ops_exec;
}
