// sga.cpp: the SGA block pool and the operators' bump allocation over it.
// The pool's lists and counters change only under sga_spin; sga_spin is never held
// while a block is taken back from the buffer pool (core/threads/DESIGN-threads-tasks.md "SGA work memory").
#include "core/threads/sga.h"

#include <stdlib.h>
#include <unistd.h>

#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/settings.h"

pthread_mutex_t sga_spin = PTHREAD_MUTEX_INITIALIZER;
int free_sga_num = 0;
int curr_sga_num = 0;
int setup_sga_num = 0;
// The most blocks any pool held at once: raised by allocating threads of every pool.
std::atomic<int> peak_gmem{0};
volatile int64_t last_fail_t = 0;
int sga_blk_size = 0;
int sga_buff_len = 0;
int max_sga_mlen = 0;
int max_sga_once = 0;

namespace {
void* sga_take_back_none() { return nullptr; }
}  // namespace
void* (*sga_take_back_blk)() = sga_take_back_none;

namespace {

// The free pool: returned blocks go to the front, blocks are taken from the back.
SGABlk* free_head = nullptr;
SGABlk* free_tail = nullptr;

constexpr int SGA_MAX_AREAS = 4096;
void* areas[SGA_MAX_AREAS];  // made at start, kept for the life of the process
int area_num = 0;

inline char* blk_data(SGABlk* b) { return reinterpret_cast<char*>(b) + SGA_BLK_HEAD; }

// Under sga_spin.
void push_free_front(SGABlk* b) {
    b->prev = nullptr;
    b->next = free_head;
    if (free_head) free_head->prev = b;
    else free_tail = b;
    free_head = b;
    free_sga_num++;
}

// Under sga_spin; null when the pool is empty.
SGABlk* take_free_back() {
    SGABlk* b = free_tail;
    if (!b) return nullptr;
    free_tail = b->prev;
    if (free_tail) free_tail->next = nullptr;
    else free_head = nullptr;
    b->next = b->prev = nullptr;
    free_sga_num--;
    return b;
}

void unlink_from_thd(SGABlk* b) {
    if (b->res.next) {
        b->res.prev->next = b->res.next;
        b->res.next->prev = b->res.prev;
    }
    b->res.prev = b->res.next = nullptr;
}

}  // namespace

void init_sga_mgr(int megabytes) {
    pthread_mutex_init(&sga_spin, nullptr);
    free_head = free_tail = nullptr;
    free_sga_num = curr_sga_num = 0;
    last_fail_t = sys_time - SGA_FAIL_QUIET_S;
    int per_mb;
    if (g_share_sga) {
        // Blocks of the data block size, so that they can move to and from the buffer pool.
        sga_blk_size = g_blk_size;
        per_mb = 1048576 / sga_blk_size;
        max_sga_mlen = 2 * sga_blk_size / 3;
        sga_buff_len = sga_blk_size - SGA_BLK_HEAD;
    } else {
        sga_blk_size = SGA_PRIVATE_BLK_SIZE;
        per_mb = 4;
        max_sga_mlen = 174762;
        sga_buff_len = SGA_PRIVATE_BLK_SIZE - SGA_BLK_HEAD;
    }
    max_sga_once = per_mb * g_max_hash_mem;
    int n_areas = megabytes <= 0 ? 0 : (megabytes + 63) / 64;
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) page = 4096;
    for (int i = 0; i < n_areas && area_num < SGA_MAX_AREAS; i++) {
        void* area = nullptr;
        // A failed area makes the pool smaller; the operators fall back when it runs dry.
        if (posix_memalign(&area, (size_t)page, SGA_AREA_BYTES) != 0 || !area) break;
        areas[area_num++] = area;
        int n_blks = SGA_AREA_BYTES / sga_blk_size;
        MutexGuard guard(&sga_spin);
        for (int k = 0; k < n_blks; k++) {
            SGABlk* b = reinterpret_cast<SGABlk*>(static_cast<char*>(area) + (size_t)k * sga_blk_size);
            b->res.prev = b->res.next = nullptr;
            b->res.cleanup = free_sga_blk;
            push_free_front(b);
            curr_sga_num++;
        }
    }
    setup_sga_num = curr_sga_num;
}

void init_sga_ctl(SGACtl* ctl) {
    ctl->first = ctl->last = ctl->curr = nullptr;
    ctl->blk_num = 0;
    ctl->used = 0;
    init_link_mem(&ctl->big, false, curr_mem());
}

void* alloc_sga_mem(SGACtl* ctl, int64_t n) {
    n = (n + 7) & ~int64_t(7);
    if (n >= max_sga_mlen) return mc_alloc(&ctl->big, (size_t)n);
    if (ctl->curr) {
        if (ctl->used + n <= sga_buff_len) {
            void* p = blk_data(ctl->curr) + ctl->used;
            ctl->used += (int32_t)n;
            return p;
        }
        // After a reset the blocks newer than the current one are reused in order.
        SGABlk* newer = ctl->curr->prev;
        if (newer) {
            ctl->curr = newer;
            ctl->used = (int32_t)n;
            return blk_data(newer);
        }
    }
    if (ctl->blk_num >= max_sga_once) return nullptr;
    MutexGuard guard(&sga_spin);
    SGABlk* b = take_free_back();
    if (!b && g_share_sga) last_fail_t = sys_time;
    bool may_take_back = !b && g_share_sga && curr_sga_num < setup_sga_num;
    guard.unlock();
    if (!b) {
        if (!may_take_back) return nullptr;
        b = static_cast<SGABlk*>(sga_take_back_blk());
        if (!b) return nullptr;
        guard.relock();
        curr_sga_num++;
        guard.unlock();
    }
    b->res.cleanup = free_sga_blk;
    // The thread's resource list releases what an error leaves behind, oldest first.
    Thd* thd = _curr_thd;
    if (thd) {
        ThdRes* head = &thd->res_list;
        b->res.next = head;
        b->res.prev = head->prev;
        head->prev->next = &b->res;
        head->prev = &b->res;
    } else {
        b->res.prev = b->res.next = nullptr;
    }
    b->prev = nullptr;
    b->next = ctl->first;
    if (ctl->first) ctl->first->prev = b;
    else ctl->last = b;
    ctl->first = b;
    ctl->curr = b;
    ctl->used = (int32_t)n;
    ctl->blk_num++;
    for (int seen = peak_gmem.load(std::memory_order_relaxed); ctl->blk_num > seen;)
        if (peak_gmem.compare_exchange_weak(seen, ctl->blk_num, std::memory_order_relaxed)) break;
    return blk_data(b);
}

void free_sga_mems(SGACtl* ctl) {
    reset_link_mem(&ctl->big);
    ctl->used = 0;
    ctl->blk_num = 0;
    ctl->curr = nullptr;
    SGABlk* b = ctl->first;
    ctl->first = ctl->last = nullptr;
    while (b) {
        SGABlk* next = b->next;
        unlink_from_thd(b);
        MutexGuard guard(&sga_spin);
        push_free_front(b);
        guard.unlock();
        b = next;
    }
}

void reset_sga_mems(SGACtl* ctl) {
    reset_link_mem(&ctl->big);
    ctl->curr = ctl->last;  // null when the ctl holds no block
    ctl->used = 0;
}

SGABlk* borrow_sga_blk() {
    if (last_fail_t + SGA_FAIL_QUIET_S >= sys_time || free_sga_num <= SGA_BORROW_MIN_FREE) return nullptr;
    MutexGuard guard(&sga_spin);
    SGABlk* b = take_free_back();
    if (b) curr_sga_num--;
    return b;
}

void get_sga_mem_info(int* blocks_owned, int* blocks_free, int* peak_per_ctl, int* blk_size) {
    MutexGuard guard(&sga_spin);
    *blocks_owned = curr_sga_num;
    *blocks_free = free_sga_num;
    guard.unlock();
    *peak_per_ctl = peak_gmem;
    *blk_size = sga_blk_size;
}

void free_sga_blk(ThdRes* res) {
    SGABlk* b = reinterpret_cast<SGABlk*>(res);
    MutexGuard guard(&sga_spin);
    push_free_front(b);
}

void test_sga_destroy() {
    MutexGuard guard(&sga_spin);
    // A block still in use is on its thread's resource list: it leaves the list first, or
    // the thread's next block would be linked through the freed area.
    const int n_blks = sga_blk_size > 0 ? SGA_AREA_BYTES / sga_blk_size : 0;
    for (int i = 0; i < area_num; i++) {
        for (int k = 0; k < n_blks; k++)
            unlink_from_thd(reinterpret_cast<SGABlk*>(static_cast<char*>(areas[i]) + size_t(k) * size_t(sga_blk_size)));
        free(areas[i]);
    }
    area_num = 0;
    free_head = free_tail = nullptr;
    free_sga_num = curr_sga_num = setup_sga_num = peak_gmem = 0;
}

int test_sga_area_num() { return area_num; }
