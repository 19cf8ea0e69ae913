// scratch_cells.h: ScratchCells, a row of zeroed value cells from the current memory
// context for an operator's per-row evaluation, released (each cell, then the array) when it
// goes out of scope, also when evaluation raises.
#pragma once
#include "core/memctx.h"
#include "types/value.h"

struct Eval;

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
