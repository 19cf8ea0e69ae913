// btlet_delete.cpp: removing an index entry, the existence test, counts and the order
// check of a let, its descriptor, its smallest and largest key, the rebuild of the
// non-leaf levels and the conversion from the layout whose leaves begin at block 0.
// A delete never changes the tree's shape: the row in slot 0 of a leaf is only marked
// dead, since its key is the one the parent holds (DESIGN-btlet.md "B-tree lets", T2).
#include <stdio.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/sv_assert.h"
#include "core/base/utils.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btlet_int.h"
#include "storage/let/idxlet_clu.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/store/replica_sync.h"
#include "txn/lock/lock.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_writer.h"

using namespace bt;

namespace {

constexpr int MAX_LEVELS = 1000;

// The last slot of the latched page whose row is strictly below the key (0 when none is);
// bad is set when a row cannot be compared.
int last_below(Store* s, const Cmp& c, const uint8_t* a, int alen, int blk, const Buffer* b, bool leaf, bool& bad) {
    int low = 0, high = blk_slot_count(b->block) - 1;
    bad = false;
    while (low < high) {
        int mid = (low + high + 1) / 2;
        PRow r = row_at(s, blk, b->block, mid, leaf);
        int cr = cmp_rows(c, a, alen, r.p, r.len, leaf ? BTL_HEAD : BTNL_HEAD, bad);
        if (bad) return low;
        if (cr <= 0) high = mid - 1;
        else low = mid;
    }
    return low;
}

// Descends to the leftmost leaf that can hold the row's key: at every level the last row
// strictly below it. Returns the leaf latched in leaf_mode and the start slot; bound (when
// given) gets the leaf's upper key: every key up to it that the let holds lies in this
// leaf or, for the bound's own key, in the leaves after it.
Buffer* descend_strict(Store* s, const Cmp& c, const uint8_t* a, int alen, int leaf_mode, int& blk, int& slot,
                       LeafBound* bound = nullptr) {
again:
    blk = 0;
    if (bound) bound->has = false;
    Buffer* b = latch_page(s, 0, BUF_LATCH_S);
    for (int level = 0;; level++) {
        int type = blk_type(b->block);
        bool leaf = is_leaf_type(type);
        int count = blk_slot_count(b->block);
        if (count < 1) {
            if (leaf) {
                slot = 0;
                return b;
            }
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        bool bad;
        int low = last_below(s, c, a, alen, blk, b, leaf, bad);
        if (bad) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        if (leaf) {
            slot = low;
            return b;
        }
        if (level >= MAX_LEVELS) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        // A deeper separator is the tighter bound: a child's keys lie within its parent's.
        if (bound && low + 1 < count) bound->take(row_at(s, blk, b->block, low + 1, false));
        int child = get_i16(row_at(s, blk, b->block, low, false).p);
        uint64_t seen = unlink_count();
        unlock_buff(b, 1, true);
        if (child <= 0 || child >= chunk_blocks()) raise_blk(s, child);
        blk = child;
        b = latch_page(s, blk, type == BLK_BT_HEAD ? leaf_mode : BUF_LATCH_S);
        if (unlink_count() != seen) {  // the child may have been freed: down again
            unlock_buff(b, 1, true);
            goto again;
        }
        if (type == BLK_BT_HEAD && !is_leaf_type(blk_type(b->block))) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
    }
}

// Follows a leaf's link: the next leaf latched in mode, or null at the chain's end.
// The leaf stays latched until the next one is (btlet_free.cpp: no link names a freed leaf).
Buffer* next_leaf(Store* s, Buffer* b, int& blk, int mode, int& visited) {
    int next = blk_next(b->block);
    if (next < 1) {
        unlock_buff(b, 1, true);
        return nullptr;
    }
    if (next >= chunk_blocks() || ++visited > chunk_blocks()) {
        unlock_buff(b, 1, true);
        raise_blk(s, next);
    }
    blk = next;
    Buffer* nb;
    try {
        nb = latch_page(s, blk, mode);
    } catch (...) {
        unlock_buff(b, 1, true);
        throw;
    }
    unlock_buff(b, 1, true);
    if (!is_leaf_type(blk_type(nb->block))) {
        unlock_buff(nb, 1, true);
        raise_blk(s, blk);
    }
    return nb;
}

// Finds the entry (key and rowid): the leaf latched in mode with its slot, or null.
Buffer* find_entry(Store* s, BtLRow* row, uint8_t* types, uint8_t n, int mode, int& blk, int& slot) {
    Cmp c;
    c.init(types, n);
    const uint8_t* a = row->bytes;
    int alen = abs(get_i16(a + 8));
    uint64_t rowid = get_u64le(a);
    Buffer* b = descend_strict(s, c, a, alen, mode, blk, slot);
    int visited = 0;
    for (;;) {
        int count = blk_slot_count(b->block);
        for (int i = slot; i < count; i++) {
            PRow r = row_at(s, blk, b->block, i, true);
            if (keyless(r.p, BTL_HEAD, n)) continue;
            bool bad;
            int cr = cmp_rows(c, a, alen, r.p, r.len, BTL_HEAD, bad);
            if (bad) {
                unlock_buff(b, 1, true);
                raise_blk(s, blk);
            }
            if (cr < 0) {
                unlock_buff(b, 1, true);
                return nullptr;
            }
            if (cr == 0 && get_u64le(r.p) == rowid) {
                slot = i;
                return b;
            }
        }
        b = next_leaf(s, b, blk, mode, visited);
        if (!b) return nullptr;
        slot = 0;
    }
}

// Walks the leaf chain from block 1 with shared latches, a leaf held until the next is.
template <class Fn>
void walk_leaves(Store* s, Fn fn) {
    int blk = 1, visited = 0;
    Buffer* b = latch_page(s, 1, BUF_LATCH_S);
    while (b) {
        fn(b, blk);
        b = next_leaf(s, b, blk, BUF_LATCH_S, visited);
    }
}

bool live(const PRow& r, int n) { return !keyless(r.p, BTL_HEAD, n) && int64_t(get_u64le(r.p)) != BT_DEAD_ROWID; }

}  // namespace

int btlet_delete(Store* s, BtLRow* row, uint8_t* types, uint8_t n) { return btlet_delete_noting(s, row, types, n, nullptr); }

namespace {

// Removes the entry at slot of the latched leaf (copies first, then the change number, the
// stamp and item 45; the block is changed last). True when the let is worth a look: only
// the leaf's dead first row is left, so the let may hold no entry any more, which the index
// then looks at (btidx_free.cpp; cheap here, where the leaf is at hand), or this is the
// let's 256th change: a let whose few entries are spread over its leaves empties none of
// them, and may be merged into the let before it.
bool remove_entry(Store* s, Buffer* b, int blk, int slot) {
    SV_ASSERT(buff_latched_x(b));  // T2: the entry goes under the leaf's exclusive latch
    uint64_t lsn;
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        sync_btlet_delete(s, short(blk), short(slot));
        lsn = ++s->LSN;
        store_mark_changed(s);
        if (!is_tmp(s)) {
            live_changed(s, lsn, -(row_at(s, blk, b->block, slot, true).len + 4));
            blk_set_change_no(b->block, lsn);
            uint8_t it[XBT_DEL_SIZE];
            item_head(it, XC_BTLET_DEL, lsn, s->STORE_NO);
            put_i16(it + 20, blk);
            put_i16(it + 22, slot);
            uint64_t xp = put_item(it, XBT_DEL_SIZE);
            buff_changed(b, xp);
        }
    }
    page_delete(b, slot);
    int k = blk_slot_count(b->block);
    return k == 0 || (k == 1 && int64_t(get_u64le(row_at(s, blk, b->block, 0, true).p)) == BT_DEAD_ROWID) ||
           (lsn & 255) == 0;
}

}  // namespace

int btlet_delete_noting(Store* s, BtLRow* row, uint8_t* types, uint8_t n, bool* emptied) {
    if (emptied) *emptied = false;
    xlog_wait_barrier();
    StoreLock lk(s, LOCK_IX);
    if (store_state(s) != STORE_MAJOR || btlet_moved(s)) return ERR_NOT_MAJOR_COPY;
    int blk, slot;
    Buffer* b = find_entry(s, row, types, n, BUF_LATCH_X, blk, slot);
    if (!b) return ERR_ROW_NOT_FOUND;
    bool look;
    try {
        look = remove_entry(s, b, blk, slot);
    } catch (...) {
        unlock_buff(b, 1, true);
        throw;
    }
    if (emptied) *emptied = look;
    unlock_buff(b, 1, true);
    return 0;
}

int btlet_delete_run(Store* s, BtLRow** rows, int n, uint8_t* types, uint8_t nk, uint8_t* done, bool* look) {
    if (look) *look = false;
    for (int i = 0; i < n; i++) done[i] = 0;
    if (n <= 0) return 0;
    xlog_wait_barrier();
    // Splits take the store lock in X, so while this run holds IX the tree keeps its shape
    // (a delete changes none): a leaf and its upper bound, once found, keep naming the
    // leftmost leaf of every key up to that bound, whatever inserts add to the leaf.
    StoreLock lk(s, LOCK_IX);
    if (store_state(s) != STORE_MAJOR || btlet_moved(s)) return ERR_NOT_MAJOR_COPY;
    Cmp c;
    c.init(types, nk);
    LeafBound bound;
    Buffer* b = nullptr;
    bool bounded = false;  // bound is b's: the leaf came by a descent, not along the chain
    int blk = -1;
    struct Release {
        Buffer*& b;
        ~Release() {
            if (b) unlock_buff(b, 1, true);
        }
    } release{b};
    for (int i = 0; i < n; i++) {
        const uint8_t* a = rows[i]->bytes;
        const int alen = abs(get_i16(a + 8));
        const uint64_t rowid = get_u64le(a);
        bool bad = false;
        if (b && (!bounded || (bound.has && cmp_rows(c, a, alen, bound.row, bound.len, BTNL_HEAD, bad) > 0) || bad)) {
            unlock_buff(b, 1, true);
            b = nullptr;
        }
        int slot = 0;
        if (!b) {
            b = descend_strict(s, c, a, alen, BUF_LATCH_X, blk, slot, &bound);
            bounded = true;
        } else {
            // The last entry strictly below the key, as the descent's leaf step finds it.
            slot = last_below(s, c, a, alen, blk, b, true, bad);
            if (bad) raise_blk(s, blk);
        }
        // From there as find_entry looks: along the leaf, then the chain for equal keys.
        int found = -1, visited = 0;
        for (bool passed = false; b && found < 0 && !passed;) {
            const int count = blk_slot_count(b->block);
            for (int j = slot; j < count; j++) {
                PRow r = row_at(s, blk, b->block, j, true);
                if (keyless(r.p, BTL_HEAD, nk)) continue;
                int cr = cmp_rows(c, a, alen, r.p, r.len, BTL_HEAD, bad);
                if (bad) raise_blk(s, blk);
                if (cr < 0) {
                    passed = true;
                    break;
                }
                if (cr == 0 && get_u64le(r.p) == rowid) {
                    found = j;
                    break;
                }
            }
            if (found >= 0 || passed) break;
            Buffer* at = b;
            b = nullptr;  // next_leaf releases it, also when it raises
            b = next_leaf(s, at, blk, BUF_LATCH_X, visited);
            bounded = false;
            slot = 0;
        }
        if (found < 0) continue;  // not in this let: the caller's single delete looks further
        if (remove_entry(s, b, blk, found) && look) *look = true;
        done[i] = 1;
    }
    return 0;
}

bool btlet_has_live_rows(Store* s, int n) {
    // The walk stops at the first live row; latches are given back by the walk's end or,
    // on an early stop, here.
    int blk = 1, visited = 0;
    Buffer* b = latch_page(s, 1, BUF_LATCH_S);
    while (b) {
        int k = blk_slot_count(b->block);
        try {
            for (int i = 0; i < k; i++)
                if (live(row_at(s, blk, b->block, i, true), n)) {
                    unlock_buff(b, 1, true);
                    return true;
                }
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
        b = next_leaf(s, b, blk, BUF_LATCH_S, visited);
    }
    return false;
}

size_t btlet_live_bytes(Store* s, int n, size_t cap) {
    size_t bytes = 0;
    int blk = 1, visited = 0;
    Buffer* b = latch_page(s, 1, BUF_LATCH_S);
    while (b) {
        int k = blk_slot_count(b->block);
        try {
            for (int i = 0; i < k; i++) {
                PRow r = row_at(s, blk, b->block, i, true);
                if (live(r, n)) bytes += size_t(r.len) + 4;
            }
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
        if (bytes > cap) {
            unlock_buff(b, 1, true);
            return bytes;
        }
        b = next_leaf(s, b, blk, BUF_LATCH_S, visited);
    }
    return bytes;
}

namespace {

// Lets sealed for a group master on another node while it takes them off their chain
// (emptied) or after a split moved their rows (moved). A seal names the copy itself: its
// store number, global store and chunk, and lasts only while that copy is the major one.
struct Seal {
    uint32_t sto, gsto;
    int sealer;
    uint16_t space;
    int32_t chunk;
    bool moved;
    int keeper;        // a merge's: the sealer's backup, which finishes the merge at its death
    bool by_split;     // a split's move: its sealer is asked whether it still stands
    uint64_t gen;      // taken from seal_gen when put: a seal put again is another seal
    int64_t since_ms;  // mono_ms() when put
};
std::mutex seal_mu;
std::vector<Seal> seals;  // guarded by: seal_mu
std::atomic<int> seal_count{0};
uint64_t seal_gen = 0;  // guarded by: seal_mu

// Whether seal x still holds: its copy is the major one it sealed and its sealer lives
// (or, for a merge, its keeper). A master that died with it set can never finish, and the
// let takes rows again; a merge's keeper finishes the merge and drops the copy.
bool seal_holds(const Seal& x) {
    const Store* s = get_store(x.sto);
    return s && s->GSTO_NO == x.gsto && s->SPACE_ID == x.space && s->CHUNK_NO == x.chunk &&
           store_state(s) == STORE_MAJOR &&
           (gstore_clu_ops->node_alive(x.sealer) || (x.keeper && gstore_clu_ops->node_alive(x.keeper)));
}

// Under seal_mu: every seal that no longer holds goes, so that none outlives its copy's
// drop and meets a later store given the same number.
void sweep_seals() {
    for (size_t i = 0; i < seals.size();)
        if (seal_holds(seals[i])) i++;
        else seals.erase(seals.begin() + long(i));
    seal_count.store(int(seals.size()), std::memory_order_release);
}

void put_seal(const Store* s, int sealer, bool moved, int keeper = 0, bool by_split = false) {
    std::lock_guard<std::mutex> g(seal_mu);
    const Seal x{s->STORE_NO, s->GSTO_NO, sealer, s->SPACE_ID, s->CHUNK_NO, moved, keeper, by_split, ++seal_gen,
                 mono_ms()};
    for (Seal& y : seals)
        if (y.sto == x.sto) {
            y = x;
            return;
        }
    seals.push_back(x);
    sweep_seals();
}

// The seal of s when one holds (moved_only: a split's only).
bool find_seal(const Store* s, bool moved_only) {
    if (seal_count.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> g(seal_mu);
    sweep_seals();
    for (const Seal& x : seals)
        if (x.sto == s->STORE_NO) return !moved_only || x.moved;
    return false;
}

}  // namespace

int btlet_seal_empty(Store* s, uint32_t gsto, int n, int sealer) {
    StoreLock lk(s, LOCK_X);
    if (store_state(s) != STORE_MAJOR || s->GSTO_NO != gsto) return LET_SEAL_NO_MAJOR;
    if (btlet_has_live_rows(s, n)) return LET_SEAL_LIVE;
    put_seal(s, sealer, false);
    return LET_SEALED;
}

namespace {

// Copies whose rows a split moved, with their change number right after the move. Kept
// past the seal (which ends with its sealer's life): a backup master finishing a split its
// dead partner left unsaved needs to know that the old let took nothing since.
struct Moved {
    uint32_t sto, gsto;
    uint16_t space;
    int32_t chunk;
    uint64_t lsn;
};
std::vector<Moved> moved_copies;  // guarded by: seal_mu
constexpr size_t MOVED_MAX = 1024;  // past it the oldest goes (its split ended long ago)

}  // namespace

void btlet_seal_moved(Store* s, int sealer, bool by_split) {
    if (store_state(s) != STORE_MAJOR) return;
    put_seal(s, sealer, true, 0, by_split);
    std::lock_guard<std::mutex> g(seal_mu);
    for (size_t i = 0; i < moved_copies.size(); i++)
        if (moved_copies[i].sto == s->STORE_NO) {
            moved_copies.erase(moved_copies.begin() + long(i));
            break;
        }
    if (moved_copies.size() >= MOVED_MAX) moved_copies.erase(moved_copies.begin());
    moved_copies.push_back({s->STORE_NO, s->GSTO_NO, s->SPACE_ID, s->CHUNK_NO, s->LSN});
}

bool btlet_unchanged_since_move(const Store* s) {
    std::lock_guard<std::mutex> g(seal_mu);
    for (const Moved& x : moved_copies)
        if (x.sto == s->STORE_NO)
            return x.gsto == s->GSTO_NO && x.space == s->SPACE_ID && x.chunk == s->CHUNK_NO &&
                   store_state(s) == STORE_MAJOR && x.lsn == __atomic_load_n(&s->LSN, __ATOMIC_RELAXED);
    return false;
}

bool btlet_keep_moved(uint32_t sto, uint32_t gsto, int keeper) {
    std::lock_guard<std::mutex> g(seal_mu);
    sweep_seals();
    for (Seal& x : seals)
        if (x.sto == sto && x.gsto == gsto && x.moved) {
            x.keeper = keeper;
            return true;
        }
    return false;
}

void btlet_unseal(uint32_t sto, uint32_t gsto) {
    std::lock_guard<std::mutex> g(seal_mu);
    for (size_t i = 0; i < seals.size(); i++)
        if (seals[i].sto == sto && seals[i].gsto == gsto) {
            seals.erase(seals.begin() + long(i));
            break;
        }
    sweep_seals();
}

void btlet_check_split_seals(int min_age_ms) {
    struct Due {
        uint32_t sto, gsto;
        int sealer;
        uint64_t gen;
    };
    std::vector<Due> due;
    {
        std::lock_guard<std::mutex> g(seal_mu);
        sweep_seals();
        const int64_t now = mono_ms();
        for (const Seal& x : seals)
            if (x.by_split && x.moved && !x.keeper && now - x.since_ms >= min_age_ms)
                due.push_back({x.sto, x.gsto, x.sealer, x.gen});
    }
    // Asked outside the seal mutex (a call may wait for its answer); a seal put again
    // meanwhile (another split's move) has another generation and is left alone, so an
    // answer about an earlier split never ends a later one's seal.
    for (const Due& d : due) {
        bool stands = true;
        if (d.sealer == my_node_id) {
            stands = let_split_seal_stands(my_node_id, d.sto, d.gsto);
        } else if (idxlet_clu_ops->seal_stands) {
            try {
                stands = idxlet_clu_ops->seal_stands(d.sealer, d.sto, d.gsto);
            } catch (const OMEx& e) {
                // not known (no answer, or an older sealer): the seal stays, and still
                // lapses with its copy or its sealer's death
                if (e.level > ERR_LVL_ERROR) throw;
                clear_error_slot();
            }
        }
        if (stands) continue;
        std::lock_guard<std::mutex> g(seal_mu);
        for (size_t i = 0; i < seals.size(); i++)
            if (seals[i].sto == d.sto && seals[i].gen == d.gen) {
                seals.erase(seals.begin() + long(i));
                break;
            }
        sweep_seals();
    }
}

void btlet_forget_seals(uint32_t sto) {
    live_forget(sto);
    std::lock_guard<std::mutex> g(seal_mu);
    for (size_t i = 0; i < moved_copies.size(); i++)
        if (moved_copies[i].sto == sto) {
            moved_copies.erase(moved_copies.begin() + long(i));
            break;
        }
    if (seal_count.load(std::memory_order_acquire) == 0) return;
    for (size_t i = 0; i < seals.size();)
        if (seals[i].sto == sto) seals.erase(seals.begin() + long(i));
        else i++;
    seal_count.store(int(seals.size()), std::memory_order_release);
}

namespace {

// A seal whose end was lost (its message, or the node that sent it) lapses once its copy
// is not the major one, but only a look at the seals drops it; a record taken again keeps
// its chunk, so the next store given the number could match it whole and be refused every
// write while the sealer lives. The store table says when a number is taken again.
const bool seals_end_with_their_store = [] {
    store_reused_hook = btlet_forget_seals;
    return true;
}();

}  // namespace

bool btlet_sealed(const Store* s) { return find_seal(s, false); }

bool btlet_moved(const Store* s) { return find_seal(s, true); }

int check_irow_exist(Store* s, BtLRow* row, uint8_t* types, uint8_t n) {
    int blk, slot;
    Buffer* b = find_entry(s, row, types, n, BUF_LATCH_S, blk, slot);
    if (!b) return 0;
    unlock_buff(b, 1, true);
    return 1;
}

int btlet_get_irow_num(Store* s) {
    int total = 0;
    walk_leaves(s, [&](Buffer* b, int) { total += blk_slot_count(b->block); });
    return total;
}

int btlet_check_irows(Store* s) {
    int total = 0;
    walk_leaves(s, [&](Buffer* b, int blk) {
        int count = blk_slot_count(b->block);
        for (int i = 0; i < count; i++) {
            PRow r = row_at(s, blk, b->block, i, true);
            // the key count is not known here: a row is keyed when its first offset is not 0
            if (get_i16(r.p + BTL_HEAD) != 0 && int64_t(get_u64le(r.p)) != BT_DEAD_ROWID) total++;
        }
    });
    return total;
}

int btlet_check_irows(Store* s, uint8_t* types, uint8_t n) {
    Cmp c;
    c.init(types, n);
    int total = 0;
    uint8_t* prev = nullptr;
    int prev_len = 0;
    walk_leaves(s, [&](Buffer* b, int blk) {
        const Block* blk_p = b->block;
        int count = blk_slot_count(blk_p);
        for (int i = 0; i < count; i++) {
            uint32_t e = blk_slot(blk_p, i);
            const uint8_t* p = reinterpret_cast<const uint8_t*>(blk_p) + slot_off(e);
            int sl = slot_len(e);
            if (sl < BTL_HEAD + 2 || slot_off(e) + sl > blk_bytes()) continue;
            PRow r{p, abs(get_i16(p + 8))};
            if (!live(r, n)) continue;
            if (prev && r.len <= sl) {
                bool bad;
                if (cmp_rows(c, prev, prev_len, r.p, r.len, BTL_HEAD, bad) > 0 && !bad)
                    printf("Btree order error: btlet=%d,blk_no=%d,row_no=%d\r\n", int(s->GSTO_NO), blk, i);
            }
            if (r.len == 0)
                printf("irow_len = 0,gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", int(s->GSTO_NO), int(s->STORE_NO),
                       blk, i);
            else if (r.len != sl)
                printf("irow_len not match(%d,%d),gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", r.len, sl,
                       int(s->GSTO_NO), int(s->STORE_NO), blk, i);
            int keep = r.len <= sl ? r.len : sl;
            if (prev) mc_free(prev);
            prev = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(keep)));
            memcpy(prev, r.p, size_t(keep));
            prev_len = keep;
            total++;
        }
    });
    if (prev) mc_free(prev);
    fflush(stdout);
    return total;
}

Btlet* make_btlet(BtLRow* row, uint32_t gsto_no, int n) {
    struct Src {
        const uint8_t* r;
        int rlen, n;
    } src{row->bytes, abs(get_i16(row->bytes + 8)), n};
    if (keyless(src.r, BTL_HEAD, n)) return reinterpret_cast<Btlet*>(make_let_head(gsto_no, 0, 8, nullptr, nullptr, false));
    int len = 6 + 2 * n + (src.rlen - abs(get_i16(src.r + BTL_HEAD)));
    auto col = [](const void* ctx, int i, const uint8_t*& p, int& cl) {
        const auto* c = static_cast<const Src*>(ctx);
        if (!row_col(c->r, c->rlen, BTL_HEAD, c->n, i, p, cl)) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    };
    return reinterpret_cast<Btlet*>(make_let_head(gsto_no, n, len, col, &src, false));
}

Btlet* get_btlet_info(uint16_t, uint32_t sto_no, int n) {
    Store* s = get_store(sto_no);
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        if ((s->HOT_BLK_NO < 0 || s->ROOT_BLK_NO < 0) && s->HOT_BLK_NO <= 0) btlet_init_root_page(s, true, true);
    }
    if (s->ROOT_BLK_NO != 0 || s->HOT_BLK_NO <= 0) raise_blk(s, 0);
    Buffer* b = latch_page(s, 1, BUF_LATCH_S);
    if (blk_slot_count(b->block) < 1) {
        unlock_buff(b, 1, true);
        raise_blk(s, 0);
    }
    PRow r = row_at(s, 1, b->block, 0, true);
    const uint8_t* p;
    int cl;
    for (int i = 0; i < n && !keyless(r.p, BTL_HEAD, n); i++)
        if (!row_col(r.p, r.len, BTL_HEAD, n, i, p, cl)) {
            unlock_buff(b, 1, true);
            raise_blk(s, 1);
        }
    Btlet* d = make_btlet(reinterpret_cast<BtLRow*>(const_cast<uint8_t*>(r.p)), s->GSTO_NO, n);
    unlock_buff(b, 1, true);
    return d;
}

namespace {

void clear_cells(OMVar* cells, int n) {
    for (int i = 0; i < n; i++) var_clear(&cells[i]);
}

// Copies the key columns of a page row into n cells (NULL columns stay NULL).
void copy_key(Store* s, int blk, const PRow& r, OMVar* cells, int n) {
    if (keyless(r.p, BTL_HEAD, n)) return;
    for (int i = 0; i < n; i++) {
        const uint8_t* p;
        int cl;
        if (!row_col(r.p, r.len, BTL_HEAD, n, i, p, cl)) raise_blk(s, blk);
        if (p) var_set_bytes(&cells[i], p, uint32_t(cl));
    }
}

}  // namespace

void btlet_get_max_val(uint32_t sto_no, OMVar* cells, int n) {
    clear_cells(cells, n);
    Store* s = get_store(sto_no);
    if (!s) return;
    int blk = 0;
    Buffer* b = latch_page(s, 0, BUF_LATCH_S);
    for (int level = 0; !is_leaf_type(blk_type(b->block)); level++) {
        int count = blk_slot_count(b->block);
        if (count < 1 || level >= MAX_LEVELS) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        int child = get_i16(row_at(s, blk, b->block, count - 1, false).p);
        uint64_t seen = unlink_count();
        unlock_buff(b, 1, true);
        if (child <= 0 || child >= chunk_blocks()) raise_blk(s, child);
        blk = child;
        b = latch_page(s, blk, BUF_LATCH_S);
        if (unlink_count() != seen) {  // the child may have been freed: down again
            unlock_buff(b, 1, true);
            blk = 0;
            level = -1;
            b = latch_page(s, 0, BUF_LATCH_S);
        }
    }
    int count = blk_slot_count(b->block);
    if (count > 0) copy_key(s, blk, row_at(s, blk, b->block, count - 1, true), cells, n);
    unlock_buff(b, 1, true);
}

void btlet_get_min_val(uint32_t sto_no, OMVar* cells, int n) {
    clear_cells(cells, n);
    Store* s = get_store(sto_no);
    if (!s) return;
    Buffer* b = latch_page(s, 1, BUF_LATCH_S);
    int count = blk_slot_count(b->block);
    if (count > 0) {
        PRow r = row_at(s, 1, b->block, 0, true);
        if (keyless(r.p, BTL_HEAD, n) && count >= 2) r = row_at(s, 1, b->block, 1, true);
        copy_key(s, 1, r, cells, n);
    }
    unlock_buff(b, 1, true);
}

namespace {

Buffer* bt_latch_page(const Store* s, int blk, int mode) { return latch_page(s, blk, mode); }
uint8_t* bt_separator_of(const Store* s, Buffer* b, int blk, bool leaf, int n, int& len) {
    return separator_of(s, b, blk, leaf, n, len);
}

}  // namespace

void btlet_rebuild_nlblks(Store* s, int n, int level_bytes, bool logged) {
    static const LevelOps ops = {BLK_BT_HEAD, BLK_BT_BRANCH, bt_latch_page, bt_separator_of};
    rebuild_levels(s, n, level_bytes, logged, ops);
}

void convert_btlet_format(Store* s, int n, bool send) {
    int B = blk_bytes(), cpb = chunk_blocks();
    auto* work = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(B) * size_t(cpb)));
    for (int i = 0; i < cpb; i++) {
        Buffer* b = latch(s, i, BUF_LATCH_X);
        memcpy(work + size_t(i) * size_t(B), b->block, size_t(B));
        memset(b->block, 0, size_t(B));
        unlock_buff(b, 1, true);
    }
    s->HOT_BLK_NO = 0;
    s->ROOT_BLK_NO = 0;
    int level_bytes = 0;
    int old = 0, placed = 0;
    while (old >= 0 && placed < cpb - 1) {
        uint8_t* img = work + size_t(old) * size_t(B);
        const Block* ob = reinterpret_cast<const Block*>(img);
        if (!page_ok(ob) || !is_leaf_type(blk_type(ob))) raise_blk(s, old);
        int next_old = blk_next(ob);
        bool last = next_old < 1 || next_old >= cpb || placed + 1 >= cpb - 1;
        int blk = ++s->HOT_BLK_NO;
        blk_set_next(reinterpret_cast<Block*>(img), last ? -1 : blk + 1);
        if (blk_slot_count(ob) > 0) {
            PRow r = row_at(s, old, ob, 0, true);
            level_bytes +=
                keyless(r.p, BTL_HEAD, n) ? BT_MIN_NLROW + 4 : 2 * n + r.len - abs(get_i16(r.p + BTL_HEAD)) + 8;
        }
        Buffer* b = latch(s, blk, BUF_LATCH_X, true);
        memcpy(b->block, img, size_t(B));
        blk_set_encry_id(b->block, s->ENCRY_ID);
        if (send) sync_block_data(s, short(blk), b->block, true);
        if (!is_tmp(s)) {
            uint64_t xp = xlog_reg_copy_blk(s->STORE_NO, int16_t(blk), b->block);
            buff_changed(b, xp);
        }
        unlock_buff(b, 1, true);
        placed++;
        if (last) break;
        old = next_old;
    }
    mc_free(work);
    save_store_ctl(s, true, false);
    btlet_rebuild_nlblks(s, n, level_bytes, true);
}
