// let_descent.cpp: the descent to a leaf, the walk right along the leaf chain, a row put
// in place, the first pages and the header read of the let kinds whose pages differ only
// in their rows (bitmap and full-text lets); each kind gives its page types, latch and
// key comparison. At most one block is latched at a time, and a raise releases it.
#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/event_centre.h"
#include "core/mutex_guard.h"
#include "core/sv_assert.h"
#include "storage/let/let.h"
#include "txn/lock.h"
#include "txn/redo_writer.h"

namespace bt {

namespace {

constexpr int MAX_STEPS = 1000;

// A link a removal cannot follow: ERR_BLK_ERROR after the report.
[[noreturn]] void raise_chain(const Store* s, int blk) {
    report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
    om_raise(ERR_LVL_ERROR, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    __builtin_unreachable();
}

// The last slot of the page the key does not go before (0 when it goes before all).
int search_page(const Store* s, LetKeyBefore before, const void* key, int blk, const Block* b, bool leaf) {
    int low = 0, high = blk_slot_count(b) - 1;
    while (low < high) {
        int mid = (low + high + 1) / 2;
        if (before(key, s, blk, b, mid, leaf)) high = mid - 1;
        else low = mid;
    }
    return low;
}

}  // namespace

Buffer* let_descend(const Store* s, const LetPathKind& k, LetKeyBefore before, const void* key, VStack* path, int& blk,
                    int& slot) {
    const bool insert = path != nullptr;
    if (insert) path->push(s, -1, -1);
    blk = 0;
    Buffer* b = k.latch_page(s, 0, BUF_LATCH_S);
    for (int steps = 0;; steps++) {
        int type = bt::pg_type(b->block);
        bool leaf = type == k.leaf_type;
        int child = 0;
        try {
            if (blk_slot_count(b->block) < 1 && !leaf) raise_blk(s, blk);
            slot = search_page(s, before, key, blk, b->block, leaf);
            if (insert) path->push(s, blk, slot);
            if (leaf) return b;
            child = k.child_at(s, blk, b->block, slot);
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
        unlock_buff(b, insert ? 2 : 1, true);
        if (steps >= MAX_STEPS || child <= 0 || child > store_hot_blk(s)) {
            if (insert) raise_blk(s, child);
            raise_chain(s, child);
        }
        // children of a page over leaves are leaves, latched exclusive for the change
        int mode = type == k.branch_type ? BUF_LATCH_S : BUF_LATCH_X;
        blk = child;
        b = k.latch_page(s, blk, mode);
        if ((bt::pg_type(b->block) == k.leaf_type) != (type == k.head_type)) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
    }
}

void let_walk_right(const Store* s, const LetPathKind& k, Buffer* b, int blk, int slot, LetRowVisit visit, void* ctx) {
    int visited = 0;
    try {
        for (int i = slot;; i++) {
            if (i >= blk_slot_count(b->block)) {
                int next = blk_next(b->block);
                if (next <= 0) break;
                if (next >= chunk_blocks() || ++visited > chunk_blocks()) raise_chain(s, next);
                unlock_buff(b, 1, true);
                b = nullptr;
                b = k.latch_page(s, next, BUF_LATCH_X);
                blk = next;
                i = -1;
                continue;
            }
            if (!visit(ctx, b, blk, i)) break;
        }
    } catch (...) {
        if (b) unlock_buff(b, 1, true);
        throw;
    }
    unlock_buff(b, 1, true);
}

int let_remove(Store* s, const LetPathKind& k, LetKeyBefore before, const void* key, LetRowVisit visit, void* ctx) {
    StoreLock lk(s, LOCK_IX);
    if (!let_writable(s)) return ERR_NOT_MAJOR_COPY;
    int blk, slot;
    Buffer* b = let_descend(s, k, before, key, nullptr, blk, slot);
    let_walk_right(s, k, b, blk, slot, visit, ctx);
    return 0;
}

void let_first_pages(Store* s, bool redo, int code, int size, void (*init_pages)(Store* s, uint64_t lsn, uint64_t xpos),
                     uint64_t (*put_item)(uint8_t* it, int len)) {
    uint64_t lsn = store_next_lsn(s);
    uint64_t xpos = 0;
    if (redo && !is_tmp(s)) {
        uint8_t it[32] = {};
        if (size > int(sizeof it)) raise_blk(s, 0);
        item_head(it, code, lsn, s->STORE_NO);
        xpos = put_item(it, size);
    }
    init_pages(s, lsn, xpos);
    s->ROOT_BLK_NO = 0;
    s->HOT_BLK_NO = 1;
    save_store_ctl(s, redo && !is_tmp(s), false);
}

void let_insert_row(Store* s, Buffer* b, int blk, int slot, const uint8_t* row, int len,
                    void (*sync)(Store* s, short block, short slot, const void* row, int len),
                    uint64_t (*log)(uint64_t lsn, uint32_t sto, int16_t blk, int16_t slot, const void* row, int len)) {
    SV_ASSERT(buff_latched_x(b));  // T6: an in-place change, under the leaf's exclusive latch
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        sync(s, short(blk), short(slot), row, len);
        uint64_t lsn = store_next_lsn(s);
        if (!is_tmp(s)) {
            blk_set_change_no(b->block, lsn);
            buff_changed(b, log(lsn, s->STORE_NO, int16_t(blk), int16_t(slot), row, len));
        }
    }
    blk_insert_nth_tup_i(b->block, slot, const_cast<uint8_t*>(row), len);
}

void* let_head_of(uint32_t sto_no, const LetPathKind& k, void (*init)(Store* s),
                  void* (*make)(void* ctx, const Store* s, const Block* leaf), void* ctx) {
    Store* s = get_store(sto_no);
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    xlog_wait_barrier();
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        if (s->HOT_BLK_NO <= 0 && (s->HOT_BLK_NO < 0 || s->ROOT_BLK_NO < 0)) init(s);
    }
    // a let being bulk-built has no header yet
    if (s->ROOT_BLK_NO != 0 || s->HOT_BLK_NO <= 0) raise_chain(s, 0);
    Buffer* b = k.latch_page(s, 1, BUF_LATCH_S);
    if (bt::pg_type(b->block) != k.leaf_type || blk_slot_count(b->block) < 1) {
        unlock_buff(b, 1, true);
        raise_chain(s, 0);
    }
    void* h;
    try {
        h = make(ctx, s, b->block);
    } catch (...) {
        unlock_buff(b, 1, true);
        throw;
    }
    unlock_buff(b, 1, true);
    return h;
}

}  // namespace bt
