// lock_int.h: what the lock files of this folder share: the partitions' spare lists,
// the bucket array, the record helpers and the queue helpers. Other folders use lock.h.
#pragma once
#include <pthread.h>
#include <stddef.h>

#include <atomic>

#include "txn/lock/lock.h"
#include "txn/lock/lock_owner.h"

// Spare records of one partition, each list under its own mutex.
struct alignas(64) LockPart {
    pthread_mutex_t free_lock_spin;
    LockItem* free_items;  // through hash_link.next
    int free_lock_num;
    pthread_mutex_t free_owner_spin;
    LockOwner* free_owners;  // through trans
    int free_owner_num;
    // grants per mode in the partition: written under its lock_tab_spin, read unlocked
    std::atomic<int64_t> granted_n[5];
};
extern LockPart lock_parts[256];
extern XList* lock_table;  // lock_tab_size buckets
// The hash of an id before it is reduced to a bucket (the global-lock master's table
// buckets ids the same way).
uint64_t lock_hash(uint64_t id);

inline LockItem* item_of_hash_link(XListLink* l) {
    return reinterpret_cast<LockItem*>(reinterpret_cast<char*>(l) - offsetof(LockItem, hash_link));
}
inline LockOwner* owner_of_item_link(XListLink* l) {
    return reinterpret_cast<LockOwner*>(reinterpret_cast<char*>(l) - offsetof(LockOwner, item_link));
}

// The caller holds the partition mutex of the bucket (items) or of the entry (owners).
LockItem* find_lock_item(int bucket, uint64_t id);
LockItem* make_lock_item(int bucket, uint64_t id);
void free_lock_item(LockItem* item);  // already unlinked from its bucket
// An entry with neither owners nor waiters leaves its bucket and is freed.
void drop_lock_item_if_unused(LockItem* item);
LockOwner* make_lock_owner(TransCtl* trans, LockItem* item, int mode);
void free_lock_owner(LockOwner* owner);
// Thd::wait_retry of a brief request (lock_brief); 0 for every other wait.
enum LockRetry : uint8_t {
    RETRY_MAY = 1,    // a release wakes it to try again rather than granting it
    RETRY_WOKEN = 2,  // it was woken so; the lock was left free
    RETRY_FRONT = 4,  // it queues again where it was: behind the conversions at the head
};
// Queues thd on item asking for mode: a conversion (owner set) at the head, a brief
// request that queues again behind the conversions there, else the tail.
void add_lock_waiter(LockItem* item, Thd* thd, int mode, LockOwner* owner);
// The node's wait list; called with no partition mutex held.
void join_lock_wait_queue(Thd* thd);
void leave_lock_wait_queue(Thd* thd);
// An owner into (out of) its transaction's owned_locks, under the transaction's op lock.
void link_owner_to_trans(LockOwner* owner);
void unlink_owner_from_trans(LockOwner* owner);
// The same with the op lock held by the caller: trans_link_owner_locked and the others of
// lock_owner.h.
void post_woken(XList* woken);
// Serves item's queue by its kind: the global rules for an id with bit 59, else local.
void serve_waiters(LockItem* item, XList* woken);

// --- shared by lock and glock (lock_ops.cpp); the caller holds the entry's partition
// Wait states of a thread queued on an entry: the untimed state, the timed one after it.
enum WaitState : int16_t {
    WS_RUNNING = 1,
    WS_GLOCK = 4,
    WS_GLOCK_TIMED = 5,
    WS_LOCK = 6,
    WS_LOCK_TIMED = 7,
    WS_UNLOCK = 8,
    WS_UNLOCK_TIMED = 9,
};
bool compatible_with_grants(const LockItem* item, int mode);
// Adds delta grants of mode to item and to the partition's counter.
void count_grant(LockItem* item, int mode, int delta);
// Grants mode to trans at once: counts, a new owner in both lists.
void grant_new(LockItem* item, TransCtl* trans, int mode);
// Serves the queued thread t (unlinks it, gives it its grant, wakes it or puts it on woken).
void grant_queued(LockItem* item, Thd* t, XList* woken);
// The caller's transaction after the kill flag's check (a thread without one: 7/internal).
TransCtl* lock_caller_trans(Thd* thd);
// The entry of id in its bucket, made when missing; counts the request for the monitor.
LockItem* take_lock_item(int bucket, uint64_t id);
// Queues thd on item (held under g) asking for mode and waits; state is the untimed wait
// state, the timed one follows it. A global entry asks the master when thd is first.
// Raises for a kill after the wait; returns whether it was served.
class MutexGuard;
bool queue_and_wait(Thd* thd, MutexGuard& g, LockItem* item, uint64_t id, int mode, LockOwner* owner, int timeout_ms,
                    int16_t state);
// A conversion that cannot be made at once: sets the owner's grant aside, serves the
// queue, and waits first in it for nm; 7 once served, ERR_LOCK_TIMEOUT at level 5 when its time-out expires.
int convert_after_wait(Thd* thd, MutexGuard& g, LockItem* item, LockOwner* owner, int nm, int timeout_ms,
                       int16_t state);
