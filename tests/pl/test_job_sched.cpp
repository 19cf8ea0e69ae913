// test_job_sched.cpp: the job queue and the scheduler loop driven step by step on a test
// clock: order of equal due times, skipped due times while a run goes on, retirement at
// the end time (with and without auto-drop), removals and changes that arrive while the
// scheduler holds the entry, ONCE calendars, and stopping the scheduler thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "pl/job/job_sched.h"

namespace {

int64_t fake_now;
int64_t fake_clock() { return fake_now; }

std::vector<std::string> ran;
std::vector<int> deleted;
void (*during_run)(OMJob*) = nullptr;

DBC fake_dbc;
DBC* fake_session(MemCtx*) {
    fake_dbc.trans = _curr_thd->trans;
    return &fake_dbc;
}
void fake_free(DBC*) {}
bool yes() { return true; }
bool not_master() { return false; }
void record_user_job(OMJob* j) {
    ran.push_back("job" + std::to_string(j->job_id));
    if (during_run) during_run(j);
}
bool record_delete(int, int id, int) {
    deleted.push_back(id);
    return true;
}
const JobRunOps test_ops = {fake_session, fake_free, yes, yes, record_user_job, record_delete};
const JobRunOps test_ops_no_master = {fake_session, fake_free, yes, not_master, record_user_job, record_delete};

void sys_cb(void* data) { ran.push_back(static_cast<const char*>(data)); }

constexpr int64_t T = 1800000000;  // a whole second of the test clock
int64_t us(int64_t s) { return s * 1000000; }

struct SchedTest : ::testing::Test {
    int64_t (*saved_clock)() = nullptr;
    void SetUp() override {
        saved_clock = job_clock;
        job_clock = fake_clock;
        fake_now = T;
        job_run_ops = &test_ops;
        init_job_scheduler();
        ran.clear();
        deleted.clear();
        during_run = nullptr;
    }
    void TearDown() override {
        job_clock = saved_clock;
        job_run_ops = &job_run_ops_default;
    }
    // Runs every step due at the test clock; the wait the scheduler asked for at the end.
    int64_t drain() {
        int64_t w;
        for (int i = 0; i < 100; i++)
            if ((w = job_sched_step(fake_now)) != 0) return w;
        ADD_FAILURE() << "scheduler never settled";
        return 0;
    }
    void user_job(int id, const char* cal, int64_t begin, int64_t end = -1, bool auto_drop = false) {
        sched_queue_add_job(1, id, nullptr, nullptr, us(begin), end < 0 ? -1 : us(end), cal, true, false, auto_drop);
    }
};

TEST_F(SchedTest, EqualDueTimesRunInInsertionOrderOnTheirGrid) {
    char a[JOB_DATA_SIZE] = "A", b[JOB_DATA_SIZE] = "B";
    sched_queue_add_job(0, 0, sys_cb, a, us(T), -1, "FREQ=SECONDLY;INTERVAL=10;", false, false, false);
    sched_queue_add_job(0, 0, sys_cb, b, us(T), -1, "FREQ=SECONDLY;INTERVAL=10;", false, false, false);
    EXPECT_EQ(drain(), 10);  // not due yet: sleeps until the head is
    fake_now = T + 10;
    EXPECT_EQ(drain(), 10);
    fake_now = T + 25;  // a late wake-up keeps the grid of the begin time
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "A", "B"}));
    EXPECT_EQ(sched_queue_find(0, 0)->next_t, T + 30);
}

TEST_F(SchedTest, ARunStillGoingOnMakesItsDueTimesPass) {
    user_job(7, "FREQ=SECONDLY;INTERVAL=1;", T);
    OMJob* j = sched_queue_find(1, 7);
    ASSERT_NE(j, nullptr);
    j->running = 1;
    fake_now = T + 1;
    drain();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(j->next_t, T + 2);
    j->running = 0;
    fake_now = T + 2;
    drain();
    EXPECT_EQ(ran, std::vector<std::string>{"job7"});
    EXPECT_EQ(j->running.load(), 0);
}

TEST_F(SchedTest, EndTimeRetiresTheJobAndAutoDropDeletesItsRow) {
    user_job(1, "FREQ=SECONDLY;INTERVAL=10;", T, T + 15, true);   // runs at T+10, retires then
    user_job(2, "FREQ=SECONDLY;INTERVAL=10;", T, T + 5, false);   // never runs
    fake_now = T + 10;
    drain();
    EXPECT_EQ(ran, std::vector<std::string>{"job1"});
    EXPECT_EQ(sched_queue_find(1, 1), nullptr);  // its following time lies past its end
    EXPECT_EQ(sched_queue_find(1, 2), nullptr);
    EXPECT_EQ(deleted, std::vector<int>{1});
}

TEST_F(SchedTest, ChangesToTheQueue) {
    user_job(1, "FREQ=SECONDLY;INTERVAL=10;", T);
    user_job(2, "FREQ=SECONDLY;INTERVAL=10;", T, -1, true);
    user_job(3, "FREQ=SECONDLY;INTERVAL=10;", T);
    // a new calendar leaves the pending run as it is and applies after it
    sched_queue_set_job_sched_str(1, 3, "FREQ=SECONDLY;INTERVAL=100;");
    EXPECT_EQ(sched_queue_find(1, 3)->next_t, T + 10);
    // removed and ended jobs leave at once, without their rows going
    sched_queue_remove_job(1, 1);
    sched_queue_set_job_end_t(1, 2, us(T - 1));
    EXPECT_EQ(sched_queue_find(1, 1), nullptr);
    EXPECT_EQ(sched_queue_find(1, 2), nullptr);
    fake_now = T + 10;
    drain();
    EXPECT_EQ(ran, std::vector<std::string>{"job3"});
    EXPECT_EQ(sched_queue_find(1, 3)->next_t, T + 110);
    EXPECT_TRUE(deleted.empty());
    // a new begin time moves the next run to the first calendar time after it
    sched_queue_set_job_begin_t(1, 3, us(T + 1000));
    EXPECT_EQ(sched_queue_find(1, 3)->next_t, T + 1100);
    // a calendar that no longer parses leaves an entry without further runs
    sched_queue_set_job_sched_str(1, 3, "FREQ=NEVER;");
    fake_now = T + 1100;
    drain();
    EXPECT_EQ(sched_queue_find(1, 3), nullptr);
}

TEST_F(SchedTest, RemovalWhileTheSchedulerHoldsTheEntryIsNotLost) {
    user_job(4, "FREQ=SECONDLY;INTERVAL=1;", T);
    during_run = [](OMJob* j) { sched_queue_remove_job(j->db_id, j->job_id); };
    fake_now = T + 1;
    drain();
    EXPECT_EQ(ran, std::vector<std::string>{"job4"});
    EXPECT_EQ(sched_queue_find(1, 4), nullptr);
}

TEST_F(SchedTest, OnceRunsOneTimeAtItsBegin) {
    user_job(5, "FREQ=ONCE;", T + 3);
    fake_now = T + 2;
    drain();
    EXPECT_TRUE(ran.empty());
    fake_now = T + 3;
    drain();
    fake_now = T + 100;
    drain();
    EXPECT_EQ(ran, std::vector<std::string>{"job5"});
    EXPECT_EQ(sched_queue_find(1, 5), nullptr);
}

TEST_F(SchedTest, MasterBoundJobsRunOnlyOnALiveMaster) {
    job_run_ops = &test_ops_no_master;
    user_job(6, "FREQ=SECONDLY;INTERVAL=1;", T);
    fake_now = T + 1;
    drain();
    EXPECT_TRUE(ran.empty());
    EXPECT_NE(sched_queue_find(1, 6), nullptr);  // still queued for its next due time
}

TEST_F(SchedTest, StoppingTheWaitingSchedulerReturnsAtOnce) {
    std::thread t(job_sched_daem);
    t.detach();  // a stopped scheduler sleeps until the process ends
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    stop_job_schedule();
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 1000);
}

}  // namespace
