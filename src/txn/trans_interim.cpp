// trans_interim.cpp: the transaction operations before the transaction manager exists.
// Each refuses with 3/245 rather than pretend that a transaction began, committed or
// rolled back; only the operation mutexes and the bound-thread test are real.
#include "txn/trans.h"

#include <stdlib.h>
#include <string.h>

#include "core/error.h"
#include "core/mutex_guard.h"

pthread_mutex_t trans_op_lock[TRANS_OP_LOCKS] = {};

namespace {
struct InitLocks {
    InitLocks() {
        for (auto& m : trans_op_lock) pthread_mutex_init(&m, nullptr);
    }
} init_locks;

[[noreturn]] void refuse() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
// interim: the transaction manager (begin, commit, abort, savepoints, command rollback,
// locks, the active set) is not built
void t_begin(bool, bool) { refuse(); }
void t_commit(TransCtl*) { refuse(); }
void t_abort(TransCtl*) { refuse(); }
void t_rollback_to(const char*) { refuse(); }
void t_savepoint(const char*) { refuse(); }
void t_rollback_cmd(int) { refuse(); }
void t_free_locks(TransCtl*) { refuse(); }
// interim: no command registers on-error callbacks before the transaction manager exists
void t_on_cmd_err() {}
void t_inactive(TransCtl*) { refuse(); }
void t_reset(TransCtl*) { refuse(); }
void t_begin_cmd(bool) { refuse(); }
void t_end_cmd() { refuse(); }
}  // namespace

const TransOps trans_ops_default = {t_begin,      t_commit,     t_abort,    t_rollback_to, t_savepoint, t_rollback_cmd,
                                    t_free_locks, t_on_cmd_err, t_inactive, t_reset,       t_begin_cmd, t_end_cmd};
const TransOps* trans_ops = &trans_ops_default;

namespace {
// The free blocks of the session pool (guarded by: pool_mutex); blocks are never freed.
pthread_mutex_t pool_mutex = PTHREAD_MUTEX_INITIALIZER;
struct FreeBlock {
    TransCtl ctl;
    FreeBlock* next;
};
FreeBlock* free_blocks = nullptr;

// interim: a plain pool of zeroed blocks; lock owners, undo and isolation levels wait for
// the transaction manager
TransCtl* p_take() {
    MutexGuard guard(&pool_mutex);
    FreeBlock* b = free_blocks;
    if (b) free_blocks = b->next;
    guard.unlock();
    if (!b) b = static_cast<FreeBlock*>(calloc(1, sizeof(FreeBlock)));
    if (!b) om_raise2(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    memset(&b->ctl, 0, sizeof b->ctl);
    return &b->ctl;
}
void p_return(TransCtl* t) {
    if (!t) return;
    auto* b = reinterpret_cast<FreeBlock*>(t);
    MutexGuard guard(&pool_mutex);
    b->next = free_blocks;
    free_blocks = b;
}
// interim: only the killed mark; stopping the transaction's threads and aborting it wait
// for the transaction manager (the request handler aborts a killed request at its next
// check)
void p_kill(TransCtl* t) {
    if (!t) return;
    MutexGuard guard(&trans_op_lock[t->lock_slot]);
    t->killed = 1;
}
// interim: no autonomous transaction can run before the transaction manager exists
bool p_autonomous(TransCtl*) { return false; }
}  // namespace

const TransPoolOps trans_pool_ops_default = {p_take, p_return, p_kill, p_autonomous};
const TransPoolOps* trans_pool_ops = &trans_pool_ops_default;
