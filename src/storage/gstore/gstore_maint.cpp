// gstore_maint.cpp: global stores after a node died, and the store maintainer. When a
// node dies every master settles the copies that lived there: reading duplicates it held
// or served go, its copies become invalid and the major of each touched record is chosen
// again from the LSNs the live copies answer. The maintainer thread drops local stores
// whose delay has passed, serves this node's requests for reading duplicates and, on
// master nodes, repairs invalid copies from the major copy.
//
// Locks: node death holds a group's lock (X, unbounded) for the whole group; the repair
// takes, per record, the object's cluster-wide lock (S, 500 ms) and the group lock (X,
// 200 ms) and skips the record until the next pass when either is not granted.
#include "storage/gstore/gstore_maint.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_int.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/gstore/gstore_up.h"
#include "storage/space/tablespace.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

static void queue_gstore_migrate();

std::atomic<int> store_maint_ctl{0};
std::atomic<int> store_maint_state{2};
// A migration task is queued or running.
static std::atomic<bool> b_migrating{false};
int store_maint_idle_ticks = 100;
int store_maint_tick_ms = 100;

namespace {

const GStoreCluOps& C() { return *gstore_clu_ops; }
bool alive(int n) { return n != 0 && C().node_alive(n); }

constexpr uint64_t OBJ_LOCK = 0x3000000000000000ull;
constexpr uint64_t GROUP_LOCK = 0xB000000000000000ull;
constexpr int OBJ_LOCK_WAIT_MS = 500;
constexpr int GROUP_LOCK_WAIT_MS = 200;
constexpr int FIXED_GSTORES_PER_GROUP = 200;  // record indexes below this are the server's own

std::deque<uint32_t> dup_req_list;  // guarded by: dup_task_spin

bool acting_master_node() { return (my_node_bits() & (NODE_STORE_SERVER | NODE_DOWN)) == NODE_STORE_SERVER; }
bool stop_asked() { return store_maint_ctl.load() != 0; }
uint64_t node_bit(int node) { return uint64_t(1) << ((node - 1) & 63); }

// A lock of the calling transaction released at the scope's end (only when granted).
struct HeldLock {
    uint64_t id = 0;
    int mode = 0;
    bool global = false;
    bool take(uint64_t lock_id, int lock_mode, int wait_ms, bool cluster_wide) {
        int r = cluster_wide ? glock(lock_id, lock_mode, wait_ms) : lock(lock_id, lock_mode, wait_ms);
        if (r == LOCK_NOT_GRANTED) return false;
        id = lock_id;
        mode = lock_mode;
        global = cluster_wide;
        return true;
    }
    void release() {
        if (!id) return;
        uint64_t i = id;
        id = 0;
        if (global) gunlock(i, mode);
        else unlock(i, mode);
    }
    ~HeldLock() {
        try {
            release();
        } catch (OMEx&) {
        }
    }
};

// ---- node death

// A batch call of id 3, 5 or 6 to node, its data after the 16-byte head.
void add_call(std::vector<GstoBatchCall>& calls, int node, int id, const uint8_t* body, int n) {
    GstoBatchCall c = {};
    c.node = uint16_t(node);
    c.id = uint16_t(id);
    c.len = uint16_t(16 + n);
    memcpy(c.data + 16, body, size_t(n));
    calls.push_back(c);
}
void add_drop_dup(std::vector<GstoBatchCall>& calls, int node, int op, int arg_node, uint32_t number) {
    uint8_t b[8];
    put_u16le(b, uint16_t(op));
    put_u16le(b + 2, uint16_t(arg_node));
    put_u32le(b + 4, number);
    add_call(calls, node, 3, b, 8);
}
void add_record(std::vector<GstoBatchCall>& calls, int node, int id, const GStore& r) {
    uint8_t b[GSTO_REC_SIZE];
    gstore_encode(r, b);
    put_u64le(b + 48, r.DUP_MASK);  // the wire form carries the duplicate mask
    add_call(calls, node, id, b, GSTO_REC_SIZE);
}
void send_calls(std::vector<GstoBatchCall>& calls) {
    if (calls.empty()) return;
    try {
        C().batch_calls(calls.data(), int(calls.size()));
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
    }
    calls.clear();
}

// Step 3: reading duplicates of group g's records that the dead node held or served.
void settle_dups(int g, int dead) {
    std::vector<GstoBatchCall> calls;
    int groups = gstore_group_num();
    int recs = gstore_batch_num(g) * int(GSTO_BATCH_RECS);
    for (int idx = 1; idx < recs; idx++) {
        GStore* r = cache_get_gstore(g, idx);
        if (!r || !gsto_in_use(*r)) continue;
        uint64_t mask = __atomic_load_n(&r->DUP_MASK, __ATOMIC_RELAXED);
        if (!mask) continue;
        int m = gsto_major_slot(*r);
        if (m < 0) continue;
        uint32_t n = uint32_t(g) + uint32_t(idx) * uint32_t(groups);
        int major = r->NODE_ID[m];
        if (major == dead || !alive(major)) {
            for (int node = 1; node <= 64; node++) {
                if (!(mask & node_bit(node)) || node == dead) continue;
                if (node == my_node_id) {
                    try {
                        sys_drop_dup_store(n);
                    } catch (OMEx& e) {
                        if (e.level > ERR_LVL_ERROR) throw;
                        clear_error_slot();
                    }
                } else {
                    add_drop_dup(calls, node, 1, 0, n);
                }
            }
            __atomic_store_n(&r->DUP_MASK, uint64_t(0), __ATOMIC_RELAXED);
        } else if (mask & node_bit(dead)) {
            if (major == my_node_id) {
                // the store forgets the dead reader; the cached mask keeps it until the
                // next settlement of the record
                Store* s = get_store(r->STORE_NO[m]);
                if (s) __atomic_and_fetch(&s->DUP_MASK, ~node_bit(dead), __ATOMIC_RELAXED);
            } else {
                add_drop_dup(calls, major, 2, dead, r->STORE_NO[m]);
                __atomic_and_fetch(&r->DUP_MASK, ~node_bit(dead), __ATOMIC_RELAXED);
            }
        }
    }
    send_calls(calls);
}

// Step 4a/b: the major of a record from the recorded states and the answered LSNs; the
// states of the other slots follow (a differing LSN makes a copy invalid). A copy its node
// says it does not hold (a node that rejoined without it) is invalid whatever its state.
// Without any valid slot left the record keeps no major, and that is reported: every
// access to the store fails until it is restored.
void choose_major(GStore& r, const StoLsn& e, int dead) {
    int cnt = gsto_store_num(r);
    int choice = -1;
    uint64_t clsn = 0;
    bool major_seen = false;  // a state-1 slot with an LSN other than 0
    for (int k = 0; k < cnt; k++)
        if (e.state[k] == STO_LSN_NONE) gsto_set_state(r, k, GSTA_BAD);
    for (int k = 0; k < cnt; k++) {
        int st = gsto_state(r, k);
        if (st == GSTA_BAD) continue;
        if (st == GSTA_MAJOR) {
            choice = k;
            clsn = e.lsn[k];
            if (clsn) major_seen = true;
        } else if (!major_seen && (choice < 0 || e.lsn[k] > clsn)) {
            choice = k;
            clsn = e.lsn[k];
        }
    }
    for (int k = 0; k < cnt; k++) {
        if (gsto_state(r, k) == GSTA_BAD) continue;
        if (e.lsn[k] != clsn) {
            gsto_set_state(r, k, GSTA_BAD);
            reg_sys_trace("GstoErr2",
                          "gstore on node dead lsn not match gsto_no:%d,(major_no:%d,lsn:%ld),(cpy_no:%d,lsn:%ld)",
                          int(r.GSTO_NO), choice, long(clsn), k, long(e.lsn[k]));
        } else {
            gsto_set_state(r, k, k == choice ? GSTA_MAJOR : GSTA_COPY);
        }
    }
    if (choice < 0) {
        reg_sys_trace("GSTO_ERR", "gstore %d has no live copy after node %d died (nodes %d,%d,%d)", int(r.GSTO_NO), dead,
                      r.NODE_ID[0], r.NODE_ID[1], r.NODE_ID[2]);
        reg_sys_event("GSTO_ERR", "SYSTEM", "", "GStore %d has no live copy after node %d died.", int(r.GSTO_NO), dead);
    }
}

// Step 4 for batch b of group g: ask, then settle every record that had a copy on dead.
void settle_batch(int g, int b, int dead, StoLsn* table) {
    memset(table, 0, sizeof(StoLsn) * GSTO_BATCH_RECS);
    std::vector<GstoCopyAsk> asks;
    for (uint32_t i = 0; i < GSTO_BATCH_RECS; i++) {
        if (b == 0 && i == 0) continue;  // the anchor
        GStore* p = cache_get_gstore(g, int(b * GSTO_BATCH_RECS + i));
        if (!p || !gsto_in_use(*p)) continue;
        GStore r = *p;
        int cnt = gsto_store_num(r);
        bool hit = false;
        // The dead node's slots, and every slot on a node that is not alive: a node still
        // dying when another death is settled (its own settlement follows), or one whose
        // death this node did not settle (a standby that took over may hold such a record).
        // Such a slot must never be chosen as the major.
        for (int k = 0; k < cnt; k++) {
            int node = r.NODE_ID[k];
            if (node == dead || (node != 0 && gsto_state(r, k) != GSTA_BAD && !alive(node))) {
                gsto_set_state(r, k, GSTA_BAD);
                hit = true;
            }
        }
        if (!hit) continue;
        cache_set_gstore(r);
        table[i].mark = 1;
        for (int k = 0; k < cnt; k++) {
            int node = r.NODE_ID[k];
            if (!alive(node)) continue;
            if (node == my_node_id) {
                gsto_local_get_copy_lsn(r.GSTO_NO, r.STORE_NO[k], table[i].state[k], table[i].lsn[k]);
                if (table[i].state[k] == STO_LSN_NONE)
                    reg_sys_trace("GstoErr1", "gstore on node dead gsto:%ld not match", long(r.GSTO_NO));
            } else {
                asks.push_back({uint16_t(node), uint16_t(k), r.GSTO_NO, r.STORE_NO[k]});
            }
        }
    }
    if (!asks.empty()) {
        try {
            C().ask_copy_lsns(table, asks.data(), int(asks.size()));
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_slot();
        }
    }
    std::vector<GstoBatchCall> calls;
    std::vector<uint16_t> listeners(CLU_MAX_NODES);
    int backup = C().group_backup(g);
    for (uint32_t i = 0; i < GSTO_BATCH_RECS; i++) {
        if (!table[i].mark) continue;
        GStore* p = cache_get_gstore(g, int(b * GSTO_BATCH_RECS + i));
        if (!p || !gsto_in_use(*p)) continue;
        GStore r = *p;
        choose_major(r, table[i], dead);
        r.LSN++;
        fast_set_mirror(r);
        sys_save_gstore(r, false);
        if (backup && backup != my_node_id && alive(backup)) add_record(calls, backup, 5, r);
        int nl = C().listeners(gsto_key(r), listeners.data(), int(listeners.size()));
        for (int l = 0; l < nl; l++)
            if (listeners[size_t(l)] != my_node_id) add_record(calls, listeners[size_t(l)], 6, r);
    }
    send_calls(calls);
}

}  // namespace

void gstore_on_node_dead(uint16_t dead) {
    if (!acting_master_node()) return;
    if (g_debug_print) debug_printf("gstore_on_node_dead", "dead_nid=%d", int(dead));
    if (dead != 0 && int(dead) == mirror_nid) cleanup_sys_operations();
    // B-tree splits the partner announced and did not save: finished before the settling,
    // which then settles their parts' copies on the dead node with the others'
    // (storage/let/README.md S4b).
    if (dead != 0 && int(dead) == mirror_nid) gstore_up_ops->let_finish_partner_splits();
    std::vector<StoLsn> table;
    int groups = gstore_group_num();
    for (int g = 1; g <= groups; g++) {
        if (g >= MAX_SPACE_NUM || !all_spaces[g]) continue;  // no GSYS table of this group here
        // Only the group's serving master settles it: another master (one outside the group's
        // pair) keeps a table of its own start and would publish records that are stale.
        if (C().group_master(g) != my_node_id) continue;
        bind_worker_trans();
        if (table.empty()) table.resize(GSTO_BATCH_RECS);
        HeldLock group;
        group.take(GROUP_LOCK | uint64_t(g), LOCK_X, -1, false);
        settle_dups(g, dead);
        for (int b = 0; b < gstore_batch_num(g); b++) settle_batch(g, b, dead, table.data());
        flush_space_buffs(all_spaces[g]);
    }
    // Emptied index lets the partner took off their chains here and died before announcing:
    // the directories still name them (storage/btree/DESIGN-letfree.md, E3a).
    if (dead != 0 && int(dead) == mirror_nid) gstore_up_ops->btidx_finish_partner_give_backs();
}

// ---- repair

namespace {

// Steps 3 to 8 for record n of group g, its object key and the locks held by the caller.
// Ends a registered change of r's copies: the registration is updated, the copies told,
// the record saved (write-through), sent to the group's backup master and to the
// object's listeners, and the registration dropped.
void publish_change(int g, uint32_t op, GStore& r) {
    C().rereg_modify(op, r);
    sys_set_mirror_info(r);
    sys_save_gstore(r, true);
    int backup = C().group_backup(g);
    if (backup && backup != my_node_id && alive(backup)) C().sync_backup(backup, 35, &r, 1);
    C().notify_alter(r);
    C().unreg_oper(op);
}

// True when data was copied to some slot.
bool repair_record(int g, uint32_t n, uint64_t key) {
    GStore r;
    if (!lock_cache_get_gstore(n, r) || gsto_key(r) != key) return false;
    int cnt = gsto_store_num(r);
    int major = -1, good = 0;
    bool chosen = false;  // the major was chosen here
    std::vector<int> list;
    auto repairable = [&](int k) { return r.NODE_ID[k] == 0 || alive(r.NODE_ID[k]); };
    for (int k = 0; k < cnt; k++) {
        int st = gsto_state(r, k);
        if (st == GSTA_MAJOR || st == GSTA_COPY) {
            good++;
            if (st == GSTA_MAJOR) major = k;
        } else if (st == GSTA_BAD && repairable(k)) {
            list.push_back(k);
        }
    }
    if (!list.empty() && major < 0) {
        // No major: the copy with the highest LSN becomes one. An invalid copy is not
        // asked and counts as LSN 0, so it can only tie when every copy has 0, and then
        // nothing is left to repair. A copy whose node does not answer (the call failed,
        // or the node is still starting past the wait) is not known: it may hold the
        // newest changes, so nothing is chosen and the record waits for the next pass,
        // never taken for a copy at 0. Deaths in a row may leave no valid copy at all: the
        // major's node died while the others' copies still waited for their repair. Once
        // every copy's node is alive again the invalid copies are asked too, and the one
        // with every change (the highest LSN) becomes the major; while a copy's node is
        // not alive nothing is chosen, since that copy may be the newest.
        const bool ask_invalid = good == 0;
        if (ask_invalid)
            for (int k = 0; k < cnt; k++)
                if (r.NODE_ID[k] != 0 && !alive(r.NODE_ID[k])) return false;
        uint64_t lsn[3] = {0, 0, 0}, best = 0;
        for (int k = 0; k < cnt; k++) {
            if (r.NODE_ID[k] == 0 || (gsto_state(r, k) == GSTA_BAD && !ask_invalid)) continue;
            try {
                lsn[k] = r.NODE_ID[k] == my_node_id ? get_store_lsn(r.STORE_NO[k])
                                                    : C().store_lsn(r.NODE_ID[k], r.STORE_NO[k]);
            } catch (OMEx& e) {
                if (e.level > ERR_LVL_ERROR) throw;
                clear_error_slot();
                reg_sys_trace("REPGSTO", "gstore %d: node %d did not answer the change number of store %d (error %d)",
                              int(r.GSTO_NO), int(r.NODE_ID[k]), int(r.STORE_NO[k]), int(e.number));
                return false;
            }
        }
        for (int k = 0; k < cnt; k++)
            if (major < 0 || lsn[k] > best) {
                major = k;
                best = lsn[k];
            }
        if (ask_invalid && best == 0) return false;  // no copy holds any change
        good = 0;
        for (int k = 0; k < cnt; k++) {
            if (lsn[k] == best) {
                gsto_set_state(r, k, k == major ? GSTA_MAJOR : GSTA_COPY);
                good++;
            } else {
                gsto_set_state(r, k, GSTA_BAD);
            }
        }
        list.clear();
        for (int k = 0; k < cnt; k++)
            if (gsto_state(r, k) == GSTA_BAD && repairable(k)) list.push_back(k);
        chosen = true;
    }
    // A major on a node that is not here (a start without the node holding the newest
    // copy) has nothing to copy from: the record waits for that node as it is.
    if (major >= 0 && r.NODE_ID[major] && !alive(r.NODE_ID[major])) return false;
    int live_stosrv = 0;
    for (int i = 0; i < C().stosrv_num(); i++)
        if (alive(C().stosrv(i))) live_stosrv++;
    int have = good + int(list.size());
    if (have < g_safe_copy_num && cnt > 1 && have < live_stosrv) {
        // too few copies left: the first copy on a dead node moves to a new node
        for (int k = 0; k < cnt; k++) {
            if (gsto_state(r, k) != GSTA_BAD || repairable(k)) continue;
            list.push_back(k);
            r.NODE_ID[k] = 0;
            r.STORE_NO[k] = 0;
            break;
        }
    }
    if (major < 0) return false;  // nothing to repair from
    if (list.empty()) {
        // Nothing to copy, but a major chosen here (every copy it found alike, as the only
        // copy of a one-copy store whose node came back) is published: kept in this
        // pass's record only, the store would stay without one for good.
        if (chosen) {
            r.LSN++;
            publish_change(g, C().reg_modify(r), r);
        }
        return false;
    }

    r.LSN++;
    uint32_t op = C().reg_modify(r);
    bool any_copied = false;
    for (int k : list) {
        int target = r.NODE_ID[k];
        uint32_t target_sto = r.STORE_NO[k];
        if (!target) {
            target = sys_alloc_store_nid(r);
            target_sto = 0;
            if (!target) continue;
        }
        int src = r.NODE_ID[major];
        uint32_t src_sto = r.STORE_NO[major];
        bool copied = false;
        uint32_t made = 0;
        try {
            made = C().replicate(src, src_sto, target, target_sto, copied);
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_slot();
            made = 0;
        }
        reg_sys_trace("REPGSTO", "Repaire gstore %d from(%d,%d) to(%d,%d,%d) %s", int(r.GSTO_NO), src, int(src_sto),
                      target, int(target_sto), int(made), copied ? "" : "nocopy");
        any_copied |= copied;
        if (!made) continue;
        r.NODE_ID[k] = uint16_t(target);
        r.STORE_NO[k] = made;
        gsto_set_state(r, k, GSTA_COPY);
        if (k == 0 && major != 0) {
            gsto_set_state(r, 0, GSTA_MAJOR);
            gsto_set_state(r, major, GSTA_COPY);
            major = 0;
        }
    }
    publish_change(g, op, r);
    return any_copied;
}

// Repairs the records of group g; false when the pass must end.
bool repair_group(int g) {
    int groups = gstore_group_num();
    for (int b = 0; b < gstore_batch_num(g); b++) {
        for (uint32_t i = 0; i < GSTO_BATCH_RECS; i++) {
            if (stop_asked() || space_error_msg_num.load() > 0) return false;
            int idx = int(b * GSTO_BATCH_RECS + i);
            if (idx == 0) continue;  // the anchor
            uint32_t n = uint32_t(g) + uint32_t(idx) * uint32_t(groups);
            GStore* p = cache_get_gstore(g, idx);
            if (!p || !gsto_in_use(*p)) continue;
            GStore r;
            if (!lock_cache_get_gstore(n, r) || !r.GSTO_NO || !gsto_store_num(r)) continue;
            uint64_t key = gsto_key(r);
            bool copied = false;
            {
                HeldLock obj, group;
                try {
                    if (!obj.take(OBJ_LOCK | key, LOCK_S, OBJ_LOCK_WAIT_MS, true)) continue;
                    if (!group.take(GROUP_LOCK | uint64_t(g), LOCK_X, GROUP_LOCK_WAIT_MS, false)) continue;
                } catch (OMEx& e) {
                    // a lock conflict or time-out skips the record until the next pass
                    if (e.level > ERR_LVL_DLOCK) throw;
                    clear_error_slot();
                    continue;
                }
                copied = repair_record(g, n, key);
            }
            if (copied && g_mainten_span > 0) sleep_ms(g_mainten_span);
        }
    }
    return true;
}

// Sleeps the idle period; false when a stop was asked meanwhile.
bool idle() {
    for (int i = 0; i < store_maint_idle_ticks; i++) {
        if (stop_asked()) return false;
        sleep_ms(store_maint_tick_ms);
    }
    return !stop_asked();
}

bool repair_runs_here() {
    return acting_master_node() && C().node_count() >= 2 && my_proc_stage >= 3;
}

void end_maint() { store_maint_state = 2; }

}  // namespace

bool gstore_repair_pass() {
    bind_worker_trans();
    int groups = gstore_group_num();
    for (int g = 1; g <= groups; g++) {
        if (C().group_master(g) != my_node_id && C().group_backup(g) != my_node_id) continue;
        if (!repair_group(g)) return false;
    }
    return true;
}

void store_maint_daem() {
    Thd* thd = _curr_thd;
    bind_worker_trans();
    for (;;) {
        if (stop_asked()) return end_maint();
        store_maint_state = 2;
        if (!idle()) return end_maint();
        store_maint_state = 1;
        if (stop_asked()) return end_maint();
        if (thd) thd->loop_count++;
        try {
            drop_delay_stores(false);
            gstore_up_ops->purge_freed_lobs(false);
            process_gstore_dup();
            if (repair_runs_here()) {
                gstore_repair_pass();
                store_maint_state = 2;
                if (!idle()) return end_maint();
                store_maint_state = 1;
                queue_gstore_migrate();
            }
        } catch (OMEx& e) {
            // the thread lives on: what it held goes, the next cycle starts afresh
            if (thd) {
                FreeAllRs(thd);
                free_thd_res_list(thd);
            }
            if (e.level == ERR_LVL_SYSEX) set_signal_handler();
            clear_error_slot();
        }
        if (thd && thd->trans) free_trans_locks(thd->trans);
        if (thd && thd->cur_mem) thd->cur_mem->reset(thd->cur_mem);
    }
}

void stop_store_maint() {
    store_maint_ctl = 1;
    while (store_maint_state.load() < 2) sleep_ms(10);
}

// ---- reading duplicates

void build_gstore_dup(uint32_t gsto) {
    MutexGuard l(&dup_task_spin);
    dup_req_list.push_back(gsto);
}

int gstore_dup_req_count() {
    MutexGuard l(&dup_task_spin);
    return int(dup_req_list.size());
}

void process_gstore_dup() {
    for (;;) {
        uint32_t g;
        {
            MutexGuard l(&dup_task_spin);
            if (dup_req_list.empty()) return;
            g = dup_req_list.front();
            dup_req_list.pop_front();
        }
        if (stop_asked() || g == 0) return;
        try {
            C().build_dup(g);
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_slot();
        }
    }
}

// ---- migration of copies

namespace {

// The migration task's view of one node.
struct MigNode {
    bool source = false;  // above its share: its copies may move away
    int32_t store_excess = 0, major_excess = 0;  // scaled to the groups handled here
    int32_t store_pm = 0, major_pm = 0;          // excess per mille of what it holds
    int32_t store_acc = 0, major_acc = 0;
};

struct MigWork {
    std::vector<MigNode> nodes;  // by node id
    std::vector<int> targets;
    size_t next_target = 0;  // rotating start in targets, kept across records
};

bool storage_node_alive(int n) { return (clu_nodes[n].bits & NODE_STORAGE) && alive(n); }

bool holds_copy(const GStore& r, int node) {
    for (int k = 0; k < gsto_store_num(r); k++)
        if (r.NODE_ID[k] == node) return true;
    return false;
}

int groups_handled_here() {
    int h = 0;
    for (int g = 1; g <= gstore_group_num(); g++)
        if (C().group_master(g) == my_node_id || C().group_backup(g) == my_node_id) h++;
    return h;
}

// Fills w from the node loads; false when the cluster is balanced or nothing would move.
bool plan_migration(MigWork& w) {
    int h = groups_handled_here();
    C().nodes_load();
    int count = C().node_count();
    if (count > CLU_MAX_NODES) count = CLU_MAX_NODES;
    int64_t total_sto = 0, total_major = 0, total_weight = 0;
    int members = 0;
    for (int n = 1; n <= count; n++) {
        if (!storage_node_alive(n)) continue;
        total_sto += clu_nodes[n].store_num;
        total_major += clu_nodes[n].major_num;
        total_weight += clu_nodes[n].store_weight;
        members++;
    }
    if (total_weight == 0 || members == 0) return false;
    w.nodes.assign(size_t(count) + 1, MigNode());
    std::vector<int64_t> d1(size_t(count) + 1, 0), d2(size_t(count) + 1, 0);
    bool unbalanced = false;
    for (int n = 1; n <= count; n++) {
        if (!storage_node_alive(n)) continue;
        const CluNode& e = clu_nodes[n];
        int64_t e1 = (total_sto / total_weight) * e.store_weight;
        int64_t e2 = e.store_weight * (total_major / total_weight);
        d1[size_t(n)] = e.store_num - e1;
        d2[size_t(n)] = e.major_num - e2;
        MigNode& m = w.nodes[size_t(n)];
        if (e.store_num) m.store_pm = int32_t(double(d1[size_t(n)]) / e.store_num * 1000);
        if (e.major_num) m.major_pm = int32_t(double(d2[size_t(n)]) / e.major_num * 1000);
        if (std::llabs(d1[size_t(n)]) * 20 > e1 || std::llabs(d2[size_t(n)]) * 20 > e2) unbalanced = true;
    }
    if (!unbalanced) return false;
    srand(sys_clock);
    int groups = master_grp_num > 0 ? master_grp_num : 1;
    bool any = false;
    for (int n = 1; n <= count; n++) {
        MigNode& m = w.nodes[size_t(n)];
        m.store_excess = int32_t(d1[size_t(n)] * h / groups);
        m.major_excess = int32_t(d2[size_t(n)] * h / groups);
        if (m.store_excess == 0 && m.major_excess == 0) continue;
        any = true;
        if (m.store_excess < 0 || m.major_excess < 0) {
            w.targets.push_back(n);
        } else {
            m.source = true;
            m.store_acc = rand() % 1000;
            m.major_acc = rand() % 1000;
        }
    }
    return any;
}

// The next target from the rotating position for a copy of r (major or not); 0 none.
int pick_target(MigWork& w, const GStore& r, bool major) {
    size_t t = w.targets.size();
    for (size_t i = 0; i < t; i++) {
        size_t at = (w.next_target + i) % t;
        int n = w.targets[at];
        const MigNode& m = w.nodes[size_t(n)];
        if (holds_copy(r, n) || (major ? m.major_excess : m.store_excess) >= 0) continue;
        w.next_target = (at + 1) % t;
        return n;
    }
    return 0;
}

// Moves the copies of record r chosen by the accumulators.
void migrate_record(MigWork& w, GStore& r) {
    for (int k = 0; k < gsto_store_num(r); k++) {
        int src = r.NODE_ID[k];
        if (src == 0 || size_t(src) >= w.nodes.size()) continue;
        MigNode& m = w.nodes[size_t(src)];
        int st = gsto_state(r, k);
        bool move = false, major = st == GSTA_MAJOR;
        if (st == GSTA_MAJOR) {
            m.major_acc += m.major_pm;
            m.store_acc += m.store_pm;
            if (m.major_acc >= 1000) {
                move = true;
                m.major_acc -= 1000;
                if (m.store_acc >= 1000) m.store_acc -= 1000;
            }
        } else if (st == GSTA_COPY) {
            m.store_acc += m.store_pm;
            if (m.store_acc >= 1000) {
                move = true;
                m.store_acc -= 1000;
            }
        }
        // a node at or below its share gives nothing away
        if (!move || !m.source) continue;
        int target = pick_target(w, r, major);
        if (migrate_gstore(r, k, uint16_t(target)) != 0) continue;
        MigNode& t = w.nodes[size_t(target)];
        if (major) {
            m.major_excess--;
            t.major_excess++;
        }
        m.store_excess--;
        t.store_excess++;
        if (g_mainten_span > 0) sleep_ms(g_mainten_span);
    }
}

bool migrate_must_stop() { return stop_asked() || !g_ena_store_migrate || space_error_msg_num.load() > 0; }

// false when the task must end.
bool migrate_group(MigWork& w, int g) {
    int groups = gstore_group_num();
    for (int b = 0; b < gstore_batch_num(g); b++) {
        for (uint32_t i = 0; i < GSTO_BATCH_RECS; i++) {
            if (migrate_must_stop()) return false;
            if (_curr_thd && _curr_thd->trans) free_trans_locks(_curr_thd->trans);
            int idx = int(b * GSTO_BATCH_RECS + i);
            if (idx < FIXED_GSTORES_PER_GROUP) continue;  // the server's own records stay where they are
            uint32_t n = uint32_t(g) + uint32_t(idx) * uint32_t(groups);
            GStore* p = cache_get_gstore(g, idx);
            if (!p || !p->GSTO_NO || !gsto_in_use(*p)) continue;
            uint64_t key = gsto_key(*p);
            HeldLock obj, group;
            try {
                if (!obj.take(OBJ_LOCK | key, LOCK_S, OBJ_LOCK_WAIT_MS, true)) continue;
                if (!group.take(GROUP_LOCK | uint64_t(g), LOCK_X, GROUP_LOCK_WAIT_MS, false)) continue;
            } catch (OMEx& e) {
                if (e.level > ERR_LVL_DLOCK) throw;
                clear_error_slot();
                continue;
            }
            GStore r;
            if (!lock_cache_get_gstore(n, r) || gsto_key(r) != key) continue;
            migrate_record(w, r);
        }
    }
    return true;
}

void migrate_task(void*) {
    struct Clear {
        ~Clear() { b_migrating = false; }
    } clear;
    migrate_gstores();
}

}  // namespace

int migrate_gstore(GStore& rec, int slot, uint16_t target) {
    int cnt = gsto_store_num(rec);
    int major = gsto_major_slot(rec);
    // a slot outside the copy list names no copy: moving it would leave a store nobody lists
    if (slot < 0 || slot >= cnt || rec.NODE_ID[slot] == 0 || major < 0) return ERR_NODE_FAILED;
    int major_node = rec.NODE_ID[major];
    if (!alive(major_node) || target == 0 || !alive(target)) return ERR_NODE_FAILED;
    const int src = rec.NODE_ID[slot];
    const uint32_t src_sto = rec.STORE_NO[slot];
    const int g = gsto_group(rec.GSTO_NO, gstore_group_num());

    rec.LSN++;
    uint32_t op = C().reg_modify(rec);
    uint32_t made = 0;
    try {
        bool copied = false;
        made = C().replicate(major_node, rec.STORE_NO[major], target, 0, copied);
    } catch (OMEx& e) {
        // a copy that could not be made leaves the old one in force
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
        made = 0;
    }
    if (!made) {
        C().unreg_oper(op);
        return 0;
    }
    if (g_debug_print)
        debug_printf("migrate_gstore", "Migrate store gsto=%d src_nid=%d src_sto=%d targ_nid=%d targ_sto=%d",
                     int(rec.GSTO_NO), src, int(src_sto), int(target), int(made));
    reg_sys_trace("MIGRATE_STORE", "Migrate store gsto=%d src_nid=%d src_sto=%d targ_nid=%d targ_sto=%d",
                  int(rec.GSTO_NO), src, int(src_sto), int(target), int(made));
    if (rec.DUP_MASK & node_bit(src)) C().drop_dup_store(src, rec.GSTO_NO);
    if (src == major_node && (rec.DUP_MASK & node_bit(target))) C().drop_dup_store(target, rec.GSTO_NO);
    rec.NODE_ID[slot] = target;
    rec.STORE_NO[slot] = made;
    try {
        publish_change(g, op, rec);
    } catch (OMEx&) {
        // the backup master must not keep a change that never ended
        try {
            C().unreg_oper(op);
        } catch (OMEx&) {
            clear_error_slot();
        }
        throw;
    }
    try {
        C().delay_drop_store(src, src_sto);
    } catch (OMEx& e) {
        // the old copy is no longer listed; a store left over is found by the unused-store check
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
    }
    return 0;
}

void migrate_gstores() {
    bind_worker_trans();
    MigWork w;
    if (!plan_migration(w)) return;
    reg_sys_event("MIGRATE", nullptr, nullptr, "Migrate store begin,detail infomation see TRACE.LOG.");
    for (int g = 1; g <= gstore_group_num(); g++) {
        if (C().group_master(g) != my_node_id && C().group_backup(g) != my_node_id) continue;
        if (!migrate_group(w, g)) return;
    }
    reg_sys_event("MIGRATE", nullptr, nullptr, "Migrate store end");
}

// After a maintainer cycle: queues the migration task when "enable_store_migrate" is on
// and none is queued or running.
static void queue_gstore_migrate() {
    if (!g_ena_store_migrate || b_migrating.exchange(true)) return;
    try {
        add_task(TASK_MIGRATE, nullptr, TASK_MODE_ANY, 0);
    } catch (OMEx&) {
        b_migrating = false;
        throw;
    }
}

void init_gstore_migrate() { task_set_handler(TASK_MIGRATE, migrate_task); }
