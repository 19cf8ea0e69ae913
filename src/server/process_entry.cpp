// process_entry.cpp: the program's entry: the banner, "-version", run modes, the
// background start with "stdout.txt", and the watchdog that restarts the worker on
// every exit status but 3 (server README, "Process and watchdog").
// The program must be started by its full path: the settings file is found beside
// the program's folder, so a relative start would read another instance's settings.
#include "server/process_entry.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "build_info.h"
#include "server/boot.h"
#include "core/memctx.h"
#include "core/version.h"
#include "core/xmsg.h"

namespace {

constexpr size_t DIR_ROOM = 1024;  // install_dir and work_dir
char install_dir[DIR_ROOM];
char work_dir[DIR_ROOM];
volatile pid_t child = 0;  // the current worker, for the watchdog's handler

void print_banner(const struct tm& lt) {
    printf(get_xmsg("%s (Built:%s)\r\n"), SV_BANNER, SV_BUILD_TIME);
    printf(get_xmsg("Start at: %04d-%02d-%02d %02d:%02d:%02d\r\n"), lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
           lt.tm_hour, lt.tm_min, lt.tm_sec);
    fflush(stdout);
}

int usage(const char* prog) {
    printf(get_xmsg("Usage:\r\n     %s [-Ddirectory]  [-daemon] \r\n"), prog);
    return 0;
}

// The watchdog's handler of SIGINT, SIGTERM and SIGABRT: stop the worker, then itself.
void watchdog_on_signal(int) {
    if (child > 0) kill(child, SIGTERM);
    _exit(0);
}

// Makes "stdout.txt" in the program's folder the standard output, never truncating it.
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

}  // namespace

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
        return 0;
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

    if (watchdog) {
        // Installed before the first fork, so that no signal can end the watchdog while
        // a worker runs without being told; the worker puts the defaults back at once.
        struct sigaction sa {};
        sa.sa_handler = watchdog_on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGABRT, &sa, nullptr);
    }
    while (watchdog) {
        fflush(stdout);
        pid_t pid = fork();
        if (pid <= 0) {  // the worker, or no watchdog when the fork failed
            child = 0;
            break;
        }
        child = pid;
        int st = 0;
        while (waitpid(pid, &st, 0) < 0)
            if (errno != EINTR) break;
        if (WIFEXITED(st) && WEXITSTATUS(st) == EXIT_ORDERLY) return 0;
        // Any other status, or death by a signal: start a new worker at once.
    }
    if (watchdog) {
        // In the worker: the watchdog's handlers are not ours.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGABRT, SIG_DFL);
    }
    boot_system(install_dir[0] ? install_dir : nullptr, work_dir[0] ? work_dir : nullptr);
}
