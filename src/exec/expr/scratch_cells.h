// scratch_cells.h: var_view (a cell viewing bytes in place) and ScratchCells, a row of zeroed value cells from the
// current memory context for an operator's per-row evaluation, released (each cell, then the array) when it goes out of
// scope, also when evaluation raises.
#pragma once
#include "core/base/memctx.h"
#include "types/value.h"

struct Eval;

// Makes c a view of len bytes it does not own: up to 8 copied inline, longer ones referenced
// in place (the bytes must outlive the cell's use); c is not NULL afterwards.
inline void var_view(OMVar* c, const void* data, int len) {
    if (len <= 8) {
        var_set_bytes(c, data, uint32_t(len));
        return;
    }
    c->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(len);
    c->val.ptr = const_cast<void*>(data);
}

struct ScratchCells {
    OMVar* cells;
    int n;
    explicit ScratchCells(int n_) : n(n_) {
        cells = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(n > 0 ? n : 1)));
    }
    ~ScratchCells() {
        clear();
        mc_free(cells);
    }
    ScratchCells(const ScratchCells&) = delete;
    ScratchCells& operator=(const ScratchCells&) = delete;
    // Releases what every cell holds; the cells stay, NULL.
    void clear() {
        for (int i = 0; i < n; i++) var_clear(&cells[i]);
    }
    // Evaluates exprs[0..n) into the cells (in order, each cleared first).
    void eval(Eval** exprs, char* ws);
};
