// btidx_free.cpp: giving back a let whose every entry was deleted. An index on a rising
// key under steady inserts and deletes splits its full last let again and again, and
// each split leaves a lower part below every key still coming in; once the deletes have
// emptied it, nothing will ever use it. Such a let is taken off its chain (the let
// before it takes its range), its copies go to the delayed drop as a split's old copies
// do, and its record is freed (README "Emptied lets").
#include <algorithm>
#include <mutex>
#include <vector>

#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/fault.h"
#include "core/thd.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btidx_int.h"
#include "storage/btree/btlet_int.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/store/store.h"
#include "txn/lock.h"
#include "txn/trans.h"

namespace {

// A let to take off its chain again: its locks were busy.
struct LetFree {
    int db, table, index, slot;
    uint32_t head, gsto;
};

std::mutex pending_mu;
std::vector<LetFree> pending;
// Lets waiting at once; past it a busy let is not kept (it stays as an empty let).
constexpr size_t PENDING_MAX = 4096;

void keep(const LetFree& f) {
    std::lock_guard<std::mutex> g(pending_mu);
    for (const LetFree& p : pending)
        if (p.gsto == f.gsto) return;
    if (pending.size() < PENDING_MAX) pending.push_back(f);
}

enum class Unlink { DONE, BUSY, KEPT };

// Takes the empty let gsto of slot off its chain. Kept: the head (position 0 bounds every
// search), the tail (it takes the keys above every other let; the head names it), a let
// with a live entry, one whose major copy is not here or that has no other let before
// it on the chain as the records say.
Unlink unlink_let(Index* idx, int slot, uint32_t gsto) {
    const uint32_t head = idx->slots[slot].head;
    if (gsto == head || !head) return Unlink::KEPT;
    // Taken without waiting: the deleting transaction may hold locks that a split
    // holding the chain waits for.
    btidx::ScopedLocks locks;
    // The chain lock in X: no split of this chain runs meanwhile (each takes it in IX), so
    // neither the let before nor this one changes its record.
    if (!locks.try_take(0x5000000000000000ull | head, LOCK_X, true)) return Unlink::BUSY;
    if (!locks.try_take(0xB000000000000000ull | uint64_t(gsto_group(gsto, gstore_group_num())), LOCK_IX, false))
        return Unlink::BUSY;
    // A request to split this let waits here and then finds it gone.
    if (!locks.try_take(0x5000000000000000ull | gsto, LOCK_X, false)) return Unlink::BUSY;
    GStore rec;
    if (!lock_cache_get_gstore(gsto, rec) || !gsto_in_use(rec) || gsto_is_head(rec) || rec.NEXT_NO == 0)
        return Unlink::KEPT;
    int m = gsto_major_slot(rec);
    if (m < 0 || rec.NODE_ID[m] != my_node_id) return Unlink::KEPT;
    std::vector<uint32_t> chain = btidx::let_chain(idx, head);
    uint32_t before = 0;
    for (size_t i = 1; i < chain.size(); i++)
        if (chain[i] == gsto) before = chain[i - 1];
    GStore prev;
    if (!before || !lock_cache_get_gstore(before, prev) || prev.NEXT_NO != gsto) return Unlink::KEPT;
    Store* s = get_store(rec.STORE_NO[m]);
    if (!s || store_state(s) != STORE_MAJOR) return Unlink::KEPT;
    {
        // No insert or delete runs in the let from here on: the ones that come wait, and
        // find the let no longer the major copy (1132), read the records again and go to
        // the let before it.
        bt::StoreLock sl(s, LOCK_X);
        if (store_state(s) != STORE_MAJOR || btlet_has_live_rows(s, idx->key_num)) return Unlink::KEPT;
        // The chain first, in one redo group, then the directory: an entry the let before
        // takes in this let's range is logged after the link, so a crash never brings the
        // let back over entries it does not hold.
        prev.NEXT_NO = rec.NEXT_NO;
        prev.LSN++;
        rec.NEXT_NO = 0;
        rec.LSN++;
        GStore* link[2] = {&prev, &rec};
        sys_save_gstores(link, 2, true);
        // A crash here leaves the record in use on no chain, with its copies: the start
        // frees both (sys_free_unlinked_gstores).
        if (SV_FAULT_POINT("storage.btidx.let_free")) om_raise2(ERR_LVL_ERROR, ERR_SBLK_ERROR);
        sys_delay_drop_gstore_copys(rec);
        // The record goes under the directory's lock in X: an insert reads a let's record
        // under that lock in S (btidx_dir.cpp), so none reads this one after a new let
        // took it. A reader that took the let before reads its copy, which holds no entry,
        // until the delayed drop.
        if (!remove_btlet(idx, slot, gsto, sys_free_gstore)) sys_free_gstore(gsto);
    }
    return Unlink::DONE;
}

void try_free(Index* idx, int slot, uint32_t gsto) {
    Unlink u;
    try {
        u = unlink_let(idx, slot, gsto);
    } catch (const OMEx& e) {
        // The let stays as it is; a delete's caller is not failed for it.
        if (e.level > ERR_LVL_ERROR) throw;
        return;
    }
    if (u == Unlink::BUSY) keep({idx->db_id, idx->table_id, idx->index_id, slot, idx->slots[slot].head, gsto});
}

bool may_free(const Index* idx) {
    // Lets of temporary indexes go with their index; another node may hold this index's
    // directory, which no notice here would reach, so only a single node gives lets back.
    return !idx->temporary && max_node_num <= 1 && _curr_thd && _curr_thd->trans;
}

}  // namespace

void btidx_run_let_frees() {
    std::vector<LetFree> due;
    {
        std::lock_guard<std::mutex> g(pending_mu);
        due.swap(pending);
    }
    for (const LetFree& f : due) {
        Index* idx = btidx_find_open(f.db, f.table, f.index);
        // the index as it was: the same slots, the slot on the same chain
        int slots = idx ? std::max(1, int(idx->PARTI_NUM)) * std::max(1, int(idx->SUBPARTI_NUM)) : 0;
        if (!idx || !may_free(idx) || !idx->slots || f.slot >= slots) continue;
        if (idx->slots[f.slot].head == f.head && idx->slots[f.slot].dir) try_free(idx, f.slot, f.gsto);
    }
}

void btidx_let_emptied(Index* idx, int slot, uint32_t sto) {
    if (!may_free(idx)) return;
    btidx_run_let_frees();
    Store* s = get_store(sto);
    if (!s || store_state(s) != STORE_MAJOR || btlet_has_live_rows(s, idx->key_num)) return;
    try_free(idx, slot, s->GSTO_NO);
}
