#!/usr/bin/env bash
# side_by_side.sh: the same workloads against our server (bench/svbench.cpp over the wire)
# and against PostgreSQL (pgbench and psql with bench/pg/*.sql), on this machine, and one
# table with both columns and the ratio (ours / theirs in rows or transactions per second,
# theirs / ours in bytes on disk: above 1 means we are faster or smaller).
#
#   bench/side_by_side.sh [--scale N] [--seconds S] [--warmup S] [--clients "1 8"]
#                         [--work "WORKLOAD..."] [--side both|ours|theirs] [--bin DIR]
#                         [--repeats N] [--parallel N] [--strict]
#
# --scale     rows of the big table (1000000); the join table has scale / 10
# --seconds   measured seconds of each timed workload (10, whole seconds), after --warmup (2)
# --clients   client counts of point, tpcb and tpcb_async ("1 8 32 64"); the other timed
#             workloads run with one client
# --work      the workloads (default all): load disk values insel uindex vindex cindex
#             point tpcb tpcb_async topn group join count fcount range update delete
#             ("load" is the setup: always run)
# --bin       the folder of sarvik and svbench (build/BIN)
# --repeats   runs of each side (3), interleaved: ours, theirs, ours, theirs, ...; each
#             figure is the median of the runs, each ratio the median of the runs' ratios
#             with their lowest and highest
# --parallel  the degree of our parallel rows (4; 0: none): topn, group, join and fcount
#             again on our server restarted with "max_parallel" N and
#             "para_eje_seqscan_num" N, each statement asking for PARALLEL N
# --strict    exit 1 when a workload of a side that ran failed, had errors or did nothing
#             (the suite's short run)
#
# Equal terms: each run makes its instance anew; both sides are reached over TCP on the
# loopback (PostgreSQL not through its unix socket); both sides gather statistics after the
# load and after the index builds (our svbench workload "analyze", their VACUUM ANALYZE);
# PostgreSQL's shared_buffers is our data_buff_mem (256 MB by default, unless PG_OPTS
# sets it); durable commits on both (strictly_commit as set by default; the Debian
# package's defaults), tpcb_async waits for no commit on either side. Their point select
# runs with each of pgbench's protocols (extended, the default row; prepared; simple),
# their TPC-B with simple (the default row) and prepared, each prepared row beside ours
# through statements prepared once a connection; their analytic queries with
# PostgreSQL's default parallelism (the default row) and with one worker, each against our
# serial plan (the default: "max_parallel" 1), and our rows "@parallelN" against their
# default row: the same statements with PARALLEL N on our server restarted with
# "max_parallel" N and "para_eje_seqscan_num" N ("auto_use_eje" stays off; the restart
# keeps every other row on the defaults); their index builds with their default parallel
# maintenance workers. COUNT(*) without a filter is marked: our server answers it from the table's
# kept row count; fcount counts the rows a filter keeps, which no kept count answers.
# Both servers are stopped and their folders removed at the end.
#
# The rows that measure or change the big table: disk (its heap and primary key right
# after the load, before statistics or any other index: the chunks of our stores, their
# pg_table_size + pg_indexes_size) comes first; cindex (CREATE INDEX on its integer ref)
# runs beside the other index builds, each index dropped again; update (val of the rows
# with id mod 10 = 5) and delete (the rows with id mod 10 = 3, none of them updated) come
# last, after every workload that reads the table, so that those see the same table on
# both sides. range loads a table of its own (fresh) after the last statistics were
# gathered and times a range of 1 % over its indexed column with no ANALYZE by us: what a
# server did by itself by then counts (ours: its analysis after a large load; theirs:
# autovacuum at its defaults, which looks every minute), and each run says in a NOTE line
# whether that server had analysed the table before the timing and by its end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
bin="$top/build/BIN"
scale=1000000
seconds=10
warmup=2
clients="1 8 32 64"
repeats=3
parallel=4
side=both
strict=0
work="load disk values insel uindex vindex cindex point tpcb tpcb_async topn group join count fcount range update delete"

die() { echo "side_by_side: $*" >&2; exit 1; }
while [[ $# -gt 0 ]]; do
    case "$1" in
        --scale) scale="$2"; shift 2;;
        --seconds) seconds="$2"; shift 2;;
        --warmup) warmup="$2"; shift 2;;
        --clients) clients="$2"; shift 2;;
        --work) work="$2"; shift 2;;
        --side) side="$2"; shift 2;;
        --bin) bin="$2"; shift 2;;
        --repeats) repeats="$2"; shift 2;;
        --parallel) parallel="$2"; shift 2;;
        --strict) strict=1; shift;;
        *) die "unknown argument $1 (see the head of $0)";;
    esac
done
[[ "$scale" =~ ^[0-9]+$ && "$scale" -ge 10 ]] || die "--scale needs a whole number of at least 10"
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -ge 1 ]] || die "--seconds needs whole seconds"
[[ "$warmup" =~ ^[0-9]+$ ]] || die "--warmup needs whole seconds"
[[ "$side" =~ ^(both|ours|theirs)$ ]] || die "--side is both, ours or theirs"
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || die "--repeats needs a whole number of at least 1"
[[ "$parallel" =~ ^[0-9]+$ && "$parallel" -le 128 ]] || die "--parallel needs a whole number from 0 to 128"
bin=$(cd "$bin" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/side-by-side.XXXXXX")
chmod 755 "$tmp"  # the PostgreSQL server's user passes through it
svpid=""
pgdir=""
cleanup() {
    # our server runs in the pipeline's subshell: its id is in a file
    [[ -f "$tmp/svpid" ]] && svpid=$(cat "$tmp/svpid")
    if [[ -n "$svpid" ]] && kill -0 "$svpid" 2>/dev/null; then
        kill -TERM "$svpid" 2>/dev/null || true
        while kill -0 "$svpid" 2>/dev/null; do sleep 0.1; done
    fi
    [[ -n "$pgdir" ]] && "$top/tests/harness/throwaway_pg.sh" stop "$pgdir" >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
has() { [[ " $work " == *" $1 "* ]]; }
rows_mod10() { echo $((scale >= $1 ? (scale - $1) / 10 + 1 : 0)); }  # ids 1 .. scale with id mod 10 = $1
now() { date +%s.%N; }
# RESULT line of a one-shot run: name, seconds taken, rows.
once() {
    awk -v n="$1" -v s="$2" -v r="$3" 'BEGIN { printf "RESULT %s clients=1 rate=%.1f unit=rows p50_ms=%.3f p95_ms=%.3f p99_ms=%.3f max_ms=%.3f errors=0\n", n, (s > 0 ? r / s : 0), s * 1e3, s * 1e3, s * 1e3, s * 1e3 }'
}

# --- ours
sv_start() {  # root port: starts the server and waits until it listens
    local t
    : >"$1/server.out"
    (cd "$1" && exec "$1/BIN/sarvik" -child >"$1/server.out" 2>&1) &
    svpid=$!
    echo "$svpid" >"$tmp/svpid"
    for ((t = 0; t < 6000; t++)); do
        grep -q "Listening at port $2" "$1/server.out" 2>/dev/null && return 0
        kill -0 "$svpid" 2>/dev/null || { cat "$1/server.out" >&2; die "our server did not start"; }
        sleep 0.05
    done
    die "our server did not start in 300 s"
}
sv_stop() {
    kill -TERM "$svpid"
    wait "$svpid" || true
    svpid=""
    rm -f "$tmp/svpid"
}
run_ours() {
    local root="$tmp/sv" port ini
    rm -rf "$root"
    mkdir -p "$root/BIN" "$root/SETUP"
    ln -s "$bin/sarvik" "$root/BIN/sarvik"
    port=$(free_port)
    # max_trans_modify 0: no cap on the rows one transaction changes (10,000 by default),
    # which the INSERT ... SELECT of the big table passes; the other side has none
    ini="    listen_port = $port;\r\n    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n    def_undo_space_size = 64;\r\n    max_trans_modify = 0;\r\n"
    # a small run needs no large redo files (making them is most of a first start)
    [[ "$scale" -lt 100000 ]] && ini+="    def_redo_file_size = 32;\r\n"
    printf "$ini" >"$root/SETUP/sarvik.ini"
    sv_start "$root" "$port"
    local sv=("$bin/svbench" --port "$port" --scale "$scale" --seconds "$seconds" --warmup "$warmup")
    "${sv[@]}" setup
    has disk && "${sv[@]}" disk
    "${sv[@]}" analyze
    local w c
    for w in values insel uindex vindex cindex; do has $w && "${sv[@]}" $w; done
    "${sv[@]}" analyze
    for w in point tpcb tpcb_async; do
        has $w || continue
        for c in $clients; do
            "${sv[@]}" --clients "$c" $w
            # the same through statements prepared once a connection, beside their prepared
            # protocol's row
            [[ $w == tpcb_async ]] || "${sv[@]}" --clients "$c" ${w}_prep | sed "s/^RESULT ${w}_prep /RESULT $w@prepared /"
        done
    done
    for w in topn group join count fcount; do has $w && "${sv[@]}" $w; done
    if [[ "$parallel" -gt 0 ]] && (has topn || has group || has join || has fcount); then
        # the parallel rows on a server of N units, then the defaults again for the rest
        sv_stop
        printf "$ini    max_parallel = $parallel;\r\n    para_eje_seqscan_num = $parallel;\r\n" >"$root/SETUP/sarvik.ini"
        sv_start "$root" "$port"
        for w in topn group join fcount; do
            has $w && "${sv[@]}" --parallel "$parallel" $w | sed "s/^RESULT $w /RESULT $w@parallel$parallel /"
        done
        sv_stop
        printf "$ini" >"$root/SETUP/sarvik.ini"
        sv_start "$root" "$port"
    fi
    for w in range update delete; do has $w && "${sv[@]}" $w; done
    sv_stop
}

# --- theirs
pg_once() {  # name rows SQL: one statement through psql, timed by the server
    local ms
    ms=$(psql -X -q -v ON_ERROR_STOP=1 -c '\timing on' -c "$3" | sed -n 's/^Time: \([0-9.]*\) ms.*/\1/p' | tail -1)
    once "$1" "$(awk -v m="$ms" 'BEGIN { print m / 1e3 }')" "$2"
}
pg_timed() {  # name clients script [pgbench options]: pgbench for the measured time
    local name=$1 c=$2 script=$3 out logs
    shift 3
    local pb=(pgbench -n -c "$c" -j "$c" -D scale="$scale" -D nbranches="$nbranches" -D ntellers="$((nbranches * 10))"
              -f "$here/pg/$script" "$@")
    [[ "$warmup" -gt 0 ]] && "${pb[@]}" -T "$warmup" >/dev/null 2>&1
    logs="$tmp/pglog.$name.$c"
    mkdir -p "$logs"
    out=$(cd "$logs" && "${pb[@]}" -T "$seconds" -l --log-prefix="$logs/x" 2>&1) || { echo "$out" >&2; die "pgbench $name failed"; }
    local tps fails min_1s
    tps=$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' <<<"$out" | tail -1)
    fails=$(sed -n 's/^number of failed transactions: \([0-9]*\).*/\1/p' <<<"$out")
    # the fewest transactions ended in one whole second of the measured time, counted as
    # svbench counts its own (min_1s): each log line holds a transaction's latency (us)
    # and the epoch second and microsecond it ended at; the time starts with the first
    # transaction's start. Ends are counted in 10 ms slots, so that a long run's millions
    # of lines take little memory.
    min_1s=$(cat "$logs"/x.* | awk -v secs="$seconds" '
        $3 !~ /^[0-9]+$/ { next }
        {
            if (!n++) base = $5 - 10  # keeps every time positive: the files are not in order
            e = ($5 - base) + $6 / 1e6; slot[int(e * 100)]++
            st = e - $3 / 1e6; if (n == 1 || st < t0) t0 = st
        }
        END {
            for (i = 0; i < secs; i++) per[i] = 0
            for (k in slot) { b = int((k + 0.5) / 100 - t0); if (b >= 0 && b < secs) per[b] += slot[k] }
            m = 0
            for (i = 0; i < secs; i++) if (i == 0 || per[i] < m) m = per[i]
            print m
        }')
    cat "$logs"/x.* | awk '{ print $3 }' | sort -n | awk -v n="$name" -v c="$c" -v tps="$tps" -v f="${fails:-0}" -v m1="$min_1s" '
        { v[NR] = $1 }
        END {
            if (NR == 0) { v[1] = 0; NR = 1 }
            printf "RESULT %s clients=%d rate=%.1f unit=tx p50_ms=%.3f p95_ms=%.3f p99_ms=%.3f max_ms=%.3f min_1s=%d errors=%d\n", n, c, tps,
                v[int(NR * 0.50) + (int(NR * 0.50) < NR)] / 1e3, v[int(NR * 0.95) + (int(NR * 0.95) < NR)] / 1e3,
                v[int(NR * 0.99) + (int(NR * 0.99) < NR)] / 1e3, v[NR] / 1e3, m1, f
        }'
    rm -rf "$logs"
}
pg_disk() {  # the big table's heap and indexes (its primary key only, right after the load)
    local bytes
    bytes=$(psql -X -At -v ON_ERROR_STOP=1 -c "select pg_table_size('t1m') + pg_indexes_size('t1m')")
    awk -v b="$bytes" -v n="$scale" 'BEGIN { printf "RESULT disk clients=1 rate=%.1f unit=B/row p50_ms=0 p95_ms=0 p99_ms=0 max_ms=0 bytes=%.0f errors=0\n", b / n, b }'
}
pg_range() {  # the fresh table loaded (and not analysed by us), then the timed range
    local q="select count(last_autoanalyze) from pg_stat_user_tables where relname = 'fresh'" before after
    psql -X -q -v ON_ERROR_STOP=1 -c "create table fresh (id integer primary key, v integer not null, x integer not null)" \
        -c "create index fresh_v on fresh(v)"
    awk -v n="$scale" 'BEGIN { for (i = 1; i <= n; i++) printf "%d,%d,%d\n", i, i, i % 1000 }' |
        psql -X -q -v ON_ERROR_STOP=1 -c '\copy fresh from stdin with (format csv)'
    before=$(psql -X -At -c "$q")
    pg_timed range 1 range.sql
    after=$(psql -X -At -c "$q")
    echo "NOTE range analysed_before=$before analysed_after=$after"
}
gen_rows() {  # the rows of t1m as CSV, the same as svbench's
    awk -v n="$scale" 'BEGIN { s10 = int(n / 10); if (s10 < 1) s10 = 1
        for (i = 1; i <= n; i++) printf "%d,%d,%d,%d,name-%d\n", i, (i * 7919) % n, i % 1000, i % s10 + 1, (i * 31337) % n }'
}
run_theirs() {
    local env t0 t1 c w
    rm -rf "$tmp/pg"
    # the same buffer pool as ours unless the caller sets one
    local opts="${PG_OPTS:-}"
    [[ "$opts" == *shared_buffers* ]] || opts+=" -c shared_buffers=${buff_mb}MB"
    env=$(PG_OPTS="$opts" "$top/tests/harness/throwaway_pg.sh" start --owner $$ "$tmp/pg")
    eval "$env"
    pgdir="$PGDIR"
    # over TCP on the loopback, as svbench reaches our server (its unix socket would spare
    # it the TCP stack our side pays)
    PGHOST=127.0.0.1
    export PGHOST PGPORT PGUSER PGDATABASE
    nbranches=$((scale / 100000)); [[ $nbranches -ge 1 ]] || nbranches=1
    psql -X -q -v ON_ERROR_STOP=1 -v scale="$scale" -f "$here/pg/setup.sql" >/dev/null
    t0=$(now)
    gen_rows | psql -X -q -v ON_ERROR_STOP=1 -c '\copy t1m from stdin with (format csv)'
    t1=$(now)
    once load "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" "$scale"
    has disk && pg_disk
    psql -X -q -c 'vacuum analyze' >/dev/null
    if has values; then
        gen_rows | awk -F, '{ r = sprintf("(%d,%d,'"'"'%s'"'"')", $1, $2, $5)
                              b = (NR % 1000 == 1) ? "insert into tv values " r : b "," r
                              if (NR % 1000 == 0) { print b ";"; b = "" } }
                            END { if (b != "") print b ";" }' >"$tmp/values.sql"
        t0=$(now)
        psql -X -q -v ON_ERROR_STOP=1 -f "$tmp/values.sql" >/dev/null
        t1=$(now)
        once values "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" "$scale"
        rm -f "$tmp/values.sql"
    fi
    has insel && pg_once insel "$scale" "insert into t1m_copy select * from t1m"
    if has uindex; then pg_once uindex "$scale" "create unique index t1m_val on t1m(val)"; psql -X -q -c "drop index t1m_val"; fi
    if has vindex; then pg_once vindex "$scale" "create index t1m_name on t1m(name)"; psql -X -q -c "drop index t1m_name"; fi
    if has cindex; then pg_once cindex "$scale" "create index t1m_ref on t1m(ref)"; psql -X -q -c "drop index t1m_ref"; fi
    psql -X -q -c 'vacuum analyze' >/dev/null
    for c in $clients; do
        if has point; then
            pg_timed point "$c" point.sql -M extended
            pg_timed point@prepared "$c" point.sql -M prepared
            pg_timed point@simple "$c" point.sql -M simple
        fi
        if has tpcb; then
            pg_timed tpcb "$c" tpcb.sql
            pg_timed tpcb@prepared "$c" tpcb.sql -M prepared
        fi
        has tpcb_async && PGOPTIONS="-c synchronous_commit=off" pg_timed tpcb_async "$c" tpcb.sql
    done
    for w in topn group join count fcount; do
        has $w || continue
        pg_timed $w 1 $w.sql
        PGOPTIONS="-c max_parallel_workers_per_gather=0" pg_timed $w@1worker 1 $w.sql
    done
    has range && pg_range
    has update && pg_once update "$(rows_mod10 5)" "update t1m set val = val + 1 where mod(id, 10) = 5"
    has delete && pg_once delete "$(rows_mod10 3)" "delete from t1m where mod(id, 10) = 3"
    "$top/tests/harness/throwaway_pg.sh" stop "$pgdir"
    pgdir=""
}

# our data buffer pool (MB): the setting's initial value, which run_ours leaves as it is
buff_mb=$(awk -F'\t' '$1 == "data_buff_mem" { print $7 }' "$top/src/core/data/settings.tsv")
[[ "$buff_mb" =~ ^[0-9]+$ ]] || buff_mb=256

echo "scale $scale rows, $seconds s measured after $warmup s warm-up, clients ($clients), $repeats runs a side"
for ((r = 1; r <= repeats; r++)); do
    if [[ "$side" != theirs ]]; then
        echo "== ours, run $r"
        run_ours | tee "$tmp/ours.$r.txt"
    fi
    if [[ "$side" != ours ]]; then
        echo "== PostgreSQL, run $r"
        run_theirs | tee "$tmp/theirs.$r.txt"
    fi
    touch "$tmp/ours.$r.txt" "$tmp/theirs.$r.txt"
done
echo
# A row per workload and client count (and per variant of theirs: "point@prepared" is
# compared with our own "point@prepared" where we ran it, else with our "point"): medians
# of the runs; the ratio is the median of the runs' ratios [lowest..highest] (ours / theirs
# in rates, theirs / ours in bytes a row); latencies are medians of the runs' p50, p99 and
# maximum; fewest/s is the fewest steps a side ended in one whole second of any run (0:
# it stood still for a second).
awk -v runs="$repeats" -v scale="$scale" '
    function med(a, n,    i, j, t, b) {
        if (n == 0) return ""
        for (i = 1; i <= n; i++) b[i] = a[i]
        for (i = 2; i <= n; i++) for (j = i; j > 1 && b[j - 1] > b[j]; j--) { t = b[j]; b[j] = b[j - 1]; b[j - 1] = t }
        return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2
    }
    function fig(side, k, what, r,    n, a) {
        n = 0
        for (r = 1; r <= runs; r++) if ((side, k, r, what) in v) a[++n] = v[side, k, r, what]
        return med(a, n)
    }
    {
        side = FILENAME ~ /\/ours\.[0-9]+\.txt$/ ? 1 : 2
        match(FILENAME, /\.[0-9]+\.txt$/); run = substr(FILENAME, RSTART + 1, RLENGTH - 5) + 0
    }
    $1 == "NOTE" && $2 == "range" {
        for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[2] > 0) analysed[side, kv[1]]++ }
        range_runs[side]++
    }
    $1 == "RESULT" {
        k = $2 " " substr($3, 9)
        delete f
        for (i = 4; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
        if (side == 1 && ("used_bytes" in f) && ("bytes" in f)) v[1, k, run, "used"] = f["used_bytes"]
        if (!(k in seen)) { seen[k] = 1; order[++n] = k }
        if (side == 1) ours_has[k] = 1
        v[side, k, run, "rate"] = f["rate"]; v[side, k, run, "p50"] = f["p50_ms"]
        v[side, k, run, "p99"] = f["p99_ms"]; v[side, k, run, "max"] = f["max_ms"]; unit[k] = f["unit"]
        # the fewest steps in a whole second, timed rows only: the lowest of the runs, since
        # one run that stood still is an outage
        if (("min_1s" in f) && f["min_1s"] >= 0 && (!((side, k, "min1") in v) || f["min_1s"] < v[side, k, "min1"]))
            v[side, k, "min1"] = f["min_1s"]
    }
    END {
        printf "%-15s %7s %14s %12s %20s %26s %26s %15s\n", "work", "clients", "ours", "theirs", "ratio [min..max]",
            "ours p50/p99/max ms", "their p50/p99/max ms", "fewest/s o/t"
        # each variant of theirs right after the row it is compared with
        m2 = 0
        for (j = 1; j <= n; j++) {
            if (order[j] ~ /@/) continue
            shown[++m2] = order[j]; split(order[j], q, " ")
            for (i = 1; i <= n; i++) {
                split(order[i], q2, " "); b2 = q2[1]; sub(/@.*/, "", b2)
                if (order[i] ~ /@/ && b2 == q[1] && q2[2] == q[2]) shown[++m2] = order[i]
            }
        }
        for (j = 1; j <= m2; j++) {
            k = shown[j]; split(k, p, " ")
            base = p[1]; sub(/@.*/, "", base); ok = (k in ours_has) ? k : base " " p[2]
            # our figures: our own row (a variant we ran too), or for a variant of theirs the
            # row it is compared with
            # their figures: their own row, or for a variant only we ran (our parallel
            # rows) the row it is a variant of
            tk = k
            if (p[1] != base && (k in ours_has) && fig(2, k, "rate") == "") tk = base " " p[2]
            o = fig(1, ok, "rate"); t = fig(2, tk, "rate")
            if (o == "" && t == "") continue
            if (p[1] != base && t == "") continue
            m = 0
            for (r = 1; r <= runs; r++)
                if ((1, ok, r, "rate") in v && (2, tk, r, "rate") in v) {
                    # bytes: the smaller is the better
                    a = v[1, ok, r, "rate"]; b = v[2, tk, r, "rate"]
                    if (unit[ok] == "B/row") { t2 = a; a = b; b = t2 }
                    if (b > 0) rs[++m] = a / b
                }
            ratio = "-"
            if (m > 0) {
                lo = rs[1]; hi = rs[1]
                for (r = 2; r <= m; r++) { if (rs[r] < lo) lo = rs[r]; if (rs[r] > hi) hi = rs[r] }
                ratio = m > 1 ? sprintf("%.2f [%.2f..%.2f]", med(rs, m), lo, hi) : sprintf("%.2f", rs[1])
            }
            delete rs
            nolat = unit[ok] == "B/row"
            ol = o == "" || nolat ? "-" : sprintf("%.3f/%.3f/%.3f", fig(1, ok, "p50"), fig(1, ok, "p99"), fig(1, ok, "max"))
            tl = t == "" || nolat ? "-" : sprintf("%.3f/%.3f/%.3f", fig(2, tk, "p50"), fig(2, tk, "p99"), fig(2, tk, "max"))
            name = p[1]; if (base == "count") sub(/^count/, "count*", name)
            m1 = ((1, ok, "min1") in v ? v[1, ok, "min1"] : "-") "/" ((2, tk, "min1") in v ? v[2, tk, "min1"] : "-")
            printf "%-15s %7s %14s %12s %20s %26s %26s %15s\n", name, p[2], (o == "" ? "-" : sprintf("%.1f %s", o, unit[ok])),
                (t == "" ? "-" : sprintf("%.1f", t)), ratio, ol, tl, (m1 == "-/-" ? "-" : m1)
            if (base == "count") marked = 1
            if (base == "disk" && o != "") used = fig(1, ok, "used")
        }
        if (marked) print "count*: COUNT(*) without a filter; our server answers it from the table'"'"'s kept row count"
        if (used != "")
            printf "disk: bytes a row of the big table and its primary key: the chunks of our stores (of them the blocks in use: %.1f B/row), their pg_table_size + pg_indexes_size\n", used / scale
        for (sd = 1; sd <= 2; sd++)
            if (range_runs[sd] > 0)
                printf "range (%s): the fresh table was analysed by the server itself before the timing in %d of %d runs, by its end in %d\n",
                    (sd == 1 ? "ours" : "theirs"), analysed[sd, "analysed_before"], range_runs[sd], analysed[sd, "analysed_after"]
    }' $(ls "$tmp"/ours.*.txt "$tmp"/theirs.*.txt)
if ((strict)); then
    bad=$(cat "$tmp"/ours.*.txt "$tmp"/theirs.*.txt | awk '$1 == "RESULT" && ($4 == "rate=0.0" || $NF != "errors=0") { n++ } END { print n + 0 }')
    want=0
    [[ "$side" != theirs ]] && want=1
    got=$(cat "$tmp"/ours.*.txt | grep -c '^RESULT' || true)
    if [[ "$bad" -ne 0 || ( "$want" -eq 1 && "$got" -eq 0 ) ]]; then
        echo "side_by_side: $bad workloads failed or did nothing" >&2
        exit 1
    fi
fi
