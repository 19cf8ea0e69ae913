// hash.cpp: tag_hash, RSHash and the str_md5 digest.
// All arithmetic is unsigned (wrapping is defined), converted to signed only at the end,
// so the values equal the two's-complement ones without undefined behaviour. str_md5
// deliberately keeps MD5's 32-bit words unreduced in 64 bits
// (core/containers/DESIGN-containers.md "Lists and stored hashes").
#include "core/containers/hash.h"

#include <string.h>

#include "core/byte_order.h"

// The result is reduced once, at the end, so hashing a key in pieces by passing one result on as
// the next seed can differ from hashing it whole. Six bytes take one word step and two byte steps.
int32_t tag_hash(int32_t seed, const void* key, int len) {
    const unsigned char* p = (const unsigned char*)key;
    uint32_t h = (uint32_t)seed;
    int i = 0;
    for (; len - i >= 4; i += 4) {
        h = h * 37u ^ get_u32le(p + i);
    }
    // Seed 1 with the single byte 0xFF gives 37 ^ 0xFFFFFFFF = 0xFFFFFFDA, which returns as -38.
    for (; i < len; i++)  // trailing bytes count as signed: 0xFF is -1
        h = h * 37u ^ (uint32_t)(int32_t)(int8_t)p[i];
    return (int32_t)h % TAG_HASH_MOD;  // truncating remainder: the sign of h is kept
}

int64_t RSHash(const void* data, int len) {
    const unsigned char* p = (const unsigned char*)data;
    uint64_t h = 0;
    uint32_t a = 63689;
    for (int i = 0; i < len; i++) {
        // The multiplier wraps at 32 bits and is then sign-extended, so it can be negative. For
        // "ab" the first pass leaves h = 97, the multiplier becomes 2634698159, read as
        // -1660269137, and the result is 97 * -1660269137 + 98 = -161046106191. Widening it
        // without the sign would change stored values.
        h = h * (uint64_t)(int64_t)(int32_t)a + (uint64_t)(int64_t)(int8_t)p[i];
        a *= 378551u;
    }
    return (int64_t)h;
}

// ---- str_md5: the RFC 1321 structure, with 64-bit words that are never reduced.

namespace {

// The fill level of buffer is not stored: it is the byte count modulo 64, taken from count[0].
struct Md5Ctx {
    uint64_t state[4];         // a, b, c, d; carried unreduced from block to block
    uint64_t count[2];         // bit count, and the byte length >> 29 (plus carry)
    unsigned char buffer[64];  // the block being filled
};

inline uint64_t md5_f(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (~x & z); }
inline uint64_t md5_g(uint64_t x, uint64_t y, uint64_t z) { return (x & z) | (y & ~z); }
inline uint64_t md5_h(uint64_t x, uint64_t y, uint64_t z) { return x ^ y ^ z; }
// Here ~z also sets the upper 32 bits when z has none, and the right shift in md5_rotl later
// brings such bits down into the digest.
inline uint64_t md5_i(uint64_t x, uint64_t y, uint64_t z) { return y ^ (x | ~z); }
// The 32-bit rotation applied to a 64-bit value: high bits are kept, not wrapped.
inline uint64_t md5_rotl(uint64_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Only the first argument is written. Sums keep their carries above bit 31: rotating 0x80000000 by
// 7 gives 0x4000000040, where a 32-bit rotation gives 0x40.
#define MD5_STEP(fn, a, b, c, d, x, s, ac) (a) = md5_rotl((a) + fn((b), (c), (d)) + (x) + (uint64_t)(ac), (s)) + (b)

void md5_transform(uint64_t state[4], const unsigned char block[64]) {
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    for (int i = 0; i < 16; i++) x[i] = get_u32le(block + 4 * i);

    // Each step reads the variable written just before it as its second operand, so the steps
    // cannot be reordered.
    MD5_STEP(md5_f, a, b, c, d, x[0], 7, 0xd76aa478);
    MD5_STEP(md5_f, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(md5_f, c, d, a, b, x[2], 17, 0x242070db);
    MD5_STEP(md5_f, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(md5_f, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD5_STEP(md5_f, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(md5_f, c, d, a, b, x[6], 17, 0xa8304613);
    MD5_STEP(md5_f, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(md5_f, a, b, c, d, x[8], 7, 0x698098d8);
    MD5_STEP(md5_f, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(md5_f, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD5_STEP(md5_f, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(md5_f, a, b, c, d, x[12], 7, 0x6b901122);
    MD5_STEP(md5_f, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(md5_f, c, d, a, b, x[14], 17, 0xa679438e);
    MD5_STEP(md5_f, b, c, d, a, x[15], 22, 0x49b40821);

    // Second round: the word index starts at 1 and advances by 5 modulo 16.
    MD5_STEP(md5_g, a, b, c, d, x[1], 5, 0xf61e2562);
    MD5_STEP(md5_g, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(md5_g, c, d, a, b, x[11], 14, 0x265e5a51);
    MD5_STEP(md5_g, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(md5_g, a, b, c, d, x[5], 5, 0xd62f105d);
    MD5_STEP(md5_g, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(md5_g, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD5_STEP(md5_g, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(md5_g, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD5_STEP(md5_g, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(md5_g, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD5_STEP(md5_g, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(md5_g, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD5_STEP(md5_g, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(md5_g, c, d, a, b, x[7], 14, 0x676f02d9);
    MD5_STEP(md5_g, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Third round: the index starts at 5 and advances by 3 modulo 16.
    MD5_STEP(md5_h, a, b, c, d, x[5], 4, 0xfffa3942);
    MD5_STEP(md5_h, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(md5_h, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD5_STEP(md5_h, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(md5_h, a, b, c, d, x[1], 4, 0xa4beea44);
    MD5_STEP(md5_h, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(md5_h, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD5_STEP(md5_h, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(md5_h, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD5_STEP(md5_h, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(md5_h, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD5_STEP(md5_h, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(md5_h, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD5_STEP(md5_h, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(md5_h, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD5_STEP(md5_h, b, c, d, a, x[2], 23, 0xc4ac5665);

    // Fourth round: the index starts at 0 and advances by 7 modulo 16.
    MD5_STEP(md5_i, a, b, c, d, x[0], 6, 0xf4292244);
    MD5_STEP(md5_i, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(md5_i, c, d, a, b, x[14], 15, 0xab9423a7);
    MD5_STEP(md5_i, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(md5_i, a, b, c, d, x[12], 6, 0x655b59c3);
    MD5_STEP(md5_i, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(md5_i, c, d, a, b, x[10], 15, 0xffeff47d);
    MD5_STEP(md5_i, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(md5_i, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD5_STEP(md5_i, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(md5_i, c, d, a, b, x[6], 15, 0xa3014314);
    MD5_STEP(md5_i, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(md5_i, a, b, c, d, x[4], 6, 0xf7537e82);
    MD5_STEP(md5_i, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(md5_i, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD5_STEP(md5_i, b, c, d, a, x[9], 21, 0xeb86d391);

    // These sums wrap at 64 bits, not 32, so the upper halves influence the next block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    // x holds a copy of the input; a plain memset before return could be optimised away.
    explicit_bzero(x, sizeof x);
}

#undef MD5_STEP

// Tops up the buffer, transforms whole blocks straight from the input and keeps the rest, under 64
// bytes, for the next call. From an empty buffer, 130 bytes make two transforms and leave 2 bytes.
void md5_update(Md5Ctx* ctx, const unsigned char* in, uint64_t len) {
    uint64_t index = (ctx->count[0] >> 3) & 0x3F;
    uint64_t bits = len << 3;
    ctx->count[0] += bits;
    if (ctx->count[0] < bits) ctx->count[1]++;
    // This is the upper word of the bit length: 2^29 bytes are 2^32 bits, so the low half of
    // count[0] is 0 and count[1] is 1. It relies on str_md5 passing all its data in one call.
    ctx->count[1] += len >> 29;
    uint64_t part = 64 - index, i = 0;
    if (len >= part) {
        memcpy(ctx->buffer + index, in, part);
        md5_transform(ctx->state, ctx->buffer);
        for (i = part; i + 63 < len; i += 64) md5_transform(ctx->state, in + i);
        // The buffered block is used up, so the remainder goes to the start of the buffer.
        index = 0;
    }
    memcpy(ctx->buffer + index, in + i, len - i);
}

}  // namespace

void str_md5(const void* data, int len, unsigned char out[16]) {
    static const unsigned char PADDING[64] = {0x80};
    Md5Ctx ctx;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.count[0] = ctx.count[1] = 0;
    // The guard also keeps a negative len from turning into a huge unsigned length.
    if (len > 0) md5_update(&ctx, (const unsigned char*)data, (uint64_t)len);

    // The low 32 bits of each count word: the standard 64-bit little-endian bit length.
    unsigned char bits[8];
    // Save the length before padding, because md5_update counts the padding bytes too.
    put_u32le(bits, (uint32_t)ctx.count[0]);
    put_u32le(bits + 4, (uint32_t)ctx.count[1]);
    uint64_t index = (ctx.count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, always by at least one byte: "abc" takes 53, 55 buffered bytes
    // take 1, and 56 take 64 and spill into another block.
    md5_update(&ctx, PADDING, index < 56 ? 56 - index : 120 - index);
    // These 8 bytes complete the block exactly, which triggers the last transform.
    md5_update(&ctx, bits, 8);
    // Only here are the upper halves of the state dropped.
    for (int i = 0; i < 4; i++) put_u32le(out + 4 * i, (uint32_t)ctx.state[i]);
    explicit_bzero(&ctx, sizeof ctx);  // the input may be a password
}
