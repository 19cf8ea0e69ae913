// event_centre.h: faults that must be handled outside the thread that found them (a dead
// node, a failed tablespace or block, an invalid store copy, a wrapped redo log, a
// transaction too old) are queued as events for the system maintenance thread, which
// handles them one by one in the order reported; faults of catalog objects go to the
// task pool instead (core/threads/DESIGN-threads-tasks.md "Event centre").
#pragma once
#include <stdint.h>

// Event kinds (7 is unused; an unknown kind is freed without action).
enum SysEventKind : int32_t {
    EV_NODE_DEAD = 1,
    EV_SPACE_ERROR = 2,
    EV_STORE_ERROR = 3,
    EV_DSYNC_ERROR = 4,
    EV_XLOG_REWIND = 5,
    EV_OLD_TRANS = 6,
    EV_BLOCK_ERROR = 8,
};

// One queued event (cata_mem); the payload fields its kind uses.
struct SysEvent {
    SysEvent* next;
    int32_t kind;      // SysEventKind
    uint16_t node;     // 1
    int32_t space;     // 2, 8: space index
    int64_t block;     // 2, 8: block number within the space
    int64_t gsto_no;   // 3, 4: global store number
    int32_t sto_no;    // 3, 4: local store number
    int16_t code;      // 3, 4
    int16_t code2;     // 4
    int64_t trans_id;  // 6
};

// What the maintainer calls per kind (and report_node_dead, for the "dying" notice). The
// handlers belong to the cluster, storage and transaction layers above core: the boot
// installs their table. Until then every handler refuses with ERR_NO_SUPPORT (the maintainer drops
// the event after the raise has logged it) but print_resend_num, which has nothing to
// print. A test may point event_ops at a recording table and back.
struct EventOps {
    void (*broadcast_node_state_msg)(int node, int state);
    void (*on_node_dead)(int node);
    void (*on_space_error_batch)(int space, int64_t block);
    void (*rnt_invalid_copy)(int64_t gsto_no, int node, int sto_no);
    void (*forcibly_checkpoint)(bool now);
    void (*kill_old_trans)(int64_t trans_id);
    void (*on_block_error)(int space, int64_t block);
    void (*print_resend_num)();
};
extern const EventOps* event_ops;
extern const EventOps event_ops_default;

// Node-state notices sent about a dead node.
constexpr int NODE_NOTICE_DYING = 3;  // sent by the reporter
constexpr int NODE_NOTICE_DEAD = 4;   // sent by the maintainer before the take-over

// Makes the queue's mutex and semaphore and registers the maintainer's body (kind 12).
// Boot, once, before make_sys_maint_thd.
void init_event_center();

// Reporters: each queues its event and returns (out of memory raises ERR_MEM_ALLOC at level 9).
void report_node_dead(int node);
// Queue kind 2 (fail the whole space) and kind 8 (one bad block). Block I/O decides which
// through report_space_error (storage/space/tablespace.h), which knows the space's files.
void report_space_failed(int space, int64_t block);
void report_block_error(int space, int64_t block);
void report_store_error(int64_t gsto_no, int sto_no, int16_t code);
void report_dsync_error(int64_t gsto_no, int sto_no, int16_t code, int16_t code2);
void report_xlog_rewind();
void report_old_trans(int64_t trans_id);

// Catalog objects that became invalid: each queues an object-validity task (kind 14).
void report_view_invalid(int db_id, int obj_id);
void report_proc_invalid(int db_id, int obj_id);
void report_trig_invalid(int db_id, int obj_id);
void report_pack_invalid(int db_id, int obj_id);
void report_pack_all_ok(int db_id, int obj_id, bool body_valid);

// Handles every queued event, oldest first (the maintainer; no lock held while handling).
void process_events();
// Body of the system maintenance thread (kind 12).
void system_maint_daem();
