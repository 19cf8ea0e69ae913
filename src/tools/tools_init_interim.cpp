// tools_init_interim.cpp: the change-capture services the boot calls, until change
// capture exists. Initialisers have nothing to set up; operations a
// caller relies on refuse with 3/245.
#include "tools/tools_init.h"


#include "core/error.h"

int modi_gather_num = 0;
ModiGatherNode* modi_gather_tab = nullptr;

// interim: the change sender is not built
void init_modi_sender() {}
// interim: the modify-log write lock and its thread are not built
void init_modi_wlock_mgr() {}
// interim: the modify-log hash table is not built
void init_modi_log_hash_tab(int) {}
// interim: copying modify logs between gathering nodes is not built
void sync_modify_logs() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
