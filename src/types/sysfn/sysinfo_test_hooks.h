// sysinfo_test_hooks.h: test-only entry points of the system-information routines.
// Design: types/sysfn/README.md.
#pragma once
#include <stdint.h>

// Replaces the wall clock (microseconds since 1970-01-01 UTC) of the clock routines; null
// puts the real clock back.
void test_set_sysinfo_clock(int64_t (*clock_us)());
