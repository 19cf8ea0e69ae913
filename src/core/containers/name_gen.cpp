// name_gen.cpp: the generator of object names; several sessions may name objects at once,
// so the seed and the counters move atomically.
#include "core/containers/name_gen.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "core/base/utils.h"

uint32_t name_seed_of(int64_t usec, int pid) {
    uint64_t x = uint64_t(usec) ^ (uint64_t(uint32_t(pid)) << 32) ^ 0x9E3779B97F4A7C15ull;
    // a 64-bit mix so that close start times and ids give unrelated seeds
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return uint32_t(x);
}

namespace {
std::atomic<uint32_t> name_seed{name_seed_of(get_sys_time(), int(getpid()))};
}  // namespace

uint32_t g_obj_name_counter = 0;

void mix_name_seed(uint32_t seed) { name_seed.fetch_xor(seed, std::memory_order_relaxed); }

uint32_t next_name_random() {
    uint32_t seed = name_seed.load(std::memory_order_relaxed), next;
    do next = seed * 1103515245u + 12345u;
    while (!name_seed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
    return (next >> 16) & 0x7FFFu;
}

char* gen_obj_name(const char* prefix, uint32_t* counter, char* buf, size_t size) {
    uint32_t rnd = next_name_random();
    uint32_t secs = (uint32_t)(get_sys_time() / 1000000);
    uint32_t n = __atomic_add_fetch(counter, 1u, __ATOMIC_RELAXED);
    snprintf(buf, size, "%s_S%u%u%u", prefix, rnd, secs, n);
    return buf;
}
