// ftlet_sync.cpp: the replica-sync senders of full-text lets and the copy-side appliers.
// A sender writes its fields in the wire order of format_messages.md for every other
// copy of the let's global store (through the transport); a copy in state 2 repeats the
// change on its own blocks with its own change numbers and redo items. Payload lengths
// are checked before use.
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "storage/fulltext/ftlet_int.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_writer.h"

using namespace ft;

void (*sync_ftlet_capture)(int code, const Store* s, const uint8_t* payload, int len) = nullptr;

namespace {

// The frame of every full-text sender: nothing is built for a let without copies (unless
// a test captures).
struct Out : bt::LetSyncOut {
    Out(Store* s, int code) : LetSyncOut(s, code, sync_ftlet_capture) {}
};

using Dec = bt::SyncDec;

using bt::copy_change;
using bt::copy_store;

const bt::LetCopyOps copy_ops = {latch_page, page_ok, xlog_reg_ft_insert_row, item_split1, item_split2, put_item,
                                 true,       2};

// Codes 35 and 36: the item index and the count travel as their low 16 bits.
void send_item(int code, Store* s, short block, short slot, int item, int64_t pos, int count) {
    Out o(s, code);
    if (!o.on()) return;
    o.i16(block);
    o.i16(slot);
    o.i16(item);
    o.u64(uint64_t(pos));
    o.i16(count);
    o.end();
}

// An item change of a copy: its redo item first, then the tuple (a slot or item the block
// does not have changes nothing; the change number is still taken).
void copy_item(int code, uint32_t sto_no, int16_t block, int16_t slot, int16_t item, int64_t pos, int count) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    Buffer* b = latch_page(s, block, BUF_LATCH_X);
    int at = item;
    int64_t dropped;
    int dcount;
    bool leaf = pg_type(b->block) == BLK_FT_LEAF;
    try {
        if (leaf && code == XFT_APPEND_ITEM) tuple_add_item(b, slot, pos, count, at);
        else if (leaf && code == XFT_INSERT_ITEM) tuple_shift_item(b, slot, pos, count, at, dropped, dcount);
        else if (leaf && code == XFT_DEL_ITEM) tuple_del_item(b, slot, item);
    } catch (...) {
        unlock_buff(b, 1, true);
        throw;
    }
    uint64_t lsn = copy_change(s, b);
    if (!is_tmp(s)) {
        uint8_t it[XFT_ITEM_SIZE];
        if (code == XFT_DEL_ITEM) {
            item_del(it, lsn, s->STORE_NO, block, slot, item);
            buff_changed(b, put_item(it, XFT_DEL_SIZE));
        } else {
            // an append logs the place it used; an insert the major copy's index
            item_pos(it, code, lsn, s->STORE_NO, block, slot, code == XFT_APPEND_ITEM ? at : item, pos, count);
            buff_changed(b, put_item(it, XFT_ITEM_SIZE));
        }
    }
    unlock_buff(b, code == XFT_DEL_ITEM ? 1 : 2, true);
}

}  // namespace

void sync_ftlet_init(Store* s) {
    Out o(s, SYNC_FTLET_INIT);
    if (o.on()) o.end();
}

void sync_ftlet_insert_row(Store* s, short block, short slot, const void* tuple, int length) {
    bt::let_sync_row(s, SYNC_FTLET_INSERT_ROW, sync_ftlet_capture, block, slot, tuple, length);
}

void sync_ftlet_append_item(Store* s, short block, short slot, int item, int64_t pos, int count) {
    send_item(SYNC_FTLET_APPEND_ITEM, s, block, slot, item, pos, count);
}

void sync_ftlet_insert_item(Store* s, short block, short slot, int item, int64_t pos, int count) {
    send_item(SYNC_FTLET_INSERT_ITEM, s, block, slot, item, pos, count);
}

void sync_ftlet_split_insert(Store* s, const VStack* path, short block, short slot, const void* tuple, int length) {
    Out o(s, SYNC_FTLET_SPLIT_INSERT);
    if (!o.on()) return;
    o.split_row(path, block, slot, tuple, length);
    o.end();
}

// The int arguments of the split first step and the item removal travel as their low
// 16 bits.
void sync_ftlet_split1(Store* s, short block, short next, int kept) {
    bt::let_sync_i16x3(s, SYNC_FTLET_SPLIT1, sync_ftlet_capture, block, next, kept);
}

void sync_ftlet_split2(Store* s, short block, Block* page) {
    bt::let_sync_page(s, SYNC_FTLET_SPLIT2, sync_ftlet_capture, block, page);
}

void sync_ftlet_delete_item(Store* s, short block, short slot, int item) {
    bt::let_sync_i16x3(s, SYNC_FTLET_DELETE_ITEM, sync_ftlet_capture, block, slot, item);
}

void on_sync_ftlet_init(uint32_t sto_no) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    uint64_t lsn = store_next_lsn(s);
    uint64_t xpos = 0;
    if (!is_tmp(s)) {
        uint8_t it[XFT_INIT_SIZE] = {};
        bt::item_head(it, XFT_INIT, lsn, s->STORE_NO);
        xpos = put_item(it, XFT_INIT_SIZE);
    }
    init_pages(s, lsn, xpos);
    s->ROOT_BLK_NO = 0;
    s->HOT_BLK_NO = 1;
    save_store_ctl(s, !is_tmp(s), false);
}

void on_sync_ftlet_insert_row(uint32_t sto_no, int16_t block, int16_t slot, const FtLRow* tuple, int length) {
    bt::copy_insert(sto_no, block, slot, tuple->bytes, length, copy_ops);
}

void on_sync_ftlet_append_item(uint32_t sto_no, int16_t block, int16_t slot, int16_t item, int64_t pos, int count) {
    copy_item(XFT_APPEND_ITEM, sto_no, block, slot, item, pos, count);
}

void on_sync_ftlet_insert_item(uint32_t sto_no, int16_t block, int16_t slot, int16_t item, int64_t pos, int count) {
    copy_item(XFT_INSERT_ITEM, sto_no, block, slot, item, pos, count);
}

void on_sync_ftlet_split_insert(uint32_t sto_no, VStack& path, int16_t block, int16_t slot, const FtLRow* tuple, int) {
    bt::CopySplitLeaf c(sto_no, block, copy_ops);
    if (c.leaf()) ft_split_insert(c.store(), path, block, slot, c.leaf(), tuple);
}

void on_sync_ftlet_split1(uint32_t sto_no, int16_t block, int16_t new_block, int16_t kept) {
    bt::copy_split1(sto_no, block, new_block, kept, copy_ops);
}

void on_sync_ftlet_split2(uint32_t sto_no, int16_t block, const void* head, int head_length, const void* slots,
                          int slot_length) {
    bt::copy_split2(sto_no, block, head, head_length, slots, slot_length, copy_ops);
}

void on_sync_ftlet_delete_item(uint32_t sto_no, int16_t block, int16_t slot, int16_t item) {
    copy_item(XFT_DEL_ITEM, sto_no, block, slot, item, 0, 0);
}

void on_sync_ftlet_msg(int code, uint32_t sto_no, const uint8_t* payload, int len) {
    Dec d{payload, len};
    // a word row as it travels: u16 length and the bytes, whose own header must agree
    auto tuple = [&](int& l) {
        l = d.u16();
        if (l < 2 || l > 2 + FT_WORD_MAX + FT_ITEM * FT_MAX_ITEMS) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        const uint8_t* t = d.bytes(l);
        if (ftl_len(t) != l) om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
        return reinterpret_cast<const FtLRow*>(t);
    };
    auto item = [&](bool append) {
        int blk = d.i16(), slot = d.i16(), at = d.i16();
        int64_t pos = int64_t(d.u64());
        int count = d.i16();  // the low 16 bits, widened with their sign
        if (append) on_sync_ftlet_append_item(sto_no, int16_t(blk), int16_t(slot), int16_t(at), pos, count);
        else on_sync_ftlet_insert_item(sto_no, int16_t(blk), int16_t(slot), int16_t(at), pos, count);
    };
    switch (code) {
    case SYNC_FTLET_INIT: on_sync_ftlet_init(sto_no); return;
    case SYNC_FTLET_INSERT_ROW: {
        int blk = d.i16(), slot = d.i16(), l;
        const FtLRow* t = tuple(l);
        on_sync_ftlet_insert_row(sto_no, int16_t(blk), int16_t(slot), t, l);
        return;
    }
    case SYNC_FTLET_APPEND_ITEM: item(true); return;
    case SYNC_FTLET_INSERT_ITEM: item(false); return;
    case SYNC_FTLET_SPLIT_INSERT: {
        VStack path;
        d.path(path);
        int blk = d.i16(), slot = d.i16(), l;
        const FtLRow* t = tuple(l);
        on_sync_ftlet_split_insert(sto_no, path, int16_t(blk), int16_t(slot), t, l);
        return;
    }
    case SYNC_FTLET_SPLIT1: bt::copy_split1_msg(sto_no, d, copy_ops); return;
    case SYNC_FTLET_SPLIT2: bt::copy_split2_msg(sto_no, d, copy_ops); return;
    case SYNC_FTLET_DELETE_ITEM: {
        int blk = d.i16(), slot = d.i16(), at = d.i16();
        on_sync_ftlet_delete_item(sto_no, int16_t(blk), int16_t(slot), int16_t(at));
        return;
    }
    default: om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);  // not a full-text code
    }
}
