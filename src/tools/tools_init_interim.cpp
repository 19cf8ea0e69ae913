// tools_init_interim.cpp: the change-capture services the boot calls, until change
// capture exists. Initialisers have nothing to set up; operations a
// caller relies on refuse with 3/245.
#include "tools/tools_init.h"

#include <stdlib.h>

#include "tools/modi_item.h"

#include "core/error.h"

int modi_gather_num = 0;
ModiGatherNode* modi_gather_tab = nullptr;

// interim: modify logs are not built; no change is captured yet
void open_modify_logs() {}
// interim: modify logs are not built; there is no segment to advance
void modi_inc_segment() {}
// interim: copying modify logs between gathering nodes is not built
void sync_modify_logs() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

BinMem* modi_mem = nullptr;
volatile bool modi_srv_started = false;
// interim: the gather side's memory is not made yet; items come from the heap
ModiData* modi_alloc_item(int32_t dat_len) {
    return static_cast<ModiData*>(calloc(1, sizeof(ModiData) + size_t(dat_len)));
}
void modi_free_item(ModiData* item) { free(item); }
// interim: the partition writers are not built; a committed item is dropped
void modi_log_write_item(ModiData* item) { modi_free_item(item); }
// interim: modify logs are not built
ModiLog* get_modify_log(int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
