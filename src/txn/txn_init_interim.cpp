// txn_init_interim.cpp: the transaction services the boot calls, until global locks,
// the undo log, recovery and checkpoints exist. Initialisers
// have nothing to set up; operations a caller relies on refuse with 3/245.
#include "txn/txn_init.h"

#include "core/error.h"

// interim: the random seed of the transaction manager is not built
void init_rand_mgr() {}
// interim: the global lock table is not built
void init_glock_mgr(int) {}

// interim: global locks are not built; copying them from a mirror is refused
void sync_all_glocks(int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
