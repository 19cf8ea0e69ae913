// host_info.cpp: host probes: page size, hardware address, CPU layout (lscpu) and the
// resource limits printed and raised at start. Probes never fail the start: what
// cannot be read is reported and left empty.
#include "core/os/host_info.h"

#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/os/host_info_test_hooks.h"
#include "core/console/xmsg.h"

SysInfo g_sys_info;
CpuInfo cpu_info;
int64_t g_max_fsize = 0;

void get_sys_info(SysInfo* info) {
    long n = sysconf(_SC_PAGESIZE);
    info->page_size = n > 0 ? (int)n : 4096;
}

int get_network_mac(uint8_t* mac) {
    memset(mac, 0, 6);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    struct ifreq reqs[64];
    struct ifconf conf {};
    conf.ifc_len = sizeof reqs;
    conf.ifc_req = reqs;
    int found = 0;
    if (ioctl(s, SIOCGIFCONF, &conf) == 0) {
        int n = conf.ifc_len / (int)sizeof(struct ifreq);
        for (int i = 0; i < n && !found; i++) {
            if (reqs[i].ifr_addr.sa_family != AF_INET) continue;
            struct ifreq r = reqs[i];
            if (ioctl(s, SIOCGIFHWADDR, &r) != 0) continue;
            const uint8_t* hw = reinterpret_cast<const uint8_t*>(r.ifr_hwaddr.sa_data);
            bool zero = true;
            for (int k = 0; k < 6; k++) zero = zero && hw[k] == 0;
            if (zero) continue;
            memcpy(mac, hw, 6);
            found = 1;
        }
    }
    close(s);
    return found;
}

int get_cpu_load() { return 50; }

namespace {

// Adds one lscpu line: the first field is the CPU, the second the node; a field that
// does not convert keeps the previous line's value.
void add_cpu_line(const char* line, int* cpu, int* node, CpuInfo* info) {
    int c = *cpu, n = *node;
    const char* p = line;
    for (int field = 0; field < 2; field++) {
        while (*p == ' ' || *p == '\t') p++;
        if (*p >= '0' && *p <= '9') {
            long v = 0;
            while (*p >= '0' && *p <= '9') {
                if (v < 1000000) v = v * 10 + (*p - '0');
                p++;
            }
            (field == 0 ? c : n) = (int)v;
        }
        while (*p && *p != ' ' && *p != '\t' && *p != '\n') p++;
    }
    *cpu = c;
    *node = n;
    if (n > 15 || n < 0 || c >= 64 || c < 0) return;
    if (info->node_cpus[n] >= CPU_MAX_PER_NODE) return;
    info->cpus[n][info->node_cpus[n]++] = c;
    info->cpu_num++;
}

void finish_cpu_info(CpuInfo* info) {
    info->node_num = 0;
    for (int n = 0; n < CPU_MAX_NODES; n++)
        if (info->node_cpus[n]) info->node_num++;
}

}  // namespace

void test_parse_cpu_lines(const char* text, CpuInfo* info) {
    memset(info, 0, sizeof *info);
    int cpu = 0, node = 0;
    const char* line = strchr(text, '\n');  // the heading line is skipped
    while (line && line[1]) {
        line++;
        add_cpu_line(line, &cpu, &node, info);
        line = strchr(line, '\n');
    }
    finish_cpu_info(info);
}

void get_cpu_info() {
    memset(&cpu_info, 0, sizeof cpu_info);
    printf("%s", get_xmsg("CPU info:\r\n"));
    fflush(stdout);
    FILE* f = popen("lscpu -b -e=cpu,node 2>/dev/null", "r");
    char line[256];
    bool heading = f && fgets(line, sizeof line, f) != nullptr;
    if (heading) {
        int cpu = 0, node = 0;
        while (fgets(line, sizeof line, f)) add_cpu_line(line, &cpu, &node, &cpu_info);
    }
    int st = f ? pclose(f) : -1;
    // popen runs a shell, which starts even when lscpu is missing: a failed command
    // shows as a non-zero status and no output.
    if (!heading || st != 0) {
        memset(&cpu_info, 0, sizeof cpu_info);
        printf("%s", get_xmsg("\tUnable to  read CPU info\r\n"));
        fflush(stdout);
        return;
    }
    finish_cpu_info(&cpu_info);
    for (int n = 0; n < CPU_MAX_NODES; n++) {
        if (!cpu_info.node_cpus[n]) continue;
        printf("\tNode %d:", n);
        for (int i = 0; i < cpu_info.node_cpus[n]; i++) printf(" %d", cpu_info.cpus[n][i]);
        printf("\r\n");
    }
    fflush(stdout);
}

namespace {

int limit_mb(rlim_t v) { return v == RLIM_INFINITY ? -1 : (int)(v >> 20); }
int limit_n(rlim_t v) { return v == RLIM_INFINITY ? -1 : (int)v; }

// Prints one limit and raises its soft value to the hard one (a refusal is ignored).
void raise_limit(int resource, const char* fmt, bool in_mb, struct rlimit* out) {
    struct rlimit r {};
    if (getrlimit(resource, &r) != 0) return;
    printf(get_xmsg(fmt), in_mb ? limit_mb(r.rlim_max) : limit_n(r.rlim_max),
           in_mb ? limit_mb(r.rlim_cur) : limit_n(r.rlim_cur));
    if (r.rlim_cur != r.rlim_max) {
        struct rlimit up = r;
        up.rlim_cur = r.rlim_max;
        if (setrlimit(resource, &up) == 0) r = up;
    }
    if (out) *out = r;
}

}  // namespace

void ability_test() {
    printf("%s", get_xmsg("Resource limit:\r\n"));
    struct rlimit fsize {};
    raise_limit(RLIMIT_NOFILE, "\tFile number:     hard limit=%d,soft limit=%d\r\n", false, nullptr);
    raise_limit(RLIMIT_FSIZE, "\tFile size(M):    hard limit=%d,soft limit=%d\r\n", true, &fsize);
    raise_limit(RLIMIT_DATA, "\tData memory(M):  hard limit=%d,soft limit=%d\r\n", true, nullptr);
    raise_limit(RLIMIT_RSS, "\tResident(M):     hard limit=%d,soft limit=%d\r\n", true, nullptr);
    raise_limit(RLIMIT_AS, "\tProc's total memory(M): hard limit=%d,soft limit=%d\r\n", true, nullptr);
    g_max_fsize = fsize.rlim_max == RLIM_INFINITY ? INT64_MAX : (int64_t)fsize.rlim_max;
    // Core files may be as large as the process; they are written only when "core_dump"
    // is on, since the fatal-signal handler takes the faults otherwise.
    struct rlimit core {
        RLIM_INFINITY, RLIM_INFINITY
    };
    if (setrlimit(RLIMIT_CORE, &core) != 0) {
        struct rlimit cur {};
        if (getrlimit(RLIMIT_CORE, &cur) == 0) {
            cur.rlim_cur = cur.rlim_max;  // refused (containers): as far as the hard limit
            setrlimit(RLIMIT_CORE, &cur);
        }
    }
    fflush(stdout);
}
