// ftlet_load.cpp: filling a new full-text let with ready tuples in order, as a let split
// and the receiving side of a bulk build do: the leaf chain from block 1, then the branch
// levels over it. The let is nobody else's while it is filled.
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/fulltext/ftlet_int.h"
#include "storage/store/replica_sync.h"

using namespace ft;

namespace {

// A filled leaf: to the copies and the log as a whole block, released.
void finish_leaf(Store* s, Buffer* b, int blk) {
    if (!is_tmp(s)) {
        sync_block_data(s, short(blk), b->block, true);
        uint64_t xp = xlog_reg_copy_blk(s->STORE_NO, int16_t(blk), b->block);
        buff_changed(b, xp);
    }
    unlock_buff(b, 1, true);
}

}  // namespace

void FtLetWriter::begin(Store* st) {
    s = st;
    s->ROOT_BLK_NO = -1;
    s->HOT_BLK_NO = 0;
    s->flags_b &= uint8_t(~STO_STORE_FULL);
    cur = nullptr;
    blk = 0;
    size = 0;
    tuples = 0;
}

void FtLetWriter::add(const uint8_t* t, int len) {
    int B = blk_bytes();
    if (len < 2 || len < ftl_len(t) || len + 4 > (B - BLK_HEADER_SIZE) / 2)
        om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
    // leaves are filled to three quarters, so that later inserts find room
    if (cur && len + 4 > blk_free(cur->block) - B / 4) {
        int next = blk + 1;
        if (next >= chunk_blocks() - 1) om_raise(ERR_LVL_ERROR, ERR_DISK_SPACE);
        blk_set_next(cur->block, next);
        finish_leaf(s, cur, blk);
        cur = nullptr;
    }
    if (!cur) {
        blk = s->HOT_BLK_NO + 1;
        if (blk >= chunk_blocks() - 1) om_raise(ERR_LVL_ERROR, ERR_DISK_SPACE);
        s->HOT_BLK_NO = int16_t(blk);
        cur = bt::latch(s, blk, BUF_LATCH_X, true);
        blk_format(cur->block, BLK_FT_LEAF, s->ENCRY_ID, store_next_lsn(s), true);
        // the first branch level takes one entry per leaf: its first word and 16 bytes
        size += ftl_word_len(t) + 16;
    }
    blk_insert_tup(cur->block, const_cast<uint8_t*>(t), short(len));
    tuples++;
}

void FtLetWriter::finish() {
    if (!cur) {
        // a let always holds a tuple: the empty-word one when nothing came
        uint8_t empty[FT_EMPTY_TUPLE] = {};
        add(empty, FT_EMPTY_TUPLE);
    }
    blk_set_next(cur->block, -1);
    finish_leaf(s, cur, blk);
    cur = nullptr;
    save_store_ctl(s, !is_tmp(s), false);
    ftlet_rebuild_nlblks(s, size, !is_tmp(s));
}

FtLetWriter::~FtLetWriter() {
    if (cur) unlock_buff(cur, 1, true);
}
