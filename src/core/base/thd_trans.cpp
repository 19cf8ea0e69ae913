// thd_trans.cpp: the thread-transaction table before the transaction manager installs
// its own: nothing to link (binding works on Thd::trans alone), a transaction refused, no
// pool of control blocks (a thread then runs without one of its own).
#include "core/base/thd_trans.h"

#include "core/base/error.h"

namespace {

void no_list(TransCtl*, Thd*) {}
void refuse_begin(bool, bool) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_commit(TransCtl*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// Nothing can have begun without the manager, so there is nothing to discard.
void nothing_to_discard(TransCtl*) {}
TransCtl* no_pool() { return nullptr; }
void nothing_to_give_back(TransCtl*) {}

}  // namespace

const ThdTransOps thd_trans_ops_default = {
    no_list, no_list, refuse_begin, refuse_commit, nothing_to_discard, no_pool, nothing_to_give_back};
ThdTransOpsCell thd_trans_ops{&thd_trans_ops_default};
