// sm4.h: the SM4 block cipher (128-bit blocks and keys, 32 rounds; the published cipher,
// bit for bit) in ECB and CBC form over whole 16-byte blocks, and the context of an
// SM4-kind encryptor. Round keys are held one to a 64-bit word (low 32 bits significant).
// Every operation works in whole blocks: a length that is not a multiple of 16 is taken
// as rounded up, so buffers must hold whole blocks; a length of 0 or less does nothing.
// Design: crypto/README.md "SM4".
#pragma once
#include <stdint.h>

constexpr int SM4_BLOCK = 16;
constexpr int SM4_ROUNDS = 32;

// The kind context of an SM4-kind encryptor.
struct Sm4Ctx {
    uint8_t derived_key[16];
    uint64_t sk_enc[SM4_ROUNDS];  // encryption round keys
    uint64_t sk_dec[SM4_ROUNDS];  // the same keys in reverse order
};

// The whole 32-round cipher on one block with the given round keys (the encryption keys
// encipher, the decryption keys decipher). in and out may be the same.
void sm4_one_round(const uint64_t sk[SM4_ROUNDS], const uint8_t in[16], uint8_t out[16]);
// Both schedules of the context from the key.
void sm4_set_key(Sm4Ctx* ctx, const uint8_t key[16]);
// The schedule applied to each block; mode plays no part (the caller picks the schedule).
void sm4_crypt_ecb(const uint64_t sk[SM4_ROUNDS], int mode, int length, const uint8_t* in, uint8_t* out);
// CBC in place with the context's encryption / decryption schedule; iv is not changed.
void sm4_encrypt(const Sm4Ctx* ctx, const uint8_t iv[16], uint8_t* buffer, int length);
void sm4_decrypt(const Sm4Ctx* ctx, const uint8_t iv[16], uint8_t* buffer, int length);
// CBC: mode 1 enciphers (out = E(in XOR iv)), any other mode deciphers (out = D(in) XOR
// iv); iv is left holding the last ciphertext block. in and out may be the same.
void sm4_crypt_cbc(const Sm4Ctx* ctx, int mode, int length, uint8_t iv[16], const uint8_t* in, uint8_t* out);
