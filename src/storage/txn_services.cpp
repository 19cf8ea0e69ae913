// txn_services.cpp: the storage services that txn reaches through txn_storage_ops
// (txn/storage_seam.h): the control file, the buffer pool, the stores' control blocks,
// the spaces' checks and the mount table. init_ctl_mgr installs it, so it stands before
// the redo log or any transaction starts.
#include "txn/storage_seam.h"
#include "storage/buffer.h"
#include "storage/ctl_file.h"
#include "storage/mount.h"
#include "storage/row.h"
#include "storage/storage_init.h"
#include "storage/store.h"
#include "storage/tablespace.h"

namespace {
SRow* make_record_srow(MemCtx* ctx, Record* rec) { return make_srow(ctx, rec); }
}  // namespace

const TxnStorageOps txn_storage_ops_storage = {
    save_ctl,           flush_store_ctls, flush_buffs,        flush_all_buffs_ok, flush_all_buffs,
    free_droped_stores, check_all_spaces, db_path_to_os_path, make_record_srow,
};
