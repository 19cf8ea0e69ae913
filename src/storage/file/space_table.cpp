// space_table.cpp: the node's table of tablespaces and kind lists, block addressing and
// block I/O for the buffer pool, and the sync of every space's files. Block I/O takes no
// lock: files are only ever added at the end of a space's list and a full transfer is the
// only success (storage/space/DESIGN-spaces.md "Tablespaces", I7).
#include "storage/file/space_table.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/fault.h"
#include "core/os/file_io.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/utils.h"
#include "storage/block/block.h"
#include "storage/file/data_file.h"
#include "storage/file/dblwr.h"

Tablespace* all_spaces[MAX_SPACE_NUM];
int all_space_num = 0;
Tablespace* data_spaces[MAX_DATA_SPACES];
int data_space_num = 0;
Tablespace* temp_spaces[MAX_TEMP_SPACES];
int temp_space_num = 0;
Tablespace* undo_spaces[MAX_UNDO_SPACES];
int undo_space_num = 0;
Tablespace* sys_space = nullptr;
int sys_space_id = 0;
Tablespace* undo_sys_space = nullptr;
int undo_sys_id = UNDO_SYS_SPACE_ID;
int data_alloc_no = 0, temp_alloc_no = 0;
pthread_mutex_t space_cata_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t data_cata_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t temp_cata_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t undo_cata_lock = PTHREAD_MUTEX_INITIALIZER;


namespace {

// The space of an id for block I/O: null when unknown or failed.
Tablespace* io_space(int space) {
    if (space < 0 || space >= MAX_SPACE_NUM) return nullptr;
    Tablespace* ts = all_spaces[space];
    return ts && !ts->media_err ? ts : nullptr;
}

// The file holding space block blk and the block's byte offset in it; null past the files.
DataFile* locate_blk(Tablespace* ts, int64_t blk, int64_t* off) {
    if (blk < 0) return nullptr;
    int64_t rest = blk;
    for (DataFile* f = ts->files; f; f = f->next) {
        if (rest < f->blk_num) {
            *off = rest * g_blk_size;
            return f;
        }
        rest -= f->blk_num;
    }
    return nullptr;
}

}  // namespace

int space_cpb() { return g_chunk_size / g_blk_size; }

namespace {
// The byte offset of space block blk in its file, and the file's descriptor (its
// write-back one when wb): fd -1 and 0 for an unknown or failed space or past its files.
int64_t blk_fpos(int space, int blk, int& fd, bool wb) {
    fd = -1;
    Tablespace* ts = io_space(space);
    if (!ts) return 0;
    int64_t off = 0;
    DataFile* f = locate_blk(ts, blk, &off);
    if (!f) return 0;
    fd = wb && f->wb_fd > 0 ? f->wb_fd : f->fd;
    return off;
}
}  // namespace

int64_t get_blk_fpos(int space, int blk, int& fd) { return blk_fpos(space, blk, fd, false); }

int64_t get_blk_wb_fpos(int space, int blk, int& fd) { return blk_fpos(space, blk, fd, true); }

namespace {

// Moves n bytes between buf and space block blk: the bytes moved, or -1 when no file
// holds the block (unknown or failed space, or past the files). Partial transfers are
// continued; only the end of the file, an error or the armed fault point stops short.
int64_t blk_transfer(int space, int blk, char* buf, int n, bool write, DataFile** file, int64_t* off) {
    Tablespace* ts = io_space(space);
    if (!ts) return -1;
    *file = locate_blk(ts, blk, off);
    if (!*file) return -1;
    int64_t done = 0;
    errno = 0;  // a short transfer without a failed call says nothing of the disk
    bool fault = write ? SV_FAULT_POINT("storage.space.write") : SV_FAULT_POINT("storage.space.read");
    while (!fault && done < n) {
        ssize_t k = write ? file_ops->pwrite((*file)->fd, buf + done, size_t(n - done), *off + done)
                          : file_ops->pread((*file)->fd, buf + done, size_t(n - done), *off + done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += k;
    }
    return done;
}

}  // namespace

void trace_no_room(int space, int64_t block) {
    static std::atomic<int64_t> last_ms{0};
    const int64_t now = mono_ms();
    int64_t before = last_ms.load(std::memory_order_relaxed);
    if (before != 0 && now - before < 10000) return;
    if (!last_ms.compare_exchange_strong(before, now, std::memory_order_relaxed)) return;
    reg_sys_trace("IO_ERR",
                  "no room on the disk for a block write(space:%d,blk:%ld): it stays dirty and is written "
                  "again",
                  space, long(block));
}

void report_space_error(int space, int64_t block) {
    if (space < 0 || space >= MAX_SPACE_NUM) return;
    bool whole;
    {
        // The space's record and files cannot go while the lock is held. Callers hold no
        // space or buffer lock here (block I/O takes none); the event goes out after it.
        MutexGuard g(&space_cata_lock);
        Tablespace* ts = all_spaces[space];
        DataFile* f = nullptr;
        int64_t rest = block;
        if (ts && !ts->media_err) {
            f = ts->files;
            while (f && rest >= f->blk_num) {
                rest -= f->blk_num;
                f = f->next;
            }
        }
        if (!f || rest < 0) return;  // no such space, already failed, or no file holds the block
        whole =
            g_ioerr_report_mode != 0 || block < (int64_t)g_chunk_size / g_blk_size || check_path_error(f->path) != 0;
    }
    if (whole) report_space_failed(space, block);
    else report_block_error(space, block);
}

bool read_blk_raw(int space, int blk, void* buf, int size) {
    DataFile* f = nullptr;
    int64_t off = 0;
    int64_t done = blk_transfer(space, blk, static_cast<char*>(buf), size, false, &f, &off);
    if (done < 0) return false;
    if (done != size) {
        reg_sys_trace("IO_ERR", "read error(size:%ld,ret:%d)space:%d,blk:%d,file:%s,off:%ld", long(size), int(done),
                      space, blk, f->path, long(off));
        report_space_error(space, blk);
        return false;
    }
    return true;
}

bool read_blk(int space, int blk, void* buf, int size) {
    if (!read_blk_raw(space, blk, buf, size)) return false;
    DataFile* f = nullptr;
    int64_t off = 0;
    {
        Tablespace* ts = io_space(space);
        if (ts) f = locate_blk(ts, blk, &off);
    }
    // A block that does not read back as written (a flipped bit, a torn write) is a media
    // error of that block: it is never handed to a reader.
    const char* p = static_cast<const char*>(buf);
    for (int at = 0; at + g_blk_size <= size; at += g_blk_size) {
        if (blk_crc_ok(p + at, g_blk_size)) continue;
        int bad = blk + at / g_blk_size;
        reg_sys_trace("IO_ERR", "block checksum mismatch(stored:%08x,computed:%08x)space:%d,blk:%d,file:%s,off:%ld",
                      get_u32le(reinterpret_cast<const uint8_t*>(p + at) + BLK_OFF_CRC), blk_crc_of(p + at, g_blk_size),
                      space, bad, f ? f->path : "?", long(off + at));
        report_space_error(space, bad);
        return false;
    }
    return true;
}

namespace {

// One piece of write_blk: at most DW_MAX_RUN blocks, made durable in the double-write
// area before they go in place.
bool write_blk_piece(int space, int blk, char* data, int len) {
    const int n = len / g_blk_size;
    int fd = -1;
    (void)get_blk_fpos(space, blk, fd);
    DwStage st = fd >= 0 && n * g_blk_size == len ? dw_stage(space, blk, fd, data, n) : DW_UNGUARDED;
    // The space is sound when only the area failed: the write fails, with no space error.
    if (st == DW_FAILED) return false;
    DataFile* f = nullptr;
    int64_t off = 0;
    int64_t done = blk_transfer(space, blk, data, len, true, &f, &off);
    dw_written(st);
    if (done < 0) return false;
    // Only the whole length written is success: a short write would leave a torn block
    // behind a buffer the pool would then count as clean.
    if (done == len) return true;
    if (err_is_no_room(errno)) {
        trace_no_room(space, blk);
        return false;
    }
    reg_sys_trace("IO_ERR", "write error(size:%ld)space:%d,blk:%d,file:%s,off:%ld", long(len), space, blk, f->path,
                  long(off));
    report_space_error(space, blk);
    return false;
}

}  // namespace

bool write_blk(int space, int blk, void* data, int len) {
    blk_set_crc(data, len);
    char* p = static_cast<char*>(data);
    const int piece = DW_MAX_RUN * g_blk_size;
    for (int at = 0; at < len; at += piece)
        if (!write_blk_piece(space, blk + at / g_blk_size, p + at, len - at < piece ? len - at : piece)) return false;
    return true;
}

bool flush_all_spaces() {
    MutexGuard g(&space_cata_lock);
    bool ok = true;
    for (int i = 0; i < all_space_num && i < MAX_SPACE_NUM; i++) {
        Tablespace* ts = all_spaces[i];
        if (!ts) continue;
        for (DataFile* f = ts->files; f; f = f->next) {
            if (!sync_data_file(f)) ok = false;
            // A short pause between files keeps the sync storm from starving readers.
            sleep_us(5 * 1000);
        }
    }
    return ok && !data_sync_failed();
}
