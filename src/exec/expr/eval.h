// eval.h: the interpreter of the executable expression tree, compute_expr. The records
// it runs are nodes (nodes/eval_nodes.h) and the planner makes them (sql/make_eval.h); a
// tree never changes while it runs, per-execution values live in the plan's workspace.
// Design: exec/DESIGN-expressions.md ("Executable expressions").
#pragma once
#include "nodes/eval_nodes.h"

// Evaluates node for the calling thread's current state into result, which the caller
// owns: zeroed, or holding a value it no longer needs (a kind may keep fields it does not
// set). Column and constant values are handed on by reference. workspace is the plan's
// per-execution area (null for trees that read no operator state). Truth values are
// BOOLEAN cells whose first byte is 1, 0 or 0xFF (UNKNOWN). Raises what the operators,
// routines and reads raise; the result is then unspecified.
void compute_expr(Eval* node, OMVar* result, char* workspace);
// EVAL_IF and EVAL_VIN (called by compute_expr).
void compute_if(IfNode* node, OMVar* result, char* workspace);
void compute_expr_vin(VInNode* node, OMVar* result, char* workspace);
// EVAL_PARAM: the statement's parameter by name, else by number; converted to the node's
// type. Raises ERR_PARAM_NOT_PASSED, ERR_PARAM_NUM_NOT_PASSED or ERR_TYPE_CONVER. Also
// used to send a parameter's current value.
void get_param_data(ParamVal* node, OMVar* result);
