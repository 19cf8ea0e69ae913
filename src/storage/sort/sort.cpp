// sort.cpp: the external sort: work memory, the in-memory quicksort over item pointers,
// runs spilled to a spill file, pairwise merges between two spill files, reading back.
#include "storage/sort/sort.h"

#include <string.h>

#include <algorithm>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "storage/block/row.h"
#include "storage/sort/vfile.h"
#include "types/text/varchar.h"

namespace {

constexpr int32_t MAX_MEM_ITEMS = 1073741823;  // 2^30 - 1 items in memory at most

uint32_t kind_of(const Sort* s) { return s->kind & SORT_KIND_MASK; }
bool spilled(const Sort* s) { return (s->kind & SORT_SPILLED) != 0; }

// Item forms. In memory a kind-1 item is its u16 length (machine order) and its bytes, a
// kind-2 item the packed row. On a spill file every item is a u16 length and its bytes.
int srow_len(const uint8_t* row) { return vf_srow_len(reinterpret_cast<const SRow*>(row)); }
int item_len(const Sort* s, const uint8_t* item) {
    return kind_of(s) == SORT_KIND_DATA ? get_u16le(item) : srow_len(item);
}
// The memory form of an item framed as on a spill file.
const uint8_t* item_of_framed(const Sort* s, const uint8_t* framed) {
    return kind_of(s) == SORT_KIND_DATA ? framed : framed + 2;
}

// Column i of a packed row: false when NULL (or beyond the row's columns).
bool srow_col(const uint8_t* row, int i, const uint8_t** data, int* len) {
    int count = (row[0] >> 6) | (row[1] << 2);
    if (i < 0 || i >= count) return false;
    const uint8_t* bmp = row + 2;
    if (bmp[i >> 3] & (1u << (i & 7))) return false;
    int nb = (count + 7) / 8;
    const uint8_t* ent = bmp + nb;
    bool wide = row[0] & SROW_WIDE;
    auto entry = [&](int k) { return wide ? int(get_u16be(ent + 2 * k)) : int(ent[k]); };
    int H = 2 + nb + count * (wide ? 2 : 1);
    int D = entry(0);
    int start = i == 0 ? 0 : entry(i);
    int end = i + 1 < count ? entry(i + 1) : D;
    *data = row + H + start;
    *len = end - start;
    return true;
}

int compare_items(const Sort* s, const uint8_t* a, const uint8_t* b) {
    const CmpItem* k = s->keys;
    if (kind_of(s) == SORT_KIND_DATA) return k->cmp(a + 2, get_u16le(a), b + 2, get_u16le(b));
    for (; k; k = k->next) {
        const uint8_t *da = nullptr, *db = nullptr;
        int la = 0, lb = 0;
        bool pa = srow_col(a, k->col, &da, &la), pb = srow_col(b, k->col, &db, &lb);
        int r;
        if (!pa || !pb) {
            if (!pa && !pb) continue;
            // NULLs first or last whatever the direction.
            r = !pa ? (k->nulls_first ? -1 : 1) : (k->nulls_first ? 1 : -1);
            return r;
        }
        r = k->cmp(da, la, db, lb);
        if (k->dir < 1) r = -r;
        if (r) return r;
    }
    return 0;
}

// --- abbreviated keys. Sorting a million row pointers by comparing the rows behind them
// misses the cache on nearly every comparison. When the first key is a 4- or 8-byte
// integer, or a text whose collation has sort images (types/charset.h), each item first
// gets an order-preserving 64-bit (integers) or 128-bit (texts) image of that key, and the in-memory sort compares the
// images; only equal images (equal keys, texts alike in their first characters, or a NULL
// beside an extreme value) compare the rows.

constexpr int ABBREV_TEXT = 1;  // abbrev_width's answer for a text key

struct Abbrev {
    uint64_t key;
    uint64_t key2;  // the rest of a text's image (0 for integers)
    uint8_t* item;
};

// The width of the first key's integers when the items can be abbreviated, else 0.
int abbrev_width(const Sort* s) {
    if (kind_of(s) != SORT_KIND_SROW || !s->keys || s->bounded) return 0;
    const SortCmpFn f = s->keys->cmp;
    if (SysTypeI4 && f == SysTypeI4->cmp) return 4;
    if (SysTypeI8 && f == SysTypeI8->cmp) return 8;
    if (SysTypeChar && f == SysTypeChar->cmp && str_sort_images_usable()) return ABBREV_TEXT;
    return 0;
}

// The image of an item's first key: false when the value has an unexpected width (the
// sort then compares whole rows).
bool abbrev_of(const CmpItem* k, int width, const uint8_t* item, uint64_t* out, uint64_t* out2) {
    const uint8_t* d = nullptr;
    int len = 0;
    *out2 = 0;
    if (!srow_col(item, k->col, &d, &len)) {
        // NULLs first or last whatever the direction, as compare_items places them
        *out = *out2 = k->nulls_first ? 0 : ~uint64_t(0);
        return true;
    }
    if (width == ABBREV_TEXT) {
        uint64_t img[2];
        if (!str_sort_image(d, len, img)) return false;
        *out = k->dir < 1 ? ~img[0] : img[0];
        *out2 = k->dir < 1 ? ~img[1] : img[1];
        return true;
    }
    if (len != width) return false;
    int64_t v;
    if (width == 4) {
        int32_t x;
        memcpy(&x, d, 4);
        v = x;
    } else {
        memcpy(&v, d, 8);
    }
    const uint64_t u = uint64_t(v) ^ (uint64_t(1) << 63);
    *out = k->dir < 1 ? ~u : u;
    return true;
}

// Images are ordered as their rows are, so comparing images first gives every comparison
// the sign compare_items gives it.
inline int compare_abbrev(const Sort* s, const Abbrev& x, const Abbrev& y) {
    if (x.key != y.key) return x.key < y.key ? -1 : 1;
    if (x.key2 != y.key2) return x.key2 < y.key2 ? -1 : 1;
    return compare_items(s, x.item, y.item);
}

// quicksort's steps (R2) over abbreviated items: the same comparisons, so the same order,
// equal items included.
void quicksort_abbrev(const Sort* s, Abbrev* a, int64_t first, int64_t last, int* rotation) {
    while (first < last) {
        const Abbrev pivot = a[first + (last - first) * *rotation / 4];
        *rotation = *rotation == 3 ? 1 : *rotation + 1;
        int64_t i = first, j = last;
        for (;;) {
            while (compare_abbrev(s, a[i], pivot) < 0) i++;
            while (compare_abbrev(s, a[j], pivot) > 0) j--;
            if (j < i) break;
            std::swap(a[i], a[j]);
            i++;
            j--;
            if (i >= j) break;
        }
        if (first < j) quicksort_abbrev(s, a, first, j, rotation);
        first = i;
    }
}

// Sorts the items in memory, through their abbreviated keys where the first key allows.
void sort_mem_items(Sort* s) {
    const int64_t n = s->mem_items;
    if (n < 2) return;
    const int width = abbrev_width(s);
    if (width) {
        auto* a = static_cast<Abbrev*>(mc_alloc(curr_mem(), sizeof(Abbrev) * size_t(n)));
        bool ok = true;
        for (int64_t i = 0; i < n && ok; i++) {
            a[i].item = s->items[int(i)];
            ok = abbrev_of(s->keys, width, a[i].item, &a[i].key, &a[i].key2);
        }
        if (ok) {
            int r = 2;
            quicksort_abbrev(s, a, 0, n - 1, &r);
            for (int64_t i = 0; i < n; i++) s->items[int(i)] = a[i].item;
            mc_free(a);
            return;
        }
        mc_free(a);
    }
    int r = 2;
    quicksort(s, s->items, 0, n - 1, &r);
}

// A pending cancel (101) cleans the sort up and raises ERR_ABORT at level 4; another kill value is dropped.
void check_cancel(Sort* s) {
    Thd* t = _curr_thd;
    if (!t || !t->kill_flag) return;
    int k = t->kill_flag;
    t->kill_flag = 0;
    if (k == 101) {
        cleanup_sort(s);
        om_raise2(ERR_LVL_ABORT, ERR_ABORT);
    }
}

[[noreturn]] void refuse(Sort* s, int level, int number) {
    cleanup_sort(s);
    om_raise2(level, number);
    __builtin_unreachable();
}

// Budget of one sort's work memory in bytes: "max_hash_mem" as the SGA pool counts it.
// Items too large for an SGA block come from the link memory and count against it too,
// so large items cannot grow a sort past the setting. That memory is the task's own, so
// they also stay within a quarter of the task's bound, leaving room for the rest of the
// statement; past either the items in memory spill.
bool over_budget(const Sort* s, int64_t n) {
    if (n < max_sga_mlen) return false;
    int64_t budget = int64_t(max_sga_once) * sga_blk_size;
    if (s->big_bytes + n + int64_t(s->mem.blk_num) * sga_blk_size > budget) return true;
    uint64_t limit = _curr_thd ? _curr_thd->own_mem.limit : 0;
    return limit && s->big_bytes + n > int64_t(limit / 4);
}

void* try_alloc(Sort* s, int64_t n) {
    n = (n + 7) & ~int64_t(7);
    if (over_budget(s, n)) return nullptr;
    void* p = alloc_sga_mem(&s->mem, n);
    if (p && n >= max_sga_mlen) s->big_bytes += n;
    return p;
}

// A bounded sort turned into a full one: its kept items (in heap order, or not yet a
// heap) are ordinary items from here on.
void unbound(Sort* s) {
    s->bounded = false;
    s->heaped = false;
}

// Room for an item of n bytes: spills the items in memory when the work memory refuses.
uint8_t* take_space(Sort* s, int64_t n) {
    if (s->mem_items >= MAX_MEM_ITEMS) local_sort(s);
    void* p = try_alloc(s, n);
    if (!p) {
        if (s->mem_items == 0) refuse(s, ERR_LVL_ERROR, ERR_SGA_ALLOC);
        unbound(s);  // kept rows never spill
        local_sort(s);
        p = try_alloc(s, n);
        if (!p) refuse(s, ERR_LVL_ERROR, ERR_SGA_ALLOC);
    }
    return static_cast<uint8_t*>(p);
}

void add_item(Sort* s, uint8_t* item) {
    s->items.append(item);
    s->mem_items++;
    s->total++;
}

// --- top-N: the kept items form a heap whose root is the greatest (in key order).

void sift_down(Sort* s, int i) {
    XVector2<uint8_t*>& it = s->items;
    int n = s->mem_items;
    for (;;) {
        int l = 2 * i + 1, g = i;
        if (l < n && compare_items(s, it[l], it[g]) > 0) g = l;
        if (l + 1 < n && compare_items(s, it[l + 1], it[g]) > 0) g = l + 1;
        if (g == i) return;
        uint8_t* t = it[i];
        it[i] = it[g];
        it[g] = t;
        i = g;
    }
}

void make_heap(Sort* s) {
    for (int i = s->mem_items / 2 - 1; i >= 0; i--) sift_down(s, i);
    s->heaped = true;
}

// Takes back the room of pushed-out items: the kept ones are copied aside, the work
// memory rewound and they are copied back.
void compact_kept(Sort* s) {
    int n = s->mem_items;
    int64_t total = 8;
    for (int i = 0; i < n; i++) total += (srow_len(s->items[i]) + 7) & ~7;
    auto* aside = static_cast<uint8_t*>(mc_alloc(s->home, size_t(total)));
    int64_t off = 0;
    for (int i = 0; i < n; i++) {
        int L = srow_len(s->items[i]);
        memcpy(aside + off, s->items[i], size_t(L));
        s->items[i] = aside + off;
        off += (L + 7) & ~7;
    }
    reset_sga_mems(&s->mem);
    s->big_bytes = 0;
    for (int i = 0; i < n; i++) {
        int L = srow_len(s->items[i]);
        void* p = try_alloc(s, L);
        if (!p) {
            // they fitted before in more room than they take now
            mc_free(aside);
            s->items.clear();
            refuse(s, ERR_LVL_ERROR, ERR_SGA_ALLOC);
        }
        memcpy(p, s->items[i], size_t(L));
        s->items[i] = static_cast<uint8_t*>(p);
    }
    mc_free(aside);
    s->dead_bytes = 0;
}

// Room for a row offered to a full bounded sort (the probe, reused).
uint8_t* probe_room(Sort* s, int64_t n) {
    if (s->probe_cap < n) {
        if (s->probe) mc_free(s->probe);
        s->probe = nullptr;
        s->probe = static_cast<uint8_t*>(mc_alloc(s->home, size_t(n)));
        s->probe_cap = int32_t(n);
    }
    return s->probe;
}


// A packed row of L bytes offered to a full bounded sort: turned away unless it sorts
// before the greatest kept row, which it then replaces (in that row's room when it fits).
void offer_row(Sort* s, const uint8_t* row, int64_t L) {
    uint8_t* root = s->items[0];
    if (compare_items(s, row, root) >= 0) return;
    int64_t rl = srow_len(root);
    uint8_t* dst = root;
    if (L > rl) {
        dst = static_cast<uint8_t*>(try_alloc(s, L));
        if (!dst && s->dead_bytes > 0) {
            compact_kept(s);
            root = s->items[0];
            rl = srow_len(root);
            dst = L <= rl ? root : static_cast<uint8_t*>(try_alloc(s, L));
        }
        if (!dst) {
            // the kept rows alone fill the work memory: a full sort from here on
            unbound(s);
            uint8_t* p = take_space(s, L);
            memcpy(p, row, size_t(L));
            add_item(s, p);
            return;
        }
        if (dst != root) s->dead_bytes += rl;
    }
    memcpy(dst, row, size_t(L));
    s->items[0] = dst;
    s->live_bytes += L - rl;
    sift_down(s, 0);
    if (s->dead_bytes > (int64_t(4) << 20) && s->dead_bytes > 4 * s->live_bytes) compact_kept(s);
}

// The first key of a row still in cells against that of a packed item, signed as
// compare_items would sign the whole rows when the first key decides; 0 when the first
// keys tie or the cell is not a plain value (then the packed rows decide).
int first_key_vs_item(const CmpItem* k, const OMVar* cells, int n, const uint8_t* item) {
    if (!k || k->col < 0 || k->col >= n) return 0;
    const OMVar* v = &cells[k->col];
    if (v->len_word & VAR_OBJECT) return 0;  // packed in another form than its cell's bytes
    // NULL as packing sees it: no value, or an out-of-line value without its bytes
    const bool pa = (v->len_word & VAR_NOTNULL) && (!(v->len_word & VAR_INDIRECT) || v->val.ptr);
    const uint8_t* db = nullptr;
    int lb = 0;
    const bool pb = srow_col(item, k->col, &db, &lb);
    if (!pa || !pb) {
        if (!pa && !pb) return 0;
        return !pa ? (k->nulls_first ? -1 : 1) : (k->nulls_first ? 1 : -1);
    }
    int r = k->cmp(var_data(v), int(var_len(v)), db, lb);
    return k->dir < 1 ? -r : r;
}

// After an ordinary add to a bounded sort: the heap is made once the bound is reached.
void kept_one(Sort* s, int64_t L) {
    s->live_bytes += L;
    if (s->mem_items >= s->bound) make_heap(s);
}

void write_item(VFile* f, const Sort* s, const uint8_t* item) {
    int L = item_len(s, item);
    if (kind_of(s) == SORT_KIND_DATA) {
        vf_write(f, item, L + 2);
        return;
    }
    uint8_t w[2];
    put_u16le(w, uint16_t(L));
    vf_write(f, w, 2);
    vf_write(f, item, L);
}

// One side of a merge: a buffer over its run's bytes in the input file.
struct MergeSide {
    uint8_t* buf;
    int64_t file_off;  // offset of buf[0] in the file
    int64_t end;       // end of the run
    int fill;
    int idx;
    int64_t left;  // items not yet taken
};

// The framed item at the side's read index, read into the buffer when it is not whole.
const uint8_t* side_item(VFile* in, MergeSide& m) {
    if (m.idx + 2 <= m.fill && m.idx + 2 + int(get_u16le(m.buf + m.idx)) <= m.fill) return m.buf + m.idx;
    m.file_off += m.idx;
    m.idx = 0;
    int64_t n = m.end - m.file_off;
    if (n > SORT_MERGE_BUFF) n = SORT_MERGE_BUFF;
    vf_seek(in, m.file_off, 0);
    m.fill = vf_read(in, m.buf, int(n));
    return m.buf;
}

void side_take(VFile* out, MergeSide& m, const uint8_t* framed) {
    int n = 2 + get_u16le(framed);
    vf_write(out, framed, n);
    m.idx += n;
    m.left--;
}

void merge_pair(Sort* s, VFile* in, VFile* out, const SortRun& ra, const SortRun& rb, uint8_t* ba, uint8_t* bb) {
    MergeSide a{ba, ra.start, ra.end, 0, 0, ra.count};
    MergeSide b{bb, rb.start, rb.end, 0, 0, rb.count};
    while (a.left > 0 && b.left > 0) {
        const uint8_t* fa = side_item(in, a);
        const uint8_t* fb = side_item(in, b);
        // Equal keys: the later run's item first.
        if (compare_items(s, item_of_framed(s, fa), item_of_framed(s, fb)) >= 0) side_take(out, b, fb);
        else side_take(out, a, fa);
    }
    while (a.left > 0) side_take(out, a, side_item(in, a));
    while (b.left > 0) side_take(out, b, side_item(in, b));
}

void clear_fields(Sort* s) {
    s->items.clear();
    if (s->probe) mc_free(s->probe);
    s->probe = nullptr;
    s->probe_cap = 0;
    s->heaped = false;
    s->live_bytes = s->dead_bytes = 0;
    free_sga_mems(&s->mem);
    s->big_bytes = 0;
    for (VFile*& f : s->files) {
        delete_vfile(f);
        f = nullptr;
    }
    s->runs.clear();
    var_clear(&s->cur);
}

// The item at scan position i of a sorted sort: its bytes and length.
const uint8_t* mem_item(Sort* s, int64_t i, int* len) {
    const uint8_t* item = s->items[int(i)];
    if (kind_of(s) == SORT_KIND_DATA) {
        *len = get_u16le(item);
        return item + 2;
    }
    *len = srow_len(item);
    return item;
}

// Reads the item whose length word is at read_off of the result file into the cell.
const void* read_spilled(Sort* s, int* len) {
    VFile* f = s->files[0];
    vf_seek(f, s->read_off, 0);
    uint8_t w[2];
    if (vf_read(f, w, 2) != 2 || !vf_read_cell(f, get_u16le(w), &s->cur)) {
        var_clear(&s->cur);
        return nullptr;
    }
    *len = int(var_len(&s->cur));
    return var_data(&s->cur);
}

const void* next_item(Sort* s, int* len) {
    s->scan_pos++;
    if (s->scan_pos >= s->total) {
        s->scan_pos = s->total;
        if (spilled(s)) var_clear(&s->cur);
        return nullptr;
    }
    if (!spilled(s)) return mem_item(s, s->scan_pos, len);
    s->read_off = s->scan_pos == 0 ? 0 : s->read_off + int64_t(var_len(&s->cur)) + 2;
    return read_spilled(s, len);
}

}  // namespace

Sort* create_sort(MemCtx* ctx, int kind, bool flag) {
    auto* s = static_cast<Sort*>(mc_alloc0(ctx, sizeof(Sort)));
    s->kind = uint32_t(kind) & SORT_KIND_MASK;
    s->flag = flag;
    s->scan_pos = -1;
    s->home = ctx;
    init_sga_ctl(&s->mem);
    return s;
}

void sort_keep_first(Sort* s, int64_t n) {
    s->bounded = n >= 0 && n < MAX_MEM_ITEMS;
    s->bound = n;
    s->heaped = false;
}

void sort_add_data(Sort* s, uint16_t len, const void* bytes) {
    if (len > SORT_MAX_ITEM) refuse(s, ERR_LVL_ERROR, ERR_SORT_OBJ_OVERSIZE);
    if (s->bounded) unbound(s);  // the bound serves packed rows only
    uint8_t* p = take_space(s, 2 + int64_t(len));
    put_u16le(p, len);
    if (len) memcpy(p + 2, bytes, len);
    add_item(s, p);
}

void sort_add_srow(Sort* s, const SRow* row) {
    int L = vf_srow_len(row);
    if (L > SORT_MAX_ITEM) refuse(s, ERR_LVL_ERROR, ERR_SORT_OBJ_OVERSIZE);
    if (s->bounded && (s->heaped || s->bound == 0)) {
        if (s->bound) offer_row(s, reinterpret_cast<const uint8_t*>(row), L);
        return;
    }
    uint8_t* p = take_space(s, L);
    memcpy(p, row, size_t(L));
    add_item(s, p);
    if (s->bounded) kept_one(s, L);
}

void sort_add_srow(Sort* s, OMVar* cells, int n) {
    // A row a full bounded sort keeps nothing of is neither packed nor measured: most rows
    // of a large top-N input end here on one comparison of their first key.
    if (sort_turns_away(s, cells, n)) return;
    int H = 0, D = 0;
    srow_size_of(cells, n, 0, &H, &D);
    if (int64_t(H) + D > SORT_MAX_ITEM) refuse(s, ERR_LVL_ERROR, ERR_SORT_OBJ_OVERSIZE);
    int64_t L = int64_t(H) + D;
    if (s->bounded && (s->heaped || s->bound == 0)) {
        uint8_t* probe = probe_room(s, L);
        build_srow(cells, n, reinterpret_cast<SRow*>(probe), H, D);
        offer_row(s, probe, L);
        return;
    }
    uint8_t* p = take_space(s, L);
    build_srow(cells, n, reinterpret_cast<SRow*>(p), H, D);
    add_item(s, p);
    if (s->bounded) kept_one(s, L);
}

bool sort_turns_away(const Sort* s, const OMVar* cells, int n) {
    if (!s->bounded) return false;
    if (s->bound == 0) return true;
    return s->heaped && first_key_vs_item(s->keys, cells, n, s->items[0]) > 0;
}

void quicksort(Sort* s, XVector2<uint8_t*>& items, int64_t first, int64_t last, int* rotation) {
    while (first < last) {
        // The pivot is held by its item, so it keeps its value while pointers swap.
        const uint8_t* pivot = items[int(first + (last - first) * *rotation / 4)];
        *rotation = *rotation == 3 ? 1 : *rotation + 1;
        int64_t i = first, j = last;
        for (;;) {
            while (compare_items(s, items[int(i)], pivot) < 0) i++;
            while (compare_items(s, items[int(j)], pivot) > 0) j--;
            if (j < i) break;
            uint8_t* t = items[int(i)];
            items[int(i)] = items[int(j)];
            items[int(j)] = t;
            i++;
            j--;
            if (i >= j) break;
        }
        if (first < j) quicksort(s, items, first, j, rotation);
        first = i;
    }
}

void local_sort(Sort* s) {
    check_cancel(s);
    sort_mem_items(s);
    if (!s->files[0]) {
        try {
            s->files[0] = create_vfile(true);
            s->files[1] = create_vfile(true);
        } catch (...) {
            refuse(s, ERR_LVL_ERROR, ERR_CRE_SORT_FILE);
        }
    }
    VFile* f = s->files[0];
    SortRun run{f->pos, 0, s->mem_items};
    for (int i = 0; i < s->mem_items; i++) write_item(f, s, s->items[i]);
    run.end = f->pos;
    s->runs.append(run);
    s->kind |= SORT_SPILLED;
    s->mem_items = 0;
    reset_sga_mems(&s->mem);
    s->big_bytes = 0;
    s->items.clear();
}

static void copy_vfile_seg(VFile* dst, VFile* src, int64_t n) {
    auto* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), SORT_COPY_PIECE));
    while (n > 0) {
        int piece = n < SORT_COPY_PIECE ? int(n) : SORT_COPY_PIECE;
        int got = vf_read(src, buf, piece);
        if (got <= 0) break;
        vf_write(dst, buf, got);
        n -= got;
    }
    mc_free(buf);
}

void do_sort(Sort* s) {
    check_cancel(s);
    if (!spilled(s)) {
        sort_mem_items(s);
        return;
    }
    if (s->mem_items > 0) local_sort(s);
    s->items.clear();
    free_sga_mems(&s->mem);
    s->big_bytes = 0;
    int in = 0;
    while (s->runs.size() > 1) {
        VFile* src = s->files[in];
        VFile* dst = s->files[1 - in];
        vf_seek(src, 0, 0);
        vf_seek(dst, 0, 0);
        XVector<SortRun> next;
        try {
            int n = s->runs.size();
            for (int r = 0; r + 1 < n; r += 2) {
                check_cancel(s);
                auto* ba = static_cast<uint8_t*>(mc_alloc(curr_mem(), SORT_MERGE_BUFF));
                auto* bb = static_cast<uint8_t*>(mc_alloc(curr_mem(), SORT_MERGE_BUFF));
                SortRun out{dst->pos, 0, s->runs[r].count + s->runs[r + 1].count};
                merge_pair(s, src, dst, s->runs[r], s->runs[r + 1], ba, bb);
                out.end = dst->pos;
                next.append(out);
                vf_release_buff(src);
                vf_release_buff(dst);
                mc_free(ba);
                mc_free(bb);
            }
            if (n % 2) {
                const SortRun& last = s->runs[n - 1];
                SortRun out{dst->pos, 0, last.count};
                vf_seek(src, last.start, 0);
                copy_vfile_seg(dst, src, last.end - last.start);
                out.end = dst->pos;
                next.append(out);
                vf_release_buff(src);
                vf_release_buff(dst);
            }
        } catch (...) {
            next.clear();
            throw;
        }
        s->runs.clear();
        s->runs = next;
        in = 1 - in;
    }
    if (in == 1) {
        delete_vfile(s->files[0]);
        s->files[0] = s->files[1];
    } else {
        delete_vfile(s->files[1]);
    }
    s->files[1] = nullptr;
    vf_seek(s->files[0], 0, 0);
    vf_release_buff(s->files[0]);
}

void sort_begin(Sort* s) {
    if (spilled(s) && s->files[0]) {
        vf_seek(s->files[0], 0, 0);
        s->read_off = 0;
    }
    var_clear(&s->cur);
    s->scan_pos = -1;
}

const void* sort_next_data(Sort* s, int* len) {
    int l = 0;
    const void* p = next_item(s, &l);
    *len = p ? l : 0;
    return p;
}

const void* sort_next_row(Sort* s) {
    int l = 0;
    return next_item(s, &l);
}

SortPos sort_get_scan_pos(Sort* s) { return SortPos{s->scan_pos, s->read_off}; }

const void* sort_set_scan_pos(Sort* s, SortPos pos) {
    s->scan_pos = pos.item;
    int len = 0;
    if (pos.item < 0 || pos.item >= s->total) {
        var_clear(&s->cur);
        return nullptr;
    }
    if (!spilled(s)) return mem_item(s, pos.item, &len);
    s->read_off = pos.offset;
    return read_spilled(s, &len);
}

void cleanup_sort(Sort* s) {
    clear_fields(s);
    uint32_t kind = s->kind & SORT_KIND_MASK;
    CmpItem* keys = s->keys;
    SGACtl mem = s->mem;
    bool bounded = s->bounded;
    int64_t bound = s->bound;
    MemCtx* home = s->home;
    memset(static_cast<void*>(s), 0, sizeof(Sort));
    s->kind = kind;
    s->keys = keys;
    s->bounded = bounded;
    s->bound = bound;
    s->home = home;
    s->mem = mem;  // emptied above; its link memory is kept for the next run
    s->scan_pos = -1;
}

void delete_sort(Sort* s) {
    if (!s) return;
    clear_fields(s);
    clear_link_mem(&s->mem.big);
    if (s->keys) mc_free(s->keys);
    mc_free(s);
}
