// job_catalog.h: jobs in the catalog: the SYS_JOBS rows and the operations on them
// (create, attributes, run now, enable, disable, drop, next run), loading the enabled jobs
// at start and running a user job's row for the scheduler. Texts are UTF-8; times are
// DATETIME microseconds of the server clock. Design: pl/DESIGN-jobs.md ("Jobs").
#pragma once
#include <stdint.h>

struct OMVar;

constexpr int JOB_MAX_ARGS = 100;
constexpr int JOB_BLOCK_MAX_BYTES = 1024;
constexpr int JOB_NAME_MAX_BYTES = 128;

// The new job's id. Commits the caller's transaction and works in one of its own.
int create_job(int db, const char* name, const char* type, const char* action, int argc, int64_t begin_us,
               int64_t end_us, const char* calendar, bool enabled, bool auto_drop, const char* comments);
// type_id: the value's TypeID (30 CHAR, 5 INTEGER, 13 DATETIME, 2 BOOLEAN). True when found.
bool set_job_attr(int db, const char* name, const char* attr, int type_id, const OMVar* value);
void run_job(int db, const char* name, bool now);
void set_job_enable(int db, const char* name, bool enable);
void set_all_job_disable(int db);
void drop_job(int db, const char* name);
// The job looked up in the thread's current database; 0 when it has no calendar, capped
// at its end time; JOB_NO_NEXT when there is no next run.
int64_t get_job_next_schd_time(const char* name, int64_t base_us);
// Queues the enabled jobs of the databases whose job master this node is (start-up, in
// the caller's transaction).
void load_jobs();
void on_job_created(int db, int job_id);

// The queue operations run on the job master of a database when that is another node
// (the one-node calls of the cluster, which installs its table at start). The default
// refuses (ERR_NO_SUPPORT): without the transport no other node can be reached.
struct JobQueueCallOps {
    void (*add_job)(int node, int db, int job_id);  // the master re-reads the row (on_job_created)
    void (*remove_job)(int node, int db, int job_id);
    void (*set_begin_t)(int node, int db, int job_id, int64_t begin_us);
    void (*set_end_t)(int node, int db, int job_id, int64_t end_us);
    void (*set_sched_str)(int node, int db, int job_id, const char* calendar);
    void (*set_auto_drop)(int node, int db, int job_id, bool flag);
};
extern const JobQueueCallOps* job_queue_call_ops;
extern const JobQueueCallOps job_queue_call_ops_default;

// Installs the runner's catalog side and the drops DROP DATABASE reaches (boot).
void install_job_catalog();
