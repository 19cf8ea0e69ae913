// tools_init.h: the backup and change-capture services the boot calls: backup
// bookkeeping, the change sender, the modify-log write lock and the modify logs of a
// gathering node. Design: tools/README.md.
#pragma once
#include <stdint.h>

// One node that gathers change logs.
struct ModiGatherNode {
    int node;        // node id
    uint8_t active;  // gathering now
};
extern int modi_gather_num;              // gathering nodes
extern ModiGatherNode* modi_gather_tab;  // modi_gather_num entries (g_mem)

void init_backup_info();
void init_modi_sender();
void init_modi_wlock_mgr();  // starts its thread
void init_modi_log_hash_tab(int buckets);
void open_modify_logs();  // starts the modify-log threads
void modi_inc_segment();
void sync_modify_logs();  // copies the logs from the other gatherers
