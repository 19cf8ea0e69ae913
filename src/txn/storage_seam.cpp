// storage_seam.cpp: the control file's header in memory and its lock, and the refusing
// table of storage services that stands until the storage installs its own.
#include "txn/storage_seam.h"
#include "core/base/error.h"
#include "txn/ctl_var.h"

// Keeps calls to the storage services well defined from program start, before any storage manager
// runs. Callers go through txn_storage_ops, which first points at a table whose entries all end in
// refuse(), so an early call raises ERR_NO_SUPPORT instead of jumping through a null pointer.
// Installing the storage means repointing that one pointer; callers stay unchanged.
CtlVar g_ctl_var;
// Statically initialised, so it can be locked without a setup call. It is not recursive: a thread
// holding it must not lock it again.
pthread_mutex_t ctl_op_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {
void refuse() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void save_ctl_refused() { refuse(); }
void flush_store_ctls_refused(bool) { refuse(); }
// False means "not everything was written", so no caller can take a refused flush for a completed
// one.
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
// If the raise returns, null reads as "no mount maps it": redo_file_path would then raise ERR_PATH
// too.
char* db_path_to_os_path_refused(const char*) {
    refuse();
    return nullptr;
}
SRow* make_srow_refused(MemCtx*, Record*) {
    refuse();
    return nullptr;
}
Store* get_store_refused(uint32_t) {
    refuse();
    return nullptr;
}
void save_store_ctl_refused(Store*, bool, bool) { refuse(); }
void save_store_ctl1_refused(Store*, uint64_t, bool) { refuse(); }
Buffer* latch_blk_refused(int, int, bool, bool, uint8_t**) {
    refuse();
    return nullptr;
}
void blk_changed_refused(Buffer*, uint64_t) { refuse(); }
void unlatch_blk_refused(Buffer*, int) { refuse(); }
void drop_blk_dirty_refused(int, int) { refuse(); }
// Serves both space_exists and is_undo_space, which share this signature.
bool space_refused(int) {
    refuse();
    return false;
}
int count_refused() {
    refuse();
    return 0;
}
int undo_space_id_refused(int) {
    refuse();
    return 0;
}
int64_t undo_space_blocks_refused(int) {
    refuse();
    return 0;
}
bool grow_undo_sys_space_refused(int64_t) {
    refuse();
    return false;
}
bool resize_undo_space_refused(int, int) {
    refuse();
    return false;
}
}  // namespace

// A member left out here would be a null pointer, so each new service needs its refusing entry.
const TxnStorageOps txn_storage_ops_default = {
    .save_ctl = save_ctl_refused,
    .flush_store_ctls = flush_store_ctls_refused,
    .flush_buffs = flush_buffs_refused,
    .flush_all_buffs_ok = flush_all_buffs_ok_refused,
    .flush_all_buffs = flush_all_buffs_refused,
    .free_droped_stores = free_droped_stores_refused,
    .check_all_spaces = check_all_spaces_refused,
    .db_path_to_os_path = db_path_to_os_path_refused,
    .make_srow = make_srow_refused,
    .get_store = get_store_refused,
    .save_store_ctl = save_store_ctl_refused,
    .save_store_ctl1 = save_store_ctl1_refused,
    .latch_blk = latch_blk_refused,
    .blk_changed = blk_changed_refused,
    .unlatch_blk = unlatch_blk_refused,
    .drop_blk_dirty = drop_blk_dirty_refused,
    .space_exists = space_refused,
    .is_undo_space = space_refused,
    .undo_sys_space_id = count_refused,
    .undo_space_count = count_refused,
    .undo_space_id = undo_space_id_refused,
    .undo_space_blocks = undo_space_blocks_refused,
    .grow_undo_sys_space = grow_undo_sys_space_refused,
    .resize_undo_space = resize_undo_space_refused,
};
// Constant-initialised, hence valid even during other files' static constructors.
const TxnStorageOps* txn_storage_ops = &txn_storage_ops_default;
