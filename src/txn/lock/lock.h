// lock.h: lock modes and their three tables, resource ids, the node's lock table with
// its entries, owners and queued threads, and the operations that take, convert, lower
// and release locks for the current transaction. Every change to an entry happens under
// its partition mutex; no operation holds two partitions (txn/lock/DESIGN-locks.md "Locks").
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "core/xlist.h"
#include "core/containers/xvector.h"

struct Thd;
struct TransCtl;
struct BinMem;
struct MemCtx;
struct SRow;

// Lock modes (LockT); the buffer latches use 1 and 2 of the same type.
enum LockT : int { LOCK_NONE = 0, LOCK_S = 1, LOCK_X = 2, LOCK_IS = 3, LOCK_IX = 4, LOCK_SIX = 5 };
extern const char* const lockt_names[5];  // "S", "X", "IS", "IX", "SIX" by mode - 1
// [(a - 1) * 5 + (b - 1)]: 1 when a and b may be held at once by different transactions.
extern const uint8_t lock_compatible_tab[25];
// [(held - 1) * 5 + (asked - 1)]: the mode held after asking.
extern const int32_t lock_merge_tab[25];
// [held * 6 + asked]: 1 when held makes asking unnecessary.
extern const uint8_t lock_ge_tab[36];
inline bool lock_compatible(int a, int b) { return lock_compatible_tab[(a - 1) * 5 + (b - 1)] != 0; }

// Resource ids: class in bits 60-63; bit 59 marks the global form (a separate entry).
constexpr uint64_t LOCK_GLOBAL_BIT = 1ull << 59;
constexpr uint64_t LOCK_ID_MASK = (1ull << 60) - 1;
constexpr uint64_t lock_res_id(uint64_t cls, uint64_t low) { return (cls << 60) | (low & LOCK_ID_MASK); }
// The name key of classes 0 and 9 (ASCII letters folded to upper case).
uint32_t lock_name_key(const char* name);
constexpr const char* TABLESPACE_CATALOG_NAME = "$Tablespace_catalog";

struct LockItem {
    uint64_t res_id;      // with bit 59 for a global lock
    XListLink hash_link;  // its bucket (new entries at the tail)
    XList waiters;        // queued threads through Thd::wait_link
    XList owners;         // LockOwner.item_link
    int16_t granted[5];   // owners holding S, X, IS, IX, SIX
    uint16_t node_modes;  // global entries: node-level modes held from the master
    uint16_t req_modes;   // node-level modes asked of the master
    uint16_t revoke_modes;
    uint8_t part;  // its partition (the counters of lock_n)
};

struct LockOwner {
    LockItem* item;
    int32_t mode;       // LockT granted
    int32_t ref_count;  // further uses of a held global lock (inc_lock_ref)
    XListLink item_link;
    XListLink trans_link;  // the transaction's owned_locks (guarded by: its op lock)
    TransCtl* trans;
    LockOwner* trans_next;  // its chain of the transaction's owner index (same guard)
};

// --- the table (init_lock_mgr in txn_init.h)
constexpr int LOCK_SPARE_MAX = 2000;  // spare records kept per partition and kind
extern int lock_tab_size;             // buckets ("lock_hash_size")
extern int lock_para_num;             // partitions ("cata_parti_num")
// The lock table's buckets, entries and owners (thread-safe, 1 MB chunks; a child of
// g_mem); SYS_MONITORS shows its bytes. Null before init_lock_mgr.
extern BinMem* lock_mem;
// A partition mutex on a cache line of its own, so partitions taken by different threads
// do not share lines.
struct alignas(64) LockSpin {
    pthread_mutex_t m;
};
extern LockSpin lock_tab_spin[256];
extern pthread_mutex_t wait_que_lock;  // lock_wait_list and lock_wait_n
extern XList lock_wait_list;           // every thread blocked in lock, glock, wait_unlock
extern int lock_wait_n;
// Grants held on this node in a mode (statistics): kept per partition under its mutex,
// so that threads in different partitions share no counter line; summed when read.
int64_t lock_n(int mode);
extern std::atomic<int64_t> lock_req_n;
extern std::atomic<int64_t> dead_lock_n;
// Bucket of an id; its partition is bucket mod lock_para_num.
int lock_bucket(uint64_t id);
inline int lock_partition(int bucket) { return bucket % lock_para_num; }
inline pthread_mutex_t* lock_part_mutex(int partition) { return &lock_tab_spin[partition].m; }
// Spare records pooled in a partition (tests).
int lock_spare_items(int partition);
int lock_spare_owners(int partition);

// The owner of id held by the current transaction or, failing that, by its outer ones.
LockOwner* trans_get_owner(uint64_t id);
// Unlinks and returns the current transaction's own owner of id (never an outer one's).
LockOwner* trans_remove_owner(uint64_t id);

// Results of lock.
enum LockResult : int { LOCK_NOT_GRANTED = 0, LOCK_GRANTED = 1, LOCK_HELD = 3, LOCK_WAITED = 5, LOCK_CONV_WAITED = 7 };
// Takes mode on id for the current transaction; timeout_ms < 0 waits without limit, 0
// never waits. Raises ERR_ABORT at level 4 (killed), ERR_DEADLOCK at level 5
// (deadlock victim), ERR_LOCK_TIMEOUT (a conversion conflicts with a queued
// request), ERR_LOCK_TIMEOUT at level 5 (a conversion's time-out expired).
int lock(uint64_t id, int mode, int timeout_ms);
// The same for a lock held only around a short step (a heap insert's second store lock),
// waiting without limit. A release that leaves the lock free does not hand it to a
// sleeping waiter: it wakes the first one to try again, so that a running thread
// takes it meanwhile rather than waiting a wake-up for every grant (a convoy). A waiter
// that lost LOCK_RETRIES times, or shares a grant that remains, is handed the lock in
// its turn. A conversion, and the global form, go to lock unchanged. Raises as lock does.
constexpr int LOCK_RETRIES = 2;
int lock_brief(uint64_t id, int mode);
// Releases the current transaction's whole grant on id (any non-zero mode); an id with
// bit 59 goes to gunlock. A grant held only by an outer transaction stays.
void unlock(uint64_t id, int mode);
// Releases an owner already taken off its transaction's list (end of a transaction).
void unlock(LockOwner* owner);
// Lowers the chain's grant on id to mode and wakes the queue; without a grant, nothing.
void degrade_lock(uint64_t id, int mode);
// Waits until nobody else holds id: 1 free or held by the caller's chain, 0 not free
// (time-out), -1 waited and freed.
int wait_unlock(uint64_t id, int timeout_ms);
// Global locks: this node is the global-lock master and the only node, so the global
// form (id | bit 59) is taken in the local table with the same rules as lock.
int glock(uint64_t id, int mode, int timeout_ms);
void gunlock(uint64_t id, int mode);
void gunlock(LockOwner* owner);

// --- striped pools (init_spins in txn_init.h)
extern pthread_mutex_t __op_mutex1[128];  // by key & 127 (store numbers and the like)
extern pthread_mutex_t __op_mutex2[128];
extern pthread_rwlock_t __op_rwlock1[127];  // by address mod 127; writers preferred
inline pthread_mutex_t* op_mutex1(uint64_t key) { return &__op_mutex1[key & 127]; }

// --- views (ids 125-127); administrators only
constexpr int SYS_LOCKS_ID = 125;
constexpr int SYS_LOWNERS_ID = 126;
constexpr int SYS_LWAITERS_ID = 127;
void sys_locks_rows_maker(MemCtx* mem, XVector<SRow*>& rows);
void sys_lowners_rows_maker(MemCtx* mem, XVector<SRow*>& rows);
void sys_lwaiters_rows_maker(MemCtx* mem, XVector<SRow*>& rows);
// The global-lock master's table (ids 122-124): rows only on the master and on its backup.
constexpr int SYS_GLOCKS_ID = 122;
constexpr int SYS_GOWNERS_ID = 123;
constexpr int SYS_GWAITERS_ID = 124;
void sys_glocks_rows_maker(MemCtx* mem, XVector<SRow*>& rows);
void sys_gowners_rows_maker(MemCtx* mem, XVector<SRow*>& rows);
void sys_gwaiters_rows_maker(MemCtx* mem, XVector<SRow*>& rows);
