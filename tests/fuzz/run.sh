#!/usr/bin/env bash
# run.sh: builds a fuzz target (the lexer/parser one, or with SV_FUZZ_TARGET=fuzz_wire the
# wire input one, or with SV_FUZZ_TARGET=fuzz_file_scans the file-table readers) with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer; the memory contexts in their sanitizer mode) in build-fuzz/
# and runs it. usage: tests/fuzz/run.sh [seconds (default 600)] [extra libFuzzer options]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-600}
shift || true
build=${SV_FUZZ_BUILD:-$root/build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -DSV_ASAN=1"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSV_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
target=${SV_FUZZ_TARGET:-fuzz_parser}
cmake --build "$build" --target "$target" -j"${SV_FUZZ_JOBS:-$(nproc)}"
if [ "$target" = fuzz_wire ]; then
  corpus="$build/fuzz_corpus_wire"
  "$root/tests/fuzz/seeds_wire.sh" "$corpus"
  cd "$build"
  exec ./BIN/fuzz_wire "$corpus" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 "$@"
fi
if [ "$target" = fuzz_file_scans ]; then
  # Seeds: a control byte (bit 0 heap, bit 1 log separators, bits 2-4 columns - 1), one
  # type byte per column (0 BOOLEAN ... 12 CHAR, 13 BINARY), then the file.
  corpus="$build/fuzz_corpus_files"
  mkdir -p "$corpus"
  printf '\x08\x03\x0c\x0a1,abc,2026-01-02 03:04:05\n-7,x  ,\n' > "$corpus/text"
  printf '\x0a\x04\x0c\x0b\xef\xbb\xbf5\x1f\x09y\x1f\x0912:30:00\x1e\x0d\x0a' > "$corpus/log"
  printf '\x05\x03\x0c\x0c\x00\x02\x00\x08\x04\x00\x07\x00\x00\x00\x0c\x00' > "$corpus/heap"
  cd "$build"
  exec ./BIN/fuzz_file_scans "$corpus" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 "$@"
fi
corpus="$build/fuzz_corpus"
mkdir -p "$corpus"
# Seeds: each starts with the setting byte, then a text.
i=0
for s in "SELECT a FROM t" "NUMERIC(10,2)" "INTERVAL DAY(3) TO SECOND(2)" "q'[x]' X'0aF' 1..5 a(+)" \
         "\"a.b\" 'it''s' /*+ hint */ -- c" "RECORD(a INT, b TABLE OF VARCHAR(3) INDEX BY INT)" \
         "CREATE USER u IDENTIFIED BY 'pw'" "t%ROWTYPE" "UNION JOIN DOUBLE PRECISION PARALLEL 4"; do
  printf '%b%s' "\\x$(printf '%02x' $((i * 29 % 256)))" "$s" > "$corpus/seed$i"
  i=$((i + 1))
done
# Every statement of the parser tests' corpus, read as statements (setting byte 0).
n=0
while IFS= read -r line; do
  case "$line" in ""|--*) continue ;; esac
  printf '\x00%s' "$line" > "$corpus/stmt$n"
  n=$((n + 1))
done < <(cat "$root"/tests/parser/corpus_*.sql)
cd "$build"
exec ./BIN/fuzz_parser "$corpus" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
  -max_len=4096 -print_final_stats=1 "$@"
