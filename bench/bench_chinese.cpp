// bench_chinese.cpp: 1 MB of Chinese text UTF-8 -> GBK -> UTF-8 through strconv against
// glibc's iconv over the same bytes, and REGEXP_LIKE over 10,000 short texts against a
// plain PCRE2 loop (compiled once, and compiled per text as the function does).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <pcre2.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "registry_routines.h"
#include "types/charset.h"
#include "types/value.h"

namespace {

// Times two text workloads, each in the engine's own routine and in a plain library counterpart
// fed the same bytes. The inputs are built once, on first use, in function-local statics, so
// paired benchmarks share them and building stays outside the timed loops. Building the Chinese
// text already needs the loaded charsets, so main sets up memory, the thread record and the
// charsets before it runs any benchmark.
constexpr size_t TEXT_BYTES = 1 << 20;

// About 1 MB of UTF-8: GB2312 ideographs in code order with some ASCII punctuation.
const std::string& chinese_utf8() {
    static std::string s = [] {
        CharSet* gbk = load_charset("gbk");
        std::string out;
        unsigned code = 0xB0A1;
        while (out.size() < TEXT_BYTES) {
            char in[2] = {(char)(code >> 8), (char)code};
            uint64_t wc;
            // Codes that do not decode as a two-byte character are skipped, so the text holds only
            // characters that GBK can represent.
            if (gbk->cset->mb_wc(gbk, &wc, in, in + 2) == 2) {
                char u[4];
                int n = om_charset_utf8_general_ci->cset->wc_mb(om_charset_utf8_general_ci, wc, u, u + 4);
                out.append(u, n);
                // Tested after each append: with three-byte characters the first comma comes after
                // 61 of them, at 183 bytes.
                if (out.size() % 61 == 0) out += ", ";
            }
            // The low byte runs from A1 to FE, then the next row starts: 0xB0FE gives 0xB000 +
            // 0x1A1 = 0xB1A1.
            code = (code & 0xFF) == 0xFE ? ((code & 0xFF00) + 0x1A1) : code + 1;
            if (code > 0xD7F9) code = 0xB0A1;
        }
        return out;
    }();
    return s;
}

void BM_Utf8GbkUtf8_strconv(benchmark::State& st) {
    const std::string& u = chinese_utf8();
    CharSet* gbk = load_charset("gbk");
    CharSet* u8 = om_charset_utf8_general_ci;
    std::vector<char> mid(u.size() * 2 + 8), back(u.size() * 3 + 8);
    for (auto _ : st) {
        int n1, n2;
        strconv(u8, gbk, u.data(), (int)u.size(), mid.data(), (int)mid.size(), &n1);
        // The second conversion reads just the n1 bytes the first one wrote, not the whole of mid.
        strconv(gbk, u8, mid.data(), n1, back.data(), (int)back.size(), &n2);
        benchmark::DoNotOptimize(n2);
    }
    // Counts the source text once per round trip, though each iteration converts twice; the iconv
    // side counts the same way, so the rates compare.
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)u.size());
}

size_t iconv_all(iconv_t cd, const char* in, size_t n, char* out, size_t cap) {
    char* ip = const_cast<char*>(in);
    char* op = out;
    size_t il = n, ol = cap;
    // A call without buffers puts the descriptor back in its initial state, as it is reused across
    // iterations.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &ip, &il, &op, &ol);
    // iconv lowers ol by what it writes, so the difference is the output length.
    return cap - ol;
}

void BM_Utf8GbkUtf8_iconv(benchmark::State& st) {
    const std::string& u = chinese_utf8();
    // iconv_open takes the target encoding first. Both descriptors are opened outside the timed
    // loop.
    iconv_t to = iconv_open("GBK", "UTF-8"), from = iconv_open("UTF-8", "GBK");
    std::vector<char> mid(u.size() * 2 + 8), back(u.size() * 3 + 8);
    for (auto _ : st) {
        size_t n1 = iconv_all(to, u.data(), u.size(), mid.data(), mid.size());
        size_t n2 = iconv_all(from, mid.data(), n1, back.data(), back.size());
        benchmark::DoNotOptimize(n2);
    }
    iconv_close(to);
    iconv_close(from);
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)u.size());
}

constexpr int N_TEXTS = 10000;
const char* const PATTERN = "^[a-z]+_[0-9]{2,}$";

const std::vector<std::string>& short_texts() {
    static std::vector<std::string> v = [] {
        std::vector<std::string> t;
        // Two texts in three get the lower-case prefix: i = 1 gives item_7919, which fits PATTERN,
        // while i = 3 gives Item-23757, which fails on the capital and the hyphen. The largest
        // product, 9999 * 7919, still fits an int.
        for (int i = 0; i < N_TEXTS; i++) t.push_back((i % 3 ? "item_" : "Item-") + std::to_string(i * 7919 % 100000));
        return t;
    }();
    return v;
}

void BM_RegexpLike10k(benchmark::State& st) {
    const auto& texts = short_texts();
    std::vector<OMVar> cells(texts.size());
    for (size_t i = 0; i < texts.size(); i++) var_set_bytes(&cells[i], texts[i].data(), (uint32_t)texts[i].size());
    OMVar pat{};
    var_set_bytes(&pat, PATTERN, (uint32_t)strlen(PATTERN));
    for (auto _ : st) {
        int hits = 0;
        OMVar args[2], r{};
        args[1] = pat;
        for (const OMVar& c : cells) {
            args[0] = c;
            regexp_like2(args, &r);
            hits += r.val.b[0] == 1;
        }
        benchmark::DoNotOptimize(hits);
    }
}

void pcre_loop(benchmark::State& st, bool compile_each) {
    const auto& texts = short_texts();
    int err;
    PCRE2_SIZE off;
    for (auto _ : st) {
        int hits = 0;
        pcre2_code* code = nullptr;
        pcre2_match_data* md = pcre2_match_data_create(30, nullptr);
        for (const std::string& t : texts) {
            // Without compile_each the pattern is compiled at the first text of each iteration, so
            // one compile is spread over 10,000 matches; with it, every text pays for its own.
            if (!code || compile_each) {
                if (code) pcre2_code_free(code);
                code = pcre2_compile((PCRE2_SPTR)PATTERN, PCRE2_ZERO_TERMINATED, PCRE2_UTF, &err, &off, nullptr);
            }
            // pcre2_match returns a negative code for no match or an error, so zero and above
            // count as hits.
            hits += pcre2_match(code, (PCRE2_SPTR)t.data(), t.size(), 0, 0, md, nullptr) >= 0;
        }
        pcre2_code_free(code);
        pcre2_match_data_free(md);
        benchmark::DoNotOptimize(hits);
    }
}
void BM_Pcre2Loop10k_compileOnce(benchmark::State& st) { pcre_loop(st, false); }
void BM_Pcre2Loop10k_compileEach(benchmark::State& st) { pcre_loop(st, true); }

}  // namespace

BENCHMARK(BM_Utf8GbkUtf8_strconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8GbkUtf8_iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexpLike10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2Loop10k_compileEach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2Loop10k_compileOnce)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 64 * 1024, true);
    init_charsets();
    // The benchmarks run on the main thread, so this record is the current one inside them.
    _curr_thd->db_charset = om_charset_utf8_general_ci;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
