// proc_env_interim.cpp: the run time's environment until the procedural virtual machine
// exists. proc_gmem must be usable before any start-up step, so it begins as g_mem, a
// process-wide locking binned context like the one init_proc_env will make. Design: pl/README.md.
#include "pl/proc_env.h"
#include "core/memctx.h"

// interim: package-global values live in g_mem until the run time makes its own context
MemCtx* proc_gmem = static_cast<MemCtx*>(&g_mem_ctx);

// interim: the run time's own package-global context and statement mutexes are not built yet
void init_proc_env() {}
