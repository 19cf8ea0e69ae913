// pl_init.h: the procedural run time's services the boot calls besides its environment
// (proc_env.h): the trace manager of procedure debugging. Design: pl/README.md.
#pragma once

void init_trace_mgr();
