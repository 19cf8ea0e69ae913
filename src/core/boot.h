// boot.h: the worker's boot sequence and the exit statuses the watchdog understands.
#pragma once

// Exit statuses of the worker process.
enum ExitStatus : int {
    EXIT_RESTART = 1,          // restart request, fatal fault of an I/O thread
    EXIT_RESTART_CLUSTER = 2,  // restart after a change of the cluster configuration
    EXIT_ORDERLY = 3,          // orderly stop: the watchdog does not restart
    EXIT_SIGNAL = 4,           // stopped by a signal
};

// Boots every subsystem in order and serves until the exit flag is set; never returns.
// A null folder means the default.
[[noreturn]] void boot_system(const char* install_dir, const char* work_dir);

// Ends the process at once with the status; no clean-up.
[[noreturn]] void sys_exit(int status);
