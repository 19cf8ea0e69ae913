#!/usr/bin/env bash
# throwaway_pg.sh: a PostgreSQL server of its own in a temporary folder, for tests that
# run the same work against it and our server (the differential SQL test, side-by-side
# benchmarks).
#
#   throwaway_pg.sh start [DIR]   make DIR (default: a new folder under $TMPDIR or /tmp),
#                                 initdb into DIR/data and start a server listening on a
#                                 free port on 127.0.0.1 and on a unix socket in DIR;
#                                 prints the shell lines PGDIR=, PGHOST=, PGPORT=, PGUSER=,
#                                 PGDATABASE= (eval them, then psql or pgbench just work)
#   throwaway_pg.sh stop DIR      stop that server and remove DIR
#   start --owner PID [DIR]       the same, and the server is stopped and DIR removed by
#                                 itself once process PID has ended (a test that dies
#                                 leaves no server behind)
#
# initdb and postgres refuse to run as root: as root both run as the user "postgres"
# (made by the Debian package), else "nobody", and DIR is given to that user (its parent
# folders must let that user pass). As any other user they run as that user.
# PG_OPTS adds server settings ("-c fsync=off -c shared_buffers=256MB"); PG_BINDIR
# names the folder of initdb and pg_ctl (default: the newest /usr/lib/postgresql/*/bin).
set -euo pipefail

die() { echo "throwaway_pg: $*" >&2; exit 1; }

bindir() {
    if [[ -n "${PG_BINDIR:-}" ]]; then echo "$PG_BINDIR"; return; fi
    local d
    d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
    [[ -n "$d" && -x "$d/initdb" ]] || die "no PostgreSQL server found (apt-get install postgresql-15, or set PG_BINDIR)"
    echo "$d"
}

# as_user CMD...: runs CMD as the unprivileged user when we are root.
RUN_AS=""
as_user() {
    if [[ -n "$RUN_AS" ]]; then runuser -u "$RUN_AS" -- "$@"; else "$@"; fi
}
pick_user() {
    [[ $(id -u) -ne 0 ]] && return
    if id postgres >/dev/null 2>&1; then RUN_AS=postgres; else RUN_AS=nobody; fi
}

# A port that nothing listened on a moment ago (the start retries if it is taken since).
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

cmd_start() {
    local owner="" dir bin port tries
    if [[ "${1:-}" == "--owner" ]]; then owner="${2:?--owner needs a process id}"; shift 2; fi
    dir="${1:-}"
    bin=$(bindir)
    pick_user
    if [[ -z "$dir" ]]; then
        dir=$(mktemp -d "${TMPDIR:-/tmp}/throwaway-pg.XXXXXX")
    else
        mkdir -p "$dir"
        [[ -z "$(ls -A "$dir")" ]] || die "$dir is not empty"
    fi
    dir=$(cd "$dir" && pwd)
    [[ -n "$RUN_AS" ]] && chown "$RUN_AS" "$dir"
    chmod 700 "$dir"
    as_user "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C --no-sync \
        >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; die "initdb failed"; }
    for tries in 1 2 3 4 5; do
        port=$(free_port)
        # -w waits until the server accepts connections; a port taken since it was
        # picked fails the start and another is tried
        if as_user "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
            -o "-p $port -k $dir -c listen_addresses=127.0.0.1 ${PG_OPTS:-}" start >/dev/null 2>&1; then
            echo "PGDIR=$dir"
            echo "PGHOST=$dir"
            echo "PGPORT=$port"
            echo "PGUSER=postgres"
            echo "PGDATABASE=postgres"
            if [[ -n "$owner" ]]; then
                # detached and with no tie to our output, so that a caller reading it
                # through a pipe sees its end now
                setsid bash -c 'while kill -0 "$1" 2>/dev/null && [[ -d "$2" ]]; do sleep 2; done
                                [[ -d "$2" ]] && "$0" stop "$2"' "$0" "$owner" "$dir" \
                    </dev/null >/dev/null 2>&1 &
            fi
            return 0
        fi
    done
    cat "$dir/server.log" >&2 || true
    die "the server did not start (log above)"
}

cmd_stop() {
    local dir="${1:-}" bin
    [[ -n "$dir" && -d "$dir" ]] || die "stop needs the folder that start made"
    [[ -d "$dir/data" || -f "$dir/initdb.log" ]] || die "$dir was not made by throwaway_pg.sh"
    bin=$(bindir)
    pick_user
    if [[ -f "$dir/data/postmaster.pid" ]]; then
        as_user "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 60 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}

case "${1:-}" in
    start) shift; cmd_start "$@";;
    stop)  shift; cmd_stop "$@";;
    *) echo "usage: throwaway_pg.sh start [DIR] | stop DIR" >&2; exit 2;;
esac
