// exit.cpp: the stop flags and ending the process (core/console/exit.h).
#include "core/console/exit.h"

#include <stdio.h>
#include <unistd.h>

#include "core/console/xmsg.h"

std::atomic<sig_atomic_t> exit_signal{0};
std::atomic<sig_atomic_t> exit_state{0};
std::atomic<uint8_t> g_b_exiting{0};
std::atomic<int> sys_state{0};
int om_pid = 0;
volatile uint8_t g_b_repair = 0;

void sys_exit(int status) {
    fflush(stdout);
    fflush(stderr);
    // _exit runs no atexit handlers or static destructors and flushes no stdio buffers, so
    // unflushed output would be lost.
    _exit(status);
}

void signal_exit(int status) {
    // With the stores swapped, a poller could see the request while the status is still 0.
    exit_state = status;
    exit_signal = 1;
    printf(get_xmsg("System exit signal recved(%d).\r\n"), status);
    fflush(stdout);
}
