// sysinfo_clock.cpp: the clock routines (CURRENT_TIMESTAMP and its kin, the UTC_* group,
// SYSTIMESTAMP). The wall clock is read once per call; local forms add the configured zone
// offset (g_sys_timez), the UTC forms do not, whatever that offset is.
// Design: types/sysfn/README.md.
#include <string.h>
#include <sys/time.h>

#include "core/os_clock.h"
#include "core/settings.h"
#include "registry_routines.h"
#include "types/sysfn/sysinfo_test_hooks.h"

namespace {

constexpr int64_t US_PER_DAY = 86400000000LL;

int64_t real_clock_us() { return wall_us(); }
int64_t (*clock_us)() = real_clock_us;

int64_t local_us() { return clock_us() + static_cast<int64_t>(g_sys_timez) * 1000000; }

// Days and milliseconds of a microsecond count, both rounded toward minus infinity so a
// time before 1970 still lands in its own day.
int64_t day_of(int64_t us) { return us >= 0 ? us / US_PER_DAY : -((-us + US_PER_DAY - 1) / US_PER_DAY); }

void set_dt(OMVar* r, int64_t us) {
    var_set_fixed(r, 8);
    r->val.i8 = us;
}
void set_date(OMVar* r, int64_t us) {
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.i4 = static_cast<int32_t>(day_of(us));
}
void set_time(OMVar* r, int64_t us) {
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.i4 = static_cast<int32_t>((us - day_of(us) * US_PER_DAY) / 1000);
}

}  // namespace

void test_set_sysinfo_clock(int64_t (*fn)()) { clock_us = fn ? fn : real_clock_us; }

void get_curr_datetime(OMVar*, OMVar* r) { set_dt(r, local_us()); }
void get_curr_date(OMVar*, OMVar* r) { set_date(r, local_us()); }
void get_curr_time(OMVar*, OMVar* r) { set_time(r, local_us()); }
// The UTC forms are the clock itself: the configured offset is taken off, not a fixed 8 hours.
void get_utctimestamp(OMVar*, OMVar* r) { set_dt(r, clock_us()); }
void get_utcdate(OMVar*, OMVar* r) { set_date(r, clock_us()); }
void get_utctime(OMVar*, OMVar* r) { set_time(r, clock_us()); }

// DATETIME WITH TIME ZONE: i64 UTC microseconds, then the i16 zone offset in minutes.
void get_curr_timestamp(OMVar*, OMVar* r) {
    int64_t us = clock_us();
    int16_t minutes = static_cast<int16_t>(g_sys_timez / 60);
    uint8_t* buf = static_cast<uint8_t*>(var_reserve(r, 10));
    memcpy(buf, &us, 8);
    memcpy(buf + 8, &minutes, 2);
    r->val.ptr = buf;
    r->len_word = (r->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | VAR_INDIRECT | 10u;
}
