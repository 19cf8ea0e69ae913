// let_split_path.cpp: the split of a full let page and of its ancestors, shared by the
// let kinds whose pages differ only in their row layout and redo item layout (B-tree,
// bitmap and full-text lets). Every block the split touches stays latched until its redo group is
// registered; the root stays at block 0 (a full root moves its rows into two new blocks).
#include "core/base/memctx.h"
#include "storage/let/let.h"

namespace bt {

Buffer* split_new_block(SplitCtx& c, int type, int next, int& blk) {
    Store* s = c.s;
    if (c.n_spare > 0) {
        blk = c.spare[--c.n_spare];
    } else {
        if (s->HOT_BLK_NO + 1 >= chunk_blocks()) raise_blk(s, s->HOT_BLK_NO + 1);
        blk = ++s->HOT_BLK_NO;
        save_store_ctl(s, !is_tmp(s), false);
    }
    Buffer* b = latch(s, blk, BUF_LATCH_X, true);
    c.hold(b);
    blk_format(b->block, type, s->ENCRY_ID, 0, true);
    blk_set_next(b->block, next);
    return b;
}

int split_cut_point(const Block* b) {
    int half = (blk_bytes() - BLK_HEADER_SIZE) / 2, k = blk_slot_count(b);
    if (k == 0 || slot_len(blk_slot(b, 0)) + 4 >= half) return 0;
    int sum = 0, i = 0;
    while (i < k && sum + slot_len(blk_slot(b, i)) + 4 < half) sum += slot_len(blk_slot(b, i++)) + 4;
    return i;
}

void split_append_rows(Buffer* b, const uint8_t* copy, int from, int to) {
    const Block* old = reinterpret_cast<const Block*>(copy);
    for (int i = from; i < to; i++) {
        uint32_t e = blk_slot(old, i);
        blk_insert_tup(b->block, const_cast<uint8_t*>(copy + slot_off(e)), short(slot_len(e)));
    }
}


namespace {

void release_all(SplitCtx& c, uint64_t xp) {
    for (int i = 0; i < c.n_latched; i++) {
        buff_changed(c.latched[i], xp);
        unlock_buff(c.latched[i], 1, true);
    }
    c.n_latched = 0;
}

// The cut point of a full page: at least one row stays, so no page is left empty.
int cut_of(const Block* b) {
    int p = split_cut_point(b);
    return p == 0 && blk_slot_count(b) > 1 ? 1 : p;
}

// The cut of the page a new row at pos overflows. The last page of a level (the root is
// the only page of its level) whose new row goes past its first nine tenths keeps those
// nine tenths: under keys that only grow (a sequence, a clock) the pages left behind are
// never written again, and a cut in half would leave each of them half empty for good
// (and the let full at half its room). The new row goes to the new page, which holds the
// last tenth and that row (at most a quarter of a page), so it always fits; any other
// split cuts in half.
int cut_for(const Block* b, int pos, bool last_of_level) {
    if (last_of_level) {
        int limit = (blk_bytes() - BLK_HEADER_SIZE) * 9 / 10, k = blk_slot_count(b), sum = 0, i = 0;
        while (i < k && sum + slot_len(blk_slot(b, i)) + 4 < limit) sum += slot_len(blk_slot(b, i++)) + 4;
        if (i >= 1 && pos >= i) return i;
    }
    return cut_of(b);
}

void place(SplitCtx& c, const LetSplitOps& ops, Buffer* b, int blk, int pos, const uint8_t* e, int len) {
    uint64_t lsn = c.next_lsn(b);
    int size;
    if (c.logged) c.add(ops.item_insert(lsn, c.s->STORE_NO, blk, pos, e, len, size), size);
    blk_insert_nth_tup_i(b->block, pos, const_cast<uint8_t*>(e), len);
}

// Splits the latched root to make room for the separator e at position q.
void split_root(SplitCtx& c, const LetSplitOps& ops, Buffer* root, const uint8_t* e, int len, int q, int n) {
    Store* s = c.s;
    int B = blk_bytes(), type = blk_type(root->block);
    int l_blk, r_blk;
    Buffer* l = split_new_block(c, type, 0, l_blk);
    Buffer* r = split_new_block(c, type, 0, r_blk);
    blk_set_next(l->block, r_blk);
    auto* copy = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(B)));
    memcpy(copy, root->block, size_t(B));
    int count = blk_slot_count(root->block), p = cut_for(root->block, q, true);
    int size;
    split_append_rows(l, copy, 0, p);
    uint64_t lsn = c.next_lsn(l);
    if (c.logged) c.add(ops.item_split2(lsn, s->STORE_NO, l_blk, l->block, size), size);
    split_append_rows(r, copy, p, count);
    lsn = c.next_lsn(r);
    if (c.logged) c.add(ops.item_split2(lsn, s->STORE_NO, r_blk, r->block, size), size);
    if (q < p) place(c, ops, l, l_blk, q, e, len);
    else place(c, ops, r, r_blk, q - p, e, len);
    int l1, l2;
    uint8_t* r1 = ops.separator_of(s, l, l_blk, false, n, l1);
    uint8_t* r2 = ops.separator_of(s, r, r_blk, false, n, l2);
    lsn = store_next_lsn(s);
    if (c.logged) c.add(ops.item_root(lsn, s->STORE_NO, r1, l1, r2, l2, size), size);
    blk_format(root->block, ops.root_type, s->ENCRY_ID, c.logged ? lsn : blk_change_no(reinterpret_cast<Block*>(copy)),
               true);
    blk_set_next(root->block, r_blk);
    blk_insert_tup(root->block, r1, short(l1));
    blk_insert_tup(root->block, r2, short(l2));
    mc_free(r1);
    mc_free(r2);
    mc_free(copy);
}

}  // namespace

int let_split_insert(Store* s, VStack& path, int16_t block, int16_t slot, Buffer* leaf, const uint8_t* row, int row_len,
                     int n, const LetSplitOps& ops, const int16_t* spare, int n_spare) {
    SplitCtx c;
    c.s = s;
    c.logged = !is_tmp(s);
    c.spare = spare;
    c.n_spare = n_spare;
    int B = blk_bytes();
    Buffer* root = nullptr;
    try {
        root = ops.latch_page(s, 0, BUF_LATCH_X);
    } catch (...) {
        unlock_buff(leaf, 1, true);
        throw;
    }
    c.hold(root);
    c.hold(leaf);
    auto* copy = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(B)));
    try {
        Buffer* cur = leaf;
        int cur_blk = block, cur_pos = slot;
        const uint8_t* cur_row = row;
        int cur_len = row_len;
        bool leaf_level = true;
        uint8_t* sep = nullptr;
        for (;;) {
            int type = blk_type(cur->block);
            int nb_blk;
            Buffer* nb = split_new_block(c, type, blk_next(cur->block), nb_blk);
            memcpy(copy, cur->block, size_t(B));
            int count = blk_slot_count(cur->block), p = cut_for(cur->block, cur_pos, blk_next(cur->block) < 1);
            if (cur_pos < 0 || cur_pos > count) raise_blk(s, cur_blk);
            int size;
            page_cut(s, cur, p, nb_blk);
            uint64_t lsn = c.next_lsn(cur);
            if (c.logged) c.add(ops.item_split1(lsn, s->STORE_NO, cur_blk, nb_blk, p, size), size);
            split_append_rows(nb, copy, p, count);
            lsn = c.next_lsn(nb);
            if (c.logged) c.add(ops.item_split2(lsn, s->STORE_NO, nb_blk, nb->block, size), size);
            if (cur_pos < p) place(c, ops, cur, cur_blk, cur_pos, cur_row, cur_len);
            else place(c, ops, nb, nb_blk, cur_pos - p, cur_row, cur_len);
            int sep_len;
            uint8_t* next_sep = ops.separator_of(s, nb, nb_blk, leaf_level, n, sep_len);
            if (sep) mc_free(sep);
            sep = next_sep;
            int pblk, pslot;
            if (!path.pop(pblk, pslot) || pblk < 0) raise_blk(s, cur_blk);
            int ppos = pslot + 1;
            if (pblk == 0) {
                if (sep_len + 4 < blk_free(root->block)) place(c, ops, root, 0, ppos, sep, sep_len);
                else split_root(c, ops, root, sep, sep_len, ppos, n);
                break;
            }
            Buffer* parent = ops.latch_page(s, pblk, BUF_LATCH_X);
            c.hold(parent);
            if (sep_len + 4 < blk_free(parent->block)) {
                place(c, ops, parent, pblk, ppos, sep, sep_len);
                break;
            }
            cur = parent;
            cur_blk = pblk;
            cur_pos = ppos;
            cur_row = sep;
            cur_len = sep_len;
            leaf_level = false;
        }
        if (sep) mc_free(sep);
    } catch (...) {
        mc_free(copy);
        for (int i = 0; i < c.n_items; i++) mc_free(c.items[i].item);
        release_all(c, 0);
        throw;
    }
    mc_free(copy);
    uint64_t xp = c.logged ? ops.put_group(c.items, c.n_items) : 0;
    for (int i = 0; i < c.n_items; i++) mc_free(c.items[i].item);
    release_all(c, xp);
    return 0;
}

}  // namespace bt
