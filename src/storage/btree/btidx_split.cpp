// btidx_split.cpp: the B-tree's part of a let split (the driver is
// storage/let/let_split.cpp): the row move on the holder of the let's major copy, the
// backup master's finish of a split whose master died after its notices, and appends of
// lets to a slot's chain.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "storage/btree/btidx.h"
#include "storage/btree/btidx_int.h"
#include "storage/block/block.h"
#include "storage/btree/btlet_int.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_notice.h"
#include "storage/let/let_split.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/redo/redo_writer.h"

using namespace bt;

namespace {

// The rows of a let to move: the live rows in key order (equal keys in insertion order)
// and the first row of leaf 1, which carries the let's lowest key even when it is dead.
struct LetRows {
    PackedRows live;
    std::vector<uint8_t> first;
    bool first_live = false;
    int leaves = 0;  // leaf pages walked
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
    out.leaves = 0;
    // the let's rows fit in its blocks: one allocation for all of them
    if (s->HOT_BLK_NO > 0) out.live.bytes.reserve(size_t(s->HOT_BLK_NO) * size_t(blk_bytes()));
    struct Walk {
        Store* s;
        int n;
        LetRows* out;
    } w{s, n, &out};
    walk_leaves(s, latch_page, [](void* ctx, int blk, const Block* b) {
        auto* w = static_cast<Walk*>(ctx);
        int k = blk_slot_count(b);
        w->out->leaves++;
        for (int i = 0; i < k; i++) {
            PRow r = row_at(w->s, blk, b, i, true);
            int64_t id = int64_t(get_u64le(r.p));
            bool live = !keyless(r.p, BTL_HEAD, w->n) && id != 0 && id != BT_DEAD_ROWID;
            if (blk == 1 && i == 0) {
                w->out->first.assign(r.p, r.p + r.len);
                w->out->first_live = live;
            }
            if (live) w->out->live.add(r.p, r.len);
        }
    }, &w);
}

// Where a let's rows are cut. Rising keys (a load in key order, a sequence key) go to the
// chain's last let only, and what a split leaves below is never written again; the page
// splits keep the pages they leave behind nine tenths full, so such a let's leaves are
// nearly all full when it splits. The lower part then takes up to four fifths of the rows,
// packed four fifths a leaf into at most 85 % of its chunk's blocks (the pages over the
// leaves need a few more, and a part may not run past its chunk): the let left behind
// holds most of its chunk's worth instead of half, and the new tail begins with the rest.
// Any other let (keys falling anywhere in it, or leaves left part empty by deletes) is cut
// in half, so both parts have room for the inserts to come.
size_t split_row(const GStore& lower, const LetRows& lr) {
    const PackedRows& rows = lr.live;
    const size_t n = rows.size(), half = n / 2;
    // the live rows and their slots against the leaves' room
    const size_t used = rows.bytes.size() + 4 * n;
    const size_t room = size_t(lr.leaves) * size_t(blk_bytes() - BLK_HEADER_SIZE);
    if (lower.NEXT_NO != 0 || lr.leaves <= 4 || used * 100 < room * 85) return half;
    const size_t per_leaf = size_t(blk_bytes() * 4 / 5 - BLK_HEADER_SIZE);
    const size_t budget = size_t(chunk_blocks()) * 17 / 20 * per_leaf;
    size_t cut = 0, bytes = 0;
    while (cut < n * 4 / 5 && bytes + size_t(rows.len(cut)) + 4 <= budget) bytes += size_t(rows.len(cut++)) + 4;
    return cut > half ? cut : half;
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

}  // namespace

void btidx_live_rows(Store* s, int n, std::vector<std::vector<uint8_t>>& out) {
    KeptRows kept;
    LetRows& lr = *kept.r;
    let_rows(s, n, lr);
    out.clear();
    for (size_t i = 0; i < lr.live.size(); i++)
        out.emplace_back(lr.live.data(i), lr.live.data(i) + lr.live.len(i));
}

size_t btidx_merge_low_mark() { return size_t(chunk_blocks()) * size_t(blk_bytes() - BLK_HEADER_SIZE) / 10; }

bool btidx_merge_rows(Store* before, Store* after, const GStore& fresh, int n) {
    KeptRows kept;
    LetRows& lr = *kept.r;
    let_rows(after, n, lr);
    const size_t mark = btidx_merge_low_mark();
    size_t after_bytes = lr.live.bytes.size() + 4 * lr.live.size();
    if (lr.live.size() == 0 || after_bytes >= mark) return false;
    // The merged let keeps half its chunk free for the inserts to come, packed as a split
    // packs a part (four fifths a leaf), so that it is not split again at once. A let
    // before without room is seen by a walk that stops past it, not read whole.
    const size_t room = size_t(chunk_blocks()) * size_t(blk_bytes() * 4 / 5 - BLK_HEADER_SIZE) / 2;
    if (after_bytes > room || btlet_live_bytes(before, n, room - after_bytes) > room - after_bytes) return false;
    PackedRows moved = lr.live;
    let_rows(before, n, lr);
    // The let before keeps its first row (its lowest key, the directory's), then its live
    // rows and the moved ones: every key of the let before is below the lowest of the
    // other's, so the two runs are in key order one after the other.
    bool keyed = !lr.first.empty() && !keyless(lr.first.data(), BTL_HEAD, n);
    PackedRows& rows = lr.live;
    for (size_t i = 0; i < moved.size(); i++) rows.add(moved.data(i), moved.len(i));
    fill_part(fresh, keyed ? &lr.first : nullptr, rows, keyed && lr.first_live ? 1 : 0, rows.size(), n);
    return true;
}

Btlet* split_btlet(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int n, uint8_t* types, int sealer) {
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
    size_t mid = split_row(lower, lr);
    // Each part begins with its lowest key, so that its descriptor, read again when the
    // index is opened, is the one the directories hold.
    bool keyed = !lr.first.empty() && !keyless(lr.first.data(), BTL_HEAD, n);
    fill_part(lower, keyed ? &lr.first : nullptr, rows, keyed && lr.first_live ? 1 : 0, mid, n);
    std::vector<uint8_t> upper_first(rows.data(mid), rows.data(mid) + rows.len(mid));
    fill_part(upper, &upper_first, rows, mid + 1, rows.size(), n);
    // The rows are in the parts now: a node that has not heard of the split yet must not
    // write into this copy, which goes to the drop once the split is saved.
    btlet_seal_moved(old, sealer ? sealer : my_node_id);
    auto* first = reinterpret_cast<BtLRow*>(upper_first.data());
    return make_btlet(first, upper.GSTO_NO, n);
}

namespace {

void* btlet_holder(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int n, uint8_t* types) {
    return split_btlet(node, sto, lower, upper, n, types);
}

void btlet_add_split(Index* idx, int slot, uint32_t gsto, void* let, GStore& lower, GStore& upper) {
    add_new_split_btlet(idx, slot, gsto, static_cast<Btlet*>(let), lower, upper);
}

}  // namespace

void let_unseal_moved(int node, uint32_t sto, uint32_t gsto, int n) {
    if (node == my_node_id) {
        btlet_unseal(sto, gsto);
        return;
    }
    if (!gstore_clu_ops->node_alive(node) || !idxlet_clu_ops->holder_seal) return;
    // A split given up ends its seal while its own error is in the slot; a failed end
    // must leave that error as it was, or the split's caller would be told nothing failed.
    Thd* thd = _curr_thd;
    ErrSlot kept{};
    if (thd) kept.save(thd);
    try {
        idxlet_clu_ops->holder_seal(node, sto, gsto, n, false);
    } catch (const OMEx&) {
        // the holder forgets the seal once this node is dead or the copy is no longer the
        // major one (its drop), or asks this node whether a split still stands by it
        if (thd) kept.restore(thd);
    }
}

const LetSplitForm BTLET_SPLIT = {LET_BTREE, btlet_holder, nullptr, false, true, btlet_add_split, let_unseal_moved};

void sys_split_btlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                     int copy_num, int key_num, uint8_t* key_types) {
    sys_split_let_with(BTLET_SPLIT, db_id, table_id, index_id, slot, head, gsto, split, copy_num, key_num, key_types);
}

void sys_append_btlet(int db_id, int table_id, int index_id, int slot, uint32_t, Btlet* let) {
    let_notice_ops->append_let(LET_BTREE, db_id, table_id, index_id, slot, let);
}

namespace {

// A B-tree split its group master registered with this node, its backup master: the
// let's header, and both records as the master saves them. Kept past the partner's death,
// which drops the registration itself.
struct NotedSplit {
    int db, table, index, slot;
    uint32_t gsto;
    std::vector<uint8_t> header;
    GStore old;  // the let's record when the split was registered: the old copies
    GStore lower, upper;
};
std::mutex split_mu;
std::vector<NotedSplit> noted_splits;  // guarded by: split_mu
// Splits noted at once; past it the oldest goes (its master finished it long ago).
constexpr size_t NOTED_SPLITS_MAX = 1024;

bool same_copies(const GStore& a, const GStore& b) {
    for (int k = 0; k < 3; k++)
        if (a.NODE_ID[k] != b.NODE_ID[k] || a.STORE_NO[k] != b.STORE_NO[k]) return false;
    return true;
}

// Whether a part's record names a valid copy on this node or another live one.
bool kept_alive(const GStore& g) {
    for (int k = 0; k < 3; k++) {
        const int st = gsto_state(g, k), node = g.NODE_ID[k];
        if ((st == GSTA_MAJOR || st == GSTA_COPY) && node &&
            (node == my_node_id || (gstore_clu_ops->node_alive && gstore_clu_ops->node_alive(node))))
            return true;
    }
    return false;
}

// Whether now, the let's record as this node has it, is still the split's let: the old
// copies, or the lower part's when this node heard the split's notice.
bool split_let(const GStore* now, const NotedSplit& n) {
    return now && gsto_in_use(*now) && (same_copies(*now, n.old) || same_copies(*now, n.lower));
}

// A split whose master died after its notices and before its saves: the directories that
// heard of it name the upper part and the lower part's new copies while this node's
// records keep the old let. Finished as the master would have (the records saved, the
// notice sent again, the old copies queued for their drop) when the old let took nothing
// since its rows moved: its major copy is here, the change number it had after the move
// unchanged, and sealed again under its store lock for this node until the drop, and each
// part keeps a valid copy on a live node. Else it is left as it is, traced. Runs in the death step, before the group's copies are
// settled (so a part's copy on the dead node is settled with the others), while the dead
// master's cluster locks still keep every other split of the chain out.
void finish_split(const NotedSplit& n) {
    GStore now, up;
    const GStore& old = n.old;
    if (!lock_cache_get_gstore(n.gsto, now) || !split_let(&now, n)) return;
    if (((gsto_split(old) + 1) & 15) != gsto_split(n.lower) || old.NEXT_NO != n.upper.NEXT_NO) return;
    if (!lock_cache_get_gstore(n.upper.GSTO_NO, up) || !gsto_in_use(up) || !same_copies(up, n.upper)) return;
    // The parts' copies were placed round robin, the dead master's nodes too, and their rows
    // streamed there: a part left with no valid copy on a live node would lose its rows once
    // the old copies, which hold every one, go to the drop.
    if (!kept_alive(n.lower) || !kept_alive(n.upper)) {
        reg_sys_trace("IDX_SPLIT", "split of let %d cut short: a part has no copy on a live node; left", int(n.gsto));
        return;
    }
    const int m = gsto_major_slot(old);
    if (m < 0 || old.NODE_ID[m] != my_node_id) {
        reg_sys_trace("IDX_SPLIT", "split of let %d cut short: its old let is not held here; left", int(n.gsto));
        return;
    }
    Store* s = get_store(old.STORE_NO[m]);
    if (!s) return;
    bt::StoreLock sl(s, LOCK_X);
    if (!btlet_unchanged_since_move(s)) {
        reg_sys_trace("IDX_SPLIT", "split of let %d cut short: its old let changed after the move; left",
                      int(n.gsto));
        return;
    }
    // stood by here while the finish runs, and for good should it stop after its saves
    bt::SplitStand stand(n.gsto);
    stand.aim(my_node_id, old.STORE_NO[m]);
    btlet_seal_moved(s, my_node_id);
    GStore lower = n.lower, upper = n.upper, head_rec{};
    // the records as this node has them may have moved on (the death raises their numbers)
    if (lower.LSN <= now.LSN) lower.LSN = now.LSN + 1;
    if (upper.LSN <= up.LSN) upper.LSN = up.LSN + 1;
    int count = 2;
    if (upper.NEXT_NO == 0 && !gsto_is_head(lower) && lock_cache_get_gstore(lower.HEAD_TAIL_NO, head_rec) &&
        head_rec.HEAD_TAIL_NO != upper.GSTO_NO) {
        head_rec.HEAD_TAIL_NO = upper.GSTO_NO;
        head_rec.LSN++;
        count = 3;
    }
    GStore* link[3] = {&upper, &lower, &head_rec};
    sys_save_gstores(link, count, true);
    stand.saved();
    // every node caching the table, those that heard of the split too (they ignore it)
    let_notice_ops->split_let(LET_BTREE, n.db, n.table, n.index, n.slot, n.gsto,
                              const_cast<uint8_t*>(n.header.data()), lower, upper);
    GStore gone = old;
    sys_delay_drop_gstore_copys(gone);
    stand.end();
    btlet_unseal(old.STORE_NO[m], n.gsto);
}

}  // namespace

void let_note_split(int kind, int db_id, int table_id, int index_id, int slot, uint32_t gsto, const void* header,
                    int header_len, const GStore& lower, const GStore& upper) {
    if (kind != LET_BTREE || !header || header_len < 8 || gsto == 0 || lower.GSTO_NO != gsto) return;
    // the registration comes before the split's notice: the record still names the old copies
    GStore old;
    if (!lock_cache_get_gstore(gsto, old) || !gsto_in_use(old) || same_copies(old, lower)) return;
    NotedSplit n{db_id, table_id, index_id, slot, gsto, {}, old, lower, upper};
    const uint8_t* h = static_cast<const uint8_t*>(header);
    n.header.assign(h, h + header_len);
    std::lock_guard<std::mutex> g(split_mu);
    for (size_t i = 0; i < noted_splits.size();)
        if (noted_splits[i].gsto == gsto || !split_let(cache_get_gstore(noted_splits[i].gsto), noted_splits[i]))
            noted_splits.erase(noted_splits.begin() + long(i));
        else i++;
    if (noted_splits.size() >= NOTED_SPLITS_MAX) noted_splits.erase(noted_splits.begin());
    noted_splits.push_back(std::move(n));
}

void let_split_saved(uint32_t gsto) {
    std::lock_guard<std::mutex> g(split_mu);
    for (size_t i = 0; i < noted_splits.size(); i++)
        if (noted_splits[i].gsto == gsto) {
            noted_splits.erase(noted_splits.begin() + long(i));
            return;
        }
}

void let_finish_partner_splits() {
    std::vector<NotedSplit> due;
    {
        std::lock_guard<std::mutex> g(split_mu);
        due.swap(noted_splits);
    }
    // the old let's store lock is taken in the thread's transaction
    if (!due.empty()) bind_worker_trans();
    for (const NotedSplit& n : due) {
        try {
            finish_split(n);
        } catch (const OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            reg_sys_trace("IDX_SPLIT", "split of let %d not finished: %d/%d", int(n.gsto), e.level, e.number);
            clear_error_slot();
        }
    }
}
