// redo_scan.cpp: telling damage inside the redo log from its torn end, at recovery. The
// replay stops at the first record that does not read back. After a crash that is
// normally the end of what was written (a record cut by the crash, zeros, or bytes of an
// earlier lap); but a record damaged after it reached the disk (a flipped byte) looks the
// same, and ending there would silently drop every later commit. The fixed items carry
// the write position when they were made (format_redo.md), so a record of this lap that
// lies past the bad bytes and says they were already on disk when it was made proves the
// damage: the start is refused naming the place (txn/DESIGN-recovery.md "Recovery", R6).
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "core/file_io.h"
#include "core/byte_order.h"
#include "core/error.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/thd.h"
#include "txn/redo_file.h"
#include "txn/redo_int.h"
#include "txn/redo_record.h"

namespace {

constexpr uint32_t SCAN_WINDOW = 1u << 20;                       // record starts examined per read
constexpr uint32_t SCAN_TAIL = 65535 + REDO_FRAME_BYTES;          // the longest record past them
constexpr int OLDER_LAPS = 4;                                    // earlier laps recognised (and skipped whole)

// What lies past a record that does not read back.
struct PastBad {
    uint64_t first = 0;    // the first record of this lap that reads back past it (0: none)
    uint64_t proof = 0;    // a record whose durable position reaches `first` (0: none)
    uint64_t durable = 0;  // that record's durable position
};

// Looks at every byte position in (bad, limit) for a record that reads back as put there.
// A record of an earlier lap that reads back whole is skipped whole: a record of this lap
// cannot start inside it (its bytes would have been overwritten). Stops at the first proof.
PastBad scan_past(uint64_t bad, uint64_t limit) {
    PastBad r;
    const uint64_t lap = 2 * xlog.file_size;
    std::vector<uint8_t> win(size_t(SCAN_WINDOW) + SCAN_TAIL);
    uint64_t p = bad + 1;
    while (p < limit) {
        const uint64_t base = p;
        const uint64_t n = limit - base < win.size() ? limit - base : win.size();
        uint64_t q = base;
        read_xbytes(1, uint32_t(n), &q, win.data());
        const uint64_t own = n < SCAN_WINDOW ? n : SCAN_WINDOW;
        uint64_t i = 0;
        while (i < own) {
            const uint8_t* at = win.data() + i;
            const uint64_t avail = n - i;
            if (avail >= 8 && get_u64le(at) == 0) {
                i += 7;  // no record starts at the next seven positions (their length reads 0)
                continue;
            }
            if (avail < REDO_FRAME_BYTES + XITEM_HEAD_SIZE) {
                i = own;  // the last positions before the limit: too short for a record
                break;
            }
            const uint16_t l = get_u16le(at);
            if (l < XITEM_HEAD_SIZE || avail < uint64_t(l) + REDO_FRAME_BYTES || get_u16le(at + 2 + l) != l) {
                i++;
                continue;
            }
            const uint64_t pos = base + i;
            const uint32_t stamp = get_u32le(at + 2 + XITEM_CHECK_OFF) ^ xitem_crc(at + 2, l);
            if (stamp == xpos_stamp(pos)) {
                if (!r.first) r.first = pos;
                uint64_t d = xitem_durable_pos(at + 2, l);
                if (d >= r.first) {
                    r.proof = pos;
                    r.durable = d;
                    return r;
                }
                i += uint64_t(l) + REDO_FRAME_BYTES;
                continue;
            }
            bool older = false;
            for (uint64_t k = 1; k <= OLDER_LAPS && k * lap <= pos && !older; k++)
                older = stamp == xpos_stamp(pos - k * lap);
            i += older ? uint64_t(l) + REDO_FRAME_BYTES : 1;
        }
        p = base + i;
    }
    return r;
}

}  // namespace

void xlog_place_text(uint64_t pos, char* out, size_t n) {
    const uint64_t S = xlog.file_size ? xlog.file_size : 1;
    snprintf(out, n, "REDO%d.LOG offset %lu (position %lu)", int((pos / S) & 1) + 1, (unsigned long)(pos % S),
             (unsigned long)pos);
}

void xlog_check_damage(uint64_t end) {
    if (g_data_persistence == 2 || xlog.file_size == 0) return;
    const uint64_t S = xlog.file_size;
    // Puts never pass the end of the file after the checkpoint's (redo I4): nothing of
    // this lap lies beyond it.
    const uint64_t limit = (xlog.chkpt_pos.load() / S + 2) * S;
    const uint64_t bad = xlog_scan_end(end);
    if (bad >= limit) return;
    PastBad r = scan_past(bad, limit);
    if (!r.proof) return;  // the torn end of the log: nothing past it was ever durable
    char place[96], after[32], what[ERR_TEXT_SIZE];
    xlog_place_text(bad, place, sizeof place);
    snprintf(after, sizeof after, "%lu", (unsigned long)r.proof);
    snprintf(what, sizeof what,
             "damaged record at %s; records made after it was on disk follow (position %s): restore the instance",
             place, after);
    reg_sys_event("REDO_ERR", "SYSTEM", "", "redo damaged at %s", place);
    om_raise(ERR_LVL_SYSEX, ERR_REDO_READ, what);
    throw_ex(ERR_LVL_SYSEX, ERR_REDO_READ);  // om_raise does not return at level 7
}

void xlog_sync_files() {
    if (g_data_persistence == 2) return;
    for (int s = 0; s < 2; s++) {
        if (xlog.fds[s] < 0) continue;
        if (file_ops->fdatasync(xlog.fds[s]) != 0) {
            xlog_set_failed("sync", xlog.put_pos.load(), errno);
            xlog_raise_failed();
        }
    }
}
