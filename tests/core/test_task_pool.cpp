// test_task_pool.cpp: placement by seed and mode, the FIFO order, the workers (dropped
// kinds, the semaphore hand-over, a fault that the worker survives, no stranded task
// under concurrent producers) and the task checker's growth rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <semaphore.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/threads/thd_entry_test_hooks.h"
#include "core/base/thd_trans.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"

#include <mutex>
#include <string>

namespace {

int no_workers(int) { return 0; }

struct PoolTest : ::testing::Test {
    int saved_grp = g_task_sched_grp, saved_tcp = g_tcp_thd_num, saved_thd = g_task_thd_num;
    void SetUp() override {
        g_task_sched_grp = 2;  // one node, one receiver: groups 0 (receiver) and 1 (inner)
        g_tcp_thd_num = 1;
    }
    void TearDown() override {
        test_task_pool_stop();
        task_thd_maker = make_task_thds;
        g_task_sched_grp = saved_grp;
        g_tcp_thd_num = saved_tcp;
        g_task_thd_num = saved_thd;
    }
    // A pool without workers: tasks stay where add_task put them.
    void init_empty() {
        task_thd_maker = no_workers;
        init_task_pool();
    }
};

// A stand-in worker record sitting idle in a slot.
struct FakeWorker {
    Thd* thd;
    FakeWorker() {
        thd = static_cast<Thd*>(calloc(1, sizeof(Thd)));
        sem_init(&thd->sem, 0, 0);
    }
    ~FakeWorker() {
        sem_destroy(&thd->sem);
        free(thd);
    }
    void sit(int group, int slot) { test_task_sit_idle(group, slot, thd); }
    bool handed() { return sem_trywait(&thd->sem) == 0; }
};

TEST_F(PoolTest, SeedsPickGroupsAndModeTwoUsesInnerGroups) {
    init_empty();
    FakeWorker g0a, g0b, g1a, g1b;
    g0a.sit(0, 0);
    g0b.sit(0, 1);
    g1a.sit(1, 0);
    g1b.sit(1, 1);
    int d0, d1, d2, d3;
    add_task(TASK_REQUEST, &d0, TASK_MODE_ANY, 0);
    add_task(TASK_REQUEST, &d1, TASK_MODE_ANY, 1);
    add_task(TASK_REQUEST, &d2, TASK_MODE_ANY, 2);
    add_task(TASK_JOB, &d3, TASK_MODE_INNER, 0);  // any seed: group 1, the only inner one
    ASSERT_TRUE(g0a.handed());
    ASSERT_TRUE(g1a.handed());
    ASSERT_TRUE(g0b.handed());
    ASSERT_TRUE(g1b.handed());
    EXPECT_EQ(g0a.thd->task_data, &d0);
    EXPECT_EQ(g1a.thd->task_data, &d1);
    EXPECT_EQ(g0b.thd->task_data, &d2);
    EXPECT_EQ(g1b.thd->task_data, &d3);
    EXPECT_EQ(g1b.thd->task_kind, TASK_JOB);
    EXPECT_EQ(g1b.thd->wait_state, 1);
    EXPECT_EQ(task_queue_len.load(), 0);  // direct hand-offs never touch the FIFO
    EXPECT_EQ(sched_groups[0][0].idle, 0);
}

TEST_F(PoolTest, WaitingModeTwoTaskGoesToTheFifoHead) {
    init_empty();
    int a, b, c;
    add_task(TASK_REQUEST, &a, TASK_MODE_ANY, 0);
    add_task(TASK_REQUEST, &b, TASK_MODE_ANY, 1);
    add_task(TASK_RFC, &c, TASK_MODE_INNER, 5);
    ASSERT_EQ(task_queue_len.load(), 3);
    ASSERT_NE(task_queue_head, nullptr);
    EXPECT_EQ(task_queue_head->data, &c);
    EXPECT_EQ(task_queue_head->next->data, &a);
    EXPECT_EQ(task_queue_head->next->next->data, &b);
    EXPECT_EQ(task_queue_tail->data, &b);
    // Pending tasks are invisible until add_pending moves them to the tail.
    int p;
    pending_task(TASK_REQUEST, &p);
    EXPECT_EQ(task_queue_len.load(), 3);
    add_pending();
    EXPECT_EQ(task_queue_len.load(), 4);
    EXPECT_EQ(task_queue_tail->data, &p);
    EXPECT_EQ(task_pending_head, nullptr);
    EXPECT_EQ(test_task_pool_drain(), 4);
}

int recorded_n = -1;
int record_maker(int n) {
    recorded_n = n;
    return n;
}

TEST_F(PoolTest, CheckerGrowsAfterFiveNonEmptyLooks) {
    init_empty();
    task_thd_maker = record_maker;
    int d;
    add_task(TASK_REQUEST, &d, TASK_MODE_ANY, 0);  // no worker: stays queued
    recorded_n = -1;
    expand_cnt = 0;
    for (int i = 0; i < 4; i++) check_task_handle_thds();
    EXPECT_EQ(recorded_n, -1);
    EXPECT_EQ(expand_cnt, 4);
    check_task_handle_thds();
    EXPECT_EQ(recorded_n, 4);  // 2 x groups
    EXPECT_EQ(expand_cnt, 0);
    EXPECT_EQ(task_thds_num, 4);

    // An empty look lowers the counter by one, never below 0.
    recorded_n = -1;
    for (int i = 0; i < 3; i++) check_task_handle_thds();
    test_task_pool_drain();
    check_task_handle_thds();
    EXPECT_EQ(expand_cnt, 2);
    check_task_handle_thds();
    check_task_handle_thds();
    check_task_handle_thds();
    EXPECT_EQ(expand_cnt, 0);
    add_task(TASK_REQUEST, &d, TASK_MODE_ANY, 0);
    for (int i = 0; i < 4; i++) check_task_handle_thds();
    EXPECT_EQ(recorded_n, -1);

    // Not again while workers made last time have not all started.
    pthread_mutex_lock(&task_spin);
    creating_num++;
    pthread_mutex_unlock(&task_spin);
    check_task_handle_thds();
    EXPECT_EQ(recorded_n, -1);
    pthread_mutex_lock(&task_spin);
    creating_num--;
    pthread_mutex_unlock(&task_spin);
    check_task_handle_thds();
    EXPECT_EQ(recorded_n, 4);
    test_task_pool_drain();
}

std::atomic<int> job_runs{0};
void count_job(void*) { job_runs.fetch_add(1); }

int* volatile bad_int = reinterpret_cast<int*>(uintptr_t{16});
std::atomic<int> faults_taken{0};
std::atomic<int> fault_level{0}, fault_number{0};
void faulting_job(void*) {
    faults_taken.fetch_add(1);
    *bad_int = 1;  // the hardware fault becomes level 7, error 2 in this worker
}
void observe_job(void*) {
    // Runs after a fault on the same kind of worker: the error slot was cleared for it.
    fault_level = _curr_thd->err_level;
    fault_number = _curr_thd->err_no;
    job_runs.fetch_add(1);
}

bool wait_for(const std::function<bool()>& ok) {
    for (int i = 0; i < 1000 && !ok(); i++) usleep(5000);
    return ok();
}

uint64_t total_tasks_counted() {
    uint64_t n = 0;
    pthread_mutex_lock(&thd_que_lock);
    for (Thd* t = thd_list.list_next; t != &thd_list; t = t->list_next)
        if (t->kind == THD_TASK) n += t->loop_count;
    pthread_mutex_unlock(&thd_que_lock);
    return n;
}

struct WorkerTest : PoolTest {
    void start(int workers) {
        g_task_thd_num = workers;
        init_task_pool();
        ASSERT_TRUE(wait_for([&] { return task_idle_num.load() == workers; }));
    }
};

TEST_F(WorkerTest, DroppedKindsStillCountAndHandOverRuns) {
    start(2);
    uint64_t before = total_tasks_counted();
    add_task(16, nullptr, TASK_MODE_ANY, 0);
    add_task(17, nullptr, TASK_MODE_ANY, 1);
    add_task(40, nullptr, TASK_MODE_ANY, 0);
    EXPECT_TRUE(wait_for([&] { return total_tasks_counted() == before + 3; }));

    sem_t a, b;
    sem_init(&a, 0, 0);
    sem_init(&b, 0, 0);
    auto h = std::make_unique<SemHandover>(SemHandover{&a, &b, 3});
    add_task(TASK_SEM_HANDOVER, h.get(), TASK_MODE_ANY, 0);
    for (int i = 0; i < 3; i++) {
        sem_post(&a);
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += 5;
        ASSERT_EQ(sem_timedwait(&b, &ts), 0) << "hand-over " << i;
    }
    // The last post ends the hand-over: its record may go at once (the sanitizer builds
    // see a worker that still reads it).
    h.reset();
    EXPECT_TRUE(wait_for([&] { return task_idle_num.load() == 2; }));
    sem_destroy(&a);
    sem_destroy(&b);
}

TEST_F(WorkerTest, FaultInATaskBecomesLevelSevenAndTheWorkerServesOn) {
    // The fault handler's trace goes to a folder of this test's own.
    char dir[] = "/tmp/sv-fault-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct Back {
        std::string trace, dir;
        ~Back() {
            test_set_exception_trace_path(trace.c_str());
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } back{test_set_exception_trace_path((std::string(dir) + "/exception_stack.trc").c_str()), dir};
    start(1);  // one worker: the task after the fault runs on the same thread
    task_set_handler(TASK_JOB, faulting_job);
    task_set_handler(TASK_IMPORT, observe_job);
    job_runs = 0;
    faults_taken = 0;
    uint64_t before = total_tasks_counted();
    add_task(TASK_JOB, nullptr, TASK_MODE_INNER, 0);
    ASSERT_TRUE(wait_for([&] { return total_tasks_counted() == before + 1 && task_idle_num.load() == 1; }));
    add_task(TASK_IMPORT, nullptr, TASK_MODE_INNER, 0);
    ASSERT_TRUE(wait_for([&] { return job_runs.load() == 1; }));
    EXPECT_EQ(faults_taken.load(), 1);
    EXPECT_EQ(fault_level.load(), 0);
    EXPECT_EQ(fault_number.load(), 0);
    // A second fault is taken as well: the handler was re-armed.
    add_task(TASK_JOB, nullptr, TASK_MODE_INNER, 0);
    add_task(TASK_IMPORT, nullptr, TASK_MODE_INNER, 0);
    EXPECT_TRUE(wait_for([&] { return job_runs.load() == 2; }));
    EXPECT_EQ(faults_taken.load(), 2);
    task_set_handler(TASK_JOB, nullptr);
    task_set_handler(TASK_IMPORT, nullptr);
}

// Producers race with workers that are going idle; with no checker running, a task
// left in the FIFO while every worker sleeps would never run.
TEST_F(WorkerTest, NoTaskIsStrandedUnderConcurrentProducers) {
    start(3);
    task_set_handler(TASK_JOB, count_job);
    job_runs = 0;
    constexpr int PER = 20000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; p++)
        producers.emplace_back([p] {
            for (int i = 0; i < PER; i++)
                add_task(TASK_JOB, nullptr, i % 2 ? TASK_MODE_ANY : TASK_MODE_INNER, unsigned(p));
        });
    for (auto& t : producers) t.join();
    EXPECT_TRUE(wait_for([&] { return job_runs.load() == 4 * PER; })) << job_runs.load();
    EXPECT_TRUE(wait_for([&] { return task_queue_len.load() == 0; }));
    task_set_handler(TASK_JOB, nullptr);
}

// One worker, and each task queued just as the previous one ends: the producer's add
// keeps landing while the worker is between its look at the FIFO and its idle flag.
TEST_F(WorkerTest, TaskQueuedWhileTheWorkerGoesIdleStillRuns) {
    start(1);
    task_set_handler(TASK_JOB, count_job);
    job_runs = 0;
    constexpr int N = 50000;
    for (int i = 0; i < N; i++) {
        add_task(TASK_JOB, nullptr, TASK_MODE_INNER, 0);
        auto t0 = std::chrono::steady_clock::now();
        while (job_runs.load() <= i) {
            if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(2)) {
                ADD_FAILURE() << "task " << i << " stranded in the FIFO";
                task_set_handler(TASK_JOB, nullptr);
                return;
            }
        }
    }
    task_set_handler(TASK_JOB, nullptr);
}

// Every worker waits for a lock whose holder's next request is queued behind them: the
// pool grows at once (no checker runs here), the queued request runs and releases them.
sem_t lock_gate;
std::atomic<int> lock_waiters{0};
void lock_waiting_job(void*) {
    TaskLockWait counted;
    lock_waiters.fetch_add(1);
    while (sem_wait(&lock_gate) != 0) {}
}
void releasing_job(void*) {
    sem_post(&lock_gate);
    sem_post(&lock_gate);
    job_runs.fetch_add(1);
}

TEST_F(WorkerTest, WorkersAllWaitingOnLocksGrowThePoolAtOnce) {
    start(2);
    sem_init(&lock_gate, 0, 0);
    task_set_handler(TASK_JOB, lock_waiting_job);
    task_set_handler(TASK_IMPORT, releasing_job);
    lock_waiters = 0;
    job_runs = 0;
    // a thread outside the pool is never counted
    EXPECT_FALSE(task_lock_wait_begin());
    add_task(TASK_JOB, nullptr, TASK_MODE_INNER, 0);
    add_task(TASK_JOB, nullptr, TASK_MODE_INNER, 0);
    ASSERT_TRUE(wait_for([&] { return lock_waiters.load() == 2 && task_lock_waits() == 2; }));
    int before;
    {
        MutexGuard g(&task_spin);
        before = task_thds_num;
    }
    add_task(TASK_IMPORT, nullptr, TASK_MODE_INNER, 0);
    if (!wait_for([&] { return job_runs.load() == 1; })) {
        ADD_FAILURE() << "the queued request never ran";
        sem_post(&lock_gate);  // let the workers go so that the pool can stop
        sem_post(&lock_gate);
    }
    EXPECT_TRUE(wait_for([&] { return task_lock_waits() == 0; }));
    MutexGuard g(&task_spin);
    EXPECT_GT(task_thds_num, before);
    g.unlock();
    task_set_handler(TASK_JOB, nullptr);
    task_set_handler(TASK_IMPORT, nullptr);
    sem_destroy(&lock_gate);
}

// A task that leaves its worker the next one: the chain runs on that worker, in order,
// each link counted as a task of its own, none through the FIFO or another worker.
std::mutex chain_mutex;
std::vector<std::pair<int, pthread_t>> chain_seen;
void chain_job(void* data) {
    auto* left = static_cast<std::atomic<int>*>(data);
    int n = left->fetch_sub(1);
    {
        std::lock_guard<std::mutex> g(chain_mutex);
        chain_seen.emplace_back(n, pthread_self());
    }
    if (n > 1) task_continue(TASK_JOB, data);
}

TEST_F(WorkerTest, AContinuedTaskRunsNextOnTheSameWorker) {
    start(3);
    task_set_handler(TASK_JOB, chain_job);
    chain_seen.clear();
    std::atomic<int> left{50};
    uint64_t before = total_tasks_counted();
    pthread_mutex_lock(&task_spin);
    int64_t peeked = task_peek_num;
    pthread_mutex_unlock(&task_spin);
    add_task(TASK_JOB, &left, TASK_MODE_INNER, 0);
    ASSERT_TRUE(wait_for([&] { return total_tasks_counted() == before + 50 && task_idle_num.load() == 3; }));
    std::lock_guard<std::mutex> g(chain_mutex);
    ASSERT_EQ(chain_seen.size(), 50u);
    for (size_t i = 0; i < chain_seen.size(); i++) {
        EXPECT_EQ(chain_seen[i].first, int(50 - i));
        EXPECT_TRUE(pthread_equal(chain_seen[i].second, chain_seen[0].second)) << i;
    }
    pthread_mutex_lock(&task_spin);
    EXPECT_EQ(task_peek_num, peeked);
    pthread_mutex_unlock(&task_spin);
    task_set_handler(TASK_JOB, nullptr);
}

TEST_F(WorkerTest, UnregisteredKindIsRefusedAndTheWorkerGoesOn) {
    start(1);
    task_set_handler(TASK_IMPORT, observe_job);
    job_runs = 0;
    add_task(TASK_STREAM_SYNC, nullptr, TASK_MODE_INNER, 0);  // no handler: ERR_NO_SUPPORT
    add_task(TASK_IMPORT, nullptr, TASK_MODE_INNER, 0);
    EXPECT_TRUE(wait_for([&] { return job_runs.load() == 1; }));
    task_set_handler(TASK_IMPORT, nullptr);
}

// ---- validity tasks, with recording catalog and transaction tables
std::mutex rec_mutex;
std::vector<std::string> rec;
void record(const std::string& s) {
    std::lock_guard<std::mutex> g(rec_mutex);
    rec.push_back(s);
}
bool fail_set = false;
void v_index(int db, int obj, bool valid) {
    record("index " + std::to_string(db) + "." + std::to_string(obj) + (valid ? " valid" : " invalid"));
    if (fail_set) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
void v_pack(int db, int obj, int value) {
    record("pack " + std::to_string(db) + "." + std::to_string(obj) + " " + std::to_string(value));
}
void v_obj(int db, int obj, int kind, bool valid) {
    record("obj " + std::to_string(kind) + " " + std::to_string(db) + "." + std::to_string(obj) +
           (valid ? " valid" : " invalid"));
}
const ValidityOps rec_validity = {v_index, v_pack, v_obj};
void r_begin(bool, bool) { record("begin_trans"); }
void r_commit(TransCtl*) { record("commit_trans"); }
void r_other(TransCtl*) { record("other"); }
void r_name(const char*) { record("other"); }
void r_int(int) { record("other"); }
void r_void() { record("other"); }
void r_bool(bool) { record("other"); }
void r_inactive(TransCtl*) { record("inactive_trans"); }
void r_free(TransCtl*) { record("free_trans_locks"); }
void r_reset(TransCtl*) { record("reset_trans_ctl"); }
const TransOps rec_trans = {r_begin, r_commit, r_other,    r_name,  r_name, r_int,
                            r_free,  r_void,   r_inactive, r_reset, r_bool, r_void};

TEST_F(WorkerTest, ValidityTasksMarkObjectsInTheirOwnTransaction) {
    start(1);
    const ValidityOps* saved_validity = validity_ops;
    validity_ops = &rec_validity;
    trans_ops = &rec_trans;
    const ThdTransOps* saved_thd_trans = thd_trans_ops;
    thd_trans_ops = &trans_thd_ops;  // the transaction manager installed, as at boot
    TransCtl own{};
    struct Case {
        int kind;
        uint8_t all, value;
        bool fail;
        std::vector<std::string> expect;
    } cases[] = {
        {10, 0, 0, false, {"begin_trans", "index 3.9 invalid", "commit_trans"}},
        {18, 1, 1, false, {"begin_trans", "pack 3.9 1", "commit_trans"}},
        {18, 0, 0, false, {"begin_trans", "obj 18 3.9 invalid", "commit_trans"}},
        {7, 0, 0, false, {"begin_trans", "obj 7 3.9 invalid", "commit_trans"}},
        {10, 0, 0, true, {"begin_trans", "index 3.9 invalid", "inactive_trans", "free_trans_locks", "reset_trans_ctl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        rec.clear();
        fail_set = c.fail;
        ValidTask* v = static_cast<ValidTask*>(mc_alloc0(g_mem, sizeof(ValidTask)));
        *v = ValidTask{c.kind, 3, 9, c.all, c.value};
        uint64_t before = total_tasks_counted();
        // The worker binds nothing itself here; give it a current transaction to discard.
        pthread_mutex_lock(&thd_que_lock);
        for (Thd* t = thd_list.list_next; t != &thd_list; t = t->list_next)
            if (t->kind == THD_TASK && !t->trans) t->trans = &own;
        pthread_mutex_unlock(&thd_que_lock);
        add_task(TASK_OBJ_VALID, v, TASK_MODE_ANY, 0);
        ASSERT_TRUE(wait_for([&] { return total_tasks_counted() == before + 1 && task_idle_num.load() == 1; }));
        std::lock_guard<std::mutex> g(rec_mutex);
        EXPECT_EQ(rec, c.expect);
    }
    fail_set = false;
    validity_ops = saved_validity;
    trans_ops = &trans_ops_default;
    thd_trans_ops = saved_thd_trans;
    pthread_mutex_lock(&thd_que_lock);
    for (Thd* t = thd_list.list_next; t != &thd_list; t = t->list_next)
        if (t->trans == &own) t->trans = nullptr;
    pthread_mutex_unlock(&thd_que_lock);
}

TEST_F(WorkerTest, WithoutTheTransactionManagerAValidityTaskChangesNothing) {
    start(1);
    const ValidityOps* saved_validity = validity_ops;
    validity_ops = &rec_validity;
    ASSERT_EQ(static_cast<const ThdTransOps*>(thd_trans_ops), &thd_trans_ops_default);
    rec.clear();
    ValidTask* v = static_cast<ValidTask*>(mc_alloc0(g_mem, sizeof(ValidTask)));
    *v = ValidTask{10, 3, 9, 0, 0};
    uint64_t before = total_tasks_counted();
    add_task(TASK_OBJ_VALID, v, TASK_MODE_ANY, 0);
    // Its transaction is refused (ERR_NO_SUPPORT) before the catalog is touched; the worker goes on.
    ASSERT_TRUE(wait_for([&] { return total_tasks_counted() == before + 1 && task_idle_num.load() == 1; }));
    {
        std::lock_guard<std::mutex> g(rec_mutex);
        EXPECT_TRUE(rec.empty());
    }
    validity_ops = saved_validity;
}

TEST_F(PoolTest, WaitTasksDoneReturnsOnceTheFifoStaysEmpty) {
    init_empty();
    int d;
    add_task(TASK_REQUEST, &d, TASK_MODE_ANY, 0);
    std::thread drainer([] {
        usleep(120 * 1000);
        test_task_pool_drain();
    });
    auto t0 = std::chrono::steady_clock::now();
    wait_tasks_done();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    drainer.join();
    EXPECT_GE(ms, 120);
    EXPECT_EQ(task_queue_head, nullptr);
}

}  // namespace
