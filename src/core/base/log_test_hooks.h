// log_test_hooks.h: test-only entry points of the logs. Tests chdir into a folder of
// their own before init_err_mgr and close the logs before leaving it.
#pragma once
#include <sys/types.h>

// The open(2) the logs use; a test may replace it (for example to refuse O_NOATIME).
extern int (*test_log_open)(const char* path, int flags, mode_t mode);
// Closes the three logs (their handles become -1), so a test can re-open elsewhere.
void test_close_logs();
