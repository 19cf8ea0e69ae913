// ftlet_read.cpp: the read side of full-text lets: the positions of every word that
// begins with a given word, the count of leaf tuples, and the branch levels over a leaf
// chain written by a bulk load. Reads take no store lock and latch one block at a time,
// shared; a split moves upper tuples into a block that follows the old one in the leaf
// chain, so a reader that arrives late finds them by following the chain.
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "storage/fulltext/ftlet_int.h"

using namespace ft;

namespace {

constexpr int MAX_STEPS = 1000;

// True when word begins with (or is) the prefix.
bool begins(const PRow& r, const uint8_t* w, int wl) {
    return r.word_len >= wl && (wl == 0 || memcmp(r.word, w, size_t(wl)) == 0);
}

}  // namespace

void ftlet_get_rowposs(Store* s, const uint8_t* w, int wl, XVector1K<long long>& out) {
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    int blk = 0;
    Buffer* b = latch_page(s, 0, BUF_LATCH_S);
    struct Hold {
        Buffer*& b;
        ~Hold() {
            if (b) unlock_buff(b, 1, false);
        }
    } hold{b};
    // the key is below a row whose word sorts at or after it (a row it begins included)
    auto below = [&](const PRow& r) { return ft_word_cmp(w, wl, r.word, r.word_len) <= 0; };
    for (int steps = 0;; steps++) {
        int type = pg_type(b->block);
        bool leaf = type == BLK_FT_LEAF;
        int count = blk_slot_count(b->block);
        if (count < 1) {
            if (leaf) break;
            return;  // an empty branch block: nothing to find
        }
        int low = 0, high = count - 1;
        while (low < high) {
            int mid = (low + high + 1) / 2;
            if (below(row_at(s, blk, b->block, mid, leaf))) high = mid - 1;
            else low = mid;
        }
        if (leaf) {
            int visited = 0;
            for (int i = low;; i++) {
                if (i >= blk_slot_count(b->block)) {
                    int next = blk_next(b->block);
                    if (next <= 0) return;
                    if (next >= chunk_blocks() || ++visited > chunk_blocks()) bt::raise_chain(s, next);
                    unlock_buff(b, 1, false);
                    b = nullptr;
                    b = latch_page(s, next, BUF_LATCH_S);
                    blk = next;
                    i = -1;
                    continue;
                }
                PRow r = row_at(s, blk, b->block, i, true);
                if (!begins(r, w, wl)) {
                    if (ft_word_cmp(r.word, r.word_len, w, wl) < 0) continue;
                    return;
                }
                int n = ftl_items(r.p);
                for (int k = 0; k < n; k++) {
                    int64_t v = item_raw(r.p, k);
                    if (v >= 0) out.append(v);
                }
            }
        }
        int child = get_i16(row_at(s, blk, b->block, low, false).p + 8);
        unlock_buff(b, 1, false);
        b = nullptr;
        if (steps >= MAX_STEPS || child <= 0 || child > store_hot_blk(s)) bt::raise_chain(s, child);
        blk = child;
        b = latch_page(s, blk, BUF_LATCH_S);
    }
}

uint32_t ftlet_get_irow_num(Store* s) {
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    uint32_t n = 0;
    int blk = 1, visited = 0;
    if (store_hot_blk(s) < 1) return 0;
    while (blk >= 1) {
        if (blk >= chunk_blocks() || ++visited > chunk_blocks()) raise_blk(s, blk);
        Buffer* b = latch_page(s, blk, BUF_LATCH_S);
        n += uint32_t(blk_slot_count(b->block));
        int next = blk_next(b->block);
        unlock_buff(b, 1, false);
        blk = next;
    }
    return n;
}

void ftlet_rebuild_nlblks(Store* s, int size, bool log) {
    static const bt::LevelOps ops = {BLK_FT_HEAD, BLK_FT_BRANCH, latch_page, separator_of};
    bt::rebuild_levels(s, 0, size, log, ops);
}
