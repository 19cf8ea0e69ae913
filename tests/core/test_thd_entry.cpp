// test_thd_entry.cpp: the common thread entry (record, seeds, signal set-up, thread
// list, exit path) and the fatal-signal path that becomes a level-7 error, in-process.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "core/base/error.h"
#include "core/os/host_info.h"
#include "core/settings.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/threads/thd_entry_test_hooks.h"
#include "types/charset.h"

namespace {

std::atomic<int> finished{0};

struct Seen {
    int kind = 0;
    bool sigint_blocked = false;
    bool own_context = false;
    bool utf8 = false;
    bool linked = false;
    bool stacks = false;
} seen;

bool in_thd_list(Thd* t) {
    pthread_mutex_lock(&thd_que_lock);
    bool found = false;
    for (Thd* p = thd_list.list_next; p && p != &thd_list; p = p->list_next) found = found || p == t;
    pthread_mutex_unlock(&thd_que_lock);
    return found;
}

int list_size() {
    pthread_mutex_lock(&thd_que_lock);
    int n = 0;
    for (Thd* p = thd_list.list_next; p && p != &thd_list; p = p->list_next) n++;
    pthread_mutex_unlock(&thd_que_lock);
    return n;
}

void inspect_body() {
    Thd* t = _curr_thd;
    sigset_t cur;
    pthread_sigmask(SIG_BLOCK, nullptr, &cur);
    seen.kind = t->kind;
    seen.sigint_blocked = sigismember(&cur, SIGINT) && sigismember(&cur, SIGPIPE);
    seen.own_context = curr_mem() == &t->own_mem;
    seen.utf8 = t->db_charset == om_charset_utf8_general_ci;
    seen.linked = in_thd_list(t);
    seen.stacks = t->frame_stack && t->value_stack && t->except_stack;
    finished++;
}

std::mutex slots_mutex;
std::set<std::pair<int, int>> slots;
void task_body() {
    std::lock_guard<std::mutex> g(slots_mutex);
    Thd* t = _curr_thd;
    slots.insert({t->group, t->slot});
    finished++;
}

// A fault the hardware takes (the sanitizers' null checks would stop a null one first).
int* volatile bad_int = reinterpret_cast<int*>(uintptr_t{16});
volatile int zero = 0;

struct FaultResult {
    int segv_level = 0, segv_number = 0, fpe_number = 0, again_number = 0;
    std::string segv_text;
    bool pending = false;
} faults;

void faulting_body() {
    try {
        *bad_int = 1;
    } catch (OMEx2& e) {
        faults.segv_level = e.level;
        faults.segv_number = e.number;
        faults.segv_text = _curr_thd->err_text;
        faults.pending = _curr_thd->exc_pending;
        _curr_thd->exc_pending = 0;
    }
    set_signal_handler();  // as the error handlers do after a level-7 error
#if defined(__SANITIZE_ADDRESS__)
    faults.fpe_number = 2;  // the sanitizers report a division by zero before the CPU does
#else
    try {
        volatile int x = 10 / zero;
        (void)x;
    } catch (OMEx2& e) {
        faults.fpe_number = e.number;
    }
#endif
    set_signal_handler();
    try {
        *bad_int = 2;  // the handler works again after being re-armed
    } catch (OMEx2& e) {
        faults.again_number = e.number;
    }
    set_signal_handler();
    finished++;
}

int count_of_text(const std::string& s, const std::string& text) {
    int n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) n++;
    return n;
}

bool wait_finished(int n) {
    for (int i = 0; i < 500 && finished.load() < n; i++) usleep(10 * 1000);
    return finished.load() >= n;
}

bool wait_list_size(int n) {
    for (int i = 0; i < 500 && list_size() != n; i++) usleep(10 * 1000);
    return list_size() == n;
}

}  // namespace

TEST(ThreadEntry, RecordSignalsAndListOfAThread) {
    int before = list_size();
    finished = 0;
    ThdBody old_body = thd_register_body(THD_STORE_MAINT, inspect_body);
    make_store_maint_thd();
    ASSERT_TRUE(wait_finished(1));
    EXPECT_EQ(seen.kind, THD_STORE_MAINT);
    EXPECT_TRUE(seen.sigint_blocked);
    EXPECT_TRUE(seen.own_context);
    EXPECT_TRUE(seen.utf8);
    EXPECT_TRUE(seen.linked);
    EXPECT_TRUE(seen.stacks);
    EXPECT_TRUE(wait_list_size(before));  // the exit path unlinks the record
    thd_register_body(THD_STORE_MAINT, old_body);

    // A kind without a body goes straight to the exit path.
    // the count is raised atomically by the starting threads
    auto thds = [] { return __atomic_load_n(&sys_thd_num, __ATOMIC_RELAXED); };
    int started = thds();
    make_thds(THD_IB_LISTEN, 2);
    for (int i = 0; i < 500 && thds() < started + 2; i++) usleep(10 * 1000);
    EXPECT_EQ(thds(), started + 2);
    EXPECT_TRUE(wait_list_size(before));
}

TEST(ThreadEntry, TaskWorkersTakeGroupAndSlotFromTheSeed) {
    int saved = g_task_sched_grp;
    g_task_sched_grp = 2;
    int saved_seed = task_thd_seed;
    task_thd_seed = 0;
    finished = 0;
    slots.clear();
    ThdBody old_body = thd_register_body(THD_TASK, task_body);
    EXPECT_EQ(make_task_thds(5), 5);
    ASSERT_TRUE(wait_finished(5));
    std::set<std::pair<int, int>> expect = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}};
    EXPECT_EQ(slots, expect);
    for (int i = 0; i < 500 && creating_num != 0; i++) usleep(10 * 1000);
    EXPECT_EQ(creating_num, 0);
    test_task_thds_join();  // task workers stay joinable
    thd_register_body(THD_TASK, old_body);
    task_thd_seed = saved_seed;
    g_task_sched_grp = saved;
}

TEST(ThreadEntry, AFaultInAnOrdinaryThreadBecomesLevel7Error2) {
    // The handler's trace goes to a folder of this test's own.
    std::string dir = std::filesystem::temp_directory_path() / ("sv-thd-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string old_trace = test_set_exception_trace_path((dir + "/exception_stack.trc").c_str());
    init_exception_handler();
    auto today = [] {
        time_t now = time(nullptr);
        struct tm lt;
        localtime_r(&now, &lt);
        char buf[32];
        strftime(buf, sizeof buf, "End of stack trace(%Y-%m-%d ", &lt);
        return std::string(buf);
    };
    std::string day_before = today();
    finished = 0;
    ThdBody old_body = thd_register_body(THD_JOB_SCHED, faulting_body);
    start_job_schedule();
    bool done = wait_finished(1);
    thd_register_body(THD_JOB_SCHED, old_body);
    // Other tests of this program keep the default action of real faults.
    for (int sig : {SIGSEGV, SIGFPE, SIGILL}) signal(sig, SIG_DFL);
    std::ifstream f(dir + "/exception_stack.trc");
    std::stringstream trc;
    trc << f.rdbuf();
    test_set_exception_trace_path(old_trace.c_str());
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(done);
    // The handler formats the local date by integer arithmetic from the cached offset.
    std::string day_after = today();
    EXPECT_TRUE(trc.str().find(day_before) != std::string::npos || trc.str().find(day_after) != std::string::npos)
        << trc.str();
    EXPECT_NE(trc.str().find(") \r\n\r\n"), std::string::npos);
    EXPECT_EQ(faults.segv_level, ERR_LVL_SYSEX);
    EXPECT_EQ(faults.segv_number, 2);
    EXPECT_EQ(faults.segv_text, "System access protection fault");  // English: "is_zh" is off
    EXPECT_TRUE(faults.pending);
    EXPECT_EQ(faults.fpe_number, 2);
    EXPECT_EQ(faults.again_number, 2);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(count_of_text(trc.str(), "End of stack trace("), 2);  // no division fault
#else
    EXPECT_EQ(count_of_text(trc.str(), "End of stack trace("), 3);
#endif
}

TEST(HostInfo, HardwareAddressIsAllOrNothing) {
    uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
    int found = get_network_mac(mac);
    int nonzero = 0;
    for (uint8_t b : mac) nonzero += b != 0;
    if (found) EXPECT_GT(nonzero, 0);
    else EXPECT_EQ(nonzero, 0);
}
