// rtlet_sync.cpp: the replica-sync senders of R-tree lets and the copy-side appliers. A
// sender encodes its arguments with the change number the major copy used; a copy in
// state 2 repeats the change under its store lock in X, stamping its blocks and writing
// its redo items with that same number (its own change number is not advanced here).
// Payload lengths are checked before use.
#include <optional>

#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "storage/rtree/rtlet_int.h"
#include "txn/lock.h"
#include "txn/redo_writer.h"

using namespace rt;

void (*sync_rtlet_capture)(int code, const Store* s, const uint8_t* payload, int len) = nullptr;

namespace {

void deliver(int code, const Store* s, const uint8_t* payload, int len) {
    if (sync_rtlet_capture) sync_rtlet_capture(code, s, payload, len);
    // Singleton mode: a let has no other copy to take the message.
    (void)bt::btlet_copy_count(s);
}

using Enc = bt::SyncEnc;
using Dec = bt::SyncDec;

void enc_u64(Enc& e, uint64_t v) {
    put_u64le(e.p + e.at, v);
    e.at += 8;
}
uint64_t dec_u64(Dec& d) { return get_u64le(d.bytes(8)); }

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
    Enc e(2 + RTL_SIZE + 8);
    e.i16(block);
    uint8_t r[RTL_SIZE];
    put_lrow(r, *row);
    e.bytes(r, RTL_SIZE);
    enc_u64(e, cn);
    deliver(SYNC_RT_INIT, s, e.p, e.at);
}

void sync_rt_insert(Store* s, int16_t block, int16_t entry, const RtLRow* row, uint64_t cn) {
    Enc e(4 + RTL_SIZE + 8);
    e.i16(block);
    e.i16(entry);
    uint8_t r[RTL_SIZE];
    put_lrow(r, *row);
    e.bytes(r, RTL_SIZE);
    enc_u64(e, cn);
    deliver(SYNC_RT_INSERT, s, e.p, e.at);
}

void sync_rt_set_bound(Store* s, int16_t block, int16_t entry, const Rect* rect, uint64_t cn) {
    Enc e(4 + 32 + 8);
    e.i16(block);
    e.i16(entry);
    uint8_t r[32];
    put_rect(r, *rect);
    e.bytes(r, 32);
    enc_u64(e, cn);
    deliver(SYNC_RT_SET_BOUND, s, e.p, e.at);
}

void sync_rt_split(Store* s, const VStack* path, int16_t leaf, const RtLRow* row, uint64_t cn) {
    Enc e(4 + 4 * path->depth + 2 + RTL_SIZE + 8);
    e.i32(path->depth);
    for (int i = 0; i < path->depth; i++) e.i32(path->cells[i]);
    e.i16(leaf);
    uint8_t r[RTL_SIZE];
    put_lrow(r, *row);
    e.bytes(r, RTL_SIZE);
    enc_u64(e, cn);
    deliver(SYNC_RT_SPLIT, s, e.p, e.at);
}

void sync_rt_delete(Store* s, int16_t block, int16_t entry, uint64_t cn) {
    Enc e(4 + 8);
    e.i16(block);
    e.i16(entry);
    enc_u64(e, cn);
    deliver(SYNC_RT_DELETE, s, e.p, e.at);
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
        unlock_buff(b, 1, false);
        raise_blk(s, block);
    }
    leaf_append(s, b, block, *entry, cn);
    unlock_buff(b, 1, false);
}

void on_sync_rt_set_bound(uint32_t sto_no, int16_t block, int16_t entry_no, Rect* rect, uint64_t cn) {
    CopyFrame f(sto_no);
    Store* s = f.s;
    if (!s) return;
    Buffer* b = latch_rt(s, block, BUF_LATCH_X);
    if (is_leaf(b->block) || entry_no < 0 || entry_no >= count_of(b->block)) {
        unlock_buff(b, 1, false);
        raise_blk(s, block);
    }
    bound_widen(s, b, block, entry_no, *rect, cn, nullptr);
    unlock_buff(b, 1, false);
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
        unlock_buff(b, 1, false);
        raise_blk(s, block);
    }
    if (!is_tmp(s)) {
        blk_set_change_no(b->block, cn);
        uint8_t it[XRT_DEL_SIZE];
        item_del(it, cn, s->STORE_NO, block, entry_no);
        bt::keep_xpos(b, put_item(it, XRT_DEL_SIZE));
    }
    remove_entry(b, entry_no);
    unlock_buff(b, 1, false);
}

void on_sync_rtlet_msg(int code, uint32_t sto_no, const uint8_t* payload, int len) {
    Dec d{payload, len};
    auto lrow = [&] { return get_lrow(d.bytes(RTL_SIZE)); };
    switch (code) {
    case SYNC_RT_INIT: {
        int blk = d.i16();
        RtLRow r = lrow();
        on_sync_rt_init(sto_no, int16_t(blk), &r, dec_u64(d));
        return;
    }
    case SYNC_RT_INSERT: {
        int blk = d.i16(), k = d.i16();
        RtLRow r = lrow();
        on_sync_rt_insert(sto_no, int16_t(blk), int16_t(k), &r, dec_u64(d));
        return;
    }
    case SYNC_RT_SET_BOUND: {
        int blk = d.i16(), k = d.i16();
        Rect r = get_rect(d.bytes(32));
        on_sync_rt_set_bound(sto_no, int16_t(blk), int16_t(k), &r, dec_u64(d));
        return;
    }
    case SYNC_RT_SPLIT: {
        VStack path;
        path.depth = d.i32();
        if (path.depth < 0 || path.depth > VSTACK_CELLS || path.depth % 2) om_raise(ERR_LVL_SYSEX, E_17);
        for (int i = 0; i < path.depth; i++) path.cells[i] = d.i32();
        int blk = d.i16();
        RtLRow r = lrow();
        on_sync_rt_split(sto_no, &path, int16_t(blk), &r, dec_u64(d));
        return;
    }
    case SYNC_RT_DELETE: {
        int blk = d.i16(), k = d.i16();
        on_sync_rt_delete(sto_no, int16_t(blk), int16_t(k), dec_u64(d));
        return;
    }
    default: return;  // not an R-tree message: the sync dispatcher routes it elsewhere
    }
}
