// vm_txn.h: the transaction instructions of compiled routines (COMMIT, ROLLBACK, ROLLBACK
// TO, SAVEPOINT, BEGIN, and the bracket of an autonomous routine), called by the
// interpreter's loop; and the transaction operations they use that the transaction
// manager's table (txn/trans.h trans_ops) does not cover, as a table tests can replace.
#pragma once
#include <stdint.h>

struct Thd;
struct TransCtl;

struct PlTxnOps {
    void (*rollback)(TransCtl* trans);  // undoes the work of trans; it stays active
    void (*begin_autonomous)();         // a new transaction nested in the current one
    bool (*pop_autonomous)();           // commits and ends it; false when none is current
};
extern const PlTxnOps* pl_txn_ops;

// Runs the transaction instruction op (TRANS_BEGIN ... TRANS_SAVEPOINT, ATRAN_BEGIN,
// ATRAN_POP) whose words start at w; data is the routine's data area (savepoint names),
// run_in_func the in-function flag of the running routine. False after recording ERR_TRIG_NO_DDL
// when a trigger runs on the thread (transaction control is refused there); errors of the
// transaction operations themselves are thrown past the routine's handlers.
bool vm_txn_op(Thd* t, const uint32_t* w, const char* data, uint8_t run_in_func);

// An autonomous transaction that the routine leaving by an error had begun: its work is
// undone and it is ended, so that the caller goes on in its own transaction. Never throws.
void vm_txn_abandon_autonomous(Thd* t);
