// plan_wire.h: the wire form of plan sub-trees (trees of executor operators, `Scan`
// nodes) and of the key-range sets their scans carry, inside call requests: a node and
// everything below it is written by one node and rebuilt as an equivalent tree on another
// through the classes' rebuild constructors (catalog numbers in place of descriptors).
// Plan nodes and sub-links are numbered in the message's object table, so that the
// expressions inside (exec/wire/eval_wire.h, message form) refer to them by number. The codec
// only knows a byte stream; the cluster gives it one over its call messages
// (cluster/calls/plan_wire_msg.h). Design: exec/DESIGN-expressions.md ("Plan wire format") and
// exec/wire/format_plan_wire.md.
#pragma once
#include "exec/wire/eval_wire.h"

struct IKey;
struct Scan;

// Writes a key-range set: n pairs of a low and a high bound (arrays sized by the first
// low bound's part count, sql/scan_keys.h). A bound with more parts than the first low
// bound cannot be read back and is refused (ERR_RPC_PARAM_BAD). workspace: as for eval_wire_put.
void ikeys_wire_put(char* workspace, EvalWireOut& out, IKey* lows, IKey* highs, int n);
// Writes one bound; a set written as i32 n, i32 p and then its bounds pair by pair with
// ikey_wire_put has the bytes of ikeys_wire_put.
void ikey_wire_put(char* workspace, EvalWireOut& out, IKey* key);
// Reads a set and returns n. For n = 0 nothing more is read and lows and highs are left
// as they were; otherwise two zeroed arrays of n bounds of the first low bound's part
// count come from the current memory context. A bound with more parts than that, or a
// count out of range, refuses the stream (ERR_RPC_PARAM_BAD).
int ikeys_wire_get(EvalWireIn& in, IKey*& lows, IKey*& highs);

// Writes node and its sub-tree. Each node is numbered (out.obj_enter) before its fields,
// so an expression inside it can refer to it or to any node above it. Raises ERR_RPC_PARAM_BAD for
// what the format cannot carry (a node the receiver could not rebuild as the same
// operator, a comparator without a type number, more objects than the table holds, a tree
// nested too deep) and whatever its expressions raise; the message is then not to be
// sent. Nodes of other kinds (no layout) are written as their header alone.
void plan_wire_put(char* workspace, EvalWireOut& out, Scan* node);
// Whether plan_wire_put would send node and its sub-tree as the same operators, judged on
// the tree alone: every node of a layout's class with the parts it requires, and nothing
// the receiver would lose (a sub-query's stop condition or row limit, ordered aggregates
// of a plain aggregation, a sibling order). What expressions raise when they are written
// is not foreseen. The planner keeps on this node a plan whose travelling sub-links fail it.
bool plan_wire_sendable(Scan* node);
// Reads one node and its sub-tree; children and expressions are built before the node,
// which is then entered under its number (in.obj_set). Everything comes from the current
// memory context, and the operators reserve their workspace shares at the thread's
// counter (the caller resets it). A damaged or short stream, a node kind without a layout,
// an unknown aggregate or type, or a count or column out of range raises level 3.
Scan* plan_wire_get(EvalWireIn& in);
