// heap_reuse.cpp: the space of deleted rows taken back. Once a store's chunk is full its
// inserts go round its blocks again: each block met is purged of the rows whose deletion
// no reader can need any more (item 78) and takes rows into the room and emptied slots
// that leaves. Design: storage/heap/DESIGN-heap.md ("Space of deleted rows").
//
// A transaction divides its own rows in a store by the place of each command's first row
// (txn trans_count_insert_at): that needs every transaction's rows in a store to rise in
// place. Within one round the places taken only rise (the round's cursor moves forward, a
// slot is taken only after the last one taken in its block), and a new round begins only
// once every transaction that placed a row in the round before has ended.
#include <mutex>
#include <unordered_map>

#include "core/settings.h"
#include "core/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/store/store.h"
#include "txn/ctl_var.h"
#include "txn/redo_writer.h"
#include "txn/trans.h"

namespace {

// Memory only: after a restart a full store begins again as one just found full.
struct ReuseState {
    int32_t chunk;
    uint16_t space;
    bool on;              // the store places rows by going round its blocks
    int16_t blk;          // the round's cursor: the block rows go into now (blocks per chunk: at the end)
    int16_t slot;         // the lowest slot of that block still free to take in this round
    int16_t purged_blk;   // the block last purged on entry (-1 none)
    uint64_t round_end;   // every writer that placed a row in this round is below it
    bool dry;             // a whole round found no room
    uint64_t dry_del;     // DEL_NUM at that round
    uint64_t dry_wait;    // the lowest deleter then still needed by a reader (~0: none)
};

std::mutex reuse_lock;  // the table only; a state is the store's, used under its second lock
std::unordered_map<uint32_t, ReuseState>* reuse_states;

uint64_t next_trans_id_now() { return __atomic_load_n(&g_ctl_var.TRANS_ID, __ATOMIC_RELAXED); }

// The state of a store, made when make (with round_end as given); null when none. A state
// of a store made anew in the same number (another chunk) is dropped.
ReuseState* state_of(Store* s, bool make, uint64_t round_end = 0) {
    std::lock_guard<std::mutex> g(reuse_lock);
    if (!reuse_states) {
        if (!make) return nullptr;
        reuse_states = new std::unordered_map<uint32_t, ReuseState>();
    }
    auto it = reuse_states->find(s->STORE_NO);
    if (it != reuse_states->end() && (it->second.chunk != s->CHUNK_NO || it->second.space != s->SPACE_ID)) {
        reuse_states->erase(it);
        it = reuse_states->end();
    }
    if (it != reuse_states->end()) return &it->second;
    if (!make) return nullptr;
    ReuseState r{};
    r.chunk = s->CHUNK_NO;
    r.space = s->SPACE_ID;
    r.on = false;
    r.blk = int16_t(heap_blks_per_chunk());
    r.slot = 0;
    r.purged_blk = -1;
    r.round_end = round_end;
    r.dry = false;
    r.dry_wait = ~0ull;
    return &reuse_states->emplace(s->STORE_NO, r).first->second;
}

// Every transaction that placed a row in the round has ended.
bool round_ended(const ReuseState& r) {
    uint64_t oldest = __atomic_load_n(&min_act_trans_id, __ATOMIC_RELAXED);
    return oldest == 0 || oldest >= r.round_end;
}

uint64_t placing_writer() {
    Thd* thd = _curr_thd;
    if (thd && thd->trans && thd->trans->trans_id) return thd->trans->trans_id;
    return next_trans_id_now();
}

// Reclaimable: a live tuple (not a continuation piece) marked deleted by a transaction
// below the bound. Replay of item 78 removes exactly these.
bool reclaimable(Block* b, int slot, uint64_t bound, uint64_t* waiting) {
    int len;
    uint8_t* t = heap_slot_tup(b, slot, &len);
    if (!t || !tup_deleted(t)) return false;
    uint64_t tid = tup_tid(t);
    if (tid < bound) return true;
    if (waiting && tid < *waiting) *waiting = tid;
    return false;
}

// The first slot of the block from `from` on that a new row may take: an emptied one, or
// a new last slot.
int free_slot(Block* b, int from) {
    int k = blk_slot_count(b);
    for (int i = from; i < k; i++)
        if (blk_slot(b, i) & SLOT_DELETED) return i;
    return k;
}

}  // namespace

uint64_t heap_reclaim_bound() { return oldest_snapshot_base(); }

int heap_purge_blk(Store* s, Buffer* buf, int blk, uint64_t bound, uint64_t* waiting) {
    // Another copy of the store would not be purged alike (its rows carry its own
    // transactions' ids), so a store with copies keeps its deleted rows.
    if (s->MIRROR_NID1 || s->MIRROR_NID2 || s->DUP_MASK) return 0;
    Block* b = buf->block;
    if (blk_type(b) != BLK_HEAP) return 0;
    int k = blk_slot_count(b), n = 0;
    for (int i = 0; i < k; i++)
        if (reclaimable(b, i, bound, waiting)) n++;
    if (n == 0) return 0;
    MutexGuard m(heap_page_mutex(s));
    uint64_t lsn = heap_next_lsn(s);
    if (!heap_store_tmp(s)) buff_changed(buf, xlog_reg_vacuum_blk(lsn, s->STORE_NO, int16_t(blk), bound));
    blk_set_change_no(b, lsn);
    for (int i = 0; i < k; i++)
        if (reclaimable(b, i, bound, nullptr)) blk_delete_nth_tup(b, i);
    return n;
}

bool heap_reusing(Store* s) {
    if (s->HOT_BLK_NO < heap_blks_per_chunk() - 1) return false;
    // A store found full with no state was full when this node started: every row it
    // holds was placed by a transaction that has ended, and every placement from now on
    // comes through here first.
    ReuseState* r = state_of(s, true);
    return r->on;
}

void heap_reuse_last_blk(Store* s) {
    // Who placed rows in the store's other blocks is not known: any transaction begun by
    // now may have.
    heap_reuse_forget(s);
    (void)state_of(s, true, next_trans_id_now());
}

void heap_reuse_forget(Store* s) {
    std::lock_guard<std::mutex> g(reuse_lock);
    if (reuse_states) reuse_states->erase(s->STORE_NO);
}

Buffer* heap_reuse_buff(Store* s, int need, int fill_pct, int& room, short& blk, short& slot) {
    const int bpc = heap_blks_per_chunk();
    if (s->HOT_BLK_NO < bpc - 1 || need > g_blk_size - BLK_HEADER_SIZE - 4) return nullptr;
    ReuseState& r = *state_of(s, true);
    if (r.dry) {
        // Nothing new to take back since a whole round found no room: no delete has
        // committed here, and the readers that kept deleted rows then still run.
        uint64_t dels = uint64_t(uint32_t(__atomic_load_n(&s->DEL_NUM, __ATOMIC_RELAXED)));
        if (dels == r.dry_del && (r.dry_wait == ~0ull || heap_reclaim_bound() <= r.dry_wait)) return nullptr;
        r.dry = false;
        // Every block is purged again; from the first one when a new round may begin.
        r.purged_blk = -1;
        if (round_ended(r)) r.blk = int16_t(bpc);
    }
    uint64_t bound = 0;
    bool have_bound = false;
    uint64_t waiting = ~0ull;
    for (int seen = 0; seen <= bpc; seen++) {
        if (r.blk >= bpc) {
            if (!round_ended(r)) return nullptr;
            r.on = true;
            r.blk = 0;
            r.slot = 0;
            r.purged_blk = -1;
            r.round_end = 0;
        }
        Buffer* b = heap_lock_blk(s, r.blk, BUF_LATCH_X);
        if (r.purged_blk != r.blk) {
            if (!have_bound) {
                bound = heap_reclaim_bound();
                have_bound = true;
            }
            try {
                heap_purge_blk(s, b, r.blk, bound, &waiting);
            } catch (...) {
                unlock_buff(b, 1, true);
                throw;
            }
            r.purged_blk = r.blk;
        }
        Block* bk = b->block;
        if (blk_type(bk) == BLK_HEAP) {
            int j = free_slot(bk, r.slot);
            int f = blk_free(bk) - (j == blk_slot_count(bk) ? BLK_SLOT_SIZE : 0);
            if (blk_slot_count(bk) > 0) f -= fill_pct * g_blk_size / 100;
            if (f >= need) {
                room = f;
                blk = r.blk;
                slot = short(j);
                return b;
            }
        }
        unlock_buff(b, 1, true);
        r.blk++;
        r.slot = 0;
    }
    r.dry = true;
    r.dry_del = uint64_t(uint32_t(__atomic_load_n(&s->DEL_NUM, __ATOMIC_RELAXED)));
    r.dry_wait = waiting;
    return nullptr;
}

void heap_reuse_placed(Store* s, short blk, short slot) {
    ReuseState* r = state_of(s, true);
    uint64_t w = placing_writer() + 1;
    if (w > r->round_end) r->round_end = w;
    if (r->on && r->blk == blk) r->slot = int16_t(slot + 1);
}

bool heap_put_tup(Block* b, int slot, void* data, int len) {
    int k = blk_slot_count(b);
    if (slot == k) {
        blk_insert_tup(b, data, short(len));
        return true;
    }
    if (slot < 0 || slot > k || !(blk_slot(b, slot) & SLOT_DELETED)) return false;
    blk_replace_nth_tup(b, slot, data, short(len));
    return true;
}
