// idxpart_calls_int.h: what the index-part calls and streams of this folder share (this
// folder only).
#pragma once
#include "core/thd.h"
#include "core/utils.h"
#include "txn/trans.h"

// Store-level operations lock the part's store in the worker's own transaction: a task
// worker that has none yet gets one for its life (read committed), as every daemon does,
// and is bound to it when it works for none.
inline void idxpart_worker_trans() {
    Thd* t = _curr_thd;
    if (!t) return;
    if (!t->own_trans) {
        t->own_trans = alloc_trans_ctl();
        t->own_trans->iso_level = 1;
    }
    if (!t->trans) bind_trans(t->own_trans);
}
