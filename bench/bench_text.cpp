// bench_text.cpp: UPPER and SUBSTR over 1 KB UTF-8 texts and REPLACE over 1 KB ASCII text
// through the table routines, beside plain C++ loops over the same bytes in the same run
// (ASCII upper-casing, a UTF-8 lead-byte walk plus copy, a byte scan with memcmp). Compare
// items per second of each pair.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "registry_routines.h"
#include "types/charset.h"
#include "types/value.h"

namespace {

constexpr int N_TEXTS = 64;

struct Texts {
    std::vector<std::string> utf8, ascii;
    std::vector<OMVar> utf8_cells, ascii_cells;
    Texts() {
        const char* words[] = {"alpha ", "Beta ", "中文字符 ", "déjà vu ", "gamma-delta ", "ÉCOLE ", "数据库 "};
        for (int t = 0; t < N_TEXTS; t++) {
            std::string u, a;
            // Text t starts at word t % 7, so neighbouring texts differ in where their multi-byte
            // characters fall.
            for (int i = t; u.size() < 1024; i++) u += words[i % 7];
            u.resize(1024);
            // Cutting at 1,024 bytes can split a character. Continuation bytes (10xxxxxx) and lead
            // bytes (0xC0 and up) are dropped from the end until an ASCII byte is last. If the cut
            // leaves E4 B8 of 中, B8 goes as a continuation and E4 as a lead. Whole multi-byte
            // characters at the end go too, so a text may be a little shorter than 1,024 bytes but
            // is valid UTF-8.
            while ((static_cast<uint8_t>(u.back()) & 0xC0) == 0x80 || static_cast<uint8_t>(u.back()) >= 0xC0)
                u.pop_back();
            // The phrase has 44 characters, so the index never reaches its terminating zero. These
            // texts are exactly 1,024 bytes, each starting one character further into the phrase.
            for (int i = t; a.size() < 1024; i++) a += "the quick brown fox jumps over the lazy dog "[i % 44];
            utf8.push_back(u);
            ascii.push_back(a);
            OMVar c{};
            var_set_bytes(&c, u.data(), static_cast<uint32_t>(u.size()));
            utf8_cells.push_back(c);
            c = OMVar{};
            var_set_bytes(&c, a.data(), static_cast<uint32_t>(a.size()));
            ascii_cells.push_back(c);
        }
    }
};
// Built on the first call, which comes from a benchmark body and so after main has set up memory,
// thread and charsets. Each benchmark calls it before its timed loop, and all share the one set.
const Texts& texts() {
    static Texts t;
    return t;
}

void BM_Upper(benchmark::State& state) {
    const Texts& t = texts();
    OMVar r{};
    for (auto _ : state) {
        for (int i = 0; i < N_TEXTS; i++) {
            // Works on a copy of the cell, since the shared texts are const. The result cell r is
            // reused from call to call and cleared once, after the timing.
            OMVar arg = t.utf8_cells[i];
            str_upper(&arg, &r);
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * N_TEXTS);
    var_clear(&r);
}

void BM_UpperPlainAscii(benchmark::State& state) {
    const Texts& t = texts();
    std::string out(2048, 0);
    for (auto _ : state) {
        for (int i = 0; i < N_TEXTS; i++) {
            const std::string& s = t.utf8[i];
            for (size_t k = 0; k < s.size(); k++) {
                char c = s[k];
                // 32 is the distance between the ASCII cases: 'a' 97 becomes 'A' 65. Bytes of
                // multi-byte characters lie outside a..z and pass unchanged, so é stays é; the
                // loop is a lower bound on the work, not an equal of UPPER.
                out[k] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * N_TEXTS);
}

void BM_Substr(benchmark::State& state) {
    const Texts& t = texts();
    OMVar r{};
    OMVar args[3] = {{}, {}, {}};
    var_set_fixed(&args[1], 4);
    // Start 100 and length 200, counted in characters. The plain loop below takes the same range
    // as characters 99 up to but not including 299, counted from 0.
    args[1].val.i4 = 100;
    var_set_fixed(&args[2], 4);
    args[2].val.i4 = 200;
    for (auto _ : state) {
        for (int i = 0; i < N_TEXTS; i++) {
            args[0] = t.utf8_cells[i];
            str_substr3(args, &r);
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * N_TEXTS);
    var_clear(&r);
}

// Character count, offsets of characters 99 and 299 by lead bytes, then the copy.
void BM_SubstrPlain(benchmark::State& state) {
    const Texts& t = texts();
    std::string out;
    out.reserve(2048);
    for (auto _ : state) {
        for (int i = 0; i < N_TEXTS; i++) {
            const std::string& s = t.utf8[i];
            // Both offsets default to the end of the text, so a text with too few characters would
            // give a shorter or empty copy, not an out-of-range one.
            size_t nc = 0, from = s.size(), to = s.size();
            for (size_t k = 0; k < s.size(); k++) {
                // A byte that is not 10xxxxxx starts a character, so the three bytes of 中 count
                // once. nc is the number of characters before this one, hence the test before the
                // increment. The walk goes on past character 299 to count the whole text.
                if ((static_cast<uint8_t>(s[k]) & 0xC0) != 0x80) {
                    if (nc == 99) from = k;
                    if (nc == 299) to = k;
                    nc++;
                }
            }
            out.assign(s, from, to - from);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * N_TEXTS);
}

void BM_Replace(benchmark::State& state) {
    const Texts& t = texts();
    OMVar r{};
    OMVar args[3] = {{}, {}, {}};
    var_set_bytes(&args[1], "fox", 3);
    // One byte longer than "fox", so the result outgrows its source: text 0 holds 23 matches and
    // goes from 1,024 to 1,047 bytes.
    var_set_bytes(&args[2], "cat!", 4);
    for (auto _ : state) {
        for (int i = 0; i < N_TEXTS; i++) {
            args[0] = t.ascii_cells[i];
            str_replace(args, &r);
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * N_TEXTS);
    var_clear(&r);
}

void BM_ReplacePlain(benchmark::State& state) {
    const Texts& t = texts();
    std::string out;
    out.reserve(4096);
    for (auto _ : state) {
        for (int i = 0; i < N_TEXTS; i++) {
            const std::string& s = t.ascii[i];
            out.clear();
            size_t k = 0;
            // Keeps the three-byte compare inside the text. Written as a sum because size() - 3
            // would wrap for a text under three bytes.
            while (k + 3 <= s.size()) {
                if (memcmp(s.data() + k, "fox", 3) == 0) {
                    out.append("cat!", 4);
                    k += 3;
                } else {
                    out.push_back(s[k++]);
                }
            }
            // Copies the tail of up to two bytes that is too short to hold a match.
            out.append(s, k, std::string::npos);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * N_TEXTS);
}

}  // namespace

BENCHMARK(BM_Upper);
BENCHMARK(BM_UpperPlainAscii);
BENCHMARK(BM_Substr);
BENCHMARK(BM_SubstrPlain);
BENCHMARK(BM_Replace);
BENCHMARK(BM_ReplacePlain);

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 64 * 1024, true);
    init_charsets();
    // Needs both the current thread from thd_create and the charsets set up just before.
    _curr_thd->db_charset = om_charset_utf8_general_ci;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
