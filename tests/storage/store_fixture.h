// store_fixture.h: what the fixtures of tests that make stores share: emptying the store
// and temporary-store tables between tests, so each test starts with an empty store table.
#pragma once
#include "storage/store.h"
#include "storage/tmp_store.h"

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
