// composite_int.h: helpers shared by the files of types/composite (not for other folders):
// the memories a value takes its blocks from and the element addressing of nested tables.
// Design: types/composite/README.md.
#pragma once
#include "types/composite/composite.h"

// Makers' memory: proc_gmem when global, else curr_mem().
MemCtx* pls_maker_mem(bool global);
// The procedure memory of the running procedure (the thread's own binned memory).
MemCtx* pls_proc_mem();

// Cell of nested-table position n (1 <= n <= capacity).
inline OMVar* tab_cell(PlsTab* t, int n) { return &t->chunks[(n - 1) / PLS_CHUNK_CELLS][(n - 1) % PLS_CHUNK_CELLS]; }
// Releases both cells of an index-by entry and gives the entry back.
void itab_free_entry(OMVar* entry);
