// buffer.h: the buffer pool of data blocks: groups, latches (shared/exclusive with a FIFO
// queue of waiters), write-back and flushing. A block is changed only under an exclusive
// latch, and no block reaches its file before the redo log holds its last change (xpos)
// and no failed write ever leaves a buffer clean (DESIGN-buffer.md "Buffer pool", B1-B9).
#pragma once
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>

#include "core/base/sv_assert.h"

struct Block;
struct Tablespace;
struct iocb;
struct io_event;
typedef struct io_context* io_context_t;

// A link of the pool's circular doubly linked lists (sentinel heads; members appended at
// the tail, taken from the head). Null pointers: on no list.
struct BLink {
    BLink* prev;
    BLink* next;
};

// Latch modes (the S and X values of the lock modes).
constexpr int BUF_LATCH_S = 1;
constexpr int BUF_LATCH_X = 2;

// Buffer state bits.
constexpr uint16_t BUF_LATCH_MASK = 0x03;  // 0 free, 1 shared, 2 exclusive
constexpr uint16_t BUF_ON_LRU = 0x08;      // on one of the group's LRU lists
constexpr uint16_t BUF_DIRTY = 0x10;       // changed since last written (dirty or failed list)
constexpr uint16_t BUF_WRITE_DROP = 0x20;  // write in flight; dropped when it succeeds
constexpr uint16_t BUF_WRITING = 0x40;     // write in flight; stays cached
constexpr uint16_t BUF_WB_FAILED = 0x80;   // the last write failed: dirty, on the failed list

// Flags of lock_space_buff.
constexpr int BUF_NO_CHECK = 1;  // do not verify the block after reading
constexpr int BUF_NEW_BLK = 2;   // exclusive; a miss is zero-filled, not read
constexpr int BUF_NO_HELD = 4;   // not on the held-resource stack (nochk_unlock_buff)

constexpr int BUF_LRU_LISTS = 32;

// Buffer::fpin: while BUF_FAST_OPEN is set (shared or free latch, no waiter, on an LRU
// list), a shared hit and its release only add and take a pin in the low bits, without the
// group mutex. Every mutex-side step first closes it and folds those pins into `ref`
// (DESIGN-buffer.md "Buffer pool", B8).
constexpr uint32_t BUF_FAST_OPEN = 0x80000000u;
constexpr uint32_t BUF_FAST_PINS = 0x7FFFFFFFu;

// One cached block (both pools). Fields are guarded by the group mutex (those read
// without it are stored atomically, README B9), the page contents by the latch. Outside
// the pool read only the latch bits, space_id, blk_sn, block and xpos of a buffer you
// hold. CAUTION: the first 64 bytes hold everything a hit and its release touch (one
// cache line per descriptor); keep them together.
struct alignas(64) Buffer {
    BLink hash_link;             // bucket chain; while free, the group's free-descriptor list
    uint32_t space_id;           // tablespace id
    uint32_t blk_sn;             // block number within the tablespace
    uint16_t ref;                // pins: latch holders plus an in-flight write
    uint16_t is_lbuff;           // 0 main pool, 1 temporary-data pool
    uint16_t priority;           // eviction rank of the last release (0 kept longest)
    uint16_t state;              // BUF_* bits
    uint8_t lru_idx;             // which of the 32 LRU lists it is on (while BUF_ON_LRU)
    uint8_t grp;                 // index of its group in buff_grps (fixed)
    std::atomic<uint32_t> fpin;  // BUF_FAST_OPEN | shared pins taken without the mutex
    BLink waiters;               // head: threads waiting for the latch, oldest first
    Block* block;                // the page, g_blk_size bytes
    uint64_t xpos;               // redo position of the last change; 0 none (set under X)
    uint32_t dirty_time;         // sys_clock (ms, wraps) when it last became dirty
    BLink lru_link;              // one of the group's 32 LRU lists (also while pinned by a hit)
    BLink dirty_link;            // the group's dirty list (or its failed-write list)
};
static_assert(offsetof(Buffer, block) + sizeof(Block*) <= 64, "a hit touches one cache line");

// True while the buffer is latched exclusively, which every change of its page requires
// (README B1): code that changes a page asserts it on the buffer it holds.
inline bool buff_latched_x(const Buffer* b) {
    return (__atomic_load_n(&b->state, __ATOMIC_RELAXED) & BUF_LATCH_MASK) == BUF_LATCH_X;
}

// Records a change of the buffer's page logged up to redo position xp (0: not logged):
// the page is not written before that redo is durable (README B4). Every change needs
// the exclusive latch (README B1), which this asserts; positions only grow.
inline void buff_changed(Buffer* b, uint64_t xp) {
    SV_ASSERT(buff_latched_x(b));
    if (xp > b->xpos) b->xpos = xp;
}

// One partition of the main pool; its mutex guards every field and every field of its
// buffers but the page contents.
struct alignas(64) BuffGrp {  // (own cache lines: groups are hit by different threads)
    pthread_mutex_t mutex;
    std::atomic<uint32_t> bind_seq;  // odd while a bucket chain or a binding changes (under mutex)
    uint64_t buff_r_n;               // lookups under the mutex (lock_space_buff calls), "BUFF_VISIT_NUM"
    int32_t blk_num;                 // blocks of page memory owned (own + borrowed)
    int32_t base_blk_num;            // blocks given at start
    int32_t dirty_num;               // buffers on dirty_queue and fail_queue
    int32_t free_num;                // blocks on blk_list
    int32_t min_free_num;            // low-water mark: base_blk_num / 10
    int32_t lru_num;                 // buffers on the LRU lists
    int32_t lru_clock;               // 0-31: the LRU list the memory maintainer takes from
    int32_t fail_num;                // buffers on fail_queue
    int32_t fresh_num;               // never-used blocks left at `fresh` (counted in free_num)
    uint32_t bind_num;               // blocks bound to a descriptor so far (wraps)
    uint32_t clean_look;             // bind_num at the buffer maintainer's last look ahead of the hand
    int64_t clean_look_ms;           // mono_ms() of its last walk of the span (buffer maintainer only)
    int32_t clean_clock;             // lru_clock at that walk
    int32_t clean_taken;             // buffers that walk claimed
    const BLink* clean_head;         // the head of list clean_clock at that walk (compared, never followed)
    bool clean_more;                 // the last look was cut short with dirty buffers left (buffer maintainer only)
    char* fresh;                     // next never-used block of the group's area (touched on first use)
    BLink head_list;                 // free descriptors
    BLink* hash_tab;                 // hash_size bucket heads
    BLink blk_list;                  // free page blocks (link in their first 16 bytes), then `fresh`
    BLink dirty_queue;               // dirty buffers in the order they became dirty
    BLink fail_queue;                // dirty buffers whose last write failed, oldest failure first
    BLink blk_waiters;               // threads waiting for a free block, oldest first
    BLink lru_queue[BUF_LRU_LISTS];
};

extern BuffGrp* buff_grps;
extern int buff_grp_num;
extern uint32_t hash_size;  // buckets per group

// --- buffer pool and latches (init_buff_mgr and shrink_buff_mem: storage_init.h)

// Finds or reads block (space, blk), latches it in mode (1 S, 2 X) and returns the buffer;
// null when the block cannot be read (every thread queued for it gets null too). flags:
// BUF_NO_CHECK, BUF_NEW_BLK, BUF_NO_HELD. The latch goes on the held-resource stack
// unless BUF_NO_HELD (raises ERR_FUNC_STACK_OV at level 7 when the stack is full; nothing is then latched).
Buffer* lock_space_buff(int space, int blk, int mode, int flags);
// As lock_space_buff(space, blk, mode, 0) for a cached block; null, reading nothing, else.
Buffer* lock_cached_space_buff(int space, int blk, int mode);
// True when the block is cached and its change number differs from chg_no. No latch.
bool check_buff_ischg(int space, int blk, int mode, uint64_t chg_no);
// Reads the buffer's block from its file (decrypting it); false on failure.
bool read_buff(Buffer* buf, bool no_check);
// S -> X or X -> S on a latch the caller holds. 1 when the caller gave up its shared
// latch and waited (look at the block again), else 0; "CHGERR" trace for other changes,
// and on a latch nobody holds also the internal error (level 7): never "granted".
int chg_buff_lock(Buffer* buf, int mode);
// Releases a latch taken with the held-resource stack; priority 0-3 ranks it for
// eviction; mark allows the backup change mark. Null is ignored; a latch the thread does
// not hold is traced ("UNLK_BUF_ERR") and left alone.
void unlock_buff(Buffer* buf, int priority, bool mark);
// Releases a latch; an exclusive one first writes the block through to its file (after
// the redo log reached xpos). A failed write leaves the buffer dirty.
void unlock_buff_wt(Buffer* buf, int priority);
// As unlock_buff_wt, but inside a write-through group of this thread the write waits for
// the group's end. For blocks whose every change is covered by a redo item that restores
// it whole (local store records); global-store records are not: they always write through.
void unlock_buff_wt_grouped(Buffer* buf, int priority);
// A group of write-throughs on this thread: from buff_wt_group_begin to its end,
// unlock_buff_wt_grouped releases an exclusive latch as unlock_buff does and remembers the
// block; buff_wt_group_end then writes each remembered block through once (one redo flush
// for all, one write per block however often it changed), so a statement that changes
// many store records waits for the disk once per block instead of once per change. Groups
// nest; every end writes what is remembered so far. The end raises what a write-through
// raises (a failed redo log); the group is closed then too.
void buff_wt_group_begin();
void buff_wt_group_end();
// Releases a latch without the held-resource stack (BUF_NO_HELD latches, error clean-up).
void nochk_unlock_buff(Buffer* buf, int priority);
// Sums over all groups, read without the mutexes.
void get_buffer_info(int& blocks, int& free, int& dirty, int& lru);
int64_t get_buff_rn();

// --- write-back (init_buff_io and stop_wb_thds: storage_init.h)

// Queues the write of a buffer prepared under its group mutex (off the dirty list,
// BUF_DIRTY cleared, one more pin, shared latch bit, BUF_WRITING or BUF_WRITE_DROP).
// Waits for a write slot and for the redo log to reach xpos first.
void write_buff(Buffer* buf, bool no_crc);
// write_buff for several buffers prepared the same way, without the group mutex: their
// copies go to the double-write area with one synchronous write for up to DW_MAX_PIECES
// of them (each alone would make one), then each write is queued as write_buff's.
// held (when given) counts the requests taken for them until each write ends.
void write_buffs(Buffer* const* bufs, int n, std::atomic<int>* held = nullptr);
// Waits until every write in flight at the call has completed; true when all succeeded.
bool wait_wb_finish();
// Thread bodies of kind 6.
void async_wb_daem();
void sync_wb_daem();
extern uint64_t disk_r_n, disk_r_bytes, disk_w_n, disk_w_bytes;  // monitor counters

// --- flushing, dropping, maintenance (flush_all_buffs, stop_buff_thds: storage_init.h)

// Each flush writes what it covers, waits for the writes and syncs the files; the result
// is false when a write failed (those buffers stay dirty: a checkpoint must not pass them).
bool flush_space_buffs(Tablespace* ts);
// Writes the dirty cached blocks of one chunk of a space, waits and syncs the space's files.
bool flush_chunk_buffs(int space, int chunk);
// Writes the dirty cached blocks of n chunks (each space << 32 | chunk) in file order,
// adjacent blocks by one write, then syncs the files of their spaces: a few stores made
// durable without a checkpoint of everything. False when a write or a sync failed.
bool flush_chunk_list_buffs(const uint64_t* chunks, int n);
// Writes the buffers that became dirty at or before sys_clock time t.
bool flush_buffs(uint32_t t);
// flush_all_buffs(), declared in storage_init.h, returns nothing; this form tells.
bool flush_all_buffs_ok();
// Drops a block from the pool without writing it (its chunk or store is being freed).
void yield_buff(int space, int blk);
// Clears the dirty state of a cached block without writing it (not while written).
void clr_buff_dirty(int space, int blk);
void clr_buff_dirty(Buffer* buf);
// Clears an undo block's dirty state and returns the next block of its chain in
// (space, blk) (the u32 pair at bytes 24 and 28); unchanged when it cannot be read.
void clr_undo_buff(int& space, int& blk);
// Reads blocks 0 to hot_blk of chunk `chunk` of a space into the pool in 1 MiB reads
// (the store loader's body). A failed read drops the buffers it bound, reports the
// store error and raises ERR_BLK_ERROR at level 7 with store_no and the first missing block.
void load_chunk_buffs(int space, int chunk, int hot_blk, int store_no);
// Thread bodies of kinds 4 and 5.
void buff_mem_maintd();
void buff_maint_daem();

// --- the temporary-data pool (init_lbuff_mgr: storage_init.h). Large blocks of spill
// data keyed by their first normal block; the same Buffer record, latch modes and grant
// rule as the main pool under one mutex. Its blocks are opaque: no check word, no CRC;
// they are enciphered whole on their way to disk (buff_io_ops encrypt_lblk).
constexpr int g_lblk_size = 262144;  // bytes of one large block
extern pthread_mutex_t lbuff_spin;
struct Store;
// Finds or reads the large block at (space, blk) and latches it (always on the
// held-resource stack). BUF_NEW_BLK: exclusive, and a miss is zero-filled, not read.
// Null when the block cannot be read. Raises ERR_FUNC_STACK_OV at level 7 when the stack is full.
Buffer* lock_space_lbuff(int space, int blk, int mode, int flags);
// As chg_buff_lock: 1 when the caller gave up its shared latch and waited, else 0.
int chg_lbuff_lock(Buffer* buf, int mode);
// Releases a latch of the held-resource stack ("UNLK_LBUF_ERR" trace when not held).
void unlock_lbuff(Buffer* buf, int priority);
// Releases without the stack (clean-up paths).
void nochk_unlock_lbuff(Buffer* buf, int priority);
// Ends the write of a large block; ok false keeps it cached and dirty.
void on_lbuff_wb_end(Buffer* buf, bool ok);
// Drops every large block of a temporary store's chunk without writing it; waits for a
// write in flight first. Nobody else may use the store.
void yield_store_lbuffs(Store* s);
// Body of thread kind 23, and its stop (nothing in the server calls the stop).
void lbuff_maint_daem();
void stop_lbuff_thds();

// --- the I/O seam: what the pool calls to read, write and wait for the redo log. Tests
// point buff_io_ops at a table of their own to inject faults, and back.
struct BuffIoOps {
    bool (*read_blk)(int space, int blk, void* buf, int size);
    bool (*write_blk)(int space, int blk, void* data, int len);
    int64_t (*get_blk_fpos)(int space, int blk, int& fd);
    ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
    int (*io_setup)(int maxevents, io_context_t* ctx);
    int (*io_submit)(io_context_t ctx, long n, iocb** ios);
    int (*io_getevents)(io_context_t ctx, long min_nr, long nr, io_event* events, struct timespec* timeout);
    void (*flush_redo_log)(uint64_t position);
    void (*report_space_error)(int space, int64_t block);
    bool (*flush_all_spaces)();  // false: a data-file sync failed (now or before)
    int (*fdatasync)(int fd);
    // Enciphering of blocks whose encryptor byte is set (crypto's block transform); false
    // or null: such a block is neither read nor written.
    bool (*decrypt_blk)(void* blk, int size, int space, int blk_sn);
    bool (*encrypt_blk)(void* blk, int size, int space, int blk_sn);
    // Reads a large block of the temporary-data pool (raw bytes, no checksums).
    bool (*read_lblk)(int space, int blk, void* buf, int size);
    // Enciphering of the temporary-data pool's blocks (crypto's spill transform); false:
    // the block is neither read nor written; null: spill blocks go in clear.
    bool (*decrypt_lblk)(void* blk, int size, int space, int blk_sn);
    bool (*encrypt_lblk)(void* blk, int size, int space, int blk_sn);
    // Where write-back and flushes write a block: the file's descriptor without O_DSYNC
    // (tablespace.h get_blk_wb_fpos), made durable by the double-write area's turn and by
    // the flush's own sync. Null: get_blk_fpos.
    int64_t (*get_blk_wb_fpos)(int space, int blk, int& fd);
};
extern const BuffIoOps* buff_io_ops;
extern const BuffIoOps buff_io_ops_default;

// --- starting and stopping the pools (boot and shutdown)
void init_buff_mgr(int megabytes);   // "data_buff_mem"
void init_lbuff_mgr(int megabytes);  // "swap_buff_mem"
void init_buff_io();
void flush_all_buffs();
void stop_buff_thds();
void stop_wb_thds();
// One block taken back from the buffer pool for the SGA pool (sharing on), or null.
void* shrink_buff_mem();
