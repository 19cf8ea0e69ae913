// rtidx_split.cpp: R-tree let splits. The group master runs the shared split driver
// (let/let_split.cpp: locks, new copies, retries, chain link, the notice); the holder
// of the let's major copy divides the let's leaf blocks by the rectangles near the root and moves
// each group, block by block, into blocks 0.. of a part's major copy, whose upper levels
// are then built over them.
#include <string.h>

#include <vector>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/gstore/gstore.h"
#include "storage/let/idxlet_clu.h"
#include "storage/store/replica_sync.h"
#include "storage/rtree/rtidx.h"
#include "storage/let/let_notice.h"
#include "storage/rtree/rtlet_int.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"

using namespace rt;

namespace {

// Copies the listed leaf blocks of src, in order, into blocks 0 .. n - 1 of the part's
// major copy and builds the part's upper levels. Every copied block takes a change
// number of the receiving store, so that the in-place redo items of later inserts,
// which apply only to a block not newer than themselves, are replayed onto it.
void fill_part(Store* src, const GStore& part, const int16_t* blocks, int n) {
    int m = gsto_major_slot(part);
    if (m < 0 || part.NODE_ID[m] == 0) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    if (part.NODE_ID[m] != my_node_id) {
        // the major copy on another node is filled there from a block stream: each leaf's
        // entries, in order (an empty leaf carries nothing and is left out)
        LetStream* st = idxlet_clu_ops->stream_open(LET_STREAM_RT, part.NODE_ID[m], part.STORE_NO[m], 0, true);
        try {
            for (int i = 0; i < n; i++) {
                Buffer* sb = latch_rt(src, blocks[i], BUF_LATCH_S);
                try {
                    if (!is_leaf(sb->block)) raise_blk(src, blocks[i]);
                    int c = blk_slot_count(sb->block);
                    if (c > 0)
                        idxlet_clu_ops->stream_put(st, reinterpret_cast<const uint8_t*>(sb->block) + BLK_HEADER_SIZE,
                                                   c * RTL_SIZE);
                } catch (...) {
                    unlock_buff(sb, 1, true);
                    throw;
                }
                unlock_buff(sb, 1, true);
            }
        } catch (...) {
            idxlet_clu_ops->stream_abort(st);
            throw;
        }
        idxlet_clu_ops->stream_end(st);
        return;
    }
    Store* d = get_store(part.STORE_NO[m]);
    if (!d) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    if (n > chunk_blocks()) raise_blk(d, n);
    bt::StoreLock lk(d, LOCK_X);
    bool logged = !is_tmp(d);
    for (int i = 0; i < n; i++) {
        Buffer* sb = latch_rt(src, blocks[i], BUF_LATCH_S);
        if (!is_leaf(sb->block)) {
            unlock_buff(sb, 1, true);
            raise_blk(src, blocks[i]);
        }
        Buffer* db;
        try {
            db = bt::latch(d, i, BUF_LATCH_X, true);
        } catch (...) {
            unlock_buff(sb, 1, true);
            throw;
        }
        memcpy(db->block, sb->block, size_t(blk_bytes()));
        unlock_buff(sb, 1, true);
        blk_set_change_no(db->block, logged ? store_next_lsn(d) : 0);
        if (logged) {
            sync_block_data(d, short(i), db->block, true);
            buff_changed(db, xlog_reg_copy_blk(d->STORE_NO, int16_t(i), db->block));
        }
        unlock_buff(db, 1, true);
    }
    rtlet_rebuild_nlblks(d, n, logged);
}

// True when the let's root is a non-leaf block, so that the leaves can be divided.
bool root_over_subtrees(Store* s) {
    if (s->ROOT_BLK_NO < 0) return false;
    Buffer* b = latch_rt(s, s->ROOT_BLK_NO, BUF_LATCH_S);
    bool leaf = is_leaf(b->block);
    unlock_buff(b, 1, true);
    return !leaf;
}

}  // namespace

Rtlet* split_rtlet(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int sealer) {
    // a let held on another node splits there, asked by this group master
    if (node != my_node_id)
        return static_cast<Rtlet*>(idxlet_clu_ops->holder_split(LET_RTREE, node, sto, lower, upper, 0, nullptr));
    Store* old = get_store(sto);
    if (!old) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    // no entry may change while the blocks move
    bt::StoreLock sl(old, LOCK_X);
    size_t cap = size_t(chunk_blocks());
    std::vector<int16_t> b1(cap), b2(cap);
    int n1 = 0, n2 = 0;
    if (root_over_subtrees(old)) rtlet_split_blks(old, b1.data(), n1, b2.data(), n2);
    // a let too small to divide (a root over fewer than two subtrees) stays full
    if (n1 == 0 || n2 == 0) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    fill_part(old, lower, b1.data(), n1);
    fill_part(old, upper, b2.data(), n2);
    // the blocks are in the parts now: this copy, dropped once the split is saved, takes
    // no entry or removal from a node that has not heard of the split
    btlet_seal_moved(old, sealer ? sealer : my_node_id);
    return make_rtlet(upper.GSTO_NO);
}

namespace {

void* rtlet_holder(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int, uint8_t*) {
    return split_rtlet(node, sto, lower, upper);
}

}  // namespace

const LetSplitForm RTLET_SPLIT = {LET_RTREE, rtlet_holder, nullptr, false, false, bmpidx_add_split, let_unseal_moved};

void sys_split_rtlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                     int copy_num) {
    sys_split_let_with(RTLET_SPLIT, db_id, table_id, index_id, slot, head, gsto, split, copy_num, 1, nullptr);
}

void add_new_split_rtlet(Index* idx, int slot, uint32_t gsto, Rtlet* let, GStore& lower, GStore& upper) {
    // an R-tree header has the layout of a keyless bitmap header: the arrays are shared
    add_new_split_bmplet(idx, slot, gsto, reinterpret_cast<Bmplet*>(let), lower, upper);
}
