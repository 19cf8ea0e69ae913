// trans_ops.cpp: helpers over the transaction operations that every error handler
// shares: the bound-thread test and the discard of a transaction whose repair failed; the
// table through which core reaches them (and a thread's own block at its start and end);
// and the transaction facts the
// system-information routines read.
#include "core/base/error.h"
#include "core/mutex_guard.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "types/seams/trans_facts.h"

namespace {
int64_t trans_id_of(const TransCtl* trans) { return trans->id; }

// A thread's own block: read committed, as every internal thread works.
TransCtl* take_own_trans() {
    TransCtl* c = alloc_trans_ctl();
    c->iso_level = 1;
    return c;
}

void give_back_own_trans(TransCtl* c) {
    if (!c) return;
    // A thread that ends inside a transaction must not leave it standing in the table:
    // the pooled block would hold the oldest active id (and the redo it needs) for good.
    if (c->active) inactive_trans(c);
    release_trans_ctl(c);
}
}  // namespace

const TransFactOps trans_fact_ops_txn = {trans_id_of};

bool trans_has_thds(TransCtl* trans) {
    MutexGuard guard(trans_op_mutex(trans));
    return trans->thds != nullptr;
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

// Each entry goes through trans_ops at the time of the call, so a test that points
// trans_ops at a recording table sees core's calls too.
const ThdTransOps trans_thd_ops = {trans_link_thd, trans_unlink_thd, begin_trans,        commit_trans,
                                   discard_trans,  take_own_trans,   give_back_own_trans};
