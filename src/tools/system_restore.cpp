// system_restore.cpp: RESTORE SYSTEM: puts a whole instance back from a system backup
// file. Everything the file holds is checked before the service stops; then the data
// files are written back in place, the backed-up redo goes into the redo log at its own
// positions, and the control file, written last, sends the next start through recovery
// from the backup's redo start. The process then ends with status 1 and the watchdog
// starts the server on the restored files. Format: tools/format_system_backup.md.
#include "core/os_clock.h"
#include "tools/sysback_int.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/os/file_io.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/console/xmsg.h"
#include "crypto/block_cipher.h"
#include "crypto/encryptor.h"
#include "net/session_admin.h"
#include "net/session_mgr.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "storage/block/block.h"
#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "storage/storage_init.h"
#include "storage/space/tablespace.h"
#include "tools/backup_file.h"
#include "tools/backup_int.h"
#include "tools/backup_stmt.h"
#include "tools/dump_file.h"
#include "types/datetime/dt_format.h"
#include "txn/redo/redo_file.h"
#include "txn/txn_init.h"

bool sysback_decode_block(BackupFile* f, int B, uint8_t* block, int32_t* blk_no, bool* enciphered) {
    uint8_t b[4];
    int got = f->read_file(b, 4);
    if (got == 0) return false;
    if (got != 4) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, "");
    const uint32_t word = get_u32le(b);
    *blk_no = int32_t(word & ~SYSBACK_BLK_ENCIPHERED);
    if (enciphered) *enciphered = (word & SYSBACK_BLK_ENCIPHERED) != 0;
    auto need = [&](void* p, int n) {
        if (n > 0 && f->read_file(p, n) != n) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, "");
    };
    need(b, 2);
    uint16_t c = get_u16le(b);
    // An enciphered block names its encryptor, so it is never the all-zero block.
    if (c == SYSBACK_BLK_EMPTY && (word & SYSBACK_BLK_ENCIPHERED)) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
    if (c == SYSBACK_BLK_EMPTY) {
        memset(block, 0, size_t(B));
    } else if (c == SYSBACK_BLK_WHOLE) {
        need(block, B);
    } else if (c == SYSBACK_BLK_FIXED) {
        need(b, 2);
        int m = get_u16le(b);
        if (m > B) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
        need(block, m);
        memset(block + m, 0, size_t(B - m));
    } else {
        need(b, 2);
        int g = get_u16le(b);
        if (int(c) + g > B) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
        need(block, c);
        memset(block + c, 0, size_t(g));
        need(block + c + g, B - c - g);
    }
    return true;
}

namespace {

constexpr int OP_RESTORE = 42;

struct FileCloser {
    BackupFile* f = nullptr;
    ~FileCloser() { delete f; }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) file_ops->close(fd);
    }
};

// The folders whose files a system backup may write back: the catalog, data and undo
// folders of this instance, by their real paths.
const char* const RESTORE_FOLDERS[] = {"/CATA", "/DATA", "/UNDO"};

bool within(const std::string& path, const char* folder) {
    size_t n = strlen(folder);
    return path.compare(0, n, folder) == 0 && (path.size() == n || path[n] == '/');
}

// The operating-system path of a data-file entry: only a file inside one of the instance's
// storage folders, named without "..", is written; anything else is a damaged backup.
std::string data_file_os_path(const char* logical) {
    if (!logical || !*logical || strstr(logical, "..")) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
    char* os = db_path_to_os_path(logical);
    if (!os) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
    std::string path = os;
    mc_free(os);
    std::string dir = path.substr(0, path.rfind('/'));
    char canon[PATH_MAX];
    if (dir.empty() || !realpath(dir.c_str(), canon)) om_raise(ERR_LVL_ERROR, ERR_CRE_DATA_FILE, logical);
    for (const char* lf : RESTORE_FOLDERS) {
        const char* folder = find_path_map(lf);
        char fc[PATH_MAX];
        if (folder && realpath(folder, fc) && within(canon, fc)) return path;
    }
    om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
    return path;
}

// What the first pass over a system backup found: nothing is changed before all of it
// has been read and checked.
struct SysbackScan {
    uint64_t trans_base = 0;
    uint64_t start = 0;         // redo start position of the backup
    std::vector<uint8_t> ctl;   // the last control file of the file
    bool has_xlog = false;
    uint64_t xlog_end = 0;
};

// Header entry and attribute entry: 840 (not a system backup), 71, 1199 (unfinished),
// 1121 (password).
void read_sysback_head(BackupFile* f, const char* path, const char* password, SysbackScan& sc) {
    const char* first = f->first_entry();
    const char* tail = first ? strchr(first, ' ') : nullptr;
    // ten characters: " Backup Fi"
    if (!tail || strncasecmp(tail, " Backup Fi", 10) != 0)
        om_raise(ERR_LVL_ERROR, ERR_NOT_BACKUP_OF_DB, path, "SYSTEM");
    uint8_t tag = 0;
    if (f->read_file(&tag, 1) != 1 || tag != 'S') om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    uint8_t b[8];
    if (f->read_file(b, 4) != 4) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, path);
    uint32_t len = get_u32le(b);
    if (len > 4096) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
    std::vector<uint8_t> banner(len);
    if (f->read_file(banner.data(), int(len)) != int(len)) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, path);
    sc.trans_base = f->read_file(b, 8) == 8 ? get_u64le(b) : 0;
    (void)f->read_file(b, 8);  // the backup time: not used
    sc.start = f->read_file(b, 8) == 8 ? get_u64le(b) : 0;
    if (sc.start == 0) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, path);
    const char* e = f->next_entry();
    if (e && strcasecmp(e, DUMP_ATTR_ENTRY) == 0) read_dump_attr(f, password);
}

uint64_t redo_ring_bytes() {
    char* p = redo_file_path(0);
    struct stat st {};
    int r = file_ops->stat(p, &st);
    mc_free(p);
    return r == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
}

// The first pass: every entry's head is read and checked; the control file and the redo
// range are kept.
void scan_sysback(BackupFile* f, const char* path, SysbackScan& sc) {
    for (const char* e = f->next_entry(); e; e = f->next_entry()) {
        uint8_t b[SYSBACK_FILE_HEAD_BYTES];
        if (strcasecmp(e, SYSBACK_CTL_ENTRY) == 0) {
            if (f->read_file(b, 4) != 4) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, path);
            uint32_t n = get_u32le(b);
            if (n < uint32_t(CTL_HEADER_SIZE) || n > (64u << 20)) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
            sc.ctl.assign(n, 0);
            if (f->read_file(sc.ctl.data(), int(n)) != int(n))
                om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, path);
            CtlVar v{};
            if (ctl_check_file(sc.ctl.data(), int(n), &v) != CTL_OK) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
        } else if (strcasecmp(e, SYSBACK_XLOG_ENTRY) == 0) {
            if (f->read_file(b, 8) != 8) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, path);
            sc.has_xlog = true;
            sc.xlog_end = get_u64le(b);
            if (sc.xlog_end < sc.start) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
            // the copied redo must fit the two redo files without lapping itself
            uint64_t ring = 2 * redo_ring_bytes();
            if (sc.xlog_end - sc.start >= ring) {
                reg_sys_trace("RESTORE", "backup xlog from %ld to %ld is longer than the redo log",
                              long(sc.start), long(sc.xlog_end));
                om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
            }
        } else if (strcasecmp(e, SYSBACK_HEADER_ENTRY) != 0 && strcasecmp(e, DUMP_ATTR_ENTRY) != 0) {
            if (f->read_file(b, SYSBACK_FILE_HEAD_BYTES) != SYSBACK_FILE_HEAD_BYTES)
                om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, path);
            SysbackFileHead h;
            sysback_decode_file_head(b, &h);
            if (h.blk_size != g_blk_size || h.first_blk < 0 || h.file_index < 0 || int64_t(h.size) < 0)
                om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
            (void)data_file_os_path(e);
        }
    }
    if (sc.ctl.empty()) om_raise(ERR_LVL_ERROR, ERR_NOT_BACKUP_OF_DB, path, "System");
}


// Progress for the client while files are overwritten: a client that went away (or any
// failure to tell it) must not stop the restore half way, so a failed send is dropped.
void send_restore_progress(const char* text) {
    try {
        send_progress_text(text);
    } catch (OMEx&) {
        clear_error_record();
    }
}

void restore_data_files(BackupFile* f, const char* logical) {
    std::string os = data_file_os_path(logical);
    uint8_t hb[SYSBACK_FILE_HEAD_BYTES];
    if (f->read_file(hb, SYSBACK_FILE_HEAD_BYTES) != SYSBACK_FILE_HEAD_BYTES)
        om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, logical);
    SysbackFileHead h;
    sysback_decode_file_head(hb, &h);
    const int B = g_blk_size;
    Fd fd;
    fd.fd = file_ops->open(os.c_str(), O_RDWR | O_NOATIME | O_CLOEXEC, 0660);
    if (fd.fd < 0 && errno == EPERM) fd.fd = file_ops->open(os.c_str(), O_RDWR | O_CLOEXEC, 0660);
    if (fd.fd < 0) fd.fd = file_ops->open(os.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd.fd < 0) om_raise(ERR_LVL_ERROR, ERR_CRE_DATA_FILE, logical);
    struct stat st {};
    if (file_ops->fstat(fd.fd, &st) != 0 || (uint64_t(st.st_size) != h.size && file_ops->ftruncate(fd.fd, off_t(h.size)) != 0))
        om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    reg_sys_trace("RESTORE", "restore database file %s,size %ld ", os.c_str(), long(h.size));
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(g_chunk_size) > size_t(B) ? size_t(g_chunk_size) : size_t(B)]);
    auto copy_chunk = [&](uint64_t off) {
        int got = f->read_file(buf.get(), g_chunk_size);
        if (got <= 0) return false;
        if (off + uint64_t(got) > h.size) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
        if (!file_pwrite_all(fd.fd, buf.get(), size_t(got), off_t(off))) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
        return true;
    };
    if (h.kind == 0 || h.kind == 1 || h.kind == 5) {
        for (uint64_t off = 0; off < h.size; off += uint64_t(g_chunk_size))
            if (!copy_chunk(off)) break;
    } else if (h.kind == 2) {
        if (h.file_index == 0) copy_chunk(0);
        uint8_t* block = buf.get();
        std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(B)]);
        int32_t blk = 0;
        bool sealed = false;
        while (sysback_decode_block(f, B, block, &blk, &sealed)) {
            if (blk < h.first_blk) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
            uint64_t off = uint64_t(blk - h.first_blk) * uint64_t(B);
            // a block past the recorded size would grow the file behind the space's back
            if (off + uint64_t(B) > h.size) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
            uint8_t* out = block;
            int enc = block[BLK_OFF_ENCRY];
            // A block backed up enciphered goes back as it is; one backed up in clear (by
            // an older server) is enciphered again.
            if (sealed && enc == 0) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
            if (sealed) {
                exist_encryptor(enc);
            } else if (enc != 0) {
                exist_encryptor(enc);
                int space = get_tablespace_id(logical);
                memcpy(copy.get(), block, size_t(B));
                if (!encrypt_blk(copy.get(), B, space, blk)) om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_ID_NOT_FOUND, enc);
                out = copy.get();
            }
            // every block on disk carries the checksum of its bytes as written
            blk_set_crc(out, B);
            if (!file_pwrite_all(fd.fd, out, size_t(B), off_t(off))) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
        }
    }
    if (file_ops->fstat(fd.fd, &st) != 0 || uint64_t(st.st_size) != h.size) {
        (void)file_ops->fdatasync(fd.fd);
        om_raise(ERR_LVL_ERROR, ERR_STO_3114, os.c_str());
    }
    if (file_ops->fdatasync(fd.fd) != 0) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    char text[4200];
    snprintf(text, sizeof text, get_xmsg("restore file %s success"), logical);
    send_restore_progress(text);
}

// The backed-up redo goes into the redo files at its own positions, so that the next
// start replays it. Another instance's log is emptied first: its records would verify
// at their positions and be replayed onto the restored files.
void restore_redo(BackupFile* f, const SysbackScan& sc, bool same_instance) {
    Fd fds[2];
    uint64_t ring = 0;
    for (int slot = 0; slot < 2; slot++) {
        char* p = redo_file_path(slot);
        fds[slot].fd = file_ops->open(p, O_RDWR | O_CLOEXEC, 0);
        mc_free(p);
        struct stat st {};
        if (fds[slot].fd < 0 || file_ops->fstat(fds[slot].fd, &st) != 0) om_raise(ERR_LVL_ERROR, ERR_CRE_DATA_FILE, "/REDO");
        ring = uint64_t(st.st_size);
        if (!same_instance &&
            (file_ops->ftruncate(fds[slot].fd, 0) != 0 || file_ops->ftruncate(fds[slot].fd, off_t(st.st_size)) != 0))
            om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    }
    if (ring == 0) om_raise(ERR_LVL_ERROR, ERR_CRE_DATA_FILE, "/REDO");
    if (sc.has_xlog && f->to_entry(SYSBACK_XLOG_ENTRY)) {
        uint8_t b[8];
        if (f->read_file(b, 8) != 8) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, SYSBACK_XLOG_ENTRY);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[SYSBACK_REDO_STEP]);
        for (uint64_t pos = sc.start; pos < sc.xlog_end;) {
            uint64_t left = sc.xlog_end - pos;
            int want = left < uint64_t(SYSBACK_REDO_STEP) ? int(left) : SYSBACK_REDO_STEP;
            if (f->read_file(buf.get(), want) != want)
                om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, SYSBACK_XLOG_ENTRY);
            for (int done = 0; done < want;) {
                uint64_t p = pos + uint64_t(done);
                uint64_t in_file = ring - p % ring;
                int k = uint64_t(want - done) < in_file ? want - done : int(in_file);
                if (!file_pwrite_all(fds[(p / ring) & 1].fd, buf.get() + done, size_t(k), off_t(p % ring)))
                    om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
                done += k;
            }
            pos += uint64_t(want);
        }
        reg_sys_trace("RESTORE", "Repairing system from backup xlog to %ld", long(sc.xlog_end));
    }
    for (Fd& d : fds)
        if (file_ops->fdatasync(d.fd) != 0) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
}


// The restored control file, its header saying: not stopped cleanly (the next start
// rolls forward), checkpoint at the backup's redo start, no redo file noted. Written
// beside the control file (tmp), synced and renamed over it (path); ctl_op_lock is held
// by the caller, so no save of the running instance can follow it. The OS paths come
// mapped already: the mount table is guarded by the same lock.
void write_restored_ctl(std::vector<uint8_t> img, const SysbackScan& sc, const std::string& path,
                        const std::string& tmp) {
    CtlVar v{};
    if (ctl_decode_header(img.data(), int(img.size()), &v) != CTL_OK) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
    v.state = CTL_STATE_RUNNING;
    v.CHKPT_XPOS = sc.start;
    v.LAST_XFN = -1;
    if (sc.trans_base) v.TRANS_ID = sc.trans_base;
    ctl_encode_header(&v, img.data());
    ctl_seal_list(img.data(), img.size());  // the header's encoding clears the list's CRC
    reg_sys_trace("RESTORE", "restore ctl:%ld...", long(sc.start));
    Fd fd;
    fd.fd = file_ops->open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd.fd < 0) om_raise(ERR_LVL_ERROR, ERR_CRE_DATA_FILE, tmp.c_str());
    if (!file_pwrite_all(fd.fd, img.data(), img.size(), 0) || file_ops->fdatasync(fd.fd) != 0 ||
        file_ops->rename(tmp.c_str(), path.c_str()) != 0)
        om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    (void)sync_folder_of(path);
}

// The OS path of a file of the catalog folder.
std::string cata_os_path(const char* name) {
    std::string db = std::string(g_cata_dir) + "/" + name;
    char* os = db_path_to_os_path(db.c_str());
    if (!os) om_raise(ERR_LVL_ERROR, ERR_CRE_DATA_FILE, db.c_str());
    std::string r = os;
    mc_free(os);
    return r;
}

constexpr const char* RESTORE_UNTIL_NAME = "RESTORE.UNTIL";
// Present in the catalog folder while RESTORE SYSTEM overwrites the instance's files: a
// start that finds it refuses the half-restored instance (restore_unfinished_check).
constexpr const char* RESTORE_RUNNING_NAME = "RESTORE.RUNNING";

struct UntilLimits {
    int64_t time = 0;
    uint64_t tid = 0;
};

// The statement's limit, checked before the service stops: a time in the session's
// datetime format ("NOW": none), a transaction id.
UntilLimits until_of(const ImportStmt* s) {
    UntilLimits u;
    if (s->until_time && strcasecmp(s->until_time, "NOW") != 0) {
        DBC* dbc = _curr_thd->session;
        const char* fmt = dbc && dbc->time_format[0] ? dbc->time_format : nullptr;
        u.time = str2dt(s->until_time, fmt, 6);
        if (u.time <= 0) om_raise2(ERR_LVL_ERROR, ERR_BAD_TIME_CONST);
    }
    if (s->until_trans < 0) om_raise2(ERR_LVL_ERROR, ERR_BAD_TIME_CONST);
    u.tid = uint64_t(s->until_trans);
    return u;
}

// Kept before the control file is written: a start that finds the restored control file
// also finds the limit, with the checkpoint position the replay starts from (none: an
// older limit file goes).
void save_until(const UntilLimits& u, uint64_t from, const std::string& path) {
    if (!u.time && !u.tid) {
        if (file_ops->unlink(path.c_str()) == 0) (void)sync_folder_of(path);
        return;
    }
    std::string tmp = path + ".NEW";
    char text[64];
    int n = snprintf(text, sizeof text, "UNTIL %lld %llu %llu\n", (long long)u.time, (unsigned long long)u.tid,
                     (unsigned long long)from);
    Fd fd;
    fd.fd = file_ops->open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd.fd < 0) om_raise(ERR_LVL_ERROR, ERR_CRE_DATA_FILE, tmp.c_str());
    if (!file_pwrite_all(fd.fd, reinterpret_cast<const uint8_t*>(text), size_t(n), 0) ||
        file_ops->fdatasync(fd.fd) != 0 || file_ops->rename(tmp.c_str(), path.c_str()) != 0)
        om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    (void)sync_folder_of(path);
}

// Written and synced before the first file is overwritten, with the backup's path.
void mark_restore_running(const char* backup_path) {
    std::string path = cata_os_path(RESTORE_RUNNING_NAME);
    std::string text = std::string("RESTORE SYSTEM FROM ") + backup_path + "\n";
    Fd fd;
    fd.fd = file_ops->open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd.fd < 0) om_raise(ERR_LVL_ERROR, ERR_CRE_DATA_FILE, path.c_str());
    if (!file_pwrite_all(fd.fd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0) ||
        file_ops->fdatasync(fd.fd) != 0) {
        (void)file_ops->unlink(path.c_str());  // nothing is overwritten yet: the instance stays whole
        om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    }
    (void)sync_folder_of(path);
}

// Puts the service back after an error raised before anything was changed.
struct ServiceState {
    bool stopped = false;
    bool changing = false;
    ~ServiceState() {
        if (changing) return;
        if (stopped) enable_net_listen(true);
        sys_state = 1;
    }
};

void restore_sys_body(Node* n) {
    auto* s = stmt_cast<ImportStmt>(n);
    Thd* thd = _curr_thd;
    // The restored instance is the backup plus the redo that follows it, up to the limit:
    // the next start replays that far.
    const UntilLimits until = until_of(s);
    ServiceState svc;
    sys_state = 5;
    if (thd->db_id != 1 || thd->user_id != 1) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    (void)OP_RESTORE;
    if (!s->path || !*s->path) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, "");
    refuse_instance_path(s->path);
    FileCloser fc;
    fc.f = open_simple_backup_file(s->path);
    if (!fc.f) om_raise(ERR_LVL_ERROR, ERR_BACKUP_TARGET_MISSING, s->path);
    BackupFile* f = fc.f;
    SysbackScan sc;
    read_sysback_head(f, s->path, s->encryptor, sc);
    scan_sysback(f, s->path, sc);
    CtlVar restored{};
    (void)ctl_decode_header(sc.ctl.data(), int(sc.ctl.size()), &restored);
    // the live redo log continues the backup only when it is this instance's own
    const bool same_instance = restored.first_t == g_ctl_var.first_t && restored.first_t != 0;

    // the service stops: no client, no task, everything on disk
    svc.stopped = true;
    enable_net_listen(false);
    close_all_dbcs(thd->session);
    wait_tasks_done();
    sleep_us(useconds_t(g_undo_delay) + 1000000);
    forcibly_checkpoint(true);

    // From here on the instance's files change: an error leaves them half restored, so
    // the process stops for good (status 3: the watchdog does not restart it), and the
    // mark left in the catalog folder keeps any later start from serving those files.
    // Nobody may stop the statement half way from here on: a cancel (DROP SESSION, the
    // client's cancel byte, the client going away) is no longer taken, and one that came
    // before ends the restore now, while the instance is still whole.
    if (DBC* c = thd->session) c->cancel_sent = 1;
    if (thd->kill_flag == 101) {
        thd->kill_flag = 0;
        om_raise2(ERR_LVL_ABORT, ERR_ABORT);
    }
    thd->kill_flag = 0;
    mark_restore_running(s->path);
    svc.changing = true;
    try {
        yield_all_buffs();
        close_redo_log();
        stop_store_maint();
        for (const char* e = f->first_entry(); e; e = f->next_entry()) {
            if (strcasecmp(e, SYSBACK_HEADER_ENTRY) == 0 || strcasecmp(e, DUMP_ATTR_ENTRY) == 0 ||
                strcasecmp(e, SYSBACK_CTL_ENTRY) == 0 || strcasecmp(e, SYSBACK_XLOG_ENTRY) == 0)
                continue;
            restore_data_files(f, e);
            (void)SV_FAULT_POINT("tools.restore_sys.file_restored");
        }
        restore_redo(f, sc, same_instance);
        std::string path = cata_os_path(CTL_FILE_NAME), tmp = cata_os_path(CTL_NEW_FILE_NAME);
        std::string until_path = cata_os_path(RESTORE_UNTIL_NAME);
        std::string running = cata_os_path(RESTORE_RUNNING_NAME);
        pthread_mutex_lock(&ctl_op_lock);  // held until the process ends (the mount table's lock too)
        save_until(until, sc.start, until_path);
        write_restored_ctl(sc.ctl, sc, path, tmp);
        if (file_ops->unlink(running.c_str()) != 0) om_raise(ERR_LVL_ERROR, ERR_CRE_DATA_FILE, running.c_str());
        (void)sync_folder_of(running);
    } catch (OMEx&) {
        reg_sys_event("RESTORE_ERR", "SYSTEM", "", "system restore failed after the service stopped: files may be "
                                                   "half restored, the server stops");
        printf("System restore failed after the service stopped; the server stops without restart.\r\n");
        sys_exit(3);
    }
    const char* text = get_xmsg("restore system success,system will be shutdown");
    DBC* c = thd->session;
    if (c && c->ops) {
        try {
            send_progress_text(text);
            (void)dbc_send(c, "K", 1);
            if (c->ops->flush) c->ops->flush(c);
        } catch (OMEx&) {
            clear_error_record();  // the restore is complete whether the client hears it or not
        }
    }
    printf("%s\r\n", text);
    fflush(stdout);
    reg_sys_event("RESTORE", "SYSTEM", "", "Exit after system is successfully restored");
    sys_exit(1);
}

}  // namespace

bool restore_until_limits(int64_t& time_limit, uint64_t& tid_limit) {
    time_limit = 0;
    tid_limit = 0;
    std::string path = cata_os_path(RESTORE_UNTIL_NAME);
    FILE* f = fopen(path.c_str(), "re");
    if (!f) return false;
    long long t = 0;
    unsigned long long tid = 0, from = 0;
    char extra = 0;
    int got = fscanf(f, "UNTIL %lld %llu %llu %c", &t, &tid, &from, &extra);
    fclose(f);
    if (got != 3 || t < 0) {
        printf("The limit of the last system restore (%s) cannot be read; the server stops rather than replay past "
               "it.\r\n",
               path.c_str());
        fflush(stdout);
        reg_sys_event("SYS_START_ERR", "SYSTEM", "", "unreadable restore limit %s", path.c_str());
        sys_exit(3);
    }
    // Kept for the replay from the restored checkpoint only: once a checkpoint has moved
    // past it, the log holds later work that a stale limit would cut off.
    if (from != g_ctl_var.CHKPT_XPOS) {
        restore_until_done();
        return false;
    }
    time_limit = t;
    tid_limit = tid;
    reg_sys_event("RESTORE", "SYSTEM", "", "Rollforward limited by the system restore: time %lld, transaction %llu",
                  t, tid);
    return true;
}

void restore_unfinished_check() {
    std::string path = cata_os_path(RESTORE_RUNNING_NAME);
    FILE* f = fopen(path.c_str(), "re");
    if (!f) return;
    char line[4200] = {0};
    if (!fgets(line, sizeof line, f)) line[0] = 0;
    fclose(f);
    line[strcspn(line, "\r\n")] = 0;
    printf("The last system restore did not finish (%s): the instance's files are half restored, and the "
           "server does not start on them. Make a new instance and run RESTORE SYSTEM there from the same "
           "backup, or put back a copy of this instance's folders taken before the restore. (%s marks the "
           "unfinished restore.)\r\n",
           line, path.c_str());
    fflush(stdout);
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "system restore did not finish, startup fails");
    sys_exit(3);
}

void restore_until_done() {
    std::string path = cata_os_path(RESTORE_UNTIL_NAME);
    if (file_ops->unlink(path.c_str()) == 0) (void)sync_folder_of(path);
}

void restore_sys(ImportStmt* s) { ddl_run(restore_sys_body, reinterpret_cast<Node*>(s)); }
