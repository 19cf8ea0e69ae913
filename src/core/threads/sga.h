// sga.h: SGA work memory: a pool of fixed-size blocks made once at start in 64 MB
// areas, from which hash, sort and materialising operators bump-allocate through the
// SGACtl embedded in their state. A null answer means "fall back" (spill, other method);
// only requests too large for a block raise (core/threads/DESIGN-threads-tasks.md "SGA work memory").
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "core/base/memctx.h"
#include "core/base/thd.h"

constexpr int SGA_AREA_BYTES = 64 << 20;      // one area made at start
constexpr int SGA_BLK_HEAD = 40;              // CAUTION: sizeof(SGABlk); data follows it
constexpr int SGA_PRIVATE_BLK_SIZE = 262144;  // block size while sharing is off
constexpr int SGA_BORROW_MIN_FREE = 200;      // borrow_sga_blk leaves at least this many
constexpr int SGA_FAIL_QUIET_S = 120;         // no borrowing this long after a failure

// One block: the thread-list link and release routine (a ThdRes), then the link on its
// SGACtl's list, which also links it on the free pool; data follows.
struct SGABlk {
    ThdRes res;    // on the owning thread's resource list; cleanup = free_sga_blk
    SGABlk* next;  // SGACtl list (newest first) or the free pool
    SGABlk* prev;
};
static_assert(sizeof(SGABlk) == SGA_BLK_HEAD, "SGA block header is 40 bytes");

// One operator's work memory (embedded in its state; used by one thread at a time).
struct SGACtl {
    SGABlk* first;    // newest block
    SGABlk* last;     // oldest block
    SGABlk* curr;     // block being filled; null when none
    LinkMem big;      // requests of max_sga_mlen bytes or more (not locking)
    int32_t blk_num;  // blocks held
    int32_t used;     // bytes used in curr
};

// Pool figures (guarded by: sga_spin for the lists and counters).
extern pthread_mutex_t sga_spin;
extern int free_sga_num;              // blocks on the free pool
extern int curr_sga_num;              // blocks the pool owns
extern int setup_sga_num;             // blocks made at start
extern std::atomic<int> peak_gmem;    // most blocks one SGACtl ever held (raised by any allocating thread)
extern volatile int64_t last_fail_t;  // sys_time of the last failure with sharing on
extern int sga_blk_size;              // bytes per block
extern int sga_buff_len;              // usable bytes per block
extern int max_sga_mlen;              // requests of this size or more go to the LinkMem
extern int max_sga_once;              // blocks one SGACtl may hold

// Builds the pool with `megabytes` ("system_sga_mem"), in ceil(megabytes / 64) areas; an
// area that cannot be allocated makes the pool smaller, without a message. Boot, once.
void init_sga_mgr(int megabytes);
// Prepares an operator's handle: empty, its LinkMem a child of the current context.
void init_sga_ctl(SGACtl* ctl);
// 8-aligned work memory of at least n bytes for the operator, or null when it must fall
// back. Requests of max_sga_mlen bytes or more come from ctl->big and raise ERR_MEM_ALLOC at level 9 on failure.
void* alloc_sga_mem(SGACtl* ctl, int64_t n);
// Returns every block of ctl to the pool and frees its large requests; ctl is then empty.
void free_sga_mems(SGACtl* ctl);
// Frees the large requests and rewinds to the oldest block, keeping the blocks for reuse.
void reset_sga_mems(SGACtl* ctl);
// One free block for the buffer pool, or null when refused (a failure in the last 120
// seconds, 200 free blocks or fewer, or an empty pool).
SGABlk* borrow_sga_blk();
// Figures for the memory-status view.
void get_sga_mem_info(int* blocks_owned, int* blocks_free, int* peak_per_ctl, int* blk_size);
// Release routine of a block (its ThdRes cleanup): puts it at the front of the free pool.
void free_sga_blk(ThdRes* block);

// Takes one block lent by borrow_sga_blk back from the buffer pool, or null when it has
// none to give. The buffer pool installs its routine at boot; until then it holds no block
// of this pool, so the default answers null (a test may point it at a fake and back).
extern void* (*sga_take_back_blk)();
