// backup_file.cpp: SimpleBackupFile, the one container implementation, and its factories.
// Every length read from the file is checked against the entry and the file before use:
// a damaged or hostile container raises, it is never read past its end.
// Format: tools/format_backup_file.md.
#include "tools/backup_file.h"

#include <errno.h>
#include <fcntl.h>
#include <lz4.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "core/os/file_io.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "crypto/turing.h"
#include "storage/file/mount.h"

namespace {

// LZ4 never expands a block by more than this factor; a raw length beyond it is damage.
constexpr int64_t LZ4_MAX_RATIO = 255;

bool ascii_name_eq(const char* a, const char* b) {
    for (;; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// Grows a process-heap buffer to at least n bytes.
void grow(uint8_t*& buf, int64_t& cap, int64_t n) {
    if (cap >= n) return;
    buf = static_cast<uint8_t*>(top_mem_realloc(buf, static_cast<size_t>(n)));
    cap = n;
}

class SimpleBackupFile final : public BackupFile {
public:
    SimpleBackupFile(int fd, const char* os_path, const char* final_path)
        : fd_(fd), path_(dup(os_path)), final_path_(final_path ? dup(final_path) : nullptr) {}
    ~SimpleBackupFile() override {
        if (fd_ >= 0) {
            file_ops->close(fd_);
            // never closed: the new file was not finished, the old one stays
            if (final_path_) file_ops->unlink(path_);
        }
        release();
        top_mem_free(path_);
        top_mem_free(final_path_);
    }

    void entry_begin(const char* name) override;
    int64_t entry_end() override;
    const char* first_entry() override;
    const char* next_entry() override;
    bool to_entry(const char* name) override;
    bool to_entry_begin() override;
    bool to_entry_end() override;
    int read_file(void* buf, int n) override;
    int write_file(const void* data, int n) override;
    bool delete_entry(const char* name) override;
    void close_file() override;
    void set_encrypt_mode(int mode, const void* key, int key_len) override;
    void init_encryptor() override;
    void encrypt(uint8_t* bytes, int n) override;
    void decrypt(uint8_t* bytes, int n) override { encrypt(bytes, n); }
    void set_compress_mode(int mode) override;
    void flush() override;

private:
    static char* dup(const char* s) {
        size_t n = strlen(s) + 1;
        char* p = static_cast<char*>(top_mem_alloc(n));
        memcpy(p, s, n);
        return p;
    }
    int64_t file_size();
    void write_at(int64_t off, const uint8_t* p, int64_t n);
    int64_t read_at(int64_t off, uint8_t* p, int64_t n);
    void read_exact(int64_t off, uint8_t* p, int64_t n);
    bool read_head(int64_t at);
    void write_block(const uint8_t* raw, int n);
    void drop_decompressed() { dpos_ = dfill_ = 0; }
    void free_cipher();
    void release();
    [[noreturn]] void damaged() {
        om_raise(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
        __builtin_unreachable();
    }
    [[noreturn]] void cut_short() {
        om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, final_path_ ? final_path_ : path_);
        __builtin_unreachable();
    }

    int fd_;
    char* path_;               // the file open now (process heap)
    char* final_path_;         // a created file's own name, taken at close_file; null for an opened file
    bool dirty_ = false;       // bytes written since open: close_file syncs them
    int64_t off_ = 0;          // current file offset
    int64_t entry_start_ = 0;  // file offset of the current entry's length field
    int64_t entry_len_ = 0;    // current entry's length; 0 when none is current
    int64_t data_start_ = 0;   // data offset relative to entry_start_
    int64_t pos_ = 0;          // position relative to entry_start_
    char* name_ = nullptr;     // current entry's name (process heap), or null
    uint8_t* wbuf_ = nullptr;  // write buffer, BACKUP_WBUF_BYTES
    int fill_ = 0;             // bytes in wbuf_
    int enc_mode_ = 0;         // above 0: encipher entry data
    uint8_t key_[BACKUP_KEY_MAX_BYTES] = {};
    int key_len_ = 0;
    TuringState* ts_ = nullptr;  // the current entry's keystream, or null
    int comp_mode_ = 0;          // above 0: LZ4 blocks
    uint8_t* work_ = nullptr;    // block head + compressed bytes of one block
    int64_t work_cap_ = 0;
    uint8_t* rbuf_ = nullptr;  // one compressed block as read
    int64_t rbuf_cap_ = 0;
    uint8_t* dbuf_ = nullptr;  // a decompressed block not yet delivered
    int64_t dcap_ = 0, dpos_ = 0, dfill_ = 0;
};

int64_t SimpleBackupFile::file_size() {
    struct stat st;
    if (file_ops->fstat(fd_, &st) != 0) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_OPEN, path_);
    return st.st_size;
}

void SimpleBackupFile::write_at(int64_t off, const uint8_t* p, int64_t n) {
    dirty_ = true;
    if (n > 0 && !file_pwrite_all(fd_, p, static_cast<size_t>(n), off))
        om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_CREATE, final_path_ ? final_path_ : path_);
}

int64_t SimpleBackupFile::read_at(int64_t off, uint8_t* p, int64_t n) {
    if (n <= 0) return 0;
    ssize_t got = file_pread_full(fd_, p, static_cast<size_t>(n), off);
    if (got < 0) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_OPEN, path_);
    return got;
}

void SimpleBackupFile::read_exact(int64_t off, uint8_t* p, int64_t n) {
    if (read_at(off, p, n) != n) cut_short();
}

// Reads the entry head at `at` and makes that entry current. False when no entry is
// there (a zero or unreadable length field). An entry that claims more bytes than the
// file holds, or a name that does not fit its entry, is damage.
bool SimpleBackupFile::read_head(int64_t at) {
    top_mem_free(name_);
    name_ = nullptr;
    entry_start_ = at;
    entry_len_ = 0;
    data_start_ = pos_ = 0;
    off_ = at;
    uint8_t h[BACKUP_ENTRY_HEAD_BYTES];
    if (read_at(at, h, 8) != 8) return false;
    uint64_t len = get_u64le(h);
    if (len == 0) return false;
    int64_t size = file_size();
    if (len > static_cast<uint64_t>(size - at)) cut_short();
    if (len < 9) damaged();
    entry_len_ = static_cast<int64_t>(len);
    read_exact(at + 8, h + 8, 1);
    int64_t data_rel = 8;
    if (h[8] == 'S') {
        if (entry_len_ < BACKUP_ENTRY_HEAD_BYTES) damaged();
        read_exact(at + 9, h + 9, 4);
        int32_t n = static_cast<int32_t>(get_u32le(h + 9));
        if (n < 0 || n > entry_len_ - BACKUP_ENTRY_HEAD_BYTES) damaged();
        name_ = static_cast<char*>(top_mem_alloc(static_cast<size_t>(n) + 1));
        read_exact(at + BACKUP_ENTRY_HEAD_BYTES, reinterpret_cast<uint8_t*>(name_), n);
        name_[n] = 0;
        data_rel = BACKUP_ENTRY_HEAD_BYTES + n;
    }
    data_start_ = pos_ = data_rel;
    off_ = at + data_rel;
    return true;
}

void SimpleBackupFile::entry_begin(const char* name) {
    // Bytes written after the last entry_end belong to the entry they were written for;
    // leaving them for the new entry would put them between two entries.
    if (fill_ > 0) entry_end();
    size_t nl = strlen(name);
    if (nl > static_cast<size_t>(INT32_MAX) - BACKUP_ENTRY_HEAD_BYTES) om_raise(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
    top_mem_free(name_);
    name_ = dup(name);
    entry_start_ = file_size();
    uint8_t h[BACKUP_ENTRY_HEAD_BYTES];
    put_u64le(h, 0);
    h[8] = 'S';
    put_u32le(h + 9, static_cast<uint32_t>(nl));
    write_at(entry_start_, h, sizeof h);
    write_at(entry_start_ + BACKUP_ENTRY_HEAD_BYTES, reinterpret_cast<const uint8_t*>(name), static_cast<int64_t>(nl));
    entry_len_ = 0;
    data_start_ = pos_ = BACKUP_ENTRY_HEAD_BYTES + static_cast<int64_t>(nl);
    off_ = entry_start_ + data_start_;
    if (enc_mode_ > 0) init_encryptor();
}

int64_t SimpleBackupFile::entry_end() {
    flush();
    entry_len_ = off_ - entry_start_;
    uint8_t h[8];
    put_u64le(h, static_cast<uint64_t>(entry_len_));
    write_at(entry_start_, h, 8);
    pos_ = entry_len_;
    return entry_len_;
}

const char* SimpleBackupFile::first_entry() {
    flush();
    drop_decompressed();
    read_head(0);
    return name_;
}

const char* SimpleBackupFile::next_entry() {
    flush();
    if (entry_len_ <= 0) return nullptr;  // nothing current, or an entry never ended
    if (!read_head(entry_start_ + entry_len_)) return nullptr;
    if (enc_mode_ > 0) init_encryptor();
    if (comp_mode_ > 0) drop_decompressed();
    return name_;
}

bool SimpleBackupFile::to_entry(const char* name) {
    first_entry();
    while (entry_len_ > 0) {
        if (name_ && ascii_name_eq(name_, name)) return true;
        next_entry();
    }
    return false;
}

bool SimpleBackupFile::to_entry_begin() {
    flush();
    drop_decompressed();  // a block decoded earlier would be delivered out of place
    pos_ = data_start_;
    off_ = entry_start_ + data_start_;
    return true;
}

bool SimpleBackupFile::to_entry_end() {
    if (entry_len_ <= 0) return false;
    flush();
    pos_ = entry_len_;
    off_ = entry_start_ + entry_len_;
    return true;
}

int SimpleBackupFile::read_file(void* buf, int n) {
    flush();
    uint8_t* out = static_cast<uint8_t*>(buf);
    if (n <= 0) {
        int64_t to = pos_ + n < data_start_ ? data_start_ : pos_ + n;
        int64_t cnt = pos_ - to;
        if (cnt <= 0) return 0;
        read_exact(entry_start_ + to, out, cnt);
        pos_ = to;
        off_ = entry_start_ + to;
        return static_cast<int>(cnt);
    }
    if (comp_mode_ <= 0) {
        int64_t want = n;
        if (pos_ + want > entry_len_) {
            if (pos_ >= entry_len_) return 0;
            want = entry_len_ - pos_;
        }
        int64_t got = read_at(off_, out, want);
        pos_ += got;
        off_ += got;
        decrypt(out, static_cast<int>(got));
        return static_cast<int>(got);
    }
    int64_t done = dfill_ - dpos_ < n ? dfill_ - dpos_ : n;
    if (done > 0) {
        memcpy(out, dbuf_ + dpos_, static_cast<size_t>(done));
        dpos_ += done;
    }
    while (done < n && pos_ < entry_len_) {
        if (entry_len_ - pos_ < BACKUP_BLOCK_HEAD_BYTES) damaged();
        uint8_t h[BACKUP_BLOCK_HEAD_BYTES];
        read_exact(off_, h, sizeof h);
        decrypt(h, sizeof h);
        int32_t clen = static_cast<int32_t>(get_u32le(h));
        int32_t rlen = static_cast<int32_t>(get_u32le(h + 4));
        int64_t left = entry_len_ - pos_ - BACKUP_BLOCK_HEAD_BYTES;
        if (clen <= 0 || clen > left || rlen <= 0 || rlen > LZ4_MAX_RATIO * clen + 16) damaged();
        grow(rbuf_, rbuf_cap_, clen);
        read_exact(off_ + BACKUP_BLOCK_HEAD_BYTES, rbuf_, clen);
        decrypt(rbuf_, clen);
        pos_ += BACKUP_BLOCK_HEAD_BYTES + clen;
        off_ += BACKUP_BLOCK_HEAD_BYTES + clen;
        int64_t rem = n - done;
        const char* src = reinterpret_cast<const char*>(rbuf_);
        if (rem < rlen) {
            grow(dbuf_, dcap_, rlen);
            if (LZ4_decompress_safe(src, reinterpret_cast<char*>(dbuf_), clen, rlen) != rlen) damaged();
            memcpy(out + done, dbuf_, static_cast<size_t>(rem));
            dpos_ = rem;
            dfill_ = rlen;
            return n;
        }
        if (LZ4_decompress_safe(src, reinterpret_cast<char*>(out + done), clen, rlen) != rlen) damaged();
        done += rlen;
        dpos_ = dfill_ = 0;
    }
    return static_cast<int>(done);
}

void SimpleBackupFile::write_block(const uint8_t* raw, int n) {
    int64_t need = BACKUP_BLOCK_HEAD_BYTES + static_cast<int64_t>(LZ4_compressBound(n));
    if (need <= BACKUP_BLOCK_HEAD_BYTES)
        om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_CREATE, final_path_ ? final_path_ : path_);
    grow(work_, work_cap_, need);
    int clen = LZ4_compress_default(reinterpret_cast<const char*>(raw), reinterpret_cast<char*>(work_ + 8), n,
                                    static_cast<int>(need - BACKUP_BLOCK_HEAD_BYTES));
    if (clen <= 0) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_CREATE, final_path_ ? final_path_ : path_);
    put_u32le(work_, static_cast<uint32_t>(clen));
    put_u32le(work_ + 4, static_cast<uint32_t>(n));
    encrypt(work_, BACKUP_BLOCK_HEAD_BYTES + clen);
    write_at(off_, work_, BACKUP_BLOCK_HEAD_BYTES + clen);
    off_ += BACKUP_BLOCK_HEAD_BYTES + clen;
}

int SimpleBackupFile::write_file(const void* data, int n) {
    if (n <= 0) return n;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    if (!wbuf_) wbuf_ = static_cast<uint8_t*>(top_mem_alloc(BACKUP_WBUF_BYTES));
    pos_ += n;
    if (fill_ + n <= BACKUP_WBUF_BYTES) {
        memcpy(wbuf_ + fill_, src, static_cast<size_t>(n));
        fill_ += n;
        return n;
    }
    flush();
    if (n > BACKUP_WBUF_BYTES / 2) {
        if (comp_mode_ > 0) {
            write_block(src, n);
        } else {
            // enciphered through the (empty) write buffer: the caller's bytes stay as given
            for (int done = 0; done < n;) {
                int k = n - done < BACKUP_WBUF_BYTES ? n - done : BACKUP_WBUF_BYTES;
                memcpy(wbuf_, src + done, static_cast<size_t>(k));
                encrypt(wbuf_, k);
                write_at(off_, wbuf_, k);
                off_ += k;
                done += k;
            }
        }
        return n;
    }
    memcpy(wbuf_, src, static_cast<size_t>(n));
    fill_ = n;
    return n;
}

void SimpleBackupFile::flush() {
    if (fill_ == 0) return;
    if (comp_mode_ > 0) {
        write_block(wbuf_, fill_);
    } else {
        encrypt(wbuf_, fill_);
        write_at(off_, wbuf_, fill_);
        off_ += fill_;
    }
    fill_ = 0;
}

bool SimpleBackupFile::delete_entry(const char* name) {
    if (!to_entry(name)) return true;
    int64_t dst = entry_start_, src = entry_start_ + entry_len_;
    int64_t size = file_size();
    uint8_t* piece = static_cast<uint8_t*>(top_mem_alloc(BACKUP_MOVE_PIECE_BYTES));
    struct Free {
        uint8_t* p;
        ~Free() { top_mem_free(p); }
    } guard{piece};
    while (src < size) {
        uint8_t h[8];
        int64_t len = 0;
        if (read_at(src, h, 8) == 8) {
            uint64_t l = get_u64le(h);
            if (l > static_cast<uint64_t>(size - src)) cut_short();
            len = static_cast<int64_t>(l);
        }
        // An entry never ended (length 0) ends the entries; its bytes move down whole
        // so that nothing after the deleted entry is lost.
        if (len == 0) len = size - src;
        for (int64_t moved = 0; moved < len;) {
            int64_t k = len - moved < BACKUP_MOVE_PIECE_BYTES ? len - moved : BACKUP_MOVE_PIECE_BYTES;
            read_exact(src + moved, piece, k);
            write_at(dst + moved, piece, k);
            moved += k;
        }
        src += len;
        dst += len;
    }
    if (file_ops->ftruncate(fd_, dst) != 0)
        om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_CREATE, final_path_ ? final_path_ : path_);
    dirty_ = true;
    top_mem_free(name_);
    name_ = nullptr;
    entry_start_ = entry_len_ = data_start_ = pos_ = 0;
    off_ = 0;
    drop_decompressed();
    return true;
}

void SimpleBackupFile::set_encrypt_mode(int mode, const void* key, int key_len) {
    enc_mode_ = mode;
    if (mode <= 0) return;
    explicit_bzero(key_, sizeof key_);
    key_len_ = key_len < 0 ? 0 : key_len > BACKUP_KEY_MAX_BYTES ? BACKUP_KEY_MAX_BYTES : key_len;
    if (key_len_ > 0) memcpy(key_, key, static_cast<size_t>(key_len_));
}

void SimpleBackupFile::free_cipher() {
    if (!ts_) return;
    explicit_bzero(ts_, sizeof *ts_);
    top_mem_free(ts_);
    ts_ = nullptr;
}

void SimpleBackupFile::init_encryptor() {
    free_cipher();
    ts_ = static_cast<TuringState*>(top_mem_alloc(sizeof(TuringState)));
    turing_stream_init(ts_, key_, key_len_);
}

void SimpleBackupFile::encrypt(uint8_t* bytes, int n) {
    if (enc_mode_ > 0 && ts_ && n > 0) turing_stream_xor(ts_, bytes, bytes, static_cast<size_t>(n));
}

void SimpleBackupFile::set_compress_mode(int mode) {
    comp_mode_ = mode;
    if (mode > 0) grow(work_, work_cap_, BACKUP_BLOCK_HEAD_BYTES + LZ4_compressBound(BACKUP_WBUF_BYTES));
}

void SimpleBackupFile::release() {
    free_cipher();
    explicit_bzero(key_, sizeof key_);
    key_len_ = 0;
    top_mem_free(name_);
    top_mem_free(wbuf_);
    top_mem_free(work_);
    top_mem_free(rbuf_);
    top_mem_free(dbuf_);
    name_ = nullptr;
    wbuf_ = work_ = rbuf_ = dbuf_ = nullptr;
    work_cap_ = rbuf_cap_ = dcap_ = dpos_ = dfill_ = 0;
    fill_ = 0;
}

void SimpleBackupFile::close_file() {
    if (fd_ < 0) return;
    const char* shown = final_path_ ? final_path_ : path_;
    bool ok = true;
    try {
        flush();
    } catch (...) {
        ok = false;
        if (!std::uncaught_exceptions()) {
            release();
            file_ops->close(fd_);
            fd_ = -1;
            if (final_path_) file_ops->unlink(path_);
            throw;
        }
    }
    if (ok && dirty_ && file_ops->fdatasync(fd_) != 0) ok = false;
    file_ops->close(fd_);
    fd_ = -1;
    release();
    if (final_path_) {
        if (ok && file_ops->rename(path_, final_path_) == 0) {
            (void)sync_folder_of(final_path_);
        } else {
            file_ops->unlink(path_);
            ok = false;
        }
    }
    // during an unwind the first error is the one to report
    if (!ok && !std::uncaught_exceptions()) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_CREATE, shown);
}

int open_plain(const char* os_path, int flags, mode_t mode) {
    int fd = file_ops->open(os_path, flags | O_NOATIME, mode);
    // O_NOATIME is refused on files of other owners: open them plainly
    if (fd < 0 && errno == EPERM) fd = file_ops->open(os_path, flags, mode);
    return fd;
}

// Seam operations: BACKFILE_TYPE reads a container without knowing its class.
BackupFile* ops_open(const char* os_path) { return open_backup_file_os(os_path); }
const char* ops_first(BackupFile* f) { return f->first_entry(); }
int ops_read(BackupFile* f, void* buf, int n) { return f->read_file(buf, n); }
bool ops_to_entry(BackupFile* f, const char* name) { return f->to_entry(name); }
void ops_close(BackupFile* f) {
    struct Del {
        BackupFile* f;
        ~Del() { delete f; }
    } del{f};
    f->close_file();
}

}  // namespace

BackupFile* open_backup_file_os(const char* os_path) {
    // a link is never followed: the path was confined as named
    int fd = open_plain(os_path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    struct stat st;
    if (file_ops->fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        file_ops->close(fd);
        return nullptr;
    }
    return new SimpleBackupFile(fd, os_path, nullptr);
}

BackupFile* create_backup_file_os(const char* os_path) {
    std::string tmp = std::string(os_path) + ".new";
    file_ops->unlink(tmp.c_str());  // a leftover of an earlier failed write; a link is removed, not followed
    int fd = open_plain(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0) return nullptr;
    return new SimpleBackupFile(fd, tmp.c_str(), os_path);
}

BackupFile* open_simple_backup_file(const char* path) {
    char* os = db_path_to_os_path(path);
    if (!os) return nullptr;
    BackupFile* f = open_backup_file_os(os);
    mc_free(os);
    return f;
}

BackupFile* create_simple_backup_file(const char* path) {
    char* os = db_path_to_os_path(path);
    if (!os) return nullptr;
    BackupFile* f = create_backup_file_os(os);
    mc_free(os);
    return f;
}

const BackupFileOps backup_file_ops_default = {ops_open, ops_first, ops_read, ops_to_entry, ops_close};
const BackupFileOps* backup_file_ops = &backup_file_ops_default;
