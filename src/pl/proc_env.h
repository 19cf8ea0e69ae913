// proc_env.h: the procedural run time's process-wide environment: proc_gmem, the
// package-global memory that package variables' values (and composite values made with
// the global flag) live in for the life of the server. proc_gmem is declared with the
// composite values that use it (types/seams/proc_env.h); the run time defines and sets
// it; and proc_frame_ops, what the built-in routines ask of the running frame (the
// routine's kind word). Design: pl/README.md.
#pragma once

#include "types/seams/proc_env.h"

// Gives proc_gmem a context of its own (the statement mutexes are ready before main). Called
// once at start.
void init_proc_env();
