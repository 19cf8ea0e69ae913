// vm_txn.cpp: the transaction instructions of compiled routines. COMMIT and ROLLBACK leave
// a fresh transaction open, so the statements after them inside the routine run in one.
#include "pl/vm/vm_txn.h"

#include "core/base/error.h"
#include "core/base/thd.h"
#include "pl/vm/opcodes.h"
#include "txn/trans.h"

static const PlTxnOps pl_txn_ops_default = {rollback_trans, begin_autonomous_trans, pop_autonomous_trans};
const PlTxnOps* pl_txn_ops = &pl_txn_ops_default;

bool vm_txn_op(Thd* t, const uint32_t* w, const char* data, uint8_t run_in_func) {
    uint32_t op = w[0];
    if (op >= OP_TRANS_BEGIN && op <= OP_TRANS_SAVEPOINT && t->trig_depth > 0) {
        set_error(ERR_LVL_ERROR, ERR_TRIG_NO_DDL);
        return false;
    }
    // savepoint names are data entries: length word, then the text with its terminator
    const char* name = (op == OP_TRANS_RB_TO || op == OP_TRANS_SAVEPOINT) ? data + w[1] + 4 : nullptr;
    switch (op) {
    case OP_TRANS_BEGIN: begin_trans(false, false); break;
    case OP_TRANS_ABORT:
        pl_txn_ops->rollback(t->trans);
        begin_trans(false, false);
        break;
    case OP_TRANS_COMMIT:
        commit_trans(t->trans);
        begin_trans(false, false);
        break;
    case OP_TRANS_RB_TO: rollback_trans_to(name); break;
    case OP_TRANS_SAVEPOINT: create_savepoint(name); break;
    case OP_ATRAN_BEGIN:
        // the autonomous body may change data, as a procedure would
        t->in_func = 0;
        pl_txn_ops->begin_autonomous();
        break;
    case OP_ATRAN_POP:
        t->in_func = run_in_func;
        (void)pl_txn_ops->pop_autonomous();
        break;
    default: break;
    }
    return true;
}

void vm_txn_abandon_autonomous(Thd* t) {
    ErrSlot err;
    err.save(t);
    try {
        pl_txn_ops->rollback(t->trans);
        (void)pl_txn_ops->pop_autonomous();
    } catch (OMEx&) {
        // the error that left the routine is the one its caller must see
    }
    err.restore(t);
}
