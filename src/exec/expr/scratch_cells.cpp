// scratch_cells.cpp: per-row evaluation into an operator's scratch cells.
#include "exec/expr/scratch_cells.h"

#include "exec/expr/eval.h"

void ScratchCells::eval(Eval** exprs, char* ws) {
    for (int i = 0; i < n; i++) {
        var_clear(&cells[i]);
        compute_expr(exprs[i], &cells[i], ws);
    }
}
