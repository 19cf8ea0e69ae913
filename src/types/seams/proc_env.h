// proc_env.h: the procedural run time's package-global memory as composite values use
// it: values made with the global flag and package variables' values live in proc_gmem
// for the life of the server; and what a routine asks of the running frame (the kind word
// of its routine). The run time defines and sets both (pl/proc_env.h).
// Design: types/seams/README.md.
#pragma once

struct MemCtx;

// Package-global memory of the procedural run time (locking, binned). Never null.
extern MemCtx* proc_gmem;

// The calling thread's running procedural code, as the built-in routines see it.
struct ProcFrameOps {
    // The kind word of the routine of the thread's current procedural frame: 1 when text
    // it raises is taken as it stands, 0 when that text is in the database's character
    // set; -1 when the thread runs no procedural code.
    int (*routine_kind)();
};
// Defined by the run time, statically pointing at its table (pl/proc_env.cpp); a test may
// point it at another table and back.
extern const ProcFrameOps* proc_frame_ops;
