// redo_record.cpp: putting items into the log (single, the thread's redo cache, groups,
// commits) and reading records back. Every record gets its check word under x_reg_lock,
// when its position is known, cached records included (txn README I1).
#include "txn/redo/redo_record.h"

#include <string.h>

#include <algorithm>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "core/byte_order.h"
#include "txn/redo/redo_int.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"

void (*xlog_rtrans_commited)(TransCtl* ctl) = nullptr;

namespace {

// Check words of the framed records of cache[0, n) put at pos: each cached record holds
// its CRC in the check word until its position is known.
void stamp_cached(uint8_t* cache, uint32_t n, uint64_t pos) {
    for (uint32_t o = 0; o + REDO_FRAME_BYTES <= n;) {
        uint16_t l = get_u16le(cache + o);
        uint8_t* w = cache + o + 2 + XITEM_CHECK_OFF;
        put_u32le(w, xitem_check(pos + o, get_u32le(w)));
        o += l + REDO_FRAME_BYTES;
    }
}

void cache_append(Thd* t, const uint8_t* item, uint16_t len, uint32_t crc) {
    // The callers keep F + L within REDO_CACHE_LIMIT, so the framed record fits.
    SV_ASSERT(t->x_cache_len + len + REDO_FRAME_BYTES <= int(sizeof t->x_cache));
    uint8_t* p = t->x_cache + t->x_cache_len;
    put_u16le(p, len);
    memcpy(p + 2, item, len);
    put_u32le(p + 2 + XITEM_CHECK_OFF, crc);
    put_u16le(p + 2 + len, len);
    t->x_cache_len = uint16_t(t->x_cache_len + len + REDO_FRAME_BYTES);
}

// Puts one framed item at the put position (under x_reg_lock, room already checked).
uint64_t put_item_locked(uint8_t* item, uint16_t len, uint32_t crc) {
    SV_ASSERT(len >= XITEM_HEAD_SIZE);  // the check word lies inside the item (README I1)
    uint64_t pos = xlog.put_pos.load(std::memory_order_relaxed);
    put_u32le(item + XITEM_CHECK_OFF, xitem_check(pos, crc));
    uint8_t l2[2];
    put_u16le(l2, len);
    put_xdata0(pos, l2, 2);
    put_xdata0(pos + 2, item, len);
    put_xdata0(pos + 2 + len, l2, 2);
    return pos;
}

void check_len(uint16_t len) {
    // An item always carries its header; a shorter record could not be read back.
    if (len < XITEM_HEAD_SIZE) om_raise2(ERR_LVL_SYSEX, ERR_BAD_PARAMETER);
}

void require_open() {
    if (xlog.failed.load()) xlog_raise_failed();
    if (xlog.closed.load(std::memory_order_acquire)) {
        om_raise(ERR_LVL_SYSEX, ERR_IO_FAILED, "redo log closed");
        throw_ex(ERR_LVL_SYSEX, ERR_IO_FAILED);  // om_raise does not return at level 7
    }
}

}  // namespace

void (*test_redo_item_hook)(const uint8_t* item, int len) = nullptr;

uint64_t reg_redo_item(void* item_v, uint16_t len) {
    uint8_t* item = static_cast<uint8_t*>(item_v);
    check_len(len);
    if (test_redo_item_hook) test_redo_item_hook(item, len);
    if (g_data_persistence == 2) {
        xlog.put_pos.fetch_add(len + REDO_FRAME_BYTES);
        return 0;
    }
    require_open();
    Thd* t = _curr_thd;
    uint32_t crc = xitem_crc(item, len);
    uint32_t f = t ? t->x_cache_len : 0;
    if (t && g_cache_undo_wrt != 0 && t->undo_writing && f + len <= REDO_CACHE_LIMIT) {
        if (g_cache_undo_wrt == 2) return 0;
        put_u32le(item + XITEM_CHECK_OFF, 0);
        cache_append(t, item, len, crc);
        return 0;
    }
    MutexGuard g(&xlog.x_reg_lock);
    if (f > 0 && f + len <= REDO_CACHE_LIMIT) {
        cache_append(t, item, len, crc);
        uint32_t n = t->x_cache_len;
        try {
            xlog_wait_room(n);
        } catch (...) {
            // The item was not put: it must not land later with the cached records.
            t->x_cache_len = uint16_t(f);
            throw;
        }
        uint64_t put = xlog.put_pos.load(std::memory_order_relaxed);
        stamp_cached(t->x_cache, n, put);
        uint64_t pos = put + f;
        put_u32le(item + XITEM_CHECK_OFF, get_u32le(t->x_cache + f + 2 + XITEM_CHECK_OFF));
        put_xdata0(put, t->x_cache, n);
        t->x_cache_len = 0;
        xlog.put_pos.store(put + n, std::memory_order_release);
        return pos;
    }
    xlog_wait_room(f + len + REDO_FRAME_BYTES);
    if (f > 0) {
        uint64_t put = xlog.put_pos.load(std::memory_order_relaxed);
        stamp_cached(t->x_cache, f, put);
        put_xdata0(put, t->x_cache, f);
        t->x_cache_len = 0;
        xlog.put_pos.store(put + f, std::memory_order_release);
    }
    uint64_t pos = put_item_locked(item, len, crc);
    xlog.put_pos.store(pos + len + REDO_FRAME_BYTES, std::memory_order_release);
    return pos;
}

uint64_t xlog_put_cache() {
    if (g_data_persistence == 2) return 0;
    Thd* t = _curr_thd;
    uint32_t f = t ? t->x_cache_len : 0;
    if (f == 0) {
        uint64_t put = xlog.put_pos.load(std::memory_order_acquire);
        return put ? put - 1 : 0;
    }
    require_open();
    MutexGuard g(&xlog.x_reg_lock);
    xlog_wait_room(f);
    uint64_t put = xlog.put_pos.load(std::memory_order_relaxed);
    stamp_cached(t->x_cache, f, put);
    put_xdata0(put, t->x_cache, f);
    t->x_cache_len = 0;
    xlog.put_pos.store(put + f, std::memory_order_release);
    return put + f - 1;
}

uint64_t reg_xgroup(List* list) {
    int n = length(list);
    XGroupItem* items = static_cast<XGroupItem*>(mc_alloc(curr_mem(), sizeof(XGroupItem) * size_t(n > 0 ? n : 1)));
    int i = 0;
    foreach (c, list) {
        items[i].item = lfirst(c);
        items[i].length = get_xsize(items[i].item);
        if (items[i].length == 0) {
            mc_free(items);
            om_raise2(ERR_LVL_SYSEX, ERR_BAD_PARAMETER);
        }
        i++;
    }
    uint64_t r;
    try {
        r = reg_xgroup_items(items, n);
    } catch (...) {
        mc_free(items);
        throw;
    }
    mc_free(items);
    return r;
}

uint64_t reg_xgroup_items(XGroupItem* items, int n) {
    if (!(xlog.flags.load() & XFLAG_RUNNING)) {
        // Never opened yet (nothing is logged then), or closed: a put is refused, as
        // every other put is (nothing is logged at all with "data_persistence" 2).
        if (xlog.closed.load(std::memory_order_acquire) && g_data_persistence != 2) require_open();
        return 0;
    }
    if (g_data_persistence == 2) {
        xlog.put_pos.fetch_add(XGROUP_MARK_SIZE + REDO_FRAME_BYTES);
        return 0;
    }
    require_open();
    uint32_t total = 0;
    for (int i = 0; i < n; i++) {
        check_len(items[i].length);
        total += items[i].length + REDO_FRAME_BYTES;
    }
    uint32_t* crcs = static_cast<uint32_t*>(mc_alloc(curr_mem(), sizeof(uint32_t) * size_t(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) crcs[i] = xitem_crc(static_cast<uint8_t*>(items[i].item), items[i].length);
    uint64_t begin;
    {
        MutexGuard g(&xlog.x_reg_lock);
        try {
            xlog_wait_room(total + 2 * (XGROUP_MARK_SIZE + REDO_FRAME_BYTES));
        } catch (...) {
            mc_free(crcs);
            throw;
        }
        int32_t id = ++xlog.grp_id_gen;
        uint8_t mark[XGROUP_MARK_SIZE];
        xitem_group_mark(mark, XC_GROUP_BEGIN, id, int32_t(total), xlog.wrt_pos.load());
        begin = put_item_locked(mark, XGROUP_MARK_SIZE, xitem_crc(mark, XGROUP_MARK_SIZE));
        // Each step releases the bytes copied so far: the writer may take them before the
        // group ends, and its acquire of the put position must see them whole.
        uint64_t pos = begin + XGROUP_MARK_SIZE + REDO_FRAME_BYTES;
        xlog.put_pos.store(pos, std::memory_order_release);
        for (int i = 0; i < n; i++) {
            put_item_locked(static_cast<uint8_t*>(items[i].item), items[i].length, crcs[i]);
            pos += items[i].length + REDO_FRAME_BYTES;
            xlog.put_pos.store(pos, std::memory_order_release);
        }
        xitem_group_mark(mark, XC_GROUP_END, id, int32_t(total), xlog.wrt_pos.load());
        put_item_locked(mark, XGROUP_MARK_SIZE, xitem_crc(mark, XGROUP_MARK_SIZE));
        xlog.put_pos.store(pos + XGROUP_MARK_SIZE + REDO_FRAME_BYTES, std::memory_order_release);
    }
    mc_free(crcs);
    xlog_wake_writer();
    return begin;
}

namespace {

// Puts a commit item (len bytes: a prepare mark carries its counts after the 40);
// returns its position. With wait, returns once it is durable.
uint64_t put_commit(uint8_t* item, bool wait, uint16_t len = XTRANS_COMMIT_SIZE) {
    if (g_data_persistence == 2) {
        xlog.put_pos.fetch_add(len + REDO_FRAME_BYTES);
        return 0;
    }
    require_open();
    uint64_t pos;
    {
        MutexGuard g(&xlog.x_reg_lock);
        xlog_wait_room(len + REDO_FRAME_BYTES);
        pos = put_item_locked(item, len, xitem_crc(item, len));
        xlog.put_pos.store(pos + len + REDO_FRAME_BYTES, std::memory_order_release);
    }
    if (wait) xlog_wait_durable(pos + len + REDO_FRAME_BYTES - 1, 10);
    else xlog_wake_writer();
    return pos;
}

// A prepare mark with its counts, then its locks, after the 40 bytes (at most as many as
// an item holds).
std::vector<uint8_t> prepare_mark(uint16_t node, uint64_t gtrans_id, uint64_t trans_id,
                                  const std::vector<PreparedCount>& counts, const std::vector<PreparedLock>& locks) {
    const size_t n = std::min(counts.size(), size_t(XPREPARE_MAX_COUNTS));
    const size_t m = std::min(locks.size(), size_t(XPREPARE_MAX_COUNTS) - n);
    if (m < locks.size())
        reg_sys_trace("TRANS", "prepare mark of trans %lu carries %zu of its %zu locks", (unsigned long)trans_id, m,
                      locks.size());
    std::vector<uint8_t> item(XTRANS_COMMIT_SIZE + (n + m) * XPREPARE_COUNT_SIZE, 0);
    xitem_trans_prepare(item.data(), node, gtrans_id, trans_id, xlog.wrt_pos.load());
    for (size_t i = 0; i < n; i++) {
        uint8_t* e = item.data() + XTRANS_COMMIT_SIZE + i * XPREPARE_COUNT_SIZE;
        put_u32le(e, counts[i].store);
        put_u32le(e + 4, uint32_t(counts[i].ins));
        put_u32le(e + 8, uint32_t(counts[i].del));
    }
    if (m) {
        item[XCOMMIT_FLAGS_OFF] |= XPREPARE_LOCKS;
        put_u16le(item.data() + 20, uint16_t(m));
    }
    for (size_t i = 0; i < m; i++) {
        uint8_t* e = item.data() + XTRANS_COMMIT_SIZE + (n + i) * XPREPARE_COUNT_SIZE;
        put_u64le(e, locks[i].id);
        put_u32le(e + 8, uint32_t(locks[i].mode));
    }
    return item;
}

}  // namespace

uint64_t xlog_reg_commit(uint16_t node, uint64_t gtrans_id, uint64_t trans_id, bool wait, uint8_t flags) {
    uint8_t item[XTRANS_COMMIT_SIZE];
    xitem_trans_commit(item, node, gtrans_id, trans_id, xlog.wrt_pos.load(), flags);
    return put_commit(item, wait);
}

uint64_t xlog_reg_trans_commit(TransCtl* ctl, bool wait) {
    uint8_t item[XTRANS_COMMIT_SIZE];
    xitem_trans_commit(item, ctl->root_nid, ctl->root_trans_id, ctl->trans_id, xlog.wrt_pos.load(), ctl->commit_flags);
    return put_commit(item, wait);
}

void xlog_reg_rtrans_prepare(TransCtl* ctl, const std::vector<PreparedCount>& counts,
                             const std::vector<PreparedLock>& locks) {
    std::vector<uint8_t> item = prepare_mark(ctl->root_nid, ctl->root_trans_id, ctl->trans_id, counts, locks);
    // The part's items may still wait in the thread's redo cache: they go in first.
    (void)xlog_put_cache();
    (void)put_commit(item.data(), true, uint16_t(item.size()));
}

void xlog_reg_prepare_copy(uint16_t node, uint64_t gtrans_id, uint64_t trans_id,
                           const std::vector<PreparedCount>& counts, const std::vector<PreparedLock>& locks) {
    std::vector<uint8_t> item = prepare_mark(node, gtrans_id, trans_id, counts, locks);
    (void)put_commit(item.data(), false, uint16_t(item.size()));
}

uint64_t xlog_reg_commit_group(TransCtl* ctl, XGroupItem* items, int n, bool wait) {
    return xlog_reg_commit_group(ctl->root_nid, ctl->root_trans_id, ctl->trans_id, ctl->commit_flags, items, n, wait);
}

uint64_t xlog_reg_commit_group(uint16_t node, uint64_t gtrans_id, uint64_t trans_id, uint8_t flags,
                               XGroupItem* items, int n, bool wait) {
    if (n == 0) {
        uint64_t pos = xlog_reg_commit(node, gtrans_id, trans_id, wait, flags);
        return pos ? pos + XTRANS_COMMIT_SIZE + REDO_FRAME_BYTES : 0;
    }
    if (g_data_persistence != 2) require_open();  // a commit is never dropped silently
    uint8_t commit[XTRANS_COMMIT_SIZE];
    xitem_trans_commit(commit, node, gtrans_id, trans_id, xlog.wrt_pos.load(), flags);
    XGroupItem* all = static_cast<XGroupItem*>(mc_alloc(curr_mem(), sizeof(XGroupItem) * size_t(n + 1)));
    uint64_t end = 2 * (XGROUP_MARK_SIZE + REDO_FRAME_BYTES);
    for (int i = 0; i < n; i++) {
        all[i] = items[i];
        end += items[i].length + REDO_FRAME_BYTES;
    }
    all[n] = XGroupItem{commit, uint16_t(XTRANS_COMMIT_SIZE)};
    end += XTRANS_COMMIT_SIZE + REDO_FRAME_BYTES;
    uint64_t begin;
    try {
        begin = reg_xgroup_items(all, n + 1);
    } catch (...) {
        mc_free(all);
        throw;
    }
    mc_free(all);
    if (!begin) return 0;
    if (wait) xlog_wait_durable(begin + end - 1, 10);
    else xlog_wake_writer();
    return begin + end;
}

uint64_t xlog_reg_rtrans_commit(TransCtl* ctl, bool queue) {
    if (queue && !xlog_rtrans_commited) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    uint8_t item[XTRANS_COMMIT_SIZE];
    xitem_trans_commit(item, ctl->root_nid, ctl->root_trans_id, ctl->trans_id, xlog.wrt_pos.load(),
                       ctl->commit_flags);
    uint64_t pos = put_commit(item, false);
    if (queue) xlog_queue_commit(ctl);
    return pos;
}

// --- reading

void read_xbytes(int direction, uint32_t n, uint64_t* pos, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t p = direction > 0 ? *pos : *pos - n;
    uint64_t q = p;
    uint32_t left = n;
    while (left > 0) {
        XBuff* b = pin_xbuff(q >> XBUFF_SHIFT);
        uint32_t off = uint32_t(q & (XBUFF_SIZE - 1));
        uint32_t k = XBUFF_SIZE - off < left ? XBUFF_SIZE - off : left;
        memcpy(out, b->data + off, k);
        unpin_xbuff(b);
        out += k;
        q += k;
        left -= k;
    }
    *pos = direction > 0 ? *pos + n : p;
}

namespace {

// Reads one record into a new block of curr_mem() laid out as u16 L, 2 bytes, item, and
// returns it with *start = the record's position; null at the end of the valid log.
uint8_t* read_record(int direction, uint64_t* pos, bool verify) {
    uint8_t l2[2];
    uint64_t p = *pos;
    if (direction > 0) {
        read_xbytes(1, 2, &p, l2);
    } else {
        if (p < 2) return nullptr;
        read_xbytes(-1, 2, &p, l2);
    }
    uint16_t len = get_u16le(l2);
    if (len < XITEM_HEAD_SIZE) return nullptr;
    uint64_t start = direction > 0 ? *pos : *pos - len - REDO_FRAME_BYTES;
    if (direction <= 0 && *pos < uint64_t(len) + REDO_FRAME_BYTES) return nullptr;
    uint8_t* blk = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(len) + 8));
    // The whole record in frame order at blk + 2 (blk[0, 2) then takes L).
    uint64_t q = start;
    read_xbytes(1, len + REDO_FRAME_BYTES, &q, blk + 2);
    const uint8_t* item;
    uint16_t l;
    XFrameStatus st = xframe_decode(blk + 2, size_t(len) + REDO_FRAME_BYTES, start, verify, &item, &l);
    if (st != XF_OK || l != len) {
        mc_free(blk);
        return nullptr;
    }
    put_u16le(blk, len);
    put_u16le(blk + 2, 0);
    // blk[2..3] held the leading length; the item starts at blk + 4.
    *pos = direction > 0 ? start + len + REDO_FRAME_BYTES : start;
    return blk;
}

}  // namespace

void* read_xdata(int direction, uint64_t* pos) { return read_record(direction, pos, direction != 0); }

uint64_t xlog_scan_end(uint64_t from) {
    uint64_t pos = from;
    for (;;) {
        uint8_t* blk = read_record(1, &pos, true);
        if (!blk) return pos;
        mc_free(blk);
    }
}

void* read_x(int direction, uint64_t* pos) {
    uint8_t* blk = read_record(direction, pos, direction != 0);
    if (!blk) return nullptr;
    uint16_t len = get_u16le(blk);
    memmove(blk, blk + 4, len);
    return blk;
}
