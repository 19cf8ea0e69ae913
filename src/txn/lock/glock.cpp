// glock.cpp: the node side of cluster-wide locks: taking and releasing the global form
// of an id for the current transaction, the node-level modes asked of, granted by,
// revoked by and returned to the global-lock master, and the handlers of its messages.
// Everything about an entry changes under its partition mutex (txn/lock/DESIGN-locks.md "Global
// locks").
#include "txn/lock/glock.h"

#include <semaphore.h>
#include <string.h>

#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock_int.h"
#include "txn/lock/lock_int.h"
#include "txn/trans.h"

static void revert_glock(uint64_t gid, int mode);
static void request_glock(uint64_t gid, int mode);
static void revert_conflict_glocks(LockItem* item, int mode);

namespace {

inline uint16_t mbit(int mode) { return uint16_t(1u << mode); }

bool locally_compatible(const LockItem* it, int mode) { return compatible_with_grants(it, mode); }

// The entry changes of messages 26, 27 and 28 (below); true when the queue is to be served.
bool grant_change(LockItem* it, uint64_t gid, int mode);
bool revoke_change(LockItem* it, uint64_t gid, int mode);
bool cancel_revoke_change(LockItem* it, uint64_t gid, int mode);

// Applies a message the master's routines addressed to this node while this thread ran
// them under the entry's partition mutex (which it still holds).
void apply_self_msg(uint64_t gid, uint8_t type, int mode) {
    LockItem* it = find_lock_item(lock_bucket(gid), gid);
    bool serve = type == MSG_GLOCK_GRANT    ? grant_change(it, gid, mode)
                 : type == MSG_GLOCK_REVOKE ? revoke_change(it, gid, mode)
                                            : cancel_revoke_change(it, gid, mode);
    if (!serve) return;
    XList woken;
    xlist_init(&woken);
    wakeup_gwaiters(it, &woken);
    post_woken(&woken);  // the woken threads take no partition mutex on their way out
}

// Runs a master routine on gid for this node directly (this node is the master; the
// caller holds the entry's partition mutex): under glock_tab_spin, then applies what it
// sent back to this node.
template <class Routine>
void run_direct(uint64_t gid, Routine routine) {
    GlockDirect d;
    d.gid = gid;
    d.prev = glock_direct;
    glock_direct = &d;
    struct Restore {
        GlockDirect* prev;
        ~Restore() { glock_direct = prev; }
    } r{d.prev};
    {
        MutexGuard g(&glock_tab_spin);
        routine();
    }
    glock_direct = d.prev;  // what applying sends runs (and is applied) on its own
    for (int i = 0; i < d.n; i++) apply_self_msg(gid, d.pending[i].type, d.pending[i].mode);
}

void run_on_master(void (*fn)(uint16_t, uint64_t, int), uint64_t gid, int mode) {
    run_direct(gid, [&] { fn(uint16_t(my_node_id), gid, mode); });
}

void send_to_master(uint8_t type, uint64_t gid, int mode) {
    uint8_t m[GLOCK_MSG_SIZE];
    glock_put_msg(m, type, gid, mode);
    glock_net_ops->post(glock_master_node(), m, GLOCK_MSG_SIZE);
}

// The node asks for mode (the first waiter's, or the caller's on the master node): gives
// back the unheld node-level modes that conflict with it, then sends one request unless
// one is out, a local grant conflicts, or a conflicting request is out.
void ask_node_mode(LockItem* it, int mode) {
    if (it->node_modes & mbit(mode)) return;
    if (it->node_modes) revert_conflict_glocks(it, mode);
    if (it->req_modes & mbit(mode)) return;
    if (!locally_compatible(it, mode)) return;
    for (int n = 1; n <= 5; n++)
        if ((it->req_modes & mbit(n)) && !lock_compatible(n, mode)) return;
    // The bit goes on first: on the master node the grant comes back inside the call.
    it->req_modes |= mbit(mode);
    try {
        request_glock(it->res_id, mode);
    } catch (OMEx&) {
        it->req_modes &= uint16_t(~mbit(mode));
        throw;
    }
}

// Returns mode to the master when the node holds it and no local owner does.
void return_if_unheld(LockItem* it, int mode) {
    if ((it->node_modes & mbit(mode)) && it->granted[mode - 1] == 0) {
        it->node_modes &= uint16_t(~mbit(mode));
        revert_glock(it->res_id, mode);
    }
}

}  // namespace

thread_local GlockDirect* glock_direct = nullptr;

void glock_put_msg(uint8_t* m, uint8_t type, uint64_t gid, int mode) {
    memset(m, 0, GLOCK_MSG_SIZE);
    m[2] = type;
    put_u16le(m + 6, uint16_t(my_node_id));
    put_u32le(m + 16, GLOCK_MSG_SIZE);
    put_u64le(m + 24, gid);
    put_u32le(m + 32, uint32_t(mode));
    if (type == MSG_GLOCK_GRANT) put_u32le(m + 36, 1);
}

uint16_t glock_master_node() { return uint16_t(group_acting_master(1)); }

uint16_t glock_backup_node() {
    int b = mirror_nid;
    if (b <= 0 || b > CLU_MAX_NODES || b == my_node_id || clu_nodes[b].state != NODE_STATE_ALIVE) return 0;
    return uint16_t(b);
}

// Send a request (24), return (29) or cancel (25) to the master, or run it on the table
// directly when this node is the master (partition mutex held by the caller).
static void request_glock(uint64_t gid, int mode) {
    if (glock_master_node() == uint16_t(my_node_id)) run_on_master(sys_glock_i, gid, mode);
    else send_to_master(MSG_GLOCK_REQ, gid, mode);
}

static void revert_glock(uint64_t gid, int mode) {
    if (mode == LOCK_NONE) return;
    if (glock_master_node() == uint16_t(my_node_id)) run_on_master(sys_gunlock_i, gid, mode);
    else send_to_master(MSG_GLOCK_RETURN, gid, mode);
}

static void cancel_glock(uint64_t gid, int mode) {
    if (glock_master_node() == uint16_t(my_node_id)) run_on_master(sys_cancel_glock_i, gid, mode);
    else send_to_master(MSG_GLOCK_CANCEL, gid, mode);
}

void cancel_glock_req(LockItem* it, Thd* thd) {
    if (it->waiters.first() != &thd->wait_link) return;
    int mode = thd->wait_mode;
    if (mode < 1 || mode > 5 || !(it->req_modes & mbit(mode))) return;
    it->req_modes &= uint16_t(~mbit(mode));
    cancel_glock(it->res_id, mode);
}

static void revert_conflict_glocks(LockItem* it, int mode) {
    for (int n = 1; n <= 5; n++)
        if ((it->node_modes & mbit(n)) && it->granted[n - 1] == 0 && !lock_compatible(n, mode)) {
            it->node_modes &= uint16_t(~mbit(n));
            revert_glock(it->res_id, n);
        }
}

static void revert_all_glocks(LockItem* it) {
    // On the master node a cancel can serve another request of this node at once, which
    // comes back as a node-level grant: repeat until nothing is held or asked for.
    for (int round = 0; round < 8 && (it->req_modes || it->node_modes); round++) {
        for (int n = 1; n <= 5; n++)
            if (it->req_modes & mbit(n)) {
                it->req_modes &= uint16_t(~mbit(n));
                cancel_glock(it->res_id, n);
            }
        for (int n = 1; n <= 5; n++)
            if (it->node_modes & mbit(n)) {
                it->node_modes &= uint16_t(~mbit(n));
                revert_glock(it->res_id, n);
            }
    }
    it->req_modes = it->node_modes = it->revoke_modes = 0;
}

bool glock_wait_needs_master(const LockItem* it, int mode) {
    return it->revoke_modes || mode < 1 || mode > 5 || !(it->node_modes & mbit(mode));
}

void glock_on_node_silent(uint16_t node) {
    if (node == uint16_t(my_node_id) || node != glock_master_node()) return;
    std::vector<int> waiting;
    {
        MutexGuard q(&wait_que_lock);
        for (XListLink* l = lock_wait_list.first(); l != &lock_wait_list; l = l->next) {
            Thd* t = static_cast<ThdLink*>(l)->thd;
            if (__atomic_load_n(&t->wait_res, __ATOMIC_RELAXED) & LOCK_GLOBAL_BIT) waiting.push_back(t->tid);
        }
    }
    // Each is checked again under its entry's mutex: a wait that a local release serves stays.
    for (int tid : waiting) abort_lock_waiter(tid, KILL_MASTER_SILENT);
}

void request_node_glocks(LockItem* it) {
    if (xlist_empty(&it->waiters)) return;
    Thd* t = static_cast<ThdLink*>(it->waiters.first())->thd;
    if (t->wait_mode < 1 || t->wait_mode > 5) return;
    ask_node_mode(it, t->wait_mode);
}

void wakeup_gwaiters(LockItem* it, XList* woken) {
    for (;;) {
        // Revokes first: a mode another node waits for is given up once no local grant
        // conflicts with it; until then nobody here is served.
        for (bool cleared = true; cleared;) {
            cleared = false;
            for (int m = 1; m <= 5; m++)
                if ((it->revoke_modes & mbit(m)) && locally_compatible(it, m)) {
                    if (it->node_modes) revert_conflict_glocks(it, m);
                    it->revoke_modes &= uint16_t(~mbit(m));
                    cleared = true;
                }
        }
        if (it->revoke_modes) return;
        if (xlist_empty(&it->waiters)) break;
        Thd* t = static_cast<ThdLink*>(it->waiters.first())->thd;
        int m = t->wait_mode;
        if (m < 1 || m > 5 || !(it->node_modes & mbit(m)) || !locally_compatible(it, m)) break;
        grant_queued(it, t, woken);
    }
    request_node_glocks(it);
}

int glock(uint64_t id, int mode, int timeout_ms) {
    if (mode == LOCK_NONE) return LOCK_GRANTED;
    Thd* thd = _curr_thd;
    TransCtl* trans = lock_caller_trans(thd);
    if (timeout_ms >= 0 && timeout_ms < 10) timeout_ms = 10;  // a global lock always waits a little
    uint64_t gid = id | LOCK_GLOBAL_BIT;
    LockOwner* owner = trans_get_owner(gid);
    if (owner && lock_ge_tab[owner->mode * 6 + mode]) return LOCK_HELD;
    int bucket = lock_bucket(gid);
    MutexGuard g(lock_part_mutex(lock_partition(bucket)));
    LockItem* it = take_lock_item(bucket, gid);
    // On the master node a free request is answered inside the call, so the thread need
    // not queue for what it can have at once.
    if (!owner && !it->revoke_modes && xlist_empty(&it->waiters) && !(it->node_modes & mbit(mode)) &&
        locally_compatible(it, mode) && glock_master_node() == uint16_t(my_node_id)) {
        try {
            ask_node_mode(it, mode);
        } catch (OMEx&) {
            drop_lock_item_if_unused(it);
            throw;
        }
    }
    // Cut off from the master, a mode it would have to grant never comes: refused at once
    // (the node's own grants and cached modes still serve, as below).
    auto refuse_if_master_silent = [&](int wanted) {
        const uint16_t master = glock_master_node();
        if (master == uint16_t(my_node_id) || !clu_node_silent(master) || !glock_wait_needs_master(it, wanted)) return;
        drop_lock_item_if_unused(it);
        om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    };
    if (!it->revoke_modes && (it->node_modes & mbit(mode))) {
        if (xlist_empty(&it->owners)) {
            grant_new(it, trans, mode);
            return LOCK_GRANTED;
        }
        if (owner) {
            int nm = lock_merge_tab[(owner->mode - 1) * 5 + (mode - 1)];
            bool alone = it->owners.first() == &owner->item_link && it->owners.last() == &owner->item_link;
            if ((it->node_modes & mbit(nm)) && (alone || compatible_with_grants(it, nm))) {
                count_grant(it, owner->mode, -1);
                count_grant(it, nm, 1);
                owner->mode = nm;
                return LOCK_HELD;
            }
            refuse_if_master_silent(nm);
            return convert_after_wait(thd, g, it, owner, nm, timeout_ms, WS_GLOCK);
        }
        if (xlist_empty(&it->waiters) && compatible_with_grants(it, mode)) {
            grant_new(it, trans, mode);
            return LOCK_GRANTED;
        }
        return queue_and_wait(thd, g, it, gid, mode, nullptr, timeout_ms, WS_GLOCK) ? LOCK_WAITED : LOCK_NOT_GRANTED;
    }
    // A revoke is pending or the node lacks the mode: everybody waits.
    const int wanted = owner ? lock_merge_tab[(owner->mode - 1) * 5 + (mode - 1)] : mode;
    refuse_if_master_silent(wanted);
    if (owner) return convert_after_wait(thd, g, it, owner, wanted, timeout_ms, WS_GLOCK);
    return queue_and_wait(thd, g, it, gid, mode, nullptr, timeout_ms, WS_GLOCK) ? LOCK_WAITED : LOCK_NOT_GRANTED;
}

void gunlock(uint64_t id, int mode) {
    uint64_t gid = id | LOCK_GLOBAL_BIT;
    LockOwner* o = mode == LOCK_NONE ? nullptr : trans_remove_owner(gid);
    if (!o) {
        reg_sys_trace("UNGLK", "not owned(id=%ld type=%d)", long(gid), mode);
        return;
    }
    gunlock(o);
}

void gunlock(LockOwner* owner) {
    LockItem* it = owner->item;
    MutexGuard g(lock_part_mutex(lock_partition(lock_bucket(it->res_id))));
    if (owner->mode >= 1 && owner->mode <= 5) count_grant(it, owner->mode, -1);
    xlist_remove(&owner->item_link);
    free_lock_owner(owner);
    XList woken;
    xlist_init(&woken);
    wakeup_gwaiters(it, &woken);
    // X and SIX are not kept at node level once no transaction here holds them.
    return_if_unheld(it, LOCK_X);
    return_if_unheld(it, LOCK_SIX);
    if (xlist_empty(&it->owners) && xlist_empty(&it->waiters) && !it->node_modes) {
        revert_all_glocks(it);
        xlist_remove(&it->hash_link);
        free_lock_item(it);
    }
    g.unlock();
    post_woken(&woken);
}

// --- a dead root's grant taken over by its part in doubt

namespace {

// sys_inherit_glock_i for this node on its own table (this node is the master).
bool inherit_on_master(uint64_t gid, uint16_t dead, int mode) {
    bool ok = false;
    run_direct(gid, [&] { ok = sys_inherit_glock_i(uint16_t(my_node_id), dead, gid, mode); });
    return ok;
}

bool node_covers(const LockItem* it, int mode) {
    for (int m = 1; m <= 5; m++)
        if ((it->node_modes & mbit(m)) && lock_ge_tab[m * 6 + mode]) return true;
    return false;
}

}  // namespace

bool inherit_glock(TransCtl* part, uint64_t gid, uint16_t dead) {
    const int mode = LOCK_IX;
    const int bucket = lock_bucket(gid);
    bool remote = false, set_req = false;
    {
        MutexGuard g(lock_part_mutex(lock_partition(bucket)));
        {
            MutexGuard op(trans_op_mutex(part));
            if (trans_find_owner_locked(part, gid)) return true;
        }
        LockItem* it = take_lock_item(bucket, gid);
        // The part holds its rows already: its grant goes past the queue and a pending
        // revoke, which then waits for it as for the root's.
        grant_new(it, part, mode);
        if (node_covers(it, mode)) return true;  // the master counts this node already
        if (glock_master_node() == uint16_t(my_node_id)) {
            if (inherit_on_master(gid, dead, mode)) return true;
        } else {
            // Local requests meanwhile wait for the grant that the answer promises.
            remote = true;
            set_req = !(it->req_modes & mbit(mode));
            it->req_modes |= mbit(mode);
        }
    }
    bool ok = false;
    if (remote) {
        try {
            ok = glock_net_ops->inherit && glock_net_ops->inherit(glock_master_node(), dead, gid, mode);
        } catch (OMEx& e) {
            reg_sys_trace("GLOCK", "inheriting %lx from node %d failed: error %d/%d", (unsigned long)gid, int(dead),
                          int(e.level), int(e.number));
            clear_error_slot();
        }
        if (ok) return true;
    }
    // Not inherited: the part keeps no grant the master does not know of.
    MutexGuard g(lock_part_mutex(lock_partition(bucket)));
    LockItem* it = find_lock_item(bucket, gid);
    LockOwner* o = nullptr;
    {
        MutexGuard op(trans_op_mutex(part));
        o = trans_find_owner_locked(part, gid);
        if (o) trans_unlink_owner_locked(part, o);
    }
    if (o) {
        count_grant(it, o->mode, -1);
        xlist_remove(&o->item_link);
        free_lock_owner(o);
    }
    if (set_req && !(it->node_modes & mbit(mode))) it->req_modes &= uint16_t(~mbit(mode));
    XList woken;
    xlist_init(&woken);
    wakeup_gwaiters(it, &woken);
    drop_lock_item_if_unused(it);
    g.unlock();
    post_woken(&woken);
    reg_sys_trace("GLOCK", "lock %lx of a part of node %d's transaction not inherited", (unsigned long)gid, int(dead));
    return false;
}

// --- handlers of the master's messages (the lock-message thread)

namespace {

// Runs change on gid's entry under its partition mutex, then serves the entry when it
// says so; a missing entry is handed to change as null.
void on_entry(uint64_t gid, bool (*change)(LockItem*, uint64_t, int), int mode) {
    int b = lock_bucket(gid);
    MutexGuard g(lock_part_mutex(lock_partition(b)));
    LockItem* it = find_lock_item(b, gid);
    if (!change(it, gid, mode)) return;
    XList woken;
    xlist_init(&woken);
    wakeup_gwaiters(it, &woken);
    g.unlock();
    post_woken(&woken);
}

bool grant_change(LockItem* it, uint64_t gid, int mode) {
    if (!it) {
        // its waiters left meanwhile: the mode goes back at once
        revert_glock(gid, mode);
        return false;
    }
    it->node_modes |= mbit(mode);
    it->req_modes &= uint16_t(~mbit(mode));
    return true;
}

bool revoke_change(LockItem* it, uint64_t, int mode) {
    // a missing entry already sent its last return
    if (!it || (it->revoke_modes & mbit(mode))) return false;
    it->revoke_modes |= mbit(mode);
    return true;
}

bool cancel_revoke_change(LockItem* it, uint64_t, int mode) {
    if (!it || !(it->revoke_modes & mbit(mode))) return false;
    it->revoke_modes &= uint16_t(~mbit(mode));
    return true;
}

}  // namespace

void on_grant_glock(uint64_t gid, int mode) { on_entry(gid, grant_change, mode); }
void on_revoke_glock(uint64_t gid, int mode) { on_entry(gid, revoke_change, mode); }
void on_cancel_revoke_glock(uint64_t gid, int mode) { on_entry(gid, cancel_revoke_change, mode); }

// --- node death (step 12)

void lock_on_node_dead(uint16_t) {
    // The master may have changed: it learns every node-level grant again, and every
    // request still out (the old master's queue died with it).
    for (int b = 0; b < lock_tab_size; b++) {
        MutexGuard g(lock_part_mutex(lock_partition(b)));
        XList* head = &lock_table[b];
        for (XListLink* l = head->first(); l != head; l = l->next) {
            LockItem* it = item_of_hash_link(l);
            if (!(it->res_id & LOCK_GLOBAL_BIT) || !(it->node_modes | it->req_modes)) continue;
            uint16_t held = it->node_modes, asked = it->req_modes;
            try {
                for (int m = 1; m <= 5; m++)
                    if ((held | asked) & mbit(m)) request_glock(it->res_id, m);
            } catch (OMEx& e) {
                reg_sys_trace("GLOCK", "re-request of %ld failed: error %d/%d", long(it->res_id), int(e.level),
                              int(e.number));
                clear_error_slot();
            }
        }
    }
    MutexGuard q(&wait_que_lock);
    for (XListLink* l = lock_wait_list.first(); l != &lock_wait_list; l = l->next) {
        Thd* t = static_cast<ThdLink*>(l)->thd;
        if (!__atomic_load_n(&t->in_gdl_check, __ATOMIC_RELAXED)) continue;
        try {
            if (__atomic_load_n(&t->wait_res, __ATOMIC_RELAXED)) {
                request_gdl_check(t);  // the deadlock master may have changed
            } else {
                cancel_gdl_check(t->tid);
                __atomic_store_n(&t->in_gdl_check, uint8_t(0), __ATOMIC_RELAXED);
            }
        } catch (OMEx&) {
            clear_error_slot();
        }
    }
}
