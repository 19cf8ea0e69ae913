// redo_int.h: state shared by the redo files of this folder (buffers, writer, files,
// archive, registration). Other folders never include it.
// Lock order: x_reg_lock, then x_buff_lock; x_arch_lock alone (txn/redo/DESIGN-redo.md "Redo log").
#pragma once
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <time.h>

#include <atomic>

#include "core/os_clock.h"
#include "core/relaxed_cell.h"
#include "txn/redo/redo_writer.h"

// The writer's unit: a piece ends on a whole page, the bytes past its last record zero
// (redo_writer.cpp write_pages); recovery reads what follows the log's end by it.
constexpr int REDO_PAGE_BYTES = 4096;

// One 32 KB redo buffer.
struct XBuff {
    XBuff* link;       // next in the LRU list or the write queue (guarded by: x_buff_lock)
    XBuff* prev;       // previous in the LRU list
    XBuff* hnext;      // next in its hash chain
    uint64_t no;       // buffer number (position >> 15)
    int32_t pins;      // pin count
    int32_t state;     // XBUF_READING, XBUF_LRU, XBUF_PINNED
    bool read_failed;  // its read failed: out of the hash, its waiters raise (guarded by: x_buff_lock)
    uint8_t* data;     // its 32 KB
};
enum : int32_t { XBUF_READING = 0, XBUF_LRU = 1, XBUF_PINNED = 2 };

struct RedoLog {
    pthread_mutex_t x_reg_lock;   // every put: positions, check words, copies
    pthread_mutex_t x_buff_lock;  // pool, queues, hash; never held over file I/O
    pthread_cond_t free_cond;     // a buffer went to the LRU list (wait type 11)
    pthread_cond_t read_cond;     // a buffer's read finished (wait type 11)
    // Counts writer cycles that ended and failures; the flush waiters (wait types 10 and
    // 12) sleep on it as a futex word. A condition variable's broadcast waits until the
    // waiters woken by the previous one have run, which on a loaded machine held the
    // writer for milliseconds before its next sync; a futex wake never waits.
    std::atomic<uint32_t> flush_seq;
    // Threads sleeping (or about to) on flush_seq: a cycle that ends with none makes no
    // wake-up call. Raised before a waiter reads flush_seq, read after the cycle bumps it.
    std::atomic<int> flush_waiters;
    sem_t x_sema;  // wakes the writer
    // A wake-up of the writer is posted and not yet taken: the writer clears it (acq_rel)
    // before it samples the put position, so a put whose wake-up finds it set is covered
    // by that cycle or by the post that set it.
    std::atomic<bool> wake_asked;
    bool inited;

    XBuff* bufs;  // all records
    int n_bufs;
    uint8_t* areas;  // n_bufs * 32 KB, page aligned
    XBuff** hash;
    int n_hash;
    XBuff* lru_head;  // oldest first
    XBuff* lru_tail;
    XBuff* wq_head;  // write queue: put into but not completely written
    XBuff* wq_tail;
    XBuff* cur;         // buffer the puts go into (guarded by: x_reg_lock)
    uint64_t room_end;  // puts end at or before it: the room xlog_wait_room
                        // found (guarded by: x_reg_lock)

    std::atomic<uint64_t> put_pos;    // written under x_reg_lock, released after the copy
    std::atomic<uint64_t> wrt_pos;    // durable up to here; written by the writer only
    // bytes per redo file; a resize sets it under x_cycle_lock while the writer, the
    // filler and the checkpoint read it without
    RelaxedCell<uint64_t> file_size;
    int fds[2];                       // REDO1.LOG, REDO2.LOG
    std::atomic<int> flags;           // bit 0 writer running, bit 7 stop requested
    std::atomic<uint64_t> chkpt_pos;  // the last checkpoint position the log may not lap
    // put position when the barrier went up (atomic, as xlog_barriar)
    std::atomic<uint64_t> barrier_pos;
    std::atomic<bool> failed;      // a write or sync failed: nothing is durable any more
    std::atomic<bool> closed;      // closed by close_redo_log: no put is taken until it opens again
    std::atomic<uint64_t> cycles;  // writer cycles done
    int32_t grp_id_gen;            // guarded by: x_reg_lock
    // The position from which the fill thread is writing zeros into a hole (all ones when
    // it is not): set under x_cycle_lock, so a cycle sees it and writes nothing at or past
    // it until it is cleared.
    std::atomic<uint64_t> fill_busy;

    // commit queue of proxy transactions (guarded by: x_buff_lock)
    struct TransCtl** cq;
    int cq_len, cq_cap;

    // archive (guarded by: x_arch_lock, except the atomics)
    pthread_mutex_t x_arch_lock;
    pthread_mutex_t x_cycle_lock;       // held by the writer for a whole cycle (after its wait): a reset of the
                                        // positions takes it, so no cycle works from positions of two logs
    std::atomic<int64_t> arch_fn;       // file being archived, -1 none
    std::atomic<int64_t> arch_next_fn;  // lowest file not archived yet (files below it are)
    int64_t arch_retry_ms;              // monotonic ms before which a failed archiving is not retried
    int64_t cached_arch_fn;             // file of the cached archive descriptor, -1 none
    int cached_arch_fd;
    uint8_t* copy_area;  // 1 MB
};
extern RedoLog xlog;

constexpr int XFLAG_RUNNING = 1;
constexpr int XFLAG_STOP = 0x80;

// redo_buffer.cpp
void init_redo_pool(int mb);   // xlog_buff_mem MB of buffers, all on the LRU list
XBuff* pin_xbuff(uint64_t n);
void unpin_xbuff(XBuff* b);
void unpin_xbuff_locked(XBuff* b);  // under x_buff_lock
void put_xdata0(uint64_t pos, const uint8_t* bytes, uint32_t n);  // under x_reg_lock
void xbuff_reset_log(uint64_t pos);                               // empty write queue and current buffer at pos
void xbuff_free_pool();

// redo_writer.cpp
// Blocks (under x_reg_lock) until need bytes more fit without lapping the checkpoint or
// an unarchived file; raises ERR_DISK_SPACE at level 7 once the log has failed.
void xlog_wait_room(uint64_t need);
[[noreturn]] void xlog_raise_failed();
inline uint64_t xlog_file_no(uint64_t pos) { return pos / xlog.file_size; }

// redo_fill.cpp: the thread that fills the redo files' holes ahead of the puts (kind 37).
void xlog_fill_daem();
void xlog_fill_start();  // after the writer started; none when nothing is written
void xlog_fill_stop();   // returns once the thread has left (before the files close or change size)

// redo_archive.cpp
// Reads 32 KB of buffer n of an archived file into data (zeros when unreadable).
// Reads buffer n's 32 KB from its archive file; false (traced "ARCH_ERR") when it cannot.
[[nodiscard]] bool arch_read_buff(uint64_t n, uint8_t* data);
void arch_start(int64_t fn);  // the writer: archive file fn (after it filled)
void arch_wait_idle();
void arch_close_cached();
