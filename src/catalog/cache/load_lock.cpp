// load_lock.cpp: the database's load lock held for one load into the catalog cache.
// A lock this holder took is given back by it, or by the failing command's callback
// when the command fails after the holder is gone.
#include "catalog/cache/load_lock.h"

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

void delay_unlock(void* data, bool) { unlock(*static_cast<uint64_t*>(data), LOCK_X); }

LoaderLock::LoaderLock(int db) : id(db_load_lock(db)), fresh(lock(id, LOCK_X, -1) != LOCK_HELD) {
    if (!fresh) return;
    auto* p = static_cast<uint64_t*>(mc_alloc(&_curr_thd->trans->mem, sizeof(uint64_t)));
    *p = id;
    on_cmd_err(delay_unlock, p);
}

LoaderLock::~LoaderLock() {
    if (fresh) unlock(id, LOCK_X);
}
