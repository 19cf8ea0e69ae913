// redo_check.cpp: the redo log checker (redo_check.h). Reads through the redo buffers
// like recovery does; reports, never repairs.
#include "txn/redo/redo_check.h"

#include <stdio.h>

#include "core/base/memctx.h"
#include "core/byte_order.h"
#include "txn/redo/redo_int.h"
#include "txn/redo/redo_record.h"

namespace {

// Collects violations into the caller's array. n goes on counting past max, so a max of 0 just
// counts.
struct Report {
    RedoViolation* out;
    int max, n;
    void add(const char* inv, uint64_t pos, const char* text) {
        if (n < max) {
            RedoViolation& v = out[n];
            // Stores the pointer, not a copy, so callers pass string literals.
            v.invariant = inv;
            v.pos = pos;
            v.slot = xlog.file_size ? int((pos / xlog.file_size) & 1) : 0;
            v.offset = xlog.file_size ? pos % xlog.file_size : pos;
            snprintf(v.text, sizeof v.text, "%s", text);
        }
        n++;
    }
};

}  // namespace

// Walks record by record, tracking at most one open group. An unreadable record ends the check at
// once, since the next record's start is then unknown; the end checks are skipped.
int redo_check(uint64_t from, uint64_t to, RedoViolation* out, int max) {
    Report r{out, max, 0};
    uint64_t pos = from;
    bool in_group = false;
    int32_t grp_id = 0, grp_total = 0;
    uint64_t grp_pos = 0, grp_sum = 0;
    while (pos < to) {
        uint64_t at = pos;
        uint8_t* it = static_cast<uint8_t*>(read_xdata(1, &pos));
        if (!it) {
            r.add("I1", at, "record does not read back (length, trailing length or check word)");
            return r.n;
        }
        uint16_t len = get_u16le(it);
        uint16_t code = get_u16le(it + 4);
        // Sums what lies between the marks: items of length 40 and 60 give 100 plus twice
        // REDO_FRAME_BYTES.
        if (in_group && code != XC_GROUP_END) grp_sum += len + REDO_FRAME_BYTES;
        if (code == XC_GROUP_BEGIN && len >= XGROUP_MARK_SIZE) {
            // The inner group replaces the outer one, whose own end is later reported as lacking a
            // begin.
            if (in_group) r.add("I7", at, "group begins inside another group");
            in_group = true;
            grp_pos = at;
            grp_id = int32_t(get_u32le(it + 4 + 16));
            grp_total = int32_t(get_u32le(it + 4 + 20));
            grp_sum = 0;
        } else if (code == XC_GROUP_END && len >= XGROUP_MARK_SIZE) {
            int32_t id = int32_t(get_u32le(it + 4 + 16));
            int32_t total = int32_t(get_u32le(it + 4 + 20));
            if (!in_group) r.add("I7", at, "group end without a begin");
            else if (id != grp_id || total != grp_total || uint64_t(total) != grp_sum)
                r.add("I7", grp_pos, "group id or total does not match its items");
            in_group = false;
        }
        mc_free(it);
    }
    // The loop also stops when a record starting before the end runs past it.
    if (pos != to) r.add("I1", pos, "last record crosses the end position");
    if (in_group) r.add("I7", grp_pos, "group without its end record");
    // Here null is the good result: nothing valid may be readable at the end.
    uint64_t p2 = to;
    void* next = read_xdata(1, &p2);
    if (next) {
        mc_free(next);
        r.add("I2", to, "a valid record follows the end of the log");
    }
    return r.n;
}
