// btlet_sync.cpp: the replica-sync senders of B-tree lets and the copy-side appliers,
// with the message writer and reader every let kind shares. A sender writes its fields
// in the wire order of format_messages.md to the transport, which posts them to every
// other copy of the let's global store; a copy in state 2 repeats the change on its own
// blocks with its own change numbers and redo items. Payload lengths are checked against
// the message before use (DESIGN-btlet.md "B-tree lets", T6).
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/block/block.h"
#include "storage/btree/btlet_int.h"
#include "storage/store/replica_sync.h"
#include "txn/lock/lock.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_writer.h"

using namespace bt;
using Dec = SyncDec;

void (*sync_btlet_capture)(int code, const Store* s, const uint8_t* payload, int len) = nullptr;

namespace {

// The frame of every B-tree sender: nothing is built for a let without copies (unless a
// test captures).
struct Out : LetSyncOut {
    Out(Store* s, int code) : LetSyncOut(s, code, sync_btlet_capture) {}
};


const LetCopyOps copy_ops = {latch_page, page_ok, xlog_reg_btlet_insert, item_split1, item_split2, put_item, false, 1};

}  // namespace

void sync_btlet_init(Store* s) {
    Out o(s, SYNC_BTLET_INIT);
    if (o.on()) o.end();
}

void sync_btlet_convert_format(Store* s, int n) {
    Out o(s, SYNC_BTLET_FORMAT);
    if (!o.on()) return;
    o.i32(n);
    o.end();
}

void sync_btlet_insert(Store* s, short block, short slot, void* row, int length) {
    let_sync_row(s, SYNC_BTLET_INSERT, sync_btlet_capture, block, slot, row, length);
}

void sync_btlet_split_insert(Store* s, VStack* path, short block, short slot, void* row, int length, int n) {
    Out o(s, SYNC_BTLET_SPLIT_INSERT);
    if (!o.on()) return;
    o.split_row(path, block, slot, row, length);
    o.i32(n);
    o.end();
}

void sync_btlet_split1(Store* s, short block, short next, short kept) {
    let_sync_i16x3(s, SYNC_BTLET_SPLIT1, sync_btlet_capture, block, next, kept);
}

void sync_btlet_split2(Store* s, short block, Block* page) {
    let_sync_page(s, SYNC_BTLET_SPLIT2, sync_btlet_capture, block, page);
}

void sync_btlet_delete(Store* s, short block, short slot) {
    Out o(s, SYNC_BTLET_DELETE);
    if (!o.on()) return;
    o.i16(block);
    o.i16(slot);
    o.end();
}

void sync_block_data(Store* s, short block, void* image, bool logged) {
    if (sync_btlet_capture) {
        std::vector<uint8_t> e(size_t(3 + blk_bytes()));
        put_i16(e.data(), block);
        e[2] = logged ? 1 : 0;
        memcpy(e.data() + 3, image, size_t(blk_bytes()));
        sync_btlet_capture(SYNC_BLOCK_DATA, s, e.data(), int(e.size()));
    }
    SyncOut* o = sync_send_ops->begin(s, SYNC_BLOCK_DATA, 0);
    if (!o) return;
    sync_put_u16(o, uint16_t(block));
    sync_put_u8(o, logged ? 1 : 0);
    sync_put_u16(o, uint16_t(blk_bytes()));
    sync_put_raw(o, image, blk_bytes());
    sync_send_ops->end(o);
}

void sync_store_ctl(Store* s) {
    if (sync_btlet_capture) {
        uint8_t rec[STORE_REC_SIZE];
        store_encode(s, rec);
        sync_btlet_capture(SYNC_STORE_CTL, s, rec, STORE_REC_SIZE);
    }
    SyncOut* o = sync_send_ops->begin(s, SYNC_STORE_CTL, 0);
    if (!o) return;
    sync_put_u16(o, uint16_t(s->ROOT_BLK_NO));
    sync_put_u16(o, uint16_t(s->HOT_BLK_NO));
    sync_put_u32(o, uint32_t(s->ROW_NUM));
    sync_put_u32(o, uint32_t(s->DEL_NUM));
    sync_put_u64(o, s->LSN);
    sync_send_ops->end(o);
}

void on_sync_btlet_init(uint32_t sto_no) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    btlet_init_root_page(s, true, false);
}

void on_sync_btlet_insert(uint32_t sto_no, int16_t block, int16_t slot, BtLRow* row, int length) {
    copy_insert(sto_no, block, slot, row->bytes, length, copy_ops);
}

void on_sync_btlet_split_insert(uint32_t sto_no, VStack& path, int16_t block, int16_t pos, BtLRow* row, int n) {
    CopySplitLeaf c(sto_no, block, copy_ops);
    if (c.leaf()) btlet_split_insert(c.store(), path, block, pos, c.leaf(), row, n);
}

void on_sync_btlet_delete(uint32_t sto_no, int16_t block, int16_t slot) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    Buffer* b = latch_page(s, block, BUF_LATCH_X);
    if (slot < 0 || slot >= blk_slot_count(b->block) || (blk_slot(b->block, slot) & SLOT_DELETED) ||
        slot_len(blk_slot(b->block, slot)) == 0) {
        unlock_buff(b, 1, true);
        om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
    }
    row_at(s, block, b->block, slot, true);
    uint64_t lsn = copy_change(s, b);
    if (!is_tmp(s)) {
        uint8_t it[XBT_DEL_SIZE];
        item_head(it, XC_BTLET_DEL, lsn, s->STORE_NO);
        put_i16(it + 20, block);
        put_i16(it + 22, slot);
        buff_changed(b, put_item(it, XBT_DEL_SIZE));
    }
    page_delete(b, slot);
    unlock_buff(b, 1, true);
}

void on_sync_btlet_split1(uint32_t sto_no, int16_t block, int16_t new_block, int16_t kept) {
    copy_split1(sto_no, block, new_block, kept, copy_ops);
}

void on_sync_btlet_split2(uint32_t sto_no, int16_t block, void* data, int data_length, void* slots, int slots_length) {
    copy_split2(sto_no, block, data, data_length, slots, slots_length, copy_ops);
}

void on_sync_btlet_msg(int code, uint32_t sto_no, const uint8_t* payload, int len) {
    Dec d{payload, len};
    // a row as it travels: u16 length and the bytes, whose own header must agree
    auto row_in = [&]() {
        int l = d.u16();
        if (l < BTL_HEAD + 2 || l > blk_bytes()) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        const uint8_t* row = d.bytes(l);
        if (abs(get_i16(row + 8)) != l) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        return std::make_pair(reinterpret_cast<BtLRow*>(const_cast<uint8_t*>(row)), l);
    };
    switch (code) {
    case SYNC_BTLET_INIT: on_sync_btlet_init(sto_no); return;
    case SYNC_BTLET_FORMAT: {
        int n = d.i32();
        if (n < 0 || n > 255) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        // the conversion rewrites the part whatever its state; nothing is sent on
        Store* s = get_store(sto_no);
        if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        convert_btlet_format(s, n, false);
        return;
    }
    case SYNC_BTLET_INSERT: {
        int blk = d.i16(), slot = d.i16();
        auto [row, l] = row_in();
        on_sync_btlet_insert(sto_no, int16_t(blk), int16_t(slot), row, l);
        return;
    }
    case SYNC_BTLET_SPLIT_INSERT: {
        VStack path;
        d.path(path);
        int blk = d.i16(), slot = d.i16();
        auto [row, l] = row_in();
        (void)l;
        int n = d.i32();
        if (n < 0 || n > 255) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        on_sync_btlet_split_insert(sto_no, path, int16_t(blk), int16_t(slot), row, n);
        return;
    }
    case SYNC_BTLET_SPLIT1: copy_split1_msg(sto_no, d, copy_ops); return;
    case SYNC_BTLET_SPLIT2: copy_split2_msg(sto_no, d, copy_ops); return;
    case SYNC_BTLET_DELETE: {
        int blk = d.i16(), slot = d.i16();
        on_sync_btlet_delete(sto_no, int16_t(blk), int16_t(slot));
        return;
    }
    default: om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);  // not a B-tree code
    }
}
