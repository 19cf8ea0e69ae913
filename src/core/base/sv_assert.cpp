// sv_assert.cpp: the failure path of SV_ASSERT. It may run in a thread that holds any
// latch or mutex, so it formats into a stack buffer, writes with write(2) and takes no
// lock of ours; the process then ends by SIGABRT (README "Assertions").
#include "core/base/sv_assert.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/settings.h"

namespace {

struct AssertText {
    char buf[768];
    int len = 0;
    void put(const char* s) {
        while (s && *s && len < (int)sizeof buf - 1) buf[len++] = *s++;
    }
    void put_num(int v) {
        char d[12];
        int n = 0;
        unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
        do d[n++] = char('0' + u % 10), u /= 10;
        while (u);
        if (v < 0) put("-");
        while (n && len < (int)sizeof buf - 1) buf[len++] = d[--n];
    }
};

void write_fd(int fd, const char* p, int n) {
    while (n > 0) {
        ssize_t w = write(fd, p, (size_t)n);
        if (w <= 0) return;
        p += w;
        n -= (int)w;
    }
}

}  // namespace

void sv_assert_fail(const char* file, int line, const char* expr) {
    AssertText t;
    t.put(file);
    t.put(":");
    t.put_num(line);
    t.put(": assertion failed: ");
    t.put(expr);
    reg_err_log_direct(ERR_LVL_SYSEX, SV_INTERNAL_ERRNO, t.buf, t.len);
    t.buf[t.len++] = '\n';
    write_fd(STDERR_FILENO, t.buf, t.len);
    // Core files may hold keys: one is written only while "core_dump" is on, as for the
    // faults the fatal-signal handler takes.
    if (!g_core_dump) {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
    // The stop handler of SIGABRT would only ask for an orderly stop; end at once.
    signal(SIGABRT, SIG_DFL);
    abort();
}
