// sm4.cpp: the SM4 block cipher: key schedule, the 32-round transform, ECB and CBC.
#include "crypto/sm4.h"

#include <string.h>

#include "crypto/sm4_int.h"

namespace {

// n must lie between 1 and 31: a count of 0 would shift right by 32, which is undefined for a
// 32-bit word. The callers pass fixed counts from 2 to 24.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_be(uint32_t v, uint8_t* p) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The S-box on each byte of a word.
inline uint32_t tau(uint32_t a) {
    return uint32_t(SboxTable[a >> 24]) << 24 | uint32_t(SboxTable[(a >> 16) & 0xFF]) << 16 |
           uint32_t(SboxTable[(a >> 8) & 0xFF]) << 8 | uint32_t(SboxTable[a & 0xFF]);
}

// The round function's transform (linear part with rotations 2, 10, 18, 24).
inline uint32_t round_t(uint32_t x) {
    uint32_t b = tau(x);
    return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
}

// The key schedule's transform (linear part with rotations 13, 23).
inline uint32_t key_t(uint32_t x) {
    uint32_t b = tau(x);
    return b ^ rotl(b, 13) ^ rotl(b, 23);
}

// Rounds up to whole blocks: 16 gives 31 / 16 = 1, and 17 gives 32 / 16 = 2. Zero and negative
// lengths give 0, so the callers' loops do not run.
int whole_blocks(int length) { return length <= 0 ? 0 : (length + SM4_BLOCK - 1) / SM4_BLOCK; }

void xor_block(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < SM4_BLOCK; i++) dst[i] = a[i] ^ b[i];
}

}  // namespace

// The key schedule of the 16-byte key.
static void sm4_setkey(uint64_t sk[SM4_ROUNDS], const uint8_t key[16]) {
    uint32_t k[4];
    for (int i = 0; i < 4; i++) k[i] = load_be(key + 4 * i) ^ FK[i];
    for (int i = 0; i < SM4_ROUNDS; i++) {
        // k is a sliding window over the last four words: the new word depends on all four, then
        // pushes out the oldest.
        uint32_t next = k[0] ^ key_t(k[1] ^ k[2] ^ k[3] ^ CK[i]);
        sk[i] = next;
        k[0] = k[1];
        k[1] = k[2];
        k[2] = k[3];
        k[3] = next;
    }
}

void sm4_one_round(const uint64_t sk[SM4_ROUNDS], const uint8_t in[16], uint8_t out[16]) {
    uint32_t x[4];
    // The whole block is loaded before any output is stored, which is what lets in and out be the
    // same buffer.
    for (int i = 0; i < 4; i++) x[i] = load_be(in + 4 * i);
    for (int i = 0; i < SM4_ROUNDS; i++) {
        uint32_t next = x[0] ^ round_t(x[1] ^ x[2] ^ x[3] ^ uint32_t(sk[i]));
        x[0] = x[1];
        x[1] = x[2];
        x[2] = x[3];
        x[3] = next;
    }
    // The output is the last four words in reverse order.
    for (int i = 0; i < 4; i++) store_be(x[3 - i], out + 4 * i);
}

void sm4_set_key(Sm4Ctx* ctx, const uint8_t key[16]) {
    sm4_setkey(ctx->sk_enc, key);
    // Deciphering runs the same rounds with the keys reversed, so sk_dec[0] is sk_enc[31] and
    // sm4_one_round needs no second form.
    for (int i = 0; i < SM4_ROUNDS; i++) ctx->sk_dec[i] = ctx->sk_enc[SM4_ROUNDS - 1 - i];
}

void sm4_crypt_ecb(const uint64_t sk[SM4_ROUNDS], int, int length, const uint8_t* in, uint8_t* out) {
    for (int b = 0, n = whole_blocks(length); b < n; b++) sm4_one_round(sk, in + SM4_BLOCK * b, out + SM4_BLOCK * b);
}

void sm4_crypt_cbc(const Sm4Ctx* ctx, int mode, int length, uint8_t iv[16], const uint8_t* in, uint8_t* out) {
    uint8_t tmp[SM4_BLOCK];
    for (int b = 0, n = whole_blocks(length); b < n; b++) {
        const uint8_t* src = in + SM4_BLOCK * b;
        uint8_t* dst = out + SM4_BLOCK * b;
        if (mode == 1) {
            xor_block(tmp, src, iv);
            sm4_one_round(ctx->sk_enc, tmp, dst);
            // The ciphertext just written masks the next block. As iv outlives the call, a message
            // split at block boundaries can continue in a later call.
            memcpy(iv, dst, SM4_BLOCK);
        } else {
            uint8_t cipher[SM4_BLOCK];
            memcpy(cipher, src, SM4_BLOCK);  // in and out may be one buffer
            sm4_one_round(ctx->sk_dec, src, tmp);
            xor_block(dst, tmp, iv);
            // Uses the saved copy because, with a shared buffer, src already holds plaintext here.
            memcpy(iv, cipher, SM4_BLOCK);
        }
    }
}

void sm4_encrypt(const Sm4Ctx* ctx, const uint8_t iv[16], uint8_t* buffer, int length) {
    uint8_t chain[SM4_BLOCK];
    // sm4_crypt_cbc advances the iv it is given, so it gets a copy. Each call therefore starts a
    // new chain from the caller's iv.
    memcpy(chain, iv, SM4_BLOCK);
    sm4_crypt_cbc(ctx, 1, length, chain, buffer, buffer);
}

void sm4_decrypt(const Sm4Ctx* ctx, const uint8_t iv[16], uint8_t* buffer, int length) {
    uint8_t chain[SM4_BLOCK];
    memcpy(chain, iv, SM4_BLOCK);
    // A length of 20 rewrites 32 bytes of buffer, as in sm4_encrypt.
    sm4_crypt_cbc(ctx, 0, length, chain, buffer, buffer);
}
