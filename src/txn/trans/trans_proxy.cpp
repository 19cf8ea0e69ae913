// trans_proxy.cpp: the proxy table: the control blocks that stand on this node for
// transactions of other nodes, the joining of a request to the transaction its header
// names, and the end of a proxy by abort. Design: txn/trans/DESIGN-proxies.md ("Proxies").
#include "txn/trans/trans_proxy.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "txn/recovery/checkpoint.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"
#include "txn/recovery/recovery.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"
#include "txn/lock/lock_owner.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_proxy_test_hooks.h"
#include "txn/txn_init.h"
#include "txn/undo/undo.h"

namespace {

XList proxy_tab[PROXY_TAB_SIZE];
TransSpin proxy_locks[PROXY_LOCK_NUM];
int proxy_lock_num = 32;  // "cata_parti_num"

struct InitProxyTab {
    InitProxyTab() {
        for (auto& b : proxy_tab) xlist_init(&b);
        for (auto& l : proxy_locks) pthread_mutex_init(&l.m, nullptr);
    }
} init_proxy_tab;

inline pthread_mutex_t* bucket_lock(uint32_t b) { return &proxy_locks[b % uint32_t(proxy_lock_num)].m; }
inline TransCtl* of_proxy_link(XListLink* l) { return static_cast<TransLink*>(l)->ctl; }

// Under the bucket's lock.
TransCtl* find_in(uint32_t b, uint16_t nid, uint64_t id) {
    XList* head = &proxy_tab[b];
    for (XListLink* l = head->first(); l != head; l = l->next) {
        TransCtl* c = of_proxy_link(l);
        if (c->root_nid == nid && c->root_trans_id == id) return c;
    }
    return nullptr;
}

void bind_if_not_current(TransCtl* c) {
    if (_curr_thd->trans != c) bind_trans(c);
}

// The local transaction a header names when its node is this node: the thread joins it
// when it is active and not already current.
bool touch_local(uint64_t trans_id) {
    TransCtl* c = get_trans_ctl(trans_id);
    if (!c) return false;
    bind_if_not_current(c);
    return true;
}

// A new command of the caller: the row counts of the previous one are banked into the
// current savepoint level, as at a savepoint, before the command begins.
void new_command(TransCtl* c, uint32_t cmd_id, bool read_only_cmd, bool bank) {
    if (bank) {
        TransMemScope in_trans(c);
        MutexGuard g(trans_op_mutex(c));
        bank_row_counts(c);
    }
    c->cmd_id = cmd_id;
    begin_command(read_only_cmd);
}

}  // namespace

void init_proxy_table() {
    int n = g_cata_parti_num;
    proxy_lock_num = n < 1 ? 1 : n > PROXY_LOCK_NUM ? PROXY_LOCK_NUM : n;
}

// Bucket of a key: the two halves of the id and the node summed in 32 bits, modulo the
// table size.
static uint32_t proxy_bucket(uint16_t root_nid, uint64_t root_trans_id) {
    uint32_t s = uint32_t(root_trans_id >> 32) + uint32_t(root_trans_id) + uint32_t(root_nid);
    return s % uint32_t(PROXY_TAB_SIZE);
}

TransCtl* find_proxy_trans(uint16_t root_nid, uint64_t root_trans_id) {
    uint32_t b = proxy_bucket(root_nid, root_trans_id);
    MutexGuard g(bucket_lock(b));
    return find_in(b, root_nid, root_trans_id);
}

int proxy_trans_count() {
    int n = 0;
    for (uint32_t b = 0; b < uint32_t(PROXY_TAB_SIZE); b++) {
        MutexGuard g(bucket_lock(b));
        for (XListLink* l = proxy_tab[b].first(); l != &proxy_tab[b]; l = l->next) n++;
    }
    return n;
}

void touch_proxy_trans(uint16_t root_nid, uint64_t root_trans_id, uint64_t outer_trans_id, int sp_level,
                       uint32_t cmd_id, int iso_level, bool defer_begin, bool read_only_cmd) {
    if (root_nid == uint16_t(my_node_id)) {
        touch_local(root_trans_id);
        return;
    }
    uint32_t b = proxy_bucket(root_nid, root_trans_id);
    {
        // Held while the proxy is bound, begun and its command begun, so that two
        // requests of one key join it one after the other.
        MutexGuard g(bucket_lock(b));
        TransCtl* c = find_in(b, root_nid, root_trans_id);
        if (!c) {
            c = alloc_trans_ctl();
            c->root_trans_id = root_trans_id;
            c->root_nid = root_nid;
            c->defer_begin = defer_begin ? 1 : 0;
            c->read_only_cmd = read_only_cmd ? 1 : 0;
            xlist_append(&proxy_tab[b], &c->proxy_link);
        }
        bind_if_not_current(c);
        c->iso_level = iso_level;
        begin_trans(defer_begin, false);
        c->sp_level = sp_level;
        if (cmd_id != c->cmd_id) new_command(c, cmd_id, read_only_cmd, true);
        if (!outer_trans_id) return;
    }
    uint32_t ob = proxy_bucket(root_nid, outer_trans_id);
    MutexGuard g(bucket_lock(ob));
    TransCtl* c = _curr_thd->trans;
    c->defer_begin = 0;
    c->read_only_cmd = 0;
    if (TransCtl* o = find_in(ob, root_nid, outer_trans_id)) {
        c->outer = o;
        o->inner = c;
    }
}

bool try_touch_proxy_trans(uint16_t root_nid, uint64_t root_trans_id, int sp_level, uint32_t cmd_id, int iso_level,
                           bool defer_begin, bool read_only_cmd) {
    if (root_nid == uint16_t(my_node_id)) return touch_local(root_trans_id);
    uint32_t b = proxy_bucket(root_nid, root_trans_id);
    MutexGuard g(bucket_lock(b));
    TransCtl* c = find_in(b, root_nid, root_trans_id);
    if (!c) return false;
    bind_if_not_current(c);
    c->iso_level = iso_level;
    begin_trans(defer_begin, false);
    c->sp_level = sp_level;
    if (cmd_id != c->cmd_id) new_command(c, cmd_id, read_only_cmd, false);
    return true;
}

void (*test_root_glock_asking)(TransCtl* part, uint64_t gid) = nullptr;

namespace {
// A part just taken out of the table (no round marks it from now on) whose locks are
// about to be freed: a round's request in its name is stopped, and has returned, first.
// The request may not be queued yet when it is first stopped, so the stop is repeated
// until the mark clears (the gap is a few instructions; nothing is held meanwhile).
// Read without a lock: the mark is set only while the part is in the table, under its
// bucket lock, which the caller took it out under, so a mark not seen now never comes.
void end_root_glock_ask(TransCtl* c) {
    for (;;) {
        Thd* asker = __atomic_load_n(&c->root_glock_asker, __ATOMIC_ACQUIRE);
        if (!asker) return;
        abort_lock_waiter(asker->tid, KILL_BY_ADMIN, c);
        if (!__atomic_load_n(&c->root_glock_asker, __ATOMIC_ACQUIRE)) return;
        sleep_us(500);
    }
}
}  // namespace

void release_proxy_ctl(TransCtl* c) {
    // Participants of the proxy's own (proxies on third nodes) and modify-log stubs go
    // back to the stub pool with the block.
    trans_release_proxy_stubs(c);
    trans_release_modi_stubs(c);
    release_trans_ctl(c);
}

namespace {
// The keys of proxies an abort ended lately. A prepare that finds no proxy answers that
// its part is on disk (a part that only read, or none, has nothing to put), which is
// wrong for a part a kill or a cleanup rolled back before the prepare came: the root
// would decide a commit whose part here is gone. Such a prepare finds its key here and
// refuses. Kills are rare, so a short ring is enough.
constexpr int ENDED_KEYS = 1024;
struct EndedKey {
    uint16_t nid;
    uint64_t id;
};
pthread_mutex_t ended_lock = PTHREAD_MUTEX_INITIALIZER;  // a leaf
EndedKey ended_keys[ENDED_KEYS];                         // guarded by: ended_lock
int ended_next = 0;                                      // guarded by: ended_lock

void remember_ended(uint16_t nid, uint64_t id) {
    MutexGuard g(&ended_lock);
    ended_keys[ended_next] = EndedKey{nid, id};
    ended_next = (ended_next + 1) % ENDED_KEYS;
}

bool prepared_locked(TransCtl* c) {
    MutexGuard op(trans_op_mutex(c));
    return c->prepared != 0;
}
}  // namespace

bool proxy_trans_aborted(uint16_t root_nid, uint64_t root_trans_id) {
    MutexGuard g(&ended_lock);
    for (const EndedKey& k : ended_keys)
        if (k.id == root_trans_id && k.nid == root_nid && k.id != 0) return true;
    return false;
}

void abort_proxy_trans(uint16_t root_nid, uint64_t root_trans_id, bool by_root) {
    uint32_t b = proxy_bucket(root_nid, root_trans_id);
    TransCtl* c;
    {
        MutexGuard g(bucket_lock(b));
        c = find_in(b, root_nid, root_trans_id);
        if (!c) return;
        // A prepared part's root may have decided to commit: a kill, a death or a cleanup
        // here must not undo it. Only the root's own outcome ends it. The mark is set
        // under this lock, so a prepare and an abort never both go ahead.
        if (!by_root && prepared_locked(c)) {
            reg_sys_trace("TRANS", "prepared proxy (rnid=%d rtid=%ld) left in doubt: only its root ends it",
                          int(root_nid), long(root_trans_id));
            return;
        }
        xlist_remove(&c->proxy_link);
    }
    end_root_glock_ask(c);
    remember_ended(root_nid, root_trans_id);
    // A request of the root may still be working in it: it is stopped and has left
    // before the proxy is rolled back under it.
    if (c->trans_id) {
        try {
            kill_trans_thds(c->trans_id);
        } catch (OMEx&) {
            clear_error_slot();
        }
    }
    Thd* thd = _curr_thd;
    TransCtl* entry = thd->trans;
    bind_trans(c);
    try {
        rollback_trans(c);
        c->aborting = 1;
        commit_trans(c);
    } catch (OMEx&) {
        // The proxy has left the table: nothing may keep it open. Its rollback or end
        // failed (already logged by the raise); it is discarded and freed all the same.
        discard_trans(c);
        release_proxy_ctl(c);
        bind_trans(entry != c ? entry : thd->own_trans);
        throw;
    }
    release_proxy_ctl(c);
    bind_trans(entry != c ? entry : thd->own_trans);
}

void kill_xtrans_thds(uint16_t root_nid, uint64_t root_trans_id) {
    uint64_t id = 0;
    bool working = false;
    {
        uint32_t b = proxy_bucket(root_nid, root_trans_id);
        MutexGuard g(bucket_lock(b));
        // A prepared part runs no request of its root any more; what may be bound to it
        // is a proxy thread applying the root's outcome, which a kill must not break.
        if (TransCtl* c = find_in(b, root_nid, root_trans_id)) {
            MutexGuard op(trans_op_mutex(c));
            if (!c->prepared) {
                id = c->trans_id;
                working = c->thds != nullptr;
            }
        }
    }
    if (!id) return;
    // A request its root no longer waits for (a kill or cancel ended the wait): the
    // root holds its rollback until the request has left.
    if (working)
        reg_sys_trace("TRANS", "proxy (rnid=%d rtid=%ld): its root stops the requests still working in it",
                      int(root_nid), long(root_trans_id));
    kill_trans_thds(id);
}

bool mark_proxy_prepared(TransCtl* c, uint16_t root_nid, uint64_t root_trans_id, uint64_t flight) {
    const uint32_t b = proxy_bucket(root_nid, root_trans_id);
    MutexGuard g(bucket_lock(b));
    if (find_in(b, root_nid, root_trans_id) != c) return false;
    MutexGuard op(trans_op_mutex(c));
    c->prepare_flight_pos = flight;
    c->prepared = 1;
    return true;
}

void proxy_note_root_glock(uint16_t root_nid, uint64_t root_trans_id, uint64_t gid) {
    if (!(gid & LOCK_GLOBAL_BIT)) {
        reg_sys_trace("RTRANS", "root lock %lx from node %d is not a global id: dropped", (unsigned long)gid,
                      int(root_nid));
        return;
    }
    const uint32_t b = proxy_bucket(root_nid, root_trans_id);
    MutexGuard g(bucket_lock(b));
    TransCtl* c = find_in(b, root_nid, root_trans_id);
    if (!c) return;  // nothing of the transaction here
    MutexGuard op(trans_op_mutex(c));
    if (!c->prepared) trans_note_root_glock_locked(c, gid);  // a mark already put keeps its list
}

void return_proxy_trans(TransCtl* c) {
    const uint32_t b = proxy_bucket(c->root_nid, c->root_trans_id);
    MutexGuard g(bucket_lock(b));
    xlist_append(&proxy_tab[b], &c->proxy_link);
}

// Lock 0 of the bucket locks also guards the proxy threads' line counter.
pthread_mutex_t* proxy_first_lock() { return &proxy_locks[0].m; }

TransCtl* take_proxy_trans(uint16_t root_nid, uint64_t root_trans_id) {
    uint32_t b = proxy_bucket(root_nid, root_trans_id);
    TransCtl* c;
    {
        MutexGuard g(bucket_lock(b));
        c = find_in(b, root_nid, root_trans_id);
        if (c) xlist_remove(&c->proxy_link);
    }
    if (c) end_root_glock_ask(c);
    return c;
}

// ---- parts prepared here

namespace {
struct PreparedPart {
    uint16_t root_nid;
    uint64_t root_trans_id;
    uint64_t trans_id;
    std::vector<PreparedCount> counts;  // what its mark carries
    std::vector<PreparedLock> locks;
    std::vector<uint8_t> deletes;  // its delayed index deletes as logged (u32 n, entries)
};

// The prepared parts in the table; with_deletes, with a copy of their logged deletes
// (taken under the op lock: the block lives in the part's memory until its end).
std::vector<PreparedPart> prepared_parts(bool with_deletes = false) {
    std::vector<PreparedPart> parts;
    for (uint32_t b = 0; b < uint32_t(PROXY_TAB_SIZE); b++) {
        MutexGuard g(bucket_lock(b));
        for (XListLink* l = proxy_tab[b].first(); l != &proxy_tab[b]; l = l->next) {
            TransCtl* c = of_proxy_link(l);
            MutexGuard op(trans_op_mutex(c));
            if (!c->prepared || !c->trans_id) continue;
            parts.push_back({c->root_nid, c->root_trans_id, c->trans_id, trans_prepared_counts_locked(c),
                             trans_kept_locks_locked(c), {}});
            if (with_deletes && c->prepared_idx_deletes) {
                const uint8_t* d = c->prepared_idx_deletes;
                parts.back().deletes.assign(d, d + 4 + get_u32le(d));
            }
        }
    }
    return parts;
}
}  // namespace

void trans_prepared_refresh() {
    for (const PreparedPart& p : prepared_parts(true)) {
        uint64_t flight;
        {
            FlightWork work;  // the admission never holds flight work (redo I4)
            flight = commit_flight_enter();
            try {
                // Its deletes go again with its mark, inside the new flight: a start after
                // this checkpoint finds both in its replayed stretch.
                if (!p.deletes.empty()) idx_delay_log_ops->log_kept(p.trans_id, p.deletes.data());
                xlog_reg_prepare_copy(p.root_nid, p.root_trans_id, p.trans_id, p.counts, p.locks);
            } catch (OMEx&) {
                commit_flight_leave(flight);
                clear_error_slot();
                reg_sys_trace("TRANS", "mark of prepared part (rnid=%d rtid=%ld) could not be put again: %s",
                              int(p.root_nid), long(p.root_trans_id), xlog_failure_text());
                continue;
            }
        }
        // The new flight replaces the old one only while the part is still prepared in the
        // table: an end that took it out leaves whichever flight it holds by then.
        uint64_t leave = flight;
        const uint32_t b = proxy_bucket(p.root_nid, p.root_trans_id);
        {
            MutexGuard g(bucket_lock(b));
            if (TransCtl* c = find_in(b, p.root_nid, p.root_trans_id)) {
                MutexGuard op(trans_op_mutex(c));
                if (c->prepared && c->trans_id == p.trans_id) {
                    leave = c->prepare_flight_pos;
                    c->prepare_flight_pos = flight;
                }
            }
        }
        commit_flight_leave(leave);
    }
}

size_t trans_in_doubt_count() { return prepared_parts().size(); }

namespace {
// The prepared parts of root_nid's transactions (every root's when 0) with the global
// locks their roots noted (with missing, only those the part does not hold itself).
struct PartGlocks {
    TransCtl* c;
    uint16_t root_nid;
    uint64_t root_trans_id;
    uint64_t trans_id;
    std::vector<uint64_t> gids;
};
std::vector<PartGlocks> parts_with_root_glocks(uint16_t root_nid, bool missing = false) {
    std::vector<PartGlocks> out;
    for (uint32_t b = 0; b < uint32_t(PROXY_TAB_SIZE); b++) {
        MutexGuard g(bucket_lock(b));
        for (XListLink* l = proxy_tab[b].first(); l != &proxy_tab[b]; l = l->next) {
            TransCtl* c = of_proxy_link(l);
            if (root_nid && c->root_nid != root_nid) continue;
            MutexGuard op(trans_op_mutex(c));
            if (!c->prepared || !c->trans_id || !c->root_glock_n) continue;
            std::vector<uint64_t> gids;
            for (uint32_t i = 0; i < c->root_glock_n; i++)
                if (!missing || !trans_find_owner_locked(c, c->root_glocks[i])) gids.push_back(c->root_glocks[i]);
            if (!gids.empty()) out.push_back({c, c->root_nid, c->root_trans_id, c->trans_id, std::move(gids)});
        }
    }
    return out;
}

// Whether p's part is still the prepared proxy it was when listed (only its root's outcome
// ends it, and that root is gone or not yet heard; checked all the same). With asker, the
// part is marked as being asked for by that thread, in the same step.
bool still_prepared(const PartGlocks& p, Thd* asker = nullptr) {
    const uint32_t b = proxy_bucket(p.root_nid, p.root_trans_id);
    MutexGuard g(bucket_lock(b));
    if (find_in(b, p.root_nid, p.root_trans_id) != p.c) return false;
    MutexGuard op(trans_op_mutex(p.c));
    if (!p.c->prepared || p.c->trans_id != p.trans_id) return false;
    if (asker) __atomic_store_n(&p.c->root_glock_asker, asker, __ATOMIC_RELEASE);
    return true;
}
}  // namespace

void trans_inherit_root_glocks(uint16_t node) {
    for (const PartGlocks& p : parts_with_root_glocks(node)) {
        for (uint64_t gid : p.gids) {
            if (!still_prepared(p)) break;
            try {
                if (!inherit_glock(p.c, gid, node))
                    reg_sys_trace("TRANS", "prepared proxy (rnid=%d rtid=%ld) keeps no lock %lx of its root",
                                  int(p.root_nid), long(p.root_trans_id), (unsigned long)gid);
            } catch (OMEx&) {
                clear_error_slot();
            }
        }
    }
}

namespace {
// Each part in doubt whose root's node does not run asks, by an ordinary request in IX
// in its own name, for the global locks its root noted that it does not hold, waiting
// at most wait_ms each; one not granted is traced and asked again by the next call.
// An id not granted to one part is not asked for another in the same call: each would
// wait as long behind the same holder, and the thread (the job scheduler's) serves no
// other job meanwhile.
void take_missing_root_glocks(int wait_ms) {
    Thd* thd = _curr_thd;
    TransCtl* entry = thd->trans;
    std::vector<uint64_t> refused;
    for (const PartGlocks& p : parts_with_root_glocks(0, true)) {
        if (rtrans_node_alive(p.root_nid)) continue;  // its root holds them
        for (uint64_t gid : p.gids) {
            if (std::find(refused.begin(), refused.end(), gid) != refused.end()) continue;
            // Marked until the request has returned: the part's end waits for that, so a
            // grant never arrives for a part that has ended.
            if (!still_prepared(p, thd)) break;
            if (test_root_glock_asking) test_root_glock_asking(p.c, gid);
            bind_trans(p.c);
            int r = LOCK_NOT_GRANTED;
            bool ended = false;  // stopped by the part's end
            try {
                r = glock(gid & ~LOCK_GLOBAL_BIT, LOCK_IX, wait_ms);
            } catch (OMEx& e) {
                ended = e.number == ERR_ABORT;
                clear_error_slot();
            }
            bind_trans(entry);
            __atomic_store_n(&p.c->root_glock_asker, static_cast<Thd*>(nullptr), __ATOMIC_RELEASE);
            if (r != LOCK_NOT_GRANTED || ended) continue;
            refused.push_back(gid);
            reg_sys_trace("TRANS", "prepared proxy (rnid=%d rtid=%ld): lock %lx of its root not granted",
                          int(p.root_nid), long(p.root_trans_id), (unsigned long)gid);
        }
    }
}
}  // namespace

void take_in_doubt_glocks() { take_missing_root_glocks(IN_DOUBT_GLOCK_WAIT_MS); }

void trans_take_root_glocks_in_doubt() { take_missing_root_glocks(IN_DOUBT_GLOCK_RETRY_MS); }

void trans_ask_roots_in_doubt() {
    for (const PreparedPart& p : prepared_parts()) {
        if (p.root_nid == uint16_t(my_node_id) || !rtrans_node_alive(p.root_nid)) continue;
        try {
            send_rtrans_ctl(p.root_nid, p.root_trans_id, RTRANS_ALIVE_ASK, 0, 0);
        } catch (OMEx&) {
            clear_error_slot();  // asked again at the next round
        }
    }
}

void revive_in_doubt_parts() {
    Thd* thd = _curr_thd;
    TransCtl* entry = thd ? thd->trans : nullptr;
    for (const InDoubtPart& p : take_in_doubt_parts()) {
        TransCtl* c = alloc_trans_ctl();
        c->iso_level = 1;
        c->root_nid = p.t.node;
        c->root_trans_id = p.t.gtrans_id;
        // Its head named it at the roll-back and init_undo_spaces kept it: without its log
        // the part could not be rolled back, and the start stops rather than serve it.
        if (!undo_adopt_log(p.t.trans_id, &c->undo_log, &c->last_undo_pos)) {
            commit_flight_leave(p.flight);
            release_trans_ctl(c);
            om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        }
        revive_trans_ctl(c, p.t.trans_id);
        trans_restore_row_counts(c, p.counts);
        // The index deletes it had queued run at its commit, as the live part's would.
        trans_queue_kept_idx_deletes(c, p.idx_deletes.data(), p.idx_deletes.size());
        // The lock its rows' marks name: readers and writers of them wait as for a live part.
        bind_trans(c);
        (void)lock(TRANS_LOCK_CLASS | (p.t.trans_id & 0xFFFFFF), LOCK_X, -1);
        // And the object locks it held (its stores' intention locks): a whole-store copy
        // waits for them, as do the stronger modes of DDL on this node. Nobody else holds
        // a lock yet at this point of the start.
        // The cluster's locks its root held for it wait for the lock master
        // (take_in_doubt_glocks).
        for (const PreparedLock& l : p.locks) {
            if (l.id & LOCK_GLOBAL_BIT) {
                MutexGuard op(trans_op_mutex(c));
                trans_note_root_glock_locked(c, l.id);
                continue;
            }
            if (lock(l.id, l.mode, 0) == LOCK_NOT_GRANTED)
                reg_sys_trace("TRANS", "prepared proxy (rnid=%d rtid=%ld): lock %lx (mode %d) not granted",
                              int(p.t.node), long(p.t.gtrans_id), (unsigned long)l.id, int(l.mode));
        }
        bind_trans(entry);
        {
            MutexGuard op(trans_op_mutex(c));
            c->prepare_flight_pos = p.flight;
            c->prepared = 1;
        }
        return_proxy_trans(c);
        reg_sys_trace("TRANS", "prepared proxy (rnid=%d rtid=%ld) of trans %ld kept in doubt across the start",
                      int(p.t.node), long(p.t.gtrans_id), long(p.t.trans_id));
    }
}
