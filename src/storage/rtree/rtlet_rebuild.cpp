// rtlet_rebuild.cpp: the two store-level pieces of an R-tree let split: dividing the
// let's leaf blocks into two sets by the rectangles near the root (on the holder of the
// major copy, under its store lock in X), and building the non-leaf levels over leaf
// blocks written in order by the receiving side of the transfer.
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/rtree/rtlet_int.h"
#include "storage/store/replica_sync.h"
#include "txn/lock/lock.h"
#include "txn/redo_codes.h"

using namespace rt;

namespace {

// A subtree that the split assigns as a whole: the rectangle from a branch entry and the block
// number it points to.
struct SCand {
    Rect r;
    int child;
};

// Appends every entry of a latched non-leaf block to the candidates.
void take_entries(Store* s, Buffer* b, int blk, SCand* c, int& n, int cap) {
    // On failure the latch on b is released here, so callers must release only their other blocks;
    // on success b stays latched. Entries are added after the n already present.
    if (is_leaf(b->block)) {
        unlock_buff(b, 1, true);
        raise_blk(s, blk);
    }
    int k = count_of(b->block);
    for (int i = 0; i < k; i++) {
        if (n >= cap) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        const uint8_t* e = entry_at(b, i);
        c[n++] = {get_rect(e), get_i16(e + 32)};
    }
}

}  // namespace

// Here depth counts the branch levels from this block down. At 1 the entries name leaf blocks,
// which are recorded without being latched; at 2 each child is visited with depth 1. New numbers
// go after the count already in blocks, which needs room for chunk_blocks() of them.
void collect_blknos(Store* s, int16_t block, int16_t* blocks, int& count, int depth) {
    if (block < 0 || block > s->HOT_BLK_NO || depth < 1 || depth > RT_MAX_LEVELS) raise_blk(s, block);
    Buffer* b = latch_rt(s, block, BUF_LATCH_S);
    try {
        // Reaching a leaf while depth still promises a branch level means the tree is uneven, and
        // the raise goes through the handler below.
        if (is_leaf(b->block)) raise_blk(s, block);
        int n = count_of(b->block);
        for (int i = 0; i < n; i++) {
            int16_t child = int16_t(get_i16(entry_at(b, i) + 32));
            if (depth == 1) {
                if (count >= chunk_blocks()) raise_blk(s, block);
                blocks[count++] = child;
            } else {
                collect_blknos(s, child, blocks, count, depth - 1);
            }
        }
    } catch (...) {
        // Each recursion level holds its own latch, so each one releases it before passing the
        // exception up.
        unlock_buff(b, 1, true);
        throw;
    }
    unlock_buff(b, 1, true);
}

void rtlet_split_blks(Store* s, int16_t* blocks1, int& count1, int16_t* blocks2, int& count2) {
    bt::StoreLock lk(s, LOCK_S);
    int root = s->ROOT_BLK_NO;
    if (root < 0 || root > s->HOT_BLK_NO) raise_blk(s, root);
    // Enough for a chunk in which every block is a branch full of RTNL_SIZE entries.
    int cap = chunk_blocks() * (blk_bytes() / RTNL_SIZE + 1);
    auto* c = static_cast<SCand*>(mc_alloc0(curr_mem(), sizeof(SCand) * size_t(cap)));
    int n = 0;
    Buffer* rb = latch_rt(s, root, BUF_LATCH_S);
    take_entries(s, rb, root, c, n, cap);
    // Three or fewer root entries are too coarse to divide well, so each is replaced by the
    // entries of its child: a root with 3 children of 50 entries each gives 150 candidates. The
    // root entries are copied to top first because c is refilled from the start.
    if (n <= 3) {
        SCand top[8];
        int m = n;
        for (int i = 0; i < m; i++) top[i] = c[i];
        n = 0;
        for (int i = 0; i < m; i++) {
            if (top[i].child < 0 || top[i].child > s->HOT_BLK_NO) {
                unlock_buff(rb, 1, true);
                raise_blk(s, top[i].child);
            }
            Buffer* cb;
            try {
                cb = latch_rt(s, top[i].child, BUF_LATCH_S);
            } catch (...) {
                unlock_buff(rb, 1, true);
                throw;
            }
            if (is_leaf(cb->block)) {
                // a root over leaves: its children are the blocks themselves
                unlock_buff(cb, 1, true);
                c[n++] = top[i];
                continue;
            }
            try {
                take_entries(s, cb, top[i].child, c, n, cap);
            } catch (...) {
                // Only the root is released here, since take_entries has already dropped the
                // child's latch.
                unlock_buff(rb, 1, true);
                throw;
            }
            unlock_buff(cb, 1, true);
        }
    }
    unlock_buff(rb, 1, true);
    // Without candidates both counts stay as the caller set them.
    if (n == 0) {
        mc_free(c);
        return;
    }
    int si = 0, sj = 0;
    double best = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            // The two seeds are the pair that would waste the most area together. For x 0..4 and x
            // 2..6, both with y 0..4, the cover is 24 and the overlap 8, giving 16; two equal
            // rectangles give 0. If no pair is above 0, both seeds stay candidate 0.
            double v = rect_area(rect_cover(c[i].r, c[j].r)) - rect_area(rect_overlap(c[i].r, c[j].r));
            if (v > best) best = v, si = i, sj = j;
        }
    auto* grp = static_cast<int8_t*>(mc_alloc0(curr_mem(), size_t(n > 0 ? n : 1)));
    // Limits how many candidates a group may take beyond its seed. With n = 10 the quota is 6, so
    // with two seeds the most uneven result is 7 and 3.
    int quota = 3 * n / 5, q1 = quota, q2 = quota;
    Rect r1 = c[si].r, r2 = c[sj].r;
    double a1 = rect_area(r1), a2 = rect_area(r2);
    grp[si] = 1;
    if (sj != si) grp[sj] = 2;
    for (int i = 0; i < n; i++) {
        if (grp[i]) continue;
        Rect c1 = rect_cover(r1, c[i].r), c2 = rect_cover(r2, c[i].r);
        // The group whose rectangle grows less wins, and a tie goes to group 2. A group with its
        // quota used up passes the candidate to the other one.
        bool to1 = rect_area(c1) - a1 < rect_area(c2) - a2;
        if (to1 && q1 <= 0) to1 = false;
        else if (!to1 && q2 <= 0) to1 = true;
        if (to1) grp[i] = 1, r1 = c1, a1 = rect_area(r1), q1--;
        else grp[i] = 2, r2 = c2, a2 = rect_area(r2), q2--;
    }
    // depth: the non-leaf levels below candidate 0's child
    int depth = 0;
    // Follows first entries down to a leaf. The result is used for all candidates, which relies on
    // all leaves lying equally deep. If candidate 0 names a leaf, depth is 0; with one branch
    // level between, it is 1.
    for (int blk = c[0].child;;) {
        if (blk < 0 || blk > s->HOT_BLK_NO || depth > RT_MAX_LEVELS) raise_blk(s, blk);
        Buffer* b = latch_rt(s, blk, BUF_LATCH_S);
        if (is_leaf(b->block)) {
            unlock_buff(b, 1, true);
            break;
        }
        // An empty branch block gives -1, which the range check of the next round turns into a
        // raise.
        int next = count_of(b->block) ? get_i16(entry_at(b, 0) + 32) : -1;
        unlock_buff(b, 1, true);
        depth++;
        blk = next;
    }
    for (int g = 1; g <= 2; g++) {
        int16_t* out = g == 1 ? blocks1 : blocks2;
        int& cnt = g == 1 ? count1 : count2;
        for (int i = 0; i < n; i++) {
            if (grp[i] != g) continue;
            if (depth == 0) {
                // the candidates are leaf blocks already
                if (cnt >= chunk_blocks()) raise_blk(s, c[i].child);
                out[cnt++] = int16_t(c[i].child);
            } else {
                collect_blknos(s, int16_t(c[i].child), out, cnt, depth);
            }
        }
    }
    mc_free(grp);
    mc_free(c);
}

namespace {

// Sends a finished parent block to the copies, logs its image when asked, releases it.
void close_parent(Store* s, Buffer* b, int blk, bool log) {
    if (!is_tmp(s)) {
        // The copies get the block even when log is false; only the redo image depends on it.
        sync_block_data(s, short(blk), b->block, log);
        if (log) buff_changed(b, xlog_reg_copy_blk(s->STORE_NO, int16_t(blk), b->block));
    }
    unlock_buff(b, 1, true);
}

Buffer* open_parent(Store* s, int blk, bool first) {
    if (blk >= chunk_blocks()) raise_blk(s, blk);
    Buffer* b = bt::latch(s, blk, BUF_LATCH_X, true);
    clear_block(b, BLK_RT_BRANCH, s->ENCRY_ID);
    // Only the first block of a level gets the new-level item.
    if (first && !is_tmp(s)) {
        uint8_t it[28] = {};
        bt::item_head(it, XC_RTREE_NEW_LEVEL, 0, s->STORE_NO);
        put_i16(it + 20, blk);
        put_u32le(it + 24, uint32_t(BLK_RT_BRANCH));
        put_item(it, 28);
    }
    return b;
}

}  // namespace

// Expects the leaves in blocks 0 to leaf_count - 1 and puts each level right behind the one below.
// If a parent held 200 entries, 500 leaves would get parents 500 to 502, and those the root 503. A
// single leaf is its own root.
void rtlet_rebuild_nlblks(Store* s, int leaf_count, bool log) {
    if (leaf_count > chunk_blocks()) raise_blk(s, leaf_count);
    int root = -1, last = leaf_count - 1;
    if (leaf_count == 1) root = 0;
    int start = 0, m = leaf_count, p = leaf_count;
    while (m > 1) {
        int cur = p;
        Buffer* pb = open_parent(s, cur, true);
        try {
            for (int i = 0; i < m; i++) {
                Buffer* cb = latch_rt(s, start + i, BUF_LATCH_S);
                Rect cov = cover_of(cb);
                // The child's latch is needed only to read its cover and is gone before the parent
                // is changed or replaced.
                unlock_buff(cb, 1, true);
                if (blk_free(pb->block) < RTNL_SIZE) {
                    close_parent(s, pb, cur, log);
                    // close_parent has released this block, so if open_parent raises, the handler
                    // must not find the old pointer and release it again.
                    pb = nullptr;
                    pb = open_parent(s, ++cur, false);
                }
                uint8_t e[RTL_SIZE] = {};
                put_rect(e, cov);
                put_i16(e + 32, start + i);
                append_entry(pb, e);
            }
        } catch (...) {
            if (pb) unlock_buff(pb, 1, true);
            throw;
        }
        close_parent(s, pb, cur, log);
        // The blocks just written become the children of the next round; a single one is the root
        // and ends the loop.
        int mp = cur - p + 1;
        last = cur;
        if (mp == 1) root = p;
        start = p, m = mp, p = p + mp;
    }
    store_next_lsn(s);
    // Root and highest block change only after the top level is finished, so a raise in the loop
    // leaves the old values in place. No leaves gives -1 for both, the empty state that insert and
    // search test for.
    s->ROOT_BLK_NO = int16_t(root);
    s->HOT_BLK_NO = int16_t(leaf_count == 0 ? -1 : last);
    sync_store_ctl(s);
    save_store_ctl(s, !is_tmp(s), false);
}
