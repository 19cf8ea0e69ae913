// redo_seal.cpp: enciphered redo items. An item of a store with an encryptor (a row, an
// overflow piece, a large object's bytes) goes into the log inside an XEncItem, its bytes
// enciphered with that encryptor, so the log holds no clear copy of an encrypted table's
// values; recovery opens it and applies the item inside (format_redo.md "Enciphered items").
#include <string.h>

#include <atomic>
#include <memory>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "crypto/block_cipher.h"
#include "txn/redo/redo_record.h"

namespace {

constexpr int XENC_ENCRY_OFF = 2;
constexpr int XENC_NONCE_OFF = 8;
constexpr int XENC_LEN_OFF = 16;

}  // namespace

// Nonces count up from a random start, so no two items of this or an earlier run of the
// server share a keystream in practice.
uint64_t redo_nonce() {
    static std::atomic<uint64_t> next{nonce_start()};
    return next.fetch_add(1, std::memory_order_relaxed);
}

bool xitem_seal(const uint8_t* item, uint16_t len, int encryptor, uint64_t nonce, uint8_t* out) {
    if (encryptor <= 0 || encryptor > 255 || len < XITEM_HEAD_SIZE || len > XENC_INNER_MAX) return false;
    uint8_t* body = out + XENC_HEAD_SIZE;
    memcpy(body, item, len);
    put_u32le(body + XITEM_CHECK_OFF, 0);  // the carrier's check word covers the item
    if (!encrypt_run(encryptor, nonce, body, len)) return false;
    put_u16le(out, XC_ENC_ITEM);
    out[XENC_ENCRY_OFF] = uint8_t(encryptor);
    out[XENC_ENCRY_OFF + 1] = 0;
    put_u32le(out + XITEM_CHECK_OFF, 0);
    put_u64le(out + XENC_NONCE_OFF, nonce);
    put_u16le(out + XENC_LEN_OFF, len);
    put_u16le(out + XENC_LEN_OFF + 2, 0);
    return true;
}

bool xitem_open(const uint8_t* wrapped, uint32_t wlen, uint8_t* out, uint16_t* len) {
    if (wlen < uint32_t(XENC_HEAD_SIZE) || get_u16le(wrapped) != XC_ENC_ITEM) return false;
    const uint16_t n = get_u16le(wrapped + XENC_LEN_OFF);
    if (n < XITEM_HEAD_SIZE || n > XENC_INNER_MAX || uint32_t(XENC_HEAD_SIZE) + n > wlen) return false;
    memcpy(out, wrapped + XENC_HEAD_SIZE, n);
    if (!encrypt_run(wrapped[XENC_ENCRY_OFF], get_u64le(wrapped + XENC_NONCE_OFF), out, n)) return false;
    *len = n;
    return true;
}

uint64_t reg_redo_item_enc(void* item, uint16_t length, int encryptor) {
    if (encryptor == 0) return reg_redo_item(item, length);
    if (length < XITEM_HEAD_SIZE || length > XENC_INNER_MAX) om_raise2(ERR_LVL_SYSEX, ERR_BAD_PARAMETER);
    const uint16_t total = uint16_t(length + XENC_HEAD_SIZE);
    std::unique_ptr<uint8_t[]> w(new uint8_t[total]);
    if (!xitem_seal(static_cast<const uint8_t*>(item), length, encryptor, redo_nonce(), w.get()))
        om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_ID_NOT_FOUND, encryptor);
    return reg_redo_item(w.get(), total);
}
