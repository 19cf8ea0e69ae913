// test_job_calendar.cpp: calendar texts accepted and refused with their error numbers,
// and next run times over month ends, leap years, week grids, intervals and late
// wake-ups, with the clock the computation compares with set by the test.
#include <gtest/gtest.h>

#include <string>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "pl/job/job_calendar.h"
#include "types/datetime/calendar.h"

namespace {

int64_t fake_now;
int64_t fake_clock() { return fake_now; }

struct Clock {
    int64_t (*saved)();
    explicit Clock(int64_t now) : saved(job_clock) {
        fake_now = now;
        job_clock = fake_clock;
    }
    ~Clock() { job_clock = saved; }
};

// Seconds of a wall-clock time.
int64_t at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    tagDateTime tm{};
    tm.year = y;
    tm.month = mo;
    tm.day = d;
    return int64_t(tm2date(&tm)) * 86400 + h * 3600 + mi * 60 + s;
}

// The error number parsing raises, 0 when the text is accepted.
int parse_error(const char* text, JobSchedule* out = nullptr) {
    JobSchedule s{};
    try {
        parse_job_sched_str(curr_mem(), text, &s);
    } catch (OMEx& e) {
        free_job_sched(&s);
        clear_error_slot();
        return e.number;
    }
    if (out) *out = s;
    else free_job_sched(&s);
    return 0;
}

int64_t next_of(const char* text, int64_t base) {
    JobSchedule s{};
    EXPECT_EQ(parse_error(text, &s), 0) << text;
    int64_t r = compute_next_runtime(base, &s);
    free_job_sched(&s);
    return r;
}

TEST(JobCalendar, ParseAcceptsAndRefusesWithTheirNumbers) {
    struct Case {
        const char* text;
        int err;
    } cases[] = {
        {"FREQ=SECONDLY;INTERVAL=10;", 0},
        {"freq=daily;", 0},
        {"FREQ=DAILY", ERR_JOB_SCHEDULE_FORMAT},  // the last item needs its ';' too
        {"FREQ=DAILY;BYHOUR=5", ERR_JOB_SCHEDULE_FORMAT},
        {"FREQ DAILY;", ERR_JOB_SCHEDULE_FORMAT},
        {"FREQ=FORTNIGHTLY;", ERR_JOB_SCHEDULE_FORMAT},
        {"FREQ=DAILY;INTERVAL=999;", 0},
        {"FREQ=DAILY;INTERVAL=1000;", ERR_JOB_INTERVAL},
        {"FREQ=DAILY;INTERVAL=-1;", ERR_JOB_SCHEDULE_FORMAT},
        {"FREQ=DAILY;INTERVAL=1,2;", ERR_JOB_SCHEDULE_FORMAT},
        {"FREQ=DAILY;;INTERVAL=2;", 0},  // doubled ';' and a stray number are passed over
        {"FREQ=DAILY;5;INTERVAL=2;", 0},
        {"FREQ=DAILY;FOO=1;", ERR_JOB_SCHEDULE_FORMAT},
        {"FREQ=DAILY;BYHOUR 5;", ERR_JOB_SCHEDULE_FORMAT},
        {"FREQ=DAILY;BYHOUR=5 6;", ERR_JOB_SCHEDULE_FORMAT},
        {"FREQ=DAILY;BYHOUR=24;", 0},
        {"FREQ=DAILY;BYHOUR=25;", ERR_JOB_BYHOUR},
        {"FREQ=HOURLY;BYMINUTE=60;", ERR_JOB_BYMINUTE},
        {"FREQ=MINUTELY;BYSECOND=60;", ERR_JOB_BYSECOND},
        {"FREQ=DAILY;PERIODS=1000;", ERR_JOB_PERIODS},
        {"FREQ=DAILY;BYSETPOS=101;", ERR_JOB_BYSETPOS},
        {"FREQ=DAILY;BYPERIOD=60;", ERR_JOB_BYPERIOD},
        {"FREQ=YEARLY;BYMONTH=Dec;", 0},
        {"FREQ=YEARLY;BYMONTH=december;", 0},
        {"FREQ=YEARLY;BYMONTH=12;", 0},
        {"FREQ=YEARLY;BYMONTH=Sept;", ERR_JOB_BYMONTH},
        {"FREQ=YEARLY;BYMONTH=13;", ERR_JOB_BYMONTH},
        {"FREQ=YEARLY;BYMONTH=\"7\";", 0},
        {"FREQ=YEARLY;BYMONTH='7';", ERR_JOB_SCHEDULE_FORMAT},
        {"FREQ=DAILY;BYMONTH=1;", ERR_JOB_BY_FREQ_MISMATCH},
        {"FREQ=YEARLY;BYYEARDAY=367;", ERR_JOB_BYYEARDAY},
        {"FREQ=YEARLY;BYDATE=367;", ERR_JOB_BYDATE},
        {"FREQ=MONTHLY;BYMONTHDAY=0;", ERR_JOB_BYMONTHDAY},
        {"FREQ=MONTHLY;BYMONTHDAY=-32;", ERR_JOB_BYMONTHDAY},
        {"FREQ=MONTHLY;BYMONTHDAY=-31;", 0},
        {"FREQ=MONTHLY;BYWEEKNO=6;", ERR_JOB_BYWEEKNO},
        {"FREQ=YEARLY;BYWEEKNO=54;", ERR_JOB_BYWEEKNO},
        {"FREQ=YEARLY;BYDAY=2 MON;", ERR_JOB_BY_FREQ_MISMATCH},
        {"FREQ=WEEKLY;BYDAY=2 MON;", ERR_JOB_BY_FREQ_MISMATCH},
        {"FREQ=MONTHLY;BYDAY=54 MON;", ERR_JOB_BY_FREQ_MISMATCH},
        {"FREQ=MONTHLY;BYDAY=0 MON;", ERR_JOB_BY_FREQ_MISMATCH},
        {"FREQ=MONTHLY;BYDAY=-1 FRI,2 tues;", 0},
        {"FREQ=WEEKLY;BYDAY=FUNDAY;", ERR_JOB_BYDAY},
        {"FREQ=MONTHLY;BYDAY=2;", ERR_JOB_BYDAY},
        {"FREQ=MONTHLY;BYDAY=',';", ERR_JOB_SCHEDULE_FORMAT},
        {"FREQ=DAILY;BYDAY=MON;", ERR_JOB_BY_FREQ_MISMATCH},
        {"FREQ=YEARLY;BYWEEKNO=10;BYDAY=MON;", 0},
        {"FREQ=YEARLY;BYDAY=MON;BYWEEKNO=10;", ERR_JOB_BY_CONFLICT},
        {"FREQ=YEARLY;BYWEEKNO=6;BYMONTH=1;", ERR_JOB_BYWEEKNO},
        {"FREQ=YEARLY;BYMONTH=1;BYWEEKNO=6;", 0},
        {"FREQ=YEARLY;BYDATE=5;BYMONTH=1;", ERR_JOB_BY_CONFLICT},
        {"FREQ=YEARLY;BYMONTHDAY=5;BYYEARDAY=1;", ERR_JOB_BY_CONFLICT},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.err) << c.text;
}

TEST(JobCalendar, ParseFillsTheRecord) {
    JobSchedule s{};
    ASSERT_EQ(parse_error("FREQ=MONTHLY;INTERVAL=0;BYDAY=-1 FRI,MON;BYHOUR=6;BYHOUR=18,6;", &s), 0);
    EXPECT_EQ(s.freq, FREQ_MONTHLY);
    EXPECT_EQ(s.interval, 1);  // 0 counts as 1
    ASSERT_EQ(s.lists[SL_BYDAY].n, 2);
    EXPECT_EQ(s.lists[SL_BYDAY].v[0], -1 * 65536 + 5);
    EXPECT_EQ(s.lists[SL_BYDAY].v[1], 65536 + 1);
    ASSERT_EQ(s.lists[SL_BYHOUR].n, 2);  // given twice: the later list holds
    EXPECT_EQ(s.lists[SL_BYHOUR].v[0], 18);
    free_job_sched(&s);
    // Without a context the text is only checked; nothing is stored.
    JobSchedule c{};
    parse_job_sched_str(nullptr, "FREQ=DAILY;INTERVAL=3;BYHOUR=1,2;", &c);
    EXPECT_EQ(c.interval, 3);
    EXPECT_EQ(c.lists[SL_BYHOUR].n, 0);
    // a list longer than the work area is refused, not overrun
    std::string many = "FREQ=DAILY;BYHOUR=";
    for (int i = 0; i < 400; i++) many += i ? ",1" : "1";
    many += ";";
    EXPECT_EQ(parse_error(many.c_str()), ERR_JOB_SCHEDULE_FORMAT);
}

TEST(JobCalendar, NextRunTimes) {
    struct Case {
        const char* text;
        int64_t base, now, want;
    } cases[] = {
        // seconds: the grid of the base; a late wake-up lands on the next grid point
        {"FREQ=SECONDLY;INTERVAL=10;", at(2026, 1, 1), at(2026, 1, 1), at(2026, 1, 1, 0, 0, 10)},
        {"FREQ=SECONDLY;INTERVAL=10;", at(2026, 1, 1), at(2026, 1, 1, 0, 0, 25), at(2026, 1, 1, 0, 0, 30)},
        // without time lists a day runs at midnight, an hour at minute 0
        {"FREQ=DAILY;", at(2026, 1, 1, 10, 30), 0, at(2026, 1, 2)},
        {"FREQ=HOURLY;", at(2026, 1, 1, 10, 30), 0, at(2026, 1, 1, 11)},
        {"FREQ=MINUTELY;INTERVAL=5;BYSECOND=30;", at(2026, 1, 1, 10), 0, at(2026, 1, 1, 10, 0, 30)},
        {"FREQ=DAILY;BYHOUR=18,6;", at(2026, 1, 1, 7), 0, at(2026, 1, 1, 18)},
        {"FREQ=DAILY;BYHOUR=6,18;", at(2026, 1, 1, 19), 0, at(2026, 1, 2, 6)},
        {"FREQ=DAILY;BYHOUR=24;", at(2026, 1, 1, 10), 0, at(2026, 1, 2)},
        {"FREQ=DAILY;INTERVAL=2;", at(2026, 1, 1), at(2026, 1, 2, 12), at(2026, 1, 3)},
        // a base in the future: the first midnight after it
        {"FREQ=DAILY;", at(2026, 1, 5, 10), at(2026, 1, 1), at(2026, 1, 6)},
        // weeks run Sunday to Saturday; 2026-01-01 is a Thursday
        {"FREQ=WEEKLY;", at(2026, 1, 1, 10), 0, at(2026, 1, 4)},
        {"FREQ=WEEKLY;BYDAY=MON,SUN;", at(2026, 1, 4, 10), 0, at(2026, 1, 5)},
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=SAT;", at(2026, 1, 3, 10), 0, at(2026, 1, 17)},
        // month ends
        {"FREQ=MONTHLY;BYMONTHDAY=31;", at(2026, 1, 31, 10), 0, at(2026, 3, 31)},
        {"FREQ=MONTHLY;BYMONTHDAY=-1;", at(2026, 2, 10), 0, at(2026, 2, 28)},
        {"FREQ=MONTHLY;BYMONTHDAY=-1;", at(2028, 2, 10), 0, at(2028, 2, 29)},
        {"FREQ=MONTHLY;BYDAY=MON;", at(2026, 1, 6), 0, at(2026, 2, 2)},
        {"FREQ=MONTHLY;BYDAY=-1 FRI;", at(2026, 1, 1), 0, at(2026, 1, 30)},
        {"FREQ=MONTHLY;BYWEEKNO=1;BYDAY=SAT;", at(2026, 1, 5), 0, at(2026, 2, 7)},
        // leap years
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;", at(2026, 3, 1), 0, at(2028, 2, 29)},
        {"FREQ=YEARLY;BYDATE=60;", at(2026, 1, 1), 0, at(2028, 2, 29)},
        {"FREQ=YEARLY;BYDATE=59;", at(2026, 1, 1), 0, at(2026, 2, 28)},
        {"FREQ=YEARLY;BYYEARDAY=366;", at(2026, 1, 1), 0, at(2028, 12, 31)},
        {"FREQ=YEARLY;BYWEEKNO=10;BYDAY=MON;", at(2026, 1, 1), 0, at(2026, 3, 2)},
        {"FREQ=YEARLY;BYDAY=-1 SUN;BYHOUR=12;", at(2026, 1, 1), 0, at(2026, 12, 27, 12)},
        {"FREQ=YEARLY;INTERVAL=2;", at(2026, 6, 1), 0, at(2028, 1, 1)},
        // no date ever: no next run rather than an unset result
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30;", at(2026, 1, 1), 0, JOB_NO_NEXT},
        {"FREQ=ONCE;", at(2026, 1, 1), 0, JOB_NO_NEXT},
        // lists that change no run time
        {"FREQ=DAILY;PERIODS=5;BYSETPOS=3;BYPERIOD=7;", at(2026, 1, 1, 10, 30), 0, at(2026, 1, 2)},
    };
    for (const Case& c : cases) {
        Clock clock(c.now);
        EXPECT_EQ(next_of(c.text, c.base), c.want) << c.text << " base " << c.base;
    }
}

TEST(JobCalendar, NextRunIsAlwaysAfterBaseAndNotBeforeTheClock) {
    const char* texts[] = {"FREQ=SECONDLY;INTERVAL=7;", "FREQ=MINUTELY;INTERVAL=3;", "FREQ=HOURLY;BYMINUTE=15,45;",
                           "FREQ=DAILY;BYHOUR=0,12;", "FREQ=WEEKLY;BYDAY=TUE,THU;", "FREQ=MONTHLY;BYMONTHDAY=1,15;",
                           "FREQ=YEARLY;BYMONTH=1,7;BYMONTHDAY=1;"};
    for (const char* t : texts) {
        int64_t base = at(2026, 1, 31, 23, 59, 59);
        for (int step = 0; step < 40; step++) {
            Clock clock(base - 5);
            int64_t n = next_of(t, base);
            ASSERT_GT(n, base) << t;
            base = n;
        }
    }
}

TEST(JobCalendar, RoutineFormWorksInMicroseconds) {
    Clock clock(0);
    const int64_t base = at(2026, 1, 1, 10, 30);
    EXPECT_EQ(get_next_schd_time("FREQ=DAILY;", base * 1000000 + 999999), at(2026, 1, 2) * 1000000);
    // ONCE has no next run; the result is the sentinel, not an overflowed product
    EXPECT_EQ(get_next_schd_time("FREQ=ONCE;", base * 1000000), JOB_NO_NEXT);
    EXPECT_THROW(get_next_schd_time("FREQ=DAILY", base * 1000000), OMEx);
    clear_error_slot();
}

}  // namespace
