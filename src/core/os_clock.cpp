// os_clock.cpp: the default clock table (the system's clocks and nanosleep) and the
// readings in other units over it.
#include "core/os_clock.h"

#include <errno.h>

namespace {
void sys_wall(timespec* ts) { clock_gettime(CLOCK_REALTIME, ts); }
void sys_mono(timespec* ts) { clock_gettime(CLOCK_MONOTONIC, ts); }
// What usleep does: one nanosleep, not resumed after a signal.
int sys_sleep_us(int64_t us) {
    if (us < 0) us = 0;
    timespec ts = {time_t(us / 1000000), long(us % 1000000) * 1000};
    return nanosleep(&ts, nullptr);
}
}  // namespace

const ClockOps clock_ops_default = {sys_wall, sys_mono, sys_sleep_us};
PublishedCell<const ClockOps*> clock_ops = {&clock_ops_default};

int64_t wall_us() {
    timespec ts;
    wall_time(&ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t wall_s() {
    timespec ts;
    wall_time(&ts);
    return int64_t(ts.tv_sec);
}

int64_t mono_ns() {
    timespec ts;
    mono_time(&ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int sleep_us(int64_t us) { return clock_ops->sleep_us(us); }
