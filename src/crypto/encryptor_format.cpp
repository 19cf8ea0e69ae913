// encryptor_format.cpp: the plain image of "SARVIK.ENC" (the file XOR is applied by the
// caller). Decoding never reads past the image's end and accepts only a dense registry,
// since a lost or shifted entry would leave enciphered data unreadable.
#include <string.h>

#include "core/byte_order.h"
#include "crypto/encryptor.h"
#include "crypto/encryptor_int.h"

// Measures the image first and then fills it, so both passes must count the same bytes: one entry
// with a 3-byte name and a 5-byte key takes 4 + 8 + 3 + 5 = 20. Slots 1 to count must be filled,
// since their text pointers are copied from unchecked.
std::vector<uint8_t> encryptor_image_encode(const EncryptorEntry* slots, int count) {
    size_t n = ENCRYPTOR_IMAGE_HEAD;
    for (int id = 1; id <= count; id++) n += ENCRYPTOR_ENTRY_FIXED + slots[id].name_len + slots[id].key_len;
    std::vector<uint8_t> img(n);
    uint8_t* p = img.data();
    put_u16le(p, uint16_t(count));
    p[2] = '\r';
    p[3] = '\n';
    p += ENCRYPTOR_IMAGE_HEAD;
    for (int id = 1; id <= count; id++) {
        const EncryptorEntry& e = slots[id];
        put_u16le(p, uint16_t(id));
        put_u16le(p + 2, e.name_len);
        memcpy(p + 4, e.name, e.name_len);
        p += 4 + e.name_len;
        put_u16le(p, e.key_len);
        memcpy(p + 2, e.key, e.key_len);
        p += 2 + e.key_len;
        p[0] = '\r';
        p[1] = '\n';
        p += 2;
    }
    return img;
}

namespace {
bool is_crlf(const uint8_t* p) { return p[0] == '\r' && p[1] == '\n'; }
bool text_len_ok(int n) { return n >= 1 && n <= ENCRYPTOR_TEXT_MAX; }
}  // namespace

bool encryptor_image_decode(const uint8_t* img, size_t len, std::vector<EncryptorImageEntry>* out) {
    out->clear();
    if (len < ENCRYPTOR_IMAGE_HEAD || !is_crlf(img + 2)) return false;
    int count = get_u16le(img);
    if (count < 1 || count > ENCRYPTOR_MAX_ID) return false;
    size_t at = ENCRYPTOR_IMAGE_HEAD;
    for (int want = 1; want <= count; want++) {
        EncryptorImageEntry e{};
        // The offset never passes len, because each advance follows a check that covers it, so
        // this unsigned subtraction cannot wrap to a huge remainder.
        if (len - at < 4) return false;
        e.id = get_u16le(img + at);
        e.name_len = get_u16le(img + at + 2);
        if (e.id != want || !text_len_ok(e.name_len)) return false;
        at += 4;
        // The extra 2 bytes are the key length word, read right after the name.
        if (len - at < size_t(e.name_len) + 2) return false;
        e.name = img + at;
        at += size_t(e.name_len);
        e.key_len = get_u16le(img + at);
        if (!text_len_ok(e.key_len)) return false;
        at += 2;
        // Here the extra 2 cover the closing CR LF, which is_crlf reads without a bound of its
        // own.
        if (len - at < size_t(e.key_len) + 2) return false;
        e.key = img + at;
        at += size_t(e.key_len);
        if (!is_crlf(img + at)) return false;
        at += 2;
        // Lookup by name stops at the lowest matching id, so it could never reach a second entry
        // of the same name.
        for (const EncryptorImageEntry& o : *out)
            if (o.name_len == e.name_len && memcmp(o.name, e.name, size_t(e.name_len)) == 0) return false;
        out->push_back(e);
    }
    // A one-entry image whose entry ends at 20 is refused if it is 21 bytes long.
    return at == len;
}
