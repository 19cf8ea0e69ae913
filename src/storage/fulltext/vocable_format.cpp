// vocable_format.cpp: the only code that touches the bytes of a vocable file: the encoder
// the compiler writes with and the decoder the loader reads with. The decoder checks every
// count, length and head number against the image before anything is allocated, since the
// splitters index heads and edges with the stored numbers. Format: format_vocable.md.
#include <string.h>

#include "core/byte_order.h"
#include "core/base/memctx.h"
#include "storage/fulltext/vocable.h"
#include "storage/fulltext/vocable_int.h"

namespace {

const char WORDS_TITLE[] = "Vocables";
const char TAG_TITLE[] = "MB";
const char TRIE_TITLE[] = "Jump Table";
constexpr size_t MAGIC_LEN = sizeof VOC_MAGIC - 1;

size_t tagged_size(const char* s) { return 5 + strlen(s); }

uint8_t* put_tagged(uint8_t* p, const char* s) {
    uint32_t n = uint32_t(strlen(s));
    *p++ = 'S';
    put_u32le(p, n);
    memcpy(p + 4, s, n);
    return p + 4 + n;
}

uint8_t* put_i32(uint8_t* p, int32_t v) {
    put_u32le(p, uint32_t(v));
    return p + 4;
}

// Bounded reader over the image: every take checks the bytes left first.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    size_t left() const { return size_t(end - p); }
    bool i32(int32_t* v) {
        if (left() < 4) return false;
        *v = int32_t(get_u32le(p));
        p += 4;
        return true;
    }
    // A tagged string whose bytes are skipped. A first byte other than 'S' is no tagged
    // string: it is left unread and nothing is skipped.
    bool skip_tagged() {
        if (left() < 1 || *p != 'S') return true;
        if (left() < 5) return false;
        int32_t n = int32_t(get_u32le(p + 1));
        if (n < 0 || size_t(n) > left() - 5) return false;
        p += 5 + size_t(n);
        return true;
    }
};

}  // namespace

int voc_word_cmp(const Vocable& a, const Vocable& b) {
    int n = a.length < b.length ? a.length : b.length;
    int c = memcmp(a.text, b.text, size_t(n));
    if (c) return c;
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

size_t voc_encoded_size(const VocSource& s) {
    return tagged_size(VOC_MAGIC) + tagged_size(WORDS_TITLE) + tagged_size(TAG_TITLE) + 8 + size_t(s.text_size) +
           2 * size_t(s.word_count) + tagged_size(TRIE_TITLE) + 4 + 4 * size_t(s.edge_count) + 4 +
           8 * size_t(s.head_count);
}

void voc_encode(const VocSource& s, uint8_t* p) {
    p = put_tagged(p, VOC_MAGIC);
    p = put_tagged(p, WORDS_TITLE);
    p = put_tagged(p, TAG_TITLE);
    p = put_i32(p, s.word_count);
    p = put_i32(p, int32_t(s.text_size));
    for (int i = 0; i < s.word_count; i++) {
        memcpy(p, s.words[i].text, size_t(s.words[i].length));
        p += s.words[i].length;
    }
    for (int i = 0; i < s.word_count; i++) {
        put_u16le(p, uint16_t(s.words[i].length));
        p += 2;
    }
    p = put_tagged(p, TRIE_TITLE);
    p = put_i32(p, s.edge_count);
    for (int i = 0; i < s.edge_count; i++) {
        put_u32le(p, s.edges[i]);
        p += 4;
    }
    p = put_i32(p, s.head_count);
    for (int i = 0; i < s.head_count; i++) {
        p = put_i32(p, s.head_word[i]);
        p = put_i32(p, s.head_edges[i]);
    }
}

VocableTable* voc_decode(const uint8_t* image, size_t size, const char* name) {
    Reader r{image, image + size};
    // The magic: 'S', its count, its bytes.
    if (r.left() < 5 + MAGIC_LEN || r.p[0] != 'S' || get_u32le(r.p + 1) != MAGIC_LEN ||
        memcmp(r.p + 5, VOC_MAGIC, MAGIC_LEN) != 0)
        return nullptr;
    r.p += 5 + MAGIC_LEN;
    if (!r.skip_tagged() || !r.skip_tagged()) return nullptr;
    int32_t w, t;
    if (!r.i32(&w) || !r.i32(&t) || w < 0 || t < 0) return nullptr;
    if (size_t(t) > r.left()) return nullptr;
    const uint8_t* text = r.p;
    r.p += t;
    if (size_t(w) > r.left() / 2) return nullptr;
    const uint8_t* lens = r.p;
    r.p += 2 * size_t(w);
    int64_t sum = 0;
    for (int32_t i = 0; i < w; i++) {
        int16_t l = int16_t(get_u16le(lens + 2 * i));
        if (l <= 0) return nullptr;
        sum += l;
    }
    if (sum != t) return nullptr;
    if (!r.skip_tagged()) return nullptr;
    int32_t e;
    if (!r.i32(&e) || e < 0 || size_t(e) > r.left() / 4) return nullptr;
    const uint8_t* edges = r.p;
    r.p += 4 * size_t(e);
    int32_t h;
    if (!r.i32(&h) || h < 1 || size_t(h) > r.left() / 8) return nullptr;
    const uint8_t* heads = r.p;
    // Heads: word index in range, edge counts summing to E; edges: targets in range and
    // strictly ascending bytes within a head (the splitters search them in order).
    int64_t edge_sum = 0;
    for (int32_t i = 0; i < h; i++) {
        int32_t word = int32_t(get_u32le(heads + 8 * size_t(i)));
        int32_t n = int32_t(get_u32le(heads + 8 * size_t(i) + 4));
        if (word < -1 || word >= w || n < 0 || n > 256 || edge_sum + n > e) return nullptr;
        for (int32_t k = 0; k < n; k++) {
            uint32_t ed = get_u32le(edges + 4 * size_t(edge_sum + k));
            if (voc_edge_head(ed) >= h) return nullptr;
            if (k > 0 && voc_edge_byte(ed) <= voc_edge_byte(get_u32le(edges + 4 * size_t(edge_sum + k - 1))))
                return nullptr;
        }
        edge_sum += n;
    }
    if (edge_sum != e) return nullptr;

    // Valid: copy it out into the catalog memory.
    VocableTable* tab = static_cast<VocableTable*>(mc_alloc0(cata_mem, sizeof(VocableTable)));
    size_t nl = strlen(name);
    tab->name = static_cast<char*>(mc_alloc(cata_mem, nl + 1));
    memcpy(tab->name, name, nl + 1);
    tab->word_count = w;
    tab->text = static_cast<char*>(mc_alloc(cata_mem, size_t(t) + 2));
    memcpy(tab->text, text, size_t(t));
    tab->text[t] = tab->text[t + 1] = 0;
    tab->words = static_cast<VocWord*>(mc_alloc0(cata_mem, sizeof(VocWord) * (size_t(w) + 1)));
    int64_t at = 0;
    for (int32_t i = 0; i < w; i++) {
        int32_t l = int16_t(get_u16le(lens + 2 * i));
        tab->words[i] = {tab->text + at, l};
        at += l;
    }
    tab->head_count = h;
    tab->heads = static_cast<VocHead*>(mc_alloc(cata_mem, sizeof(VocHead) * size_t(h)));
    int32_t first = 0;
    for (int32_t i = 0; i < h; i++) {
        VocHead& hd = tab->heads[i];
        hd.word = int32_t(get_u32le(heads + 8 * size_t(i)));
        hd.edge_count = int32_t(get_u32le(heads + 8 * size_t(i) + 4));
        hd.first_edge = first;
        first += hd.edge_count;
    }
    tab->edge_count = e;
    tab->edges = static_cast<uint32_t*>(mc_alloc(cata_mem, sizeof(uint32_t) * (size_t(e) + 1)));
    for (int32_t i = 0; i < e; i++) tab->edges[i] = get_u32le(edges + 4 * size_t(i));
    return tab;
}
