// boot.h: the worker's boot sequence, its poll of the exit flag and the shutdown sequence
// (server README "Boot sequence", "Shutdown"); the flags and statuses are core/console/exit.h.
#pragma once
#include "core/console/exit.h"

// Boots every subsystem in order (creating the instance on a first start), prints
// "All service started.", then polls the exit flag every 100 ms and runs exit_system;
// never returns. A null folder means the default. An error that escapes a step ends
// the process with status 3 (a restart would meet it again).
[[noreturn]] void boot_system(const char* install_dir, const char* work_dir);

// The shutdown sequence; never returns (a second call while it runs returns at once).
void exit_system(int status);
