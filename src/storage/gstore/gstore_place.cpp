// gstore_place.cpp: where the copies of a new global store go, keeping the copy states and
// the duplicate mask in line with the live nodes, telling every copy the copy list, and
// the actions on all usable copies (zero, delayed drop, duplicates).
#include <stdlib.h>
#include <string.h>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_int.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "txn/lock/lock.h"

namespace {

const GStoreCluOps& C() { return *gstore_clu_ops; }
// Node 0 marks an empty slot, so it counts as dead without asking the cluster.
bool alive(int n) { return n != 0 && C().node_alive(n); }

// The candidate nodes of one zone; a count of 0 keeps placement on the whole storage server list.
struct Zone {
    uint16_t ids[16];
    int count = 0;
};

// count must not be 0. The unsigned cast keeps the index in range even for a negative counter:
// with 3 ids and counter 4 it returns ids[1] and leaves 5.
int pick_rr(int& counter, int count, const uint16_t* ids) { return ids[unsigned(counter++) % unsigned(count)]; }

int sto_sel_seed = 0;        // guarded by: nid_sel_spin
int zone_counter[128] = {};  // guarded by: nid_sel_spin

// The major's node: at most every candidate of the list twice, 0 when none is alive.
int pick_major(const GStore& rec, bool zone_path, const Zone& z, int skip) {
    MutexGuard g(&nid_sel_spin);
    if (zone_path) {
        // The mask limits the index to 0..127, the size of zone_counter, so each zone takes its
        // turns separately.
        int& c = zone_counter[rec.zone & 0x7F];
        c += skip;
        for (int i = 0; i < 2 * z.count; i++) {
            int n = pick_rr(c, z.count, z.ids);
            if (alive(n)) return n;
        }
        return 0;
    }
    int num = C().stosrv_num();
    if (num <= 0) return 0;
    int idx;
    // With bit 0 of the mode set and at most 3 nodes, the search starts at the first listed server
    // and leaves the seed alone, so majors gather there while it is alive.
    if ((g_major_control_mode & 1) && C().node_count() <= 3) idx = 0;
    else idx = sto_sel_seed++;
    idx += skip;
    int n = C().stosrv(unsigned(idx) % unsigned(num));
    for (int i = 0; !alive(n) && i < 2 * num; i++) n = C().stosrv(unsigned(sto_sel_seed++) % unsigned(num));
    // The loop can also end because its tries ran out, so the last candidate is tested once more.
    return alive(n) ? n : 0;
}

// A further copy's node: at most 3 passes of 100 candidates; 0 when none was made.
bool place_copy(GStore& rec, int slot, int type, bool zone_path, const Zone& z) {
    for (int pass = 0; pass < 3; pass++) {
        int node = 0;
        {
            // The spin lock covers only the choice of a node; this block ends before create_store,
            // so the lock is not held during the creation.
            MutexGuard g(&nid_sel_spin);
            int num = C().stosrv_num();
            // The zone serves only if it has more nodes than the slots before this one: slot 2
            // needs at least 3, since slots 0 and 1 may occupy two. Otherwise the whole server
            // list is used.
            bool use_zone = zone_path && z.count > slot;
            int r = rand() % 65535;
            for (int i = 0; i < 100; i++) {
                int cand;
                if (use_zone) cand = z.ids[unsigned(r + i) % unsigned(z.count)];
                else if (zone_path) cand = num > 0 ? C().stosrv(unsigned(r + i) % unsigned(num)) : 0;
                else cand = num > 0 ? C().stosrv(rand() % num) : 0;
                bool taken = false;
                // No two copies may share a node, so a candidate already named in an earlier slot
                // is passed over.
                for (int k = 0; k < slot; k++) taken |= rec.NODE_ID[k] == cand;
                if (!taken && alive(cand)) {
                    node = cand;
                    break;
                }
            }
        }
        if (!node) continue;
        try {
            uint32_t sto = C().create_store(node, rec.GSTO_NO, type, GSTA_COPY, rec.ENCRY_ID);
            // The slot is filled only after the creation succeeded; a failed one stays 0, which
            // the caller later turns into GSTA_BAD.
            rec.NODE_ID[slot] = uint16_t(node);
            rec.STORE_NO[slot] = sto;
            gsto_set_state(rec, slot, GSTA_COPY);
            return true;
        } catch (OMEx& e) {
            // An ordinary error costs one pass and a new node is drawn; anything more severe goes
            // to the caller.
            if (e.level > ERR_LVL_ERROR) throw;
        }
    }
    return false;
}

// Sends one copy the whole copy list. Ordinary errors are swallowed, so a copy that cannot be told
// does not keep the others from being told.
void tell(int node, uint32_t sto, const GStore& rec, uint64_t dup) {
    uint32_t stos[3] = {rec.STORE_NO[0], rec.STORE_NO[1], rec.STORE_NO[2]};
    try {
        C().set_store_mirror(node, sto, rec.copies & 0x3F, rec.NODE_ID, stos, dup);
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
    }
}

}  // namespace

// Only the major is essential: without it the call raises, while a further copy that cannot be
// placed is just marked bad. The count is clamped to 1..3 and to max_nodes, so 5 copies with
// max_nodes 2 become 2.
void sys_create_gstore_copys(GStore& rec, int copy_num, int type) {
    int n = copy_num;
    if (n > C().max_nodes()) n = C().max_nodes();
    if (n > 3) n = 3;
    if (n < 1) n = 1;
    for (int k = 0; k < 3; k++) {
        rec.NODE_ID[k] = 0;
        rec.STORE_NO[k] = 0;
    }
    rec.copies = 0;
    Zone z;
    int zid = rec.zone & 0x7F;
    bool zone_path = false;
    // Zone 0, a number above zone_num and a zone without nodes all fall back to the whole server
    // list.
    if (zid >= 1 && zid <= C().zone_num()) {
        z.count = C().zone_nodes(zid, z.ids);
        zone_path = z.count > 0;
    }
    // The major: a bounded search; a creation that fails tries the next candidate.
    // When every candidate refused, the last refusal is what the caller sees: a store
    // type this build cannot make, or a full disk, is no switch-over and must not be
    // reported as one.
    int tries = 2 * (zone_path ? z.count : C().stosrv_num()) + 3;
    bool refused = false;
    // With 3 candidates tries is 9, so at most nine creations are attempted before the search
    // gives up.
    for (int t = 0;; t++) {
        int node = pick_major(rec, zone_path, z, t ? 1 : 0);
        if (!node || t >= tries) {
            if (refused) om_raise0();  // the slot still holds the last refusal
            om_raise(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        }
        try {
            rec.STORE_NO[0] = C().create_store(node, rec.GSTO_NO, type, GSTA_MAJOR, rec.ENCRY_ID);
            rec.NODE_ID[0] = uint16_t(node);
            gsto_set_state(rec, 0, GSTA_MAJOR);
            break;
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            refused = true;
        }
    }
    bool missing = false;
    if (n >= 2 && !place_copy(rec, 1, type, zone_path, z)) missing = true;
    if (n >= 3 && !place_copy(rec, 2, type, zone_path, z)) missing = true;
    // The count is the number wanted, not the number placed. If slot 1 of 3 fails and slot 2
    // succeeds, the count is 3 with slot 1 bad.
    gsto_set_store_num(rec, n);
    gsto_set_type(rec, type);
    if (missing)
        for (int k = 1; k < n; k++)
            if (!rec.NODE_ID[k] || !rec.STORE_NO[k]) gsto_set_state(rec, k, GSTA_BAD);
    // The list is complete only now, so the copies are told here and not at their creation.
    sys_set_mirror_info(rec);
}

// Each round marks slots on dead nodes bad, makes sure a live major exists if possible, then tells
// the copies and lastly the major. It changes rec, and gives up after 8 rounds.
void sys_set_mirror_info(GStore& rec) {
    for (int round = 0; round < 8; round++) {
        int cnt = gsto_store_num(rec);
        int major = -1;
        for (int k = 0; k < cnt; k++) {
            int node = rec.NODE_ID[k];
            if (!alive(node)) {
                gsto_set_state(rec, k, GSTA_BAD);
                // Node n has bit n - 1, so node 5 clears bit 4; a dead node must not stay listed
                // as holding a duplicate.
                if (node) rec.DUP_MASK &= ~(uint64_t(1) << ((node - 1) & 63));
                continue;
            }
            if (gsto_state(rec, k) == GSTA_MAJOR) {
                major = k;
                rec.DUP_MASK &= ~(uint64_t(1) << ((node - 1) & 63));
            }
        }
        // No live major is left, so the first remaining copy takes over. Dead copies are already
        // bad here: a dead major followed by two live copies becomes bad, major, copy.
        if (major < 0) {
            for (int k = 0; k < cnt && major < 0; k++)
                if (gsto_state(rec, k) == GSTA_COPY) major = k;
            if (major >= 0) {
                gsto_set_state(rec, major, GSTA_MAJOR);
                rec.DUP_MASK &= ~(uint64_t(1) << ((rec.NODE_ID[major] - 1) & 63));
            }
        }
        for (int k = 0; k < cnt; k++)
            if (gsto_state(rec, k) == GSTA_COPY && alive(rec.NODE_ID[k]))
                tell(rec.NODE_ID[k], rec.STORE_NO[k], rec, rec.DUP_MASK);
        if (major >= 0) tell(rec.NODE_ID[major], rec.STORE_NO[major], rec, rec.DUP_MASK);
        bool again = false;
        // A slot not yet bad whose node is now dead means the node died during this round; the
        // list just sent is out of date and another round is needed.
        for (int k = 0; k < cnt; k++)
            if (gsto_state(rec, k) != GSTA_BAD && !alive(rec.NODE_ID[k])) again = true;
        if (!again) return;
    }
}

// Sends the list as it stands, in one pass: no state is changed and no major is chosen. This node
// is given a duplicate mask of 0.
void fast_set_mirror(GStore& rec) {
    int cnt = gsto_store_num(rec);
    for (int k = 0; k < cnt; k++) {
        int node = rec.NODE_ID[k];
        if (!alive(node)) continue;
        tell(node, rec.STORE_NO[k], rec, node == my_node_id ? 0 : rec.DUP_MASK);
    }
}

// Proposes a live node that holds no copy yet, without recording it in rec. Returns 0 if there is
// no major, or if 100 random draws find no such node.
uint16_t sys_alloc_store_nid(GStore& rec) {
    int m = gsto_major_slot(rec);
    if (m < 0 || !rec.NODE_ID[m]) return 0;
    MutexGuard g(&nid_sel_spin);
    int num = C().stosrv_num();
    for (int i = 0; i < 100 && num > 0; i++) {
        int cand = C().stosrv(rand() % num);
        bool taken = false;
        for (int k = 0; k < gsto_store_num(rec); k++) taken |= rec.NODE_ID[k] == cand;
        if (!taken && alive(cand)) return uint16_t(cand);
    }
    return 0;
}

// Returns the record's store count, not how many stores were zeroed; bad, dead and empty slots are
// passed over.
int sys_zero_gstore_copys(GStore& rec) {
    int cnt = gsto_store_num(rec);
    for (int k = 0; k < cnt; k++) {
        int st = gsto_state(rec, k);
        if ((st != GSTA_MAJOR && st != GSTA_COPY) || !alive(rec.NODE_ID[k]) || !rec.STORE_NO[k]) continue;
        try {
            // Temporary global stores live on this node alone, so they are zeroed directly, as are
            // copies held here.
            if (gsto_is_tmp(rec.GSTO_NO) || rec.NODE_ID[k] == my_node_id) zero_store(rec.STORE_NO[k]);
            else C().zero_store(rec.NODE_ID[k], rec.STORE_NO[k]);
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
        }
    }
    return cnt;
}

// Goes through all three slots whatever the store count says, and does not test whether a node is
// alive; an ordinary error leaves the remaining slots to be handled.
void sys_delay_drop_gstore_copys(GStore& rec) {
    for (int k = 0; k < 3; k++) {
        int st = gsto_state(rec, k);
        if ((st != GSTA_MAJOR && st != GSTA_COPY) || !rec.NODE_ID[k]) continue;
        try {
            C().delay_drop_store(rec.NODE_ID[k], rec.STORE_NO[k]);
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
        }
    }
}

void sys_drop_dup_store(uint32_t gsto_no) {
    GStore* r = cache_get_gstore(gsto_no);
    if (!r) return;
    uint32_t dup = __atomic_load_n(&r->LOCAL_DUP_NO, __ATOMIC_RELAXED);
    if (dup == 0 || dup == 0xFFFFFFFFu) return;
    MutexGuard g(op_mutex1(dup & 0x7F));
    // The number is cleared before the drop, so the record no longer names the store while it is
    // being dropped.
    __atomic_store_n(&r->LOCAL_DUP_NO, 0u, __ATOMIC_RELAXED);
    drop_tmp_store(dup);
}

// Bit b stands for node b + 1. Duplicates on dead nodes are skipped, and DUP_MASK itself is left
// unchanged.
void sys_drop_gstore_dups(GStore& rec) {
    for (int b = 0; b < 64; b++) {
        if (!(rec.DUP_MASK >> b & 1)) continue;
        int node = b + 1;
        try {
            if (node == my_node_id) sys_drop_dup_store(rec.GSTO_NO);
            else if (alive(node)) C().drop_dup_store(node, rec.GSTO_NO);
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
        }
    }
}
