// iotlet_split.cpp: the split of a full index-organised let into two global stores. The
// group master of the let's global store runs the order of work the B-tree lets use
// (sys_split_let_with); the holder of the let's major copy moves the rows: the lower half
// into the fresh copies of the let's own record, the upper half into the new record's
// copies, each new store filled leaf by leaf from block 0 and its upper levels built at
// the end. Design: README.md ("Splits").
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "storage/btree/btidx.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_notice.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/iot/iot_int.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/trans/trans_proxy.h"
#include "txn/undo/undo.h"

using namespace iot;

namespace {

// A writer counts as still running while its bit in the active set is set (ids sharing
// a bit make this answer yes more often, never no for a running one).
bool writer_active(uint64_t tid) {
    if (tid <= 1) return false;
    return (__atomic_load_n(&act_trans_masks[(tid >> 3) & 0xFFFFF], __ATOMIC_ACQUIRE) & (1u << (tid & 7))) != 0;
}

// A row marked deleted that no reader can need any more: a rolled-back insert (writer 0),
// or a delete whose transaction had ended before every running one began and which the
// current transaction sees.
bool reclaimable(const uint8_t* r) {
    if (!is_deleted(r) || is_min_row(r)) return false;
    uint64_t tid = row_tid(r);
    if (tid == 0) return true;
    // Below the oldest active transaction's snapshot base, not merely below the oldest
    // active id: a newer reader that began while this deleter ran still reads the row.
    if (writer_active(tid) || tid >= oldest_snapshot_base()) return false;
    TransCtl* t = _curr_thd ? _curr_thd->trans : nullptr;
    return !t || t->iso_level <= 1 || trans_is_visible(t, tid);
}

// Calls f(row) for every row of the let's leaf chain in key order, one page latched
// shared at a time.
template <typename F>
void walk_leaves(Store* s, F f) {
    if (s->ROOT_BLK_NO < 0 || s->HOT_BLK_NO < 0) return;
    int blk = 0;
    for (int hops = 0;; hops++) {
        if (hops > bt::chunk_blocks() || blk > s->HOT_BLK_NO) raise_blk(s, blk);
        Latch l(iot::latch(s, blk, BUF_LATCH_S));
        if (!is_leaf(l.b->block)) raise_blk(s, blk);
        int cnt = blk_slot_count(l.b->block);
        for (int i = 0; i < cnt; i++) {
            LRow r = leaf_at(s, blk, l.b->block, i);
            if (r.p) f(r);
        }
        int next = blk_next(l.b->block);
        if (next < 0) break;
        blk = next;
    }
}

// The rows of the let in key order, the minimum row first; running: whether a row's
// writer still runs (its undo items name this store, so only a stream that carries them
// to the new copies can move it); writers: those writers, as found in the transaction
// table.
std::vector<std::vector<uint8_t>> let_rows(Store* s, bool& running, std::vector<uint64_t>& writers) {
    std::vector<std::vector<uint8_t>> out;
    running = false;
    writers.clear();
    walk_leaves(s, [&](LRow r) {
        if (reclaimable(r.p)) return;
        uint64_t tid = row_tid(r.p);
        if (writer_active(tid)) {
            running = true;
            if (std::find(writers.begin(), writers.end(), tid) == writers.end() && get_trans_ctl(tid))
                writers.push_back(tid);
        }
        out.emplace_back(r.p, r.p + r.len);
    });
    return out;
}

// Whether a running writer of the moved rows ended while they travelled. The split's X
// lock keeps every other change away from the let, but not a writer's end: its rollback
// takes its rows back here, after they were read, and its end may reach a receiving node
// before that node joined it, which then stores the rows as no one's or as an orphan's.
// Either way the new copies cannot be trusted. A writer still in the transaction table
// whose rows here are as they were read has not ended; the lock id bytes are left out
// (row locks are taken under the split).
bool writer_ended_meanwhile(Store* s, const std::vector<std::vector<uint8_t>>& rows,
                            const std::vector<uint64_t>& writers) {
    // A writer whose end has begun (its commit waits for its participants' answers, or
    // its rollback is under way) has told its participants already: the receivers,
    // listed after that, would never hear of it.
    for (uint64_t tid : writers) {
        TransCtl* t = get_trans_ctl(tid);
        if (!t || t->trans_id != tid || trans_ending(t)) return true;
    }
    std::map<uint64_t, std::vector<uint8_t>> now;
    // by record id: a rollback gives a row another writer (0, or the one before)
    walk_leaves(s, [&](LRow r) { now[row_rid(r.p)].assign(r.p, r.p + r.len); });
    auto same = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return a.size() == b.size() && a.size() > 23 && memcmp(a.data(), b.data(), 20) == 0 &&
               memcmp(a.data() + 23, b.data() + 23, a.size() - 23) == 0;
    };
    for (const auto& r : rows) {
        if (std::find(writers.begin(), writers.end(), row_tid(r.data())) == writers.end()) continue;
        auto it = now.find(row_rid(r.data()));
        if (it == now.end() || !same(it->second, r)) return true;
    }
    return false;
}

// The next page of a store being filled, latched exclusive and formatted as type.
Buffer* new_page(Store* s, int type, int& blk) {
    // a fresh store has the whole chunk; pages are kept for the splits it makes later
    if (s->HOT_BLK_NO + 1 >= bt::chunk_blocks() - IOT_SPLIT_RESERVE) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    blk = s->HOT_BLK_NO + 1;
    store_set_hot_blk(s, blk);
    save_store_ctl(s, !bt::is_tmp(s), false);
    Buffer* b = iot::latch(s, blk, BUF_LATCH_X, true);
    blk_format(b->block, type, s->ENCRY_ID, store_next_lsn(s), true);
    return b;
}

// A finished page: logged whole (the filling writes no other item), then released.
void close_page(Store* s, Buffer* b, int blk) {
    if (!bt::is_tmp(s)) buff_changed(b, xlog_reg_copy_blk(s->STORE_NO, int16_t(blk), b->block));
    unlock_buff(b, 1, true);
}

// Fills the empty store s with rows [from, to) in order and builds its upper levels.
void fill_store(Store* s, const std::vector<std::vector<uint8_t>>& rows, size_t from, size_t to, int n) {
    xlog_wait_barrier();
    s->HOT_BLK_NO = -1;
    s->ROOT_BLK_NO = -1;
    save_store_ctl(s, !bt::is_tmp(s), false);
    int blk;
    Buffer* b = new_page(s, BLK_IOT_ROOT, blk);
    try {
        for (size_t i = from; i < to; i++) {
            // a page is closed with a third of it free, room for the inserts to come
            if (blk_free(b->block) < g_blk_size / 3 || int(rows[i].size()) + 8 > blk_free(b->block)) {
                int next;
                Buffer* nb = new_page(s, BLK_IOT_ROOT, next);
                blk_set_next(b->block, next);
                close_page(s, b, blk);
                b = nb;
                blk = next;
            }
            blk_insert_tup(b->block, const_cast<uint8_t*>(rows[i].data()), short(rows[i].size()));
        }
    } catch (...) {
        unlock_buff(b, 1, true);
        throw;
    }
    close_page(s, b, blk);
    // no writer of these rows still runs: the live ones are the let's committed rows
    int64_t live = 0;
    for (size_t i = from; i < to; i++) live += !is_deleted(rows[i].data()) && !is_min_row(rows[i].data());
    __atomic_store_n(&s->ROW_NUM, int32_t(live), __ATOMIC_RELAXED);
    iotlet_rebuild_nlblks(s, n);
}

// The copies of a record that take rows: every copy whose node is alive (this node
// always); ERR_STORE_SWITCHING when none is.
std::vector<int> live_copies(const GStore& g) {
    std::vector<int> out;
    for (int m = 0; m < 3; m++) {
        int node = g.NODE_ID[m];
        if (node == 0) continue;
        if (node == my_node_id || gstore_clu_ops->node_alive(node)) out.push_back(m);
    }
    if (out.empty()) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    return out;
}

bool all_here(const GStore& g, const std::vector<int>& copies) {
    for (int m : copies)
        if (g.NODE_ID[m] != my_node_id) return false;
    return true;
}

// Fills the copies of g here, each with rows [from, to).
void fill_here(const GStore& g, const std::vector<int>& copies, const std::vector<std::vector<uint8_t>>& rows,
               size_t from, size_t to, int n) {
    std::vector<Store*> stores;
    for (int m : copies) {
        Store* s = get_store(g.STORE_NO[m]);
        if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        stores.push_back(s);
    }
    for (Store* s : stores) fill_store(s, rows, from, to, n);
}

// Streams rows [from, to) to every copy of g at once, each row read once for all of
// them; every open stream is given up on an error.
void fill_by_stream(uint32_t sto, const GStore& g, const std::vector<int>& copies,
                    const std::vector<std::vector<uint8_t>>& rows, size_t from, size_t to, uint8_t n,
                    const uint8_t* types) {
    std::vector<IotStream*> open;
    try {
        for (int m : copies) open.push_back(iot_split_ops->open(g.NODE_ID[m], g.STORE_NO[m], sto, n, types));
        for (size_t i = from; i < to; i++)
            for (IotStream* st : open) iot_split_ops->put_row(st, rows[i].data(), int(rows[i].size()));
        while (!open.empty()) {
            IotStream* st = open.back();
            open.pop_back();
            iot_split_ops->end(st);
        }
    } catch (...) {
        for (IotStream* st : open) iot_split_ops->abort(st);
        throw;
    }
}

IotStream* no_open(uint16_t, uint32_t, uint32_t, uint8_t, const uint8_t*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
void no_put(IotStream*, const uint8_t*, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_end(IotStream*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_abort(IotStream*) {}
void no_sys_split(int, const int32_t*, int, const uint8_t*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
Btlet* no_holder_split(uint16_t, uint32_t, GStore&, GStore&, uint8_t, uint8_t*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}

// The group master moves the rows itself when it holds the major copy, else asks the
// holder.
void* holder(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int n, uint8_t* types) {
    if (node == my_node_id) return split_iotlet(node, sto, lower, upper, uint8_t(n), types);
    return iot_split_ops->holder_split(node, sto, lower, upper, uint8_t(n), types);
}

// A split given up after its rows moved: the full let takes writers again.
void restore(const GStore& rec) {
    int m = gsto_major_slot(rec);
    if (m >= 0 && rec.NODE_ID[m] == my_node_id) {
        Store* s = get_store(rec.STORE_NO[m]);
        if (s && store_state(s) == STORE_COPY) set_store_state(rec.STORE_NO[m], STORE_MAJOR);
    }
}


// Old stores of split temporary lets, frozen (copies), with the transactions that may
// still need them: the splitting one, whose walks may be on the store, and the running
// writers of its rows, whose older undo items name it. Its number must not come back (a
// later split would take it) until they have all ended.
struct RetiredLet {
    uint32_t sto;
    std::vector<uint64_t> writers;
};
pthread_mutex_t retired_mu = PTHREAD_MUTEX_INITIALIZER;
std::vector<RetiredLet> retired;  // guarded by: retired_mu

void drop_frozen_tmp(uint32_t sto) {
    // a frozen store is a copy; only a store in use as the major copy is dropped
    set_store_state(sto, STORE_MAJOR);
    drop_tmp_store(sto);
}

// Drops the retired stores none of whose writers still runs.
void sweep_retired() {
    std::vector<uint32_t> done;
    {
        MutexGuard g(&retired_mu);
        for (size_t i = 0; i < retired.size();) {
            bool busy = false;
            for (uint64_t tid : retired[i].writers) busy = busy || writer_active(tid);
            if (busy) {
                i++;
                continue;
            }
            done.push_back(retired[i].sto);
            retired[i] = std::move(retired.back());
            retired.pop_back();
        }
    }
    for (uint32_t sto : done) drop_frozen_tmp(sto);
}

// A full let of a temporary table splits on this node: its global store takes a new
// temporary local store for the lower keys, a new temporary global store after it in the
// chain takes the upper keys (the same row move as a permanent let), and the old local
// store goes once the transactions that may still need it have ended.
void split_tmp_iotlet(Index* idx, int slot, uint32_t gsto) {
    sweep_retired();
    struct Move {
        Index* idx;
        Btlet* let;
    } m{idx, nullptr};
    const TmpLetSplit done = split_tmp_gstore(
        gsto, idx->slots[slot].head, -1,
        [](void* ctx, uint32_t sto, GStore& lower, GStore& up) {
            auto* x = static_cast<Move*>(ctx);
            x->let = split_iotlet(uint16_t(my_node_id), sto, lower, up, uint8_t(x->idx->key_num), x->idx->key_types);
        },
        &m);
    try {
        add_new_split_btlet(idx, slot, gsto, m.let, *done.old, *done.up);
    } catch (...) {
        mc_free(m.let);
        throw;
    }
    mc_free(m.let);
    const uint32_t old_sto = done.old_sto;
    Store* os = get_store(old_sto);
    // The old store is frozen now, its rows as they were moved. A walk of this
    // transaction may still be on it (a statement that reads the table it fills), and a
    // running writer's older undo items name it: it goes once they have all ended.
    bool running;
    std::vector<uint64_t> writers;
    (void)let_rows(os, running, writers);
    if (TransCtl* t = _curr_thd ? _curr_thd->trans : nullptr) writers.push_back(t->trans_id);
    MutexGuard g(&retired_mu);
    retired.push_back({old_sto, std::move(writers)});
}
}  // namespace

const IotSplitOps iot_split_ops_default = {no_open, no_put, no_end, no_abort, no_sys_split, no_holder_split};
const IotSplitOps* iot_split_ops = &iot_split_ops_default;

Btlet* make_iotlet(const uint8_t* row, int len, uint32_t gsto, int n) {
    if (!row || is_min_row(row)) return reinterpret_cast<Btlet*>(bt::make_let_head(gsto, 0, 8, nullptr, nullptr, false));
    int total = 6 + 2 * n;
    for (int i = 0; i < n; i++) {
        const uint8_t* p;
        int cl;
        int rc = row_part(row, len, i, &p, &cl);
        if (rc < 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        if (rc > 0) total += cl;
    }
    struct Src {
        const uint8_t* row;
        int len;
    } src{row, len};
    // every part was read once above: a NULL part is the one row_part answers 0
    auto col = [](const void* ctx, int i, const uint8_t*& p, int& cl) {
        const auto* c = static_cast<const Src*>(ctx);
        if (row_part(c->row, c->len, i, &p, &cl) == 0) p = nullptr;
    };
    return reinterpret_cast<Btlet*>(bt::make_let_head(gsto, n, total, col, &src, false));
}

void iotlet_rebuild_nlblks(Store* s, int n) {
    int first = 0;
    bool over_leaves = true;
    for (int level = 0; level < 40; level++) {
        int next0;
        {
            Latch l(iot::latch(s, first, BUF_LATCH_S));
            next0 = blk_next(l.b->block);
        }
        // one page on the level: it is the root
        if (next0 < 0) break;
        int type = over_leaves ? BLK_IOT_REBUILD : BLK_IOT_SPLIT;
        int tgt;
        Buffer* t = new_page(s, type, tgt);
        int level_first = tgt;
        int reserve = g_blk_size / 10;
        try {
            bool leftmost = true;
            for (int src = first, hops = 0; src >= 0; hops++) {
                if (hops > bt::chunk_blocks() || src > s->HOT_BLK_NO) raise_blk(s, src);
                uint8_t* sep;
                int sep_len;
                int next;
                {
                    Latch l(iot::latch(s, src, BUF_LATCH_S));
                    if (blk_slot_count(l.b->block) < 1) raise_blk(s, src);
                    next = blk_next(l.b->block);
                    if (leftmost) {
                        // every level's leftmost page begins with the minimum non-leaf row
                        sep_len = BT_MIN_NLROW;
                        sep = static_cast<uint8_t*>(mc_alloc0(curr_mem(), BT_MIN_NLROW));
                        put_i16(sep, src);
                        put_i16(sep + 2, BT_MIN_NLROW);
                    } else if (over_leaves) {
                        LRow r = leaf_at(s, src, l.b->block, 0);
                        if (!r.p) raise_blk(s, src);
                        sep = make_prow(r.p, r.len, src, n, sep_len);
                    } else {
                        bt::PRow r = bt::row_at(s, src, l.b->block, 0, false);
                        sep = make_prow1(r.p, r.len, src, sep_len);
                    }
                }
                if (sep_len + 4 + reserve > blk_free(t->block) && blk_slot_count(t->block) > 0) {
                    int nt;
                    Buffer* nb;
                    try {
                        nb = new_page(s, type, nt);
                    } catch (...) {
                        mc_free(sep);
                        throw;
                    }
                    blk_set_next(t->block, nt);
                    close_page(s, t, tgt);
                    t = nb;
                    tgt = nt;
                }
                blk_insert_tup(t->block, sep, short(sep_len));
                mc_free(sep);
                leftmost = false;
                src = next;
            }
        } catch (...) {
            unlock_buff(t, 1, true);
            throw;
        }
        close_page(s, t, tgt);
        first = level_first;
        over_leaves = false;
    }
    s->ROOT_BLK_NO = int16_t(first);
    store_next_lsn(s);
    save_store_ctl(s, !bt::is_tmp(s), false);
}

Btlet* split_iotlet(uint16_t node, uint32_t sto, GStore& first, GStore& second, uint8_t n, uint8_t* types) {
    (void)node;
    Store* old = get_store(sto);
    if (!old) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    std::vector<int> lows = live_copies(first), ups = live_copies(second);
    // No writer changes the let while its rows move; a writer that waited finds the let
    // no longer the major copy afterwards (1132) and looks its let up again.
    uint64_t l2 = store_lock2_id(old);
    lock(l2, LOCK_X, -1);
    struct Unlock {
        uint64_t id;
        ~Unlock() { unlock(id, LOCK_X); }
    } unl{l2};
    if (store_state(old) != STORE_MAJOR) om_raise2(ERR_LVL_ERROR, ERR_NOT_MAJOR_COPY);
    bool running;
    std::vector<uint64_t> writers;
    std::vector<std::vector<uint8_t>> rows = let_rows(old, running, writers);
    // the minimum row and at least two rows: each half gets one
    size_t real = rows.size() - (rows.empty() || !is_min_row(rows[0].data()) ? 0 : 1);
    if (real < 2) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    size_t mid = rows.size() - real / 2;
    // Rows of running writers, and copies on other nodes, go through the cluster's
    // stream; without one such a let stays full (47) rather than lose a rollback.
    bool here = !running && all_here(first, lows) && all_here(second, ups);
    bool streams = iot_split_ops != &iot_split_ops_default;
    if (!here && !streams) om_raise2(ERR_LVL_ERROR, running ? ERR_DISK_SPACE : ERR_NO_SUPPORT);
    if (here) {
        fill_here(first, lows, rows, 0, mid, n);
        fill_here(second, ups, rows, mid, rows.size(), n);
    } else {
        fill_by_stream(sto, first, lows, rows, 0, mid, n, types);
        fill_by_stream(sto, second, ups, rows, mid, rows.size(), n, types);
        // The let stays as it was and full (47) for now: the group master empties the
        // new copies and asks again, when the writer's end shows in the rows it reads.
        if (!writers.empty() && writer_ended_meanwhile(old, rows, writers)) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    }
    Btlet* h = make_iotlet(rows[mid].data(), int(rows[mid].size()), second.GSTO_NO, n);
    set_store_state(sto, STORE_COPY);
    return h;
}

void sys_split_iotlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                      int copy_num, int key_num, uint8_t* key_types) {
    // index-organised lets have B-tree headers; their temporary splits are split_tmp_iotlet's
    static const LetSplitForm form = {LET_BTREE, holder, restore, true, true, nullptr};
    sys_split_let_with(form, db_id, table_id, index_id, slot, head, gsto, split, copy_num, key_num, key_types);
}

void iot_split_full_let(Index* idx, int slot, uint32_t gsto, uint32_t split) {
    if (idx->temporary) {
        split_tmp_iotlet(idx, slot, gsto);
        return;
    }
    int master = let_split_master(gsto);
    if (master != my_node_id) {
        int32_t vals[8] = {idx->db_id,    idx->table_id,  idx->index_id, slot, int32_t(idx->slots[slot].head),
                           int32_t(gsto), int32_t(split), idx->COPY_NUM};
        iot_split_ops->sys_split(master, vals, idx->key_num, idx->key_types);
        return;
    }
    sys_split_iotlet(idx->db_id, idx->table_id, idx->index_id, slot, idx->slots[slot].head, gsto, split, idx->COPY_NUM,
                     idx->key_num, idx->key_types);
}
