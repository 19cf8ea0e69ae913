// lock_ops.cpp: taking, converting, lowering and releasing locks, waiting for a lock to
// go away, and serving an entry's queue strictly in order. The grants of one entry are
// always pairwise compatible (README L1): a conversion's conflict check runs before its
// old grant is set aside and the queue woken.
#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock_int.h"
#include "txn/trans.h"

bool compatible_with_grants(const LockItem* it, int mode) {
    for (int k = 0; k < 5; k++)
        if (it->granted[k] && !lock_compatible(k + 1, mode)) return false;
    return true;
}

void count_grant(LockItem* it, int mode, int delta) {
    it->granted[mode - 1] = int16_t(it->granted[mode - 1] + delta);
    std::atomic<int64_t>& n = lock_parts[it->part].granted_n[mode - 1];
    n.store(n.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);  // under the partition mutex
}

// Grants mode to trans at once: counts, a new owner in both lists.
void grant_new(LockItem* it, TransCtl* trans, int mode) {
    count_grant(it, mode, 1);
    LockOwner* o = make_lock_owner(trans, it, mode);
    xlist_append(&it->owners, &o->item_link);
    link_owner_to_trans(o);
}

// The end of a wait that was reported to the deadlock checker cancels the report; the
// mark is read and cleared under the entry's partition mutex (DESIGN-locks.md "Deadlocks").
static void end_gdl_check(Thd* t) {
    if (__atomic_load_n(&t->in_gdl_check, __ATOMIC_RELAXED)) {
        cancel_gdl_check(t->tid);
        __atomic_store_n(&t->in_gdl_check, uint8_t(0), __ATOMIC_RELAXED);
    }
}

// The kill flag on entry: 101 raises ERR_ABORT at level 4, other values are dropped.
static void check_kill_on_entry(Thd* thd) {
    int k = thd->kill_flag;
    if (!k) return;
    thd->kill_flag = 0;
    if (k == 101) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
}

// After a wait: 102 raises ERR_DEADLOCK at level 5, 101 raises ERR_ABORT at level 4, 103 (the lock master out of reach)
// 1125: at level 3, or 4 for a conversion, whose earlier grant went with its wait (the
// transaction cannot go on as if it still held it).
static void check_kill_after_wait(Thd* thd, bool conversion) {
    int k = thd->kill_flag;
    if (!k) return;
    thd->kill_flag = 0;
    if (k == KILL_DEADLOCK_VICTIM) om_raise2(ERR_LVL_DLOCK, ERR_DEADLOCK);
    if (k == KILL_BY_ADMIN) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
    if (k == KILL_MASTER_SILENT) om_raise2(conversion ? ERR_LVL_ABORT : ERR_LVL_ERROR, ERR_NODE_FAILED);
}

namespace {

void sem_wait_all(sem_t* s) {
    while (sem_wait(s) != 0 && errno == EINTR) {}
}

// Waits for thd, already queued on it under the held mutex g. Returns true when served,
// false when its time-out removed it from the queue (a conversion's grant is then lost).
bool wait_queued(Thd* thd, MutexGuard& g, LockItem* it, int timeout_ms) {
    g.unlock();
    join_lock_wait_queue(thd);
    if (timeout_ms < 0) {
        {
            TaskLockWait counted;
            sem_wait_all(&thd->sem);
        }
        leave_lock_wait_queue(thd);
        return true;
    }
    timespec dl;
    wall_time(&dl);
    dl.tv_sec += timeout_ms / 1000;
    dl.tv_nsec += long(timeout_ms % 1000) * 1000000L;
    if (dl.tv_nsec >= 1000000000L) {
        dl.tv_sec += 1;
        dl.tv_nsec -= 1000000000L;
    }
    {
        TaskLockWait counted;
        while (sem_timedwait(&thd->sem, &dl) != 0 && errno == EINTR) {}
    }
    g.relock();
    bool served = thd->wait_item == nullptr;
    XList woken;
    xlist_init(&woken);
    if (!served) {
        if (it->res_id & LOCK_GLOBAL_BIT) cancel_glock_req(it, thd);
        xlist_remove(&thd->wait_link);
        serve_waiters(it, &woken);  // its leaving may let those behind it in
        if (thd->wait_owner) {
            free_lock_owner(thd->wait_owner);
            thd->wait_owner = nullptr;
        }
        end_gdl_check(thd);
        __atomic_store_n(&thd->wait_res, uint64_t(0), __ATOMIC_RELAXED);
        thd->wait_item = nullptr;
        thd->wait_mode = 0;
        thd->wait_state = WS_RUNNING;
        drop_lock_item_if_unused(it);
    }
    g.unlock();
    post_woken(&woken);
    leave_lock_wait_queue(thd);
    // a post that raced the time-out must not wake a later wait
    while (sem_trywait(&thd->sem) == 0) {}
    return served;
}

}  // namespace

bool queue_and_wait(Thd* thd, MutexGuard& g, LockItem* it, uint64_t id, int mode, LockOwner* owner, int timeout_ms,
                    int16_t state) {
    thd->kill_flag = 0;
    __atomic_store_n(&thd->in_gdl_check, uint8_t(0), __ATOMIC_RELAXED);
    add_lock_waiter(it, thd, mode, owner);
    __atomic_store_n(&thd->wait_res, id, __ATOMIC_RELAXED);
    thd->wait_state = int16_t(timeout_ms < 0 ? state : state + 1);
    if ((id & LOCK_GLOBAL_BIT) && it->waiters.first() == &thd->wait_link && !it->revoke_modes) {
        try {
            request_node_glocks(it);
        } catch (OMEx&) {
            // the master cannot be asked: the thread leaves the queue it cannot be served from
            xlist_remove(&thd->wait_link);
            __atomic_store_n(&thd->wait_res, uint64_t(0), __ATOMIC_RELAXED);
            thd->wait_item = nullptr;
            thd->wait_mode = 0;
            if (thd->wait_owner) free_lock_owner(thd->wait_owner);  // a conversion's grant is lost
            thd->wait_owner = nullptr;
            thd->wait_state = WS_RUNNING;
            drop_lock_item_if_unused(it);
            throw;
        }
    }
    bool served = wait_queued(thd, g, it, timeout_ms);
    check_kill_after_wait(thd, owner != nullptr);
    return served;
}

void drop_lock_item_if_unused(LockItem* it) {
    // a global entry stays while the node holds or asks for node-level modes
    if (xlist_empty(&it->owners) && xlist_empty(&it->waiters) && !it->node_modes && !it->req_modes) {
        xlist_remove(&it->hash_link);
        free_lock_item(it);
    }
}

void grant_queued(LockItem* it, Thd* t, XList* woken) {
    xlist_remove(&t->wait_link);
    int16_t st = t->wait_state;
    if (st == WS_LOCK || st == WS_LOCK_TIMED || st == WS_GLOCK || st == WS_GLOCK_TIMED) {
        count_grant(it, t->wait_mode, 1);
        LockOwner* o = t->wait_owner;
        if (o) {
            t->wait_owner = nullptr;
            o->mode = t->wait_mode;
        } else {
            o = make_lock_owner(t->trans, it, t->wait_mode);
        }
        xlist_append(&it->owners, &o->item_link);
        link_owner_to_trans(o);
    }
    t->wait_item = nullptr;
    t->wait_mode = 0;
    // wait_res is cleared here, under the mutex, for every waiter: the deadlock
    // checker reads it while the thread is still in the node's wait list
    __atomic_store_n(&t->wait_res, uint64_t(0), __ATOMIC_RELAXED);
    end_gdl_check(t);
    bool untimed = st == WS_LOCK || st == WS_UNLOCK || st == WS_GLOCK;
    t->wait_state = WS_RUNNING;
    if (untimed) xlist_append(woken, &t->wait_link);
    else sem_post(&t->sem);
}

// A brief request served in its turn is woken to try again with the lock left free
// (lock_brief): a lock handed to a sleeping thread stays taken until the kernel runs it,
// and on a hot lock every release then costs a wake-up while the running threads queue
// behind it. Its report to the deadlock checker ends with the wait, as at a grant.
static void wake_to_retry(Thd* t, XList* woken) {
    xlist_remove(&t->wait_link);
    t->wait_item = nullptr;
    t->wait_mode = 0;
    __atomic_store_n(&t->wait_res, uint64_t(0), __ATOMIC_RELAXED);
    end_gdl_check(t);
    t->wait_retry = uint8_t(t->wait_retry | RETRY_WOKEN);
    t->wait_state = WS_RUNNING;
    xlist_append(woken, &t->wait_link);  // brief requests wait without a time-out
}

// Serves the queue of item in order (caller holds the partition mutex); threads without
// a time-out are gathered in woken and posted by post_woken after the mutex is released.
// Those woken to try again count as holders of their mode for the rest of the pass, so
// nobody behind them is granted what they may yet take.
static void wakeup_lwaiters(LockItem* it, XList* woken) {
    int retry_modes[5] = {};
    while (!xlist_empty(&it->waiters)) {
        Thd* t = static_cast<ThdLink*>(it->waiters.first())->thd;
        if (!compatible_with_grants(it, t->wait_mode)) break;  // strict queue order
        bool fits = true;
        for (int k = 0; k < 5 && fits; k++)
            if (retry_modes[k] && !lock_compatible(k + 1, t->wait_mode)) fits = false;
        if (!fits) break;
        // only a free entry is left to a race: a brief request compatible with grants
        // that remain is granted now, or it would wait out a hold it could share
        if ((t->wait_retry & RETRY_MAY) && t->wait_state == WS_LOCK && xlist_empty(&it->owners)) {
            retry_modes[t->wait_mode - 1]++;
            wake_to_retry(t, woken);
            continue;
        }
        grant_queued(it, t, woken);
    }
}

void serve_waiters(LockItem* it, XList* woken) {
    if (it->res_id & LOCK_GLOBAL_BIT) wakeup_gwaiters(it, woken);
    else wakeup_lwaiters(it, woken);
}

void post_woken(XList* woken) {
    while (!xlist_empty(woken)) {
        Thd* t = static_cast<ThdLink*>(woken->first())->thd;
        xlist_remove(&t->wait_link);
        sem_post(&t->sem);  // its wait fields were settled under the partition mutex
    }
}

TransCtl* lock_caller_trans(Thd* thd) {
    check_kill_on_entry(thd);
    if (!thd->trans) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return thd->trans;
}

LockItem* take_lock_item(int bucket, uint64_t id) {
    if (g_enable_monitor & 8) lock_req_n.fetch_add(1, std::memory_order_relaxed);
    LockItem* it = find_lock_item(bucket, id);
    return it ? it : make_lock_item(bucket, id);
}

int lock(uint64_t id, int mode, int timeout_ms) {
    if (mode == LOCK_NONE) return LOCK_GRANTED;
    Thd* thd = _curr_thd;
    TransCtl* trans = lock_caller_trans(thd);
    LockOwner* owner = trans_get_owner(id);
    if (owner && lock_ge_tab[owner->mode * 6 + mode]) return LOCK_HELD;
    int bucket = lock_bucket(id);
    MutexGuard g(lock_part_mutex(lock_partition(bucket)));
    LockItem* it = take_lock_item(bucket, id);
    if (xlist_empty(&it->owners)) {
        grant_new(it, trans, mode);
        return LOCK_GRANTED;
    }
    if (owner) {
        int nm = lock_merge_tab[(owner->mode - 1) * 5 + (mode - 1)];
        bool alone = it->owners.first() == &owner->item_link && it->owners.last() == &owner->item_link;
        if (alone || compatible_with_grants(it, nm)) {
            count_grant(it, owner->mode, -1);
            count_grant(it, nm, 1);
            owner->mode = nm;
            return LOCK_HELD;
        }
        if (timeout_ms == 0) return LOCK_NOT_GRANTED;
        // A queued request that conflicts with the mode asked for refuses the conversion
        // before anything changes, so the grant stays and nobody is woken beside it.
        for (XListLink* l = it->waiters.first(); l != &it->waiters; l = l->next) {
            Thd* w = static_cast<ThdLink*>(l)->thd;
            if (!lock_compatible(w->wait_mode, mode)) om_raise2(ERR_LVL_ERROR, ERR_LOCK_TIMEOUT);
        }
        return convert_after_wait(thd, g, it, owner, nm, timeout_ms, WS_LOCK);
    }
    if (xlist_empty(&it->waiters) && compatible_with_grants(it, mode)) {
        grant_new(it, trans, mode);
        return LOCK_GRANTED;
    }
    if (timeout_ms == 0) return LOCK_NOT_GRANTED;
    return queue_and_wait(thd, g, it, id, mode, nullptr, timeout_ms, WS_LOCK) ? LOCK_WAITED : LOCK_NOT_GRANTED;
}

namespace {
// Clears the caller's retry state however lock_brief ends.
struct RetryReset {
    Thd* thd;
    ~RetryReset() { thd->wait_retry = 0; }
};
}  // namespace

// After a release: serves the entry's queue, drops the entry when nobody uses it, and
// posts the woken threads once the partition mutex g is released.
static void serve_released(MutexGuard& g, LockItem* it) {
    XList woken;
    xlist_init(&woken);
    wakeup_lwaiters(it, &woken);
    drop_lock_item_if_unused(it);
    g.unlock();
    post_woken(&woken);
}

// A thread woken to try again that leaves without trying (a kill) serves the queue in its
// stead: those behind it were kept out for it, and no release may come to let them in.
static void pass_on_retry(uint64_t id) {
    int bucket = lock_bucket(id);
    MutexGuard g(lock_part_mutex(lock_partition(bucket)));
    LockItem* it = find_lock_item(bucket, id);
    if (!it) return;
    serve_released(g, it);
}

static int lock_brief_tries(Thd* thd, uint64_t id, int mode) {
    for (int tries = 0;; tries++) {
        // every try honours a kill, as a wait's end does: a kill made while the thread
        // ran between its wake-up and this try finds no wait to end
        TransCtl* trans = lock_caller_trans(thd);
        if (trans_get_owner(id)) {
            if (thd->wait_retry & RETRY_WOKEN) pass_on_retry(id);
            thd->wait_retry = 0;
            return lock(id, mode, -1);  // held or a conversion: the strict road
        }
        int bucket = lock_bucket(id);
        MutexGuard g(lock_part_mutex(lock_partition(bucket)));
        LockItem* it = take_lock_item(bucket, id);
        // a free entry is taken even with threads queued: those woken to try again
        // compete with the running threads, those handed it are owners already
        if (xlist_empty(&it->owners) || (xlist_empty(&it->waiters) && compatible_with_grants(it, mode))) {
            grant_new(it, trans, mode);
            return tries ? LOCK_WAITED : LOCK_GRANTED;
        }
        thd->wait_retry = uint8_t((tries < LOCK_RETRIES ? RETRY_MAY : 0) | (tries ? RETRY_FRONT : 0));
        queue_and_wait(thd, g, it, id, mode, nullptr, -1, WS_LOCK);
        if (!(thd->wait_retry & RETRY_WOKEN)) return LOCK_WAITED;  // handed the lock
    }
}

int lock_brief(uint64_t id, int mode) {
    if (mode == LOCK_NONE || (id & LOCK_GLOBAL_BIT)) return lock(id, mode, -1);
    Thd* thd = _curr_thd;
    RetryReset reset{thd};
    try {
        return lock_brief_tries(thd, id, mode);
    } catch (...) {
        if (thd->wait_retry & RETRY_WOKEN) pass_on_retry(id);
        throw;
    }
}

int convert_after_wait(Thd* thd, MutexGuard& g, LockItem* it, LockOwner* owner, int nm, int timeout_ms, int16_t state) {
    // Set the grant aside and let in whoever it kept out; the conversion waits first in
    // the queue for the merged mode.
    count_grant(it, owner->mode, -1);
    xlist_remove(&owner->item_link);
    unlink_owner_from_trans(owner);
    XList woken;
    xlist_init(&woken);
    serve_waiters(it, &woken);
    post_woken(&woken);
    if (!queue_and_wait(thd, g, it, it->res_id, nm, owner, timeout_ms, state)) om_raise2(ERR_LVL_DLOCK, ERR_LOCK_TIMEOUT);
    return LOCK_CONV_WAITED;
}

void unlock(LockOwner* owner) {
    LockItem* it = owner->item;
    if (it->res_id & LOCK_GLOBAL_BIT) {
        gunlock(owner);
        return;
    }
    MutexGuard g(lock_part_mutex(lock_partition(lock_bucket(it->res_id))));
    count_grant(it, owner->mode, -1);
    xlist_remove(&owner->item_link);
    free_lock_owner(owner);
    serve_released(g, it);
}

void unlock(uint64_t id, int mode) {
    if (id & LOCK_GLOBAL_BIT) {
        gunlock(id, mode);
        return;
    }
    if (mode == LOCK_NONE) return;
    if (LockOwner* o = trans_remove_owner(id)) unlock(o);
}

void degrade_lock(uint64_t id, int mode) {
    LockOwner* o = trans_get_owner(id);
    // Without a grant there is nothing to lower; a mode the grant does not cover would
    // raise it past what the queue was checked against, so it changes nothing either.
    if (!o || mode == LOCK_NONE || mode == o->mode || !lock_ge_tab[o->mode * 6 + mode]) return;
    LockItem* it = o->item;
    MutexGuard g(lock_part_mutex(lock_partition(lock_bucket(it->res_id))));
    count_grant(it, o->mode, -1);
    count_grant(it, mode, 1);
    o->mode = mode;
    XList woken;
    xlist_init(&woken);
    if (!xlist_empty(&it->waiters) || it->revoke_modes) serve_waiters(it, &woken);
    g.unlock();
    post_woken(&woken);
}

int wait_unlock(uint64_t id, int timeout_ms) {
    Thd* thd = _curr_thd;
    check_kill_on_entry(thd);
    int bucket = lock_bucket(id);
    MutexGuard g(lock_part_mutex(lock_partition(bucket)));
    LockItem* it = find_lock_item(bucket, id);
    if (!it || xlist_empty(&it->owners)) return 1;
    TransCtl* first = owner_of_item_link(it->owners.first())->trans;
    for (TransCtl* t = thd->trans; t; t = t->outer)
        if (t == first) return 1;
    if (timeout_ms == 0) return 0;
    return queue_and_wait(thd, g, it, id, LOCK_X, nullptr, timeout_ms, WS_UNLOCK) ? -1 : 0;
}
