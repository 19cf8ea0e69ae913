// trans_table.cpp: the pool of control blocks, the node's transaction table (hash,
// active list, bitmap of active ids), ids and snapshots, the visibility rule, the end of
// a transaction's locks and the SYS_TRANS rows. A bucket lock and trans_act_lock are
// never held together (DESIGN-transactions.md "Transactions", T1-T2).
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "types/composite/composite.h"
#include "types/rows/sysview_row.h"
#include "txn/ctl_var.h"
#include "txn/lock/lock.h"
#include "txn/lock/lock_owner.h"
#include "txn/recovery/checkpoint.h"
#include "txn/redo/redo_writer.h"
#include "txn/storage_seam.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "txn/trans/trans_int.h"
#include "txn/undo/undo.h"
#include "txn/txn_init.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "lock_slot is the low byte of serial");

TransOpLock trans_op_lock[TRANS_OP_LOCKS];
pthread_mutex_t trans_act_lock = PTHREAD_MUTEX_INITIALIZER;
uint64_t min_act_trans_id = 0;
std::atomic<int> act_trans_num{0};
std::atomic<uint8_t> enable_trans{1};
uint8_t act_trans_masks[ACT_MASK_BYTES];

namespace {

// What a statement snapshot reads (the next id, the bitmap, the oldest active id) changes
// only under trans_act_lock, and each such change is bracketed by this count: odd while
// one is under way. A snapshot over a short span reads them without the lock and keeps
// what it read only when the count stood still and even meanwhile (take_trans_snap).
std::atomic<uint64_t> act_change_seq{0};
// Opens and closes a change of the table's active set; the caller holds trans_act_lock.
// Sequentially consistent, so that a snapshot's undo hold (T2d), claimed before it reads
// the count, comes before the end of any transaction the snapshot lists as running.
struct ActChange {
    ActChange() {
        act_change_seq.fetch_add(1, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_release);  // the count is odd before any change shows
    }
    ~ActChange() { act_change_seq.fetch_add(1, std::memory_order_release); }
    ActChange(const ActChange&) = delete;
    ActChange& operator=(const ActChange&) = delete;
};
inline void set_min_act(uint64_t v) { __atomic_store_n(&min_act_trans_id, v, __ATOMIC_RELEASE); }

struct InitOpLocks {
    InitOpLocks() {
        for (auto& l : trans_op_lock) pthread_mutex_init(&l.m, nullptr);
        for (auto& m : trans_hash_lock) pthread_mutex_init(&m.m, nullptr);
        xlist_init(&active_trans_list);
        xlist_init(&free_trans_list);
        for (auto& b : trans_hash_tab) xlist_init(&b);
    }
} init_op_locks;

inline TransCtl* of_act_link(XListLink* l) { return static_cast<TransLink*>(l)->ctl; }
inline TransCtl* of_hash_link(XListLink* l) { return static_cast<TransLink*>(l)->ctl; }
inline pthread_mutex_t* bucket_lock(uint64_t id) {
    return &trans_hash_lock[(id % TRANS_HASH_SIZE) % uint64_t(trans_para_num)].m;
}
// The bitmap's bytes are atomics: readers test bits without trans_act_lock (the heap scans'
// visibility check). A bit is set (release) before the transaction writes anything and
// cleared (release) once it ended, with its leaving the active list and before it leaves
// the table; a reader that sees a bit clear (acquire) also sees everything the
// transaction did before it ended (README, T1).
inline bool bit_set(uint64_t id) {
    return (__atomic_load_n(&act_trans_masks[(id >> 3) & (ACT_MASK_BYTES - 1)], __ATOMIC_ACQUIRE) >> (id & 7)) & 1;
}
inline void set_bit(uint64_t id) {
    __atomic_fetch_or(&act_trans_masks[(id >> 3) & (ACT_MASK_BYTES - 1)], uint8_t(1u << (id & 7)), __ATOMIC_RELEASE);
}
inline void clear_bit(uint64_t id) {
    __atomic_fetch_and(&act_trans_masks[(id >> 3) & (ACT_MASK_BYTES - 1)], uint8_t(~(1u << (id & 7))),
                       __ATOMIC_RELEASE);
}
inline bool linked(const XListLink& l) { return l.next && l.next != &l; }

void trace_owner(const char* what, TransCtl* c, LockOwner* o) {
    reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld %s", int(c->serial), long(c->trans_id),
                  o->ref_count, o->mode, long(o->item->res_id), what);
}

// Zeroes everything after undo_log and makes the lists and memory of a fresh block.
void fresh_block(TransCtl* c) {
    char* from = reinterpret_cast<char*>(&c->iso_level);
    memset(from, 0, sizeof(TransCtl) - size_t(from - reinterpret_cast<char*>(c)));
    init_link_mem(&c->mem, true, tran_mem(c->serial & 3));
    xlist_init(&c->owned_locks);
    trans_owner_index_reset(c);
    xlist_init(&c->proxy_stubs);
    xlist_init(&c->modi_stubs);
    c->act_link.ctl = c->proxy_link.ctl = c->hash_link.ctl = c;
    c->defer_begin = 1;
    c->root_nid = uint16_t(my_node_id);
    c->last_undo_pos = ~0ull;
}

}  // namespace

int trans_para_num = 32;
TransSpin trans_hash_lock[256];
XList trans_hash_tab[TRANS_HASH_SIZE];
XList active_trans_list;
XList free_trans_list;
int free_ctl_num = 0;
static uint32_t trans_lock_id = 0;
pthread_mutex_t trans_pool_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t stub_pool_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t trans_maint_lock = PTHREAD_MUTEX_INITIALIZER;

void init_trans_mgr(int) {
    trans_para_num = g_cata_parti_num < 1 ? 1 : g_cata_parti_num > 256 ? 256 : g_cata_parti_num;
    {
        // Called again only after the lock table was made afresh (tests): a pooled block
        // must not keep links into the old table, which the next alloc_trans_ctl would
        // otherwise follow to release them.
        MutexGuard p(&trans_pool_spin);
        for (XListLink* l = free_trans_list.first(); l != &free_trans_list; l = l->next) {
            xlist_init(&of_act_link(l)->owned_locks);
            trans_owner_index_reset(of_act_link(l));
        }
    }
    MutexGuard g(&trans_act_lock);
    ActChange change;
    xlist_init(&active_trans_list);
    for (auto& b : trans_hash_tab) xlist_init(&b);
    for (auto& m : act_trans_masks) __atomic_store_n(&m, uint8_t(0), __ATOMIC_RELAXED);
    act_trans_num = 0;
    set_min_act(0);
    enable_trans = 1;
}

TransCtl* alloc_trans_ctl() {
    TransCtl* c = nullptr;
    {
        MutexGuard g(&trans_pool_spin);
        if (!xlist_empty(&free_trans_list)) {
            XListLink* l = free_trans_list.first();  // the longest free
            xlist_remove(l);
            free_ctl_num--;
            c = of_act_link(l);
        } else {
            c = static_cast<TransCtl*>(mc_alloc(g_mem, sizeof(TransCtl)));
            memset(static_cast<void*>(c), 0, sizeof(TransCtl));
            c->serial = ++trans_lock_id;
            g.unlock();
            fresh_block(c);
            return c;
        }
    }
    if (linked(c->owned_locks)) {
        trace_owner("lock_owner_list not null on creating", c, owner_of_trans_link(c->owned_locks.first()));
        while (!xlist_empty(&c->owned_locks)) {
            LockOwner* o = owner_of_trans_link(c->owned_locks.first());
            trace_owner("unlock on creating", c, o);
            xlist_remove(&o->trans_link);
            if (o->item->res_id & LOCK_GLOBAL_BIT) gunlock(o);
            else unlock(o);
        }
    }
    fresh_block(c);
    return c;
}

void bind_worker_trans() {
    Thd* t = _curr_thd;
    if (!t) return;
    if (!t->own_trans) {
        t->own_trans = alloc_trans_ctl();
        t->own_trans->iso_level = 1;
    }
    if (!t->trans) bind_trans(t->own_trans);
}

void release_trans_ctl(TransCtl* c) {
    Thd* thd = _curr_thd;
    if (thd && thd->trans == c) bind_trans(thd->own_trans != c ? thd->own_trans : nullptr);
    if (c->undo_log.head) delay_free_undo(&c->undo_log);
    clear_link_mem(&c->mem);
    if (linked(c->owned_locks)) {
        trace_owner("lock_owner_list not null on deleting", c, owner_of_trans_link(c->owned_locks.first()));
        sleep_us(2 * 1000000);
    }
    MutexGuard g(&trans_pool_spin);
    xlist_append(&free_trans_list, &c->act_link);
    free_ctl_num++;
}

void trans_link_thd(TransCtl* trans, Thd* thd) {
    MutexGuard g(trans_op_mutex(trans));
    thd->trans_prev = nullptr;
    thd->trans_next = trans->thds;
    if (trans->thds) trans->thds->trans_prev = thd;
    trans->thds = thd;
}

void trans_unlink_thd(TransCtl* trans, Thd* thd) {
    MutexGuard g(trans_op_mutex(trans));
    if (thd->trans_prev) thd->trans_prev->trans_next = thd->trans_next;
    else if (trans->thds == thd) trans->thds = thd->trans_next;
    if (thd->trans_next) thd->trans_next->trans_prev = thd->trans_prev;
    thd->trans_next = thd->trans_prev = nullptr;
}

void init_trans(TransCtl* c, bool defer) {
    uint64_t id, m;
    uint64_t* wide = nullptr;  // active ids of a snapshot wider than the bitmap
    uint32_t wide_n = 0;
    {
        MutexGuard g(&trans_act_lock);
        ActChange change;
        uint64_t a = g_ctl_var.TRANS_ID;
        // stored whole: a control file save and a snapshot read it without this lock
        __atomic_store_n(&g_ctl_var.TRANS_ID, a + 1, __ATOMIC_RELAXED);
        id = a;
        if (min_act_trans_id == 0) {
            set_min_act(a);
        } else if (a - min_act_trans_id > TRANS_WRAP_DISTANCE && bit_set(a)) {
            while (bit_set(id)) id++;
            __atomic_store_n(&g_ctl_var.TRANS_ID, id + 1, __ATOMIC_RELAXED);
            reg_sys_trace("TRANS_WRAP", "the active trans bitmap is wrapped prev trans:%ld curr trans:%ld skip num:%ld",
                          long(a), long(id), long(id - a));
        }
        m = min_act_trans_id;
        // A span past the bitmap would let ids 8,388,608 apart share a snapshot bit: such
        // a snapshot lists the active ids themselves instead (README T2).
        if (c->iso_level != 1 && id - (m & ~7ull) >= uint64_t(ACT_MASK_BYTES) * 8) {
            int n = 0;
            for (XListLink* l = active_trans_list.first(); l != &active_trans_list; l = l->next) n++;
            wide = static_cast<uint64_t*>(mc_alloc(&c->mem, sizeof(uint64_t) * size_t(n + 1)));
            for (XListLink* l = active_trans_list.first(); l != &active_trans_list; l = l->next)
                wide[wide_n++] = of_act_link(l)->trans_id;
            std::sort(wide, wide + wide_n);
        }
        set_bit(id);
        c->start_xpos = xlog_put_pos();
        {
            MutexGuard op(trans_op_mutex(c));  // the id and active flag change under it (README)
            c->trans_id = id;
        }
        // Set before the link, under the lock the corpse clearer walks the list with: a
        // record reused from an old transaction would show that one's start time and be
        // taken for a corpse.
        c->start_time = c->cmd_time = sys_time;
        XListLink* first = active_trans_list.next;
        c->act_link.prev = &active_trans_list;
        c->act_link.next = first;
        first->prev = &c->act_link;
        active_trans_list.next = &c->act_link;
    }
    act_trans_num.fetch_add(1);
    // Before the link: the cleanup reads a transaction it finds by id under the bucket's
    // lock, and a record reused from an old transaction would show that one's root.
    if (c->root_nid == uint16_t(my_node_id)) c->root_trans_id = id;
    {
        MutexGuard g(bucket_lock(id));
        XList* b = &trans_hash_tab[id % TRANS_HASH_SIZE];
        XListLink* first = b->next;
        c->hash_link.prev = b;
        c->hash_link.next = first;
        first->prev = &c->hash_link;
        b->next = &c->hash_link;
    }
    if (c->snap_bits && c->snap_bits != c->snap_inline) mc_free(c->snap_bits);
    if (c->snap_ids) mc_free(c->snap_ids);
    c->snap_bits = nullptr;
    c->snap_len = 0;
    c->snap_ids = nullptr;
    c->snap_id_num = 0;
    if (c->iso_level != 1) {
        c->snap_base = m & ~7ull;
        if (wide) {
            c->snap_ids = wide;
            c->snap_id_num = wide_n;
        } else {
            uint32_t n = uint32_t((id - c->snap_base) >> 3) + 2;
            uint8_t* s = c->snap_inline;
            if (n > sizeof c->snap_inline) s = static_cast<uint8_t*>(mc_alloc0(&c->mem, n));
            uint32_t from = uint32_t(c->snap_base >> 3) & (ACT_MASK_BYTES - 1);
            for (uint32_t i = 0; i < n; i++)
                s[i] = __atomic_load_n(&act_trans_masks[(from + i) & (ACT_MASK_BYTES - 1)], __ATOMIC_ACQUIRE);
            c->snap_bits = s;
            c->snap_len = n;
        }
    } else {
        c->snap_base = m;
    }
    c->snap_top = id;
    {
        MutexGuard op(trans_op_mutex(c));
        c->active = 1;
    }
    c->last_undo_pos = ~0ull;
    c->defer_begin = c->read_only_cmd = defer ? 1 : 0;
    c->sp_level = 0;
    c->sp_names = XVector<char*>{};
    if (!defer) take_trans_lock(c);
}

void take_trans_lock(TransCtl* c) {
    lock(TRANS_LOCK_CLASS | (c->trans_id & 0xFFFFFF), LOCK_X, -1);
    redo_reg_begin_trans(c);
}

uint64_t oldest_snapshot_base() {
    MutexGuard g(&trans_act_lock);
    if (xlist_empty(&active_trans_list)) return g_ctl_var.TRANS_ID;
    // The list is newest first and the oldest active id only grows, so the last
    // transaction's base is the smallest of all.
    return of_act_link(active_trans_list.last())->snap_base;
}

bool local_trans_may_see_running(uint64_t tid, uint64_t begun_below) {
    MutexGuard g(&trans_act_lock);
    for (XListLink* l = active_trans_list.first(); l != &active_trans_list; l = l->next) {
        const TransCtl* c = of_act_link(l);
        if (c->root_nid != uint16_t(my_node_id) || c->trans_id >= begun_below || c->snap_base > tid) continue;
        // set and cleared under the transaction's op lock; a stale answer is asked again
        if (!__atomic_load_n(&c->sync_waiter, __ATOMIC_RELAXED)) return true;
    }
    return false;
}

void inactive_trans_ctl(TransCtl* c) {
    // A block that never became active (an error path's discard of a reset block) has
    // nothing to leave, and must not move min_act_trans_id or the count.
    if (!c->active && !linked(c->act_link) && !linked(c->hash_link)) return;
    // The bit and the active list first, under the lock snapshots are taken under, and the
    // table after: so "ended by now" (the bit clear, or set and the id not in the table)
    // holds of an id only once every snapshot taken from then on sees it ended. Left the
    // other way round, a writer meeting this transaction's row lock mark took it over as
    // stale and could commit its change, built on this transaction's row, while statement
    // snapshots still listed this transaction as running: they saw that commit and this
    // transaction's other rows as they were before it (README T1).
    {
        MutexGuard g(&trans_act_lock);
        {
            ActChange change;
            if (c->trans_id && bit_set(c->trans_id)) clear_bit(c->trans_id);
            if (linked(c->act_link)) xlist_remove(&c->act_link);
            if (c->trans_id == min_act_trans_id) {
                if (xlist_empty(&active_trans_list)) {
                    set_min_act(g_ctl_var.TRANS_ID);
                    act_trans_num = 1;
                } else {
                    set_min_act(of_act_link(active_trans_list.last())->trans_id);
                }
            }
        }
        MutexGuard op(trans_op_mutex(c));
        c->active = 0;
    }
    act_trans_num.fetch_sub(1);
    SV_FAULT_POINT("txn.end.midway");
    MutexGuard g(bucket_lock(c->trans_id));
    if (linked(c->hash_link)) xlist_remove(&c->hash_link);
}

void reset_trans_ctl_body(TransCtl* c) {
    // Every end of a transaction comes here once it is out of the active list and its
    // locks are free, the commits of proxies too; the notes live in mem, reset below.
    report_row_notes(c);
    {
        MutexGuard op(trans_op_mutex(c));
        c->trans_id = 0;
    }
    c->cmd_id = 0;
    c->sp_level = 0;
    c->read_only = 0;
    c->defer_begin = 1;
    c->read_only_cmd = 0;
    c->dead_proxy_mark = 0;
    {
        MutexGuard op(trans_op_mutex(c));
        c->remote_cut = 0;
        c->kill_told = 0;
    }
    c->ending = 0;
    c->commit_flags = 0;
    if (c->prepared) commit_flight_leave(c->prepare_flight_pos);
    c->preparing = c->prepare_refused = c->prepared = c->aborting = 0;
    c->unheard = 0;
    c->prepare_acks = 0;
    c->row_counts = nullptr;
    c->on_commit_list = c->on_abort_list = c->idx_commit_list = nullptr;
    c->cmd_ok_list = c->cmd_err_list = c->cmd_end_list = c->idx_delay_list = nullptr;
    c->snap_bits = nullptr;
    c->snap_len = 0;
    c->snap_ids = nullptr;
    c->snap_id_num = 0;
    // The log's units wait out the readers that may still follow its chains; the head
    // and a fresh unit stay with the block for its next transaction.
    if (c->undo_log.head > 0) delay_drop_undo(&c->undo_log);
    {
        MutexGuard g(trans_op_mutex(c));
        // The participants go back to the stub pool (a leaf lock inside the op lock).
        if (!xlist_empty(&c->proxy_stubs)) give_trans_stubs(&c->proxy_stubs);
        c->sp_names = XVector<char*>{};
        c->prepared_idx_deletes = nullptr;  // in mem
        reset_link_mem(&c->mem);
    }
    c->proxy_sent = c->sync_expect = c->proxy_replies = c->sync_replies = c->proxy_acks = 0;
    c->modify_count = 0;
    c->wait_err = 0;
    c->delay_stop = 0;
    c->delay_del_num = 0;
    c->inner = nullptr;
}

void free_trans_locks_body(TransCtl* c) {
    XList mine;
    xlist_init(&mine);
    {
        MutexGuard g(trans_op_mutex(c));
        trans_take_owners_locked(c, &mine);
    }
    XList kept;
    xlist_init(&kept);
    // A transaction ended by running procedural code (its COMMIT or ROLLBACK) keeps the
    // shared cluster-wide locks of class 2 that the running code holds on its objects; an
    // autonomous transaction keeps nothing.
    Thd* thd = _curr_thd;
    const bool keep_code_locks = thd && thd->pl_state == 2 && !c->outer;
    while (!xlist_empty(&mine)) {
        LockOwner* o = owner_of_trans_link(mine.first());
        xlist_remove(&o->trans_link);
        const uint64_t id = o->item->res_id;
        if (o->ref_count > 0) {
            xlist_append(&kept, &o->trans_link);
        } else if (!(id & LOCK_GLOBAL_BIT)) {
            unlock(o);
        } else if (keep_code_locks && o->mode != LOCK_X && (id >> 60) == 2) {
            xlist_append(&kept, &o->trans_link);
        } else {
            gunlock(o);
        }
    }
    if (!xlist_empty(&kept)) {
        MutexGuard g(trans_op_mutex(c));
        while (!xlist_empty(&kept)) {
            LockOwner* o = owner_of_trans_link(kept.first());
            xlist_remove(&o->trans_link);
            trans_link_owner_locked(c, o);
        }
    }
}

void clean_trans(TransCtl* c) {
    Thd* thd = _curr_thd;
    if (thd && thd->session) thd->compiler = nullptr;
    free_trans_locks_body(c);
    if (c->active) inactive_trans_ctl(c);
    reset_trans_ctl_body(c);
}

TransCtl* get_trans_ctl(uint64_t trans_id) {
    MutexGuard g(bucket_lock(trans_id));
    XList* b = &trans_hash_tab[trans_id % TRANS_HASH_SIZE];
    for (XListLink* l = b->first(); l != b; l = l->next)
        if (of_hash_link(l)->trans_id == trans_id) return of_hash_link(l);
    return nullptr;
}

uint16_t get_org_trans_info(uint64_t& trans_id, int& sp_level, uint32_t& cmd_id, int& iso_level) {
    MutexGuard g(bucket_lock(trans_id));
    XList* b = &trans_hash_tab[trans_id % TRANS_HASH_SIZE];
    for (XListLink* l = b->first(); l != b; l = l->next) {
        TransCtl* c = of_hash_link(l);
        if (c->trans_id != trans_id) continue;
        sp_level = c->sp_level;
        cmd_id = c->cmd_id;
        iso_level = c->iso_level;
        if (c->root_nid != uint16_t(my_node_id)) trans_id = c->root_trans_id;
        return c->root_nid;
    }
    return 0;
}

long get_trans_min_xpos(long& start_time) {
    MutexGuard g(&trans_act_lock);
    if (xlist_empty(&active_trans_list)) return -1;
    TransCtl* c = of_act_link(active_trans_list.last());
    start_time = long(c->start_time);
    return long(c->start_xpos);
}

void enable_new_trans(bool on) { enable_trans = on ? 1 : 0; }

namespace {
LockOwner* chain_owner(uint64_t gid, TransCtl** on) {
    for (TransCtl* t = _curr_thd->trans; t; t = t->outer) {
        MutexGuard g(trans_op_mutex(t));
        if (LockOwner* o = trans_find_owner_locked(t, gid)) {
            *on = t;
            return o;
        }
    }
    return nullptr;
}
}  // namespace

void inc_lock_ref(uint64_t res_id) {
    TransCtl* on = nullptr;
    if (LockOwner* o = chain_owner(res_id | LOCK_GLOBAL_BIT, &on)) {
        o->ref_count++;
        return;
    }
    // The reference that takes the lock counts as one, so that the lock survives the end
    // of the transaction until that reference is dropped.
    if (glock(res_id, LOCK_IX, -1) == LOCK_NOT_GRANTED) return;
    if (LockOwner* o = chain_owner(res_id | LOCK_GLOBAL_BIT, &on)) o->ref_count++;
}

void dec_lock_ref(uint64_t res_id) {
    TransCtl* on = nullptr;
    LockOwner* o = chain_owner(res_id | LOCK_GLOBAL_BIT, &on);
    if (!o) return;
    if (o->ref_count > 0 && --o->ref_count > 0) return;
    if (on->active) return;  // released when the transaction ends
    {
        MutexGuard g(trans_op_mutex(on));
        trans_unlink_owner_locked(on, o);
    }
    gunlock(o);
}

namespace {
// Level 1 without a statement snapshot: what has ended by now. The bit alone can belong
// to an id 8,388,608 away: a set one is confirmed in the table.
bool ended_now(uint64_t g) { return !bit_set(g) || get_trans_ctl(g) == nullptr; }

// Levels 0, 2 and 3: the transaction's own snapshot.
bool trans_snapshot_sees(const TransCtl* r, uint64_t g) {
    if (g < r->snap_base) return true;
    if (g > r->snap_top) return false;
    if (r->snap_ids) return !std::binary_search(r->snap_ids, r->snap_ids + r->snap_id_num, g);
    if (!r->snap_bits) return true;
    uint32_t d = uint32_t(g - r->snap_base);
    if ((d >> 3) >= r->snap_len) return true;
    return !((r->snap_bits[d >> 3] >> (d & 7)) & 1);
}
}  // namespace

bool trans_is_visible(const TransCtl* r, uint64_t g) {
    if (g == r->trans_id) return true;
    if (r->iso_level == 1) {
        const TransSnap* s = __atomic_load_n(&r->stmt_snap, __ATOMIC_ACQUIRE);
        return s ? trans_snap_sees(s, g) : ended_now(g);
    }
    return trans_snapshot_sees(r, g);
}

bool trans_write_visible(const TransCtl* r, uint64_t g) {
    if (g == r->trans_id) return true;
    if (r->iso_level == 1) return ended_now(g);
    return trans_snapshot_sees(r, g);
}

// --- statement snapshots
// Taken under trans_act_lock, which init_trans holds while it gives an id and sets its
// bit and the end holds while it clears the bit and leaves the active list: an id the
// snapshot does not list ended before it, with all its writes.
namespace {
// The undo hold table: one entry per live snapshot, 1 + the release sequence when it was
// taken (0: free). Claimed under trans_act_lock, so that a transaction the snapshot lists
// as running ends, and queues its undo, only after the entry is there (README T2d).
constexpr int SNAP_HOLDS = 4096;
std::atomic<uint64_t> snap_holds[SNAP_HOLDS];
std::atomic<int> snap_hold_overflow{0};  // snapshots that found no entry: hold everything
std::atomic<uint32_t> snap_hold_next{0};

void hold_undo_for(TransSnap* s) {
    const uint64_t v = undo_release_seq() + 1;
    uint32_t at = snap_hold_next.fetch_add(1, std::memory_order_relaxed);
    for (int k = 0; k < SNAP_HOLDS; k++) {
        uint32_t i = (at + uint32_t(k)) % SNAP_HOLDS;
        uint64_t free_v = 0;
        if (snap_holds[i].load(std::memory_order_relaxed) == 0 &&
            snap_holds[i].compare_exchange_strong(free_v, v, std::memory_order_seq_cst)) {
            s->hold = int32_t(i) + 1;
            return;
        }
    }
    snap_hold_overflow.fetch_add(1, std::memory_order_seq_cst);
    s->hold = -1;
}
}  // namespace

uint64_t trans_snap_horizon() {
    // Read first: an entry queued after this point has a higher sequence, and a snapshot
    // taken after it holds no entry at or below it.
    uint64_t h = undo_release_seq();
    if (snap_hold_overflow.load(std::memory_order_seq_cst) > 0) return 0;
    for (const auto& e : snap_holds) {
        uint64_t v = e.load(std::memory_order_seq_cst);
        if (v && v - 1 < h) h = v - 1;
    }
    return h;
}

namespace {
// The snapshot of a short span without trans_act_lock: the next id, the oldest active id
// (min_act_trans_id is never above it) and the bitmap's bytes between them, kept only when
// no change of the active set ran meanwhile (act_change_seq still and even), so they are
// one state of the table, the one a locked reader would have found at that moment. Every
// active id then lies within the span, far closer than ids that share a bit, so the bytes
// say exactly which are active (as the locked bit form). False, with s untouched but its
// undo hold, when the span is wider than the bit form or changes kept running.
bool snap_without_lock(TransSnap* s) {
    constexpr int TRIES = 8;
    for (int k = 0; k < TRIES; k++) {
        const uint64_t seq = act_change_seq.load(std::memory_order_seq_cst);
        if (seq & 1) {
            __builtin_ia32_pause();
            continue;
        }
        const uint64_t top = __atomic_load_n(&g_ctl_var.TRANS_ID, __ATOMIC_RELAXED);
        const uint64_t oldest = __atomic_load_n(&min_act_trans_id, __ATOMIC_ACQUIRE);
        // 0: nothing began since the table was made; above the next id: a next id set back
        // by hand (tests). The list decides both under the lock.
        if (oldest == 0 || oldest > top) return false;
        uint64_t base8 = 0;
        uint32_t nb = 0;  // 0: the oldest is the next id, so none is active
        if (oldest < top) {
            base8 = oldest & ~7ull;
            if (top - base8 > uint64_t(sizeof s->bits) * 8) return false;
            nb = uint32_t((top - 1 - base8) >> 3) + 1;
            const uint32_t from = uint32_t(base8 >> 3) & (ACT_MASK_BYTES - 1);
            for (uint32_t i = 0; i < nb; i++)
                s->bits[i] = __atomic_load_n(&act_trans_masks[(from + i) & (ACT_MASK_BYTES - 1)], __ATOMIC_ACQUIRE);
        }
        std::atomic_thread_fence(std::memory_order_acquire);  // the reads above come before the check
        if (act_change_seq.load(std::memory_order_seq_cst) != seq) continue;
        s->top = top;
        if (nb == 0) {
            // none active: every id below the next one ended
            s->base = top;
            s->ids = s->inline_ids;
            s->id_num = 0;
        } else {
            s->base = base8;
            s->bit_len = nb;
        }
        s->taken = 1;
        return true;
    }
    return false;
}
}  // namespace

void take_trans_snap(TransSnap* s, MemCtx* mem) {
    release_trans_snap(s);
    constexpr uint32_t INLINE_IDS = sizeof s->inline_ids / sizeof s->inline_ids[0];
    // Claimed before the table is read: a transaction the snapshot lists as running ends,
    // and queues its undo, only after the claim (T2d).
    hold_undo_for(s);
    if (snap_without_lock(s)) return;
    MutexGuard g(&trans_act_lock);
    const uint64_t top = g_ctl_var.TRANS_ID;
    s->top = top;
    if (xlist_empty(&active_trans_list)) {
        s->base = top;
        s->ids = s->inline_ids;
        s->taken = 1;
        return;
    }
    // The list is newest first with strictly falling ids, so the inline room fills from
    // its end and comes out ascending.
    const uint64_t oldest = of_act_link(active_trans_list.last())->trans_id;
    uint32_t n = 0;
    XListLink* l = active_trans_list.first();
    for (; l != &active_trans_list && n < INLINE_IDS; l = l->next) n++;
    if (l == &active_trans_list) {
        uint32_t i = n;
        for (l = active_trans_list.first(); l != &active_trans_list; l = l->next)
            s->inline_ids[--i] = of_act_link(l)->trans_id;
        s->base = oldest;
        s->ids = s->inline_ids;
        s->id_num = n;
        s->taken = 1;
        return;
    }
    const uint64_t base8 = oldest & ~7ull;
    if (top - base8 <= uint64_t(sizeof s->bits) * 8) {
        // Short span: every active id lies in [oldest, top), far closer than the ids
        // that share a bit, so the bitmap's bytes say exactly which are active.
        uint32_t nb = uint32_t((top - 1 - base8) >> 3) + 1;
        uint32_t from = uint32_t(base8 >> 3) & (ACT_MASK_BYTES - 1);
        for (uint32_t i = 0; i < nb; i++)
            s->bits[i] = __atomic_load_n(&act_trans_masks[(from + i) & (ACT_MASK_BYTES - 1)], __ATOMIC_ACQUIRE);
        s->base = base8;
        s->bit_len = nb;
        s->taken = 1;
        return;
    }
    for (; l != &active_trans_list; l = l->next) n++;
    auto* ids = static_cast<uint64_t*>(mc_alloc(mem, sizeof(uint64_t) * n));
    uint32_t i = n;
    for (l = active_trans_list.first(); l != &active_trans_list; l = l->next) ids[--i] = of_act_link(l)->trans_id;
    s->base = oldest;
    s->ids = ids;
    s->id_num = n;
    s->mem = mem;
    s->taken = 1;
}

void release_trans_snap(TransSnap* s) {
    if (s->hold > 0) snap_holds[s->hold - 1].store(0, std::memory_order_seq_cst);
    else if (s->hold < 0) snap_hold_overflow.fetch_sub(1, std::memory_order_seq_cst);
    s->hold = 0;
    if (s->mem && s->ids && s->ids != s->inline_ids) mc_free(s->ids);
    s->base = s->top = 0;
    s->ids = nullptr;
    s->id_num = s->bit_len = 0;
    s->mem = nullptr;
    s->taken = 0;
}

bool trans_snap_sees(const TransSnap* s, uint64_t g) {
    if (g < s->base) return true;
    if (g >= s->top) return false;
    if (s->bit_len) {
        uint64_t d = g - s->base;
        return !((s->bits[d >> 3] >> (d & 7)) & 1);
    }
    return !std::binary_search(s->ids, s->ids + s->id_num, g);
}

const TransSnap* trans_snap_in_force(const TransCtl* t) { return __atomic_load_n(&t->stmt_snap, __ATOMIC_ACQUIRE); }

void trans_set_snap(TransCtl* t, const TransSnap* snap) { __atomic_store_n(&t->stmt_snap, snap, __ATOMIC_RELEASE); }

TransSnapUse::TransSnapUse(TransCtl* trans, const TransSnap* snap) : trans_(trans), prev_(nullptr) {
    if (!trans_) return;
    prev_ = trans_->stmt_snap;
    __atomic_store_n(&trans_->stmt_snap, snap, __ATOMIC_RELEASE);
}

TransSnapUse::~TransSnapUse() {
    if (trans_) __atomic_store_n(&trans_->stmt_snap, prev_, __ATOMIC_RELEASE);
}

StmtSnapshot::StmtSnapshot() : snap_{}, trans_(nullptr), prev_(nullptr) {
    Thd* thd = _curr_thd;
    TransCtl* t = thd ? thd->trans : nullptr;
    if (!t || t->iso_level != 1) return;
    take_trans_snap(&snap_, curr_mem());
    trans_ = t;
    prev_ = t->stmt_snap;
    __atomic_store_n(&t->stmt_snap, &snap_, __ATOMIC_RELEASE);
}

StmtSnapshot::~StmtSnapshot() {
    if (!trans_) return;
    __atomic_store_n(&trans_->stmt_snap, prev_, __ATOMIC_RELEASE);
    release_trans_snap(&snap_);
}

namespace {
// The participant nodes of c in list order, "n,n,n"; a node that would bring the text
// past 249 bytes is left out (with those after it).
std::string participant_text(TransCtl* c) {
    std::string t;
    MutexGuard g(trans_op_mutex(c));
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next) {
        std::string piece = std::to_string(reinterpret_cast<ModiStub*>(l)->node);
        if (!t.empty()) piece = "," + piece;
        if (t.size() + piece.size() > 249) break;
        t += piece;
    }
    return t;
}
}  // namespace

void sys_trans_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    trans_require_admin();
    using namespace sysview;
    RowRecord r(12);
    MutexGuard g(&trans_act_lock);
    for (XListLink* l = active_trans_list.last(); l != &active_trans_list; l = l->prev) {
        TransCtl* c = of_act_link(l);
        if (!c->active) continue;
        try {
            set_int(r.col(0), my_node_id);
            set_bigint(r.col(1), int64_t(c->trans_id));
            set_bigint(r.col(2), c->start_time * 1000000);
            set_text(r.col(3), participant_text(c).c_str());
            set_bool(r.col(4), c->root_nid != uint16_t(my_node_id));
            set_int(r.col(5), c->root_nid);
            set_bigint(r.col(6), int64_t(c->root_trans_id));
            set_int(r.col(7), c->sync_expect);
            set_int(r.col(8), c->sync_replies);
            set_int(r.col(9), c->delay_del_num);
            set_int(r.col(10), c->modify_count);
            set_int(r.col(11), int64_t(c->cmd_id));
            rows.append(txn_storage_ops->make_srow(mem, r.rec));
        } catch (OMEx& e) {
            if (e.level == ERR_LVL_USEREX || e.level == ERR_LVL_ERROR) break;  // the rows so far stay
            throw;
        }
    }
}

void revive_trans_ctl(TransCtl* c, uint64_t id) {
    {
        MutexGuard g(&trans_act_lock);
        ActChange change;
        if (__atomic_load_n(&g_ctl_var.TRANS_ID, __ATOMIC_RELAXED) <= id)
            __atomic_store_n(&g_ctl_var.TRANS_ID, id + 1, __ATOMIC_RELAXED);
        set_bit(id);
        c->start_xpos = xlog_put_pos();
        {
            MutexGuard op(trans_op_mutex(c));
            c->trans_id = id;
        }
        c->start_time = c->cmd_time = sys_time;
        // The list is newest first and its last block gives the oldest active id: an old
        // id goes before the first transaction with a lower one.
        XListLink* at = active_trans_list.first();
        while (at != &active_trans_list && of_act_link(at)->trans_id > id) at = at->next;
        c->act_link.next = at;
        c->act_link.prev = at->prev;
        at->prev->next = &c->act_link;
        at->prev = &c->act_link;
        set_min_act(of_act_link(active_trans_list.last())->trans_id);
    }
    act_trans_num.fetch_add(1);
    {
        MutexGuard g(bucket_lock(id));
        xlist_append(&trans_hash_tab[id % TRANS_HASH_SIZE], &c->hash_link);
    }
    c->snap_base = id & ~7ull;
    c->snap_top = id;
    {
        MutexGuard op(trans_op_mutex(c));
        c->active = 1;
    }
    c->defer_begin = c->read_only_cmd = 0;
    c->sp_level = 0;
}
