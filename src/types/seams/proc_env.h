// proc_env.h: the procedural run time's package-global memory as composite values use
// it: values made with the global flag and package variables' values live in proc_gmem
// for the life of the server. The run time defines and sets it (pl/proc_env.h).
// Design: types/seams/README.md.
#pragma once

struct MemCtx;

// Package-global memory of the procedural run time (locking, binned). Never null.
extern MemCtx* proc_gmem;
