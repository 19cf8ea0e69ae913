// storage_init_interim.cpp: the storage services the boot calls, until the buffer pool,
// the space manager and the stores exist. Initialisers have nothing to set up yet;
// operations whose result a caller relies on refuse with 3/245.
#include "storage/storage_init.h"

#include "core/error.h"

// interim: the data-file manager's start-up (open-file table) is not built
void init_datafile_mgr() {}
