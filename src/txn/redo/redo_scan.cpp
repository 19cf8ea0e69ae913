// redo_scan.cpp: telling damage inside the redo log from its torn end, at recovery. The
// replay stops at the first record that does not read back. After a crash that is
// normally the end of what was written (a record cut by the crash, zeros, or bytes of an
// earlier lap); but a record damaged after it reached the disk (a flipped byte) looks the
// same, and ending there would silently drop every later commit. The fixed items carry
// the write position when they were made (format_redo.md), so a record of this lap that
// lies past the bad bytes and says they were already on disk when it was made proves the
// damage: the start is refused naming the place (txn/recovery/DESIGN-recovery.md "Recovery", R6).
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "core/os/file_io.h"
#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "txn/redo/redo_file.h"
#include "txn/redo/redo_int.h"
#include "txn/redo/redo_record.h"

namespace {

constexpr uint32_t SCAN_WINDOW = 1u << 20;                       // record starts examined per read
constexpr uint32_t SCAN_TAIL = 65535 + REDO_FRAME_BYTES;          // the longest record past them
constexpr int OLDER_LAPS = 4;                                    // earlier laps recognised (and skipped whole)

// What lies past a record that does not read back.
struct PastBad {
    uint64_t first = 0;     // the first record of this lap that reads back past it (0: none)
    uint64_t proof = 0;     // a record whose durable position reaches `first` (0: none)
    uint64_t durable = 0;   // that record's durable position
    uint64_t last_end = 0;  // the end of the last record of this lap seen past it (0: none)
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
                r.last_end = pos + l + REDO_FRAME_BYTES;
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

// The end of what the start throws away past the end of the log at bad, when no damage
// was proven: bad itself when nothing of this lap was ever written there. The writer
// zero-fills the rest of the page it last writes (redo_writer.cpp write_pages), so after
// a plain crash the bytes from bad to the page's end are zeros, and a page that begins at
// bad holds zeros or an earlier lap. What counts as written and lost: a whole frame at
// bad that is no earlier lap's record (its check word fails: a byte changed, a write cut
// inside it), bytes left in the page past bad, and records of this lap further on.
uint64_t discarded_to(uint64_t bad, uint64_t limit, const PastBad& r) {
    uint64_t to = r.last_end > bad ? r.last_end : bad;
    const uint64_t n = limit - bad < SCAN_TAIL ? limit - bad : SCAN_TAIL;
    if (n < REDO_FRAME_BYTES + XITEM_HEAD_SIZE) return to;
    std::vector<uint8_t> win(static_cast<size_t>(n));
    uint64_t q = bad;
    read_xbytes(1, uint32_t(n), &q, win.data());
    const uint16_t l = get_u16le(win.data());
    if (l >= XITEM_HEAD_SIZE && n >= uint64_t(l) + REDO_FRAME_BYTES && get_u16le(win.data() + 2 + l) == l) {
        const uint32_t stamp = get_u32le(win.data() + 2 + XITEM_CHECK_OFF) ^ xitem_crc(win.data() + 2, l);
        const uint64_t lap = 2 * xlog.file_size;
        bool older = false;
        for (uint64_t k = 1; k <= OLDER_LAPS && k * lap <= bad && !older; k++)
            older = stamp == xpos_stamp(bad - k * lap);
        if (older) return to;
        const uint64_t end = bad + l + REDO_FRAME_BYTES;
        return end > to ? end : to;
    }
    if (bad % REDO_PAGE_BYTES == 0) return to;  // a page this lap never wrote
    const uint64_t page_left = REDO_PAGE_BYTES - bad % REDO_PAGE_BYTES;
    for (uint64_t i = (page_left < n ? page_left : n); i > 0; i--)
        if (win[size_t(i - 1)] != 0) return bad + i > to ? bad + i : to;
    return to;
}

}  // namespace

void xlog_place_text(uint64_t pos, char* out, size_t n) {
    const uint64_t S = xlog.file_size ? uint64_t(xlog.file_size) : 1;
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
    char place[96], after[32], what[ERR_TEXT_SIZE];
    if (!r.proof) {
        // The torn end of the log: nothing past it was ever durable, so the start goes on
        // without it, but says what it threw away from where the replay ended (a group
        // left unfinished counts too): a commit acknowledged without a strict commit may
        // be among it, and so may a record damaged on disk, which looks the same.
        const uint64_t to = discarded_to(bad, limit, r);
        if (to > end) {
            xlog_place_text(end, place, sizeof place);
            // Kept short: an event line holds 127 bytes.
            snprintf(what, sizeof what, "redo log ends at %s: %lu bytes to %lu discarded", place,
                     (unsigned long)(to - end), (unsigned long)to);
            reg_sys_event("REDO_END", "SYSTEM", "", "%s", what);
            printf("%s\r\n", what);
            fflush(stdout);
        }
        return;
    }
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
