// let_copy.cpp: the copy-side appliers every let kind shares (B-tree, bitmap and full-text
// lets): a row insert and a split's two steps repeated on a copy's own blocks with its own
// change numbers and redo items. Lengths from the message are checked before use.
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/let/let.h"
#include "txn/lock/lock.h"

namespace bt {

void copy_insert(uint32_t sto_no, int16_t block, int16_t slot, const void* row, int len, const LetCopyOps& ops) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    Buffer* b = ops.latch_page(s, block, BUF_LATCH_X);
    if (slot < 0 || slot > blk_slot_count(b->block) || len + 4 >= blk_free(b->block)) {
        int fr = blk_free(b->block);
        unlock_buff(b, 1, true);
        if (ops.full_is_row_size) om_raise(ERR_LVL_SYSEX, ERR_ROW_SIZE, len, fr);
        raise_blk(s, block);
    }
    uint64_t lsn = copy_change(s, b);
    if (!is_tmp(s)) buff_changed(b, ops.log_insert(lsn, s->STORE_NO, block, slot, row, len));
    page_insert(b, slot, static_cast<const uint8_t*>(row), len);
    unlock_buff(b, ops.insert_priority, true);
}

void copy_split1(uint32_t sto_no, int16_t block, int16_t new_block, int16_t kept, const LetCopyOps& ops) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    Buffer* b = ops.latch_page(s, block, BUF_LATCH_X);
    if (kept < 0) kept = 0;  // none kept: the page is left empty with its new link
    if (kept > blk_slot_count(b->block) || new_block < 0 || new_block >= chunk_blocks()) {
        unlock_buff(b, 1, true);
        raise_blk(s, block);
    }
    page_cut(s, b, kept, new_block);
    uint64_t lsn = copy_change(s, b);
    if (!is_tmp(s)) {
        int size;
        uint8_t* it = ops.item_split1(lsn, s->STORE_NO, block, new_block, kept, size);
        buff_changed(b, ops.put_item(it, size));
        mc_free(it);
    }
    unlock_buff(b, 2, true);
}

void copy_split2(uint32_t sto_no, int16_t block, const void* head, int head_len, const void* slots, int slots_len,
                 const LetCopyOps& ops) {
    Store* s = copy_store(sto_no);
    if (!s) return;
    int B = blk_bytes();
    if (head_len < BLK_HEADER_SIZE || slots_len < 0 || slots_len % 4 || head_len > B - slots_len || block < 0 ||
        block >= chunk_blocks())
        om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
    Buffer* b = latch(s, block, BUF_LATCH_X, true);
    page_image(s, b, static_cast<const uint8_t*>(head), head_len, static_cast<const uint8_t*>(slots), slots_len);
    if (!ops.page_ok(b->block)) {
        unlock_buff(b, 1, true);
        raise_blk(s, block);
    }
    uint64_t lsn = copy_change(s, b);
    if (!is_tmp(s)) {
        int size;
        uint8_t* it = ops.item_split2(lsn, s->STORE_NO, block, b->block, size);
        buff_changed(b, ops.put_item(it, size));
        mc_free(it);
    }
    // raised before the page is released: a reader that reaches it finds it in range
    if (s->HOT_BLK_NO < block) store_set_hot_blk(s, block);
    unlock_buff(b, 2, true);
    save_store_ctl(s, true, false);
}

CopySplitLeaf::CopySplitLeaf(uint32_t sto_no, int16_t block, const LetCopyOps& ops) : s_(copy_store(sto_no)) {
    if (!s_) return;
    lk_.emplace(s_, LOCK_X);
    if (store_state(s_) != STORE_COPY) return;
    leaf_ = ops.latch_page(s_, block, BUF_LATCH_X);
}

void copy_split1_msg(uint32_t sto_no, SyncDec& d, const LetCopyOps& ops) {
    int blk = d.i16(), nb = d.i16(), kept = d.i16();
    copy_split1(sto_no, int16_t(blk), int16_t(nb), int16_t(kept), ops);
}

void copy_split2_msg(uint32_t sto_no, SyncDec& d, const LetCopyOps& ops) {
    int blk = d.i16(), h, sl;
    const uint8_t *head, *slots;
    d.page(head, h, slots, sl);
    copy_split2(sto_no, int16_t(blk), head, h, slots, sl, ops);
}

}  // namespace bt
