// ctl_var.h: the control file's header as the running node keeps it in memory (g_ctl_var)
// and the lock its saves run under. Transactions, redo and checkpoints read and move its
// ids and positions; the control file's code (storage/file/ctl_file.h) reads, encodes and saves
// it, which txn asks for through txn_storage_ops->save_ctl.
#pragma once
#include <pthread.h>
#include <stdint.h>

constexpr int CTL_BANNER_SIZE = 40;

// State word values.
enum CtlState : int32_t { CTL_STATE_NEW = 0, CTL_STATE_RUNNING = 1, CTL_STATE_STOPPED = 3 };

// The header in memory. Writers and the fields they own: storage/space/DESIGN-spaces.md
// ("Control file and mount table").
struct CtlVar {
    uint32_t magic;                // CTL_MAGIC
    char banner[CTL_BANNER_SIZE];  // NUL-padded text
    int32_t state;                 // CtlState
    int32_t chunk_size;            // bytes per chunk, fixed when the instance was made
    int32_t next_db_id;            // next database id to give
    int32_t LAST_XFN;              // redo file being written, -1 for none
    int32_t creating;              // 1 from the first save of a new instance until its creation ends
    uint64_t TRANS_ID;             // next transaction id (guarded by: trans_act_lock)
    uint64_t CHKPT_XPOS;           // redo position of the last checkpoint; all ones = unset
    uint64_t RESTORE_XPOS;         // restore redo position, all ones = unset
    uint64_t REPAIR_XPOS;          // repair redo position, all ones = unset
    uint64_t rec_id;               // record-id counter (reserved high-water mark)
    int64_t first_t;               // seconds; set when the file is made
    int64_t last_t;                // seconds; set at every save
};

extern CtlVar g_ctl_var;
extern pthread_mutex_t ctl_op_lock;  // the control-file lock; also guards the mount table
