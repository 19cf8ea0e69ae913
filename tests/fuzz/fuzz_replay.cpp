// fuzz_replay.cpp: a driver of a fuzz target without libFuzzer, so that the suite's
// sanitizer build (gcc, ./dev test --asan) runs it: every seed file of a folder, then
// inputs made from them by a fixed-seed generator with libFuzzer's kinds of change (bits,
// bytes, counts and lengths set to edge values, bytes inserted, erased, copied, two seeds
// spliced), until a number of inputs or seconds is reached. The same seed gives the same
// inputs. A sanitizer report ends the run; the input being run is printed in hex first.
// usage: PROGRAM SEED_DIR [-runs=N] [-seed=S] [-max_total_time=SECONDS] [-max_len=BYTES]
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if defined(SV_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

const Input* running = nullptr;
uint64_t running_no = 0;

void print_running() {
    if (!running) return;
    fprintf(stderr, "fuzz_replay: input %llu (%zu bytes):", (unsigned long long)running_no, running->size());
    for (uint8_t b : *running) fprintf(stderr, "\\x%02x", b);
    fprintf(stderr, "\n");
}

long rss_kb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

std::vector<Input> read_seeds(const char* dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());  // the order, and so the inputs, do not depend on the folder
    std::vector<Input> seeds;
    for (const std::string& n : names) {
        std::ifstream f(std::string(dir) + "/" + n, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// Counts and lengths at their edges, as a reader meets them in big- or little-endian words.
const uint32_t EDGE_WORDS[] = {0, 1, 2, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000, 0xffff, 0x10000, 1600, 2048,
                               0x7fffffff, 0x80000000u, 0xffffffffu, 0xfffffffeu};

struct Mutator {
    std::mt19937_64 rng;
    size_t max_len;
    explicit Mutator(uint64_t seed, size_t max_len) : rng(seed), max_len(max_len) {}

    size_t below(size_t n) { return n ? size_t(rng() % n) : 0; }

    void put_word(Input& in, uint32_t v) {
        int width = 1 << below(3);  // 1, 2 or 4 bytes
        if (in.size() < size_t(width)) return;
        size_t at = below(in.size() - size_t(width) + 1);
        bool big = rng() & 1;
        for (int i = 0; i < width; i++) {
            int shift = 8 * (big ? width - 1 - i : i);
            in[at + size_t(i)] = uint8_t(v >> shift);
        }
    }

    void once(Input& in, const std::vector<Input>& seeds) {
        switch (below(9)) {
            case 0:
                if (!in.empty()) in[below(in.size())] ^= uint8_t(1u << below(8));
                break;
            case 1:
                if (!in.empty()) in[below(in.size())] = uint8_t(rng());
                break;
            case 2:
                put_word(in, EDGE_WORDS[below(std::size(EDGE_WORDS))]);
                break;
            case 3:
                put_word(in, uint32_t(rng()));
                break;
            case 4: {
                size_t n = 1 + below(8), at = below(in.size() + 1);
                for (size_t i = 0; i < n; i++) in.insert(in.begin() + long(at), uint8_t(rng()));
                break;
            }
            case 5:
                if (in.size() > 1) {
                    size_t at = 1 + below(in.size() - 1), n = 1 + below(std::min<size_t>(16, in.size() - at));
                    in.erase(in.begin() + long(at), in.begin() + long(at + n));
                }
                break;
            case 6:
                if (in.size() > 1) {
                    size_t from = below(in.size()), n = 1 + below(std::min<size_t>(32, in.size() - from));
                    Input part(in.begin() + long(from), in.begin() + long(from + n));
                    in.insert(in.begin() + long(below(in.size() + 1)), part.begin(), part.end());
                }
                break;
            case 7: {
                const Input& other = seeds[below(seeds.size())];
                size_t keep = below(in.size() + 1), from = below(other.size() + 1);
                in.resize(keep);
                in.insert(in.end(), other.begin() + long(from), other.end());
                break;
            }
            default:
                if (in.size() > 1) in.resize(1 + below(in.size()));
                break;
        }
        if (in.size() > max_len) in.resize(max_len);
    }
};

long option(int argc, char** argv, const char* name, long dflt) {
    size_t n = strlen(name);
    for (int i = 2; i < argc; i++)
        if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return atol(argv[i] + n + 1);
    return dflt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SEED_DIR [-runs=N] [-seed=S] [-max_total_time=S] [-max_len=N]\n", argv[0]);
        return 2;
    }
    const long runs = option(argc, argv, "-runs", 20000);
    const long seed = option(argc, argv, "-seed", 1);
    const long max_secs = option(argc, argv, "-max_total_time", 120);
    const long max_len = option(argc, argv, "-max_len", 4096);
    std::vector<Input> seeds = read_seeds(argv[1]);
    if (seeds.empty()) {
        fprintf(stderr, "fuzz_replay: no seed in %s\n", argv[1]);
        return 2;
    }
#if defined(SV_ASAN)
    __sanitizer_set_death_callback(print_running);
#endif
    auto t0 = std::chrono::steady_clock::now();
    // The seeds themselves first; the first run also sets the target up.
    for (const Input& s : seeds) {
        running = &s;
        LLVMFuzzerTestOneInput(s.data(), s.size());
        running_no++;
    }
    const long rss_start = rss_kb();
    Mutator m{uint64_t(seed), size_t(max_len)};
    Input in;
    running = &in;
    long done = 0;
    for (; done < runs; done++) {
        if (done % 256 == 0 && std::chrono::steady_clock::now() - t0 > std::chrono::seconds(max_secs)) break;
        in = seeds[m.below(seeds.size())];
        for (size_t k = 1 + m.below(4); k > 0; k--) m.once(in, seeds);
        running_no++;
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    running = nullptr;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("fuzz_replay: %zu seeds and %ld mutated inputs (seed %ld) in %.1f s; RSS %ld KB after the seeds, %ld KB "
           "at the end\n",
           seeds.size(), done, seed, secs, rss_start, rss_kb());
    return 0;
}
