// storage_seam.cpp: the control file's header in memory and its lock, and the refusing
// table of storage services that stands until the storage installs its own.
#include "txn/storage_seam.h"
#include "core/error.h"
#include "txn/ctl_var.h"

CtlVar g_ctl_var;
pthread_mutex_t ctl_op_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {
void refuse() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void save_ctl_refused() { refuse(); }
void flush_store_ctls_refused(bool) { refuse(); }
bool flush_buffs_refused(uint32_t) {
    refuse();
    return false;
}
bool flush_all_buffs_ok_refused() {
    refuse();
    return false;
}
void flush_all_buffs_refused() { refuse(); }
void free_droped_stores_refused(uint32_t, bool) { refuse(); }
void check_all_spaces_refused() { refuse(); }
char* db_path_to_os_path_refused(const char*) {
    refuse();
    return nullptr;
}
SRow* make_srow_refused(MemCtx*, Record*) {
    refuse();
    return nullptr;
}
}  // namespace

const TxnStorageOps txn_storage_ops_default = {
    save_ctl_refused,           flush_store_ctls_refused,   flush_buffs_refused,
    flush_all_buffs_ok_refused, flush_all_buffs_refused,    free_droped_stores_refused,
    check_all_spaces_refused,   db_path_to_os_path_refused, make_srow_refused,
};
const TxnStorageOps* txn_storage_ops = &txn_storage_ops_default;
