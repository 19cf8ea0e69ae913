// gstore_mount.cpp: the GSYS tables at start: formatting them for a new instance (records
// 1-199 fixed, the free list from record 200), loading them into the cache, and mounting:
// asking every copy's node for its state and LSN, choosing the major, marking stale and
// missing copies invalid and telling the copies.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/console/xmsg.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_int.h"
#include "storage/file/space_table.h"
#include "storage/space/tablespace.h"

namespace {

// Formats, loads and mounts the per-group tables of global store records. Formatting writes one
// batch of records per group, with the free records chained from record 0; loading reads the
// blocks back into the record cache; mounting then works from the cache, so it has to come after
// loading. For each batch, mount_all_gstores first collects the live copies' states and LSNs in a
// table, then mount_gstore compares them and settles each record. A group's number is also the
// index of its tablespace in all_spaces.
const GStoreCluOps& C() { return *gstore_clu_ops; }
bool alive(int n) { return n != 0 && C().node_alive(n); }
// Both masters of a group keep its table, so either role counts. The bound is tested before
// all_spaces[g] is read, and a group without a tablespace is not served.
bool serves_gsys(int g) {
    int m = C().group_master(g), b = C().group_backup(g);
    return (m == my_node_id || b == my_node_id) && g < MAX_SPACE_NUM && all_spaces[g];
}

constexpr int GSYS_BLK_HEAD = BLK_HEADER_SIZE;  // the block header closes with its CRC

// Copy k better than copy b (repair flags first, then LSN).
bool better(const GStore& r, const StoLsn& e, int k, int b) {
    // The repaired flag outranks the LSN: a copy at LSN 90 on an unflagged node beats one at 120
    // on a flagged node. Equal LSNs give false, so the earlier slot keeps its place.
    bool rk = C().node_repaired(r.NODE_ID[k]), rb = C().node_repaired(r.NODE_ID[b]);
    if (rk != rb) return !rk;
    return e.lsn[k] > e.lsn[b];
}

}  // namespace

void sys_init_gstores() {
    int groups = gstore_group_num();
    for (int g = 1; g <= groups; g++) {
        if (!serves_gsys(g)) continue;
        if (!gsys_make_room(g, 1)) om_raise2(ERR_LVL_ERROR, ERR_SYS_SPACE_EXTEND);
        for (uint32_t k = 0; k < GSTO_BATCH_RECS; k++) {
            GStore r = {};
            // Numbers interleave the groups: with 4 groups, group 2 holds records 2, 6, 10 and so
            // on. The load relies on this spacing to recognise valid records.
            r.GSTO_NO = uint32_t(g) + k * uint32_t(groups);
            // Record 0 is the group's anchor and its NEXT_NO heads the free list. With 4 groups
            // and 200 fixed records, group 2's anchor points to 2 + 200 x 4 = 802. The other fixed
            // records and the last of the batch keep NEXT_NO 0, which leaves the former off the
            // chain and ends it at the latter.
            if (k == 0) r.NEXT_NO = uint32_t(g) + GSTO_FIXED_RECS * uint32_t(groups);
            else if (k >= GSTO_FIXED_RECS && k + 1 < GSTO_BATCH_RECS) r.NEXT_NO = r.GSTO_NO + uint32_t(groups);
            cache_set_gstore(r);
            save_gstore_ctl1(r, true, false);
        }
        flush_space_buffs(all_spaces[g]);
    }
}

void sys_load_all_gstores() {
    printf("%s", get_xmsg("Load all gstores..."));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "Master Load all gstores...");
    int groups = gstore_group_num();
    int per = gsys_recs_per_blk();
    for (int g = 1; g <= groups; g++) {
        if (C().group_master(g) == 0 || !serves_gsys(g)) continue;
        Tablespace* ts = all_spaces[g];
        // The size of the space bounds the scan, so a completely filled table ends without a
        // mismatching record.
        int64_t blocks = int64_t(ts->total_chunks) * space_cpb();
        uint32_t expect = uint32_t(g);
        bool stop = false;
        for (int64_t b = 0; b < blocks && !stop; b++) {
            Buffer* buf = lock_space_buff(g, int(b), BUF_LATCH_S, BUF_NO_CHECK);
            // An unreadable block raises instead of being skipped; reading on would leave a hole
            // in the cached table.
            if (!buf) om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, g, int(b));
            const uint8_t* p = reinterpret_cast<const uint8_t*>(buf->block) + GSYS_BLK_HEAD;
            for (int i = 0; i < per; i++) {
                GStore r;
                gstore_decode(p + i * GSTO_REC_SIZE, r);
                // The first number out of sequence ends the table. A record numbered 0 can never
                // match, since groups start at 1.
                if (r.GSTO_NO != expect) {
                    stop = true;
                    break;
                }
                cache_set_gstore(r);
                expect += uint32_t(groups);
            }
            // The break above leaves only the inner loop, so the latch on the last block is
            // released here too.
            unlock_buff(buf, 1, false);
        }
    }
    printf("%s", get_xmsg("ok.\r\n"));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "Master Load all gstores...done.");
}

// Settles one record from row `index` of the answers, working on a local copy. True means a
// changed record was saved; false means either that nothing changed or that no copy could be
// chosen.
bool mount_gstore(StoLsn* table, GStore* rec, int index) {
    StoLsn& e = table[index];
    GStore r = *rec;
    bool changed = false, valid = false;
    int best = -1;
    for (int k = 0; k < 3; k++) {
        if (!alive(r.NODE_ID[k])) continue;
        if (e.state[k] == STO_LSN_NONE) {
            reg_sys_event("MOUNT_ERR", "SYSTEM", "", "Clean up mismatch copy gstore(%d copy:%d nid:%d sto:%d).",
                          int(r.GSTO_NO), k, r.NODE_ID[k], int(r.STORE_NO[k]));
            printf("Clean up mismatch copy gstore(%d copy:%d nid:%d sto:%d).\r\n ", int(r.GSTO_NO), k, r.NODE_ID[k],
                   int(r.STORE_NO[k]));
            r.NODE_ID[k] = 0;
            r.STORE_NO[k] = 0;
            gsto_set_state(r, k, GSTA_BAD);
            changed = true;
            continue;
        }
        // Each live copy that exists competes here, even one the record marks GSTA_BAD; `valid`
        // notes separately whether any of them was in service.
        if (best < 0 || better(r, e, k, best)) best = k;
        if (gsto_state(r, k) != e.state[k]) changed = true;
        if (gsto_state(r, k) != GSTA_BAD) valid = true;
    }
    // Every copy the record holds valid is on a node that is not here, and the copies here
    // are all out of service: the newest copy may be only on the missing node. Choosing
    // among the copies here would serve a stale one as current, so the record stays as it
    // is (its major on that node, unserved) until the node is back and the repair copies
    // from it.
    int newest_on = 0;
    for (int k = 0; k < 3 && !valid; k++) {
        const int st = gsto_state(r, k);
        if (r.NODE_ID[k] && !alive(r.NODE_ID[k]) && (st == GSTA_MAJOR || st == GSTA_COPY)) newest_on = r.NODE_ID[k];
    }
    // Example: node 1 is down and holds the major, node 2 is up with a copy marked bad. newest_on
    // becomes 1 and the record is left unsaved. Without any live copy (best < 0) the later branch
    // returns instead.
    if (!valid && newest_on && best >= 0) {
        reg_sys_event("GSTO_ERR", "SYSTEM", "",
                      "GStore %d: its newest copy is on node %d, which is not here: no copy is served until it is back.",
                      int(r.GSTO_NO), newest_on);
        if (changed) cache_set_gstore(r);
        return false;
    }
    // This only reports. When a live copy exists and no missing node holds a valid one, the code
    // goes on and makes the best of the bad copies the major.
    if (!valid) {
        reg_sys_event("MOUNT_ERR1", "SYSTEM", "", "GStore %d has no valid copy(state:%d,n1:%d,n2:%d,n3:%d)",
                      int(r.GSTO_NO), r.copies & 0x3F, r.NODE_ID[0], r.NODE_ID[1], r.NODE_ID[2]);
        printf("GStore %d has no valid copy(state:%d,n1:%d,n2:%d, n3:%d)\r\n", int(r.GSTO_NO), r.copies & 0x3F,
               r.NODE_ID[0], r.NODE_ID[1], r.NODE_ID[2]);
    }
    if (best < 0) {
        // Slots cleared above stay cleared in the cache; nothing is saved or told.
        if (changed) cache_set_gstore(r);
        return false;
    }
    bool rep_best = C().node_repaired(r.NODE_ID[best]);
    // Among equally good copies the lowest node number wins, and the winner moves to slot 0. With
    // node 3 in slot 0 and node 1 in slot 1, both at LSN 50, best goes from 0 to 1 and the slots
    // are exchanged.
    if ((g_major_control_mode & 2) && C().node_count() <= 3) {
        for (int k = 0; k < 3; k++)
            if (alive(r.NODE_ID[k]) && e.state[k] != STO_LSN_NONE && C().node_repaired(r.NODE_ID[k]) == rep_best &&
                e.lsn[k] == e.lsn[best] && r.NODE_ID[k] < r.NODE_ID[best])
                best = k;
        if (best != 0) {
            reg_sys_event("MOUNT_INFO", "SYSTEM", "",
                          "GStore %d has exchange copy  (copy_no:%d,nid:%d),(copy_no:%d,nid:%d) \r\n", int(r.GSTO_NO),
                          best, r.NODE_ID[best], 0, r.NODE_ID[0]);
            printf("GStore %d has exchange copy  (copy_no:%d,nid:%d),(copy_no:%d,nid:%d) \r\n", int(r.GSTO_NO), best,
                   r.NODE_ID[best], 0, r.NODE_ID[0]);
            std::swap(r.NODE_ID[0], r.NODE_ID[best]);
            std::swap(r.STORE_NO[0], r.STORE_NO[best]);
            // The table row is swapped together with the record, because the loop below indexes
            // both by slot; otherwise a node would be judged by another copy's LSN.
            std::swap(e.state[0], e.state[best]);
            std::swap(e.lsn[0], e.lsn[best]);
            int s0 = gsto_state(r, 0), sb = gsto_state(r, best);
            gsto_set_state(r, 0, sb);
            gsto_set_state(r, best, s0);
            best = 0;
            changed = true;
        }
    }
    // With equal repaired flags and LSNs 100, 100 and 90 on live nodes, the states become major,
    // copy and bad. A copy on a repaired node is also bad when the major's node is not flagged.
    for (int k = 0; k < 3; k++) {
        if (!r.NODE_ID[k]) continue;
        int st;
        if (!alive(r.NODE_ID[k])) st = GSTA_BAD;
        else if (k == best) st = GSTA_MAJOR;
        else if ((C().node_repaired(r.NODE_ID[k]) && !rep_best) ||
                 (C().node_repaired(r.NODE_ID[k]) == rep_best && e.lsn[k] < e.lsn[best])) {
            st = GSTA_BAD;
            // Set even if the slot was already bad, so a record with a stale live copy is saved
            // and sent again.
            changed = true;
        } else st = GSTA_COPY;
        if (st != gsto_state(r, k)) changed = true;
        gsto_set_state(r, k, st);
    }
    if (!changed) return false;
    fast_set_mirror(r);
    int g = gsto_group(r.GSTO_NO, gstore_group_num());
    int b = C().group_backup(g);
    // The backup master gets the settled record before the local save, provided it is another node
    // and alive.
    if (b && b != my_node_id && alive(b)) C().sync_backup(b, 5, &r, 1);
    sys_save_gstore(r, true);
    return true;
}

void mount_all_gstores() {
    if (my_node_bits() & NODE_DOWN) return;
    printf("%s", get_xmsg("Mount all gstore..."));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "Mount all gstore...");
    // Records a crash left in use on no chain go before their copies are asked about.
    sys_free_unlinked_gstores();
    int groups = gstore_group_num();
    auto* table = static_cast<StoLsn*>(malloc(sizeof(StoLsn) * GSTO_BATCH_RECS));
    if (!table) om_raise2(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    for (int g = 1; g <= groups; g++) {
        // Only the master decides, not the backup, so the two cannot choose different majors for
        // one record.
        if (C().group_master(g) != my_node_id) continue;
        for (int b = 0; b < gstore_batch_num(g); b++) {
            // Cleared for each batch: slots of dead nodes are not asked about and would otherwise
            // show the previous batch's answers.
            memset(table, 0, sizeof(StoLsn) * GSTO_BATCH_RECS);
            for (uint32_t i = 0; i < GSTO_BATCH_RECS; i++) {
                GStore* r = cache_get_gstore(g, int(b * GSTO_BATCH_RECS + i));
                // Index 0 of batch 0 is the anchor, which heads the free list and has no copies to
                // mount.
                if (!r || !gsto_in_use(*r) || (b == 0 && i == 0)) continue;
                for (int k = 0; k < 3; k++) {
                    if (!alive(r->NODE_ID[k])) continue;
                    try {
                        C().get_copy_lsn(r->NODE_ID[k], r->GSTO_NO, r->STORE_NO[k], table[i].state[k], table[i].lsn[k]);
                    } catch (OMEx&) {
                        // a node that does not answer reads state 0 and LSN 0
                    }
                }
            }
            for (uint32_t i = 0; i < GSTO_BATCH_RECS; i++) {
                GStore* r = cache_get_gstore(g, int(b * GSTO_BATCH_RECS + i));
                if (!r || !gsto_in_use(*r) || (b == 0 && i == 0)) continue;
                // The table covers one batch, so the row is the index within the batch, not within
                // the group.
                mount_gstore(table, r, int(i));
            }
        }
    }
    free(table);
    printf("%s", get_xmsg("ok.\r\n"));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "Mount all gstore...done.");
}

uint64_t get_free_gstore_lsn(int group) {
    // Index 0 is the anchor; a group whose anchor is not cached reports LSN 0.
    GStore* a = cache_get_gstore(group, 0);
    return a ? a->LSN : 0;
}

void get_copy_lsn(uint32_t gsto, uint32_t sto, uint8_t& state, uint64_t& lsn) {
    gsto_local_get_copy_lsn(gsto, sto, state, lsn);
}
