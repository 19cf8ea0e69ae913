// bench_parallel_query.cpp: parallel queries on one server against the serial plan over
// the same rows, through a real server: a scan feeding a filtered COUNT, a GROUP BY of
// 1,000 groups, a hash join and a top-N, each run serially, under a collector of one
// element (the exchange's own cost: "auto_use_eje" with degree 1) and with PARALLEL 2, 4
// and 8. The server has "max_parallel" 8; each form of degree d splits its scans d ways
// ("para_eje_seqscan_num" d); the tables are analysed.
// Each repeat runs every form once, interleaved; a figure is rows a second (table rows
// over the statement's time, request to answer), median of the repeats [lowest..highest],
// and each ratio is the median of the repeats' own ratios to the serial run beside them.
// Usage: bench_parallel_query [rows (1000000)] [repeats (3)]
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/instance.h"
#include "net/client.h"

namespace {

using Clock = std::chrono::steady_clock;

bool run_ok(SvClient& c, const std::string& sql, std::string* error = nullptr) {
    ClientAnswer a;
    if (!c.request(sql, &a) || a.closed) {
        if (error) *error = "no answer";
        return false;
    }
    if (a.error()) {
        if (error) *error = a.error()->text;
        return false;
    }
    return true;
}

// Seconds of one statement, request to answer; negative when it failed.
double timed(SvClient& c, const std::string& sql) {
    auto t0 = Clock::now();
    if (!run_ok(c, sql)) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Form {
    const char* name;
    const char* before;  // statements that set the form up
    const char* suffix;  // appended to the query
};

}  // namespace

int main(int argc, char** argv) {
    long rows = argc > 1 ? atol(argv[1]) : 1000000;
    int repeats = argc > 2 ? atoi(argv[2]) : 3;
    if (rows < 1000) rows = 1000;
    if (repeats < 1) repeats = 3;

    TestInstance inst;
    // the default chunk of 8 MB, spaces large enough for the rows, eight units
    inst.write_file("SETUP/sarvik.ini",
                    "    def_data_space_size = 1024;\r\n    def_temp_space_size = 128;\r\n"
                    "    def_undo_space_size = 512;\r\n    def_redo_file_size = 128;\r\n"
                    "    max_parallel = 8;\r\n    para_eje_seqscan_num = 8;\r\n    max_trans_modify = 0;\r\n");
    ServerProc proc(inst, {"-child"});
    if (!proc.wait_output("Listening at port " + std::to_string(inst.port()), 300000)) {
        fprintf(stderr, "the server did not start:\n%s\n", proc.output().c_str());
        return 1;
    }
    SvClient c;
    ClientLogin how;
    how.port = inst.port();
    how.user = "SYSDBA";
    how.password = "KOLMEN";
    how.timeout_ms = 600000;
    ClientAnswer a;
    if (!c.login(how, &a)) {
        fprintf(stderr, "login failed\n");
        return 1;
    }
    // b: `rows` rows (ids 1..rows); j: every tenth id. Loaded 100,000 rows a statement.
    std::string error;
    bool ok = run_ok(c, "create table d(i int)", &error) &&
              run_ok(c, "insert into d values (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)", &error) &&
              run_ok(c, "create table b(id int primary key, g int, h int, v varchar(20), x int)", &error) &&
              run_ok(c, "create table j(id int, y int)", &error);
    const long per = 100000;
    for (long base = 0; ok && base < rows; base += per) {
        const long n = std::min(per, rows - base);
        ok = run_ok(c,
                    "insert into b select x, mod(x, 1000), mod(x, 7), 'v' || mod(x * 13, 100003), mod(x, 997) "
                    "from (select " + std::to_string(base) +
                        " + a.i * 10000 + b.i * 1000 + c.i * 100 + e.i * 10 + f.i + 1 as x from d a, d b, d c, d e, "
                        "d f) q where x <= " + std::to_string(base + n),
                    &error);
    }
    ok = ok && run_ok(c, "insert into j select id, mod(id, 101) from b where mod(id, 10) = 0", &error) &&
         run_ok(c, "create procedure sv_analyze(t varchar, cols varchar, iv int, x int) as language c name "
                   "BLDIN_ANALYZE_TABLE", &error) &&
         run_ok(c, "call sv_analyze('SYSDBA.B', null, null, null)", &error) &&
         run_ok(c, "call sv_analyze('SYSDBA.J', null, null, null)", &error);
    if (!ok) {
        fprintf(stderr, "setup failed: %s\n", error.c_str());
        return 1;
    }

    const struct {
        const char* name;
        const char* sql;
    } queries[] = {
        {"filtered COUNT", "select count(*) from b where h <> 3"},
        {"GROUP BY 1,000 groups", "select g, count(*), sum(x) from b group by g"},
        {"hash join, a tenth", "select count(*), sum(j.y) from b join j on b.id = j.id"},
        {"top-N (LIMIT 10)", "select id, v from b order by v desc, id limit 10"},
    };
    const Form forms[] = {
        {"serial", "set auto_use_eje to false", ""},
        {"degree 1 (collector)",
         "set para_eje_seqscan_num to 1;set auto_use_eje to true;set auto_eje_parallel to 1;set auto_eje_cast to 0", ""},
        {"PARALLEL 2", "set auto_use_eje to false;set para_eje_seqscan_num to 2", " parallel 2"},
        {"PARALLEL 4", "set auto_use_eje to false;set para_eje_seqscan_num to 4", " parallel 4"},
        {"PARALLEL 8", "set auto_use_eje to false;set para_eje_seqscan_num to 8", " parallel 8"},
    };
    constexpr int NF = sizeof forms / sizeof forms[0];
    double load[3] = {0, 0, 0};
    if (FILE* f = fopen("/proc/loadavg", "r")) {
        if (fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        fclose(f);
    }
    printf("%ld rows, %d repeats, %u processors, load average %.1f %.1f %.1f at the start\n", rows, repeats,
           std::thread::hardware_concurrency(), load[0], load[1], load[2]);
    printf("%-22s %-22s %28s %24s\n", "query", "form", "rows/s median [min..max]", "ratio to serial");
    for (const auto& q : queries) {
        std::vector<std::vector<double>> secs(NF);
        for (int r = 0; r < repeats; r++)
            for (int f = 0; f < NF; f++) {
                std::string set = forms[f].before;
                for (size_t at = 0, semi;; at = semi + 1) {
                    semi = set.find(';', at);
                    if (!run_ok(c, set.substr(at, semi == std::string::npos ? std::string::npos : semi - at), &error)) {
                        fprintf(stderr, "%s: %s\n", forms[f].before, error.c_str());
                        return 1;
                    }
                    if (semi == std::string::npos) break;
                }
                double s = timed(c, std::string(q.sql) + forms[f].suffix);
                if (s < 0) {
                    fprintf(stderr, "%s (%s) failed\n", q.name, forms[f].name);
                    return 1;
                }
                secs[size_t(f)].push_back(s);
            }
        for (int f = 0; f < NF; f++) {
            std::vector<double> rate, ratio;
            for (int r = 0; r < repeats; r++) {
                rate.push_back(double(rows) / secs[size_t(f)][size_t(r)]);
                ratio.push_back(secs[0][size_t(r)] / secs[size_t(f)][size_t(r)]);
            }
            char spread[64], rel[64];
            snprintf(spread, sizeof spread, "%.2fM [%.2f..%.2f]", median(rate) / 1e6,
                     *std::min_element(rate.begin(), rate.end()) / 1e6,
                     *std::max_element(rate.begin(), rate.end()) / 1e6);
            snprintf(rel, sizeof rel, "%.2f [%.2f..%.2f]", median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                     *std::max_element(ratio.begin(), ratio.end()));
            printf("%-22s %-22s %28s %24s\n", f == 0 ? q.name : "", forms[f].name, spread, rel);
        }
    }
    run_ok(c, "set auto_use_eje to false");
    return 0;
}
