// dml_lockref.h: the lock references of kept plans, the object locks of one run of them
// and the stored routines a plan calls. The dispatcher (exec_dml), the cursors, the
// prepared statements and the procedural machine ask them; the walk of the plan is one
// for all (dml_lockref.cpp). Design: stmt/dml/DESIGN-dml.md "DML execution".
#pragma once

struct DMLNode;
struct Scan;

// Kept plans hold one reference on the object lock (IX) of every table they read or
// write, or a use count on a session temporary table, until they let go. The walk visits
// every operator input and the sub-queries held in expressions.
void inc_lock_ref(DMLNode* plan);
void dec_lock_ref(DMLNode* plan);
void inc_lock_ref(Scan* op);
void dec_lock_ref(Scan* op);
// One run of a kept plan: the same tables' object locks in IX, held as any lock of the
// transaction (session temporary tables have none).
void lock_dml_objs(DMLNode* plan);
// The stored routines a plan about to be kept calls, recorded in the plan (routines,
// n_routines, in plan_mem). False when a call cannot be followed across DDL (a member of
// an object type, a routine of the statement itself, one still being compiled): such a
// plan must not be kept.
bool note_plan_routines(DMLNode* plan);
// Before a run of a kept plan: takes the shared object lock of every routine it calls
// (held by the transaction) and tells whether each is still the copy the plan was made
// against; false when one was replaced, recompiled or dropped since (plan it again).
// Raises 902 when a lock is refused.
bool plan_routines_current(const DMLNode* plan);
// Whether running the plan may run SQL of its own while its scans are open: its
// expressions call a stored routine (worked out once and kept in the plan), or a target
// it changes has an enabled trigger of the statement's event (looked up at every call).
bool plan_runs_routines(DMLNode* plan);
