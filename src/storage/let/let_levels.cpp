// let_levels.cpp: the rebuild of a let's upper levels above its leaf chain, for every kind
// whose pages differ only in their rows: each new block goes to the copies and, logged, to
// the redo log as a block copy.
#include "core/base/memctx.h"
#include "storage/let/let.h"
#include "storage/store/replica_sync.h"
#include "txn/redo/redo_writer.h"

using namespace bt;

namespace {

// A full (or the last) target of a rebuilt level: to the copies, to the log, released.
void finish_target(Store* s, Buffer* t, int blk, bool logged) {
    if (!is_tmp(s)) sync_block_data(s, short(blk), t->block, logged);
    if (logged && !is_tmp(s)) {
        uint64_t xp = xlog_reg_copy_blk(s->STORE_NO, int16_t(blk), t->block);
        buff_changed(t, xp);
    }
    unlock_buff(t, 1, true);
}

Buffer* level_block(Store* s, int blk, int level, const LevelOps& ops) {
    Buffer* t = latch(s, blk, BUF_LATCH_X, true);
    blk_format(t->block, level == 0 ? ops.head_type : ops.branch_type, s->ENCRY_ID, s->LSN, true);
    return t;
}

int take_block(Store* s) {
    if (s->HOT_BLK_NO + 1 >= chunk_blocks()) raise_blk(s, s->HOT_BLK_NO + 1);
    int blk = ++s->HOT_BLK_NO;
    save_store_ctl(s, !is_tmp(s), false);
    return blk;
}

}  // namespace

void bt::rebuild_levels(Store* s, int n, int level_bytes, bool logged, const LevelOps& ops) {
    int B = blk_bytes(), reserve = B / 10;
    int src_first = 1;
    for (int level = 0; level < 100; level++) {
        xlog_wait_barrier();
        bool into_root = level_bytes + reserve < B - BLK_HEADER_SIZE;
        int tgt_blk = into_root ? 0 : take_block(s);
        int first_tgt = tgt_blk;
        Buffer* t = level_block(s, tgt_blk, level, ops);
        int next_bytes = 0, visited = 0;
        for (int src = src_first; src >= 1;) {
            if (src >= chunk_blocks() || ++visited > chunk_blocks()) raise_blk(s, src);
            Buffer* sb = ops.latch_page(s, src, BUF_LATCH_X);
            int sep_len;
            if (blk_slot_count(sb->block) < 1) raise_blk(s, src);
            uint8_t* sep;
            try {
                sep = ops.separator_of(s, sb, src, level == 0, n, sep_len);
            } catch (...) {
                unlock_buff(sb, 1, true);
                throw;
            }
            int next = blk_next(sb->block);
            unlock_buff(sb, 1, true);
            if (sep_len + reserve + 4 >= blk_free(t->block) && blk_slot_count(t->block) > 0) {
                int nb = take_block(s);
                blk_set_next(t->block, nb);
                next_bytes += slot_len(blk_slot(t->block, 0)) + 4;
                finish_target(s, t, tgt_blk, logged);
                tgt_blk = nb;
                t = level_block(s, tgt_blk, level, ops);
            }
            blk_insert_tup(t->block, sep, short(sep_len));
            mc_free(sep);
            src = next;
        }
        if (blk_slot_count(t->block) > 0) next_bytes += slot_len(blk_slot(t->block, 0)) + 4;
        finish_target(s, t, tgt_blk, logged);
        if (first_tgt == 0) break;
        src_first = first_tgt;
        level_bytes = next_bytes;
    }
    store_next_lsn(s);
    s->ROOT_BLK_NO = 0;
    sync_store_ctl(s);
    save_store_ctl(s, true, false);
}
