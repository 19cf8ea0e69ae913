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
  # Seeds: a mode byte (0 login text, 1 parameter block, 5 the same in version 301, 2
  # answer messages, 3 the pre-login step on a pooled connection, or with control bit 4 a
  # request after a login: a control byte, then the bytes), then the bytes.
  corpus="$build/fuzz_corpus_wire"
  mkdir -p "$corpus"
  key='\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x11'
  printf '\x03\x00LOGIN USER=SYSDBA PASSWORD=KOLMEN VERSION=301\x00' > "$corpus/pre_plain"
  printf '\x03\x01'"$key"'LOGIN USER=SYSDBA PASSWORD=KOLMEN RESULT=CHAR' > "$corpus/pre_ssl"
  printf '\x03\x02'"$key"'LOGIN USER=SYSDBA PASSWORD=KOLMEN' > "$corpus/pre_ssl_raw"
  printf "\x03\x04HELLO USER=GUEST PASSWORD=PLOVERNITH DATABASE='SYSTEM' TIME_ZONE=GMT+08:00" > "$corpus/pre_range"
  printf '\x03\x08LOGIN USER=SYSDBA PASSWORD=WRONG DATABASE=NOSUCH\x00' > "$corpus/pre_black"
  printf '\x03\x0c~SSL~' > "$corpus/pre_ssl_only"
  printf '\x03\x10?\x00\x00\x00\x08select 1\x00\x00\x02\x00\x02\x00\x00\x00\x01\x00\x05\x00\x00\x00\x04\x00\x00\x00\x07\x00\x01p\x00\x02\x00\x1e\x00\x00\x00\x02hi\x00\x00\x00\x0f\x05\x00\x00\x00\x04\x00\x00\x00\x08\x1e\x00\x00\x00\x01z' > "$corpus/req_params"
  printf '\x03\x30..?\x00\x00\x00\x0fselect\n1\nfrom )\x00\x00\x00\x00\x00' > "$corpus/req_error"
  printf '\x05\x00\x02\x00\x02\x00\x00\x00\x01\x00\x05\x00\x00\x00\x04\x00\x00\x00\x07\x00\x01p\x00\x02\x00\x1e\x00\x00\x00\x02hi\x00\x00\x00\x0f\x05\x00\x00\x00\x04\x00\x00\x00\x08\x1e\x00\x00\x00\x01z' > "$corpus/params301"
  printf '\x00LOGIN USER=SYSDBA PASSWORD=x DATABASE=SYSTEM VERSION=301 CHAR_SET=UTF8' > "$corpus/login"
  printf "\x00HELLO USER='A B' PASSWORD='p w' APP_NAME=x" > "$corpus/hello"
  printf '\x01\x00\x02\x00\x02\x00\x00\x00\x01\x00\x05\x00\x00\x00\x04\x00\x00\x00\x07\x00\x01p\x00\x02\x00\x1e\x00\x00\x00\x02hi\x00\x00\x00\x0e\x05\x00\x00\x00\x04\x00\x00\x00\x08\x1e\x00\x00\x00\x00' > "$corpus/params"
  printf '\x02A\x00\x00\x00\x01\x00\x00\x00\x01N\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00R\x00\x00\x00\x04\x00\x00\x00\x2aU\x00\x00\x00\x03K' > "$corpus/answer"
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
