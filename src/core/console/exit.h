// exit.h: the exit statuses the watchdog understands, the stop request and its flags,
// and ending the process. Every floor may ask for a stop through these; the shutdown
// sequence itself belongs to the server's boot (server/boot.h), which polls the flag.
#pragma once
#include <signal.h>
#include <stdint.h>

#include <atomic>

// Exit statuses of the worker process.
enum ExitStatus : int {
    EXIT_RESTART = 1,          // restart request, fatal fault of an I/O thread
    EXIT_RESTART_CLUSTER = 2,  // restart after a change of the cluster configuration
    EXIT_ORDERLY = 3,          // orderly stop: the watchdog does not restart
    EXIT_SIGNAL = 4,           // stopped by a signal
};

// The request to stop and its status (the status is written before the flag). Set by
// signal handlers and by any thread while the main thread and others poll them: atomic
// (lock-free, so a signal handler may write them), and a reader that sees the flag sees
// the status written before it.
extern std::atomic<sig_atomic_t> exit_signal;
extern std::atomic<sig_atomic_t> exit_state;
// Set when the shutdown sequence starts; guards it against running twice and stops the
// clock maintainer (read by other threads while it is set: atomic).
extern std::atomic<uint8_t> g_b_exiting;
// The server's stage: 1 once every service runs, 5 while recovery repairs, 0 before.
// Threads poll it without a lock and then use the services it announces (the system
// maintainer, the deadlock checker, the undo cleaner), so it is a sequentially
// consistent atomic: whoever reads 1 also sees everything started before it was set.
extern std::atomic<int> sys_state;
// Kernel thread id of the main thread.
extern int om_pid;
// Set when the last stop was not clean and the redo log was rolled forward at boot.
extern volatile uint8_t g_b_repair;

// Ends the process at once with the status; no clean-up.
[[noreturn]] void sys_exit(int status);
// Asks for a stop with status (SHUTDOWN: 3, or 1 with restart) and says so on the console.
void signal_exit(int status);
