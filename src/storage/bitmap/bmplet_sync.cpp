// bmplet_sync.cpp: the replica-sync senders of bitmap lets and the copy-side appliers. A
// sender writes its fields in the wire order of format_messages.md for every other copy
// of the let's global store (through the transport); a copy in state 2 repeats the
// change on its own blocks with its own change numbers and redo items. Payload lengths
// are checked before use.
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/bitmap/bmplet_int.h"
#include "txn/lock/lock.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_writer.h"

using namespace bmp;

void (*sync_bmplet_capture)(int code, const Store* s, const uint8_t* payload, int len) = nullptr;

namespace {

// The frame of every bitmap sender: nothing is built for a let without copies (unless a
// test captures).
struct Out : bt::LetSyncOut {
    Out(Store* s, int code) : LetSyncOut(s, code, sync_bmplet_capture) {}
};

using Dec = bt::SyncDec;

using bt::copy_change;
using bt::copy_store;

const bt::LetCopyOps copy_ops = {latch_page, page_ok, xlog_reg_bmplet_insert, item_split1, item_split2, put_item,
                                 true,       1};

void copy_bit(uint32_t sto_no, int16_t block, int16_t slot, int bit, bool on) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    Buffer* b = latch_page(s, block, BUF_LATCH_X);
    uint64_t lsn = copy_change(s, b);
    if (!is_tmp(s)) {
        uint8_t it[XBMP_BIT_SIZE];
        item_bit(it, on ? XC_BMP_SET_BIT : XC_BMP_CLR_BIT, lsn, s->STORE_NO, block, slot, bit);
        buff_changed(b, put_item(it, XBMP_BIT_SIZE));
    }
    // a slot the block does not have changes nothing (the change number is still taken)
    if (pg_type(b->block) == BLK_BMP_LEAF) page_bit(b, slot, bit, on);
    unlock_buff(b, 1, true);
}

}  // namespace

void sync_bmplet_init(Store* s) {
    Out o(s, SYNC_BMPLET_INIT);
    if (o.on()) o.end();
}

void sync_bmplet_insert(Store* s, short block, short slot, const void* row, int length) {
    bt::let_sync_row(s, SYNC_BMPLET_INSERT, sync_bmplet_capture, block, slot, row, length);
}

void sync_bmplet_split_insert(Store* s, const VStack* path, short block, short slot, const void* row, int length,
                              int n) {
    Out o(s, SYNC_BMPLET_SPLIT_INSERT);
    if (!o.on()) return;
    o.split_row(path, block, slot, row, length);
    o.i16(n);  // 16 bits here, 32 in the B-tree message
    o.end();
}

// The int arguments of the split first step and the bits travel as their low 16 bits.
void sync_bmplet_split1(Store* s, short block, short next, int kept) {
    bt::let_sync_i16x3(s, SYNC_BMPLET_SPLIT1, sync_bmplet_capture, block, next, kept);
}

void sync_bmplet_split2(Store* s, short block, Block* page) {
    bt::let_sync_page(s, SYNC_BMPLET_SPLIT2, sync_bmplet_capture, block, page);
}

void sync_bmplet_set_bit(Store* s, short block, short slot, int bit) {
    bt::let_sync_i16x3(s, SYNC_BMPLET_SET_BIT, sync_bmplet_capture, block, slot, bit);
}
void sync_bmplet_clr_bit(Store* s, short block, short slot, int bit) {
    bt::let_sync_i16x3(s, SYNC_BMPLET_CLR_BIT, sync_bmplet_capture, block, slot, bit);
}

void on_sync_bmplet_init(uint32_t sto_no) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    bmplet_init_root_page(s, true, false);
}

void on_sync_bmplet_insert(uint32_t sto_no, int16_t block, int16_t slot, BmpLRow* entry, int length) {
    bt::copy_insert(sto_no, block, slot, entry->bytes, length, copy_ops);
}

void on_sync_bmplet_split_insert(uint32_t sto_no, VStack& path, int16_t block, int16_t slot, BmpLRow* row, int, int n) {
    bt::CopySplitLeaf c(sto_no, block, copy_ops);
    if (c.leaf()) bmp_split_insert(c.store(), path, block, slot, c.leaf(), row, n);
}

void on_sync_bmplet_split1(uint32_t sto_no, int16_t block, int16_t new_block, int16_t kept) {
    bt::copy_split1(sto_no, block, new_block, kept, copy_ops);
}

void on_sync_bmplet_split2(uint32_t sto_no, int16_t block, void* head, int head_length, void* slots, int slot_length) {
    bt::copy_split2(sto_no, block, head, head_length, slots, slot_length, copy_ops);
}

void on_sync_bmplet_set_bit(uint32_t sto_no, int16_t block, int16_t slot, int bit) {
    copy_bit(sto_no, block, slot, bit, true);
}
void on_sync_bmplet_clr_bit(uint32_t sto_no, int16_t block, int16_t slot, int bit) {
    copy_bit(sto_no, block, slot, bit, false);
}

void on_sync_bmplet_msg(int code, uint32_t sto_no, const uint8_t* payload, int len) {
    Dec d{payload, len};
    // an entry as it travels: u16 length and the bytes, whose own header must agree
    auto entry = [&](int& l) {
        l = d.u16();
        if (l < BMPL_HEAD || l > BMP_MAX_IROW) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        const uint8_t* row = d.bytes(l);
        if (abs(get_i16(row + 16)) != l) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        return reinterpret_cast<BmpLRow*>(const_cast<uint8_t*>(row));
    };
    switch (code) {
    case SYNC_BMPLET_INIT: on_sync_bmplet_init(sto_no); return;
    case SYNC_BMPLET_INSERT: {
        int blk = d.i16(), slot = d.i16(), l;
        BmpLRow* e = entry(l);
        on_sync_bmplet_insert(sto_no, int16_t(blk), int16_t(slot), e, l);
        return;
    }
    case SYNC_BMPLET_SPLIT_INSERT: {
        VStack path;
        d.path(path);
        int blk = d.i16(), slot = d.i16(), l;
        BmpLRow* e = entry(l);
        int n = d.i16();
        if (n < 0 || n > 255) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        on_sync_bmplet_split_insert(sto_no, path, int16_t(blk), int16_t(slot), e, l, n);
        return;
    }
    case SYNC_BMPLET_SPLIT1: bt::copy_split1_msg(sto_no, d, copy_ops); return;
    case SYNC_BMPLET_SPLIT2: bt::copy_split2_msg(sto_no, d, copy_ops); return;
    case SYNC_BMPLET_SET_BIT:
    case SYNC_BMPLET_CLR_BIT: {
        int blk = d.i16(), slot = d.i16(), bit = d.i16();
        if (bit < 0 || bit > 63) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        if (code == SYNC_BMPLET_SET_BIT) on_sync_bmplet_set_bit(sto_no, int16_t(blk), int16_t(slot), bit);
        else on_sync_bmplet_clr_bit(sto_no, int16_t(blk), int16_t(slot), bit);
        return;
    }
    default: om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);  // not a bitmap code
    }
}
