// tools_init.h: the backup and change-capture services the boot calls: backup
// bookkeeping, the change sender, the modify-log write lock and the modify logs of a
// gathering node. Design: tools/README.md.
#pragma once
#include <stdint.h>

// The gathering nodes' table is the cluster's (cluster/membership/cluster_setup.h).

void init_backup_info();
// Points the cluster's tools seam (cluster/services/tools_ops.h) at change capture's part of a
// node's death and at the backup containers. Called once by the boot, before the
// transport starts.
void install_tools_ops();
void init_modi_sender();
void init_modi_wlock_mgr();  // starts its thread
void init_modi_log_hash_tab(int buckets);
void open_modify_logs();  // starts the modify-log threads
void modi_inc_segment();
void sync_modify_logs();  // copies the logs from the other gatherers
