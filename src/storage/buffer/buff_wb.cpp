// buff_wb.cpp: write-back of dirty buffers: write requests, libaio submission and
// reaping, synchronous write-back threads, and waiting for writes in flight. A block is
// submitted only after the redo log holds its xpos; a write that fails or falls short
// puts the buffer back dirty (DESIGN-buffer.md "Buffer pool", B4-B5).
#include <errno.h>
#include <libaio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/os/file_io.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "crypto/block_cipher.h"
#include "storage/block/block.h"
#include "storage/buffer/buff_int.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/file/dblwr.h"
#include "storage/file/space_table.h"
#include "txn/redo/redo_writer.h"
#include "txn/txn_init.h"

static void on_buff_wb_end(Buffer* buf, bool ok);

namespace {

// One write request, allocated once and reused.
struct WbReq {
    BLink link;            // free_wb_list or wrting_list
    uint64_t waiter_mask;  // bit i: slot i of wb_waiters waits for it (guarded by: wb_pool_spin)
    int fd;
    Buffer* buf;
    void* stage;       // g_blk_size bytes: the enciphered copy of an encrypted block
    void* lstage;      // g_lblk_size bytes, made at the first spill block: its enciphered copy
    iocb cb;           // asynchronous: positioned write, data = this request
    BLink sync_link;   // synchronous: place in sync_io_list
    const void* data;  // synchronous: what to write, where
    int64_t off;
    int len;
    DwStage dw_st;  // staged (dw_staged): its copy is in the double-write area, dw_written when the write ends
    std::atomic<int>* held;  // the taker's count of its requests not yet ended (write_buffs), or null
};
#define REQ_OF(l, f) reinterpret_cast<WbReq*>(reinterpret_cast<char*>(l) - offsetof(WbReq, f))

struct WbWaiter {
    bool used;  // slot taken by a thread in wait_wb_finish
    Thd* thd;   // that thread (null without a record)
    int wait_n;
    int done_n;
    int fail_n;
    sem_t sem;  // posted once when done_n reaches wait_n
};
constexpr int WB_WAITER_SLOTS = 64;

BLink free_wb_list, wrting_list, sync_io_list;
pthread_mutex_t free_wb_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t wb_pool_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t sync_io_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t wb_pool_sema, wb_run_sema;
WbWaiter wb_waiters[WB_WAITER_SLOTS];
io_context_t aio_ctx = nullptr;
bool wb_use_aio = false;
bool wb_inited = false;
std::atomic<bool> b_kill_wbd{false};
std::atomic<int> wbd_num{0};
std::vector<WbReq*>* all_reqs = nullptr;


// The defaults of the system-call entries (buffer.h, BuffIoOps): core's file table, read at
// each call, so that a fault a test installs there reaches the pool's writes and syncs too.
ssize_t file_pwrite(int fd, const void* b, size_t n, off_t off) { return file_ops->pwrite(fd, b, n, off); }
int file_fdatasync(int fd) { return file_ops->fdatasync(fd); }
int file_io_setup(int n, io_context_t* ctx) { return file_ops->io_setup(n, ctx); }
int file_io_submit(io_context_t ctx, long n, iocb** ios) { return file_ops->io_submit(ctx, n, ios); }
int file_io_getevents(io_context_t ctx, long mn, long nr, io_event* ev, timespec* ts) {
    return file_ops->io_getevents(ctx, mn, nr, ev, ts);
}

WbReq* new_req() {
    auto* r = static_cast<WbReq*>(calloc(1, sizeof(WbReq)));
    void* stage = nullptr;
    if (!r || posix_memalign(&stage, 4096, size_t(g_blk_size)) != 0) {
        free(r);
        om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    }
    memset(stage, 0, size_t(g_blk_size));
    r->stage = stage;
    if (!all_reqs) all_reqs = new std::vector<WbReq*>();
    all_reqs->push_back(r);
    return r;
}

void sem_wait_full(sem_t* s) {
    while (sem_wait(s) != 0) {}
}

// A write handed to the kernel by io_submit comes back to a write-back thread from
// io_getevents. ThreadSanitizer follows neither call (libaio enters the kernel directly),
// so it is told of the hand-off: the submit releases the request and its reaping acquires
// it, which orders everything the submitter did to the request and its buffer before the
// completion and whatever the buffer's next holder does after it. Nothing in other builds.
void aio_handoff_release(WbReq* r) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(r);
#else
    (void)r;
#endif
}
void aio_handoff_acquire(WbReq* r) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(r);
#else
    (void)r;
#endif
}

// Anything but the whole block written is a failure (a short write too).
bool aio_wrote_whole(const WbReq* r, const io_event& ev) {
    return int64_t(ev.res) == int64_t(r->len) && int64_t(ev.res2) == 0;
}

// The trace of a reaped write the disk had no room for: the block's address, read from
// the request as handed back by the kernel.
void aio_trace_no_room(const WbReq* r) { trace_no_room(int(r->buf->space_id), int64_t(r->buf->blk_sn)); }

// Ends a request: the buffer first (a failure puts it back dirty), then the flushers
// waiting for it, then the request and its slot go back.
void wb_complete(WbReq* r, bool ok, bool space_error = true) {
    Buffer* b = r->buf;
    if (r->held) {
        r->held->fetch_sub(1, std::memory_order_relaxed);
        r->held = nullptr;
    }
    if (dw_staged(r->dw_st)) {
        const DwStage st = r->dw_st;
        r->dw_st = DW_UNGUARDED;
        dw_written(st);
    }
    if (!ok) {
        wb_fail_seq.fetch_add(1);
        if (space_error) buff_io_ops->report_space_error(int(b->space_id), int64_t(b->blk_sn));
    }
    if (b->is_lbuff) on_lbuff_wb_end(b, ok);
    else on_buff_wb_end(b, ok);
    sem_t* posts[WB_WAITER_SLOTS];
    int np = 0;
    MutexGuard guard(&wb_pool_spin);
    if (blink_linked(&r->link)) blink_unlink(&r->link);
    for (int i = 0; r->waiter_mask; i++) {
        uint64_t bit = uint64_t(1) << i;
        if (!(r->waiter_mask & bit)) continue;
        r->waiter_mask &= ~bit;
        WbWaiter* w = &wb_waiters[i];
        w->done_n++;
        if (!ok) w->fail_n++;
        if (w->done_n == w->wait_n) {
            if (w->thd) {
                w->thd->wait_state = 1;
                w->thd->awaited = 0;
            }
            posts[np++] = &w->sem;
        }
    }
    guard.unlock();
    for (int i = 0; i < np; i++) sem_post(posts[i]);
    r->buf = nullptr;
    MutexGuard free_guard(&free_wb_spin);
    blist_append(&free_wb_list, &r->link);
    free_guard.unlock();
    sem_post(&wb_pool_sema);
}

void wb_state_init(bool try_aio) {
    blist_init(&free_wb_list);
    blist_init(&wrting_list);
    blist_init(&sync_io_list);
    sem_init(&wb_pool_sema, 0, unsigned(g_max_wb_num));
    sem_init(&wb_run_sema, 0, 0);
    for (auto& w : wb_waiters) {
        w = WbWaiter{};
        sem_init(&w.sem, 0, 0);
    }
    b_kill_wbd = false;
    aio_ctx = nullptr;
    int rc = buff_io_ops->io_setup(g_max_wb_num, &aio_ctx);
    wb_use_aio = try_aio && rc == 0;
    if (try_aio && rc != 0) {
        // Without a context the writes go to synchronous write-back threads instead.
        aio_ctx = nullptr;
        reg_sys_trace("IO_ERR", "io_setup failed(%d),data-file writes use %d synchronous write-back threads", rc,
                      g_wb_thd_num < 1 ? 1 : g_wb_thd_num);
    }
    for (int i = 0; i < g_max_wb_num + 16; i++) blist_append(&free_wb_list, &new_req()->link);
    thd_register_body(THD_WRITE_BACK, wb_use_aio ? async_wb_daem : sync_wb_daem);
    wb_inited = true;
}

}  // namespace

std::atomic<uint64_t> wb_fail_seq{0};
uint64_t disk_w_n = 0, disk_w_bytes = 0;

const BuffIoOps buff_io_ops_default = {
    read_blk,          write_blk,      get_blk_fpos,       file_pwrite,       file_io_setup,  file_io_submit,
    file_io_getevents, flush_redo_log, report_space_error, flush_all_spaces,  file_fdatasync, decrypt_blk,
    encrypt_blk,       read_blk_raw,   decrypt_spill_blk,  encrypt_spill_blk, get_blk_wb_fpos,
};
const BuffIoOps* buff_io_ops = &buff_io_ops_default;

void init_buff_io() { wb_state_init(g_async_io); }

void test_buff_io_init(bool use_aio) { wb_state_init(use_aio); }
bool test_buff_io_is_aio() { return wb_use_aio; }

void test_buff_io_destroy() {
    if (!wb_inited) return;
    if (aio_ctx) io_destroy(aio_ctx);
    aio_ctx = nullptr;
    if (all_reqs) {
        for (WbReq* r : *all_reqs) {
            free(r->stage);
            free(r->lstage);
            free(r);
        }
        all_reqs->clear();
    }
    sem_destroy(&wb_pool_sema);
    sem_destroy(&wb_run_sema);
    for (auto& w : wb_waiters) sem_destroy(&w.sem);
    wb_inited = false;
}

namespace {

// The file position of a block for write-back: through the file's descriptor without
// O_DSYNC where there is one, so a pass of many blocks waits for one sync per file (the
// double-write area's turn, the flush's sync) rather than for the disk block by block.
int64_t wb_fpos(int space, int blk, int& fd) {
    return buff_io_ops->get_blk_wb_fpos ? buff_io_ops->get_blk_wb_fpos(space, blk, fd)
                                        : buff_io_ops->get_blk_fpos(space, blk, fd);
}

// A buffer's write up to its copy in the double-write area: a request taken (waiting for
// one unless `wait` is false: then *none is set and nothing happened), the redo log
// flushed to the block's xpos (write-ahead), the bytes made ready as they reach the file
// (check word, cipher, CRC) in r->data and r->off. Null when the write ended here: it
// failed and the buffer stays dirty.
WbReq* prepare_wb(Buffer* buf, bool wait, bool* none) {
    if (none) *none = false;
    if (xlog_failed()) {
        // After the redo log failed no block leaves for its file (its last changes may
        // lack their redo; the next start recovers from the last checkpoint). The write
        // fails and the buffer stays dirty, but the space is sound: no space error.
        wb_fail_seq.fetch_add(1);
        if (buf->is_lbuff) on_lbuff_wb_end(buf, false);
        else on_buff_wb_end(buf, false);
        return nullptr;
    }
    int size = buf->is_lbuff ? g_lblk_size : g_blk_size;
    int fd = -1;
    int64_t off = wb_inited ? wb_fpos(int(buf->space_id), int(buf->blk_sn), fd) : 0;
    if (fd <= 0) {  // no file (or no write-back yet): the write fails, the buffer stays dirty
        // Traced so that a write failing before any I/O is told apart from a failed pwrite.
        reg_sys_trace("IO_ERR", "no file for block write(write-back %s)space:%d,blk:%d", wb_inited ? "on" : "off",
                      int(buf->space_id), int(buf->blk_sn));
        wb_fail_seq.fetch_add(1);
        buff_io_ops->report_space_error(int(buf->space_id), int64_t(buf->blk_sn));
        if (buf->is_lbuff) on_lbuff_wb_end(buf, false);
        else on_buff_wb_end(buf, false);
        return nullptr;
    }
    if (wait) {
        sem_wait_full(&wb_pool_sema);
    } else if (sem_trywait(&wb_pool_sema) != 0) {
        *none = true;
        return nullptr;
    }
    MutexGuard free_guard(&free_wb_spin);
    BLink* l = blist_pop(&free_wb_list);
    free_guard.unlock();
    WbReq* r;
    if (l) {
        r = REQ_OF(l, link);
    } else {
        try {
            r = new_req();
        } catch (...) {
            sem_post(&wb_pool_sema);
            if (buf->is_lbuff) on_lbuff_wb_end(buf, false);
            else on_buff_wb_end(buf, false);
            throw;
        }
    }
    r->buf = buf;
    r->fd = fd;
    r->waiter_mask = 0;
    r->dw_st = DW_UNGUARDED;
    r->held = nullptr;
    // Write-ahead: the redo log holds the block's last change before the block leaves.
    // A redo log that failed or was closed fails the write and the buffer stays dirty,
    // but nothing reached the file: the space is sound, so no space error (README B4).
    if (buf->xpos != 0) {
        try {
            buff_io_ops->flush_redo_log(buf->xpos);
        } catch (const OMEx&) {
            wb_complete(r, false, false);
            return nullptr;
        }
    }
    Block* blk = buf->block;
    if (!buf->is_lbuff) blk_set_check_word(blk, uint16_t(buf->xpos % 65535));
    const void* data = blk;
    if (blk_encry_id(blk) != 0 && !buf->is_lbuff) {
        memcpy(r->stage, blk, size_t(size));
        if (!buff_io_ops->encrypt_blk ||
            !buff_io_ops->encrypt_blk(r->stage, size, int(buf->space_id), int(buf->blk_sn))) {
            // Never write an encrypted store's block in clear.
            wb_complete(r, false);
            return nullptr;
        }
        data = r->stage;
    } else if (buf->is_lbuff && buff_io_ops->encrypt_lblk) {
        // Spill blocks hold rows of any table, encrypted ones among them: never written in clear.
        if (!r->lstage && posix_memalign(&r->lstage, 4096, size_t(g_lblk_size)) != 0) r->lstage = nullptr;
        if (!r->lstage || (memcpy(r->lstage, blk, size_t(size)),
                           !buff_io_ops->encrypt_lblk(r->lstage, size, int(buf->space_id), int(buf->blk_sn)))) {
            wb_complete(r, false, false);  // nothing reached the file: no space error
            return nullptr;
        }
        data = r->lstage;
    }
    // Last: the CRC covers the bytes exactly as they reach the file (enciphered ones too).
    // Large blocks of spill data are opaque bytes: no header, so no CRC.
    if (!buf->is_lbuff) blk_set_crc(const_cast<void*>(data), size);
    r->data = data;
    r->off = off;
    r->len = size;
    return r;
}

// Queues the write of a prepared request (its copy staged, or none needed).
void submit_wb(WbReq* r) {
    MutexGuard guard(&wb_pool_spin);
    blist_append(&wrting_list, &r->link);
    guard.unlock();
    if (wb_use_aio) {
        io_prep_pwrite(&r->cb, r->fd, const_cast<void*>(r->data), size_t(r->len), r->off);
        r->cb.data = r;
        iocb* ios[1] = {&r->cb};
        aio_handoff_release(r);
        if (buff_io_ops->io_submit(aio_ctx, 1, ios) != 1) {
            wb_complete(r, false);
            return;
        }
    } else {
        MutexGuard io_guard(&sync_io_spin);
        blist_append(&sync_io_list, &r->sync_link);
    }
    sem_post(&wb_run_sema);
    if (g_enable_monitor & 1) {
        __atomic_add_fetch(&disk_w_n, 1, __ATOMIC_RELAXED);
        __atomic_add_fetch(&disk_w_bytes, uint64_t(r->len), __ATOMIC_RELAXED);
    }
}

// Stages the copies of prepared requests [0, n) in the double-write area with one write
// (blocks of the pool; spill blocks need none) and queues their writes. A request whose
// copy could not be written fails (the space is sound: only the area failed).
void stage_and_submit(WbReq** reqs, int n) {
    DwPiece pieces[DW_MAX_PIECES];
    DwStage st[DW_MAX_PIECES];
    int at[DW_MAX_PIECES];
    int k = 0;
    for (int i = 0; i < n; i++) {
        Buffer* buf = reqs[i]->buf;
        if (buf->is_lbuff) continue;
        at[k] = i;
        pieces[k++] = DwPiece{int(buf->space_id), int(buf->blk_sn), reqs[i]->fd, reqs[i]->data, 1};
    }
    // A turn of the ring this makes syncs the half it left only once these writes are
    // queued: their copies are durable, and holding them through the other half's writes
    // and file syncs kept their blocks latched and the eviction waiting for milliseconds.
    int left = -1;
    if (k > 0) dw_stage_many(pieces, k, st, &left);
    struct SyncLeft {
        int h;
        ~SyncLeft() { dw_sync_left(h); }
    } sync_left{left};
    for (int j = 0, i = 0; i < n; i++) {
        WbReq* r = reqs[i];
        if (j < k && at[j] == i) {
            DwStage s = st[j++];
            if (s == DW_FAILED) {
                wb_complete(r, false, false);
                continue;
            }
            r->dw_st = s;
        }
        submit_wb(r);
    }
}

}  // namespace

void write_buff(Buffer* buf, bool) {
    WbReq* r = prepare_wb(buf, true, nullptr);
    if (r) stage_and_submit(&r, 1);
}

void write_buffs(Buffer* const* bufs, int n, std::atomic<int>* held) {
    WbReq* reqs[DW_MAX_PIECES];
    int k = 0;
    for (int i = 0; i < n; i++) {
        bool none = false;
        WbReq* r = nullptr;
        try {
            // The first request of a group may wait; the others are taken only when free,
            // so that no thread holds requests unqueued while it waits for more (what frees
            // a request is the end of a queued write).
            r = prepare_wb(bufs[i], k == 0, &none);
            if (none) {
                stage_and_submit(reqs, k);
                k = 0;
                r = prepare_wb(bufs[i], true, nullptr);
            }
        } catch (...) {
            // No request to be had (out of memory): what is prepared still leaves, the
            // buffers not reached stay dirty (bufs[i] was ended by prepare_wb).
            stage_and_submit(reqs, k);
            for (int j = i + 1; j < n; j++) {
                if (bufs[j]->is_lbuff) on_lbuff_wb_end(bufs[j], false);
                else on_buff_wb_end(bufs[j], false);
            }
            throw;
        }
        if (!r) continue;
        if (held) {
            r->held = held;
            held->fetch_add(1, std::memory_order_relaxed);
        }
        reqs[k++] = r;
        if (k == DW_MAX_PIECES) {
            stage_and_submit(reqs, k);
            k = 0;
        }
    }
    if (k > 0) stage_and_submit(reqs, k);
}

namespace {

// One buffer of a batch: where it goes.
struct BatchItem {
    Buffer* buf;
    int fd;
    int64_t off;
};

// The staging area of batched writes: one run of adjacent blocks is copied here and
// leaves in one write.
// The thread's area, freed when the thread ends (flushing threads come and go).
struct BatchStage {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    ~BatchStage() { free(bytes); }
};
thread_local BatchStage batch_stage;

uint8_t* stage_for(size_t n) {
    BatchStage& st = batch_stage;
    if (st.size < n) {
        free(st.bytes);
        st.bytes = nullptr;
        st.size = 0;
        void* p = nullptr;
        if (posix_memalign(&p, 4096, n) != 0) return nullptr;
        st.bytes = static_cast<uint8_t*>(p);
        st.size = n;
    }
    return st.bytes;
}

std::atomic<int64_t> batch_claims{0};

void end_batch_item(Buffer* b, bool ok) {
    batch_claims.fetch_sub(1);
    if (!ok) {
        wb_fail_seq.fetch_add(1);
        buff_io_ops->report_space_error(int(b->space_id), int64_t(b->blk_sn));
    }
    on_buff_wb_end(b, ok);
}

// Ends a claimed block left unwritten because the redo log or the double-write area
// failed: dirty again, but the space is sound (README B5), so no space error.
void end_batch_item_unlogged(Buffer* b) {
    batch_claims.fetch_sub(1);
    wb_fail_seq.fetch_add(1);
    on_buff_wb_end(b, false);
}

// Stages items [i, end) (adjacent blocks of one file) and writes them with one write for
// each piece of at most DW_MAX_RUN blocks, the piece copied to the double-write area
// first; true when every byte reached the file. *sound is true when only the area failed
// or the disk had no room: no space error then.
bool write_batch_run(const std::vector<BatchItem>& items, size_t i, size_t end, int size, bool* sound) {
    *sound = false;
    const size_t count = end - i;
    uint8_t* stage = stage_for(count * size_t(size));
    if (!stage) return false;
    for (size_t k = i; k < end; k++) {
        Buffer* b = items[k].buf;
        Block* blk = b->block;
        blk_set_check_word(blk, uint16_t(b->xpos % 65535));
        uint8_t* dst = stage + (k - i) * size_t(size);
        memcpy(dst, blk, size_t(size));
        // Never write an encrypted store's block in clear.
        if (blk_encry_id(blk) != 0 &&
            (!buff_io_ops->encrypt_blk || !buff_io_ops->encrypt_blk(dst, size, int(b->space_id), int(b->blk_sn))))
            return false;
        // The CRC covers the bytes exactly as they reach the file.
        blk_set_crc(dst, size);
    }
    size_t done = 0;
    bool ok = true;
    for (size_t first = 0; ok && first < count; first += DW_MAX_RUN) {
        const size_t n = std::min(count - first, size_t(DW_MAX_RUN));
        const BatchItem& at = items[i + first];
        uint8_t* src = stage + first * size_t(size);
        DwStage st = dw_stage(int(at.buf->space_id), int(at.buf->blk_sn), at.fd, src, int(n));
        if (st == DW_FAILED) {
            *sound = true;  // what went in place stays dirty and is written again
            return false;
        }
        const size_t total = n * size_t(size);
        size_t piece_done = 0;
        bool no_room = false;
        while (piece_done < total) {
            ssize_t w = buff_io_ops->pwrite(at.fd, src + piece_done, total - piece_done,
                                            off_t(at.off + int64_t(piece_done)));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                no_room = w < 0 && err_is_no_room(errno);
                break;
            }
            piece_done += size_t(w);
        }
        dw_written(st);
        done += piece_done;
        ok = piece_done == total;
        if (!ok && no_room) {
            // a full disk: what went in place stays dirty and is written again
            trace_no_room(int(at.buf->space_id), int64_t(at.buf->blk_sn));
            *sound = true;
        }
    }
    if (g_enable_monitor & 1) {
        __atomic_add_fetch(&disk_w_n, uint64_t(count), __ATOMIC_RELAXED);
        __atomic_add_fetch(&disk_w_bytes, uint64_t(done), __ATOMIC_RELAXED);
    }
    return ok;
}

}  // namespace

void note_batch_claim() { batch_claims.fetch_add(1); }

namespace {
// Open hands by ticket (guarded by: wb_hand_spin, taken alone).
pthread_mutex_t wb_hand_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wb_hand_cond = PTHREAD_COND_INITIALIZER;
std::set<uint64_t> wb_hands_open;
uint64_t wb_hand_seq = 0;
std::atomic<uint64_t> wb_hand_waits{0};

// Waits until no hand opened before the call is open (hands opened later took nothing
// that a flush already under way had to write: it walked the dirty lists first).
void wait_wb_hands() {
    MutexGuard guard(&wb_hand_spin);
    const uint64_t upto = wb_hand_seq;
    bool counted = false;
    while (!wb_hands_open.empty() && *wb_hands_open.begin() <= upto) {
        if (!counted) wb_hand_waits.fetch_add(1);
        counted = true;
        pthread_cond_wait(&wb_hand_cond, &wb_hand_spin);
    }
}
}  // namespace

WbHand::WbHand() {
    MutexGuard guard(&wb_hand_spin);
    ticket = ++wb_hand_seq;
    wb_hands_open.insert(ticket);
}

WbHand::~WbHand() {
    MutexGuard guard(&wb_hand_spin);
    wb_hands_open.erase(ticket);
    pthread_cond_broadcast(&wb_hand_cond);
}

uint64_t test_wb_hand_waits() { return wb_hand_waits.load(); }

void write_buff_batch(Buffer** bufs, int n) {
    if (n <= 0) return;
    const int size = g_blk_size;
    bool log_ok = !xlog_failed();
    // The files first, as a single write finds its file before it flushes the log: a
    // block with no file (or no write-back yet) fails without waiting for the log.
    std::vector<BatchItem> items;
    items.reserve(size_t(n));
    for (int i = 0; i < n; i++) {
        Buffer* b = bufs[i];
        int fd = -1;
        int64_t off = log_ok && wb_inited ? wb_fpos(int(b->space_id), int(b->blk_sn), fd) : 0;
        if (!log_ok || fd <= 0) {
            if (log_ok)
                reg_sys_trace("IO_ERR", "no file for block write(write-back %s)space:%d,blk:%d",
                              wb_inited ? "on" : "off", int(b->space_id), int(b->blk_sn));
            // After a redo failure the space is sound (README B5): no space error then.
            if (log_ok) end_batch_item(b, false);
            else end_batch_item_unlogged(b);
            continue;
        }
        items.push_back(BatchItem{b, fd, off});
    }
    std::sort(items.begin(), items.end(),
              [](const BatchItem& a, const BatchItem& b) { return a.fd != b.fd ? a.fd < b.fd : a.off < b.off; });
    for (size_t i = 0; i < items.size();) {
        size_t end = i + 1;
        uint64_t xpos = items[i].buf->xpos;
        while (end < items.size() && items[end].fd == items[i].fd &&
               items[end].off == items[end - 1].off + int64_t(size)) {
            xpos = std::max(xpos, items[end].buf->xpos);
            end++;
        }
        // Write-ahead, run by run: the redo log holds the last change of every block of
        // the run, and a run waits for no other run's redo. A failed redo log fails the
        // writes; the space is sound.
        bool log_failed = false;
        if (xpos != 0) {
            try {
                buff_io_ops->flush_redo_log(xpos);
            } catch (const OMEx&) {
                log_failed = true;
            }
        }
        if (log_failed) {
            for (size_t k = i; k < end; k++) end_batch_item_unlogged(items[k].buf);
        } else {
            bool sound = false;
            bool ok = write_batch_run(items, i, end, size, &sound);
            for (size_t k = i; k < end; k++) {
                if (!ok && sound) end_batch_item_unlogged(items[k].buf);
                else end_batch_item(items[k].buf, ok);
            }
        }
        i = end;
    }
}

// Ends the write of a main-pool buffer; ok false: the buffer goes back dirty.
static void on_buff_wb_end(Buffer* buf, bool ok) {
    BuffGrp* g = buff_grp_of(buf);
    WakeList wake;
    MutexGuard guard(&g->mutex);
    buff_fold(buf);
    SV_ASSERT(buf->ref > 0);  // the write's own pin (README B3)
    if (ok) {
        buf->dirty_time = sys_clock;
    } else {
        // The page still holds a change the file lacks: dirty again, on the failed list,
        // keeping its first dirty time so that no checkpoint passes it; no drop.
        if (!(buf->state & BUF_DIRTY)) {
            SV_ASSERT(!blink_linked(&buf->dirty_link));  // README B3
            buff_state_set(buf, BUF_DIRTY | BUF_WB_FAILED);
            blist_append(&g->fail_queue, &buf->dirty_link);
            buff_put(g->dirty_num, g->dirty_num + 1);
            g->fail_num++;
        }
        buff_state_clear(buf, BUF_WRITE_DROP);
    }
    buf->ref--;
    if (buf->ref > 0) {
        buff_state_clear(buf, BUF_WRITING | BUF_WRITE_DROP);
        buff_maybe_open(buf);
        return;
    }
    buff_state_clear(buf, BUF_LATCH_MASK);
    if (!blist_empty(&buf->waiters)) {
        buff_lru_remove(g, buf);
        buff_state_clear(buf, BUF_WRITING | BUF_WRITE_DROP);
        buff_grant(g, buf, wake);
    } else if (buf->state & BUF_WRITE_DROP) {
        buff_drop(g, buf, wake);
    } else {
        buff_state_clear(buf, BUF_WRITING);
        buff_lru_append(g, buf);
    }
    if (buf->block) buff_maybe_open(buf);
    guard.unlock();
    wake.post();
}

bool wait_wb_finish() {
    // Another flush's batch may hold blocks that a caller counts on being on disk once
    // this returns (they are neither dirty nor listed below): they are written first.
    while (batch_claims.load() > 0) sleep_us(200);
    // So may an eviction pass's writes not yet queued as requests.
    wait_wb_hands();
    if (!wb_inited) return true;  // nothing can be in flight
    int i = -1;
    MutexGuard guard(&wb_pool_spin);
    for (;;) {
        for (int k = 0; k < WB_WAITER_SLOTS; k++)
            if (!wb_waiters[k].used) {
                i = k;
                break;
            }
        if (i >= 0) break;
        guard.unlock();
        sleep_us(5000);
        guard.relock();
    }
    // (wb_pool_spin held)
    Thd* thd = _curr_thd;
    WbWaiter* w = &wb_waiters[i];
    w->used = true;
    w->thd = thd;
    w->wait_n = w->done_n = w->fail_n = 0;
    for (BLink* l = wrting_list.next; l != &wrting_list; l = l->next) {
        REQ_OF(l, link)->waiter_mask |= uint64_t(1) << i;
        w->wait_n++;
    }
    int n = w->wait_n;
    if (n && thd) {
        thd->wait_state = 26;
        thd->awaited = 0;
    }
    guard.unlock();
    if (n) sem_wait_full(&w->sem);
    guard.relock();
    bool ok = w->fail_n == 0;
    w->used = false;
    w->thd = nullptr;
    w->wait_n = w->done_n = w->fail_n = 0;
    guard.unlock();
    if (n && thd) thd->wait_state = 1;
    return ok;
}

void async_wb_daem() {
    Thd* thd = _curr_thd;
    if (thd) thd->wait_state = 1;
    wbd_num.fetch_add(1);
    io_event events[8];
    for (;;) {
        if (b_kill_wbd.load()) {
            MutexGuard guard(&wb_pool_spin);
            bool idle = blist_empty(&wrting_list);
            guard.unlock();
            if (idle) break;
        }
        if (thd) thd->loop_count++;
        // A bounded wait lets the stop request be seen (the stop waits for this thread).
        timespec ts = {0, 100 * 1000000L};
        int n = buff_io_ops->io_getevents(aio_ctx, 1, 8, events, &ts);
        if (n < 0) {
            if (thd) thd->wait_state = 0;
            buff_sem_wait_ms(&wb_run_sema, 5);
            if (thd) thd->wait_state = 1;
            continue;
        }
        for (int i = 0; i < n; i++) {
            auto* r = static_cast<WbReq*>(events[i].data);
            aio_handoff_acquire(r);
            if (aio_wrote_whole(r, events[i])) {
                wb_complete(r, true);
                continue;
            }
            // A full disk is no media error: the block stays dirty and is written again.
            const int64_t res = int64_t(events[i].res);
            const bool no_room = res < 0 && err_is_no_room(int(-res));
            if (no_room) aio_trace_no_room(r);
            wb_complete(r, false, !no_room);
        }
    }
    wbd_num.fetch_sub(1);
}

void sync_wb_daem() {
    Thd* thd = _curr_thd;
    wbd_num.fetch_add(1);
    if (thd) thd->wait_state = 1;
    for (;;) {
        if (thd) thd->loop_count++;
        MutexGuard guard(&sync_io_spin);
        BLink* l = blist_pop(&sync_io_list);
        guard.unlock();
        if (!l) {
            if (b_kill_wbd.load()) break;
            if (thd) thd->wait_state = 0;
            buff_sem_wait_ms(&wb_run_sema, 10);
            if (thd) thd->wait_state = 1;
            continue;
        }
        WbReq* r = REQ_OF(l, sync_link);
        // A short write is continued: on a full disk the call after it tells why.
        size_t done = 0;
        ssize_t w = 0;
        while (done < size_t(r->len)) {
            w = buff_io_ops->pwrite(r->fd, static_cast<const char*>(r->data) + done, size_t(r->len) - done,
                                    off_t(r->off + int64_t(done)));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += size_t(w);
        }
        if (done == size_t(r->len)) {
            wb_complete(r, true);
            continue;
        }
        const bool no_room = w < 0 && err_is_no_room(errno);
        if (no_room) trace_no_room(int(r->buf->space_id), int64_t(r->buf->blk_sn));
        wb_complete(r, false, !no_room);
    }
    wbd_num.fetch_sub(1);
}

void stop_wb_thds() {
    b_kill_wbd = true;
    for (int i = 0; i < 128; i++) sem_post(&wb_run_sema);
    while (wbd_num.load() > 0) sleep_us(10000);
}

void test_buff_thds_reset_wb() { b_kill_wbd = false; }
