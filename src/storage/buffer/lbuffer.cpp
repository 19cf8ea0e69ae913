// lbuffer.cpp: the temporary-data pool: 256 KB blocks of spill data under one mutex
// (lbuff_spin), one FIFO LRU queue, one dirty queue written behind by its maintainer.
// Its blocks are opaque spill bytes: no check word, no CRC; they are enciphered whole on
// disk, under the system encryptor and a nonce of this process (buff_io_ops). A failed write
// leaves the block cached and dirty, so no later read can see older bytes (DESIGN-buffer.md
// "Temporary-data pool", P1-P4).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "storage/buffer/buff_int.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "txn/store_rec.h"

pthread_mutex_t lbuff_spin = PTHREAD_MUTEX_INITIALIZER;

namespace {

BLink* lhash_tab = nullptr;
uint32_t lhash_size = 0;
BLink lhead_list, lblk_list, lblk_waiters, llru_queue, ldirty_queue;
int32_t lfree_num = 0, min_free_num = 0, lblk_total = 0, ldesc_num = 0;
sem_t lmaint_sema;
std::atomic<bool> lmaint_sleeping{false};
std::atomic<bool> b_kill_lbuffd{false}, b_lbuffd_stoped{false};
char* lblk_area = nullptr;
std::vector<Buffer*>* ldesc_areas = nullptr;  // every descriptor array, freed by the test hook
bool lbuff_inited = false;

// Milliseconds of a monotonic clock: the pool's dirty_time (the server clock is not
// running everywhere the pool is, and only differences matter here).
uint32_t lnow_ms() { return uint32_t(mono_ms()); }

// A failed write is retried by write-behind or eviction only after this long, so a dead
// device does not turn the maintainer into a busy loop.
constexpr uint32_t LBUF_RETRY_MS = 1000;

BLink* lbucket(uint32_t space, uint32_t blk) {
    int32_t k = int32_t(space * 37u ^ blk) % 1048583;
    return &lhash_tab[uint32_t(k) % lhash_size];
}

Buffer* lfind(uint32_t space, uint32_t blk) {
    BLink* h = lbucket(space, blk);
    for (BLink* l = h->next; l != h; l = l->next) {
        Buffer* b = BUF_OF(l, hash_link);
        if (b->space_id == space && b->blk_sn == blk) return b;
    }
    return nullptr;
}

void lpost_maint() {
    if (lmaint_sleeping.load()) sem_post(&lmaint_sema);
}

void lmake_dirty(Buffer* b) {
    if (b->state & BUF_DIRTY) return;
    b->state |= BUF_DIRTY;
    b->dirty_time = lnow_ms();
    blist_append(&ldirty_queue, &b->dirty_link);
}

void lunqueue_dirty(Buffer* b) {
    if (blink_linked(&b->dirty_link)) blink_unlink(&b->dirty_link);
    b->state &= uint16_t(~(BUF_DIRTY | BUF_WB_FAILED));
}

void llru_remove(Buffer* b) {
    if (blink_linked(&b->lru_link)) blink_unlink(&b->lru_link);
}

void llru_append(Buffer* b) {
    if (!blink_linked(&b->lru_link)) blist_append(&llru_queue, &b->lru_link);
}

// FIFO grant of the waiters compatible with the latch now held.
void lgrant(Buffer* b, WakeList& wake) {
    while (!blist_empty(&b->waiters)) {
        BuffWaiter* w = WAITER_OF(b->waiters.next);
        if (w->req_mode + (b->state & BUF_LATCH_MASK) > BUF_LATCH_X) break;
        blink_unlink(&w->link);
        w->handed = b;
        if (w->req_mode == BUF_LATCH_X) lmake_dirty(b);
        b->ref++;
        b->state = uint16_t((b->state & ~BUF_LATCH_MASK) | w->req_mode);
        buff_wake_waiter(w, wake);
    }
}

// A block to the oldest thread waiting for one, or to the free list.
void lgive_block(void* blk, WakeList& wake) {
    if (!blist_empty(&lblk_waiters)) {
        BuffWaiter* w = WAITER_OF(lblk_waiters.next);
        blink_unlink(&w->link);
        w->handed = blk;
        buff_wake_waiter(w, wake);
        return;
    }
    blist_append(&lblk_list, static_cast<BLink*>(blk));
    lfree_num++;
}

// Unhooks a buffer from its bucket and the queues and frees its descriptor and block.
void ldrop(Buffer* b, WakeList& wake) {
    llru_remove(b);
    lunqueue_dirty(b);
    if (blink_linked(&b->hash_link)) blink_unlink(&b->hash_link);
    void* blk = b->block;
    b->block = nullptr;
    b->state = 0;
    b->ref = 0;
    blist_append(&lhead_list, &b->hash_link);
    if (blk) lgive_block(blk, wake);
}

Buffer* lnew_desc() {
    BLink* l = blist_pop(&lhead_list);
    if (l) return BUF_OF(l, hash_link);
    void* p = nullptr;
    if (posix_memalign(&p, 64, sizeof(Buffer)) != 0) om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    memset(p, 0, sizeof(Buffer));
    Buffer* b = static_cast<Buffer*>(p);
    ldesc_areas->push_back(b);
    ldesc_num++;
    return b;
}

// Reads a large block raw (spill bytes carry no block header to verify) and deciphers it.
bool lread(Buffer* b) {
    const int space = int(b->space_id), blk = int(b->blk_sn);
    if (!buff_io_ops->read_lblk(space, blk, b->block, g_lblk_size)) return false;
    return !buff_io_ops->decrypt_lblk || buff_io_ops->decrypt_lblk(b->block, g_lblk_size, space, blk);
}

// Starts the write of a buffer taken off the dirty queue (mutex held on entry, released).
void lstart_write(Buffer* b, uint16_t bit) {
    b->ref++;
    b->state = uint16_t((b->state & ~BUF_LATCH_MASK) | BUF_LATCH_S | bit);
    pthread_mutex_unlock(&lbuff_spin);
    write_buff(b, true);
}

bool lfailed_recently(const Buffer* b) {
    return (b->state & BUF_WB_FAILED) && uint32_t(lnow_ms() - b->dirty_time) < LBUF_RETRY_MS;
}

// Eviction: below 90 % of the low-water mark, up to 10 buffers per hold of the mutex.
bool levict() {
    bool did = false;
    pthread_mutex_lock(&lbuff_spin);
    if (lfree_num >= (min_free_num * 9) / 10) {
        pthread_mutex_unlock(&lbuff_spin);
        return false;
    }
    // Bounded: every buffer on the queue is looked at a few times at most per cycle.
    int passes = lblk_total / 10 + 2;
    for (;;) {
        int taken = 0;
        WakeList wake;
        std::vector<Buffer*> writes;
        int looked = 0;
        while (taken < 10 && looked < 10 && !blist_empty(&llru_queue)) {
            looked++;
            Buffer* b = BUF_OF(llru_queue.next, lru_link);
            if (b->state & (BUF_WRITING | BUF_WRITE_DROP)) {
                llru_remove(b);
                b->state = uint16_t((b->state & ~BUF_WRITING) | BUF_WRITE_DROP);
            } else if (b->state & BUF_DIRTY) {
                if (lfailed_recently(b)) {  // keep it, look at the others first
                    llru_remove(b);
                    llru_append(b);
                    continue;
                }
                llru_remove(b);
                lunqueue_dirty(b);
                b->ref++;
                b->state = uint16_t((b->state & ~BUF_LATCH_MASK) | BUF_LATCH_S | BUF_WRITE_DROP);
                writes.push_back(b);
            } else {
                ldrop(b, wake);
            }
            taken++;
        }
        bool more = lfree_num < min_free_num;
        pthread_mutex_unlock(&lbuff_spin);
        wake.post();
        for (Buffer* b : writes) write_buff(b, true);
        if (taken) did = true;
        if (!taken || !more || --passes <= 0) break;
        pthread_mutex_lock(&lbuff_spin);
    }
    return did;
}

// Write-behind: up to 32 of the oldest dirty buffers; an exclusively latched head stops it.
bool lwrite_behind() {
    bool did = false;
    for (int i = 0; i < 32; i++) {
        pthread_mutex_lock(&lbuff_spin);
        if (blist_empty(&ldirty_queue)) {
            pthread_mutex_unlock(&lbuff_spin);
            break;
        }
        Buffer* b = BUF_OF(ldirty_queue.next, dirty_link);
        if ((b->state & BUF_LATCH_MASK) == BUF_LATCH_X) {
            pthread_mutex_unlock(&lbuff_spin);
            break;
        }
        if (lfailed_recently(b)) {  // retried later; the ones behind it go first
            blink_unlink(&b->dirty_link);
            blist_append(&ldirty_queue, &b->dirty_link);
            pthread_mutex_unlock(&lbuff_spin);
            continue;
        }
        blink_unlink(&b->dirty_link);
        b->state &= uint16_t(~BUF_DIRTY);
        lstart_write(b, BUF_WRITING);
        did = true;
    }
    return did;
}

bool lmaint_cycle() {
    bool did = levict();
    if (lwrite_behind()) did = true;
    return did;
}

void lpool_reset() {
    blist_init(&lhead_list);
    blist_init(&lblk_list);
    blist_init(&lblk_waiters);
    blist_init(&llru_queue);
    blist_init(&ldirty_queue);
}

}  // namespace

void init_lbuff_mgr(int mb) {
    if (mb < 1) mb = 1;
    MutexGuard g(&lbuff_spin);
    lpool_reset();
    sem_init(&lmaint_sema, 0, 0);
    if (!ldesc_areas) ldesc_areas = new std::vector<Buffer*>();
    ldesc_num = mb * 128;
    void* descs = nullptr;
    if (posix_memalign(&descs, 64, sizeof(Buffer) * size_t(ldesc_num)) != 0) om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    memset(descs, 0, sizeof(Buffer) * size_t(ldesc_num));
    ldesc_areas->push_back(static_cast<Buffer*>(descs));
    for (int i = 0; i < ldesc_num; i++) {
        Buffer* b = static_cast<Buffer*>(descs) + i;
        blist_append(&lhead_list, &b->hash_link);
    }
    lhash_size = uint32_t(mb) * 128u;
    lhash_tab = static_cast<BLink*>(malloc(sizeof(BLink) * lhash_size));
    if (!lhash_tab) om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    for (uint32_t k = 0; k < lhash_size; k++) blist_init(&lhash_tab[k]);
    size_t bytes = size_t(mb) << 20;
    void* area = nullptr;
    if (posix_memalign(&area, 4096, bytes) != 0) om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    lblk_area = static_cast<char*>(area);
    lblk_total = int32_t(bytes / size_t(g_lblk_size));
    for (int i = 0; i < lblk_total; i++)
        blist_append(&lblk_list, reinterpret_cast<BLink*>(lblk_area + size_t(i) * size_t(g_lblk_size)));
    lfree_num = lblk_total;
    min_free_num = lblk_total / 10;
    b_kill_lbuffd = false;
    b_lbuffd_stoped = false;
    lbuff_inited = true;
    thd_register_body(THD_LBUFF_MAINT, lbuff_maint_daem);
    if (!thd_release_latch_hook) thd_release_latch_hook = buff_release_latch_on_error;
}

Buffer* lock_space_lbuff(int space, int blk, int mode, int flags) {
    int req = (flags & BUF_NEW_BLK) ? BUF_LATCH_X : mode;
    Thd* thd = _curr_thd;
    if (thd && thd->held_count >= THD_MAX_HELD) om_raise(ERR_LVL_SYSEX, ERR_FUNC_STACK_OV);
    WakeList wake;
    pthread_mutex_lock(&lbuff_spin);
    Buffer* b = lfind(uint32_t(space), uint32_t(blk));
    if (b) {
        llru_remove(b);
        if ((b->state & BUF_LATCH_MASK) + req > BUF_LATCH_X) {
            BuffWaiter w{};
            w.req_mode = req;
            buff_wait_on(&lbuff_spin, &b->waiters, &w, 2, (uint64_t(uint32_t(space)) << 32) + uint32_t(blk));
            pthread_mutex_unlock(&lbuff_spin);
            if (w.req_mode == 0) return nullptr;  // the read failed
        } else {
            b->ref++;
            b->state = uint16_t((b->state & ~BUF_LATCH_MASK) | req);
            if (req == BUF_LATCH_X) lmake_dirty(b);
            pthread_mutex_unlock(&lbuff_spin);
        }
    } else {
        b = lnew_desc();
        memset(static_cast<void*>(b), 0, sizeof(Buffer));
        blist_init(&b->waiters);
        b->space_id = uint32_t(space);
        b->blk_sn = uint32_t(blk);
        b->is_lbuff = 1;
        blist_append(lbucket(b->space_id, b->blk_sn), &b->hash_link);
        BLink* l = blist_pop(&lblk_list);
        if (l) {
            lfree_num--;
            if (lfree_num < min_free_num) lpost_maint();
            b->block = reinterpret_cast<Block*>(l);
        } else {
            // Holders of the same block queue behind this exclusive latch meanwhile.
            lpost_maint();
            b->ref = 1;
            b->state = BUF_LATCH_X;
            BuffWaiter w{};
            buff_wait_on(&lbuff_spin, &lblk_waiters, &w, 3, 0);
            b->block = static_cast<Block*>(w.handed);
        }
        b->ref = 0;
        b->priority = 3;
        b->state = 0;
        if (flags & BUF_NEW_BLK) {
            b->ref = 1;
            b->state = uint16_t(req);
            lmake_dirty(b);
            pthread_mutex_unlock(&lbuff_spin);
            memset(b->block, 0, size_t(g_lblk_size));
        } else {
            b->ref = 1;
            b->state = BUF_LATCH_X;
            pthread_mutex_unlock(&lbuff_spin);
            bool ok = lread(b);
            pthread_mutex_lock(&lbuff_spin);
            if (!ok) {
                buff_fail_waiters(b, wake);
                ldrop(b, wake);
                pthread_mutex_unlock(&lbuff_spin);
                wake.post();
                return nullptr;
            }
            b->state = uint16_t(req);
            if (req == BUF_LATCH_X) lmake_dirty(b);
            else lgrant(b, wake);
            pthread_mutex_unlock(&lbuff_spin);
        }
    }
    wake.post();
    if (thd) thd_push_held(HELD_BUF_LATCH, b);
    return b;
}

int chg_lbuff_lock(Buffer* buf, int mode) {
    WakeList wake;
    pthread_mutex_lock(&lbuff_spin);
    int cur = buf->state & BUF_LATCH_MASK;
    int rc = 0;
    if (cur == BUF_LATCH_S && mode == BUF_LATCH_X) {
        if (buf->ref > 1) {
            // Other holders (or a write in flight): give up the shared pin and queue.
            buf->ref--;
            BuffWaiter w{};
            w.req_mode = BUF_LATCH_X;
            buff_wait_on(&lbuff_spin, &buf->waiters, &w, 2, (uint64_t(buf->space_id) << 32) + buf->blk_sn);
            rc = 1;
        } else {
            buf->state = uint16_t((buf->state & ~BUF_LATCH_MASK) | BUF_LATCH_X);
            lmake_dirty(buf);
        }
    } else if (cur == BUF_LATCH_X && mode == BUF_LATCH_S) {
        buf->ref = 1;
        buf->state = uint16_t((buf->state & ~BUF_LATCH_MASK) | BUF_LATCH_S);
        lgrant(buf, wake);
    }
    pthread_mutex_unlock(&lbuff_spin);
    wake.post();
    return rc;
}

void nochk_unlock_lbuff(Buffer* buf, int priority) {
    if (!buf) return;
    WakeList wake;
    MutexGuard g(&lbuff_spin);
    SV_ASSERT(buf->ref > 0);
    buf->priority = uint16_t(priority);
    buf->ref--;
    if (buf->ref == 0) buf->state &= uint16_t(~BUF_LATCH_MASK);
    if (!blist_empty(&buf->waiters)) lgrant(buf, wake);
    else if (buf->ref == 0) llru_append(buf);
    g.unlock();
    wake.post();
}

void unlock_lbuff(Buffer* buf, int priority) {
    if (!buf) return;
    Thd* thd = _curr_thd;
    if (!thd || !thd_pop_held(buf)) {
        reg_sys_trace("UNLK_LBUF_ERR", "Thd(%d) Not owned(space=%d blk=%d)", thd ? thd->tid : 0, int(buf->space_id),
                      int(buf->blk_sn));
        return;
    }
    nochk_unlock_lbuff(buf, priority);
}

void on_lbuff_wb_end(Buffer* buf, bool ok) {
    WakeList wake;
    MutexGuard g(&lbuff_spin);
    buf->dirty_time = lnow_ms();
    if (ok) {
        buf->state &= uint16_t(~BUF_WB_FAILED);
    } else {
        // The file lacks these bytes: the block stays cached and dirty (never dropped), so
        // the next read is served from memory, not from the stale file.
        if (!(buf->state & BUF_DIRTY)) {
            buf->state |= BUF_DIRTY;
            blist_append(&ldirty_queue, &buf->dirty_link);
        }
        buf->state = uint16_t((buf->state | BUF_WB_FAILED) & ~BUF_WRITE_DROP);
    }
    SV_ASSERT(buf->ref > 0);
    buf->ref--;
    if (buf->ref > 0) {
        buf->state &= uint16_t(~(BUF_WRITING | BUF_WRITE_DROP));
        return;
    }
    buf->state &= uint16_t(~BUF_LATCH_MASK);
    if (!blist_empty(&buf->waiters)) {
        llru_remove(buf);
        buf->state &= uint16_t(~(BUF_WRITING | BUF_WRITE_DROP));
        lgrant(buf, wake);
    } else if (buf->state & BUF_WRITE_DROP) {
        ldrop(buf, wake);
    } else {
        buf->state &= uint16_t(~BUF_WRITING);
        llru_append(buf);
    }
    g.unlock();
    wake.post();
}

void yield_store_lbuffs(Store* s) {
    if (!s || s->CHUNK_NO == 0 || s->SPACE_ID == 0 || !lbuff_inited) return;
    int per = g_chunk_size / g_lblk_size;
    int step = g_lblk_size / g_blk_size;
    int base = s->CHUNK_NO * (g_chunk_size / g_blk_size);
    for (int i = 0; i < per; i++) {
        uint32_t blk = uint32_t(base + i * step);
        WakeList wake;
        pthread_mutex_lock(&lbuff_spin);
        for (;;) {
            Buffer* b = lfind(s->SPACE_ID, blk);
            if (!b) break;
            if (b->state & (BUF_WRITING | BUF_WRITE_DROP)) {
                // Wait for the write with a shared latch, give it back and look again.
                BuffWaiter w{};
                w.req_mode = BUF_LATCH_S;
                buff_wait_on(&lbuff_spin, &b->waiters, &w, 2, (uint64_t(b->space_id) << 32) + blk);
                if (w.req_mode != 0) {
                    b->ref--;
                    if (b->ref == 0) b->state &= uint16_t(~BUF_LATCH_MASK);
                }
                continue;
            }
            ldrop(b, wake);  // dirty or not: a dropped store's bytes are never written
            break;
        }
        pthread_mutex_unlock(&lbuff_spin);
        wake.post();
    }
}

void lbuff_maint_daem() {
    Thd* thd = _curr_thd;
    for (;;) {
        if (b_kill_lbuffd.load()) {
            b_lbuffd_stoped = true;
            return;
        }
        if (thd) {
            thd->loop_count++;
            thd->wait_state = 1;
            thd->awaited = 0;
        }
        if (lmaint_cycle()) continue;
        if (thd) thd->wait_state = 0;
        lmaint_sleeping = true;
        buff_sem_wait_ms(&lmaint_sema, 3);
        lmaint_sleeping = false;
    }
}

void stop_lbuff_thds() {
    b_kill_lbuffd = true;
    sem_post(&lmaint_sema);
    while (!b_lbuffd_stoped.load()) sleep_us(10000);
}

// --- test hooks

bool test_lbuff_maint_cycle() { return lmaint_cycle(); }

LbuffFigures test_lbuff_figures() {
    MutexGuard g(&lbuff_spin);
    LbuffFigures f{};
    f.blocks = lblk_total;
    f.free = lfree_num;
    f.min_free = min_free_num;
    f.descs = ldesc_num;
    f.buckets = int(lhash_size);
    for (BLink* l = llru_queue.next; l != &llru_queue; l = l->next) f.lru++;
    for (BLink* l = ldirty_queue.next; l != &ldirty_queue; l = l->next) f.dirty++;
    for (BLink* l = lblk_waiters.next; l != &lblk_waiters; l = l->next) f.block_waiters++;
    return f;
}

Buffer* test_lbuff_cached(int space, int blk) {
    MutexGuard g(&lbuff_spin);
    return lhash_tab ? lfind(uint32_t(space), uint32_t(blk)) : nullptr;
}

bool test_lbuff_on_lru(Buffer* b) {
    MutexGuard g(&lbuff_spin);
    return blink_linked(&b->lru_link);
}

void test_lbuff_destroy() {
    MutexGuard g(&lbuff_spin);
    if (!lbuff_inited) return;
    free(lhash_tab);
    lhash_tab = nullptr;
    lhash_size = 0;
    free(lblk_area);
    lblk_area = nullptr;
    for (Buffer* p : *ldesc_areas) free(p);
    ldesc_areas->clear();
    lpool_reset();
    sem_destroy(&lmaint_sema);
    lfree_num = min_free_num = lblk_total = ldesc_num = 0;
    lbuff_inited = false;
}
