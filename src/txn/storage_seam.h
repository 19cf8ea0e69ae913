// storage_seam.h: the storage services that transactions, redo, checkpoints and recovery
// call (saving the control file, writing the buffer pool and the stores' control blocks,
// freeing dropped stores, mapping the redo folders), through txn_storage_ops. The storage
// stands on this folder, so it installs its table (txn_storage_ops_storage) when its first
// manager starts (init_ctl_mgr); until then every entry refuses (3/245), so a call made
// before the storage is up fails clearly instead of reaching nothing.
#pragma once
#include <stdint.h>

struct MemCtx;
struct Record;
struct SRow;

struct TxnStorageOps {
    // Saves the control file's header (g_ctl_var) with the tablespace list; raises as the
    // save does (7/39, 7/47).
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
    // current memory context; null when no mount maps it (callers raise 3/336).
    char* (*db_path_to_os_path)(const char* path);
    // A new packed row of the record in ctx (system-view rows).
    SRow* (*make_srow)(MemCtx* ctx, Record* rec);
};
extern const TxnStorageOps* txn_storage_ops;         // the storage installs txn_storage_ops_storage
extern const TxnStorageOps txn_storage_ops_default;  // refuses with 3/245
