// tools_init_interim.cpp: the table of gathering nodes, which the cluster's join fills
// (the boot fills it with this node alone on a single server).
#include "tools/tools_init.h"

int modi_gather_num = 0;
ModiGatherNode* modi_gather_tab = nullptr;
