// txn_services.cpp: the storage services that txn reaches through txn_storage_ops
// (txn/storage_seam.h): the control file, the buffer pool, the stores' records and
// control blocks, the spaces' checks, the undo spaces and the mount table. init_ctl_mgr
// installs it, so it stands before the redo log, the undo spaces or any transaction starts.
#include "txn/storage_seam.h"
#include "core/mutex_guard.h"
#include "storage/buffer/buffer.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/file/mount.h"
#include "storage/block/row.h"
#include "storage/storage_init.h"
#include "storage/store/store.h"
#include "storage/space/tablespace.h"

namespace {
SRow* make_record_srow(MemCtx* ctx, Record* rec) { return make_srow(ctx, rec); }

// Turns the two flags into buffer-pool arguments independently: exclusive picks the X or S latch,
// fresh adds BUF_NEW_BLK. A non-null result is latched and goes back through unlatch_blk.
Buffer* latch_blk(int space, int blk, bool exclusive, bool fresh, uint8_t** page) {
    Buffer* b = lock_space_buff(space, blk, exclusive ? BUF_LATCH_X : BUF_LATCH_S, fresh ? BUF_NEW_BLK : 0);
    *page = b ? reinterpret_cast<uint8_t*>(b->block) : nullptr;
    return b;
}
void blk_changed(Buffer* b, uint64_t xpos) { buff_changed(b, xpos); }
void unlatch_blk(Buffer* b, int priority) { unlock_buff(b, priority, false); }
void drop_blk_dirty(int space, int blk) { clr_buff_dirty(space, blk); }

// Bounds the id before indexing all_spaces: 1 to 1023 reach the array, while 0, negatives and 1024
// give null, the same answer as an empty slot.
Tablespace* space_of(int space) { return space > 0 && space < MAX_SPACE_NUM ? all_spaces[space] : nullptr; }
bool space_exists(int space) { return space_of(space) != nullptr; }
bool is_undo_space(int space) {
    Tablespace* ts = space_of(space);
    return ts && ts->kind == SPACE_UNDO;
}
int undo_sys_space_id() { return undo_sys_id; }
int undo_space_count() { return undo_space_num; }
// The index is not checked here: i must name a filled slot of undo_spaces, or the dereference
// fails.
int undo_space_id(int i) { return undo_spaces[i]->id; }
// Adds up the blocks of the whole file chain in 64 bits; a space without files counts 0.
int64_t space_blocks(const Tablespace* ts) {
    int64_t n = 0;
    for (DataFile* f = ts->files; f; f = f->next) n += f->blk_num;
    return n;
}
int64_t undo_space_blocks(int i) { return space_blocks(undo_spaces[i]); }
// Grows to at least n_blocks, not exactly. The mutex covers both counting and appending, so the
// file chain is measured and extended under one hold.
bool grow_undo_sys_space(int64_t n_blocks) {
    Tablespace* ts = undo_sys_space;
    if (!ts) return false;
    MutexGuard g(&ts->mutex);
    // The size is recounted after each append. If an append added 1000 blocks, going from 1000 to
    // a target of 2500 would take two and end at 3000. Files appended before a failure stay.
    while (space_blocks(ts) < n_blocks)
        if (!append_sys_space(ts)) return false;
    return true;
}
// The guard holds the space's mutex until trunc_undo_space has returned its result.
bool resize_undo_space(int i, int mb) {
    MutexGuard g(&undo_spaces[i]->mutex);
    return trunc_undo_space(undo_spaces[i], mb);
}
}  // namespace

// Entries without a wrapper above are storage functions entered directly, so their signatures must
// match the members exactly. C++ requires designated initializers in the members' declaration
// order.
const TxnStorageOps txn_storage_ops_storage = {
    .save_ctl = save_ctl,
    .flush_store_ctls = flush_store_ctls,
    .flush_buffs = flush_buffs,
    .flush_all_buffs_ok = flush_all_buffs_ok,
    .flush_all_buffs = flush_all_buffs,
    .free_droped_stores = free_droped_stores,
    .check_all_spaces = check_all_spaces,
    .db_path_to_os_path = db_path_to_os_path,
    .make_srow = make_record_srow,
    .get_store = get_store,
    .save_store_ctl = save_store_ctl,
    .save_store_ctl1 = save_store_ctl1,
    .latch_blk = latch_blk,
    .blk_changed = blk_changed,
    .unlatch_blk = unlatch_blk,
    .drop_blk_dirty = drop_blk_dirty,
    .space_exists = space_exists,
    .is_undo_space = is_undo_space,
    .undo_sys_space_id = undo_sys_space_id,
    .undo_space_count = undo_space_count,
    .undo_space_id = undo_space_id,
    .undo_space_blocks = undo_space_blocks,
    .grow_undo_sys_space = grow_undo_sys_space,
    .resize_undo_space = resize_undo_space,
};
