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
//
// A long row's continuation pieces in its own store always lie in blocks after its head's
// block, each after the one before: the insert that places them keeps to it, and the purge
// follows a chain only while it rises. So every thread latches a store's blocks in rising
// order (a head, then its pieces), and a chain never leads back to a block already held.
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/byte_order.h"
#include "core/base/log.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/ov_store.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "txn/ctl_var.h"
#include "txn/redo/redo_writer.h"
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
    // The lowest deleter of rows a block purged in this round kept for a reader (~0:
    // none). Once the bound passes it and the round's writers have ended, the next
    // placement begins a new round rather than go on past the cursor and leave that
    // room behind it.
    uint64_t kept_wait;
    bool dry;             // a whole round found no room
    uint64_t dry_del;     // DEL_NUM at that round
    uint64_t dry_wait;    // the lowest deleter then still needed by a reader (~0: none)
    // The blocks after the cursor had no room for the pieces of a long row of cut_len
    // bytes: longer rows are refused at once until a delete commits, the bound passes
    // cut_wait, the cursor moves or (unless the refusal came in a new round) a new round
    // may begin.
    bool cut_dry;
    bool cut_fresh;  // the refusal came in a round begun by the same placement
    int cut_len;
    int16_t cut_blk;
    uint64_t cut_del;
    uint64_t cut_wait;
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
    r.kept_wait = ~0ull;
    r.dry = false;
    r.dry_wait = ~0ull;
    r.cut_dry = false;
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

// A store with other copies (mirrors or duplicates) is purged only where it is the major:
// its copies' rows carry their own nodes' transaction ids, so no bound of this node applies
// to them, and the major tells them exactly which tuples went (sync_heap_purge), before
// the item that removes them, so every slot its inserts take next is empty there too.
bool has_copies(const Store* s) { return s->MIRROR_NID1 || s->MIRROR_NID2 || s->DUP_MASK; }
bool purges_here(const Store* s) { return !has_copies(s) || store_state(s) == STORE_MAJOR; }

bool own_piece(const Store* s, uint64_t addr) {
    uint32_t c = piece_sto(addr);
    return addr != 0 && (c == 0 || c == s->STORE_NO);
}

// The address of the first piece of a reclaimable tuple whose continuation pieces lie in
// this store and go with it, else 0. A rolled-back insert (transaction 1) is skipped: its
// rollback took its pieces already (heap_drop_rolled_back), and a head written before its
// pieces (as inserts once did) may name places that hold other rows' pieces by now. A row
// deleted by any other transaction was whole when it was deleted. Tails in the overflow store stay there:
// overflow blocks go back only with their whole chain ("ov_reuse").
uint64_t chain_to_purge(const Store* s, Block* b, int slot, int blk) {
    int len;
    uint8_t* t = heap_slot_tup(b, slot, &len);
    if (!t || !tup_continued(t) || tup_tid(t) <= 1 || len < HEAP_ROW_HEAD + 2 + HEAP_ADDR_SIZE) return 0;
    uint64_t a = get_u64le(t + len - HEAP_ADDR_SIZE);
    return own_piece(s, a) && piece_blk(a) > blk ? a : 0;
}

// The piece in slot of a latched block: its bytes and length; null when the slot holds
// no piece.
uint8_t* piece_in(Block* b, int slot, int* len) {
    if (blk_type(b) != BLK_HEAP || slot < 0 || slot >= blk_slot_count(b)) return nullptr;
    uint32_t e = blk_slot(b, slot);
    if ((e & SLOT_DELETED) || !(e & SLOT_OVERFLOW)) return nullptr;
    int off = slot_off(e), n = slot_len(e);
    if (off < BLK_HEADER_SIZE || off + n > g_blk_size || n <= HEAP_ADDR_SIZE) return nullptr;
    *len = n;
    return reinterpret_cast<uint8_t*>(b) + off;
}

// Removes the chain of pieces from addr on (item 32 each), the block of its head held;
// a piece's removal is logged after its head's, so a crash in between leaves pieces that
// nothing names, never a head that names a removed piece. The walk ends at the chain's
// end, at a tail in the overflow store, or at anything that is not a piece of this store
// after the block before (traced: a damaged chain is left as it stands).
void purge_chain(Store* s, int head_blk, uint64_t addr) {
    int prev = head_blk;
    while (own_piece(s, addr)) {
        int pb = piece_blk(addr), ps = piece_slot(addr);
        if (pb <= prev || pb > s->HOT_BLK_NO) break;
        HeapBuf hb(heap_lock_blk(s, pb, BUF_LATCH_X));
        Block* b = hb.b->block;
        int len;
        uint8_t* p = piece_in(b, ps, &len);
        if (!p) {
            reg_sys_trace("OV Error", "purge MSTO=%d BLK=%d ROW=%d notup", int(s->STORE_NO), pb, ps);
            break;
        }
        uint64_t next = get_u64le(p + len - HEAP_ADDR_SIZE);
        MutexGuard m(heap_page_mutex(s));
        if (has_copies(s)) {
            short sl = short(ps);
            sync_heap_purge(s, short(pb), true, &sl, 1);
        }
        uint64_t lsn = heap_next_lsn(s);
        if (!heap_store_tmp(s)) buff_changed(hb.b, xlog_reg_del_ov(lsn, s->STORE_NO, int16_t(pb), int16_t(ps)));
        blk_set_change_no(b, lsn);
        blk_delete_nth_tup(b, ps);
        prev = pb;
        addr = next;
    }
}

// Every slot of the block is emptied (or it has none): nothing in it is anyone's.
bool wholly_empty(const Block* b) {
    int k = blk_slot_count(b);
    for (int i = 0; i < k; i++)
        if (!(blk_slot(b, i) & SLOT_DELETED)) return false;
    return true;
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
    if (!purges_here(s)) return 0;
    Block* b = buf->block;
    if (blk_type(b) != BLK_HEAP) return 0;
    int k = blk_slot_count(b), n = 0;
    std::vector<uint64_t> chains;
    std::vector<short> slots;
    for (int i = 0; i < k; i++)
        if (reclaimable(b, i, bound, waiting)) {
            n++;
            slots.push_back(short(i));
            if (uint64_t a = chain_to_purge(s, b, i, blk)) chains.push_back(a);
        }
    if (n == 0) return 0;
    {
        MutexGuard m(heap_page_mutex(s));
        if (has_copies(s)) sync_heap_purge(s, short(blk), false, slots.data(), n);
        uint64_t lsn = heap_next_lsn(s);
        if (!heap_store_tmp(s)) buff_changed(buf, xlog_reg_vacuum_blk(lsn, s->STORE_NO, int16_t(blk), bound));
        blk_set_change_no(b, lsn);
        for (int i = 0; i < k; i++)
            if (reclaimable(b, i, bound, nullptr)) blk_delete_nth_tup(b, i);
    }
    for (uint64_t a : chains) purge_chain(s, blk, a);
    return n;
}

void heap_drop_rolled_back(Store* s, Buffer* buf, int blk, int slot) {
    if (!purges_here(s)) return;
    Block* b = buf->block;
    int len;
    uint8_t* t = heap_slot_tup(b, slot, &len);
    if (!t || !tup_continued(t) || !tup_deleted(t) || tup_tid(t) != 1 || len < HEAP_ROW_HEAD + 2 + HEAP_ADDR_SIZE)
        return;
    uint64_t a = get_u64le(t + len - HEAP_ADDR_SIZE);
    if (!own_piece(s, a) || piece_blk(a) <= blk) return;
    // Writer 1 lies below every bound: item 78 with bound 2 removes this head (and any other
    // rolled-back row of the block, whose chains it leaves), then the chain goes as a purged
    // row's does.
    {
        const int k = blk_slot_count(b);
        std::vector<short> slots;
        for (int i = 0; i < k; i++)
            if (reclaimable(b, i, 2, nullptr)) slots.push_back(short(i));
        MutexGuard m(heap_page_mutex(s));
        if (has_copies(s)) sync_heap_purge(s, short(blk), false, slots.data(), int(slots.size()));
        uint64_t lsn = heap_next_lsn(s);
        if (!heap_store_tmp(s)) buff_changed(buf, xlog_reg_vacuum_blk(lsn, s->STORE_NO, int16_t(blk), 2));
        blk_set_change_no(b, lsn);
        for (short i : slots) blk_delete_nth_tup(b, i);
    }
    purge_chain(s, blk, a);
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

void HeapPieces::release() {
    for (int i = 0; i < n; i++) unlock_buff(buf[i], 1, true);
    n = 0;
}

namespace {

// The room block b (purged) offers a piece of a row with rest bytes left, its 8 address
// bytes included, and the slot it takes; 0 when none. A wholly emptied block takes any
// piece, filling it; a block holding tuples takes only the last piece, whole, in room
// its fill percentage leaves. A piece put into an emptied slot still needs the room of
// a slot entry free (blk_insert_ov_tup, and its replay, check for one).
int piece_room(Block* b, int fill_pct, int rest, short& slot) {
    if (blk_type(b) != BLK_HEAP) return 0;
    if (wholly_empty(b)) {
        slot = 0;
        int room = blk_free(b) - BLK_SLOT_SIZE;
        return room > HEAP_ADDR_SIZE ? room : 0;
    }
    int room = blk_free(b) - BLK_SLOT_SIZE - fill_pct * g_blk_size / 100;
    if (room - HEAP_ADDR_SIZE < rest) return 0;
    slot = short(free_slot(b, 0));
    return room;
}

// Finds, after block head_blk, blocks (each purged first) whose room takes the rest
// bytes of a long row as pieces, latched in rising order into out; false (none held)
// when the chunk's blocks after the head do not hold them.
bool plan_pieces(Store* s, int head_blk, int rest, int fill_pct, uint64_t bound, uint64_t* waiting, HeapPieces& out) {
    const int bpc = heap_blks_per_chunk();
    for (int x = head_blk + 1; x < bpc && rest > 0 && out.n < HeapPieces::MAX; x++) {
        Buffer* b = heap_lock_blk(s, x, BUF_LATCH_X);
        try {
            heap_purge_blk(s, b, x, bound, waiting);
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
        short slot = 0;
        int room = piece_room(b->block, fill_pct, rest, slot);
        if (room == 0) {
            unlock_buff(b, 1, true);
            continue;
        }
        out.buf[out.n] = b;
        out.blk[out.n] = short(x);
        out.slot[out.n] = slot;
        out.room[out.n] = room;
        out.n++;
        rest -= room - HEAP_ADDR_SIZE;
    }
    if (rest <= 0) return true;
    out.release();
    return false;
}

}  // namespace

Buffer* heap_reuse_buff(Store* s, int need, int whole, int fill_pct, int& room, short& blk, short& slot,
                        HeapPieces& pieces) {
    const int bpc = heap_blks_per_chunk();
    if (s->HOT_BLK_NO < bpc - 1) return nullptr;
    // A row no block takes whole has its head placed here and its pieces after it.
    const bool cut = whole > g_blk_size - BLK_HEADER_SIZE - BLK_SLOT_SIZE;
    if (!cut) need = whole;
    ReuseState& r = *state_of(s, true);
    uint64_t dels = uint64_t(uint32_t(__atomic_load_n(&s->DEL_NUM, __ATOMIC_RELAXED)));
    if (r.dry) {
        // Nothing new to take back since a whole round found no room: no delete has
        // committed here, and the readers that kept deleted rows then still run.
        if (dels == r.dry_del && (r.dry_wait == ~0ull || heap_reclaim_bound() <= r.dry_wait)) return nullptr;
        r.dry = false;
        // Every block is purged again; from the first one when a new round may begin.
        r.purged_blk = -1;
        if (round_ended(r)) r.blk = int16_t(bpc);
    }
    if (cut && r.cut_dry) {
        if (whole >= r.cut_len && r.blk == r.cut_blk && dels == r.cut_del && (r.cut_fresh || !round_ended(r)) &&
            (r.cut_wait == ~0ull || heap_reclaim_bound() <= r.cut_wait))
            return nullptr;
        r.cut_dry = false;
    }
    uint64_t bound = 0;
    bool have_bound = false;
    // Taken once, and only when a block is purged: it reads txn's list of transactions.
    auto bound_now = [&] {
        if (!have_bound) {
            bound = heap_reclaim_bound();
            have_bound = true;
        }
        return bound;
    };
    uint64_t waiting = ~0ull;
    bool ended_early = false, fresh = false;
    // Rows kept behind the cursor for a reader that has ended since: a placement that
    // went on would reach the round's end with rows of its own in it, unable to begin a
    // new round, and leave that room for another store.
    if (r.blk < bpc && r.kept_wait != ~0ull && round_ended(r) && bound_now() > r.kept_wait) r.blk = int16_t(bpc);
    for (int seen = 0; seen <= bpc; seen++) {
        if (r.blk >= bpc) {
            if (!round_ended(r)) return nullptr;
            fresh = true;
            r.on = true;
            r.blk = 0;
            r.slot = 0;
            r.purged_blk = -1;
            r.round_end = 0;
            r.kept_wait = ~0ull;
        }
        Buffer* b = heap_lock_blk(s, r.blk, BUF_LATCH_X);
        if (r.purged_blk != r.blk) {
            uint64_t kept = ~0ull;
            try {
                heap_purge_blk(s, b, r.blk, bound_now(), &kept);
            } catch (...) {
                unlock_buff(b, 1, true);
                throw;
            }
            r.purged_blk = r.blk;
            if (kept < waiting) waiting = kept;
            if (kept < r.kept_wait) r.kept_wait = kept;
        }
        Block* bk = b->block;
        if (blk_type(bk) == BLK_HEAP) {
            int j = free_slot(bk, r.slot);
            int f = blk_free(bk) - (j == blk_slot_count(bk) ? BLK_SLOT_SIZE : 0);
            if (blk_slot_count(bk) > 0) f -= fill_pct * g_blk_size / 100;
            if (f >= need && f > HEAP_ADDR_SIZE) {
                bool placed = !cut;
                if (cut) {
                    try {
                        placed = plan_pieces(s, r.blk, whole - (f - HEAP_ADDR_SIZE), fill_pct, bound_now(), &waiting,
                                             pieces);
                    } catch (...) {
                        unlock_buff(b, 1, true);
                        throw;
                    }
                }
                if (placed) {
                    room = f;
                    blk = r.blk;
                    slot = short(j);
                    return b;
                }
                // The blocks after this one cannot hold the rest, nor can those after a
                // later head. A new round may place it from the first block: this round
                // ends early when one may begin (its other blocks are met again then).
                unlock_buff(b, 1, true);
                if (!ended_early && !fresh && round_ended(r)) {
                    ended_early = true;
                    r.blk = int16_t(bpc);
                    continue;
                }
                r.cut_dry = true;
                r.cut_fresh = fresh;
                r.cut_len = whole;
                r.cut_blk = r.blk;
                r.cut_del = dels;
                r.cut_wait = waiting;
                return nullptr;
            }
        }
        unlock_buff(b, 1, true);
        r.blk++;
        r.slot = 0;
    }
    r.dry = true;
    r.dry_del = dels;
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
