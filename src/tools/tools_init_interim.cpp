// tools_init_interim.cpp: the change-capture services the boot calls, until change
// capture exists. Initialisers have nothing to set up; operations a
// caller relies on refuse with 3/245.
#include "tools/tools_init.h"


#include "core/error.h"

int modi_gather_num = 0;
ModiGatherNode* modi_gather_tab = nullptr;

// interim: copying modify logs between gathering nodes is not built
void sync_modify_logs() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
