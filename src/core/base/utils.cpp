// utils.cpp: the small helpers of utils.h. base64 and the CRC-16 are stored formats:
// their results must never change. Decode buffers are sized for unpadded input too.
#include "core/base/utils.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "core/session.h"
#include "core/base/text_conv.h"
#include "core/base/thd_trans.h"

namespace {

// Writes the digits of magnitude (already non-negative, as unsigned) and a sign.
int unsigned_to_text(uint64_t mag, bool negative, char* buf) {
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + mag % 10);
        mag /= 10;
    } while (mag);
    int o = 0;
    if (negative) buf[o++] = '-';
    while (n) buf[o++] = tmp[--n];
    buf[o] = 0;
    return o;
}

}  // namespace

int i4toa(int32_t value, char* buf) {
    // The magnitude is taken in unsigned arithmetic, so INT32_MIN needs no special case.
    uint32_t mag = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    return unsigned_to_text(mag, value < 0, buf);
}

int i8toa(int64_t value, char* buf) {
    uint64_t mag = value < 0 ? 0u - (uint64_t)value : (uint64_t)value;
    return unsigned_to_text(mag, value < 0, buf);
}

namespace {

inline signed char ascii_upper(signed char c) { return (c >= 'a' && c <= 'z') ? (signed char)(c - 32) : c; }

// Bytes compare as signed characters, so a non-ASCII byte is below the NUL: the end of
// either text is therefore checked first, making a prefix the smaller text.
template <bool FOLD>
int ascii_compare(const char* a, const char* b) {
    for (size_t i = 0;; i++) {
        if (!a[i] || !b[i]) return (!a[i] && !b[i]) ? 0 : (!a[i] ? -1 : 1);
        signed char x = (signed char)a[i], y = (signed char)b[i];
        if (FOLD) {
            x = ascii_upper(x);
            y = ascii_upper(y);
        }
        if (x != y) return x < y ? -1 : 1;
    }
}

}  // namespace

int astricmp(const char* a, const char* b) { return ascii_compare<true>(a, b); }
int astrcmp(const char* a, const char* b) { return ascii_compare<false>(a, b); }

int64_t get_sys_time() {
    struct timespec ts;
    wall_time(&ts);
    return ((int64_t)ts.tv_sec + g_sys_timez) * 1000000 + ts.tv_nsec / 1000;
}

int64_t mono_ms() {
    struct timespec ts;
    mono_time(&ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms) { sleep_us(int64_t(ms) * 1000); }

void FreeAllRs(Thd* thd) {
    // The held-resource stack is the calling thread's own; only its thread may empty it.
    SV_ASSERT(thd == _curr_thd);
    if (thd != _curr_thd) om_raise(ERR_LVL_SYSEX, SV_INTERNAL_ERRNO, __FILE__, __LINE__);
    thd_release_held();
}

void bind_trans(TransCtl* trans) {
    Thd* thd = _curr_thd;
    if (thd->trans == trans) return;
    if (thd->trans) {
        thd_trans_ops->unlink_thd(thd->trans, thd);
        thd->trans = nullptr;
    }
    if (trans) thd_trans_ops->link_thd(trans, thd);
    thd->trans = trans;
}

CharSet* get_db_charset(int db_id) { return text_conv_ops->db_charset(db_id); }

void send_import_err_info(DBC* session, const char* text, int length2, const void* data2) {
    CharSet* to = session->client_charset;
    CharSet* from = text_utf8_charset();
    const char* out = text;
    int len = (int)strlen(text);
    char* conv = nullptr;
    if (from && to && !text_same_charset(from, to)) {
        conv = text_convert(from, to, text, len, nullptr, 0, &len);
        out = conv;
    }
    if (length2 < 0) length2 = 0;
    uint32_t total = (uint32_t)len + 1 + (uint32_t)length2;
    dbc_send(session, "W", 1);
    dbc_send_u32be(session, total);
    dbc_send(session, out, len);
    dbc_send(session, "", 1);
    if (length2 > 0) dbc_send(session, data2, length2);
    session->ops->flush(session);
    if (conv) mc_free(conv);
}

void send_import_err_info(DBC* session, const char* text) { send_import_err_info(session, text, 0, nullptr); }

// ---------------------------------------------------------------- base64
namespace {

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes into out; *group gets the characters of the last, unfinished group when
// decoding stopped at "=" (-1 when the text simply ended). Returns the byte count.
int b64_decode_into(const char* text, uint8_t* out, int* group_at_pad) {
    uint32_t acc = 0;
    int k = 0;  // characters of the current group
    int n = 0;
    *group_at_pad = -1;
    for (const char* p = text; *p; p++) {
        if (*p == '=') {
            *group_at_pad = k;
            break;
        }
        int v = b64_value((unsigned char)*p);
        if (v < 0) continue;  // line breaks and other noise
        acc = acc << 6 | (uint32_t)v;
        if (++k == 4) {
            out[n++] = (uint8_t)(acc >> 16);
            out[n++] = (uint8_t)(acc >> 8);
            out[n++] = (uint8_t)acc;
            acc = 0;
            k = 0;
        }
    }
    // A partial group gives its whole bytes; the bits left over are dropped.
    if (k == 2) {
        out[n++] = (uint8_t)(acc >> 4);
    } else if (k == 3) {
        out[n++] = (uint8_t)(acc >> 10);
        out[n++] = (uint8_t)(acc >> 2);
    }
    return n;
}

}  // namespace

int base64_encode(const void* data, int length, char* buf) {
    const uint8_t* d = static_cast<const uint8_t*>(data);
    int o = 0;
    int i = 0;
    for (; i + 2 < length; i += 3) {
        uint32_t v = (uint32_t)d[i] << 16 | (uint32_t)d[i + 1] << 8 | d[i + 2];
        buf[o++] = B64[v >> 18];
        buf[o++] = B64[v >> 12 & 63];
        buf[o++] = B64[v >> 6 & 63];
        buf[o++] = B64[v & 63];
    }
    if (length - i == 1) {
        uint32_t v = (uint32_t)d[i] << 16;
        buf[o++] = B64[v >> 18];
        buf[o++] = B64[v >> 12 & 63];
        buf[o++] = '=';
        buf[o++] = '=';
    } else if (length - i == 2) {
        uint32_t v = (uint32_t)d[i] << 16 | (uint32_t)d[i + 1] << 8;
        buf[o++] = B64[v >> 18];
        buf[o++] = B64[v >> 12 & 63];
        buf[o++] = B64[v >> 6 & 63];
        buf[o++] = '=';
    }
    buf[o] = 0;
    return o;
}

char* base64_encode(const void* data, int length, int* out_len) {
    if (length < 0) length = 0;
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), 4 * ((size_t)length / 3) + 5));
    int n = base64_encode(data, length, buf);
    if (out_len) *out_len = n;
    return buf;
}

uint8_t* base64_decode(const char* text, int length, int* out_len) {
    // Room for unpadded input too: "QQ" or "QUI" would overflow 3 x (length / 4) + 1.
    auto* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), base64_decode_room(length)));
    int group;
    int n = b64_decode_into(text, buf, &group);
    if (group == 0 || group == 1) {  // "=" where no byte can end
        mc_free(buf);
        if (out_len) *out_len = 0;
        return nullptr;
    }
    buf[n] = 0;
    if (out_len) *out_len = n;
    return buf;
}

int base64_decode(const char* text, int length, uint8_t* buf) {
    int group;
    return b64_decode_into(text, buf, &group);
}

// ---------------------------------------------------------------- CRC-16/XMODEM
namespace {

struct CrcTable {
    uint16_t t[256];
    constexpr CrcTable() : t() {
        for (int i = 0; i < 256; i++) {
            uint16_t c = (uint16_t)(i << 8);
            for (int b = 0; b < 8; b++) c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            t[i] = c;
        }
    }
};
constexpr CrcTable CRC_TABLE;

}  // namespace

const uint16_t crctttab[256] = {
#define R(i) CRC_TABLE.t[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

uint32_t crc(const void* data, int length) {
    if (length <= 0) return 0;
    const uint8_t* d = static_cast<const uint8_t*>(data);
    uint32_t acc = 0;
    for (int i = 0; i < length; i++) acc = (acc << 8) ^ crctttab[((acc >> 8) & 255) ^ d[i]];
    return acc & 0xFFFF;
}

// ---------------------------------------------------------------- lexer
void* load_lexer(const char* path) { return nullptr; }
void free_lexer(void* lexer) {}

int utf8_complete(const char* s, int len) {
    int i = len;
    while (i > 0 && len - i < 3 && ((unsigned char)s[i - 1] & 0xC0) == 0x80) i--;
    if (i == 0) return len;
    unsigned char lead = (unsigned char)s[i - 1];
    if (lead < 0xC0) return len;  // ASCII, or a stray continuation byte kept as it is
    int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return len - (i - 1) < need ? i - 1 : len;
}

int utf8_cut_to(const char* s, int len, int max) {
    if (len <= max) return len;
    int i = max;
    while (i > 0 && ((unsigned char)s[i] & 0xC0) == 0x80) i--;  // s[i] would start the next character
    return i;
}
