// eval_cell.h: what the interpreter's cell handling offers its neighbours that build
// executable trees (the wire form): releasing a temporary cell, and the integer-BETWEEN
// form of a built-in routine. Design: exec/DESIGN-expressions.md ("Executable expressions").
#pragma once
#include <stdint.h>

#include "types/value.h"

// Frees what a cell owns (an object value, its own buffer) and forgets it.
void eval_release_slow(OMVar* c);

inline void eval_release(OMVar* c) {
    if (c->own_buf || (c->buf_word & VAR_OWNS_OBJ)) eval_release_slow(c);
}

// EvalFuncall::int_between of a built-in routine (a Method): 0 unless it is an integer BETWEEN.
uint8_t eval_int_between_form(const void* method);
