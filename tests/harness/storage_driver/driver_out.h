// driver_out.h: the output of sv_storage_driver (defined in storage_driver.cpp). Every
// result is one "DRV ..." line, flushed at once so the test reading it sees each line
// before the process may be killed.
#pragma once

// Prints "DRV " and the formatted text as one line, then flushes stdout.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
