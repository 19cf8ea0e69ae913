// svbench.cpp: the workload driver of the side-by-side comparison (bench/side_by_side.sh):
// runs fixed workloads against a running server over the wire with N clients, each client
// its own connection and thread, and prints throughput and latency percentiles. The data
// are a function of the row number, so that the PostgreSQL side (bench/pg/) builds the
// same tables with generate_series.
//
// Usage: svbench [options] WORKLOAD...
//   --host H --port P --user U --password W   where to connect (127.0.0.1, SYSDBA)
//   --scale N      rows of the big table (1,000,000); the small join table has N / 10
//   --clients N    connections of the timed workloads (1)
//   --seconds S    measured time of a timed workload (10), after --warmup S (2)
//   --progress     prints each measured second's count to stderr as it ends
//                  ("SECOND <n> <steps>"), so a slow second can be caught while it lasts
//   --parallel N   the analytic workloads (topn, group, join, count, fcount) ask for
//                  PARALLEL N (a server with "max_parallel" N runs them in N parts)
// Workloads, in the order given:
//   setup     the tables: t1m loaded as parameter rows (1,000 a request), t100k, and the
//             TPC-B tables (accounts = scale rows); prints the load as workload "load"
//   values    scale rows of multi-row VALUES (1,000 rows a statement), committed
//   insel     INSERT INTO t1m_copy SELECT * FROM t1m
//   uindex    CREATE UNIQUE INDEX on t1m(val) (integers), then drops it
//   vindex    CREATE INDEX on t1m(name) (VARCHAR), then drops it
//   cindex    CREATE INDEX on t1m(ref) (integers, ten rows a value), then drops it
//   disk      the bytes t1m and its primary key take: the chunks of their stores (SYS_STORES
//             by way of SYS_GSTORES, whose OBJ_ID is the table's for its heap and its
//             indexes alike), a row's share of them as the rate, the blocks in use as
//             used_bytes (run it right after setup, before any other index is made)
//   analyze   column statistics of every table of setup (every column, the default
//             sampling), as the PostgreSQL side's VACUUM ANALYZE gives its planner; prints
//             workload "analyze"
//   point     point select by primary key              (timed, --clients)
//   tpcb      TPC-B-like transaction, durable commit   (timed)
//   tpcb_async  the same, commits not waited for       (timed)
//   point_prep, tpcb_prep  point and tpcb through statements each connection prepares
//             once and executes with bound values ("? name")   (timed)
//   topn      ORDER BY val DESC LIMIT 10 over t1m      (timed)
//   group     GROUP BY over t1m, 1,000 groups          (timed)
//   join      hash join t1m x t100k with grouping      (timed)
//   count     COUNT(*) of t1m                          (timed)
//   fcount    COUNT(*) of the t1m rows with grp < 500, a scan with a filter  (timed)
//   range     a fresh table (fresh: id key, v = id, x = id mod 1000, an index on v) loaded
//             as parameter rows and not analysed by svbench, then COUNT and SUM over a
//             range of 1 % of v starting at a random point (timed); prints a NOTE line
//             whether the server had analysed v by itself before and after the timing
//   update    UPDATE t1m SET val = val + 1 for the rows with id mod 10 = 5, committed
//   delete    DELETE FROM t1m the rows with id mod 10 = 3, committed (the last of t1m's
//             workloads: the rows are gone afterwards)
//   sublink   a procedure that assigns a scalar sub-query to a variable, counting the t1m
//             rows IN a 100-row table, then a procedure that runs the same count as a
//             SELECT INTO statement (timed, twice; tables, procedures and t1m's key
//             statistics made by the workload). Quote the ratio of the two rates: near 1
//             when the expression's sub-query is planned as the statement is (a semi-join
//             probing t1m's key per row of the small table), far below when it scans t1m
//             testing each row against the sub-query
// Each workload prints one line:
//   RESULT <name> clients=<n> rate=<per second> unit=<tx|rows> p50_ms= p95_ms= p99_ms= max_ms= min_1s= errors=
// min_1s is the fewest steps a timed workload ended in any whole second (0: it stood
// still for a second), -1 for one-shot workloads.
// One-shot workloads (setup, values, insel, uindex, vindex, cindex, update, delete) give
// rows per second and their one latency; disk gives bytes a row (unit=B/row) and no latency.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/client.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    ClientLogin login;
    long scale = 1000000;
    int clients = 1;
    double seconds = 10;
    double warmup = 2;
    bool progress = false;
    int parallel = 0;  // the degree the analytic workloads ask for; 0: none
    std::vector<std::string> workloads;
};
Options opt;

// The data of row i (1-based), the same on both sides (bench/pg/setup.sql):
//   val  = (i * 7919) mod scale   a permutation of 0 .. scale-1 when scale is not a
//                                 multiple of 7919 (the unique index needs that)
//   grp  = i mod 1000
//   ref  = i mod (scale / 10) + 1 the key of t100k
//   name = 'name-' || (i * 31337) mod scale
long scale10() { return opt.scale / 10 > 0 ? opt.scale / 10 : 1; }
long val_of(long i) { return long((__int128(i) * 7919) % opt.scale); }
long grp_of(long i) { return i % 1000; }
long ref_of(long i) { return i % scale10() + 1; }
std::string name_of(long i) { return "name-" + std::to_string(long((__int128(i) * 31337) % opt.scale)); }
// TPC-B sizes: one branch per 100,000 accounts, ten tellers a branch.
long branches() { return opt.scale / 100000 > 0 ? opt.scale / 100000 : 1; }
long tellers() { return branches() * 10; }

std::string be32(uint32_t v) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; k++) s[size_t(k)] = char(v >> (24 - 8 * k));
    return s;
}
WireParam int_param(long v) { return {"", 1, 5, {false, be32(uint32_t(int32_t(v)))}}; }
WireParam text_param(const std::string& s) { return {"", 1, 30, {false, s}}; }

// A fast generator per client (xorshift); no shared state on the hot path.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    long upto(long n) { return long(next() % uint64_t(n)) + 1; }  // 1 .. n
};

// An analytic workload's statement with the degree of --parallel.
std::string analytic(const char* sql) {
    return opt.parallel > 0 ? std::string(sql) + " parallel " + std::to_string(opt.parallel) : std::string(sql);
}

const char* first_error(const ClientAnswer& a) {
    const WireMsg* e = a.error();
    return e ? e->text.c_str() : nullptr;
}

bool run_ok(SvClient& c, const std::string& sql, const std::vector<std::vector<WireParam>>& rows = {},
            bool quiet = false) {
    ClientAnswer a;
    bool sent = c.request(sql, &a, rows);
    if (sent && !a.closed && !a.error()) return true;
    if (!quiet) {
        const char* e = first_error(a);
        fprintf(stderr, "svbench: %s: %s\n", sql.substr(0, 120).c_str(),
                e ? e : (a.closed ? "connection closed" : "send failed"));
    }
    return false;
}

std::unique_ptr<SvClient> connect(const std::string& extra = "") {
    auto c = std::make_unique<SvClient>();
    ClientLogin how = opt.login;
    how.timeout_ms = -1;  // an index build on a busy disk may take long
    if (!extra.empty()) how.extra = how.extra.empty() ? extra : how.extra + " " + extra;
    ClientAnswer a;
    if (!c->login(how, &a)) {
        const char* e = first_error(a);
        fprintf(stderr, "svbench: login to %s:%d failed%s%s\n", how.host.c_str(), how.port, e ? ": " : "", e ? e : "");
        exit(1);
    }
    return c;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// min_1s: the fewest steps ended in one whole second of the measured time (timed
// workloads; -1 for one-shot ones), 0 when the server stood still for a second or more.
void print_result(const char* name, int clients, double rate, const char* unit, std::vector<uint32_t>& lat_us,
                  long errors, long min_1s = -1) {
    double p50 = 0, p95 = 0, p99 = 0, mx = 0;
    if (!lat_us.empty()) {
        std::sort(lat_us.begin(), lat_us.end());
        auto at = [&](int pct) { return lat_us[std::min(lat_us.size() - 1, lat_us.size() * size_t(pct) / 100)] / 1e3; };
        p50 = at(50);
        p95 = at(95);
        p99 = at(99);
        mx = lat_us.back() / 1e3;
    }
    printf("RESULT %s clients=%d rate=%.1f unit=%s p50_ms=%.3f p95_ms=%.3f p99_ms=%.3f max_ms=%.3f min_1s=%ld errors=%ld\n",
           name, clients, rate, unit, p50, p95, p99, mx, min_1s, errors);
    fflush(stdout);
}

void print_once(const char* name, double ms, long rows, bool ok) {
    std::vector<uint32_t> one{uint32_t(ms * 1e3)};
    print_result(name, 1, ok && ms > 0 ? rows / (ms / 1e3) : 0, "rows", one, ok ? 0 : 1);
}

// One timed step of client k: false when it failed.
using Step = std::function<bool(SvClient& c, Rng& r)>;

// prepare, when given, runs on each connection before the clock starts (the prepared
// workloads' PREPARE statements); a connection it fails on ends the run.
void run_timed(const char* name, const Step& step, const std::string& login_extra = "",
               const std::function<bool(SvClient&)>& prepare = {}) {
    int n = opt.clients;
    std::vector<std::unique_ptr<SvClient>> cs;
    for (int k = 0; k < n; k++) {
        cs.push_back(connect(login_extra));
        if (prepare && !prepare(*cs.back())) exit(1);
    }
    std::atomic<int> phase{0};  // 0 warm-up, 1 measuring, 2 stop
    std::vector<std::vector<uint32_t>> lat(static_cast<size_t>(n), std::vector<uint32_t>());
    std::vector<long> errors(size_t(n), 0L);
    // steps ended per whole second of the measured time
    const size_t n_secs = size_t(opt.seconds) + 1;
    std::unique_ptr<std::atomic<long>[]> per_sec(new std::atomic<long>[n_secs]);
    for (size_t i = 0; i < n_secs; i++) per_sec[i] = 0;
    Clock::time_point start;
    std::vector<std::thread> ts;
    for (int k = 0; k < n; k++) {
        lat[size_t(k)].reserve(1 << 16);
        ts.emplace_back([&, k] {
            Rng r(uint64_t(k) + 17);
            for (;;) {
                int p = phase.load(std::memory_order_relaxed);
                if (p == 2) break;
                auto t0 = Clock::now();
                bool ok = step(*cs[size_t(k)], r);
                auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
                // a step that began in the warm-up or ended after the stop does not count
                if (p == 1 && phase.load(std::memory_order_acquire) == 1) {
                    if (ok) {
                        lat[size_t(k)].push_back(uint32_t(std::min<int64_t>(us, UINT32_MAX)));
                        auto sec = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
                        if (sec >= 0 && size_t(sec) < n_secs) per_sec[size_t(sec)].fetch_add(1, std::memory_order_relaxed);
                    } else {
                        errors[size_t(k)]++;
                    }
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(opt.warmup));
    start = Clock::now();
    phase.store(1, std::memory_order_release);  // publishes start
    if (opt.progress) {
        for (size_t i = 1; double(i) <= opt.seconds; i++) {
            std::this_thread::sleep_until(start + std::chrono::seconds(i));
            fprintf(stderr, "SECOND %zu %ld\n", i, per_sec[i - 1].load());
        }
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(opt.seconds)));
    } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(opt.seconds));
    }
    phase = 2;
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& t : ts) t.join();
    std::vector<uint32_t> all;
    long errs = 0;
    for (int k = 0; k < n; k++) {
        all.insert(all.end(), lat[size_t(k)].begin(), lat[size_t(k)].end());
        errs += errors[size_t(k)];
    }
    long min_1s = -1;
    for (size_t i = 0; i + 1 < n_secs && double(i + 1) <= secs; i++)
        if (min_1s < 0 || per_sec[i].load() < min_1s) min_1s = per_sec[i].load();
    print_result(name, n, double(all.size()) / secs, "tx", all, errs, min_1s);
}

// Loads rows 1 .. n of a table as parameter rows, 1,000 a request; make(i) gives row i.
bool load_rows(SvClient& c, const std::string& sql, long n,
               const std::function<void(long, std::vector<WireParam>&)>& make) {
    std::vector<std::vector<WireParam>> rows;
    rows.reserve(1000);
    for (long i = 1; i <= n; i++) {
        rows.emplace_back();
        make(i, rows.back());
        if (rows.size() == 1000 || i == n) {
            if (!run_ok(c, sql, rows)) return false;
            rows.clear();
        }
    }
    return true;
}

void drop_quietly(SvClient& c, const std::string& what) { run_ok(c, "drop " + what, {}, true); }

bool setup() {
    auto c = connect();
    for (const char* t : {"t1m", "t1m_copy", "t100k", "tv", "accounts", "tellers", "branches", "history", "fresh"})
        drop_quietly(*c, std::string("table ") + t);
    const char* t1m_cols = "(id integer primary key, val integer not null, grp integer not null, "
                           "ref integer not null, name varchar(40) not null)";
    bool ok = run_ok(*c, std::string("create table t1m ") + t1m_cols) &&
              run_ok(*c, std::string("create table t1m_copy ") + t1m_cols) &&
              run_ok(*c, "create table t100k (id integer primary key, cat integer not null)") &&
              run_ok(*c, "create table tv (id integer primary key, val integer not null, name varchar(40) not null)") &&
              run_ok(*c, "create table branches (bid integer primary key, bbalance integer not null, "
                         "filler char(88))") &&
              run_ok(*c, "create table tellers (tid integer primary key, bid integer not null, "
                         "tbalance integer not null, filler char(84))") &&
              run_ok(*c, "create table accounts (aid integer primary key, bid integer not null, "
                         "abalance integer not null, filler char(84))") &&
              run_ok(*c, "create table history (tid integer, bid integer, aid integer, delta integer, "
                         "mtime datetime, filler char(22))");
    if (!ok) return false;
    auto t0 = Clock::now();
    ok = load_rows(*c, "insert into t1m values (?, ?, ?, ?, ?)", opt.scale, [](long i, std::vector<WireParam>& r) {
        r = {int_param(i), int_param(val_of(i)), int_param(grp_of(i)), int_param(ref_of(i)), text_param(name_of(i))};
    });
    print_once("load", ms_since(t0), opt.scale, ok);
    if (!ok) return false;
    return load_rows(*c, "insert into t100k values (?, ?)", scale10(),
                     [](long i, std::vector<WireParam>& r) { r = {int_param(i), int_param(i % 100)}; }) &&
           load_rows(*c, "insert into branches values (?, 0, ' ')", branches(),
                     [](long i, std::vector<WireParam>& r) { r = {int_param(i)}; }) &&
           load_rows(*c, "insert into tellers values (?, ?, 0, ' ')", tellers(),
                     [](long i, std::vector<WireParam>& r) { r = {int_param(i), int_param((i - 1) / 10 + 1)}; }) &&
           load_rows(*c, "insert into accounts values (?, ?, 0, ' ')", opt.scale, [](long i, std::vector<WireParam>& r) {
               r = {int_param(i), int_param((i - 1) / 100000 + 1)};
           });
}

void one_shot(const char* name, const std::string& sql, long rows, const std::string& undo = "") {
    auto c = connect();
    if (!undo.empty()) drop_quietly(*c, undo);
    auto t0 = Clock::now();
    bool ok = run_ok(*c, sql);
    print_once(name, ms_since(t0), rows, ok);
    if (!undo.empty()) drop_quietly(*c, undo);
}

// Statistics on our side too, so that both planners choose with the same knowledge.
void analyze() {
    auto c = connect();
    std::string schema = opt.login.user;
    for (char& ch : schema) ch = char(toupper(static_cast<unsigned char>(ch)));
    drop_quietly(*c, "procedure svbench_analyze_all");
    bool ok = run_ok(*c, "create procedure svbench_analyze_all(t varchar, cols varchar, iv int, x int) as language c "
                         "name BLDIN_ANALYZE_TABLE");
    auto t0 = Clock::now();
    for (const char* t : {"T1M", "T1M_COPY", "T100K", "TV", "BRANCHES", "TELLERS", "ACCOUNTS", "HISTORY"})
        ok = ok && run_ok(*c, "call svbench_analyze_all('" + schema + "." + t + "', null, null, null)");
    print_once("analyze", ms_since(t0), opt.scale, ok);
}

void values() {
    auto c = connect();
    run_ok(*c, "delete from tv", {}, true);
    auto t0 = Clock::now();
    bool ok = true;
    std::string sql;
    for (long i = 1; ok && i <= opt.scale;) {
        sql = "insert into tv values ";
        for (int k = 0; k < 1000 && i <= opt.scale; k++, i++) {
            if (k) sql += ',';
            sql += "(" + std::to_string(i) + "," + std::to_string(val_of(i)) + ",'" + name_of(i) + "')";
        }
        ok = run_ok(*c, sql);
    }
    print_once("values", ms_since(t0), opt.scale, ok);
}

std::atomic<int> shown_errors{0};

bool one_row(SvClient& c, const std::string& sql, const std::vector<std::vector<WireParam>>& p = {}) {
    ClientAnswer a;
    if (c.request(sql, &a, p) && !a.closed && !a.error()) return true;
    if (shown_errors.fetch_add(1) < 5) {  // a few, so that a failing run says why
        const char* e = first_error(a);
        fprintf(stderr, "svbench: %s: %s\n", sql.substr(0, 120).c_str(), e ? e : "connection closed");
    }
    return false;
}

// The TPC-B-like transaction of pgbench's built-in script, statement by statement.
bool tpcb(SvClient& c, Rng& r) {
    long aid = r.upto(opt.scale), bid = r.upto(branches()), tid = r.upto(tellers());
    long delta = long(r.next() % 10001) - 5000;
    std::string d = std::to_string(delta);
    bool ok = one_row(c, "update accounts set abalance = abalance + " + d + " where aid = " + std::to_string(aid)) &&
              one_row(c, "select abalance from accounts where aid = " + std::to_string(aid)) &&
              one_row(c, "update tellers set tbalance = tbalance + " + d + " where tid = " + std::to_string(tid)) &&
              one_row(c, "update branches set bbalance = bbalance + " + d + " where bid = " + std::to_string(bid)) &&
              one_row(c, "insert into history values (" + std::to_string(tid) + "," + std::to_string(bid) + "," +
                             std::to_string(aid) + "," + d + ", sysdate, null)");
    // a failed step (a lock wait that ended in a deadlock) rolls back and counts as an error
    return one_row(c, ok ? "commit" : "rollback") && ok;
}

// The same transaction through statements prepared once a connection (tpcb_prepare) and
// executed with their values bound ("? name"): no parse or plan at each step.
bool tpcb_prepare(SvClient& c) {
    return run_ok(c, "prepare sv_ua as update accounts set abalance = abalance + ? where aid = ?") &&
           run_ok(c, "prepare sv_sa as select abalance from accounts where aid = ?") &&
           run_ok(c, "prepare sv_ut as update tellers set tbalance = tbalance + ? where tid = ?") &&
           run_ok(c, "prepare sv_ub as update branches set bbalance = bbalance + ? where bid = ?") &&
           run_ok(c, "prepare sv_ih as insert into history values (?, ?, ?, ?, sysdate, null)");
}

bool tpcb_prepared(SvClient& c, Rng& r) {
    long aid = r.upto(opt.scale), bid = r.upto(branches()), tid = r.upto(tellers());
    long delta = long(r.next() % 10001) - 5000;
    bool ok = one_row(c, "? sv_ua", {{int_param(delta), int_param(aid)}}) &&
              one_row(c, "? sv_sa", {{int_param(aid)}}) &&
              one_row(c, "? sv_ut", {{int_param(delta), int_param(tid)}}) &&
              one_row(c, "? sv_ub", {{int_param(delta), int_param(bid)}}) &&
              one_row(c, "? sv_ih", {{int_param(tid), int_param(bid), int_param(aid), int_param(delta)}});
    return one_row(c, ok ? "commit" : "rollback") && ok;
}

// The rows of an answer, each value as its text ("NULL" for null), through a connection
// logged in with RESULT=CHAR (text_connect); false on an error.
std::unique_ptr<SvClient> text_connect() { return connect("RESULT=CHAR"); }
bool query_rows(SvClient& c, const std::string& sql, std::vector<std::vector<std::string>>* out) {
    ClientAnswer a;
    if (!c.request(sql, &a) || a.closed || a.error()) {
        const char* e = first_error(a);
        fprintf(stderr, "svbench: %s: %s\n", sql.substr(0, 120).c_str(), e ? e : "connection closed");
        return false;
    }
    for (const WireMsg& m : a.msgs) {
        if (m.code != 'R') continue;
        out->emplace_back();
        for (const WireValue& v : m.values) out->back().push_back(v.is_null ? "NULL" : v.bytes);
    }
    return true;
}

// Rows of t1m whose id mod 10 is r (ids 1 .. scale).
long rows_mod10(long r) { return opt.scale >= r ? (opt.scale - r) / 10 + 1 : 0; }

// The chunks the stores of t1m (its heap and its indexes: their global stores carry the
// table's object id) take in the data space, and the blocks in use in them. Each local
// store is one chunk; HOT_BLK_NO is its highest block in use (-1 when empty). A store
// waiting for its delayed drop (a dropped index's) is no longer the table's.
void disk() {
    auto c = text_connect();
    std::vector<std::vector<std::string>> rows;
    bool ok = query_rows(*c,
                         "select s.blk_size, s.blk_num, s.hot_blk_no from sys_stores s, sys_gstores g, sys_tables t "
                         "where s.gsto_no = g.gsto_no and g.db_id = t.db_id and g.obj_id = t.table_id and "
                         "t.table_name = 'T1M' and not s.delay_drop",
                         &rows) &&
              !rows.empty();
    long long bytes = 0, used = 0;
    for (const auto& r : rows) {
        if (r.size() != 3) {
            ok = false;
            break;
        }
        const long long blk = atoll(r[0].c_str()), per = atoll(r[1].c_str()), hot = atoll(r[2].c_str());
        bytes += blk * per;
        used += blk * (hot + 1);
    }
    if (!ok) fprintf(stderr, "svbench: no store of t1m found\n");
    printf("RESULT disk clients=1 rate=%.1f unit=B/row p50_ms=0 p95_ms=0 p99_ms=0 max_ms=0 min_1s=-1 bytes=%lld "
           "used_bytes=%lld stores=%zu errors=%d\n",
           ok ? double(bytes) / double(opt.scale) : 0.0, bytes, used, rows.size(), ok ? 0 : 1);
    fflush(stdout);
}

// Whether column V of fresh holds statistics (MIN_VAL stays NULL until an analysis).
int fresh_analysed(SvClient& c) {
    std::vector<std::vector<std::string>> rows;
    if (!query_rows(c,
                    "select c.min_val from sys_columns c, sys_tables t where t.table_name = 'FRESH' and "
                    "c.table_id = t.table_id and c.db_id = t.db_id and c.col_name = 'V'",
                    &rows) ||
        rows.size() != 1 || rows[0].empty())
        return -1;
    return rows[0][0] != "NULL";
}

// A range of 1 % over the indexed column of a table just loaded: the planner has what the
// server gathered by itself since the load, nothing more.
void range() {
    auto c = connect();
    drop_quietly(*c, "table fresh");
    bool ok = run_ok(*c, "create table fresh (id integer primary key, v integer not null, x integer not null)") &&
              run_ok(*c, "create index fresh_v on fresh(v)") &&
              load_rows(*c, "insert into fresh values (?, ?, ?)", opt.scale, [](long i, std::vector<WireParam>& r) {
                  r = {int_param(i), int_param(i), int_param(grp_of(i))};
              });
    if (!ok) {
        std::vector<uint32_t> none;
        print_result("range", 1, 0, "tx", none, 1);
        return;
    }
    // no connection but the timed one stays open beside the timing
    c.reset();
    const int before = fresh_analysed(*text_connect());
    run_timed("range", [](SvClient& k, Rng& r) {
        const long span = opt.scale / 100, a = r.upto(opt.scale - span);
        return one_row(k, "select count(*), sum(x) from fresh where v between " + std::to_string(a) + " and " +
                              std::to_string(a + span));
    });
    printf("NOTE range analysed_before=%d analysed_after=%d\n", before, fresh_analysed(*text_connect()));
    fflush(stdout);
}

// The 100-row table the sub-query workload reads (keys spread over t1m's), the column
// statistics that let the planner probe t1m's key per row of it rather than scan t1m, and
// the procedure whose expression holds the sub-query.
bool sublink_prepare() {
    auto c = connect();
    drop_quietly(*c, "procedure svbench_count");
    drop_quietly(*c, "procedure svbench_count_into");
    drop_quietly(*c, "procedure svbench_analyze");
    drop_quietly(*c, "table t100");
    long step = opt.scale / 100 > 0 ? opt.scale / 100 : 1;
    std::string schema = opt.login.user;
    for (char& ch : schema) ch = char(toupper(static_cast<unsigned char>(ch)));
    return run_ok(*c, "create table t100 (k integer not null)") &&
           load_rows(*c, "insert into t100 values (?)", 100,
                     [step](long i, std::vector<WireParam>& r) { r = {int_param(i * step)}; }) &&
           run_ok(*c, "create procedure svbench_analyze(t varchar, cols varchar, iv int, x int) as language c "
                      "name BLDIN_ANALYZE_TABLE") &&
           run_ok(*c, "call svbench_analyze('" + schema + ".T1M', 'ID', 10, null)") &&
           run_ok(*c, "call svbench_analyze('" + schema + ".T100', 'K', 1, null)") &&
           run_ok(*c, "create procedure svbench_count as declare n int; begin n := (select count(*) from t1m "
                      "where id in (select k from t100)); end;") &&
           run_ok(*c, "create procedure svbench_count_into as declare n int; begin select count(*) into n from t1m "
                      "where id in (select k from t100); end;");
}

void sublink() {
    if (!sublink_prepare()) {
        std::vector<uint32_t> none;
        print_result("sublink", 1, 0, "tx", none, 1);
        return;
    }
    run_timed("sublink", [](SvClient& c, Rng&) { return one_row(c, "call svbench_count()"); });
    run_timed("sublink_into", [](SvClient& c, Rng&) { return one_row(c, "call svbench_count_into()"); });
}

bool parse_args(int argc, char** argv) {
    opt.login.user = "SYSDBA";
    opt.login.password = "KOLMEN";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "svbench: %s needs a value\n", a.c_str());
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--host") opt.login.host = value();
        else if (a == "--port") opt.login.port = atoi(value());
        else if (a == "--user") opt.login.user = value();
        else if (a == "--password") opt.login.password = value();
        else if (a == "--scale") opt.scale = atol(value());
        else if (a == "--clients") opt.clients = atoi(value());
        else if (a == "--seconds") opt.seconds = atof(value());
        else if (a == "--warmup") opt.warmup = atof(value());
        else if (a == "--progress") opt.progress = true;
        else if (a == "--parallel") opt.parallel = atoi(value());
        else if (a.size() > 1 && a[0] == '-') {
            fprintf(stderr, "svbench: unknown option %s\n", a.c_str());
            return false;
        } else opt.workloads.push_back(a);
    }
    if (opt.login.port <= 0 || opt.scale < 10 || opt.scale > 100000000 || opt.clients < 1 || opt.clients > 1000 ||
        opt.seconds <= 0 || opt.warmup < 0 || opt.parallel < 0 || opt.parallel > 1024 || opt.workloads.empty()) {
        fprintf(stderr, "usage: svbench --port P [--host H] [--user U] [--password W] [--scale N (10..10^8)] "
                        "[--clients N] [--seconds S] [--warmup S] [--progress] [--parallel N] WORKLOAD...\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse_args(argc, argv)) return 2;
    int failures = 0;
    for (const std::string& w : opt.workloads) {
        std::string scale = std::to_string(opt.scale);
        if (w == "setup") {
            if (!setup()) {
                fprintf(stderr, "svbench: setup failed\n");
                return 1;
            }
        } else if (w == "values") values();
        else if (w == "analyze") analyze();
        else if (w == "insel") one_shot("insel", "insert into t1m_copy select * from t1m", opt.scale);
        else if (w == "uindex")
            one_shot("uindex", "create unique index t1m_val on t1m(val)", opt.scale, "index t1m_val");
        else if (w == "vindex")
            one_shot("vindex", "create index t1m_name on t1m(name)", opt.scale, "index t1m_name");
        else if (w == "cindex") one_shot("cindex", "create index t1m_ref on t1m(ref)", opt.scale, "index t1m_ref");
        else if (w == "update") one_shot("update", "update t1m set val = val + 1 where mod(id, 10) = 5", rows_mod10(5));
        else if (w == "delete") one_shot("delete", "delete from t1m where mod(id, 10) = 3", rows_mod10(3));
        else if (w == "disk") disk();
        else if (w == "range") range();
        else if (w == "point")
            run_timed("point", [](SvClient& c, Rng& r) {
                return one_row(c, "select val from t1m where id = ?", {{int_param(r.upto(opt.scale))}});
            });
        else if (w == "point_prep")
            run_timed(
                "point_prep",
                [](SvClient& c, Rng& r) { return one_row(c, "? sv_pt", {{int_param(r.upto(opt.scale))}}); }, "",
                [](SvClient& c) { return run_ok(c, "prepare sv_pt as select val from t1m where id = ?"); });
        else if (w == "tpcb") run_timed("tpcb", tpcb, "AUTO_COMMIT=false");
        else if (w == "tpcb_prep") run_timed("tpcb_prep", tpcb_prepared, "AUTO_COMMIT=false", tpcb_prepare);
        else if (w == "tpcb_async") run_timed("tpcb_async", tpcb, "AUTO_COMMIT=false STRICT_COMMIT=false");
        else if (w == "topn")
            run_timed("topn", [](SvClient& c, Rng&) {
                return one_row(c, analytic("select id, val from t1m order by val desc limit 10"));
            });
        else if (w == "group")
            run_timed("group", [](SvClient& c, Rng&) {
                return one_row(c, analytic("select grp, count(*), sum(val) from t1m group by grp"));
            });
        else if (w == "join")
            run_timed("join", [](SvClient& c, Rng&) {
                return one_row(c, analytic("select s.cat, count(*), sum(t.val) from t1m t join t100k s on t.ref = s.id "
                                           "group by s.cat"));
            });
        else if (w == "count")
            run_timed("count", [](SvClient& c, Rng&) { return one_row(c, analytic("select count(*) from t1m")); });
        else if (w == "fcount")
            run_timed("fcount", [](SvClient& c, Rng&) {
                return one_row(c, analytic("select count(*) from t1m where grp < 500"));
            });
        else if (w == "sublink") sublink();
        else {
            fprintf(stderr, "svbench: unknown workload %s\n", w.c_str());
            failures++;
        }
    }
    return failures ? 2 : 0;
}
