// let_sync.cpp: the replica-sync message writer and reader every let kind shares, and the
// copy-side frame of their appliers. A sender writes its fields in the wire order of
// format_messages.md; payload lengths are checked against the message before use
// (storage/btree/DESIGN-btlet.md "B-tree lets", T6).
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/block/block.h"
#include "storage/let/let.h"
#include "storage/store/replica_sync.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_writer.h"

namespace bt {

// Serialises store changes into sync messages and decodes a cell path on the receiving side.
// LetSyncOut feeds two sinks, an optional capture buffer and the transport handle opened by its
// constructor; the scalar writers go through fixed, variable-length data through raw. The let_sync
// functions build one whole message each, and the order of their calls is the wire layout. end
// must come last, as it hands over the captured bytes and closes the transport message.
Store* copy_store(uint32_t sto_no) {
    xlog_wait_barrier();
    Store* s = get_store(sto_no);
    if (!s) {
        om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        return nullptr;
    }
    // A store in another state gives null without an error, unlike an unknown number, which
    // raises.
    return store_state(s) == STORE_COPY ? s : nullptr;
}

uint64_t copy_change(Store* s, Buffer* b) {
    uint64_t lsn = store_next_lsn(s);
    // A temporary store still uses up a number, but its block is not stamped.
    if (!is_tmp(s)) blk_set_change_no(b->block, lsn);
    return lsn;
}

LetSyncOut::LetSyncOut(Store* s, int code, LetSyncCapture capture) : s_(s), code_(code), capture_(capture) {
    o_ = sync_send_ops->begin(s, code, 0);
}

void LetSyncOut::fixed(const void* p, int n) {
    if (capture_) cap_.insert(cap_.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    if (o_) sync_send_ops->put(o_, p, n);
}

void LetSyncOut::i16(int v) {
    uint8_t b[2];
    put_i16(b, v);
    fixed(b, 2);
}

void LetSyncOut::i32(int v) {
    uint8_t b[4];
    put_u32le(b, uint32_t(v));
    fixed(b, 4);
}

void LetSyncOut::u64(uint64_t v) {
    uint8_t b[8];
    put_u64le(b, v);
    fixed(b, 8);
}

void LetSyncOut::raw(const void* p, int n) {
    // An empty payload adds nothing; its length field, written beforehand, already tells the
    // reader so.
    if (n <= 0) return;
    if (capture_) cap_.insert(cap_.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    if (o_) sync_send_ops->put_raw(o_, p, n);
}

// Sends the cell count, the byte length, then the cells: depth 4 gives 4, 16 and 16 bytes.
void LetSyncOut::path(const VStack* v) {
    int c = v->depth;
    i32(c);
    u16(4 * c);
    uint8_t cells[4 * VSTACK_CELLS];
    for (int i = 0; i < c; i++) put_u32le(cells + 4 * i, uint32_t(v->cells[i]));
    raw(cells, 4 * c);
}

void LetSyncOut::page(const Block* b) {
    int k = blk_slot_count(b);
    // Leaves out the free gap: with 8192-byte blocks, 10 slots and 1000 free bytes, sl is 40 and h
    // is 7152.
    int sl = 4 * k, h = blk_bytes() - sl - blk_free(b);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b);
    u16(h);
    raw(p, h);
    u16(sl);
    raw(p + blk_bytes() - sl, sl);
}

void LetSyncOut::end() {
    if (capture_) capture_(code_, s_, cap_.data(), int(cap_.size()));
    if (o_) sync_send_ops->end(o_);
    o_ = nullptr;
}

void let_sync_i16x3(Store* s, int code, LetSyncCapture capture, int a, int b, int c) {
    LetSyncOut o(s, code, capture);
    if (!o.on()) return;
    o.i16(a);
    o.i16(b);
    o.i16(c);
    o.end();
}

void let_sync_page(Store* s, int code, LetSyncCapture capture, short block, const Block* page) {
    LetSyncOut o(s, code, capture);
    if (!o.on()) return;
    o.i16(block);
    o.page(page);
    o.end();
}

void let_sync_row(Store* s, int code, LetSyncCapture capture, short block, short slot, const void* row, int len) {
    LetSyncOut o(s, code, capture);
    if (!o.on()) return;
    o.i16(block);
    o.i16(slot);
    o.u16(len);
    o.raw(row, len);
    o.end();
}

void SyncDec::path(VStack& v) {
    memset(&v, 0, sizeof v);
    // Declarators initialise left to right, so the count is read before the length, as sent.
    int c = i32(), n = u16();
    // Bounds c before the loop fills v.cells.
    if (c < 0 || c > VSTACK_CELLS || c % 2 || n != 4 * c) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
    const uint8_t* p = bytes(n);
    for (int i = 0; i < c; i++) v.cells[i] = int32_t(get_u32le(p + 4 * i));
    v.depth = c;
}

}  // namespace bt
