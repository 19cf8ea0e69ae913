// data_file.cpp: creating, opening, growing, truncating and changing data files.
// Every file write is one block-sized pwrite checked for its full length (a short
// write is a failure); every size change ends with fdatasync. Design: README.md.
#include "storage/file/data_file.h"
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <string>
#include <vector>
#include "storage/file/mount.h"
#include "core/os/file_io.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/containers/list.h"
#include "core/fault.h"
#include "txn/redo/redo_writer.h"

namespace {

// Once a data file's sync failed, the kernel may have dropped pages it had: nothing that
// was written since the last good sync can be trusted on disk, and only a restart (with
// recovery from the redo log) can bring the files back to a known state.
std::atomic<bool> sync_failed{false};

constexpr int64_t MB = 1048576;

// The OS path of a database path as a std::string; false when it does not map.
bool map_path(const char* db_path, std::string* out) {
    char* os = db_path_to_os_path(db_path);
    if (!os) return false;
    *out = os;
    mc_free(os);
    return true;
}

int64_t file_size(int fd) {
    struct stat st;
    if (file_ops->fstat(fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

// Writes zeros over [from, to) in pieces of 1 MiB, the last one shorter. Data files are
// opened for synchronous writes, so each write is a flush. A short write (a full disk, a
// file-size limit) is a failure; the caller cuts back to whole chunks.
bool write_zero_blocks(int fd, int64_t from, int64_t to) {
    constexpr int64_t PIECE = 1 << 20;
    static const std::vector<char> zeros(size_t(PIECE), 0);
    for (int64_t at = from; at < to;) {
        size_t n = size_t(to - at < PIECE ? to - at : PIECE);
        ssize_t w = file_ops->pwrite(fd, zeros.data(), n, at);
        if (w != ssize_t(n)) return false;
        at += int64_t(n);
    }
    return true;
}

// Gives [from, to) disk blocks that read as zeros. The file system reserves them in one
// call where it can: writing a 64 MiB growth as synchronous zero pieces took 10 to 20
// seconds on a busy disk, inside the statement whose new store needed the chunk. Where it
// cannot (no support, or not all of it: a full disk, a file-size limit), the zeros are
// written, which goes as far as the room allows.
bool fill_zeros(int fd, int64_t from, int64_t to) {
    if (to <= from) return true;
    if (file_ops->fallocate(fd, 0, off_t(from), off_t(to - from)) == 0) return true;
    return write_zero_blocks(fd, from, to);
}

void refresh_size(DataFile* f) {
    int64_t s = file_size(f->fd);
    // Relaxed atomic: a control-file save reads the sizes of every space's files without
    // the space's mutex (it may run under it), while a growth stores them.
    if (s >= 0) __atomic_store_n(&f->size, s, __ATOMIC_RELAXED);
    f->blk_num = f->size / g_blk_size;
}

// An extension cut short (a full disk) is cut back to whole chunks, never below floor:
// a file off the chunk grid would stay there for good.
void cut_to_chunks(DataFile* f, int64_t floor) {
    int64_t keep = f->size - f->size % g_chunk_size;
    if (keep < floor) keep = floor;
    if (keep == f->size) return;
    if (file_ops->ftruncate(f->fd, off_t(keep)) != 0)
        reg_sys_trace("APPEND_FILE", "datafile:%s cannot be cut back to %ld bytes: %s", f->path, long(keep),
                      strerror(errno));
    refresh_size(f);
}

// Undoes a failed create_data_files: removes the files this call made.
void remove_made(const std::vector<std::string>& made) {
    for (const std::string& p : made) file_ops->unlink(p.c_str());
}

}  // namespace

bool check_dir(char* path) {
    std::string p = path ? path : "";
    if (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    struct stat st;
    if (file_ops->stat(p.c_str(), &st) == 0) return true;
    return file_ops->mkdir(p.c_str(), DATA_DIR_MODE) == 0 || errno == EEXIST;
}

bool check_db_dir(char* path) {
    std::string os;
    if (!map_path(path, &os)) om_raise(ERR_LVL_ERROR, ERR_PATH);
    return check_dir(os.data());
}

int check_path(char* path) {
    std::string os;
    if (!map_path(path, &os)) return -2;
    struct stat st;
    if (file_ops->lstat(os.c_str(), &st) == 0) return -1;
    int fd = file_ops->open(os.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOATIME | O_NOFOLLOW | O_CLOEXEC, DATA_FILE_MODE);
    if (fd < 0) return -2;
    file_ops->close(fd);
    file_ops->unlink(os.c_str());
    return 1;
}

int check_path_error(char* path) {
    std::string os;
    if (!map_path(path, &os)) return -2;
    struct stat st;
    return file_ops->stat(os.c_str(), &st) == 0 ? 0 : -1;
}

bool data_sync_failed() { return sync_failed.load(); }

void note_data_sync_failure(const char* path, int err) {
    reg_sys_trace("IO_ERR", "fdatasync failed,file:%s: %s", path ? path : "?", err ? strerror(err) : "fault point");
    if (sync_failed.exchange(true)) return;
    // Final like a failed redo sync: no later commit is acknowledged until a restart.
    xlog_fail_for_good("data file sync", err);
}

bool sync_data_file(DataFile* file) {
    if (SV_FAULT_POINT("storage.file.sync") || file_ops->fdatasync(file->fd) != 0) {
        note_data_sync_failure(file->path, errno);
        return false;
    }
    return !sync_failed.load();
}

void test_reset_data_sync() { sync_failed.store(false); }

int om_append_file(int fd, int64_t len) {
    int64_t size = file_size(fd);
    if (size < 0) return -1;
    if (len <= size) return 0;
    if (len - size > APPEND_HOLE_LIMIT && g_data_file_append_mode != 0)
        return file_ops->ftruncate(fd, off_t(len)) == 0 ? 0 : -1;
    return fill_zeros(fd, size, len) ? 0 : -1;
}

int create_data_files(List* files) {
    const int64_t chunk = g_chunk_size;
    std::vector<std::string> made;
    foreach (cell, files) {
        auto* tf = static_cast<TFile*>(lfirst(cell));
        int64_t size = tf->size < 0 ? int64_t(g_def_dfile_size) * MB : tf->size;
        if (size < chunk) {
            size = chunk;
            if (tf->max_size > 0 && tf->max_size < chunk) {
                remove_made(made);
                om_raise(ERR_LVL_ERROR, ERR_FILE_TOO_SMALL, tf->path);
            }
        }
        size -= size % chunk;
        int64_t step = tf->step < 0 ? int64_t(g_def_step_size) * MB : tf->step;
        if (step <= chunk) step = chunk;
        step -= step % chunk;
        tf->size = size;
        tf->step = step;

        std::string os;
        if (!map_path(tf->path, &os)) {
            remove_made(made);
            om_raise(ERR_LVL_ERROR, ERR_PATH);
        }
        struct stat st;
        if (file_ops->lstat(os.c_str(), &st) == 0) {
            remove_made(made);
            om_raise(ERR_LVL_ERROR, ERR_FILE_EXIST, tf->path);
        }
        // O_EXCL and O_NOFOLLOW: a file or link that appears after the test above is
        // never opened in its place.
        int fd =
            file_ops->open(os.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOATIME | O_CLOEXEC, DATA_FILE_MODE);
        if (fd <= 0) {
            int err = errno;
            if (fd == 0) file_ops->close(fd);
            remove_made(made);
            om_raise(ERR_LVL_ERROR, err == EEXIST ? ERR_FILE_EXIST : ERR_CRE_FILE, tf->path);
        }
        made.push_back(os);
        if (size != 0) {
            bool ok =
                file_ops->ftruncate(fd, off_t(size)) == 0 && fill_zeros(fd, 0, size) && file_ops->fdatasync(fd) == 0;
            if (!ok) {
                file_ops->close(fd);
                remove_made(made);
                om_raise(ERR_LVL_ERROR, ERR_DISK_SPACE);
            }
        }
        file_ops->close(fd);
    }
    return int(made.size());
}

DataFile* open_data_file(char* path, int64_t max, int64_t step, int flags) {
    std::string os;
    if (!map_path(path, &os)) return nullptr;
    int fd = file_ops->open(os.c_str(), flags | O_RDWR | O_NOATIME | O_CLOEXEC, DATA_FILE_MODE);
    if (fd <= 0) {
        if (fd == 0) file_ops->close(fd);
        return nullptr;
    }
    // Write-back sends whole passes of blocks, each already durable in the double-write
    // area; through a descriptor without O_DSYNC they cost one fdatasync per file (at the
    // area's turn and at the checkpoint) instead of one flush per block. Only while data
    // files are written through: with that off, a system space that "catalog_write_through"
    // alone opens with O_DSYNC keeps every write synchronous, as asked.
    int wb_fd = fd;
    if ((flags & O_DSYNC) && (g_datafile_flag & O_DSYNC)) {
        int w = file_ops->open(os.c_str(), (flags & ~O_DSYNC) | O_RDWR | O_NOATIME | O_CLOEXEC, DATA_FILE_MODE);
        if (w > 0) wb_fd = w;
        else if (w == 0) file_ops->close(w);
    }
    auto* f = static_cast<DataFile*>(mc_alloc0(cata_mem, sizeof(DataFile)));
    f->path = mc_strdup(cata_mem, path);
    f->fd = fd;
    f->wb_fd = wb_fd;
    f->size = file_size(fd);
    f->max_size = max;
    f->step = step;
    f->blk_num = 0;
    return f;
}

namespace {
void close_fds(DataFile* file) {
    if (file->wb_fd >= 0 && file->wb_fd != file->fd) file_ops->close(file->wb_fd);
    if (file->fd >= 0) file_ops->close(file->fd);
    file->wb_fd = file->fd = -1;
}
}  // namespace

void close_data_file(DataFile* file) {
    if (!file) return;
    close_fds(file);
    mc_free(file->path);
    mc_free(file);
}

int64_t append_data_file(DataFile* file, int mb) {
    const int64_t chunk = g_chunk_size;
    int64_t size0 = file_size(file->fd);
    if (size0 < 0) size0 = file->size;
    int64_t target = mb != 0 ? int64_t(mb) * MB : size0 + file->step;
    if (file->max_size > 0) {
        if (file->size >= file->max_size) return 0;
        if (target > file->max_size) target = file->max_size;
    }
    // A step grows by whole chunks only (a maximum off the grid stops at the last whole
    // chunk below it), so the next growth lands where the space expects it.
    if (mb == 0) target -= target % chunk;
    if (target <= size0) return 0;
    bool full = om_append_file(file->fd, target) == 0;
    refresh_size(file);
    if (!full && file->size > size0) cut_to_chunks(file, size0);
    if (!sync_data_file(file)) return -1;
    int64_t growth = file->size - size0;
    if (growth < file->step)
        reg_sys_trace("APPEND_FILE", "datafile:%s append insufficient  extended size %ld", file->path, long(growth));
    return growth;
}

bool trunc_data_file(DataFile* file, int mb) {
    // A failed resize shows in the size fields, which hold what fstat reports.
    bool ok = file_ops->ftruncate(file->fd, off_t(int64_t(mb) * MB)) == 0;
    refresh_size(file);
    return sync_data_file(file) && ok;
}

void delete_data_file(DataFile* file) {
    if (!file) return;
    close_fds(file);
    std::string os;
    if (map_path(file->path, &os)) file_ops->unlink(os.c_str());
    mc_free(file->path);
    mc_free(file);
}

bool chg_data_file_attr(DataFile* file, TFile* want) {
    if (want->size > file->size) {
        int64_t size0 = file->size;
        bool full = om_append_file(file->fd, want->size) == 0;
        refresh_size(file);
        if (!full && file->size > size0) cut_to_chunks(file, size0);
        if (!sync_data_file(file) || !full) return false;
    }
    if (want->max_size < 0) {
        file->max_size = -1;
    } else if (want->max_size > 0) {
        file->max_size = want->max_size < file->size ? file->size : want->max_size;
    } else if (file->max_size > 0 && file->max_size < file->size) {
        file->max_size = file->size;
    }
    if (want->step >= 0) file->step = want->step;
    return true;
}
