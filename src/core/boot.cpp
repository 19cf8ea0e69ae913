// boot.cpp: the worker's start, its wait for the exit flag and the shutdown sequence.
// Signal handlers here only store flags; everything that takes a lock or prints runs
// on the main thread when it notices the flag (core README "Shutdown").
#include "core/boot.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/fault.h"
#include "core/log.h"
#include "core/maint_thds.h"
#include "core/setup.h"
#include "core/thd.h"
#include "core/thd_entry.h"
#include "core/xmsg.h"

volatile sig_atomic_t exit_signal = 0;
volatile sig_atomic_t exit_state = 0;
volatile uint8_t g_b_exiting = 0;
volatile int sys_state = 0;
int om_pid = 0;

namespace {

volatile sig_atomic_t term_signal = 0;  // the signal that asked for the stop, for the event

// A test probe: a thread of kind 3 (which nothing else starts) whose body reaches a
// fault point, so that a fault in an I/O-critical thread can be provoked on purpose.
void io_probe_body() { (void)SV_FAULT_POINT("core.thd.io_probe"); }

// The same for a thread of an ordinary kind (26, which nothing else starts).
void plain_probe_body() { (void)SV_FAULT_POINT("core.thd.plain_probe"); }

void print(const char* text) {
    printf("%s", get_xmsg(text));
    fflush(stdout);
}

void exit_event(const char* fmt, int arg = 0) { reg_sys_event("SYS_EXIT", "SYSTEM", nullptr, fmt, arg); }

}  // namespace

void sys_exit(int status) {
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void signal_exit(int status) {
    exit_state = status;
    exit_signal = 1;
    printf(get_xmsg("System exit signal recved(%d).\r\n"), status);
    fflush(stdout);
}

void on_signal_term(int sig) {
    term_signal = sig;
    exit_state = EXIT_SIGNAL;
    exit_signal = 1;
}

void exit_system(int status) {
    if (g_b_exiting) return;
    g_b_exiting = 1;
    print("\r\nSystem is doing cleanup,please wait a moment\r\n");
    // interim: forcibly_checkpoint(true) — the redo log and checkpoints are not built
    // interim: a cluster node leaving on a signal ("single node exit(%d)") — cluster
    //          membership is not built; this is always a single node

    print("Closing net ...");
    exit_event("Closing net ...");
    // interim: stop_net_listen / stop_net_listen1 — the TCP front end is not built, so
    //          there is no listener to stop and no 3-second wait for it
    print("done.\r\n");
    exit_event("Closing net ...done.");

    print("Shutting down job manager...");
    exit_event("Shutting down job manager...");
    // interim: stop_job_schedule() — the job scheduler is not built
    print("done.\r\n");
    exit_event("Shutting down job manager...done.");

    print("Stopping sessions...");
    exit_event("Stopping sessions...");
    // interim: close_all_dbcs() — the session manager is not built
    print("done.\r\n");
    exit_event("Stopping sessions...done.");

    print("Waiting tasks finish...");
    exit_event("Waiting tasks finish...");
    // interim: wait_tasks_done() — the task pool is not built
    print("done.\r\n");
    exit_event("Waiting tasks finish...done.");

    // interim: forcibly_checkpoint(true) on a single node (stop_store_maint and the
    //          cluster barrier on a cluster) — storage and cluster are not built

    print("Closing storages ...");
    exit_event("Closing storages ...");
    // interim: close_command_log(), close_redo_log(), stop_buff_thds(), stop_wb_thds() —
    //          the command log, redo log and buffer pool are not built
    print("done.\r\n");
    print("System terminated.\r\n");
    exit_event("Closing storages ...done,System terminated.");
    exit_event("exit(%d)", status);
    sys_exit(status);
}

void boot_system(const char* install_dir, const char* work_dir) {
    init_fault_points();
    printf(get_xmsg("database server PID=%d\r\n"), (int)getpid());
    fflush(stdout);
    get_cpu_info();
    init_thd_mgr();
    // The main thread's record lives for the life of the process; it is linked into the
    // thread list only once the services run.
    Thd* main_thd = thd_create(THD_MAIN, 32 * 1024, false);
    om_pid = main_thd->tid;

    struct sigaction sa {};
    sa.sa_handler = on_signal_term;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGILL, SIGABRT}) sigaction(s, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGALRM, SIG_IGN);
    // The memory contexts were made by the program's entry (the message table needs them).

    if (work_dir && chdir(work_dir) != 0) {
        printf("Cann't change into the working folder '%s': %s.\r\n", work_dir, strerror(errno));
        sys_exit(EXIT_ORDERLY);
    }
    mkdir("./SETUP", 0770);
    init_err_mgr();
    load_setups(install_dir);
    // interim: the trust file and the cluster setup are not built (singleton, 0 gates)
    ajust_task_sched_grp(0);
    set_sys_clock();
    init_exception_handler();

    // interim: every manager of the later start-up steps (storage, transactions, catalog,
    //          types, sessions, task pool, cluster) is not built; only the steps below run
    register_maint_bodies();
    start_clock_maint_thd();
    if (SV_FAULT_POINT("core.boot.io_probe")) {
        thd_register_body(THD_NET_MANAGE, io_probe_body);
        make_thds(THD_NET_MANAGE, 1);
    }
    if (SV_FAULT_POINT("core.boot.plain_probe")) {
        thd_register_body(26, plain_probe_body);
        make_thds(26, 1);
    }
    thd_link(main_thd);
    sys_state = 1;
    print("All service started.\r\n");
    reg_sys_event("SYS_START", "SYSTEM", nullptr, "All service started.");
    reg_sys_event("SYS_START", "SYSTEM", nullptr, "Starting");
    make_task_chk_thd();

    while (!exit_signal) usleep(100 * 1000);
    if (term_signal) {
        reg_sys_event("SYS_EXIT", "SYSTEM", nullptr, "Recieve signal(%d)", (int)term_signal);
        printf(get_xmsg("System exit signal recved(%d).\r\n"), (int)exit_state);
        fflush(stdout);
    }
    exit_system(exit_state);
    sys_exit(exit_state);  // not reached: exit_system ends the process
}
