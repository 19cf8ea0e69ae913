// sub_lk.h: SubLk, the sub-query predicate node (922) of an executable expression tree:
// EXISTS, NOT EXISTS, UNIQUE, IN, NOT IN, op ANY/SOME/ALL, comparisons with single-row
// sub-queries, and scalar and row sub-queries, in nine evaluation modes. Every mode gives
// the answer of three-valued logic for the same data. Design: exec/DESIGN-operators.md
// "Sub-query predicates".
#pragma once
#include <stdint.h>

#include "nodes/eval_nodes.h"
#include "storage/sort/sort.h"  // SortCmpFn

struct MemCtx;
struct OMVar;
struct Scan;
struct SRow;

enum SubLkT : int32_t {
    SUBLK_EXISTS = 0,
    SUBLK_EXISTS_ONE = 1,
    SUBLK_NOT_EXISTS = 2,
    SUBLK_ALL = 3,
    SUBLK_ANY = 4,
    SUBLK_COMPARE = 5,
    SUBLK_ROW = 6,
    SUBLK_EXPR = 7,
    SUBLK_UNIQUE = 8,
    SUBLK_MATCH = 9,
};
enum ROp : int32_t { ROP_NONE = 0, ROP_EQ, ROP_GT, ROP_LT, ROP_GE, ROP_LE, ROP_NE };
enum LkMode : int32_t {
    LKMODE_PLAIN = 0,
    LKMODE_MIN = 1,
    LKMODE_MAX = 2,
    LKMODE_ONE_ROW = 3,
    LKMODE_ALL_EQ = 4,
    LKMODE_ANY_NE = 5,
    LKMODE_HASH = 6,
    LKMODE_PROBE = 7,
    LKMODE_MEMO = 8,
};

struct SubLk : Eval {
    int32_t kind;
    int32_t op;
    int32_t key_num;   // modes 7, 8: correlation keys; mode 6: hashed columns (= left count)
    Eval** key_exprs;  // modes 7, 8: over the enclosing query's row
    Eval* residual;    // mode 7: a condition of the sub-query other than the key equalities
    bool correlated;
    bool count_zero;  // a NULL scalar result is the BIGINT 0 (COUNT)
    bool match_unique;
    uint8_t match_type;
    int32_t mode;
    int32_t col_ref_num;
    int32_t left_num;
    int32_t right_num;
    Scan* plan;          // null: the sub-query is one row of the right expressions
    int32_t* positions;  // left i is compared with column positions[i] of a sub-query row
    Eval** lefts;
    Eval** rights;        // over the plan's output row
    SortCmpFn* cmps;      // one per left value: (left, right)
    SortCmpFn* key_cmps;  // modes 7, 8: (stored, key)
    int32_t state_off;

    // Evaluates the predicate into the cell (compute_expr's entry for 922).
    void eval(char* ws, OMVar* result);
    // Releases the execution's table and work memory; the next evaluation computes again.
    void pause(char* ws);
};

// Makes the node and reserves its state at the thread's workspace counter; positions are
// 0, 1, 2, ... and key_num is the left count until the planner changes them.
SubLk* make_sublink(MemCtx* ctx, int kind, int op, Eval** lefts, Eval** rights, SortCmpFn* cmps, int left_num,
                    int right_num, Scan* plan, bool correlated, int match_type, int mode);
