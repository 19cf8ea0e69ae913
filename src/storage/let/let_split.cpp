// let_split.cpp: the split of a full let, the same for every index kind: the node that
// splits it (the let's group master, or its backup master), the driver there (locks, the
// two parts' copies, the bounded retries of the holder's move, the chain link in one redo
// group, the notices), the seals this node's splits stand by, and the split of a
// temporary index's let on this node. A kind brings only its holder's move and its
// headers (LetSplitForm).
#include "storage/let/let_split.h"

#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_index.h"
#include "storage/let/let_notice.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

using bt::ScopedLocks;

void trace_split(const GStore& g1, const GStore& lower, const GStore& upper) {
    debug_printf(
        "sys_split_let",
        "GSTO1{%d([%d,%d],[%d,%d],[%d,%d])} => STO{[%d,%d],[%d,%d],[%d,%d])}+GSTO2{%d([%d,%d],[%d,%d],[%d,%d])} ",
        int(g1.GSTO_NO), g1.NODE_ID[0], int(g1.STORE_NO[0]), g1.NODE_ID[1], int(g1.STORE_NO[1]), g1.NODE_ID[2],
        int(g1.STORE_NO[2]), lower.NODE_ID[0], int(lower.STORE_NO[0]), lower.NODE_ID[1], int(lower.STORE_NO[1]),
        lower.NODE_ID[2], int(lower.STORE_NO[2]), int(upper.GSTO_NO), upper.NODE_ID[0], int(upper.STORE_NO[0]),
        upper.NODE_ID[1], int(upper.STORE_NO[1]), upper.NODE_ID[2], int(upper.STORE_NO[2]));
}

// The seals this node's splits stand by: a holder's copy (node, store number) of a let,
// from before the holder is asked to move its rows until the split ends the seal, and for
// good (while this node lives) when the split stopped after its notices. A holder whose
// end-of-seal call was lost asks (let_split_seal_stands) and ends a seal no split stands by.
struct Stand {
    int node;
    uint32_t sto, gsto;
    bool left;   // the split stopped without ending the seal
    bool saved;  // its records were saved: the copy is queued for its drop or soon will be
};
std::mutex stand_mu;
std::vector<Stand> stands;  // guarded by: stand_mu

bool names_copy(const GStore* g, int node, uint32_t sto) {
    if (!g || !gsto_in_use(*g)) return false;
    for (int k = 0; k < 3; k++)
        if (g->NODE_ID[k] == node && g->STORE_NO[k] == sto) return true;
    return false;
}

void stand_by(int node, uint32_t sto, uint32_t gsto) {
    std::lock_guard<std::mutex> g(stand_mu);
    // One a split left goes only once its records were saved and its let's record names
    // that copy no more. Before the saves the record can name the new parts already (the
    // split's own notice renews this node's cache) while the saved chain still leads to
    // the old copy, which is then the major one still: its seal must stand while this
    // node lives, or writes routed by the saved chain would go into it unseen. A split
    // running keeps its own stand, whatever its notices did to the record meanwhile.
    for (size_t i = 0; i < stands.size();) {
        const Stand& x = stands[i];
        GStore now{};
        if (x.left && x.saved && !(lock_cache_get_gstore(x.gsto, now) && names_copy(&now, x.node, x.sto)))
            stands.erase(stands.begin() + long(i));
        else i++;
    }
    for (Stand& x : stands)
        if (x.node == node && x.sto == sto && x.gsto == gsto) {
            x.left = false;
            x.saved = false;
            return;
        }
    stands.push_back({node, sto, gsto, false, false});
}

// The split standing by a seal saved its records.
void stand_saved(int node, uint32_t sto, uint32_t gsto) {
    std::lock_guard<std::mutex> g(stand_mu);
    for (Stand& x : stands)
        if (x.node == node && x.sto == sto && x.gsto == gsto) x.saved = true;
}

// The seal stood by no more (ended), or, with left, the split stopped with it standing.
void stand_down(int node, uint32_t sto, uint32_t gsto, bool left = false) {
    std::lock_guard<std::mutex> g(stand_mu);
    for (size_t i = 0; i < stands.size(); i++)
        if (stands[i].node == node && stands[i].sto == sto && stands[i].gsto == gsto) {
            if (left) stands[i].left = true;
            else stands.erase(stands.begin() + long(i));
            return;
        }
}

}  // namespace

namespace bt {

SplitStand::~SplitStand() {
    if (node_) stand_down(node_, sto_, gsto_, true);
}

// A copy an earlier try sealed is stood down, as its record no longer makes it the one the
// split moves.
void SplitStand::aim(int n, uint32_t s) {
    if (node_ && (node_ != n || sto_ != s)) stand_down(node_, sto_, gsto_);
    node_ = n;
    sto_ = s;
    stand_by(n, s, gsto_);
}

void SplitStand::end() {
    if (node_) stand_down(node_, sto_, gsto_);
    node_ = 0;
}

void SplitStand::saved() {
    if (node_) stand_saved(node_, sto_, gsto_);
}

}  // namespace bt

namespace {

// The seal the holder's move puts on the old let, ended once its copies are queued for
// their drop or the split is given up (the old let then takes rows again): any error
// before the notices gives the split up, so the seal ends then too; one after them leaves
// it standing, since the directories that heard them write into the new parts. A lost
// end cannot outlive the copy: the seal names it and lapses once it is not the major one,
// and its holder asks this node whether it still stands (bt::SplitStand).
struct MovedSeal {
    const LetSplitForm* form;
    int key_num;
    bt::SplitStand stand;
    bool announced = false;  // the notices are going out
    MovedSeal(const LetSplitForm* f, uint32_t gsto, int k) : form(f), key_num(k), stand(gsto) {}
    MovedSeal(const MovedSeal&) = delete;
    MovedSeal& operator=(const MovedSeal&) = delete;
    ~MovedSeal() {
        if (announced || !stand.node()) return;
        // runs while the split's own error unwinds: that error stays in the slot
        Thd* thd = _curr_thd;
        ErrSlot kept{};
        if (thd) kept.save(thd);
        try {
            end();
        } catch (const OMEx&) {
            if (thd) kept.restore(thd);
        }
    }
    void aim(int n, uint32_t s) { stand.aim(n, s); }
    void end() {
        const int node = stand.node();
        const uint32_t sto = stand.sto();
        if (!node) return;
        stand.end();
        if (form->unseal) form->unseal(node, sto, stand.gsto(), key_num);
    }
};

// A split that ends before its link: the old let stays as it was; both new parts'
// copies go, and the upper part's record, which no chain links yet.
void give_up_split(GStore& lower, GStore& upper, uint32_t un) {
    sys_delay_drop_gstore_copys(lower);
    sys_delay_drop_gstore_copys(upper);
    sys_free_gstore(un);
}

// A full let of a temporary index splits on this node: the let's global store takes a
// fresh local store for its lower entries, a new temporary global store after it in the
// chain takes the upper ones, and the old local store is dropped.
void split_tmp_let(Index* idx, int slot, uint32_t gsto, const LetSplitForm& form) {
    struct Move {
        Index* idx;
        const LetSplitForm* form;
        void* let;
    } m{idx, &form, nullptr};
    const TmpLetSplit t = split_tmp_gstore(
        gsto, idx->slots[slot].head, 1,
        [](void* ctx, uint32_t sto, GStore& lower, GStore& up) {
            auto* x = static_cast<Move*>(ctx);
            x->let = x->form->holder(uint16_t(my_node_id), sto, lower, up, x->idx->key_num, x->idx->key_types);
        },
        &m);
    try {
        form.add_split(idx, slot, gsto, m.let, *t.old, *t.up);
    } catch (...) {
        mc_free(m.let);
        throw;
    }
    mc_free(m.let);
    drop_tmp_store(t.old_sto);
}

}  // namespace

int let_split_master(uint32_t gsto) {
    int group = gsto_group(gsto, gstore_clu_ops->group_num());
    int master = gstore_clu_ops->group_master(group);
    if (master <= 0 || !gstore_clu_ops->node_alive(master)) master = gstore_clu_ops->group_backup(group);
    // a split that no node can run must fail the insert, not be sent to a dead node
    if (master <= 0 || !gstore_clu_ops->node_alive(master)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    return master;
}

void split_full_let_with(const LetSplitForm& form, Index* idx, int slot, uint32_t gsto, uint32_t split) {
    if (idx->temporary) {
        split_tmp_let(idx, slot, gsto, form);
        return;
    }
    int master = let_split_master(gsto);
    if (master != my_node_id) {
        int32_t vals[8] = {idx->db_id,    idx->table_id,  idx->index_id, slot, int32_t(idx->slots[slot].head),
                           int32_t(gsto), int32_t(split), idx->COPY_NUM};
        idxlet_clu_ops->sys_split(form.let_kind, master, vals, form.keyed ? idx->key_types : nullptr,
                                  form.keyed ? idx->key_num : 0);
        return;
    }
    sys_split_let_with(form, idx->db_id, idx->table_id, idx->index_id, slot, idx->slots[slot].head, gsto, split,
                       idx->COPY_NUM, idx->key_num, idx->key_types);
}

void sys_split_let_with(const LetSplitForm& form, int db_id, int table_id, int index_id, int slot, uint32_t head,
                        uint32_t gsto, uint32_t split, int copy_num, int key_num, uint8_t* key_types) {
    int groups = gstore_group_num();
    ScopedLocks locks;
    locks.take(0x5000000000000000ull | head, LOCK_IX, true);
    locks.take(0xB000000000000000ull | uint64_t(gsto_group(gsto, groups)), LOCK_IX, false);
    locks.take(0x5000000000000000ull | gsto, LOCK_X, false);
    GStore rec;
    // another split came first, or the let is gone: the requester looks its let up again
    if (!lock_cache_get_gstore(gsto, rec) || !gsto_in_use(rec) || gsto_split(rec) != (split & 15)) return;
    if (rec.DUP_MASK) {
        sys_drop_gstore_dups(rec);
        rec.DUP_MASK = 0;
    }
    int type = gsto_type(rec);
    GStore lower = rec;
    lower.kind = uint8_t((lower.kind & 0x0F) | (((gsto_split(rec) + 1) & 15) << 4));
    sys_create_gstore_copys(lower, copy_num, type);
    GStore upper{};
    uint64_t key = uint64_t(uint32_t(db_id)) << 32 | uint32_t(table_id);
    uint32_t un = sys_create_gstore(rec.NODE_ID[0], key, head, copy_num, type, &upper, rec.ENCRY_ID,
                                    form.zone0 ? 0 : rec.zone & 0x7F);
    locks.take(0x5000000000000000ull | un, LOCK_X, false);
    lock_cache_get_gstore(un, upper);
    void* let = nullptr;
    MovedSeal held{&form, gsto, key_num};
    for (int tries = 1;; tries++) {
        if (g_debug_print) trace_split(rec, lower, upper);
        int m = gsto_major_slot(rec);
        if (m < 0 || rec.NODE_ID[m] == 0) {
            // a record read again after a failed try may name no major copy: given up as
            // after the last try, the copy an earlier move sealed unsealed
            held.end();
            give_up_split(lower, upper, un);
            om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        }
        held.aim(rec.NODE_ID[m], rec.STORE_NO[m]);
        try {
            let = form.holder(rec.NODE_ID[m], rec.STORE_NO[m], lower, upper, key_num, key_types);
            // The registration and the notices need the new let's header; a holder that
            // answers none has not split, and is asked again like one that failed.
            if (!let) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            break;
        } catch (const OMEx& e) {
            // A higher level passes at once, the new stores left to the start (as after a
            // crash here); the move may have gone through before the error, and its seal
            // would refuse the old let's writes while this node lives.
            if (e.level > ERR_LVL_ERROR) {
                held.end();
                throw;
            }
            sleep_us(50000);
            sys_set_mirror_info(rec);
            sys_set_mirror_info(lower);
            sys_set_mirror_info(upper);
            sys_zero_gstore_copys(lower);
            sys_zero_gstore_copys(upper);
            // A bounded number of tries, each with the let's record as it is now; the old
            // let stays as it was and the new stores are given up, so the insert fails
            // instead of holding the locks for ever.
            if (tries >= LET_SPLIT_TRIES || !lock_cache_get_gstore(gsto, rec) || !gsto_in_use(rec)) {
                // a move that went through and whose answer was lost sealed the old let
                held.end();
                give_up_split(lower, upper, un);
                throw;
            }
        }
    }
    // A failure here stands for a crash between the row move and the link: the upper
    // part's record is in use on no chain until the start frees it.
    if (SV_FAULT_POINT("storage.btidx.split_link")) {
        mc_free(let);
        held.end();
        om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, gsto_group(un, groups), 0);
    }
    upper.NEXT_NO = rec.NEXT_NO;
    lower.NEXT_NO = un;
    lower.LSN++;
    upper.LSN++;
    // A split tail makes the upper part the chain's tail, which the head records.
    GStore head_rec{};
    bool new_tail = rec.NEXT_NO == 0;
    if (new_tail && gsto == head) lower.HEAD_TAIL_NO = un;
    else if (new_tail && lock_cache_get_gstore(head, head_rec)) {
        head_rec.HEAD_TAIL_NO = un;
        head_rec.LSN++;
    } else new_tail = false;
    // The backup master keeps the split until both records are saved here. When it dies
    // while being told, nothing is saved or announced and the new stores go again.
    uint32_t op = 0;
    try {
        op = idxlet_clu_ops->reg_split(form.let_kind, db_id, table_id, index_id, slot, gsto, let, lower, upper);
    } catch (...) {
        mc_free(let);
        if (form.restore) form.restore(rec);
        held.end();
        give_up_split(lower, upper, un);
        throw;
    }
    // Every node caching the table hears of the split, this one included.
    held.announced = true;
    let_notice_ops->split_let(form.let_kind, db_id, table_id, index_id, slot, gsto, let, lower, upper);
    // The link is one redo group: the upper part's next link, the lower part's link to it
    // and, for a split tail, the head's tail field. Saved one by one, a crash between them
    // could leave a head naming the lower part as tail, and the next append would link its
    // new member after the lower part, cutting the upper part off the chain.
    GStore* link[3] = {&upper, &lower, &head_rec};
    sys_save_gstores(link, new_tail && gsto != head ? 3 : 2, true);
    held.stand.saved();
    if (op) gstore_clu_ops->unreg_oper(op);
    sys_delay_drop_gstore_copys(rec);
    held.end();
    mc_free(let);
}

bool let_split_seal_stands(int holder, uint32_t sto, uint32_t gsto) {
    std::lock_guard<std::mutex> g(stand_mu);
    for (const Stand& x : stands)
        if (x.node == holder && x.sto == sto && x.gsto == gsto) return true;
    return false;
}

