// bmpidx_split.cpp: the bitmap's part of a let split (the driver is let/let_split.cpp):
// the entry move on the holder of the let's major copy, and appends of lets to a chain.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/bitmap/bmplet_int.h"
#include "storage/btree/btidx_dir.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/let/let_notice.h"
#include "storage/let/idxlet_clu.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "txn/lock/lock.h"

using namespace bmp;

namespace {

// The entries of a let to move: those with a key and at least one bit, in entry order,
// and the first entry of leaf 1, which carries the let's header key even when empty.
struct LetRows {
    std::vector<std::vector<uint8_t>> live;
    std::vector<uint8_t> first;
    bool first_live = false;
};

LetRows let_rows(Store* s, int n) {
    struct Walk {
        Store* s;
        int n;
        LetRows out;
    } w{s, n, {}};
    bt::walk_leaves(s, bmp::latch_page, [](void* ctx, int blk, const Block* b) {
        auto* w = static_cast<Walk*>(ctx);
        int k = blk_slot_count(b);
        for (int i = 0; i < k; i++) {
            PRow r = row_at(w->s, blk, b, i, true);
            bool any = get_u64le(r.p + 8) != 0;
            bool live = !keyless(r.p, BMPL_HEAD, w->n) && any;
            if (blk == 1 && i == 0) {
                w->out.first.assign(r.p, r.p + r.len);
                w->out.first_live = live;
            }
            if (live) w->out.live.emplace_back(r.p, r.p + r.len);
        }
    }, &w);
    return std::move(w.out);
}

// Leaf 1 of a freshly formatted let rewritten to begin with entry e (its header key) in
// place of the sentinel; logged as a whole-block image.
void put_first_entry(Store* s, const std::vector<uint8_t>& e) {
    Buffer* l = bt::latch(s, 1, BUF_LATCH_X);
    uint64_t lsn = store_next_lsn(s);
    blk_format(l->block, BLK_BMP_LEAF, s->ENCRY_ID, lsn, true);
    blk_insert_tup(l->block, const_cast<uint8_t*>(e.data()), short(e.size()));
    if (!is_tmp(s)) {
        int size;
        uint8_t* it = item_split2(lsn, s->STORE_NO, 1, l->block, size);
        uint64_t xp = put_item(it, size);
        mc_free(it);
        buff_changed(l, xp);
    }
    unlock_buff(l, 1, true);
}

// Formats the major copy of a new part and fills it with entries [from, to).
void fill_part(const GStore& part, const std::vector<uint8_t>* first, const std::vector<std::vector<uint8_t>>& rows,
               size_t from, size_t to, int n, uint8_t* types) {
    int m = gsto_major_slot(part);
    if (m < 0 || part.NODE_ID[m] == 0) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    if (part.NODE_ID[m] != my_node_id) {
        // the major copy on another node is filled there from a row stream, which begins
        // with the part's first entry: its header key, or for a partition's first part
        // the keyless entry (base -1, empty bitmap, length 20, first key offset 0)
        uint8_t keyless_row[20] = {};
        put_u64le(keyless_row, ~uint64_t(0));
        put_u16le(keyless_row + 16, 20);
        idxlet_stream_rows(LET_STREAM_BMP, part.NODE_ID[m], part.STORE_NO[m], n, first ? first->data() : keyless_row,
                           first ? int(first->size()) : 20, rows, from, to);
        return;
    }
    Store* s = get_store(part.STORE_NO[m]);
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    bmplet_init_root_page(s, !is_tmp(s), true);
    if (first) put_first_entry(s, *first);
    std::vector<uint8_t> buf;
    for (size_t i = from; i < to; i++) {
        buf = rows[i];
        int r = bmplet_put_entry(s, reinterpret_cast<BmpLRow*>(buf.data()), types, uint8_t(n));
        if (r) om_raise2(ERR_LVL_ERROR, r == ERR_DISK_SPACE ? ERR_DISK_SPACE : ERR_NOT_MAJOR_COPY);
    }
}

}  // namespace

Bmplet* split_bmplet(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int n, uint8_t* types, int sealer) {
    // a let held on another node splits there, asked by this group master
    if (node != my_node_id)
        return static_cast<Bmplet*>(idxlet_clu_ops->holder_split(LET_BITMAP, node, sto, lower, upper, n, types));
    Store* old = get_store(sto);
    if (!old) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    // no bit may change while the entries move
    bt::StoreLock sl(old, LOCK_X);
    LetRows lr = let_rows(old, n);
    std::vector<std::vector<uint8_t>>& rows = lr.live;
    if (rows.size() < 2) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    size_t mid = rows.size() / 2;
    // each part begins with its header key, so that its header, read again when the index
    // opens, is the one the arrays hold
    bool keyed = !lr.first.empty() && !keyless(lr.first.data(), BMPL_HEAD, n);
    fill_part(lower, keyed ? &lr.first : nullptr, rows, keyed && lr.first_live ? 1 : 0, mid, n, types);
    fill_part(upper, &rows[mid], rows, mid + 1, rows.size(), n, types);
    // the entries are in the parts now: a node that has not heard of the split must not
    // set or clear a bit in this copy, which goes to the drop once the split is saved
    btlet_seal_moved(old, sealer ? sealer : my_node_id);
    return make_bmplet(reinterpret_cast<const BmpLRow*>(rows[mid].data()), upper.GSTO_NO, n);
}

namespace {

void* bmplet_holder(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int n, uint8_t* types) {
    return split_bmplet(node, sto, lower, upper, n, types);
}

}  // namespace

void bmpidx_add_split(Index* idx, int slot, uint32_t gsto, void* let, GStore& lower, GStore& upper) {
    add_new_split_bmplet(idx, slot, gsto, static_cast<Bmplet*>(let), lower, upper);
}

const LetSplitForm BMPLET_SPLIT = {LET_BITMAP, bmplet_holder, nullptr, false, true, bmpidx_add_split, let_unseal_moved};

void sys_split_bmplet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                      int copy_num, int key_num, uint8_t* key_types) {
    sys_split_let_with(BMPLET_SPLIT, db_id, table_id, index_id, slot, head, gsto, split, copy_num, key_num, key_types);
}

void sys_append_bmplet(int db_id, int table_id, int index_id, int slot, uint32_t, Bmplet* let) {
    let_notice_ops->append_let(LET_BITMAP, db_id, table_id, index_id, slot, let);
}
