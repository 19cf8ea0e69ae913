// os_clock.h: the one table the server reads its clocks and sleeps through: the wall
// clock (epoch time, which may step), the monotonic clock (intervals, deadlines, retry
// times) and the sleep. Tests point clock_ops at a table of their own to move time and end
// sleeps at once; a fake is installed only by a test that owns every thread reading it (a
// sleep that returns at once turns a poll loop into a busy one). See the core README,
// "The file and clock tables".
#pragma once
#include <stdint.h>
#include <time.h>

#include "core/relaxed_cell.h"

struct ClockOps {
    void (*wall)(timespec* ts);   // CLOCK_REALTIME
    void (*mono)(timespec* ts);   // CLOCK_MONOTONIC
    int (*sleep_us)(int64_t us);  // usleep's contract: 0, or -1 with errno EINTR when a signal ended it early
};
// Read without a lock on every call and published like file_ops: a caller sees either
// table whole.
extern PublishedCell<const ClockOps*> clock_ops;
extern const ClockOps clock_ops_default;  // the system's clocks and nanosleep

// The wall clock: as clock_gettime(CLOCK_REALTIME), in microseconds (gettimeofday) and in
// seconds (time). Absolute deadlines of timed waits on the wall clock come from here.
inline void wall_time(timespec* ts) { clock_ops->wall(ts); }
int64_t wall_us();
int64_t wall_s();
// The monotonic clock: as clock_gettime(CLOCK_MONOTONIC), and in nanoseconds.
inline void mono_time(timespec* ts) { clock_ops->mono(ts); }
int64_t mono_ns();
// Sleeps us microseconds (a negative count as none); as usleep, a signal may end the sleep
// early: -1 with errno EINTR then, else 0.
int sleep_us(int64_t us);
