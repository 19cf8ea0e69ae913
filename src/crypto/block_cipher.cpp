// block_cipher.cpp: the per-block keystream transform and the CRC-16 block checksum.
#include "crypto/block_cipher.h"

#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include <memory>

#include <openssl/evp.h>

#include "core/os_clock.h"
#include "crypto/encryptor.h"
#include "crypto/turing.h"

namespace {

constexpr int HEAD = 12;  // bytes left in clear
// The fixed letters and moduli of the per-block key text: part of the data-file format,
// never to change.
constexpr char KEY_BASE_LETTER = 'K';
constexpr int KEY_SPACE_MOD = 23;
constexpr int KEY_BLOCK_MOD = 32749;
constexpr int KEY_BLOCK_LETTER_MOD = 19;

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool transform(void* block, int length, int space, int blk_sn) {
    auto* b = static_cast<uint8_t*>(block);
    const char* key = nullptr;
    int key_len = 0;
    if (b[11] == 0 || !get_encryptor_key(b[11], &key, &key_len)) return false;
    if (length <= HEAD) return true;
    // Key text: the encryptor's key, a letter of the tablespace, the block number modulo a
    // fixed number, a letter of the block number, the checksum field, the tablespace id.
    char text[ENCRYPTOR_TEXT_MAX + 40];
    int n = snprintf(text, sizeof text, "%.*s%c%d%c%u%u", key_len, key,
                     char(KEY_BASE_LETTER + (uint32_t(space) % KEY_SPACE_MOD)), blk_sn % KEY_BLOCK_MOD,
                     char(KEY_BASE_LETTER + (uint32_t(blk_sn) % KEY_BLOCK_LETTER_MOD)), unsigned(get16(b + 8)),
                     unsigned(uint16_t(space)));
    if (n < 0 || n >= int(sizeof text)) n = int(sizeof text) - 1;  // only the first 32 bytes key the cipher
    auto st = std::make_unique<TuringState>();
    turing_key(st.get(), reinterpret_cast<const uint8_t*>(text), n);
    turing_IV(st.get(), nullptr, 0);
    // 25 keystream blocks cover an 8,192-byte block; larger blocks draw further blocks
    // from the same stream, so no byte of a block is ever written in clear.
    const int body = length - HEAD;
    uint8_t ks[TURING_BLOCK_BYTES];
    for (int done = 0; done < body; done += TURING_BLOCK_BYTES) {
        turing_gen(st.get(), ks);
        const int m = body - done < TURING_BLOCK_BYTES ? body - done : TURING_BLOCK_BYTES;
        uint8_t* p = b + HEAD + done;
        for (int i = 0; i < m; i++) {
            const uint8_t x = p[i], k = ks[i];
            if (x != 0 && x != k) p[i] = x ^ k;
        }
    }
    explicit_bzero(ks, sizeof ks);
    explicit_bzero(text, sizeof text);
    explicit_bzero(st.get(), sizeof(TuringState));
    return true;
}

struct Crc16Table {
    uint16_t t[256];
    Crc16Table() {
        for (int i = 0; i < 256; i++) {
            uint16_t c = uint16_t(i << 8);
            for (int j = 0; j < 8; j++) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
            t[i] = c;
        }
    }
};
const Crc16Table crc16;

uint16_t crc_run(uint16_t crc, const uint8_t* p, int n) {
    for (int i = 0; i < n; i++) crc = uint16_t((crc << 8) ^ crc16.t[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

// The CRC over the bytes the block's type covers; false for a header that cannot be right.
bool covered_crc(const uint8_t* b, int size, uint16_t* out) {
    const int type = b[10] & 0x7F;
    const int free_bytes = get16(b + 14), slots = get16(b + 16);
    if (type >= 1 && type <= 13) {
        const int slot_start = size - 4 * slots;
        const int data_end = slot_start - free_bytes;
        if (data_end < 24) return false;
        *out = crc_run(crc_run(0, b, data_end), b + slot_start, size - slot_start);
        return true;
    }
    if (type >= 14 && type <= 16) {
        const int entry = type == 14 ? 34 : 40;
        if (slots * entry != size - 24 - free_bytes) return false;
        *out = crc_run(0, b, size - free_bytes);
        return true;
    }
    *out = crc_run(0, b, size);
    return true;
}

}  // namespace

bool encrypt_blk(void* block, int length, int space, int blk_sn) { return transform(block, length, space, blk_sn); }

bool encrypt_run(int encryptor, uint64_t nonce, void* bytes, int length) {
    const char* key = nullptr;
    int key_len = 0;
    if (encryptor <= 0 || !get_encryptor_key(encryptor, &key, &key_len)) return false;
    if (length <= 0) return true;
    // Key material: SHA-256 over the key text and the nonce (8 bytes, little-endian).
    uint8_t text[ENCRYPTOR_TEXT_MAX + 8];
    memcpy(text, key, size_t(key_len));
    for (int i = 0; i < 8; i++) text[key_len + i] = uint8_t(nonce >> (8 * i));
    uint8_t digest[32];
    unsigned int dlen = 0;
    const bool hashed = EVP_Digest(text, size_t(key_len + 8), digest, &dlen, EVP_sha256(), nullptr) == 1 && dlen == 32;
    explicit_bzero(text, sizeof text);
    if (!hashed) return false;
    auto st = std::make_unique<TuringState>();
    turing_key(st.get(), digest, 32);
    turing_IV(st.get(), nullptr, 0);
    explicit_bzero(digest, sizeof digest);
    uint8_t ks[TURING_BLOCK_BYTES];
    auto* p = static_cast<uint8_t*>(bytes);
    for (int done = 0; done < length; done += TURING_BLOCK_BYTES) {
        turing_gen(st.get(), ks);
        const int m = length - done < TURING_BLOCK_BYTES ? length - done : TURING_BLOCK_BYTES;
        for (int i = 0; i < m; i++) p[done + i] ^= ks[i];
    }
    explicit_bzero(ks, sizeof ks);
    explicit_bzero(st.get(), sizeof(TuringState));
    return true;
}
bool decrypt_blk(void* block, int length, int space, int blk_sn) { return transform(block, length, space, blk_sn); }

uint64_t nonce_start() {
    uint64_t v = 0;
    if (getrandom(&v, sizeof v, 0) != ssize_t(sizeof v)) {
        struct timespec ts;
        wall_time(&ts);
        v = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
    }
    return v;
}

namespace {
uint64_t spill_salt() {
    static const uint64_t salt = nonce_start();
    return salt;
}

bool spill_run(void* block, int length, int space, int blk_sn) {
    const char* key = nullptr;
    int key_len = 0;
    if (!get_encryptor_key(ENCRYPTOR_SYS_ID, &key, &key_len)) return true;
    const uint64_t where = uint64_t(uint32_t(space)) << 32 | uint32_t(blk_sn);
    return encrypt_run(ENCRYPTOR_SYS_ID, spill_salt() ^ where, block, length);
}
}  // namespace

bool encrypt_spill_blk(void* block, int length, int space, int blk_sn) {
    return spill_run(block, length, space, blk_sn);
}

bool decrypt_spill_blk(void* block, int length, int space, int blk_sn) {
    const auto* p = static_cast<const uint8_t*>(block);
    int i = 0;
    while (i < length && p[i] == 0) i++;
    return i == length || spill_run(block, length, space, blk_sn);
}

void block_crc(void* block, int size) {
    auto* b = static_cast<uint8_t*>(block);
    put16(b + 8, 0);
    uint16_t crc = 0;
    // A header that cannot be right gets no meaningful sum; check_blk refuses it anyway.
    if (!covered_crc(b, size, &crc)) crc = 0;
    put16(b + 8, crc);
}

int check_blk(void* block, int size) {
    auto* b = static_cast<uint8_t*>(block);
    const uint16_t stored = get16(b + 8);
    put16(b + 8, 0);
    uint16_t crc = 0;
    if (!covered_crc(b, size, &crc)) return 0;
    return crc == stored ? 1 : 0;
}
