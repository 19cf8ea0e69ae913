// storage_seam.h: the storage services that transactions, redo, checkpoints, recovery and
// undo call (saving the control file, writing the buffer pool and the stores' control
// blocks, freeing dropped stores, mapping the redo folders, the stores' row counts, the
// undo spaces' blocks and files), through txn_storage_ops. The storage stands on this
// folder, so it installs its table (txn_storage_ops_storage) when its first manager starts
// (init_ctl_mgr); until then every entry refuses (ERR_NO_SUPPORT), so a call made before the
// storage is up fails clearly instead of reaching nothing.
#pragma once
#include <stdint.h>

struct Buffer;
struct MemCtx;
struct Record;
struct SRow;
struct Store;

struct TxnStorageOps {
    // Saves the control file's header (g_ctl_var) with the tablespace list; raises as the
    // save does (ERR_OPEN_FILE at level 7, ERR_DISK_SPACE at level 7).
    void (*save_ctl)();
    // Writes the row counts and positions of every store whose control record changed.
    void (*flush_store_ctls)(bool redo);
    // Writes the buffers that became dirty at or before sys_clock time t: true when every
    // one of them was written.
    bool (*flush_buffs)(uint32_t t);
    // Writes every dirty buffer and syncs the spaces: true when all were written.
    bool (*flush_all_buffs_ok)();
    // The same, tracing (not raising) a failure.
    void (*flush_all_buffs)();
    // Frees the dropped stores whose drop checkpoint number is below chk_no (unsigned),
    // all when forced.
    void (*free_droped_stores)(uint32_t chk_no, bool force);
    // Checks and corrects the bitmap counters of every data and temporary space.
    void (*check_all_spaces)();
    // The operating-system path of a database path such as "/REDO/REDO1.LOG", in the
    // current memory context; null when no mount maps it (callers raise ERR_PATH).
    char* (*db_path_to_os_path)(const char* path);
    // A new packed row of the record in ctx (system-view rows).
    SRow* (*make_srow)(MemCtx* ctx, Record* rec);

    // --- local stores: the row counts a commit applies, and their redo and undo
    // The record of store sto, or null when there is none (or it has no space).
    Store* (*get_store)(uint32_t sto);
    // Writes a record into the control table; with redo logs its item first. Raises ERR_SBLK_ERROR at level 7.
    void (*save_store_ctl)(Store* s, bool redo, bool write_through);
    // Writes a record already covered by a logged item at redo_pos: its control block
    // does not reach the file before the log holds redo_pos.
    void (*save_store_ctl1)(Store* s, uint64_t redo_pos, bool write_through);

    // --- blocks of the undo spaces, through the buffer pool. The undo formats are this
    // folder's (undo/format_undo.md); the storage only caches, latches and writes the blocks.
    // Latches block blk of space (exclusive, or shared) on the thread's held-resource
    // stack and returns its buffer, the page in *page; fresh (exclusive only): a block
    // not cached is zero-filled, not read. Null when the block cannot be read; raises ERR_FUNC_STACK_OV at level 7
    // when the held-resource stack is full.
    Buffer* (*latch_blk)(int space, int blk, bool exclusive, bool fresh, uint8_t** page);
    // Records a change of a page latched exclusively, logged up to redo position xpos (0:
    // not logged): the block is not written before that redo is durable.
    void (*blk_changed)(Buffer* b, uint64_t xpos);
    // Releases a latch of latch_blk; priority 0-3 ranks the block for eviction.
    void (*unlatch_blk)(Buffer* b, int priority);
    // Clears the dirty state of a cached block without writing it (its bytes are dead).
    void (*drop_blk_dirty)(int space, int blk);

    // --- the tablespaces the undo log lives in
    // Whether a tablespace of that id exists; whether it is an undo space. Any id is
    // checked against the table's bounds.
    bool (*space_exists)(int space);
    bool (*is_undo_space)(int space);
    // The undo system space's id (it holds the head and unit tables).
    int (*undo_sys_space_id)();
    // The undo spaces: how many there are, the id of the i-th, its blocks (all files).
    int (*undo_space_count)();
    int (*undo_space_id)(int i);
    int64_t (*undo_space_blocks)(int i);
    // Grows the undo system space until it holds n_blocks blocks; false when it cannot.
    bool (*grow_undo_sys_space)(int64_t n_blocks);
    // Sets the single file of the i-th undo space to mb megabytes, under the space's
    // mutex; true when it now has that size.
    bool (*resize_undo_space)(int i, int mb);
};
extern const TxnStorageOps* txn_storage_ops;         // the storage installs txn_storage_ops_storage
extern const TxnStorageOps txn_storage_ops_default;  // refuses with ERR_NO_SUPPORT
