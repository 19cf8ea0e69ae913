// storage_init.h: the storage services the boot and shutdown sequences, the event centre
// and the SGA pool call: the managers' initialisers, opening or creating the instance's
// spaces and stores, and the handlers of media faults. Design: storage/README.md.
#pragma once
#include <stdint.h>

// --- managers (boot phase 2; they need only the settings)
void init_space_mgr();
void init_buff_mgr(int megabytes);   // "data_buff_mem"
void init_lbuff_mgr(int megabytes);  // "swap_buff_mem"
void init_buff_io();
void init_datafile_mgr();
void init_sys_cooperation();
void init_gstore_mgr();
void init_tmp_gstore_mgr();
void init_tmp_store_mgr();
// Registers the appliers of this folder's redo items with recovery (boot, once).
void reg_storage_redo_appliers();
// The storage services txn calls (txn/storage_seam.h); init_ctl_mgr installs them.
struct TxnStorageOps;
extern const TxnStorageOps txn_storage_ops_storage;

// --- the instance on disk (boot phase 4 and 5)
void open_all_tablespace();
void load_stores();
void sys_load_all_gstores();
void statistics_store_num();
void init_stores();
void sys_init_gstores();
// Finds or creates the overflow stores (one per data space) and the temporary ones.
void init_ov_mgr();
void flush_all_buffs();
// Moves the delayed stores whose minute has come (all when forced) to the dropped list.
void drop_delay_stores(bool force);
// Frees the dropped stores whose drop checkpoint number is below chk_no (unsigned), all
// when forced; overflow blocks are freed by a task (at once when forced).
void free_droped_stores(uint32_t chk_no, bool force);
// Registers the task that frees overflow blocks of freed stores (boot, once).
void init_store_drop();
void mount_all_gstores();
void drop_noused_stores();
// Copies the global stores of this node's groups from the mirror (mode 1 starting,
// 2 joining a running cluster).
void sync_all_gstores(int mirror, int mode);

// --- shutdown
void stop_store_maint();
void stop_buff_thds();
void stop_wb_thds();

// --- media faults, handled by the system maintainer (core event centre)
// Marks a whole tablespace failed.
void on_space_error_batch(int space, int64_t block);
// Handles one bad block of a tablespace.
void on_block_error(int space, int64_t block);

// One block taken back from the buffer pool for the SGA pool (sharing on), or null.
void* shrink_buff_mem();

// The free-store position of a master group in this node's global-store registry.
uint64_t get_free_gstore_lsn(int group);
