// gstore_ops.cpp: the changes of a group's GSYS records, made by the group's active
// master: create, initialise a fixed number, append, drop, truncate, encryptor, save; the
// backup master is sent each change when it is alive (skipped, id 0, when it is not).
// Lock order: the chain's gstore lock (head first), the table mutex, the cache lock.
#include <string.h>

#include <unordered_set>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "core/base/sv_assert.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_int.h"
#include "storage/store/store.h"
#include "storage/space/tablespace.h"
#include "txn/redo_codes.h"
#include "txn/trans.h"
#include "txn/redo/redo_record.h"
#include "txn/txn_init.h"
#include "txn/undo/undo.h"

namespace {

const GStoreCluOps& C() { return *gstore_clu_ops; }

pthread_mutex_t private_table_mutex[GSTO_MAX_GROUPS + 1];
pthread_once_t private_once = PTHREAD_ONCE_INIT;
void init_private() {
    for (auto& m : private_table_mutex) pthread_mutex_init(&m, nullptr);
}

void check_degraded() {
    if (C().fault_level() > 0) om_raise2(ERR_LVL_ERROR, ERR_CLU_READ_ONLY);
}

void to_backup(int group, int code, const GStore* recs, int n) {
    int b = C().group_backup(group);
    if (!b || b == my_node_id || !C().node_alive(b)) return;
    try {
        C().sync_backup(b, code, recs, n);
    } catch (OMEx&) {
        // the backup's answers are not waited for; it catches up at its next sync
    }
}

// Takes the first free record of a group (growing the table); under the table mutex.
// anchor receives the changed anchor, rec the record.
void take_free(int group, GStore& anchor, GStore& rec) {
    GStore* a = cache_get_gstore(group, 0);
    if (!a) om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, group, 0);
    uint32_t n = a->NEXT_NO;
    if (n == 0) n = append_gstore_ctls(group);
    if (n == 0) om_raise2(ERR_LVL_ERROR, ERR_SYS_SPACE_EXTEND);
    GStore* r = cache_get_gstore(n);
    if (!r) om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, group, 0);
    rec = *r;
    anchor = *cache_get_gstore(group, 0);
    anchor.LSN++;
    anchor.NEXT_NO = rec.NEXT_NO;
}

struct Copy {
    uint16_t node;
    uint32_t sto;
};

// The usable copies of one record.
void collect_copys_of(std::vector<Copy>& out, const GStore& r) {
    for (int k = 0; k < gsto_store_num(r); k++) {
        int st = gsto_state(r, k);
        if (r.NODE_ID[k] && r.STORE_NO[k] && (st == GSTA_MAJOR || st == GSTA_COPY))
            out.push_back({r.NODE_ID[k], r.STORE_NO[k]});
    }
}

void collect_gstore_copys(std::vector<Copy>& out, uint32_t n) {
    for (int guard = 0; n && guard < 1 << 24; guard++) {
        GStore r;
        if (!cache_get_gstore(n, r)) break;
        collect_copys_of(out, r);
        n = r.NEXT_NO;
    }
}

void drop_gstore_copys(const std::vector<Copy>& list) {
    for (const Copy& c : list) {
        try {
            if (c.node == my_node_id) drop_store(c.sto);
            else if (C().node_alive(c.node)) C().drop_store(c.node, c.sto);
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
        }
    }
}

// Writes the group's record blocks and syncs them before the caller goes on: a record
// change is not made durable by the log alone (a kill right after a log flush lost
// acknowledged appends to a chain).
void flush_group(int group) {
    if (group < MAX_SPACE_NUM && all_spaces[group]) flush_space_buffs(all_spaces[group]);
}

bool undo_new_gstos(const void* item, int len) {
    if (len < UNDO_NEW_GSTOS_SIZE) return false;
    auto* p = static_cast<const uint8_t*>(item);
    uint32_t head = get_u32le(p + 36);
    uint64_t key = get_u64le(p + 40);
    bool drop = p[48] == 1;
    if (g_b_repair) {
        if (drop) drop_gstores(head, key);
        else truncate_gstores(head);
    } else if (drop) {
        // A DDL that rolls back at run time: its new chain is queued on the thread's
        // delayed-drop list, which the statement drops once its rollback has ended.
        delay_drop_gstores(head, key);
    } else {
        truncate_gstores(head);
    }
    return true;
}

}  // namespace

pthread_mutex_t* gsys_table_mutex(int group) {
    if (group >= 1 && group < MAX_SPACE_NUM && all_spaces[group]) return &all_spaces[group]->mutex;
    pthread_once(&private_once, init_private);
    return &private_table_mutex[group & GSTO_MAX_GROUPS];
}

namespace {
// The gstore lock: X on a chain's head (or the gstore changed), striped by number. The
// group lock IX of the design guards only against the whole-table passes of repair and
// SHOW GSTORES, which take it in X; a single node has neither yet.
pthread_mutex_t gsto_lock_tab[64] = {};
pthread_once_t gsto_lock_once = PTHREAD_ONCE_INIT;
void init_gsto_locks() {
    for (auto& m : gsto_lock_tab) pthread_mutex_init(&m, nullptr);
}
}  // namespace

pthread_mutex_t* gsto_lock(uint32_t n) {
    pthread_once(&gsto_lock_once, init_gsto_locks);
    return &gsto_lock_tab[n & 63];
}

void sys_save_gstore(GStore& rec, bool write_through) {
    cache_set_gstore(rec);
    save_gstore_ctl1(rec, true, write_through);
}

void sys_save_gstores(GStore* const* recs, int n, bool write_through) {
    for (int k = 0; k < n; k++) cache_set_gstore(*recs[k]);
    save_gstore_ctls(recs, n, write_through);
}

uint32_t sys_create_gstore(uint16_t pref_node, uint64_t key, uint32_t head, int copy_num, int type, GStore* out,
                           uint8_t encry, uint8_t zone) {
    check_degraded();
    int group = key_group(key, gstore_group_num());
    GStore anchor, rec;
    {
        MutexGuard g(gsys_table_mutex(group));
        take_free(group, anchor, rec);
        uint32_t n = rec.GSTO_NO;
        rec.NODE_ID[0] = pref_node;
        rec.HEAD_TAIL_NO = head ? head : n;
        gsto_set_head(rec, head == 0);
        rec.kind &= 0x0F;
        rec.LSN++;
        gsto_set_key(rec, key);
        rec.zone = uint8_t(zone & 0x7F);
        rec.ENCRY_ID = encry;
        rec.NEXT_NO = 0;
        if (copy_num != 0) sys_create_gstore_copys(rec, copy_num, type);
        else sys_set_mirror_info(rec);
        GStore both[2] = {anchor, rec};
        to_backup(group, 6, both, 2);
        const GStore* recs[2] = {&anchor, &rec};
        uint64_t pos = log_gstore_recs(XC_CRE_GSTORE, XCRE_GSTORE_SIZE, recs, 2);
        cache_set_gstore(rec);
        cache_set_gstore(anchor);
        save_gstore_ctl(&anchor, pos);
        save_gstore_ctl(&rec, pos);
    }
    if (out) *out = rec;
    return rec.GSTO_NO;
}

void sys_init_gstore(uint64_t key, uint32_t n, int copy_num, int type) {
    int group = gsto_group(n, gstore_group_num());
    MutexGuard g(gsys_table_mutex(group));
    GStore* c = cache_get_gstore(n);
    if (!c) om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, group, 0);
    if (gsto_in_use(*c)) return;
    GStore rec = *c;
    rec.GSTO_NO = n;
    gsto_set_key(rec, key);
    rec.HEAD_TAIL_NO = n;
    rec.NEXT_NO = 0;
    rec.LSN = 1;
    rec.kind = 1;
    sys_create_gstore_copys(rec, copy_num, type);
    to_backup(group, 8, &rec, 1);
    cache_set_gstore(rec);
    save_gstore_ctl1(rec, true, true);
}

namespace {
// The three records a new chain member changed, for the listeners' notice.
struct Appended {
    bool done = false;
    GStore head{}, prev_tail{}, fresh{};
};

uint32_t append_locked(uint32_t head, uint32_t tail, GStore* out, Appended* told) {
    // G3: the chain's lock, taken before the table mutex, makes the tail test and the
    // append one step, so two callers with the same tail make one new member.
    SV_ASSERT(mutex_held(gsto_lock(head)));
    GStore h;
    if (!cache_get_gstore(head, h) || !gsto_is_head(h)) {
        reg_sys_trace("GSTO_WARNING", "append to gstore %d which is not a chain head", int(head));
        return 0;
    }
    uint32_t cur = h.HEAD_TAIL_NO ? h.HEAD_TAIL_NO : head;
    if (tail != 0 && tail != cur) {
        if (out) cache_get_gstore(cur, *out);
        return cur;
    }
    int group = gsto_group(head, gstore_group_num());
    MutexGuard g(gsys_table_mutex(group));
    GStore anchor, rec;
    take_free(group, anchor, rec);
    uint32_t n = rec.GSTO_NO;
    rec.HEAD_TAIL_NO = head;
    rec.kind &= 0x0E;
    rec.NEXT_NO = 0;
    rec.LSN++;
    rec.OBJ_ID = h.OBJ_ID;
    rec.DB_ID = h.DB_ID;
    rec.ENCRY_ID = h.ENCRY_ID;
    rec.zone = h.zone;
    rec.NODE_ID[0] = h.NODE_ID[0];
    if (gsto_store_num(h)) sys_create_gstore_copys(rec, gsto_store_num(h), gsto_type(h));
    cache_set_gstore(rec);
    GStore t;
    if (cur == head) {
        h.LSN += 2;
        h.HEAD_TAIL_NO = n;
        h.NEXT_NO = n;
        t = h;
    } else {
        cache_get_gstore(cur, t);
        t.LSN++;
        t.NEXT_NO = n;
        h.LSN++;
        h.HEAD_TAIL_NO = n;
        cache_set_gstore(t);
    }
    cache_set_gstore(h);
    cache_set_gstore(anchor);
    GStore four[4] = {anchor, h, t, rec};
    to_backup(group, 7, four, 4);  // the registration: applied by the backup at once
    const GStore* recs[4] = {&anchor, &h, &t, &rec};
    uint64_t pos = log_gstore_recs(XC_APPEND_GSTORE, XAPPEND_GSTORE_SIZE, recs, 4);
    save_gstore_ctl(&anchor, pos);
    save_gstore_ctl(&h, pos);
    if (cur != head) save_gstore_ctl(&t, pos);
    save_gstore_ctl(&rec, pos);
    if (out) *out = rec;
    *told = Appended{true, h, t, rec};
    return n;
}

// Every other node caching the chain's object learns of its new member: a node that read
// the chain before walks it by its cached records, and would stop at the old tail.
// Sent once the chain's locks are released; a late notice is older by its LSN and loses.
uint32_t append_told(uint32_t head, uint32_t tail, GStore* out, bool notify) {
    Appended told;
    uint32_t n;
    {
        MutexGuard g(gsto_lock(head));
        n = append_locked(head, tail, out, &told);
    }
    if (notify && told.done && C().notify_append) C().notify_append(told.head, told.prev_tail, told.fresh);
    return n;
}
}  // namespace

uint32_t sys_append_gstore(uint32_t head, uint32_t tail, GStore* out, bool notify) {
    check_degraded();
    return append_told(head, tail, out, notify);
}

uint32_t sys_append_imp_gstore(uint32_t head, GStore* out, bool notify) {
    check_degraded();
    return append_told(head, 0, out, notify);
}

void sys_drop_gstores(uint32_t head, uint64_t key) {
    GStore h;
    GStore* c = cache_get_gstore(head);
    if (!c) return;
    h = *c;
    if (!gsto_in_use(h) || !gsto_is_head(h) || gsto_key(h) != key) {
        reg_sys_trace("GSTO_WARNING", "ignore drop gstore %d(store_num:%d,is_head:%d,gstore.obj_key:%ld!=%ld)",
                      int(head), gsto_store_num(h), int(gsto_is_head(h)), long(gsto_key(h)), long(key));
        return;
    }
    check_degraded();
    int group = gsto_group(head, gstore_group_num());
    std::vector<Copy> copies;
    {
        MutexGuard g(gsto_lock(head));
        if (!cache_get_gstore(head, h) || !gsto_is_head(h)) return;  // dropped meanwhile
        collect_gstore_copys(copies, head);
        MutexGuard t(gsys_table_mutex(group));
        GStore one = h;
        to_backup(group, 34, &one, 1);
        release_gstore_ctls(head);
    }
    drop_gstore_copys(copies);
    flush_group(group);
}

void sys_free_gstore(uint32_t n) {
    GStore r;
    if (!cache_get_gstore(n, r) || !gsto_in_use(r) || gsto_is_head(r) || r.NEXT_NO) return;
    int group = gsto_group(n, gstore_group_num());
    {
        MutexGuard t(gsys_table_mutex(group));
        to_backup(group, 34, &r, 1);
        release_gstore_ctls(n);
    }
    flush_group(group);
}

int sys_free_unlinked_gstores() {
    int groups = gstore_group_num();
    auto mastered = [&](uint32_t n) { return n && C().group_master(gsto_group(n, groups)) == my_node_id; };
    // Every record reached from a head through records in use; a head whose walk meets a
    // record this node cannot see (or a loop) is not whole, and its members are left alone.
    std::unordered_set<uint32_t> reached;
    std::unordered_set<uint32_t> whole_heads;
    std::vector<uint32_t> unreached;
    for (int g = 1; g <= groups; g++) {
        if (C().group_master(g) != my_node_id) continue;
        for (int i = 1; i < gstore_batch_num(g) * int(GSTO_BATCH_RECS); i++) {
            GStore* h = cache_get_gstore(g, i);
            if (!h || !gsto_in_use(*h) || !gsto_is_head(*h)) continue;
            bool whole = true;
            std::unordered_set<uint32_t> seen;
            for (uint32_t n = h->GSTO_NO; n;) {
                GStore* r = mastered(n) ? cache_get_gstore(n) : nullptr;
                if (!r || !gsto_in_use(*r) || !seen.insert(n).second) {
                    whole = false;
                    break;
                }
                n = r->NEXT_NO;
            }
            reached.insert(seen.begin(), seen.end());
            if (whole) whole_heads.insert(h->GSTO_NO);
        }
    }
    for (int g = 1; g <= groups; g++) {
        if (C().group_master(g) != my_node_id) continue;
        for (int i = 1; i < gstore_batch_num(g) * int(GSTO_BATCH_RECS); i++) {
            GStore* r = cache_get_gstore(g, i);
            if (!r || !gsto_in_use(*r) || gsto_is_head(*r) || reached.count(r->GSTO_NO)) continue;
            // A record whose head is gone or names another object belongs to no chain
            // either; one whose head's chain could not be walked whole may be linked.
            GStore* h = mastered(r->HEAD_TAIL_NO) ? cache_get_gstore(r->HEAD_TAIL_NO) : nullptr;
            bool head_alive = h && gsto_in_use(*h) && gsto_is_head(*h) && gsto_key(*h) == gsto_key(*r);
            if (head_alive && !whole_heads.count(h->GSTO_NO)) continue;
            unreached.push_back(r->GSTO_NO);
        }
    }
    int freed = 0;
    for (uint32_t n : unreached) {
        GStore r;
        if (!cache_get_gstore(n, r)) continue;
        reg_sys_trace("GSTO_WARNING", "free gstore %d(head:%d,next:%d) in use on no chain", int(n), int(r.HEAD_TAIL_NO),
                      int(r.NEXT_NO));
        // Another node may still name it: a let given back whose master died before its
        // notice stays in the directories that never heard of it, and a record freed under
        // them may be taken for another store. They forget it before it goes.
        if (C().notify_freed) C().notify_freed(r);
        int group = gsto_group(n, groups);
        std::vector<Copy> copies;
        collect_copys_of(copies, r);
        {
            MutexGuard t(gsys_table_mutex(group));
            if (r.NEXT_NO) {
                // Its next link points into a live chain, which the release below would
                // free with it: cut the link first (a crash between the two leaves the
                // record alone on no chain, freed at the next start).
                r.NEXT_NO = 0;
                r.LSN++;
                to_backup(group, 8, &r, 1);
                sys_save_gstore(r, true);
            }
            to_backup(group, 34, &r, 1);
            release_gstore_ctls(n);
        }
        drop_gstore_copys(copies);
        flush_group(group);
        freed++;
    }
    return freed;
}

void sys_trunc_gstores(uint32_t head) {
    GStore h;
    if (!cache_get_gstore(head, h)) return;
    check_degraded();
    int group = gsto_group(head, gstore_group_num());
    std::vector<Copy> copies;
    {
        MutexGuard g(gsto_lock(head));
        if (!cache_get_gstore(head, h)) return;
        uint32_t m = h.NEXT_NO;
        if (m) collect_gstore_copys(copies, m);
        sys_zero_gstore_copys(h);
        h.HEAD_TAIL_NO = head;
        h.NEXT_NO = 0;
        gsto_set_head(h, true);
        h.LSN++;
        GStore first;
        if (m && cache_get_gstore(m, first)) {
            // The head's new image goes with the first step of the release, the one that
            // frees m: the chain is truncated at once, and what a crash leaves of the
            // members is on no chain, freed at the next start.
            MutexGuard t(gsys_table_mutex(group));
            to_backup(group, 34, &first, 1);
            release_gstore_ctls(m, &h);
            to_backup(group, 8, &h, 1);
        } else {
            to_backup(group, 8, &h, 1);
            sys_save_gstore(h, false);
        }
    }
    drop_gstore_copys(copies);
    flush_group(group);
}

void sys_drop_gstores_dups(uint32_t head) {
    MutexGuard g(gsto_lock(head));
    uint32_t n = head;
    for (int guard = 0; n && guard < 1 << 24; guard++) {
        GStore* r = cache_get_gstore(n);
        if (!r || !gsto_in_use(*r)) break;
        if (r->DUP_MASK) {
            GStore c = *r;
            sys_drop_gstore_dups(c);
            __atomic_store_n(&r->DUP_MASK, uint64_t(0), __ATOMIC_RELAXED);
            // the backup gets the record as it now is: its duplicates are gone
            c.DUP_MASK = 0;
            to_backup(gsto_group(n, gstore_group_num()), 5, &c, 1);
        }
        n = r->NEXT_NO;
    }
}

void sys_encry_gstores(uint32_t head, int encry) {
    GStore h;
    if (!cache_get_gstore(head, h) || gsto_store_num(h) == 0) return;
    int group = gsto_group(head, gstore_group_num());
    std::vector<Copy> copies;
    {
        MutexGuard g(gsto_lock(head));
        collect_gstore_copys(copies, head);
        MutexGuard t(gsys_table_mutex(group));
        GStore told = h;  // the head, carrying the encryptor the chain now gets
        told.ENCRY_ID = uint8_t(encry);
        to_backup(group, 11, &told, 1);
        encry_gstore_ctls(head, encry);
    }
    // Every copy takes the encryptor: this node's here, another live node's by batch call
    // 11 (its errors ignored, as a copy that fails is repaired from the others).
    std::vector<GstoBatchCall> calls;
    for (const Copy& c : copies) {
        try {
            if (c.node == my_node_id) {
                encry_store(c.sto, encry);
            } else if (C().node_alive(c.node)) {
                GstoBatchCall call = {};
                call.node = uint16_t(c.node);
                call.id = 11;
                call.len = 24;
                put_u32le(call.data + 16, c.sto);
                put_u32le(call.data + 20, uint32_t(encry));
                calls.push_back(call);
            }
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
        }
    }
    if (!calls.empty()) {
        try {
            C().batch_calls(calls.data(), int(calls.size()));
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_slot();
        }
    }
    flush_group(group);
}

void undo_reg_new_gstos(uint32_t head, uint64_t key, bool drop) {
    TransCtl* cur = _curr_thd ? _curr_thd->trans : nullptr;
    if (!cur) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    uint8_t item[UNDO_NEW_GSTOS_SIZE] = {};
    undo_item_head(item, UNDO_NEW_GSTOS, cur->last_undo_pos, cur->trans_id, 0);
    put_u32le(item + 36, head);
    put_u64le(item + 40, key);
    item[48] = drop ? 1 : 0;
    {
        MutexGuard g(trans_op_mutex(cur));
        cur->last_undo_pos = write_undo_item(&cur->undo_log, item, UNDO_NEW_GSTOS_SIZE);
    }
    // The chain's records were written through when it was made: its undo must be as
    // durable, or a crash before the next flush of the log leaves a chain that no repair
    // drops. The undo item's redo waits in this thread's cache for the next change; it
    // is put now and flushed.
    flush_redo_log(xlog_put_cache());
}

void reg_gstore_undo_applier() { undo_register_applier(UNDO_NEW_GSTOS, undo_new_gstos); }
