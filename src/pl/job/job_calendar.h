// job_calendar.h: the calendar language of jobs ("FREQ=DAILY;BYHOUR=6,18;") parsed into
// a JobSchedule, and the next run time it gives from a base time. Times are whole
// seconds of the server clock (local wall-clock seconds since 1970-01-01, no daylight
// saving); day numbers are DATE values. Design: pl/DESIGN-jobs.md ("Jobs").
#pragma once
#include <stdint.h>

struct MemCtx;

enum JobFreq : int32_t {
    FREQ_NONE = 0,
    FREQ_YEARLY = 1,
    FREQ_MONTHLY = 2,
    FREQ_WEEKLY = 3,
    FREQ_DAILY = 4,
    FREQ_HOURLY = 5,
    FREQ_MINUTELY = 6,
    FREQ_SECONDLY = 7,
    FREQ_ONCE = 8,
};

// The eleven value lists, in record order.
enum JobSchedList : int {
    SL_BYMONTH,
    SL_BYWEEKNO,
    SL_BYYEARDAY,
    SL_BYDATE,  // month << 16 | day
    SL_BYMONTHDAY,
    SL_BYDAY,  // ordinal * 65536 + weekday (0 Sunday)
    SL_BYHOUR,
    SL_BYMINUTE,
    SL_BYSECOND,
    SL_BYSETPOS,
    SL_BYPERIOD,
    SL_COUNT
};

struct JobSchedValues {
    int32_t n;   // 0: the item was not given
    int32_t* v;  // n values in the parse's memory context
};

struct JobSchedule {
    int32_t freq;      // JobFreq
    int32_t interval;  // 1..999
    int32_t periods;   // 0..999, kept, unused by the computation
    JobSchedValues lists[SL_COUNT];
};

// "No next run" (ONCE, an empty calendar, a calendar that never matches again).
constexpr int64_t JOB_NO_NEXT = INT64_MAX;
// Most values one item may list.
constexpr int JOB_SCHED_MAX_VALUES = 370;

// Parses text into s (zeroed by the caller). With ctx null the text is only checked and
// no list is stored. Faults raise level 3 (1088 to 1101, 1110, 1111). Returns 1.
int parse_job_sched_str(MemCtx* ctx, const char* text, JobSchedule* s);
// Frees the stored lists and clears them.
void free_job_sched(JobSchedule* s);

// The next run time after base t0: never before the server clock, always after t0;
// JOB_NO_NEXT when there is none.
int64_t compute_next_runtime(int64_t t0, const JobSchedule* s);
// The same for a calendar text and a DATETIME base (microseconds); JOB_NO_NEXT when
// there is no next run.
int64_t get_next_schd_time(const char* text, int64_t base_us);

// The server clock in seconds the computation compares with (tests point it elsewhere).
extern int64_t (*job_clock)();
