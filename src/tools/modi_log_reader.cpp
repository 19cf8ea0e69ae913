// modi_log_reader.cpp: the sequential reader of one modify log for a polling session.
// It shares the files with the writer only through the file system: a record whose bytes
// are not all there yet is waited for, and every wait watches the session's cancel.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os/file_io.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/session.h"
#include "core/base/text_format.h"
#include "core/base/thd.h"
#include "storage/file/ctl_file.h"
#include "tools/modi_log.h"
#include "tools/modi_log_test_hooks.h"
#include "txn/trans.h"

int modi_next_file_tries = 20;
int modi_data_wait_tries = 600;

namespace {

constexpr int DATA_WAIT_MS = 100;  // modi_data_wait_tries of them for a record's data
constexpr int LOB_WAIT_MS = 2, LOB_TRIES = 30000;    // 60 s for a LOB's bytes
constexpr uint64_t TRANS_ID_DRIFT = 0x100000;

// A cancel asked of the session ends a wait; other kill reasons are left to their owners.
void check_cancel() {
    Thd* thd = _curr_thd;
    if (!thd) return;
    int k = thd->kill_flag;
    if (!k) return;
    thd->kill_flag = 0;
    if (k == 101) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
}

// A long poll must not hold back the oldest active transaction: once a million ids have
// been handed out since this one began, it is committed and a new one begun. A
// transaction that holds changes is the caller's to end, never committed here.
void refresh_old_trans() {
    Thd* thd = _curr_thd;
    if (!thd || !thd->trans || !thd->trans->active || thd->trans->modify_count > 0) return;
    if (__atomic_load_n(&g_ctl_var.TRANS_ID, __ATOMIC_RELAXED) > thd->trans->trans_id + TRANS_ID_DRIFT) {
        commit_trans(thd->trans);
        begin_trans(false, false);
    }
}

int64_t file_len(int fd) {
    struct stat st;
    return file_ops->fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

void flush_session() {
    Thd* thd = _curr_thd;
    if (thd && thd->session && thd->session->ops && thd->session->ops->flush) thd->session->ops->flush(thd->session);
}

[[noreturn]] void raise_poll(const char* fmt, uint32_t parti, uint32_t fno, int64_t off, int n) {
    char text[160];
    om_snprintf(text, sizeof text, fmt, int(parti), int(fno), (long long)off, n);
    om_raise(ERR_LVL_ERROR, ERR_GENERIC_ERROR, text);
    __builtin_unreachable();  // level 3 always unwinds
}

}  // namespace

ModiReader::ModiReader(int db, uint32_t parti_no, uint32_t file_no, int64_t offset)
    : db_id(db), parti(parti_no), fno(file_no), off(offset), fd(-1) {
    fd = open_modi_log_file(db, parti, fno, false);
}

ModiReader::~ModiReader() { close(); }

void ModiReader::close() {
    if (fd >= 0) file_ops->close(fd);
    fd = -1;
}

ModiData* ModiReader::read_item(bool wait) {
    for (;;) {
        uint8_t h[MODI_HEAD_SIZE];
        ssize_t got = fd >= 0 ? file_pread_full(fd, h, MODI_HEAD_SIZE, off) : -1;
        if (got <= 0 && !wait) return nullptr;
        for (bool first = true; got < MODI_HEAD_SIZE; first = false) {
            check_cancel();
            sleep_us(1000);
            got = fd >= 0 ? file_pread_full(fd, h, MODI_HEAD_SIZE, off) : -1;
            if (first) flush_session();
            refresh_old_trans();
        }
        ModiHead head;
        modi_head_decode(h, &head);
        if (head.action == MODI_ACT_LOB) {
            if (head.dat_len < 0) raise_poll("poll error data at pno:%d,fno:%d,fpos:%lld,rlen:%d", parti, fno, off, int(got));
            off += MODI_HEAD_SIZE + int64_t(head.dat_len);
            continue;
        }
        if (head.action == MODI_ACT_EOF) {
            close();
            fno++;
            off = 0;
            for (int tries = 0;; tries++) {
                fd = open_modi_log_file(db_id, parti, fno, false);
                if (fd >= 0) break;
                if (tries + 1 >= modi_next_file_tries)
                    om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, modi_data_path(db_id, parti, fno));
                check_cancel();
                sleep_us(100000);
            }
            continue;
        }
        if (head.fpos != off || head.dat_len < 0)
            raise_poll("poll error data at pno:%d,fno:%d,fpos:%lld,rlen:%d", parti, fno, off, int(got));
        // DAT_LEN is read from the file: the memory is taken only once the file holds
        // that many bytes, so a damaged length costs the wait, not its size.
        const int64_t rec_end = off + MODI_HEAD_SIZE + int64_t(head.dat_len);
        ModiData* item = nullptr;
        for (int tries = 0;;) {
            if (file_len(fd) >= rec_end) {
                if (!item) {
                    item = static_cast<ModiData*>(mc_alloc0(curr_mem(), sizeof(ModiData) + size_t(head.dat_len)));
                    item->head = head;
                }
                // short only when a failed write was cut back since: it is written again
                if (file_pread_full(fd, item->data(), size_t(head.dat_len), off + MODI_HEAD_SIZE) >=
                    ssize_t(head.dat_len))
                    break;
            }
            if (++tries >= modi_data_wait_tries) {
                if (item) mc_free(item);
                raise_poll("poll incomplete data at pno:%d,fno:%d,fpos:%lld, after retry 60s", parti, fno, off, 0);
            }
            check_cancel();
            sleep_us(DATA_WAIT_MS * 1000);
        }
        off += MODI_HEAD_SIZE + int64_t(head.dat_len);
        return item;
    }
}

int32_t ModiReader::read_lob(char* buf, uint32_t file_no, int64_t at, int32_t size) {
    if (size < 0) raise_poll("poll error data at pno:%d,fno:%d,fpos:%lld,rlen:%d", parti, file_no, at, size);
    int f = fd;
    bool own = file_no != fno || fd < 0;
    if (own) {
        f = open_modi_log_file(db_id, parti, file_no, false);
        if (f < 0) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, modi_data_path(db_id, parti, file_no));
    }
    int64_t have = 0;
    try {
        for (int tries = 0;;) {
            ssize_t r = file_pread_full(f, buf + have, size_t(size - have), at + have);
            if (r > 0) have += r;
            if (have >= size) break;
            if (++tries >= LOB_TRIES)
                raise_poll("poll incomplete data at pno:%d,fno:%d,fpos:%lld, after retry 60s", parti, file_no, at, 0);
            check_cancel();
            sleep_us(LOB_WAIT_MS * 1000);
        }
    } catch (OMEx&) {
        if (own) file_ops->close(f);
        throw;
    }
    if (own) file_ops->close(f);
    return size;
}
