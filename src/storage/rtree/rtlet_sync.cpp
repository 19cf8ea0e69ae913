// rtlet_sync.cpp: the replica-sync senders of R-tree lets and the copy-side appliers. A
// sender writes its fields in the wire order of format_messages.md with the change
// number the major copy used; a copy in state 2 repeats the change under its store lock
// in X, stamping its blocks and writing its redo items with that same number (its own
// change number is not advanced here). Payload lengths are checked before use.
#include <optional>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/rtree/rtlet_int.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_writer.h"

using namespace rt;

void (*sync_rtlet_capture)(int code, const Store* s, const uint8_t* payload, int len) = nullptr;

namespace {

// The frame of every R-tree sender: nothing is built for a let without copies (unless a
// test captures).
struct Out : bt::LetSyncOut {
    Out(Store* s, int code) : LetSyncOut(s, code, sync_rtlet_capture) {}
    // An entry or a rectangle travels behind its u16 length, always 40 or 32.
    void entry(const RtLRow* row) {
        uint8_t r[RTL_SIZE];
        put_lrow(r, *row);
        u16(RTL_SIZE);
        raw(r, RTL_SIZE);
    }
    void rect(const Rect* rect) {
        uint8_t r[RT_RECT_SIZE];
        put_rect(r, *rect);
        u16(RT_RECT_SIZE);
        raw(r, RT_RECT_SIZE);
    }
};

using Dec = bt::SyncDec;

// The copy's store under X, or null (nothing to do) when it is not a copy in state 2.
struct CopyFrame {
    Store* s = nullptr;
    std::optional<bt::StoreLock> lk;
    explicit CopyFrame(uint32_t sto_no) {
        xlog_wait_barrier();
        Store* st = get_store(sto_no);
        if (!st) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        lk.emplace(st, LOCK_X);
        if (store_state(st) == STORE_COPY) s = st;
    }
};

}  // namespace

void sync_rt_init(Store* s, int16_t block, const RtLRow* row, uint64_t cn) {
    Out o(s, SYNC_RT_INIT);
    if (!o.on()) return;
    o.i16(block);
    o.entry(row);
    o.u64(cn);
    o.end();
}

void sync_rt_insert(Store* s, int16_t block, int16_t entry, const RtLRow* row, uint64_t cn) {
    Out o(s, SYNC_RT_INSERT);
    if (!o.on()) return;
    o.i16(block);
    o.i16(entry);
    o.entry(row);
    o.u64(cn);
    o.end();
}

void sync_rt_set_bound(Store* s, int16_t block, int16_t entry, const Rect* rect, uint64_t cn) {
    Out o(s, SYNC_RT_SET_BOUND);
    if (!o.on()) return;
    o.i16(block);
    o.i16(entry);
    o.rect(rect);
    o.u64(cn);
    o.end();
}

void sync_rt_split(Store* s, const VStack* path, int16_t leaf, const RtLRow* row, uint64_t cn) {
    Out o(s, SYNC_RT_SPLIT);
    if (!o.on()) return;
    o.path(path);
    o.i16(leaf);
    o.entry(row);
    o.u64(cn);
    o.end();
}

void sync_rt_delete(Store* s, int16_t block, int16_t entry, uint64_t cn) {
    Out o(s, SYNC_RT_DELETE);
    if (!o.on()) return;
    o.i16(block);
    o.i16(entry);
    o.u64(cn);
    o.end();
}

void on_sync_rt_init(uint32_t sto_no, int16_t block, RtLRow* entry, uint64_t cn) {
    CopyFrame f(sto_no);
    Store* s = f.s;
    if (!s) return;
    if (block < 0 || block >= chunk_blocks()) raise_blk(s, block);
    make_first_leaf(s, block, *entry, cn, true);
    s->ROOT_BLK_NO = block;
    s->HOT_BLK_NO = block;
    save_store_ctl(s, !is_tmp(s), false);
}

void on_sync_rt_insert(uint32_t sto_no, int16_t block, int16_t, RtLRow* entry, uint64_t cn) {
    CopyFrame f(sto_no);
    Store* s = f.s;
    if (!s) return;
    Buffer* b = latch_rt(s, block, BUF_LATCH_X);
    if (!is_leaf(b->block) || blk_free(b->block) < RTL_SIZE) {
        unlock_buff(b, 1, true);
        raise_blk(s, block);
    }
    leaf_append(s, b, block, *entry, cn);
    unlock_buff(b, 1, true);
}

void on_sync_rt_set_bound(uint32_t sto_no, int16_t block, int16_t entry_no, Rect* rect, uint64_t cn) {
    CopyFrame f(sto_no);
    Store* s = f.s;
    if (!s) return;
    Buffer* b = latch_rt(s, block, BUF_LATCH_X);
    if (is_leaf(b->block) || entry_no < 0 || entry_no >= count_of(b->block)) {
        unlock_buff(b, 1, true);
        raise_blk(s, block);
    }
    bound_widen(s, b, block, entry_no, *rect, cn, nullptr);
    unlock_buff(b, 1, true);
}

void on_sync_rt_split(uint32_t sto_no, VStack* path, int16_t leaf, RtLRow* row, uint64_t cn) {
    CopyFrame f(sto_no);
    Store* s = f.s;
    if (!s) return;
    Buffer* b = latch_rt(s, leaf, BUF_LATCH_X);
    rtree_split(s, leaf, b, path, row, cn);
}

void on_sync_rt_delete(uint32_t sto_no, int16_t block, int16_t entry_no, uint64_t cn) {
    CopyFrame f(sto_no);
    Store* s = f.s;
    if (!s) return;
    Buffer* b = latch_rt(s, block, BUF_LATCH_X);
    int n = count_of(b->block);
    if (!is_leaf(b->block) || entry_no < 0 || entry_no >= n) {
        unlock_buff(b, 1, true);
        raise_blk(s, block);
    }
    if (!is_tmp(s)) {
        blk_set_change_no(b->block, cn);
        uint8_t it[XRT_DEL_SIZE];
        item_del(it, cn, s->STORE_NO, block, entry_no);
        buff_changed(b, put_item(it, XRT_DEL_SIZE));
    }
    remove_entry(b, entry_no);
    unlock_buff(b, 1, true);
}

void on_sync_rtlet_msg(int code, uint32_t sto_no, const uint8_t* payload, int len) {
    Dec d{payload, len};
    // the entry and the rectangle travel behind their lengths, which must be 40 and 32
    auto lrow = [&] {
        if (d.u16() != RTL_SIZE) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        return get_lrow(d.bytes(RTL_SIZE));
    };
    auto rect = [&] {
        if (d.u16() != RT_RECT_SIZE) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        return get_rect(d.bytes(RT_RECT_SIZE));
    };
    switch (code) {
    case SYNC_RT_INIT: {
        int blk = d.i16();
        RtLRow r = lrow();
        on_sync_rt_init(sto_no, int16_t(blk), &r, d.u64());
        return;
    }
    case SYNC_RT_INSERT: {
        int blk = d.i16(), k = d.i16();
        RtLRow r = lrow();
        on_sync_rt_insert(sto_no, int16_t(blk), int16_t(k), &r, d.u64());
        return;
    }
    case SYNC_RT_SET_BOUND: {
        int blk = d.i16(), k = d.i16();
        Rect r = rect();
        on_sync_rt_set_bound(sto_no, int16_t(blk), int16_t(k), &r, d.u64());
        return;
    }
    case SYNC_RT_SPLIT: {
        VStack path;
        d.path(path);
        int blk = d.i16();
        RtLRow r = lrow();
        on_sync_rt_split(sto_no, &path, int16_t(blk), &r, d.u64());
        return;
    }
    case SYNC_RT_DELETE: {
        int blk = d.i16(), k = d.i16();
        on_sync_rt_delete(sto_no, int16_t(blk), int16_t(k), d.u64());
        return;
    }
    default: om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);  // not an R-tree code
    }
}
