// bldin_crypt.cpp: AES encryption and decryption of a binary value under a caller's key,
// initialisation vector and mode word (algorithm bits 0-7, chaining 8-11, padding 12-15).
// A vector shorter than 16 bytes counts as 16 zero bytes; ECB uses none. The key copy and
// the schedule are wiped before the routine returns.
#include <string.h>

#include <openssl/crypto.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "crypto/aes_modes.h"
#include "pl/bldin/bldin_int.h"

namespace {

constexpr int ALG_AES_BY_KEY = 4, ALG_AES128 = 6, ALG_AES192 = 7, ALG_AES256 = 8;
constexpr uint32_t KEY_AREA = 32;

// Wipes the key material however the routine ends.
struct KeyArea {
    uint8_t key[KEY_AREA] = {};
    AES_KEY schedule{};
    ~KeyArea() {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(&schedule, sizeof schedule);
    }
};

int key_bits(int alg, uint32_t key_len) {
    switch (alg) {
    case ALG_AES128: return 128;
    case ALG_AES192: return 192;
    case ALG_AES256: return 256;
    case ALG_AES_BY_KEY:
        if (key_len <= 16) return 128;
        if (key_len <= 24) return 192;
        if (key_len <= 32) return 256;
        break;
    default: break;
    }
    om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    return 0;
}

void aes_call(OMVar* args, OMVar* result, bool encrypt) {
    const OMVar *data = &args[0], *mode_arg = &args[1], *key = &args[2], *iv_arg = &args[3];
    if (arg_null(data)) return;
    const uint32_t len = arg_len(data);
    if (len == 0) {
        var_set_bytes(result, nullptr, 0);
        return;
    }
    if (arg_null(mode_arg) || arg_null(key) || arg_len(key) == 0) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    KeyArea k;
    const uint32_t key_len = arg_len(key);
    memcpy(k.key, arg_bytes(key), key_len < KEY_AREA ? key_len : KEY_AREA);
    uint8_t iv[AES_BLOCK_BYTES] = {};
    if (!arg_null(iv_arg) && arg_len(iv_arg) >= AES_BLOCK_BYTES) memcpy(iv, arg_bytes(iv_arg), AES_BLOCK_BYTES);
    auto* out = static_cast<uint8_t*>(var_reserve(result, len + AES_BLOCK_BYTES));
    const int mode = arg_i4(mode_arg);
    const int chaining = mode & 0xF00, padding = mode & 0xF000;
    if (chaining == 0 || padding == 0) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    const int bits = key_bits(mode & 0xFF, key_len);
    // CFB and OFB run the forward cipher in both directions
    const bool decipher_schedule = !encrypt && (mode & 0xD00) == AES_MODE_CBC;
    if (om_aes_set_key(k.key, bits, decipher_schedule, &k.schedule) < 0) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    const size_t n = om_aes_encrypt(arg_bytes(data), out, len, &k.schedule, iv, encrypt ? 1 : 0, chaining, padding);
    result->val.ptr = out;
    result->len_word = (result->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | VAR_INDIRECT | uint32_t(n);
}

}  // namespace

void bldin_enctypt1(OMVar* args, OMVar* result) { aes_call(args, result, true); }
void bldin_dectypt1(OMVar* args, OMVar* result) { aes_call(args, result, false); }
