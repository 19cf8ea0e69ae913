// modi_log_file.cpp: modify-log files: names, opening, the three file queries, the
// writer of one (database, partition) log and the DDL cache from its meta file. A record
// is appended whole or not at all: a failed write is cut back off the file, and a torn
// tail left by a crash is cut off when the log is opened (format_modify_log.md).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "core/os/file_io.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "storage/file/data_file.h"
#include "storage/file/mount.h"
#include "tools/modi_log.h"
#include "tools/modi_log_test_hooks.h"

int modi_open_retry_ms = 3000;

namespace {
std::atomic<int> logs_alive{0};
std::atomic<int> ddl_entries_alive{0};
std::atomic<uint64_t> log_serial{0};

void ddl_cache_add(const ModiData* item, uint64_t owner);
void ddl_cache_drop_owner(uint64_t owner);
}

int test_ddl_cache_entries() { return ddl_entries_alive.load(); }

int test_modi_logs_alive() { return logs_alive.load(); }

namespace {

constexpr int32_t META_DESC_NONE = 8;  // descriptor length of a DDL item without a table
constexpr size_t SCAN_BUF = 1 << 20;

pthread_rwlock_t ddl_modi_hash_lock;
pthread_once_t ddl_lock_once = PTHREAD_ONCE_INIT;
std::atomic<ModiTable*> ddl_modi_hash_tab[DDL_MODI_BUCKETS];

// Readers are many polling sessions and one writer is rare: writers must not starve.
void make_ddl_lock() {
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&ddl_modi_hash_lock, &a);
    pthread_rwlockattr_destroy(&a);
}

int bucket_of(int32_t obj) { return int((uint32_t(obj) % DDL_MODI_BUCKETS)); }

char* db_folder(int db) {
    char buf[32];
    snprintf(buf, sizeof buf, "/MODI/DB%08X", uint32_t(db));
    return mc_strdup(curr_mem(), buf);
}

// The operating-system folder of a database path made when missing; null when the path
// does not map or the folder cannot be made.
char* ensure_folder(const char* logical) {
    char* os = db_path_to_os_path(logical);
    if (!os || !check_dir(os)) return nullptr;
    return os;
}

int open_os(const char* os, bool create) {
    int flags = O_RDWR | O_CLOEXEC;
    int fd = file_ops->open(os, flags | O_NOATIME, 0);
    // O_NOATIME is refused on files of another owner: fall back to a plain open.
    if (fd < 0 && errno == EPERM) fd = file_ops->open(os, flags, 0);
    if (fd < 0 && create) fd = file_ops->open(os, flags | O_CREAT, DATA_FILE_MODE);
    return fd;
}

int open_logical(const char* folder, const char* path, bool create) {
    if (!ensure_folder(folder)) return -1;
    char* os = db_path_to_os_path(path);
    if (!os) return -1;
    int fd = open_os(os, create);
    if (fd < 0 && !create) {
        sleep_us(useconds_t(modi_open_retry_ms) * 1000);
        fd = open_os(os, false);
    }
    return fd;
}

// Writes every byte of at most two buffers at off (a header and its data).
bool pwrite_full(int fd, const struct iovec* iov, int n, int64_t off) {
    struct iovec v[2];
    size_t left = 0;
    for (int i = 0; i < n && i < 2; i++) {
        v[i] = iov[i];
        left += v[i].iov_len;
    }
    int first = 0, count = n < 2 ? n : 2;
    while (left > 0) {
        ssize_t w = file_ops->pwritev(fd, v + first, count - first, off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        off += w;
        left -= size_t(w);
        size_t done = size_t(w);
        while (first < count && done >= v[first].iov_len) done -= v[first++].iov_len;
        if (first < count) {
            v[first].iov_base = static_cast<char*>(v[first].iov_base) + done;
            v[first].iov_len -= done;
        }
    }
    return true;
}

int64_t file_size(int fd) {
    struct stat st;
    return file_ops->fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

// Reads records of a file in large pieces: the open-time checks touch every header.
class RecordScan {
public:
    RecordScan(int fd, int64_t size) : fd_(fd), size_(size), buf_(SCAN_BUF) {}
    // The n bytes at off, or null when the file ends first.
    const uint8_t* at(int64_t off, size_t n) {
        if (off < 0 || off + int64_t(n) > size_) return nullptr;
        if (off < start_ || off + int64_t(n) > start_ + len_) {
            if (n > buf_.size()) buf_.resize(n);
            size_t want = size_t(std::min<int64_t>(int64_t(buf_.size()), size_ - off));
            ssize_t r = file_pread_full(fd_, buf_.data(), want, off_t(off));
            if (r < int64_t(n)) return nullptr;
            start_ = off;
            len_ = r;
        }
        return buf_.data() + (off - start_);
    }

private:
    int fd_;
    int64_t size_;
    std::vector<uint8_t> buf_;
    int64_t start_ = 0, len_ = 0;
};

enum class Tail { OPEN, ENDED };

// True when a record header in step with its place (its FPOS its offset, its FNO the
// file's, its data inside the file) starts somewhere after from.
bool record_in_step_after(RecordScan& scan, int64_t from, int64_t size, uint32_t fno) {
    for (int64_t at = from + 1; at + MODI_HEAD_SIZE <= size; at++) {
        const uint8_t* h = scan.at(at, MODI_HEAD_SIZE);
        if (!h) return false;
        ModiHead head;
        modi_head_decode(h, &head);
        if (head.fpos == at && uint32_t(head.fno) == fno && head.dat_len >= 0 &&
            at + MODI_HEAD_SIZE + int64_t(head.dat_len) <= size)
            return true;
    }
    return false;
}

// Checks the record chain of a data file from its start: returns where the next record
// goes and whether the file already ends with its end record. A record cut short by a
// crash (header or data past the end) is cut off; a header out of step with its place
// stops the check there, and the file's end is used (its bytes are kept for a look).
Tail check_data_tail(int fd, int db, uint32_t parti, uint32_t fno, int64_t* end) {
    int64_t size = file_size(fd);
    if (size < 0) size = 0;
    RecordScan scan(fd, size);
    int64_t off = 0;
    while (off < size) {
        const uint8_t* h = scan.at(off, MODI_HEAD_SIZE);
        ModiHead head;
        if (!h) break;
        modi_head_decode(h, &head);
        if (head.action == MODI_ACT_EOF) {
            *end = off + MODI_HEAD_SIZE;
            if (*end < size) (void)file_ops->ftruncate(fd, *end);
            return Tail::ENDED;
        }
        if (head.dat_len < 0 || off + MODI_HEAD_SIZE + int64_t(head.dat_len) > size) break;
        if (head.fpos != off || uint32_t(head.fno) != fno) {
            // A crash can leave a zero-filled or garbage tail the size of a header; no
            // reader can cross it, so nothing may be appended after it. It is cut off
            // like a torn record, unless a record in step lies beyond it (then the bytes
            // are kept for a look and the log goes on at the file's end).
            if (!record_in_step_after(scan, off, size, fno)) break;
            reg_sys_trace("OMODI", "log DB_%d part %u file %u: record at %lld is out of step; appending at %lld", db,
                          parti, fno, (long long)off, (long long)size);
            *end = size;
            return Tail::OPEN;
        }
        off += MODI_HEAD_SIZE + head.dat_len;
    }
    if (off < size) {
        reg_sys_trace("OMODI", "log DB_%d part %u file %u: torn record at %lld cut off (%lld bytes)", db, parti, fno,
                      (long long)off, (long long)(size - off));
        if (file_ops->ftruncate(fd, off) != 0) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    }
    *end = off;
    return Tail::OPEN;
}

struct Cursor {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;
    const uint8_t* take(size_t n) {
        if (!ok || size_t(end - p) < n) {
            ok = false;
            return nullptr;
        }
        const uint8_t* r = p;
        p += n;
        return r;
    }
    int32_t i32() {
        const uint8_t* b = take(4);
        return b ? int32_t(get_u32le(b)) : 0;
    }
    int16_t i16() {
        const uint8_t* b = take(2);
        return b ? int16_t(get_u16le(b)) : 0;
    }
};

}  // namespace

// ---------------------------------------------------------------- header codec

void modi_head_encode(const ModiHead& h, uint8_t out[MODI_HEAD_SIZE]) {
    memset(out, 0, MODI_HEAD_SIZE);
    put_u64le(out + 0, uint64_t(h.tran_id));
    out[8] = h.action;
    out[9] = h.parti_no;
    put_u16le(out + 10, h.src_nid);
    put_u32le(out + 12, uint32_t(h.db_id));
    put_u64le(out + 16, uint64_t(h.diliver_time));
    put_u64le(out + 24, uint64_t(h.commit_time));
    put_u32le(out + 32, uint32_t(h.fno));
    put_u64le(out + 40, uint64_t(h.fpos));
    put_u32le(out + 48, uint32_t(h.obj_id));
    put_u16le(out + 52, uint16_t(h.lob_num));
    put_u32le(out + 56, uint32_t(h.dat_len));
}

void modi_head_decode(const uint8_t in[MODI_HEAD_SIZE], ModiHead* h) {
    memset(h, 0, sizeof *h);
    h->tran_id = int64_t(get_u64le(in + 0));
    h->action = in[8];
    h->parti_no = in[9];
    h->src_nid = get_u16le(in + 10);
    h->db_id = int32_t(get_u32le(in + 12));
    h->diliver_time = int64_t(get_u64le(in + 16));
    h->commit_time = int64_t(get_u64le(in + 24));
    h->fno = int32_t(get_u32le(in + 32));
    h->fpos = int64_t(get_u64le(in + 40));
    h->obj_id = int32_t(get_u32le(in + 48));
    h->lob_num = int16_t(get_u16le(in + 52));
    h->dat_len = int32_t(get_u32le(in + 56));
}

// ---------------------------------------------------------------- names and files

char* modi_data_path(int db, uint32_t parti, uint32_t fno) {
    char buf[64];
    if (db != 0)
        snprintf(buf, sizeof buf, "/MODI/DB%08X/DB_%08X_%08X.DMF", uint32_t(db), parti, fno);
    else
        snprintf(buf, sizeof buf, "/MODI/OM_%08X_%08X.DMF", parti, fno);
    return mc_strdup(curr_mem(), buf);
}

char* modi_meta_path(int db, uint32_t parti) {
    char buf[64];
    if (db != 0)
        snprintf(buf, sizeof buf, "/MODI/DB%08X/META/DB_%03X.meta", uint32_t(db), parti);
    else
        snprintf(buf, sizeof buf, "/MODI/META/OM_%03X.meta", parti);
    return mc_strdup(curr_mem(), buf);
}

int open_modi_log_file(int db, uint32_t parti, uint32_t fno, bool create) {
    return open_logical(db != 0 ? db_folder(db) : "/MODI", modi_data_path(db, parti, fno), create);
}

// The same for the meta file, after making its folder.
static int open_modi_meta_file(int db, uint32_t parti, bool create) {
    char meta_dir[48];
    if (db != 0) {
        if (!ensure_folder(db_folder(db))) return -1;
        snprintf(meta_dir, sizeof meta_dir, "/MODI/DB%08X/META", uint32_t(db));
    } else {
        snprintf(meta_dir, sizeof meta_dir, "/MODI/META");
    }
    return open_logical(meta_dir, modi_meta_path(db, parti), create);
}

int64_t get_mlog_file_len(int db, uint32_t parti, uint32_t fno) {
    if (db != 0 && !ensure_folder(db_folder(db))) return 0;
    char* os = db_path_to_os_path(modi_data_path(db, parti, fno));
    struct stat st;
    if (!os || file_ops->stat(os, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return int64_t(st.st_size);
}

int64_t check_modi_log_file(int db, uint32_t parti, uint32_t fno, int64_t) { return get_mlog_file_len(db, parti, fno); }

int64_t get_log_last_finfo(int db, uint32_t parti, int64_t* len) {
    char* os = db_path_to_os_path(db != 0 ? db_folder(db) : "/MODI");
    DIR* d = os ? file_ops->opendir(os) : nullptr;
    if (!d) {
        *len = 0;
        return -1;
    }
    char prefix[16];
    snprintf(prefix, sizeof prefix, db != 0 ? "DB_%08X_" : "OM_%08X_", parti);
    int64_t best = -1;
    while (struct dirent* e = file_ops->readdir(d)) {
        size_t n = strlen(e->d_name);
        if (n < size_t(MODI_NAME_LEN)) continue;
        const char* tail = e->d_name + n - MODI_NAME_LEN;
        if (strncasecmp(tail, prefix, 12) != 0) continue;
        const char* dot = strrchr(e->d_name, '.');
        if (!dot || dot - e->d_name < 8) continue;
        char digits[9];
        memcpy(digits, dot - 8, 8);
        digits[8] = '\0';
        char* stop = nullptr;
        unsigned long v = strtoul(digits, &stop, 16);
        if (*stop != '\0') continue;
        if (int64_t(v) > best) best = int64_t(v);
    }
    file_ops->closedir(d);
    if (best >= 0) *len = get_mlog_file_len(db, parti, uint32_t(best));
    return best;
}

// ---------------------------------------------------------------- the log

ModiLog::ModiLog(int db, uint32_t parti_no, uint32_t file_no)
    : db_id(db), parti(parti_no), fno(file_no), woff(0), fd(-1), meta_fd(-1), meta_off(0), ended(false),
      major(nullptr), pins(0), cache_owner(++log_serial), prev(nullptr), next(nullptr) {
    pthread_once(&ddl_lock_once, make_ddl_lock);
    pthread_mutex_init(&mutex, nullptr);
    open_current();
    meta_fd = open_modi_meta_file(db, parti, true);
    if (meta_fd < 0) {
        file_ops->close(fd);
        fd = -1;
        om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, modi_meta_path(db, parti));
    }
    // Replay: every table-defining item ever logged, each under its own position.
    int64_t size = file_size(meta_fd);
    RecordScan scan(meta_fd, size < 0 ? 0 : size);
    int64_t off = 0;
    std::vector<uint8_t> item_buf;
    while (off < size) {
        const uint8_t* h = scan.at(off, MODI_HEAD_SIZE);
        if (!h) break;
        ModiHead head;
        modi_head_decode(h, &head);
        if (head.dat_len < 0 || off + MODI_HEAD_SIZE + int64_t(head.dat_len) > size) break;
        const uint8_t* data = scan.at(off + MODI_HEAD_SIZE, size_t(head.dat_len));
        if (!data && head.dat_len > 0) break;
        item_buf.assign(MODI_ITEM_HEAD + size_t(head.dat_len), 0);
        ModiData* item = reinterpret_cast<ModiData*>(item_buf.data());
        item->head = head;
        item->head.parti_no = uint8_t(parti);
        if (head.dat_len > 0) memcpy(item->data(), data, size_t(head.dat_len));
        ddl_cache_add(item, cache_owner);
        off += MODI_HEAD_SIZE + head.dat_len;
    }
    if (off < size) {
        reg_sys_trace("OMODI", "meta DB_%d part %u: torn record at %lld cut off", db, parti, (long long)off);
        if (file_ops->ftruncate(meta_fd, off) != 0) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    }
    meta_off = off;
    logs_alive++;
}

ModiLog::~ModiLog() {
    ddl_cache_drop_owner(cache_owner);
    close_files();
    pthread_mutex_destroy(&mutex);
    logs_alive--;
}

void ModiLog::open_current() {
    // A file that already carries its end record was ended (a file switch that a crash
    // cut before the catalog learnt the new number): appending after its end record would
    // hide the records from every reader, so the log goes on in the next file.
    for (;;) {
        fd = open_modi_log_file(db_id, parti, fno, true);
        if (fd < 0) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, modi_data_path(db_id, parti, fno));
        int64_t end = 0;
        Tail t;
        try {
            t = check_data_tail(fd, db_id, parti, fno, &end);
        } catch (OMEx&) {
            file_ops->close(fd);
            fd = -1;
            throw;
        }
        if (t == Tail::OPEN) {
            woff = end;
            return;
        }
        file_ops->close(fd);
        fd = -1;
        fno++;
    }
}

void ModiLog::record_max_fn() {
    if (major && *major) set_modify_log_max_fn(db_id, int(parti), int(fno));
}

void ModiLog::write_item(ModiData* item) {
    MutexGuard g(&mutex);
    if (ended || fd < 0) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, modi_data_path(db_id, parti, fno));
    item->head.fno = int32_t(fno);
    item->head.fpos = woff;
    uint8_t h[MODI_HEAD_SIZE];
    modi_head_encode(item->head, h);
    struct iovec iov[2] = {{h, MODI_HEAD_SIZE}, {item->data(), size_t(item->head.dat_len)}};
    const uint8_t act = item->head.action;
    // The meta copy goes first: when the data write then fails, the meta copy is cut back
    // too, so the whole item can be written again without a second copy anywhere.
    const bool meta = act == MODI_ACT_CREATE || act == MODI_ACT_ALTER;
    if (meta) {
        if (SV_FAULT_POINT("tools.modi_log.meta_write") || !pwrite_full(meta_fd, iov, 2, meta_off) ||
            file_ops->fdatasync(meta_fd) != 0) {
            int e = errno;
            (void)file_ops->ftruncate(meta_fd, meta_off);
            reg_sys_trace("OMODI", "meta DB_%d part %u: write failed (%s)", db_id, parti, strerror(e));
            om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
        }
    }
    if (SV_FAULT_POINT("tools.modi_log.data_write") || !pwrite_full(fd, iov, 2, woff)) {
        int e = errno;
        (void)file_ops->ftruncate(fd, woff);
        if (meta) (void)file_ops->ftruncate(meta_fd, meta_off);
        reg_sys_trace("OMODI", "log DB_%d part %u file %u: write at %lld failed (%s)", db_id, parti, fno,
                      (long long)woff, strerror(e));
        om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    }
    woff += MODI_HEAD_SIZE + item->head.dat_len;
    if (meta) {
        meta_off += MODI_HEAD_SIZE + item->head.dat_len;
        ddl_cache_add(item, cache_owner);
    }
    if (act == MODI_ACT_DROP_DATABASE && item->head.db_id == db_id) {
        uint8_t eof[MODI_HEAD_SIZE] = {};
        eof[8] = MODI_ACT_EOF;
        struct iovec e{eof, MODI_HEAD_SIZE};
        if (!pwrite_full(fd, &e, 1, woff))
            reg_sys_trace("OMODI", "log DB_%d part %u file %u: end record not written (%s)", db_id, parti, fno,
                          strerror(errno));
        else
            woff += MODI_HEAD_SIZE;
        close_files();
        ended = true;
        return;
    }
    if (woff >= modi_pice_len) (void)switch_file(0, 0);
}

bool ModiLog::switch_file(int32_t eof_fno, int64_t eof_pos) {
    // The next file is opened before the end record is written: a failure leaves the
    // current file open for more items, and the switch is tried again after the next one.
    int nfd = open_modi_log_file(db_id, parti, fno + 1, true);
    if (nfd < 0) {
        reg_sys_trace("OMODI", "log DB_%d part %u: file %u cannot be opened (%s)", db_id, parti, fno + 1,
                      strerror(errno));
        return false;
    }
    uint8_t eof[MODI_HEAD_SIZE];
    ModiHead e{};
    e.action = MODI_ACT_EOF;
    e.fno = eof_fno;
    e.fpos = eof_pos;
    modi_head_encode(e, eof);
    struct iovec v{eof, MODI_HEAD_SIZE};
    if (SV_FAULT_POINT("tools.modi_log.eof_write") || !pwrite_full(fd, &v, 1, woff)) {
        reg_sys_trace("OMODI", "log DB_%d part %u file %u: end record not written (%s)", db_id, parti, fno,
                      strerror(errno));
        (void)file_ops->ftruncate(fd, woff);
        if (file_size(nfd) == 0) (void)file_ops->unlink(db_path_to_os_path(modi_data_path(db_id, parti, fno + 1)));
        file_ops->close(nfd);
        return false;
    }
    file_ops->close(fd);
    fd = nfd;
    fno++;
    woff = 0;
    try {
        record_max_fn();
    } catch (OMEx&) {
        // The file is in use already; the next start finds it on disk (open_modi_parti_logs).
        reg_sys_trace("OMODI", "log DB_%d part %u: new file %u not recorded in SYS_MODIFY_LOGS", db_id, parti, fno);
    }
    return true;
}

void ModiLog::end_segment(int* db_out, uint32_t* fno_out) {
    if (ended || fd < 0) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, modi_data_path(db_id, parti, fno));
    if (!switch_file(int32_t(fno), woff)) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    *db_out = db_id;
    *fno_out = fno;
}

bool ModiLog::sync() {
    MutexGuard g(&mutex);
    if (fd < 0) return true;
    if (file_ops->fdatasync(fd) == 0) return true;
    reg_sys_trace("OMODI", "log DB_%d part %u file %u: sync failed (%s)", db_id, parti, fno, strerror(errno));
    return false;
}

void ModiLog::close_files() {
    if (fd >= 0) file_ops->close(fd);
    if (meta_fd >= 0) file_ops->close(meta_fd);
    fd = meta_fd = -1;
}

// ---------------------------------------------------------------- DDL cache
//
// Readers walk the buckets without the lock, so an entry taken out of the cache (its log
// was freed: the database was dropped) may still be under a reader. Readers count
// themselves in one of two counters, the one of the current phase; entries taken out are
// sealed by a phase flip and freed once the counter of the phase before it is zero:
// every reader that could have reached them has then left. A flip waits until the
// previous one's readers have all left, so a reader is never counted in the counter of a
// phase two flips old. Holds are short (one lookup and its texts), so counters drain.

namespace {

std::atomic<uint32_t> ddl_phase{0};
std::atomic<int64_t> ddl_readers[2];
pthread_mutex_t ddl_retire_mutex = PTHREAD_MUTEX_INITIALIZER;
ModiTable* ddl_fresh = nullptr;    // taken out since the last flip (guarded by: ddl_retire_mutex)
ModiTable* ddl_sealed = nullptr;   // taken out before the last flip (guarded by: ddl_retire_mutex)
std::atomic<bool> ddl_retire_pending{false};

void free_entry(ModiTable* t) {
    LinkMem* mem = t->mem;
    t->~ModiTable();
    destroy_mem_ctx(mem);
    ddl_entries_alive--;
}

int ddl_read_enter() {
    for (;;) {
        int i = int(ddl_phase.load() & 1);
        ddl_readers[i].fetch_add(1);
        // A flip between the two loads: count in the new phase's counter instead.
        if (int(ddl_phase.load() & 1) == i) return i;
        ddl_readers[i].fetch_sub(1);
    }
}

// One step of freeing (retire mutex held); true when it changed something.
bool ddl_reclaim_step() {
    const int older = int((ddl_phase.load() & 1) ^ 1);
    if (ddl_readers[older].load() != 0) return false;
    if (ddl_sealed) {
        for (ModiTable* t = ddl_sealed; t;) {
            ModiTable* n = t->retired_next;
            free_entry(t);
            t = n;
        }
        ddl_sealed = nullptr;
        return true;
    }
    if (!ddl_fresh) return false;
    ddl_sealed = ddl_fresh;
    ddl_fresh = nullptr;
    ddl_phase.fetch_add(1);
    return true;
}

// Frees what no reader can hold any longer. Never waits: a thread that finds another
// freeing leaves it the work, and that one looks again after it lets go.
void ddl_reclaim() {
    while (ddl_retire_pending.load()) {
        if (pthread_mutex_trylock(&ddl_retire_mutex) != 0) return;
        while (ddl_reclaim_step()) {
        }
        ddl_retire_pending.store(ddl_sealed || ddl_fresh);
        pthread_mutex_unlock(&ddl_retire_mutex);
        // A reader that left while the mutex was held could not free: look once more.
        if (ddl_readers[(ddl_phase.load() & 1) ^ 1].load() != 0) return;
    }
}

bool same_table(const ModiTable* a, const ModiTable* b) {
    if (a->schema_id != b->schema_id || a->col_num != b->col_num || strcmp(a->name, b->name) != 0) return false;
    for (int i = 0; i < a->col_num; i++) {
        if (!a->cols[i] != !b->cols[i]) return false;
        if (a->cols[i] && strcmp(a->cols[i], b->cols[i]) != 0) return false;
    }
    return true;
}

bool at_or_before(const ModiTable* t, uint32_t fno, int64_t fpos) {
    return t->fno < fno || (t->fno == fno && t->fpos <= fpos);
}

// The entry made from the descriptor of item, or null (traced) when it does not fit.
ModiTable* make_entry(const ModiData* item) {
    const int32_t len = item->head.dat_len;
    if (len < 4) return nullptr;
    Cursor c{reinterpret_cast<const uint8_t*>(item->data()), reinterpret_cast<const uint8_t*>(item->data()) + len};
    int32_t text_len = c.i32();
    if (text_len < 0 || !c.take(size_t(text_len))) return nullptr;
    int16_t desc_len = c.i16();
    if (!c.ok || desc_len == META_DESC_NONE) return nullptr;
    int32_t db = c.i32(), schema = c.i32(), obj = c.i32();
    int16_t name_len = c.i16();
    const uint8_t* name = name_len >= 0 ? c.take(size_t(name_len)) : nullptr;
    int16_t col_num = c.i16();
    if (!c.ok || !name || col_num < 0) {
        reg_sys_trace("OMODI", "DDL item at part %u file %d pos %lld: table descriptor does not fit", item->head.parti_no,
                      item->head.fno, (long long)item->head.fpos);
        return nullptr;
    }
    LinkMem* mem = create_link_mem(modi_mem ? static_cast<MemCtx*>(modi_mem) : g_mem, true);
    ModiTable* t = new (mc_alloc0(mem, sizeof(ModiTable))) ModiTable{};
    ddl_entries_alive++;
    t->mem = mem;
    t->obj_id = obj;
    t->db_id = db;
    t->schema_id = schema;
    t->parti = item->head.parti_no;
    t->fno = uint32_t(item->head.fno);
    t->fpos = item->head.fpos;
    t->name = static_cast<char*>(mc_alloc(mem, size_t(name_len) + 1));
    memcpy(t->name, name, size_t(name_len));
    t->name[name_len] = '\0';
    t->col_num = col_num;
    t->cols = static_cast<char**>(mc_alloc0(mem, sizeof(char*) * size_t(col_num ? col_num : 1)));
    for (int i = 0; i < col_num; i++) {
        int16_t no = c.i16();
        int16_t n = c.i16();
        const uint8_t* s = n >= 0 ? c.take(size_t(n)) : nullptr;
        if (!c.ok || !s || no < 0 || no >= col_num) {
            reg_sys_trace("OMODI", "DDL item at part %u file %d pos %lld: column %d of the descriptor is damaged",
                          item->head.parti_no, item->head.fno, (long long)item->head.fpos, i);
            free_entry(t);
            return nullptr;
        }
        char* col = static_cast<char*>(mc_alloc(mem, size_t(n) + 1));
        memcpy(col, s, size_t(n));
        col[n] = '\0';
        t->cols[no] = col;
    }
    return t;
}

void ddl_cache_add(const ModiData* item, uint64_t owner) {
    pthread_once(&ddl_lock_once, make_ddl_lock);
    ModiTable* t = make_entry(item);
    if (!t) return;
    t->owner = owner;
    int b = bucket_of(t->obj_id);
    pthread_rwlock_wrlock(&ddl_modi_hash_lock);
    // A log made again for its (database, partition) replays the whole meta file, and
    // many statements (grants, constraints) log the table unchanged: an entry that would
    // answer every lookup as the one already there does is not added. The log that
    // replays it holds it from now on, so it lives as long as that log.
    ModiTable *same = nullptr, *before = nullptr;
    for (ModiTable* o = ddl_modi_hash_tab[b].load(std::memory_order_relaxed); o && !same;
         o = o->next.load(std::memory_order_relaxed)) {
        if (o->db_id != t->db_id || o->obj_id != t->obj_id || o->parti != t->parti) continue;
        if (o->fno == t->fno && o->fpos == t->fpos) same = o;
        else if (!before && at_or_before(o, t->fno, t->fpos)) before = o;
    }
    if (!same && before && same_table(before, t)) same = before;
    if (same) {
        if (owner) same->owner = owner;
        pthread_rwlock_unlock(&ddl_modi_hash_lock);
        free_entry(t);
        return;
    }
    t->next.store(ddl_modi_hash_tab[b].load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Readers walk without the lock: the entry is complete before it is published.
    ddl_modi_hash_tab[b].store(t, std::memory_order_release);
    pthread_rwlock_unlock(&ddl_modi_hash_lock);
    ddl_reclaim();
}

// Takes the entries of a freed log out of the buckets. Their own links are kept, so a
// reader standing on one walks on; they are freed when no reader can stand there.
void ddl_cache_drop_owner(uint64_t owner) {
    pthread_once(&ddl_lock_once, make_ddl_lock);
    ModiTable* out = nullptr;
    pthread_rwlock_wrlock(&ddl_modi_hash_lock);
    for (auto& head : ddl_modi_hash_tab) {
        std::atomic<ModiTable*>* link = &head;
        while (ModiTable* t = link->load(std::memory_order_relaxed)) {
            if (t->owner != owner) {
                link = &t->next;
                continue;
            }
            link->store(t->next.load(std::memory_order_relaxed), std::memory_order_release);
            t->retired_next = out;
            out = t;
        }
    }
    pthread_rwlock_unlock(&ddl_modi_hash_lock);
    if (!out) return;
    pthread_mutex_lock(&ddl_retire_mutex);
    ModiTable* last = out;
    while (last->retired_next) last = last->retired_next;
    last->retired_next = ddl_fresh;
    ddl_fresh = out;
    ddl_retire_pending.store(true);
    pthread_mutex_unlock(&ddl_retire_mutex);
    ddl_reclaim();
}

}  // namespace

void cache_add_ddl_modi_log(const ModiData* item) { ddl_cache_add(item, 0); }

ModiTable* cache_get_ddl_modi_log(const ModiData* item) {
    const ModiHead& h = item->head;
    DdlCacheRead walk;
    for (ModiTable* t = ddl_modi_hash_tab[bucket_of(h.obj_id)].load(std::memory_order_acquire); t;
         t = t->next.load(std::memory_order_acquire)) {
        if (t->db_id != h.db_id || t->obj_id != h.obj_id || t->parti != h.parti_no) continue;
        if (at_or_before(t, uint32_t(h.fno), h.fpos)) return t;
    }
    return nullptr;
}

DdlCacheRead::DdlCacheRead() : slot_(ddl_read_enter()) {}

void DdlCacheRead::leave() {
    if (slot_ < 0) return;
    ddl_readers[slot_].fetch_sub(1);
    slot_ = -1;
    ddl_reclaim();
}

void cache_reset_ddl_modi_log() {
    pthread_once(&ddl_lock_once, make_ddl_lock);
    pthread_rwlock_wrlock(&ddl_modi_hash_lock);
    for (auto& b : ddl_modi_hash_tab) {
        ModiTable* t = b.exchange(nullptr);
        while (t) {
            ModiTable* n = t->next.load(std::memory_order_relaxed);
            free_entry(t);
            t = n;
        }
    }
    pthread_rwlock_unlock(&ddl_modi_hash_lock);
    pthread_mutex_lock(&ddl_retire_mutex);
    for (ModiTable* list : {ddl_sealed, ddl_fresh})
        while (list) {
            ModiTable* n = list->retired_next;
            free_entry(list);
            list = n;
        }
    ddl_sealed = ddl_fresh = nullptr;
    ddl_retire_pending.store(false);
    pthread_mutex_unlock(&ddl_retire_mutex);
}
