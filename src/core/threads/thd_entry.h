// thd_entry.h: thread kinds, the common entry of every server thread but the main one
// (service_proc_entry), its makers, CPU binding by NUMA node and the fatal-signal
// handler. Bodies belong to their subsystems, which register them at init; a kind with
// no registered body goes straight to the exit path (core/threads/DESIGN-threads-tasks.md "Threads").
#pragma once
#include <pthread.h>
#include <stdint.h>

struct CpuInfo;
struct Thd;

// Thread kinds: the argument of service_proc_entry (its low byte).
enum ThdKind : int {
    THD_MAIN = 1,
    THD_TCP_LISTEN = 2,  // I/O-critical: a fault ends the process with status 1
    THD_NET_MANAGE = 3,  // I/O-critical; no maker starts it (test probe only)
    THD_BUFF_MEM = 4,
    THD_BUFF_MAINT = 5,   // I/O-critical
    THD_WRITE_BACK = 6,   // I/O-critical
    THD_REDO_WRITER = 7,  // I/O-critical
    THD_REDO_ARCH = 8,
    THD_TASK = 9,
    THD_JOB_SCHED = 10,
    THD_CLU_MAINT = 11,
    THD_SYS_MAINT = 12,  // waits until sys_state is 1 before its body
    THD_STORE_MAINT = 13,
    THD_UDP_MAINT = 14,
    THD_UDP_SEND = 15,
    THD_UDP_RECV = 16,
    THD_DSYNC = 17,
    THD_DLOCK_CHECK = 18,
    THD_GLOCK_SERVER = 19,
    THD_RTRANS = 20,
    THD_IB_LISTEN = 21,
    THD_IB_CQ = 22,
    THD_LBUFF_MAINT = 23,
    THD_MODI_MSG = 24,
    THD_MODI_WRITER = 25,
    THD_UNDO_MAINT = 27,
    THD_CLOCK = 28,
    THD_ANALYZE = 29,
    THD_TASK_CHECK = 30,
    THD_TCP_RECV = 31,
    THD_DEAD_PROC = 32,
    THD_NODE_LOST = 33,
    THD_CHKPT_GATHER = 34,
    THD_CHKPT_MAINT = 35,
    THD_MODI_WLOCK = 36,
    THD_REDO_FILL = 37,
    THD_DW_SYNC = 38,  // syncs the half of the double-write ring a turn left
};
constexpr int THD_KIND_MAX = 38;

// The body of a kind; it runs on the thread's own record (_curr_thd) and returns to end
// the thread.
typedef void (*ThdBody)();
// Registers the body of a kind (owners call it from their init, before the maker);
// returns the body registered before (null when none).
ThdBody thd_register_body(int kind, ThdBody body);

// The start routine of every thread but the main one; the kind is the argument's low byte.
void* service_proc_entry(void* kind);
// Creates n threads of kind on service_proc_entry; the number created (stops at the
// first failure).
int make_thds(int kind, int n);

// Makers (each creates its kind's threads; only make_task_thds reports a count).
int make_task_thds(int n);
void start_tcp_listen();
void start_tcp_recv_thd(int n);
void start_buff_thds();  // kinds 4, 5, 23, then "write_back_thd_num" of kind 6
void start_xlog_wrt_thd();
void start_job_schedule();
void make_clu_maint_thd();
void make_sys_maint_thd();
void make_store_maint_thd();
void make_udp_maint_thd();
void make_udp_recv_thd(int n);
void make_dsync_thd(int n);
void start_dlchk_server_thd();
void start_glock_server_thd();
void make_rtrans_thd(int n);
void make_modi_srv_thds(int n);  // one kind 24, then n of kind 25
void start_clock_maint_thd();
void make_imme_ana_thd();
void make_task_chk_thd();  // kinds 30 and 32
void make_node_lost_aux_thd();
void make_chkpt_maint_thds();  // kinds 34 and 35

// Scheduling seeds of the task workers and the receivers (guarded by: task_spin).
extern pthread_mutex_t task_spin;
extern int task_thd_seed;  // next task worker's seed
extern int creating_num;   // task workers being created

// CPU selection of one thread (a pure function of its inputs). Returns -1 when the
// thread is not to be bound at all, else the number of CPUs written to cpus (0: the
// binding fails). node gets the node index; cpu the single CPU of a receiver in mode 2
// (-1 otherwise). id is the group for kind 9, the kernel thread id for kinds 17 and 20,
// the receivers' seed for kinds 16 and 31.
int select_thd_cpus(const CpuInfo& info, int mode, int kind, int id, int msg_gates, int tcp_thd_num, int* cpus,
                    int* node, int* cpu);

// Unblocks SIGSEGV, SIGFPE and SIGILL in the calling thread and, unless "core_dump" is
// on, installs exception_handle for them. Called at every thread's start and again by
// the error handlers after a level-7 error.
void set_signal_handler();
// The fatal-signal handler: writes "exception_stack.trc", then ends the process with
// status 1 (I/O-critical kinds, or a thread without a record) or raises level 7 (error
// 3 for SIGILL, else 2) in the faulting thread.
void exception_handle(int signal);
// Prepares the handler while nothing is failing yet: loads the unwinder (backtrace) and
// caches the local-time offset. Called once at start.
void init_exception_handler();
// Writes the event and error-log line of a fault that the handler turned into an error
// (the handler itself cannot: they take locks). The catchers of level-7 errors call it.
void thd_report_exception(Thd* thd);
