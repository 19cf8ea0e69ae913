// task_pool.h: the task pool: add_task hands a task straight to an idle worker of one
// scheduling group or queues it on the global FIFO that every worker drains; the task
// workers (thread kind 9) run them. A queued task is never stranded while a worker
// sleeps (core/threads/DESIGN-threads-tasks.md "Task pool", I9).
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <atomic>

struct DBC;
struct Thd;
struct BinMem;

// Task kinds (the data each carries is described where it is queued).
enum TaskType : int {
    TASK_NONE = 0,
    TASK_REQUEST = 1,   // client request (DBC*)
    TASK_SYS_MSG = 2,   // cluster system message
    TASK_RFC = 3,       // one-node remote call
    TASK_RMC = 4,       // many-node remote call
    TASK_RBC = 5,       // batched remote call
    TASK_PIPE_REQ = 6,  // pipe request (RpcPipe*)
    TASK_PIPE_MSG = 7,  // pipe message
    TASK_EJECTOR = 8,   // ejector to run (DataEj*)
    TASK_JOB = 9,       // job (OMJob*)
    TASK_IMPORT = 10,
    TASK_MSG_POST = 11,  // message post (MsgBuff*)
    TASK_RESEND = 12,
    TASK_STREAM_SYNC = 13,   // StreamSync*
    TASK_OBJ_VALID = 14,     // object validity (ValidTask*)
    TASK_MIGRATE = 15,       // store migration
    TASK_FREE_OV = 18,       // free overflow stores
    TASK_LOAD_PARSE = 19,    // TableLoader*
    TASK_LOAD_INSERT = 20,   // TableLoader*
    TASK_PRELOAD = 21,       // zero-terminated list of store numbers
    TASK_SEM_HANDOVER = 22,  // SemHandover*
};
constexpr int TASK_KIND_MAX = 22;

// Placement modes of add_task.
constexpr int TASK_MODE_ANY = 1;    // seed mod groups; waits at the FIFO tail
constexpr int TASK_MODE_INNER = 2;  // inner groups only; waits at the FIFO head

constexpr int SCHED_GROUP_MAX = 64;
constexpr int SCHED_SLOT_NUM = 256;
constexpr int TASK_CTL_INIT = 1024;                  // task records made at start
constexpr uint64_t TASK_MEM_RESET_BYTES = 8u << 20;  // reset a worker's context above this

// A queued task (from task_mem, recycled through task_ctls, never freed).
struct TaskCtl {
    int kind;
    TaskCtl* next;
    void* data;
};

// One slot of a scheduling group (guarded by: sche_spin[group]).
struct SchedSlot {
    uint8_t idle;        // the worker sleeps and may be handed a task
    uint8_t group;       // group number
    uint16_t n_workers;  // the group's worker count (slot 0 only)
    Thd* thd;            // the worker owning the slot, or null
};

// Data of a kind-22 task: n times wait on a (retrying when interrupted), post b. The worker
// reads the record before its first wait only, so the caller may end it once it has taken
// the last post.
struct SemHandover {
    void* a;  // sem_t*
    void* b;  // sem_t*
    int n;
};

// Data of a kind-14 task (allocated by the producer from g_mem; the worker frees it).
struct ValidTask {
    int obj_kind;  // 10 index, 18 package, other kinds of objects
    int db_id;
    int obj_id;
    uint8_t all;  // packages: set the package's ALL_OK column to value
    uint8_t value;
};

// The catalog calls a validity task makes; the catalog sets the table (tests record).
struct ValidityOps {
    void (*set_index_valid)(int db, int obj, bool valid);
    void (*set_pack_all_ok)(int db, int pack, int value);
    void (*set_obj_valid)(int db, int obj, int kind, bool valid);
};
extern const ValidityOps* validity_ops;

// Runs a client request task (TASK_REQUEST); the request handler installs itself here at
// boot. Until then such a task fails with ERR_NO_SUPPORT.
extern void (*task_request_handler)(DBC* session);

extern SchedSlot sched_groups[SCHED_GROUP_MAX][SCHED_SLOT_NUM];
extern pthread_mutex_t sche_spin[SCHED_GROUP_MAX];
// FIFO, pending list and free list (guarded by: task_spin, core/threads/thd_entry.h).
extern TaskCtl* task_queue_head;
extern TaskCtl* task_queue_tail;
extern TaskCtl* task_pending_head;
extern TaskCtl* task_pending_tail;
extern TaskCtl* task_ctls;
extern std::atomic<int64_t> task_queue_len;  // a hint read without the lock
extern std::atomic<int> task_idle_num;       // workers with their idle flag set
extern int task_thds_num;                    // workers made (guarded by: task_spin)
extern int expand_cnt;                       // the checker's counter (checker only)
extern int64_t task_peek_num;                // tasks taken from the FIFO (guarded by: task_spin)
extern BinMem* task_mem;

// Makes the pool and starts "task_thd_num" workers. Boot, once.
void init_task_pool();
// Places one task: mode 1 any group (seed mod groups), the FIFO tail when it must wait;
// mode 2 an inner group, the FIFO head when it must wait. Raises ERR_MEM_ALLOC at level 9 when no record.
void add_task(int kind, void* data, int mode, unsigned seed);
// Called from inside a running task: this worker runs (kind, data) as its next task, with
// no hand-off and no wake-up (a session's next request that its worker found already
// whole). The caller has seen the FIFO empty; a later call replaces an earlier one.
void task_continue(int kind, void* data);
// Appends a task to the pending list (not counted in task_queue_len).
void pending_task(int kind, void* data);
// Moves the whole pending list to the FIFO tail.
void add_pending();
// Waits until the FIFO is seen empty three times (50 ms polls, then twice 10 ms apart);
// tasks already running may still run.
void wait_tasks_done();
// One step of the task checker (once a second): grows the pool by 2 x groups workers
// after five non-empty looks at the FIFO.
void check_task_handle_thds();
// The worker's body; returns only when the pool is stopped by a test.
void task_handle_daem(Thd* thd);

// A task worker waits for a lock that another session may release only in its next
// request, or for what another task of this node must do (a part of its own statement in
// an ejector's pipe, a call or pipe served here): while every worker so waits, a queued task
// would never be taken, so the pool grows at once by up to 2 x groups workers (I13).
// Begin returns whether the calling thread was counted (task workers only); end undoes a
// counted begin. Any thread.
bool task_lock_wait_begin();
void task_lock_wait_end();
// The workers counted by task_lock_wait_begin now.
int task_lock_waits();
// Holds a lock wait counted for its scope (the lock waits of txn).
struct TaskLockWait {
    bool counted;
    TaskLockWait() : counted(task_lock_wait_begin()) {}
    explicit TaskLockWait(bool on) : counted(on && task_lock_wait_begin()) {}
    ~TaskLockWait() {
        if (counted) task_lock_wait_end();
    }
    TaskLockWait(const TaskLockWait&) = delete;
    TaskLockWait& operator=(const TaskLockWait&) = delete;
};

// A worker that waits outside the pool for work of its own (the session it answered,
// for its next request) can be called away: a task that finds no idle worker writes the
// eventfd of one such waiter, which then gives its wait up and drains the FIFO. Without
// it, with more sessions than workers, queued requests waited while every worker sat out
// its wait on a silent session (I14). Begin registers the calling worker (false when the
// FIFO already holds a task or no eventfd can be made: then it must not wait), and gives
// the fd its wait polls; end unregisters it and returns whether it was called away (the
// fd emptied). Any thread (tests wait from their own), never nested.
bool task_away_begin(int* fd);
bool task_away_end();
// Workers registered by task_away_begin now.
int task_away_waiters();

// Handlers of task kinds owned by other folders (2 to 21): registered by their owners
// at init. A kind without one is refused with ERR_NO_SUPPORT when it runs.
typedef void (*TaskHandler)(void* data);
void task_set_handler(int kind, TaskHandler handler);

// The worker maker the checker and init use (make_task_thds; tests record it).
extern int (*task_thd_maker)(int n);
