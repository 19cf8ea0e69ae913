// aes_modes.cpp: the mode dispatch, the final partial block and the padding schemes over
// OpenSSL's AES. The low-level AES_* calls are deprecated in OpenSSL 3 but exported and
// needed for the chaining calls; this is the one file that calls them.
// Design: crypto/README.md "AES modes and padding".
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "crypto/aes_modes.h"

#include <cstring>

#include <openssl/modes.h>

namespace {

void encrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
    AES_encrypt(in, out, static_cast<const AES_KEY*>(key));
}

void decrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
    AES_decrypt(in, out, static_cast<const AES_KEY*>(key));
}

// The shared frame of every mode: whole blocks by process(in, out, bytes), then the final
// block or the padding removal.
template <class Process>
size_t run_padded(const uint8_t* in, uint8_t* out, size_t length, int enc, int padding, Process process) {
    size_t whole = length & ~size_t(AES_BLOCK_BYTES - 1);
    if (enc) {
        uint8_t work[AES_BLOCK_BYTES] = {};
        int tail = int(length - whole);
        if (tail) memcpy(work, in + whole, size_t(tail));  // before out, which may alias in, is written
        if (whole) process(in, out, whole);
        if (AES_pad_data(work, tail, padding) == 0) return whole;
        process(work, out + whole, AES_BLOCK_BYTES);
        return whole + AES_BLOCK_BYTES;
    }
    // Fewer than 16 bytes hold no block whose padding could be read: nothing comes out.
    if (whole == 0) return 0;
    process(in, out, whole);
    return whole - size_t(AES_unpad_data(out + whole - AES_BLOCK_BYTES, padding));
}

}  // namespace

int om_aes_set_key(const uint8_t* key, int bits, bool for_decipher, AES_KEY* schedule) {
    if (bits != 128 && bits != 192 && bits != 256) return -1;
    return for_decipher ? AES_set_decrypt_key(key, bits, schedule) : AES_set_encrypt_key(key, bits, schedule);
}

int AES_pad_data(uint8_t* block, int tail_bytes, int padding) {
    int k = AES_BLOCK_BYTES - tail_bytes;
    switch (padding) {
    case AES_PAD_PKCS7: memset(block + tail_bytes, k, size_t(k)); return k;
    case AES_PAD_ZERO:
    case AES_PAD_ZERO2:
        if (tail_bytes == 0) return 0;
        memset(block + tail_bytes, 0, size_t(k));
        return k;
    case AES_PAD_FF:
        memset(block + tail_bytes, 0xFF, size_t(k - 1));
        block[AES_BLOCK_BYTES - 1] = uint8_t(k);
        return k;
    default: return 0;
    }
}

int AES_unpad_data(uint8_t* last_block, int padding) {
    int k = 0;
    switch (padding) {
    case AES_PAD_PKCS7:
    case AES_PAD_FF:
        k = last_block[AES_BLOCK_BYTES - 1];
        if (k > AES_BLOCK_BYTES) k = 0;
        break;
    case AES_PAD_ZERO:
    case AES_PAD_ZERO2:
        while (k < AES_BLOCK_BYTES - 1 && last_block[AES_BLOCK_BYTES - 1 - k] == 0) ++k;
        break;
    default: return 0;
    }
    memset(last_block + AES_BLOCK_BYTES - k, 0, size_t(k));
    return k;
}

// The per-mode operations behind om_aes_encrypt, with its padding and result rules. The CFB
// and OFB ones carry OpenSSL's position counter within the IV block (num, 0 to 15).
static size_t om_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, uint8_t* iv, int enc,
                             int padding) {
    return run_padded(in, out, length, enc, padding, [&](const uint8_t* src, uint8_t* dst, size_t n) {
        if (enc) CRYPTO_cbc128_encrypt(src, dst, n, key, iv, encrypt_block);
        else CRYPTO_cbc128_decrypt(src, dst, n, key, iv, decrypt_block);
    });
}

static size_t om_cfb128_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, uint8_t* iv,
                                int* num, int enc, int padding) {
    return run_padded(in, out, length, enc, padding, [&](const uint8_t* src, uint8_t* dst, size_t n) {
        for (size_t at = 0; at < n; at += AES_BLOCK_BYTES)
            CRYPTO_cfb128_encrypt(src + at, dst + at, AES_BLOCK_BYTES, key, iv, num, enc, encrypt_block);
    });
}

static size_t om_ecb_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, int enc, int padding) {
    return run_padded(in, out, length, enc, padding, [&](const uint8_t* src, uint8_t* dst, size_t n) {
        for (size_t at = 0; at < n; at += AES_BLOCK_BYTES) {
            if (enc) AES_encrypt(src + at, dst + at, key);
            else AES_decrypt(src + at, dst + at, key);
        }
    });
}

static size_t om_ofb128_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, uint8_t* iv,
                                int* num, int enc, int padding) {
    return run_padded(in, out, length, enc, padding, [&](const uint8_t* src, uint8_t* dst, size_t n) {
        for (size_t at = 0; at < n; at += AES_BLOCK_BYTES)
            CRYPTO_ofb128_encrypt(src + at, dst + at, AES_BLOCK_BYTES, key, iv, num, encrypt_block);
    });
}

size_t om_aes_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, uint8_t* iv, int enc,
                      int mode, int padding) {
    int num = 0;  // the streaming modes' position counter starts afresh on every call
    switch (mode) {
    case AES_MODE_CBC: return om_cbc_encrypt(in, out, length, key, iv, enc, padding);
    case AES_MODE_CFB128: return om_cfb128_encrypt(in, out, length, key, iv, &num, enc, padding);
    case AES_MODE_ECB: return om_ecb_encrypt(in, out, length, key, enc, padding);
    case AES_MODE_OFB128: return om_ofb128_encrypt(in, out, length, key, iv, &num, enc, padding);
    default: return 0;
    }
}

void om_cfb1_encrypt(const uint8_t* in, uint8_t* out, size_t length_bits, const AES_KEY* key, uint8_t* iv, int* num,
                     int enc) {
    CRYPTO_cfb128_1_encrypt(in, out, length_bits, key, iv, num, enc, encrypt_block);
}

void om_cfb8_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, uint8_t* iv, int* num,
                     int enc) {
    CRYPTO_cfb128_8_encrypt(in, out, length, key, iv, num, enc, encrypt_block);
}
