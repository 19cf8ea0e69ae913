// lock_int.h: what the lock files of this folder share: the partitions' spare lists,
// the bucket array, the record helpers and the queue helpers. Other folders use lock.h.
#pragma once
#include <pthread.h>
#include <stddef.h>

#include <atomic>

#include "txn/lock.h"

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

inline LockItem* item_of_hash_link(XListLink* l) {
    return reinterpret_cast<LockItem*>(reinterpret_cast<char*>(l) - offsetof(LockItem, hash_link));
}
inline LockOwner* owner_of_item_link(XListLink* l) {
    return reinterpret_cast<LockOwner*>(reinterpret_cast<char*>(l) - offsetof(LockOwner, item_link));
}
inline LockOwner* owner_of_trans_link(XListLink* l) {
    return reinterpret_cast<LockOwner*>(reinterpret_cast<char*>(l) - offsetof(LockOwner, trans_link));
}

// The caller holds the partition mutex of the bucket (items) or of the entry (owners).
LockItem* find_lock_item(int bucket, uint64_t id);
LockItem* make_lock_item(int bucket, uint64_t id);
void free_lock_item(LockItem* item);  // already unlinked from its bucket
// An entry with neither owners nor waiters leaves its bucket and is freed.
void drop_lock_item_if_unused(LockItem* item);
LockOwner* make_lock_owner(TransCtl* trans, LockItem* item, int mode);
void free_lock_owner(LockOwner* owner);
// Queues thd on item asking for mode: a conversion (owner set) at the head, else the tail.
void add_lock_waiter(LockItem* item, Thd* thd, int mode, LockOwner* owner);
// The node's wait list; called with no partition mutex held.
void join_lock_wait_queue(Thd* thd);
void leave_lock_wait_queue(Thd* thd);
// An owner into (out of) its transaction's owned_locks, under the transaction's op lock.
void link_owner_to_trans(LockOwner* owner);
void unlink_owner_from_trans(LockOwner* owner);
// Serves the queue of item in order (caller holds the partition mutex); threads without
// a time-out are gathered in woken and posted by post_woken after the mutex is released.
void wakeup_lwaiters(LockItem* item, XList* woken);
void post_woken(XList* woken);
