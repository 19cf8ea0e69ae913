// trans_interim.cpp: the transaction operations before the transaction manager exists.
// Each refuses with 3/245 rather than pretend that a transaction began, committed or
// rolled back; only the operation mutexes and the bound-thread test are real.
#include "txn/trans.h"

#include "core/error.h"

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
