// task_pool.cpp: placement of tasks (direct hand-off to an idle worker of a scheduling
// group, else the global FIFO), the task workers and the task checker. Lock order: a
// group mutex is released before task_spin is taken (core/threads/DESIGN-threads-tasks.md "Task pool").
#include "core/threads/task_pool.h"

#include <errno.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "core/console/xmsg.h"

SchedSlot sched_groups[SCHED_GROUP_MAX][SCHED_SLOT_NUM];
pthread_mutex_t sche_spin[SCHED_GROUP_MAX];
TaskCtl* task_queue_head = nullptr;
TaskCtl* task_queue_tail = nullptr;
TaskCtl* task_pending_head = nullptr;
TaskCtl* task_pending_tail = nullptr;
TaskCtl* task_ctls = nullptr;
std::atomic<int64_t> task_queue_len{0};
std::atomic<int> task_idle_num{0};
static int task_inner_grp = 1;
int task_thds_num = 0;
int expand_cnt = 0;
int64_t task_peek_num = 0;
BinMem* task_mem = nullptr;
int (*task_thd_maker)(int n) = make_task_thds;

void (*task_request_handler)(DBC* session) = nullptr;

namespace {
// Defaults until the catalog installs its setters at start (catalog/stored_code/view.h,
// install_view_ops; a package's ALL_OK: install_package_ops); without them (unit tests
// of the pool) a validity task is refused.
void refuse_index(int, int, bool) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_pack(int, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_obj(int, int, int, bool) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
const ValidityOps validity_ops_default = {refuse_index, refuse_pack, refuse_obj};
}  // namespace
const ValidityOps* validity_ops = &validity_ops_default;

namespace {

TaskHandler task_handlers[TASK_KIND_MAX + 1];
// Per group: idle flags set, and slots owned so far (changed under the group mutex).
// Producers read the idle count without the lock to skip a group with nobody idle; a
// worker that is just going idle is then found by wake_one_idle (I9).
std::atomic<int> group_idle[SCHED_GROUP_MAX];
int group_slots[SCHED_GROUP_MAX];
// Per slot: 1 while its idle worker still spins before it sleeps (I10). A producer that
// takes the flag back to 0 has handed the task over without waking anyone.
std::atomic<uint8_t> slot_spinning[SCHED_GROUP_MAX][SCHED_SLOT_NUM];
constexpr int IDLE_SPIN_NS = 30000;      // how long an idle worker looks before it sleeps
std::atomic<bool> task_stopping{false};  // tests only: workers leave their loop
std::atomic<int> task_live_num{0};       // workers inside task_handle_daem
// The task the running task left for its own worker (task_continue): run next, like a
// task handed over, without going idle.
thread_local int cont_kind = TASK_NONE;
thread_local void* cont_data = nullptr;
thread_local bool is_pool_worker = false;    // the thread runs task_handle_daem
std::atomic<int> task_lock_wait_num{0};     // workers inside a counted lock wait (I13)
std::atomic<bool> task_growing{false};      // one thread grows the pool at a time
// Workers waiting outside the pool that a queued task may call away (I14): their eventfds
// (guarded by: away_mutex), the count read without it to skip the lock.
pthread_mutex_t away_mutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<int> away_fds;
std::atomic<int> away_num{0};
// This thread's, made on its first wait and closed when the thread ends.
struct AwayFd {
    int fd = -1;
    ~AwayFd() {
        if (fd >= 0) close(fd);
    }
};
thread_local AwayFd away_own;

int group_count() {
    int g = g_task_sched_grp;
    return g < 1 ? 1 : g > SCHED_GROUP_MAX ? SCHED_GROUP_MAX : g;
}

int pick_group(int mode, unsigned seed) {
    int groups = group_count();
    if (mode == TASK_MODE_ANY || task_inner_grp < 1) return int(seed % unsigned(groups));
    int g = g_tcp_thd_num + int(seed % unsigned(task_inner_grp));
    return g < groups ? g : groups - 1;
}

// A claimed worker and where its spin flag is (null: none known).
struct Claimed {
    Thd* thd;
    std::atomic<uint8_t>* spinning;
};

// Claims an idle slot of group g (its flag cleared under the group mutex): one whose
// worker still spins if there is one (it needs no wake-up), else the first.
Claimed claim_idle(int g) {
    if (group_idle[g].load(std::memory_order_relaxed) <= 0) return {nullptr, nullptr};
    Claimed c{nullptr, nullptr};
    MutexGuard guard(&sche_spin[g]);
    SchedSlot* slots = sched_groups[g];
    int pick = -1;
    for (int i = 0; i < group_slots[g]; i++) {
        if (!slots[i].idle) continue;
        if (pick < 0) pick = i;
        if (slot_spinning[g][i].load(std::memory_order_relaxed)) {
            pick = i;
            break;
        }
    }
    for (int i = pick; i >= 0 && i < group_slots[g]; i++) {
        if (!slots[i].idle) continue;
        slots[i].idle = 0;
        group_idle[g].fetch_sub(1, std::memory_order_relaxed);
        task_idle_num.fetch_sub(1);
        c.thd = slots[i].thd;
        // a worker spins only in its own slot (a stand-in seated by the tests never does)
        if (c.thd && c.thd->group == g && c.thd->slot == i) c.spinning = &slot_spinning[g][i];
        if (c.thd) break;
    }
    return c;
}

// Gives a claimed worker its task: a spinning one takes it from its record (the flag
// taken back publishes the record), a sleeping one is woken.
void hand_off(const Claimed& c, int kind, void* data) {
    Thd* thd = c.thd;
    thd->task_kind = kind;
    thd->task_data = data;
    thd->wait_state = 1;
    thd->awaited = 0;
    if (c.spinning && c.spinning->exchange(0) == 1) return;
    sem_post(&thd->sem);
}

// An idle worker's wait for its hand-off: it looks at its flag for IDLE_SPIN_NS first
// (a client's next request often comes within that time), then sleeps on its semaphore
// unless a producer took the flag back meanwhile.
void await_hand_off(Thd* thd, std::atomic<uint8_t>& spinning) {
    struct timespec t0, t;
    mono_time(&t0);
    for (int k = 1;; k++) {
        if (spinning.load(std::memory_order_acquire) == 0) return;
        __builtin_ia32_pause();
        if ((k & 63) == 0) {
            mono_time(&t);
            if ((t.tv_sec - t0.tv_sec) * 1000000000L + (t.tv_nsec - t0.tv_nsec) >= IDLE_SPIN_NS) break;
        }
    }
    if (spinning.exchange(0) == 0) return;  // handed over while it stopped looking
    while (sem_wait(&thd->sem) != 0 && errno == EINTR) {}
}

// After a task went to the FIFO: a worker that set its idle flag before the task was
// counted may have missed it (it looked at task_queue_len first). task_queue_len is
// raised before task_idle_num is read and a worker raises task_idle_num before it reads
// task_queue_len (both sequentially consistent), so one of the two sees the other; this
// side wakes one idle worker with an empty hand-off, which sends it to the FIFO (I9).
bool wake_one_idle(int start) {
    if (task_idle_num.load() <= 0) return false;
    int groups = group_count();
    for (int i = 0; i < groups; i++) {
        Claimed c = claim_idle((start + i) % groups);
        if (c.thd) {
            hand_off(c, TASK_NONE, nullptr);
            return true;
        }
    }
    return false;
}

// A task went to the FIFO and no idle worker was woken: one worker waiting outside the
// pool is called away to take it (I14). The write is made under the mutex, so a waiter
// that finds itself no longer listed finds the count already in its fd.
void call_one_away() {
    if (away_num.load() <= 0) return;
    MutexGuard guard(&away_mutex);
    if (away_fds.empty()) return;
    int fd = away_fds.back();
    away_fds.pop_back();
    away_num.fetch_sub(1);
    uint64_t one = 1;
    if (write(fd, &one, sizeof one) < 0) {
        // a full counter already wakes its poll
    }
}

TaskCtl* new_task_ctl() {
    TaskCtl* t = task_ctls;
    if (t) {
        task_ctls = t->next;
        return t;
    }
    return static_cast<TaskCtl*>(mc_alloc(task_mem, sizeof(TaskCtl)));
}

// A record for (kind, data), taken under task_spin; when none can be made ERR_MEM_ALLOC at level 9 is raised
// (the caller's guard releases the mutex).
TaskCtl* filled_ctl_locked(int kind, void* data) {
    TaskCtl* t = new_task_ctl();
    t->kind = kind;
    t->data = data;
    return t;
}

// Unlinks the FIFO head; false when the FIFO is empty.
bool take_fifo(int* kind, void** data) {
    if (task_queue_len.load() <= 0) return false;
    MutexGuard guard(&task_spin);
    TaskCtl* t = task_queue_head;
    if (!t) return false;
    task_queue_head = t->next;
    if (!task_queue_head) task_queue_tail = nullptr;
    *kind = t->kind;
    *data = t->data;
    t->next = task_ctls;
    task_ctls = t;
    task_peek_num++;
    guard.unlock();
    task_queue_len.fetch_sub(1);
    return true;
}

void sem_handover(SemHandover* h) {
    // Read once: after the last post the caller may end the hand-over and its record with it.
    sem_t* a = static_cast<sem_t*>(h->a);
    sem_t* b = static_cast<sem_t*>(h->b);
    int n = h->n;
    for (int i = 0; i < n; i++) {
        while (sem_wait(a) != 0 && errno == EINTR) {}
        sem_post(b);
    }
}

// Marks an object invalid in a transaction of its own; on an error the transaction is
// discarded here and the worker goes on.
void obj_validity(ValidTask* v) {
    Thd* thd = _curr_thd;
    try {
        thd_trans_ops->begin(false, false);
        if (v->obj_kind == 10) validity_ops->set_index_valid(v->db_id, v->obj_id, false);
        else if (v->obj_kind == 18 && v->all) validity_ops->set_pack_all_ok(v->db_id, v->obj_id, v->value);
        else validity_ops->set_obj_valid(v->db_id, v->obj_id, v->obj_kind, false);
        mc_free(v);
        v = nullptr;
        thd_trans_ops->commit(thd->trans);
    } catch (OMEx&) {
        if (v) mc_free(v);
        FreeAllRs(thd);
        thd_trans_ops->discard(thd->trans);
    }
}

void set_kind_priority(Thd* thd, int kind) {
    switch (kind) {
    case TASK_SYS_MSG:
    case TASK_MSG_POST: thd->priority = 1; break;
    case TASK_JOB:
    case TASK_IMPORT:
    case TASK_RESEND:
    case TASK_STREAM_SYNC:
    case TASK_OBJ_VALID:
    case TASK_MIGRATE:
    case TASK_FREE_OV:
    case TASK_LOAD_PARSE:
    case TASK_LOAD_INSERT:
    case TASK_PRELOAD: thd->priority = 3; break;
    default: break;
    }
    bool local = kind == TASK_REQUEST || (kind >= TASK_EJECTOR && kind <= TASK_IMPORT) ||
                 (kind >= TASK_RESEND && kind <= TASK_MIGRATE) || (kind >= TASK_FREE_OV && kind <= TASK_PRELOAD);
    if (local) thd->remote_service = 0;
}

void dispatch(int kind, void* data) {
    switch (kind) {
    case TASK_REQUEST:
        // The handler sits at the top of the server; it installs itself at boot.
        if (task_request_handler) task_request_handler(static_cast<DBC*>(data));
        else om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT, "request handler");
        return;
    case TASK_SEM_HANDOVER: sem_handover(static_cast<SemHandover*>(data)); return;
    case TASK_RESEND: return;  // the InfiniBand transport's resend hook is empty
    case TASK_OBJ_VALID: obj_validity(static_cast<ValidTask*>(data)); return;
    default: break;
    }
    if (kind < 2 || kind > TASK_KIND_MAX || kind == 16 || kind == 17) return;  // dropped
    TaskHandler h = task_handlers[kind];
    // Every owner of a kind registers its handler at start; a kind whose owner is absent
    // (unit tests that run without it) is refused rather than dropped
    if (!h) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    h(data);
}

void run_one_task(Thd* thd, int kind, void* data) {
    thd->cur_mem = &thd->own_mem;
    // A task's memory (everything its contexts take from the worker's own) is bounded by
    // "max_task_mem" MB; passing it fails the task's request, not the worker or session.
    thd->own_mem.limit = uint64_t(int(g_max_task_mem)) << 20;
    thd->wait_state = 1;
    thd->awaited = 0;
    thd->kill_flag = 0;
    thd->loop_count++;
    clear_error_slot();
    thd->plan_building = nullptr;
    thd->opening = nullptr;
    thd->ws_len = 0;
    set_kind_priority(thd, kind);
    try {
        dispatch(kind, data);
        // A worker between tasks belongs to no one's transaction: a handler that joined
        // another's (an ejector's or a remote call's, say) and returned still bound would
        // keep that transaction's request waiting for its threads to leave, for good.
        if (thd->trans != thd->own_trans) bind_trans(thd->own_trans);  // none made yet: unbound
    } catch (OMEx& e) {
        // The worker is the boundary for kinds whose handlers let an error out (and for
        // a fault turned into level 7 by the signal handler): release and keep serving.
        thd_report_exception(thd);
        FreeAllRs(thd);
        free_thd_res_list(thd);
        bind_trans(thd->own_trans);
        if (e.level == ERR_LVL_SYSEX) set_signal_handler();
    }
    clear_error_slot();  // queued parse errors live in the context reset below
    thd->cur_mem = &thd->own_mem;
    // A context that holds nothing has nothing to give back (empty tasks stay cheap).
    bool due = (thd->loop_count & 1) == 0 || thd->own_mem.bytes_held > TASK_MEM_RESET_BYTES;
    if (due && thd->own_mem.bytes_held > 0) reset_bin_mem_context(&thd->own_mem);
}

// A task, then whatever each task left for this worker to run next.
void run_task(Thd* thd, int kind, void* data) {
    for (;;) {
        cont_kind = TASK_NONE;
        cont_data = nullptr;
        run_one_task(thd, kind, data);
        kind = cont_kind;
        data = cont_data;
        cont_kind = TASK_NONE;
        cont_data = nullptr;
        if (kind == TASK_NONE) return;
    }
}

void task_body() { task_handle_daem(_curr_thd); }

}  // namespace

void task_continue(int kind, void* data) {
    cont_kind = kind;
    cont_data = data;
}

void task_set_handler(int kind, TaskHandler handler) {
    if (kind > 0 && kind <= TASK_KIND_MAX) task_handlers[kind] = handler;
}

void init_task_pool() {
    int groups = group_count();
    task_inner_grp = groups - g_tcp_thd_num;
    if (task_inner_grp < 1) task_inner_grp = 1;
    for (int g = 0; g < SCHED_GROUP_MAX; g++) {
        pthread_mutex_init(&sche_spin[g], nullptr);
        group_idle[g] = 0;
        group_slots[g] = 0;
        for (int s = 0; s < SCHED_SLOT_NUM; s++) sched_groups[g][s] = SchedSlot{0, uint8_t(g), 0, nullptr};
    }
    static BinMem task_mem_ctx;
    if (!task_mem) {
        init_bin_mem(&task_mem_ctx, uint32_t(MEM_CHUNK_2M), true, nullptr);
        task_mem = &task_mem_ctx;
    }
    MutexGuard guard(&task_spin);
    for (int i = 0; i < TASK_CTL_INIT; i++) {
        TaskCtl* t = static_cast<TaskCtl*>(mc_alloc(task_mem, sizeof(TaskCtl)));
        t->next = task_ctls;
        task_ctls = t;
    }
    guard.unlock();
    task_stopping = false;
    thd_register_body(THD_TASK, task_body);
    // The maker counts creating_num itself under task_spin, so it runs without it here.
    int made = task_thd_maker(g_task_thd_num);
    guard.relock();
    task_thds_num += made;
}

namespace {

// Grows the pool while every live worker waits for a lock and tasks are queued (I13):
// what they wait for may be a session's next request among those queued. Workers that
// are still starting come first; each one that then waits looks again.
void relieve_lock_waits() {
    if (task_queue_len.load() <= 0) return;
    int live = task_live_num.load();
    if (live <= 0 || task_lock_wait_num.load() < live) return;
    bool expected = false;
    if (!task_growing.compare_exchange_strong(expected, true)) return;
    MutexGuard guard(&task_spin);
    int creating = creating_num;
    guard.unlock();
    int64_t queued = task_queue_len.load();
    int n = queued < 2 * group_count() ? int(queued) : 2 * group_count();
    if (creating == 0 && n > 0) {
        int made = task_thd_maker(n);
        guard.relock();
        task_thds_num += made;
        guard.unlock();
    }
    task_growing.store(false);
}

}  // namespace

bool task_lock_wait_begin() {
    if (!is_pool_worker) return false;
    task_lock_wait_num.fetch_add(1);
    relieve_lock_waits();
    return true;
}

void task_lock_wait_end() { task_lock_wait_num.fetch_sub(1); }

int task_lock_waits() { return task_lock_wait_num.load(); }

void add_task(int kind, void* data, int mode, unsigned seed) {
    int g = pick_group(mode, seed);
    Claimed c = claim_idle(g);
    if (c.thd) {
        hand_off(c, kind, data);
        return;
    }
    MutexGuard guard(&task_spin);
    TaskCtl* t = filled_ctl_locked(kind, data);
    if (mode < TASK_MODE_INNER) {
        t->next = nullptr;
        if (task_queue_tail) task_queue_tail->next = t;
        else task_queue_head = t;
        task_queue_tail = t;
    } else {
        t->next = task_queue_head;
        task_queue_head = t;
        if (!task_queue_tail) task_queue_tail = t;
    }
    guard.unlock();
    task_queue_len.fetch_add(1);
    if (!wake_one_idle(g)) call_one_away();
    if (task_lock_wait_num.load(std::memory_order_relaxed) > 0) relieve_lock_waits();
}

bool task_away_begin(int* fd) {
    *fd = -1;
    int& away_fd = away_own.fd;
    if (away_fd < 0) away_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (away_fd < 0) return false;
    {
        MutexGuard guard(&away_mutex);
        away_fds.push_back(away_fd);
        away_num.fetch_add(1);  // sequentially consistent: before the look at the FIFO
    }
    // A task queued before the registration was counted first: a producer that raised
    // task_queue_len before this worker was listed read away_num before it and called
    // nobody, so the look here sees the task (the same pairing as I9).
    if (task_queue_len.load() > 0) {
        task_away_end();
        return false;
    }
    *fd = away_fd;
    return true;
}

bool task_away_end() {
    const int away_fd = away_own.fd;
    if (away_fd < 0) return false;
    MutexGuard guard(&away_mutex);
    for (size_t i = 0; i < away_fds.size(); i++) {
        if (away_fds[i] != away_fd) continue;
        away_fds[i] = away_fds.back();
        away_fds.pop_back();
        away_num.fetch_sub(1);
        return false;
    }
    // called away: the producer wrote before it let the mutex go
    uint64_t count;
    while (read(away_fd, &count, sizeof count) > 0) {}
    return true;
}

int task_away_waiters() { return away_num.load(); }

void pending_task(int kind, void* data) {
    MutexGuard guard(&task_spin);
    TaskCtl* t = filled_ctl_locked(kind, data);
    t->next = nullptr;
    if (task_pending_tail) task_pending_tail->next = t;
    else task_pending_head = t;
    task_pending_tail = t;
}

void add_pending() {
    MutexGuard guard(&task_spin);
    int moved = 0;
    for (TaskCtl* t = task_pending_head; t; t = t->next) moved++;
    if (task_pending_head) {
        if (task_queue_tail) task_queue_tail->next = task_pending_head;
        else task_queue_head = task_pending_head;
        task_queue_tail = task_pending_tail;
    }
    task_pending_head = task_pending_tail = nullptr;
    guard.unlock();
    for (int i = 0; i < moved; i++) {
        task_queue_len.fetch_add(1);
        if (!wake_one_idle(i)) call_one_away();
    }
}

static bool fifo_empty() {
    MutexGuard guard(&task_spin);
    return task_queue_head == nullptr;
}

void wait_tasks_done() {
    for (int round = 0; round < 3;) {
        if (!fifo_empty()) {
            sleep_ms(50);
            round = 0;
            continue;
        }
        if (++round < 3) sleep_ms(10);
    }
}

void check_task_handle_thds() {
    relieve_lock_waits();  // a look missed between a wait's start and a queued task
    if (task_queue_len.load() > 0) expand_cnt++;
    else if (expand_cnt > 0) expand_cnt--;
    else return;
    if (expand_cnt < 5) return;
    MutexGuard guard(&task_spin);
    int creating = creating_num;
    guard.unlock();
    if (creating != 0) return;
    int made = task_thd_maker(2 * group_count());
    guard.relock();
    task_thds_num += made;
    guard.unlock();
    expand_cnt = 0;
    printf(get_xmsg("task queue depth %d,expand thd \r\n"), int(task_queue_len.load()));
    fflush(stdout);
}

void task_handle_daem(Thd* thd) {
    is_pool_worker = true;
    task_live_num.fetch_add(1);
    SchedSlot* slot = nullptr;
    int g = thd->group;
    if (thd->slot >= 0 && thd->slot < SCHED_SLOT_NUM && g >= 0 && g < group_count()) {
        MutexGuard guard(&sche_spin[g]);
        slot = &sched_groups[g][thd->slot];
        slot->thd = thd;
        slot->group = uint8_t(g);
        sched_groups[g][0].n_workers++;
        if (group_slots[g] <= thd->slot) group_slots[g] = thd->slot + 1;
    } else {
        thd->group = -1;
    }
    while (!task_stopping.load()) {
        thd->priority = 2;
        thd->wait_state = 0;
        int kind = 0;
        void* data = nullptr;
        if (take_fifo(&kind, &data)) {
            if (kind != TASK_NONE) run_task(thd, kind, data);
            continue;  // a record of kind 0 is dropped uncounted
        }
        if (!slot) {
            struct timespec ts;
            wall_time(&ts);
            ts.tv_nsec += 20 * 1000000L;
            if (ts.tv_nsec >= 1000000000L) {
                ts.tv_sec++;
                ts.tv_nsec -= 1000000000L;
            }
            sem_timedwait(&thd->sem, &ts);
            continue;
        }
        MutexGuard guard(&sche_spin[g]);
        slot->idle = 1;
        group_idle[g].fetch_add(1, std::memory_order_relaxed);
        task_idle_num.fetch_add(1);
        // A task may have been queued between the look at the FIFO above and the flag:
        // look again under the group mutex, where no producer can take this slot (I9).
        if (task_queue_len.load() > 0 || task_stopping.load()) {
            slot->idle = 0;
            group_idle[g].fetch_sub(1, std::memory_order_relaxed);
            task_idle_num.fetch_sub(1);
            continue;
        }
        std::atomic<uint8_t>& spinning = slot_spinning[g][thd->slot];
        spinning.store(1);
        guard.unlock();
        await_hand_off(thd, spinning);
        kind = thd->task_kind;
        data = thd->task_data;
        thd->task_kind = 0;
        thd->task_data = nullptr;
        if (kind != TASK_NONE) run_task(thd, kind, data);  // none: look at the FIFO again
    }
    if (slot) {
        MutexGuard guard(&sche_spin[g]);
        if (slot->idle) {
            group_idle[g].fetch_sub(1, std::memory_order_relaxed);
            task_idle_num.fetch_sub(1);
        }
        slot->idle = 0;
        slot->thd = nullptr;
        sched_groups[g][0].n_workers--;
    }
    task_live_num.fetch_sub(1);
}

// ---------------------------------------------------------------- test hooks

void test_task_pool_stop() {
    task_stopping = true;
    for (;;) {
        for (int g = 0; g < SCHED_GROUP_MAX; g++) {
            Claimed c;
            while ((c = claim_idle(g)).thd != nullptr) hand_off(c, TASK_NONE, nullptr);
        }
        if (task_live_num.load() == 0) break;
        sleep_ms(1);
    }
    MutexGuard guard(&task_spin);
    while (creating_num > 0) {  // a worker still starting would take a seed later
        guard.unlock();
        sleep_ms(1);
        guard.relock();
    }
    // A worker that left its loop still gives back its transaction block and frees its
    // record on the way out; the caller's next step (a new transaction table) must not
    // overlap that. A worker that started late sees the stop and leaves at once.
    guard.unlock();
    test_task_thds_join();
    guard.relock();
    task_thd_seed = 0;
    task_thds_num = 0;
    guard.unlock();
    test_task_pool_drain();
    expand_cnt = 0;
}

int test_task_pool_drain() {
    int n = 0;
    MutexGuard guard(&task_spin);
    while (TaskCtl* t = task_queue_head) {
        task_queue_head = t->next;
        t->next = task_ctls;
        task_ctls = t;
        n++;
    }
    task_queue_tail = nullptr;
    guard.unlock();
    task_queue_len.fetch_sub(n);
    return n;
}

void test_task_sit_idle(int group, int slot, Thd* thd) {
    MutexGuard guard(&sche_spin[group]);
    sched_groups[group][slot] = SchedSlot{1, uint8_t(group), 0, thd};
    if (group_slots[group] <= slot) group_slots[group] = slot + 1;
    group_idle[group].fetch_add(1);
    task_idle_num.fetch_add(1);
}
