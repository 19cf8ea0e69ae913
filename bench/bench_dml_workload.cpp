// bench_dml_workload.cpp: a workload driver against a real server: single-row INSERT and
// point SELECT by primary key over 8 connections, each phase run for a fixed time after a
// warm-up, reporting statements per second and p50/p99 latency; the one-byte request
// round trip over the same 8 connections in the same run is the baseline (quote ratios).
// Usage: bench_dml_workload [measure seconds (5)] [warm-up seconds (2)]
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness/instance.h"
#include "net/client.h"

namespace {

// Starts a server, logs in eight clients, creates the table wl and then drives three phases
// through run_phase, each client being used by one thread at a time. The phases share the
// connections and the counters in inserted. Their order matters: the round trip comes first
// because its result divides the others in the printed ratios, and the INSERT phase must precede
// the SELECT phase, which draws its keys from what the INSERTs recorded.
constexpr int CONNECTIONS = 8;
// Connection 2 inserts 200000000, 200000001 and so on, so two connections could only collide after
// 100000000 statements of one of them. The highest start, 700000000, still leaves room in a 32-bit
// integer.
constexpr int ID_STRIDE = 100000000;  // each connection's INSERT ids start at k * stride

using Clock = std::chrono::steady_clock;

struct PhaseResult {
    const char* name;
    double per_second;
    double p50_us;
    double p99_us;
    double max_ms;  // the slowest statement: stalls that the percentiles hide
    long errors;
};

// One statement of a connection: false when it failed.
using Step = std::function<bool(SvClient& c, int conn, long seq)>;

// Runs a closed loop per connection: the next statement is sent only after the previous one is
// answered, so a stall lowers the rate and appears as a single long sample. Each thread writes
// only its own slot of lat and errors, which needs no lock because the slots are read after the
// join.
PhaseResult run_phase(const char* name, std::vector<std::unique_ptr<SvClient>>& cs, const Step& step, double warm_s,
                      double measure_s) {
    std::atomic<int> phase{0};  // 0 warm-up, 1 measuring, 2 stop
    std::vector<std::vector<uint32_t>> lat(cs.size());
    std::vector<long> errors(cs.size(), 0);
    std::vector<std::thread> ts;
    for (size_t k = 0; k < cs.size(); k++) {
        // Room for about a million samples up front, so that growing the vector does not disturb
        // the measured interval.
        lat[k].reserve(1 << 20);
        ts.emplace_back([&, k] {
            long seq = 0;
            for (;;) {
                int p = phase.load(std::memory_order_relaxed);
                if (p == 2) break;
                auto t0 = Clock::now();
                // The sequence number also advances for warm-up and failed statements, so an
                // INSERT id is not used twice within the phase.
                bool ok = step(*cs[k], int(k), seq++);
                auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
                // A statement counts only if it began and ended while measuring. One that
                // straddles either switch of the phase is dropped, whether it succeeded or not.
                if (p == 1 && phase.load(std::memory_order_relaxed) == 1) {
                    if (ok) lat[k].push_back(uint32_t(us));
                    else errors[k]++;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warm_s));
    auto start = Clock::now();
    phase = 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(measure_s));
    phase = 2;
    // The real elapsed time is used because sleep_for may oversleep. It is taken before the joins,
    // so waiting for the last statements does not lower the rate.
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& t : ts) t.join();
    std::vector<uint32_t> all;
    long errs = 0;
    for (size_t k = 0; k < cs.size(); k++) {
        all.insert(all.end(), lat[k].begin(), lat[k].end());
        errs += errors[k];
    }
    PhaseResult r{name, 0, 0, 0, 0, errs};
    // Without a single success the figures stay zero and only the errors are reported; the
    // indexing below needs at least one sample.
    if (all.empty()) return r;
    std::sort(all.begin(), all.end());
    r.per_second = double(all.size()) / secs;
    r.p50_us = all[all.size() / 2];
    // With 200 samples this is index 198, the second slowest; with one sample it is index 0.
    r.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    r.max_ms = all.back() / 1000.0;
    return r;
}

bool run_ok(SvClient& c, const std::string& sql) {
    ClientAnswer a;
    return c.request(sql, &a) && !a.closed && !a.error();
}

}  // namespace

int main(int argc, char** argv) {
    double measure_s = argc > 1 ? atof(argv[1]) : 5.0;
    double warm_s = argc > 2 ? atof(argv[2]) : 2.0;
    // atof gives 0 for text that is not a number, so such an argument falls back to the default
    // here. A warm-up of 0 is accepted, hence the different test below.
    if (measure_s <= 0) measure_s = 5.0;
    if (warm_s < 0) warm_s = 2.0;

    TestInstance inst;
    ServerProc proc(inst, {"-child"});
    if (!proc.wait_output("Listening at port " + std::to_string(inst.port()), 120000)) {
        fprintf(stderr, "the server did not start:\n%s\n", proc.output().c_str());
        return 1;
    }
    std::vector<std::unique_ptr<SvClient>> cs;
    for (int i = 0; i < CONNECTIONS; i++) {
        cs.push_back(std::make_unique<SvClient>());
        ClientLogin how;
        how.port = inst.port();
        how.user = "SYSDBA";
        how.password = "KOLMEN";
        ClientAnswer a;
        if (!cs.back()->login(how, &a)) {
            fprintf(stderr, "login failed\n");
            return 1;
        }
    }
    if (!run_ok(*cs[0], "create table wl (id integer primary key, name varchar(20), n integer)")) {
        fprintf(stderr, "CREATE TABLE failed\n");
        return 1;
    }

    std::string one_byte;
    // The request is encoded once, so this phase sends the same bytes every time and spends no
    // time building them.
    wire_put_request(one_byte, " ", {}, 301);
    Step round_trip = [&](SvClient& c, int, long) {
        ClientAnswer a;
        return c.send_raw(one_byte) && c.read_answer(&a) && !a.closed;
    };
    // For each connection, one more than the sequence number of its latest successful INSERT.
    // Atomic because in the SELECT phase every thread may read any slot.
    std::vector<std::atomic<long>> inserted(CONNECTIONS);
    for (auto& n : inserted) n = 0;
    Step insert = [&](SvClient& c, int k, long seq) {
        long id = long(k) * ID_STRIDE + seq;
        bool ok = run_ok(c, "insert into wl values (" + std::to_string(id) + ", 'name" + std::to_string(id) + "', " +
                                std::to_string(seq) + ")");
        if (ok) inserted[size_t(k)] = seq + 1;
        return ok;
    };
    // One generator per connection, so threads share no generator state, with fixed seeds that
    // repeat the same raw draws on each run.
    std::vector<std::mt19937> rngs;
    for (int k = 0; k < CONNECTIONS; k++) rngs.emplace_back(uint32_t(1234 + k));
    Step point_select = [&](SvClient& c, int k, long) {
        // a key stored by some connection's INSERT phase
        int owner = int(rngs[size_t(k)]() % CONNECTIONS);
        long n = inserted[size_t(owner)].load();
        // Also keeps the modulo below from dividing by zero when the chosen owner stored nothing.
        if (n == 0) return false;
        // With owner 3 and n = 500 the id lies between 300000000 and 300000499.
        long id = long(owner) * ID_STRIDE + long(rngs[size_t(k)]() % uint32_t(n));
        ClientAnswer a;
        if (!c.request("select name, n from wl where id = " + std::to_string(id), &a) || a.closed || a.error())
            return false;
        int rows = 0;
        for (const WireMsg& m : a.msgs) rows += m.code == 'R';
        // An answer without error but with no row, or with several, still counts as a failure.
        return rows == 1;
    };

    std::vector<PhaseResult> rs;
    rs.push_back(run_phase("one-byte round trip", cs, round_trip, warm_s, measure_s));
    rs.push_back(run_phase("single-row INSERT", cs, insert, warm_s, measure_s));
    rs.push_back(run_phase("point SELECT by key", cs, point_select, warm_s, measure_s));

    printf("%d connections, %.1f s measured after %.1f s warm-up per phase\n", CONNECTIONS, measure_s, warm_s);
    printf("%-22s %12s %10s %10s %10s %8s %14s %12s %12s\n", "phase", "stmts/s", "p50 us", "p99 us", "max ms",
           "errors", "base/phase tp", "p50/base", "p99/base");
    // Throughput is divided as base by phase and latency as phase by base, so in all three columns
    // a larger figure means a slower phase: 80000 against 20000 statements per second prints 4.00.
    // A zero divisor prints 0.
    const PhaseResult& base = rs[0];
    for (const PhaseResult& r : rs) {
        printf("%-22s %12.0f %10.0f %10.0f %10.1f %8ld %14.2f %12.2f %12.2f\n", r.name, r.per_second, r.p50_us,
               r.p99_us, r.max_ms, r.errors, r.per_second > 0 ? base.per_second / r.per_second : 0.0,
               base.p50_us > 0 ? r.p50_us / base.p50_us : 0.0, base.p99_us > 0 ? r.p99_us / base.p99_us : 0.0);
    }
    return 0;
}
