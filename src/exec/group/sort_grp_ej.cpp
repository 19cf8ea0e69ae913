// sort_grp_ej.cpp: the sort grouping ejector, over the sort grouping operator's steps: a
// group ends where a key differs by its item's comparator (NULL equals only NULL), so keys
// equal under the comparator form one group whatever their bytes; aggregates keep their
// collections (DISTINCT, MEDIAN) and empty them between groups.
#include "exec/group/sort_grp_ej.h"

#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/scratch_cells.h"
#include "exec/group/aggr_state.h"
#include "exec/order/sort_ops.h"
#include "storage/btree/btidx.h"  // g_debug_print
#include "storage/block/row.h"
#include "storage/sort/sort.h"
#include "storage/sort/vfile.h"
#include "types/registry.h"

// Receives rows from in-pipe 1, groups them by sorting and sends one row for each group that
// passes the filter. execute evaluates the targets into the sort, then walks the sorted rows,
// feeding each to the aggregates and calling emit when the keys change and once more at the end.
// For a group the order is init_aggrs, do_aggrs per row, final_aggrs, then eval_targets. The
// descriptors, states, sort and group row are members, so that clear can release them if execute
// raises.
SortGrpEj::SortGrpEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                     uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                     Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, int group_num_, CmpItem* items_,
                     int carried_num_, int aggr_num_, const int32_t* aggr_ids_, const bool* distinct_, int senders)
    : DataEj(EJ_TAG_SORT_GRP, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe,
             key_num_, keys_, target_num_, targets_, filter_),
      group_num(group_num_), carried_num(carried_num_), aggr_num(aggr_num_), items(items_), aggr_ids(aggr_ids_),
      distinct(distinct_) {
    make_in_pipes(1, senders);
}

void SortGrpEj::init_aggrs(char* ws) {
    for (int i = 0; i < aggr_num; i++) aggr_var_start(descs[i], &aggrs[i], nullptr, ws);
}

// The aggregate arguments follow the keys and carried columns, hence the base passed here.
void SortGrpEj::do_aggrs(const SRow* row) { sort_group_feed(descs, aggrs, aggr_num, group_num + carried_num, row); }

void SortGrpEj::final_aggrs() {
    for (int i = 0; i < aggr_num; i++) aggr_var_finish(descs[i], &aggrs[i], group_num + carried_num + i);
}

// Key and carried cells view group_row, so it must stay allocated while out is in use. A NULL
// column leaves its cell cleared, and a corrupt row raises instead of passing for a value.
void SortGrpEj::eval_targets(OMVar* out) {
    const int base = group_num + carried_num;
    const int len = vf_srow_len(group_row);
    for (int i = 0; i < base; i++) {
        var_clear(&out[i]);
        const uint8_t* d = nullptr;
        int n = 0;
        int got = srow_get_col(group_row, len, i, &d, &n);
        if (got == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        if (got) var_view(&out[i], d, n);
    }
    for (int i = 0; i < aggr_num; i++) {
        var_clear(&out[base + i]);
        aggr_var_result(descs[i], &aggrs[i], &out[base + i]);
    }
}

// Finishes the aggregates, packs the output cells into one row and sends it if the filter allows.
void SortGrpEj::emit(char* ws, OMVar* out) {
    final_aggrs();
    eval_targets(out);
    SRow* packed = make_srow(out, target_num, &row_cell);
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    // Both row slots point at the packed row while the filter runs, so that its column references
    // read the group's output. They are put back on the normal path and on a raise.
    t->row_slot1 = t->row_slot2 = packed;
    try {
        bool keep = true;
        if (filter) {
            OMVar r{};
            compute_expr(filter, &r, ws);
            // Only a positive truth value sends the row; any other outcome drops the group.
            keep = var_truth(&r) > 0;
            var_clear(&r);
        }
        if (keep) {
            eject_srow(ws, packed, int(var_len(&row_cell)));
            sent++;
        }
    } catch (OMEx&) {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        throw;
    }
    t->row_slot1 = s1;
    t->row_slot2 = s2;
}

void SortGrpEj::execute(char* ws) {
    const int n = target_num;
    if (group_num < 0 || carried_num < 0 || aggr_num < 0 || group_num + carried_num + aggr_num != n)
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    const int base = group_num + carried_num;
    descs = static_cast<Aggre**>(mc_alloc0(curr_mem(), sizeof(Aggre*) * size_t(aggr_num ? aggr_num : 1)));
    for (int i = 0; i < aggr_num; i++) descs[i] = get_aggregate(aggr_ids[i]);
    // Zeroed, because clear releases every entry, even those that setup has not reached when it
    // raises.
    aggrs = static_cast<AggrVar*>(mc_alloc0(curr_mem(), sizeof(AggrVar) * size_t(aggr_num ? aggr_num : 1)));
    for (int i = 0; i < aggr_num; i++)
        aggr_var_setup(descs[i], &aggrs[i], targets[base + i]->type, distinct && distinct[i], nullptr);
    sort = aggr_row_sort(items);

    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    int64_t rows = 0;
    {
        ScratchCells cells(n);
        try {
            uint32_t hash = 0;  // the producers send their key hash, which grouping does not use
            while (SRow* row = get_srow(1, hash)) {
                // The slot holds the incoming row just while the targets are evaluated, and is
                // restored before the next read from the pipe.
                t->row_slot1 = row;
                cells.eval(targets, ws);
                t->row_slot1 = s1;
                sort_add_srow(sort, cells.cells, n);
                rows++;
            }
        } catch (OMEx&) {
            t->row_slot1 = s1;
            throw;
        }
    }
    // With no input nothing is sorted and no group row appears, so the ejector sends no rows and
    // only ends its output.
    if (rows) {
        do_sort(sort);
        sort_begin(sort);
    }
    init_aggrs(ws);
    {
        ScratchCells out(n);
        while (rows) {
            const auto* r = static_cast<const SRow*>(sort_next_row(sort));
            if (!r) break;
            // For sorted keys A, A, B, the first A is copied below, the second is fed here, and B
            // falls through, which emits A and starts the new group.
            if (group_row && sort_group_same_keys(group_row, r, items)) {
                do_aggrs(r);
                continue;
            }
            if (group_row) {
                emit(ws, out.cells);
                out.clear();  // the cells view the group row about to be replaced
                // The finished group's states are restarted only after emit has read their
                // results.
                init_aggrs(ws);
                mc_free(group_row);
                group_row = nullptr;
            }
            int len = vf_srow_len(r);
            group_row = static_cast<SRow*>(mc_alloc(curr_mem(), size_t(len)));
            memcpy(group_row, r, size_t(len));
            do_aggrs(group_row);
        }
        // The last group has no following row to close it, so it is sent here.
        if (group_row) emit(ws, out.cells);
    }
    end_eject();
    // Detached before deletion, so that clear does not delete the sort a second time.
    Sort* so = sort;
    sort = nullptr;
    delete_sort(so);
    if (g_debug_print)
        debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                     int(sent));
}

// Works after a full run or a raise at any step: each pointer is tested and then reset. The states
// go before descs, because releasing a state needs its descriptor.
void SortGrpEj::clear(char* ws) {
    DataEj::clear(ws);
    if (AggrVar* av = aggrs) {
        aggrs = nullptr;
        for (int i = 0; i < aggr_num; i++)
            if (descs[i]) aggr_var_release(descs[i], &av[i]);
        mc_free(av);
    }
    if (descs) mc_free(descs);
    descs = nullptr;
    if (group_row) mc_free(group_row);
    group_row = nullptr;
    if (Sort* so = sort) {
        sort = nullptr;
        delete_sort(so);
    }
}
