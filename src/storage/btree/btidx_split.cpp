// btidx_split.cpp: let splits at the group master of the let's global store, the row
// move on the holder of the let's major copy, and appends of lets to a slot's chain.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "storage/btree/btidx.h"
#include "storage/let_notice.h"
#include "storage/btree/btidx_int.h"
#include "storage/block.h"
#include "storage/btlet_int.h"
#include "storage/buffer.h"
#include "storage/gstore.h"
#include "storage/gstore_clu.h"
#include "storage/idxlet_clu.h"
#include "storage/replica_sync.h"
#include "storage/store.h"

#include "core/byte_order.h"
#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/fault.h"
#include "core/memctx.h"
#include "txn/lock.h"
#include "txn/redo_writer.h"

using namespace bt;

namespace {

using btidx::ScopedLocks;

// The rows of a let to move: the live rows in key order (equal keys in insertion order)
// and the first row of leaf 1, which carries the let's lowest key even when it is dead.
struct LetRows {
    PackedRows live;
    std::vector<uint8_t> first;
    bool first_live = false;
};

// A split copies a whole let's rows out and back, and fresh memory costs a page fault a
// page, more than the copy itself: one set of buffers (about a let's size) is kept for the
// next split. Splits on several threads at once take new ones.
std::atomic<LetRows*> spare_rows{nullptr};

struct KeptRows {
    LetRows* r;
    KeptRows() : r(spare_rows.exchange(nullptr, std::memory_order_acquire)) {
        if (!r) r = new LetRows;
    }
    ~KeptRows() {
        LetRows* none = nullptr;
        if (!spare_rows.compare_exchange_strong(none, r, std::memory_order_release)) delete r;
    }
    KeptRows(const KeptRows&) = delete;
    KeptRows& operator=(const KeptRows&) = delete;
};

void let_rows(Store* s, int n, LetRows& out) {
    out.live.bytes.clear();
    out.live.ends.clear();
    out.first.clear();
    out.first_live = false;
    // the let's rows fit in its blocks: one allocation for all of them
    if (s->HOT_BLK_NO > 0) out.live.bytes.reserve(size_t(s->HOT_BLK_NO) * size_t(blk_bytes()));
    int blk = 1, visited = 0;
    while (blk >= 1) {
        if (blk >= chunk_blocks() || ++visited > chunk_blocks()) raise_blk(s, blk);
        Buffer* b = latch_page(s, blk, BUF_LATCH_S);
        int next = -1;
        try {
            const auto* base = reinterpret_cast<const uint8_t*>(b->block);
            int k = get_u16le(base + BLK_OFF_SLOTS);
            for (int i = 0; i < k; i++) {
                PRow r = row_at(s, blk, b->block, i, true);
                int64_t id = int64_t(get_u64le(r.p));
                bool live = !keyless(r.p, BTL_HEAD, n) && id != 0 && id != BT_DEAD_ROWID;
                if (blk == 1 && i == 0) {
                    out.first.assign(r.p, r.p + r.len);
                    out.first_live = live;
                }
                if (live) out.live.add(r.p, r.len);
            }
            next = blk_next(b->block);
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
        unlock_buff(b, 1, true);
        blk = next;
    }
}

// The part's leaf chain from block 1, filled in key order (each leaf closed at four fifths
// full, as a built part's), then its upper levels built over it: every block is logged
// and sent to the copies once as a whole image, where inserting the rows one by one
// logged each row and split every leaf on the way. Leaf 1 begins with first, or with the
// keyless lowest row of a partition's first part.
void load_part(Store* s, const std::vector<uint8_t>* first, const PackedRows& rows, size_t from, size_t to, int n) {
    const bool logged = !is_tmp(s);
    const int B = blk_bytes(), close_below = B / 5;
    uint8_t keyless_row[BT_MIN_LROW] = {};
    put_u64le(keyless_row, uint64_t(BT_DEAD_ROWID));
    put_u16le(keyless_row + 8, BT_MIN_LROW);
    // no root until the levels are built: a cut-short load leaves no part a reader takes
    s->ROOT_BLK_NO = -1;
    s->HOT_BLK_NO = 1;
    store_mark_changed(s);
    sync_store_ctl(s);
    save_store_ctl(s, logged, false);
    int level_bytes = 0, blk = 1;
    Buffer* cur = nullptr;
    auto open_leaf = [&] {
        xlog_wait_barrier();
        cur = latch(s, blk, BUF_LATCH_X, true);
        blk_format(cur->block, BLK_BT_LEAF, s->ENCRY_ID, store_next_lsn(s), true);
    };
    // the upper-level entry the leaf's first row needs, then the leaf to the log and copies
    auto close_leaf = [&] {
        PRow r = row_at(s, blk, cur->block, 0, true);
        int key_off = abs(get_i16(r.p + BTL_HEAD));
        level_bytes += key_off == 0 ? BT_MIN_NLROW + 4 : 2 * n + 8 + abs(get_i16(r.p + 8)) - key_off;
        Buffer* b = cur;
        cur = nullptr;
        if (logged) {
            sync_block_data(s, short(blk), b->block, true);
            uint64_t xp = xlog_reg_copy_blk(s->STORE_NO, int16_t(blk), b->block);
            buff_changed(b, xp);
        }
        unlock_buff(b, 1, true);
    };
    try {
        open_leaf();
        const uint8_t* f = first ? first->data() : keyless_row;
        blk_insert_tup(cur->block, const_cast<uint8_t*>(f), short(first ? first->size() : sizeof keyless_row));
        for (size_t i = from; i < to; i++) {
            const int len = rows.len(i);
            const int free_bytes = blk_free(cur->block);
            if (free_bytes < close_below || free_bytes <= len + 4) {
                // a part may not run past its chunk (the next block is another store's)
                if (s->HOT_BLK_NO + 1 >= chunk_blocks()) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
                int next = ++s->HOT_BLK_NO;
                blk_set_next(cur->block, next);
                close_leaf();
                blk = next;
                open_leaf();
            }
            blk_insert_tup(cur->block, const_cast<uint8_t*>(rows.data(i)), short(len));
        }
        close_leaf();
    } catch (...) {
        if (cur) unlock_buff(cur, 1, true);
        throw;
    }
    save_store_ctl(s, logged, false);
    btlet_rebuild_nlblks(s, n, level_bytes, logged);
}

// Formats the major copy of a new part and fills it with rows [from, to).
void fill_part(const GStore& part, const std::vector<uint8_t>* first, const PackedRows& rows, size_t from, size_t to,
               int n) {
    int m = gsto_major_slot(part);
    if (m < 0 || part.NODE_ID[m] == 0) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    if (part.NODE_ID[m] != my_node_id) {
        // the major copy on another node is filled there from a row stream, which begins
        // with the part's lowest row: its lowest key, or for a partition's first part the
        // keyless row (row id -1, length 12, first key offset 0)
        uint8_t keyless_row[12];
        put_u64le(keyless_row, ~uint64_t(0));
        put_u16le(keyless_row + 8, 12);
        put_u16le(keyless_row + 10, 0);
        idxlet_stream_rows(LET_STREAM_BT, part.NODE_ID[m], part.STORE_NO[m], n, first ? first->data() : keyless_row,
                           first ? int(first->size()) : 12, rows, from, to);
        return;
    }
    Store* s = get_store(part.STORE_NO[m]);
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    if (store_state(s) != STORE_MAJOR) om_raise2(ERR_LVL_ERROR, ERR_NOT_MAJOR_COPY);
    load_part(s, first, rows, from, to, n);
}

void trace_split(const GStore& rec, const GStore& lower, const GStore& upper) {
    printf("sys_split_btlet"
           "GSTO1{%d([%d,%d],[%d,%d],[%d,%d])} => STO{[%d,%d],[%d,%d],[%d,%d])}+GSTO2{%d([%d,%d],[%d,%d],[%d,%d])} \n",
           int(rec.GSTO_NO), rec.NODE_ID[0], int(rec.STORE_NO[0]), rec.NODE_ID[1], int(rec.STORE_NO[1]), rec.NODE_ID[2],
           int(rec.STORE_NO[2]), lower.NODE_ID[0], int(lower.STORE_NO[0]), lower.NODE_ID[1], int(lower.STORE_NO[1]),
           lower.NODE_ID[2], int(lower.STORE_NO[2]), int(upper.GSTO_NO), upper.NODE_ID[0], int(upper.STORE_NO[0]),
           upper.NODE_ID[1], int(upper.STORE_NO[1]), upper.NODE_ID[2], int(upper.STORE_NO[2]));
    fflush(stdout);
}

// A split that ends before its link: the old let stays as it was; both new parts'
// copies go, and the upper part's record, which no chain links yet.
void give_up_split(GStore& lower, GStore& upper, uint32_t un) {
    sys_delay_drop_gstore_copys(lower);
    sys_delay_drop_gstore_copys(upper);
    sys_free_gstore(un);
}

}  // namespace

Btlet* split_btlet(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int n, uint8_t* types) {
    // A let held on another node splits there, asked by this group master.
    if (node != my_node_id)
        return static_cast<Btlet*>(idxlet_clu_ops->holder_split(LET_BTREE, node, sto, lower, upper, n, types));
    Store* old = get_store(sto);
    if (!old) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    // No insert or delete may change the let while its rows move.
    StoreLock sl(old, LOCK_X);
    KeptRows kept;
    LetRows& lr = *kept.r;
    let_rows(old, n, lr);
    const PackedRows& rows = lr.live;
    if (rows.size() < 2) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    size_t mid = rows.size() / 2;
    // Each part begins with its lowest key, so that its descriptor, read again when the
    // index is opened, is the one the directories hold.
    bool keyed = !lr.first.empty() && !keyless(lr.first.data(), BTL_HEAD, n);
    fill_part(lower, keyed ? &lr.first : nullptr, rows, keyed && lr.first_live ? 1 : 0, mid, n);
    std::vector<uint8_t> upper_first(rows.data(mid), rows.data(mid) + rows.len(mid));
    fill_part(upper, &upper_first, rows, mid + 1, rows.size(), n);
    auto* first = reinterpret_cast<BtLRow*>(upper_first.data());
    return make_btlet(first, upper.GSTO_NO, n);
}

void sys_split_btlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                     int copy_num, int key_num, uint8_t* key_types) {
    static const LetSplitForm form = {split_btlet, nullptr, false};
    sys_split_let_with(form, db_id, table_id, index_id, slot, head, gsto, split, copy_num, key_num, key_types);
}

void sys_split_let_with(const LetSplitForm& form, int db_id, int table_id, int index_id, int slot, uint32_t head,
                        uint32_t gsto, uint32_t split, int copy_num, int key_num, uint8_t* key_types) {
    int groups = gstore_group_num();
    ScopedLocks locks;
    locks.take(0x5000000000000000ull | head, LOCK_IX, true);
    locks.take(0xB000000000000000ull | uint64_t(gsto_group(gsto, groups)), LOCK_IX, false);
    locks.take(0x5000000000000000ull | gsto, LOCK_X, false);
    GStore rec;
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
    uint32_t un = sys_create_gstore(rec.NODE_ID[0], key, head, copy_num, type, &upper, rec.ENCRY_ID,
                                    form.zone0 ? 0 : rec.zone & 0x7F);
    locks.take(0x5000000000000000ull | un, LOCK_X, false);
    lock_cache_get_gstore(un, upper);
    Btlet* let = nullptr;
    for (int tries = 1;; tries++) {
        if (g_debug_print) trace_split(rec, lower, upper);
        int m = gsto_major_slot(rec);
        if (m < 0 || rec.NODE_ID[m] == 0) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        try {
            let = form.holder(rec.NODE_ID[m], rec.STORE_NO[m], lower, upper, key_num, key_types);
            // The registration and the notices need the new let's header; a holder that
            // answers none has not split, and is asked again like one that failed.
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
            // A bounded number of tries, each with the let's record as it is now; the old
            // let stays as it was and the new stores are given up: both parts' copies,
            // and the upper part's record, which no chain links yet.
            if (tries >= BTIDX_SPLIT_TRIES || !lock_cache_get_gstore(gsto, rec) || !gsto_in_use(rec)) {
                give_up_split(lower, upper, un);
                throw;
            }
        }
    }
    // A failure here stands for a crash between the row move and the link: the upper
    // part's record is in use on no chain until the start frees it.
    if (SV_FAULT_POINT("storage.btidx.split_link"))
        om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, gsto_group(un, groups), 0);
    upper.NEXT_NO = rec.NEXT_NO;
    lower.NEXT_NO = un;
    lower.LSN++;
    upper.LSN++;
    // A split tail makes the upper part the chain's tail, which the head records.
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
        op = idxlet_clu_ops->reg_split(LET_BTREE, db_id, table_id, index_id, slot, gsto, let, lower, upper);
    } catch (...) {
        mc_free(let);
        if (form.restore) form.restore(rec);
        give_up_split(lower, upper, un);
        throw;
    }
    // Every node caching the table hears of the split, this one included.
    let_notice_ops->split_let(LET_BTREE, db_id, table_id, index_id, slot, gsto, let, lower, upper);
    // The link is one redo group: the upper part's next link, the lower part's link to it
    // and, for a split tail, the head's tail field. Saved one by one, a crash between them
    // could leave a head naming the lower part as tail, and the next append would link its
    // new member after the lower part, cutting the upper part off the chain.
    GStore* link[3] = {&upper, &lower, &head_rec};
    sys_save_gstores(link, new_tail && gsto != head ? 3 : 2, true);
    if (op) gstore_clu_ops->unreg_oper(op);
    sys_delay_drop_gstore_copys(rec);
    mc_free(let);
}

void sys_append_btlet(int db_id, int table_id, int index_id, int slot, uint32_t, Btlet* let) {
    let_notice_ops->append_let(LET_BTREE, db_id, table_id, index_id, slot, let);
}
