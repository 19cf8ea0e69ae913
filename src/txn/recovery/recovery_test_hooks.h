// recovery_test_hooks.h: test-only views of the recovery tables and its exit.
#pragma once
#include <stdint.h>

#include <vector>

#include "txn/recovery/recovery.h"

// The process exit of a failed replay (sys_exit); tests record the status instead and
// the replay then stops where it is.
extern void (*test_repair_exit)(int status);
// The tables as the last replay left them (until clean_repair).
std::vector<Trans> test_repair_open();
std::vector<Trans> test_repair_commit_slots();  // the 10,240-entry table of commits
bool test_repair_committed(uint64_t tid);       // the whole set of replayed commits
uint64_t test_repair_max_tid();
// The end of the log the last replay found.
uint64_t test_repair_end();
