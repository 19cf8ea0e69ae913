// bmpidx_split.cpp: bitmap let splits at the group master of the let's global store, the
// entry move on the holder of the let's major copy, and appends of lets to a chain.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "core/byte_order.h"
#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/log.h"
#include "core/memctx.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/bitmap/bmplet_int.h"
#include "storage/btree/btidx_int.h"
#include "storage/gstore.h"
#include "storage/gstore_clu.h"
#include "storage/let_notice.h"
#include "storage/idxlet_clu.h"
#include "storage/store.h"
#include "storage/tmp_store.h"
#include "txn/lock.h"

using namespace bmp;

namespace {

using btidx::ScopedLocks;

// The entries of a let to move: those with a key and at least one bit, in entry order,
// and the first entry of leaf 1, which carries the let's header key even when empty.
struct LetRows {
    std::vector<std::vector<uint8_t>> live;
    std::vector<uint8_t> first;
    bool first_live = false;
};

LetRows let_rows(Store* s, int n) {
    LetRows out;
    int blk = 1, visited = 0;
    while (blk >= 1) {
        if (blk >= chunk_blocks() || ++visited > chunk_blocks()) raise_blk(s, blk);
        Buffer* b = latch_page(s, blk, BUF_LATCH_S);
        int next = -1;
        try {
            int k = blk_slot_count(b->block);
            for (int i = 0; i < k; i++) {
                PRow r = row_at(s, blk, b->block, i, true);
                bool any = get_u64le(r.p + 8) != 0;
                bool live = !keyless(r.p, BMPL_HEAD, n) && any;
                if (blk == 1 && i == 0) {
                    out.first.assign(r.p, r.p + r.len);
                    out.first_live = live;
                }
                if (live) out.live.emplace_back(r.p, r.p + r.len);
            }
            next = blk_next(b->block);
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
        unlock_buff(b, 1, true);
        blk = next;
    }
    return out;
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

void trace_split(const GStore& g1, const GStore& lower, const GStore& upper) {
    debug_printf(
        "sys_split_let",
        "GSTO1{%d([%d,%d],[%d,%d],[%d,%d])} => STO{[%d,%d],[%d,%d],[%d,%d])}+GSTO2{%d([%d,%d],[%d,%d],[%d,%d])} ",
        int(g1.GSTO_NO), g1.NODE_ID[0], int(g1.STORE_NO[0]), g1.NODE_ID[1], int(g1.STORE_NO[1]), g1.NODE_ID[2],
        int(g1.STORE_NO[2]), lower.NODE_ID[0], int(lower.STORE_NO[0]), lower.NODE_ID[1], int(lower.STORE_NO[1]),
        lower.NODE_ID[2], int(lower.STORE_NO[2]), int(upper.GSTO_NO), upper.NODE_ID[0], int(upper.STORE_NO[0]),
        upper.NODE_ID[1], int(upper.STORE_NO[1]), upper.NODE_ID[2], int(upper.STORE_NO[2]));
}

// A split that ends before its link: the old let stays as it was; both new parts'
// copies go, and the upper part's record, which no chain links yet.
void give_up_split(GStore& lower, GStore& upper, uint32_t un) {
    sys_delay_drop_gstore_copys(lower);
    sys_delay_drop_gstore_copys(upper);
    sys_free_gstore(un);
}

}  // namespace

Bmplet* split_bmplet(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int n, uint8_t* types) {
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
    return make_bmplet(reinterpret_cast<const BmpLRow*>(rows[mid].data()), upper.GSTO_NO, n);
}

void sys_split_bmplet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                      int copy_num, int key_num, uint8_t* key_types) {
    sys_split_let(db_id, table_id, index_id, slot, head, gsto, split, copy_num, key_num, key_types, split_bmplet);
}

void sys_split_let(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                   int copy_num, int key_num, uint8_t* key_types, LetMover move, int let_kind) {
    int groups = gstore_group_num();
    ScopedLocks locks;
    locks.take(0x5000000000000000ull | head, LOCK_IX, true);
    locks.take(0xB000000000000000ull | uint64_t(gsto_group(gsto, groups)), LOCK_IX, false);
    locks.take(0x5000000000000000ull | gsto, LOCK_X, false);
    GStore rec;
    // another split came first, or the let has no copies: the requester picks again
    if (!lock_cache_get_gstore(gsto, rec) || !gsto_in_use(rec) || gsto_split(rec) != (split & 15)) return;
    if (rec.DUP_MASK) {
        sys_drop_gstore_dups(rec);
        rec.DUP_MASK = 0;
    }
    int type = gsto_type(rec);
    GStore lower = rec;
    lower.kind = uint8_t((lower.kind & 0x0F) | (((gsto_split(rec) + 1) & 15) << 4));
    sys_create_gstore_copys(lower, copy_num, type);
    GStore upper{};
    uint64_t key = uint64_t(uint32_t(db_id)) << 32 | uint32_t(table_id);
    uint32_t un = sys_create_gstore(rec.NODE_ID[0], key, head, copy_num, type, &upper, rec.ENCRY_ID, rec.zone & 0x7F);
    locks.take(0x5000000000000000ull | un, LOCK_X, false);
    lock_cache_get_gstore(un, upper);
    if (g_debug_print) trace_split(rec, lower, upper);
    Bmplet* let = nullptr;
    for (int tries = 1;; tries++) {
        int m = gsto_major_slot(rec);
        if (m < 0 || rec.NODE_ID[m] == 0) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        try {
            let = move(rec.NODE_ID[m], rec.STORE_NO[m], lower, upper, key_num, key_types);
            // a holder that answers no header has not split; it is asked again
            if (!let) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            break;
        } catch (const OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            usleep(50000);
            sys_set_mirror_info(rec);
            sys_set_mirror_info(lower);
            sys_set_mirror_info(upper);
            sys_zero_gstore_copys(lower);
            sys_zero_gstore_copys(upper);
            // bounded: after the last try the old let stays as it was and the new stores
            // are given up, so the insert fails instead of holding the locks for ever
            if (tries >= BMPIDX_SPLIT_TRIES || !lock_cache_get_gstore(gsto, rec) || !gsto_in_use(rec)) {
                give_up_split(lower, upper, un);
                throw;
            }
        }
    }
    upper.NEXT_NO = rec.NEXT_NO;
    lower.NEXT_NO = un;
    lower.LSN++;
    upper.LSN++;
    GStore head_rec{};
    bool new_tail = rec.NEXT_NO == 0;
    if (new_tail && gsto == head) lower.HEAD_TAIL_NO = un;
    else if (new_tail && lock_cache_get_gstore(head, head_rec)) {
        head_rec.HEAD_TAIL_NO = un;
        head_rec.LSN++;
    } else new_tail = false;
    // The backup master keeps the split until both records are saved here. When it dies
    // while being told, nothing is saved or announced and the new stores go again.
    uint32_t op = 0;
    try {
        op = idxlet_clu_ops->reg_split(let_kind, db_id, table_id, index_id, slot, gsto, let, lower, upper);
    } catch (...) {
        mc_free(let);
        give_up_split(lower, upper, un);
        throw;
    }
    // Every node caching the table hears of the split, this one included.
    let_notice_ops->split_let(let_kind, db_id, table_id, index_id, slot, gsto, let, lower, upper);
    // the link is one redo group, so that a crash never leaves the upper part cut off
    GStore* link[3] = {&upper, &lower, &head_rec};
    sys_save_gstores(link, new_tail && gsto != head ? 3 : 2, true);
    if (op) gstore_clu_ops->unreg_oper(op);
    sys_delay_drop_gstore_copys(rec);
    mc_free(let);
}

void sys_append_bmplet(int db_id, int table_id, int index_id, int slot, uint32_t, Bmplet* let) {
    let_notice_ops->append_let(LET_BITMAP, db_id, table_id, index_id, slot, let);
}

bool split_let_elsewhere(Index* idx, int slot, uint32_t gsto, uint32_t split, int let_kind, bool keyed) {
    int group = gsto_group(gsto, gstore_clu_ops->group_num());
    int master = gstore_clu_ops->group_master(group);
    if (master <= 0 || !gstore_clu_ops->node_alive(master)) master = gstore_clu_ops->group_backup(group);
    if (master <= 0 || !gstore_clu_ops->node_alive(master)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    if (master == my_node_id) return false;
    int32_t vals[8] = {idx->db_id,    idx->table_id,  idx->index_id, slot, int32_t(idx->slots[slot].head),
                       int32_t(gsto), int32_t(split), idx->COPY_NUM};
    idxlet_clu_ops->sys_split(let_kind, master, vals, keyed ? idx->key_types : nullptr, keyed ? idx->key_num : 0);
    return true;
}

// A full let of a temporary index splits on this node: the let's global store takes a
// fresh local store for its lower entries, a new temporary global store after it in the
// chain takes the upper ones, and the old local store is dropped.
void split_tmp_let(Index* idx, int slot, uint32_t gsto, LetMover move) {
    struct Move {
        Index* idx;
        LetMover move;
        Bmplet* let;
    } m{idx, move, nullptr};
    const TmpLetSplit t = split_tmp_gstore(
        gsto, idx->slots[slot].head, 1,
        [](void* ctx, uint32_t sto, GStore& lower, GStore& up) {
            auto* x = static_cast<Move*>(ctx);
            x->let = x->move(uint16_t(my_node_id), sto, lower, up, x->idx->key_num, x->idx->key_types);
        },
        &m);
    add_new_split_bmplet(idx, slot, gsto, m.let, *t.old, *t.up);
    mc_free(m.let);
    drop_tmp_store(t.old_sto);
}
