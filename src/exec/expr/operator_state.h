// operator_state.h: what expression reads need of the executor's operators: the start of
// an operator's run-time state in the per-execution workspace, a sub-link's current result
// row and an ejector's row counter. Reached through exec_state_ops, whose default reads the
// operators' own fields, so tests can stand in an operator; and how a sub-link node is
// evaluated. Both tables are filled in exec/init/operator_state.cpp. Design: exec/README.md.
#pragma once
#include <stdint.h>

#include "storage/scan/scan.h"  // Scan, ScanState

struct DataEj;
struct Eval;
struct OMVar;
struct SRow;
struct SubLk;

// The start of a sub-link's run-time state: its second word is the current result row.
struct SubLkState {
    uint64_t word0;
    SRow* row;  // packed row, null when there is none
};

struct ExecStateOps {
    int (*scan_state_off)(Scan* scan);     // the operator's i32 workspace offset
    int (*sublk_state_off)(SubLk* sublk);  // the sub-link's i32 workspace offset
    uint32_t (*ej_row_count)(DataEj* ej);  // the ejector's 32-bit row counter
};
extern const ExecStateOps* exec_state_ops;
extern const ExecStateOps exec_state_ops_default;

// Read for every scan column of every row: the operators' own offset without the call
// unless a test stands in for them.
inline int scan_state_off(Scan* scan) {
    return exec_state_ops == &exec_state_ops_default ? scan->state_off : exec_state_ops->scan_state_off(scan);
}
inline int sublk_state_off(SubLk* sublk) { return exec_state_ops->sublk_state_off(sublk); }
inline uint32_t ej_row_count(DataEj* ej) { return exec_state_ops->ej_row_count(ej); }

// The evaluation of a sub-link node (EVAL_SUBLINK): the sub-link operators sit above the
// interpreter, which reaches them through this table.
struct SubLinkOps {
    void (*eval)(Eval* sublink, char* ws, OMVar* result);  // a SubLk node
};
extern const SubLinkOps* sublink_ops;
extern const SubLinkOps sublink_ops_default;
