// sort_image.cpp: order-preserving 64-bit images of a text's first characters under a
// collation, for sorts that compare images before whole texts. An image may only tie
// where the texts differ, never order them against strnncollsp.
#include <atomic>

#include "types/charset/charset_int.h"

namespace {

// The byte images: the first 16 bytes, each through the weight table (none: the byte),
// padded with 0x20 as padded_cmp compares a longer text's rest against spaces. With a
// table that holds only when every byte weighs on the same side of 0x20 as the byte.
bool simple_table_ok(const uint8_t* w) {
    for (int c = 0; c < 256; c++)
        if ((w[c] > 0x20) != (c > 0x20) || (w[c] == 0x20) != (c == 0x20)) return false;
    return true;
}

void byte_image(const uint8_t* w, const uint8_t* p, int len, uint8_t pad, uint64_t out[2]) {
    uint8_t img[CS_SORT_IMAGE_BYTES];
    for (int i = 0; i < CS_SORT_IMAGE_BYTES; i++) img[i] = i < len ? (w ? w[p[i]] : p[i]) : pad;
    cs_pack_image(img, out);
}

// Per charset position: 0 not yet known, 1 images, -1 none. Working it out twice is harmless.
std::atomic<int8_t> usable[SYS_CHARSET_COUNT + 2];

bool usable_for(const CharSet* cs) {
    const uint32_t pos = cs->position;
    if (pos < 1 || pos > SYS_CHARSET_COUNT) return false;
    int8_t u = usable[pos].load(std::memory_order_relaxed);
    if (u) return u > 0;
    const CollationOps* c = cs->coll;
    bool ok = false;
    if (c->strnncollsp == om_strnncollsp_8bit_bin || c->strnncollsp == om_strnncollsp_mb_bin ||
        c->strnncollsp == om_strnncollsp_binary)
        ok = true;
    else if (c->strnncollsp == om_strnncollsp_simple) ok = cs->sort_order && simple_table_ok(cs->sort_order);
    else if (c->strnncollsp == om_strnncollsp_utf8) ok = cs->caseinfo && cs->caseinfo[0] && om_sort_image_utf8_ok(cs);
    usable[pos].store(ok ? 1 : -1, std::memory_order_relaxed);
    return ok;
}

}  // namespace

bool cs_sort_image_usable(const CharSet* cs) { return cs && usable_for(cs); }

bool cs_sort_image(const CharSet* cs, const char* text, int len, uint64_t out[2]) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    auto f = cs->coll->strnncollsp;
    if (f == om_strnncollsp_utf8) return om_sort_image_utf8(cs, text, len, out);
    if (f == om_strnncollsp_simple) byte_image(cs->sort_order, p, len, 0x20, out);
    else if (f == om_strnncollsp_binary) byte_image(nullptr, p, len, 0, out);  // unpadded: the shorter is less
    else byte_image(nullptr, p, len, 0x20, out);
    return true;
}
