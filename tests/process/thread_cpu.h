// thread_cpu.h: the CPU the threads of a server process use, read from /proc, for process
// tests that check a statement's parts stop working when it ends.
#pragma once
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// CPU seconds each thread of a process has used so far (user and system), by thread id.
inline std::map<std::string, double> thread_cpu_seconds(pid_t pid) {
    std::map<std::string, double> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t at = text.rfind(')');
        if (at == std::string::npos) continue;
        std::istringstream in(text.substr(at + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; i++) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        out[e->d_name] = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    closedir(d);
    return out;
}

// The thread of a process that used the most CPU over the next ms milliseconds, with the
// share of one CPU it used. A statement's part runs on threads that take what CPU they
// can get, however loaded the machine is.
inline std::pair<std::string, double> busiest_thread(pid_t pid, int ms) {
    const auto before = thread_cpu_seconds(pid);
    usleep(useconds_t(ms) * 1000);
    std::pair<std::string, double> most{"", 0.0};
    for (const auto& [tid, now] : thread_cpu_seconds(pid)) {
        auto was = before.find(tid);
        const double used = now - (was == before.end() ? 0.0 : was->second);
        if (used > most.second) most = {tid, used};
    }
    most.second = most.second * 1000.0 / ms;
    return most;
}

// The threads of a process that used more than min_share of a CPU over the next ms
// milliseconds.
inline std::vector<std::string> busy_threads(pid_t pid, int ms, double min_share) {
    const auto before = thread_cpu_seconds(pid);
    usleep(useconds_t(ms) * 1000);
    std::vector<std::string> out;
    for (const auto& [tid, now] : thread_cpu_seconds(pid)) {
        auto was = before.find(tid);
        const double used = now - (was == before.end() ? 0.0 : was->second);
        if (used * 1000.0 / ms > min_share) out.push_back(tid);
    }
    return out;
}

// The share of one CPU one thread uses over the next ms milliseconds (0 once it is gone).
inline double thread_share(pid_t pid, const std::string& tid, int ms) {
    const auto before = thread_cpu_seconds(pid);
    usleep(useconds_t(ms) * 1000);
    const auto after = thread_cpu_seconds(pid);
    auto b = before.find(tid), a = after.find(tid);
    if (b == before.end() || a == after.end()) return 0;
    return (a->second - b->second) * 1000.0 / ms;
}
