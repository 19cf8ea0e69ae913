// btidx_free.cpp: giving back a let whose every entry was deleted. An index on a rising
// key under steady inserts and deletes splits its full last let again and again, and
// each split leaves a lower part below every key still coming in; once the deletes have
// emptied it, nothing will ever use it. Such a let is taken off its chain (the let
// before it takes its range) by the group master of its global store, as a split is
// made there; its copies go to the delayed drop as a split's old copies do, every
// directory loses its entry, and its record is freed (DESIGN-letfree.md). A backup
// master keeps the give-backs its partner registered and finishes those the partner
// saved and did not announce when the partner dies.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btidx_int.h"
#include "storage/let/let_split.h"
#include "storage/btree/btree.h"
#include "storage/btree/btlet_int.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_notice.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

// A let to take off its chain (or to merge into the let before it) again: its locks were
// busy.
struct LetFree {
    int db, table, index, slot;
    uint32_t head, gsto;
    bool merge;
    uint64_t due;  // a merge: the look from which it is tried
};

std::mutex pending_mu;
std::vector<LetFree> pending;
// Lets waiting at once; past it a busy let is not kept (it stays as an empty let).
constexpr size_t PENDING_MAX = 4096;

// Looks at lets (btidx_let_emptied calls) so far. A let found below the low mark is
// merged once the deletes have left it alone for some looks at other lets: a let they are
// draining in key order (the lower parts a rising key leaves) passes the mark on its way
// to empty, each look at it putting its merge off, and is given back whole instead of
// having its last entries copied; one they leave with a few entries is merged.
std::atomic<uint64_t> looks{0};
constexpr uint64_t MERGE_AFTER_LOOKS = 32;

void keep(const LetFree& f) {
    std::lock_guard<std::mutex> g(pending_mu);
    for (LetFree& p : pending)
        if (p.gsto == f.gsto) {
            p.merge = p.merge && f.merge;  // a let emptied since goes back whole
            p.due = std::max(p.due, f.due);
            return;
        }
    if (pending.size() < PENDING_MAX) pending.push_back(f);
}

// A give-back its group master registered with this node, its backup master: the record
// of the let before (linking past the let) and the let's record (its link cleared), as
// saved at the unregistration.
struct Noted {
    int db, table, index, slot, key_num;
    std::vector<uint8_t> types;  // the key types; empty when the master sent none
    GStore prev, rec;
    bool merge = false;
    GStore old{};  // a merge's: the let before's record as it was, with its old copies
};
std::vector<Noted> noted;  // guarded by: pending_mu
// Give-backs noted at once; past it the oldest goes (its master finished it long ago).
constexpr size_t NOTED_MAX = 4096;

// Whether now, a record as this node has it, is still the noted let: in use on the same
// chain with the same copies (a node's death may have changed their states and the LSN).
bool same_let(const GStore& now, const GStore& noted) {
    if (!gsto_in_use(now) || gsto_is_head(now) || now.HEAD_TAIL_NO != noted.HEAD_TAIL_NO ||
        gsto_key(now) != gsto_key(noted))
        return false;
    for (int k = 0; k < 3; k++)
        if (now.NODE_ID[k] != noted.NODE_ID[k] || now.STORE_NO[k] != noted.STORE_NO[k]) return false;
    return true;
}

// A noted give-back its master has finished since: the record freed (or taken again).
bool finished(const Noted& n) {
    const GStore* r = cache_get_gstore(n.rec.GSTO_NO);
    return !r || !same_let(*r, n.rec);
}

// The let before gsto on the chain from head, as the records give it (prev: its record);
// 0 when gsto follows no let of that chain.
uint32_t let_before(uint32_t head, uint32_t gsto, GStore& prev) {
    GStore g;
    if (!lock_cache_get_gstore(head, g)) return 0;
    uint32_t at = head;
    // a chain has one let a chunk, far fewer than this
    for (int steps = 0; g.NEXT_NO && steps < 10000000; steps++) {
        if (g.NEXT_NO == gsto) {
            prev = g;
            return at;
        }
        at = g.NEXT_NO;
        if (!lock_cache_get_gstore(at, g)) return 0;
    }
    return 0;
}

// A let held on another node stays sealed there while its records change here; the seal
// goes once the let's copies are queued for their drop, or when the give-back stops.
struct HolderSeal {
    int node = 0;
    uint32_t sto = 0, gsto = 0;
    int n = 0;
    HolderSeal() = default;
    HolderSeal(const HolderSeal&) = delete;
    HolderSeal& operator=(const HolderSeal&) = delete;
    void set(int on, uint32_t store, uint32_t g, int k) {
        node = on;
        sto = store;
        gsto = g;
        n = k;
    }
    ~HolderSeal() {
        if (!node) return;
        try {
            idxlet_clu_ops->holder_seal(node, sto, gsto, n, false);
        } catch (const OMEx&) {
            // the holder forgets the seal once this node is dead, and a copy that is no
            // longer the major one takes no insert anyway
            clear_error_slot();
        }
    }
};

// The header a merge's backup registration carries: naming the let, with its key count,
// as a give-back's, then the let before's record as it was (its old copies, which a backup
// that takes over drops).
constexpr int MERGE_HEADER_LEN = 8 + 72;
void merge_header(uint32_t gsto, int key_num, const GStore& old_prev, uint8_t (&h)[MERGE_HEADER_LEN]) {
    put_u32le(h, gsto);
    put_u16le(h + 4, MERGE_HEADER_LEN);
    put_u16le(h + 6, uint16_t(key_num));
    memcpy(h + 8, &old_prev, sizeof(GStore));
}

// The seals a merge's row move put on both old copies, ended once they are queued for
// their drop, or when the merge is given up (both lets then take rows again).
struct MergeSeals {
    int node = 0, key_num = 0;
    uint32_t sto[2] = {}, gsto[2] = {};
    MergeSeals() = default;
    MergeSeals(const MergeSeals&) = delete;
    MergeSeals& operator=(const MergeSeals&) = delete;
    void end() {
        for (int i = 0; i < 2 && node; i++) BTLET_SPLIT.unseal(node, sto[i], gsto[i], key_num);
        node = 0;
    }
    ~MergeSeals() {
        try {
            end();
        } catch (const OMEx&) {
            // a copy that is no longer the major one takes nothing anyway
            clear_error_slot();
        }
    }
};

// The header a give-back's backup registration carries: keyless, naming the let, with
// its key count and, when known, the key types (a backup that takes over checks the let
// with them, and moves entries with the types); its length.
int give_back_header(uint32_t gsto, int key_num, const uint8_t* key_types, uint8_t (&h)[8 + 255]) {
    const int len = key_types ? 8 + key_num : 8;
    put_u32le(h, gsto);
    put_u16le(h + 4, uint16_t(len));
    put_u16le(h + 6, uint16_t(key_num));
    if (key_types) memcpy(h + 8, key_types, size_t(key_num));
    return len;
}

// One entry into (in) or out of the major copy sto of the let before, on node.
int before_op(int node, uint32_t sto, std::vector<uint8_t>& r, uint8_t* types, int n, bool in) {
    BtLRow* row = reinterpret_cast<BtLRow*>(r.data());
    if (node != my_node_id)
        return in ? idxlet_clu_ops->btlet_insert(node, sto, row, types, n)
                  : idxlet_clu_ops->btlet_delete(node, sto, row, types, n);
    Store* s = get_store(sto);
    if (!s) return ERR_NOT_MAJOR_COPY;
    return in ? btlet_insert(s, row, types, uint8_t(n)) : btlet_delete(s, row, types, uint8_t(n));
}

// The entries a let (global store gsto) took after the dead master's seal ended go into
// the let before it, which took the let's range when the records linked past it: a node
// that loaded the chain meanwhile routes that range to the let before and may have put
// keys of it there, which a let linked back would hide from every search starting in its
// range. The let's store lock is held in X, so nothing enters or leaves it meanwhile.
// True when every entry went in; else those that went in are taken out again (false).
bool move_into_before(Store* l, const GStore& prev, uint32_t gsto, std::vector<uint8_t> types, int key_num) {
    const int mp = gsto_major_slot(prev);
    if (types.empty() || mp < 0 || prev.NODE_ID[mp] == 0) return false;
    const int node = prev.NODE_ID[mp];
    if (node != my_node_id && !gstore_clu_ops->node_alive(node)) return false;
    std::vector<std::vector<uint8_t>> rows;
    btidx_live_rows(l, key_num, rows);
    size_t done = 0;
    try {
        while (done < rows.size() && before_op(node, prev.STORE_NO[mp], rows[done], types.data(), key_num, true) == 0)
            done++;
    } catch (const OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
    }
    if (done == rows.size()) return true;
    reg_sys_trace("IDX_FREE", "let %d: %d of %d entries went into the let before; taken out again", int(gsto),
                  int(done), int(rows.size()));
    for (size_t i = 0; i < done; i++) {
        try {
            if (before_op(node, prev.STORE_NO[mp], rows[i], types.data(), key_num, false) != 0)
                reg_sys_trace("IDX_FREE", "let %d: a moved entry left in the let before", int(gsto));
        } catch (const OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_slot();
        }
    }
    return false;
}

// A give-back the partner saved here and died before announcing: the records say the let
// is off its chain, while the directories (this node's too) still name it and its record
// is in use. Finished here, as the master would have: its copies to the delayed drop, the
// notices, the record freed. An entry may have gone into the let after the dead master's
// seal ended; then it is linked again where it was and keeps it. Runs in the death step,
// where the dead master's cluster locks (the chain's in X) still keep splits off the chain.
void finish_noted(const Noted& n) {
    const uint32_t gsto = n.rec.GSTO_NO;
    GStore rec, prev, linked;
    // saved here (the unregistration came: no let of the chain links it) and not finished
    if (!lock_cache_get_gstore(gsto, rec) || !same_let(rec, n.rec) || rec.NEXT_NO) return;
    if (let_before(rec.HEAD_TAIL_NO, gsto, linked)) return;
    if (!lock_cache_get_gstore(n.prev.GSTO_NO, prev) || !gsto_in_use(prev) || prev.NEXT_NO == gsto) return;
    std::optional<bt::StoreLock> sl;
    HolderSeal seal;
    bool live = false;
    int m = gsto_major_slot(rec);
    int node = m >= 0 ? rec.NODE_ID[m] : 0;
    if (node == my_node_id) {
        Store* s = get_store(rec.STORE_NO[m]);
        if (s && store_state(s) == STORE_MAJOR) {
            sl.emplace(s, LOCK_X);
            live = store_state(s) == STORE_MAJOR && btlet_has_live_rows(s, n.key_num);
        }
    } else if (node && gstore_clu_ops->node_alive(node) && idxlet_clu_ops->holder_seal) {
        int r = idxlet_clu_ops->holder_seal(node, rec.STORE_NO[m], gsto, n.key_num, true);
        // One that took entries gives them to the let before on its holder, sealed there
        // under its store lock once they are in (operation 5 of the seal).
        if (r == LET_SEAL_LIVE && !n.types.empty() && idxlet_clu_ops->holder_give_into) {
            try {
                if (idxlet_clu_ops->holder_give_into(node, rec.STORE_NO[m], gsto, prev, n.types.data(), n.key_num) ==
                    LET_SEALED)
                    r = LET_SEALED;
            } catch (const OMEx& e) {
                // an older holder, or none that answers: linked back as before. One whose
                // answer was lost may have given the entries and sealed the copy for this
                // node, which no job ends: the seal is ended first, or the let linked back
                // would refuse its writes while this node lives.
                if (e.level > ERR_LVL_ERROR) throw;
                clear_error_slot();
                try {
                    idxlet_clu_ops->holder_seal(node, rec.STORE_NO[m], gsto, n.key_num, false);
                } catch (const OMEx&) {
                    clear_error_slot();
                }
            }
        }
        if (r == LET_SEALED) seal.set(node, rec.STORE_NO[m], gsto, n.key_num);
        live = r == LET_SEAL_LIVE;
    }
    // A major copy on no live node, or one the dead master already queued for its drop,
    // takes no entry: nothing can have come in. One held here gives what it took to the
    // let before and goes as the give-back meant.
    if (live && sl && move_into_before(get_store(rec.STORE_NO[m]), prev, gsto, n.types, n.key_num)) live = false;
    if (live) {
        if (prev.NEXT_NO != n.prev.NEXT_NO) {
            reg_sys_trace("IDX_FREE", "let %d of a give-back cut short holds entries; chain changed, left off it",
                          int(gsto));
            return;
        }
        rec.NEXT_NO = prev.NEXT_NO;
        rec.LSN++;
        prev.NEXT_NO = gsto;
        prev.LSN++;
        GStore* link[2] = {&rec, &prev};
        sys_save_gstores(link, 2, true);
        // Only when the entries could not move (a holder elsewhere that could not give
        // them, the key types unknown, the let before full). A node that loaded the chain while the let was off
        // it holds no entry for it, and its searches would miss what the let holds: every
        // directory hears of the let again as of the upper part of a split of the let
        // before it (a directory that still holds the let ignores it). Keys of the let's
        // range that such a node put into the let before meanwhile are then missed by
        // searches starting in the let's range.
        Btlet* let = node == my_node_id ? get_btlet_info(uint16_t(node), rec.STORE_NO[m], n.key_num)
                                        : idxlet_clu_ops->btlet_info(node, rec.STORE_NO[m], n.key_num);
        if (!let) return;
        try {
            let_notice_ops->split_let(LET_BTREE, n.db, n.table, n.index, n.slot, prev.GSTO_NO, let, prev, rec);
        } catch (...) {
            mc_free(let);
            throw;
        }
        mc_free(let);
        return;
    }
    sys_delay_drop_gstore_copys(rec);
    sl.reset();
    let_notice_ops->remove_let(LET_BTREE, n.db, n.table, n.index, n.slot, gsto, prev);
    sys_free_gstore(gsto);
}

// Whether two records of one global store name the same copies.
bool same_copies(const GStore& a, const GStore& b) {
    for (int k = 0; k < 3; k++)
        if (a.NODE_ID[k] != b.NODE_ID[k] || a.STORE_NO[k] != b.STORE_NO[k]) return false;
    return true;
}

// A merge the partner registered here and died before finishing: its row move was done
// (registered only after it), and the moved lets' seals name this node as their keeper,
// so no entry went into the old copies since (nor when the partner held every copy of
// both lets). Finished here whether the partner saved the records or not, or only
// announced them: saved, every directory told (the let out, the let before's new
// record), the old copies to the drop, the let's record freed.
void finish_noted_merge(const Noted& n) {
    const uint32_t gsto = n.rec.GSTO_NO;
    GStore p, l;
    if (!lock_cache_get_gstore(gsto, l) || !same_let(l, n.rec)) return;  // finished, or taken again
    if (!lock_cache_get_gstore(n.prev.GSTO_NO, p) || !gsto_in_use(p)) return;
    const bool renewed = same_copies(p, n.prev) && p.NEXT_NO == n.prev.NEXT_NO;
    const bool saved = renewed && l.NEXT_NO == 0;
    // The removal notice came here too (it renews the let before's record) and the partner
    // died before the unregistration saved the records: every directory that heard it
    // lacks the let and reads the new copies, so the merge is finished, never given up.
    const bool heard = renewed && l.NEXT_NO == n.prev.NEXT_NO;
    const bool unsaved = same_copies(p, n.old) && p.NEXT_NO == gsto && l.NEXT_NO == n.prev.NEXT_NO;
    if (!saved && !heard && !unsaved) {
        reg_sys_trace("IDX_FREE", "merge of let %d cut short: the records changed since, left as they are", int(gsto));
        return;
    }
    GStore fresh = saved || heard ? p : n.prev, rec = saved ? l : n.rec;
    // The seals name this node as their keeper when the partner got past the registration
    // (always, once it saved): no entry went into the old copies since the move. Else they
    // ended with the partner, and as it saved and announced nothing, the merge is given up.
    const int mo = gsto_major_slot(n.old), ml = gsto_major_slot(l);
    const int holder = mo >= 0 ? n.old.NODE_ID[mo] : 0;
    MergeSeals seals;
    seals.key_num = n.key_num;
    seals.sto[0] = mo >= 0 ? n.old.STORE_NO[mo] : 0;
    seals.gsto[0] = n.old.GSTO_NO;
    seals.sto[1] = ml >= 0 ? l.STORE_NO[ml] : 0;
    seals.gsto[1] = gsto;
    bool held = false;
    if (holder && (holder == my_node_id || gstore_clu_ops->node_alive(holder))) {
        try {
            held = btidx_keep_merge_seals(holder, seals.sto, seals.gsto, n.key_num, my_node_id);
        } catch (const OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_slot();
        }
    }
    // The partner held both lets with no copy of either elsewhere (it merges only so):
    // no copy of the old lets lives to have taken an entry since the move.
    auto lives_on = [](const GStore& g) {
        for (int k = 0; k < 3; k++)
            if (g.NODE_ID[k] && (g.NODE_ID[k] == my_node_id || gstore_clu_ops->node_alive(g.NODE_ID[k]))) return true;
        return false;
    };
    if (!held && holder && holder != my_node_id && !lives_on(n.old) && !lives_on(l)) held = true;
    if (unsaved && !held) {
        reg_sys_trace("IDX_FREE", "merge of let %d cut short before its seals were kept, given up", int(gsto));
        seals.node = holder;
        sys_delay_drop_gstore_copys(fresh);
        return;
    }
    if (unsaved) {
        // The new copies are named by no record here: one on the dead node would have no
        // copy that takes over, and the merge is given up instead (the old copies hold every
        // entry, and take rows again once unsealed).
        for (int k = 0; k < 3; k++)
            if (fresh.NODE_ID[k] && !gstore_clu_ops->node_alive(fresh.NODE_ID[k])) {
                reg_sys_trace("IDX_FREE", "merge of let %d cut short with a new copy on a dead node, given up",
                              int(gsto));
                seals.node = holder;
                sys_delay_drop_gstore_copys(fresh);
                return;
            }
    }
    if (unsaved || heard) {
        fresh.LSN = std::max(fresh.LSN, p.LSN + 1);
        rec.LSN = std::max(rec.LSN, l.LSN + 1);
        GStore* link[2] = {&fresh, &rec};
        sys_save_gstores(link, 2, true);
    }
    let_notice_ops->remove_let(LET_BTREE, n.db, n.table, n.index, n.slot, gsto, fresh);
    GStore old = n.old;
    sys_delay_drop_gstore_copys(old);
    sys_delay_drop_gstore_copys(rec);
    sys_free_gstore(gsto);
}

void try_free(Index* idx, int slot, uint32_t gsto) {
    int r = LET_KEPT;
    try {
        int master = let_split_master(gsto);
        const uint32_t head = idx->slots[slot].head;
        if (master == my_node_id) {
            r = sys_free_btlet(idx->db_id, idx->table_id, idx->index_id, slot, head, gsto, idx->key_num,
                               idx->key_types);
        } else if (idxlet_clu_ops->sys_free) {
            const int32_t vals[7] = {idx->db_id, idx->table_id,  idx->index_id, slot,
                                     int32_t(head), int32_t(gsto), idx->key_num};
            r = idxlet_clu_ops->sys_free(LET_BTREE, master, vals, idx->key_types);
        }
    } catch (const OMEx& e) {
        // The let stays as it is; a delete's caller is not failed for it.
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
        return;
    }
    if (r == LET_BUSY) keep({idx->db_id, idx->table_id, idx->index_id, slot, idx->slots[slot].head, gsto, false, 0});
}

// The lets of an index-organised table's index have a layout and a row mover of their own.
bool may_merge(const Index* idx) { return !idx->iot; }

void try_merge(Index* idx, int slot, uint32_t gsto) {
    int r = LET_KEPT;
    try {
        r = sys_merge_btlet(idx, slot, gsto);
    } catch (const OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
        return;
    }
    if (r == LET_BUSY) keep({idx->db_id, idx->table_id, idx->index_id, slot, idx->slots[slot].head, gsto, true, 0});
}

bool may_free(const Index* idx) {
    // Lets of temporary indexes go with their index.
    return !idx->temporary && _curr_thd && _curr_thd->trans;
}

}  // namespace

namespace {

// The locks of a let leaving its chain (given back or merged), and its record as it is
// under them: LET_BUSY when a lock is held, LET_KEPT when the record is not a middle let of
// the chain from head of (db_id, table_id), else 0. Kept: the head (position 0 bounds
// every search), the tail (it takes the keys above every other let; the head names it).
int lock_middle_let(bt::ScopedLocks& locks, int db_id, int table_id, uint32_t head, uint32_t gsto, GStore& rec) {
    if (gsto == head || !head || !gsto) return LET_KEPT;
    // Taken without waiting: the deleting transaction may hold locks that a split
    // holding the chain waits for. The chain lock in X: no split of this chain runs
    // meanwhile (each takes it in IX), so neither the let before nor this one changes its
    // record.
    if (!locks.try_take(0x5000000000000000ull | head, LOCK_X, true)) return LET_BUSY;
    if (!locks.try_take(0xB000000000000000ull | uint64_t(gsto_group(gsto, gstore_group_num())), LOCK_IX, false))
        return LET_BUSY;
    // A request to split this let waits here and then finds it gone.
    if (!locks.try_take(0x5000000000000000ull | gsto, LOCK_X, false)) return LET_BUSY;
    const uint64_t key = uint64_t(uint32_t(db_id)) << 32 | uint32_t(table_id);
    if (!lock_cache_get_gstore(gsto, rec) || !gsto_in_use(rec) || gsto_is_head(rec) || rec.NEXT_NO == 0 ||
        rec.HEAD_TAIL_NO != head || gsto_key(rec) != key)
        return LET_KEPT;
    return 0;
}

}  // namespace

int sys_free_btlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, int key_num,
                   const uint8_t* key_types) {
    // Kept besides: a let with a live entry, one that no let before it links on the chain
    // as the records say.
    bt::ScopedLocks locks;
    GStore rec;
    if (int r = lock_middle_let(locks, db_id, table_id, head, gsto, rec)) return r;
    int m = gsto_major_slot(rec);
    if (m < 0 || rec.NODE_ID[m] == 0) return LET_KEPT;
    GStore prev;
    if (!let_before(head, gsto, prev)) return LET_KEPT;
    // No insert or delete runs in the let from here on: the ones that come wait, or are
    // refused by the seal, and then find the let no longer the major copy (1132), read the
    // records again and go to the let before it.
    std::optional<bt::StoreLock> sl;
    HolderSeal seal;
    if (rec.NODE_ID[m] == my_node_id) {
        Store* s = get_store(rec.STORE_NO[m]);
        if (!s || store_state(s) != STORE_MAJOR) return LET_KEPT;
        sl.emplace(s, LOCK_X);
        if (store_state(s) != STORE_MAJOR || btlet_has_live_rows(s, key_num)) return LET_KEPT;
    } else {
        if (!idxlet_clu_ops->holder_seal ||
            idxlet_clu_ops->holder_seal(rec.NODE_ID[m], rec.STORE_NO[m], gsto, key_num, true) != LET_SEALED)
            return LET_KEPT;
        seal.set(rec.NODE_ID[m], rec.STORE_NO[m], gsto, key_num);
    }
    // The chain first, in one redo group, then the directories: an entry the let before
    // takes in this let's range is logged after the link, so a crash never brings the
    // let back over entries it does not hold.
    prev.NEXT_NO = rec.NEXT_NO;
    prev.LSN++;
    rec.NEXT_NO = 0;
    rec.LSN++;
    // The backup master keeps both records until they are saved here, as it keeps a
    // split's; when it dies while being told, nothing is saved or announced.
    uint8_t header[8 + 255];
    give_back_header(gsto, key_num, key_num >= 1 && key_num <= 255 ? key_types : nullptr, header);
    uint32_t op = idxlet_clu_ops->reg_split
                      ? idxlet_clu_ops->reg_split(LET_BTREE, db_id, table_id, index_id, slot, gsto, header, prev, rec)
                      : 0;
    GStore* link[2] = {&prev, &rec};
    sys_save_gstores(link, 2, true);
    // The backup saves them too before anything is dropped or announced: a backup that
    // takes over from here on finds the let off its chain and finishes the give-back
    // (btidx_finish_partner_give_backs); one that took over before finds it linked, whole.
    if (op) gstore_clu_ops->unreg_oper(op);
    // A crash here leaves the record in use on no chain, with its copies: the start frees
    // both (sys_free_unlinked_gstores), a backup that takes over finishes the give-back.
    if (SV_FAULT_POINT("storage.btidx.let_free")) om_raise2(ERR_LVL_ERROR, ERR_SBLK_ERROR);
    sys_delay_drop_gstore_copys(rec);
    sl.reset();
    // Every node caching the table loses the entry, this one last. The record goes after
    // that: an insert reads a let's record under the directory's lock in S, or asks the
    // directory again after reading it (btidx_dir.cpp), so none puts a row into a let
    // that took this record afterwards. A reader that took the let before reads its copy,
    // which holds no entry, until the delayed drop.
    let_notice_ops->remove_let(LET_BTREE, db_id, table_id, index_id, slot, gsto, prev);
    sys_free_gstore(gsto);
    return LET_GIVEN_BACK;
}

int btidx_holder_merge(const GStore& prev, const GStore& rec, const GStore& fresh, int key_num, int sealer) {
    const int mp = gsto_major_slot(prev), ml = gsto_major_slot(rec);
    if (mp < 0 || ml < 0 || prev.NODE_ID[mp] != my_node_id || rec.NODE_ID[ml] != my_node_id) return LET_KEPT;
    Store* sp = get_store(prev.STORE_NO[mp]);
    Store* sl = get_store(rec.STORE_NO[ml]);
    auto major_of = [](Store* s, uint32_t g) { return s && s->GSTO_NO == g && store_state(s) == STORE_MAJOR; };
    if (!major_of(sp, prev.GSTO_NO) || !major_of(sl, rec.GSTO_NO) || sp == sl) return LET_KEPT;
    // No insert or delete changes either let while the entries move; then the seals keep
    // them out (1132) until the old copies are dropped, so that an insert routed by a
    // directory or record from before the merge reads them again and ends in the new copies.
    bt::StoreLock lp(sp, LOCK_X), ll(sl, LOCK_X);
    if (!major_of(sp, prev.GSTO_NO) || !major_of(sl, rec.GSTO_NO) || btlet_sealed(sp) || btlet_sealed(sl))
        return LET_KEPT;
    if (!btidx_merge_rows(sp, sl, fresh, key_num)) return LET_KEPT;
    btlet_seal_moved(sp, sealer, false);
    btlet_seal_moved(sl, sealer, false);
    return LET_GIVEN_BACK;
}

int btidx_holder_give_into(Store* s, uint32_t gsto, const GStore& prev, const uint8_t* key_types, int key_num,
                           int sealer) {
    bt::StoreLock lk(s, LOCK_X);
    if (store_state(s) != STORE_MAJOR || s->GSTO_NO != gsto) return LET_SEAL_NO_MAJOR;
    // a copy sealed already (a split or merge moved its rows) is not moved again
    if (prev.NEXT_NO == gsto || prev.GSTO_NO == gsto || btlet_sealed(s)) return LET_SEAL_LIVE;
    if (!move_into_before(s, prev, gsto, std::vector<uint8_t>(key_types, key_types + key_num), key_num))
        return LET_SEAL_LIVE;
    // moved: deletes are refused too, since the entries now live in the let before
    btlet_seal_moved(s, sealer, false);
    return LET_SEALED;
}

bool btidx_keep_merge_seals(int node, const uint32_t* sto, const uint32_t* gsto, int key_num, int keeper) {
    if (node != my_node_id) return idxlet_clu_ops->holder_keep(node, sto, gsto, key_num, keeper);
    const bool first = btlet_keep_moved(sto[0], gsto[0], keeper);
    return btlet_keep_moved(sto[1], gsto[1], keeper) && first;
}

int sys_merge_btlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, int key_num,
                    int copy_num) {
    // The locks of a give-back, and the let before's gstore lock in X too: its record takes
    // new copies, as a split's lower part does.
    bt::ScopedLocks locks;
    GStore rec;
    if (int r = lock_middle_let(locks, db_id, table_id, head, gsto, rec)) return r;
    GStore prev;
    const uint32_t before = let_before(head, gsto, prev);
    if (!before) return LET_KEPT;
    if (!locks.try_take(0x5000000000000000ull | before, LOCK_X, false)) return LET_BUSY;
    // Both lets' major copies on one node, alive: the entries move there, as a split's do.
    const int ml = gsto_major_slot(rec), mp = gsto_major_slot(prev);
    if (ml < 0 || mp < 0 || rec.NODE_ID[ml] == 0 || rec.NODE_ID[ml] != prev.NODE_ID[mp]) return LET_KEPT;
    const int holder = rec.NODE_ID[ml];
    if (holder != my_node_id && (!gstore_clu_ops->node_alive(holder) || !idxlet_clu_ops->holder_merge))
        return LET_KEPT;
    // Held here with a copy of either let on another node: should this node die after the
    // move, that copy takes over unsealed (the seals are this node's) and may take rows
    // before the backup finishes the merge, rows its drop would lose. Both lets stay.
    if (holder == my_node_id)
        for (const GStore* g : {&rec, &prev})
            for (int k = 0; k < 3; k++)
                if (g->NODE_ID[k] && g->NODE_ID[k] != my_node_id) return LET_KEPT;
    // Readers of the let before's copies as they were (a duplicate a reading node made)
    // would miss the moved entries.
    if (prev.DUP_MASK) {
        sys_drop_gstore_dups(prev);
        prev.DUP_MASK = 0;
    }
    GStore old_prev = prev;
    GStore fresh = prev;
    fresh.kind = uint8_t((fresh.kind & 0x0F) | (((gsto_split(prev) + 1) & 15) << 4));
    sys_create_gstore_copys(fresh, copy_num, gsto_type(prev));
    MergeSeals seals;
    seals.key_num = key_num;
    seals.sto[0] = prev.STORE_NO[mp];
    seals.gsto[0] = prev.GSTO_NO;
    seals.sto[1] = rec.STORE_NO[ml];
    seals.gsto[1] = gsto;
    // The entries move into the new copies, logged block by block and named by no record
    // yet: a crash before the records leaves both lets as they were and the new copies
    // unnamed, which the start drops.
    try {
        // a move whose answer is lost may have sealed both lets
        seals.node = holder;
        int r = holder == my_node_id ? btidx_holder_merge(prev, rec, fresh, key_num, my_node_id)
                                     : idxlet_clu_ops->holder_merge(holder, prev, rec, fresh, key_num);
        if (r != LET_GIVEN_BACK) {
            seals.node = 0;
            sys_delay_drop_gstore_copys(fresh);
            return LET_KEPT;
        }
        if (SV_FAULT_POINT("storage.btidx.let_merge")) om_raise2(ERR_LVL_ERROR, ERR_SBLK_ERROR);
    } catch (...) {
        sys_delay_drop_gstore_copys(fresh);
        throw;
    }
    fresh.NEXT_NO = rec.NEXT_NO;
    fresh.LSN++;
    rec.NEXT_NO = 0;
    rec.LSN++;
    // The backup master keeps both records until they are saved here, as it keeps a
    // split's, with the let before's old copies; should this node die from here on, the
    // backup finishes the merge. When it dies while being told, nothing is saved.
    uint8_t header[MERGE_HEADER_LEN];
    merge_header(gsto, key_num, old_prev, header);
    uint32_t op = 0;
    try {
        if (idxlet_clu_ops->reg_split)
            op = idxlet_clu_ops->reg_split(LET_BTREE, db_id, table_id, index_id, slot, gsto, header, fresh, rec);
    } catch (...) {
        sys_delay_drop_gstore_copys(fresh);
        throw;
    }
    // The moved lets' seals outlive this node while the backup lives, since it finishes the
    // merge from here on (btidx_finish_partner_give_backs). A seal that no longer holds is
    // on a copy that is no longer the major one, which takes nothing.
    // A seal that no longer holds is on a copy that stopped being the major one (its holder
    // died and another copy took over): that copy may take rows the drop would lose, so
    // nothing is saved or announced, and the backup gives the merge up should this node die.
    if (op) {
        const int backup = gstore_clu_ops->group_backup(gsto_group(gsto, gstore_group_num()));
        if (backup > 0 && backup != my_node_id &&
            !btidx_keep_merge_seals(holder, seals.sto, seals.gsto, key_num, backup)) {
            reg_sys_trace("IDX_FREE", "merge of let %d stopped: a moved let's seal no longer holds", int(gsto));
            return LET_KEPT;
        }
    }
    // One redo group: the let before names its new copies and links past the let, whose
    // own link is cleared; saved under this node's directory lock in X with the let's entry
    // taken out, so a search here sees either both lets with their old copies or the let
    // before alone with its new ones, never the moved entries twice or not at all. Every
    // other node applies the notice the same way.
    auto save = [&] {
        GStore* link[2] = {&fresh, &rec};
        sys_save_gstores(link, 2, true);
    };
    Index* open = btidx_find_open(db_id, table_id, index_id);
    const int slots = open && open->slots ? std::max(1, int(open->PARTI_NUM)) * std::max(1, int(open->SUBPARTI_NUM)) : 0;
    if (slot < slots && open->slots[slot].head == head && open->slots[slot].dir) remove_btlet(open, slot, gsto, save);
    else save();
    // A crash here leaves the let in use on no chain and the let before's old copies
    // unnamed: the start frees and drops them, and the let before holds every entry.
    if (SV_FAULT_POINT("storage.btidx.let_merged")) om_raise2(ERR_LVL_ERROR, ERR_SBLK_ERROR);
    // Every node caching the table, the backup master too, takes the let out and the let
    // before's new record in one step; then the backup saves the records.
    let_notice_ops->remove_let(LET_BTREE, db_id, table_id, index_id, slot, gsto, fresh);
    if (op) gstore_clu_ops->unreg_oper(op);
    // An insert or delete that read the old records meets the seals (1132), reads them
    // again and goes to the let before's new copies.
    sys_delay_drop_gstore_copys(old_prev);
    sys_delay_drop_gstore_copys(rec);
    seals.end();
    sys_free_gstore(gsto);
    return LET_GIVEN_BACK;
}

int sys_merge_btlet(Index* idx, int slot, uint32_t gsto) {
    if (!may_merge(idx)) return LET_KEPT;
    const uint32_t head = idx->slots[slot].head;
    const int master = let_split_master(gsto);
    if (master == my_node_id)
        return sys_merge_btlet(idx->db_id, idx->table_id, idx->index_id, slot, head, gsto, idx->key_num,
                               idx->COPY_NUM);
    if (!idxlet_clu_ops->sys_merge) return LET_KEPT;
    const int32_t vals[8] = {idx->db_id,    idx->table_id, idx->index_id, slot, int32_t(head),
                             int32_t(gsto), idx->key_num,  idx->COPY_NUM};
    return idxlet_clu_ops->sys_merge(master, vals);
}

void btidx_note_give_back(int db_id, int table_id, int index_id, int slot, int key_num, const uint8_t* key_types,
                          const GStore& prev, const GStore& rec) {
    if (key_num < 1 || key_num > 255 || rec.GSTO_NO == 0 || rec.NEXT_NO != 0) return;
    std::vector<uint8_t> types;
    if (key_types) types.assign(key_types, key_types + key_num);
    std::lock_guard<std::mutex> g(pending_mu);
    noted.erase(std::remove_if(noted.begin(), noted.end(), finished), noted.end());
    if (noted.size() >= NOTED_MAX) noted.erase(noted.begin());
    noted.push_back({db_id, table_id, index_id, slot, key_num, std::move(types), prev, rec});
}

void btidx_note_merge(int db_id, int table_id, int index_id, int slot, int key_num, const GStore& old_prev,
                      const GStore& fresh, const GStore& rec) {
    if (key_num < 1 || key_num > 255 || rec.GSTO_NO == 0 || rec.NEXT_NO != 0 || fresh.GSTO_NO != old_prev.GSTO_NO ||
        fresh.GSTO_NO == rec.GSTO_NO || gsto_major_slot(old_prev) < 0)
        return;
    std::lock_guard<std::mutex> g(pending_mu);
    noted.erase(std::remove_if(noted.begin(), noted.end(), finished), noted.end());
    if (noted.size() >= NOTED_MAX) noted.erase(noted.begin());
    Noted x{db_id, table_id, index_id, slot, key_num, {}, fresh, rec};
    x.merge = true;
    x.old = old_prev;
    noted.push_back(x);
}

void btidx_finish_partner_give_backs() {
    std::vector<Noted> due;
    {
        std::lock_guard<std::mutex> g(pending_mu);
        due.swap(noted);
    }
    // the let's store lock is taken in the thread's transaction
    if (!due.empty()) bind_worker_trans();
    for (const Noted& n : due) {
        try {
            if (n.merge) finish_noted_merge(n);
            else finish_noted(n);
        } catch (const OMEx& e) {
            // The let stays named: a node that opens the table afresh reads the chain.
            if (e.level > ERR_LVL_ERROR) throw;
            reg_sys_trace("IDX_FREE", "give-back of let %d not finished: %d/%d", int(n.rec.GSTO_NO), e.level,
                          e.number);
            clear_error_slot();
        }
    }
}

namespace {

// Tries the kept lets again: every one (all), or those due at look now.
void run_let_frees(bool all, uint64_t now) {
    std::vector<LetFree> due;
    {
        std::lock_guard<std::mutex> g(pending_mu);
        due.swap(pending);
        for (size_t i = 0; i < due.size();) {
            if (all || !due[i].merge || due[i].due <= now) {
                i++;
                continue;
            }
            pending.push_back(due[i]);
            due.erase(due.begin() + long(i));
        }
    }
    for (const LetFree& f : due) {
        Index* idx = btidx_find_open(f.db, f.table, f.index);
        // the index as it was: the same slots, the slot on the same chain
        int slots = idx ? std::max(1, int(idx->PARTI_NUM)) * std::max(1, int(idx->SUBPARTI_NUM)) : 0;
        if (!idx || !may_free(idx) || !idx->slots || f.slot >= slots) continue;
        if (idx->slots[f.slot].head != f.head || !idx->slots[f.slot].dir) continue;
        if (f.merge) try_merge(idx, f.slot, f.gsto);
        else try_free(idx, f.slot, f.gsto);
    }
}

}  // namespace

void btidx_run_let_frees() { run_let_frees(true, 0); }

namespace {

// An emptied let goes back at once; one left with a few entries goes into the let before
// it when that has room, a few looks later.
void let_looked(Index* idx, int slot, uint32_t gsto, int look, uint64_t now) {
    if (look == LET_LOOK_EMPTIED) try_free(idx, slot, gsto);
    else if (look == LET_LOOK_FEW && may_merge(idx))
        keep({idx->db_id, idx->table_id, idx->index_id, slot, idx->slots[slot].head, gsto, true,
              now + MERGE_AFTER_LOOKS});
}

}  // namespace

void btidx_let_emptied(Index* idx, int slot, uint32_t sto) {
    if (!may_free(idx)) return;
    const uint64_t now = ++looks;
    run_let_frees(false, now);
    Store* s = get_store(sto);
    if (!s || store_state(s) != STORE_MAJOR) return;
    let_looked(idx, slot, s->GSTO_NO, btlet_look(s, idx->key_num), now);
}

void btidx_remote_let_emptied(Index* idx, int slot, uint32_t gsto, int look) {
    if (!may_free(idx)) return;
    const uint64_t now = ++looks;
    run_let_frees(false, now);
    let_looked(idx, slot, gsto, look, now);
}

int btlet_look(Store* s, int n) {
    const size_t mark = btidx_merge_low_mark();
    // The kept count answers without a walk; when it is not known, a count that stops
    // past the mark (no longer than the walk the look needs anyway) is made and kept.
    // None says the let is empty before a walk has found it so.
    if (!bt::is_tmp(s)) {
        size_t bytes = 0;
        if (!bt::live_known(s, bytes, mark)) bytes = bt::live_count(s, n, mark);
        if (bytes > 0) return bytes < mark ? LET_LOOK_FEW : LET_LOOK_NONE;
    }
    if (!btlet_has_live_rows(s, n)) return LET_LOOK_EMPTIED;
    return btlet_live_bytes(s, n, mark) < mark ? LET_LOOK_FEW : LET_LOOK_NONE;
}
