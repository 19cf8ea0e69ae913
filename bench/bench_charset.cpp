// bench_charset.cpp: cost of the collation slots on their hot paths against the plain
// byte routines over the same bytes: comparing two 32-byte VARCHAR values (utf8_general_ci,
// utf8_bin vs memcmp) and LIKE 'abc%' / '%abc%' over 1 KB texts (vs memcmp / memmem).
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>

#include "types/charset.h"

namespace {

// Two 32-byte texts that differ only in their last character (the worst case of a scan).
std::string text32(char last) {
    std::string s = "Sarvik stores text as UTF-8 ok.";
    s += last;
    return s;
}

std::string text1k(const char* head) {
    std::string s = head;
    while (s.size() < 1024) s += "lorem ipsum dolor sit amet, consectetur adipiscing elit ";
    s.resize(1024);
    return s;
}

void cmp32(benchmark::State& st, CharSet* cs) {
    std::string a = text32('a'), b = text32('b');
    for (auto _ : st) {
        int r = cs->coll->strnncollsp(cs, a.data(), 32, b.data(), 32);
        benchmark::DoNotOptimize(r);
    }
}

void BM_cmp32_utf8_general_ci(benchmark::State& st) { cmp32(st, om_charset_utf8_general_ci); }
void BM_cmp32_utf8_bin(benchmark::State& st) { cmp32(st, load_charset("utf8.utf8_bin")); }
void BM_cmp32_memcmp(benchmark::State& st) {
    std::string a = text32('a'), b = text32('b');
    for (auto _ : st) {
        int r = memcmp(a.data(), b.data(), 32);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(a.data());
    }
}

void like(benchmark::State& st, CharSet* cs, const char* pattern, const std::string& t) {
    size_t pl = strlen(pattern);
    for (auto _ : st) {
        int r = cs->coll->wildcmp(cs, t.data(), t.data() + t.size(), pattern, pattern + pl, '\\', '_', '%');
        benchmark::DoNotOptimize(r);
    }
}

// LIKE 'abc%': a prefix test; the plain equivalent is memcmp of three bytes.
void BM_like_prefix_utf8_general_ci(benchmark::State& st) {
    like(st, om_charset_utf8_general_ci, "abc%", text1k("abc "));
}
void BM_like_prefix_utf8_bin(benchmark::State& st) { like(st, load_charset("utf8.utf8_bin"), "abc%", text1k("abc ")); }
void BM_like_prefix_memcmp(benchmark::State& st) {
    std::string t = text1k("abc ");
    for (auto _ : st) {
        int r = memcmp(t.data(), "abc", 3);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(t.data());
    }
}

// LIKE '%abc%' with the match at the end: a scan of the whole 1 KB text.
std::string tail_text() {
    std::string t = text1k("");
    t.replace(1020, 3, "abc");
    return t;
}
void BM_like_scan_utf8_general_ci(benchmark::State& st) { like(st, om_charset_utf8_general_ci, "%abc%", tail_text()); }
void BM_like_scan_utf8_bin(benchmark::State& st) { like(st, load_charset("utf8.utf8_bin"), "%abc%", tail_text()); }
void BM_like_scan_memmem(benchmark::State& st) {
    std::string t = tail_text();
    for (auto _ : st) {
        const void* r = memmem(t.data(), t.size(), "abc", 3);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(t.data());
    }
}

}  // namespace

BENCHMARK(BM_cmp32_utf8_general_ci);
BENCHMARK(BM_cmp32_utf8_bin);
BENCHMARK(BM_cmp32_memcmp);
BENCHMARK(BM_like_prefix_utf8_general_ci);
BENCHMARK(BM_like_prefix_utf8_bin);
BENCHMARK(BM_like_prefix_memcmp);
BENCHMARK(BM_like_scan_utf8_general_ci);
BENCHMARK(BM_like_scan_utf8_bin);
BENCHMARK(BM_like_scan_memmem);

BENCHMARK_MAIN();
