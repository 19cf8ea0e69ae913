// turing.cpp: keying, IV loading and the unrolled keystream round of the Turing cipher,
// and the keystream cursor. The register is used as a circular buffer inside one
// turing_gen call; 17 rounds of 5 steps bring it back to R[0] = oldest at every return.
// Design: crypto/README.md "Turing stream cipher".
#include "crypto/turing.h"
#include "crypto/turing_int.h"

#include <algorithm>
#include <utility>

#include "core/base/sv_assert.h"

namespace {

inline uint32_t rotl(uint32_t w, int r) {
    r &= 31;
    return r ? (w << r) | (w >> (32 - r)) : w;
}

// Byte i of a word, byte 0 being the most significant.
inline uint32_t byte_of(uint32_t w, int i) { return (w >> (24 - 8 * i)) & 0xFF; }

inline uint32_t get_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void put_be32(uint8_t* p, uint32_t w) {
    p[0] = uint8_t(w >> 24);
    p[1] = uint8_t(w >> 16);
    p[2] = uint8_t(w >> 8);
    p[3] = uint8_t(w);
}

// The keyed S transform of w with byte offset b: four lookups XORed.
inline uint32_t keyed_s(const TuringState* st, uint32_t w, int b) {
    return st->S0[byte_of(w, b & 3)] ^ st->S1[byte_of(w, (b + 1) & 3)] ^ st->S2[byte_of(w, (b + 2) & 3)] ^
           st->S3[byte_of(w, (b + 3) & 3)];
}

// Position of logical register word i when the oldest word sits at z.
constexpr int off(int z, int i) { return (z + i) % TURING_LFSR_WORDS; }

// One register step with the oldest word at Z: the new word replaces it and becomes R[16].
template <int Z>
inline void step(uint32_t* R) {
    uint32_t r0 = R[off(Z, 0)];
    R[off(Z, 0)] = R[off(Z, 15)] ^ R[off(Z, 4)] ^ (r0 << 8) ^ Multab[r0 >> 24];
}

// The pseudo-Hadamard mix of the round: e gets the sum of all five, the others get e.
inline void mix5(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e) {
    e += a + b + c + d;
    a += e;
    b += e;
    c += e;
    d += e;
}

// One round (five steps, 20 output bytes) with the oldest register word at Z on entry.
template <int Z>
inline void round(TuringState* st, uint8_t* out) {
    uint32_t* R = st->R;
    step<Z>(R);
    constexpr int z1 = Z + 1;
    uint32_t a = R[off(z1, 16)], b = R[off(z1, 13)], c = R[off(z1, 6)], d = R[off(z1, 1)], e = R[off(z1, 0)];
    mix5(a, b, c, d, e);
    a = keyed_s(st, a, 0);
    b = keyed_s(st, b, 1);
    c = keyed_s(st, c, 2);
    d = keyed_s(st, d, 3);
    e = keyed_s(st, e, 0);
    mix5(a, b, c, d, e);
    step<Z + 1>(R);
    step<Z + 2>(R);
    step<Z + 3>(R);
    constexpr int z4 = Z + 4;
    a += R[off(z4, 14)];
    b += R[off(z4, 12)];
    c += R[off(z4, 8)];
    d += R[off(z4, 1)];
    e += R[off(z4, 0)];
    put_be32(out, a);
    put_be32(out + 4, b);
    put_be32(out + 8, c);
    put_be32(out + 12, d);
    put_be32(out + 16, e);
    step<Z + 4>(R);
}

template <size_t... I>
inline void all_rounds(TuringState* st, uint8_t* out, std::index_sequence<I...>) {
    (round<int(5 * I)>(st, out + 20 * I), ...);
}

}  // namespace

uint32_t fixedS(uint32_t w) {
    uint32_t b = Sbox[byte_of(w, 0)];
    w = ((w ^ Qbox[b]) & 0x00FFFFFF) | (b << 24);
    b = Sbox[byte_of(w, 1)];
    w = ((w ^ rotl(Qbox[b], 8)) & 0xFF00FFFF) | (b << 16);
    b = Sbox[byte_of(w, 2)];
    w = ((w ^ rotl(Qbox[b], 16)) & 0xFFFF00FF) | (b << 8);
    b = Sbox[byte_of(w, 3)];
    w = ((w ^ rotl(Qbox[b], 24)) & 0xFFFFFF00) | b;
    return w;
}

void mixwords1(uint32_t* words, int n) {
    if (n < 2) return;
    uint32_t sum = 0;
    for (int i = 0; i < n - 1; ++i) sum += words[i];
    words[n - 1] += sum;
    sum = words[n - 1];
    for (int i = 0; i < n - 1; ++i) words[i] += sum;
}

void turing_key(TuringState* st, const uint8_t* key, int length) {
    // Unlike the published cipher, unusual lengths are cut rather than refused.
    int usable = length <= 0 ? 0 : std::min(length & ~3, 4 * TURING_MAX_KEY_WORDS);
    st->key_words = usable / 4;
    for (int i = 0; i < st->key_words; ++i) st->K[i] = fixedS(get_be32(key + 4 * i));
    mixwords1(st->K, st->key_words);

    uint32_t* tables[4] = {st->S0, st->S1, st->S2, st->S3};
    for (int t = 0; t < 4; ++t) {
        int shift = 24 - 8 * t;
        for (uint32_t j = 0; j < 256; ++j) {
            uint32_t k = j, w = 0;
            for (int i = 0; i < st->key_words; ++i) {
                k = Sbox[byte_of(st->K[i], t) ^ k];
                w ^= rotl(Qbox[k], i + 8 * t);
            }
            tables[t][j] = (w & ~(0xFFu << shift)) | (k << shift);
        }
    }
}

void turing_IV(TuringState* st, const uint8_t* iv, int length) {
    SV_ASSERT(length >= 0 && length % 4 == 0 && length + 4 * st->key_words <= TURING_IV_KEY_MAX_BYTES);
    uint32_t* R = st->R;
    int i = 0;
    for (int j = 0; j < length / 4; ++j) R[i++] = fixedS(get_be32(iv + 4 * j));
    for (int j = 0; j < st->key_words; ++j) R[i++] = st->K[j];
    R[i++] = uint32_t(st->key_words) << 4 | uint32_t(length / 4) | 0x01020300;
    for (int j = 0; i < TURING_LFSR_WORDS; ++i, ++j) R[i] = keyed_s(st, R[j] + R[i - 1], 0);
    mixwords1(R, TURING_LFSR_WORDS);
}

int turing_gen(TuringState* st, uint8_t* out) {
    static_assert(17 * 20 == TURING_BLOCK_BYTES && (17 * 5) % TURING_LFSR_WORDS == 0);
    all_rounds(st, out, std::make_index_sequence<17>{});
    return TURING_BLOCK_BYTES;
}

void turing_stream_init(TuringState* st, const uint8_t* key, int length) {
    *st = TuringState{};
    turing_key(st, key, length);
    turing_IV(st, nullptr, 0);
    turing_gen(st, st->block);
    st->cursor_pos = 0;
}

void turing_stream_xor(TuringState* st, const uint8_t* in, uint8_t* out, size_t length) {
    static_assert(TURING_CURSOR_WRAP % TURING_BLOCK_BYTES == 0);
    SV_ASSERT(st->cursor_pos >= 0 && st->cursor_pos < TURING_CURSOR_WRAP);
    size_t done = 0;
    while (done < length) {
        // A run never crosses a block boundary, so it never passes the wrap either.
        int at = st->cursor_pos % TURING_BLOCK_BYTES;
        size_t run = std::min(length - done, size_t(TURING_BLOCK_BYTES - at));
        const uint8_t* ks = st->block + at;
        for (size_t i = 0; i < run; ++i) out[done + i] = in[done + i] ^ ks[i];
        done += run;
        st->cursor_pos += int(run);
        if (st->cursor_pos == TURING_CURSOR_WRAP) {
            turing_gen(st, st->block);
            st->cursor_pos = 0;
        }
    }
}
