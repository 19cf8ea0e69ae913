// bmplet_read.cpp: the read side of bitmap lets: the row positions of a key range and the
// count of a let's entries. Reads take no store lock and latch one block at a time,
// shared; a writer's split moves upper entries into a block that follows the old one in
// the leaf chain, so a reader that arrives late finds them by following the chain.
#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/event_centre.h"
#include "storage/bitmap/bmplet_int.h"

using namespace bmp;

namespace {

constexpr int MAX_STEPS = 1000;

RawCmpFn cmp_of(int type_id) { return bt::key_cmp_fn(type_id); }

// A chain or descent that leaves the chunk or runs longer than it: ERR_BLK_ERROR.
[[noreturn]] void raise_chain(const Store* s, int blk) {
    report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
    om_raise(ERR_LVL_ERROR, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    __builtin_unreachable();
}

struct Reader {
    Store* s;
    int n;
    int blk = -1;
    Buffer* b = nullptr;
    void release() {
        if (b) unlock_buff(b, 1, false);
        b = nullptr;
    }
    [[noreturn]] void fail(int at) {
        release();
        raise_blk(s, at);
    }
    // compare(key, entry) of the key range: < 0 the key is below the entry. The base
    // takes no part; a key shorter than the index compares on its prefix.
    int kcmp(const Key* k, const PRow& r, int h) {
        if (k->col_num <= 0) return 0;
        if (k->cols[0].bound) return k->cols[0].bound > 0 ? 1 : -1;
        for (int j = 0; j < n; j++) {
            const KeyCol& kc = k->cols[j];
            const uint8_t* p;
            int cl;
            if (!col_of(r.p, r.len, h, n, j, p, cl)) fail(blk);
            const void* kv = var_is_null(&kc.val) ? nullptr : var_data(&kc.val);
            int kl = kv ? int(var_len(&kc.val)) : 0;
            int c = cmp_of(kc.type_id)(kv, kl, p, cl);
            if (c) return c;
            if (j + 1 >= k->col_num) return 0;
            int nb = k->cols[j + 1].bound;
            if (nb) return nb > 0 ? 1 : -1;
        }
        return 0;
    }
};

}  // namespace

void bmplet_get_rowposs(Store* s, Key* low, Key* high, int n, XVector1K<long long>& out) {
    Reader rd{s, n};
    rd.blk = 0;
    rd.b = latch_page(s, 0, BUF_LATCH_S);
    try {
        int start = 0;
        for (int steps = 0;; steps++) {
            bool leaf = pg_type(rd.b->block) == BLK_BMP_LEAF;
            int count = blk_slot_count(rd.b->block);
            if (count == 0) {
                if (!leaf) {
                    rd.release();
                    return;
                }
                start = 0;
                break;
            }
            int lo = 0, hi = count - 1, h = head_of(leaf);
            while (lo < hi) {
                int mid = (lo + hi + 1) / 2;
                PRow r = row_at(s, rd.blk, rd.b->block, mid, leaf);
                if (keyless(r.p, h, n) || rd.kcmp(low, r, h) > 0) lo = mid;
                else hi = mid - 1;
            }
            if (leaf) {
                start = lo;
                break;
            }
            int child = get_i16(row_at(s, rd.blk, rd.b->block, lo, false).p + 8);
            rd.release();
            if (steps >= MAX_STEPS || child <= 0 || child >= chunk_blocks()) raise_chain(s, child);
            rd.blk = child;
            rd.b = latch_page(s, child, BUF_LATCH_S);
        }
        // skip the entries below the low key, then collect up to the high key
        bool collecting = false;
        int followed = 0;
        for (int i = start;; i++) {
            if (i >= blk_slot_count(rd.b->block)) {
                int next = blk_next(rd.b->block);
                if (next <= 0) break;
                if (next >= chunk_blocks() || ++followed > chunk_blocks()) {
                    rd.release();
                    raise_chain(s, next);
                }
                rd.release();
                rd.blk = next;
                rd.b = latch_page(s, next, BUF_LATCH_S);
                if (pg_type(rd.b->block) != BLK_BMP_LEAF) rd.fail(next);
                i = -1;
                continue;
            }
            PRow r = row_at(s, rd.blk, rd.b->block, i, true);
            if (keyless(r.p, BMPL_HEAD, n)) continue;
            if (!collecting) {
                if (rd.kcmp(low, r, BMPL_HEAD) > 0) continue;
                collecting = true;
            }
            if (rd.kcmp(high, r, BMPL_HEAD) < 0) break;
            long long base = (long long)get_u64le(r.p);
            for (int k = 0; k < 8; k++) {
                uint8_t m = r.p[8 + k];
                for (int bit = 0; m && bit < 8; bit++)
                    if (m & (1u << bit)) out.append(base + 8 * k + bit);
            }
        }
    } catch (...) {
        rd.release();
        throw;
    }
    rd.release();
}

uint32_t bmplet_get_irow_num(Store* s) {
    if (s->HOT_BLK_NO < 0) return 0;
    uint32_t sum = 0;
    Buffer* b = latch_page(s, 1, BUF_LATCH_S);
    sum += uint32_t(blk_slot_count(b->block));
    int next = blk_next(b->block);
    unlock_buff(b, 1, false);
    int visited = 1;
    while (next > 0) {
        if (next >= chunk_blocks() || ++visited > chunk_blocks()) raise_chain(s, next);
        b = latch_page(s, next, BUF_LATCH_S);
        sum += uint32_t(blk_slot_count(b->block));
        next = blk_next(b->block);
        unlock_buff(b, 1, false);
    }
    return sum;
}

namespace {

Buffer* bmp_latch_page(const Store* s, int blk, int mode) { return latch_page(s, blk, mode); }

}  // namespace

void bmplet_rebuild_nlblks(Store* s, uint8_t n, int leaf_bytes, bool log) {
    static const bt::LevelOps ops = {BLK_BMP_HEAD, BLK_BMP_BRANCH, bmp_latch_page, separator_of};
    bt::rebuild_levels(s, n, leaf_bytes, log, ops);
}
