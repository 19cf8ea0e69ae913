// rtlet_store.cpp: the R-tree let's insert (choice of subtree, widening, node and root
// splits) and delete under the store lock in X, and the search by rectangles under S.
// One change number serves a whole insert, however many blocks it touches; a split keeps
// every block it changes latched until its redo group is registered.
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/rtree/rtlet_int.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"

using namespace rt;

namespace {

// The entry of a non-leaf block whose choice costs least for rectangle r: the first
// entry sets the best value, only a strictly smaller one replaces it, 0 ends the choice.
int choose_entry(Buffer* b, const Rect& r) {
    // The cost is the area of the common cover minus the area of the overlap, so a tight entry
    // beats a roomy one even if both contain r. For r at x 1..2, y 1..2, an entry x 0..4, y 0..4
    // costs 16 - 1 = 15, and one at x 1..3, y 1..3 costs 4 - 1 = 3.
    int n = count_of(b->block), best = 0;
    double best_v = 0;
    for (int k = 0; k < n; k++) {
        Rect e = get_rect(entry_at(b, k));
        double v = rect_area(rect_cover(e, r)) - rect_area(rect_overlap(e, r));
        // The test for k == 0 is needed because best_v starts at 0, and no ordinary cost would be
        // smaller than that.
        if (k == 0 || v < best_v) best = k, best_v = v;
        if (v == 0) break;
    }
    return best;
}

// A child block named by an entry must lie inside the let's used blocks.
int child_of(const Store* s, Buffer* b, int blk, int k) {
    int c = get_i16(entry_at(b, k) + 32);
    if (c < 0 || c > s->HOT_BLK_NO) {
        // Drops the caller's latch before raising, so callers need no handler around this call.
        unlock_buff(b, 1, true);
        raise_blk(s, blk);
    }
    return c;
}

}  // namespace

// Walks from the root to one leaf, widening the chosen entry of each branch block so that it
// covers the new row, and remembers the way in path. A full leaf goes to rtree_split, which climbs
// back along that path. One block is latched at a time on the way down; the store lock in X keeps
// the tree still between two latches.
int rtlet_insert(Store* s, RtLRow* row) {
    xlog_wait_barrier();
    bt::StoreLock lk(s, LOCK_X);
    if (!bt::let_writable(s)) return ERR_NOT_MAJOR_COPY;
    uint64_t cn = store_next_lsn(s);
    VStack path;
    path.clear();
    // Bottom marker of the path: when the split pops -1 there is no parent left, and a new root is
    // made.
    path.push(s, -1, -1);
    if (s->ROOT_BLK_NO < 0) {
        int blk = s->HOT_BLK_NO + 1;
        if (blk >= chunk_blocks()) return ERR_DISK_SPACE;
        sync_rt_init(s, int16_t(blk), row, cn);
        s->HOT_BLK_NO = int16_t(blk);
        make_first_leaf(s, blk, *row, cn, true);
        // The root is set after the leaf is complete, and the saved control data then holds both
        // new numbers.
        s->ROOT_BLK_NO = int16_t(blk);
        save_store_ctl(s, !is_tmp(s), false);
        return 0;
    }
    int blk = s->ROOT_BLK_NO;
    if (blk > s->HOT_BLK_NO) raise_blk(s, blk);
    Buffer* b = latch_rt(s, blk, BUF_LATCH_X);
    for (int level = 0; !is_leaf(b->block); level++) {
        // The level limit ends a walk through blocks that point back at each other, and an empty
        // branch block offers no entry to choose.
        if (level >= RT_MAX_LEVELS || count_of(b->block) == 0) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        int k = choose_entry(b, row->rect);
        path.push(s, blk, k);
        Rect w = get_rect(entry_at(b, k));
        bool changed = false;
        // Widens a copy first so that the copies of the let get a message only if the bound really
        // changes; bound_widen then does the same to the block itself.
        if (widen(w, row->rect)) sync_rt_set_bound(s, int16_t(blk), int16_t(k), &w, cn);
        bound_widen(s, b, blk, k, row->rect, cn, &changed);
        int child = child_of(s, b, blk, k);
        unlock_buff(b, 1, true);
        blk = child;
        b = latch_rt(s, blk, BUF_LATCH_X);
    }
    if (blk_free(b->block) >= RTL_SIZE) {
        // The message goes out before the local append, while the count is still the position the
        // new entry will take.
        sync_rt_insert(s, int16_t(blk), int16_t(count_of(b->block)), row, cn);
        leaf_append(s, b, blk, *row, cn);
        unlock_buff(b, 1, true);
        return 0;
    }
    // A split takes one new block per level it reaches and one for a new root: it starts
    // only when they are all there, so it never runs out of blocks half way.
    int need = path.pairs() + 1;
    // Numbers up to HOT_BLK_NO + need must lie inside the chunk: with HOT_BLK_NO at 100 and need
    // 3, blocks 101 to 103 are used and chunk_blocks() must be at least 104.
    if (s->HOT_BLK_NO < chunk_blocks() - RT_SPLIT_RESERVE && s->HOT_BLK_NO + need < chunk_blocks()) {
        // The path is sent before rtree_split pops pairs off it.
        sync_rt_split(s, &path, int16_t(blk), row, cn);
        // From here the latch on b belongs to rtree_split, which releases it on success and on
        // failure alike.
        rtree_split(s, int16_t(blk), b, &path, row, cn);
        return 0;
    }
    // Bounds widened on the way down stay widened. They cover more than needed, which can cost a
    // search extra visits but no rows.
    unlock_buff(b, 1, true);
    return ERR_DISK_SPACE;
}

namespace {

struct Cand {
    uint8_t e[RTL_SIZE];  // the entry's bytes (34 used above the leaves)
    Rect r;
};

// Splits the candidates into groups A (into sb) and B (into nb) and writes them.
void divide(Cand* c, int n, int es, Buffer* sb, Buffer* nb, Rect& ra, Rect& rb) {
    int si = 0, sj = 0;
    double best = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            // The pair with the largest cover minus overlap seeds the groups, as these two entries
            // would fit worst in one block.
            double v = rect_area(rect_cover(c[i].r, c[j].r)) - rect_area(rect_overlap(c[i].r, c[j].r));
            if (v > best) best = v, si = i, sj = j;
        }
    // with no positive value both seeds are candidate 0; the first goes to A
    auto* grp = static_cast<int8_t*>(mc_alloc0(curr_mem(), size_t(n)));
    ra = c[si].r;
    rb = c[sj].r;
    double aa = rect_area(ra), ab = rect_area(rb);
    // Quotas are in bytes and do not count the seeds. With 8000-byte blocks and 40-byte entries,
    // 6000 bytes allow 150 more entries, so a group fits its block and the other one gets a share
    // even if the rectangles all lean one way.
    int qa = 3 * blk_bytes() / 4, qb = qa;
    grp[si] = 1;
    if (sj != si) grp[sj] = 2;
    for (int i = 0; i < n; i++) {
        if (grp[i]) continue;
        Rect ca = rect_cover(ra, c[i].r), cb = rect_cover(rb, c[i].r);
        double ea = rect_area(ca) - aa, eb = rect_area(cb) - ab;
        // Less growth wins and a tie goes to B, unless the preferred group has less than one entry
        // of quota left.
        bool to_a = ea < eb;
        if (to_a && qa < es) to_a = false;
        else if (!to_a && qb < es) to_a = true;
        if (to_a) {
            grp[i] = 1, ra = ca, aa = rect_area(ra), qa -= es;
        } else {
            grp[i] = 2, rb = cb, ab = rect_area(rb), qb -= es;
        }
    }
    // Entries are written only after all are assigned, in candidate order, so the blocks keep
    // their former relative order. Both blocks must be empty and of the candidates' type.
    for (int i = 0; i < n; i++) append_entry(grp[i] == 1 ? sb : nb, c[i].e);
    mc_free(grp);
}

}  // namespace

// Each round splits block S, with one entry too many, into S and a new block N, and then corrects
// the parent: S's bound becomes ra and an entry for N is added. If the parent is full, that entry
// becomes pending and the parent is split next. The loop ends at a parent with room or at a new
// root. The SplitCtx gathers the latched blocks and redo items until the end, and its list also
// tells the handler what to release.
void rtree_split(Store* s, int16_t block, Buffer* latched, VStack* path, RtLRow* row, uint64_t cn) {
    bt::SplitCtx c;
    c.s = s;
    c.logged = !is_tmp(s);
    c.hold(latched);
    try {
        int S = block;
        Buffer* sb = latched;
        uint8_t pending[RTL_SIZE];
        // The entry that did not fit: first the row, in later rounds a branch entry for the block
        // just made.
        put_lrow(pending, *row);
        for (;;) {
            bool leaf = is_leaf(sb->block);
            int es = esize(leaf), type = leaf ? BLK_RT_LEAF : BLK_RT_BRANCH;
            int cnt = count_of(sb->block);
            auto* cands = static_cast<Cand*>(mc_alloc0(curr_mem(), sizeof(Cand) * size_t(cnt + 1)));
            for (int i = 0; i < cnt; i++) memcpy(cands[i].e, entry_at(sb, i), size_t(es));
            memcpy(cands[cnt].e, pending, size_t(es));
            for (int i = 0; i <= cnt; i++) cands[i].r = get_rect(cands[i].e);
            // The entries must be copied out before this, since divide refills the same block. The
            // encryption id is taken from the old header.
            clear_block(sb, type, blk_encry_id(sb->block));
            int N;
            Buffer* nb = new_block(s, type, cn, N);
            c.hold(nb);
            Rect ra, rb;
            divide(cands, cnt + 1, es, sb, nb, ra, rb);
            mc_free(cands);
            int size;
            if (c.logged) {
                // Stamped before the items are built, because item_split copies the header along
                // with the entries.
                blk_set_change_no(sb->block, cn);
                blk_set_change_no(nb->block, cn);
                c.add(item_split(cn, s->STORE_NO, S, sb->block, size), size);
                c.add(item_split(cn, s->STORE_NO, N, nb->block, size), size);
            }
            int P, k;
            if (!path->pop(P, k)) P = -1;
            if (P < 0) {
                int R;
                Buffer* rbuf = new_block(s, BLK_RT_BRANCH, cn, R);
                c.hold(rbuf);
                uint8_t e[RTL_SIZE] = {};
                put_rect(e, ra);
                // The old root keeps its block number and becomes the first child; only
                // ROOT_BLK_NO moves to the new block.
                put_i16(e + 32, S);
                append_entry(rbuf, e);
                put_rect(e, rb);
                put_i16(e + 32, N);
                append_entry(rbuf, e);
                if (c.logged) {
                    auto* it = static_cast<uint8_t*>(mc_alloc(curr_mem(), XRT_ROOT_SIZE));
                    item_root(it, cn, s->STORE_NO, R, ra, S, rb, N);
                    c.add(it, XRT_ROOT_SIZE);
                }
                s->ROOT_BLK_NO = int16_t(R);
                save_store_ctl(s, c.logged, false);
                break;
            }
            if (P > s->HOT_BLK_NO) raise_blk(s, P);
            Buffer* pb = latch_rt(s, P, BUF_LATCH_X);
            c.hold(pb);
            // The position k was stored on the way down and is checked again before it is used as
            // an offset. A raise here ends in the handler, which releases this parent too.
            if (is_leaf(pb->block) || k < 0 || k >= count_of(pb->block)) raise_blk(s, P);
            // Part of S's entries moved to N, so the parent's old rectangle for S is replaced, not
            // widened.
            put_rect(entry_at(pb, k), ra);
            if (c.logged) {
                blk_set_change_no(pb->block, cn);
                auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), XRT_BOUND_SIZE));
                item_bound(it, cn, s->STORE_NO, P, k, ra);
                c.add(it, XRT_BOUND_SIZE);
            }
            uint8_t e[RTL_SIZE] = {};
            put_rect(e, rb);
            put_i16(e + 32, N);
            if (blk_free(pb->block) >= RTL_SIZE) {
                if (c.logged) {
                    auto* it = static_cast<uint8_t*>(mc_alloc(curr_mem(), XRT_NLINSERT_SIZE));
                    // The position is the count before the append, so the item is built first.
                    item_nlinsert(it, cn, s->STORE_NO, P, count_of(pb->block), rb, N);
                    c.add(it, XRT_NLINSERT_SIZE);
                }
                append_entry(pb, e);
                break;
            }
            // The parent already holds the new bound for S, so it is copied along with the other
            // entries in the next round. Its bound item stands before its split image in the
            // group, and the image carries the same bound.
            memcpy(pending, e, RTNL_SIZE);
            S = P;
            sb = pb;
        }
    } catch (...) {
        for (int i = 0; i < c.n_latched; i++) unlock_buff(c.latched[i], 1, true);
        for (int i = 0; i < c.n_items; i++) mc_free(c.items[i].item);
        throw;
    }
    // All changes of the split enter the log as one group. The blocks stay latched until each has
    // been given the group's position.
    uint64_t xp = put_group(c.items, c.n_items);
    for (int i = 0; i < c.n_items; i++) mc_free(c.items[i].item);
    for (int i = 0; i < c.n_latched; i++) {
        buff_changed(c.latched[i], xp);
        unlock_buff(c.latched[i], 1, true);
    }
}

// Searches with a stack of blocks and the next entry to try in each. Only the first matching row
// is removed. Bounds above are not shrunk, and a leaf that becomes empty stays in the tree.
int rtlet_delete(Store* s, RtLRow* row) {
    xlog_wait_barrier();
    bt::StoreLock lk(s, LOCK_X);
    if (!bt::let_writable(s)) return ERR_NOT_MAJOR_COPY;
    if (s->ROOT_BLK_NO < 0) return ERR_ROW_NOT_FOUND;
    // depth-first over the blocks whose rectangles meet the row's, one latch per level
    struct Frame {
        int blk, next;
    };
    Frame st[RT_MAX_LEVELS];
    int depth = 0;
    st[0] = {s->ROOT_BLK_NO, 0};
    while (depth >= 0) {
        Frame& f = st[depth];
        if (f.blk > s->HOT_BLK_NO) raise_blk(s, f.blk);
        Buffer* b = latch_rt(s, f.blk, BUF_LATCH_X);
        int n = count_of(b->block);
        if (is_leaf(b->block)) {
            for (int k = 0; k < n; k++) {
                RtLRow e = get_lrow(entry_at(b, k));
                // Both the position and the exact bytes of the rectangle must match; a rectangle
                // that merely meets the row's is not enough.
                if (e.pos != row->pos || memcmp(&e.rect, &row->rect, sizeof(Rect)) != 0) continue;
                // The change number is taken only once the row is found, so a miss uses none.
                uint64_t cn = store_next_lsn(s);
                sync_rt_delete(s, int16_t(f.blk), int16_t(k), cn);
                if (!is_tmp(s)) {
                    blk_set_change_no(b->block, cn);
                    uint8_t it[XRT_DEL_SIZE];
                    item_del(it, cn, s->STORE_NO, f.blk, k);
                    buff_changed(b, put_item(it, XRT_DEL_SIZE));
                }
                // Removal comes after the message and the item, both of which name slot k as it
                // was before the entries moved down.
                remove_entry(b, k);
                unlock_buff(b, 1, true);
                return 0;
            }
            unlock_buff(b, 1, true);
            depth--;
            continue;
        }
        int k = f.next;
        while (k < n && !rect_meets(get_rect(entry_at(b, k)), row->rect)) k++;
        if (k >= n) {
            unlock_buff(b, 1, true);
            depth--;
            continue;
        }
        int child = child_of(s, b, f.blk, k);
        unlock_buff(b, 1, true);
        // Remembered before going down, because the block is latched afresh on return. If entries
        // 1 and 3 meet the row, child 1 is searched, then the scan resumes at 2, finds 3 and later
        // resumes at 4.
        f.next = k + 1;
        if (depth + 1 >= RT_MAX_LEVELS) raise_blk(s, child);
        st[++depth] = {child, 0};
    }
    return ERR_ROW_NOT_FOUND;
}

namespace {

// Unlike insert and delete, this keeps every block from the start down to the current one latched
// in S while it recurses.
void coll(Store* s, int blk, int n, Rect* rects, XVector1K<long long>& out, int level) {
    if (blk < 0) return;
    if (blk > s->HOT_BLK_NO || level >= RT_MAX_LEVELS) raise_blk(s, blk);
    Buffer* b = latch_rt(s, blk, BUF_LATCH_S);
    try {
        bool leaf = is_leaf(b->block);
        int cnt = count_of(b->block);
        for (int k = 0; k < cnt; k++) {
            const uint8_t* e = entry_at(b, k);
            Rect r = get_rect(e);
            bool meets = false;
            // Stops at the first rectangle that meets, so an entry is followed or reported once
            // even if several of the rectangles cover it. With n = 0 nothing is collected.
            for (int i = 0; i < n && !meets; i++) meets = rect_meets(r, rects[i]);
            if (!meets) continue;
            if (leaf) out.append((long long)get_u64le(e + 32));
            else coll(s, get_i16(e + 32), n, rects, out, level + 1);
        }
    } catch (...) {
        unlock_buff(b, 1, true);
        throw;
    }
    unlock_buff(b, 1, true);
}

int count_entries(Store* s, int blk, int level) {
    if (blk > s->HOT_BLK_NO || level >= RT_MAX_LEVELS) raise_blk(s, blk);
    Buffer* b = latch_rt(s, blk, BUF_LATCH_S);
    int n = count_of(b->block), sum = 0;
    // Leaves give their own count and branch blocks the sum of their children: a root over leaves
    // with 3 and 5 rows gives 8.
    if (is_leaf(b->block)) sum = n;
    else
        try {
            for (int k = 0; k < n; k++) sum += count_entries(s, get_i16(entry_at(b, k) + 32), level + 1);
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
    unlock_buff(b, 1, true);
    return sum;
}

}  // namespace

// Takes no store lock, so the caller must hold one, as rtlet_get_rowposs does.
void rtree_coll_rowposs(Store* s, int16_t block, int n, Rect* rects, XVector1K<long long>& out) {
    coll(s, block, n, rects, out, 0);
}

void rtlet_get_rowposs(Store* s, int n, Rect* rects, XVector1K<long long>& out) {
    // Checked before the lock is built, since the lock is taken on s.
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    bt::StoreLock lk(s, LOCK_S);
    if (s->ROOT_BLK_NO != -1) rtree_coll_rowposs(s, s->ROOT_BLK_NO, n, rects, out);
}

int rtlet_count(Store* s) {
    bt::StoreLock lk(s, LOCK_S);
    return s->ROOT_BLK_NO < 0 ? 0 : count_entries(s, s->ROOT_BLK_NO, 0);
}
