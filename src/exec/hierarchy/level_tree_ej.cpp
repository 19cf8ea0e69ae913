// level_tree_ej.cpp: the level tree ejector. The hierarchy is the CONNECT BY operator's
// (level_tree_int.h); this ejector feeds it the rows of its in-pipe, numbers the sibling
// groups of the laid-out rows and sends each row that passes the filter: the row in slot 2
// and its parent in slot 1 while the filter and the targets run, the output row the
// thread's current row while it is sent.
#include "exec/hierarchy/level_tree_ej.h"

#include "core/base/error.h"
#include "core/base/thd.h"
#include "exec/ejector/ej_trace.h"
#include "exec/expr/eval.h"
#include "exec/op_util.h"
#include "storage/block/row.h"

LevelTreeEj::LevelTreeEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                         uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                         Eval** keys_, int target_num_, Eval** targets_, Eval*, Eval** col_exprs_, int col_num_,
                         Eval** prior_keys_, Eval** child_keys_, int link_num_, Eval* connect_cond_, Eval* start_cond_,
                         Eval* row_filter_, bool nocycle_, int senders)
    : DataEj(0, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, nullptr),
      col_exprs(col_exprs_), col_num(col_num_), prior_keys(prior_keys_), child_keys(child_keys_),
      link_num(link_num_), connect_cond(connect_cond_), start_cond(start_cond_), row_filter(row_filter_),
      nocycle(nocycle_) {
    make_in_pipes(1, senders);
}

HierDef LevelTreeEj::def() const {
    return HierDef{col_exprs, col_num, prior_keys, child_keys, link_num, connect_cond, start_cond, nullptr, nocycle,
                   true};
}

void LevelTreeEj::execute(char* ws) {
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    HierDef d = def();
    int64_t sent = 0;
    try {
        hier_open(&run_, &d);
        while (SRow* row = get_srow(1)) {
            t->row_slot1 = t->row_slot2 = row;
            hier_add(&run_, &d, ws);
        }
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        hier_build(&run_, &d, ws);
        // numbered before the filter: a row left out still separates its neighbours' groups
        hier_number_sibling_groups(&run_);
        for (int i = 0; i < run_.results.size(); i++) {
            SRow* row = run_.results[i];
            SRow* parent = hier_parent(row);
            t->row_slot2 = row;
            t->row_slot1 = parent;
            if (op_cond_true(row_filter, ws)) {
                eject_result(ws);
                sent++;
            }
            t->row_slot1 = s1;
            t->row_slot2 = s2;
        }
        // the target cells may refer into the hierarchy rows
        for (int c = 0; c < target_num; c++) var_clear(&target_cells[c]);
        hier_close(&run_, &d);
    } catch (OMEx&) {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        for (int c = 0; c < target_num; c++) var_clear(&target_cells[c]);
        hier_close(&run_, &d);
        throw;
    }
    end_eject();
    ej_debug_trace(this, sent);
}
