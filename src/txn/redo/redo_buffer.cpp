// redo_buffer.cpp: the pool of 32 KB redo buffers: the write queue at the log's end, the
// LRU list and hash for readers, pinning, and copying bytes into the log. A buffer taken
// for new log bytes is cleared first, so no stale byte of its former use can follow the
// end of the log (txn README I2).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "txn/redo/redo_file.h"
#include "txn/redo/redo_int.h"
#include "txn/redo/redo_record.h"

[[noreturn]] static void xlog_raise_read_error(uint64_t n, int err);

RedoLog xlog;

namespace {

void lru_unlink(XBuff* b) {
    if (b->prev) b->prev->link = b->link;
    else xlog.lru_head = b->link;
    if (b->link) b->link->prev = b->prev;
    else xlog.lru_tail = b->prev;
    b->link = b->prev = nullptr;
}

void lru_append(XBuff* b) {
    b->link = nullptr;
    b->prev = xlog.lru_tail;
    if (xlog.lru_tail) xlog.lru_tail->link = b;
    else xlog.lru_head = b;
    xlog.lru_tail = b;
}

XBuff** hash_slot(uint64_t n) { return &xlog.hash[n % uint64_t(xlog.n_hash)]; }

void hash_remove(XBuff* b) {
    for (XBuff** p = hash_slot(b->no); *p; p = &(*p)->hnext)
        if (*p == b) {
            *p = b->hnext;
            break;
        }
    b->hnext = nullptr;
}

void hash_insert(XBuff* b) {
    XBuff** p = hash_slot(b->no);
    b->hnext = *p;
    *p = b;
}

XBuff* hash_find(uint64_t n) {
    for (XBuff* b = *hash_slot(n); b; b = b->hnext)
        if (b->no == n && (b->state != XBUF_READING || b->pins > 0)) return b;
    return nullptr;
}

// Takes the oldest LRU buffer, waiting (wait type 11) while every buffer is pinned.
// Under x_buff_lock. Raises ERR_DISK_SPACE at level 7 when the log failed while waiting (nothing unpins then).
XBuff* take_lru() {
    Thd* me = _curr_thd;
    while (!xlog.lru_head) {
        if (xlog.failed.load()) {
            pthread_mutex_unlock(&xlog.x_buff_lock);
            xlog_raise_failed();
        }
        if (me) me->wait_state = 11;
        // Only the writer unpins the buffers of the write queue.
        sem_post(&xlog.x_sema);
        struct timespec ts = xlog_deadline(10);
        pthread_cond_timedwait(&xlog.free_cond, &xlog.x_buff_lock, &ts);
        if (me) me->wait_state = 1;
    }
    XBuff* b = xlog.lru_head;
    // Only unpinned buffers are on the LRU list: one still read or written must not be
    // cleared for other bytes (README I2).
    SV_ASSERT(b->pins == 0);
    lru_unlink(b);
    hash_remove(b);
    b->read_failed = false;
    return b;
}

}  // namespace

void init_redo_pool(int mb) {
    if (mb < 1) mb = 1;
    xlog.n_bufs = mb * 32;
    xlog.n_hash = mb * 16;
    size_t bytes = size_t(xlog.n_bufs) * XBUFF_SIZE;
    void* areas = nullptr;
    if (posix_memalign(&areas, 4096, bytes) != 0) om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC, int64_t(bytes));
    memset(areas, 0, bytes);
    xlog.areas = static_cast<uint8_t*>(areas);
    xlog.bufs = static_cast<XBuff*>(mc_alloc0(g_mem, sizeof(XBuff) * size_t(xlog.n_bufs)));
    xlog.hash = static_cast<XBuff**>(mc_alloc0(g_mem, sizeof(XBuff*) * size_t(xlog.n_hash)));
    xlog.lru_head = xlog.lru_tail = nullptr;
    for (int i = 0; i < xlog.n_bufs; i++) {
        XBuff* b = &xlog.bufs[i];
        b->data = xlog.areas + size_t(i) * XBUFF_SIZE;
        b->state = XBUF_READING;
        lru_append(b);
    }
    xlog.wq_head = xlog.wq_tail = xlog.cur = nullptr;
}

void xbuff_free_pool() {
    free(xlog.areas);
    mc_free(xlog.bufs);
    mc_free(xlog.hash);
    xlog.areas = nullptr;
    xlog.bufs = nullptr;
    xlog.hash = nullptr;
    xlog.n_bufs = 0;
}

static XBuff* new_xbuff(uint64_t n) {
    XBuff* b = take_lru();
    // A buffer at the log's end starts cleared: bytes past the put position are zeros.
    memset(b->data, 0, XBUFF_SIZE);
    b->state = XBUF_PINNED;
    b->pins = 1;
    b->no = n;
    hash_insert(b);
    b->link = nullptr;
    if (xlog.wq_tail) xlog.wq_tail->link = b;
    else xlog.wq_head = b;
    xlog.wq_tail = b;
    return b;
}

void unpin_xbuff_locked(XBuff* b) {
    // A second unpin would list the buffer as free while its owner still uses it.
    SV_ASSERT(b->pins > 0 && b->state != XBUF_LRU);
    if (--b->pins > 0) return;
    b->state = XBUF_LRU;
    lru_append(b);
    pthread_cond_broadcast(&xlog.free_cond);
}

void unpin_xbuff(XBuff* b) {
    MutexGuard guard(&xlog.x_buff_lock);
    unpin_xbuff_locked(b);
}

namespace {

// Fills data with buffer n's 32 KB from the live file or the archive. False when it could
// not be read: a read error is never taken for the end of the log (zeros), which would
// stop a reader early and let a later writer overwrite redo nobody read.
bool read_buff(uint64_t n, uint8_t* data, int* err) {
    uint64_t pos = n << XBUFF_SHIFT;
    uint64_t fn = xlog_file_no(pos);
    uint64_t cur_fn = xlog_file_no(xlog.wrt_pos.load());
    *err = 0;
    if (g_log_arch_mode != 0 && fn + 1 < cur_fn) return arch_read_buff(n, data);
    // A live slot being moved to the archive is swapped under x_arch_lock.
    while (xlog.arch_fn.load() == int64_t(fn)) sleep_us(1000);
    MutexGuard guard(&xlog.x_arch_lock);
    bool ok = !SV_FAULT_POINT("txn.redo.read") &&
              xfile_read_zero(xlog.fds[fn & 1], data, XBUFF_SIZE, off_t(pos % xlog.file_size));
    *err = ok ? 0 : errno;
    guard.unlock();
    if (!ok)
        reg_sys_trace("IO_ERR", "redo read error,file:REDO%d.LOG,off:%lu,position:%lu: %s", int(fn & 1) + 1,
                      (unsigned long)(pos % xlog.file_size), (unsigned long)pos, *err ? strerror(*err) : "fault point");
    return ok;
}

}  // namespace

XBuff* pin_xbuff(uint64_t n) {
    pthread_mutex_lock(&xlog.x_buff_lock);
    XBuff* b = hash_find(n);
    if (b) {
        b->pins++;
        if (b->state == XBUF_LRU) {
            lru_unlink(b);
            b->state = XBUF_PINNED;
        }
        while (b->state == XBUF_READING) pthread_cond_wait(&xlog.read_cond, &xlog.x_buff_lock);
        if (b->read_failed) {
            // The read this thread waited for failed: it fails here too.
            unpin_xbuff_locked(b);
            pthread_mutex_unlock(&xlog.x_buff_lock);
            xlog_raise_read_error(n, EIO);
        }
        pthread_mutex_unlock(&xlog.x_buff_lock);
        return b;
    }
    b = take_lru();
    b->state = XBUF_READING;
    b->pins = 1;
    b->no = n;
    hash_insert(b);
    pthread_mutex_unlock(&xlog.x_buff_lock);
    int err = 0;
    bool ok = read_buff(n, b->data, &err);
    pthread_mutex_lock(&xlog.x_buff_lock);
    if (!ok) {
        hash_remove(b);  // nobody finds its bytes again
        b->read_failed = true;
    }
    b->state = XBUF_PINNED;
    pthread_cond_broadcast(&xlog.read_cond);
    if (!ok) {
        unpin_xbuff_locked(b);
        pthread_mutex_unlock(&xlog.x_buff_lock);
        xlog_raise_read_error(n, err);
    }
    pthread_mutex_unlock(&xlog.x_buff_lock);
    return b;
}

// Raises 7/ERR_REDO_READ naming what could not be read (buffer n of the log).
static void xlog_raise_read_error(uint64_t n, int err) {
    uint64_t pos = n << XBUFF_SHIFT;
    char what[160];
    snprintf(what, sizeof what, "position %lu (REDO%d.LOG): %s", (unsigned long)pos,
             xlog.file_size ? int(xlog_file_no(pos) & 1) + 1 : 0, err ? strerror(err) : "read failed");
    om_raise(ERR_LVL_SYSEX, ERR_REDO_READ, what);
    throw_ex(ERR_LVL_SYSEX, ERR_REDO_READ);  // om_raise does not return at level 7
}

void put_xdata0(uint64_t pos, const uint8_t* bytes, uint32_t n) {
    // Only into the room xlog_wait_room found, so the log never laps the checkpoint or a
    // file not yet archived (README I4, I5).
    SV_ASSERT(pos + n <= xlog.room_end);
    while (n > 0) {
        uint64_t bn = pos >> XBUFF_SHIFT;
        if (!xlog.cur || xlog.cur->no != bn) {
            pthread_mutex_lock(&xlog.x_buff_lock);
            xlog.cur = new_xbuff(bn);
            pthread_mutex_unlock(&xlog.x_buff_lock);
        }
        uint32_t off = uint32_t(pos & (XBUFF_SIZE - 1));
        uint32_t k = XBUFF_SIZE - off < n ? XBUFF_SIZE - off : n;
        memcpy(xlog.cur->data + off, bytes, k);
        bytes += k;
        n -= k;
        pos += k;
        // A copy that ends exactly at the buffer's end leaves the next put a new buffer.
        if (off + k == XBUFF_SIZE) xlog.cur = nullptr;
    }
}

void xbuff_reset_log(uint64_t pos) {
    pthread_mutex_lock(&xlog.x_buff_lock);
    for (XBuff* b = xlog.wq_head; b;) {
        XBuff* next = b->link;
        hash_remove(b);
        b->state = XBUF_READING;
        b->pins = 0;
        lru_append(b);
        b = next;
    }
    xlog.wq_head = xlog.wq_tail = nullptr;
    xlog.cur = nullptr;
    // Buffers cached for readers may describe another log (restore) or another end; a
    // reader after the move reads them again.
    for (int i = 0; i < xlog.n_bufs; i++) {
        XBuff* b = &xlog.bufs[i];
        if (b->state == XBUF_LRU) {
            hash_remove(b);
            b->state = XBUF_READING;
        }
    }
    // The buffer of pos joins the write queue with the bytes on disk: those before pos
    // are the log, those after it are what recovery reads on from pos (a record there
    // is accepted only when its check word matches). Puts overwrite them from pos on.
    XBuff* b = take_lru();
    b->state = XBUF_READING;
    b->pins = 1;
    b->no = pos >> XBUFF_SHIFT;
    b->link = nullptr;
    pthread_mutex_unlock(&xlog.x_buff_lock);
    int err = 0;
    if (!read_buff(b->no, b->data, &err)) {
        // The bytes before pos are the log itself: writing on from pos over a buffer that
        // could not be read would put zeros where they stand.
        pthread_mutex_lock(&xlog.x_buff_lock);
        b->state = XBUF_LRU;
        b->pins = 0;
        lru_append(b);
        pthread_mutex_unlock(&xlog.x_buff_lock);
        xlog_raise_read_error(b->no, err);
    }
    pthread_mutex_lock(&xlog.x_buff_lock);
    b->state = XBUF_PINNED;
    hash_insert(b);
    xlog.wq_head = xlog.wq_tail = b;
    xlog.cur = b;
    pthread_mutex_unlock(&xlog.x_buff_lock);
}
