// bench_ciphers.cpp: the Turing keystream cursor over 1 MB beside OpenSSL's AES-128-CTR
// (EVP) over the same bytes, and login key pairs per second beside two 128-bit primes from
// BIGNUM's own prime generator, in the same run. Compare bytes and items per second of
// each pair.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "crypto/rsa_keys.h"
#include "crypto/turing.h"

namespace {

// Each case builds its keys, buffers or number objects before the timed loop, so only the cipher
// calls or the key and prime generation are measured. The two cipher cases report bytes and the
// two key cases report items, so a figure is meaningful only against its partner in the same pair.
constexpr size_t MB = 1 << 20;

void BM_TuringCursor1MB(benchmark::State& state) {
    std::vector<uint8_t> data(MB, 0x5A), out(MB);
    const uint8_t key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    auto st = std::make_unique<TuringState>();
    // Keyed once, outside the loop, so the cost of key setup stays out of the rate.
    turing_stream_init(st.get(), key, 32);
    for (auto _ : state) {
        turing_stream_xor(st.get(), data.data(), out.data(), MB);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MB));
}
BENCHMARK(BM_TuringCursor1MB);

void BM_Aes128CtrEvp1MB(benchmark::State& state) {
    // CTR writes exactly as many bytes as it reads; the 16 extra are slack for EVP's general rule
    // that an update may write up to almost one block more than its input.
    std::vector<uint8_t> data(MB, 0x5A), out(MB + 16);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
    for (auto _ : state) {
        int n = 0;
        // The counter lives in ctx and runs on between passes: 1 MB is 65,536 blocks, so the
        // second pass starts at block 65,536.
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(MB));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MB));
}
BENCHMARK(BM_Aes128CtrEvp1MB);

void BM_LoginKeyPair(benchmark::State& state) {
    uint32_t n[8], e[8], d[8];
    for (auto _ : state) {
        if (GenerateRSAKeys(n, e, d, 4) != 0) state.SkipWithError("key generation failed");
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LoginKeyPair)->Unit(benchmark::kMicrosecond);

void BM_BignumTwo128BitPrimes(benchmark::State& state) {
    BIGNUM* p = BN_new();
    BIGNUM* q = BN_new();
    for (auto _ : state) {
        // The zero asks for ordinary primes, not safe ones. One iteration makes two and counts as
        // one item, to match one key pair.
        BN_generate_prime_ex(p, 128, 0, nullptr, nullptr, nullptr);
        BN_generate_prime_ex(q, 128, 0, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(p);
    }
    BN_free(p);
    BN_free(q);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BignumTwo128BitPrimes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
