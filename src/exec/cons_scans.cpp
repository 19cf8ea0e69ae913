// cons_scans.cpp: what the constraint code of table storage asks of the executor: the
// child scans of foreign keys (the internal sequential and B-tree index forms) and the
// run of a trigger's body. Installed by init_exec_seams.
#include <new>

#include "core/memctx.h"
#include "core/thd.h"
#include "exec/exec_init.h"
#include "exec/proc_call.h"
#include "exec/table_scans.h"
#include "storage/table_cons.h"

namespace {

// The scans live in the parent table's memory with the constraint entry; their state is
// in each use's workspace, so one scan serves every thread.
Scan* fk_seq_scan(MemCtx* mem, Table* table, Eval** targets, int n, Eval* filter) {
    void* at = mc_alloc0(mem, sizeof(SeqScan));
    return new (at) SeqScan(mem, table, targets, n, filter, nullptr, false, false);
}

// The internal index form takes evaluated keys, not key expressions: until it reads
// them, the child rows are found by the full scan with the filter.
Scan* fk_idx_scan(MemCtx*, Index*, Eval**, int, Eval**, int, Eval*) { return nullptr; }

void run_proc(Procedure* proc) { call_user_func(proc, nullptr, 0); }

void close_cursors() { proc_call_ops->close_proc_cursors(_curr_thd ? _curr_thd->session : nullptr); }

}  // namespace

const ConsExecOps cons_exec_ops_exec = {run_proc, close_cursors, fk_seq_scan, fk_idx_scan};
