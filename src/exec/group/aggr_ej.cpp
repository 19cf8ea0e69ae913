// aggr_ej.cpp: the aggregate ejector, over the plain aggregation's state routines
// (exec/group/aggr_state.h): the states, their DISTINCT sorts, finals, results and the partial
// forms are theirs. A row read is the thread's current row while its arguments evaluate.
#include "exec/group/aggr_ej.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "exec/expr/eval.h"
#include "exec/expr/scratch_cells.h"
#include "exec/group/aggr_ej_int.h"
#include "exec/group/aggr_state.h"
#include "nodes/eval_nodes.h"
#include "nodes/nodes.h"
#include "storage/block/row.h"
#include "storage/btree/btidx.h"
#include "types/registry.h"

// Packs the cells into a row held in row_cell and makes it the current row before the filter runs,
// so the filter is evaluated against the output row, not the input row read last. Returns whether
// the row was sent.
bool ej_send_cells(DataEj* ej, char* ws, OMVar* cells, int n) {
    SRow* row = make_srow(cells, n, &ej->row_cell);
    EjCurrentRow cur;
    cur.set(row);
    bool keep = true;
    if (ej->filter) {
        OMVar r{};
        compute_expr(ej->filter, &r, ws);
        // Only a positive truth value keeps the row; a zero or negative one drops it.
        keep = var_truth(&r) > 0;
        var_clear(&r);
    }
    if (keep) ej->eject_srow(ws, row, int(var_len(&ej->row_cell)));
    return keep;
}

void ej_trace_done(const DataEj* ej, long long count) {
    if (g_debug_print)
        debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", ej->step, ej->lpu, ej->aim_step,
                     ej->eje_mode, int(count));
}

// Numbers are 1-based: 1 gives buildin_aggrs[0], while 0 or AGGR_COUNT + 1 gives null, which the
// caller must test before use.
Aggre* ej_aggregate(int32_t number) {
    return number >= 1 && number <= AGGR_COUNT ? buildin_aggrs[number - 1] : nullptr;
}

AggrEj::AggrEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
               uint8_t eje_mode_, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
               Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, const int32_t* aggr_ids,
               const bool* distinct_, int senders, int mode_)
    : DataEj(T_AggrEj, query_id_, step_, aim_step_, lpu_, aim_pipe_, eje_mode_, charset_id_, npe, pes, aim_pe, key_num_,
             keys_, target_num_, targets_, filter_),
      mode(mode_), n_aggrs(target_num_ > 0 ? target_num_ : 0), distinct(distinct_) {
    make_in_pipes(1, senders);
    descs = static_cast<Aggre**>(ej_alloc(sizeof(Aggre*) * size_t(n_aggrs ? n_aggrs : 1)));
    // The first execute releases these slots before setting them up, so it relies on them starting
    // zeroed.
    slots = static_cast<AggrVar*>(ej_alloc(sizeof(AggrVar) * size_t(n_aggrs ? n_aggrs : 1)));
    // A number outside the table leaves a null here; construction goes on and execute raises for
    // it.
    for (int i = 0; i < n_aggrs; i++) descs[i] = ej_aggregate(aggr_ids[i]);
}

// Frees the two arrays alone: the descriptors belong to the built-in table, and what the states
// hold is released by clear.
AggrEj::~AggrEj() {
    mc_free(descs);
    mc_free(slots);
}

// Sets up and starts a state per aggregate, feeds them from the in-pipe, then turns each into one
// output cell. With no input rows the read loops do nothing and a row is still built from the
// freshly started states.
void AggrEj::execute(char* ws) {
    const bool merging = mode == AGGR_EJ_MERGE, complete = mode == AGGR_EJ_COMPLETE;
    // Checked for every aggregate before any slot is touched, since all later steps dereference
    // the descriptor.
    for (int i = 0; i < n_aggrs; i++)
        if (!descs[i]) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    for (int i = 0; i < n_aggrs; i++) {
        bool dist = distinct && distinct[i];
        if (!complete && (dist || descs[i]->sorted_input || descs[i]->kind == 1))
            om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        aggr_var_release(descs[i], &slots[i]);  // what an earlier execution left
        // Must follow the release: zeroing first would lose the pointers to what the slot still
        // owns.
        memset(static_cast<void*>(&slots[i]), 0, sizeof(AggrVar));
        // the argument's type decides the DISTINCT sort's order; merging reads no argument
        TypeID arg = targets && targets[i] ? targets[i]->type : TYPE_NONE;
        aggr_var_setup(descs[i], &slots[i], arg, dist, nullptr);
        aggr_var_start(descs[i], &slots[i], nullptr, ws);
    }
    if (merging) read_partial();
    else read_raw(ws);
    for (int i = 0; i < n_aggrs; i++) {
        var_clear(&target_cells[i]);
        if (complete || merging) {
            aggr_var_finish(descs[i], &slots[i], 0);  // a DISTINCT sort is fed each value once first
            aggr_var_result(descs[i], &slots[i], &target_cells[i]);
        } else {
            // Partial mode skips the finish step and ships the state itself, column i for
            // aggregate i, the layout read_partial expects.
            aggr_partial_value(descs[i], slots[i].state, &target_cells[i]);
        }
    }
    ej_send_cells(this, ws, target_cells, n_aggrs);
    for (int i = 0; i < n_aggrs; i++) {
        var_clear(&target_cells[i]);  // a partial value may view the state reset next
        aggr_var_release(descs[i], &slots[i]);
        aggr_var_start(descs[i], &slots[i], nullptr, ws);
    }
    end_eject();
    ej_trace_done(this, 1);
}

void AggrEj::read_raw(char* ws) {
    OMVar one{};
    EjCurrentRow cur;
    // The cell is cleared by hand on a raise, so a value held from the last argument is not
    // leaked.
    try {
        while (SRow* row = get_srow(1)) {
            cur.set(row);
            for (int i = 0; i < n_aggrs; i++) {
                var_clear(&one);
                compute_expr(targets[i], &one, ws);
                aggr_var_add(descs[i], &slots[i], &one);  // NULL is skipped
            }
        }
    } catch (...) {
        var_clear(&one);
        throw;
    }
    var_clear(&one);
}

void AggrEj::read_partial() {
    ScratchCells cells(n_aggrs);
    while (SRow* row = get_srow(1)) {
        cells.clear();
        // A row that does not unpack into n_aggrs cells raises before any of its columns is
        // merged.
        if (srow_cells(row, row_len, cells.cells, n_aggrs) != 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        for (int i = 0; i < n_aggrs; i++) aggr_merge_partial(descs[i], slots[i].state, &cells.cells[i]);
    }
}

void AggrEj::clear(char* ws) {
    DataEj::clear(ws);
    // Descriptors may be null here, as when execute raised for a bad number.
    for (int i = 0; i < n_aggrs; i++)
        if (descs[i]) aggr_var_release(descs[i], &slots[i]);
}
