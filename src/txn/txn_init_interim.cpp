// txn_init_interim.cpp: the transaction services the boot calls, until the undo log,
// recovery and checkpoints exist. Initialisers
// have nothing to set up; operations a caller relies on refuse with 3/245.
#include "txn/txn_init.h"

#include "core/error.h"

// interim: the random seed of the transaction manager is not built
void init_rand_mgr() {}
