// proc_env.h: the procedural run time's process-wide environment: proc_gmem, the
// package-global memory that package variables' values (and composite values made with
// the global flag) live in for the life of the server. Design: pl/README.md.
#pragma once

struct MemCtx;

// Package-global memory of the procedural run time (locking, binned). Never null.
extern MemCtx* proc_gmem;

// Sets up proc_gmem (and, later, the statement mutexes of the run time). Called once at start.
void init_proc_env();
