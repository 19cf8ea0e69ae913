// bench_exec_sql.cpp: the per-statement cost of internal SQL: exec_sql of a session-parameter
// SET (parse, dispatch, the set-aside of the caller's state) against calling the session
// parameter's setter directly, in the same run. The ratio exec_sql/direct is what to quote.
// Design: src/stmt/dispatch/DESIGN-dispatch.md ("Internal SQL").
#include <benchmark/benchmark.h>

#include <string.h>

#include "bench_util.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "net/sess_params.h"
#include "stmt/dispatch/dispatch.h"

namespace {

int discard(DBC*, const void*, int n) { return n; }
int no_read(DBC*, void*, int) { return -1; }
void no_state(DBC*, int) {}
int no_input(DBC*) { return 0; }
int no_flush(DBC*) { return 0; }
void no_close(DBC*) {}
const DBCOps quiet_ops = {no_read, discard, no_state, no_input, no_flush, no_close};
DBC session;

void prepare() {
    init_sess_param_seam();
    session.ops = &quiet_ops;
    session.alive = 1;
    session.db_id = session.curr_user_id = session.login_user_id = 1;
    session.auto_commit = 1;
    Thd* thd = _curr_thd;
    thd->session = &session;
    thd->db_id = thd->user_id = 1;
}

void BM_ExecSqlSet(benchmark::State& st) {
    char text[] = "set lock_timeout to 5000";
    int len = int(strlen(text));
    for (auto _ : st) {
        bool ok = exec_sql(text, len);
        if (!ok) st.SkipWithError("exec_sql failed");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_ExecSqlSet);

void BM_DirectSet(benchmark::State& st) {
    for (auto _ : st) {
        char value[] = "5000";
        int r = set_session_builtin_var(&session, "lock_timeout", value, true);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DirectSet);

}  // namespace

int main(int argc, char** argv) { return run_registry_benchmarks(argc, argv, prepare); }
