#!/usr/bin/env bash
# side_by_side.sh: the same workloads against our server (bench/svbench.cpp over the wire)
# and against PostgreSQL (pgbench and psql with bench/pg/*.sql), back to back on this
# machine, and one table with both columns and the ratio (ours / theirs in rows or
# transactions per second: above 1 means we are faster).
#
#   bench/side_by_side.sh [--scale N] [--seconds S] [--warmup S] [--clients "1 8"]
#                         [--work "WORKLOAD..."] [--side both|ours|theirs] [--bin DIR] [--strict]
#
# --scale     rows of the big table (1000000); the join table has scale / 10
# --seconds   measured seconds of each timed workload (10, whole seconds), after --warmup (2)
# --clients   client counts of point, tpcb and tpcb_async ("1 8"); the other timed
#             workloads run with one client
# --work      the workloads (default all): load values insel uindex vindex point tpcb
#             tpcb_async topn group join count ("load" is the setup: always run)
# --bin       the folder of sarvik and svbench (build/BIN)
# --strict    exit 1 when a workload of a side that ran failed, had errors or did nothing
#             (the suite's short run)
#
# Our server runs on a new instance in a temporary folder (strictly_commit as set by
# default: durable commits), PostgreSQL through tests/harness/throwaway_pg.sh with the
# Debian package's defaults (durable commits; tpcb_async sets synchronous_commit = off,
# group a single worker). Both are stopped and their folders removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
bin="$top/build/BIN"
scale=1000000
seconds=10
warmup=2
clients="1 8"
side=both
strict=0
work="load values insel uindex vindex point tpcb tpcb_async topn group join count"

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
        --strict) strict=1; shift;;
        *) die "unknown argument $1 (see the head of $0)";;
    esac
done
[[ "$scale" =~ ^[0-9]+$ && "$scale" -ge 10 ]] || die "--scale needs a whole number of at least 10"
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -ge 1 ]] || die "--seconds needs whole seconds"
[[ "$warmup" =~ ^[0-9]+$ ]] || die "--warmup needs whole seconds"
[[ "$side" =~ ^(both|ours|theirs)$ ]] || die "--side is both, ours or theirs"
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
    local w c
    for w in values insel uindex vindex; do has $w && "${sv[@]}" $w; done
    for w in point tpcb tpcb_async; do
        has $w || continue
        for c in $clients; do "${sv[@]}" --clients "$c" $w; done
    done
    for w in topn group join count; do has $w && "${sv[@]}" $w; done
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
    local tps fails
    tps=$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' <<<"$out" | tail -1)
    fails=$(sed -n 's/^number of failed transactions: \([0-9]*\).*/\1/p' <<<"$out")
    cat "$logs"/x.* | awk '{ print $3 }' | sort -n | awk -v n="$name" -v c="$c" -v tps="$tps" -v f="${fails:-0}" '
        { v[NR] = $1 }
        END {
            if (NR == 0) { v[1] = 0; NR = 1 }
            printf "RESULT %s clients=%d rate=%.1f unit=tx p50_ms=%.3f p95_ms=%.3f p99_ms=%.3f max_ms=%.3f errors=%d\n", n, c, tps,
                v[int(NR * 0.50) + (int(NR * 0.50) < NR)] / 1e3, v[int(NR * 0.95) + (int(NR * 0.95) < NR)] / 1e3,
                v[int(NR * 0.99) + (int(NR * 0.99) < NR)] / 1e3, v[NR] / 1e3, f
        }'
    rm -rf "$logs"
}
gen_rows() {  # the rows of t1m as CSV, the same as svbench's
    awk -v n="$scale" 'BEGIN { s10 = int(n / 10); if (s10 < 1) s10 = 1
        for (i = 1; i <= n; i++) printf "%d,%d,%d,%d,name-%d\n", i, (i * 7919) % n, i % 1000, i % s10 + 1, (i * 31337) % n }'
}
run_theirs() {
    local env t0 t1 c w
    env=$("$top/tests/harness/throwaway_pg.sh" start --owner $$ "$tmp/pg")
    eval "$env"
    pgdir="$PGDIR"
    export PGHOST PGPORT PGUSER PGDATABASE
    nbranches=$((scale / 100000)); [[ $nbranches -ge 1 ]] || nbranches=1
    psql -X -q -v ON_ERROR_STOP=1 -v scale="$scale" -f "$here/pg/setup.sql" >/dev/null
    t0=$(now)
    gen_rows | psql -X -q -v ON_ERROR_STOP=1 -c '\copy t1m from stdin with (format csv)'
    t1=$(now)
    once load "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" "$scale"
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
    psql -X -q -c 'vacuum analyze' >/dev/null
    for c in $clients; do
        has point && pg_timed point "$c" point.sql -M extended
        has tpcb && pg_timed tpcb "$c" tpcb.sql
        has tpcb_async && PGOPTIONS="-c synchronous_commit=off" pg_timed tpcb_async "$c" tpcb.sql
    done
    has topn && pg_timed topn 1 topn.sql
    has group && PGOPTIONS="-c max_parallel_workers_per_gather=0" pg_timed group 1 group.sql
    has join && pg_timed join 1 join.sql
    has count && pg_timed count 1 count.sql
    "$top/tests/harness/throwaway_pg.sh" stop "$pgdir"
    pgdir=""
}

echo "scale $scale rows, $seconds s measured after $warmup s warm-up, clients ($clients)"
if [[ "$side" != theirs ]]; then
    echo "== ours"
    run_ours | tee "$tmp/ours.txt"
fi
if [[ "$side" != ours ]]; then
    echo "== PostgreSQL"
    run_theirs | tee "$tmp/theirs.txt"
fi
touch "$tmp/ours.txt" "$tmp/theirs.txt"
echo
awk '
    { side = FILENAME ~ /ours.txt$/ ? 1 : 2 }
    $1 == "RESULT" {
        k = $2 " " substr($3, 9)
        for (i = 4; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
        if (!(k in seen)) { seen[k] = 1; order[++n] = k }
        rate[side, k] = f["rate"]; p99[side, k] = f["p99_ms"]; unit[k] = f["unit"]
    }
    END {
        printf "%-12s %7s %14s %14s %7s %12s %12s\n", "work", "clients", "ours", "theirs", "ratio", "ours p99 ms", "their p99 ms"
        for (j = 1; j <= n; j++) {
            k = order[j]; split(k, p, " ")
            o = rate[1, k]; t = rate[2, k]
            printf "%-12s %7s %14s %14s %7s %12s %12s\n", p[1], p[2], (o == "" ? "-" : o " " unit[k]),
                (t == "" ? "-" : t), (o > 0 && t > 0 ? sprintf("%.2f", o / t) : "-"),
                (p99[1, k] == "" ? "-" : p99[1, k]), (p99[2, k] == "" ? "-" : p99[2, k])
        }
    }' "$tmp/ours.txt" "$tmp/theirs.txt"
if ((strict)); then
    bad=$(cat "$tmp/ours.txt" "$tmp/theirs.txt" | awk '$1 == "RESULT" && ($4 == "rate=0.0" || $NF != "errors=0") { n++ } END { print n + 0 }')
    want=0
    [[ "$side" != theirs ]] && want=1
    got=$(grep -c '^RESULT' "$tmp/ours.txt" || true)
    if [[ "$bad" -ne 0 || ( "$want" -eq 1 && "$got" -eq 0 ) ]]; then
        echo "side_by_side: $bad workloads failed or did nothing" >&2
        exit 1
    fi
fi
