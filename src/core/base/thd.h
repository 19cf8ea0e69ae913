// thd.h: the thread record (Thd) of every server thread, reached through the
// thread-local _curr_thd. Only its own thread writes a record, except the kill flag
// and the hand-off task (README I3).
#pragma once
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "core/base/memctx.h"
#include "core/relaxed_cell.h"
#include "core/xlist.h"

struct DBC;
struct CharSet;
struct TransCtl;
struct List;
struct Thd;
struct Record;
struct DMLIntoCtl;
struct SRow;
struct LockOwner;
struct LockItem;

constexpr int THD_MAX_HELD = 1024;  // room of the held-resource stack
constexpr int ERR_TEXT_SIZE = 256;  // error slot text: 255 characters and a NUL

// Kinds of held resources, released last-first by the error handlers.
enum HeldKind : int { HELD_MUTEX = 1, HELD_BUF_LATCH = 2 };

struct HeldRes {
    int kind;   // HeldKind
    void* res;  // the mutex or the buffer
};

// An object with a clean-up function linked on a thread's resource list
// (circular, doubly linked; the list head is a ThdRes of the thread record).
struct ThdRes {
    ThdRes* prev;
    ThdRes* next;
    void (*cleanup)(ThdRes* self);
};

// One queued, positioned parse error (kept in the thread's own context).
struct ParseErr {
    int ext_code;  // external code of the error row
    int pos;       // line << 16 | column, both from 0; 0 = no position
    char* text;    // own copy
    ParseErr* next;
};

// A list link that knows its thread (the lock queues link threads themselves).
struct ThdLink : XListLink {
    Thd* thd;
};

struct Procedure;

// The procedural-language interpreter's registers as other code sees them (the tracer,
// the SQL layer that pushes arguments): the running routine, its code and data, the
// thread's frame array and value stack, and the current frame index, frame base and
// stack top. The interpreter keeps them in locals while it runs and writes them back
// around every call that can re-enter it.
struct Executor {
    void* pl_data;             // data area of the running routine
    const uint32_t* pl_code;   // its code words
    Procedure* pl_proc;        // the running routine, null outside a run
    void* frame_stack;         // RoutineFrame array (pl/vm), made from g_mem
    void* value_stack;         // OMVar cells: g_func_stack_size + 42 (exec/expr/proc_call.h)
    int frame_idx;             // current frame; 0 outside every run
    int frame_base;            // value-stack index of the running routine's slot 0
    int value_top;             // first free cell of value_stack; a caller that pushes puts it back
};

struct Thd : Executor {
    int mark;        // 1 from creation
    int tid;         // kernel thread id (gettid)
    int slot;        // task workers: place in the scheduling group
    int group;       // task workers: group number, -1 without a slot
    int numa_node;   // node the thread was bound to (0 when not bound)
    Thd* list_next;  // link in thd_list (guarded by: thd_que_lock)
    Thd* list_prev;
    Thd* trans_next;  // link in the bound transaction's thread list
    Thd* trans_prev;
    uint8_t kind;            // thread kind number (1 for the main thread)
    uint8_t priority;        // 1 to 3
    pthread_mutex_t mutex;   // guards cur_sql against readers in other threads
    sem_t sem;               // the thread sleeps on it (initial 0)
    MemCtx* cur_mem;         // what curr_mem() returns; &own_mem at creation
    BinMem own_mem;          // the thread's own context, not locking
    RelaxedCell<int16_t> wait_state;  // 1 at creation; task workers 0 idle / 1 running; set by the
                                      // thread, read by others (status views, deadlock checks)
    uint8_t remote_service;  // set while serving another node's call
    uint64_t awaited;        // top 4 bits kind of object awaited, low 60 bits its id
    // tasks run / daemon loops done; atomic: the status views read it from other threads
    std::atomic<uint64_t> loop_count;
    int held_count;  // entries used in held[]
    HeldRes held[THD_MAX_HELD];
    ThdRes res_list;  // resource list head; emptied after each request
    DBC* session;     // current session during a client request
    int db_id;        // current database, user and schema ids
    int user_id;
    int schema_id;
    CharSet* client_charset;  // client and database character sets
    CharSet* db_charset;
    char time_zone[64];   // time-zone text copied from the session
    const char* cur_sql;  // request text, in the client's character set (guarded by: mutex)
    void* params;         // bound parameters of the request
    int n_params;
    int n_param_rows;
    TransCtl* own_trans;  // the thread's private transaction control block
    TransCtl* trans;      // the transaction the thread works in now
    void* compiler;       // current compiler (procedural language)
    int parse_pos;        // current parse position: line << 16 | column; 0 = none
    uint8_t in_trigger;   // set by the CREATE TRIGGER rules before the WHEN condition;
                          // internal parses store their caller's value (sql/README.md)
    uint8_t trig_depth;   // triggers running on the thread (at most 10); procedural
                          // transaction control is refused while it is above 0
    uint8_t alter_fields; // 1 while ALTER TABLE changes columns: other nodes asked to open
                          // the table's indexes drop their cached copy first
    int64_t ws_len;       // workspace length counter of the plan being built
    uint16_t plan_step;   // plan step counter of the statement being planned (+10 per sub-link)
    // procedural-language stacks and registers: the Executor base
    int nest_level;       // nested-execution level; callers of user functions restore it on error
    uint8_t pl_state;     // 0 outside procedural code, 1 compiling, 2 running
    uint8_t in_func;      // a routine with a result type runs (the SQL engine reads it)
    MemCtx* pl_mem;       // where values stored into procedural variables are allocated
    int err_start_pos;    // span of the statement whose instruction failed (line << 16 |
    int err_end_pos;      // column); 0 when unknown
    void* except_stack;
    void* plan_building;     // DML plan under construction; cleared by om_raise0/om_raise2
    List* opening;           // catalog objects being opened; cleared by om_raise0
    // 101 cancel, 102 deadlock victim, 0 none. Set by other threads (a cancel, DROP
    // SESSION, the deadlock checker) while the owner tests and clears it: atomic, and the
    // owner's wait that the setter then wakes orders whatever else the setter wrote.
    std::atomic<int> kill_flag;
    uint16_t sel_col_no;     // planner: last selectivity number given to a column; 0 at each statement
    uint16_t path_no;        // planner: numbers relations and paths; 0 at each SELECT, set operation or UPDATE analysed
    // lock waits (txn/lock/lock.h): written under the partition mutex of the entry waited on
    ThdLink wait_link;      // in the entry's queue of waiters
    ThdLink wait_que_link;  // in lock_wait_list (guarded by: wait_que_lock)
    uint8_t in_gdl_check;   // registered with the deadlock checker
    uint8_t wait_retry;     // a brief request's retry state (LockRetry in txn/lock/lock_int.h)
    int wait_mode;          // LockT asked for
    uint64_t wait_res;      // id waited for (bit 59 for a global lock)
    LockOwner* wait_owner;  // the grant of a conversion in progress
    LockItem* wait_item;    // the entry waited on; null once served
    int64_t wait_time;      // sys_time when the wait began
    // error slot
    int err_level;
    int err_no;
    int err_code;  // external code
    char err_text[ERR_TEXT_SIZE];
    ParseErr* parse_errs;  // queued positioned errors, in order
    uint8_t exc_pending;   // the fatal-signal handler filled the slot; its event and
                           // error-log line are still to be written (thd_report_exception)
    // hand-off task, written by add_task for an idle worker
    int task_kind;
    void* task_data;
    // redo cache: framed redo records of undo-space changes that land in the log just
    // before the thread's next redo item (txn/redo/DESIGN-redo.md "Redo log")
    uint16_t x_cache_len;   // bytes used in x_cache
    uint8_t undo_writing;   // set by write_undo_item while it runs
    uint8_t x_cache[2052];  // complete framed records back to back (at most 2,047 bytes)
    // current-row context of the expression reads (exec/DESIGN-expressions.md "Row and member
    // reads"): set by their producers before they evaluate, put back after nested
    // evaluations; null when absent
    Record* new_rec;        // NEW row image (triggers, checks, INSERT and UPDATE)
    Record* old_rec;        // OLD row image
    Record* cur_rec;        // row being evaluated (table-level row code, key building)
    SRow* cur_srow;         // packed row being evaluated (storage scans, key building)
    uint8_t* cur_key_row;   // B-tree key row being filtered (range reads)
    SRow* row_slot1;        // outer row of a join, or the PRIOR row of a hierarchy
    SRow* row_slot2;        // inner row of a join, or the current level-tree row
    SRow* upd_row;          // stored packed row an UPDATE is changing
    uint64_t cur_row_ver;   // version of the current row
    uint64_t cur_rowid[2];  // current ROWID: row position, then record id
    DMLIntoCtl* into_ctl;   // INTO targets of the statement procedural code runs now; null none
    // sync-target record: the copies the last replica-sync sender of this thread posted
    // to, which a remote-row handler returns to its caller (the call servers clear it)
    uint8_t sync_mirror_num;      // mirrors selected, 0 to 2
    uint8_t sync_mirror_num2;     // second count, cleared by every sender that sends
    uint16_t sync_mirrors[2];     // their node ids, 0 where none
    uint16_t sync_mirrors2[2];    // second pair, cleared with its count
    uint64_t sync_copy_mask;      // duplicate nodes of the last transactional change sent
};

// Clears the sync-target record (before a remote call is served).
inline void thd_clear_sync_targets(Thd* t) {
    t->sync_mirror_num = t->sync_mirror_num2 = 0;
    t->sync_mirrors[0] = t->sync_mirrors[1] = t->sync_mirrors2[0] = t->sync_mirrors2[1] = 0;
    t->sync_copy_mask = 0;
}

// Plain TLS (no C++ thread_local wrapper): read on every allocation and raise.
extern __thread Thd* _curr_thd;

// For long loops that read no rows (analysis, planning, an operator's own work): a
// cancel of the running statement (kill flag 101: the client's cancel, its connection
// closing, DROP SESSION) ends it with ERR_ABORT at level 4 here, as a scan ends it between two rows; any
// other flag is cleared and the loop goes on.
void thd_cancel_seen(Thd* t);
inline void check_stmt_cancel() {
    Thd* t = _curr_thd;
    if (t && t->kill_flag.load(std::memory_order_relaxed)) thd_cancel_seen(t);
}

// Makes ctx the thread's current memory context while it lives (also when an error
// unwinds), so that what a routine allocates by curr_mem() lands in ctx.
struct CurrMemScope {
    Thd* thd;
    MemCtx* old;
    explicit CurrMemScope(MemCtx* ctx) : thd(_curr_thd), old(thd->cur_mem) { thd->cur_mem = ctx; }
    ~CurrMemScope() { thd->cur_mem = old; }
    CurrMemScope(const CurrMemScope&) = delete;
    CurrMemScope& operator=(const CurrMemScope&) = delete;
};

// A copy of the thread's error slot, for code that runs clean-up (which may record errors
// of its own) or swallows an error and must leave the slot as it was.
struct ErrSlot {
    int level, number, code;
    char text[ERR_TEXT_SIZE];
    void save(const Thd* t) {
        level = t->err_level;
        number = t->err_no;
        code = t->err_code;
        memcpy(text, t->err_text, sizeof text);
    }
    void restore(Thd* t) const {
        t->err_level = level;
        t->err_no = number;
        t->err_code = code;
        memcpy(t->err_text, text, sizeof text);
    }
};
extern Thd thd_list;                  // head node of the circular list of live records
extern pthread_mutex_t thd_que_lock;  // guards thd_list
extern int sys_thd_num;               // threads started (atomic)

void init_thd_mgr();

// Makes a zero-filled, initialised record for the calling thread (its own BinMem with
// chunk_size bytes per chunk), installs it as _curr_thd and links it into thd_list when
// link is set. Returns the record (taken from g_mem).
Thd* thd_create(uint8_t kind, uint32_t chunk_size, bool link);
// Links a record at the head of thd_list (under thd_que_lock).
void thd_link(Thd* thd);
// Unlinks and frees a record made by thd_create; clears _curr_thd when it is the caller's.
void thd_destroy(Thd* thd);

// Empties a thread's resource list, calling each entry's clean-up (after a request or a
// failed task).
void free_thd_res_list(Thd* thd);
// Takes one entry off whatever resource list holds it (nothing when it is on none); its
// owner then releases it itself.
void thd_res_unlink(ThdRes* r);

// Held-resource stack: push raises level 7, error 6 when 1,024 entries are held.
void thd_push_held(int kind, void* res);
// Pops the top entry when it names res (the normal release order); otherwise removes
// the most recent entry naming res. Returns false when res is not held.
bool thd_pop_held(void* res);
// Releases every held resource last-first through the release hook of its kind, then
// empties the stack. Used by the request handler and task worker on an error.
void thd_release_held();
// Release hooks per kind (mutexes are unlocked directly; latches through the buffer pool).
extern void (*thd_release_latch_hook)(void* buf);
