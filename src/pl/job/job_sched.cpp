// job_sched.cpp: the job queue, the scheduler thread and job_handler. One mutex guards
// both lists and every entry's links; the scheduler holds it only to look at and unlink
// the head, never while a job runs. The entry the scheduler holds out of the queue is
// remembered (in_hand), so a removal or a new begin time that arrives meanwhile is
// applied when the entry would go back, rather than lost.
#include "pl/job/job_sched.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/session.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "txn/trans.h"

static void free_job_entry(OMJob* job);
static void insert_job_to_queue(OMJob* job);

namespace {

pthread_mutex_t job_op_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t job_sema;
OMJob job_sched_queue;  // sentinel
OMJob dead_job_queue;   // sentinel
OMJob* in_hand;         // the entry the scheduler holds out of the queue, or null
std::atomic<uint8_t> job_scheduler_running{0};
std::atomic<uint8_t> kill_job_scheduler{0};
bool inited;

struct Lock {
    Lock() { pthread_mutex_lock(&job_op_lock); }
    ~Lock() { pthread_mutex_unlock(&job_op_lock); }
};

void ring_init(OMJob* s) { s->prev = s->next = s; }
bool ring_empty(const OMJob* s) { return s->next == s; }
void unlink(OMJob* j) {
    j->prev->next = j->next;
    j->next->prev = j->prev;
    j->prev = j->next = nullptr;
}
void link_before(OMJob* pos, OMJob* j) {
    j->next = pos;
    j->prev = pos->prev;
    pos->prev->next = j;
    pos->prev = j;
}

// Under the lock: inserted before the first later entry (equal times keep their order);
// true when it became the head.
bool insert_locked(OMJob* j) {
    OMJob* p = job_sched_queue.next;
    while (p != &job_sched_queue && p->next_t <= j->next_t) p = p->next;
    link_before(p, j);
    return job_sched_queue.next == j;
}

OMJob* find_locked(int db, int id) {
    for (OMJob* p = job_sched_queue.next; p != &job_sched_queue; p = p->next)
        if (p->db_id == db && p->job_id == id) return p;
    return nullptr;
}

// Under the lock: an entry taken out of the queue goes to the dead-job list while its run
// goes on, else it is freed.
void retire_locked(OMJob* j) {
    j->auto_drop = 0;  // taken away by the catalog: its row is the catalog's business
    if (j->running.load()) link_before(&dead_job_queue, j);
    else free_job_entry(j);
}

void post() { sem_post(&job_sema); }

void wait_sema(int64_t seconds_or_ms, bool ms) {
    timespec ts;
    wall_time(&ts);
    if (ms) {
        ts.tv_nsec += long(seconds_or_ms % 1000) * 1000000L;
        ts.tv_sec += time_t(seconds_or_ms / 1000);
    } else {
        ts.tv_sec += time_t(seconds_or_ms);
    }
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(&job_sema, &ts) != 0 && errno == EINTR) {}
}

// The first run after the begin time; a ONCE calendar runs once, at its begin time.
int64_t first_run(const OMJob* j) {
    if (j->sched.freq == FREQ_ONCE) return j->begin_t;
    return compute_next_runtime(j->begin_t, &j->sched);
}

int64_t sec_of_us(int64_t us) { return us / 1000000; }  // truncated toward zero: -1 us is 0

// ---- defaults of the runner's table
DBC* no_session(MemCtx*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
void no_free(DBC*) {}
bool running_state() { return sys_state == 1; }
bool is_live_master() { return (my_node_bits() & 3u) == 1u; }
void no_user_job(OMJob*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
bool no_delete(int, int, int) { return false; }

void job_task(void* data) { job_handler(static_cast<OMJob*>(data)); }

}  // namespace

const JobRunOps job_run_ops_default = {no_session, no_free, running_state, is_live_master, no_user_job, no_delete};
const JobRunOps* job_run_ops = &job_run_ops_default;
// ---- the scheduler thread
static std::atomic<int64_t> job_task_num{0};

void init_job_scheduler() {
    if (!inited) {
        sem_init(&job_sema, 0, 0);
        inited = true;
    }
    ring_init(&job_sched_queue);
    ring_init(&dead_job_queue);
    in_hand = nullptr;
    job_scheduler_running = 0;
    kill_job_scheduler = 0;
}

// Frees an entry and its calendar lists.
static void free_job_entry(OMJob* j) {
    if (!j) return;
    free_job_sched(&j->sched);
    j->running.~atomic();
    mc_free(j);
}

void sched_queue_add_job(int db, int job_id, JobCallback cb, const void* data, int64_t begin_us, int64_t end_us,
                         const char* calendar, bool master_bound, bool as_task, bool auto_drop) {
    auto* j = static_cast<OMJob*>(mc_alloc0(cata_mem, sizeof(OMJob)));
    new (&j->running) std::atomic<int32_t>(0);
    j->db_id = db;
    j->job_id = job_id;
    j->callback = cb;
    if (data) memcpy(j->data, data, JOB_DATA_SIZE);
    try {
        parse_job_sched_str(cata_mem, calendar ? calendar : "", &j->sched);
    } catch (...) {
        free_job_entry(j);
        throw;
    }
    j->begin_t = sec_of_us(begin_us);
    j->end_t = sec_of_us(end_us);
    j->next_t = first_run(j);
    j->master_bound = master_bound;
    j->as_task = as_task;
    j->auto_drop = auto_drop;
    insert_job_to_queue(j);
}

static void insert_job_to_queue(OMJob* j) {
    bool head;
    {
        Lock l;
        head = insert_locked(j);
    }
    if (head) post();
}

void sched_queue_remove_job(int db, int id) {
    Lock l;
    if (OMJob* j = find_locked(db, id)) {
        unlink(j);
        retire_locked(j);
    } else if (in_hand && in_hand->db_id == db && in_hand->job_id == id) {
        in_hand->removed = 1;
    }
}

void sched_queue_set_job_begin_t(int db, int id, int64_t begin_us) {
    OMJob* j;
    {
        Lock l;
        j = find_locked(db, id);
        if (!j) {
            if (in_hand && in_hand->db_id == db && in_hand->job_id == id) {
                // applied when the scheduler puts it back (below, through next_t)
                in_hand->begin_t = sec_of_us(begin_us);
                in_hand->next_t = first_run(in_hand);
            }
            return;
        }
        // Recomputed and re-inserted under the lock, so the entry is never in no list
        // where a removal would miss it.
        unlink(j);
        j->begin_t = sec_of_us(begin_us);
        j->next_t = first_run(j);
        if (!insert_locked(j)) return;
    }
    post();
}

void sched_queue_set_job_end_t(int db, int id, int64_t end_us) {
    Lock l;
    OMJob* j = find_locked(db, id);
    const bool held = !j && in_hand && in_hand->db_id == db && in_hand->job_id == id;
    if (held) j = in_hand;
    if (!j) return;
    j->end_t = sec_of_us(end_us);
    if (j->end_t > 0 && j->end_t <= job_clock()) {
        if (held) {
            j->removed = 1;
        } else {
            unlink(j);
            retire_locked(j);
        }
    }
}

void sched_queue_set_job_sched_str(int db, int id, const char* calendar) {
    Lock l;
    OMJob* j = find_locked(db, id);
    if (!j && in_hand && in_hand->db_id == db && in_hand->job_id == id) j = in_hand;
    if (!j) return;
    JobSchedule fresh{};
    try {
        parse_job_sched_str(cata_mem, calendar ? calendar : "", &fresh);
    } catch (OMEx&) {
        // the text was checked before; an entry left with an empty calendar has no
        // next run after its pending one
        free_job_sched(&fresh);
        clear_error_slot();
        fresh = JobSchedule{};
    }
    free_job_sched(&j->sched);
    j->sched = fresh;
}

void sched_queue_set_job_auto_drop(int db, int id, bool flag) {
    Lock l;
    OMJob* j = find_locked(db, id);
    if (!j && in_hand && in_hand->db_id == db && in_hand->job_id == id) j = in_hand;
    if (j) j->auto_drop = flag;
}

void unreg_db_jobs(int db) {
    Lock l;
    for (OMJob* p = job_sched_queue.next; p != &job_sched_queue;) {
        OMJob* n = p->next;
        if (p->db_id == db && p->job_id != 0) {
            unlink(p);
            retire_locked(p);
        }
        p = n;
    }
    if (in_hand && in_hand->db_id == db && in_hand->job_id != 0) in_hand->removed = 1;
}

OMJob* sched_queue_find(int db, int id) {
    Lock l;
    return find_locked(db, id);
}

// ---------------------------------------------------------------- the scheduler

namespace {

void delete_retired(OMJob* j, int trace_kind) {
    if (j->auto_drop && j->job_id > 0) job_run_ops->delete_job_row(j->db_id, j->job_id, trace_kind);
}

void take_out_of_hand() {
    Lock l;
    in_hand = nullptr;
}

// Puts the handled entry back, or retires it when it was removed meanwhile.
void put_back(OMJob* j) {
    bool head = false;
    {
        Lock l;
        in_hand = nullptr;
        if (j->removed) {
            retire_locked(j);
            return;
        }
        head = insert_locked(j);
    }
    if (head) post();
}

}  // namespace

int64_t job_sched_step(int64_t now) {
    pthread_mutex_lock(&job_op_lock);
    OMJob* j = ring_empty(&job_sched_queue) ? nullptr : job_sched_queue.next;
    if (!j || now < j->next_t) {
        // nothing due: collect an entry whose last run has ended meanwhile
        if (!ring_empty(&dead_job_queue)) {
            OMJob* d = dead_job_queue.next;
            if (d->running.load()) {
                pthread_mutex_unlock(&job_op_lock);
                return 1;
            }
            unlink(d);
            pthread_mutex_unlock(&job_op_lock);
            delete_retired(d, 2);
            free_job_entry(d);
            return 0;
        }
        pthread_mutex_unlock(&job_op_lock);
        if (!j) return -1;
        const int64_t w = j->next_t - now;
        return w > 10 ? 10 : w < 1 ? 1 : w;
    }
    unlink(j);
    in_hand = j;
    pthread_mutex_unlock(&job_op_lock);

    const int64_t due = j->next_t;
    if (j->running.load()) {
        // the previous run still goes on: this due time passes without a run
        j->next_t = compute_next_runtime(due, &j->sched);
        put_back(j);
        return 0;
    }
    if (j->end_t > 0 && j->end_t < due) {
        take_out_of_hand();
        delete_retired(j, 1);
        free_job_entry(j);
        return 0;
    }
    // The following run time; a ONCE calendar has run its one run.
    const int64_t following = j->sched.freq == FREQ_ONCE ? JOB_NO_NEXT : compute_next_runtime(due, &j->sched);
    const bool last = following == JOB_NO_NEXT || (j->end_t > 0 && j->end_t < following);
    j->next_t = following;
    if (!j->master_bound || job_run_ops->live_master()) {
        j->running = 1;
        if (j->as_task) {
            try {
                add_task(TASK_JOB, j, TASK_MODE_INNER, 0);
            } catch (OMEx&) {
                j->running = 0;  // no task record: this due time passes without a run
                clear_error_slot();
            }
        } else {
            job_handler(j);
        }
    }
    if (!last) {
        put_back(j);
        return 0;
    }
    {
        Lock l;
        in_hand = nullptr;
        if (j->running.load()) {  // its task still runs: collected once it has ended
            link_before(&dead_job_queue, j);
            return 0;
        }
    }
    delete_retired(j, 1);
    free_job_entry(j);
    return 0;
}

void job_sched_daem() {
    Thd* thd = _curr_thd;
    while (!job_run_ops->server_running() && !kill_job_scheduler.load()) sleep_us(1000);
    job_scheduler_running = 1;
    for (;;) {
        if (kill_job_scheduler.load()) {
            job_scheduler_running = 0;
            for (;;) sleep_us(1000000);
        }
        if (!job_run_ops->server_running()) {
            sleep_us(1000);
            continue;
        }
        int64_t w;
        try {
            w = job_sched_step(job_clock());
        } catch (OMEx& e) {
            reg_sys_trace("JOB_ERR", "scheduler step failed,errno=%d", e.number);
            clear_error_slot();
            w = 1;
        }
        if (thd) reset_bin_mem_context(&thd->own_mem);
        if (w < 0) wait_sema(10, false);
        else if (w > 0) wait_sema(w, false);
    }
}

void stop_job_schedule() {
    if (!inited) return;
    kill_job_scheduler = 1;
    post();
    for (int i = 0; i < 1000 && job_scheduler_running.load(); i++) {
        post();
        sleep_us(10000);
    }
}

void job_handler(OMJob* j) {
    Thd* thd = _curr_thd;
    if (!job_run_ops->server_running()) {
        // nothing runs; the entry must not stay marked as running for ever
        j->running = 0;
        if (j->one_off) free_job_entry(j);
        return;
    }
    DBC* saved_session = thd->session;
    const int saved_db = thd->db_id, saved_user = thd->user_id, saved_schema = thd->schema_id;
    DBC* dbc = nullptr;
    job_task_num++;
    try {
        dbc = job_run_ops->new_session(curr_mem());
        thd->session = dbc;
        clear_error_slot();
        thd->parse_errs = nullptr;
        thd->trig_depth = 0;
        bind_trans(dbc->trans);
        if (j->callback) {
            try {
                j->callback(j->data);
            } catch (OMEx& e) {
                reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", j->job_id, e.number);
                clear_error_slot();
            }
        } else {
            job_run_ops->run_user_job(j);
        }
    } catch (OMEx& e) {
        reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", j->job_id, e.number);
        clear_error_slot();
    }
    bind_trans(thd->own_trans);
    job_task_num--;
    thd->session = saved_session;
    thd->db_id = saved_db;
    thd->user_id = saved_user;
    thd->schema_id = saved_schema;
    if (dbc) job_run_ops->free_session(dbc);
    const bool one_off = j->one_off;
    j->running = 0;
    if (one_off) free_job_entry(j);
}

void install_job_scheduler() {
    thd_register_body(THD_JOB_SCHED, job_sched_daem);
    task_set_handler(TASK_JOB, job_task);
}
