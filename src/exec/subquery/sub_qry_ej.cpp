// sub_qry_ej.cpp: the sub-query ejector, standalone and chained. While a row's expressions
// run it is the thread's current row (row slots 1 and 2); the slots are put back before
// the next row, also on an error.
#include "exec/subquery/sub_qry_ej.h"

#include <stdio.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "exec/ejector/ej_trace.h"
#include "exec/expr/eval.h"
#include "exec/op_util.h"
#include "nodes/eval_nodes.h"
#include "nodes/walkers.h"
#include "storage/block/row.h"

SubQryEj::SubQryEj(bool chained, uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_,
                   uint16_t aim_pipe_, uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe,
                   int key_num_, Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, Eval* stop_cond_,
                   int senders)
    : DataEj(chained ? T_SubQryChainEj : T_SubQryEj, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_,
             npe, pes, aim_pe, key_num_, keys_, target_num_, targets_, filter_),
      stop_cond(chained ? nullptr : stop_cond_) {
    if (chained) {
        running = 1;  // runs inside its host's sending path, never as a task of its own
        return;
    }
    make_in_pipes(1, senders);
}

namespace {
int8_t tie_rownum(Eval* e, void* ej, void*) {
    if (e->tag == T_EvalEjRownum) static_cast<EvalRownumEj*>(e)->ejector = static_cast<DataEj*>(ej);
    return int8_t(-1);  // always walk on
}
}  // namespace

void SubQryEj::bind_rownum() {
    if (tag != T_SubQryEj) return;
    for (int i = 0; i < target_num; i++) traver_check_eval(targets[i], tie_rownum, this, nullptr);
    traver_check_eval(stop_cond, tie_rownum, this, nullptr);
}

void SubQryEj::execute(char* ws) {
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    int64_t sent = 0;
    try {
        while (SRow* row = get_srow(1)) {
            row_count++;
            t->row_slot1 = t->row_slot2 = row;
            // The row that stops the reading is not sent; NULL stops like FALSE.
            if (stop_cond && !op_cond_true(stop_cond, ws)) {
                t->row_slot1 = s1;
                t->row_slot2 = s2;
                ended_early = 1;
                break;
            }
            for (int i = 0; i < target_num; i++) {
                var_clear(&target_cells[i]);
                compute_expr(targets[i], &target_cells[i], ws);
            }
            SRow* out = make_srow(target_cells, target_num, &row_cell);
            t->row_slot1 = t->row_slot2 = out;
            if (op_cond_true(filter, ws)) {
                eject_srow(ws, out, int(var_len(&row_cell)));
                sent++;
            }
            t->row_slot1 = s1;
            t->row_slot2 = s2;
        }
    } catch (OMEx&) {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        throw;
    }
    end_eject();
    ej_debug_trace(this, sent);
}

void attach_subqry_chain(uint64_t query_id, uint16_t host_step, uint8_t lpu, SubQryEj* chain) {
    DataEj* host = get_data_ej(query_id, host_step, lpu);
    if (!host) {
        if (g_debug_print)
            printf("Error(1155),tid:%lld, step:%d, lpu:%d\r\n", (long long)query_id, int(host_step), int(lpu));
        om_raise2(ERR_LVL_ERROR, ERR_EJECTOR_CHAIN_CREATE);
    }
    // The host has not started yet: nothing reads `chain` concurrently.
    host->chain = chain;
    chain->running = 1;
}
