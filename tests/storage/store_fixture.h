// store_fixture.h: what the fixtures of tests that make stores share: emptying the store
// and temporary-store tables between tests, so each test starts with an empty store table,
// and a transaction of the test's own thread.
#pragma once
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "core/base/thd.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "txn/txn_init.h"

// Empties the store and temporary-store tables (their batches are left to cata_mem).
inline void reset_store_tables() {
    for (auto& b : store_batch_tab) b.store(nullptr);
    store_batch_num = 0;
    for (auto& b : tmp_grp_tab) b.store(nullptr);
    tmp_grp_num = 0;
    free_queue = 0;
    major_num = store_num = 0;
    free_store_num = droped_store_num = delay_drop_num = 0;
}

// The lock and transaction tables of a fresh test, and the calling thread bound to a
// transaction of its own (READ COMMITTED), which it returns.
inline TransCtl* begin_test_trans() {
    init_spins();
    init_lock_mgr(1024);
    init_trans_mgr(8192);
    thd_trans_ops = &trans_thd_ops;
    TransCtl* own = alloc_trans_ctl();
    own->iso_level = 1;
    _curr_thd->own_trans = own;
    bind_trans(own);
    return own;
}
// Ends what begin_test_trans began: the transaction cleaned and released, the thread
// unbound.
inline void end_test_trans(TransCtl* own) {
    clean_trans(own);
    bind_trans(nullptr);
    release_trans_ctl(own);
    _curr_thd->own_trans = nullptr;
    thd_trans_ops = &thd_trans_ops_default;
}
