// trans_pool.cpp: the session manager's calls into the transaction table: a session's
// control block comes from the table's pool and goes back to it at teardown; a kill marks
// the session's root transaction (its threads stopped, its participants' proxies ended, it
// is aborted). Design: txn/README.md (Transactions).
#include "core/mutex_guard.h"
#include "txn/trans.h"
#include "txn/trans/trans_proxy.h"

namespace {
TransCtl* p_take() {
    TransCtl* t = alloc_trans_ctl();
    t->iso_level = 1;  // a session starts at read committed
    return t;
}
void p_return(TransCtl* t) {
    if (t) release_trans_ctl(t);
}
void p_kill(TransCtl* t) {
    if (t) kill_root_trans_ctl(t);
}
bool p_autonomous(TransCtl* t) {
    if (!t) return false;
    MutexGuard guard(trans_op_mutex(t));
    return t->inner != nullptr;
}
}  // namespace

static const TransPoolOps trans_pool_ops_default = {p_take, p_return, p_kill, p_autonomous};
const TransPoolOps* trans_pool_ops = &trans_pool_ops_default;
