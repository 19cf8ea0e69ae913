// dup_eval.h: a deep copy of an executable expression tree into another memory context,
// so that a tree read once can be handed to several ejectors that each free their own
// memory as a whole. Design: exec/DESIGN-expressions.md "Expression copies".
#pragma once

struct Eval;
struct MemCtx;

// The copy of e in mem: every node, argument array, WHEN entry, IN bucket and value
// buffer the tree reaches is new in mem; type numbers, column numbers, routine and
// compare-function pointers and operator descriptors are copied as they are (they live
// for the life of the server). Constants follow the value copy rule (an object value
// cloned and owned, data above 8 bytes in a buffer of its exact length, else inline).
// Null gives null. The kinds a scan request carries are copied: columns of the current
// row, key row and trigger rows, other steps' row columns, calls, casts, operators, the
// boolean and comparison forms, CASE, NVL and IF, constants, IN lists (each constant
// filed again in the bucket of its hash), multi-value IN and the bit tests, with the
// scalar-only pseudo columns and SYS_CONNECT_BY_PATH with its separator. The other kinds (scan rows, cursors, sub-queries,
// parameters, ROWNUM, object members and constructors) are refused
// (ERR_NO_SUPPORT): a copy that dropped or shared them could evaluate differently from its source
// or point back into the source's memory.
// Raises ERR_MEM_ALLOC at level 9 when an allocation fails. The source is only read.
Eval* dup_eval(MemCtx* mem, const Eval* e);
