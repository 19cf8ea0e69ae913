// uasrc_scan.cpp: the statistics sampling scan: one row or one block in `interval` on
// average of a local heap store, at irregular distances drawn from the gap table; no
// visibility test, no locks.
#include <stdlib.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/scan/uscan_steps.h"
#include "storage/store/store.h"

// Samples a heap store by walking its slots and skipping irregular distances taken in turn from a
// cyclic gap table. The table is built once by init, and begin picks a random place in it for each
// pass, so init has to run first. From there next either counts gaps in qualifying rows, or counts
// them in blocks and returns every qualifying row of a chosen block. Position, latch and gap place
// stay in the workspace state between calls.
void uasrc_gap_table(int k, int32_t* out) {
    const int n = 2 * k;
    for (int i = 0; i < k; i++) {
        out[i] = i;
        // Filled from both ends: k = 3 gives 0, 1, 2, 2, 3, 4. Each pair sums to 2k - 2, so the
        // average gap is k - 1 and one item in k is taken.
        out[n - 1 - i] = n - 2 - i;
    }
}

UASrcScan::UASrcScan(Eval** targets_, int col_num_, int interval_, int mode_)
    : UScan(TAG_UASRC_SCAN, targets_, col_num_, nullptr, sizeof(UASrcState)),
      interval(interval_ < 1 ? 1 : (interval_ > 100 ? 100 : interval_)), mode(mode_) {}

void UASrcScan::init(char* ws) {
    UScan::init(ws);
    UASrcState* a = as(ws);
    a->pass_mode = mode;
    a->gap_num = 2 * interval;
    a->gaps = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t) * size_t(a->gap_num)));
    uasrc_gap_table(interval, a->gaps);
}

int UASrcScan::begin(char* ws) {
    UASrcState* a = as(ws);
    UScanState* st = &a->u;
    st->h.at_end = 0;
    // Set again at each pass because the small-store rule below may have switched the previous one
    // to rows.
    a->pass_mode = mode;
    a->gap_cnt = 0;
    a->gap_idx = rand() % a->gap_num;
    if (st->node_id != uint16_t(my_node_id)) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    st->img_state = 0;
    us_unlatch(st);
    st->store = us_get_store(st->sto_no);
    st->row_no = -1;
    // The end is fixed here, so blocks beyond this one are not visited even if the store grows
    // during the pass.
    st->end_blk = st->store->HOT_BLK_NO;
    st->blk_no = -1;
    a->del_bound = us_horizon();
    if (st->store->ROW_NUM < UASRC_ROW_MODE_BELOW) a->pass_mode = 1;
    return 1;
}

namespace {

// The tuple of the current slot when it qualifies for the sample: live, or deleted by a
// transaction that may not have finished with it.
uint8_t* qualifying(UASrcState* a) {
    UScanState* st = &a->u;
    int S = 0;
    uint8_t* t = heap_slot_tup(st->buff->block, st->row_no, &S);
    if (!t) return nullptr;
    if (tup_deleted(t) && tup_tid(t) < a->del_bound) return nullptr;
    st->row = t;
    st->row_len = heap_tup_len(t, S);
    // Only a continued row may be longer than its slot; for others a length above S means a
    // damaged block.
    if (st->row_len < HEAP_ROW_HEAD + 2 || (!tup_continued(t) && st->row_len > S))
        om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    st->img_state = 1;
    st->row_tid = tup_tid(t);
    if (tup_continued(t)) us_copy_ai(st);
    us_set_ctx(st);
    return t;
}

}  // namespace

int UASrcScan::next(char* ws) {
    UASrcState* a = as(ws);
    UScanState* st = &a->u;
    if (st->h.at_end) return 0;
    auto end_pass = [&] {
        us_unlatch(st);
        st->row = nullptr;
        scan_clear_row(this, ws);
        st->h.at_end = 1;
        return 0;
    };
    auto advance_gap = [&] {
        a->gap_cnt = 0;
        a->gap_idx = (a->gap_idx + 1) % a->gap_num;
    };
    if (st->end_blk < 0) return end_pass();
    if (a->pass_mode == 1) {
        if (st->blk_no < 0) {
            st->blk_no = 0;
            st->row_no = -1;
        }
        for (;;) {
            if (!st->buff) us_latch(st, st->blk_no);
            // Starting from -1, the increment lands on slot 0; on a later call it moves past the
            // row returned last.
            if (++st->row_no >= st->blk_slots) {
                us_unlatch(st);
                if (++st->blk_no > st->end_blk) return end_pass();
                st->row_no = -1;
                continue;
            }
            if (!qualifying(a)) continue;
            // Only qualifying rows use up the gap, and the count carries over block ends: with gap
            // 2, two rows are passed and the third is returned.
            if (a->gap_cnt < a->gaps[a->gap_idx]) {
                a->gap_cnt++;
                continue;
            }
            advance_gap();
            eval_targets(ws);
            return 1;
        }
    }
    if (st->blk_no < 0) {
        // The first gap serves as the starting block, so a pass need not begin at block 0.
        st->blk_no = int16_t(a->gaps[a->gap_idx]);
        if (st->blk_no > st->end_blk) return end_pass();
        advance_gap();
        st->row_no = -1;
    }
    for (;;) {
        if (!st->buff) us_latch(st, st->blk_no);
        if (++st->row_no >= st->blk_slots) {
            us_unlatch(st);
            // Kept as int until checked against end_blk, so narrowing cannot wrap. From block 4
            // with gap 2 the next is 7.
            int nb = st->blk_no + 1 + a->gaps[a->gap_idx];
            advance_gap();
            if (nb > st->end_blk) return end_pass();
            st->blk_no = int16_t(nb);
            st->row_no = -1;
            continue;
        }
        if (!qualifying(a)) continue;
        eval_targets(ws);
        return 1;
    }
}

void UASrcScan::clean(char* ws) {
    UASrcState* a = as(ws);
    if (a->gaps) mc_free(a->gaps);
    // Cleared so that a second clean does not free the table again.
    a->gaps = nullptr;
    UScan::clean(ws);
}
