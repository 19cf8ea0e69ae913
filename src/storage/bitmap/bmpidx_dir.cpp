// bmpidx_dir.cpp: the let array of a bitmap index slot: opening it from the chain, the
// searches (the let for an insert, the lets for a delete, the lets of a key range) and
// the notices of splits and appends. Searches hold the slot's stripe of __op_rwlock1
// shared; every change holds it exclusive.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/bitmap/bmplet_int.h"
#include "storage/btree/btidx_dir.h"
#include "storage/let/idxlet_clu.h"
#include "storage/gstore/gstore.h"
#include "storage/let/let_kinds.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"

namespace {

using btidx::SlotLock;

// The array's entries are Bmplet headers (kept in the B-tree's slot record, whose
// headers have the same layout).
Bmplet* at(const IdxPartSlot* s, int i) { return reinterpret_cast<Bmplet*>(s->dir[i]); }
int hoff(const Bmplet* h, int i) { return int16_t(get_u16le(h->bytes + 6 + 2 * i)); }
bool keyless(const Bmplet* h) { return hoff(h, 0) == 0; }

// Column i of a header (never NULL: a NULL became an empty value).
void hcol(const Bmplet* h, int n, int i, const uint8_t*& p, int& len) {
    int off = hoff(h, i), end = i + 1 < n ? hoff(h, i + 1) : bmplet_len(h);
    p = h->bytes + off;
    len = end - off;
}

// A header of n key columns in len bytes whose offsets lie inside it.
bool fits(const uint8_t* b, int len, int n) {
    if (len < 8 || n < 1) return false;
    int L = int16_t(get_u16le(b + 4));
    if (L < 8 || L > len) return false;
    if (int16_t(get_u16le(b + 6)) == 0) return true;
    int prev = 6 + 2 * n;
    if (L < prev) return false;
    for (int i = 0; i < n; i++) {
        int a = int16_t(get_u16le(b + 6 + 2 * i));
        if (a < prev || a > L) return false;
        prev = a;
    }
    return true;
}

Bmplet* copy_let(Index* idx, const Bmplet* b) {
    int L = bmplet_len(b);
    auto* c = static_cast<Bmplet*>(mc_alloc(idx->mem, size_t(L)));
    memcpy(c, b, size_t(L));
    return c;
}

// A full-text index's one key is a word, in word order whatever the column's type.
int word_cmp(const void* a, int al, const void* b, int bl) {
    return let_kind_ops[LET_FULLTEXT].word_cmp(static_cast<const uint8_t*>(a), al, static_cast<const uint8_t*>(b), bl);
}
RawCmpFn col_cmp(Index* idx, int i) {
    return idx->kind == INDEX_FULLTEXT ? word_cmp : bt::key_cmp_fn(idx->key_types[i] & 0x7F);
}

// An index row against a keyed header: < 0 the row is below it. A NULL column of the
// row is a missing value, after every other value.
int cmp_row(Index* idx, const uint8_t* row, const Bmplet* h) {
    int n = idx->key_num, len = abs(int(int16_t(get_u16le(row + 16))));
    for (int i = 0; i < n; i++) {
        const uint8_t *pa, *pb;
        int la, lb;
        if (!bmp::col_of(row, len, BMPL_HEAD, n, i, pa, la)) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        hcol(h, n, i, pb, lb);
        int r = col_cmp(idx, i)(pa, la, pb, lb);
        if (r) return r;
    }
    return 0;
}

// A search key against a keyed header over the key's own columns: a bound code answers
// by its sign; a NULL value puts the key below the header.
int cmp_key(Index* idx, const Key* k, const Bmplet* h) {
    int n = idx->key_num, to = std::min(k->col_num, n);
    for (int i = 0; i < to; i++) {
        const KeyCol& kc = k->cols[i];
        if (kc.bound) return kc.bound > 0 ? 1 : -1;
        if (var_is_null(&kc.val)) return -1;
        const uint8_t* p;
        int l;
        hcol(h, n, i, p, l);
        int r = col_cmp(idx, i)(var_data(&kc.val), int(var_len(&kc.val)), p, l);
        if (r) return r;
    }
    return 0;
}

// Rule A (or_equal false): the last let whose header is strictly below the searched
// value, or let 0. Rule B (or_equal true): the last let whose header is below or equal.
template <class Below>
int search(const IdxPartSlot* s, Below below) {
    int lo = 0, hi = s->count - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (below(at(s, mid))) lo = mid;
        else hi = mid - 1;
    }
    return std::min(std::max(lo, 0), s->count - 1);
}

Tablet major_of(uint32_t gsto, bool reread, uint32_t* split) {
    if (reread) reget_gstore(gsto);
    Tablet t{};
    uint32_t sp = 0;
    get_major_info(gsto, t.node_id, t.sto_no, sp);
    if (split) *split = sp;
    return t;
}

Tablet* gather(const IdxPartSlot* s, int first, int last, bool reread, int& count) {
    count = last - first + 1;
    auto* out = static_cast<Tablet*>(mc_alloc0(curr_mem(), sizeof(Tablet) * size_t(count)));
    for (int i = first; i <= last; i++) out[i - first] = major_of(bmplet_gsto(at(s, i)), reread, nullptr);
    return out;
}

void drop_array(IdxPartSlot* s) { btidx::dir_drop(s); }
void make_room(Index* idx, IdxPartSlot* s) { btidx::dir_make_room(idx, s); }

// The header of one let, read where its major copy is: an R-tree part's header is asked
// of another holder by one-node call.
Bmplet* fetch_header(Index* idx, uint16_t node, uint32_t sto) {
    if (idx->kind == INDEX_RTREE)
        return reinterpret_cast<Bmplet*>(node != my_node_id ? idxlet_clu_ops->rtlet_info(node, sto)
                                                            : let_kind_ops[LET_RTREE].info(node, sto, 0));
    // a full-text header has the layout of a one-column bitmap header
    if (idx->kind == INDEX_FULLTEXT) return static_cast<Bmplet*>(let_kind_ops[LET_FULLTEXT].info(node, sto, 0));
    return get_bmplet_info(node, sto, idx->key_num);
}

// The reply of a header request: the position, then the header; 8 zero bytes in its place
// when the header cannot be read or does not fit the reply.
template <class Read>
int header_reply(int32_t pos, uint8_t* reply, int cap, Read read) {
    if (cap < 12) return 0;
    put_u32le(reply, uint32_t(pos));
    memset(reply + 4, 0, 8);
    Bmplet* h = nullptr;
    try {
        h = read();
    } catch (const OMEx&) {
        return 12;
    }
    if (!h) return 12;
    int L = bmplet_len(h);
    bool fit = L >= 8 && 4 + L <= cap;
    if (fit) memcpy(reply + 4, h, size_t(L));
    mc_free(h);
    return fit ? 4 + L : 12;
}

// One reply stored in the array (the slot's stripe held exclusive). A failure reply, or
// one that does not fit (short, a position outside the array, a header overrunning the
// reply or not of the index's key columns), empties position 0, which fails the open.
void store_reply(Index* idx, IdxPartSlot* s, const uint8_t* reply, int len) {
    SlotLock g(s, true);
    if (!s->dir || s->count <= 0) return;
    int32_t pos = len >= 12 ? int32_t(get_u32le(reply)) : -1;
    bool ok = pos >= 0 && pos < s->count && get_u32le(reply + 4) != 0 && fits(reply + 4, len - 4, idx->key_num);
    if (!ok) pos = 0;
    if (s->dir[pos]) mc_free(s->dir[pos]);
    s->dir[pos] = ok ? reinterpret_cast<Btlet*>(copy_let(idx, reinterpret_cast<const Bmplet*>(reply + 4))) : nullptr;
}

// The array for count lets, empty.
void fresh_array(Index* idx, IdxPartSlot* s, uint32_t head, int count) {
    drop_array(s);
    s->head = head;
    if (count == 0) return;
    s->dir = static_cast<Btlet**>(mc_alloc0(idx->mem, size_t(idx_dir_cap(count)) * sizeof(Btlet*)));
    s->count = count;
}

// A temporary index's lets and an R-tree's are read one by one, under the stripe held
// exclusive for the whole open; a temporary index's errors pass to the caller.
bool open_one_by_one(Index* idx, int slot, uint32_t head, const std::vector<uint32_t>& chain) {
    IdxPartSlot* s = &idx->slots[slot];
    SlotLock g(s, true);
    int count = int(chain.size());
    fresh_array(idx, s, head, count);
    auto fill = [&] {
        for (int i = 0; i < count; i++) {
            Bmplet* h;
            if (idx->temporary) {
                GStore* t = get_tmp_gstore(chain[size_t(i)]);
                if (!t) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
                h = fetch_header(idx, uint16_t(my_node_id), t->STORE_NO[0]);
            } else {
                GStore r;
                if (!get_gstore(chain[size_t(i)], r)) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
                int m = gsto_major_slot(r);
                if (m < 0 || r.NODE_ID[m] == 0) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
                h = fetch_header(idx, r.NODE_ID[m], r.STORE_NO[m]);
            }
            bool ok = bmplet_gsto(h) != 0 && fits(h->bytes, bmplet_len(h), idx->key_num);
            if (ok) s->dir[i] = reinterpret_cast<Btlet*>(copy_let(idx, h));
            mc_free(h);
            if (!ok) return false;
        }
        return true;
    };
    int err = 0;
    bool full = false;
    try {
        full = fill();
    } catch (const OMEx& e) {
        drop_array(s);
        if (idx->temporary) throw;
        err = e.number ? e.number : -1;
    }
    if (full) return true;
    drop_array(s);
    if (err)
        reg_sys_trace("OpenIdxErr", "open bmpidx(%d) parti suffix(%d) call procedure failure err_no(%d)",
                      idx->index_id, slot, err);
    return false;
}

}  // namespace

int on_rbc_get_bmplet(uint16_t, const uint8_t* req, uint8_t* reply, int cap) {
    int n = int16_t(get_u16le(req));
    uint32_t sto = get_u32le(req + 8);
    return header_reply(int32_t(get_u32le(req + 4)), reply, cap,
                        [&] { return get_bmplet_info(uint16_t(my_node_id), sto, n); });
}

int on_rbc_get_ftlet(uint16_t, const uint8_t* req, uint8_t* reply, int cap) {
    uint32_t sto = get_u32le(req + 4);
    return header_reply(int32_t(get_u32le(req)), reply, cap,
                        [&] { return static_cast<Bmplet*>(let_kind_ops[LET_FULLTEXT].info(uint16_t(my_node_id), sto, 0)); });
}

void on_rbc_ret_bmplet(Index* idx, IdxPartSlot* s, uint16_t, const uint8_t* reply, int len) {
    store_reply(idx, s, reply, len);
}

void on_rbc_ret_ftlet(Index* idx, IdxPartSlot* s, uint16_t, const uint8_t* reply, int len) {
    store_reply(idx, s, reply, len);
}

bool open_index_parti(Index* idx, int slot, uint32_t head) {
    if (idx->kind == 0) return open_btidx_parti(idx, slot, head);
    if (idx->kind == INDEX_BITMAP || idx->kind == INDEX_FULLTEXT || idx->kind == INDEX_RTREE)
        return open_bmpidx_parti(idx, slot, head);
    return false;
}

void close_bmpidx_parti(Index* idx, int slot) {
    IdxPartSlot* s = &idx->slots[slot];
    SlotLock g(s, true);
    drop_array(s);
}

namespace {
void make_bmplet_item(const Index* idx, int i, uint32_t store_no, BtletBatchItem& it) {
    it.id = RBC_GET_BMPLET;
    put_u16le(it.req, uint16_t(idx->key_num));
    put_u32le(it.req + 4, uint32_t(i));
    put_u32le(it.req + 8, store_no);
}
void make_ftlet_item(const Index*, int i, uint32_t store_no, BtletBatchItem& it) {
    it.id = RBC_GET_FTLET;
    it.len = 8;
    put_u32le(it.req, uint32_t(i));
    put_u32le(it.req + 4, store_no);
}
// this node's own lets are read here, not asked of the transport
const btidx::LetLoadForm BMPLET_LOAD{"bmpidx", make_bmplet_item, on_rbc_get_bmplet, on_rbc_ret_bmplet, true};
const btidx::LetLoadForm FTLET_LOAD{"ftidx", make_ftlet_item, on_rbc_get_ftlet, on_rbc_ret_ftlet, true};
}  // namespace

// A bitmap or full-text partition asks every let's header of the holder of its major copy
// in one batch (call 9 or 10); the replies land in the array under the slot's stripe. A
// node dying during the batch empties the array and loads again once the deaths are
// settled; any other error, and any let left without its header, fails the open.
bool open_bmpidx_parti(Index* idx, int slot, uint32_t head) {
    IdxPartSlot* s = &idx->slots[slot];
    std::vector<uint32_t> chain = btidx::let_chain(idx, head);
    if (idx->temporary || idx->kind == INDEX_RTREE) return open_one_by_one(idx, slot, head, chain);
    int count = int(chain.size());
    {
        SlotLock g(s, true);
        fresh_array(idx, s, head, count);
    }
    if (count == 0) return true;
    return btidx::load_let_dir(idx, slot, chain, idx->kind == INDEX_FULLTEXT ? FTLET_LOAD : BMPLET_LOAD);
}

Tablet get_ins_bmplet(Index* idx, int slot, BmpLRow* row, uint32_t& gsto, uint32_t& split, bool reread) {
    IdxPartSlot* s = &idx->slots[slot];
    uint32_t n;
    {
        SlotLock g(s, false);
        if (s->count <= 0 || !s->dir) om_raise(ERR_LVL_ERROR, ERR_PK_INDEX_UNUSABLE, idx->name ? idx->name : "");
        int i = search(s, [&](const Bmplet* h) { return keyless(h) || cmp_row(idx, row->bytes, h) > 0; });
        n = bmplet_gsto(at(s, i));
    }
    gsto = n;
    return major_of(n, reread, &split);
}

Tablet get_ins_bmplet(Index* idx, int slot, Record* rec, uint32_t& gsto, uint32_t& split, bool reread) {
    BmpLRow* row = make_bmp_irow(idx, rec, 0, curr_mem());
    if (!row) {
        // a row without an entry still has a let for its key: the first one
        std::vector<const void*> cols(size_t(idx->key_num), nullptr);
        std::vector<int> lens(size_t(idx->key_num), 0);
        row = make_bmplrow(0, cols.data(), lens.data(), idx->key_num);
    }
    Tablet t;
    try {
        t = get_ins_bmplet(idx, slot, row, gsto, split, reread);
    } catch (...) {
        mc_free(row);
        throw;
    }
    mc_free(row);
    return t;
}

Tablet* get_del_bmplets(Index* idx, int slot, BmpLRow* row, int& count, bool reread) {
    IdxPartSlot* s = &idx->slots[slot];
    SlotLock g(s, false);
    count = 0;
    if (s->count <= 0 || !s->dir) return nullptr;
    int first = search(s, [&](const Bmplet* h) { return keyless(h) || cmp_row(idx, row->bytes, h) > 0; });
    int last = search(s, [&](const Bmplet* h) { return keyless(h) || cmp_row(idx, row->bytes, h) >= 0; });
    if (last < first) return nullptr;
    return gather(s, first, last, reread, count);
}

Tablet* slot_lets(Index* idx, int slot, bool reread, int& count) {
    IdxPartSlot* s = &idx->slots[slot];
    SlotLock g(s, false);
    count = 0;
    if (s->count <= 0 || !s->dir) return nullptr;
    return gather(s, 0, s->count - 1, reread, count);
}

Tablet* pick_bmplets(Index* idx, int slot, Key* low, Key* high, int& count) {
    IdxPartSlot* s = &idx->slots[slot];
    SlotLock g(s, false);
    count = 0;
    if (s->count <= 0 || !s->dir) return nullptr;
    int first = search(s, [&](const Bmplet* h) { return keyless(h) || cmp_key(idx, low, h) > 0; });
    int last = search(s, [&](const Bmplet* h) { return keyless(h) || cmp_key(idx, high, h) >= 0; });
    if (last < first) return nullptr;
    return gather(s, first, last, false, count);
}

void add_new_split_bmplet(Index* idx, int slot, uint32_t gsto, Bmplet* let, GStore& lower, GStore& upper) {
    if (g_debug_print) debug_printf("add_new_split_bmplet", "GSTO=%d", int(gsto));
    IdxPartSlot* s = &idx->slots[slot];
    {
        SlotLock g(s, true);
        if (s->count <= 0 || !s->dir) return;
        int i = -1;
        for (int j = 0; j < s->count; j++)
            if (s->dir[j] && bmplet_gsto(at(s, j)) == gsto) {
                i = j;
                break;
            }
        if (i < 0) return;
        // the notice may come twice (once held while the table opened)
        if (i + 1 < s->count && bmplet_gsto(at(s, i + 1)) == bmplet_gsto(let)) return;
        Bmplet* c = copy_let(idx, let);
        make_room(idx, s);
        memmove(s->dir + i + 2, s->dir + i + 1, sizeof(Btlet*) * size_t(s->count - i - 1));
        s->dir[i + 1] = reinterpret_cast<Btlet*>(c);
        s->count++;
    }
    // temporary global stores are this node's own records, never cached
    if (!gsto_is_tmp(lower.GSTO_NO)) cache_renew_gstore(lower);
    if (!gsto_is_tmp(upper.GSTO_NO)) cache_renew_gstore(upper);
}

void append_new_bmplet(Index* idx, int slot, Bmplet* let) {
    IdxPartSlot* s = &idx->slots[slot];
    uint32_t n = bmplet_gsto(let), prev = 0;
    {
        SlotLock g(s, true);
        if (n == s->head) return;
        if (s->count > 0 && s->dir && bmplet_gsto(at(s, s->count - 1)) == n) return;
        Bmplet* c = copy_let(idx, let);
        if (s->count > 0 && s->dir) prev = bmplet_gsto(at(s, s->count - 1));
        make_room(idx, s);
        s->dir[s->count] = reinterpret_cast<Btlet*>(c);
        s->count++;
    }
    // the previous last let's next link changed
    if (idx->temporary) return;
    if (prev) renew_gstore(prev);
    renew_gstore(n);
}

Tablet* pick_ftlets(Index* idx, int slot, const uint8_t* word, int len, int& count) {
    IdxPartSlot* s = &idx->slots[slot];
    SlotLock g(s, false);
    count = 0;
    if (s->count <= 0 || !s->dir) return nullptr;
    // from the let that takes the word to the last let whose first word is below every
    // word the given one begins (below it, or beginning with it)
    auto hword = [&](const Bmplet* h, const uint8_t*& p, int& l) { hcol(h, 1, 0, p, l); };
    int first = search(s, [&](const Bmplet* h) {
        if (keyless(h)) return true;
        const uint8_t* p;
        int l;
        hword(h, p, l);
        return let_kind_ops[LET_FULLTEXT].word_cmp(word, len, p, l) > 0;
    });
    int last = search(s, [&](const Bmplet* h) {
        if (keyless(h)) return true;
        const uint8_t* p;
        int l;
        hword(h, p, l);
        return let_kind_ops[LET_FULLTEXT].word_cmp(word, len, p, l) >= 0 || (l >= len && memcmp(p, word, size_t(len)) == 0);
    });
    if (last < first) return nullptr;
    return gather(s, first, last, false, count);
}
