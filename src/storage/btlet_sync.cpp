// btlet_sync.cpp: the replica-sync senders of B-tree lets and the copy-side appliers.
// A sender encodes its arguments and delivers them to every other copy of the let's
// global store (none in singleton mode); a copy in state 2 repeats the change on its own
// blocks with its own change numbers and redo items. Payload lengths are checked against
// the message before use (README "B-tree lets", T6).
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "storage/btlet_int.h"
#include "storage/replica_sync.h"
#include "txn/lock.h"
#include "txn/redo_writer.h"

using namespace bt;

// Null unless something sets it, and then it sees every message that passes through deliver(),
// plus block images and store control records. The init message arrives with a null payload and
// length 0. Some payloads sit in a sender's local array, so a hook must copy the bytes it wants
// after it returns.
void (*sync_btlet_capture)(int code, const Store* s, const uint8_t* payload, int len) = nullptr;

namespace {

// Hands an encoded message to the copies (and to a test's capture).
void deliver(int code, const Store* s, const uint8_t* payload, int len) {
    if (sync_btlet_capture) sync_btlet_capture(code, s, payload, len);
    // Singleton mode: no other copy takes the message (btlet_copy_count is 0).
    (void)btlet_copy_count(s);
}

using Enc = SyncEnc;
using Dec = SyncDec;

}  // namespace

namespace bt {

// Gate for the appliers: only a store in state STORE_COPY comes back. Null for any other state
// makes the applier drop the message silently, while an unknown store number raises an error. The
// log barrier is waited for before the lookup, so the state is read after it.
Store* copy_store(uint32_t sto_no) {
    xlog_wait_barrier();
    Store* s = get_store(sto_no);
    if (!s) {
        om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        return nullptr;
    }
    return store_state(s) == STORE_COPY ? s : nullptr;
}

// Takes the change number from this copy's own store, not from the sender. The caller holds the X
// latch and puts the returned number in its redo item, so block and item agree; replay of an
// in-place item then skips a block already stamped with that number. Temporary stores get no
// stamp.
uint64_t copy_change(Store* s, Buffer* b) {
    uint64_t lsn = store_next_lsn(s);
    if (!is_tmp(s)) blk_set_change_no(b->block, lsn);
    return lsn;
}

}  // namespace bt

void sync_btlet_init(Store* s) { deliver(SYNC_BTLET_INIT, s, nullptr, 0); }

// Block and slot take 2 bytes each and the length 4, so a 100-byte row makes a 108-byte message.
// on_sync_btlet_msg decodes the fields in this same order; change both together.
void sync_btlet_insert(Store* s, short block, short slot, void* row, int length) {
    Enc e(8 + length);
    e.i16(block);
    e.i16(slot);
    e.i32(length);
    e.bytes(row, length);
    deliver(SYNC_BTLET_INSERT, s, e.p, e.at);
}

// The depth counts path cells, not levels, and the receiver accepts only an even one. The size
// given to the encoder is an upper bound: with depth 2 and a 100-byte row it reserves 128 bytes
// and writes 124, and e.at is the length delivered.
void sync_btlet_split_insert(Store* s, VStack* path, short block, short slot, void* row, int length, int n) {
    Enc e(4 + 4 * path->depth + 12 + length + 4);
    e.i32(path->depth);
    for (int i = 0; i < path->depth; i++) e.i32(path->cells[i]);
    e.i16(block);
    e.i16(slot);
    e.i32(length);
    e.bytes(row, length);
    e.i32(n);
    deliver(SYNC_BTLET_SPLIT_INSERT, s, e.p, e.at);
}

// The row itself is not sent. The copy finds it by block and slot alone, which works only while
// its slots are numbered as the sender's are.
void sync_btlet_delete(Store* s, short block, short slot) {
    Enc e(4);
    e.i16(block);
    e.i16(slot);
    deliver(SYNC_BTLET_DELETE, s, e.p, e.at);
}

void sync_btlet_format(Store* s, int n) {
    Enc e(4);
    e.i32(n);
    deliver(SYNC_BTLET_FORMAT, s, e.p, e.at);
}

// The captured layout differs from the sent one: the sent message has a 16-bit image length
// between the flag and the image, the captured payload goes straight from flag to image.
void sync_block_data(Store* s, short block, void* image, bool logged) {
    if (sync_btlet_capture) {
        Enc e(3 + blk_bytes());
        e.i16(block);
        uint8_t l = logged ? 1 : 0;
        e.bytes(&l, 1);
        e.bytes(image, blk_bytes());
        sync_btlet_capture(SYNC_BLOCK_DATA, s, e.p, e.at);
    }
    SyncOut* o = sync_send_ops->begin(s, SYNC_BLOCK_DATA, 0);
    if (!o) return;
    sync_put_u16(o, uint16_t(block));
    sync_put_u8(o, logged ? 1 : 0);
    sync_put_u16(o, uint16_t(blk_bytes()));
    sync_put_raw(o, image, blk_bytes());
    sync_send_ops->end(o);
}

// A capture hook gets the whole encoded store record, but the message sent carries just the root
// and hot blocks, the two row counters and the LSN.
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
    Store* s = copy_store(sto_no);
    if (!s) return;
    Buffer* b = latch_page(s, block, BUF_LATCH_X);
    // A slot equal to the slot count is allowed and appends. Besides the row, 4 bytes must fit for
    // its slot entry, and the comparison is strict: a 100-byte row is refused at 104 free bytes
    // and accepted at 105.
    if (slot < 0 || slot > blk_slot_count(b->block) || length + 4 >= blk_free(b->block)) {
        unlock_buff(b, 1, false);
        raise_blk(s, block);
    }
    uint64_t lsn = copy_change(s, b);
    if (!is_tmp(s)) keep_xpos(b, xlog_reg_btlet_insert(lsn, s->STORE_NO, block, slot, row->bytes, length));
    page_insert(b, slot, row->bytes, length);
    unlock_buff(b, 1, false);
}

void on_sync_btlet_split_insert(uint32_t sto_no, VStack& path, int16_t block, int16_t pos, BtLRow* row, int n) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    StoreLock lk(s, LOCK_X);
    // The state is tested again because it may have changed while this call waited for the store
    // lock.
    if (store_state(s) != STORE_COPY) return;
    Buffer* leaf = latch_page(s, block, BUF_LATCH_X);
    // The leaf goes in latched and is not unlocked here; its release is left to
    // btlet_split_insert.
    btlet_split_insert(s, path, block, pos, leaf, row, n);
}

void on_sync_btlet_delete(uint32_t sto_no, int16_t block, int16_t slot) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    Buffer* b = latch_page(s, block, BUF_LATCH_X);
    // Unlike an insert, the slot must already exist: with 5 slots, 0 to 4 pass. A slot already
    // marked deleted or of zero length is refused too, so a repeated delete raises an error.
    if (slot < 0 || slot >= blk_slot_count(b->block) || (blk_slot(b->block, slot) & SLOT_DELETED) ||
        slot_len(blk_slot(b->block, slot)) == 0) {
        unlock_buff(b, 1, false);
        om_raise(ERR_LVL_SYSEX, E_17);
    }
    row_at(s, block, b->block, slot, true);
    uint64_t lsn = copy_change(s, b);
    if (!is_tmp(s)) {
        uint8_t it[XBT_DEL_SIZE];
        item_head(it, 45, lsn, s->STORE_NO);
        // Offsets 20 and 22 are where redo_btlet_del reads the block and slot.
        put_i16(it + 20, block);
        put_i16(it + 22, slot);
        keep_xpos(b, put_item(it, XBT_DEL_SIZE));
    }
    page_delete(b, slot);
    unlock_buff(b, 1, false);
}

void on_sync_btlet_split1(uint32_t sto_no, int16_t block, int16_t new_block, int16_t kept) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    Buffer* b = latch_page(s, block, BUF_LATCH_X);
    // Keeping 0 slots or all of them is valid, so the upper test is > and not >=.
    if (kept < 0 || kept > blk_slot_count(b->block) || new_block < 0 || new_block >= chunk_blocks()) {
        unlock_buff(b, 1, false);
        raise_blk(s, block);
    }
    page_cut(s, b, kept, new_block);
    uint64_t lsn = copy_change(s, b);
    if (!is_tmp(s)) {
        int size;
        uint8_t* it = item_split1(lsn, s->STORE_NO, block, new_block, kept, size);
        keep_xpos(b, put_item(it, size));
        mc_free(it);
    }
    unlock_buff(b, 2, false);
}

void on_sync_btlet_split2(uint32_t sto_no, int16_t block, void* data, int data_length, void* slots, int slots_length) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    int B = blk_bytes();
    // The sign of slots_length is tested first, and the subtraction avoids overflowing a sum of
    // two message values. With 8192-byte blocks and 40 bytes of slots, the data may take up to
    // 8152.
    if (data_length < BLK_HEADER_SIZE || slots_length < 0 || slots_length % 4 || data_length > B - slots_length ||
        block < 0 || block >= chunk_blocks())
        om_raise(ERR_LVL_SYSEX, E_17);
    Buffer* b = latch(s, block, BUF_LATCH_X, true);
    page_image(s, b, static_cast<uint8_t*>(data), data_length, static_cast<uint8_t*>(slots), slots_length);
    if (!page_ok(b->block)) {
        unlock_buff(b, 1, false);
        raise_blk(s, block);
    }
    // Stamping must follow page_image, because the image includes the block header and would
    // overwrite the number. It also precedes item_split2, which builds its item from the block.
    uint64_t lsn = copy_change(s, b);
    if (!is_tmp(s)) {
        int size;
        uint8_t* it = item_split2(lsn, s->STORE_NO, block, b->block, size);
        keep_xpos(b, put_item(it, size));
        mc_free(it);
    }
    unlock_buff(b, 2, false);
    // The hot block only moves up, and it is set before the control record is saved so that the
    // save includes it.
    if (s->HOT_BLK_NO < block) s->HOT_BLK_NO = block;
    save_store_ctl(s, true, false);
}

void on_sync_btlet_msg(int code, uint32_t sto_no, const uint8_t* payload, int len) {
    Dec d{payload, len};
    switch (code) {
    case SYNC_BTLET_INIT: on_sync_btlet_init(sto_no); return;
    case SYNC_BTLET_INSERT: {
        int blk = d.i16(), slot = d.i16(), l = d.i32();
        if (l < BTL_HEAD + 2 || l > blk_bytes()) om_raise(ERR_LVL_SYSEX, E_17);
        const uint8_t* row = d.bytes(l);
        // The row holds its own length at byte 8, possibly negated, so both 100 and -100 match a
        // message length of 100.
        if (abs(get_i16(row + 8)) != l) om_raise(ERR_LVL_SYSEX, E_17);
        on_sync_btlet_insert(sto_no, int16_t(blk), int16_t(slot), reinterpret_cast<BtLRow*>(const_cast<uint8_t*>(row)),
                             l);
        return;
    }
    case SYNC_BTLET_SPLIT_INSERT: {
        VStack path;
        path.depth = d.i32();
        // Checked before the loop, which would otherwise write past the fixed cell array.
        if (path.depth < 0 || path.depth > VSTACK_CELLS || path.depth % 2) om_raise(ERR_LVL_SYSEX, E_17);
        for (int i = 0; i < path.depth; i++) path.cells[i] = d.i32();
        int blk = d.i16(), slot = d.i16(), l = d.i32();
        if (l < BTL_HEAD + 2 || l > blk_bytes()) om_raise(ERR_LVL_SYSEX, E_17);
        const uint8_t* row = d.bytes(l);
        int n = d.i32();
        if (n < 0 || n > 255 || abs(get_i16(row + 8)) != l) om_raise(ERR_LVL_SYSEX, E_17);
        on_sync_btlet_split_insert(sto_no, path, int16_t(blk), int16_t(slot),
                                   reinterpret_cast<BtLRow*>(const_cast<uint8_t*>(row)), n);
        return;
    }
    case SYNC_BTLET_SPLIT1: {
        int blk = d.i16(), nb = d.i16(), kept = d.i16();
        on_sync_btlet_split1(sto_no, int16_t(blk), int16_t(nb), int16_t(kept));
        return;
    }
    case SYNC_BTLET_SPLIT2: {
        int blk = d.i16(), dl = d.i32(), sl = d.i32();
        const uint8_t* data = d.bytes(dl);
        const uint8_t* slots = d.bytes(sl);
        on_sync_btlet_split2(sto_no, int16_t(blk), const_cast<uint8_t*>(data), dl, const_cast<uint8_t*>(slots), sl);
        return;
    }
    case SYNC_BTLET_DELETE: {
        int blk = d.i16(), slot = d.i16();
        on_sync_btlet_delete(sto_no, int16_t(blk), int16_t(slot));
        return;
    }
    default: return;  // not a B-tree message: the sync dispatcher routes it elsewhere
    }
}
