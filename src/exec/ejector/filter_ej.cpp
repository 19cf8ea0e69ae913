// filter_ej.cpp: the filter ejector. A row is the thread's current row (row slots 1 and 2)
// while its filter runs; the slots are put back before the next row, also on an error.
#include "exec/ejector/filter_ej.h"

#include "core/base/error.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"

FilterEj::FilterEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                   uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                   Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, int senders)
    : DataEj(EJ_TAG_FILTER, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe,
             key_num_, keys_, target_num_, targets_, filter_) {
    make_in_pipes(1, senders);
}

void FilterEj::execute(char* ws) {
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    try {
        while (SRow* row = get_srow(1)) {
            int len = row_len;
            t->row_slot1 = t->row_slot2 = row;
            bool keep = true;
            if (filter) {
                OMVar r{};
                compute_expr(filter, &r, ws);
                keep = var_truth(&r) > 0;
                var_clear(&r);
            }
            if (keep) eject_srow(ws, row, len);
            t->row_slot1 = s1;
            t->row_slot2 = s2;
        }
    } catch (OMEx&) {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        throw;
    }
    end_eject();
}
