// txn_init_interim.cpp: the transaction services the boot calls, until
// proxies, kills, the undo log, recovery and checkpoints exist. Initialisers
// have nothing to set up; operations a caller relies on refuse with 3/245.
#include "txn/txn_init.h"

#include "core/error.h"

// interim: the random seed of the transaction manager is not built
void init_rand_mgr() {}
// interim: remote-transaction proxies are not built; no proxy thread is started
void init_trans_proxy(int, int) {}

// interim: killing transactions comes with the cluster work; a kill is refused
void kill_old_trans(int64_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
