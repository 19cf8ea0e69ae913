// process_entry.cpp: the program's entry: the banner, "-version", run modes, the
// background start with "stdout.txt", and the watchdog that restarts the worker on
// every exit status but 3 and, asked to stop, ends only after its worker (server README,
// "Process and watchdog").
// The program must be started by its full path: the settings file is found beside
// the program's folder, so a relative start would read another instance's settings.
#include "server/process_entry.h"

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <new>

#include "build_info.h"
#include "server/boot.h"
#include "core/base/cluster_facts.h"
#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/utils.h"
#include "core/settings/version.h"
#include "core/console/xmsg.h"

namespace {

constexpr size_t DIR_ROOM = 1024;  // install_dir and work_dir
char install_dir[DIR_ROOM];
char work_dir[DIR_ROOM];
constexpr int WORKER_STOP_MS = 60000;  // how long a stopping watchdog waits for its worker

void print_banner(const struct tm& lt) {
    printf(get_xmsg("%s (Built:%s)\r\n"), SV_BANNER, SV_BUILD_TIME);
    printf(get_xmsg("Start at: %04d-%02d-%02d %02d:%02d:%02d\r\n"), lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
           lt.tm_hour, lt.tm_min, lt.tm_sec);
    fflush(stdout);
}

// A refused start ends with the orderly status, which no watchdog restarts and no
// caller takes for a success.
int usage(const char* prog) {
    printf(get_xmsg("Usage:\r\n     %s [-Ddirectory]  [-daemon] \r\n"), prog);
    return EXIT_ORDERLY;
}

// The node id the current worker found in its cluster setup, shared with the watchdog
// (which never reads the setup itself), so that the watchdog's events carry the node
// they are about. 0 until a worker has loaded its setup.
std::atomic<int>* worker_node_id = nullptr;

// Makes "stdout.txt" in the program's folder the standard output, never truncating it. The
// process start's file, clock and sleep calls stay direct: they run before the server
// exists, and no table is ever faked for them.
void redirect_stdout(const struct tm& lt) {
    char path[DIR_ROOM + 16];
    size_t n = strlen(install_dir);
    snprintf(path, sizeof path, n && install_dir[n - 1] == '/' ? "%sstdout.txt" : "%s/stdout.txt", install_dir);
    int fd = open(path, O_RDWR | O_NOATIME | O_APPEND);
    if (fd < 0) fd = open(path, O_RDWR | O_APPEND);  // O_NOATIME is refused on files we do not own
    if (fd <= 0) fd = open(path, O_RDWR | O_APPEND | O_CREAT, 0660);
    fflush(stdout);
    if (fd <= 0) {
        close(1);
        return;
    }
    lseek(fd, 0, SEEK_END);
    dup2(fd, 1);
    if (fd != 1) close(fd);
    print_banner(lt);
}

// One line in the working folder's EVENT.LOG. The watchdog opens the logs only for the
// line: logs kept open here would outlive the worker's rotation of them.
void watchdog_event(const char* fmt, ...) {
    char text[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) return;
    if (chdir(work_dir) == 0) {
        if (worker_node_id && worker_node_id->load() > 0) my_node_id = worker_node_id->load();
        init_err_mgr();
        reg_sys_event("WATCHDOG", "SYSTEM", nullptr, "%s", text);
        close_err_mgr();
    }
    if (fchdir(here) != 0) {}
    close(here);
}

bool is_stop_signal(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGABRT; }

// The watchdog: runs one worker after another until a worker ends with status 3 or a
// stop signal has been passed on and its worker has ended. Returns true in a worker,
// false in the watchdog when it is done. The stop signals and SIGCHLD stay blocked in
// the watchdog and are taken with sigtimedwait, so that a signal between two workers is
// never lost and never reaches a worker that was not told.
bool run_watchdog() {
    sigset_t waited, old;
    sigemptyset(&waited);
    for (int s : {SIGINT, SIGTERM, SIGABRT, SIGCHLD}) sigaddset(&waited, s);
    sigprocmask(SIG_BLOCK, &waited, &old);
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) worker_node_id = new (shared) std::atomic<int>(0);
    for (;;) {
        fflush(stdout);
        pid_t pid = fork();
        if (pid <= 0) {  // the worker, or no watchdog when the fork failed
            sigprocmask(SIG_SETMASK, &old, nullptr);
            return true;
        }
        int st = 0;
        bool stopping = false, killed = false;
        int64_t deadline = 0;
        for (;;) {
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) break;
            if (r < 0 && errno != EINTR) return false;  // no worker to wait for
            struct timespec tick = {0, 100 * 1000 * 1000};
            int sig = sigtimedwait(&waited, nullptr, &tick);
            if (is_stop_signal(sig) && !stopping) {
                // The worker stops in order (it still holds the instance's locks): this
                // process ends only after it, so that a start right after finds it gone.
                stopping = true;
                deadline = mono_ms() + WORKER_STOP_MS;
                kill(pid, SIGTERM);
            }
            if (stopping && !killed && mono_ms() >= deadline) {
                watchdog_event("worker %d did not stop within %d s: killed", (int)pid, WORKER_STOP_MS / 1000);
                kill(pid, SIGKILL);
                killed = true;
            }
        }
        if (stopping || (WIFEXITED(st) && WEXITSTATUS(st) == EXIT_ORDERLY)) return false;
        // A stop asked for while the worker was ending: no new worker.
        sigset_t pending;
        sigpending(&pending);
        for (int s : {SIGINT, SIGTERM, SIGABRT})
            if (sigismember(&pending, s)) return false;
        if (WIFSIGNALED(st)) watchdog_event("worker %d ended by signal %d, restarting", (int)pid, WTERMSIG(st));
        else watchdog_event("worker %d exited(%d), restarting", (int)pid, WEXITSTATUS(st));
    }
}

}  // namespace

void tell_watchdog_node_id(int node_id) {
    if (worker_node_id) worker_node_id->store(node_id);
}

int process_entry(int argc, char** argv) {
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    install_dir[0] = work_dir[0] = 0;
    // The console texts go through the message table, which lives in g_mem: the memory
    // contexts are made here, before anything else (the worker inherits them).
    init_mem_mgr();
    init_xmsg_htab();

    const char* prog = argc > 0 && argv[0] ? argv[0] : "";
    if (prog[0] == '.') {
        printf("%s\n", get_xmsg("Please input full path name of program file."));
        return EXIT_ORDERLY;
    }
    if (argc > 1 && strcasecmp(argv[1], "-version") == 0) {
        printf(get_xmsg("Version:%s\n"), SV_BANNER);
        printf(get_xmsg("Build Time:%s\n"), SV_BUILD_TIME);
        return 0;
    }
    print_banner(lt);

    // The folders: the program's folder, and by default the folder above it.
    const char* sep = nullptr;
    for (const char* p = prog; *p; p++)
        if (*p == '/' || *p == '\\') sep = p;
    if (!sep) {
        snprintf(install_dir, DIR_ROOM, "./");
        snprintf(work_dir, DIR_ROOM, "../");
    } else {
        size_t len = (size_t)(sep - prog);
        if (len >= DIR_ROOM - 4) return usage(prog);
        memcpy(install_dir, prog, len);
        install_dir[len] = 0;
        if (len == 0) snprintf(install_dir, DIR_ROOM, "/");
        snprintf(work_dir, DIR_ROOM, "%s/..", install_dir);
    }

    bool background = true, watchdog = true;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strncmp(a, "-D", 2) == 0) {
            if (strlen(a) > DIR_ROOM) return usage(prog);
            snprintf(work_dir, DIR_ROOM, "%s", a + 2);
        } else if (strcasecmp(a, "-service") == 0) {
            background = true;
            watchdog = false;
        } else if (strcasecmp(a, "-daemon") == 0) {
            background = true;
        } else if (strcasecmp(a, "-console") == 0) {
            background = false;
        } else if (strcasecmp(a, "-child") == 0) {
            background = false;
            watchdog = false;
        } else {
            return usage(prog);
        }
    }
    fflush(stdout);

    if (background) {
        pid_t pid = fork();
        if (pid > 0) {
            printf(get_xmsg("Start database process PID=%d,output redirects to file stdout.txt.\n"), (int)pid);
            return 0;
        }
        // The child (or the process itself when the fork failed) carries on detached.
        usleep(200 * 1000);
        redirect_stdout(lt);
    }

    if (watchdog && !run_watchdog()) return 0;
    boot_system(install_dir[0] ? install_dir : nullptr, work_dir[0] ? work_dir : nullptr);
}
