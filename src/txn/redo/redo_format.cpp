// redo_format.cpp: the redo record codec: framing, check word, the fixed item layouts
// and the length table of groupable items. Pure functions; every read is bounded by the
// length the caller gives (format_redo.md).
#include "txn/redo/redo_record.h"

#include <string.h>

#include "core/base/log.h"
#include "core/byte_order.h"
#include "core/base/sv_assert.h"
#include "core/containers/crc32.h"

// The bytes from XITEM_CHECK_OFF up to XITEM_HEAD_SIZE are left out, so whatever the check word
// holds does not change the result. The log position is not part of it either: callers compute the
// CRC before they hold x_reg_lock and mix the position in later with xitem_check.
uint32_t xitem_crc(const uint8_t* item, uint16_t len) {
    uint8_t l2[2];
    put_u16le(l2, len);
    uint32_t c = crc32c_update(0, l2, 2);
    c = crc32c_update(c, item, XITEM_CHECK_OFF);
    if (len > XITEM_HEAD_SIZE) c = crc32c_update(c, item + XITEM_HEAD_SIZE, len - XITEM_HEAD_SIZE);
    return c;
}

void xframe_encode(uint8_t* out, uint64_t pos, const uint8_t* item, uint16_t len) {
    SV_ASSERT(len >= XITEM_HEAD_SIZE);  // else the check word would overlap the trailing length
    put_u16le(out, len);
    memcpy(out + 2, item, len);
    // Stored after the memcpy, which would overwrite it; the check word goes into the copy only,
    // and the caller's item stays as it was.
    put_u32le(out + 2 + XITEM_CHECK_OFF, xitem_check(pos, xitem_crc(item, len)));
    put_u16le(out + 2 + len, len);
}

// On XF_OK *item points into in, with nothing copied, so it lives only as long as that buffer; on
// any other status *item and *len are left unset. pos must be the position of the leading length,
// the one the check word was made with.
XFrameStatus xframe_decode(const uint8_t* in, size_t n, uint64_t pos, bool verify, const uint8_t** item,
                           uint16_t* len) {
    if (n < 2) return XF_SHORT;
    uint16_t l = get_u16le(in);
    // Zeros follow the last record on its page, so a zero length reads as the end of the log, not
    // as damage.
    if (l == 0) return XF_END;
    if (l < XITEM_HEAD_SIZE) return XF_BAD_LEN;
    // Must precede the read of the trailing length: with l = 40 the frame takes 44 bytes and that
    // length lies at in + 42.
    if (n < size_t(l) + REDO_FRAME_BYTES) return XF_SHORT;
    if (get_u16le(in + 2 + l) != l) return XF_BAD_LEN;
    const uint8_t* it = in + 2;
    if (verify && get_u32le(it + XITEM_CHECK_OFF) != xitem_check(pos, xitem_crc(it, l))) return XF_BAD_CHECK;
    *item = it;
    *len = l;
    return XF_OK;
}

void xitem_trans_begin(uint8_t out[XTRANS_BEGIN_SIZE], int64_t begin_time_us, uint16_t node, uint64_t gtrans_id,
                       uint64_t trans_id, uint64_t durable) {
    // The gaps between fields are covered by the CRC, so they are zeroed rather than left with
    // stack bytes. The check word stays zero until the item is put.
    memset(out, 0, XTRANS_BEGIN_SIZE);
    put_u16le(out, XC_TRANS_BEGIN);
    put_u64le(out + XITEM_DURABLE_OFF, durable);
    put_u64le(out + 16, uint64_t(begin_time_us));
    put_u16le(out + 24, node);
    put_u64le(out + 32, gtrans_id);
    put_u64le(out + 40, trans_id);
}

void xitem_trans_commit(uint8_t out[XTRANS_COMMIT_SIZE], uint16_t node, uint64_t gtrans_id, uint64_t trans_id,
                        uint64_t durable, uint8_t flags) {
    memset(out, 0, XTRANS_COMMIT_SIZE);
    put_u16le(out, XC_TRANS_COMMIT);
    put_u64le(out + XITEM_DURABLE_OFF, durable);
    put_u16le(out + 16, node);
    out[XCOMMIT_FLAGS_OFF] = flags;
    put_u64le(out + 24, gtrans_id);
    put_u64le(out + 32, trans_id);
}

void xitem_trans_prepare(uint8_t out[XTRANS_COMMIT_SIZE], uint16_t node, uint64_t gtrans_id, uint64_t trans_id,
                         uint64_t durable) {
    // Same 40-byte layout as a commit; only the code differs, so it is overwritten last.
    xitem_trans_commit(out, node, gtrans_id, trans_id, durable);
    put_u16le(out, XC_TRANS_PREPARE);
}

namespace {
// Entries after the 40 bytes, and how many of them (the last ones) are locks.
int prepare_entries(const uint8_t* item, uint16_t len, int* locks) {
    // An item of just 40 bytes has no entries; a trailing part smaller than one entry is dropped
    // by the division.
    const int n = len <= XTRANS_COMMIT_SIZE ? 0 : (len - XTRANS_COMMIT_SIZE) / XPREPARE_COUNT_SIZE;
    // The lock count is capped at n, so the index of the first lock, n - m, never goes negative.
    // With n = 5 and m = 2, entries 0 to 2 are counts and 3 to 4 are locks.
    const int m = item[XCOMMIT_FLAGS_OFF] & XPREPARE_LOCKS ? get_u16le(item + 20) : 0;
    *locks = m < n ? m : n;
    return n;
}
}  // namespace

std::vector<PreparedCount> xitem_prepare_counts(const uint8_t* item, uint16_t len) {
    std::vector<PreparedCount> out;
    int m = 0;
    const int n = prepare_entries(item, len, &m) - m;
    for (int i = 0; i < n; i++) {
        const uint8_t* e = item + XTRANS_COMMIT_SIZE + i * XPREPARE_COUNT_SIZE;
        out.push_back(PreparedCount{get_u32le(e), int32_t(get_u32le(e + 4)), int32_t(get_u32le(e + 8))});
    }
    return out;
}

std::vector<PreparedLock> xitem_prepare_locks(const uint8_t* item, uint16_t len) {
    std::vector<PreparedLock> out;
    int m = 0;
    const int n = prepare_entries(item, len, &m);
    for (int i = n - m; i < n; i++) {
        const uint8_t* e = item + XTRANS_COMMIT_SIZE + i * XPREPARE_COUNT_SIZE;
        out.push_back(PreparedLock{get_u64le(e), int32_t(get_u32le(e + 8))});
    }
    return out;
}

void xitem_group_mark(uint8_t out[XGROUP_MARK_SIZE], uint16_t code, int32_t group_id, int32_t total_len,
                      uint64_t durable) {
    memset(out, 0, XGROUP_MARK_SIZE);
    put_u16le(out, code);
    put_u64le(out + XITEM_DURABLE_OFF, durable);
    put_u32le(out + 16, uint32_t(group_id));
    put_u32le(out + 20, uint32_t(total_len));
}

uint64_t xitem_durable_pos(const uint8_t* item, uint16_t len) {
    uint16_t need;
    switch (get_u16le(item)) {
    case XC_TRANS_BEGIN: need = XTRANS_BEGIN_SIZE; break;
    case XC_TRANS_COMMIT:
    case XC_TRANS_PREPARE: need = XTRANS_COMMIT_SIZE; break;
    case XC_GROUP_BEGIN:
    case XC_GROUP_END: need = XGROUP_MARK_SIZE; break;
    default: return 0;
    }
    // An item too short for its code's layout gives 0, the same answer as a code that carries no
    // durable position.
    return len >= need ? get_u64le(item + XITEM_DURABLE_OFF) : 0;
}

// No length is passed in, so the item must be readable as far as the length fields its table entry
// names. 0 means the code has no size here.
uint16_t xsize_of(const uint8_t* it) {
    uint16_t code = get_u16le(it);
    if (code >= REDO_ITEM_CODES) return 0;
    const RedoItemSize& s = redo_item_sizes[code];
    switch (s.kind) {
    case RS_FIXED: return s.base;
    case RS_U16: return uint16_t(s.base + get_u16le(it + s.off1));
    case RS_U16_U16: return uint16_t(s.base + get_u16le(it + s.off1) + get_u16le(it + s.off2));
    case RS_U32: return uint16_t(s.base + get_u32le(it + s.off1));
    default: return 0;
    }
}

uint16_t get_xsize(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    uint16_t n = xsize_of(it);
    if (n == 0) reg_sys_event("XLOG_REG", "", "", "reg_xgroup not surpport type %d", get_u16le(it));
    return n;
}
