// buff_int.h: what the buffer pool's own files share: list helpers, the block-to-group
// hash, the waiting-thread record and the group-level steps (make dirty, grant, drop).
// Every helper here runs with the group mutex held unless it says otherwise (DESIGN-buffer.md
// "Buffer pool"); other folders include buffer.h only.
#pragma once
#include <semaphore.h>
#include <stddef.h>

#include <atomic>

#include "core/containers/hash.h"
#include "storage/buffer/buffer.h"

struct Thd;

// --- lists (circular, sentinel head)
inline void blist_init(BLink* h) { h->prev = h->next = h; }
inline bool blist_empty(const BLink* h) { return h->next == h; }
inline bool blink_linked(const BLink* l) { return l->next != nullptr; }
inline void blist_append(BLink* h, BLink* l) {
    l->prev = h->prev;
    l->next = h;
    h->prev->next = l;
    h->prev = l;
}
inline void blist_push_head(BLink* h, BLink* l) { blist_append(h->next, l); }
inline void blink_unlink(BLink* l) {
    l->prev->next = l->next;
    l->next->prev = l->prev;
    l->prev = l->next = nullptr;
}
inline BLink* blist_pop(BLink* h) {
    if (blist_empty(h)) return nullptr;
    BLink* l = h->next;
    blink_unlink(l);
    return l;
}

// --- fields read without the group mutex (README B8, B9): the shared hit's walk reads the
// bucket chains, space_id and blk_sn; its release reads priority, lru_idx and the group's
// lru_clock; a latch holder reads the latch bits of state; the memory maintainer and the
// figures read the group's counts. Their writers, all under the mutex, store them with
// relaxed atomic stores (a plain store racing an atomic load is undefined even where the
// sequence check throws the value away). Reads under the mutex stay plain.
template <class T, class V>
inline void buff_put(T& field, V v) {
    __atomic_store_n(&field, T(v), __ATOMIC_RELAXED);
}
template <class T>
inline T buff_peek(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
inline void buff_state_set(Buffer* b, uint16_t bits) { buff_put(b->state, b->state | bits); }
inline void buff_state_clear(Buffer* b, uint16_t bits) { buff_put(b->state, b->state & ~bits); }

// Bucket chains and the free-descriptor list (both on hash_link): `next` is stored
// atomically, and the store that links a descriptor in is a release, so that a walk that
// reaches it (acquire) sees it initialised.
inline void hlist_append(BLink* h, BLink* l) {
    l->prev = h->prev;
    buff_put(l->next, h);
    __atomic_store_n(&h->prev->next, l, __ATOMIC_RELEASE);
    h->prev = l;
}
inline void hlink_unlink(BLink* l) {
    buff_put(l->prev->next, l->next);
    l->next->prev = l->prev;
    l->prev = nullptr;
    buff_put(l->next, nullptr);
}
inline BLink* hlist_pop(BLink* h) {
    if (blist_empty(h)) return nullptr;
    BLink* l = h->next;
    hlink_unlink(l);
    return l;
}

#define BUF_OF(link, field) reinterpret_cast<Buffer*>(reinterpret_cast<char*>(link) - offsetof(Buffer, field))

// --- block -> group, bucket (lookup3 final mix of space, blk, 0xDEADBEEF)
inline uint32_t buff_key(uint32_t space, uint32_t blk) { return hash_two_words(space, blk); }
// Powers of two (the usual sizes) are divided by shifts and masks: a lookup would
// otherwise spend more on its three divisions than on the rest of a hit.
extern int buff_grp_shift;  // log2(buff_grp_num), or -1 when it is no power of two
extern int hash_shift;      // log2(hash_size), or -1
inline BuffGrp* buff_grp_of(uint32_t key) {
    return &buff_grps[buff_grp_shift >= 0 ? key & (uint32_t(buff_grp_num) - 1) : key % uint32_t(buff_grp_num)];
}
inline BuffGrp* buff_grp_of(const Buffer* b) { return &buff_grps[b->grp]; }
inline BLink* buff_bucket_of(BuffGrp* g, uint32_t key) {
    uint32_t q = buff_grp_shift >= 0 ? key >> buff_grp_shift : key / uint32_t(buff_grp_num);
    return &g->hash_tab[hash_shift >= 0 ? q & (hash_size - 1) : q % hash_size];
}

// A thread waiting for a latch or a free block; lives on the waiter's stack. The waker
// fills it under the group mutex, queues it on a WakeList and posts it after unlocking.
struct BuffWaiter {
    BLink link;             // in a buffer's waiters or a group's blk_waiters
    Thd* thd;               // null for a thread without a record
    sem_t* sem;             // the thread's semaphore (or the waiter's own)
    int req_mode;           // requested latch mode; 0 from the waker: the read failed
    void* handed;           // the buffer waited for, or the free block handed over
    bool may_retry;         // a release may wake it to try again rather than hand it the latch
    bool retry;             // set by the waker: woken to try again, nothing granted
    bool from_hit;          // a plain latch request, which can look its block up again at any try
    std::atomic<int> done;  // set by the waker just before its post
    BuffWaiter* wake_next;
};
#define WAITER_OF(l) reinterpret_cast<BuffWaiter*>(reinterpret_cast<char*>(l) - offsetof(BuffWaiter, link))

// Threads to post once the group mutex is released.
struct WakeList {
    BuffWaiter* head = nullptr;
    void add(BuffWaiter* w) {
        w->wake_next = head;
        head = w;
    }
    void post();  // (no mutex held) sets done and posts every waiter
};

// Queues the caller on `queue` (wait state ws, awaited object; at its head when at_head),
// releases g->mutex, sleeps until posted and retakes the mutex. Returns with w filled by
// the waker.
void buff_wait(BuffGrp* g, BLink* queue, BuffWaiter* w, int ws, uint64_t awaited, bool at_head = false);
// The same for a queue guarded by mutex m (the temporary-data pool's lbuff_spin).
void buff_wait_on(pthread_mutex_t* m, BLink* queue, BuffWaiter* w, int ws, uint64_t awaited, bool at_head = false);
// Wakes every queued request that may try again to look its block up anew (mutex held).
void buff_retry_waiters(Buffer* b, WakeList& wake);
// Wakes every thread queued for a buffer whose read failed with null (requested mode 0).
void buff_fail_waiters(Buffer* b, WakeList& wake);
// Marks a waiter woken (its thread record's wait fields) and queues its post on wake.
void buff_wake_waiter(BuffWaiter* w, WakeList& wake);

// Closes a buffer's mutex-free shared path and folds its pins into ref (latch S while
// any pin remains, free when none). Every mutex-side step on a found buffer starts here.
inline void buff_fold(Buffer* b) {
    uint32_t c = b->fpin.exchange(0, std::memory_order_acq_rel) & BUF_FAST_PINS;
    b->ref = uint16_t(b->ref + c);
    if (b->ref > 0 && (b->state & BUF_LATCH_MASK) == 0) buff_state_set(b, BUF_LATCH_S);
    if (b->ref == 0 && (b->state & BUF_LATCH_MASK) == BUF_LATCH_S) buff_state_clear(b, BUF_LATCH_MASK);
}
// Reopens the mutex-free shared path when a shared hit could be granted at once and its
// release would leave the buffer where it is: latch free or shared, no waiter, on an LRU
// list, bound, no drop pending. (Mutex held; the buffer is folded.)
inline void buff_maybe_open(Buffer* b) {
    if ((b->state & BUF_LATCH_MASK) != BUF_LATCH_X && blist_empty(&b->waiters) && (b->state & BUF_ON_LRU) && b->block &&
        !(b->state & BUF_WRITE_DROP))
        b->fpin.store(BUF_FAST_OPEN, std::memory_order_release);
}
// Bucket chains and bindings change between these two (mutex held): readers without the
// mutex see an odd or changed sequence and take the mutex path.
inline void buff_bind_begin(BuffGrp* g) {
    g->bind_seq.store(g->bind_seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}
inline void buff_bind_end(BuffGrp* g) {
    g->bind_seq.store(g->bind_seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Takes a dirty buffer off its dirty or failed list (state bits are the caller's).
void buff_unqueue_dirty(BuffGrp* g, Buffer* b);
// Appends an unlisted buffer to the list of its priority (nothing when listed).
void buff_lru_append(BuffGrp* g, Buffer* b);
// Appends to list idx (moving it there when listed elsewhere).
void buff_lru_move(BuffGrp* g, Buffer* b, int idx);
void buff_lru_remove(BuffGrp* g, Buffer* b);
// FIFO grant of the waiters compatible with the latch now held.
void buff_grant(BuffGrp* g, Buffer* b, WakeList& wake);
// Unhooks a bound buffer from its bucket, frees the descriptor and gives its block to
// the oldest block waiter (queued on wake) or to blk_list.
void buff_drop(BuffGrp* g, Buffer* b, WakeList& wake);
// A read of the buffer's block failed: every queued thread gets null (requested mode 0)
// and the buffer is dropped (descriptor and block back to the free lists).
void buff_fail_read(BuffGrp* g, Buffer* b, WakeList& wake);
// Gives a page block to the oldest block waiter or to blk_list.
void buff_give_block(BuffGrp* g, void* blk, WakeList& wake);
// A free page block (blk_list first, then the untouched area), free_num - 1; null: none.
void* buff_take_block(BuffGrp* g);
// Cached buffer of (space, blk) in its bucket, or null.
Buffer* buff_find(BLink* bucket, uint32_t space, uint32_t blk);
// Binds a descriptor and a page block to (space, blk); may wait for a block.
Buffer* alloc_free_buff(BuffGrp* g, BLink* bucket, uint32_t space, uint32_t blk);
// Waits (shared) for a buffer latched exclusively or being written: the grant's pin is
// taken back; returns with the mutex held.
void buff_wait_shared(BuffGrp* g, Buffer* b);
// Posts the memory maintainer when it sleeps and the group runs short of free blocks.
void buff_wake_maint(BuffGrp* g);
// (The memory maintainer, no mutex held.) Moves a few never-used blocks of the group to its
// free list after writing to each of their pages once, while it has as many in use.
void buff_touch_ahead(BuffGrp* g);

// The held-resource stack's release of a latch (either pool) when a raise unwinds.
void buff_release_latch_on_error(void* buf);

// Waits on s for at most ms milliseconds (a post, a time-out or a signal ends it).
void buff_sem_wait_ms(sem_t* s, int ms);

extern sem_t maint_sema;
extern std::atomic<bool> maint_sleeping;
// Failed block writes so far (flushes compare it before and after).
extern std::atomic<uint64_t> wb_fail_seq;
// Writes buffers already claimed for writing (pinned, shared bit, BUF_WRITING; none of
// the large-block pool) on this thread: one flush of the redo log for all of them, then
// each run of blocks adjacent in one file in one write, and each buffer's write ended
// (a failure leaves it dirty, README B5). The flushes of a checkpoint use it.
void write_buff_batch(Buffer** bufs, int n);
// Blocks claimed for a batch and not yet written (or failed): a claimed block is neither
// dirty nor a write-back request, so wait_wb_finish waits for these as well.
void note_batch_claim();
// An eviction pass's writes in hand (buff_wb.cpp): opened before the pass takes dirty
// buffers off their lists and closed once their writes are requests or ended (a redo
// flush or the double-write area may hold them up in between, when they are neither dirty
// nor listed). wait_wb_finish first waits for every hand open at its call, so a flush that
// counts blocks on disk misses none of them. Opened and closed with no group mutex held;
// whatever a hand waits for (request slots, the redo log, the area) never waits for a flush.
struct WbHand {
    WbHand();
    ~WbHand();
    WbHand(const WbHand&) = delete;
    WbHand& operator=(const WbHand&) = delete;
    uint64_t ticket;  // order of opening
};
