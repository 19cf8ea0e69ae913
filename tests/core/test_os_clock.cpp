// test_os_clock.cpp: the clock table: a fake moves time for every reader (the server clock,
// the monotonic milliseconds, the wall readings) and ends sleeps at once; the real table
// keeps usleep's contract (a signal ends a sleep early, reported as EINTR).
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "core/threads/maint_thds.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/utils.h"

namespace {

// A clock that stands still until a test moves it; a sleep moves it by the time asked.
struct FakeClock {
    static inline int64_t wall_ns = 0, mono_ns = 0;
    static inline int sleeps = 0;
    static void to_ts(int64_t ns, timespec* ts) {
        ts->tv_sec = time_t(ns / 1000000000);
        ts->tv_nsec = long(ns % 1000000000);
    }
    static void wall(timespec* ts) { to_ts(wall_ns, ts); }
    static void mono(timespec* ts) { to_ts(mono_ns, ts); }
    static int sleep(int64_t us) {
        sleeps++;
        if (us > 0) advance(us * 1000);
        return 0;
    }
    static void advance(int64_t ns) {
        wall_ns += ns;
        mono_ns += ns;
    }
};
const ClockOps fake_clock = {FakeClock::wall, FakeClock::mono, FakeClock::sleep};

struct OsClockTest : ::testing::Test {
    int saved_zone = g_sys_timez;
    void SetUp() override {
        FakeClock::wall_ns = 1700000000LL * 1000000000 + 123456789;  // a wall time with a fraction
        FakeClock::mono_ns = 5000LL * 1000000000;
        FakeClock::sleeps = 0;
        clock_ops = &fake_clock;
    }
    void TearDown() override {
        clock_ops = &clock_ops_default;
        g_sys_timez = saved_zone;
        set_sys_clock();
    }
};

TEST_F(OsClockTest, EveryReadingFollowsTheFakeClock) {
    g_sys_timez = 3600;
    EXPECT_EQ(wall_s(), 1700000000);
    EXPECT_EQ(wall_us(), 1700000000LL * 1000000 + 123456);
    EXPECT_EQ(mono_ns(), 5000LL * 1000000000);
    EXPECT_EQ(mono_ms(), 5000000);
    // The server clock adds the zone, in whole microseconds.
    EXPECT_EQ(get_sys_time(), (1700000000LL + 3600) * 1000000 + 123456);
    set_sys_clock();
    EXPECT_EQ(int64_t(sys_time), 1700000000LL + 3600);
    EXPECT_EQ(int64_t(sys_time_us), (1700000000LL + 3600) * 1000000 + 123456);

    FakeClock::advance(2500LL * 1000000);  // 2.5 s
    EXPECT_EQ(mono_ms(), 5002500);
    EXPECT_EQ(wall_s(), 1700000002);
    timespec ts;
    mono_time(&ts);
    EXPECT_EQ(ts.tv_sec, 5002);
    EXPECT_EQ(ts.tv_nsec, 500000000);
}

TEST_F(OsClockTest, SleepsReturnAtOnceAndMoveTheFakeClock) {
    timespec before;
    clock_gettime(CLOCK_MONOTONIC, &before);
    const int64_t start = mono_ms();
    sleep_ms(60 * 1000);  // a minute
    EXPECT_EQ(sleep_us(1500), 0);
    EXPECT_EQ(mono_ms(), start + 60 * 1000 + 1);
    // A negative time sleeps nothing (it once wrapped to an hour's sleep).
    sleep_ms(-5);
    EXPECT_EQ(mono_ms(), start + 60 * 1000 + 1);
    EXPECT_EQ(FakeClock::sleeps, 3);
    timespec after;
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_LT(after.tv_sec - before.tv_sec, 5);  // no real minute went by
}

void on_signal(int) {}

// The real table: a sleep keeps usleep's early return on a signal.
TEST(OsClockDefault, ASignalEndsASleepEarlyWithEintr) {
    ASSERT_EQ(clock_ops, &clock_ops_default);
    struct sigaction sa {}, old {};
    sa.sa_handler = on_signal;  // no SA_RESTART
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
    pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    std::thread poker([&] {
        // Signal until the sleeper has woken: one signal could come before it sleeps.
        while (!done.load()) {
            pthread_kill(self, SIGUSR2);
            struct timespec t = {0, 20 * 1000 * 1000};
            nanosleep(&t, nullptr);
        }
    });
    const int64_t t0 = mono_ms();
    errno = 0;
    int r = sleep_us(30LL * 1000000);
    int err = errno;
    done = true;
    poker.join();
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, EINTR);
    EXPECT_LT(mono_ms() - t0, 10000);
    // Undisturbed, it sleeps the time asked.
    const int64_t t1 = mono_ns();
    EXPECT_EQ(sleep_us(20000), 0);
    EXPECT_GE(mono_ns() - t1, 20000LL * 1000);
}

}  // namespace
