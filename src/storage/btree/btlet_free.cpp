// btlet_free.cpp: giving emptied leaves of a let back to its splits. A let never grows
// past its chunk; once its unused blocks run out, a split takes blocks that no page
// links any more, and when there are too few of those, the leaves whose every entry was
// deleted are first taken out of the tree. Without this a let under steady inserts and
// deletes fills its chunk with empty leaves and is split into new global stores, each a
// new chunk, for ever (DESIGN-btlet.md "Emptied leaves").
#include <atomic>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/memctx.h"
#include "storage/btree/btlet_int.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"

namespace bt {

namespace {

std::atomic<uint64_t> unlinks{0};

// Levels of non-leaf pages a sweep follows; a let's path holds at most 40 pairs.
constexpr int MAX_DEPTH = VSTACK_CELLS / 2;

// A leaf met by the sweep, in chain order, with the way down to it.
struct Spot {
    int16_t blk;
    bool empty;
    int depth;  // non-leaf pages above it
    int16_t pb[MAX_DEPTH];
    int16_t ps[MAX_DEPTH];
    int16_t pi[MAX_DEPTH];  // where pb[d] stands in its level, left to right
};

struct Walk {
    Store* s;
    std::vector<uint8_t> reach;
    std::vector<Spot>* spots;  // null: only the reachable blocks
    int pages = 0;
    int16_t pb[MAX_DEPTH];
    int16_t ps[MAX_DEPTH];
    int16_t pi[MAX_DEPTH];
    // The non-leaf pages of each level left to right: each level is chained through the
    // pages' links as the leaves are (a split gives the new page the old one's link), and
    // the statistics' level walk reads that chain.
    std::vector<std::vector<int16_t>> levels;
};

// Only the dead first row is left (a leaf's first row is never removed, only marked).
bool empty_leaf(const Store* s, int blk, const Block* b) {
    int k = blk_slot_count(b);
    if (k == 0) return true;
    if (k > 1) return false;
    PRow r = row_at(s, blk, b, 0, true);
    return int64_t(get_u64le(r.p)) == BT_DEAD_ROWID;
}

// Marks every block below the non-leaf page blk; with spots, records the leaves.
void walk(Walk& w, int blk, int depth) {
    Store* s = w.s;
    if (depth >= MAX_DEPTH || ++w.pages > chunk_blocks()) raise_blk(s, blk);
    w.reach[size_t(blk)] = 1;
    if (int(w.levels.size()) <= depth) w.levels.resize(size_t(depth) + 1);
    w.pi[depth] = int16_t(w.levels[size_t(depth)].size());
    w.levels[size_t(depth)].push_back(int16_t(blk));
    std::vector<int16_t> kids;
    Buffer* b = latch_page(s, blk, BUF_LATCH_S);
    int type = pg_type(b->block);
    if (is_leaf_type(type)) {
        unlock_buff(b, 1, true);
        raise_blk(s, blk);
    }
    int count = blk_slot_count(b->block);
    try {
        for (int i = 0; i < count; i++) kids.push_back(get_i16(row_at(s, blk, b->block, i, false).p));
    } catch (...) {
        unlock_buff(b, 1, true);
        throw;
    }
    unlock_buff(b, 1, true);
    if (count < 1) raise_blk(s, blk);
    for (int i = 0; i < count; i++) {
        int child = kids[size_t(i)];
        if (child <= 0 || child > s->HOT_BLK_NO || w.reach[size_t(child)]) raise_blk(s, blk);
        w.pb[depth] = int16_t(blk);
        w.ps[depth] = int16_t(i);
        if (type == BLK_BT_BRANCH) {
            walk(w, child, depth + 1);
            continue;
        }
        w.reach[size_t(child)] = 1;
        if (!w.spots) continue;
        Buffer* lb = latch_page(s, child, BUF_LATCH_S);
        Spot sp;
        sp.blk = int16_t(child);
        sp.depth = depth + 1;
        try {
            if (!is_leaf_type(pg_type(lb->block))) raise_blk(s, child);
            sp.empty = child != 1 && empty_leaf(s, child, lb->block);
        } catch (...) {
            unlock_buff(lb, 1, true);
            throw;
        }
        unlock_buff(lb, 1, true);
        for (int j = 0; j <= depth; j++) {
            sp.pb[j] = w.pb[j];
            sp.ps[j] = w.ps[j];
            sp.pi[j] = w.pi[j];
        }
        w.spots->push_back(sp);
    }
}

void walk_let(Walk& w) {
    w.reach.assign(size_t(chunk_blocks()), 0);
    w.levels.clear();
    walk(w, 0, 0);
}

int child_at(Store* s, int blk, int slot, int& count) {
    Buffer* b = latch_page(s, blk, BUF_LATCH_S);
    count = blk_slot_count(b->block);
    int child = -1;
    if (slot < count && !is_leaf_type(pg_type(b->block))) child = get_i16(row_at(s, blk, b->block, slot, false).p);
    unlock_buff(b, 1, true);
    return child;
}

// The page before `at` in its level (a leaf or a non-leaf page), latched exclusive, is
// linked past it: item 43 keeps every row with the new link, or, for a link that ends the
// level (0 or -1, which item 43 does not carry), item 44 holds the page.
void link_past(Store* s, Buffer* before, int bblk, Buffer* at, bool logged, XGroupItem* items, int& n_items) {
    int next = blk_next(at->block);
    uint64_t lsn = store_next_lsn(s);
    int size = 0;
    if (next >= 1) {
        int kept = blk_slot_count(before->block);
        page_cut(s, before, kept, next);
        if (logged) {
            blk_set_change_no(before->block, lsn);
            items[n_items++] = {item_split1(lsn, s->STORE_NO, bblk, next, kept, size), 0};
            items[n_items - 1].length = uint16_t(size);
        }
        return;
    }
    blk_set_next(before->block, next);
    if (logged) {
        blk_set_change_no(before->block, lsn);
        items[n_items++] = {item_split2(lsn, s->STORE_NO, bblk, before->block, size), 0};
        items[n_items - 1].length = uint16_t(size);
    }
}

// Takes the empty leaf spots[k] out of the tree when that leaves every page above it
// sound: its parent row goes where it is not the page's first (a page's first row takes
// every key below the next one, so the leaf before it takes the freed range), or, where
// the leaf is its parent's only child, the parent goes along, up to a page that keeps
// rows. The page before each freed one in its level is linked past it. One redo group:
// a crash leaves the leaf either linked as before or gone.
void unlink_leaf(Store* s, const Walk& w, const std::vector<Spot>& spots, size_t k) {
    const Spot& sp = spots[k];
    int j = sp.depth - 1, child = sp.blk, count = 0;
    for (;; j--) {
        if (j < 0) return;
        if (child_at(s, sp.pb[j], sp.ps[j], count) != child) return;  // the walk saw another tree
        if (sp.ps[j] >= 1) break;
        if (count != 1 || sp.pb[j] == 0) return;  // a first child that has siblings stays
        child = sp.pb[j];
    }
    const int pblk = sp.pb[j], pslot = sp.ps[j], lblk = spots[k - 1].blk;
    // the freed non-leaf pages (levels j + 1 on) and the pages before them
    for (int d = j + 1; d < sp.depth; d++)
        if (sp.pi[d] < 1) return;
    const bool logged = !is_tmp(s);
    Buffer* held[2 * MAX_DEPTH + 3] = {};
    int held_blk[2 * MAX_DEPTH + 3] = {};
    int n_held = 0;
    bool ok = true;
    XGroupItem items[MAX_DEPTH + 3];
    int n_items = 0;
    try {
        // Pages above the leaves first (readers hold one of those at a time), then along
        // the chain left to right, as the readers go, so a reader that holds the leaf
        // before is never waited for while it waits for this one.
        Buffer* pb = held[n_held++] = latch_page(s, pblk, BUF_LATCH_X);
        for (int d = j + 1; d < sp.depth; d++) {
            int nblk = w.levels[size_t(d)][size_t(sp.pi[d] - 1)];
            held_blk[n_held] = nblk;
            Buffer* nb = held[n_held++] = latch_page(s, nblk, BUF_LATCH_X);
            held[n_held++] = latch_page(s, sp.pb[d], BUF_LATCH_X);
            if (is_leaf_type(pg_type(nb->block)) || blk_next(nb->block) != sp.pb[d]) ok = false;
        }
        Buffer* lb = held[n_held++] = latch_page(s, lblk, BUF_LATCH_X);
        Buffer* fb = held[n_held++] = latch_page(s, sp.blk, BUF_LATCH_X);
        if (!is_leaf_type(pg_type(lb->block)) || !is_leaf_type(pg_type(fb->block)) || blk_next(lb->block) != sp.blk)
            ok = false;
        if (!ok) {
            // links not as the walk saw them: the leaf stays (nothing changed yet)
            for (int i = 0; i < n_held; i++) unlock_buff(held[i], 1, true);
            return;
        }
        // each freed page above the leaf after the page before it: held[h], held[h + 1]
        for (int h = 1; h < n_held - 2; h += 2) link_past(s, held[h], held_blk[h], held[h + 1], logged, items, n_items);
        link_past(s, lb, lblk, fb, logged, items, n_items);
        uint64_t lsn = store_next_lsn(s);
        if (logged) {
            blk_set_change_no(pb->block, lsn);
            auto* it = static_cast<uint8_t*>(mc_alloc(curr_mem(), XBT_DEL_SIZE));
            item_head(it, XC_BTLET_DEL, lsn, s->STORE_NO);
            put_i16(it + 20, pblk);
            put_i16(it + 22, pslot);
            items[n_items++] = {it, uint16_t(XBT_DEL_SIZE)};
        }
        page_delete(pb, pslot);
        store_mark_changed(s);
        // Before any latch is given back: a reader that took a way down to the freed
        // pages before this sees the count move once it reaches them, and starts again.
        unlinks.fetch_add(1);
    } catch (...) {
        for (int i = 0; i < n_items; i++) mc_free(items[i].item);
        for (int i = 0; i < n_held; i++) unlock_buff(held[i], 1, true);
        throw;
    }
    uint64_t xp = logged ? put_group(items, n_items) : 0;
    for (int i = 0; i < n_items; i++) mc_free(items[i].item);
    // A crash here stops a sweep between two unlinks (the process tests' kill).
    (void)SV_FAULT_POINT("storage.btlet.unlink");
    for (int i = 0; i < n_held; i++) {
        buff_changed(held[i], xp);
        unlock_buff(held[i], 1, true);
    }
}

// A block no page names that a split may take: a page of the let (a freed leaf or a page
// freed with it). Others are left alone: a block the store never wrote, or one a split
// took and a crash left unwritten, holds nothing a reader could be sent to anyway.
bool takeable(const Walk& w, int b) {
    if (w.reach[size_t(b)]) return false;
    Buffer* buf = latch(w.s, b, BUF_LATCH_S);
    bool ok = page_ok(buf->block);
    unlock_buff(buf, 1, true);
    return ok;
}

// Up to need such blocks, lowest first.
int gather(const Walk& w, int need, int16_t* out) {
    int got = 0;
    for (int b = 2; b <= w.s->HOT_BLK_NO && got < need; b++)
        if (takeable(w, b)) out[got++] = int16_t(b);
    return got;
}

// Whether at least n blocks may be taken.
bool has_free(const Walk& w, int n) {
    for (int b = 2; b <= w.s->HOT_BLK_NO && n > 0; b++) n -= takeable(w, b);
    return n <= 0;
}

}  // namespace

uint64_t unlink_count() { return unlinks.load(); }

bool let_reuses_blocks(const Store* s) {
    // A copy repeats a split by taking the blocks after HOT_BLK_NO; it could not know
    // which freed ones the major copy took. So a let with copies keeps its empty leaves.
    return !(s->MIRROR_NID1 || s->MIRROR_NID2 || s->DUP_MASK) && store_root_blk(s) == 0 && s->HOT_BLK_NO > 1;
}

int let_spare_blocks(Store* s, int need, int reserve, int16_t* out) {
    Walk w;
    w.s = s;
    w.spots = nullptr;
    walk_let(w);
    int got = gather(w, need, out);
    if (got >= need) return got;
    // Too few: take the empty leaves out first. The sweep reads every leaf, so it must
    // give back enough to serve several splits, else the let is full as before.
    std::vector<Spot> spots;
    Walk sweep;
    sweep.s = s;
    sweep.spots = &spots;
    walk_let(sweep);
    for (size_t k = spots.size(); k-- > 1;)
        if (spots[k].empty) unlink_leaf(s, sweep, spots, k);
    walk_let(w);
    if (!has_free(w, reserve)) return 0;
    return gather(w, need, out);
}

}  // namespace bt

uint64_t btlet_unlink_count() { return bt::unlink_count(); }
