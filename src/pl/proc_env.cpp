// proc_env.cpp: the procedural run time's process-wide environment. proc_gmem must be
// usable before any start-up step (composite values made with the global flag may be
// built by earlier initialisers), so it begins as g_mem and init_proc_env gives it a
// context of its own: locking, binned, 4 MiB chunks. The statement mutexes and the plan
// list's spinlock are ready before main (pl/const_sql.cpp). Design: pl/README.md.
#include "pl/proc_env.h"

#include "catalog/seams/schema_objs.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"

MemCtx* proc_gmem = static_cast<MemCtx*>(&g_mem_ctx);

namespace {
constexpr uint32_t PROC_GMEM_CHUNK = 4u << 20;
// A top context of the process like g_mem: its own record, chunks from the heap.
BinMem proc_gmem_ctx;

// The interpreter keeps the thread's running routine current in Thd::pl_proc before any
// instruction that can evaluate an expression, so it is the current frame's routine; its
// language word is its kind word (1 TSQL).
int running_routine_kind() {
    Thd* t = _curr_thd;
    const Procedure* p = t ? t->pl_proc : nullptr;
    return p ? p->language : -1;
}
const ProcFrameOps proc_frame_run_time = {running_routine_kind};
}  // namespace

const ProcFrameOps* proc_frame_ops = &proc_frame_run_time;

void init_proc_env() {
    if (proc_gmem != static_cast<MemCtx*>(&g_mem_ctx)) return;
    init_bin_mem(&proc_gmem_ctx, PROC_GMEM_CHUNK, true, nullptr);
    proc_gmem = static_cast<MemCtx*>(&proc_gmem_ctx);
}
