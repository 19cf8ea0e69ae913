// exec_init.cpp: the executor's seams into the floors below.
#include "exec/exec_init.h"
#include "exec/leaf_scans.h"

#include "exec/expr/eval.h"
#include "exec/table_scans.h"
#include "storage/scan/scan.h"

void init_exec_seams() {
    scan_compute_expr = compute_expr;
    install_cata_readers();
    init_vtab_makers();
}
