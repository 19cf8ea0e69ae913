// window_ej.cpp: the window ejector. The rows are collected, sorted and computed by the
// window operator's run (window_int.h); only the input (in-pipe 1, each row the thread's
// current row while its values are taken) and the output (target cells packed and sent)
// are this ejector's.
#include "exec/window/window_ej.h"

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/ej_trace.h"
#include "exec/expr/eval.h"
#include "exec/op_util.h"
#include "storage/block/row.h"

// The expression and group arrays are kept as the pointers passed in, not copied, so they must
// stay valid for as long as the ejector runs.
WindowEj::WindowEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                   uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                   Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, Eval** bases_, int base_count,
                   int group_count, WindGrp* groups_, int senders)
    : DataEj(0, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      base_num(base_count), group_num(group_count), bases(bases_), groups(groups_) {
    make_in_pipes(1, senders);
}

// Works from the ejector's own run record and ignores the records and row count passed in, so it
// has meaning only while execute has the run open.
void WindowEj::process_wind_grp(char* ws, WGrpWksp*, int group, int) {
    window_process_group(&run_, ws, group_num, groups, group);
}

// Reads the partition bounds that compute_parti_range left in the group's record, so that call
// comes first. True means the frame differs from the one fw held before.
bool WindowEj::compute_wind_range(char* ws, WGrpWksp* wksps, int group, int function, int position, WFunWksp* fw) {
    WindGrp* g = &groups[group];
    return def_compute_wind_range(ws, g, &wksps[group], &g->funs[function], fw, position);
}

// Rows of a partition must come in ascending position: ROW_NUMBER and the ranks continue from the
// value fw holds from the row before. For an aggregate, fw->changed must be set first, or the
// stored value is returned again. The result may be a view of a row or of fw.
void WindowEj::compute_wind_value(char* ws, WGrpWksp* wksps, int group, int function, int position, WFunWksp* fw,
                                  OMVar* out) {
    WindGrp* g = &groups[group];
    def_compute_wind_value(ws, g, &wksps[group], &g->funs[function], fw, position, function, out);
}

// The position must be a partition's first row, since the scan only goes forward. With partition
// keys A, A, B, position 0 returns 1, and the next partition starts at 2.
int WindowEj::compute_parti_range(char* ws, WGrpWksp* wksps, int group, int position, int rows) {
    return def_compute_parti_range(ws, &groups[group], &wksps[group], position, rows);
}

void WindowEj::execute(char* ws) {
    int needed = base_num;
    // Two base values and groups of 1 and 3 functions need 2 + 1 + 3 = 6 cells.
    for (int g = 0; g < group_num; g++) needed += groups[g].n_fun;
    // The output row is assembled in the target cells: too few would be written past.
    if (group_num < 1 || target_num < needed) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    int W = window_scratch_width(base_num, group_num, groups);
    OMVar* cells = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(W)));
    // Nulling the pointer makes a second call harmless: the catch block runs this again when
    // computing or sending fails after the cells were already dropped.
    auto drop_cells = [&] {
        if (!cells) return;
        for (int i = 0; i < W; i++) var_clear(&cells[i]);
        mc_free(cells);
        cells = nullptr;
    };
    try {
        window_run_open(&run_, group_num, groups, base_num);
        while (SRow* row = get_srow(1)) {
            // Both slots point at the row, so an expression reading either one sees it.
            t->row_slot1 = t->row_slot2 = row;
            window_run_add(&run_, ws, base_num, bases, group_num, groups, cells);
            t->row_slot1 = s1;
            t->row_slot2 = s2;
        }
        drop_cells();
        // Taken now because the trace uses it after the run is closed.
        int n = run_.n_rows;
        window_run_compute(&run_, ws, group_num, groups);
        for (;;) {
            for (int c = 0; c < target_num; c++) var_clear(&target_cells[c]);
            if (!window_run_next(&run_, ws, group_num, groups, base_num, target_cells)) break;
            SRow* out = make_srow(target_cells, target_num, &row_cell);
            // The filter is judged on the packed output row, not on an input row.
            t->row_slot1 = t->row_slot2 = out;
            if (op_cond_true(filter, ws)) eject_srow(ws, out, int(var_len(&row_cell)));
            t->row_slot1 = s1;
            t->row_slot2 = s2;
        }
        // the cells may refer into the run's rows
        for (int c = 0; c < target_num; c++) var_clear(&target_cells[c]);
        window_run_close(&run_, group_num);
        end_eject();
        ej_debug_trace(this, n);
    } catch (OMEx&) {
        // The error may have come while the slots pointed at an input or output row.
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        drop_cells();
        for (int c = 0; c < target_num; c++) var_clear(&target_cells[c]);
        window_run_close(&run_, group_num);
        throw;
    }
}
