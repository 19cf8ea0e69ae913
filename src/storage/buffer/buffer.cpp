// buffer.cpp: the main buffer pool: groups, lookup, latches with their FIFO waiters,
// release and eviction rank, mode changes and block reads. A group's mutex is never held
// across a read, a write, a wait or a post; shared hits may skip it, and every step under
// it first folds their pins in (DESIGN-buffer.md "Buffer pool", B1-B3, B8).
#include "storage/buffer/buffer.h"

#include <errno.h>
#include <libaio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "storage/block/block.h"
#include "storage/buffer/buff_int.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/file/data_file.h"

BuffGrp* buff_grps = nullptr;
int buff_grp_num = 0;
uint32_t hash_size = 0;
int buff_grp_shift = -1;
int hash_shift = -1;

static int log2_exact(uint32_t n) { return n && !(n & (n - 1)) ? __builtin_ctz(n) : -1; }
sem_t maint_sema;
std::atomic<bool> maint_sleeping{false};
uint64_t disk_r_n = 0, disk_r_bytes = 0;

namespace {

std::vector<void*>* pool_areas = nullptr;  // page areas and descriptor arrays, for tests

void* pool_alloc(size_t n, bool page_aligned) {
    void* p = nullptr;
    if (page_aligned) {
        if (posix_memalign(&p, 4096, n) != 0) p = nullptr;
    } else {
        p = calloc(1, n);
    }
    if (!p) om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    if (!pool_areas) pool_areas = new std::vector<void*>();
    pool_areas->push_back(p);
    return p;
}


int lru_index_at(int lru_clock, int priority) {
    int i = (lru_clock + 31 - 3 * priority) % BUF_LRU_LISTS;
    return i < 0 ? i + BUF_LRU_LISTS : i;
}
// (Mutex held; the release without it reads the clock with buff_peek.)
int lru_index(const BuffGrp* g, int priority) { return lru_index_at(g->lru_clock, priority); }

// Held-resource stack: the position of buf (top first), -1 when not held.
int held_pos(Thd* thd, Buffer* buf) {
    if (!thd) return -1;
    for (int k = thd->held_count - 1; k >= 0; k--)
        if (thd->held[k].kind == HELD_BUF_LATCH && thd->held[k].res == buf) return k;
    return -1;
}

// (The caller checked that the stack has room.)
inline void held_push(Thd* thd, Buffer* buf) {
    SV_ASSERT(thd->held_count < THD_MAX_HELD);  // core README I6
    HeldRes& h = thd->held[thd->held_count];
    h.kind = HELD_BUF_LATCH;
    h.res = buf;
    thd->held_count++;
}

void held_remove(Thd* thd, int k) {
    int c = thd->held_count;
    if (k < c - 1) memmove(&thd->held[k], &thd->held[k + 1], sizeof(HeldRes) * size_t(c - 1 - k));
    thd->held[c - 1].kind = 0;
    thd->held[c - 1].res = nullptr;
    thd->held_count = c - 1;
}

}  // namespace

// Lookups served without the mutex, counted per thread (a shared counter would bounce
// between the cores on every hit); slots are never freed, so the sum stays whole.
struct FastRnSlot {
    std::atomic<uint64_t> n{0};
    FastRnSlot* next = nullptr;
};
static std::atomic<FastRnSlot*> fast_rn_slots{nullptr};
static __thread FastRnSlot* my_fast_rn = nullptr;

static inline void count_fast_hit() {
    FastRnSlot* s = my_fast_rn;
    if (!s) {
        s = new FastRnSlot();
        s->next = fast_rn_slots.load();
        while (!fast_rn_slots.compare_exchange_weak(s->next, s)) {}
        my_fast_rn = s;
    }
    s->n.store(s->n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

uint64_t test_buff_fast_hits() {
    uint64_t n = 0;
    for (FastRnSlot* s = fast_rn_slots.load(); s; s = s->next) n += s->n.load(std::memory_order_relaxed);
    return n;
}

// --- list and group steps (group mutex held)

void WakeList::post() {
    BuffWaiter* w = head;
    head = nullptr;
    while (w) {
        BuffWaiter* next = w->wake_next;  // w may be gone once posted
        sem_t* sem = w->sem;
        w->done.store(1, std::memory_order_release);
        sem_post(sem);
        w = next;
    }
}

void (*test_buff_after_wake)(const BuffWaiter* w) = nullptr;

void buff_wait(BuffGrp* g, BLink* queue, BuffWaiter* w, int ws, uint64_t awaited, bool at_head) {
    buff_wait_on(&g->mutex, queue, w, ws, awaited, at_head);
}

void buff_wait_on(pthread_mutex_t* m, BLink* queue, BuffWaiter* w, int ws, uint64_t awaited, bool at_head) {
    Thd* thd = _curr_thd;
    sem_t own;
    w->thd = thd;
    if (thd) {
        w->sem = &thd->sem;
        MutexGuard guard(&thd->mutex);
        thd->wait_state = int16_t(ws);
        thd->awaited = awaited;
    } else {
        sem_init(&own, 0, 0);
        w->sem = &own;
    }
    w->done.store(0, std::memory_order_relaxed);
    w->link.prev = w->link.next = nullptr;
    if (at_head) blist_push_head(queue, &w->link);
    else blist_append(queue, &w->link);
    pthread_mutex_unlock(m);
    for (;;) {
        while (sem_wait(w->sem) != 0) {}  // restarted when a signal interrupts it
        if (w->done.load(std::memory_order_acquire)) break;
    }
    if (!thd) sem_destroy(&own);
    if (test_buff_after_wake) test_buff_after_wake(w);
    pthread_mutex_lock(m);
}

void buff_wake_waiter(BuffWaiter* w, WakeList& wake) {
    if (w->thd) {
        MutexGuard guard(&w->thd->mutex);
        w->thd->wait_state = 1;
        w->thd->awaited = 0;
    }
    wake.add(w);
}

void buff_sem_wait_ms(sem_t* s, int ms) {
    timespec until;
    wall_time(&until);
    until.tv_nsec += long(ms) * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    sem_timedwait(s, &until);
}

static void buff_make_dirty(BuffGrp* g, Buffer* b) {
    // A buffer on the dirty or failed list linked again would cut that list (README B3).
    SV_ASSERT(!(b->state & BUF_DIRTY) && !blink_linked(&b->dirty_link));
    buff_state_set(b, BUF_DIRTY);
    b->dirty_time = sys_clock;
    blist_append(&g->dirty_queue, &b->dirty_link);
    buff_put(g->dirty_num, g->dirty_num + 1);
}

void buff_unqueue_dirty(BuffGrp* g, Buffer* b) {
    if (blink_linked(&b->dirty_link)) {
        SV_ASSERT(g->dirty_num > 0);  // README B3: it counts both lists
        blink_unlink(&b->dirty_link);
        buff_put(g->dirty_num, g->dirty_num - 1);
    }
    if (b->state & BUF_WB_FAILED) {
        SV_ASSERT(g->fail_num > 0);
        buff_state_clear(b, BUF_WB_FAILED);
        g->fail_num--;
    }
}

void buff_lru_move(BuffGrp* g, Buffer* b, int idx) {
    if (b->state & BUF_ON_LRU) {
        blink_unlink(&b->lru_link);
        buff_put(g->lru_num, g->lru_num - 1);
    }
    buff_state_set(b, BUF_ON_LRU);
    buff_put(b->lru_idx, uint8_t(idx));
    blist_append(&g->lru_queue[idx], &b->lru_link);
    buff_put(g->lru_num, g->lru_num + 1);
}

void buff_lru_append(BuffGrp* g, Buffer* b) {
    if (!(b->state & BUF_ON_LRU)) buff_lru_move(g, b, lru_index(g, b->priority));
}

// At a release: the list of its priority; a buffer already on that list keeps its place,
// so that a hit touches no neighbouring descriptor (DESIGN-buffer.md "Buffer pool", B7).
static void buff_lru_place(BuffGrp* g, Buffer* b) {
    int idx = lru_index(g, b->priority);
    if (!(b->state & BUF_ON_LRU) || b->lru_idx != idx) buff_lru_move(g, b, idx);
}

void buff_lru_remove(BuffGrp* g, Buffer* b) {
    if (!(b->state & BUF_ON_LRU)) return;
    blink_unlink(&b->lru_link);
    buff_state_clear(b, BUF_ON_LRU);
    buff_put(g->lru_num, g->lru_num - 1);
}

void buff_grant(BuffGrp* g, Buffer* b, WakeList& wake) {
    // A waiter that may try again is woken with the latch left free rather than handed
    // it: a latch handed to a sleeping thread stays taken until the kernel runs that
    // thread, and on a hot block every release then costs a wake-up while the running
    // threads queue behind it (a convoy). Those woken count as holders of their mode
    // for the rest of this pass, so the grant order stays that of the queue (B2).
    int woken = 0;
    while (!blist_empty(&b->waiters)) {
        BuffWaiter* w = WAITER_OF(b->waiters.next);
        const int held = std::max(int(b->state & BUF_LATCH_MASK), woken);
        if (w->req_mode + held > BUF_LATCH_X) break;
        blink_unlink(&w->link);
        if (w->may_retry) {
            w->retry = true;
            woken = std::max(woken, w->req_mode);
            buff_wake_waiter(w, wake);
            continue;
        }
        w->handed = nullptr;
        if (w->req_mode == BUF_LATCH_X && !(b->state & BUF_DIRTY)) buff_make_dirty(g, b);
        b->ref++;
        buff_put(b->state, uint16_t((b->state & ~BUF_LATCH_MASK) | w->req_mode));  // S on S stays S
        buff_wake_waiter(w, wake);
    }
}

void buff_retry_waiters(Buffer* b, WakeList& wake) {
    BLink* l = b->waiters.next;
    while (l != &b->waiters) {
        BuffWaiter* w = WAITER_OF(l);
        l = l->next;
        // a request past its retries is still a plain one: its block is going, so it
        // must look again rather than stay on a queue the buffer's reuse resets
        if (!w->may_retry && !w->from_hit) continue;
        blink_unlink(&w->link);
        w->retry = true;
        buff_wake_waiter(w, wake);
    }
}

void buff_fail_waiters(Buffer* b, WakeList& wake) {
    while (!blist_empty(&b->waiters)) {
        BuffWaiter* w = WAITER_OF(b->waiters.next);
        blink_unlink(&w->link);
        w->req_mode = 0;
        w->handed = nullptr;
        buff_wake_waiter(w, wake);
    }
}

void buff_fail_read(BuffGrp* g, Buffer* b, WakeList& wake) {
    buff_fail_waiters(b, wake);
    buff_drop(g, b, wake);
}

void buff_give_block(BuffGrp* g, void* blk, WakeList& wake) {
    if (!blist_empty(&g->blk_waiters)) {
        BuffWaiter* w = WAITER_OF(g->blk_waiters.next);
        blink_unlink(&w->link);
        w->handed = blk;
        buff_wake_waiter(w, wake);
        return;
    }
    blist_append(&g->blk_list, static_cast<BLink*>(blk));
    buff_put(g->free_num, g->free_num + 1);
}

void buff_drop(BuffGrp* g, Buffer* b, WakeList& wake) {
    b->fpin.store(0, std::memory_order_relaxed);
    buff_lru_remove(g, b);
    if (b->state & BUF_DIRTY) buff_unqueue_dirty(g, b);
    buff_bind_begin(g);
    hlink_unlink(&b->hash_link);
    void* blk = b->block;
    b->block = nullptr;
    buff_put(b->state, 0);
    b->ref = 0;
    hlist_append(&g->head_list, &b->hash_link);
    buff_bind_end(g);
    if (blk) buff_give_block(g, blk, wake);
}

void* buff_take_block(BuffGrp* g) {
    void* blk = blist_pop(&g->blk_list);
    if (!blk && g->fresh_num > 0) {
        blk = g->fresh;
        g->fresh += g_blk_size;
        buff_put(g->fresh_num, g->fresh_num - 1);  // the memory maintainer reads it (buff_touch_ahead)
    }
    if (blk) buff_put(g->free_num, g->free_num - 1);
    return blk;
}

Buffer* buff_find(BLink* bucket, uint32_t space, uint32_t blk) {
    for (BLink* l = bucket->next; l != bucket; l = l->next) {
        Buffer* b = BUF_OF(l, hash_link);
        if (b->blk_sn == blk && b->space_id == space) return b;
    }
    return nullptr;
}

void buff_wake_maint(BuffGrp* g) {
    if (g->free_num < g->min_free_num && maint_sleeping.load(std::memory_order_relaxed)) sem_post(&maint_sema);
}

namespace {

// A group that has this many blocks in use keeps as many blocks already written once on its
// free list, taken from its never-used ones, so that a load does not meet the first write
// of a new page (its fault, in the kernel and under it) at each new block. A server that
// uses little touches no more than it uses, so that a start stays cheap.
constexpr size_t TOUCH_AHEAD_BYTES = 512 << 10;
constexpr size_t TOUCH_PAGE_BYTES = 4096;

}  // namespace

void buff_touch_ahead(BuffGrp* g) {
    const int want = int(TOUCH_AHEAD_BYTES / size_t(g_blk_size));
    int free_num = buff_peek(g->free_num), fresh_num = buff_peek(g->fresh_num);
    int ready = free_num - fresh_num;  // blocks on blk_list: all written before
    if (fresh_num <= 0 || ready >= want || buff_peek(g->blk_num) - free_num < want) return;
    char* first;
    int k;
    {
        MutexGuard guard(&g->mutex);
        k = want - (g->free_num - g->fresh_num);
        if (k > g->fresh_num) k = g->fresh_num;
        // never so many that a thread would wait for a block meanwhile
        if (k <= 0 || g->free_num - k <= g->min_free_num) return;
        first = g->fresh;
        g->fresh += size_t(k) * size_t(g_blk_size);
        buff_put(g->fresh_num, g->fresh_num - k);
        buff_put(g->free_num, g->free_num - k);
    }
    // The blocks are this thread's until given back: nobody else reads or writes them.
    for (size_t off = 0; off < size_t(k) * size_t(g_blk_size); off += TOUCH_PAGE_BYTES)
        static_cast<volatile char*>(first)[off] = 0;
    WakeList wake;
    MutexGuard guard(&g->mutex);
    for (int i = 0; i < k; i++) buff_give_block(g, first + size_t(i) * size_t(g_blk_size), wake);
    guard.unlock();
    wake.post();
}

Buffer* alloc_free_buff(BuffGrp* g, BLink* bucket, uint32_t space, uint32_t blk) {
    Buffer* b;
    BLink* l = hlist_pop(&g->head_list);
    if (l) {
        b = BUF_OF(l, hash_link);
        SV_ASSERT(b->grp == uint8_t(g - buff_grps));
    } else {
        b = static_cast<Buffer*>(aligned_alloc(alignof(Buffer), sizeof(Buffer)));
        if (!b) om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
        memset(static_cast<void*>(b), 0, sizeof(Buffer));
        b->grp = uint8_t(g - buff_grps);
    }
    // Field by field: a reader without the mutex may still look at a reused descriptor
    // (its fast path stays closed: fpin is 0 from the drop).
    b->fpin.store(0, std::memory_order_relaxed);
    b->lru_link = BLink{nullptr, nullptr};
    b->dirty_link = BLink{nullptr, nullptr};
    b->dirty_time = 0;
    b->ref = 0;
    b->is_lbuff = 0;
    buff_put(b->state, 0);
    buff_put(b->lru_idx, 0);
    b->xpos = 0;
    b->block = nullptr;
    // The group is not written again: a descriptor stays with the group it was made for
    // (its drop returns it to that group's list), and the end of a write in flight reads
    // it before taking the group mutex.
    blist_init(&b->waiters);
    buff_bind_begin(g);
    buff_put(b->space_id, space);
    buff_put(b->blk_sn, blk);
    hlist_append(bucket, &b->hash_link);
    buff_bind_end(g);
    buff_put(g->bind_num, g->bind_num + 1);  // the buffer maintainer reads it (clean_ahead)
    void* blkl = buff_take_block(g);
    if (blkl) {
        b->block = static_cast<Block*>(blkl);
    } else {
        // Requesters of this block queue behind the exclusive latch meanwhile.
        buff_put(b->state, BUF_LATCH_X);
        b->ref = 1;
        BuffWaiter w{};
        w.req_mode = 0;
        if (maint_sleeping.load(std::memory_order_relaxed)) sem_post(&maint_sema);
        buff_wait(g, &g->blk_waiters, &w, 3, 0);
        b->block = static_cast<Block*>(w.handed);
    }
    b->ref = 0;
    buff_put(b->priority, 3);
    buff_state_clear(b, BUF_LATCH_MASK);
    return b;
}

void (*test_buff_after_shared_wait)(Buffer* b) = nullptr;

void buff_wait_shared(BuffGrp* g, Buffer* b) {
    BuffWaiter w{};
    w.req_mode = BUF_LATCH_S;
    w.handed = b;
    buff_wait(g, &b->waiters, &w, 2, (uint64_t(b->space_id) << 32) + b->blk_sn);
    if (test_buff_after_shared_wait) test_buff_after_shared_wait(b);
    // The grant left the latch shared and reopened the mutex-free path, so readers may have
    // pinned the buffer before this thread had the mutex again: their pins count (B8), or
    // the latch would look free with them inside, and a later reopening would lose them.
    buff_fold(b);
    b->ref--;
}

// --- building the pool

static void buff_build(int groups, int blocks_per_group, uint32_t n_desc) {
    sem_init(&maint_sema, 0, 0);
    maint_sleeping = false;
    buff_grp_num = groups;
    hash_size = 4 * n_desc;
    buff_grp_shift = log2_exact(uint32_t(groups));
    hash_shift = log2_exact(hash_size);
    buff_grps = static_cast<BuffGrp*>(pool_alloc(sizeof(BuffGrp) * size_t(groups), true));
    memset(static_cast<void*>(buff_grps), 0, sizeof(BuffGrp) * size_t(groups));
    // Group mutexes are held for a few dozen instructions: spin briefly before sleeping.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    for (int i = 0; i < groups; i++) {
        BuffGrp* g = &buff_grps[i];
        pthread_mutex_init(&g->mutex, &attr);
        blist_init(&g->head_list);
        blist_init(&g->blk_list);
        blist_init(&g->dirty_queue);
        blist_init(&g->fail_queue);
        blist_init(&g->blk_waiters);
        for (auto& q : g->lru_queue) blist_init(&q);
        g->hash_tab = static_cast<BLink*>(pool_alloc(sizeof(BLink) * hash_size, false));
        for (uint32_t k = 0; k < hash_size; k++) blist_init(&g->hash_tab[k]);
        uint32_t nd = n_desc + 1024;
        Buffer* descs = static_cast<Buffer*>(pool_alloc(sizeof(Buffer) * nd, true));
        memset(static_cast<void*>(descs), 0, sizeof(Buffer) * nd);
        for (uint32_t k = 0; k < nd; k++) {
            descs[k].grp = uint8_t(i);
            blist_init(&descs[k].waiters);
            blist_append(&g->head_list, &descs[k].hash_link);
        }
        // Blocks are carved from the area on first use, so that start-up touches no page.
        g->fresh = static_cast<char*>(pool_alloc(size_t(blocks_per_group) * size_t(g_blk_size) + 1, true));
        g->fresh_num = blocks_per_group;
        g->blk_num = g->base_blk_num = g->free_num = blocks_per_group;
        g->min_free_num = blocks_per_group / 10;
    }
    pthread_mutexattr_destroy(&attr);
    thd_release_latch_hook = buff_release_latch_on_error;
    thd_register_body(THD_BUFF_MEM, buff_mem_maintd);
    thd_register_body(THD_BUFF_MAINT, buff_maint_daem);
}

void init_buff_mgr(int mb) {
    if (mb < 8) mb = 8;
    int groups = g_cata_parti_num < 1 ? 1 : g_cata_parti_num;
    int64_t per_grp = (int64_t(mb) << 20) / groups;
    uint32_t n = (uint32_t(mb) * 128u) / uint32_t(groups);
    buff_build(groups, int(per_grp / g_blk_size), n);
}

void test_buff_build(int groups, int blocks_per_group) {
    buff_build(groups, blocks_per_group, uint32_t(blocks_per_group));
}

void test_buff_destroy() {
    if (pool_areas) {
        for (void* p : *pool_areas) free(p);
        pool_areas->clear();
    }
    buff_grps = nullptr;
    buff_grp_num = 0;
    hash_size = 0;
    sem_destroy(&maint_sema);
}

Buffer* test_buff_cached(int space, int blk) {
    uint32_t key = buff_key(uint32_t(space), uint32_t(blk));
    BuffGrp* g = buff_grp_of(key);
    MutexGuard guard(&g->mutex);
    Buffer* b = buff_find(buff_bucket_of(g, key), uint32_t(space), uint32_t(blk));
    return b;
}

// --- latching

// The shared hit without the mutex: a bounded walk of the bucket between two reads of
// the group's binding sequence, and a pin added only while the buffer's fast path is
// open. Null: take the mutex path (nothing is held then).
static Buffer* fast_shared_hit(BuffGrp* g, BLink* bucket, uint32_t space, uint32_t blk) {
    uint32_t s1 = g->bind_seq.load(std::memory_order_acquire);
    if (s1 & 1) return nullptr;
    BLink* l = __atomic_load_n(&bucket->next, __ATOMIC_ACQUIRE);
    Buffer* b = nullptr;
    const BLink* tab = g->hash_tab;
    const BLink* tab_end = tab + hash_size;
    for (int steps = 0; l != bucket; steps++) {
        // A walk that races a rebinding can be led to another bucket's head or to the free
        // list's head: those are no descriptors; give up and take the mutex path.
        if (!l || steps >= 16 || l == &g->head_list || (l >= tab && l < tab_end)) return nullptr;
        Buffer* c = BUF_OF(l, hash_link);
        if (buff_peek(c->blk_sn) == blk && buff_peek(c->space_id) == space) {
            b = c;
            break;
        }
        l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE);
    }
    if (!b) return nullptr;
    uint32_t f = b->fpin.load(std::memory_order_relaxed);
    do {
        if (!(f & BUF_FAST_OPEN) || (f & BUF_FAST_PINS) == BUF_FAST_PINS) return nullptr;
    } while (!b->fpin.compare_exchange_weak(f, f + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g->bind_seq.load(std::memory_order_relaxed) == s1) return b;
    // The binding moved under us: give the pin back the ordinary way and look again.
    nochk_unlock_buff(b, int(buff_peek(b->priority)));
    return nullptr;
}

// Takes back a pin without the mutex when the fast path is open and the release would
// not move the buffer to another LRU list. False: use the mutex path.
static bool fast_release(Buffer* b, int priority) {
    uint32_t f = b->fpin.load(std::memory_order_relaxed);
    if (!(f & BUF_FAST_OPEN) || (f & BUF_FAST_PINS) == 0) return false;
    BuffGrp* g = buff_grp_of(b);
    if (buff_peek(b->priority) != priority || buff_peek(b->lru_idx) != lru_index_at(buff_peek(g->lru_clock), priority))
        return false;
    do {
        if (!(f & BUF_FAST_OPEN) || (f & BUF_FAST_PINS) == 0) return false;
    } while (!b->fpin.compare_exchange_weak(f, f - 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    return true;
}

// How many times a latch request is woken to try again before a release hands it the
// latch: a request that keeps losing to running threads is served in its turn.
constexpr int LATCH_RETRIES = 2;

enum HitResult { HIT_FAILED, HIT_OK, HIT_GONE };

// Latches a buffer found in its group (the group mutex held by guard): granted at once
// when the modes are compatible, else after waiting in line. A waiter woken to try again
// looks the block up anew (its buffer may have been evicted meanwhile) and goes back to
// the head of the line. HIT_OK and HIT_FAILED (the block's read failed while this thread
// waited) release the mutex; HIT_GONE (the block is no longer cached) keeps it.
static inline HitResult latch_hit(BuffGrp* g, BLink* bucket, Buffer*& b, int mode, int space, int blk,
                                  MutexGuard& guard) {
    for (int tries = 0;; tries++) {
        buff_fold(b);
        if ((b->state & BUF_LATCH_MASK) + mode <= BUF_LATCH_X) break;
        BuffWaiter w{};
        w.req_mode = mode;
        w.handed = b;
        w.may_retry = tries < LATCH_RETRIES;
        w.from_hit = true;
        buff_wait(g, &b->waiters, &w, 2, (uint64_t(uint32_t(space)) << 32) + uint32_t(blk), tries > 0);
        if (!w.retry) {
            guard.unlock();
            return w.req_mode != 0 ? HIT_OK : HIT_FAILED;
        }
        b = buff_find(bucket, uint32_t(space), uint32_t(blk));
        if (!b) return HIT_GONE;
    }
    b->ref++;
    buff_put(b->state, uint16_t((b->state & ~BUF_LATCH_MASK) | mode));
    if (mode == BUF_LATCH_X && !(b->state & BUF_DIRTY)) buff_make_dirty(g, b);
    buff_maybe_open(b);
    guard.unlock();
    return HIT_OK;
}

Buffer* lock_space_buff(int space, int blk, int mode, int flags) {
    if (flags & BUF_NEW_BLK) mode = BUF_LATCH_X;
    Thd* thd = _curr_thd;
    bool record = !(flags & BUF_NO_HELD) && thd;
    // A full held-resource stack refuses before anything is latched.
    if (record && thd->held_count >= THD_MAX_HELD) om_raise(ERR_LVL_SYSEX, ERR_FUNC_STACK_OV);
    uint32_t key = buff_key(uint32_t(space), uint32_t(blk));
    BuffGrp* g = buff_grp_of(key);
    BLink* bucket = buff_bucket_of(g, key);
    if (mode == BUF_LATCH_S && !(flags & BUF_NEW_BLK)) {
        if (Buffer* fb = fast_shared_hit(g, bucket, uint32_t(space), uint32_t(blk))) {
            count_fast_hit();
            if (record) held_push(thd, fb);
            return fb;
        }
    }
    WakeList wake;
    bool zero_page = false;
    MutexGuard guard(&g->mutex);
    buff_put(g->buff_r_n, g->buff_r_n + 1);
    Buffer* b = buff_find(bucket, uint32_t(space), uint32_t(blk));
    // A hit leaves the buffer on its LRU list (the memory maintainer skips pinned ones).
    HitResult hit = b ? latch_hit(g, bucket, b, mode, space, blk, guard) : HIT_GONE;
    if (hit == HIT_FAILED) return nullptr;
    if (hit == HIT_GONE) {
        b = alloc_free_buff(g, bucket, uint32_t(space), uint32_t(blk));
        if (flags & BUF_NEW_BLK) {
            b->ref = 1;
            buff_state_set(b, BUF_LATCH_X);
            buff_make_dirty(g, b);
            zero_page = true;  // after the mutex is released: the latch keeps others out
        } else {
            buff_state_set(b, BUF_LATCH_X);
            b->ref = 1;
            guard.unlock();
            bool ok = read_buff(b, flags & BUF_NO_CHECK);
            guard.relock();
            b->ref = 0;
            buff_state_clear(b, BUF_LATCH_MASK);
            if (ok) {
                b->ref = 1;
                buff_state_set(b, mode);
                if (mode == BUF_LATCH_X) buff_make_dirty(g, b);
                else buff_grant(g, b, wake);
            } else {
                buff_fail_read(g, b, wake);
                b = nullptr;
            }
        }
        buff_wake_maint(g);
        guard.unlock();
        if (zero_page) memset(b->block, 0, size_t(g_blk_size));
    }
    if (record && b) thd_push_held(HELD_BUF_LATCH, b);
    wake.post();
    return b;
}

Buffer* lock_cached_space_buff(int space, int blk, int mode) {
    Thd* thd = _curr_thd;
    if (thd && thd->held_count >= THD_MAX_HELD) om_raise(ERR_LVL_SYSEX, ERR_FUNC_STACK_OV);
    uint32_t key = buff_key(uint32_t(space), uint32_t(blk));
    BuffGrp* g = buff_grp_of(key);
    if (mode == BUF_LATCH_S) {
        if (Buffer* fb = fast_shared_hit(g, buff_bucket_of(g, key), uint32_t(space), uint32_t(blk))) {
            count_fast_hit();
            if (thd) held_push(thd, fb);
            return fb;
        }
    }
    MutexGuard guard(&g->mutex);
    buff_put(g->buff_r_n, g->buff_r_n + 1);
    BLink* bucket = buff_bucket_of(g, key);
    Buffer* b = buff_find(bucket, uint32_t(space), uint32_t(blk));
    if (!b) return nullptr;
    if (latch_hit(g, bucket, b, mode, space, blk, guard) != HIT_OK) return nullptr;
    if (thd) thd_push_held(HELD_BUF_LATCH, b);
    return b;
}

bool check_buff_ischg(int space, int blk, int, uint64_t chg_no) {
    uint32_t key = buff_key(uint32_t(space), uint32_t(blk));
    BuffGrp* g = buff_grp_of(key);
    MutexGuard guard(&g->mutex);
    Buffer* b = buff_find(buff_bucket_of(g, key), uint32_t(space), uint32_t(blk));
    bool chg = b && b->block && blk_change_no(b->block) != chg_no;
    guard.unlock();
    return chg;
}

bool read_buff(Buffer* buf, bool) {
    int size = g_blk_size;
    if (!buff_io_ops->read_blk(int(buf->space_id), int(buf->blk_sn), buf->block, size)) return false;
    if (g_enable_monitor & 1) {
        __atomic_add_fetch(&disk_r_n, 1, __ATOMIC_RELAXED);
        __atomic_add_fetch(&disk_r_bytes, uint64_t(size), __ATOMIC_RELAXED);
    }
    if (blk_encry_id(buf->block) != 0 && !buf->is_lbuff) {
        // A block we cannot decipher is not handed out as if it were readable.
        if (!buff_io_ops->decrypt_blk ||
            !buff_io_ops->decrypt_blk(buf->block, size, int(buf->space_id), int(buf->blk_sn))) {
            reg_sys_trace("IO_ERR", "cannot decrypt space:%d,blk:%d,encryptor:%d", int(buf->space_id), int(buf->blk_sn),
                          blk_encry_id(buf->block));
            return false;
        }
    }
    return true;
}

// --- release

// Steps 4-7 of a release: the last pin frees the latch, then FIFO grant or the LRU ring.
static void release_pin(Buffer* buf, int priority, bool mark, bool keep_priority) {
    BuffGrp* g = buff_grp_of(buf);
    WakeList wake;
    MutexGuard guard(&g->mutex);
    buff_fold(buf);
    // A release without a pin would wrap the count: the buffer could never be evicted
    // or latched exclusively again (README B3).
    SV_ASSERT(buf->ref > 0);
    if (!keep_priority) buff_put(buf->priority, uint16_t(priority));
    buf->ref--;
    if (buf->ref > 0) {
        buff_maybe_open(buf);
        return;
    }
    if ((buf->state & BUF_LATCH_MASK) == BUF_LATCH_X && mark && max_node_num <= 2)
        blk_set_backup_mark(buf->block, true);
    buff_state_clear(buf, BUF_LATCH_MASK);
    if (blist_empty(&buf->waiters)) {
        if (priority < buf->priority) buff_put(buf->priority, uint16_t(priority));
        buff_lru_place(g, buf);
    } else {
        buff_grant(g, buf, wake);
    }
    buff_maybe_open(buf);
    guard.unlock();
    wake.post();
}

void unlock_buff(Buffer* buf, int priority, bool mark) {
    if (!buf) return;
    Thd* thd = _curr_thd;
    int k = held_pos(thd, buf);
    if (k < 0) {
        reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", int(buff_peek(buf->space_id)),
                      int(buff_peek(buf->blk_sn)));
        return;
    }
    held_remove(thd, k);
    if (fast_release(buf, priority)) return;
    release_pin(buf, priority, mark, false);
}

void buff_release_latch_on_error(void* p) {
    Buffer* buf = static_cast<Buffer*>(p);
    if (buf && buf->is_lbuff) nochk_unlock_lbuff(buf, 1);
    else nochk_unlock_buff(buf, 1);
}

void nochk_unlock_buff(Buffer* buf, int priority) {
    if (!buf) return;
    int prio = buff_peek(buf->priority);
    if (priority >= prio && fast_release(buf, prio)) return;
    release_pin(buf, priority, false, true);
}

namespace {
// The write-through group open on this thread (buff_wt_group_begin): its depth and the
// blocks whose write-through waits for its end, each once.
struct WtGroupBlk {
    uint32_t space, blk;
    int priority;
};
thread_local int wt_group_depth = 0;
thread_local std::vector<WtGroupBlk> wt_group_blks;

// Remembers a block for the group's end; false when no group is open.
bool wt_group_defer(Buffer* buf, int priority) {
    if (wt_group_depth == 0) return false;
    const uint32_t space = buff_peek(buf->space_id), blk = buff_peek(buf->blk_sn);
    for (WtGroupBlk& w : wt_group_blks)
        if (w.space == space && w.blk == blk) {
            if (priority < w.priority) w.priority = priority;
            return true;
        }
    wt_group_blks.push_back(WtGroupBlk{space, blk, priority});
    return true;
}
}  // namespace

void buff_wt_group_begin() { wt_group_depth++; }

void buff_wt_group_end() {
    SV_ASSERT(wt_group_depth > 0);
    // Every end writes what is remembered so far, an inner one too: a nested statement
    // that commits has its blocks on disk as it would have without the group.
    std::vector<WtGroupBlk> blks;
    blks.swap(wt_group_blks);
    const int depth = wt_group_depth;
    wt_group_depth = 0;  // the writes below go through at once
    try {
        std::vector<int> evicted_fds;
        for (const WtGroupBlk& w : blks) {
            // Not cached: its eviction wrote it (a write in flight keeps it cached, and
            // the latch waits for that write), but through the file's write-back
            // descriptor, so its file is synced below as a write-through would have.
            Buffer* b = lock_cached_space_buff(int(w.space), int(w.blk), BUF_LATCH_X);
            if (b) {
                unlock_buff_wt(b, w.priority);
            } else {
                int fd = -1;
                (void)buff_io_ops->get_blk_fpos(int(w.space), int(w.blk), fd);
                if (fd > 0 && std::find(evicted_fds.begin(), evicted_fds.end(), fd) == evicted_fds.end())
                    evicted_fds.push_back(fd);
            }
            // (crash: a kill with part of the group on disk)
            SV_FAULT_POINT("storage.buffer.wt_group_end");
        }
        for (int fd : evicted_fds)
            if (buff_io_ops->fdatasync(fd) != 0) note_data_sync_failure("(a data file written back)", errno);
    } catch (...) {
        wt_group_depth = depth - 1;
        throw;
    }
    wt_group_depth = depth - 1;
}

void unlock_buff_wt_grouped(Buffer* buf, int priority) {
    if (!buf) return;
    if (buff_latched_x(buf) && !buf->is_lbuff && wt_group_defer(buf, priority)) {
        unlock_buff(buf, priority, true);
        return;
    }
    unlock_buff_wt(buf, priority);
}

void unlock_buff_wt(Buffer* buf, int priority) {
    if (!buf) return;
    Thd* thd = _curr_thd;
    int k = held_pos(thd, buf);
    if (k < 0) {
        reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", int(buff_peek(buf->space_id)),
                      int(buff_peek(buf->blk_sn)));
        return;
    }
    if (buff_latched_x(buf)) {
        BuffGrp* g = buff_grp_of(buf);
        MutexGuard guard(&g->mutex);
        if (max_node_num <= 2) blk_set_backup_mark(buf->block, true);
        guard.unlock();
        // The latch stays held (and on the stack) until the block is safely written: a
        // raised redo failure leaves the buffer dirty for the error handler to release.
        if (buf->xpos != 0) buff_io_ops->flush_redo_log(buf->xpos);
        bool ok;
        if (blk_encry_id(buf->block) != 0 && !buf->is_lbuff) {
            // An enciphered store's block goes out as an enciphered copy, never in clear.
            std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(g_blk_size)]);
            memcpy(copy.get(), buf->block, size_t(g_blk_size));
            ok = buff_io_ops->encrypt_blk &&
                 buff_io_ops->encrypt_blk(copy.get(), g_blk_size, int(buf->space_id), int(buf->blk_sn)) &&
                 buff_io_ops->write_blk(int(buf->space_id), int(buf->blk_sn), copy.get(), g_blk_size);
        } else {
            ok = buff_io_ops->write_blk(int(buf->space_id), int(buf->blk_sn), buf->block, g_blk_size);
        }
        if (ok) {
            guard.relock();
            if (buf->state & BUF_DIRTY) {
                buff_unqueue_dirty(g, buf);
                buff_state_clear(buf, BUF_DIRTY);
            }
            guard.unlock();
        } else {
            wb_fail_seq.fetch_add(1);
        }
    }
    held_remove(thd, k);
    release_pin(buf, priority, false, false);
}

// --- mode change

int chg_buff_lock(Buffer* buf, int mode) {
    BuffGrp* g = buff_grp_of(buf);
    WakeList wake;
    int ret = 0;
    MutexGuard guard(&g->mutex);
    buff_fold(buf);
    int held = buf->state & BUF_LATCH_MASK;
    if (held == BUF_LATCH_S && mode == BUF_LATCH_X && buf->ref > 1) {
        buf->ref--;
        BuffWaiter w{};
        w.req_mode = BUF_LATCH_X;
        w.handed = buf;
        buff_wait(g, &buf->waiters, &w, 2, (uint64_t(buf->space_id) << 32) + buf->blk_sn);
        ret = 1;
    } else if (held == BUF_LATCH_S && mode == BUF_LATCH_X && buf->ref == 1) {
        buff_put(buf->state, uint16_t((buf->state & ~BUF_LATCH_MASK) | BUF_LATCH_X));
        if (!(buf->state & BUF_DIRTY)) buff_make_dirty(g, buf);
    } else if (held == BUF_LATCH_X && mode == BUF_LATCH_S) {
        buf->ref = 1;
        buff_put(buf->state, uint16_t((buf->state & ~BUF_LATCH_MASK) | BUF_LATCH_S));
        buff_grant(g, buf, wake);
    } else {
        reg_sys_trace("CHGERR", "chang buff lock except space_id:%d,blk_sn:%d,state:%d,ref:%d", int(buf->space_id),
                      int(buf->blk_sn), int(buf->state), int(buf->ref));
        if (held == 0) {
            // Nobody holds the latch, so neither does the caller: answering "granted"
            // would let it change a page it has not latched. A fault of ours: raised.
            buff_maybe_open(buf);
            guard.unlock();
            om_raise(ERR_LVL_SYSEX, SV_INTERNAL_ERRNO, __FILE__, __LINE__);
        }
    }
    buff_maybe_open(buf);
    guard.unlock();
    wake.post();
    return ret;
}

// --- figures

void get_buffer_info(int& blocks, int& free, int& dirty, int& lru) {
    blocks = free = dirty = lru = 0;
    for (int i = 0; i < buff_grp_num; i++) {
        blocks += buff_peek(buff_grps[i].blk_num);
        free += buff_peek(buff_grps[i].free_num);
        dirty += buff_peek(buff_grps[i].dirty_num);
        lru += buff_peek(buff_grps[i].lru_num);
    }
}

int64_t get_buff_rn() {
    int64_t n = 0;
    for (int i = 0; i < buff_grp_num; i++) n += int64_t(buff_peek(buff_grps[i].buff_r_n));
    n += int64_t(test_buff_fast_hits());
    return n;
}
