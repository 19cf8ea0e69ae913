// order_ej.cpp: the ORDER BY ejector. The merge never copies a row: each source's current
// row lies in the message its in-pipe is reading, which stays until the next read of that
// pipe; only the previous row is copied, and only for DISTINCT or a limit. Past the limit
// the input is still read to its end, so that the producers finish normally.
#include "exec/order/order_ej.h"

#include <stdio.h>
#include <string.h>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/scratch_cells.h"
#include "exec/order/row_order.h"
#include "exec/order/sort_ops.h"
#include "storage/btree/btidx.h"  // g_debug_print
#include "storage/sort/sort.h"
#include "storage/sort/vfile.h"

OrderEj::OrderEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_, uint8_t mode,
                 int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_,
                 int target_num_, Eval** targets_, Eval* filter_, CmpItem* sort_keys_, bool distinct_, bool sort_flag_,
                 int limit_, int source_num_, int type_)
    : DataEj(EJ_TAG_ORDER, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe, key_num_,
             keys_, target_num_, targets_, filter_),
      sort_keys(sort_keys_), distinct(distinct_), sort_flag(sort_flag_), limit(limit_), source_num(source_num_),
      type(type_) {
    if (type == ORDER_EJ_SORT) {
        make_in_pipes(1, source_num);
    } else if (type == ORDER_EJ_MERGE) {
        make_in_pipes(source_num, 1);
    }
}

bool OrderEj::check_ties() const {
    if (counter <= limit) return true;
    return !prev || order_rows_tie(cur, prev, sort_keys);
}

int OrderEj::cmp_srcs(const OrderSrc& a, const OrderSrc& b) const {
    if (!a.row || !b.row) return (a.row ? 0 : 1) - (b.row ? 0 : 1);
    return row_items_cmp(a.row, b.row, sort_keys);
}

void OrderEj::sort_order_srcs() {
    merge_reorder_head(srcs, srcs.size(), [this](const OrderSrc& a, const OrderSrc& b) { return cmp_srcs(a, b); });
}

void OrderEj::output(char* ws, SRow* row, int len) {
    // equal by the columns' comparators, as in OrderBy (every output column is a key)
    if (distinct && prev && sort_rows_same(row, prev, sort_keys)) return;
    counter++;
    cur = row;
    if (limit && !check_ties()) {
        over = true;
        return;
    }
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    t->row_slot1 = t->row_slot2 = row;
    try {
        eject_srow(ws, row, len);
    } catch (OMEx&) {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        throw;
    }
    t->row_slot1 = s1;
    t->row_slot2 = s2;
    sent++;
    if (distinct || limit) {
        if (prev_cap < len) {
            if (prev) mc_free(prev);
            prev = static_cast<SRow*>(mc_alloc(curr_mem(), size_t(len)));
            prev_cap = len;
        }
        memcpy(prev, row, size_t(len));
        prev_len = len;
    }
}

void OrderEj::run_sort(char* ws) {
    sort = aggr_row_sort(sort_keys);
    sort->flag = sort_flag;
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    {
        ScratchCells cells(target_num);
        try {
            while (SRow* row = get_srow(1)) {
                t->row_slot1 = row;
                cells.eval(targets, ws);
                t->row_slot1 = s1;
                sort_add_srow(sort, cells.cells, target_num);
            }
        } catch (OMEx&) {
            t->row_slot1 = s1;
            throw;
        }
    }
    do_sort(sort);
    sort_begin(sort);
    counter = 0;
    while (!over) {
        auto* row = static_cast<SRow*>(const_cast<void*>(sort_next_row(sort)));
        if (!row) break;
        output(ws, row, vf_srow_len(row));
    }
    end_eject();
    Sort* so = sort;
    sort = nullptr;
    delete_sort(so);
}

void OrderEj::fetch(OrderSrc& s) {
    s.row = get_srow(s.pipe);
    s.len = s.row ? row_len : 0;
}

void OrderEj::run_merge(char* ws) {
    counter = 0;
    // the array is made on the worker that runs the merge, from its memory
    srcs.clear();
    for (int i = 1; i <= source_num; i++) srcs.append(OrderSrc{i, 0, nullptr});
    const int n = srcs.size();
    for (int i = 0; i < n; i++) fetch(srcs[i]);
    if (n > 1) {
        int phase = 2;
        rows_qsort(srcs, 0, n - 1, phase, [this](const OrderSrc& a, const OrderSrc& b) { return cmp_srcs(a, b); });
    }
    while (n > 0 && srcs[0].row) {
        output(ws, srcs[0].row, srcs[0].len);
        if (over) {
            // nothing more is sent; the producers are still read to their ends
            for (int i = 0; i < n; i++)
                while (srcs[i].row) fetch(srcs[i]);
            break;
        }
        fetch(srcs[0]);
        if (n > 1) sort_order_srcs();
    }
    end_eject();
    srcs.clear();
}

void OrderEj::execute(char* ws) {
    switch (type) {
    case ORDER_EJ_SORT: run_sort(ws); break;
    case ORDER_EJ_MERGE: run_merge(ws); break;
    default:
        // No creator makes another type: the consumer is told of an unsound request rather
        // than given an empty result.
        printf("OrderEj type:%d error\r\n", type);
        fflush(stdout);
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    }
    if (g_debug_print)
        debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                     int(sent));
}

void OrderEj::clear(char* ws) {
    DataEj::clear(ws);
    if (Sort* so = sort) {
        sort = nullptr;
        delete_sort(so);
    }
    srcs.clear();
    if (prev) mc_free(prev);
    prev = nullptr;
    prev_len = prev_cap = 0;
    cur = nullptr;
}
