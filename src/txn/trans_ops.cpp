// trans_ops.cpp: helpers over the transaction operations that every error handler
// shares: the bound-thread test and the discard of a transaction whose repair failed.
#include "core/error.h"
#include "txn/trans.h"

bool trans_has_thds(TransCtl* trans) {
    pthread_mutex_t* m = &trans_op_lock[trans->lock_slot];
    pthread_mutex_lock(m);
    bool busy = trans->thds != nullptr;
    pthread_mutex_unlock(m);
    return busy;
}

void discard_trans(TransCtl* trans) {
    if (!trans) return;
    void (*steps[3])(TransCtl*) = {inactive_trans, free_trans_locks, reset_trans_ctl};
    for (auto step : steps) {
        try {
            step(trans);
        } catch (OMEx&) {
            // logged by its raise; the next step still runs
        }
    }
}
