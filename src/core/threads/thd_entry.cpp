// thd_entry.cpp: the common thread entry, the makers, CPU binding and the fatal-signal
// handler. The handler runs on a faulting thread in any state: it uses only
// async-signal-safe calls (open/write/close, backtrace_symbols_fd, clock_gettime,
// _exit) and plain stores; events are written later from normal context (core/threads/DESIGN-threads-tasks.md
// "Threads", invariant I7).
#include "core/threads/thd_entry.h"
#include "core/os/file_io.h"
#include "core/os/host_info.h"
#include "core/os_clock.h"
#include "core/threads/thd_entry_test_hooks.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "build_info.h"
#include "core/base/cluster_facts.h"
#include "core/console/exit.h"
#include "core/base/err_text.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/text_conv.h"
#include "core/base/thd.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"

pthread_mutex_t task_spin = PTHREAD_MUTEX_INITIALIZER;
int task_thd_seed = 0;
static int recv_thd_seed = -1;
int creating_num = 0;

namespace {

std::vector<pthread_t> task_thd_ids;  // task workers not yet joined (guarded by: task_spin)

ThdBody thd_bodies[THD_KIND_MAX + 1];

// Procedural-language stacks of every thread (sizes from the call-level, value-stack and
// exception-level limits: 128, 1,024 and 128).
constexpr size_t PL_FRAME_STACK = 128 * 192 + 1920;
constexpr size_t PL_VALUE_STACK = 1024 * 24 + 1024;
constexpr size_t PL_EXCEPT_STACK = 128 * 4 + 128 * 4 + 40;

constexpr uint32_t THD_CHUNK = 64 * 1024;

bool io_critical(int kind) {
    return kind == THD_TCP_LISTEN || kind == THD_NET_MANAGE || kind == THD_BUFF_MAINT || kind == THD_WRITE_BACK ||
           kind == THD_REDO_WRITER;
}

// Binds the calling thread as its kind asks (DESIGN-threads-tasks.md "Threads": CPU binding).
void bind_thread(Thd* thd, int kind, int recv_seed) {
    if (g_thd_bind_mode != 1 && g_thd_bind_mode != 2) return;
    if (cpu_info.node_num < 2) return;
    bool receiver = kind == THD_UDP_RECV || kind == THD_TCP_RECV;
    int id = kind == THD_TASK ? thd->group : receiver ? recv_seed : thd->tid;
    int cpus[CPU_MAX_PER_NODE];
    int node = 0, cpu = -1;
    // The cluster setup's gates (MSG_PORT_NUM) keep CPUs of their own for the receivers.
    int n = select_thd_cpus(cpu_info, g_thd_bind_mode, kind, id, msg_gate_num, g_tcp_thd_num, cpus, &node, &cpu);
    if (n < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < n; i++) CPU_SET(cpus[i], &set);
    bool ok = n > 0 && sched_setaffinity(0, sizeof set, &set) == 0;
    if (!receiver) {
        if (ok) {
            reg_sys_trace("THD", "thd(%d,%d) bind to numa %d", kind, thd->tid, node);
            thd->numa_node = node;
        } else {
            printf("Fail to attach thd %d to numa node %d\n", thd->tid, node);
        }
    } else if (ok) {
        reg_sys_trace("THD", "thd(%d,%d) bind to numa %d cpu %d", kind, thd->tid, node, cpu);
    } else {
        printf("Fail to attach thd %lu to numa node %d\n", (unsigned long)thd->tid, node);
    }
}

// ---- the fatal-signal handler's async-signal-safe helpers

int zone_offset_s = 0;  // local time minus UTC, cached at start
// Where the handler appends its trace: relative, so a server writes it into its own
// working folder (the instance); a test program points it at a scratch file.
char trace_path[4096] = "exception_stack.trc";

struct SafeBuf {
    char text[512];
    int len = 0;
    void put(const char* s) {
        while (*s && len < (int)sizeof text) text[len++] = *s++;
    }
    void put_num(long v, int width) {
        char d[24];
        int n = 0;
        bool neg = v < 0;
        unsigned long u = neg ? (unsigned long)-v : (unsigned long)v;
        do d[n++] = (char)('0' + u % 10), u /= 10;
        while (u && n < 20);
        while (n < width) d[n++] = '0';
        if (neg && len < (int)sizeof text) text[len++] = '-';
        while (n && len < (int)sizeof text) text[len++] = d[--n];
    }
    void write_to(int fd) {
        int off = 0;
        while (off < len) {
            ssize_t w = write(fd, text + off, (size_t)(len - off));
            if (w <= 0) return;
            off += (int)w;
        }
    }
};

// Civil date of a day count since 1970-01-01 (integer arithmetic only).
void civil_from_days(long z, int* y, int* m, int* d) {
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int)(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

void write_exception_trace(const char* event) {
    int fd = file_ops->open(trace_path, O_WRONLY | O_APPEND | O_CREAT, 0660);
    if (fd < 0) return;
    void* frames[32];
    int n = backtrace(frames, 32);
    backtrace_symbols_fd(frames, n, fd);
    SafeBuf b;
    if (event) {
        // The event cannot go to EVENT.LOG from here (that takes a lock); the process
        // ends at once, so its text is kept with the trace.
        b.put("Event(EXCEPTION): ");
        b.put(event);
        b.put("\r\n");
    }
    b.put("program build time ");
    b.put(SV_BUILD_TIME);
    b.put(", Arch: x86_64\r\n");
    struct timespec ts;
    wall_time(&ts);
    long t = (long)ts.tv_sec + zone_offset_s;
    long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long sec = t - days * 86400;
    int y, m, d;
    civil_from_days(days, &y, &m, &d);
    b.put("End of stack trace(");
    b.put_num(y, 4);
    b.put("-");
    b.put_num(m, 2);
    b.put("-");
    b.put_num(d, 2);
    b.put(" ");
    b.put_num(sec / 3600, 2);
    b.put(":");
    b.put_num(sec / 60 % 60, 2);
    b.put(":");
    b.put_num(sec % 60, 2);
    b.put(") \r\n\r\n");
    b.write_to(fd);
    close(fd);
}

const char* io_event_text(int kind) {
    switch (kind) {
    case THD_TCP_LISTEN: return "Net Listener error.";
    case THD_NET_MANAGE: return "Net manage thread error.";
    case THD_BUFF_MAINT: return "Buffer manage thread error.";
    case THD_WRITE_BACK: return "Disk writer thread error.";
    default: return "Redo Log writer thread error.";
    }
}

// Fills the thread's error slot with plain stores (no formatting, no lock).
void fill_slot_plain(Thd* thd, int number) {
    const ErrInfo& row = err_info_tab[number];
    thd->err_level = ERR_LVL_SYSEX;
    thd->err_no = number;
    thd->err_code = (int)row.code;
    int i = 0;
    const char* msg = err_msg(&row);
    for (; msg[i] && i < ERR_TEXT_SIZE - 1; i++) thd->err_text[i] = msg[i];
    thd->err_text[i] = 0;
    thd->exc_pending = 1;
}

}  // namespace

std::string test_set_exception_trace_path(const char* path) {
    std::string old = trace_path;
    snprintf(trace_path, sizeof trace_path, "%s", path);
    return old;
}

ThdBody thd_register_body(int kind, ThdBody body) {
    if (kind <= 0 || kind > THD_KIND_MAX) return nullptr;
    ThdBody old = thd_bodies[kind];
    thd_bodies[kind] = body;
    return old;
}

int select_thd_cpus(const CpuInfo& info, int mode, int kind, int id, int msg_gates, int tcp_thd_num, int* cpus,
                    int* node, int* cpu) {
    *node = 0;
    *cpu = -1;
    bool worker = kind == THD_TASK || kind == THD_DSYNC || kind == THD_RTRANS;
    bool receiver = kind == THD_UDP_RECV || kind == THD_TCP_RECV;
    if (!worker && !receiver) return -1;
    if (info.node_num < 2) return -1;
    if (mode != 1 && mode != 2) return 0;  // asked for a kind that binds: no CPU selected
    // The i-th node that has CPUs (node numbers may have gaps).
    int nodes[CPU_MAX_NODES], n_nodes = 0;
    for (int n = 0; n < CPU_MAX_NODES; n++)
        if (info.node_cpus[n]) nodes[n_nodes++] = n;
    if (n_nodes < 2) return -1;
    int r = id < 0 ? -id : id;
    int idx = r % n_nodes;
    int nd = nodes[idx];
    int count = info.node_cpus[nd];
    *node = idx;
    if (mode == 1) {
        for (int i = 0; i < count; i++) cpus[i] = info.cpus[nd][i];
        return count;
    }
    if (worker) {
        int k = (msg_gates + tcp_thd_num + n_nodes - 1) / n_nodes;  // the receivers' CPUs
        int n = count - k;
        if (n < 0) n = 0;
        for (int i = 0; i < n; i++) cpus[i] = info.cpus[nd][i];
        return n;
    }
    // Receivers take the node's CPUs from the last one down; with more receivers on a
    // node than CPUs the index wraps around to the last CPU again.
    int at = (count - 1 - r / n_nodes) % count;
    if (at < 0) at += count;
    cpus[0] = info.cpus[nd][at];
    *cpu = cpus[0];
    return 1;
}

void* service_proc_entry(void* arg) {
    int kind = (int)((uintptr_t)arg & 0xFF);
    Thd* thd = thd_create((uint8_t)kind, THD_CHUNK, false);
    int recv_seed = 0;
    if (kind == THD_TASK) {
        MutexGuard guard(&task_spin);
        int s = task_thd_seed++;
        // recorded before it stops counting as being created: a pool stop that saw no
        // worker being created finds every worker's id here
        task_thd_ids.push_back(pthread_self());
        creating_num--;
        guard.unlock();
        int groups = g_task_sched_grp > 0 ? g_task_sched_grp : 1;
        thd->group = s % groups;
        thd->slot = s / groups;
    } else if (kind == THD_UDP_RECV || kind == THD_TCP_RECV) {
        MutexGuard guard(&task_spin);
        recv_seed = ++recv_thd_seed;
    }
    bind_thread(thd, kind, recv_seed);
    // The thread's own transaction control block, from the pool of the table installed now
    // (before the transaction manager there is none): its work runs in it whenever it is
    // bound to no other transaction.
    const ThdTransOps* trans_from = thd_trans_ops;
    thd->own_trans = trans_from->take_own();
    if (thd->own_trans) bind_trans(thd->own_trans);
    thd->db_charset = text_utf8_charset();
    // Task workers stay joinable: they never end in the server, and a test's pool stop
    // joins them, so nothing an ending worker still does overlaps what the test does next.
    if (kind != THD_TASK) pthread_detach(pthread_self());
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    signal(SIGALRM, SIG_IGN);
    thd->frame_stack = mc_alloc0(g_mem, PL_FRAME_STACK);
    thd->value_stack = mc_alloc0(g_mem, PL_VALUE_STACK);
    thd->except_stack = mc_alloc0(g_mem, PL_EXCEPT_STACK);
    thd->awaited = 0;
    thd->wait_state = 1;
    set_signal_handler();
    thd_link(thd);

    if (kind == THD_SYS_MAINT)
        while (sys_state != 1) sleep_us(1000);
    // A kind outside the table has no body and goes straight to the exit path.
    ThdBody body = kind <= THD_KIND_MAX ? thd_bodies[kind] : nullptr;
    if (body) {
        try {
            body();
        } catch (OMEx&) {
            // A body that lets an error escape ends its thread; the error is logged here.
            thd_report_exception(thd);
        }
    }

    if (kind == THD_TASK) thd_release_held();
    // Off every transaction's list of bound threads before the record goes; the own block
    // goes back to the pool it came from.
    bind_trans(nullptr);
    TransCtl* own = thd->own_trans;
    thd->own_trans = nullptr;
    if (own) trans_from->give_back(own);
    mc_free(thd->frame_stack);
    mc_free(thd->value_stack);
    mc_free(thd->except_stack);
    thd_destroy(thd);  // unlinks, destroys the own context, mutex and semaphore
    return nullptr;
}

int make_thds(int kind, int n) {
    int made = 0;
    if (kind <= 0 || kind > THD_KIND_MAX) return 0;
    for (int i = 0; i < n; i++) {
        pthread_t id = 0;
        if (kind == THD_TASK) {
            MutexGuard guard(&task_spin);
            creating_num++;
        }
        if (pthread_create(&id, nullptr, service_proc_entry, (void*)(uintptr_t)kind) != 0 || id == 0) {
            if (kind == THD_TASK) {
                MutexGuard guard(&task_spin);
                creating_num--;
            }
            break;
        }
        made++;
    }
    return made;
}

int make_task_thds(int n) { return make_thds(THD_TASK, n); }

void test_task_thds_join() {
    MutexGuard guard(&task_spin);
    std::vector<pthread_t> ids;
    ids.swap(task_thd_ids);
    guard.unlock();
    for (pthread_t id : ids) pthread_join(id, nullptr);
}
void start_tcp_listen() { make_thds(THD_TCP_LISTEN, 1); }
void start_tcp_recv_thd(int n) { make_thds(THD_TCP_RECV, n); }
void start_buff_thds() {
    make_thds(THD_BUFF_MEM, 1);
    make_thds(THD_BUFF_MAINT, 1);
    make_thds(THD_LBUFF_MAINT, 1);
    make_thds(THD_WRITE_BACK, g_wb_thd_num);
}
void start_xlog_wrt_thd() { make_thds(THD_REDO_WRITER, 1); }
void start_job_schedule() { make_thds(THD_JOB_SCHED, 1); }
void make_clu_maint_thd() { make_thds(THD_CLU_MAINT, 1); }
void make_sys_maint_thd() { make_thds(THD_SYS_MAINT, 1); }
void make_store_maint_thd() { make_thds(THD_STORE_MAINT, 1); }
void make_udp_maint_thd() { make_thds(THD_UDP_MAINT, 1); }
void make_udp_recv_thd(int n) { make_thds(THD_UDP_RECV, n); }
void make_dsync_thd(int n) { make_thds(THD_DSYNC, n); }
void start_dlchk_server_thd() { make_thds(THD_DLOCK_CHECK, 1); }
void start_glock_server_thd() { make_thds(THD_GLOCK_SERVER, 1); }
void make_rtrans_thd(int n) { make_thds(THD_RTRANS, n); }
void make_modi_srv_thds(int n) {
    make_thds(THD_MODI_MSG, 1);
    make_thds(THD_MODI_WRITER, n);
}
void start_clock_maint_thd() { make_thds(THD_CLOCK, 1); }
void make_imme_ana_thd() { make_thds(THD_ANALYZE, 1); }
void make_task_chk_thd() {
    make_thds(THD_TASK_CHECK, 1);
    make_thds(THD_DEAD_PROC, 1);
}
void make_node_lost_aux_thd() { make_thds(THD_NODE_LOST, 1); }
void make_chkpt_maint_thds() {
    make_thds(THD_CHKPT_GATHER, 1);
    make_thds(THD_CHKPT_MAINT, 1);
}

void set_signal_handler() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGSEGV);
    sigaddset(&set, SIGFPE);
    sigaddset(&set, SIGILL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (g_core_dump) return;  // the system's default action: a core file
    struct sigaction sa {};
    sa.sa_handler = exception_handle;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGFPE, &sa, nullptr);
    sigaction(SIGILL, &sa, nullptr);
}

void init_exception_handler() {
    // The first backtrace loads the unwinder (it allocates); do it while that is safe.
    void* frames[4];
    backtrace(frames, 4);
    time_t now = wall_s();
    struct tm lt;
    localtime_r(&now, &lt);
    zone_offset_s = (int)lt.tm_gmtoff;
}

void exception_handle(int sig) {
    int saved_errno = errno;
    Thd* thd = _curr_thd;
    bool ends = !thd || (sig != SIGILL && io_critical(thd->kind));
    write_exception_trace(ends && thd ? io_event_text(thd->kind) : nullptr);
    if (!thd) _exit(1);
    if (sig == SIGILL) {
        fill_slot_plain(thd, ERR_ILL);
        errno = saved_errno;
        throw_ex(ERR_LVL_SYSEX, ERR_ILL);
    }
    if (ends) _exit(1);  // the watchdog starts a new worker
    fill_slot_plain(thd, ERR_SEGV);
    errno = saved_errno;
    // Unwinds through the signal frame into the faulting code (-fnon-call-exceptions);
    // the signal stays blocked until set_signal_handler runs again.
    throw_ex(ERR_LVL_SYSEX, ERR_SEGV);
}

void thd_report_exception(Thd* thd) {
    if (!thd || !thd->exc_pending) return;
    thd->exc_pending = 0;
    if (thd->err_no == ERR_SEGV) {
        if (thd->kind == THD_TASK) reg_sys_event("EXCEPTION", "SYSTEM", nullptr, "Task thread error.");
        else reg_sys_event("EXCEPTION", "SYSTEM", nullptr, "Exception (Thread type:%d)", (int)thd->kind);
    }
    reg_err_log(thd->err_level, thd->err_no, thd->err_code, thd->err_text);
}
