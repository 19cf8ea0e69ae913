// btidx_dir.cpp: the let directory of an index partition slot: loading it through batch
// call 8, storing replies, the searches (insert, delete, range, single key, every let)
// and the directory notices of splits and appends.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "core/os_clock.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btidx_int.h"
#include "storage/btree/btlet_int.h"
#include "storage/gstore/gstore.h"
#include "storage/let/let_kinds.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "txn/lock/lock.h"

using namespace bt;

void (*btidx_batch_call)(Index*, IdxPartSlot*, const std::vector<BtletBatchItem>&,
                         BtletReplyFn) = btidx_batch_call_local;
static bool any_node_dying() { return deading_num.load() > 0; }
bool (*btidx_node_dying)() = any_node_dying;
int btidx_open_waits = 600;

bool btidx_retry_wait(int& budget) {
    do {
        if (budget <= 0) return false;
        budget--;
        sleep_us(100000);
    } while (btidx_node_dying());
    return true;
}

pthread_rwlock_t* idx_slot_lock(const IdxPartSlot* slot) { return &__op_rwlock1[uintptr_t(slot) % 127]; }

uint32_t btlet_gsto(const Btlet* b) { return get_u32le(b->bytes); }

namespace {

using btidx::SlotLock;

int let_len(const uint8_t* b) { return abs(int(int16_t(get_u16le(b + 4)))); }
int let_off(const uint8_t* b, int i) { return int(int16_t(get_u16le(b + 6 + 2 * i))); }
bool let_keyless(const Btlet* b) { return let_off(b->bytes, 0) == 0; }

// Column i of a directory entry: false when it is null.
bool let_col(const Btlet* let, int n, int i, const uint8_t*& p, int& len) {
    const uint8_t* b = let->bytes;
    int off = let_off(b, i);
    if (off <= 0) {
        p = nullptr;
        len = 0;
        return false;
    }
    int end = i + 1 < n ? abs(let_off(b, i + 1)) : let_len(b);
    p = b + off;
    len = end - off;
    return true;
}

// A Btlet of n key columns in len bytes whose offsets all lie inside it.
bool let_fits(const uint8_t* b, int len, int n) {
    if (len < 8 || n < 1) return false;
    int L = let_len(b);
    if (L < 8 || L > len) return false;
    if (let_off(b, 0) == 0) return true;
    int first = 6 + 2 * n;
    if (L < first) return false;
    int prev = first;
    for (int i = 0; i < n; i++) {
        int a = abs(let_off(b, i));
        if (a < prev || a > L) return false;
        prev = a;
    }
    return true;
}

Btlet* copy_let(Index* idx, const Btlet* b) {
    int L = let_len(b->bytes);
    auto* c = static_cast<Btlet*>(mc_alloc(idx->mem, size_t(L)));
    memcpy(c, b, size_t(L));
    return c;
}

RawCmpFn col_cmp(Index* idx, int i) {
    int id = idx->key_types[i] & 0x7F;
    TType* t = id < SYS_DTYPE_SLOTS ? sys_dtypes[id] : nullptr;
    if (!t || !t->cmp) {
        char name[16];
        snprintf(name, sizeof name, "%d", id);
        om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, name);
    }
    return t->cmp;
}

// An index row's key against an entry's lowest key (all key columns, ascending order).
int cmp_row(Index* idx, const uint8_t* row, const Btlet* let) {
    int n = idx->key_num, rlen = abs(int(int16_t(get_u16le(row + 8))));
    for (int i = 0; i < n; i++) {
        const uint8_t *pa, *pb;
        int la, lb;
        if (!row_col(row, rlen, BTL_HEAD, n, i, pa, la)) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        let_col(let, n, i, pb, lb);
        int r = col_cmp(idx, i)(pa, la, pb, lb);
        if (r) return r;
    }
    return 0;
}

constexpr int KEY_NULL = 1000;  // a null key value was met before the comparison decided

// A search key against an entry's lowest key over the key's columns: a bound code answers
// itself; a null key value answers KEY_NULL.
int cmp_key(Index* idx, const Key* k, const Btlet* let) {
    int n = idx->key_num, to = std::min(k->col_num, n);
    for (int i = 0; i < to; i++) {
        const KeyCol& kc = k->cols[i];
        if (kc.bound) return kc.bound;
        if (var_is_null(&kc.val)) return KEY_NULL;
        const uint8_t* p;
        int l;
        let_col(let, n, i, p, l);
        int r = col_cmp(idx, i)(var_data(&kc.val), int(var_len(&kc.val)), p, l);
        if (r) return r;
    }
    return 0;
}

Tablet copy_of(uint32_t gsto, int mode, bool reread) {
    if (reread) reget_gstore(gsto);
    Tablet t{};
    uint32_t split;
    bool reading = g_read_copy2 ? (mode & 1) != 0 : mode == 3;
    if (reading) get_copy_info2(gsto, t.node_id, t.sto_no, mode);
    else get_major_info(gsto, t.node_id, t.sto_no, split);
    return t;
}

IdxPartSlot* slot_of(Index* idx, int slot) { return &idx->slots[slot]; }

// First let of a range: binary search with the low key.
int range_first(Index* idx, IdxPartSlot* s, const Key* low) {
    int lo = 0, hi = s->count - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        const Btlet* e = s->dir[mid];
        bool left;
        if (!e || let_keyless(e) || low->col_num == 0) left = true;
        else {
            int c = cmp_key(idx, low, e);
            left = c == KEY_NULL || c <= 0;
        }
        if (left) hi = mid - 1;
        else lo = mid;
    }
    return std::max(hi, 0);
}

int range_last(Index* idx, IdxPartSlot* s, const Key* high) {
    int lo = 0, hi = s->count - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        const Btlet* e = s->dir[mid];
        bool left;
        if (!e || let_keyless(e) || high->col_num == 0) left = false;
        else {
            int c = cmp_key(idx, high, e);
            left = c == KEY_NULL || c < 0;
        }
        if (left) hi = mid - 1;
        else lo = mid;
    }
    return std::min(lo, s->count - 1);
}

void gather(IdxPartSlot* s, int first, int last, int mode, bool reread, Tablet* out) {
    for (int i = first; i <= last; i++) out[i - first] = copy_of(btlet_gsto(s->dir[i]), mode, reread);
}

void drop_dir(IdxPartSlot* s) { btidx::dir_drop(s); }
void make_room(Index* idx, IdxPartSlot* s) { btidx::dir_make_room(idx, s); }

}  // namespace

void btidx::dir_free_entries(IdxPartSlot* s) {
    if (!s->dir) return;
    for (int i = 0; i < s->count; i++) {
        if (s->dir[i]) mc_free(s->dir[i]);
        s->dir[i] = nullptr;
    }
}

void btidx::dir_drop(IdxPartSlot* s) {
    dir_free_entries(s);
    if (s->dir) mc_free(s->dir);
    s->dir = nullptr;
    s->count = 0;
}

void btidx::dir_make_room(Index* idx, IdxPartSlot* s) {
    if (s->count % IDX_DIR_STEP != 0 && s->dir) return;
    size_t cap = size_t(s->count + IDX_DIR_STEP);
    if (!s->dir) {
        s->dir = static_cast<Btlet**>(mc_alloc0(idx->mem, cap * sizeof(Btlet*)));
        return;
    }
    s->dir = static_cast<Btlet**>(mc_realloc(idx->mem, s->dir, cap * sizeof(Btlet*)));
    memset(s->dir + s->count, 0, IDX_DIR_STEP * sizeof(Btlet*));
}

std::vector<uint32_t> btidx::let_chain(const Index* idx, uint32_t head) {
    std::vector<uint32_t> chain;
    if (!head) return chain;
    if (idx->temporary) {
        for (uint32_t x = head; x && chain.size() < 1000000;) {
            GStore* t = get_tmp_gstore(x);
            if (!t) break;
            chain.push_back(x);
            x = t->NEXT_NO;
        }
        return chain;
    }
    GStore g;
    if (get_gstore(head, g)) {
        chain.push_back(head);
        for (uint32_t x = g.NEXT_NO; x; x = g.NEXT_NO) {
            if (!get_gstore(x, g)) break;
            chain.push_back(x);
        }
    }
    return chain;
}

bool btidx::load_let_dir(Index* idx, int slot, const std::vector<uint32_t>& chain, const LetLoadForm& f) {
    IdxPartSlot* s = &idx->slots[slot];
    const int count = int(chain.size());
    // the slot's lock where the kind's load runs without it (a kind whose caller holds it
    // passes lock_slot false)
    auto guarded = [&](auto&& what) {
        if (!f.lock_slot) return what();
        SlotLock g(s, true);
        return what();
    };
    int waits = btidx_open_waits;
    for (;;) {
        int err = 0;
        try {
            std::vector<BtletBatchItem> items;
            items.reserve(chain.size());
            for (int i = 0; i < count; i++) {
                GStore g;
                if (!get_gstore(chain[size_t(i)], g)) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
                int m = gsto_major_slot(g);
                if (m < 0 || g.NODE_ID[m] == 0) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
                BtletBatchItem it{};
                it.node = g.NODE_ID[m];
                f.make_item(idx, i, g.STORE_NO[m], it);
                if (f.read_here && it.node == my_node_id) {
                    uint8_t reply[8192];
                    int len = f.read_here(it.node, it.req, reply, int(sizeof reply));
                    f.done(idx, s, it.node, reply, len);
                } else {
                    items.push_back(it);
                }
            }
            if (!items.empty()) btidx_batch_call(idx, s, items, f.done);
        } catch (const OMEx& e) {
            err = e.number ? e.number : -1;
        }
        if (err == ERR_NODE_FAILED) {
            guarded([&] { dir_free_entries(s); });
            if (btidx_retry_wait(waits)) {
                reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) call procedure failure err_no(%d) goto retry",
                              f.kind, idx->index_id, slot, err);
                continue;
            }
            // Nodes kept dying for the whole bound: the open fails like any other error.
        }
        return guarded([&] {
            if (err) {
                dir_drop(s);
                reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) call procedure failure err_no(%d)", f.kind,
                              idx->index_id, slot, err);
                return false;
            }
            // Every position must have its let: a failure reply empties position 0, and a
            // reply that never came leaves its own position empty.
            bool full = s->dir != nullptr;
            for (int i = 0; full && i < s->count; i++) full = s->dir[i] != nullptr;
            if (!full) {
                dir_drop(s);
                reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) load data failure", f.kind, idx->index_id,
                              slot);
                return false;
            }
            return true;
        });
    }
}

// ---------------------------------------------------------------- loading

void btidx_batch_call_local(Index* idx, IdxPartSlot* slot, const std::vector<BtletBatchItem>& items,
                            BtletReplyFn done) {
    std::vector<uint8_t> reply(8192);
    for (const BtletBatchItem& it : items) {
        if (it.node != my_node_id || it.id != RBC_GET_BTLET) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        int len = on_rbc_get_btlet(uint16_t(my_node_id), it.req, reply.data(), int(reply.size()));
        done(idx, slot, it.node, reply.data(), len);
    }
}

int on_rbc_get_btlet(uint16_t, const uint8_t* req, uint8_t* reply, int cap) {
    int kind = int16_t(get_u16le(req)), n = int16_t(get_u16le(req + 2));
    int32_t pos = int32_t(get_u32le(req + 4));
    uint32_t sto = get_u32le(req + 8);
    put_u32le(reply, uint32_t(pos));
    memset(reply + 4, 0, 8);
    Btlet* b = nullptr;
    try {
        b = kind == 1 ? static_cast<Btlet*>(let_iot_ops->info(sto, n)) : get_btlet_info(uint16_t(my_node_id), sto, n);
    } catch (const OMEx&) {
        return 12;
    }
    int L = let_len(b->bytes);
    if (4 + L > cap) {
        mc_free(b);
        return 12;
    }
    memcpy(reply + 4, b, size_t(L));
    mc_free(b);
    return 4 + L;
}

void on_rbc_ret_btlet(Index* idx, IdxPartSlot* s, uint16_t, const uint8_t* reply, int len) {
    SlotLock g(s, true);
    bool ok = len >= 12 && s->dir;
    int32_t pos = ok ? int32_t(get_u32le(reply)) : -1;
    ok = ok && pos >= 0 && pos < s->count && get_u32le(reply + 4) != 0 && let_fits(reply + 4, len - 4, idx->key_num);
    if (!ok) {
        if (s->dir && s->count > 0 && s->dir[0]) {
            mc_free(s->dir[0]);
            s->dir[0] = nullptr;
        }
        return;
    }
    if (s->dir[pos]) mc_free(s->dir[pos]);
    s->dir[pos] = copy_let(idx, reinterpret_cast<const Btlet*>(reply + 4));
}

void close_btidx_parti(Index* idx, int slot) {
    IdxPartSlot* s = slot_of(idx, slot);
    SlotLock g(s, true);
    drop_dir(s);
}

namespace {
void make_btlet_item(const Index* idx, int i, uint32_t store_no, BtletBatchItem& it) {
    put_u16le(it.req, uint16_t(idx->iot ? 1 : 0));
    put_u16le(it.req + 2, uint16_t(idx->key_num));
    put_u32le(it.req + 4, uint32_t(i));
    put_u32le(it.req + 8, store_no);
}
const btidx::LetLoadForm BTLET_LOAD{"btidx", make_btlet_item, nullptr, on_rbc_ret_btlet, false};
}  // namespace

bool open_btidx_parti(Index* idx, int slot, uint32_t head) {
    IdxPartSlot* s = slot_of(idx, slot);
    int n = idx->key_num;
    std::vector<uint32_t> chain = btidx::let_chain(idx, head);
    int count = int(chain.size());
    drop_dir(s);
    s->head = head;
    s->count = count;
    if (count == 0) return true;
    s->dir = static_cast<Btlet**>(mc_alloc0(idx->mem, size_t(idx_dir_cap(count)) * sizeof(Btlet*)));
    if (idx->temporary) {
        for (int i = 0; i < count; i++) {
            GStore* t = get_tmp_gstore(chain[size_t(i)]);
            Btlet* b = idx->iot ? static_cast<Btlet*>(let_iot_ops->info(t->STORE_NO[0], n))
                                : get_btlet_info(uint16_t(my_node_id), t->STORE_NO[0], n);
            s->dir[i] = copy_let(idx, b);
            mc_free(b);
        }
        return true;
    }
    return btidx::load_let_dir(idx, slot, chain, BTLET_LOAD);
}

// ---------------------------------------------------------------- searches

namespace {

// The directory position of the let that takes the row; the caller holds the slot's lock.
int ins_pos(Index* idx, IdxPartSlot* s, BtLRow* row) {
    if (s->count <= 0 || !s->dir) om_raise(ERR_LVL_ERROR, ERR_PK_INDEX_UNUSABLE, idx->name ? idx->name : "");
    int lo = 0, hi = s->count - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        const Btlet* e = s->dir[mid];
        if (let_keyless(e) || cmp_row(idx, row->bytes, e) >= 0) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

}  // namespace

namespace {

// The let the directory gives the row, and the let after it (0: none): the row's
// position. The caller holds the slot's lock.
int route(Index* idx, IdxPartSlot* s, BtLRow* row, uint32_t& at, uint32_t& next) {
    int pos = ins_pos(idx, s, row);
    at = btlet_gsto(s->dir[pos]);
    next = pos + 1 < s->count ? btlet_gsto(s->dir[pos + 1]) : 0;
    return pos;
}

// Whether the directory still gives the row the let at with the same let after it.
bool still_routes(Index* idx, IdxPartSlot* s, BtLRow* row, uint32_t at, uint32_t next) {
    SlotLock l(s, false);
    if (s->count <= 0 || !s->dir) return false;
    uint32_t a, n;
    route(idx, s, row, a, n);
    return a == at && n == next;
}

// Rounds of a record read and a second look at the directory; each further one follows
// a directory change, so this bound is never met in practice.
constexpr int ROUTE_TRIES = 100;

}  // namespace

// On a single node the let's record is read under the slot's lock, as the searches'
// are: a let given back (btidx_free.cpp) leaves the directory before its record is
// freed, and the notice waits for the lock in X, so an insert never reads a record a
// later let has taken. With several nodes the record may be asked of another node, so the
// lock is not held for that; the directory is asked again after the read instead, and a
// row whose let or next let changed meanwhile is routed again. A record read before the
// let left the directory is the let's own (its copies answer 1132 by then).
Tablet get_ins_btlet_run(Index* idx, int slot, BtLRow** rows, int n, int& run, uint32_t& gsto, uint32_t& split) {
    IdxPartSlot* s = slot_of(idx, slot);
    for (int tries = 1;; tries++) {
        std::optional<SlotLock> l(std::in_place, s, false);
        uint32_t g, after;
        int at = route(idx, s, rows[0], g, after);
        run = 1;
        // The rows are in key order: they stay in this let up to the next let's lowest key.
        const Btlet* next = at + 1 < s->count ? s->dir[at + 1] : nullptr;
        if (!next) run = n;
        else
            while (run < n && !let_keyless(next) && cmp_row(idx, rows[run]->bytes, next) < 0) run++;
        if (max_node_num > 1) l.reset();
        Tablet t{};
        get_major_info(g, t.node_id, t.sto_no, split);
        gsto = g;
        if (max_node_num <= 1 || tries >= ROUTE_TRIES || still_routes(idx, s, rows[0], g, after)) return t;
    }
}

Tablet get_ins_btlet(Index* idx, int slot, BtLRow* row, uint32_t& gsto, uint32_t& split, bool reread) {
    IdxPartSlot* s = slot_of(idx, slot);
    for (int tries = 1;; tries++) {
        std::optional<SlotLock> l(std::in_place, s, false);
        uint32_t n, after;
        route(idx, s, row, n, after);
        if (max_node_num > 1) l.reset();
        if (reread) reget_gstore(n);
        Tablet t{};
        get_major_info(n, t.node_id, t.sto_no, split);
        gsto = n;
        if (max_node_num <= 1 || tries >= ROUTE_TRIES || still_routes(idx, s, row, n, after)) return t;
    }
}

namespace {

// The directory positions [first, last] of the lets that may hold the row; false when
// none. The caller holds the slot's lock.
bool del_range(Index* idx, IdxPartSlot* s, BtLRow* row, int& first, int& last) {
    if (s->count <= 0 || !s->dir) return false;
    int lo = 0, hi = s->count - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        const Btlet* e = s->dir[mid];
        if (!let_keyless(e) && cmp_row(idx, row->bytes, e) <= 0) hi = mid - 1;
        else lo = mid;
    }
    first = std::max(hi, 0);
    lo = 0;
    hi = s->count - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        const Btlet* e = s->dir[mid];
        if (!let_keyless(e) && cmp_row(idx, row->bytes, e) < 0) hi = mid - 1;
        else lo = mid;
    }
    last = std::min(lo, s->count - 1);
    return last >= first;
}

}  // namespace

Tablet* get_del_btlets(Index* idx, int slot, BtLRow* row, int& count, bool reread) {
    IdxPartSlot* s = slot_of(idx, slot);
    SlotLock g(s, false);
    count = 0;
    int first = 0, last = -1;
    if (!del_range(idx, s, row, first, last)) return nullptr;
    count = last - first + 1;
    auto* out = static_cast<Tablet*>(mc_alloc0(curr_mem(), sizeof(Tablet) * size_t(count)));
    gather(s, first, last, 0, reread, out);
    return out;
}

int get_del_btlet_gstos(Index* idx, int slot, BtLRow* row, uint32_t* out, int max) {
    IdxPartSlot* s = slot_of(idx, slot);
    SlotLock g(s, false);
    int first = 0, last = -1;
    if (!del_range(idx, s, row, first, last)) return 0;
    int n = 0;
    for (int i = first; i <= last && n < max; i++) out[n++] = btlet_gsto(s->dir[i]);
    return n;
}

namespace {

// The range [first, last] of lets a key range touches; false when none.
bool range_of(Index* idx, IdxPartSlot* s, Key* low, Key* high, int& first, int& last) {
    if (s->count <= 0 || !s->dir) return false;
    first = range_first(idx, s, low);
    last = range_last(idx, s, high);
    return last >= first;
}

}  // namespace

Tablet* pick_btlets(Index* idx, int slot, Key* low, Key* high, int& count, int mode) {
    IdxPartSlot* s = slot_of(idx, slot);
    SlotLock g(s, false);
    int first, last;
    count = 0;
    if (!range_of(idx, s, low, high, first, last)) return nullptr;
    count = last - first + 1;
    auto* out = static_cast<Tablet*>(mc_alloc0(curr_mem(), sizeof(Tablet) * size_t(count)));
    gather(s, first, last, mode, false, out);
    return out;
}

void pick_btlets(Index* idx, int slot, Key* low, Key* high, XVector<Tablet>& out, int mode) {
    IdxPartSlot* s = slot_of(idx, slot);
    SlotLock g(s, false);
    int first, last;
    if (!range_of(idx, s, low, high, first, last)) return;
    for (int i = first; i <= last; i++) out.append(copy_of(btlet_gsto(s->dir[i]), mode, false));
}

namespace {

Tablet* pick_one(Index* idx, IdxPartSlot* s, Key* key, int& count, int mode) {
    count = 0;
    if (s->count <= 0 || !s->dir) return nullptr;
    int first = range_first(idx, s, key);
    int j = first + 1;
    for (; j < s->count; j++) {
        const Btlet* e = s->dir[j];
        if (let_keyless(e) || key->col_num == 0) continue;
        int c = cmp_key(idx, key, e);
        if (c == KEY_NULL || c < 0) break;
    }
    int last = j - 1;
    count = last - first + 1;
    auto* out = static_cast<Tablet*>(mc_alloc0(curr_mem(), sizeof(Tablet) * size_t(count)));
    gather(s, first, last, mode, false, out);
    return out;
}

}  // namespace

Tablet* pick_btlets(Index* idx, int slot, Key* key, int& count, int mode, bool lock) {
    IdxPartSlot* s = slot_of(idx, slot);
    if (!lock) return pick_one(idx, s, key, count, mode);
    SlotLock g(s, false);
    return pick_one(idx, s, key, count, mode);
}

Tablet* pick_btlets(Index* idx, int slot, int& count, int mode) {
    IdxPartSlot* s = slot_of(idx, slot);
    SlotLock g(s, false);
    count = s->dir ? s->count : 0;
    auto* out = static_cast<Tablet*>(mc_alloc0(curr_mem(), sizeof(Tablet) * size_t(std::max(count, 1))));
    if (count > 0) gather(s, 0, count - 1, mode, false, out);
    return out;
}

void pick_btlets(Index* idx, int slot, XVector<Tablet>& out, int mode) {
    IdxPartSlot* s = slot_of(idx, slot);
    SlotLock g(s, false);
    if (!s->dir) return;
    for (int i = 0; i < s->count; i++) out.append(copy_of(btlet_gsto(s->dir[i]), mode, false));
}

uint32_t first_btlet_gsto(Index* idx, int slot, Key* low, Key* high) {
    IdxPartSlot* s = slot_of(idx, slot);
    SlotLock g(s, false);
    int first, last;
    if (!range_of(idx, s, low, high, first, last)) return 0;
    return btlet_gsto(s->dir[first]);
}

bool btlet_above_key(Index* idx, int slot, uint32_t gsto, Key* high) {
    IdxPartSlot* s = slot_of(idx, slot);
    SlotLock g(s, false);
    if (!s->dir || high->col_num == 0) return false;
    for (int i = 0; i < s->count; i++) {
        const Btlet* e = s->dir[i];
        if (!e || btlet_gsto(e) != gsto) continue;
        if (let_keyless(e)) return false;
        int c = cmp_key(idx, high, e);
        return c == KEY_NULL || c < 0;
    }
    return false;
}

// ---------------------------------------------------------------- notices

void add_new_split_btlet(Index* idx, int slot, uint32_t old_gsto, Btlet* let, GStore& lower, GStore& upper) {
    IdxPartSlot* s = slot_of(idx, slot);
    {
        SlotLock g(s, true);
        if (s->count <= 0 || !s->dir) return;
        int at = -1;
        for (int i = 0; i < s->count; i++)
            if (s->dir[i] && btlet_gsto(s->dir[i]) == old_gsto) {
                at = i;
                break;
            }
        if (at < 0) return;
        uint32_t fresh = btlet_gsto(let);
        // The notice may come more than once; the new let may already be anywhere.
        for (int i = 0; i < s->count; i++)
            if (s->dir[i] && btlet_gsto(s->dir[i]) == fresh) return;
        Btlet* c = copy_let(idx, let);
        make_room(idx, s);
        memmove(s->dir + at + 2, s->dir + at + 1, sizeof(Btlet*) * size_t(s->count - at - 1));
        s->dir[at + 1] = c;
        s->count++;
    }
    // Temporary global stores are not cached: their records are this node's own.
    if (!gsto_is_tmp(lower.GSTO_NO)) cache_renew_gstore(lower);
    if (!gsto_is_tmp(upper.GSTO_NO)) cache_renew_gstore(upper);
}

namespace {

// Takes gsto's entry out of the slot's directory, held in X; never position 0, the head's:
// its lowest key bounds every search. False when the directory holds no such entry.
bool take_out(IdxPartSlot* s, uint32_t gsto) {
    if (s->count <= 1 || !s->dir) return false;
    for (int i = 1; i < s->count; i++) {
        if (!s->dir[i] || btlet_gsto(s->dir[i]) != gsto) continue;
        mc_free(s->dir[i]);
        memmove(s->dir + i, s->dir + i + 1, sizeof(Btlet*) * size_t(s->count - i - 1));
        s->dir[--s->count] = nullptr;
        return true;
    }
    return false;
}

}  // namespace

bool remove_btlet(Index* idx, int slot, uint32_t gsto, const std::function<void()>& under) {
    IdxPartSlot* s = slot_of(idx, slot);
    SlotLock g(s, true);
    if (under) under();
    return take_out(s, gsto);
}

uint32_t forget_btlet(Index* idx, uint32_t head, uint32_t gsto) {
    if (!idx || !idx->slots || !head || !gsto || gsto == head) return 0;
    const int slots = std::max(1, int(idx->PARTI_NUM)) * std::max(1, int(idx->SUBPARTI_NUM));
    for (int k = 0; k < slots; k++) {
        IdxPartSlot* s = slot_of(idx, k);
        if (s->head != head) continue;
        SlotLock g(s, true);
        if (!s->dir) continue;
        for (int i = 1; i < s->count; i++) {
            if (!s->dir[i] || btlet_gsto(s->dir[i]) != gsto) continue;
            const uint32_t before = s->dir[i - 1] ? btlet_gsto(s->dir[i - 1]) : 0;
            take_out(s, gsto);
            return before;
        }
    }
    return 0;
}

void append_new_btlet(Index* idx, int slot, Btlet* let) {
    IdxPartSlot* s = slot_of(idx, slot);
    uint32_t n = btlet_gsto(let), prev = 0;
    {
        SlotLock g(s, true);
        if (n == s->head && s->count > 0) return;
        if (s->count > 0 && s->dir && btlet_gsto(s->dir[s->count - 1]) == n) return;
        Btlet* c = copy_let(idx, let);
        if (s->count > 0 && s->dir) prev = btlet_gsto(s->dir[s->count - 1]);
        make_room(idx, s);
        s->dir[s->count] = c;
        s->count++;
    }
    // The previous last let's next link has changed.
    if (prev) renew_gstore(prev);
    if (!idx->temporary) renew_gstore(n);
}
