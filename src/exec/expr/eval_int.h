// eval_int.h: cell operations shared by the interpreter's files (not for other folders):
// reference copy, move, release of temporaries and the truth value of a cell. A
// temporary is 24 zero bytes on the stack; releasing one frees only what it owns.
// Design: exec/DESIGN-expressions.md ("Executable expressions").
#pragma once
#include "exec/expr/eval.h"
#include "exec/expr/eval_cell.h"


// Drops an object value the cell owns (not one living in its own buffer, which stays).
void eval_drop_owned_obj(OMVar* c);

// dst refers to src's data: it takes src's length word and value slot, keeps its own
// buffer and capacity, and owns nothing of src.
inline void eval_ref_copy(OMVar* dst, const OMVar* src) {
    if (dst->buf_word & VAR_OWNS_OBJ) eval_drop_owned_obj(dst);
    dst->len_word = src->len_word;
    dst->val = src->val;
}

// Every field of the temporary passes to dst (what dst owned is released first); the
// temporary is left a view without buffer or ownership.
inline void eval_move(OMVar* tmp, OMVar* dst) {
    eval_release(dst);
    *dst = *tmp;
    tmp->own_buf = nullptr;
    tmp->buf_word &= ~(VAR_CAP_MASK | VAR_OWNS_OBJ);
}

// Truth value for the logical operators: 1 TRUE, 0 FALSE, -1 UNKNOWN. A NULL cell (a NULL
// BOOLEAN value) is UNKNOWN here, so NOT, AND and OR keep three-valued logic for it.
inline int eval_truth3(const OMVar* c) {
    if (c->len_word & VAR_NOTNULL) {
        int8_t b = static_cast<int8_t>(c->val.b[0]);
        return b > 0 ? 1 : (b == 0 ? 0 : -1);
    }
    return -1;
}

inline void eval_set_truth3(OMVar* r, int t) { var_set_bool(r, t < 0 ? BOOL_UNKNOWN : t); }

// Data pointer handed to raw comparators: null for a NULL cell (sorted after every value).
inline const void* eval_cmp_data(const OMVar* c) { return var_is_null(c) ? nullptr : var_data(c); }


// A NUMERIC comparison of MOD over integers (converted to a NUMERIC precision or not) with
// a NUMERIC constant, computed in 64 bits: false, with nothing evaluated, for any other
// operator or shape, which then takes the general path.
bool eval_mod_compare(EvalOper* o, OMVar* result, char* workspace);

// Kinds evaluated outside the hot dispatch (cold paths of compute_expr).
void eval_user_funcall(EvalFuncall* f, OMVar* result, char* workspace);
void eval_builtin_funcall(EvalFuncall* f, OMVar* result, char* workspace);
void eval_constructor(EvalConstructor* c, OMVar* result, char* workspace);
void eval_udt_val(EvalUdtVal* u, OMVar* result, char* workspace);
void eval_in(EvalIn* in, OMVar* result, char* workspace);
void eval_least(EvalLeast* l, OMVar* result, char* workspace, bool greatest);
