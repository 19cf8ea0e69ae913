// system_backup.cpp: BACKUP SYSTEM: the whole instance, physically, into one backup
// container: the control file, every data file of the system, gstore-table, data and undo
// system spaces, and for an online backup the redo written meanwhile. The header's three
// fields stay 0 until the backup has finished, so an interrupted file is never taken for
// a complete one. Format: tools/format_system_backup.md.
#include "core/os_clock.h"
#include "tools/sysback_int.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/os/file_io.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/console/xmsg.h"
#include "crypto/block_cipher.h"
#include "net/session_admin.h"
#include "net/session_mgr.h"
#include "nodes/parse_nodes.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/file/mount.h"
#include "storage/space/tablespace.h"
#include "tools/backup_file.h"
#include "tools/backup_int.h"
#include "tools/dump_file.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/txn_init.h"

// 1 while a system backup runs; taken with an atomic exchange, so two never overlap.
static std::atomic<uint8_t> backup_state{0};

void sysback_encode_file_head(const SysbackFileHead& h, uint8_t out[SYSBACK_FILE_HEAD_BYTES]) {
    put_u32le(out, uint32_t(h.kind));
    put_u64le(out + 4, h.size);
    put_u32le(out + 12, uint32_t(h.blk_size));
    put_u32le(out + 16, uint32_t(h.file_index));
    put_u32le(out + 20, uint32_t(h.first_blk));
    put_u64le(out + 24, 0);
}

void sysback_decode_file_head(const uint8_t in[SYSBACK_FILE_HEAD_BYTES], SysbackFileHead* h) {
    h->kind = int32_t(get_u32le(in));
    h->size = get_u64le(in + 4);
    h->blk_size = int32_t(get_u32le(in + 12));
    h->file_index = int32_t(get_u32le(in + 16));
    h->first_blk = int32_t(get_u32le(in + 20));
}

int sysback_encode_block(int32_t blk_no, const uint8_t* block, int B, uint8_t* out, const uint8_t* stored) {
    put_u32le(out, uint32_t(blk_no) | (stored ? SYSBACK_BLK_ENCIPHERED : 0));
    // The layout comes from the clear block's counts; the bytes are the stored ones.
    const uint8_t* bytes = stored ? stored : block;
    int t = block[BLK_OFF_TYPE] & 0x7F;
    int f = get_u16le(block + BLK_OFF_FREE);
    int s = get_u16le(block + BLK_OFF_SLOTS);
    if (t == 0 && s == 0) {
        // Type 0 also marks control and bitmap blocks, which hold records without slots:
        // only a block that is all zero may be coded as empty.
        bool zero = true;
        for (int i = 0; i < B && zero; i++) zero = block[i] == 0;
        if (zero) {
            put_u16le(out + 4, SYSBACK_BLK_EMPTY);
            return 6;
        }
    } else if (t >= 1 && t <= 13) {
        int m = B - 4 * s - f;
        // a header whose counts do not fit the block is copied whole, never cut
        if (m > 0 && f >= 0 && m + 4 * s <= B && m < SYSBACK_BLK_EMPTY) {
            put_u16le(out + 4, uint16_t(m));
            put_u16le(out + 6, uint16_t(f));
            memcpy(out + 8, bytes, size_t(m));
            memcpy(out + 8 + m, bytes + B - 4 * s, size_t(4 * s));
            return 8 + m + 4 * s;
        }
    } else if (t >= 14 && t <= 16) {
        int m = B - f;
        if (m > 0 && m <= B && m < SYSBACK_BLK_EMPTY) {
            put_u16le(out + 4, SYSBACK_BLK_FIXED);
            put_u16le(out + 6, uint16_t(m));
            memcpy(out + 8, bytes, size_t(m));
            return 8 + m;
        }
    }
    put_u16le(out + 4, SYSBACK_BLK_WHOLE);
    memcpy(out + 6, bytes, size_t(B));
    return 6 + B;
}

namespace {

// The buffer pool sets a block's backup change mark only on clusters of at most two
// nodes; on a larger one no block carries it, so an incremental backup there records
// every block rather than miss a change.
bool block_marks_kept() { return max_node_num <= 2; }

// A text to the client (as an information message) and to the console.
void tell(const char* text) {
    const char* t = get_xmsg(text);
    send_progress_text(t);
    printf("%s\r\n", t);
    fflush(stdout);
}

// The backup time: the server's local clock in microseconds.
uint64_t local_clock_us() {
    struct timespec ts;
    wall_time(&ts);
    struct tm lt;
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &lt);
    return uint64_t((int64_t(ts.tv_sec) + lt.tm_gmtoff) * 1000000 + ts.tv_nsec / 1000);
}

// The header entry's data: banner, transaction-id base, backup time, redo start.
void write_header_data(BackupFile* f, uint64_t trans_base, uint64_t time_us, uint64_t start) {
    dump_write_sstring(f, SYSBACK_BANNER, uint32_t(strlen(SYSBACK_BANNER)));
    uint8_t b[24];
    put_u64le(b, trans_base);
    put_u64le(b + 8, time_us);
    put_u64le(b + 16, start);
    f->write_file(b, sizeof b);
}

// Reads the control file as it is on disk now (whole, under the control-file lock so that
// no save replaces it midway).
std::vector<uint8_t> read_ctl_bytes() {
    std::string db = std::string(g_cata_dir) + "/" + CTL_FILE_NAME;
    char* os = db_path_to_os_path(db.c_str());
    if (!os) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_OPEN, db.c_str());
    std::string path = os;
    mc_free(os);
    pthread_mutex_lock(&ctl_op_lock);
    std::vector<uint8_t> out;
    int fd = file_ops->open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    bool ok = fd >= 0;
    if (ok) {
        struct stat st;
        ok = file_ops->fstat(fd, &st) == 0;
        if (ok) {
            out.resize(size_t(st.st_size));
            ok = file_pread_full(fd, out.data(), out.size(), 0) == ssize_t(out.size());
        }
        file_ops->close(fd);
    }
    pthread_mutex_unlock(&ctl_op_lock);
    if (!ok) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_OPEN, path.c_str());
    return out;
}

// Whole chunks of a system-kind file, read from the file itself after the checkpoint.
void copy_file_chunks(BackupFile* f, const DataFile* df, int64_t bytes) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(g_chunk_size)]);
    for (int64_t off = 0; off < bytes;) {
        int64_t want = bytes - off < g_chunk_size ? bytes - off : g_chunk_size;
        if (file_pread_full(df->fd, buf.get(), size_t(want), off_t(off)) != want)
            om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_OPEN, df->path);
        f->write_file(buf.get(), int(want));
        off += want;
    }
}

void backup_datafile(BackupFile* f, Tablespace* ts, DataFile* df, int first_blk, int file_index, bool incremental) {
    const int B = g_blk_size;
    f->entry_begin(df->path);
    int64_t fsize = __atomic_load_n(&df->size, __ATOMIC_RELAXED);
    SysbackFileHead h{ts->kind, uint64_t(fsize), B, file_index, first_blk};
    uint8_t head[SYSBACK_FILE_HEAD_BYTES];
    sysback_encode_file_head(h, head);
    f->write_file(head, sizeof head);
    if (ts->kind != SPACE_DATA) {
        int64_t bytes = int64_t(ts->total_chunks) * g_chunk_size;
        if (bytes > fsize || bytes <= 0) bytes = fsize;
        copy_file_chunks(f, df, bytes);
    } else {
        int64_t nblk = df->blk_num;
        int blk = first_blk;
        if (file_index == 0) {
            // the space's first chunk (its bitmaps) goes unchanged
            copy_file_chunks(f, df, fsize < g_chunk_size ? fsize : g_chunk_size);
            blk = g_chunk_size / B;
            nblk -= blk;
        }
        std::unique_ptr<uint8_t[]> rec(new uint8_t[size_t(B) + 16]);
        std::unique_ptr<uint8_t[]> sealed(new uint8_t[size_t(B)]);
        const bool by_mark = incremental && block_marks_kept();
        for (int64_t i = 0; i < nblk; i++, blk++) {
            Buffer* buf = lock_space_buff(ts->id, blk, BUF_LATCH_X, 0);
            if (!buf) om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(ts->id), blk);
            int n = 0;
            uint8_t* p = reinterpret_cast<uint8_t*>(buf->block);
            if (!by_mark || blk_backup_mark(buf->block)) {
                blk_set_backup_mark(buf->block, false);  // taken: the next incremental backup skips it
                // A block of an enciphered store goes into the backup enciphered, as
                // its data file holds it: the backup keeps no clear copy of its rows.
                const uint8_t* stored = nullptr;
                if (blk_encry_id(buf->block) != 0) {
                    memcpy(sealed.get(), p, size_t(B));
                    if (!encrypt_blk(sealed.get(), B, int(ts->id), blk)) {
                        const int enc = blk_encry_id(buf->block);
                        unlock_buff(buf, 1, false);
                        om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_ID_NOT_FOUND, enc);
                    }
                    stored = sealed.get();
                }
                n = sysback_encode_block(blk, p, B, rec.get(), stored);
            }
            unlock_buff(buf, 1, false);  // clearing the mark is no change to record
            if (n) f->write_file(rec.get(), n);
        }
    }
    f->entry_end();
    char text[4200];
    snprintf(text, sizeof text, get_xmsg("backup file %s success"), df->path);
    send_progress_text(text);
}

void backup_redo_log(BackupFile* f, uint64_t start, uint64_t end) {
    f->entry_begin(SYSBACK_XLOG_ENTRY);
    uint8_t e[8];
    put_u64le(e, end);
    f->write_file(e, 8);
    flush_redo_log(0);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[SYSBACK_REDO_STEP]);
    for (uint64_t pos = start; pos < end;) {
        uint32_t n = end - pos < SYSBACK_REDO_STEP ? uint32_t(end - pos) : uint32_t(SYSBACK_REDO_STEP);
        read_xbytes(1, n, &pos, buf.get());
        f->write_file(buf.get(), int(n));
    }
    f->entry_end();
}

}  // namespace

void do_backup_sys(BackupStmt* s) {
    Thd* thd = _curr_thd;
    if (thd->db_id != 1 || thd->user_id != 1) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    if (s->append && !s->increment) om_raise2(ERR_LVL_ERROR, ERR_FULL_BACKUP_APPEND);
    refuse_instance_path(s->path);
    // claimed here, atomically: a second backup started meanwhile is refused, never run
    if (backup_state.exchange(1)) om_raise2(ERR_LVL_ERROR, ERR_BACKUP_RUNNING);
    const bool online = s->online;
    const bool listen_off = !online;
    BackupFile* f = nullptr;
    bool trans_off = false;
    try {
        const char* pw = s->encryptor && *s->encryptor ? s->encryptor : nullptr;
        // The file an incremental backup appends to is checked before the service is
        // touched: a refused statement must not close the other sessions or stop the
        // listener, nor wait for a checkpoint.
        if (s->increment && s->append) {
            f = open_simple_backup_file(s->path);
            if (!f) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_OPEN, s->path);
            if (!f->first_entry()) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, s->path);
            uint8_t tag = 0;
            if (f->read_file(&tag, 1) != 1 || tag != 'S') om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
            uint8_t b[4];
            if (f->read_file(b, 4) != 4) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, s->path);
            uint32_t len = get_u32le(b);
            if (len > 4096) om_raise2(ERR_LVL_ERROR, ERR_BAD_BACKUP_DATA);
            std::vector<uint8_t> banner(len);
            if (f->read_file(banner.data(), int(len)) != int(len))
                om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, s->path);
            uint8_t fields[24];
            if (f->read_file(fields, 24) != 24 || get_u64le(fields + 16) == 0)
                om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_INCOMPLETE, s->path);
            const char* attr = f->next_entry();
            if (attr && strcmp(attr, DUMP_ATTR_ENTRY) == 0) {
                check_append_attr(f, s->encryptor, s->compress);
            } else if (pw) {
                om_raise2(ERR_LVL_ERROR, ERR_2043);
            }
        }
        if (!online) {
            tell("prepare system backup,close other db connection");
            enable_net_listen(false);
            close_all_dbcs(thd->session);
        }
        forcibly_checkpoint(true);
        uint64_t time_us = local_clock_us();
        // Replay starts no later than the checkpoint: the system-kind files are copied
        // from disk, where changes after the checkpoint may be missing.
        uint64_t start = g_ctl_var.CHKPT_XPOS;
        if (online) {
            long st = 0;
            long x = get_trans_min_xpos(st);
            if (x > 0 && uint64_t(x) < start) start = uint64_t(x);
        }
        if (s->increment && s->append) {
            // not finished again until this backup ends
            f->set_encrypt_mode(0, nullptr, 0);
            f->set_compress_mode(0);
            f->first_entry();
            f->to_entry_begin();
            write_header_data(f, 0, 0, 0);
            f->flush();
            f->to_entry_end();
            if (pw) f->set_encrypt_mode(1, pw, int(strlen(pw)));
            f->set_compress_mode(s->compress);
            tell("open backup file,start backing up system increment data");
        } else {
            f = create_simple_backup_file(s->path);
            if (!f) om_raise(ERR_LVL_ERROR, ERR_BACKUP_FILE_CREATE, s->path);
            tell(s->increment ? "create new backup file,start backing up system increment data"
                              : "create new backup file,start backing up entire system");
            f->entry_begin(SYSBACK_HEADER_ENTRY);
            write_header_data(f, 0, 0, 0);
            f->entry_end();
            backup_write_file_attr(f, pw, s->compress);
        }
        if (s->increment) {
            while (f->next_entry()) {
            }
            reg_sys_event("BACKUP", "SYSTEM", "", "Backup system append to %s", s->path);
            reg_sys_trace("BACKUP", "Backup system append to %s start", s->path);
        } else {
            reg_sys_event("BACKUP", "SYSTEM", "", "Backup entire system to %s", s->path);
            reg_sys_trace("BACKUP", "Backup entire system to %s start", s->path);
        }
        std::vector<uint8_t> ctl = read_ctl_bytes();
        f->entry_begin(SYSBACK_CTL_ENTRY);
        uint8_t n4[4];
        put_u32le(n4, uint32_t(ctl.size()));
        f->write_file(n4, 4);
        f->write_file(ctl.data(), int(ctl.size()));
        f->entry_end();
        f->delete_entry(SYSBACK_XLOG_ENTRY);
        // delete_entry leaves no entry current: the next entry goes at the end
        while (f->next_entry()) {
        }
        for (int id = 0; id < all_space_num && id < MAX_SPACE_NUM; id++) {
            Tablespace* ts = all_spaces[id];
            if (!ts || ts->media_err) continue;
            if (ts->kind != SPACE_GSYS && ts->kind != SPACE_SYSTEM && ts->kind != SPACE_DATA &&
                ts->kind != SPACE_UNDO_SYS)
                continue;
            int first = 0, index = 0;
            for (DataFile* df = ts->files; df; df = df->next, index++) {
                backup_datafile(f, ts, df, first, index, s->increment);
                first += int(df->blk_num);
            }
        }
        if (online) {
            enable_new_trans(false);
            trans_off = true;
            uint64_t put = xlog_put_pos();
            reg_sys_trace("BACKUP", "    backup log from %ld to %ld...", long(start), long(put));
            uint64_t file_bytes = uint64_t(g_redo_file_size) * 1024 * 1024;
            if (start < put && (g_log_arch_mode != 0 || put - start <= 4 * file_bytes / 3)) {
                backup_redo_log(f, start, put);
            } else if (start < put) {
                reg_sys_trace("BACKUP", "    ignore xlog ,noarchive mode xlog rolled from %ld to %ld...", long(start),
                              long(put));
            }
            enable_new_trans(true);
            trans_off = false;
        }
        if (listen_off) enable_net_listen(true);
        f->set_compress_mode(0);
        f->set_encrypt_mode(0, nullptr, 0);
        f->first_entry();
        f->to_entry_begin();
        write_header_data(f, g_ctl_var.TRANS_ID, time_us, start);
        f->flush();
        f->to_entry_end();
        f->close_file();
        delete f;
        f = nullptr;
    } catch (OMEx&) {
        if (trans_off) enable_new_trans(true);
        backup_state.store(0);
        if (listen_off) enable_net_listen(true);
        // a created file is never given its name; an appended one stays as far as written
        delete f;
        throw;
    }
    backup_state.store(0);
    reg_sys_trace("BACKUP", "backup system finish");
    tell("backup system finish");
}
