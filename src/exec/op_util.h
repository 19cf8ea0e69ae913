// op_util.h: what the executor's operators share: their node tags, the join types, the
// kill-flag test at the top of next, condition tests and the release of an output row.
// Design: exec/DESIGN-operators.md "Operators".
#pragma once
#include <stdint.h>

#include "nodes/nodes.h"
#include "storage/scan/scan.h"

struct Eval;
struct OMVar;

constexpr int TAG_WITH_REF = T_WithRef;
constexpr int TAG_NEST_JOIN = T_NestJoin;
constexpr int TAG_HASH_JOIN = T_HashJoin;
constexpr int TAG_INDEX_JOIN = T_IndexJoin;
constexpr int TAG_MERGE_JOIN = T_MergeJoin;
constexpr int TAG_SUB_QRY = T_SubQry;
constexpr int TAG_HASH_LINK = T_HashLink;
constexpr int TAG_INDEX_LINK = T_IndexLink;
constexpr int TAG_ORDER_BY = T_OrderBy;

enum JType : int32_t { JOIN_INNER = 0, JOIN_LEFT = 1, JOIN_FULL = 2, JOIN_RIGHT = 3 };

// The thread's kill flag, tested at the top of an operator's next: cleared; on the cancel
// request (101) the operator is stopped and (4, 1) raised; any other value is dropped.
void op_check_kill(Scan* op, char* ws);
// The kill flag inside the loops of a begin that reads its whole input (and of the work
// after it): cleared; the cancel request raises (4, 1), and the caller's error path stops
// the operator. Any other value is dropped.
void op_build_check_kill();
// An INTEGER (4-byte) value into a cell.
void op_set_i4(OMVar* c, int32_t v);
// Whether the condition is TRUE (a null condition is). FALSE, NULL and UNKNOWN are not.
bool op_cond_true(Eval* cond, char* ws);
// A constant condition (927) that is not TRUE: the operator has no rows.
bool op_const_not_true(Eval* cond, char* ws);
// The end of an operator's rows: every output cell released and NULL.
inline int op_end(Scan* op, char* ws) {
    scan_clear_row(op, ws);
    return 0;
}
// A returned row: the output expressions into the output cells.
inline int op_row(Scan* op, char* ws) {
    op->eval_targets(ws);
    return 1;
}
