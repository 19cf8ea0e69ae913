// crc32.cpp: table-driven CRC-32, and CRC-32C with the SSE4.2 instruction or a
// slice-by-8 table. Stored checksums depend on these values: never change a polynomial.
#include "core/containers/crc32.h"
#include <string.h>
#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table(uint32_t poly) {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? poly ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> crc_tab = make_table(0xEDB88320u);

// Slice-by-8 tables of CRC-32C: row k advances a byte by k further zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> make_c_tables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    t[0] = make_table(0x82F63B78u);
    for (int k = 1; k < 8; k++)
        for (int i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
constexpr std::array<std::array<uint32_t, 256>, 8> crcc_tab = make_c_tables();

uint32_t crc32c_raw_table(uint32_t c, const uint8_t* p, size_t n) {
    while (n >= 8) {
        uint64_t v;
        memcpy(&v, p, 8);
        v ^= c;  // little-endian host: the low word lines up with the running CRC
        c = crcc_tab[7][v & 0xFF] ^ crcc_tab[6][(v >> 8) & 0xFF] ^ crcc_tab[5][(v >> 16) & 0xFF] ^
            crcc_tab[4][(v >> 24) & 0xFF] ^ crcc_tab[3][(v >> 32) & 0xFF] ^ crcc_tab[2][(v >> 40) & 0xFF] ^
            crcc_tab[1][(v >> 48) & 0xFF] ^ crcc_tab[0][v >> 56];
        p += 8;
        n -= 8;
    }
    while (n--) c = crcc_tab[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

#if defined(__x86_64__)
// The instruction has a latency of three cycles and a throughput of one, so one stream
// runs at a third of its speed. Long runs go as three interleaved lanes of LANE bytes,
// joined by the linearity of the raw CRC register: raw(c, A B) = shift(raw(c, A), |B|)
// xor raw(0, B), where shift feeds |B| zero bytes through the register (a table lookup
// per byte of the register, since LANE is fixed).
constexpr size_t LANE = 1344;  // 3 x 1,344 x 2 + 104 = 8,168: a block's bytes after its header

struct LaneShift {
    uint32_t t[4][256];
    LaneShift() {
        uint32_t basis[32];
        for (int i = 0; i < 32; i++) {
            uint32_t c = 1u << i;
            for (size_t k = 0; k < LANE; k++) c = crcc_tab[0][c & 0xFF] ^ (c >> 8);
            basis[i] = c;
        }
        for (int k = 0; k < 4; k++)
            for (int b = 0; b < 256; b++) {
                uint32_t v = 0;
                for (int i = 0; i < 8; i++)
                    if (b & (1 << i)) v ^= basis[8 * k + i];
                t[k][b] = v;
            }
    }
    uint32_t shift(uint32_t c) const {
        return t[0][c & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[2][(c >> 16) & 0xFF] ^ t[3][c >> 24];
    }
};
const LaneShift lane_shift;

__attribute__((target("sse4.2"))) uint32_t crc32c_raw_hw(uint32_t c, const uint8_t* p, size_t n) {
    while (n >= 3 * LANE) {
        uint64_t a = c, b = 0, d = 0;
        const uint8_t* q = p;
        for (size_t k = 0; k < LANE; k += 8, q += 8) {
            uint64_t va, vb, vd;
            memcpy(&va, q, 8);
            memcpy(&vb, q + LANE, 8);
            memcpy(&vd, q + 2 * LANE, 8);
            a = __builtin_ia32_crc32di(a, va);
            b = __builtin_ia32_crc32di(b, vb);
            d = __builtin_ia32_crc32di(d, vd);
        }
        c = lane_shift.shift(lane_shift.shift(uint32_t(a)) ^ uint32_t(b)) ^ uint32_t(d);
        p += 3 * LANE;
        n -= 3 * LANE;
    }
    uint64_t c64 = c;
    while (n >= 8) {
        uint64_t v;
        memcpy(&v, p, 8);
        c64 = __builtin_ia32_crc32di(c64, v);
        p += 8;
        n -= 8;
    }
    c = uint32_t(c64);
    while (n--) c = __builtin_ia32_crc32qi(c, *p++);
    return c;
}

using RawFn = uint32_t (*)(uint32_t, const uint8_t*, size_t);
RawFn pick_raw() { return __builtin_cpu_supports("sse4.2") ? crc32c_raw_hw : crc32c_raw_table; }
const RawFn crc32c_raw = pick_raw();
#else
constexpr auto crc32c_raw = crc32c_raw_table;
#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = crc_tab[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t crc32c_update(uint32_t crc, const void* data, size_t n) {
    return ~crc32c_raw(~crc, static_cast<const uint8_t*>(data), n);
}

uint32_t crc32c_update_table(uint32_t crc, const void* data, size_t n) {
    return ~crc32c_raw_table(~crc, static_cast<const uint8_t*>(data), n);
}
