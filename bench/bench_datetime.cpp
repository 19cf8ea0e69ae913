// bench_datetime.cpp: printing DATETIME values with the default format model (dt2tm +
// tm2str) and reading the same texts back (str2tm), beside the C library on the same
// values in the same run (gmtime_r + strftime, strptime + timegm). Compare items per
// second of each pair.
#include <benchmark/benchmark.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/xstring.h"
#include "types/charset.h"
#include "types/datetime/dt_format.h"

namespace {

// Four cases walk one shared set of timestamps, two printing them and two parsing their texts. The
// set is built on the first call of values(), which each case makes before its timed loop, so
// building it is not measured. The texts come from strftime, so both parsers read identical input
// that neither of them produced.
constexpr int N_VALUES = 1024;
const char* const kFormat = "YYYY-MM-DD HH24:MI:SS";

struct Values {
    std::vector<int64_t> secs;  // seconds since 1970, 1970..2037
    std::vector<std::string> texts;
    Values() {
        // The fixed seed gives the same values in every run. It must not be zero, since the
        // xorshift step below would then yield zero for ever.
        uint64_t x = 88172645463325252ULL;
        for (int i = 0; i < N_VALUES; i++) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            // 2145916800 is 24,837 days of 86,400 seconds, that is 2038-01-01 00:00:00 UTC, so the
            // latest possible value is 2037-12-31 23:59:59.
            int64_t s = static_cast<int64_t>(x % 2145916800ULL);
            secs.push_back(s);
            time_t t = static_cast<time_t>(s);
            struct tm tm;
            gmtime_r(&t, &tm);
            char buf[32];
            strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
            texts.emplace_back(buf);
        }
    }
};
const Values& values() {
    static Values v;
    return v;
}

void BM_Dt2tmTm2str(benchmark::State& state) {
    const Values& v = values();
    XString out;
    char buf[64];
    for (auto _ : state) {
        for (int64_t s : v.secs) {
            tagDateTime t{};
            // Seconds become microseconds here; the largest product, about 2.1e15, fits easily in
            // int64_t.
            dt2tm(s * 1000000, &t);
            out.length = 0;  // reuse the chunk: the text is copied out at once
            tm2str(t, out, kFormat);
            // Leaves the text in a plain buffer, as strftime does in the paired case.
            out.copy_to(buf);
            benchmark::DoNotOptimize(buf);
        }
    }
    state.SetItemsProcessed(state.iterations() * N_VALUES);
}

void BM_GmtimeStrftime(benchmark::State& state) {
    const Values& v = values();
    char buf[64];
    for (auto _ : state) {
        for (int64_t s : v.secs) {
            time_t t = static_cast<time_t>(s);
            struct tm tm;
            gmtime_r(&t, &tm);
            strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
            benchmark::DoNotOptimize(buf);
        }
    }
    state.SetItemsProcessed(state.iterations() * N_VALUES);
}

void BM_Str2tm(benchmark::State& state) {
    const Values& v = values();
    for (auto _ : state) {
        for (const std::string& text : v.texts) {
            tagDateTime t{};
            bool ok = str2tm(text.c_str(), kFormat, -1, t);
            benchmark::DoNotOptimize(ok);
            // Folding the fields back into one number is part of the timed work, matching timegm
            // in the paired case.
            benchmark::DoNotOptimize(tm2dt(&t));
        }
    }
    state.SetItemsProcessed(state.iterations() * N_VALUES);
}

void BM_StrptimeTimegm(benchmark::State& state) {
    const Values& v = values();
    for (auto _ : state) {
        for (const std::string& text : v.texts) {
            // Zeroed for each text because strptime sets only the fields its format names.
            struct tm tm {};
            const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
            benchmark::DoNotOptimize(end);
            benchmark::DoNotOptimize(timegm(&tm));
        }
    }
    state.SetItemsProcessed(state.iterations() * N_VALUES);
}

}  // namespace

BENCHMARK(BM_Dt2tmTm2str);
BENCHMARK(BM_GmtimeStrftime);
BENCHMARK(BM_Str2tm);
BENCHMARK(BM_StrptimeTimegm);

int main(int argc, char** argv) {
    // The memory manager, thread manager, thread object and charsets are set up before any case
    // runs. The cases run on this main thread, the one that called thd_create.
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 64 * 1024, true);
    init_charsets();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
