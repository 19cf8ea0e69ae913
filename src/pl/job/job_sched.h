// job_sched.h: the job queue of this node, its scheduler thread (kind 10) and the running
// of one job. Entries wait in ascending next run time; the scheduler takes due entries
// from the head, runs them in its own thread or as tasks (kind 9) and queues them again.
// Design: pl/DESIGN-jobs.md ("Jobs").
#pragma once
#include <stdint.h>

#include <atomic>

#include "pl/job/job_calendar.h"

struct DBC;
struct MemCtx;

typedef void (*JobCallback)(void* data);
constexpr int JOB_DATA_SIZE = 64;

// One queue entry (cata_mem; a one-off entry made by run_job in task memory).
struct OMJob {
    OMJob* prev;  // both null while the entry is in no list
    OMJob* next;
    int32_t db_id;  // 0 with job_id 0 for a system job
    int32_t job_id;
    JobSchedule sched;
    int64_t begin_t;  // seconds of the server clock
    int64_t end_t;    // 0 or less: none
    int64_t next_t;
    JobCallback callback;  // system jobs; null for user jobs
    uint8_t data[JOB_DATA_SIZE];
    std::atomic<int32_t> running;  // 1 from the start of a run to its end
    uint8_t master_bound;          // runs only on a live master (role bits & 3 == 1)
    uint8_t as_task;               // runs as a task of kind 9 instead of in the scheduler
    uint8_t auto_drop;             // its SYS_JOBS row goes when it retires
    uint8_t one_off;               // made for one run; job_handler frees it
    uint8_t removed;               // taken away while the scheduler held it out of the queue
};

// ---- the queue
void init_job_scheduler();
// Queues a job: begin and end in microseconds (truncated to seconds; -1 us is no end),
// the calendar parsed into the entry (its errors raise), next = the first run after begin.
void sched_queue_add_job(int db, int job_id, JobCallback cb, const void* data, int64_t begin_us, int64_t end_us,
                         const char* calendar, bool master_bound, bool as_task, bool auto_drop);
void sched_queue_remove_job(int db, int job_id);
void sched_queue_set_job_begin_t(int db, int job_id, int64_t begin_us);
void sched_queue_set_job_end_t(int db, int job_id, int64_t end_us);
void sched_queue_set_job_sched_str(int db, int job_id, const char* calendar);
void sched_queue_set_job_auto_drop(int db, int job_id, bool flag);
// Every entry of the database leaves the queue (this node being its job master).
void unreg_db_jobs(int db);
// The queued entry of a job (tests and the next-run routine), or null. Under the lock;
// the pointer is only safe while nothing removes the entry.
OMJob* sched_queue_find(int db, int job_id);

// Registers the thread body (kind 10) and the task handler (kind 9); the boot starts the
// thread with start_job_schedule.
void install_job_scheduler();
void job_sched_daem();
// Asks the thread to stop and waits for it (about 10 s at most).
void stop_job_schedule();
// One step of the scheduler loop at clock now: handles the head when due. Returns the
// seconds to wait (0: look again at once, -1: the queue is empty).
int64_t job_sched_step(int64_t now);
// Runs one job (the scheduler, or a task worker for kind 9).
void job_handler(OMJob* job);

// ---- what the runner needs from higher floors and the catalog
struct JobRunOps {
    // An internal session for a run (the boot installs the session layer's).
    DBC* (*new_session)(MemCtx* ctx);
    void (*free_session)(DBC* dbc);
    // The server is running (jobs wait until it is).
    bool (*server_running)();
    // This node is a live master (runs the entries bound to a master node).
    bool (*live_master)();
    // Runs a user job's row (job_catalog.cpp); the session is the thread's.
    void (*run_user_job)(OMJob* job);
    // Deletes a retired job's row in a transaction of its own; false on an error.
    bool (*delete_job_row)(int db, int job_id, int trace_kind);
};
extern const JobRunOps* job_run_ops;
extern const JobRunOps job_run_ops_default;
